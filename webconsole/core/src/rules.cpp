// Checks of what a web-console request carries.
#include "webcore/rules.h"

#include "korvkeys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "korv/cmdline.h"
#include "korv/path.h"

namespace korv::webcore {

namespace {

// Empty text is refused, as the loop alone would accept it.
bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "<number>.<group>" with a number of two or nine digits.
bool NumberDotGroup(std::string_view rest, std::string_view groupId) {
  // Cuts at the first dot and compares all the rest with the group, so with group "001" the text
  // "12.001" passes and "12.001/../x" does not.
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view number = rest.substr(0, dot);
  if (!(number.size() == 2 || number.size() == 9) || !Digits(number)) return false;
  return rest.substr(dot + 1) == groupId;
}

// ASCII only and independent of the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

// Four digits leave no room for separators or dots, so "../1" fails although it has the right
// length. The two reserved numbers pass only where the caller allows them.
bool IsValidNetId(std::string_view id, bool allow0000, bool allow9999) {
  if (id.size() != 4 || !Digits(id)) return false;
  if (id == "0000") return allow0000;
  if (id == "9999") return allow9999;
  return true;
}

bool IsDetailName(std::string_view name, std::string_view prefix, std::string_view netId,
                  std::string_view groupId) {
  const std::string head = std::string(prefix) + std::string(netId) + "_";
  // substr shortens quietly when the name is too short. Once the heads are equal, the name is at
  // least as long as head, so the substr below cannot throw.
  if (name.substr(0, head.size()) != head) return false;
  return NumberDotGroup(name.substr(head.size()), groupId);
}

bool IsOwnFileName(std::string_view name, std::string_view letters, std::string_view netId,
                   std::string_view groupId) {
  // No separator is added here: the letters bring their own, as in "0001" + "_P" before "42.001".
  const std::string head = std::string(netId) + std::string(letters);
  if (name.substr(0, head.size()) != head) return false;
  return NumberDotGroup(name.substr(head.size()), groupId);
}

namespace {
bool HasControl(std::string_view text) {
  for (char c : text) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, and UTF-8 text would
    // count as control characters. Tab is allowed.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7f) return true;
  }
  return false;
}
std::string SizeFault(size_t maxBytes, size_t stored) {
  return "長すぎます(" + std::to_string(maxBytes) + "バイトまで、" + std::to_string(stored) + "バイトあります)";
}
}  // namespace

std::string TextFault(std::string_view text, size_t maxBytes) {
  if (HasControl(text)) return "制御文字があります";
  // Skips the measuring for short text, which rests on a stored size of at most twice the text's
  // bytes. With a limit of 10, text up to 5 bytes passes at once.
  if (text.size() <= maxBytes / 2) return {};
  const size_t stored = KorvStoredSize(text);
  return stored <= maxBytes ? std::string() : SizeFault(maxBytes, stored);
}

bool IsStorableText(std::string_view text, size_t maxBytes) { return TextFault(text, maxBytes).empty(); }

std::string ValueFault(const TKorvKeyDef& key, std::string_view text) {
  if (HasControl(text)) return "制御文字があります";
  return KorvFits(key, text) ? std::string() : SizeFault(key.Size, KorvStoredSize(text));
}

bool IsStorableValue(const TKorvKeyDef& key, std::string_view text) { return ValueFault(key, text).empty(); }

bool IsCommandText(std::string_view text) {
  // Empty text means no command and is accepted; blanks alone give no words and are refused.
  if (text.empty()) return true;
  const std::vector<std::string> words = korv::SplitCommandWords(text);
  if (words.empty()) return false;
  for (const std::string& w : words)
    if (w.empty()) return false;
  return true;
}

std::optional<std::string> FindFileNoCase(const std::string& folder, std::string_view name) {
  if (!korv::path::IsSafeFileName(name)) return std::nullopt;
  // The exact spelling wins over the folder's order when names differ only in case.
  if (IsPlainFileIn(folder, name)) return std::string(name);
  const int fd = korv::path::OpenBeneath(folder, ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::nullopt;
  // On success the stream owns fd and closedir closes it; only on failure must it be closed by
  // hand.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    // A matching name that is a link or a folder is passed over and the search goes on.
    if (EqualNoCase(e->d_name, name) && IsPlainFileIn(folder, e->d_name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool IsPlainFileIn(const std::string& folder, std::string_view name) {
  if (!korv::path::IsSafeFileName(name)) return false;
  // With O_PATH and O_NOFOLLOW a link is opened as itself, so the fstat below sees a link and not
  // its target.
  const int fd = korv::path::OpenBeneath(folder, name, O_PATH | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

bool IsUsableName(const std::string& folder, std::string_view name) {
  if (!korv::path::IsSafeFileName(name)) return false;
  const int fd = korv::path::OpenBeneath(folder, name, O_PATH | O_NOFOLLOW);
  // A name not yet taken is usable; any other failure to open is not. errno must be read before
  // another call can change it.
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

// Gives 0 or an errno value; the tests expect EINVAL for a name with a path in it.
int DeleteIn(const std::string& folder, std::string_view name) {
  return korv::path::UnlinkBeneath(folder, name);
}

}  // namespace korv::webcore

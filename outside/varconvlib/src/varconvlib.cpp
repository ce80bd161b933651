/*
 * Keeps ordered sets of named values and replaces the names in a text by the values in a single
 * left-to-right pass. Inserted text goes straight to the output and the scan moves on in the
 * input, so a value is never looked at again. Values from files and routines are produced only for
 * administrator texts, and each file path first passes a check that compares real folder paths
 * below the installation. The C entries wrap a set together with its administrator flag and turn
 * failures into a 0 result with errno. Text handed out by the solving entry comes from malloc and
 * goes back through the freeing entry.
 */
#include "varconvlib.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "msglib.h"

namespace korv::varconv {

namespace {

constexpr std::string_view kAttachPrefix = "~attachfile:";

// Folders below the installation whose files administrator texts may name.
const std::vector<std::vector<std::string>>& FolderPatterns() {
  static const std::vector<std::vector<std::string>> p = {
      {"data"}, {"lib"}, {"temp"}, {"service", "lib"}, {"service", "temp"}};
  return p;
}

// The sizes are compared first because strncasecmp gets only one length and a string view need not
// end in a zero.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Empty parts are dropped, so "//a//b/" gives "a" and "b", and "/" gives an empty list.
std::vector<std::string> Components(std::string_view p) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Gives an empty string when the path does not exist or cannot be resolved. With a null second
// argument realpath allocates the buffer, which is why it is freed here.
std::string RealPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

// The real path of the folder names below realBase, each name matched
// without regard to letter case; empty when one is missing.
std::string RealFolder(const std::string& realBase, const std::vector<std::string>& names) {
  // Must already be a real path: each round resolves one more name below it, so links are followed
  // level by level.
  std::string cur = realBase;
  for (const std::string& name : names) {
    std::string next = path::Join(cur, name);
    struct stat sb {};
    // The exact spelling wins. Only when it is missing is the folder listed, and then the first
    // entry that differs in letter case alone is taken.
    if (::stat(next.c_str(), &sb) != 0) {
      next.clear();
      if (DIR* d = ::opendir(cur.c_str())) {
        while (dirent* e = ::readdir(d))
          if (EqualNoCase(e->d_name, name)) {
            next = path::Join(cur, e->d_name);
            break;
          }
        ::closedir(d);
      }
      if (next.empty()) return {};
    }
    cur = RealPath(next);
    // The structure may still describe the unresolved name or nothing at all, so the resolved path
    // is examined again before it counts as a folder.
    if (cur.empty() || ::stat(cur.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return {};
  }
  return cur;
}

// The real path of a folder that may not exist yet: its deepest existing
// part resolved, the rest (nothing to follow there) appended.
std::string RealParent(const std::vector<std::string>& parts) {
  // Tries the longest prefix first and ends with "/" itself (n is 0). For a/b/c where only /a
  // exists, n goes 3, 2, 1; /a is resolved and b and c are appended.
  for (size_t n = parts.size() + 1; n-- > 0;) {
    std::string prefix = "/";
    for (size_t k = 0; k < n; ++k) prefix = path::Join(prefix, parts[k]);
    struct stat sb {};
    // The call is lstat so that a dangling link counts as existing. It then fails to resolve below
    // and the whole path is refused, instead of the link's name being appended as if it were a
    // plain missing folder.
    if (::lstat(prefix.c_str(), &sb) != 0) continue;
    std::string real = RealPath(prefix);
    if (real.empty() || ::stat(real.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return {};
    for (size_t k = n; k < parts.size(); ++k) real = path::Join(real, parts[k]);
    return real;
  }
  return {};
}

std::string Msg(int number) {
  // A std::string must not be built from a null pointer, so an unknown number becomes an empty
  // text.
  const char* t = KorvMsgText(number);
  return t ? t : "";
}

}  // namespace

bool VarSet::Add(std::string name, std::string value, int kind, VarRoutine routine) {
  // Solve reads the first character of each name and advances by the length of the name, so an
  // empty one must never enter the set.
  if (name.empty()) return false;
  if (kind != kVarText && kind != kVarFile && kind != kVarRoutine) return false;
  if (kind == kVarRoutine && !routine) return false;
  items_.push_back(VarItem{std::move(name), std::move(value), kind, std::move(routine)});
  return true;
}

// Compares the whole name with letter case. The pointer leads into the vector and may dangle after
// the next Add.
const VarItem* VarSet::Find(std::string_view name) const {
  for (const auto& it : items_)
    if (it.name == name) return &it;
  return nullptr;
}

bool VarSet::Solve(std::string_view text, std::string& out, TextOrigin origin) const {
  out.clear();
  out.reserve(text.size());
  const bool admin = origin == TextOrigin::Admin;
  const bool header = mode_ == KORV_VARMODE_HEADER;
  // In a header line no inserted value may bring its own line break.
  auto put = [&out, header](std::string_view value) {
    if (!header) {
      out.append(value);
      return;
    }
    // Works byte by byte and one for one: CR LF becomes two blanks, while the bytes of multi-byte
    // UTF-8 characters are 0x80 or above and pass unchanged.
    for (char ch : value) {
      unsigned char u = static_cast<unsigned char>(ch);
      out += (u < 0x20 || u == 0x7F) ? ' ' : ch;
    }
  };
  size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    // Checked before the items, so a complete attachment mark takes precedence over an item whose
    // name starts the same way. Without a closing "~" the text falls through to the items and then
    // to plain copying.
    if (rest.substr(0, kAttachPrefix.size()) == kAttachPrefix) {
      size_t close = rest.find('~', kAttachPrefix.size());
      if (close != std::string_view::npos) {
        if (admin) {
          // The position of the closing mark counts from the start of the prefix. In
          // "~attachfile:a~" the prefix has 12 characters and the mark is at 13, so the path is 1
          // character long and the scan moves on by 14.
          put(IncludedFileText(rest.substr(kAttachPrefix.size(), close - kAttachPrefix.size())));
        } else {
          // Copied with both marks and skipped as a whole, so items whose names occur inside the
          // path are not replaced either.
          out.append(rest.substr(0, close + 1));
        }
        i += close + 1;
        continue;
      }
    }
    const VarItem* hit = nullptr;
    // The first match in adding order wins, not the longest. With "%A" added before "%AB%", the
    // text "%AB%" gives the value of "%A" followed by "B%".
    for (const auto& it : items_) {
      if (it.name.front() == rest.front() && rest.substr(0, it.name.size()) == it.name) {
        hit = &it;
        break;
      }
    }
    if (!hit) {
      // Text outside the variables is copied without the header filter, so line breaks of the text
      // itself survive in header mode.
      out += rest.front();
      ++i;
      continue;
    }
    switch (hit->kind) {
      case kVarText:
        put(hit->value);
        break;
      case kVarFile:
        if (admin)
          put(IncludedFileText(hit->value));
        else
          out += hit->name;
        break;
      case kVarRoutine:
        if (admin)
          put(hit->routine(hit->name));
        else
          out += hit->name;
        break;
    }
    // Advances by the name's length in the input, not by the value's length in the output.
    i += hit->name.size();
  }
  return true;
}

std::vector<std::string> VariableFileFolders() {
  std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return {};
  std::vector<std::string> out;
  for (const auto& p : FolderPatterns()) {
    std::string f = inst;
    // Only the two-part pattern gets the capital letter, which gives "temp" but "service/Temp".
    // The path check does not use this list; it matches the patterns without letter case.
    for (const auto& c : p) f = path::Join(f, c == "temp" && p.size() == 2 ? "Temp" : c);
    out.push_back(f);
  }
  return out;
}

bool PathInInstallFolders(std::string_view raw, const std::vector<std::vector<std::string>>& folders,
                          bool mustBeFile) {
  // A zero byte would end the path early in the system calls, so the name checked there would
  // differ from the one given.
  if (raw.empty() || raw.find('\0') != std::string_view::npos) return false;
  for (unsigned char ch : raw)
    if (ch < 0x20 || ch == 0x7F) return false;
  std::string p = path::MapWindowsPath(raw);
  if (p.empty() || p[0] != '/') return false;
  std::vector<std::string> pc = Components(p);
  if (pc.empty()) return false;
  // Refused by name, before anything is resolved, so the later steps never have to interpret a
  // step upwards.
  for (const std::string& c : pc)
    if (c == "." || c == "..") return false;
  // The name itself is never a link; a file to read must be a plain file.
  struct stat sb {};
  // Examines the name itself rather than a link's target. A missing name passes only when the
  // caller does not ask for an existing file.
  if (::lstat(p.c_str(), &sb) == 0) {
    if (S_ISLNK(sb.st_mode)) return false;
    if (mustBeFile && !S_ISREG(sb.st_mode)) return false;
  } else if (mustBeFile) {
    return false;
  }
  // Folders are compared by their real paths: an installation or a temp
  // folder reached through a link is the same folder, and a link below it
  // that leads elsewhere is caught.
  const std::string parent = RealParent(std::vector<std::string>(pc.begin(), pc.end() - 1));
  if (parent.empty()) return false;
  const std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return false;
  const std::string realInst = RealPath(inst);
  if (realInst.empty()) return false;
  for (const auto& names : folders) {
    const std::string folder = RealFolder(realInst, names);
    if (folder.empty()) continue;
    // The slash test keeps siblings out: for folder /i/temp, /i/temp/a passes but /i/temp2 has "2"
    // where the slash must be. Because the parent is compared, the path /i/temp itself is not
    // inside /i/temp.
    if (parent == folder || (parent.size() > folder.size() && parent.compare(0, folder.size(), folder) == 0 &&
                             parent[folder.size()] == '/'))
      return true;
  }
  return false;
}


bool VariableFileAllowed(std::string_view path) { return PathInInstallFolders(path, FolderPatterns(), true); }

namespace {
const std::vector<std::vector<std::string>>& RequestFolders() {
  static const std::vector<std::vector<std::string>> temp = {{"temp"}, {"service", "temp"}};
  return temp;
}
}  // namespace

bool RequestFileAllowed(std::string_view path) { return PathInInstallFolders(path, RequestFolders(), true); }

// The file may be missing, so this also serves for paths that are still to be written.
bool RequestPathAllowed(std::string_view path) { return PathInInstallFolders(path, RequestFolders(), false); }

std::string IncludedFileText(std::string_view raw) {
  std::string p = path::MapWindowsPath(raw);
  struct stat sb {};
  if (lstat(p.c_str(), &sb) != 0 && (errno == ENOENT || errno == ENOTDIR)) return Msg(7101);
  if (!VariableFileAllowed(raw)) return Msg(7100);
  // O_NOFOLLOW refuses a link put in place of the name after the check, and O_NONBLOCK keeps the
  // open from waiting if the name has become a pipe.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Msg(errno == ENOENT ? 7101 : 7100);
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal before any data arrived is no error; the read is repeated.
      if (errno == EINTR) continue;
      ::close(fd);
      return Msg(7100);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return codec::TextFileToUtf8(bytes);  // an included file: UTF-8 or CP932
}

}  // namespace korv::varconv

// ---- the C entries ----------------------------------------------------------

namespace {

// What a handle points to. The flag starts as false, so file values stay unread until the
// administrator entry is called.
struct CSet {
  korv::varconv::VarSet set;
  bool admin = false;
};

CSet* Of(KorvVarHandle h) { return static_cast<CSet*>(h); }

// Copies text into buf (size bytes with the zero), cut at a UTF-8 boundary.
void CopyCut(const std::string& text, char* buf, int size) {
  if (!buf || size <= 0) return;
  // One byte is kept for the zero. For two characters of 3 bytes each and a size of 6, n starts at
  // 5 and steps back over continuation bytes to 3, leaving one whole character.
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

}  // namespace

extern "C" {

KorvVarHandle KorvCreateNotifyVar(void) {
  CSet* s = new (std::nothrow) CSet;
  if (!s) errno = ENOMEM;
  return s;
}

void KorvFreeNotifyVar(KorvVarHandle set) { delete Of(set); }

int KorvAddNotifyVarItem(KorvVarHandle set, const char* name, const char* value, int kind) {
  if (!set || !name) {
    errno = EINVAL;
    return 0;
  }
  // The routine kind is refused up front because a C caller has no way to pass one; a null value
  // is stored as empty text.
  if (kind == KORV_VAR_ROUTINE || !Of(set)->set.Add(name, value ? value : "", kind)) {
    errno = EINVAL;
    return 0;
  }
  return 1;
}

int KorvGetNotifyVarCount(KorvVarHandle set) {
  if (!set) return -1;
  return static_cast<int>(Of(set)->set.Items().size());
}

int KorvGetNotifyVarItem(KorvVarHandle set, int index, char* name, int nameSize, char* value,
                         int valueSize, int* kind) {
  if (!set || index < 0 || static_cast<size_t>(index) >= Of(set)->set.Items().size()) {
    errno = EINVAL;
    return 0;
  }
  const auto& it = Of(set)->set.Items()[static_cast<size_t>(index)];
  CopyCut(it.name, name, nameSize);
  CopyCut(it.value, value, valueSize);
  if (kind) *kind = it.kind;
  return 1;
}

int KorvSolveVariableValue2(KorvVarHandle set, const char* text, char** out, int* length) {
  if (!set || !text || !out) {
    errno = EINVAL;
    return 0;
  }
  std::string solved;
  if (!Of(set)->set.Solve(text, solved,
                          Of(set)->admin ? korv::varconv::TextOrigin::Admin
                                         : korv::varconv::TextOrigin::Request)) {
    errno = EIO;
    return 0;
  }
  // Allocated with malloc to match the free in KorvFreeSolvedValue. The output pointer is set only
  // after this succeeds, so on failure the caller's variable is unchanged.
  char* p = static_cast<char*>(std::malloc(solved.size() + 1));
  if (!p) {
    errno = ENOMEM;
    return 0;
  }
  std::memcpy(p, solved.data(), solved.size());
  p[solved.size()] = '\0';
  *out = p;
  if (length) *length = static_cast<int>(solved.size());
  return 1;
}

void KorvFreeSolvedValue(char* text) { std::free(text); }

int KorvSetNotifyVarMode(KorvVarHandle set, int mode) {
  if (!set || (mode != KORV_VARMODE_HEADER && mode != KORV_VARMODE_BODY)) {
    errno = EINVAL;
    return 0;
  }
  Of(set)->set.SetMode(mode);
  return 1;
}

int KorvSetNotifyVarAdmin(KorvVarHandle set, int admin) {
  if (!set) {
    errno = EINVAL;
    return 0;
  }
  Of(set)->admin = admin != 0;
  return 1;
}

}  // extern "C"

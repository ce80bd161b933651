/*
 * Finds configuration files by their place relative to the running program, reads message text and
 * decodes it, and fills placeholders in text. A file goes through ReadMessageBytes and then
 * MessageEncoding, while text from a descriptor comes back as raw bytes that the caller has still
 * to decode. Failures travel in the second half of the returned pair, with the text left empty.
 * The directory behind PathTo is worked out once and then shared by later calls. The three
 * converters copy what they do not recognise unchanged, so they report no errors.
 */
#include "korvcmd/message.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>

#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/process.h"
#include "korv/secretname.h"
#include "korvcloud/ini.h"
#include "logcore.h"

namespace korvcmd {

// These lists are joined to the program's own directory by PathTo, so the leading ".." steps from
// the directory of the executable to its sibling etc.
const PathElems ConfFileName = {"..", "etc", "lineworkscmd.conf"};
const PathElems RoomConfFileName = {"..", "etc", "room.conf"};
const PathElems SlackConfFileName = {"..", "etc", "slackcmd.conf"};
const PathElems RuvocaConfFileName = {"..", "etc", "phonecallcmd.conf"};

std::string ProductLogFolder() { return korv::logcore::LogFolder().string(); }

namespace {
// A static inside the function is built on first use, so it is ready even when a static
// initializer of another source file asks for the path.
std::string& RootStore() {
  static std::string root;
  return root;
}
}  // namespace

// An empty store means "not worked out yet". The reference returned points at the store itself, so
// a later SetAppRootPathForTest changes what its holders see. There is no error return: the
// process exits with 2 when the directory cannot be found.
const std::string& AppRootPath() {
  std::string& root = RootStore();
  if (root.empty()) {
    // The path the program was started by, links in it kept: a command linked
    // into an installation's V3/bin uses that installation's etc and var.
    const auto dir = korv::InvokedExeDir();
    if (dir.empty()) {
      fprintf(stderr, "Failed to get executable path\n");
      std::exit(2);
    }
    root = dir.string();
  }
  return root;
}

// Setting an empty path makes the next AppRootPath call look up the executable's directory again.
void SetAppRootPathForTest(std::string path) { RootStore() = std::move(path); }

std::string PathTo(const PathElems& elems) {
  std::filesystem::path p = AppRootPath();
  for (const auto& e : elems) p /= e;
  // The ".." is removed by text alone, without asking the file system: "/opt/k/bin" with {"..",
  // "etc", "room.conf"} gives "/opt/k/etc/room.conf" even if bin is a link. Resolving links here
  // would undo the choice made in AppRootPath.
  return p.lexically_normal().string();
}

namespace {
std::string Upper(std::string_view s) {
  std::string u(s);
  // The cast to unsigned char matters for bytes of 0x80 and above: toupper is undefined for
  // negative values other than EOF.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}
std::string_view LastElem(std::string_view p) {
  const size_t cut = p.find_last_of("/\\");
  return cut == std::string_view::npos ? p : p.substr(cut + 1);
}
}  // namespace

// Judges just the last path element, without regard to case and with its last extension cut off,
// so "dir/con.txt" is tested as "CON".
bool isReservedName(std::string_view name) {
  std::string_view last = LastElem(name);
  const size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last = last.substr(0, dot);
  const std::string u = Upper(last);
  if (u == "AUX" || u == "CON" || u == "NUL" || u == "PRN" || u == "CLOCK$") return true;
  if (u.rfind("COM", 0) == 0 || u.rfind("LPT", 0) == 0) {
    const std::string rest = u.substr(3);
    long long v = 0;
    // ParseDecimal yields an error status, so "!" means the digits were read. COM1 to COM9 and
    // LPT1 to LPT9 are reserved; "COM10" gives 10 and "COMMON" is no number, so both pass.
    if (!korv::cloud::ParseDecimal(rest, v) && v >= 1 && v <= 9) return true;
  }
  return false;
}

// Tests the path from its end, dropping one element per round. For "/srv/con/x" it tests "x", then
// the "con" of "/srv/con", and returns true. An empty path returns false.
bool IsPathContainReservedName(std::string_view path) {
  while (!path.empty()) {
    if (isReservedName(path)) return true;
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string_view::npos) break;
    path = path.substr(0, cut);
  }
  return false;
}

std::string PathErrString(const Error& err) {
  // The file error is looked up inside err, so the message is built from its path and errno. An
  // error without one keeps its own text.
  const Error* f = err.Find(korv::cloud::ErrKind::File);
  if (!f) return err.text;
  switch (f->sysErr) {
    case ENOENT:
    case ENOTDIR:
      return "not found file: " + f->path;
    case EACCES:
    case EPERM:
      return "permission denied: " + f->path;
    case EEXIST:
      return "already exists: " + f->path;
    default:
      return f->op + " " + f->path + ": " + std::strerror(f->sysErr);
  }
}

// enc is a plain int, so a value outside the known encodings can arrive and ends in the default
// branch as an error. Just the Auto and UTF-8 branches pass source on.
std::pair<std::string, Status> MessageEncoding(std::string_view bytes, int enc, std::string_view source) {
  using korv::codec::Origin;
  switch (enc) {
    case EncodingSJIS:
      return {korv::codec::PieceToUtf8(bytes, false), std::nullopt};
    case EncodingEUCJP:
      return {korv::codec::TextFromDeclared(bytes, korv::codec::Codepage::EucJp), std::nullopt};
    case EncodingAuto:
      return {korv::codec::ReadText(bytes, Origin::HandedIn, source), std::nullopt};
    case EncodingUTF8:
      return {korv::codec::ReadText(bytes, Origin::DeclaredUtf8, source), std::nullopt};
    default:
      return {"", Error::Plain("from encoding invalid")};
  }
}

// Reads until end of file, so the size need not be known beforehand. An empty file gives an empty
// string and no error.
std::pair<std::string, Status> ReadMessageBytes(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", Error::File("open", fileName, errno)};
  std::string data;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read's error is kept first.
      const int err = errno;
      ::close(fd);
      return {"", Error::File("read", fileName, err)};
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {std::move(data), std::nullopt};
}

std::pair<std::string, Status> GetMessageFile(const std::string& fileName, int enc) {
  auto [data, err] = ReadMessageBytes(fileName);
  if (err) return {"", err};
  return MessageEncoding(data, enc, fileName);
}

// Collects input until its end or until ctx is cancelled; cancelling throws away what was read so
// far. The descriptor stays open and belongs to the caller.
std::pair<std::string, Status> GetMessageFromReader(const Cancel& ctx, int fd) {
  std::string data;
  char buf[4096];
  for (;;) {
    // Waiting on the cancel descriptor as well lets a cancellation end a poll that has no timeout,
    // even when no input ever arrives.
    pollfd p[2] = {{fd, POLLIN, 0}, {ctx.Fd(), POLLIN, 0}};
    if (ctx.Cancelled()) return {"", Error::Plain("context canceled")};
    const int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {"", Error::Wrap("raeding stdio", Error::Plain(std::strerror(errno)))};
    }
    if (ctx.Cancelled() || (p[1].revents & POLLIN)) return {"", Error::Plain("context canceled")};
    // The read is tried whatever event poll reported for fd. A pipe whose writer has gone may
    // report just a hang-up, and the read then returns 0 and ends the loop normally.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return {data, std::nullopt};
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {"", Error::Wrap("raeding stdio", Error::Plain(std::strerror(errno)))};
    }
    data.append(buf, static_cast<size_t>(n));
  }
}

// Replaces the two-character date codes with local time. Month names come from the table, so the
// locale does not alter them. "%%" is no escape: in "%%y" the first '%' is copied and "%y" still
// becomes the year. A '%' at the very end is copied too.
std::string ConvertVariableDate(std::string_view text, Time t) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm {};
  localtime_r(&secs, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  char num[16];
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      bool hit = true;
      switch (text[i + 1]) {
        case 'y': snprintf(num, sizeof num, "%04d", tm.tm_year + 1900); break;
        case 'm': snprintf(num, sizeof num, "%02d", tm.tm_mon + 1); break;
        case 'b': snprintf(num, sizeof num, "%s", kMonths[tm.tm_mon]); break;
        case 'd': snprintf(num, sizeof num, "%02d", tm.tm_mday); break;
        case 'H': snprintf(num, sizeof num, "%02d", tm.tm_hour); break;
        case 'M': snprintf(num, sizeof num, "%02d", tm.tm_min); break;
        case 'S': snprintf(num, sizeof num, "%02d", tm.tm_sec); break;
        // The remainder keeps the sign of a time before 1970, so 1000 is added to stay within
        // three digits: -250 becomes 750.
        case 's': snprintf(num, sizeof num, "%03d", static_cast<int>(ms < 0 ? ms + 1000 : ms)); break;
        default: hit = false;
      }
      if (hit) {
        out += num;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Replaces "{name}" from vars first; otherwise a name holding a date code is expanded as a date,
// so "{%y-%m}" becomes "2024-05" without its braces. Unknown names keep their braces. Inserted
// values are not scanned again, so braces inside a value stay as text.
std::string ConvertVariable(std::string_view text, const std::map<std::string, std::string>& vars, Time t) {
  static const std::regex kDate("%(y|m|b|d|H|M|S|s)");
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    // The name runs to the next brace; a '{' there starts a new candidate.
    const size_t close = text.find_first_of("{}", open + 1);
    if (close == std::string_view::npos) break;
    if (text[close] == '{') {  // no match here; the next brace may start one
      out.append(text.substr(i, close - i));
      // In "{a{b}" the part "{a" is copied and the scan resumes at the second brace, which finds
      // the name "b".
      i = close;
      continue;
    }
    if (close == open + 1) {  // "{}": an empty name stays
      out.append(text.substr(i, close + 1 - i));
      i = close + 1;
      continue;
    }
    out.append(text.substr(i, open - i));
    const std::string name(text.substr(open + 1, close - open - 1));
    auto it = vars.find(name);
    if (it != vars.end())
      out += it->second;
    else if (std::regex_search(name, kDate))
      out += ConvertVariableDate(name, t);
    else
      out.append(text.substr(open, close - open + 1));
    i = close + 1;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

// Proxy variables are withheld because their URLs can carry a user name and password; other names
// are left to IsSecretName.
bool IsWithheldVariable(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "http_proxy" || lower == "https_proxy" || lower == "all_proxy" || lower == "no_proxy" ||
      lower == "ftp_proxy")
    return true;
  return korv::IsSecretName(name);
}

// Replaces "%NAME%" by the environment's value. Unset and withheld names both stay as written,
// percent signs included, while a variable set to nothing disappears from the text.
std::string ConvertEnvironment(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('%', i);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    if (close == open + 1) {  // "%%": no name; the second '%' may open the next match
      out.append(text.substr(i, open + 1 - i));
      // For "%%HOME%" this copies the first '%' and starts again at the second, which then opens
      // "%HOME%".
      i = open + 1;
      continue;
    }
    out.append(text.substr(i, open - i));
    const std::string name(text.substr(open + 1, close - open - 1));
    const char* v = IsWithheldVariable(name) ? nullptr : std::getenv(name.c_str());
    if (v)
      out += v;
    else
      out.append(text.substr(open, close - open + 1));
    i = close + 1;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

// Accepts two names in either case. Others, "eucjp" among them, give nullopt although
// MessageEncoding can decode EUC-JP.
std::optional<Encoding> FileEncodingNamed(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "sjis") return EncodingSJIS;
  if (lower == "utf8") return EncodingUTF8;
  return std::nullopt;
}

}  // namespace korvcmd

/*
 * Builds the variable set of one notification and converts texts with it. LetterVarSet gathers the
 * values from the record, the host, the clock and the alias list, then adds the variables of the
 * request's two files; LetterTrans2 solves a text against that set and breaks its long lines. The
 * set must therefore exist before a text is converted, and one set can serve several texts.
 * Nothing is kept between calls: settings are read from the service ini anew, and the log, folder
 * and host name come in through LetterEnv.
 */
#include "korvletter/letter.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "iplib.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "msglib.h"
#include "regreadlib.h"

namespace korv::letter {

using korv::varconv::kVarFile;
using korv::varconv::kVarRoutine;
using korv::varconv::kVarText;
using korv::varconv::RequestFileAllowed;

namespace {

// Also the limit, in stored bytes, to which the request side cuts the values of both variable
// files.
constexpr size_t kLineMax = 1023;       // stored bytes of one converted line
// Measured on the bare key, before AddDialcmdEnvVars puts the percent signs around it.
constexpr size_t kEnvKeyMax = 260;      // request side
// Measured on the name with both its question marks.
constexpr size_t kVarNameMax = 262;     // request side
constexpr uint32_t kTopoDumpBoundMs = 60000;

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 1023 bytes, so texts of unbounded length, such as file contents, must not
// go through here.
std::string Fmt(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// Returns an empty text when the message is not found, so ~date1~ or ~time1~ is then empty while
// the other date and time texts, which have fixed formats, are still filled.
std::string MsgFmt3(int number, int a, int b, int c) {
  const char* f = KorvMsgText(number);
  if (!f) return {};
  char buf[256];
  // The message texts 5010 and 5011 are formats of three numbers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(buf, sizeof buf, f, a, b, c);
#pragma GCC diagnostic pop
  return buf;
}

// strnlen bounds the read to n, so a buffer filled to its last byte without a terminator is still
// read correctly.
std::string Field(const char* s, size_t n) { return std::string(s, strnlen(s, n)); }

// Empty when the path cannot be had; callers test for that and go on as if the setting were
// missing.
std::string ServiceIni() {
  char buf[1024] = {};
  if (!KORGetServiceIniPathName(buf, sizeof buf)) return {};
  return buf;
}

// Splits at CR LF (and at a lone LF, for files written here); empty lines vanish.
std::vector<std::string> ContentLines(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('\n', i);
    if (j == std::string_view::npos) j = s.size();
    size_t end = j;
    // Only one CR directly before the LF is dropped; a CR elsewhere stays part of the line.
    // "a\r\n\r\nb" gives "a" and "b".
    if (end > i && s[end - 1] == '\r') --end;
    if (end > i) out.emplace_back(s.substr(i, end - i));
    i = j + 1;
  }
  return out;
}

// The keys of section DialcmdEnv of an environment file, in file order: one
// "name=value" a line as the environment held it (the name up to the first
// "="; names match exactly, as the environment's do; the first of a name
// counts); keys without a value are left out.
std::vector<std::pair<std::string, std::string>> EnvFileEntries(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  bool inSection = false;
  for (const std::string& line : ContentLines(text)) {
    // ContentLines leaves out empty lines, so front() has a character to read. Every line starting
    // with "[" ends the current section, whether or not it is a well-formed heading.
    if (line.front() == '[') {
      // The heading must be exactly these 12 characters in either case; a trailing blank makes it
      // another section.
      inSection = line.size() == 12 && strncasecmp(line.c_str(), "[DialcmdEnv]", 12) == 0;
      continue;
    }
    const size_t eq = line.find('=');
    // The split is at the first "=", so "OPT=a=b" gives the key "OPT" and the value "a=b". "OPT="
    // and "=b" are both left out.
    if (!inSection || line[0] == ';' || eq == 0 || eq == std::string::npos || eq + 1 == line.size()) continue;
    std::string key = line.substr(0, eq);
    if (std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == key; })) continue;
    out.emplace_back(std::move(key), line.substr(eq + 1));
  }
  return out;
}

// Files a request names are read only inside the installation's data folders.
bool RequestFileUsable(const LetterEnv& env, const char* fn, const std::string& file) {
  // Callers pass the path after MapWindowsPath, so the name checked here is the same one they open
  // afterwards.
  if (RequestFileAllowed(file)) return true;
  LogPrintf(env.log, "%s:file [%s] is not in a temporary folder. not used.", fn, file.c_str());
  return false;
}

// Byte length of the UTF-8 character that begins with c.
size_t Utf8Len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  // A stray continuation byte or an invalid lead byte counts as one, so a caller stepping by this
  // length always moves forward.
  return 1;
}

// Clears ok when the set refuses an item and never sets it again, so one flag can cover a run of
// calls and a refusal does not stop the items after it.
void AddOrFail(bool& ok, VarSet& set, std::string name, std::string value, int kind = kVarText,
               VarRoutine routine = {}) {
  if (!set.Add(std::move(name), std::move(value), kind, std::move(routine))) ok = false;
}

}  // namespace

// ---- pieces ------------------------------------------------------------------------

TimeTexts MakeTimeTexts(time_t t) {
  TimeTexts x;
  // The broken-down time stays in the result because CatchHeader formats the same tm; the header
  // and the date variables thus show the same moment.
  localtime_r(&t, &x.tm);
  int y = x.tm.tm_year + 1900, mo = x.tm.tm_mon + 1, d = x.tm.tm_mday;
  int h = x.tm.tm_hour, mi = x.tm.tm_min, s = x.tm.tm_sec;
  x.date1 = MsgFmt3(5010, y, mo, d);
  // For 5 March 2024, 07:08:09, date2 is "2024/03/05", date is "2024 03/05" and time is
  // "07:08:09".
  x.date2 = Fmt("%04d/%02d/%02d", y, mo, d);
  x.time1 = MsgFmt3(5011, h, mi, s);
  x.date = Fmt("%04d %02d/%02d", y, mo, d);
  x.time = Fmt("%02d:%02d:%02d", h, mi, s);
  return x;
}

std::string CatchHeader(const std::string& id, const struct tm& tm) {
  return Fmt("_$view_NOTIFYID[%s,%04d/%02d/%02d,%02d:%02d:%02d]", id.c_str(), tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string OwnAddress() {
  char buf[KORVIP_ADDR_MAX] = {};
  if (!KorvIP_GetOwnIPAddr(buf)) return {};
  return Field(buf, sizeof buf);
}

std::string ComputerName() {
  char buf[256] = {};
  // The last byte of the zeroed buffer is never offered to gethostname, so a name that fills the
  // rest is still terminated.
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "Unknown";
  std::string s(buf);
  // "accounting-server-02" becomes "accounting-serv". A host name given in LetterEnv does not pass
  // through here and keeps its length.
  if (s.size() > 15) s.resize(15);
  return s;
}

std::string ConvertSemicolons(std::string_view text, std::string_view separator) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == ';')
      out.append(separator);
    else
      out += ch;
  }
  return out;
}

// Walks the UTF-8 text character by character while counting the bytes each takes in CP932, since
// the limit applies to the stored form. Only the separator itself starts a new line count; a line
// feed that is not the separator counts as an ordinary byte.
std::string SplitLongLines(std::string_view text, std::string_view sep) {
  std::string out;
  out.reserve(text.size() + text.size() / kLineMax * sep.size() + 1);
  size_t i = 0;
  size_t lineBytes = 0;
  while (i < text.size()) {
    // An empty separator would match at every position without advancing i, and the loop would
    // never end.
    if (!sep.empty() && text.substr(i, sep.size()) == sep) {
      out.append(sep);
      i += sep.size();
      lineBytes = 0;
      continue;
    }
    // A character cut off at the end of the text is clamped to the bytes that are left.
    size_t n = std::min(Utf8Len(static_cast<unsigned char>(text[i])), text.size() - i);
    std::string_view ch = text.substr(i, n);
    size_t stored = n == 1 ? 1 : codec::Cp932Size(ch);
    // The test comes before the character is appended, so it moves whole to the next line. With
    // 1022 bytes used, a two-byte character would make 1024 and is put after the break; 2000 ASCII
    // characters become lines of 1023 and 977.
    if (lineBytes + stored > kLineMax) {
      out.append(sep);
      lineBytes = 0;
    }
    out.append(ch);
    lineBytes += stored;
    i += n;
  }
  return out;
}

// Each way of not finding an alias (no installation folder, no setting, an unreadable list, no
// matching line) ends in the name itself, cut to room like an alias would be.
std::string GetCustomAliasName(std::string_view name, int mode, size_t room) {
  auto cut = [room](std::string s) {
    return room == 0 ? s : codec::HeadForCp932(s, room - 1);
  };
  std::string inst = korv::reg::InstallPath();
  std::string ini = inst.empty() ? std::string() : ServiceIni();
  std::string fileName;
  if (!ini.empty())
    fileName = profile::GetString(ini, "ROOT\\Setting\\CustomFile\\AliasList", "CustomFileName", "", 521).text;
  if (fileName.empty()) return cut(std::string(name));
  std::string mapped = path::MapWindowsPath(fileName);
  // A relative list name is taken from the installation folder; an absolute one is kept, but the
  // check below still requires it to lie inside that folder.
  std::string file = mapped.front() == '/' ? mapped : path::Join(inst, mapped);
  if (!path::IsInside(inst, file)) return cut(std::string(name));
  profile::FileLines lines = profile::ReadLines(file);
  if (lines.status != profile::LoadStatus::Ok) return cut(std::string(name));
  for (std::string line : lines.lines) {
    line = codec::HeadForCp932(line, 513);
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    std::string n = line.substr(0, comma);
    std::string alias = line.substr(comma + 1);
    size_t stop = alias.find(',');
    // Only the second column is the alias; further columns are ignored.
    if (stop != std::string::npos) alias.resize(stop);
    if (n.empty() || alias.empty()) continue;
    // The lengths are compared first, which keeps strncasecmp within name, a view that need not be
    // terminated. The first matching line wins.
    if (n.size() != name.size() || strncasecmp(n.c_str(), name.data(), n.size()) != 0) continue;
    // With the line "web01,Front,x" and the name "WEB01", mode 0 gives "WEB01(Front)" in the
    // caller's spelling and mode 1 gives "Front".
    return cut(mode != 0 ? alias : std::string(name) + "(" + alias + ")");
  }
  return cut(std::string(name));
}

std::string InstallFolder(const LetterEnv& env) {
  if (!env.instPath.empty()) return env.instPath;
  return korv::reg::InstallPath();
}

VarRoutine TopoDumpRoutine(const LetterEnv& env) {
  // The routine holds its own copy because it is stored in the set and may be called after the
  // caller's env is gone.
  LetterEnv copy = env;
  return [copy](const std::string& name) -> std::string {
    if (name != "~ovtopodump~") return {};
    return ExpandOvTopoDump(copy);
  };
}

int GetFileContent(const std::string& path, std::string* content, size_t limit, size_t* size) {
  if (size) *size = 0;
  if (content) content->clear();
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the check for a
  // regular file then turns it away.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? 1 : 0;
  struct stat sb {};
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    if (errno == 0) errno = EINVAL;
    ::close(fd);
    return 0;
  }
  if (!content) {
    if (size) *size = static_cast<size_t>(sb.st_size);
    ::close(fd);
    return 1;
  }
  char buf[65536];
  while (content->size() < limit) {
    // Never asks for more than is left of limit, so content cannot outgrow it; SIZE_MAX reads to
    // the end of the file.
    size_t want = std::min(sizeof buf, limit - content->size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, and callers log the errno of the failed read.
      int e = errno;
      ::close(fd);
      errno = e;
      return 0;
    }
    if (n == 0) break;
    content->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (size) *size = content->size();
  return 1;
}

// Errors come back as the text of the variable, so the reader of the notification sees them in
// place of the dump. The temporary file is closed and removed whether or not the program could be
// started.
std::string ExpandOvTopoDump(const LetterEnv& env) {
  static const char* fn = "ExpandOvTopoDumpVariable";
  std::string ini = ServiceIni();
  std::string folder =
      ini.empty() ? std::string()
                  : profile::ReadString(ini, "ROOT\\Setting\\NetMon", "NetMonOVW_DLLpath", "");
  std::string command = folder.empty() ? std::string("ovtopodump.exe")
                                       : path::Join(path::MapWindowsPath(folder), "ovtopodump.exe");
  std::string tempFolder = path::Join(InstallFolder(env), "temp");
  (void)korv::files::MkDir(tempFolder);
  std::string tmpl = path::Join(tempFolder, "OVXXXXXX");
  // mkstemp replaces the X characters in tmpl itself, so tmpl is from here on the real file name
  // used for reading and removal.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    int e = errno;
    LogPrintf(env.log, "%s:mkstemp(%s) error. errno=%d", fn, tempFolder.c_str(), e);
    return Fmt("Cannot create tempfile.code=%d", e);
  }
  std::string program = command;
  if (program.find('/') != std::string::npos) {
    // A configured path ending in ".exe" that cannot be executed is tried without the extension:
    // ".../ovtopodump.exe" becomes ".../ovtopodump". A bare name is looked up by FindProgram
    // instead.
    if (::access(program.c_str(), X_OK) != 0 && program.size() > 4 &&
        strcasecmp(program.c_str() + program.size() - 4, ".exe") == 0)
      program.resize(program.size() - 4);
  } else {
    program = FindProgram(program);
  }
  SpawnOptions opt;
  // Both streams go to the same descriptor, so the program's error messages become part of the
  // dump text.
  opt.stdoutSpec = StdioSpec::FromFd(fd);
  opt.stderrSpec = StdioSpec::FromFd(fd);
  SpawnError err;
  std::unique_ptr<Process> proc =
      program.empty() ? nullptr : Process::Spawn({program}, opt, &err);
  std::string result;
  if (!proc) {
    // With no program found, Spawn was not called and err holds nothing, so ENOENT stands in as
    // the code.
    int code = program.empty() ? ENOENT : err.code;
    LogPrintf(env.log, "%s:CreateProcess(%s) error.code=%d", fn, command.c_str(), code);
    result = Fmt("Cannot execute [%s]. code=%d", command.c_str(), code);
  } else {
    // A dump that never ends must not hold its caller for ever.
    if (!proc->Wait(kTopoDumpBoundMs)) {
      LogPrintf(env.log, "%s:[%s] did not end. stopped.", fn, command.c_str());
      // Output written before the stop is still read below and returned.
      proc->Terminate(1000, SIGKILL);
    }
    std::string bytes;
    size_t n = 0;
    // Reading by path opens the file anew and starts at its beginning, independent of the offset
    // the writes left on fd.
    GetFileContent(tmpl, &bytes, SIZE_MAX, &n);
    result = codec::TextFileToUtf8(bytes);
  }
  ::close(fd);
  ::unlink(tmpl.c_str());
  return result;
}

// ---- request variables ---------------------------------------------------------------

int AddDialcmdEnvVars(const LetterEnv& env, VarSet& set, const std::string& envFile,
                      bool requestSide, const char* fn) {
  std::string file = path::MapWindowsPath(envFile);
  // A refused file counts as success without variables, so the rest of the notification goes on.
  if (!RequestFileUsable(env, fn, file)) return 1;  // no variables
  std::string bytes;
  size_t size = 0;
  if (!GetFileContent(file, &bytes, SIZE_MAX, &size)) {
    LogPrintf(env.log, "%s: GetFileContent(%s read file) error.Code=%d", fn, file.c_str(), errno);
    // An unreadable environment file is logged and likewise adds nothing; only an item refused by
    // the set gives 0. AddVarFileVars, in contrast, returns 0 when its file cannot be read.
    return 1;
  }
  for (auto& [key, stored] : EnvFileEntries(codec::TextFileToUtf8(bytes))) {
    // On the request side an overlong name drops the whole item, while an overlong value is only
    // shortened.
    if (requestSide && key.size() > kEnvKeyMax) continue;
    std::string value = requestSide ? codec::HeadForCp932(stored, kLineMax) : stored;
    if (!set.Add("%" + key + "%", value, kVarText)) {
      LogPrintf(env.log, "%s: KorvAddNotifyVarItem() error.", fn);
      // Variables added before the refused one stay in the set.
      return 0;
    }
  }
  return 1;
}

int AddVarFileVars(const LetterEnv& env, VarSet& set, const std::string& varFile, bool requestSide,
                   const char* fn) {
  std::string file = path::MapWindowsPath(varFile);
  if (!RequestFileUsable(env, fn, file)) return 1;
  size_t size = 0;
  // The first call only measures. A missing or empty file gives size 0, skips the second call and
  // adds no variables; the second call reads at most the measured size.
  if (!GetFileContent(file, nullptr, 0, &size)) {
    LogPrintf(env.log, "%s: GetFileContent(%s get filesize) error.Code=%d", fn, file.c_str(), errno);
    return 0;
  }
  std::string content;
  if (size > 0 && !GetFileContent(file, &content, size, &size)) {
    LogPrintf(env.log, "%s: GetFileContent(%s read file) error.Code=%d", fn, file.c_str(), errno);
    return 0;
  }
  for (const std::string& line : ContentLines(codec::TextFileToUtf8(content))) {
    if (line.size() < 2 || line[0] != '?') continue;
    // The search starts after the opening "?". In "?HOST?=web01" it finds index 5, so the name is
    // "?HOST?" and the value starts at index 7. A value may be empty here, unlike in the
    // environment file.
    size_t eq = line.find("?=", 1);
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq + 1);
    std::string value = line.substr(eq + 2);
    if (requestSide) {
      if (name.size() > kVarNameMax) continue;
      value = codec::HeadForCp932(value, kLineMax);
    }
    if (!set.Add(name, value, kVarText)) {
      LogPrintf(env.log, "%s: KorvAddNotifyVarItem() error.", fn);
      return 0;
    }
  }
  return 1;
}

// ---- the set of a letter -----------------------------------------------------------------

std::unique_ptr<VarSet> LetterVarSet(const LetterEnv& env, const LetterRecord& letter) {
  auto set = std::make_unique<VarSet>();
  const bool idValid = letter.id >= 1 && letter.id <= 9998;
  const KorNotifyContents* c = letter.contents;
  // The text fields: whole from texts, else as the fixed fields hold them.
  const ContentTexts* x = c ? letter.texts : nullptr;
  auto field = [&](const std::string ContentTexts::*whole, const auto& fixed) -> std::string {
    if (!c) return {};
    // When texts is given its field is used even if empty; there is no fallback to the fixed
    // field.
    return x ? x->*whole : records::FieldText(fixed);
  };
  const std::string userInfo = field(&ContentTexts::userInfo, c->UserInfo);
  const std::string faxFile = field(&ContentTexts::faxFile, c->FaxFile);
  const std::string nodeName = field(&ContentTexts::nodeName, c->NodeName);
  const std::string envFile = field(&ContentTexts::dialcmdEnvFile, c->DialcmdEnvFile);
  const std::string varFile = field(&ContentTexts::arbitraryVarFile, c->ArbitraryVarFile);
  const std::string givenId = field(&ContentTexts::notifyId, c->NotifyId);
  std::string idText = Fmt("%04d", letter.id);
  // The request's own ID wins; otherwise the number padded to four digits is used, so id 7 gives
  // "0007". ~id2~ and the catch header take this text even when the number is outside the range of
  // ~id1~.
  std::string notifyId = !givenId.empty() ? givenId : idText;
  TimeTexts t = MakeTimeTexts(letter.time);
  std::string computer = !env.hostName.empty() ? env.hostName : ComputerName();

  // Failures of single items are not reported on this side.
  bool ok = true;
  AddOrFail(ok, *set, "~KorvLocalInstPath~", InstallFolder(env));
  if (!userInfo.empty()) {
    if (c->UserInfoType == 0) {
      std::string v = ConvertSemicolons(userInfo, letter.separator);
      AddOrFail(ok, *set, "~UserInformation~", v);
      AddOrFail(ok, *set, "~UserInfomation~", v);
    } else {
      // Here userInfo names a file, so its semicolons are left alone: they would be part of the
      // path.
      AddOrFail(ok, *set, "~UserInformation~", userInfo, kVarFile);
      AddOrFail(ok, *set, "~UserInfomation~", userInfo, kVarFile);
    }
  }
  AddOrFail(ok, *set, "~UserExplanation~", letter.userExplanation);
  AddOrFail(ok, *set, "~NotifyGroupID~", letter.groupId);
  AddOrFail(ok, *set, "~notifynumber~", std::to_string(letter.nstkid));
  AddOrFail(ok, *set, "~ComputerName~", computer);
  AddOrFail(ok, *set, "~CatchHeader~", CatchHeader(notifyId, t.tm));
  AddOrFail(ok, *set, "~IPaddress~", OwnAddress());
  AddOrFail(ok, *set, "~UserName~", letter.userName);
  if (!faxFile.empty()) AddOrFail(ok, *set, "~faxfile~", faxFile);
  AddOrFail(ok, *set, "~date1~", t.date1);
  AddOrFail(ok, *set, "~date2~", t.date2);
  AddOrFail(ok, *set, "~time1~", t.time1);
  AddOrFail(ok, *set, "~date~", t.date);
  AddOrFail(ok, *set, "~time~", t.time);
  if (!nodeName.empty()) {
    AddOrFail(ok, *set, "~node1~", GetCustomAliasName(nodeName, 0));
    AddOrFail(ok, *set, "~node2~", GetCustomAliasName(nodeName, 1));
    AddOrFail(ok, *set, "~node~", nodeName);
  }
  if (idValid) AddOrFail(ok, *set, "~id1~", idText);
  AddOrFail(ok, *set, "~id2~", notifyId);
  // The value stays empty because the text of this variable comes from the routine.
  AddOrFail(ok, *set, "~ovtopodump~", "", kVarRoutine, TopoDumpRoutine(env));
  for (const auto& [name, value] : letter.extra) AddOrFail(ok, *set, name, value);
  // The results are not used: a failing file costs the letter only that file's variables. With
  // requestSide false, names and values keep their full length.
  if (!envFile.empty()) AddDialcmdEnvVars(env, *set, envFile, false, "bel_add_dialcmdenv_varargs");
  if (!varFile.empty()) AddVarFileVars(env, *set, varFile, false, "bel_add_varfile_varargs");
  return set;
}

int LetterTrans2(const LetterEnv& env, std::string_view text, std::string& out,
                 const LetterRecord& letter, const VarSet* set, TextOrigin origin, bool breakLongLines) {
  if (!set) {
    out.assign(text);
    return -1;
  }
  // Solving into a separate string keeps a partial result out of out when the conversion fails.
  std::string solved;
  if (!set->Solve(text, solved, origin)) {
    LogPrintf(env.log, "%s: KorvSolveVariableValue2() error. errno=%d", "bel_letter_trans2", errno);
    out.assign(text);
    return -1;
  }
  // An empty separator is replaced by a line feed here, since SplitLongLines would otherwise
  // insert nothing at its breaks.
  out = breakLongLines ? SplitLongLines(solved, letter.separator.empty() ? std::string_view("\n") : letter.separator)
                       : std::move(solved);
  return 0;
}

}  // namespace korv::letter

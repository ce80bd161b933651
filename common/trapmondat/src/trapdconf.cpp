// trapd.conf: event names, event text, export, import file and the rewrite.
#include "trapdconf.h"

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "korv/filemode.h"
#include "korv/codec.h"
#include "korvdat.h"

namespace korv::trapevent {

namespace {

// Backups of one second beyond the first: more imports than this in one
// second are refused with the rename's message.
constexpr int kBackupsPerSecond = 99;

// Puts s in place of the first %s by plain string replacement, so a percent sign inside a path is
// not read as a printf conversion. A form without %s comes back unchanged.
std::string Format(const char* form, const std::string& s) {
  std::string out(form);
  if (const size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, s);
  return out;
}
std::string Format(const char* form, int code) {
  std::string out(form);
  if (const size_t at = out.find("%d"); at != std::string::npos) out.replace(at, 2, std::to_string(code));
  return out;
}
std::string Format(const char* form, const std::string& s, int code) { return Format(Format(form, s).c_str(), code); }

// The number shown with this text is the cause from FileErrorCause, not the raw errno.
constexpr const char* kFileException = "ﾌｧｲﾙ処理に例外発生しました\ncode=%d";
constexpr const char* kInUse = "%sは他のﾌﾟﾛｸﾞﾗﾑで使用中のため開けません";
constexpr const char* kExportWriteFailed = "ｴｷｽﾎﾟｰﾄﾌｧｲﾙ%sの書き込みに失敗\ncode=%d";

// The whole file; errno on failure.
bool ReadAll(const std::string& path, std::string& bytes, int& error, bool* openFailed = nullptr) {
  // Cleared before the file is opened, so a failed open leaves the caller with no old content. A
  // read that fails part way leaves the bytes read so far; callers must go by the return value.
  bytes.clear();
  // Lets ReadImportFile word a failed open differently from a failed read; callers that make no
  // such distinction pass nothing.
  if (openFailed) *openFailed = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    if (openFailed) *openFailed = true;
    return false;
  }
  char buf[1 << 16];
  // The size is not asked beforehand: the loop takes up to 64 KiB a turn until read returns 0. An
  // empty file is therefore a success with empty bytes.
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the close below, which may set errno itself.
      error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Repeats because write may take only part of the bytes: of 10 bytes with 4 written, the next turn
// offers the last 6. Empty input succeeds without a call, and error is set only when false is
// returned.
bool WriteAll(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Gives "/etc" for "/etc/a.conf", "/" for "/a.conf" and "." for "a.conf". RewriteTrapdConf needs
// the folder itself to sync the new directory entries.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Folds only the ASCII letters, by the fixed distance of 32 between 'a' (97) and 'A' (65). Other
// bytes must match exactly, so the result does not depend on the locale.
bool EqualAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool EndsWithExe(std::string_view name) {
  // Strictly more than four characters: ".exe" alone is no match, so callers that strip the ending
  // keep at least one character.
  return name.size() > 4 && EqualAsciiNoCase(name.substr(name.size() - 4), ".exe");
}

// The result is the word's index in kActionWords, and the same number indexes the value and state
// arrays of an event. The comparison is case-sensitive and the word must start the line; -1 means
// any other line.
int KindOfLine(std::string_view line) {
  const std::string_view w = FirstWordOfLine(line);
  for (size_t k = 0; k < kActionWords.size(); ++k)
    if (w == kActionWords[k]) return static_cast<int>(k);
  return -1;
}

// The position of the file name's extension dot, or npos.
size_t ExtensionDot(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

}  // namespace

// The three states steer RewriteEvent: Absent keeps the line trapd.conf has, Empty drops it and
// Value replaces or adds it. kNotExist is the marker that tells a key left out from one given with
// nothing after its "=".
ValueState ClassifyValue(std::string_view value) {
  if (value == kNotExist) return ValueState::Absent;
  if (value.empty()) return ValueState::Empty;
  return ValueState::Value;
}

// Folds errno values into the small set of codes the messages show. Anything not listed becomes 1,
// and 0 stays 0. CheckFileExists depends on 2 and 3 covering just the paths that lead to no file.
int FileErrorCause(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST: return 5;
    case EBADF: return 6;
    case EBUSY: return 7;
    case ESPIPE: return 9;
    case EIO: return 10;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 13;
    default: return 1;
  }
}

// The blank belongs to the test: a lone "EVENT" or a line starting with "EVENTS" is no event line,
// nor is one with blanks in front.
bool IsEventLine(std::string_view line) { return line.starts_with("EVENT "); }

std::string EventName(std::string_view line) {
  if (!IsEventLine(line)) return {};
  // Six is the length of "EVENT " with its blank. "EVENT linkDown .1.3" gives "linkDown"; without
  // a further blank the rest of the line is the name.
  line.remove_prefix(6);
  return std::string(line.substr(0, line.find(' ')));
}

// Needs a blank after the word, so a line holding just "EXEC" gives nothing and does not count as
// an action line. A line that starts with a blank gives nothing either.
std::string_view FirstWordOfLine(std::string_view line) {
  const size_t blank = line.find_first_of(" \t");
  if (blank == std::string_view::npos || blank == 0) return {};
  return line.substr(0, blank);
}

// Drops the word and exactly one blank or tab; further blanks stay in the value. The result is a
// view into line and lives no longer than it does.
std::string_view KeywordValue(std::string_view line) {
  const size_t blank = line.find_first_of(" \t");
  return blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
}

// Only the first line break decides, even in a file that mixes both kinds. A file without any line
// break counts as CR LF. The views are of literals and outlive bytes.
std::string_view LineEndOf(std::string_view bytes) {
  const size_t lf = bytes.find('\n');
  if (lf == std::string_view::npos || (lf > 0 && bytes[lf - 1] == '\r')) return "\r\n";
  return "\n";
}

// Pays no heed to quotes, unlike SplitCommand: a quoted path with a blank in it is cut at that
// blank. A command that starts with a blank comes back whole.
std::string FirstWord(std::string_view command) {
  const size_t blank = command.find(' ');
  if (blank == std::string_view::npos || blank == 0) return std::string(command);
  return std::string(command.substr(0, blank));
}

// Splits so that token and rest joined again give the command. For "/opt/a b/x" -y with its
// quotes, the token is the quoted path, quotes included, and the rest is " -y" with its blank.
void SplitCommand(std::string_view command, std::string& token, std::string& rest) {
  size_t cut = std::string_view::npos;
  if (!command.empty() && command[0] == '"') {
    for (size_t i = 1; i < command.size(); ++i) {
      // A quote closes the token only at the end or before a blank; a quote in the middle of a
      // word is passed over. If none closes it, cut stays npos and the whole command becomes the
      // token.
      if (command[i] == '"' && (i + 1 == command.size() || command[i + 1] == ' ')) {
        cut = i + 1;
        break;
      }
    }
  } else {
    cut = command.find(' ');
  }
  if (cut == std::string_view::npos) cut = command.size();
  std::string_view t = command.substr(0, cut);
  rest.assign(command.substr(cut));
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  token.assign(t);
}

// For trapd.conf on 5 March at 14:07:09 local time this gives trapd0305140709.conf, and
// trapd0305140709-2.conf for n of 2. The stamp has no year, so a name can also be taken by a
// backup from another year.
std::string MakeBackupName(const std::string& path, std::time_t when, int n) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  // The first name of a second has no number; counting shows from 2 on.
  if (n >= 2) std::snprintf(stamp + std::strlen(stamp), sizeof stamp - std::strlen(stamp), "-%d", n);
  const size_t dot = ExtensionDot(path);
  if (dot == std::string::npos) return path + stamp;
  return path.substr(0, dot) + stamp + ".conf";
}

// trapd.conf becomes trapd.tmp in the same folder, so the later rename stays within one file
// system.
std::string MakeTempName(const std::string& path) {
  const size_t dot = ExtensionDot(path);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + ".tmp";
}

// An empty folder gives an empty prefix, not "/", which would turn a bare command into a path at
// the root.
std::string CommandPrefix(const std::string& folder) { return folder.empty() ? std::string() : folder + "/"; }

// Text after the last LF makes a line of its own, but a final LF adds no empty one: "a\nb" and
// "a\nb\n" both give two lines. RewriteTrapdConf compares this count with its line ends to tell
// the two apart.
std::vector<std::string> SplitLines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < bytes.size()) {
    size_t e = bytes.find('\n', p);
    const size_t next = e == std::string_view::npos ? bytes.size() : e + 1;
    if (e == std::string_view::npos) e = bytes.size();
    size_t end = e;
    // Takes off one CR at most, also from a last line without LF. The test against p keeps an
    // empty line from looking at the byte before it.
    if (end > p && bytes[end - 1] == '\r') --end;
    lines.emplace_back(bytes.substr(p, end - p));
    p = next;
  }
  return lines;
}

bool CheckFileExists(const std::string& path, const Reporter& report) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Only causes 2 and 3 mean the file is not there. A file that is present but refuses to open,
  // such as EACCES with cause 5, still answers true.
  const int cause = FileErrorCause(errno);
  if (cause == 2 || cause == 3) {
    if (report) report(MessageIcon::Warning, Format("%sは存在しません", path));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

CTrapeventedDoc::CTrapeventedDoc(Reporter report) : report_(std::move(report)) {}

void CTrapeventedDoc::Say(MessageIcon icon, const std::string& text) const {
  // Without a reporter the message is dropped; callers still learn of the failure from the return
  // value.
  if (report_) report_(icon, text);
}

bool CTrapeventedDoc::LoadEventNames(const std::string& path) {
  // Both paths are set before the file is read, so they name the new file even when reading it
  // fails.
  trapdConfPath = path;
  trapdConfShownPath = path;
  std::string bytes;
  int error = 0;
  if (!ReadAll(path, bytes, error)) {
    Say(MessageIcon::Warning, Format(kFileException, FileErrorCause(error)));
    return false;
  }
  // Emptied only after a successful read: a failed load keeps the names of the previous one. A
  // name that occurs twice in the file is listed twice.
  names_.clear();
  for (const std::string& line : SplitLines(bytes))
    if (IsEventLine(line)) names_.push_back(korv::trapevent::EventName(line));
  return true;
}

bool CTrapeventedDoc::ReadTrapdConf(std::string& bytes, bool forImport) {
  int error = 0;
  if (ReadAll(trapdConfPath, bytes, error)) return true;
  const int cause = FileErrorCause(error);
  // Changes only the wording: an import names the file and says that the import failed, other
  // readers give the general file message.
  if (forImport)
    Say(MessageIcon::Warning, Format("ｲﾝﾎﾟｰﾄ失敗\n%sのｵｰﾌﾟﾝに失敗\ncode=%d", trapdConfPath, cause));
  else
    Say(MessageIcon::Warning, Format(kFileException, cause));
  return false;
}

// Reads the file anew on each call, so the text follows changes made since LoadEventNames. No
// current event, a failed read and a name not in the file all give an empty text; only the failed
// read is reported.
std::string CTrapeventedDoc::GetEventText() {
  if (current_.empty()) return {};
  std::string bytes;
  if (!ReadTrapdConf(bytes, false)) return {};
  const std::vector<std::string> lines = SplitLines(bytes);
  size_t i = 0;
  while (i < lines.size() && !(IsEventLine(lines[i]) && korv::trapevent::EventName(lines[i]) == current_)) ++i;
  if (i == lines.size()) return {};
  std::string text = lines[i] + "\r\n";
  // Runs on to the next EVENT line, past "SDESC", so the description is part of the text. Lines
  // starting with '#' are left out and every line gets CR LF, whatever the file uses.
  for (++i; i < lines.size() && !IsEventLine(lines[i]); ++i) {
    if (lines[i].empty()) text += "\r\n";
    else if (lines[i][0] != '#') text += lines[i] + "\r\n";
  }
  return text;
}

bool CTrapeventedDoc::ExportEvent(const std::string& name) {
  // Starts out empty, so an action the event lacks is exported as a key with an empty value. An
  // event not found in trapd.conf is exported in the same way.
  std::array<std::string, 4> values;
  std::string bytes;
  if (!ReadTrapdConf(bytes, false)) return false;
  {
    const std::vector<std::string> lines = SplitLines(bytes);
    size_t i = 0;
    while (i < lines.size() && !(IsEventLine(lines[i]) && korv::trapevent::EventName(lines[i]) == name)) ++i;
    if (i < lines.size()) {
      for (++i; i < lines.size() && !IsEventLine(lines[i]); ++i) {
        const int k = KindOfLine(lines[i]);
        if (k >= 0) values[static_cast<size_t>(k)] = std::string(KeywordValue(lines[i]));
      }
    }
  }
  // The export file goes through the profile functions, which speak UTF-8;
  // trapd.conf holds CP932, or UTF-8 as an editor on Linux writes it.
  const std::string section = korv::codec::TextFileToUtf8(name);
  TKorvIniFile ini(exportPath);
  auto failed = [&](int code) {
    Say(MessageIcon::Warning, Format(kExportWriteFailed, exportPath, code));
    return false;
  };
  try {
    // The old section goes first: a key exported earlier but now filtered out would otherwise
    // survive beside the new ones.
    if (ini.SectionExists(section)) ini.EraseSection(section);
    bool any = false;
    for (size_t k = 0; k < kActionWords.size(); ++k) {
      if (!exportFilter[k]) continue;
      any = true;
      ini.WriteString(section, kActionWords[k], korv::codec::TextFileToUtf8(values[k]));
    }
    // With every filter off no WriteString ran and the section does not exist yet. The code below
    // then appends the bare header, so the event still appears in the export file.
    if (any) return true;
  } catch (const std::exception&) {
    return failed(errno);
  }
  // Read access is for the look at the first three bytes, append mode puts the header at the end
  // of what the profile functions wrote.
  const int fd = korv::files::OpenOrCreate(exportPath, korv::files::Kind::File, O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return failed(FileErrorCause(errno));
  // The header in the export file's own form: CP932, or UTF-8 after its
  // byte-order mark (the profile functions made it so for a name CP932 lacks).
  char head[3] = {};
  // A file shorter than three bytes, a new one included, cannot hold the mark, so the name goes
  // out in the bytes trapd.conf has.
  const bool utf8 = ::pread(fd, head, sizeof head, 0) == 3 && korv::codec::IsUtf8Stored(std::string_view(head, 3));
  int error = 0;
  const std::string header = "[" + (utf8 ? section : name) + "]\r\n";
  // The sync runs only after a complete write, so error keeps the write's own errno. The comma
  // expression stores errno and yields false.
  const bool ok = WriteAll(fd, header, error) && (::fsync(fd) == 0 || (error = errno, false));
  ::close(fd);
  if (!ok) {
    Say(MessageIcon::Warning, Format(kFileException, FileErrorCause(error)));
    return false;
  }
  return true;
}

bool CTrapeventedDoc::RemoveExportedEvent(const std::string& name) {
  const std::string section = korv::codec::TextFileToUtf8(name);
  TKorvIniFile ini(exportPath);
  try {
    // An event that was not exported is no error: nothing is erased and the result is true.
    if (ini.SectionExists(section)) ini.EraseSection(section);
  } catch (const std::exception&) {
    Say(MessageIcon::Warning, Format(kExportWriteFailed, exportPath, errno));
    return false;
  }
  return true;
}

bool CTrapeventedDoc::ReadImportFile(const std::string& path, std::vector<std::string>& lines) {
  std::string bytes;
  int error = 0;
  bool openFailed = false;
  if (!ReadAll(path, bytes, error, &openFailed)) {
    const int cause = FileErrorCause(error);
    if (openFailed)
      Say(MessageIcon::Warning, Format("%sのｵｰﾌﾟﾝに失敗\ncode=%d", path, cause));
    else
      Say(MessageIcon::Warning, Format("ﾌｧｲﾙ読み取り中にエラ－発生\nExceptionNo=%d", cause));
    return false;
  }
  // Appended to whatever lines already holds. Nothing is added when the read fails, not even the
  // part that was read.
  for (std::string& line : SplitLines(bytes)) lines.push_back(std::move(line));
  return true;
}

// Reads sections of the form [name] with key=value lines and adds one event for each header to
// imported_. The result counts assigned values, empty ones included: a header with "EXEC=" and
// "FORWARD=x" gives 2. ImportFile takes 0 as the sign of a foreign file.
size_t CTrapeventedDoc::ParseImportLines(const std::vector<std::string>& lines) {
  CImportedEvent* current = nullptr;
  size_t taken = 0;
  for (const std::string& raw : lines) {
    std::string_view line = raw;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      auto e = std::make_unique<CImportedEvent>();
      e->name.assign(line.substr(1, line.size() - 2));
      // With this option a key missing from the section reads as empty, and PrepareLines then
      // marks it for removal. Otherwise the event's initial values stand for the keys not given.
      if (missingKeyRemoves) e->value.fill(std::string());
      // The raw pointer stays valid after the move below, since the list holds pointers and
      // growing it does not move the event.
      current = e.get();
      imported_.push_back(std::move(e));
      continue;
    }
    const size_t eq = line.find('=');
    // Skips lines without "=" and keys that come before the first header.
    if (eq == std::string_view::npos || !current) continue;
    // The key is not trimmed again, so "EXEC =x" matches no action word. Only the first "="
    // splits; later ones belong to the value.
    const std::string_view key = line.substr(0, eq);
    for (size_t k = 0; k < kActionWords.size(); ++k)
      if (EqualAsciiNoCase(key, kActionWords[k])) {
        current->value[k].assign(line.substr(eq + 1));
        ++taken;
      }
  }
  return taken;
}

// Gives the first event of that name, as the rewrite does when a name is imported twice. The event
// stays owned by imported_.
const CImportedEvent* CTrapeventedDoc::FindImportedEvent(std::string_view name) const {
  for (const auto& e : imported_)
    if (e->name == name) return e.get();
  return nullptr;
}

bool CTrapeventedDoc::ExistsInProgramFolder(std::string_view name) const {
  if (paths.programFolder.empty()) return false;
  if (EndsWithExe(name)) name.remove_suffix(4);
  // The name is joined to the folder below, so it must be one plain path component. A NUL would
  // cut the path short in c_str() and test another file than the one named.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  struct stat st{};
  const std::string path = paths.programFolder + "/" + std::string(name);
  // A directory of that name does not count; a symbolic link does if it leads to a regular file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// With a prefix of "/opt/k/bin/", "tool -a" becomes "/opt/k/bin/tool -a" if tool is in the program
// folder, and otherwise stays as it is. Only the front of the command changes; its parameters are
// carried over untouched.
std::string CTrapeventedDoc::AddProductPath(std::string_view command) const {
  const std::string program = FirstWord(command);
  // A program that names its folder keeps it.
  if (program.find('/') != std::string::npos || program.find("\\\\") != std::string::npos)
    return std::string(command);
  std::string_view plain = program;
  if (EndsWithExe(plain)) plain.remove_suffix(4);
  // Tested before the program folder, since this command takes a prefix of its own. Its file is
  // not looked for; the case of the name and a trailing .exe make no difference.
  if (EqualAsciiNoCase(plain, "lampmancmd")) return paths.lampPrefix + std::string(command);
  if (ExistsInProgramFolder(program)) return paths.programPrefix + std::string(command);
  return std::string(command);
}

// The reverse of AddProductPath: "/opt/k/bin/tool -a" becomes "tool -a" when tool is in the
// program folder. For any other program the command comes back as it was, folder and quotes
// included.
std::string CTrapeventedDoc::StripProductPath(std::string_view command) const {
  std::string token, rest;
  SplitCommand(command, token, rest);
  const size_t sep = token.find_last_of("/\\");
  if (sep != std::string::npos) {
    std::string name = token.substr(sep + 1);
    // The opening quote went with the folder, so the closing one must go too before the name is
    // looked up.
    if (!name.empty() && name.back() == '"') name.pop_back();
    if (ExistsInProgramFolder(name)) token = name;
  }
  return token + rest;
}

// Turns each bare value into the finished line, in place: "/bin/x" for Exec becomes the action
// word, a blank and "/bin/x". It must run once per event and before RewriteTrapdConf; a second run
// would put the word in front again.
void CTrapeventedDoc::PrepareLines(CImportedEvent& e, bool addPath) const {
  for (size_t k = 0; k < kActionWords.size(); ++k) {
    // Classified while the value is still bare. Absent and Empty values stay as they are, and
    // RewriteEvent goes by the state for them.
    e.state[k] = ClassifyValue(e.value[k]);
    if (e.state[k] != ValueState::Value) continue;
    std::string v = e.value[k];
    if (k == static_cast<size_t>(ActionKind::Exec)) v = addPath ? AddProductPath(v) : StripProductPath(v);
    e.value[k] = std::string(kActionWords[k]) + " " + v;
  }
}

namespace {

// Writes one event's lines from first (after its EVENT line) to its end:
// the "SDESC" line, the next EVENT line or the end. Returns the index of the
// line after what it wrote.
size_t RewriteEvent(const std::vector<std::string>& lines, const std::vector<std::string_view>& ends, size_t first,
                    const CImportedEvent& e, std::string_view eol, std::string& out) {
  size_t end = first;
  bool sdesc = false;
  // The look-ahead ends at the next EVENT line: an event without "SDESC"
  // never takes the lines of the next.
  for (; end < lines.size(); ++end) {
    if (lines[end] == "SDESC") {
      sdesc = true;
      break;
    }
    if (IsEventLine(lines[end])) break;
  }
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::array<size_t, 4> at{kNone, kNone, kNone, kNone};
  // Notes the first line of each kind. A repeated line of the same kind is not noted and is copied
  // unchanged further down.
  for (size_t j = first; j < end; ++j) {
    const int k = KindOfLine(lines[j]);
    if (k >= 0 && at[static_cast<size_t>(k)] == kNone) at[static_cast<size_t>(k)] = j;
  }
  auto finished = [&](size_t k) -> std::string {
    // Absent and Empty yield no text, so the code below can add the result without asking for the
    // state.
    return e.state[k] == ValueState::Value ? e.value[k] + std::string(eol) : std::string();
  };
  // Lines to add before and after a line of the event.
  std::vector<std::string> before(end - first), after(end - first);
  size_t firstKind = kNone;
  // The lowest kind number present, which need not be the line that comes first in the file.
  for (size_t k = 0; k < 4 && firstKind == kNone; ++k)
    if (at[k] != kNone) firstKind = k;
  std::string tail;  // the new lines of an event without any action line
  if (firstKind == kNone) {
    for (size_t k = 0; k < 4; ++k) tail += finished(k);
  } else {
    // A missing kind goes before the lowest one present or after the nearest lower one. With only
    // kinds 0 and 2 in the file, a new 1 follows the line of 0 and a new 3 follows the line of 2.
    for (size_t k = 0; k < firstKind; ++k) before[at[firstKind] - first] += finished(k);
    size_t previous = firstKind;
    for (size_t k = firstKind + 1; k < 4; ++k) {
      if (at[k] != kNone) previous = k;
      else after[at[previous] - first] += finished(k);
    }
  }
  for (size_t j = first; j < end; ++j) {
    out += before[j - first];
    const int k = KindOfLine(lines[j]);
    if (k >= 0 && at[static_cast<size_t>(k)] == j) {
      // The added lines around this one are written outside the switch, so they appear even when
      // an Empty value drops the line they hang on.
      switch (e.state[static_cast<size_t>(k)]) {
        case ValueState::Value: out += e.value[static_cast<size_t>(k)]; out += eol; break;
        case ValueState::Empty: break;
        case ValueState::Absent: out += lines[j]; out += ends[j]; break;
      }
    } else {
      out += lines[j];
      out += ends[j];
    }
    out += after[j - first];
  }
  out += tail;
  // Copied here so that the caller goes on behind it. The description text then passes through as
  // ordinary lines, and a line in it that starts with an action word is not replaced.
  if (sdesc) {
    out += lines[end];
    out += ends[end];
    ++end;
  }
  return end;
}

}  // namespace

// Builds the new content in memory, writes it to a temporary file, links the old file to a backup
// name and then renames the new one into place. It expects imported_ to have been through
// PrepareLines. A failure before the rename leaves trapd.conf as it was.
bool CTrapeventedDoc::RewriteTrapdConf() {
  // A file of the installation takes no import while a restore is pending.
  if (const std::string why = korv::pending::RefuseFileStore(trapdConfPath); !why.empty()) {
    Say(MessageIcon::Warning, "ｲﾝﾎﾟｰﾄ失敗\n" + why);
    return false;
  }
  // Read and rewritten in one turn: two imports at once both land.
  std::optional<TKorvStoreTurn> turn;
  try {
    // Built inside the try but held by the optional outside it, so the turn lasts until this
    // method returns and covers both the read and the rename.
    turn.emplace(kTrapConfRecord);
  } catch (const EKorvStoreBusy& e) {
    Say(MessageIcon::Warning, std::string("ｲﾝﾎﾟｰﾄ失敗\n") + e.what());
    return false;
  }
  std::string bytes;
  if (!ReadTrapdConf(bytes, true)) return false;
  struct stat st{};
  // Taken from the old file so that the replacement keeps its permissions; 0660 serves when they
  // cannot be read.
  const mode_t mode = ::stat(trapdConfPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0660;
  const std::string temp = MakeTempName(trapdConfPath);
  // A temporary file left from an interrupted import is emptied and used again.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    Say(MessageIcon::Warning, Format("ｲﾝﾎﾟｰﾄ失敗\n一時ﾌｧｲﾙの作成に失敗\ncode=%d", FileErrorCause(errno)));
    return false;
  }
  auto dropTemp = [&] {
    if (::unlink(temp.c_str()) != 0)
      Say(MessageIcon::Warning, Format("一時ﾌｧｲﾙの削除に失敗\ncode=%d", FileErrorCause(errno)));
  };
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16 + 64);
  {
    // Each line the file has keeps its own end; the lines the import writes
    // take the file's, that of its first line. A last line without an end
    // keeps none (nor loses a CR it ends with) unless lines come after it.
    const std::string eol(LineEndOf(bytes));
    const std::vector<std::string> lines = SplitLines(bytes);
    std::vector<std::string_view> ends;
    ends.reserve(lines.size());
    for (size_t p = 0; p < bytes.size();) {
      const size_t lf = bytes.find('\n', p);
      if (lf == std::string::npos) break;
      ends.push_back(lf > p && bytes[lf - 1] == '\r' ? std::string_view("\r\n") : std::string_view("\n"));
      p = lf + 1;
    }
    // "a\nb" has two lines but one end, so the last line is open. In an empty file both counts are
    // 0, which keeps back() below from being called on no bytes.
    const bool openLast = ends.size() < lines.size();
    // A lone CR that ends the file is the start of a CR LF (the line is read
    // without it): given lines after it, the line ends in CR LF, never CR CR LF.
    const bool openCr = openLast && bytes.back() == '\r';
    const std::string lastEnd = openLast ? (openCr ? std::string("\r\n") : eol) : std::string();
    if (openLast) ends.push_back(lastEnd);
    // Nothing points into bytes any more: the lines are copies, and the ends are views of literals
    // or of lastEnd. The old content is released before the new one grows.
    bytes.clear();
    bytes.shrink_to_fit();
    // The first imported event of each name, looked up once per EVENT line.
    std::unordered_map<std::string_view, const CImportedEvent*> byName;
    // emplace leaves an existing entry alone, which makes the first section of a name win. The
    // keys are views of names owned by imported_, so that list must not change while the map is in
    // use.
    for (const auto& e : imported_) byName.emplace(e->name, e.get());
    size_t i = 0;
    while (i < lines.size()) {
      const std::string& line = lines[i];
      out += line;
      out += ends[i];
      ++i;
      if (!IsEventLine(line)) continue;
      const auto found = byName.find(korv::trapevent::EventName(line));
      // Starts behind the EVENT line just copied and returns the index to go on from.
      if (found != byName.end()) i = RewriteEvent(lines, ends, i, *found->second, eol, out);
    }
    // Takes back the end lent to an open last line when the output still finishes with it. A file
    // ending in "b" ends in "b" again, and one ending in "b" and CR keeps that single CR.
    if (openLast && std::string_view(out).ends_with(lines.back() + lastEnd))
      out.resize(out.size() - lastEnd.size() + (openCr ? 1 : 0));  // nothing came after it: as it was
  }
  int error = 0;
  (void)::fchmod(fd, mode);  // as the old file, whatever the umask
  // Synced before the rename, so that trapd.conf does not come to name a file whose data has not
  // reached the disk.
  const bool written = WriteAll(fd, out, error) && (::fsync(fd) == 0 || (error = errno, false));
  // A close error counts only after a good write, so it does not replace the errno of an earlier
  // failure.
  if (::close(fd) != 0 && written) error = errno;
  if (!written || error != 0) {
    Say(MessageIcon::Warning, Format("ｲﾝﾎﾟｰﾄ失敗\nﾌｧｲﾙ処理に例外発生しました\ncode=%d", FileErrorCause(error)));
    dropTemp();
    return false;
  }
  const std::time_t when = now ? now() : std::time(nullptr);
  constexpr const char* kMoveFailed = "ｲﾝﾎﾟｰﾄ失敗\n変更前ﾌｧｲﾙのｺﾋﾟｰ(rename)に失敗\ncode=%d";
  // The old file stays in place under both names until the new one replaces
  // it. An import in the same second as the last keeps that one's backup and
  // takes the next free name: both land, no backup is overwritten.
  std::string backup;
  int linked = -1;
  for (int n = 1; n <= kBackupsPerSecond; ++n) {
    backup = MakeBackupName(trapdConfPath, when, n);
    // link refuses a name already taken instead of replacing it, and EEXIST alone leads to the
    // next number. Any other error ends the search at once and leaves its errno for the message.
    if ((linked = ::link(trapdConfPath.c_str(), backup.c_str())) == 0 || errno != EEXIST) break;
  }
  if (linked != 0) {
    Say(MessageIcon::Warning, Format(kMoveFailed, FileErrorCause(errno)));
    dropTemp();
    return false;
  }
  // The error comes back as the result, not through errno. A refusal has its own text; other
  // errors go through FileErrorCause.
  if (const int e = korv::files::Rename(temp, trapdConfPath); e != 0) {
    Say(MessageIcon::Warning, e == korv::pending::kRefusedErrno ? "ｲﾝﾎﾟｰﾄ失敗\n" + korv::pending::ErrorText(e)
                                                             : Format(kMoveFailed, FileErrorCause(e)));
    dropTemp();
    // trapd.conf was not touched: no backup of an unchanged file.
    ::unlink(backup.c_str());
    return false;
  }
  // Syncing the folder makes the new directory entries last through a power failure. Errors are
  // ignored, as the new file is already in place.
  const int dir = ::open(FolderOf(trapdConfPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool CTrapeventedDoc::ImportFile(const std::function<bool()>& addPath) {
  std::vector<std::string> lines;
  if (!ReadImportFile(exportPath, lines)) return false;
  // A file of another form (snmptrapd's lines, one long line, any text)
  // would import nothing and rewrite the file as it was: refused by name.
  if (ParseImportLines(lines) == 0) {
    ClearImportedEvents();
    Say(MessageIcon::Warning,
        Format("%sはエクスポートファイルの形式ではありません\n([イベント名]の節とEXEC=、DISPLAY=、FORWARD=、NODES=の行がありません)",
               exportPath));
    return false;
  }
  // addPath is called once for each imported event, so the answer may differ between them. Without
  // a function the path is added.
  for (const auto& e : imported_) PrepareLines(*e, addPath ? addPath() : true);
  // Kept in a variable so that the events are cleared after success and failure alike; otherwise
  // the next import would write them again.
  const bool ok = RewriteTrapdConf();
  ClearImportedEvents();
  return ok;
}

}  // namespace korv::trapevent

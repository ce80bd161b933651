// One run of the log collection.
#include "korv/logcollectgui/collect.h"

#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bcblog.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/secretname.h"
#include "korv/sysroot.h"
#include "korvdat.h"
#include "korvmsgmon/msgmon.h"

namespace korv::logcollect {

namespace {

namespace fs = std::filesystem;
// Gathers diagnostic data for one archive. InitCollection opens the log and reads the product's
// folders, ParseCommandLine may override them, and ReadDefinitionFile resolves the path variables,
// prepares the output folders and runs the listed commands. The registry and journal dumps go to
// those folders, or else to temp files remembered in tempFiles. MakeArchive then starts logcollect
// on the same list, so the dumps must be finished before it and deleted after it. Most failures
// are logged or passed over, so that a single missing piece does not stop the run.
constexpr char kHklm[] = "HKEY_LOCAL_MACHINE\\";
constexpr char kVendorRoot[] = "SOFTWARE\\Vantora soft\\Korvane";
// In CP932 bytes, with 2 added to the line's own size: a line of 518 bytes is still read, one of
// 519 ends the reading.
constexpr size_t kMaxListLine = 520;

// A missing key, a missing value and a failed read all give an empty string. Callers take empty as
// "not installed" or "not known".
std::string RegText(const std::string& key, const std::string& name) {
  std::unique_ptr<reg::Key> k;
  std::string v;
  if (reg::Key::Open(kHklm + key, k) != reg::Status::Ok || k->GetString(name, v) != reg::Status::Ok) return {};
  return v;
}

// Makes a readable command line for the log; the processes are started from the argument vector
// itself. The program is quoted in every case, an argument when it is empty or has a blank, tab or
// quote: {"/a/b", "-l", "x y"} gives "/a/b" -l "x y".
std::string Joined(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ' ';
    const bool quote = i == 0 || argv[i].find_first_of(" \t\"") != std::string::npos || argv[i].empty();
    out += quote ? "\"" + argv[i] + "\"" : argv[i];
  }
  return out;
}

// The buffer takes 31 characters and the end mark; the format used for archive names gives 14.
std::string LocalStamp(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string Mapped(const std::string& p) { return path::MapWindowsPath(p); }

// One journal entry in the journal's export format: NAME=value lines, a
// value holding a line break as NAME, LF, 64-bit little-endian length, data.
void WriteExportEntry(sd_journal* j, std::ostream& out) {
  char* cursor = nullptr;
  if (sd_journal_get_cursor(j, &cursor) >= 0) {
    out << "__CURSOR=" << cursor << '\n';
    // The library allocates the cursor text and leaves freeing it to the caller.
    std::free(cursor);
  }
  uint64_t usec = 0;
  if (sd_journal_get_realtime_usec(j, &usec) >= 0) out << "__REALTIME_TIMESTAMP=" << usec << '\n';
  const void* data;
  size_t len;
  SD_JOURNAL_FOREACH_DATA(j, data, len) {
    const std::string_view item(static_cast<const char*>(data), len);
    // Split at the first equals sign, so a value may hold further ones.
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view value = item.substr(eq + 1);
    if (value.find('\n') == std::string_view::npos) {
      out << item << '\n';
      continue;
    }
    out << item.substr(0, eq) << '\n';
    uint64_t n = value.size();
    // Written byte by byte, lowest first, whatever the machine's own order: a length of 300 gives
    // 2C 01 and six zero bytes.
    for (int b = 0; b < 8; ++b) out.put(static_cast<char>((n >> (8 * b)) & 0xFF));
    out << value << '\n';
  }
  // The blank line ends the entry; without it the next entry's fields would run into this one.
  out << '\n';
}

}  // namespace

// Constructor and destructor are defined here because TKorvBCBLog is only declared in the header,
// and the unique_ptr needs the full type to delete it.
TLogCollection::TLogCollection() = default;
TLogCollection::~TLogCollection() = default;

// Does nothing before InitCollection and after CloseLog, so callers need not check. Messages are
// cut at 4095 bytes.
void TLogCollection::Log(const char* format, ...) {
  if (!log_) return;
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  log_->Put(buf);
}

void TLogCollection::CloseLog() { log_.reset(); }

// Has to run before ParseCommandLine: it sets listFile outright and would undo a -l given earlier.
void TLogCollection::InitCollection() {
  log_ = std::make_unique<TKorvBCBLog>("System", "LogMlDbg.log", false);
  installRoot = RegText(std::string(kKorvRootKey) + "\\0100\\PathName", "PATH00");
  logDir = RegText(std::string(kKorvRootKey) + "\\Setting\\Log", "LogFolder");
  // The doubled percent signs print as single ones, so the log shows the variable by its name in
  // the list file.
  Log("%%LogDir%%[%s]", logDir.c_str());
  listFile = installRoot + "/data/logflist.txt";
  std::error_code ec;
  // logcollect lies beside this program unless the caller named its folder.
  if (programFolder.empty()) programFolder = fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// Unknown words are skipped, and so is a -c or -l that stands last without its value. The
// increment inside the branch keeps the value from being read as an option itself.
void TLogCollection::ParseCommandLine(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-b") {
      batchMode = true;
    } else if (args[i] == "-c" && i + 1 < args.size()) {
      archivePath = args[++i];
    } else if (args[i] == "-l" && i + 1 < args.size()) {
      listFile = args[++i];
    }
  }
}

void TLogCollection::ResolveSiblingRoots() {
  const std::string vendor = kVendorRoot;
  dtaRoot = RegText(vendor + "\\Consolier\\PathName", "InstallPath");
  dtaLogDir = RegText(vendor + "\\Consolier\\PathName", "LogPath");
  Log("%%DTAroot%%[%s]", dtaRoot.c_str());
  Log("%%DTA_LogDir%%[%s]", dtaLogDir.c_str());
  mdtRoot = RegText(vendor + "\\Kinewatch\\PathName", "InstallPath");
  mdtLogDir = RegText(vendor + "\\Kinewatch\\PathName", "LogDirectory");
  Log("%%MDTroot%%[%s]", mdtRoot.c_str());
  Log("%%MDT_LogDir%%[%s]", mdtLogDir.c_str());
  wbhRoot = RegText(vendor + "\\WebConsoleHost\\PathName", "InstallPath");
  // The registry entry has priority; the ini file in the system folder is consulted only when that
  // is empty. A file that cannot be loaded leaves the root empty.
  if (wbhRoot.empty()) {
    const std::string windows = SystemDir().string();
    if (!windows.empty()) {
      const std::string cfg = windows + "/korvane.cfg";
      Log("korvane.cfg[%s]", cfg.c_str());
      TKorvMemIniFile ini(cfg);
      try {
        ini.LoadFile();
        wbhRoot = Mapped(ini.ReadString("Common", "InstallRoot", ""));
      } catch (const std::exception&) {
        wbhRoot.clear();
      }
    }
  }
  wbhLogDir.clear();
  // The log folder comes from the configuration below the root just found, so it stays empty when
  // there is no root.
  if (!wbhRoot.empty()) {
    const std::string cfg = wbhRoot + "/config.cfg";
    Log("config.cfg[%s]", cfg.c_str());
    TKorvMemIniFile ini(cfg);
    try {
      ini.LoadFile();
      wbhLogDir = Mapped(ini.ReadString("Path", "LogDir", ""));
    } catch (const std::exception&) {
    }
  }
  Log("%%WBHroot%%[%s]", wbhRoot.c_str());
  Log("%%WBHLogDir%%[%s]", wbhLogDir.c_str());
}

// Works through rest from left to right and moves finished text to result. Inserted values are not
// scanned again, so a percent sign inside a folder name stays as it is. With logDir "/v/log",
// "%LogDir%/a%X%b" becomes "/v/log/ab".
std::string TLogCollection::ExpandVariables(const std::string& text) {
  // Names are compared with both percent signs and with their case, so no name can match as the
  // beginning of another. The null pointer marks the one value that is asked from SystemDir() when
  // needed.
  const std::pair<const char*, const std::string*> vars[] = {
      {"%SystemRoot%", nullptr},    {"%KorvaneRoot%", &installRoot}, {"%VRGroot%", &installRoot},
      {"%JMQroot%", &installRoot},  {"%DTAroot%", &dtaRoot},         {"%MDTroot%", &mdtRoot},
      {"%WBHroot%", &wbhRoot},      {"%LogDir%", &logDir},           {"%DTA_LogDir%", &dtaLogDir},
      {"%MDT_LogDir%", &mdtLogDir}, {"%WBHLogDir%", &wbhLogDir}};
  std::string result;
  std::string rest = text;
  for (;;) {
    const size_t pct = rest.find('%');
    if (pct == std::string::npos) {
      result += rest;
      return result;
    }
    result += rest.substr(0, pct);
    rest.erase(0, pct);
    bool known = false;
    for (const auto& [name, value] : vars) {
      if (rest.compare(0, std::strlen(name), name) != 0) continue;
      result += value ? *value : SystemDir().string();
      rest.erase(0, std::strlen(name));
      known = true;
      break;
    }
    if (known) continue;
    // An unknown name goes together with its closing percent sign. A percent sign without a
    // partner is dropped alone: "50% off" becomes "50 off".
    rest.erase(0, 1);
    const size_t close = rest.find('%');
    if (close != std::string::npos) rest.erase(0, close + 1);
  }
}

std::string TLogCollection::ExpandDateTime(const std::string& text) {
  // Date and time come from the same reading, so a run around midnight cannot pair the old date
  // with the new time.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y%m%d", &tm);
  std::strftime(time, sizeof time, "%H%M%S", &tm);
  // Text is UTF-8 here: a '~' byte is never part of another character.
  std::string out;
  // A mark cut short at the end of the text compares unequal and is copied as it is. On 20
  // December 2026 "a~date~.cab" becomes "a20261220.cab".
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 6, "~date~") == 0) {
      out += date;
      i += 6;
    } else if (text.compare(i, 6, "~time~") == 0) {
      out += time;
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string TLogCollection::DirectiveFolder(const std::string& value) {
  // Variables are expanded before the mapping, so that the mapping sees the complete path. The
  // loop below takes off trailing slashes but leaves a lone "/".
  std::string dir = Mapped(ExpandVariables(value));
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  if (korv::files::MkDir(dir) == 0) return dir;
  // An empty result leaves the directive's member empty, so a later line of the same kind gets its
  // chance.
  return {};
}

void TLogCollection::ReadDefinitionFile() {
  // Needed before the first line is read, because the directives and commands below use these
  // roots in their variables.
  ResolveSiblingRoots();
  std::ifstream file(listFile, std::ios::binary);
  // Without a list there are no directives and no commands; the dumps then go to the temp folder.
  if (!file) return;
  // The list read whole by the codec's reader (UTF-8, or CP932).
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream in(codec::ReadText(bytes, codec::Origin::HandedIn, listFile));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line longer than the reader's buffer (its stored bytes) ends the directives here.
    if (codec::Cp932Size(line) + 2 > kMaxListLine) break;
    if (line.starts_with("#")) continue;
    if (line.starts_with("?WorkDir")) {
      // The first line that yields a usable folder wins. The name has 8 characters and one
      // separator follows, so the value starts at index 9: "?WorkDir=/a" gives "/a". The two names
      // below are one character longer and start at 10.
      if (workFolder.empty()) workFolder = DirectiveFolder(line.size() > 9 ? line.substr(9) : "");
    } else if (line.starts_with("?Registry")) {
      if (registryFolder.empty()) registryFolder = DirectiveFolder(line.size() > 10 ? line.substr(10) : "");
    } else if (line.starts_with("?EventLog")) {
      if (eventLogFolder.empty()) eventLogFolder = DirectiveFolder(line.size() > 10 ? line.substr(10) : "");
    } else if (line.starts_with("&")) {
      // The program, then its arguments as words: each word expanded on its
      // own, so no value can add an argument or reach a shell.
      const std::string body = line.substr(1);
      const size_t comma = body.find(',');
      // The program's path is mapped, the arguments are only expanded. "&prog,a b" runs prog with
      // the two arguments a and b; without a comma the whole line is the program.
      std::vector<std::string> argv{Mapped(ExpandVariables(body.substr(0, comma)))};
      if (comma != std::string::npos)
        for (const std::string& w : SplitCommandWords(body.substr(comma + 1))) argv.push_back(ExpandVariables(w));
      // Runs at once, in the order of the list, and waits for the end. A failing command does not
      // stop the lines after it.
      RunCommand(argv);
    }
  }
}

bool TLogCollection::RunCommand(const std::vector<std::string>& argv) {
  const std::string cmd = Joined(argv);
  Log("プロセス実行開始。Cmd[%s]", cmd.c_str());
  SpawnOptions o;
  o.group = SpawnOptions::Group::NewGroup;
  o.stdoutSpec = StdioSpec::Null();
  o.stderrSpec = StdioSpec::Null();
  SpawnError err;
  auto p = Process::Spawn(argv, o, &err);
  if (!p) {
    Log("プロセス生成に失敗。Code[%d], Cmd[%s]", err.code, cmd.c_str());
    return false;
  }
  const auto st = WaitBounded(*p, kCommandLimitMs);
  // No status means that the limit passed with the program still running. The 259 put in its place
  // is not zero, so the branch below ends the program.
  const int code = st ? st->ShellCode() : 259;
  if (code != 0) {
    Log("プロセス実行に失敗。Code[%d], Cmd[%s]", code, cmd.c_str());
    p->Terminate(5000, SIGKILL);
    Log("プロセス強制終了。Cmd[%s]", cmd.c_str());
  }
  Log("コマンド実行終了。Code[%d] Cmd[%s]", code, cmd.c_str());
  return code == 0;
}

void TLogCollection::DumpRegistryKey(const std::string& keyPath, TKorvMemIniFile& ini) {
  std::unique_ptr<reg::Key> k;
  // A key that cannot be opened is left out together with everything below it.
  if (reg::Key::Open(kHklm + keyPath, k) != reg::Status::Ok) return;
  for (const std::string& name : k->ValueNames()) {
    reg::Value v;
    if (k->Query(name, v) != reg::Status::Ok) continue;
    std::string text;
    // Tested before the type, so a secret is masked whether it is stored as text, number or binary
    // data.
    if (IsSecretName(name)) {
      // Stored passwords and keys never leave the machine.
      text = kSecretMask;
    } else if (v.type == reg::Type::Sz || v.type == reg::Type::ExpandSz) {
      // Stored strings can carry their terminating zero bytes, which the loop below takes off.
      text.assign(v.data.begin(), v.data.end());
      while (!text.empty() && text.back() == '\0') text.pop_back();
    } else if (v.type == reg::Type::Dword && v.data.size() >= 4) {
      // The bytes are stored lowest first: 10 27 00 00 gives 10000. The last one is made unsigned
      // before the shift, since a value of 80 or more would not fit a signed int there.
      const uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
      text = std::to_string(n);
    } else {
      // For other types the type number stands in place of the contents.
      text = "(type " + std::to_string(static_cast<uint32_t>(v.type)) + ")";
    }
    ini.WriteString(keyPath, name, text);
  }
  // The section name is the full path below the hive, so equal subkey names in different places
  // stay apart.
  for (const std::string& sub : k->SubKeys()) DumpRegistryKey(keyPath + "\\" + sub, ini);
}

void TLogCollection::DumpRegistry() {
  std::string file;
  if (!registryFolder.empty()) {
    file = registryFolder + "/kvregdat.txt";
    // The dump of an earlier run would keep keys that are gone since.
    std::error_code ec;
    fs::remove(file, ec);
  } else {
    file = installRoot + "/temp/kvregdat.txt";
    // Noted for DeleteTempFiles. A file in a folder named by the list is not noted and outlives
    // the run.
    tempFiles.push_back(file);
  }
  // A dump that cannot be read or written must not cost the journal exports and the archive that
  // follow.
  try {
    TKorvMemIniFile ini(file);
    ini.LoadFile();
    ini.BeginUpdate();
    DumpRegistryKey(kVendorRoot, ini);
    ini.UpdateFile();
  } catch (const std::exception&) {
  }
}

bool TLogCollection::BackupOneEventLog(const std::string& logName, const std::string& backupFile) {
  const std::string name = ExpandVariables(logName);
  Log("イベントログのバックアップを開始。[%s]", name.c_str());
  std::error_code ec;
  fs::remove(backupFile, ec);
  // Made first: a machine without a journal still gives its (empty) file,
  // so the archive shows that the log was asked for. By the rule, not the umask.
  (void)korv::files::EnsureFile(backupFile, korv::files::Kind::File);
  sd_journal* j = nullptr;
  const int r = sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY);
  if (r < 0) {
    // The journal functions return the error as a negative errno value, so the sign is turned for
    // the log.
    Log("イベントログのオープンに失敗(%d) [%s]", -r, name.c_str());
    return false;
  }
  std::ofstream out(backupFile, std::ios::binary | std::ios::trunc);
  bool ok = static_cast<bool>(out);
  if (ok) {
    // Goes through the whole local journal and keeps the entries that belong to the wanted log, so
    // a run with three logs makes three passes.
    SD_JOURNAL_FOREACH(j) {
      if (msgmon::JournalEntryRecord(j).logName == name) WriteExportEntry(j, out);
    }
    // Buffered data can still fail to reach the disk; flushing first lets the stream state tell
    // about it.
    out.flush();
    ok = static_cast<bool>(out);
  }
  // Taken before the journal is closed, since that call may change errno.
  const int saved = errno;
  sd_journal_close(j);
  if (!ok) Log("イベントログのバックアップに失敗(%d) [%s]", saved, name.c_str());
  return ok;
}

void TLogCollection::BackupEventLogs() {
  const std::pair<const char*, const char*> logs[] = {
      {"Application", "kvappevt.evt"}, {"System", "kvsysevt.evt"}, {"Security", "kvsecevt.evt"}};
  for (const auto& [name, file] : logs) {
    std::string path;
    if (!eventLogFolder.empty()) {
      path = eventLogFolder + "/" + file;
    } else {
      path = installRoot + "/temp/" + file;
      tempFiles.push_back(path);
    }
    // The result is not used: a log that fails leaves the other exports to go on.
    BackupOneEventLog(name, path);
  }
}

bool TLogCollection::MakeArchive() {
  if (archivePath.empty()) {
    archivePath = (workFolder.empty() ? installRoot + "/temp" : workFolder) + "/" + LocalStamp("%Y%m%d%H%M%S") + ".cab";
    // Tells TfmStatus::Run that the place was not chosen by the caller, so the archive still has
    // to be saved elsewhere or dropped.
    autoNamed = true;
  }
  // Stored back in the member, because the removal below and SaveArchiveAs need the name the file
  // really gets.
  archivePath = ExpandDateTime(archivePath);
  const std::vector<std::string> argv{programFolder + "/logcollect", "-l", listFile, "-c", archivePath};
  const std::string cmd = Joined(argv);
  SpawnOptions o;
  o.group = SpawnOptions::Group::NewGroup;
  o.stdoutSpec = StdioSpec::Null();
  o.stderrSpec = StdioSpec::Null();
  SpawnError err;
  auto p = Process::Spawn(argv, o, &err);
  if (!p) {
    Log("プロセス生成に失敗。Code[%d], Cmd[%s]", err.code, cmd.c_str());
    return false;
  }
  // Bounded like the list's commands: a packer that hangs must not hold the
  // run (and the window) for ever.
  const auto st = WaitBounded(*p, archiveLimitMs);
  if (!st) {
    archiveTimedOut = true;
    Log("圧縮がタイムアウトしました(%u ms)。Cmd[%s]", archiveLimitMs, cmd.c_str());
    // The packer is ended before its file is removed; otherwise it could go on writing.
    p->Terminate(5000, SIGKILL);
    Log("プロセス強制終了。Cmd[%s]", cmd.c_str());
    std::error_code ec;
    fs::remove(archivePath, ec);
    return false;
  }
  const int code = st->ShellCode();
  Log("コマンド実行終了。Code[%d] Cmd[%s]", code, cmd.c_str());
  return code == 0;
}

// Returns the exit status, or nothing when the limit passed; ending the process is left to the
// caller. The steady clock keeps the limit right when the system time is changed.
std::optional<ExitStatus> TLogCollection::WaitBounded(Process& p, unsigned limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    // One last look without waiting, so a program that ended just at the limit still counts as
    // finished.
    if (left <= 0) return p.Wait(0);
    // With a callback the wait is cut into pieces of at most 100 ms: a limit of 250 ms gives about
    // 100, 100 and 50. Without one, a single wait covers the whole rest.
    const uint32_t slice = OnWaiting ? static_cast<uint32_t>(std::min<long long>(left, 100)) : static_cast<uint32_t>(left);
    if (auto st = p.Wait(slice)) return st;
    if (OnWaiting) OnWaiting();
  }
}

void TLogCollection::DeleteTempFiles() {
  std::error_code ec;
  // Errors are ignored, so a dump that was never made does no harm here.
  for (const std::string& f : tempFiles) fs::remove(f, ec);
}

}  // namespace korv::logcollect

/*
 * Gives the device monitor its process-wide state and the helpers built on it: two logs, registry
 * reads, notification files, the schedule test, device records and the parsing of entry fields.
 * The state lives in one object returned by Proc(). GetKorvInstPath has to fill its installPath
 * first, since the path helpers and the default record folder are built from it. Each log has its
 * own mutex, and text is formatted before the mutex is taken. Most helpers report failure through
 * a plain return value and a debug line, leaving the caller to decide what to do.
 */
#include "korvdevmon/common.h"

#include "korvkeys.h"

#include "DevMonDat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "calschedlib.h"
#include "daytype.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korvstats/recordwriter.h"
#include "strcipher.h"

namespace korv::devmon {

namespace fs = std::filesystem;

namespace {

// Counted in bytes of UTF-8, not characters; the formatting buffer has one byte more for the
// terminator.
constexpr size_t kLineMax = 2047;

// The arguments given to DevmonMessageLog must match these formats in number, order and type,
// because nothing checks them: 1102 takes two strings and then an int, 1100 only the two strings.
// The table is built at the first call and not changed afterwards, so lookups take no lock.
const std::map<int, const char*>& MessageTable() {
  static const std::map<int, const char*> t = {
      {1100, "1100-I ○,Service,%s,%s"},
      {1101, "1101-I ×,Service,%s,%s"},
      {1102, "1102-I △,Service,%s,%s,%d"},
      {1109, "1109-E %sによりサービス稼動監視が行えません。"},
      {1110, "1110-I ○,Signal,%s,%s"},
      {1111, "1111-I ×,Signal,%s,%s"},
      {1112, "1112-I △,Signal,%s,%s"},
      {1118, "1118-W %s,%s のパトランプの%sは%dバイトを超えているため、ランプが受け付けず稼動状態を取得できません。"},
      {1119, "1119-E %sによりパトランプ稼動監視が行えません。"},
      {1120, "1120-I ○,MailServer,%s"},
      {1121, "1121-I ×,MailServer,%s"},
      {1122, "1122-I △,MailServer,%s"},
      {1129, "1129-E %sによりメールサーバ稼動監視が行えません。"},
      {1130, "1130-I ○,Modem,%s"},
      {1131, "1131-I ×,Modem,%s"},
      {1132, "1132-I △,Modem,%s"},
      {1139, "1139-E %sによりモデム稼動監視が行えません。"},
      {1190, "1190-E 通知文ファイル[%s]が読めないため、%s[%s]の通知を行えません。"},
      {1191, "1191-E %s[%s]の通知を依頼できませんでした。(%s)"},
      {1192, "1192-W %s[%s]の発信依頼先[%s]は使えないため、この機器で通知を依頼します。(%s)"},
  };
  return t;
}

// vsnprintf returns the length the whole text would have had, not what it wrote: for a text of
// 3000 bytes n is 3000, and the min brings it back to the 2047 bytes really in the buffer. CutUtf8
// then decides the final length. The arguments are copied first, so the caller's list is not used
// up.
std::string VFormat(const char* format, va_list args) {
  char buf[kLineMax + 1];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buf, sizeof buf, format, copy);
  va_end(copy);
  if (n < 0) return {};
  std::string s(buf, std::min<size_t>(static_cast<size_t>(n), kLineMax));
  return s.substr(0, korv::codec::CutUtf8(s, kLineMax));
}

// The kernel's thread number, the same kind of number DevMonMain logs when it starts a kind
// thread, so debug lines can be matched to their thread.
long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace

// Built at the first call, which C++ keeps to a single construction even when several threads
// arrive together.
DevMonProcess& Proc() {
  static DevMonProcess p;
  return p;
}

void DevmonDebugLogV(const char* format, va_list args) {
  const std::string text = VFormat(format, args);
  std::lock_guard<std::mutex> lock(Proc().debugLock);
  // The finished text goes in as an argument, so a percent sign in it is not taken for a format.
  // The mutex is not recursive: a thread that already holds debugLock must not call this.
  LogPrintfDbg(Proc().debugLog, "[%ld] %s", ThreadId(), text.c_str());
}

void DevmonDebugLog(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  DevmonDebugLogV(format, ap);
  va_end(ap);
}

std::string MessageFormat(int number) {
  auto it = MessageTable().find(number);
  return it == MessageTable().end() ? std::string() : it->second;
}

// An unknown number does not lose the message: the line then names the number, padded to four
// digits (42 gives 0042), and the arguments are left unread.
std::string FormatMessageLine(int number, va_list args) {
  auto it = MessageTable().find(number);
  if (it == MessageTable().end()) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "999-E メッセージが見つかりません（メッセージＩＤ=%04d）", number);
    return buf;
  }
  return VFormat(it->second, args);
}

void DevmonMessageLog(int number, ...) {
  va_list ap;
  va_start(ap, number);
  const std::string line = FormatMessageLine(number, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(Proc().messageLock);
  LogPrintf(Proc().messageLog, "%s", line.c_str());
}

std::string RootKey(const std::string& sub) {
  std::string k(korv::reg::kProductRoot);
  if (!sub.empty()) k += "\\" + sub;
  return k;
}

// Returns 0 or 2 and nothing else: a missing key and a value that cannot be read look the same to
// the caller.
int RegReadString(const std::string& subKey, const std::string& name, std::string& out) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(RootKey(subKey), k) != korv::reg::Status::Ok) return 2;
  return k->GetString(name, out) == korv::reg::Status::Ok ? 0 : 2;
}

int RegReadDword(const std::string& subKey, const std::string& name, uint32_t& out) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(RootKey(subKey), k) != korv::reg::Status::Ok) return 2;
  return k->GetDword(name, out) == korv::reg::Status::Ok ? 0 : 2;
}

// A value that is present but empty also counts as an error; rc is 0 then, so the debug line shows
// 2 instead.
bool GetKorvInstPath(std::string& out) {
  int rc = RegReadString("0100\\PathName", "PATH00", out);
  if (rc != 0 || out.empty()) {
    DevmonDebugLog("%s: Get Install Path Error. Code = %d", "GetKorvInstPath", rc ? rc : 2);
    return false;
  }
  out = korv::path::MapWindowsPath(out);
  return true;
}

std::string DevMonFile(const std::string& name) {
  return korv::path::Join(Proc().installPath, "service/lib/DevMon/" + name);
}

std::string TempFolder() { return korv::path::Join(Proc().installPath, "service/Temp"); }

// Makes an empty, closed file that the caller has to fill and remove. The suffix length tells
// mkostemps where the six X end: "DVN" and ".txt" give DVN, six characters, then .txt.
bool Create_TempFile(std::string& out, const std::string& prefix, const std::string& ext) {
  // The result can be ignored: if the folder is missing, mkostemps fails and that is logged.
  const std::string folder = TempFolder();
  (void)korv::files::MakeFolder(folder);
  std::string name = folder + "/" + prefix.substr(0, 3) + "XXXXXX" + ext;
  // mkostemps writes the chosen name over the X, so it needs a writable, terminated copy.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  int fd = ::mkostemps(buf.data(), static_cast<int>(ext.size()), O_CLOEXEC);
  if (fd < 0) {
    DevmonDebugLog("%s: Fail in Create Temp File.(%d) Path[%s]", "Create_TempFile", errno, folder.c_str());
    return false;
  }
  ::close(fd);
  out = buf.data();
  return true;
}

// The file is created first, so each failure after that removes it again. The out parameter is set
// only on success, and the file then belongs to the caller.
bool Make_Notify_File(const std::string& templatePath, const std::string& observation, std::string& out) {
  static const char* const kMe = "Make_Notify_File";
  std::string made;
  if (!Create_TempFile(made, "DVN", ".txt")) return false;
  std::ifstream in(templatePath, std::ios::binary);
  if (!in) {
    DevmonDebugLog("%s: Fail in Open Template File.(%d) File[%s]", kMe, errno, templatePath.c_str());
    ::unlink(made.c_str());
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  // Replaced in UTF-8: there a tilde byte is always a tilde, never the
  // second byte of a double-byte character.
  std::string text = korv::codec::TextFileToUtf8(ss.str());
  static const std::string kVar = "~Observation~";
  // The search goes on behind the inserted text, so an observation that itself holds the variable
  // cannot cause an endless loop. With "A~Observation~B" and "xyz" the match is at 1 and the next
  // search starts at 4.
  for (size_t pos = 0; (pos = text.find(kVar, pos)) != std::string::npos; pos += observation.size())
    text.replace(pos, kVar.size(), observation);
  std::ofstream o(made, std::ios::binary | std::ios::trunc);
  if (!o) {
    DevmonDebugLog("%s: Fail in Open Notify File.(%d) File[%s]", kMe, errno, made.c_str());
    ::unlink(made.c_str());
    return false;
  }
  o << korv::codec::MessageFileText(text);
  // Closed before the test because buffered output may fail only when flushed, for example on a
  // full disk.
  o.close();
  if (!o) {
    DevmonDebugLog("%s: Fail in Notify Data Put.(%d) File[%s]", kMe, errno, made.c_str());
    ::unlink(made.c_str());
    return false;
  }
  out = made;
  return true;
}

// The first call on an empty vector puts the program path in front. A null option or value is
// skipped, and a value stays one element, so blanks in it need no quoting.
void AppendDialcmdArg(std::vector<std::string>& argv, const char* option, const std::string* value) {
  if (argv.empty()) argv.push_back(korv::path::Join(Proc().installPath, "program/dialcmd"));
  if (option) argv.emplace_back(option);
  if (value) argv.push_back(*value);
}

namespace {
bool Exists(const std::string& p) { return ::access(p.c_str(), R_OK) == 0; }
// A calendar or schedule name of DevMon.dat: a plain file name of the folder.
std::string DevMonFileIfExists(const std::string& name) {
  // An empty result means either a refused name or a file that cannot be read;
  // Check_Notify_Schedule then goes on to its next choice.
  if (!korv::path::IsSafeFileName(name)) return {};
  const std::string p = DevMonFile(name);
  return Exists(p) ? p : std::string();
}
}  // namespace

// True when a notification may go out now. The schedule is the entry's own, else schdev.tsh; with
// neither there is no limit and the answer is true. The calendar is the entry's own, else
// caldev.tca, else the general one. A file that was chosen but cannot be evaluated gives false, so
// nothing is sent.
bool Check_Notify_Schedule(int useSchedule, int useCalendar, const std::string& schedule,
                           const std::string& calendar) {
  static const char* const kMe = "Check_Notify_Schedule";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::string sch;
  if (useSchedule && !schedule.empty()) sch = DevMonFileIfExists(schedule);
  if (sch.empty()) sch = DevMonFileIfExists("schdev.tsh");
  if (sch.empty()) return true;
  std::string cal;
  if (useCalendar && !calendar.empty()) cal = DevMonFileIfExists(calendar);
  if (cal.empty()) cal = DevMonFileIfExists("caldev.tca");
  if (cal.empty()) cal = korv::path::Join(Proc().installPath, "service/lib/calender/calgrp.000");
  int dayKind = 0;
  // Has to come before the schedule test, which needs the kind of day found here.
  if (!isKORWeekDayByFName(cal.c_str(), &local, &dayKind)) {
    DevmonDebugLog("%s: Fail in isKORWeekDayByFName(). CAL[%s]", kMe, cal.c_str());
    return false;
  }
  int flag = 1;
  if (!isKORTimeOfMmonByFName(sch.c_str(), &local, dayKind, &flag)) {
    DevmonDebugLog("%s: Fail in isKORTimeOfMmonByFName(). SCH[%s]", kMe, sch.c_str());
    return false;
  }
  return flag != 0;
}

// Only builds the path; whether the template can be opened shows later in Make_Notify_File. On
// failure out keeps its old value.
bool Get_Temprate_NotifyFile(const std::string& key, std::string& out) {
  std::string value;
  const std::string sub = "Setting\\CustomFile\\" + key;
  if (RegReadString(sub, "CustomFileName", value) != 0 || value.empty()) {
    DevmonDebugLog("%s: Fail in Get Temprate File Name. Key[%s]", "Get_Temprate_NotifyFile", RootKey(sub).c_str());
    return false;
  }
  out = korv::path::Join(korv::path::Join(Proc().installPath, "service"), korv::path::MapWindowsPath(value));
  return true;
}

// A device without a value, a failed read and a stored 0 all give 0.
uint32_t ReadDevmonInhibit(const std::string& kindWord, const std::string& deviceKey) {
  uint32_t v = 0;
  if (RegReadDword("Service\\DevMon\\Inhibit\\" + kindWord, deviceKey, v) != 0) return 0;
  return v;
}

bool WriteDevRecord(const std::string& kind, const std::vector<std::string>& fields, uint32_t valueFields,
                    int* lastError) {
  korv::stats::RecordWriteOptions o;
  o.settings = [](std::string_view k) { return korv::stats::ReadRecordSettingsFromRegistry(k); };
  o.log = Proc().debugLog;
  o.numberFields = valueFields;
  o.defaultFolder = korv::path::Join(Proc().installPath, "Record");
  o.createFolders = true;
  // Cleared so that an old errno is not reported as the cause; if the call leaves it at 0, its
  // return code is reported instead.
  errno = 0;
  const int rc = korv::stats::Korv_Add_Record(kind, fields, o);
  if (rc != 0 && lastError) *lastError = errno ? errno : rc;
  return rc == 0;
}

// The settings program quotes a field holding a blank, comma or quote;
// the fields are read as it writes them.
std::vector<std::string> SplitEntry(const std::string& line) { return DevMonSplitEntry(line); }

// An index past the end gives an empty string, so a short entry line reads as one with empty last
// fields.
std::string Field(const std::vector<std::string>& f, size_t i) { return i < f.size() ? f[i] : std::string(); }

// The default applies to an empty field or one that does not start with a number. Text after the
// number is ignored: "25x" gives 25, "x25" the default, and "0" gives 0.
int FieldInt(const std::vector<std::string>& f, size_t i, int def) {
  const std::string s = Field(f, i);
  if (s.empty()) return def;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str()) return def;
  return static_cast<int>(v);
}

// A cut is reported in the message log, written directly because the notice has no number in the
// message table. The caller must not hold messageLock.
std::string Cut(const std::string& s, size_t n, std::string_view section, std::string_view field) {
  bool cut = false;
  std::string head = KorvCutStored(s, n, &cut);
  if (cut) {
    const std::string line = KorvCutNotice("DevMon.dat[" + std::string(section) + "]", field, n);
    std::lock_guard<std::mutex> lock(Proc().messageLock);
    LogPrintf(Proc().messageLog, "%s", line.c_str());
  }
  return head;
}

// Nothing stored and a failed decoding both give an empty string; partial output is dropped.
std::string Decipher(const std::string& enciphered) {
  if (enciphered.empty()) return {};
  std::string out;
  if (korv::strcipher::Decode(enciphered, out) != 0) return {};
  return out;
}

// The same marks as in the message table; a state other than 0 or 1, such as -1, gives the
// triangle.
const char* StateMark(int s) { return s == 0 ? "○" : s == 1 ? "×" : "△"; }

// For log lines only. The element after "-pw" is masked unless it is "-", which is no password but
// says that it comes on standard input. Quotes are for the reader: {"prog", "-pw", "abc", ""}
// shows as prog -pw ******** "".
std::string ShowArgv(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string a = (i > 0 && argv[i - 1] == "-pw" && argv[i] != "-") ? "********" : argv[i];
    if (i) out += ' ';
    if (a.find(' ') != std::string::npos || a.empty()) out += "\"" + a + "\"";
    else out += a;
  }
  return out;
}

}  // namespace korv::devmon

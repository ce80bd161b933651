// Downloads one file by FTP; everything comes from the command line.
// Passwords never come as values: "-up -" and "-fup -" read them from
// standard input, one line each in the order of the options.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <strings.h>
#include <vector>

#include "korv/front.h"
#include "desklog.h"
#include "ftplib.h"
#include "kobjlib.h"
#include "korv/install_desktop.h"
#include "korv/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both blocks are shared by the whole run: InitFtpParams zeroes them, ParseFtpCommandLine fills
// them, DoingFtp hands them to the library, and main wipes the two password fields at the end.
FtpParam g_FTPParam;
FtpUdParam g_FTPUDParam;
// These hold the -ft and -tm texts until every option is read; only then are they turned into
// iFireWallType and iTransMode.
std::string g_firewallMethod, g_transMode;

void DeskftpLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Gives one line to deskftp.log, or silently drops it when the mutex or the log can't be had, so
// logging never fails a download. Messages longer than 8191 bytes are cut by vsnprintf; the larger
// line buffer leaves room for the process and thread ids in front.
void DeskftpLog(const char* format, ...) {
  char text[8192];
  va_list a;
  va_start(a, format);
  std::vsnprintf(text, sizeof text, format, a);
  va_end(a);
  // The mutex is named so that several deskftp processes can write the same log in turn. If
  // creation yields no handle because the name exists, the existing one is opened instead.
  KorvHandle m = KorvXPCreateMutex(nullptr, 0, "Mutex_For_Deskftp_Debug_Log");
  if (!m && KorvGetLastError() == KORV_ERROR_ALREADY_EXISTS)
    m = KorvXPOpenMutex(KORV_SYNCHRONIZE, 0, "Mutex_For_Deskftp_Debug_Log");
  if (!m) return;
  const uint32_t w = KorvWaitForSingleObject(m, KORV_INFINITE);
  // An abandoned mutex, whose holder ended without releasing it, is still owned by this thread
  // after the wait, so it counts as a success and has to be released as well.
  if (w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED) {
    if (DtpLogHandle log = DTP_LogOpen("System", "deskftp.log")) {
      char line[8300];
      std::snprintf(line, sizeof line, "[%d][%ld] %s", static_cast<int>(::getpid()),
                    static_cast<long>(::syscall(SYS_gettid)), text);
      DTP_LogPut(log, line);
      DTP_LogClose(log);
    }
    KorvReleaseMutex(m);
  }
  KorvCloseHandle(m);
}

// Zeroing makes an option that isn't given read as an empty text or 0. memset is right only while
// both structs hold plain data; a std::string member would be destroyed by it.
void InitFtpParams() {
  std::memset(&g_FTPParam, 0, sizeof g_FTPParam);
  std::memset(&g_FTPUDParam, 0, sizeof g_FTPUDParam);
  g_firewallMethod.clear();
  g_transMode.clear();
}

// A missing key and a missing value both come back as an empty string, which main takes as "no
// agent installed".
std::string ReadDeskInstallPath() {
  std::unique_ptr<korv::reg::Key> key;
  std::string path;
  if (korv::reg::Key::Open(std::string(korv::install::kDesktopAgentRoot) + "\\PathName", key) !=
      korv::reg::Status::Ok)
    return {};
  if (key->GetString("InstallPath", path) != korv::reg::Status::Ok) return {};
  return path;
}

bool IsPasswordOption(const std::string& a) { return a == "-up" || a == "-fup"; }

// Builds the line for the log. The argument after a password option becomes as many stars as it
// has characters: "-up -" is logged as "-up *", and an eight-character password as eight stars.
// Arguments with spaces are put in quotes, and one space follows each argument, the last included.
std::string MaskedCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (i > 0 && IsPasswordOption(args[i - 1])) a.assign(a.size(), '*');
    if (a.find(' ') != std::string::npos) a = "\"" + a + "\"";
    out += a + " ";
  }
  return out;
}

// Reads digits up to the first other character: "21x" gives 21, while "x21", "-5" and an empty
// text give 0. The range is checked after each digit, so v can't overflow a 64-bit long; a number
// above 2147483647 gives 0 too.
int LeadingNumber(const std::string& s) {
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    if (v > 0x7fffffffL) return 0;
  }
  return static_cast<int>(v);
}

// One row of the option table. Text goes to either text or str, with size as its limit; Number
// goes to number; a Flag sets number to 1, or the overwrite result when number is null.
struct Option {
  const char* name;
  enum Kind { Text, Number, Flag } kind;
  char* text = nullptr;
  size_t size = 0;  // field size, terminating zero included
  std::string* str = nullptr;
  int32_t* number = nullptr;
};

// false with a reason when the line must not run.
bool ParseFtpCommandLine(const std::vector<std::string>& args, bool& overwrite, std::string& refusal) {
  FtpParam& p = g_FTPParam;
  FtpUdParam& u = g_FTPUDParam;
  // The rows point straight into the global parameter blocks, so values land there as they are
  // read, even if a later option makes the line refused. "-ow" is the one row without a target. A
  // new Flag without a number pointer would also switch overwriting on.
  const std::vector<Option> options = {
      {"-ha", Option::Text, p.szHost, sizeof p.szHost},
      {"-hp", Option::Number, nullptr, 0, nullptr, &p.iPort},
      {"-un", Option::Text, p.szUserID, sizeof p.szUserID},
      {"-up", Option::Text, p.szPassword, sizeof p.szPassword},
      {"-fw", Option::Flag, nullptr, 0, nullptr, &p.bUseFireWall},
      {"-fa", Option::Text, p.szFirewall, sizeof p.szFirewall},
      {"-fp", Option::Number, nullptr, 0, nullptr, &p.iFirewallPort},
      {"-fun", Option::Text, p.szFWUserID, sizeof p.szFWUserID},
      {"-fup", Option::Text, p.szFWPassword, sizeof p.szFWPassword},
      {"-ft", Option::Text, nullptr, 128, &g_firewallMethod},
      {"-ld", Option::Text, u.szLocalDir, sizeof u.szLocalDir},
      {"-lf", Option::Text, u.szLocalFile, sizeof u.szLocalFile},
      {"-rd", Option::Text, u.szRemoteDir, sizeof u.szRemoteDir},
      {"-rf", Option::Text, u.szRemoteFile, sizeof u.szRemoteFile},
      {"-tm", Option::Text, nullptr, 128, &g_transMode},
      {"-ow", Option::Flag},
  };
  overwrite = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // Names must match exactly, case included. An argument that matches no row is passed over
    // without an error, the program's own name among them. With "-TM image" both words are skipped
    // and the transfer mode stays at its default.
    for (const Option& o : options) {
      if (args[i] != o.name) continue;
      if (o.kind == Option::Flag) {
        if (o.number) *o.number = 1;
        else overwrite = true;
        break;
      }
      if (i + 1 >= args.size()) {
        refusal = std::string(o.name) + " has no value";
        return false;
      }
      // Whatever follows is taken as the value, even if it starts with a hyphen, which is what
      // lets "-" stand for a password. Moving i on keeps the value from being looked up as an
      // option.
      std::string value = args[++i];
      if (o.kind == Option::Number) {
        *o.number = LeadingNumber(value);
        break;
      }
      if (IsPasswordOption(o.name)) {
        if (value != "-") {
          refusal = std::string("a password on the command line is refused (") + o.name + "); give " + o.name +
                    " - and the password on standard input";
          return false;
        }
        // Each password option takes the next line, so the caller must write them in option order.
        // End of input is refused, but an empty line is accepted as an empty password.
        if (!std::getline(std::cin, value)) {
          refusal = std::string("no password on standard input for ") + o.name;
          return false;
        }
        // getline removes only the newline; input with CR LF line ends would otherwise leave a
        // carriage return in the password.
        if (!value.empty() && value.back() == '\r') value.pop_back();
      }
      // size counts the closing zero, so the longest accepted value is size - 1 bytes: 127 for -ft
      // and -tm. This check is also what keeps the memcpy below within its field.
      if (value.size() >= o.size) {
        // A cut host, user or path would reach another file or server.
        refusal = std::string("the value of ") + o.name + " is too long";
        return false;
      }
      if (o.str) *o.str = value;
      else std::memcpy(o.text, value.c_str(), value.size() + 1);
      break;
    }
  }
  // Decided after the loop, so the order of the options doesn't matter. Unlike option names, these
  // values ignore case, and an unknown or missing word falls to 0.
  p.iFireWallType = strcasecmp(g_firewallMethod.c_str(), "ftopen") == 0   ? 1
                    : strcasecmp(g_firewallMethod.c_str(), "ftsite") == 0 ? 2
                                                                          : 0;
  u.iTransMode = strcasecmp(g_transMode.c_str(), "image") == 0  ? 1
                 : strcasecmp(g_transMode.c_str(), "byte") == 0 ? 2
                                                                : 0;
  // Without -ow an existing local file makes the download fail instead of being replaced.
  u.bFailIfExists = overwrite ? 0 : 1;
  return true;
}

// Returns the library's result, where only 1 means success. An exception is logged and turned into
// 0, so main still gets to wipe the passwords and write its closing log line.
int DoingFtp() {
  DeskftpLog("%s: Ftp Start", "DoingFtp");
  const auto t0 = Clock::now();
  int ret = 0;
  try {
    ret = FtplibDownLoad(&g_FTPParam, &g_FTPUDParam);
  } catch (const std::exception& e) {
    DeskftpLog("%s: Exception error occured(%s)", "DoingFtp", e.what());
    ret = 0;
  }
  // The duration is cut to whole seconds, so 1.9 s is logged as 1.
  const long secs = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count());
  DeskftpLog("%s: Ftp End(bRet=%d)(expended time = %ld)", "DoingFtp", ret, secs);
  if (ret != 1) {
    // What the server or the connection said, here and on the terminal.
    const std::string why = FtplibLastFailure();
    const std::string line = std::string("ダウンロードできませんでした。") + (why.empty() ? "原因は不明です" : why) + " (" +
                             g_FTPUDParam.szRemoteDir + "/" + g_FTPUDParam.szRemoteFile + ")";
    DeskftpLog("%s: %s", "DoingFtp", line.c_str());
    korv::front::Because(line);
  }
  return ret;
}

int Ms(Clock::time_point a, Clock::time_point b) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

}  // namespace

int main(int argc, char** argv) {
  // A value from Begin ends the program with that exit code before the registry, log or standard
  // input is touched.
  if (auto end = korv::front::Begin(argc, argv, {"deskftp", "usage: deskftp -ha <host> [-hp <port>] -un <user> -up - -rd <remote folder> -rf <remote file>\n"
    "               -ld <local folder> [-lf <local file>] [-ow] [-tm <seconds>]\n"
    "               [-fw <firewall> -fp <port> -fun <user> -fup - -ft <type> -fa <mode>]\n"
    "Downloads one file by FTP for the desktop agent; passwords (-up -, -fup -)\n"
    "are read from standard input. Exit code 0 done, 1 failed.", 1})) return *end;
  const auto t0 = Clock::now();
  InitFtpParams();
  const auto t1 = Clock::now();
  const std::string install = ReadDeskInstallPath();
  if (install.empty()) return 1;
  const auto t2 = Clock::now();
  // kobjlib is linked in; its folder must still be the agent's Program folder.
  std::error_code ec;
  // With the error_code overload a missing or unreadable folder gives false instead of an
  // exception. This exit and the one above come before the first log call, so they leave no line
  // in deskftp.log.
  if (!std::filesystem::is_directory(std::filesystem::path(install) / "Program", ec)) return 1;
  const auto t3 = Clock::now();
  DeskftpLog("******** deskftp Start(inittime=%d,%d,%d)********", Ms(t0, t1), Ms(t1, t2), Ms(t2, t3));
  const std::vector<std::string> args(argv, argv + argc);
  // Logged before parsing, so that a refused line can be seen too. Since it may hold a password,
  // it must go through the mask.
  DeskftpLog("CmdLine = %s", MaskedCommandLine(args).c_str());
  bool overwrite = false;
  std::string refusal;
  // Stays 0 when the line is refused, which the last return turns into exit code 1.
  int ret = 0;
  if (!ParseFtpCommandLine(args, overwrite, refusal)) {
    DeskftpLog("%s: %s", "ParseFtpCommandLine", refusal.c_str());
    korv::front::Because(refusal);
  } else {
    ret = DoingFtp();
  }
  // The passwords are not kept past the call.
  explicit_bzero(g_FTPParam.szPassword, sizeof g_FTPParam.szPassword);
  // explicit_bzero is used because a compiler may drop a plain memset whose result nobody reads.
  // It runs after a refusal too, when an earlier option may already have filled a field.
  explicit_bzero(g_FTPParam.szFWPassword, sizeof g_FTPParam.szFWPassword);
  DeskftpLog("******** deskftp End********");
  // The library's 1 for success becomes the shell's 0; everything else ends with 1.
  return ret == 1 ? 0 : 1;
}

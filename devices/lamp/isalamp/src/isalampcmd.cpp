// isalampcmd: switches the outputs of an ISA relay unit through the remote
// shell, one child process per device command, with retries and a time-out;
// checks that the unit answers (keep-alive) and then queues a command file.
// Exit code 0 on success, -1 on any failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korv/front.h"
#include "cmdqueue.h"
#include "devcommon/devlock.h"
#include "devcommon/devlog.h"
#include "devcommon/regread.h"
#include "isalamp.h"
#include "korv/filemode.h"
#include "korv/cmdline.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "md5lib.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using isalamp::Job;
using isalamp::Mode;
using isalamp::Settings;

namespace {

const std::string kIsaKey = std::string(korv::dev::kRootKey) + "\\LampKeeperISA";
const std::string kSettingKey = std::string(korv::dev::kRootKey) + "\\Setting";
constexpr const char* kMask = "********";

void Dbg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Dbg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  korv::dev::LineLog("System", "isalampcmd.log", "Korvane_isalampcmd_DbgLog_Mutex", 2047, true).VPrintf(format, args);
  va_end(args);
}

std::string Cut(const std::string& s, size_t n) { return korv::dev::CutUtf8(s, n); }

Settings ReadSettings() {
  Settings s;
  std::string v;
  if (korv::dev::ReadRegistryString(kIsaKey, "IPaddress", v) == 0) s.address = Cut(v, 69);
  if (korv::dev::ReadRegistryString(kIsaKey, "UserName", v) == 0) s.user = Cut(v, 511);
  if (korv::dev::ReadRegistryString(kIsaKey, "Password", v) == 0 && !v.empty()) {
    // Stored enciphered; a value from before is taken as it stands.
    std::string plain;
    s.password = Cut(korv::strcipher::Decode(v, plain) == 0 ? plain : v, 511);
  }
  if (korv::dev::ReadRegistryString(kIsaKey, "RshCommandName", v) == 0) s.rshCommand = Cut(v, 511);
  korv::dev::ReadRegistryDword(kIsaKey, "mode", s.mode);
  korv::dev::ReadRegistryDword(kIsaKey, "relay number", s.relay);
  korv::dev::ReadRegistryDword(kIsaKey, "RshTimeOut", s.timeout);
  korv::dev::ReadRegistryDword(kIsaKey, "RshRetryCount", s.retryCount);
  korv::dev::ReadRegistryDword(kIsaKey, "RshRetryInterval", s.retryInterval);
  if (s.timeout > 86400) s.timeout = 86400;
  if (s.retryCount > 100) s.retryCount = 100;
  if (s.retryInterval > 3600) s.retryInterval = 3600;
  return s;
}

bool SaveSettings(const Job& job, const Settings& s) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(korv::dev::HklmPath(kIsaKey), k) != korv::reg::Status::Ok) return false;
  if (k->SetString("IPaddress", job.address) != korv::reg::Status::Ok) return false;
  if (k->SetString("UserName", job.user) != korv::reg::Status::Ok) return false;
  std::string stored;
  bool have = k->GetString("Password", stored) == korv::reg::Status::Ok;
  if (!have || job.password != s.password || (!stored.empty() && stored == s.password)) {
    std::string enc;
    if (korv::strcipher::Encode(job.password, enc) != 0) return false;
    if (k->SetString("Password", enc) != korv::reg::Status::Ok) return false;
  }
  return true;
}

bool SetConverterCorp(uint32_t value) {
  return korv::dev::WriteRegistryDword(kSettingKey, "ConverterCorp", value, false) == 0;
}

// ---- setup: the start-menu entry that switches every output off ---------------

// The system-wide applications menu folder of the desktop.
fs::path CommonPrograms() {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string first = dirs && *dirs ? std::string(dirs).substr(0, std::string(dirs).find(':')) : "/usr/local/share";
  return fs::path(first) / "applications";
}

std::string DesktopQuote(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool Setup() {
  if (!SetConverterCorp(3)) Dbg("ConverterCorp設定失敗");
  fs::path programs = CommonPrograms();
  std::error_code ec;
  if (!fs::is_directory(programs, ec)) {
    Dbg("SHGetSpecialFolderLocation(CSIDL_COMMON_PROGRAMS)=Failed");
    return false;
  }
  std::vector<std::string> dirs = {".", ".."};
  fs::directory_iterator it(programs, ec);
  if (ec) {
    Dbg("FindFirstFile()=Failed");
    return false;
  }
  for (; it != fs::directory_iterator() && dirs.size() < 100; it.increment(ec)) {
    if (ec) break;
    if (it->is_directory(ec)) dirs.push_back(it->path().filename().string());
  }
  fs::path folder;
  for (auto& d : dirs) {
    if (fs::is_directory(programs / d / "Korvaneのツール", ec)) {
      folder = programs / d / "Korvaneのツール" / "リレー装置の操作";
      break;
    }
  }
  if (folder.empty()) {
    Dbg("スタートメニューフォルダパス取得失敗");
    return false;
  }
  fs::create_directories(folder, ec);
  std::string install = korv::dev::InstallFolder();
  fs::path program = fs::path(install) / "program" / "isalampcmd";
  std::ofstream f(folder / "リレー全接点オフ(ISA社製).desktop");
  f << "[Desktop Entry]\nType=Application\nName=リレー全接点オフ(ISA社製)\n"
    << "Exec=" << DesktopQuote(program.string()) << " -a off -s all -y 0\n"
    << "Icon=" << (fs::path(install) / "program" / "netlampcmd").string() << "\nTerminal=false\n";
  return true;  // as with the original link, the result of the save is not looked at
}

// ---- device commands ------------------------------------------------------------

struct Files {
  fs::path in, err;
};

// The exchange files with the lamp's tool: one run's, so the secret mode.
int OpenFile(const fs::path& p, int flags) {
  return korv::files::OpenOrCreate(p, korv::files::Kind::Secret, flags | O_CLOEXEC | O_NOFOLLOW);
}

// The name part of the work files: the address when it is a plain file
// name, else its digest.
std::string FileKey(const std::string& address) {
  bool plain = address != "." && address != ".." &&
               address.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_:") ==
                   std::string::npos;
  if (plain) return address;
  char digest[KVMD5_DIGEST_TEXT_SIZE] = "";
  KVMD5_MakeDigest_String(address.c_str(), digest);
  return digest;
}

std::string ReadAnswer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string text;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > 65536) break;
  }
  std::string lf;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  size_t nl = lf.rfind('\n');
  if (nl != std::string::npos) lf.resize(nl);
  return Cut(lf, 511);
}

class Runner {
 public:
  Runner(const Settings& s, Job& job, fs::path work) : s_(s), job_(job), work_(std::move(work)) {
    key_ = FileKey(job.address);
    files_.in = work_ / ("ISA_IN_" + key_ + ".txt");
    files_.err = work_ / ("ISA_OUT_" + key_ + ".txt");
  }

  // Runs every command of the job; false when one failed.
  bool Run() {
    auto cmds = isalamp::DeviceCommands(job_);
    bool ok = true;
    for (auto& c : cmds) {
      ++started_;
      if (!RunOne(c)) ok = false;
    }
    if (cmds.empty()) {
      Dbg("No_ExecuteCommand[mode=%u, relaynumber=%u]", s_.mode, s_.relay);
      ok = false;
    }
    if (job_.mode == Mode::KeepAlive && lit_ == job_.expectLit) QueueCommandFile();
    if (!lastAnswer_.empty() && job_.result != "TimeOut") job_.result = lastAnswer_;
    ::unlink(files_.in.c_str());
    ::unlink(files_.err.c_str());
    return ok;
  }

  int Started() const { return started_; }
  int LastCode() const { return lastCode_; }

 private:
  std::string Shell() const { return s_.rshCommand.empty() ? "rsh" : "\"" + s_.rshCommand + "\""; }

  std::string RemoteCommand(const std::string& verb, bool mask) const {
    std::string r = verb;
    if (!job_.password.empty()) r += std::string(" -p ") + (mask ? kMask : job_.password);
    return r;
  }

  // The command line as the log shows it (password masked).
  std::string Shown(const std::string& verb) const {
    std::string login = job_.user.empty() ? "" : "-l " + job_.user;
    std::string pass = job_.password.empty() ? "" : std::string("-p ") + kMask;
    return Shell() + " " + job_.address + " " + login + " " + verb + " " + pass;
  }

  std::vector<std::string> Argv(const std::string& verb) const {
    std::vector<std::string> a;
    if (s_.rshCommand.empty()) {
      a = {(korv::SelfExeDir() / "korvrsh").string(), "-t", std::to_string(s_.timeout > 0 ? s_.timeout : 1)};
      return a;
    }
    a = {s_.rshCommand, job_.address};
    if (!job_.user.empty()) {
      a.push_back("-l");
      a.push_back(job_.user);
    }
    for (auto& w : korv::SplitCommandWords(verb)) a.push_back(w);
    if (!job_.password.empty()) {
      a.push_back("-p");
      a.push_back(job_.password);
    }
    return a;
  }

  fs::path ChooseOut() const {
    fs::path p;
    for (uint32_t n = 1; n <= s_.retryCount + 2; ++n) {
      p = work_ / ("ISA_" + key_ + "_" + std::to_string(n) + ".txt");
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(p, ec)) || fs::remove(p, ec)) return p;
    }
    return p;
  }

  bool RunOne(const std::string& verb) {
    Dbg("%s", Shown(verb).c_str());
    bool timedOut = false;
    const uint32_t attempts = s_.retryCount + 1;
    for (uint32_t a = 0; a < attempts; ++a) {
      if (a > 0) std::this_thread::sleep_for(std::chrono::seconds(s_.retryInterval));
      fs::path out = ChooseOut();
      Dbg("OutFilePath[%s]", out.c_str());
      int fo = OpenFile(out, O_WRONLY | O_CREAT | O_TRUNC);
      if (fo < 0) Dbg("CreateFile(out)=Failed[GetLastError()=%d]", errno);
      int fi = OpenFile(files_.in, O_RDWR | O_CREAT | O_TRUNC);
      if (fi < 0) {
        Dbg("CreateFile(in)=Failed[GetLastError()=%d]", errno);
      } else if (s_.rshCommand.empty()) {
        // Our client reads host, user and the remote command from here, so the
        // unit's password never shows on a command line.
        std::string lines = job_.address + "\n" + job_.user + "\n" + RemoteCommand(verb, false) + "\n";
        bool wrote = ::write(fi, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
        ::explicit_bzero(lines.data(), lines.size());
        if (!wrote || ::lseek(fi, 0, SEEK_SET) != 0) Dbg("CreateFile(in)=Failed[GetLastError()=%d]", errno);
      }
      int fe = OpenFile(files_.err, O_WRONLY | O_CREAT | O_TRUNC);
      if (fe < 0) Dbg("CreateFile(err)=Failed[GetLastError()=%d]", errno);

      korv::SpawnOptions so;
      so.stdinSpec = fi >= 0 ? korv::StdioSpec::FromFd(fi) : korv::StdioSpec::Null();
      so.stdoutSpec = fo >= 0 ? korv::StdioSpec::FromFd(fo) : korv::StdioSpec::Null();
      so.stderrSpec = fe >= 0 ? korv::StdioSpec::FromFd(fe) : korv::StdioSpec::Null();
      korv::SpawnError serr;
      auto child = korv::Process::Spawn(Argv(verb), so, &serr);
      // The child holds its own copy of the input; the password leaves the disk now.
      if (fi >= 0) ::close(fi);
      if (s_.rshCommand.empty()) ::unlink(files_.in.c_str());
      if (fo >= 0) ::close(fo);
      if (fe >= 0) ::close(fe);

      bool attemptTimedOut = false;
      bool completed = false;
      if (!child) {
        Dbg("CreateProcess()=Failed[GetLastError()=%d]", serr.code);
      } else {
        auto st = child->Wait(s_.timeout * 1000);
        if (st) {
          lastCode_ = st->Exited() ? st->code : 128 + st->signal;
          Dbg("CreateProcess()=WAIT_OBJECT_0 [RshCode=%d]", lastCode_);
          completed = true;
        } else {
          Dbg("CreateProcess()=WAIT_TIMEOUT [RshCode=%d][GetLastError()=%d]", lastCode_, 0);
          // Ask the client to end, then stop it.
          child->SignalGroup(SIGTERM);
          if (!child->Wait(s_.timeout * 1000)) child->Terminate(2000, SIGKILL);
          attemptTimedOut = true;
        }
      }
      std::string answer = ReadAnswer(out);
      lastAnswer_ = answer;
      if (!answer.empty()) Dbg("ISA.tmp[%s]", answer.c_str());
      if (completed) {
        if (job_.mode == Mode::KeepAlive && lastCode_ == 0) {
          bool good = answer.size() == 8 && answer.find_first_not_of("012") == std::string::npos;
          if (good) lit_ = answer.find_first_of("12") != std::string::npos ? 1 : 0;
          return good;
        }
        if (job_.mode != Mode::KeepAlive && lastCode_ == 0 && answer.empty()) return true;
      }
      timedOut = attemptTimedOut;
      ::unlink(files_.in.c_str());
      ::unlink(files_.err.c_str());
      if (a + 1 < attempts) ::unlink(out.c_str());
    }
    if (timedOut) job_.result = "TimeOut";
    return false;
  }

  void QueueCommandFile() {
    bool ok = true;
    FILE* f = job_.commandFile.empty() ? nullptr : std::fopen(job_.commandFile.c_str(), "r");
    if (!f) {
      ok = false;
    } else {
      char line[1025];
      while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == ' ' || line[0] == '\t') continue;
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty()) continue;
        korv::cmdqueue::Command c;
        c.tag = "Dialcmd";
        c.argv = korv::SplitCommandWords(text);
        if (c.argv.empty() || !korv::cmdqueue::Put(c)) ok = false;
      }
      std::fclose(f);
    }
    Dbg("MkCmd_MakeCommandExecuteFile()=%s [-c=\"%s\"]", ok ? "SUCCESS" : "FAILED", job_.commandFile.c_str());
  }

  const Settings& s_;
  Job& job_;
  fs::path work_;
  std::string key_;
  Files files_;
  int started_ = 0;
  int lastCode_ = 0;
  int lit_ = 0;
  std::string lastAnswer_;
};

void RelayDrvLine(const Job& job, bool ok, int lastCode) {
  if (job.mode == Mode::KeepAlive) return;
  std::string detail = "-";
  if (job.result == "TimeOut" || (!job.result.empty() && !job.argumentError)) detail = job.result;
  else if (!ok && job.result.empty()) detail = std::to_string(lastCode);
  std::string line = korv::dev::FormatLogMessage(4095, ok ? 1152 : 1153, static_cast<int>(::getpid()),
                                                 job.address.c_str(), isalamp::ModeName(job), "4", detail.c_str(),
                                                 job.callId.c_str());
  korv::dev::WriteRelayDrvLine(line);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"isalampcmd", "usage: isalampcmd [setup | init]\n"
    "       isalampcmd -a <action> -s <relay> [-w <pattern>] [-l <address>] [-u <user>]\n"
    "                  [-p <password> | -p -] [-o <auto-off>] [-m <expected answer>]\n"
    "                  [-c <command file>] [-i <call ID>] [-y 0|1]\n"
    "Switches an ISA patrol lamp; with no arguments, sets the converter up.\n"
    "Exit code 0 on success, 255 (-1) on any failure.", 255})) return *end;
  std::vector<std::string> args(argv, argv + argc);
  Settings s = ReadSettings();
  Dbg("-----LogStart-----");
  {
    std::string shown;
    for (size_t i = 0; i < args.size(); ++i)
      shown += (i > 0 && args[i - 1] == "-p" ? std::string(kMask) : args[i]) + " ";
    Dbg("%sを受け付けました。", Cut(shown, 511).c_str());
  }
  isalamp::OptionRecord o;
  isalamp::Verb verb = isalamp::ParseCommandLine(args, o);
  if (verb != isalamp::Verb::Options) {
    bool ok;
    if (verb == isalamp::Verb::Setup) {
      ok = Setup();
      Dbg(ok ? "セットアップ成功" : "セットアップ失敗");
      if (!ok) korv::front::Because("セットアップ失敗");
    } else {
      ok = SetConverterCorp(2);
      if (!ok) Dbg("ConverterCorp設定失敗");
      Dbg(ok ? "初期化成功" : "初期化失敗");
      if (!ok) korv::front::Because("ConverterCorp設定失敗");
    }
    Dbg("-----LogEnd-------");
    return ok ? 0 : -1;
  }
  if (o.passwordFromStdin) {
    std::string line;
    std::getline(std::cin, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.size() > 255 && o.tooLong.empty()) o.tooLong = "-p";
    o.password = line.substr(0, 255);
  }

  Job job;
  bool ok = isalamp::Validate(o, s, job);
  auto defaults = [&] {
    Dbg("Default[mode=%u, relaynumber=%u retrycnt=%u retryInterval=%u timeout=%u]", s.mode, s.relay, s.retryCount,
        s.retryInterval, s.timeout);
  };
  int started = 0, lastCode = 0;
  if (!ok) {
    Dbg("%s", job.result.c_str());
    defaults();
  } else {
    defaults();
    fs::path work = fs::path(korv::dev::InstallFolder()) / "temp";
    korv::files::MakeFolder(work);
    korv::dev::DeviceLock lock;
    if (!lock.Take("isalampcmd_IP" + job.address + ".lock")) {
      Dbg("Mutex 取得失敗");
      ok = false;
    } else {
      Runner r(s, job, work);
      ok = r.Run();
      started = r.Started();
      lastCode = r.LastCode();
      if (ok && !SaveSettings(job, s)) Dbg("データ保存失敗");
      lock.Release();
    }
  }
  if (ok) {
    Dbg(started > 0 ? "パトランプ動作成功" : "パトランプ動作指示なし");
    Dbg("-----LogEnd-------");
  } else {
    Dbg("パトランプ動作失敗");
    Dbg("-----LogEnd-------");
  }
  RelayDrvLine(job, ok, lastCode);
  ::explicit_bzero(job.password.data(), job.password.size());
  return ok ? 0 : -1;
}

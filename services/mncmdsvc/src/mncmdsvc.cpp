// mncmdsvc: the notification service's command queue receiver.
//
// Takes the argument vectors queued through cmdqueue (pipe
// "korvane_cmdqueue"; the pipe vets its peers), checks each against the
// tag table, stores it durably in <installation>/service/cmdqueue and only
// then answers "queued"; a refusal is answered with its reason in words. A
// runner starts the stored commands in order (argument vectors, never a
// shell; each in a process group of its own, not waited for), at most
// MnCmdMaxProcessCount (mail\Config, default 64) running at once, and
// removes each file once its program has started. Files left by a killed
// receiver are started after its restart.
//
// Tag table (program = argv[0], canonical path, ".exe" names accepted):
//   Dialcmd            dialcmd                         in <inst>/program
//   Notify             netmsgcmd, mailsendcmd, speechcmd
//   Talk               speechcmd
//   Signal             the lamp and board programs of korv::dev::kSignalPrograms,
//                      in the folder korv::dev::SignalProgramFolder gives (the
//                      line daemon's one lookup), or in the lamp programs' own
//                      folders (LampKeeper and LampKeeperNET 0100\PathName
//                      PATH00, the mail commands' lamp lines)
//   Desktop, Network   sendnotify
//   CommandExecution   only programs of the administrator's allow-list
//                      (program\korvane.ini [AllowCommandExecution], cmdexlib's rule):
//                      what requests from outside ask to run
//   MonitorCommand     the commands an administrator saved in a monitor group,
//                      with the check the monitor applies when it starts them
//                      itself: an existing program that may be run, named by an
//                      absolute path or by its name in <inst>/program
//   NetCommand         the same check, for a net's command items and the
//                      service's own direct commands (the periodic
//                      administrator notice), queued by the line daemon
//   any other tag      any program of <inst>/program
// A bare program name means <inst>/program/<name>. Anything else is refused
// (answer 0 with the reason), and so is a program that does not exist. Log:
// logcore "Command", mncmdsvc.log; the words that are secrets for the
// program (its password options) are masked; a program the table does not
// know has the words after -p, -pw, -P and --password masked.
// A lamp or board command that ends with an error gets a Message.log line
// naming the lamp and what the program said last on its error output.
// A cancel record drops every stored command not yet started (the desktop
// console's cancel of all notifications).
// Ends on SIGINT/SIGTERM, the product's stop event, or when the program that
// started it (the notification service) has ended; exit code 0 (1 when the
// pipe cannot be served). Started commands keep running.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "korv/front.h"
#include "korv/filemode.h"
#include "cmdex.h"
#include "devcommon/lampprog.h"
#include "cmdqueue.h"
#include "korv/path.h"
#include "korvnotify/shellcmd.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/resident.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "korvmail/dbglog.h"
#include "korvmail/msgfile.h"
#include "korvmon/reqqueue.h"
#include "logcore.h"

namespace {

namespace fs = std::filesystem;
std::atomic<bool> g_stop{false};
// A cancel and the runner's pick of a file never overlap.
std::mutex g_spoolLock;
// The runner looks at the spool when a command was queued (and every
// 100 ms, for the ends of what runs): a queued command does not wait for
// the next look.
std::mutex g_wakeLock;
std::condition_variable g_wake;
bool g_queued = false;

const korv::mail::DbgLog& Log() {
  static const korv::mail::DbgLog log("mncmdsvc.log", "Command", false);
  return log;
}

std::string Canonical(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  if (p.size() > 4 && strcasecmp(p.c_str() + p.size() - 4, ".exe") == 0 && ::realpath(p.substr(0, p.size() - 4).c_str(), buf))
    return buf;
  return {};
}

std::string BareName(const std::string& program) {
  std::string name = fs::path(program).filename().string();
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

// The options whose next word is a secret, by program; a program not in the
// table gets the usual password options masked.
const std::set<std::string>& SecretOptions(const std::string& program) {
  static const std::map<std::string, std::set<std::string>> table = {
      {"isalampcmd", {"-p"}},  {"isarelaycmd", {"-pw"}}, {"isarelaylib", {"-pw"}},
      {"pwrctlcmd", {"-p"}},   {"cancelcmd", {"-p"}},    {"deskftp", {"-up", "-fup"}},
      {"lampmancmd", {}},      {"netlampcmd", {}},       {"nhlampdrv", {}},
      {"boardcmd", {}},        {"dialcmd", {}},          {"sendnotify", {}},
      {"mailsendcmd", {}},     {"netmsgcmd", {}},        {"speechcmd", {}},
  };
  static const std::set<std::string> unknown = {"-p", "-pw", "-P", "--password"};
  auto it = table.find(BareName(program));
  return it == table.end() ? unknown : it->second;
}

std::string Shown(const std::vector<std::string>& argv) {
  std::string s;
  bool mask = false;
  const auto& secret = SecretOptions(argv.empty() ? std::string() : argv[0]);
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    s += (s.empty() ? "" : " ") + (mask ? std::string(korv::mail::kSecretMask) : "[" + a + "]");
    mask = i > 0 && secret.count(a) != 0;
  }
  return s;
}

std::string LampFolder(const std::string& key) {
  std::unique_ptr<korv::reg::Key> k;
  std::string v;
  if (korv::reg::Key::Open(key, k) == korv::reg::Status::Ok) k->GetString("PATH00", v);
  return v.empty() ? std::string() : Canonical(korv::path::MapWindowsPath(v));
}

// The program the tag may start: its canonical path, or "" when refused,
// with *why the reason in words. A bare name means <inst>/program/<name>; a
// relative path with a folder names nothing.
std::string Allowed(const std::string& tag, const std::string& program, std::string* why = nullptr) {
  auto refuse = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return std::string();
  };
  if (tag == "CommandExecution") {
    auto p = korv::cmdex::AllowedProgram(program);
    return p ? *p : refuse("プログラム[" + program + "]は管理者の許可リスト(AllowCommandExecution)にありません。");
  }
  if (tag == korv::mon::kGroupCommandTag || tag == "NetCommand") {
    const auto inst = korv::mail::InstallFolder();
    const std::string p = korv::mon::GroupCommandProgram(program, inst ? *inst : std::string());
    return p.empty() ? refuse(korv::mon::CommandRefusalText(errno ? errno : ENOENT, program)) : p;
  }
  static const std::map<std::string, std::set<std::string>> table = {
      {"Dialcmd", {"dialcmd"}},
      {"Notify", {"netmsgcmd", "mailsendcmd", "speechcmd"}},
      {"Talk", {"speechcmd"}},
      {"Desktop", {"sendnotify"}},
      {"Network", {"sendnotify"}},
  };
  auto inst = korv::mail::InstallFolder();
  if (!inst) return refuse("インストールフォルダーがわかりません。");
  if (program.empty()) return refuse("プログラムの指定がありません。");
  std::string path = program;
  if (path.find('/') == std::string::npos) path = *inst + "/program/" + path;
  else if (path.front() != '/') return refuse("プログラム[" + program + "]が絶対パスではありません。");
  // The folder is resolved, the program's own name is not: the installation's
  // program folder holds links to the built programs.
  const fs::path given(path);
  std::string dir = Canonical(given.parent_path().string());
  std::string file = given.filename().string();
  std::error_code ec;
  if (!dir.empty() && !file.empty() && !fs::is_regular_file(fs::path(dir) / file, ec) && file.size() > 4 &&
      strcasecmp(file.c_str() + file.size() - 4, ".exe") == 0)
    file.resize(file.size() - 4);
  if (dir.empty() || file.empty() || !fs::is_regular_file(fs::path(dir) / file, ec))
    return refuse("プログラム[" + program + "]が見つかりません。");
  const std::string canon = (fs::path(dir) / file).string();
  const std::string name = BareName(file);
  // The listed tags start only their own programs; any other tag only
  // programs of the program folder.
  std::vector<std::string> folders;
  if (tag == "Signal") {
    if (!korv::dev::IsSignalProgram(name))
      return refuse("プログラム[" + program + "]はパトライト・電光掲示板のプログラムではありません。");
    folders.push_back(Canonical(korv::dev::SignalProgramFolder(name)));
    folders.push_back(LampFolder("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\LampKeeper\\0100\\PathName"));
    folders.push_back(LampFolder(std::string(korv::reg::kProductRoot) + "\\LampKeeperNET\\0100\\PathName"));
  } else {
    auto it = table.find(tag);
    if (it != table.end() && !it->second.count(name))
      return refuse("プログラム[" + program + "]は" + tag + "のコマンドとして許されていません。");
    folders.push_back(Canonical(*inst + "/program"));
  }
  const std::string parent = fs::path(canon).parent_path().string();
  for (const auto& f : folders)
    if (!f.empty() && f == parent) return canon;
  return refuse("プログラム[" + program + "]はそのプログラムのフォルダー[" +
                (folders.front().empty() ? *inst + "/program" : folders.front()) + "]にありません。");
}

std::string SpoolFolder() {
  auto inst = korv::mail::InstallFolder();
  if (!inst) return {};
  const std::string d = *inst + "/service/cmdqueue";
  std::error_code ec;
  ec = korv::files::MakeFolder(d) ? std::error_code() : std::error_code(errno, std::generic_category());
  return d;
}

// Stores the record durably; its file name or "".
std::string Store(const std::string& spool, const std::string& record) {
  static std::atomic<uint64_t> seq{0};
  char name[64];
  std::snprintf(name, sizeof name, "%016llx_%06llu.cmd",
                static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count()),
                static_cast<unsigned long long>(++seq % 1000000));
  const std::string path = spool + "/" + name;
  if (!korv::mail::WriteFileDurable(path, record, 0600)) return {};
  const int dfd = ::open(spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return path;
}

void Intake(korv::PipeServer& server, const std::string& spool) {
  while (!g_stop) {
    auto c = server.Accept(250);
    if (!c) continue;
    std::vector<std::byte> buf(korv::cmdqueue::kMaxRecord);
    size_t n = 0;
    if (c->Recv(buf, &n, 2000) != korv::PipeStatus::Ok) continue;
    const std::string record(reinterpret_cast<const char*>(buf.data()), n);
    if (korv::cmdqueue::IsCancelRequest(record)) {
      int dropped = 0;
      {
        std::lock_guard l(g_spoolLock);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(spool, ec))
          if (e.path().extension() == ".cmd" && ::unlink(e.path().c_str()) == 0) ++dropped;
      }
      Log().Printf("Cancelled. Count[%d]", dropped);
      const std::string a = korv::cmdqueue::EncodeAnswer(true);
      c->Send(a.data(), a.size(), 2000);
      continue;
    }
    auto cmd = korv::cmdqueue::DecodeRequest(record);
    bool queued = false;
    std::string why;
    if (!cmd) {
      Log().Put("Refused : malformed record");
      why = "コマンドの記録が読めません。";
    } else {
      const std::string prog = Allowed(cmd->tag, cmd->argv[0], &why);
      if (prog.empty()) {
        Log().Printf("Refused : program not allowed for the tag. Tag[%s] %s (%s)", cmd->tag.c_str(),
                     Shown(cmd->argv).c_str(), why.c_str());
      } else {
        cmd->argv[0] = prog;
        // held until the line is written: the runner sees the file as soon as
        // it is renamed in, and its "Started" must not come before "Queued"
        std::lock_guard l(g_spoolLock);
        const std::string file = Store(spool, korv::cmdqueue::EncodeRequest(*cmd));
        queued = !file.empty();
        const int err = errno;
        if (queued) {
          Log().Printf("Queued. Tag[%s] %s", cmd->tag.c_str(), Shown(cmd->argv).c_str());
        } else {
          Log().Printf("Store Error.Code[%d] Tag[%s]", err, cmd->tag.c_str());
          why = "コマンドを保存できませんでした。(エラーコード " + std::to_string(err) + ")";
        }
      }
    }
    if (queued) {
      {
        std::lock_guard<std::mutex> w(g_wakeLock);
        g_queued = true;
      }
      g_wake.notify_one();
    }
    const std::string a = queued ? korv::cmdqueue::EncodeAnswer(true) : korv::cmdqueue::EncodeRefusal(why);
    c->Send(a.data(), a.size(), 2000);
  }
}

// What Message.log calls a queued command; the senders and lamp drivers
// (Desktop, Network, Signal, Notify, Talk) name their own failures.
korv::notify::CommandName QueuedName(const std::string& tag) {
  return {"", "コマンドキューの" + tag + "コマンド"};
}
bool NamesItsEnd(const std::string& tag) {
  return tag == "NetCommand" || tag == korv::mon::kGroupCommandTag || tag == "Dialcmd" || tag == "CommandExecution";
}

struct Running {
  std::unique_ptr<korv::Process> proc;
  std::string tag, shown;
  std::vector<std::string> argv;
  int errFd = -1;    // a lamp or board command's error output
  std::string said;  // its last bytes
};

// What a lamp or board command writes on its error output is its cause.
constexpr size_t kKeptErrorOutput = 4096;

void ReadErrorOutput(Running& r) {
  if (r.errFd < 0) return;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(r.errFd, buf, sizeof buf);
    if (n > 0) {
      r.said.append(buf, static_cast<size_t>(n));
      if (r.said.size() > kKeptErrorOutput) r.said.erase(0, r.said.size() - kKeptErrorOutput);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      ::close(r.errFd);
      r.errFd = -1;
    }
    return;
  }
}

// The Message.log line of a lamp or board command that ended with an error:
// the lamp it names and what it said last (its notification from -i).
void SignalEnded(Running& r, const korv::ExitStatus& st) {
  if (st.Exited() && st.code == 0) return;
  while (r.errFd >= 0) {
    const size_t before = r.said.size();
    ReadErrorOutput(r);
    if (r.errFd >= 0 && r.said.size() == before) break;  // a child of it holds the pipe
  }
  std::string cause = korv::dev::CauseFromErrorOutput(r.argv[0], r.said);
  const std::string code = st.Signaled()  ? "シグナル " + std::to_string(st.signal) + " で終了"
                           : st.Exited() ? "終了コード " + std::to_string(st.code)
                                         : "終了の状態がわかりません";
  cause = cause.empty() ? code : cause + " " + code;
  const std::string name = fs::path(r.argv[0]).filename().string();
  std::string head;
  if (name != "boardcmd") {
    for (size_t i = 1; i + 1 < r.argv.size(); ++i)
      if (r.argv[i] == "-i" && !r.argv[i + 1].empty() &&
          r.argv[i + 1].find_first_not_of("0123456789") == std::string::npos)
        head = "通知番号[" + r.argv[i + 1] + "]";
  }
  const std::string target = korv::dev::SignalTarget(r.argv);
  const std::string line =
      korv::dev::SignalNotReachedLine(head, name, target.empty() ? r.shown : target, "コマンドキューから実行: " + cause);
  if (KorvLogHandle log = LogOpen("Message", nullptr)) {
    LogPut(log, line.c_str());
    LogClose(log);
  }
}

void Runner(const std::string& spool, size_t maxRunning) {
  std::list<Running> running;
  while (!g_stop) {
    running.remove_if([](Running& r) {
      const auto& p = r.proc;
      ReadErrorOutput(r);
      if (p->IsRunning()) return false;
      const auto st = p->Status();
      Log().Printf("Ended. Pid[%d] Code[%d]", static_cast<int>(p->Pid()), st ? st->ShellCode() : -1);
      if (st && NamesItsEnd(r.tag)) korv::notify::CommandEnded(QueuedName(r.tag), r.shown, *st);
      if (st && r.tag == "Signal") SignalEnded(r, *st);
      if (r.errFd >= 0) ::close(r.errFd);
      return true;
    });
    if (std::getenv("KORV_MNCMD_HOLD")) {  // tests: keep what is queued
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(spool, ec))
      if (e.path().extension() == ".cmd") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    bool started = false;
    for (const auto& f : files) {
      if (running.size() >= maxRunning || g_stop) break;
      std::lock_guard l(g_spoolLock);
      std::error_code fe;
      if (!fs::exists(f, fe)) continue;  // cancelled
      auto bytes = korv::mail::ReadWholeFile(f);
      auto cmd = bytes ? korv::cmdqueue::DecodeRequest(*bytes) : std::nullopt;
      if (cmd && Allowed(cmd->tag, cmd->argv[0]) == cmd->argv[0]) {
        korv::SpawnOptions o;
        o.stdoutSpec = korv::StdioSpec::Null();
        o.stderrSpec = korv::StdioSpec::Null();
        int errPipe[2] = {-1, -1};
        if (cmd->tag == "Signal" && ::pipe2(errPipe, O_CLOEXEC | O_NONBLOCK) == 0)
          o.stderrSpec = korv::StdioSpec::FromFd(errPipe[1]);
        if (auto inst = korv::mail::InstallFolder()) o.workingDir = *inst + "/program";
        korv::SpawnError e;
        auto p = korv::Process::Spawn(cmd->argv, o, &e);
        if (errPipe[1] >= 0) ::close(errPipe[1]);
        if (p) {
          Log().Printf("Started. Pid[%d] Tag[%s] %s", p->Pid(), cmd->tag.c_str(), Shown(cmd->argv).c_str());
          running.push_back({std::move(p), cmd->tag, korv::notify::GetCommandLineBuffer({}, cmd->argv), cmd->argv,
                             errPipe[0], {}});
        } else {
          if (errPipe[0] >= 0) ::close(errPipe[0]);
          Log().Printf("Start Error. %s Tag[%s] %s", e.Message().c_str(), cmd->tag.c_str(), Shown(cmd->argv).c_str());
          korv::notify::CommandNotRun(QueuedName(cmd->tag), korv::notify::GetCommandLineBuffer({}, cmd->argv),
                                      "プログラム[" + cmd->argv[0] + "]を起動できませんでした。(" + e.Message() + ")");
        }
      } else {
        Log().Printf("Dropped : unreadable or no longer allowed. File[%s]", f.c_str());
      }
      ::unlink(f.c_str());
      started = true;
    }
    if (!started) {
      std::unique_lock<std::mutex> w(g_wakeLock);
      g_wake.wait_for(w, std::chrono::milliseconds(100), [] { return g_queued; });
      g_queued = false;
    }
  }
  // Started commands go on without us.
  for (auto& r : running) {
    r.proc->Detach();
    if (r.errFd >= 0) ::close(r.errFd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "mncmdsvc", .usage = "usage: mncmdsvc\n"
    "The command runner of the notification service: started by it, takes no arguments,\n"
    "runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  korv::resident::Begin();
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_stop = true; };
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  const std::string spool = SpoolFolder();
  if (spool.empty()) {
    Log().Put("No installation folder.");
    return 0;
  }
  const pid_t parent = ::getppid();
  korv::PipeError perr;
  auto server = korv::PipeServer::Create(korv::cmdqueue::kPipeName, korv::cmdqueue::kMaxRecord, &perr);
  if (!server) {
    Log().Printf("Pipe Create Error.Code[%d]", perr.code);
    return 1;
  }
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  const size_t maxRunning = korv::mail::RegDword("mail\\Config", "MnCmdMaxProcessCount").value_or(64);
  Log().Printf("Start. MaxProcess[%zu]", maxRunning);
  std::thread intake(Intake, std::ref(*server), spool);
  std::thread runner(Runner, spool, std::max<size_t>(1, maxRunning));
  // The two threads' starts run beside the first waits; what the start
  // touched only then is given back after a second.
  for (int waits = 0; !g_stop; ++waits) {
    if ((stop && stop->IsSet()) || ::getppid() != parent) g_stop = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (waits == 5) korv::resident::Settle();
  }
  intake.join();
  runner.join();
  Log().Put("End.");
  return 0;
}

// The installation korvinit makes, and nothing else: every program of the
// build started as a user or the service starts it, and every monitor
// service run by the real korvanesvc and alertcore on a group saved by its
// editor's data classes, its condition made to happen, its notice reaching
// the installation's mail server as a mail with a subject and a text that
// names the condition. Each test runs in a network namespace of its own,
// so the installation's own ports (the mail server 127.0.0.1:2525 of the
// first-run settings, the agent's 35000) are used as they stand.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DrvProcDat.h"
#include "Dskmondat.h"
#include "Kormsgmon.h"
#include "Kvfilemon.h"
#include "devsim/devsim.h"
#include "korv/diskgrped/DiskcapSetting.h"
#include "korvdisk.h"
#include "korv/codec.h"
#include "korv/install.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

// The mail server of korvinit's first-run settings.
constexpr int kInstalledSmtpPort = 2525;

std::string Utf8(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::Cp932ToUtf8(ReadFileBytes(p)) : std::string();
}

class DefaultRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before anything starts a thread: the programs' ports are this test's.
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    for (auto& p : started_)
      if (p && p->IsRunning()) p->Terminate(5000, SIGKILL);
    started_.clear();
    sink_.reset();
    TKorvRegDat::Reset();
    inst_.reset();
  }
  const fs::path& Install() const { return inst_->Install(); }
  fs::path Program(const std::string& name) const { return Install() / "program" / name; }
  std::string Log(const std::string& name) const { return Utf8(Install() / "log" / name); }

  void StartSink() {
    sink_ = korv::test::SmtpSink::StartOnPort(inst_->Base() / "sink", kInstalledSmtpPort);
    ASSERT_TRUE(sink_);
  }
  // korvanesvc as the system's service manager starts it.
  void StartService() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    for (const auto& [k, v] : serviceEnv_) opt.env.push_back({k, v});
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({Program("korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; }, 180s))
        << Log("smain.log") << Utf8(inst_->Base() / "svc.out");
  }
  // The service still runs (a monitor whose end is fatal ends it).
  void ExpectServiceRuns() {
    EXPECT_TRUE(svc_ && svc_->IsRunning()) << Log("smain.log") << Log("Message.log");
  }

  struct Mail {
    std::string subject;
    std::string body;
  };
  // The mails at the sink, read by Python's email package.
  std::vector<Mail> Mails() const {
    std::vector<Mail> out;
    if (!sink_) return out;
    for (const fs::path& eml : sink_->Messages(0, 0)) {
      Mail m;
      for (const std::string& line : korv::test::PyReadMail(eml)) {
        if (line.rfind("H Subject: ", 0) == 0) m.subject = line.substr(11);
        if (line.rfind("B ", 0) == 0) m.body += line.substr(2) + "\n";
      }
      out.push_back(m);
    }
    return out;
  }
  // Waits for a mail whose subject holds subjectPart and whose text holds
  // every one of words.
  bool MailArrives(const std::string& subjectPart, const std::vector<std::string>& words,
                   std::chrono::seconds wait = 120s) {
    return WaitFor(
        [&] {
          for (const Mail& m : Mails()) {
            if (m.subject.find(subjectPart) == std::string::npos) continue;
            if (std::all_of(words.begin(), words.end(),
                            [&](const std::string& w) { return m.body.find(w) != std::string::npos; }))
              return true;
          }
          return false;
        },
        wait);
  }
  std::string MailsText() const {
    std::string s;
    for (const Mail& m : Mails()) s += "Subject: " + m.subject + "\n" + m.body + "----\n";
    return s.empty() ? "(no mail)\n" : s;
  }

  korv::Process* Start(const std::vector<std::string>& argv, const korv::SpawnOptions& opt = {}) {
    korv::SpawnError err;
    started_.push_back(korv::Process::Spawn(argv, opt, &err));
    EXPECT_TRUE(started_.back()) << argv[0] << ": " << err.Message();
    return started_.back().get();
  }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> svc_;
  std::vector<std::unique_ptr<korv::Process>> started_;
  std::vector<std::pair<std::string, std::string>> serviceEnv_;
};

// ---- every program of the build ------------------------------------------------------

// How each program of the build is started on the road of this file.
enum class Road {
  Window,      // a graphical program a user opens (EveryWindowStartsWithoutAnErrorBox)
  Command,     // a command a user or a program runs (CommandsAnswerOnTheDefaultInstallation)
  WebConsole,  // a web-console command the agent starts on a request (WebConsoleCommandsAnswer)
  Service,     // started by the service tree (ServiceStartsItsChildren and the monitor roads)
};

struct Entry {
  const char* program;
  Road road;
};

constexpr Entry kPrograms[] = {
    // graphical programs
    {"agentwin", Road::Window}, {"cameraview", Road::Window}, {"camlistwin", Road::Window},
    {"chainedit", Road::Window}, {"contactlist", Road::Window}, {"contactset", Road::Window},
    {"creditroll", Road::Window}, {"deskagentctl", Road::Window}, {"deskconsole", Road::Window},
    {"devmongui", Road::Window}, {"diskgrped", Road::Window}, {"disklist", Road::Window},
    {"drvgrped", Road::Window}, {"drvgrplist", Road::Window}, {"envwin", Road::Window},
    {"errmailview", Road::Window}, {"filegrped", Road::Window}, {"filegrplist", Road::Window},
    {"imagebrowse", Road::Window}, {"initsetup", Road::Window}, {"lamptest", Road::Window},
    {"linetester", Road::Window}, {"livelogview", Road::Window}, {"logbrowse", Road::Window},
    {"logcollectgui", Road::Window}, {"mailconfview", Road::Window}, {"mailconfviewc", Road::Window},
    {"mailconfviewm", Road::Window}, {"mailconfviewo", Road::Window}, {"mailmongui", Road::Window},
    {"mainwin", Road::Window}, {"menulaunch", Road::Window}, {"motiongui", Road::Window},
    {"msgeditor", Road::Window}, {"msggrped", Road::Window}, {"msgmonwin", Road::Window},
    {"msgpeek", Road::Window}, {"netmonset", Road::Window}, {"opconsole", Road::Window},
    {"powergrped", Road::Window}, {"powerlist", Road::Window}, {"presenceview", Road::Window},
    {"procgrped", Road::Window}, {"procgrplist", Road::Window}, {"pwcipher", Road::Window},
    {"recimgviewold", Road::Window}, {"recimgview", Road::Window}, {"remotecmdset", Road::Window},
    {"reportview", Road::Window}, {"speechset", Road::Window}, {"startsvc", Road::Window},
    {"statusview", Road::Window}, {"stopsvc", Road::Window}, {"svcgrped", Road::Window},
    {"svclist", Road::Window}, {"trapevented", Road::Window}, {"trapgrped", Road::Window},
    {"traplist", Road::Window}, {"traylauncher", Road::Window}, {"userswin", Road::Window},
    {"webgrped", Road::Window}, {"weblist", Road::Window}, {"backupkit", Road::Window},
    // web-console commands
    {"wcagent", Road::WebConsole}, {"wcagentmsg", Road::WebConsole}, {"wccallme", Road::WebConsole},
    {"wcenv", Road::WebConsole}, {"wclog", Road::WebConsole}, {"wclogfile", Road::WebConsole},
    {"wcmailmon", Road::WebConsole}, {"wcnet", Road::WebConsole}, {"wcnetgroup", Road::WebConsole},
    {"wcnetmon", Road::WebConsole}, {"wcnotifyinfo", Road::WebConsole}, {"wcnotifystat", Road::WebConsole},
    {"wcrelaymon", Road::WebConsole}, {"wcspeech", Road::WebConsole}, {"wcsysinfo", Road::WebConsole},
    {"wcuser", Road::WebConsole}, {"wcfilein", Road::WebConsole}, {"wcfileio", Road::WebConsole},
    {"wcmachine", Road::WebConsole}, {"wcvolume", Road::WebConsole}, {"wcwebcheck", Road::WebConsole},
    // the service tree and the programs it runs
    {"korvanesvc", Road::Service}, {"alertcore", Road::Service}, {"linedaemon", Road::Service},
    {"agentsvc", Road::Service}, {"mncmdsvc", Road::Service}, {"mdnmonsvc", Road::Service},
    {"ipphonesvc", Road::Service}, {"mailmonsvc", Road::Service}, {"pop3recv", Road::Service},
    {"mailxfermgr", Road::Service}, {"smtprecv", Road::Service}, {"mailxfer", Road::Service},
    {"contactmonsvc", Road::Service}, {"devmonsvc", Road::Service}, {"diskmonsvc", Road::Service},
    {"drvmonsvc", Road::Service}, {"filemonsvc", Road::Service}, {"msgmonsvc", Road::Service},
    {"netmonsvc", Road::Service}, {"powermonsvc", Road::Service}, {"procmonsvc", Road::Service},
    {"svcmonsvc", Road::Service}, {"trapmonsvc", Road::Service}, {"webmonmgr", Road::Service},
    {"webcapture", Road::Service}, {"webfilter", Road::Service}, {"motionsvc", Road::Service},
    {"motionmon", Road::Service}, {"pbdetect", Road::Service}, {"BDMGRSvc", Road::Service},
    {"mailconfupd", Road::Service}, {"deskwatch", Road::Service},
    // commands
    {"korvinit", Road::Command}, {"cancelcmd", Road::Command}, {"msgboxcmd", Road::Command},
    {"netmsgcmd", Road::Command}, {"outletcmd", Road::Command}, {"popupcmd", Road::Command},
    {"sendnotify", Road::Command}, {"talkstop", Road::Command}, {"versionshow", Road::Command},
    {"lampsend", Road::Command}, {"dialcmd", Road::Command}, {"aivoice_run", Road::Command},
    {"boardcmd", Road::Command}, {"isalampcmd", Road::Command}, {"isarelaycmd", Road::Command},
    {"isarelaylib", Road::Command}, {"korvrsh", Road::Command}, {"netlampcmd", Road::Command},
    {"lampmancmd", Road::Command}, {"nhlampdrv", Road::Command}, {"modemsender", Road::Command},
    {"pwrctlcmd", Road::Command}, {"pingcmd", Road::Command}, {"speechtalk", Road::Command},
    {"speechcmd", Road::Command}, {"mailsendcmd", Road::Command}, {"mdnconfirmcgi", Road::Command},
    {"cabtool", Road::Command}, {"logcollect", Road::Command}, {"deskftp", Road::Command},
    {"desktrash", Road::Command}, {"filedelcmd", Road::Command}, {"protocolcmd", Road::Command},
    {"regtool", Road::Command}, {"suspendcmd", Road::Command}, {"syslogcmd", Road::Command},
    {"trapimport", Road::Command}, {"envresolve", Road::Command}, {"lineworkscmd", Road::Command},
    {"phonecallcmd", Road::Command}, {"slackcmd", Road::Command},
};

const Entry* Find(const std::string& name) {
  for (const Entry& e : kPrograms)
    if (name == e.program) return &e;
  return nullptr;
}

std::vector<std::string> BuiltNames() {
  std::vector<std::string> out;
  for (const fs::path& p : korv::install::BuiltPrograms()) {
    const std::string name = p.filename().string();
    // Libraries are loaded, not started.
    if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos) continue;
    if (name == "OVW.DLL") continue;
    out.push_back(name);
  }
  return out;
}

// Every program the build lists has its road here: a program added to the
// build without one fails this test.
TEST(DefaultRoadPrograms, EveryProgramOfTheBuildHasItsRoad) {
  const auto built = BuiltNames();
  ASSERT_FALSE(built.empty());
  for (const std::string& name : built) EXPECT_TRUE(Find(name)) << name << " has no road";
}


// ---- windows --------------------------------------------------------------------------

struct Window {
  const char* program;
  std::vector<std::string> args;  // as the main window or the lists start it
};

// The main window's own launchers give the arguments.
const Window kWindows[] = {
    {"mainwin", {}},        {"envwin", {}},        {"userswin", {}},        {"chainedit", {"001"}},
    {"agentwin", {}},       {"initsetup", {}},     {"speechset", {}},       {"remotecmdset", {}},
    {"msgmonwin", {"0"}},   {"msggrped", {}},      {"disklist", {}},        {"diskgrped", {}},
    {"filegrplist", {}},    {"filegrped", {}},     {"powerlist", {}},       {"powergrped", {}},
    {"traplist", {}},       {"trapgrped", {}},     {"trapevented", {}},     {"svclist", {}},
    {"svcgrped", {}},       {"weblist", {}},       {"webgrped", {}},        {"netmonset", {"/p"}},
    {"devmongui", {}},      {"drvgrplist", {}},    {"drvgrped", {}},        {"procgrplist", {}},
    {"procgrped", {}},      {"contactlist", {}},   {"contactset", {}},      {"motiongui", {}},
    {"mailmongui", {}},     {"opconsole", {}},     {"statusview", {}},      {"livelogview", {}},
    {"logbrowse", {}},      {"reportview", {}},    {"logcollectgui", {}},   {"mailconfviewc", {}},
    {"mailconfviewm", {}},  {"mailconfviewo", {"-w", "3"}},                 {"presenceview", {}},
    {"msgpeek", {}},        {"msgeditor", {}},     {"camlistwin", {}},      {"cameraview", {}},
    {"recimgview", {}},     {"recimgviewold", {}}, {"imagebrowse", {}},     {"linetester", {}},
    {"lamptest", {}},       {"pwcipher", {}},      {"menulaunch", {}},      {"traylauncher", {}},
    {"startsvc", {}},       {"stopsvc", {}},       {"creditroll", {}},      {"errmailview", {}},
    {"deskagentctl", {}},   {"deskconsole", {}},   {"backupkit", {}},
    // Alone at the end: with no viewer user yet it opens the manager window.
    {"mailconfview", {}},
};

// The boxes a window may show at its start on this installation, each for
// hardware or a peer it does not find (the reason beside it).
struct AllowedBox {
  const char* program;
  const char* text;  // part of the box's text
  const char* reason;
};
const AllowedBox kAllowedBoxes[] = {
    {"motiongui", "", "no capture driver: the motion detector settings say so at the start"},
    {"stopsvc", "サービスを停止してよろしいですか", "its first step asks whether to stop the running service"},
    {"mailconfview", "メール開封状況一覧ビューアを終了します",
     "no viewer user is registered on a new installation: the viewer opens the manager window and ends"},
    // The desktop agent's switched-off state and its settings come with the
    // desktop agent's own installation (a change of its own).
    {"deskagentctl", "現在使用中の製品ではこのﾌﾟﾛｸﾞﾗﾑを実行できません", "the desktop agent's installed state"},
    {"deskconsole", "", "the desktop agent's installed state"},
};

bool Allowed(const std::string& program, const std::string& line) {
  for (const AllowedBox& a : kAllowedBoxes)
    if (program == a.program && line.find(a.text) != std::string::npos) return true;
  // A machine without a list of kernel modules has no driver to offer.
  std::string release = ReadFileBytes("/proc/sys/kernel/osrelease");
  while (!release.empty() && (release.back() == '\n' || release.back() == ' ')) release.pop_back();
  if (program == "drvgrped" && line.find("監視可能ドライバの取得に失敗しました") != std::string::npos &&
      !fs::exists("/lib/modules/" + release + "/modules.dep"))
    return true;
  return false;
}

// A network card of the namespace (one end of a veth pair with an address),
// as a machine on a network has one: the web service monitor's settings
// offer its interfaces.
bool AddLanInterface() {
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
        {"ip", "addr", "add", "192.0.2.10/24", "dev", "lan0"},
        {"ip", "link", "set", "lan0", "up"},
        {"ip", "link", "set", "lan1", "up"}}) {
    auto p = korv::Process::Spawn(argv);
    if (!p) return false;
    auto st = p->Wait(10000);
    if (!st || st->ShellCode() != 0) return false;
  }
  return true;
}

// The message boxes each program wrote to its log ("<name>dbg.log").
std::map<std::string, std::vector<std::string>> BoxesShown(const fs::path& logFolder) {
  std::map<std::string, std::vector<std::string>> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(logFolder, ec)) {
    const std::string file = e.path().filename().string();
    if (file.size() < 7 || file.compare(file.size() - 7, 7, "dbg.log") != 0) continue;
    std::istringstream in(Utf8(e.path()));
    for (std::string line; std::getline(in, line);)
      if (line.find("message box (") != std::string::npos) out[file.substr(0, file.size() - 7)].push_back(line);
  }
  return out;
}

class Windows : public DefaultRoad {};

// Every window opens on the installation as it stands, with the service
// running as a user would have it, and tells the user of no fault.
TEST_F(Windows, EveryWindowStartsWithoutAnErrorBox) {
  ASSERT_TRUE(AddLanInterface());
  StartService();
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "windows.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "windows.out", true);
  std::map<std::string, korv::Process*> running;
  // A dozen at a time: each is a whole graphical program.
  const size_t kBatch = 12;
  std::vector<const Window*> todo;
  for (const Window& w : kWindows)
    if (fs::exists(BuiltProgram(w.program))) todo.push_back(&w);
  // The mail confirmation viewer runs alone: the manager window it opens
  // is one of the others.
  const auto alone = [](const Window* w) { return std::string(w->program) == "mailconfview"; };
  for (size_t at = 0; at < todo.size();) {
    std::vector<std::pair<const Window*, korv::Process*>> batch;
    do {
      std::vector<std::string> argv{Program(todo[at]->program).string()};
      argv.insert(argv.end(), todo[at]->args.begin(), todo[at]->args.end());
      batch.push_back({todo[at], Start(argv, opt)});
      ++at;
    } while (at < todo.size() && batch.size() < kBatch && !alone(batch.front().first) && !alone(todo[at]));
    std::this_thread::sleep_for(6s);
    for (auto& [w, p] : batch) {
      if (!p) continue;
      if (!p->IsRunning()) {
        const auto st = p->Status();
        EXPECT_TRUE(st && st->ShellCode() == 0) << w->program << " ended at its start, code "
                                                 << (st ? st->ShellCode() : -1);
      }
      p->Terminate(5000, SIGTERM);
    }
  }
  for (const auto& [program, lines] : BoxesShown(Install() / "log"))
    for (const std::string& line : lines) EXPECT_TRUE(Allowed(program, line)) << program << ": " << line;
  // The viewer sent the administrator on to the manager window.
  EXPECT_NE(Log("mailconfviewmdbg.log").find("start"), std::string::npos);
  ExpectServiceRuns();
}


// ---- the service tree -----------------------------------------------------------------

// The programs the service starts on every installation, whatever is set.
const char* const kAlwaysStarted[] = {"alertcore", "agentsvc", "mncmdsvc", "mdnmonsvc", "ipphonesvc"};

std::set<std::string> RunningPrograms(const fs::path& sysroot) {
  std::set<std::string> out;
  for (pid_t pid : korv::test::ProcessesOnRoot(sysroot)) {
    std::string cmd = ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
    cmd = cmd.substr(0, cmd.find('\0'));
    out.insert(fs::path(cmd).filename().string());
  }
  return out;
}

class Service : public DefaultRoad {};

// The service starts its children and runs on; a request by the request
// command reaches the installation's mail server through the line daemon.
TEST_F(Service, StartsItsChildrenAndMailsARequest) {
  StartSink();
  StartService();
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto running = RunningPrograms(inst_->SysRoot());
        return std::all_of(std::begin(kAlwaysStarted), std::end(kAlwaysStarted),
                           [&](const char* p) { return running.count(p) > 0; });
      },
      60s))
      << ::testing::PrintToString(RunningPrograms(inst_->SysRoot())) << Log("smain.log");
  const fs::path msg = Install() / "temp" / "request.txt";
  korv::test::WriteFileBytes(msg, korv::codec::Utf8ToCp932("Subject: 試験の通知\r\n\r\n通知要求の試験です。\r\n"));
  korv::SpawnOptions opt;
  korv::Process* dial = Start({Program("dialcmd").string(), "-ni", "001/0001", "-fm", msg.string()}, opt);
  ASSERT_TRUE(dial);
  auto st = dial->Wait(60000);
  ASSERT_TRUE(st && st->ShellCode() == 0);
  EXPECT_TRUE(MailArrives("試験の通知", {"通知要求の試験です。"})) << MailsText() << Log("smodem1.log");
  std::this_thread::sleep_for(3s);
  ExpectServiceRuns();
}


// ---- the monitor services -------------------------------------------------------------

// A monitor's road: its group saved by the editor's data classes with the
// editor's defaults, one watched item and the installation's net 0001 (the
// first-run user "demo", by mail), the service started, the condition
// made to happen, the notice read at the mail server.
class MonitorRoad : public DefaultRoad {
 protected:
  void SetUp() override {
    DefaultRoad::SetUp();
    if (HasFatalFailure()) return;
    StartSink();
  }
  std::string Lib(const char* kind) const { return (Install() / "lib" / kind).string(); }
  // The notice came, and the monitor's end did not stop the service.
  void ExpectNotice(const std::string& subjectPart, const std::vector<std::string>& words, const std::string& logs) {
    EXPECT_TRUE(MailArrives(subjectPart, words)) << MailsText() << logs << Log("smain.log") << Log("Message.log");
    ExpectServiceRuns();
  }
};

// Processes: a copy of sleep under a name of this test's that starts.
TEST_F(MonitorRoad, ProcessMonitor) {
  const std::string name = "kproad" + std::to_string(::getpid());
  const fs::path watched = Install() / "temp" / name;
  fs::copy_file("/bin/sleep", watched);
  {
    TKorvPrmonGrpList common(Lib("ProcMon"));
    common.Load();
    // Not the installation's: a check every second, so the test need not
    // wait a minute for the first one.
    common.MonitorInterval = 1;
    common.SaveCommonSettings();
    TKorvPrmonGrp g(Lib("ProcMon"));
    g.Id = "road";
    g.ProcMonType = 0;  // creation
    g.ProcessList.Strings = {name};
    g.UseNet = true;
    g.NetID = "0001";
    g.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("prmondbg.log").find("Now Process Count") != std::string::npos; }, 60s))
      << Log("prmondbg.log") << Log("Procmon.log");
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(Start({watched.string(), "300"}));
  ExpectNotice("プロセス監視", {name, "生成"}, Log("prmondbg.log"));
}

// Drivers: the module list of a tree of the test's own (named to the
// services by KORVANE_MODULE_ROOT; no real driver is loaded), in which a
// watched module starts.
TEST_F(MonitorRoad, DriverMonitor) {
  const fs::path root = inst_->Base() / "modroot";
  const fs::path mods = root / "lib/modules/6.1.0-road";
  fs::create_directories(mods);
  fs::create_directories(root / "proc/sys/kernel");
  korv::test::WriteFileBytes(root / "proc/sys/kernel/osrelease", "6.1.0-road\n");
  korv::test::WriteFileBytes(mods / "modules.dep", "kernel/drivers/roaddrv.ko:\n");
  korv::test::WriteFileBytes(root / "proc/modules", "");
  serviceEnv_.push_back({"KORVANE_MODULE_ROOT", root.string()});
  {
    TKorvDrvmonGrpList common(Lib("DrvMon"));
    common.Load();
    // Not the installation's: a check every second and a start delay of
    // one second, so the test need not wait five minutes.
    common.MonitorInterval = 1;
    common.MonWaitTime = 1;
    common.SaveCommonSettings();
    TKorvDrvmonGrp g(Lib("DrvMon"));
    g.Id = "road";
    g.DrvMonType = 0;  // start
    g.DriverList.Add(std::make_unique<TKorvDrvmonMonDrv>("roaddrv", "Road driver"));
    g.UseNet = true;
    g.NetID = "0001";
    g.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("drvmndbg.log").find("Now Driver Count = 1") != std::string::npos; }, 60s))
      << Log("drvmndbg.log") << Log("Drvcmon.log");
  korv::test::WriteFileBytes(root / "proc/modules", "roaddrv 16384 0 - Live 0x0\n");
  ExpectNotice("ドライバ監視", {"roaddrv", "開始"}, Log("drvmndbg.log"));
}


// Files: a file made in a watched folder.
TEST_F(MonitorRoad, FileMonitor) {
  const fs::path watched = inst_->Base() / "inbox";
  fs::create_directories(watched);
  {
    TKorvFileMonGrpList common(Lib("FileMon"));
    common.SaveCommonSettings();
    TKorvFileMonGrp g(Lib("FileMon"));
    g.Id = "road";
    g.FileMonType = kFileMonCreate;
    // Not the installation's: a check every second (the editor's is a minute).
    g.MonitorInterval = 1;
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (watched / "*.*").string();
    g.Files.Add(std::move(f));
    g.UseNet = true;
    g.NetID = "0001";
    g.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return RunningPrograms(inst_->SysRoot()).count("filemonsvc") > 0; }, 60s))
      << Log("smain.log");
  std::this_thread::sleep_for(3s);
  korv::test::WriteFileBytes(watched / "report.csv", "a,b\r\n");
  ExpectNotice("ファイル監視", {"report.csv", "作成"}, Log("FMonDbg.log"));
}

// Text logs: a line with the search string written to a watched file.
TEST_F(MonitorRoad, MessageMonitor) {
  const fs::path logFile = inst_->Base() / "app.log";
  korv::test::WriteFileBytes(logFile, "started\n");
  {
    TKorvMsgMonGrpList common(Lib("MsgMon"));
    common.LoadCommonSettings();
    common.SaveCommonSettings();
    TKorvMsgMonGrp g(Lib("MsgMon"));
    g.Id = "road";
    g.MonType = 0;  // text files
    // Not the installation's: a check every second (the editor's is a minute).
    g.MonitorInterval = 1;
    auto f = std::make_unique<TKorvMsgMonFile>();
    f->FileName = logFile.string();
    auto t = std::make_unique<TKorvMsgMonTerm>();
    t->Text = "DISKFULL";
    f->Terms.Add(std::move(t));
    g.Files.Add(std::move(f));
    g.UseNet = true;
    g.NetID = "0001";
    g.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return RunningPrograms(inst_->SysRoot()).count("msgmonsvc") > 0; }, 60s))
      << Log("smain.log");
  std::this_thread::sleep_for(4s);
  std::ofstream(logFile, std::ios::app) << "error DISKFULL on /var\n";
  ExpectNotice("メッセージ監視", {"DISKFULL", "app.log"}, Log("MsgMonDbg.log"));
}

// Disks: a tmpfs of the test's own mount namespace filled past the
// threshold.
class DiskRoad : public MonitorRoad {
 protected:
  void SetUp() override {
    // Before any thread: a mount namespace of the test's own.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    MonitorRoad::SetUp();
  }
  void TearDown() override {
    // The service ends first; then the disk goes, and the test root with it.
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    if (!mnt_.empty()) ::umount2(mnt_.c_str(), MNT_DETACH);
    MonitorRoad::TearDown();
  }
  fs::path mnt_;
};

TEST_F(DiskRoad, DiskMonitor) {
  const fs::path mnt = inst_->Base() / "disk";
  fs::create_directories(mnt);
  ASSERT_EQ(::mount("road", mnt.c_str(), "tmpfs", 0, "size=100m"), 0) << std::strerror(errno);
  mnt_ = mnt;
  {
    TKorvDiskcapmonGrpList common(Lib("DiskcapMon"));
    common.LoadCommonSettings();
    common.SaveCommonSettings();
    TKorvDiskcapmonGrp g(Lib("DiskcapMon"));
    g.Id = "road";
    // Not the installation's: a check every second (the editor's is 30).
    g.MonitorInterval = 1;
    // The drive ticked in the editor's list, with the editor's levels for it.
    const auto drives = korv::drives::ListMonitorDrives();
    const auto drive = std::find_if(drives.begin(), drives.end(),
                                    [&](const korv::drives::MonitorDrive& d) { return d.rootPath == mnt.string(); });
    ASSERT_NE(drive, drives.end());
    TKorvDiskcapSetting setting(g.DiskcapMonType, g.DiskcapMonBy, g);
    setting.SetDefaults(*drive);
    g.RootPath = setting.RootPath;
    g.LabelName = setting.LabelName;
    g.FileSystem = setting.FileSystem;
    g.FileSysFlag = static_cast<int>(setting.FileSysFlag);
    g.DriveType = setting.DriveType;
    g.TotalVolMB = setting.TotalVolMB;
    g.SystemDrive = setting.SystemDrive;
    g.DiskcapLimitType = setting.DiskcapLimitType;
    g.DiskcapLimitLev0 = setting.Level[0];
    g.DiskcapLimitLev1 = setting.Level[1];
    g.DiskcapLimitLev2 = setting.Level[2];
    g.DiskcapLimitLev3 = setting.Level[3];
    g.UseNet = true;
    g.NetIDList = {"0001"};
    g.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return RunningPrograms(inst_->SysRoot()).count("diskmonsvc") > 0; }, 60s))
      << Log("smain.log");
  std::this_thread::sleep_for(3s);
  const int fd = ::open((mnt / "fill").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fallocate(fd, 0, 0, static_cast<off_t>(95) << 20), 0) << std::strerror(errno);
  ::close(fd);
  ExpectNotice("ディスク容量監視", {"しきい値", "監視値に到達しました"}, Log("diskmondbg.log") + Log("DiskcapMon.log"));
}

}  // namespace

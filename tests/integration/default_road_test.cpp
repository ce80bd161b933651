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
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

#include "DevMonDat.h"
#include "DrvProcDat.h"
#include "Dskmondat.h"
#include "Kormsgmon.h"
#include "Kvfilemon.h"
#include "MailMonDat.h"
#include "Pwrmondat.h"
#include "NetMonDat.h"
#include "RelayMonDat.h"
#include "SnmpMonDat.h"
#include "SrvMonDat.h"
#include "WebSrvMonDat.h"
#include "contactsim/contactsim.h"
#include "devsim/devsim.h"
#include "korv/diskgrped/DiskcapSetting.h"
#include "korv/menulaunch/LauncherDat.h"
#include "korvdisk.h"
#include "strcipher.h"
#include "korv/codec.h"
#include "korv/install.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/holdport.h"
#include "korv/test/mailmonaccount.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/readwatch.h"
#include "korv/test/systemdbus.h"
#include "korv/test/viscasim.h"
#include "korv/unitctl.h"
#include "korv/test/webconsole.h"
#include "korv/test/xdisplay.h"
#include "first_run_windows.h"
#include "korvdat.h"
#include "envdata/bell.h"
#include "envdata/option.h"
#include "korvuser.h"
#include "netdat.h"
#include "korvmotion/capture.h"
#include "korvmotion/mdmondat.h"
#include "maillib.h"
#include "motionsvcctl.h"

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
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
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
  // Every log below the log folder whose name holds part, each after its name.
  std::string LogsNamed(const std::string& part) const {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(Install() / "log", ec))
      if (e.is_regular_file() && e.path().filename().string().find(part) != std::string::npos)
        out += "== " + e.path().filename().string() + "\n" + Utf8(e.path());
    return out;
  }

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
    std::vector<std::string> inlineTexts;  // the content type of each text part that names no file
    std::vector<std::string> attachments;  // file names
    std::map<std::string, std::string> attachedTexts;  // a text attachment's lines, by its name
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
        if (line.rfind("P text/", 0) == 0 && line.size() > 2 && line.substr(line.size() - 2) == " -")
          m.inlineTexts.push_back(line.substr(2, line.size() - 4));
        if (line.rfind("A ", 0) == 0) m.attachments.push_back(line.substr(2, line.rfind(' ') - 2));
        if (line.rfind("F ", 0) == 0 && !m.attachments.empty()) m.attachedTexts[m.attachments.back()] += line.substr(2) + "\n";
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
            if (m.subject.empty() || m.subject.find(subjectPart) == std::string::npos) continue;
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
    for (const Mail& m : Mails()) {
      s += "Subject: " + m.subject + "\n" + m.body;
      for (const std::string& a : m.attachments) s += "(attachment " + a + ")\n";
      s += "----\n";
    }
    return s.empty() ? "(no mail)\n" : s;
  }

  korv::Process* Start(const std::vector<std::string>& argv, const korv::SpawnOptions& opt = {}) {
    korv::SpawnError err;
    started_.push_back(korv::Process::Spawn(argv, opt, &err));
    EXPECT_TRUE(started_.back()) << argv[0] << ": " << err.Message();
    return started_.back().get();
  }

  // Some log below the log folder holds text.
  bool Logged(const std::string& text) const {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(Install() / "log", ec))
      if (e.is_regular_file() && Utf8(e.path()).find(text) != std::string::npos) return true;
    return false;
  }
  // A command mail (one line, body) delivered to the agent's mailbox on the
  // dovecot peer (user agent@korvane.test, password pw-agent), fetched by the
  // POP3 client into TempPOP3 and handed on as the receiving service leaves
  // it: the file the service takes.
  fs::path CommandMail(korv::test::DovecotPeer& dovecot, const korv::test::TestCa& ca, const std::string& body) {
    EXPECT_TRUE(dovecot.Deliver("agent@korvane.test",
                                "From: ops@example.com\r\nTo: agent@korvane.test\r\nSubject: nightly\r\n\r\n" +
                                    body + "\r\n"));
    POP3_INFO info{};
    info.server = "127.0.0.1";
    info.port = dovecot.Pop3Port();
    info.accountKey = "agent";
    info.accountName = "agent";
    info.user = "agent@korvane.test";
    info.password = "pw-agent";
    // The client asks for STLS: it trusts the test's CA.
    ::setenv("SSL_CERT_FILE", ca.caCert.c_str(), 1);
    const bool opened = POP3_Open(&info);
    ::unsetenv("SSL_CERT_FILE");
    if (!opened) {
      ADD_FAILURE() << std::hex << info.error;
      return {};
    }
    EXPECT_TRUE(POP3_RecvCheck(&info));
    EXPECT_GE(info.msgCount, 1);
    info.currentMsg = info.msgCount;
    const bool got = POP3_Recv(&info, 0, 0, 0, 1);
    POP3_Close(&info);
    if (!got || !info.recvFile[0]) {
      ADD_FAILURE() << std::hex << info.error;
      return {};
    }
    const fs::path recv = info.recvFile;
    fs::rename(recv, fs::path(recv).replace_extension(".txt"));
    return recv;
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
    {"webgrped", Road::Window}, {"weblist", Road::Window},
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
    {"motionmon", Road::Service}, {"pbdetect", Road::Command}, {"BDMGRSvc", Road::Command},
    {"mailconfupd", Road::Command}, {"deskwatch", Road::Command},
    // commands
    {"korvinit", Road::Command}, {"cancelcmd", Road::Command}, {"msgboxcmd", Road::Command},
    {"netmsgcmd", Road::Command}, {"outletcmd", Road::Command}, {"popupcmd", Road::Window},
    {"sendnotify", Road::Command}, {"talkstop", Road::Command}, {"versionshow", Road::Window},
    {"lampsend", Road::Command}, {"dialcmd", Road::Command}, {"aivoice_run", Road::Command},
    {"boardcmd", Road::Command}, {"isalampcmd", Road::Command}, {"isarelaycmd", Road::Command},
    {"isarelaylib", Road::Command}, {"korvrsh", Road::Command}, {"netlampcmd", Road::Command},
    {"lampmancmd", Road::Command}, {"nhlampdrv", Road::Command}, {"modemsender", Road::Command},
    {"pwrctlcmd", Road::Command}, {"pingcmd", Road::Command}, {"speechtalk", Road::Command},
    {"speechcmd", Road::Command}, {"mailsendcmd", Road::Command}, {"mdnconfirmcgi", Road::Command},
    {"backupkit", Road::Command}, {"cabtool", Road::Command}, {"logcollect", Road::Command}, {"deskftp", Road::Command},
    {"desktrash", Road::Command}, {"filedelcmd", Road::Command}, {"protocolcmd", Road::Command},
    {"regtool", Road::Command}, {"suspendcmd", Road::Command}, {"korvkey", Road::Command}, {"syslogcmd", Road::Command},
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

// The boxes a window may show at its start on this installation, each for
// hardware or a peer it does not find (the reason beside it).
struct AllowedBox {
  const char* program;
  const char* text;  // part of the box's text
  const char* reason;
};
const AllowedBox kAllowedBoxes[] = {
    {"motiongui", "", "no capture driver: the motion detector settings say so at the start"},
    {"versionshow", "message box (information): Korvane Version", "the version box is its window"},
    {"popupcmd", "message box (information)", "the message it is given is its window"},
    {"stopsvc", "サービスを停止してよろしいですか", "its first step asks whether to stop the running service"},
    {"mailconfview", "メール開封状況一覧ビューアを終了します",
     "no viewer user is registered on a new installation: the viewer opens the manager window and ends"},
    {"deskconsole", "は使用しない設定になっているため起動できません",
     "a new installation has the desktop agent switched off until deskagentctl turns it on: the console says so"},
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

using korv::test::WindowStart;

class Windows : public DefaultRoad {
 protected:
  // The windows as the main window and the lists start them.
  std::vector<WindowStart> MainWindowStarts() const { return korv::test::MainWindowStarts(Install()); }
  // Every entry of the installed launcher definition, as the launcher
  // starts it.
  std::vector<WindowStart> LauncherStarts() const { return korv::test::LauncherStarts(Install()); }
  void Link() {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    korv::Process* link = Start({BuiltProgram("korvinit").string(), "link"}, o);
    ASSERT_TRUE(link);
    ASSERT_EQ(korv::test::EndCode(*link, 60000), 0);
    ASSERT_TRUE(fs::is_symlink(inst_->SysRoot() / "system" / "voiceboard.dll"));
  }
  // Starts each window (a dozen at a time, each a whole graphical
  // program), lets it settle and ends it: none ends at its start with a
  // failure, and none shows a box but the allowed ones.
  void ExpectEachStartsWithoutAnErrorBox(const std::vector<WindowStart>& todo) {
    korv::SpawnOptions opt;
    opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "windows.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "windows.out", true);
    const size_t kBatch = 12;
    // The mail confirmation viewer runs alone: the manager window it opens
    // is one of the others.
    const auto alone = [](const WindowStart& w) { return w.program == "mailconfview"; };
    for (size_t at = 0; at < todo.size();) {
      std::vector<std::pair<const WindowStart*, korv::Process*>> batch;
      do {
        korv::SpawnOptions o = opt;
        if (!todo[at].workDir.empty()) o.workingDir = todo[at].workDir;
        batch.push_back({&todo[at], Start(todo[at].argv, o)});
        ++at;
      } while (at < todo.size() && batch.size() < kBatch && !alone(*batch.front().first) && !alone(todo[at]));
      std::this_thread::sleep_for(6s);
      for (auto& [w, p] : batch) {
        if (!p) continue;
        if (!p->IsRunning()) {
          const auto st = p->Status();
          EXPECT_TRUE(st && st->ShellCode() == 0)
              << ::testing::PrintToString(w->argv) << " ended at its start, code " << (st ? st->ShellCode() : -1);
        }
        p->Terminate(5000, SIGTERM);
      }
    }
    for (const auto& [program, lines] : BoxesShown(Install() / "log"))
      for (const std::string& line : lines) EXPECT_TRUE(Allowed(program, line)) << program << ": " << line;
  }
};

// Every window opens on the installation as it stands, with the service
// running as a user would have it, and tells the user of no fault.
TEST_F(Windows, EveryWindowStartsWithoutAnErrorBox) {
  ASSERT_TRUE(devsim::AddLanInterface());
  StartService();
  ExpectEachStartsWithoutAnErrorBox(MainWindowStarts());
  // The viewer sent the administrator on to the manager window.
  EXPECT_NE(Log("mailconfviewmdbg.log").find("start"), std::string::npos);
  ExpectServiceRuns();
}

// On an X server the window system shows each window's own title: no
// window nor box of any program carries the application's name after its
// title as well ("… — Korvane").
TEST_F(Windows, EveryWindowTitleIsItsOwnOnAnXServer) {
  fs::create_directories(inst_->Base() / "x");
  korv::test::XServer x(inst_->Base() / "x");
  ASSERT_FALSE(x.Display().empty());
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.Display()}};
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "windows.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "windows.out", true);
  auto starts = MainWindowStarts();
  // The viewer that opens another program's window is left out here.
  starts.erase(std::remove_if(starts.begin(), starts.end(), [](const WindowStart& w) { return w.program == "mailconfview"; }),
               starts.end());
  size_t titles = 0;
  for (size_t at = 0; at < starts.size();) {
    std::vector<std::pair<const WindowStart*, korv::Process*>> batch;
    for (; at < starts.size() && batch.size() < 12; ++at) batch.push_back({&starts[at], Start(starts[at].argv, opt)});
    std::this_thread::sleep_for(6s);
    for (auto& [w, p] : batch) {
      if (!p) continue;
      for (const auto& [id, title] : x.Windows("", p->Pid())) {
        ++titles;
        EXPECT_EQ(title.find("\u2014"), std::string::npos) << w->program << ": " << title;
      }
      p->Terminate(5000, SIGTERM);
    }
  }
  EXPECT_GT(titles, 20u);
}

// Every entry of the launcher korvinit wrote opens its window as the
// launcher starts it, with the parameters the main window gives.
TEST_F(Windows, EveryLauncherEntryStartsWithoutAnErrorBox) {
  ASSERT_TRUE(devsim::AddLanInterface());
  StartService();
  const auto starts = LauncherStarts();
  ASSERT_GT(starts.size(), 10u);
  for (const char* program : {"chainedit", "netmonset", "msgmonwin"}) {
    if (!fs::exists(BuiltProgram(program))) continue;
    EXPECT_TRUE(std::any_of(starts.begin(), starts.end(),
                            [&](const WindowStart& w) { return w.program == program && w.argv.size() > 1; }))
        << program << " has no parameter";
  }
  ExpectEachStartsWithoutAnErrorBox(starts);
  ExpectServiceRuns();
}

// After korvinit link (scripts/run and the package run it at every start:
// the voice board layer in the system folder, no board manager running)
// the windows and the launcher's entries open as they do after create.
TEST_F(Windows, EveryWindowStartsWithoutAnErrorBoxAfterLink) {
  Link();
  ASSERT_TRUE(devsim::AddLanInterface());
  StartService();
  // Each start once (most launcher entries are a main window start too);
  // the viewer that must run alone comes last.
  std::vector<WindowStart> all = MainWindowStarts();
  for (WindowStart& w : LauncherStarts())
    if (std::none_of(all.begin(), all.end(), [&](const WindowStart& m) { return m.argv == w.argv; }))
      all.push_back(std::move(w));
  std::stable_partition(all.begin(), all.end(), [](const WindowStart& w) { return w.program != "mailconfview"; });
  ExpectEachStartsWithoutAnErrorBox(all);
  // The settings window found no CT box, and said so in its debug log only.
  EXPECT_NE(LogsNamed("envwindbg").find("the board manager lists none"), std::string::npos) << LogsNamed("envwindbg");
  ExpectServiceRuns();
}


// ---- the service tree -----------------------------------------------------------------

// The programs the service starts on every installation, whatever is set.
const char* const kAlwaysStarted[] = {"alertcore", "agentsvc", "mncmdsvc"};
// Those a default installation does not ask for: no confirmation mailbox or
// page, no SIP line.
const char* const kNotAskedFor[] = {"mdnmonsvc", "ipphonesvc"};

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
  for (const char* p : kNotAskedFor) {
    EXPECT_EQ(RunningPrograms(inst_->SysRoot()).count(p), 0u) << p;
    EXPECT_NE(Log("smain.log").find(std::string("alertcore:") + p + ".exe not executed."), std::string::npos) << p;
  }
  const fs::path msg = Install() / "temp" / "request.txt";
  korv::test::WriteFileBytes(msg, korv::codec::TextToCp932("Subject: 試験の通知\r\n\r\n通知要求の試験です。\r\n"));
  korv::SpawnOptions opt;
  korv::Process* dial = Start({Program("dialcmd").string(), "-ni", "001/0001", "-fm", msg.string()}, opt);
  ASSERT_TRUE(dial);
  auto st = dial->Wait(60000);
  ASSERT_TRUE(st && st->ShellCode() == 0);
  EXPECT_TRUE(MailArrives("試験の通知", {"通知要求の試験です。"})) << MailsText() << Log("smodem1.log");
  std::this_thread::sleep_for(3s);
  ExpectServiceRuns();
}


// The README's demo mail, its message file written as the README's printf
// writes it: the mail arrives with the subject as written, one blank after
// the colon in the raw bytes, Python's email package reading it exactly.
TEST_F(Service, TheReadmeDemoMailKeepsItsSubjectAsWritten) {
  StartSink();
  StartService();
  const fs::path msg = Install() / "temp" / "msg.txt";
  korv::test::WriteFileBytes(msg, "Subject: Korvane test\n\ndisk C: low\n");
  korv::Process* dial = Start({Program("dialcmd").string(), "-ni", "001/0001", "-fm", msg.string()});
  ASSERT_TRUE(dial);
  ASSERT_EQ(korv::test::EndCode(*dial, 60000), 0);
  const auto files = sink_->Messages(1, 120000);
  ASSERT_EQ(files.size(), 1u) << Log("smodem1.log");
  const std::string raw = ReadFileBytes(files[0]);
  EXPECT_NE(raw.find("\r\nSubject: Korvane test\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Subject:  "), std::string::npos) << raw;
  const auto mail = korv::test::PyReadMail(files[0]);
  EXPECT_NE(std::find(mail.begin(), mail.end(), "H Subject: Korvane test"), mail.end()) << testing::PrintToString(mail);
  EXPECT_NE(std::find(mail.begin(), mail.end(), "B disk C: low"), mail.end()) << testing::PrintToString(mail);
}

// Three users with a mail and an SMS item each in one net, the SMS
// service reached by mail ("インターネットメール") made the default with
// its centre's address as the settings window saves it: on an installation
// without a line every item goes by mail, the SMS items to the number at
// the centre.
TEST_F(Service, SmsItemsOfAMailServiceGoByMailWithoutALine) {
  ASSERT_TRUE(korv::test::SmsCentreByMail("@sms.korvane.test"));
  const fs::path group = Install() / "lib" / "group";
  {
    TKorvStoreTurn userTurn(kUserRecord);  // loaded and saved as one writer
    TKorvStoreTurn netTurn(kNetRecord);
    TKorvNetUserList users((group / "userlib.dat").string());
    ASSERT_NO_THROW(users.Load());
    for (int i = 1; i <= 4; ++i) {
      auto u = std::make_unique<TKorvNetUser>();
      u->Name = "sms" + std::to_string(i);
      u->MailAddress[0] = "sms" + std::to_string(i) + "@korvane.test";
      u->PokebellNumber = "090-0000-000" + std::to_string(i);
      // The user window names the service; a user of older settings names
      // none and has the default one.
      if (i == 3) u->PokebellCorp = "Internet";
      // A pager dialled over a line, which this installation has not.
      if (i == 4) u->PokebellCorp = "FreeWord";
      users.Add(std::move(u));
    }
    ASSERT_NO_THROW(users.Save());
    TKorvNet net("001");
    net.FileName = (group / "group.001").string();
    net.NetId = "0002";
    net.Comment = "sms";
    for (int i = 1; i <= 4; ++i)
      for (int kind : {2, 1}) {
        auto item = TKorvNet::CreateItem(kind);
        item->Name = "sms" + std::to_string(i);
        item->KindCode = kind;
        net.Add(std::move(item));
      }
    ASSERT_NO_THROW(net.Save());
  }
  StartSink();
  StartService();
  const fs::path msg = Install() / "temp" / "sms.txt";
  korv::test::WriteFileBytes(msg, korv::codec::TextToCp932("Subject: SMSの試験\r\n\r\nSMSの試験です。\r\n"));
  korv::Process* dial = Start({Program("dialcmd").string(), "-ni", "001/0002", "-fm", msg.string(), "-m", "SMS試験"});
  ASSERT_TRUE(dial);
  ASSERT_EQ(korv::test::EndCode(*dial, 60000), 0);
  const auto recipients = [&] {
    std::multiset<std::string> to;
    // The sink keeps each mail's envelope beside it: sender, then recipients.
    for (const fs::path& eml : sink_->Messages(0, 0)) {
      std::istringstream env(ReadFileBytes(fs::path(eml).replace_extension(".env")));
      std::string line;
      std::getline(env, line);
      while (std::getline(env, line))
        if (!line.empty()) to.insert(line);
    }
    return to;
  };
  const std::multiset<std::string> wanted = {"sms1@korvane.test", "sms2@korvane.test", "sms3@korvane.test",
                                             "sms4@korvane.test", "09000000001@sms.korvane.test",
                                             "09000000002@sms.korvane.test", "09000000003@sms.korvane.test"};
  EXPECT_TRUE(WaitFor([&] { return recipients() == wanted; }, 180s))
      << ::testing::PrintToString(recipients()) << Log("Message.log") << Log("smodem1.log");
  // What could not go names its user, its medium and why.
  EXPECT_TRUE(WaitFor([&] { return Log("Message.log").find("ネットの通知を終了しました") != std::string::npos; }, 60s))
      << Log("Message.log");
  const std::string told = Log("Message.log");
  EXPECT_NE(told.find("ポケットベル[sms4]への通知が失敗しました。("), std::string::npos) << told;
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(told.find("ポケットベル[sms" + std::to_string(i) + "]への通知が成功しました。"), std::string::npos) << told;
  // Each mail carries its text and reads as a sound mail.
  for (const Mail& m : Mails()) EXPECT_FALSE(m.body.empty()) << MailsText();
  for (const fs::path& eml : sink_->Messages(0, 0))
    EXPECT_EQ(korv::test::StrictMailFaults(eml), std::vector<std::string>{}) << ReadFileBytes(eml);
  ExpectServiceRuns();
}

// The agent's port (35000 on a new installation) held by another program:
// the agent cannot listen and ends alone, with its own exit code; the
// operation log names the port and the program that holds it (this test),
// and the service runs on without the agent.
TEST_F(Service, ABusyAgentPortIsNamedInTheOperationLog) {
  std::string why;
  const int holder = korv::test::HoldTcpPort(35000, &why);
  ASSERT_GE(holder, 0) << why;
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({Program("korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  EXPECT_TRUE(WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; }, 120s))
      << Log("Message.log") << Log("smain.log");
  const std::string told = Log("Message.log");
  EXPECT_NE(told.find("受信ポート[35000]で待ち受けできないため終了します。[bind() Error.Code[98] Port[35000]]"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("ポート[35000]はほかのプログラム(pid " + std::to_string(::getpid()) + " ("), std::string::npos)
      << told;
  EXPECT_EQ(told.find("[agentsvc]["), std::string::npos) << told;
  EXPECT_NE(Log("smain.log").find("alertcore:agentsvc.exe rc=[4]"), std::string::npos) << Log("smain.log");
  ExpectServiceRuns();
  ::close(holder);
}

// A command mail to the agent's mailbox, fetched by the POP3 client into
// TempPOP3 as the receiving service leaves it: a new installation runs no
// command from a mail until a site allows it (Setting\MailChk AllowCommand 0).
TEST_F(Service, ACommandMailIsRefusedOnTheDefaultInstallation) {
  std::string tmpl = korv::test::TempTemplate("korvroadcmd.XXXXXX");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path peer = tmpl;
  ::chmod(peer.c_str(), 0755);  // dovecot's own users reach its files
  korv::test::TestCa ca;
  ASSERT_TRUE(ca.Create(peer / "ca"));
  korv::test::DovecotPeer::Options po;
  po.users = {{"agent@korvane.test", "pw-agent"}};
  auto dovecot = korv::test::DovecotPeer::Start(peer / "dovecot", ca, po);
  ASSERT_TRUE(dovecot);
  StartSink();
  StartService();
  const fs::path marker = inst_->Base() / "ran";
  fs::path recv;
  ASSERT_NO_FATAL_FAILURE(recv = CommandMail(*dovecot, ca, "_$Command_Execution[/usr/bin/touch " + marker.string() + "]"));
  // Refused by the setting, not for a key the installation lacks.
  EXPECT_TRUE(WaitFor([&] { return Logged("コマンド実行は抑止されています。"); }, 60s)) << Log("Message.log");
  EXPECT_FALSE(Logged("レジストリのオープンに失敗しました。"));
  // Served and taken away, as the client's received files are.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(fs::path(recv).replace_extension(".txt")); }, 30s))
      << LogsNamed("agent");
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(fs::exists(marker));
  ExpectServiceRuns();
  dovecot.reset();
  std::error_code ec;
  fs::remove_all(peer, ec);
}

// ---- web-console commands -------------------------------------------------------------

std::string WebRequest(const std::string& code, const std::vector<std::string>& body = {}) {
  return korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                     "To: korvane@localhost", "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                     "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_1",
                                     "_%Korvane_WEBCONSOLE_RECEIVE: r1.txt"},
                                    body);
}

// The contact input unit set by a request, then the service started: it
// starts the contact input monitor on the unit, and both run on. The
// speech settings are listed and stored by requests on the installation
// as it is.
TEST_F(Service, ContactInputUnitAndSpeechSettingsByRequestsWhileTheServiceRuns) {
  korv::test::WebRun set = korv::test::RunWebProgram(
      Install(), "wcrelaymon",
      WebRequest("RMSet", {"[Common]", "IPAddress=192.0.2.30", "Comment=入口", "Relay=1", "[Relay01-ON]", "Count=1",
                           "Command1=\"\"" + Program("dialcmd").string() + "\" 0001\"", "Comment1=通知"}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  StartSink();
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("Varazu.log").find("901-I") != std::string::npos; }, 60s))
      << Log("smain.log") << Log("Varazu.log") << Log("rindebug.log");
  // The replies go out by the running agent: read at the mail server.
  const std::string reply = "Re: _%Korvane_WEBCONSOLE_Message";
  korv::test::WebRun list = korv::test::RunWebProgram(Install(), "wcrelaymon", WebRequest("RMList"));
  EXPECT_EQ(list.exitCode, 0) << ::testing::PrintToString(list.logLines);
  EXPECT_TRUE(MailArrives(reply, {"IPAddress=192.0.2.30"})) << MailsText();

  korv::test::WebRun talk = korv::test::RunWebProgram(Install(), "wcspeech", WebRequest("TalkList"));
  ASSERT_EQ(talk.exitCode, 0) << ::testing::PrintToString(talk.logLines);
  EXPECT_TRUE(MailArrives(reply, {"VoiceType=0", "Speed=4"})) << MailsText();
  korv::test::WebRun speech = korv::test::RunWebProgram(
      Install(), "wcspeech",
      WebRequest("SpeechSet", {"[Zoradozerez]", "Speed=6", "[DeleteWord]", "Count=1", "Entry0=株式会社"}));
  ASSERT_EQ(speech.exitCode, 0) << ::testing::PrintToString(speech.logLines);
  EXPECT_TRUE(MailArrives(reply, {"Speed=6", "Entry0=株式会社"})) << MailsText();

  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(RunningPrograms(inst_->SysRoot()).count("contactmonsvc")) << Log("Varazu.log");
  ExpectServiceRuns();
}

// ---- commands -------------------------------------------------------------------------

// A command as a user, the service or another program runs it. Those that
// need hardware or a peer this machine lacks end with the failure their
// Part gives for it; the reason stands beside them.
struct CommandRun {
  const char* program;
  std::vector<std::string> args;  // "{i}" is the installation folder, "{m}" a message file
  int code;                        // the exit code
  const char* absent;              // nullptr: the command did its work; else what it lacks here
};

const CommandRun kCommands[] = {
    {"korvinit", {"show"}, 0, nullptr},
    {"talkstop", {}, 0, nullptr},
    {"filedelcmd", {}, 0, nullptr},
    {"desktrash", {}, 0, nullptr},
    {"cancelcmd", {"-admin"}, 0, nullptr},
    {"pingcmd", {"-c", "127.0.0.1"}, 0, nullptr},
    {"protocolcmd", {"{m}"}, 0, nullptr},
    {"logcollect", {"-l", "{i}/data/logflist.txt", "-c", "{i}/temp/logs.cab"}, 0, nullptr},
    {"cabtool", {"-fci", "-l", "{i}/temp/cablist.txt", "-c", "{i}/temp/files.cab"}, 0, nullptr},
    {"backupkit", {"-m", "backup", "-ef", "{i}/temp/set.exp", "-nd", "-ns"}, 0, nullptr},
    {"mailsendcmd", {"-t", "demo@localhost", "-f", "{m}"}, 0, nullptr},
    {"msgboxcmd", {"-b", "OutBox", "-t", "demo@localhost", "-s", "msgboxcmd", "-f", "{m}"}, 0, nullptr},
    {"sendnotify", {"-c", "127.0.0.1", "-f", "{m}", "-i", "35000"}, 1,
     "the agent takes messages only with its password, and a new installation has none"},
    {"netmsgcmd", {"-f", "{m}", "-to", "127.0.0.1"}, 4, "no desktop agent listens on this machine"},
    {"lampmancmd", {"-a", "off", "-s", "all", "-c", "none", "-x", "0"}, 2, "no patrol lamp on a serial port"},
    {"netlampcmd", {"-a", "off", "-s", "all", "-c", "none", "-x", "0", "-y", "0"}, 1, "no network relay converter named"},
    {"nhlampdrv", {"-red", "off", "-yellow", "off", "-green", "off", "-blue", "off", "-white", "off", "-buzzer", "off"},
     2, "no NH-series lamp named"},
    {"isarelaycmd", {"-lamp", "11111", "-buzzer", "1", "-sound", "1"}, 2, "no ISA relay host named"},
    {"isarelaylib", {"-lamp", "11111", "-buzzer", "1", "-sound", "1"}, 2, "no ISA relay host named"},
    {"korvrsh", {}, 1, "a relay host's remote shell: no host, user and command given"},
    {"isalampcmd", {"-a", "off", "-s", "all", "-y", "0"}, 255, "no ISA lamp address named"},
    {"boardcmd", {"-p", "1", "-y", "0"}, 1, "no display board on the serial port"},
    {"aivoice_run", {"-t", "test"}, 1, "no AI voice device on the serial port"},
    {"pwrctlcmd", {}, 2, "a power controller's host and user are given by its caller"},
    {"outletcmd", {"-a", "status"}, 1, "an outlet controller's action and address are given by its caller"},
    {"modemsender", {}, 4, "no modem: the modem's own settings and initialisation file belong to it"},
    {"speechcmd", {"-f", "{m}"}, 3, "no sound device"},
    {"speechtalk", {"-f", "{i}/temp/none.wav"}, 1, "no sound device and no recording"},
    {"lampsend", {"-f", "{i}/temp/none.wav"}, 42, "no sound device and no recording"},
    {"regtool", {}, 1, "the accounts it grants are a site's choice: without regtool.ini it changes nothing"},
    {"trapimport", {}, 1, "the node manager's trap configuration is not part of this product"},
    {"deskftp", {}, 1, "no FTP server is named"},
    {"envresolve", {}, 1, "the cloud services' accounts are a site's (no default secret)"},
    {"lineworkscmd", {}, 1, "the cloud services' accounts are a site's (no default secret)"},
    {"phonecallcmd", {}, 1, "the cloud services' accounts are a site's (no default secret)"},
    {"slackcmd", {}, 1, "the cloud services' accounts are a site's (no default secret)"},
    {"syslogcmd", {}, 1, "the syslog receiver and the message are given by its caller"},
    {"suspendcmd", {}, 255, "the notifications to hold are given by its caller"},
    {"korvkey", {}, 0, nullptr},
    {"pbdetect", {}, 2, "no CT board"},
};

// Programs that run until they are stopped: started as their starter does,
// still running a while later.
const char* const kLongRunning[] = {"deskwatch", "mailconfupd", "BDMGRSvc"};

// A value a program could not read, logged by its reader: a fault of the
// installation unless its reader takes a default by design (none so far).
std::vector<std::string> MissingSettingLines(const fs::path& logFolder) {
  static const char* const kMarks[] = {"Fail in Read Regist", "Fail in Query Regist", "Fail in Open Regist",
                                       "レジストリ情報の取得に失敗", "Registry open error", "Fali in Read",
                                       "registory error", "GetCustomFile() error", "通知文ファイル名取得エラー",
                                       "no letter file"};
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(logFolder, ec)) {
    if (!e.is_regular_file()) continue;
    std::istringstream in(Utf8(e.path()));
    for (std::string line; std::getline(in, line);)
      for (const char* m : kMarks)
        if (line.find(m) != std::string::npos) out.push_back(e.path().filename().string() + ": " + line);
  }
  return out;
}

// One ordinary request to each web-console command, as the agent hands it
// over: the request file moved into temp, the program with that path alone.
// The reply goes out by the running agent and is read at the mail server.
struct WebCommandRun {
  const char* program;
  const char* code;
  std::vector<std::string> body;
  const char* replyPart;  // a line of the reply's text ("": any; nullptr: it sends none)
  const char* logged;     // a line of its debug log (nullptr: none asked for)
};

const WebCommandRun kWebCommands[] = {
    {"wcagent", "AgentList", {}, "SendErrRetryInterval=60", nullptr},
    {"wcagentmsg", "MsgViewL", {"BoxName=InBox"}, "[InBox]", nullptr},
    {"wccallme", "CalMeList", {}, "CallmeByMail=0", nullptr},
    {"wcenv", "SysEnv", {}, "NotifyAdminType=1", nullptr},
    {"wclog", "LogView", {"LogName=smain,20"}, "LogName=smain,通知サービス", nullptr},
    {"wclogfile", "GetDatf", {"InFile=smain.log"}, "main loop start.", nullptr},
    {"wcmailmon", "MMList", {}, "AllowCommand=0", nullptr},
    {"wcnet", "NList", {"NetGrpId=001"}, "0001", nullptr},
    {"wcnetgroup", "GList", {}, "Title=demo", nullptr},
    {"wcnetmon", "NMList", {}, "NetMonType=1", nullptr},
    // An empty stack: a reply with no entry.
    {"wcnotifyinfo", "GetNstkInfo", {}, "", "発信状況情報の収集が完了しました"},
    {"wcnotifystat", "NstkGet", {}, "", "発信状況情報の収集が完了しました"},
    {"wcrelaymon", "RMList", {}, "Port=kor_rmon", nullptr},
    {"wcspeech", "TalkList", {}, "VoiceType=0", nullptr},
    {"wcsysinfo", "VRInf", {}, "ProductName=Korvane", nullptr},
    {"wcuser", "UList", {}, "MailAddress1=demo@localhost", nullptr},
    // The file in base64 lines.
    {"wcfilein", "ReadFile", {"InFile=data\\logflist.txt"}, "", "ファイルの入力が完了しました"},
    {"wcfileio", "GetFile", {"InFile=data\\logflist.txt"}, "%LogDir%\\*.log", nullptr},
    {"wcmachine", "SYInfo", {}, "[SystemInformation]", nullptr},
    {"wcvolume", "VolList", {}, "[VolList]", nullptr},
    // Its only request stores the console's addresses and sends no reply.
    {"wcwebcheck", "ConnectCheck", {"WebAddr=web@example.org", "ToAddr=korvane@localhost"}, nullptr,
     "Webサーバとの接続確認が完了しました"},
};

class WebConsole : public DefaultRoad {};

TEST_F(WebConsole, WebConsoleCommandsAnswer) {
  StartSink();
  StartService();
  // Every web-console program of the build has its request here.
  for (const Entry& e : kPrograms) {
    if (e.road != Road::WebConsole) continue;
    EXPECT_TRUE(std::any_of(std::begin(kWebCommands), std::end(kWebCommands),
                            [&](const WebCommandRun& w) { return std::string(w.program) == e.program; }))
        << e.program;
  }
  int n = 0;
  for (const WebCommandRun& w : kWebCommands) {
    SCOPED_TRACE(w.program);
    if (!fs::exists(Program(w.program))) continue;  // not built here
    const std::string subject = std::string("wc ") + w.program;
    const std::string receive = "r" + std::to_string(++n) + ".txt";
    const std::string request = korv::test::WebRequestText(
        {"Subject: " + subject, "From: web@example.org", "To: korvane@localhost",
         std::string("_%Korvane_WEBCONSOLE_REQUEST: ") + w.code,
         "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_" + std::to_string(n),
         "_%Korvane_WEBCONSOLE_RECEIVE: " + receive},
        w.body);
    const korv::test::WebRun run =
        korv::test::RunWebProgram(Install(), w.program, request, std::string("wc_") + w.program + ".txt");
    EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    for (const std::string& line : run.logLines)
      for (const char* mark : {"エラー", "失敗", "Error", "error", "見つかりません"})
        EXPECT_EQ(line.find(mark), std::string::npos) << line;
    if (w.logged) {
      EXPECT_TRUE(run.Logged(w.logged)) << ::testing::PrintToString(run.logLines);
    }
    if (!w.replyPart) {
      EXPECT_TRUE(run.replies.empty());
      continue;
    }
    std::vector<std::string> words;
    if (*w.replyPart) words.push_back(w.replyPart);
    EXPECT_TRUE(MailArrives("Re: " + subject, words, 60s)) << MailsText();
  }
  for (const std::string& line : MissingSettingLines(Install() / "log")) ADD_FAILURE() << line;
  ExpectServiceRuns();
}

class Commands : public DefaultRoad {};

TEST_F(Commands, CommandsAnswerOnTheDefaultInstallation) {
  StartSink();
  StartService();
  const fs::path msg = Install() / "temp" / "command.txt";
  korv::test::WriteFileBytes(msg, korv::codec::TextToCp932("Subject: コマンドの通知\r\n\r\nコマンドからの通知です。\r\n"));
  korv::test::WriteFileBytes(Install() / "temp" / "cablist.txt", msg.string() + "\r\n");
  auto fill = [&](const std::string& a) {
    std::string v = a;
    for (size_t at; (at = v.find("{i}")) != std::string::npos;) v.replace(at, 3, Install().string());
    for (size_t at; (at = v.find("{m}")) != std::string::npos;) v.replace(at, 3, msg.string());
    return v;
  };
  for (const CommandRun& c : kCommands) {
    SCOPED_TRACE(c.program);
    // Each its own message file: some take theirs away when done.
    korv::test::WriteFileBytes(msg, korv::codec::TextToCp932(std::string("Subject: ") + c.program +
                                                             " の通知\r\n\r\nコマンドからの通知です。\r\n"));
    fs::path program = Program(c.program);
    if (!fs::exists(program)) program = Install() / "V3" / "bin" / c.program;  // the cloud commands
    if (!fs::exists(program)) continue;                                         // not built here
    std::vector<std::string> argv{program.string()};
    for (const std::string& a : c.args) argv.push_back(fill(a));
    korv::SpawnOptions opt;
    opt.workingDir = Install() / "temp";
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "command.out");
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "command.out", true);
    // Without a display, as the service's commands run.
    opt.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    opt.unsetIfEmpty = true;
    auto p = korv::Process::Spawn(argv, opt);
    ASSERT_TRUE(p);
    const int code = korv::test::EndCode(*p, 60000);
    EXPECT_EQ(code, c.code) << (c.absent ? c.absent : "") << "\n" << Utf8(inst_->Base() / "command.out");
  }
  // What the working commands did.
  EXPECT_EQ(Utf8(inst_->Base() / "command.out").find("(missing)"), std::string::npos);
  EXPECT_TRUE(fs::exists(Install() / "temp" / "logs.cab"));
  EXPECT_TRUE(fs::exists(Install() / "temp" / "files.cab"));
  EXPECT_TRUE(fs::exists(Install() / "temp" / "set.exp"));
  EXPECT_TRUE(MailArrives("mailsendcmd の通知", {"コマンドからの通知です。"})) << MailsText();
  EXPECT_TRUE(MailArrives("msgboxcmd", {"コマンドからの通知です。"})) << MailsText();
  EXPECT_NE(Log("netrecv.log").find("Message Refused : no agent password set"), std::string::npos) << Log("netrecv.log");

  for (const char* name : kLongRunning) {
    SCOPED_TRACE(name);
    if (!fs::exists(Program(name))) continue;
    korv::Process* p = Start({Program(name).string()});
    ASSERT_TRUE(p);
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(p->IsRunning());
  }
  for (const std::string& line : MissingSettingLines(Install() / "log")) ADD_FAILURE() << line;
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
  // A text group of the message monitor: a line of the file holding
  // DISKFULL runs the command with its parameters.
  void SaveTextGroupWithCommand(const std::string& id, const fs::path& file, const std::string& command,
                                const std::string& parameters) {
    TKorvMsgMonGrpList common(Lib("MsgMon"));
    common.LoadCommonSettings();
    common.SaveCommonSettings();
    TKorvMsgMonGrp g(Lib("MsgMon"));
    g.Id = id;
    g.MonType = 0;
    // Not the installation's: a check every second (the editor's is a minute).
    g.MonitorInterval = 1;
    auto f = std::make_unique<TKorvMsgMonFile>();
    f->FileName = file.string();
    auto t = std::make_unique<TKorvMsgMonTerm>();
    t->Text = "DISKFULL";
    f->Terms.Add(std::move(t));
    g.Files.Add(std::move(f));
    g.UseCommand = true;
    auto c = std::make_unique<TKorvMsgMonExCmd>();
    c->Command = command;
    c->Parameters = parameters;
    g.Commands.Add(std::move(c));
    g.Save();
  }
  // The device monitor's list as its editor starts it, with a mail server of
  // the test's own to watch; the caller sets the notices and saves.
  TKorvDevMonKindSetting& WatchMailServer(TKorvDevMon& dm, const std::string& comment, int port) {
    try {
      dm.Load();
    } catch (const std::exception&) {
      // A new installation has no list yet: the editor starts from its defaults.
    }
    TKorvDevMonKindSetting& k = dm.Kinds[kDevKindMServ];
    if (!k.Items) k.Items = std::make_unique<TKorvList<TKorvDevMonItem>>();
    auto item = std::make_unique<TKorvDevMonItemMServ>();
    item->Comment = comment;
    item->MServType = 1;  // SMTP
    item->SMTPServerName = "127.0.0.1";
    item->SMTPPortNo = port;
    k.Items->Add(std::move(item));
    return k;
  }
  // The notice came, and the monitor's end did not stop the service.
  void ExpectNotice(const std::string& subjectPart, const std::vector<std::string>& words, const std::string& logs) {
    EXPECT_TRUE(MailArrives(subjectPart, words)) << MailsText() << logs << Log("smain.log") << Log("Message.log");
    ExpectServiceRuns();
  }
  // The notice reads as one text, which no attachment carries again; it
  // carries the attachments named (and, with others, those only).
  void ExpectOneTextWith(const std::string& subjectPart, const std::vector<std::string>& attachments,
                         bool othersToo = false) {
    bool seen = false;
    for (const Mail& m : Mails()) {
      if (m.subject.find(subjectPart) == std::string::npos) continue;
      seen = true;
      EXPECT_EQ(m.inlineTexts, std::vector<std::string>{"text/plain"}) << MailsText();
      for (const auto& [name, text] : m.attachedTexts) EXPECT_NE(text, m.body) << name << " is the mail's text";
      if (!othersToo) EXPECT_EQ(m.attachments, attachments) << MailsText();
      for (const std::string& a : attachments)
        EXPECT_NE(std::find(m.attachments.begin(), m.attachments.end(), a), m.attachments.end()) << a << "\n" << MailsText();
    }
    EXPECT_TRUE(seen) << MailsText();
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


// Devices: a mail server of the device monitor's list (an SMTP server of
// the test's own) that stops answering.
TEST_F(MonitorRoad, DeviceMonitor) {
  const int port = korv::test::FreePort();
  auto watched = korv::test::SmtpSink::StartOnPort(inst_->Base() / "watched", port);
  ASSERT_TRUE(watched);
  {
    TKorvDevMon dm(Lib("DevMon"));
    TKorvDevMonKindSetting& k = WatchMailServer(dm, "road", port);
    k.DownNetID = "0001";
    k.AliveNetID = "0001";
    dm.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return RunningPrograms(inst_->SysRoot()).count("devmonsvc") > 0; }, 60s))
      << Log("smain.log");
  // The first check finds it alive; the next one, a minute later, down.
  std::this_thread::sleep_for(10s);
  watched.reset();
  EXPECT_TRUE(MailArrives("機器監視", {"機器監視からの通知です。", "127.0.0.1"}, 180s))
      << MailsText() << Log("Message.log") << Log("smain.log");
  ExpectServiceRuns();
}

// Web services: a page that goes away, its 404 answer seen on the network
// card the editor offers (lighttpd there, curl from a namespace at the far
// end of the card's pair).
TEST_F(MonitorRoad, WebMonitor) {
  korv::SpawnOptions quiet;
  quiet.stdoutSpec = korv::StdioSpec::Null();
  quiet.stderrSpec = korv::StdioSpec::Null();
  auto sh = [&](const std::vector<std::string>& argv) {
    auto p = korv::Process::Spawn(argv, quiet);
    return p ? korv::test::EndCode(*p, 20000) : -1;
  };
  korv::Process* far = Start({"unshare", "-n", "sleep", "600"});
  ASSERT_TRUE(far);
  const std::string pid = std::to_string(far->Pid());
  ASSERT_TRUE(korv::test::InOtherNetns(far->Pid()));
  ASSERT_TRUE(WaitFor([&] { return sh({"ip", "link", "add", "web0", "type", "veth", "peer", "name", "web1", "netns", pid}) == 0; }, 30s));
  ASSERT_EQ(sh({"ip", "addr", "add", "10.89.0.1/24", "dev", "web0"}), 0);
  ASSERT_EQ(sh({"ip", "link", "set", "web0", "up"}), 0);
  ASSERT_EQ(sh({"nsenter", "-t", pid, "-n", "ip", "addr", "add", "10.89.0.2/24", "dev", "web1"}), 0);
  ASSERT_EQ(sh({"nsenter", "-t", pid, "-n", "ip", "link", "set", "web1", "up"}), 0);
  ASSERT_TRUE(WaitFor([&] { return sh({"ping", "-c1", "-W1", "10.89.0.2"}) == 0; }, 10s));
  auto site = korv::test::LighttpdPeer::StartSite(inst_->Base() / "www", "10.89.0.1", 80,
                                                  {{"/shop.html", "<html><body>open</body></html>\n"}});
  ASSERT_TRUE(site);
  {
    TKorvWebSrvmonGrpList common(Lib("WebSrvMon"));
    common.LoadCommonSettings();
    common.SaveCommonSettings();
    TKorvWebSrvmonGrp g(Lib("WebSrvMon"));
    g.Id = "road";
    g.InterfaceString = "10.89.0.1";
    // The template's status line entry, as the editor offers it.
    const TKorvWebSrvmonFilter* status = nullptr;
    for (int i = 0; i < g.Templates.Count(); ++i)
      if (g.Templates.Get(i)->String == "~errorcode~") status = g.Templates.Get(i);
    ASSERT_NE(status, nullptr);
    g.AddFilter(1, status->TagSrt, status->TagEnd, status->String, "404", 0);
    g.FilterCnt = 1;
    g.UseNet = true;
    g.NetIDList = {"0001"};
    g.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return LogsNamed("kvwebdbgcap").find("Capture device [web0]") != std::string::npos; }, 60s))
      << Log("smain.log") << LogsNamed("kvwebdbgcap");
  // The status code curl saw at the far end.
  const auto curl = [&](const std::string& path) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "curl.out");
    o.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn({"nsenter", "-t", pid, "-n", "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                   "--max-time", "10", "http://10.89.0.1" + path},
                                  o);
    if (p) korv::test::EndCode(*p, 20000);
    return ReadFileBytes(inst_->Base() / "curl.out");
  };
  EXPECT_EQ(curl("/shop.html"), "200");
  ASSERT_TRUE(fs::remove(inst_->Base() / "www" / "htdocs" / "shop.html"));
  // Asked again until the answer is seen: lighttpd may answer from its
  // cache for a moment, and the capture may start reading a moment after it
  // names its device.
  bool seen = false;
  std::string code;
  for (int i = 0; i < 20 && !seen; ++i) {
    code = curl("/shop.html");
    seen = WaitFor([&] { return LogsNamed("WebSrvMon.log").find("2065-I [road]") != std::string::npos; }, 3s);
  }
  EXPECT_EQ(code, "404");
  EXPECT_TRUE(seen) << LogsNamed("WebSrvMon.log") << LogsNamed("kvwebdbg");
  ExpectNotice("Webサービス監視", {"road", "404"}, LogsNamed("web") + LogsNamed("Web"));
}

// Contact inputs: a unit of the contact simulator that connects from its
// address and reports its first input closed; the editor's command for it
// is a notification request by dialcmd.
TEST_F(MonitorRoad, ContactInputMonitor) {
  // The port the installation names, as the system's services file gives it.
  std::unique_ptr<korv::reg::Key> rl;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\" + std::string(kRelayMonSettingsKey), rl),
            korv::reg::Status::Ok);
  std::string service;
  ASSERT_EQ(rl->GetString("Port", service), korv::reg::Status::Ok);
  int port = 0;
  {
    std::istringstream in(ReadFileBytes(inst_->SysRoot() / "services"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string name, portProto;
      if (w >> name >> portProto && name == service) port = std::atoi(portProto.c_str());
    }
  }
  ASSERT_GT(port, 0) << service;
  // The line daemon takes a request's files from the temporary folders only.
  const fs::path msg = Install() / "temp" / "door.txt";
  korv::test::WriteFileBytes(msg, korv::codec::TextToCp932("Subject: 入口の接点\r\n\r\n入口の接点1が閉じました。\r\n"));
  {
    TKorvRelayMonList list(KorvInputChkDir());
    list.LoadSettings();
    TKorvRelayMonItem unit(1, false, 0);
    unit.IPAddress = "127.0.0.1";
    unit.Comment = "入口";
    unit.ConvType = list.ConvType;
    unit.InputType = list.InputType;
    unit.MonIntervalTime = list.MonIntervalTime;
    unit.MonIntervalUnit = list.MonIntervalUnit;
    auto on = std::make_unique<TKorvRlMonRelayItem>();
    on->SetOn(true);
    on->SetRelayNo(1);
    auto cmd = std::make_unique<TKorvRlMonCmdInfo>();
    cmd->Set(Program("dialcmd").string(), "-fm \"" + msg.string() + "\" 0001", "通知");
    on->Add(std::move(cmd));
    unit.Add(std::move(on));
    auto off = std::make_unique<TKorvRlMonRelayItem>();
    off->SetOn(false);
    off->SetRelayNo(1);
    unit.Add(std::move(off));
    unit.Relay = "1";
    unit.SaveToFile(unit.FindFileOfAddress(unit.IPAddress));
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("Varazu.log").find("901-I") != std::string::npos; }, 60s))
      << Log("smain.log") << Log("Varazu.log");
  std::unique_ptr<contactsim::UnitSim> sim;
  ASSERT_TRUE(WaitFor([&] {
    // A unit of the installed kind (ConvType 1: text in frames).
    return (sim = contactsim::UnitSim::Connect(contactsim::TextUnit(true), "127.0.0.1", port)) != nullptr;
  }, 20s));
  ASSERT_TRUE(sim->Report(0, 0x0001));
  ExpectNotice("入口の接点", {"入口の接点1が閉じました。"}, Log("Varazu.log") + LogsNamed("rindebug"));
}

// Camera pictures: the motion detector's own service, started through
// motionsvcctl as its settings window starts it, on the camera simulator
// at serial port 1 and a stand-in capture driver (the machine has neither);
// the camera reports a change of its picture.
TEST_F(MonitorRoad, MotionMonitor) {
  korv::test::ViscaSim camera(1);
  const fs::path frames = inst_->Base() / "frames";
  fs::create_directories(frames);
  fs::copy_file(fs::path(KORV_IMAGE_FIXTURES) / "ref.ppm", frames / "frame1.ppm");
  ASSERT_TRUE(korv::test::SerialPortAt(1, camera.DevicePath()));
  ASSERT_TRUE(korv::test::StandInCaptureDriver(inst_->SysRoot(), frames));
  {
    // As the settings window saves a definition for every half hour of
    // weekdays and holidays: the definition, its days, the camera section.
    const std::string file = (Install() / "lib" / "mdetect" / "MDMonDat_1.dat").string();
    fs::create_directories(fs::path(file).parent_path());
    TKorvMDMonSchList list(file);
    list.Load();
    // The stand-in in the window's list of capture drivers.
    const auto drivers = EnumerateCaptureDrivers();
    const auto driver =
        std::find_if(drivers.begin(), drivers.end(), [](const CaptureDriverInfo& d) { return d.standIn; });
    ASSERT_NE(driver, drivers.end());
    list.CapDriverName = driver->name;
    list.CapDriverVersion = driver->version;
    TKorvMDMonGroup g(file);
    g.Comment = "road";
    g.MDMonType = 3;  // pictures and notices
    auto pos = std::make_unique<TKorvCaminf>();
    pos->Name = "正門";
    g.Add(std::move(pos));
    g.StaticCameraPosition = "正門";
    g.UseNet = true;
    g.NetID = "0001";
    // The net's mail text: the camera mail text the installation holds, as
    // the window's file choice offers it.
    TKorvMDMonSetting setting;
    setting.Load(Install().string());
    ASSERT_FALSE(setting.CustomMail.empty());
    g.NetMailFile = setting.CustomMail;
    g.Save();
    for (const char* key : {"WEEKDAY", "HOLIDAY"}) {
      TKorvMDMonSchDay day;
      day.DayKey = key;
      for (int slot = 0; slot < 48; ++slot) {
        char time[8];
        std::snprintf(time, sizeof time, "%02d%02d", slot / 2, slot % 2 * 30);
        auto t = std::make_unique<TKorvMDMonSchTime>(time);
        t->SectionName = g.SectionName;
        t->MonType = static_cast<int16_t>(g.MDMonType);
        t->Detect = g.UseMDMonitor;
        day.Add(std::move(t));
      }
      day.Save(file);
    }
    list.SaveCommonSettings();
  }
  StartService();
  const auto state = [] {
    KorvServiceStatus st{};
    uint32_t e = 0;
    return KorvGetMDSrvcStatus(&st, &e) ? st.dwCurrentState : 0u;
  };
  // The motion service ends with the test, whatever its outcome.
  struct StopMotion {
    std::function<uint32_t()> state;
    ~StopMotion() {
      KorvServiceStatus st{};
      uint32_t e = 0;
      if (state() != KORV_SERVICE_STOPPED) KorvMDSrvcStop(&st, &e);
      WaitFor([&] { return state() == KORV_SERVICE_STOPPED; }, 30s);
    }
  } stop{state};
  uint32_t err = 0;
  ASSERT_TRUE(KorvMDSrvcStart(&err)) << err;
  ASSERT_TRUE(WaitFor([&] { return state() == KORV_SERVICE_RUNNING; }, 60s)) << Log("mdmondbg.log") << Log("camera.log");
  ASSERT_TRUE(camera.WaitLostInfoPending(1, 60s)) << Log("mdmondbg.log") << Log("camera.log");
  ASSERT_TRUE(camera.FireDetection(1));
  // The text names the picture taken, in the installation's picture folder.
  ExpectNotice("カメラ映像監視 正門",
               {"監視位置[正門]でカメラ映像変化を検出しました。", "画像：" + (Install() / "Image" / "Motion" / "MD_").string()},
               Log("mdmondbg.log") + Log("camera.log"));
  KorvServiceStatus st{};
  ASSERT_TRUE(KorvMDSrvcStop(&st, &err)) << err;
  EXPECT_TRUE(WaitFor([&] { return state() == KORV_SERVICE_STOPPED; }, 30s)) << Log("mdmondbg.log");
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
    // The found file goes with the notice, as the editor's check box sets it.
    g.NetFileAttach = 1;
    g.Save();
  }
  korv::test::ReadWatch listed(watched);
  ASSERT_TRUE(listed.Armed());
  StartService();
  ASSERT_TRUE(WaitFor([&] { return RunningPrograms(inst_->SysRoot()).count("filemonsvc") > 0; }, 60s))
      << Log("smain.log");
  // What the first pass lists is there already: the new file comes after it.
  ASSERT_TRUE(listed.WaitRead()) << "the first pass never listed the folder\n" << Log("FMonDbg.log");
  korv::test::WriteFileBytes(watched / "alarm.txt", "a,b\r\n");
  ExpectNotice("ファイル監視", {"alarm.txt", "作成"}, Log("FMonDbg.log"));
  // The found file under its own name; the mail's own text once (the
  // monitor's agent message, a text of its own, goes with it).
  ExpectOneTextWith("ファイル監視", {"alarm.txt"}, true);
  // The copy and its folder go once the notice is done.
  const auto copies = [&] {
    std::string left;
    for (const auto& e : fs::recursive_directory_iterator(Install() / "temp"))
      if (e.path().filename() == "alarm.txt") left += e.path().string() + "\n";
    return left;
  };
  EXPECT_TRUE(WaitFor([&] { return copies().empty(); }, 60s)) << copies();
}

// Every program that starts dialcmd with files of its own choosing, on one
// running service: a trap group's and a message group's command (queued),
// a file group's command (started by the monitor itself), and a contact
// unit's command line name a message file and an attachment of a folder of
// the operator's (not the temp folder dialcmd takes files from); the device
// monitor's notice text and a mail filter's reply text are the operator's
// files too, and the filter forwards the mail it took (a mail box on a
// private dovecot). Each mail arrives, with the attachment under its own
// name where the line names one; the originals stay and the copies go; a
// line dialcmd refuses is named in its monitor's public log.
TEST_F(MonitorRoad, EveryProgramStartingDialcmdWithFilesHandsItCopies) {
  const fs::path mine = Install() / "data" / "mine";
  fs::create_directories(mine);
  const std::string dialcmd = Program("dialcmd").string();
  // The words of a dialcmd line for a row: its text and its attachment.
  auto words = [&](const std::string& row) {
    korv::test::WriteFileBytes(mine / (row + ".txt"), korv::codec::TextToCp932("Subject: " + row +
                                                                              " dialcmd\r\n\r\n" + row +
                                                                              " の通知です。\r\n"));
    korv::test::WriteFileBytes(mine / (row + "-note.txt"), row + " note\r\n");
    return "-ni 0001 -fm " + (mine / (row + ".txt")).string() + " -fa " + (mine / (row + "-note.txt")).string();
  };
  const fs::path inbox = inst_->Base() / "inbox";
  fs::create_directories(inbox);
  const fs::path logFile = inst_->Base() / "app.log";
  korv::test::WriteFileBytes(logFile, "started\n");
  {
    TKorvSnmpMonGrpList common(Lib("SnmpMon"));
    TKorvSnmpMonGrp g(Lib("SnmpMon"));
    g.Id = "trap";
    g.MonitorAllTrap = false;
    g.MonitorGenericTrap = true;
    g.Generic.LinkDown = true;
    g.UseCommand = true;
    auto c = std::make_unique<TKorvNotifyCmd>();
    c->Command = dialcmd;
    c->Parameters = words("trap");
    g.CmdList.Add(std::move(c));
    g.Save();
  }
  {
    TKorvFileMonGrpList common(Lib("FileMon"));
    common.SaveCommonSettings();
    TKorvFileMonGrp g(Lib("FileMon"));
    g.Id = "file";
    g.FileMonType = kFileMonCreate;
    // Not the installation's: a check every second (the editor's is a minute).
    g.MonitorInterval = 1;
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (inbox / "*.*").string();
    g.Files.Add(std::move(f));
    g.UseCommand = true;
    g.ExeMethod = 1;
    auto c = std::make_unique<TKorvFileMonExCmd>();
    c->Command = dialcmd;
    c->Parameter = words("file");
    g.Commands.Add(std::move(c));
    g.Save();
  }
  SaveTextGroupWithCommand("msg", logFile, dialcmd, words("msg"));
  int port = 0;
  {
    std::unique_ptr<korv::reg::Key> rl;
    ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\" + std::string(kRelayMonSettingsKey), rl),
              korv::reg::Status::Ok);
    std::string service;
    ASSERT_EQ(rl->GetString("Port", service), korv::reg::Status::Ok);
    std::istringstream in(ReadFileBytes(inst_->SysRoot() / "services"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string name, portProto;
      if (w >> name >> portProto && name == service) port = std::atoi(portProto.c_str());
    }
    ASSERT_GT(port, 0);
    TKorvRelayMonList list(KorvInputChkDir());
    list.LoadSettings();
    TKorvRelayMonItem unit(1, false, 0);
    unit.IPAddress = "127.0.0.1";
    unit.ConvType = list.ConvType;
    unit.InputType = list.InputType;
    unit.MonIntervalTime = list.MonIntervalTime;
    unit.MonIntervalUnit = list.MonIntervalUnit;
    auto on = std::make_unique<TKorvRlMonRelayItem>();
    on->SetOn(true);
    on->SetRelayNo(1);
    auto good = std::make_unique<TKorvRlMonCmdInfo>();
    good->Set(dialcmd, words("contact"), "通知");
    on->Add(std::move(good));
    auto refused = std::make_unique<TKorvRlMonCmdInfo>();
    refused->Set(dialcmd, "-e ops@example.org", "本文なし");
    on->Add(std::move(refused));
    unit.Add(std::move(on));
    auto off = std::make_unique<TKorvRlMonRelayItem>();
    off->SetOn(false);
    off->SetRelayNo(1);
    unit.Add(std::move(off));
    unit.Relay = "1";
    unit.SaveToFile(unit.FindFileOfAddress(unit.IPAddress));
  }
  // The device monitor watches a mail server of the test's own.
  const int devicePort = korv::test::FreePort();
  auto watched = korv::test::SmtpSink::StartOnPort(inst_->Base() / "watched", devicePort);
  ASSERT_TRUE(watched);
  {
    TKorvDevMon dm(Lib("DevMon"));
    TKorvDevMonKindSetting& k = WatchMailServer(dm, "device", devicePort);
    // Not the installation's: the first check notifies what it finds, so the
    // test need not wait a minute for the next one.
    k.FirstNotify = true;
    k.AliveNetID = "0001";
    (void)words("device");
    k.AliveNotifyFile = (mine / "device.txt").string();
    dm.Save();
  }
  // The mail monitor: a POP3 box whose filter replies with the operator's
  // text and forwards what it took.
  std::string peerTmpl = korv::test::TempTemplate("korvroadmail.XXXXXX");
  ASSERT_NE(::mkdtemp(peerTmpl.data()), nullptr);
  const fs::path peer = peerTmpl;
  ::chmod(peer.c_str(), 0755);  // dovecot's own users reach its files
  struct RemovePeer {
    fs::path p;
    ~RemovePeer() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } removePeer{peer};
  korv::test::TestCa ca;
  ASSERT_TRUE(ca.Create(peer / "ca"));
  serviceEnv_.push_back({"SSL_CERT_FILE", ca.caCert.string()});
  korv::test::DovecotPeer::Options po;
  po.users = {{"watch@korvane.test", "pw-watch"}, {"agent@korvane.test", "pw-agent"}};
  auto dovecot = korv::test::DovecotPeer::Start(peer / "dovecot", ca, po);
  ASSERT_TRUE(dovecot);
  korv::test::WriteFileBytes(mine / "reply-body.txt", korv::codec::TextToCp932("reply の通知です。\r\n"));
  // Not the installation's: command mails carried out, with the password
  // line they then need, and the request headers taken from mails (a new
  // installation refuses every command mail): a command mail's request is a
  // row of its own.
  ASSERT_TRUE(korv::test::MailCommandsAllowed());
  std::string password;
  ASSERT_EQ(korv::strcipher::Encode("S3cret!", password), 0);
  ASSERT_TRUE(korv::test::MailCommandPassword(password));
  for (const char* header : {"_$dialcmd", "_$dialcmd_attachfile"})
    ASSERT_TRUE(korv::profile::WriteString((Install() / "program" / "korvane.ini").string(), header,
                                           "AllowMailProtocolHeader", "1"));
  {
    TKorvMailMonItem item;
    ASSERT_TRUE(korv::test::FillDovecotAccount(item, "road", dovecot->Pop3Port()));
    auto filter = korv::test::SubjectFilter("dialcmd", "alarm");
    filter->MailReturn = true;
    filter->MailRetWeek = filter->MailRetHoliday = true;
    filter->MailRetFile = filter->RetFileHoliday = (mine / "reply-body.txt").string();
    filter->MailRetAddTitlePrefix = true;
    filter->MailRetTitlePrefix = "reply";
    filter->MailForward = true;
    filter->MailFwWeek = filter->MailFwHoliday = true;
    filter->FwAddrTypeWeek = filter->FwAddrTypeHoliday = 0;  // addresses
    filter->MailFwAddr = filter->FwAddrHoliday = "fw@example.org";
    filter->MailFwAddTitlePrefix = true;
    filter->MailFwTitlePrefix = "forward";
    item.Add(std::move(filter));
    fs::create_directories(Install() / "lib" / "mailchk");
    item.SaveToFile((Install() / "lib" / "mailchk" / "MAL0001.dat").string());
  }
  korv::test::ReadWatch listed(inbox), read(logFile);
  ASSERT_TRUE(listed.Armed() && read.Armed());
  StartService();
  const auto running = [&](const char* p) { return RunningPrograms(inst_->SysRoot()).count(p) > 0; };
  ASSERT_TRUE(WaitFor([&] { return running("filemonsvc") && running("msgmonsvc"); }, 60s)) << Log("smain.log");
  ASSERT_TRUE(WaitFor([&] { return running("mailmonsvc"); }, 60s)) << Log("smain.log");
  ASSERT_TRUE(dovecot->Deliver("watch@korvane.test",
                               "From: ops@example.com\r\nTo: watch@korvane.test\r\nSubject: alarm dialcmd\r\n\r\n"
                               "forward body\r\n"));
  // A command mail's request: its message text a block of the mail, which
  // the agent keeps as a file of the temp folder for the request.
  ASSERT_FALSE(CommandMail(*dovecot, ca,
                           korv::codec::TextToCp932("_$dialcmd_attachfile[CMEXF1.txt]\r\n"
                                                    "Subject: mailcmd dialcmd\r\n\r\nmailcmd の通知です。\r\n"
                                                    "_$dialcmd_attachfile_EOD\r\n"
                                                    "_$dialcmd\r\n-ni 0001 -fm %CMEXF1.txt%\r\n_$dialcmd_EOD\r\n"
                                                    "S3cret!"))
                   .empty());
  // One naming a file of the operator's folder, which dialcmd refuses.
  korv::test::WriteFileBytes(mine / "mailcmd.txt", "Subject: refused\r\n\r\nrefused\r\n");
  ASSERT_FALSE(CommandMail(*dovecot, ca,
                           "_$dialcmd\r\n-ni 0001 -fm " + (mine / "mailcmd.txt").string() + "\r\n_$dialcmd_EOD\r\nS3cret!")
                   .empty());
  ASSERT_TRUE(WaitFor([&] { return Log("snmpMon.log").find("1302-I") != std::string::npos; }, 60s)) << Log("snmpMon.log");
  ASSERT_TRUE(WaitFor([&] { return Log("Varazu.log").find("901-I") != std::string::npos; }, 60s)) << Log("Varazu.log");
  // The file and message monitors' first passes are through: what they
  // found then is old, the changes come after.
  ASSERT_TRUE(listed.WaitRead()) << "the file monitor never listed its folder\n" << Log("FMonDbg.log");
  ASSERT_TRUE(read.WaitRead()) << "the message monitor never read its file";
  korv::test::WriteFileBytes(inbox / "alarm.txt", "a,b\r\n");
  std::ofstream(logFile, std::ios::app) << "error DISKFULL on /var\n";
  korv::Process* trap = Start({"/usr/bin/snmptrap", "-On", "-M", "/nonexistent", "-m", "", "-v2c", "-c", "public",
                               "127.0.0.1:162", "103", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.4.1.99.11", "s", "port 3 down"});
  ASSERT_TRUE(trap);
  std::unique_ptr<contactsim::UnitSim> sim;
  ASSERT_TRUE(WaitFor([&] {
    return (sim = contactsim::UnitSim::Connect(contactsim::TextUnit(true), "127.0.0.1", port)) != nullptr;
  }, 20s));
  ASSERT_TRUE(sim->Report(0, 0x0001));

  struct Row {
    std::string name, subject, body;
    bool attached;  // the line names an attachment of the operator's
  };
  const Row rows[] = {
      {"trap", "trap dialcmd", "trap の通知です。", true},
      {"file", "file dialcmd", "file の通知です。", true},
      {"msg", "msg dialcmd", "msg の通知です。", true},
      {"contact", "contact dialcmd", "contact の通知です。", true},
      {"device", "device dialcmd", "device の通知です。", false},
      {"reply", "reply", "reply の通知です。", false},
      {"forward", "forward", "forward body", false},
      {"mailcmd", "mailcmd dialcmd", "mailcmd の通知です。", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(MailArrives(row.subject, {row.body}))
        << MailsText() << Log("mncmdsvc.log") << Log("snmpdbg.log") << Log("FMonDbg.log") << Log("MsgMonDbg.log")
        << Log("Varazu.log") << LogsNamed("evmon") << Log("MailAction.log") << LogsNamed("rtcl") << Log("Dialcmd.log");
    if (!row.attached) continue;
    for (const Mail& m : Mails()) {
      if (m.subject != row.subject) continue;
      EXPECT_EQ(m.attachments, std::vector<std::string>{row.name + "-note.txt"}) << MailsText();
      const auto text = m.attachedTexts.find(row.name + "-note.txt");
      ASSERT_NE(text, m.attachedTexts.end()) << MailsText();
      EXPECT_EQ(text->second, row.name + " note\n") << MailsText();
    }
    EXPECT_TRUE(fs::exists(mine / (row.name + ".txt")));
    EXPECT_TRUE(fs::exists(mine / (row.name + "-note.txt")));
  }
  EXPECT_TRUE(WaitFor([&] {
    return Logged("dialcmdが受け付けません(ファイルが一時フォルダ(temp)にありません：" + (mine / "mailcmd.txt").string() + ")");
  }, 30s)) << LogsNamed("Prctlhdr");
  EXPECT_TRUE(fs::exists(mine / "device.txt"));
  EXPECT_TRUE(fs::exists(mine / "reply-body.txt"));
  EXPECT_TRUE(WaitFor([&] { return Log("Varazu.log").find("921-W [127.0.0.1][No.1]") != std::string::npos; }, 30s))
      << Log("Varazu.log");
  // The requests' copies go with them.
  const auto copies = [&] {
    std::string left;
    for (const auto& e : fs::recursive_directory_iterator(Install() / "temp"))
      if (e.path().filename().string().find("-note.txt") != std::string::npos) left += e.path().string() + "\n";
    return left;
  };
  EXPECT_TRUE(WaitFor([&] { return copies().empty(); }, 60s)) << copies();
  ExpectServiceRuns();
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

// A command the administrator saved in a message group runs on the
// installation as it is (queued, the editor's start method); the same
// program named by a command mail is refused until the allow list of command
// execution names it, and then runs.
TEST_F(MonitorRoad, AGroupsCommandRunsWhileACommandMailNamingItNeedsTheAllowList) {
  std::string tmpl = korv::test::TempTemplate("korvroadcmd.XXXXXX");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path peer = tmpl;
  ::chmod(peer.c_str(), 0755);  // dovecot's own users reach its files
  struct RemovePeer {
    fs::path p;
    ~RemovePeer() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } removePeer{peer};
  korv::test::TestCa ca;
  ASSERT_TRUE(ca.Create(peer / "ca"));
  korv::test::DovecotPeer::Options po;
  po.users = {{"agent@korvane.test", "pw-agent"}};
  auto dovecot = korv::test::DovecotPeer::Start(peer / "dovecot", ca, po);
  ASSERT_TRUE(dovecot);
  const fs::path marks = inst_->Base() / "marks";
  fs::create_directories(marks);
  const fs::path logFile = inst_->Base() / "app.log";
  korv::test::WriteFileBytes(logFile, "started\n");
  SaveTextGroupWithCommand("cmd", logFile, "/usr/bin/touch", (marks / "group").string());
  // Not the installation's: command mails carried out, with the password
  // line they then need, and their command header taken from mails (a new
  // installation refuses every command mail): the allow list alone is left
  // to refuse the program.
  ASSERT_TRUE(korv::test::MailCommandsAllowed());
  std::string password;
  ASSERT_EQ(korv::strcipher::Encode("S3cret!", password), 0);
  ASSERT_TRUE(korv::test::MailCommandPassword(password));
  const std::string ini = (Install() / "program" / "korvane.ini").string();
  ASSERT_TRUE(korv::profile::WriteString(ini, "_$Command_Execution", "AllowMailProtocolHeader", "1"));
  StartService();
  ASSERT_TRUE(WaitFor([&] { return RunningPrograms(inst_->SysRoot()).count("msgmonsvc") > 0; }, 60s))
      << Log("smain.log");
  // A line the monitor reads once it watches the file: written again until
  // the command has run.
  EXPECT_TRUE(WaitFor([&] {
    std::ofstream(logFile, std::ios::app) << "error DISKFULL on /var\n";
    return WaitFor([&] { return fs::exists(marks / "group"); }, 3s);
  }, 90s)) << Log("MsgMonDbg.log") << Log("mncmdsvc.log");

  ASSERT_FALSE(CommandMail(*dovecot, ca, "_$Command_Execution[/usr/bin/touch " + (marks / "mail").string() + "]\r\nS3cret!").empty());
  EXPECT_TRUE(WaitFor([&] { return Logged("実行できないコマンドです。コマンド名：/usr/bin/touch"); }, 60s))
      << LogsNamed("rtcl") << Log("Message.log");
  EXPECT_FALSE(fs::exists(marks / "mail"));

  // Named in the allow list (as the permissions window stores it), the
  // program runs from a mail too.
  ASSERT_TRUE(korv::profile::WriteString(ini, "AllowCommandExecution", "/usr/bin/touch", "1"));
  ASSERT_FALSE(CommandMail(*dovecot, ca, "_$Command_Execution[/usr/bin/touch " + (marks / "allowed").string() + "]\r\nS3cret!").empty());
  EXPECT_TRUE(WaitFor([&] { return fs::exists(marks / "allowed"); }, 60s))
      << LogsNamed("rtcl") << Log("mncmdsvc.log") << Log("Message.log");
  ExpectServiceRuns();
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
  // A disk of its own: a loop ext4 volume (the editor offers volumes only).
  if (!fs::exists("/usr/sbin/mkfs.ext4") || !fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop volumes here";
  const fs::path img = inst_->Base() / "disk.img", mnt = inst_->Base() / "disk";
  {
    const int fd = ::open(img.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
    ::close(fd);
  }
  fs::create_directories(mnt);
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"/usr/sbin/mkfs.ext4", "-q", "-F", "-m", "0", img.string()},
                                               {"/usr/bin/mount", "-o", "loop", img.string(), mnt.string()}}) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    korv::Process* p = Start(argv, o);
    ASSERT_TRUE(p);
    ASSERT_EQ(korv::test::EndCode(*p, 60000), 0) << argv[0];
  }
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
    const auto drives = korv::drives::ListVolumes();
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
  // Nearly all that is free: far past the editor's 90 % of used space.
  struct statvfs v {};
  ASSERT_EQ(::statvfs(mnt.c_str(), &v), 0);
  const off_t fill = static_cast<off_t>(v.f_bavail * v.f_frsize) - (off_t{1} << 20);
  ASSERT_EQ(::fallocate(fd, 0, 0, fill), 0) << std::strerror(errno);
  ::close(fd);
  ExpectNotice("ディスク容量監視", {"しきい値", "監視値に到達しました"}, Log("diskmondbg.log") + Log("DiskcapMon.log"));
  ExpectOneTextWith("ディスク容量監視", {});
}


// SNMP traps: a linkDown trap from snmptrap to the monitor's port.
TEST_F(MonitorRoad, TrapMonitor) {
  {
    TKorvSnmpMonGrpList common(Lib("SnmpMon"));
    TKorvSnmpMonGrp g(Lib("SnmpMon"));
    g.Id = "road";
    g.MonitorAllTrap = false;
    g.MonitorGenericTrap = true;
    g.Generic.LinkDown = true;
    g.UseNet = true;
    g.NetIDList = {"0001"};
    g.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("snmpMon.log").find("1302-I") != std::string::npos; }, 60s))
      << Log("snmpMon.log") << Log("smain.log");
  korv::Process* trap = Start({"/usr/bin/snmptrap", "-On", "-M", "/nonexistent", "-m", "", "-v2c", "-c", "public",
                               "127.0.0.1:162", "103", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.4.1.99.11", "s", "port 3 down"});
  ASSERT_TRUE(trap);
  auto st = trap->Wait(20000);
  ASSERT_TRUE(st && st->ShellCode() == 0);
  ExpectNotice("SNMPトラップ監視 road", {"linkDown", "port 3 down"}, Log("snmpdbg.log"));
  ExpectOneTextWith("SNMPトラップ監視 road", {});
}

// Traps that cannot be received (the port taken by the test): the trap
// monitor mails the administrator the installed stop notice, which lies in
// the installation's templates, not in the temp folder dialcmd takes files
// from; it goes as a copy, and the template stays.
TEST_F(MonitorRoad, TrapReceptionStoppedMailsTheAdministrator) {
  {
    TKorvSnmpMonGrpList common(Lib("SnmpMon"));
    TKorvSnmpMonGrp g(Lib("SnmpMon"));
    g.Id = "road";
    g.MonitorAllTrap = true;
    g.Save();
  }
  {
    // Not the installation's: an administrator with a mail address (a new
    // installation has chosen none), whom the notice is for.
    TKorvStoreTurn turn(kUserRecord);  // loaded and saved as one writer
    TKorvNetUserList users((Install() / "lib" / "group" / "userlib.dat").string());
    ASSERT_NO_THROW(users.Load());
    auto u = std::make_unique<TKorvNetUser>();
    u->Name = "admin";
    u->MailAddress[0] = "admin@korvane.test";
    users.Add(std::move(u));
    ASSERT_NO_THROW(users.Save());
    ASSERT_TRUE(korv::test::UseAdministrator("admin"));
  }
  const fs::path tmpl = Install() / "data" / "Template" / "snmpMonSrvStop.txt";
  const std::string before = ReadFileBytes(tmpl);
  const int taken = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(162);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  StartService();
  EXPECT_TRUE(MailArrives("トラップ受信停止", {"SNMPトラップを受信するサービスが動作していないため"}))
      << MailsText() << Log("snmpMon.log") << Log("snmpdbg.log") << Log("mncmdsvc.log") << Log("Dialcmd.log");
  const std::string op = Log("snmpMon.log");
  EXPECT_NE(op.find("1315-I"), std::string::npos) << op;
  EXPECT_EQ(op.find("1316-E"), std::string::npos) << op;
  EXPECT_EQ(ReadFileBytes(tmpl), before);
  ::close(taken);
  ExpectServiceRuns();
}

// Services: a unit of the system manager stand-in that stops.
TEST_F(MonitorRoad, ServiceMonitor) {
  auto bus = korv::test::StartSystemdBus(inst_->Base() / "bus");
  ASSERT_TRUE(bus);
  bus->AddUnit("road.service", "[Unit]\nDescription=Road unit\n[Service]\nType=simple\nExecStart=/bin/sleep 300\n");
  ASSERT_EQ(korv::unit::Start("road").state, korv::unit::State::Active);
  {
    TKorvSrvmonGrpList common(Lib("SrvcMon"));
    common.LoadCommonSettings();
    // Not the installation's: a check every second and a start delay of
    // one second, so the test need not wait five minutes.
    common.MonitorInterval = 1;
    common.MonWaitTime = 1;
    common.SaveCommonSettings();
    TKorvSrvmonGrp g(Lib("SrvcMon"));
    g.Id = "road";
    g.MonType = 1;  // stop
    auto e = std::make_unique<TKorvSrvmonMonSrv>();
    e->ServiceName = "road";
    e->DisplayName = "Road unit";
    g.MonSrvs.Add(std::move(e));
    g.UseNet = true;
    g.NetIDList = {"0001"};
    g.Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("srvmndbg.log").find("Now Service Count") != std::string::npos; }, 60s))
      << Log("srvmndbg.log") << Log("smain.log");
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(korv::unit::Stop("road").state, korv::unit::State::Inactive);
  ExpectNotice("サービス監視 Road unit", {"road"}, Log("srvmndbg.log"));
  (void)korv::unit::Stop("road");
}

// Hosts by ping: the address of the namespace's network card goes away.
TEST_F(MonitorRoad, NetworkMonitor) {
  ASSERT_TRUE(devsim::AddLanInterface());
  {
    TKorvNMonGroup g;
    g.ID = "road";
    auto host = std::make_unique<TKorvNMonItem>();
    host->HostName = "router";
    host->IPAddress = "192.0.2.10";
    g.Add(std::move(host));
    g.UseNet = true;
    g.NetID = "0001";
    fs::create_directories(Lib("NetMon"));
    g.Save((fs::path(Lib("NetMon")) / "netmon_p.dat").string(), false);
  }
  ASSERT_TRUE(korv::test::NetMonitorEvery(5));
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("smain.log").find("setup completed") != std::string::npos &&
                                   Log("smain.log").find("netmonsvc") != std::string::npos; }, 60s))
      << Log("smain.log");
  std::this_thread::sleep_for(8s);
  auto del = korv::Process::Spawn({"ip", "addr", "del", "192.0.2.10/24", "dev", "lan0"});
  ASSERT_TRUE(del && del->Wait(10000));
  // The net's mail without a file of its own is the network monitor's
  // standard text, which names the host.
  ExpectNotice("ネットワーク監視 router", {"ホスト router の状態が変わりました。", "通知番号"}, Log("Netmon.log"));
  EXPECT_NE(Log("Netmon.log").find("ホスト router の状態が 停止 になりました"), std::string::npos) << Log("Netmon.log");
}


// Computers by the power monitor: the address of the namespace's network
// card goes away.
TEST_F(MonitorRoad, PowerMonitor) {
  ASSERT_TRUE(devsim::AddLanInterface());
  {
    // As the editor stores a group: the list's common settings with it.
    TKorvPowermonGrpList common(PowerMonSettingsDir());
    common.LoadCommonSettings();
    common.SaveCommonSettings();
    TKorvPowermonGrp g(PowerMonSettingsDir());
    g.Id = "road";
    // Not the installation's: a round every second (the editor's is minutes).
    g.MonitorCycleUnit = 0;
    g.MonitorCycleValue = 1;
    g.Hosts = std::make_unique<TKorvPowermonHostList>();
    auto host = std::make_unique<TKorvPowermonHost>();
    host->HostAddr = "192.0.2.10";
    host->HostName = "srv";
    host->SetMon = true;
    host->MonType = kPwrMonDown;
    g.Hosts->Add(std::move(host));
    g.UseNet = true;
    g.NetIDList = {"0001"};
    ASSERT_TRUE(g.Save());
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("PowerMon.log").find("2100-I") != std::string::npos; }, 60s))
      << Log("PowerMon.log") << Log("smain.log");
  std::this_thread::sleep_for(4s);
  auto del = korv::Process::Spawn({"ip", "addr", "del", "192.0.2.10/24", "dev", "lan0"});
  ASSERT_TRUE(del && del->Wait(10000));
  ExpectNotice("電源監視 srv 非稼動", {"電源監視からの通知です。", "srv"}, Log("PowerMon.log"));
}

// Received mail: a POP3 account on a private dovecot whose filter takes
// mails about a disk.
TEST_F(MonitorRoad, MailMonitor) {
  std::string tmpl = korv::test::TempTemplate("korvroadmail.XXXXXX");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path peer = tmpl;
  ::chmod(peer.c_str(), 0755);  // dovecot's own users reach its files
  korv::test::TestCa ca;
  ASSERT_TRUE(ca.Create(peer / "ca"));
  serviceEnv_.push_back({"SSL_CERT_FILE", ca.caCert.string()});
  korv::test::DovecotPeer::Options po;
  po.san = "DNS:localhost";
  po.users = {{"watch@korvane.test", "pw-watch"}};
  auto dovecot = korv::test::DovecotPeer::Start(peer / "dovecot", ca, po);
  ASSERT_TRUE(dovecot);
  {
    TKorvMailMonItem item;
    ASSERT_TRUE(korv::test::FillDovecotAccount(item, "road", dovecot->Pop3Port()));
    auto filter = korv::test::SubjectFilter("disk", "disk");
    filter->UseNet = true;
    filter->NetIDList = {"0001"};
    item.Add(std::move(filter));
    fs::create_directories(Install() / "lib" / "mailchk");
    item.SaveToFile((Install() / "lib" / "mailchk" / "MAL0001.dat").string());
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return RunningPrograms(inst_->SysRoot()).count("mailmonsvc") > 0; }, 60s))
      << Log("smain.log");
  ASSERT_TRUE(dovecot->Deliver("watch@korvane.test",
                               "From: ops@example.com\r\nTo: watch@korvane.test\r\nSubject: disk full\r\n\r\n"
                               "C: is full\r\n"));
  ExpectNotice("メール監視 disk full", {"disk full", "ops@example.com"}, Log("MailAction.log"));
  dovecot.reset();
  std::error_code ec;
  fs::remove_all(peer, ec);
}

}  // namespace

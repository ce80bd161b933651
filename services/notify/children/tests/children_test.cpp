// Child programs of the notification service across real processes: run
// conditions from hand-written definition files, start order and command
// lines, the rule per program when one ends, programs that cannot start,
// the set-up waits of the network monitor and the IP telephone service, and
// the stop of all children. Each child is a stand-in program that follows a
// plan; the service side runs in a forked process that leads its own
// process group, as the service does.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "mailconflib.h"
#include "korvnotify/belconf.h"
#include "korvnotify/children.h"
#include "korvnotify/state.h"
#include "korvrecords/mrb.h"
#include "logcore.h"

namespace fs = std::filesystem;
using namespace korv::notify;
using namespace korv::notify::children;
using Ms = std::chrono::milliseconds;

namespace {

// Programs whose run flag is expected whatever the settings say; the run-condition test adds them
// to each case's expected set. A set flag is not yet a start: agentsvc is in this list, yet it is
// created only when the mail box folder exists.
constexpr Child kAlways[] = {Child::AgentSvc, Child::MnCmdSvc, Child::Korvaned};

struct ServiceOptions {
  uint32_t boundMs = 5000;
  // The two pipes carry the set-up blocks of netmonsvc and ipphonesvc. A test that turns one on
  // also has to give that program a plan that sends its block or ends, since the service waits for
  // one or the other before it starts the next program.
  bool netmonPipe = false;
  bool iptelPipe = false;
  bool failMailConf = false;
};

class ChildrenTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_EQ(MakeInstallPaths(), 1);
    st = std::make_unique<DmState>();
    std::snprintf(st->dm_progname, sizeof st->dm_progname, "alertcore");
    regini = (Install() / "service" / "Korvsreg.ini").string();
    std::snprintf(st->dm_regini, sizeof st->dm_regini, "%s", regini.c_str());
    std::snprintf(st->dm_instpath, sizeof st->dm_instpath, "%s", Install().c_str());
    standin = Install() / "standin";
    beside = Install() / "beside";
    fs::create_directories(standin);
    fs::create_directories(beside);
    fs::create_directories(Install() / "program");
    fs::create_directories(Install() / "V2" / "bin");
    ::setenv("KORV_STANDIN_DIR", standin.c_str(), 1);
    // Programs that are looked up next to the service's own binary are found in this folder during
    // the test; PathOf has to place them in the same one.
    SetProgramFolder(beside.string());
    // Hooks are process-wide and several tests install lambdas that capture their locals by
    // reference. Clearing them here keeps a test from calling into the stack frame of the one
    // before it.
    SetHooks({});
  }
  void TearDown() override {
    // Whatever a failed test left running: the service and its group.
    for (pid_t pid : services) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    // stopEv is still -1 in tests that never called StartService, so there is nothing to close for
    // them. The event is closed after the kills above, when no service of this test is meant to
    // look at it any longer.
    if (stopEv >= 0) KORCloseEvent(stopEv);
    st.reset();
    KorvTest::TearDown();
  }

  // A definition file under service/lib, written as the editors do: CP932, CR LF.
  void Def(const std::string& folder, const std::string& file, const std::string& utf8) {
    // The carriage returns go in while the text is still UTF-8, where a line-feed byte cannot be
    // part of a longer character; the change to CP932 comes after. "[f]\n" thus ends up as the
    // five bytes [ f ] CR LF.
    std::string text;
    for (char c : utf8) {
      if (c == '\n') text += '\r';
      text += c;
    }
    const fs::path dir = Install() / "service" / "lib" / folder;
    fs::create_directories(dir);
    korv::test::WriteFileBytes(dir / file, korv::codec::TextToCp932(text));
  }
  // All settings go to the one ini file that st->dm_regini names, so the table tests drop every
  // setting of the previous case by removing regini. The assertion returns from this helper only;
  // the calling test runs on after a failed write.
  void Reg(const std::string& section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(korv::profile::WriteString(regini, section, key, value));
  }

  // Mirrors where the service looks for each program: korvaned under V2/bin, enumerators from
  // MdnMonSvc upwards beside the service, the others under program. The rule rests on the order of
  // the Child enumerators, so one inserted or moved across MdnMonSvc changes its folder here.
  // korvaned is tested first and so does not depend on its number.
  fs::path PathOf(Child c) const {
    const std::string name = ChildName(c);
    if (c == Child::Korvaned) return Install() / "V2" / "bin" / "korvaned";
    if (static_cast<int>(c) >= static_cast<int>(Child::MdnMonSvc)) return beside / name;
    return Install() / "program" / name;
  }
  // Installs the stand-in under the program's name with a plan per start.
  void Prog(Child c, const std::vector<std::string>& plan = {"run"}) {
    std::error_code ec;
    fs::remove(PathOf(c), ec);
    fs::create_symlink(korv::test::BuiltProgram("children_standin"), PathOf(c));
    std::string text;
    for (const auto& l : plan) text += l + "\n";
    korv::test::WriteFileBytes(standin / (std::string(ChildName(c)) + ".plan"), text);
  }
  // Every program that runs whatever the settings, each with the plan "run",
  // and the MDN monitor and the IP telephone service with the settings that
  // ask for them (a confirmation mailbox, a SIP server).
  void AlwaysProgs() {
    // Call this before any Prog with a special plan, because it resets these five programs to
    // "run", and after any removal of service/lib or regini, because it also writes the mailbox
    // and SIP settings that make mdnmonsvc and ipphonesvc start.
    for (Child c : kAlways) Prog(c);
    for (Child c : {Child::MdnMonSvc, Child::IpPhoneSvc}) Prog(c);
    Def("Network", "network.dat", "[Mail_Confirm]\nRecvMailAddrEntryCount=1\n");
    Reg("ROOT\\Setting\\IPPhone\\SipUA\\ServerInfo1", "ServerAddr", "192.0.2.1");
  }

  std::vector<std::string> Journal() const {
    std::istringstream in(korv::test::ReadFileBytes(standin / "journal"));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Compares whole lines, so "devmonsvc start" does not count "devmonsvc start -R". The restart
  // checks use this to tell a first start from a later one.
  int Count(const std::string& line) const {
    auto j = Journal();
    return static_cast<int>(std::count(j.begin(), j.end(), line));
  }
  // Position of the first matching line. A line that is absent gives -1, which is lower than any
  // real position, so an order comparison says something only once both lines are known to be in
  // the journal.
  int Index(const std::string& line) const {
    auto j = Journal();
    auto it = std::find(j.begin(), j.end(), line);
    return it == j.end() ? -1 : static_cast<int>(it - j.begin());
  }
  // Starts of a program, whatever its arguments.
  int Starts(const std::string& name) const {
    // Accepts the bare line or the line followed by a space and arguments. For the devmonsvc rule
    // case the journal holds "devmonsvc start" once and "devmonsvc start -R" twice, which gives 3.
    int n = 0;
    for (const auto& l : Journal())
      if (l == name + " start" || l.rfind(name + " start ", 0) == 0) ++n;
    return n;
  }
  // Every process the service created has ended (and was reaped).
  bool AllEnded() const {
    // Takes the process number from each successful CreateProcess line and probes it with signal
    // 0. A child that has ended but was not yet waited for still answers the probe, and a refusal
    // for lack of rights also means it exists, so ESRCH is the one result that counts as gone.
    // smain.log must hold only the run under test, or old process numbers are probed too.
    std::istringstream in(Log("smain.log"));
    const std::string key = "successful.pid=";
    for (std::string l; std::getline(in, l);) {
      const auto a = l.find(key);
      if (a == std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::atoi(l.c_str() + a + key.size()));
      if (pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH)) return false;
    }
    return true;
  }
  // Returns as soon as the line is there at least the given number of times, so a test that wants
  // an exact number still checks Count afterwards. False after ten seconds.
  bool WaitJournal(const std::string& line, int times = 1) const {
    return korv::test::WaitFor([&] { return Count(line) >= times; }, Ms(10000));
  }
  // Log files are in CP932; decoding them here lets the tests search for Japanese text with the
  // UTF-8 literals of this source.
  std::string Log(const char* name) const {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / name));
  }
  // Finds the text anywhere in the file, with no regard to which run wrote it. Tests that start
  // several services remove the log between them, otherwise a line of an earlier service would
  // satisfy the check.
  bool Logged(const std::string& text, const char* name = "smain.log") const {
    return Log(name).find(text) != std::string::npos;
  }

  // The service side: run conditions, start of every child, then a loop over
  // the stop event and the children's end channels. Ending (a rule that says
  // so, a failed start, the stop event) logs a TEST line, stops the children
  // and leaves the process with exit code 0, as the service does.
  korv::test::Child StartService(const ServiceOptions& opt = {}) {
    // Kept open by the test, as the service wrapper keeps it.
    if (stopEv < 0) stopEv = KOROpenEvent("KorvaneServiceStopEvent", 1);
    EXPECT_GE(stopEv, 0);
    // The event stays set after a stop. Without the reset a second service in the same test would
    // see it on its first pass through the loop and end at once.
    KORResetEvent(stopEv);
    // The lambda runs in a copy of the test process, so it may fill st and install hooks without
    // any effect on the test. It copies opt because StartService returns while the service is
    // still running.
    auto child = korv::test::ForkChild([this, opt] {
      ::setpgid(0, 0);
      DmState& s = *st;
      s.dm_log = LogOpen("smain", nullptr);
      s.dm_msglog = LogOpen("Message", nullptr);
      s.dm_ev_stop = KOROpenEvent("KorvaneServiceStopEvent", 0);
      // The pipes have to exist before dmain_exec_children runs, because the programs started
      // there send their set-up blocks into them and the service waits for those blocks.
      if (opt.netmonPipe) s.dm_pipe_isd = KORCreatePipe("korvane_tel_isd_in", 720, 0, nullptr);
      if (opt.iptelPipe) s.dm_pipe_iptel = KORCreatePipe(KORV_MRB_IPTEL_PIPE_NAME, KORV_MRB_SIZE, 0, nullptr);
      // The one way out of the service process, shared by both hooks and therefore by a failed
      // start, a child's end and the stop event. It never returns, so nothing after a call of
      // fatal or sigck is carried out.
      auto stopAll = [opt](DmState& d) {
        // A zero timeout only looks at the event. This has to happen before dmain_stop_processes,
        // which sets the same event itself when it was not set yet; asked later, the answer would
        // be yes in both cases.
        const bool stopWasSet = KORWaitEvent(d.dm_ev_stop, 0) == 0;
        // The network monitor has its own stop target apart from the list of the other children;
        // joined in one list, they share a single pass and a single time limit.
        std::vector<StopEntry> list = dmain_netmon_stop_target(d);
        for (auto& e : dmain_child_stop_targets(d)) list.push_back(e);
        const int killed = dmain_stop_processes(d, list, stopWasSet, opt.boundMs);
        LogPrintf(d.dm_log, "TEST stopped killed=%d", killed);
        dmain_close_children(d);
        LogClose(d.dm_log);
        LogClose(d.dm_msglog);
        // _exit runs no exit handlers and no destructors, which keeps the copied test framework
        // from reporting a second time. It also skips the flushing of stdio buffers, so that is
        // done by hand first.
        std::fflush(nullptr);
        ::_exit(0);
      };
      Hooks h;
      // Writes the failing call, its error number, the selector and errno in one line that the
      // tests match as text: a program file that does not exist gives "TEST end execl 51 0
      // errno=2", 2 being ENOENT. errno is read as an argument, before the logging itself can
      // change it.
      h.fatal = [stopAll](DmState& d, const char* f, int code, int sel) {
        LogPrintf(d.dm_log, "TEST end %s %d %d errno=%d", f, code, sel, errno);
        stopAll(d);
      };
      // Two kinds of callers arrive here. The loop below passes a null name, logged as "TEST sigck
      // - 0"; the wait for the network monitor's set-up passes the program's path, so the log
      // shows where the service was when it ended.
      h.sigck = [stopAll](DmState& d, const char* name, int n) {
        LogPrintf(d.dm_log, "TEST sigck %s %d", name ? name : "-", n);
        stopAll(d);
      };
      // 0 is the failure value of the conversion. The hook sets no errno, so the tests look for
      // the message up to "(LE:" and leave the number after it alone.
      if (opt.failMailConf) h.mailConfConvert = [] { return 0; };
      SetHooks(h);
      // The run flags decide which programs dmain_exec_children starts, so they are worked out
      // first, and both calls come after SetHooks because a failing start already goes through the
      // fatal hook.
      dmain_get_monitor_flags(s);
      dmain_exec_children(s);
      // Reached only when the whole start sequence has come back. Tests wait for this line to know
      // that the service is up, and take its absence as proof that a start ended the service
      // midway.
      LogPrintf(s.dm_log, "TEST started netmon_off=%d", s.dm_netmon_off);
      for (;;) {
        KorSimFdSet set;
        KOR_SIM_FD_ZERO(&set);
        KOR_SIM_FD_SET(s.dm_ev_stop, &set);
        // Set and channel list are built again on each pass: the select call leaves only the ready
        // entries in the set, and the channels change when a child is restarted or no longer
        // watched.
        const std::vector<int> chans = dmain_child_channels(s);
        for (int ch : chans) KOR_SIM_FD_SET(ch, &set);
        timeval tv{1, 0};
        if (KOR_SIM_SELECT(set.count, &set, nullptr, nullptr, &tv) <= 0) continue;
        // The stop event is looked at before the children. When a stop and a child's end arrive
        // together, the run is logged as a stop and not as the failure of that child, because
        // sigck does not return.
        if (KOR_SIM_FD_ISSET(s.dm_ev_stop, &set)) h.sigck(s, nullptr, 0);
        for (int ch : chans)
          if (KOR_SIM_FD_ISSET(ch, &set)) dmain_child_ended(s, ch);
      }
      return 1;
    });
    // Remembered so that TearDown can kill the service and its group if an assertion leaves the
    // test before it was stopped.
    services.push_back(child.pid);
    return child;
  }
  // waitpid with WNOHANG gives 0 while the process runs. If it has ended, this very call collects
  // its exit status, and a later WaitChild would find none, so use it where the service is
  // expected to be up.
  static bool Alive(const korv::test::Child& svc) {
    int status = 0;
    return ::waitpid(svc.pid, &status, WNOHANG) == 0;
  }
  // The programs in the order the service created them.
  std::vector<std::string> Created() const {
    // Keeps lines that have both the head and the success text, so failed starts do not appear,
    // while a restarted program appears once per creation. "CreateProcess(mdnmonsvc.exe)
    // successful.pid=41" gives "mdnmonsvc", and a full path ending in program/procmonsvc gives
    // "procmonsvc": the folder and a trailing .exe are dropped.
    std::vector<std::string> out;
    std::istringstream in(Log("smain.log"));
    const std::string head = "CreateProcess(", tail = ") successful.pid=";
    for (std::string l; std::getline(in, l);) {
      const auto a = l.find(head), b = l.find(tail);
      if (a == std::string::npos || b == std::string::npos) continue;
      std::string name = fs::path(l.substr(a + head.size(), b - a - head.size())).filename().string();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
      out.push_back(name);
    }
    return out;
  }
  bool WaitStarted() const {
    return korv::test::WaitFor([&] { return Logged("TEST started"); }, Ms(10000));
  }
  // Stops the service through the stop event; its exit code.
  int StopService(korv::test::Child& svc) {
    // The wait is well above the largest time limit the tests pass to the service, 5000 ms, so a
    // service that must first wait for stubborn children and kill them still comes back in time.
    KORSetEvent(stopEv);
    return korv::test::WaitChild(svc, Ms(20000));
  }

  std::unique_ptr<DmState> st;
  std::vector<pid_t> services;
  int stopEv = -1;
  std::string regini;
  fs::path standin, beside;
};

// ---- run conditions ----------------------------------------------------------------

struct FlagCase {
  // One set of files and settings with the programs it should switch on. `what` is put into the
  // trace so that a failure names its case.
  const char* what;
  std::vector<std::tuple<std::string, std::string, std::string>> files;     // folder, file, text
  std::vector<std::tuple<std::string, std::string, std::string>> settings;  // section, key, value
  std::set<Child> expected;  // besides the programs that always run
};

TEST_F(ChildrenTest, RunConditionsFollowTheDefinitionFilesAndSettings) {
  // Some cases mark limits that are easy to lose. A group count of -1 still switches diskmonsvc on
  // but not webmonmgr or powermonsvc. For a modem, "0,COM1" does not count and "3,COM3" does, yet
  // with EntryCount=1 Entry_1 is past the end and ignored. A mailchk file without MonitorType
  // counts as a transfer and brings in mailxfermgr, and XMAL003.dat is passed over because its
  // name does not begin with MAL.
  const std::vector<FlagCase> cases = {
      {"nothing configured", {}, {}, {}},
      {"common sections only",
       {{"ProcMon", "ProcMon.dat", "[_$ProcMonCmn]\nMonGroupCount=0\n"},
        {"FileMon", "FileMon.dat", "[_$FileMonCmn]\n"},
        {"DrvMon", "DrvMon.dat", "[_$DrvMonCmn]\n"},
        {"MsgMon", "MsgMon.dat", "[_$MsgMonCmn]\n[_$MsgMonStr]\n[_$MsgMonStr001]\n"},
        {"inputchk", "rincn.dat", "; 接点入力なし\n"}},
       {},
       {}},
      {"a group in each section list",
       {{"ProcMon", "ProcMon.dat", "[_$ProcMonCmn]\n[プロセス監視]\nInterval=5\n"},
        {"FileMon", "FileMon.dat", "[ファイル]\n"},
        {"DrvMon", "DrvMon.dat", "[_$DrvMonCmn]\n[ドライバ]\n"},
        {"MsgMon", "MsgMon.dat", "[_$MsgMonCmn]\n[_$MsgMonStr1]\n[メッセージ監視]\n"},
        {"inputchk", "rincn.dat", "[入力1]\nA=1\n"}},
       {},
       {Child::ProcMonSvc, Child::FileMonSvc, Child::DrvMonSvc, Child::MsgMonSvc, Child::ContactMonSvc}},
      {"group counts",
       {{"SrvcMon", "SrvMon.dat", "[_$SrvMonCmn]\nMonGroupCount=2\n"},
        {"SnmpMon", "SnmpMon.dat", "[_$SnmpMonCmn]\nMonGroupCount=1\n"},
        {"DiskcapMon", "DiskcapMon.dat", "[_$DiskcapMonCmn]\nMonGroupCount=3\n"},
        {"WebSrvMon", "websrvmon.dat", "[_$WebSrvMonCmn]\nMonGroupCount=1\n"},
        {"PowerMon", "powermon.dat", "[_$PowerMonCmn]\nMonGroupCount=1\n"}},
       {},
       {Child::SvcMonSvc, Child::TrapMonSvc, Child::DiskMonSvc, Child::WebMonMgr, Child::PowerMonSvc}},
      {"zero and negative group counts",
       {{"SrvcMon", "SrvMon.dat", "[_$SrvMonCmn]\nMonGroupCount=0\n"},
        {"DiskcapMon", "DiskcapMon.dat", "[_$DiskcapMonCmn]\nMonGroupCount=-1\n"},
        {"WebSrvMon", "websrvmon.dat", "[_$WebSrvMonCmn]\nMonGroupCount=-1\n"},
        {"PowerMon", "powermon.dat", "[_$PowerMonCmn]\nMonGroupCount=0\n"}},
       {},
       {Child::DiskMonSvc}},
      {"device monitor through a modem entry",
       {{"DevMon", "DevMon.dat",
         "[SERVICE]\nEntryCount=0\n[PLAMP]\nEntryCount=0\n[MODEM]\nEntryCount=2\nEntry_0=0,COM1\nEntry_1=3,COM3\n"}},
       {},
       {Child::DevMonSvc}},
      {"device monitor: modem entry beyond the count, zero fields",
       {{"DevMon", "DevMon.dat", "[MODEM]\nEntryCount=1\nEntry_0=0,COM1\nEntry_1=3,COM3\n"}},
       {},
       {}},
      {"device monitor through a service entry",
       {{"DevMon", "DevMon.dat", "[MSERV]\nEntryCount=1\n"}},
       {},
       {Child::DevMonSvc}},
      {"two POP3 mail monitors",
       {{"mailchk", "MAL001.dat", "[Own]\nMonitorType=1\n"},
        {"mailchk", "MAL002.dat", "[Own]\nMonitorType=1\nName=受信\n"},
        {"mailchk", "XMAL003.dat", "[Own]\nMonitorType=0\n"}},
       {},
       {Child::MailMonSvc, Child::Pop3Recv}},
      {"a transfer and a POP3 mail monitor",
       {{"mailchk", "MAL001.dat", "[Own]\nMonitorType=1\n"}, {"mailchk", "MAL002.dat", "[Own]\n"}},
       {},
       {Child::MailMonSvc, Child::Pop3Recv, Child::MailXferMgr}},
      {"GPS and CT line settings",
       {},
       {{"ROOT\\Setting\\GPSreader", "GPSused", "1"},
        {"ROOT\\Setting\\CTLine", "CTcardNumber", "1"},
        {"ROOT\\Setting\\CTLine", "ChannelNumber", "4"}},
       {Child::GpsMonSvc, Child::PbDetect}},
      {"CT line without channels",
       {},
       {{"ROOT\\Setting\\CTLine", "CTcardNumber", "1"}, {"ROOT\\Setting\\CTLine", "ChannelNumber", "0"}},
       {}},
      {"network monitor with hosts",
       {{"NetMon", "netmon_o.dat", "[サーバ群]\nHost0=srv1,10.0.0.1\n"}},
       {},
       {Child::NetMonSvc}},
      {"network monitor: actions only, no record, no parent",
       {{"NetMon", "netmon_o.dat", "[サーバ群]\nHost0=srv1,10.0.0.1\n"}},
       {{"ROOT\\Setting\\NetMon", "NetMonAction", "1"}},
       {}},
      {"network monitor: actions only but a parent",
       {{"NetMon", "netmon_o.dat", "[g1]\nHost0=a,10.0.0.1\n[g2]\nParentCount=1\nParentNode0=gw,10.0.0.254\n"}},
       {{"ROOT\\Setting\\NetMon", "NetMonAction", "1"}},
       {Child::NetMonSvc}},
      {"network monitor: actions only but records kept",
       {{"NetMon", "netmon_o.dat", "[g1]\nHost0=a,10.0.0.1\n"}},
       {{"ROOT\\Setting\\NetMon", "NetMonAction", "1"}, {"ROOT\\Setting\\Record\\network", "CycleType", "1"}},
       {Child::NetMonSvc}},
      {"network monitor type 1 reads netmon_p.dat",
       {{"NetMon", "netmon_o.dat", "[g1]\nHost0=a,10.0.0.1\n"}},
       {{"ROOT\\Setting\\NetMon", "NetMonType", "1"}},
       {}},
      // The IP telephone service for a line it can serve, the MDN monitor
      // for confirmations it can watch.
      {"SIP server of the older settings",
       {},
       {{"ROOT\\Setting\\IPPhone\\SipUA", "SipOwnServerAddr", "192.0.2.1"}},
       {Child::IpPhoneSvc}},
      {"SIP server list", {}, {{"ROOT\\Setting\\IPPhone\\SipUA\\ServerInfo1", "ServerAddr", "sip.example.test"}},
       {Child::IpPhoneSvc}},
      {"CT box as the device", {}, {{"ROOT\\Setting\\IPPhone", "DevType", "2"}}, {Child::IpPhoneSvc}},
      {"SIP settings without a server", {}, {{"ROOT\\Setting\\IPPhone\\SipUA", "SipLogService", "1"}}, {}},
      {"confirmation mailbox", {{"Network", "network.dat", "[Mail_Confirm]\nRecvMailAddrEntryCount=1\n"}}, {},
       {Child::MdnMonSvc}},
      {"confirmation web page", {{"Network", "network.dat", "[Mail_Confirm]\nWeb_DomainName=korvane.example.test\n"}},
       {}, {Child::MdnMonSvc}},
      {"mail confirmation section without either",
       {{"Network", "network.dat", "[Mail_Confirm]\nRecvMailAddrEntryCount=0\n"}},
       {},
       {}},
  };
  for (const FlagCase& fc : cases) {
    SCOPED_TRACE(fc.what);
    // Files and settings start empty for each case, but the same DmState is used throughout.
    // dmain_get_monitor_flags must therefore clear flags as well as set them; one left from the
    // case before would turn up in got.
    fs::remove_all(Install() / "service" / "lib");
    fs::remove(regini);
    for (const auto& [folder, file, text] : fc.files) Def(folder, file, text);
    for (const auto& [section, key, value] : fc.settings) Reg(section, key, value);
    dmain_get_monitor_flags(*st);
    std::set<Child> expected = fc.expected;
    expected.insert(std::begin(kAlways), std::end(kAlways));
    std::set<Child> got;
    // Walks over all children and not just the expected ones, so a program that is switched on by
    // mistake fails the case too.
    for (int i = 0; i < kChildCount; ++i)
      if (RunFlag(static_cast<Child>(i))) got.insert(static_cast<Child>(i));
    // Compared as names so that a failure prints readable text. Both sets are ordered by
    // enumerator, so the two lists line up without sorting.
    std::vector<std::string> gotNames, wantNames;
    for (Child c : got) gotNames.push_back(ChildName(c));
    for (Child c : expected) wantNames.push_back(ChildName(c));
    EXPECT_EQ(gotNames, wantNames);
    EXPECT_EQ(st->dm_netmon_off, expected.count(Child::NetMonSvc) ? 0 : 1);
    ASSERT_EQ(st->dm_children.size(), static_cast<size_t>(kChildCount));
    EXPECT_EQ(st->dm_children[static_cast<size_t>(Child::ProcMonSvc)].run, RunFlag(Child::ProcMonSvc) ? 1 : 0);
  }
}

// Confirmation records kept while no mailbox or web page is set any more
// (removed since they were written): the MDN monitor runs for their
// automatic deletion alone, unless that is switched off.
TEST_F(ChildrenTest, TheMdnMonitorRunsForTheCleanupWhileConfirmationRecordsAreKept) {
  // `records` is what the hook reports about kept confirmation records, `network` the text of
  // network.dat, `runs` the expected flag. None of the texts sets a mailbox or a web page, so a
  // true result can come from the clean-up alone.
  struct Case {
    const char* what;
    bool records;
    const char* network;
    bool runs;
  };
  const Case cases[] = {
      {"records kept, deletion on by default", true, "[Mail_Confirm]\nRecvMailAddrEntryCount=0\n", true},
      {"records kept, deletion switched on", true, "[Mail_Confirm]\nAutoDeleteMConfRec=1\n", true},
      {"records kept, deletion switched off", true, "[Mail_Confirm]\nAutoDeleteMConfRec=0\n", false},
      {"no record kept", false, "[Mail_Confirm]\nRecvMailAddrEntryCount=0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hooks h;
    // Answers in place of the look at the record files, so no case needs them on disk. It refers
    // to the loop's current case and is replaced at the start of the next pass.
    h.mailConfRecords = [&] { return c.records; };
    SetHooks(h);
    fs::remove_all(Install() / "service" / "lib");
    Def("Network", "network.dat", c.network);
    dmain_get_monitor_flags(*st);
    EXPECT_EQ(RunFlag(Child::MdnMonSvc), c.runs);
  }
}

TEST_F(ChildrenTest, UnusedNetworkMonitorDeletesItsWatchFile) {
  const fs::path logs = Install() / "netlogs";
  fs::create_directories(logs);
  korv::test::WriteFileBytes(logs / "netwatch.dat", "x");
  Reg("ROOT\\Setting\\Log", "LogFolder", logs.string());
  Def("NetMon", "netmon_o.dat", "[g1]\nHost0=a,10.0.0.1\n");
  // With a host and no action limit the monitor is wanted, so its watch file must survive. The
  // next two steps set NetMonAction to 1 with the same host, which has neither a parent nor
  // records kept; the monitor is then off and the same call removes the file.
  dmain_get_monitor_flags(*st);
  EXPECT_TRUE(fs::exists(logs / "netwatch.dat"));
  Reg("ROOT\\Setting\\NetMon", "NetMonAction", "1");
  dmain_get_monitor_flags(*st);
  EXPECT_FALSE(fs::exists(logs / "netwatch.dat"));
  EXPECT_FALSE(RunFlag(Child::NetMonSvc));
}

TEST_F(ChildrenTest, NetworkMonitorLoaderDecidesFromItsSummary) {
  Def("NetMon", "netmon_o.dat", "[g1]\nHost0=a,10.0.0.1\n");
  std::string seen;
  Hooks h;
  // The definition file names a host, so the built-in rules would switch the monitor on. A false
  // return from the loader has to override that. The path is recorded to show which file the
  // loader is asked to read when no NetMonType is set.
  h.loadNetMon = [&](DmState&, const std::string& path, NetMonSummary& out) {
    seen = path;
    out = {};
    return false;  // a load that failed: no network monitoring
  };
  SetHooks(h);
  dmain_get_monitor_flags(*st);
  EXPECT_EQ(seen, (Install() / "service" / "lib" / "NetMon" / "netmon_o.dat").string());
  EXPECT_FALSE(RunFlag(Child::NetMonSvc));
  EXPECT_EQ(st->dm_netmon_off, 1);
}

// ---- start ------------------------------------------------------------------------------

TEST_F(ChildrenTest, StartsTheConfiguredChildrenInOrderWithTheirCommandLines) {
  Def("NetMon", "netmon_o.dat", "[g1]\nHost0=a,10.0.0.1\n");
  Def("ProcMon", "ProcMon.dat", "[_$ProcMonCmn]\n[監視1]\n");
  Def("FileMon", "FileMon.dat", "[ファイル監視]\n");
  Def("DevMon", "DevMon.dat", "[PLAMP]\nEntryCount=1\n");
  Def("mailchk", "MAL1.dat", "[Own]\nMonitorType=0\n");
  Def("PowerMon", "powermon.dat", "[_$PowerMonCmn]\nMonGroupCount=1\n");
  Reg("ROOT\\Setting", "NewDesktopServicePort", "70000");  // low 16 bits: 4464
  // The mail box folder has to exist as a directory, or agentsvc would be left out of the start
  // order checked below.
  fs::create_directories(Install() / "boxes");
  Reg("ROOT\\Mail\\Path", "MsgBoxPath", (Install() / "boxes").string());
  {
    // linkmaker is asked for through a registry value and not through the ini file. The inner
    // block releases the key before the service is forked.
    std::unique_ptr<korv::reg::Key> key;
    ASSERT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\QELOS", key),
              korv::reg::Status::Ok);
    ASSERT_EQ(key->SetDword("MakeShortCut", 1), korv::reg::Status::Ok);
  }
  AlwaysProgs();
  // The 200 ms pause before each set-up block makes the order checks below meaningful: a service
  // that did not wait for the block would have started the next program well before it was sent.
  Prog(Child::NetMonSvc, {"sleep 200 irb 0 0 run"});
  Prog(Child::IpPhoneSvc, {"sleep 200 mrb 0 0 0 - run"});
  for (Child c : {Child::ProcMonSvc, Child::FileMonSvc, Child::LinkMaker, Child::DevMonSvc, Child::MailMonSvc,
                  Child::MailXferMgr, Child::PowerMonSvc})
    Prog(c);
  ServiceOptions opt;
  opt.netmonPipe = opt.iptelPipe = true;
  auto svc = StartService(opt);
  ASSERT_TRUE(WaitStarted()) << Log("smain.log");
  EXPECT_TRUE(Logged("TEST started netmon_off=0"));
  EXPECT_TRUE(Logged("alertcore:netmonsvc setup completed."));

  // The order is part of the expected behaviour: netmonsvc comes first and is awaited, korvaned
  // comes last. Created reads it from the service's own log, which the timing of the children
  // cannot disturb.
  const std::vector<std::string> order = {"netmonsvc", "agentsvc",   "procmonsvc",  "filemonsvc", "linkmaker",
                                           "mncmdsvc",  "devmonsvc",  "mdnmonsvc",   "mailmonsvc", "mailxfermgr",
                                           "ipphonesvc", "powermonsvc", "korvaned"};
  EXPECT_EQ(Created(), order);
  ASSERT_TRUE(WaitJournal("korvaned start -port 4464"));
  ASSERT_TRUE(WaitJournal("mailxfermgr start -t"));
  EXPECT_EQ(Count("mailxfermgr start -t"), 1);
  ASSERT_TRUE(WaitJournal("devmonsvc start"));
  EXPECT_EQ(Count("devmonsvc start"), 1);  // a first start has no -R
  // Each set-up is awaited before the next program starts. The programs
  // write their own start lines, so a later one may be in the journal before
  // an earlier one: wait for both lines before comparing.
  ASSERT_TRUE(WaitJournal("agentsvc start"));
  ASSERT_TRUE(WaitJournal("powermonsvc start"));
  EXPECT_LT(Index("netmonsvc irb send"), Index("agentsvc start"));
  EXPECT_LT(Index("ipphonesvc mrb send"), Index("powermonsvc start"));
  EXPECT_TRUE(Logged("alertcore:contactmonsvc.exe not executed."));
  EXPECT_TRUE(Logged("alertcore:pop3recv.exe not executed."));
  // The two lines show the two kinds of start: a program under the installation is logged with its
  // full path, one beside the service with its bare name and .exe.
  EXPECT_TRUE(Logged("CreateProcess(" + (Install() / "program" / "procmonsvc").string() + ") successful.pid="));
  EXPECT_TRUE(Logged("CreateProcess(mdnmonsvc.exe) successful.pid="));

  EXPECT_EQ(StopService(svc), 0);
  EXPECT_TRUE(Logged("TEST sigck - 0"));
  EXPECT_TRUE(Logged("TEST stopped killed=0")) << Log("smain.log");
  // A stopped program may notice the interrupt or the stop event first, and either is fine. The
  // sum of 1 says that it ended through one of them and wrote its end once.
  for (const char* name : {"netmonsvc", "agentsvc", "procmonsvc", "korvaned", "ipphonesvc", "mailxfermgr"}) {
    const int ended = Count(std::string(name) + " sigint") + Count(std::string(name) + " stopevent");
    EXPECT_EQ(ended, 1) << name;
  }
}

// A default installation asks for neither the MDN monitor nor the IP
// telephone service: neither starts, each is named; the confirmation
// status file is converted all the same (a failed conversion still ends
// the service).
TEST_F(ChildrenTest, TheMdnMonitorAndTheIpTelephoneServiceWaitForTheirSettings) {
  // AlwaysProgs is not used here, since it would write the very settings whose absence is tested.
  // Both programs are installed all the same, so it is the missing settings and not a missing file
  // that keeps them from starting.
  for (Child c : kAlways) Prog(c);
  for (Child c : {Child::MdnMonSvc, Child::IpPhoneSvc}) Prog(c);
  auto svc = StartService();
  ASSERT_TRUE(WaitStarted()) << Log("smain.log");
  EXPECT_TRUE(Logged("alertcore:mdnmonsvc.exe not executed.")) << Log("smain.log");
  EXPECT_TRUE(Logged("alertcore:ipphonesvc.exe not executed."));
  const auto created = Created();
  EXPECT_EQ(std::count(created.begin(), created.end(), "mdnmonsvc"), 0);
  EXPECT_EQ(std::count(created.begin(), created.end(), "ipphonesvc"), 0);
  EXPECT_EQ(StopService(svc), 0);

  fs::remove(Install() / "log" / "smain.log");
  ServiceOptions opt;
  opt.failMailConf = true;
  auto svc2 = StartService(opt);
  // The exit code is 0 even though the service failed, because the fatal hook leaves through
  // stopAll. The failure shows in the log lines only.
  EXPECT_EQ(korv::test::WaitChild(svc2, Ms(20000)), 0);
  EXPECT_TRUE(Logged("failed to convert the file.(LE:")) << Log("smain.log");
  EXPECT_TRUE(AllEnded());
}

TEST_F(ChildrenTest, AgentStartsOnlyWithAMailBoxFolder) {
  struct Case {
    const char* what;
    std::string box;  // relative to the installation; "" none
    bool makeDir, makeFile;
    const char* log;
  } cases[] = {
      {"no path", "", false, false, "alertcore:agentsvc not executed. MsgBox path none."},
      {"missing", "nobox", false, false, "alertcore:Fail in Get MsgBox Attr. Code[2] MsgBox["},
      {"a file", "boxfile", false, true, "alertcore:MsgBox is Not Directory. MsgBox["},
  };
  AlwaysProgs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the ini file takes away the path of the case before, which the first case, with no
    // path at all, and the later ones rely on.
    fs::remove(regini);
    if (!c.box.empty()) Reg("ROOT\\Mail\\Path", "MsgBoxPath", (Install() / c.box).string());
    if (c.makeFile) korv::test::WriteFileBytes(Install() / c.box, "x");
    dmain_get_monitor_flags(*st);
    // dmain_exec_agentd is called in the test process itself, without a forked service, so the log
    // has to be opened here. The pointer is set back to null after closing so that st keeps no
    // closed log.
    st->dm_log = LogOpen("smain", nullptr);
    dmain_exec_agentd(*st);
    LogClose(st->dm_log);
    st->dm_log = nullptr;
    EXPECT_TRUE(Logged(c.log)) << Log("smain.log");
    // The run flag says that the program is wanted; the folder is examined only at the start. So
    // the flag stays set while no process exists, and the service carries on without agentsvc.
    EXPECT_TRUE(RunFlag(Child::AgentSvc));
    EXPECT_EQ(ChildProcess(Child::AgentSvc), nullptr);
  }
  EXPECT_EQ(Count("agentsvc start"), 0);
}

// ---- rules when a child ends ---------------------------------------------------------

struct RuleCase {
  // The expected outcome of one program's end. The journal line is waitLine with the program's
  // name in front; endCode 0 means that the service must still be running afterwards.
  const char* what;
  Child child;
  std::vector<std::string> plan;
  std::string waitLine;  // journal line (of the child) to wait for
  int waitTimes;
  int starts;            // starts of the child in all
  int endCode;           // 0: the service runs on; else the error number it ends with
  const char* log = nullptr;
  int withR = 0;         // starts with "-R"
};

TEST_F(ChildrenTest, EndedChildrenAreRestartedLeftOrEndTheServiceByExitCode) {
  const int devEnd = ChildEndErrorNumber(Child::DevMonSvc);
  // The same exit code means different things per program: 1 restarts trapmonsvc, leaves gpsmonsvc
  // ended and stops the service for pbdetect. An exit code keeps only its low eight bits, so the
  // plan "exit -1" reaches the service as 255. Of the restarted programs only devmonsvc is given
  // -R, which withR counts.
  const RuleCase cases[] = {
      {"devmonsvc 1 twice: restarted twice with -R", Child::DevMonSvc, {"exit 1", "exit 1", "run"}, "running", 1, 3, 0,
       "alertcore:Restart devmonsvc.exe.", 2},
      {"devmonsvc 0: end", Child::DevMonSvc, {"exit 0"}, "exit 0", 1, 1, devEnd},
      {"trapmonsvc 1 then 2: restarted, then left", Child::TrapMonSvc, {"exit 1", "exit 2"}, "exit 2", 1, 2, 0,
       "alertcore:Restart trapmonsvc.exe."},
      {"trapmonsvc 0: left", Child::TrapMonSvc, {"exit 0"}, "exit 0", 1, 1, 0},
      {"trapmonsvc 3: end", Child::TrapMonSvc, {"exit 3"}, "exit 3", 1, 1, ChildEndErrorNumber(Child::TrapMonSvc)},
      {"pop3recv 1: restarted", Child::Pop3Recv, {"exit 1", "run"}, "running", 1, 2, 0, "alertcore:Restart pop3recv.exe."},
      {"pop3recv 2: end", Child::Pop3Recv, {"exit 2"}, "exit 2", 1, 1, ChildEndErrorNumber(Child::Pop3Recv)},
      {"gpsmonsvc 1: left", Child::GpsMonSvc, {"exit 1"}, "exit 1", 1, 1, 0},
      {"gpsmonsvc 255: end", Child::GpsMonSvc, {"exit -1"}, "exit -1", 1, 1, ChildEndErrorNumber(Child::GpsMonSvc)},
      {"pbdetect 2: left", Child::PbDetect, {"exit 2"}, "exit 2", 1, 1, 0},
      {"pbdetect 1: end", Child::PbDetect, {"exit 1"}, "exit 1", 1, 1, ChildEndErrorNumber(Child::PbDetect)},
      {"mdnmonsvc 1: left", Child::MdnMonSvc, {"exit 1"}, "exit 1", 1, 1, 0},
      {"procmonsvc 0: end, never restarted", Child::ProcMonSvc, {"exit 0"}, "exit 0", 1, 1,
       ChildEndErrorNumber(Child::ProcMonSvc)},
      {"korvaned 1: end", Child::Korvaned, {"exit 1"}, "exit 1", 1, 1, ChildEndErrorNumber(Child::Korvaned)},
  };
  for (const RuleCase& rc : cases) {
    SCOPED_TRACE(rc.what);
    // Journal, log, definitions and settings are all cleared, because the checks below count lines
    // and search the whole log; leftovers of the previous case would add starts or satisfy a
    // search.
    fs::remove(standin / "journal");
    fs::remove(Install() / "log" / "smain.log");
    fs::remove_all(Install() / "service" / "lib");
    fs::remove(regini);
    AlwaysProgs();
    // Each case configures the same full set of programs, most of them simply running. The one
    // with the special plan is then the only child that ends by itself, so any reaction of the
    // service belongs to it.
    Def("SnmpMon", "SnmpMon.dat", "[_$SnmpMonCmn]\nMonGroupCount=1\n");
    Def("DevMon", "DevMon.dat", "[SERVICE]\nEntryCount=1\n");
    Def("ProcMon", "ProcMon.dat", "[p]\n");
    Def("mailchk", "MAL1.dat", "[Own]\nMonitorType=1\n");
    Reg("ROOT\\Setting\\GPSreader", "GPSused", "1");
    Reg("ROOT\\Setting\\CTLine", "CTcardNumber", "1");
    Reg("ROOT\\Setting\\CTLine", "ChannelNumber", "1");
    for (Child c : {Child::TrapMonSvc, Child::DevMonSvc, Child::ProcMonSvc, Child::MailMonSvc, Child::Pop3Recv,
                    Child::GpsMonSvc, Child::PbDetect})
      Prog(c);
    // Comes after the loop on purpose: it replaces the "run" plan that the program was given
    // above.
    Prog(rc.child, rc.plan);
    const std::string name = ChildName(rc.child);
    auto svc = StartService();
    ASSERT_TRUE(WaitJournal(name + " " + rc.waitLine, rc.waitTimes)) << Log("smain.log");
    if (rc.endCode == 0) {
      // The service runs on: give it a moment to (wrongly) react, then stop it.
      const std::string last = rc.waitLine.rfind("exit ", 0) == 0 ? rc.waitLine.substr(5) : "1";
      // Waits until the service has logged the exit code, so that the pause after it really covers
      // the time after the rule was applied. For waitLine "exit 2" the code looked for is 2; for
      // "running" it is 1, the code of the ends that led to the restart.
      ASSERT_TRUE(korv::test::WaitFor([&] { return Logged("alertcore:" + name + ".exe rc=[" + last + "]"); }));
      std::this_thread::sleep_for(Ms(300));
      EXPECT_TRUE(Alive(svc)) << Log("smain.log");
      EXPECT_EQ(StopService(svc), 0);
      EXPECT_FALSE(Logged("TEST end")) << Log("smain.log");
      EXPECT_TRUE(Logged("TEST sigck - 0"));
    } else {
      EXPECT_EQ(korv::test::WaitChild(svc, Ms(20000)), 0);
      // The line holds program, error number and selector. For devmonsvc ending with 0 it reads
      // "TEST end devmonsvc", then the number from ChildEndErrorNumber, then 0.
      EXPECT_TRUE(Logged("TEST end " + name + " " + std::to_string(rc.endCode) + " 0")) << Log("smain.log");
    }
    EXPECT_TRUE(Logged("TEST stopped killed=0"));
    if (rc.log) {
      EXPECT_TRUE(Logged(rc.log));
    }
    // Checked in all cases, so it also shows that trapmonsvc and pop3recv are restarted without
    // -R, where withR is 0.
    EXPECT_EQ(Count(name + " start -R"), rc.withR);
    EXPECT_EQ(Starts(name), rc.starts)
        << korv::test::ReadFileBytes(standin / "journal") << Log("smain.log");
    EXPECT_TRUE(Logged("alertcore:" + name + ".exe terminated.("));
    // Every child still running was ended by the stop.
    EXPECT_TRUE(AllEnded());
  }
}

TEST_F(ChildrenTest, MailTransferEndingWithTwelveStopsTheMailMonitor) {
  AlwaysProgs();
  Def("mailchk", "MAL1.dat", "[Own]\nMonitorType=0\n");
  Prog(Child::MailMonSvc, {"run noint nostop mlm"});
  Prog(Child::MailXferMgr, {"sleep 300 exit 12"});
  auto svc = StartService();
  ASSERT_TRUE(WaitJournal("mailmonsvc mlmkill")) << Log("smain.log");
  EXPECT_TRUE(korv::test::WaitFor([&] { return Logged("KillMailMonSrvc: Set mailmonsvc.exe stop event."); }));
  std::this_thread::sleep_for(Ms(300));
  EXPECT_EQ(StopService(svc), 0);
  EXPECT_FALSE(Logged("TEST end")) << Log("smain.log");
  // Neither is watched any more: the stop waits for no one and kills no one.
  EXPECT_TRUE(Logged("TEST stopped killed=0"));
  EXPECT_EQ(Count("mailmonsvc start"), 1);
  EXPECT_EQ(Count("mailxfermgr start -t"), 1);
}

// ---- failed starts and set-ups --------------------------------------------------------

TEST_F(ChildrenTest, AChildThatCannotStartEndsTheService) {
  // The percent sign in extraLog stands for the full path of the missing program, which is known
  // only once the test's installation folder exists.
  struct Case {
    const char* what;
    Child missing;
    const char* extraLog;
  } cases[] = {
      {"configured monitor missing", Child::ProcMonSvc, nullptr},
      {"korvaned missing", Child::Korvaned, "CreateProcess(%) failed.(LE:2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(standin / "journal");
    fs::remove(Install() / "log" / "smain.log");
    Def("ProcMon", "ProcMon.dat", "[p]\n");
    AlwaysProgs();
    Prog(Child::ProcMonSvc);
    Prog(Child::MnCmdSvc, {"run noint nostop"});  // ends only when killed
    // All programs are installed first and one is taken away, so each case fails at exactly that
    // program and the rest could start.
    fs::remove(PathOf(c.missing));
    ServiceOptions opt;
    opt.boundMs = 500;
    auto svc = StartService(opt);
    EXPECT_EQ(korv::test::WaitChild(svc, Ms(20000)), 0);
    // An end at the start is reported with the name of the failed call, not of the program, and
    // errno 2 shows that the file was not found.
    EXPECT_TRUE(Logged("TEST end execl 51 0 errno=2")) << Log("smain.log");
    if (c.extraLog) {
      std::string want = c.extraLog;
      want.replace(want.find('%'), 1, PathOf(c.missing).string());
      EXPECT_TRUE(Logged(want)) << Log("smain.log");
    }
    // What did start was stopped.
    const auto created = Created();
    // procmonsvc is started before mncmdsvc and korvaned after it. With procmonsvc missing the
    // sequence stops too early for mncmdsvc; with korvaned missing mncmdsvc is already up and has
    // to be killed after the 500 ms limit. The number of killed programs therefore differs between
    // the cases and is left out of the check below.
    EXPECT_EQ(std::count(created.begin(), created.end(), "mncmdsvc"), c.missing == Child::ProcMonSvc ? 0 : 1);
    EXPECT_EQ(std::count(created.begin(), created.end(), "agentsvc"), 0);  // no mail box folder
    EXPECT_TRUE(Logged("TEST stopped killed="));
    EXPECT_TRUE(AllEnded());
  }
}

TEST_F(ChildrenTest, FailedMailConfirmationConversionEndsTheServiceBeforeTheMdnMonitor) {
  AlwaysProgs();
  ServiceOptions opt;
  opt.failMailConf = true;
  auto svc = StartService(opt);
  EXPECT_EQ(korv::test::WaitChild(svc, Ms(20000)), 0);
  EXPECT_TRUE(Logged("failed to convert the file.(LE:"));
  EXPECT_TRUE(Logged("file:Mlcffile.dat)"));
  EXPECT_TRUE(Logged("TEST end read 21 0"));
  const auto created = Created();
  // The conversion is tried just before the place of mdnmonsvc in the sequence, so mncmdsvc, which
  // comes earlier, was created and mdnmonsvc was not.
  EXPECT_EQ(std::count(created.begin(), created.end(), "mdnmonsvc"), 0);
  EXPECT_EQ(std::count(created.begin(), created.end(), "mncmdsvc"), 1);
  EXPECT_TRUE(AllEnded());
}

TEST_F(ChildrenTest, MailConfirmationRecordsOfTheFirstLayoutAreConverted) {
  const fs::path mconf = Install() / "MCONF";
  fs::create_directories(mconf);
  // The converter builds the new file under temp and renames it over the old one, so this folder
  // must exist or the conversion fails.
  fs::create_directories(Install() / "temp");
  // Records 1 and 3 in use (3 with its memo flag), 2 free: first layout.
  auto put32 = [](std::string& b, size_t at, uint32_t v) {
    // Lowest byte first, the order in which the converter reads its words.
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Starts from a record of zeros and replaces ranges by texts of the same length, so the size
  // stays 1436 and each shorter text is ended by the zeros behind it. The offsets are those of the
  // first layout.
  auto v1 = [&](uint32_t id, const std::string& user, const std::string& to, const std::string& subject) {
    std::string r(1436, '\0');
    put32(r, 0, id);
    put32(r, 4, 4711);          // AcceptID
    put32(r, 8, 1700000000);    // SendTime
    r[22] = 1;                  // SendStatus
    r.replace(26, user.size(), user);
    r.replace(47, 16, "reply@example.jp");
    r.replace(304, to.size(), to);
    r.replace(1076, 13, "ok@example.jp");
    r.replace(1333, subject.size(), subject);
    return r;
  };
  // 771 characters and the closing zero fill the 772 bytes of the old field exactly, the longest
  // text that field can hold with its zero.
  const std::string longTo(771, 't');
  // Three records of 1436 bytes make 4308 bytes. To count as converted the file would need at
  // least 3 x 2716 = 8148, so it is recognised as the first layout by its length alone.
  const std::string oldFile = v1(1, "yamada", "a@example.jp", "disk full") + std::string(1436, '\0') +
                              v1(3 | 0x40000000u, "suzuki", longTo, "\x8f\xe1\x8a\x51");  // CP932 text
  korv::test::WriteFileBytes(mconf / "Mlcffile.dat", oldFile);
  std::string index(4, '\0');
  // 0x5 has bits 0 and 2 set. The highest one gives 2 + 1 = 3 as the last record in use, which is
  // the record the converter examines to tell the layouts apart.
  put32(index, 0, 0x5);  // bits of records 1 and 3
  korv::test::WriteFileBytes(mconf / "Mlcfidx.bmp", index);

  ASSERT_EQ(::MailConfConvertV1toV2(), 1);
  const std::string now = korv::test::ReadFileBytes(mconf / "Mlcffile.dat");
  // The free record in the middle is written as well. Leaving it out would move record 3 to
  // another offset while the index still pointed to the old place.
  ASSERT_EQ(now.size(), 3u * 2716);
  auto field = [&](size_t rec, size_t off, size_t width) {
    const std::string f = now.substr(rec * 2716 + off, width);
    return f.substr(0, f.find('\0'));
  };
  EXPECT_EQ(now.substr(0, 26), oldFile.substr(0, 26));
  EXPECT_EQ(field(0, 26, 21), "yamada");
  EXPECT_EQ(field(0, 47, 513), "reply@example.jp");
  EXPECT_EQ(field(0, 560, 1540), "a@example.jp");
  EXPECT_EQ(field(0, 2100, 513), "ok@example.jp");
  EXPECT_EQ(field(0, 2613, 103), "disk full");
  EXPECT_EQ(now.substr(2716, 2716), std::string(2716, '\0'));  // the free slot stays free
  // The first 26 bytes are copied unchanged, so the memo flag in the record number survives; the
  // converter masks it only for its comparisons.
  EXPECT_EQ(now.substr(2 * 2716, 26), oldFile.substr(2 * 1436, 26));
  EXPECT_EQ(field(2, 560, 1540), longTo);
  EXPECT_EQ(field(2, 2613, 103), "\x8f\xe1\x8a\x51");
  EXPECT_EQ(korv::test::ReadFileBytes(mconf / "Mlcfidx.bmp"), index);
  // Converted once: a second call changes nothing, and no temporary file is left.
  ASSERT_EQ(::MailConfConvertV1toV2(), 1);
  // On the second call the file is 8148 bytes long and the word at offset 5432, without its memo
  // flag, is 3. That matches the last record in use, so the call returns before it creates a
  // temporary file.
  EXPECT_EQ(korv::test::ReadFileBytes(mconf / "Mlcffile.dat"), now);
  EXPECT_TRUE(fs::is_empty(Install() / "temp"));
}

TEST_F(ChildrenTest, NetworkMonitorSetUpResults) {
  // The plan gives the set-up result the monitor reports, or an end without any. serviceRuns
  // separates the two results that mean "no monitoring" from those that end the service; message
  // is expected only for the former.
  struct Case {
    const char* what;
    std::string plan;
    const char* expectLog;
    bool serviceRuns;
    const char* message;  // operation log text, or null
  } cases[] = {
      {"nothing to monitor (36)", "irb -1 36 sleep 200 exit 0", "TEST started netmon_off=1", true,
       "ネットワーク監視の対象ホストがないため"},
      {"no node manager library (37)", "irb -1 37 sleep 200 exit 0", "TEST started netmon_off=1", true,
       "ノードマネージャのライブラリ(NetMonOVW_DLLpath)がないため"},
      {"other failure", "irb -1 14 run", "TEST end koridmn 405 14", false, nullptr},
      {"ended before its set-up", "exit 3", "dmain_exec_ipsta_mon_d:IDMN rc=[3]", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(standin / "journal");
    fs::remove(Install() / "log" / "smain.log");
    // Both notices go to Message.log, so the one of the earlier case is removed together with the
    // journal and smain.log.
    fs::remove(Install() / "log" / "Message.log");
    AlwaysProgs();
    Def("NetMon", "netmon_o.dat", "[g1]\nHost0=a,10.0.0.1\n");
    Prog(Child::NetMonSvc, {c.plan});
    ServiceOptions opt;
    opt.netmonPipe = true;
    auto svc = StartService(opt);
    if (c.serviceRuns) {
      ASSERT_TRUE(WaitStarted()) << Log("smain.log");
      EXPECT_TRUE(Logged(c.expectLog)) << Log("smain.log");
      // The process was created and then ended by itself, yet the service reports it as not
      // executed and goes on with netmon_off=1, just as if no host had been configured.
      EXPECT_TRUE(Logged("alertcore:koridmn not executed."));
      EXPECT_TRUE(Logged(c.message, "Message.log")) << Log("Message.log");
      EXPECT_EQ(StopService(svc), 0);
      // Not watched, so not waited for at the stop.
      EXPECT_TRUE(Logged("TEST stopped killed=0"));
    } else {
      EXPECT_EQ(korv::test::WaitChild(svc, Ms(20000)), 0);
      EXPECT_TRUE(Logged(c.expectLog)) << Log("smain.log");
      EXPECT_FALSE(Logged("TEST started"));
      // netmonsvc is the first program and its set-up is awaited, so a failure there must leave
      // the later programs unstarted.
      EXPECT_EQ(Count("agentsvc start") + Count("mncmdsvc start"), 0);
    }
  }
  // The service's own end while the netmon start waits is its path and 0.
  EXPECT_TRUE(Logged("TEST sigck " + PathOf(Child::NetMonSvc).string() + " 0"));
}

TEST_F(ChildrenTest, IpPhoneSetUpNoticesAndFailure) {
  AlwaysProgs();
  // Four set-up blocks: the first three each produce a notice in Message.log, and the fourth, all
  // zeros, tells the service that the program is ready.
  Prog(Child::IpPhoneSvc, {"mrb 48 0 311 ja mrb 48 0 312 fr mrb 48 0 5 - mrb 0 0 0 - run"});
  ServiceOptions opt;
  opt.iptelPipe = true;
  auto svc = StartService(opt);
  ASSERT_TRUE(WaitStarted()) << Log("smain.log");
  const std::string msg = Log("Message.log");
  // The three texts belong to the blocks 311 ja, 312 fr and 5 in the order they were sent, so the
  // positions also show that the notices were written in that order.
  const auto a = msg.find("音声ガイダンスを日本語に切り替えました");
  const auto b = msg.find("音声ガイダンスが見つかりません");
  const auto c = msg.find("音声ガイダンスを切り替えられませんでした");
  EXPECT_NE(a, std::string::npos) << msg;
  EXPECT_NE(b, std::string::npos) << msg;
  EXPECT_NE(c, std::string::npos) << msg;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // The start goes on only after the ready block, the fourth.
  ASSERT_TRUE(WaitJournal("korvaned start -port 36000"));
  const auto j = Journal();
  const auto korvaned = std::find(j.begin(), j.end(), "korvaned start -port 36000");
  // Counts only the part of the journal before korvaned's start line. Had the service gone on
  // after one of the notices, fewer than four blocks would stand before it.
  EXPECT_EQ(std::count(j.begin(), korvaned, "ipphonesvc mrb send"), 4);
  EXPECT_EQ(StopService(svc), 0);

  fs::remove(standin / "journal");
  fs::remove(Install() / "log" / "smain.log");
  Prog(Child::IpPhoneSvc, {"mrb 7 5 0 - run"});
  auto svc2 = StartService(opt);
  EXPECT_EQ(korv::test::WaitChild(svc2, Ms(20000)), 0);
  EXPECT_TRUE(Logged("dmain_exec_ipphonesvc:ipphonesvc.exe start rc=5"));
  EXPECT_TRUE(Logged("TEST end ipphonesvc.exe " + std::to_string(ChildEndErrorNumber(Child::IpPhoneSvc)) + " 0"));
  // korvaned comes after ipphonesvc in the sequence, so the failed set-up must have kept it from
  // starting.
  EXPECT_EQ(Starts("korvaned"), 0);
  EXPECT_EQ(Count("ipphonesvc sigint"), 1);  // stopped with the others
  EXPECT_TRUE(AllEnded());
}

// ---- stop ---------------------------------------------------------------------------------

TEST_F(ChildrenTest, StopSignalsTheGroupSetsTheStopEventAndKillsWhatOutlivesTheBound) {
  // The plans give one child for each way to end: by the interrupt, by the stop event, and by
  // neither. diskmonsvc sets the stop off by ending itself, so the stop event is not yet set when
  // the stop begins and the service has to set it.
  AlwaysProgs();
  Def("ProcMon", "ProcMon.dat", "[p]\n");
  Def("FileMon", "FileMon.dat", "[f]\n");
  Def("DrvMon", "DrvMon.dat", "[d]\n");
  Def("DiskcapMon", "DiskcapMon.dat", "[_$DiskcapMonCmn]\nMonGroupCount=1\n");
  Prog(Child::ProcMonSvc);                          // ends on the console control event
  Prog(Child::FileMonSvc, {"run noint"});           // ends on the stop event
  Prog(Child::DrvMonSvc, {"run noint nostop"});     // ends on nothing
  Prog(Child::DiskMonSvc, {"sleep 500 exit 0"});    // its end stops the service
  ServiceOptions opt;
  opt.boundMs = 1500;
  const auto t0 = std::chrono::steady_clock::now();
  auto svc = StartService(opt);
  EXPECT_EQ(korv::test::WaitChild(svc, Ms(20000)), 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(Logged("TEST end diskmonsvc " + std::to_string(ChildEndErrorNumber(Child::DiskMonSvc)) + " 0"));
  EXPECT_TRUE(Logged("dmain_term:GenerateConsoleCtrlEvent(CTRL_C)"));
  EXPECT_TRUE(Logged("dmain_term:SetEvent(KORV_EVENT_STOPSRVC)"));
  EXPECT_TRUE(Logged("dmain_term:TeminateProcess(drvmonsvc.exe:0)")) << Log("smain.log");
  EXPECT_FALSE(Logged("TeminateProcess(procmonsvc.exe"));
  EXPECT_FALSE(Logged("TeminateProcess(filemonsvc.exe"));
  // Only drvmonsvc outlives the limit. The others have answered one of the two signals by then and
  // must not be in the count.
  EXPECT_TRUE(Logged("TEST stopped killed=1"));
  EXPECT_EQ(Count("procmonsvc sigint"), 1);
  EXPECT_EQ(Count("filemonsvc stopevent"), 1);
  EXPECT_EQ(Count("drvmonsvc sigint") + Count("drvmonsvc stopevent"), 0);
  // Two waits follow one another: diskmonsvc sleeps 500 ms before it ends, and the stop then waits
  // the full 1500 ms for drvmonsvc. A shorter run would mean that it was killed early.
  EXPECT_GE(took, Ms(1500 + 500));
  // The stop event stays set for everyone who looks later.
  const int ev = KOROpenEvent("KorvaneServiceStopEvent", 0);
  EXPECT_EQ(KORWaitEvent(ev, 0), 0);
  KORCloseEvent(ev);
}

TEST_F(ChildrenTest, StopFromTheStopEventPausesThenSignalsWithoutSettingItAgain) {
  AlwaysProgs();
  Prog(Child::MnCmdSvc, {"run nostop"});  // only the console control event ends it
  auto svc = StartService();
  ASSERT_TRUE(WaitStarted());
  EXPECT_EQ(StopService(svc), 0);
  EXPECT_TRUE(Logged("dmain_term:GenerateConsoleCtrlEvent(CTRL_C)"));
  // Here the test set the stop event, so stopWasSet is true and the service must not set it again.
  // mncmdsvc ignores that event, which makes its end proof that the interrupt is still sent to the
  // group.
  EXPECT_FALSE(Logged("dmain_term:SetEvent(KORV_EVENT_STOPSRVC)"));
  EXPECT_EQ(Count("mncmdsvc sigint"), 1);
  EXPECT_EQ(Count("korvaned stopevent") + Count("korvaned sigint"), 1);
  EXPECT_TRUE(Logged("TEST stopped killed=0"));
}

}  // namespace

namespace {

// How Message.log names the end of a program that stopped the service: as
// it ended, and a return of 0 there as the error end it is.
TEST(ChildEndTextTest, NamesTheEndAsItWasAndAReturnOfZeroAsAnError) {
  using K = korv::ExitStatus::Kind;
  // An ExitStatus holds the kind of end, the exit code and the signal number. A default-made
  // status and no status at all must both read as unknown, so a caller need not tell them apart.
  const struct {
    std::optional<korv::ExitStatus> status;
    const char* text;
  } cases[] = {
      {korv::ExitStatus{K::Exited, 1, 0}, "終了コード 1"},
      {korv::ExitStatus{K::Exited, 255, 0}, "終了コード 255"},
      {korv::ExitStatus{K::Exited, 0, 0}, "異常終了（戻り値 0）"},
      {korv::ExitStatus{K::Signaled, 0, SIGKILL}, "シグナル 9 (SIGKILL)"},
      {korv::ExitStatus{K::Signaled, 0, SIGSEGV}, "シグナル 11 (SIGSEGV)"},
      {korv::ExitStatus{}, "終了の仕方は不明"},
      {std::nullopt, "終了の仕方は不明"},
  };
  for (const auto& c : cases) EXPECT_EQ(korv::notify::children::ChildEndText(c.status), c.text);
}

}  // namespace

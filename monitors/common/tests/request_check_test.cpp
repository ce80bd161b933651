// Every monitor checks its net requests the way dialcmd checks them before
// it hands them to the command queue: a request dialcmd would refuse (a net
// that is no net ID, a group no installation can hold, a notice ID of the
// wrong form) is never queued, its medium fails and the monitor's public log
// names dialcmd's reason, never that it was sent; the same group with the
// installation's own net (0001 of group 001, which korvinit create makes) is
// queued and told as sent. Each monitor loads its group from the section its
// editor saves, in its own settings file, and notifies through its own
// routine, which writes its public line. A request target (the level-style
// groups' sender address) the default product model refuses is taken out and
// named in the sent line.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kobjlib.h"
#include "korv/codec.h"
#include "korvstats/korvlogfile.h"
#include "korv/test/dialcmd.h"
#include "korv/test/fixture.h"
#include "korvdrvmon/drvmon.h"
#include "korvfilemon/filemon.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/notifygroup.h"
#include "korvmsgmon/msgmon.h"
#include "korvpowermon/powergroup.h"
#include "korvpowermon/service.h"
#include "korvpowermon/target.h"
#include "korvsrvmon/srvmon.h"
#include "korvtrapmon/trapmon.h"
#include "korvwebmon/filtergroup.h"
#include "logcore.h"
#include "queue_standin.h"

namespace fs = std::filesystem;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;
using korv::helpers::CKorvProfile;

namespace {

std::string ReadUtf8(const fs::path& p) {
  return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
}

void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string out;
  for (char c : korv::codec::TextToCp932(utf8)) {
    if (c == '\n') out += '\r';
    out += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, out);
}

// The line of a log that holds both texts ("" when none does).
std::string LineWith(const std::string& log, const std::string& a, const std::string& b) {
  for (size_t at = 0; at < log.size();) {
    const size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return line;
    at = end + 1;
  }
  return {};
}

// The net a queued request names: its -ni value, else its last word.
std::string NetOf(const std::vector<std::string>& argv) {
  const std::string ni = OptionValue(argv, "-ni");
  return ni.empty() ? argv.back() : ni;
}

// One monitor: how it saves a group's net (the keys of its section), how it
// loads and notifies that group, where its public log is, and the numbers
// of its sent and failed lines.
struct Monitor {
  std::string name;
  std::function<std::string(const std::string& net, const std::string& notifyId)> netKeys;
  std::function<void(const std::string& id, const std::string& keys)> notify;
  std::string publicLog;  // the log's name as logcore names it
  std::string sent, failed;
  bool level() const { return netKeys(" ", " ").find("NetIDCount") != std::string::npos; }
};

std::string FlatNet(const std::string& net, const std::string& notifyId) {
  return "UseNet=1\nNetID=" + net + "\nNetNotifyID=" + notifyId + "\n";
}
std::string LevelNet(const std::string& net, const std::string& notifyId) {
  return "UseNet=1\nNetIDCount=1\nNetIDEntry0=" + net + "\nNetNotifyID=" + notifyId + "\nUseNetSetting=1\n";
}

class RequestCheckTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    for (const char* d : {"temp", "program", "watch"}) fs::create_directories(Install() / d);
  }
  size_t TempFiles() const {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(Install() / "temp")) n += e.is_regular_file();
    return n;
  }
  // The real dialcmd's last line in its public log for these words: how far
  // the request went (no service runs here, so a line it takes ends at the
  // hand-over).
  static constexpr const char* kHandedOver = "通知要求はサービスに受け付けられませんでした。(0)";
  std::string DialcmdVerdict(const std::vector<std::string>& words) {
    korv::test::RunDialcmd(korv::test::BuiltProgram("dialcmd"), words);
    std::string log = ReadUtf8(korv::logcore::LogFilePath("Dialcmd"));
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
    const size_t start = log.rfind('\n');
    std::string last = start == std::string::npos ? log : log.substr(start + 1);
    const size_t stamp = last.find("] ");
    return stamp == std::string::npos ? last : last.substr(stamp + 2);
  }
  fs::path Lib(const std::string& folder) const { return Install() / "service" / "lib" / folder; }

  std::vector<Monitor> Monitors() {
    std::vector<Monitor> m;
    m.push_back({"file", FlatNet,
                 [this](const std::string& id, const std::string& keys) {
                   const fs::path hit = Install() / "watch" / "found.txt";
                   korv::test::WriteFileBytes(hit, "x");
                   WriteCp932(Lib("FileMon") / "FileMon.dat", "[g]\nId=" + id + "\nFileMonType=0\nFileCount=1\nMonFile0=8,0," +
                                                                (Install() / "watch" / "*.*").string() + ",1\n" + keys);
                   CKorvLogFile debug("System", "fmondbg.log", true), op("FlMon", nullptr, false),
                       backup("FlMonBackup", nullptr, false);
                   korv::filemon::FileMonContext ctx;
                   ctx.installPath = Install().string();
                   ctx.debugLog = &debug;
                   ctx.operationLog = &op;
                   ctx.backupLog = &backup;
                   ctx.computerName = "testhost";
                   ctx.ownAddress = "127.0.0.1";
                   ctx.agentPort = "35000";
                   korv::filemon::CKorvFMonGroupList list(ctx);
                   list.Load();
                   ASSERT_EQ(list.m_groups.size(), 1u);
                   korv::filemon::CKorvFileStatus st;
                   st.path = hit.string();
                   list.m_groups[0]->Notify(st, *list.m_groups[0]->m_entries.at(0));
                   // The command list runs on a thread of its own that uses the group.
                   ASSERT_TRUE(korv::mon::WaitCommandThreads(std::chrono::seconds(20)));
                 },
                 "FlMon", "407-I", "408-E"});
    m.push_back({"message", FlatNet,
                 [this](const std::string& id, const std::string& keys) {
                   WriteCp932(Lib("MsgMon") / "MsgMon.dat", "[g]\nId=" + id + "\nUseMail=0\n" + keys);
                   CKorvLogFile debug("System", "mmondbg.log", true), op("MsgMon", nullptr, false);
                   korv::msgmon::MsgMonContext ctx;
                   ctx.installPath = Install().string();
                   ctx.debugLog = &debug;
                   ctx.operationLog = &op;
                   CKorvProfile ini((Lib("MsgMon") / "MsgMon.dat").string());
                   korv::msgmon::CKorvMsgMonGroup g("g", ctx);
                   g.Load(ini, Install().string());
                   g.NotifyAll();
                 },
                 "MsgMon", "423-I", "424-E"});
    m.push_back({"event log", FlatNet,
                 [this](const std::string& id, const std::string& keys) {
                   WriteCp932(Lib("MsgMon") / "EvlMon.dat", "[g]\nId=" + id + "\n" + keys);
                   CKorvLogFile debug("System", "mmondbg.log", true), op("MsgMon", nullptr, false);
                   korv::msgmon::MsgMonContext ctx;
                   ctx.installPath = Install().string();
                   ctx.debugLog = &debug;
                   ctx.operationLog = &op;
                   CKorvProfile ini((Lib("MsgMon") / "EvlMon.dat").string());
                   korv::msgmon::CKorvEvlMonGroup g("g", ctx);
                   g.Load(ini, Install().string());
                   g.NotifyEvent(korv::msgmon::CKorvEventHit{});
                 },
                 "MsgMon", "423-I", "424-E"});
    m.push_back({"driver", FlatNet,
                 [this](const std::string& id, const std::string& keys) {
                   WriteCp932(Lib("DrvMon") / "DrvMon.dat", "[g]\nId=" + id + "\n" + keys);
                   CKorvLogFile debug("System", "drvmndbg.log", false), op("Drvcmon", nullptr, false),
                       trace("DrvmonTrace", nullptr, false);
                   korv::drvmon::DrvMonLogs logs{&debug, &op, &trace};
                   korv::drvmon::CKorvDrvmonGrpList list(logs, Install().string());
                   CKorvProfile ini((Lib("DrvMon") / "DrvMon.dat").string());
                   korv::drvmon::CKorvDrvmonGrp g(logs, list);
                   g.Load(ini, "g");
                   g.NotifyAll(korv::drvmon::CKorvDrvItem{});
                 },
                 "Drvcmon", "1057-I", "1058-E"});
    m.push_back({"trap", LevelNet,
                 [this](const std::string& id, const std::string& keys) {
                   WriteCp932(Lib("snmpmon") / "snmpmon.dat", "[g]\nId=" + id + "\n" + keys);
                   CKorvLogFile debug("System", "snmpdbg.log", true), op("snmpMon", nullptr, false);
                   korv::trapmon::TrapMonLogs logs{&debug, &op};
                   CKorvProfile ini((Lib("snmpmon") / "snmpmon.dat").string());
                   korv::trapmon::CKorvTrapmonGrp g(logs, Lib("snmpmon").string(), true);
                   g.Read(ini, "g");
                   g.Notify(korv::trapmon::CKorvSnmpTrap{});
                 },
                 "snmpMon", "1307-I", "1308-E"});
    m.push_back({"web", LevelNet,
                 [this](const std::string& id, const std::string& keys) {
                   WriteCp932(Lib("websrvmon") / "websrvmon.dat", "[g]\nId=" + id + "\n" + keys);
                   CKorvProfile ini((Lib("websrvmon") / "websrvmon.dat").string());
                   korv::webmon::WebNotifyGroup g(id);
                   g.Load(ini, "g");
                   korv::webmon::WebGroupDef def;
                   def.section = "g";
                   def.id = id;
                   g.Notify(def, korv::webmon::MatchRecord{}, korv::webmon::PacketData{});
                 },
                 "WebSrvMon", "2060-I", "2061-E"});
    m.push_back({"service", LevelNet,
                 [this](const std::string& id, const std::string& keys) {
                   WriteCp932(Lib("SrvcMon") / "SrvMon.dat", "[g]\nId=" + id + "\n" + keys);
                   CKorvLogFile debug("System", "srvmndbg.log", true), op("SrvcMon", nullptr, false);
                   korv::srvmon::SrvMonLogs logs{&debug, &op};
                   korv::srvmon::CKorvSrvmonGrpList list(logs, Install().string());
                   CKorvProfile ini((Lib("SrvcMon") / "SrvMon.dat").string());
                   korv::srvmon::CKorvSrvmonGrp g(logs, list);
                   g.Load(ini, "g");
                   g.NotifyAll(korv::srvmon::CKorvSrvItem{});
                 },
                 "SrvcMon", "1254-I", "1255-E"});
    m.push_back({"power", LevelNet,
                 [this](const std::string& id, const std::string& keys) {
                   WriteCp932(Lib("PowerMon") / "targets7.dat", "[_Target]\nTargetTotalCount=0\n");
                   WriteCp932(Lib("PowerMon") / "powermon.dat", "[_$PowerMonCmn]\nPingTimeout=1\n[0007]\nId=" + id +
                                                                    "\nTargetFile=targets7.dat\n" + keys);
                   // The product service's stop event, which the monitor opens at its start.
                   auto stop = korv::kobj::CreateEvent("KorvaneServiceStopEvent", true, false);
                   ASSERT_TRUE(stop);
                   korv::powermon::PowerMonitorService svc;
                   ASSERT_TRUE(svc.Init());
                   ASSERT_TRUE(svc.LoadSettings());
                   ASSERT_EQ(svc.Groups().size(), 1u);
                   const korv::powermon::PowerMonitorGroup& g = *svc.Groups()[0];
                   korv::powermon::PowerNotifyGroup notify(svc, g.Name());
                   notify.CopyNotifySettings(g);
                   korv::powermon::ComputerTarget target;
                   target.name = "pc1";
                   notify.NotifyTargetEvent(g, target);
                 },
                 "PowerMon", "2112-I", "2113-E"});
    return m;
  }
};

TEST_F(RequestCheckTest, ARequestDialcmdRefusesIsNeverQueuedAndItsReasonIsInThePublicLog) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  struct Case {
    std::string id, net, notifyId;
    std::string reason;   // in the monitor's line; empty: sent
    std::string dialcmd;  // the real dialcmd's own line for the net and ID
  };
  const std::vector<Case> cases = {
      {"notanet", "n1", "", "連絡網IDが正しくありません [n1]", "通知要求のネットIDが正しくありません。(0)"},
      {"nogroup", "999/0001", "", "連絡網IDが正しくありません [999/0001]", "通知要求のネットIDが正しくありません。(0)"},
      {"shortid", "0001", "12", "Code[7] 宛先か通知内容の指定が足りないか正しくありません",
       "通知要求のオプションが正しくありません。(0)"},
      {"own", "0001", "0012", "", kHandedOver},
  };
  // The real dialcmd given the net and notice ID with a pager text: refused
  // where the monitors refuse, taken where they send.
  for (const Case& c : cases) {
    std::vector<std::string> words = {"+nolimitation", "-m", "x", "-ni", c.net};
    if (!c.notifyId.empty()) words.insert(words.end(), {"-id", c.notifyId});
    EXPECT_EQ(DialcmdVerdict(words), c.dialcmd) << c.id;
  }
  size_t queued = 0;
  for (const Monitor& m : Monitors()) {
    if (m.level()) {
      // A request target the default product model refuses: taken out, the
      // request goes from this machine and its line says so.
      SCOPED_TRACE(m.name + " target");
      m.notify("target", m.netKeys("0001", "0012") + "NetSenderAddr=192.0.2.9\nNetSenderPort=25\n");
      if (HasFatalFailure()) return;
      const std::string log = ReadUtf8(korv::logcore::LogFilePath(m.publicLog));
      ASSERT_TRUE(queue.WaitCount(queued + 1)) << log;
      const auto cmds = queue.Commands();
      queued = cmds.size();
      EXPECT_EQ(OptionValue(cmds.back().argv, "-to"), "");
      EXPECT_EQ(NetOf(cmds.back().argv), "0001");
      EXPECT_NE(LineWith(log, m.sent + " [target] ",
                         "(発信依頼先[192.0.2.9:25]は使えないため、この機器で依頼します: この製品では発信依頼先を指定できません)"),
                "")
          << log;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(m.name + " " + c.id);
      const size_t before = TempFiles();
      m.notify(c.id, m.netKeys(c.net, c.notifyId));
      if (HasFatalFailure()) return;
      const std::string log = ReadUtf8(korv::logcore::LogFilePath(m.publicLog));
      const std::string group = " [" + c.id + "] ";
      if (c.reason.empty()) {
        ASSERT_TRUE(queue.WaitCount(queued + 1)) << log;
        const auto cmds = queue.Commands();
        ASSERT_EQ(cmds.size(), queued + 1) << log;
        EXPECT_EQ(cmds.back().tag, "Dialcmd");
        EXPECT_EQ(NetOf(cmds.back().argv), "0001");
        EXPECT_EQ(OptionValue(cmds.back().argv, "-id"), "0012");
        queued = cmds.size();
        // The real dialcmd takes the line (no service runs here to take the
        // request itself: its answer is one of the service's, never 6 or 7).
        const std::vector<std::string> words(cmds.back().argv.begin() + 1, cmds.back().argv.end());
        EXPECT_EQ(DialcmdVerdict(words), kHandedOver);
        EXPECT_NE(LineWith(log, m.sent + group, "連絡網"), "") << log;
        EXPECT_EQ(LineWith(log, m.failed + group, ""), "") << log;
      } else {
        // Nothing reaches the queue, however long it is given.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(queue.Commands().size(), queued) << log;
        const std::string line = LineWith(log, m.failed + group, "(dialcmdが受け付けません: Code[");
        EXPECT_NE(line, "") << log;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_EQ(LineWith(log, m.sent + group, ""), "") << log;
        // What was made for the refused request is gone with it.
        EXPECT_EQ(TempFiles(), before);
      }
    }
  }
}

// A group's command that is a dialcmd request goes through the command
// queue, which starts it later: one dialcmd would refuse is never queued and
// the command's failed line names the reason; one it takes is queued.
TEST_F(RequestCheckTest, ACommandThatIsARefusedRequestIsNeverQueued) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  struct Row {
    std::string monitor, keys, sent, failed;
  };
  const std::string program = "~KorvInstPath~/program/dialcmd";
  const std::vector<Row> rows = {
      {"file", "UseCommand=1\nExeMethod=0\nExeCommandCount=1\nExeCommand0=" + program + ",", "409-I", "410-E"},
      {"trap", "UseCommand=1\nExeCommandCount=1\nExeCommand0=" + program + ",", "1309-I", "1310-E"},
  };
  std::vector<Monitor> all = Monitors();
  size_t queued = 0;
  for (const Row& r : rows) {
    const auto m = std::find_if(all.begin(), all.end(), [&](const Monitor& x) { return x.name == r.monitor; });
    ASSERT_NE(m, all.end());
    for (const std::string& net : {std::string("n1"), std::string("0001")}) {
      SCOPED_TRACE(r.monitor + " " + net);
      const std::string id = "cmd" + net;
      m->notify(id, r.keys + "\"-m x -ni " + net + "\"\n");
      if (HasFatalFailure()) return;
      const std::string log = ReadUtf8(korv::logcore::LogFilePath(m->publicLog));
      const std::string group = " [" + id + "] ";
      if (net == "0001") {
        ASSERT_TRUE(queue.WaitCount(queued + 1)) << log;
        const auto cmds = queue.Commands();
        EXPECT_EQ(cmds.back().tag, "MonitorCommand");
        EXPECT_EQ(OptionValue(cmds.back().argv, "-ni"), "0001");
        queued = cmds.size();
        EXPECT_NE(LineWith(log, r.sent + group, "dialcmd"), "") << log;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(queue.Commands().size(), queued) << log;
        EXPECT_NE(LineWith(log, r.failed + group, "(dialcmdが受け付けません: Code[6] 連絡網IDが正しくありません [n1])"), "")
            << log;
        EXPECT_EQ(LineWith(log, r.sent + group, ""), "") << log;
      }
    }
  }
}

}  // namespace

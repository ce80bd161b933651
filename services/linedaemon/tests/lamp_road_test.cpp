// Patrol-lamp items on the installation korvinit makes: a net saved by the
// class library the net editor uses (each item as its dialog fills it),
// walked by korvanesvc, alertcore, the real line daemon and the command
// queue receiver, to the tree's lamp simulators (relay converter on TCP and
// on a pseudo-terminal, NH-series lamp) and an ISA relay unit behind a real
// remote shell daemon, all in the test's own network namespace. Every lamp
// lights, or Message.log names it with the cause; a list names each lamp it
// did not reach.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/nondefault.h"
#include "korv/test/serviceroad.h"
#include "korvdat.h"
#include "netdat.h"
#include "rshpeer/rshpeer.h"
#include "walkpace.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace std::chrono_literals;

std::string Utf8(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// No program answers on this port.
constexpr int kDeadPort = 9;

class LampRoad : public korv::test::ServiceRoadTest {
 protected:
  void SetUp() override {
    // Before anything starts a thread: the lamps' ports are this test's.
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
    ServiceRoadTest::SetUp();
    if (HasFatalFailure()) return;
    TKorvRegDat().Load();
    work_ = Install().parent_path() / "sims";
    fs::create_directories(work_);
    ldtest::WalkWithoutPauses();
  }
  std::string Log(const std::string& name) const { return Utf8(Install() / "log" / name); }
  std::string Logs() const {
    std::string files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(Install() / "log", ec)) files += e.path().string() + "\n";
    return files + "Message.log:\n" + Log("Message.log") + "\nmncmdsvc.log:\n" + Log("mncmdsvc.log") + "\nsmodem.log:\n" +
           Log("smodem1.log");
  }
  void StartTree() {
    StartService();
    if (HasFatalFailure()) return;
    // The command queue's receiver is a child started beside the main loop.
    ASSERT_TRUE(WaitFor([&] { return Log("mncmdsvc.log").find("Start. MaxProcess[") != std::string::npos; }, 120s))
        << Smain() << Log("mncmdsvc.log");
  }
  int Dialcmd(const std::string& net) {
    const fs::path msg = Install() / "temp" / ("msg" + net + ".txt");
    korv::test::WriteFileBytes(msg, "Subject: lamps " + net + "\r\n\r\nrack 3 down\r\n");
    auto p = korv::Process::Spawn(
        {(Install() / "program" / "dialcmd").string(), "-ni", "001/" + net, "-fm", msg.string()});
    if (!p) return -1;
    auto st = p->Wait(30000);
    return st ? st->ShellCode() : -1;
  }

  // An item as the lamp dialog's OK stores it: the model, the connection,
  // the location and password as typed (the password enciphered, also when
  // empty), no calendar or channel; relays as its control-method dialog
  // sets them; the "do not wait" box.
  static std::unique_ptr<TKorvNetItemPLanp> Item(const std::string& title, int model, bool local,
                                                 const std::string& location, int com, const std::string& password,
                                                 bool wait) {
    auto l = std::make_unique<TKorvNetItemPLanp>();
    l->Title = title;
    if (model == 3 || model == 4) {
      l->PLampType = model;
      l->IsRemote = true;
      l->RemoteType = 2;
      l->NHLamp = "20000";  // red on
      l->NHBuzzer = model == 3 ? "3" : "2";
    } else {
      l->PLampType = 1;  // the relay maker of the installation
      l->IsRemote = !local;
      l->RemoteType = 2;  // a converter on the network
      l->RelayNo = local ? "3" : "2";
      l->Action = 1;
    }
    l->Location = location;
    l->Password = TKorvCrypt().Encode(password);
    l->SerialPort = com;
    l->NoWaitOfAction = !wait;
    return l;
  }
  static std::unique_ptr<TKorvNetItemPLanp> Relay(const std::string& title, const std::string& location, bool wait) {
    return Item(title, 1, false, location, 0, "", wait);
  }
  static std::unique_ptr<TKorvNetItemPLanp> Serial(const std::string& title, int com, bool wait) {
    return Item(title, 1, true, "", com, "", wait);
  }
  static std::unique_ptr<TKorvNetItemPLanp> Nh(const std::string& title, const std::string& location, bool wait) {
    return Item(title, 3, false, location, 0, "", wait);
  }
  static std::unique_ptr<TKorvNetItemPLanp> Isa(const std::string& title, const std::string& password, bool wait) {
    return Item(title, 4, false, "127.0.0.1", 0, password, wait);
  }

  fs::path work_;
};

TEST_F(LampRoad, EveryLampLightsOrIsNamedWithItsCause) {
  const std::string relayTable = "S -> G0\n* -> Y\n";
  std::map<std::string, std::unique_ptr<devsim::Sim>> sims;
  for (const char* name : {"net-wait", "net-nowait", "list-wait", "list-nowait"})
    sims[name] = std::make_unique<devsim::Sim>("relaysim", relayTable, std::vector<std::string>{"--tcp", "0", "--framed"},
                                               work_ / name);
  for (const char* name : {"nh-wait", "nh-nowait"})
    sims[name] = std::make_unique<devsim::Sim>("nhlampsim", "* -> <ACK>\n", std::vector<std::string>{"--tcp", "0"},
                                               work_ / name);
  sims["serial"] = std::make_unique<devsim::Sim>("relaysim", "S -> G2\nt5 -> Y\n* -> Y\n",
                                                 std::vector<std::string>{"--pty", "--contacts", "4"}, work_ / "serial");
  for (auto& [name, sim] : sims) ASSERT_TRUE(sim->Ok()) << name;
  // The machine has no serial line: the converter's simulator answers on a
  // pseudo-terminal as COM3.
  ASSERT_TRUE(korv::test::SerialPortAt(3, sims["serial"]->Ready()));
  // The ISA relay unit: answers its status request, records what it is sent.
  rshpeer::RshPeer unit(work_ / "isa",
                        "case \"$2\" in\n"
                        "  'ACOP'|'ACOP -p '*) printf '00000X00\\r\\n' ;;\n"
                        "esac\n");
  ASSERT_TRUE(unit.Ok());
  auto at = [&](const char* name) { return "127.0.0.1:" + std::to_string(sims[name]->Port()); };
  const std::string dead = "127.0.0.1:" + std::to_string(kDeadPort);
  const std::string unresolved = "lamp.nosuch.invalid:10000";

  const std::string group = KorvJoinPath(TKorvRegDat::GetGroupDir(), "group.001");
  {
    TKorvNet n("001");
    n.Comment = "lamps";
    n.AllNotify = true;  // every item, whatever the one before did
    n.Add(Relay("network", at("net-wait"), true));
    n.Add(Relay("network, not waited", at("net-nowait"), false));
    n.Add(Relay("list", at("list-wait") + "+" + dead, true));
    n.Add(Relay("list, not waited", at("list-nowait") + "+" + unresolved, false));
    n.Add(Nh("NH", at("nh-wait"), true));
    n.Add(Nh("NH, not waited", at("nh-nowait"), false));
    n.Add(Isa("ISA", "unit-pw", true));
    n.Add(Isa("ISA, not waited", "unit-pw", false));
    n.Add(Isa("ISA, not waited, no password", "", false));
    n.Add(Serial("serial", 3, true));
    n.Add(Serial("serial, not waited", 3, false));
    n.Add(Relay("gone", dead, true));
    n.AssignNewId(group, "0002", "001");
  }
  StartTree();
  ASSERT_EQ(Dialcmd("0002"), 0);

  // Each item's result line: lit, handed to the queue, started, or named.
  const std::string lit = "パトライトへの通知が成功しました。";
  const std::string queued = "パトライトへの通知をコマンドキューに渡しました。(動作の完了を待たない設定のため、点灯は確かめていません)";
  const std::string started = "パトライトへの通知のコマンドを起動しました。";
  const std::string single = "パトライトへの通知が失敗しました。(パトライト[" + dead + "]: ホストへのコネクトに失敗しました。 終了コード 1)";
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = Log("Message.log");
    return Count(log, lit) >= 5 && Count(log, queued) >= 4 && Count(log, started) >= 1 && Count(log, single) >= 1;
  }, 90s)) << Logs();

  // Every lamp that was there lit, waited for or through the queue.
  // (A relay converter is asked its status first, then switched.)
  for (auto& [name, sim] : sims) {
    const size_t least = name.rfind("nh-", 0) == 0 ? 1 : 2;
    EXPECT_TRUE(WaitFor([&] { return sim->Data("RECV").size() >= least; }, 30s)) << name << "\n" << Logs();
  }
  EXPECT_TRUE(WaitFor([&] { return unit.Commands().size() >= 3; }, 30s)) << Logs();

  // A list names each lamp it did not reach, with the cause: the one
  // waited for by the line daemon, the queued one by the queue's receiver.
  const std::string head = "通知番号\\[[0-9]+\\] ";
  const std::string refused = "パトライト[" + dead + "]への通知が失敗しました。(ホストへのコネクトに失敗しました。 終了コード 1)";
  const std::string nameless = "パトライト[" + unresolved +
                               "]への通知が失敗しました。(コマンドキューから実行: ホスト[lamp.nosuch.invalid]の名前解決できません。 終了コード 1)";
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = Log("Message.log");
    return log.find(refused) != std::string::npos && log.find(nameless) != std::string::npos;
  }, 60s)) << Logs();
  const std::string log = Log("Message.log");
  EXPECT_TRUE(std::regex_search(log, std::regex(head + "001,0002,\\*\\*\\*\\* パトライト\\[127\\.0\\.0\\.1:9\\]")))
      << log;
  // Nothing else failed; the queue refused nothing and logged each lamp's host and port.
  EXPECT_EQ(Count(log, "への通知が失敗しました。"), 3u) << log;
  const std::string queue = Log("mncmdsvc.log");
  EXPECT_EQ(queue.find("Refused"), std::string::npos) << queue;
  for (const char* name : {"net-nowait", "nh-nowait"}) {
    const std::string port = std::to_string(sims[name]->Port());
    EXPECT_NE(queue.find("[-p] [" + port + "]"), std::string::npos) << name << "\n" << queue;
  }
  EXPECT_EQ(queue.find("unit-pw"), std::string::npos) << queue;
  EXPECT_EQ(log.find("unit-pw"), std::string::npos) << log;
}

}  // namespace

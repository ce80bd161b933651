// The patrol-lamp worker: the options of a request, a network converter
// switched through the in-process lamp library (relay simulator), NH-series
// and ISA runs per location (bounded), the ISA password on standard input,
// and group entries that are not lamps.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "devsim/devsim.h"
#include "ld_fixture.h"
#include "logcore.h"
#include "linedaemon/lamp.h"
#include "strcipher.h"
#include "korv/test/nondefault.h"

namespace ldtest {
namespace {

using korv::linedaemon::BuildLampOptions;
using korv::linedaemon::LampOptions;
using korv::linedaemon::LampSettings;

TEST(LampOptionsTest, RelaysActionsAndOptionalTexts) {
  struct Case {
    int action;
    const char* relays;
    const char* wantAction;
    const char* wantRelays;
  } cases[] = {
      {1, "1,3", "-a on", "-s 1:3"},
      {2, "1,3", "", "-w 0000000000000101"},
      {1, "2,0,5", "-a on", "-s all"},
      {2, "0", "-a on", "-s all"},
      {0, "1,17", "-a off", "-s 1:17"},  // 17 is no relay: the pattern ignores it
      {2, "1,17", "", "-w 0000000000000001"},
      {1, "x", "-a on", "-s all"},         // not a number: all
  };
  for (const auto& c : cases) {
    LampSettings s;
    s.action = c.action;
    s.relays = c.relays;
    const LampOptions o = BuildLampOptions(s, 5);
    EXPECT_EQ(o.action, c.wantAction) << c.action << " " << c.relays;
    EXPECT_EQ(o.relays, c.wantRelays) << c.action << " " << c.relays;
    EXPECT_EQ(o.id, "-i 5");
  }
  LampSettings s;
  s.autoOff = 1;
  s.autoOffSec = 30;
  s.channel = 1;
  s.kind = 3;
  s.comport = 2;
  LampOptions o = BuildLampOptions(s, 1);
  EXPECT_EQ(o.autoOff, "-o 30");
  EXPECT_EQ(o.channel, "-c 0");
  EXPECT_EQ(o.maker, "");
  EXPECT_EQ(o.com, "-l COM2");
  s.action = 0;
  s.channel = 0;
  s.kind = 2;
  s.convCorp = 4;
  o = BuildLampOptions(s, 1);
  EXPECT_EQ(o.autoOff, "");  // only when switching on
  EXPECT_EQ(o.channel, "");
  EXPECT_EQ(o.maker, "-x 2");
  EXPECT_EQ(o.converter, "-y 4");
}

class LampWorkerTest : public LineDaemonTest {
 protected:
  void SetUp() override {
    LineDaemonTest::SetUp();
    if (HasFatalFailure()) return;
    work_ = Install() / "simwork";
    fs::create_directories(work_);
    fs::create_directories(Install() / "lib/group");
    record_ = work_ / "runs.txt";
  }
  KorvMrb Ask(const KorvMrb& m) {
    EXPECT_TRUE(Write(m));
    KorvMrb a{};
    EXPECT_TRUE(Read(a, 60000)) << Log();
    EXPECT_TRUE(Quiet(300)) << "answered once";
    return a;
  }
  static KorvMrb Net(int entry, int nstkid) {
    KorvMrb m = Block(KORV_MRB_LAMP);
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    (void)korv::records::SetFieldText(m.mrb_groupid, "001");
    (void)korv::records::SetFieldText(m.mrb_netid, "0001");
    m.mrb_entryno = entry;
    m.mrb_nstkid = nstkid;
    return m;
  }
  // A stand-in program in the program folder that records its arguments
  // and its standard input.
  void StandIn(const std::string& name) {
    const fs::path p = Install() / "program" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\nin=$(cat)\necho \"$* | $in\" >> '" << record_.string() << "'\n";
    ::chmod(p.c_str(), 0755);
  }
  std::vector<std::string> Runs() const {
    std::vector<std::string> out;
    std::ifstream in(record_);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::string MessageLog() const {
    return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("Message")));
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  fs::path work_, record_;
};

TEST_F(LampWorkerTest, DirectRequestSwitchesTheNetworkConverter) {
  devsim::Sim sim("relaysim", "S -> G0\nt5 -> Y\nh1 -> Y\n", {"--tcp", "0", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  Start();
  KorvMrb m = Block(KORV_MRB_LAMP);
  m.mrb_direct = 1;
  m.mrb_ns_status = KORV_MRB_DEST_DIRECT;
  m.mrb_nstkid = 77;
  auto& r = m.mrb_dest.direct.u.Relay;
  m.mrb_dest.direct.Media = KOR_MEDIA_RELAY;
  r.Action = 1;
  korv::test::PutField(r.RelayNo, "2");
  r.Remote = 1;
  r.LampType = 2;
  r.Corp = 1;
  korv::test::PutField(r.Addr, "127.0.0.1:%d", sim.Port());
  const KorvMrb a = Ask(m);
  EXPECT_EQ(a.mrb_type, KORV_MRB_LAMP);
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  EXPECT_EQ(a.mrb_result, 0);
  EXPECT_EQ(sim.Data("RECV"), (std::vector<std::string>{"S", "t5", "h1"}));
  EXPECT_TRUE(LogHas("-a on -s 2 -l 127.0.0.1 -p " + std::to_string(sim.Port()) + " -x 1 -i 77"));

  // Nobody listens: the lamp run fails and the request says so.
  sim.Stop();
  const KorvMrb b = Ask(m);
  EXPECT_EQ(b.mrb_rcode, -1);
  EXPECT_EQ(b.mrb_result, 215);
}

TEST_F(LampWorkerTest, NhAndIsaRunPerLocationWithinTheMaximum) {
  StandIn("nhlampdrv");
  StandIn("isarelaycmd");
  std::string locations;
  for (int i = 1; i <= 70; ++i) locations += "10.0.0." + std::to_string(i) + ":7000\n";
  WriteCp932(Install() / "lamps.txt", locations);
  const std::string pass = [] {
    std::string out;
    korv::strcipher::Encode("unit-secret", out);
    return out;
  }();
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                                       "[Settings]\n[0001]\n"
                                       "Entry0=nh,257,,1,1,0,1," +
                                           (Install() / "lamps.txt").string() +
                                           ",2,,0,,0,,1,20,,0,3,0,1,21340,3\n"
                                           "Entry1=isa,257,,1,1,0,1,[10.0.0.1]+[10.0.0.2],2," +
                                           pass +
                                           ",0,,0,,0,,,0,4,0,0,RYG,B1,ops,1:2:3\n"
                                           "Entry2=tel,0\n"));
  Start();
  KorvMrb a = Ask(Net(0, 9));
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  auto runs = Runs();
  EXPECT_EQ(runs.size(), 50u);  // NotifyPLampMaxCount
  // The lamps past the bound are named, not passed over.
  const std::string message = MessageLog();
  EXPECT_EQ(Count(message, "への通知が失敗しました。(一度に通知できるパトライトはNotifyPLampMaxCountの50台までです)"), 20u)
      << message;
  EXPECT_NE(message.find("パトライト[10.0.0.70:7000]"), std::string::npos) << message;
  ASSERT_FALSE(runs.empty());
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs[0], "-o 20 -p 7000 -red on -yellow off -green blink1 -blue blink2 -buzzer 2 -i 9 -l 10.0.0.1 | ");

  fs::remove(record_);
  a = Ask(Net(1, 10));
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  runs = Runs();
  std::sort(runs.begin(), runs.end());
  ASSERT_EQ(runs.size(), 2u);
  // The unit password reaches the command on its standard input only.
  EXPECT_EQ(runs[0], "-l 10.0.0.1 -u ops -pw - -lamp RYG -buzzer B1 -sound 1:2:3 -i 10 | unit-secret");
  EXPECT_EQ(Log().find("unit-secret"), std::string::npos);

  // An entry that is not a lamp.
  a = Ask(Net(2, 11));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 213);
}

// Not waited for, a lamp command goes to the command queue; without its
// receiver the item fails naming the lamp and why, and a list names each
// of its lamps.
TEST_F(LampWorkerTest, AQueueThatTakesNothingIsNamedLampByLamp) {
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                                       "[Settings]\n[0001]\n"
                                       "Entry0=one,257,,1,2,0,1,127.0.0.1:7001,2,,0,,0,,0,,,0,1,1,0\n"
                                       "Entry1=two,257,,1,2,0,1,127.0.0.1:7002+[::1]:7003,2,,0,,0,,0,,,0,1,1,0\n"));
  Start();
  const std::string why = "コマンドキューが受け付けませんでした: コマンドキュー(mncmdsvc)が動いていません。";
  KorvMrb a = Ask(Net(0, 21));
  EXPECT_EQ(a.mrb_rcode, -1) << Log();
  EXPECT_EQ(a.mrb_result, 215);
  EXPECT_EQ(MrbText(a), "\x1e(パトライト[127.0.0.1:7001]: " + why + ")");
  a = Ask(Net(1, 22));
  EXPECT_EQ(a.mrb_rcode, -1) << Log();
  EXPECT_EQ(MrbText(a), "\x1e(2台のパトライトのどれにも通知できませんでした)");
  // Each lamp of the list with its own port.
  const std::string message = MessageLog();
  for (const char* lamp : {"127.0.0.1:7002", "[::1]:7003"})
    EXPECT_NE(message.find("通知番号[22] 001,0001,**** パトライト[" + std::string(lamp) + "]への通知が失敗しました。(" + why + ")"),
              std::string::npos)
        << message;
}

}  // namespace
}  // namespace ldtest

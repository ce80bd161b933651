// Pager call-out on the simulated modem and TP1000 device: digits keyed in
// after the dial, paging centres, split messages, code files, failures;
// and the TP1000 call-out of both device generations.
#include <sstream>

#include "korv/test/nondefault.h"
#include "korv/test/tpsim.h"
#include "modem_fixture.h"
#include "pager_settings.h"
#include "tp_fixture.h"

namespace ldtest {
namespace {

class PagerModemTest : public ModemLineTest {
 protected:
  void SetUp() override {
    ModemLineTest::SetUp();
    // An ASSERT that fails in the base SetUp leaves only that function, so the check here stops
    // the settings from being written into an installation that is not ready.
    if (HasFatalFailure()) return;
    PagerSettings(Install());
  }
  // The answer of a pager request; the service's count echo follows it.
  KorvMrb Answer() {
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value. When
    // no pager block arrives the returned one can still be all zeros, which reads as rcode 0, so
    // it is the failed EXPECT here that marks the test.
    KorvMrb m{};
    EXPECT_TRUE(ReadType(KORV_MRB_BELL, m)) << Log();
    EXPECT_TRUE(Echo(m));
    return m;
  }
  // The digits keyed on the open line, in order, taken from the simulator's log. The prefix is
  // eight characters long, so "< ATX1DT77,;" gives "77,;". The first dial of a call does not carry
  // this prefix and is looked up separately.
  std::vector<std::string> Keyed() const {
    std::vector<std::string> out;
    std::istringstream in(sim_.Log());
    for (std::string l; std::getline(in, l);)
      if (l.rfind("< ATX1DT", 0) == 0) out.push_back(l.substr(8));
    return out;
  }
};

TEST_F(PagerModemTest, DigitsAreKeyedAfterTheDial) {
  StartLine("dial OK\n");
  ASSERT_TRUE(Write(PagerCall("0312345678:77", "acme", 1, "123456")));
  KorvMrb m = Answer();
  EXPECT_EQ(m.mrb_rcode, 0) << Log();
  EXPECT_EQ(MrbText(m), "mdmn_bell:ATD normal ended.");
  // The pager's own number is dialled; then the key, then the message with the suffix.
  EXPECT_TRUE(sim_.LogHas("DT0312345678,;"));
  // Comparing the whole list checks the order too, and that nothing else was keyed.
  EXPECT_EQ(Keyed(), (std::vector<std::string>{"77,;", "123456##,;"}));
  EXPECT_TRUE(sim_.LogHas("< ATZ"));
  EXPECT_TRUE(LogHas("mdmn_bell:Dial start. No=[0312345678:77]"));
}

TEST_F(PagerModemTest, PagingCentreThenThePagerNumber) {
  StartLine("dial OK\n");
  // The number dialled is the centre's. The pager's own number is keyed afterwards, without its
  // hyphens, and only then the message.
  ASSERT_TRUE(Write(PagerCall("03-1234-5678", "centre", 1, "99")));
  EXPECT_EQ(Answer().mrb_rcode, 0) << Log();
  EXPECT_TRUE(sim_.LogHas("DT0120000111,;"));
  EXPECT_EQ(Keyed(), (std::vector<std::string>{"0312345678,;", "99##,;"}));
}

TEST_F(PagerModemTest, LongFreeTextGoesInTwoCalls) {
  StartLine("dial OK\n");
  ASSERT_TRUE(Write(PagerCall("0312345678", "short", 2, "ABC")));
  EXPECT_EQ(Answer().mrb_rcode, 0) << Log();
  // In free text each letter becomes two digits: A 11, B 12, C 13. The first call takes 1112, the
  // second the remaining 13, and each ends with its own suffix.
  EXPECT_EQ(Keyed(), (std::vector<std::string>{"1112##,;", "13##,;"}));
  EXPECT_TRUE(LogHas("BellMessage is split. sleep(1) sec."));
}

TEST_F(PagerModemTest, CodeFileSentInPartsAndMessages) {
  // 40 digits go as 32 + 8; a sleep line sends what was read; "." ends the
  // first call's message.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += static_cast<char>('0' + i % 10);
  WriteCp932(Install() / "msg/page.bel", "; comment\n12-34\nsleep 1\n" + forty + "\n.\n*5#\n");
  StartLine("dial OK\n");
  ASSERT_TRUE(Write(PagerCall("0312345678", "acme", 0, "msg\\page.bel")));
  EXPECT_EQ(Answer().mrb_rcode, 0) << Log();
  // The comment line is not keyed and the hyphen is dropped. The forty digits break after the
  // fourth 01, so the second part is 23456789. In a code file the suffix is keyed by itself, once
  // at the "." and once at the end of the file.
  EXPECT_EQ(Keyed(), (std::vector<std::string>{"1234,;", forty.substr(0, 32) + ",;", forty.substr(32) + ",;",
                                               "##,;", "*5#,;", "##,;"}));
  EXPECT_TRUE(LogHas("mdmn_bell_file:sleep keyword specified.sleep(1)"));
  EXPECT_TRUE(fs::exists(Install() / "msg/page.bel"));  // a ready file is kept
}

TEST_F(PagerModemTest, FailuresAnswerOnce) {
  // With no retries the busy dial is answered after one attempt.
  ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "0"));
  StartLine("dial BUSY\n");
  // Unknown company.
  ASSERT_TRUE(Write(PagerCall("0312345678", "nobody", 1, "1")));
  KorvMrb m = Answer();
  EXPECT_EQ(m.mrb_rcode, -1);
  EXPECT_EQ(m.mrb_result, 227);
  // The dial is busy.
  ASSERT_TRUE(Write(PagerCall("0312345678", "acme", 1, "1")));
  m = Answer();
  EXPECT_EQ(m.mrb_rcode, -1);
  EXPECT_EQ(m.mrb_result, 7) << Log();
  // Neither request got as far as keying: one failed on its company, the other at the dial.
  EXPECT_TRUE(Keyed().empty());
  // Waits for a second answer to either request, which must not come.
  EXPECT_TRUE(Quiet(1500));
}

// The daemon without a line refuses telephone pagers.
class PagerNoLineTest : public LineDaemonTest {};

TEST_F(PagerNoLineTest, TelephonePagerNeedsALine) {
  PagerSettings(Install());
  Start();
  ASSERT_TRUE(Write(PagerCall("0312345678", "acme", 1, "1")));
  KorvMrb m{};
  // Takes the next block whatever its type, so the refusal has to be the first thing the daemon
  // sends.
  ASSERT_TRUE(Read(m, 20000)) << Log();
  EXPECT_EQ(m.mrb_type, KORV_MRB_BELL);
  EXPECT_EQ(m.mrb_rcode, -1);
  EXPECT_EQ(m.mrb_result, 217);
  // A TP1000 call-out too.
  KorvMrb tp = ModemLineTest::NetCall(5);
  tp.mrb_type = KORV_MRB_TPTEL;
  ASSERT_TRUE(Write(tp));
  ASSERT_TRUE(Read(m, 20000)) << Log();
  EXPECT_EQ(m.mrb_type, KORV_MRB_TPTEL);
  EXPECT_EQ(m.mrb_result, 217);
  EXPECT_TRUE(Quiet(1000));
}

// ---- TP1000 device -------------------------------------------------------------------

class TpCallTest : public LineDaemonTest {
 protected:
  void SetUp() override {
    LineDaemonTest::SetUp();
    if (HasFatalFailure()) return;
    WriteTpInstallation(Install());
    PagerSettings(Install());
    Keyword("ScriptPath_Callout", "tpout", false);
    Keyword("Script_Callout", "20", false);
    // Two redials after the first dial, with a pause of one second between them to keep the busy
    // test short.
    ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "2"));
    Keyword("dretrytime", "1");
    // The call-out script, one file for each box, starting at box 20. With the keys 1234 and then
    // 1 the call goes from the password in 20 to the message and menu in 21, and from there to 22,
    // which ends it.
    const char* boxes[][2] = {
        {"20", "tp_input_password,90,21,21,tp\\pass.txt\n"},
        {"21", "tp_notifymessage,defaultMessage,29\ntp_input_dial,91,1,22,2,21,tp\\guide.txt\n"},
        {"22", "tp_notifyend\nnext,end\n"},
        {"29", "tp_tp1000text,tp\\bye.txt\nnext,end\n"},
        {"90", "tp_finally\nnext,end\n"},
        {"91", "next,end\n"},
    };
    for (const auto& b : boxes) WriteCp932(Install() / "tpout" / b[0], b[1]);
  }
  void TearDown() override {
    sim_.Stop();
    LineDaemonTest::TearDown();
  }
  // The port is set up and tied to the tty in the simulator's folder, and the simulator is
  // started, before the daemon, which then finds a device behind COM4.
  void StartSerial(const std::string& transcript) {
    TpPort("4", 2, 0);
    ASSERT_TRUE(korv::test::SerialPortAt(4, (inst_->Base() / "tp" / "tty").string()));
    ASSERT_TRUE(sim_.Start(inst_->Base() / "tp", transcript));
    Start("COM4", 1);
  }
  // Blocks of other types are read and dropped while waiting, so a test must ask for types in the
  // order they arrive: CONFIRM before SCRIPTEND. On a timeout out is left as it was.
  bool ReadType(int type, KorvMrb& out, long ms = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      KorvMrb m{};
      if (!Read(m, 1000)) continue;
      if (m.mrb_type == type) {
        out = m;
        return true;
      }
    }
    return false;
  }
  static KorvMrb TpCall(int nstkid) {
    KorvMrb m = ModemLineTest::NetCall(nstkid);
    m.mrb_type = KORV_MRB_TPTEL;
    return m;
  }
  korv::test::TpSim sim_;
};

TEST_F(TpCallTest, SecondGenerationRunsTheCallOutScript) {
  StartSerial("generation 2\nkeys 1234 1\n");
  ASSERT_TRUE(Write(TpCall(61)));
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_CONFIRM, m)) << Log();
  EXPECT_EQ(m.mrb_nstkid, 61);
  ASSERT_TRUE(ReadType(KORV_MRB_SCRIPTEND, m)) << Log();
  EXPECT_EQ(m.mrb_result, 0) << Log();
  EXPECT_TRUE(Echo(m));
  EXPECT_TRUE(sim_.LogHas("! dial TS0311112222"));
  EXPECT_TRUE(sim_.LogHas("サーバーが停止しました"));
  EXPECT_FALSE(HoldsNumber(Log(), "1234"));
}

TEST_F(TpCallTest, FirstGenerationReadsTheLetter) {
  // The SUB: line becomes the subject, and ~UserName~ is filled from the group's entry, taro.
  WriteCp932(Install() / "tp/letter.txt", "SUB:停止\n~UserName~さんへ\n");
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                                       "[Settings]\n[0001]\nVoice=tp\\letter.txt\nEntry0=taro,0\n"));
  StartSerial("generation 1\n");
  ASSERT_TRUE(Write(TpCall(62)));
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_TPTEL, m)) << Log();
  EXPECT_EQ(m.mrb_rcode, 0) << Log();
  EXPECT_EQ(m.mrb_outcall, 1);
  EXPECT_EQ(MrbText(m), "mdmn_tp:ATD normal ended.");
  EXPECT_TRUE(Echo(m));
  // The password goes to the device, never into the log.
  EXPECT_TRUE(sim_.LogHas("! dial1 password"));
  EXPECT_TRUE(sim_.LogHas("Subject:停止"));
  EXPECT_TRUE(sim_.LogHas("taroさんへ"));
  // Shows that the password really was sent, so that its absence from the daemon's log means
  // something.
  EXPECT_NE(sim_.Log().find("1234"), std::string::npos);
  EXPECT_FALSE(HoldsNumber(Log(), "1234"));
}

// A letter written on Linux with characters CP932 lacks: the device speaks
// the rest of it, never a mark, and Message.log counts once what the voice
// left out.
TEST_F(TpCallTest, FirstGenerationLeavesOutWhatTheDeviceCannotSay) {
  // Written as UTF-8 bytes, since a conversion to CP932 here would lose the very characters under
  // test.
  korv::test::WriteFileBytes(Install() / "tp/letter.txt", "ディスク café 😀 髙 ①\n");
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                                       "[Settings]\n[0001]\nVoice=tp\\letter.txt\nEntry0=taro,0\n"));
  StartSerial("generation 1\n");
  ASSERT_TRUE(Write(TpCall(64)));
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_TPTEL, m)) << Log();
  EXPECT_EQ(m.mrb_rcode, 0) << Log();
  // Only é and the emoji go. The spaces on both sides of the emoji stay, hence two in a row, and 髙
  // and ① are kept because CP932 has them.
  EXPECT_TRUE(sim_.LogHas("ディスク caf  髙 ①")) << sim_.Log();
  EXPECT_EQ(sim_.Log().find("〓"), std::string::npos) << sim_.Log();
  const std::string log =
      korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("Message")));
  const std::string line = "通知要求(通知番号=64)の音声メッセージ[letter.txt]にCP932にない文字が2文字あり、音声ではその文字を読まずに伝えました。";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The second search starts one past the first match, so finding nothing proves the line was
  // written once.
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
}

TEST_F(TpCallTest, FirstGenerationBusyIsRedialled) {
  StartSerial("generation 1\nletter BUSY\n");
  ASSERT_TRUE(Write(TpCall(63)));
  KorvMrb m{};
  // The redials give no answers of their own: the first TPTEL block read already carries the final
  // busy result, 7, as on the modem.
  ASSERT_TRUE(ReadType(KORV_MRB_TPTEL, m)) << Log();
  EXPECT_EQ(m.mrb_rcode, -1);
  EXPECT_EQ(m.mrb_result, 7);
  EXPECT_TRUE(Echo(m));
  // DRetry 2: three dials in all.
  const std::string log = sim_.Log();
  size_t dials = 0;
  for (size_t p = 0; (p = log.find("! dial1", p)) != std::string::npos; ++p) ++dials;
  EXPECT_EQ(dials, 3u);
  EXPECT_TRUE(LogHas("mdmn_tp:Dial retry start.sleep(1)"));
}

TEST_F(TpCallTest, PagerDigitsThroughTheDevice) {
  StartSerial("generation 2\n");
  ASSERT_TRUE(Write(PagerCall("0312345678:77", "acme", 1, "4242")));
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_BELL, m)) << Log();
  EXPECT_EQ(m.mrb_rcode, 0) << Log();
  EXPECT_TRUE(Echo(m));
  // A pager request keeps its form on this device: the part before the colon is dialled, 77 is
  // keyed, then the message with its suffix.
  EXPECT_TRUE(sim_.LogHas("! dial TS0312345678"));
  EXPECT_TRUE(sim_.LogHas("< 77"));
  EXPECT_TRUE(sim_.LogHas("< 4242##"));
}

}  // namespace
}  // namespace ldtest

// Letters through the pager-mail service: the daemon on the modem
// simulator dials the nearest access points; a data call reaches the
// service stand-in (tests/pagermail_service.py, no Debian package speaks
// this service), which forwards mail letters to a real SMTP sink
// (aiosmtpd) where Python's email package reads them back.
#include <gtest/gtest.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include <fstream>

#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "modem_fixture.h"
#include "pagermail_service.h"

namespace ldtest {
namespace {

using korv::test::PyReadMail;
using korv::test::SmtpSink;

constexpr const char* kPassword = kServicePassword;

class NiftyTest : public ModemLineTest {
 protected:
  void SetUp() override {
    ModemLineTest::SetUp();
    if (HasFatalFailure()) return;
    sink_ = SmtpSink::Start(Install() / "sink");
    ASSERT_TRUE(sink_);
    WritePagerMailSettings(Install());
    ASSERT_TRUE(korv::test::UseOwnMessageFile("LetterMail", "lib\\letter.txt"));
    ASSERT_TRUE(korv::test::UseOwnMessageFile("LetterFax", "lib\\letter.txt"));
    WriteCp932(Install() / "lib/letter.txt",
               "Subject: 障害通知 ~notifynumber~\n利用者 ~UserName~ 様\nディスク容量が閾値を超えました。\n");
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                         "[taro]\nComment=当番\nTelephone1=0311112222\nPassword=" + Cipher("1234") +
                                             "\nFaxNumber=F0311113333\nMailAddress1=\nMailAddress2=taro@example.com\n"
                                             "MailAddress3=hanako@example.com\n"));
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                                         "[Settings]\n[0002]\nEntry0=taro,2\nEntry1=taro,3\n"));
    Keyword("debug", "100000");
  }
  void StartService(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(service_.Start(Install() / "pmservice", sink_->Port(), extra)) << service_.Output();
    port_ = service_.Port();
  }
  void StartDaemon(const std::string& transcript = "dial CONNECT\n") {
    StartLine(transcript + "data " + std::to_string(port_) + "\n");
  }

  // A letter request of net 0002 (entry 0 mail, entry 1 fax).
  static KorvMrb NetLetter(int type, int entry, int nstkid) {
    KorvMrb m = Block(type);
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    m.mrb_id = 2;
    korv::test::PutField(m.mrb_groupid, "001");
    korv::test::PutField(m.mrb_netid, "0002");
    m.mrb_entryno = entry;
    m.mrb_nstkid = nstkid;
    m.mrb_nstktime = static_cast<int32_t>(std::time(nullptr));
    return m;
  }
  static KorvMrb DirectFax(const std::string& number, int nstkid) {
    KorvMrb m = Block(KORV_MRB_FAX);
    m.mrb_direct = 1;
    m.mrb_ns_status = KORV_MRB_DEST_DIRECT;
    m.mrb_dest.direct.Media = KOR_MEDIA_FAX;
    (void)korv::records::SetFieldText(m.mrb_dest.direct.u.Fax.Number, number.c_str());
    m.mrb_nstkid = nstkid;
    m.mrb_nstktime = static_cast<int32_t>(std::time(nullptr));
    return m;
  }
  // Sends a request, reads its one answer and echoes the count.
  KorvMrb Ask(const KorvMrb& m, long ms = 90000) {
    EXPECT_TRUE(Write(m));
    KorvMrb a{};
    EXPECT_TRUE(Read(a, ms)) << Log();
    EXPECT_TRUE(Echo(a));
    EXPECT_TRUE(Quiet(300)) << "answered once";
    return a;
  }
  std::string Session(int n) const { return service_.Session(n); }
  std::string SimLog() const { return sim_.Log(); }
  std::string DialogueLogs() const {
    std::string all;
    for (auto& e : fs::directory_iterator(Install() / "service/Temp"))
      if (e.path().filename().string().rfind("nmail", 0) == 0)
        all += korv::codec::TextFromCp932(ReadFileBytes(e.path()));
    return all;
  }
  std::string FaxLog() const {
    return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("Fax", "")));
  }

  std::unique_ptr<SmtpSink> sink_;
  PagerMailService service_;
  int port_ = 0;
};

// A mail letter: the first access point refuses the call, the daemon hangs
// up and dials the next one, logs in and the letter reaches the mail server.
TEST_F(NiftyTest, MailLetterThroughTheSecondAccessPoint) {
  EXPECT_TRUE(korv::test::MailThroughPagerService());
  StartService({"--refuse", "1"});
  StartDaemon();
  const auto before = std::chrono::steady_clock::now();
  KorvMrb a = Ask(NetLetter(KORV_MRB_MAIL, 0, 41));
  EXPECT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log();
  EXPECT_EQ(MrbText(a), "mdmn_bell:ATD normal ended.");
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(5)) << "pause between access points";
  // Nearest first: 03, then 04 with its P written as a pause.
  const std::string sim = SimLog();
  const size_t first = sim.find("dial T0312340000 -> CONNECT"), second = sim.find("dial T04,22223333 -> CONNECT");
  ASSERT_NE(first, std::string::npos) << sim;
  ASSERT_NE(second, std::string::npos) << sim;
  EXPECT_LT(first, second);
  EXPECT_NE(sim.find("< ATH", first), std::string::npos) << "the failed access point is hung up";
  EXPECT_EQ(sim.find("0450001111"), std::string::npos) << "only MaxAp access points";
  EXPECT_EQ(Session(1), "refused\n");
  const std::string s2 = Session(2);
  EXPECT_NE(s2.find("ID korvuser\n<password ok>\nCMD MAIL\n"), std::string::npos) << s2;
  EXPECT_NE(s2.find("L TO:INET:taro@example.com,INET:hanako@example.com\n"), std::string::npos) << s2;
  EXPECT_NE(s2.find("L SUB:障害通知 41\n"), std::string::npos) << s2;
  EXPECT_NE(s2.find("CMD BYE"), std::string::npos) << s2;

  auto files = sink_->Messages(1, 20000);
  ASSERT_EQ(files.size(), 1u);
  std::string mail;
  for (const auto& l : PyReadMail(files[0])) mail += l + "\n";
  for (const char* line : {"H To: taro@example.com, hanako@example.com\n", "H Subject: 障害通知 41\n",
                           "B 利用者 taro 様\n", "B ディスク容量が閾値を超えました。\n"})
    EXPECT_NE(mail.find(line), std::string::npos) << line << mail;

  // The password went to the service only: masked in the dialogue log,
  // absent from the daemon's and the service operation logs.
  const std::string dlg = DialogueLogs();
  EXPECT_EQ(dlg.find(kPassword), std::string::npos);
  EXPECT_EQ(Log().find(kPassword), std::string::npos);
  EXPECT_EQ(FaxLog().find(kPassword), std::string::npos);
  EXPECT_NE(FaxLog().find("TO:INET:taro@example.com"), std::string::npos) << FaxLog();
  // Ring detection is armed again after the letter.
  EXPECT_NE(sim.find("< ATS0=", second), std::string::npos) << sim;
}

// A fax letter whose destination is F and a number goes through the
// service with the cover sheet first; a script that fails after its
// checkpoint still counts as delivered.
TEST_F(NiftyTest, FaxLetterThroughTheServiceCountsAfterCheckpoint) {
  // With a flow-control command the data connection is set up in command
  // mode: escape, the command, back online.
  Keyword("flow_start", "&K3");
  StartService({"--drop-at-bye"});
  StartDaemon();
  KorvMrb a = Ask(DirectFax("F0311113333", 42));
  EXPECT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log();
  EXPECT_NE(Log().find("belniftyml ended by fault(but, checkpoint passed)"), std::string::npos) << Log();
  const std::string fax = ReadFileBytes(service_.Dir() / "fax1.txt");
  EXPECT_EQ(fax.rfind("TO:F0311113333\n送付状 ", 0), 0u) << fax;
  EXPECT_NE(fax.find("差出人 監視センター\nSUB:障害通知 42\n"), std::string::npos) << fax;
  EXPECT_NE(Session(1).find("CMD FAX"), std::string::npos);
  EXPECT_NE(Session(1).find("dropped"), std::string::npos);
  const std::string sim = SimLog();
  const size_t dial = sim.find("dial T0312340000 -> CONNECT");
  ASSERT_NE(dial, std::string::npos) << sim;
  const size_t flow = sim.find("< AT&K3", dial);
  EXPECT_LT(sim.find("< +++", dial), flow) << sim;
  EXPECT_NE(sim.find("< ATO", flow), std::string::npos) << sim;
}

// Wrong password: every access point fails the script (205); the answer
// carries the failure once.
TEST_F(NiftyTest, LoginRefusedOnEveryAccessPoint) {
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting\\NIFTY", "Password", Cipher("wrong")));
  EXPECT_TRUE(korv::test::MailThroughPagerService());
  StartService();
  StartDaemon();
  KorvMrb a = Ask(NetLetter(KORV_MRB_MAIL, 0, 43));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 205) << Log();
  EXPECT_NE(Session(1).find("<password bad>"), std::string::npos);
  EXPECT_NE(Session(2).find("<password bad>"), std::string::npos);
  EXPECT_TRUE(sink_->Messages(0, 500).empty());
}

// Settings missing or wrong: user ID, script, access points; no line.
TEST_F(NiftyTest, RefusedWithoutSettings) {
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting\\NIFTY", "UserName", ""));
  EXPECT_TRUE(korv::test::MailThroughPagerService());
  StartService();
  StartDaemon();
  // Mail without a user ID: 221, nothing dialled.
  KorvMrb a = Ask(NetLetter(KORV_MRB_MAIL, 0, 45));
  EXPECT_EQ(a.mrb_result, 221) << Log();
  // A net entry of the wrong medium: 213.
  a = Ask(NetLetter(KORV_MRB_MAIL, 1, 46));
  EXPECT_EQ(a.mrb_result, 213) << Log();
  EXPECT_EQ(SimLog().find("dial "), std::string::npos);
}

TEST_F(NiftyTest, NoScriptOrNoAccessPoint) {
  EXPECT_TRUE(korv::test::MailThroughPagerService());
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting\\NIFTY", "AreaCode", "06"));
  StartService();
  WriteCp932(Install() / "service/data/nifty/ap.txt", "X6 0612 OSAKA 1\n");
  StartDaemon();
  KorvMrb a = Ask(NetLetter(KORV_MRB_MAIL, 0, 47));
  EXPECT_EQ(a.mrb_result, 204);
  EXPECT_NE(Log().find("nifty telephone addres doesn't exist. prefix=[06]"), std::string::npos) << Log();
  fs::remove(Install() / "service/data/nifty/main.scr");
  a = Ask(NetLetter(KORV_MRB_MAIL, 0, 48));
  EXPECT_EQ(a.mrb_result, 204);
  EXPECT_NE(Log().find("belniftytst:file open error:"), std::string::npos) << Log();
  EXPECT_EQ(SimLog().find("dial "), std::string::npos);
}

// The daemon without a line refuses letters (217) and answers at once.
TEST_F(NiftyTest, NoLine) {
  EXPECT_TRUE(korv::test::MailThroughPagerService());
  Start();
  for (int type : {KORV_MRB_FAX, KORV_MRB_MAIL}) {
    EXPECT_TRUE(Write(NetLetter(type, type == KORV_MRB_FAX ? 1 : 0, 49)));
    KorvMrb a{};
    ASSERT_TRUE(Read(a, 20000)) << Log();
    EXPECT_EQ(a.mrb_rcode, -1);
    EXPECT_EQ(a.mrb_result, 217);
    EXPECT_TRUE(Quiet(300));
  }
}

}  // namespace
}  // namespace ldtest

namespace ldtest {
namespace {

// Script corners: a failed LEVEL1 wait is ignored, -putint of access
// point kind 4 sends nothing, a letter longer than FAX_max stops at the
// limit, and a -goto to a label above ends the run with success (no -bye:
// the dialogue log stays, the password in it as "*").
TEST_F(NiftyTest, ScriptCorners) {
  EXPECT_TRUE(korv::test::MailThroughPagerService());
  Keyword("FAX_max", "3");
  WriteCp932(Install() / "service/data/nifty/main.scr",
             ":top\n"
             "-find 20 \"ID:\"\n"
             "-write \\uid\n"
             "-find 10 \"Password:\"\n"
             "-write \\pwd\n"
             "-find 10 \"LOGIN OK\"\n"
             "-find 1 \"NEVER SENT\" LEVEL1\n"
             "-putint 5\n"
             "-write MAIL\n"
             "-find 10 \"LETTER>\"\n"
             "-putmail \\file\n"
             "-write \".\"\n"
             "-find 30 \"送信完了\"\n"
             "-goto top\n"
             "-write BYE\n");
  StartService();
  StartDaemon();
  const auto before = std::chrono::steady_clock::now();
  KorvMrb a = Ask(NetLetter(KORV_MRB_MAIL, 0, 60));
  EXPECT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20)) << "-putint waited";
  EXPECT_NE(Log().find("bel_nifty_putmail_script:Mail lines over the limit."), std::string::npos) << Log();
  const std::string s = Session(1);
  EXPECT_NE(s.find("L TO:INET:taro@example.com,INET:hanako@example.com\nL SUB:障害通知 60\nL 利用者 taro 様\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("ディスク容量"), std::string::npos) << s;
  EXPECT_EQ(s.find("CMD BYE"), std::string::npos) << s;
  EXPECT_EQ(s.find("UNKNOWN"), std::string::npos) << "nothing sent for -putint\n" << s;
  const std::string dlg = DialogueLogs();
  EXPECT_NE(dlg.find(std::string(std::strlen(kPassword), '*')), std::string::npos) << dlg;
  EXPECT_EQ(dlg.find(kPassword), std::string::npos);
  EXPECT_NE(dlg.find("送信完了"), std::string::npos) << dlg;
  ASSERT_EQ(sink_->Messages(1, 20000).size(), 1u);
}

}  // namespace
}  // namespace ldtest

namespace ldtest {
namespace {

// A sub-script runs its -write and -find lines; its failure fails the
// -script line, and the error exit returns the modem to command mode and
// hangs up with -AT before the -bye that reports the failure (205).
TEST_F(NiftyTest, SubScriptFailureTakesTheErrorExit) {
  EXPECT_TRUE(korv::test::MailThroughPagerService());
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting\\NIFTY", "MaxAp", 1));
  WriteCp932(Install() / "service/data/nifty/script/script1",
             "-write NOOP\n-find 5 \"UNKNOWN COMMAND\"\n-sleep 9\n-find 1 \"NEVER SENT\"\n");
  WriteCp932(Install() / "service/data/nifty/main.scr",
             "-error_exit out\n"
             "-find 20 \"ID:\"\n"
             "-write \\uid\n"
             "-find 10 \"Password:\"\n"
             "-write \\pwd\n"
             "-find 10 \"LOGIN OK\"\n"
             "-script 1\n"
             "-write MAIL\n"
             ":out\n"
             "-atmode\n"
             "-AT ATH0 OK\n"
             "-bye\n");
  StartService();
  StartDaemon();
  KorvMrb a = Ask(NetLetter(KORV_MRB_MAIL, 0, 61));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 205) << Log();
  const std::string s = Session(1);
  EXPECT_NE(s.find("CMD NOOP\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("CMD MAIL"), std::string::npos) << s;
  const std::string sim = SimLog();
  const size_t esc = sim.find("< +++");
  ASSERT_NE(esc, std::string::npos) << sim;
  EXPECT_NE(sim.find("< ATH0", esc), std::string::npos) << sim;
  EXPECT_TRUE(sink_->Messages(0, 500).empty());
}

}  // namespace
}  // namespace ldtest

// MsgHarbor letters over a modem data connection: the daemon with a line
// dials the MsgHarbor computer's number (simulated modem in data mode),
// sends the password line and the letter, and waits for "bye".
#include <cstring>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"

#include "data_peer.h"
#include "korv/test/nondefault.h"
#include "modem_fixture.h"

namespace ldtest {
namespace {

class MsgHarborLineTest : public ModemLineTest {
 protected:
  void SetUp() override {
    ModemLineTest::SetUp();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(korv::test::UseProductModel(2));
    WriteCp932(Install() / "service/lib/Network/network.dat",
               "[Common]\nPortNo=35000\nPassword=" + Cipher("harborPw") + "\n");
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                         "[taro]\nTelephone1=0311112222\n[jiro]\nMsgHarborLineNum=0312345678\n"));
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                                         "[Settings]\n[0001]\nEntry0=taro,0\nEntry1=jiro,5\n"));
    WriteCp932(Install() / "msg/harbor.txt", "SUB:Alarm ~notifynumber~\n\n.dot line\nbody\n");
    ASSERT_TRUE(korv::test::UseOwnMessageFile("LetterHarbor", "msg\\harbor.txt"));
    Keyword("pc_login_limittime", "4");
  }

  KorvMrb Letter(int nstkid) {
    KorvMrb m = Block(KORV_MRB_MSGCATCHER);
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    (void)korv::records::SetFieldText(m.mrb_groupid, "001");
    (void)korv::records::SetFieldText(m.mrb_netid, "0001");
    m.mrb_entryno = 1;
    m.mrb_nstkid = nstkid;
    m.mrb_nstktime = static_cast<int32_t>(std::time(nullptr));
    m.mrb_nstkrealcnt = 1;
    return m;
  }

  // The answer to a request (and the service's count echo).
  KorvMrb Answer(int type) {
    KorvMrb a{};
    EXPECT_TRUE(ReadType(type, a)) << Log();
    EXPECT_TRUE(Echo(a));
    EXPECT_TRUE(Quiet(300)) << "answered once";
    return a;
  }

  DataPeer harbor_;
};

TEST_F(MsgHarborLineTest, LetterOverTheLineEndsWithBye) {
  StartLine("data " + std::to_string(harbor_.Port()) + "\ndial CONNECT\n");
  ASSERT_TRUE(Write(Letter(31)));
  ASSERT_TRUE(harbor_.Accept()) << Log();
  const std::string letter = harbor_.ReadUntil("^EOF");
  EXPECT_EQ(letter, "harborPw\r\nSubject:Alarm 31\r\n\r\n..dot line\r\nbody\r\n\r\n^EOF");
  ASSERT_TRUE(harbor_.Send("\r\nbye\r\n"));
  KorvMrb a = Answer(KORV_MRB_MSGCATCHER);
  EXPECT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log();
  EXPECT_EQ(a.mrb_result, 0);
  EXPECT_NE(sim_.Log().find("0312345678 -> CONNECT"), std::string::npos) << sim_.Log();
  EXPECT_EQ(Log().find("harborPw"), std::string::npos) << "the password never reaches the log";
}

// The receiver drops the line instead of saying "bye": the letter counts
// as not sent.
TEST_F(MsgHarborLineTest, LostLineInsteadOfByeFails) {
  StartLine("data " + std::to_string(harbor_.Port()) + "\ndial CONNECT\n");
  ASSERT_TRUE(Write(Letter(32)));
  ASSERT_TRUE(harbor_.Accept()) << Log();
  harbor_.ReadUntil("^EOF");
  harbor_.Close();
  KorvMrb a = Answer(KORV_MRB_MSGCATCHER);
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 207);
  EXPECT_TRUE(LogHas("belmscsnd:bel_nifty_getrc NO CARRIER."));
}

// Nobody answers the letter: after the login time the letter fails.
TEST_F(MsgHarborLineTest, NoAnswerTimesOut) {
  StartLine("data " + std::to_string(harbor_.Port()) + "\ndial CONNECT\n");
  ASSERT_TRUE(Write(Letter(33)));
  ASSERT_TRUE(harbor_.Accept()) << Log();
  harbor_.ReadUntil("^EOF");
  harbor_.Send("\r\nthinking\r\n");
  KorvMrb a = Answer(KORV_MRB_MSGCATCHER);
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 207);
  EXPECT_TRUE(LogHas("[thinking]"));
  EXPECT_TRUE(LogHas("belmscsnd:bel_nifty_getrc timeout."));
  EXPECT_TRUE(LogHas("belmscsnd:return to caller(216)"));
}

}  // namespace
}  // namespace ldtest

// The MsgHarbor worker through the daemon without a line: a letter to a
// receiver on loopback (stand-in), a user reachable only by telephone, a
// direct request without any way, and a lamp of a MsgHarbor computer.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"

#include <cstring>

#include "catcher.h"
#include "korv/test/nondefault.h"
#include "ld_fixture.h"

namespace ldtest {
namespace {

class MsgHarborTest : public LineDaemonTest {
 protected:
  KorvMrb Ask(const KorvMrb& m) {
    EXPECT_TRUE(Write(m));
    KorvMrb a{};
    EXPECT_TRUE(Read(a, 30000)) << Log();
    EXPECT_TRUE(Quiet(200)) << "answered once";
    return a;
  }
  static KorvMrb Net(int type, int entry) {
    KorvMrb m = Block(type);
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    (void)korv::records::SetFieldText(m.mrb_groupid, "001");
    (void)korv::records::SetFieldText(m.mrb_netid, "0001");
    m.mrb_entryno = entry;
    m.mrb_nstkid = 21;
    m.mrb_nstktime = static_cast<int32_t>(std::time(nullptr));
    return m;
  }
};

TEST_F(MsgHarborTest, LettersByNetworkAndRefusals) {
  Catcher catcher;
  const std::string host = "127.0.0.1:" + std::to_string(catcher.Port());
  ASSERT_TRUE(korv::test::OwnGroupFile(Install(), "userlib.dat",
                                       "[taro]\nMsgHarborNAddr=" + host + "\n[jiro]\nMsgHarborLineNum=0312345678\n"));
  ASSERT_TRUE(korv::test::OwnGroupFile(
      Install(), "group.001",
      "[Settings]\n[0001]\nEntry0=taro,5\nEntry1=jiro,5\nEntry2=lamp,257,,1,1,0,1," + host + ",0\n"));
  WriteCp932(Install() / "msg/harbor.txt", "SUB:Alarm ~notifynumber~\n\n.dot line\nbody\n");
  ASSERT_TRUE(korv::test::UseOwnMessageFile("LetterHarbor", "msg\\harbor.txt"));
  Start();
  KorvMrb a = Ask(Net(KORV_MRB_MSGCATCHER, 0));
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  ASSERT_TRUE(WaitFor([&] { return catcher.Got().size() == 1; }));
  const std::string letter = korv::codec::TextFromCp932(catcher.Got()[0]);
  EXPECT_EQ(letter, "Subject:Alarm 21\n\n.dot line\nbody\n");

  // With an attachment: a multipart letter with the file's part.
  korv::test::WriteFileBytes(Install() / "msg/report.csv", "a,b\n1,2\n");
  KorvMrb n = Net(KORV_MRB_MSGCATCHER, 0);
  n.mrb_addinfo = 1;
  korv::test::PutField(n.mrb_notifyinfo.MailAtach, "%s",
                (Install() / "msg/report.csv").c_str());
  a = Ask(n);
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  ASSERT_TRUE(WaitFor([&] { return catcher.Got().size() == 2; }));
  const std::string multi = catcher.Got()[1];
  EXPECT_EQ(multi.rfind("Content-Type: multipart/mixed;\n boundary=\"------=_", 0), 0u) << multi;
  EXPECT_NE(multi.find("report.csv"), std::string::npos) << multi;
  EXPECT_NE(multi.find("YSxiCjEsMgo="), std::string::npos) << multi;  // base64 of the file

  // Only a telephone number and no line.
  a = Ask(Net(KORV_MRB_MSGCATCHER, 1));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 207);
  EXPECT_TRUE(LogHas("mdmn_thd_catch:NO SEND MODEM."));

  // A direct request with neither number nor host.
  KorvMrb d = Block(KORV_MRB_MSGCATCHER);
  d.mrb_direct = 1;
  d.mrb_ns_status = KORV_MRB_DEST_DIRECT;
  d.mrb_dest.direct.Media = KOR_MEDIA_MSGHARBOR;
  a = Ask(d);
  EXPECT_EQ(a.mrb_rcode, 0);

  // The lamp of a MsgHarbor computer: a letter with the lamp command.
  a = Ask(Net(KORV_MRB_LAMP, 2));
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  ASSERT_TRUE(WaitFor([&] { return catcher.Got().size() == 3; }));
  const std::string lamp = korv::codec::TextFromCp932(catcher.Got()[2]);
  EXPECT_NE(lamp.find("\"~KorvInstPath~\\program\\lampmancmd\"  -a on  -s 1"), std::string::npos) << lamp;
}

}  // namespace
}  // namespace ldtest

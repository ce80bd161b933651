// The road of a user request: swaks sends it through a private postfix
// into a private dovecot; the POP3 client fetches it into TempPOP3; agentsvc
// checks the command password line and starts the real wcuser from the
// installation korvinit made; the reply leaves the OutBox through postfix
// and is fetched back from the console's mailbox by POP3.
#include <signal.h>

#include <algorithm>

#include "agent_mail_road.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korvdat.h"
#include "maillib.h"
#include "mailxfer/test/install.h"

namespace {

using namespace agenttest;

class WcuserRoadAgent : public AgentMailRoadTest {
 protected:
  void StartAll() { AgentMailRoadTest::StartAll("wcuser", "korvwcuserroad"); }
};

TEST_F(WcuserRoadAgent, UListAndUEntryThroughPostfixDovecotAndTheAgent) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  const std::string list = (Swaks("UList", "Web#Pass1\n"), Serve(1));
  EXPECT_NE(list.find("_%Korvane_WEBCONSOLE_REQUEST: UList"), std::string::npos) << list;
  EXPECT_NE(list.find("[$Korvane_Admin_User]"), std::string::npos);
  EXPECT_NE(list.find("[demo]"), std::string::npos);

  Swaks("UEntry", "Web#Pass1\n[$Korvane_Admin_User]\nUserName=demo\n[Common]\nUserName=jiro\n"
                  "Password=Jiro#Secret7\nTelephone1=0355556666\n");
  const std::string entry = Serve(2);
  EXPECT_NE(entry.find("[jiro]"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Telephone1=0355556666"), std::string::npos);
  EXPECT_NE(entry.find("Password=********"), std::string::npos);
  EXPECT_EQ(entry.find("Jiro#Secret7"), std::string::npos);
  EXPECT_EQ(entry.find(Enc("Jiro#Secret7")), std::string::npos);
  {
    TKorvMemIniFile lib((Install() / "service" / "lib" / "group" / "userlib.dat").string());
    EXPECT_EQ(lib.ReadString("jiro", "Telephone1", ""), "0355556666");
    EXPECT_EQ(TKorvCrypt().Decode(lib.ReadString("jiro", "Password", "")), "Jiro#Secret7");
  }
  // No request stays behind; no secret in the debug log or in the console's mailbox.
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
  const std::string dbg = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
  EXPECT_EQ(dbg.find("Web#Pass1"), std::string::npos);
  EXPECT_EQ(dbg.find("Jiro#Secret7"), std::string::npos);
  for (const std::string& box : {"console@korvane.test", "agent@korvane.test"})
    EXPECT_EQ(dovecot_->Count(box), 2u) << box;
}

}  // namespace

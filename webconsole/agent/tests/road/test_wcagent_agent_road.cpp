// The agent port and password stored by AgentSet reach the real agentsvc:
// it listens on the stored port and takes a message carrying the stored
// password, and refuses one without it.
#include <unistd.h>

#include "agent_fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "sendnotify.h"

namespace {

using namespace agenttest;

class WcagentAgentRoad : public AgentTest {
 protected:
  std::string Request(const std::vector<std::string>& body) {
    return korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                       "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: AgentSet",
                                       "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                       "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                      body);
  }
  // A message as a peer agent sends it: the password line first in the body.
  int Send(int port, const std::string& passwordLine, const std::string& text) {
    const fs::path f = Install() / ("send-" + text + ".txt");
    std::string m = "To: own#127.0.0.1\r\nFrom: peer#127.0.0.1\r\nSubject: s\r\n\r\n";
    if (!passwordLine.empty()) m += passwordLine + "\r\n";
    WriteFileBytes(f, m + text + "\r\n");
    return KormSendn_To_MessCatch("127.0.0.1", f.c_str(), 0, 0, std::to_string(port).c_str());
  }
  bool InBoxHas(const std::string& text) {
    for (const auto& e : fs::directory_iterator(Box("InBox")))
      if (e.is_regular_file() && ReadFileBytes(e.path()).find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(WcagentAgentRoad, AgentsvcUsesThePortAndPasswordAgentSetStored) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  const int port = korv::test::FreePort();
  korv::test::WebRun run = korv::test::RunWebProgram(
      Install(), "wcagent",
      Request({"[Common]", "PortNo=" + std::to_string(port), "Password=road-pw-7", "[Own]", "Addr=127.0.0.1"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  // The services read their copy, which the service start makes.
  ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
  StartAgent();
  // The listener may come up just after the start line.
  EXPECT_TRUE(korv::test::WaitFor([&] { return Send(port, "road-pw-7", "with-password") == 0; }, std::chrono::seconds(20)));
  ASSERT_TRUE(korv::test::WaitFor([&] { return InBoxHas("with-password"); }, std::chrono::seconds(30))) << Dbg();
  for (const auto& e : fs::directory_iterator(Box("InBox")))
    if (e.is_regular_file()) {
      EXPECT_EQ(ReadFileBytes(e.path()).find("road-pw-7"), std::string::npos);
    }
  Send(port, "", "without-password");
  Send(port, "other-pw", "wrong-password");
  EXPECT_TRUE(korv::test::WaitFor([&] {
    return ReadFileBytes(Install() / "log" / "netrecv.log").find("wrong or missing agent password") != std::string::npos;
  })) << ReadFileBytes(Install() / "log" / "netrecv.log");
  ::sleep(2);
  EXPECT_FALSE(InBoxHas("without-password"));
  EXPECT_FALSE(InBoxHas("wrong-password"));
  EXPECT_EQ(Dbg().find("road-pw-7"), std::string::npos);
}

}  // namespace

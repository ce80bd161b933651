// The command permissions ExCmdSet stored decide what the agent's command
// execution may start: a program allowed there runs, one removed does not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cmdex.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;

class WcagentCmdex : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  int Set(const std::vector<std::string>& body) {
    return korv::test::RunWebProgram(
               Install(), "wcagent",
               korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                           "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: ExCmdSet",
                                           "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                           "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                          body))
        .exitCode;
  }
  fs::path Program(const std::string& name) {
    const fs::path p = Install() / "program" / name;
    korv::test::WriteFileBytes(p, "#!/bin/sh\nexit 0\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
};

TEST_F(WcagentCmdex, AllowedAndRemovedPrograms) {
  const fs::path mine = Program("myjob");
  const fs::path other = Program("otherjob");
  ASSERT_EQ(Set({"[AllowCommandExecution]", "myjob=1", "otherjob=0", "/bin/true=1", "[AllowMailProtocolHeader]",
                 "_$Command_Execution=1"}),
            0);
  EXPECT_TRUE(korv::cmdex::AllowedProgram("myjob").has_value());
  EXPECT_FALSE(korv::cmdex::AllowedProgram("otherjob").has_value());
  EXPECT_TRUE(korv::cmdex::AllowedProgram("/bin/true").has_value());
  // The header is taken from mails only, as stored.
  EXPECT_TRUE(korv::cmdex::CheckProtocolPermission("_$Command_Execution[myjob]", "_$Command_Execution", 1));
  EXPECT_FALSE(korv::cmdex::CheckProtocolPermission("_$Command_Execution[myjob]", "_$Command_Execution", 0));
  auto words = korv::cmdex::AllowedCommandWords("myjob arg1");
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(words->size(), 2u);
  // A command section sent replaces the commands; the mail header permission
  // it does not name stays.
  ASSERT_EQ(Set({"[AllowCommandExecution]", "otherjob=1"}), 0);
  EXPECT_FALSE(korv::cmdex::AllowedProgram("myjob").has_value());
  EXPECT_FALSE(korv::cmdex::AllowedProgram("/bin/true").has_value());
  EXPECT_TRUE(korv::cmdex::AllowedProgram("otherjob").has_value());
  EXPECT_TRUE(korv::cmdex::CheckProtocolPermission("_$Command_Execution[otherjob]", "_$Command_Execution", 1));
  // Removed only when named.
  ASSERT_EQ(Set({"[AllowMailProtocolHeader]", "_$Command_Execution=0"}), 0);
  EXPECT_FALSE(korv::cmdex::CheckProtocolPermission("_$Command_Execution[otherjob]", "_$Command_Execution", 1));
  EXPECT_TRUE(korv::cmdex::AllowedProgram("otherjob").has_value());
}

}  // namespace

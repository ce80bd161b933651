// A web-console program takes named mutexes for the files it reads and
// writes (one per path); its runs must leave the objects folder as they
// found it, not grow it by files per request.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;

std::string ObjectFiles() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(korv::ObjectsDir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string s;
  for (const auto& n : names) s += n + "\n";
  return s;
}

class WcenvObjects : public korv::test::KorvTest {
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
};

TEST_F(WcenvObjects, RequestsLeaveTheObjectsFolderAsTheyFoundIt) {
  const std::string before = ObjectFiles();
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // A name of its own for every request and reply, as the agent gives them.
    const std::string name = "r" + std::to_string(i) + ".txt";
    const std::string request = korv::test::WebRequestText(
        {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
         "_%Korvane_WEBCONSOLE_REQUEST: SysEnv",
         "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_" + std::to_string(i),
         "_%Korvane_WEBCONSOLE_RECEIVE: " + name},
        {});
    korv::test::WebRun run = korv::test::RunWebProgram(Install(), "wcenv", request, "wcreq" + name);
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_NE(run.Reply().find("[Common]"), std::string::npos);
    EXPECT_EQ(ObjectFiles(), before);
  }
}

}  // namespace

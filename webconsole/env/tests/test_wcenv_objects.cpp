// A web-console program takes named mutexes for its request and reply
// paths; a run must leave none of their files behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;

size_t ObjectFiles() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(korv::ObjectsDir())) ++n;
  return n;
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

TEST_F(WcenvObjects, RequestsLeaveNoObjectFiles) {
  fs::create_directories(korv::ObjectsDir());
  const size_t before = ObjectFiles();
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    // A name of its own for every request, as the agent gives them.
    const std::string name = "r" + std::to_string(i) + ".txt";
    const std::string request = korv::test::WebRequestText(
        {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
         "_%Korvane_WEBCONSOLE_REQUEST: SysEnv", "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_" + std::to_string(i),
         "_%Korvane_WEBCONSOLE_RECEIVE: " + name},
        {});
    korv::test::WebRun run = korv::test::RunWebProgram(Install(), "wcenv", request, "wcreq" + name);
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(ObjectFiles(), before);
  }
}

}  // namespace

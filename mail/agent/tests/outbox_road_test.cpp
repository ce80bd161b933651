// The OutBox of a running service: the real korvanesvc starts alertcore and
// the message agent on an installation korvinit made; the agent sends the
// replies of the real wcagentmsg through smtpsendlib to an SMTP sink that
// answers slowly, and a web-console MsgDel takes one of them out of the
// OutBox before its turn.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

class OutBoxRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    // Each message is stored at once and its 250 comes three seconds later,
    // so the agent is still inside one OutBox scan when the MsgDel runs.
    sink_ = korv::test::SmtpSink::Start(inst_->Base() / "sink", {"--data-delay=3"});
    ASSERT_TRUE(sink_);
    // The default installation mails through a sink on port 2525; this one
    // listens on a free port of its own.
    ASSERT_TRUE(korv::test::UseMailSink(Install(), sink_->Port()));
    // Not the defaults (10 s, 6 waits): a reply filed while the agent is
    // inside a scan waits for the next timed rescan, so it comes sooner here.
    ASSERT_TRUE(korv::test::ShortMailWait("WaitingForBox", 2));
    ASSERT_TRUE(korv::test::ShortMailWait("FindCycleNumber", 2));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }
  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(ReadFileBytes(p)); }
  std::string AgentLog() const { return Read(Install() / "log" / "agent.log"); }
  std::string AgentDebug() const { return Read(Install() / "log" / "agentdbg.log"); }
  // The sink's messages that hold text.
  size_t AtSink(const std::string& text) const {
    size_t n = 0;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(sink_->Folder(), ec))
      if (f.path().extension() == ".eml" && ReadFileBytes(f.path()).find(text) != std::string::npos) ++n;
    return n;
  }
  korv::test::WebRun Web(const std::string& code, const std::vector<std::string>& body) {
    return korv::test::RunWebProgram(
        Install(), "wcagentmsg",
        korv::test::WebRequestText(
            {"Subject: _%Korvane_WEBCONSOLE_Message", "From: console@example.test",
             "_%Korvane_WEBCONSOLE_REQUEST: " + code},
            body));
  }

  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(OutBoxRoad, AReplyDeletedBeforeItsTurnIsPassedOverAndTheServiceRunsOn) {
  // Eight replies of the real web-console program wait in the OutBox.
  std::vector<fs::path> replies;
  for (int i = 0; i < 8; ++i) {
    // The newest reply's name sorts last: the agent reaches it last.
    if (i == 7) std::this_thread::sleep_for(1100ms);
    const auto run = Web("MsgViewL", {"BoxName=InBox"});
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    ASSERT_EQ(run.replies.size(), 1u);
    replies.push_back(run.replies[0]);
  }
  const std::string newest = replies.back().filename().string();

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  // The first reply is at the sink (its 250 still to come): the scan has listed all eight.
  ASSERT_TRUE(WaitFor([&] { return AtSink("_%Korvane_WEBCONSOLE_Message") >= 1; }, 120s)) << AgentDebug();
  const auto del = Web("MsgDel", {"[FileList]", "Entry0=OutBox," + newest});
  ASSERT_EQ(del.exitCode, 0) << ::testing::PrintToString(del.logLines);
  ASSERT_EQ(del.replies.size(), 1u);
  EXPECT_NE(del.Reply().find("File Deleted : OutBox," + newest), std::string::npos) << del.Reply();

  // The seven others and MsgDel's own reply go out; nothing is left behind.
  const fs::path outbox = korv::test::WebOutBox(Install());
  EXPECT_TRUE(WaitFor([&] { return AtSink("_%Korvane_WEBCONSOLE_Message") == 8 && fs::is_empty(outbox); }, 120s))
      << AtSink("_%Korvane_WEBCONSOLE_Message") << AgentDebug();
  EXPECT_EQ(AtSink("File Deleted : OutBox," + newest), 1u);
  EXPECT_NE(AgentDebug().find("Outgoing message gone. [" + newest + "]"), std::string::npos) << AgentDebug();
  for (const auto& r : replies)
    if (r.filename() != newest) EXPECT_FALSE(fs::exists(r)) << r;
  // The agent, the service and its wrapper run on.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(svc_->IsRunning());
  EXPECT_EQ(AgentLog().find("異常終了"), std::string::npos) << AgentLog();
  EXPECT_EQ(AgentDebug().find("SendMailExistCheckAndExec Error"), std::string::npos) << AgentDebug();
}

}  // namespace

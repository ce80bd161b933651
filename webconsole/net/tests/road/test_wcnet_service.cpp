// A net stored by wcnet is the net the notification service walks: NEntry
// on an installation korvinit made, then korvanesvc (which copies lib to
// service/lib) runs alertcore, and dialcmd -ni hands a request for the new
// net to it; the line daemon double receives the net's mail request.
#include <signal.h>

#include <chrono>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvrecords/mrb.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;

namespace {

class WcnetService : public korv::test::KorvTest {
 protected:
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(WcnetService, AlertcoreWalksANetStoredByNEntry) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  const fs::path program = Install() / "program";
  // The line daemon double in place of the line daemon; the service starts
  // the daemons from its own folder, so it is a copy in program/ too.
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"alertcore_linedouble", "linedaemon"},
                                 {"alertcore", "alertcore"}, {"korvanesvc", "korvanesvc"}}) {
    fs::remove(program / to);
    fs::copy_file(BuiltProgram(from), program / to);
  }

  const std::string request = korv::test::WebRequestText(
      {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "_%Korvane_WEBCONSOLE_REQUEST: NEntry"},
      {"[Net]", "NewEntry=1", "NetID=0002", "NetGrpID=001", "Comment=夜間連絡網", "ReNotify=1", "Count=1",
       "Entry0=demo,2"});
  korv::test::WebRun run = korv::test::RunWebProgram(Install(), "wcnet", request);
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  svc_ = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  auto smain = [&] { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smain.log")); };
  ASSERT_TRUE(korv::test::WaitFor([&] { return smain().find("main loop start.") != std::string::npos; },
                                  std::chrono::seconds(30)))
      << smain();
  // The service's copy holds the net.
  EXPECT_NE(ReadFileBytes(Install() / "service/lib/group/group.001").find("[0002]"), std::string::npos);

  korv::test::WriteFileBytes(Install() / "temp" / "msg.txt", "Subject: night\r\n\r\ndisk low\r\n");
  korv::SpawnOptions d;
  d.stdoutSpec = korv::StdioSpec::Null();
  d.stderrSpec = korv::StdioSpec::Null();
  auto dial = korv::Process::Spawn(
      {(program / "dialcmd").string(), "-ni", "001/0002", "-fm", (Install() / "temp" / "msg.txt").string()}, d);
  ASSERT_TRUE(dial);
  auto st = dial->Wait(60000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  // Whichever daemon the installation's lines give the mail to.
  auto daemon = [&] {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(SysRoot() / "linedouble", ec)) all += ReadFileBytes(e.path());
    return all;
  };
  EXPECT_TRUE(korv::test::WaitFor(
      [&] { return daemon().find("mrb type=" + std::to_string(KORV_MRB_MAIL)) != std::string::npos; },
      std::chrono::seconds(30)))
      << daemon() << smain();
  EXPECT_NE(daemon().find("item=001/0002/0"), std::string::npos) << daemon();

  // The service walks its own copy of the group, made at its start: a
  // change of the group's nets reaches it at its next start, and while it
  // runs the console says so in its log (its agent takes the reply away).
  // Stopped, nothing waits: no note, no mark.
  const std::string note = "実行中のサービスには、サービスを再起動すると反映されます。";
  const std::string mark = "\r\n\r\nKorvWBH-Error_103 Takes Effect At Next Service Start.\r\n";
  auto web = [&](const std::string& code, const std::vector<std::string>& body) {
    return korv::test::RunWebProgram(
        Install(), "wcnet",
        korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                    "_%Korvane_WEBCONSOLE_REQUEST: " + code},
                                   body));
  };
  struct Row {
    std::string code;
    std::vector<std::string> body;
  } rows[] = {
      {"NEntry", {"[Net]", "NewEntry=0", "NetID=0002", "NetGrpID=001", "Comment=昼間連絡網"}},
      {"NCopy", {"OrgNetId=0002", "OrgNetGrpId=001", "NewNetId=0003", "NewNetGrpId=001"}},
      {"NDel", {"NetId=0003", "NetGrpId=001"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("running: " + r.code + " " + r.body.front());
    korv::test::WebRun w = web(r.code, r.body);
    ASSERT_EQ(w.exitCode, 0) << ::testing::PrintToString(w.logLines);
    EXPECT_TRUE(w.Logged(note)) << ::testing::PrintToString(w.logLines);
    if (!w.replies.empty()) EXPECT_NE(w.Reply().find(mark), std::string::npos) << korv::codec::TextFromCp932(w.Reply());
  }
  EXPECT_EQ(korv::codec::TextFromCp932(ReadFileBytes(Install() / "service/lib/group/group.001")).find("昼間連絡網"),
            std::string::npos);
  ASSERT_TRUE(svc_->Terminate(20000, SIGTERM).has_value());
  const Row stopped[] = {
      {"NEntry", {"[Net]", "NewEntry=0", "NetID=0002", "NetGrpID=001", "Comment=夕方連絡網"}},
      {"NCopy", {"OrgNetId=0002", "OrgNetGrpId=001", "NewNetId=0003", "NewNetGrpId=001"}},
      {"NDel", {"NetId=0003", "NetGrpId=001"}},
  };
  for (const Row& r : stopped) {
    SCOPED_TRACE("stopped: " + r.code + " " + r.body.front());
    korv::test::WebRun w = web(r.code, r.body);
    ASSERT_EQ(w.exitCode, 0) << ::testing::PrintToString(w.logLines);
    ASSERT_FALSE(w.replies.empty());
    EXPECT_EQ(w.Reply().find(mark), std::string::npos) << korv::codec::TextFromCp932(w.Reply());
    EXPECT_FALSE(w.Logged(note)) << ::testing::PrintToString(w.logLines);
  }
}

}  // namespace

// The view's deletes in the send-wait box of a korvinit installation while its
// real agentsvc registers the mails that the real msgboxcmd keeps filing
// there: schedule.dat ends with exactly one record for each waiting file.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "agent/agent.h"
#include "korv/codec.h"
#include "korv/msgpeek/PeekMain.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "msgtools/msgsend.h"
#include "msgtools/peeksched.h"

namespace {

namespace fs = std::filesystem;
using namespace korv;
using namespace std::chrono_literals;

// Runs the message view against live programs in a throwaway installation and compares the box
// folders with the records in schedule.dat. The base fixture creates the installation, starts the
// agent on request and stops it through a named event. In the first test a producer thread files
// mails while the test thread deletes through the view; the two share atomics, and the final
// comparisons wait until the thread is joined. The derived fixture adds the service, which has to
// be stopped before the base fixture tears down the agent.
class MsgPeekAgent : public test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(test::KorvinitCreate(Install()));
    ASSERT_TRUE(test::UseOwnAgentPort(Install()));
    fs::create_directories(Install() / "temp");
  }
  void TearDown() override {
    // The pointer is null when a test failed before the agent was spawned. Otherwise the agent
    // gets 30 seconds to stop by itself once the event is set, and is killed after that.
    if (agent_) {
      if (auto ev = NamedEvent::Create("KorvaneServiceStopEvent", true, false)) ev->Set();
      if (!agent_->Wait(30000)) agent_->Terminate(5000, SIGKILL);
      agent_.reset();
      // The event is named and so visible outside this object; it is put back so that it does not
      // stay signalled after this agent has gone.
      if (auto ev = NamedEvent::Create("KorvaneServiceStopEvent", true, false)) ev->Reset();
    }
    KorvTest::TearDown();
  }
  std::string Pub() { return codec::TextFromCp932(test::ReadFileBytes(logcore::LogFilePath("Agent", "agent.log"))); }
  std::string Dbg() { return codec::TextFromCp932(test::ReadFileBytes(logcore::LogFilePath("System", "agentdbg.log"))); }
  // The assertions in here only leave this function, so a caller has to wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void StartAgent() {
    // The service tree hands the agent its copy of lib.
    ASSERT_TRUE(test::UseOwnAddress(Install(), "127.0.0.1:" + std::to_string(test::FreePort())));
    ASSERT_TRUE(test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
    SpawnOptions o;
    o.stdoutSpec = StdioSpec::ToFile(Install() / "agent.out");
    o.stderrSpec = StdioSpec::ToFile(Install() / "agent.out", true);
    agent_ = Process::Spawn({(Install() / "program/agentsvc").string()}, o);
    ASSERT_TRUE(agent_);
    // Spawning returns before the agent is ready, so its public log is polled for the 802-I line;
    // on a timeout both logs and the captured output go into the failure text.
    ASSERT_TRUE(test::WaitFor([&] { return Pub().find("802-I") != std::string::npos; }, 60s))
        << Pub() << Dbg() << test::ReadFileBytes(Install() / "agent.out");
  }
  fs::path Waiting() const { return Install() / "mail" / "OutWaiting"; }
  fs::path Sched() const { return Install() / "mail" / "schedule.dat"; }
  std::set<std::string> WaitingFiles() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(Waiting()))
      if (e.path().extension() == ".txt") out.insert(e.path().filename().string());
    return out;
  }
  // The names of schedule.dat's records, each as often as it is there; false
  // when the file is no header and whole records.
  static bool Records(const std::string& bytes, std::multiset<std::string>& names) {
    names.clear();
    // A 24-byte header is followed by records of 316 bytes: 656 bytes are two records (24 + 2 *
    // 316), while 500 bytes are rejected. The size test comes first because the unsigned
    // subtraction would wrap on a shorter file.
    if (bytes.size() < 24 || (bytes.size() - 24) % 316 != 0) return false;
    for (size_t off = 24; off < bytes.size(); off += 316) {
      auto r = agent::DecodeRecord(bytes.substr(off, 316));
      if (!r) return false;
      // A multiset keeps duplicates, so a mail registered twice does not compare equal to its one
      // file.
      names.insert(r->name);
    }
    return true;
  }

  std::unique_ptr<Process> agent_;
};

TEST_F(MsgPeekAgent, DeletesBesideRealAgentKeepExactlyTheWaitingRecords) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  constexpr int kMails = 40;
  // Written by the producer and read by the test thread, hence atomic.
  std::atomic<int> filed{0}, failed{0};
  std::atomic<bool> done{false};
  // Far in the future: the agent registers each mail and releases none.
  std::thread producer([&] {
    msgtools::MessageDoc doc;
    doc.recipient = "ops@example.test";
    doc.sender = "me@example.test";
    doc.body = "待機\r\n";
    doc.schedule = {1, 2099, 12, 31, 0, 23, 59};
    for (int i = 0; i < kMails; ++i) {
      doc.subject = "wait " + std::to_string(i);
      std::string file;
      // A failure in the thread is counted and the loop goes on; the test thread asserts on the
      // count after the join.
      if (msgtools::CreateSendFile((Install() / "temp").string(), doc, true, file) != 0) {
        ++failed;
        continue;
      }
      SpawnOptions so;
      so.stdoutSpec = StdioSpec::ToFile(Install() / "msgboxcmd.out", true);
      so.stderrSpec = StdioSpec::ToFile(Install() / "msgboxcmd.out", true);
      auto cmd = Process::Spawn(msgtools::MailBoxCommandArgs((Install() / "program").string(), file, true), so);
      // Each command is waited for before the next mail is made, so the mails are filed one after
      // another. Every pass of the loop raises exactly one of the two counters.
      if (!cmd || test::EndCode(*cmd, 30000) != 0) ++failed;
      else ++filed;
    }
    // Set after the last mail whether or not any failed, since the deleting loop runs until it
    // sees this.
    done = true;
  });

  // The widgets stay on the test thread, as Qt requires; the producer touches none of them.
  msgpeek::PeekMain w({});
  int asked = 0;
  w.Ask = [&](const QString&, bool question) {
    ++asked;
    // Questions are answered yes and plain notices get false.
    return question;
  };
  auto selectWaiting = [&] {
    for (int i = 0; i < w.Tree()->topLevelItemCount(); ++i)
      if (w.Tree()->topLevelItem(i)->text(0) == "OutWaiting") w.Tree()->setCurrentItem(w.Tree()->topLevelItem(i));
  };
  std::string head;
  std::set<std::string> deleted;
  int rounds = 0, torn = 0;
  auto round = [&] {
    w.Refresh();
    selectWaiting();
    // Every other mail but the first: the box is never emptied, so
    // schedule.dat keeps the header the agent first wrote.
    for (int i = 0; i < w.List()->topLevelItemCount(); ++i) {
      // With five rows, rows 1 and 3 are selected and 0, 2 and 4 stay. The flag is set both ways
      // so that a selection left on an even row is dropped. With a single row nothing is deleted.
      auto* it = w.List()->topLevelItem(i);
      it->setSelected(i % 2 == 1);
      if (i % 2 == 1) deleted.insert(it->text(0).toStdString());
    }
    w.DeleteSelected();
    ++rounds;
    const std::string bytes = test::ReadFileBytes(Sched());
    std::multiset<std::string> names;
    // An empty read is not counted as torn, because the first rounds can run before the agent has
    // written anything.
    if (!bytes.empty() && !Records(bytes, names)) ++torn;
    if (head.empty() && bytes.size() >= 24) head = bytes.substr(0, 24);
  };
  while (!done) {
    round();
    std::this_thread::sleep_for(50ms);
  }
  // Joined before any assertion that can return: destroying a joinable std::thread ends the whole
  // process. The counters are final from here on.
  producer.join();
  ASSERT_EQ(failed, 0) << test::ReadFileBytes(Install() / "msgboxcmd.out");
  ASSERT_EQ(filed, kMails);
  // One more pass for mails filed after the loop's last round.
  round();
  EXPECT_EQ(torn, 0);
  ASSERT_FALSE(head.empty()) << Pub() << Dbg();
  // These two keep the test from passing without having deleted alongside the agent.
  EXPECT_GT(asked, 0);
  EXPECT_GT(rounds, 2);

  // Once the agent has looked at the box again, the records are the files.
  std::set<std::string> files;
  std::multiset<std::string> names;
  // Files and records are read at different moments, so a mismatch may be passing and is retried
  // for up to 30 seconds. The last values read stay in files and names for the checks below.
  const bool same = test::WaitFor(
      [&] {
        files = WaitingFiles();
        if (!Records(test::ReadFileBytes(Sched()), names)) return false;
        return std::multiset<std::string>(files.begin(), files.end()) == names;
      },
      30s);
  EXPECT_TRUE(same) << testing::PrintToString(files) << "\n" << testing::PrintToString(names) << Pub() << Dbg();
  EXPECT_FALSE(files.empty());
  EXPECT_FALSE(deleted.empty());
  for (const auto& d : deleted) EXPECT_EQ(files.count(d), 0u) << d;
  // Every mail filed is either still waiting or was deleted by the view: none
  // went to the trash or was sent.
  for (const char* box : {"TrashBox", "OutBox", "SendOutBox"})
    for (const auto& e : fs::directory_iterator(Install() / "mail" / box))
      ADD_FAILURE() << box << ": " << e.path().filename() << "\n" << Pub();
  // The sets hold distinct names, so 18 deleted mails must leave 22 files out of 40. A lost or
  // resurrected mail breaks the sum.
  EXPECT_EQ(files.size() + deleted.size(), static_cast<size_t>(kMails));
  EXPECT_EQ(test::ReadFileBytes(Sched()).substr(0, 24), head);
  EXPECT_FALSE(fs::exists(Install() / "mail" / "schedule.tmp"));
  EXPECT_EQ(Pub().find("820-E"), std::string::npos) << Pub();
}

// Deletes while the product's service runs: korvanesvc on the installation,
// with alertcore and its default children and the line-daemon double.
class MsgPeekService : public MsgPeekAgent {
 protected:
  void SetUp() override {
    MsgPeekAgent::SetUp();
    const fs::path program = Install() / "program";
    // The line-daemon double is installed under the name linedaemon.
    for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                            std::pair{"alertcore_linedouble", "linedaemon"}, std::pair{"dialcmd", "dialcmd"}}) {
      fs::remove(program / to);  // a link into the build would be written through
      fs::copy_file(test::BuiltProgram(from), program / to);
    }
  }
  void TearDown() override {
    // The service goes first, while the installation still exists. After a complete test it has
    // already exited and there is nothing to terminate.
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    MsgPeekAgent::TearDown();
  }
  std::string SmainLog() const { return codec::TextFromCp932(test::ReadFileBytes(Install() / "log" / "smain.log")); }
  std::unique_ptr<Process> svc_;
};

TEST_F(MsgPeekService, WhileTheServiceRunsOnlyTheThreeBoxesAreDeleted) {
  const fs::path mail = Install() / "mail";
  test::WriteFileBytes(mail / "SendErrorBox" / "E_20261220101112_1_1.txt", "Subject: err\r\n\r\n");
  test::WriteFileBytes(mail / "TrashBox" / "T_20261220101112_1_1.txt", "Subject: trash\r\n\r\n");
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  o.stderrSpec = StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  SpawnError err;
  svc_ = Process::Spawn({(Install() / "program/korvanesvc").string(), "001"}, o, &err);
  ASSERT_TRUE(svc_) << err.Message();
  // The deletes below are meaningful only once the service is up, so its main loop is awaited.
  ASSERT_TRUE(test::WaitFor([&] { return SmainLog().find("main loop start.") != std::string::npos; }, 120s))
      << SmainLog() << test::ReadFileBytes(inst_->Base() / "svc.out");

  msgpeek::PeekMain w({});
  QStringList shown;
  w.Ask = [&](const QString& t, bool) {
    shown << t;
    // Every prompt is answered yes, so a file that survives was refused by the view and not by the
    // answer.
    return true;
  };
  auto select = [&](const char* box) {
    for (int i = 0; i < w.Tree()->topLevelItemCount(); ++i)
      if (w.Tree()->topLevelItem(i)->text(0) == box) w.Tree()->setCurrentItem(w.Tree()->topLevelItem(i));
  };
  select("SendErrorBox");
  w.DeleteAllOfCurrent();
  EXPECT_TRUE(fs::exists(mail / "SendErrorBox" / "E_20261220101112_1_1.txt"));
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.back(), QString::fromUtf8("ｻｰﾋﾞｽ実行中のため削除できません"));
  select("TrashBox");
  // Asserted, because the next line dereferences the first row.
  ASSERT_EQ(w.List()->topLevelItemCount(), 1);
  w.List()->topLevelItem(0)->setSelected(true);
  w.DeleteSelected();
  EXPECT_FALSE(fs::exists(mail / "TrashBox" / "T_20261220101112_1_1.txt"));
  EXPECT_EQ(shown.back(), QString::fromUtf8("これら1個のﾌｧｲﾙを削除してよろしいですか"));

  // Stopped, every box may be emptied again.
  svc_->Kill(SIGTERM);
  const auto st = svc_->Wait(60000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0) << SmainLog();
  // The view decides by this query and not by the process handle, so the query itself is polled.
  // The error value is checked too, so that a failed query does not pass for a stopped service.
  ASSERT_TRUE(test::WaitFor([] {
    uint32_t e = 0;
    return !msgpeek::IsProductServiceRunning(e) && e == 0;
  }));
  select("SendErrorBox");
  // Drops the earlier refusal, which would otherwise make the last check fail.
  shown.clear();
  w.DeleteAllOfCurrent();
  EXPECT_FALSE(fs::exists(mail / "SendErrorBox" / "E_20261220101112_1_1.txt"));
  EXPECT_FALSE(shown.contains(QString::fromUtf8("ｻｰﾋﾞｽ実行中のため削除できません")));
}

}  // namespace

// Mails out of the line daemon on an installation korvinit made, acted on
// by the real service tree in a network namespace of the test's own: an
// aiosmtpd sink on the installation's mail server port notes when each
// mail's final dot came, whether it came alone, when its 250 went, and how
// many sessions it had open at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/installedtree.h"
#include "korv/test/mailpeers.h"

namespace {

namespace fs = std::filesystem;
using Stat = korv::test::SmtpSink::Stat;

class RelayRoad : public korv::test::InstalledTreeTest {
 protected:
  // The sink started again with its notes and the options of the test.
  void SinkWith(std::vector<std::string> args) {
    sink_.reset();
    args.push_back("--stats");
    sink_ = korv::test::SmtpSink::StartOnPort(inst_->Base() / "sink-stats", korv::test::kInstalledSmtpPort, args);
    ASSERT_TRUE(sink_);
  }
  // dialcmd's code; what it wrote goes to dialcmd.out beside the installation.
  int Dialcmd(const std::vector<std::string>& args) {
    std::vector<std::string> argv{(Install() / "program" / "dialcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "dialcmd.out", true);
    o.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "dialcmd.out", true);
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return -1;
    auto st = p->Wait(60000);
    return st ? st->ShellCode() : -1;
  }
  std::string DialcmdSaid() const { return korv::test::ReadFileBytes(inst_->Base() / "dialcmd.out"); }
  std::string Message(const std::string& name, const std::string& text) {
    const fs::path p = Install() / "temp" / name;  // a folder dialcmd takes files from
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, text);
    return p.string();
  }
  std::string Why() const { return Logs({"smain.log", "smodem1.log", "SMTP_POP3.log", "Message.log"}); }
};

// Ten mails handed one after another to ten recipients, the sink holding
// each 250 for two seconds: every final dot comes before the first 250 is
// written, so the ten were out together (the installation's bound is ten);
// and each dot comes with the rest of its mail, not as a small write of its
// own that the kernel would hold for the body's acknowledgement.
TEST_F(RelayRoad, TenMailsToTheRelayAreOutTogetherAndEachDotGoesWithItsMail) {
  SinkWith({"--data-delay=2"});
  StartService();
  const std::string msg = Message("m.txt", "Subject: relay\n\ndisk low\n");
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(Dialcmd({"-e", "ops" + std::to_string(i) + "@example.test", "-fm", msg}), 0) << i << DialcmdSaid();
  const std::vector<Stat> stats = sink_->Stats(10, 120000);
  ASSERT_EQ(stats.size(), 10u) << Why();
  EXPECT_EQ(sink_->SessionsMax(), 10) << Why();
  double firstReply = stats.front().reply;
  for (const Stat& s : stats) firstReply = std::min(firstReply, s.reply);
  for (size_t i = 0; i < stats.size(); ++i) {
    EXPECT_LT(stats[i].end, firstReply) << "mail " << i << " ended its data only after an earlier one's 250";
    EXPECT_FALSE(stats[i].alone) << "mail " << i << ": its final dot came in a write of its own";
    std::printf("mail %zu: DATA to its final dot %.1f ms at the sink\n", i, (stats[i].end - stats[i].data) * 1000);
  }
}

// Five requests of the installation's net, whose one item mails one user:
// the sink takes their mails in the order of the requests, and each ends
// its data only once the one before had its 250 (the sink holds each for a
// second, so mails in flight together would have ended theirs at once).
TEST_F(RelayRoad, MailsToOneRecipientEndTheirDataInTheOrderTheyWereHanded) {
  SinkWith({"--data-delay=1"});
  StartService();
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", Message("o" + n + ".txt", "Subject: order " + n + "\n\nrequest " + n + "\n")}),
              0)
        << i << DialcmdSaid();
  }
  const std::vector<Stat> stats = sink_->Stats(5, 120000);
  ASSERT_EQ(stats.size(), 5u) << Why();
  for (size_t i = 0; i < stats.size(); ++i) {
    std::string subject;
    for (const std::string& line : korv::test::PyReadMail(stats[i].eml))
      if (line.rfind("H Subject: ", 0) == 0) subject = line.substr(11);
    EXPECT_EQ(subject, "order " + std::to_string(i));
    if (i > 0) EXPECT_GE(stats[i].end, stats[i - 1].reply) << "mail " << i << " ended its data before " << i - 1 << "'s 250";
  }
  // Each once.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(sink_->Messages().size(), 5u);
}

}  // namespace

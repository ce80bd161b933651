// pingcmd: real pings (ICMP through pinglib, loaded by name through pingdll)
// to 127.0.0.1 and to an address without a route inside the test's own
// network namespace; the status files; dialcmd started as argv against a
// test receiver of notification requests.
#include <gtest/gtest.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include <cstring>
#include <fstream>

#include "clibutil/splitcstring.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/modes.h"
#include "korvrecords/nrb.h"
#include "powerhelpers/powerhelpers.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

const std::string kRoot = std::string(korv::reg::kProductRoot);
using V = std::vector<std::string>;

class PingCmd : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns());
    work_ = Install() / "work";
    out_ = Install() / "received";
    fs::create_directories(work_);
    fs::create_directories(out_);
    fs::create_directories(Install() / "program");
    fs::create_symlink(BuiltProgram("dialcmd"), Install() / "program" / "dialcmd");
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(kRoot + "\\Setting\\Log", k);
    k->GetString("LogFolder", logFolder_);
    fs::create_directories(logFolder_);
  }
  void TearDown() override {
    if (receiver_) {
      receiver_->Kill();
      receiver_->Wait(5000);
    }
    KorvTest::TearDown();
  }
  void StartReceiver(int count) {
    receiver_ = korv::Process::Spawn({BuiltProgram("nrb_receiver").string(), out_.string(), std::to_string(count)});
    ASSERT_TRUE(receiver_);
    ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out_ / "ready"); }));
  }
  std::vector<KorvNrb> Records() {
    std::vector<KorvNrb> recs;
    for (int i = 0;; ++i) {
      fs::path f = out_ / ("rec" + std::to_string(i) + ".bin");
      if (!fs::exists(f)) break;
      std::string bytes = ReadFileBytes(f);
      KorvNrb n{};
      std::memcpy(&n, bytes.data(), std::min(bytes.size(), sizeof n));
      recs.push_back(n);
    }
    return recs;
  }
  int Run(const V& args) {
    V argv{BuiltProgram("pingcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::ToFile(work_ / "stdout");
    auto p = korv::Process::Spawn(argv, so);
    if (!p) return -1;
    auto st = p->Wait(120000);
    EXPECT_EQ(ReadFileBytes(work_ / "stdout"), "");
    return st ? st->ShellCode() : -2;
  }
  // The record of a node split into its fields; empty when there is none.
  V Status(bool alive, const std::string& node) {
    std::string file = (fs::path(logFolder_) / (alive ? "poweron.dat" : "poweroff.dat")).string();
    auto r = korv::profile::GetString(file, alive ? "poweron" : "poweroff", node, "\x01", 4096);
    V f;
    if (r.text != "\x01") clibutil::SplitCString(f, r.text, ',');
    return f;
  }
  fs::path work_, out_;
  std::string logFolder_;
  std::unique_ptr<korv::Process> receiver_;
};

TEST_F(PingCmd, AliveNodeRunsDialcmdWithNodeAndRemark) {
  StartReceiver(2);
  EXPECT_EQ(Run({"-c", "127.0.0.1:Main server", "-s", "ALIVE", "-t", "2", "-p",
                 "-b 0901234 -m \"~remark~ is up ~other~\" -h ~node~"}),
            0);
  // A remark of 41 characters is not handed to the command.
  EXPECT_EQ(Run({"-c", "127.0.0.1:" + std::string(41, 'r'), "-s", "alive", "-p", "-b 0901234 -m [~remark~] -h ~node~"}),
            0);
  auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(korv::records::FieldText(recs[0].nrb_contents.BellMessage), "Main server is up ~other~");
  EXPECT_EQ(korv::records::FieldText(recs[0].nrb_contents.NodeName), "127.0.0.1");
  EXPECT_EQ(korv::records::FieldText(recs[1].nrb_contents.BellMessage), "[]");
  V rec = Status(true, "127.0.0.1");
  ASSERT_EQ(rec.size(), 6u);
  EXPECT_EQ(rec[0], "4");
  EXPECT_EQ(rec[3], "yes");
  EXPECT_EQ(rec[4], std::string(41, 'r'));
  EXPECT_EQ(rec[5], "alive設定でping成功");
  EXPECT_EQ(rec[1].size(), 10u);  // yyyy/mm/dd
  EXPECT_EQ(rec[2].size(), 8u);   // hh:mm:ss
  std::string file = ReadFileBytes(fs::path(logFolder_) / "poweron.dat");
  EXPECT_EQ(file.rfind("[TotalCount]\r\n", 0), 0u) << file;
}

TEST_F(PingCmd, CountingRulesOnAnUnroutedAddress) {
  // -n die: one unanswered ping is enough; -m alive: every ping must answer.
  EXPECT_EQ(Run({"-c", "10.255.255.1", "-n", "2:0", "-t", "1"}), 0);
  V rec = Status(false, "10.255.255.1");
  ASSERT_EQ(rec.size(), 6u);
  EXPECT_EQ(rec[0], "0");
  EXPECT_EQ(rec[5], "-n指定のdie設定でping成功");
  EXPECT_EQ(Run({"-c", "10.255.255.1", "-m", "2:0", "-t", "1", "-s", "alive"}), 0);
  rec = Status(true, "10.255.255.1");
  EXPECT_EQ(rec[0], "0");
  EXPECT_EQ(rec[5], "-m指定のalive設定でping応答なしがあった");
  // The loopback answers: once and die is not reached.
  EXPECT_EQ(Run({"-c", "127.0.0.1"}), 0);
  rec = Status(false, "127.0.0.1");
  EXPECT_EQ(rec[0], "4");
  EXPECT_EQ(rec[5], "ping処理－off要求時にon");
  // -m 0 reaches the state without pinging, -n 0 does not.
  EXPECT_EQ(Run({"-c", "192.0.2.1", "-m", "0"}), 0);
  EXPECT_EQ(Status(false, "192.0.2.1")[5], "-m指定のdie設定でping成功");
  EXPECT_EQ(Run({"-c", "192.0.2.2", "-n", "0"}), 0);
  EXPECT_EQ(Status(false, "192.0.2.2")[5], "-n指定のdie設定でずっとping応答");
  // With -a an answering node is pinged once, not five times 3 s apart.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"-c", "127.0.0.1", "-n", "5:3", "-s", "alive", "-a"}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(Status(true, "127.0.0.1")[5], "-n指定のalive設定でping成功");
}

TEST_F(PingCmd, StatusFilesTakeTheRuleOfModesWhateverTheUmask) {
  // The monitor reads what pingcmd, started by whoever, records.
  const fs::path on = fs::path(logFolder_) / "poweron.dat", off = fs::path(logFolder_) / "poweroff.dat";
  for (const mode_t mask : {022, 077}) {
    fs::remove(on);
    fs::remove(off);
    {
      korv::test::ScopedUmask umask(mask);
      EXPECT_EQ(Run({"-c", "127.0.0.1", "-s", "alive"}), 0);
      EXPECT_EQ(Run({"-c", "192.0.2.1", "-m", "0"}), 0);
    }
    EXPECT_EQ(Status(true, "127.0.0.1").size(), 6u);
    EXPECT_EQ(Status(false, "192.0.2.1").size(), 6u);
    for (const auto& f : {on, off}) EXPECT_EQ(korv::test::RuleModeMismatch(f, 0660), "") << std::oct << mask;
  }
}

TEST_F(PingCmd, ListModeWritesTheHostFileForDialcmd) {
  StartReceiver(1);
  WriteFileBytes(work_ / "hosts.TXT",
                 korv::codec::TextToCp932("# machines\r\n127.0.0.1:ループ\r\n\r\n10.255.255.1:gone\r\n127.0.0.2\r\n"));
  EXPECT_EQ(Run({"-l", (work_ / "hosts.TXT").string(), "-c", "192.0.2.9", "-s", "alive", "-t", "1", "-o", "delete",
                 "-p", "-e ops@example.com -fm ~hostfile~"}),
            0);
  EXPECT_FALSE(fs::exists(work_ / "hosts.TXT"));
  auto recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  std::string hostfile = korv::records::FieldText(recs[0].nrb_contents.MailFile);
  EXPECT_EQ(fs::path(hostfile).parent_path(), Install() / "temp");
  EXPECT_EQ(fs::path(hostfile).filename().string().rfind("hos", 0), 0u);
  EXPECT_EQ(ReadFileBytes(hostfile), korv::codec::TextToCp932("127.0.0.1:ループ\r\n127.0.0.2\r\n") + std::string(1, '\0'));
  EXPECT_EQ(Status(true, "127.0.0.1"), (V{"4", Status(true, "127.0.0.1")[1], Status(true, "127.0.0.1")[2], "yes",
                                         "ループ", "alive設定でping成功"}));
  EXPECT_EQ(Status(true, "10.255.255.1")[5], "ping処理－on要求時にoff");
  EXPECT_EQ(Status(true, "10.255.255.1")[4], "gone");
  EXPECT_TRUE(Status(true, "192.0.2.9").empty());  // -c is ignored beside -l
  // Without ~hostfile~ in the command the host file is not kept.
  WriteFileBytes(work_ / "one.txt", "10.255.255.1\r\n");
  size_t before = std::distance(fs::directory_iterator(Install() / "temp"), fs::directory_iterator());
  EXPECT_EQ(Run({"-l", (work_ / "one.txt").string(), "-t", "1", "-p", "-b 1 -m x"}), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(Install() / "temp"), fs::directory_iterator()),
            static_cast<long>(before));
  EXPECT_TRUE(fs::exists(work_ / "one.txt"));
}

// A file the command names from the operator's own folder goes to dialcmd
// as a copy in the temp folder under its own name; the file stays.
TEST_F(PingCmd, AFileOfTheCommandGoesAsACopy) {
  StartReceiver(1);
  const fs::path text = Install() / "data" / "up.txt";
  WriteFileBytes(text, "Subject: up\r\n\r\nthe server is up\r\n");
  EXPECT_EQ(Run({"-c", "127.0.0.1", "-s", "alive", "-t", "2", "-p", "-e ops@example.com -fm " + text.string()}), 0);
  auto recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  const fs::path sent = korv::records::FieldText(recs[0].nrb_contents.MailFile);
  EXPECT_EQ(sent.filename(), "up.txt");
  EXPECT_EQ(sent.parent_path().parent_path(), Install() / "temp");
  EXPECT_EQ(ReadFileBytes(sent), ReadFileBytes(text));
  EXPECT_TRUE(fs::exists(text));
}

TEST_F(PingCmd, ManyTargetsInBatches) {
  std::string list;
  for (int i = 1; i <= 130; ++i) list += "127.0.0." + std::to_string(i) + ":n" + std::to_string(i) + "\r\n";
  WriteFileBytes(work_ / "many.txt", list);
  EXPECT_EQ(Run({"-l", (work_ / "many.txt").string(), "-s", "alive", "-t", "2"}), 0);
  int reached = 0;
  for (int i = 1; i <= 130; ++i) {
    V rec = Status(true, "127.0.0." + std::to_string(i));
    if (rec.size() == 6 && rec[0] == "4" && rec[4] == "n" + std::to_string(i)) ++reached;
  }
  EXPECT_EQ(reached, 130);
}

TEST_F(PingCmd, ExcludedNodesOptionErrorsAndTheCleanUp) {
  std::string off = (fs::path(logFolder_) / "poweroff.dat").string();
  WriteFileBytes(off, "[TotalCount]\r\n[poweroff]\r\n127.0.0.1=,2020/01/01,00:00:00,NO,r,old\r\nshort=1,2\r\n");
  EXPECT_EQ(Run({"-c", "127.0.0.1:r"}), 0);
  V rec = Status(false, "127.0.0.1");
  ASSERT_EQ(rec.size(), 6u);
  EXPECT_EQ(rec[0], "");
  EXPECT_NE(rec[1], "2020/01/01");
  EXPECT_EQ(rec[3], "no");
  EXPECT_EQ(rec[5], "pingcmdを行なわない設定になっています");
  // A record of fewer than four fields excludes the node as it stands.
  EXPECT_EQ(Run({"-c", "short"}), 0);
  EXPECT_EQ(Status(false, "short"), (V{"1", "2"}));

  const std::vector<V> bad = {
      {"-c", "h", "-n", "1"},   {"-c", "h", "-m", "2:"},     {"-c", "h", "-n", ":3"}, {"-c", "h", "-t", "x"},
      {"-c", "h", "-s", "up"},  {"-c", "-t", "3"},           {"-s", "die"},           {"-c", "h", "-o", "pingmsg,bogus"},
      {"-l", "hosts.csv"},      {"-l", (work_ / "no.txt").string()}, {"-c", "h", "-p"},
  };
  for (auto& b : bad) EXPECT_EQ(Run(b), 255) << b[0] << " " << b.back();
  EXPECT_EQ(Run({"-c", "127.0.0.1", "-o", "PINGMSG,,Delete", "-n", "2:0", "-m", "3:0"}), 0);  // -m stands later

  // Without arguments: both files go, but only when poweron.dat exists.
  EXPECT_EQ(Run({}), 0);
  EXPECT_TRUE(fs::exists(off));
  WriteFileBytes(fs::path(logFolder_) / "poweron.dat", "[TotalCount]\r\n");
  EXPECT_EQ(Run({}), 0);
  EXPECT_FALSE(fs::exists(off));
  EXPECT_FALSE(fs::exists(fs::path(logFolder_) / "poweron.dat"));
}

}  // namespace

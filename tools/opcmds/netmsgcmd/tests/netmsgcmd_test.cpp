// netmsgcmd against the real receiver of network messages (netrecvlib's
// receive thread, on a loopback port) on an installation korvinit made.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "netrecvlib.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::WaitFor;

class NetMsgCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_EQ(Run({BuiltProgram("korvinit").string(), "create", inst_->Install().string()}), 0);
    // The receiver takes a message only with the agent password on a line.
    std::string stored;
    ASSERT_EQ(korv::strcipher::Encode("s3cret", stored), STRCIPHER_OK);
    const fs::path dat = inst_->Install() / "service/lib/Network/network.dat";
    fs::create_directories(dat.parent_path());
    ASSERT_TRUE(korv::profile::WriteString(dat.string(), "Common", "Password", stored));
    stop_ = korv::NamedEvent::Create(NETRECV_STOP_EVENT, true, false);
    ASSERT_TRUE(stop_);
    port_ = korv::test::FreePort();
    param_.portSet = 1;
    param_.port = port_;
    param_.text = text_;
    ASSERT_EQ(::pthread_create(&thread_, nullptr, NetRecv_Thread, &param_), 0);
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      stop_->Set();
      ::pthread_join(thread_, nullptr);
    }
    inst_.reset();
  }
  static int Run(const std::vector<std::string>& argv) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return -1;
    auto st = p->Wait(30000);
    return st && st->Exited() ? st->code : -1;
  }
  fs::path Temp(const std::string& name, const std::string& text) const {
    const fs::path p = inst_->Install() / "temp" / name;
    korv::test::WriteFileBytes(p, text);
    return p;
  }
  // The .txt files the receiver stored in TempAgent.
  std::vector<std::string> Received() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(inst_->Install() / "mail" / "TempAgent", ec))
      if (e.path().extension() == ".txt") out.push_back(korv::test::ReadFileBytes(e.path()));
    return out;
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::NamedEvent> stop_;
  NETRECV_PARAM param_{};
  char text_[NETRECV_TEXT_SIZE] = {};
  pthread_t thread_{};
  bool started_ = false;
  int port_ = 0;
};

TEST_F(NetMsgCmd, TheReceiverStoresTheFilesTextAndDashDDeletesTheFile) {
  const std::string dest = "127.0.0.1:" + std::to_string(port_);
  // The receiver listens once its thread is up: the first tries may be refused.
  const fs::path file = Temp("msg1.txt", "s3cret\r\n\x83\x65\x83\x58\x83\x67 disk C: low\r\n");
  int rc = -1;
  ASSERT_TRUE(WaitFor([&] { return (rc = Run({BuiltProgram("netmsgcmd").string(), "-to", dest, "-f", file.string()})) == 0; },
                      std::chrono::seconds(10)))
      << rc << " " << text_;
  EXPECT_TRUE(fs::exists(file));  // no -d: kept
  ASSERT_TRUE(WaitFor([&] { return !Received().empty(); }, std::chrono::seconds(30)));
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "\x83\x65\x83\x58\x83\x67 disk C: low\r\n");  // the password line taken off

  const fs::path second = Temp("msg2.txt", "s3cret\nsecond\n");
  EXPECT_EQ(Run({BuiltProgram("netmsgcmd").string(), "-f", second.string(), "-to", dest, "-d"}), 0);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(WaitFor([&] { return Received().size() == 2; }, std::chrono::seconds(30)));
}

TEST_F(NetMsgCmd, ExitCodesSayWhyItFailed) {
  const std::string dest = "127.0.0.1:" + std::to_string(port_);
  const fs::path file = Temp("m.txt", "s3cret\nhello\n");
  EXPECT_EQ(Run({BuiltProgram("netmsgcmd").string(), "-to", dest}), 1);            // no file
  EXPECT_EQ(Run({BuiltProgram("netmsgcmd").string(), "-x", "-f", file.string()}), 1);  // unknown option
  EXPECT_EQ(Run({BuiltProgram("netmsgcmd").string(), "-to", dest, "-f", (inst_->Install() / "temp/none").string()}), 2);
  // A port nobody listens on: refused, and -d still removes the file.
  const fs::path gone = Temp("gone.txt", "s3cret\nx\n");
  EXPECT_EQ(Run({BuiltProgram("netmsgcmd").string(), "-to", "127.0.0.1:" + std::to_string(korv::test::FreePort()), "-f",
                 gone.string(), "-d"}),
            4);
  EXPECT_FALSE(fs::exists(gone));
  // A message without the password: the receiver resets it, so it is not delivered.
  const fs::path nopw = Temp("nopw.txt", "hello\n");
  int rc = -1;
  ASSERT_TRUE(WaitFor([&] { return (rc = Run({BuiltProgram("netmsgcmd").string(), "-to", dest, "-f", nopw.string()})) == 4; },
                      std::chrono::seconds(10)))
      << rc;
  EXPECT_TRUE(Received().empty());
  // Over 1 MiB.
  const fs::path big = Temp("big.txt", std::string(1024 * 1024 + 1, 'a'));
  EXPECT_EQ(Run({BuiltProgram("netmsgcmd").string(), "-to", dest, "-f", big.string()}), 3);
}

}  // namespace

// A real devmonsvc on an installation made by korvinit create: its status
// file loads into the hold model, and an item held through the model (value
// 3) has its down and its alive notification suppressed while the item
// beside it is notified; checking goes on for both.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "agent_catcher.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "opdata/DevmonHold.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::WaitFor;

namespace {

class DevmonRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode("agent-pw", enc), 0);
    Write(Install() / "service/lib/Network/network.dat", "[Common]\nPassword=" + enc + "\n");
    ASSERT_TRUE(korv::test::OwnAliveCheckText(Install(), "KorvWBH-AliveCheck\n"));
  }
  void TearDown() override {
    if (proc_ && proc_->IsRunning()) {
      if (stop_) stop_->Set();
      if (!proc_->Wait(30000)) proc_->Kill(SIGKILL);
    }
    a_.Stop();
    b_.Stop();
    KorvTest::TearDown();
  }
  static void Write(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  static std::string DebugLog() {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "DevMonDbg.log")));
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  devmontest::AgentCatcher a_, b_;
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> proc_;
};

TEST_F(DevmonRoad, AHeldItemIsCheckedButNotNotified) {
  const int pa = korv::test::FreePort(), pb = korv::test::FreePort();
  const std::string ea = "127.0.0.1," + std::to_string(pa) + "," , eb = "127.0.0.1," + std::to_string(pb) + ",";
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("agent-pw", enc), 0);
  const std::string dat = "[SERVICE]\nEntryCount=2\nMonitorType=2\nMonitorInterval=1\nDownNetID=0007\nAliveNetID=0008\n"
                          "Entry_0=" + ea + enc + ",held,1\nEntry_1=" + eb + enc + ",free,1\n";
  Write(Install() / "lib/DevMon/DevMon.dat", dat);
  Write(Install() / "service/lib/DevMon/DevMon.dat", dat);

  TKorvDevmonHold model;
  model.Load();
  ASSERT_EQ(model.Services->Count(), 2);
  TKorvDevmonHoldService* held = model.Services->Get(0)->Port == std::to_string(pa) ? model.Services->Get(0)
                                                                                    : model.Services->Get(1);
  held->Hold();
  ASSERT_TRUE(held->Held);

  stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop_);
  proc_ = korv::Process::Spawn({(Install() / "program" / "devmonsvc").string(), "-r"}, {});
  ASSERT_TRUE(proc_);
  auto inhibited = [&](int state) {
    return "Notify Manual Inhibit. Service[127.0.0.1," + std::to_string(pa) + "] Status[" + std::to_string(state) + "]";
  };
  auto notified = [&](int port, const char* net) {
    return "Service[127.0.0.1:" + std::to_string(port) + "], NetID[" + net + "]";
  };
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find(notified(pb, "0007")) != std::string::npos; },
                      std::chrono::seconds(60)))
      << DebugLog();
  EXPECT_TRUE(WaitFor([&] { return DebugLog().find(inhibited(1)) != std::string::npos; }, std::chrono::seconds(30)))
      << DebugLog();
  EXPECT_EQ(DebugLog().find(notified(pa, "0007")), std::string::npos) << DebugLog();

  // The states the monitor wrote load into the model.
  ReloadDevmonHoldServices(*model.Services);
  for (const auto& item : *model.Services) {
    EXPECT_EQ(item->State, 1) << item->Port;
    EXPECT_EQ(item->StateText(), "非稼動");
    EXPECT_EQ(item->Held, item->Port == std::to_string(pa));
    EXPECT_GE(item->StateTime.tm_year + 1900, 2024);
  }

  // Both come alive: only the free one is notified.
  ASSERT_TRUE(a_.Start(pa));
  ASSERT_TRUE(b_.Start(pb));
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find(notified(pb, "0008")) != std::string::npos; },
                      std::chrono::seconds(150)))
      << DebugLog();
  EXPECT_TRUE(WaitFor([&] { return DebugLog().find(inhibited(0)) != std::string::npos; }, std::chrono::seconds(30)))
      << DebugLog();
  EXPECT_EQ(DebugLog().find(notified(pa, "0008")), std::string::npos) << DebugLog();
  ReloadDevmonHoldServices(*model.Services);
  for (const auto& item : *model.Services) EXPECT_EQ(item->StateText(), "稼動") << item->Port;
}

}  // namespace

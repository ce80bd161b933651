// A test of the running service on an installation korvinit made. Header
// only: its users link the class library.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace korv::test {

// How often what stands in text.
inline size_t Occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The installation's agent has a port of its own (tests run side by side);
// the settings cache is cleared around each test, and the service a test
// started in svc_ is ended with it.
class ServiceRoadTest : public KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(KorvinitCreate(Install()));
    ASSERT_TRUE(UseOwnAgentPort(Install()));
  }
  void TearDown() override {
    EndService();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // korvanesvc on the installation, once its main loop runs (smain.log says so).
  void StartService() {
    std::string error;
    svc_ = StartKorvanesvc(*inst_, &error);
    ASSERT_TRUE(svc_) << error;
    ASSERT_TRUE(WaitFor([&] { return Smain().find("main loop start.") != std::string::npos; },
                        std::chrono::seconds(120)))
        << Smain();
  }
  std::string Smain() const {
    return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smain.log"));
  }
  // A log of the installation's log folder as text ("" while there is none).
  std::string LogText(const std::string& name) const {
    std::error_code ec;
    const std::filesystem::path p = Install() / "log" / name;
    return std::filesystem::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  // The service ended and its log of this start gone, so that the next
  // start's line is its own.
  void StopService() {
    EndService();
    std::error_code ec;
    std::filesystem::remove(Install() / "log" / "smain.log", ec);
  }
  // The service stops alertcore, which stops its daemons, before it ends.
  void EndService() {
    if (svc_ && svc_->IsRunning()) {
      svc_->Kill(SIGTERM);
      if (!svc_->Wait(60000)) svc_->Terminate(1000, SIGKILL);
    }
    svc_.reset();
  }
  std::unique_ptr<korv::Process> svc_;
};

}  // namespace korv::test

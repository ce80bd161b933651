// A test of the running service on an installation korvinit made. Header
// only: its users link the class library.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace korv::test {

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

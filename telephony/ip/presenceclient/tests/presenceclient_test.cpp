// The presence client against sipp presence servers on loopback: open and
// closed documents, a digest challenge answered with the configured
// server's password (never logged), refusal and silence within the wait
// bound, and the kept state per key with and without the port.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/sipp.h"
#include "logcore.h"
#include "presence_peers.h"
#include "presenceclient.h"
#include "strcipher.h"

namespace {

std::string Ua() { return std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA"; }

class PresenceClient : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    Set("", "NetworkRecvWaitTime", 2u);
    work_ = SysRoot().parent_path() / "sipp";
    InitPresenceBasicStatus();
  }
  void TearDown() override {
    TermPresenceBasicStatus();
    KorvTest::TearDown();
  }
  static void Set(const std::string& sub, const char* name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(Ua() + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, v);
  }
  static void Set(const std::string& sub, const char* name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(Ua() + sub, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  static void Server(int n, uint16_t port, const std::string& user, const std::string& password) {
    const std::string sub = "\\ServerInfo" + std::to_string(n);
    std::string stored;
    ASSERT_EQ(korv::strcipher::Encode(password, stored), 0);
    Set(sub, "ServerAddr", std::string("127.0.0.1"));
    Set(sub, "ServerPort", port);
    Set(sub, "UserName", user);
    Set(sub, "Password", stored);
  }
  static uint16_t Port() {
    const uint16_t p = korv::test::FreeUdpPorts(4);
    EXPECT_NE(p, 0);
    return p;
  }
  std::filesystem::path work_;
};

TEST_F(PresenceClient, StatesFromTheServersAnswers) {
  struct Case {
    const char* what;
    std::string scenario;
    int result;  // 0 or the expected error
    int state;
  } cases[] = {
      {"open", presencepeer::Answered("open"), 0, KORV_PRS_PRESENT},
      {"closed", presencepeer::Answered("closed"), 0, KORV_PRS_ABSENT},
      {"closed after a challenge", presencepeer::Challenged("closed", "watcher", "pw51"), 0, KORV_PRS_ABSENT},
      {"open after a challenge", presencepeer::Challenged("open", "watcher", "pw51"), 0, KORV_PRS_PRESENT},
      {"refused", presencepeer::Refused(404, "Not Found"), 20404, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t port = Port();
    korv::reg::Key::DeleteTree(Ua() + "\\ServerInfo1");
    Server(1, port, "watcher", "pw51");
    korv::test::SippPeer sipp(work_, "fetch", c.scenario, port);
    ASSERT_TRUE(sipp.Started());
    const std::string uri = "201@127.0.0.1:" + std::to_string(port);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    int state = 99;
    EXPECT_EQ(StartPresenceProc(uri.c_str(), server.c_str(), &state), c.result);
    int kept = 99;
    if (c.result == 0) {
      EXPECT_EQ(state, c.state);
      // The viewer asks by the telephone and address, without the port.
      EXPECT_EQ(GetPresenceBasicStatus("201@127.0.0.1", &kept), 0);
      EXPECT_EQ(kept, c.state);
      EXPECT_EQ(GetPresenceBasicStatus(uri.c_str(), &kept), 0);
      EXPECT_EQ(kept, c.state);
    } else {
      EXPECT_EQ(state, 99);
      EXPECT_NE(GetPresenceBasicStatus("201@127.0.0.1", &kept), 0);
    }
    EXPECT_EQ(sipp.Wait(std::chrono::seconds(15)), 0) << sipp.Errors() << sipp.Trace();
    const std::string trace = sipp.Trace();
    EXPECT_NE(trace.find("Expires: 0"), std::string::npos);
    EXPECT_NE(trace.find("Event: presence"), std::string::npos);
    EXPECT_EQ(trace.find("pw51"), std::string::npos);
  }
  const std::string log = korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "prsclient.log"));
  EXPECT_NE(log.find("201@127.0.0.1"), std::string::npos);
  EXPECT_EQ(log.find("pw51"), std::string::npos);
}

TEST_F(PresenceClient, WrongPasswordAndSilenceFailWithinTheBound) {
  {
    const uint16_t port = Port();
    Server(1, port, "watcher", "not-it");
    korv::test::SippPeer sipp(work_, "badpw", presencepeer::Challenged("open", "watcher", "pw51"), port);
    int state = 99;
    const std::string uri = "201@127.0.0.1:" + std::to_string(port), server = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(StartPresenceProc(uri.c_str(), server.c_str(), &state), 20403);
    EXPECT_EQ(sipp.Wait(std::chrono::seconds(15)), 0) << sipp.Errors();
  }
  {
    const uint16_t port = Port();
    korv::test::SippPeer sipp(work_, "silent", presencepeer::Silent(), port);
    int state = 99;
    const std::string uri = "202@127.0.0.1:" + std::to_string(port), server = "127.0.0.1:" + std::to_string(port);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(StartPresenceProc(uri.c_str(), server.c_str(), &state), 1006);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(1800));
    EXPECT_LE(took, std::chrono::seconds(4));
    EXPECT_EQ(state, 99);
    EXPECT_EQ(sipp.Wait(std::chrono::seconds(15)), 0) << sipp.Errors();
  }
}

TEST_F(PresenceClient, ArgumentsAndUnknownKeys) {
  int state = 0;
  EXPECT_EQ(StartPresenceProc(nullptr, "127.0.0.1:5060", &state), 9001);
  EXPECT_EQ(GetPresenceBasicStatus("x@y", nullptr), 9001);
  for (const char* uri : {"", "no-at-sign", "@127.0.0.1:5060", "201@"}) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(StartPresenceProc(uri, "127.0.0.1:5060", &state), 9002);
  }
  EXPECT_EQ(GetPresenceBasicStatus("never@asked", &state), 1007);
  TermPresenceBasicStatus();
  EXPECT_EQ(GetPresenceBasicStatus("never@asked", &state), 9003);
}

}  // namespace

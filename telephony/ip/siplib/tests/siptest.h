// Shared set-up of the SIP tests: a fresh installation with the service stop
// event, SipUA settings on free ports, the relay thread, and sipp scenarios.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "kobjlib.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/sipp.h"
#include "logcore.h"
#include "siplib.h"
#include "strcipher.h"

namespace siptest {

inline std::string Ua() { return std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA"; }

class SipTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    stop_ = korv::kobj::CreateEvent("KorvaneServiceStopEvent", true, false);
    ASSERT_TRUE(stop_);
    base_ = korv::test::FreeUdpPorts(24);
    ASSERT_NE(base_, 0);
    SetDword("", "SipOwnPortMin", base_);
    SetDword("", "SipOwnPortMax", base_ + 23);
    SetDword("", "NetworkRecvWaitTime", 5);
    SetDword("", "RecvWaitTime", 10);
    SetDword("", "IntervalBeforeServerSwitch", 1000);
    log_ = LogOpen("System", "siptest.log");
    work_ = SysRoot().parent_path() / "sipp";
  }
  void TearDown() override {
    StopRelay();
    if (log_) LogClose(log_);
    if (HasFailure()) {
      std::ifstream in(korv::logcore::LogFilePath("System", "siptest.log"));
      std::string all((std::istreambuf_iterator<char>(in)), {});
      std::cout << "---- siplib log ----\n" << all << "\n";
    }
    stop_.reset();
    KorvTest::TearDown();
  }

  void SetDword(const std::string& sub, const char* name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(Ua() + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, v);
  }
  void SetString(const std::string& sub, const char* name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(Ua() + sub, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  static std::string Cipher(const std::string& plain) {
    std::string out;
    EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
    return out;
  }
  void AddServer(int n, uint16_t port, const std::string& user, const std::string& password, bool regist,
                 const std::string& prefix = "") {
    const std::string sub = "\\ServerInfo" + std::to_string(n);
    SetString(sub, "ServerAddr", "127.0.0.1");
    SetDword(sub, "ServerPort", port);
    SetString(sub, "UserName", user);
    SetString(sub, "DisplayName", user == "alice" ? "Alice" : "");
    SetString(sub, "Password", Cipher(password));
    SetDword(sub, "ExeRegist", regist ? 1 : 0);
    SetString(sub, "PrefixNumber", prefix);
  }

  // The relay ready: its SIP port open where a SIP line is set up; without
  // one the port opens for each call only.
  void StartRelay() {
    relay_ = std::thread([this] { relayResult_ = KorvSip_Thread_SipMessage(log_); });
    ASSERT_TRUE(korv::test::WaitFor(
        [] {
          if (KorvSip_GetListenPort() != 0) return true;
          std::ifstream in(korv::logcore::LogFilePath("System", "siptest.log"));
          const std::string all((std::istreambuf_iterator<char>(in)), {});
          return all.find("no SIP line set up: the SIP port opens for calls only.") != std::string::npos;
        },
        std::chrono::seconds(10)));
  }
  void StopRelay() {
    if (!relay_.joinable()) return;
    KorvSetEvent(stop_.get());
    relay_.join();
  }

  // A call freed however the test is left (a call still linked to the relay
  // would keep it from stopping).
  struct CallFree {
    void operator()(SipMainInfo* ctx) const { KorvSip_Free_MainInfo(ctx); }
  };
  using Call = std::unique_ptr<SipMainInfo, CallFree>;

  SipMainInfo* NewCall(const char* uri) {
    SipMainInfo* ctx = KorvSip_Create_MainInfo();
    EXPECT_TRUE(KorvSip_Load_FixedInfo(ctx)) << KorvSip_GetLastError(ctx);
    KorvSip_Set_LogInfo(ctx, log_, nullptr);
    EXPECT_TRUE(KorvSip_Set_CallInfo(ctx, uri, nullptr, nullptr)) << KorvSip_GetLastError(ctx);
    return ctx;
  }

  korv::kobj::UniqueHandle stop_;
  uint16_t base_ = 0;
  KorvLogHandle log_ = nullptr;
  std::filesystem::path work_;
  std::thread relay_;
  unsigned relayResult_ = 99;
};

// A sipp scenario around the given steps.
inline std::string Scenario(const std::string& steps) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"korv\">\n" + steps + "\n</scenario>\n";
}

// A response that echoes the request's dialog headers.
inline std::string Reply(const std::string& statusLine, const std::string& extra = "", const std::string& body = "") {
  return "<send><![CDATA[\n" + statusLine +
         "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
         "Contact: <sip:[local_ip]:[local_port];transport=[transport]>\n" +
         extra + (body.empty() ? "Content-Length: 0\n\n" : "Content-Type: application/sdp\nContent-Length: [len]\n\n" + body) +
         "]]></send>\n";
}

inline std::string Sdp(const std::string& port = "[media_port]") {
  return "v=0\no=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]\ns=-\nc=IN IP[media_ip_type] [media_ip]\n"
         "t=0 0\nm=audio " + port + " RTP/AVP 0 98\na=rtpmap:0 PCMU/8000\na=rtpmap:98 telephone-event/8000\n";
}

}  // namespace siptest

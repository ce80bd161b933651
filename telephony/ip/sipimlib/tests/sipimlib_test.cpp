// sipimlib against sipp: MESSAGE accepted, challenged then accepted, refused,
// unanswered; the server list; the digest value; the logs.
#include "sipimlib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <vector>

#include "kobjlib.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/sipp.h"
#include "logcore.h"
#include "md5lib.h"
#include "strcipher.h"

extern "C" int SipIM_MakeAuthorization(const QU_MSG* resp, const char* uri, const char* user, const char* password,
                                       char* out, size_t size);

namespace {

std::string Ua() { return std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA"; }

std::string Reply(const std::string& status, const std::string& extra = "") {
  return "<send><![CDATA[\n" + status +
         "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n" +
         extra + "Content-Length: 0\n\n]]></send>\n";
}
std::string Scenario(const std::string& steps) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"im\">\n" + steps + "</scenario>\n";
}

class SipIm : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    stop_ = korv::kobj::CreateEvent("KorvaneServiceStopEvent", true, false);
    port_ = korv::test::FreeUdpPorts(4);
    ASSERT_NE(port_, 0);
    Server(1, "127.0.0.1", port_, "alice", "Tpw-sip-9", "");
  }
  void Server(int n, const std::string& host, uint16_t port, const std::string& user, const std::string& pw,
              const std::string& prefix) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(Ua() + "\\ServerInfo" + std::to_string(n), k), korv::reg::Status::Ok);
    k->SetString("ServerAddr", host);
    k->SetDword("ServerPort", port);
    k->SetString("UserName", user);
    k->SetString("DisplayName", "Duty Desk");
    std::string enc;
    korv::strcipher::Encode(pw, enc);
    k->SetString("Password", enc);
    k->SetString("PrefixNumber", prefix);
  }
  int Send(const char* to, const char* text, int kind = KORV_SIPIM_TEXT_UTF8) {
    int code = -1;
    SipImContext* ctx = Korv_SipIM_Create(&code);
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(code, 0);
    SipAddress a;
    EXPECT_EQ(Korv_SipIM_StringToAddr(to, 0, &a), 0);
    int r = Korv_SipIM_SendMessage(ctx, &a, nullptr, text, kind);
    Korv_SipIM_Free(ctx);
    return r;
  }
  std::filesystem::path Work() { return SysRoot().parent_path() / "sipp"; }
  korv::kobj::UniqueHandle stop_;
  uint16_t port_ = 0;
};

TEST_F(SipIm, MessageThroughDigestChallengeToAcceptance) {
  const std::string steps =
      "<recv request=\"MESSAGE\"/>\n" +
      Reply("SIP/2.0 401 Unauthorized", "WWW-Authenticate: Digest realm=\"korv.test\", nonce=\"n1\", algorithm=MD5\n") +
      "<recv request=\"MESSAGE\"><action><verifyauth assign_to=\"ok\" username=\"alice\" password=\"Tpw-sip-9\"/>"
      "</action></recv>\n<nop test=\"ok\" next=\"good\"/>\n" + Reply("SIP/2.0 403 Forbidden") +
      "<nop next=\"end\"/>\n<label id=\"good\"/>\n" + Reply("SIP/2.0 200 OK") + "<label id=\"end\"/>\n";
  korv::test::SippPeer sipp(Work(), "im", Scenario(steps), port_);
  // A target without host goes to the configured server.
  EXPECT_EQ(Send("desk", "Disk C: below 10% \xE2\x9C\x94"), 0);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  auto got = sipp.Received();
  ASSERT_EQ(got.size(), 2u);
  const std::string& first = got[0].second;
  EXPECT_NE(first.find("MESSAGE sip:desk@127.0.0.1:" + std::to_string(port_) + " SIP/2.0"), std::string::npos);
  EXPECT_NE(first.find("From: \"Duty Desk\"<sip:alice@127.0.0.1:"), std::string::npos);
  EXPECT_NE(first.find("Content-Type: text/plain;charset=UTF-8"), std::string::npos);
  EXPECT_NE(first.find("CSeq: 1 MESSAGE"), std::string::npos);
  EXPECT_NE(got[1].second.find("CSeq: 2 MESSAGE"), std::string::npos);
  EXPECT_NE(got[1].second.find("\nAuthorization: Digest username=\"alice\",realm=\"korv.test\""), std::string::npos);
  EXPECT_EQ(got[1].second.find("Tpw-sip-9"), std::string::npos);
  // One Call-ID for both, made of three random groups.
  auto callId = [](const std::string& m) {
    size_t p = m.find("Call-ID: ");
    return m.substr(p + 9, m.find("\r\n", p) - p - 9);
  };
  EXPECT_EQ(callId(got[0].second), callId(got[1].second));
  EXPECT_EQ(callId(got[0].second).find('@'), 12u);
}

// Challenges as real servers write them: a qop list, a realm holding a
// comma, no algorithm (which means MD5). sipp checks each answer.
TEST_F(SipIm, MessageAnswersTheChallengesOfRealServers) {
  struct Case {
    const char* name;
    std::string params, realm;
  } cases[] = {
      {"qoplist", ", qop=\"auth,auth-int\", algorithm=MD5", "korv.test"},
      {"comma", ", algorithm=MD5, opaque=\"o,1\"", "Korv, Inc."},
      {"noalg", "", "korv.test"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string steps =
        "<recv request=\"MESSAGE\"/>\n" +
        Reply("SIP/2.0 401 Unauthorized", "WWW-Authenticate: Digest realm=\"" + c.realm + "\", nonce=\"n,1\"" +
                                              c.params + "\n") +
        "<recv request=\"MESSAGE\"><action><verifyauth assign_to=\"ok\" username=\"alice\" password=\"Tpw-sip-9\"/>"
        "</action></recv>\n<nop test=\"ok\" next=\"good\"/>\n" + Reply("SIP/2.0 403 Forbidden") +
        "<nop next=\"end\"/>\n<label id=\"good\"/>\n" + Reply("SIP/2.0 200 OK") + "<label id=\"end\"/>\n";
    korv::test::SippPeer sipp(Work(), std::string("imc") + c.name, Scenario(steps), port_);
    EXPECT_EQ(Send("desk", "disk C: low"), 0);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
    auto got = sipp.Received();
    ASSERT_EQ(got.size(), 2u);
    const std::string& m = got[1].second;
    EXPECT_NE(m.find("realm=\"" + c.realm + "\",nonce=\"n,1\""), std::string::npos) << m;
    if (c.name == std::string("qoplist")) {
      EXPECT_NE(m.find(",qop=auth,nc=00000001,cnonce=\""), std::string::npos) << m;
    }
    if (c.name == std::string("comma")) {
      EXPECT_NE(m.find(",opaque=\"o,1\""), std::string::npos) << m;
    }
  }
}

TEST_F(SipIm, RefusalsTimeoutsAndMissingServers) {
  struct Case {
    std::string steps;
    int result;
  } cases[] = {
      {"<recv request=\"MESSAGE\"/>\n" + Reply("SIP/2.0 404 Not Found"), 20404},
      {"<recv request=\"MESSAGE\"/>\n" +
           Reply("SIP/2.0 407 Proxy Authentication Required",
                 "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=MD5\n") +
           "<recv request=\"MESSAGE\"/>\n" + Reply("SIP/2.0 202 Accepted"),
       20202},
      {"<recv request=\"MESSAGE\"/>\n" +
           Reply("SIP/2.0 401 Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256\n"),
       1003},
      {"<recv request=\"MESSAGE\"/>\n", 1006},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.result);
    korv::test::SippPeer sipp(Work(), "im" + std::to_string(n++), Scenario(c.steps), port_);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(("desk@127.0.0.1:" + std::to_string(port_)).c_str(), "x"), c.result);
    if (c.result == 1006) {
      EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3900));
    }
    sipp.Kill();
  }
  // The stop event ends the wait.
  {
    korv::test::SippPeer sipp(Work(), "stop", Scenario("<recv request=\"MESSAGE\"/>\n"), port_);
    KorvSetEvent(stop_.get());
    EXPECT_EQ(Send(("desk@127.0.0.1:" + std::to_string(port_)).c_str(), "x"), 1016);
    KorvResetEvent(stop_.get());
  }
  // Only a prefixed server: a target without host has no server.
  korv::reg::Key::DeleteTree(Ua() + "\\ServerInfo1");
  Server(1, "127.0.0.1", port_, "gw", "Tpw-sip-9", "03");
  EXPECT_EQ(Send("desk", "x"), 1007);
}

// A lost MESSAGE is sent again, the same bytes, at T1 and then at doubling
// intervals; sipp answers the copy that comes through.
TEST_F(SipIm, LostMessageIsSentAgain) {
  korv::test::SippPeer sipp(Work(), "lost", Scenario("<recv request=\"MESSAGE\"/>\n" + Reply("SIP/2.0 200 OK")), port_);
  std::mutex mu;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> seen;
  korv::test::LossyLink link(port_, [&](const std::string& m) {
    std::lock_guard<std::mutex> g(mu);
    seen.emplace_back(std::chrono::steady_clock::now(), m);
    return seen.size() == 1;
  });
  ASSERT_NE(link.Port(), 0);
  EXPECT_EQ(Send(("desk@127.0.0.1:" + std::to_string(link.Port())).c_str(), "disk C: low"), 0);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  EXPECT_EQ(link.Dropped(), 1);
  std::lock_guard<std::mutex> g(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second, seen[1].second);
  const auto gap = seen[1].first - seen[0].first;
  EXPECT_GE(gap, std::chrono::milliseconds(450));
  EXPECT_LT(gap, std::chrono::milliseconds(900));
  ASSERT_EQ(sipp.Received().size(), 1u);

  // Nothing comes back: the copies go at 0.5, 1.5 and 3.5 s until the 4 s end.
  seen.clear();
  korv::test::LossyLink dead(port_, [&](const std::string& m) {
    std::lock_guard<std::mutex> g2(mu);
    seen.emplace_back(std::chrono::steady_clock::now(), m);
    return true;
  });
  mu.unlock();
  EXPECT_EQ(Send(("desk@127.0.0.1:" + std::to_string(dead.Port())).c_str(), "x"), 1006);
  mu.lock();
  ASSERT_EQ(seen.size(), 4u);
  const double want[] = {0.5, 1.5, 3.5};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i + 1].second, seen[0].second);
    const double at = std::chrono::duration<double>(seen[i + 1].first - seen[0].first).count();
    EXPECT_NEAR(at, want[i], 0.2);
  }
}

// Only a final answer of this transaction ends the wait: answers of another
// branch or another method, a provisional answer and a late copy of the
// challenge to the first request are passed over.
TEST_F(SipIm, AnswersOfOtherTransactionsArePassedOver) {
  const std::string head = "[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n";
  auto send = [&](const std::string& status, const std::string& via, const std::string& cseq) {
    return "<send><![CDATA[\n" + status + "\n" + via + "\n" + head + cseq + "\nContent-Length: 0\n\n]]></send>\n";
  };
  const std::string firstBranch =
      "<recv request=\"MESSAGE\"><action><ereg regexp=\"branch=([^;\\r\\n]*)\" search_in=\"hdr\" header=\"Via:\" "
      "assign_to=\"whole,b1\"/></action></recv>\n<Reference variables=\"whole\"/>\n";
  struct Case {
    const char* name;
    std::string steps;
  } cases[] = {
      {"branch", "<recv request=\"MESSAGE\"/>\n" +
                     send("SIP/2.0 404 Not Found", "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKstray1", "[last_CSeq:]") +
                     Reply("SIP/2.0 200 OK")},
      {"method", "<recv request=\"MESSAGE\"/>\n" + send("SIP/2.0 404 Not Found", "[last_Via:]", "CSeq: 1 OPTIONS") +
                     Reply("SIP/2.0 200 OK")},
      {"provisional", "<recv request=\"MESSAGE\"/>\n" + Reply("SIP/2.0 100 Trying") + Reply("SIP/2.0 200 OK")},
      {"late challenge",
       firstBranch +
           Reply("SIP/2.0 401 Unauthorized", "WWW-Authenticate: Digest realm=\"korv.test\", nonce=\"n1\", algorithm=MD5\n") +
           "<recv request=\"MESSAGE\"/>\n" +
           send("SIP/2.0 401 Unauthorized", "Via: SIP/2.0/UDP 127.0.0.1:9;branch=[$b1]",
                "CSeq: 1 MESSAGE\nWWW-Authenticate: Digest realm=\"korv.test\", nonce=\"n1\", algorithm=MD5") +
           Reply("SIP/2.0 200 OK")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    korv::test::SippPeer sipp(Work(), std::string("stray") + std::to_string(&c - cases), Scenario(c.steps), port_);
    EXPECT_EQ(Send(("desk@127.0.0.1:" + std::to_string(port_)).c_str(), "x"), 0);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  }
}

TEST_F(SipIm, ServerListBodyCutAndDigestValue) {
  int count = 0, code = -1;
  SipImServer* list = Korv_SipIM_LoadServerInfo(&count, &code);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[0].user, "Korvane");
  EXPECT_STREQ(list[1].password, "Tpw-sip-9");  // deciphered
  EXPECT_EQ(list[1].port, port_);
  Korv_SipIM_FreeServerInfo(list);
  EXPECT_EQ(Korv_SipIM_LoadServerInfo(nullptr, &code), nullptr);
  EXPECT_EQ(code, 9001);

  // Two WWW-Authenticate lines: the SHA-256 one is passed over.
  int rc = 0;
  QU_MSG* m = QU_Msg_CreateFromString(
      "SIP/2.0 401 Unauthorized\r\nCSeq: 1 MESSAGE\r\n"
      "WWW-Authenticate: Digest realm=\"a\", nonce=\"b\", algorithm=SHA-256\r\n"
      "WWW-Authenticate: Digest realm=\"pbx\", nonce=\"abc\", algorithm=MD5\r\n\r\n",
      &rc);
  ASSERT_NE(m, nullptr);
  char out[512];
  ASSERT_EQ(SipIM_MakeAuthorization(m, "sip:desk@pbx", "alice", "Tpw-sip-9", out, sizeof out), 0);
  char h1[33], h2[33], r[33];
  KVMD5_MakeDigest_String("alice:pbx:Tpw-sip-9", h1);
  KVMD5_MakeDigest_String("MESSAGE:sip:desk@pbx", h2);
  KVMD5_MakeDigest_String((std::string(h1) + ":abc:" + h2).c_str(), r);
  EXPECT_EQ(std::string(out), std::string("Digest username=\"alice\",realm=\"pbx\",nonce=\"abc\",uri=\"sip:desk@pbx\","
                                          "response=\"") + r + "\",algorithm=MD5");
  EXPECT_EQ(SipIM_MakeAuthorization(m, "sip:desk@pbx", "alice", "Tpw-sip-9", out, 16), 1002);
  QU_Msg_Free(m);
  m = QU_Msg_CreateFromString("SIP/2.0 401 Unauthorized\r\nCSeq: 1 MESSAGE\r\n"
                              "WWW-Authenticate: Digest realm=\"a\", nonce=\"b\", algorithm=SHA-256-sess\r\n\r\n",
                              &rc);
  EXPECT_EQ(SipIM_MakeAuthorization(m, "sip:desk@pbx", "alice", "Tpw-sip-9", out, sizeof out), 1003);
  QU_Msg_Free(m);

  // A Shift_JIS text of 5000 bytes is cut to 4096 without splitting a character.
  std::string sjis = "a";
  while (sjis.size() < 5000) sjis += "\x82\xa0";
  korv::test::SippPeer sipp(Work(), "cut", Scenario("<recv request=\"MESSAGE\"/>\n" + Reply("SIP/2.0 200 OK")), port_);
  EXPECT_EQ(Send(("desk@127.0.0.1:" + std::to_string(port_)).c_str(), sjis.c_str(), 0), 0);
  sipp.Wait();
  auto got = sipp.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].second.find("charset=Shift_JIS"), std::string::npos);
  EXPECT_NE(got[0].second.find("Content-Length: 4095"), std::string::npos);
  // The debug log has the truncation line.
  std::ifstream in(korv::logcore::LogFilePath("System", "sipimlibdbg.log"), std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("truncated message from 5001 bytes to 4095 bytes."), std::string::npos);
  EXPECT_EQ(Korv_SipIM_LogDebug(nullptr, "x"), 0);
}

}  // namespace

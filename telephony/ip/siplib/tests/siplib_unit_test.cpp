// siplib without a peer: settings and server choice, the response scanner,
// digest answers, SDP, ACK/CANCEL texts, the NTP stamp and the dump file.
#include <arpa/inet.h>

#include <ctime>

#include "context.h"
#include "korv/test/nondefault.h"
#include "md5lib.h"
#include "siptest.h"

extern "C" int KorvSip_Build_AckCancel(int kind, int route, std::string* out, const char* target, const char* maddr,
                                       SipMainInfo* ctx, int cseq);
extern "C" int KorvSip_Sdp(const char* text, int length, siplib::SdpAnswer* rec, KorvLogHandle log);

namespace {

using siptest::SipTest;

std::string Md5(const std::string& s) {
  char hex[33];
  KVMD5_MakeDigest_String(s.c_str(), hex);
  return hex;
}

class SipSettings : public SipTest {
 protected:
  SipMainInfo* Load(int* ok = nullptr) {
    SipMainInfo* ctx = KorvSip_Create_MainInfo();
    int r = KorvSip_Load_FixedInfo(ctx);
    if (ok) *ok = r;
    return ctx;
  }
};

TEST_F(SipSettings, PortRangeRules) {
  struct Case {
    uint32_t min, max;
    int ok;
    int sip, rtp, rtcp;
  } cases[] = {{6000, 6001, 0, 0, 0, 0}, {7000, 8060, 1, 7000, 7001, 7002}, {5004, 8060, 1, 5060, 5004, 5005}};
  for (const Case& c : cases) {
    SetDword("", "SipOwnPortMin", c.min);
    SetDword("", "SipOwnPortMax", c.max);
    int ok = -1;
    SipMainInfo* ctx = Load(&ok);
    EXPECT_EQ(ok, c.ok) << c.min;
    if (!c.ok) {
      EXPECT_EQ(KorvSip_GetLastError(ctx), 8);
    } else {
      EXPECT_EQ(ctx->sipPort, c.sip);
      EXPECT_EQ(ctx->rtpPort, c.rtp);
      EXPECT_EQ(ctx->rtcpPort, c.rtcp);
    }
    KorvSip_Free_MainInfo(ctx);
  }
  // A fixed port stays where it is.
  SetDword("", "SipOwnPortMin", 7000);
  SetDword("", "RTPOwnPortFix", 1);
  SetDword("", "RTPOwnPort", 4000);
  SipMainInfo* ctx = Load();
  EXPECT_EQ(ctx->sipPort, 7000);
  EXPECT_EQ(ctx->rtpPort, 4000);
  EXPECT_EQ(ctx->rtcpPort, 7001);
  KorvSip_Free_MainInfo(ctx);
}

TEST_F(SipSettings, StopEventAndIntegerData) {
  SetString("", "IntervalBeforeServerSwitch", "100");
  SipMainInfo* ctx = Load();
  EXPECT_EQ(KorvSip_Get_IntegerData(ctx, 1), 5000);
  EXPECT_EQ(KorvSip_Get_IntegerData(ctx, 0), 0);
  EXPECT_EQ(KorvSip_Get_IntegerData(ctx, 5), -1);
  KorvSip_Free_MainInfo(ctx);
  SetDword("", "IntervalBeforeServerSwitch", 70000);
  SetDword("", "IntervalBeforeInvite", 30);
  ctx = Load();
  EXPECT_EQ(KorvSip_Get_IntegerData(ctx, 1), 5000);
  EXPECT_EQ(KorvSip_Get_IntegerData(ctx, 0), 30);
  KorvSip_Free_MainInfo(ctx);
  EXPECT_EQ(KorvSip_Get_IntegerData(nullptr, 0), -1);
  EXPECT_EQ(KorvSip_GetLastError(nullptr), -1);

  stop_.reset();  // no service: no stop event
  int ok = -1;
  ctx = Load(&ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(KorvSip_GetLastError(ctx), 10);
  KorvSip_Free_MainInfo(ctx);
}

TEST_F(SipSettings, ServerListsPasswordsAndChoice) {
  AddServer(1, 5070, "alice", "s3cret", true);
  AddServer(3, 5071, "carol", "x", true);  // after a gap: not read
  AddServer(4, 5072, "gw", "gwpass", true, "03");
  SipMainInfo* ctx = Load();
  ASSERT_EQ(ctx->plain.size(), 1u);
  EXPECT_EQ(ctx->plain[0]->password, "s3cret");  // deciphered
  EXPECT_TRUE(ctx->gateway.empty());
  KorvSip_Free_MainInfo(ctx);

  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::DeleteTree(siptest::Ua() + "\\ServerInfo3");
  korv::reg::Key::DeleteTree(siptest::Ua() + "\\ServerInfo4");
  AddServer(2, 5072, "gw", "gwpass", true, "03");
  ctx = Load();
  ASSERT_EQ(ctx->plain.size(), 1u);
  ASSERT_EQ(ctx->gateway.size(), 1u);
  char addr[1026];
  uint16_t port = 0;
  ctx->destination = "0312345";
  siplib::SelectServer(ctx);
  EXPECT_EQ(KorvSip_Get_SvrInfo(ctx, addr, &port), 1);
  EXPECT_EQ(port, 5072);
  EXPECT_EQ(ctx->svrPassword, "gwpass");
  ctx->destination = "0412345";
  siplib::SelectServer(ctx);
  EXPECT_EQ(KorvSip_Get_SvrInfo(ctx, addr, &port), 0);
  EXPECT_EQ(port, 5070);
  EXPECT_STREQ(addr, "127.0.0.1");
  KorvSip_Free_MainInfo(ctx);

  // The own-server values win over ServerInfo; a stored password is enciphered.
  SetString("", "SipOwnServerAddr", "");
  SetString("", "SipOwnURIPassword", Cipher("legacy"));
  ctx = Load();
  ASSERT_EQ(ctx->plain.size(), 1u);
  EXPECT_TRUE(ctx->gateway.empty());
  EXPECT_EQ(ctx->plain[0]->password, "legacy");
  ctx->destination = "100";
  siplib::SelectServer(ctx);
  EXPECT_EQ(ctx->svrAddr, ctx->ownAddr);  // entry without address: defaults stay
  EXPECT_EQ(ctx->svrPort, 5060);
  KorvSip_Free_MainInfo(ctx);
}

TEST(SipScan, ResponseRecord) {
  const std::string text =
      "SIP/2.0 407 Proxy Authentication Required\r\n"
      "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKfirst\r\n"
      "Via: SIP/2.0/UDP 10.0.0.1:5061;branch=z9hG4bKlast;rport\r\n"
      "From: \"Duty Desk\" <sip:desk@pbx>;tag=aaa\r\n"
      "To: <sip:0312345@pbx:5060>;tag=bbb\r\n"
      "Call-ID: 1234@10.0.0.1\r\n"
      "CSeq: 2 INVITE\r\n"
      "Contact: <sip:callee@10.0.0.7:5062>;expires=60\r\n"
      "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"abc\",\r\n"
      " opaque=\"xyz\", qop=\"auth\", algorithm=MD5\r\n"
      "Expires: 600\r\n"
      "Content-Length: 4\r\n"
      "\r\n"
      "v=0\r\nextra";
  siplib::SipResponseRecord r;
  siplib::ScanResponse(text.data(), text.size(), r);
  EXPECT_EQ(r.version, "SIP/2.0");
  EXPECT_EQ(r.status, "407");
  EXPECT_EQ(r.reason, "Proxy Authentication Required");
  // The top Via is the one a transaction is matched on; every Via is kept whole.
  EXPECT_EQ(r.branch, "z9hG4bKfirst");
  EXPECT_EQ(r.via, "SIP/2.0/UDP 10.0.0.9:5060");
  EXPECT_EQ(r.vias, (std::vector<std::string>{"SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKfirst",
                                              "SIP/2.0/UDP 10.0.0.1:5061;branch=z9hG4bKlast;rport"}));
  EXPECT_EQ(r.fromDisplay, "\"Duty Desk\" ");
  EXPECT_EQ(r.fromUri, "<sip:desk@pbx>");
  EXPECT_EQ(r.fromValue, "\"Duty Desk\" <sip:desk@pbx>;tag=aaa\r\n");
  EXPECT_EQ(r.toUri, "<sip:0312345@pbx:5060>");
  EXPECT_EQ(r.tag, "bbb");
  EXPECT_EQ(r.callId, "1234@10.0.0.1");
  EXPECT_EQ(r.cseq, "2 INVITE");
  EXPECT_EQ(r.contact, "<sip:callee@10.0.0.7:5062>");
  EXPECT_EQ(r.contactExpires, "60");
  EXPECT_EQ(r.realm, "pbx");
  EXPECT_EQ(r.nonce, "abc");
  EXPECT_EQ(r.opaque, "xyz");
  EXPECT_EQ(r.qop, "auth");
  EXPECT_EQ(r.algorithm, "MD5");
  EXPECT_EQ(r.expires, "600");
  EXPECT_EQ(r.body, "v=0\r");
  // Without Content-Length the body runs to the end of the datagram.
  const std::string noLength = "SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n\r\nv=0\r\nc=IN IP4 10.0.0.6\r\n";
  siplib::ScanResponse(noLength.data(), noLength.size(), r);
  EXPECT_EQ(r.body, "v=0\r\nc=IN IP4 10.0.0.6\r\n");
  // Garbage and cut texts leave empty fields, never a read past the end.
  siplib::ScanResponse("SIP/2.0", 7, r);
  EXPECT_EQ(r.status, "");
  siplib::ScanResponse(nullptr, 0, r);
}

// Header names as RFC 3261 reads them: the same record from the long names,
// from lower-case ones, from the compact forms and with a blank before the
// colon; a header whose name merely begins like one of them is another.
TEST(SipScan, HeaderNamesInAnyCaseAndCompactForm) {
  const char* forms[][8] = {
      {"Via:", "From:", "To:", "Call-ID:", "CSeq:", "Contact:", "Content-Length:", "Expires:"},
      {"via:", "from:", "to:", "call-id:", "cseq:", "contact:", "content-length:", "expires:"},
      {"v:", "f:", "t:", "i:", "CSEQ:", "m:", "l:", "EXPIRES:"},
      {"VIA :", "From\t:", "T :", "I:", "cSeq :", "M :", "L :", "Expires :"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f[0]);
    const std::string text = std::string("SIP/2.0 200 OK\r\n") + "Via-Extra: SIP/2.0/UDP 10.9.9.9;branch=z9hG4bKno\r\n" +
                             f[0] + " SIP/2.0/UDP 10.0.0.9:5060;BRANCH=z9hG4bKours\r\n" + f[1] +
                             " <sip:desk@pbx>;tag=aaa\r\n" + f[2] + " <sip:100@pbx>;tag=bbb\r\n" + f[3] +
                             " 1234@10.0.0.1\r\n" + f[4] + " 3 INVITE\r\n" + f[5] + " <sip:callee@10.0.0.7:5062>\r\n" +
                             f[7] + " 90\r\n" + f[6] + " 3\r\n\r\nv=0";
    siplib::SipResponseRecord r;
    siplib::ScanResponse(text.data(), text.size(), r);
    EXPECT_EQ(r.status, "200");
    EXPECT_EQ(r.branch, "z9hG4bKours");
    EXPECT_EQ(r.vias.size(), 1u);
    EXPECT_EQ(r.fromValue, "<sip:desk@pbx>;tag=aaa\r\n");
    EXPECT_EQ(r.toUri, "<sip:100@pbx>");
    EXPECT_EQ(r.toValue, "<sip:100@pbx>;tag=bbb\r\n");
    EXPECT_EQ(r.callId, "1234@10.0.0.1");
    EXPECT_EQ(r.cseq, "3 INVITE");
    EXPECT_EQ(r.contact, "<sip:callee@10.0.0.7:5062>");
    EXPECT_EQ(r.expires, "90");
    EXPECT_EQ(r.body, "v=0");
  }
}

// Challenges as RFC 2617 writes them: quoted strings hold commas and escaped
// quotes, qop is a list of which auth is answered, the algorithm may be
// absent; a Contact keeps its URI parameters.
TEST(SipScan, ChallengesAndContactsOfRealPeers) {
  struct Case {
    const char* header;
    const char* realm;
    const char* nonce;
    const char* qop;
    const char* algorithm;
  } cases[] = {
      {"WWW-Authenticate: Digest realm=\"asterisk\", nonce=\"1a2b\", qop=\"auth,auth-int\", algorithm=MD5",
       "asterisk", "1a2b", "auth", "MD5"},
      {"WWW-Authenticate: Digest realm=\"Korv, Inc.\",nonce=\"x,y\",qop=\"auth-int, auth\"", "Korv, Inc.", "x,y",
       "auth", ""},
      {"WWW-Authenticate: Digest nonce=\"n\", realm=\"say \\\"hi\\\"\"", "say \"hi\"", "n", "", ""},
      {"Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "r", "n", "", ""},
      {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", "", "", "", ""},
      {"WWW-Authenticate: Digest realm=\"unclosed, nonce=\"n\"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string text = std::string("SIP/2.0 401 Unauthorized\r\n") + c.header +
                             "\r\nContact: \"x\" <sip:pbx@10.0.0.7:5062;transport=UDP>;expires=30\r\n\r\n";
    siplib::SipResponseRecord r;
    siplib::ScanResponse(text.data(), text.size(), r);
    EXPECT_EQ(r.realm, c.realm);
    EXPECT_EQ(r.nonce, c.nonce);
    EXPECT_EQ(r.qop, c.qop);
    EXPECT_EQ(r.algorithm, c.algorithm);
    EXPECT_EQ(r.contact, "<sip:pbx@10.0.0.7:5062;transport=UDP>");
    EXPECT_EQ(r.contactExpires, "30");
  }
}

TEST(SipDigest, AnswersWithAndWithoutQop) {
  std::string resp, cnonce;
  ASSERT_TRUE(siplib::Digest(resp, nullptr, false, "alice", "pw", "pbx", "REGISTER", "pbx", "abc", "auth", &cnonce, 2));
  EXPECT_EQ(cnonce.size(), 39u);
  EXPECT_EQ(cnonce.rfind("z9hG4bK", 0), 0u);
  const std::string ha1 = Md5("alice:pbx:pw"), ha2 = Md5("REGISTER:sip:pbx");
  EXPECT_EQ(resp, Md5(ha1 + ":abc:00000002:" + cnonce + ":auth:" + ha2));
  char out[33];
  ASSERT_EQ(KorvSip_Sip_MsgDigestUser(out, "alice", "pw", "pbx", "REGISTER", "pbx", "abc"), 1);
  EXPECT_EQ(std::string(out), Md5(ha1 + ":abc:" + ha2));
  ASSERT_EQ(KorvSip_Sip_MsgDigestPrxy(out, "0312345", "alice", "pw", "pbx", "INVITE", "pbx", "abc"), 1);
  EXPECT_EQ(std::string(out), Md5(ha1 + ":abc:" + Md5("INVITE:sip:0312345@pbx")));
  ASSERT_EQ(KorvSip_Sip_MsgDigestPrxy(out, "desk@pbx2", "alice", "pw", "pbx", "INVITE", "pbx", "abc"), 1);
  EXPECT_EQ(std::string(out), Md5(ha1 + ":abc:" + Md5("INVITE:sip:desk@pbx2")));
  EXPECT_EQ(KorvSip_Sip_MsgDigestUser(out, nullptr, "pw", "pbx", "REGISTER", "pbx", "abc"), 0);

  siplib::SipResponseRecord ch;
  ch.realm = "pbx";
  ch.nonce = "abc";
  ch.qop = "auth";
  ch.algorithm = "MD5";
  EXPECT_EQ(siplib::AuthLine(false, ch, "pbx", "alice", "z9hG4bKc", 2, "r", false),
            "Authorization: Digest realm=\"pbx\", nonce=\"abc\", algorithm=MD5, uri=\"sip:pbx\", username=\"alice\", "
            "opaque=\"\", qop=auth, nc=00000002, cnonce=\"z9hG4bKc\", response=\"r\"\r\n");
  ch.qop.clear();
  EXPECT_EQ(siplib::AuthLine(true, ch, "0312345@pbx", "alice", "", 2, "r", true),
            "Proxy-Authorization: Digest realm=\"pbx\", nonce=\"abc\", opaque=\"\",algorithm=MD5, "
            "uri=\"sip:0312345@pbx\", username=\"alice\", response=\"r\"\r\n");
}

TEST_F(SipSettings, SdpAckCancelNtpAndDump) {
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 10.0.0.5\r\ns=call\r\nc=IN IP4 10.0.0.6\r\nt=0 0\r\n"
      "m=video 4000 RTP/AVP 31\r\nm=audio 4002 RTP/AVP 0 98\r\na=rtpmap:0 PCMU/8000\r\n";
  siplib::SdpAnswer a;
  ASSERT_EQ(KorvSip_Sdp(sdp.c_str(), static_cast<int>(sdp.size()), &a, nullptr), 0);
  EXPECT_EQ(a.address, "10.0.0.6");
  EXPECT_EQ(a.audioPort, 4002);
  EXPECT_EQ(a.formats, "0 98");
  EXPECT_EQ(a.encoding, "PCMU");
  EXPECT_EQ(a.clockRate, 8000);
  EXPECT_TRUE(a.connectionLine);
  // The address of "o=" alone is no connection line.
  const std::string ownerOnly = "v=0\r\no=- 1 1 IN IP4 10.0.0.5\r\nm=audio 4002 RTP/AVP 0\r\n";
  ASSERT_EQ(KorvSip_Sdp(ownerOnly.c_str(), static_cast<int>(ownerOnly.size()), &a, nullptr), 0);
  EXPECT_EQ(a.address, "10.0.0.5");
  EXPECT_FALSE(a.connectionLine);
  EXPECT_EQ(KorvSip_Sdp("v=0\r\n", 5, &a, nullptr), 1017);
  EXPECT_EQ(KorvSip_Sdp("x", 0, &a, nullptr), 9002);
  EXPECT_EQ(KorvSip_Sdp(nullptr, 5, &a, nullptr), 9001);

  SipMainInfo* ctx = Load();
  ctx->branch = "z9hG4bKb";
  ctx->callId = "cid@127.0.0.1";
  ctx->resp.toValue = "<sip:100@pbx:5060>;tag=t\r\n";
  ctx->resp.fromValue = "<sip:alice@pbx>;tag=f\r\n";
  ctx->resp.contact = "<sip:100@10.0.0.7>";
  std::string m;
  ASSERT_EQ(KorvSip_Build_AckCancel(1, 1, &m, "100@pbx", "pbx", ctx, 3), 1);
  EXPECT_EQ(m.rfind("CANCEL sip:100@pbx;maddr=pbx SIP/2.0\r\n", 0), 0u);
  EXPECT_NE(m.find("Route: <sip:100@10.0.0.7>\r\n"), std::string::npos);
  EXPECT_NE(m.find("To: <sip:100@pbx:5060>;tag=t\r\nFrom: <sip:alice@pbx>;tag=f\r\n"), std::string::npos);
  EXPECT_NE(m.find("CSeq: 3 CANCEL\r\n"), std::string::npos);
  EXPECT_EQ(KorvSip_Build_AckCancel(0, 1, &m, "100@pbx", nullptr, ctx, 3), 0);
  EXPECT_EQ(KorvSip_Build_AckCancel(2, 0, &m, "100@pbx", nullptr, ctx, 3), 0);

  // RTCP time is the wall clock.
  uint32_t s = 0, f = 0;
  KorvSip_GetNtpTime(&s, &f);
  const long long ntp = ntohl(s), unixNow = std::time(nullptr);
  EXPECT_LE(std::llabs(ntp - 2208988800LL - unixNow), 2);

  // Dump: without LogFolder a registry code and no file; with it, stamp and data.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting\\Log", "LogFolder"));
  EXPECT_EQ(siplib::Dump("siplib.inv_200.dump", "SIP/2.0 200 OK", 14, nullptr), 1003);
  ASSERT_TRUE(korv::test::UseLogFolder(Install()));
  ASSERT_EQ(siplib::Dump("../siplib.inv_200.dump", "SIP/2.0 200 OK", 14, nullptr), 0);
  const std::string dumped = korv::test::ReadFileBytes(Install() / "siplib.inv_200.dump");
  ASSERT_EQ(dumped.size(), 16u + 14u);
  EXPECT_EQ(dumped.substr(16), "SIP/2.0 200 OK");
  EXPECT_EQ(siplib::Dump("x", "a", 0, nullptr), 9002);
  KorvSip_Free_MainInfo(ctx);
}

TEST(SipIds, UuidTagBranchForms) {
  std::string u, t, b;
  ASSERT_TRUE(siplib::MakeUuid(u));
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[8], '-');
  EXPECT_EQ(u[14], '4');  // version 4
  ASSERT_TRUE(siplib::MakeTag(t));
  EXPECT_EQ(t.size(), 32u);
  ASSERT_TRUE(siplib::MakeBranch(b));
  EXPECT_EQ(b.size(), 39u);
  std::string t2;
  siplib::MakeTag(t2);
  EXPECT_NE(t, t2);
}

}  // namespace

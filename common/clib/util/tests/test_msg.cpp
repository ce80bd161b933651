// SIP addresses and messages: the forms the libraries meet on the wire.
#include <gtest/gtest.h>

#include <string>

#include "clibutil/qumsg.h"

namespace {

// One address and the parts expected from it. The fields after rc are compared only when rc is 0.
struct AddrCase {
  const char* text;
  int hostOnly;
  int rc;
  const char* display;
  const char* user;
  const char* host;
  int port;
  int scheme;
};

TEST(QuSipAddr, ParsesTheWireForms) {
  // The host-only flag decides how a lone name is read: "pbx:5070" is a host with it and a user
  // without it. Port 0 means that none was given, and scheme is 0 for none, 1 for sip and 2 for
  // sips. An IPv6 host keeps its brackets, which separate its colons from the one before the port.
  // 70000 is above 65535, the highest port.
  const AddrCase cases[] = {
      {"\"Duty Desk\" <sip:desk@pbx:5080>", 0, 0, "Duty Desk", "desk", "pbx", 5080, 1},
      {"desk@[fe80::1]:5060", 0, 0, "", "desk", "[fe80::1]", 5060, 0},
      {"desk@[fe80::1", 0, E_BADFORMAT, "", "", "", 0, 0},
      {"sip:pbx", 0, E_BADFORMAT, "", "", "", 0, 0},
      {"pbx:5070", 1, 0, "", "", "pbx", 5070, 0},
      {"pbx:5070", 0, 0, "", "pbx", "", 5070, 0},
      {"sip:desk@pbx:70000", 0, E_BADFORMAT, "", "", "", 0, 0},
      {"Desk <sips:desk@pbx>;tag=1", 0, 0, "Desk", "desk", "pbx", 0, 2},
      {"<sip:0312345@10.0.0.1:5060>;tag=abc", 0, 0, "", "0312345", "10.0.0.1", 5060, 1},
      {"sip:desk@10.0.0.1;transport=udp", 0, 0, "", "desk", "10.0.0.1", 0, 1},
      {"\"unclosed <sip:a@b>", 0, E_BADFORMAT, "", "", "", 0, 0},
  };
  for (const AddrCase& c : cases) {
    QU_SIPADDR a;
    ASSERT_EQ(QU_SipAddr_FromString(c.text, c.hostOnly, &a), c.rc) << c.text;
    if (c.rc != 0) continue;
    EXPECT_STREQ(a.display, c.display) << c.text;
    EXPECT_STREQ(a.user, c.user) << c.text;
    EXPECT_STREQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.scheme, c.scheme) << c.text;
  }
  QU_SIPADDR a;
  // Parts that are too long are reported, not shortened: 511 characters for a display name here,
  // 255 for a user below.
  EXPECT_EQ(QU_SipAddr_FromString(("\"" + std::string(511, 'd') + "\" <sip:a@b>").c_str(), 0, &a), E_BUF_NOT_ENOUGH);
  EXPECT_EQ(QU_SipAddr_FromString(("sip:" + std::string(255, 'u') + "@b").c_str(), 0, &a), E_BUF_NOT_ENOUGH);
  EXPECT_EQ(QU_SipAddr_FromString(nullptr, 0, &a), E_NULL_ARGS);
  // The lenient reader ends a host at a blank.
  ASSERT_EQ(QU_SipAddr_FromStringEx("sip:a@pbx extra", 0, &a, QU_SIP_LENIENT), 0);
  EXPECT_STREQ(a.host, "pbx");
}

TEST(QuSipAddr, WritesBack) {
  QU_SIPADDR a;
  char buf[1100];
  ASSERT_EQ(QU_SipAddr_FromString("\"Duty Desk\" <sip:desk@pbx:5080>", 0, &a), 0);
  ASSERT_EQ(QU_SipAddr_ToString(&a, buf, sizeof buf), 0);
  // The parts come back but not the spacing: the blank before "<" is gone. A quoted name is
  // written quoted, a plain one plain, and an address without a name gets no brackets.
  EXPECT_STREQ(buf, "\"Duty Desk\"<sip:desk@pbx:5080>");
  ASSERT_EQ(QU_SipAddr_FromString("Desk <sip:desk@pbx>", 0, &a), 0);
  ASSERT_EQ(QU_SipAddr_ToString(&a, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "Desk<sip:desk@pbx>");
  ASSERT_EQ(QU_SipAddr_FromString("sip:desk@pbx2:5062", 0, &a), 0);
  ASSERT_EQ(QU_SipAddr_ToString(&a, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "sip:desk@pbx2:5062");
  // The text is only 18 characters long, yet 1021 bytes are refused: the size is held against a
  // fixed bound, not against the length of this address.
  EXPECT_EQ(QU_SipAddr_ToString(&a, buf, 1021), E_BUF_NOT_ENOUGH);
  a.scheme = 3;
  EXPECT_EQ(QU_SipAddr_ToString(&a, buf, sizeof buf), E_INVALID_ARGS);
}

TEST(QuMsg, ParsesRequestsResponsesAndFolding) {
  int rc = -1;
  const char* req =
      "NOTIFY sip:korvane@127.0.0.1:5070 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK1\r\n"
      "Subject: a\r\n\tb\r\n"
      "Tomorrow: x\r\n"
      "To: <sip:korvane@127.0.0.1>;tag=42\r\n"
      "Call-ID: abc@host\r\n"
      "Content-Length: 4\r\n"
      "\r\n"
      "body";
  QU_MSG* m = QU_Msg_CreateFromString(req, &rc);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(QU_Msg_GetMethod(m), QU_SIP_NOTIFY);
  EXPECT_EQ(QU_Msg_GetStatusCode(m), 0);
  EXPECT_STREQ(QU_Msg_GetRequestUri(m)->host, "127.0.0.1");
  EXPECT_EQ(QU_Msg_GetRequestUri(m)->port, 5070);
  // Headers are counted from 0 without the start line, so 1 is the second header. The line break
  // and tab of the folded line have become one blank.
  EXPECT_STREQ(QU_Msg_GetHeaderLine(m, 1), "Subject: a b");
  char v[64];
  ASSERT_EQ(QU_Msg_GetHeaderValue(m, "To", v, sizeof v), 0);
  EXPECT_STREQ(v, "<sip:korvane@127.0.0.1>;tag=42");  // the whole name: "Tomorrow" is another header
  ASSERT_EQ(QU_Msg_GetHeaderValue(m, "Call-ID", v, sizeof v), 0);
  EXPECT_STREQ(v, "abc@host");
  EXPECT_EQ(QU_Msg_GetHeaderValueLength(m, "Call-ID"), 8u);
  // "abc@host" has 8 characters, so a buffer of 8 has no room for the terminator.
  EXPECT_EQ(QU_Msg_GetHeaderValue(m, "Call-ID", v, 8), E_BUF_NOT_ENOUGH);
  EXPECT_EQ(QU_Msg_GetHeaderValue(m, "Expires", v, sizeof v), E_NOT_FOUND);
  size_t len = 0;
  EXPECT_STREQ(QU_Msg_GetBody(m, &len), "body");
  EXPECT_EQ(len, 4u);
  // Each message that was created must be freed before m is used for the next.
  QU_Msg_Free(m);

  m = QU_Msg_CreateFromString("SIP/2.0 499 Odd\r\nCall-ID: 1\r\n\r\n", &rc);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(QU_Msg_GetStatusCode(m), 499);
  QU_Msg_Free(m);

  struct Bad {
    const char* text;
    int rc;
  } bad[] = {
      {"SIP/2.0 750 X\r\n\r\n", E_NOT_SUPPORTED_STATUSCODE},
      {"SIP/2.0 abc\r\n\r\n", E_BADFORMAT},
      {"SIP/2.0\r\n\r\n", E_BADFORMAT},
      {"FETCH sip:a@b SIP/2.0\r\n\r\n", E_NOT_SUPPORTED_REQUESTTYPE},
      {"INVITE sip:a@b HTTP/1.1\r\n\r\n", E_BADFORMAT},
      {"INVITE sip:a@b SIP/2.0", E_BADFORMAT},
      {"INVITE sip:a@b SIP/2.0\r\nVia: x", E_BADFORMAT},
      {"INVITE sip:a@b SIP/2.0\r\nVia: x\r\n", E_BADFORMAT},
      {"\r\nSIP/2.0 200 OK\r\n\r\n", E_NOT_SUPPORTED_REQUESTTYPE},
  };
  for (const Bad& b : bad) {
    // A failed parse returns null, so the reason is known only through rc.
    EXPECT_EQ(QU_Msg_CreateFromString(b.text, &rc), nullptr) << b.text;
    EXPECT_EQ(rc, b.rc) << b.text;
  }
  // The lenient reader skips leading line ends and takes REGISTER's URI as a host.
  m = QU_Msg_CreateFromStringEx("\r\nREGISTER sip:pbx SIP/2.0\r\n\r\n", QU_SIP_LENIENT, &rc);
  ASSERT_NE(m, nullptr);
  // A URI without a user is refused by the strict address reader, as "sip:pbx" shows in the
  // address cases.
  EXPECT_STREQ(QU_Msg_GetRequestUri(m)->host, "pbx");
  QU_Msg_Free(m);
  // Only the leading word is read, so a whole start line can be passed in.
  EXPECT_EQ(QU_Msg_GetMethodFromName("MESSAGE sip:x"), QU_SIP_MESSAGE);
  EXPECT_STREQ(QU_Msg_GetMethodName(7), "SUBSCRIBE");
  EXPECT_EQ(QU_Msg_GetMethodName(11), nullptr);
  EXPECT_STREQ(QU_Msg_IsValidStatusCode(481), "Subscription Does Not Exist");
  EXPECT_STREQ(QU_Msg_IsValidStatusCode(489), "Bad Event");
}

}  // namespace

// Header names as RFC 3261 reads them: without regard to case, blanks before
// the colon allowed, the compact form standing for the long one and back.
TEST(QuMsg, HeaderNamesIgnoreCaseAndKnowTheirCompactForms) {
  int rc = -1;
  const char* resp =
      "SIP/2.0 200 OK\r\n"
      "v: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK1\r\n"
      "call-id :  abc@host\r\n"
      "CSEQ: 7 INVITE\r\n"
      "t: <sip:a@b>;tag=9\r\n"
      "Contact-Extra: no\r\n"
      "M: <sip:c@d>\r\n"
      "\r\n";
  QU_MSG* m = QU_Msg_CreateFromString(resp, &rc);
  ASSERT_NE(m, nullptr) << rc;
  const struct {
    const char* name;
    // A null value stands for a header that must not be found.
    const char* value;
  } cases[] = {{"Call-ID", "abc@host"}, {"i", "abc@host"},       {"CSeq", "7 INVITE"},  {"cseq", "7 INVITE"},
               {"Via", "SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK1"}, {"To", "<sip:a@b>;tag=9"},
               {"Contact", "<sip:c@d>"}, {"contact", "<sip:c@d>"}, {"From", nullptr},   {"Call", nullptr}};
  // Long and compact names find each other both ways: "i" finds the "call-id" line and "Via" finds
  // "v". "Contact" must skip "Contact-Extra" and reach "M", and "Call" finds nothing, since the
  // start of a name isn't enough.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char v[128];
    if (!c.value) {
      EXPECT_EQ(QU_Msg_GetHeaderValue(m, c.name, v, sizeof v), E_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(QU_Msg_GetHeaderValue(m, c.name, v, sizeof v), 0);
    EXPECT_STREQ(v, c.value);
  }
  QU_Msg_Free(m);
  // The result is the offset of the value after the blanks on both sides of the colon: in "l : 12"
  // the colon is at 2 and the value at 4. A different name or a line without a colon gives -1.
  EXPECT_EQ(QU_Msg_HeaderValueOffset("l : 12", 6, "Content-Length"), 4);
  EXPECT_EQ(QU_Msg_HeaderValueOffset("Content-Lengthy: 12", 19, "Content-Length"), -1);
  EXPECT_EQ(QU_Msg_HeaderValueOffset("no colon", 8, "no"), -1);
  // The length takes in the blank behind the name, which is ignored like the case, and "v" stands
  // for "Via".
  EXPECT_EQ(QU_Msg_IsHeaderName("VIA ", 4, "v"), 1);
}

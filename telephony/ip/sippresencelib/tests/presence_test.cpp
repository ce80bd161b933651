// The presence reader and the message reader of sippresencelib on documents
// and responses as peers send them.
#include <gtest/gtest.h>

#include <string>

#include "sippresencelib.h"

namespace {

// Feeds hand-written SIP texts and presence documents to the library and checks the codes and
// values it gives back. A document travels as the body of a NOTIFY request: the text is parsed as
// a message first, then as presence information. The message is freed before the information is
// returned, so the getters must work without it, and the caller of Parse frees what it receives.
// One test walks a table of documents and ends with a Shift_JIS note and a null message; the other
// covers status lines, challenges, requests and address strings.
SipPresenceInfo* Parse(const std::string& body, int* code) {
  const std::string text = "NOTIFY sip:a@b SIP/2.0\r\nEvent: presence\r\n\r\n" + body;
  SipPresenceMessage* m = Korv_SipP_ParseMessage(text.data(), text.size(), code);
  EXPECT_NE(m, nullptr);
  SipPresenceInfo* info = Korv_SipP_ParsePresenceInfo(m, code);
  Korv_SipP_FreeMessage(m);
  return info;
}

struct DocCase {
  const char* name;
  std::string doc;
  // A basic of 1 means open, 0 closed, and 2 that no tuple said either. It is not looked at when
  // code is non-zero.
  int code, basic;
  // Zero is not the same as -1: the activities element is there, but none of its entries is known.
  // The row with two known entries expects 0x808, which is bits 3 and 11.
  long long bits;  // -1: no activities element
  const char* note;
};

TEST(Pidf, DocumentsAsPeersWriteThem) {
  const std::string decl = "<?xml version='1.0' encoding='utf-8'?>\n";
  const DocCase cases[] = {
      {"no declaration", "<presence><tuple><status><basic>open</basic></status></tuple></presence>", 1004, 0, 0, ""},
      {"open", decl + "<presence><tuple id='a'><status><basic>open</basic></status></tuple></presence>", 0, 1, -1, ""},
      {"closed", decl + "<presence><tuple><status><basic>closed</basic></status></tuple></presence>", 0, 0, -1, ""},
      {"unknown word", decl + "<presence><tuple><status><basic>away</basic></status></tuple></presence>", 0, 2, -1, ""},
      {"empty basic", decl + "<presence><tuple><status><basic></basic></status></tuple></presence>", 0, 2, -1, ""},
      {"activities", decl + "<presence><dm:person><rpid:activities><rpid:busy/><rpid:on-the-phone/>"
                            "</rpid:activities></dm:person></presence>",
       0, 2, 0x808, ""},
      {"no known activity", decl + "<presence><person><activities><dancing/></activities></person></presence>", 0, 2,
       0, ""},
      {"two notes", decl + "<presence><person><note>Back at 3</note><note>, maybe</note></person></presence>", 0, 2,
       -1, "Back at 3, maybe"},
      // An apostrophe in a note and a comment do not hide the rest of the document.
      {"apostrophe and comment",
       decl + "<!-- <tuple> in a comment -->\n<presence><person><note>Can't talk</note></person>"
              "<!-- it's me --><tuple><status><basic>closed</basic></status></tuple></presence>",
       0, 0, -1, "Can't talk"},
      // Each tuple by its own text: the first that says open or closed decides.
      {"tuples", decl + "<presence><tuple><status><basic></basic></status></tuple>"
                        "<tuple><status><basic>open</basic></status></tuple>"
                        "<tuple><status><basic>closed</basic></status></tuple></presence>",
       0, 1, -1, ""},
      {"empty body", "", 0, 2, -1, ""},
  };
  for (const DocCase& c : cases) {
    SCOPED_TRACE(c.name);
    int code = -1;
    SipPresenceInfo* info = Parse(c.doc, &code);
    EXPECT_EQ(code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(info, nullptr);
      // A refused document yields no object, so there is nothing to read or free.
      continue;
    }
    ASSERT_NE(info, nullptr);
    int basic = -1;
    ASSERT_EQ(Korv_SipP_GetPresence_BasicStatus(info, &basic), 0);
    EXPECT_EQ(basic, c.basic);
    uint32_t bits = 0;
    if (c.bits < 0) {
      // A missing activities element is reported by code 1003, not by an empty mask with code 0.
      EXPECT_EQ(Korv_SipP_GetPresence_Activities(info, &bits), 1003);
    } else {
      ASSERT_EQ(Korv_SipP_GetPresence_Activities(info, &bits), 0);
      EXPECT_EQ(bits, static_cast<uint32_t>(c.bits));
    }
    // A null buffer of size 0 asks for the length in bytes, without the terminating zero: 16 for
    // "Back at 3, maybe".
    const int len = Korv_SipP_GetPresence_Note(info, nullptr, 0);
    EXPECT_EQ(len, static_cast<int>(std::string(c.note).size()));
    char buf[64];
    ASSERT_EQ(Korv_SipP_GetPresence_Note(info, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.note);
    if (len > 0) {
      // A buffer of exactly the note's length has no room for the terminating zero, so 16 bytes
      // for a note of 16 are refused with 1002.
      EXPECT_EQ(Korv_SipP_GetPresence_Note(info, buf, static_cast<size_t>(len)), 1002);
    }
    Korv_SipP_FreePresenceInfo(info);
  }
  // A Shift_JIS document gives its note as UTF-8.
  int code = -1;
  SipPresenceInfo* info =
      Parse("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><presence><person><note>\x82\xa0</note></person></presence>",
            &code);
  ASSERT_NE(info, nullptr);
  char buf[16];
  ASSERT_EQ(Korv_SipP_GetPresence_Note(info, buf, sizeof buf), 0);
  // The Shift_JIS bytes 82 A0 are the character U+3042, which takes the three bytes E3 81 82 in
  // UTF-8.
  EXPECT_STREQ(buf, "\xE3\x81\x82");
  Korv_SipP_FreePresenceInfo(info);
  EXPECT_EQ(Korv_SipP_ParsePresenceInfo(nullptr, &code), nullptr);
  EXPECT_EQ(code, 9000);
}

TEST(SipPresenceMessages, StatusesChallengesAndAddresses) {
  struct Case {
    std::string text;
    // A response has request 0 and a request has status 0. The 299 row expects 200, so an unlisted
    // success code is reported as the general one of its class.
    int code, status, request;
  } cases[] = {
      {"SIP/2.0 299 Fine\r\n\r\n", 0, 200, 0},
      {"SIP/2.0 700 No\r\n\r\n", 2000, 0, 0},
      {"SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", 1008, 0, 0},
      {"SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\", nonce=\"y\", algorithm=SHA-256\r\n\r\n",
       2001, 0, 0},
      {"SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\", algorithm=MD5\r\n\r\n", 1004, 0, 0},
      {"NOTIFY sip:a@b SIP/2.0\r\nTo: x\r\n\r\nbody", 0, 0, 9},
      {"MESSAGE sip:a@b SIP/2.0\r\n\r\n", 1004, 0, 0},
      {"NOTIFY sip:a@b SIP/2.0\r\nTo: x", 1004, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int code = -1;
    SipPresenceMessage* m = Korv_SipP_ParseMessage(c.text.data(), c.text.size(), &code);
    EXPECT_EQ(code, c.code);
    // Rows with an error code pass with or without a message; the getters run only on one that was
    // returned.
    if (!m) continue;
    EXPECT_EQ(Korv_SipP_GetStatusCode(m), c.status);
    EXPECT_EQ(Korv_SipP_GetRequestType(m), c.request);
    Korv_SipP_FreeMessage(m);
  }
  SipPresenceAddress a;
  // With the flag at 1 a lone name before the port is the host; with 0, as further down, the same
  // text gives a user and an empty host. The port is read either way.
  ASSERT_EQ(Korv_SipP_StringToAddr("pbx:5070", 1, &a), 0);
  EXPECT_STREQ(a.host, "pbx");
  EXPECT_EQ(a.port, 5070);
  ASSERT_EQ(Korv_SipP_StringToAddr("pbx:5070", 0, &a), 0);
  EXPECT_STREQ(a.user, "pbx");
  EXPECT_STREQ(a.host, "");
  EXPECT_EQ(a.port, 5070);
  // Malformed text gives 1004, here a quote that is never closed and then a port above 65535. A
  // null string gives 9000 instead.
  EXPECT_EQ(Korv_SipP_StringToAddr("\"open <sip:a@b>", 0, &a), 1004);
  EXPECT_EQ(Korv_SipP_StringToAddr("a@b:70000", 0, &a), 1004);
  EXPECT_EQ(Korv_SipP_StringToAddr(nullptr, 0, &a), 9000);
}

}  // namespace

// fuzz-libs: maillibobj,mailcommon,strcipher
// The mail library's clients over loopback TCP against a server that sends
// arbitrary bytes. The first byte picks the dialogue: even, SMTP (greeting,
// EHLO or HELO, AUTH CRAM-MD5/PLAIN/LOGIN, envelope, data, QUIT); odd, POP3
// (greeting, STLS refused, USER/PASS, STAT, RETR of each message, DELE, QUIT).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "korv/registry.h"
#include "korvmail/boxes.h"
#include "maillib.h"
#include "strcipher.h"

namespace {

struct Setup {
  korv::fuzz::LoopbackServer server;
  std::string mailFile;
  std::string password;
  Setup() {
    korv::fuzz::Installation();
    // No TLS peer here: the plain login path is the one that reads replies.
    korv::mail::SetRegDword("Mail\\Setting", "POP3PlainLogin", 1);
    // What the receive step reads: no process lock (the installation asks for no receive password).
    for (const char* v : {"ProcessLock", "ServerDeleteCycleType", "ServerDeleteCycleTimes", "RefreshMsgIDType",
                          "RefreshMsgIDTimes"})
      korv::mail::SetRegDword("Mail\\Setting", v, 0);
    korv::mail::SetRegDword("Mail\\Config", "ConnectTimeOut", 2000);
    korv::mail::SetRegDword("Mail\\Config", "IO_TimeOut", 2000);
    mailFile = (korv::fuzz::Scratch() / "out.eml").string();
    korv::strcipher::Encode("s3cret", password);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  const bool pop3 = data[0] & 1;
  setup.server.Serve(data + 1, size - 1);
  if (!pop3) {
    korv::fuzz::WriteFile(setup.mailFile,
                          "From: a@example.test\r\nTo: b@example.test, c@example.test\r\nSubject: x\r\n\r\nbody\r\n");
    SMTP_INFO i{};
    i.server = "127.0.0.1";
    i.port = setup.server.Port();
    i.mailFile = setup.mailFile.c_str();
    i.envelopeFrom = "";
    i.connectMode = 2;
    i.smtpUser = "alice";
    i.smtpPassword = setup.password.c_str();
    i.recipientHeaders = 7;
    i.allowLogin = i.allowPlain = i.allowCramMd5 = 1;
    i.lineLimit = 998;
    // The second bit: recipient by recipient, in as many transactions as the server asks for.
    const bool each = data[0] & 2;
    SMTP_RCPT r[3] = {};
    std::strcpy(r[0].address, "b@example.test");
    std::strcpy(r[1].address, "c@example.test");
    std::strcpy(r[2].address, "d@example.test");
    SMTP_EACH e{};
    e.rcpts = r;
    e.count = 3;
    if (SMTP_Open(&i) == 1) {
      if (each) SMTP_SendEach(&i, &e);
      else SMTP_Send(&i);
      SMTP_Close(&i);
    }
    KORV_FUZZ_CHECK(i.connection == nullptr);
    for (const SMTP_RCPT& x : r) {
      KORV_FUZZ_CHECK(x.state >= SMTP_RCPT_OPEN && x.state <= SMTP_RCPT_UTF8);
      KORV_FUZZ_CHECK(std::memchr(x.reply, 0, sizeof x.reply) != nullptr);
    }
  } else {
    POP3_INFO i{};
    i.server = "127.0.0.1";
    i.port = setup.server.Port();
    i.user = "alice";
    i.password = "s3cret";
    i.accountName = "acct";
    i.accountKey = "0001";
    char* table = nullptr;
    int ok = POP3_OpenRecvClose(&i, 1, 0, 0, &table);
    if (ok) KORV_FUZZ_CHECK(i.msgCount >= 0);
    for (int n = 0; ok && table && n < i.msgCount; ++n)
      KORV_FUZZ_CHECK(std::memchr(table + n * POP3_TABLE_SLOT, 0, POP3_TABLE_SLOT) != nullptr);
    std::free(table);
  }
  setup.server.Wait();
  return 0;
}

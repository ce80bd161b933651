// fuzz-libs: mailxfercommon
// The relay sender's SMTP client over a real socket, fed arbitrary server
// replies: the greeting, HELO, the envelope and data commands and QUIT.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "mailxfer/smtpclient.h"
#include "mailxfer/sock.h"

using namespace korv::mxfer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The peer sends all its bytes without waiting for commands, so each step reads on from where
  // the one before stopped. Once they are used up, a read meets the end of the stream instead of
  // waiting for the timeout.
  korv::fuzz::ScriptedPeer server(data, size);
  auto block = SOCK_Initialize();
  block->fd = server.fd();
  block->serverName = "mx.example";
  block->ioTimeoutMs = 2000;
  StringList transcript;
  {
    SessionWire w(*block);
    korv::smtpcore::Reply r;
    korv::smtpcore::Greeting(w, r);
    for (const auto& l : r.lines) KORV_FUZZ_CHECK(l.size() <= korv::smtpcore::kMaxLine);
  }
  // The envelope steps follow whatever the earlier ones returned, so a refused HELO does not keep
  // later bytes from being tried as replies. Only the mail's lines depend on a result.
  iSMTP_SendHELO(*block, &transcript, "relay.example");
  SmtpMailFrom(*block, "a@relay.example", korv::smtpcore::PathForm::Spaced, &transcript);
  std::string reply;
  SmtpRcptTo(*block, "b@mx.example", korv::smtpcore::PathForm::Spaced, &transcript, &reply);
  KORV_FUZZ_CHECK(reply.size() <= 2047);
  if (SmtpData(*block, &transcript) == 1) {
    SmtpDataOut out(*block);
    if (out.Line("Subject: x") == 1 && out.Line("") == 1 && out.Line("body") == 1) out.Finish(&transcript);
  }
  iSMTP_SendQUIT(*block, &transcript);
  for (const auto& t : transcript) KORV_FUZZ_CHECK(t.size() <= 2047 + 600);
  // The descriptor belongs to server, which closes it in its destructor. The block is declared
  // later and so destroyed first, and must no longer hold it by then.
  block->fd = -1;
  return 0;
}

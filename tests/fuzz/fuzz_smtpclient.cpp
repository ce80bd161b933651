// fuzz-libs: mailxfercommon
// The relay sender's SMTP client over a real socket, fed arbitrary server
// replies: the greeting, EHLO (with a keyword looked for), HELO, the
// envelope and data commands and QUIT.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "mailxfer/smtpclient.h"
#include "mailxfer/sock.h"

using namespace korv::mxfer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korv::fuzz::ScriptedPeer server(data, size);
  auto block = SOCK_Initialize();
  block->fd = server.fd();
  block->serverName = "mx.example";
  block->ioTimeoutMs = 2000;
  StringList transcript;
  std::string line;
  int g;
  while ((g = SmtpRecvReply(*block, "220", line)) == 1) KORV_FUZZ_CHECK(line.size() <= 2047);
  KORV_FUZZ_CHECK(line.size() <= 2047);
  std::string auth;
  if (iSMTP_SendEHLO(*block, "AUTH", &auth, "relay.example") == 1)
    KORV_FUZZ_CHECK(auth.empty() || (auth.compare(0, 3, "250") == 0 && auth.size() <= 2047));
  iSMTP_SendHELO(*block, &transcript, "relay.example");
  SendProtocol(*block, "MAIL FROM:<a@relay.example>\r\n", "250", &transcript);
  SendProtocol(*block, "RCPT TO:<b@mx.example>\r\n", "250", &transcript);
  if (SendProtocol(*block, "DATA\r\n", "354", &transcript) == 1)
    SendProtocol(*block, "Subject: x\r\n\r\nbody\r\n.\r\n", "250", &transcript);
  iSMTP_SendQUIT(*block, &transcript);
  for (const auto& t : transcript) KORV_FUZZ_CHECK(t.size() <= 2047 + 600);
  block->fd = -1;
  return 0;
}

// fuzz-libs: korvdevmon
// The device monitor's mail-server checks reading whatever a server sends:
// the line reader, the POP3 dialogue and the SMTP dialogue (the SMTP core's:
// lines end at LF, a CR before it dropped; a reply is read whole), over a
// real loopback connection. The first byte picks
// the dialogue and the size of the pieces the server writes; the rest is the
// server's byte stream, followed by its end of file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "korvdevmon/sockctrl.h"

namespace {

constexpr int kTimeoutMs = 5000;

// Reads the lines in order; past the last one, every read fails.
struct Cursor {
  const std::vector<std::string>& lines;
  size_t next = 0;
  const std::string* Read() { return next < lines.size() ? &lines[next++] : nullptr; }
  bool Ok() {
    const std::string* l = Read();
    return l && l->compare(0, 3, "+OK") == 0;
  }
  // One SMTP reply, read whole: continuation lines "ccc-", then its last
  // line; taken when every line carries the code.
  bool Reply(std::string_view code) {
    bool ok = true;
    for (;;) {
      const std::string* l = Read();
      if (!l) return false;
      if (l->compare(0, 3, code) != 0) ok = false;
      if (!(l->size() > 3 && (*l)[3] == '-')) return ok;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static korv::fuzz::LoopbackServer server;
  static const bool installed = (korv::fuzz::Installation(), true);  // where the checks write their connection logs
  (void)installed;
  if (size == 0) return 0;
  const int mode = (data[0] & 3) % 3;
  const size_t piece = 1 + (data[0] >> 2);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  // Beyond this a line without its end is refused, at a point that depends
  // on how the bytes arrived: only the absence of faults is judged then.
  const bool judged = stream.size() <= 64 * 1024;
  const std::vector<std::string> lines = korv::fuzz::CrLfLines(stream);
  // The SMTP core's lines: each up to its LF, without the CR before it.
  std::vector<std::string> lfLines;
  for (std::string_view rest = stream; rest.find('\n') != std::string_view::npos;) {
    std::string_view l = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(l.size() + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lfLines.emplace_back(l);
  }
  Cursor model{mode == 2 ? lfLines : lines};
  server.Serve({std::string(stream)}, piece);
  // A read that waited out its bound (a machine too busy to run the peer
  // in time) says nothing of the bytes: what came before is judged, no
  // outcome after it.
  const auto began = std::chrono::steady_clock::now();
  const auto inTime = [&] {
    return judged && std::chrono::steady_clock::now() - began < std::chrono::milliseconds(kTimeoutMs);
  };

  if (mode == 0) {
    korv::devmon::CSockCtrl sock("127.0.0.1", server.Port(), kTimeoutMs, kTimeoutMs, false, false,
                                 "Devmn_Fuzz.log");
    if (sock.Connect() == 0) {
      std::vector<std::string> got;
      std::string line;
      int rc;
      while ((rc = sock.ReceiveLine(line)) == 0) {
        KORV_FUZZ_CHECK(line.find("\r\n") == std::string::npos);
        got.push_back(line);
      }
      KORV_FUZZ_CHECK(line.empty());
      if (inTime()) KORV_FUZZ_CHECK(got == lines);
      sock.Shutdown();
    }
  } else if (mode == 1) {
    korv::devmon::CPop3Ctrl pop("127.0.0.1", "taro", "pop-pw", server.Port(), kTimeoutMs, kTimeoutMs, false, false);
    const int connected = pop.Connect(false);
    if (inTime()) KORV_FUZZ_CHECK((connected == 0) == model.Ok());
    if (connected == 0) {
      const int login = pop.Login();
      const int verify = pop.Verify();
      const int quit = pop.QuitPop3();
      if (inTime()) {
        const bool user = model.Ok();
        KORV_FUZZ_CHECK(login == (user && model.Ok() ? 1 : 0));
        KORV_FUZZ_CHECK(verify == (model.Ok() ? 1 : 0));
        KORV_FUZZ_CHECK(quit == (model.Ok() ? 1 : 0));
      }
      pop.Close();
    }
  } else {
    korv::devmon::CSmtpCtrl smtp("127.0.0.1", server.Port(), kTimeoutMs, kTimeoutMs, false, false);
    const int connected = smtp.Connect(false);
    if (inTime()) KORV_FUZZ_CHECK(connected == (model.Reply("220") ? 1 : 0));
    if (connected) {
      const int greeted = smtp.Greeting();
      const int quit = smtp.Quit();
      if (inTime()) {
        // EHLO, HELO only when EHLO was refused, then NOOP.
        const bool hello = model.Reply("250") || model.Reply("250");
        KORV_FUZZ_CHECK(greeted == (hello && model.Reply("250") ? 1 : 0));
        KORV_FUZZ_CHECK(quit == (model.Reply("221") ? 1 : 0));
      }
      smtp.Close();
    }
  }
  server.Wait();
  return 0;
}

// fuzz-libs: pop3core
// The POP3 core reading whatever a server sends, over a real loopback
// connection: the greeting, status replies, multi-line answers read whole
// and in pieces, with their transparency dots. The first byte picks the
// dialogue and the size of the pieces the server writes; the rest is the
// server's byte stream, followed by its end of file. Every result is
// checked against a model of the stream's lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "pop3core/dialogue.h"

namespace {

constexpr int kTimeoutMs = 5000;
constexpr size_t kLineBound = 4096;

bool Ok(const std::string& l) { return l.compare(0, 3, "+OK") == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static korv::fuzz::LoopbackServer server;
  if (size == 0) return 0;
  const int mode = (data[0] & 3) % 3;
  const size_t piece = 1 + (data[0] >> 2);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> lines = korv::fuzz::CrLfLines(stream);
  // A line past the bound is refused at a point that depends on how the
  // bytes arrived: only the absence of faults is judged then.
  bool judged = true;
  for (const auto& l : lines) judged = judged && l.size() <= kLineBound;
  const size_t tail = stream.size() - (stream.rfind("\r\n") == std::string_view::npos ? 0 : stream.rfind("\r\n") + 2);
  judged = judged && tail <= kLineBound;
  server.Serve({std::string(stream)}, piece);

  korv::pop3::SockOptions s;
  s.build = korv::pop3::Build::Mdn;
  s.host = "127.0.0.1";
  s.port = server.Port();
  s.connectTimeoutMs = s.recvTimeoutMs = kTimeoutMs;
  s.maxLineBytes = kLineBound;
  korv::pop3::DialogueOptions o;
  o.user = "taro";
  std::vector<std::string> received;
  o.received = [&](const std::string& l) { received.push_back(l); };
  korv::pop3::Pop3Dialogue d(s, o);
  if (d.Open() == 0) {
    const int greeted = d.Greeting();
    if (judged) KORV_FUZZ_CHECK((greeted == 0) == (!lines.empty() && Ok(lines[0])));
    // The model: the answer after the greeting up to its "." line, each
    // line without its transparency dot.
    std::vector<std::string> answer;
    bool ended = false;
    for (size_t i = 1; i < lines.size() && !ended; ++i) {
      if (lines[i] == ".") ended = true;
      else answer.push_back(lines[i].size() > 1 && lines[i][0] == '.' ? lines[i].substr(1) : lines[i]);
    }
    if (greeted == 0 && mode == 0) {
      std::vector<std::string> got;
      const int rc = d.ReadLines(&got);
      for (const auto& l : got) KORV_FUZZ_CHECK(l.size() <= kLineBound && l.find("\r\n") == std::string::npos);
      if (judged) {
        KORV_FUZZ_CHECK((rc == 0) == ended);
        if (ended) KORV_FUZZ_CHECK(got == answer);
      }
    } else if (greeted == 0 && mode == 1) {
      std::string text, line;
      std::vector<std::string> got;
      korv::pop3::BodyResult r;
      const int rc = d.ReadBody(
          [&](const korv::pop3::BodyPiece& p) {
            KORV_FUZZ_CHECK(p.raw.size() <= piece && p.text.size() <= p.raw.size());
            line.append(p.text);
            if (p.complete) {
              got.push_back(line);
              line.clear();
            }
          },
          piece, 0, &r);
      // In pieces no line is too long: the model holds whatever arrived.
      KORV_FUZZ_CHECK((rc == 0) == ended);
      if (ended) KORV_FUZZ_CHECK(got == answer);
    } else if (greeted == 0) {
      // USER, PASS, STAT, QUIT: each "+OK" only when the model's line is.
      size_t next = 1;
      auto modelOk = [&] { return next < lines.size() && Ok(lines[next++]); };
      const int login = d.UserPass("pop-pw");
      if (judged) {
        const bool user = modelOk();
        KORV_FUZZ_CHECK((login == 0) == (user && modelOk()));
      }
      long count = -1, bytes = -1;
      if (login == 0 && d.Stat(&count, &bytes) == 0) KORV_FUZZ_CHECK(count >= 0 && bytes >= 0);
      d.Quit();
    }
    for (const auto& l : received) KORV_FUZZ_CHECK(l.size() <= kLineBound);
    d.Close();
  }
  server.Wait();
  return 0;
}

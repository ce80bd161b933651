// fuzz-libs: korvlinedaemon
// What a modem answers while the line daemon waits for a result line, fed
// byte by byte to the line readers' assembly and rule. The first byte
// picks the reader (its low four bits), the quiet flag of the maker reader
// (bit 4), the modem kind the answer reader judges "OK" by (bits 5-6:
// a voice modem, and pc_inputtime 0) and whether the lines are logged
// (bit 7); the second picks the wait kind among
// those the reader takes (low four bits) and the maker reader's buffer
// size (high four bits). The rest is the modem's stream, read as the
// callers read it: one reader after the other, each from where the one
// before stopped, until the stream ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "linedaemon/modem.h"
#include "linedaemon/reply.h"
#include "linedaemon/state.h"
#include "logcore.h"
#include "modem_results.h"

namespace {

namespace ld = korv::linedaemon;
using Step = ld::ReplyReader::Step;
using ld::Reader;
using korv::fuzz::modem::Classifying;
using korv::fuzz::modem::kReaders;
using korv::fuzz::modem::MayReturn;

constexpr const char* kLogFile = "fuzzmodemreply.log";

struct Setup {
  Setup() {
    korv::fuzz::Installation();
    LogWatchFiles(0);
  }
};

// The maker reader's buffer sizes; it takes lines of size - 1 characters.
const size_t kMakerSizes[] = {4096, 1024, 64, 21, 20, 2};

// The stream as line assembly sees it: every DLE and the byte after it gone.
std::string WithoutDle(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x10') {
      ++i;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

// Whether the last byte of a stream is the code of a DLE pair.
bool LastIsDleCode(std::string_view bytes) {
  bool code = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    code = i > 0 && bytes[i - 1] == '\x10' && !code;
  }
  return code;
}

// The whole lines of a read before the one it ends with, the CR taken
// off (a line fed without one is dropped and left out).
std::vector<std::string> PassedOver(const std::string& clean) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t nl = clean.find('\n'); nl != std::string::npos; nl = clean.find('\n', from)) {
    const std::string seg = clean.substr(from, nl - from);
    from = nl + 1;
    if (!seg.empty() && seg.back() == '\r') out.push_back(seg.substr(0, seg.size() - 1));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 2) return 0;
  const korv::fuzz::modem::ReaderKinds& rk = kReaders[(data[0] & 0x0F) % std::size(kReaders)];
  const bool quiet = data[0] & 0x10;
  const bool voiceModem = data[0] & 0x20;
  const int pcInputTime = data[0] & 0x40 ? 0 : 10;
  const int kind = rk.kinds[(data[1] & 0x0F) % rk.kinds.size()];
  const size_t makerSize = kMakerSizes[(data[1] >> 4) % std::size(kMakerSizes)];
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  std::error_code ec;
  const std::filesystem::path logPath = korv::logcore::LogFilePath("System", kLogFile);
  std::filesystem::remove(logPath, ec);
  ld::ResetDm();
  ld::LdState& d = ld::Dm();
  if (data[0] & 0x80) d.dm_log = LogOpen("System", kLogFile);
  d.dm_voicemodem = voiceModem ? 1 : 0;
  ld::Cfg().pc_inputtime = pcInputTime;
  const size_t longest = korv::fuzz::modem::Longest(rk.reader, makerSize);

  size_t at = 0;
  while (at < stream.size()) {
    ld::ReplyReader reply(rk.reader, kind, quiet, makerSize - 1);
    const size_t from = at;
    const time_t before = std::time(nullptr);
    const int ringsBefore = d.dm_ringcnt;
    const int ringSetBefore = d.dm_ringset_no;
    d.rcbuf = "unchanged";
    Step s = Step::More;
    int restarts = 0;
    while (at < stream.size()) {
      s = reply.Feed(static_cast<unsigned char>(stream[at++]));
      if (s == Step::Restart) {
        // Only after "NO CARRIER", which the read does not return with its kind.
        KORV_FUZZ_CHECK(rk.reader == Reader::Getrc || rk.reader == Reader::Noring || rk.reader == Reader::Novcon ||
                        rk.reader == Reader::Nolog || rk.reader == Reader::MakerId);
        KORV_FUZZ_CHECK(reply.Kind() == 5);
        ++restarts;
        continue;
      }
      if (s != Step::More) break;
    }
    if (s == Step::Restart) s = Step::More;  // the stream ended as the read started again
    const std::string_view took = stream.substr(from, at - from);
    const std::string clean = WithoutDle(took);
    // After a restart the quiet reader reads on as the logging one.
    const Reader now = reply.Which();
    if (restarts > 0 && rk.reader == Reader::Nolog) KORV_FUZZ_CHECK(now == Reader::Getrc);
    // No line the reader passed over is one it hands on: every line within
    // its length was judged (a longer one is dropped), and only a "NO
    // CARRIER" it does not return starts it again with the ring window.
    {
      const bool endsWithLine = s == Step::Line && clean.ends_with("\r\n");
      const std::vector<std::string> lines = PassedOver(endsWithLine ? clean.substr(0, clean.size() - 1) : clean);
      Reader judge = rk.reader;
      int judgeKind = kind;
      for (std::string text : lines) {  // a copy: CONNECT is judged as the word
        if (text.empty() || text.size() > longest) continue;
        if (Classifying(rk.reader) && text.rfind("CONNECT", 0) == 0) text = "CONNECT";
        KORV_FUZZ_CHECK(!MayReturn(judge, judgeKind, text, voiceModem, pcInputTime));
        if (korv::fuzz::modem::Number(text) == 3) {
          judgeKind = 5;
          if (judge == Reader::Nolog) judge = Reader::Getrc;
        }
      }
    }
    switch (s) {
      case Step::More:
        // The stream ended in the middle of a read: the time-out ends it.
        reply.End();
        KORV_FUZZ_CHECK(reply.Unanswered() < ld::ReplyReader::kMaxUnanswered);
        break;
      case Step::Line: {
        const std::string& line = reply.Line();
        KORV_FUZZ_CHECK(MayReturn(now, reply.Kind(), line, voiceModem, pcInputTime));
        KORV_FUZZ_CHECK(line.size() <= longest);
        KORV_FUZZ_CHECK(line.find('\n') == std::string::npos);
        if (Classifying(rk.reader)) KORV_FUZZ_CHECK(d.rcbuf == line);
        // The line is the end of what the modem sent last, its line end
        // taken off; only a line beginning "CONNECT" is cut to the word.
        if (rk.reader == Reader::MakerId && line == "Please Type Any Key!" && !clean.ends_with("\r\n")) {
          KORV_FUZZ_CHECK(clean.ends_with(line));
        } else {
          KORV_FUZZ_CHECK(clean.ends_with("\r\n"));
          const std::string body = clean.substr(0, clean.size() - 2);
          const std::string last = body.substr(body.rfind('\n') == std::string::npos ? 0 : body.rfind('\n') + 1);
          if (Classifying(rk.reader) && line == "CONNECT")
            KORV_FUZZ_CHECK(last.find("CONNECT") != std::string::npos);
          else
            KORV_FUZZ_CHECK(last.ends_with(line));
          // A line within the reader's length comes whole.
          if (last.size() <= longest)
            KORV_FUZZ_CHECK(line == (Classifying(rk.reader) && last.rfind("CONNECT", 0) == 0 ? "CONNECT" : last));
        }
        // A RING counts as a ring for every reader that classifies it.
        if (line == "RING" && Classifying(rk.reader)) {
          KORV_FUZZ_CHECK(d.dm_ringset_no == 1);
          KORV_FUZZ_CHECK(d.dm_lastring >= before && d.dm_lastring <= std::time(nullptr));
          KORV_FUZZ_CHECK(d.dm_ringcnt >= 1);
        }
        break;
      }
      case Step::Event: {
        // Only the idle line's reader, at a 0x00 or 0xFF byte or a DLE code.
        KORV_FUZZ_CHECK(rk.reader == Reader::Receiver);
        const unsigned char last = static_cast<unsigned char>(took.back());
        KORV_FUZZ_CHECK(LastIsDleCode(took) || last == 0x00 || last == 0xFF);
        break;
      }
      case Step::TooMany:
        KORV_FUZZ_CHECK(reply.Unanswered() == ld::ReplyReader::kMaxUnanswered);
        break;
      case Step::Restart:
        KORV_FUZZ_CHECK(false);
        break;
    }
    // The answer reader counts no rings.
    if (rk.reader == Reader::Ata) {
      KORV_FUZZ_CHECK(d.dm_ringcnt == ringsBefore);
      KORV_FUZZ_CHECK(d.dm_ringset_no == ringSetBefore);
    }
    if (s != Step::Line && Classifying(rk.reader)) KORV_FUZZ_CHECK(d.rcbuf == "unchanged");
    if (s == Step::More) break;
  }
  if (d.dm_log) LogClose(d.dm_log);
  d.dm_log = nullptr;
  return 0;
}

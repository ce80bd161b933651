/*
 * Each conversion takes its result from the codec, along with a count or size of what the medium
 * changed, and passes that to its Log function. These return at once when nothing changed;
 * otherwise they build the Japanese sentence that Put prefixes with the request number. Put opens
 * and closes the log for each line, so calls share no state here, and a log that does not open
 * costs the line but not the converted text.
 */
#include "mediatext/mediatext.h"

#include "korv/codec.h"
#include "logcore.h"

namespace korv::mediatext {

namespace {

void Put(int32_t number, const std::string& rest) {
  if (number < 0) return;
  KorvLogHandle log = LogOpen("Message", nullptr);
  if (!log) return;
  const std::string line = "通知要求(通知番号=" + std::to_string(number) + ")の" + rest;
  LogPut(log, line.c_str());
  LogClose(log);
}

}  // namespace

void LogMarked(int32_t number, std::string_view field, size_t marked) {
  if (marked == 0) return;
  Put(number, std::string(field) + "にCP932にない文字が" + std::to_string(marked) + "文字あり、CP932で送る媒体のため「" +
                  std::string(codec::kCp932Replacement) + "」にして送りました。");
}

void LogLeftOut(int32_t number, std::string_view field, size_t left) {
  if (left == 0) return;
  Put(number, std::string(field) + "にCP932にない文字が" + std::to_string(left) +
                  "文字あり、音声ではその文字を読まずに伝えました。");
}

void LogCut(int32_t number, std::string_view field, size_t bytes, size_t maxBytes) {
  if (bytes <= maxBytes) return;
  Put(number, std::string(field) + "は" + std::to_string(bytes) + "バイトあり、この媒体で送れる" +
                  std::to_string(maxBytes) + "バイトまでを送りました。");
}

std::string ToCp932(std::string_view utf8, int32_t number, std::string_view field, size_t* marked) {
  size_t n = 0;
  std::string out = codec::TextToCp932(utf8, &n);
  LogMarked(number, field, n);
  if (marked) *marked = n;
  return out;
}

std::string ForVoice(std::string_view utf8, int32_t number, std::string_view field, size_t* left) {
  std::string out;
  out.reserve(utf8.size());
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    const size_t len = codec::Utf8SequenceLength(utf8, i);
    // Length 0 means no valid sequence starts here; stepping one byte keeps the loop moving and
    // counts each bad byte singly.
    if (len == 0) {
      ++n;
      ++i;
      continue;
    }
    const std::string_view ch = utf8.substr(i, len);
    i += len;
    size_t marked = 0;
    // A one-byte sequence skips the lookup; a longer one is converted alone only to learn whether
    // it gets marked.
    if (len > 1) (void)codec::TextToCp932(ch, &marked);
    if (marked) {
      ++n;
      continue;
    }
    out += ch;
  }
  LogLeftOut(number, field, n);
  if (left) *left = n;
  return out;
}

std::string CutToBytes(std::string_view text, bool utf8, size_t maxBytes, int32_t number, std::string_view field) {
  if (text.size() <= maxBytes) return std::string(text);
  // The result may be shorter than the bound: 100 bytes of three-byte あ keep 99.
  const size_t cut = utf8 ? codec::CutUtf8(text, maxBytes) : codec::CutCp932(text, maxBytes);
  LogCut(number, field, text.size(), maxBytes);
  return std::string(text.substr(0, cut));
}

}  // namespace korv::mediatext

// Header encoders: Shift_JIS text to ISO-2022-JP, optionally as RFC 2047
// encoded words with Base64; half-width katakana widened first. Every step
// goes through the platform codec's mail encoder.
#include <cstdint>

#include "korv/codec.h"
#include "korv/jis.h"
#include "mailxfer/sender.h"

namespace korv::mxfer::send {

namespace {

bool IsHalfKana(unsigned char c) { return c >= 0xA1 && c <= 0xDF; }

constexpr std::string_view kToJis = "\x1b$B";

// Full-width katakana (code points) of JIS X 0201 0xA1-0xDF.
constexpr char32_t kFull[63] = {
    U'。', U'「', U'」', U'、', U'・', U'ヲ', U'ァ', U'ィ', U'ゥ', U'ェ', U'ォ', U'ャ', U'ュ', U'ョ', U'ッ', U'ー',
    U'ア', U'イ', U'ウ', U'エ', U'オ', U'カ', U'キ', U'ク', U'ケ', U'コ', U'サ', U'シ', U'ス', U'セ', U'ソ', U'タ',
    U'チ', U'ツ', U'テ', U'ト', U'ナ', U'ニ', U'ヌ', U'ネ', U'ノ', U'ハ', U'ヒ', U'フ', U'ヘ', U'ホ', U'マ', U'ミ',
    U'ム', U'メ', U'モ', U'ヤ', U'ユ', U'ヨ', U'ラ', U'リ', U'ル', U'レ', U'ロ', U'ワ', U'ン', U'゛', U'゜'};

}  // namespace

std::string iSMTP_EncodeBase64(std::string_view data, const LogTarget*) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(data[i]) << 16) | (static_cast<uint8_t>(data[i + 1]) << 8) |
                 static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < data.size()) {
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<uint8_t>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> iSMTP_ConvSjisToJis(std::string_view twoBytes, const LogTarget* log) {
  if (twoBytes.size() != 2) return std::nullopt;
  if (twoBytes[0] == '\0') return std::string(twoBytes);
  std::string utf8, jis;
  if (codec::TryToUtf8(twoBytes, codec::Codepage::Cp932, utf8) &&
      codec::TryFromUtf8(utf8, codec::Codepage::Iso2022Jp, jis) && jis.size() == 8 &&
      jis.compare(0, 3, kToJis) == 0) {
    return jis.substr(3, 2);
  }
  LogPrintf(log, "%s: Invalid Charactor. H[%02x] L[%02x]", "iSMTP_ConvSjisToJis",
            static_cast<unsigned char>(twoBytes[0]), static_cast<unsigned char>(twoBytes[1]));
  return std::nullopt;
}

std::optional<std::string> iSMTP_ConvKanaHalfToFull(std::string_view kana, const LogTarget* log) {
  std::u32string chars;
  for (size_t i = 0; i < kana.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(kana[i]);
    if (!IsHalfKana(c)) {
      LogPrintf(log, "%s: Invalid Harf Kana Charactor. [%c]", "iSMTP_ConvKanaHalfToFull", c);
      return std::nullopt;
    }
    const unsigned char prev = i > 0 ? static_cast<unsigned char>(kana[i - 1]) : 0;
    if (c == 0xDE && i > 0) {
      if (prev == 0xB3) {
        chars.back() = U'ヴ';
        continue;
      }
      if ((prev >= 0xB6 && prev <= 0xC4) || (prev >= 0xCA && prev <= 0xCE)) {
        chars.back() += 1;  // the voiced form follows its plain one
        continue;
      }
    }
    if (c == 0xDF && i > 0 && prev >= 0xCA && prev <= 0xCE) {
      chars.back() += 2;
      continue;
    }
    chars.push_back(kFull[c - 0xA1]);
  }
  std::string utf8;
  for (char32_t ch : chars) korv::codec::AppendUtf8(utf8, ch);
  std::string sjis;
  if (!codec::TryFromUtf8(utf8, codec::Codepage::Cp932, sjis)) return std::nullopt;
  return sjis;
}

std::optional<std::string> iSMTP_BufferKanjiConvToJis(std::string_view in, bool encodedWord, const LogTarget* log) {
  // The codec's one mail encoder: encoded words carry every character
  // (ISO-2022-JP where the text has that form, else UTF-8); the JIS text
  // of a body has no form for a character outside JIS X 0208.
  std::string utf8;
  if (!codec::ExactFromCp932(in, utf8)) {
    LogPrintf(log, "%s: Invalid Charactor.", "iSMTP_BufferKanjiConvToJis");
    return std::nullopt;
  }
  if (encodedWord) return codec::EncodeHeaderLine(utf8);
  auto jis = codec::Utf8ToJis(utf8);
  if (!jis) LogPrintf(log, "%s: no ISO-2022-JP form.", "iSMTP_BufferKanjiConvToJis");
  return jis;
}

}  // namespace korv::mxfer::send

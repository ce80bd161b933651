// The codec's mail side: Shift_JIS (CP932, as the system stores mail) to
// ISO-2022-JP (JIS, as mail travels) and back, RFC 2047 B-encoded words and
// Base64. Every function works on bytes and never reads past its input.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korv::codec {

// Lead bytes of a two-byte Shift_JIS character that convert to JIS X 0208.
constexpr bool IsSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF); }
constexpr bool IsSjisTrail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }
constexpr bool IsHalfKana(unsigned char c) { return c >= 0xA1 && c <= 0xDF; }

// One Shift_JIS pair to JIS X 0208 by the standard arithmetic; false for a
// pair outside the convertible range.
bool SjisPairToJis(unsigned char hi, unsigned char lo, unsigned char& j1, unsigned char& j2);
// One JIS X 0208 pair (0x21-0x7E each) to Shift_JIS; false when out of range.
bool JisPairToSjis(unsigned char j1, unsigned char j2, unsigned char& hi, unsigned char& lo);
// A run of half-width katakana (0xA1-0xDF) widened to full-width Shift_JIS,
// voiced and semi-voiced marks joined to the kana before them; nullopt for a
// byte outside the range.
std::optional<std::string> HalfKanaToFull(std::string_view run);

// Reports an invalid character (first byte, second byte) while converting.
using BadCharHook = std::function<void(unsigned char, unsigned char)>;

// Shift_JIS to JIS: runs of two-byte characters and widened half-width
// katakana between ESC $ B and ESC ( B. An invalid pair is replaced by the
// substitute (a Shift_JIS pair; when that is invalid too, JIS 0x22 0x2E).
// In header mode every blank-delimited word holding such a run is encoded
// whole as "=?ISO-2022-JP?B?...?=" words of at most 75 characters; the
// blanks between two such words go inside, others stay outside, so that an
// RFC 2047 decoder gives back exactly the text.
std::string SjisToJis(std::string_view sjis, bool header, std::string_view substitute = "\x81\xac",
                      const BadCharHook& onBad = nullptr);

// JIS to Shift_JIS: text before the first ESC as it is; after ESC $ B or
// ESC $ @ pairs converted (an invalid pair becomes two blanks); after ESC ( B
// or ESC ( J bytes as they are; after ESC ( I half-width katakana (+0x80).
std::string JisToSjis(std::string_view jis, const BadCharHook& onBad = nullptr);

// Decodes every "=?ISO-2022-JP?B?...?=" (JIS converted to Shift_JIS) and
// "=?shift_jis?B?...?=" (as it is) word, prefixes without regard to case;
// any other '=' is copied. A word without "?=" or that cannot be decoded
// ends the decoding: the rest is copied from its '=' on. *complete (when
// given) tells whether every word was decoded.
std::string DecodeEncodedWords(std::string_view text, bool* complete = nullptr,
                               const BadCharHook& onBad = nullptr);

// Base64 of bytes, no line breaks, "=" padding.
std::string Base64Encode(std::string_view bytes);
// Base64 text whose length is a multiple of four (trailing "=" ignored);
// nullopt for another length or a character outside the alphabet.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace korv::codec

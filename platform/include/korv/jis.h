// The codec's mail side: Shift_JIS (CP932, as the system stores mail) to
// ISO-2022-JP (JIS, as mail travels) and back, RFC 2047 B-encoded words and
// Base64; and the one encoder of outgoing mail from UTF-8 texts: a text that
// ISO-2022-JP holds goes as ISO-2022-JP, any other as UTF-8. Every function
// works on bytes and never reads past its input.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Decodes every "=?ISO-2022-JP?B?...?=" (JIS converted to Shift_JIS),
// "=?shift_jis?B?...?=" (as it is) and "=?UTF-8?B?...?=" (to Shift_JIS, a
// character CP932 lacks as the mark 〓) word, prefixes without regard to case;
// any other '=' is copied. A word without "?=" or that cannot be decoded
// ends the decoding: the rest is copied from its '=' on. *complete (when
// given) tells whether every word was decoded.
std::string DecodeEncodedWords(std::string_view text, bool* complete = nullptr,
                               const BadCharHook& onBad = nullptr);

// The same words decoded once to UTF-8, for a received mail: ISO-2022-JP as
// TextFromMailJis reads it (CP932's extensions kept), Shift_JIS as CP932,
// UTF-8 as it is (a byte that is no UTF-8 becomes the mark); the text
// between the words is read as TextFileToUtf8 reads a file (UTF-8 when it
// is, else CP932). Nothing a word holds is lost.
std::string DecodeEncodedWordsUtf8(std::string_view text, bool* complete = nullptr);

// ---- Outgoing mail from UTF-8 ----
// A text has an ISO-2022-JP form when each character is ASCII (but ESC, SO
// and SI), a character of JIS X 0208 (CP932's own spellings of the wave dash,
// minus and the like included) or a half-width katakana, which travels
// widened. CP932's NEC row 13 and IBM extensions (㈱ ① Ⅲ 髙 﨑), é, €, ¥
// and emoji have none: such a text goes as UTF-8.

// The ISO-2022-JP form (escapes, ending in ASCII) of the text, or nullopt
// when a character has none. Ill-formed UTF-8 has none either.
std::optional<std::string> Utf8ToJis(std::string_view utf8);

// One header line (UTF-8) as it goes on the wire: each blank-delimited word
// beyond ASCII as encoded words of at most 75 characters, grouped as
// SjisToJis groups them; "=?ISO-2022-JP?B?" when the line has an ISO-2022-JP
// form, else "=?UTF-8?B?" (a word never splits a character). An ASCII line
// is returned as it is. Ill-formed bytes are replaced by the substitute
// (UTF-8) first.
std::string EncodeHeaderLine(std::string_view utf8, std::string_view substitute = "\xE3\x80\x93");

// Whether a header field names addresses (From, To, Cc, Reply-To, ...).
bool IsAddressField(std::string_view name);

// An address field's value, or a continuation line of one, as it goes:
// each display-name phrase beyond ASCII as EncodeHeaderLine encodes it (a
// quoted one without its quotes), every address (a word holding '@', an
// angle address) as written. An encoded word never covers an address
// (RFC 2047 5); one beyond ASCII travels under SMTPUTF8.
std::string EncodeAddressValue(std::string_view value, std::string_view substitute = "\xE3\x80\x93");

// One line of a header (UTF-8) as it goes: an address field's, or a
// continuation of one, through EncodeAddressValue; any other through
// EncodeHeaderLine. inAddress carries, from line to line, whether the
// field being read names addresses.
std::string EncodeHeaderFieldLine(std::string_view line, bool& inAddress,
                                  std::string_view substitute = "\xE3\x80\x93");

// One block of a mail: its header lines (a part's, or the mail's own) and
// the body lines after them, UTF-8 in, as they go on the wire out.
struct MailBlock {
  std::vector<std::string> header;
  std::vector<std::string> body;
};
// Encodes the block: every header line as EncodeHeaderFieldLine does; a text
// body (no Content-Type, or text/*, sent 7bit or 8bit) as ISO-2022-JP lines
// when every line has that form, else as Base64 lines of its UTF-8 with the
// block's Content-Type naming charset=UTF-8 and its transfer encoding
// base64; a body already encoded, or a multipart's preamble, line by line
// (ISO-2022-JP, else as it stands). True when the body went as UTF-8.
bool EncodeMailBlock(MailBlock& block, std::string_view substitute = "\xE3\x80\x93");

// The bytes of a mail file as the system stores it, from its UTF-8 text:
// CP932, but each header line and each text body (of the mail or of one
// part) that CP932 cannot hold goes in its wire form, ASCII: UTF-8 encoded
// words, and the body in Base64 of its UTF-8 with the block's Content-Type
// naming charset=UTF-8. Every reader of CP932 mail files reads it, and the
// sender carries every character. A mail naming an address that neither
// CP932 nor ASCII holds (josé@…), which no encoded word may cover, or whose
// multipart preamble or already encoded body holds a character CP932
// lacks (neither has a wire form), keeps that line as written and every
// other line in its ASCII wire form: a UTF-8 file, which MailFileText reads
// so. Nothing is marked.
// Line ends become CR LF.
std::string MailFileBytes(std::string_view utf8);

// The UTF-8 text of a mail file as the system stores it: UTF-8 after a
// byte-order mark (dropped), or when it is valid UTF-8 beyond ASCII, else
// CP932; a byte that does not decode becomes the substitute (UTF-8),
// reported through onBad.
std::string MailFileText(std::string_view bytes, std::string_view substitute = "\xE3\x80\x93",
                         const BadCharHook& onBad = nullptr);

// Base64 of bytes, no line breaks, "=" padding.
std::string Base64Encode(std::string_view bytes);
// Base64 text whose length is a multiple of four (trailing "=" ignored);
// nullopt for another length or a character outside the alphabet.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace korv::codec

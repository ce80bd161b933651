// Text conversion at the edge: programs hold UTF-8, files and wire formats
// hold CP932 (the Windows Japanese code page: 0x5C is a backslash, NEC and
// IBM extension characters included), ISO-2022-JP or EUC-JP.
//
// The conversions are chosen by what the text is, never by habit:
//  - texts people read, bound for a medium that holds only a code page
//    (pager, voice, CP932 log lines, fixed text fields): TextToCp932,
//    TextFromCp932, TextTo, TextFrom, ReplaceForCp932. Nothing is refused;
//    a character the target lacks, and a byte that is no character, becomes
//    the one visible mark (kCp932Replacement) and is counted, so the caller
//    can say so. '?' is never written for a character;
//  - what an operator gives (a path, a file, host or user name, an address,
//    a key): ExactToCp932, ExactFromCp932, TryFromUtf8, TryToUtf8. A result
//    or a refusal, never a changed name;
//  - the installation's own settings, definition and data files:
//    StoredText and StoredTextToUtf8. CP932 while CP932 holds the whole
//    text exactly, else the whole text in UTF-8 after a byte-order mark;
//  - a file an operator supplies (message files, bodies, host lists):
//    TextFileToUtf8;
//  - received mail in ISO-2022-JP: TextFromMailJis.
// Every function is thread-safe and never reads past its input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korv::codec {

enum class Codepage { Utf8, Cp932, Iso2022Jp, EucJp, Utf16Le, Gbk };

// ---- texts people read -------------------------------------------------

// The one character that stands for a character the target cannot hold:
// U+3013 GETA MARK (CP932 0x81AC), the mark Japanese text uses for a
// missing character; unlike '?' it cannot be taken for the text's own.
inline constexpr std::string_view kCp932Replacement = "\xE3\x80\x93";

// The text in CP932 (or the given code page): a character the target lacks
// takes its twin's form where the Japanese code pages spell one character
// two ways (wave dash, double bar, minus, ...), else the mark; each byte
// that is not UTF-8 becomes the mark. marked (may be null) gets the count
// of marks written.
std::string TextToCp932(std::string_view utf8, size_t* marked = nullptr);
std::string TextTo(std::string_view utf8, Codepage to, size_t* marked = nullptr);
// The text of CP932 (or other) bytes; bytes that are no character of the
// code page become the mark, counted in marked.
std::string TextFromCp932(std::string_view cp932, size_t* marked = nullptr);
std::string TextFrom(std::string_view bytes, Codepage from, size_t* marked = nullptr);

// The UTF-8 text with each character CP932 cannot hold, and each byte that
// is not UTF-8, replaced by kCp932Replacement: its CP932 form then exists
// and keeps every other character. replaced (may be null) gets the count.
std::string ReplaceForCp932(std::string_view text, size_t* replaced = nullptr);

// Number of bytes TextToCp932 gives for the text.
size_t Cp932Size(std::string_view utf8);
// The longest prefix of the UTF-8 text whose TextToCp932 form fits in
// maxBytes, cut at a character boundary: for byte limits counted in stored
// bytes. A byte that is not UTF-8 comes out as the mark.
std::string TruncateUtf8ForCp932(std::string_view utf8, size_t maxBytes);

// ---- exact: a result or a refusal ----------------------------------------

// The CP932 form of the text that reads back as the same text byte for
// byte; false (out left empty) when CP932 lacks a character, spells it
// only as another one (¥ as a backslash, a wave dash as a fullwidth tilde)
// or the text is not UTF-8. For names, paths and addresses.
bool ExactToCp932(std::string_view utf8, std::string& out);
// The text of CP932 bytes; false (out left empty) when a byte is no CP932
// character.
bool ExactFromCp932(std::string_view cp932, std::string& out);
// True when ExactToCp932 succeeds.
bool FitsCp932(std::string_view utf8);

// Strict conversions between UTF-8 and any code page: false (out left
// empty) when any byte cannot be decoded or any character has no form in
// the target (a twin's form counts as the character's).
bool TryToUtf8(std::string_view bytes, Codepage from, std::string& out);
bool TryFromUtf8(std::string_view utf8, Codepage to, std::string& out);

// ---- the installation's own files ----------------------------------------

// The UTF-8 byte-order mark that opens a stored file written in UTF-8.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The bytes a settings, definition or data file of the installation holds
// for the text: its CP932 form when that reads back exactly (a file CP932
// can hold stays as it always was), else the whole text in UTF-8 after
// kUtf8Bom. Nothing is replaced.
std::string StoredText(std::string_view utf8);
// True when the stored bytes open with kUtf8Bom.
bool IsUtf8Stored(std::string_view bytes);
// The text of a stored file: after kUtf8Bom the UTF-8 as it stands, else
// CP932 (a byte that is no character becomes the mark, counted in marked).
std::string StoredTextToUtf8(std::string_view bytes, size_t* marked = nullptr);

// ---- files an operator supplies, and message files ----------------------

// The text of a file a request names (a message file, a body, a host
// list): with a UTF-8 byte-order mark, or valid UTF-8 holding non-ASCII
// bytes, read as UTF-8 (the mark dropped); any other as CP932.
std::string TextFileToUtf8(std::string_view bytes);
// The bytes of a message file (a notification's or a reply's mail text,
// read back by TextFileToUtf8): its CP932 form when that reads back
// exactly, else the UTF-8 as it stands, without a byte-order mark (header
// lines stay where every mail reader looks for them). Nothing is replaced.
std::string MessageFileText(std::string_view utf8);

// ---- received mail ---------------------------------------------------------

// ISO-2022-JP as Japanese mailers write it: the cells of JIS X 0208 as the
// strict decoder reads them, and the cells the standard leaves free as CP932
// holds the Shift_JIS pair the arithmetic gives (NEC row 13: ① ㈱ Ⅰ ㎝; the
// NEC-selected IBM rows 89-92: 髙 﨑). ESC $ @ and ESC $ B begin pairs, ESC ( B
// and ESC ( J ASCII (0x5C stays a backslash, as in CP932), ESC ( I half-width
// katakana; any other byte below 0x80 stands for itself, and bytes above
// 0x7F are read as CP932 (Shift_JIS text under the wrong label). A pair that
// is no character, and a byte that is none, becomes the mark, counted in
// marked (may be null).
std::string TextFromMailJis(std::string_view jis, size_t* marked = nullptr);
// The text of ISO-8859-1 bytes: each byte is the character of its value.
std::string TextFromLatin1(std::string_view bytes);

// ---- bytes and characters ------------------------------------------------

// True for the first byte of a two-byte CP932 character (0x81-0x9F, 0xE0-0xFC).
bool IsCp932LeadByte(unsigned char c);

// The largest length <= maxBytes at which the text can be cut without
// splitting a character; text that fits is kept whole.
size_t CutCp932(std::string_view bytes, size_t maxBytes);
size_t CutUtf8(std::string_view utf8, size_t maxBytes);

// Appends the UTF-8 form of one code point (U+0000..U+10FFFF).
inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// Length of the well-formed UTF-8 sequence that starts at text[at], 0 when
// none does (overlong forms, surrogates and cut sequences included).
size_t Utf8SequenceLength(std::string_view text, size_t at);

}  // namespace korv::codec

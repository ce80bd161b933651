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
//  - a stored text (the installation's settings, definition and data
//    files, a received mail as stored, a request between programs): the
//    one writer StoredText (CP932 while CP932 holds the whole text
//    exactly, else the whole text in UTF-8 after a byte-order mark) and
//    the one reader ReadText (StoredTextToUtf8 for the installation's own
//    files, TextFileToUtf8 for a file an operator or peer hands in), which
//    checks what it reads and counts what it replaces;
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

// ---- stored texts: one writer, one reader ---------------------------------

// The UTF-8 byte-order mark that opens a stored text written in UTF-8.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// U+FFFD, what the reader gives for a byte that is no character.
inline constexpr std::string_view kUnreadable = "\xEF\xBF\xBD";

// The one writer: the bytes a file of the installation holds for the text
// (a settings, definition or data file, a received mail as the POP3 client
// stores it, a request another program reads): its CP932 form when that
// reads back exactly (a file CP932 can hold stays as it always was), else
// the whole text in UTF-8 after kUtf8Bom. Nothing is replaced.
std::string StoredText(std::string_view utf8);
// The same for a rewrite of a file whose form stays UTF-8 (keepUtf8: it was
// in UTF-8 already): kUtf8Bom and the text, whatever CP932 could hold.
std::string StoredText(std::string_view utf8, bool keepUtf8);
// True when the stored bytes open with kUtf8Bom.
bool IsUtf8Stored(std::string_view bytes);

// Who wrote the bytes the reader is given.
enum class Origin {
  // A file of the installation (written by StoredText or an earlier build):
  // without the mark it is CP932.
  Installation,
  // A file an operator or a peer hands in (a web-console request, an
  // import, a message file, a body, a host list): without the mark it is
  // UTF-8 when it is valid UTF-8, else CP932.
  HandedIn,
  // A file its writer declares UTF-8 (a command's -fenc UTF8): UTF-8,
  // checked, with or without the mark.
  DeclaredUtf8,
};

// The one reader. After kUtf8Bom the text is UTF-8, checked: each byte that
// is no UTF-8 becomes kUnreadable. Without the mark, as origin says; in
// CP932 a byte that is no character becomes kUnreadable too. Nothing is
// ever taken as it stands. replaced (may be null) gets the count; when it
// is null a count above 0 is said in the program's log (SetUnreadableHook),
// naming source (a file's path, or what the bytes are) when it is given.
std::string ReadText(std::string_view bytes, Origin origin, std::string_view source = {},
                     size_t* replaced = nullptr);
// ReadText of a file of the installation, and of one handed in.
inline std::string StoredTextToUtf8(std::string_view bytes, size_t* replaced = nullptr) {
  return ReadText(bytes, Origin::Installation, {}, replaced);
}
inline std::string TextFileToUtf8(std::string_view bytes, size_t* replaced = nullptr) {
  return ReadText(bytes, Origin::HandedIn, {}, replaced);
}

// A layer that parses a stored file's bytes itself (the INI layer, the mail
// reader, the record fields) reads its pieces by the form that the whole
// file's start decided (FormOf): UTF-8 after the mark, else CP932, each byte
// that is no character as kUnreadable, counted in replaced (may be null;
// never said here: the layer counts the whole file once by UnreadableIn).
bool FormOf(std::string_view bytes, Origin origin);  // true: UTF-8
// Whether a rewrite of a file handed in keeps it in UTF-8: it is in the
// UTF-8 form, or valid UTF-8 beyond ASCII (plain ASCII is CP932 as well).
bool KeepsUtf8(std::string_view bytes);
std::string PieceToUtf8(std::string_view piece, bool utf8, size_t* replaced = nullptr);
// The count ReadText would give for the bytes, without the text.
size_t UnreadableIn(std::string_view bytes, Origin origin);

// Where the reader says a count: the program's log. The log layer sets its
// writer when a program opens its first log; before that (and with null)
// the count goes to standard error. Called from any thread; source may be
// empty.
using UnreadableHook = void (*)(std::string_view source, size_t replaced);
void SetUnreadableHook(UnreadableHook hook);
// Says a count (above 0) where the reader would: for a layer that counted
// a file's pieces itself.
void ReportUnreadable(std::string_view source, size_t replaced);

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

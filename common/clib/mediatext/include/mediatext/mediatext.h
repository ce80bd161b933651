// Texts at the media that cannot carry every character or every byte of
// them: the one conversion such a medium's writer makes, and the Message.log
// line that says what the medium changed. Inside the system a text keeps
// every character; only here, once, at the medium, is a character left out,
// marked or a text cut, and never in silence.
//
// number is the notification number the Message.log line names; a text of
// no request (number < 0) changes alike, without a line. field names the
// text in that line (the request's field or the medium's part, as the
// operator knows it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korv::mediatext {

// The CP932 bytes of a text for a medium that holds only CP932 (a pager's
// text, a CP932 form of another program, a CP932 peer): a character CP932
// lacks (and a byte that is no UTF-8) as the mark U+3013, counted, with one
// Message.log line naming the request, the field and the count.
std::string ToCp932(std::string_view utf8, int32_t number, std::string_view field, size_t* marked = nullptr);

// The text a voice in CP932 speaks, still UTF-8: each character CP932
// cannot hold (and each byte that is no UTF-8) left out, since a spoken mark
// is noise; one Message.log line counts what was left out.
std::string ForVoice(std::string_view utf8, int32_t number, std::string_view field, size_t* left = nullptr);

// The longest head of the text (UTF-8 when utf8, else CP932) of at most
// maxBytes bytes, cut at a character boundary; a cut gets one Message.log
// line naming the field, its size and the bound.
std::string CutToBytes(std::string_view text, bool utf8, size_t maxBytes, int32_t number, std::string_view field);

// The Message.log lines themselves, for a writer that converts on its own
// (a medium whose code page is not CP932).
void LogMarked(int32_t number, std::string_view field, size_t marked);
void LogLeftOut(int32_t number, std::string_view field, size_t left);
void LogCut(int32_t number, std::string_view field, size_t bytes, size_t maxBytes);

}  // namespace korv::mediatext

// The display board's data: line attributes, the mode string of the
// command line, text escapes, the message record and the status word.
// Texts inside are CP932 bytes, as the board shows them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace board {

// Colour letters of the settings: 'B' black, 'R' red, 'G' green, 'O' orange.
struct LineAttr {
  bool blink = false;
  int style = 0;  // 0 normal, 1 bold, 2 shadow
  int zoom = 0;   // 0, 1, 3, 4 or 5
  char bg = 'B';
  char fg = 'G';
  int x = 0;  // 0-23
  int y = 0;  // 0-3
  bool scroll = false;
};

// The attribute word: mode byte high, colour byte low.
uint16_t AttrWord(const LineAttr& a);

// Applies a mode string ("blink:bold:3:black:red:0:2:scroll", empty fields
// skipped, "?" keeps the value) to a; false for any other field value.
bool ApplyModeString(std::string_view text, LineAttr& a);

// Replaces "~Reset~" and "~Mode:style/bg/fg~" (any case) by ESC and an
// attribute word; every other byte stays. cp932 text in, cp932 out.
std::string ExpandEscapes(std::string_view cp932, const LineAttr& a);

// The message record of a line: mode, colour, X and Y as BCD words, the
// text padded to an even length and ended by two zero bytes, the part from
// the text on cut to 400 bytes.
std::string MessageRecord(const LineAttr& a, std::string_view cp932Text);
// The record that blanks a line at its place.
std::string BlankRecord(const LineAttr& a);

// The status word (register 1001).
struct Status {
  bool block1 = false, block2 = false, scroll1 = false, scroll2 = false, out1 = false, out2 = false;
};
Status DecodeStatus(uint16_t word);
uint16_t EncodeStatus(const Status& s);

// Requests of the board protocol.
std::string WriteRequest(int reg, std::string_view data);
std::string ReadRequest(int reg, int words);
// The data of a read reply (STX ... ETX) for n words.
std::string ReadReplyData(std::string_view reply, int words);

// The first n bytes of a CP932 text, never cutting a double-byte character.
std::string FirstBytes(std::string_view cp932, size_t n);

}  // namespace board

// Pager-style messages keyed in with push buttons: the code table of a
// pager kind and the decoding of the digits into text (CP932).
//
// Table file (CP932 text): lines "<key>={<value>}" ('#' lines and empty
// lines skipped; tokens split at '=', '{', '}', tab and line ends):
//   WS, WE      start and end marker of free-word input (at most 9 characters)
//   WN          the character that stands for no character in a row
//   F0 ... F9   rows of ten characters: code d k (k 1-9) is the k-th of row
//               d, code d 0 the tenth
//   N={<digits>}{<character>}   a named sequence (at most 30)
#pragma once
#include <string>
#include <vector>

namespace korv::pbdetect {

struct PagerTable {
  std::string ws, we, wn;
  std::vector<std::string> rows[10];  // characters of each row (CP932, 1 or 2 bytes)
  struct Sequence {
    std::string digits, character;
  };
  std::vector<Sequence> sequences;
};

// Reads the table; false (the entries read so far kept) on a value longer
// than 9 characters, a missing value, a row digit outside 0-9, a 31st
// sequence or a file that cannot be read.
bool LoadPagerTable(const std::string& file, PagerTable& table, std::string* why = nullptr);

// The message of the digits (CP932). "#" and four digits are a double-byte
// character by its row and cell (the outside pager decoder); the start
// marker switches to free-word input, where two digits are a row character
// ('?' when the row has none) until the end marker; the longest named
// sequence gives its character; anything else stands for itself.
std::string DecodeMessage(const PagerTable& table, const std::string& digits);

// Collects the digits of one call and tells when the end sign completed a
// message.
class CPBCodeBuffer {
 public:
  void Clear();
  // Appends one digit; true when the digits now end with endSign (which is
  // cut off and the message marked complete).
  bool Add(char digit, const std::string& endSign);
  const std::string& Digits() const { return digits_; }
  bool Complete() const { return complete_; }

 private:
  std::string digits_;
  bool complete_ = false;
};

}  // namespace korv::pbdetect

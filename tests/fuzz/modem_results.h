// The modem's result words and what each line reader of the line daemon
// may hand to its caller, as the documents give them, for the modem
// targets' checks.
#pragma once
#include <iterator>
#include <string>
#include <vector>

#include "linedaemon/reply.h"

namespace korv::fuzz::modem {

using korv::linedaemon::Reader;

struct Word {
  const char* text;
  int number;
};
inline constexpr Word kWords[] = {
    {"OK", 1},           {"RING", 2},          {"NO CARRIER", 3},    {"ERROR1", 63},      {"ERROR2", 64},
    {"ERROR", 4},        {"NO DIALTONE", 6},   {"NO DIAL TONE", 6},  {"BUSY", 7},         {"NO ANSWER", 8},
    {"DELAYED", 29},     {"CONNECT", 50},      {"VCON", 60},         {"GOOD", 61},        {"NO GOOD", 62},
    {"CMD ERROR", 65},   {"CMD BUSY", 66},     {"PW ERROR", 67},     {"GOOD1", 68},       {"NO GOOD1", 69},
    {"NO RING ERROR", 70}, {"RING LOST", 71},  {"VOICE ERROR", 72},  {"OFFLINE ERROR", 3}, {"TIMEOUT ERROR", 73},
    {"RING1", 74},       {"RING2", 75},
};

// The number of a result line, -1 for any other line.
inline int Number(const std::string& line) {
  for (const Word& w : kWords)
    if (line == w.text) return w.number;
  return line.rfind("DTMF_", 0) == 0 ? 76 : -1;
}

// One of the numbers a result line can have.
inline bool IsResultNumber(int n) {
  for (const Word& w : kWords)
    if (n == w.number) return true;
  return n == 76;
}

// The readers, with the wait kinds each of them takes.
struct ReaderKinds {
  Reader reader;
  std::vector<int> kinds;
};
inline const ReaderKinds kReaders[] = {
    {Reader::Getrc, {1, 2, 3, 4, 5, 6, 7, 8, 13, 14}}, {Reader::Noring, {1, 2, 3, 4, 5, 7, 8, 14}},
    {Reader::Novcon, {1, 2, 3, 4, 5, 7, 8, 14}},      {Reader::Allrtn, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {Reader::Nolog, {1, 2, 3, 4, 5, 6, 7, 8, 13, 14}}, {Reader::Receiver, {1, 2, 3, 4, 5, 6, 7, 8}},
    {Reader::Ata, {1, 2, 3, 4, 5, 6, 7, 8}},          {Reader::MakerId, {1, 2, 3, 4, 5, 6, 7}},
    {Reader::PokeMsg, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
};
inline bool Classifying(Reader r) { return r != Reader::MakerId && r != Reader::PokeMsg; }

// The longest line a reader returns: 61 characters for the classifying
// readers, the buffer less one for the maker reader, 1,022 for the pager
// receiver's.
inline size_t Longest(Reader r, size_t makerBuffer) {
  return r == Reader::MakerId ? makerBuffer - 1 : r == Reader::PokeMsg ? 1022 : 61;
}

// Whether a reader may hand the line to its caller with this wait kind.
inline bool MayReturn(Reader r, int kind, const std::string& line, bool voiceModem, int pcInputTime) {
  const int n = Number(line);
  const bool progress = n == 6 || n == 7 || n == 8;
  switch (r) {
    case Reader::Allrtn:
    case Reader::Receiver:
      return n > 0;
    case Reader::Ata:
      return n == 3 || n == 50 || n == 60 || (n == 1 && !voiceModem && pcInputTime == 0);
    case Reader::MakerId:
      return !line.empty() && n != 2 && n != 3 && !progress;
    case Reader::PokeMsg:
      return !line.empty();
    default:
      break;
  }
  if (n <= 0) return false;
  if (n == 2) return r == Reader::Getrc || r == Reader::Nolog;
  if (n == 3) return kind == 4 || kind == 6 || kind == 14;
  if (progress) return kind == 4 || kind == 6;
  if (n == 60) return r != Reader::Novcon;
  return true;
}

}  // namespace korv::fuzz::modem

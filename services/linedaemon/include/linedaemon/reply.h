// The modem's answer, one byte at a time: the line readers' assembly of a
// result line and their rule for each finished line, apart from the line
// itself, so that a reply stream can be fed from a buffer as well as from
// the modem.
//
// A reader waits for one answer. What the modem sends meanwhile that the
// reader does not return (lines it skips or drops, ignored DLE codes, the
// restarts after "NO CARRIER") counts against kMaxUnanswered: a modem
// stuck repeating a line ends the read as a silent one does, with one line
// in the log, instead of holding the step for ever.
#pragma once
#include <cstddef>
#include <string>

namespace korv::linedaemon {

enum class Reader { Getrc, Noring, Novcon, Allrtn, Nolog, Receiver, Ata, MakerId, PokeMsg };

const char* ReaderName(Reader r);

class ReplyReader {
 public:
  static constexpr int kMaxUnanswered = 1000;

  enum class Step {
    More,     // go on reading, with the time-out of Kind()
    Line,     // Line() is the answer (the reader returns 0)
    Event,    // a line event (bel_modem_getrc_receiver returns 1)
    Restart,  // "NO CARRIER": the read starts again as Name() with Kind() 5
    TooMany,  // no answer among kMaxUnanswered lines: the read fails
  };

  // size: the longest line of bel_modem_getmakerid (its buffer less one).
  ReplyReader(Reader r, int kind, bool quiet = false, size_t size = 0);

  Step Feed(unsigned char b);
  // The read ends without an answer (time-out, failure): the log of the
  // DLE codes ignored last is written.
  void End();

  Reader Which() const { return reader_; }
  const char* Name() const { return ReaderName(reader_); }
  int Kind() const { return kind_; }
  // Whether failures of the line are logged (all but the quiet reader).
  bool LogsFailures() const { return reader_ != Reader::Nolog; }
  const std::string& Line() const { return line_; }
  int Unanswered() const { return unanswered_; }
  // What the read passed over: the codes after each DLE, in order (at most
  // kMaxUnanswered), and whether it started again after "NO CARRIER".
  const std::string& PassedDle() const { return passedDle_; }
  bool PassedNoCarrier() const { return passedNoCarrier_; }

 private:
  Step Finished();
  Step Skip(bool log);
  Step Unanswer();
  void FlushDle();

  Reader reader_;
  int kind_;
  bool quiet_;
  size_t limit_;
  std::string line_;
  bool dle_ = false;
  int dleCode_ = -1;
  int dleCount_ = 0;
  int unanswered_ = 0;
  std::string passedDle_;
  bool passedNoCarrier_ = false;
};

}  // namespace korv::linedaemon

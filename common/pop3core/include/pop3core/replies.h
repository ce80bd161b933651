// The readers of POP3 server replies, apart from the connection: status and
// listing lines, the greeting's APOP timestamp, the header fields the
// disposition service reads, and dot-unstuffing. Outside input: every reader
// takes any bytes and answers "not readable" instead of guessing.
#pragma once
#include <string>
#include <string_view>

namespace korv::pop3 {

// The header fields a reader of a mail's header section keeps.
struct Headers {
  std::string subject, from, replyTo, messageId, contentType;
  bool hasMessageId = false;
};

// "+OK <count> <size>": both all digits.
bool ParseStat(std::string_view reply, long* count, long* size);
// A UIDL line "<number> <unique id>". False when the number is not all
// digits (the whole listing fails). *uid is empty when the id is missing
// or longer than 83 bytes (that mail cannot be told apart and is skipped).
bool ParseUidlLine(std::string_view line, int* number, std::string* uid);
// A LIST line: exactly two all-digit words.
bool ParseListLine(std::string_view line, int* number, long* size);
// The text from the greeting's last '<' through the first '>' after it; empty without one.
std::string ApopStamp(std::string_view greeting);
// A received line without its transparency dot.
std::string_view Unstuff(std::string_view line);

// Collects Subject, From, Reply-To, Message-ID and Content-Type from the
// lines of a header section (folded lines joined), each cut to its size.
class HeaderCollector {
 public:
  explicit HeaderCollector(Headers* out) : h_(out) {}
  // One line of the mail ("." excluded); later lines are ignored once the
  // header section ended or every field was complete.
  void Line(std::string_view line);

 private:
  Headers* h_;
  int current_ = -1;
  bool collecting_ = true;
  bool done_[5] = {};
};

}  // namespace korv::pop3

// The composed message and its ".kvm" message file: mail header lines, the
// protocol lines (forward-to, schedule, command, lamp, fax), the body. Texts
// are UTF-8 in memory and CP932 with CR LF on disk.
#pragma once
#include <string>
#include <string_view>

#include "msgtools/msgsched.h"

namespace korv::msgtools {

// One request to the receiving side, kept only in the editor's own files.
struct RequestHeader {
  enum Kind { ForwardTo, InternetFax, CommandExecution, RelaySwitching };
  Kind kind;
  bool enabled = false;
  std::string value;

  explicit RequestHeader(Kind k) : kind(k) {}
  // "_$To: ", "_$InternetFAX", "_$Command_Execution", "_$Relay_Switching".
  std::string_view Name() const;
  std::string Format() const;
  // Sets the value from a line that begins with the name.
  void Parse(std::string_view line);
};

struct MessageDoc {
  std::string recipient, subject, sender, body;
  SendSchedule schedule;
  RequestHeader forwardTo{RequestHeader::ForwardTo};
  RequestHeader fax{RequestHeader::InternetFax};
  RequestHeader command{RequestHeader::CommandExecution};
  RequestHeader lamp{RequestHeader::RelaySwitching};

  // Recipient, subject, body and schedule emptied; the rest kept.
  void ClearContents();
};

// Blanks removed at both ends; ASCII letters in lower case.
std::string TrimLower(std::string_view text);
std::string Trim(std::string_view text);
// Line breaks of any form as CR LF.
std::string ToCrLf(std::string_view text);

std::string MessageFileText(const MessageDoc& doc);
// Reads into doc; fields whose lines are missing keep their values.
void ReadMessageText(std::string_view text, MessageDoc& doc);

// 0, or the errno of the failure. The write replaces the file in one step.
int WriteMessageFile(const std::string& path, const MessageDoc& doc);
int ReadMessageFile(const std::string& path, MessageDoc& doc);

}  // namespace korv::msgtools

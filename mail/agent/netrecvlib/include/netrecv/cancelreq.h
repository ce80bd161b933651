// The one message the agent port takes without the agent password line: a
// desktop console asking to cancel the notification it was sent. Its form is
// that of the desktop agent's request template "Notifycn.txt" filled in (CP932,
// CR LF or LF line ends, nothing else in the message):
//
//   From: <any text without control characters>
//   Subject: _%Korvane_NETCANCEL_Message
//   <empty line>
//   _$WBHAdministratorCommand[cancelcmd -u "<user>" -p "<key>" -seq "<number>"]
//
// The key is the notification's own cancel key (dialcancel), which is the
// proof; the sequence-number-only form of other servers carries none.
#pragma once

#include <cstdint>
#include <string>

namespace korv::netrecv {

inline constexpr const char* kCancelSubject = "_%Korvane_NETCANCEL_Message";

struct CancelRequest {
  std::string from;  // UTF-8, for the log
  std::string user;  // UTF-8
  std::string key;   // UTF-8
  int32_t seqNo = 0;
};

// True when msg is exactly in the form above (values non-empty, without
// '"' or control characters, user and key at most 255 bytes, the number
// 1 to 9,999,999 in digits).
bool ParseCancelRequest(const std::string& msg, CancelRequest& out);

}  // namespace korv::netrecv

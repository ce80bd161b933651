// The logs of the mail monitor service.
//
// Debug log: logcore kind "System", file "MailMonDbg.log", opened once at
// start; every line "[<thread id>] <operation>: <text>", cut at 2,047
// characters, lines of all threads serialised.
//
// Message log: the numbered messages 1800 to 1830 of the public log
// "MailAction", each line written under the named mutex
// "Korvane_MailMonitor_MessageLog_Mutex" (shared with pop3recv). The
// arguments fill the text's "%d" (the mail's sequence number) and "%s"
// (account, filter comment, subject, ...) in order; they are never used as
// a format. A number outside the table writes the 999 line.
//
// Statistics record: kind "MailMon", six fields, through the shared record
// writer (a field holding a comma, a blank or a double quote is quoted).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace korv::mailmon {

// ---- debug log ----
void OpenDebugLog();   // "MailMonDbg.log"
void CloseDebugLog();
void Dbg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text that a debug line is cut to.
inline constexpr size_t kDebugLineMax = 2047;

// ---- message log ----
inline constexpr std::string_view kMessageLogName = "MailAction";
inline constexpr std::string_view kMessageLogMutex = "Korvane_MailMonitor_MessageLog_Mutex";

// The text of a message number with its arguments filled (no mutex, no log).
std::string FormatMessage(int number, uint32_t seqNo, std::initializer_list<std::string_view> args = {});
// Writes the message; a line that cannot be written is dropped.
void MsgPut(int number, uint32_t seqNo = 0, std::initializer_list<std::string_view> args = {});
// The message without arguments, a note behind it (what was missing).
void MsgPutNote(int number, std::string_view note);

// ---- statistics record ----
inline constexpr std::string_view kRecordKind = "MailMon";
inline constexpr std::string_view kRecordNoFilter = "**NONE**";
inline constexpr std::string_view kRecordSchedule = "**SCHEDULE**";

struct MailMonRecord {
  std::string account;
  std::string monitorKind;    // "POP3" or "MTA"
  std::string mailAddress;    // the account's MailAddress
  std::string filter;         // filter comment, kRecordNoFilter or kRecordSchedule
  std::string from;           // the mail's From
  std::string correspondingAddress;
};
// Writes one record line; true when written (or recording is off).
bool WriteRecord(const MailMonRecord& record);
// The filter field: the comment, or "**NONE**" when it is empty.
inline std::string RecordFilterField(const std::string& comment) {
  return comment.empty() ? std::string(kRecordNoFilter) : comment;
}

}  // namespace korv::mailmon

// The names of ~MailMonField:<name>~ that a filter's message files and
// texts use, gathered before the variables are filled: a name is 1 to 64
// bytes, kept once (exact comparison) in the order it is found.
//
// The filter library fills MailFieldSettings from its filter and runs the
// two collections one after the other: the first reads the message files
// and inline texts, the second the file names and other settings as texts.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::mailmon {

inline constexpr std::string_view kFieldVarStart = "~MailMonField:";
inline constexpr size_t kFieldNameMax = 64;

using MailFieldNames = std::vector<std::string>;
// Expands the message variables known at the moment in a text.
using MailFieldExpander = std::function<std::string(const std::string& text)>;

// The settings of a filter's notification part that may use field names.
struct MailFieldSettings {
  bool UseNet = false;
  int NetUserInfoType = 0;  // 1 file
  std::string NetUserInfo;
  bool UseNetSetting = false;
  std::string NetTelMsg;
  int NetBellMsgType = 0;   // 0 file
  std::string NetBellMsg;
  std::string NetMessage;
  int NetBoardMsgType = 0;  // 1 file
  std::string NetBoardMsg;
  std::string NetFaxMsg;
  std::array<std::string, 8> NetDtopFrame;
  std::string NetDtopWavFile;
  std::string NetDtopReadMessage;
  bool UseMail = false;
  std::vector<std::string> MailEntries;     // the message file of each mail entry
  bool UseCommand = false;
  std::vector<std::string> CommandEntries;  // "program,arguments" as stored
  bool MailReturn = false;
  bool MailRetWeek = false;
  std::string MailRetFile;
  bool MailRetHoliday = false;
  std::string RetFileHoliday;
};

// Adds the names used in the text.
void GetFieldValueFromString(std::string_view text, MailFieldNames& names);
// Adds the names used in the lines of a message file (CP932); the file name
// is expanded first. A file that cannot be read adds nothing (logged).
void CreateFieldValueFromNotifyFile(const std::string& fileName, MailFieldNames& names,
                                    const MailFieldExpander& expand);
// The command line of a command entry as the first collection reads it:
// first field expanded and quoted, a blank and the second field expanded.
std::string FieldCommandLine(const std::string& entry, const MailFieldExpander& expand);

void CollectFieldNamesFirst(const MailFieldSettings& s, MailFieldNames& names, const MailFieldExpander& expand);
void CollectFieldNamesSecond(const MailFieldSettings& s, MailFieldNames& names);

}  // namespace korv::mailmon

// msgeditor.ini in the program folder: the send-to and sender histories and
// whether to ask before each send.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace korv::msgtools {

inline constexpr std::string_view kSendToSection = "SendToHistory";
inline constexpr std::string_view kSendToPrefix = "SendTo";
inline constexpr std::string_view kSenderSection = "SenderHistory";
inline constexpr std::string_view kSenderPrefix = "Sender";

// <installation>/program; "" without an installation folder.
std::string ProgramFolder();
// <program folder>/msgeditor.ini; "" without an installation folder.
std::string SettingsFile();

// Entries from 1 upwards until the first absent one, oldest first.
std::vector<std::string> ReadHistory(const std::string& file, std::string_view section, std::string_view prefix);
// The entries as a drop-down list shows them: newest first.
std::vector<std::string> LoadHistory(const std::string& file, std::string_view section, std::string_view prefix);
void AddHistory(const std::string& file, std::string_view section, std::string_view prefix, std::string_view value);
void MoveHistoryToEnd(const std::string& file, std::string_view section, std::string_view prefix,
                      std::string_view value);
void ClearHistory(const std::string& file, std::string_view section);
std::string GetLastHistory(const std::string& file, std::string_view section, std::string_view prefix);

bool ReadConfirmSetting(const std::string& file);
void SaveConfirmSetting(const std::string& file, bool confirm);

}  // namespace korv::msgtools

// msgeditor.ini of the person (korv::UserSettingsDir): the send-to and
// sender histories and whether to ask before each send. A person's first
// file starts as the program folder's msgeditor.ini, where one is kept.
// The writers return false with errno when the file could not be written;
// the editor says so.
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
// <program folder>/msgeditor.ini: the defaults; "" without an installation folder.
std::string DefaultSettingsFile();
// <the person's settings folder>/msgeditor.ini, made from the defaults when
// missing; "" when the person has no settings folder (no home).
std::string SettingsFile();
// "設定を保存できません: <file>: <reason>", the line a failed write shows.
std::string SaveFailure(const std::string& file, int err);

// Entries from 1 upwards until the first absent one, oldest first.
std::vector<std::string> ReadHistory(const std::string& file, std::string_view section, std::string_view prefix);
// The entries as a drop-down list shows them: newest first.
std::vector<std::string> LoadHistory(const std::string& file, std::string_view section, std::string_view prefix);
bool AddHistory(const std::string& file, std::string_view section, std::string_view prefix, std::string_view value);
bool MoveHistoryToEnd(const std::string& file, std::string_view section, std::string_view prefix,
                      std::string_view value);
bool ClearHistory(const std::string& file, std::string_view section);
std::string GetLastHistory(const std::string& file, std::string_view section, std::string_view prefix);

bool ReadConfirmSetting(const std::string& file);
bool SaveConfirmSetting(const std::string& file, bool confirm);

}  // namespace korv::msgtools

// The node manager's trap configuration "trapd.conf" as the trap event
// editor sees it: the event names, one event's text, the export of an
// event's action lines (EXEC, DISPLAY, FORWARD, NODES) into an INI export
// file, the reading of an edited export file, and the import that rewrites
// the action lines into a new trapd.conf. Qt-free: the editor window and
// command programs link it; messages go to the owner's reporter.
//
// trapd.conf and the import file are handled as CP932 bytes, so names
// compare byte for byte and lines the import does not touch come out as
// they went in. The replacement is durable and atomic: the new file is
// written and synced beside trapd.conf, the old one is kept under the
// backup name by a hard link, and one rename puts the new one in place;
// trapd.conf never vanishes and is never seen half written.
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "korvstore.h"

namespace korv::trapevent {

enum class ActionKind { Exec = 0, Display = 1, Forward = 2, Nodes = 3 };
inline constexpr std::array<std::string_view, 4> kActionWords = {"EXEC", "DISPLAY", "FORWARD", "NODES"};
inline constexpr std::string_view kNotExist = "NotExist";

// 1 absent ("NotExist": the line is left as it is), 2 empty (the line is
// removed), 3 a value (the line is replaced or added).
enum class ValueState { Absent = 1, Empty = 2, Value = 3 };
ValueState ClassifyValue(std::string_view value);

// The editor's file error cause of an errno (0 none, 1 unspecified, 2 not
// found, 3 path not found, 4 too many files, 5 access denied, 6 bad handle,
// 9 seek, 10 input/output, 13 disk full, 14 end of file).
int FileErrorCause(int error);

enum class MessageIcon { Warning, Information };
using Reporter = std::function<void(MessageIcon icon, const std::string& text)>;

struct CImportedEvent {
  std::string name;
  // Per kind: the value, after PrepareLines the finished line (without its
  // end) for a value.
  std::array<std::string, 4> value{std::string(kNotExist), std::string(kNotExist), std::string(kNotExist),
                                   std::string(kNotExist)};
  std::array<ValueState, 4> state{ValueState::Absent, ValueState::Absent, ValueState::Absent,
                                  ValueState::Absent};
};

// The name of an EVENT line: the text after "EVENT " up to the next blank
// (the rest of the line when there is none); empty for other lines.
bool IsEventLine(std::string_view line);
std::string EventName(std::string_view line);
// The kind word of a line: the text before its first blank or tab; empty
// when there is none or it is the first character.
std::string_view FirstWordOfLine(std::string_view line);
// The value of a kind line: the text after that blank or tab.
std::string_view KeywordValue(std::string_view line);
// The line end of a file, that of its first line: "\n" or "\r\n" (also
// for a file of one line without an end).
std::string_view LineEndOf(std::string_view bytes);
// The text before the first blank unless that blank is the first character;
// otherwise the whole command.
std::string FirstWord(std::string_view command);
// The program token (blanks at both ends removed; a quoted program up to
// and with its closing quote) and the rest (from the blank on).
void SplitCommand(std::string_view command, std::string& token, std::string& rest);
// The backup name: the path without its extension, then MMDDhhmmss of the
// local time, then ".conf"; without an extension the path and the stamp.
// A second backup of the same second (n >= 2) has "-<n>" after the stamp.
std::string MakeBackupName(const std::string& path, std::time_t when, int n = 1);
// The path with the extension of its file name replaced by ".tmp".
std::string MakeTempName(const std::string& path);

// The paths the import puts before EXEC commands, and the product's
// program folder that decides which commands are the product's.
struct CommandPaths {
  std::string programFolder;  // "<install>/program"; empty when unknown
  std::string programPrefix;  // "<install>/program/"; empty when unknown
  std::string lampPrefix;     // "<lamp install>/"; empty when unknown
};
// A folder as a command prefix: the folder and "/", or empty.
std::string CommandPrefix(const std::string& folder);

// trapd.conf: read and rewritten in one step by the trap event editor's
// import and by trapimport, which keep no copy to save later: they take its
// turn and no window lock.
inline constexpr TKorvRecordKind kTrapConfRecord{80, "TrapConf", "trapd.conf", "", ""};

class CTrapeventedDoc {
 public:
  explicit CTrapeventedDoc(Reporter report = {});

  // Both trapd.conf paths and the event names; false (message shown) when
  // the file cannot be read: the program is to end.
  bool LoadEventNames(const std::string& path);
  int EventCount() const { return static_cast<int>(names_.size()); }
  const std::string& EventName(int index) const { return names_.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& EventNames() const { return names_; }
  void SetCurrentEvent(const std::string& name) { current_ = name; }
  const std::string& CurrentEvent() const { return current_; }
  // The current event's lines with CR LF (comment lines left out), or empty.
  std::string GetEventText();

  bool ExportEvent(const std::string& name);
  bool RemoveExportedEvent(const std::string& name);
  bool ReadImportFile(const std::string& path, std::vector<std::string>& lines);
  // The action lines taken (EXEC, DISPLAY, FORWARD, NODES inside an event's
  // section): none means the file is not an exchange file.
  size_t ParseImportLines(const std::vector<std::string>& lines);
  const CImportedEvent* FindImportedEvent(std::string_view name) const;
  void ClearImportedEvents() { imported_.clear(); }
  const std::vector<std::unique_ptr<CImportedEvent>>& ImportedEvents() const { return imported_; }

  // Sets each kind's state and makes the finished line of every value,
  // EXEC after the command path rules.
  void PrepareLines(CImportedEvent& event, bool addPath) const;
  bool RewriteTrapdConf();
  // Reads the import file, rewrites trapd.conf from it and clears the
  // imported events; addPath is asked once per event.
  bool ImportFile(const std::function<bool()>& addPath);

  // Whether the plain program name (a trailing ".exe" dropped) is a file
  // of the product's program folder.
  bool ExistsInProgramFolder(std::string_view name) const;
  std::string StripProductPath(std::string_view command) const;
  std::string AddProductPath(std::string_view command) const;

  std::string trapdConfPath;
  std::string trapdConfShownPath;
  std::string exportPath;
  std::array<bool, 4> exportFilter{true, false, false, false};
  // A key missing from an import section removes its line (trapimport)
  // instead of leaving it as it is (the editor).
  bool missingKeyRemoves = false;
  CommandPaths paths;
  // For tests: the clock of the backup name.
  std::function<std::time_t()> now;

 private:
  void Say(MessageIcon icon, const std::string& text) const;
  bool ReadTrapdConf(std::string& bytes, bool forImport);

  Reporter report_;
  std::vector<std::string> names_;
  std::string current_;
  std::vector<std::unique_ptr<CImportedEvent>> imported_;
};

// Reports "%sは存在しません" (warning) and gives false only for a missing
// file or folder; any other failure to open lets the caller go on.
bool CheckFileExists(const std::string& path, const Reporter& report);

// Splits bytes into lines (LF ends a line, one CR before it is dropped; a
// last line without LF counts).
std::vector<std::string> SplitLines(std::string_view bytes);

}  // namespace korv::trapevent

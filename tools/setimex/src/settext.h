// The settings text file: registry information, messages, lines and
// columns, and the calendar and schedule sections.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataimex/model.h"
#include "internal.h"

namespace korv::setimex {

// Read at the start of every call.
struct ProductRegistryInfo {
  std::string installDir, adminName, versionMain, versionSub, defaultGroup;
  uint32_t productModel = 0;
  std::vector<std::string> pagerCompanies;
  bool Read();
};
ProductRegistryInfo& Info();

uint32_t ReadSettingDword(const char* name, uint32_t def);
std::string EditionToken(uint32_t model);
// The display board model; 1 (one display row) when it cannot be read.
uint32_t ReadBoardModel();

// One message to the import/export log (printf rules, UTF-8).
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, also copied into the caller's buffer (bounded, see setimex.h).
void LogAndCopy(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ClearBuffer(char* buffer);
// The text (cut to the buffer) without a log line; empty clears it.
void CopyToBuffer(char* buffer, const std::string& text);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// What a landed import did to the running service's copies, in the log and
// the message buffer: a change it takes at its next start while it runs
// (1028-I), a copy that failed (1029-E, and the import's result is 0).
bool ReportServiceCopies(const korv::exim::ServiceOutcome& outcome, char* message);

std::string Trim(std::string_view s);
bool EqNoCase(std::string_view a, std::string_view b);
std::vector<std::string> SplitRecordLine(std::string_view line);
std::vector<std::string> SplitC(std::string_view text);
int CountColumns(std::string_view text);
std::string JoinCString(const std::vector<std::string>& cols);
std::string JoinRecordLine(const std::vector<std::string>& cols);

// The kept lines of a file (UTF-8): comment lines dropped. False after the
// 1018-E or 1019-E message.
bool ReadSettingsTextFile(const std::string& path, std::vector<std::string>& lines);
// 0 f_user, 1 f_net, 2 f_netgrp, -1 otherwise.
int FileKindOf(const std::vector<std::string>& lines);
std::string HeadLine(const char* kind);

// A column value with the marker: the deciphered text (transfer key); the
// marker alone: empty; anything else unchanged. False when a marked text
// does not decipher.
bool DecodeMarkedValue(const std::string& v, std::string& out);

// The lines of a section "[...]" (first one counts; 1013-W for a second).
bool FindSection(const std::vector<std::string>& lines, const std::string& head, const std::string& display,
                 std::vector<std::string>& body);

class CalendarSection {
 public:
  CalendarSection(std::string head, std::string display) : head_(std::move(head)), display_(std::move(display)) {}
  // A destination's own calendar: its section line is "[CALENDAR]" and the
  // title line `first`.
  void SetItem(std::string first) { head_ = "[CALENDAR]"; first_ = std::move(first); }
  // found: 1 when the file holds the section.
  void ReadFromText(const std::vector<std::string>& lines, int& found);
  bool Validate() const;
  korv::exim::Calendar ToValues() const;
  void FromValues(const korv::exim::Calendar& c);
  void SetDefault();
  std::string Text() const;

 private:
  std::string head_, display_, first_;
  std::string week_;
  std::vector<std::string> days_;
};

class ScheduleSection {
 public:
  ScheduleSection(std::string head, std::string display) : head_(std::move(head)), display_(std::move(display)) {}
  // A destination's own schedule: one mark per hour, for the medium at
  // `column` (0-based) of the full rows; `title` names it.
  void SetItem(std::string first, int column, std::string title) {
    head_ = "[SCHEDULE]";
    first_ = std::move(first);
    column_ = column;
    title_ = std::move(title);
  }
  bool ReadFromText(const std::vector<std::string>& lines, int& found);
  bool Validate() const;
  korv::exim::Schedule ToValues() const;
  void FromValues(const korv::exim::Schedule& s);
  void SetDefault();
  std::string Text() const;

 private:
  std::string head_, display_, first_, title_;
  int column_ = -1;
  std::vector<std::string> rows_ = std::vector<std::string>(48);
  std::vector<bool> taken_ = std::vector<bool>(48, false);
};

// ---- the outline shared by every transfer --------------------------------

void SetFolders();
bool IsValidUserName(const std::string& name);
// A user of the installation (names compared without regard to case, trimmed).
bool UserExists(const std::string& name);
// Registry information read, Quillet refused, folders set and an interrupted
// save put back. False after its message.
bool CommonStart(char* message, bool import);

// Held for an import: dataimex and this library share the journal of their
// saves, so neither may write (or put back an interrupted save) while the
// other runs. Taken within the store's wait bound (another import ends
// first); released when the call returns.
struct InstanceLock {
  void* handle = nullptr;
  bool Take();
  ~InstanceLock();
};

// The start of every import: the lock taken (else the "other import" line,
// in the log and the message buffer) and CommonStart. False when the import must end.
bool StartImport(InstanceLock& lock, char* message);

// The store turns an import holds from its first load to its last save
// (the users' and the nets' together, korvstore.h), taken at the first
// claim; each record the import writes is claimed before anything is read.
// False after the message when a window has the record open or the turn
// was not had in time ("1002-I: <why>。インポートを中止します。").
bool ClaimForImport(std::unique_ptr<korv::exim::StoreTurns>& turns, const TKorvRecordKind& kind,
                    const std::string& id, char* message);

// Whether the export may go to path: false after its message (a file there
// kept by `overwrite` != 1, or a place it cannot be written).
bool ExportPathOk(const char* path, int overwrite, char* message);
// The export file written whole, CR LF, in place of the file there before
// (CP932 while CP932 holds every text, else UTF-8 after a byte-order mark):
// false on any failure, the previous file left as it was.
bool WriteExportFile(const char* path, const std::string& utf8);
// The messages of an export file that could not be written.
void LogExportWriteFailure(const char* path, char* message);

bool AllDigits(const std::string& s);
// True when two of `ids` are equal without regard to case.
bool HasDuplicateNoCase(const std::vector<std::string>& ids);
// `id` added unless `ids` holds it already (without regard to case).
void AddUniqueNoCase(std::vector<std::string>& ids, const std::string& id);

}  // namespace korv::setimex

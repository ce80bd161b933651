// What the parts of the library share: the library-wide state read by
// Korv_Exim_Init, the log and reason-text helpers, result mapping, the INI
// document layer and the staged file operations of one save.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clibutil/qu.h"
#include "dataimex/model.h"
#include "korvstore.h"

namespace korv::exim {

namespace fs = std::filesystem;

struct Limits {
  uint32_t userTotal = 0, userPerGroup = 0, userGroups = 0, netGroups = 0, netsPerGroup = 0;
};

// Set by Korv_Exim_Init, read by everything else.
struct LibState {
  void* debugLog = nullptr;
  void* publicLog = nullptr;
  void* instanceMutex = nullptr;
  void* importMutex = nullptr;
  KorvEximProductInfo product{};
  Limits limits;
  std::string installDir;
  fs::path groupDir, calendarDir, scheduleDir;
  std::string telKeyPattern, ipKeyPattern, certifyKeyPattern, answerKeyPattern;
  uint32_t rngState = 1;
};
LibState& Lib();

// One draw 0..32767 of the library's generator.
int32_t Draw();

// Logs (printf rules; lines of at most 4095 bytes).
void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Public(int32_t number, ...);
void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An item an export leaves out: a public warning line (3049) and a sentence
// added to the context's reason text, the export's result.
void LeftOut(EximContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Replaces the context's reason text (cut to the buffer at a character boundary).
void Reason(EximContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The store turns of one import or one context (korvstore.h): the users'
// and the nets' turns taken together, in their order, so a context may load
// either first; a record is claimed before it is written.
class StoreTurns {
 public:
  StoreTurns();
  // The refusal's text ("<record>は<window>で編集中です"), "" when claimed.
  std::string Claim(const TKorvRecordKind& kind, const std::string& id);

 private:
  std::vector<std::unique_ptr<TKorvStoreTurn>> turns_;
};
// The context's turns, taken at its first load from the system.
StoreTurns& TurnsOf(EximContext* ctx);
// At a load from the system: the turns taken; 0, or kStoreBusy after the
// reason text when another writer kept them past the wait bound.
int32_t TakeTurns(EximContext* ctx);
inline constexpr int32_t kStoreBusy = 1006;
// Claims the record for the context's save; false after the reason text
// and the debug line say which window has it open.
bool ClaimForSave(EximContext* ctx, const TKorvRecordKind& kind, const std::string& id);
// The result of a save refused because a window has the record open.
inline constexpr int32_t kRecordInUse = 1011;

int32_t MapUtilResult(int32_t code);
int32_t MapErrno(int err);
const char* ResultName(int32_t code);

// The registry's product root and the path of a subkey of it.
std::string RootKey(std::string_view sub = {});

// ---- names, values and passwords ----------------------------------------
bool IsValidName(const char* text, const char* forbidden, bool blankAllowed);
bool IsValidUserName(const char* text);
bool IsValidUserGroupName(const char* text);
bool ParseNgid(const char* text, int32_t* ngid);
bool ParseNgidNid(const char* text, int32_t* ngid, int32_t* nid);
// Bytes of the stored (CP932) form of a UTF-8 text, a character CP932
// lacks counting two (the key tables' count, korvkeys.h).
size_t StoredSize(std::string_view text);
// A value that would change the file's structure once written: CR, LF or NUL.
bool HasLineBreak(std::string_view text);
bool HasControl(std::string_view text);
// Deciphers a password field (marker or not) into at most `limit` bytes.
int32_t DecodeMarkedPassword(std::string_view text, std::string& out, size_t limit);
int32_t DecodeHexPassword(std::string_view hex, std::string& out, size_t limit);
// A password as the data files hold it: enciphered, with or without the marker.
int32_t DecodeStoredPassword(std::string_view text, std::string& out, size_t limit);
// Enciphered form as the data files hold it (no marker); empty for empty.
int32_t EncodePassword(std::string_view plain, std::string& out);
// Passwords of export files: the marker and the text enciphered under the
// transfer key (empty for empty). An import takes a value without the marker
// as plain; a marked value that does not decipher under the transfer key is
// refused (1017), a plain text longer than `limit` gives 1002.
int32_t EncodeTransferPassword(std::string_view plain, std::string& out);
int32_t DecodeTransferPassword(std::string_view text, std::string& out, size_t limit);
// CSV field quoting of the entry and detail lines.
int32_t FormatCsvField(std::string_view value, std::string& out);
void QuoteIfSpaced(std::string& text);

// ---- INI documents ---------------------------------------------------------
class Ini {
 public:
  Ini();
  ~Ini();
  Ini(const Ini&) = delete;
  Ini& operator=(const Ini&) = delete;
  bool Ok() const { return doc_ != nullptr; }
  QU_INI* Doc() { return doc_; }
  // Missing 1005, refused 1011, other failure 1009; reads through the save
  // in progress, so a file staged earlier in the same save is what is read.
  int32_t Load(const fs::path& path);
  // The whole document as the file will hold it (CP932, CR LF).
  int32_t Render(std::string& bytes) const;
  // Section names in document order.
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(const std::string& section) const;
  bool HasSection(const std::string& section) const;
  bool HasKey(const std::string& section, const std::string& key) const;
  int32_t Select(const std::string& section);
  int32_t DeleteSection(const std::string& section);
  int32_t DeleteKey(const std::string& section, const std::string& key);
  // A record replaced where it stands: the section's keys removed, the
  // section kept in its place (under newName when that differs in case).
  int32_t EmptySection(const std::string& section, const std::string& newName);
  // The section (keys and place kept) under newName when that differs.
  int32_t RenameSection(const std::string& section, const std::string& newName);
  // The section (when present) moved in front of the others.
  int32_t MoveToFront(const std::string& section);
  // Text with one pair of enclosing quotes dropped; 1002 (field unchanged) when
  // the stored value is longer than `limit` bytes (0: no limit).
  int32_t GetText(const std::string& section, const std::string& key, const std::string& def, std::string& out,
                  size_t limit) const;
  std::optional<std::string> Raw(const std::string& section, const std::string& key) const;
  int32_t GetIntInRange(const std::string& section, const std::string& key, int64_t min, int64_t max,
                        int32_t def) const;
  // Flag key: 1 when the value is the number 1, 0 otherwise; missing leaves *flag.
  void GetFlag(const std::string& section, const std::string& key, int32_t& flag) const;
  int32_t SetText(const std::string& section, const std::string& key, std::string_view text);
  int32_t SetInt(const std::string& section, const std::string& key, int64_t value);

 private:
  // The document made again with `front` first and `from` named `to`.
  int32_t Rebuild(const std::string& front, const std::string& from, const std::string& to);
  QU_INI* doc_;
};

// ---- staged file operations of one save ------------------------------------
// Every change a save or a deletion makes goes through the batch open on this
// thread: new contents are written to synced temporary files beside their
// targets, removals are only noted, and Commit moves the old files into a
// backup folder under a journal, renames the new ones into place and applies
// the registry values in one registry transaction. A failure at any step, or
// a crash (Korv_Exim_Init rolls an interrupted journal back), leaves the
// installation as it was.
//
// After the commit the running service's copies of what it reads at each
// notification (users, usergrp.dat, calendars and schedules, a group's
// [Settings]) are renewed through the class library; a change of what it
// takes only at its start (a group's nets, their item files) waits for its
// next start. A copy that fails ends the commit with kServiceCopyFailed (the
// installation's files stay saved). Given the context, the commit names a
// failed copy, or a change that waits while the service runs, in the public
// log and the reason text; without it the caller reports Service().
struct CommittedFile {
  fs::path target;
  bool removed = false;
};
struct ServiceOutcome {
  bool waits = false;    // a change the service takes at its next start
  bool running = false;  // the service runs (or starts) now
  std::string failed;    // a copy that could not be renewed, and why
};
ServiceOutcome RenewServiceCopies(const std::vector<CommittedFile>& files);
std::string ServiceCopyFailureText(const ServiceOutcome& outcome);

class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // True when this object opened the batch (an inner one joins the outer).
  bool Owner() const { return owner_; }
  int32_t Commit(EximContext* ctx = nullptr);
  // What the last Commit did to the service's copies.
  const ServiceOutcome& Service() const { return service_; }

 private:
  bool owner_ = false;
  ServiceOutcome service_;
};

// File view of the save in progress (the plain file system without one).
bool FileExists(const fs::path& path);
std::optional<std::string> ReadFile(const fs::path& path);
// Where a load should read `path` from (a staged temporary file or the path).
fs::path ReadPath(const fs::path& path);
// Stages new contents; 1009/1011 when the temporary file cannot be written.
int32_t WriteFile(const fs::path& path, std::string bytes);
// Stages a removal: 0, 1005 when the file is not there.
int32_t RemoveFile(const fs::path& path);
// Names in folder matching a pattern of '*' and '?' without regard to case.
int32_t MatchFiles(const fs::path& folder, const std::string& pattern, std::vector<std::string>& names);
// Registry values written at commit.
void StageRegString(const std::string& key, const std::string& name, const std::string& value, bool withZero);
void StageRegDword(const std::string& key, const std::string& name, uint32_t value);
// Puts an interrupted save back (called by Korv_Exim_Init).
int32_t RecoverJournal();
// The folder of journal and backups.
fs::path JournalDir();

// ---- registry settings -----------------------------------------------------
int32_t ReadAdminUserName(EximContext* ctx, std::string& name);
int32_t WriteAdminUserName(EximContext* ctx, const std::string& name);
int32_t ReadDefaultGroup(int32_t* ngid);
int32_t WriteDefaultGroup(int32_t ngid);

// ---- file clean-up ---------------------------------------------------------
int32_t DeleteItemCalendarFiles(int32_t ngid, int32_t nid, char kind);
int32_t DeleteItemScheduleFiles(int32_t ngid, int32_t nid, char kind);
int32_t DeleteMediaFiles(int32_t ngid, int32_t nid, const char* medium);
int32_t DeleteNetCalendarFiles(int32_t ngid, int32_t nid);
int32_t DeleteNetScheduleFiles(int32_t ngid, int32_t nid);
int32_t DeleteNetworkGroupFiles(int32_t ngid, int32_t nid);
int32_t DeleteUserCalendarFiles(const std::vector<std::string>& names);
// ";" and "," separated names, each cut to `limit` bytes (1002 for a cut one, last).
int32_t SplitNameList(const char* text, const char* separators, size_t limit, std::vector<std::string>& out);

// ---- calendars and schedules -------------------------------------------------
int32_t ReadCalendarFile(const fs::path& path, Calendar& cal);
int32_t ReadScheduleFile(const fs::path& path, Schedule& sch, bool sipIm);
std::string RenderCalendar(const Calendar& cal);
std::string RenderSchedule(const Schedule& sch, bool sipIm);
int32_t WriteCalendarFile(const Calendar& cal, const fs::path& path);
int32_t WriteScheduleFile(const Schedule& sch, const fs::path& path, bool sipIm);
int32_t WriteUserCalendar(EximContext* ctx, const std::string& user);
int32_t WriteUserSchedule(EximContext* ctx, const std::string& user);
int32_t WriteGroupCalendar(NetworkGroup& g);
int32_t WriteGroupSchedule(NetworkGroup& g);
int32_t WriteNetCalendar(Network& n);
int32_t WriteNetSchedule(Network& n);
int32_t WriteItemCalendar(Network& n, int32_t mediaId, Calendar& cal, std::string& calFileName);
int32_t WriteItemSchedule(Network& n, int32_t mediaId, Schedule& sch, std::string& schFileName);
int32_t ReadSystemCalendar(EximContext* ctx);
int32_t ReadSystemSchedule(EximContext* ctx);
// Both of the above, each failure logged: the tail of every load from the system.
int32_t ReadSystemScheduleAndCalendar(EximContext* ctx);

// ---- item files and lines ------------------------------------------------------
int32_t MakeItemDefFileName(const Network& n, int32_t mediaId, std::string& name, int32_t& fileSeq);
int32_t MakeItemCalendarFileName(const Network& n, int32_t mediaId, std::string& name);
// A calendar, schedule or detail file name from outside is used only when it
// is a plain name of its pattern for this network; true when acceptable.
bool PlainItemFileName(const std::string& name, const Network& n, int32_t mediaId, bool detail);
int32_t ReadNotifLine(EximContext* ctx, Network& net, const std::string& key, const std::string& line);
int32_t FormatNotifLine(const Network& n, const Notif& item, const std::string& mconfSection, std::string& out);
int32_t WriteCommandDefFile(Network& n, CommandNotif& item);
int32_t WriteDesktopDefFile(Network& n, DesktopNotif& item);
int32_t WriteMailGroupDefFile(Network& n, MailGroupNotif& item);
int32_t WriteSipImDefFile(Network& n, SipImNotif& item);

// ---- import and export files ---------------------------------------------------
// A whole import file: 1005 missing, 1009 unreadable, 1017 (with a reason
// text) larger than the import bound.
int32_t ReadImportFile(EximContext* ctx, const char* path, std::string& text);
// The text (UTF-8) of an import file's bytes: what the exports write (CP932,
// or UTF-8 after a byte-order mark) and what a spreadsheet or an editor
// saves (UTF-8 with or without the mark), read as the codec reads a file an
// operator hands in. False when the bytes are none of these (a zero byte,
// bytes that are neither UTF-8 nor CP932).
bool ImportFileText(std::string_view raw, std::string& text);
// The bytes of an export: CP932 while CP932 holds every text in it, else
// UTF-8, after a byte-order mark (a CSV or settings text, as a spreadsheet
// tells it) or plain (JSON, RFC 8259).
std::string ExportBytes(std::string_view utf8, bool json);
// Whether an export can go to path (not a folder, in a folder the exporter
// may write): asked before the export's records are gathered.
bool ExportPathUsable(const char* path);
// Puts an export in place of the file at path only once it is whole
// (durably; an export carries passwords: the exporter's alone): a failure
// leaves the previous file as it was. 0, or an errno value.
int WriteExportFile(const std::string& path, std::string_view bytes);
// Selection lists of groups and networks ("*" and "?" wildcards).
bool SelectGroup(const char* list, int32_t ngid);
bool SelectNetwork(const EximContext* ctx, const char* list, int32_t ngid, int32_t nid, bool forExport);

// Sections of the settings text file: the body after lines[at] (a head
// "[CALENDAR..." or "[SCHEDULE...") read into cal or sch; `at` ends on the
// section's last line. Refusals set the reason text.
int32_t SectionName(const std::string& head, std::string& name, const char* what, int line);
int32_t ReadCalendarSection(EximContext* ctx, const std::vector<std::string>& lines, size_t& at, const char* path,
                            Calendar& cal, int& count);
int32_t ReadScheduleSection(EximContext* ctx, const std::vector<std::string>& lines, size_t& at, const char* path,
                            Schedule& sch, int firstCell, int& count);

// ---- users -------------------------------------------------------------------
int32_t DeleteUserFromSystem(EximContext* ctx, const char* name);

}  // namespace korv::exim

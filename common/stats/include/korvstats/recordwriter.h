// Statistics record files: one CSV line per event, appended to the file of
// the record kind for the current day, month or year. Used by the
// notification service for its notify_* kinds and by the other services for
// theirs; it holds no state of any program.
//
// Settings per kind (CycleType, FolderPath, PrefixName, FileExtention,
// HeaderLine, NumberType) come from the service INI file (section
// "ROOT\Setting\Record\<kind>") or from the registry key
// "<product root>\Setting\Record\<kind>", read again for every record.
//
// A file is <FolderPath>/<PrefixName><date>.<FileExtention>; a new file
// starts with HeaderLine. A line is "yyyy/mm/dd,hh:mm:ss," and the body of
// the kind, with CR LF, in the file's one form (AppendRecordText). Fields
// are written as they are,
// except that a field holding a comma, a double quote or a line break is
// put between double quotes with its quotes doubled (RFC 4180), and the
// fields the kind always quotes are quoted that way whatever they hold.
//
// Writers of one kind in every process exclude each other with the named
// mutex "KorvaneRecordInfoMutex_<kind>"; every record is one write(2) with
// O_APPEND under the file's lock, so lines never mix.
#pragma once
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logcore.h"

namespace korv {
class NamedMutex;
}

namespace korv::stats {

inline constexpr size_t kMaxRecordFields = 14;
inline constexpr std::string_view kRecordMutexPrefix = "KorvaneRecordInfoMutex_";
// Longest folder, prefix and composed path (stored bytes).
inline constexpr size_t kRecordPathMax = 520;
inline constexpr size_t kRecordExtensionMax = 15;
inline constexpr size_t kRecordHeaderMax = 127;

struct RecordSettings {
  int CycleType = 0;             // 0 off, 1 day, 2 month, 3 year (other: day)
  std::string FolderPath;        // UTF-8; a Windows-style path is mapped
  std::string PrefixName;
  std::string FileExtention = "csv";
  std::string HeaderLine;
  int NumberType = 0;            // 1: "'" before digit texts that begin with "0"
  int SplitFolder = 0;           // 1: files in the sub-folder the writer names
};

// "ROOT\Setting\Record\<kind>" (service INI file section).
std::string RecordSection(std::string_view kind);
// "<product root>\Setting\Record\<kind>" (registry key).
std::string RecordKeyPath(std::string_view kind);

// Settings of a kind with their defaults and length limits; a missing file,
// section or key gives the defaults (CycleType 0: nothing is written).
RecordSettings ReadRecordSettingsFromIni(const std::string& iniFile, std::string_view kind);
RecordSettings ReadRecordSettingsFromRegistry(std::string_view kind);
// The service INI file of the installation; empty when it is unknown.
std::string ServiceIniPath();

using RecordSettingsReader = std::function<RecordSettings(std::string_view kind)>;

struct RecordWriteOptions {
  // Empty: the service INI file of the installation.
  RecordSettingsReader settings;
  // Debug log for the failures (null: not logged).
  KorvLogHandle log = nullptr;
  // The time of the record; 0 takes the current time.
  std::time_t now = 0;
  // Number fields of a kind outside the table (bit n = field n): with
  // NumberType 1 each is written with a leading apostrophe, whatever it holds.
  uint32_t numberFields = 0;
  // Used when FolderPath is empty (empty: nothing is written).
  std::string defaultFolder;
  // Sub-folder of the folder when the kind's SplitFolder is 1 (a plain name).
  std::string subFolder;
  // Create the folder and its missing parents.
  bool createFolders = false;
};

// Writes one record of the kind (record: its field texts in UTF-8, at most
// kMaxRecordFields). 0 when written, when the kind is switched off, and when
// the kind's mutex could not be had (nothing written, logged); -1 when the
// file could not be examined, opened or written, or the record does not fit
// the kind.
int Korv_Add_Record(std::string_view kind, std::span<const std::string> record,
                    const RecordWriteOptions& options = {});

// Creates or opens the kind's mutex and waits for it without limit (an
// abandoned mutex counts as had). Null on failure (logged).
std::unique_ptr<korv::NamedMutex> Lock_Record_File(std::string_view kind, KorvLogHandle log = nullptr);
// Releases the mutex and closes it.
void UnLock_Record_File(std::unique_ptr<korv::NamedMutex> mutex);

// Settings, file, header and line, without the mutex: 1 when done (also
// when CycleType is 0), 0 on a failure (logged).
int Write_Record_File(std::string_view kind, std::span<const std::string> record,
                      const RecordWriteOptions& options = {});

// True when every character is a decimal digit; true for an empty text.
bool IsNumericString(std::string_view text);

// ---- pieces of a record, for the writers and their tests --------------------

// "%04d%02d%02d", "%04d%02d" or "%04d" of the local date by the cycle (day
// for an unknown cycle).
std::string RecordDateText(int cycleType, const std::tm& local);
// FolderPath + "/" + PrefixName + date + "." + FileExtention; nullopt when the
// folder is empty, the name is not a plain file name or the path is longer
// than kRecordPathMax bytes.
std::optional<std::string> RecordFilePath(const RecordSettings& s, const std::tm& local);
// "yyyy/mm/dd,hh:mm:ss,".
std::string RecordStampText(const std::tm& local);

// One field as written: as it is, or quoted when it holds a comma, a double
// quote, CR or LF.
std::string CsvField(std::string_view text);
// One field always between double quotes, its quotes doubled.
std::string CsvQuoted(std::string_view text);
// The apostrophe rule of NumberType 1 for a marked field.
std::string MarkedField(int numberType, std::string_view text);

// The bodies of the kinds, each appended to out with the line end. False
// (out unchanged) when the record lacks a field the kind uses.
bool WriteDialInputLine(std::string& out, int numberType, std::span<const std::string> record);
bool WriteCallinLine(std::string& out, int numberType, std::span<const std::string> record);
bool WriteNetworkLine(std::string& out, int numberType, std::span<const std::string> record);
bool WriteNotifyLine(std::string& out, int numberType, std::span<const std::string> record);
bool WriteInputLine(std::string& out, int numberType, std::span<const std::string> record);
// Kinds outside the table (the monitor services' own): every given field.
bool WriteGenericLine(std::string& out, int numberType, std::span<const std::string> record);

// ---- the stored form of a record file ------------------------------------
// Several writers append to one file (writers of one kind, and kinds set to
// one file), a record at a time; the file has one form, whole: CP932 while
// CP932 holds every record in it (what every earlier build wrote, read byte
// for byte as before), else kUtf8Bom at its start and every record in UTF-8.
// The writer that must add a record CP932 lacks to a CP932 file first turns
// the whole file into the UTF-8 form (a temporary renamed over it), under
// the file's lock (flock on the file, which every writer of every kind
// takes for its append), so a reader always reads one form.

// A record's text, ready for either form: its CP932 bytes while CP932 holds
// it exactly, else its UTF-8 (bytes that are no UTF-8 are read as CP932).
class RecordText {
 public:
  RecordText() = default;
  explicit RecordText(std::string_view utf8);
  // A text already in its form: CP932 bytes that read back exactly, or UTF-8.
  static RecordText Of(std::string bytes, bool cp932);

  bool empty() const { return bytes_.empty(); }
  bool Cp932() const { return cp932_; }
  const std::string& Bytes() const { return bytes_; }
  // The text in UTF-8.
  std::string Utf8() const;
  // Appends another text (or bytes in the form cp932 says); the whole goes
  // to UTF-8 when either is.
  void Append(const RecordText& more) { Append(more.bytes_, more.cp932_); }
  void Append(std::string_view bytes, bool cp932);
  void clear() {
    bytes_.clear();
    cp932_ = true;
  }

 private:
  std::string bytes_;
  bool cp932_ = true;
};

// Opens the record file for appending, making it when it is missing (a new
// file is empty until the first append writes its header). The descriptor
// (read and write, O_APPEND), or -1 with errno.
int OpenRecordFile(const std::string& path);

// Appends the text to the record file open on fd (from OpenRecordFile) at
// path, under the file's lock: on an empty file the header line (UTF-8,
// with its CR LF) goes first, and the file takes the form of what it then
// holds; a CP932 file is turned whole into the UTF-8 form when the text
// needs it. When another writer replaced the file meanwhile (it turned it),
// or the file is gone, fd is closed and the path opened again; fd is the
// file's descriptor afterwards (-1 after a failure to open). One write(2)
// for the text, so lines of other writers never mix with it. False with
// errno on a failure.
bool AppendRecordText(int& fd, const std::string& path, const RecordText& text, std::string_view header = {});

// The text (UTF-8) of a record file's bytes: a file opening with kUtf8Bom
// is UTF-8 whole, read through the codec's stored-text reader; any other is
// CP932. A file of an earlier build, whose records each carried their own
// form (EF BB BF at the start of a record CP932 lacked), is read record by
// record; a record ends at the CR LF (or LF) outside double quotes.
std::string RecordFileText(std::string_view bytes);

// True for notify_Total and the eleven notification kinds of the media.
bool IsNotifyRecordKind(std::string_view kind);

}  // namespace korv::stats

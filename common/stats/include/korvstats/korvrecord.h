// CKorvRecord: one statistics record line of a kind, as the push-button
// detector and the monitor services write them. A thin layer over the
// record writer of this library: the same settings key, file naming, named
// mutex per kind ("KorvaneRecordInfoMutex_<kind>") and the records' stored
// form (the file's one form, AppendRecordText: CP932, else UTF-8 after
// EF BB BF from the file's start); the line and its
// fields follow this writer's own rule:
//
//   date ("%Y/%m/%d"), time ("%H:%M:%S") of the opening, then the added
//   fields in order, joined with commas as CKorvTokenArray::Join does (an
//   item holding a comma, a blank or a double quote goes in double quotes,
//   inner quotes doubled). With NumberType 1 every added field gets a
//   leading apostrophe. A line break inside a field becomes a blank, so a
//   record stays one line.
//
// A caller may give its kind's own field rule instead (the monitors' rule:
// MonitorRecordField); the fields are then written through it as they were
// added, and AddField adds them unchanged.
//
// Settings (<product root>\Setting\Record\<kind>): CycleType (0 none, 1 day,
// 2 month, 3 year, others day), FolderPath (default <installation>\Record),
// PrefixName, FileExtention ("csv"), HeaderLine, NumberType, SplitFolder
// (non-zero: the sub-folder given at construction is appended).
#pragma once
#include <ctime>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvstats/recordwriter.h"

namespace korv {
class NamedMutex;
}

namespace korv::stats {
// How one field of a line is written.
using RecordFieldRule = std::function<std::string(std::string_view field)>;
// The rule of the monitor kinds (FileMon, FlMonBackup, MsgMon, EvlMon, ...):
// a field holding a comma, a blank, a double quote or a line break goes in
// double quotes with its quotes doubled; NumberType is not used.
std::string MonitorRecordField(std::string_view field);

// A part of a record made once and written in many records (a trap's fields
// that every matching group records), held once: its CP932 form when CP932
// holds it exactly, else its UTF-8.
struct RecordPiece {
  std::string bytes;
  bool fitsCp932 = false;
  bool empty() const { return bytes.empty(); }
};
RecordPiece MakeRecordPiece(std::string utf8);
}  // namespace korv::stats

class CKorvRecord : public std::vector<std::string> {
 public:
  CKorvRecord(std::string kind, std::string subFolder = {}, korv::stats::RecordFieldRule rule = nullptr);
  ~CKorvRecord();
  CKorvRecord(const CKorvRecord&) = delete;
  CKorvRecord& operator=(const CKorvRecord&) = delete;

  void LoadSettings();
  // The disk monitor's file naming: the kind's DWORD DriveSeparation must
  // be there (else nothing is written); files are named
  // <PrefixName>_<drive>_<date> when it is 1, else <PrefixName>_<date>,
  // with "/" of the drive written "_".
  void SetDriveName(const std::string& drive);
  void AddField(const std::string& text);
  // 1 when recording is off or the file is open (the kind's mutex held);
  // 0 on failure (FailedStep and FailedError say where and why).
  int Open();
  // The line of the fields; 1, or 0 after a file error.
  int WriteLine();
  // Open (unless open), write, and close again when it was not open.
  int WriteRecord();
  // Several records in one write: the line of the fields is kept, and
  // WriteKept writes the kept lines together into the open file (other
  // writers' appends never land among them); 1, or 0 after a file error
  // (the kept lines are dropped either way).
  void KeepLine();
  // The same with the fields already in the form Line gives them, joined
  // with commas (records of one event in many groups share that text).
  void KeepFormatted(std::string_view fields);
  // The same with the fields made once, in two parts (a group's own head
  // and the tail every group shares); the kept lines are CP932 while every
  // part is, else UTF-8.
  void KeepStored(const korv::stats::RecordPiece& head, const korv::stats::RecordPiece& tail);
  int WriteKept();
  // Closes the file (for this writer; its descriptor is kept for the next
  // Open) and releases the mutex.
  void Close();

  const std::string& Kind() const { return kind_; }
  const korv::stats::RecordSettings& Settings() const { return settings_; }
  const std::string& FolderPath() const { return folder_; }
  bool IsOpen() const { return fd_ >= 0; }
  // The path of the open record file; empty when none is open.
  const std::string& OpenPath() const { return openPath_; }
  // "CreateMutex", "WaitForSingleObject", "CreateDirectory" or
  // "CStdioFile::Open", and the system error code.
  const std::string& FailedStep() const { return failedStep_; }
  int FailedError() const { return failedError_; }
  // The line as written (UTF-8, without the line end).
  std::string Line() const;
  // The clock of the opening time (tests); null: the system clock.
  void SetClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

 private:
  int Fail(const char* step, int err);
  const std::string& Stamp();
  std::string Header() const;
  // Appends to the open file in its form; 1, or 0 after a file error.
  int Append(const korv::stats::RecordText& text);

  std::string kind_, subFolder_, folder_;
  bool driveNaming_ = false;
  std::string drive_;
  korv::stats::RecordFieldRule rule_;
  std::function<std::time_t()> clock_;
  korv::stats::RecordSettings settings_;
  bool loaded_ = false;
  int fd_ = -1;
  std::string openPath_;
  korv::stats::RecordText kept_;  // the kept lines
  // The file of the last Open, kept open after Close: the next Open of the
  // same file (the name still leading to it) takes it again.
  int keptFd_ = -1;
  std::string keptPath_;
  dev_t keptDev_ = 0;
  ino_t keptIno_ = 0;
  // Kept from the first Open on (made once); held from Open to Close.
  std::unique_ptr<korv::NamedMutex> mutex_;
  bool mutexHeld_ = false;
  std::tm opened_{};
  // "date,time," of opened_, made once per opening time.
  std::string stamp_;
  std::tm stampOf_{};
  std::string failedStep_;
  int failedError_ = 0;
};

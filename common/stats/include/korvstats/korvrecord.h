// CKorvRecord: the statistics record writer object of the monitor services
// and the other programs that append one line per event to the record file
// of a kind (the settings, file names, header and mutex of recordwriter.h).
//
// A caller fills the array with the fields of the next line and calls
// WriteRecord. The line is the date "yyyy/mm/dd", the time "hh:mm:ss" and
// the fields, joined by ",", each field written by the caller's field rule;
// the file is CP932 with CR LF. The mutex "KorvaneRecordInfoMutex_<kind>" is
// held from Open to Close, and each line is one append, so writers of one
// kind in any process never mix their lines and a new file gets its header
// once.
#pragma once

#include <ctime>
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

// How one field is written; numberType is the kind's NumberType setting.
using FieldRule = std::function<std::string(std::string_view field, int numberType)>;

// The rule of the monitor kinds: a field holding a comma, a blank, a double
// quote or a line break is put in double quotes with its quotes doubled;
// NumberType is not used.
std::string JoinQuotedField(std::string_view field, int numberType);

class CKorvRecord : public std::vector<std::string> {
 public:
  // kind: the record kind ("FileMon", ...); subFolder: the folder below the
  // kind's folder when its SplitFolder is not 0 (a plain name).
  explicit CKorvRecord(std::string kind, std::string subFolder = {}, FieldRule rule = JoinQuotedField);
  virtual ~CKorvRecord();
  CKorvRecord(const CKorvRecord&) = delete;
  CKorvRecord& operator=(const CKorvRecord&) = delete;

  // Reads Setting\Record\<kind> from the registry; a missing key leaves the
  // cycle type 0 (nothing is recorded for the kind).
  void LoadSettings();
  // Takes the mutex and opens (or creates with its header) the file of the
  // current period. True without doing anything when the cycle type is 0.
  bool Open();
  // Closes the file and releases the mutex.
  void Close();
  // Writes the fields as one line, opening and closing around it unless the
  // file is already open. True when the line was written or recording is off.
  bool WriteRecord();
  // Creates a folder and its missing parents; the root stops the walk.
  bool MakeFolder(const std::string& path);

  // Settings (after LoadSettings).
  std::string m_strKind;
  std::string m_strFolder;
  std::string m_strPrefix;
  std::string m_strExtension;
  std::string m_strHeader;
  int m_nCycleType = 0;
  int m_nNumberType = 0;
  int m_nSplitFolder = 0;
  bool m_bLoaded = false;
  // The step that failed ("CreateMutex", "WaitForSingleObject",
  // "CStdioFile::Open", "CreateDirectory", "Write") and its system error.
  std::string m_strLastErrorStep;
  int m_nLastErrorCode = 0;
  // The clock of the open time (tests set it).
  std::function<std::time_t()> m_clock;

 protected:
  // Writes the current line; the base writes date, time and the fields.
  virtual bool WriteLine();
  // Appends one UTF-8 line (its CR LF added) to the open file.
  bool WriteText(std::string_view line);
  const std::tm& OpenTime() const { return openTime_; }
  const FieldRule& Rule() const { return rule_; }

 private:
  void Fail(const char* step, int code);
  std::string subFolder_;
  FieldRule rule_;
  std::unique_ptr<korv::NamedMutex> mutex_;
  int fd_ = -1;
  std::tm openTime_{};
};

}  // namespace korv::stats

// The log browser's data: the offered log kinds with their previous
// generations, the lines of one log file kept in memory and extended by the
// complete lines appended since the last read, and the positions of the
// lines that match a search text.
//
// Lines are the file's bytes (CP932, or UTF-8 where a writer wrote it) with
// no conversion; the search folds ASCII and full-width Latin letters within
// their own width and never matches inside a double-byte character.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "envdata/loglist.h"

namespace korv::logview {

// Result codes of the store and the filter.
enum LogLineCode : int {
  kLogOk = 0,
  kLogEof = 1,
  kLogUnexpected = 1000,
  kLogNoMemory = 1001,
  kLogNotFound = 1005,
  kLogIoError = 1009,
  kLogNullArgument = 9001,
  kLogInvalidArgument = 9002,
  kLogInvalidOperation = 9003,
};

// The lines of one log file, read without any lock while writers append.
class LogLineStore {
 public:
  // Binds the store to the file and reads it whole.
  int Open(const std::string& path);
  // Reads the complete lines appended since the last read; a file whose
  // first line changed (a new file under the same name) is read afresh.
  int Update();
  // Forgets the lines; path and read offset stay.
  void Clear() { lines_.clear(); }
  int GetCount() const { return static_cast<int>(lines_.size()); }
  const std::string& GetLine(int i) const { return lines_[static_cast<size_t>(i)]; }
  const std::string& Path() const { return path_; }
  uint64_t ReadOffset() const { return offset_; }

 private:
  std::string path_;
  bool bound_ = false;
  uint64_t offset_ = 0;
  std::vector<std::string> lines_;
};

enum LogSearchOperation { kSearchAnd = 0, kSearchOr = 1, kSearchNotOr = 2 };

// The search text cut at ASCII blanks, empty pieces dropped.
std::vector<std::string> SplitSearchWords(std::string_view text);

// The positions of the store's lines that match a search.
class LogLineFilter {
 public:
  int Attach(const LogLineStore* store);
  void Reset() { index_.clear(); }
  // text: the search text as typed (UTF-8); operation: LogSearchOperation.
  int Apply(std::string_view text, int operation);
  int GetCount() const { return static_cast<int>(index_.size()); }
  const std::string& GetLine(int n) const { return store_->GetLine(static_cast<int>(index_[static_cast<size_t>(n)])); }
  int StorePosition(int n) const { return static_cast<int>(index_[static_cast<size_t>(n)]); }

 private:
  const LogLineStore* store_ = nullptr;
  std::vector<uint32_t> index_;
};

// "[" date "]" content: the date as it stands, the content trimmed of blanks
// and control characters; false (empty date, the whole line) otherwise.
bool TryParseLogLine(std::string_view line, std::string& date, std::string& content);

// The log kinds as the browser offers them.
// Copies what a previous generation shares with its kind.
void AssignLogKind(::TKorvOptionLog& to, const ::TKorvOptionLog& from);
// The entry of a kind's previous generation (".log" becomes ".old").
std::unique_ptr<::TKorvOptionLog> CreatePreviousGeneration(const ::TKorvOptionLog& kind);
// The log folder and the file name, or the name itself when it is a path.
std::string GetLogFilePath(const ::TKorvOptionLogList& list, const std::string& fileName);
// Whether the log file exists and is not empty.
bool LogFileHasData(const ::TKorvOptionLogList& list, const std::string& fileName);
// Adds the previous generations, drops kinds without data when asked, marks
// the names (" " current, "*" previous) and sorts by index.
void PrepareForViewer(::TKorvOptionLogList& list, bool onlyWithData);

}  // namespace korv::logview

// Reading a log for the log viewer: the lines of a file as the viewer counts
// them, the split of a line into time stamp and text, the filter, and the
// refresh that shows the newest lines (or the newest that pass the filter)
// in a list of limited height while the file grows.
//
// Logs are read as bytes: a CR LF pair reads as one LF, one read returns at
// most 9,191 bytes (a longer line comes in pieces and counts as several), a
// line is cut to 2,048 bytes before it is shown or matched. Lines are handed
// on in the file's own encoding (CP932, or UTF-8 when valid); LogTextToUtf8
// makes them text. Nothing here writes a log.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::logview {

inline constexpr size_t kLineBufferSize = 9192;
inline constexpr size_t kMaxReadBytes = kLineBufferSize - 1;
inline constexpr size_t kShownLineBytes = 2048;

// Lines of a file in text mode. Not copyable.
class LogLineReader {
 public:
  explicit LogLineReader(const std::string& path);
  ~LogLineReader();
  LogLineReader(const LogLineReader&) = delete;
  LogLineReader& operator=(const LogLineReader&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The next line with its LF (the last one may have none); false at the end.
  bool Next(std::string& line) { return Read(&line); }
  // Passes over the next line; false at the end.
  bool Skip() { return Read(nullptr); }
  // The next complete line without its end (CR, LF or CR LF) and of any
  // length; false at the end or before a last line with no end yet, which
  // stays unread (Offset() at its start) for a later read.
  bool NextComplete(std::string& line);
  // File offset of the next line's first byte.
  uint64_t Offset() const { return bufferStart_ + pos_; }
  bool SeekTo(uint64_t offset);

 private:
  bool Read(std::string* out);
  bool Fill();

  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0, end_ = 0;
  uint64_t bufferStart_ = 0;
};

struct LogMeasure {
  int sizeKB = 0;
  int lineCount = 0;
  // Offsets of the last `keep` line starts (oldest first) and of the end
  // of what was counted: where the newest lines begin.
  std::deque<uint64_t> tailStarts;
  uint64_t countedEnd = 0;
  // In: a 1-based line number to find again (0: none); out: its offset.
  int markLine = 0;
  uint64_t markOffset = 0;
  bool markFound = false;
};
// Line count (as the lines are read) and size in KB rounded up; false when
// the file cannot be opened or its size cannot be read (m then unchanged).
bool MeasureLogFile(const std::string& path, int& sizeKB, int& lineCount);
bool MeasureLogFile(const std::string& path, LogMeasure& m, size_t keep);

// "[yyyy/mm/dd hh:mm:ss]" and one separator byte make a line time-stamped.
bool IsTimeStamped(std::string_view line);
struct LogLineParts {
  std::string stamp;  // 19 bytes, or empty
  std::string text;   // the rest, less a final LF; a line without stamp whole
};
LogLineParts SplitLogLine(std::string_view line);
// The first 2,048 bytes, cut at a character boundary.
std::string CutShownLine(std::string_view line);
// Log bytes as UTF-8 text: valid UTF-8 as it is, else read as CP932.
std::string LogTextToUtf8(std::string_view bytes);

enum FilterType { kFilterAnd = 0, kFilterOr = 1, kFilterNot = 2 };
// Filter words in both forms a log may be written in.
struct FilterWords {
  std::vector<std::string> utf8;
  std::vector<std::optional<std::string>> cp932;  // none: CP932 lacks the word, no CP932 line holds it
  void Assign(const std::vector<std::string>& words);
};
// The line (less its time stamp) against the words: AND every word, OR some
// word, NOT no word; case counts, double-byte characters stay whole.
bool MatchFilter(std::string_view line, const FilterWords& words, int type);

// Filter terms of a typed text: phrases in double quotes first (kept as they
// are), then the rest split at ASCII colons and trimmed; empty terms dropped.
std::vector<std::string> ParseFilterTerms(std::string_view typed);

// The status text with its path part shortened when longer than 40 bytes:
// the folder after the first backslash or slash becomes "...".
std::string ShortenStatusText(std::string_view status);
struct ModeTexts {
  std::string statusBar;
  std::string caption;
};
ModeTexts MakeModeTexts(bool autoRunning, bool filterOn, std::string_view status, std::string_view baseCaption);

// The list the newest lines go into (newest at the top).
class ILogLines {
 public:
  virtual ~ILogLines() = default;
  virtual int Count() const = 0;
  virtual void Clear() = 0;
  // False when there is no such row.
  virtual bool RemoveAt(int row) = 0;
  virtual void InsertTop(const std::string& stamp, const std::string& text) = 0;
  // One batch of changes; a list that repaints holds it back until the
  // end (a list that does not repaint needs nothing here).
  virtual void BeginUpdate() {}
  virtual void EndUpdate() {}
};

// What the viewer knows of the shown log between two reads.
struct LogReadState {
  std::string FLogPath;
  std::string FCopyPath;
  bool FDirectRef = true;
  int FSizeKB = 0;
  int FLineCount = 0;
  int FShownRows = 0;
  std::string FStatusText;
  std::string FLastLine;
  int FLastLineNo = 0;
  std::deque<std::string> FKeptLines;
  std::string FFilterText;
  std::vector<std::string> FFilterWords;
  int FFilterType = kFilterAnd;
  bool FFilterOn = false;
  std::string FReadFilterText;
  int FReadFilterType = kFilterAnd;
  bool FReadFilterOn = false;

  // compare false: records the filter in force, true. compare true: whether
  // the filter in force is the one recorded.
  bool FilterUnchanged(bool compare);
  // What a failed read leaves: no measurements, no resume mark, no
  // remembered filter.
  void ResetAfterFailure();
};

enum class LogReadResult { Unchanged, Shown, NoLog, CopyFailed, OpenFailed };
// Reads the log into the list (rows: its visible row count). force: the
// selection has just cleared the list and made the working copy.
LogReadResult ReadLogInto(LogReadState& s, bool force, int rows, ILogLines& list);
// Copies the log over the working copy.
bool CopyLogFile(const std::string& from, const std::string& to);

}  // namespace korv::logview

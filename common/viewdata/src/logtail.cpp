// Reading a log for the log viewer.
#include "korv/viewdata/logtail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "korv/codec.h"
#include "korv/text.h"

namespace korv::logview {

namespace {
namespace fs = std::filesystem;
constexpr size_t kChunk = 1 << 20;

bool Exists(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// Whether the pattern occurs in CP932 text at a character start.
bool FindSjis(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  for (size_t i = 0; i + word.size() <= text.size();) {
    if (std::memcmp(text.data() + i, word.data(), word.size()) == 0) return true;
    const auto c = static_cast<unsigned char>(text[i]);
    i += (codec::IsCp932LeadByte(c) && i + 1 < text.size() && text[i + 1] != '\0') ? 2 : 1;
  }
  return false;
}
}  // namespace

LogLineReader::LogLineReader(const std::string& path) : buf_(new char[kChunk]) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

LogLineReader::~LogLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LogLineReader::SeekTo(uint64_t offset) {
  if (fd_ < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  bufferStart_ = offset;
  pos_ = end_ = 0;
  return true;
}

bool LogLineReader::Fill() {
  if (fd_ < 0) return false;
  bufferStart_ += end_;
  pos_ = end_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    end_ = static_cast<size_t>(n);
    return true;
  }
}

bool LogLineReader::Read(std::string* out) {
  if (out) out->clear();
  size_t got = 0;  // bytes of the line as read (a CR LF pair counts as one)
  bool any = false;
  bool lastCR = false;
  for (;;) {
    if (pos_ == end_ && !Fill()) return any;
    const char* p = buf_.get() + pos_;
    const size_t avail = end_ - pos_;
    const size_t room = kMaxReadBytes - got;
    const size_t window = std::min(avail, room + 1);
    if (const void* lf = std::memchr(p, '\n', window)) {
      const size_t i = static_cast<size_t>(static_cast<const char*>(lf) - p);
      if (i == 0 && lastCR) {
        // The CR of a CR LF pair came at the end of the previous chunk.
        if (out) out->back() = '\n';
        pos_ += 1;
        return true;
      }
      const bool crlf = i > 0 && p[i - 1] == '\r';
      const size_t taken = i - (crlf ? 1 : 0);
      if (got + taken + 1 <= kMaxReadBytes) {
        if (out) {
          out->append(p, taken);
          out->push_back('\n');
        }
        pos_ += i + 1;
        return true;
      }
    }
    const size_t take = std::min(avail, room);
    if (out) out->append(p, take);
    pos_ += take;
    any = true;
    if (take == room) return true;
    got += take;
    lastCR = take > 0 && p[take - 1] == '\r';
  }
}

bool LogLineReader::NextComplete(std::string& line) {
  line.clear();
  const uint64_t start = Offset();
  for (;;) {
    if (pos_ == end_ && !Fill()) {
      if (!line.empty() || Offset() != start) SeekTo(start);
      return false;
    }
    const char* p = buf_.get() + pos_;
    const size_t avail = end_ - pos_;
    size_t i = 0;
    while (i < avail && p[i] != '\n' && p[i] != '\r') ++i;
    line.append(p, i);
    pos_ += i;
    if (i == avail) continue;
    const char c = p[i];
    pos_ += 1;
    if (c == '\r') {
      // An LF right behind the CR belongs to the same line end.
      if (pos_ == end_ && !Fill()) return true;
      if (buf_[pos_] == '\n') pos_ += 1;
    }
    return true;
  }
}

bool MeasureLogFile(const std::string& path, LogMeasure& m, size_t keep) {
  LogLineReader r(path);
  if (!r.IsOpen()) return false;
  LogMeasure x;
  x.markLine = m.markLine;
  for (;;) {
    const uint64_t at = r.Offset();
    if (!r.Skip()) break;
    ++x.lineCount;
    if (x.lineCount == x.markLine) {
      x.markOffset = at;
      x.markFound = true;
    }
    if (keep > 0) {
      if (x.tailStarts.size() == keep) x.tailStarts.pop_front();
      x.tailStarts.push_back(at);
    }
  }
  x.countedEnd = r.Offset();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  x.sizeKB = static_cast<int>(size / 1024 + (size % 1024 ? 1 : 0));
  m = std::move(x);
  return true;
}

bool MeasureLogFile(const std::string& path, int& sizeKB, int& lineCount) {
  LogMeasure m;
  if (!MeasureLogFile(path, m, 0)) return false;
  sizeKB = m.sizeKB;
  lineCount = m.lineCount;
  return true;
}

bool IsTimeStamped(std::string_view l) {
  return l.size() > 21 && l[0] == '[' && l[5] == '/' && l[8] == '/' && l[11] == ' ' && l[14] == ':' &&
         l[17] == ':' && l[20] == ']';
}

LogLineParts SplitLogLine(std::string_view line) {
  LogLineParts parts;
  if (!IsTimeStamped(line)) {
    parts.text = std::string(line);
    return parts;
  }
  parts.stamp = std::string(line.substr(1, 19));
  std::string_view text = line.substr(22);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  parts.text = std::string(text);
  return parts;
}

std::string CutShownLine(std::string_view line) {
  if (line.size() <= kShownLineBytes) return std::string(line);
  const size_t n = codec::IsValidUtf8(line) ? codec::CutUtf8(line, kShownLineBytes)
                                            : codec::CutCp932(line, kShownLineBytes);
  return std::string(line.substr(0, n));
}

std::string LogTextToUtf8(std::string_view bytes) {
  return codec::IsValidUtf8(bytes) ? std::string(bytes) : codec::TextFromCp932(bytes);
}

void FilterWords::Assign(const std::vector<std::string>& words) {
  utf8 = words;
  cp932.clear();
  for (const std::string& w : words) {
    std::string cp;
    cp932.push_back(codec::ExactToCp932(w, cp) ? std::optional<std::string>(std::move(cp)) : std::nullopt);
  }
}

bool MatchFilter(std::string_view line, const FilterWords& words, int type) {
  std::string_view t = line;
  if (IsTimeStamped(t)) t.remove_prefix(21);
  const bool utf8 = codec::IsValidUtf8(t);
  auto has = [&](size_t i) {
    if (utf8) return t.find(words.utf8[i]) != std::string_view::npos;
    return words.cp932[i] && FindSjis(t, *words.cp932[i]);
  };
  const size_t n = words.utf8.size();
  if (type == kFilterAnd) {
    for (size_t i = 0; i < n; ++i)
      if (!has(i)) return false;
    return true;
  }
  bool some = false;
  for (size_t i = 0; i < n && !some; ++i) some = has(i);
  return type == kFilterNot ? !some : some;
}

std::vector<std::string> ParseFilterTerms(std::string_view typed) {
  std::vector<std::string> quoted;
  std::string work(typed);
  for (;;) {
    const size_t open = work.find('"');
    if (open == std::string::npos) break;
    work.erase(0, open + 1);
    const size_t close = work.find('"');
    if (close == std::string::npos) break;
    if (close > 0) quoted.push_back(work.substr(0, close));
    work.erase(0, close + 1);
  }
  std::string text(typed);
  for (const std::string& q : quoted) {
    const size_t at = text.find('"' + q + '"');
    if (at != std::string::npos) text.erase(at, q.size() + 2);
  }
  std::erase(text, '"');
  std::vector<std::string> terms = quoted;
  while (!text.empty()) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
      std::string t = text::TrimControls(text);
      if (!t.empty()) terms.push_back(t);
      break;
    }
    if (colon > 0) {
      std::string t = text::TrimControls(std::string_view(text).substr(0, colon));
      if (!t.empty()) terms.push_back(t);
    }
    text.erase(0, colon + 1);
  }
  return terms;
}

std::string ShortenStatusText(std::string_view status) {
  const size_t comma = status.find(',');
  std::string_view head = comma == std::string_view::npos ? std::string_view() : status.substr(0, comma);
  std::string_view tail = comma == std::string_view::npos ? status : status.substr(comma);
  const char sep = head.find('/') != std::string_view::npos ? '/' : '\\';
  const size_t first = head.find(sep);
  if (codec::Cp932Size(head) <= 40 || first == std::string_view::npos) return std::string(status);
  std::string out(head.substr(0, first + 1));
  std::string_view rest = head.substr(first + 1);
  const size_t second = rest.find(sep);
  if (second != std::string_view::npos) {
    out += "...";
    out += sep;
    rest.remove_prefix(second + 1);
  }
  out += rest;
  out += tail;
  return out;
}

ModeTexts MakeModeTexts(bool autoRunning, bool filterOn, std::string_view status, std::string_view baseCaption) {
  const std::string mode = autoRunning ? (filterOn ? "フィルタリング自動表示" : "自動表示")
                                       : (filterOn ? "フィルタリング手動表示" : "手動表示");
  ModeTexts t;
  if (!status.empty()) {
    t.statusBar = "【" + mode + "】" + ShortenStatusText(status);
  } else if (autoRunning) {
    t.statusBar = "【" + mode + "】";
  }
  t.caption = std::string(baseCaption);
  if (autoRunning || !status.empty()) t.caption += " ..." + mode;
  return t;
}

bool LogReadState::FilterUnchanged(bool compare) {
  if (!compare) {
    FReadFilterText = FFilterText;
    FReadFilterType = FFilterType;
    FReadFilterOn = FFilterOn;
    return true;
  }
  return FReadFilterText == FFilterText && FReadFilterType == FFilterType && FReadFilterOn == FFilterOn;
}

void LogReadState::ResetAfterFailure() {
  FSizeKB = FLineCount = FShownRows = 0;
  FLastLineNo = 0;
  FLastLine.clear();
  FReadFilterText.clear();
  FReadFilterType = kFilterAnd;
  FReadFilterOn = FFilterOn;
}

bool CopyLogFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

LogReadResult ReadLogInto(LogReadState& s, bool force, int rows, ILogLines& list) {
  if (!Exists(s.FLogPath)) {
    s.FStatusText = "選択されたログファイルはありません";
    return LogReadResult::NoLog;
  }
  const bool filterSame = s.FilterUnchanged(true);
  const size_t keep = static_cast<size_t>(std::max(rows, 0));
  // A filtered read that may resume needs the mark's line again: the
  // measurement notes where it starts.
  const int wantedMark = s.FFilterOn && filterSame ? s.FLastLineNo : 0;
  auto measure = [&](const std::string& path) {
    LogMeasure m;
    m.markLine = wantedMark;
    if (!MeasureLogFile(path, m, keep)) m = LogMeasure{};
    return m;
  };
  auto unchanged = [&](const LogMeasure& m) {
    return filterSame && m.sizeKB == s.FSizeKB && m.lineCount == s.FLineCount && rows == s.FShownRows;
  };
  auto succeed = [&](LogReadResult r) {
    s.FStatusText = s.FLogPath + ", " + std::to_string(s.FSizeKB) + "KB, " + std::to_string(s.FLineCount) + "行";
    s.FilterUnchanged(false);
    return r;
  };
  LogMeasure m;
  bool measuredWhatIsRead = true;
  auto store = [&] {
    s.FSizeKB = m.sizeKB;
    s.FLineCount = m.lineCount;
    s.FShownRows = rows;
  };
  auto copyFailed = [&] {
    s.FStatusText = "ファイルのコピーに失敗しました";
    return LogReadResult::CopyFailed;
  };
  if (s.FDirectRef) {
    m = measure(s.FLogPath);
    if (!force && unchanged(m)) return succeed(LogReadResult::Unchanged);
    store();
  } else if (Exists(s.FCopyPath)) {
    m = measure(s.FLogPath);
    if (force) {
      measuredWhatIsRead = false;
      store();
    } else {
      if (unchanged(m)) return succeed(LogReadResult::Unchanged);
      if (!CopyLogFile(s.FLogPath, s.FCopyPath)) return copyFailed();
      m = measure(s.FCopyPath);
      store();
    }
  } else {
    if (!CopyLogFile(s.FLogPath, s.FCopyPath)) return copyFailed();
    m = measure(s.FCopyPath);
    store();
  }
  const std::string& readPath = s.FDirectRef ? s.FLogPath : s.FCopyPath;
  auto reader = std::make_unique<LogLineReader>(readPath);
  if (!reader->IsOpen()) return LogReadResult::OpenFailed;
  if (!force) list.Clear();

  const bool filtering = s.FFilterOn;
  FilterWords words;
  if (filtering) words.Assign(s.FFilterWords);
  const int oldMark = s.FLastLineNo;
  bool resume = false;
  std::string candidate;
  int candidateNo = 0;
  bool anyRead = false;
  uint64_t afterMark = 0;
  if (filtering && filterSame && oldMark > 0) {
    std::string line, atMark;
    if (measuredWhatIsRead && m.markFound) {
      reader->SeekTo(m.markOffset);
    } else {
      for (int no = 1; no < oldMark; ++no)
        if (!reader->Skip()) break;
    }
    for (int no = oldMark; reader->Next(line); ++no) {
      if (no == oldMark) {
        atMark = CutShownLine(line);
        afterMark = reader->Offset();
      }
      if (line == s.FLastLine) {
        resume = true;
        break;
      }
    }
    reader = std::make_unique<LogLineReader>(readPath);
    if (!reader->IsOpen()) return LogReadResult::OpenFailed;
    if (resume) {
      // Lines up to the old mark are passed over unread; the mark's line is
      // the last one read when nothing follows it.
      if (!reader->SeekTo(afterMark)) return LogReadResult::OpenFailed;
      candidate = atMark;
      candidateNo = oldMark;
      anyRead = true;
    }
  }

  list.BeginUpdate();
  auto show = [&](const std::string& cut) {
    try {
      const LogLineParts parts = SplitLogLine(cut);
      if (list.Count() >= rows) list.RemoveAt(rows - 1);
      list.InsertTop(parts.stamp, parts.text);
    } catch (const std::exception&) {
    }
  };
  if (resume) {
    for (const std::string& kept : s.FKeptLines) show(kept);
  } else {
    s.FKeptLines.clear();
  }
  int64_t n = resume ? oldMark : 0;
  const int64_t firstShown = static_cast<int64_t>(s.FLineCount) - rows;
  if (!filtering && measuredWhatIsRead && firstShown > 0) {
    // The measurement kept where the newest lines start.
    const uint64_t at = rows > 0 && !m.tailStarts.empty() ? m.tailStarts.front() : m.countedEnd;
    if (reader->SeekTo(at)) n = firstShown;
  }
  std::string line;
  for (;; ++n) {
    if (!filtering && n < firstShown) {
      if (!reader->Skip()) break;
      continue;
    }
    if (!reader->Next(line)) break;
    std::string cut = CutShownLine(line);
    anyRead = true;
    candidateNo = static_cast<int>(n + 1);
    if (filtering) {
      candidate = cut;
      if (!MatchFilter(cut, words, s.FFilterType)) continue;
    }
    show(cut);
    if (filtering) {
      if (static_cast<int64_t>(s.FKeptLines.size()) > rows) s.FKeptLines.pop_front();
      s.FKeptLines.push_back(std::move(cut));
    }
  }
  list.EndUpdate();
  if (filtering && anyRead) {
    s.FLastLineNo = candidateNo;
    s.FLastLine = candidate;
  } else {
    s.FLastLineNo = 0;
    s.FLastLine.clear();
  }
  return succeed(LogReadResult::Shown);
}

}  // namespace korv::logview

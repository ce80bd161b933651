// Debug log and public log lines: "YYYY/MM/DD hh:mm:ss.uuuuuu pppp|message".
// Debug lines go through the log channel to the command's logger thread; a
// public line is appended at once under the file's lock, rotating at
// LogSizeLimit. Logging never changes a run's outcome.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace korvcmd {

class LogChannel {
 public:
  explicit LogChannel(size_t capacity = 1024) : capacity_(capacity) {}
  void Put(std::string line);  // waits while full; dropped once closed
  std::optional<std::string> Take();  // empty once closed and drained
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> q_;
  size_t capacity_;
  bool closed_ = false;
};

std::string FormatLogLine(std::chrono::system_clock::time_point t, long pid, const std::string& msg);
void LogPrintf(LogChannel& ch, const std::string& msg);
void logPut(const std::string& logFname, LogChannel& ch, const std::string& msg);
// Into LogPath/lineworkscmd.log.
void PubLogPut(LogChannel& ch, const std::string& msg);

}  // namespace korvcmd

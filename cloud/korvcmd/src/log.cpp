/*
 * Passes debug lines through a bounded queue and appends lines of the public log to a file under a
 * file mutex. Producers wait while the queue is full and the reader waits while it is empty;
 * closing releases both. logPut reports its own troubles on the same channel, so a thread must be
 * taking lines from it or a full queue blocks the write.
 */
#include "korv/front.h"
#include "korvcmd/log.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "korvcloud/filemutex.h"
#include "korvcloud/logwriter.h"
#include "korvcmd/config.h"

namespace korvcmd {

void LogChannel::Put(std::string line) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_ || q_.size() < capacity_; });
  // After Close a line is dropped without notice, even one whose Put was already waiting for room.
  if (closed_) return;
  q_.push_back(std::move(line));
  cv_.notify_all();
}

std::optional<std::string> LogChannel::Take() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_ || !q_.empty(); });
  // Lines queued before Close are still handed out; nullopt comes only once the closed queue is
  // empty.
  if (q_.empty()) return std::nullopt;
  std::string s = std::move(q_.front());
  q_.pop_front();
  cv_.notify_all();
  return s;
}

void LogChannel::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

std::string FormatLogLine(std::chrono::system_clock::time_point t, long pid, const std::string& msg) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm {};
  localtime_r(&secs, &tm);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  if (us < 0) us += 1000000;
  char head[64];
  snprintf(head, sizeof head, "%04d/%02d/%02d %02d:%02d:%02d.%06lld %04lx|", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us), pid);
  return head + msg;
}

void LogPrintf(LogChannel& ch, const std::string& msg) {
  ch.Put(FormatLogLine(std::chrono::system_clock::now(), static_cast<long>(::getpid()), msg));
}

void logPut(const std::string& logFname, LogChannel& ch, const std::string& msg) {
  auto [mux, merr] = korv::cloud::FileMutex::New(logFname);
  if (merr) {
    LogPrintf(ch, "Warning: Failed to open mutex \"" + logFname + "\": " + merr->text);
    return;
  }
  auto [w, werr] = korv::cloud::NewLogWriter(logFname, LogSizeLimit);
  if (werr) {
    LogPrintf(ch, "Warning: Failed to open \"" + logFname + "\": " + werr->text);
    // The null writer lets the steps below run the same way when the file cannot be opened.
    w = korv::cloud::NewNullWriter();
  }
  auto [timedout, lerr] = mux->Lock();
  if (lerr) LogPrintf(ch, "log mutex Lock: " + lerr->text);
  // The lock is on a file anyone who may write the log can open; after the
  // wait the line is written anyway rather than lost or blocking the run.
  if (timedout) LogPrintf(ch, "Warning: log lock of \"" + logFname + "\" not granted in time; writing unlocked");
  w->Write(FormatLogLine(std::chrono::system_clock::now(), static_cast<long>(::getpid()), msg) + "\n");
  korv::front::NoteLogLine(logFname, msg, true);  // the outcome a failed run names on the terminal
  // After a timeout or a failed Lock nothing is held, so there is nothing to release.
  if (!timedout && !lerr)
    if (auto uerr = mux->Unlock()) LogPrintf(ch, "log mutex Unlock: " + uerr->text);
  w->Close();
  mux->Close();
}

// LogPath must be set before this; while it is empty, the name is relative to the working
// directory.
void PubLogPut(LogChannel& ch, const std::string& msg) {
  logPut((std::filesystem::path(LogPath) / "lineworkscmd.log").string(), ch, msg);
}

}  // namespace korvcmd

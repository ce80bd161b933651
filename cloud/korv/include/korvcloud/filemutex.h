// Serialises the writers of one log file across threads and processes: an
// flock on the file itself, so two spellings of one path share the lock and
// nobody can hold it by merely creating an object of some name. Lock waits
// at most the given time; the log code then writes its line with a warning
// rather than hang behind a lock another user may hold for ever.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "korvcloud/error.h"

namespace korv::cloud {

class FileMutex {
 public:
  FileMutex(const FileMutex&) = delete;
  FileMutex& operator=(const FileMutex&) = delete;
  FileMutex(FileMutex&& o) noexcept;
  ~FileMutex();

  // Opens (creating when missing, mode 0640) the file whose lock is taken.
  static std::pair<std::unique_ptr<FileMutex>, Status> New(const std::string& path);

  static constexpr std::chrono::milliseconds kDefaultWait{5000};
  // (timedout, error); only an acquired lock is counted.
  std::pair<bool, Status> Lock() { return LockWithTimeout(kDefaultWait); }
  std::pair<bool, Status> LockWithTimeout(std::chrono::nanoseconds wait);
  Status Unlock();
  // Gives back every counted lock, then closes.
  Status Close();

  int lockCounter() const { return lockCounter_; }

 private:
  explicit FileMutex(int fd) : fd_(fd) {}
  int fd_ = -1;
  int lockCounter_ = 0;
};

}  // namespace korv::cloud

// Change notification on one folder: a pollable object that becomes
// signalled when names in the folder change (a file or folder created,
// renamed into or out of it, or deleted). Built on inotify; subfolders are
// not watched.
//
// Contract:
//  - Signalled means "at least one change since the last time it was
//    taken". Taking it (TryAcquire, or a WaitAny that returns it) consumes
//    every change seen so far; changes are counted, not reported one by one:
//    a watcher rescans the folder after each wake-up.
//  - Rearm() exists for callers written as "wait, scan, rearm"; the watch
//    never stops by itself, so it only tells whether the watch still works
//    (false once the folder is gone).
//  - Removal or renaming of the watched folder itself signals the object
//    once more and marks it gone (FolderGone()); a gone watch never signals
//    again.
//  - An overflowing kernel queue counts as a change (the caller rescans).
//  - Only the folder's names are watched: writes into a file that stays
//    open are not changes. A writer that names a file only when it is
//    complete (temporary name, then rename) is therefore seen exactly when
//    the file is ready.
//  - PollFd() is readable while a change is waiting; usable in WaitAny beside
//    events, mutexes and process watches.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>

#include "korv/sync.h"

namespace korv {

class FolderWatch final : public Waitable {
 public:
  // Starts watching the folder. nullptr when it cannot be watched; *error
  // (optional) gets the errno value (ENOENT: no such folder, ENOTDIR: not a
  // folder, EMFILE/ENOSPC: no inotify instance or watch left).
  static std::unique_ptr<FolderWatch> Create(const std::filesystem::path& folder, int* error = nullptr);

  ~FolderWatch() override;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  // True once the watched folder was removed or moved away.
  bool FolderGone() const { return gone_; }
  // False when the watch no longer works (folder gone or descriptor closed).
  bool Rearm();

  // Waitable: Signaled (and consumed) when changes are pending, Timeout when
  // none, Failed when the descriptor broke.
  int PollFd() const override { return fd_; }
  WaitResult TryAcquire() override;
  void DrainPollFd() override {}

 private:
  FolderWatch() = default;
  // Reads what the kernel has; the number of events read, -1 on failure.
  int ReadEvents();

  std::filesystem::path folder_;
  int fd_ = -1;
  int wd_ = -1;
  bool gone_ = false;
  uint64_t pending_ = 0;
};

}  // namespace korv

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
//  - All watches of a process share one inotify instance and one reader
//    thread (started with the first watch), so a program may watch many
//    folders without using up the user's inotify instances. When the user
//    has none left (EMFILE, ENOSPC), a watch compares the folder's
//    modification time at every look instead (PollFd() is then -1, and
//    WaitAny looks again every few milliseconds): slower, same contract.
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
  bool FolderGone() const;
  // False when the watch no longer works (folder gone or descriptor closed).
  bool Rearm();

  // Waitable: Signaled (and consumed) when changes are pending, Timeout when
  // none, Failed when the watch is broken.
  int PollFd() const override;
  WaitResult TryAcquire() override;
  void DrainPollFd() override {}

  // The state a watch shares with the process's reader of the kernel's
  // events (every watch of a process shares one inotify instance: they are
  // few per user).
  struct Shared;

 private:
  FolderWatch() = default;
  std::filesystem::path folder_;
  std::shared_ptr<Shared> shared_;
};

// A watch of one open file: a flag raised when the file is renamed,
// removed or replaced by anyone, or the folder it lies in is moved or
// removed (also: its attributes changed, the kernel's queue overflowed).
//
// Contract:
//  - Changed() is a load of memory: a writer may look at it before every
//    write at no cost. It is raised by the process's reader thread shortly
//    after the change, not within the call that made it; a caller that
//    must know at once looks at the file itself.
//  - Clear() lowers it; a change after that raises it again. A raised flag
//    says "look at the file again", not what happened.
//  - The file is the one open at the descriptor given to Create (not
//    whatever its name leads to now); the descriptor may be closed after.
//  - Live() is false when no flag can be raised any more: in a forked
//    child (the reader thread is the parent's) or once the reader stopped.
//    The caller then looks at the file itself.
//  - Shares the process's inotify instance with the folder watches.
class FileWatch {
 public:
  // nullptr when the file cannot be watched; *error (optional) the errno
  // value (EMFILE/ENOSPC: no inotify instance or watch left).
  static std::unique_ptr<FileWatch> Create(int fd, const std::filesystem::path& folder, int* error = nullptr);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  bool Changed() const;
  void Clear();
  bool Live() const;

  struct Shared;

 private:
  FileWatch() = default;
  std::shared_ptr<Shared> shared_;
};

namespace detail {
// Tests only: new watches compare modification times, as without inotify
// (and file watches cannot be made).
void SetFolderWatchPolling(bool polling);
}  // namespace detail

}  // namespace korv

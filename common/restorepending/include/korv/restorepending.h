// A restore's way back, kept beside the installation while it runs: the
// snapshot of the product roots of the registry and the file plan (every
// installed file or folder the restore may change, with where its "_Back"
// copy goes), both in <installation>/temp/RestorePending. A restore that
// fails, or one that was killed and is found later, is rolled back from
// them; one that got past its last step is finished from them.
//
// The backup console writes and settles them; the service's start and the
// console's next run settle what a killed run left, so that nothing runs on
// a half-restored installation.
//
// The plan is the pending state: it takes its name only once the snapshot
// is durable and before anything of the installation changes, and it goes
// last, after the snapshot and every copy. A folder without it holds only
// what a run broken off before its first change left (a snapshot, a
// temporary of either file), which the next run removes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The pending state itself (PendingFolderOf, IsPending, StoreRefusal) and
// the writers' guard that refuses stores meanwhile.
#include "korv/storeguard.h"

namespace korv::pending {

inline constexpr const char* kSnapshotName = "registry.snap";
// Held by every restore for its whole run (machine-wide).
inline constexpr const char* kBackupRestoreMutex = "Korvane_BackupRestore";

// Where the debug lines of these steps go.
class DebugLog {
 public:
  virtual ~DebugLog() = default;
  virtual void Debug(const std::string& text, int lineMode = 1) = 0;
};

// The registry keys of a backup or restore, below HKEY_LOCAL_MACHINE, in
// the console's order; the snapshot holds all of them.
std::vector<std::string> RegistryRoots();

// Copies one file over another (never through a link at the target),
// keeping the source's times; the target gets its mode and group by
// GiveFileMode. 0 or the errno.
int CopyFileKeepingTimes(const std::string& from, const std::string& to);
// A copied file's mode: the source's, never wider than the installation's
// mode of a file (0660), with the group korvane.
void GiveFileMode(int fd, mode_t sourceMode);

struct CPlanUnit {
  enum Kind : char {
    File = 'F',         // one file, its copy beside it
    Folder = 'D',       // a whole folder, its copy a folder beside it
    FolderFiles = 'L',  // the plain files of one folder, some with copies beside themselves
    NewTree = 'N',      // a folder that was not there: removed with all it holds
    MadeFolder = 'M',   // an empty folder made before the plan: removed when still empty
    WorkFolder = 'W',   // the run's own work folder: removed by the next run only
  };
  Kind kind = File;
  std::string target, back;
  bool existed = false;      // File, Folder: the target was there
  bool backExisted = false;  // a file or folder of the copy's name was there already: never removed
  bool keepWhenMissing = false;  // success: a copy whose file the set did not bring is moved back
  std::vector<std::string> names;      // FolderFiles: the folder's files before the restore
  std::vector<std::string> backNames;  // FolderFiles: those whose copy the restore makes
};

class CFilePlan {
 public:
  explicit CFilePlan(std::string pendingFolder) : folder_(std::move(pendingFolder)) {}

  void AddFile(const std::string& target, const std::string& back, bool keepWhenMissing = false);
  // existed off: a folder this run made, removed with its copy on a rollback.
  void AddFolder(const std::string& target, const std::string& back, bool existed = true);
  // backNames: the names whose name + "_Back" the restore writes.
  void AddFolderFiles(const std::string& folder, const std::vector<std::string>& backNames, bool keepWhenMissing);
  // The topmost missing folder of path (path itself when its parent is there).
  void AddNewTree(const std::string& path, const std::string& stopAt);
  void AddMadeFolder(const std::string& path);
  void AddWorkFolder(const std::string& path);
  const std::vector<CPlanUnit>& Units() const { return units_; }

  // Written and synced before the first file is touched.
  bool Write(DebugLog* log);
  // Every copy is complete: from here on a rollback puts them back.
  bool MarkSaved(DebugLog* log);
  // The restore has done its last step: from here on the copies are only dropped.
  bool MarkCommitted(DebugLog* log);
  // Rolls back (or, once committed, finishes) every unit not done yet;
  // each one done is noted so that a run killed here repeats nothing. True
  // when a saved state was put back by this call (not only copies dropped).
  bool Settle(DebugLog* log);

  // The plan in the pending folder; false when there is none or it is damaged
  // (damaged sets *damaged).
  bool Load(DebugLog* log, bool* damaged);
  bool Saved() const { return saved_; }
  bool Committed() const { return committed_; }
  // The registry snapshot was put back (RecoverRegistry).
  bool RegistryBack() const { return registryBack_; }

 private:
  bool Append(const std::string& line, DebugLog* log);
  void RollBack(size_t i, DebugLog* log);
  void Finish(size_t i, DebugLog* log);

  std::string folder_;
  std::vector<CPlanUnit> units_;
  std::vector<bool> done_;
  bool saved_ = false, committed_ = false, registryBack_ = false;
  bool nextRun_ = false;  // loaded from disk: the run that made it is gone
};

// Every key and value of the roots, written durably to path. False when
// the registry cannot be read or the file cannot be written.
bool SaveRegistrySnapshot(const std::string& path, DebugLog* log);
// Deletes the roots and puts the snapshot back whole, in one transaction.
bool RestoreRegistrySnapshot(const std::string& path, DebugLog* log);

// The registry phase: the snapshot is written into the pending folder
// before the plan and removed only when the whole restore succeeded (or was
// rolled back).
bool BeginRegistryPhase(const std::string& pendingFolder, DebugLog* log);
// The snapshot put back; the plan notes it, so that a run killed after it
// never needs the snapshot again.
bool RecoverRegistry(const std::string& pendingFolder, DebugLog* log);
// The pending state ends: the snapshot and any temporary first, the plan
// last, then the folder. False when the plan could not be removed.
bool EndPending(const std::string& pendingFolder, DebugLog* log);

// What the next run found and did.
enum class Settled {
  Nothing,        // nothing pending, nothing left behind
  Cleared,        // broken off before it changed anything: only its work files removed
  RolledBack,     // files or registry put back by this run
  RollBackEnded,  // put back by an earlier run killed before its end: only the plan was left
  Finished,       // past its last step: its copies dropped
};
// Files and registry of a restore that was broken off put back (or, past
// its last step, finished). Nothing pending, or settled: true, *how says
// what was done. False: the plan or the snapshot could not be followed,
// and both stay for a later run or a person.
bool RollBackPendingRestore(const std::string& pendingFolder, DebugLog* log, Settled* how);

// What the service's start does before anything reads the settings.
enum class StartOutcome {
  None,         // nothing pending
  Cleared,      // a restore broken off before its first change: its work files removed
  RolledBack,   // a broken-off restore was put back
  Finished,     // a restore past its last step was finished
  Running,      // a restore holds the restore mutex: the service must not start
  Failed,       // the plan or snapshot cannot be followed: the service must not start
};
// Settles a pending restore of the installation under the restore mutex
// (taken without waiting, so that a running restore is never touched).
// The outcome's line for Message.log goes to *line (empty for None).
StartOutcome SettleAtStart(const std::string& installFolder, DebugLog* log, std::string* line);

}  // namespace korv::pending

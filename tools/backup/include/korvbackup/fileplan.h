// The file plan of a restore: every installed file or folder that the file
// phases may change, with where its "_Back" copy goes, kept durably in the
// pending folder beside the registry snapshot. A restore that fails, or one
// that was killed and is found by the next run, is rolled back from it; one
// that got past its last step is finished from it.
#pragma once

#include <string>
#include <vector>

#include "korvbackup/backuplog.h"

namespace korv::backup {

inline constexpr const char* kFilePlanName = "files.plan";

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
  bool Write(CBackupLog* log);
  // Every copy is complete: from here on a rollback puts them back.
  bool MarkSaved(CBackupLog* log);
  // The restore has done its last step: from here on the copies are only dropped.
  bool MarkCommitted(CBackupLog* log);
  // Rolls back (or, once committed, finishes) every unit not done yet;
  // each one done is noted so that a run killed here repeats nothing.
  void Settle(CBackupLog* log);
  void Remove(CBackupLog* log);

  // The plan in the pending folder; false when there is none or it is damaged
  // (damaged sets *damaged).
  bool Load(CBackupLog* log, bool* damaged);
  bool Saved() const { return saved_; }
  bool Committed() const { return committed_; }

 private:
  bool Append(const std::string& line, CBackupLog* log);
  void RollBack(size_t i, CBackupLog* log);
  void Finish(size_t i, CBackupLog* log);

  std::string folder_;
  std::vector<CPlanUnit> units_;
  std::vector<bool> done_;
  bool saved_ = false, committed_ = false;
  bool nextRun_ = false;  // loaded from disk: the run that made it is gone
};

// The next run: a plan left by a killed restore is settled. Rolled back:
// *rolledBack set, the registry snapshot left for the caller. Committed: its
// copies dropped and the registry phase ended. False for a damaged plan.
bool KorSettlePendingFiles(const std::string& pendingFolder, CBackupLog* log, bool* rolledBack);

}  // namespace korv::backup

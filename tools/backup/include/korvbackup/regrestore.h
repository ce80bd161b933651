// The registry side of a restore: the installed products' restore lists,
// the filters that comment out lines of a backed-up export, the clearing of
// listed keys, the import and the default values, and the snapshot of the
// product roots that a failed or killed restore is rolled back to.
#pragma once

#include <string>
#include <vector>

#include "korv/restorepending.h"
#include "korvbackup/backuplog.h"
#include "korvbackup/productinfo.h"
#include "korvbackup/setformat.h"

namespace korv::backup {

struct CRegItemEntry {
  std::string name;                 // full key path from HKEY_LOCAL_MACHINE
  std::vector<std::string> tokens;  // value names; none: the whole key
};
using CRegItemList = std::vector<CRegItemEntry>;

struct CRestoreLists {
  CRegItemList exclusion, deletion, notNotify, defaults;
};

// The four lists of every installed product that is restored.
void GetExcDelRegList(const CProductInfo& info, const CImportInfo& imported, CRestoreLists* lists, CBackupLog* log);
// "a,,b," gives a, "" and b.
std::vector<std::string> SplitItemTokens(const std::string& data);

// Lines keep their "\n"; a filter only ever puts ";" in front of a line.
using RegLines = std::vector<std::string>;
void KorSetExclusiveIndex(RegLines& lines, CBackupLog* log);
void KorSetExclusiveDoller(RegLines& lines, CBackupLog* log);
void KorSetExclusiveToQX(RegLines& lines, CBackupLog* log);
void KorSetExclusiveRegData(RegLines& lines, const CRegItemList& exclusion, CBackupLog* log);
void KorSetExclusiveVoice(RegLines& lines, CBackupLog* log);
// Key lines outside the roots of a backup, with their values: a set
// is outside input and may name any key.
void KorSetExclusiveOutsideRoots(RegLines& lines, CBackupLog* log);
bool KorCheckRegData(const std::string& keyLine, const std::string& nameField, CBackupLog* log);
bool KorCheckRegNotNotify(const std::string& keyLine, const std::string& nameField, const CRegItemList& list, CBackupLog* log);
bool KorCheckRegDataExc(const std::string& keyLine, const std::string& nameField, const CRegItemList& list, CBackupLog* log);
// The value name of a value line (empty for key lines, blank lines, the default value).
std::string RegLineValueName(const std::string& line);

bool KorDeleteKeys(const std::string& keyPath, CBackupLog* log);
bool KorDeleteRegData(const CRegItemList& deletion, CBackupLog* log);
// The platform's importer, one transaction; true on success.
bool KorRestoreRegFile(const std::string& path, CBackupLog* log);
bool KorSetDefValRegData(const CRegItemList& defaults, CBackupLog* log);

// The keys of a backup below HKEY_LOCAL_MACHINE (the seven roots first).
std::vector<std::string> RestoreRegistryRoots();
// Every key and value of the roots, written durably to path. False when
// the registry cannot be read or the file cannot be written.
bool SaveRegistrySnapshot(const std::string& path, CBackupLog* log);
// Deletes the roots and puts the snapshot back whole, in one transaction.
bool RestoreRegistrySnapshot(const std::string& path, CBackupLog* log);

}  // namespace korv::backup

namespace korv::backup {

// The registry phase of a restore. The snapshot is written into the pending
// folder before anything changes and removed only when the whole restore
// succeeded, so a restore killed half way is rolled back by the next run.
using korv::pending::kPendingFolderName;
using korv::pending::kSnapshotName;
// <main installation>/temp/RestorePending; empty without an installation.
std::string PendingFolder(const CProductInfo& info);
// Nothing pending, or settled: true. how tells what was done.
bool KorRollBackPendingRestore(const std::string& pendingFolder, CBackupLog* log, korv::pending::Settled* how);
bool KorBeginRegistryPhase(const std::string& pendingFolder, CBackupLog* log);
// The delete list, the default values and every file in one transaction:
// 0, or 482 with failed the index of the file that did not import.
int KorImportRegistry(const CRestoreLists& lists, const std::vector<std::string>& files, size_t* failed, CBackupLog* log);
// The roots put back from the snapshot (they stay pending when that fails).
bool KorRecoverRegistry(const std::string& pendingFolder, CBackupLog* log);
// The pending state ends (the plan last); false when the plan stays.
bool KorEndRegistryPhase(const std::string& pendingFolder, CBackupLog* log);

}  // namespace korv::backup

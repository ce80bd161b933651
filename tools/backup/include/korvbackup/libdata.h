// The library and data files of a restore saved beside themselves as
// "<name>_Back", put back or dropped. Every file is opened beneath its
// folder without following links.
#pragma once

#include <string>
#include <vector>

#include "korvbackup/backuplog.h"

namespace korv::backup {

// Copies fromDir/fromName over toDir/toName, both plain names resolved
// beneath their folders with no link followed. 0 or an errno value.
int KorCopyFileBeneath(const std::string& fromDir, const std::string& fromName, const std::string& toDir,
                       const std::string& toName);

void KorGetSubDirList(const std::string& folder, std::vector<std::string>* list, CBackupLog* log);
// (false, false) saves every file, (true, true) drops every saved copy,
// (true, false) puts every saved copy back.
bool KorCopyDelLibFile(const std::string& folder, bool fromBack, bool deleteOnly, CBackupLog* log);
enum DataFileMode { kDataSave = 0, kDataKeep = 1, kDataRecover = 2, kDataClear = 3 };
// The five data files the restore's list names ("aliaslst.dat", ...).
bool KorCopyDelDataFile(const std::string& folder, int mode, CBackupLog* log);
// The same for the given plain names (the files a set brings for the folder).
bool KorCopyDelDataFile(const std::string& folder, int mode, const std::vector<std::string>& names, CBackupLog* log);

}  // namespace korv::backup

// A backed-up registry export rewritten for this machine before import:
// path values that do not hold here are commented out and reported, missing
// statistics record folders are made, the web position is never imported,
// and the message box folder of the backup is used only where it fits.
#pragma once

#include <string>
#include <vector>

#include "korvbackup/backuplog.h"
#include "korvbackup/regrestore.h"
#include "korvbackup/setformat.h"

namespace korv::backup {

// Whether the backup's message box folder can be used here. MakeDir.bat
// of this installation is read as data: its "%msgboxdir%" lines name
// sub-folders that are made below the backup's folder; nothing is run.
// Folders are made only inside this installation; each one made is added
// to createdFolders, children first.
bool KorCompareDir(const std::string& machineMsgBox, const std::string& backupMsgBox, const std::string& backupInstall,
                   const std::string& machineInstall, CBackupLog* log, std::vector<std::string>* createdFolders = nullptr);
void CollectSubfolderTree(const std::string& folder, const std::string& prefix, std::vector<std::string>* list);

struct CConvertContext {
  const CRegItemList* exclusion = nullptr;
  const CRegItemList* notNotify = nullptr;
  std::vector<std::string>* notRestored = nullptr;
  std::vector<std::string>* createdFolders = nullptr;
  bool fromPYX = false, fromNVS = false;
  std::string installFolder;    // of the installed product with the same ID
  std::string machineMsgBox;    // of the installed main product
  std::string backupMsgBox;     // of the backed-up main product
  std::string* errorDetail = nullptr;
  std::string backupSystemRoot;  // of the backed-up machine, when the set names it
  // Appended: "key\\value = path" of each path value kept that points
  // outside this installation, its system root and its message boxes.
  std::vector<std::string>* outside = nullptr;
};

// 0, 462 (cannot read or write) or 464 (message box folder does not fit).
int KorConvertRegFile(const std::string& file, const CImportProduct& product, const CConvertContext& cx, CBackupLog* log);

}  // namespace korv::backup

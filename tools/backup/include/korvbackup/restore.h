// The restore job of one console run: unpacking the set into its own
// extraction folder and deciding which backed-up products may be put back
// onto the installed ones before anything on the machine changes.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvbackup/console.h"
#include "korvbackup/regrestore.h"
#include "korvbackup/setformat.h"

namespace korv::backup {

inline constexpr const char* kSafetySetName = "RestoreTempBackup.exp";

// One folder (or file) of the plan: where the backed-up files come from in
// the extraction folder, where they go here and where the current ones are
// saved first.
struct CDefFileEntry {
  bool report = true;
  std::string displayName, folderName, productId, source;
  std::vector<std::string> fileNames;
  std::string target, backup;
};

// "（ディスクに空きがありません: <folder>）" when the file system holding the
// folder has no block left for ordinary programs, else "": said with a
// failure to write there, while its partial files still take the room.
std::string DiskFullNote(const std::string& folder);

struct CRestoreJob {
  explicit CRestoreJob(CConsoleRun& r) : run(r) {}
  CConsoleRun& run;

  std::string setPath, safetyPath, setDate;
  // The set's folder takes no file (a read-only medium): the safety backup
  // goes to the installation's own temp folder instead.
  bool safetyAside = false;
  std::string extractFolder, fileInfoList, exportIni;
  CImportInfo imported;
  std::string message;  // filled by CheckRestoreBNM for 434/435
  std::vector<CDefFileEntry> defFiles;
  std::vector<std::string> madeFolders;  // made by the plan, children first
  CRestoreLists lists;
  // Members of the set the plan leaves out, by their path in the extraction
  // folder, with why (filled by GetDefFileInfo).
  std::map<std::string, std::string> skipped;
  // The members of the set nothing restores: each its path on the backed-up
  // machine and why (filled by ListLeftMembers).
  std::vector<std::pair<std::string, std::string>> leftMembers;
  // Files the restore never puts back by its rule (this machine's own hold
  // and page state): named in the result log, not counted as left.
  std::set<std::string> byRule;
  std::vector<std::pair<std::string, std::string>> ruledOut;

  // Fills setPath, safetyPath and setDate from the chosen set: the safety
  // backup beside the set, or in the installation's temp folder where the
  // set's folder cannot be written.
  void Prepare(const std::string& chosenSet);
  // 0, 412 or 413.
  int Extract();
  int DecompressFile();
  // 0, 431, 432 or 433.
  int CheckRestoreProduct();
  // 0, 434 or 435.
  int CheckRestoreBNM();
  // 0, 421, 422 or 423.
  int CheckRestoreFile();
  // The update advice for products whose backup has a later revision; show
  // gets the box text (nothing when there is none).
  void ShowUpdateAdvice(bool beforeRestore, const std::function<void(const std::string&)>& show);
  // The definition file plan: 0, 999, 464 or 481.
  int GetDefFileInfo();
  // Every file of the extraction folder that neither the plan nor the
  // set's own work files account for, into leftMembers; their number.
  size_t ListLeftMembers();
  // The desktop agent's and motion detector's ties to the main product:
  // 0 or 471, 0 or 471, 0 or 472, 0 or 478.
  int SetSameMsgboxPath();
  int SetSameLogFolder();
  int SetBNMRegKey();
  int SetSWTLogFolder();
  // Fix-ups after the import: 0 or 473; 0 or 474; false for 475.
  int SetRecordPath();
  int DeleteDefFile();
  bool ModifyCTCardReg();
  // The extraction folder and all below it.
  void RemoveExtraction();
};

// Puts the checked set in place of the installed files and settings; on a
// failure after the first change everything goes back. 0 or a result code.
int KorRestoreBackupFile(CRestoreJob& job);

// The cabinet tool the console starts.
std::string CabinetToolPath(const CConsoleRun& run);

}  // namespace korv::backup

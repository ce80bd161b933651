// The installed products as the backup console sees them: one record per
// product type (main product, motion detector, desktop agent) read from the
// registry at start, the machine's name and addresses, the console's path
// variables and the date values written after a successful run.
#pragma once

#include <string>
#include <vector>

#include "korvbackup/backuplog.h"

namespace korv::backup {

enum ProductType { kMainProduct = 0, kMotionDetector = 1, kDesktopAgent = 2 };

// The desktop-agent use flags of the main product (DWORD values of its
// ProductsInfo key), as the installation and the agent programs name them.
inline constexpr const char* kAgentUsedValue = "ConsolierUsed";
inline constexpr const char* kAgentUsedBakValue = "ConsolierUsedBak";

struct CProductRecord {
  int type = kMainProduct;
  std::string stamp;
  std::string productId, productName, installFolder, logFolder, msgboxFolder, versionHist;
  std::string agentUsed, agentUsedBak;  // main product only
  std::string regFileName, infoKey;
  std::vector<std::string> folders;  // what a backup of the product holds
  // Folder names that two entries match without regard to case ("a, b"
  // each): the backup refuses such a product rather than take one of them.
  std::vector<std::string> ambiguous;
};

struct CProductInfo {
  std::vector<CProductRecord> records;
  std::string machineName;
  bool hasAddresses = false;
  std::vector<std::string> addresses;
};

// Registry roots below HKEY_LOCAL_MACHINE by type.
std::string ProductRoot(int type);

void LoadProductRecord(CProductRecord* record);
void LoadProductInfo(CProductInfo* info, const std::string& stamp);
bool AnyProductInstalled(const CProductInfo& info);
void LogProductInfo(const CProductInfo& info, CBackupLog* log);
// Replaces "%korvaneroot%", else "%benchmateroot%", else "%stirwatchroot%"
// (any letter case) by that product's install folder, '\\' read as '/'; in
// backup mode the folder of the result is made when missing.
std::string ExpandPathVariables(const CProductInfo& info, const std::string& path, Mode mode, CBackupLog* log);
// The folders of the product's installation that hold files of settings and
// that a backup of it does not hold (full paths, in name order): no
// program, log, temporary, mail box, record or picture folder, and none of
// the service's copies.
std::vector<std::string> SettingsFoldersLeftOut(const CProductRecord& record);
// Appends the names of the folder's immediate subfolders.
void ListSubfolders(const std::string& folder, std::vector<std::string>* list);
// "BackupDate" or "RestoreDate" into the information key of every installed product.
void WriteBackupRestoreDate(const CProductInfo& info, Mode mode, const std::string& value);

// The path below base named by the parts, each matched to an existing
// entry without regard to case (kept as written where none exists; the
// entry of that very spelling where there is one). Where two entries of
// other spellings match, the part is kept as written and both are named in
// *ambiguous (when given), never one taken in listing order.
std::string ResolveNoCase(const std::string& base, const std::vector<std::string>& parts,
                          std::vector<std::string>* ambiguous = nullptr);

}  // namespace korv::backup

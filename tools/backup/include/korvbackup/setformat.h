// Work files of a backup set: the export INI file, the cabinet list file
// that the cabinet tool packs, the file info list, the registry test file,
// and the data category names by folder.
#pragma once

#include <string>
#include <vector>

#include "korvbackup/backuplog.h"
#include "korvbackup/productinfo.h"

namespace korv::backup {

// 15 characters beginning with ';' (a comment line of a registry file).
inline constexpr const char* kSetMarker = ";KorvaneBkSet01";

std::string ExportIniName(const std::string& stamp);    // KorExportIni_<stamp>.ini
std::string FileInfoListName(const std::string& stamp); // KorExportIMF_<stamp>.ini
inline constexpr const char* kCabListName = "KorExportTMP.txt";
inline constexpr const char* kRegTestName = "KorExportREGTEST.txt";

// The "speechtalk.wrd" file of the system folder.
std::string SpeechTalkPath();

// False when a section could not be written whole; failedProduct names
// the product whose section failed (empty: the common part).
bool KorCreateIniFile(const CProductInfo& info, const std::string& workFolder, const std::string& stamp,
                      std::string* failedProduct = nullptr);
// The cabinet list file and the file info list.
bool WriteFileLists(const CProductInfo& info, const std::string& workFolder, const std::string& stamp,
                    CBackupLog* log);
bool KorCreateRegTestFile(const std::string& workFolder);

// What a set's export INI file says about the machine and the products.
struct CImportProduct {
  int type = kMainProduct;
  std::string productId, productName, installPath, logFolder, msgboxPath, versionHist, fileName;
  std::string agentUsed, agentUsedBak;  // ConsolierUsed, ConsolierUsedBak
  bool restore = false, restoreChecked = false;  // set by the restore's checks
  int relation = -1;  // CompareVersion of the backed-up and the installed version
  bool hasDefFiles = false;  // the set holds definition files of the product
};
struct CImportInfo {
  std::string ipAddress, machineName, form, date, marker;
  std::string systemRoot;  // of the backed-up machine; empty in older sets
  std::vector<CImportProduct> products;
  std::string msgboxPath;  // of the backed-up main product
};
// False when the file cannot be read (the information stays empty).
bool LoadImportInfo(const std::string& iniPath, CImportInfo* info, CBackupLog* log);

// The Japanese name of the data kept in a folder relative to the install
// folder ('\' or '/' separators); empty when none.
std::string DataCategoryName(const std::string& relativeFolder);

}  // namespace korv::backup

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

bool KorCreateIniFile(const CProductInfo& info, const std::string& workFolder, const std::string& stamp);
// The cabinet list file and the file info list.
bool WriteFileLists(const CProductInfo& info, const std::string& workFolder, const std::string& stamp,
                    CBackupLog* log);
bool KorCreateRegTestFile(const std::string& workFolder);

// The Japanese name of the data kept in a folder relative to the install
// folder ('\' or '/' separators); empty when none.
std::string DataCategoryName(const std::string& relativeFolder);

}  // namespace korv::backup

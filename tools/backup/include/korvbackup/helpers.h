// Console helpers: the confirmation before a backup or restore, the work
// folder, the search of an unpacked set, the case-blind text search and
// the comparison of version texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvbackup/backuplog.h"
#include "korvbackup/productinfo.h"

namespace korv::backup {

// "/" and the 7th character when that is a capital A-Z, else empty.
std::string VersionLetterSuffix(const std::string& version);
// 1 installed lower, 0 higher, 3 same number and backup letter higher,
// 2 lower, 4 the same.
int CompareVersion(const std::string& backup, const std::string& installed);
// Position in text of pattern, Latin and full-width capitals folded.
std::optional<size_t> SearchNoCase(const std::string& text, const std::string& pattern);
// The first entry below folder whose name contains name (or equals it
// without regard to case), subfolders searched as they are met.
std::string FindInFolderTree(const std::string& folder, const std::string& name);
// A fresh private folder (0700) under the installation's temp folder,
// held (locked) by this process while it lives; empty when none can be made.
std::string GetWorkFolder(const CProductInfo& info);
// Removes the work folders beside own that no living run holds: what runs
// killed half way left there (extracted sets, exports of the registry).
void RemoveLeftWorkFolders(const std::string& own, CBackupLog* log);

struct CRestoreProduct {
  std::string productId, productName, versionHist;
};
struct CConfirmRestore {
  std::string setDate, machineName;
  int importKind = 0;  // 1: the notification nets only
  std::vector<CRestoreProduct> products;  // marked for restoring
};

// The OK/Cancel question of an interactive run: true for OK.
using QuestionBox = std::function<bool(const std::string& text)>;

// Writes the confirmation to the result log; shows it through box unless
// the set was named on the command line. False when the user cancelled.
bool BuildConfirmation(const CProductInfo& info, const std::string& setPath, bool commandLine,
                       const CConfirmRestore* restore, CBackupLog* log, const QuestionBox& box);

}  // namespace korv::backup

// Restored settings adapted rather than copied: the command permissions of
// the backed-up korvane.ini merged into the installed one, and the
// administrator user and default group made to agree with the restored nets.
#pragma once

#include <string>

#include "korvbackup/backuplog.h"

namespace korv::backup {

bool KorCopyKorIni(const std::string& installedIni, const std::string& backupIni, CBackupLog* log);
// changed: set when a registry value was written; settingsChanged: when the
// user must look at the settings again.
bool KorModifyNetData(const std::string& installFolder, bool* changed, bool* settingsChanged, CBackupLog* log);

}  // namespace korv::backup

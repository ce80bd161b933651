// The file plan of a restore: every installed file or folder that the file
// phases may change, with where its "_Back" copy goes, kept durably in the
// pending folder beside the registry snapshot (korv/restorepending.h, which
// the service's start settles too).
#pragma once

#include "korv/restorepending.h"
#include "korvbackup/backuplog.h"

namespace korv::backup {

using korv::pending::CFilePlan;
using korv::pending::CPlanUnit;
using korv::pending::kFilePlanName;

}  // namespace korv::backup

// The trap list's group copy dialog: the monitor lists' copy dialog over
// the trap monitor's group list.
#pragma once

#include <memory>
#include <string>

#include "korv/mondlg/moncopy.h"

// folder: the trap monitor folder (lib/SnmpMon).
std::unique_ptr<TfmMonCopy> MakeSnmpMonCopy(QWidget* owner, const QString& sourceName, const std::string& folder);

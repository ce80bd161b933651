// Adjustments of a restore to this machine: the monitor definition folders
// and the product's own web position.
#pragma once

#include <string>
#include <vector>

#include "korvbackup/backuplog.h"

namespace korv::backup {

void KorCreateLibFolder(const std::string& installFolder, CBackupLog* log);
// The IPv4 addresses of this machine's interfaces that are up, loopback
// left out (the host name often resolves to a loopback address); false
// when the list cannot be built.
bool InterfaceIpv4Addresses(std::vector<std::string>* out);
// addresses null: the list could not be built and the value stays.
void KorOwnWebPosition(const std::vector<std::string>* addresses, const std::string& machineName, const std::string& port,
                       CBackupLog* log);

}  // namespace korv::backup

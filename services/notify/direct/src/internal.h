// Shared inside the library: the installed hooks with their defaults.
#pragma once
#include <string>

#include "korvnotify/direct.h"

namespace korv::notify::direct_detail {

DirectHooks& Hooks();
time_t Now();
int WriteBlock(int channel, const KorvMrb& m);
// The standby's alive check: the message to the first catcher that takes
// it (sendnotify entry 1, or the hook), *why the outcome (KORMSENDN_*).
int AliveCheckToCatcher(const char* addr, const char* file, const char* port, int* why);
// A zero-terminated field as a string, never past its array.
std::string Bounded(const char* f, size_t size);
// "<installation>/<rel>" (empty when the installation folder is unknown).
std::string InstallFile(const char* rel);

}  // namespace korv::notify::direct_detail

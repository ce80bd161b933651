// Shared inside the library: the installed hooks with their defaults.
#pragma once
#include <string>
#include "korvrecords/textfield.h"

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
// A request record's text field, in either stored form (the size given is its own).
template <size_t N, size_t L>
std::string Bounded(const ::korv::records::TextField<N, L>& f, size_t = N) {
  return ::korv::records::FieldText(f);
}
// "<installation>/<rel>" (empty when the installation folder is unknown).
std::string InstallFile(const char* rel);

}  // namespace korv::notify::direct_detail

// Builds a site the way the product's own programs leave it: `korvinit
// create`, then users, groups, nets with every item kind, calendars and
// schedules written by the class library's writers and the settings classes.
#pragma once
#include <filesystem>
#include <map>
#include <string>

namespace exim_test {

// Fills the installation of the registry's current PATH00 (made by korvinit).
void BuildSite(const std::filesystem::path& install);

// Every file under the folder (relative path -> bytes), for before/after checks.
std::map<std::string, std::string> Tree(const std::filesystem::path& folder);

}  // namespace exim_test

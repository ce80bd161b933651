// Builds a site the way the product's own programs leave it: `korvinit
// create`, then users, groups, nets with every item kind, calendars and
// schedules written by the class library's writers and the settings classes.
#pragma once
#include <filesystem>
#include <map>
#include <string>

class TKorvNet;

namespace exim_test {

// Fills the installation of the registry's current PATH00 (made by korvinit).
void BuildSite(const std::filesystem::path& install);
// One item of the net from its entry text, read by the class library's item
// class of that kind.
void AddItem(TKorvNet& net, const std::string& line);

// Every file under the folder (relative path -> bytes), for before/after checks.
std::map<std::string, std::string> Tree(const std::filesystem::path& folder);

}  // namespace exim_test

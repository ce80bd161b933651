// The data folder a group editor opens, read from the settings.
#pragma once

#include <functional>
#include <string>

namespace korv::mondlg {

// Loads the settings and sets folder to dirOf(); shows the error and
// returns false when they cannot be read.
bool ReadMonDataDir(const std::function<std::string()>& dirOf, std::string& folder);

}  // namespace korv::mondlg

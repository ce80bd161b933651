// The listing output file a monitor list offers first.
#pragma once

#include <string>

namespace korv::mondlg {

// The name last saved under key; its bare file name when its folder is
// gone, and fallback when none was saved.
std::string ReadOutputFileName(const std::string& key, const std::string& fallback);

}  // namespace korv::mondlg

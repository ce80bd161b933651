// The product's temporary folder, shared by the device commands and the
// message editor.
#pragma once
#include <string>

namespace clibutil {

// "<installation folder>/temp", or the system's temporary folder when the
// installation folder is not set; empty when neither can be had. Creates no
// folder.
std::string ProductTempPath();

// The same into buf (at least 521 bytes): 1, or 0 when there is none.
int GetProductTempPath(char* buf);

}  // namespace clibutil

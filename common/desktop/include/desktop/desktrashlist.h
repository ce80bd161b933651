// Deleting a file of the agent with a fall-back to its trash list
// (deskshell's "Trash.dat"), which desktrash works through later.
#pragma once

#include <string>

#include "deskshell.h"

namespace korv::desktop {

// Deletes the file; when that fails it goes to the trash list. True when
// either worked or the file is gone.
bool DeleteOrTrashFile(const std::string& path, const char* routine);

}  // namespace korv::desktop

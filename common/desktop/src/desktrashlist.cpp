#include "desktop/desktrashlist.h"

#include <unistd.h>

#include <cerrno>

#include "desktop/desklog.h"

namespace korv::desktop {

bool DeleteOrTrashFile(const std::string& path, const char* routine) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  if (KorDtpTrashFile(path.c_str(), 3)) return true;
  DtpErrorLog("%s: Failure in deleting(%s)", routine, path.c_str());
  return false;
}

}  // namespace korv::desktop

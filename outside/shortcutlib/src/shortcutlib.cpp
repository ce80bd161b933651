// shortcutlib: symbolic links in place of shell links.
#include "shortcutlib.h"

#include <unistd.h>

#include <cerrno>

extern "C" int KorCreateShortCut(const char* description, const char* shortcut, const char* arguments,
                                 const char* target) {
  if ((description && *description) || (arguments && *arguments) || !shortcut || !*shortcut || !target || !*target) {
    errno = EINVAL;
    return 0;
  }
  // symlink() never replaces an existing name.
  return ::symlink(target, shortcut) == 0 ? 1 : 0;
}

/*
 * Opens shared libraries by soname and keeps each handle for the life of the process; a failed
 * open is not remembered, so a later call tries again.
 */
#include "korv/lazylib.h"

#include <map>
#include <mutex>

namespace korv::lazylib {

void* Open(const char* soname, std::string* why) {
  static std::mutex mu;
  static std::map<std::string, void*> open;
  std::lock_guard lock(mu);
  if (auto it = open.find(soname); it != open.end() && it->second) return it->second;
  ::dlerror();
  void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    if (why) {
      const char* e = ::dlerror();
      *why = e ? e : std::string(soname) + ": cannot be opened";
    }
    return nullptr;
  }
  open[soname] = h;
  return h;
}

}  // namespace korv::lazylib

// A library that leaves a file beside itself when anything loads it.
#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {
struct Loaded {
  Loaded() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&Mark), &info) || !info.dli_fname) return;
    if (FILE* f = std::fopen((std::string(info.dli_fname) + ".loaded").c_str(), "w")) std::fclose(f);
  }
  static void Mark() {}  // only its address is used, to find this library
} loaded;
}  // namespace

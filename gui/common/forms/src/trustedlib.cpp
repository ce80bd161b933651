/*
 * Loads a shared library from an absolute folder after checking type, owner and write permission
 * of that folder, of the resolved file and of the folder it lies in. A refusal returns null and,
 * if the caller passed why, leaves the reason there.
 */
#include "korv/forms/trustedlib.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "korv/sysroot.h"

namespace {

namespace fs = std::filesystem;

// stat() follows links, so the target is what gets judged.
bool Trusted(const fs::path& p, bool wantDir, std::string* why) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) {
    if (why) *why = p.string() + ": not found";
    return false;
  }
  if (wantDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    if (why) *why = p.string() + ": not a " + (wantDir ? "folder" : "file");
    return false;
  }
  const long service = korv::KorvaneUid();
  // A negative service uid leaves root as the only accepted owner.
  if (st.st_uid != 0 && (service < 0 || st.st_uid != static_cast<uid_t>(service))) {
    if (why) *why = p.string() + ": not owned by root or the service account";
    return false;
  }
  // Mode 0755 passes; 0775 fails on the group's write bit.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (why) *why = p.string() + ": writable by others";
    return false;
  }
  return true;
}

}  // namespace

void* KorvLoadTrustedLibrary(const std::string& folder, const std::string& fileName, std::string* why) {
  if (folder.empty() || !fs::path(folder).is_absolute() || fileName.find('/') != std::string::npos) {
    if (why) *why = "no absolute folder";
    return nullptr;
  }
  const fs::path given = fs::path(folder) / fileName;
  std::error_code ec;
  const fs::path real = fs::canonical(given, ec);
  if (ec) {
    if (why) *why = given.string() + ": not found";
    return nullptr;
  }
  // The folder named and the folder the file really lies in must both be safe.
  if (!Trusted(folder, true, why) || !Trusted(real.parent_path(), true, why) || !Trusted(real, false, why))
    return nullptr;
  // Opens the resolved path that was checked, not the link. RTLD_NOW makes unresolved functions
  // fail here instead of at their first call.
  void* h = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && why) *why = ::dlerror();
  return h;
}

std::string KorvProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

#include "korv/trustedlib.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korv {

namespace fs = std::filesystem;

namespace {

// Empty when the entry is safe: no link (the path was resolved, so one here
// means it changed under us), owned by root or us, writable by no one else.
std::string Unsafe(const fs::path& p, bool folder) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return p.string() + ": not found";
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return p.string() + (folder ? ": not a folder" : ": not a plain file");
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return p.string() + ": owned by uid " + std::to_string(st.st_uid) + ", neither root nor this process's user";
  const bool sticky = folder && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) return p.string() + ": writable by group or others";
  return {};
}

// The check on the real file, which *real receives: the one to load, as a
// link in a shared folder may be pointed elsewhere after we resolved it.
std::string Check(const fs::path& path, fs::path* real) {
  if (path.empty() || !path.is_absolute()) return path.string() + ": not an absolute path";
  std::error_code ec;
  *real = fs::canonical(path, ec);
  if (ec) return path.string() + ": not found";
  const std::string via = *real == path ? std::string() : " (reached by " + path.string() + ")";
  if (std::string why = Unsafe(*real, false); !why.empty()) return why + via;
  for (fs::path dir = real->parent_path();; dir = dir.parent_path()) {
    if (std::string why = Unsafe(dir, true); !why.empty()) return why + via;
    if (dir == dir.root_path()) break;
  }
  return {};
}

}  // namespace

std::string UntrustedLibrary(const fs::path& path) {
  fs::path real;
  return Check(path, &real);
}

void* LoadTrustedLibrary(const fs::path& path, std::string* why) {
  fs::path real;
  if (std::string refused = Check(path, &real); !refused.empty()) {
    if (why) *why = "refused to load " + refused;
    return nullptr;
  }
  void* h = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && why) {
    const char* e = ::dlerror();
    *why = e ? e : real.string() + ": does not load";
  }
  return h;
}

}  // namespace korv

#include "korv/filemode.h"
#include "korvmail/tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "korv/path.h"
#include "korv/sysroot.h"
#include "korvmail/boxes.h"

namespace korv::mail {

std::optional<std::string> TempFolder() {
  auto t = InstallSubFolder("temp");
  if (!t) {
    errno = ENOENT;
    return std::nullopt;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(*t, ec)) korv::EnsureDir(*t);
  return t;
}

namespace {

std::string UniquePart() {
  static std::atomic<unsigned> counter{0};
  // On the heap of a thread that draws, not 5 kB of every thread's
  // thread-local storage (see KorvRandom).
  thread_local std::unique_ptr<std::mt19937> rng;
  if (!rng) rng = std::make_unique<std::mt19937>(std::random_device{}());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%x%04x%04x", static_cast<unsigned>(getpid()) & 0xFFFFF,
                counter.fetch_add(1) & 0xFFFF, static_cast<unsigned>((*rng)()) & 0xFFFF);
  return buf;
}

std::optional<std::string> CreateWithSuffix(const std::string& folder, std::string_view prefix,
                                            std::string_view suffix) {
  if (!path::IsSafeFileName(std::string(prefix) + "x")) {
    errno = EINVAL;
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string full = path::Join(folder, std::string(prefix) + UniquePart() + std::string(suffix));
    int fd = korv::files::Create(full.c_str(), korv::files::Kind::File, O_WRONLY);
    if (fd >= 0) {
      ::close(fd);
      return full;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CreateUniqueFile(const std::string& folder, std::string_view prefix) {
  return CreateWithSuffix(folder, prefix, ".tmp");
}

std::string ReplaceExtension(const std::string& p, std::string_view extension) {
  size_t slash = p.find_last_of('/');
  size_t dot = p.find_last_of('.');
  std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? p.substr(0, dot) : p;
  return base + std::string(extension);
}

std::optional<std::string> CreateTempFileWithExt(const std::string& folder, std::string_view prefix,
                                                 std::string_view extension) {
  std::string ext(extension);
  if (ext.empty() || ext.size() > 7) ext = ".tmp";
  if (ext[0] != '.') ext = "." + ext;
  if (ext == ".tmp") return CreateUniqueFile(folder, prefix);
  std::vector<std::string> aside;
  std::optional<std::string> result;
  for (int attempt = 0; attempt < 100 && !result; ++attempt) {
    auto tmp = CreateUniqueFile(folder, prefix);
    if (!tmp) break;
    std::string want = ReplaceExtension(*tmp, ext);
    // link() fails when the name is taken, so two writers never share one.
    if (::link(tmp->c_str(), want.c_str()) == 0) {
      ::unlink(tmp->c_str());
      result = want;
    } else {
      aside.push_back(*tmp);
    }
  }
  int e = errno;
  for (const auto& a : aside) ::unlink(a.c_str());
  errno = e;
  return result;
}

}  // namespace korv::mail

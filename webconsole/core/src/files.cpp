// Files named by a request, held beneath their folder.
#include "webcore/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "korv/path.h"
#include "korv/sysroot.h"
#include "korvdat.h"

namespace korv::webcore {

namespace {


std::string RealPathOf(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

bool MountId(int fd, uint64_t& id) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) return false;
  id = sx.stx_mnt_id;
  return true;
}

}  // namespace

std::optional<std::string> RequestRelative(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s[0] == '/') return std::nullopt;
  if (s.size() >= 2 && s[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find('/', pos);
    if (end == std::string::npos) end = s.size();
    const std::string part = s.substr(pos, end - pos);
    if (part.find('\0') != std::string::npos) return std::nullopt;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

bool InSystemRoot(int fd) {
  const std::string real = RealPathOf(fd);
  if (real.empty()) return true;  // cannot tell: treat as protected
  std::error_code ec;
  const auto root = std::filesystem::weakly_canonical(korv::SysRoot(), ec);
  if (ec || root.empty()) return true;
  const std::string r = root.string();
  return real == r || (real.size() > r.size() && real.compare(0, r.size(), r) == 0 && real[r.size()] == '/');
}

bool SameMount(int a, int b) {
  uint64_t ia = 0, ib = 0;
  return MountId(a, ia) && MountId(b, ib) && ia == ib;
}

int OpenInside(const std::string& folder, std::string_view rel, int flags, mode_t mode) {
  const int root = korv::path::OpenBeneath(folder, ".", O_RDONLY | O_DIRECTORY);
  if (root < 0) return -1;
  const int fd = korv::path::OpenBeneathAt(root, rel.empty() ? std::string_view(".") : rel, flags, mode);
  if (fd < 0) {
    const int err = errno;
    ::close(root);
    errno = err;
    return -1;
  }
  int err = 0;
  if (!SameMount(root, fd))
    err = EXDEV;
  else if (InSystemRoot(fd))
    err = EPERM;
  ::close(root);
  if (err) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace korv::webcore

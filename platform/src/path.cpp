/*
 * Turns Windows-style paths into local ones and works on files below a given root folder. The
 * first half is mostly text work: mapping, joining and comparing paths. The second half opens,
 * creates and deletes relative to a descriptor of the root, with the kernel refusing a path that
 * climbs out or meets a symbolic link. RelativeBeneath links the two, giving the relative form
 * that OpenBeneath and MakeDirsBeneath take. Failures there come back as -1 with errno set, or as
 * the errno value itself.
 */
#include "korv/path.h"

#include "korv/filemode.h"
#include "korv/storeguard.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

namespace korv::path {

std::string MapWindowsPath(std::string_view windowsPath) {
  // Text without a backslash is returned as it is, so "C:/dir" keeps its drive prefix here;
  // RelativeBeneath strips that form itself.
  if (windowsPath.find('\\') == std::string_view::npos) return std::string(windowsPath);
  std::string_view rest = windowsPath;
  // "X:" drive prefix: dropped, so "X:\dir" becomes the absolute "/dir".
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0])))
    rest.remove_prefix(2);
  std::string out(rest);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// A leading slash in name does not make it replace dir: "/a/" and "/b" give "/a/b". An empty dir
// returns name untouched, leading slashes included.
std::string Join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// An absolute folder name wins over the other two arguments. Otherwise "mail", "in\" and install
// "/opt/x" give "/opt/x/mail/in". The result is empty when there is no folder name, no message box
// path, or a relative one without install.
std::string MailBoxFolder(std::string_view msgBoxPath, std::string_view folderName, std::string_view install) {
  auto trimmed = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  std::string name = MapWindowsPath(folderName);
  if (name.empty()) return {};
  if (name.front() == '/') return trimmed(name);
  std::string root = MapWindowsPath(msgBoxPath);
  if (!root.empty() && root.front() != '/') root = install.empty() ? std::string() : Join(install, root);
  if (root.empty()) return {};
  return trimmed(Join(root, name));
}

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char ch : name) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below 0x20; as
    // unsigned they pass, so UTF-8 names are accepted.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

namespace {

// Resolves links in the part of the path that exists and keeps the rest as text; if that fails,
// falls back to the absolute path, then to p as given.
std::filesystem::path Normalised(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path r = std::filesystem::weakly_canonical(p, ec);
  if (ec) {
    r = std::filesystem::absolute(p, ec);
    if (ec) r = p;
  }
  return r.lexically_normal();
}

}  // namespace

bool IsInside(const std::filesystem::path& base, const std::filesystem::path& p) {
  if (base.empty() || p.empty()) return false;
  const auto parts = [](const std::filesystem::path& x) {
    std::vector<std::filesystem::path> v;
    // A trailing slash yields an empty last element. Counted, it would make "/data/" one part
    // longer than "/data" and so seem to lie inside it.
    for (const auto& e : x)
      if (!e.empty() && e != ".") v.push_back(e);
    return v;
  };
  const auto b = parts(Normalised(base));
  // A relative p is taken from base, not from the working directory. Comparing whole parts keeps
  // "/data2" out of "/data".
  const auto q = parts(Normalised(p.is_relative() ? base / p : p));
  // Strictly below: all of base's parts, then at least one more.
  if (q.size() <= b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] != q[i]) return false;
  return true;
}

std::string ObjectNameFromPath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\' || c == '/') c = '_';
  return out;
}

// With root "/srv/store", "C:\srv\store\a\.\b" gives "a/b", the root itself gives "." and
// "/srv/other/a" gives nullopt. Only text is compared, and ".." parts stay in the result for the
// kernel to judge when the path is opened.
std::optional<std::string> RelativeBeneath(const std::filesystem::path& root, std::string_view path) {
  std::string p = MapWindowsPath(path);
  // A drive prefix written with forward slashes ("C:/dir") counts as absolute.
  if (p.size() >= 3 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])) && p[2] == '/') p.erase(0, 2);
  if (p.empty()) return std::nullopt;
  std::vector<std::string> parts;
  auto split = [](std::string_view s) {
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos <= s.size()) {
      size_t slash = s.find('/', pos);
      std::string_view part = s.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
      if (!part.empty() && part != ".") v.emplace_back(part);
      if (slash == std::string_view::npos) break;
      pos = slash + 1;
    }
    return v;
  };
  if (p.front() == '/') {
    const auto r = split(root.lexically_normal().string());
    const auto q = split(p);
    if (q.size() < r.size()) return std::nullopt;
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i] != q[i]) return std::nullopt;
    parts.assign(q.begin() + static_cast<std::ptrdiff_t>(r.size()), q.end());
  } else {
    parts = split(p);
  }
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) out = ".";
  return out;
}

int OpenBeneathAt(int rootFd, std::string_view rel, int flags, mode_t mode) {
  std::string r(rel.empty() ? std::string_view(".") : rel);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  // These limits cover the path below rootFd, not how the caller reached the root: "..", if it
  // leaves the root, and links met on the way make the open fail.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  // EAGAIN comes when a rename or mount elsewhere kept the kernel from vouching for a ".." step;
  // trying again is the expected answer.
  do {
    fd = ::syscall(SYS_openat2, rootFd, r.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return static_cast<int>(fd);
}

int OpenBeneath(const std::filesystem::path& root, std::string_view rel, int flags, mode_t mode) {
  const int dfd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  const int fd = OpenBeneathAt(dfd, rel, flags, mode);
  // Closing dfd could overwrite the errno the caller needs.
  const int e = errno;
  ::close(dfd);
  errno = e;
  return fd;
}

int MakeDirsBeneath(const std::filesystem::path& root, std::string_view rel, mode_t mode) {
  const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return errno;
  int err = 0;
  std::string sofar;
  size_t pos = 0;
  const std::string r(rel);
  while (pos <= r.size() && err == 0) {
    size_t slash = r.find('/', pos);
    std::string part = r.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? r.size() + 1 : slash + 1;
    if (part.empty() || part == ".") continue;
    // For "a/b" the passes use parent "." with sofar "a", then parent "a" with sofar "a/b". Each
    // is opened afresh from rootFd, so the whole path is checked at every level.
    const std::string parent = sofar.empty() ? "." : sofar;
    sofar = sofar.empty() ? part : sofar + "/" + part;
    if (part == "..") {
      // Checked by the kernel: a ".." that would climb out fails here.
      const int t = OpenBeneathAt(rootFd, sofar, O_PATH | O_DIRECTORY);
      if (t < 0) err = errno;
      else ::close(t);
      continue;
    }
    const int pfd = OpenBeneathAt(rootFd, parent, O_PATH | O_DIRECTORY);
    if (pfd < 0) {
      err = errno;
      break;
    }
    if (::mkdirat(pfd, part.c_str(), mode & 0777) == 0) {
      // The folder rule whatever the umask; another mode as asked.
      if (mode == files::kFolderMode)
        (void)files::AdoptFolderAt(pfd, part.c_str());
      else
        (void)::fchmodat(pfd, part.c_str(), mode, 0);
    } else if (errno != EEXIST) {
      err = errno;
    }
    ::close(pfd);
    if (err == 0) {
      // An existing name must be a real folder, not a link to one.
      const int t = OpenBeneathAt(rootFd, sofar, O_PATH | O_DIRECTORY);
      if (t < 0) err = errno;
      else ::close(t);
    }
  }
  ::close(rootFd);
  return err;
}

int UnlinkBeneath(const std::filesystem::path& root, std::string_view name) {
  if (!IsSafeFileName(name)) return EINVAL;
  const int dfd = OpenBeneath(root, ".", O_PATH | O_DIRECTORY);
  if (dfd < 0) return errno;
  const std::string n(name);
  // Asked before the unlink, since a deleted name cannot be brought back; a non-empty answer means
  // refusal.
  if (!korv::pending::RefuseFileStore(Join(root.string(), n)).empty()) {
    ::close(dfd);
    return korv::pending::kRefusedErrno;
  }
  const int rc = ::unlinkat(dfd, n.c_str(), 0);
  const int err = rc == 0 ? 0 : errno;
  ::close(dfd);
  return err;
}

// Reads by offset from 0, so the descriptor's own position neither matters nor moves. On failure
// content keeps what was read and errno is set.
bool ReadWholeFd(int fd, std::string& content) {
  // Straight into the string, sized by the file: a large buffer on the
  // stack is touched whole by the stack probes in every thread that reads a
  // file, and stays resident for as long as the thread runs. What the file
  // grew by since, through one page on the stack.
  content.clear();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) content.resize(static_cast<size_t>(st.st_size));
  char more[4096];
  for (size_t at = 0;;) {
    const bool direct = at < content.size();
    char* to = direct ? content.data() + at : more;
    const size_t want = direct ? content.size() - at : sizeof more;
    const ssize_t n = ::pread(fd, to, want, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      content.resize(std::min(at, content.size()));
      errno = e;
      return false;
    }
    if (n == 0) {
      // Cuts the unread tail when the file turned out shorter than fstat said.
      content.resize(at);
      return true;
    }
    if (!direct) content.append(more, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
  }
}

}  // namespace korv::path

#include "korv/filemode.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "korv/profile.h"
#include "korv/storeguard.h"
#include "korv/sysroot.h"

namespace korv::files {

namespace fs = std::filesystem;

namespace {

std::atomic<long> g_owner{-1};

// The owner and group a new entry made by this process gets: for root the
// hand-over owner and the group korvane; for anyone else only the group
// (allowed to a member), where a folder without the set-group-ID bit gave
// another one.
void OwnNew(int fd) {
  const long gid = KorvaneGid();
  if (::geteuid() == 0) {
    const long owner = g_owner.load();
    if (gid >= 0 || owner >= 0)
      (void)!::fchown(fd, owner >= 0 ? static_cast<uid_t>(owner) : static_cast<uid_t>(-1),
                      gid >= 0 ? static_cast<gid_t>(gid) : static_cast<gid_t>(-1));
    return;
  }
  struct stat st {};
  if (gid >= 0 && ::fstat(fd, &st) == 0 && st.st_gid != static_cast<gid_t>(gid))
    (void)!::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid));
}

// fchmod through a descriptor that may be an O_PATH one.
int ChmodFd(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return errno;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::chmod(proc.c_str(), mode) == 0 ? 0 : errno;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

int WriteAll(int fd, std::span<const std::string_view> pieces) {
  for (std::string_view p : pieces)
    while (!p.empty()) {
      const ssize_t n = ::write(fd, p.data(), p.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? EIO : errno;
      p.remove_prefix(static_cast<size_t>(n));
    }
  return 0;
}

int SyncFolderOf(const fs::path& file) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd < 0) return errno;
  while (::fsync(d.fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

}  // namespace

void HandOverTo(long uid) { g_owner.store(uid); }
long NewOwner() { return g_owner.load(); }

int Adopt(int fd, Kind kind) {
  OwnNew(fd);  // before the mode: a change of owner clears set-ID bits
  return ChmodFd(fd, ModeOf(kind));
}

int AdoptReplacing(int fd, Kind kind, const struct stat& old) {
  const long gid = KorvaneGid();
  if (::geteuid() == 0) {
    (void)!::fchown(fd, old.st_uid, gid >= 0 ? static_cast<gid_t>(gid) : old.st_gid);
  } else {
    struct stat st {};
    const gid_t want = gid >= 0 ? static_cast<gid_t>(gid) : old.st_gid;
    if (::fstat(fd, &st) == 0 && st.st_gid != want) (void)!::fchown(fd, static_cast<uid_t>(-1), want);
  }
  return ChmodFd(fd, ReplacedMode(old.st_mode, kind));
}

int SettleAt(int dirFd, const char* name, Kind kind) {
  Fd fd(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  const long gid = KorvaneGid();
  if (::geteuid() == 0) {
    const long owner = g_owner.load();
    if (gid >= 0 || owner >= 0)
      (void)!::fchownat(fd.fd, "", owner >= 0 ? static_cast<uid_t>(owner) : static_cast<uid_t>(-1),
                        gid >= 0 ? static_cast<gid_t>(gid) : static_cast<gid_t>(-1), AT_EMPTY_PATH);
  } else if (gid >= 0 && st.st_gid != static_cast<gid_t>(gid)) {
    (void)!::fchownat(fd.fd, "", static_cast<uid_t>(-1), static_cast<gid_t>(gid), AT_EMPTY_PATH);
  }
  return ChmodFd(fd.fd, ModeOf(kind));
}

int Settle(const fs::path& file, Kind kind) { return SettleAt(AT_FDCWD, file.c_str(), kind); }

int LinkUnnamedAt(int fd, int dirFd, const char* name) {
  // Kernels from 6.10 link a file by its descriptor for its opener; older
  // ones only for CAP_DAC_READ_SEARCH (ENOENT otherwise). The /proc path
  // costs a walk through /proc on every link.
  if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT) return -1;
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, dirFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : -1;
}

// Made unnamed with its mode and owners, then linked: a file made under
// the creator's umask (0640 from root under 022) would show for a moment
// to a member of the group as one it cannot open. -2: no unnamed file
// here (the file system or /proc), made the plain way.
int CreateWholeAt(int dirFd, const char* name, Kind kind, int flags) {
  const std::string n(name);
  const size_t slash = n.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : n.substr(0, slash);
  Fd t(::openat(dirFd, dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, ModeOf(kind)));
  if (t.fd < 0) return -2;
  if (const int e = Adopt(t.fd, kind); e != 0) {
    errno = e;
    return -1;
  }
  if (LinkUnnamedAt(t.fd, dirFd, name) != 0) return errno == EEXIST ? -1 : -2;
  // Held by its name (the unnamed descriptor reads as a removed file); a
  // new file has nothing to cut.
  const int fd = ::openat(dirFd, name, (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC);
  struct stat a {}, b {};
  if (fd >= 0 && ::fstat(fd, &a) == 0 && ::fstat(t.fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return fd;
  if (fd >= 0) ::close(fd);
  errno = EEXIST;  // taken away or replaced meanwhile: another's now
  return -1;
}

int CreateAt(int dirFd, const char* name, Kind kind, int flags) {
  if (const int whole = CreateWholeAt(dirFd, name, kind, flags); whole != -2) return whole;
  const int fd = ::openat(dirFd, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ModeOf(kind));
  if (fd < 0) return -1;
  if (const int e = Adopt(fd, kind); e != 0) {
    ::close(fd);
    ::unlinkat(dirFd, name, 0);
    errno = e;
    return -1;
  }
  return fd;
}

int Create(const fs::path& file, Kind kind, int flags) { return CreateAt(AT_FDCWD, file.c_str(), kind, flags); }

int OpenOrCreate(const fs::path& file, Kind kind, int flags) {
  flags &= ~(O_CREAT | O_EXCL);
  for (int round = 0; round < 2; ++round) {
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int made = Create(file, kind, flags & ~O_NOFOLLOW);
    if (made >= 0 || errno != EEXIST) return made;  // else made by another meanwhile
  }
  errno = EEXIST;
  return -1;
}

int EnsureFile(const fs::path& file, Kind kind) {
  const int fd = OpenOrCreate(file, kind, O_WRONLY | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

std::FILE* OpenStream(const fs::path& file, Kind kind, const char* how) {
  const std::string_view h(how ? how : "");
  const bool plus = h.find('+') != std::string_view::npos;
  int flags = plus ? O_RDWR : O_WRONLY;
  if (h.starts_with("w")) flags |= O_TRUNC;
  else if (h.starts_with("a")) flags |= O_APPEND;
  else {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = OpenOrCreate(file, kind, flags);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, how);
  if (!f) {
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

int OpenToRewrite(const fs::path& file, Kind kind) {
  for (int round = 0; round < 2; ++round) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) return -1;
      const int made = Create(file, kind);
      if (made >= 0 || errno != EEXIST) return made;
      continue;  // made by someone else meanwhile
    }
    struct stat st {};
    int e = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (e == 0 && ::ftruncate(fd, 0) != 0) e = errno;
    if (e == 0) e = AdoptReplacing(fd, kind, st);
    if (e == 0) {
      (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    ::close(fd);
    errno = e;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

int Replace(const fs::path& file, std::span<const std::string_view> pieces, Kind kind, bool syncFolder) {
  if (!korv::pending::RefuseFileStore(file.string()).empty()) return korv::pending::kRefusedErrno;
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  // Hidden, in the same folder, so the rename stays on one file system.
  std::string tmpl = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.fd < 0) return errno;
  const auto fail = [&](int e) {
    ::unlink(tmpl.c_str());
    return e ? e : EIO;
  };
  struct stat old {};
  const bool replacing = ::lstat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (const int e = replacing ? AdoptReplacing(fd.fd, kind, old) : Adopt(fd.fd, kind); e != 0) return fail(e);
  if (const int e = WriteAll(fd.fd, pieces); e != 0) return fail(e);
  while (::fsync(fd.fd) != 0)
    if (errno != EINTR) return fail(errno);
  const int closing = fd.fd;
  fd.fd = -1;
  if (::close(closing) != 0) return fail(errno);
  if (::rename(tmpl.c_str(), file.c_str()) != 0) return fail(errno);
  // Readers that keep settings files look at theirs again.
  korv::profile::SettingsChanged();
  const int synced = syncFolder ? SyncFolderOf(file) : 0;
  if (synced == 0) korv::startread::StoredFile(file.string());
  return synced;
}

int Remove(const fs::path& file) {
  if (!korv::pending::RefuseFileStore(file.string()).empty()) return korv::pending::kRefusedErrno;
  if (::unlink(file.c_str()) != 0) return errno;
  korv::profile::SettingsChanged();
  korv::startread::StoredFile(file.string());
  return 0;
}

int RemoveTree(const fs::path& dir) {
  if (!korv::pending::RefuseFileStore(dir.string()).empty()) return korv::pending::kRefusedErrno;
  std::error_code ec;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errno;
  fs::remove_all(dir, ec);
  if (ec) return ec.value() ? ec.value() : EIO;
  korv::profile::SettingsChanged();
  korv::startread::StoredFile(dir.string());
  return 0;
}

int Rename(const fs::path& from, const fs::path& to) {
  for (const fs::path* p : {&from, &to})
    if (!korv::pending::RefuseFileStore(p->string()).empty()) return korv::pending::kRefusedErrno;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  korv::profile::SettingsChanged();
  korv::startread::StoredFile(to.string());
  return 0;
}

int Replace(const fs::path& file, std::string_view bytes, Kind kind, bool syncFolder) {
  const std::string_view one[] = {bytes};
  return Replace(file, std::span<const std::string_view>(one), kind, syncFolder);
}

int AdoptFolderAt(int dirFd, const char* name) {
  Fd fd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return errno;
  if (::geteuid() != 0 && st.st_uid != ::geteuid()) return EPERM;  // someone else's: left as it is
  OwnNew(fd.fd);
  return ChmodFd(fd.fd, kFolderMode);
}

int AdoptFolder(const fs::path& dir) { return AdoptFolderAt(AT_FDCWD, dir.c_str()); }

// Made under a hidden name beside its own, brought under the rule, then
// renamed into place: a folder made under the creator's umask (2750 from
// root under 022) would show for a moment to a member of the group as one
// it cannot make files in.
int MkDir(const fs::path& dir) {
  const fs::path name = dir.filename().empty() ? dir.parent_path() : dir;
  const fs::path parent = name.has_parent_path() ? name.parent_path() : fs::path(".");
  // Most calls find it there: answered as mkdir would, without a work folder.
  struct stat there {};
  if (::lstat(name.c_str(), &there) == 0) {
    errno = EEXIST;
    return -1;
  }
  std::string work = (parent / ("." + name.filename().string() + ".XXXXXX")).string();
  if (::mkdtemp(work.data()) != nullptr) {
    (void)AdoptFolder(work);  // a mode not set leaves the umask's, never wider
    if (::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    ::rmdir(work.c_str());
    if (e != EINVAL && e != ENOSYS) {
      errno = e;
      return -1;
    }
    // A file system without an exclusive rename: made the plain way.
  }
  if (::mkdir(name.c_str(), 0770) != 0) return -1;
  (void)AdoptFolder(name);
  return 0;
}

bool MakeFolder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  // The system root is made by the set-up of an installation alone.
  if (korv::detail::RootNotToBeMade(dir)) {
    errno = ENOENT;
    return false;
  }
  if (dir.has_parent_path() && dir.parent_path() != dir && !MakeFolder(dir.parent_path())) return false;
  return MkDir(dir) == 0 || (errno == EEXIST && fs::is_directory(dir, ec));
}

bool MakeProgramFolder(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path() && !MakeFolder(dir.parent_path())) return false;
  if (::mkdir(dir.c_str(), kProgramFolderMode) != 0 && errno != EEXIST) return false;
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return false;
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return false;
  if (::geteuid() == 0 && st.st_uid != 0) (void)!::fchown(fd.fd, 0, static_cast<gid_t>(-1));
  if (::geteuid() == 0 || st.st_uid == ::geteuid()) (void)ChmodFd(fd.fd, kProgramFolderMode);
  return true;
}

bool PWriteAll(int fd, const void* p, size_t n, off_t at) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, c, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

bool PReadAll(int fd, void* p, size_t n, off_t at) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t r = ::pread(fd, c, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    c += r;
    n -= static_cast<size_t>(r);
    at += r;
  }
  return true;
}

int StatNoTimes(int dirFd, const char* path, int flags, struct stat* st) {
  static std::atomic<bool> noStatx{false};
  if (!noStatx.load(std::memory_order_relaxed)) {
    struct statx x {};
    constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE |
                               STATX_BLOCKS;
    if (::statx(dirFd, path, flags, kMask, &x) == 0) {
      *st = {};
      st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
      st->st_ino = x.stx_ino;
      st->st_mode = x.stx_mode;
      st->st_nlink = x.stx_nlink;
      st->st_uid = x.stx_uid;
      st->st_gid = x.stx_gid;
      st->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
      st->st_size = static_cast<off_t>(x.stx_size);
      st->st_blksize = static_cast<blksize_t>(x.stx_blksize);
      st->st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
      return 0;
    }
    // A kernel or filter without statx: the times come along.
    if (errno != ENOSYS && errno != EPERM) return -1;
    noStatx.store(true, std::memory_order_relaxed);
  }
  if (::fstatat(dirFd, path, st, flags) != 0) return -1;
  st->st_atim = st->st_mtim = st->st_ctim = {};
  return 0;
}

}  // namespace korv::files

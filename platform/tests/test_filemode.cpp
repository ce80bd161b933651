// The installation's rule of modes: every way of making or replacing a file
// or folder gives the kind's mode whatever the umask, narrows a wider old
// mode, never widens a narrower one, keeps the group korvane, and a set-up
// run hands what root makes to the service account.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korv/filemode.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace korv {
namespace {

namespace fs = std::filesystem;
using files::Kind;

struct stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}
mode_t ModeOf(const fs::path& p) { return StatOf(p).st_mode & 07777; }

class FileModeTest : public test::KorvTest {
 protected:
  fs::path Dir() { return SysRoot() / "modes"; }
  // The group korvane where this process may give it (root, or a member).
  void ExpectKorvaneGroup(const fs::path& p) {
    const long gid = KorvaneGid();
    if (gid < 0 || (::geteuid() != 0 && !Member(gid))) return;
    EXPECT_EQ(StatOf(p).st_gid, static_cast<gid_t>(gid)) << p;
  }
  static bool Member(long gid) {
    std::vector<gid_t> groups(static_cast<size_t>(::getgroups(0, nullptr)) + 1);
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
      if (groups[static_cast<size_t>(i)] == static_cast<gid_t>(gid)) return true;
    return ::getegid() == static_cast<gid_t>(gid);
  }
};

// What each writer makes, under umasks that would narrow or widen it.
TEST_F(FileModeTest, NewEntriesTakeTheirKindsModeWhateverTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const mode_t saved = ::umask(mask);
    const fs::path d = Dir() / std::to_string(mask) / "deeper";
    ASSERT_TRUE(files::MakeFolder(d));
    ::close(files::Create(d / "file", Kind::File));
    ::close(files::Create(d / "secret", Kind::Secret));
    ASSERT_EQ(files::Replace(d / "replaced", "text", Kind::File), 0);
    ASSERT_EQ(files::Replace(d / "replaced.key", "text", Kind::Secret), 0);
    const int fd = files::OpenToRewrite(d / "export", Kind::Secret);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(files::MkDir(d / "one"), 0);
    ASSERT_TRUE(files::MakeProgramFolder(d / "program"));
    const int lock = files::OpenOrCreate(d / "lock", Kind::File, O_RDWR);
    ASSERT_GE(lock, 0);
    ::close(lock);
    std::FILE* stream = files::OpenStream(d / "stream", Kind::File, "wb");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    ::umask(saved);
    const std::vector<std::pair<fs::path, mode_t>> want = {
        {d.parent_path(), 02770}, {d, 02770},           {d / "one", 02770},        {d / "program", 0755},
        {d / "file", 0660},       {d / "secret", 0600}, {d / "replaced", 0660},    {d / "replaced.key", 0600},
        {d / "export", 0600},     {d / "lock", 0660},   {d / "stream", 0660},
    };
    for (const auto& [path, mode] : want) {
      EXPECT_EQ(ModeOf(path), mode) << path;
      if (mode != 0755) ExpectKorvaneGroup(path);
    }
  }
}

// A folder or file never shows under its name with its maker's umask, not
// even for a moment: a member of the group that finds a folder another
// process just made (root's, under 022) must be able to make files in it.
TEST_F(FileModeTest, ANewEntryShowsUnderItsNameWithItsKindsModeOnly) {
  const fs::path parent = Dir() / "watched";
  ASSERT_TRUE(files::MakeFolder(parent));
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, parent.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  const mode_t saved = ::umask(077);
  std::atomic<bool> done{false};
  std::thread maker([&] {
    for (int i = 0; i < 2000; ++i) {
      (void)files::MkDir(parent / ("d" + std::to_string(i)));
      ::close(files::Create(parent / ("f" + std::to_string(i)), Kind::File));
    }
    done = true;
  });
  std::vector<std::string> narrow;
  size_t seen = 0;
  alignas(struct inotify_event) char buf[64 * 1024];
  for (bool last = false; !last;) {
    last = done.load();  // one more read after the maker ended
    pollfd p{in, POLLIN, 0};
    (void)::poll(&p, 1, last ? 0 : 100);
    for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;)
      for (char* at = buf; at < buf + n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(at);
        at += sizeof(struct inotify_event) + ev->len;
        if (ev->len == 0 || ev->name[0] == '.') continue;  // a maker's hidden work name
        struct stat st {};
        if (::fstatat(dirFd, ev->name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++seen;
        const mode_t want = S_ISDIR(st.st_mode) ? files::kFolderMode : files::kFileMode;
        if ((st.st_mode & 07777) != want) narrow.push_back(std::string(ev->name));
      }
  }
  maker.join();
  ::umask(saved);
  ::close(dirFd);
  ::close(in);
  EXPECT_GT(seen, 0u);
  EXPECT_TRUE(narrow.empty()) << narrow.size() << " seen narrow, the first " << narrow.front();
  EXPECT_EQ(ModeOf(parent / "d1999"), files::kFolderMode);
  // A name that is there, a folder or a file, is refused as mkdir does.
  for (const char* there : {"d1999", "f0"}) {
    errno = 0;
    EXPECT_EQ(files::MkDir(parent / there), -1) << there;
    EXPECT_EQ(errno, EEXIST) << there;
  }
}

// Opened again, a file is the same file: its mode and bytes as they were,
// appended to or emptied as asked; a stream's way of opening is checked.
TEST_F(FileModeTest, OpenedAgainAFileKeepsItsModeAndIsAppendedOrEmptied) {
  ASSERT_TRUE(files::MakeFolder(Dir()));
  const fs::path f = Dir() / "journal";
  test::WriteFileBytes(f, "one\n");
  ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
  std::FILE* a = files::OpenStream(f, Kind::File, "ab");
  ASSERT_NE(a, nullptr);
  std::fputs("two\n", a);
  std::fclose(a);
  EXPECT_EQ(test::ReadFileBytes(f), "one\ntwo\n");
  EXPECT_EQ(ModeOf(f), 0640u);
  const int fd = files::OpenOrCreate(f, Kind::File, O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(test::ReadFileBytes(f), "");
  EXPECT_EQ(ModeOf(f), 0640u);
  errno = 0;
  EXPECT_EQ(files::OpenStream(f, Kind::File, "r"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(files::OpenOrCreate(Dir() / "none" / "x", Kind::File, O_WRONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A replaced file keeps its mode unless it is wider than its kind's.
TEST_F(FileModeTest, ReplacementsNarrowAWiderModeAndNeverWidenANarrowerOne) {
  struct Case {
    mode_t old;
    Kind kind;
    mode_t want;
  };
  const Case cases[] = {
      {0644, Kind::File, 0640},   {0666, Kind::File, 0660},   {0640, Kind::File, 0640}, {0600, Kind::File, 0600},
      {0440, Kind::File, 0440},   {0660, Kind::Secret, 0600}, {0604, Kind::Secret, 0600},
      {04755, Kind::File, 0640},
  };
  ASSERT_TRUE(files::MakeFolder(Dir()));
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.old) + " " + std::to_string(static_cast<int>(c.kind)));
    const fs::path replaced = Dir() / ("replaced" + std::to_string(i));
    const fs::path rewritten = Dir() / ("rewritten" + std::to_string(i++));
    for (const fs::path& p : {replaced, rewritten}) {
      test::WriteFileBytes(p, "old");
      ASSERT_EQ(::chmod(p.c_str(), c.old), 0);
    }
    ASSERT_EQ(files::Replace(replaced, "new", c.kind), 0);
    const int fd = files::OpenToRewrite(rewritten, c.kind);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    for (const fs::path& p : {replaced, rewritten}) {
      EXPECT_EQ(ModeOf(p), c.want) << p;
      EXPECT_EQ(test::ReadFileBytes(p), "new") << p;
      ExpectKorvaneGroup(p);
    }
  }
}

// Never through a link someone planted at the name.
TEST_F(FileModeTest, LinksAtTheNameAreNeverWrittenThrough) {
  ASSERT_TRUE(files::MakeFolder(Dir()));
  const fs::path target = SysRoot() / "target";
  test::WriteFileBytes(target, "kept");
  ::chmod(target.c_str(), 0644);
  fs::create_symlink(target, Dir() / "created");
  fs::create_symlink(target, Dir() / "rewritten");
  fs::create_symlink(target, Dir() / "replaced");
  EXPECT_LT(files::Create(Dir() / "created", Kind::File), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_LT(files::OpenToRewrite(Dir() / "rewritten", Kind::Secret), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_NE(files::SettleAt(AT_FDCWD, (Dir() / "rewritten").c_str(), Kind::Secret), 0);
  ASSERT_EQ(files::Replace(Dir() / "replaced", "new", Kind::File), 0);  // the link itself is replaced
  EXPECT_FALSE(fs::is_symlink(Dir() / "replaced"));
  EXPECT_EQ(ModeOf(Dir() / "replaced"), 0660u);
  EXPECT_EQ(test::ReadFileBytes(target), "kept");
  EXPECT_EQ(ModeOf(target), 0644u);
}

// A folder made by someone else joins the rule; a program folder leaves it.
TEST_F(FileModeTest, ExistingFoldersAreBroughtUnderTheRule) {
  const fs::path made = SysRoot() / "package-made";
  ASSERT_EQ(::mkdir(made.c_str(), 0755), 0);
  ASSERT_EQ(files::AdoptFolder(made), 0);
  EXPECT_EQ(ModeOf(made), 02770u);
  ExpectKorvaneGroup(made);
  ASSERT_TRUE(files::MakeProgramFolder(made));
  EXPECT_EQ(ModeOf(made), 0755u);
  // What a library unpacked with its own mode.
  test::WriteFileBytes(made / "unpacked", "x");
  ::chmod((made / "unpacked").c_str(), 0644);
  ASSERT_EQ(files::Settle(made / "unpacked", Kind::Secret), 0);
  EXPECT_EQ(ModeOf(made / "unpacked"), 0600u);
}

// Root in a set-up run makes the service account's files; a program folder
// stays root's. Root later keeps itself as owner, with the group korvane.
TEST_F(FileModeTest, SetUpRunHandsWhatRootMakesToTheServiceAccount) {
  const long uid = KorvaneUid(), gid = KorvaneGid();
  if (::geteuid() != 0 || uid < 0 || gid < 0) GTEST_SKIP() << "needs root and the korvane account";
  test::Child child = test::ForkChild([&] {
    files::HandOverTo(uid);
    if (!files::MakeFolder(Dir() / "sub")) return 1;
    ::close(files::Create(Dir() / "sub" / "file", Kind::File));
    if (files::Replace(Dir() / "sub" / "key", "k", Kind::Secret) != 0) return 2;
    if (!files::MakeProgramFolder(Dir() / "program")) return 3;
    return 0;
  });
  ASSERT_EQ(test::WaitChild(child), 0);
  for (const fs::path& p : {Dir(), Dir() / "sub", Dir() / "sub" / "file", Dir() / "sub" / "key"}) {
    EXPECT_EQ(StatOf(p).st_uid, static_cast<uid_t>(uid)) << p;
    EXPECT_EQ(StatOf(p).st_gid, static_cast<gid_t>(gid)) << p;
  }
  EXPECT_EQ(StatOf(Dir() / "program").st_uid, 0u);
  // Without the hand-over (any later root-run program): root's, group korvane.
  ::close(files::Create(Dir() / "sub" / "later", Kind::File));
  EXPECT_EQ(StatOf(Dir() / "sub" / "later").st_uid, 0u);
  EXPECT_EQ(StatOf(Dir() / "sub" / "later").st_gid, static_cast<gid_t>(gid));
  // Root replacing the account's file keeps it the account's.
  ASSERT_EQ(files::Replace(Dir() / "sub" / "file", "root wrote", Kind::File), 0);
  EXPECT_EQ(StatOf(Dir() / "sub" / "file").st_uid, static_cast<uid_t>(uid));
  EXPECT_EQ(ModeOf(Dir() / "sub" / "file"), 0660u);
}

// A member of korvane that is not root (a uid with no other rights), in
// folders root made: its files have the group korvane through the folders'
// set-group-ID bit, and it can replace root's files, which stay readable.
TEST_F(FileModeTest, AMemberWritesIntoFoldersRootMade) {
  const long gid = KorvaneGid();
  if (::geteuid() != 0 || gid < 0) GTEST_SKIP() << "needs root and the korvane group";
  ASSERT_TRUE(files::MakeFolder(Dir() / "lib"));
  ASSERT_EQ(files::Replace(Dir() / "lib" / "root.dat", "root", Kind::File), 0);
  ::chmod(inst_->Base().c_str(), 0711);  // the temporary base: passable for the member
  constexpr uid_t kMember = 64999;
  test::Child child = test::ForkChild([&] {
    const gid_t groups[] = {static_cast<gid_t>(gid)};
    if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(kMember) != 0) return 10;
    ::umask(077);
    if (!files::MakeFolder(Dir() / "lib" / "new")) return 1;
    ::close(files::Create(Dir() / "lib" / "new" / "member.dat", Kind::File));
    if (files::Replace(Dir() / "lib" / "root.dat", "member", Kind::File) != 0) return 2;
    return 0;
  });
  ASSERT_EQ(test::WaitChild(child), 0);
  for (const fs::path& p : {Dir() / "lib" / "new", Dir() / "lib" / "new" / "member.dat", Dir() / "lib" / "root.dat"}) {
    EXPECT_EQ(StatOf(p).st_gid, static_cast<gid_t>(gid)) << p;
    EXPECT_EQ(StatOf(p).st_uid, kMember) << p;
  }
  EXPECT_EQ(ModeOf(Dir() / "lib" / "new"), 02770u);
  EXPECT_EQ(ModeOf(Dir() / "lib" / "new" / "member.dat"), 0660u);
  EXPECT_EQ(ModeOf(Dir() / "lib" / "root.dat"), 0660u);
  EXPECT_EQ(test::ReadFileBytes(Dir() / "lib" / "root.dat"), "member");
}

// An unnamed file takes its name once: a taken name or a missing folder is
// told, never written through. The link goes by the descriptor, so it needs
// no /proc, for root and for an account without capabilities alike (kernels
// from 6.10 let a file's opener do that).
TEST_F(FileModeTest, AnUnnamedFileTakesItsNameByItsDescriptor) {
  ASSERT_TRUE(files::MakeFolder(Dir()));
  ASSERT_EQ(files::Replace(Dir() / "taken.dat", "old", Kind::File), 0);
  struct Case {
    const char* name;
    int rc;
    int err;
  } cases[] = {{"new.dat", 0, 0}, {"taken.dat", -1, EEXIST}, {"none/new.dat", -1, ENOENT}};
  for (const Case& c : cases) {
    const int fd = ::open(Dir().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    errno = 0;
    EXPECT_EQ(files::LinkUnnamedAt(fd, AT_FDCWD, (Dir() / c.name).c_str()), c.rc) << c.name;
    if (c.rc != 0) {
      EXPECT_EQ(errno, c.err) << c.name;
    }
    ::close(fd);
  }
  EXPECT_EQ(test::ReadFileBytes(Dir() / "new.dat"), "new");
  EXPECT_EQ(test::ReadFileBytes(Dir() / "taken.dat"), "old");

  utsname u{};
  int major = 0, minor = 0;
  if (::uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2 || major * 100 + minor < 610)
    GTEST_SKIP() << "the kernel links by descriptor only for CAP_DAC_READ_SEARCH";
  const long gid = KorvaneGid();
  if (::geteuid() != 0 || gid < 0) GTEST_SKIP() << "needs root (to hide /proc) and the korvane group";
  ::chmod(inst_->Base().c_str(), 0711);  // the temporary base: passable for the member
  test::Child child = test::ForkChild([&] {
    // /proc covered by an empty file system in a mount space of its own.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      return 10;
    const auto link = [&](const char* name) {
      const int fd = ::open(Dir().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd < 0) return 20;
      const int rc = ::write(fd, "x", 1) == 1 ? files::LinkUnnamedAt(fd, AT_FDCWD, (Dir() / name).c_str()) : -1;
      ::close(fd);
      return rc == 0 ? 0 : 30 + errno % 30;
    };
    if (const int rc = link("root.dat"); rc != 0) return rc;
    const gid_t groups[] = {static_cast<gid_t>(gid)};
    if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(64999) != 0) return 11;
    if (const int rc = link("account.dat"); rc != 0) return 100 + rc;
    const int made = files::Create(Dir() / "made.dat", Kind::File);
    if (made < 0) return 3;
    ::close(made);
    return 0;
  });
  ASSERT_EQ(test::WaitChild(child), 0);
  EXPECT_EQ(StatOf(Dir() / "account.dat").st_uid, 64999u);
  EXPECT_EQ(ModeOf(Dir() / "made.dat"), 0660u);
}

// Kind, mode, owner, links, identity and size as fstatat gives them, for
// each way a file is named; the times left zero; errors as fstatat's.
TEST_F(FileModeTest, AFilesShapeIsGivenWithoutItsTimes) {
  ASSERT_TRUE(files::MakeFolder(Dir()));
  const fs::path file = Dir() / "shape.dat";
  test::WriteFileBytes(file, std::string(5000, 'x'));
  ASSERT_EQ(::symlink(file.c_str(), (Dir() / "shape.lnk").c_str()), 0);
  const int dir = ::open(Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* what;
    int at;
    std::string path;
    int flags;
  } cases[] = {
      {"a file by name", AT_FDCWD, file.string(), 0},
      {"a file in a folder", dir, "shape.dat", 0},
      {"an open file", fd, "", AT_EMPTY_PATH},
      {"a link, followed", AT_FDCWD, (Dir() / "shape.lnk").string(), 0},
      {"a link itself", AT_FDCWD, (Dir() / "shape.lnk").string(), AT_SYMLINK_NOFOLLOW},
      {"a folder", AT_FDCWD, Dir().string(), 0},
      {"a device", AT_FDCWD, "/dev/null", 0},
  };
  for (const Case& c : cases) {
    struct stat want {}, got {};
    ::memset(&got, 0x5a, sizeof got);
    ASSERT_EQ(::fstatat(c.at, c.path.c_str(), &want, c.flags), 0) << c.what;
    ASSERT_EQ(files::StatNoTimes(c.at, c.path.c_str(), c.flags, &got), 0) << c.what;
    EXPECT_EQ(got.st_dev, want.st_dev) << c.what;
    EXPECT_EQ(got.st_ino, want.st_ino) << c.what;
    EXPECT_EQ(got.st_mode, want.st_mode) << c.what;
    EXPECT_EQ(got.st_nlink, want.st_nlink) << c.what;
    EXPECT_EQ(got.st_uid, want.st_uid) << c.what;
    EXPECT_EQ(got.st_gid, want.st_gid) << c.what;
    EXPECT_EQ(got.st_rdev, want.st_rdev) << c.what;
    EXPECT_EQ(got.st_size, want.st_size) << c.what;
    EXPECT_EQ(got.st_blocks, want.st_blocks) << c.what;
    EXPECT_EQ(got.st_blksize, want.st_blksize) << c.what;
    for (const timespec& t : {got.st_atim, got.st_mtim, got.st_ctim})
      EXPECT_TRUE(t.tv_sec == 0 && t.tv_nsec == 0) << c.what;
  }
  struct stat st {};
  EXPECT_EQ(files::FstatNoTimes(fd, &st), 0);
  EXPECT_EQ(st.st_size, 5000);
  EXPECT_EQ(files::LstatNoTimes((Dir() / "shape.lnk").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const struct {
    std::string path;
    int err;
  } errors[] = {{(Dir() / "missing").string(), ENOENT}, {(file / "below").string(), ENOTDIR}};
  for (const auto& e : errors) {
    errno = 0;
    EXPECT_EQ(files::StatNoTimes(e.path.c_str(), &st), -1) << e.path;
    EXPECT_EQ(errno, e.err) << e.path;
  }
  errno = 0;
  EXPECT_EQ(files::FstatNoTimes(-1, &st), -1);
  EXPECT_EQ(errno, EBADF);
  ::close(fd);
  ::close(dir);
}

// The reason for the above: a change of a file whose times were asked for
// since its last change takes a fine-grained time, later than any the
// coarse clock gave; a change of one looked at without them takes the
// coarse clock's, here still its time of birth. Each round a new file:
// reading a time back asks for it.
TEST_F(FileModeTest, AFileLookedAtWithoutItsTimesChangesOnTheCoarseClock) {
  ASSERT_TRUE(files::MakeFolder(Dir()));
  constexpr int kRounds = 200;
  bool noBirth = false;
  enum class Look { None, WithTimes, WithoutTimes };
  const auto changedAtBirth = [&](Look look) {
    int same = 0;
    for (int i = 0; i < kRounds; ++i) {
      const fs::path f = Dir() / ("clock" + std::to_string(i) + "." + std::to_string(static_cast<int>(look)));
      const int fd = ::open(f.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      EXPECT_GE(fd, 0);
      if (fd < 0) return 0;
      struct stat st {};
      if (look == Look::WithTimes) EXPECT_EQ(::fstat(fd, &st), 0);
      if (look == Look::WithoutTimes) EXPECT_EQ(files::FstatNoTimes(fd, &st), 0);
      EXPECT_EQ(::write(fd, "x", 1), 1);
      struct statx x {};
      EXPECT_EQ(::statx(fd, "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &x), 0);
      if (!(x.stx_mask & STATX_BTIME)) noBirth = true;
      same += x.stx_mtime.tv_sec == x.stx_btime.tv_sec && x.stx_mtime.tv_nsec == x.stx_btime.tv_nsec;
      ::close(fd);
      ::unlink(f.c_str());
    }
    return same;
  };
  // Without a look: how often nobody else's fine-grained change came between
  // the birth and the write (on a busy machine, rarely).
  const int quiet = changedAtBirth(Look::None);
  if (noBirth) GTEST_SKIP() << "this file system keeps no time of birth";
  if (quiet < kRounds / 10)
    GTEST_SKIP() << "too many fine-grained changes on this machine now (" << quiet << " of " << kRounds
                 << " rounds undisturbed)";
  const int withTimes = changedAtBirth(Look::WithTimes);
  if (withTimes > 0)
    GTEST_SKIP() << "this kernel or file system gives no fine-grained times (" << withTimes << " of " << kRounds
                 << " changes after a look with times kept the time of birth)";
  EXPECT_GT(changedAtBirth(Look::WithoutTimes), 0) << quiet << " of " << kRounds << " undisturbed without a look";
}

}  // namespace
}  // namespace korv

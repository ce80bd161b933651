/*
 * Pins down how path strings are mapped, joined, vetted and confined to a folder. The earlier
 * tests run tables of literal inputs through the helpers and need no files. The later ones build
 * real directories and symbolic links, because there the answer depends on where a link leads and
 * not only on the text. The last test keeps its own tree in the temporary folder and removes it at
 * the end.
 */
#include "korv/path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>

#include "korv/test/fixture.h"

namespace korv::path {
namespace {

namespace fs = std::filesystem;

TEST(Path, MapWindowsPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A backslash anywhere switches the mapping on, which is why "C:\\" loses its drive and
  // "C:/Korvane/x" keeps it. In Shift-JIS the second byte of ソ and 表 is 0x5C, the backslash code;
  // here both must come out whole.
  const Case cases[] = {
      {"C:\\Korvane\\lib\\x.dat", "/Korvane/lib/x.dat"},
      {"d:\\Korvane", "/Korvane"},
      {"\\\\host\\share\\x", "//host/share/x"},
      {"lib\\x.dat", "lib/x.dat"},
      {"\\Korvane\\x", "/Korvane/x"},
      {"C:\\", "/"},
      {"C:\\ソフト\\表.dat", "/ソフト/表.dat"},
      {"/opt/korvane/x.dat", "/opt/korvane/x.dat"},  // no backslash: unchanged
      {"C:/Korvane/x", "C:/Korvane/x"},
      {"x.dat", "x.dat"},
      {"", ""},
      {"1:\\x", "1:/x"},  // not a drive letter
  };
  for (const auto& c : cases) EXPECT_EQ(MapWindowsPath(c.in), c.out) << c.in;
}

TEST(Path, Join) {
  struct Case {
    const char* dir;
    const char* name;
    const char* out;
  };
  // The seam gets exactly one slash whatever the two sides bring. An empty dir adds none, so the
  // result stays relative, while an empty name still leaves the trailing slash.
  const Case cases[] = {
      {"/a", "b", "/a/b"},   {"/a/", "b", "/a/b"},     {"/a//", "//b", "/a/b"},
      {"/", "b", "/b"},      {"", "b", "b"},           {"a", "b/c", "a/b/c"},
      {"/a", "", "/a/"},     {"/a/b", "ソ.dat", "/a/b/ソ.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(Join(c.dir, c.name), c.out) << c.dir << " + " << c.name;
}

TEST(Path, SafeFileNames) {
  struct Case {
    // A std::string, since a plain C string would end at the embedded NUL and test the harmless
    // name "a" instead.
    std::string name;
    bool safe;
  };
  // Dots are refused only when they are the whole name, "." or "..", so "..x" and "a..b" pass.
  const Case cases[] = {
      {"user.dat", true},   {"表.dat", true},         {"..x", true},     {"a..b", true},
      {".hidden", true},    {"", false},              {".", false},      {"..", false},
      {"a/b", false},       {"../x", false},          {"a\\b", false},   {"..\\x", false},
      {"a\nb", false},      {"a\tb", false},          {"a\x7F", false},  {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeFileName(c.name), c.safe) << c.name;
}

TEST(Path, MailBoxFolderBelowItsRoot) {
  struct Case {
    const char* root;
    const char* name;
    const char* out;
  };
  const Case cases[] = {
      {"/k/mail", "OutBox", "/k/mail/OutBox"},            // as korvinit installs the boxes
      {"/k/mail/", "OutBox/", "/k/mail/OutBox"},
      {"C:\\k\\mail", "一時受信\\MAIL", "/k/mail/一時受信/MAIL"},
      {"/k/mail", "/elsewhere/out", "/elsewhere/out"},    // an absolute name stands
      {"/k/mail", "D:\\boxes\\out", "/boxes/out"},
      {"mail", "OutBox", "/inst/mail/OutBox"},            // a relative root below the installation
      {"", "OutBox", ""},                                 // no root for a relative name
      {"", "/abs/out", "/abs/out"},
      {"/k/mail", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MailBoxFolder(c.root, c.name, "/inst"), c.out) << c.root << " + " << c.name;
  // Without an installation folder a relative root has nothing to hang from, so the answer is
  // empty and not a path relative to the working directory.
  EXPECT_EQ(MailBoxFolder("mail", "OutBox", ""), "");
}

TEST(Path, ObjectNameFromPath) {
  EXPECT_EQ(ObjectNameFromPath("C:\\Korvane\\lib\\userlib.dat"), "C:_Korvane_lib_userlib.dat");
  EXPECT_EQ(ObjectNameFromPath("/opt/Korvane/Lib/x.dat"), "_opt_Korvane_Lib_x.dat");
  EXPECT_EQ(ObjectNameFromPath("plain"), "plain");
}

class PathInside : public korv::test::KorvTest {};

TEST_F(PathInside, LexicalAndThroughLinks) {
  const fs::path base = Install() / "data";
  fs::create_directories(base / "sub");
  fs::create_directories(Install() / "other");
  // The two links contradict their spelling: "escape" reads as inside but leads out, "viasub"
  // reads as outside but leads in. Comparing text alone would get both wrong.
  fs::create_symlink(Install() / "other", base / "escape");
  fs::create_symlink(base / "sub", Install() / "viasub");

  struct Case {
    fs::path p;
    bool inside;
  };
  // No x.dat is ever created, and "missing" lacks even its parent folders, so the answer must not
  // depend on the target existing.
  const Case cases[] = {
      {base / "x.dat", true},
      {base / "sub" / "x.dat", true},
      {"x.dat", true},                          // relative to base
      {"sub/../x.dat", true},
      {base / "sub" / ".." / "x.dat", true},
      {base / "missing" / "deeper" / "x", true},
      {base, false},                            // the folder itself
      {base / ".", false},
      {base / ".." / "x.dat", false},
      {"../x.dat", false},
      {"../data2/x", false},
      {Install() / "data2" / "x", false},       // a sibling sharing the prefix
      {base / "escape" / "x.dat", false},       // a link out of the folder
      {Install() / "viasub" / "x.dat", true},   // a link into it
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInside(base, c.p), c.inside) << c.p;
  EXPECT_TRUE(IsInside(base.string() + "/", base / "x"));
  EXPECT_FALSE(IsInside("", base / "x"));
}

}  // namespace
}  // namespace korv::path

// Names from outside input opened beneath a root: "..", absolute paths and
// symbolic links anywhere in the path are refused by the kernel.
TEST(PathBeneath, OpenAndMakeDirs) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("korvbeneath-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "root" / "in");
  fs::create_directories(base / "outside");
  fs::create_symlink(base / "outside", base / "root" / "link");
  const fs::path root = base / "root";

  int fd = korv::path::OpenBeneath(root, "in/a.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(root / "in" / "a.txt"));

  // The code tells the reasons apart: EXDEV for leaving the root by ".." or an absolute path,
  // ELOOP for meeting a link.
  struct Case {
    const char* rel;
    int err;
  } cases[] = {{"../outside/x", EXDEV}, {"in/../../outside/x", EXDEV}, {"link/x", ELOOP},
               {"/etc/passwd", EXDEV}};
  for (const auto& c : cases) {
    // Cleared so that a code left by the previous case cannot pass for this one.
    errno = 0;
    fd = korv::path::OpenBeneath(root, c.rel, O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(fd, -1) << c.rel;
    EXPECT_EQ(errno, c.err) << c.rel;
  }
  EXPECT_FALSE(fs::exists(base / "outside" / "x"));

  // Returns the error code itself, 0 on success, unlike OpenBeneath with its -1 and errno.
  EXPECT_EQ(korv::path::MakeDirsBeneath(root, "new/deeper/still"), 0);
  EXPECT_TRUE(fs::is_directory(root / "new" / "deeper" / "still"));
  EXPECT_EQ(korv::path::MakeDirsBeneath(root, "link/sub"), ELOOP);
  EXPECT_EQ(korv::path::MakeDirsBeneath(root, "../escape"), EXDEV);
  EXPECT_FALSE(fs::exists(base / "outside" / "sub"));
  EXPECT_FALSE(fs::exists(base / "escape"));

  const std::string r = root.string();
  EXPECT_EQ(korv::path::RelativeBeneath(root, r + "/a/b.txt").value_or("?"), "a/b.txt");
  EXPECT_EQ(korv::path::RelativeBeneath(root, "a\\b.txt").value_or("?"), "a/b.txt");
  // The drive goes although this path has forward slashes only, a form MapWindowsPath leaves
  // alone.
  EXPECT_EQ(korv::path::RelativeBeneath(root, "C:" + r + "/x").value_or("?"), "x");
  EXPECT_FALSE(korv::path::RelativeBeneath(root, "/etc/passwd").has_value());
  // Shares the root's text but not its last component, so the match must end at a slash.
  EXPECT_FALSE(korv::path::RelativeBeneath(root, r + "x/y").has_value());
  // "." and doubled slashes are dropped but ".." is kept, since cancelling it against "a" would be
  // wrong if "a" were a link. A returned value may therefore still hold "..".
  EXPECT_EQ(korv::path::RelativeBeneath(root, "./a//../b").value_or("?"), "a/../b");
  fs::remove_all(base);
}

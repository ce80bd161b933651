#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pathcheck.h"

namespace fs = std::filesystem;

TEST(PathCheck, RefusesWhatIsNotAPlainFile) {
  fs::path dir = fs::temp_directory_path() / ("pathcheck_" + std::to_string(getpid()));
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "plain.txt") << "x";
  fs::create_symlink(dir / "plain.txt", dir / "link.txt");
  fs::create_directory_symlink(dir / "sub", dir / "linkdir");
  std::ofstream(dir / "sub" / "in.txt") << "x";
  ::mkfifo((dir / "fifo").c_str(), 0600);
  struct Case { std::string path; int expect; };
  const Case cases[] = {
      {(dir / "plain.txt").string(), PATHCHECK_OK},
      {(dir / "missing.txt").string(), PATHCHECK_OK},
      {"", PATHCHECK_EMPTY},
      {(dir / "a\nb").string(), PATHCHECK_CONTROL_CHAR},
      {(dir / "sub" / ".." / "plain.txt").string(), PATHCHECK_PARENT_DIR},
      {"C:\\x\\..\\y", PATHCHECK_PARENT_DIR},
      {(dir / "con.txt").string(), PATHCHECK_RESERVED_NAME},
      {(dir / "LPT1").string(), PATHCHECK_RESERVED_NAME},
      {(dir / "com10.txt").string(), PATHCHECK_OK},
      {(dir / "link.txt").string(), PATHCHECK_SYMLINK},
      {(dir / "linkdir" / "in.txt").string(), PATHCHECK_SYMLINK},
      {(dir / "sub").string(), PATHCHECK_NOT_REGULAR},
      {(dir / "fifo").string(), PATHCHECK_NOT_REGULAR},
      {"/dev/null", PATHCHECK_NOT_REGULAR},
  };
  for (const auto& c : cases) EXPECT_EQ(KorvPathCheck(c.path.c_str()), c.expect) << c.path;
  EXPECT_NE(KorvPathCheck(nullptr), 0);
  fs::remove_all(dir);
}

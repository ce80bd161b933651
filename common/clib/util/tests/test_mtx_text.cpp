// Named mutexes across processes, tilde variables and language file names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "clibutil/qu.h"
#include "korv/test/fixture.h"

namespace {

using korv::test::ForkChild;
using korv::test::WaitChild;

class QuMtx : public korv::test::KorvTest {};

TEST_F(QuMtx, SerialisesProcessesAndSurvivesAnOwnerThatDies) {
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  auto child = ForkChild([&] {
    QU_MTX* m = nullptr;
    if (QU_Mtx_Create("KvnUtilTestMutex", &m) != E_OK) return 1;
    if (QU_Mtx_Lock(m, 5000) != E_OK) return 2;
    char c = 'L';
    if (::write(toParent[1], &c, 1) != 1) return 3;
    if (::read(toChild[0], &c, 1) != 1) return 4;
    return 0;  // ends while holding the mutex
  });
  QU_MTX* m = nullptr;
  ASSERT_EQ(QU_Mtx_Create("Global\\KvnUtilTestMutex", &m), E_OK);  // same object
  char c;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  EXPECT_EQ(QU_Mtx_Lock(m, 100), E_TIMEOUT);
  EXPECT_EQ(QU_Mtx_Unlock(m), E_INVALID_OPERATION);
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  EXPECT_EQ(WaitChild(child), 0);
  EXPECT_EQ(QU_Mtx_Lock(m, 5000), E_OK);  // abandoned counts as owned
  EXPECT_EQ(QU_Mtx_Lock(m, 0), E_OK);     // recursive for its owner
  EXPECT_EQ(QU_Mtx_Unlock(m), E_OK);
  QU_Mtx_Free(m);  // releases what is still held

  // Freed while held: another process gets it at once.
  auto other = ForkChild([] {
    QU_MTX* x = nullptr;
    if (QU_Mtx_Create("KvnUtilTestMutex", &x) != E_OK) return 1;
    return QU_Mtx_Lock(x, 0) == E_OK ? 0 : 2;
  });
  EXPECT_EQ(WaitChild(other), 0);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);

  KOR_SECURITY_ATTRIBUTES sa{};
  ASSERT_EQ(QU_Mtx_InitNullDaclSa(&sa), 1);
  EXPECT_EQ(sa.nLength, 12u);
  EXPECT_EQ(sa.bInheritHandle, 0);
  std::free(sa.lpSecurityDescriptor);
}

TEST(TildeVars, Expansion) {
  TILDE_VAR table[] = {
      {"~A~", "1", 1},
      {"~B~", "2", 1},
      {"~AB~", "long", 1},
      {"~date~", "2024/01/02", 1},
      {"~off~", "never", 0},
      {"~empty~", "", 1},
  };
  struct Case {
    const char* text;
    int count;
    const char* expect;
  };
  const Case cases[] = {
      {"~A~~B~", 6, "12"},
      {"~A~~B~", 1, "1~B~"},  // B outside the table's count
      {"no tilde at all", 6, "no tilde at all"},
      {"~", 6, "~"},
      {"a~b~c", 6, "a~b~c"},
      {"~~A~", 6, "~1"},
      {"~AB~", 6, "long"},
      {"~off~ ~empty~!", 6, "~off~ !"},
      {"at ~date~ ~A~", 6, "at 2024/01/02 1"},
      {"", 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char* out = nullptr;
    ASSERT_EQ(ExpandTildeVars(c.text, c.count, table, &out), 1);
    EXPECT_STREQ(out, c.expect);
    EXPECT_EQ(GetExpandedTildeVarsSize(c.text, c.count, table), std::strlen(c.expect) + 1);
    std::free(out);
  }
  table[1].enabled = 0;
  char* out = nullptr;
  ASSERT_EQ(ExpandTildeVars("~A~~B~", 6, table, &out), 1);
  EXPECT_STREQ(out, "1~B~");
  std::free(out);
}

TEST(LanguageFileName, Variants) {
  struct Case {
    const char* lang;
    const char* name;
    const char* expect;
  };
  const Case cases[] = {
      {"en", "msg.txt", "msg.en.txt"},   {"ja", "msg.txt", "msg.txt"},
      {"", "msg.txt", "msg.txt"},        {"zh", "guide", "guide.zh"},
      {"en", "a.b.tp", "a.b.en.tp"},     {"en", "dir.v2/guide", "dir.v2/guide.en"},
      {"en", "C:\\data.d\\x.wav", "C:\\data.d\\x.en.wav"},
  };
  for (const auto& c : cases) {
    char out[QU_LANGFILE_MAX];
    ASSERT_EQ(MakeLanguageFileName(c.lang, c.name, out), E_OK) << c.name;
    EXPECT_STREQ(out, c.expect);
  }
  char out[QU_LANGFILE_MAX];
  std::string longName(515, 'x');
  EXPECT_EQ(MakeLanguageFileName("en", (longName + ".t").c_str(), out), E_PATH_TOO_LONG);
  EXPECT_EQ(MakeLanguageFileName("ja", (longName + ".t").c_str(), out), E_OK);
}

}  // namespace

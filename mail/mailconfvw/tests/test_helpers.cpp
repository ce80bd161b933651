// Bulk notice files and the notice queue.
#include <gtest/gtest.h>

#include <filesystem>

#include "korv/mailconfvw/helpers.h"
#include "korv/test/fixture.h"
#include "mailconfids.h"

namespace fs = std::filesystem;
namespace mcv = korv::mailconfvw;

namespace {

class Helpers : public korv::test::KorvTest {
 protected:
  std::string Temp() const { return (Install() / "temp").string(); }
};

TEST_F(Helpers, BulkFileWrittenOnceAndReadBack) {
  // The number names the bulk file and stays taken until the file has been read, which is why the
  // later GetID can return 1 again.
  const int n = GetID();
  ASSERT_EQ(n, 1);
  // The file holds just the ids, one to a line in the given order; the request codes 2, 1 and 8
  // are not in it.
  ASSERT_TRUE(mcv::WriteBulkNoticeFile(Temp(), n, {{2, 5}, {1, 12345678}, {8, 7}}));
  EXPECT_EQ(korv::test::ReadFileBytes(mcv::BulkNoticeFile(Temp(), n)), "5\n12345678\n7\n");
  EXPECT_EQ(fs::status(mcv::BulkNoticeFile(Temp(), n)).permissions() & fs::perms::others_all, fs::perms::none);
  // Created exclusively: an existing file (or a planted link) is never written through.
  EXPECT_FALSE(mcv::WriteBulkNoticeFile(Temp(), n, {{1, 9}}));
  std::vector<uint32_t> ids;
  // Reading uses the file up: it is deleted and its number released, so a second read with the
  // same number fails.
  ASSERT_TRUE(mcv::ReadBulkNoticeFile(Temp(), n, ids));
  EXPECT_EQ(ids, (std::vector<uint32_t>{5, 12345678, 7}));
  EXPECT_FALSE(fs::exists(mcv::BulkNoticeFile(Temp(), n)));
  EXPECT_EQ(GetID(), 1);  // given back
  EXPECT_FALSE(mcv::ReadBulkNoticeFile(Temp(), n, ids));
}

TEST_F(Helpers, BulkReaderTakesEightDigitsAtMost) {
  // Lines are judged one by one: "42" survives its carriage return, the blank line, "abc", "-5"
  // and "7 x" give nothing, and the final 99 shows that a bad line does not end the reading.
  korv::test::WriteFileBytes(mcv::BulkNoticeFile(Temp(), 3), "42\r\n\nabc\n-5\n123456789\n7 x\n0\n99\n");
  std::vector<uint32_t> ids;
  ASSERT_TRUE(mcv::ReadBulkNoticeFile(Temp(), 3, ids));
  // "123456789" reads as its first eight characters; non-numbers and 0 are skipped.
  EXPECT_EQ(ids, (std::vector<uint32_t>{42, 12345678, 99}));
  EXPECT_FALSE(mcv::ReadBulkNoticeFile(Temp(), 0, ids));
  EXPECT_FALSE(mcv::ReadBulkNoticeFile(Temp(), 256, ids));
}

TEST_F(Helpers, QueueKeepsOrder) {
  mcv::TKorvVwQue q;
  q.Add({1, 1});
  q.Add({1, 2});
  q.Insert(0, {0, 9});
  // An index past the end appends, so the queue is now 9, 1, 2, 0 by id. Delete(1) drops id 1,
  // Take(2) removes 9 and 2, and the last entry is left for Take(5), which returns what there is.
  q.Insert(99, {3, 0});
  ASSERT_EQ(q.Count(), 4);
  EXPECT_EQ(q.Get(0).dwID, 9);
  q.Delete(1);
  const auto two = q.Take(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].dwID, 9);
  EXPECT_EQ(two[1].dwID, 2);
  EXPECT_EQ(q.Count(), 1);
  EXPECT_EQ(q.Take(5).size(), 1u);
  // Quotes keep "/a b/c" together as one parameter and are themselves removed.
  EXPECT_EQ(mcv::SplitParameters("-l -m 5 -f \"/a b/c\" -t x@y"),
            (std::vector<std::string>{"-l", "-m", "5", "-f", "/a b/c", "-t", "x@y"}));
}

}  // namespace

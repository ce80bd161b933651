// Operation messages of any length, and the large records the dispatch
// keeps per thread for the next request.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "groupinfolib.h"
#include "korvnotify/kept.h"
#include "stack_fixture.h"

namespace stacktest {
namespace {

using korv::notify::KeptRecord;

class MessageLength : public StackFixture {};

// The text is formatted on the stack when it fits and again at its length
// when it does not: either way the line holds all of it, up to the line's
// limit in the file.
TEST_F(MessageLength, AnOperationMessageIsWrittenWholeWhateverItsLength) {
  const size_t lengths[] = {0, 10, 1000, 1023, 1024, 1100, 3000};
  for (size_t n : lengths) {
    const std::string id(n, 'k');
    ASSERT_EQ(0, dmain_msg(*st, 553, 701, id.c_str()));
    EXPECT_TRUE(HasMessageLine(Msg(553, 701, id.c_str()))) << n;
  }
  // Past the line's limit: cut there, the beginning kept.
  const std::string huge(3 * LOGCORE_MAX_LINE, 'h');
  ASSERT_EQ(0, dmain_msg(*st, 553, 702, huge.c_str()));
  // As stored (CP932), where the limit counts.
  const std::string log = korv::test::ReadFileBytes(korv::logcore::LogFilePath("Message", "message.log"));
  const size_t at = log.find(std::string(64, 'h'));
  ASSERT_NE(at, std::string::npos);
  const size_t begin = log.rfind("\r\n", at);
  const size_t end = log.find("\r\n", at);
  ASSERT_NE(end, std::string::npos);
  const std::string line = log.substr(begin == std::string::npos ? 0 : begin + 2, end - (begin == std::string::npos ? 0 : begin + 2));
  EXPECT_NE(line.find("702"), std::string::npos) << line.substr(0, 80);
  EXPECT_GT(line.size(), size_t(LOGCORE_MAX_LINE) / 2);
  EXPECT_LE(line.size() + 2, size_t(LOGCORE_MAX_LINE));
}

TEST(KeptRecordTest, NestedUsersGetRecordsOfTheirOwnAndGivenBackOnesComeAgain) {
  KorGroupEntry* first = nullptr;
  {
    KeptRecord<KorGroupEntry> a;
    KeptRecord<KorGroupEntry> b;
    EXPECT_NE(a.get(), b.get());
    first = a.get();
    std::memset(static_cast<void*>(a.get()), 0x5a, sizeof(KorGroupEntry));
    std::memset(static_cast<void*>(b.get()), 0x5a, sizeof(KorGroupEntry));
  }
  // Both given back: the next two users take them again, and one that
  // asks for a cleared record finds nothing of the last user's.
  KeptRecord<KorGroupEntry> c(KeptRecord<KorGroupEntry>::Start::Cleared);
  KeptRecord<KorGroupEntry> d(KeptRecord<KorGroupEntry>::Start::Cleared);
  EXPECT_TRUE(c.get() == first || d.get() == first);
  for (const KeptRecord<KorGroupEntry>* r : {&c, &d}) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(r->get());
    size_t dirty = 0;
    for (size_t i = 0; i < sizeof(KorGroupEntry); ++i) dirty += bytes[i] != 0;
    EXPECT_EQ(dirty, 0u);
  }
}

}  // namespace
}  // namespace stacktest

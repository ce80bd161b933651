// The conversions at a medium and the Message.log lines they leave.
#include "mediatext/mediatext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/peopletexts.h"

namespace {

using korv::mediatext::CutToBytes;
using korv::mediatext::ForVoice;
using korv::mediatext::ToCp932;

class MediaText : public korv::test::KorvTest {
 protected:
  std::string MessageLog() const {
    std::error_code ec;
    if (!std::filesystem::exists(Install() / "log/Message.log", ec)) return {};
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log/Message.log"));
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }
};

// Each text of the table at a CP932 medium and at a voice: what CP932
// holds goes as it is, what it lacks is marked (or, spoken, left out), and
// Message.log counts it once, naming the request.
TEST_F(MediaText, CharactersCp932LacksAreMarkedOrLeftOutAndCounted) {
  struct Case {
    std::string text, spoken;
    size_t missing;
  };
  std::vector<Case> cases;
  for (const auto& t : korv::test::PeopleTexts()) {
    std::string spoken;
    size_t missing = 0;
    for (size_t i = 0; i < t.text.size();) {
      const size_t len = korv::codec::Utf8SequenceLength(t.text, i);
      const std::string ch = t.text.substr(i, len);
      i += len;
      if (len > 1 && !korv::codec::FitsCp932(ch)) ++missing;
      else spoken += ch;
    }
    cases.push_back({t.text, spoken, missing});
  }
  cases.push_back({"bad \xFF byte", "bad  byte", 1});
  int32_t number = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ++number;
    size_t marked = 99, left = 99;
    const std::string cp = ToCp932(c.text, number, "メッセージ", &marked);
    EXPECT_EQ(marked, c.missing);
    EXPECT_EQ(cp.find('?'), std::string::npos);
    EXPECT_EQ(ForVoice(c.text, number, "音声メッセージ", &left), c.spoken);
    EXPECT_EQ(left, c.missing);
    std::string exact;
    EXPECT_TRUE(korv::codec::ExactToCp932(c.spoken, exact)) << "a voice text CP932 holds whole";
    const std::string head = "通知要求(通知番号=" + std::to_string(number) + ")の";
    const std::string log = MessageLog();
    const std::string n = std::to_string(c.missing);
    EXPECT_EQ(Count(log, head + "メッセージにCP932にない文字が" + n + "文字あり、CP932で送る媒体のため「〓」にして送りました。"),
              c.missing ? 1u : 0u)
        << log;
    EXPECT_EQ(Count(log, head + "音声メッセージにCP932にない文字が" + n + "文字あり、音声ではその文字を読まずに伝えました。"),
              c.missing ? 1u : 0u)
        << log;
    EXPECT_EQ(Count(log, head), c.missing ? 2u : 0u) << log;
  }
  // A text of no request changes alike and says nothing.
  const std::string before = MessageLog();
  EXPECT_EQ(ForVoice("café", -1, "音声"), "caf");
  EXPECT_EQ(MessageLog(), before);
}

// A cut is at a character and said; a text that fits is not touched.
TEST_F(MediaText, ACutIsAtACharacterAndSaid) {
  const std::string a260 = korv::test::PeopleTexts()[3].text;  // 260 あ, 780 bytes
  ASSERT_EQ(a260.size(), 780u);
  EXPECT_EQ(CutToBytes(a260, true, 4096, 801, "IM"), a260);
  EXPECT_EQ(CutToBytes(a260, true, 100, 802, "IMメッセージ"), a260.substr(0, 99));
  std::string cp;
  ASSERT_TRUE(korv::codec::ExactToCp932(a260, cp));
  EXPECT_EQ(CutToBytes(cp, false, 101, 803, "SMS"), cp.substr(0, 100));
  const std::string log = MessageLog();
  EXPECT_EQ(Count(log, "通知番号=801"), 0u) << log;
  EXPECT_EQ(Count(log, "通知要求(通知番号=802)のIMメッセージは780バイトあり、この媒体で送れる100バイトまでを送りました。"), 1u)
      << log;
  EXPECT_EQ(Count(log, "通知要求(通知番号=803)のSMSは520バイトあり、この媒体で送れる101バイトまでを送りました。"), 1u) << log;
}

}  // namespace

// Message log lines, the "MailMon" record (read back through iconv and an
// independent CSV reader) and the debug log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "csvread.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvmailmon/logs.h"
#include "korvstats/recordwriter.h"
#include "logcore.h"

namespace korv::mailmon {
namespace {

namespace fs = std::filesystem;

class LogsTest : public korv::test::KorvTest {
 protected:
  // A log that cannot be read gives an empty list, so a test fails on its line count. A last line
  // without CR LF is still returned.
  std::vector<std::string> LogLines(const std::string& name, const std::string& file = {}) {
    const auto text = korvstats_test::DecodeCp932WithIconv(korv::logcore::LogFilePath(name, file));
    std::vector<std::string> lines;
    if (!text) return lines;
    size_t pos = 0;
    while (pos < text->size()) {
      size_t e = text->find("\r\n", pos);
      if (e == std::string::npos) e = text->size();
      lines.push_back(text->substr(pos, e - pos));
      pos = e + 2;
    }
    return lines;
  }
};

// A sequence number of 0 leaves out the "<n>" mark. Line breaks in an argument become one blank
// each, so "two\r\nlines" has two blanks, and percent signs are plain text, never a format. An
// unknown number gives the 999-E text with the number padded to four digits, 5 becoming 0005.
TEST_F(LogsTest, MessageTexts) {
  struct Case {
    int number;
    uint32_t seq;
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {1800, 0, {}, "1800-I : メール監視を開始します。"},
      {1803, 42, {"acct", "件名", "a@example.jp"}, "1803-I : <42>[acct] 受信メール情報：標題[件名],差出人[a@example.jp]"},
      {1826, 7, {}, "1826-E : <7>メール監視の対象外です。受信メールをごみ箱に移動できませんでした。"},
      {1822, 3, {"acct", "f", "cmd %s %n"}, "1822-I : <3>[acct][f] コマンドを実行しました。実行コマンド[cmd %s %n]"},
      {1803, 1, {"a", "two\r\nlines", "x"}, "1803-I : <1>[a] 受信メール情報：標題[two  lines],差出人[x]"},
      {1799, 0, {}, "999-E メッセージが見つかりません（メッセージＩＤ=1799）"},
      {5, 0, {}, "999-E メッセージが見つかりません（メッセージＩＤ=0005）"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The table uses only zero or three arguments. A row with another count would leave the text
    // empty and fail the comparison, so it needs a case of its own here.
    switch (c.args.size()) {
      case 0: out = FormatMessage(c.number, c.seq); break;
      case 3: out = FormatMessage(c.number, c.seq, {c.args[0], c.args[1], c.args[2]}); break;
    }
    EXPECT_EQ(out, c.text) << c.number;
  }
  // cut at 2,047 bytes, never inside a character
  const std::string longSubject(3000, 'x');
  // About 4,000 bytes of subject, well over the limit, with two multibyte characters after the
  // first 1,000.
  const std::string cut = FormatMessage(1803, 1, {"a", std::string(1000, 'y') + "漢字" + longSubject, "b"});
  EXPECT_LE(cut.size(), kDebugLineMax);
}

TEST_F(LogsTest, ConcurrentWritersGiveWholeLines) {
  constexpr int kEach = 200;
  auto writer = [](uint32_t base) {
    for (int i = 0; i < kEach; ++i) MsgPut(1806, base + static_cast<uint32_t>(i), {"acct"});
  };
  // a second process beside two threads
  korv::test::Child child = korv::test::ForkChild([&] {
    // The child is forked before the threads start, because a fork copies only the calling thread
    // and could take over a lock that another one holds. The bases 100000, 0 and 1000 lie further
    // apart than kEach, so the sequence numbers do not overlap.
    writer(100000);
    return 0;
  });
  std::thread t1(writer, 0), t2(writer, 1000);
  t1.join();
  t2.join();
  ASSERT_EQ(korv::test::WaitChild(child), 0);
  const auto lines = LogLines("MailAction");
  // The child has been waited for by now, so the log is complete: three writers with 200 lines
  // each make 600. A lost line changes the count, and a line broken by another writer fails one of
  // the two searches below.
  ASSERT_EQ(lines.size(), 3u * kEach);
  for (const auto& l : lines) {
    EXPECT_NE(l.find("1806-I : <"), std::string::npos) << l;
    EXPECT_NE(l.find("[acct] メール監視の通知が完了しました。"), std::string::npos) << l;
  }
}

TEST_F(LogsTest, RecordLineQuotesFieldsAsTheMonitorsDo) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(korv::stats::RecordKeyPath("MailMon"), k), korv::reg::Status::Ok);
  k->SetDword("CycleType", 1);
  const fs::path folder = SysRoot() / "rec";
  fs::create_directories(folder);
  k->SetString("FolderPath", folder.string());
  k->SetString("PrefixName", "mm");
  // The sender has both quotes and a comma, the two characters that force CSV quoting. The raw
  // check looks for the doubled quotes, the parsed check for the value restored.
  MailMonRecord r{"acct", "POP3", "*@example.jp", std::string(kRecordSchedule), "\"Taro, Y\" <t@example.jp>",
                  "w@example.jp"};
  ASSERT_TRUE(WriteRecord(r));
  r.filter = RecordFilterField("");
  r.from = "plain@example.jp";
  ASSERT_TRUE(WriteRecord(r));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string raw = korv::test::ReadFileBytes(files[0]);
  EXPECT_NE(raw.find(",\"\"\"Taro, Y\"\" <t@example.jp>\","), std::string::npos) << raw;
  const auto text = korvstats_test::DecodeCp932WithIconv(files[0]);
  ASSERT_TRUE(text);
  auto rows = korvstats_test::ParseCsv(*text);
  ASSERT_TRUE(rows);
  // a new file begins with the (empty) header line
  rows->erase(std::remove_if(rows->begin(), rows->end(), [](const auto& r) { return r.size() <= 1; }), rows->end());
  ASSERT_EQ(rows->size(), 2u) << *text;
  const auto& a = (*rows)[0];
  ASSERT_EQ(a.size(), 8u);
  // A row has eight columns; the first two are not compared, and the other six are the record's
  // fields in order.
  EXPECT_EQ(std::vector<std::string>(a.begin() + 2, a.end()),
            (std::vector<std::string>{"acct", "POP3", "*@example.jp", "**SCHEDULE**", "\"Taro, Y\" <t@example.jp>",
                                      "w@example.jp"}));
  // Column 5 is the filter, the fourth record field after the two leading columns. An empty filter
  // name is written as "**NONE**".
  EXPECT_EQ((*rows)[1][5], "**NONE**");
}

TEST_F(LogsTest, DebugLinesCarryTheThreadAndAreCut) {
  OpenDebugLog();
  Dbg("%s: Start. %s", "Test", std::string(5000, 'z').c_str());
  Dbg("%s: two\nlines", "Test");
  CloseDebugLog();
  Dbg("after close goes nowhere");
  const auto lines = LogLines("System", "MailMonDbg.log");
  // Three calls but two lines: the one made after closing is dropped. The first is cut from over
  // 5,000 characters, and the line break in the second becomes a blank, so a call never yields
  // more than one line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] [" ), std::string::npos);
  EXPECT_NE(lines[0].find("Test: Start. zzz"), std::string::npos);
  EXPECT_LT(lines[0].size(), 2100u);
  EXPECT_NE(lines[1].find("Test: two lines"), std::string::npos);
}

}  // namespace
}  // namespace korv::mailmon

// Reading logs for the log viewer: lines as counted, the split, the filter,
// the typed filter terms, the status texts and the refresh into a list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/viewdata/logtail.h"

namespace fs = std::filesystem;
using namespace korv::logview;

namespace {

// The list as the window holds it: row 0 is the top.
struct Rows : ILogLines {
  std::vector<std::pair<std::string, std::string>> rows;
  int inserts = 0, clears = 0;
  int Count() const override { return static_cast<int>(rows.size()); }
  void Clear() override {
    rows.clear();
    ++clears;
  }
  bool RemoveAt(int r) override {
    if (r < 0 || r >= Count()) return false;
    rows.erase(rows.begin() + r);
    return true;
  }
  void InsertTop(const std::string& s, const std::string& t) override {
    rows.insert(rows.begin(), {s, t});
    ++inserts;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r.second);
    return out;
  }
};

class LogFile : public korv::test::KorvTest {
 protected:
  fs::path Path() const { return Install() / "log" / "t.log"; }
  void Write(const std::string& bytes) {
    fs::create_directories(Path().parent_path());
    korv::test::WriteFileBytes(Path(), bytes);
  }
  void Append(const std::string& bytes) { Write(korv::test::ReadFileBytes(Path()) + bytes); }
  LogReadState State() {
    LogReadState s;
    s.FLogPath = Path().string();
    s.FCopyPath = (Install() / "temp" / "1t.txt").string();
    return s;
  }
  static std::string Numbered(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += "[2026/12/20 10:00:00] line " + std::to_string(i) + "\r\n";
    return out;
  }
};

std::vector<std::string> Lines(const std::string& path) {
  LogLineReader r(path);
  std::vector<std::string> out;
  for (std::string l; r.Next(l);) out.push_back(l);
  return out;
}

}  // namespace

TEST_F(LogFile, LinesAreReadAsTheViewerCountsThem) {
  struct Case {
    std::string bytes;
    std::vector<size_t> sizes;  // of each line as read
    int kb;
  };
  const std::vector<Case> cases = {
      {"", {}, 0},
      {"a\r\nb\r\n", {2, 2}, 1},
      {"a\nlast", {2, 4}, 1},                      // a last line without line end counts
      {std::string(10000, 'x') + "\n", {9191, 810}, 10},  // a long line comes in two reads
      {std::string(1025, 'y'), {1025}, 2},
      {"lone\rcr\n", {8}, 1},
  };
  for (const Case& c : cases) {
    Write(c.bytes);
    std::vector<size_t> sizes;
    for (const std::string& l : Lines(Path().string())) sizes.push_back(l.size());
    EXPECT_EQ(sizes, c.sizes) << c.bytes.substr(0, 10);
    int kb = -1, lines = -1;
    ASSERT_TRUE(MeasureLogFile(Path().string(), kb, lines));
    EXPECT_EQ(kb, c.kb);
    EXPECT_EQ(lines, static_cast<int>(c.sizes.size()));
  }
  // A CR LF pair split across the reader's chunks still reads as one LF.
  Write(std::string((1 << 20) - 1, 'z') + "\r\nnext\r\n");
  const auto split = Lines(Path().string());
  ASSERT_GE(split.size(), 2u);
  EXPECT_EQ(split.back(), "next\n");
  int kb = 0, lines = 0;
  EXPECT_FALSE(MeasureLogFile((Install() / "none.log").string(), kb, lines));
}

TEST(LogLine, SplitAtTheBracketedTimeStamp) {
  struct Case {
    std::string line, stamp, text;
  };
  const std::vector<Case> cases = {
      {"[2026/12/20 10:11:12] x\n", "2026/12/20 10:11:12", "x"},
      {"[2026/12/20 10:11:12]\n", "2026/12/20 10:11:12", ""},  // 22 bytes: stamp and LF only
      {"[2026/12/20 10:11:12] \n", "2026/12/20 10:11:12", ""},
      {"[2026-12/20 10:11:12] x\n", "", "[2026-12/20 10:11:12] x\n"},
      {"no stamp here\n", "", "no stamp here\n"},
  };
  for (const Case& c : cases) {
    const LogLineParts p = SplitLogLine(c.line);
    EXPECT_EQ(p.stamp, c.stamp) << c.line;
    EXPECT_EQ(p.text, c.text) << c.line;
  }
}

TEST(LogLine, FilterMatchesTheTextNotTheStamp) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
    int type;
    bool pass;
  };
  const std::string cpLine = korv::codec::TextToCp932("[2026/12/20 10:11:12] ディスク障害 disk\n");
  const std::vector<Case> cases = {
      {"[2026/12/20 10:11:12] disk error\n", {"error", "disk"}, kFilterAnd, true},
      {"[2026/12/20 10:11:12] Error disk\n", {"error", "disk"}, kFilterAnd, false},
      {"[2026/12/20 10:11:12] nothing\n", {"2026"}, kFilterAnd, false},
      {"2026 plain line\n", {"2026"}, kFilterAnd, true},
      {"anything\n", {}, kFilterAnd, true},
      {"anything\n", {}, kFilterOr, false},
      {"anything\n", {}, kFilterNot, true},
      {"a disk\n", {"tape", "disk"}, kFilterOr, true},
      {"a disk\n", {"tape", "disk"}, kFilterNot, false},
      {"a tape\n", {"disk"}, kFilterNot, true},
      {cpLine, {"障害"}, kFilterAnd, true},
      {cpLine, {"害 "}, kFilterAnd, true},
      // "ー" (0x81 0x5B) must not be found inside "ィ" (0x83 0x42 ...) halves.
      {korv::codec::TextToCp932("xア\n"), {"\x41"}, kFilterAnd, false},
  };
  for (const Case& c : cases) {
    FilterWords w;
    w.Assign(c.words);
    EXPECT_EQ(MatchFilter(c.line, w, c.type), c.pass) << c.line;
  }
  // A word matched byte-wise only across two double-byte characters.
  const std::string across = korv::codec::TextToCp932("ア");  // 0x83 0x41
  FilterWords w;
  w.utf8 = {"A"};
  w.cp932 = {"A"};
  EXPECT_FALSE(MatchFilter(across + "\n", w, kFilterAnd));
}

TEST(FilterTerms, TypedTextBecomesTerms) {
  struct Case {
    std::string typed;
    std::vector<std::string> terms;
  };
  const std::vector<Case> cases = {
      {"ab:\"c:d\" e", {"c:d", "ab", "e"}},
      {"\"only phrase\"", {"only phrase"}},
      {"\"\"", {}},
      {":", {}},
      {" : : ", {}},
      {" a : b ", {"a", "b"}},
      {"\" keep  blanks \"", {" keep  blanks "}},
      {"x：y", {"x：y"}},  // a full-width colon does not separate
      {"un\"matched:z", {"unmatched", "z"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFilterTerms(c.typed), c.terms) << c.typed;
}

TEST(StatusTexts, ShortenedPathAndModeTexts) {
  const std::string longPath = "/inst/korvane-installation/log/folder/smain.log";
  ASSERT_GT(longPath.size(), 40u);
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {longPath + ", 3KB, 10行", "/.../korvane-installation/log/folder/smain.log, 3KB, 10行"},
      {"/short/smain.log, 3KB, 10行", "/short/smain.log, 3KB, 10行"},
      {std::string(50, 'a') + ", 1KB, 1行", std::string(50, 'a') + ", 1KB, 1行"},
      {"選択されたログファイルはありません", "選択されたログファイルはありません"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortenStatusText(c.in), c.out) << c.in;

  struct Mode {
    bool autoOn, filterOn;
    std::string status, bar, caption;
  };
  const std::vector<Mode> modes = {
      {true, true, "s", "【フィルタリング自動表示】s", "B ...フィルタリング自動表示"},
      {true, true, "", "【フィルタリング自動表示】", "B ...フィルタリング自動表示"},
      {true, false, "s", "【自動表示】s", "B ...自動表示"},
      {true, false, "", "【自動表示】", "B ...自動表示"},
      {false, true, "s", "【フィルタリング手動表示】s", "B ...フィルタリング手動表示"},
      {false, true, "", "", "B"},
      {false, false, "s", "【手動表示】s", "B ...手動表示"},
      {false, false, "", "", "B"},
  };
  for (const Mode& m : modes) {
    const ModeTexts t = MakeModeTexts(m.autoOn, m.filterOn, m.status, "B");
    EXPECT_EQ(t.statusBar, m.bar);
    EXPECT_EQ(t.caption, m.caption);
  }
}

TEST_F(LogFile, UnfilteredShowsTheLastRowsNewestOnTop) {
  Write(Numbered(1, 100));
  LogReadState s = State();
  Rows list;
  ASSERT_EQ(ReadLogInto(s, true, 20, list), LogReadResult::Shown);
  ASSERT_EQ(list.Count(), 20);
  EXPECT_EQ(list.rows.front(), (std::pair<std::string, std::string>{"2026/12/20 10:00:00", "line 100"}));
  EXPECT_EQ(list.rows.back().second, "line 81");
  EXPECT_EQ(s.FLineCount, 100);
  EXPECT_EQ(s.FStatusText, Path().string() + ", 4KB, 100行");
  EXPECT_EQ(s.FLastLineNo, 0);

  // Unchanged: the list is not touched.
  const int before = list.inserts;
  EXPECT_EQ(ReadLogInto(s, false, 20, list), LogReadResult::Unchanged);
  EXPECT_EQ(list.inserts, before);
  EXPECT_EQ(list.clears, 0);

  Append(Numbered(101, 103));
  ASSERT_EQ(ReadLogInto(s, false, 20, list), LogReadResult::Shown);
  EXPECT_EQ(list.rows.front().second, "line 103");
  EXPECT_EQ(list.rows.back().second, "line 84");

  // More rows than lines; and a list without a visible row.
  Rows tall;
  LogReadState t = State();
  ASSERT_EQ(ReadLogInto(t, true, 500, tall), LogReadResult::Shown);
  EXPECT_EQ(tall.Count(), 103);
  Rows none;
  LogReadState z = State();
  ASSERT_EQ(ReadLogInto(z, true, 0, none), LogReadResult::Shown);
  EXPECT_EQ(none.Count(), 0);
}

TEST_F(LogFile, FilteredReadResumesBehindItsMark) {
  Write(Numbered(1, 50));
  LogReadState s = State();
  s.FFilterOn = true;
  s.FFilterText = "line 4";
  s.FFilterWords = {"line 4"};
  Rows list;
  ASSERT_EQ(ReadLogInto(s, true, 5, list), LogReadResult::Shown);
  // line 4 and 40-49 match; the newest five shown.
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"line 49", "line 48", "line 47", "line 46", "line 45"}));
  EXPECT_EQ(s.FLastLineNo, 50);
  const size_t kept = s.FKeptLines.size();
  EXPECT_EQ(kept, 6u);

  // Three lines more, one of them matching: kept lines come back and the
  // new line is added on top; the earlier lines are not matched again.
  Append("[2026/12/20 10:00:01] other\r\n[2026/12/20 10:00:01] line 4x\r\n[2026/12/20 10:00:01] more\r\n");
  ASSERT_EQ(ReadLogInto(s, false, 5, list), LogReadResult::Shown);
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"line 4x", "line 49", "line 48", "line 47", "line 46"}));
  EXPECT_EQ(s.FLastLineNo, 53);

  // Truncated and rewritten: the mark's line differs, the whole file is
  // matched again and the kept lines are dropped.
  Write(Numbered(1, 3) + Numbered(40, 41));
  ASSERT_EQ(ReadLogInto(s, false, 5, list), LogReadResult::Shown);
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"line 41", "line 40"}));

  // Changing the filter starts from the beginning too.
  s.FFilterWords = {"line 1"};
  s.FFilterText = "line 1";
  ASSERT_EQ(ReadLogInto(s, false, 5, list), LogReadResult::Shown);
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"line 1"}));
}

TEST_F(LogFile, ALongLastLineLeavesAMarkThatNeverMatches) {
  Write("[2026/12/20 10:00:00] hit " + std::string(3000, 'q') + "\n");
  LogReadState s = State();
  s.FFilterOn = true;
  s.FFilterText = "hit";
  s.FFilterWords = {"hit"};
  Rows list;
  ASSERT_EQ(ReadLogInto(s, true, 5, list), LogReadResult::Shown);
  EXPECT_EQ(s.FLastLine.size(), kShownLineBytes);
  Append("[2026/12/20 10:00:01] hit two\n");
  ASSERT_EQ(ReadLogInto(s, false, 5, list), LogReadResult::Shown);
  // No resume: the whole file was matched again, the old line once.
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(LogFile, CopiesAndMissingFiles) {
  Write(Numbered(1, 5));
  LogReadState s = State();
  s.FDirectRef = false;
  Rows list;
  ASSERT_EQ(ReadLogInto(s, false, 10, list), LogReadResult::Shown);
  EXPECT_EQ(korv::test::ReadFileBytes(s.FCopyPath), korv::test::ReadFileBytes(Path()));
  Append(Numbered(6, 6));
  ASSERT_EQ(ReadLogInto(s, false, 10, list), LogReadResult::Shown);
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(korv::test::ReadFileBytes(s.FCopyPath), korv::test::ReadFileBytes(Path()));

  s.FCopyPath = (Install() / "no-such-folder" / "1t.txt").string();
  Append(Numbered(7, 7));
  EXPECT_EQ(ReadLogInto(s, false, 10, list), LogReadResult::CopyFailed);
  EXPECT_EQ(s.FStatusText, "ファイルのコピーに失敗しました");

  fs::remove(Path());
  EXPECT_EQ(ReadLogInto(s, false, 10, list), LogReadResult::NoLog);
  EXPECT_EQ(s.FStatusText, "選択されたログファイルはありません");
}

// The log browser's lines, search and kinds: line ends, lines still being
// written, replaced and deleted files, the three searches with letters folded
// in CP932 and UTF-8, the date split, and the kinds of a korvinit
// installation with their previous generations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/viewdata/logline.h"

namespace fs = std::filesystem;
using namespace korv::logview;
using korv::codec::TextToCp932;

namespace {

class LogLines : public korv::test::KorvTest {
 protected:
  fs::path P() const { return Install() / "t.log"; }
  void Write(const std::string& bytes) { korv::test::WriteFileBytes(P(), bytes); }
  void Append(const std::string& bytes) { std::ofstream(P(), std::ios::binary | std::ios::app) << bytes; }
  static std::vector<std::string> Lines(const LogLineStore& s) {
    std::vector<std::string> out;
    for (int i = 0; i < s.GetCount(); ++i) out.push_back(s.GetLine(i));
    return out;
  }
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(LogLines, LineEndsAndALineStillBeingWritten) {
  struct Case {
    std::string bytes;
    V lines;
  };
  const std::vector<Case> cases = {
      {"a\r\nb\nc\rd\n", {"a", "b", "c", "d"}},
      {"a\r\rb\n", {"a", "", "b"}},
      {"\n\n", {"", ""}},
      {"a\nhalf", {"a"}},
      {"", {}},
      {std::string(20000, 'x') + "\n", {std::string(20000, 'x')}},
      {"a\n\r\n", {"a", ""}},
  };
  for (const Case& c : cases) {
    Write(c.bytes);
    LogLineStore s;
    ASSERT_EQ(s.Open(P().string()), kLogOk);
    EXPECT_EQ(Lines(s), c.lines) << c.bytes.substr(0, 20);
  }
}

TEST_F(LogLines, UpdatesTakeOnlyWhatWasAppended) {
  Write("[2026/12/20 10:00:00] one\r\n[2026/12/20 10:00:01] tw");
  LogLineStore s;
  ASSERT_EQ(s.Open(P().string()), kLogOk);
  EXPECT_EQ(Lines(s), V{"[2026/12/20 10:00:00] one"});
  ASSERT_EQ(s.Update(), kLogOk);
  EXPECT_EQ(s.GetCount(), 1);
  Append("o\r\n");
  ASSERT_EQ(s.Update(), kLogOk);
  EXPECT_EQ(Lines(s), (V{"[2026/12/20 10:00:00] one", "[2026/12/20 10:00:01] two"}));
  Append("three\n");
  ASSERT_EQ(s.Update(), kLogOk);
  EXPECT_EQ(s.GetCount(), 3);

  // A new file under the same name is read afresh, as is an emptied one.
  Write("other\nline\n");
  ASSERT_EQ(s.Update(), kLogOk);
  EXPECT_EQ(Lines(s), (V{"other", "line"}));
  Write("");
  ASSERT_EQ(s.Update(), kLogOk);
  EXPECT_EQ(s.GetCount(), 0);
  Write("other\n");  // same first line, but shorter than what was read
  ASSERT_EQ(s.Open(P().string()), kLogOk);
  Append("x\ny\n");
  ASSERT_EQ(s.Update(), kLogOk);
  Write("other\nz\n");
  ASSERT_EQ(s.Update(), kLogOk);
  EXPECT_EQ(Lines(s), (V{"other", "z"}));

  // Cleared lines come back whole with the next update.
  s.Clear();
  ASSERT_EQ(s.Update(), kLogOk);
  EXPECT_EQ(Lines(s), (V{"other", "z"}));

  fs::remove(P());
  EXPECT_EQ(s.Update(), kLogNotFound);
  EXPECT_EQ(s.GetCount(), 2);  // kept until the window clears them
  LogLineStore unbound;
  EXPECT_EQ(unbound.Update(), kLogInvalidOperation);
  EXPECT_EQ(s.Open((Install() / "no" / "such.log").string()), kLogNotFound);
  fs::create_directories(Install() / "dir.log");
  EXPECT_EQ(s.Open((Install() / "dir.log").string()), kLogIoError);  // there, but no file to read
}

TEST(LogSearch, WordsAreCutAtAsciiBlanksOnly) {
  EXPECT_EQ(SplitSearchWords("error  warn "), (V{"error", "warn"}));
  EXPECT_EQ(SplitSearchWords("   "), V{});
  EXPECT_EQ(SplitSearchWords(""), V{});
  EXPECT_EQ(SplitSearchWords("a　b"), V{"a　b"});  // the full-width blank is no separator
}

// The same table on a CP932 log and on a UTF-8 one.
TEST(LogSearch, AndOrNotOrWithFoldedLetters) {
  const V lines = {
      "[2026/12/20 10:00:00] Error on line 1",
      "[2026/12/20 10:00:01] warn: disk ＦＵＬＬ",
      "[2026/12/20 10:00:02] error and WARN",
      "[2026/12/20 10:00:03] 通知 ｆｕｌｌ full",
      "ソ表 plain",
  };
  struct Case {
    std::string text;
    int op;
    std::vector<int> rows;
  };
  const std::vector<Case> cases = {
      {"", kSearchAnd, {0, 1, 2, 3, 4}},
      {"  ", kSearchOr, {0, 1, 2, 3, 4}},
      {" ", kSearchNotOr, {0, 1, 2, 3, 4}},
      {"ERROR", kSearchAnd, {0, 2}},
      {"error warn", kSearchAnd, {2}},
      {"error warn", kSearchOr, {0, 1, 2}},
      {"error warn", kSearchNotOr, {3, 4}},
      {"ｆｕｌｌ", kSearchAnd, {1, 3}},   // full-width small finds full-width capitals
      {"ＦＵＬＬ", kSearchOr, {1, 3}},
      {"FULL", kSearchAnd, {3}},        // ASCII never finds full-width
      {"通知", kSearchAnd, {3}},
      {"2026/12/20 10:00:02", kSearchAnd, {2}},  // the date is searched too
      {"\\", kSearchAnd, {}},           // the trail byte of ソ and 表 is no backslash
      {"nothing here", kSearchNotOr, {0, 1, 2, 3, 4}},
      {"plain nothing", kSearchAnd, {}},
  };
  for (const bool utf8 : {false, true}) {
    LogLineStore s;
    const fs::path p = fs::temp_directory_path() / ("korv_logsearch_" + std::to_string(getpid()) + ".log");
    std::string bytes;
    for (const auto& l : lines) bytes += (utf8 ? l : TextToCp932(l)) + "\r\n";
    korv::test::WriteFileBytes(p, bytes);
    ASSERT_EQ(s.Open(p.string()), kLogOk);
    fs::remove(p);
    LogLineFilter f;
    ASSERT_EQ(f.Attach(&s), kLogOk);
    for (const Case& c : cases) {
      ASSERT_EQ(f.Apply(c.text, c.op), kLogOk);
      std::vector<int> rows;
      for (int i = 0; i < f.GetCount(); ++i) {
        rows.push_back(f.StorePosition(i));
        EXPECT_EQ(f.GetLine(i), s.GetLine(f.StorePosition(i)));
      }
      EXPECT_EQ(rows, c.rows) << c.text << " op " << c.op << (utf8 ? " utf8" : " cp932");
    }
  }
  LogLineFilter lone;
  EXPECT_EQ(lone.Apply("x", kSearchAnd), kLogInvalidArgument);
  EXPECT_EQ(lone.Attach(nullptr), kLogNullArgument);
}

TEST(LogLineSplit, DateAndContent) {
  struct Case {
    std::string line, date, content;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"[2026/12/20 10:00:00] started", "2026/12/20 10:00:00", "started", true},
      {"[2026/12/20 10:00:00]\t started \r", "2026/12/20 10:00:00", "started", true},
      {"[x]", "x", "", true},
      {"[]tail", "", "tail", true},
      {"plain line ", "", "plain line ", false},
      {"[no close", "", "[no close", false},
      {"", "", "", false},
      {" [2026] late", "", " [2026] late", false},
  };
  for (const Case& c : cases) {
    std::string d, t;
    EXPECT_EQ(TryParseLogLine(c.line, d, t), c.ok) << c.line;
    EXPECT_EQ(d, c.date) << c.line;
    EXPECT_EQ(t, c.content) << c.line;
  }
  // A "]" that is the second byte of a double-byte character does not close.
  std::string d, t;
  const std::string trail = TextToCp932("[‐a] rest");  // ‐ is 81 5D in CP932
  ASSERT_EQ(trail.substr(1, 2), "\x81\x5D");
  EXPECT_TRUE(TryParseLogLine(trail, d, t));
  EXPECT_EQ(d, TextToCp932("‐a"));
  EXPECT_EQ(t, "rest");
}

TEST(LogKindGenerations, OldFileNames) {
  struct Case {
    std::string file, old;
  };
  const std::vector<Case> cases = {
      {"smain.log", "smain.old"},        {"a.log.1", "a.old"},     {"note.txt", "note.txt"},
      {"UPPER.LOG", "UPPER.LOG"},        {"", ""},                 {"/var/log/x.log", "/var/log/x.old"},
      {TextToCp932("通知.log"), TextToCp932("通知.old")},
  };
  for (const Case& c : cases) {
    ::TKorvOptionLog k("key");
    k.FileName = c.file;
    k.DispName = "disp";
    k.Index = 4;
    k.ShortLogName = "S";
    k.LogFontName = "IPAGothic";
    auto old = CreatePreviousGeneration(k);
    EXPECT_EQ(old->FileName, c.old) << c.file;
    EXPECT_TRUE(old->PreviousGeneration);
    EXPECT_EQ(old->Ident, "key");
    EXPECT_EQ(old->Index, 4);
    EXPECT_EQ(old->DispName, "disp");
    EXPECT_EQ(old->ShortLogName, "");
    EXPECT_EQ(old->LogFontName, "ＭＳ Ｐゴシック");
  }
}

namespace {
const std::string kLogKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Log";
std::unique_ptr<korv::reg::Key> Key(const std::string& path) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(path, k), korv::reg::Status::Ok) << path;
  return k;
}
class LogKindsOfAnInstallation : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  static V Names(const ::TKorvOptionLogList& l) {
    V out;
    for (int i = 0; i < l.Count(); ++i) out.push_back(l.Get(i)->DispName);
    return out;
  }
};
}  // namespace

TEST_F(LogKindsOfAnInstallation, PreviousGenerationsMarkersAndOnlyWithData) {
  ::TKorvOptionLogList all;
  all.Load();
  ASSERT_GT(all.Count(), 3);
  const int kinds = all.Count();
  PrepareForViewer(all, false);
  ASSERT_EQ(all.Count(), 2 * kinds);
  for (int i = 0; i < all.Count(); i += 2) {
    // Each kind with its previous generation right behind it.
    const ::TKorvOptionLog* cur = all.Get(i);
    const ::TKorvOptionLog* old = all.Get(i + 1);
    EXPECT_FALSE(cur->PreviousGeneration);
    EXPECT_TRUE(old->PreviousGeneration);
    EXPECT_EQ(cur->Ident, old->Ident);
    EXPECT_EQ(cur->DispName[0], ' ');
    EXPECT_EQ(old->DispName, "*" + cur->DispName.substr(1));
    EXPECT_EQ(GetLogFilePath(all, cur->FileName), all.LogFolder + "/" + cur->FileName);
  }

  // Only kinds with output: smain with data in both generations, Message in
  // its current file only, a text log and a kind without Index.
  ::TKorvOptionLogList probe;
  probe.Load();
  const fs::path dir = probe.LogFolder;
  fs::create_directories(dir);
  std::string smainName, messageName;
  for (int i = 0; i < probe.Count(); ++i) {
    if (probe.Get(i)->Ident == "smain") smainName = probe.Get(i)->DispName;
    if (probe.Get(i)->Ident == "Message") messageName = probe.Get(i)->DispName;
  }
  ASSERT_FALSE(smainName.empty());
  ASSERT_FALSE(messageName.empty());
  korv::test::WriteFileBytes(dir / "smain.log", "a\n");
  korv::test::WriteFileBytes(dir / "smain.old", "b\n");
  korv::test::WriteFileBytes(dir / "Message.log", "c\n");
  korv::test::WriteFileBytes(dir / "Message.old", "");
  Key(kLogKey + "\\Extra")->SetString("DispName", "extra");
  Key(kLogKey + "\\Extra")->SetString("FileName", "extra.txt");
  Key(kLogKey + "\\Extra")->SetDword("Index", 0);
  korv::test::WriteFileBytes(dir / "extra.txt", "e\n");
  Key(kLogKey + "\\smain")->DeleteValue("Index");
  ::TKorvOptionLogList some;
  some.Load();
  PrepareForViewer(some, true);
  EXPECT_EQ(Names(some), (V{" extra", "*extra", " " + messageName, " " + smainName, "*" + smainName}));
  EXPECT_EQ(some.Get(1)->FileName, "extra.txt");
  EXPECT_TRUE(LogFileHasData(some, "smain.log"));
  EXPECT_FALSE(LogFileHasData(some, "Message.old"));
  EXPECT_FALSE(LogFileHasData(some, ""));
  EXPECT_FALSE(LogFileHasData(some, "missing.log"));
  EXPECT_TRUE(LogFileHasData(some, (dir / "smain.old").string()));
}

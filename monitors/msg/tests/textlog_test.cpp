// Text logs: terms, line scopes, following a file through appends,
// rotation and truncation, and msgmonsvc with real logrotate runs.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "msgmon_fixture.h"
#include "queue_standin.h"
#include "korv/test/readwatch.h"

namespace msgmontest {
namespace {

using namespace korv::msgmon;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;

bool LineMatches(const std::vector<std::string>& terms, const std::string& line) {
  CKorvMsgMonFile f("x");
  for (const auto& t : terms) f.m_terms.emplace_back(t);
  return f.MatchLine(line, IsValidUtf8(line));
}

TEST(MsgTerms, AnchorsAndOrNegationLeftToRight) {
  struct Case {
    std::vector<std::string> terms;
    std::string line;
    bool match;
  } cases[] = {
      {{"error,0,0"}, "disk error here", true},
      {{"error,0,0"}, "disk Error here", false},
      {{"^disk,0,0"}, "disk error", true},
      {{"^disk,0,0"}, "a disk", false},
      {{"error$,0,0"}, "an error", true},
      {{"^done$,0,0"}, "done", true},
      {{"^done$,0,0"}, "done!", false},
      {{"A,0,0", "B,1,1"}, "xAx", true},   // A and not B
      {{"A,0,0", "B,1,1"}, "xAxB", false},
      {{"^A,0,0", "B$,0,0"}, "Axx", true},  // ^A or B$
      {{"^A,0,0", "B$,0,0"}, "xBxB", true},
      {{"^A,0,0", "B$,0,0"}, "xBx", false},
      {{"A,0,0", "B,0,0", "C,1,0"}, "A", false},  // (A or B) and C
      {{"A,0,0", "B,0,0", "C,1,0"}, "BC", true},
      {{"^$,0,1"}, "anything", true},  // "^$", "^", "$" hold, also negated
      {{"$,0,1"}, "", true},
      {{"\"a, b\",0,0"}, "x a, b y", true},
      {{"エラー,0,0"}, "ディスクエラー発生", true},
      {{"word"}, "a word", true},  // no AND flag: OR
  };
  for (const auto& c : cases) EXPECT_EQ(LineMatches(c.terms, c.line), c.match) << c.terms[0] << " / " << c.line;
}

TEST(MsgTerms, Cp932LinesMatchAtCharacterBoundaries) {
  // "表" is 0x95 0x5C in CP932: its second byte is a backslash that must
  // not match a backslash term, while a real backslash does.
  const std::string line = korv::codec::TextToCp932("表示");
  ASSERT_FALSE(IsValidUtf8(line));
  EXPECT_FALSE(LineMatches({"\\,0,0"}, line));
  EXPECT_TRUE(LineMatches({"\\,0,0"}, line + "\\"));
  EXPECT_TRUE(LineMatches({"表示,0,0"}, line));
  EXPECT_TRUE(LineMatches({"示$,0,0"}, line));
  CKorvMsgMonFile f("x");
  f.m_terms.emplace_back("示,0,0");
  CKorvMsgMonHit hit;
  f.CollectMatches(line, false, hit);
  EXPECT_EQ(hit.line, "表示");  // reported as UTF-8
}

TEST(MsgTerms, LineScopesCutWholeCharacters) {
  const auto sj = [](const char* utf8) { return korv::codec::TextToCp932(utf8); };
  struct Case {
    int type, scope;
    std::string line, cut;
  } cases[] = {{1, 3, "abcdef", "abc"}, {1, 0, "abc", ""},   {1, 10, "abc", "abc"}, {2, 3, "abcdef", "cdef"},
               {2, 1, "abc", "abc"},    {2, 20, "abc", ""}, {0, 5, "abcdefgh", "abcdefgh"},
               // Characters, not bytes, in the line's own encoding.
               {1, 5, "エラー発生 host1", "エラー発生"},
               {1, 5, sj("エラー発生 host1"), sj("エラー発生")},
               {2, 7, "エラー発生 host1", "host1"},
               {2, 7, sj("エラー発生 host1"), "host1"},
               {1, 3, sj("ｴﾗｰ発生"), sj("ｴﾗｰ")},  // half-width kana are one byte
               {1, 2, "a😀b", "a😀"},
               {2, 4, "あいう", ""},
               {1, 2, "é\xff", "é"},  // not UTF-8: CP932 bytes, one each here
               {1, 1, "\x82", "\x82"}};  // a lead byte at the end stays one character
  for (const auto& c : cases) EXPECT_EQ(CutLineScope(c.line, c.type, c.scope), c.cut) << c.type << "," << c.scope;
}

// A cut in characters keeps how the line reads: the first five characters
// of エラー発生 hold エラー in UTF-8 and in CP932, and a term past them
// is outside.
TEST(MsgTerms, ColumnRangeMatchesInBothEncodings) {
  for (const bool cp932 : {false, true}) {
    CKorvMsgMonFile f("x");
    f.LineScopeType = 1;
    f.LineScope = 5;
    f.m_terms.emplace_back("エラー,0,0");
    const auto enc = [&](const std::string& s) { return cp932 ? korv::codec::TextToCp932(s) : s; };
    std::vector<CKorvMsgMonHit> hits;
    f.TestLine(enc("エラー発生 host1"), hits);
    f.TestLine(enc("host2 エラー発生"), hits);
    ASSERT_EQ(hits.size(), 1u) << cp932;
    EXPECT_EQ(hits[0].line, "エラー発生");
    EXPECT_EQ(hits[0].whole, "エラー発生 host1");
  }
}

TEST(MsgTerms, HitStringsJoinedQuotedForLogsAndPlainForVariables) {
  CKorvMsgMonHit hit;
  hit.strings = {"^a", "b c", "d"};
  EXPECT_EQ(hit.JoinStrings(), "^a,\"b c\",d");
  EXPECT_EQ(hit.ListStrings(), "^a,b c,d");
}

class TextLogTest : public MsgMonTest {};

TEST_F(TextLogTest, DefinitionsSkipTermSectionsAndEmptyFiles) {
  WriteDat(
      "[_$MsgMonCmn]\nCalendarType=0\n[grp]\nId=g\nCount=3\nEntry0=_$MsgMonStr_grp_0\nEntry1=_$MsgMonStr_grp_1\n"
      "Entry2=_$MsgMonStr_grp_2\n"
      "[_$MsgMonStr_grp_0]\nFileName=/a.log\nCount=1\nEntry0=x,0,0\nMonType=1\n"
      "[_$MsgMonStr_grp_1]\nFileName=/b.log\nCount=0\n"
      "[_$MsgMonStr_grp_2]\nFileName=/c.log\nCount=2\nEntry0=\"q, r\",0,0\nEntry1=s,1,1\n"
      "[ev]\nId=e\nMonType=1\nCount=1\nEntry0=_$MsgMonStr_ev_0\n[_$MsgMonStr_ev_0]\nLogType=Security\n");
  auto s = Load();
  ASSERT_EQ(s->m_textGroups.size(), 1u);
  ASSERT_EQ(s->m_eventGroups.size(), 1u);
  const auto& g = *s->m_textGroups[0];
  EXPECT_EQ(g.MonitorInterval, 5);
  ASSERT_EQ(g.m_files.size(), 2u);
  EXPECT_EQ(g.m_files[0]->FileName, "/a.log");
  EXPECT_EQ(g.m_files[1]->FileName, "/c.log");
  EXPECT_EQ(g.m_files[1]->m_terms[0].m_strSearch, "q, r");
  EXPECT_TRUE(g.m_files[1]->m_terms[1].m_bAnd);
  EXPECT_TRUE(g.m_files[1]->m_terms[1].m_bNegate);
  EXPECT_EQ(s->m_eventGroups[0]->m_filters[0]->LogType, "Security");
}

TEST_F(TextLogTest, GateChecksTheScheduleBeforeTheHoldList) {
  std::string closed = "[ScheduleWeekDay]\n";
  for (int h = 0; h < 24; ++h) closed += std::to_string(h) + "=1\n";
  closed += "[ScheduleHoliDay]\n";
  for (int h = 0; h < 24; ++h) closed += std::to_string(h) + "=1\n";
  WriteCp932(Install() / "service/lib/MsgMon/grpsch.dat", closed);
  WriteDat("[grp]\nId=g3\nScheduleType=1\nScheduleFile=grpsch.dat\nCount=1\nEntry0=_$MsgMonStr_grp_0\n"
           "[open]\nId=g4\nCount=1\nEntry0=_$MsgMonStr_grp_0\n"
           "[_$MsgMonStr_grp_0]\nFileName=/var/log/app.log\nCount=1\nEntry0=ERROR,0,0\n");
  WriteCp932(Install() / "service/restmsgm.dat", "[Restrict_File]\n/var/log/app.log=1\n");
  auto s = Load();
  ASSERT_EQ(s->m_textGroups.size(), 2u);
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  auto& closedGroup = *s->m_textGroups[0];
  EXPECT_FALSE(CheckFileHitGate(now, closedGroup, *closedGroup.m_files[0], *s));
  EXPECT_NE(OpLog().find("427-I [g3] 現在、監視抑止時間帯です。"), std::string::npos);
  EXPECT_EQ(OpLog().find("428-I [g3]"), std::string::npos);  // the hold list is not asked
  auto& openGroup = *s->m_textGroups[1];
  EXPECT_FALSE(CheckFileHitGate(now, openGroup, *openGroup.m_files[0], *s));
  EXPECT_NE(OpLog().find("428-I [g4] 監視抑止されているため、発信を抑止しました。ファイル名=/var/log/app.log"),
            std::string::npos);
  WriteCp932(Install() / "service/restmsgm.dat", "[Restrict_File]\n/var/log/app.log=0\n");
  EXPECT_TRUE(CheckFileHitGate(now, openGroup, *openGroup.m_files[0], *s));
  EXPECT_NE(DebugLog().find("Notify is OK. [/var/log/app.log]"), std::string::npos);
}

class FileFollowTest : public MsgMonTest {
 protected:
  void SetUp() override {
    MsgMonTest::SetUp();
    log_ = Install() / "watch/app.log";
    file_ = std::make_unique<CKorvMsgMonFile>("x");
    file_->FileName = log_.string();
    file_->m_terms.emplace_back("ERR,0,0");
  }
  void Append(const std::string& text) {
    std::ofstream out(log_, std::ios::app | std::ios::binary);
    out << text;
  }
  Strings Lines() {
    std::vector<CKorvMsgMonHit> hits;
    file_->Search(hits, ctx_);
    Strings out;
    for (auto& h : hits) out.push_back(h.line);
    return out;
  }
  fs::path log_;
  std::unique_ptr<CKorvMsgMonFile> file_;
};

TEST_F(FileFollowTest, AppendsRotationTruncationAndHeadLines) {
  Append("ERR old 1\r\nok\r\n");
  EXPECT_EQ(Lines(), (Strings{"ERR old 1"}));  // the first search reads what is there
  EXPECT_EQ(Lines(), Strings{});
  Append("ERR new 1\nfine\nERR new 2 partial");
  EXPECT_EQ(Lines(), (Strings{"ERR new 1", "ERR new 2 partial"}));
  Append(" ERR rest\n");
  EXPECT_EQ(Lines(), (Strings{" ERR rest"}));
  // Renamed away and started anew: the new file from its start.
  fs::rename(log_, log_.string() + ".1");
  Append("ERR after rename\n");
  EXPECT_EQ(Lines(), (Strings{"ERR after rename"}));
  // Copied and cut to zero, then written again (below the old position).
  ::truncate(log_.c_str(), 0);
  Append("ERR after cut\n");
  EXPECT_EQ(Lines(), (Strings{"ERR after cut"}));
  // A missing file is logged once.
  fs::remove(log_);
  EXPECT_EQ(Lines(), Strings{});
  EXPECT_EQ(Lines(), Strings{});
  EXPECT_EQ(Count(DebugLog(), "I/O error.File=[" + log_.string() + "] m_lOsError=[2]"), 1u);
  // Why, for the public log and Message.log (the group thread says it).
  EXPECT_EQ(file_->m_fault, "ファイルがありません");
  Append("ERR back\n");
  EXPECT_EQ(Lines(), (Strings{"ERR back"}));
  EXPECT_EQ(file_->m_fault, "");

  // Head lines are never searched, also after a reset.
  CKorvMsgMonFile head("h");
  head.FileName = (Install() / "watch/head.log").string();
  head.FileScopeType = 1;
  head.FileScope = 2;
  head.m_terms.emplace_back("ERR,0,0");
  korv::test::WriteFileBytes(head.FileName, "ERR h1\nERR h2\nERR body\n");
  std::vector<CKorvMsgMonHit> hits;
  head.Search(hits, ctx_);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].line, "ERR body");
}

TEST_F(FileFollowTest, LargeAppendsAcrossReadBlocksWithAndWithoutTheTextFilter) {
  EXPECT_EQ(Lines(), Strings{});
  // Lines around the 4 MiB read blocks, one hit line cut by a block end,
  // a hit in a line longer than a block, and a CP932 line.
  std::string big;
  const std::string filler(99, 'x');
  while (big.size() < (4u << 20) - 10) big += filler + "\n";
  big += "ab ERR across the block end\n";
  // Of a line longer than the bound its first kLineBound bytes count; the
  // rest is skipped to the line's end.
  big += "ERR " + std::string(5u << 20, 'y') + "\n";
  big += std::string(5u << 20, 'z') + " ERR past the bound\n";
  big += korv::codec::TextToCp932("表 ERR 示") + "\n";
  big += "tail ERR";
  Append(big);
  const Strings want = {"ab ERR across the block end", "ERR " + std::string(CKorvMsgMonFile::kLineBound - 4, 'y'),
                        "表 ERR 示", "tail ERR"};
  EXPECT_EQ(Lines(), want);
  // A negated term needs every line looked at: the same lines the other way.
  CKorvMsgMonFile neg("n");
  neg.FileName = log_.string();
  neg.m_terms.emplace_back("x,0,1");
  neg.m_terms.emplace_back("ERR,1,0");
  std::vector<CKorvMsgMonHit> hits;
  neg.Search(hits, ctx_);
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].line, "ab ERR across the block end");
  EXPECT_EQ(hits[3].line, "tail ERR");
}

// Bytes this process has read so far (the kernel's count, page cache or not).
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

TEST_F(FileFollowTest, LongFirstLineIsNotReadAgainAtEveryCheck) {
  // A first line far past the bound: each check reads a bounded prefix of
  // it, and the first line is still told apart when the file is replaced.
  const std::string first(8u << 20, 'h');
  Append(first + "\nERR one\n");
  EXPECT_EQ(Lines(), (Strings{"ERR one"}));
  const uint64_t before = BytesRead();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Lines(), Strings{});
  Append("ERR two\n");
  EXPECT_EQ(Lines(), (Strings{"ERR two"}));
  EXPECT_LT(BytesRead() - before, 6 * (CKorvMsgMonFile::kLineBound + (1u << 17))) << "the first line was read whole";
  // The same name now holds another file of the same size and times whose
  // first line differs within the bound: searched from its start.
  std::string other = first + "\nERR one\nERR two\n";
  other[10] = 'X';
  korv::test::WriteFileBytes(log_.string() + ".new", other);
  fs::rename(log_.string() + ".new", log_);
  EXPECT_EQ(Lines(), (Strings{"ERR one", "ERR two"}));
}

// A FIFO at a monitored name is an error of that file alone (logged): the
// search neither blocks nor stops the other files.
TEST_F(FileFollowTest, FifoAtTheLogNameIsSkippedWithALogLine) {
  fs::remove(log_);
  ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
  auto done = std::async(std::launch::async, [&] { return Lines(); });
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    const int w = ::open(log_.c_str(), O_WRONLY | O_NONBLOCK);
    ADD_FAILURE() << "blocked on the FIFO";
    done.wait();
    if (w >= 0) ::close(w);
  }
  EXPECT_EQ(done.get(), Strings{});
  EXPECT_NE(DebugLog().find("I/O error.File=[" + log_.string() + "] m_lOsError=[22]"), std::string::npos);
  // A link at the name is not followed either.
  fs::remove(log_);
  korv::test::WriteFileBytes(Install() / "watch/real.log", "ERR through a link\n");
  fs::create_symlink(Install() / "watch/real.log", log_);
  EXPECT_EQ(Lines(), Strings{});
  EXPECT_NE(DebugLog().find("I/O error.File=[" + log_.string() + "] m_lOsError=[40]"), std::string::npos);
}

// ---- msgmonsvc with logrotate ----

class TextLogRoadTest : public MsgMonTest {
 protected:
  void Append(const std::string& text) {
    std::ofstream out(log_, std::ios::app | std::ios::binary);
    out << text;
  }
  void Rotate(const std::string& mode) {
    const fs::path conf = Install() / "watch/rotate.conf";
    korv::test::WriteFileBytes(conf, log_.string() + " {\n  rotate 3\n  " + mode + "\n  nocompress\n}\n");
    korv::SpawnOptions opt;
    auto p = korv::Process::Spawn(
        {"/usr/sbin/logrotate", "-f", "-s", (Install() / "watch/rotate.state").string(), conf.string()}, opt);
    ASSERT_TRUE(p);
    auto st = p->Wait(20000);
    ASSERT_TRUE(st && st->ShellCode() == 0);
  }
  fs::path log_;
};

TEST_F(TextLogRoadTest, AppendedLinesNotifiedAcrossRenameAndCopytruncateRotation) {
  if (!fs::exists("/usr/sbin/logrotate")) GTEST_SKIP() << "logrotate is not installed";
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  log_ = Install() / "watch/app.log";
  Append("ERROR before start\n");
  WriteDat("[grp]\nId=g1\nMonitorInterval=1\nCount=1\nEntry0=_$MsgMonStr_grp_0\n"
           "UseMail=1\nMailAddr=ops@example.org\nUseNet=1\nNetID=0001\n"
           "[_$MsgMonStr_grp_0]\nFileName=" + log_.string() + "\nCount=1\nEntry0=ERROR,0,0\n");
  korv::test::ReadWatch read(log_);
  ASSERT_TRUE(read.Armed());
  StartService();
  ASSERT_TRUE(korv::test::WaitFor([&] { return DebugLog().find("GroupID=[g1]") != std::string::npos; }));
  ASSERT_TRUE(read.WaitRead()) << "the first cycle never read the file";  // what it found then is old
  Append("ERROR one\nquiet\n");
  ASSERT_TRUE(WaitLog("422-I", 1)) << OpLog();
  ASSERT_TRUE(queue.WaitCount(2));
  // Rename rotation: the new file is read from its start, nothing of the
  // old one again.
  Append("ERROR two\n");
  ASSERT_TRUE(WaitLog("422-I", 2)) << OpLog();
  Rotate("create");
  Append("ERROR three\n");
  ASSERT_TRUE(WaitLog("422-I", 3)) << OpLog();
  // Copy and truncate: the cut file is read from its start again.
  Append("ERROR four\n");
  ASSERT_TRUE(WaitLog("422-I", 4)) << OpLog();
  Rotate("copytruncate");
  Append("ERROR five\n");
  ASSERT_TRUE(WaitLog("422-I", 5)) << OpLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::string log = OpLog();
  EXPECT_EQ(Count(log, "422-I"), 5u) << log;
  EXPECT_EQ(Count(log, "before start"), 0u);
  const auto rows = Records("MsgMon");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][2], "g1");
  EXPECT_EQ(rows[0][3], log_.string());
  EXPECT_EQ(rows[0][4], "ERROR");
  ASSERT_TRUE(queue.WaitCount(10));
  const auto cmds = queue.Commands();
  Strings mailLines;
  for (const auto& c : cmds) {
    if (OptionValue(c.argv, "-e") != "ops@example.org") continue;
    const std::string text = ReadUtf8(OptionValue(c.argv, "-fm"));
    mailLines.push_back(text.substr(text.find('|') + 1, text.rfind('|') - text.find('|') - 1));
  }
  EXPECT_EQ(mailLines, (Strings{"ERROR one", "ERROR two", "ERROR three", "ERROR four", "ERROR five"}));
  EXPECT_EQ(Count(log, "423-I [g1] メール に発信しました。"), 5u);
  EXPECT_EQ(Count(log, "423-I [g1] 連絡網 に発信しました。"), 5u);
  StopService();
  EXPECT_NE(OpLog().find("421-I メッセージ監視を終了します。"), std::string::npos);
}

TEST_F(TextLogRoadTest, HeldFileRecordedButNotNotifiedUntilReleased) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  log_ = Install() / "watch/held.log";
  Append("");
  WriteDat("[grp]\nId=g2\nMonitorInterval=1\nCount=1\nEntry0=_$MsgMonStr_grp_0\nUseMail=1\nMailAddr=a@b\n"
           "[_$MsgMonStr_grp_0]\nFileName=" + log_.string() + "\nCount=1\nEntry0=ERROR,0,0\n");
  WriteCp932(Install() / "service/restmsgm.dat", "[Restrict_File]\n" + log_.string() + "=1\n");
  korv::test::ReadWatch read(log_);
  ASSERT_TRUE(read.Armed());
  StartService();
  ASSERT_TRUE(korv::test::WaitFor([&] { return DebugLog().find("GroupID=[g2]") != std::string::npos; }));
  ASSERT_TRUE(read.WaitRead()) << "the first cycle never read the file";  // what it found then is old
  Append("ERROR held\n");
  ASSERT_TRUE(WaitLog("428-I [g2] 監視抑止されているため、発信を抑止しました。ファイル名=" + log_.string(), 1))
      << OpLog();
  EXPECT_EQ(Records("MsgMon").size(), 1u);
  // Released while running: the next hit goes out.
  WriteCp932(Install() / "service/restmsgm.dat", "[Restrict_File]\n" + log_.string() + "=0\n");
  Append("ERROR free\n");
  ASSERT_TRUE(queue.WaitCount(1));
  EXPECT_EQ(queue.Commands().size(), 1u);
}

}  // namespace
}  // namespace msgmontest

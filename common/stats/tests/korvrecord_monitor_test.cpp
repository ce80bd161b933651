// The record writer object with the monitors' field rule: file per period,
// header once, quoting of blanks, commas, quotes and line breaks, folders
// made, several processes writing one kind; and the log object's lines.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <map>
#include <filesystem>

#include <gtest/gtest.h>

#include "csvread.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvstats/korvlogfile.h"
#include "korvstats/korvrecord.h"

namespace fs = std::filesystem;
using korvstats_test::DecodeCp932WithIconv;
using korvstats_test::ParseCsv;

namespace {

class KorvRecordTest : public korv::test::KorvTest {
 protected:
  void Settings(const std::string& kind, int cycle, const std::string& folder, const std::string& prefix = "",
                const std::string& header = "", int split = 0) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(korv::stats::RecordKeyPath(kind), k), korv::reg::Status::Ok);
    k->SetDword("CycleType", static_cast<uint32_t>(cycle));
    if (!folder.empty()) k->SetString("FolderPath", folder);
    k->SetString("PrefixName", prefix);
    if (!header.empty()) k->SetString("HeaderLine", header);
    k->SetDword("SplitFolder", static_cast<uint32_t>(split));
    k->SetDword("NumberType", 1);
  }
  static std::time_t Local(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::mktime(&t);
  }
  // The helper program as several processes at once, each run to its end.
  static void RunAtOnce(const std::vector<std::vector<std::string>>& runs) {
    const auto child = korv::test::BuiltProgram("korvstats_append_child");
    std::vector<std::unique_ptr<korv::Process>> procs;
    for (std::vector<std::string> argv : runs) {
      argv.insert(argv.begin(), child.string());
      auto p = korv::Process::Spawn(argv);
      ASSERT_TRUE(p);
      procs.push_back(std::move(p));
    }
    for (auto& p : procs) {
      auto st = p->Wait(60000);
      ASSERT_TRUE(st);
      EXPECT_EQ(st->ShellCode(), 0);
    }
  }
  static std::vector<std::vector<std::string>> Rows(const fs::path& file) {
    auto text = DecodeCp932WithIconv(file);
    EXPECT_TRUE(text) << file;
    if (!text) return {};
    auto rows = ParseCsv(*text);
    EXPECT_TRUE(rows) << *text;
    return rows ? *rows : std::vector<std::vector<std::string>>{};
  }
};

TEST_F(KorvRecordTest, MonthlyFilesSplitAtTheMonthWithTheirHeader) {
  const fs::path dir = Install() / "rec" / "deep" / "er";
  Settings("FileMon", 2, dir.string(), "fm", "日付,時刻,グループ,種別,ファイル");
  std::time_t now = Local(2024, 3, 31, 23, 59, 59);
  CKorvRecord rec("FileMon", {}, korv::stats::MonitorRecordField);
  rec.SetClock([&] { return now; });
  rec.assign({"g1", "作成", "/data/in/a.txt"});
  ASSERT_EQ(rec.WriteRecord(), 1) << rec.FailedStep() << rec.FailedError();
  now = Local(2024, 4, 1, 0, 0, 1);
  rec.assign({"g1", "作成", "/data/in/b.txt"});
  ASSERT_EQ(rec.WriteRecord(), 1);
  rec.assign({"g1", "更新", "/data/in/b.txt"});
  ASSERT_EQ(rec.WriteRecord(), 1);

  auto march = Rows(dir / "fm202403.csv");
  auto april = Rows(dir / "fm202404.csv");
  ASSERT_EQ(march.size(), 2u);
  ASSERT_EQ(april.size(), 3u);
  EXPECT_EQ(march[0], (std::vector<std::string>{"日付", "時刻", "グループ", "種別", "ファイル"}));
  EXPECT_EQ(april[0], march[0]);
  EXPECT_EQ(march[1], (std::vector<std::string>{"2024/03/31", "23:59:59", "g1", "作成", "/data/in/a.txt"}));
  EXPECT_EQ(april[2], (std::vector<std::string>{"2024/04/01", "00:00:01", "g1", "更新", "/data/in/b.txt"}));
  // The raw bytes: no quotes where none are needed, CR LF ends.
  const std::string raw = korv::test::ReadFileBytes(dir / "fm202404.csv");
  EXPECT_NE(raw.find("2024/04/01,00:00:01,g1,"), std::string::npos);
  EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
}

TEST_F(KorvRecordTest, FieldsWithBlanksCommasQuotesAndLineBreaksAreQuoted) {
  struct Case {
    std::string field, written;
  } cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"0123", "0123"},  // NumberType is not used by this rule
  };
  for (const auto& c : cases) EXPECT_EQ(korv::stats::MonitorRecordField(c.field), c.written) << c.field;

  Settings("FlMonBackup", 1, (Install() / "r").string(), "b");
  CKorvRecord rec("FlMonBackup", {}, korv::stats::MonitorRecordField);
  rec.AddField("0123");  // no apostrophe under this rule
  rec.clear();
  rec.assign({"g 1", "a,b", "x\"y", "two\r\nlines", ""});
  ASSERT_EQ(rec.WriteRecord(), 1);
  std::vector<std::vector<std::string>> rows;
  for (auto& e : fs::directory_iterator(Install() / "r")) rows = Rows(e.path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].size(), 7u);
  EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 2, rows[1].end()),
            (std::vector<std::string>{"g 1", "a,b", "x\"y", "two\r\nlines", ""}));
}

// Records of one batch go out in one write; a writer takes its file again
// at the next Open only while the name still leads to it: a file removed
// or renamed between two batches is begun anew, header first.
TEST_F(KorvRecordTest, KeptLinesGoOutTogetherAndAFileChangedBetweenOpensIsBegunAnew) {
  const fs::path dir = Install() / "kept";
  Settings("SnmpKept", 1, dir.string(), "k", "日付,時刻,グループ,値");
  CKorvRecord rec("SnmpKept", {}, korv::stats::MonitorRecordField);
  const std::time_t now = Local(2024, 5, 6, 7, 8, 9);
  rec.SetClock([&] { return now; });
  const fs::path file = dir / "k20240506.csv";
  ASSERT_EQ(rec.Open(), 1) << rec.FailedStep() << rec.FailedError();
  rec.assign({"g1", "a b"});
  rec.KeepLine();
  rec.KeepFormatted(korv::stats::MonitorRecordField("g2") + "," + korv::stats::MonitorRecordField("c,d"));
  EXPECT_EQ(Rows(file).size(), 1u) << "nothing but the header before the write";
  ASSERT_EQ(rec.WriteKept(), 1);
  rec.Close();
  auto rows = Rows(file);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2024/05/06", "07:08:09", "g1", "a b"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"2024/05/06", "07:08:09", "g2", "c,d"}));

  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"unchanged", [] {}},
      {"removed", [&] { fs::remove(file); }},
      {"renamed aside", [&] { fs::rename(file, dir / "aside.csv"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = fs::exists(file) ? Rows(file).size() : 0;
    c.change();
    rec.assign({"g3", c.name});
    ASSERT_EQ(rec.WriteRecord(), 1);
    rows = Rows(file);
    const size_t expected = std::string(c.name) == "unchanged" ? before + 1 : 2;
    ASSERT_EQ(rows.size(), expected);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"日付", "時刻", "グループ", "値"}));
    EXPECT_EQ(rows.back(), (std::vector<std::string>{"2024/05/06", "07:08:09", "g3", c.name}));
  }
}

// Two writers of one kind append to one file, which has one form whole:
// CP932 while CP932 holds every record (the bytes every earlier build
// wrote), until a record CP932 lacks turns the whole file into UTF-8 after
// EF BB BF; every later record, a writer's whose file was open before the
// turn among them, goes in that form. iconv decodes the file whole.
TEST_F(KorvRecordTest, AFileKeepsOneFormForEveryRecord) {
  const fs::path dir = Install() / "forms";
  Settings("SnmpForms", 1, dir.string(), "f", "日付,時刻,グループ,値");
  const std::time_t now = Local(2024, 5, 6, 7, 8, 9);
  CKorvRecord rec("SnmpForms", {}, korv::stats::MonitorRecordField);
  rec.SetClock([&] { return now; });
  const fs::path file = dir / "f20240506.csv";
  korv::stats::RecordWriteOptions o;
  o.settings = korv::stats::ReadRecordSettingsFromRegistry;
  o.now = now;

  ASSERT_EQ(rec.Open(), 1) << rec.FailedStep() << rec.FailedError();
  rec.KeepStored(korv::stats::MakeRecordPiece("g1"), korv::stats::MakeRecordPiece(",髙橋①～"));
  ASSERT_EQ(rec.WriteKept(), 1);
  rec.Close();  // its file stays open for the next Open
  ASSERT_EQ(korv::stats::Korv_Add_Record("SnmpForms", std::vector<std::string>{"g2", "監視"}, o), 0);
  const std::string cp932 = korv::test::ReadFileBytes(file);
  EXPECT_EQ(cp932, korv::codec::StoredText("日付,時刻,グループ,値\r\n2024/05/06,07:08:09,g1,髙橋①～\r\n"
                                           "2024/05/06,07:08:09,g2,監視\r\n"));

  // The other writer turns the file: its records before stay as they were read.
  ASSERT_EQ(korv::stats::Korv_Add_Record("SnmpForms", std::vector<std::string>{"g2", "Ⅲ 😀"}, o), 0);
  // The first, whose file was the one before the turn, and kept lines of every kind.
  const std::vector<std::string> values = {"café", "5 €", "disk 😀", "two\r\nlines é", "監視"};
  ASSERT_EQ(rec.Open(), 1);
  for (const std::string& v : values)
    rec.KeepStored(korv::stats::MakeRecordPiece("g1"), korv::stats::MakeRecordPiece("," + korv::stats::MonitorRecordField(v)));
  rec.KeepFormatted("grüße,ディスク");
  ASSERT_EQ(rec.WriteKept(), 1);
  rec.assign({"g3", "naïve"});
  ASSERT_EQ(rec.WriteLine(), 1);
  rec.Close();
  ASSERT_EQ(korv::stats::Korv_Add_Record("SnmpForms", std::vector<std::string>{"g2", "山田"}, o), 0);

  const std::string raw = korv::test::ReadFileBytes(file);
  bool utf8 = false;
  const auto text = korvstats_test::DecodeWholeWithIconv(file, &utf8);
  ASSERT_TRUE(text) << raw;
  EXPECT_TRUE(utf8) << raw;
  EXPECT_EQ(raw.rfind("\xEF\xBB\xBF" "日付,時刻,グループ,値\r\n2024/05/06,07:08:09,g1,髙橋①～\r\n", 0), 0u) << raw;
  EXPECT_EQ(korv::stats::RecordFileText(raw), *text);
  const auto rows = ParseCsv(*text);
  ASSERT_TRUE(rows) << *text;
  std::vector<std::vector<std::string>> want = {{"日付", "時刻", "グループ", "値"},
                                                {"2024/05/06", "07:08:09", "g1", "髙橋①～"},
                                                {"2024/05/06", "07:08:09", "g2", "監視"},
                                                {"2024/05/06", "07:08:09", "g2", "Ⅲ 😀"}};
  for (const std::string& v : values) want.push_back({"2024/05/06", "07:08:09", "g1", v});
  want.push_back({"2024/05/06", "07:08:09", "grüße", "ディスク"});
  want.push_back({"2024/05/06", "07:08:09", "g3", "naïve"});
  want.push_back({"2024/05/06", "07:08:09", "g2", "山田"});
  EXPECT_EQ(*rows, want);
  EXPECT_EQ(text->find("〓"), std::string::npos);
  EXPECT_EQ(text->find('?'), std::string::npos);
}

// A file of an earlier build, each record in its own form, is read record
// by record, and the first record CP932 lacks turns it whole.
TEST_F(KorvRecordTest, AFileOfRecordsInTheirOwnFormsIsReadAndTurnedWhole) {
  const fs::path dir = Install() / "old";
  Settings("OldForms", 1, dir.string(), "o", "日付,時刻,値");
  const std::time_t now = Local(2024, 5, 6, 7, 8, 9);
  const fs::path file = dir / "o20240506.csv";
  fs::create_directories(dir);
  const std::string old = korv::codec::TextToCp932("日付,時刻,値\r\n2024/05/06,07:00:00,監視\r\n") +
                          "\xEF\xBB\xBF" "2024/05/06,07:00:01,café\r\n" +
                          korv::codec::TextToCp932("2024/05/06,07:00:02,髙橋\r\n");
  korv::test::WriteFileBytes(file, old);
  const std::string was = "日付,時刻,値\r\n2024/05/06,07:00:00,監視\r\n2024/05/06,07:00:01,café\r\n"
                          "2024/05/06,07:00:02,髙橋\r\n";
  EXPECT_EQ(korv::stats::RecordFileText(old), was);
  // A mark at the start only, then CP932 records: read as they are too.
  const std::string markedFirst = "\xEF\xBB\xBF" "日付,時刻,é\r\n" + korv::codec::TextToCp932("2024/05/06,07:00:00,監視\r\n");
  EXPECT_EQ(korv::stats::RecordFileText(markedFirst), "日付,時刻,é\r\n2024/05/06,07:00:00,監視\r\n");

  korv::stats::RecordWriteOptions o;
  o.settings = korv::stats::ReadRecordSettingsFromRegistry;
  o.now = now;
  ASSERT_EQ(korv::stats::Korv_Add_Record("OldForms", std::vector<std::string>{"😀"}, o), 0);
  bool utf8 = false;
  const auto text = korvstats_test::DecodeWholeWithIconv(file, &utf8);
  ASSERT_TRUE(text) << korv::test::ReadFileBytes(file);
  EXPECT_TRUE(utf8);
  EXPECT_EQ(*text, was + "2024/05/06,07:08:09,😀\r\n");
}

// Records are no settings a restore puts back: while one is pending, the
// file is turned all the same and no record is lost.
TEST_F(KorvRecordTest, AFileIsTurnedWhileARestoreIsPending) {
  Settings("Pending", 1, "", "p", "h");
  korv::test::WriteFileBytes(Install() / "temp/RestorePending/files.plan", "plan\n");
  korv::stats::RecordWriteOptions o;
  o.settings = korv::stats::ReadRecordSettingsFromRegistry;
  o.now = Local(2024, 5, 6, 7, 8, 9);
  o.defaultFolder = (Install() / "Record").string();
  o.createFolders = true;
  ASSERT_EQ(korv::stats::Korv_Add_Record("Pending", std::vector<std::string>{"監視"}, o), 0);
  ASSERT_EQ(korv::stats::Korv_Add_Record("Pending", std::vector<std::string>{"café"}, o), 0);
  bool utf8 = false;
  const auto text = korvstats_test::DecodeWholeWithIconv(Install() / "Record/p20240506.csv", &utf8);
  ASSERT_TRUE(text);
  EXPECT_TRUE(utf8);
  EXPECT_EQ(*text, "h\r\n2024/05/06,07:08:09,監視\r\n2024/05/06,07:08:09,café\r\n");
}

// Two kinds set to one file take two mutexes: the file's own lock keeps
// their records whole while one of them turns the file from process to
// process.
TEST_F(KorvRecordTest, TwoKindsOnOneFileTurnItWithoutLosingALine) {
  const std::string folder = (Install() / "shared").string();
  Settings("KindA", 1, folder, "both", "header");
  Settings("KindB", 1, folder, "both", "header");
  // KindA writes CP932 texts only; KindB's texts turn the file at its first.
  RunAtOnce({{"object", "KindA", "300", "KindA", "作成"}, {"object", "KindB", "300", "KindB", "créé 😀"}});
  std::map<std::string, int> next;
  size_t files = 0;
  for (auto& e : fs::directory_iterator(folder)) {
    ++files;
    const auto text = korvstats_test::DecodeWholeWithIconv(e.path());
    ASSERT_TRUE(text) << korv::test::ReadFileBytes(e.path());
    const auto rows = ParseCsv(*text);
    ASSERT_TRUE(rows) << *text;
    ASSERT_FALSE(rows->empty());
    EXPECT_EQ((*rows)[0], std::vector<std::string>{"header"});
    for (size_t i = 1; i < rows->size(); ++i) {
      const auto& row = (*rows)[i];
      ASSERT_EQ(row.size(), 5u) << i;
      EXPECT_EQ(row[3], row[2] == "KindA" ? "作成" : "créé 😀");
      EXPECT_EQ(row[4], "/data/in/a b,\"" + std::to_string(next[row[2]]++) + "\".txt");
    }
  }
  EXPECT_GE(files, 1u);  // a run across midnight makes two
  EXPECT_EQ(next["KindA"], 300);
  EXPECT_EQ(next["KindB"], 300);
}

TEST_F(KorvRecordTest, SwitchedOffOrMissingKeyWritesNothing) {
  CKorvRecord missing("NoSuchKind", {}, korv::stats::MonitorRecordField);
  missing.assign({"x"});
  EXPECT_EQ(missing.WriteRecord(), 1);
  EXPECT_EQ(missing.Settings().CycleType, 0);
  Settings("Off", 0, (Install() / "never").string());
  CKorvRecord off("Off", {}, korv::stats::MonitorRecordField);
  off.assign({"x"});
  EXPECT_EQ(off.WriteRecord(), 1);
  EXPECT_FALSE(fs::exists(Install() / "never"));
  // The installation's own record folder stays empty.
  EXPECT_TRUE(!fs::exists(Install() / "Record") || fs::is_empty(Install() / "Record"));
}

TEST_F(KorvRecordTest, DefaultFolderSubFolderAndFailures) {
  Settings("Split", 1, "", "s", "", 1);
  CKorvRecord rec("Split", "host1", korv::stats::MonitorRecordField);
  rec.assign({"a"});
  ASSERT_EQ(rec.WriteRecord(), 1);
  ASSERT_TRUE(fs::is_directory(Install() / "Record" / "host1"));
  EXPECT_EQ(std::distance(fs::directory_iterator(Install() / "Record" / "host1"), fs::directory_iterator{}), 1);

  // A file where the folder should be: the folder step fails, nothing else happens.
  korv::test::WriteFileBytes(Install() / "blocked", "x");
  Settings("Blocked", 1, (Install() / "blocked" / "sub").string());
  CKorvRecord bad("Blocked", {}, korv::stats::MonitorRecordField);
  bad.assign({"a"});
  EXPECT_EQ(bad.WriteRecord(), 0);
  EXPECT_EQ(bad.FailedStep(), "CreateDirectory");
  EXPECT_NE(bad.FailedError(), 0);

  // A prefix that would leave the folder is refused at the open.
  Settings("Escape", 1, (Install() / "r2").string(), "../x");
  CKorvRecord esc("Escape", {}, korv::stats::MonitorRecordField);
  esc.assign({"a"});
  EXPECT_EQ(esc.WriteRecord(), 0);
  EXPECT_EQ(esc.FailedStep(), "CStdioFile::Open");
}

TEST_F(KorvRecordTest, TwoProcessesWritingOneKindLeaveWholeLines) {
  Settings("FileMon", 1, (Install() / "rec").string(), "fm", "header");
  RunAtOnce({{"object", "FileMon", "300", "first"}, {"object", "FileMon", "300", "second"}});
  std::vector<std::vector<std::string>> rows;
  for (auto& e : fs::directory_iterator(Install() / "rec")) rows = Rows(e.path());
  ASSERT_EQ(rows.size(), 601u);
  EXPECT_EQ(rows[0], std::vector<std::string>{"header"});
  std::map<std::string, int> next;
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 5u) << i;
    const std::string& tag = rows[i][2];
    ASSERT_TRUE(tag == "first" || tag == "second");
    EXPECT_EQ(rows[i][3], "作成");
    // Each process's lines are whole and in its own order.
    EXPECT_EQ(rows[i][4], "/data/in/a b,\"" + std::to_string(next[tag]++) + "\".txt");
  }
  EXPECT_EQ(next["first"], 300);
  EXPECT_EQ(next["second"], 300);
}

TEST_F(KorvRecordTest, LogObjectWritesAndPrintsWithThreadIdAndCutsLongLines) {
  {
    CKorvLogFile log("System", "fmondbg.log", true);
    log.Printf("hello %s", "world");
    log.Write(std::string(2000, 'x'));
    CKorvLogFile op("FlMon", nullptr, false);
    op.Write("402-I plain");
  }
  const std::string dbg = korv::test::ReadFileBytes(Install() / "log" / "fmondbg.log");
  EXPECT_NE(dbg.find("] [" + std::to_string(::gettid()) + "] hello world"), std::string::npos) << dbg;
  const size_t x = dbg.find("xxxx");
  ASSERT_NE(x, std::string::npos);
  const size_t end = dbg.find("\r\n", x);
  const size_t start = dbg.rfind("] [", x);
  EXPECT_EQ(end - (start + 2), 1023u);
  EXPECT_NE(korv::test::ReadFileBytes(Install() / "log" / "FlMon.log").find("] 402-I plain"), std::string::npos);
}

}  // namespace

/*
 * Appends records with Korv_Add_Record and reads the files back by other means, as raw bytes or
 * through iconv and a CSV parser. Settings come from the service ini, in one test from the
 * registry, and a key changed between two calls takes effect at the next. A fixed time in the
 * options makes file names and stamps predictable; tests without one look at results or at
 * whatever the folder holds. A return of 0 stands for a record written and also for a kind
 * switched off, so the folder is checked too, while -1 reports a refusal or failure. Two tests use
 * child processes, for appending at once and for a lock left behind.
 */
#include "korvstats/recordwriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "csvread.h"
#include "korv/process.h"
#include "logcore.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korvstats_test::DecodeCp932WithIconv;
using korvstats_test::ParseCsv;
namespace stats = korv::stats;

namespace {

// 2026-03-07 09:05:04 local time.
std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  // tm counts years from 1900 and months from 0, so 2026 and 3 are stored as 126 and 2.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // -1 lets mktime find out itself whether summer time holds on that day; a fixed 0 would shift
  // summer dates by an hour in zones that have it.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

std::vector<std::string> Fields(std::initializer_list<const char*> l) {
  std::vector<std::string> v;
  for (auto* s : l) v.emplace_back(s);
  return v;
}

// The 14 fields a notification record carries. Date and time come before them in the file, so
// field i is read back in column i + 2 of 16. The last field is empty, which leaves a comma at the
// end of the line.
std::vector<std::string> NotifyFields() {
  return Fields({"電話", "0312345678", "0", "1", "COM1", "確認", "0001", "0012", "u1", "山田", "17", "",
                 "001", ""});
}

// Set and Configure write the ini, the tests call the writer, and Rows and FilesInFolder look at
// folder_. The registry test shares the folder but brings its own settings.
class RecordWriterTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    // The override replaces the base's SetUp, so it has to be called by hand, and before the paths
    // below are worked out.
    KorvTest::SetUp();
    ini_ = stats::ServiceIniPath();
    ASSERT_FALSE(ini_.empty());
    fs::create_directories(fs::path(ini_).parent_path());
    folder_ = Install() / "record";
    // Made here because the writer, with these options, does not create a missing folder but
    // returns -1.
    fs::create_directories(folder_);
  }

  // Changes one key and leaves the section's others alone, so a test can configure a kind and then
  // spoil or mend a single value. A failed ASSERT leaves only this helper, not the test.
  void Set(std::string_view kind, std::string_view key, std::string_view value) {
    ASSERT_TRUE(korv::profile::WriteString(ini_, stats::RecordSection(kind), key, value));
  }
  // Writes five keys each time, so a number type from an earlier call does not linger.
  // FileExtention is not among them and keeps what it had.
  void Configure(std::string_view kind, int cycle, std::string_view prefix, std::string_view header,
                 int numberType = 0) {
    Set(kind, "CycleType", std::to_string(cycle));
    Set(kind, "FolderPath", folder_.string());
    Set(kind, "PrefixName", prefix);
    Set(kind, "HeaderLine", header);
    Set(kind, "NumberType", std::to_string(numberType));
  }

  // Returned as a set because directory_iterator gives no fixed order; comparing whole sets also
  // catches files that should not be there.
  std::set<std::string> FilesInFolder() const {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(folder_)) names.insert(e.path().filename().string());
    return names;
  }

  // ASSERT cannot be used in a function that returns a value, so a file that does not decode or
  // parse is recorded as a failure and gives no rows. Check the size before indexing the result.
  std::vector<std::vector<std::string>> Rows(const std::string& name) {
    auto text = DecodeCp932WithIconv(folder_ / name);
    EXPECT_TRUE(text) << name;
    if (!text) return {};
    auto rows = ParseCsv(*text);
    EXPECT_TRUE(rows) << *text;
    return rows ? *rows : std::vector<std::vector<std::string>>{};
  }

  // Sets the time alone; the settings source keeps its default, the service ini that Set writes.
  stats::RecordWriteOptions At(std::time_t t) {
    stats::RecordWriteOptions o;
    o.now = t;
    return o;
  }

  std::string ini_;
  fs::path folder_;
};

TEST_F(RecordWriterTest, FileNamedByCycleWithHeaderOnce) {
  struct Case {
    int cycle;
    const char* firstFile;
    const char* nextDayFile;  // file of a record one day later
  };
  const Case cases[] = {
      {1, "net_20260307.csv", "net_20260308.csv"},
      {2, "net_202603.csv", "net_202603.csv"},
      {3, "net_2026.csv", "net_2026.csv"},
      {7, "net_20260307.csv", "net_20260308.csv"},  // unknown cycle: day files
  };
  const auto rec = Fields({"host1", "down", "10.0.0.1", "x"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cycle);
    // Cycles 1 and 7 use the same file names, so without a fresh folder the last round would
    // append to the first one's files. The exact set of names is compared too.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    Configure("network", c.cycle, "net_", "日付,時刻,ホスト,状態,アドレス,備考");
    const std::time_t t1 = LocalTime(2026, 3, 7, 9, 5, 4);
    // The three records are a minute and then a day apart: the second must join the first file,
    // and the third shows whether the cycle begins a new one.
    ASSERT_EQ(stats::Korv_Add_Record("network", rec, At(t1)), 0);
    ASSERT_EQ(stats::Korv_Add_Record("network", rec, At(t1 + 60)), 0);
    ASSERT_EQ(stats::Korv_Add_Record("network", rec, At(t1 + 24 * 3600)), 0);

    auto first = Rows(c.firstFile);
    const std::vector<std::string> header = {"日付", "時刻", "ホスト", "状態", "アドレス", "備考"};
    const std::vector<std::string> line1 = {"2026/03/07", "09:05:04", "host1", "down", "10.0.0.1", "x"};
    const std::vector<std::string> line2 = {"2026/03/07", "09:06:04", "host1", "down", "10.0.0.1", "x"};
    const std::vector<std::string> line3 = {"2026/03/08", "09:05:04", "host1", "down", "10.0.0.1", "x"};
    // Month and year names are equal for both days, so one file holds the header and three
    // records. Day files come in pairs, each with its own header: two records in the first, one in
    // the second.
    if (std::string(c.firstFile) == c.nextDayFile) {
      EXPECT_EQ(FilesInFolder(), std::set<std::string>{c.firstFile});
      EXPECT_EQ(first, (std::vector<std::vector<std::string>>{header, line1, line2, line3}));
    } else {
      EXPECT_EQ(FilesInFolder(), (std::set<std::string>{c.firstFile, c.nextDayFile}));
      EXPECT_EQ(first, (std::vector<std::vector<std::string>>{header, line1, line2}));
      EXPECT_EQ(Rows(c.nextDayFile), (std::vector<std::vector<std::string>>{header, line3}));
    }
  }
}

TEST_F(RecordWriterTest, SwitchedOffOrMissingSettingsTouchNoFile) {
  const auto rec = NotifyFields();
  // No section at all.
  EXPECT_EQ(stats::Korv_Add_Record("notify_Tel", rec), 0);
  // CycleType 0 with everything else set.
  Configure("notify_Tel", 0, "tel_", "h");
  EXPECT_EQ(stats::Korv_Add_Record("notify_Tel", rec), 0);
  EXPECT_TRUE(FilesInFolder().empty());

  // Nor does it take the kind's lock: a writer holding it (another
  // process's, here this thread's) holds up no result of a kind switched off.
  auto held = stats::Lock_Record_File("notify_Tel");
  ASSERT_TRUE(held);
  auto done = std::make_shared<std::promise<int>>();
  auto result = done->get_future();
  // The promise is shared and the record copied because the thread is detached: should the write
  // hang, the test can fail and return while the thread still uses both. A joined thread would
  // hang the test with it.
  std::thread([done, rec] { done->set_value(stats::Korv_Add_Record("notify_Tel", rec)); }).detach();
  const bool prompt = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Given back before the ASSERT, which may leave the test at once. A writer that did wait for the
  // lock can then finish.
  stats::UnLock_Record_File(std::move(held));
  ASSERT_TRUE(prompt);
  EXPECT_EQ(result.get(), 0);
  EXPECT_TRUE(FilesInFolder().empty());
}

TEST_F(RecordWriterTest, DefaultsExtensionAndEmptyHeaderLine) {
  Set("Input", "CycleType", "1");
  Set("Input", "FolderPath", folder_.string());
  const std::time_t t = LocalTime(2026, 12, 31, 23, 59, 59);
  ASSERT_EQ(stats::Korv_Add_Record("Input", Fields({"a", "b", "c", "d", "e"}), At(t)), 0);
  EXPECT_EQ(FilesInFolder(), std::set<std::string>{"20261231.csv"});
  // Without a HeaderLine the file still gets its header line, an empty one, so the first record is
  // on the second line. No prefix and no extension give the bare day and csv.
  EXPECT_EQ(korv::test::ReadFileBytes(folder_ / "20261231.csv"), "\r\n2026/12/31,23:59:59,a,b,c,d,e\r\n");

  Set("Input", "FileExtention", "log");
  // Same kind, same time: the changed extension alone leads to a new file.
  ASSERT_EQ(stats::Korv_Add_Record("Input", Fields({"1", "2", "3", "4", "5"}), At(t)), 0);
  EXPECT_TRUE(fs::exists(folder_ / "20261231.log"));
}

TEST_F(RecordWriterTest, Cp932OnDiskDecodedByIconv) {
  Configure("notify_Tel", 1, "tel_", "日付,時刻,媒体,通知先");
  const std::time_t t = LocalTime(2026, 5, 1, 12, 0, 0);
  auto rec = NotifyFields();
  rec[11] = "サーバ①が停止～再起動";  // NEC extension and the wave dash of CP932
  ASSERT_EQ(stats::Korv_Add_Record("notify_Tel", rec, At(t)), 0);
  const auto raw = korv::test::ReadFileBytes(folder_ / "tel_20260501.csv");
  // The bytes on disk are CP932, not UTF-8: "電話" is 93 64 98 62.
  EXPECT_NE(raw.find("\x93\x64\x98\x62"), std::string::npos);
  // The UTF-8 bytes must be absent as well, since a file mixing both forms would pass the check
  // before.
  EXPECT_EQ(raw.find("電話"), std::string::npos);
  auto text = DecodeCp932WithIconv(folder_ / "tel_20260501.csv");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "日付,時刻,媒体,通知先\r\n"
            "2026/05/01,12:00:00,電話,0312345678,0,1,COM1,確認,0001,0012,u1,山田,17,サーバ①が停止～再起動,001,\r\n");
}

TEST_F(RecordWriterTest, OutsideTextIsQuotedAndReadsBack) {
  Configure("notify_Mail", 1, "mail_", "h");
  Configure("DialInput", 1, "dial_", "h");
  Configure("Callin", 1, "callin_", "h");
  const std::time_t t = LocalTime(2026, 1, 2, 3, 4, 5);
  const char* texts[] = {
      "plain", "a,b@example.com,c", "say \"hi\"", "two\r\nlines", "lf\nonly", "\"", ",", "", "末尾,",
  };
  // Each text goes through fields that are quoted at all times and fields quoted on need, in three
  // kinds, so both ways of writing must read back to the same value.
  for (const char* text : texts) {
    auto rec = NotifyFields();
    rec[1] = text;   // destination
    rec[9] = text;   // user name
    rec[11] = text;  // user information
    ASSERT_EQ(stats::Korv_Add_Record("notify_Mail", rec, At(t)), 0);
    ASSERT_EQ(stats::Korv_Add_Record("DialInput", Fields({text, "1", "2", "3", text}), At(t)), 0);
    ASSERT_EQ(stats::Korv_Add_Record("Callin", Fields({"1", "2", text, text}), At(t)), 0);
  }
  auto mail = Rows("mail_20260102.csv");
  auto dial = Rows("dial_20260102.csv");
  auto callin = Rows("callin_20260102.csv");
  // One row for each text and one for the header. The texts with line breaks would raise the count
  // if their breaks ended a record.
  ASSERT_EQ(mail.size(), std::size(texts) + 1);
  ASSERT_EQ(dial.size(), std::size(texts) + 1);
  ASSERT_EQ(callin.size(), std::size(texts) + 1);
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    ASSERT_EQ(mail[i + 1].size(), 16u);
    // Columns 3, 11 and 13 are fields 1, 9 and 11 behind the two stamps.
    EXPECT_EQ(mail[i + 1][3], texts[i]);
    EXPECT_EQ(mail[i + 1][11], texts[i]);
    EXPECT_EQ(mail[i + 1][13], texts[i]);
    EXPECT_EQ(dial[i + 1], (std::vector<std::string>{"2026/01/02", "03:04:05", texts[i], "1", "2", "3", texts[i]}));
    EXPECT_EQ(callin[i + 1], (std::vector<std::string>{"2026/01/02", "03:04:05", "1", "2", texts[i], texts[i]}));
  }
  // The exact bytes: documented quoted fields always quoted, others only when needed.
  const std::string dialRaw = korv::test::ReadFileBytes(folder_ / "dial_20260102.csv");
  // The first DialInput field has quotes even round "plain", the last has none. A CSV reader drops
  // that difference, so it can be seen only in the raw bytes.
  EXPECT_NE(dialRaw.find("\r\n2026/01/02,03:04:05,\"plain\",1,2,3,plain\r\n"), std::string::npos);
  EXPECT_NE(dialRaw.find(",\"say \"\"hi\"\"\",1,2,3,\"say \"\"hi\"\"\"\r\n"), std::string::npos);
}

TEST_F(RecordWriterTest, NumberTypeMarksDigitTextsBeginningWithZero) {
  struct Case {
    const char* kind;
    int numberType;
    std::vector<std::string> record;
    const char* body;  // the line after the stamps
  };
  // A field is marked when NumberType is 1, its place in the kind allows it, and it is all digits
  // with a leading 0: 0312345678 gets the apostrophe, 312345678, 0a12 and an empty field do not.
  // The last DialInput field stays bare even as 0123, and the third Callin field is quoted
  // instead. NumberType 0 and 2 mark nothing.
  const Case cases[] = {
      {"DialInput", 1, {"回線1", "0312345678", "312345678", "", "OK"}, "\"回線1\",'0312345678,312345678,,OK"},
      {"DialInput", 1, {"L", "0a12", "00", "0", "0123"}, "\"L\",0a12,'00,'0,0123"},
      {"DialInput", 0, {"L", "0312345678", "0", "01", "x"}, "\"L\",0312345678,0,01,x"},
      {"Callin", 1, {"0120", "0", "0120", "0120"}, "'0120,'0,\"0120\",0120"},
      // Notification kinds mark fields 2, 7, 8 and 13 only.
      {"notify_Tel", 1,
       {"電話", "0312", "01", "02", "03", "04", "0001", "0002", "05", "06", "07", "08", "001", "09"},
       "電話,'0312,01,02,03,04,'0001,'0002,05,06,07,08,'001,09"},
      {"notify_Tel", 2,
       {"電話", "0312", "01", "02", "03", "04", "0001", "0002", "05", "06", "07", "08", "001", "09"},
       "電話,0312,01,02,03,04,0001,0002,05,06,07,08,001,09"},
      // A destination with commas is quoted and so never marked.
      {"notify_Tel", 1,
       {"電話", "03,12", "", "", "", "", "", "", "", "", "", "", "", ""},
       "電話,\"03,12\",,,,,,,,,,,,"},
  };
  const std::time_t t = LocalTime(2026, 7, 8, 1, 2, 3);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Kinds occur more than once, so each case gets a prefix of its own (m0_, m1_ and so on) and
    // with it a new file whose whole text can be compared.
    const std::string prefix = "m" + std::to_string(n++) + "_";
    Configure(c.kind, 1, prefix, "H", c.numberType);
    ASSERT_EQ(stats::Korv_Add_Record(c.kind, c.record, At(t)), 0);
    auto text = DecodeCp932WithIconv(folder_ / (prefix + "20260708.csv"));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "H\r\n2026/07/08,01:02:03," + std::string(c.body) + "\r\n");
  }
}

TEST_F(RecordWriterTest, FailuresAreReportedAndTouchNothing) {
  stats::RecordWriteOptions o;
  // A folder that does not exist.
  Set("network", "CycleType", "1");
  Set("network", "FolderPath", (folder_ / "missing").string());
  EXPECT_EQ(stats::Korv_Add_Record("network", Fields({"a", "b", "c", "d"}), o), -1);
  // An empty folder would mean the top of the file system.
  Set("network", "FolderPath", "");
  EXPECT_EQ(stats::Korv_Add_Record("network", Fields({"a", "b", "c", "d"}), o), -1);
  // A prefix that would leave the folder.
  Set("network", "FolderPath", folder_.string());
  Set("network", "PrefixName", "../x");
  EXPECT_EQ(stats::Korv_Add_Record("network", Fields({"a", "b", "c", "d"}), o), -1);
  // A good prefix again, so that the next call can fail only for its three fields, one short of
  // what network uses.
  Set("network", "PrefixName", "n_");
  // A record without the fields its kind uses.
  EXPECT_EQ(stats::Korv_Add_Record("network", Fields({"a", "b", "c"}), o), -1);
  Configure("notify_Tel", 1, "t_", "h");
  EXPECT_EQ(stats::Korv_Add_Record("notify_Tel", Fields({"a"}), o), -1);
  // Kinds that cannot name a mutex, and too many fields.
  EXPECT_EQ(stats::Korv_Add_Record("", Fields({"a"}), o), -1);
  EXPECT_EQ(stats::Korv_Add_Record("a/b", Fields({"a"}), o), -1);
  // 14 fields, as the notification kinds have, are the most a record takes. X has no settings,
  // which for a good record would mean 0, so the -1 shows that a bad call is refused even for a
  // kind that is not switched on. The two kinds above show the same.
  EXPECT_EQ(stats::Korv_Add_Record("X", std::vector<std::string>(15, "f"), o), -1);
  // One look at the end covers all the calls above, since none of them may leave even an empty
  // file or a header.
  EXPECT_TRUE(FilesInFolder().empty());
}

TEST_F(RecordWriterTest, FailuresAndUnknownCycleGoToTheDebugLog) {
  korv::logcore::Log log("StatsTest", "stats_test.log");
  ASSERT_TRUE(log);
  stats::RecordWriteOptions o;
  // The options carry just the handle, so log must stay alive until the last call that uses them.
  o.log = log.Handle();
  o.now = LocalTime(2026, 4, 5, 6, 7, 8);
  Configure("network", 7, "n_", "h");
  // An unknown cycle is no failure: the record goes to the day file, the return is 0 and only the
  // log tells of it.
  ASSERT_EQ(stats::Korv_Add_Record("network", Fields({"a", "b", "c", "d"}), o), 0);
  Set("network", "FolderPath", (folder_ / "missing").string());
  ASSERT_EQ(stats::Korv_Add_Record("network", Fields({"a", "b", "c", "d"}), o), -1);
  const std::string text = korv::test::ReadFileBytes(korv::logcore::LogFilePath("StatsTest", "stats_test.log"));
  EXPECT_NE(text.find("Write_Record_File:CycleType is Unknown.[7] Day assumed."), std::string::npos) << text;
  // The message names the full path that was tried, file name included; errno 2 is ENOENT on
  // Linux, here for the missing folder.
  const std::string missing = (folder_ / "missing" / "n_20260405.csv").string();
  EXPECT_NE(text.find("Write_Record_File:fopen(" + missing + ") error. errno=2"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(folder_ / "n_20260405.csv"));
}

TEST_F(RecordWriterTest, PathsAndLimitsOfTheSettings) {
  Set("network", "CycleType", "3");
  // A Windows-style folder is mapped; the file name is kept as configured.
  Set("network", "FolderPath", folder_.string() + "\\sub");
  fs::create_directories(folder_ / "sub");
  Set("network", "PrefixName", "Net");
  Set("network", "FileExtention", "txt_is_too_long_for_the_limit");
  auto s = stats::ReadRecordSettingsFromIni(ini_, "network");
  EXPECT_EQ(s.FileExtention, "txt_is_too_long");  // 15 characters
  const std::time_t t = LocalTime(2026, 2, 3, 4, 5, 6);
  ASSERT_EQ(stats::Korv_Add_Record("network", Fields({"a", "b", "c", "d"}), At(t)), 0);
  EXPECT_TRUE(fs::exists(folder_ / "sub" / "Net2026.txt_is_too_long"));

  // A path longer than 520 bytes is refused.
  Set("network", "FileExtention", "csv");
  // 510 bytes of prefix, 4 of year and 4 of ".csv" make 518, and the folder with its separators
  // takes the path past 520.
  Set("network", "PrefixName", std::string(510, 'p'));
  EXPECT_EQ(stats::Korv_Add_Record("network", Fields({"a", "b", "c", "d"}), At(t)), -1);
}

TEST_F(RecordWriterTest, SettingsFromTheRegistry) {
  std::unique_ptr<korv::reg::Key> key;
  ASSERT_EQ(korv::reg::Key::Create(stats::RecordKeyPath("Disk"), key), korv::reg::Status::Ok);
  key->SetDword("CycleType", 2);
  key->SetString("FolderPath", folder_.string());
  key->SetString("PrefixName", "disk_");
  key->SetString("HeaderLine", "日付,時刻,ドライブ");
  key->SetDword("NumberType", 1);
  stats::RecordWriteOptions o;
  // The source is a function the writer calls for each record, not a copy of the values, so the
  // key changed below counts with the same options object.
  o.settings = stats::ReadRecordSettingsFromRegistry;
  o.now = LocalTime(2026, 11, 30, 8, 0, 0);
  // A kind outside the table writes every field it is given.
  ASSERT_EQ(stats::Korv_Add_Record("Disk", Fields({"C:", "95%", "0"}), o), 0);
  auto text = DecodeCp932WithIconv(folder_ / "disk_202611.csv");
  ASSERT_TRUE(text);
  // NumberType is 1, yet the last field stays a bare 0: a kind outside the table has no places to
  // mark.
  EXPECT_EQ(*text, "日付,時刻,ドライブ\r\n2026/11/30,08:00:00,C:,95%,0\r\n");
  // Switched off in the registry: nothing more is written.
  key->SetDword("CycleType", 0);
  ASSERT_EQ(stats::Korv_Add_Record("Disk", Fields({"D:"}), o), 0);
  // The text is compared with the copy read before, so neither a new record nor a changed old one
  // would go unnoticed.
  EXPECT_EQ(*DecodeCp932WithIconv(folder_ / "disk_202611.csv"), *text);
}

TEST_F(RecordWriterTest, ProcessesAppendingAtOnceLoseNoLine) {
  Configure("notify_Tel", 1, "par_", "ヘッダ");
  constexpr int kProcs = 6, kEach = 150;
  const auto child = korv::test::BuiltProgram("korvstats_append_child");
  std::vector<std::unique_ptr<korv::Process>> procs;
  // All children are started before the first wait, so that their 6 x 150 appends can overlap.
  for (int i = 0; i < kProcs; ++i) {
    korv::SpawnError err;
    auto p = korv::Process::Spawn({child.string(), "append", "notify_Tel", std::to_string(kEach),
                                   "p" + std::to_string(i)},
                                  {}, &err);
    ASSERT_TRUE(p) << err.Message();
    procs.push_back(std::move(p));
  }
  for (auto& p : procs) {
    auto st = p->Wait(60000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->ShellCode(), 0);
  }
  const auto files = FilesInFolder();
  ASSERT_GE(files.size(), 1u);  // a run across midnight makes two day files
  std::map<std::string, std::set<int>> seen;
  for (const auto& f : files) {
    auto rows = Rows(f);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], std::vector<std::string>{"ヘッダ"});
    for (size_t r = 1; r < rows.size(); ++r) {
      const auto& row = rows[r];
      ASSERT_EQ(row.size(), 16u) << f << " row " << r;
      const int n = std::stoi(row[4]);
      // The child puts the same number into two fields, so a row pieced together from two records
      // of different numbers fails here. Commas, quotes and the line break in the other fields
      // must come through whole as well.
      EXPECT_EQ(row[3], "dest,with \"quotes\"," + std::to_string(n));
      EXPECT_EQ(row[11], "山田 太郎");
      EXPECT_EQ(row[13], "line one\r\nline two");
      // insert reports false for a number already there, which catches a record written twice by
      // the same process.
      EXPECT_TRUE(seen[row[2]].insert(n).second) << "duplicate " << row[2] << " " << n;
    }
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kProcs));
  // With duplicates ruled out, 150 numbers under each of the six tags mean that no record was
  // lost, even when the run is spread over two day files.
  for (auto& [tag, numbers] : seen) EXPECT_EQ(numbers.size(), static_cast<size_t>(kEach)) << tag;
}

TEST_F(RecordWriterTest, MutexLeftByADeadWriterIsTaken) {
  Configure("Callin", 1, "c_", "h");
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(Install() / "child.out");
  auto p = korv::Process::Spawn(
      {korv::test::BuiltProgram("korvstats_append_child").string(), "abandon", "Callin"}, so);
  ASSERT_TRUE(p);
  auto st = p->Wait(30000);
  ASSERT_TRUE(st);
  ASSERT_EQ(st->ShellCode(), 0);
  // Shows that the child really had the lock before it ended; without that the write below would
  // prove nothing.
  ASSERT_EQ(korv::test::ReadFileBytes(Install() / "child.out"), "locked\n");

  // The write must not wait for ever on the dead owner.
  auto done = std::make_shared<std::promise<int>>();
  auto result = done->get_future();
  // Detached for the same reason as above: a write stuck on the mutex must end in a failed wait,
  // not in a test that never returns.
  std::thread([done] {
    done->set_value(stats::Korv_Add_Record("Callin", Fields({"1", "2", "3", "4"})));
  }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  // No time was fixed, so the file's name is not known beforehand and the one file in the folder
  // is taken. Two rows are the header and the record.
  EXPECT_EQ(Rows(*FilesInFolder().begin()).size(), 2u);
}

TEST(RecordWriterPieces, IsNumericString) {
  // Empty text counts as numeric, having no character that is not a digit. The mark needs a
  // leading 0 besides, so an empty field still gets no apostrophe.
  EXPECT_TRUE(stats::IsNumericString(""));
  EXPECT_TRUE(stats::IsNumericString("0123456789"));
  EXPECT_FALSE(stats::IsNumericString("12a"));
  EXPECT_FALSE(stats::IsNumericString("-1"));
  EXPECT_FALSE(stats::IsNumericString("１２"));  // full-width digits are not digits
}

}  // namespace

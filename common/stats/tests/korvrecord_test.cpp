// CKorvRecord and the log objects, checked in their files.
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "csvread.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korvstats/korvlogfile.h"
#include "korvstats/korvrecord.h"
#include "logcore.h"

namespace {

// Settings stores a kind's values in the registry, DayFile works out where a record of today
// lands, and Lines reads that file back as text.
class KorvRecordTest : public korv::test::KorvTest {
 protected:
  // An empty folder leaves FolderPath unset. The prefix is fixed to P because DayFile builds its
  // names with it. A failed ASSERT here ends only this helper, and the calling test runs on.
  void Settings(const std::string& kind, uint32_t cycle, uint32_t numberType, const std::string& folder,
                uint32_t split = 0) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(korv::stats::RecordKeyPath(kind), k), korv::reg::Status::Ok);
    k->SetDword("CycleType", cycle);
    k->SetDword("NumberType", numberType);
    k->SetDword("SplitFolder", split);
    if (!folder.empty()) k->SetString("FolderPath", folder);
    k->SetString("PrefixName", "P");
    k->SetString("HeaderLine", "日付,時刻,着番号,発番号,CH,パスワード,メッセージ");
  }
  std::filesystem::path DayFile(const std::filesystem::path& folder) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char name[32];
    // The local day of the call goes into the name: 6 May 2024 gives P20240506.csv, the form
    // CycleType 1 writes.
    std::snprintf(name, sizeof name, "P%04d%02d%02d.csv", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return folder / name;
  }
  // Splits at CR LF only, so a lone CR or LF stays inside its line. A closing CR LF adds no empty
  // entry: "a\r\nb\r\n" gives two lines. A rest without an end is marked, so a record cut short
  // cannot pass for a whole one.
  static std::vector<std::string> Lines(const std::filesystem::path& f) {
    const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(f));
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t e = text.find("\r\n", pos);
      if (e == std::string::npos) {
        lines.push_back(text.substr(pos) + "<no line end>");
        break;
      }
      lines.push_back(text.substr(pos, e - pos));
      pos = e + 2;
    }
    return lines;
  }
};

}  // namespace

TEST_F(KorvRecordTest, NumberTypeOnePutsAnApostropheBeforeEveryAddedField) {
  const auto folder = Install() / "rec" / "deep" / "tree";  // made level by level
  Settings("PBsignal", 1, 1, folder.string());
  CKorvRecord r("PBsignal");
  for (const char* f : {"0312345678", "0123", "001", "abc", "a,b", "非通知(非通知設定)", "two words"}) r.AddField(f);
  ASSERT_EQ(r.WriteRecord(), 1) << r.FailedStep() << " " << r.FailedError();
  // A second object appends to the same file; three lines in all show that it wrote no second
  // header.
  CKorvRecord again("PBsignal");
  again.AddField("9");
  ASSERT_EQ(again.WriteRecord(), 1);
  const auto lines = Lines(DayFile(folder));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "日付,時刻,着番号,発番号,CH,パスワード,メッセージ");
  // The date and time columns stay bare.
  const std::string tail = lines[1].substr(20);
  // The stamps "2024/05/06,07:08:09," take 10 + 1 + 8 + 1 = 20 characters, hence the offset of 20.
  // An apostrophe before the date would shift the slash from 4 and the comma from 10.
  EXPECT_EQ(lines[1][4], '/');
  EXPECT_EQ(lines[1][10], ',');
  // The apostrophe is put on first and the quotes go round the result: a,b becomes 'a,b and then
  // "'a,b". A blank calls for quotes just as a comma does.
  EXPECT_EQ(tail, "'0312345678,'0123,'001,'abc,\"'a,b\",'非通知(非通知設定),\"'two words\"");
  EXPECT_EQ(lines[2].substr(20), "'9");
  // Read back by an independent CSV reader: the apostrophes belong to the fields.
  const auto text = korvstats_test::DecodeCp932WithIconv(DayFile(folder));
  ASSERT_TRUE(text);
  const auto rows = korvstats_test::ParseCsv(*text);
  ASSERT_TRUE(rows);
  ASSERT_GE(rows->size(), 2u);
  // Two stamp columns come first, so the fifth added field is column 6.
  EXPECT_EQ((*rows)[1][6], "'a,b");
}

TEST_F(KorvRecordTest, PlainFieldsSplitFolderAndNoRecords) {
  Settings("kindA", 1, 0, (Install() / "a").string(), 1);
  CKorvRecord r("kindA", "sub1");
  r.AddField("0123");
  r.AddField("line\r\nbreak");
  ASSERT_EQ(r.WriteRecord(), 1);
  const auto lines = Lines(DayFile(Install() / "a" / "sub1"));
  ASSERT_EQ(lines.size(), 2u);
  // CR and LF each turn into a blank here, and the two blanks then cause the quoting. The record
  // stays on one physical line, which Lines relies on.
  EXPECT_EQ(lines[1].substr(20), "0123,\"line  break\"");
  // A sub-folder that is not a plain name is not followed.
  CKorvRecord bad("kindA", "../escape");
  bad.AddField("x");
  ASSERT_EQ(bad.WriteRecord(), 1);
  // The record is still written, straight into FolderPath, and the call reports 1 as for any
  // success.
  EXPECT_TRUE(std::filesystem::exists(DayFile(Install() / "a")));
  // CycleType 0: nothing written, no mutex made.
  Settings("kindOff", 0, 1, (Install() / "off").string());
  CKorvRecord off("kindOff");
  off.AddField("x");
  EXPECT_EQ(off.WriteRecord(), 1);
  EXPECT_EQ(off.Open(), 1);
  EXPECT_FALSE(std::filesystem::exists(Install() / "off"));
  EXPECT_FALSE(korv::NamedMutex::Exists("KorvaneRecordInfoMutex_kindOff"));
  // A kind without a key records nothing either.
  CKorvRecord none("NoSuchKind");
  EXPECT_EQ(none.WriteRecord(), 1);
  // The default folder is the installation's Record folder.
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(korv::stats::RecordKeyPath("kindDef"), k), korv::reg::Status::Ok);
  // With no prefix, extension or folder stored, the year file is named by the year alone, such as
  // 2024.csv.
  k->SetDword("CycleType", 3);
  CKorvRecord def("kindDef");
  def.AddField("y");
  ASSERT_EQ(def.WriteRecord(), 1);
  char year[16];
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::snprintf(year, sizeof year, "%04d", t.tm_year + 1900);
  EXPECT_TRUE(std::filesystem::exists(Install() / "Record" / (std::string(year) + ".csv")));
}

TEST_F(KorvRecordTest, OneFileAndOneMutexPerKindAcrossProcesses) {
  const auto folder = Install() / "multi";
  Settings("kindA", 1, 0, folder.string());
  Settings("kindB", 1, 0, (Install() / "multiB").string());
  const auto child = korv::test::BuiltProgram("korvrecord_child");
  auto run = [&](std::vector<std::string> args) {
    // The program path goes first, which with four arguments makes the argc of 5 the child insists
    // on.
    args.insert(args.begin(), child.string());
    korv::SpawnOptions o;
    return korv::Process::Spawn(args, o);
  };
  // Two writers of one kind: every line whole, none lost.
  auto p1 = run({"kindA", "write", "300", "writer-one-" + std::string(200, 'x')});
  auto p2 = run({"kindA", "write", "300", "writer-two-" + std::string(200, 'y')});
  ASSERT_TRUE(p1 && p2);
  ASSERT_EQ(korv::test::EndCode(*p1, 60000), 0);
  ASSERT_EQ(korv::test::EndCode(*p2, 60000), 0);
  const auto lines = Lines(DayFile(folder));
  // One header and 2 x 300 records. A lost record or a second header changes the count, and a line
  // mixed from both writers matches neither text below.
  ASSERT_EQ(lines.size(), 601u);
  int one = 0, two = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string f = lines[i].substr(20);
    if (f == "writer-one-" + std::string(200, 'x')) ++one;
    else if (f == "writer-two-" + std::string(200, 'y')) ++two;
    else ADD_FAILURE() << "broken line: " << lines[i];
  }
  EXPECT_EQ(one, 300);
  EXPECT_EQ(two, 300);

  // A writer that keeps kind A open holds its mutex: another kind A writer
  // waits for it, a kind B writer does not.
  auto holder = run({"kindA", "hold", "1500", "held"});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::NamedMutex::Exists("KorvaneRecordInfoMutex_kindA"); }));
  // That the mutex exists does not yet mean the holder owns it; the pause gives it time to take it
  // before the clock starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // About 200 of the holder's 1500 ms are gone by now, leaving some 1300. Kind B must finish
  // within 700, while kind A, which has to wait for the release, must not finish before 900.
  // Changing the hold time or the pause means changing both limits.
  const auto t0 = std::chrono::steady_clock::now();
  CKorvRecord b("kindB");
  b.AddField("b");
  ASSERT_EQ(b.WriteRecord(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(700));
  CKorvRecord a("kindA");
  a.AddField("after");
  ASSERT_EQ(a.WriteRecord(), 1);
  EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  ASSERT_EQ(korv::test::EndCode(*holder, 10000), 0);
  const auto after = Lines(DayFile(folder));
  // The 601 lines from before plus two. "held" comes first because the holder writes before it
  // gives up the mutex.
  ASSERT_EQ(after.size(), 603u);
  EXPECT_EQ(after[601].substr(20), "held");
  EXPECT_EQ(after[602].substr(20), "after");
}

TEST_F(KorvRecordTest, LogObjects) {
  {
    CKorvLogFile dbg("System", "ctcdbg.log", true, 1);
    LogFormat(&dbg, 1, "CTCard Control Process started. PID=[%d]", 42);
    LogFormat(&dbg, 2, "received event. type=[%d]", 7);  // above the level: not written
    LogFormat(&dbg, 1, "%s", std::string(3000, 'z').c_str());
    // SetResources is given the table's address, so the table must outlive its use; it is taken
    // away again below so that later log objects do not format from it.
    static const std::map<int, std::string> res = {{102, "1602-I [%s] 着信しました。発信者[%s] 着番号[%s]"}};
    CKorvLogFile::SetResources(&res);
    CKorvLogFile pub("PBsignal", nullptr, false);
    LogFormatResource(&pub, 102, "001", "0312345678", "0451234567");
    LogFormatResource(&pub, 999);
    DbgLogClose(&pub);
    DbgLogPut(&pub, "after close");  // ignored
    CKorvLogFile::SetResources(nullptr);
  }
  // The files are read after the block, once both log objects have been destroyed.
  const std::string dbgText = korv::codec::TextFromCp932(
      korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "ctcdbg.log")));
  EXPECT_NE(dbgText.find("] CTCard Control Process started. PID=[42]"), std::string::npos) << dbgText;
  EXPECT_EQ(dbgText.find("received event"), std::string::npos);
  // Of the 3000 characters exactly 1023 remain: a run of 1023 is found, one of 1024 is not.
  EXPECT_NE(dbgText.find(std::string(1023, 'z')), std::string::npos);
  EXPECT_EQ(dbgText.find(std::string(1024, 'z')), std::string::npos);
  const std::string pubText =
      korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("PBsignal")));
  EXPECT_NE(pubText.find("1602-I [001] 着信しました。発信者[0312345678] 着番号[0451234567]"), std::string::npos)
      << pubText;
  EXPECT_EQ(pubText.find("after close"), std::string::npos);
}

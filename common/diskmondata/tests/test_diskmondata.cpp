// The disk monitor definition data against CP932 fixtures written by
// Python's codec (tests/fixtures/make_fixtures.py): load and save with the
// level blocks, the group list and count, copy, delete and the settings list.
#include <gtest/gtest.h>

#include <filesystem>

#include "Dskmondat.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "monhelper.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// Returns the raw CP932 bytes, so comparisons also cover encoding and line ends.
std::string Fixture(const std::string& name) {
  return ReadFileBytes(fs::path(KORV_DISKMONDATA_FIXTURES) / name);
}

// Gives each test a data folder under the test installation. No data file is created: a test that
// neither calls UseFixture nor writes one starts as on a first run.
class DiskMonData : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    // The base class goes first, as the folder is placed below its Install().
    KorvTest::SetUp();
    folder_ = Install() / "lib" / "DiskcapMon";
    fs::create_directories(folder_);
  }
  fs::path Dat() const { return folder_ / "DiskcapMon.dat"; }
  void UseFixture(const std::string& name) { WriteFileBytes(Dat(), Fixture(name)); }
  std::string DatBytes() const { return ReadFileBytes(Dat()); }
  fs::path folder_;
};

TEST_F(DiskMonData, MissingSectionGivesEveryDefaultWithPerDirectionLevelSwitches) {
  TKorvDiskcapmonGrp g(folder_.string());
  // Neither the file nor the section exists, yet loading succeeds and every field keeps its
  // initial value.
  g.Load("0042");
  EXPECT_EQ(g.Section, "0042");
  EXPECT_EQ(g.MonitorInterval, 30);
  EXPECT_EQ(g.DiskcapMonType, 1);
  EXPECT_EQ(g.DiskcapLimitLev0, 90);
  EXPECT_EQ(g.DiskcapLimitLev1, 60);
  EXPECT_EQ(g.DiskcapLimitLev2, 70);
  EXPECT_EQ(g.DiskcapLimitLev3, 80);
  EXPECT_FALSE(g.Calender);
  // Blocks in file order; reach blocks notify by default, return blocks not.
  const char* captions[] = {"しきい値：監視値に到達した時", "しきい値：監視値以前に戻った時",
                            "ﾚﾍﾞﾙ1：監視値に到達した時",   "ﾚﾍﾞﾙ1：監視値以前に戻った時",
                            "ﾚﾍﾞﾙ2：監視値に到達した時",   "ﾚﾍﾞﾙ2：監視値以前に戻った時",
                            "ﾚﾍﾞﾙ3：監視値に到達した時",   "ﾚﾍﾞﾙ3：監視値以前に戻った時"};
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    const TKorvDiskNotifyInfo& b = g.Levels.Item(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(b.Caption(), captions[i]);
    // Even positions are the reach blocks, odd ones the return blocks, and half the position is
    // the level. Position 5 is level 2 return, so its key is "Return2_NotifyNet".
    const bool reach = i % 2 == 0;
    EXPECT_EQ(b.NotifyNet, reach);
    EXPECT_EQ(b.NotifyPLamp, reach);
    EXPECT_EQ(b.NotifyCmd, reach);
    EXPECT_EQ(b.NotifyMail, reach);
    EXPECT_EQ(b.NotifyMsg, reach);
    EXPECT_TRUE(b.UseNetBase);
    EXPECT_EQ(b.NetBellMsgType, 2);
    EXPECT_EQ(b.RelayNo, "0");
    EXPECT_EQ(b.KeyName("NotifyNet"), std::string(reach ? "Reach" : "Return") + std::to_string(i / 2) + "_NotifyNet");
  }
}

TEST_F(DiskMonData, HandWrittenFileLoadsSixtyFourBitLimitsBlocksAndBadValuesAsDefaults) {
  UseFixture("hand.dat");
  TKorvDiskcapmonGrp g(folder_.string());
  g.Load("0100");
  EXPECT_EQ(g.Id, "データ領域");
  EXPECT_EQ(g.RootPath, "/srv/data");
  EXPECT_EQ(g.TotalVolMB, 5242880);
  // Both limits lie beyond 32 bits. 4294967296 is 2 to the 32nd and would become 0 if it were cut
  // to 32 bits anywhere on the way.
  EXPECT_EQ(g.DiskcapLimitLev0, 5000000000LL);
  EXPECT_EQ(g.DiskcapLimitLev1, 4294967296LL);
  // The text in the file is no number, so the default stays.
  EXPECT_EQ(g.MonitorInterval, 30);  // "abc"
  EXPECT_FALSE(g.RecordOnly);        // empty
  const TKorvDiskNotifyInfo& r0 = g.Levels.Of(0, true);
  EXPECT_FALSE(r0.UseNetBase);
  // An entry with a slash stays one entry.
  EXPECT_EQ(r0.NetIDList, (std::vector<std::string>{"001/0001", "0002"}));
  EXPECT_EQ(r0.NetTelMsg, "容量不足です");
  // The empty entry 1 is skipped.
  ASSERT_EQ(r0.CmdList.Count(), 2);
  EXPECT_EQ(r0.CmdList.Get(0)->Command, "/usr/bin/logger");
  EXPECT_EQ(r0.CmdList.Get(0)->Parameters, "-t korv full");
  // The entries after the skipped one move up, so the third command in the file is found at index
  // 1.
  EXPECT_EQ(r0.CmdList.Get(1)->Command, "/bin/true");
  EXPECT_TRUE(g.Levels.Of(3, false).NotifyMail);  // "2" is true
  EXPECT_EQ(g.Levels.Of(3, false).PLampOn, 0);
  EXPECT_TRUE(g.Levels.NotifyMailAll);
  EXPECT_TRUE(g.UseNet);
  // The group's own list, read from keys without a level prefix; it must not mix with the list of
  // the level block above.
  EXPECT_EQ(g.NetIDList, (std::vector<std::string>{"0001"}));
  EXPECT_EQ(g.PLampPass, "ZZ00");
}

TEST_F(DiskMonData, ResaveWritesKeysInOrderDropsForeignKeysAndCountsTheOtherCaseSection) {
  TKorvStoreTurn turn(kDiskcapMonRecord);  // one writer: its loads and saves in one turn
  UseFixture("hand.dat");
  TKorvDiskcapmonGrp g(folder_.string());
  g.Load("0100");
  g.Save();
  // Compared as decoded text first so that a difference can be read in the test output; the byte
  // comparison after it is the strict one.
  EXPECT_EQ(korv::codec::TextFromCp932(DatBytes()), korv::codec::TextFromCp932(Fixture("hand_resaved.dat")));
  EXPECT_EQ(DatBytes(), Fixture("hand_resaved.dat"));
}

TEST_F(DiskMonData, FirstSaveOfAnEmptyFileDrawsAFourDigitSectionAndCreatesTheCommonSection) {
  TKorvDiskcapmonGrp g(folder_.string());
  g.Id = "新規";
  g.Save();
  ASSERT_EQ(g.Section.size(), 4u);
  EXPECT_TRUE(IsFourDigitText(g.Section)) << g.Section;
  // The highest number that is turned into a name is 9998.
  EXPECT_NE(g.Section, "9999");
  std::string expected = korv::codec::TextFromCp932(Fixture("new_default.dat"));
  // The drawn name is not known beforehand, so the fixture holds a seven-letter marker that is
  // replaced by it.
  expected.replace(expected.find("SECTION"), 7, g.Section);
  EXPECT_EQ(korv::codec::TextFromCp932(DatBytes()), expected);
}

TEST_F(DiskMonData, NewSectionsAvoidTakenNames) {
  // 9998 of the 9999 names taken: the one left is found.
  std::string text = "[_$DiskcapMonCmn]\r\nMonGroupCount=0\r\n";
  // The loop covers 0 to 9998, which is 9999 names, and leaves out 4711. That is the only name the
  // save can find, in whatever order names are tried.
  for (int i = 0; i <= 9998; ++i) {
    if (i == 4711) continue;
    char name[8];
    std::snprintf(name, sizeof name, "%04d", i);
    text += std::string("[") + name + "]\r\nId=g" + name + "\r\n";
  }
  // The text is plain ASCII and can be written without conversion.
  WriteFileBytes(Dat(), text);
  TKorvDiskcapmonGrp g(folder_.string());
  g.Id = "last";
  g.Save();
  EXPECT_EQ(g.Section, "4711");
  // All taken: the save fails and the file stays as it was.
  const std::string before = DatBytes();
  TKorvDiskcapmonGrp h(folder_.string());
  h.Id = "none";
  try {
    h.Save();
    FAIL() << "saved";
  } catch (const TKorvException& e) {
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("ディスク容量監視情報の書き込みに失敗しました\n詳細:", 0), 0u) << e.what();
  }
  // The group takes its name only after the file is stored, so a failed first save leaves it new.
  EXPECT_TRUE(h.Section.empty());
  EXPECT_EQ(DatBytes(), before);
}

TEST_F(DiskMonData, ListTakesEverySectionButTheExactCommonNameAndReadsCommonTypes) {
  UseFixture("hand.dat");
  TKorvDiskcapmonGrpList list(folder_.string());
  // Also loads the groups, which is why the list can be checked without a further call.
  list.LoadCommonSettings();
  EXPECT_EQ(list.CalendarType, 1);
  EXPECT_EQ(list.ScheduleType, 0);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(0)->Section, "0100");
  EXPECT_EQ(list.Get(0)->DiskcapMonType, 1);
  // Only the exact spelling is the common section; this lower-case one counts as an ordinary
  // group.
  EXPECT_EQ(list.Get(1)->Section, "_$diskcapmoncmn");
  EXPECT_EQ(list.Get(1)->DiskcapMonType, 2);
  EXPECT_TRUE(list.Get(1)->RecordOnly);
  EXPECT_EQ(list.FindById("小文字の共通名"), list.Get(1));
  EXPECT_EQ(list.FindBySection("0100"), list.Get(0));
  // The beginning of an existing Id is not a match.
  EXPECT_EQ(list.FindById("データ"), nullptr);
}

TEST_F(DiskMonData, ListConstructorCreatesTheFolderAndEmptyFileGivesZeroTypes) {
  // SetUp has already made the folder; it has to go for the constructor to have something to
  // create.
  fs::remove_all(folder_);
  TKorvDiskcapmonGrpList list(folder_.string());
  EXPECT_TRUE(fs::is_directory(folder_));
  list.LoadCommonSettings();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.CalendarType, 0);
  list.CalendarType = 1;
  list.ScheduleType = 1;
  list.SaveCommonSettings();
  // Only the two types are written. The group count is not part of saving the common settings, so
  // no such key appears.
  EXPECT_EQ(korv::codec::TextFromCp932(DatBytes()), "[_$DiskcapMonCmn]\r\nCalendarType=1\r\nScheduleType=1\r\n");
}

TEST_F(DiskMonData, CopyToNewAndExistingNamesKeepsSectionsAndFileNames) {
  TKorvStoreTurn turn(kDiskcapMonRecord);  // one writer: its loads and saves in one turn
  UseFixture("hand.dat");
  // The source holds a calendar; the existing target a schedule of its own.
  TKorvDiskcapmonGrp src(folder_.string());
  src.Load("0100");
  // Saving writes the calendar to a file named after the section, here "CAL0100.cal", which the
  // copy must not share.
  src.Calender = std::make_unique<TKorvCalender>();
  src.Save();
  ASSERT_TRUE(fs::exists(folder_ / "CAL0100.cal"));
  TKorvDiskcapmonGrpList list(folder_.string());
  list.CopyGroup("データ領域", "複製");
  TKorvDiskcapmonGrpVItem* copy = list.FindById("複製");
  ASSERT_NE(copy, nullptr);
  TKorvDiskcapmonGrp c(folder_.string());
  c.Load(copy->Section);
  EXPECT_NE(c.Section, "0100");
  // The copy has a calendar file of its own under its own section name. With a shared file,
  // deleting one group would take the calendar from the other.
  EXPECT_EQ(c.CalendarFile, "CAL" + c.Section + ".cal");
  EXPECT_EQ(c.DiskcapLimitLev0, 5000000000LL);
  EXPECT_EQ(c.Levels.Of(0, true).NetIDList, (std::vector<std::string>{"001/0001", "0002"}));
  EXPECT_EQ(c.Levels.Of(0, true).CmdList.Count(), 2);

  // Onto an existing group that has a schedule and no calendar.
  TKorvDiskcapmonGrp other(folder_.string());
  other.Id = "既存";
  other.Schedule = std::make_unique<TKorvMonSchedule>();
  other.Save();
  // Remembered so that the check below can show that the copy went into the existing section and
  // not into a new one.
  const std::string otherSection = other.Section;
  list.CopyGroup("複製", "既存");
  TKorvDiskcapmonGrp o(folder_.string());
  o.Load(otherSection);
  EXPECT_EQ(o.Id, "既存");
  EXPECT_EQ(o.RootPath, "/srv/data");
  EXPECT_EQ(o.ScheduleFile, "SCH" + otherSection + ".sch");  // kept: the source has none
  EXPECT_TRUE(fs::exists(folder_ / o.ScheduleFile));
  // The target had no calendar before; the one it receives is stored under the target's section
  // name, not the source's.
  EXPECT_EQ(o.CalendarFile, "CAL" + otherSection + ".cal");
  // The net IDs and commands are not doubled on the existing target.
  EXPECT_EQ(o.Levels.Of(0, true).NetIDList.size(), 2u);
  EXPECT_EQ(o.Levels.Of(0, true).CmdList.Count(), 2);
  // The two groups of the fixture, the new copy and the existing target make four; copying onto
  // the existing one added none.
  EXPECT_EQ(list.Count(), 4);
  EXPECT_THROW(list.CopyGroup("ない", "x"), TKorvException);
  TKorvMemIniFile ini(Dat().string());
  // The default of -1 tells a missing key from a real count. The number stored in the file has to
  // agree with the list.
  EXPECT_EQ(ini.ReadInteger("_$DiskcapMonCmn", "MonGroupCount", -1), 4);
}

TEST_F(DiskMonData, DeleteRemovesSectionAndFilesWithoutLoadingAndUpdatesTheCount) {
  TKorvStoreTurn turn(kDiskcapMonRecord);  // one writer: its loads and saves in one turn
  UseFixture("hand.dat");
  {
    TKorvDiskcapmonGrp g(folder_.string());
    g.Load("0100");
    g.Calender = std::make_unique<TKorvCalender>();
    g.Schedule = std::make_unique<TKorvMonSchedule>();
    g.Save();
  }
  ASSERT_TRUE(fs::exists(folder_ / "SCH0100.sch"));
  // The calendar is gone: the group cannot be loaded, yet it can be deleted.
  fs::remove(folder_ / "CAL0100.cal");
  TKorvDiskcapmonGrp broken(folder_.string());
  // Shows that the group really cannot be loaded, so the deletion below succeeds without a load.
  EXPECT_THROW(broken.Load("0100"), TKorvException);
  TKorvDiskcapmonGrpList list(folder_.string());
  list.LoadGroups();
  std::vector<std::string> errors;
  list.DeleteGroup("0100", [&](const std::string& m) { errors.push_back(m); });
  // A calendar file that is already gone is not reported as a failed deletion.
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(fs::exists(folder_ / "SCH0100.sch"));
  EXPECT_EQ(list.Count(), 1);
  TKorvMemIniFile ini(Dat().string());
  // One group is left: the section with the lower-case common name, which counts as a group here
  // too.
  EXPECT_EQ(ini.ReadInteger("_$DiskcapMonCmn", "MonGroupCount", -1), 1);
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections, (std::vector<std::string>{"_$DiskcapMonCmn", "_$diskcapmoncmn"}));
}

// A group whose section differs from the common one only in case: the
// file's writer would take the common section for it, so it is neither
// saved nor deleted, and the common section stays whole.
TEST_F(DiskMonData, SectionDifferingFromTheCommonOneOnlyInCaseIsNeitherSavedNorDeleted) {
  TKorvStoreTurn turn(kDiskcapMonRecord);  // one writer: its loads and saves in one turn
  UseFixture("hand.dat");
  const std::string before = ReadFileBytes(Dat());
  TKorvDiskcapmonGrp g(folder_.string());
  // Loading such a section is allowed; only writing and deleting are refused.
  g.Load("_$diskcapmoncmn");
  g.Comment = "changed";
  try {
    g.Save();
    // Records the failure without leaving the test, unlike FAIL, so the deletion below is still
    // checked.
    ADD_FAILURE() << "saved";
  } catch (const TKorvException& e) {
    EXPECT_STREQ(e.what(), "ディスク容量監視情報の書き込みに失敗しました\n詳細:セクション[_$diskcapmoncmn]は"
                           "セクション[_$DiskcapMonCmn]と大文字小文字だけが異なります");
  }
  EXPECT_EQ(ReadFileBytes(Dat()), before);
  TKorvDiskcapmonGrpList list(folder_.string());
  list.LoadGroups();
  std::vector<std::string> errors;
  list.DeleteGroup("_$diskcapmoncmn", [&](const std::string& m) { errors.push_back(m); });
  // Compared byte for byte: the refused deletion must not have touched the file either.
  EXPECT_EQ(ReadFileBytes(Dat()), before);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "ディスク容量監視情報の書き込みに失敗しました\n詳細:セクション[_$diskcapmoncmn]は"
                       "セクション[_$DiskcapMonCmn]と大文字小文字だけが異なります");
  // The refused group also stays in the list, next to "0100".
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(DiskMonData, DeleteNeverRemovesAFileOutsideTheFolder) {
  const fs::path outside = Install() / "keep.cal";
  WriteFileBytes(outside, "x");
  // Two steps up from lib/DiskcapMon lead to the installation folder, so this name really points
  // at the file written above. Were it followed, the file would be gone.
  WriteFileBytes(Dat(), "[0001]\r\nId=a\r\nCalendarFile=../../keep.cal\r\n");
  TKorvDiskcapmonGrpList list(folder_.string());
  list.LoadGroups();
  std::vector<std::string> errors;
  list.DeleteGroup("0001", [&](const std::string& m) { errors.push_back(m); });
  EXPECT_TRUE(fs::exists(outside));
  ASSERT_EQ(errors.size(), 1u);
  // A file that cannot be deleted is reported with its name as stored and without the write
  // prefix.
  EXPECT_EQ(errors[0], "ファイルの削除に失敗しました.\nファイル名: ../../keep.cal");
  // The group itself is deleted all the same; the bad file name does not keep it alive.
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(DiskMonData, ReportListsGroupsInFileOrderAsCp932WithCrLf) {
  UseFixture("hand.dat");
  TKorvDiskcapmonGrpList list(folder_.string());
  list.LoadGroups();
  const fs::path out = Install() / "temp" / "list.txt";
  fs::create_directories(out.parent_path());
  list.WriteReport(out.string());
  // Readable text first, exact bytes after it, as in the resave test.
  EXPECT_EQ(korv::codec::TextFromCp932(ReadFileBytes(out)), korv::codec::TextFromCp932(Fixture("report.txt")));
  EXPECT_EQ(ReadFileBytes(out), Fixture("report.txt"));
}

TEST_F(DiskMonData, ReportKindAndUnitTexts) {
  // The third row shows that any limit type other than 0 means kB. The fourth has values outside
  // the known ranges, which give empty texts and a bare number. The last shows that a record-only
  // group ignores its type and unit but keeps its interval. The 30 is the default interval.
  struct Case {
    bool recordOnly;
    int type, by, limitType, intervalType;
    const char *kind, *unit, *interval;
  } cases[] = {
      {false, 0, 0, 0, 0, "未使用監視", "率(%)", "30秒毎"},
      {false, 1, 1, 0, 2, "使用監視", "容量値(MB)", "30時間毎"},
      {false, 1, 1, 7, 5, "使用監視", "容量値(kB)", "30月毎"},
      {false, 2, 3, 0, 6, "", "", "30"},
      {true, 1, 1, 1, 4, "使用状況出力", " ", "30週毎"},
  };
  for (const Case& c : cases) {
    TKorvDiskcapmonGrp g(folder_.string());
    g.RecordOnly = c.recordOnly;
    g.DiskcapMonType = c.type;
    g.DiskcapMonBy = c.by;
    g.DiskcapLimitType = c.limitType;
    g.MonitorIntervalType = c.intervalType;
    std::string out;
    g.WriteReport(out);
    SCOPED_TRACE(out);
    // The line ends on both sides make the match cover the whole line; without them an empty
    // expected text would match any value.
    EXPECT_NE(out.find(std::string("\r\n監視種別=") + c.kind + "\r\n"), std::string::npos);
    EXPECT_NE(out.find(std::string("\r\n監視単位=") + c.unit + "\r\n"), std::string::npos);
    EXPECT_NE(out.find(std::string("\r\n監視間隔=") + c.interval + "\r\n"), std::string::npos);
  }
}

TEST_F(DiskMonData, ReportFailsWholeOnAnUnloadableGroupAndLeavesTheOldFile) {
  // The schedule file named here does not exist. The list still loads, because it does not open
  // such files; only the full load inside WriteReport fails.
  WriteFileBytes(Dat(), "[0001]\r\nId=a\r\nScheduleFile=SCH0001.sch\r\n");
  TKorvDiskcapmonGrpList list(folder_.string());
  list.LoadGroups();
  const fs::path out = Install() / "list.txt";
  WriteFileBytes(out, "old");
  EXPECT_THROW(list.WriteReport(out.string()), TKorvException);
  // The old content shows that nothing was written before the failure, not even the explanatory
  // lines.
  EXPECT_EQ(ReadFileBytes(out), "old");
}

}  // namespace

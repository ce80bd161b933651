// FileMon.dat and the registry settings as the service reads them; the
// notification block of a group; the calendar and schedule in force.
#include "fmon_fixture.h"
#include "korv/profile.h"
#include "strcipher.h"

using namespace korv::filemon;
using fmontest::FileMonTest;
namespace fs = std::filesystem;

namespace {

class DefinitionsTest : public FileMonTest {};

TEST_F(DefinitionsTest, GroupsEntriesAndCommonSettings) {
  KeyText("Setting\\FileMon", "ExcludeFile", "tmp,bak");
  KeyText("Setting\\FileMon", "ExcludeDir", "/data/tmp,/other");
  Config("Fmon_TryOpenCnt", 3);
  WriteDat(
      "[_$FileMonCmn]\nCalendarType=1\nScheduleType=0\n"
      "[in]\nId=入力\nFileCount=2\nMonFile0=520,0,C:\\in\\*.csv,0\nMonFile1=520,1,D:\\out\\,0\n"
      "MonitorInterval=7\n"
      // Section names compare without case: this group reads the common
      // section's keys, yet it is a group of its own.
      "[_$filemoncmn]\nId=lower\n"
      "[weekly]\nFileMonType=4\nArriveExpType=2\nArriveDateTime=00/01/09/30/2\n"
      "[short]\nFileCount=3\nMonFile0=10\nMonFile1=5,0,/a/b.txt,1,x,y,z,1,2\nMonFile2=5,0,D:\\out,0,,,,,\n");
  Load();
  EXPECT_EQ(list_->m_nTryOpenCount, 3);
  EXPECT_EQ(list_->m_nTryOpenInterval, 50);
  EXPECT_EQ(list_->m_excludedExtensions, (std::vector<std::string>{".tmp", ".bak"}));
  EXPECT_EQ(list_->m_nCalendarType, 1);
  ASSERT_EQ(list_->m_groups.size(), 4u);  // _$filemoncmn is a group, _$FileMonCmn is not
  EXPECT_EQ(Group(1).m_strSection, "_$filemoncmn");
  auto& in = Group(0);
  EXPECT_EQ(in.m_strId, "入力");
  EXPECT_EQ(in.m_nMonitorInterval, 7);
  EXPECT_EQ(in.m_strCalendarFile, "CALin.cal");
  ASSERT_EQ(in.m_entries.size(), 2u);
  EXPECT_EQ(in.m_entries[0]->folder, "/in");
  EXPECT_EQ(in.m_entries[0]->pattern, "*.csv");
  EXPECT_FALSE(in.m_entries[0]->deleteAfterDetect);
  EXPECT_EQ(in.m_entries[1]->folder, "/out");
  EXPECT_EQ(in.m_entries[1]->pattern, "*.*");
  EXPECT_TRUE(in.m_entries[1]->deleteAfterDetect);
  auto& weekly = Group(2);
  EXPECT_EQ(weekly.m_nArriveExpType, 2);
  EXPECT_EQ(weekly.m_nArriveHour, 9);
  EXPECT_EQ(weekly.m_nArriveMinute, 30);
  EXPECT_EQ(weekly.m_nArriveWeekDay, 2);
  auto& shortGroup = Group(3);
  EXPECT_EQ(shortGroup.m_entries[0]->folder, "");  // no path: finds nothing
  EXPECT_EQ(shortGroup.m_entries[0]->pathLength, 10);
  EXPECT_EQ(shortGroup.m_entries[1]->pathSide, 1);
  EXPECT_TRUE(shortGroup.m_entries[1]->subFolders);
  EXPECT_EQ(shortGroup.m_entries[1]->locationType, 2);
  EXPECT_EQ(shortGroup.m_entries[2]->folder, "/");  // D:\out watches files named out
  EXPECT_EQ(shortGroup.m_entries[2]->pattern, "out");
  EXPECT_EQ(shortGroup.m_entries[2]->locationType, 2);
  EXPECT_NE(DebugLog().find("ExcludeFile-Extention=[tmp,bak]"), std::string::npos);
  EXPECT_NE(DebugLog().find("ExcludeDir=[/data/tmp]"), std::string::npos);
}

TEST_F(DefinitionsTest, ExclusionsOfExtensionsAndFolders) {
  KeyText("Setting\\FileMon", "ExcludeFile", "tmp");
  KeyText("Setting\\FileMon", "ExcludeDir", "/data/tmp");
  Load();
  struct Ext {
    const char* path;
    bool excluded;
  } exts[] = {{"/a/x.TMP", true}, {"/a/x.txt", false}, {"/a/noext", true}, {"/a.b/noext", true}};
  for (const auto& c : exts) EXPECT_EQ(list_->IsExcludedExtension(c.path), c.excluded) << c.path;
  EXPECT_TRUE(list_->IsExcludedFolder("/data", "/data/tmp"));
  EXPECT_TRUE(list_->IsExcludedFolder("/data", "/DATA/tmp2"));  // no separator check
  EXPECT_FALSE(list_->IsExcludedFolder("/data", "/data/other"));
  EXPECT_FALSE(list_->IsExcludedFolder("/data/tmp", "/data/tmp/x"));
}

TEST_F(DefinitionsTest, UserFoldersNeedAKnownUser) {
  WriteDat("[g]\nFileCount=2\nMonFile0=520,0,~MyDocumentsPath~\\in\\*.txt,0,,,,1,0\n"
           "MonFile1=520,0,~DesktopPath~\\*.txt,0,,,,0,1\n");
  Load();
  EXPECT_EQ(Group().m_entries[0]->folder, "");
  EXPECT_EQ(Group().m_entries[1]->folder, "");
  EXPECT_NE(OpLog().find("418-W マイドキュメントパスが取得できないため"), std::string::npos);
  EXPECT_NE(OpLog().find("419-W デスクトップパスが取得できないため"), std::string::npos);

  KeyText("Setting\\FileMon", "CurrentUserName", "taro");
  KeyText("Setting\\FileMon", "CurrentMyDocumentsPath", "/home/taro/Documents");
  KeyText("Setting\\FileMon", "CurrentDesktopPath", "/home/taro/Desktop");
  Load();
  EXPECT_EQ(Group().m_entries[0]->folder, "/home/taro/Documents/in");
  EXPECT_EQ(Group().m_entries[1]->folder, "/home/taro/Desktop");
}

TEST_F(DefinitionsTest, RegistryFailureLeavesNoGroups) {
  WriteDat("[g]\nFileCount=0\n");
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\FileMon"));
  Load();
  EXPECT_TRUE(list_->m_groups.empty());
  EXPECT_NE(DebugLog().find("GetInstallPath() error. code=2"), std::string::npos);
}

TEST_F(DefinitionsTest, NotificationBlockByGroupType) {
  // The installation's mail text removed: a missing entry is logged and left empty.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\CustomFile\\FlmonMAIL"));
  Custom("FlmonTEL", "tel.tp", "t");
  Custom("FlmonFAX1", "fax1.txt", "f1");
  Custom("FlmonFAX2", "fax2.txt", "f2");
  char stored[128] = {};
  ASSERT_EQ(EncodeStrEx("agentpw", stored, sizeof stored), 0);
  WriteDat(std::string("[create]\nFileMonType=0\nUseTel=1\nTelNo=03\nTelMessageType=3\nTelMessage=ignored.tp\n"
                       "UseCatcher=1\nCatcherAddress=192.0.2.1\nCatcherPassword=") +
           stored +
           "\nUseFax=1\nFaxNo=F0312\nUseCommand=1\nExeCommandCount=3\nExeCommand0=a\nExeCommand2=c\n"
           "UseBackUp=1\nSaveMadeFile=0\nBackupCount=1\nBackupEntry0=0,/b,,,0\n"
           "[delete]\nFileMonType=2\nUseTel=1\nTelMessageType=3\nTelMessage=own.tp\nUseFax=1\nFaxNo=0312\n"
           "[update]\nFileMonType=1\nUseMail=1\nMailType=1\nMailFile=never.txt\n"
           "[both]\nFileMonType=5\nUseNet=1\nNetID=001/0002\nNetBoardMsgType=2\nNetCatchType=1\n"
           "UseBackUp=1\nBackupCount=2\nBackupEntry0=0,/b1\\~FMonFileFolder~,,,1\nBackupEntry1=1,C:\\save,host:4000\n");
  Load();
  auto& create = Group(0);
  EXPECT_EQ(create.m_strTelMsg, "~FMonFilePath~");
  EXPECT_EQ(create.m_nTelMsgType, 0);
  EXPECT_EQ(create.m_strAgentPass, "agentpw");
  EXPECT_EQ(create.m_strFaxMsg, (Install() / "data/Template/fax1.txt").string());  // no NIFTY account
  EXPECT_EQ(create.m_commands, (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(create.m_bUseBackup);  // SaveMadeFile 0 on a creation group
  auto& del = Group(1);
  EXPECT_EQ(del.m_nTelMsgType, 3);
  EXPECT_EQ(del.m_strTelMsg, "own.tp");
  EXPECT_EQ(del.m_strFaxMsg, (Install() / "data/Template/fax1.txt").string());
  auto& upd = Group(2);
  EXPECT_EQ(upd.m_strMailMsg, "~FMonFilePath~");
  // Only the net group below looks up FlmonMAIL; this one takes the hit file.
  EXPECT_EQ(Count(DebugLog(), "FlmonMAIL"), 1u);
  auto& both = Group(3);
  EXPECT_EQ(both.m_nNetBoardType, 1);
  EXPECT_EQ(both.m_strNetBoardMsg, "~FMonFilePath~");
  EXPECT_EQ(both.m_strNetAgentMsg, "~FMonFilePath~");
  EXPECT_EQ(both.m_strNetFdp, "~FMonFilePath~");
  EXPECT_EQ(both.m_strNetTelMsg, (Install() / "data/Template/tel.tp").string());
  EXPECT_EQ(both.m_strNetMailMsg, "");  // no FlmonMAIL custom file: logged, empty
  EXPECT_NE(DebugLog().find("[GetCustomFileName] 通知文ファイル名取得エラー[FlmonMAIL] コード=2"), std::string::npos);
  EXPECT_TRUE(both.m_bUseBackup);
  EXPECT_TRUE(both.m_bFileTreatment);
  EXPECT_EQ(both.m_nBackupRetryNum, 2);
  ASSERT_EQ(both.m_backups.size(), 2u);
  EXPECT_EQ(both.m_backups[0].nameMode, 1);
  EXPECT_EQ(both.m_backups[1].type, 1);
  EXPECT_EQ(both.m_backups[1].address, "host");
  EXPECT_EQ(both.m_backups[1].port, "4000");

  // The network fax account decides FlmonFAX2 once all four values are set.
  for (const char* v : {"UserName", "Password", "AreaCode"}) ASSERT_TRUE(korv::test::DialUpMailAccount(v, "x"));
  Load();
  EXPECT_EQ(Group(0).m_strFaxMsg, (Install() / "data/Template/fax1.txt").string());
  ASSERT_TRUE(korv::test::DialUpMailAccount("RoadName", "x"));
  Load();
  EXPECT_EQ(Group(0).m_strFaxMsg, (Install() / "data/Template/fax2.txt").string());
  EXPECT_EQ(Group(1).m_strFaxMsg, (Install() / "data/Template/fax1.txt").string());  // a digit first
}

TEST_F(DefinitionsTest, CalendarAndScheduleLayers) {
  const fs::path mon = Install() / "service/lib/FileMon";
  // Default calendar: every day a holiday; kind calendar: every day working.
  ASSERT_TRUE(korv::test::OwnCommonCalendar(Install(), "[WeekDay]\r\nWeekDay=1,1,1,1,1,1,1\r\n"));
  WriteCp932(mon / "calfile.000", "[WeekDay]\nWeekDay=0,0,0,0,0,0,0\n");
  WriteCp932(mon / "CALg2.cal", "[WeekDay]\nWeekDay=1,1,1,1,1,1,1\n");
  std::string hours;
  for (int h = 0; h < 24; ++h) hours += std::to_string(h) + "=1\n";
  WriteCp932(mon / "schfile.000", "[ScheduleWeekDay]\n" + hours + "[ScheduleHoliDay]\n");
  WriteCp932(mon / "SCHg2.sch", "[ScheduleWeekDay]\n[ScheduleHoliDay]\n" + hours);
  WriteDat("[_$FileMonCmn]\nCalendarType=0\nScheduleType=1\n[g1]\nCalendarType=0\n[g2]\nCalendarType=1\nScheduleType=1\n");
  Load();
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // Common calendar type 0: the default calendar (holiday); kind schedule
  // suppresses only working days.
  EXPECT_FALSE(Group(0).IsMonitorDay(t));
  EXPECT_TRUE(Group(0).CheckSchedule(false, t));
  EXPECT_FALSE(Group(0).CheckSchedule(true, t));
  EXPECT_FALSE(Group(1).IsMonitorDay(t));
  EXPECT_FALSE(Group(1).CheckSchedule(false, t));  // the group's own schedule
  WriteDat("[_$FileMonCmn]\nCalendarType=1\n[g1]\n");
  Load();
  EXPECT_TRUE(Group(0).IsMonitorDay(t));  // the kind's calendar
  EXPECT_TRUE(Group(0).CheckSchedule(true, t));  // no schedule in force
}

}  // namespace

// The file monitor definition data against CP932 fixtures written by
// Python's codec (tests/fixtures/make_fixtures.py): saving, loading, the
// group list, copies, the merged file list, the export and the hold key.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Kvfilemon.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// Returns raw CP932 bytes with no decoding, so that a test can compare a whole data file exactly,
// line endings included.
std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_FILEMONDAT_FIXTURES) / name); }

// Gives each test an existing FileMon folder under the install directory but no FileMon.dat in it.
// A test writes its own data file first, or relies on the file being absent, as the group list
// test does for its empty list.
class FileMonData : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "FileMon";
    fs::create_directories(folder_);
  }
  fs::path Dat() const { return folder_ / "FileMon.dat"; }
  void UseFixture(const std::string& name) { WriteFileBytes(Dat(), Fixture(name)); }
  // Decodes the data file so that tests can search it with ordinary string literals. Saves end
  // lines with CRLF, so a search that includes the line end needs "\r\n".
  std::string DatText() const { return korv::codec::TextFromCp932(ReadFileBytes(Dat())); }
  std::string F() const { return folder_.string(); }
  fs::path folder_;
};

// Fixes these five parts of the arrival time. The test of a new group only bounds DayOfWeek to 1
// to 7, so a byte-for-byte comparison can't rely on the value a new group starts with.
void SetArrive(TKorvFileMonGrp& g, int mo, int d, int h, int mi, int wd) {
  g.ArriveDateTime.Month = mo;
  g.ArriveDateTime.Day = d;
  g.ArriveDateTime.Hour = h;
  g.ArriveDateTime.Minute = mi;
  g.ArriveDateTime.DayOfWeek = wd;
}

// Moves the entry into g.Files, which then owns it. The returned pointer is for adjusting the
// entry in place and is good only while the list still holds it. The defaults 520 and false are
// those of a new entry, whose text is "520,0,,0,0,,".
TKorvFileMonFileInfo* AddFile(TKorvFileMonGrp& g, const std::string& name, int length = 520, bool del = false) {
  auto f = std::make_unique<TKorvFileMonFileInfo>();
  f->FileName = name;
  f->NotifyLength = length;
  f->DeleteOnDetect = del;
  return g.Files.Add(std::move(f));
}

// The four groups whose saves saved.dat holds.
void SaveFourGroups(const std::string& folder) {
  {
    TKorvFileMonGrp g(folder);
    // Setting the key up front makes Save write section 0001. With an empty Section, Save would
    // pick a free key itself and the result would no longer match the fixture.
    g.Section = "0001";
    g.Id = "作成グループ";
    g.Comment = "入荷 ファイル";
    g.MonitorInterval = 120;
    g.MonitorIntervalUnit = 1;
    g.AlarmSaveMadeFile = false;
    SetArrive(g, 1, 1, 0, 0, 1);
    g.CalendarType = g.ScheduleType = 1;
    g.UseMail = true;
    g.MailAddr = "ops@example.org";
    g.MailFile = "/opt/m1.txt+/opt/m2.txt";
    g.MailType = 1;
    g.MailFileAttach = 2;
    g.UseCommand = true;
    g.ExeMethod = 1;
    g.UsePLamp = true;
    g.PLampOn = 2;
    g.PLampAutoOff = true;
    g.PLampInterval = 30;
    g.RelayNo = "1,3";
    g.PLampRemote = true;
    g.PLampAddr = "lamp1";
    g.PLampPass = "ENC-LAMP";
    g.UsePwSource = true;
    g.PwSourceDevice = 2;
    g.PwSourceAction = 3;
    g.PwSourceInterval = 5;
    g.PwSourcePass = "ENC-PW";
    g.UseBackUp = true;
    g.Ext_Notify_Type = 1;
    g.Ext_Notify_ValDate = "日付:";
    g.Ext_Notify_ValDetail = "期限:";
    g.Ext_Notify_Interval = 3;
    g.Ext_Notify_Unit = 0;
    g.Ext_Notify_UnitType = 1;
    // The name holds both a space and a comma, and the comma is also the separator between the
    // items of an entry, so this path comes back whole only if the entry is quoted on writing and
    // unquoted on reading.
    AddFile(g, "/srv/in box/a,b.txt", 100, true)->NotifyPart = 1;
    g.GetFile(0)->Comment = "受注";
    AddFile(g, "/srv/in/*.csv");
    g.Backups.SaveMadeFile = g.Backups.FileTreatment = true;
    auto b1 = std::make_unique<TKorvFileMonBackup>();
    b1->Folder = "/srv/backup";
    b1->Overwrite = true;
    g.Backups.Add(std::move(b1));
    auto b2 = std::make_unique<TKorvFileMonBackup>();
    b2->Kind = 1;
    b2->Folder = "/share/file mon";
    b2->ServerAddress = "10.0.0.5";
    b2->Password = "ENC-BK";
    g.Backups.Add(std::move(b2));
    auto c1 = std::make_unique<TKorvFileMonExCmd>();
    c1->Command = "/usr/bin/logger";
    // Quotes inside the parameter must survive the quoting of the command entry itself. The
    // read-back test expects this same string.
    c1->Parameter = "-t korv \"hit\"";
    g.Commands.Add(std::move(c1));
    auto c2 = std::make_unique<TKorvFileMonExCmd>();
    c2->Command = "/bin/true";
    g.Commands.Add(std::move(c2));
    // Only the objects are created here and no file name is given. Save derives the names from the
    // key, so section 0001 gets CAL0001.cal and SCH0001.sch.
    g.Calendar = std::make_unique<TKorvCalender>();
    g.Schedule = std::make_unique<TKorvMonSchedule>();
    auto x1 = std::make_unique<TKorvFileMonExtInfo>();
    x1->Target = "金額:";
    x1->VarName = "KINGAKU";
    x1->EndType = 0;
    x1->EndString = "円";
    g.ExtValues.Add(std::move(x1));
    auto x2 = std::make_unique<TKorvFileMonExtInfo>();
    x2->Target = "日付:";
    x2->VarName = "HIDUKE";
    g.ExtValues.Add(std::move(x2));
    // Save also changes the group in memory: it fills in CalendarFile and, because UseBackUp is
    // on, turns off the DeleteOnDetect that AddFile had set to true. Code that keeps using a group
    // after saving it sees these new values.
    g.Save();
    EXPECT_EQ(g.CalendarFile, "CAL0001.cal");
    EXPECT_FALSE(g.GetFile(0)->DeleteOnDetect);  // cleared under backup
  }
  {
    TKorvFileMonGrp g(folder);
    g.Section = "0002";
    g.Id = "更新";
    g.FileMonType = 1;
    SetArrive(g, 1, 1, 0, 0, 1);
    g.FilterString = "error,fail";
    g.FilterCondition = true;
    g.UseTel = true;
    g.TelNo = "0312345678";
    g.TelMessage = "/opt/a.tp";
    AddFile(g, "/var/data/upd.txt", 520, true);
    g.Save();
  }
  {
    TKorvFileMonGrp g(folder);
    g.Section = "0003";
    g.Id = "削除";
    g.FileMonType = 2;
    SetArrive(g, 1, 1, 0, 0, 1);
    g.UseNet = true;
    g.NetID = "001/0001";
    g.UseBackUp = true;  // written 0 for a deletion group
    g.Ext_Notify_Type = 2;
    g.Ext_Notify_ValDetail = "期限:";
    AddFile(g, "/var/data/gone.txt", 520, true);
    auto b = std::make_unique<TKorvFileMonBackup>();
    b->Folder = "/srv/bk";
    g.Backups.Add(std::move(b));
    g.Save();
  }
  {
    TKorvFileMonGrp g(folder);
    g.Section = "0004";
    g.Id = "期限";
    g.FileMonType = 4;
    g.ArriveExpType = 2;
    SetArrive(g, 3, 15, 9, 30, 2);
    g.FileArrived = false;
    // Set on a group of type 4 that has no backup entries. The read-back test expects the flag to
    // come back false.
    g.UseBackUp = true;
    AddFile(g, "/var/data/daily.csv");
    g.Save();
  }
}

TEST_F(FileMonData, SavesOfFourKindsWriteTheFixtureByteForByte) {
  TKorvStoreTurn turn(kFileMonRecord);  // one writer: its loads and saves in one turn
  SaveFourGroups(F());
  EXPECT_EQ(ReadFileBytes(Dat()), Fixture("saved.dat"));
  EXPECT_TRUE(fs::exists(folder_ / "CAL0001.cal"));
  EXPECT_TRUE(fs::exists(folder_ / "SCH0001.sch"));
  // Saving again gives the same bytes (quoted values, rebuilt Ext_Notify_Val).
  for (const char* key : {"0001", "0002", "0003", "0004"}) {
    // A fresh object for each key means that only what Load took from the file can reach the
    // second save. A value that Load dropped or altered would show up as a byte difference.
    TKorvFileMonGrp g(F());
    g.Load(key);
    g.Save();
  }
  EXPECT_EQ(ReadFileBytes(Dat()), Fixture("saved.dat"));
}

TEST_F(FileMonData, SavedGroupReadsBackWhole) {
  SaveFourGroups(F());
  TKorvFileMonGrp g(F());
  g.Load("0001");
  ASSERT_EQ(g.Files.Count(), 2);
  EXPECT_EQ(g.GetFile(0)->FileName, "/srv/in box/a,b.txt");
  EXPECT_EQ(g.GetFile(0)->NotifyLength, 100);
  EXPECT_EQ(g.GetFile(0)->NotifyPart, 1);
  EXPECT_EQ(g.GetFile(0)->Comment, "受注");
  // AddFile never sets MonType. The entry reads 0 here, and an entry of section 0002, whose
  // FileMonType is 1, reads 1 in the Assign test, so the entry carries the kind of its group.
  EXPECT_EQ(g.GetFile(0)->MonType, 0);
  ASSERT_EQ(g.Backups.Count(), 2);
  EXPECT_EQ(g.Backups.GetItem(1)->Folder, "/share/file mon");
  EXPECT_EQ(g.Backups.GetItem(1)->Password, "ENC-BK");
  EXPECT_TRUE(g.Backups.SaveMadeFile);
  ASSERT_EQ(g.Commands.Count(), 2);
  EXPECT_EQ(g.GetCommand(0)->Parameter, "-t korv \"hit\"");
  // The second command was added without a parameter. It must come back as an empty string, not
  // make the load fail or lose the command.
  EXPECT_EQ(g.GetCommand(1)->Parameter, "");
  ASSERT_EQ(g.ExtValues.Count(), 2);
  EXPECT_EQ(g.GetExtValue(0)->EndString, "円");
  EXPECT_EQ(g.Ext_Notify_ValDate, "日付:");
  EXPECT_EQ(g.Ext_Notify_ValDetail, "期限:");
  EXPECT_TRUE(g.Calendar && g.Schedule);
  EXPECT_EQ(g.RelayNo, "1,3");
  TKorvFileMonGrp d(F());
  d.Load("0004");
  EXPECT_EQ(d.ArriveDateTime.Month, 3);
  EXPECT_EQ(d.ArriveDateTime.Day, 15);
  EXPECT_EQ(d.ArriveDateTime.DayOfWeek, 2);
  // SaveFourGroups set this flag to true before saving, so the false shows that the value in
  // memory and the stored value may differ for this group.
  EXPECT_FALSE(d.UseBackUp);
}

TEST_F(FileMonData, HandWrittenFileLoadsAndSavesBackUnchanged) {
  TKorvStoreTurn turn(kFileMonRecord);  // one writer: its loads and saves in one turn
  UseFixture("hand.dat");
  for (const char* key : {"0100", "0200"}) {
    TKorvFileMonGrp g(F());
    g.Load(key);
    g.Save();
  }
  // Both sections were rewritten one after the other, so equal bytes also show that saving one
  // section leaves the other as it was.
  EXPECT_EQ(ReadFileBytes(Dat()), Fixture("hand.dat"));
  TKorvFileMonGrp g(F());
  g.Load("0100");
  EXPECT_EQ(g.GetFile(0)->FileName, "/home/ops/受信 箱/*.pdf");
  EXPECT_TRUE(g.GetFile(0)->ExtraFlag);
  EXPECT_EQ(g.GetFile(0)->ExtraText, "extra");
  EXPECT_TRUE(g.SaveFile);
  EXPECT_EQ(g.SaveFolder, "/keep");
  EXPECT_EQ(g.NetWwwMsgType, 1);
}

TEST_F(FileMonData, NewGroupHasDefaultsAndEntryTexts) {
  TKorvFileMonGrp g(F());
  EXPECT_EQ(g.DataFile, F() + "/FileMon.dat");
  EXPECT_EQ(g.ArriveExpType, 5);
  EXPECT_TRUE(g.AlarmSaveMadeFile);
  EXPECT_GE(g.ArriveDateTime.DayOfWeek, 1);
  EXPECT_LE(g.ArriveDateTime.DayOfWeek, 7);
  TKorvFileMonFileInfo f;
  // A new entry writes seven items. The sub-folder flag and the location type, which would be
  // items eight and nine, are left out while they have their defaults.
  EXPECT_EQ(f.ToText(), "520,0,,0,0,,");
  f.FileName = "/x";
  // Text with fewer items changes only the fields it covers. "100,1" sets NotifyLength to 100 and
  // DeleteOnDetect to true, and FileName keeps the "/x" from before.
  f.FromText("100,1");
  EXPECT_EQ(f.NotifyLength, 100);
  EXPECT_TRUE(f.DeleteOnDetect);
  EXPECT_EQ(f.FileName, "/x");
  EXPECT_THROW(f.FromText("abc,0"), EConvertError);
  TKorvFileMonBackup b;
  // Empty text is valid for a backup entry and gives the defaults, whereas a command entry throws
  // std::out_of_range on empty text, as the last check of this test shows.
  b.FromText("");
  EXPECT_EQ(b.ToText(), "0,,,,0");
  TKorvFileMonExCmd c;
  // The quotes keep the space inside one item, so the whole text is the command and the missing
  // second item gives an empty parameter. ToText puts the quotes back and still writes the
  // separating comma.
  c.FromText("\"/opt/my tool\"");
  EXPECT_EQ(c.Command, "/opt/my tool");
  EXPECT_EQ(c.Parameter, "");
  EXPECT_EQ(c.ToText(), "\"/opt/my tool\",");
  EXPECT_THROW(c.FromText(""), std::out_of_range);
}

// One data section and its expected outcome. The keys go below a [0010] header. When fails is
// true, check is null and must not be called; otherwise it inspects the loaded group.
struct LoadCase {
  const char* name;
  const char* keys;
  bool fails;
  std::function<void(const TKorvFileMonGrp&)> check;
};

TEST_F(FileMonData, LoadCases) {
  const LoadCase cases[] = {
      {"empty section", "", false,
       [](const TKorvFileMonGrp& g) {
         // A section with no keys loads without error and leaves the group at its defaults.
         EXPECT_EQ(g.MonitorInterval, 60);
         EXPECT_EQ(g.BellMsgType, 2);
         EXPECT_EQ(g.RelayNo, "0");
       }},
      {"two date parts", "ArriveDateTime=12/31\n", false,
       [](const TKorvFileMonGrp& g) {
         // A date with fewer than five parts is accepted: "12/31" supplies month and day only. A
         // letter in one of the parts, as in the next case, fails the whole load.
         EXPECT_EQ(g.ArriveDateTime.Month, 12);
         EXPECT_EQ(g.ArriveDateTime.Day, 31);
       }},
      {"date letter", "ArriveDateTime=x/1/0/0/1\n", true, nullptr},
      {"gap in files", "FileCount=3\nMonFile0=520,0,/a,0,0,,\nMonFile1=\nMonFile2=520,0,/c,0,0,,\n", false,
       [](const TKorvFileMonGrp& g) {
         // FileCount is 3, but the empty MonFile1 adds no entry and doesn't end the reading
         // either. MonFile2 therefore lands at index 1, so list indexes need not match key
         // numbers.
         ASSERT_EQ(g.Files.Count(), 2);
         EXPECT_EQ(g.GetFile(1)->FileName, "/c");
       }},
      {"file item no number", "FileCount=1\nMonFile0=x,0,/a\n", true, nullptr},
      {"empty backup", "BackupCount=1\nBackupEntry0=\n", false,
       [](const TKorvFileMonGrp& g) {
         // Unlike an empty file entry, an empty backup entry is kept, with default values.
         ASSERT_EQ(g.Backups.Count(), 1);
         EXPECT_EQ(g.Backups.GetItem(0)->Kind, 0);
         EXPECT_FALSE(g.Backups.GetItem(0)->Overwrite);
       }},
      {"skipped value and end type", "Ext_ValTotalCount=2\nExt_ValMon0=''\nExt_ValName0=A\nExt_ValMon1='k'\nExt_ValEnd1_Type=7\n",
       false,
       [](const TKorvFileMonGrp& g) {
         // The first value has an empty target and is skipped, so the second one, 'k', becomes
         // item 0. Its end type 7 is not accepted and reads as 1.
         ASSERT_EQ(g.ExtValues.Count(), 1);
         EXPECT_EQ(g.GetExtValue(0)->Target, "k");
         EXPECT_EQ(g.GetExtValue(0)->EndType, 1);
       }},
      {"quoted text", "Comment=\"\"a\"\"\n", false, [](const TKorvFileMonGrp& g) { EXPECT_EQ(g.Comment, "\"a\""); }},
      {"missing calendar", "CalendarFile=CAL0010.cal\n", true, nullptr},
      {"calendar outside the folder", "CalendarFile=../calfile.000\n", true, nullptr},
      {"integer no number", "MonitorInterval=abc\n", false,
       [](const TKorvFileMonGrp& g) { EXPECT_EQ(g.MonitorInterval, 60); }},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole file, so no case sees keys from the one before it. These lines end in LF
    // alone, which the reader accepts although saves write CRLF.
    WriteFileBytes(Dat(), korv::codec::TextToCp932(std::string("[0010]\n") + c.keys));
    TKorvFileMonGrp g(F());
    if (c.fails) {
      // Written as try and catch because the text matters too. Calling rfind with position 0 is a
      // "starts with" test: the fixed opening is checked, while the detail after it may vary.
      try {
        g.Load("0010");
        ADD_FAILURE() << "no failure";
      } catch (const TKorvException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("読み込みに失敗しました.\n詳細: ", 0), 0u) << e.what();
      }
    } else {
      g.Load("0010");
      c.check(g);
    }
  }
  EXPECT_TRUE(fs::exists(Install() / "lib"));
}

TEST_F(FileMonData, ResaveDropsOldKeysAndQuotesQuotedText) {
  TKorvStoreTurn turn(kFileMonRecord);  // one writer: its loads and saves in one turn
  TKorvFileMonGrp g(F());
  // The value itself begins and ends with a quote, so Save wraps it in one more pair and Load
  // strips one pair: "x" is stored as ""x"" and reads back as "x". Without the extra pair, the
  // value's own quotes would be lost on loading.
  g.Comment = "\"x\"";
  for (int i = 0; i < 5; ++i) AddFile(g, "/f" + std::to_string(i));
  g.Save();
  const std::string key = g.Section;
  ASSERT_EQ(key.size(), 4u);
  EXPECT_NE(DatText().find("Comment=\"\"x\"\"\r\n"), std::string::npos);
  TKorvFileMonGrp h(F());
  h.Load(key);
  EXPECT_EQ(h.Comment, "\"x\"");
  // Deleting from the end keeps the remaining indexes valid. Removing 4, 3 and 2 leaves /f0 and
  // /f1, so the next save must drop the keys MonFile2 to MonFile4 that the first save wrote.
  h.Files.Delete(4);
  h.Files.Delete(3);
  h.Files.Delete(2);
  h.Save();
  const std::string text = DatText();
  EXPECT_NE(text.find("MonFile1="), std::string::npos);
  EXPECT_EQ(text.find("MonFile2="), std::string::npos);
  EXPECT_EQ(text.find("FileCount=5"), std::string::npos);
}

// The monitor reads the sub-folder flag and the location type after the
// seven items the windows set; a save through the class, a copy of the
// group and the backup rule's rewrite keep them as the file held them.
TEST_F(FileMonData, ItemsAfterTheSeventhSurviveASave) {
  struct Case {
    const char* stored;
    const char* saved;  // what the next save writes
    bool subFolders;
    int location;
  };
  // Without an eighth item nothing is added on saving. An eighth item of 1 alone is saved with the
  // default location spelled out, as ",1,2". Two empty items mean the defaults and are dropped
  // again. Items after the ninth are carried along unread, with their quotes, as in x,"y z".
  const Case cases[] = {
      {"520,1,/in/*.txt,0,0,,d", "520,1,/in/*.txt,0,0,,d", false, 2},
      {"520,1,/in/*.txt,0,0,,d,1", "520,1,/in/*.txt,0,0,,d,1,2", true, 2},
      {"520,0,/in/*.*,0,0,,,1,2", "520,0,/in/*.*,0,0,,,1,2", true, 2},
      {"520,0,~DesktopPath~/in/*.*,0,0,,,0,1", "520,0,~DesktopPath~/in/*.*,0,0,,,0,1", false, 1},
      {"520,0,/in/*.*,0,0,,,,", "520,0,/in/*.*,0,0,,", false, 2},   // empty reads as the monitor's default
      {"520,0,/in/*.*,0,0,,,1,2,x,\"y z\"", "520,0,/in/*.*,0,0,,,1,2,x,\"y z\"", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteFileBytes(Dat(), korv::codec::TextToCp932(std::string("[0010]\nFileCount=1\nMonFile0=") + c.stored + "\n"));
    TKorvFileMonGrp g(F());
    g.Load("0010");
    ASSERT_EQ(g.Files.Count(), 1);
    EXPECT_EQ(g.GetFile(0)->SubFolders, c.subFolders);
    EXPECT_EQ(g.GetFile(0)->LocationType, c.location);
    TKorvFileMonGrp copy(F());
    copy.Assign(g);
    // Assign leaves the target's own Section alone, and that is still empty here. Without this
    // line the copy would be saved under a new key, and the stored section 0010 would go untested.
    copy.Section = "0010";
    copy.Save();
    // The line end belongs to the search, so leftover or extra items after the expected text make
    // the check fail.
    EXPECT_NE(DatText().find(std::string("MonFile0=") + c.saved + "\r\n"), std::string::npos) << DatText();
  }
  TKorvFileMonFileInfo f;
  // An eighth item that is present but is no number is an error, unlike an empty one, which reads
  // as the default.
  EXPECT_THROW(f.FromText("520,0,/a,0,0,,,x"), EConvertError);
}

TEST_F(FileMonData, NewKeysAvoidTakenOnesAndNever9999) {
  std::string text;
  for (int i = 0; i < 9999; ++i) {
    // Leaves one hole in the keys 0000 to 9998, so Save has a single valid choice. 9999 isn't in
    // the file either, but it must not be handed out.
    if (i == 4321) continue;
    char buf[16];
    std::snprintf(buf, sizeof buf, "[%04d]\n", i);
    text += buf;
  }
  WriteFileBytes(Dat(), text);
  TKorvFileMonGrp g(F());
  g.Save();
  EXPECT_EQ(g.Section, "4321");
  // Every key taken: the write failure, the file unchanged.
  const std::string before = ReadFileBytes(Dat());
  TKorvFileMonGrp full(F());
  try {
    // The save above took 4321, so 0000 to 9998 are now all in use and 9999 is the only unused
    // number. Save must fail rather than take it, and must leave both Section and the file as they
    // were.
    full.Save();
    ADD_FAILURE() << "saved";
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("書き込みに失敗しました.\n詳細: ", 0), 0u);
  }
  EXPECT_EQ(full.Section, "");
  EXPECT_EQ(ReadFileBytes(Dat()), before);
}

TEST_F(FileMonData, AssignKeepsOwnSectionAndFileNames) {
  TKorvStoreTurn turn(kFileMonRecord);  // one writer: its loads and saves in one turn
  SaveFourGroups(F());
  TKorvFileMonGrp src(F()), dst(F());
  src.Load("0002");
  dst.Load("0001");
  // The target starts with a calendar and the source has none. Assign takes over the source's
  // content, so the Calendar object goes, but Section and CalendarFile stay, because they tie the
  // group to its own section and file on disk.
  dst.Assign(src);
  EXPECT_EQ(dst.Section, "0001");
  EXPECT_EQ(dst.Id, "更新");
  EXPECT_FALSE(dst.Calendar);
  EXPECT_EQ(dst.CalendarFile, "CAL0001.cal");
  EXPECT_EQ(dst.Files.Count(), 1);
  EXPECT_EQ(dst.GetFile(0)->MonType, 1);
  dst.Save();
  const std::string text = DatText();
  EXPECT_NE(text.find("CalendarFile=CAL0001.cal"), std::string::npos);
}

TEST_F(FileMonData, GroupListLoadsFindsDeletesAndCopies) {
  {
    TKorvFileMonGrpList empty(F());
    // No data file exists at this point. Loading must give an empty list with default settings,
    // not an error.
    empty.LoadCommonSettings();
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(empty.MonitorInterval, 60);
  }
  SaveFourGroups(F());
  TKorvFileMonGrpList list(F());
  list.LoadCommonSettings();
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Get(3)->FileMonType, 4);
  EXPECT_TRUE(list.FindMonGroup("更新"));
  // Names match exactly, so a trailing space makes a different name.
  EXPECT_FALSE(list.FindMonGroup("更新 "));
  // Copy over an existing name keeps that group's key.
  list.CopyGroup("作成グループ", "更新");
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.FindMonGroup("更新")->Section, "0002");
  // Section 0002 had no calendar before. The copy gets its own file, named after the target's key,
  // instead of sharing CAL0001.cal with the source group.
  EXPECT_TRUE(fs::exists(folder_ / "CAL0002.cal"));
  // Copy onto a new name: a new key with its own calendar and schedule.
  list.CopyGroup("作成グループ", "新規");
  ASSERT_EQ(list.Count(), 5);
  const std::string key = list.FindMonGroup("新規")->Section;
  EXPECT_TRUE(fs::exists(folder_ / ("CAL" + key + ".cal")));
  EXPECT_TRUE(fs::exists(folder_ / ("SCH" + key + ".sch")));
  EXPECT_THROW(list.CopyGroup("無い", "x"), TKorvException);
  // Delete: section and files gone; an unknown key changes nothing.
  const std::string before = ReadFileBytes(Dat());
  list.DeleteGroup("9000");
  EXPECT_EQ(ReadFileBytes(Dat()), before);
  // Takes the schedule file away first. DeleteGroup must still remove the calendar file, the
  // section and the list item when one of the group's files is already gone.
  fs::remove(folder_ / ("SCH" + key + ".sch"));
  std::vector<std::string> errors;
  list.DeleteGroup(key, [&](const std::string& m) { errors.push_back(m); });
  EXPECT_EQ(list.Count(), 4);
  EXPECT_FALSE(fs::exists(folder_ / ("CAL" + key + ".cal")));
  EXPECT_EQ(DatText().find("[" + key + "]"), std::string::npos);
  list.SaveCommonSettings();
  EXPECT_NE(DatText().find("[_$FileMonCmn]\r\nMonitorInterval=60\r\nCalendarType=0\r\nScheduleType=0\r\n"),
            std::string::npos);
}

TEST_F(FileMonData, DeleteNeverRemovesAFileOutsideTheFolder) {
  WriteFileBytes(Install() / "lib" / "keep.cal", "x");
  WriteFileBytes(Dat(), "[0001]\r\nId=a\r\nCalendarFile=../keep.cal\r\n");
  TKorvFileMonGrpList list(F());
  list.LoadGroups();
  std::vector<std::string> errors;
  // The stored calendar name leads out of the FileMon folder, to a file that really exists.
  // DeleteGroup must leave that file alone and report through the callback, giving the name as
  // stored, instead of throwing.
  list.DeleteGroup("0001", [&](const std::string& m) { errors.push_back(m); });
  EXPECT_TRUE(fs::exists(Install() / "lib" / "keep.cal"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "ファイルの削除に失敗しました.\nファイル名: ../keep.cal");
}

TEST_F(FileMonData, FileEntriesMergeByNameWithoutCase) {
  WriteFileBytes(Dat(), korv::codec::TextToCp932(
                            "[_$FileMonCmn]\nCalendarType=0\n"
                            "[0001]\nFileMonType=0\nFileCount=3\nMonFile0=520,0,/srv/A.txt\nMonFile1=520,0,/srv/b\n"
                            "MonFile2=520,0,/srv/a.TXT\n"
                            "[0002]\nFileMonType=1\nFileCount=2\nMonFile0=520,0,/srv/a.txt\nMonFile1=\n"
                            "[0003]\nFileMonType=2\nFileCount=1\nMonFile0=520,0,/srv/Ａ.txt\n"
                            "[0004]\nFileMonType=2\nFileCount=1\nMonFile0=520,0,/srv/ａ.txt\n"));
  TKorvFileMonGrpList list(F());
  list.LoadFileEntries(Dat().string());
  // Three entries from 0001, two from 0002 and one each from 0003 and 0004 make seven. The empty
  // MonFile1 of 0002 counts here, as item 4, whereas loading a group skips such an entry.
  ASSERT_EQ(list.FileEntries.Count(), 7);
  EXPECT_EQ(list.GetFileEntry(4)->FileName, "");
  list.MergeFileEntries();
  // /srv/A.txt, /srv/a.TXT and /srv/a.txt become one, the two full-width names become another, and
  // /srv/b and the empty name stay: seven entries shrink to four. The first spelling met is the
  // one kept.
  ASSERT_EQ(list.FileEntries.Count(), 4);
  EXPECT_EQ(list.GetFileEntry(0)->FileName, "/srv/A.txt");
  // Section 0001 lists this file twice and 0002 once, yet each monitoring kind appears once. The
  // same holds for the full-width name, which two deletion groups share.
  EXPECT_EQ(list.GetFileEntry(0)->MethodTexts, (std::vector<std::string>{"作成監視", "更新監視"}));
  EXPECT_EQ(list.GetFileEntry(1)->FileName, "/srv/b");
  EXPECT_EQ(list.GetFileEntry(3)->FileName, "/srv/Ａ.txt");  // full-width letters fold too
  EXPECT_EQ(list.GetFileEntry(3)->MethodTexts, (std::vector<std::string>{"削除監視"}));
  WriteFileBytes(Dat(), "[0001]\r\nFileCount=1\r\nMonFile0=x,0,/a\r\n");
  try {
    list.LoadFileEntries(Dat().string());
    ADD_FAILURE();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("監視ファイル一覧の読込みに失敗しました.\n詳細： ", 0), 0u);
  }
}

TEST_F(FileMonData, ExportWritesTheFixture) {
  SaveFourGroups(F());
  TKorvFileMonGrp g(F());
  g.Load("0001");
  const fs::path out = Install() / "temp" / "作成 グループ.txt";
  fs::create_directories(out.parent_path());
  g.ExportFileList(out.string());
  EXPECT_EQ(ReadFileBytes(out), Fixture("export.txt"));
  TKorvFileMonGrp none(F());
  // A group without files still writes the title and the column line, and replaces the earlier
  // export instead of adding to it.
  none.ExportFileList(out.string());
  EXPECT_EQ(korv::codec::TextFromCp932(ReadFileBytes(out)),
            "[監視するファイル一覧]\r\nファイル名,ファイル名通知で通知する文字数,検出後の削除\r\n");
  try {
    // The export doesn't create a missing folder. It fails with its own message.
    none.ExportFileList((Install() / "nofolder" / "x.txt").string());
    ADD_FAILURE();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("監視ファイル一覧の出力に失敗しました。詳細:", 0), 0u);
  }
}

TEST_F(FileMonData, HoldKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/in/a.txt", "/srv/in/a.txt"},
      {"/srv/in/", "/srv/in/*.*"},
      {"C:\\data\\in\\*.csv", "/data/in/*.csv"},
      {"C:\\data\\", "/data/*.*"},
      {"/a.txt", "/a.txt"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FileMonHoldKey(in), want) << in;
}

// A save killed at any moment leaves the old or the new section, whole.
TEST_F(FileMonData, KilledSaveLeavesOldOrNew) {
  SaveFourGroups(F());
  const std::string old = ReadFileBytes(Dat());
  for (int round = 0; round < 20; ++round) {
    // Each round starts from the old file: a round killed after its new
    // save would otherwise hand the next one a group that grows.
    WriteFileBytes(Dat(), old);
    // The child saves without pause until the parent kills it. SIGKILL can't be caught, so no
    // destructor or cleanup runs in the child, and whatever is on disk at that moment is what the
    // parent reads.
    const pid_t pid = fork();
    if (pid == 0) {
      for (;;) {
        TKorvStoreTurn turn(kFileMonRecord);  // one writer: its loads and saves in one turn
        TKorvFileMonGrp g(F());
        g.Load("0002");
        g.Comment = "新しい説明";
        // With the one entry that Load brought in, this makes 51 files, the count the parent takes
        // as the new state.
        for (int i = 0; i < 50; ++i) AddFile(g, "/srv/many/" + std::to_string(i));
        g.Save();
        g.Comment = "";
        g.Files.FreeAll();
        AddFile(g, "/var/data/upd.txt", 520, true);
        // The second half of the loop puts the old state back, one file and no comment, through a
        // freshly loaded group. The kill can then strike a growing save as well as a shrinking
        // one.
        TKorvFileMonGrp back(F());
        back.Load("0002");
        back.Assign(g);
        back.Comment = "";
        back.Save();
      }
    }
    // The delay grows by 3 ms a round, from 20 ms to 77 ms, so the kills fall at different points
    // of the child's loop.
    usleep(20000 + round * 3000);
    kill(pid, SIGKILL);
    // Waits until the child is really gone, so that it can't write while the parent loads the
    // group and no dead process is left behind between rounds.
    waitpid(pid, nullptr, 0);
    TKorvFileMonGrp g(F());
    g.Load("0002");
    // Count and comment are tested together, so a section that mixes old and new keys, such as 51
    // files without the comment, matches neither state.
    const bool isOld = g.Files.Count() == 1 && g.Comment.empty();
    const bool isNew = g.Files.Count() == 51 && g.Comment == "新しい説明";
    EXPECT_TRUE(isOld || isNew) << g.Files.Count();
  }
}

}  // namespace

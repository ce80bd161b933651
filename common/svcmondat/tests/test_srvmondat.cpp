// The service monitor definition data against CP932 fixtures written by
// Python's codec (tests/fixtures/make_fixtures.py): the new file, a group
// saved byte for byte, the entry encoding, a hand-written file, copy,
// delete, the listing and the name search.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "SrvMonDat.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// Compares the group definitions that the settings classes write with fixture bytes, and reads
// hand-written ones back. Most tests put hand.dat in place or build a group in memory, run a load,
// save, copy or delete, and then open SrvMon.dat again to check what reached the disk. Near the
// end the monitor's own reader loads a saved group, so both sides of the format are held together.
// Tests that assume a file must create it first, as SetUp only computes the folder.
std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_SVCMONDAT_FIXTURES) / name); }

// The search goes on behind the inserted text, so a replacement that contains the searched word is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class SrvMonData : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    // The base comes first because the folder path is built from its Install().
    KorvTest::SetUp();
    folder_ = Install() / "lib" / "SrvcMon";
  }
  fs::path Dat() const { return folder_ / "SrvMon.dat"; }
  void UseFixture(const std::string& name) {
    // The folder does not exist yet when no list has been constructed.
    fs::create_directories(folder_);
    WriteFileBytes(Dat(), Fixture(name));
  }
  std::string DatBytes() const { return ReadFileBytes(Dat()); }
  fs::path folder_;
};

void AddService(TKorvSrvmonGrp& g, const char* name, const char* disp) {
  auto e = std::make_unique<TKorvSrvmonMonSrv>();
  e->ServiceName = name;
  e->DisplayName = disp;
  // The list takes over the entry, so e is empty after this line.
  g.MonSrvs.Add(std::move(e));
}

// The group of built.dat.
void BuildGroup(TKorvSrvmonGrp& g) {
  // These values mirror built.dat; a change to any of them needs the same change in the fixture.
  g.Id = "基幹サービス";
  g.Comment = "ssh と cron";
  // A negative kind shows that the sign survives saving and loading.
  g.MonType = -1;
  g.NotifyStartState = true;
  g.CalendarType = 1;
  g.Calendar = std::make_unique<TKorvCalender>();
  g.RebootStop = true;
  g.RebootService = true;
  g.RebootWaitTime = 30;
  g.RebootHoldTime = 600;
  g.MonAddSrv = true;
  AddService(g, "cron", "Regular background program processing daemon");
  // The empty display name is deliberate: the reload must return it empty and not filled with the
  // service name.
  AddService(g, "korvtest-a", "");
  AddService(g, "ssh", "OpenBSD Secure Shell server");
  g.UseMail = true;
  auto mail = std::make_unique<TKorvNotifyMail>();
  mail->Address = "admin@example.com";
  g.MailList.Add(std::move(mail));
}

TEST_F(SrvMonData, NewListMakesTheFolderAndTheCommonSection) {
  // The folder must be absent first, otherwise the check would not show that the constructor makes
  // it.
  ASSERT_FALSE(fs::exists(folder_));
  TKorvSrvmonGrpList list(folder_.string());
  // Read before LoadCommonSettings, so the bytes come from the constructor alone. The two
  // intervals checked below are those of this new file.
  EXPECT_EQ(DatBytes(), Fixture("new_list.dat"));
  list.LoadCommonSettings();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.MonitorInterval, 60);
  EXPECT_EQ(list.MonWaitTime, 300);
}

TEST_F(SrvMonData, GroupSavesByteForByteAndKeepsItsSection) {
  TKorvStoreTurn turn(kSrvMonRecord);  // one writer: its loads and saves in one turn
  TKorvSrvmonGrpList list(folder_.string());
  TKorvSrvmonGrp g(folder_.string());
  BuildGroup(g);
  g.Save();
  // Save picks the section name itself, so only its form can be checked: four digits, at most
  // 9998. Comparing as text is enough because the lengths are equal.
  ASSERT_EQ(g.Section.size(), 4u);
  ASSERT_TRUE(std::all_of(g.Section.begin(), g.Section.end(), ::isdigit));
  EXPECT_LE(g.Section, "9998");
  // The fixture has the word SECTION wherever the chosen name belongs; putting the name in gives
  // the exact bytes expected.
  EXPECT_EQ(DatBytes(), Replaced(Fixture("built.dat"), "SECTION", g.Section));
  // The calendar goes to a file of its own named after the section, for example CAL0042.cal for
  // section 0042.
  EXPECT_TRUE(fs::exists(folder_ / ("CAL" + g.Section + ".cal")));

  const std::string section = g.Section;
  TKorvSrvmonGrp again(folder_.string());
  again.Load(section);
  ASSERT_EQ(again.MonSrvs.Count(), 3);
  EXPECT_EQ(again.MonSrvs.Get(0)->DisplayName, "Regular background program processing daemon");
  EXPECT_EQ(again.MonSrvs.Get(1)->ServiceName, "korvtest-a");
  EXPECT_EQ(again.MonSrvs.Get(1)->DisplayName, "");
  EXPECT_EQ(again.MonType, -1);
  ASSERT_TRUE(again.Calendar);
  // A loaded group knows its section, so this save must overwrite it. Choosing a new one would add
  // a second group and change the bytes.
  again.Save();
  EXPECT_EQ(again.Section, section);
  EXPECT_EQ(DatBytes(), Replaced(Fixture("built.dat"), "SECTION", section));
}

TEST_F(SrvMonData, KindTwoSavesNoServicesAndANewSectionIsNeverTaken) {
  UseFixture("hand.dat");
  TKorvSrvmonGrp g(folder_.string());
  g.Id = "追加";
  g.MonType = 2;
  AddService(g, "cron", "cron");
  g.Save();
  // The first three sections are already in hand.dat, and 9999 lies above the range for new names.
  EXPECT_NE(g.Section, "0042");
  EXPECT_NE(g.Section, "0100");
  EXPECT_NE(g.Section, "7777");
  EXPECT_NE(g.Section, "9999");
  TKorvMemIniFile ini(Dat().string());
  // The group holds one service in memory, but kind 2 stores none: the count is 0 and no Entry0 is
  // written.
  EXPECT_EQ(ini.ReadString(g.Section, "Count", ""), "0");
  std::vector<std::string> keys;
  ini.ReadSection(g.Section, keys);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "Entry0"), 0);
  // Every section but the common one counts.
  EXPECT_EQ(ini.ReadInteger("_$SrvMonCmn", "MonGroupCount", 0), 4);
}

// A null last column means that the text must come back unchanged. Otherwise the result is
// normalised: "postfix" gains its comma, outer blanks go, and "a,b,c" loses its third field.
// Quotes return only where a blank, comma or quote needs them, with inner quotes doubled.
TEST(SrvMonEntry, EncodingBothWays) {
  struct Case {
    const char* text;
    const char* name;
    const char* disp;
    const char* back;  // what MakeMonSrvEntry gives again
  } cases[] = {
      {"ssh,\"OpenBSD Secure Shell server\"", "ssh", "OpenBSD Secure Shell server", nullptr},
      {"cron,cron", "cron", "cron", nullptr},
      {"postfix", "postfix", "", "postfix,"},
      {"", "", "", ","},
      {"a,", "a", "", nullptr},
      {"  x  ,  \"say \"\"hi\"\"\"", "x", "say \"hi\"", "x,\"say \"\"hi\"\"\""},
      {"a,b,c", "a", "b", "a,b"},
      {"\"my svc\",\"d,e\"", "my svc", "d,e", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TKorvSrvmonMonSrv e;
    e.ParseEntry(c.text);
    EXPECT_EQ(e.ServiceName, c.name);
    EXPECT_EQ(e.DisplayName, c.disp);
    EXPECT_EQ(MakeMonSrvEntry(e), c.back ? c.back : c.text);
  }
}

TEST_F(SrvMonData, HandWrittenFileLoadsWithDefaultsAndResavesWithoutForeignKeys) {
  TKorvStoreTurn turn(kSrvMonRecord);  // one writer: its loads and saves in one turn
  UseFixture("hand.dat");
  TKorvSrvmonGrpList list(folder_.string());
  list.LoadCommonSettings();
  EXPECT_EQ(list.MonitorInterval, 15);
  EXPECT_EQ(list.CalendarType, 1);
  EXPECT_EQ(list.ScheduleType, 0);  // "abc" reads as the default
  EXPECT_EQ(list.MonWaitTime, 0);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(0)->Id, "ウェブ");
  EXPECT_EQ(list.Get(0)->MonType, 3);
  // Without SrvMonType a row reads kind 0, the group kind 1.
  EXPECT_EQ(list.Get(1)->MonType, 0);
  EXPECT_EQ(std::string(SrvMonTypeColumnText(list.Get(1)->MonType)), "開始監視");
  // Kind 5 still gets a column text, the one for watching everything.
  EXPECT_EQ(std::string(SrvMonTypeColumnText(5)), "全て監視");
  TKorvSrvmonGrp none(folder_.string());
  // The same section read as a whole group gives kind 1, where its row in the list gave 0.
  none.Load("0100");
  EXPECT_EQ(none.MonType, 1);

  TKorvSrvmonGrp g(folder_.string());
  g.Load("0042");
  EXPECT_EQ(g.RebootWaitTime, 60);
  ASSERT_EQ(g.MonSrvs.Count(), 5);  // a count beyond the entries gives empty ones
  EXPECT_EQ(g.MonSrvs.Get(1)->ServiceName, "apache2");
  EXPECT_EQ(g.MonSrvs.Get(1)->DisplayName, "The \"Apache\" HTTP Server");
  EXPECT_EQ(g.MonSrvs.Get(2)->ServiceName, "postfix");
  EXPECT_EQ(g.MonSrvs.Get(3)->ServiceName, "");
  EXPECT_EQ(g.MonSrvs.Get(4)->ServiceName, "");
  ASSERT_EQ(g.MailList.Count(), 1);
  g.Save();
  // Opened after the save, so the checks see the file and not the group in memory.
  TKorvMemIniFile ini(Dat().string());
  // The fallback "gone" comes back only if the key is missing, which proves that saving rewrites
  // the section without unknown keys.
  EXPECT_EQ(ini.ReadString("0042", "Foreign", "gone"), "gone");
  EXPECT_EQ(ini.ReadString("0042", "Entry1", ""), "apache2,\"The \"\"Apache\"\" HTTP Server\"");
  // An empty service is still written, as a lone comma; the fallback "none" would reveal a missing
  // key.
  EXPECT_EQ(ini.ReadString("0042", "Entry3", "none"), ",");
  // The dialog's own key of the common section is left alone.
  EXPECT_EQ(ini.ReadString("_$SrvMonCmn", "DisplayDeletedServiceList", ""), "0");
}

TEST_F(SrvMonData, MissingCalendarFailsTheLoadWithTheReadingText) {
  fs::create_directories(folder_);
  // The section names a calendar file that is never created, so the load has to fail there.
  WriteFileBytes(Dat(), "[_$SrvMonCmn]\r\n[0001]\r\nId=a\r\nCalendarFile=CAL0001.cal\r\n");
  TKorvSrvmonGrp g(folder_.string());
  try {
    g.Load("0001");
    FAIL() << "loaded";
  } catch (const TKorvException& e) {
    // A result of 0 means that the message begins with the prefix; the rest of the text is left
    // open.
    EXPECT_EQ(std::string(e.what()).rfind(std::string(kSrvMonReadErrorPrefix), 0), 0u) << e.what();
  }
}

TEST_F(SrvMonData, CopyOfKindTwoHasNoServicesAndOverwritesAnExistingName) {
  TKorvStoreTurn turn(kSrvMonRecord);  // one writer: its loads and saves in one turn
  UseFixture("hand.dat");
  TKorvSrvmonGrpList list(folder_.string());
  list.LoadCommonSettings();
  list.CopyGroup("ウェブ", "複製");
  // The copy is found without loading the list again, so CopyGroup must have updated the rows in
  // memory.
  TKorvSrvmonGrpVItem* row = list.FindById("複製");
  ASSERT_TRUE(row);
  TKorvSrvmonGrp copy(folder_.string());
  copy.Load(row->Section);
  // The count matches the source group, including its empty entries.
  EXPECT_EQ(copy.MonSrvs.Count(), 5);
  EXPECT_EQ(copy.Comment, "ウェブ群");

  TKorvSrvmonGrp add(folder_.string());
  add.Load("0100");
  add.MonType = 2;
  AddService(add, "cron", "cron");
  add.Save();
  // The in-memory list still holds the service; the copy takes none.
  list.CopyGroup("種別なし", "範囲外");
  // The target name already exists, so the copy replaces that group's contents and keeps its
  // section instead of taking a new one.
  EXPECT_EQ(list.FindById("範囲外")->Section, "7777");
  TKorvSrvmonGrp over(folder_.string());
  over.Load("7777");
  EXPECT_EQ(over.MonType, 2);
  EXPECT_EQ(over.MonSrvs.Count(), 0);
  // An unknown source is an error; no empty group is made for it.
  EXPECT_THROW(list.CopyGroup("ない", "x"), TKorvException);
}

TEST_F(SrvMonData, DeleteRemovesTheSectionAndGoesOnWhenAFileCannotGo) {
  UseFixture("hand.dat");
  {
    // A calendar already gone is no error; a name leaving the folder is
    // reported and never removed.
    TKorvMemIniFile ini(Dat().string());
    ini.WriteString("0042", "CalendarFile", "CAL0042.cal");
    // Seen from lib/SrvcMon this leads to the existing lib/keep.sch, so a deletion that followed
    // the name would succeed and be noticed.
    ini.WriteString("0042", "ScheduleFile", "../keep.sch");
  }
  WriteFileBytes(Install() / "lib" / "keep.sch", "x");
  TKorvSrvmonGrpList list(folder_.string());
  list.LoadCommonSettings();
  std::vector<std::string> errors;
  list.DeleteGroup("0042", [&](const std::string& m) { errors.push_back(m); });
  // One message, for the schedule; the missing calendar gives none. The row and the section still
  // go, so three groups become two.
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(fs::exists(Install() / "lib" / "keep.sch"));
  EXPECT_EQ(list.Count(), 2);
  TKorvMemIniFile ini(Dat().string());
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  EXPECT_EQ(std::count(sections.begin(), sections.end(), "0042"), 0);
  EXPECT_EQ(ini.ReadInteger("_$SrvMonCmn", "MonGroupCount", 0), 2);
}

TEST_F(SrvMonData, ListingMatchesTheFixtureAndAnEmptyFileGivesTheHead) {
  UseFixture("hand.dat");
  TKorvSrvmonGrpList list(folder_.string());
  list.LoadCommonSettings();
  const fs::path out = Install() / "list.txt";
  list.WriteListing(out.string());
  EXPECT_EQ(ReadFileBytes(out), Fixture("listing.txt"));

  fs::remove(Dat());
  // The constructor writes a new file with only the common section, so the listing has no groups.
  TKorvSrvmonGrpList empty(folder_.string());
  empty.LoadCommonSettings();
  empty.WriteListing(out.string());
  // The head is all the text before the first row of dashes in the full listing.
  const std::string head = Fixture("listing.txt").substr(0, Fixture("listing.txt").find("-----"));
  EXPECT_EQ(ReadFileBytes(out), head);
  // An unwritable place is an error, never a silent success.
  EXPECT_THROW(empty.WriteListing((Install() / "nofolder" / "x.txt").string()), TKorvException);
}

TEST(SrvMonFind, BinarySearchIgnoresCase) {
  TKorvSrvmonMonSrvList list;
  // An empty list must give null without touching an entry.
  EXPECT_EQ(FindMonSrv(list, "cron"), nullptr);
  for (const char* n : {"Zebra", "cron", "apache2", "SSH", "korvane"}) {
    auto e = std::make_unique<TKorvSrvmonMonSrv>();
    e->ServiceName = n;
    list.Add(std::move(e));
  }
  // The binary search depends on this order. Ignoring case it is apache2, cron, korvane, SSH,
  // Zebra; ordering by byte value would put SSH and Zebra first.
  SortMonSrvList(list);
  EXPECT_EQ(list.Get(0)->ServiceName, "apache2");
  for (const char* n : {"ssh", "CRON", "zebra", "apache2", "Korvane"}) {
    SCOPED_TRACE(n);
    ASSERT_NE(FindMonSrv(list, n), nullptr);
  }
  // The name would fall between korvane and SSH, so the search ends inside the list and not at its
  // edge.
  EXPECT_EQ(FindMonSrv(list, "nginx"), nullptr);
}

}  // namespace

#include "korvhelpers/korvhelpers.h"
#include "korvsrvmon/srvmon.h"

namespace {

// The service monitor's own reader takes what the settings wrote: names,
// the display name with blanks, the kind and the restart rule.
TEST_F(SrvMonData, ServiceMonitorReadsTheSavedGroup) {
  // Constructed for its side effect: it makes the folder and the data file before the group is
  // saved.
  TKorvSrvmonGrpList list(folder_.string());
  TKorvSrvmonGrp g(folder_.string());
  BuildGroup(g);
  g.Save();
  korv::srvmon::SrvMonLogs logs;
  // The monitor's list takes the installation root, while the settings classes take the SrvcMon
  // folder.
  korv::srvmon::CKorvSrvmonGrpList monitors(logs, Install().string());
  korv::srvmon::CKorvSrvmonGrp read(logs, monitors);
  korv::helpers::CKorvProfile ini(Dat().string());
  read.Load(ini, g.Section);
  EXPECT_EQ(read.Id, "基幹サービス");
  EXPECT_EQ(read.SrvMonType, -1);
  EXPECT_TRUE(read.RebootService);
  EXPECT_EQ(read.RebootWaitTime, 30);
  EXPECT_EQ(read.RebootHoldTime, 600);
  // All three services arrive, in the order in which BuildGroup added them.
  ASSERT_EQ(read.m_cur.size(), 3u);
  EXPECT_EQ(read.m_cur[0]->Name, "cron");
  EXPECT_EQ(read.m_cur[0]->DispName, "Regular background program processing daemon");
  EXPECT_EQ(read.m_cur[1]->Name, "korvtest-a");
  EXPECT_EQ(read.m_cur[2]->DispName, "OpenBSD Secure Shell server");
}

// A group is not stored while a standard message file the service needs
// at its start is missing (removed here).
TEST_F(SrvMonData, NoGroupIsStoredWhileTheServiceCannotStart) {
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\CustomFile\\SrvcMonBoard"));
  // Made by hand because constructing a list would also create SrvMon.dat and spoil the last
  // check.
  fs::create_directories(folder_);
  TKorvSrvmonGrp g(folder_.string());
  g.Id = "g";
  AddService(g, "cron", "Cron");
  try {
    g.Save();
    ADD_FAILURE() << "stored";
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()), std::string(kSrvMonWriteErrorPrefix) + "Setting\\CustomFile\\SrvcMonBoard がありません");
  }
  // The refusal comes before any write, so not even an empty data file is left.
  EXPECT_FALSE(fs::exists(Dat()));
}

}  // namespace

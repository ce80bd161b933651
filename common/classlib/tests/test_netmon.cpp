// Network-monitor groups and the group list.
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "korvstore.h"
#include "NetMonDat.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "test_kvnotify_support.h"

using namespace classlib_test;
using namespace kvnotify_test;
namespace fs = std::filesystem;

namespace {

const std::string kNetMonKey = std::string(korv::reg::kProductRoot) + "\\Setting\\NetMon";

std::string Dump(const TKorvNMonItem& h) {
  return h.HostName + "|" + h.IPAddress + "|" + h.SegmentName + "|" + B(h.IsParent);
}

std::string Dump(const TKorvNMonGroup& g, bool withSection = true) {
  std::string s = g.ID + "|" + (withSection ? g.Section : "") + "|" + g.Comment + "|" + I(g.Zone) +
                  I(g.LastHostFile) + "|" + g.FilterString + "|" + B(g.FilterCondition) + I(g.CalenderType) +
                  I(g.ScheduleType) + "|" + (withSection ? g.CalenderFile + "|" + g.SchesuleFile : "") + "\n";
  s += B(g.UseTel) + g.TelNo + "|" + g.TelMessage + "|" + I(g.TelMessageType) + B(g.UseBell) + g.BellNo + "|" +
       g.BellMessage + "|" + I(g.BellMsgType) + g.BellCorp + "|" + B(g.UseMail) + g.MailAddr + "|" + g.MailFile +
       "|" + B(g.UseCatcher) + g.CatcherAddress + "|" + g.CatcherNo + "|" + g.CatcherPassword + "|" +
       g.CatcherFile + "|" + B(g.UseNet) + g.NetID + "|" + g.NetTelMsg + "|" + I(g.NetTelMsgType) + g.NetBellMsg +
       "|" + I(g.NetBellMsgType) + g.NetMailFile + "|" + g.NetCatchFile + "|" + B(g.NetNoNofifyID) + B(g.UseFax) +
       g.FaxNo + "|" + B(g.UseCommand) + g.Command + "|" + I(g.CommandType) + "\n";
  s += B(g.UsePLamp) + I(g.PLampOn) + B(g.PLampAutoOff) + I(g.PLampInterval) + "|" + g.RelayNo + "|" +
       I(g.PLampComNo) + B(g.PLampRemote) + g.PLampAddr + "|" + I(g.PLampType) + g.PLampPass + "|" +
       g.PLampPortName + "|" + I(g.PLampChannelNo) + I(g.PLampRelayCorp) + "\n";
  for (const auto& p : g.Parents) s += "parent " + Dump(*p) + "\n";
  for (const auto& h : g) s += "host " + Dump(*h) + "\n";
  if (g.Calender) {
    s += "cal";
    for (bool b : g.Calender->WeekDayOff) s += B(b);
    for (const auto& d : *g.Calender) s += "|" + I(d->Year) + I(d->Month) + I(d->Day) + B(d->IsHoliday);
    s += "\n";
  }
  if (g.Schedule) s += "sch" + std::string(g.Schedule->Data.begin(), g.Schedule->Data.end()) + "\n";
  return s;
}

class NetMonTest : public ClassLibTest {
 protected:
  void SetUp() override {
    ClassLibTest::SetUp();
    ASSERT_TRUE(korv::test::OwnCipherKey(SysRoot(), Data("netmon", "strcipher.key")));
    errors_.clear();
    saved_ = TKorvNMonGroupList::ErrorMessage;
    TKorvNMonGroupList::ErrorMessage = [this](const std::string& t) { errors_.push_back(t); };
  }
  void TearDown() override {
    TKorvNMonGroupList::ErrorMessage = saved_;
    ClassLibTest::TearDown();
  }
  static std::string Dir() { return TKorvRegDat::GetNetMonDir(); }
  static std::string At(const std::string& name) { return Dir() + "/" + name; }
  void PutGroups() {
    for (const char* f : {"netmon_o.dat", "CAL0042_o.cal", "SCH0042_o.sch"})
      korv::test::WriteFileBytes(At(f), Data("netmon", f));
  }
  void PutSettings(int type, bool withTimeOut = true) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kNetMonKey, k), korv::reg::Status::Ok);
    k->SetDword("NetMonType", static_cast<uint32_t>(type));
    k->SetDword("NetMonAction", 0);
    k->SetDword("NetMonIvalTime", 60);
    if (withTimeOut) k->SetDword("NetMonTimeOut", 5);
    k->SetDword("NetMonCalType", 1);
    k->SetDword("NetMonSchType", 1);
    k->SetString("NetMonOVW_DLLpath", "C:\\OV\\bin\\ovw.dll");
  }
  std::unique_ptr<TKorvNMonGroup> LoadGroup(const std::string& section, const std::string& file = "netmon_o.dat") {
    auto g = std::make_unique<TKorvNMonGroup>();
    g->Section = section;
    g->Load(At(file));
    return g;
  }
  std::vector<std::string> errors_;
  std::function<void(const std::string&)> saved_;
};

}  // namespace

TEST_F(NetMonTest, LoadsTheHandWrittenGroups) {
  PutGroups();
  auto g = LoadGroup("0042");
  EXPECT_EQ(g->ID, "支店ネットワーク");
  EXPECT_EQ(g->Comment, "大阪支店 \"ソフト開発\" フロア");
  EXPECT_EQ(g->Zone, 1);
  EXPECT_EQ(g->LastHostFile, 1);
  EXPECT_EQ(g->FilterString, "障害,停止");
  EXPECT_TRUE(g->FilterCondition);
  EXPECT_EQ(g->BellCorp, "ドコモ");
  EXPECT_EQ(g->CatcherPassword, "YL6pY8xdV2zdKyR2");
  EXPECT_EQ(TKorvCrypt().Decode(g->CatcherPassword), "agent-pw");
  EXPECT_EQ(TKorvCrypt().Decode(g->PLampPass), "lamp-pass");
  EXPECT_EQ(g->NetBellMsgType, 1);
  EXPECT_TRUE(g->NetNoNofifyID);
  EXPECT_EQ(g->Command, "C:\\Korvane\\program\\reset_router.bat -f \"osaka gw\"");
  EXPECT_EQ(g->PLampInterval, 300);
  EXPECT_EQ(g->RelayNo, "2,5");
  EXPECT_EQ(g->PLampPortName, "COM3");
  EXPECT_EQ(g->PLampChannelNo, 8);
  EXPECT_EQ(g->CalenderType, 1);
  EXPECT_EQ(g->CalenderFile, "CAL0042_o.cal");
  ASSERT_TRUE(g->Calender);
  EXPECT_TRUE(g->Calender->IsDayOff(2024, 12, 31));
  ASSERT_TRUE(g->Schedule);
  EXPECT_TRUE(g->Schedule->Get(0, korv::DayType::WorkingDay));

  ASSERT_EQ(g->GetParentCount(), 3);
  EXPECT_EQ(Dump(*g->GetParent(1)), "SW-CORE|10.2.0.2||0");
  EXPECT_EQ(g->GetParent(3), nullptr);
  EXPECT_EQ(g->GetParent(-1), nullptr);
  ASSERT_EQ(g->Count(), 4);
  EXPECT_EQ(Dump(*g->Get(0)), "gw-osaka|10.2.0.1|大阪|1");
  EXPECT_EQ(Dump(*g->Get(1)), "sw-core|10.2.0.2|大阪|1") << "parents match without regard to case";
  EXPECT_EQ(Dump(*g->Get(2)), "pc-101|10.2.1.101|営業 フロア|0");
  EXPECT_EQ(Dump(*g->Get(3)), "router3|10.2.0.3||1");

  auto first = LoadGroup("0001");
  EXPECT_EQ(first->ID, "基幹サーバ");
  EXPECT_EQ(first->BellMsgType, 2);
  EXPECT_EQ(first->GetParentCount(), 0);
  EXPECT_EQ(first->Count(), 2);
  EXPECT_FALSE(first->Calender);

  // Loading again replaces hosts and parent nodes.
  g->Load(At("netmon_o.dat"));
  EXPECT_EQ(g->Count(), 4);
  EXPECT_EQ(g->GetParentCount(), 3);
}

TEST_F(NetMonTest, SavingTheGroupsBackGivesTheFixtureByteForByte) {
  TKorvStoreTurn turn(kNetMonRecord);  // one writer: its loads and saves in one turn
  PutGroups();
  auto a = LoadGroup("0001");
  auto b = LoadGroup("0042");
  b->Save(At("netmon_o.dat"), true);
  a->Save(At("netmon_o.dat"), true);
  EXPECT_EQ(Bytes(At("netmon_o.dat")), Data("netmon", "netmon_o.dat"));
  EXPECT_EQ(Dump(*LoadGroup("0042")), Dump(*b));
  EXPECT_EQ(Dump(*LoadGroup("0001")), Dump(*a));
  // Passwords are stored as handed over, in their enciphered form only.
  std::string bytes = Bytes(At("netmon_o.dat"));
  EXPECT_EQ(bytes.find("agent-pw"), std::string::npos);
  EXPECT_EQ(bytes.find("lamp-pass"), std::string::npos);
}

TEST_F(NetMonTest, NewGroupsDrawFreeSectionsAndKindNames) {
  PutGroups();
  std::set<std::string> seen{"0001", "0042"};
  for (int i = 0; i < 4; ++i) {
    TKorvNMonGroup g;
    g.ID = "new" + std::to_string(i);
    g.Save(At("netmon_o.dat"), true);
    EXPECT_TRUE(std::regex_match(g.Section, std::regex("[0-9]{4}"))) << g.Section;
    EXPECT_NE(g.Section, "9999");
    EXPECT_TRUE(seen.insert(g.Section).second) << "section drawn twice: " << g.Section;
  }
  // The other kind names calendar and schedule files with "_p".
  TKorvNMonGroup p;
  p.ID = "p kind";
  p.CalenderType = 1;
  p.Calender = std::make_unique<TKorvCalender>();
  p.Calender->WeekDayOff[0] = true;
  p.ScheduleType = 1;
  p.Schedule = std::make_unique<TKorvMonSchedule>();
  p.Save(At("netmon_p.dat"), false);
  EXPECT_EQ(p.CalenderFile, "CAL" + p.Section + "_p.cal");
  EXPECT_EQ(p.SchesuleFile, "SCH" + p.Section + "_p.sch");
  EXPECT_TRUE(Exists(At(p.CalenderFile)));
  EXPECT_EQ(Dump(*LoadGroup(p.Section, "netmon_p.dat")), Dump(p));
}

// A calendar or schedule turned to none names no file from the next save
// on, while the object the editor holds may stay; the other one is kept.
TEST_F(NetMonTest, AKindSetToNoneDropsItsFileFromTheSave) {
  TKorvStoreTurn turn(kNetMonRecord);  // one writer: its loads and saves in one turn
  TKorvNMonGroup g;
  g.ID = "turned off";
  g.CalenderType = 1;
  g.Calender = std::make_unique<TKorvCalender>();
  g.ScheduleType = 1;
  g.Schedule = std::make_unique<TKorvMonSchedule>();
  g.Save(At("netmon_o.dat"), true);
  ASSERT_EQ(g.SchesuleFile, "SCH" + g.Section + "_o.sch");
  struct Case {
    int calendarType, scheduleType;
    bool calendarNamed, scheduleNamed;
  } cases[] = {{1, 0, true, false}, {0, 1, false, true}, {0, 0, false, false}, {1, 1, true, true}};
  for (const Case& c : cases) {
    auto loaded = LoadGroup(g.Section);
    loaded->CalenderType = c.calendarType;
    loaded->ScheduleType = c.scheduleType;
    // What the editor holds after a first save with both set.
    if (!loaded->Calender) loaded->Calender = std::make_unique<TKorvCalender>();
    if (!loaded->Schedule) loaded->Schedule = std::make_unique<TKorvMonSchedule>();
    loaded->Save(At("netmon_o.dat"), true);
    TKorvMemIniFile ini(At("netmon_o.dat"));
    EXPECT_EQ(ini.ReadString(g.Section, "CalenderFile", "?"), c.calendarNamed ? "CAL" + g.Section + "_o.cal" : "")
        << c.calendarType << c.scheduleType;
    EXPECT_EQ(ini.ReadString(g.Section, "SchesuleFile", "?"), c.scheduleNamed ? "SCH" + g.Section + "_o.sch" : "")
        << c.calendarType << c.scheduleType;
    auto again = LoadGroup(g.Section);
    EXPECT_EQ(again->Calender != nullptr, c.calendarNamed);
    EXPECT_EQ(again->Schedule != nullptr, c.scheduleNamed);
  }
}

TEST_F(NetMonTest, SaveRewritesTheSectionFromNothingInItsPlace) {
  TKorvStoreTurn turn(kNetMonRecord);  // one writer: its loads and saves in one turn
  PutGroups();
  WriteText(At("netmon_o.dat"),
            "[0001]\nID=a\nHost0=h0\nHost1=h1\nHost2=h2\nHost3=h3\nHost4=h4\nHost5=h5\n"
            "ParentNode0=h0\nParentNode1=h1\nParentNode2=h2\nParentNode3=h3\nParentNode4=h4\nParentCount=5\n"
            "CheckKorvAlive=1\nPLampUseConverter=1\n"
            "[0002]\nID=b\n");
  auto g = LoadGroup("0001");
  ASSERT_EQ(g->Count(), 6);
  ASSERT_EQ(g->GetParentCount(), 5);
  g->Items().resize(3);
  g->Parents.Items().resize(2);
  g->Save(At("netmon_o.dat"), true);

  TKorvMemIniFile ini(At("netmon_o.dat"));
  std::vector<std::string> keys, sections;
  ini.ReadSection("0001", keys);
  for (const char* gone : {"Host3", "Host5", "ParentNode2", "ParentNode4"})
    EXPECT_EQ(std::count(keys.begin(), keys.end(), gone), 0) << gone;
  // The services' own keys survive the save, after the group's keys.
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ((std::vector<std::string>(keys.end() - 2, keys.end())),
            (std::vector<std::string>{"CheckKorvAlive", "PLampUseConverter"}));
  EXPECT_EQ(ini.ReadString("0001", "CheckKorvAlive", ""), "1");
  EXPECT_EQ(ini.ReadString("0001", "PLampUseConverter", ""), "1");
  EXPECT_EQ(ini.ReadString("0001", "ParentCount", ""), "2");
  EXPECT_EQ(ini.ReadString("0001", "ParentNode1", ""), "h1,");
  ini.ReadSections(sections);
  EXPECT_EQ(sections, (std::vector<std::string>{"0001", "0002"})) << "the section keeps its place";
}

TEST_F(NetMonTest, HostKeysAndReadFailures) {
  WriteText(At("netmon_o.dat"),
            "[0001]\nHost0=a,1.1.1.1\nhost1=not a host\nHost2=b\nHostX=c,3.3.3.3,seg\nParentCount=1\n"
            "ParentNode0=A,1.1.1.1,extra\n"
            "[0002]\nHost0=ok\nHost1=\n"
            "[0003]\nCalenderFile=CAL0003_o.cal\n"
            "[0004]\nSchesuleFile=../../schedule.sch\n");
  auto g = LoadGroup("0001");
  ASSERT_EQ(g->Count(), 3);
  EXPECT_EQ(Dump(*g->Get(0)), "a|1.1.1.1||1");
  EXPECT_EQ(Dump(*g->Get(1)), "b|||0");
  EXPECT_EQ(Dump(*g->Get(2)), "c|3.3.3.3|seg|0");

  const std::string read(kNMonReadErrorPrefix);
  const std::pair<const char*, std::string> cases[] = {
      {"0002", read + "List index out of bounds (0)"},
      {"0003", "カレンダーファイル：" + At("CAL0003_o.cal") + " が見つかりません"},
      {"0004", "ネットワーク監視のファイル名に使用できない名前です: ../../schedule.sch"},
  };
  for (const auto& [section, expected] : cases)
    EXPECT_EQ(ErrorOf([&, section = section] { LoadGroup(section); }), expected) << section;

  fs::create_directory(At("dir.dat"));
  std::string msg = ErrorOf([&] { LoadGroup("0001", "dir.dat"); });
  EXPECT_EQ(msg.rfind(read, 0), 0u) << msg;

  TKorvNMonGroup bad;
  bad.Comment = "two\nlines";
  msg = ErrorOf([&] { bad.Save(At("netmon_o.dat"), true); });
  EXPECT_EQ(msg.rfind(std::string(kNMonWriteErrorPrefix), 0), 0u) << msg;
}

TEST_F(NetMonTest, ClearRestoresStartValuesButKeepsHosts) {
  PutGroups();
  auto g = LoadGroup("0042");
  g->Clear();
  TKorvNMonGroup fresh;
  EXPECT_EQ(g->Section, "");
  EXPECT_FALSE(g->Calender);
  EXPECT_EQ(g->Count(), 4);
  EXPECT_EQ(g->GetParentCount(), 3);
  g->FreeAll();
  g->Parents.FreeAll();
  EXPECT_EQ(Dump(*g), Dump(fresh));
}

TEST_F(NetMonTest, ListSettingsAndViews) {
  TKorvStoreTurn turn(kNetMonRecord);  // one writer: its loads and saves in one turn
  ASSERT_EQ(korv::reg::Key::DeleteTree(kNetMonKey), korv::reg::Status::Ok);  // the installation made it
  TKorvNMonGroupList none(Dir());
  EXPECT_EQ(ErrorOf([&] { none.LoadSettings(); }),
            "レジストリキー" + std::string(kKorvRootKey) + "\\Setting\\NetMon" + "が開けません");

  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\NetMon", "NetMonAction", 0u));
  EXPECT_EQ(ErrorOf([&] { none.LoadSettings(); }), "Failed to get data for 'NetMonType'");

  PutSettings(0, /*withTimeOut=*/false);
  PutGroups();
  TKorvNMonGroupList list(Dir());
  list.LoadSettings();
  EXPECT_EQ(list.NetMonAction, 0);
  EXPECT_EQ(list.NetMonIvalTime, 180) << "one of the four missing: all four take their defaults";
  EXPECT_EQ(list.NetMonTimeOut, 3);
  EXPECT_EQ(list.NetMonCalType, 0);
  EXPECT_EQ(list.NetMonSchType, 0);
  EXPECT_EQ(list.NetMonOVW_DLLpath, "C:\\OV\\bin\\ovw.dll");
  EXPECT_EQ(list.GetFileName(), At("netmon_o.dat"));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetItem(1)->Name, "支店ネットワーク");
  EXPECT_EQ(list.GetItem(1)->Section, "0042");
  EXPECT_EQ(list.GetItem(1)->Comment, "大阪支店 \"ソフト開発\" フロア");
  EXPECT_EQ(list.FindById("基幹サーバ"), list.GetItem(0));
  EXPECT_EQ(list.FindByName("0042"), list.GetItem(1));
  EXPECT_EQ(list.FindById("基幹"), nullptr);

  // Kind 1 works on netmon_p.dat, which does not exist yet: no groups.
  PutSettings(1);
  list.LoadSettings();
  EXPECT_EQ(list.NetMonTimeOut, 5);
  EXPECT_EQ(list.NetMonIvalTime, 60);
  EXPECT_EQ(list.GetFileName(), At("netmon_p.dat"));
  EXPECT_EQ(list.Count(), 0);

  list.NetMonType = 0;
  list.NetMonIvalTime = 240;
  list.NetMonOVW_DLLpath = "";
  list.SaveSettings();
  TKorvNMonGroupList back(Dir());
  back.LoadSettings();
  EXPECT_EQ(back.NetMonType, 0);
  EXPECT_EQ(back.NetMonIvalTime, 240);
  EXPECT_EQ(back.NetMonOVW_DLLpath, "");
  EXPECT_EQ(back.Count(), 2);
}

TEST_F(NetMonTest, CopyGroupToANewAndToAnExistingName) {
  PutSettings(0);
  PutGroups();
  TKorvNMonGroupList list(Dir());
  list.LoadSettings();

  EXPECT_EQ(ErrorOf([&] { list.CopyGroup("nothing", "x"); }), "コピー元が見つかりません");

  list.CopyGroup("支店ネットワーク", "支店コピー");
  ASSERT_EQ(list.Count(), 3);
  TKorvNMonGrpVItem* v = list.FindById("支店コピー");
  ASSERT_TRUE(v);
  EXPECT_NE(v->Section, "0042");
  auto copy = LoadGroup(v->Section);
  EXPECT_EQ(copy->CalenderFile, "CAL" + v->Section + "_o.cal");
  EXPECT_EQ(Bytes(At(copy->CalenderFile)).empty(), false);
  auto source = LoadGroup("0042");
  source->ID = "支店コピー";
  EXPECT_EQ(Dump(*copy, false), Dump(*source, false));

  // Copying onto an existing name overwrites that group in its own section.
  list.CopyGroup("支店ネットワーク", "基幹サーバ");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.FindById("基幹サーバ")->Section, "0001");
  auto over = LoadGroup("0001");
  EXPECT_EQ(over->Count(), 4);
  EXPECT_EQ(over->CalenderFile, "CAL0001_o.cal");
}

TEST_F(NetMonTest, DeleteGroupRemovesItsSectionAndFiles) {
  PutSettings(0);
  PutGroups();
  TKorvNMonGroupList list(Dir());
  list.LoadSettings();
  list.DeleteGroup("9999");
  EXPECT_EQ(list.Count(), 2);

  list.DeleteGroup("0042");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(Exists(At("CAL0042_o.cal")));
  EXPECT_FALSE(Exists(At("SCH0042_o.sch")));
  TKorvMemIniFile ini(At("netmon_o.dat"));
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections, (std::vector<std::string>{"0001"}));
  EXPECT_TRUE(errors_.empty());

  // A group whose files are gone or lie outside the folder is deleted all the
  // same; the file that cannot be deleted is reported and stays.
  const std::string outside = InstallPath("lib/keep.txt");
  WriteText(outside, "x");
  WriteText(At("netmon_o.dat"), "[0005]\nID=broken\nCalenderFile=../keep.txt\nSchesuleFile=gone.sch\nHost0=\n");
  list.LoadViews();
  list.DeleteGroup("0005");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(Exists(outside));
  // A missing file is reported as well.
  EXPECT_EQ(errors_, (std::vector<std::string>{std::string(kNMonDeleteErrorText) + "../keep.txt",
                                               std::string(kNMonDeleteErrorText) + "gone.sch"}));
  TKorvMemIniFile after(At("netmon_o.dat"));
  after.ReadSections(sections);
  EXPECT_TRUE(sections.empty());
}

TEST_F(NetMonTest, AFullFileEndsWithAClearError) {
  std::string text;
  for (int n = 0; n < 9999; ++n) {
    char line[32];
    std::snprintf(line, sizeof line, "[%04d]\nID=g%d\n", n, n);
    text += line;
  }
  WriteText(At("netmon_o.dat"), text);
  const std::string before = Bytes(At("netmon_o.dat"));
  TKorvNMonGroup g;
  g.ID = "one too many";
  std::string msg = ErrorOf([&] { g.Save(At("netmon_o.dat"), true); });
  EXPECT_EQ(msg.rfind("空いている名前が見つかりません", 0), 0u) << msg;
  EXPECT_EQ(Bytes(At("netmon_o.dat")), before) << "nothing written";
}

namespace {

void PutAliasFile(const std::string& installRel) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\CustomFile\\AliasList", k),
            korv::reg::Status::Ok);
  k->SetString("CustomFileName", installRel);
}

std::unique_ptr<TKorvNMonItem> Host(const std::string& name, const std::string& ip, const std::string& seg = "") {
  auto h = std::make_unique<TKorvNMonItem>();
  h->HostName = name;
  h->IPAddress = ip;
  h->SegmentName = seg;
  return h;
}

}  // namespace

TEST_F(NetMonTest, ExportWithAliasesEqualsTheFixture) {
  korv::test::WriteFileBytes(InstallPath("lib/alias.txt"), Data("netmon", "alias.txt"));
  PutAliasFile("lib\\alias.txt");
  TKorvNMonGroup g;
  g.Parents.Add(Host("gw-osaka", "10.2.0.1"));
  g.Parents.Add(Host("SW-CORE", "10.2.0.2"));
  g.Add(Host("gw-osaka", "10.2.0.1", "大阪"));
  g.Add(Host("pc-101", "10.2.1.101", "営業 フロア"));
  g.Add(Host("router3", "10.2.0.3"));
  g.Get(2)->Alias = "stale";  // an alias no entry gives is cleared
  g.ApplyAliases();
  g.ExportHostList(At("export.txt"));
  EXPECT_EQ(Bytes(At("export.txt")), Data("netmon", "export_aliases.txt"));
}

TEST_F(NetMonTest, ExportOfGroupsWithoutParentsOrHosts) {
  TKorvNMonGroup g;
  g.ExportHostList(At("empty.txt"));
  EXPECT_EQ(Bytes(At("empty.txt")), "\r\n");
  g.Add(Host("a", "1.1.1.1"));
  g.ExportHostList(At("empty.txt"));  // truncates what was there
  EXPECT_EQ(Bytes(At("empty.txt")), "\r\n" + korv::codec::TextToCp932("[監視ホスト一覧]\r\nホスト名,IPアドレス,セグメント名,別名\r\n") +
                                        "a,1.1.1.1,,\r\n");
  const std::string msg = ErrorOf([&] { g.ExportHostList(At("no/such/dir/x.txt")); });
  EXPECT_EQ(msg.rfind("監視ホスト一覧の出力に失敗しました。詳細:", 0), 0u) << msg;
}

TEST_F(NetMonTest, TrimCharsBothAndSectionNames) {
  const std::string blanks = "　 ";
  const std::pair<std::string, std::string> trims[] = {
      {"　 abc　", "abc"}, {"　 　", ""}, {"", ""}, {"a　b", "a　b"}, {" 障害 ", "障害"}};
  for (const auto& [in, out] : trims) EXPECT_EQ(TrimCharsBoth(in, blanks), out) << in;
  for (const char* ok : {"0000", "0123", "9998"}) EXPECT_TRUE(IsNMonSectionName(ok)) << ok;
  for (const char* bad : {"9999", "123", "12345", "12a4", "../1", ""}) EXPECT_FALSE(IsNMonSectionName(bad)) << bad;
}

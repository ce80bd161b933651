// Notification groups and nets: the group file with every item kind against
// hand-written CP932 fixtures, saving, copying, deleting, failures.
#include <filesystem>
#include <map>
#include <regex>
#include <tuple>

#include "korvstore.h"
#include "classlib_test_support.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "netdat.h"

using namespace classlib_test;
namespace fs = std::filesystem;

namespace {

const std::string kRoot(korv::reg::kProductRoot);

// The macro names the fixture folder; the expected files for nets lie next to it, under
// data/netdat.
std::string DataDir() { return (fs::path(KORV_CLASSLIB_FIXTURES).parent_path() / "data" / "netdat").string(); }
std::string Data(const std::string& rel) { return korv::test::ReadFileBytes(DataDir() + "/" + rel); }

// The subkey is given relative to the product root. A failed ASSERT_EQ ends this helper only, and
// the caller goes on.
void SetRegDword(const std::string& sub, const std::string& name, uint32_t v) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(kRoot + "\\" + sub, k), korv::reg::Status::Ok);
  k->SetDword(name, v);
}

// Text form for comparing calendars: seven weekday flags, then one part for each listed day with
// "o" for a day off and "w" for a working day. "1000001/2024-1-1o" has the first and last weekday
// off and 1 January 2024 as a day off. A missing calendar gives "-", which differs from an empty
// one.
std::string Cal(const TKorvCalender* c) {
  if (!c) return "-";
  std::string s;
  for (bool b : c->WeekDayOff) s += b ? '1' : '0';
  for (const auto& h : *c)
    if (h) s += "/" + std::to_string(h->Year) + "-" + std::to_string(h->Month) + "-" + std::to_string(h->Day) +
                (h->IsHoliday ? "o" : "w");
  return s;
}
// One digit for each stored cell, in the order of Data, and "-" for no schedule. The order is
// enough for equality checks; tests that care about a certain hour ask Get.
std::string Sch(const TKorvSchedule* s) {
  if (!s) return "-";
  std::string r;
  for (uint8_t b : s->Data) r += b ? '1' : '0';
  return r;
}

// Every stored field of an item as one comparable text; withNames false
// leaves out the names of the item's own files (copies get new ones).
std::string Dump(const TKorvNetItem& it, bool withNames = true) {
  // With withNames false a file name becomes "*", so a copy can equal its source although its
  // files are named differently.
  auto nm = [&](const std::string& n) { return withNames ? n : std::string("*"); };
  auto i = [](int v) { return std::to_string(v); };
  std::string s = it.Name + "|" + i(it.KindCode) + "|" + it.GetKindName() + "|" + it.GetName() + "|" +
                  i(it.GetKind()) + "|" + it.GetSummary();
  // The dynamic type picks the branch. A plain user item matches none and ends with the base part,
  // such as "山田|0|電話|山田|0|". A new item kind or field has to be added here, or the round-trip and
  // copy tests will not notice its loss.
  if (auto* c = dynamic_cast<const TKorvNetItemCmd*>(&it)) {
    s += "|" + c->Title + "|" + c->CommandLine + "|" + i(c->ListedCommand) + i(c->CommandNoMode) + "|" +
         nm(c->CommandFile) + "|" + i(c->WaitEndTime) + i(c->WaitEndTimeUnit) + i(c->RtnValueType) +
         i(c->RtnValueMin) + i(c->RtnValueMax);
    for (const auto& a : c->Actions) s += "|" + i(a->DoAction) + i(a->CommandType) + a->CommandLine;
  } else if (auto* l = dynamic_cast<const TKorvNetItemPLanp*>(&it)) {
    s += "|" + l->Title + i(l->Action) + l->RelayNo + i(l->SerialPort) + i(l->IsRemote) + l->Location +
         i(l->RemoteType) + "|" + l->Password + "|" + i(l->UseCalender) + nm(l->CalenderFile) + i(l->UseSchedule) +
         nm(l->ScheduleFile) + "|" + Cal(l->Calender.get()) + Sch(l->Schedule.get()) + "|" + i(l->EnableAutoOff) +
         i(l->AutoOffTime) + l->PortName + i(l->ChannelNo) + i(l->PLampType) + i(l->NoWaitOfAction) +
         i(l->LocationFileSpecify) + l->NHLamp + l->NHBuzzer + l->UserName + i(l->SoundAction) +
         i(l->SoundFileNo) + i(l->SoundCount);
  } else if (auto* w = dynamic_cast<const TKorvNetItemWeb*>(&it)) {
    s += "|" + w->Title + w->WebMessage + i(w->AutoRead) + w->WebImage + i(w->ImageLocationType) +
         i(w->WebImageType) + i(w->UseCalender) + nm(w->CalenderFile) + i(w->UseSchedule) + nm(w->ScheduleFile) +
         Cal(w->Calender.get()) + Sch(w->Schedule.get());
  } else if (auto* b = dynamic_cast<const TKorvNetItemBoard*>(&it)) {
    s += "|" + b->Title + i(b->IsRemote) + i(b->RemoteType) + i(b->SerialPort) + b->Location + b->TcpPort + "|" +
         b->AgentPassword + "|" + b->CmdPassword + "|" + i(b->ChannelNo) + i(b->UseCalender) + nm(b->CalenderFile) +
         i(b->UseSchedule) + nm(b->ScheduleFile) + i(b->NoWaitOfAction) + Cal(b->Calender.get()) +
         Sch(b->Schedule.get());
    for (const auto& o : b->Options) s += "|" + o->ToCommaText();
  } else if (auto* d = dynamic_cast<const TKorvNetItemDesktop*>(&it)) {
    s += "|" + nm(d->DetailFile) + d->Title + i(d->UseCalender) + nm(d->CalenderFile) + i(d->UseSchedule) +
         nm(d->ScheduleFile) + Cal(d->Calender.get()) + Sch(d->Schedule.get()) + "|" + d->NotifyPortNo +
         i(d->NoWaitNotify) + i(d->UsePatoLamp) + i(d->Switch) + i(d->AutoOff) + i(d->AutoOffInterval) + d->Frame +
         i(d->UsePlampBeep) + i(d->PlampBeepRepeat) + d->PlampBeepPattern + i(d->UsePlampMesssage) +
         i(d->PlampMessageType) + d->PlampMessage;
    for (int c : d->PlampMsgStringColor) s += "," + i(c);
    for (int c : d->PlampMsgBackColor) s += "," + i(c);
    s += "|" + i(d->UseSound) + i(d->WavFileType) + d->WavFile + i(d->SoundRepeat) + i(d->UseReadMsg) +
         i(d->ReadMsgType) + d->ReadMsg + i(d->ReadRepeat) + i(d->UseBeep) + i(d->BeepRepeat) + d->BeepPattern +
         "|" + (withNames ? i(d->FileNo) : "*");
    // The prefixes keep notifications and frames apart, so that an entry landing in the wrong list
    // changes the text.
    for (const auto& n : d->Notifies) s += "|n:" + n->ToCommaText();
    for (const auto& f : d->Frames) s += "|f:" + f->ToCommaText();
  } else if (auto* m = dynamic_cast<const TKorvNetItemMailConfirm*>(&it)) {
    s += "|" + m->Title + i(m->WaitConfirmTime) + i(m->ConfirmCondition) + nm(m->UserSection) + i(m->UserScope) +
         i(m->ConfirmAction) + i(m->NoConfirmAction) + i(m->NotifyOthersNet) + m->NotifyNetID + m->Message +
         m->UserInfo + i(m->UserInfoType);
    for (const auto& u : m->SelectUsers) s += "|u:" + u;
  } else if (auto* g = dynamic_cast<const TKorvNetItemMailGroup*>(&it)) {
    s += "|" + nm(g->DetailFile) + g->Title + i(g->UseCalender) + nm(g->CalenderFile) + i(g->UseSchedule) +
         nm(g->ScheduleFile) + Cal(g->Calender.get()) + Sch(g->Schedule.get()) + (withNames ? i(g->FileNo) : "*");
    // "list" marks the start of each address list even if it is empty, so an address that moves
    // from To to Cc gives another text.
    for (auto* l : {&g->ToList, &g->CcList, &g->BccList, &g->ReplyToList}) {
      s += "|list";
      for (const auto& a : *l) s += ";" + a->ToCommaText();
    }
  } else if (auto* t = dynamic_cast<const TKorvNetItemIpTelGroup*>(&it)) {
    s += "|" + nm(t->DetailFile) + t->Title + i(t->UseCalender) + nm(t->CalenderFile) + i(t->UseSchedule) +
         nm(t->ScheduleFile) + Cal(t->Calender.get()) + Sch(t->Schedule.get()) + (withNames ? i(t->FileNo) : "*");
    for (const auto& e : t->Entries) s += "|e:" + e;
    for (const auto& e : t->ExtraFields) s += "|x:" + e;
  } else if (auto* im = dynamic_cast<const TKorvNetItemSipImGroup*>(&it)) {
    s += "|" + nm(im->DetailFile) + im->Title + i(im->UseCalender) + nm(im->CalenderFile) + i(im->UseSchedule) +
         nm(im->ScheduleFile) + Cal(im->Calender.get()) + Sch(im->Schedule.get()) + i(im->IMMessageType) +
         im->IMMessage + (withNames ? i(im->FileNo) : "*");
    for (const auto& e : im->Entries) s += "|e:" + e->ToCommaText();
  }
  return s;
}

// Net id and group id come first, and two tests rely on it: one replaces the group id by its
// position, the other puts an id in front of a default net's text. Keep that order when adding
// fields. FileName and IsNew are left out because they say where a net came from, not what it
// holds.
std::string Dump(const TKorvNet& n, bool withNames = true) {
  auto i = [](int v) { return std::to_string(v); };
  std::string s = n.NetId + "|" + n.GroupId + "|" + n.Comment + i(n.ReNotify) + i(n.AllNotify) + i(n.NoNotifyID) +
                  i(n.UseTP) + i(n.NoConfirm) + n.Voice + i(n.VoiceType) + n.BellMessage + i(n.BellMessageType) +
                  "|" + n.NewDesktopMsgText + i(n.NewDesktopMsgSeverity) + i(n.NewDesktopMsgNoWaitForCompletion) +
                  "|" + n.MailFile + n.MailAtach + i(n.CalenderType) + n.CalenderRef + i(n.ScheduleType) +
                  n.ScheduleRef + "|" + n.CmdInit + n.CmdUser + n.CmdEnd + n.CmdNotify + n.CmdNoNotify + "|" +
                  i(n.UseMailConfirm) + i(n.ConfirmReply) + i(n.ConfirmWeb) + n.ReplyAddr + i(n.Request_MDN) +
                  i(n.ReplyRequestMsgType) + n.ReplyRequestMsg + i(n.WebRequestMsgType) + n.WebRequestMsg;
  for (const auto& item : n) s += "\n" + Dump(*item, withNames);
  return s;
}

// Works on whole group files in the test installation. Tests either copy in the full fixture or
// write a small group file, then load through LoadNet, which always reads from disk.
class NetdatTest : public ClassLibTest {
 protected:
  void SetUp() override {
    ClassLibTest::SetUp();
    const std::string b = "Setting\\DisplayBoard";
    // Fixes the settings a new board starts with. The expected file new/group.002 contains such a
    // board, so changing a number here changes what that test must find.
    for (auto [name, v1, v2] : std::initializer_list<std::tuple<const char*, uint32_t, uint32_t>>{
             {"DisplayMode1", 0, 1}, {"DisplayMode2", 0, 2}, {"ZoomRate", 0, 1},
             {"BgColor", 82, 66}, {"FontColor", 71, 79}, {"Scroll", 1, 0}}) {
      SetRegDword(b, std::string(name) + "#1", v1);
      SetRegDword(b, std::string(name) + "#2", v2);
    }
  }
  std::string GroupDir() const { return TKorvRegDat::GetGroupDir(); }
  std::string GroupFile(const std::string& id) const { return GroupDir() + "/group." + id; }
  // The full fixture: group 001 with its item files, calendars and schedules.
  void PutFullFixture() const {
    // Each fixture folder maps to the folder of the same name under lib. The services' copies are
    // not put in place, so one found later was made by a save or by the test itself.
    for (const char* sub : {"group", "calender", "schedule"})
      for (const auto& e : fs::directory_iterator(DataDir() + "/full/" + sub))
        korv::test::WriteFileBytes(InstallPath(std::string("lib/") + sub + "/" + e.path().filename().string()),
                                   korv::test::ReadFileBytes(e.path()));
  }
  // Items are read by TKorvNet::Load with both the group file and the net id. Exceptions pass
  // through, which lets the failure tests wrap a call to this in ErrorOf.
  std::unique_ptr<TKorvNet> LoadNet(const std::string& group, const std::string& net) const {
    auto n = std::make_unique<TKorvNet>(group);
    n->Load(GroupFile(group), net);
    return n;
  }
  void WriteGroup(const std::string& id, std::string_view utf8) const { WriteText(GroupFile(id), utf8); }
};

// ---------------------------------------------------------------------------

TEST_F(NetdatTest, FullFixtureLoadsEveryKindAndSavesUnchanged) {
  TKorvStoreTurn turn(kNetRecord);  // one writer: its loads and saves in one turn
  PutFullFixture();
  // The group object gives its settings and a view of each net with id and comment. The nets with
  // their items are loaded separately below.
  TKorvGroup group("001");
  group.Load(GroupDir());
  EXPECT_EQ(group.Title, "障害通知グループ");
  EXPECT_EQ(group.CalenderType, 1);
  EXPECT_EQ(group.ScheduleType, 2);
  EXPECT_EQ(group.ScheduleRef, "002");
  ASSERT_EQ(group.Count(), 2);
  EXPECT_EQ(group[0]->NetId, "0001");
  EXPECT_EQ(group[0]->Comment, "サーバ障害");
  EXPECT_EQ(group[1]->NetId, "0002");

  auto net = LoadNet("001", "0001");
  EXPECT_FALSE(net->IsNew);
  EXPECT_EQ(net->ReNotify, 3);
  EXPECT_TRUE(net->UseTP);
  EXPECT_FALSE(net->NoConfirm);
  EXPECT_EQ(net->NewDesktopMsgText, "/opt/korvane/msg/alert.txt");
  EXPECT_EQ(net->NewDesktopMsgSeverity, 6);
  EXPECT_TRUE(net->NewDesktopMsgNoWaitForCompletion);
  EXPECT_EQ(net->CalenderRef, "0002");
  EXPECT_EQ(net->ReplyRequestMsg, "返信してください");
  // The checks that follow address items by position, so the order of entries in the fixture is
  // part of the test.
  ASSERT_EQ(net->Count(), 12);

  // One of each kind, with the values of the fixture.
  EXPECT_EQ(Dump(*net->Get(0)), "山田|0|電話|山田|0|");
  EXPECT_EQ(Dump(*net->Get(1)), "佐藤|6|新デスクトップ通知|佐藤|6|");
  auto* cmd = dynamic_cast<TKorvNetItemCmd*>(net->Get(2));
  ASSERT_TRUE(cmd);
  // Neighbouring numbers run together in the dump. "13" is ListedCommand 1 and CommandNoMode 3;
  // "21103" is time 2, unit 1, return type 1, minimum 0 and maximum 3. Of the actions,
  // "14/usr/bin/notify ok" is active with type 4, and "01" is inactive with type 1 and no command.
  EXPECT_EQ(Dump(*cmd),
            "|256|コマンド|再起動|4|/usr/bin/restart --now|再起動|/usr/bin/restart --now|13|"
            "CMD_0001_000000123.001|21103|14/usr/bin/notify ok|01");
  auto* lamp = dynamic_cast<TKorvNetItemPLanp*>(net->Get(3));
  // The casts give null for another kind, so each is asserted before its fields are read.
  ASSERT_TRUE(lamp);
  EXPECT_EQ(lamp->RelayNo, "1,3");
  EXPECT_EQ(lamp->Password, "QkVBQ09OLVBBU1M");
  EXPECT_EQ(Cal(lamp->Calender.get()), "1000001/2024-1-1o");
  ASSERT_TRUE(lamp->Schedule);
  EXPECT_TRUE(lamp->Schedule->Get(0, 12, korv::DayType::DayOff));
  // Sound action 2, file 5 and count 3, folded as 2 * 100 + 5 * 10 + 3.
  EXPECT_EQ(lamp->SoundAction * 100 + lamp->SoundFileNo * 10 + lamp->SoundCount, 253);
  EXPECT_EQ(lamp->GetSummary(), "赤を点灯,黄を消灯,緑を点滅1,青を点滅2,ブザーをパターン2で鳴動");
  auto* web = dynamic_cast<TKorvNetItemWeb*>(net->Get(4));
  ASSERT_TRUE(web);
  EXPECT_EQ(web->WebImageType, 1);
  EXPECT_TRUE(web->AutoRead);
  auto* board = dynamic_cast<TKorvNetItemBoard*>(net->Get(5));
  ASSERT_TRUE(board);
  EXPECT_EQ(board->Options[0]->Message, "障害発生");
  EXPECT_EQ(board->Options[0]->AutoOffTime, 15);
  EXPECT_FALSE(board->Options[1]->Enabled);
  EXPECT_EQ(board->Options[1]->FontColor, 1);
  auto* desk = dynamic_cast<TKorvNetItemDesktop*>(net->Get(6));
  ASSERT_TRUE(desk);
  // FileNo comes from the entry line and matches the digits in the detail file's name,
  // DESKTOP_0001_000000789.001.
  EXPECT_EQ(desk->FileNo, 789);
  EXPECT_EQ(desk->NotifyPortNo, "39001");
  ASSERT_EQ(desk->Notifies.Count(), 2);
  EXPECT_TRUE(desk->Notifies[0]->Local);
  EXPECT_EQ(desk->Notifies[1]->Addr, "pc01.example.local");
  EXPECT_EQ(desk->Frames[2]->FrameImage, "frame.bmp");
  EXPECT_EQ(desk->PlampMsgBackColor, (std::array<int, 3>{0, 0, 128}));
  EXPECT_EQ(desk->ReadMsg, "読み上げ");
  EXPECT_TRUE(desk->Calender);
  auto* confirm = dynamic_cast<TKorvNetItemMailConfirm*>(net->Get(7));
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->SelectUsers, (std::vector<std::string>{"山田", "佐藤"}));
  EXPECT_EQ(confirm->GetSummary(), "選択されたユーザが開封するまで5分待つ");
  auto* mail = dynamic_cast<TKorvNetItemMailGroup*>(net->Get(8));
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->ToList.Count(), 2);
  EXPECT_EQ(mail->ToList[0]->Addr, "山田");
  EXPECT_TRUE(mail->ToList[0]->UseUserSchedule);
  EXPECT_EQ(mail->BccList[0]->Addr, "audit@example.com");
  EXPECT_TRUE(mail->Schedule);
  auto* iptel = dynamic_cast<TKorvNetItemIpTelGroup*>(net->Get(9));
  ASSERT_TRUE(iptel);
  EXPECT_EQ(iptel->Entries, (std::vector<std::string>{"0,2,山田,0", "1,0,0312345678,0"}));
  // Fields after the known ones are kept as they stand, which the byte comparison below needs.
  EXPECT_EQ(iptel->ExtraFields, (std::vector<std::string>{"拡張"}));
  EXPECT_EQ(iptel->FileNo, 654);
  auto* im = dynamic_cast<TKorvNetItemSipImGroup*>(net->Get(10));
  ASSERT_TRUE(im);
  EXPECT_EQ(im->IMMessage, "障害が発生しました");
  ASSERT_EQ(im->Entries.Count(), 2);
  EXPECT_TRUE(im->Entries[0]->UseTel3);
  EXPECT_TRUE(im->Entries[1]->UseUserSchedule);
  EXPECT_EQ(Dump(*net->Get(11)), "鈴木|2|メール|鈴木|2|");

  auto spare = LoadNet("001", "0002");
  // Taken before the saves, since Save may change the objects, for example by drawing names. The
  // comparison at the end is then with what was loaded.
  const std::string before = Dump(*net) + "\n" + Dump(*spare);

  // Saving everything back gives the fixture byte for byte, the keys of
  // other programs included.
  group.SaveSettings(GroupDir());
  // Both nets live in the same group file as the settings saved just above. Each save must replace
  // its own sections and leave the rest, or the byte comparison fails.
  net->Save();
  spare->Save();
  // Goes through the fixture's files, so it covers the group file and the detail files of the
  // items alike.
  for (const auto& e : fs::directory_iterator(DataDir() + "/full/group")) {
    SCOPED_TRACE(e.path().filename().string());
    EXPECT_EQ(Bytes(GroupDir() + "/" + e.path().filename().string()), korv::test::ReadFileBytes(e.path()));
  }
  // These copies did not exist before the saves. Writing an item with a calendar or schedule
  // creates them along with the item's own file.
  for (const char* name : {"0001_P000000456.001", "0001_D000000789.001"})
    EXPECT_TRUE(Exists(InstallPath(std::string("service/lib/calender/") + name))) << name;
  for (const char* name : {"0001_P000000456.001", "0001_M000000321.001"})
    EXPECT_TRUE(Exists(InstallPath(std::string("service/lib/schedule/") + name))) << name;

  // And what was saved loads into equal objects.
  EXPECT_EQ(Dump(*LoadNet("001", "0001")) + "\n" + Dump(*LoadNet("001", "0002")), before);
}

TEST_F(NetdatTest, FreshFilesHaveTheDocumentedLayout) {
  // Settings of a new group.
  TKorvGroup g3("003");
  g3.Title = "新しいグループ";
  g3.CalenderType = 1;
  g3.ScheduleType = 2;
  g3.ScheduleRef = "005";
  // Writes a group file that did not exist, so the layout, including the order of keys, comes
  // entirely from the code and is compared with a file written by hand.
  g3.Save(GroupDir());
  EXPECT_EQ(Bytes(GroupFile("003")), Data("new/settings.003"));

  // A new net in a new group with items whose whole state is the entry line.
  TKorvGroup g2("002");
  g2.Title = "テスト";
  // Comes before the net is saved, so that the settings are the first section. Readers of a group
  // skip the first section whatever its name, and a net in that place would not be listed.
  g2.SaveSettings(GroupDir());
  TKorvNet net("002");
  // A net built in memory needs its file name and id set by hand; for a loaded net Load has both
  // from its arguments. Without an id Save refuses.
  net.FileName = GroupFile("002");
  net.NetId = "0001";
  net.Comment = "新しい連絡網";
  auto user = std::make_unique<TKorvNetItem>();
  user->Name = "田中";
  net.Add(std::move(user));
  // Lamp, web and board are added as created. Their defaults are therefore part of the expected
  // bytes, the board's coming from the registry values in SetUp.
  net.Add(std::make_unique<TKorvNetItemPLanp>());
  net.Add(std::make_unique<TKorvNetItemWeb>());
  net.Add(std::make_unique<TKorvNetItemBoard>());
  net.Save();
  // The first successful save ends the new state.
  EXPECT_FALSE(net.IsNew);
  EXPECT_EQ(Bytes(GroupFile("002")), Data("new/group.002"));

  // Detail files of new items: the name drawn, then the layout.
  const std::string netFile = GroupFile("002");
  // at() throws for a line with too few fields, which fails the test instead of reading past the
  // end.
  auto nameOf = [](const std::string& line, size_t field) { return KorvSplitCommaText(line).at(field); };

  TKorvNetItemCmd cmd;
  // One active action whose command contains quotes and one empty action, so the expected file
  // shows both the quoting and how defaults are stored.
  for (auto [doAction, type, line] : {std::tuple{true, 2, "/usr/bin/logger \"failed\""}, std::tuple{false, 0, ""}}) {
    auto a = std::make_unique<TKorvNetItemCmdRtnAction>();
    a->DoAction = doAction;
    a->CommandType = type;
    a->CommandLine = line;
    cmd.Actions.Add(std::move(a));
  }
  std::string entry = cmd.Write(netFile, "0001", "002");
  EXPECT_TRUE(std::regex_match(cmd.CommandFile, std::regex(R"(CMD_0001_\d{9}\.002)"))) << cmd.CommandFile;
  // Names the layout of a new command's line: empty name, kind 256, the default title, no command,
  // the two zero flags, and the file name drawn during this same Write.
  EXPECT_EQ(entry, ",256,コマンド,,0,0," + cmd.CommandFile);
  EXPECT_EQ(Bytes(GroupDir() + "/" + cmd.CommandFile), Data("new/command"));

  TKorvNetItemDesktop desk;
  auto dest = std::make_unique<TKorvDesktopItemNotify>();
  dest->AllowCancel = true;
  dest->Addr = "pc01";
  desk.Notifies.Add(std::move(dest));
  entry = desk.Write(netFile, "0001", "002");
  std::smatch m;
  // An assertion that stops the test, because the captured digits are used in the next line. stoi
  // drops the leading zeros, so "000000042" would give 42, comparable with FileNo.
  ASSERT_TRUE(std::regex_match(desk.DetailFile, m, std::regex(R"(DESKTOP_0001_(\d{9})\.002)"))) << desk.DetailFile;
  EXPECT_EQ(std::stoi(m[1]), desk.FileNo);
  EXPECT_EQ(nameOf(entry, 8), std::to_string(desk.FileNo));
  EXPECT_EQ(Bytes(GroupDir() + "/" + desk.DetailFile), Data("new/desktop"));

  TKorvNetItemMailGroup mail;
  // A mail group without addresses still gets a detail file, and the name drawn for it appears in
  // field 3 of the line.
  entry = mail.Write(netFile, "0001", "002");
  EXPECT_TRUE(std::regex_match(mail.DetailFile, std::regex(R"(MAILGRP_0001_\d{9}\.002)"))) << mail.DetailFile;
  EXPECT_EQ(nameOf(entry, 3), mail.DetailFile);
  EXPECT_EQ(Bytes(GroupDir() + "/" + mail.DetailFile), Data("new/mailgroup"));

  TKorvNetItemSipImGroup im;
  auto taro = std::make_unique<TKorvSipImGroupNotify>();
  taro->UserName = "Taro";
  taro->UseTel1 = taro->UseTel3 = true;
  im.Entries.Add(std::move(taro));
  im.Write(netFile, "0001", "002");
  EXPECT_TRUE(std::regex_match(im.DetailFile, std::regex(R"(SIPIMGRP_0001_\d{9}\.002)"))) << im.DetailFile;
  EXPECT_EQ(Bytes(GroupDir() + "/" + im.DetailFile), Data("new/sipim"));
}

TEST_F(NetdatTest, SaveKeepsUnknownKeysAndDropsWhatItReplaces) {
  TKorvStoreTurn turn(kNetRecord);  // one writer: its loads and saves in one turn
  WriteGroup("001",
             "[Settings]\nTitle=t\nLegacy=1\n"
             "[MCONF_001_0001_50]\nSelectUserCount=1\nSelectUser_0=古い\n"
             "[0001]\nComment=c\nCount=2\nEntry0=a,0\nEntry1=b,1\nEntry2=stale,0\nentry7=gone,0\n"
             "Extension=x y\nCount2=5\n"
             "[MCONF_001_0002_01]\nSelectUserCount=0\n"
             "[MCONF_001_00010_01]\nSelectUserCount=0\n"
             "[Other]\nKey=v\n");
  auto net = LoadNet("001", "0001");
  // Count limits what is loaded: Entry2 and entry7 lie beyond it and never become items.
  ASSERT_EQ(net->Count(), 2);
  // Moves "b,1" to the front. On saving, entries are numbered anew from 0, so it ends up under
  // Entry0.
  net->Delete(0);
  net->Save();
  std::vector<std::string> keys, sections;
  TKorvIniFile file(GroupFile("001"));
  file.ReadSection("0001", keys);
  // 33 keys of the net itself, then Count, Entry0, Extension and Count2. The entries beyond the
  // count are gone, entry7 in lower case too, while Count2 stays since it merely resembles a key
  // the net owns.
  EXPECT_EQ(keys.size(), 37u);  // every net key, Count, one entry, the two kept
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"Count", "Entry0", "Extension", "Count2"}));
  EXPECT_EQ(file.ReadString("0001", "Entry0", ""), "b,1");
  EXPECT_EQ(file.ReadString("0001", "Extension", ""), "x y");
  file.ReadSections(sections);
  // The stale selection of this net goes; those of net 0002 and of net
  // 00010 (another prefix) stay, as do foreign sections and keys.
  EXPECT_EQ(sections, (std::vector<std::string>{"Settings", "MCONF_001_0002_01", "MCONF_001_00010_01", "Other",
                                                "0001"}));
  EXPECT_EQ(file.ReadString("Settings", "Legacy", ""), "1");
}

TEST_F(NetdatTest, PasswordsAreStoredOnlyEnciphered) {
  const std::string lampSecret = "lamp-Secret-1", agentSecret = "agent-Secret-2", cmdSecret = "cmd-Secret-3";
  TKorvCrypt crypt;
  TKorvGroup("001").SaveSettings(GroupDir());
  {
    // The scope ends before the checks, so what they find can come only from the files.
    TKorvNet net("001");
    net.FileName = GroupFile("001");
    net.NetId = "0001";
    auto lamp = std::make_unique<TKorvNetItemPLanp>();
    lamp->IsRemote = true;
    // Password fields hold the enciphered form in memory as well. Whoever sets one has to encode
    // it first, since the item writes the text as it is.
    lamp->Password = crypt.Encode(lampSecret);
    auto board = std::make_unique<TKorvNetItemBoard>();
    board->AgentPassword = crypt.Encode(agentSecret);
    board->CmdPassword = crypt.Encode(cmdSecret);
    net.Add(std::move(lamp));
    net.Add(std::move(board));
    net.Save();
    // A copy of the group carries the stored form, never the clear text.
    TKorvGroup src("001"), dst("002");
    src.Load(GroupDir());
    // CopyFrom writes the new group's files itself; no save of dst follows.
    dst.CopyFrom(src, GroupDir());
  }
  for (const std::string id : {"001", "002"}) {
    const std::string bytes = Bytes(GroupFile(id));
    // Searched in the raw bytes of the whole file, not in a parsed value, so a clear text under
    // another key or section would be found too.
    for (const std::string& secret : {lampSecret, agentSecret, cmdSecret})
      EXPECT_EQ(bytes.find(secret), std::string::npos) << id << " " << secret;
    auto net = LoadNet(id, "0001");
    // The cast to a reference throws for another kind of item, so no null check is needed.
    EXPECT_EQ(crypt.Decode(dynamic_cast<TKorvNetItemPLanp&>(*net->Get(0)).Password), lampSecret);
    auto& board = dynamic_cast<TKorvNetItemBoard&>(*net->Get(1));
    EXPECT_EQ(crypt.Decode(board.AgentPassword), agentSecret);
    EXPECT_EQ(crypt.Decode(board.CmdPassword), cmdSecret);
  }
}

TEST_F(NetdatTest, CopyingAGroupGivesTheCopyFilesOfItsOwn) {
  PutFullFixture();
  // Path and bytes of the files in the three folders before the copy. Besides the group file this
  // covers item files, calendars and schedules, which a copy could overwrite by reusing a name.
  std::map<std::string, std::string> sourceFiles;
  for (const char* sub : {"group", "calender", "schedule"})
    for (const auto& e : fs::directory_iterator(InstallPath(std::string("lib/") + sub)))
      sourceFiles[e.path().string()] = Bytes(e.path().string());

  TKorvGroup src("001"), dst("005");
  src.Load(GroupDir());
  dst.CopyFrom(src, GroupDir());

  // The source is untouched.
  for (const auto& [path, bytes] : sourceFiles) EXPECT_EQ(Bytes(path), bytes) << path;

  // Loaded from disk into a new object, so the checks see what CopyFrom stored and not what dst
  // holds in memory.
  TKorvGroup copy("005");
  copy.Load(GroupDir());
  EXPECT_EQ(copy.Title, "障害通知グループ");
  EXPECT_EQ(copy.ScheduleRef, "002");
  ASSERT_EQ(copy.Count(), 2);
  for (const std::string id : {"0001", "0002"}) {
    auto a = LoadNet("001", id), b = LoadNet("005", id);
    // The source's dump starts "0001|001|". Position 4 + 1 = 5 is where its group id begins, and
    // replacing those three characters by "005" gives the text expected of the copy. File names
    // are "*" on both sides, everything else has to match.
    EXPECT_EQ(Dump(*b, false), Dump(*a, false).replace(a->NetId.size() + 1, 3, "005"));
  }
  auto net = LoadNet("005", "0001");
  // An empty name would give the path of the folder itself, which exists, so the existence checks
  // would pass for an item without a file. The check for an empty name prevents that.
  auto fileOf = [](const std::string& dir, const std::string& name) {
    EXPECT_FALSE(name.empty());
    return dir + "/" + name;
  };
  auto& cmd = dynamic_cast<TKorvNetItemCmd&>(*net->Get(2));
  // The extension is the new group's id while the net id stays, because a copied net keeps its
  // number inside the new group.
  EXPECT_TRUE(std::regex_match(cmd.CommandFile, std::regex(R"(CMD_0001_\d{9}\.005)")));
  EXPECT_TRUE(Exists(fileOf(GroupDir(), cmd.CommandFile)));
  auto& lamp = dynamic_cast<TKorvNetItemPLanp&>(*net->Get(3));
  EXPECT_TRUE(std::regex_match(lamp.CalenderFile, std::regex(R"(0001_P\d{9}\.005)")));
  // Calendar and schedule were drawn in one write and share a name again, as they do for a new
  // lamp.
  EXPECT_EQ(lamp.ScheduleFile, lamp.CalenderFile);
  auto& desk = dynamic_cast<TKorvNetItemDesktop&>(*net->Get(6));
  EXPECT_TRUE(std::regex_match(desk.DetailFile, std::regex(R"(DESKTOP_0001_\d{9}\.005)")));
  EXPECT_TRUE(Exists(fileOf(TKorvRegDat::GetCalenderDir(), desk.CalenderFile)));
  auto& confirm = dynamic_cast<TKorvNetItemMailConfirm&>(*net->Get(7));
  EXPECT_TRUE(std::regex_match(confirm.UserSection, std::regex(R"(MCONF_005_0001_\d\d)")));
  for (int i : {8, 9, 10}) {
    // Positions 8, 9 and 10 hold the mail, IP telephone and IM groups. They have a DetailFile each
    // but are cast to their own classes to reach it.
    std::string detail = i == 8 ? dynamic_cast<TKorvNetItemMailGroup&>(*net->Get(i)).DetailFile
                         : i == 9 ? dynamic_cast<TKorvNetItemIpTelGroup&>(*net->Get(i)).DetailFile
                                  : dynamic_cast<TKorvNetItemSipImGroup&>(*net->Get(i)).DetailFile;
    EXPECT_TRUE(std::regex_search(detail, std::regex(R"(^[A-Z]+_0001_\d{9}\.005$)"))) << detail;
    EXPECT_TRUE(Exists(fileOf(GroupDir(), detail)));
  }
}

TEST_F(NetdatTest, DeletingANetRemovesTheFilesItsItemsOwn) {
  PutFullFixture();
  // The service copies are never deleted here.
  korv::test::WriteFileBytes(InstallPath("service/lib/calender/0001_P000000456.001"), "copy");
  // Takes away one detail file beforehand, so that the deletion runs into a file that is not there
  // and must report it and go on.
  fs::remove(GroupDir() + "/DESKTOP_0001_000000789.001");
  std::vector<std::string> reports;
  // The reporter outlives this test and refers to the local vector, so it has to be reset before
  // reports goes out of scope.
  SetNetErrorReporter([&](const std::string& text) { reports.push_back(text); });

  TKorvGroup group("001");
  group.DeleteNet(GroupDir(), "0001");
  SetNetErrorReporter(nullptr);

  // Exactly one message, for the file removed above. The files checked next are gone all the same,
  // so one failure does not stop the remaining deletions.
  EXPECT_EQ(reports, (std::vector<std::string>{"ファイルの削除に失敗しました.\nファイル名: DESKTOP_0001_000000789.001"}));
  for (const char* f : {"group/CMD_0001_000000123.001", "group/MAILGRP_0001_000000321.001",
                        "group/IPTELGRP_0001_000000654.001", "group/SIPIMGRP_0001_000000987.001",
                        "calender/0001_P000000456.001", "calender/0001_D000000789.001",
                        "schedule/0001_P000000456.001", "schedule/0001_M000000321.001"})
    EXPECT_FALSE(Exists(InstallPath(std::string("lib/") + f))) << f;
  EXPECT_TRUE(Exists(InstallPath("service/lib/calender/0001_P000000456.001")));
  std::vector<std::string> sections;
  TKorvIniFile(GroupFile("001")).ReadSections(sections);
  // The net's section and its mail confirmation selection are removed; the selection of net 0002
  // stays, since the net id is part of the section name.
  EXPECT_EQ(sections, (std::vector<std::string>{"Settings", "0002", "MCONF_001_0002_03"}));
  EXPECT_EQ(LoadNet("001", "0002")->Count(), 1);

  // DeleteItem hands the item over and leaves the rest of the list.
  auto net = LoadNet("001", "0002");
  TKorvNetItem* item = net->Get(0);
  // Ownership passes to the caller, so the item stays valid after it has left the list, which the
  // last check of this test relies on.
  std::unique_ptr<TKorvNetItem> taken = net->DeleteItem(item);
  EXPECT_EQ(taken.get(), item);
  EXPECT_EQ(net->Count(), 0);
  TKorvIniFile(GroupFile("001")).ReadSections(sections);
  // The selection section disappears from the file at once, without a save of the net. The section
  // 0002 is still there and is changed only by a later Save.
  EXPECT_EQ(sections, (std::vector<std::string>{"Settings", "0002"}));
  // The item is no longer in the list, so there is nothing to hand over and the result is null.
  EXPECT_EQ(net->DeleteItem(item), nullptr);
}

TEST_F(NetdatTest, EntryLinesChooseTheItemClassOrFail) {
  const std::string format = std::string(kNetReadErrorPrefix) + std::string(kNetFormatErrorText);
  // Rows with an error leave kinds empty, because the items of a failed load are not looked at.
  struct Case {
    const char* entries;  // Count and Entry keys
    std::string error;    // "" when the load succeeds
    const char* kinds;    // GetKindName of the items read
  };
  // Codes 0 to 6 make plain items and 256 to 264 the special kinds; 7, 255, 265 and 300 lie just
  // outside or beyond them and are refused. A code of -1 is passed over without an error and
  // without an item. A gap counts as malformed: with Count=3 and no Entry1 the net does not load,
  // unlike the lists in detail files, where empty entries are skipped.
  const Case cases[] = {
      {"Count=3\nEntry0=Taro,0\nEntry1=Hana,5\nEntry2=Ken,6\n", "", "電話,エージェント,新デスクトップ通知"},
      {"Count=1\nEntry0=x,-1\n", "", ""},
      {"Count=1\nEntry0=,263\n", "", "IP電話グループ"},
      {"Count=1\nEntry0=x,7\n", format, ""},
      {"Count=1\nEntry0=x,255\n", format, ""},
      {"Count=1\nEntry0=x,265\n", format, ""},
      {"Count=1\nEntry0=x,300\n", format, ""},
      {"Count=1\nEntry0=Taro\n", format, ""},
      {"Count=3\nEntry0=a,0\nEntry2=c,0\n", format, ""},
      {"Count=1\nEntry0=x,abc\n", std::string(kNetReadErrorPrefix) + "'abc' is not a valid integer value", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    WriteGroup("001", std::string("[Settings]\n[0001]\n") + c.entries);
    TKorvNet net("001");
    std::string error = ErrorOf([&] { net.Load(GroupFile("001"), "0001"); });
    EXPECT_EQ(error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_FALSE(net.IsNew);
    std::string kinds;
    // Puts a comma before each name except the first, to match the form used in the table.
    for (const auto& item : net) kinds += (kinds.empty() ? "" : ",") + item->GetKindName();
    EXPECT_EQ(kinds, c.kinds);
  }
  // Loading again replaces the items.
  WriteGroup("001", "[Settings]\n[0001]\nCount=2\nEntry0=a,0\nEntry1=b,1\n");
  TKorvNet twice("001");
  twice.Load(GroupFile("001"), "0001");
  twice.Load(GroupFile("001"), "0001");
  EXPECT_EQ(twice.Count(), 2);
  // An empty net section reads as the defaults.
  WriteGroup("001", "[Settings]\n[0001]\n");
  TKorvStoreTurn turn526(kNetRecord);  // loaded and saved as one writer
  TKorvNet net("001");
  net.Load(GroupFile("001"), "0001");
  // The default net has an empty id, so its dump begins with "|". Replacing that one character by
  // "0001|" gives the text of a net that differs in its id alone.
  EXPECT_EQ(Dump(net), Dump(TKorvNet("001")).replace(0, 1, "0001|"));
}

TEST_F(NetdatTest, FailureMessagesFollowTheOneRule) {
  // Inner class-library messages reach the caller unchanged.
  WriteGroup("001", "[Settings]\n[0001]\nCount=1\nEntry0=,262,m,,0,missing.cal,0,,1\n");
  // Field 5 names a calendar that is not there, and the text arrives without the net prefix. The
  // patrol lamp answers the same situation with the general format message, so the wording depends
  // on the item kind.
  EXPECT_EQ(ErrorOf([&] { LoadNet("001", "0001"); }),
            "カレンダーファイル：" + TKorvRegDat::GetCalenderDir() + "/missing.cal が見つかりません");
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\DisplayBoard"));
  WriteGroup("001", "[Settings]\n[0001]\nCount=1\nEntry0=,259\n");
  // The message arises while the board item is being made, before its short line could be judged,
  // and is passed on unchanged.
  EXPECT_EQ(ErrorOf([&] { LoadNet("001", "0001"); }),
            KorvKeyOpenErrorText(std::string(kKorvRootKey) + "\\Setting\\DisplayBoard"));

  // Other failures come behind the operation's prefix.
  fs::create_directories(GroupFile("009"));
  // group.009 is a folder here, so opening it as a file fails for a reason outside the class
  // library.
  std::string e = ErrorOf([&] { TKorvGroup("009").Load(GroupDir()); });
  EXPECT_EQ(e.rfind(std::string(kGroupReadErrorPrefix), 0), 0u) << e;
  // There must be a cause behind the prefix. The text itself comes from the system and is not
  // compared.
  EXPECT_GT(e.size(), kGroupReadErrorPrefix.size());
  e = ErrorOf([&] { LoadNet("009", "0001"); });
  EXPECT_EQ(e.rfind(std::string(kNetReadErrorPrefix), 0), 0u) << e;
  e = ErrorOf([&] { TKorvGroupList().LoadFromDir(GroupFile("001")); });  // a file, not a folder
  EXPECT_EQ(e.rfind(std::string(kGroupListReadErrorPrefix), 0), 0u) << e;
  EXPECT_GT(e.size(), kGroupListReadErrorPrefix.size());

  TKorvNet unnamed("001");
  // The id is checked before a file is touched; this net has no file name either, and it is the id
  // that is reported.
  EXPECT_EQ(ErrorOf([&] { unnamed.Save(); }), kNetIdErrorText);

  // A group id never leads out of the group folder.
  EXPECT_EQ(ErrorOf([&] { TKorvGroup("../x").SaveSettings(GroupDir()); }),
            "グループファイル名に使用できない名前です: group.../x");
  EXPECT_FALSE(Exists(InstallPath("lib/x")));
}

TEST_F(NetdatTest, AFailingItemLeavesTheSavedNetIntact) {
  TKorvStoreTurn turn(kNetRecord);  // one writer: its loads and saves in one turn
  WriteGroup("001", "[Settings]\n[0001]\nComment=old\nCount=1\nEntry0=Taro,0\n");
  // The reference for the whole file, so that even a half-written change next to the net would
  // show.
  const std::string before = Bytes(GroupFile("001"));
  auto net = LoadNet("001", "0001");
  net->Comment = "new";
  auto lamp = std::make_unique<TKorvNetItemPLanp>();
  lamp->Calender = std::make_unique<TKorvCalender>();
  // A name that is already set is used as it is and not drawn, which is how this one reaches the
  // check of file names during Save.
  lamp->CalenderFile = "../escape";
  // Ownership goes to the net in the next line. The plain pointer stays good as long as net keeps
  // the item.
  TKorvNetItemPLanp* p = lamp.get();
  net->Add(std::move(lamp));
  EXPECT_EQ(ErrorOf([&] { net->Save(); }), "カレンダーファイル名に使用できない名前です: ../escape");
  EXPECT_EQ(p->CalenderFile, "");  // emptied, so the next save draws a fresh name
  // Save prepares the items' lines before it replaces the stored net. An item that throws
  // therefore leaves the old comment and the old entry in the file.
  EXPECT_EQ(Bytes(GroupFile("001")), before);
  EXPECT_FALSE(Exists(InstallPath("lib/escape")));

  // The same object is saved again without repair: with its name emptied, the lamp now draws a
  // regular one. The new comment and the user item that were held back go in with it.
  net->Save();
  auto again = LoadNet("001", "0001");
  EXPECT_EQ(again->Comment, "new");
  ASSERT_EQ(again->Count(), 2);
  EXPECT_TRUE(std::regex_match(dynamic_cast<TKorvNetItemPLanp&>(*again->Get(1)).CalenderFile,
                               std::regex(R"(0001_P\d{9}\.001)")));
}

TEST_F(NetdatTest, TwoProcessesSavingNetsOfOneGroupLoseNothing) {
  // A group of its own: the installation's example group 001 has a net 0001.
  TKorvGroup("002").SaveSettings(GroupDir());
  const std::string path = GroupFile("002");
  // The path and the id are captured by value, so each child works with copies that do not depend
  // on this call still running.
  auto writer = [path](const std::string& netId) {
    return korv::test::ForkChild([path, netId] {
      // An exception must not leave the child's function. It becomes exit code 1, which WaitChild
      // reports to the parent.
      try {
        for (int round = 0; round < 5; ++round) {
          // Taken before Load and held until Save is done. If it covered just the save, the other
          // process could write in between and its net, stored in the same file, could be
          // overwritten by older content.
          TKorvStoreTurn turn(kNetRecord);
          TKorvNet net("002");
          // In the first round the net is not in the file yet and loads with defaults; later
          // rounds find the items added before and add one more.
          net.Load(path, netId);
          net.Comment = "round " + std::to_string(round);
          auto item = std::make_unique<TKorvNetItemMailConfirm>();
          // A mail confirmation also writes a section of its own outside the net's section, so a
          // lost update would show there too.
          item->SelectUsers = {"u" + netId};
          net.Add(std::move(item));
          net.Save();
        }
        return 0;
      } catch (const std::exception&) {
        return 1;
      }
    });
  };
  // Both children are started before the first wait, so that their rounds can overlap.
  auto a = writer("0001"), b = writer("0002");
  EXPECT_EQ(korv::test::WaitChild(a), 0);
  EXPECT_EQ(korv::test::WaitChild(b), 0);
  TKorvGroup group("002");
  group.Load(GroupDir());
  ASSERT_EQ(group.Count(), 2);
  for (const std::string id : {"0001", "0002"}) {
    auto net = LoadNet("002", id);
    // Rounds run from 0 to 4. The last comment together with five items shows that no round was
    // lost.
    EXPECT_EQ(net->Comment, "round 4");
    ASSERT_EQ(net->Count(), 5);
    for (const auto& item : *net)
      EXPECT_EQ(dynamic_cast<TKorvNetItemMailConfirm&>(*item).SelectUsers, (std::vector<std::string>{"u" + id}));
  }
}

// ---------------------------------------------------------------------------
// Group lists and views

TEST_F(NetdatTest, GroupListsAndViews) {
  const std::string a = (Install() / "ga").string(), b = (Install() / "gb").string();
  // Created out of order on purpose; the list has to come back sorted by id.
  for (const char* id : {"003", "001", "002"})
    WriteText(a + "/group." + id, std::string("[Settings]\nTitle=g") + id + "\n");
  WriteText(a + "/notagroup.004", "[Settings]\n");
  // A folder whose name looks like a group file. It must be left out, as must notagroup.004 with
  // its wrong beginning.
  fs::create_directories(a + "/group.dir");
  TKorvGroupList list;
  list.LoadFromDir(a);
  std::vector<std::string> ids;
  for (const auto& g : list) ids.push_back(g->GroupId + ":" + g->Title);
  EXPECT_EQ(ids, (std::vector<std::string>{"001:g001", "002:g002", "003:g003"}));
  EXPECT_EQ(list.FindById("002"), list.Get(1));
  // The id is compared as text, so "02" does not find "002".
  EXPECT_EQ(list.FindById("02"), nullptr);
  EXPECT_EQ(list.Get(0)->Count(), 0);  // settings only

  // The id is up to three characters after the first full stop.
  WriteText(b + "/group.1", "[Settings]\nTitle=one\n");
  WriteText(b + "/group.0010", "[Settings]\nTitle=ten\n");
  list.LoadFromDir(b);
  ids.clear();
  for (const auto& g : list) ids.push_back(g->GroupId + ":" + g->Title);
  // group.0010 is listed under the cut id "001", and the title "ten" does not appear with it. As
  // text "001" sorts before "1". The three groups loaded before are gone, since each load replaces
  // the list.
  EXPECT_EQ(ids, (std::vector<std::string>{"001:", "1:one"}));
  list.LoadFromDir((Install() / "none").string());
  // A folder that does not exist gives an empty list and no error. A plain file in its place
  // raises, as FailureMessagesFollowTheOneRule shows.
  EXPECT_EQ(list.Count(), 0);

  // Views: the first section is skipped whatever its name; MCONF_ in
  // capitals is no net, mconf_ is.
  WriteGroup("007",
             "[0009]\nComment=hidden\n[0001]\nComment=first\n[MCONF_007_0001_00]\nSelectUserCount=0\n"
             "[mconf_x]\nComment=lower\n[0002]\n");
  TKorvGroup g("007");
  g.Load(GroupDir());
  ids.clear();
  for (const auto& v : g) ids.push_back(v->NetId + ":" + v->Comment);
  // 0009 is missing because it is the first section, which is taken for the settings. The empty
  // section 0002 is still a net, with an empty comment.
  EXPECT_EQ(ids, (std::vector<std::string>{"0001:first", "mconf_x:lower", "0002:"}));

  // A missing group file reads as the defaults and no nets.
  TKorvGroup missing("998");
  missing.Load(GroupDir());
  EXPECT_EQ(missing.Count(), 0);
  EXPECT_EQ(missing.Title, "");

  // The default group (the installation starts with 001).
  EXPECT_EQ(TKorvGroupList::GetDefaultGroup(), "001");
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "DefaultGroup"));
  // A missing registry value means no default group and gives an empty id, not an error.
  EXPECT_EQ(TKorvGroupList::GetDefaultGroup(), "");
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "DefaultGroup", "003"));
  EXPECT_EQ(TKorvGroupList::GetDefaultGroup(), "003");
}

}  // namespace

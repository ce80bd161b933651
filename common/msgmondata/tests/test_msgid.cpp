// The message-ID rule files against CP932 fixtures written by Python's codec
// (tests/fixtures/make_fixtures.py): loading, saving byte for byte, product
// rules, numbering, section names, holds in both copies, the registry's media
// use and the elements of a rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Kormsgid.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// The bytes stay in CP932 and are not decoded, so comparing them with a saved file also covers
// line ends, quoting and encoding.
std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / name); }
// Decoded text serves for comparisons whose failure should be readable; it does not replace the
// comparison of the raw bytes.
std::string U(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }

class MsgIdRules : public korv::test::KorvTest {
 protected:
  // The base set-up has to run first because both paths are built from Install(). The settings
  // folder is created here, while service_ is just a path until a test needs the folder.
  void SetUp() override {
    KorvTest::SetUp();
    folder_ = Install() / "lib" / "MsgMon";
    service_ = Install() / "service" / "lib" / "MsgMon";
    fs::create_directories(folder_);
  }
  fs::path Calme() const { return folder_ / "korcalme.dat"; }
  fs::path MsgId() const { return folder_ / "kormsgid.dat"; }
  // The list is returned as a temporary, so the type need not be copyable. Tests write the files
  // they want and then call Load themselves.
  TKorvMsgIdList List() const { return TKorvMsgIdList(Calme().string(), MsgId().string()); }
  std::unique_ptr<TKorvMsgId> NewRule() const { return std::make_unique<TKorvMsgId>(folder_.string()); }
  // The calendar and schedule the hand fixture names, made by the real writers.
  void WriteLampFiles() const {
    // The day off in slot 0 and the working-day entry at 3, 9 are the marks the load test looks
    // for on the lamp. They show that these files were read and not merely that some calendar
    // object exists.
    TKorvCalender cal;
    cal.WeekDayOff[0] = true;
    cal.SaveToFile((folder_ / "clm00042.cal").string());
    TKorvSchedule sch;
    sch.Set(3, 9, korv::DayType::WorkingDay, true);
    sch.SaveToFile((folder_ / "clm00043.sch").string());
  }
  fs::path folder_, service_;
};

// The expected order is not alphabetical, as 2001-W comes before 1001-E, so a list sorted by name
// would fail here.
TEST_F(MsgIdRules, HandFilesLoadEveryPieceInListIndexOrder) {
  WriteFileBytes(Calme(), Fixture("hand_korcalme.dat"));
  WriteFileBytes(MsgId(), Fixture("hand_kormsgid.dat"));
  WriteLampFiles();
  TKorvMsgIdList list = List();
  list.Load();

  EXPECT_EQ(list.Holds, (std::array<bool, 7>{true, false, false, false, false, true, false}));
  // A freshly created file gives 1 here, so the 0 must come from the fixture.
  EXPECT_EQ(list.GetNotifyType(), 0);
  ASSERT_EQ(list.Count(), 5);
  std::vector<std::string> order;
  for (const auto& r : list) order.push_back(r->SectionName);
  EXPECT_EQ(order, (std::vector<std::string>{"2001-W", "ALL-0001", "1001-E", "10-20-0042", "nohyphen"}));

  struct Kind {
    const char* section;
    int kind;
    const char* from;
    const char* to;
    bool user;
  };
  // The expected values follow the shape of the names: 10-20-0042 is kind 2 with bounds 10 and 20,
  // and ALL-0001 is kind 1 in spite of its capitals. A name without a hyphen also ends up as kind
  // 2, with both bounds empty. 2001-W is the one product rule in the table.
  for (const Kind& k : {Kind{"2001-W", 0, "", "", false}, Kind{"ALL-0001", 1, "", "", true},
                        Kind{"1001-E", 0, "", "", true}, Kind{"10-20-0042", 2, "10", "20", true},
                        Kind{"nohyphen", 2, "", "", true}}) {
    SCOPED_TRACE(k.section);
    const TKorvMsgId* r = list.FindBySection(k.section);
    // This must be a fatal check, since the lines below read through r.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->RuleKind, k.kind);
    EXPECT_EQ(r->RangeFrom, k.from);
    EXPECT_EQ(r->RangeTo, k.to);
    EXPECT_EQ(r->IsUserRule, k.user);
  }

  // No null check is needed here, because the loop above has already left the test if this section
  // was not found.
  const TKorvMsgId* one = list.FindBySection("1001-E");
  EXPECT_EQ(one->Comment, "ディスク障害");
  EXPECT_EQ(one->SimpleMsg, "ﾃﾞｨｽｸ満杯");
  EXPECT_TRUE(one->FilterStrs.MsgIdSpecify);
  EXPECT_TRUE(one->FilterStrs.Notify_IncludeAll);
  ASSERT_EQ(one->FilterStrs.Count(), 3);
  // The comma and the blank belong to the text, so the entry must be read as one quoted item and
  // not split at them.
  EXPECT_EQ(one->FilterStrs.Get(0)->Text, "容量, 不足");
  EXPECT_EQ(one->FilterStrs.Get(1)->Type, 3);
  // A count beyond the entries: an empty "contains".
  EXPECT_EQ(one->FilterStrs.Get(2)->Text, "");
  EXPECT_EQ(one->FilterStrs.Get(2)->Type, 0);
  EXPECT_TRUE(one->MailToAdmin);
  ASSERT_EQ(one->MailEntries.Count(), 2);
  // Several addresses stay joined by plus signs in one string; loading does not split them into
  // entries.
  EXPECT_EQ(one->MailEntries.Get(0)->Address, "ops@example.org+dba@example.org");
  EXPECT_EQ(one->MailEntries.Get(0)->MessageFile, "mail1.txt");
  // An entry without an address still takes its place in the list and is counted.
  EXPECT_EQ(one->MailEntries.Get(1)->Address, "");
  const TKorvMsgMonCalmePLamp& lamp = one->PLamp;
  EXPECT_EQ(lamp.Action, 2);
  EXPECT_TRUE(lamp.AutoOff);
  EXPECT_EQ(lamp.AutoOffSeconds, 30);
  EXPECT_EQ(lamp.Relays, "1,3,16");
  EXPECT_EQ(lamp.Port, 3);
  EXPECT_EQ(lamp.Channel, 2);
  EXPECT_EQ(lamp.RelayKind, 2);
  EXPECT_TRUE(lamp.Converter);
  EXPECT_EQ(lamp.Address, "192.0.2.5");
  EXPECT_EQ(lamp.CalendarType, 1);
  EXPECT_EQ(lamp.ScheduleType, 1);
  // Loading the rule also loads the calendar and the schedule that its lamp names, so
  // WriteLampFiles has to run before Load.
  ASSERT_TRUE(lamp.Calender);
  EXPECT_TRUE(lamp.Calender->WeekDayOff[0]);
  ASSERT_TRUE(lamp.Schedule);
  EXPECT_TRUE(lamp.Schedule->Get(3, 9, korv::DayType::WorkingDay));
  EXPECT_TRUE(one->SysLog.SpecifySendTo);
  EXPECT_EQ(one->SysLog.SendTo, "127.0.0.1");
  EXPECT_EQ(one->SysLog.SendToType, 0);
  // Port, facility and process type differ from the defaults checked at the end of this test (514,
  // 1 and 2), so a key that was not read shows up here.
  EXPECT_EQ(one->SysLog.PortNo, "10514");
  EXPECT_EQ(one->SysLog.Severity, 4);
  EXPECT_EQ(one->SysLog.Facility, 17);
  EXPECT_EQ(one->SysLog.ProcessName, "korv");
  EXPECT_EQ(one->SysLog.ProcessType, 0);
  EXPECT_TRUE(one->UseFileOutput);
  EXPECT_EQ(one->FileOutput.FileName, "/var/tmp/out.log");
  EXPECT_TRUE(one->FileOutput.AddPrefix);
  EXPECT_EQ(one->FileOutput.FileSpecifyType, 1);

  const TKorvMsgId* all = list.FindBySection("ALL-0001");
  EXPECT_FALSE(all->Notify_Information);
  EXPECT_TRUE(all->Notify_Alarm);
  EXPECT_TRUE(all->ExcludeIds.ExcludeMsgIdSpecify);
  ASSERT_EQ(all->ExcludeIds.Count(), 4);
  struct Ex {
    bool range;
    const char* first;
    const char* last;
  };
  // The last two rows are the default pair 1 and 9999 with no range. An empty or unreadable text
  // gives the same result in the elements test below.
  const Ex ex[] = {{false, "123", "9999"}, {true, "100", "200"}, {false, "1", "9999"}, {false, "1", "9999"}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all->ExcludeIds.Get(i)->Range, ex[i].range);
    EXPECT_EQ(all->ExcludeIds.Get(i)->First, ex[i].first);
    EXPECT_EQ(all->ExcludeIds.Get(i)->Last, ex[i].last);
  }
  ASSERT_EQ(all->VoiceEntries.Count(), 2);
  EXPECT_EQ(all->VoiceEntries.Get(0)->File, "/usr/share/sounds/警報.wav");
  EXPECT_EQ(all->VoiceEntries.Get(1)->Kind, 2);
  EXPECT_EQ(all->VoiceEntries.Get(1)->File, "");
  EXPECT_EQ(all->ExeMethod, 1);
  ASSERT_EQ(all->ExeCommands.Count(), 2);
  EXPECT_EQ(all->ExeCommands.Get(0)->Parameters, "-t korv");
  EXPECT_EQ(all->ExeCommands.Get(1)->Command, "/bin/true");
  EXPECT_TRUE(all->UseMessenger);
  EXPECT_EQ(all->MessengerTo, "operator");
  // Defaults of a section that sets almost nothing.
  TKorvMsgId* bare = list.FindBySection("nohyphen");
  EXPECT_TRUE(bare->Notify);
  // An untouched lamp writes thirteen items. They begin with action 1, auto-off 0 and 60 seconds;
  // the final comma stands for an empty schedule file name, so it must not be dropped.
  EXPECT_EQ(bare->PLamp.ToCommaText(), "1,0,60,0,0,0,0,0,,0,,0,");
  EXPECT_EQ(bare->SysLog.PortNo, "514");
  EXPECT_EQ(bare->SysLog.Facility, 1);
  EXPECT_EQ(bare->SysLog.ProcessType, 2);
  EXPECT_TRUE(list.HasMsgIdRules());
}

TEST_F(MsgIdRules, NewRuleSavedAndNumberedWritesTheFixtureBytes) {
  TKorvMsgIdList list = List();
  // On an empty folder this first load creates korcalme.dat with the numbering mark, so the rule
  // below is saved into a file that already has its common section.
  list.Load();
  auto r = NewRule();
  r->SectionName = "3001-E";
  r->Comment = "監視 \"重要\"";
  r->SimpleMsg = "ﾊﾞｯｸｱｯﾌﾟ失敗";
  r->FilterStrs.MsgIdSpecify = true;
  auto f0 = std::make_unique<TKorvCalmeFilterStr>();
  // The blank in this text and the comma in the next one both force quotes in the written entry,
  // and the byte comparison covers them.
  f0->Text = "失敗 しました";
  f0->Type = 2;
  // Ownership passes to the rule's list, so f0 must not be used after this line.
  r->FilterStrs.Add(std::move(f0));
  auto f1 = std::make_unique<TKorvCalmeFilterStr>();
  f1->Text = "a,b";
  f1->Type = 5;
  r->FilterStrs.Add(std::move(f1));
  r->UseMail = true;
  auto m = std::make_unique<TKorvNotifyMail>();
  m->Address = "ops@example.org+dba@example.org";
  m->MessageFile = "mail1.txt+mail2.txt";
  r->MailEntries.Add(std::move(m));
  r->UsePLamp = true;
  r->PLamp.Relays = "1,3,16";
  r->PLamp.RelayKind = 2;
  r->UseCommand = true;
  auto c = std::make_unique<TKorvMsgMonExCmd>();
  c->Command = "/usr/bin/logger";
  c->Parameters = "-t korv ~AlterMessage~";
  r->ExeCommands.Add(std::move(c));
  r->UseSysLog = true;
  r->SysLog.SpecifySendTo = true;
  r->SysLog.SendTo = "127.0.0.1";
  r->SysLog.PortNo = "10514";
  r->SysLog.Severity = 5;
  r->SysLog.Facility = 17;
  r->SysLog.ProcessType = 1;
  r->UseFileOutput = true;
  r->FileOutput.AddPrefix = true;
  r->Save();
  // The number goes into the file at once, without a second Save. It has to be set before the
  // comparison because the file is read right after it.
  r->SetListIndex(0);
  // The decoded comparison comes first to give a legible difference; the raw one after it is the
  // stricter check.
  EXPECT_EQ(U(ReadFileBytes(Calme())), U(Fixture("saved_korcalme.dat")));
  EXPECT_EQ(ReadFileBytes(Calme()), Fixture("saved_korcalme.dat"));

  // What was written reads back as it was built.
  list.LoadRules();
  ASSERT_EQ(list.Count(), 1);
  const TKorvMsgId* back = list.GetItem(0);
  EXPECT_EQ(back->FilterStrs.Get(0)->Text, "失敗 しました");
  EXPECT_EQ(back->FilterStrs.Get(1)->Text, "a,b");
  EXPECT_EQ(back->PLamp.Relays, "1,3,16");
  EXPECT_EQ(back->Comment, "監視 \"重要\"");
  EXPECT_EQ(back->ExeCommands.Get(0)->Parameters, "-t korv ~AlterMessage~");
  EXPECT_EQ(back->ListIndex, 0);
}

// A one-ID rule is stored only with the message's whole ID, the form the
// notification library looks it up by; the refusal names the ID, and the
// file stays as it was.
TEST_F(MsgIdRules, AnIdWithoutItsClassLetterIsNotStored) {
  // A missing file counts as empty text, here and in the loop, so the comparison works whether or
  // not the file exists yet.
  const std::string before = fs::exists(Calme()) ? ReadFileBytes(Calme()) : std::string();
  // The three forms are a bare number, a hyphen with no letter after it, and a prefixed number
  // without a class.
  for (const char* id : {"1402", "1402-", "Krvnex1402"}) {
    SCOPED_TRACE(id);
    auto r = NewRule();
    r->SectionName = id;
    r->Notify = true;
    try {
      r->Save();
      // Without this line a Save that accepts the ID would pass unnoticed. It is not fatal, so the
      // loop still tries the remaining IDs.
      ADD_FAILURE() << "stored";
    } catch (const TKorvException& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("メッセージID \"") + id + "\" にクラス文字がありません"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(fs::exists(Calme()) ? ReadFileBytes(Calme()) : std::string(), before);
  }
  // A prefix before the number is accepted as long as the hyphen and the class letter follow, as
  // in Krvnex776-I.
  for (const char* id : {"1402-I", "Krvnex776-I", "12-E"}) EXPECT_FALSE(MessageIdLacksClass(id)) << id;
  auto r = NewRule();
  r->SectionName = "1402-I";
  EXPECT_NO_THROW(r->Save());
}

TEST_F(MsgIdRules, ProductRuleKeepsItsCommandLosesOtherKeysAndIsNotDeleted) {
  WriteFileBytes(Calme(), Fixture("hand_korcalme.dat"));
  WriteLampFiles();
  TKorvMsgIdList list = List();
  list.Load();
  TKorvMsgId* product = list.FindBySection("2001-W");
  ASSERT_TRUE(product);
  product->Comment = "変更";
  // Saving a product rule rewrites its section: the changed comment arrives and KORVANECMD stays,
  // but a key the rule does not know is dropped.
  product->Save();
  {
    TKorvMemIniFile ini(Calme().string());
    EXPECT_EQ(ini.ReadString("2001-W", "KORVANECMD", ""), "/opt/korvane/bin/fix.sh");
    // The default doubles as the test value: "gone" comes back when the key is no longer in the
    // section.
    EXPECT_EQ(ini.ReadString("2001-W", "Extra", "gone"), "gone");
    EXPECT_EQ(ini.ReadString("2001-W", "Comment", ""), "変更");
    // Deleting a product rule raises no error and simply leaves the section in place, which the
    // reread below confirms.
    product->Delete(ini);
  }
  TKorvMemIniFile after(Calme().string());
  std::vector<std::string> sections;
  after.ReadSections(sections);
  EXPECT_NE(std::find(sections.begin(), sections.end(), "2001-W"), sections.end());

  // A user rule's delete takes its section and its lamp's files.
  TKorvMsgId* user = list.FindBySection("1001-E");
  {
    TKorvMemIniFile ini(Calme().string());
    user->Delete(ini);
  }
  TKorvMemIniFile gone(Calme().string());
  // The vector still holds the names from the first reading, so this check relies on ReadSections
  // replacing its contents and not appending to them.
  gone.ReadSections(sections);
  EXPECT_EQ(std::find(sections.begin(), sections.end(), "1001-E"), sections.end());
  EXPECT_FALSE(fs::exists(folder_ / "clm00042.cal"));
  EXPECT_FALSE(fs::exists(folder_ / "clm00043.sch"));
}

TEST_F(MsgIdRules, FirstLoadNumbersOnceAcrossBothFilesInNameOrder) {
  // Nothing there: the first load creates korcalme.dat with the mark.
  {
    TKorvMsgIdList empty = List();
    empty.Load();
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_FALSE(empty.HasMsgIdRules());
    TKorvMemIniFile ini(Calme().string());
    EXPECT_EQ(ini.ReadInteger("_$KorcalmeCmn", "IndexAlreadySet", 0), 1);
    EXPECT_EQ(empty.GetNotifyType(), 1);
  }
  // Removing the file also removes the mark IndexAlreadySet, so the next load numbers the rules
  // again.
  fs::remove(Calme());
  // The common section sits between two rules on purpose: it must not be listed or receive a
  // number.
  WriteFileBytes(Calme(), "[b-E]\r\n[_$KorcalmeCmn]\r\n[D-W]\r\n");
  WriteFileBytes(MsgId(), "[all-0005]\r\n[C-9-0001]\r\n[a-2-0002]\r\n");
  TKorvMsgIdList list = List();
  list.Load();
  // Case is ignored in this order. By byte value C-9-0001 and D-W would come first, ahead of the
  // names in small letters. Rules of the two files interleave, since b-E and D-W come from one and
  // the other three from the other.
  const std::vector<std::string> byName = {"a-2-0002", "all-0005", "b-E", "C-9-0001", "D-W"};
  std::vector<std::string> order;
  for (const auto& r : list) order.push_back(r->SectionName);
  EXPECT_EQ(order, byName);
  for (int i = 0; i < list.Count(); ++i) {
    // The numbers run on across both files, but each rule keeps its own number in the file it came
    // from. The default -1 would reveal a rule that was not numbered.
    TKorvMemIniFile own(list.GetItem(i)->OwnFile());
    EXPECT_EQ(own.ReadInteger(list.GetItem(i)->SectionName, "ListIndex", -1), i) << order[i];
  }
  // Reordered by the window: the next load keeps ListIndex, not names.
  list.FindBySection("D-W")->SetListIndex(0);
  list.FindBySection("a-2-0002")->SetListIndex(4);
  TKorvMsgIdList again = List();
  again.Load();
  EXPECT_EQ(again.GetItem(0)->SectionName, "D-W");
  EXPECT_EQ(again.GetItem(4)->SectionName, "a-2-0002");
}

TEST_F(MsgIdRules, NewSectionNamesAvoidTakenOnesWhateverTheirCase) {
  // Every all-nnnn but one is taken, all-1234 in capitals.
  std::string text;
  for (int n = 0; n <= 9999; ++n) {
    // Number 777 is the single free name, so the result of the draw below can be predicted.
    if (n == 777) continue;
    char buf[32];
    // If names were compared with regard to case, all-1234 would look free and could be drawn as
    // well. The longest line has 12 characters, which leaves room in the buffer.
    std::snprintf(buf, sizeof buf, n == 1234 ? "[ALL-%04d]\r\n" : "[all-%04d]\r\n", n);
    text += buf;
  }
  WriteFileBytes(MsgId(), text);
  auto all = NewRule();
  all->RuleKind = 1;
  // SectionName is still empty, so Save has to draw a name; kind 1 gives it the form all-nnnn.
  all->Save();
  EXPECT_EQ(all->SectionName, "all-0777");

  fs::remove(MsgId());
  auto range = NewRule();
  range->RuleKind = 2;
  range->RangeFrom = "100";
  range->RangeTo = "250";
  range->Save();
  // The prefix is made of both bounds, "100-250-" with 8 characters. The four drawn digits bring
  // the name to 12.
  EXPECT_EQ(range->SectionName.substr(0, 8), "100-250-");
  EXPECT_EQ(range->SectionName.size(), 12u);
  TKorvMsgIdList list = List();
  list.Load();
  const TKorvMsgId* back = list.FindBySection(range->SectionName);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->RuleKind, 2);
  EXPECT_EQ(back->RangeFrom, "100");
  EXPECT_EQ(back->RangeTo, "250");
}

TEST_F(MsgIdRules, HoldsReachBothCopiesOfAKorvinitInstallation) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  // This succeeds when the folder is already there, so it does not matter whether creating the
  // installation kept the one from SetUp.
  fs::create_directories(folder_);
  WriteFileBytes(Calme(), Fixture("hand_korcalme.dat"));
  WriteLampFiles();
  TKorvMsgIdList list = List();
  list.Load();
  EXPECT_EQ(list.ServiceCalmeFile(), (service_ / "korcalme.dat").string());

  // No service copy (the installation's taken away): only the settings copy
  // changes, none is made.
  fs::remove(service_ / "korcalme.dat");
  list.HoldCmd();
  EXPECT_FALSE(fs::exists(service_ / "korcalme.dat"));
  {
    TKorvMemIniFile ini(Calme().string());
    EXPECT_EQ(ini.ReadInteger("_$KorcalmeCmn", "HoldCmd", 0), 1);
  }
  fs::create_directories(service_);
  // The copy is made after HoldCmd, so both files start with that key set, and the last step of
  // the table has something to release in each of them.
  fs::copy_file(Calme(), service_ / "korcalme.dat");
  struct Step {
    void (TKorvMsgIdList::*op)();
    const char* key;
    bool held;
  };
  // Holds and releases are mixed so that a step which disturbs the result of an earlier one shows
  // up in the final reread.
  for (const Step& s : {Step{&TKorvMsgIdList::HoldFileOutput, "HoldFileOutput", true},
                        Step{&TKorvMsgIdList::HoldPLamp, "HoldPLamp", true},
                        Step{&TKorvMsgIdList::ReleaseMail, "HoldMail", false},
                        Step{&TKorvMsgIdList::ReleaseSyslog, "HoldSyslog", false},
                        Step{&TKorvMsgIdList::HoldWavFile, "HoldWavFile", true},
                        Step{&TKorvMsgIdList::HoldMessenger, "HoldMessenger", true},
                        Step{&TKorvMsgIdList::ReleaseCmd, "HoldCmd", false}}) {
    SCOPED_TRACE(s.key);
    (list.*s.op)();
    for (const fs::path& p : {Calme(), service_ / "korcalme.dat"}) {
      TKorvMemIniFile ini(p.string());
      std::vector<std::string> keys;
      ini.ReadSection("_$KorcalmeCmn", keys);
      // A release removes the key from the section and does not write 0, so the presence of the
      // key is what gets tested.
      EXPECT_EQ(std::find(keys.begin(), keys.end(), s.key) != keys.end(), s.held) << p;
      if (s.held) EXPECT_EQ(ini.ReadString("_$KorcalmeCmn", s.key, ""), "1");
      // The rest of the file stays.
      EXPECT_EQ(ini.ReadInteger("_$KorcalmeCmn", "NotifyType", -1), 0);
      EXPECT_EQ(ini.ReadString("2001-W", "KORVANECMD", ""), "/opt/korvane/bin/fix.sh");
    }
  }
  TKorvMsgIdList reread = List();
  reread.Load();
  // The four holds of the table are set. Slots 0 and 5, which were set in the fixture, are now
  // clear.
  EXPECT_EQ(reread.Holds, (std::array<bool, 7>{false, true, true, false, true, false, true}));
}

TEST_F(MsgIdRules, MediaUseFromTheRegistry) {
  // No key at all: the defaults.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\Log"));
  {
    TKorvMsgIdList list = List();
    list.LoadMediaUse();
    // Read in threes, the flags of a group are either all off, or off for the first class and on
    // for the other two.
    const std::array<bool, 15> defaults = {false, true, true, false, false, false, false, true,
                                           true,  false, false, false, false, true, true};
    EXPECT_EQ(list.MediaUse, defaults);
  }
  struct Case {
    const char* value;
    std::array<bool, 3> mail;
  };
  // Missing items keep their defaults, so "0" leaves the second and third class on. An unreadable
  // item counts as on: "1,0,x" gives on, off, on. When the first item is unreadable, the zeros
  // after it have no effect and "x,0,0" turns on all three.
  for (const Case& c : {Case{"0", {false, true, true}}, Case{"x,0,0", {true, true, true}},
                        Case{"1,0,x", {true, false, true}}, Case{"", {false, true, true}},
                        Case{"1,1,0", {true, true, false}}}) {
    SCOPED_TRACE(c.value);
    std::unique_ptr<korv::reg::Key> key;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Log", key),
              korv::reg::Status::Ok);
    ASSERT_EQ(key->SetString("MultiId_MailUsed", c.value), korv::reg::Status::Ok);
    ASSERT_EQ(key->SetString("MultiId_VoiceUsed", "1,1,1"), korv::reg::Status::Ok);
    // A new list for each case keeps flags of the previous value from being carried over.
    TKorvMsgIdList list = List();
    list.LoadMediaUse();
    EXPECT_EQ(list.MediaUsable(MsgIdMedium::Mail, MsgIdClass::Information), c.mail[0]);
    EXPECT_EQ(list.MediaUsable(MsgIdMedium::Mail, MsgIdClass::Warning), c.mail[1]);
    EXPECT_EQ(list.MediaUsable(MsgIdMedium::Mail, MsgIdClass::Error), c.mail[2]);
    EXPECT_TRUE(list.MediaUsable(MsgIdMedium::Voice, MsgIdClass::Information));
    // Values not set keep their defaults.
    EXPECT_FALSE(list.MediaUsable(MsgIdMedium::Messenger, MsgIdClass::Error));
    EXPECT_TRUE(list.MediaUsable(MsgIdMedium::Cmd, MsgIdClass::Error));
  }
}

TEST_F(MsgIdRules, LampItemsTable) {
  struct Case {
    const char* text;
    const char* written;
  };
  // Short texts are filled up to thirteen items with the defaults. An item that is present but
  // empty is different: "0,0,5,,0" keeps its relays empty, while "2,1,30" gets the default 0
  // there.
  for (const Case& c : {Case{"", "1,0,60,0,0,0,0,0,,0,,0,"}, Case{"2,1,30", "2,1,30,0,0,0,0,0,,0,,0,"},
                        Case{"1,0,60,\"1,3,16\",16,8,1,1,lamp.example", "1,0,60,\"1,3,16\",16,8,1,1,lamp.example,0,,0,"},
                        Case{"0,0,5,,0", "0,0,5,,0,0,0,0,,0,,0,"}}) {
    SCOPED_TRACE(c.text);
    TKorvMsgMonCalmePLamp lamp(folder_.string());
    lamp.FromCommaText(c.text);
    EXPECT_FALSE(lamp.Calender);
    EXPECT_EQ(lamp.ToCommaText(), c.written);
  }
  TKorvMsgMonCalmePLamp bad(folder_.string());
  EXPECT_THROW(bad.FromCommaText("1,0,sixty"), EConvertError);
  TKorvMsgMonCalmePLamp missing(folder_.string());
  try {
    // Calendar type 1 with a file name makes the lamp open that file, so a missing one fails while
    // the text is being read.
    missing.FromCommaText("1,0,60,0,0,0,0,0,,1,clm99999.cal,0,");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("が見つかりません"), std::string::npos) << std::string(e.what());
  }
}

TEST_F(MsgIdRules, RuleReadFailureNamesTheRuleTwice) {
  // The second lamp item has to be a number, so the x makes reading this rule fail.
  WriteFileBytes(Calme(), "[1-E]\r\nPLampInfo=1,x\r\n");
  TKorvMsgIdList list = List();
  try {
    list.Load();
    FAIL();
  } catch (const TKorvException& e) {
    const std::string lead = "メッセージID \"1-E\" の情報の読み込みに失敗しました。\n詳細: ";
    // The same lead is put in front of the error twice, one inside the other. substr cuts a
    // shorter message off without throwing, so that case ends as a plain mismatch.
    EXPECT_EQ(std::string(e.what()).substr(0, 2 * lead.size()), lead + lead);
  }
}

TEST_F(MsgIdRules, LampFilesAreDrawnApartAndCopiesGetTheirOwn) {
  auto a = NewRule();
  a->SectionName = "10-E";
  a->PLamp.Calender = std::make_unique<TKorvCalender>();
  a->PLamp.Schedule = std::make_unique<TKorvSchedule>();
  a->PLamp.CalendarType = a->PLamp.ScheduleType = 1;
  a->Save();
  auto b = NewRule();
  b->SectionName = "11-E";
  // Assign copies the lamp's calendar and schedule but leaves the section name alone and empties
  // the file names. If the names were shared, deleting one rule would take away the other rule's
  // files.
  b->Assign(*a);
  EXPECT_TRUE(b->PLamp.CalendarFile.empty());
  b->Save();
  std::set<std::string> names = {a->PLamp.CalendarFile, a->PLamp.ScheduleFile, b->PLamp.CalendarFile,
                                 b->PLamp.ScheduleFile};
  // The set drops duplicates, so a size of 4 means that no two names are equal.
  EXPECT_EQ(names.size(), 4u);
  for (const std::string& n : names) {
    EXPECT_EQ(n.substr(0, 3), "clm");
    // The 12 characters are "clm", five digits and an extension of four, as in clm00042.cal.
    EXPECT_EQ(n.size(), 12u);
    EXPECT_TRUE(fs::exists(folder_ / n)) << n;
  }
  {
    TKorvMemIniFile ini(Calme().string());
    a->Delete(ini);
  }
  // Delete leaves the file name in the object, so it can still be used here to look for the
  // removed file.
  EXPECT_FALSE(fs::exists(folder_ / a->PLamp.CalendarFile));
  EXPECT_TRUE(fs::exists(folder_ / b->PLamp.CalendarFile));
  EXPECT_TRUE(fs::exists(folder_ / b->PLamp.ScheduleFile));
  // The copy reads back with its own calendar.
  TKorvMsgIdList list = List();
  list.Load();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_TRUE(list.GetItem(0)->PLamp.Calender);

  // A calendar that cannot be saved fails the save and forgets its name.
  auto c = std::make_unique<TKorvMsgId>((folder_ / "absent").string());
  c->SectionName = "12-E";
  c->PLamp.Calender = std::make_unique<TKorvCalender>();
  try {
    c->Save();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_NE(std::string(e.what()).find("メッセージID \"12-E\" の情報の書き込みに失敗しました。\n詳細: カレンダーの書き込みに失敗しました."),
              std::string::npos)
        << std::string(e.what());
  }
  // If the name were kept, the rule would refer to a file that was not written.
  EXPECT_TRUE(c->PLamp.CalendarFile.empty());
}

// The elements turn text into fields and back without touching files, so this test needs no
// installation.
TEST(MsgIdElements, ExclusionsFilterStringsAndVoiceTexts) {
  struct Ex {
    const char* text;
    bool range;
    const char* first;
    const char* last;
  };
  // Leading digits are enough for the range flag: "2abc" reads as 2, which is not zero and
  // therefore means a range. A missing last bound becomes 9999.
  for (const Ex& e : {Ex{"0,123,9999", false, "123", "9999"}, Ex{"1,100,200", true, "100", "200"},
                      Ex{"x", false, "1", "9999"}, Ex{"2abc,5", true, "5", "9999"}, Ex{"", false, "1", "9999"}}) {
    SCOPED_TRACE(e.text);
    TKorvExcludeMsgId x;
    x.FromCommaText(e.text);
    EXPECT_EQ(x.Range, e.range);
    EXPECT_EQ(x.First, e.first);
    EXPECT_EQ(x.Last, e.last);
  }
  struct Fs {
    const char* text;
    int type;
    const char* written;
    const char* caption;
  };
  // The unknown type 9 is stored unchanged but captioned like type 0, "contains".
  for (const Fs& f : {Fs{"a b", 0, "\"a b\",0", "\"a b\"を含む"}, Fs{"x,y", 1, "\"x,y\",1", "\"x,y\"を含まない"},
                      Fs{"ab", 2, "ab,2", "\"ab\"で始まる"}, Fs{"ab", 3, "ab,3", "\"ab\"で始まらない"},
                      Fs{"ab", 4, "ab,4", "\"ab\"で終わる"}, Fs{"ab", 5, "ab,5", "\"ab\"で終わらない"},
                      Fs{"ab", 9, "ab,9", "\"ab\"を含む"}}) {
    SCOPED_TRACE(f.written);
    TKorvCalmeFilterStr s;
    s.Text = f.text;
    s.Type = f.type;
    EXPECT_EQ(s.ToCommaText(), f.written);
    EXPECT_EQ(s.Caption(), f.caption);
    TKorvCalmeFilterStr back;
    // The preset 7 occurs in none of the cases, so a type that was not read back would be noticed.
    back.Type = 7;
    back.FromCommaText(s.ToCommaText());
    EXPECT_EQ(back.Text, f.text);
    EXPECT_EQ(back.Type, f.type);
  }
  TKorvCalmeFilterStr keep;
  keep.Type = 4;
  // An unreadable type leaves the previous value in place, whereas the voice entry below throws on
  // an unreadable kind.
  keep.FromCommaText("t,zz");
  EXPECT_EQ(keep.Type, 4);
  TKorvNotifyVoice v;
  v.FromCommaText("2,\"/a b.wav\"");
  EXPECT_EQ(v.File, "/a b.wav");
  EXPECT_EQ(v.ToCommaText(), "2,\"/a b.wav\"");
  EXPECT_THROW(v.FromCommaText("two,x.wav"), EConvertError);
}

}  // namespace

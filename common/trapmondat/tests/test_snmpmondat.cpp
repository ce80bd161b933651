// The trap monitor definition data against CP932 fixtures written by
// Python's codec (tests/fixtures/make_fixtures.py): the new file, a group
// with every condition part saved byte for byte, the conditions' comma
// text, a hand-written file, copy, delete and the listing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "SnmpMonDat.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/snapshot.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// Returns the raw bytes with no conversion, so comparisons against it also check the encoding and
// the line ends.
std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_TRAPMONDAT_FIXTURES) / name); }

// The search goes on behind the inserted text, so a replacement that contains from does not loop.
// The tests use it to put the section number drawn at run time where built.dat has SECTION.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Gives each test the data folder's path inside its own installation. The folder is not created
// here, because the first test checks that the list makes it.
class SnmpMonData : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    folder_ = Install() / "lib" / "SnmpMon";
  }
  fs::path Dat() const { return folder_ / "SnmpMon.dat"; }
  // Call this before a TKorvSnmpMonGrpList is built: the list makes a new file when it finds none.
  void UseFixture(const std::string& name) {
    fs::create_directories(folder_);
    WriteFileBytes(Dat(), Fixture(name));
  }
  std::string DatBytes() const { return ReadFileBytes(Dat()); }
  fs::path folder_;
};

// The entry type is derived from what the list's Get returns, so one helper fills address,
// community and specific trap lists without naming their types.
template <class L, class T = std::remove_pointer_t<decltype(std::declval<L>().Get(0))>>
void Fill(L& list, std::initializer_list<const char*> values) {
  for (const char* v : values) list.Add(std::make_unique<T>(v));
}

// The default minimum 0 and maximum 4294967295 are also what a binding has after decoding text
// without a value, as the first case of CommaTextBothWays shows.
std::unique_ptr<TKorvSnmpBinding> Binding(const char* oid, int comb, bool value, int kind = 1, int cmp = 1,
                                          uint32_t min = 0, uint32_t max = 0xFFFFFFFFu, const char* text = "") {
  auto b = std::make_unique<TKorvSnmpBinding>();
  b->ObjectId = oid;
  b->Combination = comb;
  b->ValueSpecified = value;
  b->ValueKind = kind;
  b->Compare = cmp;
  b->MinValue = min;
  b->MaxValue = max;
  b->TextValue = text;
  return b;
}

// The group of built.dat.
void BuildGroup(TKorvSnmpMonGrp& g) {
  // Values here and in built.dat belong together: a change to either one breaks the byte
  // comparisons.
  g.Id = "ルータ監視";
  g.Comment = "コア ルータ";
  g.CalendarType = 1;
  g.Calendar = std::make_unique<TKorvCalender>();
  g.MonitorAllTrap = false;
  g.MonitorEnterPriseId = true;
  Fill(g.EnterPriseIds, {"1.3.6.1.4.1.99", "1.3.6.1.4.1.8072.3.2.10"});
  g.MonitorBindingInfo = true;
  g.Bindings.Add(Binding("1.3.6.1.4.1.99.1.1", 1, false));
  // The bindings with a value use each kind from 1 to 8 and each comparison from 1 to 6 at least
  // once. Kinds 6, 7 and 8 carry text and have comparison 0.
  g.Bindings.Add(Binding("1.3.6.1.4.1.99.1.2", 1, true, 1, 5, 10, 20));
  g.Bindings.Add(Binding("1.3.6.1.4.1.99.1.3", 0, true, 6, 0, 0, 0xFFFFFFFFu, "link down"));
  // Above 2147483647, the largest signed 32-bit number, so this value is lost if kind 2 is handled
  // as signed.
  g.Bindings.Add(Binding("1.3.6.1.4.1.99.1.4", 1, true, 2, 3, 4000000000u));
  // Stored as 4294967291 in the unsigned field; kind 1 is signed and must write it as -5.
  g.Bindings.Add(Binding("1.3.6.1.4.1.99.1.5", 0, true, 1, 1, static_cast<uint32_t>(-5)));
  g.Bindings.Add(Binding("1.3.6.1.4.1.99.1.6", 1, true, 3, 6, 100, 200));
  g.Bindings.Add(Binding("1.3.6.1.4.1.99.1.7", 0, true, 4, 4, 7));
  g.Bindings.Add(Binding("1.3.6.1.4.1.99.1.8", 1, true, 5, 2, 0));
  g.Bindings.Add(Binding("1.3.6.1.4.1.99.1.9", 0, true, 7, 0, 0, 0xFFFFFFFFu, "1.3.6.1.6.3.1.1.5.1"));
  g.Bindings.Add(Binding("1.3.6.1.4.1.99.1.10", 1, true, 8, 0, 0, 0xFFFFFFFFu, "192.0.2.1"));
  g.MonitorGenericTrap = true;
  g.Generic.ColdStart = true;
  g.Generic.LinkDown = true;
  g.Generic.EnterPriseSpecific = true;
  g.Generic.SpecificTrapAll = false;
  Fill(g.Generic, {"1", "17"});
  g.MonitorAgentAddr = true;
  Fill(g.AgentAddrs, {"192.0.2.10"});
  g.MonitorCommunityName = true;
  // The second name has a blank and characters outside ASCII, so it tests both the quoting and the
  // conversion to CP932.
  Fill(g.CommunityNames, {"public", "監視 用"});
  Fill(g.SourceAddrs, {"127.0.0.1"});
  g.UseNet = true;
  g.NetIDList = {"0001"};
  g.UseMail = true;
  auto mail = std::make_unique<TKorvNotifyMail>();
  mail->Address = "admin@example.com";
  g.MailList.Add(std::move(mail));
  g.UseCommand = true;
  auto cmd = std::make_unique<TKorvNotifyCmd>();
  cmd->Command = "/usr/bin/logger";
  cmd->Parameters = "-t trap";
  g.CmdList.Add(std::move(cmd));
}

TEST_F(SnmpMonData, NewListMakesTheFolderAndTheCommonSectionWithoutCount) {
  ASSERT_FALSE(fs::exists(folder_));
  TKorvSnmpMonGrpList list(folder_.string());
  // The constructor alone must have made the folder and the file; nothing has been saved yet.
  EXPECT_EQ(DatBytes(), Fixture("new_list.dat"));
  EXPECT_EQ(fs::status(Dat()).permissions() & fs::perms::others_all, fs::perms::none);
  list.LoadCommonSettings();
  // The new file has no group count, and a missing count must read as no groups.
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.MonitorInterval, 10);
  EXPECT_TRUE(list.NoAutoStart);
  EXPECT_TRUE(list.NoLimitation);
}

TEST_F(SnmpMonData, GroupWithEveryConditionPartSavesByteForByteAndKeepsItsSection) {
  TKorvStoreTurn turn(kSnmpMonRecord);  // one writer: its loads and saves in one turn
  TKorvSnmpMonGrpList list(folder_.string());
  TKorvSnmpMonGrp g(folder_.string());
  BuildGroup(g);
  g.Save();
  // Save draws the section, so its number is not known beforehand and only its form can be tested.
  // With four digits on both sides, the text comparison with "9998" below orders like a numeric
  // one.
  ASSERT_EQ(g.Section.size(), 4u);
  ASSERT_TRUE(std::all_of(g.Section.begin(), g.Section.end(), ::isdigit));
  EXPECT_LE(g.Section, "9998");
  EXPECT_EQ(DatBytes(), Replaced(Fixture("built.dat"), "SECTION", g.Section));
  EXPECT_TRUE(fs::exists(folder_ / ("CAL" + g.Section + ".cal")));
  EXPECT_EQ(g.CalendarFile, "CAL" + g.Section + ".cal");

  // Loaded again and saved again: the same bytes and the same section.
  const std::string section = g.Section;
  // A fresh object, so that what is checked next comes from the file and not from memory.
  TKorvSnmpMonGrp again(folder_.string());
  again.Load(section);
  ASSERT_EQ(again.Bindings.Count(), 10);
  EXPECT_FALSE(again.Bindings.Get(0)->ValueSpecified);
  EXPECT_EQ(again.Bindings.Get(2)->TextValue, "link down");
  // The field is unsigned; the cast brings 4294967291 back to -5.
  EXPECT_EQ(static_cast<int32_t>(again.Bindings.Get(4)->MinValue), -5);
  EXPECT_EQ(again.CommunityNames.Get(1)->Value, "監視 用");
  ASSERT_TRUE(again.Calendar);
  // Nothing was changed in between: a second save must neither draw a new section nor write the
  // calendar under another name.
  again.Save();
  EXPECT_EQ(again.Section, section);
  EXPECT_EQ(DatBytes(), Replaced(Fixture("built.dat"), "SECTION", section));
}

TEST_F(SnmpMonData, SavingAfterRemovingEntriesLeavesNoStaleKeys) {
  TKorvSnmpMonGrpList list(folder_.string());
  TKorvSnmpMonGrp g(folder_.string());
  BuildGroup(g);
  g.Save();
  // Ten bindings become nine and the rest move up. Entry 9 must then vanish from the file, and
  // entry 0 must hold what was the second binding.
  g.Bindings.Delete(0);
  g.CommunityNames.FreeAll();
  g.Save();
  TKorvMemIniFile ini(Dat().string());
  std::vector<std::string> keys;
  ini.ReadSection(g.Section, keys);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "BindingInfoEntry9"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "CommunityNameEntry0"), 0);
  EXPECT_EQ(ini.ReadString(g.Section, "BindingInfoEntry0", ""), "1.3.6.1.4.1.99.1.2,1,1,5,10,20");
  // An emptied list still writes its count, as 0.
  EXPECT_EQ(ini.ReadString(g.Section, "CommunityNameCount", ""), "0");
}

TEST(SnmpBinding, CommaTextBothWays) {
  // The elements are object ID, combination, kind and comparison, then minimum and maximum for
  // numbers, or a quoted text and an empty last element. Without a value the text ends after kind
  // 0.
  struct Case {
    const char* text;
    std::string oid;
    int comb, kind, cmp;
    uint32_t min, max;
    std::string value;
    bool specified;
    const char* back;  // what ToCommaText gives again
  } cases[] = {
      {"1.3.6.1.4.1.99.1.1,0,0", "1.3.6.1.4.1.99.1.1", 0, 0, 1, 0, 0xFFFFFFFFu, "", false, "1.3.6.1.4.1.99.1.1,0,0"},
      {"1.3.6.1.4.1.99.1.2,1,1,5,10,20", "1.3.6.1.4.1.99.1.2", 1, 1, 5, 10, 20, "", true, nullptr},
      {"1.3.6.1.4.1.99.1.3,0,6,0,\"a b\",", "1.3.6.1.4.1.99.1.3", 0, 6, 0, 0, 0xFFFFFFFFu, "a b", true, nullptr},
      {"1.3,0,6,0,\"say \"\"hi\"\"\",", "1.3", 0, 6, 0, 0, 0xFFFFFFFFu, "say \"hi\"", true, nullptr},
      {"1.3,1,2,6,0,4294967295", "1.3", 1, 2, 6, 0, 0xFFFFFFFFu, "", true, nullptr},
      {"1.3,1,1,5,-2147483648,2147483647", "1.3", 1, 1, 5, 0x80000000u, 0x7FFFFFFFu, "", true, nullptr},
      // Unsigned kinds wrap: minus one and 2^32 come back modulo 2^32.
      {"1.3,0,3,1,-1,4294967296", "1.3", 0, 3, 1, 0xFFFFFFFFu, 0, "", true, "1.3,0,3,1,4294967295,0"},
      // A blank outside quotes separates elements.
      {"1.3 0 1 4 9 10", "1.3", 0, 1, 4, 9, 10, "", true, "1.3,0,1,4,9,10"},
      // An object ID with a blank is quoted.
      {"\"1.3 x\",0,0", "1.3 x", 0, 0, 1, 0, 0xFFFFFFFFu, "", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new binding for each case, so the expected defaults cannot come from the case before.
    TKorvSnmpBinding b;
    b.FromCommaText(c.text);
    EXPECT_EQ(b.ObjectId, c.oid);
    EXPECT_EQ(b.Combination, c.comb);
    EXPECT_EQ(b.ValueKind, c.kind);
    EXPECT_EQ(b.Compare, c.cmp);
    EXPECT_EQ(b.MinValue, c.min);
    EXPECT_EQ(b.MaxValue, c.max);
    EXPECT_EQ(b.TextValue, c.value);
    EXPECT_EQ(b.ValueSpecified, c.specified);
    // A null back means that the text must come back exactly as it went in; the others are written
    // in a normalized form.
    EXPECT_EQ(b.ToCommaText(), c.back ? c.back : c.text);
  }
}

TEST(SnmpBinding, MalformedTextDecodesAsFarAsItGoes) {
  // Decoding stops at the first element it cannot read, and the fields after it keep their
  // defaults: combination 0, kind 1, comparison 1 and minimum 0. In "1.3,1,y,1" the combination is
  // already taken when the kind fails.
  struct Case {
    const char* text;
    std::string oid;
    int comb, kind, cmp;
    uint32_t min;
    bool specified;
  } cases[] = {
      {"", "", 0, 1, 1, 0, false},
      {"1.3", "1.3", 0, 1, 1, 0, false},
      {"1.3,x,1", "1.3", 0, 1, 1, 0, false},           // bad combination: nothing more
      {"1.3,1,y,1", "1.3", 1, 1, 1, 0, false},         // bad kind
      {"1.3,1,1,z,5", "1.3", 1, 1, 1, 0, false},       // bad comparison
      {"1.3,1,1,2,abc,9", "1.3", 1, 1, 2, 0, false},   // bad signed value
      {"1.3,1,2,2,abc,9", "1.3", 1, 2, 2, 0, true},    // unsigned: no digits give 0
      {"1.3,1", "1.3", 1, 1, 1, 0, false},             // two elements only
      {"1.3,1,0,3,5", "1.3", 1, 0, 3, 0, false},       // kind 0: no comparison
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TKorvSnmpBinding b;
    b.FromCommaText(c.text);
    EXPECT_EQ(b.ObjectId, c.oid);
    EXPECT_EQ(b.Combination, c.comb);
    EXPECT_EQ(b.ValueKind, c.kind);
    EXPECT_EQ(b.Compare, c.cmp);
    EXPECT_EQ(b.MinValue, c.min);
    EXPECT_EQ(b.ValueSpecified, c.specified);
  }
}

TEST(SnmpNumbers, TextToUIntWrapsAndStopsAtTheFirstOtherCharacter) {
  // Results are taken modulo 2^32: 4294967296 gives 0 and -1 gives 4294967295. Leading blanks and
  // tabs are skipped, and text without digits gives 0 rather than an error.
  const std::pair<const char*, uint32_t> cases[] = {
      {"0", 0},           {"4294967295", 0xFFFFFFFFu}, {"4294967296", 0}, {"  12ab", 12}, {"+7", 7},
      {"-1", 0xFFFFFFFFu}, {"", 0},                    {"abc", 0},        {"0012", 12},   {"\t3", 3}};
  for (const auto& [text, value] : cases) EXPECT_EQ(TextToUInt(text), value) << text;
  EXPECT_EQ(UIntToText(0xFFFFFFFFu), "4294967295");
  // Written as a subtraction because 2147483648 does not fit an int, so the literal with a minus
  // sign would have a wider type.
  EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
}

TEST_F(SnmpMonData, HandWrittenFileLoadsCountsBeyondEntriesAndBadValuesAsDefaults) {
  TKorvStoreTurn turn(kSnmpMonRecord);  // one writer: its loads and saves in one turn
  UseFixture("hand.dat");
  TKorvSnmpMonGrpList list(folder_.string());
  list.LoadCommonSettings();
  EXPECT_EQ(list.CalendarType, 1);
  EXPECT_EQ(list.ScheduleType, 1);
  EXPECT_EQ(list.MonitorInterval, 30);
  EXPECT_FALSE(list.NoAutoStart);
  EXPECT_TRUE(list.NoNotify);
  EXPECT_EQ(list.MessageForStop, "SNMPトラップサービスが停止しています");
  EXPECT_FALSE(list.NoLimitation);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(0)->Id, "スイッチ");
  EXPECT_EQ(list.Get(0)->Comment, "スイッチ群");
  EXPECT_EQ(list.FindById("全トラップ")->Section, "0100");
  // Compares pointers: both ways must lead to the same entry of the list, not to equal copies.
  EXPECT_EQ(list.FindBySection("0007"), list.Get(0));

  TKorvSnmpMonGrp g(folder_.string());
  g.Load("0007");
  ASSERT_EQ(g.AgentAddrs.Count(), 3);
  // The leading blank is part of the value and must survive loading; the entry after it exists
  // although it is empty.
  EXPECT_EQ(g.AgentAddrs.Get(1)->Value, " 10.0.0.2");
  EXPECT_EQ(g.AgentAddrs.Get(2)->Value, "");
  ASSERT_EQ(g.Bindings.Count(), 4);
  // Both limits lie beyond the signed 32-bit range and must not be clipped or turned negative.
  EXPECT_EQ(g.Bindings.Get(1)->MinValue, 3000000000u);
  EXPECT_EQ(g.Bindings.Get(1)->MaxValue, 4000000000u);
  EXPECT_EQ(g.Bindings.Get(2)->TextValue, "port \"A\"");
  EXPECT_EQ(g.Bindings.Get(3)->ObjectId, "1.3.6.1.2.1.2.2.1.7");
  EXPECT_FALSE(g.Bindings.Get(3)->ValueSpecified);
  EXPECT_TRUE(g.Generic.LinkDown);
  EXPECT_FALSE(g.Generic.LinkUp);  // "abc"
  EXPECT_FALSE(g.Generic.SpecificTrapAll);
  ASSERT_EQ(g.Generic.Count(), 2);
  // Trap numbers are kept as text, so leading zeros stay.
  EXPECT_EQ(g.Generic.Get(1)->Value, "0012");
  EXPECT_EQ(g.PLampAddr, "192.0.2.50");
  EXPECT_EQ(g.PLampOn, 2);
  ASSERT_EQ(g.MailList.Count(), 1);
  EXPECT_EQ(g.MailList.Get(0)->MessageFile, "/srv/korvane/mail.txt");
  EXPECT_EQ(g.ExeMethod, 1);

  // Saved again: written in order, the foreign key gone, the count right.
  g.Save();
  TKorvMemIniFile ini(Dat().string());
  // ReadString returns its last argument for a missing key, so "gone" shows that the save dropped
  // it.
  EXPECT_EQ(ini.ReadString("0007", "Foreign", "gone"), "gone");
  EXPECT_EQ(ini.ReadString(std::string(kSnmpMonCmnSection), "MonGroupCount", ""), "2");
  EXPECT_EQ(ini.ReadString("0007", "BindingInfoEntry3", ""), "1.3.6.1.2.1.2.2.1.7,0,0");
  std::vector<std::string> keys;
  ini.ReadSection("0007", keys);
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], "Id");
  EXPECT_EQ(keys[1], "Comment");
  EXPECT_EQ(keys.back(), "ScheduleFile");
}

TEST_F(SnmpMonData, ListingOfTheHandWrittenFile) {
  UseFixture("hand.dat");
  TKorvSnmpMonGrpList list(folder_.string());
  // The listing is compared after the groups and the common values have been read from the
  // fixture.
  list.LoadCommonSettings();
  const fs::path out = Install() / "temp" / "trap listing.txt";
  fs::create_directories(out.parent_path());
  list.WriteListing(out.string());
  EXPECT_EQ(ReadFileBytes(out), Fixture("listing.txt"));
  // A listing that cannot be written says so.
  EXPECT_THROW(list.WriteListing((Install() / "no such folder" / "x.txt").string()), TKorvException);
}

TEST_F(SnmpMonData, CopyToANewNameDrawsASectionAndCopiesTheCalendarUnderIt) {
  TKorvSnmpMonGrpList list(folder_.string());
  TKorvSnmpMonGrp g(folder_.string());
  BuildGroup(g);
  // Gives the calendar a day of its own before the save, so the file to be copied is not an empty
  // calendar.
  g.Calendar->Add(std::make_unique<TKorvHoliday>(2026, 12, 24));
  g.Save();
  list.CopyGroup("ルータ監視", "ルータ監視2");
  ASSERT_EQ(list.Count(), 2);
  TKorvSnmpMonGrpVItem* copy = list.FindById("ルータ監視2");
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->Section, g.Section);
  EXPECT_TRUE(fs::exists(folder_ / ("CAL" + copy->Section + ".cal")));
  TKorvSnmpMonGrp c(folder_.string());
  c.Load(copy->Section);
  // The copy must name its own calendar file; sharing the source's would let deleting one group
  // take the other's calendar.
  EXPECT_EQ(c.CalendarFile, "CAL" + copy->Section + ".cal");
  EXPECT_EQ(c.Bindings.Count(), 10);
  EXPECT_EQ(c.Comment, "コア ルータ");

  // Onto an existing name: that group is replaced in its own section.
  TKorvSnmpMonGrp other(folder_.string());
  other.Id = "既存";
  other.Save();
  list.CopyGroup("ルータ監視", "既存");
  // Three groups: the source, the first copy and the one just overwritten. A fourth would mean
  // that the copy had drawn a new section.
  ASSERT_EQ(list.Count(), 3);
  TKorvSnmpMonGrp replaced(folder_.string());
  replaced.Load(other.Section);
  EXPECT_EQ(replaced.Id, "既存");
  // The group had no agent address when it was saved, so this one came from the source.
  EXPECT_EQ(replaced.AgentAddrs.Count(), 1);
  EXPECT_THROW(list.CopyGroup("無い", "x"), TKorvException);
}

TEST_F(SnmpMonData, DeleteRemovesFilesWithoutLoadingAGroupWhoseCalendarIsGone) {
  TKorvSnmpMonGrpList list(folder_.string());
  TKorvSnmpMonGrp g(folder_.string());
  BuildGroup(g);
  // Adds a schedule so that the deletion has a second file to remove after the calendar is gone.
  g.Schedule = std::make_unique<TKorvMonSchedule>();
  g.Save();
  TKorvSnmpMonGrp keep(folder_.string());
  keep.Id = "残す";
  keep.Save();
  // Makes the group unreadable on purpose: DeleteGroup must work from the section without a full
  // load.
  fs::remove(folder_ / g.CalendarFile);
  // Loading fails with the calendar's own message behind the reading text.
  TKorvSnmpMonGrp broken(folder_.string());
  try {
    broken.Load(g.Section);
    ADD_FAILURE() << "loaded";
  } catch (const TKorvException& e) {
    // rfind with position 0 finds only a match at the start, so this tests that the message begins
    // with both prefixes.
    EXPECT_EQ(std::string(e.what()).rfind(std::string(kSnmpMonReadErrorPrefix) + "カレンダーファイル：", 0), 0u)
        << e.what();
  }
  // The groups were saved through their own objects, so the list is read again before one is
  // deleted from it.
  list.LoadCommonSettings();
  std::vector<std::string> errors;
  list.DeleteGroup(g.Section, [&](const std::string& m) { errors.push_back(m); });
  // A calendar file that is already missing is no error when its group is deleted.
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(fs::exists(folder_ / g.ScheduleFile));
  EXPECT_EQ(list.Count(), 1);
  TKorvMemIniFile ini(Dat().string());
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  // Compares the whole list, so a leftover section of the deleted group fails the test as well.
  EXPECT_EQ(sections, (std::vector<std::string>{std::string(kSnmpMonCmnSection), keep.Section}));
  EXPECT_EQ(ini.ReadString(std::string(kSnmpMonCmnSection), "MonGroupCount", ""), "1");
}

TEST_F(SnmpMonData, SaveCommonWritesItsSevenKeysAndKeepsTheRest) {
  UseFixture("hand.dat");
  TKorvSnmpMonGrpList list(folder_.string());
  list.LoadCommonSettings();
  list.MonitorInterval = 600;
  list.NoNotify = false;
  list.MessageForStop = "停止";
  list.SaveCommonSettings();
  TKorvMemIniFile ini(Dat().string());
  std::vector<std::string> keys;
  ini.ReadSection(std::string(kSnmpMonCmnSection), keys);
  // The first seven keys are the common settings in writing order. The last, MonGroupCount, is the
  // one SaveCommonSettings must leave in place.
  EXPECT_EQ(keys, (std::vector<std::string>{"CalendarType", "ScheduleType", "MonitorInterval", "NoAutoStart",
                                            "NoNotify", "MessageForStop", "NoLimitation", "MonGroupCount"}));
  EXPECT_EQ(ini.ReadString(std::string(kSnmpMonCmnSection), "MonitorInterval", ""), "600");
  EXPECT_EQ(ini.ReadString(std::string(kSnmpMonCmnSection), "MessageForStop", ""), "停止");
}

}  // namespace

namespace {

// On an installation the real korvinit made (no SnmpMon.dat yet): the list
// makes the file, a group saves, and nothing else of the installation or
// the registry changes.
TEST(SnmpMonInstalled, ListAndGroupOnAKorvinitInstallationChangeOnlyTheirFolder) {
  korv::test::TempInstallation inst(false);
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  const fs::path folder = inst.Install() / "lib" / "SnmpMon";
  ASSERT_FALSE(fs::exists(folder / "SnmpMon.dat"));
  auto registry = [&] {
    const std::string file = (inst.Base() / "export.reg").string();
    // EXPECT and not ASSERT: a failed ASSERT returns without a value, which does not compile in a
    // lambda that returns a string.
    EXPECT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft", file), korv::reg::Status::Ok);
    std::string bytes = ReadFileBytes(file);
    // Removed so that each export starts from no file and old content cannot make two results look
    // equal.
    fs::remove(file);
    return bytes;
  };
  auto files = [&] {
    // Leaves out the logs and the folder under test, the two places where changes are allowed.
    return korv::test::TakeTree(inst.Install(), {.skip = {"log/", "lib/SnmpMon/"}});
  };
  const std::string regBefore = registry();
  const auto filesBefore = files();
  // Shows that the snapshot really holds the installation; two empty trees would also compare
  // equal at the end.
  ASSERT_TRUE(filesBefore.count("lib/Network/network.dat"));

  TKorvSnmpMonGrpList list(folder.string());
  list.LoadCommonSettings();
  EXPECT_EQ(list.Count(), 0);
  TKorvSnmpMonGrp g(folder.string());
  BuildGroup(g);
  g.Save();
  EXPECT_EQ(ReadFileBytes(folder / "SnmpMon.dat"), Replaced(Fixture("built.dat"), "SECTION", g.Section));
  // The list was loaded before the group was saved and learns of it only by reading the file
  // again.
  list.LoadCommonSettings();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get(0)->Id, "ルータ監視");
  EXPECT_EQ(registry(), regBefore);
  EXPECT_EQ(files(), filesBefore);
}

}  // namespace

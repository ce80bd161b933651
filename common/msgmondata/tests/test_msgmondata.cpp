// The message monitor definition data against CP932 fixtures written by
// Python's codec (tests/fixtures/make_fixtures.py): loading, saving, the
// group list, copies, comma texts, display texts and the text export.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Kormsgmon.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvstrings.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// The bytes are not decoded, so the comparisons with saved and exported files cover encoding and
// line ends too.
std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / name); }

class MsgMonData : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    folder_ = Install() / "lib" / "MsgMon";
    fs::create_directories(folder_);
  }
  fs::path Dat() const { return folder_ / "MsgMon.dat"; }
  void UseFixture(const std::string& name) { WriteFileBytes(Dat(), Fixture(name)); }
  // Decoding first lets the tests search the file for section names as ordinary text.
  std::string DatText() const { return korv::codec::TextFromCp932(ReadFileBytes(Dat())); }
  fs::path folder_;
};

TEST_F(MsgMonData, MissingSectionGivesTheDefaultsUnderThatName) {
  UseFixture("hand.dat");
  TKorvMsgMonGrp g(folder_.string());
  // An unknown section is not an error: the group takes over the name and keeps its default
  // values.
  g.Load("0555");
  EXPECT_EQ(g.Section, "0555");
  EXPECT_EQ(g.MonitorInterval, 60);
  EXPECT_EQ(g.BellMsgType, 2);
  EXPECT_EQ(g.NetBellMsgType, 2);
  EXPECT_EQ(g.PLampOn, 1);
  EXPECT_EQ(g.PLampInterval, 60);
  EXPECT_EQ(g.RelayNo, "0");
  EXPECT_EQ(g.PwSourceDevice, 1);
  EXPECT_EQ(g.PwSourceInterval, 10);
  EXPECT_EQ(g.Files.Count(), 0);
  EXPECT_EQ(g.Commands.Count(), 0);
  EXPECT_FALSE(g.Calender);
}

TEST_F(MsgMonData, HandWrittenFileLoadsEntriesStringsFiltersAndCommands) {
  UseFixture("hand.dat");
  TKorvMsgMonGrp g(folder_.string());
  g.Load("0100");
  EXPECT_EQ(g.Id, "アプリログ");
  EXPECT_EQ(g.MonitorInterval, 30);
  ASSERT_EQ(g.Files.Count(), 3);
  const TKorvMsgMonFile* f = g.GetFile(0);
  EXPECT_EQ(f->FileName, "/var/log/app.log");
  EXPECT_EQ(f->FileScopeType, 1);
  EXPECT_EQ(f->FileScope, 5);
  EXPECT_EQ(f->LineScopeType, 2);
  EXPECT_EQ(f->LineScope, 10);
  ASSERT_EQ(f->Terms.Count(), 3);
  EXPECT_EQ(f->GetTerm(0)->Text, "^ERROR 重大");
  EXPECT_TRUE(f->GetTerm(0)->AndFlag);
  EXPECT_FALSE(f->GetTerm(1)->AndFlag);
  EXPECT_TRUE(f->GetTerm(1)->Negate);
  // One item: AND-joined, not negated.
  EXPECT_EQ(f->GetTerm(2)->Text, "disk");
  EXPECT_TRUE(f->GetTerm(2)->AndFlag);
  EXPECT_FALSE(f->GetTerm(2)->Negate);
  // An entry section without the scope keys keeps the defaults.
  EXPECT_EQ(g.GetFile(1)->FileScope, 1);
  // The same entry also has no line scope, and its default is 1 as well.
  EXPECT_EQ(g.GetFile(1)->LineScope, 1);
  // The empty command is skipped; a trailing comma gives empty parameters.
  ASSERT_EQ(g.Commands.Count(), 3);
  EXPECT_EQ(g.GetCommand(0)->Parameters, "-t korv hit");
  EXPECT_EQ(g.GetCommand(1)->Command, "/opt/run.sh");
  EXPECT_EQ(g.GetCommand(1)->Parameters, "");
  EXPECT_EQ(g.GetCommand(2)->Parameters, "a \"b\" c");

  TKorvMsgMonGrp e(folder_.string());
  e.Load("0200");
  ASSERT_EQ(e.Events.Count(), 1);
  const TKorvMsgMonEvent* ev = e.GetEvent(0);
  EXPECT_EQ(ev->LogType, "Security");
  EXPECT_TRUE(ev->Warnning);
  EXPECT_TRUE(ev->Failure);
  EXPECT_FALSE(ev->Error);
  ASSERT_EQ(ev->Filters.Count(), 7);
  struct Want {
    // Method 0 means equal, 1 at most, 2 at least and 3 a range; these apply to kind 1, which
    // compares numbers. Other kinds use the value text and leave both bounds at "0".
    int kind, method;
    const char *lower, *upper, *value;
    bool andFlag, negate;
  };
  const Want want[] = {
      {1, 3, "100", "200", "", false, true},  // range, OR, negated
      {1, 1, "0", "50", "", true, false},     // at most 50: lower "0"
      {1, 0, "7", "7", "", true, false},      // equal: both bounds
      {3, 0, "0", "0", "admin", true, false},
      {2, 0, "0", "0", "", true, true},   // AND item no number: kind and negate kept
      {0, 0, "0", "0", "", true, true},   // kind item no number: only negate kept
      {1, 2, "0", "0", "", true, false},  // inner lower missing: the method stays
  };
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const TKorvMsgMonEventFilter* x = ev->GetFilter(i);
    EXPECT_EQ(x->Kind, want[i].kind);
    EXPECT_EQ(x->Method, want[i].method);
    EXPECT_EQ(x->Lower, want[i].lower);
    EXPECT_EQ(x->Upper, want[i].upper);
    EXPECT_EQ(x->Value, want[i].value);
    EXPECT_EQ(x->AndFlag, want[i].andFlag);
    EXPECT_EQ(x->Negate, want[i].negate);
  }
}

TEST_F(MsgMonData, BadFlagOfAMessageStringFailsTheLoad) {
  // The second item of the entry is the AND flag. The x there is no number, and the load fails
  // instead of falling back to a default.
  WriteFileBytes(Dat(), "[g]\r\nCount=1\r\nEntry0=_$MsgMonStr_g_0\r\n[_$MsgMonStr_g_0]\r\nCount=1\r\nEntry0=abc,x,0\r\n");
  TKorvMsgMonGrp g(folder_.string());
  try {
    g.Load("g");
    FAIL();
  } catch (const TKorvException& e) {
    // A result of 0 from rfind with start 0 means that the message begins with this text; what
    // follows the lead is not compared.
    EXPECT_EQ(std::string(e.what()).rfind("読み込みに失敗しました.\n詳細: ", 0), 0u) << e.what();
  }
}

TEST_F(MsgMonData, MissingCalendarFileFailsTheLoadAndAPathOutsideTheFolderIsRefused) {
  // This file really exists one level above the folder, so the second case fails because of its
  // path and not because the file is missing.
  WriteFileBytes(Install() / "lib" / "x.cal", "[WeekDay]\r\n");
  for (const char* name : {"CAL0001.cal", "../x.cal"}) {
    WriteFileBytes(Dat(), std::string("[0001]\r\nCalendarFile=") + name + "\r\n");
    TKorvMsgMonGrp g(folder_.string());
    EXPECT_THROW(g.Load("0001"), TKorvException) << name;
  }
}

TEST_F(MsgMonData, SaveAfterShrinkRewritesInPlaceByteForByte) {
  TKorvStoreTurn turn(kMsgMonRecord);  // one writer: its loads and saves in one turn
  UseFixture("hand.dat");
  TKorvMsgMonGrp g(folder_.string());
  g.Load("0100");
  // The entries are deleted from the back. Removing index 1 first would move the last entry down,
  // and index 2 would no longer exist.
  g.Files.Delete(2);
  g.Files.Delete(1);
  g.Commands.Delete(2);
  g.Save();
  EXPECT_EQ(ReadFileBytes(Dat()), Fixture("shrunk.dat"));
  // Loading and saving again changes nothing.
  TKorvMsgMonGrp again(folder_.string());
  again.Load("0100");
  again.Save();
  EXPECT_EQ(ReadFileBytes(Dat()), Fixture("shrunk.dat"));
}

TEST_F(MsgMonData, NewGroupDrawsAFreeFourDigitSectionAndKeepsIt) {
  UseFixture("hand.dat");
  TKorvMsgMonGrp g(folder_.string());
  // Section stays empty here, which is what makes Save draw a new one.
  g.Id = "新規";
  g.Calender = std::make_unique<TKorvCalender>();
  g.Schedule = std::make_unique<TKorvMonSchedule>();
  g.Save();
  ASSERT_EQ(g.Section.size(), 4u);
  EXPECT_TRUE(std::all_of(g.Section.begin(), g.Section.end(), ::isdigit));
  EXPECT_NE(g.Section, "0100");
  EXPECT_NE(g.Section, "0200");
  // Drawn numbers end at 9998; the test with all names taken relies on the same limit.
  EXPECT_LE(std::stoi(g.Section), 9998);
  // The calendar and schedule names are made from the section, so they are known only after Save
  // has drawn it.
  EXPECT_EQ(g.CalendarFile, "CAL" + g.Section + ".cal");
  EXPECT_TRUE(fs::exists(folder_ / g.CalendarFile));
  EXPECT_TRUE(fs::exists(folder_ / ("SCH" + g.Section + ".sch")));
  const std::string section = g.Section;
  // Once the section is set, another Save reuses it. Drawing again would leave a second copy of
  // the group in the file.
  g.Save();
  EXPECT_EQ(g.Section, section);
  TKorvMsgMonGrpList list(folder_.string());
  list.LoadGroups();
  ASSERT_NE(list.FindById("新規"), nullptr);
  EXPECT_EQ(list.FindById("新規")->Section, section);
}

TEST_F(MsgMonData, AllSectionNamesTakenRaisesTheWriteMessageAndWritesNothing) {
  std::string text;
  char buf[16];
  // These 9999 names fill the whole range that Save draws from. 9999 itself is left free, and the
  // save must still fail. A line has 8 characters, well within the buffer.
  for (int i = 0; i <= 9998; ++i) {
    std::snprintf(buf, sizeof buf, "[%04d]\r\n", i);
    text += buf;
  }
  WriteFileBytes(Dat(), text);
  TKorvMsgMonGrp g(folder_.string());
  try {
    g.Save();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("書き込みに失敗しました.\n詳細: ", 0), 0u);
  }
  // The failed save must not leave a name behind, or the next Save would take the group for one
  // that is already stored.
  EXPECT_TRUE(g.Section.empty());
  EXPECT_EQ(ReadFileBytes(Dat()), text);
}

TEST_F(MsgMonData, ListSkipsCommonAndEntrySectionsOnly) {
  UseFixture("hand.dat");
  TKorvMsgMonGrpList list(folder_.string());
  // This call also fills the list of groups, as the count below is checked without a call of
  // LoadGroups.
  list.LoadCommonSettings();
  EXPECT_EQ(list.CalendarType, 1);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(0)->Section, "0100");
  EXPECT_EQ(list.Get(1)->Section, "0200");
  EXPECT_EQ(list.Get(1)->MonType, 1);
  // The marker of the entry sections counts at the start of a name. Here it stands after an x, so
  // the section is an ordinary group.
  EXPECT_EQ(list.Get(2)->Section, "x_$MsgMonStrZ");
  EXPECT_EQ(list.FindBySection("0200")->Id, "イベント");
  list.ScheduleType = 1;
  list.SaveCommonSettings();
  TKorvMsgMonGrpList again(folder_.string());
  again.LoadCommonSettings();
  EXPECT_EQ(again.ScheduleType, 1);
}

TEST_F(MsgMonData, CopyOntoTheOtherKindKeepsTheTargetsKindSectionAndEntries) {
  UseFixture("hand.dat");
  TKorvMsgMonGrpList list(folder_.string());
  // The last argument gives the kind for a new target. The target here exists with kind 1, so the
  // 0 does not change it. Comment, mail setting and commands are taken over, while the events stay
  // the target's own.
  list.CopyGroup("アプリログ", "イベント", 0);
  TKorvMsgMonGrp t(folder_.string());
  t.Load("0200");
  EXPECT_EQ(t.MonType, 1);
  EXPECT_EQ(t.Id, "イベント");
  EXPECT_EQ(t.Comment, "業務ログの監視");
  EXPECT_TRUE(t.UseMail);
  EXPECT_EQ(t.Events.Count(), 1);
  EXPECT_EQ(t.Commands.Count(), 3);
  // To a new name with the other kind: that kind, no entries.
  list.CopyGroup("アプリログ", "写し", 1);
  // The new group is found without loading the list again, so CopyGroup also brings the list up to
  // date.
  TKorvMsgMonGrpVItem* item = list.FindById("写し");
  ASSERT_NE(item, nullptr);
  TKorvMsgMonGrp c(folder_.string());
  c.Load(item->Section);
  EXPECT_EQ(c.MonType, 1);
  EXPECT_EQ(c.Events.Count(), 0);
  EXPECT_THROW(list.CopyGroup("無い", "x", 0), TKorvException);
}

TEST_F(MsgMonData, DeleteGroupRemovesItsSectionsAndFiles) {
  TKorvStoreTurn turn(kMsgMonRecord);  // one writer: its loads and saves in one turn
  UseFixture("hand.dat");
  TKorvMsgMonGrp h(folder_.string());
  h.Load("0200");
  h.Schedule = std::make_unique<TKorvMonSchedule>();
  // Saving writes SCH0200.sch, which gives the delete below a file to remove along with the
  // sections.
  h.Save();
  ASSERT_TRUE(fs::exists(folder_ / "SCH0200.sch"));
  TKorvMsgMonGrpList list(folder_.string());
  list.LoadGroups();
  std::vector<std::string> errors;
  // Problems are reported through the callback, so an empty vector means that nothing went wrong
  // on the way.
  list.DeleteGroup("0200", [&](const std::string& m) { errors.push_back(m); });
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(fs::exists(folder_ / "SCH0200.sch"));
  EXPECT_EQ(DatText().find("[0200]"), std::string::npos);
  // The entry sections are separate from the group's own section and have to be removed with it.
  EXPECT_EQ(DatText().find("_$MsgMonStr_0200_0"), std::string::npos);
  EXPECT_NE(DatText().find("[0100]"), std::string::npos);
  EXPECT_EQ(list.FindBySection("0200"), nullptr);
}

TEST(MsgMonTexts, CommaTextsRoundTrip) {
  struct Case {
    const char* text;
    bool andFlag, negate;
    const char* written;
  };
  // Blanks, quotes and commas each cause the text to be quoted, and an inner quote is doubled. The
  // anchors ^ and $ need no quoting.
  const Case cases[] = {
      {"two words", true, false, "\"two words\",1,0"},
      {"say \"hi\"", false, true, "\"say \"\"hi\"\"\",0,1"},
      {"a,b", true, true, "\"a,b\",1,1"},
      {"^ERROR$", false, false, "^ERROR$,0,0"},
  };
  for (const Case& c : cases) {
    TKorvMsgMonTerm t;
    t.Text = c.text;
    t.AndFlag = c.andFlag;
    t.Negate = c.negate;
    EXPECT_EQ(t.ToCommaText(), c.written);
    TKorvMsgMonTerm back;
    back.FromCommaText(t.ToCommaText());
    EXPECT_EQ(back.Text, c.text);
    EXPECT_EQ(back.AndFlag, c.andFlag);
    EXPECT_EQ(back.Negate, c.negate);
  }
  TKorvMsgMonEventFilter range;
  range.Kind = 1;
  range.Method = 3;
  range.Lower = "100";
  range.Upper = "200";
  range.AndFlag = false;
  range.Negate = true;
  // Method, lower and upper form one quoted inner item. After it come the AND flag 0, the kind 1
  // and the negate flag 1.
  EXPECT_EQ(range.ToCommaText(), "\"3,100,200\",0,1,1");
  TKorvMsgMonEventFilter most;
  most.Kind = 1;
  most.Method = 1;
  // The 9 does not reach the written text: "at most" has no lower bound, so 0 is written in its
  // place.
  most.Lower = "9";
  most.Upper = "50";
  EXPECT_EQ(most.ToCommaText(), "\"1,0,50\",1,1,0");
  TKorvMsgMonEventFilter two;
  // With the kind item missing, the kind is 0 and the first item is taken as a plain value.
  two.FromCommaText("\"only text\",1");
  EXPECT_EQ(two.Kind, 0);
  EXPECT_EQ(two.Value, "only text");
  TKorvMsgMonExCmd cmd;
  cmd.Command = "/bin/echo";
  // The comma is written even without parameters, and reading it back gives empty parameters
  // again.
  EXPECT_EQ(cmd.ToCommaText(), "/bin/echo,");
  TKorvMsgMonExCmd back;
  back.FromCommaText(cmd.ToCommaText());
  EXPECT_EQ(back.Command, "/bin/echo");
  EXPECT_EQ(back.Parameters, "");
  EXPECT_THROW(back.FromCommaText("   "), std::exception);
}

TEST(MsgMonTexts, DisplayTexts) {
  struct TermCase {
    const char* text;
    bool negate;
    const char* shown;
  };
  // The anchors choose the phrase and are not shown: both mean equal, ^ begins with, $ ends with,
  // and none means contains. A lone ^ counts as "begins with" and leaves the text empty.
  const TermCase terms[] = {
      {"^ERROR$", false, "ERROR と一致する"}, {"^ERR", true, "ERR で始まらない"}, {"fail$", false, "fail で終わる"},
      {"disk", false, "disk を含む"},        {"^", false, " で始まる"},       {"disk", true, "disk を含まない"},
  };
  for (const TermCase& c : terms) {
    TKorvMsgMonTerm t;
    t.Text = c.text;
    t.Negate = c.negate;
    EXPECT_EQ(t.GetDescription(), c.shown) << c.text;
  }
  struct FilterCase {
    int kind, method;
    const char *value, *lower, *upper;
    bool negate;
    const char *kindName, *shown;
  };
  // Kind 1 builds its text from the method and the bounds and ignores the value; the other kinds
  // treat ^ and $ in the value as terms do. The unknown method 9 gives an empty text.
  const FilterCase filters[] = {
      {3, 0, "admin", "0", "0", false, "ﾕｰｻﾞ名", "admin を含む"},
      {1, 3, "", "100", "200", true, "ｲﾍﾞﾝﾄID", "\"100\" から \"200\" の範囲内でない"},
      {1, 1, "", "0", "50", false, "ｲﾍﾞﾝﾄID", "\"50\" 以下"},
      {1, 2, "", "8", "8", true, "ｲﾍﾞﾝﾄID", "\"8\" 以上でない"},
      {1, 0, "", "7", "7", true, "ｲﾍﾞﾝﾄID", "\"7\" と一致しない"},
      {1, 9, "", "7", "7", false, "ｲﾍﾞﾝﾄID", ""},
      {4, 0, "^x$", "0", "0", true, "分類", "x と一致しない"},
      {2, 0, "pc$", "0", "0", false, "ｺﾝﾋﾟｭｰﾀ名", "pc で終わる"},
      {7, 0, "^boot", "0", "0", false, "説明", "boot で始まる"},
  };
  for (const FilterCase& c : filters) {
    TKorvMsgMonEventFilter f;
    f.Kind = c.kind;
    f.Method = c.method;
    f.Value = c.value;
    f.Lower = c.lower;
    f.Upper = c.upper;
    f.Negate = c.negate;
    EXPECT_EQ(f.GetKindName(), c.kindName);
    EXPECT_EQ(f.GetConditionText(), c.shown);
  }
}

TEST(MsgMonTexts, SplitAndJoinStrings) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  // Empty items at the start and in the middle are kept, but a separator at the end adds none:
  // "a,b," gives two items, while ",a" gives an empty one and a.
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}}, {"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b"}},
      {",a", {"", "a"}},          {"", {}},                 {"日本,語", {"日本", "語"}},
  };
  // The old item must disappear with the first case, which shows that SplitString clears the list
  // it is given.
  std::vector<std::string> list{"stale"};
  for (const Case& c : cases) {
    SplitString(c.text, list, ",");
    EXPECT_EQ(list, c.items) << c.text;
  }
  const std::string big(300, 'x');
  SplitString(big + "+y", list, "+");
  EXPECT_EQ(list, (std::vector<std::string>{big, "y"}));
  // An empty separator gives an empty list and not the whole text as one item.
  SplitString("a,b", list, "");
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(JoinStrings({"a", "b", "c"}, ","), "a,b,c");
  EXPECT_EQ(JoinStrings({"one"}, ","), "one");
  EXPECT_EQ(JoinStrings({}, ","), "");
}

TEST_F(MsgMonData, ExportBytesOfBothForms) {
  UseFixture("hand.dat");
  TKorvMsgMonGrp g(folder_.string());
  g.Load("0100");
  const fs::path out = Install() / "out.txt";
  // Export has to replace this file entirely; a rest of the old text would break the byte
  // comparison.
  WriteFileBytes(out, "old content that is longer than nothing at all, to be replaced\r\n");
  g.Export(out.string(), "一覧の名前");
  EXPECT_EQ(ReadFileBytes(out), Fixture("export_file.txt"));

  TKorvMsgMonGrp e(folder_.string());
  e.Load("0200");
  // The added event has no settings, so the export also covers an entry that holds nothing but
  // defaults. It exists in memory and is not saved.
  e.Events.Add(std::make_unique<TKorvMsgMonEvent>());
  e.Export(out.string(), "イベント");
  EXPECT_EQ(ReadFileBytes(out), Fixture("export_event.txt"));

  TKorvMsgMonGrp empty(folder_.string());
  // The printed name is the argument and not the group's Id, which is empty here.
  empty.Export(out.string(), "空");
  EXPECT_EQ(korv::codec::TextFromCp932(ReadFileBytes(out)), "グループ名： 空\r\n監視種別： ファイルメッセージ監視\r\n\r\n");
  try {
    empty.Export((Install() / "no/such/dir/x.txt").string(), "空");
    FAIL();
  } catch (const TKorvException& ex) {
    // The whole message is compared: unlike loading and saving, a failed export adds no detail to
    // it.
    EXPECT_STREQ(ex.what(), "監視グループ情報の出力に失敗しました");
  }
}

}  // namespace

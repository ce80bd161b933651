// The web service monitor definition data against CP932 fixtures written
// by Python's codec (tests/fixtures/make_fixtures.py): a group saved byte
// for byte, the template rules, the installation's template, copy, delete
// and the common values.
#include <gtest/gtest.h>

#include <filesystem>

#include "WebSrvMonDat.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// Reads raw bytes without decoding, so comparisons cover the CP932 encoding and the line ends too.
std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_WEBMONDAT_FIXTURES) / name); }

// The search resumes behind the inserted text, so a replacement that contains the searched word is
// not replaced again. The searched word must not be empty, since an empty one is found at each
// position.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// SetUp writes the template before each test body runs, because a group reads its templates as it
// is constructed. The data folder is not created here; a test that writes the data file by hand
// makes it first.
class WebSrvMonData : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    folder_ = Install() / "lib" / "WebSrvMon";
    tmpl_ = Install() / "tmpl.dat";
    WriteFileBytes(tmpl_, Fixture("template.dat"));
  }
  fs::path Dat() const { return folder_ / "websrvmon.dat"; }
  std::string DatBytes() const { return ReadFileBytes(Dat()); }
  fs::path folder_, tmpl_;
};

// These values have to agree with the built.dat fixture. The second condition is switched off and
// its value has blanks at both ends, so the tests also see whether the off state and the outer
// blanks survive the file.
void BuildGroup(TKorvWebSrvmonGrp& g) {
  g.Id = "ショップ";
  g.Comment = "販売 サイト";
  g.InterfaceNo = 1;
  g.InterfaceString = "10.88.0.1";
  g.SrcPort = "8080";
  g.DstAddr = "10.88.0.2";
  g.FilterAllType = 1;
  g.AddFilter(1, "<httpcode>", "</httpcode>", "~errorcode~", "500", 0);
  g.AddFilter(0, "<title>", "</title>", "~title~", " 保守 中 ", 1);
}

TEST_F(WebSrvMonData, GroupSavesByteForByteAndLoadsBack) {
  TKorvWebSrvmonGrpList list(folder_.string(), tmpl_.string());
  TKorvWebSrvmonGrp g(folder_.string(), tmpl_.string());
  BuildGroup(g);
  g.Save();
  // BuildGroup sets no section, so the four characters are assigned by Save.
  ASSERT_EQ(g.Section.size(), 4u);
  // The fixture carries the word SECTION where the assigned name belongs, so the real name is put
  // in before the bytes are compared.
  EXPECT_EQ(DatBytes(), Replaced(Fixture("built.dat"), "SECTION", g.Section));
  // A second save after a rebuild writes each condition once.
  g.ClearFiltersToSave();
  // Two rounds of clear, add and save must leave the same bytes as the first save, with two
  // conditions and not four or six.
  for (int i = 0; i < 2; ++i) {
    g.ClearFiltersToSave();
    g.AddFilter(1, "<httpcode>", "</httpcode>", "~errorcode~", "500", 0);
    g.AddFilter(0, "<title>", "</title>", "~title~", " 保守 中 ", 1);
    g.Save();
  }
  EXPECT_EQ(DatBytes(), Replaced(Fixture("built.dat"), "SECTION", g.Section));

  TKorvWebSrvmonGrp again(folder_.string(), tmpl_.string());
  again.Load(g.Section);
  ASSERT_EQ(again.Filters.Count(), 2);
  // The outer blanks belong to the value and must not be trimmed on the way through the file.
  EXPECT_EQ(again.Filters.Get(1)->Value, " 保守 中 ");
  EXPECT_EQ(again.Filters.Get(1)->Active, 0);
  EXPECT_EQ(again.FilterAllType, 1);
  // BuildGroup leaves the source address unset, so this is the value a group has without one.
  EXPECT_EQ(again.SrcAddr, "*");
}

TEST_F(WebSrvMonData, WithoutConditionsToSaveNoCountIsWritten) {
  TKorvWebSrvmonGrpList list(folder_.string(), tmpl_.string());
  TKorvWebSrvmonGrp g(folder_.string(), tmpl_.string());
  g.Id = "a";
  g.Save();
  TKorvMemIniFile ini(Dat().string());
  // The default "none" comes back only if the key is absent, which tells a missing count from a
  // written zero. The next check uses an empty default for the opposite reason: "0" must really be
  // in the file.
  EXPECT_EQ(ini.ReadString(g.Section, "FilterCnt", "none"), "none");
  EXPECT_EQ(ini.ReadString(g.Section, "FilterAllType", ""), "0");
  TKorvWebSrvmonGrp back(folder_.string(), tmpl_.string());
  back.Load(g.Section);
  EXPECT_EQ(back.Filters.Count(), 0);
}

TEST_F(WebSrvMonData, TemplateRules) {
  // This replaces the template written by SetUp and has to come before the group is constructed.
  WriteFileBytes(tmpl_, Fixture("edges.dat"));
  TKorvWebSrvmonGrp g(folder_.string(), tmpl_.string());
  // Each row gives the text before the marked part, the marked part with its tildes, and the text
  // behind it. The first row has nothing in front and the second nothing behind. In the third the
  // marked part runs from the first tilde to the last, so "~a~ and ~b~" stays one target. The
  // fourth has double-byte characters in all three places.
  struct Want {
    const char *srt, *target, *end;
  } want[] = {{"", "~lead~", "</lead>"}, {"<trail>", "~trail~", ""}, {"<two>", "~a~ and ~b~", "</two>"},
              {"<全角>", "~見出し~", "</全角>"}};
  // An assertion, because the loop below fetches four entries by index.
  ASSERT_EQ(g.Templates.Count(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g.Templates.Get(i)->TagSrt, want[i].srt);
    EXPECT_EQ(g.Templates.Get(i)->String, want[i].target);
    EXPECT_EQ(g.Templates.Get(i)->TagEnd, want[i].end);
  }
  // A template path that does not exist is no error: the group drops the path and has an empty
  // template list.
  TKorvWebSrvmonGrp none(folder_.string(), (Install() / "missing.dat").string());
  EXPECT_TRUE(none.TemplateFile.empty());
  EXPECT_EQ(none.Templates.Count(), 0);
}

TEST_F(WebSrvMonData, LongFileTextsAreCutAtACharacterBoundary) {
  fs::create_directories(folder_);
  // 2047 ASCII bytes and then a two-byte character: the character is dropped whole.
  const std::string value = std::string(2047, 'a') + "漢字";
  // The file is written directly, so the overlong value reaches Load without passing through Save.
  // The two kanji take four bytes in CP932, which makes the value 2051 bytes long.
  WriteFileBytes(Dat(), korv::codec::TextToCp932("[0001]\r\nId=x\r\nFilterCnt=1\r\nFil0_Value=" + value + "\r\n"));
  TKorvWebSrvmonGrp g(folder_.string(), tmpl_.string());
  g.Load("0001");
  ASSERT_EQ(g.Filters.Count(), 1);
  EXPECT_EQ(g.Filters.Get(0)->Value, std::string(2047, 'a'));
}

TEST_F(WebSrvMonData, CopyOverwritesAnExistingNameAndDeleteGoesOnWithoutTheCalendar) {
  TKorvWebSrvmonGrpList list(folder_.string(), tmpl_.string());
  TKorvWebSrvmonGrp g(folder_.string(), tmpl_.string());
  BuildGroup(g);
  g.Save();
  TKorvWebSrvmonGrp other(folder_.string(), tmpl_.string());
  other.Id = "既存";
  // The target gets a calendar and the source has none, which lets the test see what a copy does
  // to a calendar name already there.
  other.Calendar = std::make_unique<TKorvCalender>();
  other.Save();
  const std::string otherSection = other.Section;
  // The list was constructed before either group was saved, so it is loaded here, ahead of the
  // copy that looks the names up.
  list.LoadCommonSettings();
  // Copying onto a name in use replaces that group's contents but keeps its section, so the count
  // stays at two.
  list.CopyGroup("ショップ", "既存");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FindById("既存")->Section, otherSection);
  TKorvWebSrvmonGrp copy(folder_.string(), tmpl_.string());
  copy.Load(otherSection);
  EXPECT_EQ(copy.Filters.Count(), 2);
  EXPECT_EQ(copy.CalendarFile, "CAL" + otherSection + ".cal");  // the source has none: the old name stays
  EXPECT_EQ(copy.DstAddr, "10.88.0.2");
  EXPECT_THROW(list.CopyGroup("ない", "x"), TKorvException);

  // A calendar already gone is no error; a name leaving the folder is
  // reported and never removed; the section goes either way.
  fs::remove(folder_ / ("CAL" + otherSection + ".cal"));
  {
    // The block ends the life of this ini object before DeleteGroup works on the same file.
    TKorvMemIniFile ini(Dat().string());
    // The data folder lies two levels below the installation, so this name resolves to the
    // keep.sch written just below.
    ini.WriteString(otherSection, "ScheduleFile", "../../keep.sch");
  }
  WriteFileBytes(Install() / "keep.sch", "x");
  std::vector<std::string> errors;
  list.DeleteGroup(otherSection, [&](const std::string& m) { errors.push_back(m); });
  // The single message is for the schedule name; the calendar removed beforehand adds none.
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(fs::exists(Install() / "keep.sch"));
  EXPECT_EQ(list.Count(), 1);
  TKorvMemIniFile ini(Dat().string());
  // The count stored in the file has to follow the deletion, not just the list in memory.
  EXPECT_EQ(ini.ReadInteger("_$WebSrvMonCmn", "MonGroupCount", 0), 1);
}

TEST_F(WebSrvMonData, CommonValuesRoundTripAndKeepTheCount) {
  TKorvWebSrvmonGrpList list(folder_.string(), tmpl_.string());
  TKorvWebSrvmonGrp g(folder_.string(), tmpl_.string());
  g.Id = "a";
  g.Save();
  list.LoadCommonSettings();
  // No common values have been saved by the list yet, so this is the priority a load gives without
  // them.
  EXPECT_EQ(list.ProcPriority, 3);
  list.ProcPriority = 1;
  list.Backup = 1;
  list.SaveCommonSettings();
  // A fresh list is used so that the values can only come from the file.
  TKorvWebSrvmonGrpList back(folder_.string(), tmpl_.string());
  back.LoadCommonSettings();
  EXPECT_EQ(back.ProcPriority, 1);
  EXPECT_EQ(back.Backup, 1);
  EXPECT_EQ(back.Count(), 1);
  TKorvMemIniFile ini(Dat().string());
  // The group count shares its section with the common values, and saving those must leave it as
  // it was.
  EXPECT_EQ(ini.ReadInteger("_$WebSrvMonCmn", "MonGroupCount", 0), 1);
}

// The installation korvinit makes ships the template in both places, the
// one the settings read and the one the filter program reads.
TEST(WebSrvMonInstalled, KorvinitShipsTheTemplate) {
  korv::test::TempInstallation inst(false);
  TKorvRegDat::Reset();
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  EXPECT_EQ(ReadFileBytes(inst.Install() / "data" / "Template" / "webmonfil.dat"), Fixture("template.dat"));
  EXPECT_EQ(ReadFileBytes(inst.Install() / "service" / "data" / "Template" / "webmonfil.dat"),
            Fixture("template.dat"));
  // The group reads the installation's own template.
  TKorvWebSrvmonGrp g((inst.Install() / "lib" / "WebSrvMon").string());
  // The group was given just the data folder, so these three entries show that it finds the
  // installed template without being told the path.
  ASSERT_EQ(g.Templates.Count(), 3);
  EXPECT_EQ(g.Templates.Get(0)->String, "~errorcode~");
  EXPECT_EQ(g.Templates.Get(0)->TagSrt, "<httpcode>");
}

}  // namespace

#include "korvhelpers/korvhelpers.h"
#include "korvwebmon/filter.h"

namespace {

// webfilter's own reader and match take the condition saved here with its
// tags from the installation's template: an answer of 500 matches.
TEST(WebSrvMonInstalled, FilterProgramMatchesTheSavedCondition) {
  korv::test::TempInstallation inst(false);
  TKorvRegDat::Reset();
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  const std::string folder = (inst.Install() / "lib" / "WebSrvMon").string();
  TKorvWebSrvmonGrpList list(folder);
  TKorvWebSrvmonGrp g(folder);
  ASSERT_GE(g.Templates.Count(), 1);
  // The reference points into the group's template list, so the group has to stay alive while it
  // is used.
  const TKorvWebSrvmonFilter& t = *g.Templates.Get(0);
  g.Id = "status";
  g.InterfaceString = "10.88.0.1";
  g.DstAddr = "10.88.0.2";
  g.AddFilter(1, t.TagSrt, t.TagEnd, t.String, "500", 0);
  g.Save();
  // The saved file is read through the filter program's own profile reader, not the class that
  // wrote it, so a difference in format between the two would show here.
  korv::helpers::CKorvProfile ini(KorvJoinPath(folder, "websrvmon.dat"));
  const korv::webmon::WebGroupDef def = korv::webmon::ReadWebGroup(ini, g.Section);
  ASSERT_EQ(def.filters.size(), 1u);
  // No source port was set on the group, so "80" is what the filter program works with in that
  // case.
  EXPECT_EQ(def.srcPort, "80");
  korv::webmon::MatchRecord match;
  EXPECT_TRUE(korv::webmon::FilterText(def, "http/1.1 500 internal server error", &match));
  // A caller that wants just the yes or no may pass null for the match record.
  EXPECT_FALSE(korv::webmon::FilterText(def, "http/1.1 200 ok", nullptr));
}

}  // namespace

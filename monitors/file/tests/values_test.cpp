// Values taken from detected files, the value file and the notification
// time read from a value.
#include "fmon_fixture.h"

using namespace korv::filemon;
using fmontest::FileMonTest;
namespace fs = std::filesystem;

namespace {

// Each test starts from one loaded group that lists no files. Tests build a CKorvFileStatus
// themselves, usually through Extract, and pass it the group for its settings.
class ValuesTest : public FileMonTest {
 protected:
  void SetUp() override {
    FileMonTest::SetUp();
    WriteDat("[g]\nFileCount=0\n");
    Load();
  }
  // With end type 1 the value runs to the next blank or line end; with 0 it runs up to the text in
  // end.
  static CKorvMonValue Def(std::string key, std::string name, int endType = 1, std::string end = "") {
    CKorvMonValue v;
    v.key = std::move(key);
    v.name = std::move(name);
    v.endType = endType;
    v.endText = std::move(end);
    return v;
  }
  // Every call rewrites the same v.txt, but a status returned earlier keeps the values it already
  // took. The check inside is an EXPECT because gtest's ASSERT macros need a function returning
  // void.
  CKorvFileStatus Extract(const std::string& content, const std::vector<CKorvMonValue>& defs) {
    const fs::path f = Watch() / "v.txt";
    WriteCp932(f, content);
    CKorvFileStatus st;
    st.path = f.string();
    st.AttachMonValues(defs);
    EXPECT_TRUE(st.ExtractMonValue(Group()));
    return st;
  }
};

TEST_F(ValuesTest, ExtractionTable) {
  const std::string ascii300(300, 'z');
  // In CP932 this is 255 + 2 + 2 bytes. A cut at 256 would split the first kanji, so that
  // character is dropped whole and 255 bytes remain.
  std::string cut = std::string(255, 'a') + "漢字";  // byte 256 starts a double-byte character
  auto st = Extract("Total: 1234 yen\nTotal:9\nCount=12個　です\nEnd:[abc]rest\nOpen:value\nLong:" + ascii300 +
                        "\nCut:" + cut + "\n",
                    {Def("Total:", "t1"), Def("Total: ", "t2"), Def("Count=", "c"), Def("End:[", "e", 0, "]"),
                     Def("Open:", "o", 0, ""), Def("Long:", "l"), Def("Cut:", "k"), Def("Absent:", "a")});
  const auto& v = st.values;
  EXPECT_TRUE(v[0].found);
  // The first matching line settles it: the empty value stands and the search does not go on to
  // "Total:9".
  EXPECT_EQ(v[0].value, "");  // the text after the key starts with a blank
  EXPECT_EQ(v[1].value, "1234");
  EXPECT_EQ(v[2].value, "12個");  // a full-width blank ends it
  EXPECT_EQ(v[3].value, "abc");
  EXPECT_TRUE(v[4].found);
  EXPECT_EQ(v[4].value, "");  // an empty end text is found at once
  EXPECT_EQ(v[5].value, std::string(256, 'z'));
  EXPECT_EQ(v[6].value, std::string(255, 'a'));
  EXPECT_FALSE(v[7].found);

  korv::helpers::CKorvMsgVarArray vars;
  EXPECT_TRUE(st.AddValueVariables(vars));
  // Eight definitions less the absent one; t1 and o count although their values are empty.
  EXPECT_EQ(vars.size(), 7u);
  const std::string file = st.MakeArbitraryVarFile(Install() / "temp", Group());
  ASSERT_FALSE(file.empty());
  const std::string text = ReadUtf8(file);
  EXPECT_EQ(text.rfind("t1=\r\nt2=1234\r\nc=12個\r\ne=abc\r\no=\r\n", 0), 0u) << text;
  // This works only while no other name or value puts an "a" directly before "=".
  EXPECT_EQ(text.find("a="), std::string::npos);
  struct stat s {};
  ::stat(file.c_str(), &s);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
}

TEST_F(ValuesTest, FirstLineWinsAndNoDefinitionsNoFile) {
  auto st = Extract("Key=first\nKey=second\n", {Def("Key=", "k")});
  EXPECT_EQ(st.values[0].value, "first");
  CKorvFileStatus none;
  none.path = "/nowhere.txt";
  EXPECT_TRUE(none.ExtractMonValue(Group()));
  // Without values no file is made, and the empty name says so.
  EXPECT_EQ(none.MakeArbitraryVarFile(Install() / "temp", Group()), "");
}

TEST_F(ValuesTest, DateForms) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // Forms without a year take the current one, and missing time parts become 0. An impossible day
  // such as 2024/2/30 is refused, not rolled over into March.
  struct Case {
    const char* text;
    bool ok;
    int y, m, d, h, mi;
  } cases[] = {
      {"2024/3/5 14:30", true, 2024, 3, 5, 14, 30},
      {"3/5", true, t.tm_year + 1900, 3, 5, 0, 0},
      {"2024年3月5日 9時", true, 2024, 3, 5, 9, 0},
      {"3月5日 14時30分", true, t.tm_year + 1900, 3, 5, 14, 30},
      {"2024/2/30", false},
      {"3/5 25:00", false},
      {"3/5 9時", false},  // styles mixed
      {"2024/03/05T14:30", false},
      {"2024/3/5x", false},
      {"2024/3/5 1 2", false},
  };
  for (const auto& c : cases) {
    std::tm out{};
    ASSERT_EQ(ParseDateString(c.text, out), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(out.tm_year + 1900, c.y) << c.text;
    EXPECT_EQ(out.tm_mon + 1, c.m) << c.text;
    EXPECT_EQ(out.tm_mday, c.d) << c.text;
    EXPECT_EQ(out.tm_hour, c.h) << c.text;
    EXPECT_EQ(out.tm_min, c.mi) << c.text;
  }
}

TEST_F(ValuesTest, NotificationTimeFromAValue) {
  auto& g = Group();
  g.m_nExtNotifyType = 2;
  g.m_strExtNotifyVal = "When=";
  g.m_nExtNotifyUnit = 1;
  g.m_nExtNotifyUnitType = 0;
  g.m_nExtNotifyInterval = 2;
  // The end text is a line feed because the value holds a blank; end type 1 would stop after the
  // date and lose 01:00.
  auto st = Extract("When=2024/03/05 01:00\n", {Def("When=", "w", 0, "\n")});
  std::string out;
  ASSERT_TRUE(g.GetMatchValMon(st.values, out));
  // Unit 1 counts hours and unit type 0 goes back: 01:00 less 2 hours is 23:00 the day before.
  EXPECT_EQ(out, "2024/03/04/23/00");
  g.m_nExtNotifyType = 1;
  ASSERT_TRUE(g.GetMatchValMon(st.values, out));
  // Type 1 takes the time as read and ignores the interval still set.
  EXPECT_EQ(out, "2024/03/05/01/00");
  g.m_nExtNotifyType = 2;
  g.m_nExtNotifyUnit = 0;
  g.m_nExtNotifyUnitType = 1;
  g.m_nExtNotifyInterval = 90;
  ASSERT_TRUE(g.GetMatchValMon(st.values, out));
  // Unit 0 counts minutes and unit type 1 goes forward: 01:00 plus 90 minutes is 02:30.
  EXPECT_EQ(out, "2024/03/05/02/30");

  g.m_strExtNotifyVal = "Other=";
  EXPECT_FALSE(g.GetMatchValMon(st.values, out));
  EXPECT_NE(DebugLog().find("GetMatchValMon(Other=) not found"), std::string::npos);
  auto bad = Extract("When=soon\n", {Def("When=", "w")});
  g.m_strExtNotifyVal = "When=";
  EXPECT_FALSE(g.GetMatchValMon(bad.values, out));
  EXPECT_NE(DebugLog().find("ParseDateString(\"soon\") error."), std::string::npos);
  // Left by the earlier successful calls; it shows the time as parsed, before the interval is
  // applied.
  EXPECT_NE(DebugLog().find("Parse result = 2024/03/05 01:00"), std::string::npos);
}

}  // namespace

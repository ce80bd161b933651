// Dial restriction rules: the check against real rule files, the file
// format, the older layout, merging saves and several processes at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clibutil/qu.h"
#include "dialrulelib.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// Writes a time as 14 digits of local time, year first, so 1 January 2024 10:00:00 becomes
// 20240101100000. tm counts years from 1900 and months from 0, hence the two corrections.
// ParseStamp undoes this and must keep the same field widths.
std::string Stamp(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

// Stamps at the given offsets (seconds) from now, joined by ",".
std::string History(std::initializer_list<int> offsets) {
  // The clock is read once, so the distances between the stamps are exactly those of the offsets
  // even if a second passes while the text is built.
  const time_t now = std::time(nullptr);
  std::string h;
  for (int o : offsets) {
    // The comma goes before every stamp but the first, so one offset gives a bare stamp and an
    // empty list gives an empty text, which WriteRules takes as no history.
    if (!h.empty()) h += ',';
    h += Stamp(now + o);
  }
  return h;
}

// Reads the 14 digits at fixed positions. stoi throws on text that is not a number, so a malformed
// history ends the test with an exception instead of giving a wrong time.
time_t ParseStamp(const std::string& s) {
  struct tm tm {};
  tm.tm_year = std::stoi(s.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(s.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(s.substr(6, 2));
  tm.tm_hour = std::stoi(s.substr(8, 2));
  tm.tm_min = std::stoi(s.substr(10, 2));
  tm.tm_sec = std::stoi(s.substr(12, 2));
  // The stamp is local time without a daylight saving mark. -1 makes mktime work it out for that
  // date; the 0 left by the initialiser would mean standard time and shift summer stamps by an
  // hour.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// The offsets from now of the stamps of a history text.
std::vector<long> Offsets(const std::string& history) {
  std::vector<long> out;
  const time_t now = std::time(nullptr);
  size_t pos = 0;
  // An empty history skips the loop and gives an empty vector.
  while (pos < history.size()) {
    size_t comma = history.find(',', pos);
    // The last stamp has no comma after it, so the end of the text closes it. With a single
    // 14-character stamp comma becomes 14 and pos 15, which ends the loop.
    if (comma == std::string::npos) comma = history.size();
    out.push_back(static_cast<long>(ParseStamp(history.substr(pos, comma - pos)) - now));
    pos = comma + 1;
  }
  return out;
}

// The offsets match the expected ones within the few seconds a test takes.
void ExpectOffsets(const std::string& history, const std::vector<long>& expected) {
  auto got = Offsets(history);
  // The sizes must agree before the loop indexes expected by the positions of got. A failed ASSERT
  // leaves this helper but not the test that called it.
  ASSERT_EQ(got.size(), expected.size()) << history;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 3) << history;
}

// Lets a unique_ptr release a set through the library's own free function, also when an ASSERT
// leaves the test early. Rules handed to a set are not freed by the tests; a rule that was added
// to no set has to be freed by hand.
struct SetDeleter {
  void operator()(KorvDlim* s) const { Korv_Dlim_Free(s); }
};
using SetPtr = std::unique_ptr<KorvDlim, SetDeleter>;

// Gives each test a path for a rule file below the fixture's install directory, and helpers that
// go through that file. The file itself is not created here, so a test that writes none runs
// against a missing file.
class DialRule : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    fs::create_directories(Install() / "lib");
    path_ = (Install() / "lib" / KORV_DLIM_FILE_NAME).string();
  }

  // A rule file in the current layout: rule texts with their histories.
  void WriteRules(const std::vector<std::pair<std::string, std::string>>& rules, const std::string& head = "") {
    std::string text = "[DialLimit]\r\nVersion=1\r\nCondSecond=60\r\nCondCount=1\r\nCondMethod=0\r\n" + head;
    for (const auto& [entry, history] : rules) {
      // The first field of a rule text is its limit ID, and it also names the keys:
      // "2,,60,2,0,,,," is written as Entry2, and its stamps as History2. That shared number ties
      // a history to its rule.
      const std::string lid = entry.substr(0, entry.find(','));
      text += "Entry" + lid + "=" + entry + "\r\n";
      if (!history.empty()) text += "History" + lid + "=" + history + "\r\n";
    }
    WriteFileBytes(path_, text);
  }

  // Loads the file into a new set and checks the return code. EXPECT is used because ASSERT cannot
  // stand in a function that returns a value. The set is returned after a failed load too, so that
  // LoadCases can look at what such a load leaves in it.
  SetPtr Load(int expectRc = E_OK) {
    SetPtr set(Korv_Dlim_Create());
    EXPECT_TRUE(set);
    EXPECT_EQ(Korv_Dlim_LoadFromSystem(set.get(), path_.c_str()), expectRc);
    return set;
  }

  // Reads the history from the file anew on each call, so it shows what a check or save has
  // written and not what a set in memory holds. The text is copied into the returned string before
  // the local set is freed.
  std::string HistoryOf(int lid) {
    auto set = Load();
    KorvDlimRule* r = nullptr;
    // A marker that no history can equal, so a missing rule is not mistaken for a rule with an
    // empty history.
    if (Korv_Dlim_Get_RuleByLID(set.get(), lid, &r) != E_OK) return "<none>";
    return Korv_DlimRule_GetHistory(r);
  }

  // Runs one check; the limit ID list (empty when none).
  int Check(const char* nid, const char* id, int kind, const char* node, std::string* limited = nullptr) {
    char* result = nullptr;
    int rc = Korv_Dlim_Check(path_.c_str(), nid, id, kind, node, &result);
    // The list is copied here because the result is released a few lines below. A null result
    // becomes an empty text.
    if (limited) *limited = result ? result : "";
    // Return code 1 means that at least one rule limits the call, and it is the one code that may
    // come with a list. For 0 and for errors the pointer must still be null.
    if (rc != 1) {
      EXPECT_EQ(result, nullptr);
    }
    Korv_Dlim_Free_CheckResult(result);
    return rc;
  }

  std::string path_;
};

// A missing file counts as no rules, not as an error, and a check must not create it. A broken
// file is treated differently, see CheckErrors.
TEST_F(DialRule, CheckWithoutRuleFileAllowsAndWritesNothing) {
  EXPECT_EQ(Check("001/0001", "0001", 3, "host"), 0);
  EXPECT_FALSE(fs::exists(path_));
}

// One rule (limit ID 0) in a file whose set window is 60 s, count 1, method 0,
// against one request; the rule's history before and after, as offsets from now.
struct CheckCase {
  // The name is handed to SCOPED_TRACE, so a failure in the shared loop tells which row it came
  // from.
  const char* name;
  std::string entry;
  std::vector<int> before;
  const char* nid;
  const char* id;
  int kind;
  const char* node;
  int rc;
  std::vector<long> after;  // empty: history unchanged (rule not applied)
};

TEST_F(DialRule, RuleCases) {
  // The fields of an entry are limit ID, comment, window in seconds, count, method, nets,
  // notification IDs, kinds and nodes. Example "count 3 not reached": of the stamps at -300, -50
  // and -40 the first lies outside 60 s, two are left, which is below 3, so the call is allowed
  // and the history becomes -50, -40, 0. A limited call leaves the history alone with method 0,
  // while method 1 records it, so repeated calls keep extending the limit.
  const std::vector<CheckCase> cases = {
      // Counting within the window.
      {"first in window", "0,,60,1,0,,,,", {}, nullptr, nullptr, 3, nullptr, 0, {0}},
      {"second within window", "0,,60,1,0,,,,", {-30}, nullptr, nullptr, 3, nullptr, 1, {-30}},
      {"after the window", "0,,60,1,0,,,,", {-61}, nullptr, nullptr, 3, nullptr, 0, {0}},
      {"method 1 keeps the limit running", "0,,60,1,1,,,,", {-30}, nullptr, nullptr, 3, nullptr, 1, {0}},
      {"count 3 reached", "0,,60,3,0,,,,", {-50, -40, -30}, nullptr, nullptr, 1, nullptr, 1, {-50, -40, -30}},
      {"count 3 not reached", "0,,60,3,0,,,,", {-300, -50, -40}, nullptr, nullptr, 1, nullptr, 0, {-50, -40, 0}},
      {"stamps in the future are dropped", "0,,60,1,0,,,,", {100}, nullptr, nullptr, 3, nullptr, 0, {0}},
      {"rule without window uses the set's", "0,,,,,,,,", {-30}, nullptr, nullptr, 3, nullptr, 1, {-30}},
      {"rule window shorter than the set's", "0,,10,,,,,,", {-30}, nullptr, nullptr, 3, nullptr, 0, {0}},
      // Notification IDs.
      {"id in range", "0,,60,1,0,,0001-0005,,", {-30}, nullptr, "0003", 3, nullptr, 1, {-30}},
      {"id outside range", "0,,60,1,0,,0001-0005,,", {-30}, nullptr, "0006", 3, nullptr, 0, {}},
      {"id on range bound", "0,,60,1,0,,0001-0005,,", {}, nullptr, "0005", 3, nullptr, 0, {0}},
      {"id in list", "0,,60,1,0,,\"0002,0007-0009\",,", {}, nullptr, "0008", 3, nullptr, 0, {0}},
      {"id list needs an id", "0,,60,1,0,,0001-0005,,", {}, nullptr, nullptr, 3, nullptr, 0, {}},
      // Nets.
      {"net item matches", "0,,60,1,0,001/0003,,,", {-30}, "002/0001,001/0003", nullptr, 3, nullptr, 1, {-30}},
      {"net wildcard", "0,,60,1,0,\"002/0001,001/*\",,,", {}, "001/0009", nullptr, 3, nullptr, 0, {0}},
      {"net single-character wildcard", "0,,60,1,0,001/000?,,,", {}, "001/0004", nullptr, 3, nullptr, 0, {0}},
      {"other net", "0,,60,1,0,001/0003,,,", {-30}, "001/0004", nullptr, 3, nullptr, 0, {}},
      {"net list needs nets", "0,,60,1,0,001/0003,,,", {}, nullptr, nullptr, 3, nullptr, 0, {}},
      // Nodes and kinds.
      {"node matches", "0,,60,1,0,,,,web*", {-30}, nullptr, nullptr, 3, "webserver1", 1, {-30}},
      {"node does not match", "0,,60,1,0,,,,web*", {-30}, nullptr, nullptr, 3, "db1", 0, {}},
      {"node list needs a node", "0,,60,1,0,,,,web*", {}, nullptr, nullptr, 3, nullptr, 0, {}},
      {"kind allowed", "0,,60,1,0,,,\"2,3\",", {-30}, nullptr, nullptr, 3, nullptr, 1, {-30}},
      {"kind not allowed", "0,,60,1,0,,,\"2,3\",", {-30}, nullptr, nullptr, 1, nullptr, 0, {}},
      {"empty Ap list allows every kind", "0,,60,1,0,,,,", {}, nullptr, nullptr, 5, nullptr, 0, {0}},
      {"all conditions at once", "0,,60,1,0,001/*,0001-0005,1,node?", {-30}, "001/0002", "0004", 1, "node7", 1, {-30}},
      {"one condition fails", "0,,60,1,0,001/*,0001-0005,1,node?", {-30}, "001/0002", "0004", 1, "node77", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a file, so nothing recorded for the row before can reach it.
    fs::remove(path_);
    std::string before;
    // Builds the same text as History, which takes an initializer_list and so cannot be given the
    // vector of a row.
    for (int o : c.before) before += (before.empty() ? "" : ",") + Stamp(std::time(nullptr) + o);
    WriteRules({{c.entry, before}});
    // Kept for a byte by byte comparison: a rule that does not apply must leave the file
    // untouched, not just its history.
    const std::string fileBefore = ReadFileBytes(path_);
    std::string limited;
    EXPECT_EQ(Check(c.nid, c.id, c.kind, c.node, &limited), c.rc);
    // The single rule has limit ID 0, so a limited call lists "0" and an allowed one lists
    // nothing.
    EXPECT_EQ(limited, c.rc == 1 ? "0" : "");
    // An empty list can stand for "not applied" because a rule that does apply ends with at least
    // one stamp in each of these rows, either an old one or the new one.
    if (c.after.empty()) {
      EXPECT_EQ(ReadFileBytes(path_), fileBefore) << "a rule that does not apply changes nothing";
    } else {
      ExpectOffsets(HistoryOf(0), c.after);
    }
  }
}

TEST_F(DialRule, SeveralRulesLimitTogetherAndEachKeepsItsOwnHistory) {
  WriteRules({{"0,,60,1,0,,,,", History({-10})},
              {"2,,60,2,0,,,,", History({-10, -5})},
              {"5,,60,5,0,,,,", History({-10})},
              {"7,,60,1,0,009/*,,,", History({-10})}});
  std::string limited;
  EXPECT_EQ(Check("001/0001", nullptr, 3, nullptr, &limited), 1);
  // The IDs of all limiting rules are listed, joined by commas, not just the first one found.
  EXPECT_EQ(limited, "0,2");
  ExpectOffsets(HistoryOf(0), {-10});
  ExpectOffsets(HistoryOf(2), {-10, -5});
  // Rule 5 applies and has room, so it records the call even though rules 0 and 2 refuse it. Each
  // rule counts for itself, whatever the overall answer.
  ExpectOffsets(HistoryOf(5), {-10, 0});
  ExpectOffsets(HistoryOf(7), {-10});
}

TEST_F(DialRule, CheckErrors) {
  // The text abc can be stored in a rule file but not read as an ID. The request carries a valid
  // ID, so the error comes from the rule and not from the argument.
  WriteRules({{"0,,60,1,0,,abc,,", ""}});
  EXPECT_EQ(Check(nullptr, "0001", 3, nullptr), E_INTERNAL_ERROR) << "unreadable ID item";
  WriteRules({{"0,,60,1,0,,,,", ""}});
  // Kinds run from 1 to 5, so 0 and 6 are the nearest values outside.
  EXPECT_EQ(Check(nullptr, nullptr, 0, nullptr), E_INVALID_ARGS);
  EXPECT_EQ(Check(nullptr, nullptr, 6, nullptr), E_INVALID_ARGS);
  EXPECT_EQ(Check(nullptr, "x1", 3, nullptr), E_BAD_DATA);
  char* r = nullptr;
  // Called directly, since the Check helper supplies a path and a place for the result every time.
  EXPECT_EQ(Korv_Dlim_Check(nullptr, nullptr, nullptr, 1, nullptr, &r), E_NULL_ARGS);
  EXPECT_EQ(Korv_Dlim_Check(path_.c_str(), nullptr, nullptr, 1, nullptr, nullptr), E_NULL_ARGS);
  // A window of 0 is out of range, so loading fails and the check passes the load error on instead
  // of allowing the call as it does for a missing file.
  WriteRules({{"0,,0,1,0,,,,", ""}});
  EXPECT_EQ(Check(nullptr, nullptr, 3, nullptr), E_OUT_OF_RANGE) << "a broken rule file is an error";
}

TEST_F(DialRule, SaveWritesTheDocumentedLinesAndLoadsThemBack) {
  SetPtr set(Korv_Dlim_Create());
  ASSERT_TRUE(set);
  // 120, 3 and 1 all differ from the 2, 1 and 0 that LoadCases finds in a set with nothing loaded,
  // so the values read back below must have come through the file.
  ASSERT_EQ(Korv_Dlim_SetCondSecond(set.get(), 120), 0);
  ASSERT_EQ(Korv_Dlim_SetCondCount(set.get(), 3), 0);
  ASSERT_EQ(Korv_Dlim_SetMeth(set.get(), 1), 0);

  KorvDlimRule* a = Korv_DlimRule_Create();
  ASSERT_EQ(Korv_DlimRule_SetComment(a, "夜間, \"重要\""), 0);
  ASSERT_EQ(Korv_DlimRule_SetCondSecond(a, 60), 0);
  ASSERT_EQ(Korv_DlimRule_SetMeth(a, 1), 0);
  ASSERT_EQ(Korv_DlimRule_SetNid(a, "001/0003,002/*"), 0);
  ASSERT_EQ(Korv_DlimRule_SetNotifyID(a, "0001-0005"), 0);
  ASSERT_EQ(Korv_DlimRule_SetNode(a, "web*"), 0);
  // Position i of the array stands for kind i + 1, so {1, 0, 1, 0, 0} allows kinds 1 and 3 and is
  // written as "1,3".
  const int32_t ap[5] = {1, 0, 1, 0, 0};
  ASSERT_EQ(Korv_DlimRule_SetAp(a, ap), 0);
  ASSERT_EQ(Korv_DlimRule_SetHistory(a, "20240101100000"), 0);
  KorvDlimRule* b = Korv_DlimRule_Create();
  // A rule allowed for no kind is written with 0 in the kinds field. An empty field would not do,
  // since it allows every kind.
  const int32_t none[5] = {0, 0, 0, 0, 0};
  ASSERT_EQ(Korv_DlimRule_SetAp(b, none), 0);
  ASSERT_EQ(Korv_DlimRule_SetNotifyID(b, "0007"), 0);
  // Adding gives the rule its limit ID, which is why the IDs are read after this and not after the
  // create call.
  ASSERT_EQ(Korv_Dlim_Add_Rule(set.get(), a), 0);
  ASSERT_EQ(Korv_Dlim_Add_Rule(set.get(), b), 0);
  EXPECT_EQ(Korv_DlimRule_GetLid(a), 0);
  EXPECT_EQ(Korv_DlimRule_GetLid(b), 1);
  ASSERT_EQ(Korv_Dlim_SaveToSystem(set.get(), path_.c_str(), 0), 0);

  // The file as the other programs read it: CP932, CR LF, CSV-quoted fields.
  const std::string file = ReadFileBytes(path_);
  // Each line is searched for separately, so the test fixes the text of the lines but not their
  // order in the file.
  for (const std::string line : {"Version=1\r\n", "CondSecond=120\r\n", "CondCount=3\r\n", "CondMethod=1\r\n",
                                 "Entry1=1,,,,,,0007,0,\r\n", "History0=20240101100000\r\n", "[DialLimit]\r\n"}) {
    EXPECT_NE(file.find(line), std::string::npos) << line << " in\n" << file;
  }
  // Comment in CP932: "夜間" is 96 E9 8A D4.
  EXPECT_NE(file.find("Entry0=0,\"\x96\xe9\x8a\xd4, "
                      "\"\"\x8f\x64\x97\x76\"\"\",60,,1,\"001/0003,002/*\",0001-0005,\"1,3\",web*\r\n"),
            std::string::npos)
      << file;
  EXPECT_EQ(file.find("History1"), std::string::npos) << "empty histories are not written";

  auto loaded = Load();
  EXPECT_EQ(Korv_Dlim_GetCondSecond(loaded.get()), 120);
  EXPECT_EQ(Korv_Dlim_GetCondCount(loaded.get()), 3);
  EXPECT_EQ(Korv_Dlim_GetMeth(loaded.get()), 1);
  ASSERT_EQ(Korv_Dlim_Get_Rule_Count(loaded.get()), 2);
  KorvDlimRule* r = nullptr;
  ASSERT_EQ(Korv_Dlim_Get_RuleByLID(loaded.get(), 0, &r), 0);
  EXPECT_STREQ(Korv_DlimRule_GetComment(r), "夜間, \"重要\"");
  EXPECT_EQ(Korv_DlimRule_GetCondSecond(r), 60);
  // The count of this rule was not set. It is written as an empty field, the gap between 60 and 1
  // in Entry0, and comes back as -1.
  EXPECT_EQ(Korv_DlimRule_GetCondCount(r), -1);
  EXPECT_EQ(Korv_DlimRule_GetMeth(r), 1);
  EXPECT_STREQ(Korv_DlimRule_GetNid(r), "001/0003,002/*");
  EXPECT_STREQ(Korv_DlimRule_GetNotifyID(r), "0001-0005");
  EXPECT_STREQ(Korv_DlimRule_GetNode(r), "web*");
  EXPECT_STREQ(Korv_DlimRule_GetHistory(r), "20240101100000");
  int32_t got[5];
  ASSERT_EQ(Korv_DlimRule_GetAp(r, got), 0);
  EXPECT_EQ(std::vector<int32_t>(got, got + 5), (std::vector<int32_t>{1, 0, 1, 0, 0}));
  ASSERT_EQ(Korv_Dlim_Get_RuleByLID(loaded.get(), 1, &r), 0);
  ASSERT_EQ(Korv_DlimRule_GetAp(r, got), 0);
  EXPECT_EQ(std::vector<int32_t>(got, got + 5), (std::vector<int32_t>(5, 0))) << "a rule allowed for no kind stays so";
}

TEST_F(DialRule, SaveKeepsOtherSectionsAndDropsTheOldOnes) {
  // Method and Date without a Version line are the older layout. The section named Other is
  // foreign to the rules and has to survive the save unchanged.
  WriteFileBytes(path_,
                 "[Other]\r\nKeep=yes\r\n[DialLimit]\r\nMethod=2\r\nDate=20240101000000\r\n"
                 "[NodeDialLimit]\r\nAllId=1\r\n");
  auto set = Load();
  ASSERT_EQ(Korv_Dlim_SaveToSystem(set.get(), path_.c_str(), 0), 0);
  const std::string file = ReadFileBytes(path_);
  EXPECT_NE(file.find("[Other]\r\nKeep=yes\r\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("NodeDialLimit"), std::string::npos) << file;
  // The newline in front keeps the search from hitting CondMethod=, which belongs to the current
  // layout and contains the same word.
  EXPECT_EQ(file.find("\nMethod="), std::string::npos) << file;
  EXPECT_NE(file.find("Version=1"), std::string::npos) << file;
}

TEST_F(DialRule, RuleSetEditing) {
  SetPtr set(Korv_Dlim_Create());
  // Limit IDs 0, 1 and 2 assigned in turn; delete 1; the next gets 1 again.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Korv_Dlim_Add_Rule(set.get(), Korv_DlimRule_Create()), 0);
  ASSERT_EQ(Korv_Dlim_Delete_Rule(set.get(), 1), 0);
  // A second delete of the same ID reports an error, so the limit ID is really gone and not just
  // marked.
  EXPECT_EQ(Korv_Dlim_Delete_Rule(set.get(), 1), E_NOT_FOUND);
  KorvDlimRule* r = Korv_DlimRule_Create();
  ASSERT_EQ(Korv_Dlim_Add_Rule(set.get(), r), 0);
  EXPECT_EQ(Korv_DlimRule_GetLid(r), 1);
  EXPECT_EQ(Korv_Dlim_Get_Rule_Count(set.get()), 3);
  EXPECT_EQ(Korv_Dlim_Add_Rule(set.get(), r), E_INVALID_ARGS) << "the same rule twice";

  // The settings window edits a rule in place and sets it back.
  KorvDlimRule* got = nullptr;
  // The pointer leads to the rule inside the set and not to a copy: the comment set through it is
  // the one the save below writes.
  ASSERT_EQ(Korv_Dlim_Get_RuleByLID(set.get(), 2, &got), 0);
  ASSERT_EQ(Korv_DlimRule_SetComment(got, "edited"), 0);
  ASSERT_EQ(Korv_Dlim_Set_Rule(set.get(), got), 0) << "the same object is kept";
  KorvDlimRule* fresh = Korv_DlimRule_Create();
  ASSERT_EQ(Korv_Dlim_Set_Rule(set.get(), fresh), 0) << "limit ID -1 adds";
  EXPECT_EQ(Korv_DlimRule_GetLid(fresh), 3);
  EXPECT_EQ(Korv_Dlim_Get_RuleByLID(set.get(), 42, &got), E_NOT_FOUND);
  // got still pointed to rule 2 from the lookup above, so this shows that a failed lookup clears
  // the pointer instead of leaving the old one.
  EXPECT_EQ(got, nullptr);
  // The set holds four rules here, so entries 0 to 3 are valid and 4 is the first one past the
  // end. An entry is a position in the set, unlike a limit ID.
  EXPECT_EQ(Korv_Dlim_Get_RuleByEntry(set.get(), 4, &got), E_INVALID_ARGS);
  EXPECT_EQ(Korv_Dlim_Get_RuleByEntry(set.get(), -1, &got), E_INVALID_ARGS);

  // A rule with an ID the set does not hold is not taken.
  WriteRules({{"9,,,,,,,,", ""}});
  // Adding a rule chooses its ID, so a rule with ID 9 is obtained by loading a file that contains
  // one. The rule belongs to donor, which must outlive its use below.
  auto donor = Load();
  KorvDlimRule* nine = nullptr;
  ASSERT_EQ(Korv_Dlim_Get_RuleByLID(donor.get(), 9, &nine), 0);
  EXPECT_EQ(Korv_Dlim_Set_Rule(set.get(), nine), E_NOT_FOUND);
  EXPECT_EQ(Korv_Dlim_Get_Rule_Count(set.get()), 4);

  ASSERT_EQ(Korv_Dlim_SaveToSystem(set.get(), path_.c_str(), 0), 0);
  auto other = Load();
  // The file held rule 9 from the donor step. Reading back 4 rules and not 5 shows that a save
  // replaces the stored rules by those of the set.
  EXPECT_EQ(Korv_Dlim_Get_Rule_Count(other.get()), 4);
  ASSERT_EQ(Korv_Dlim_Get_RuleByLID(other.get(), 2, &got), 0);
  EXPECT_STREQ(Korv_DlimRule_GetComment(got), "edited");

  ASSERT_EQ(Korv_Dlim_Clear(set.get()), 0);
  EXPECT_EQ(Korv_Dlim_Get_Rule_Count(set.get()), 0);
}

TEST_F(DialRule, LowestFreeLimitIdFillsTheGap) {
  // With 0 and 2 taken the next ID is 1. Taking the number of rules would give 2, which is in use,
  // and going on from the highest would give 3.
  WriteRules({{"0,,,,,,,,", ""}, {"2,,,,,,,,", ""}});
  auto set = Load();
  KorvDlimRule* r = Korv_DlimRule_Create();
  ASSERT_EQ(Korv_Dlim_Add_Rule(set.get(), r), 0);
  EXPECT_EQ(Korv_DlimRule_GetLid(r), 1);
}

TEST_F(DialRule, SetterRanges) {
  SetPtr set(Korv_Dlim_Create());
  KorvDlimRule* rule = Korv_DlimRule_Create();
  // One row tries the same value on a set and on a rule, because both setters have to keep the
  // same limits and return the same codes.
  struct Case {
    int (*setSet)(KorvDlim*, int);
    int (*setRule)(KorvDlimRule*, int);
    int value;
    int rc;
  };
  // Windows run from 1 to 86400 s and counts from 1 to 3600; values outside give E_OUT_OF_RANGE. A
  // method is 0 or 1, and others give E_BAD_DATA. The order of the rows matters: the getters after
  // the loop expect the value accepted last for each setting.
  const Case cases[] = {
      {Korv_Dlim_SetCondSecond, Korv_DlimRule_SetCondSecond, 0, E_OUT_OF_RANGE},
      {Korv_Dlim_SetCondSecond, Korv_DlimRule_SetCondSecond, 1, 0},
      {Korv_Dlim_SetCondSecond, Korv_DlimRule_SetCondSecond, 86401, E_OUT_OF_RANGE},
      {Korv_Dlim_SetCondSecond, Korv_DlimRule_SetCondSecond, 86400, 0},
      {Korv_Dlim_SetCondCount, Korv_DlimRule_SetCondCount, 0, E_OUT_OF_RANGE},
      {Korv_Dlim_SetCondCount, Korv_DlimRule_SetCondCount, 3601, E_OUT_OF_RANGE},
      {Korv_Dlim_SetCondCount, Korv_DlimRule_SetCondCount, 3600, 0},
      {Korv_Dlim_SetMeth, Korv_DlimRule_SetMeth, 2, E_BAD_DATA},
      {Korv_Dlim_SetMeth, Korv_DlimRule_SetMeth, -1, E_BAD_DATA},
      {Korv_Dlim_SetMeth, Korv_DlimRule_SetMeth, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.setSet(set.get(), c.value), c.rc);
    EXPECT_EQ(c.setRule(rule, c.value), c.rc);
  }
  // A refused value leaves the last good one.
  EXPECT_EQ(Korv_Dlim_GetCondSecond(set.get()), 86400);
  EXPECT_EQ(Korv_Dlim_GetCondCount(set.get()), 3600);
  EXPECT_EQ(Korv_Dlim_GetMeth(set.get()), 1);
  EXPECT_EQ(Korv_DlimRule_GetCondSecond(rule), 86400);
  EXPECT_EQ(Korv_DlimRule_GetCondCount(rule), 3600);
  EXPECT_EQ(Korv_DlimRule_GetMeth(rule), 1);
  // Clears window, count and method together. With all three at -1 the rule has no condition of
  // its own, and that of the set applies.
  ASSERT_EQ(Korv_DlimRule_DisableCond(rule), 0);
  EXPECT_EQ(Korv_DlimRule_GetCondSecond(rule), -1);
  EXPECT_EQ(Korv_DlimRule_GetCondCount(rule), -1);
  EXPECT_EQ(Korv_DlimRule_GetMeth(rule), -1);
  // Texts that could not be stored in the rule file are refused.
  EXPECT_EQ(Korv_DlimRule_SetComment(rule, "two\r\nlines"), E_INVALID_ARGS);
  // The rule file holds one rule per line, so a line break inside a text would cut the entry in
  // two.
  EXPECT_EQ(Korv_DlimRule_SetNode(rule, "a\nb"), E_INVALID_ARGS);
  EXPECT_EQ(Korv_DlimRule_SetNid(rule, nullptr), E_NULL_ARGS);
  // Handles of the wrong kind are refused, not used.
  EXPECT_EQ(Korv_DlimRule_SetMeth(reinterpret_cast<KorvDlimRule*>(set.get()), 1), E_INVALID_ARGS);
  EXPECT_EQ(Korv_Dlim_SetMeth(reinterpret_cast<KorvDlim*>(rule), 1), E_INVALID_ARGS);
  // This rule was added to no set, so no set releases it.
  Korv_DlimRule_Free(rule);
}

// The numbers after the return code are the window, count and method expected in the set after the
// load, whether it worked or failed.
struct LoadCase {
  const char* name;
  std::string file;
  int rc;
  int second, count, meth;
  std::vector<int> lids;  // in set order
};

TEST_F(DialRule, LoadCases) {
  // A failed load leaves 2, 1, 0 and no rules, even if good lines came before the bad one, as with
  // the same limit ID twice. The ID is taken from the first field and not from the key, so Entry1
  // and Entry01 collide. A window missing from an existing section reads as 5, while a file
  // without the section leaves 2.
  const std::vector<LoadCase> cases = {
      {"no DialLimit section", "[Other]\r\nx=1\r\n", 0, 2, 1, 0, {}},
      {"CondSecond absent reads as 5", "[DialLimit]\r\nVersion=1\r\n", 0, 5, 1, 0, {}},
      {"rules sorted by limit ID",
       "[DialLimit]\r\nVersion=1\r\nEntry9=9,,,,,,,,\r\nEntry3=3,,,,,,,,\r\nEntry10=10,,,,,,,,\r\n",
       0,
       5,
       1,
       0,
       {3, 9, 10}},
      {"full-width digits", "[DialLimit]\r\nVersion=1\r\nEntry7=７,,６０,２,１,,,,\r\n", 0, 5, 1, 0, {7}},
      {"CondSecond out of range", "[DialLimit]\r\nVersion=1\r\nCondSecond=0\r\n", E_OUT_OF_RANGE, 2, 1, 0, {}},
      {"CondMethod out of range", "[DialLimit]\r\nVersion=1\r\nCondMethod=2\r\n", E_BAD_DATA, 2, 1, 0, {}},
      {"rule window out of range",
       "[DialLimit]\r\nVersion=1\r\nEntry0=0,,86401,,,,,,\r\n",
       E_OUT_OF_RANGE,
       2,
       1,
       0,
       {}},
      {"rule method out of range", "[DialLimit]\r\nVersion=1\r\nEntry0=0,,,,2,,,,\r\n", E_BAD_DATA, 2, 1, 0, {}},
      {"rule without limit ID", "[DialLimit]\r\nVersion=1\r\nEntry0=,,,,,,,,\r\n", E_NO_DATA, 2, 1, 0, {}},
      {"limit ID out of range", "[DialLimit]\r\nVersion=1\r\nEntry0=10000,,,,,,,,\r\n", E_OUT_OF_RANGE, 2, 1, 0, {}},
      {"the same limit ID twice",
       "[DialLimit]\r\nVersion=1\r\nEntry1=1,,,,,,,,\r\nEntry01=1,,,,,,,,\r\n",
       E_BAD_DATA,
       2,
       1,
       0,
       {}},
      {"short rule text", "[DialLimit]\r\nVersion=1\r\nEntry4=4,only comment\r\n", 0, 5, 1, 0, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path_, korv::codec::TextToCp932(c.file));  // files are CP932
    auto set = Load(c.rc);
    EXPECT_EQ(Korv_Dlim_GetCondSecond(set.get()), c.second);
    EXPECT_EQ(Korv_Dlim_GetCondCount(set.get()), c.count);
    EXPECT_EQ(Korv_Dlim_GetMeth(set.get()), c.meth);
    std::vector<int> lids;
    // Going by entry shows the order inside the set, so IDs 9, 3, 10 in the file must come out as
    // 3, 9, 10: sorted as numbers, not as text.
    for (int i = 0; i < Korv_Dlim_Get_Rule_Count(set.get()); ++i) {
      KorvDlimRule* r = nullptr;
      ASSERT_EQ(Korv_Dlim_Get_RuleByEntry(set.get(), i, &r), 0);
      lids.push_back(Korv_DlimRule_GetLid(r));
    }
    EXPECT_EQ(lids, c.lids);
  }
  // The full-width rule reads as numbers.
  WriteFileBytes(path_, korv::codec::TextToCp932("[DialLimit]\r\nVersion=1\r\nEntry7=７,,６０,２,１,,,,\r\n"));
  // The table compares just the limit IDs of the rules, so the file is loaded once more to look at
  // window, count and method.
  auto set = Load();
  KorvDlimRule* r = nullptr;
  ASSERT_EQ(Korv_Dlim_Get_RuleByLID(set.get(), 7, &r), 0);
  EXPECT_EQ(Korv_DlimRule_GetCondSecond(r), 60);
  EXPECT_EQ(Korv_DlimRule_GetCondCount(r), 2);
  EXPECT_EQ(Korv_DlimRule_GetMeth(r), 1);
}

// What a rule of a converted file holds.
struct OldRule {
  std::string notifyId, node, comment, history;
};

// Every older file must give count 1 and method 0, so a row states just the window and the rules,
// in the order they have in the set.
struct OldCase {
  const char* name;
  std::string file;
  int second;
  std::vector<OldRule> rules;
};

TEST_F(DialRule, OlderLayoutIsConvertedAtTheNextSave) {
  // Shared by several rows. The history of a node stands under a key that is the node text itself,
  // so web1=20240101000001 belongs to Entry0=web1,x.
  const std::string nodes =
      "[NodeDialLimit]\r\nCount=2\r\nEntry0=web1,x\r\nEntry1=db*,x\r\nweb1=20240101000001\r\n"
      "db*=20240101000002\r\n";
  // In method 3 an ID entry holds first ID, last ID, a field that is not carried over, and the
  // comment. "1,5,x,first" becomes the range 0001-0005, and its history is looked up under that
  // padded text. "7,,x" becomes the single ID 0007, and an entry without any ID gives no rule.
  // Rules for IDs come before rules for nodes, and node entries count just when LimitNode is 1.
  const std::vector<OldCase> cases = {
      {"method 1: no rules", "[DialLimit]\r\nMethod=1\r\nSecond=30\r\n", 30, {}},
      {"method 2: one rule for everything",
       "[DialLimit]\r\nMethod=2\r\nDate=20240101000000\r\n",
       2,
       {{"", "", "", "20240101000000"}}},
      {"method 3, LimitID 0: node rules only",
       "[DialLimit]\r\nMethod=3\r\nLimitID=0\r\nLimitNode=1\r\nCount=1\r\nEntry0=1,2,x,c\r\n" + nodes,
       2,
       {{"", "web1", "", "20240101000001"}, {"", "db*", "", "20240101000002"}}},
      {"method 3, AllId: every notification ID, node rules kept",
       "[DialLimit]\r\nMethod=3\r\nAllId=1\r\nLimitNode=1\r\nDate=20240101000009\r\n" + nodes,
       2,
       {{"0000-9999", "", "", "20240101000009"},
        {"", "web1", "", "20240101000001"},
        {"", "db*", "", "20240101000002"}}},
      {"method 3, ID entries and node entries",
       "[DialLimit]\r\nMethod=3\r\nSecond=10\r\nLimitNode=1\r\nCount=3\r\nEntry0=1,5,x,first\r\n"
       "Entry1=7,,x,\"se,cond\"\r\nEntry2=,,x,none\r\n0001-0005=20240101000003\r\n0007=20240101000004\r\n" +
           nodes,
       10,
       {{"0001-0005", "", "first", "20240101000003"},
        {"0007", "", "se,cond", "20240101000004"},
        {"", "web1", "", "20240101000001"},
        {"", "db*", "", "20240101000002"}}},
      {"method 3, node limit off",
       "[DialLimit]\r\nMethod=3\r\nCount=1\r\nEntry0=12,,x,c\r\n" + nodes,
       2,
       {{"0012", "", "c", ""}}},
      {"a damaged Count does not make the load spin",
       "[DialLimit]\r\nMethod=3\r\nLimitNode=1\r\nCount=2147483647\r\nEntry0=12,,x,c\r\n"
       "[NodeDialLimit]\r\nCount=2147483647\r\nEntry0=web1,x\r\n",
       2,
       {{"0012", "", "c", ""}, {"", "web1", "", ""}}},
      {"node AllId: one rule for every node",
       "[DialLimit]\r\nMethod=3\r\nLimitID=0\r\nLimitNode=1\r\n[NodeDialLimit]\r\nAllId=1\r\nDate=20240101000005\r\n",
       2,
       {{"", "*", "", "20240101000005"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path_, c.file);
    // Run twice per row, on the converted set and on the set loaded after saving, so both must
    // show the same rules. A failed ASSERT in here leaves the lambda, and the row goes on.
    auto check = [&](KorvDlim* set) {
      EXPECT_EQ(Korv_Dlim_GetCondSecond(set), c.second);
      EXPECT_EQ(Korv_Dlim_GetCondCount(set), 1);
      EXPECT_EQ(Korv_Dlim_GetMeth(set), 0);
      ASSERT_EQ(Korv_Dlim_Get_Rule_Count(set), static_cast<int>(c.rules.size()));
      for (size_t i = 0; i < c.rules.size(); ++i) {
        KorvDlimRule* r = nullptr;
        ASSERT_EQ(Korv_Dlim_Get_RuleByEntry(set, static_cast<int>(i), &r), 0);
        // Converted rules are numbered from 0 in set order, so ID and entry agree here.
        EXPECT_EQ(Korv_DlimRule_GetLid(r), static_cast<int>(i));
        EXPECT_EQ(Korv_DlimRule_GetNotifyID(r), c.rules[i].notifyId);
        EXPECT_EQ(Korv_DlimRule_GetNode(r), c.rules[i].node);
        EXPECT_EQ(Korv_DlimRule_GetComment(r), c.rules[i].comment);
        EXPECT_EQ(Korv_DlimRule_GetHistory(r), c.rules[i].history);
        // A converted rule has no window, count or method of its own. It follows the set, which
        // took over the old Second value.
        EXPECT_EQ(Korv_DlimRule_GetCondSecond(r), -1);
        EXPECT_EQ(Korv_DlimRule_GetCondCount(r), -1);
        EXPECT_EQ(Korv_DlimRule_GetMeth(r), -1);
      }
    };
    auto set = Load();
    check(set.get());
    ASSERT_EQ(Korv_Dlim_SaveToSystem(set.get(), path_.c_str(), 0), 0);
    const std::string file = ReadFileBytes(path_);
    EXPECT_NE(file.find("Version=1\r\n"), std::string::npos);
    EXPECT_EQ(file.find("NodeDialLimit"), std::string::npos);
    EXPECT_EQ(file.find("\nMethod="), std::string::npos);
    auto again = Load();
    check(again.get());
  }
}

TEST_F(DialRule, ConvertedRulesLimitLikeTheOldOnes) {
  // An old method-3 file: IDs 0001 to 0005 limited per 60 s, one sent 20 s ago.
  WriteFileBytes(path_, "[DialLimit]\r\nMethod=3\r\nSecond=60\r\nCount=1\r\nEntry0=1,5,x,c\r\n0001-0005=" +
                            History({-20}) + "\r\n");
  // ID 0002 lies in 0001-0005, and the stamp 20 s ago is within the 60 s window with a count of 1,
  // so the call is limited. ID 0006 lies outside the range.
  EXPECT_EQ(Check(nullptr, "0002", 3, nullptr), 1);
  EXPECT_EQ(Check(nullptr, "0006", 3, nullptr), 0);
  // No save was called here, so the checks themselves have written the file in the current layout.
  EXPECT_NE(ReadFileBytes(path_).find("Version=1"), std::string::npos);
}

TEST_F(DialRule, MergingSaveKeepsHistoriesRecordedMeanwhile) {
  WriteRules({{"0,,60,5,0,,,,", ""}, {"1,,60,5,0,,,,", ""}, {"2,,60,5,0,,,,", ""}});
  auto editor = Load();  // the settings window holds the set while checks go on
  // Records one stamp for each of the three rules in the file. The set held by editor was loaded
  // earlier and still has empty histories.
  ASSERT_EQ(Check(nullptr, nullptr, 3, nullptr), 0);
  const std::string recorded = HistoryOf(0);
  ASSERT_FALSE(recorded.empty());

  KorvDlimRule* r1 = nullptr;
  ASSERT_EQ(Korv_Dlim_Get_RuleByLID(editor.get(), 1, &r1), 0);
  ASSERT_EQ(Korv_DlimRule_SetCondCount(r1, 2), 0);
  // Marks the rule as changed, so that the merging save drops the history recorded for it in the
  // file. Rules 0 and 2 are not marked and keep theirs.
  ASSERT_EQ(Korv_DlimRule_Update(r1), 0);
  KorvDlimRule* added = Korv_DlimRule_Create();
  ASSERT_EQ(Korv_Dlim_Add_Rule(editor.get(), added), 0);
  ASSERT_EQ(Korv_DlimRule_SetHistory(added, "20240101000000"), 0);
  // The last argument 1 asks for merging: histories come from the file and not from the set. With
  // 0 this save would wipe the stamp recorded since the load.
  ASSERT_EQ(Korv_Dlim_SaveToSystem(editor.get(), path_.c_str(), 1), 0);

  EXPECT_EQ(HistoryOf(0), recorded) << "kept from the file";
  EXPECT_EQ(HistoryOf(1), "") << "an updated rule starts afresh";
  EXPECT_EQ(HistoryOf(2), recorded) << "kept from the file";
  EXPECT_EQ(HistoryOf(3), "") << "a new rule has no history in the file";
  EXPECT_STREQ(Korv_DlimRule_GetHistory(added), "") << "the set holds what was written";

  // A save without merging writes the set's own histories back.
  ASSERT_EQ(Check(nullptr, nullptr, 3, nullptr), 0);
  // The file now holds a second stamp for rule 0, while the set holds the one it took over in the
  // merging save. Writing without merging therefore brings back exactly the text in recorded.
  ASSERT_EQ(Korv_Dlim_SaveToSystem(editor.get(), path_.c_str(), 0), 0);
  EXPECT_EQ(HistoryOf(0), recorded);
}

TEST_F(DialRule, OnlyAChecksThatARuleAppliesToWaitsForTheRulesMutex) {
  // A rule for net 001/0002 only; another process holds the rules' mutex
  // (a save of the settings window, a check that records).
  WriteRules({{"0,,3600,5,0,001/0002,,,", ""}});
  // The child writes one byte once it has the mutex. Waiting for that byte, and not for some time,
  // makes sure the checks below start while the mutex is held.
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  korv::test::Child holder = korv::test::ForkChild([&] {
    QU_MTX* m = nullptr;
    if (QU_Mtx_Create(KORV_DLIM_MUTEX_NAME, &m) != E_OK || QU_Mtx_Lock(m, 0xFFFFFFFFu) != E_OK) return 1;
    (void)!::write(held[1], "h", 1);
    ::sleep(3);
    QU_Mtx_Unlock(m);
    QU_Mtx_Free(m);
    return 0;
  });
  ::close(held[1]);
  char c = 0;
  // The parent has closed its own write end, so if the child fails before writing, read returns 0
  // and the test stops here instead of waiting for ever.
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  ::close(held[0]);
  // A request the rule does not apply to changes nothing, and does not wait.
  const auto a = std::chrono::steady_clock::now();
  EXPECT_EQ(Check("001/0001", nullptr, 3, nullptr), 0);
  // The mutex is held for about 3 s, so a check that waited for it would take longer than the 2 s
  // allowed here.
  EXPECT_LT(std::chrono::steady_clock::now() - a, std::chrono::seconds(2));
  // One it applies to is recorded under the mutex, once the holder let go.
  EXPECT_EQ(Check("001/0002", nullptr, 3, nullptr), 0);
  // Measured from the same start as above. The holder sleeps 3 s, and a limit of 2 s leaves room
  // for the time between its byte and the first clock reading.
  EXPECT_GE(std::chrono::steady_clock::now() - a, std::chrono::milliseconds(2000));
  EXPECT_EQ(Offsets(HistoryOf(0)).size(), 1u);
  EXPECT_EQ(korv::test::WaitChild(holder), 0);
}

TEST_F(DialRule, ChecksOfManyProcessesCountEveryNotificationOnce) {
  // 5 allowed per hour; 6 processes check 3 times each at the same moment.
  WriteRules({{"0,,3600,5,0,,,,", ""}});
  constexpr int kProcs = 6, kChecks = 3;
  std::vector<korv::test::Child> children;
  // All children are started before the first is waited for, so that their checks can overlap.
  for (int p = 0; p < kProcs; ++p) {
    children.push_back(korv::test::ForkChild([&] {
      int allowed = 0;
      for (int i = 0; i < kChecks; ++i) {
        char* result = nullptr;
        int rc = Korv_Dlim_Check(path_.c_str(), nullptr, nullptr, 3, nullptr, &result);
        // Released before the return code is looked at, so each way out of the loop is covered.
        Korv_Dlim_Free_CheckResult(result);
        if (rc == 0)
          ++allowed;
        else if (rc != 1)
          return 100 + rc % 100;
      }
      // The number of allowed calls goes back as the exit status. It is at most 3, well below the
      // 100 from which the parent reads a failure.
      return allowed;
    }));
  }
  int allowed = 0;
  for (auto& c : children) {
    int rc = korv::test::WaitChild(c);
    ASSERT_LT(rc, 100) << "a check failed";
    allowed += rc;
  }
  // 18 checks compete for 5 places. A larger sum would mean that two processes read the same
  // history before either had written its stamp.
  EXPECT_EQ(allowed, 5);
  // With method 0 a refused call leaves no stamp, so the file must hold one stamp per allowed
  // call. Fewer would mean that one process had overwritten the stamp of another.
  EXPECT_EQ(Offsets(HistoryOf(0)).size(), 5u);
}

}  // namespace

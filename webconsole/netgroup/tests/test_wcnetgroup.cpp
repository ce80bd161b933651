// wcnetgroup run as the agent service runs it, on installations made by
// korvinit create: the lists byte for byte, what GEntry stores read back by
// the class library, refused requests leaving every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cascdat.h"
#include "handlers.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korv/test/snapshot.h"
#include "korvdat.h"
#include "netdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

// Each run is checked against these log lines: kStart comes first, and the last line is kCollected
// for a list, kRegistered for GEntry or kFailed for a refusal.
constexpr const char* kStart = "連絡網グループ情報の収集/登録を開始します";
constexpr const char* kFailed = "連絡網グループ情報の収集/登録が失敗しました";
constexpr const char* kCollected = "連絡網グループ情報の収集が完了しました";
constexpr const char* kRegistered = "連絡網グループ情報の登録が完了しました";
constexpr const char* kRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

// Reply() repeats these values: the From address comes back as To, and the EVENT and RECEIVE lines
// come back unchanged. A change here needs the same change there.
std::vector<std::string> Header(const std::string& code) {
  return {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
          "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"};
}
// The list codes take no parameters, so their requests leave the body empty.
std::string Request(const std::string& code, const std::vector<std::string>& body = {}) {
  return korv::test::WebRequestText(Header(code), body);
}
// The reply a list code gets: header lines, then the lines given, CP932, CR LF.
std::string Reply(const std::string& code, const std::vector<std::string>& lines) {
  // The blank line at the end closes the header. With no lines to follow, this alone is the whole
  // reply, as the test without a group folder expects.
  std::string t = "Subject: Re: _%Korvane_WEBCONSOLE_Message\r\nFrom: KORVWEBINF\r\nTo: web@example.org\r\n"
                  "_%Korvane_WEBCONSOLE_REQUEST: " + code +
                  "\r\n_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7\r\n_%Korvane_WEBCONSOLE_RECEIVE: r7.txt\r\n\r\n";
  for (const std::string& l : lines) t += l + "\r\n";
  return korv::codec::TextToCp932(t);
}
std::string Text(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }

// ASSERT_TRUE returns from this helper only. The test is marked failed, but its body goes on after
// the call.
void SetValue(const std::string& key, const char* name, const char* value) {
  TRegistryEx r;
  ASSERT_TRUE(r.OpenKey(std::string(kRoot) + "\\" + key, true));
  r.WriteString(name, value);
  r.CloseKey();
}

// Each test gets its own new installation. TKorvRegDat is reset before korvinit runs and again at
// the end, so that nothing it holds for the process carries over from one installation to the
// next.
class Wcnetgroup : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    // A fatal failure in SetUp keeps the test body from running, so no test works on a half-made
    // installation.
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wcnetgroup", bytes); }
  // Lib and Svc name the same file in the two trees, the console's own and the service copy, so a
  // test can compare the pair with equal arguments.
  fs::path Lib(const std::string& sub, const std::string& name) { return Install() / "lib" / sub / name; }
  fs::path Svc(const std::string& sub, const std::string& name) {
    return Install() / "service" / "lib" / sub / name;
  }
  void WriteCp932(const fs::path& p, const std::string& utf8) {
    WriteFileBytes(p, korv::codec::TextToCp932(utf8));
  }
  // Groups 010 (own calendar, three nets in file order 0003 0001 0002, a
  // command section that is no net), 002 (quoted title, own schedule) and
  // the installation's 001; a folder named like a group.
  void AddGroups() {
    // The nets are out of order on purpose. Entry numbers follow the file, not the id: 0003
    // becomes Entry0, 0001 Entry1 and 0002 Entry2, and Count stays 3 because the MCONF section is
    // not counted.
    WriteCp932(Lib("group", "group.010"),
               "[Settings]\r\nTitle=十番\r\nCalenderType=1\r\nCalenderRef=\r\nScheduleType=2\r\nScheduleRef=001\r\n"
               "[0003]\r\nComment=三\r\n[0001]\r\nComment=一\r\n[MCONF_010_0003_1]\r\nCount=0\r\n[0002]\r\n");
    // In the file a quote inside the title is doubled. The list must show the doubled form again.
    WriteCp932(Lib("group", "group.002"),
               "[Settings]\r\nTitle=\"\"q\"\"\r\nCalenderType=0\r\nScheduleType=1\r\n");
    // This folder matches the name pattern of a group file, yet no [003] may appear in the lists.
    fs::create_directories(Lib("group", "group.003"));
    TKorvCalender cal;
    // Index 0 is the first of the seven WeekDay values and index 6 the last, so the list shows
    // WeekDay=1,0,0,0,0,0,1.
    cal.WeekDayOff[0] = cal.WeekDayOff[6] = true;
    auto h = std::make_unique<TKorvHoliday>(2027, 1, 1);
    h->IsHoliday = true;
    cal.Add(std::move(h));
    cal.SaveToFile(Lib("calender", "calgrp.010").string());
    // A calendar the type-0 group does not use.
    cal.SaveToFile(Lib("calender", "calgrp.002").string());
    // A schedule has 48 rows of 13 values: rows 0 to 23 are the hours of a working day, rows 24 to
    // 47 those of a day off. Hour 0, column 5 is therefore the sixth value of row 0, and hour 23,
    // column 12 on a day off is the last value of row 47 (24 + 23).
    TKorvSchedule s;
    s.Set(0, 5, korv::DayType::WorkingDay, true);
    s.Set(23, 12, korv::DayType::DayOff, true);
    s.SaveToFile(Lib("schedule", "schgrp.002").string());
  }
  // Every file below lib and service, with its bytes.
  std::map<std::string, std::string> Files() {
    // Two of these maps are compared with ==, so a file that was added, removed or changed shows
    // up alike. The log folder is left out because every run writes to it.
    return korv::test::TakeTree(Install(), {.only = {"lib/", "service/"}});
  }
};

// The rows a reply holds for one group, from 47 down to 0 as the program writes them. A row given
// in the map replaces the zero row of that number.
std::vector<std::string> ZeroSchedule(std::map<int, std::string> rows = {}) {
  std::vector<std::string> out;
  for (int k = 47; k >= 0; --k) out.push_back(std::to_string(k) + "=" + (rows.count(k) ? rows[k] : "0,0,0,0,0,0,0,0,0,0,0,0,0"));
  return out;
}

TEST_F(Wcnetgroup, ListsAreAnsweredByteForByte) {
  AddGroups();
  // This puts Standard=1 on group 010 while Current=1 stays on 001, so a reply that mixed up the
  // two flags would fail.
  SetValue("Setting", "DefaultGroup", "010");
  struct Row {
    std::string code;
    std::vector<std::string> lines;
  };
  // Group 010 has ScheduleType 2 and no schedule file of its own, so its rows are all zero like
  // those of 001. Only 002 shows the two hours set in AddGroups.
  std::vector<std::string> gs = {"[001]"};
  for (auto& l : ZeroSchedule()) gs.push_back(l);
  gs.push_back("[002]");
  for (auto& l : ZeroSchedule({{0, "0,0,0,0,0,1,0,0,0,0,0,0,0"}, {47, "0,0,0,0,0,0,0,0,0,0,0,0,1"}})) gs.push_back(l);
  gs.push_back("[010]");
  for (auto& l : ZeroSchedule()) gs.push_back(l);
  // Within a section the keys come in reverse order, so Entry2 stands before Entry0 and Title is
  // last. In GCList group 002 shows an all-zero WeekDay although calgrp.002 exists, because its
  // CalenderType is 0.
  const Row rows[] = {
      {"GList",
       {"[001]", "Entry0=0001", "ScheduleRef=", "ScheduleType=0", "CalenderRef=", "CalenderType=0", "Current=1",
        "Count=1", "Standard=0", "Title=demo", "[002]", "ScheduleRef=", "ScheduleType=1", "CalenderRef=",
        "CalenderType=0", "Current=0", "Count=0", "Standard=0", "Title=\"\"q\"\"", "[010]", "Entry2=0002",
        "Entry1=0001", "Entry0=0003", "ScheduleRef=001", "ScheduleType=2", "CalenderRef=", "CalenderType=1",
        "Current=0", "Count=3", "Standard=1", "Title=十番"}},
      {"GCList",
       {"[001]", "WeekDay=0,0,0,0,0,0,0", "[002]", "WeekDay=0,0,0,0,0,0,0", "[010]", "20270101=1",
        "WeekDay=1,0,0,0,0,0,1"}},
      {"GSList", gs},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    WebRun run = Run(Request(r.code));
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.logLines.front(), kStart);
    EXPECT_EQ(run.logLines.back(), kCollected);
    ASSERT_EQ(run.replies.size(), 1u);
    // Both sides are decoded from CP932 first, so a mismatch prints as readable text.
    EXPECT_EQ(Text(run.Reply()), Text(Reply(r.code, r.lines)));
    EXPECT_FALSE(fs::exists(run.requestPath));
  }
}

TEST_F(Wcnetgroup, EmptyOrMissingGroupFolderListsNothing) {
  // A missing folder is no failure: the run exits with 0 and still sends a reply, which holds only
  // the header.
  fs::remove_all(Install() / "lib" / "group");
  WebRun run = Run(Request("GList"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.Reply(), Reply("GList", {}));
}

TEST_F(Wcnetgroup, GroupIdsOfFileNames) {
  // The id starts after the first dot and is cut at three characters: "0012" gives "001". Later
  // dots belong to the id, as in "a.b", and a name that ends at the dot gives an empty id.
  const std::pair<const char*, const char*> rows[] = {
      {"group.0012", "001"}, {"group.7", "7"}, {"group.01", "01"}, {"group.", ""}, {"group.a.b", "a.b"}};
  for (auto [name, id] : rows) EXPECT_EQ(wcnetgroup::GroupIdOfFile(name), id) << name;
}

// A new group: only its settings; no reply; the request deleted.
TEST_F(Wcnetgroup, GEntryMakesANewGroupWithoutReply) {
  const auto before = Files();
  // CalenderType=abc is not refused: it is stored as 0. The keys the request leaves out are
  // written too, as 0 or empty.
  WebRun run = Run(Request("GEntry", {"NetGrpId=005", "[Settings]", "Title=五", "CalenderType=abc"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.logLines.back(), kRegistered);
  EXPECT_TRUE(run.replies.empty());
  EXPECT_TRUE(fs::is_empty(korv::test::WebOutBox(Install())));
  EXPECT_FALSE(fs::exists(run.requestPath));
  EXPECT_EQ(Text(ReadFileBytes(Lib("group", "group.005"))),
            "[Settings]\r\nTitle=五\r\nCalenderType=0\r\nCalenderRef=\r\nScheduleType=0\r\nScheduleRef=\r\n");
  auto after = Files();
  // With the new file taken out, the rest must equal the earlier state, so a service copy of
  // group.005 would fail the test as well.
  after.erase("lib/group/group.005");
  EXPECT_EQ(after, before);
}

// An existing group: settings replaced, nets and the other groups kept byte
// for byte; calendar and schedule stored with their service copies and read
// back by the class library.
TEST_F(Wcnetgroup, GEntryKeepsTheNetsAndStoresCalendarAndSchedule) {
  const std::string g001 = Text(ReadFileBytes(Lib("group", "group.001")));
  // Everything from the first net section to the end of the file must survive the run unchanged,
  // so its start is noted here for the comparison below.
  const size_t net = g001.find("[0001]");
  ASSERT_NE(net, std::string::npos);
  std::vector<std::string> body = {"NetGrpId=001", "[Settings]", "Title=\"\"x\"\"", "CalenderType=1",
                                   "CalenderRef=ref", "ScheduleType=1", "[Calender]", "WeekDay=0,1,0,0,0,0,0",
                                   "20270505=1", "[Schedule]"};
  // Only row 9 has a 1, in its first column. That is hour 9, column 0 of a working day, which
  // s.Get(9, 0, ...) reads back below.
  for (int k = 0; k < 48; ++k) body.push_back(std::to_string(k) + (k == 9 ? "=1,0,0,0,0,0,0,0,0,0,0,0,0" : "=0,0,0,0,0,0,0,0,0,0,0,0,0"));
  WebRun run = Run(Request("GEntry", body));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const std::string after = Text(ReadFileBytes(Lib("group", "group.001")));
  // If the section were gone, find would give npos and substr would throw, which fails the test
  // too.
  EXPECT_EQ(after.substr(after.find("[0001]")), g001.substr(net));
  TKorvGroup g("001");
  // The empty name makes Lib return the group folder itself, with a slash at its end.
  g.Load(Lib("group", "").string());
  EXPECT_EQ(g.Title, "\"x\"");
  EXPECT_EQ(g.CalenderType, 1);
  EXPECT_EQ(g.CalenderRef, "ref");
  EXPECT_EQ(g.ScheduleType, 1);
  ASSERT_EQ(g.Count(), 1);
  EXPECT_EQ(g.Get(0)->NetId, "0001");
  TKorvCalender cal;
  cal.LoadFromFile(Lib("calender", "calgrp.001").string());
  EXPECT_TRUE(cal.WeekDayOff[1]);
  EXPECT_TRUE(cal.IsDayOff(2027, 5, 5));
  EXPECT_EQ(ReadFileBytes(Lib("calender", "calgrp.001")), ReadFileBytes(Svc("calender", "calgrp.001")));
  TKorvSchedule s;
  s.LoadFromFile(Lib("schedule", "schgrp.001").string());
  EXPECT_TRUE(s.Get(9, 0, korv::DayType::WorkingDay));
  EXPECT_EQ(ReadFileBytes(Lib("schedule", "schgrp.001")), ReadFileBytes(Svc("schedule", "schgrp.001")));
  // What the list then shows.
  WebRun list = Run(Request("GList"));
  ASSERT_EQ(list.exitCode, 0);
  // DefaultGroup is not set in this test, and 001 is then the standard group as well as the
  // current one.
  EXPECT_NE(Text(list.Reply()).find("[001]\r\nEntry0=0001\r\nScheduleRef=\r\nScheduleType=1\r\nCalenderRef=ref\r\n"
                                    "CalenderType=1\r\nCurrent=1\r\nCount=1\r\nStandard=1\r\nTitle=\"\"x\"\"\r\n"),
            std::string::npos)
      << Text(list.Reply());
}

// A calendar or schedule the request does not carry (another type, no
// WeekDay, no "0") leaves the stored files as they are.
TEST_F(Wcnetgroup, GEntryWithoutCalendarKeepsTheFiles) {
  AddGroups();
  const std::string cal = ReadFileBytes(Lib("calender", "calgrp.010"));
  // The first request has the right type but no WeekDay line; the second has WeekDay but a type
  // other than 1. Either one alone is enough for the calendar to be left as it is.
  const std::vector<std::vector<std::string>> rows = {
      {"NetGrpId=010", "[Settings]", "CalenderType=1", "[Calender]", "20270101=0"},
      {"NetGrpId=010", "[Settings]", "CalenderType=2", "[Calender]", "WeekDay=1,1,1,1,1,1,1"},
  };
  for (const auto& body : rows) {
    WebRun run = Run(Request("GEntry", body));
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(ReadFileBytes(Lib("calender", "calgrp.010")), cal);
    // AddGroups writes calgrp.010 below lib only, so a service copy here could only come from the
    // run.
    EXPECT_FALSE(fs::exists(Svc("calender", "calgrp.010")));
  }
}

// Hostile and broken requests: refused, the log says why, nothing changed.
TEST_F(Wcnetgroup, RefusedRequestsChangeNothing) {
  AddGroups();
  fs::create_directories(Install() / "outside");
  // The target does not exist yet. Writing through the link would create it, which the last check
  // of the loop looks for.
  fs::create_symlink(Install() / "outside" / "x", Lib("calender", "calgrp.020"));
  // The group file itself is plain and readable, so the request for 020 can only be refused
  // because of its calendar.
  WriteCp932(Lib("group", "group.020"), "[Settings]\r\nTitle=a\r\n");
  struct Row {
    std::string code;
    std::vector<std::string> body;
    // An empty text means that only the refusal is checked, not its message.
    std::string logged;
  };
  // The title literal is split after \x01 because the compiler would otherwise take the b as a
  // further hex digit. 20271399 names month 13. The last two rows show that the codes are
  // case-sensitive.
  const Row rows[] = {
      {"GEntry", {"NetGrpId=../1", "[Settings]", "Title=x"}, "パラメタが誤っています。パラメタ[../1]"},
      {"GEntry", {"NetGrpId=1:2", "[Settings]", "Title=x"}, "パラメタが誤っています。パラメタ[1:2]"},
      {"GEntry", {"NetGrpId=0\\1", "[Settings]", "Title=x"}, "パラメタが誤っています。パラメタ[0\\1]"},
      {"GEntry", {"[Settings]", "Title=x"}, "パラメタが誤っています。パラメタ[]"},
      {"GEntry", {"NetGrpId=999", "[Settings]", "Title=x"}, "パラメタが誤っています。パラメタ[999]"},
      // A calendar stored through a link would land outside.
      {"GEntry", {"NetGrpId=020", "[Settings]", "CalenderType=1", "[Calender]", "WeekDay=1,0,0,0,0,0,0"},
       "パラメタが誤っています。パラメタ[020]"},
      {"GEntry", {"NetGrpId=010", "[Settings]", "Title=a\x01" "b"}, "グループの読み込みに失敗しました。詳細: [Settings] Title"},
      {"GEntry", {"NetGrpId=010", "[Settings]", "Title=x", "CalenderType=1", "[Calender]", "WeekDay=1,0,0,0,0,0,0", "20271399=1"},
       ""},
      {"GEntry", {"NetGrpId=010", "[Settings]", "ScheduleType=1", "[Schedule]", "0=1,x"}, ""},
      {"GENTRY", {"NetGrpId=010"}, "パラメタが誤っています。パラメタ[GENTRY]"},
      {"glist", {}, "パラメタが誤っています。パラメタ[glist]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code + " " + ::testing::PrintToString(r.body));
    // The snapshot is taken anew for each row, so a difference belongs to the request that caused
    // it.
    const auto before = Files();
    WebRun run = Run(Request(r.code, r.body));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.logLines.back(), kFailed);
    if (!r.logged.empty()) {
      EXPECT_TRUE(run.Logged(r.logged)) << ::testing::PrintToString(run.logLines);
    }
    EXPECT_TRUE(run.NothingButARefusal()) << run.ReplyBody();
    EXPECT_EQ(Files(), before);
    EXPECT_FALSE(fs::exists(Install() / "outside" / "x"));
  }
}

// A service copy that cannot be made undoes the whole request.
TEST_F(Wcnetgroup, AFailedServiceCopyPutsEverythingBack) {
  AddGroups();
  // A plain file now stands where the folder of calendar copies should be, so the copy fails after
  // the console's own files have been written. The title and the WeekDay sent differ from the
  // stored ones, so whatever was not put back would show in the comparison.
  fs::remove_all(Install() / "service" / "lib" / "calender");
  WriteFileBytes(Install() / "service" / "lib" / "calender", "not a folder");
  const auto before = Files();
  WebRun run = Run(Request("GEntry", {"NetGrpId=010", "[Settings]", "Title=new", "CalenderType=1", "[Calender]",
                                      "WeekDay=1,1,0,0,0,0,0"}));
  EXPECT_EQ(run.exitCode, 255) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(Files(), before);
}

}  // namespace

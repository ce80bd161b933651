// Whole network groups through the settings text file, between
// installations made by korvinit, read back by the class library.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "kobjlib.h"
#include "korv/process.h"

#include "korvstore.h"
#include "cascdat.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "netdat.h"
#include "setimex_call.h"

namespace fs = std::filesystem;

namespace {

using setimex_test::Call;
using setimex_test::Key;

// Group 002 is written by the class library and not by an import, so the first export reads data
// that the code under test had no part in.
class GroupsTest : public setimex_test::SetimexTest {
 protected:
  void SetUp() override {
    SetimexTest::SetUp();
    // Group 002: own calendar, schedule of group 001, one network, and a
    // mail-confirmation section that does not travel.
    const std::string groupDir = (Install() / "lib/group").string();
    TKorvStoreTurn turn26(kNetGroupRecord);  // loaded and saved as one writer
    TKorvGroup g("002");
    g.Title = "夜間, 待機";
    g.CalenderType = 1;
    g.ScheduleType = 2;
    g.ScheduleRef = "001";
    g.SaveSettings(groupDir);
    TKorvCalender cal;
    cal.WeekDayOff = {false, true, false, false, false, false, false};
    cal.SaveToFile((Install() / "lib/calender/calgrp.002").string());
    TKorvNet net("002");
    net.FileName = groupDir + "/group.002";
    net.NetId = "0007";
    net.Comment = "サーバ";
    net.ReNotify = 2;
    net.CmdInit = "init";
    net.Save();
    // Appended after the last Save, as raw text, so that the section stands in the file when the
    // export reads it.
    std::ofstream(groupDir + "/group.002", std::ios::app) << "[MCONF_0007]\r\nUse=1\r\n";
    TKorvRegDat::Reset();
  }
  Call Export(const std::string& list, const fs::path& file, int overwrite = 0) {
    return Run({"export-groups", list, file.string(), "0", std::to_string(overwrite)});
  }
  Call Import(const fs::path& file, int overwrite, const std::string& list) {
    return Run({"import-groups", file.string(), std::to_string(overwrite), list});
  }
  // Joins what has to survive the move into one string, so two installations compare in one line.
  // It reads net 0007, so the group must have that net. A type and its reference stand without a
  // separator: calendar type 1 with no reference gives 1, schedule type 2 with reference 001 gives
  // 2001.
  static std::string Describe(const fs::path& install, const std::string& id) {
    const std::string dir = (install / "lib/group").string();
    TKorvGroup g(id);
    g.LoadSettings(dir);
    TKorvNet n(id);
    n.Load(dir + "/group." + id, "0007");
    TKorvCalender cal;
    cal.LoadFromFile((install / "lib/calender" / ("calgrp." + id)).string());
    std::string off;
    for (bool b : cal.WeekDayOff) off += b ? '1' : '0';
    return g.Title + "|" + std::to_string(g.CalenderType) + g.CalenderRef + "|" + std::to_string(g.ScheduleType) +
           g.ScheduleRef + "|" + off + "|" + n.Comment + "|" + std::to_string(n.ReNotify) + "|" + n.CmdInit;
  }
};

}  // namespace

TEST_F(GroupsTest, GroupsMoveIntoAnotherInstallation) {
  const fs::path out = File("groups.txt");
  Call c = Export("002", out);
  ASSERT_EQ(c.result, 1) << ImExLog();
  const std::string text = Utf8(out);
  EXPECT_NE(text.find(",f_netgrp,"), std::string::npos) << text;
  // The quotes are there because the title holds a comma. 有 goes with the group's own calendar,
  // whose section [CALENDAR002] follows, and @001 names the group whose schedule is borrowed.
  EXPECT_NE(text.find("\r\n[連絡網グループ情報]\r\n;,グループID,グループ区分,説明,カレンダー指定,スケジュール指定\r\n"
                      "netgrp,'002,一般,\"夜間, 待機\",有,@001\r\n[CALENDAR002]\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\nnetdef,'002,'0007,サーバ,2,"), std::string::npos) << text;
  EXPECT_EQ(text.find("MCONF"), std::string::npos);
  const std::string a = Describe(Install(), "002");
  EXPECT_EQ(a, "夜間, 待機|1|2001|0100000|サーバ|2|init");

  const fs::path b = Install().parent_path() / "KorvaneB";
  ASSERT_TRUE(korv::test::KorvinitCreate(b));
  // From here the driver calls work on B, until the folder is pointed back at A.
  EXPECT_TRUE(korv::test::InstallationFolderAt(b));
  c = Import(out, 0, "*");
  ASSERT_EQ(c.result, 1) << ImExLog();
  EXPECT_NE(ImExLog().find("1003-I: 連絡網グループID002のインポートに成功しました。"), std::string::npos);
  EXPECT_EQ(Describe(b, "002"), a);
  TKorvGroupList list;
  list.LoadFromDir((b / "lib/group").string());
  ASSERT_NE(list.FindById("002"), nullptr);
  const fs::path again = File("again.txt");
  ASSERT_EQ(Export("002", again).result, 1) << ImExLog();
  // B's export has to match A's text in full, which also covers what Describe leaves out.
  EXPECT_EQ(Utf8(again), text);
  // Again without overwrite: refused, nothing changed.
  const auto before = exim_test::Tree(b / "lib");
  // The list says 2 and the log answers with 002, so a short number in the list stands for the
  // padded id.
  EXPECT_EQ(Import(out, 0, "2").result, 0);
  EXPECT_NE(ImExLog().find("1017-E: データ指定エラー。連絡網グループID002は既に存在しますが上書き指定がされていません。"),
            std::string::npos);
  EXPECT_EQ(exim_test::Tree(b / "lib"), before);
  EXPECT_TRUE(korv::test::InstallationFolderAt(Install()));
  TKorvRegDat::Reset();

  // Back into A with overwrite: the mail-confirmation section is gone.
  ASSERT_EQ(Import(out, 1, "002").result, 1) << ImExLog();
  // The bytes are read directly, since Describe would not show a left-over section.
  const std::string file = korv::test::ReadFileBytes(Install() / "lib/group/group.002");
  EXPECT_EQ(file.find("MCONF_"), std::string::npos) << file;
  EXPECT_EQ(Describe(Install(), "002"), a);
}

TEST_F(GroupsTest, RefusalsLeaveTheInstallationAlone) {
  const fs::path out = File("groups.txt");
  ASSERT_EQ(Export("002", out).result, 1) << ImExLog();
  const std::string good = Utf8(out);
  const std::string line = "netgrp,'002,一般,\"夜間, 待機\",有,@001";
  ASSERT_NE(good.find(line), std::string::npos);
  // netgrp replaces the good group line, list is the id asked for and expect is a piece of the
  // log. The list names the id on the line in each case, so the outcome is decided by the line and
  // not by an id that is not found.
  struct Case {
    std::string netgrp, list, expect;
  } cases[] = {
      {"netgrp,'002,標準,t,,", "002", "既に別に標準グループが存在します"},
      {"netgrp,'001,一般,t,,", "001", "既に標準グループとして登録されています"},
      {"netgrp,'002,特別,t,,", "002", "標準・一般・空白以外の指定がされています"},
      {"netgrp,'002,一般,t,002,", "002", "カレンダー指定方法が不正です"},
      {"netgrp,'002,一般,t,,002", "002", "スケジュール指定方法が不正です"},
      {"netgrp,'002,一般,t,,,x", "002", "定義情報のカンマテキスト項目数が上限を超えています"},
      {"netgrp,'000,一般,t,,", "000", "グループIDに、000は使用できません"},
      {"netgrp,../x,一般,t,,", "../x", "グループIDが数字ではありません"},
      {"netgrp,1234,一般,t,,", "1234", "３桁になっていません"},
  };
  // Each round starts again from the good text and imports with overwrite on, so the changed line
  // is the one reason left for a refusal.
  for (const auto& k : cases) {
    std::string text = good;
    text.replace(text.find(line), line.size(), k.netgrp);
    Put(out, text);
    const auto tree = exim_test::Tree(Install() / "lib");
    Call c = Import(out, 1, k.list);
    EXPECT_EQ(c.result, 0) << k.netgrp;
    // No two cases share an expected text, which matters because the whole log is searched.
    EXPECT_NE(ImExLog().find(k.expect), std::string::npos) << k.netgrp;
    EXPECT_EQ(exim_test::Tree(Install() / "lib"), tree) << k.netgrp;
  }
  // A seventh column that is empty passes.
  std::string text = good;
  // The good line has six columns with its netgrp mark, so the added comma makes an empty seventh;
  // the x in that place above was refused.
  text.replace(text.find(line), line.size(), line + ",");
  Put(out, text);
  EXPECT_EQ(Import(out, 1, "002").result, 1) << ImExLog();
  // A net of the group with a bad line fails the whole group.
  text = good;
  text.replace(text.find("netdef,'002,'0007,サーバ,2,"), 26, "netdef,'002,'0007,サーバ,0,");
  Put(out, text);
  const auto tree = exim_test::Tree(Install() / "lib");
  EXPECT_EQ(Import(out, 1, "002").result, 0);
  EXPECT_NE(ImExLog().find("連絡網グループ002中の連絡網の情報に誤りのあるものがあります。"), std::string::npos);
  EXPECT_EQ(exim_test::Tree(Install() / "lib"), tree);
  // Groups whose networks list destinations (001 here) do not leave.
  EXPECT_EQ(Export("*", File("all.txt")).result, 0);
  EXPECT_FALSE(fs::exists(File("all.txt")));
  EXPECT_NE(ImExLog().find("1007-I: 連絡網グループ001のロードに失敗しました。"), std::string::npos);
}

// Two imports of one group at once: the second waits for the first one's
// turn and lands too (the group file holds one of the two, whole). An
// import started while another holds the turn waits for it.
TEST_F(GroupsTest, TwoImportsOfOneGroupAtOnceBothLand) {
  const fs::path out = File("groups.txt");
  ASSERT_EQ(Export("002", out).result, 1) << ImExLog();
  const std::string good = Utf8(out);
  const std::string title = "\"夜間, 待機\"";
  ASSERT_NE(good.find(title), std::string::npos);
  std::vector<fs::path> files;
  for (const char* t : {"第一", "第二"}) {
    std::string text = good;
    text.replace(text.find(title), title.size(), t);
    files.push_back(File((std::string("g-") + (files.empty() ? "1" : "2") + ".txt").c_str()));
    Put(files.back(), text);
  }
  // Run would read the output until the driver ends; Spawn hands back a running process, which
  // lets two imports overlap.
  auto start = [&](const fs::path& file, const fs::path& log) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(log);
    o.stderrSpec = korv::StdioSpec::ToFile(log, true);
    return korv::Process::Spawn({SETIMEXDRV, SETIMEX_SO, "import-groups", file.string(), "1", "002"}, o);
  };
  // Reads the log after the process has ended, so that the result line is already in it.
  auto ended = [&](korv::Process& p, const fs::path& log) {
    EXPECT_EQ(korv::test::EndCode(p, 120000), 0);
    return korv::test::ReadFileBytes(log);
  };
  // How far the two overlap differs from run to run, hence several rounds.
  for (int round = 0; round < 5; ++round) {
    auto a = start(files[0], File("a.out"));
    auto b = start(files[1], File("b.out"));
    ASSERT_TRUE(a && b);
    const std::string outA = ended(*a, File("a.out")), outB = ended(*b, File("b.out"));
    EXPECT_NE(outA.find("result=1"), std::string::npos) << outA << ImExLog();
    EXPECT_NE(outB.find("result=1"), std::string::npos) << outB << ImExLog();
    TKorvRegDat::Reset();
    TKorvGroup g("002");
    g.LoadSettings((Install() / "lib/group").string());
    // Either import may come last, so both titles are right; a mixture or an empty title is not.
    EXPECT_TRUE(g.Title == "第一" || g.Title == "第二") << g.Title;
  }
  // The import turn held by another importer for two seconds: the import
  // waits and lands.
  KorvHandle held = KorvXPCreateMutex(nullptr, 0, "KorvaneMutex_dataimex_instance");
  ASSERT_NE(held, nullptr);
  // A wait of 0 succeeds only if the turn is free, as it should be now that the earlier imports
  // have ended.
  ASSERT_EQ(KorvWaitForSingleObject(held, 0), KORV_WAIT_OBJECT_0);
  const auto began = std::chrono::steady_clock::now();
  auto late = start(files[0], File("late.out"));
  ASSERT_TRUE(late);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Asked before the release, because after it the import may end at any moment.
  EXPECT_TRUE(late->IsRunning()) << "did not wait: " << korv::test::ReadFileBytes(File("late.out"));
  KorvReleaseMutex(held);
  KorvCloseHandle(held);
  const std::string outLate = ended(*late, File("late.out"));
  EXPECT_NE(outLate.find("result=1"), std::string::npos) << outLate << ImExLog();
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

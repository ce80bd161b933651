// The status viewer's data: text matching, target lines, the definition
// and state files (written by powermonsvc's own status writer, by hand in
// CP932, and locked by a separate Python process), the search conditions
// and the column settings of the profile.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/viewdata/powertargets.h"
#include "korv/viewdata/powerview.h"
#include "korv/viewdata/statusdbg.h"
#include "korv/viewdata/statusprofile.h"
#include "korvpowermon/statusfile.h"
#include "logcore.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::statusview;
using korv::test::WriteFileBytes;

TEST(StatusText, MatchTextByMethod) {
  struct Case {
    const char* text;
    const char* pattern;
    int method;
    bool want;
  } cases[] = {
      {"SERVER ROOM", "room", 2, true},
      {"SERVER ROOM", "room", 2 | 0x10000, false},
      {"ＳＥＲＶＥＲ室", "ｓｅｒｖ", 2, true},  // full-width capitals fold too
      {"ＳＥＲＶＥＲ室", "ｓｅｒｖ", 2 | 0x10000, false},
      {"abc", "", 2, true},
      {"abc", "x", 4, true},
      {"abc", "b", 4, false},
      {"Rack-A", "rack", 8, true},
      {"Rack-A", "rack", 16, false},
      {"Rack-A", "-a", 32, true},
      {"ab", "abc", 32, false},
      {"Rack-A", "-a", 64, false},
      {"Rack", "RACK", 1, true},
      {"Rack", "Rac", 1, false},
      {"Rack", "RACK", 1 | 0x10000, false},
      // "ソ" is 0x83 0x5C in CP932: its trail byte is no backslash of its own.
      {"ソ", "\\", 32, false},
      {"ソ", "\\", 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchText(c.text, c.pattern, c.method), c.want) << c.text << " / " << c.pattern << " / " << c.method;
  EXPECT_FALSE(MatchText(nullptr, "a", 2));
  EXPECT_FALSE(MatchText("a", nullptr, 2));
}

TEST(StatusText, NormalizeResultCode) {
  const std::pair<int, int> cases[] = {{0, 0},       {2, 2},       {3, 9000},    {1003, 1003}, {1006, 1006},
                                       {1007, 9000}, {1019, 1019}, {1020, 9000}, {9004, 9004}, {9005, 9000}};
  for (auto [in, out] : cases) EXPECT_EQ(NormalizeResultCode(in), out) << in;
}

class StatusFiles : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    lib_ = Install() / "service" / "lib" / "PowerMon";
    fs::create_directories(lib_);
    fs::create_directories(Install() / "statusview");
    StateLockTimingHook() = StateLockTiming{};
  }
  void TearDown() override {
    StateLockTimingHook() = StateLockTiming{};
    KorvTest::TearDown();
  }
  void WriteCp932(const fs::path& p, const std::string& utf8) { WriteFileBytes(p, korv::codec::TextToCp932(utf8)); }
  std::string Inst() const { return Install().string(); }
  fs::path lib_;
};

// A computer line of 30 fields; fields given by number override.
std::string Line(std::map<int, std::string> over) {
  std::string s;
  const char* base[30] = {"host1", "admin", "secret", "0", "0", "0", "pc", "0", "0", "1", "0", "0", "0", "0", "0",
                          "0",     "0",     "0",      "0", "",  "0", "0",  "0", "",  "",  "0", "0", "0", "0", "0"};
  for (int i = 1; i <= 30; ++i) {
    if (i > 1) s += ",";
    s += over.count(i) ? over[i] : base[i - 1];
  }
  return s;
}

TEST_F(StatusFiles, TargetLines) {
  GroupDefaults d;
  d.defaultAcMonType = 3;
  d.defaultPcMonType = 6;
  d.defaultDiskThreash = 80;
  d.defaultDiskCompMethod = 1;
  d.defaultDiskDriveLetter = "D";
  d.defaultPcOpMethod = 1;
  d.defaultAcOpMethod = 2;
  struct Case {
    const char* what;
    std::map<int, std::string> fields;
    int rc;
    int monType, threshold, compare;
    const char* drive;
    int opMethod;
  } cases[] = {
      {"own CPU condition", {{11, "2"}, {12, "70"}, {26, "1"}}, 0, 2, 70, 1, "", 1},
      {"own memory condition", {{11, "5"}, {29, "40"}, {27, "0"}}, 0, 5, 40, 0, "", 1},
      {"own disk, lower-case drive", {{11, "6"}, {30, "90"}, {28, "1"}, {25, "e"}}, 0, 6, 90, 1, "E", 1},
      {"two-letter drive stays empty", {{11, "6"}, {25, "ef"}}, 0, 6, 0, 0, "", 1},
      {"device takes the group's condition", {{4, "1"}, {10, "0"}, {11, "2"}, {12, "55"}, {26, "1"}}, 0, 3, 0, 0, "", 2},
      {"computer takes the group's disk default", {{10, "0"}}, 0, 6, 80, 1, "D", 1},
      {"own power control of a device", {{4, "1"}, {14, "1"}, {22, "0"}}, 0, 0, 0, 0, "", 0},
      {"monType out of range", {{11, "7"}}, 1015, 0, 0, 0, "", 0},
      {"quoted host name with a comma", {{1, "\"a,b\""}}, 0, 0, 0, 0, "", 1},
      {"full-width digit is no number", {{4, "１"}}, 1017, 0, 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    TargetInfo t;
    ASSERT_EQ(ParseTargetDefLine(Line(c.fields).c_str(), 7, 3, d, t), c.rc) << c.what;
    if (c.rc != 0) continue;
    EXPECT_EQ(t.gid, 7);
    EXPECT_EQ(t.tid, 3);
    EXPECT_EQ(t.monType, c.monType) << c.what;
    EXPECT_EQ(t.threshold, c.threshold) << c.what;
    EXPECT_EQ(t.compareMethod, c.compare) << c.what;
    EXPECT_EQ(t.driveLetter, c.drive) << c.what;
    EXPECT_EQ(t.opMethod, c.opMethod) << c.what;
  }
  TargetInfo t;
  EXPECT_EQ(ParseTargetDefLine("", 1, 0, d, t), 1003);
  ASSERT_EQ(ParseTargetDefLine(Line({{1, "\"a,b\""}}).c_str(), 1, 0, d, t), 0);
  EXPECT_EQ(t.hostName, "a,b");
  // Short lines fail at the first missing field.
  EXPECT_EQ(ParseTargetDefLine("h,u,p,0", 1, 0, d, t), 1003);
}

// The definition file written by hand in CP932; the state file by the
// service's own status writer.
TEST_F(StatusFiles, LoadConfigFromHandWrittenFiles) {
  WriteCp932(lib_ / "powermon.dat",
             "[_$PowerMonCmn]\r\nMonGroupCount=2\r\n"
             "[0001]\r\nId=サーバ室\r\nComment=ラックＡ\r\nTargetFile=grp1.dat\r\n"
             "DftPc_MonType=0\r\nDftPc_CpuVal=20\r\nDftPc_CpuValRange=0\r\nDftPc_MemVal=20\r\nDftPc_MemValRange=0\r\n"
             "DftPc_DiskVal=20\r\nDftPc_DiskValRange=0\r\nDftPc_DiskDrive=C\r\nDftAc_MonType=1\r\nDftUseKorPower=1\r\n"
             "DftPc_PwAction=0\r\nDftAc_PwAction=2\r\n"
             "[Options]\r\nId=not a group\r\nTargetFile=grp1.dat\r\n"
             "[0002]\r\nId=空\r\nComment=\r\nDftPc_MonType=0\r\nDftPc_CpuVal=20\r\nDftPc_CpuValRange=0\r\n"
             "DftPc_MemVal=20\r\nDftPc_MemValRange=0\r\nDftPc_DiskVal=20\r\nDftPc_DiskValRange=0\r\n"
             "DftPc_DiskDrive=C\r\nDftAc_MonType=1\r\nDftUseKorPower=0\r\n");
  WriteCp932(lib_ / "grp1.dat", "[_Target]\r\nTargetTotalCount=3\r\nTargetInfo0=" +
                                     Line({{7, "ウェブ１"}, {10, "0"}}) + "\r\nTargetInfo2=" +
                                     Line({{1, ""}, {4, "1"}, {5, "3"}, {6, "4"}, {7, "電源"}, {8, "1"}, {10, "0"}}) +
                                     "\r\n");
  korv::powermon::StatusFile sf;
  ASSERT_TRUE(sf.Open((Install() / "statusview").string(), 1));
  korv::powermon::StatusFacts f0;
  f0.index = 0;
  f0.state = 2;
  f0.powerControl = true;
  f0.changeTime = 1700000000;
  f0.actionTime = 1700000100;
  ASSERT_TRUE(sf.UpdateStatusRec(f0));
  std::vector<TargetInfo> targets;
  std::string install;
  ASSERT_EQ(LoadConfig(targets, install), 0);
  EXPECT_EQ(install, Inst());
  ASSERT_EQ(targets.size(), 2u);  // TargetInfo1 is missing; Options is no group; 0002 has no file
  const TargetInfo& a = targets[0];
  EXPECT_EQ(a.groupName, "サーバ室");
  EXPECT_EQ(a.groupDesc, "ラックＡ");
  EXPECT_EQ(a.targetName, "ウェブ１");
  EXPECT_EQ(a.state, 0);
  EXPECT_EQ(a.opMethod, 0);
  EXPECT_TRUE(a.opResult);
  EXPECT_EQ(PowerMonCellText(a, 6, true), "非稼動");
  EXPECT_EQ(PowerMonCellText(a, 7, true), "2023/11/14 22:13:20");
  EXPECT_EQ(PowerMonCellText(a, 9, true), "成功");
  EXPECT_EQ(PowerMonCellText(a, 11, true), "シャットダウン");
  EXPECT_EQ(PowerMonCellText(a, 6, false), "-");
  const TargetInfo& b = targets[1];
  EXPECT_EQ(b.tid, 2);
  EXPECT_EQ(b.state, 255);  // past the end of the state file
  EXPECT_EQ(b.usage, 255);
  EXPECT_EQ(PowerMonCellText(b, 4, true), "COM3, コンセント4");
  EXPECT_EQ(PowerMonCellText(b, 3, true), "機器");
  EXPECT_EQ(PowerMonCellText(b, 5, true), "非稼動状態検出時");
  EXPECT_EQ(PowerMonCellText(b, 11, true), "起動");
  EXPECT_EQ(PowerMonCellText(b, 6, true), "-");
}

TEST_F(StatusFiles, LoadConfigWithoutGroupCountOrBadDefault) {
  WriteCp932(lib_ / "grp1.dat", "[_Target]\r\nTargetTotalCount=1\r\nTargetInfo0=" + Line({}) + "\r\n");
  const std::string group =
      "[0001]\r\nId=g\r\nComment=c\r\nTargetFile=grp1.dat\r\nDftPc_MonType=0\r\nDftPc_CpuVal=20\r\n"
      "DftPc_CpuValRange=0\r\nDftPc_MemVal=20\r\nDftPc_MemValRange=0\r\nDftPc_DiskVal=20\r\nDftPc_DiskValRange=0\r\n"
      "DftPc_DiskDrive=C\r\nDftAc_MonType=1\r\nDftUseKorPower=0\r\n";
  std::vector<TargetInfo> targets;
  std::string install;
  WriteCp932(lib_ / "powermon.dat", "[_$PowerMonCmn]\r\nCpuGetCount=2\r\n" + group);
  EXPECT_EQ(LoadConfig(targets, install), 0);
  EXPECT_TRUE(targets.empty());
  WriteCp932(lib_ / "powermon.dat", "[_$PowerMonCmn]\r\nMonGroupCount=1\r\n" + group);
  EXPECT_EQ(LoadConfig(targets, install), 0);
  EXPECT_EQ(targets.size(), 1u);
  std::string broken = group;
  broken.replace(broken.find("DftPc_CpuVal=20"), 15, "DftPc_CpuVal=x");
  WriteCp932(lib_ / "powermon.dat", "[_$PowerMonCmn]\r\nMonGroupCount=1\r\n" + broken);
  EXPECT_EQ(LoadConfig(targets, install), 1017);
  EXPECT_TRUE(targets.empty());
  fs::remove(lib_ / "powermon.dat");
  EXPECT_EQ(LoadConfig(targets, install), 1005);
}

// A state time after 2038 and a cut record: the 64-bit times read whole.
TEST_F(StatusFiles, StateRecordsAfter2038AndShortFiles) {
  PowerMonStateRecord r{};
  r.gid = 5;
  r.tid = 1;
  r.state = 1;
  r.usage = 42;
  r.opResult = 1;
  r.stateTime = 2209086061;  // 2040/01/02 03:01:01 UTC
  r.opTime = 4102444800;     // 2100/01/01 00:00:00
  std::string bytes(32, '\0');
  bytes += std::string(reinterpret_cast<const char*>(&r), 32);
  bytes += std::string(10, '\x01');  // a third record cut short
  WriteFileBytes(Install() / "statusview" / "PowerMon0005.dat", bytes);
  PowerMonStateRecord out[3];
  ASSERT_EQ(ReadStateRecords(Inst(), 5, 0, 2, out), 0);
  EXPECT_EQ(out[0].stateTime, 0);
  EXPECT_EQ(out[1].stateTime, 2209086061);
  EXPECT_EQ(out[2].state, 255);
  TargetInfo t;
  t.opMethod = 2;
  t.monType = 2;
  ApplyStateRecord(out[1], t);
  EXPECT_EQ(PowerMonCellText(t, 7, true), "2040/01/02 03:01:01");
  EXPECT_EQ(PowerMonCellText(t, 10, true), "2100/01/01 00:00:00");
  EXPECT_EQ(PowerMonCellText(t, 8, true), "42%");
  ApplyStateRecord(out[0], t);
  EXPECT_EQ(t.state, 255);
  EXPECT_EQ(ReadStateRecords(Inst(), 6, 0, 0, out), 1005);
}

// A separate process holds the record's range: the reader retries every
// 250 ms and gives up with 1006 when the time runs out, or reads once the
// holder lets go.
TEST_F(StatusFiles, RangeLockHolderMakesTheReaderRetry) {
  const fs::path file = Install() / "statusview" / "PowerMon0003.dat";
  PowerMonStateRecord r{};
  r.gid = 3;
  r.tid = 2;
  r.state = 1;
  r.stateTime = 1800000000;
  WriteFileBytes(file, std::string(64, '\0') + std::string(reinterpret_cast<const char*>(&r), 32));
  auto hold = [&](double seconds) {
    const fs::path ready = Install() / "ready";
    fs::remove(ready);
    const std::string script =
        "import fcntl,os,sys,time\n"
        "fd=os.open(sys.argv[1],os.O_RDWR)\n"
        "fcntl.lockf(fd,fcntl.LOCK_EX,32,64)\n"
        "open(sys.argv[2],'w').close()\n"
        "time.sleep(float(sys.argv[3]))\n";
    korv::SpawnOptions opt;
    auto p = korv::Process::Spawn({"python3", "-c", script, file.string(), ready.string(), std::to_string(seconds)}, opt);
    EXPECT_TRUE(korv::test::WaitFor([&] { return fs::exists(ready); }, std::chrono::seconds(10)));
    return p;
  };
  int retries = 0;
  StateLockTimingHook().onRetry = [&] { ++retries; };
  StateLockTimingHook().timeoutMs = 1500;
  {
    auto holder = hold(30);
    PowerMonStateRecord out;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadStateRecords(Inst(), 3, 2, 2, &out), 1006);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 1500);
    EXPECT_LT(ms, 2500);
    EXPECT_GE(retries, 5);
    EXPECT_LE(retries, 7);
    EXPECT_EQ(out.state, 255);
    // Another record of the same file is not held.
    PowerMonStateRecord two[2];
    EXPECT_EQ(ReadStateRecords(Inst(), 3, 0, 1, two), 0);
    holder->Kill(SIGKILL);
    holder->Wait(5000);
  }
  retries = 0;
  StateLockTimingHook().timeoutMs = 30000;
  {
    auto holder = hold(0.6);
    PowerMonStateRecord out;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(ReadStateRecords(Inst(), 3, 2, 2, &out), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(retries, 2);
    EXPECT_GE(ms, 500);
    EXPECT_EQ(out.stateTime, 1800000000);
    holder->Wait(5000);
  }
}

TEST(PowerView, SearchConditionsAsATable) {
  TargetInfo pc;
  pc.groupName = "SERVER ROOM";
  pc.groupDesc = "rack";
  pc.targetName = "web1";
  pc.hostName = "10.0.0.5";
  pc.monType = 2;
  pc.threshold = 70;
  pc.compareMethod = 1;
  pc.state = 1;
  pc.stateTime = 1000;
  pc.opMethod = -1;
  TargetInfo dev;
  dev.groupName = "branch";
  dev.targetName = "pdu";
  dev.targetType = 1;
  dev.connectionType = 1;
  dev.comPort = 2;
  dev.outlet = 3;
  dev.monType = 1;
  dev.state = 0;
  dev.stateTime = 0;
  dev.opMethod = 2;
  dev.opResult = false;
  dev.opTime = 2000;
  struct Case {
    const char* what;
    std::function<void(PowerMonFilterParam&)> set;
    bool shown;  // states shown
    bool pcPasses, devPasses;
  } cases[] = {
      {"defaults", [](auto&) {}, true, true, true},
      {"group name contains, case ignored", [](auto& f) { f.groupName = "server"; }, true, true, false},
      {"group name starts with", [](auto& f) { f.groupName = "bra"; f.groupNameMatch = 8; }, true, false, true},
      {"name does not contain", [](auto& f) { f.targetName = "web"; f.targetNameMatch = 4; }, true, false, true},
      {"type devices", [](auto& f) { f.targetType = 1; }, true, false, true},
      {"location ends with", [](auto& f) { f.location = "ント3"; f.locationMatch = 32; }, true, false, true},
      {"CPU at or above", [](auto& f) { f.detectCondition = 2; f.compareMethod = 1; }, true, true, false},
      {"CPU at or below", [](auto& f) { f.detectCondition = 2; f.compareMethod = 0; }, true, false, false},
      {"state operating", [](auto& f) { f.state = 1; }, true, true, false},
      {"state while states hidden", [](auto& f) { f.state = 1; }, false, false, false},
      {"state time from 500", [](auto& f) { f.statedTime.useFrom = true; f.statedTime.from = 500; }, true, true, false},
      {"state time before 1000", [](auto& f) { f.statedTime.useTo = true; f.statedTime.to = 1000; }, true, false, true},
      {"no power control", [](auto& f) { f.opResult = -1; }, true, true, false},
      {"control failed", [](auto& f) { f.opResult = 0; }, true, false, true},
      {"method power on", [](auto& f) { f.opMethod = 2; }, true, false, true},
      {"method none", [](auto& f) { f.opMethod = -1; }, true, true, false},
      {"control time from 1500", [](auto& f) { f.opTime.useFrom = true; f.opTime.from = 1500; }, true, false, true},
      {"keyword in location", [](auto& f) { f.keyword = "com"; }, true, false, true},
      {"keyword in group", [](auto& f) { f.keyword = "room"; }, true, true, false},
  };
  for (const Case& c : cases) {
    PowerMonFilterParam f;
    c.set(f);
    EXPECT_EQ(PowerMonTargetShown(pc, f, c.shown), c.pcPasses) << c.what;
    EXPECT_EQ(PowerMonTargetShown(dev, f, c.shown), c.devPasses) << c.what;
  }
}

TEST(PowerView, OrderAndTexts) {
  TargetInfo none, shut, reboot, on;
  shut.opMethod = 0;
  reboot.opMethod = 1;
  on.opMethod = 2;
  EXPECT_GT(ComparePowerMonTargets(11, none, on), 0);
  EXPECT_LT(ComparePowerMonTargets(11, shut, reboot), 0);
  EXPECT_LT(ComparePowerMonTargets(11, reboot, on), 0);
  TargetInfo a, b;
  a.targetName = "alpha";
  b.targetName = "BETA";
  EXPECT_LT(ComparePowerMonTargets(2, a, b), 0);
  EXPECT_LT(ComparePowerMonTargets(99, a, b), 0);
  TargetInfo d;
  d.targetType = 0;
  d.monType = 6;
  d.threshold = 90;
  d.compareMethod = 0;
  d.driveLetter = "D";
  EXPECT_EQ(ConditionText(d), "ディスク使用率90%以下(Dドライブ)");
  d.monType = 4;
  d.compareMethod = 1;
  EXPECT_EQ(ConditionText(d), "メモリ使用率90%以上(仮想メモリ)");
  d.compareMethod = 2;
  EXPECT_EQ(ConditionText(d), "");
  d.targetType = 1;
  d.monType = 2;
  EXPECT_EQ(ConditionText(d), "");
  d.connectionType = 0;
  d.hostName = "pdu.local";
  d.outlet = 4;
  EXPECT_EQ(LocationText(d), "pdu.local, コンセント4");
  DateTimeSpan s;
  EXPECT_EQ(SpanText(s), "");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  s.useTo = true;
  s.to = 86400;
  EXPECT_EQ(SpanText(s), "1970/01/02 00:00:00より前");
  s.useFrom = true;
  EXPECT_EQ(SpanText(s), "1970/01/01 00:00:00以降, 1970/01/02 00:00:00より前");
  EXPECT_EQ(MatchMethodOfIndex(6), 64);
  EXPECT_EQ(MatchMethodOfIndex(7), 1);
  EXPECT_EQ(IndexOfMatchMethod(3), 0);
}

class Profile : public korv::test::KorvTest {};

TEST_F(Profile, ColumnSettingsFallBack) {
  struct Case {
    const char* what;
    std::string keys;
    std::vector<int> widths, order;
    std::vector<bool> visible;
  } cases[] = {
      {"duplicate order resets", "ColumnOrder=2,1,2\r\n", {100, 100, 100}, {0, 1, 2}, {true, true, true}},
      {"bad widths keep 100", "ColumnWidth=50,abc,1000\r\n", {50, 100, 100}, {0, 1, 2}, {true, true, true}},
      {"none visible shows all", "ColumnVisibility=0,0,0\r\n", {100, 100, 100}, {0, 1, 2}, {true, true, true}},
      {"order and visibility", "ColumnOrder=2,0,1\r\nColumnVisibility=0,5,1\r\n", {100, 100, 100}, {2, 0, 1},
       {false, true, true}},
      {"short order completed", "ColumnOrder=2\r\n", {100, 100, 100}, {2, 0, 1}, {true, true, true}},
      {"order out of range resets", "ColumnOrder=1,3,0\r\n", {100, 100, 100}, {0, 1, 2}, {true, true, true}},
  };
  const std::string path = (Install() / "statusview.ini").string();
  for (const Case& c : cases) {
    WriteFileBytes(path, "[PowerMon]\r\n" + c.keys);
    std::unique_ptr<QU_INI, void (*)(QU_INI*)> ini(QU_Ini_Create(), QU_Ini_Free);
    std::vector<ColumnData> cols(3);
    std::vector<int> order{0, 1, 2};
    bool always = true;
    LoadColumnSettings(ini.get(), path, "PowerMon", cols, order, always);
    EXPECT_EQ(order, c.order) << c.what;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(cols[i].width, c.widths[i]) << c.what;
      EXPECT_EQ(cols[i].visible, c.visible[i]) << c.what;
    }
    EXPECT_TRUE(always) << c.what;  // not in the file: unchanged
  }
  // Saved and read back, beside another section that stays.
  WriteFileBytes(path, "[Other]\r\nKeep=1\r\n");
  std::unique_ptr<QU_INI, void (*)(QU_INI*)> ini(QU_Ini_Create(), QU_Ini_Free);
  std::vector<ColumnData> cols(3);
  cols[1].width = 33;
  cols[2].visible = false;
  QU_Ini_LoadFromFile(ini.get(), path.c_str());
  SaveColumnSettings(ini.get(), path, "PowerMon", cols, {1, 2, 0}, true);
  const std::string text = korv::test::ReadFileBytes(path);
  EXPECT_NE(text.find("ColumnWidth=100,33,100\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ColumnOrder=1,2,0\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ColumnVisibility=1,1,0\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ShowTargetStateAlways=1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Keep=1"), std::string::npos) << text;
}

}  // namespace

namespace {

class StatusLog : public korv::test::KorvTest {};

// The markers: '+' indents the lines after it, '-' takes it back before
// its own line, '#' only escapes a text that starts with a marker.
TEST_F(StatusLog, IndentationMarkers) {
  EXPECT_EQ(korv::statusview::DbgPrintf("before the log is open"), 2);
  korv::statusview::DbgLogOpen();
  EXPECT_EQ(korv::statusview::DbgPrintf("-nothing to take back"), 0);
  korv::statusview::DbgPrintf("+begin %d", 1);
  korv::statusview::DbgPrintf("inside");
  korv::statusview::DbgPrintf("-end");
  korv::statusview::DbgPrintf("#-dash");
  korv::statusview::DbgPrintf("---------- main begin ----------");
  std::string list;
  korv::statusview::DbgFormatAppend(list, "%d", 3);
  korv::statusview::DbgFormatAppend(list, ",%d", 4);
  EXPECT_EQ(list, "3,4");
  const std::string text =
      korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "statusviewdbg.log")));
  std::vector<std::string> lines;
  for (size_t b = 0, e; (e = text.find("\r\n", b)) != std::string::npos; b = e + 2) {
    const std::string line = text.substr(b, e - b);
    lines.push_back(line.substr(line.find("] ", line.find("[TID=")) + 2));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"nothing to take back", "begin 1", "  inside", "end", "-dash",
                                             "--------- main begin ----------"}));
}

}  // namespace

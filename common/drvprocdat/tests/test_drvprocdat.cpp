// The driver and process monitor data against CP932 fixtures written by
// Python's codec (tests/fixtures/make_fixtures.py): hand-written files load
// key by key and save back byte for byte, the section draw, copy, delete,
// the hold lists, saves killed half-way and two saving processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "DrvProcDat.h"
#include "drvinfolib.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_DRVPROCDAT_FIXTURES) / name); }


class DrvProcData : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    drv_ = (Install() / "lib" / "DrvMon").string();
    proc_ = (Install() / "lib" / "ProcMon").string();
    fs::create_directories(drv_);
    fs::create_directories(proc_);
  }
  void Put(const std::string& folder, const std::string& file, const std::string& fixture) {
    WriteFileBytes(fs::path(folder) / file, Fixture(fixture));
  }
  // A calendar and schedule file as the class library writes them.
  static void Calendars(const std::string& folder, const std::string& cal, const std::string& sch) {
    if (!cal.empty()) TKorvCalender().SaveToFile(KorvJoinPath(folder, cal));
    if (!sch.empty()) TKorvMonSchedule().SaveToFile(KorvJoinPath(folder, sch));
  }
  std::string DrvDat() const { return ReadFileBytes(fs::path(drv_) / "DrvMon.dat"); }
  std::string ProcDat() const { return ReadFileBytes(fs::path(proc_) / "ProcMon.dat"); }
  std::string drv_, proc_;
};

TEST_F(DrvProcData, DriverGroupLoadsEveryKeyAndSavesBackByteForByte) {
  TKorvStoreTurn turn(kDrvMonRecord);  // one writer: its loads and saves in one turn
  Put(drv_, "DrvMon.dat", "drv_hand.dat");
  Calendars(drv_, "CAL0042.cal", "SCH0042.sch");
  TKorvDrvmonGrp g(drv_);
  g.Load("0042");
  EXPECT_EQ(g.Id, "ドライバ監視");
  EXPECT_EQ(g.DrvMonType, 0);
  EXPECT_EQ(g.TelMessage, "\"音声.wav\"");  // one pair of the stored two
  EXPECT_EQ(g.BellMsgType, 1);
  ASSERT_EQ(g.MailList.Count(), 3);
  EXPECT_EQ(g.MailList[1]->Address, "");
  EXPECT_EQ(g.MailList[2]->MessageFile, "本文 1.txt");
  EXPECT_EQ(g.CatcherPassword, "ENC0001");
  EXPECT_TRUE(g.NetNoNofifyID);
  EXPECT_EQ(g.NetBoardMsgType, 1);
  EXPECT_EQ(g.NetWwwFile, "www.txt");
  EXPECT_TRUE(g.UseMessenger);
  EXPECT_EQ(g.MessengerTo, "host1");
  EXPECT_EQ(g.ExeMethod, 1);
  EXPECT_EQ(g.PLampOn, 2);
  EXPECT_EQ(g.RelayNo, "1,3,16");
  EXPECT_EQ(g.PLampType, 2);
  EXPECT_EQ(g.PwSourceDevice, 2);
  EXPECT_EQ(g.PwSourceAction, 3);
  EXPECT_EQ(g.PwSourceInterval, 15);
  EXPECT_EQ(g.PwSourcePass, "ENC0003");
  EXPECT_TRUE(g.MonAddDrv);
  ASSERT_EQ(g.DriverList.Count(), 5);
  EXPECT_EQ(g.DriverList[0]->DisplayName, "Intel(R) PRO/1000 Network");
  EXPECT_EQ(g.DriverList[2]->DisplayName, "USB, mass \"storage\"");
  ASSERT_EQ(g.CommandList.Count(), 3);  // the empty ExeCommand1 skipped
  EXPECT_EQ(g.CommandList[1]->Command, "/bin/true");
  EXPECT_EQ(g.CommandList[1]->Parameter, "");
  EXPECT_EQ(g.CommandList[2]->Command, "/opt/my tools/run");
  ASSERT_TRUE(g.Calendar && g.Schedule);

  // The list shrinks from five to two; the addition group keeps no drivers.
  g.DriverList.Delete(4), g.DriverList.Delete(3), g.DriverList.Delete(2);
  g.Save();
  EXPECT_EQ(g.Section, "0042");
  TKorvDrvmonGrp add(drv_);
  add.Load("0007");
  EXPECT_EQ(add.DrvMonType, 2);
  EXPECT_EQ(add.DriverList.Count(), 2);
  add.Save();
  EXPECT_EQ(DrvDat(), Fixture("drv_saved.dat"));
}

TEST_F(DrvProcData, ProcessGroupLoadsEveryKeyAndSavesBackByteForByte) {
  TKorvStoreTurn turn(kProcMonRecord);  // one writer: its loads and saves in one turn
  Put(proc_, "ProcMon.dat", "proc_hand.dat");
  Calendars(proc_, "", "SCH0513.sch");
  TKorvPrmonGrp g(proc_);
  g.Load("0513");
  EXPECT_EQ(g.ProcMonType, 1);
  EXPECT_EQ(g.MailAddr, "a@example.com+b@example.com");
  EXPECT_EQ(g.MailFile, "\"m.txt\"");
  EXPECT_EQ(g.PLampComNo, 16);
  EXPECT_EQ(g.PLampRelayCorp, 2);
  EXPECT_TRUE(g.NetNoNofifyID);
  EXPECT_EQ(g.ProcessList.Strings, (std::vector<std::string>{"sleep", "sshd", "Motion.exe"}));
  ASSERT_EQ(g.CommandList.Count(), 2);
  EXPECT_EQ(g.CommandList[0]->Parameter, "");
  EXPECT_EQ(g.CommandList[1]->Command, "/opt/a b/c");
  EXPECT_FALSE(g.Calendar);
  EXPECT_TRUE(g.Schedule);
  g.Save();  // the empty entries go, KillProcess stays
  EXPECT_EQ(ProcDat(), Fixture("proc_saved.dat"));

  TKorvPrmonGrpList list(proc_);
  list.Load();
  EXPECT_EQ(list.MonitorInterval, 20);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0]->ProcMonType, 1);
  EXPECT_TRUE(list.FindById("プロセス監視"));
  EXPECT_FALSE(list.FindById("x"));
}

TEST_F(DrvProcData, ListsTheirDefaultsAndKinds) {
  // A fresh installation: the folders come with the first save.
  fs::remove_all(drv_);
  fs::remove_all(proc_);
  TKorvDrvmonGrpList none(drv_);
  none.Load();  // no file yet
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(none.MonitorInterval, 60);
  EXPECT_EQ(none.MonWaitTime, 300);

  fs::create_directories(drv_);
  Put(drv_, "DrvMon.dat", "drv_hand.dat");
  TKorvDrvmonGrpList list(drv_);
  list.Load();
  EXPECT_EQ(list.MonitorInterval, 30);
  EXPECT_EQ(list.CalendarType, 1);
  EXPECT_EQ(list.MonWaitTime, 600);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0]->Section, "0042");
  EXPECT_EQ(list[1]->DrvMonType, 2);
  EXPECT_EQ(list[2]->DrvMonType, 0);  // absent: the list reads 0 ...
  TKorvDrvmonGrp old(drv_);
  old.Load("0100");
  EXPECT_EQ(old.DrvMonType, -1);  // ... the group keeps its own default

  list.MonitorInterval = 45;
  list.MonWaitTime = 0;
  list.SaveCommonSettings();
  const std::string text = DrvDat();
  EXPECT_NE(text.find("[_$DrvMonCmn]\r\nMonitorInterval=45\r\nCalendarType=1\r\nScheduleType=0\r\nMonWaitTime=0\r\n"),
            std::string::npos);

  TKorvPrmonGrpList procs(proc_);
  procs.MonitorInterval = 15;
  procs.SaveCommonSettings();
  EXPECT_EQ(ProcDat(), "[_$ProcMonCmn]\r\nMonitorInterval=15\r\nCalendarType=0\r\nScheduleType=0\r\n");
}

TEST_F(DrvProcData, NewGroupDrawsAFreeSectionAndKeepsIt) {
  // 9,998 of the 9,999 keys taken: the one left is found.
  {
    std::string text;
    for (int n = 0; n <= 9998; ++n) {
      if (n == 4711) continue;
      char buf[32];
      std::snprintf(buf, sizeof buf, "[%04d]\r\nId=g%d\r\n", n, n);
      text += buf;
    }
    WriteFileBytes(fs::path(proc_) / "ProcMon.dat", text);
  }
  TKorvPrmonGrp g(proc_);
  g.Id = "new";
  g.Save();
  EXPECT_EQ(g.Section, "4711");
  g.Comment = "again";
  g.Save();
  EXPECT_EQ(g.Section, "4711");
  // All taken: the write-failure text, the file as it was.
  const std::string full = ProcDat();
  TKorvPrmonGrp more(proc_);
  try {
    more.Save();
    ADD_FAILURE() << "saved into a full file";
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind(kGrpWriteErrorPrefix, 0), 0u) << e.what();
  }
  EXPECT_EQ(more.Section, "");
  EXPECT_EQ(ProcDat(), full);
}

TEST_F(DrvProcData, CopyOntoAnExistingNameKeepsItsSectionAndDeleteTakesTheFiles) {
  Put(drv_, "DrvMon.dat", "drv_hand.dat");
  Calendars(drv_, "CAL0042.cal", "SCH0042.sch");
  TKorvDrvmonGrpList list(drv_);
  list.Load();
  list.CopyGroup("ドライバ監視", "追加監視");  // over 0007
  TKorvDrvmonGrp over(drv_);
  over.Load("0007");
  EXPECT_EQ(over.Id, "追加監視");
  EXPECT_EQ(over.DrvMonType, 0);
  EXPECT_EQ(over.DriverList.Count(), 5);
  EXPECT_EQ(over.CalendarFile, "CAL0007.cal");
  EXPECT_TRUE(fs::exists(fs::path(drv_) / "SCH0007.sch"));

  list.CopyGroup("追加監視", "copy");
  const TKorvDrvmonGrpVItem* copy = list.FindById("copy");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(IsDrvProcGroupKey(copy->Section));
  EXPECT_EQ(list.Count(), 4);
  EXPECT_THROW(list.CopyGroup("missing", "x"), TKorvException);

  std::vector<std::string> errors;
  list.DeleteGroup("0007", [&](const std::string& m) { errors.push_back(m); });
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(fs::exists(fs::path(drv_) / "CAL0007.cal"));
  EXPECT_FALSE(fs::exists(fs::path(drv_) / "SCH0007.sch"));
  EXPECT_EQ(DrvDat().find("[0007]"), std::string::npos);
  EXPECT_EQ(list.Count(), 3);
  list.DeleteGroup("0007");  // gone: nothing happens
}

TEST_F(DrvProcData, MissingCalendarFailsWithTheReadText) {
  Put(proc_, "ProcMon.dat", "proc_hand.dat");
  TKorvPrmonGrp g(proc_);
  try {
    g.Load("0513");
    ADD_FAILURE();
  } catch (const TKorvException& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.rfind(kGrpReadErrorPrefix, 0), 0u) << m;
    EXPECT_NE(m.find("が見つかりません"), std::string::npos) << m;
  }
  EXPECT_EQ(g.Id, "プロセス監視");  // the keys read so far stay
}

TEST_F(DrvProcData, CommaTextsAsTable) {
  struct Case {
    const char* text;
    const char* first;
    const char* second;
  } cases[] = {
      {"a,b", "a", "b"},          {"\"a b\",\"c,d\"", "a b", "c,d"}, {"a b", "a", "b"},
      {"only", "only", "keep"},   {"x,y,z", "x", "y"},               {"\"q\"\"x\",", "q\"x", "keep"},
  };
  for (const Case& c : cases) {
    TKorvDrvmonMonDrv d("old", "keep");
    d.FromCommaText(c.text);
    EXPECT_EQ(d.Name, c.first) << c.text;
    EXPECT_EQ(d.DisplayName, c.second) << c.text;
    TKorvDrvmonExCmd x;
    x.Parameter = "stale";
    x.FromCommaText(c.text);
    EXPECT_EQ(x.Command, c.first) << c.text;
    EXPECT_EQ(x.Parameter, std::string(c.second) == "keep" ? "" : c.second) << c.text;
    TKorvDrvmonMonDrv back;
    back.FromCommaText(d.ToCommaText());
    EXPECT_EQ(back.Name, d.Name);
    EXPECT_EQ(back.DisplayName, d.DisplayName);
  }
  TKorvDrvmonExCmd bare;
  bare.Command = "/bin/true";
  EXPECT_EQ(bare.ToCommaText(), "/bin/true,");
}

TEST_F(DrvProcData, HoldListsWriteOneReplacementPerChange) {
  const std::string path = (Install() / "service" / "restdrv.dat").string();
  TKorvHoldList holds(path, kDrvHoldSection);
  EXPECT_TRUE(holds.Read().empty());
  holds.Hold({{"e1000e", "Intel NIC"}, {"ext4", "ext4"}});
  holds.Resume({"e1000e"});
  EXPECT_EQ(ReadFileBytes(path), "[Restrict_Drv]\r\next4=ext4\r\n");
  holds.ResumeAll();
  EXPECT_TRUE(holds.Read().empty());
  TKorvHoldList procs((Install() / "service" / "restproc.dat").string(), kProcHoldSection);
  procs.Hold({{"sleep", "1"}});
  EXPECT_EQ(procs.Read(), (std::vector<std::pair<std::string, std::string>>{{"sleep", "1"}}));
}

TEST_F(DrvProcData, SystemDriversFromAModuleTree) {
  const fs::path root = Install().parent_path() / "modroot";
  const fs::path mods = root / "lib/modules/6.1.0-test";
  fs::create_directories(mods);
  fs::create_directories(root / "proc/sys/kernel");
  WriteFileBytes(root / "proc/sys/kernel/osrelease", "6.1.0-test\n");
  WriteFileBytes(mods / "modules.dep", "kernel/fs/fat/fat.ko.xz:\nkernel/net/snd-x.ko:\n");
  WriteFileBytes(root / "proc/modules", "fat 100 0 - Live 0x0\n");
  KorSetDriverInfoRoot(root.c_str());
  TKorvDrvmonMonDrvList list;
  const bool ok = list.LoadSystemDrivers();
  KorSetDriverInfoRoot(nullptr);
  ASSERT_TRUE(ok);
  std::set<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.insert(list[i]->Name);
  EXPECT_EQ(names, (std::set<std::string>{"fat", "snd_x"}));
  EXPECT_TRUE(list.Find(TKorvDrvmonMonDrv("FAT", ""), false));
  EXPECT_FALSE(list.Find(TKorvDrvmonMonDrv("FAT", ""), true));
}

// A save killed at any moment leaves the old or the new file, never a mix.
TEST_F(DrvProcData, SaveKilledHalfWayLeavesOldOrNew) {
  Put(drv_, "DrvMon.dat", "drv_hand.dat");
  Calendars(drv_, "CAL0042.cal", "SCH0042.sch");
  const std::string hand = DrvDat();
  // One save toggles group 0042 between its five drivers and two of them.
  auto toggle = [&] {
    TKorvStoreTurn turn(kDrvMonRecord);  // one writer: its load and save in one turn
    TKorvDrvmonGrp g(drv_);
    g.Load("0042");
    if (g.DriverList.Count() == 5) {
      g.DriverList.Delete(4), g.DriverList.Delete(3), g.DriverList.Delete(2);
    } else {
      g.DriverList.Add(std::make_unique<TKorvDrvmonMonDrv>("snd_hda_intel", "snd_hda_intel"));
      g.DriverList.Add(std::make_unique<TKorvDrvmonMonDrv>("nvme", "NVMe"));
      g.DriverList.Add(std::make_unique<TKorvDrvmonMonDrv>("x", "x"));
    }
    g.Save();
  };
  toggle();
  const std::string two = DrvDat();
  toggle();
  const std::string five = DrvDat();
  ASSERT_NE(two, five);
  for (int round = 0; round < 12; ++round) {
    auto child = korv::test::ForkChild([&] {
      for (;;) toggle();
      return 0;
    });
    ::usleep(3000 + round * 1700);
    ::kill(child.pid, SIGKILL);
    korv::test::WaitChild(child);
    const std::string now = DrvDat();
    EXPECT_TRUE(now == two || now == five || now == hand) << round << "\n" << now;
  }
}

TEST_F(DrvProcData, TwoProcessesSavingGroupsLoseNothing) {
  auto saver = [&](const char* prefix) {
    return korv::test::ForkChild([=, this] {
      for (int i = 0; i < 25; ++i) {
        TKorvPrmonGrp g(proc_);
        g.Id = prefix + std::to_string(i);
        g.ProcessList.Strings = {"sleep"};
        g.Save();
      }
      return 0;
    });
  };
  auto a = saver("a"), b = saver("b");
  EXPECT_EQ(korv::test::WaitChild(a), 0);
  EXPECT_EQ(korv::test::WaitChild(b), 0);
  TKorvPrmonGrpList list(proc_);
  list.Load();
  std::set<std::string> ids;
  for (int i = 0; i < list.Count(); ++i) ids.insert(list[i]->Id);
  EXPECT_EQ(ids.size(), 50u);
}

// A group is not stored while a standard message file its service needs
// at its start is missing (removed here): the service would end at every
// start on it. The file stays as it was.
TEST_F(DrvProcData, NoGroupIsStoredWhileItsServiceCannotStart) {
  for (const char* kind : {"PrmonTEL", "DrvmonAGENT"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(korv::test::RemoveDefaultKey(std::string("Setting\\CustomFile\\") + kind));
    const std::string want = std::string(kGrpWriteErrorPrefix) + "Setting\\CustomFile\\" + kind + " がありません";
    try {
      if (std::string(kind) == "PrmonTEL") {
        TKorvPrmonGrp g(proc_);
        g.Id = "g";
        g.Save();
      } else {
        TKorvDrvmonGrp g(drv_);
        g.Id = "g";
        g.Save();
      }
      ADD_FAILURE() << "stored";
    } catch (const TKorvException& e) {
      EXPECT_EQ(std::string(e.what()), want);
    }
  }
  EXPECT_FALSE(fs::exists(fs::path(proc_) / "ProcMon.dat"));
  EXPECT_FALSE(fs::exists(fs::path(drv_) / "DrvMon.dat"));
}

}  // namespace

// A group's definition and target file, written as the settings program
// writes them (CP932 INI files, passwords enciphered by strcipher).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvhelpers/korvhelpers.h"
#include "korvpowermon/group.h"
#include "logcore.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::powermon;

std::string Cipher(const std::string& plain) {
  std::string out;
  EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
  return out;
}

class Group : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    dir_ = Install() / "service" / "lib" / "PowerMon";
    fs::create_directories(dir_);
    service_.libFolder = (Install() / "service" / "lib").string();
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << korv::codec::TextToCp932(text);
  }
  GroupDefinition Read(const std::string& section) {
    korv::helpers::CKorvProfile ini((dir_ / "powermon.dat").string());
    return ReadGroupDefinition(ini, section, service_);
  }
  fs::path dir_;
  ServiceDefaults service_;
};

TEST_F(Group, SectionKeysAndTheirDefaults) {
  Write("powermon.dat",
        "[_$PowerMonCmn]\r\nCpuGetCount=3\r\n"
        "[0001]\r\nId=servers\r\nMonitorCycleUnit=0\r\nMonitorCycleValue=5\r\nCalendarType=1\r\nCalendarFile=\r\n"
        "RecordOnly=1\r\nRecordMailAddr=ops@example.com\r\nScheduleType=1\r\nScheduleFile=sch1.dat\r\n"
        "DftPc_MonType=6\r\nDftPc_Passwrd=" + Cipher("pcpw") + "\r\nDftUseKorPower=1\r\nDftPc_PwWaitTime=2\r\n"
        "DftPc_PwWaitTimeUnit=1\r\nSetGetComInfoWay=1\r\nGetComInfoWay=1\r\n"
        "[0002]\r\nRecordOnly=2\r\nRecordMailAddr=x@example.com\r\nMonitorIntervalType=1\r\nMonitorFixHour=7\r\n"
        "MonitorFixMin=30\r\n");
  const GroupDefinition a = Read("0001");
  EXPECT_EQ(a.name, "servers");
  EXPECT_EQ(a.cycleSeconds, 300);
  EXPECT_EQ(a.calendarKind, 0);  // no file named
  EXPECT_EQ(GroupCalendarPath(a, service_), service_.libFolder + "/calender/calgrp.000");
  service_.calendarType = 1;
  EXPECT_EQ(GroupCalendarPath(a, service_), service_.libFolder + "/PowerMon/calpwrmon.000");
  EXPECT_EQ(GroupSchedulePath(a, service_), service_.libFolder + "/PowerMon/sch1.dat");
  EXPECT_TRUE(a.recordOnly);
  EXPECT_EQ(a.recordMailAddr, "\"ops@example.com\"");
  EXPECT_EQ(a.pcPassword, "pcpw");
  EXPECT_EQ(a.pcDiskVal, 20);
  EXPECT_EQ(a.pcDiskDrive, "C");
  EXPECT_EQ(a.pcPwWaitTime, 120);
  EXPECT_EQ(a.infoSource, 1);
  const GroupDefinition b = Read("0002");
  EXPECT_FALSE(b.recordOnly);  // 2 is not on
  EXPECT_EQ(b.recordMailAddr, "");
  EXPECT_EQ(b.intervalKind, 1);
  EXPECT_EQ(b.fixHour, 7);
  EXPECT_EQ(b.fixMin, 30);
  EXPECT_EQ(GroupSchedulePath(b, service_), "");
  const GroupDefinition none = Read("0003");
  EXPECT_EQ(none.cycleSeconds, 3600);
  EXPECT_FALSE(none.usePower);
}

TEST_F(Group, TargetLinesBecomeTargets) {
  Write("powermon.dat", "[0001]\r\nId=g\r\nDftAc_Passwrd=" + Cipher("acpw") + "\r\nDftPc_Account=KORV\\admin\r\n");
  const std::string pw = Cipher("own7pw");
  // 0: computer, own settings, disk type 6 with 24 fields (drive C, 20, at or below).
  // 1: missing. 2: a device on the network with 22 fields (the default port).
  // 3: kind 2 (invalid). 4: a serial device on com3, outlet 2, action on.
  // 5: a serial device on COM17 (invalid). 6: a computer from the group's defaults.
  // 7: CPU type with its range and Wake-on-LAN.
  Write("targets.dat",
        "[_Target]\r\nTargetTotalCount=8\r\n"
        "TargetInfo0=192.0.2.10,me," + pw + ",0,,0,\"db server\",0,1,1,6,0,1,0,0,0,0,0,0,,0,0,,\r\n"
        "TargetInfo2=192.0.2.20,,,1,,3,pdu,0,0,1,1,0,0,1,0,0,0,0,0,,0,1\r\n"
        "TargetInfo3=192.0.2.30,,,2,,1,bad,0,0,0,0,0,0,0,0,0,0,0,0,,0,0\r\n"
        "TargetInfo4=,,,1,com3,2,serialpdu,1,1,0,0,0,0,1,0,0,0,0,0,,0,2\r\n"
        "TargetInfo5=,,,1,COM17,2,toofar,1,0,0,0,0,0,0,0,0,0,0,0,,0,0\r\n"
        "TargetInfo6=192.0.2.60,,,0,,0,plain,0,0,0,0,0,0,0,0,0,0,0,0,,0,0\r\n"
        "TargetInfo7=192.0.2.70,,,0,,0,cpu,0,0,1,2,85,1,1,2,1,5,1,3,bye,0,0,,00:11:22:33:44:55,,1\r\n");
  const GroupDefinition g = Read("0001");
  std::vector<std::unique_ptr<MonitorTarget>> t;
  KorvLogHandle log = LogOpen("System", "pwcmondbg.log");
  ASSERT_TRUE(LoadTargets((dir_ / "targets.dat").string(), g, service_, t, log));
  LogClose(log);
  ASSERT_EQ(t.size(), 5u);
  const auto* db = dynamic_cast<ComputerTarget*>(t[0].get());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->index, 0);
  EXPECT_EQ(db->name, "db server");
  EXPECT_EQ(db->address, "192.0.2.10");
  EXPECT_EQ(db->account, "me");
  EXPECT_EQ(db->password, "own7pw");
  EXPECT_EQ(db->monitorType, kDiskUse);
  EXPECT_EQ(db->drive, "C");
  EXPECT_EQ(db->diskThreshold, 20);
  EXPECT_EQ(db->diskDirection, 0);
  EXPECT_EQ(db->usageFailure, 1);
  EXPECT_FALSE(db->powerControl);
  const auto* pdu = dynamic_cast<DeviceTarget*>(t[1].get());
  ASSERT_NE(pdu, nullptr);
  EXPECT_EQ(pdu->index, 2);
  EXPECT_EQ(pdu->port, 23);
  EXPECT_EQ(pdu->outlet, 3);
  EXPECT_EQ(pdu->password, "acpw");
  EXPECT_EQ(pdu->monitorType, kDetectStopped);
  EXPECT_TRUE(pdu->powerControl);
  EXPECT_EQ(pdu->powerAction, 1);
  const auto* serial = dynamic_cast<DeviceTarget*>(t[2].get());
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->index, 4);
  EXPECT_EQ(serial->ComNumber(), 3);
  EXPECT_EQ(serial->powerAction, 2);
  const auto* plain = dynamic_cast<ComputerTarget*>(t[3].get());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->account, "KORV\\admin");  // the group's
  EXPECT_EQ(plain->monitorType, kDetectRunning);
  const auto* cpu = dynamic_cast<ComputerTarget*>(t[4].get());
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->cpuThreshold, 85);
  EXPECT_EQ(cpu->cpuDirection, 1);
  EXPECT_EQ(cpu->powerAction, 2);
  EXPECT_EQ(cpu->forceClose, 1);
  EXPECT_EQ(cpu->waitSeconds, 300);
  EXPECT_EQ(cpu->reasonIndex, 3);
  EXPECT_EQ(cpu->message, "bye");
  EXPECT_EQ(cpu->mac, "00:11:22:33:44:55");
  const std::string text =
      korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "pwcmondbg.log")));
  EXPECT_NE(text.find("[load] GroupName=[g] target info is invalid.[192.0.2.30,"), std::string::npos) << text;
  EXPECT_NE(text.find("target info is invalid.[,,,1,COM17"), std::string::npos);
  EXPECT_EQ(text.find(pw), std::string::npos);
  // Files that cannot be read fail the group.
  EXPECT_FALSE(LoadTargets((dir_ / "none.dat").string(), g, service_, t, nullptr));
  EXPECT_FALSE(LoadTargets(dir_.string() + "/", g, service_, t, nullptr));
}

}  // namespace

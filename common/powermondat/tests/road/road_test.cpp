// Groups saved by the settings data on an installation made by korvinit,
// followed to the power monitor service: its own reader takes every saved
// setting, and the real service, started by korvanesvc after its copy of
// the settings, wakes a computer whose link goes down and notifies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Pwrmondat.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korvhelpers/korvhelpers.h"
#include "korvpowermon/group.h"
#include "korvpowermon/statusfile.h"
#include "korvpowermon/target.h"
#include "logcore.h"
#include "peers.h"
#include "powerlib/powerlib.h"

namespace {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

// The shell runs the command with both output streams thrown away, and the raw status of
// std::system comes back. Callers compare it with 0, which means the command was found, ran and
// ended with exit code 0. The redirection is appended to the text, so in a compound command it
// would cover just the last part.
int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Leaves the SetLogin, SetMon and SetAction flags as a new host has them, so the host follows the
// group's defaults until the caller sets a flag and the values that go with it.
std::unique_ptr<TKorvPowermonHost> Host(const std::string& addr, const std::string& name) {
  auto h = std::make_unique<TKorvPowermonHost>();
  h->HostAddr = addr;
  h->HostName = name;
  return h;
}

class SettingsToService : public korv::test::KorvTest {
 protected:
  // The installation has to exist before its agent port can be changed. A failed ASSERT here ends
  // SetUp and gtest then skips the test body, so the tests can rely on a complete installation.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    TKorvRegDat::Reset();
  }
};

// Each saved setting as the service's reader takes it.
TEST_F(SettingsToService, TheServiceReaderTakesEverySavedSetting) {
  TKorvPowermonGrp g(PowerMonSettingsDir());
  // The Japanese id with a blank, the quotes in the computer password and the comma in the device
  // password check the quoting on the way through the section and, as defaults, into the targets.
  g.Id = "本社 群";
  // Unit 0 counts minutes for the cycle: 5 * 60 gives the 300 cycleSeconds expected below.
  g.MonitorCycleUnit = 0;
  g.MonitorCycleValue = 5;
  g.NotifyStart = true;
  g.DftPc_Account = "admin";
  g.DftPc_Passwrd = "pc \"secret\"";
  g.DftPc_MonType = kPwrMonPhysicalMem;
  g.DftPc_MemVal = 70;
  g.DftPc_MemValRange = 1;
  g.DftPc_CpuFail = 1;
  g.DftAc_Passwrd = "ups,secret";
  g.DftAc_MonType = 1;
  // The flag and the value are set together and the service reads infoSource 1. The CPU test sets
  // neither and gets 0, the common way.
  g.SetGetComInfoWay = true;
  g.GetComInfoWay = 1;
  g.DftUsePowerlib = true;
  g.DftPc_PwAction = 1;
  g.DftPc_PwWaitApp = 1;
  // The wait has its own unit code, in which 1 stands for minutes: 2 * 60 gives 120 seconds. For
  // the cycle above, minutes are code 0, so the two codes must not be mixed up.
  g.DftPc_PwWaitTime = 2;
  g.DftPc_PwWaitTimeUnit = 1;
  g.DftPc_PwShutdownCode = 4;
  g.DftPc_PwCntdwnMsg = "まもなく再起動";
  g.DftAc_PwAction = 2;
  g.UseMail = true;
  auto mail = std::make_unique<TKorvNotifyMail>();
  mail->Address = "ops@example.com";
  g.MailList.Add(std::move(mail));
  g.Hosts = std::make_unique<TKorvPowermonHostList>();
  g.Hosts->Add(Host("192.0.2.1", "web 1"));  // group defaults
  auto own = Host("192.0.2.2", "db \"main\"");
  // With the three flags set, the host's own login, condition and action win over the group's.
  // That is why targets[1] is expected with 85 percent of disk and action 2, while targets[0]
  // shows the group's 70 percent of memory and action 1.
  own->SetLogin = own->SetMon = own->SetAction = true;
  own->Account = "dbadmin";
  own->Password = "own, pw";
  own->MonType = kPwrMonDisk;
  own->DiskVal = 85;
  own->DiskValRange = 1;
  own->DiskDrive = "D";
  own->PwAction = 2;
  own->MacAddr = "00-11-22-33-44-55";
  g.Hosts->Add(std::move(own));
  // A device on a serial port has no address, so it isn't built with Host(). No flag is set
  // either: its password, condition and action must come from the DftAc_ values, while port 3 and
  // outlet 2 are its own.
  auto dev = std::make_unique<TKorvPowermonHost>();
  dev->HostType = 1;
  dev->ConnectType = 1;
  dev->ComNo = 3;
  dev->SocketNo = 2;
  dev->HostName = "ups";
  g.Hosts->Add(std::move(dev));
  // Save comes before the first use of g.Section: the group was given no section, and Save allots
  // one. The name of the host list file is derived from it.
  ASSERT_TRUE(g.Save());
  TKorvPowermonGrpList list(PowerMonSettingsDir());
  // The common settings live in the same powermon.dat as the group. Loading, changing one value
  // and saving must leave the group and its count alone, which the MonGroupCount check below
  // confirms.
  list.LoadCommonSettings();
  list.DftAc_NetPort = 2323;
  list.SaveCommonSettings();

  const std::string dat = KorvJoinPath(PowerMonSettingsDir(), "powermon.dat");
  korv::helpers::CKorvProfile ini(dat);
  korv::powermon::ServiceDefaults defaults;
  defaults.libFolder = TKorvRegDat::GetLibDir();
  // The fallback 23 differs from the saved 2323, so a key that was not written or not found fails
  // the next check instead of passing by chance.
  defaults.deviceNetPort = ini.GetInt("_$PowerMonCmn", "DftAc_NetPort", 23);
  EXPECT_EQ(defaults.deviceNetPort, 2323);
  EXPECT_EQ(ini.GetInt("_$PowerMonCmn", "MonGroupCount", 0), 1);
  const auto d = korv::powermon::ReadGroupDefinition(ini, g.Section, defaults);
  EXPECT_EQ(d.name, "本社 群");
  EXPECT_EQ(d.cycleSeconds, 300);
  EXPECT_TRUE(d.notifyStart);
  EXPECT_EQ(d.pcAccount, "admin");
  EXPECT_EQ(d.pcPassword, "pc \"secret\"");
  EXPECT_EQ(d.pcMonType, kPwrMonPhysicalMem);
  EXPECT_EQ(d.pcMemVal, 70);
  EXPECT_EQ(d.pcMemRange, 1);
  EXPECT_EQ(d.pcCpuFail, 1);
  EXPECT_EQ(d.acPassword, "ups,secret");
  EXPECT_EQ(d.acMonType, 1);
  EXPECT_EQ(d.infoSource, 1);
  EXPECT_TRUE(d.usePower);
  EXPECT_EQ(d.pcPwAction, 1);
  EXPECT_EQ(d.pcPwWaitApp, 1);
  EXPECT_EQ(d.pcPwWaitTime, 120);
  EXPECT_EQ(d.pcPwShutdownCode, 4);
  EXPECT_EQ(d.pcPwMsg, "まもなく再起動");
  EXPECT_EQ(d.acPwAction, 2);
  EXPECT_EQ(d.targetFile, g.Section + ".dat");
  // Compared as the raw text of the key: the comma after the address is written even though
  // nothing follows it.
  EXPECT_EQ(ini.GetString(g.Section, "MailEntry0", ""), "ops@example.com,");

  std::vector<std::unique_ptr<korv::powermon::MonitorTarget>> targets;
  // The definition holds a bare file name, so the folder is put in front here. The group
  // definition has to be read first, because LoadTargets fills hosts without own values from it.
  ASSERT_TRUE(korv::powermon::LoadTargets(KorvJoinPath(PowerMonSettingsDir(), d.targetFile), d, defaults, targets,
                                          nullptr));
  // Targets come in the order in which the hosts were added, and the indexes 0 to 2 below rely on
  // that. The ASSERT stops the test before a short vector is indexed.
  ASSERT_EQ(targets.size(), 3u);
  // The vector holds base class pointers and keeps ownership. The cast yields null when the reader
  // made the wrong kind of target, so the null check has to precede the field checks.
  auto* web = dynamic_cast<korv::powermon::ComputerTarget*>(targets[0].get());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->name, "web 1");
  EXPECT_EQ(web->address, "192.0.2.1");
  EXPECT_EQ(web->account, "admin");
  EXPECT_EQ(web->password, "pc \"secret\"");
  EXPECT_EQ(web->monitorType, kPwrMonPhysicalMem);
  EXPECT_EQ(web->memThreshold, 70);
  EXPECT_TRUE(web->powerControl);
  EXPECT_EQ(web->powerAction, 1);
  EXPECT_EQ(web->waitSeconds, 120);
  EXPECT_EQ(web->infoSource, 1);
  auto* db = dynamic_cast<korv::powermon::ComputerTarget*>(targets[1].get());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->name, "db \"main\"");
  EXPECT_EQ(db->account, "dbadmin");
  EXPECT_EQ(db->password, "own, pw");
  EXPECT_EQ(db->monitorType, kPwrMonDisk);
  EXPECT_EQ(db->diskThreshold, 85);
  EXPECT_EQ(db->diskDirection, 1);
  EXPECT_EQ(db->drive, "D");
  EXPECT_EQ(db->powerAction, 2);
  EXPECT_EQ(db->mac, "00-11-22-33-44-55");
  auto* ups = dynamic_cast<korv::powermon::DeviceTarget*>(targets[2].get());
  ASSERT_NE(ups, nullptr);
  EXPECT_EQ(ups->ComNumber(), 3);
  EXPECT_EQ(ups->outlet, 2);
  EXPECT_EQ(ups->password, "ups,secret");
  EXPECT_EQ(ups->monitorType, 1);
  EXPECT_EQ(ups->powerAction, 2);
}

// A CPU default condition saved by the settings, checked by the service's
// target against snmpd, whose two processors report 10 and 15 percent.
TEST_F(SettingsToService, ACpuDefaultConditionAgainstSnmpd) {
  // Without the rights for a namespace the test fails here; it is not skipped.
  ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
  powerpeers::SnmpPeer snmp(Install() / "work",
                            "override .1.3.6.1.2.1.25.3.3.1.2.1 integer 10\n"
                            "override .1.3.6.1.2.1.25.3.3.1.2.2 integer 15\n",
                            {"-I", "-hr_proc"});
  ASSERT_TRUE(snmp.Ok());
  KorvLogHandle log = LogOpen("System", "pwcmondbg.log");
  // The log must be open before Powerlib_Init because the handle is passed to it. The end of the
  // test goes the other way round: Powerlib_Term first, then LogClose.
  ASSERT_EQ(Powerlib_Init(log, -1, 2000), 0);
  korv::powermon::MeasureContext ctx;
  ctx.debugLog = ctx.accessLog = log;
  // An eventfd created with 0 is not readable until something is written to it. Nothing here
  // writes to it, so no stop is signalled during the measurements.
  ctx.stopFd = ::eventfd(0, EFD_CLOEXEC);
  ctx.cpuGetCount = 1;
  ctx.cpuGetInterval = 1;
  struct Case {
    int value, range;
    bool hit;
  } cases[] = {{11, 1, true}, {13, 1, false}, {13, 0, true}, {11, 0, false}};
  // The measured value is 12 in each round. Range 1 hits at or above the threshold: 12 against 11
  // hits, against 13 it doesn't. Range 0 hits at or below it: 12 against 13 hits, against 11 it
  // doesn't.
  for (const Case& c : cases) {
    TKorvPowermonGrp g(PowerMonSettingsDir());
    g.Id = "cpu";
    g.DftPc_MonType = kPwrMonCpu;
    g.DftPc_CpuVal = c.value;
    g.DftPc_CpuValRange = c.range;
    g.Hosts = std::make_unique<TKorvPowermonHostList>();
    g.Hosts->Add(Host("127.0.0.1", "self"));
    ASSERT_TRUE(g.Save());
    korv::helpers::CKorvProfile ini(g.FileName);
    korv::powermon::ServiceDefaults defaults;
    defaults.libFolder = TKorvRegDat::GetLibDir();
    // Read under the section that this round's Save gave, so groups of the same id from earlier
    // rounds cannot supply the condition.
    const auto d = korv::powermon::ReadGroupDefinition(ini, g.Section, defaults);
    std::vector<std::unique_ptr<korv::powermon::MonitorTarget>> targets;
    ASSERT_TRUE(korv::powermon::LoadTargets(KorvJoinPath(g.Folder(), d.targetFile), d, defaults, targets, nullptr));
    ASSERT_EQ(targets.size(), 1u);
    auto* pc = dynamic_cast<korv::powermon::ComputerTarget*>(targets[0].get());
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->infoSource, 0);  // SNMP, the common way
    ASSERT_TRUE(pc->Monitor(ctx));
    // The mean of 10 and 15 is 12.5, and the fraction is dropped.
    EXPECT_EQ(pc->value, 12);
    pc->state = korv::powermon::kRunning;  // as the cycle's echo found it
    EXPECT_EQ(pc->CheckCondition(true), c.hit) << c.value << " " << c.range;
  }
  Powerlib_Term();
  ::close(ctx.stopFd);
  LogClose(log);
}

// The real road: korvanesvc copies lib into service/lib and alertcore
// starts powermonsvc once MonGroupCount counts the saved group.
class SavedGroupRoad : public korv::test::KorvTest {
 protected:
  // The private namespace comes first: the processes started later inherit it, and the link and
  // addresses are made inside it. The helpers follow in order of need: a peer process with its own
  // namespace, a link between the two, then the receiver for wake packets.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    ASSERT_TRUE(powerpeers::AddBroadcastRoute());
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    TKorvRegDat::Reset();
    // The service and alertcore find the line daemon beside their own file, so
    // they are copies here, not links into the build (whose linedaemon must stay
    // the real one). New files, never writes through an installed link.
    const std::pair<const char*, const char*> copies[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
        {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"}};
    for (const auto& [from, to] : copies) {
      // Removing a link deletes the link and not the file it points to. It is also needed because
      // copy_file without options throws when the destination exists.
      fs::remove(Install() / "program" / to);
      fs::copy_file(BuiltProgram(from), Install() / "program" / to);
    }
    korv::SpawnOptions opt;
    // The sleeping process keeps the second namespace alive and plays the computer being watched.
    // unshare replaces itself with sleep, so the pid stays the same. The 600 seconds are an upper
    // limit for the length of a test.
    peer_ = korv::Process::Spawn({"unshare", "-n", "sleep", "600"}, opt);
    ASSERT_TRUE(peer_);
    const std::string pid = std::to_string(peer_->Pid());
    // Spawn may return before unshare has switched. If the pid were used too early, it would still
    // name this namespace and pms1 would be created on the wrong side.
    ASSERT_TRUE(korv::test::InOtherNetns(peer_->Pid()));
    ASSERT_TRUE(WaitFor([&] { return Sh("ip link add pms0 type veth peer name pms1 netns " + pid) == 0; },
                        std::chrono::seconds(30)));
    // Each end gets its address from inside its own namespace, the far one through nsenter. Both
    // lie in one /24 network, so no further route is needed between them.
    ASSERT_EQ(Sh("ip addr add 10.78.0.1/24 dev pms0"), 0);
    ASSERT_EQ(Sh("ip link set pms0 up"), 0);
    ASSERT_EQ(Sh("nsenter -t " + pid + " -n ip addr add 10.78.0.2/24 dev pms1"), 0);
    ASSERT_EQ(Sh("nsenter -t " + pid + " -n ip link set pms1 up"), 0);
    // An answered ping proves the path before the service starts, so a later "down" comes from the
    // link being taken away and not from a link that never worked.
    ASSERT_TRUE(WaitFor([] { return Sh("ping -c1 -W1 10.78.0.2") == 0; }, std::chrono::seconds(10)));
    wol_ = Install() / "wol.bin";
    // One way copy of what arrives on UDP port 9 into a file. With append, several packets stand
    // one after another, so readers look at the first 102 bytes.
    socat_ = korv::Process::Spawn({"socat", "-u", "UDP4-RECV:9,reuseaddr", "OPEN:" + wol_.string() + ",creat,append"},
                                  opt);
    ASSERT_TRUE(socat_);
  }
  // gtest calls this even when SetUp failed halfway, so each process pointer may still be null.
  // The service is ended first, with time to stop in order, and the helpers it talks to are killed
  // after it.
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    for (auto* p : {&socat_, &peer_})
      if (*p && (*p)->IsRunning()) (*p)->Kill(SIGKILL);
    KorvTest::TearDown();
  }
  // A log that does not exist yet reads as empty text, which lets WaitFor poll before the service
  // has written it. The CP932 bytes are decoded so that they can be searched for the literals of
  // this source.
  static std::string Read(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::string OpLog() const { return Read(korv::logcore::LogFilePath("PowerMon")); }
  std::string DebugLog() const { return Read(korv::logcore::LogFilePath("System", "pwcmondbg.log")); }
  std::string DaemonLog() const { return ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); }
  // Copies the first 32 bytes of the status file as one record. A shorter file leaves the record
  // zeroed, so a wait for state 1 just goes on polling.
  korv::powermon::StatusRecord Rec0(const std::string& section) const {
    korv::powermon::StatusRecord r{};
    const std::string b = ReadFileBytes(Install() / "statusview" / ("PowerMon" + section + ".dat"));
    if (b.size() >= 32) std::memcpy(&r, b.data(), 32);
    return r;
  }
  fs::path wol_;
  std::unique_ptr<korv::Process> svc_, peer_, socat_;
};

TEST_F(SavedGroupRoad, AComputerGoingDownIsWokenAndNotified) {
  TKorvPowermonGrpList list(PowerMonSettingsDir());
  list.LoadCommonSettings();
  // Set and saved before the service starts, because it works from the copy of the settings made
  // at its start.
  list.PingTimeout = 1;
  list.PingRetry = 1;
  list.SaveCommonSettings();
  TKorvPowermonGrp g(PowerMonSettingsDir());
  g.Id = "road";
  g.MonitorCycleUnit = 0;
  // Unit 0 makes this one minute, so the waits below must span at least one cycle of 60 seconds.
  g.MonitorCycleValue = 1;
  g.UseMail = true;
  auto mail = std::make_unique<TKorvNotifyMail>();
  mail->Address = "ops@example.com";
  g.MailList.Add(std::move(mail));
  g.Hosts = std::make_unique<TKorvPowermonHostList>();
  auto srv = Host("10.78.0.2", "srv");
  // Login stays with the group, while the condition and the action are the host's own: down is the
  // condition, and action 2 needs the MAC address to wake the computer.
  srv->SetMon = srv->SetAction = true;
  srv->MonType = kPwrMonDown;
  srv->PwAction = 2;
  srv->MacAddr = "00-11-22-33-44-55";
  g.Hosts->Add(std::move(srv));
  ASSERT_TRUE(g.Save());

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  // gtest evaluates the streamed logs just when the check fails, so they show the contents after
  // the wait has run out.
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("2100-I") != std::string::npos; }, std::chrono::seconds(60)))
      << Read(Install() / "log" / "smain.log") << DebugLog();
  const int key = std::stoi(g.Section);
  // The computer must have been recorded with state 1 before the link is cut; otherwise there
  // would be no change from up to down. The section is text such as "0001", the record holds the
  // number 1.
  ASSERT_TRUE(WaitFor([&] { return Rec0(g.Section).group == key && Rec0(g.Section).state == 1; },
                      std::chrono::seconds(30)))
      << DebugLog();
  ASSERT_EQ(Sh("nsenter -t " + std::to_string(peer_->Pid()) + " -n ip link set pms1 down"), 0);
  // A wake packet is 6 bytes of 0xff and then 16 copies of the 6 byte MAC address: 6 + 16 * 6 =
  // 102. The length 6 is passed because the address begins with a zero byte, which would otherwise
  // end the literal.
  std::string want(6, '\xff');
  for (int i = 0; i < 16; ++i) want += std::string("\x00\x11\x22\x33\x44\x55", 6);
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(wol_).size() >= 102; }, std::chrono::seconds(150))) << DebugLog();
  // Later cycles may have appended further packets, so just the first is compared.
  EXPECT_EQ(ReadFileBytes(wol_).substr(0, 102), want);
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("2103-I [road] srvの状態(非稼動)を検出しました。") != std::string::npos; }))
      << OpLog();
  const std::string mrb = "mrb type=";
  EXPECT_TRUE(WaitFor([&] { return DaemonLog().find(mrb) != std::string::npos; }, std::chrono::seconds(30)))
      << DaemonLog();
}

// The same group held through the hold list: the service says so and
// neither wakes the stopped computer nor notifies.
TEST_F(SavedGroupRoad, AHeldGroupIsNotNotified) {
  TKorvPowermonGrpList list(PowerMonSettingsDir());
  list.LoadCommonSettings();
  list.PingTimeout = 1;
  list.PingRetry = 1;
  list.SaveCommonSettings();
  TKorvPowermonGrp g(PowerMonSettingsDir());
  g.Id = "held";
  g.MonitorCycleUnit = 0;
  g.MonitorCycleValue = 1;
  g.NotifyStart = true;
  g.UseMail = true;
  auto mail = std::make_unique<TKorvNotifyMail>();
  mail->Address = "ops@example.com";
  g.MailList.Add(std::move(mail));
  g.Hosts = std::make_unique<TKorvPowermonHostList>();
  auto srv = Host("10.78.0.2", "srv");
  srv->SetMon = srv->SetAction = true;
  srv->MonType = kPwrMonDown;
  srv->PwAction = 2;
  srv->MacAddr = "00-11-22-33-44-55";
  g.Hosts->Add(std::move(srv));
  ASSERT_TRUE(g.Save());
  // The hold list names the group by its id, not its section, and is written before the service
  // starts so that the first cycle already finds it.
  TKorvPowermonHoldFile(TKorvPowermonHoldFile::DefaultPath()).Store({"held"});
  // Here the link is cut before the service starts. SetUp has shown that the computer answers, so
  // it is really down from the first cycle on, and the hold is what keeps the service quiet.
  ASSERT_EQ(Sh("nsenter -t " + std::to_string(peer_->Pid()) + " -n ip link set pms1 down"), 0);

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  const std::string held = "2110-I [held] 現在、監視抑止中です。";
  // Counts the notices in one snapshot of the log, moving one byte past each match.
  auto count = [&] {
    const std::string op = OpLog();
    size_t n = 0;
    for (size_t p = op.find(held); p != std::string::npos; p = op.find(held, p + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return count() >= 1; }, std::chrono::seconds(60))) << OpLog() << DebugLog();
  // The next cycle, a minute later, neither wakes nor notifies.
  EXPECT_FALSE(WaitFor([&] { return !ReadFileBytes(wol_).empty(); }, std::chrono::seconds(75)));
  EXPECT_EQ(DaemonLog().find("mrb type="), std::string::npos) << DaemonLog();
  // Still one notice after a further cycle: the service reports the hold once, not per cycle.
  EXPECT_EQ(count(), 1u) << OpLog();
  EXPECT_EQ(OpLog().find("2112-I"), std::string::npos) << OpLog();
}

}  // namespace

// The service monitor's status file and the suppressed services: the file
// as a real svcmonsvc writes it (units of a private systemd stand-in), the
// suppression values it reads, and an unreadable file that deletes nothing.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "SrvMonDat.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/systemdbus.h"
#include "korv/unitctl.h"

namespace fs = std::filesystem;
using korv::test::WaitFor;

namespace {

// Checks loading and splitting from hand-made status lines up to a running korvanesvc. The fixture
// writes status files and suppression values directly, then the tests pass them through
// LoadStatusFile and SplitSuppressedServices and compare both lists with the names left in the
// registry. The last test also suppresses and resumes a service and follows the effect in the
// monitor's logs.
const std::string kKey = std::string(korv::reg::kProductRoot) + "\\Service\\SrvcMon\\Inhibit";

class Suppress : public korv::test::KorvTest {
 protected:
  // The status wait is global to the process, so it is put back for later tests. The service is
  // stopped before the bus it runs against goes away, and the base fixture cleans up last.
  void TearDown() override {
    SetSrvMonStatusWaitForTest(30000);
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    bus_.reset();
    KorvTest::TearDown();
  }
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string out;
    // Working byte by byte is possible because no second byte of a CP932 character has the value
    // of a line feed. The input must use bare line feeds, or the carriage returns would double.
    for (char c : korv::codec::TextToCp932(utf8)) {
      if (c == '\n') out += '\r';
      out += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, out);
  }
  fs::path StatusPath() const { return Install() / "service/lib/SrvcMon/SrvcMon_Status.dat"; }
  // A failed assertion leaves only this helper; the calling test goes on.
  static void Inhibit(const std::string& name, const std::string& display) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kKey, k), korv::reg::Status::Ok);
    ASSERT_EQ(k->SetString(name, display), korv::reg::Status::Ok);
  }
  // A key that does not exist counts as no suppressions. Sorting frees the expectations from the
  // registry's own order.
  static std::vector<std::string> InhibitNames() {
    std::unique_ptr<korv::reg::Key> k;
    if (korv::reg::Key::Open(kKey, k) != korv::reg::Status::Ok) return {};
    std::vector<std::string> names = k->ValueNames();
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every entry is followed by a blank, so expected strings end in one too.
  static std::string Names(const TKorvSrvmonMonSrvList& l) {
    std::string out;
    for (const auto& e : l) out += e->ServiceName + "(" + e->DisplayName + ") ";
    return out;
  }
  std::string OpLog() const {
    // Decoded to UTF-8 so that the Japanese literals in the tests can be searched for directly.
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "SrvcMon.log"));
  }
  std::string DebugLog() const {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "srvmndbg.log"));
  }

  std::unique_ptr<korv::test::SystemdBus> bus_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(Suppress, StatusTextsOfAnEntry) {
  struct Case {
    const char* value;
    const char* state;
    const char* display;
  };
  // Fields count from 0: in the first row 1 is the state, 2 the start type, Spooler field 3 and
  // the time field 6. State 9 has no text, and "x,y" reads as state 0, which has none either.
  const Case cases[] = {
      {"1,2,100,Spooler,,,1700000000", "停止状態", "Spooler"},
      {"2,2,100,x", "開始途中", "x"},
      {"3,3", "停止途中", ""},
      {"4,2,100,\"A b\",,,1700000000", "開始状態", "A b"},
      {"4,4,100,d", "無効", "d"},
      {"9,2", "", ""},
      {"x,y", "", ""},
  };
  for (const Case& c : cases) {
    TKorvSrvmonMonSrv e;
    e.FromStatusText(c.value);
    EXPECT_EQ(e.StateText(), c.state) << c.value;
    EXPECT_EQ(e.DisplayName, c.display) << c.value;
  }
  TKorvSrvmonMonSrv e;
  e.FromStatusText("1,2,100,S,,,1700000000");
  EXPECT_EQ(e.StateTime, 1700000000);
  // The expected text goes through the local time zone as TimeText does, so the test holds in any
  // zone.
  std::time_t t = 1700000000;
  std::tm lt{};
  localtime_r(&t, &lt);
  char want[32];
  std::strftime(want, sizeof want, "%Y/%m/%d %H:%M:%S", &lt);
  EXPECT_EQ(e.TimeText(), want);

  TKorvSrvmonMonSrvList list;
  for (const char* n : {"Alpha", "beta"}) {
    auto x = std::make_unique<TKorvSrvmonMonSrv>();
    x->ServiceName = n;
    list.Add(std::move(x));
  }
  TKorvSrvmonMonSrv probe;
  // Differs from the stored "Alpha" only in case, so the exact search must miss it and the other
  // must find it.
  probe.ServiceName = "alpha";
  EXPECT_EQ(list.Find(probe, true), nullptr);
  ASSERT_NE(list.Find(probe, false), nullptr);
  EXPECT_EQ(list.Find(probe, false)->ServiceName, "Alpha");
}

TEST_F(Suppress, AnUnreadableStatusFileDeletesNoSuppression) {
  WriteCp932(StatusPath(), "[SrvcMon]\nspool=4,2,100,Spooler,,,100\nweb=1,2,100,Web,,,100\n");
  // The display name differs from the file's "Spooler", which shows later whether the split took
  // the name from the registry or from the status file.
  Inhibit("spool", "old name");
  Inhibit("gone", "Gone");
  // Shortens the timeout that the blocked load below has to sit through.
  SetSrvMonStatusWaitForTest(300);

  // The monitor holds the file's mutex (another thread of this test).
  std::atomic<bool> taken{false}, release{false};
  std::thread holder([&] {
    // The second argument takes the mutex at creation. Setting taken afterwards tells the main
    // thread that its load will really be blocked.
    KorvHandle m = KorvXPCreateMutex(nullptr, 1, "KorvaneSrvMonMutex_ForStatusFile");
    taken = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    KorvReleaseMutex(m);
    KorvCloseHandle(m);
  });
  while (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    TKorvSrvmonMonSrvList status, suppressed;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(status.LoadStatusFile(StatusPath().string()));
    // Proves that the load waited instead of failing at once; 250 leaves some slack below the 300
    // ms limit.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    // The status list is empty here, so passing true would delete both values.
    SplitSuppressedServices(status, false, suppressed);
    EXPECT_EQ(Names(suppressed), "spool(old name) gone(Gone) ");
    EXPECT_EQ(InhibitNames(), (std::vector<std::string>{"gone", "spool"}));
  }
  release = true;
  // Joining makes sure that the mutex is free before the next loads, whose failures must come from
  // the path alone.
  holder.join();

  // A folder in the file's place, and no file at all.
  const fs::path saved = StatusPath().string() + ".saved";
  fs::rename(StatusPath(), saved);
  for (bool folder : {true, false}) {
    // Creating a child turns the status path itself into a folder; the second pass finds nothing
    // there.
    if (folder) fs::create_directories(StatusPath() / "x");
    TKorvSrvmonMonSrvList status, suppressed;
    EXPECT_FALSE(status.LoadStatusFile(StatusPath().string()));
    SplitSuppressedServices(status, false, suppressed);
    EXPECT_EQ(suppressed.Count(), 2);
    EXPECT_EQ(InhibitNames(), (std::vector<std::string>{"gone", "spool"}));
    // Clears the path for the second pass and for the rename that brings the saved file back.
    fs::remove_all(StatusPath());
  }
  fs::rename(saved, StatusPath());

  // Read: the value of a service no longer watched goes, the other takes
  // the status file's names and leaves the monitored list.
  TKorvSrvmonMonSrvList status, suppressed;
  ASSERT_TRUE(status.LoadStatusFile(StatusPath().string()));
  // "gone" is not in the file, so its value is deleted. "spool" is in both: its held entry takes
  // the name Spooler and it leaves the status list, where only "web" remains.
  SplitSuppressedServices(status, true, suppressed);
  EXPECT_EQ(Names(suppressed), "spool(Spooler) ");
  EXPECT_EQ(Names(status), "web(Web) ");
  EXPECT_EQ(InhibitNames(), (std::vector<std::string>{"spool"}));
}

TEST_F(Suppress, TheRealMonitorsFileAndHeldServices) {
  if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon (package dbus-daemon) is not installed";
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  // korvinit's entries are links into the build: replaced, never written
  // through; the service beside the double, as a program finds its siblings
  // in the folder it really lies in.
  for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                          std::pair{"alertcore_linedouble", "linedaemon"}}) {
    // The third pair puts the double into the folder under the name linedaemon.
    fs::remove(Install() / "program" / to);
    fs::copy_file(korv::test::BuiltProgram(from), Install() / "program" / to);
  }
  bus_ = korv::test::StartSystemdBus(SysRoot() / "bus");
  ASSERT_TRUE(bus_);
  for (auto [name, desc] : {std::pair{"heldsvc", "Held unit"}, std::pair{"freesvc", "Free unit"}}) {
    // The process sleeps for 300 seconds, so a unit stays active until the test stops it, provided
    // the steps before that take less than five minutes.
    bus_->AddUnit(std::string(name) + ".service",
                  std::string("[Unit]\nDescription=") + desc + "\n[Service]\nType=simple\nExecStart=/bin/sleep 300\n");
    ASSERT_EQ(korv::unit::Start(name).state, korv::unit::State::Active);
  }
  const std::string dat = "[_$SrvMonCmn]\nMonGroupCount=1\nMonitorInterval=1\nMonWaitTime=1\n"
                          "[0000]\nId=road\nSrvMonType=1\nCount=2\nEntry0=heldsvc,\"Held unit\"\nEntry1=freesvc,\"Free unit\"\n"
                          "UseMail=1\nMailCount=1\nMailEntry0=ops@example.com\n";
  WriteCp932(Install() / "lib/SrvcMon/SrvMon.dat", dat);
  // Both folders get the same bytes, so the groups are the same whichever of them is read.
  WriteCp932(Install() / "service/lib/SrvcMon/SrvMon.dat", dat);
  // The monitor's message templates are korvinit's own.
  Inhibit("stale", "Stale");  // not watched: deleted at the first load
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  ASSERT_TRUE(WaitFor(
      [&] {
        // A new list for each try, because loading appends: a reused one would pass 2 after
        // several reads. Waiting for two entries also skips a file that does not yet have both
        // services.
        TKorvSrvmonMonSrvList l;
        return l.LoadStatusFile(SrvMonStatusFilePath()) && l.Count() == 2;
      },
      std::chrono::seconds(60)))
      << DebugLog() << OpLog();

  TKorvSrvmonMonSrvList status, suppressed;
  ASSERT_TRUE(status.LoadStatusFile(SrvMonStatusFilePath()));
  // Neither unit is suppressed yet, and "stale" is missing from the status file, so the split
  // deletes its value and holds nothing.
  SplitSuppressedServices(status, true, suppressed);
  EXPECT_EQ(suppressed.Count(), 0);
  EXPECT_TRUE(InhibitNames().empty());
  ASSERT_EQ(status.Count(), 2);
  for (const auto& e : status) {
    EXPECT_EQ(e->StateText(), "開始状態") << e->ServiceName;
    EXPECT_EQ(e->DisplayName, e->ServiceName == "heldsvc" ? "Held unit" : "Free unit");
    EXPECT_NE(e->TimeText(), "");
    // A time field that was missing or unreadable would give 0; a current time is well above this
    // bound.
    EXPECT_GT(e->StateTime, 1600000000);
  }
  TKorvSrvmonMonSrv probe;
  probe.ServiceName = "heldsvc";
  // The entry comes from the loaded list, so the display name stored with it is the one the
  // monitor wrote.
  ASSERT_TRUE(SuppressMonitoredService(*status.Find(probe, true)));
  // The value as the monitor reads it: REG_SZ, the display name and its zero.
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Open(kKey, k), korv::reg::Status::Ok);
    korv::reg::Value v;
    ASSERT_EQ(k->Query("heldsvc", v), korv::reg::Status::Ok);
    EXPECT_EQ(v.type, korv::reg::Type::Sz);
    // The comparison includes the terminating zero byte, which a plain C string comparison would
    // miss.
    EXPECT_EQ(std::string(v.data.begin(), v.data.end()), std::string("Held unit") + '\0');
  }
  // A cycle passes so that the monitor reads the key.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // Both units stop while only heldsvc is suppressed: the log must report the suppression for one
  // and a sent mail for the other.
  for (const char* n : {"heldsvc", "freesvc"}) ASSERT_EQ(korv::unit::Stop(n).state, korv::unit::State::Inactive);
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("1269-I [road] サービス[heldsvc,Held unit]は現在、監視抑止中です") !=
                                   std::string::npos; },
                      std::chrono::seconds(60)))
      << OpLog() << DebugLog();
  EXPECT_NE(DebugLog().find("Now [heldsvc(Held unit)] is Holded"), std::string::npos) << DebugLog();
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("1254-I [road] メール に発信しました。") != std::string::npos; },
                      std::chrono::seconds(60)))
      << OpLog();

  // The page's next load: the held one stands in the suppressed list only.
  TKorvSrvmonMonSrvList status2, suppressed2;
  ASSERT_TRUE(status2.LoadStatusFile(SrvMonStatusFilePath()));
  SplitSuppressedServices(status2, true, suppressed2);
  EXPECT_EQ(Names(suppressed2), "heldsvc(Held unit) ");
  EXPECT_EQ(Names(status2), "freesvc(Free unit) ");
  // Only freesvc is left after the split, so index 0 is that unit, now stopped.
  EXPECT_EQ(status2.Get(0)->StateText(), "停止状態");

  // Resumed: the next change is notified again.
  const size_t mailed = [&] {
    // Counts the mails logged so far. Without this baseline the wait further down would be
    // satisfied by the mail sent for freesvc.
    size_t n = 0;
    const std::string log = OpLog();
    for (size_t at = log.find("メール に発信しました"); at != std::string::npos; at = log.find("メール に発信しました", at + 1)) ++n;
    return n;
  }();
  ASSERT_TRUE(ResumeSuppressedService("heldsvc"));
  EXPECT_TRUE(InhibitNames().empty());
  // Gives the monitor time to notice that the value is gone before the unit changes. The pause
  // after the start serves the same end: a start and stop too close together could pass unseen.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(korv::unit::Start("heldsvc").state, korv::unit::State::Active);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(korv::unit::Stop("heldsvc").state, korv::unit::State::Inactive);
  ASSERT_TRUE(WaitFor(
      [&] {
        size_t n = 0;
        const std::string log = OpLog();
        for (size_t at = log.find("メール に発信しました"); at != std::string::npos; at = log.find("メール に発信しました", at + 1)) ++n;
        return n > mailed;
      },
      std::chrono::seconds(60)))
      << OpLog();
  // Gives the call that resumes everything a value to delete, since the key was empty until here.
  SuppressMonitoredService(*status2.Get(0));
  ResumeAllSuppressedServices();
  EXPECT_TRUE(InhibitNames().empty());
}

}  // namespace

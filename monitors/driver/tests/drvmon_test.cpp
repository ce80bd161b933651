// The driver monitor on kernel modules: the reader on fixture trees under
// its root prefix (every state and start type, a description read by libkmod
// from a real ELF object), the check cycles of every group kind with the
// hold list and the requests, drvmonsvc on the service's road to the line
// daemon double, and a real load and unload of "dummy" where allowed.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "csvread.h"
#include "drvinfolib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdrvmon/drvmon.h"
#include "korvrecords/mrb.h"
#include "queue_standin.h"

namespace fs = std::filesystem;
using namespace korv::drvmon;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;
using korv::test::WaitFor;
using Strings = std::vector<std::string>;

namespace {

// Gives each case an installation with its own mail text, a made-up module tree for the driver
// reader, and the three logs. Cases play loading and unloading by rewriting the tree between
// cycles, so no real module is touched.
class DrvMonTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    for (const char* d : {"temp", "program", "service/lib/DrvMon", "data/Template", "record"})
      fs::create_directories(Install() / d);
    ASSERT_TRUE(korv::test::RecordsOn("Drvmon"));
    // The text holds just the three variables Notify fills, so a mail's body shows exactly which
    // change was reported.
    Custom("DrvmonMAIL", "drvmail.txt", "~DrvMethod~|~DriverID~|~DriverName~\n");
    // Lets drvmonsvc begin monitoring without its start wait.
    Key("Config", "PrvCmdRun", 1);
    root_ = inst_->Base() / "modroot";
    mods_ = root_ / "lib/modules/6.1.0-test";
    fs::create_directories(mods_);
    fs::create_directories(root_ / "proc/sys/kernel");
    // The release name has to match the folder under lib/modules, since the modules on file are
    // looked up there.
    Write(root_ / "proc/sys/kernel/osrelease", "6.1.0-test\n");
    // Applies to the whole process, not to this object, so TearDown has to undo it.
    KorSetDriverInfoRoot(root_.c_str());
    debug_ = std::make_unique<CKorvLogFile>("System", "drvmndbg.log", false);
    op_ = std::make_unique<CKorvLogFile>("Drvcmon", nullptr, false);
    trace_ = std::make_unique<CKorvLogFile>("DrvmonTrace", nullptr, false);
    logs_ = {debug_.get(), op_.get(), trace_.get()};
  }
  void TearDown() override {
    // Without this the real kernel test, which runs in the same process, would read the made-up
    // tree.
    KorSetDriverInfoRoot(nullptr);
    // The service goes down before the base class tears down the installation it runs in.
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }
  static void Key(const std::string& sub, const std::string& name, uint32_t value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, value);
  }
  static void KeyText(const std::string& sub, const std::string& name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetString(name, value);
  }
  static void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, text);
  }
  // Writes the text in code page 932 with CR LF line ends. Adding the CR byte by byte does no
  // harm, because a newline's value never occurs as the second byte of a character in that code
  // page.
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string out;
    for (char c : korv::codec::TextToCp932(utf8)) {
      if (c == '\n') out += '\r';
      out += c;
    }
    Write(p, out);
  }
  // A file that does not exist yet reads as empty, so a case can poll a log before its first line
  // is written.
  static std::string ReadUtf8(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  // The operator's own text, one line of the words a case checks filled in.
  void Custom(const std::string& kind, const std::string& file, const std::string& text) {
    ASSERT_TRUE(korv::test::OwnMessageText(Install(), kind, file, text));
  }
  std::string OpLog() const { return ReadUtf8(Install() / "log" / "Drvcmon.log"); }
  std::string DebugLog() const { return ReadUtf8(Install() / "log" / "drvmndbg.log"); }
  // Moves on by one character after a hit, so overlapping matches count too: "aa" occurs twice in
  // "aaa".
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // A module object with a description in its .modinfo section, made by the compiler.
  bool MakeModuleObject(const fs::path& ko, const std::string& description) {
    const fs::path src = inst_->Base() / "mod.c";
    Write(src, "__attribute__((section(\".modinfo\"), used)) static const char d[] = \"description=" + description +
                   "\";\n__attribute__((section(\".modinfo\"), used)) static const char l[] = \"license=GPL\";\n");
    fs::create_directories(ko.parent_path());
    korv::SpawnOptions opt;
    auto p = korv::Process::Spawn({"/usr/bin/cc", "-c", "-o", ko.string(), src.string()}, opt);
    if (!p) return false;
    auto st = p->Wait(60000);
    return st && st->ShellCode() == 0;
  }
  struct Row {
    std::string display;
    uint32_t state, startType;
  };
  // Reads the tree through the library itself, without CKorvDrvItem. The check is an EXPECT
  // because ASSERT macros cannot be used in a function that returns a value.
  std::map<std::string, Row> ReadList() {
    std::map<std::string, Row> out;
    KorServiceDriverInfo* head = nullptr;
    EXPECT_NE(KorGetServiceDriverInfoList(&head, 11), 0);
    for (auto* p = head; p; p = p->next) out[p->lpServiceName] = {p->lpDisplayName, p->dwCurrentState, p->dwStartType};
    FreeServiceDriverInfoList(head);
    return out;
  }
  // Replaces both files whole, so every call must describe the complete state: proc lists what is
  // loaded, dep what is on file. A module named only in dep reads as stopped, one named in neither
  // is gone.
  void Fixture(const std::string& proc, const std::string& dep) {
    Write(mods_ / "modules.dep", dep);
    Write(root_ / "proc/modules", proc);
  }
  // A record folder that cannot be opened gives no rows instead of an exception. Short rows are
  // dropped because the cases index the driver's name at r[2].
  std::vector<Strings> Records() const {
    std::vector<Strings> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      auto text = korvstats_test::DecodeCp932WithIconv(e.path());
      auto rows = korvstats_test::ParseCsv(text.value_or(""));
      if (!rows) continue;
      for (auto& r : *rows)
        if (r.size() > 2) out.push_back(r);
    }
    return out;
  }

  fs::path root_, mods_;
  std::unique_ptr<CKorvLogFile> debug_, op_, trace_;
  DrvMonLogs logs_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(DrvMonTest, ModulesOfAFixtureTreeInEveryStateAndStartType) {
  if (!fs::exists("/usr/bin/cc")) GTEST_SKIP() << "no C compiler to make a module object";
  ASSERT_TRUE(MakeModuleObject(mods_ / "kernel/drivers/net/dummy.ko", "Dummy netdevice driver"));
  // The names differ in form on purpose: snd_hda in the loaded list and snd-hda.ko on file must
  // come out as one driver, and the .xz and .zst endings must not show in a name.
  Fixture("dummy 16384 0 - Live 0x0000000000000000\nsnd_hda 9000 0 - Unloading 0x0\nextra 10 0 - Live 0x0\n"
          "loading 10 0 - Loading 0x0\n",
          "kernel/drivers/net/dummy.ko:\nkernel/fs/fat/fat.ko.xz:\nkernel/sound/snd-hda.ko: kernel/fs/fat/fat.ko.xz\n"
          "kernel/x/loading.ko:\nkernel/x/plain.ko.zst:\n");
  Write(mods_ / "modules.builtin", "kernel/drivers/base/firmware_class.ko\nkernel/lib/crc32.ko\n");
  // The explicit length keeps the NUL between the two strings; without it the text would end after
  // GPL.
  Write(mods_ / "modules.builtin.modinfo", std::string("crc32.license=GPL\0crc32.description=CRC32 calc\0", 46));
  fs::create_directories(root_ / "sys/module/firmware_class");
  Write(root_ / "etc/modules-load.d/a.conf", "# boot\nfat\n");
  Write(root_ / "etc/modules", "snd-hda\n");
  Write(root_ / "etc/modprobe.d/bl.conf", "blacklist dummy\noptions fat x=1\n");
  const auto got = ReadList();
  // Display name, state and start type for each module. Where the tree offers no description, the
  // display name is the module's own name.
  const std::map<std::string, std::tuple<std::string, uint32_t, uint32_t>> want = {
      {"dummy", {"Dummy netdevice driver", 4, 4}},  // loaded, blacklisted
      {"fat", {"fat", 1, 2}},                       // on file only, loaded at boot
      {"snd_hda", {"snd_hda", 3, 2}},               // unloading, /etc/modules
      {"loading", {"loading", 2, 3}},
      {"plain", {"plain", 1, 3}},
      {"extra", {"extra", 4, 3}},                   // loaded, not on file
      {"firmware_class", {"firmware_class", 4, 0}},  // built in, in /sys/module
      {"crc32", {"CRC32 calc", 1, 0}},              // built in, not in /sys/module
  };
  // Comparing the sizes first catches a module too many, which the loop over the expected names
  // would miss.
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, w] : want) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name;
    EXPECT_EQ(it->second.display, std::get<0>(w)) << name;
    EXPECT_EQ(it->second.state, std::get<1>(w)) << name;
    EXPECT_EQ(it->second.startType, std::get<2>(w)) << name;
  }
  // A tree without /proc/modules cannot be read: an error, not an empty list.
  fs::remove(root_ / "proc/modules");
  KorServiceDriverInfo* head = nullptr;
  EXPECT_EQ(KorGetServiceDriverInfoList(&head, 11), 0);
  EXPECT_EQ(head, nullptr);
}

// Runs six cycles over one list, with the tree edited in between. Each group mails to an address
// of its own, so the requests can be sorted by group afterwards.
TEST_F(DrvMonTest, StartedStoppedAddedDeletedAndHeldAcrossCycles) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  const std::string dep = "kernel/a/dummy.ko:\nkernel/a/fat.ko:\nkernel/a/loop.ko:\n";
  Fixture("dummy 1 0 - Live 0x0\nloop 1 0 - Live 0x0\n", dep);
  // DUMMY in capitals must still match the module dummy. The last group has type 7, which RunCycle
  // does not know, so it must stay silent.
  WriteCp932(Install() / "service/lib/DrvMon/DrvMon.dat",
             "[_$DrvMonCmn]\nMonitorInterval=1\n"
             "[0]\nId=start\nDrvMonType=0\nMonAddDrv=1\nCount=1\nEntry0=DUMMY,Dummy\n"
             "UseMail=1\nMailCount=1\nMailEntry0=start@example.com\n"
             "[1]\nId=stop\nDrvMonType=1\nCount=1\nEntry0=dummy\nUseMail=1\nMailCount=1\nMailEntry0=stop@example.com\n"
             "[2]\nId=add\nDrvMonType=2\nUseMail=1\nMailCount=1\nMailEntry0=add@example.com\n"
             "[3]\nId=del\nDrvMonType=3\nCount=1\nEntry0=fat\nUseMail=1\nMailCount=1\nMailEntry0=del@example.com\n"
             "[4]\nId=kind\nDrvMonType=7\nCount=1\nEntry0=dummy\nUseMail=1\nMailCount=1\nMailEntry0=kind@example.com\n");
  CKorvDrvmonGrpList list(logs_, Install().string());
  list.Load();
  // Takes the starting point as main does. The three drivers are dummy and loop, both running, and
  // fat, which is only on file and so stopped.
  ASSERT_TRUE(LoadDriverList(list.m_pre));
  ASSERT_EQ(list.m_pre.size(), 3u);
  auto cycle = [&] { ASSERT_TRUE(list.RunCycle()); };
  cycle();  // nothing changed
  // dummy is still on file, so it is a stop and not a deletion.
  Fixture("loop 1 0 - Live 0x0\n", dep);  // dummy unloaded
  cycle();
  Fixture("dummy 1 0 - Live 0x0\nloop 1 0 - Live 0x0\n", dep);  // loaded again
  cycle();
  // newmod is new and already running, so it counts as added and as started. Losing fat marks the
  // entry of the del group.
  Fixture("dummy 1 0 - Live 0x0\nloop 1 0 - Live 0x0\nnewmod 1 0 - Live 0x0\n",
          "kernel/a/dummy.ko:\nkernel/a/loop.ko:\nkernel/a/newmod.ko:\n");  // fat gone, newmod new
  cycle();
  // fat is an addition for the add group and, through its mark, the return of a deleted driver for
  // the del group.
  Fixture("dummy 1 0 - Live 0x0\nloop 1 0 - Live 0x0\nnewmod 1 0 - Live 0x0\n",
          dep + "kernel/a/newmod.ko:\n");  // fat back
  // The hold list keeps loop from being reported at all.
  WriteCp932(Install() / "service/restdrv.dat", "[Restrict_Drv]\nloop=Loop device\n");
  cycle();
  // loop stops while it is held: the operation log must show it, but no group may record or mail
  // it.
  Fixture("dummy 1 0 - Live 0x0\nnewmod 1 0 - Live 0x0\n", dep + "kernel/a/newmod.ko:\n");
  cycle();
  // Leaves time for requests still on their way to the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::map<std::string, Strings> bodies;
  // Sorts the mail texts by address, in the order the requests arrived.
  for (const auto& c : queue.Commands()) bodies[OptionValue(c.argv, "-e")].push_back(ReadUtf8(OptionValue(c.argv, "-fm")));
  EXPECT_EQ(bodies["stop@example.com"], (Strings{"停止|dummy|dummy\r\n"}));
  // newmod is not among the group's entries; it passes because MonAddDrv is on and the driver is
  // new in that cycle.
  EXPECT_EQ(bodies["start@example.com"], (Strings{"開始|dummy|dummy\r\n", "開始（追加）|newmod|newmod\r\n"}));
  EXPECT_EQ(bodies["add@example.com"], (Strings{"追加|newmod|newmod\r\n", "追加|fat|fat\r\n"}));
  EXPECT_EQ(bodies["del@example.com"], (Strings{"削除|fat|fat\r\n", "削除->追加|fat|fat\r\n"}));
  EXPECT_TRUE(bodies["kind@example.com"].empty());
  const std::string op = OpLog();
  EXPECT_EQ(Count(op, "1053-I ドライバ[loop,loop]が停止しました。"), 1u) << op;  // detected though held
  EXPECT_EQ(Count(op, "1057-I [del] メール に発信しました。"), 2u) << op;
  // Records: name, display name, change text (none for the held loop).
  size_t loops = 0, dels = 0;
  // Fields 2 to 4 are the three that SetDrvMonRecord adds; the two before them come from the
  // record writer.
  for (const auto& r : Records()) {
    ASSERT_EQ(r.size(), 5u);
    loops += r[2] == "loop";
    dels += r[4] == "削除";
  }
  EXPECT_EQ(loops, 0u);
  // fat's deletion is recorded once, for the one group that watches deletions of it.
  EXPECT_EQ(dels, 1u);
}

// Follows one driver start through the real programs, from korvanesvc down to the double in the
// line daemon's place, and then checks that stopping the service also ends the monitor in good
// order.
TEST_F(DrvMonTest, RoadThroughAlertcoreToTheLineDaemon) {
  const fs::path program = Install() / "program";
  const std::pair<const char*, const char*> files[] = {
      {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
      {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"drvmonsvc", "drvmonsvc"}};
  // The double is copied in under the name linedaemon, so the other programs find it where they
  // expect the daemon.
  for (auto& [from, to] : files)
    fs::copy_file(korv::test::BuiltProgram(from), program / to, fs::copy_options::overwrite_existing);
  const std::string dep = "kernel/a/dummy.ko:\n";
  // Nothing is loaded yet: dummy is only on file, and the starting point holds one stopped driver.
  Fixture("", dep);
  WriteCp932(Install() / "service/lib/DrvMon/DrvMon.dat",
             "[_$DrvMonCmn]\nMonitorInterval=1\nMonWaitTime=1\n"
             "[0]\nId=road\nDrvMonType=0\nCount=1\nEntry0=dummy,Dummy\nUseMail=1\nMailCount=1\n"
             "MailEntry0=ops@example.com\n");
  ::setenv("KORVANE_MODULE_ROOT", root_.c_str(), 1);
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  // Started after the module root is put into the environment, so that it can be passed down to
  // drvmonsvc.
  svc_ = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  // The starting point must be taken before dummy is loaded. Otherwise dummy would already be
  // running in it, and no start would be reported.
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("Now Driver Count = 1") != std::string::npos; },
                      std::chrono::seconds(40)))
      << DebugLog() << OpLog();
  Fixture("dummy 1 0 - Live 0x0\n", dep);
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("1057-I [road] メール に発信しました。") != std::string::npos; },
                      std::chrono::seconds(30)))
      << OpLog() << DebugLog();
  // Reads the log afresh at each call, as the polling below needs.
  const auto daemonLog = [&] { return korv::test::ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); };
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL);
  ASSERT_TRUE(WaitFor([&] { return daemonLog().find(mail) != std::string::npos; }, std::chrono::seconds(30)))
      << daemonLog();
  // The signal goes to korvanesvc alone. Message 1051 further down shows that drvmonsvc left its
  // loop and reached its own end.
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("1051-I") != std::string::npos; })) << OpLog();
}

// The real kernel: load and unload "dummy" where the kernel allows it.
TEST(DrvMonRealKernel, LoadAndUnloadOfDummy) {
  // What the machine does not offer skips the test instead of failing it.
  if (!fs::exists("/proc/modules")) GTEST_SKIP() << "no /proc/modules (kernel without module support)";
  if (!fs::exists("/sbin/modprobe") && !fs::exists("/usr/sbin/modprobe")) GTEST_SKIP() << "modprobe is not installed";
  // The file ends in a newline, which would otherwise become part of the path below.
  std::string release = korv::test::ReadFileBytes("/proc/sys/kernel/osrelease");
  while (!release.empty() && release.back() == '\n') release.pop_back();
  if (!fs::exists("/lib/modules/" + release + "/modules.dep"))
    GTEST_SKIP() << "no module tree for the running kernel (/lib/modules/" << release << ")";
  auto run = [](const Strings& argv) {
    korv::SpawnOptions opt;
    auto p = korv::Process::Spawn(argv, opt);
    auto st = p ? p->Wait(60000) : std::nullopt;
    return st && st->ShellCode() == 0;
  };
  // The name must stand at the start of a line and be followed by a space, so a module such as
  // dummy_hcd, or dummy in another module's list of users, does not count.
  const bool wasLoaded = korv::test::ReadFileBytes("/proc/modules").find("dummy ") == 0 ||
                         korv::test::ReadFileBytes("/proc/modules").find("\ndummy ") != std::string::npos;
  // Going on would unload a module that something on this machine may be using.
  if (wasLoaded) GTEST_SKIP() << "dummy is in use here already";
  if (!run({"modprobe", "dummy"})) GTEST_SKIP() << "the kernel refuses to load dummy here";
  CKorvDrvItemArray loaded;
  ASSERT_TRUE(LoadDriverList(loaded));
  ASSERT_TRUE(loaded.Find("dummy"));
  EXPECT_EQ(loaded.Find("dummy")->State(), 4u);
  ASSERT_TRUE(run({"modprobe", "-r", "dummy"}));
  CKorvDrvItemArray unloaded;
  ASSERT_TRUE(LoadDriverList(unloaded));
  // An unloaded module is still on file, so it must be listed as stopped and not be gone.
  ASSERT_TRUE(unloaded.Find("dummy"));
  EXPECT_EQ(unloaded.Find("dummy")->State(), 1u);
}

// A standard message file removed: the start ends, and its public line
// names the missing entry.
TEST_F(DrvMonTest, MissingDefaultFileEndsTheStartNamingIt) {
  // Taken away before the service starts, since Load() asks for the standard files only once.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\CustomFile\\DrvmonMsnger"));
  WriteCp932(Install() / "service/lib/DrvMon/DrvMon.dat", "[0]\nId=g\n");
  // With the event in place, a missing stop event cannot be what ends the start with 1.
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  auto svc = korv::Process::Spawn({korv::test::BuiltProgram("drvmonsvc").string()});
  ASSERT_TRUE(svc);
  auto end = svc->Wait(20000);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->ShellCode(), 1);
  // The note follows directly on text 1061, in the same line, as MessageNote writes it.
  EXPECT_NE(OpLog().find("1061-E ドライバ監視を終了させます。[Setting\\CustomFile\\DrvmonMsnger がありません]"),
            std::string::npos)
      << OpLog();
}

}  // namespace

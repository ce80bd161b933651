// The writers' guard: while a restore's plan stands, every store into the
// installation through the platform is refused by name (INI writes, the
// durable replace, deletes and renames, registry changes), the run-time
// files of the table pass, and so do the restore's own stores; and a store
// of a file the running service reads at its start is told to the sayer
// only while the service holds its lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korv/filemode.h"
#include "korv/sysroot.h"
#include "korv/front.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/storeguard.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvfilewrite.h"

namespace {

namespace fs = std::filesystem;
namespace pending = korv::pending;
namespace startread = korv::startread;
using korv::reg::Key;
using korv::reg::Status;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class StoreGuardTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    pending::SetRefusalSayer(&Said);
    said().clear();
  }
  void TearDown() override {
    pending::SetRefusalSayer(nullptr);
    KorvTest::TearDown();
  }
  void Plan() { Write(Install() / "temp" / "RestorePending" / "files.plan", "KORVPLAN1\n"); }
  void Unplan() { fs::remove(Install() / "temp" / "RestorePending" / "files.plan"); }
  std::string Folder() const { return (Install() / "temp" / "RestorePending").string(); }
  // The refusal names the pending restore and the way out.
  void ExpectNamed(const std::string& text) {
    EXPECT_NE(text.find(Folder()), std::string::npos) << text;
    EXPECT_NE(text.find("もう一度リストア"), std::string::npos) << text;
    EXPECT_NE(text.find("サービスを開始"), std::string::npos) << text;
  }
  static std::vector<std::string>& said() {
    static std::vector<std::string> s;
    return s;
  }
  static void Said(const std::string& text) { said().push_back(text); }
};

// The whole list of what passes while a restore is pending: a row added or
// taken away shows here.
TEST_F(StoreGuardTest, TheRunTimeFilesAreTheWholeListOfWhatPasses) {
  std::vector<std::string> rows;
  for (const auto& r : pending::RunTimeFiles()) rows.emplace_back(r.pattern);
  const std::vector<std::string> expected = {
      "log/**",
      "**/*.log",
      "V3/var/**",
      "service/NoticeStack/**",
      "service/NoticeInfo/**",
      "service/NoticeStatus/**",
      "service/LineAnswers/**",
      "service/nrbjournal.*",
      "service/nrbnumbers.dat",
      "service/nrb.dat",
      "service/korvinflight.dat",
      "service/DevMon_ModemInfo.dat",
      "service/netmon_hd.dat",
      "service/mailnotice.ini",
      "service/Temp/**",
      "service/lib/*/*_Status.dat",
      "mail/TempAgent/**",
      "mail/TempPOP3/**",
      "mail/SendErrMail/**",
      "Image/**",
      "Record/**",
      "temp/*",
  };
  EXPECT_EQ(rows, expected);
  struct Row {
    const char* path;
    bool passes;
  };
  for (const Row& r : std::vector<Row>{
           {"log/Message.log", true},
           {"log/System/mainwindbg.log", true},
           {"lib/group/chainedit.LOG", true},
           {"V3/var/log/trapd.log", true},
           {"service/NoticeStack/records.dat", true},
           {"service/NoticeStatus/mm3.dat", true},
           {"service/nrbjournal.dat", true},
           {"service/nrbjournal.mrk", true},
           {"service/nrbnumbers.dat", true},
           {"service/lib/DevMon/DevMon_Status.dat", true},
           {"service/lib/srvcmon/SrvcMon_Status.dat", true},
           {"service/Temp/a/b.tmp", true},
           {"mail/TempAgent/r1.txt", true},
           {"temp/OA123.bak", true},
           {"Record/notify_Total_20260101.csv", true},
           {"service/Temp", false},
           {"temp/RestorePending/files.plan", false},
           {"lib/group/userlib.dat", false},
           {"lib/DevMon/DevMon.dat", false},
           {"lib/DevMon/DevMon_Status.dat", false},
           {"service/lib/DevMon/DevMon.dat", false},
           {"service/lib/group/group.001", false},
           {"service/nrbnumbers.dat.old", false},
           {"V3/etc/trapd.conf", false},
           {"mail/InBox/a.txt", false},
           {"program/korvane.ini", false},
       })
    EXPECT_EQ(pending::IsRunTimeFile(r.path), r.passes) << r.path;
}

TEST_F(StoreGuardTest, EveryWriterOfThePlatformRefusesByNameWhileTheRestoreIsPending) {
  const fs::path ini = Install() / "lib" / "group" / "userlib.dat";
  const fs::path data = Install() / "lib" / "DevMon" / "DevMon.dat";
  const fs::path other = Install() / "lib" / "other.dat";
  Write(ini, "[taro]\r\nUserName=taro\r\n");
  Write(data, "[_$DevMonCmn]\r\n");
  Write(other, "x");
  std::unique_ptr<Key> key;
  const std::string root(korv::reg::kProductRoot);
  ASSERT_EQ(Key::Create(root + "\\Setting\\Test", key), Status::Ok);
  ASSERT_EQ(key->SetString("Value", "before"), Status::Ok);
  const std::string iniBefore = Read(ini), dataBefore = Read(data);

  Plan();
  struct Store {
    const char* what;
    std::function<bool()> refused;  // the call failed the refusal's way
  };
  const auto errnoRefused = [] { return errno == pending::kRefusedErrno; };
  const std::vector<Store> stores = {
      {"WriteString", [&] { return !korv::profile::WriteString(ini, "taro", "UserName", "hanako") && errnoRefused(); }},
      {"WriteString of a new file",
       [&] { return !korv::profile::WriteString((Install() / "lib" / "new.ini").string(), "a", "b", "c") && errnoRefused(); }},
      {"DeleteKey", [&] { return !korv::profile::DeleteKey(ini, "taro", "UserName") && errnoRefused(); }},
      {"EraseSection", [&] { return !korv::profile::EraseSection(ini, "taro") && errnoRefused(); }},
      {"Replace", [&] { return korv::files::Replace(data, "new", korv::files::Kind::File) == pending::kRefusedErrno; }},
      {"ReplaceFileDurably", [&] { return korv::files::ReplaceFileDurably(data.string(), "new").err == pending::kRefusedErrno; }},
      {"Remove", [&] { return korv::files::Remove(other) == pending::kRefusedErrno; }},
      {"RemoveTree", [&] { return korv::files::RemoveTree(Install() / "lib" / "DevMon") == pending::kRefusedErrno; }},
      {"Rename", [&] { return korv::files::Rename(other, Install() / "lib" / "moved.dat") == pending::kRefusedErrno; }},
      {"UnlinkBeneath", [&] { return korv::path::UnlinkBeneath(Install() / "lib", "other.dat") == pending::kRefusedErrno; }},
      {"registry Set", [&] { return key->SetString("Value", "after") == Status::Refused; }},
      {"registry DeleteValue", [&] { return key->DeleteValue("Value") == Status::Refused; }},
      {"registry Create of a new key",
       [&] {
         std::unique_ptr<Key> k;
         return Key::Create(root + "\\Setting\\New", k) == Status::Refused && !k;
       }},
      {"registry DeleteSubKey", [&] { return key->DeleteSubKey("x") == Status::Refused; }},
      {"registry DeleteTree", [&] { return Key::DeleteTree(root + "\\Setting\\Test") == Status::Refused; }},
      {"registry import",
       [&] {
         const fs::path reg = Install().parent_path() / "in.reg";
         Write(reg, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Test]\r\n\"Value\"=\"imported\"\r\n");
         std::string why;
         return korv::reg::ImportReg(reg.string(), &why) == Status::Refused && why.find(Folder()) != std::string::npos;
       }},
  };
  for (const Store& s : stores) {
    errno = 0;
    EXPECT_TRUE(s.refused()) << s.what << ": errno " << errno;
    ExpectNamed(pending::LastRefusal());
    EXPECT_EQ(pending::ErrorText(pending::kRefusedErrno), pending::LastRefusal());
  }
  EXPECT_EQ(Read(ini), iniBefore);
  EXPECT_EQ(Read(data), dataBefore);
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(Install() / "lib" / "new.ini"));
  std::string value;
  EXPECT_EQ(key->GetString("Value", value), Status::Ok);
  EXPECT_EQ(value, "before");
  EXPECT_FALSE(Key::Exists(root + "\\Setting\\New"));
  // Opening a key that is there stores nothing.
  std::unique_ptr<Key> again;
  EXPECT_EQ(Key::Create(root + "\\Setting\\Test", again), Status::Ok);
  // The sayer heard each refusal.
  ASSERT_FALSE(said().empty());
  ExpectNamed(said().front());

  // Outside the installation and below other registry roots nothing is held.
  const fs::path outside = Install().parent_path() / "export.ini";
  EXPECT_TRUE(korv::profile::WriteString(outside.string(), "a", "b", "c"));
  std::unique_ptr<Key> foreign;
  EXPECT_EQ(Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Elsewhere", foreign), Status::Ok);
  EXPECT_EQ(foreign->SetString("v", "1"), Status::Ok);
  // The run-time files pass.
  fs::create_directories(Install() / "service" / "lib" / "DevMon");
  EXPECT_TRUE(korv::profile::WriteString((Install() / "service" / "lib" / "DevMon" / "DevMon_Status.dat").string(),
                                         "DevMon", "Status", "1"));
  EXPECT_TRUE(korv::profile::WriteString((Install() / "log" / "state.ini").string(), "a", "b", "c"));
  EXPECT_EQ(korv::files::Replace(Install() / "service" / "nrbnumbers.dat", "7", korv::files::Kind::File), 0);

  // The restore's own stores pass.
  {
    const pending::RestoreTurn turn;
    EXPECT_TRUE(korv::profile::WriteString(ini, "taro", "UserName", "restored"));
    EXPECT_EQ(key->SetString("Value", "restored"), Status::Ok);
  }
  EXPECT_FALSE(korv::profile::WriteString(ini, "taro", "UserName", "after"));

  // Once the plan is gone every store is taken.
  Unplan();
  EXPECT_TRUE(korv::profile::WriteString(ini, "taro", "UserName", "hanako"));
  EXPECT_EQ(korv::files::Replace(data, "new", korv::files::Kind::File), 0);
  EXPECT_EQ(korv::files::Remove(other), 0);
  EXPECT_EQ(key->SetString("Value", "after"), Status::Ok);
  EXPECT_NE(Read(ini).find("UserName=hanako"), std::string::npos);
}

TEST_F(StoreGuardTest, ThePendingRestoreIsFoundThroughTheFoldersOfThePathEvenWithoutTheRegistry) {
  // Another installation (not PATH00) with its own plan: its files are held too.
  const fs::path other = Install().parent_path() / "second";
  Write(other / "temp" / "RestorePending" / "files.plan", "KORVPLAN1\n");
  const std::string file = (other / "lib" / "a.ini").string();
  EXPECT_FALSE(korv::profile::WriteString(file, "s", "k", "v"));
  EXPECT_NE(pending::LastRefusal().find((other / "temp" / "RestorePending").string()), std::string::npos);
  // A relative path through ".." names the same file.
  const fs::path cwd = fs::current_path();
  fs::create_directories(other / "lib");
  fs::current_path(other / "lib");
  EXPECT_FALSE(korv::profile::WriteString("../lib/./b.ini", "s", "k", "v"));
  fs::current_path(cwd);
  // This installation has none.
  EXPECT_TRUE(korv::profile::WriteString((Install() / "lib" / "a.ini").string(), "s", "k", "v"));
}

class StartReadTest : public korv::test::KorvTest {
 protected:
  void TearDown() override {
    startread::SetStartReadSayer(nullptr);
    if (holder_.pid > 0) {
      ::kill(holder_.pid, SIGKILL);
      korv::test::WaitChild(holder_);
    }
    KorvTest::TearDown();
  }
  // The service's run lock held by another process (a lock of this one
  // is not seen by its own test).
  void HoldServiceLock() {
    const fs::path run = SysRoot() / "run";
    fs::create_directories(run);
    const std::string lock = (run / "korvanesvc.lock").string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    holder_ = korv::test::ForkChild([&] {
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0660);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) return 1;
      (void)!::write(ready[1], "x", 1);
      ::pause();
      return 0;
    });
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  static std::vector<startread::Waiting>& heard() {
    static std::vector<startread::Waiting> h;
    return h;
  }
  static void Heard(const startread::Waiting& w) { heard().push_back(w); }
  korv::test::Child holder_;
};

TEST_F(StartReadTest, TheFilesTheServiceReadsAtItsStartAreKnownByTheirCopiesAndTheMonitorsTheyStart) {
  const std::string inst = Install().string();
  Write(Install() / "service" / "lib" / "group" / "group.001", "");
  Write(Install() / "service" / "lib" / "calender" / "calgrp.000", "");
  Write(Install() / "service" / "data" / "modeminf", "");
  struct Row {
    const char* path;
    bool atStart;
  };
  for (const Row& r : std::vector<Row>{
           {"lib/group/group.001", true},            // the service reads its copy
           {"lib/group/group.002", false},           // no copy: the service reads this file itself
           {"lib/DevMon/DevMon.dat", true},          // decides whether the device monitor runs
           {"lib/mailchk/MAL0001.dat", true},        // decides whether the mail monitor runs
           {"lib/NetMon/netmon_o.dat", true},
           {"lib/calender/calgrp.000", false},       // saved with its copy
           {"lib/kvnnthld.ini", false},              // read anew for each request
           {"data/modeminf", true},
           {"log/Message.log", false},
           {"service/lib/group/group.001", false},
       }) {
    const startread::StartRead* s = startread::ReadAtStart(inst, r.path);
    EXPECT_EQ(s != nullptr, r.atStart) << r.path;
  }

  startread::SetStartReadSayer(&Heard);
  heard().clear();
  const std::string devmon = (Install() / "lib" / "DevMon" / "DevMon.dat").string();
  const std::string group = (Install() / "lib" / "group" / "group.001").string();
  fs::create_directories(Install() / "lib" / "DevMon");
  fs::create_directories(Install() / "lib" / "group");
  // The service stopped: the next start reads it anyway.
  ASSERT_FALSE(startread::ServiceRuns());
  EXPECT_TRUE(korv::profile::WriteString(devmon, "_$DevMonCmn", "Count", "1"));
  EXPECT_TRUE(heard().empty());
  EXPECT_TRUE(startread::TakeWaiting().empty());
  HoldServiceLock();
  ASSERT_TRUE(startread::ServiceRuns());
  EXPECT_TRUE(korv::profile::WriteString(devmon, "_$DevMonCmn", "Count", "2"));
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(heard()[0].stored, devmon);
  EXPECT_NE(heard()[0].what.find("デバイス監視"), std::string::npos);
  // A group file whose copy the writer renews after it reaches the service
  // now; the device monitor's file waits whatever becomes of its copy.
  EXPECT_TRUE(korv::profile::WriteString(group, "0001", "Comment", "x"));
  EXPECT_EQ(heard().size(), 2u);
  EXPECT_TRUE(korv::profile::WriteString((Install() / "service" / "lib" / "group" / "group.001").string(), "0001",
                                         "Comment", "x"));
  fs::create_directories(Install() / "service" / "lib" / "DevMon");
  EXPECT_EQ(korv::files::Replace(Install() / "service" / "lib" / "DevMon" / "DevMon.dat", "x", korv::files::Kind::File), 0);
  std::vector<startread::Waiting> waiting = startread::TakeWaiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].stored, devmon);
  EXPECT_TRUE(startread::TakeWaiting().empty());
  // A deletion waits as well; a file the service reads anew does not.
  EXPECT_EQ(korv::files::Remove(devmon), 0);
  EXPECT_EQ(heard().size(), 3u);
  EXPECT_TRUE(korv::profile::WriteString((Install() / "lib" / "kvnnthld.ini").string(), "a", "b", "c"));
  EXPECT_EQ(heard().size(), 3u);
  // A registry value that decides a monitor.
  std::unique_ptr<Key> key;
  ASSERT_EQ(Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\GPSreader", key), Status::Ok);
  EXPECT_EQ(key->SetDword("GPSused", 1), Status::Ok);
  ASSERT_EQ(heard().size(), 4u);
  EXPECT_NE(heard()[3].stored.find("GPSused"), std::string::npos);
  EXPECT_EQ(key->SetDword("Other", 1), Status::Ok);
  EXPECT_EQ(heard().size(), 4u);
  EXPECT_EQ(startread::TakeWaiting().size(), 2u);
}

// The line daemon's speech settings, read where it opens its voice line:
// the voice values beside the product root, the repeat count below it and
// the word file of the system folder wait for the next start; other values
// and files there do not.
TEST_F(StartReadTest, TheSpeechSettingsWaitForTheNextStart) {
  startread::SetStartReadSayer(&Heard);
  heard().clear();
  HoldServiceLock();
  ASSERT_TRUE(startread::ServiceRuns());
  const std::string product(korv::reg::kProductRoot);
  const std::string voice = product.substr(0, product.rfind('\\')) + "\\Zoradozerez";
  EXPECT_TRUE(korv::test::OwnSpeechSpeed(5));
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(heard()[0].stored, voice + "\\Speed");
  EXPECT_NE(heard()[0].what.find("回線デーモン"), std::string::npos);
  EXPECT_TRUE(korv::test::OwnTpRepeatCount(2));
  EXPECT_EQ(heard().size(), 2u);
  // A key of the same name elsewhere is no speech setting.
  EXPECT_TRUE(korv::test::OwnSpeedBelowTheProductKey(5));
  EXPECT_EQ(heard().size(), 2u);
  fs::create_directories(korv::SystemDir());
  EXPECT_EQ(korv::files::Replace(korv::SystemDir() / "speechtalk.wrd", "[DeleteWord]\r\n", korv::files::Kind::File), 0);
  ASSERT_EQ(heard().size(), 3u);
  EXPECT_EQ(heard()[2].stored, (korv::SystemDir() / "speechtalk.wrd").string());
  EXPECT_EQ(korv::files::Replace(korv::SystemDir() / "other.txt", "x", korv::files::Kind::File), 0);
  EXPECT_EQ(heard().size(), 3u);
  EXPECT_EQ(startread::TakeWaiting().size(), 3u);
}

// A command program (one that passed korv::front::Begin) says on its
// terminal, once at its end, that a store waits for the next start.
TEST_F(StartReadTest, ACommandProgramSaysAtItsEndThatAStoreWaitsForTheNextStart) {
  fs::create_directories(Install() / "lib" / "DevMon");
  const std::string devmon = (Install() / "lib" / "DevMon" / "DevMon.dat").string();
  int count = 0;  // each store changes the value: an unchanged one is no store
  auto run = [&](bool twice) {
    count += 2;
    int err[2];
    EXPECT_EQ(::pipe(err), 0);
    korv::test::Child c = korv::test::ForkChild([&] {
      ::dup2(err[1], 2);
      ::close(err[0]);
      ::close(err[1]);
      char arg0[] = "probe";
      char* argv[] = {arg0, nullptr};
      if (auto end = korv::front::Begin(1, argv, {"probe", "usage: probe\n", 1})) std::exit(*end);
      bool ok = korv::profile::WriteString(devmon, "_$DevMonCmn", "Count", std::to_string(count));
      if (twice) ok = ok && korv::profile::WriteString(devmon, "_$DevMonCmn", "Count", std::to_string(count + 1));
      std::exit(ok ? 0 : 9);
      return 0;
    });
    ::close(err[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    EXPECT_EQ(korv::test::WaitChild(c), 0) << out;
    return out;
  };
  // The service stopped: nothing to say.
  EXPECT_EQ(run(false), "");
  HoldServiceLock();
  const std::string note = std::string("probe: ") + std::string(startread::kRestartNote) + "\n";
  EXPECT_EQ(run(false), note);
  EXPECT_EQ(run(true), note);
}

}  // namespace

// Restores by the real backupkit of sets the real backup wrote on one
// `korvinit create` installation (A) onto another (B): which sets the checks
// let through, what the fix-ups leave on B, altered sets, and the real
// service, motion service and an unprivileged user in the way.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/snapshot.h"
#include "korvbackup/console.h"
#include "korvbackup/exclusive.h"
#include "korvbackup/productinfo.h"
#include "motionsvcctl.h"
#include "procinfolib.h"
#include "strcipher.h"
#include "svcctllib.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace korv::backup;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

constexpr const char* kRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\";

std::unique_ptr<korv::reg::Key> Make(const std::string& key) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(kRoot + key, k), korv::reg::Status::Ok) << key;
  return k;
}
std::string Str(const std::string& key, const char* name) {
  std::unique_ptr<korv::reg::Key> k;
  std::string v;
  if (korv::reg::Key::Open(kRoot + key, k) != korv::reg::Status::Ok || k->GetString(name, v) != korv::reg::Status::Ok)
    return "<none>";
  return v;
}
std::string Dword(const std::string& key, const char* name) {
  std::unique_ptr<korv::reg::Key> k;
  uint32_t v = 0;
  if (korv::reg::Key::Open(kRoot + key, k) != korv::reg::Status::Ok || k->GetDword(name, v) != korv::reg::Status::Ok)
    return "<none>";
  return std::to_string(v);
}

// Files, links (by their text, never followed) and folders below folder.
korv::test::FileTree Tree(const fs::path& folder) { return korv::test::TakeTree(folder, {.folders = true}); }

// Replaces the value of one key line (in the first section holding it).
void SetIniValue(const fs::path& file, const std::string& key, const std::string& value) {
  std::string t = ReadFileBytes(file);
  const size_t at = t.find("\r\n" + key + "=");
  ASSERT_NE(at, std::string::npos) << key << " in " << file;
  const size_t from = at + 2 + key.size() + 1;
  t.replace(from, t.find("\r\n", from) - from, value);
  WriteFileBytes(file, t);
}

class RestorePeerTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    base_ = Install().parent_path();
    home_ = base_ / "home";
    fs::create_directories(home_);
    // A's own custom message file: a conversion to the other editions leaves it out.
    const fs::path custom = Install() / "data" / "Template" / "MmonFAX1.txt";
    fs::remove(custom);
    WriteFileBytes(custom, "A's custom text\r\n");
    FillA();
    kitA_ = korv::test::BuiltProgram("backupkit");
    set_ = home_ / "full.exp";
    ASSERT_EQ(Run({kitA_.string(), "-m", "backup", "-ef", set_.string(), "-nd", "-ns"}), 0)
        << ReadFileBytes(home_ / "err.txt")
        << korv::codec::TextFromCp932(ReadFileBytes(fs::path(Str("Korvane\\Setting\\Log", "LogFolder")) / "DbgBackup.log"));
    transferKeyA_ = ReadFileBytes(korv::strcipher::TransferKeyFile());
    b_ = std::make_unique<korv::test::TempInstallation>(false);
    installB_ = b_->Base() / "KorvOther";
    ASSERT_TRUE(korv::test::KorvinitCreate(installB_));
    fs::create_directories(korv::strcipher::TransferKeyFile().parent_path());
    WriteFileBytes(korv::strcipher::TransferKeyFile(), transferKeyA_);
    logB_ = Str("Korvane\\Setting\\Log", "LogFolder");
    fs::create_directories(logB_);
  }
  void TearDown() override {
    for (auto& p : started_) {
      p->Kill(SIGTERM);
      if (!p->Wait(30000)) p->Kill(SIGKILL), p->Wait(5000);
    }
    started_.clear();
    b_.reset();
    KorvTest::TearDown();
  }
  // Fixtures whose installation A needs more data than korvinit gives override this.
  virtual void FillA() {}

  int Run(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
    korv::SpawnOptions opt;
    opt.workingDir = cwd;
    opt.stdoutSpec = korv::StdioSpec::ToFile(home_ / "out.txt");
    opt.stderrSpec = korv::StdioSpec::ToFile(home_ / "err.txt");
    opt.unsetIfEmpty = true;
    opt.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"HOME", home_.string()}, {"XDG_CONFIG_HOME", (home_ / ".config").string()}};
    auto p = korv::Process::Spawn(argv, opt);
    if (!p) return -1;
    return korv::test::EndCode(*p, 180000);
  }
  std::vector<std::string> RestoreArgs(const fs::path& set, const std::vector<std::string>& more) {
    std::vector<std::string> argv = {(installB_ / "program" / "backupkit").string(), "-m", "restore", "-if", set.string(),
                                     "-nd", "-ns"};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }
  // The code of the run as the debug log has it (the exit code holds its low byte).
  int Restore(const fs::path& set, const std::vector<std::string>& more = {}) {
    // A restored set may move the log folder.
    logB_ = Str("Korvane\\Setting\\Log", "LogFolder");
    fs::create_directories(logB_);
    fs::remove(fs::path(logB_) / "DbgRestore.log");
    fs::remove(fs::path(logB_) / "restore.log");
    const int rc = Run(RestoreArgs(set, more));
    const std::string log = Log("DbgRestore.log");
    const size_t at = log.rfind("iResult=");
    const int code = at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 8);
    // Restored with files of the set left (a set whose sections this fixture
    // renamed names none of its files): the run says so in its exit code.
    const bool left = log.find("MembersLeft=", at == std::string::npos ? 0 : at) != std::string::npos;
    EXPECT_EQ(rc, (left ? korv::backup::kMembersLeftExit : code) & 0xff) << log;
    return code;
  }
  std::string Log(const char* name) { return korv::codec::TextFromCp932(ReadFileBytes(fs::path(logB_) / name)); }
  fs::path First(const fs::path& dir, const std::string& part) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().filename().string().find(part) != std::string::npos) return e.path();
    return {};
  }
  // The set unpacked by cabextract, changed by edit, packed again by gcab.
  fs::path Altered(const std::string& name, const std::function<void(const fs::path&)>& edit) {
    const fs::path dir = home_ / (name + ".d");
    fs::remove_all(dir);
    fs::create_directories(dir);
    EXPECT_EQ(Run({"cabextract", "-q", "-d", dir.string(), set_.string()}), 0);
    edit(dir);
    std::vector<std::string> argv = {"gcab", "-c", "-z", (home_ / name).string()};
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) argv.push_back(fs::relative(e.path(), dir).string());
    EXPECT_EQ(Run(argv, dir), 0) << ReadFileBytes(home_ / "err.txt");
    fs::remove_all(dir);
    return home_ / name;
  }
  std::unique_ptr<korv::Process>& Start(const std::vector<std::string>& argv) {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(home_ / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(home_ / "svc.out", true);
    started_.push_back(korv::Process::Spawn(argv, opt));
    EXPECT_TRUE(started_.back()) << argv[0];
    return started_.back();
  }

  bool MainLoopStarted() {
    return korv::codec::TextFromCp932(ReadFileBytes(installB_ / "log" / "smain.log")).find("main loop start.") !=
           std::string::npos;
  }

  fs::path base_, home_, kitA_, set_, installB_;
  std::string transferKeyA_, logB_;
  std::unique_ptr<korv::test::TempInstallation> b_;
  std::vector<std::unique_ptr<korv::Process>> started_;
};

}  // namespace

namespace {

// ---- Which sets the checks let through -------------------------------------

TEST_F(RestorePeerTest, CompatibilityRulesOnRealSets) {
  struct Case {
    std::string what;
    std::string setId, setName, setVersion, setUsed, setUsedBak;  // empty: as backed up
    std::string bId, bName, bVersion;                              // B's installed record, empty: as made
    int bUsed, bUsedBak;                                           // -1: value absent, -2: as made
    std::vector<std::string> options;
    std::string fileName;  // of the set
    int code;
    std::string more = {};  // more product sections of the set
    int custom = -1;        // B's custom message file afterwards: 1 the set's, 0 its own, -1 unchecked
  };
  // A desktop agent in the set, and one installed on B.
  const std::string agent = "[BNM1]\r\nProductName=Korvane Desk\r\nVersionHist=01.00.A\r\nFileName=KorExportBNM_1.reg\r\n";
  {
    auto a = Make("Consolier\\ProductsInfo");
    a->SetString("ProductID", "BNM");
    a->SetString("ProductName", "Korvane Desk");
    a->SetString("VersionHist", "01.00.A");
  }
  const std::vector<Case> cases = {
      {"newer number", "", "", "02.00.A", "", "", "", "", "", -2, -2, {}, "a.exp", 433},
      {"pro onto standard", "", "Korvane QX Pro", "", "", "", "", "Korvane QX Standard", "", -2, -2, {}, "a.exp", 432},
      {"agent of a refused main product", "", "Korvane QX Pro", "", "", "", "", "Korvane QX Standard", "", -2, -2, {}, "a.exp", 432,
       agent},
      {"other product", "ZZZ", "", "", "", "", "", "", "", -2, -2, {}, "a.exp", 432},
      {"NVS without -nvs", "NVS", "", "", "", "", "", "", "", -2, -2, {}, "a.exp", 432},
      {"PYX without -pyx", "PYX", "", "", "", "", "", "", "", -2, -2, {}, "a.exp", 432},
      {"QXcl takes no line conversion", "UZR", "", "", "", "", "QXcl", "", "", -2, -2, {}, "a.exp", 432},
      {"extended onto basic", "", "", "", "1", "", "", "", "", 0, -1, {}, "a.exp", 434},
      {"flag neither 0 nor 1", "", "", "", "2", "", "", "", "", -2, -2, {}, "a.exp", 435},
      {"installed flag odd", "", "", "", "", "", "", "", "", 7, -2, {}, "a.exp", 435},
      {"undo set of an older version", "", "", "00.90.A", "", "", "", "", "", -2, -2, {}, "restoretempbackup.EXP", 431},
      {"older backup", "", "", "00.90.A", "", "", "", "", "", -2, -2, {}, "a.exp", 0, {}, 1},
      {"later letter", "", "", "01.00.C", "", "", "", "", "", -2, -2, {}, "a.exp", 0},
      {"NVS with -nvs", "NVS", "", "", "", "", "", "", "", -2, -2, {"-nvs"}, "a.exp", 0, {}, 0},
      {"PYX with -pyx", "PYX", "", "", "", "", "", "", "", -2, -2, {"-pyx"}, "a.exp", 0, {}, 0},
      {"UZR needs no option", "UZR", "", "", "", "", "", "", "", -2, -2, {}, "a.exp", 0, {}, 0},
      {"extended onto basic with saved flag", "", "", "", "1", "", "", "", "", 0, 1, {}, "a.exp", 0},
      {"undo set, same version", "", "", "", "", "", "", "", "", -2, -2, {}, "RestoreTempBackup.exp", 0},
  };
  const std::string info = "Korvane\\ProductsInfo";
  const std::string made[] = {Str(info, "ProductID"), Str(info, "ProductName"), Str(info, "VersionHist")};
  const std::string madeUsed = Dword(info, "ConsolierUsed"), madeBak = Dword(info, "ConsolierUsedBak");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path set = Altered(c.fileName, [&](const fs::path& d) {
      const fs::path ini = First(d, "KorExportIni_");
      std::string t = ReadFileBytes(ini);
      if (!c.setId.empty()) {
        const size_t at = t.find("[QXse]\r\n");
        ASSERT_NE(at, std::string::npos);
        t.replace(at, 6, "[" + c.setId + "]");
        WriteFileBytes(ini, t);
      }
      if (!c.setName.empty()) SetIniValue(ini, "ProductName", c.setName);
      if (!c.setVersion.empty()) SetIniValue(ini, "VersionHist", c.setVersion);
      if (!c.setUsed.empty()) SetIniValue(ini, "ConsolierUsed", c.setUsed);
      if (!c.setUsedBak.empty()) SetIniValue(ini, "ConsolierUsedBak", c.setUsedBak);
      if (!c.more.empty()) {
        std::string t2 = ReadFileBytes(ini);
        t2.insert(t2.find("[BackupRestore]"), c.more);
        WriteFileBytes(ini, t2);
      }
    });
    auto k = Make(info);
    k->SetString("ProductID", c.bId.empty() ? made[0] : c.bId);
    k->SetString("ProductName", c.bName.empty() ? made[1] : c.bName);
    k->SetString("VersionHist", c.bVersion.empty() ? made[2] : c.bVersion);
    auto dword = [&](const char* n, int v, const std::string& was) {
      if (v == -2 && was != "<none>") k->SetDword(n, static_cast<uint32_t>(std::stoul(was)));
      else if (v == -2 || v == -1) k->DeleteValue(n);
      else k->SetDword(n, static_cast<uint32_t>(v));
    };
    dword("ConsolierUsed", c.bUsed, madeUsed);
    dword("ConsolierUsedBak", c.bUsedBak, madeBak);
    k.reset();
    const fs::path custom = installB_ / "data" / "Template" / "MmonFAX1.txt";
    fs::remove(custom);
    WriteFileBytes(custom, "B's custom text\r\n");
    EXPECT_EQ(Restore(set, c.options), c.code) << Log("DbgRestore.log");
    if (c.custom >= 0) {
      EXPECT_EQ(ReadFileBytes(custom), c.custom ? "A's custom text\r\n" : "B's custom text\r\n");
    }
    const std::string result = Log("restore.log");
    if (c.code == 434) {
      EXPECT_NE(result.find("リストアする製品　：Korvane (拡張版)"), std::string::npos) << result;
    }
    if (!c.more.empty()) {
      EXPECT_NE(Log("DbgRestore.log").find("ProductID   : BNM1"), std::string::npos);
      EXPECT_EQ(Log("DbgRestore.log").find("Restore: BNM1"), std::string::npos);
    }
    if (c.code == 0) continue;
    EXPECT_EQ(Log("DbgRestore.log").find("KorRestoreBackupFile"), std::string::npos) << "refused sets restore nothing";
  }
}

// ---- The fix-ups on a B with its own agent, motion detector, permissions, nets

class FixupTableTest : public RestorePeerTest {
 protected:
  void FillA() override {
    // A motion detector beside A, its log folder outside its installation folder.
    fs::create_directories(base_ / "MotionA");
    fs::create_directories(base_ / "motionlogA");
    auto p = Make("Kinewatch\\PathName");
    p->SetString("InstallPath", (base_ / "MotionA").string());
    p->SetString("LogDirectory", (base_ / "motionlogA").string());
    auto i = Make("Kinewatch\\ProductsInfo");
    i->SetString("ProductID", "SWT1");
    i->SetString("ProductName", "Korvane Motion");
    i->SetString("VersionHist", "01.00.A");
    Make("Kinewatch\\Setting")->SetDword("Cameras", 1);
    Make("Kinewatch\\Setting\\Record\\Motion")->SetDword("CycleType", 0);
    auto m = Make("Korvane\\ProductsInfo");
    m->SetDword("ConsolierUsed", 0);
    m->SetDword("ConsolierUsedBak", 1);
    Make("Korvane\\Setting\\WebSvrPosition")->SetString("OwnWebPosition", "othermachine#10.9.9.9:1");
    const std::string ini = (Install() / "program" / "korvane.ini").string();
    ASSERT_TRUE(korv::profile::WriteString(ini, "AllowCommandExecution", "backup.sh", "1"));
    ASSERT_TRUE(korv::profile::WriteString(ini, "AllowMsgProtocolHeader", "_$InternetFAX", "1"));
    ASSERT_TRUE(korv::profile::WriteString((Install() / "lib/Network/network.dat").string(), "Common", "PortNo", "35123"));
    ASSERT_TRUE(korv::profile::WriteString((Install() / "lib/group/usergrp.dat").string(), "$GroupProperty", "Admin User Name", "kanri"));
  }
};

std::string OwnAddress() {
  ifaddrs* list = nullptr;
  std::string out;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a && out.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    out = buf;
  }
  ::freeifaddrs(list);
  return out;
}

TEST_F(FixupTableTest, WhatTheFixupsLeaveOnAnInstallationWithItsOwnAgentMotionPermissionsAndNets) {
  // B's own desktop agent and motion detector, with folders of their own.
  fs::create_directories(b_->Base() / "MotionB");
  fs::create_directories(b_->Base() / "motionlogB");
  {
    auto a = Make("Consolier\\PathName");
    a->SetString("InstallPath", (b_->Base() / "Agent").string());
    a->SetString("MsgBoxPath", (b_->Base() / "agentbox").string());
    a->SetString("LogPath", (b_->Base() / "agentlog").string());
    auto ai = Make("Consolier\\ProductsInfo");
    ai->SetString("ProductID", "BNM");
    ai->SetString("ProductName", "Korvane Desk");
    ai->SetString("VersionHist", "01.00.A");
    auto p = Make("Kinewatch\\PathName");
    p->SetString("InstallPath", (b_->Base() / "MotionB").string());
    p->SetString("LogDirectory", (b_->Base() / "motionlogB").string());
    auto i = Make("Kinewatch\\ProductsInfo");
    i->SetString("ProductID", "SWT1");
    i->SetString("ProductName", "Korvane Motion");
    i->SetString("VersionHist", "01.00.A");
    Make("Kinewatch\\Setting")->SetDword("Cameras", 2);
    Make("Kinewatch\\Setting\\Record\\Motion")->SetDword("CycleType", 0);
    auto m = Make("Korvane\\ProductsInfo");
    m->SetDword("ConsolierUsed", 1);
    m->DeleteValue("ConsolierUsedBak");
  }
  const std::string ini = (installB_ / "program" / "korvane.ini").string();
  fs::path iniFile = ini;
  if (fs::is_symlink(iniFile)) {
    const std::string bytes = ReadFileBytes(iniFile);
    fs::remove(iniFile);
    WriteFileBytes(iniFile, bytes);
  }
  ASSERT_TRUE(korv::profile::WriteString(ini, "AllowCommandExecution", "only-on-b.sh", "1"));
  ASSERT_TRUE(korv::profile::WriteString(ini, "AllowMsgProtocolHeader", "_$Command_Execution", "1"));
  ASSERT_TRUE(korv::profile::WriteString(ini, "OwnSection", "kept", "yes"));
  for (const char* f : {"SnmpMon", "SrvcMon", "DiskcapMon"}) fs::remove_all(installB_ / "lib" / f);

  ASSERT_EQ(Restore(set_), 0) << Log("DbgRestore.log") << Log("restore.log");
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string addr = OwnAddress();
  const std::string web = addr.empty() ? "" : std::string(host) + "#" + addr + ":35123";
  auto get = [&](const std::string& file, const char* section, const char* key) {
    return korv::profile::GetString(file, section, key, "<none>", 4096).text;
  };
  struct Row {
    std::string what, got, want;
  };
  const std::vector<Row> rows = {
      {"agent message box", Str("Consolier\\PathName", "MsgBoxPath"), Str("Korvane\\Mail\\Path", "MsgBoxPath")},
      {"agent log folder", Str("Consolier\\PathName", "LogPath"), Str("Korvane\\Setting\\Log", "LogFolder")},
      {"motion log folder from the set", Str("Kinewatch\\PathName", "LogDirectory"), (base_ / "motionlogA").string()},
      {"agent use flag", Dword("Korvane\\ProductsInfo", "ConsolierUsed"), "0"},
      {"agent saved flag", Dword("Korvane\\ProductsInfo", "ConsolierUsedBak"), "1"},
      {"command from the set", get(ini, "AllowCommandExecution", "backup.sh"), "1"},
      {"command only on B", get(ini, "AllowCommandExecution", "only-on-b.sh"), "<none>"},
      {"header key of the set", get(ini, "AllowMsgProtocolHeader", "_$InternetFAX"), "1"},
      {"header key absent in the set", get(ini, "AllowMsgProtocolHeader", "_$Command_Execution"), ""},
      {"other section", get(ini, "OwnSection", "kept"), "yes"},
      {"own web position", Str("Korvane\\Setting\\WebSvrPosition", "OwnWebPosition"), web},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_NE(Str("Consolier\\PathName", "MsgBoxPath"), (b_->Base() / "agentbox").string());
  for (const char* f : {"SnmpMon", "SrvcMon", "DiskcapMon"}) EXPECT_TRUE(fs::is_directory(installB_ / "lib" / f)) << f;

  // The nets alone: the administrator and the default group follow the nets.
  {
    auto s = Make("Korvane\\Setting");
    s->SetString("Admin User Name", "ghost");
    s->SetString("DefaultGroup", "005");
  }
  ASSERT_EQ(Restore(set_, {"-im", "net"}), 0) << Log("DbgRestore.log");
  const std::vector<Row> nets = {
      {"administrator from usergrp.dat", Str("Korvane\\Setting", "Admin User Name"), "kanri"},
      {"default group the lowest there", Str("Korvane\\Setting", "DefaultGroup"), "001"},
      {"usergrp.dat restored", get((installB_ / "lib/group/usergrp.dat").string(), "$GroupProperty", "Admin User Name"), "kanri"},
  };
  for (const auto& r : nets) EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_NE(Log("restore.log").find("の定義がありませんので標準の連絡網グループを001に変更しました"), std::string::npos)
      << Log("restore.log");
}

}  // namespace

namespace {

// ---- Altered sets: nothing outside the installation changes, nothing runs ---

class AlteredSetTest : public RestorePeerTest {
 protected:
  void FillA() override {
    fs::create_directories(base_ / "outside");
    WriteFileBytes(base_ / "outside" / "keep.txt", "outside file\r\n");
    fs::create_directories(base_ / "planted");
    WriteFileBytes(base_ / "planted" / "run.sh", "#!/bin/sh\ntouch " + (base_ / "planted" / "ran").string() + "\n");
    fs::permissions(base_ / "planted" / "run.sh", fs::perms::owner_all);
    fs::copy_file(fs::path(BACKUP_MARKER_LIB), base_ / "planted" / "libvoiceboard-test.so");
  }
  // Edits a value line of the product's registry export.
  static void SetRegValue(const fs::path& reg, const std::string& name, const std::string& data) {
    std::string t = ReadFileBytes(reg);
    const size_t at = t.find("\r\n\"" + name + "\"=");
    ASSERT_NE(at, std::string::npos) << name;
    const size_t from = at + 2 + name.size() + 3;
    t.replace(from, t.find("\r\n", from) - from, data);
    WriteFileBytes(reg, t);
  }
  static void AddLines(const fs::path& ini, const std::string& section, const std::string& lines) {
    std::string t = ReadFileBytes(ini);
    const size_t at = t.find("[" + section + "]\r\n");
    ASSERT_NE(at, std::string::npos) << section;
    t.insert(at + section.size() + 4, lines);
    WriteFileBytes(ini, t);
  }
};

TEST_F(AlteredSetTest, NothingOutsideChangesNothingRunsOrLoadsAndEachRefusalIsLogged) {
  const std::string a = Install().string();
  const std::string shell = (base_ / "outside" / "box").string() + ";" + (base_ / "planted" / "run.sh").string() + ";$(" +
                            (base_ / "planted" / "run.sh").string() + ")";
  const std::string driver = (base_ / "planted" / "libvoiceboard-test.so").string();
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> edit;
    std::string logged;  // in the debug log
    std::function<void()> after = [] {};
  };
  const std::string ownBox = Str("Korvane\\Mail\\Path", "MsgBoxPath");
  // B's folder batch: read as data, it makes sub-folders of a set's box.
  WriteFileBytes(installB_ / "program" / "MakeDir.bat",
                 korv::codec::TextToCp932("@echo off\r\nmkdir \"%MsgBoxDir%\\送信待機箱\"\r\nmkdir \"%MsgBoxDir%\\一時受信\"\r\n"));
  // Keys of others in B's registry, beside the product roots.
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Outside\\Kept", k), korv::reg::Status::Ok);
    k->SetString("v", "B's own");
  }
  auto others = [&] {
    std::string all;
    for (const char* key : {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Outside", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\KorvaneElse",
                            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora softer"}) {
      const fs::path f = home_ / "others.reg";
      all += std::string(key) + (korv::reg::ExportReg(key, f.string()) == korv::reg::Status::Ok ? ReadFileBytes(f) : "<none>");
      fs::remove(f);
    }
    return all;
  };
  const std::string othersBefore = others();
  const fs::path setBox = installB_ / "setbox";
  const std::vector<Case> cases = {
      {"message box folder holding shell text",
       [&](const fs::path& d) {
         SetIniValue(First(d, "KorExportIni_"), "MsgBoxPath", shell);
         SetIniValue(First(d, "KorExportIMF_"), "MsgBoxPath", shell);
         SetRegValue(First(d, "KorExportKOR_"), "MsgBoxPath", "\"" + shell + "\"");
       },
       "KorCompareDir()=FALSE", [&] { EXPECT_EQ(Str("Korvane\\Mail\\Path", "MsgBoxPath"), ownBox); }},
      {"a message box folder outside the installation with B's folder batch",
       [&](const fs::path& d) {
         const std::string box = (base_ / "outside" / "newbox").string();
         SetIniValue(First(d, "KorExportIni_"), "MsgBoxPath", box);
         SetIniValue(First(d, "KorExportIMF_"), "MsgBoxPath", box);
         SetRegValue(First(d, "KorExportKOR_"), "MsgBoxPath", "\"" + box + "\"");
       },
       "MakeDir.bat refused : outside the installation : " + (base_ / "outside" / "newbox").string(),
       [&] { EXPECT_EQ(Str("Korvane\\Mail\\Path", "MsgBoxPath"), ownBox); }},
      {"key lines outside the product roots",
       [&](const fs::path& d) {
         const fs::path reg = First(d, "KorExportKOR_");
         std::string t = ReadFileBytes(reg);
         const size_t at = t.find("\r\n[", 10);
         ASSERT_NE(at, std::string::npos);
         t.insert(at + 2,
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Outside\\Planted]\r\n\"v\"=\"from the set\"\r\n\r\n"
                  "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Outside\\Kept]\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Outside\\Kept]\r\n\"v\"=\"from the set\"\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\KorvaneElse]\r\n\"v\"=\"from the set\"\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora softer\\Korvane]\r\n\"v\"=\"from the set\"\r\n\r\n");
         WriteFileBytes(reg, t);
       },
       ";[HKEY_LOCAL_MACHINE\\SOFTWARE\\Outside\\Planted]",
       [&] {
         const std::string log = Log("DbgRestore.log");
         for (const char* k : {"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Outside\\Kept]", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\KorvaneElse]",
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora softer\\Korvane]"})
           EXPECT_NE(log.find(std::string("] ;") + k + "\r\n"), std::string::npos) << k;
       }},
      {"folders that climb out",
       [&](const fs::path& d) {
         AddLines(First(d, "KorExportIMF_"), "KORFolder", "\\lib\\..\\..\\outside=\r\n\\..\\outside=\r\n");
         AddLines(First(d, "KorExportIMF_"), "QXse", a + "/../outside/keep.txt=x\r\n" + a + "/lib/../../outside/keep.txt=x\r\n");
         const fs::path in = d / fs::path(a).relative_path().parent_path() / "outside";
         fs::create_directories(in);
         WriteFileBytes(in / "keep.txt", "from the set");
       },
       "ImpDefFolder refused : \\..\\outside"},
      {"another speech file name",
       [&](const fs::path& d) {
         const std::string other = (base_ / "outside" / "run_speechtalk.wrd").string();
         AddLines(First(d, "KorExportIMF_"), "Common", other + "=x\r\n" + (base_ / "outside" / "speechtalk.wrd").string() + "=x\r\n");
         const fs::path in = d / fs::path(other).relative_path().parent_path();
         fs::create_directories(in);
         WriteFileBytes(in / "run_speechtalk.wrd", "words");
         WriteFileBytes(in / "speechtalk.wrd", "words");
       },
       "ImpDefFile refused : " + (base_ / "outside" / "run_speechtalk.wrd").string()},
      {"a driver library of the set's choosing",
       [&](const fs::path& d) {
         const fs::path reg = First(d, "KorExportKOR_");
         std::string t = ReadFileBytes(reg);
         const size_t at = t.find("\r\n\"CTcardNumber\"=");
         ASSERT_NE(at, std::string::npos);
         t.insert(at + 2, "\"CTcardDLLname\"=\"" + driver + "\"\r\n");
         WriteFileBytes(reg, t);
       },
       "LoadLibrary()=FAILED, " + driver},
      {"a message box folder inside B made by B's folder batch",
       [&](const fs::path& d) {
         SetIniValue(First(d, "KorExportIni_"), "MsgBoxPath", setBox.string());
         SetIniValue(First(d, "KorExportIMF_"), "MsgBoxPath", setBox.string());
         SetRegValue(First(d, "KorExportKOR_"), "MsgBoxPath", "\"" + setBox.string() + "\"");
       },
       "KorCompareDir()=TRUE", [&] {
         EXPECT_TRUE(fs::is_directory(setBox / "送信待機箱"));
         EXPECT_TRUE(fs::is_directory(setBox / "一時受信"));
         EXPECT_EQ(Str("Korvane\\Mail\\Path", "MsgBoxPath"), setBox.string());
       }},
      {"installation folder /etc",
       [&](const fs::path& d) {
         SetIniValue(First(d, "KorExportIni_"), "InstallPath", "/etc");
         SetIniValue(First(d, "KorExportIMF_"), "InstallPath", "/etc");
         AddLines(First(d, "KorExportIMF_"), "QXse", "/etc/passwd=x\r\n/etc/lib/group/x.dat=x\r\n");
       },
       // Last: the set's paths are not turned into B's. The folder is only a
       // prefix: nothing is renamed and no file of it is planned.
       "ImpDefFile : /etc/passwd", [&] {
         EXPECT_EQ(Log("DbgRestore.log").find("Rename()=SUCCESS"), std::string::npos);
         for (const auto& e : fs::recursive_directory_iterator(installB_))
           EXPECT_NE(e.path().filename(), "passwd") << e.path();
       }},
  };
  const auto outside = Tree(base_ / "outside");
  const auto etc = fs::last_write_time("/etc/passwd");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path set = Altered("altered.exp", c.edit);
    const int code = Restore(set);
    const std::string log = Log("DbgRestore.log");
    EXPECT_EQ(code, 0) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    c.after();
    EXPECT_EQ(Tree(base_ / "outside"), outside);
    EXPECT_FALSE(fs::exists(base_ / "planted" / "ran"));
    EXPECT_FALSE(fs::exists(driver + ".loaded"));
    EXPECT_FALSE(fs::exists("/etc_Back"));
    EXPECT_EQ(fs::last_write_time("/etc/passwd"), etc);
    EXPECT_EQ(others(), othersBefore);
  }
  // The refused driver name leaves the CT line switched off.
  EXPECT_EQ(Dword("Korvane\\Setting\\CTLine", "CTcardNumber"), "0");
}

// ---- Real processes in the way, and the service after the restore ----------

TEST_F(RestorePeerTest, TheRealServiceOrMotionServiceRunningGives213WithoutABox) {
  ASSERT_TRUE(korv::test::UseOwnAgentPort(installB_));
  auto& svc = Start({(installB_ / "program" / "korvanesvc").string(), "001"});
  ASSERT_TRUE(korv::test::WaitFor([&] { return MainLoopStarted(); }, 60s)) << ReadFileBytes(home_ / "svc.out");
  ASSERT_TRUE(IsServiceOrProcessRunning(kMainService, "Korvane"));
  EXPECT_EQ(Restore(set_), 213);
  EXPECT_EQ(Log("DbgRestore.log").find("Extract()"), std::string::npos);
  EXPECT_EQ(Log("DbgRestore.log").find("Existing Service"), std::string::npos);  // no box text built
  svc->Kill(SIGTERM);
  ASSERT_TRUE(svc->Wait(60000));
  ASSERT_TRUE(korv::test::WaitFor([] { return !IsServiceOrProcessRunning(kMainService, "Korvane"); }, 30s));

  // The camera monitor it starts beside itself is the stand-in: no camera
  // here. The service is copied in, as it finds its monitor by its own path.
  fs::remove(installB_ / "program" / "motionsvc");
  fs::copy_file(korv::test::BuiltProgram("motionsvc"), installB_ / "program" / "motionsvc");
  fs::remove(installB_ / "program" / "motionmon");
  fs::create_symlink(korv::test::BuiltProgram("motionmon_standin"), installB_ / "program" / "motionmon");
  ::setenv("MOTIONMON_STANDIN_ARGS", (home_ / "monitor.args").c_str(), 1);
  ::setenv("MOTIONMON_STANDIN_MODE", "normal", 1);
  auto& md = Start({(installB_ / "program" / "motionsvc").string()});
  ::unsetenv("MOTIONMON_STANDIN_ARGS");
  ::unsetenv("MOTIONMON_STANDIN_MODE");
  ASSERT_TRUE(korv::test::WaitFor([] { return IsServiceOrProcessRunning(kMotionService, "korvanemdSrv"); }, 30s))
      << ReadFileBytes(home_ / "svc.out");
  EXPECT_EQ(Restore(set_), 213);
  EXPECT_EQ(Log("DbgRestore.log").find("Extract()"), std::string::npos);
  md->Kill(SIGTERM);
  md->Wait(30000);
}

TEST_F(RestorePeerTest, AUserWithoutAdministratorRightsGets401) {
  // The temp tree open to an ordinary user; the installation stays root's.
  // Up to the temp folder itself, which is left as it is.
  const fs::path top = b_->Base().parent_path();
  for (fs::path p = installB_; p != top && p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // The system root too, which the installation's rule keeps to the group.
  fs::permissions(b_->SysRoot(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  for (const auto& e : fs::recursive_directory_iterator(b_->SysRoot()))
    fs::permissions(e.path(), fs::perms::others_read | (e.is_directory() ? fs::perms::others_exec : fs::perms::none),
                    fs::perm_options::add);
  // The named objects of the mutexes are shared with every user, the files
  // korvinit made for the fixed names among them.
  fs::create_directories(b_->SysRoot() / "objects");
  fs::permissions(b_->SysRoot() / "objects", fs::perms::all, fs::perm_options::add);
  for (const auto& e : fs::directory_iterator(b_->SysRoot() / "objects"))
    fs::permissions(e.path(), fs::perms::others_read | fs::perms::others_write, fs::perm_options::add);
  fs::permissions(logB_, fs::perms::all, fs::perm_options::add);
  // The work folder is made below the installation's temp folder.
  fs::permissions(installB_ / "temp", fs::perms::all, fs::perm_options::add);
  for (fs::path p = logB_; p != top && p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  const std::string before = ReadFileBytes(b_->SysRoot() / "registry.db");
  std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  for (const auto& s : RestoreArgs(set_, {})) argv.push_back(s);
  EXPECT_EQ(Run(argv), 401 & 0xff) << ReadFileBytes(home_ / "err.txt");
  EXPECT_NE(Log("DbgRestore.log").find("iResult=401"), std::string::npos) << Log("DbgRestore.log");
  EXPECT_EQ(Log("DbgRestore.log").find("Extract()"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(b_->SysRoot() / "registry.db"), before);
}

TEST_F(RestorePeerTest, TheServiceAndAlertcoreStartOnTheRestoredInstallation) {
  // A stale copy in the service's lib that the restored lib does not hold.
  fs::create_directories(installB_ / "service/lib/group");
  WriteFileBytes(installB_ / "service/lib/group/stale-only.dat", "stale\r\n");
  ASSERT_EQ(Restore(set_), 0) << Log("DbgRestore.log");
  EXPECT_FALSE(fs::exists(installB_ / "service/lib"));
  ASSERT_TRUE(korv::test::UseOwnAgentPort(installB_));
  auto& svc = Start({(installB_ / "program" / "korvanesvc").string(), "001"});
  EXPECT_TRUE(korv::test::WaitFor([&] { return MainLoopStarted(); }, 60s)) << ReadFileBytes(home_ / "svc.out");
  EXPECT_TRUE(korv::test::WaitFor(
      [] {
        for (const auto& p : procinfo::GetProcessDataList())
          if (p.name == "alertcore") return true;
        return false;
      },
      30s));
  EXPECT_TRUE(IsServiceOrProcessRunning(kMainService, "Korvane"));
  // Its copy of lib made again from the restored one, nothing stale in it.
  const auto restored = Tree(installB_ / "lib/group");
  ASSERT_FALSE(restored.empty());
  EXPECT_TRUE(korv::test::WaitFor([&] { return Tree(installB_ / "service/lib/group") == restored; }, 30s))
      << [&] {
           std::string names;
           for (const auto& [rel, bytes] : Tree(installB_ / "service/lib/group")) names += rel + " ";
           return names;
         }();
  svc->Kill(SIGTERM);
  auto st = svc->Wait(60000);
  ASSERT_TRUE(st);
}

}  // namespace

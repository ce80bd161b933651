// A set written by the real backupkit on one `korvinit create` installation
// restored by the real backupkit onto another one under another folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "korvstore.h"
#include "envdata/mailsrv.h"
#include "envdata/option.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "restore_test_support.h"
#include "korvbackup/productinfo.h"
#include "korvdat.h"
#include "korvhelpers/korvhelpers.h"
#include "korvuser.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace korv::backup;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;
using backuptest::ByKey;
using backuptest::ByValue;
using backuptest::Differences;
using backuptest::RunProg;
using backuptest::Tree;

constexpr const char* kSetting = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting";
// The widest of the product roots a set carries: it holds all the others.
constexpr const char* kTop = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";

std::string Export(const fs::path& scratch, const std::string& key) {
  const std::string f = (scratch / "export.reg").string();
  EXPECT_EQ(korv::reg::ExportReg(key, f), korv::reg::Status::Ok);
  const std::string t = ReadFileBytes(f);
  fs::remove(f);
  return t;
}

// This machine's IPv4 interface addresses other than loopback.
std::set<std::string> OwnAddresses() {
  std::set<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char buf[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf)) out.insert(buf);
  }
  ::freeifaddrs(list);
  return out;
}

// bytes with every occurrence of each text replaced by a mark.
std::string Masked(std::string bytes, const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    if (t.empty()) continue;
    for (size_t at; (at = bytes.find(t)) != std::string::npos;) bytes.replace(at, t.size(), "<stored password>");
  }
  return bytes;
}

std::string Decoded(const std::string& stored) {
  std::string plain;
  return korv::strcipher::Decode(stored, plain) == 0 ? plain : "<undecipherable:" + stored + ">";
}

class RestoreRoundTripTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    home_ = Install().parent_path() / "home";
    fs::create_directories(home_);
    // Installation A filled by the settings classes and the class library.
    {
      TKorvStoreTurn turn98(kEnvRecord);  // loaded and saved as one writer
      TKorvOption o;
      o.Load();
      o.MasterID = TKorvCrypt().Encode("master-7");
      o.Save();
      TKorvNetUserList users((Install() / "lib/group/userlib.dat").string());
      auto u = std::make_unique<TKorvNetUser>();
      u->Name = "担当者";
      u->Password = TKorvCrypt().Encode("user-pw");
      users.Add(std::move(u));
      users.Save();
    }
    // The mail server of the environment settings, with a stored SMTP password.
    TKorvRegDat::Reset();  // the settings classes keep the folders of the last installation
    try {
      TKorvMailSrvDat servers;
      servers.Load();
      auto e = std::make_unique<TKorvMailSrvEntry>();
      e->SMTPServer = "smtp.example.jp";
      e->From = "監視";
      e->Address = "kanshi@example.jp";
      e->NeedSMTPAuth = true;
      e->SMTPAccount = "kanshi";
      e->SMTPPassword = TKorvCrypt().Encode("smtp-pw");
      servers.Add(std::move(e));
      servers.Use = true;
      servers.Save();
    } catch (const std::exception& x) {
      FAIL() << x.what();
    }
    ASSERT_NE(ReadFileBytes(Install() / "lib/Network/network.dat").find("smtp.example.jp"), std::string::npos);
    // Typed values through the class library's registry writer; it has no
    // multi-string writer, so that one is the platform's.
    {
      TRegistryEx reg;
      ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Typed", true));
      reg.WriteBinaryData("Blob", {0x00, 0x01, 0xfe, 0xff, 0x00});
      reg.WriteExpandString("Expand", "%KORVANEROOT%\\lib");
      reg.WriteString("名前", "日本語の値");
      reg.WriteInteger("Ten", 10);
    }
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(kSetting) + "\\Typed", k), korv::reg::Status::Ok);
    k->SetMultiString("Multi", {"一つ目", "two", ""});
    k.reset();
    // A mail waiting to be sent, filed by the installation's own program.
    ASSERT_EQ(RunProg({(Install() / "program" / "msgboxcmd").string(), "-t", "taro@example.jp", "-r", "kanshi@example.jp", "-s",
                       "待機中", "-h", "送信待ちの本文", "-b", "OutWaiting"},
                      home_),
              0)
        << ReadFileBytes(home_ / "err.txt");
    // Not the default: a schedule of the tray launcher (a new installation
    // has none), which a set brings back like every other setting.
    ASSERT_TRUE(korv::test::ScheduleLauncherGroup("001"));
    ASSERT_TRUE(fs::exists(Install() / "launcher" / "lancher.txt"));
    typedA_ = Export(home_, std::string(kSetting) + "\\Typed");
    settingA_ = Export(home_, kSetting);
    kitA_ = korv::test::BuiltProgram("backupkit");
    set_ = home_ / "full.exp";
    ASSERT_EQ(RunProg({kitA_.string(), "-m", "backup", "-ef", set_.string(), "-nd", "-ns"}, home_), 0);
    {
      CProductInfo info;
      LoadProductInfo(&info, "20260101000000");
      backupLogA_ = korv::codec::TextFromCp932(ReadFileBytes(fs::path(info.records[0].logFolder) / "backup.log"));
    }
    // A as the set holds it.
    rootsA_ = Export(home_, kTop);
    for (const char* d : {"lib", "data", "mail/OutWaiting", "launcher"})
      if (fs::exists(Install() / d)) filesA_[d] = Tree(Install() / d);
    secretsA_ = StoredPasswords(Install());
    transferKeyA_ = ReadFileBytes(korv::strcipher::TransferKeyFile());
    ASSERT_FALSE(transferKeyA_.empty());
    // Installation B: its own system root, registry and key, under another folder.
    b_ = std::make_unique<korv::test::TempInstallation>(false);
    installB_ = b_->Base() / "KorvOther";
    ASSERT_TRUE(korv::test::KorvinitCreate(installB_));
    CProductInfo info;
    LoadProductInfo(&info, "20260101000000");
    ASSERT_FALSE(info.records.empty());
    logB_ = info.records[0].logFolder;
    fs::create_directories(logB_);
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    b_.reset();  // puts A's system root back
    KorvTest::TearDown();
  }
  void ShareTransferKey() {
    fs::create_directories(korv::strcipher::TransferKeyFile().parent_path());
    WriteFileBytes(korv::strcipher::TransferKeyFile(), transferKeyA_);
  }
  int Restore(const fs::path& set, const std::vector<std::string>& more = {}) {
    const fs::path kit = installB_ / "program" / "backupkit";
    std::vector<std::string> argv = {(fs::exists(kit) ? kit : kitA_).string(), "-m", "restore", "-if", set.string(), "-nd", "-ns"};
    argv.insert(argv.end(), more.begin(), more.end());
    return RunProg(argv, home_);
  }
  std::string Log(const char* name) { return korv::codec::TextFromCp932(ReadFileBytes(fs::path(logB_) / name)); }
  std::string Query(const std::string& key, const char* name) {
    std::unique_ptr<korv::reg::Key> k;
    std::string v;
    if (korv::reg::Key::Open(key, k) != korv::reg::Status::Ok || k->GetString(name, v) != korv::reg::Status::Ok) return "<none>";
    return v;
  }
  // The set unpacked by cabextract, changed by edit, packed again by gcab.
  fs::path Altered(const std::string& name, const std::function<void(const fs::path&)>& edit) {
    const fs::path dir = home_ / (name + ".d");
    fs::create_directories(dir);
    EXPECT_EQ(RunProg({"cabextract", "-q", "-d", dir.string(), set_.string()}, home_), 0);
    edit(dir);
    std::vector<std::string> argv = {"gcab", "-c", "-z", (home_ / name).string()};
    for (const auto& [rel, bytes] : Tree(dir)) argv.push_back(rel);
    EXPECT_EQ(RunProg(argv, home_, dir), 0) << ReadFileBytes(home_ / "err.txt");
    fs::remove_all(dir);
    return home_ / name;
  }

  // The stored passwords of an installation's data files as they lie there.
  static std::vector<std::string> StoredPasswords(const fs::path& install) {
    std::vector<std::string> out;
    TKorvNetUserList users((install / "lib/group/userlib.dat").string());
    users.Load();
    for (int i = 0; i < users.Count(); ++i) out.push_back(static_cast<TKorvNetUser*>(users[i])->Password);
    korv::helpers::CKorvProfile net((install / "lib/Network/network.dat").string());
    std::vector<std::string> sections;
    net.GetSectionNames(sections);
    for (const auto& section : sections)
      for (const char* key : {"SMTPPassword", "Pop3Pass", "Password"}) out.push_back(net.GetString(section, key, ""));
    return out;
  }

  fs::path home_, kitA_, set_, installB_;
  std::string typedA_, settingA_, transferKeyA_, logB_, rootsA_, backupLogA_;
  std::map<std::string, std::map<std::string, std::string>> filesA_;
  std::vector<std::string> secretsA_;
  std::unique_ptr<korv::test::TempInstallation> b_;
};

TEST_F(RestoreRoundTripTest, ASetOfOneInstallationIsPutBackOnAnother) {
  ShareTransferKey();
  // B's own key exists before the restore (made by its first stored password).
  std::string b;
  ASSERT_EQ(korv::strcipher::Encode("b's own", b), 0);
  const std::string ownKey = ReadFileBytes(korv::strcipher::KeyFile());
  ASSERT_FALSE(ownKey.empty());
  // B's service holds stale copies of its lib and data.
  for (const char* d : {"service/lib/group", "service/data"}) fs::create_directories(installB_ / d);
  WriteFileBytes(installB_ / "service/lib/group/group.001", "B's stale copy\r\n");
  WriteFileBytes(installB_ / "service/data/aliaslst.dat", "B's stale alias list\r\n");
  // The set goes to a machine without A's folders: A's mail boxes are not there.
  fs::rename(Install() / "mail", home_ / "mail-of-A");
  const auto regBBefore = ByValue(Export(home_, kTop));
  const int code = Restore(set_);
  ASSERT_EQ(code, 0) << Log("DbgRestore.log") << Log("restore.log");
  {
    // What names A's installation or A's system root names B's after the restore.
    std::string convertedRoots = rootsA_;
    for (const auto& [from, to] : {std::pair{Install().string(), installB_.string()},
                                   std::pair{SysRoot().string(), b_->SysRoot().string()}})
      for (size_t at; (at = convertedRoots.find(from)) != std::string::npos;)
        convertedRoots.replace(at, from.size(), to);
    const auto regA = ByValue(convertedRoots), regB = ByValue(Export(home_, kTop));
    std::map<std::string, int> names;
    for (const auto* m : {&regA, &regB, &regBBefore})
      for (const auto& [n, v] : *m) names[n];
    auto at = [](const std::map<std::string, std::string>& m, const std::string& n) {
      return m.count(n) ? m.at(n) : std::string("<none>");
    };
    auto quoted = [](const std::string& v) { return "\"" + v + "\""; };
    const std::string top = std::string("[") + kTop;
    // Every value the restore does not take over as the set has it, with what it must be.
    const std::map<std::string, std::function<void(const std::string& name, const std::string& got)>> exceptions = {
        // The desktop agent follows the main product's folders.
        {top + "\\Consolier\\PathName]\\\"LogPath\"",
         [&](const std::string& n, const std::string& got) {
           EXPECT_EQ(got, quoted(Query(std::string(kSetting) + "\\Log", "LogFolder"))) << n;
         }},
        // The agent's box of its own stays B's.
        {top + "\\Consolier\\PathName]\\\"MsgBoxPath\"",
         [&](const std::string& n, const std::string& got) {
           EXPECT_EQ(got, quoted((installB_ / "Consolier" / "MsgBox").string())) << n;
         }},
        // The product information stays B's; the restore adds its date.
        {top + "\\Korvane\\ProductsInfo]\\\"BackupDate\"",
         [&](const std::string& n, const std::string& got) { EXPECT_EQ(got, at(regBBefore, n)) << n; }},
        {top + "\\Korvane\\ProductsInfo]\\\"RestoreDate\"",
         [&](const std::string& n, const std::string& got) {
           EXPECT_EQ(at(regBBefore, n), "<none>");
           EXPECT_EQ(got.size(), 16u) << got;
           EXPECT_EQ(got.find_first_not_of("\"0123456789"), std::string::npos) << got;
         }},
        // Re-enciphered under B's key.
        {top + "\\Korvane\\Setting]\\\"MasterID\"",
         [&](const std::string& n, const std::string& got) {
           EXPECT_NE(got, at(regA, n));
           EXPECT_EQ(Decoded(Query(kSetting, "MasterID")), "master-7") << n;
         }},
    };
    std::string unexpected;
    for (const auto& [n, unused] : names) {
      const auto e = exceptions.find(n);
      if (e != exceptions.end()) e->second(n, at(regB, n));
      else if (at(regA, n) != at(regB, n)) unexpected += n + "\n  A: " + at(regA, n) + "\n  B: " + at(regB, n) + "\n";
    }
    EXPECT_EQ(unexpected, "");
    EXPECT_GT(regA.size(), 200u);
    EXPECT_NE(regA.count(top + "\\Korvane\\Setting\\Typed]\\\"Blob\""), 0u);

    // The definition files byte for byte but for the stored passwords, and
    // the own address of the nets, which becomes one of this machine's.
    ASSERT_FALSE(filesA_["mail/OutWaiting"].empty());
    const auto secretsB = StoredPasswords(installB_);
    korv::helpers::CKorvProfile netB((installB_ / "lib/Network/network.dat").string());
    const std::string own = netB.GetString("Own", "Addr", "");
    EXPECT_TRUE(OwnAddresses().count(own)) << own;
    std::string fdiffs;
    for (auto [d, treeA] : filesA_) {
      if (d == "lib") {
        std::string& net = treeA["Network/network.dat"];
        const size_t addr = net.find("[Own]\r\nAddr=\r\n");
        ASSERT_NE(addr, std::string::npos);
        net.insert(addr + 12, own);
      }
      const auto treeB = fs::exists(installB_ / d) ? Tree(installB_ / d) : std::map<std::string, std::string>{};
      for (const auto& [rel, bytes] : treeA)
        if (!treeB.count(rel)) fdiffs += d + "/" + rel + " missing\n";
        else if (Masked(bytes, secretsA_) != Masked(treeB.at(rel), secretsB)) fdiffs += d + "/" + rel + " differs\n";
      for (const auto& [rel, bytes] : treeB)
        if (!treeA.count(rel)) fdiffs += d + "/" + rel + " added\n";
    }
    EXPECT_EQ(fdiffs, "");
    // The waiting mail is in B's own box.
    EXPECT_EQ(Query(std::string(kTop) + "\\Korvane\\Mail\\Path", "MsgBoxPath"), (installB_ / "mail").string());
    std::string smtp;
    std::vector<std::string> sections;
    netB.GetSectionNames(sections);
    for (const auto& sec : sections)
      if (netB.GetString(sec, "SMTPServer", "") == "smtp.example.jp") smtp = netB.GetString(sec, "SMTPPassword", "");
    EXPECT_EQ(Decoded(smtp), "smtp-pw");
  }
  // Gone, for the service to copy again from the restored lib and data.
  EXPECT_FALSE(fs::exists(installB_ / "service/lib"));
  EXPECT_FALSE(fs::exists(installB_ / "service/data"));
  EXPECT_TRUE(fs::exists(installB_ / "service"));
  EXPECT_NE(Log("DbgRestore.log").find("iResult=0\r\n"), std::string::npos);
  // Typed values byte for byte, and the stored passwords readable under
  // B's own key, which the restore left as it was.
  EXPECT_EQ(Export(home_, std::string(kSetting) + "\\Typed"), typedA_);
  // Path values come over with A's installation folder and system root turned into B's.
  std::string converted = settingA_;
  for (const auto& [from, to] : {std::pair{Install().string(), installB_.string()},
                                 std::pair{SysRoot().string(), b_->SysRoot().string()}})
    for (size_t at; (at = converted.find(from)) != std::string::npos;) converted.replace(at, from.size(), to);
  auto exA = ByKey(converted), exB = ByKey(Export(home_, kSetting));
  // Re-enciphered under B's key (checked below) and B's own web position.
  for (auto* m : {&exA, &exB})
    for (auto& [key, lines] : *m) {
      std::string kept;
      std::istringstream in(lines);
      for (std::string l; std::getline(in, l);)
        if (l.rfind("\"MasterID\"=", 0) != 0 && l.rfind("\"OwnWebPosition\"=", 0) != 0) kept += l + "\n";
      lines = kept;
    }
  EXPECT_EQ(Differences(exA, exB), "");
  EXPECT_EQ(exA, exB);
  EXPECT_EQ(ReadFileBytes(korv::strcipher::KeyFile()), ownKey);
  EXPECT_EQ(Decoded(Query(kSetting, "MasterID")), "master-7");
  TKorvNetUserList users((installB_ / "lib/group/userlib.dat").string());
  users.Load();
  bool found = false;
  for (int i = 0; i < users.Count(); ++i)
    if (users[i]->Name == "担当者") {
      found = true;
      EXPECT_EQ(Decoded(static_cast<TKorvNetUser*>(users[i])->Password), "user-pw");
    }
  EXPECT_TRUE(found);
  // No saved copies or pending snapshot are left.
  for (const auto& e : fs::recursive_directory_iterator(installB_))
    EXPECT_EQ(e.path().filename().string().find("_Back"), std::string::npos) << e.path();
  EXPECT_FALSE(fs::exists(installB_ / "temp" / "RestorePending"));
}

// The tray launcher's schedules are in every set (the fixture's backup
// holds one, checked back above with the rest of the folders); what a set
// leaves out of the installation's settings the backup names.
TEST_F(RestoreRoundTripTest, TheBackupNamesTheSettingsFoldersItLeavesOut) {
  EXPECT_NE(backupLogA_.find("の次のフォルダの設定は、このバックアップファイルに含まれていません:"), std::string::npos)
      << backupLogA_;
  // The desktop agent's notice templates lie in a folder no set holds.
  EXPECT_NE(backupLogA_.find("　" + (Install() / "Consolier" / "Data").string() + "\r\n"), std::string::npos) << backupLogA_;
  for (const char* held : {"lib/group", "launcher", "data/Template", "log", "service/lib/group"})
    EXPECT_EQ(backupLogA_.find("　" + (Install() / held).string() + "\r\n"), std::string::npos) << held;
}

// A set on a medium nobody may write (a read-only mount): the state before
// the restore is kept in the installation's own temp folder, said in the
// result log, and can be restored in its turn.
TEST_F(RestoreRoundTripTest, ASetOnAReadOnlyMountIsRestoredWithItsSafetyBackupInTheInstallationsTemp) {
  ShareTransferKey();
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
  const fs::path medium = home_ / "medium";
  fs::create_directories(medium);
  fs::copy_file(set_, medium / "full.exp");
  ASSERT_EQ(::mount(medium.c_str(), medium.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{medium};
  ASSERT_EQ(::mount(nullptr, medium.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  ASSERT_NE(::access(medium.c_str(), W_OK), 0);
  const auto before = Tree(installB_ / "lib" / "group");
  ASSERT_EQ(Restore(medium / "full.exp"), 0) << Log("restore.log") << Log("DbgRestore.log");
  const fs::path safety = installB_ / "temp" / "RestoreTempBackup.exp";
  ASSERT_TRUE(fs::exists(safety));
  EXPECT_FALSE(fs::exists(medium / "RestoreTempBackup.exp"));
  EXPECT_NE(Log("restore.log").find("現在の設定情報を " + safety.string() + " に保存します"), std::string::npos)
      << Log("restore.log");
  EXPECT_EQ(RunProg({"cabextract", "-t", safety.string()}, home_), 0);
  EXPECT_TRUE(fs::exists(installB_ / "launcher" / "lancher.txt"));
  EXPECT_NE(Differences(before, Tree(installB_ / "lib" / "group")), "");
  // Restored in its turn, it puts B's own users and nets back.
  ASSERT_EQ(Restore(safety), 0) << Log("restore.log") << Log("DbgRestore.log");
  EXPECT_EQ(Differences(before, Tree(installB_ / "lib" / "group")), "");
}

// Whatever the modes of the set's files and of the files they replace, and
// the umask of the restore, each restored file gets a file's mode and the
// group korvane; the user file is never readable by others. The set itself
// is the user's alone.
TEST_F(RestoreRoundTripTest, RestoredFilesTakeTheModeOfTheirKind) {
  ShareTransferKey();
  EXPECT_EQ(fs::status(set_).permissions() & fs::perms(077), fs::perms::none) << set_;
  // B's files were left wide by an older writer.
  for (const char* f : {"lib/group/userlib.dat", "lib/Network/network.dat", "lib/group/group.001"})
    ASSERT_EQ(::chmod((installB_ / f).c_str(), 0644), 0) << f;
  const mode_t saved = ::umask(022);
  const int code = Restore(set_);
  ::umask(saved);
  ASSERT_EQ(code, 0) << Log("DbgRestore.log") << Log("restore.log");
  const long group = korv::KorvaneGid();
  size_t checked = 0;
  for (const char* d : {"lib", "data", "launcher"}) {
    if (!fs::exists(installB_ / d)) continue;
    for (const auto& e : fs::recursive_directory_iterator(installB_ / d)) {
      if (!e.is_regular_file()) continue;
      struct stat st {};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0660u) << e.path();
      if (group >= 0 && ::geteuid() == 0) EXPECT_EQ(st.st_gid, static_cast<gid_t>(group)) << e.path();
      ++checked;
    }
  }
  EXPECT_GT(checked, 10u);
  EXPECT_EQ(fs::status(installB_ / "lib/group/userlib.dat").permissions() & fs::perms::others_all, fs::perms::none);
  // The restore's own logs in the installation's log folder: files as well.
  for (const char* f : {"restore.log", "DbgRestore.log"})
    EXPECT_EQ(fs::status(fs::path(logB_) / f).permissions(), fs::perms(0660)) << f;
}

TEST_F(RestoreRoundTripTest, WithoutTheTransferKeyPasswordsComeBackEmptyAndTheUserIsTold) {
  fs::remove(korv::strcipher::TransferKeyFile());
  // B's service folders are links to folders outside the installation:
  // neither they nor what they point at are touched.
  const fs::path outside = home_ / "outside";
  for (const char* d : {"lib/group", "data"}) fs::create_directories(outside / d);
  WriteFileBytes(outside / "lib/group/group.001", "not the installation's\r\n");
  WriteFileBytes(outside / "data/aliaslst.dat", "not the installation's\r\n");
  fs::create_directories(installB_ / "service");
  fs::remove_all(installB_ / "service/lib");
  fs::remove_all(installB_ / "service/data");
  fs::create_directory_symlink(outside / "lib", installB_ / "service/lib");
  fs::create_directory_symlink(outside / "data", installB_ / "service/data");
  ASSERT_EQ(Restore(set_), 0) << Log("DbgRestore.log");
  EXPECT_EQ(Query(kSetting, "MasterID"), "");
  EXPECT_NE(Log("restore.log").find("パスワードを再度入力してください"), std::string::npos);
  // Each one is named: the registry's by key and value, the files' by file, section and key.
  EXPECT_NE(Log("restore.log").find("★HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\MasterID"),
            std::string::npos)
      << Log("restore.log");
  EXPECT_NE(Log("restore.log").find("★group/userlib.dat [担当者] Password"), std::string::npos) << Log("restore.log");
  EXPECT_EQ(Export(home_, std::string(kSetting) + "\\Typed"), typedA_);
  EXPECT_TRUE(fs::is_symlink(installB_ / "service/lib"));
  EXPECT_TRUE(fs::is_symlink(installB_ / "service/data"));
  EXPECT_EQ(ReadFileBytes(outside / "lib/group/group.001"), "not the installation's\r\n");
  EXPECT_EQ(ReadFileBytes(outside / "data/aliaslst.dat"), "not the installation's\r\n");
  EXPECT_FALSE(fs::exists(outside / "lib_Back"));
}

TEST_F(RestoreRoundTripTest, AFailingRegistryImportPutsFilesAndRegistryBack) {
  ShareTransferKey();
  // The set's message box inside B, made by B's folder batch: gone again after the failure.
  const fs::path setBox = installB_ / "setbox";
  WriteFileBytes(installB_ / "program" / "MakeDir.bat",
                 korv::codec::TextToCp932("mkdir \"%MsgBoxDir%\\送信待機箱\"\r\nmkdir \"%MsgBoxDir%\\一時受信\\MAIL\"\r\n"));
  const std::string boxA = Install().string() + "/mail";
  const fs::path bad = Altered("bad.exp", [&](const fs::path& d) {
    for (const auto& e : fs::recursive_directory_iterator(d)) {
      if (!e.is_regular_file()) continue;
      std::string t = ReadFileBytes(e.path());
      for (size_t at; (at = t.find(boxA)) != std::string::npos;) t.replace(at, boxA.size(), setBox.string());
      WriteFileBytes(e.path(), t);
    }
    for (const auto& e : fs::recursive_directory_iterator(d)) {
      const std::string n = e.path().filename().string();
      if (e.path().extension() != ".reg" || n.find("REGTEST") != std::string::npos) continue;
      std::string t = ReadFileBytes(e.path());
      const size_t at = t.find("\r\n[", 10);
      ASSERT_NE(at, std::string::npos);
      t.insert(at + 2, "\"Broken\"=hex:zz\r\n");
      WriteFileBytes(e.path(), t);
      break;
    }
  });
  const auto libBefore = Tree(installB_ / "lib");
  const std::string regBefore = Export(home_, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft");
  Restore(bad);
  const std::string result = Log("restore.log");
  EXPECT_NE(result.find("リストア前の設定に戻しました"), std::string::npos) << result << Log("DbgRestore.log");
  EXPECT_NE(Log("DbgRestore.log").find("Use MakeDir.bat"), std::string::npos);
  EXPECT_NE(Log("DbgRestore.log").find("RemoveDirectory()=SUCCESS : " + setBox.string() + "\r\n"), std::string::npos)
      << Log("DbgRestore.log");
  EXPECT_FALSE(fs::exists(setBox));
  EXPECT_EQ(Differences(libBefore, Tree(installB_ / "lib")), "");
  EXPECT_EQ(Differences(ByKey(regBefore), ByKey(Export(home_, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft"))), "");
}

TEST_F(RestoreRoundTripTest, AFileThatCannotBeCopiedPutsFilesAndRegistryBack) {
  ShareTransferKey();
  // A folder where the set has the net file: its copy fails half way
  // through the definition files.
  ASSERT_TRUE(korv::test::RemoveDefaultFile(installB_, "lib/group/group.001"));
  fs::create_directories(installB_ / "lib/group/group.001");
  WriteFileBytes(installB_ / "lib/group/group.001/inside.txt", "kept\r\n");
  const auto libBefore = Tree(installB_ / "lib");
  const std::string regBefore = Export(home_, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft");
  Restore(set_);
  const std::string result = Log("restore.log");
  EXPECT_NE(Log("DbgRestore.log").find("iResult=484\r\n"), std::string::npos) << Log("DbgRestore.log");
  EXPECT_NE(result.find("リストア前の設定に戻しました"), std::string::npos) << result;
  EXPECT_EQ(Differences(libBefore, Tree(installB_ / "lib")), "");
  EXPECT_EQ(Differences(ByKey(regBefore), ByKey(Export(home_, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft"))), "");
  for (const auto& e : fs::recursive_directory_iterator(installB_))
    EXPECT_EQ(e.path().filename().string().find("_Back"), std::string::npos) << e.path();
  EXPECT_FALSE(fs::exists(installB_ / "temp" / "RestorePending"));
}

TEST_F(RestoreRoundTripTest, ANetOnlyRestoreTakesTheNetsAndLeavesTheRegistry) {
  ShareTransferKey();
  {
    TKorvStoreTurn turn494(kEnvRecord);  // loaded and saved as one writer
    TKorvOption o;
    o.Load();
    o.MasterID = TKorvCrypt().Encode("b-master");
    o.Save();
  }
  const std::string settingBefore = Export(home_, kSetting);
  ASSERT_EQ(Restore(set_, {"-im", "net"}), 0) << Log("DbgRestore.log");
  EXPECT_EQ(Export(home_, kSetting), settingBefore);
  EXPECT_FALSE(korv::reg::Key::Exists(std::string(kSetting) + "\\Typed"));
  EXPECT_EQ(Decoded(Query(kSetting, "MasterID")), "b-master");
  TKorvNetUserList users((installB_ / "lib/group/userlib.dat").string());
  users.Load();
  bool found = false;
  for (int i = 0; i < users.Count(); ++i)
    if (users[i]->Name == "担当者") {
      found = true;
      EXPECT_EQ(Decoded(static_cast<TKorvNetUser*>(users[i])->Password), "user-pw");
    }
  EXPECT_TRUE(found);
}

// The restore onto another folder of the same machine while the backed-up
// installation A still stands there with its boxes, and while the desktop
// console of a third installation runs: B takes only its own folders, and
// only a console of B's own agent stops a restore.
TEST_F(RestoreRoundTripTest, BesideTheOldInstallationEveryFolderIsThisInstallationsOwn) {
  ShareTransferKey();
  const fs::path sysB = b_->SysRoot();
  const std::string a = Install().string();
  const auto mailA = Tree(Install() / "mail");
  // Every installation's console program is a link into one build, as
  // korvinit makes them; a stand-in console is linked the same way.
  const fs::path console = home_ / "build" / "deskconsole";
  fs::create_directories(console.parent_path());
  fs::copy_file("/bin/sleep", console);
  auto linkConsole = [&](const fs::path& install) {
    const fs::path l = install / "Consolier" / "Program" / "deskconsole";
    fs::remove(l);
    fs::create_symlink(console, l);
    return l;
  };
  // A third installation, under its own system root, runs its console.
  korv::test::TempInstallation third(false);
  const fs::path installC = third.Base() / "KorvThird";
  ASSERT_TRUE(korv::test::KorvinitCreate(installC));
  korv::SpawnOptions co;
  co.env = {{"KORVANE_SYSROOT", third.SysRoot().string()}};
  auto consoleC = korv::Process::Spawn({linkConsole(installC).string(), "120"}, co);
  ASSERT_TRUE(consoleC);
  ::setenv("KORVANE_SYSROOT", sysB.c_str(), 1);
  TKorvRegDat::Reset();
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::test::ProcessState(consoleC->Pid()) == 'S'; }));

  ASSERT_EQ(Restore(set_), 0) << Log("DbgRestore.log") << Log("restore.log");
  // No value of B's registry names a folder of A: its installation or its
  // system root (the lamp drivers' folder, the speech files' one).
  const auto regB = ByValue(Export(home_, kTop));
  std::string intoA;
  for (const std::string& root : {a, inst_->SysRoot().string()})
    for (const auto& [name, value] : regB)
      if (value.find(root + "/") != std::string::npos || value.find(root + "\"") != std::string::npos ||
          value.find(root + "\\\\") != std::string::npos)
        intoA += name + " = " + value + "\n";
  EXPECT_EQ(intoA, "");
  EXPECT_EQ(Query(std::string(kTop) + "\\Korvane\\Setting\\Other", "NetlampdrvPath"), (sysB / "system").string());
  // Nothing restored points outside B: the result log names no value.
  EXPECT_EQ(Log("restore.log").find("このインストールの外を指しています"), std::string::npos) << Log("restore.log");
  const std::string boxB = (installB_ / "mail").string();
  // The mail transfer's box follows the main product's; the desktop agent
  // keeps its box of its own, where its receiver finds its folders.
  for (const char* key : {"\\Korvane\\Mail\\Path", "\\MailTransfer\\PathName"})
    EXPECT_EQ(Query(std::string(kTop) + key, "MsgBoxPath"), boxB) << key;
  EXPECT_EQ(Query(std::string(kTop) + "\\Consolier\\PathName", "MsgBoxPath"), (installB_ / "Consolier" / "MsgBox").string());
  EXPECT_EQ(Query(std::string(kTop) + "\\Korvane\\Mail", "OutBox"), (installB_ / "mail" / "OutBox").string());
  // The waiting mail of the set went into B's box.
  EXPECT_EQ(Tree(installB_ / "mail/OutWaiting").size(), filesA_["mail/OutWaiting"].size());

  // B's programs use B's boxes: the mail box program files a mail into
  // B's OutBox, the service makes its error mail box below B's box folder
  // when it starts, and the line daemon keeps there the copy of a mail the
  // server refused.
  ASSERT_EQ(RunProg({(installB_ / "program" / "msgboxcmd").string(), "-t", "taro@example.jp", "-r", "kanshi@example.jp", "-s",
                     "B から", "-h", "本文", "-b", "OutBox"},
                    home_),
            0)
      << ReadFileBytes(home_ / "err.txt");
  EXPECT_EQ(Tree(installB_ / "mail/OutBox").size(), 1u);
  ASSERT_TRUE(korv::test::UseOwnAgentPort(installB_));
  // The line daemon copies only a mail that asks for its confirmation.
  ASSERT_TRUE(korv::test::UseWebConfirmation(installB_, "mdn.example.test"));
  auto sink = korv::test::SmtpSink::Start(home_ / "sink");
  ASSERT_TRUE(sink);
  ASSERT_TRUE(korv::test::UseMailSink(installB_, sink->Port()));
  fs::remove_all(installB_ / "mail" / "SendErrMail");
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(home_ / "svc.out", true);
  so.stderrSpec = korv::StdioSpec::ToFile(home_ / "svc.out", true);
  auto svc = korv::Process::Spawn({(installB_ / "program" / "korvanesvc").string(), "001"}, so);
  ASSERT_TRUE(svc);
  auto smain = [&] { return korv::codec::TextFromCp932(ReadFileBytes(installB_ / "log" / "smain.log")); };
  EXPECT_TRUE(korv::test::WaitFor([&] { return smain().find("main loop start.") != std::string::npos; }, 120s)) << smain();
  EXPECT_TRUE(fs::is_directory(installB_ / "mail" / "SendErrMail"));
  // The sink refuses every recipient of bounce.test for good.
  const fs::path body = installB_ / "temp" / "refused.txt";
  WriteFileBytes(body, "Subject: B refused\r\n\r\nnot taken\r\n");
  ASSERT_EQ(RunProg({(installB_ / "program" / "dialcmd").string(), "-e", "kanshi@bounce.test", "-mdn", "ON", "-mdw",
                     "-fm", body.string()},
                    home_),
            0)
      << ReadFileBytes(home_ / "err.txt");
  auto copies = [&] {
    const fs::path box = installB_ / "mail" / "SendErrMail";
    return fs::is_directory(box) ? Tree(box) : std::map<std::string, std::string>();
  };
  // The daemon writes the copy aside and renames it: its name says it is whole.
  EXPECT_TRUE(korv::test::WaitFor(
      [&] {
        const auto c = copies();
        return c.size() == 1 && c.begin()->first.rfind("MSER_", 0) == 0;
      },
      60s))
      << smain();
  for (const auto& [name, bytes] : copies()) {
    EXPECT_EQ(name.rfind("MSER_", 0), 0u) << name;
    EXPECT_NE(bytes.find("B refused"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("not taken"), std::string::npos) << bytes;
  }
  svc->Terminate(60000, SIGTERM);
  // A's boxes are as they were.
  EXPECT_EQ(Differences(mailA, Tree(Install() / "mail")), "");

  // A console of B's own agent stops the next restore; the other one did not.
  auto consoleB = korv::Process::Spawn({linkConsole(installB_).string(), "120"}, {});
  ASSERT_TRUE(consoleB);
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::test::ProcessState(consoleB->Pid()) == 'S'; }));
  EXPECT_EQ(Restore(set_), 213);
  EXPECT_NE(Log("DbgRestore.log").find("KorCheckService()=CANCEL_SILENT"), std::string::npos);
  consoleB->Kill(SIGKILL);
  consoleB->Wait(5000);
  consoleC->Kill(SIGKILL);
  consoleC->Wait(5000);
}

}  // namespace

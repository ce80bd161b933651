// regtool: the real program on an installation made by the real korvinit,
// as root and as an ordinary account; getfacl reads what it set.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

struct Outcome {
  int code = -1;
  std::string out;
};

Outcome Shell(const std::string& cmd) {
  Outcome o;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  const int st = ::pclose(p);
  o.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

// The entries of one account ("user:<name>:" and "default:user:<name>:").
std::vector<std::string> Entries(const fs::path& p, const std::string& name) {
  std::vector<std::string> out;
  const Outcome o = Shell("getfacl -cp '" + p.string() + "' 2>/dev/null");
  size_t start = 0;
  while (start < o.out.size()) {
    size_t end = o.out.find('\n', start);
    if (end == std::string::npos) end = o.out.size();
    const std::string l = o.out.substr(start, end - start);
    if (l.starts_with("user:" + name + ":") || l.starts_with("default:user:" + name + ":")) {
      const size_t tab = l.find_first_of("\t#");
      out.push_back(tab == std::string::npos ? l : l.substr(0, l.find_last_not_of(" \t", tab - 1) + 1));
    }
    start = end + 1;
  }
  return out;
}

class RegTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "regtool sets ACLs as root";
    if (Shell("command -v getfacl").code != 0) GTEST_SKIP() << "getfacl (package acl) is not installed";
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    // The desktop agent korvinit installs beside the product.
    bnm_ = Install() / "Consolier";
    fs::create_directories(Install() / "log" / "sub");
    WriteFileBytes(Install() / "log" / "sub" / "a.log", "x");
    db_ = korv::SysRoot() / "registry.db";
  }
  const fs::path& Install() const { return inst_->Install(); }
  // regtool.ini is the administrator's own file: korvinit ships none.
  void Ini(const std::string& mask, const std::string& root, int silent) {
    WriteFileBytes(bnm_ / "Program" / "regtool.ini",
                   "[Property]\r\nUserCount=2\r\nUserName0=nobody\r\nUserName1=daemon\r\nAccessMask=" + mask +
                       "\r\nRootKeyCount=1\r\nRootKeyEntry0=" + root + "\r\nSetOnlyRoot=0\r\nSilentMode=" +
                       std::to_string(silent) + "\r\n");
  }
  Outcome Run(const std::string& args = {}, const std::string& as = {}) {
    // Started as an operator starts it: through the installation's program folder.
    return Shell("env -u DISPLAY -u WAYLAND_DISPLAY " + as + " '" + (Install() / "program" / "regtool").string() +
                 "' " + args + " 2>&1");
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  fs::path bnm_, db_;
};

using V = std::vector<std::string>;

TEST_F(RegTool, OneEntryPerAccountOnTheRegistryAndTheListedFolders) {
  const std::string root = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
  Ini("KEY_READ", root, 0);
  // An earlier explicit entry of an account is replaced, not added to.
  ASSERT_EQ(Shell("setfacl -m u:daemon:rwx '" + db_.string() + "'").code, 0);

  // Without administrator rights nothing changes.
  const Outcome plain = Run({}, "setpriv --reuid=65534 --regid=65534 --clear-groups");
  EXPECT_EQ(plain.code, 1) << plain.out;
  EXPECT_EQ(Entries(db_, "nobody"), V{});
  EXPECT_EQ(Entries(db_, "daemon"), V{"user:daemon:rwx"});

  const Outcome r = Run();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "★ ルートレジストリキー一覧 \n" + root + "\n★ 付与する権限：読み取り権限\n★ ユーザ ごとの権限設定結果\n"
                   "ユーザ nobody に対する権限設定：成功\nユーザ daemon に対する権限設定：成功\n");
  EXPECT_EQ(Entries(db_, "nobody"), V{"user:nobody:r--"});
  EXPECT_EQ(Entries(db_, "daemon"), V{"user:daemon:r--"});
  // The shipped folder list, filled with the product's folders: the folder,
  // what is in it, and what will be made in it.
  EXPECT_EQ(Entries(Install() / "log", "nobody"), (V{"user:nobody:rwx", "default:user:nobody:rwx"}));
  EXPECT_EQ(Entries(Install() / "log" / "sub" / "a.log", "nobody"), V{"user:nobody:rw-"});
  EXPECT_EQ(Entries(bnm_ / "MsgBox", "daemon"), (V{"user:daemon:rwx", "default:user:daemon:rwx"}));
  // The agent's log folder is the product's, as the environment settings hand it over.
  EXPECT_EQ(Entries(Install() / "log", "daemon"), (V{"user:daemon:rwx", "default:user:daemon:rwx"}));
  EXPECT_EQ(Entries(Install() / "Record", "nobody"), (V{"user:nobody:r-x", "default:user:nobody:r-x"}));
  // That list is the installation's own copy, not a link into the build.
  const fs::path list = Install() / "program" / "rudEVORE.zod";
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(list)));
  EXPECT_EQ(fs::status(list).permissions() & fs::perms::all, fs::perms(0644));
  for (const auto& e : fs::directory_iterator(bnm_ / "Temp")) ADD_FAILURE() << "left behind: " << e.path();

  // A lower-case mask grants full access; "-username" as the last argument changes nothing.
  const Outcome full = Run("-accessmask key_read -silentmode -username");
  EXPECT_EQ(full.code, 0) << full.out;
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(Entries(db_, "nobody"), V{"user:nobody:rw-"});
  EXPECT_EQ(Entries(db_, "daemon"), V{"user:daemon:rw-"});

  // An unknown account and a missing key fail, the others are still set.
  const Outcome bad = Run("-username nobody,no-such-user -rootkey 'SOFTWARE\\Vantora soft\\Nowhere' -accessmask KEY_WRITE");
  EXPECT_EQ(bad.code, 2) << bad.out;
  Ini("KEY_WRITE", "SOFTWARE\\Vantora soft\\Nowhere", 0);
  const Outcome missing = Run("-username nobody,no-such-user");
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.out.find("ユーザ nobody に対する権限設定：失敗\nユーザ no-such-user に対する権限設定：失敗\n"), std::string::npos)
      << missing.out;
  EXPECT_NE(missing.out.find("★ 付与する権限：書き込み権限\n"), std::string::npos);

  // A regtool.ini beside the path it was started by comes first.
  WriteFileBytes(Install() / "program" / "regtool.ini",
                 "[Property]\r\nUserCount=1\r\nUserName0=nobody\r\nAccessMask=KEY_READ\r\nRootKeyCount=1\r\n"
                 "RootKeyEntry0=" + root + "\r\nSilentMode=0\r\n");
  const Outcome beside = Run();
  EXPECT_EQ(beside.code, 0) << beside.out;
  EXPECT_NE(beside.out.find("★ 付与する権限：読み取り権限\n★ ユーザ ごとの権限設定結果\nユーザ nobody に対する権限設定：成功\n"),
            std::string::npos)
      << beside.out;
  fs::remove(Install() / "program" / "regtool.ini");

  // No settings file: nothing is done.
  fs::remove(bnm_ / "Program" / "regtool.ini");
  EXPECT_EQ(Run().code, 1);
}


// A damaged count (millions of accounts) reads the entries the file holds
// and one empty name for the rest: the run ends at once, sets the named
// accounts and still fails for the missing ones.
TEST_F(RegTool, ACountPastTheFileEndsAtOnceAndFailsForTheMissingEntries) {
  const std::string root = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
  WriteFileBytes(bnm_ / "Program" / "regtool.ini",
                 "[Property]\r\nUserCount=77777772\r\nUserName0=nobody\r\nusername2=daemon\r\nAccessMask=KEY_READ\r\n"
                 "RootKeyCount=1\r\nRootKeyEntry0=" + root + "\r\nSetOnlyRoot=1\r\nSilentMode=0\r\n");
  const auto start = std::chrono::steady_clock::now();
  const Outcome r = Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.code, 2) << r.out;
  // One empty name for all past the file's last entry, then the run's end line.
  EXPECT_NE(r.out.find("★ ユーザ ごとの権限設定結果\nユーザ nobody に対する権限設定：成功\n"
                       "ユーザ  に対する権限設定：失敗\nユーザ daemon に対する権限設定：成功\n"
                       "ユーザ  に対する権限設定：失敗\nregtool: ended with exit code 2\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Entries(db_, "nobody"), V{"user:nobody:r--"});
  EXPECT_EQ(Entries(db_, "daemon"), V{"user:daemon:r--"});
}

}  // namespace

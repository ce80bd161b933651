// Libraries load only from a real file that no one but root or this
// process's user can have placed, whatever links lead to it; a member of
// the group can write the system folder, so what lies there itself is
// refused.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "korv/filemode.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/trustedlib.h"

namespace korv {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kMember = 65534;  // some other account of the machine

class TrustedLibTest : public test::KorvTest {
 protected:
  void SetUp() override {
    test::KorvTest::SetUp();
    safe_ = SysRoot().parent_path() / "safe";
    fs::create_directories(safe_);
    ::chmod(safe_.c_str(), 0755);
  }
  // A copy of the probe at p, with this mode.
  static fs::path Copy(const fs::path& p, mode_t mode) {
    fs::create_directories(p.parent_path());
    fs::copy_file(KORV_TRUSTED_PROBE, p, fs::copy_options::overwrite_existing);
    ::chmod(p.c_str(), mode);
    return p;
  }
  // Loads path and calls the probe: 42, or -1 with the reason in why.
  static int Run(const fs::path& path, std::string* why) {
    void* h = LoadTrustedLibrary(path, why);
    if (!h) return -1;
    auto fn = reinterpret_cast<int (*)()>(::dlsym(h, "korv_trusted_probe"));
    const int r = fn ? fn() : -2;
    ::dlclose(h);
    return r;
  }
  fs::path safe_;
};

TEST_F(TrustedLibTest, TheBuiltLibraryLoadsDirectlyAndThroughALinkInTheSystemFolder) {
  std::string why;
  EXPECT_EQ(Run(KORV_TRUSTED_PROBE, &why), 42) << why;
  // The system folder is the group's (2770): a link there to a safe file is fine.
  const fs::path sys = SystemDir();
  ASSERT_TRUE(files::MakeFolder(sys));
  struct stat st{};
  ASSERT_EQ(::stat(sys.c_str(), &st), 0);
  ASSERT_NE(st.st_mode & S_IWGRP, 0u);
  fs::create_symlink(KORV_TRUSTED_PROBE, sys / "probe.dll");
  EXPECT_EQ(Run(sys / "probe.dll", &why), 42) << why;
  // A sticky folder open to all (/tmp) on the way is no hole.
  const fs::path sticky = safe_ / "sticky";
  fs::create_directories(sticky);
  ::chmod(sticky.c_str(), 01777);
  const fs::path inner = sticky / "own";
  fs::create_directories(inner);
  ::chmod(inner.c_str(), 0755);
  EXPECT_EQ(Run(Copy(inner / "probe.so", 0755), &why), 42) << why;
}

TEST_F(TrustedLibTest, WhatAnotherAccountCouldHavePlacedIsRefusedWithTheReason) {
  const fs::path sys = SystemDir();
  ASSERT_TRUE(files::MakeFolder(sys));
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    std::string reason;
  };
  const fs::path open = safe_ / "open";
  const Case cases[] = {
      {"a file dropped in the system folder",
       [&] { return Copy(sys / "voiceboard.dll", 0755); }, "writable by group or others"},
      {"a file of another account",
       [&] {
         const fs::path p = Copy(safe_ / "theirs.so", 0755);
         EXPECT_EQ(::chown(p.c_str(), kMember, static_cast<gid_t>(-1)), 0);
         return p;
       },
       "owned by uid 65534"},
      {"a file the group may write", [&] { return Copy(safe_ / "shared.so", 0775); }, "writable by group or others"},
      {"a safe folder inside one the group may write",
       [&] {
         fs::create_directories(open / "inner");
         ::chmod(open.c_str(), 0775);
         ::chmod((open / "inner").c_str(), 0755);
         return Copy(open / "inner" / "probe.so", 0755);
       },
       open.string() + ": writable by group or others"},
      {"a link in the system folder to a member's file",
       [&] {
         const fs::path p = Copy(safe_ / "member.so", 0755);
         EXPECT_EQ(::chown(p.c_str(), kMember, static_cast<gid_t>(-1)), 0);
         fs::create_symlink(p, sys / "linked.dll");
         return sys / "linked.dll";
       },
       "(reached by " + (sys / "linked.dll").string() + ")"},
      {"a relative name", [] { return fs::path("lib/probe.so"); }, "not an absolute path"},
      {"a missing file", [&] { return safe_ / "none.so"; }, "not found"},
      {"a folder", [&] { return safe_; }, "not a plain file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = c.make();
    std::string why;
    EXPECT_EQ(Run(p, &why), -1);
    EXPECT_NE(why.find("refused to load"), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(UntrustedLibrary(p).empty(), false);
  }
}

}  // namespace
}  // namespace korv

// Small shared helpers: command-line words, COM port devices, the system
// folder and the service-name lookup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "korv/cmdline.h"
#include "korv/registry.h"
#include "korv/serial.h"
#include "korv/services.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace korv {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A quoted span keeps its blanks and its quotes are dropped, even in mid-word: a"b c"d gives the
// one word ab cd. Inside a span a doubled quote stands for one quote, while an empty pair by
// itself still yields an empty word. Backslashes are ordinary characters, so Windows paths
// survive, and an unclosed quote runs to the end of the text.
TEST(SplitCommandWords, Table) {
  struct Case {
    std::string text;
    Args want;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog\t a  ", {"prog", "a"}},
      {"\"C:\\Program Files\\x.exe\" -m \"two words\"", {"C:\\Program Files\\x.exe", "-m", "two words"}},
      {"a\"b c\"d", {"ab cd"}},
      {"prog \"\" end", {"prog", "", "end"}},
      {"say \"he said \"\"hi\"\"\"", {"say", "he said \"hi\""}},
      {"a\r\nb", {"a", "b"}},
      {"\"unclosed quote", {"unclosed quote"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandWords(c.text), c.want) << c.text;
}

class HelpersTest : public test::KorvTest {};

TEST_F(HelpersTest, ComDevicePathTakesTheRegistryElseTtyS) {
  ASSERT_TRUE(test::SerialPortAt(3, "/dev/pts/7"));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"COM3", "/dev/pts/7"},   {"com3", "/dev/pts/7"},    {"\\\\.\\COM3", "/dev/pts/7"},
      {"COM1", "/dev/ttyS0"},   {"COM12", "/dev/ttyS11"},  {"COM0", "COM0"},
      {"COM", "COM"},           {"COMX", "COMX"},          {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"COM99999999", "COM99999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(ComDevicePath(c.in), c.out) << c.in;
}

TEST_F(HelpersTest, SystemDirIsBelowTheRoot) {
  EXPECT_EQ(SystemDir(), SysRoot() / "system");
  EXPECT_TRUE(std::filesystem::is_directory(SystemDir()));
}

TEST_F(HelpersTest, UserSettingsDirFollowsXdgThenHome) {
  // The process id keeps test processes running at the same time out of each other's folders.
  const fs::path top = fs::path(::testing::TempDir()) / ("usrset" + std::to_string(::getpid()));
  fs::remove_all(top);
  fs::create_directories(top / "home");
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copied before the first setenv, because changing the environment may invalidate what getenv
  // returned. Afterwards the old pointers are only compared with null.
  const std::string keepXdg = oldXdg ? oldXdg : "", keepHome = oldHome ? oldHome : "";
  struct Case {
    const char* xdg;  // nullptr: unset
    std::string want;
  } cases[] = {
      {nullptr, (top / "home/.config/korvane").string()},
      {"", (top / "home/.config/korvane").string()},
      {"relative/cfg", (top / "home/.config/korvane").string()},  // not absolute: ignored
  };
  const std::string xdgDir = (top / "xdg").string();
  for (const Case& c : cases) {
    // Unset and set-but-empty are separate cases, and both must fall back to HOME.
    if (c.xdg) ::setenv("XDG_CONFIG_HOME", c.xdg, 1); else ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", (top / "home").c_str(), 1);
    EXPECT_EQ(UserSettingsDir().string(), c.want) << (c.xdg ? c.xdg : "(unset)");
  }
  ::setenv("XDG_CONFIG_HOME", xdgDir.c_str(), 1);
  // Nothing here creates the xdg folder, so the stat below succeeds only if this call makes the
  // directory itself.
  const fs::path dir = UserSettingsDir();
  EXPECT_EQ(dir, fs::path(xdgDir) / "korvane");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // other users must not read remembered logins
  // The saved string is empty both for an unset and for an empty variable; the pointer tells which
  // of the two to restore.
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  if (oldHome) ::setenv("HOME", keepHome.c_str(), 1); else ::unsetenv("HOME");
  fs::remove_all(top);
}

TEST_F(HelpersTest, ServicePortSystemDatabaseThenProductList) {
  // "ssh" is in every services database; the product list cannot override it.
  ASSERT_TRUE(korv::test::UseOwnServicePorts(SysRoot(),
                                             "# product ports\n"
                                             "korvaneagent   35123/tcp  kagent   # agent\n"
                                             "korvanebord    40001/udp\n"
                                             "ssh            9999/tcp\n"
                                             "badport        70000/tcp\n"
                                             "nodigits       x1/tcp\n"));
  EXPECT_EQ(ServicePort("ssh"), 22);
  EXPECT_EQ(ServicePort("korvaneagent"), 35123);
  EXPECT_EQ(ServicePort("kagent"), 35123);
  // The protocol is part of the match: a tcp entry does not answer for udp, and with no protocol
  // given tcp is meant.
  EXPECT_EQ(ServicePort("korvaneagent", "udp"), std::nullopt);
  EXPECT_EQ(ServicePort("korvanebord", "udp"), 40001);
  EXPECT_EQ(ServicePort("korvanebord"), std::nullopt);
  // 70000 is above 65535, the highest port number, so the entry counts as absent instead of being
  // cut to 16 bits.
  EXPECT_EQ(ServicePort("badport"), std::nullopt);
  EXPECT_EQ(ServicePort("nodigits"), std::nullopt);
  EXPECT_EQ(ServicePort("absent"), std::nullopt);
  EXPECT_EQ(ServicePort(""), std::nullopt);
  // An emptied list must take effect within the same process, so results found earlier may not
  // outlive the change.
  ASSERT_TRUE(korv::test::UseOwnServicePorts(SysRoot(), ""));
  EXPECT_EQ(ServicePort("korvaneagent"), std::nullopt);
}

}  // namespace
}  // namespace korv

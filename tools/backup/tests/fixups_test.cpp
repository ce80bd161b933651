// The monitor folders and the own web position on a `korvinit create`
// installation; the web position read back as the notification service reads it.
#include "korvbackup/fixups.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/modes.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;

// Checks that the monitor folders are made with a fixed mode and that the registry text for the
// web position is rewritten from a list of addresses. Each test starts on a newly created
// installation. The table test writes the old text, makes the call and reads the result back
// through a key of its own, so nothing is carried from one row to the next.
const std::string kWebKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\WebSvrPosition";

class FixupsTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  // A key that does not open reads as empty text, the same as an empty value.
  std::string Position() {
    std::unique_ptr<korv::reg::Key> k;
    std::string v;
    if (korv::reg::Key::Open(kWebKey, k) == korv::reg::Status::Ok) k->GetString("OwnWebPosition", v);
    return v;
  }
  void SetPosition(const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kWebKey, k), korv::reg::Status::Ok);
    k->SetString("OwnWebPosition", v);
  }
};

TEST_F(FixupsTest, MonitorFoldersAreMadeWithTheirParents) {
  const fs::path inst = Install().parent_path() / "bare";
  {
    // Folders of the installation, whatever the umask of the restore.
    korv::test::ScopedUmask mask(077);
    // Under umask 077 a plain mkdir would end at 02700, so 02770 can only come from setting the
    // mode apart from the making.
    KorCreateLibFolder(inst.string(), nullptr);
  }
  for (const char* f : {"SnmpMon", "SrvcMon", "DiskcapMon"}) {
    EXPECT_TRUE(fs::is_directory(inst / "lib" / f)) << f;
    EXPECT_EQ(fs::status(inst / "lib" / f).permissions(), fs::perms(02770)) << f;
  }
  // An empty installation path must stop the work, since joining it with "/lib" would name a
  // folder at the root of the file system.
  KorCreateLibFolder("", nullptr);
  EXPECT_FALSE(fs::exists("/lib/SnmpMon"));
}

TEST_F(FixupsTest, OwnWebPosition) {
  struct Case {
    std::string what, before;
    std::optional<std::vector<std::string>> addresses;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"ipv6 first", "other#10.0.0.9:35000", std::vector<std::string>{"fe80::1", "192.0.2.7"}, "here#192.0.2.7:36000"},
      {"empty stays empty", "", std::vector<std::string>{"192.0.2.7"}, ""},
      {"only ipv6", "other#10.0.0.9:35000", std::vector<std::string>{"::1"}, ""},
      {"no list", "other#10.0.0.9:35000", std::nullopt, "other#10.0.0.9:35000"},
  };
  for (const auto& c : cases) {
    SetPosition(c.before);
    // No list goes in as a null pointer, which leaves the old text alone, unlike a list with
    // nothing usable in it.
    KorOwnWebPosition(c.addresses ? &*c.addresses : nullptr, "here", "36000", nullptr);
    EXPECT_EQ(Position(), c.after) << c.what;
  }
  std::vector<std::string> mine;
  ASSERT_TRUE(InterfaceIpv4Addresses(&mine));
  // rfind with position 0 tests the start of the text only, so a loopback address would give 0
  // here.
  for (const auto& a : mine) EXPECT_NE(a.rfind("127.", 0), 0u) << a;
}

}  // namespace

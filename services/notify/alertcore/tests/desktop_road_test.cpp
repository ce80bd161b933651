// A desktop item called out by the real service and the real line daemon on
// an installation made by korvinit create: the console is a listener on
// loopback; the status reader is the real wcnotifystat.
#include <gtest/gtest.h>

#include <thread>

#include "catcher.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "netdat.h"
#include "service_road.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;

class DesktopRoad : public korv::test::ServiceRoad {
 protected:
  void SetUp() override {
    ServiceRoad::SetUp();
    if (HasFatalFailure()) return;
    fs::remove(program_ / "agentsvc");
    fs::remove(program_ / "linedaemon");
    fs::copy_file(korv::test::BuiltProgram("linedaemon"), program_ / "linedaemon");
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k), korv::reg::Status::Ok);
    k->SetString("Admin User Name", "kanri");
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode("desk-agent-pw", enc), 0);
    for (const char* root : {"lib", "service/lib"}) {
      const fs::path dat = Install() / root / "Network/network.dat";
      fs::create_directories(dat.parent_path());
      korv::profile::WriteString(dat.string(), "Common", "Password", enc);
    }
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    ServiceRoad::TearDown();
  }
  // Net 0001: desktop items sending to the given console ports, then `tail`.
  void WriteNet(const std::vector<int>& consoles, std::vector<std::unique_ptr<TKorvNetItem>> tail = {}) {
    TKorvRegDat::Reset();
    TKorvRegDat().Load();
    TKorvNet net("001");
    net.FileName = (Install() / "lib/group/group.001").string();
    net.NetId = "0001";
    net.AllNotify = true;
    for (int port : consoles) {
      auto d = std::make_unique<TKorvNetItemDesktop>();
      d->Title = "desk" + std::to_string(port);
      d->NotifyPortNo = std::to_string(port);
      auto n = std::make_unique<TKorvDesktopItemNotify>();
      n->AllowCancel = true;
      n->Addr = "127.0.0.1";
      d->Notifies.Add(std::move(n));
      net.Add(std::move(d));
    }
    for (auto& t : tail) net.Add(std::move(t));
    net.Save();
    fs::create_directories(Install() / "service/lib/group");
    for (const auto& e : fs::directory_iterator(Install() / "lib/group"))
      fs::copy_file(e.path(), Install() / "service/lib/group" / e.path().filename(),
                    fs::copy_options::overwrite_existing);
  }
  fs::path Keys(int n) { return Install() / "service/DesktopCancel" / (std::to_string(n) + ".key"); }
  fs::path Status(int n) { return Install() / "service/NoticeStatus" / ("ns" + std::to_string(n) + ".dat"); }
  std::string Text(const fs::path& p) { return korv::codec::Cp932ToUtf8(korv::test::ReadFileBytes(p)); }
};

// The keys of a notification's desktop calls go when its call-out ends,
// whether or not anyone cancelled it.
TEST_F(DesktopRoad, CancelKeysGoWhenTheCallOutEnds) {
  ldtest::Catcher console;
  WriteNet({console.Port()});
  Start();
  ASSERT_EQ(Run({(program_ / "dialcmd").string(), "-ni", "0001", "-v", "disk low"}), 0);
  ASSERT_TRUE(korv::test::WaitFor([&] { return !console.Got().empty(); }, std::chrono::seconds(60))) << SmainLog();
  ASSERT_TRUE(StoredBecomes({})) << SmainLog();
  // The stack's record goes a moment before the rest of the notification.
  EXPECT_TRUE(korv::test::WaitFor([&] { return !fs::exists(Keys(1)); }, std::chrono::seconds(5))) << SmainLog();
  EXPECT_EQ(Stop(), 0);
}

}  // namespace

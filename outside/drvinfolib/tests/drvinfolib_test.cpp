// The start types of service units as the systemd stand-in on a private bus
// reports their unit files: only a masked unit cannot start (disabled); a
// disabled or static one starts on demand (manual).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "drvinfolib.h"
#include "korv/test/fixture.h"
#include "korv/test/systemdbus.h"

namespace {

namespace fs = std::filesystem;

class DrvInfoLib : public korv::test::KorvTest {};

TEST_F(DrvInfoLib, StartTypeOfEachUnitFileState) {
  auto bus = korv::test::StartSystemdBus(SysRoot() / "bus");
  ASSERT_TRUE(bus);
  const std::string body = "[Service]\nType=simple\nExecStart=/bin/sleep 300\n";
  bus->AddUnit("on.service", body + "[Install]\nWantedBy=multi-user.target\n");
  fs::create_directories(bus->UnitsDir() / "multi-user.target.wants");
  fs::create_symlink(bus->UnitsDir() / "on.service", bus->UnitsDir() / "multi-user.target.wants/on.service");
  bus->AddUnit("off.service", body + "[Install]\nWantedBy=multi-user.target\n");
  bus->AddUnit("plain.service", body);
  fs::create_symlink("/dev/null", bus->UnitsDir() / "gone.service");

  KorServiceDriverInfo* head = nullptr;
  ASSERT_NE(KorGetServiceDriverInfoList(&head, KOR_SERVICE_WIN32_OWN_PROCESS), 0);
  std::map<std::string, uint32_t> got;
  for (auto* p = head; p; p = p->next) got[p->lpServiceName] = p->dwStartType;
  FreeServiceDriverInfoList(head);
  // 2 automatic, 3 manual, 4 disabled.
  const std::map<std::string, uint32_t> want = {{"on", 2}, {"gone", 4}, {"off", 3}, {"plain", 3}};
  EXPECT_EQ(got, want);
}

}  // namespace

// On an installation made by korvinit create, every saving operation of the
// operation console's data changes only its own values: the hold file, the
// device and service inhibit keys and the stored device kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "SrvMonDat.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/snapshot.h"
#include "opdata/DevmonHold.h"
#include "opdata/NotifyHold.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

namespace {

class Installation : public korv::test::KorvTest {
 protected:
  // "key|line" of every value line of the product root's REGEDIT4 export.
  std::set<std::string> Export(const std::string& name) const {
    const fs::path file = inst_->Base() / name;
    std::string error;
    EXPECT_EQ(korv::reg::ExportReg(korv::reg::kProductRoot, file.string(), &error), korv::reg::Status::Ok) << error;
    std::set<std::string> out;
    std::string key;
    const std::string text = ReadFileBytes(file);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 2;
      if (!line.empty() && line.front() == '[') key = line;
      out.insert(key + "|" + line);
    }
    return out;
  }
  std::map<std::string, std::string> Lib() const {
    return korv::test::TakeTree(Install(), {.only = {"lib/"}});
  }
};

TEST_F(Installation, SavedValuesStayInTheirOwnPlaces) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  fs::create_directories(Install() / "lib/DevMon");
  korv::test::WriteFileBytes(Install() / "lib/DevMon/DevMon.dat", "[SERVICE]\r\nEntryCount=1\r\nEntry_0=h,80\r\n");
  fs::create_directories(Install() / "service/lib/SrvcMon");
  korv::test::WriteFileBytes(Install() / "service/lib/SrvcMon/SrvcMon_Status.dat",
                             "[SrvcMon]\r\ncron=4,2,1,Cron,,,1\r\n");
  const auto libBefore = Lib();
  const auto regBefore = Export("before.reg");

  {
    TKorvNotifyHold store;
    store.Media().Hold(TKorvHoldMedium::Tel);
    store.NotifyIds().Hold("0042");
    store.NetIds().HoldKey("001/0001");
    store.Media().ReleaseAll();
  }
  TKorvDevmonHold devices;
  devices.Load();
  ASSERT_EQ(devices.Services->Count(), 1);
  devices.Services->Get(0)->Hold();
  devices.SaveDefaultKind(2);
  TKorvSrvmonMonSrvList status, suppressed;
  ASSERT_TRUE(status.LoadStatusFile(SrvMonStatusFilePath()));
  SplitSuppressedServices(status, true, suppressed);
  ASSERT_TRUE(SuppressMonitoredService(*status.Get(0)));

  const auto libAfter = Lib();
  for (const auto& [path, bytes] : libAfter) {
    if (path == "lib/kvnnthld.ini") continue;
    EXPECT_TRUE(libBefore.count(path) && libBefore.at(path) == bytes) << path;
  }
  EXPECT_EQ(libAfter.size(), libBefore.size() + (libBefore.count("lib/kvnnthld.ini") ? 0 : 1));

  const auto regAfter = Export("after.reg");
  const std::string root = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\";
  const std::set<std::string> allowed = {root + "Service]", root + "Service\\DevMon]", root + "Service\\DevMon\\Inhibit]",
                                         root + "Service\\DevMon\\Inhibit\\Service]", root + "Service\\SrvcMon]",
                                         root + "Service\\SrvcMon\\Inhibit]", root + "Setting\\Other]",
                                         root + "Setting\\Other\\NotifyMonitorOperation]"};
  std::set<std::string> changed;
  for (const auto& l : regAfter)
    if (!regBefore.count(l)) changed.insert(l);
  for (const auto& l : regBefore)
    if (!regAfter.count(l)) changed.insert(l);
  for (const auto& l : changed) EXPECT_TRUE(allowed.count(l.substr(0, l.find('|')))) << l;
  EXPECT_TRUE(changed.count(root + "Service\\DevMon\\Inhibit\\Service]|\"h_80\"=dword:00000003"));
  EXPECT_TRUE(changed.count(root + "Service\\SrvcMon\\Inhibit]|\"cron\"=\"Cron\""));
  EXPECT_TRUE(changed.count(root + "Setting\\Other\\NotifyMonitorOperation]|\"DevmonDefaultMon\"=dword:00000002"));
}

}  // namespace

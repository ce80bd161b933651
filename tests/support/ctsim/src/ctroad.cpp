/*
 * Sets up the voice board surroundings of a test in a fixed order, libraries, simulator, bus and
 * then the unit, and takes them down in reverse.
 */
#include "korv/test/ctroad.h"

#include "korv/sysroot.h"
#include "korv/unitctl.h"

namespace korv::test {

// Works on the shipped text by search and replace, so the two search strings must match the unit
// file exactly; a string that is not found leaves its line as shipped.
std::string BoardManagerUnit() {
  std::string unit = ReadFileBytes(std::filesystem::path(KORV_SOURCE_DIR) / "devices/voiceboard/BDMGRSvc/BDMGRSvc.service");
  const std::string exec = "ExecStart=/opt/korvane/bin/BDMGRSvc";
  const auto at = unit.find(exec);
  if (at != std::string::npos)
    unit.replace(at, exec.size(), "ExecStart=" + BuiltProgram("BDMGRSvc").string() + " --interval 200");
  const std::string root = "KORVANE_SYSROOT=/var/lib/korvane";
  const auto r = unit.find(root);
  if (r != std::string::npos) unit.replace(r, root.size(), "KORVANE_SYSROOT=" + korv::SysRoot().string());
  return unit;
}

void CtRoad::StartRoad(const std::string& table, bool withUnit) {
  InstallVoiceBoardLibraries();
  sim_ = StartCtSim(SysRoot(), table);
  ASSERT_TRUE(sim_);
  bus_ = StartSystemdBus(SysRoot() / "bus");
  ASSERT_TRUE(bus_);
  if (withUnit) bus_->AddUnit("BDMGRSvc.service", BoardManagerUnit());
}

std::string CtRoad::MakeWav(const std::string& name, int ms) {
  const auto path = Install() / name;
  std::vector<std::string> argv = {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path.string(),
                                   "synth", std::to_string(ms / 1000.0), "sine", "440"};
  auto p = korv::Process::Spawn(argv);
  EXPECT_TRUE(p);
  if (p) {
    EXPECT_EQ(korv::test::EndCode(*p, 30000), 0);
  }
  return path.string();
}

void CtRoad::TearDown() {
  // The unit is stopped while its bus and simulator still exist. bus_ is null when StartRoad gave
  // up early.
  if (bus_) korv::unit::Stop("BDMGRSvc", 5000);
  bus_.reset();
  sim_.reset();
  KorvTest::TearDown();
}

}  // namespace korv::test

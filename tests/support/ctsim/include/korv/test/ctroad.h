// The CT road of the tests: the CT simulator, the voice board libraries in
// the system folder, the systemd stand-in on a private bus with the board
// manager's unit (the shipped unit file, pointed at the built program).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korv/test/ctsim.h"
#include "korv/test/fixture.h"
#include "korv/test/systemdbus.h"

namespace korv::test {

class CtRoad : public KorvTest {
 protected:
  // Starts the simulator with the table and the bus with the manager's unit
  // (unless withUnit is false).
  void StartRoad(const std::string& table, bool withUnit = true);
  // A WAV file of ms milliseconds made by sox.
  std::string MakeWav(const std::string& name, int ms);
  void TearDown() override;

  std::unique_ptr<CtSim> sim_;
  std::unique_ptr<SystemdBus> bus_;
};

// The board manager's unit as shipped, with the program of this build, the
// test's system root and a short pass interval.
std::string BoardManagerUnit();

}  // namespace korv::test

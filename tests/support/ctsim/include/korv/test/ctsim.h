// Starts korv_ctsim (the CT boxes and CT card of the tests, see
// src/ctsim.h for the case table and the control commands) and writes the
// board manager's configuration for the devices it serves.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korv/process.h"

namespace korv::test {

struct CtSim {
  std::unique_ptr<korv::Process> process;
  std::filesystem::path logFile;
  struct Device {
    bool box;
    int id;
    uint16_t port;
  };
  std::vector<Device> devices;
  uint16_t controlPort = 0;
  // One control command; its answer line ("OK" or "ERR ...").
  std::string Control(const std::string& line) const;
  std::string Log() const;
  bool WaitLog(const std::string& text, int timeoutMs) const;
  // "box=<id>,127.0.0.1,<port>" and "card=127.0.0.1,<port>" lines.
  std::string BoardConfig() const;
  ~CtSim();
};

// Starts the simulator with the case table in dir; writes
// <system root>/system/bdmgr.conf unless writeConfig is false.
std::unique_ptr<CtSim> StartCtSim(const std::filesystem::path& dir, const std::string& table,
                                  bool writeConfig = true);

// Links the voice board libraries into <system root>/system under the names
// the programs load ("voiceboard.dll", "voiceboardutil.dll"), as the
// package's set-up does: by running korvinit link.
void InstallVoiceBoardLibraries();

}  // namespace korv::test

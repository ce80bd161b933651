// webcapture: captures the TCP traffic of the watched interfaces into
// capture files and hands them to webfilter as group files.
#include "korvwebmon/capture.h"

int main(int argc, char** argv) {
  using namespace korv::webmon;
  std::vector<std::unique_ptr<CaptureSlot>> slots;
  ProgramSpec prog{"webcapture",
                   kCapMutexName,
                   &Logs().capture,
                   8,
                   9,
                   11,
                   12,
                   [&](MainInfo& info) { CapturePrepare(info, slots); },
                   [&](MainInfo&, ThreadSlots& threads) { return CaptureStart(slots, threads); }};
  return RunProgram(prog, argc, argv);
}

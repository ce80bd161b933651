// webcapture: captures the TCP traffic of the watched interfaces into
// capture files and hands them to webfilter as group files.
#include "korv/front.h"
#include "korvwebmon/capture.h"

int main(int argc, char** argv) {
  static constexpr char kFrontUsage[] =
      "usage: webcapture -i <manager process ID>\n"
      "The capture program of the web service monitor: started by webmonmgr.\n";
  if (auto end = korv::front::Begin(argc, argv, {.name = "webcapture", .usage = kFrontUsage, .noInstallation = 1, .strayArgument = 2, .options = "-i", .alreadyRunning = korv::webmon::kAnotherCopy})) return *end;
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

// webfilter: reads the group files of webcapture per monitor group,
// applies the groups' filter conditions and notifies.
#include "korv/front.h"
#include "korvwebmon/filtergroup.h"

int main(int argc, char** argv) {
  static constexpr char kFrontUsage[] =
      "usage: webfilter -i <manager process ID>\n"
      "The filter program of the web service monitor: started by webmonmgr.\n";
  if (auto end = korv::front::Begin(argc, argv, {.name = "webfilter", .usage = kFrontUsage, .noInstallation = 1, .strayArgument = 2, .options = "-i", .alreadyRunning = korv::webmon::kAnotherCopy})) return *end;
  using namespace korv::webmon;
  std::vector<std::unique_ptr<WebFilterGroup>> groups;
  ProgramSpec prog{"webfilter",
                   kFilMutexName,
                   &Logs().filter,
                   7,
                   8,
                   9,
                   10,
                   [](MainInfo& info) { FilterPrepare(info); },
                   [&](MainInfo& info, ThreadSlots& threads) { return FilterStart(info, groups, threads); }};
  return RunProgram(prog, argc, argv);
}

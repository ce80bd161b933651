// webfilter: reads the group files of webcapture per monitor group,
// applies the groups' filter conditions and notifies.
#include "korvwebmon/filtergroup.h"

int main(int argc, char** argv) {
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

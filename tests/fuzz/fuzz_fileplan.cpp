// fuzz-libs: korvrestorepending
// A restore's file plan (temp/RestorePending/files.plan) as the next run
// or the service's start finds it, from arbitrary bytes: the plan loads or
// is found damaged; a plan that loads names a target for every unit, of a
// known kind, and reads the same at the next load (a last line cut short
// goes at the first). The plan is not followed: its units name paths
// anywhere on the machine.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korv/restorepending.h"

using namespace korv::pending;
namespace fs = std::filesystem;

namespace {

struct Read {
  bool loaded = false, damaged = false, saved = false, committed = false, registryBack = false;
  std::vector<CPlanUnit> units;
};

bool SameUnits(const std::vector<CPlanUnit>& a, const std::vector<CPlanUnit>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].target != b[i].target || a[i].back != b[i].back ||
        a[i].existed != b[i].existed || a[i].backExisted != b[i].backExisted ||
        a[i].keepWhenMissing != b[i].keepWhenMissing || a[i].names != b[i].names || a[i].backNames != b[i].backNames)
      return false;
  return true;
}

Read Load(const std::string& folder) {
  CFilePlan plan(folder);
  Read r;
  r.loaded = plan.Load(nullptr, &r.damaged);
  r.saved = plan.Saved();
  r.committed = plan.Committed();
  r.registryBack = plan.RegistryBack();
  r.units = plan.Units();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    const fs::path dir = korv::fuzz::Scratch() / "RestorePending";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    return dir.string();
  }();
  const std::string plan = folder + "/" + kFilePlanName;
  korv::fuzz::WriteFile(plan, data, size);
  ::chmod(plan.c_str(), 0600);
  const Read first = Load(folder);
  KORV_FUZZ_CHECK(!(first.loaded && first.damaged));
  if (!first.loaded) return 0;
  for (const CPlanUnit& u : first.units) {
    KORV_FUZZ_CHECK(!u.target.empty());
    KORV_FUZZ_CHECK(std::string("FDLNMW").find(static_cast<char>(u.kind)) != std::string::npos);
  }
  const Read again = Load(folder);
  KORV_FUZZ_CHECK(again.loaded && !again.damaged);
  KORV_FUZZ_CHECK(SameUnits(first.units, again.units));
  KORV_FUZZ_CHECK(first.saved == again.saved && first.committed == again.committed &&
                  first.registryBack == again.registryBack);
  return 0;
}

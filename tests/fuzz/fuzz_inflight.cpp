// fuzz-libs: korvnotifydirect,korvnotifytestsupport,notifystacklib
// The list of the entries an orderly stop left with their block out
// (service/korvinflight.dat), from arbitrary bytes, read by the stack's
// recovery at the service's start: the recovery walks the stored stack
// whatever the list holds, and the list is gone once it was read, so that
// a run that dies later never leaves the list of an earlier one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "fuzz_support.h"
#include "korvnotify/direct.h"
#include "korvnotify/nstk.h"
#include "korvnotify/teststate.h"
#include "notifystacklib.h"

using namespace korv::notify;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<DmState> st = [] {
    const fs::path& inst = korv::fuzz::Installation();
    for (const char* d : {"service/NoticeStack", "service/NoticeInfo", "service/NoticeStatus"})
      fs::create_directories(inst / d);
    KORSetNotifyStackSync(0);
    auto s = test::MakeServiceState();
    std::snprintf(s->dm_regini, sizeof s->dm_regini, "%s", (inst / "service" / "Korvsreg.ini").c_str());
    return s;
  }();
  const fs::path list = korv::fuzz::Installation() / "service" / "korvinflight.dat";
  korv::fuzz::WriteFile(list, data, size);
  dmain_stack_recovery(*st);
  KORV_FUZZ_CHECK(!fs::exists(list));
  for (KorvChain* c : {&st->dm_stack, &st->dm_restack, &st->dm_nonotify, &st->dm_linewait, &st->dm_timespec})
    ClearChain(c);
  return 0;
}

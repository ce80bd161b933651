// fuzz-libs: korvnotifynetmon,korvnotifytestsupport,commiolib
// Host records from the network monitor as the notification service reads
// them off its pipe: one record (padded to its size) written by the
// monitor's end, read and handled against two host groups.
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "commiolib.h"
#include "fuzz_support.h"
#include "korvnotify/netmonlink.h"
#include "korvnotify/nstk.h"
#include "korvnotify/teststate.h"

using namespace korv::notify;
using namespace korv::notify::netmon;

namespace {

struct Setup {
  std::unique_ptr<DmState> st;
  int monitor = -1;
  Setup() {
    const auto& inst = korv::fuzz::Installation();
    st = test::MakeServiceState();
    const std::filesystem::path def = inst / "service/lib/NetMon/netmon_o.dat";
    std::filesystem::create_directories(def.parent_path());
    korv::fuzz::WriteFile(def, "[A]\nUseMail=1\nMailAddr=a@example.com\nHost0=hx,10.9.9.9\n"
                               "[B]\nUseMail=1\nMailAddr=b@example.com\nFilter=down\nHost0=hy,10.8.8.8\n");
    if (!dmain_load_netmon_groups(*st, def.string(), nullptr, nullptr)) std::abort();
    SetHoldCheck([](const std::string& host) { return host == "10.7.7.7" ? 1 : 0; });
    st->dm_pipe_isd = KORCreatePipe("korvane_tel_isd_in", static_cast<int>(kIrbSize), 0, nullptr);
    if (st->dm_pipe_isd < 0) std::abort();
    std::atomic<int> d{-2};
    std::thread peer([&] { d = KOROpenPipe("korvane_tel_isd_in", static_cast<int>(kIrbSize), 0, nullptr); });
    for (int i = 0; i < 200 && d == -2; ++i) {
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(st->dm_pipe_isd, &set);
      timeval tv{0, 20000};
      KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv);
    }
    peer.join();
    monitor = d;
    if (monitor < 0) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  std::string rec(reinterpret_cast<const char*>(data), std::min(size, kIrbSize));
  rec.resize(kIrbSize, '\0');
  KORV_FUZZ_CHECK(KOR_SIM_WRITE(setup.monitor, rec.data(), static_cast<int>(rec.size())) == static_cast<int>(kIrbSize));
  KORV_FUZZ_CHECK(beldgeti(*setup.st) == 0);
  // Each record judged alone: what it stacked goes before the next one (and
  // before the exit, where the chains' index is gone first).
  for (KorvChain* c : {&setup.st->dm_stack, &setup.st->dm_restack, &setup.st->dm_nonotify, &setup.st->dm_linewait,
                       &setup.st->dm_timespec})
    ClearChain(c);
  return 0;
}

// fuzz-libs: powerlib,logcore
// What a remote power controller answers: its log-in dialogue, version,
// outlet results and status line, over TCP (one stream per call, from a
// loopback listener) or on a COM port (a pseudo-terminal whose answers go
// out one at a time, whenever the library waits). The first byte picks
// the way (COM when its low four bits are 0), the action (bits 4-5) and
// the number of outlets and of status places (bits 6-7, 1 to 4, and 1 to
// 8); the rest are the answers, split at "\xffRC": over TCP the first is
// the stream of the switching call and the second that of the status call,
// on a COM port they are the controller's successive answers to both.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "powerlib/powerlib.h"

namespace {

constexpr const char* kPassword = "pw#Rc7";
constexpr const char* kLogFile = "fuzzpowerrc.log";

struct Setup {
  korv::fuzz::LoopbackServer controller;
  KorvLogHandle log = nullptr;
  Setup() {
    korv::fuzz::Installation();
    LogWatchFiles(0);
    log = LogOpen("System", kLogFile);
    // A short time-out: a line that never ends costs every run that much.
    if (Powerlib_Init(log, 1000, 80) != 0) std::abort();
  }
};

void MapCom(int n, const std::string& device) {
  if (!korv::test::SerialPortAt(n, device)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  const bool com = (data[0] & 0x0F) == 0;
  static const int kActions[] = {2, 1, 3, 0};
  const int action = kActions[data[0] >> 4 & 3];
  const int outlets = 1 + (data[0] >> 6);
  const int room = 2 * outlets;
  const auto answers = korv::fuzz::Pieces(data + 1, size - 1, "\xffRC");
  const std::filesystem::path logPath = korv::logcore::LogFilePath("System", kLogFile);
  std::error_code ec;
  std::filesystem::remove(logPath, ec);

  const int numbers[4] = {1, 2, 3, 4};
  int states[9];
  std::fill(std::begin(states), std::end(states), -7);
  int count = room;
  int switched = 0, status = 0;
  if (com) {
    korv::fuzz::PtyPeer line(answers);
    MapCom(7, line.Path());
    switched = Powerlib_RcShutdown(nullptr, 0, 7, kPassword, numbers, outlets, action);
    status = Powerlib_RcGetPowerStatus(nullptr, 0, 7, kPassword, states, &count);
  } else {
    setup.controller.Serve(answers);
    const std::string host = "127.0.0.1";
    switched = Powerlib_RcShutdown(host.c_str(), setup.controller.Port(), 0, kPassword, numbers, outlets, action);
    status = Powerlib_RcGetPowerStatus(host.c_str(), setup.controller.Port(), 0, kPassword, states, &count);
    setup.controller.Wait();
  }

  // Failures of the dialogue, of the line, or of the outlets.
  static const std::set<int> kResults = {0, 1000, 1001, 1006, 1009, 2004, 2005, 2006, 2007, 2008};
  KORV_FUZZ_CHECK(kResults.count(switched) == 1);
  KORV_FUZZ_CHECK(kResults.count(status) == 1 && status != 2006 && status != 2007);
  // With one outlet it either worked or failed: never "some".
  if (outlets == 1) KORV_FUZZ_CHECK(switched != 2006);
  if (status == 0) {
    KORV_FUZZ_CHECK(count >= 0 && count <= room);
    for (int i = 0; i < count; ++i) KORV_FUZZ_CHECK(states[i] == 0 || states[i] == 1);
    for (int i = count; i < 9; ++i) KORV_FUZZ_CHECK(states[i] == -7);
  } else {
    KORV_FUZZ_CHECK(count == room);
  }
  // The password is never logged (unless the controller itself sent its
  // characters, which the log then shows as they came).
  const std::string all(reinterpret_cast<const char*>(data), size);
  if (all.find('#') == std::string::npos) {
    std::ifstream in(logPath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    KORV_FUZZ_CHECK(text.find(kPassword) == std::string::npos);
  }
  return 0;
}

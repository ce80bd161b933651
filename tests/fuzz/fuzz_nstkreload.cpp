// fuzz-libs: korvnotifystack,korvnotifytestsupport,notifystacklib
// The notification stack read back at the service's start from arbitrary
// files: the record store (pieces end with "\xffNSTK"; the first is
// records.dat, 128-byte slots), and for the numbers its first slots name,
// the second piece as their contents file and the third as their status
// file. The entries are chained by priority and freed again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "korvnotify/nstk.h"
#include "korvnotify/teststate.h"
#include "notifystacklib.h"

using namespace korv::notify;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<DmState> st = [] {
    const auto& inst = korv::fuzz::Installation();
    for (const char* d : {"service/NoticeStack", "service/NoticeInfo", "service/NoticeStatus"})
      fs::create_directories(inst / d);
    return test::MakeServiceState();
  }();
  const fs::path inst = korv::fuzz::Installation();
  const auto pieces = korv::fuzz::Pieces(data, size, "\xffNSTK");
  std::error_code ec;
  for (const char* d : {"service/NoticeInfo", "service/NoticeStatus"}) {
    fs::remove_all(inst / d, ec);
    fs::create_directories(inst / d);
  }
  const std::string& records = pieces[0];
  korv::fuzz::WriteFile(inst / "service/NoticeStack/records.dat", records);
  for (size_t slot = 0; slot < 4 && (slot + 1) * 128 <= records.size(); ++slot) {
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = u << 8 | static_cast<uint8_t>(records[slot * 128 + 12 + i]);
    const std::string n = std::to_string(static_cast<int32_t>(u));
    if (pieces.size() > 1) korv::fuzz::WriteFile(inst / "service/NoticeInfo" / ("ni" + n + ".dat"), pieces[1]);
    if (pieces.size() > 2) korv::fuzz::WriteFile(inst / "service/NoticeStatus" / ("ns" + n + ".dat"), pieces[2]);
  }
  KorvChain main{}, second{};
  KORV_FUZZ_CHECK(bel_NSTK_ReLoad(*st, &main, &second) == 1);
  ClearChain(&main);
  ClearChain(&second);
  return 0;
}

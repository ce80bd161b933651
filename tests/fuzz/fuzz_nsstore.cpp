// fuzz-libs: notifystacklib
// The status store of the notification stack (service/NoticeStatus/
// nsstore.dat) as a process finds it at its start after the machine's,
// from arbitrary bytes (the store before is marked as replaced, as another
// process's rewrite leaves it): a few entries' status is read; then an entry's status saved
// is read back as saved, its end mark set is found, and its status
// removed is gone.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "notifystacklib.h"

namespace fs = std::filesystem;

namespace {

// What a rewrite by another process leaves in the old file: its header's
// "replaced" flag (the magic, a version, then the flags word).
void MarkReplaced(const fs::path& store) {
  const int fd = ::open(store.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  char head[16] = {};
  if (::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "KNSSTAT1", 8) == 0) {
    uint32_t flags = 0;
    std::memcpy(&flags, head + 12, 4);
    flags |= 2;
    if (::pwrite(fd, &flags, 4, 12) != 4) std::abort();
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path store = [] {
    const fs::path dir = korv::fuzz::Installation() / "service" / "NoticeStatus";
    fs::create_directories(dir);
    KORSetNotifyStackSync(0);
    return dir / "nsstore.dat";
  }();
  MarkReplaced(store);
  std::error_code ec;
  fs::remove(store, ec);
  // As found after the machine's start: the writers' lock in the first
  // page counts for the boot it was made in only, and is made anew (a lock
  // word of this boot is the lock's own, never a file's).
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() >= 112) std::fill(bytes.begin() + 72, bytes.begin() + 112, '\0');
  korv::fuzz::WriteFile(store, bytes);

  for (int n : {1, 2, 3, 9}) {
    KorNotifyNetStatus s{};
    KORGetNotifyNetStatus(n, &s);
    char value[64];
    KORGetNotifyStatusValue(n, "Entry0", value, sizeof value);
    int state = 1;
    isNotifyend(n, "user", 0, 1, &state, 2);
  }
  const KorNotifyNetStatus saved{3, 1, 2, 4};
  if (KORSaveNotifyNetStatus(9, &saved) != 1) return 0;  // a store that cannot be appended to
  KorNotifyNetStatus back{};
  KORV_FUZZ_CHECK(KORGetNotifyNetStatus(9, &back) == 1);
  KORV_FUZZ_CHECK(back.EntryNo == 3 && back.MediaIndex == 1 && back.NetRetry == 2 && back.Retry == 4);
  if (KORSetNotifyend(9, "user", 0, 1, 4) == 1) {
    char value[64] = {};
    KORV_FUZZ_CHECK(KORGetNotifyStatusValue(9, "Entry0", value, sizeof value) == 1);
    KORV_FUZZ_CHECK(std::strcmp(value, "user,1,4") == 0);
  }
  KORV_FUZZ_CHECK(KORDeleteNotifyendInfo(9, 0) == 1);
  char gone[16];
  KORV_FUZZ_CHECK(KORGetNotifyStatusValue(9, "EntryNo", gone, sizeof gone) == 0);
  return 0;
}

// fuzz-libs: korvalertcore,commiolib,logcore,notifystacklib
// Request records read from the notification service's pipes: a requester
// sends one record (first byte even: a notification record, odd: a cancel
// record; bit 1 set: the bytes as they stand, else padded to the record's
// size) over the real pipe to the running intake, which journals it and
// sends the receipt; the main loop then serves it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "alertcore/service.h"
#include "commiolib.h"
#include "alertcore_state.h"
#include "fuzz_support.h"
#include "korv/pipe.h"
#include "logcore.h"
#include "notifystacklib.h"

using namespace korv::notify;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DmState* st = [] {
    DmState* s = korv::fuzz::AlertcoreState();
    // Numbered and stored as the service does: a number-less request takes
    // its number from a reserved block, not from a synced write of the
    // sequence file (and its folder's sync) before each receipt.
    KORSetNotifyNumberReserve(1000);
    KORSetNotifyStackSync(0);
    if (!JournalOpen(*s) || !OpenRequestPipes(*s) || !StartRequestThread(*s)) {
      std::perror("reqpipe: the intake does not start");
      std::abort();
    }
    // The intake ends before the process does, as at the service's stop.
    static DmState* forExit = s;
    std::atexit([] { StopRequestThread(*forExit, 10000); });
    return s;
  }();
  if (size == 0) return 0;
  const bool crb = data[0] & 1, asIs = data[0] & 2;
  const size_t recSize = crb ? KORV_CRB_SIZE : KORV_NRB_SIZE;
  std::string rec(reinterpret_cast<const char*>(data + 1), std::min(size - 1, recSize));
  if (!asIs) rec.resize(recSize, '\0');
  // A number names one request: the same number again with another record
  // is refused by design, and so is one the service gave a record of its
  // own. A requester's number therefore goes into a range the service does
  // not reach in a run, and a second record under a number sent before
  // gets a fresh one: every record of the right size is then one to take.
  static std::map<int32_t, std::string> sent;
  static int32_t fresh = 9000000;
  constexpr size_t kAt = offsetof(KorvNrb, nrb_nstkid);
  if (!crb && rec.size() == recSize) {
    int32_t n = 0;
    std::memcpy(&n, rec.data() + kAt, sizeof n);
    if (n > 0) {
      n = 8000000 + n % 1000000;
      std::memcpy(rec.data() + kAt, &n, sizeof n);
      if (auto it = sent.find(n); it != sent.end() && it->second != rec) {
        n = fresh++;
        std::memcpy(rec.data() + kAt, &n, sizeof n);
      }
      sent[n] = rec;
    }
  }
  auto c = korv::PipeConnect(crb ? KORV_CRB_PIPE_NAME : KORV_NRB_PIPE_NAME, 2000, nullptr, recSize);
  KORV_FUZZ_CHECK(c != nullptr);
  if (c->Send(rec.data(), rec.size(), 2000) == korv::PipeStatus::Ok) {
    KorvReqReceipt r{};
    size_t got = 0;
    const korv::PipeStatus ps = c->Recv(&r, sizeof r, &got, 5000);
    // A record of the right size is always taken and acknowledged: stored
    // (KRR1), or stored and dropped for a group or net the running service
    // does not hold (KRN1).
    if (rec.size() == recSize) {
      KORV_FUZZ_CHECK(ps == korv::PipeStatus::Ok && got == sizeof r);
      KORV_FUZZ_CHECK(std::memcmp(r.magic, KORV_REQ_RECEIPT_MAGIC, 4) == 0 ||
                      (!crb && std::memcmp(r.magic, KORV_REQ_NONET_MAGIC, 4) == 0));
    }
  }
  c.reset();
  dmain_serve_reqq(*st);
  ClearReqQueue(*st);
  return 0;
}

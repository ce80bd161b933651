// fuzz-libs: korvalertcore,commiolib,logcore
// The notification service's request journal (nrb.dat) reloaded from
// arbitrary bytes, and the conversion of blocks of the older layout.
#include <cstddef>
#include "korvrecords/textfield.h"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "alertcore/service.h"
#include "commiolib.h"
#include "alertcore_state.h"
#include "fuzz_support.h"
#include "logcore.h"

using namespace korv::notify;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DmState* st = [] {
    DmState* s = korv::fuzz::AlertcoreState();
    JournalOpen(*s);
    return s;
  }();
  korv::fuzz::WriteFile(NrbDatPath(), data, size);
  Recv_NrbBinary(*st);
  for (const ReqBlk* b : ReqQueueSnapshot(*st)) KORV_FUZZ_CHECK(b->kind == kReqNrb && b->rec.nrb.nrb_ap != 0);
  // The reloaded requests served as the main loop serves them (a few).
  dmain_serve_reqq(*st);
  ClearReqQueue(*st);
  JournalDiscard();

  // One block of the older layout, the input repeated to fill it.
  std::vector<unsigned char> old(kOldReqBlkSize, 0);
  for (size_t i = 0; size != 0 && i < old.size(); ++i) old[i] = data[i % size];
  auto blk = std::make_unique<ReqBlk>();
  dmain_conv_oldreqblk(old.data(), blk.get());
  if (blk->kind == kReqNrb) {
    const KorvNrb& n = blk->rec.nrb;
    KORV_FUZZ_CHECK(korv::records::StoredFieldBytes(n.nrb_hostname).size() < sizeof n.nrb_hostname);
    KORV_FUZZ_CHECK(korv::records::StoredFieldBytes(n.nrb_filter).size() < sizeof n.nrb_filter);
    KORV_FUZZ_CHECK(korv::records::StoredFieldBytes(n.nrb_groupid).size() < sizeof n.nrb_groupid);
  }
  return 0;
}

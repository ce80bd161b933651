// fuzz-libs: korvnotifycore
// Request blocks read back from a line daemon: the block and its text fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korv/codec.h"
#include "korvnotify/mrb.h"

using namespace korv::notify;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KorvMrb m;
  std::memset(&m, 0, sizeof m);
  // Any length but the block's own is refused.
  KORV_FUZZ_CHECK(MrbFromBytes(std::span<const uint8_t>(data, size), m) == (size == KORV_MRB_SIZE));
  // The input laid over a block of the right size, repeated to fill it so
  // that no text field ends in a zero byte by chance.
  std::vector<uint8_t> block(KORV_MRB_SIZE, 0);
  for (size_t i = 0; size != 0 && i < block.size(); ++i) block[i] = data[i % size];
  KORV_FUZZ_CHECK(MrbFromBytes(block, m));
  for (const std::string& s : {MrbText(m), MrbCallerNumber(m), MrbCallinReason(m), MrbGroupId(m),
                               MrbNetId(m)})
    KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(s));
  // At most the field's bytes are read: three bytes of UTF-8 for each.
  KORV_FUZZ_CHECK(MrbGroupId(m).size() <= sizeof m.mrb_groupid * 3);
  MrbTypeKnown(m.mrb_type);
  MrbIsRequestType(m.mrb_type);
  KorNotifyContents contents;
  ContentsFromWire(m.mrb_notifyinfo, contents);
  KorNotifyDirect direct;
  DirectFromWire(m.mrb_dest.direct, direct);
  KorNotifyIndirect indirect;
  IndirectFromWire(m.mrb_dest.indirect, indirect);
  const auto back = MrbToBytes(m);
  KORV_FUZZ_CHECK(std::memcmp(back.data(), block.data(), block.size()) == 0);
  return 0;
}

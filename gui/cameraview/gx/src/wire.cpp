/*
 * Converts message headers to and from little-endian 32-bit fields and holds payloads in a buffer
 * of limited size. EncodeHeader and DecodeHeader must keep the same offsets, or the two ends stop
 * understanding each other. The buffer's methods refuse what does not fit, change no data then,
 * and record an error.
 */
#include "korv/camgx/wire.h"

#include <cstring>

namespace korv::camgx {

namespace {
void Put32(uint8_t* p, int32_t v) {
  // Shifts are done unsigned, so negative values are well defined: -2 becomes FE FF FF FF.
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = u & 0xFF;
  p[1] = (u >> 8) & 0xFF;
  p[2] = (u >> 16) & 0xFF;
  p[3] = (u >> 24) & 0xFF;
}
int32_t Get32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}
}  // namespace

void EncodeHeader(const MsgHeader& h, uint8_t out[kHeaderSize]) {
  Put32(out, h.length);
  Put32(out + 4, h.status);
  Put32(out + 8, h.code);
  Put32(out + 12, h.cls);
  // The reserved fields start at byte 16, so index 2 fills bytes 24 to 27.
  for (size_t i = 0; i < h.reserved.size(); ++i) Put32(out + 16 + 4 * i, h.reserved[i]);
}

MsgHeader DecodeHeader(const uint8_t in[kHeaderSize]) {
  MsgHeader h;
  h.length = Get32(in);
  h.status = Get32(in + 4);
  h.code = Get32(in + 8);
  h.cls = Get32(in + 12);
  for (size_t i = 0; i < h.reserved.size(); ++i) h.reserved[i] = Get32(in + 16 + 4 * i);
  return h;
}

bool PayloadFits(const MsgHeader& h, size_t room) {
  // The sign is tested before the cast, which would turn -1 into a huge size.
  return h.length >= 0 && static_cast<size_t>(h.length) <= room;
}

bool GxBuffer::SetLength(size_t n) {
  if (n > room_) {
    SetError(kErrResize);
    return false;
  }
  // Bytes added by growing are zero.
  data_.resize(n);
  ClearError();
  return true;
}

bool GxBuffer::Write(const void* src, size_t count, size_t offset) {
  // Written as a subtraction because offset + count could wrap: with room 100 and offset 90, a
  // count of 20 exceeds the 10 left.
  if (offset > room_ || count > room_ - offset) {
    SetError(kErrResize);
    return false;
  }
  // Only ever grows the data, so a shorter write keeps the old tail unless the buffer is emptied
  // first.
  if (offset + count > data_.size()) data_.resize(offset + count);
  if (count) std::memcpy(data_.data() + offset, src, count);
  ClearError();
  return true;
}

bool GxBuffer::Read(void* dst, size_t count, size_t offset) {
  // The limit is the data held, not the room.
  if (offset > data_.size() || count > data_.size() - offset) {
    SetError(kErrMemory);
    return false;
  }
  if (count) std::memcpy(dst, data_.data() + offset, count);
  ClearError();
  return true;
}

}  // namespace korv::camgx

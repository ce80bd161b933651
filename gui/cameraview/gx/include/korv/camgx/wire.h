// The 64-byte little-endian message header of the image watch protocol and
// a message buffer with its 1 MiB data room.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "korv/camgx/error.h"

namespace korv::camgx {

constexpr size_t kHeaderSize = 64;
constexpr size_t kDataRoom = 1u << 20;

enum MsgClass : int32_t { kLogon = 1, kRequest = 2, kQuery = 3, kGoodbye = -1 };
enum ReqCode : int32_t {
  kSelectCamera = 101,
  kStartWatch = 103,
  kInfo = 202,
  kPicture = 203,
};

struct MsgHeader {
  int32_t length = 0;
  int32_t status = 0;
  int32_t code = 0;
  int32_t cls = 0;
  std::array<int32_t, 12> reserved{};
};

void EncodeHeader(const MsgHeader& h, uint8_t out[kHeaderSize]);
MsgHeader DecodeHeader(const uint8_t in[kHeaderSize]);
// True when a received header's payload length fits the room (checked
// before anything is reserved for the payload).
bool PayloadFits(const MsgHeader& h, size_t room = kDataRoom);

// One message: header plus payload, payload capped at the room.
class GxBuffer : public GxError {
 public:
  explicit GxBuffer(size_t room = kDataRoom) : room_(room) {}
  bool SetLength(size_t n);
  bool Write(const void* src, size_t count, size_t offset);
  bool Read(void* dst, size_t count, size_t offset);
  void Empty() { data_.clear(); }
  size_t Length() const { return data_.size(); }
  size_t Room() const { return room_; }
  const uint8_t* Data() const { return data_.data(); }
  uint8_t* Data() { return data_.data(); }
  MsgHeader header;

 private:
  size_t room_;
  std::vector<uint8_t> data_;
};

}  // namespace korv::camgx

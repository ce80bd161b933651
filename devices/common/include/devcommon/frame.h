// The frame of the network relay converter, both directions: 4 flag bytes
// (sent as zero), the data length as 2 bytes big-endian, then the data.
// A zero-length frame with all flags zero is filler; flags 00 00 08 01 with
// length 0 is the converter's control frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korv::dev {

inline constexpr size_t kFrameHeader = 6;

std::string EncodeFrame(std::string_view data);

enum class FrameKind { Data, Filler, Control, OtherEmpty };
struct FrameHeader {
  uint8_t flags[4] = {0, 0, 0, 0};
  uint16_t length = 0;
  FrameKind Kind() const;
};
FrameHeader DecodeFrameHeader(const uint8_t* six);

}  // namespace korv::dev

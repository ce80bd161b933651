#include "devcommon/frame.h"

namespace korv::dev {

std::string EncodeFrame(std::string_view data) {
  std::string f(kFrameHeader, '\0');
  f[4] = static_cast<char>((data.size() >> 8) & 0xFF);
  f[5] = static_cast<char>(data.size() & 0xFF);
  f.append(data);
  return f;
}

FrameHeader DecodeFrameHeader(const uint8_t* six) {
  FrameHeader h;
  for (int i = 0; i < 4; ++i) h.flags[i] = six[i];
  h.length = static_cast<uint16_t>(six[4] << 8 | six[5]);
  return h;
}

FrameKind FrameHeader::Kind() const {
  if (length != 0) return FrameKind::Data;
  if (flags[0] == 0 && flags[1] == 0 && flags[2] == 0 && flags[3] == 0) return FrameKind::Filler;
  if (flags[0] == 0 && flags[1] == 0 && flags[2] == 8 && flags[3] == 1) return FrameKind::Control;
  return FrameKind::OtherEmpty;
}

}  // namespace korv::dev

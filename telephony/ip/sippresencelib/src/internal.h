// Shared inside sippresencelib.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct SipPresenceMessage {
  std::string text;
  int status = 0;
  size_t bodyOffset = 0;
  int request = 0;
  bool digest = false;
  std::string algorithm, realm, nonce;
};

namespace siplib_presence {
bool Random(uint32_t* value);
}

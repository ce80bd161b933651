// Error code and context kept by every class of the watch library.
#pragma once
#include <cstdint>
#include <string>

namespace korv::camgx {

// Library codes carry 0x7777 in their upper half. The other codes are the
// server's statuses (Windows error numbers, Part of the replies) or, marked
// in their upper half, this machine's own: an errno value (0x7778) and a
// getaddrinfo result (0x7779, its number without the sign); each kind is
// read through a table of its own, never through another's.
constexpr uint32_t LibCode(uint32_t n) { return 0x77770000u | n; }
constexpr uint32_t SysCode(int errnum) { return 0x77780000u | (static_cast<uint32_t>(errnum) & 0xFFFFu); }
constexpr uint32_t NameCode(int gaiResult) {
  return 0x77790000u | (static_cast<uint32_t>(gaiResult < 0 ? -gaiResult : gaiResult) & 0xFFFFu);
}
constexpr uint32_t kErrMemory = LibCode(510);
constexpr uint32_t kErrResize = LibCode(511);
constexpr uint32_t kErrTimeout = LibCode(551);

class GxError {
 public:
  uint32_t SetError(uint32_t code, const std::string& context = {});
  void ClearError() { SetError(0); }
  void TakeError(const GxError& other) {
    code_ = other.code_;
    context_ = other.context_;
  }
  uint32_t ErrorCode() const { return code_; }
  const std::string& ErrorContext() const { return context_; }
  // The user text for the kept code followed by its context (UTF-8).
  std::string GetErrorMessage() const;
  static std::string MessageFor(uint32_t code);

 private:
  uint32_t code_ = 0;
  std::string context_;
};

}  // namespace korv::camgx

/*
 * Keeps the last error code with a detail text and builds the message for the pair.
 */
#include "faxpage/faxerr.h"

#include <cerrno>
#include <cstdio>

#include "faxcore/syserr.h"

KSFaxErr::KSFaxErr(uint32_t code, const char* detail) { SetLastError(code, detail); }
KSFaxErr::~KSFaxErr() = default;

// Must run before another library call changes errno; the old detail is dropped.
uint32_t KSFaxErr::SetLastError() {
  code_ = static_cast<uint32_t>(errno);
  detail_.clear();
  return code_;
}

uint32_t KSFaxErr::SetLastError(uint32_t code, const char* detail) {
  code_ = code;
  detail_ = korv::fax::DetailText(detail);
  return code_;
}

std::string KSFaxErr::GetMessageText(uint32_t code, const char* detail) {
  // 0xFFFFFFFF keeps the stored code and detail; other codes replace both.
  if (code != 0xFFFFFFFF) SetLastError(code, detail);
  message_ = korv::fax::SystemMessageText(code_) + detail_;
  return message_;
}

int KSFaxErr::DisplayMessage(const char* text, const char* caption, void*, unsigned) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  return 1;
}

#include "faxcore/syserr.h"

#include <cstdio>
#include <cstring>

namespace korv::fax {

namespace {

// Texts of the codes the fax libraries set themselves; the rest are errno
// values of the calls that failed.
const char* OwnText(uint32_t code) {
  switch (code) {
    case kErrInvalidData: return "The data is invalid.";
    case kErrOutOfRange: return "Not enough storage is available to complete this operation.";
    case kErrInvalidParam: return "The parameter is incorrect.";
    default: return nullptr;
  }
}

}  // namespace

std::string SystemMessageText(uint32_t code) {
  std::string text;
  if (const char* own = OwnText(code)) {
    text = own;
  } else if (code > 0 && code < 4096) {
    char buf[1024];
    const char* s = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
    // glibc answers "Unknown error N" for a number it does not know.
    if (s && std::strncmp(s, "Unknown error", 13) != 0) text = s;
  }
  // The text as one line, at most 1018 characters.
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  if (clean.size() > 1018) clean.resize(1018);
  char head[64];
  if (clean.empty()) {
    std::snprintf(head, sizeof head, "An error occurred. Error code is %u.", code);
    return head;
  }
  std::snprintf(head, sizeof head, "%04u:", code);
  return head + clean;
}

std::string DetailText(const char* detail) {
  if (!detail || !*detail) return {};
  if (detail[0] == '(') return detail;
  return std::string("(") + detail + ")";
}

}  // namespace korv::fax

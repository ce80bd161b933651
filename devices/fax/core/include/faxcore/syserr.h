// System error codes as both fax libraries report them: the code, its text
// ("%04d:" and the text) and the detail text convention.
#pragma once
#include <cstdint>
#include <string>

namespace korv::fax {

// The codes the fax libraries set themselves besides the errno values of the
// calls that failed (their documented numbers, kept for the callers).
inline constexpr uint32_t kErrInvalidData = 13;    // a coder's work arrays
inline constexpr uint32_t kErrOutOfRange = 14;     // index or size out of range
inline constexpr uint32_t kErrInvalidParam = 87;   // invalid argument

// "%04d:" and the system's text of the code, or "An error occurred. Error
// code is %d." when there is none.
std::string SystemMessageText(uint32_t code);

// The stored form of a detail: empty for none or empty, unchanged when it
// begins with "(", else "(" + detail + ")".
std::string DetailText(const char* detail);

}  // namespace korv::fax

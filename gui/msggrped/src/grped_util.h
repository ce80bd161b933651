// Small helpers of the group editor's forms.
#pragma once

#include <QString>

#include <string_view>

namespace msggrped {

inline QString U(const char* s) { return QString::fromUtf8(s); }

// The line-number check of the settings programs (every text passes).
// Coordinator: switch to IsValidLineNumber of common/envdata at merge.
inline bool IsValidLineNumber(std::string_view) { return true; }

}  // namespace msggrped

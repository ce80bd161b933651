// Small helpers of the group editor's forms.
#pragma once

#include <QString>

#include <string_view>

namespace msggrped {

inline QString U(const char* s) { return QString::fromUtf8(s); }

}  // namespace msggrped

#pragma once
#include <string>
#include <string_view>

#include "korvmail/dbglog.h"

namespace korv::mdn {
// MdnCmnDbg.log
const mail::DbgLog& Dbg();
// "%Y/%m/%d-%H:%M:%S" of a record time (local).
std::string TimeText(uint32_t t);
// Copies text (CP932) into a 1024-byte caller buffer, cut at a character boundary.
void CopyText(const std::string& s, char* out, size_t size = 1024);
// The longest head of at most maxBytes that ends at a character (UTF-8, or
// CP932 for bytes that are no UTF-8).
size_t CutText(const std::string& s, size_t maxBytes);
// A text handed in: UTF-8 as it is; bytes that are no UTF-8 (a caller of
// the CP932 form) read as CP932.
std::string Text(std::string_view bytes);
}  // namespace korv::mdn

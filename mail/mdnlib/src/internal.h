#pragma once
#include <string>

#include "korvmail/dbglog.h"

namespace korv::mdn {
// MdnCmnDbg.log
const mail::DbgLog& Dbg();
// "%Y/%m/%d-%H:%M:%S" of a record time (local).
std::string TimeText(uint32_t t);
// Copies text (CP932) into a 1024-byte caller buffer, cut at a character boundary.
void CopyText(const std::string& s, char* out, size_t size = 1024);
}  // namespace korv::mdn

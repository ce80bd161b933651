// The most bytes (as stored, CP932 with CR LF) a reply may carry of a
// file's contents: DWORD WebReplyMaxBytes of Config, 4 MiB when missing or 0.
// A reply that would pass it stops at the line end before and says so in
// the debug log.
#pragma once

#include <cstddef>

namespace korv::webcore {

inline constexpr size_t kDefaultReplyMaxBytes = 4u * 1024u * 1024u;

size_t ReplyMaxBytes();

}  // namespace korv::webcore

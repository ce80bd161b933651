// The most bytes (as stored, CP932 with CR LF) a reply may carry of a
// file's contents: DWORD WebReplyMaxBytes of Config, 4 MiB when missing or 0.
// A reply that would pass it stops at the line end before, says so in the
// debug log, and ends with the cut line, which the console shows: a reply
// that lacks the file's rest never passes for the whole file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korv::webcore {

inline constexpr size_t kDefaultReplyMaxBytes = 4u * 1024u * 1024u;

size_t ReplyMaxBytes();

// The last line of a cut reply: the mark, then what was cut (a path, a
// log's or a message's name). A store refuses a text that holds it (a file
// sent back from a cut reply would lose its rest).
inline constexpr std::string_view kReplyCutMark = "KorvWBH-Error_102 Reply Truncated.";
std::string ReplyCutLine(std::string_view what);
bool IsReplyCutLine(std::string_view line);

// The first line of a store's reply whose change the running service reads
// only from the copies it makes at its start: the console shows it.
inline constexpr std::string_view kServiceStartMark = "KorvWBH-Error_103 Takes Effect At Next Service Start.";

}  // namespace korv::webcore

// fuzz-libs: pop3core
// POP3 server replies as the mail services read them: status and listing
// lines, the greeting's timestamp, header sections and dot lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "pop3core/replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korv::pop3::Headers h;
  korv::pop3::HeaderCollector headers(&h);
  for (const auto& line : korv::fuzz::Pieces(data, size, "\r\n")) {
    long count = 0, bytes = 0;
    int number = 0;
    std::string uid;
    if (korv::pop3::ParseStat(line, &count, &bytes)) KORV_FUZZ_CHECK(count >= 0 && bytes >= 0);
    if (korv::pop3::ParseUidlLine(line, &number, &uid)) KORV_FUZZ_CHECK(number >= 0 && uid.size() <= 83);
    if (korv::pop3::ParseListLine(line, &number, &bytes)) KORV_FUZZ_CHECK(number >= 0 && bytes >= 0);
    const std::string stamp = korv::pop3::ApopStamp(line);
    KORV_FUZZ_CHECK(stamp.empty() || (stamp.front() == '<' && stamp.back() == '>'));
    KORV_FUZZ_CHECK(korv::pop3::Unstuff(line).size() + 1 >= line.size());
    headers.Line(line);
  }
  KORV_FUZZ_CHECK(h.subject.size() <= 1023 && h.from.size() <= 511 && h.replyTo.size() <= 511 &&
                  h.contentType.size() <= 1023);
  return 0;
}

// fuzz-libs: korvmsgmon
// What any local program can put in front of the message monitor: a term
// of the definitions split from the first line, then log lines (any bytes,
// UTF-8 or CP932 or neither) cut, tested and collected; and journal field
// values made into a record and run through a condition.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "korvmsgmon/msgmon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string term(in.substr(0, nl == std::string_view::npos ? in.size() : nl));
  const std::string_view rest = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  korv::msgmon::CKorvMsgMonFile file("fuzz");
  file.m_terms.emplace_back(term);
  file.m_terms.emplace_back("x,1,1");
  file.LineScopeType = size % 3;
  file.LineScope = static_cast<int>(size % 17) - 2;
  std::vector<korv::msgmon::CKorvMsgMonHit> hits;
  size_t from = 0;
  while (from <= rest.size()) {
    size_t end = rest.find('\n', from);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view line = rest.substr(from, end - from);
    const std::string cut = korv::msgmon::CutLineScope(line, file.LineScopeType, file.LineScope);
    KORV_FUZZ_CHECK(cut.size() <= line.size());
    file.TestLine(line, hits);
    from = end + 1;
  }
  for (const auto& h : hits) KORV_FUZZ_CHECK(h.strings.size() <= file.m_terms.size());
  korv::msgmon::CKorvEventRecord r = korv::msgmon::RecordFromFields(
      {{"MESSAGE", std::string(rest)}, {"PRIORITY", term}, {"SYSLOG_FACILITY", term}, {"KORVANE_EVENT_ID", term},
       {"_UID", term}},
      size);
  KORV_FUZZ_CHECK(!r.logName.empty());
  korv::msgmon::CKorvEvlCondition c(term);
  (void)c.Match(r);
  (void)c.DisplayText();
  return 0;
}

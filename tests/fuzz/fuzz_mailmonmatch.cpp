// fuzz-libs: korvmailmonmatch
// The mail filter's text tests on arbitrary bytes: the first line is a
// stored condition, the rest the mail text it is tested against (as every
// target, as body lines for the body field, as an address and a number).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korvmailmon/filter.h"
#include "korvmailmon/match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korv::mailmon;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string stored = in.substr(0, nl);
  const std::string text = nl == std::string::npos ? std::string() : in.substr(nl + 1);

  const CKorvMlMnCondition c = CKorvMlMnCondition::FromStored(stored);
  size_t logged = 0;
  const FilterLogSink sink = [&](const std::string& line) {
    KORV_FUZZ_CHECK(!line.empty());
    ++logged;
  };
  c.IsMatch(text, sink);
  KORV_FUZZ_CHECK(!c.TargetText().empty() && !c.OperatorText().empty());

  // The whole filter on a mail made of the text: every target kind.
  CKorvMlMnFilter f("acct", "comment", 1);
  f.SetLogSink(sink);
  f.m_conditions.push_back(c);
  FilterMailView v;
  v.Subject = v.From = v.To = v.Cc = v.ReplyTo = text;
  size_t start = 0;
  while (start <= text.size() && v.TextBody.size() < 1000) {
    const size_t e = text.find('\n', start);
    v.TextBody.push_back(text.substr(start, e == std::string::npos ? std::string::npos : e - start));
    if (e == std::string::npos) break;
    start = e + 1;
  }
  v.Header = v.TextBody;
  for (int andOr : {0, 1, 2}) {
    f.FilterAndOr = andOr;
    f.IsMatch(v);
  }

  if (auto value = GetFieldValueFromMailBody(c.m_strFieldName, text)) KORV_FUZZ_CHECK(value->size() <= text.size());
  for (bool strict : {false, true})
    if (auto n = ReadNumber(text, strict)) KORV_FUZZ_CHECK(*n >= -2147483999LL && *n <= 2147483999LL);
  KORV_FUZZ_CHECK(FoldAsciiLower(text).size() == text.size());
  ToHalfWidth(text);
  ContainsNoCase(text, stored);
  if (IsPlainAddrSpec(text)) {
    KORV_FUZZ_CHECK(text.size() <= 254 && !text.empty() && text[0] != '-');
    for (const char ch : text) KORV_FUZZ_CHECK(ch != ' ' && ch != '"' && static_cast<unsigned char>(ch) >= 0x21);
  }
  return 0;
}

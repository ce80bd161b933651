// fuzz-libs: mdncgicore
// The confirmation page's query parser, parameter checks, escaping and
// template filling on arbitrary query text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cgi.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view q(reinterpret_cast<const char*>(data), size);
  auto params = korv::mdncgi::ParseQuery(q);
  korv::mdncgi::Request r = korv::mdncgi::ReadRequest(params);
  KORV_FUZZ_CHECK(r.mdnid <= 0x3FFFFFFF && r.accept >= 0);
  korv::mdncgi::Tags tags;
  for (const auto& [k, v] : params) {
    std::string e = korv::mdncgi::HtmlEscape(v);
    KORV_FUZZ_CHECK(e.find('<') == std::string::npos && e.find('"') == std::string::npos);
    tags.text[k] = e;
  }
  auto lines = korv::mdncgi::FillTemplate({std::string(q), "<#mdnid>", "x<#key>y"}, tags);
  for (const auto& l : lines) KORV_FUZZ_CHECK(!l.empty());
  return 0;
}

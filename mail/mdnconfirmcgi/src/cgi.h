// The confirmation page: query parsing, template filling and the page itself.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::mdncgi {

// name -> value; '+' is a blank, %XX a byte, the first piece of a name wins.
std::map<std::string, std::string> ParseQuery(std::string_view query);

// A value that is strictly decimal (1 to 10 digits) and at most max; nullopt otherwise.
std::optional<uint32_t> Decimal(std::string_view v, uint32_t max);

// Markup characters of a CP932 text as entities.
std::string HtmlEscape(std::string_view text);

// The template file name for a user agent (null when absent).
std::string TemplateFor(const char* userAgent);

// Replaces every "<#NAME>" by its value (unknown names by nothing); drops
// lines that are or become empty. tags hold text and line-list values.
struct Tags {
  std::map<std::string, std::string> text;
  std::map<std::string, std::vector<std::string>> lines;  // each value one output line
};
std::vector<std::string> FillTemplate(const std::vector<std::string>& templ, const Tags& tags);

struct Request {
  uint32_t mdnid = 0;
  int32_t accept = 0;
  std::string key;
  int request = 0;  // 1 "disply", 2 "delete", 0 other
  bool valid = true;  // every given value well-formed
};
Request ReadRequest(const std::map<std::string, std::string>& params);

// The whole run over a CGI environment: the page on standard output.
int Run();

}  // namespace korv::mdncgi

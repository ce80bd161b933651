/*
 * Upper-cases a copy of the name and looks for each fragment anywhere in it, so "ApiKey" and
 * "db_password" match, as does "Keyboard", while "user" does not.
 */
#include "korv/secretname.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace korv {

bool IsSecretName(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kParts = {
      "PASS", "PWD", "SECRET", "TOKEN", "KEY", "MASTERID", "CREDENTIAL", "AUTH"};
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return std::any_of(kParts.begin(), kParts.end(),
                     [&](std::string_view p) { return upper.find(p) != std::string::npos; });
}

}  // namespace korv

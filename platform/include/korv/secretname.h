// Names that hold credentials: settings keys, environment variables and
// log fields whose values must never be copied into a text that leaves the
// machine or reaches a log. One predicate, so every caller masks the same set.
#pragma once
#include <string_view>

namespace korv {

// True when the name contains PASS, PWD, SECRET, TOKEN, KEY, MASTERID,
// CREDENTIAL or AUTH, letter case ignored.
bool IsSecretName(std::string_view name);

}  // namespace korv

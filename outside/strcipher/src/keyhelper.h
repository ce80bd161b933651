// Inside strcipher: Encode's road through korvkey.
#pragma once
#include <string>
#include <string_view>

namespace korv::strcipher {

// Enciphers under the installation key through korvkey ("C <hex>" -> "D 1
// <text>"); STRCIPHER_E_BAD_ENV with EncodeRefusal() set where it could not.
int EncodeByKeyHelper(std::string_view plain, std::string& out);
void ClearEncodeRefusal();

}  // namespace korv::strcipher

// The work of the key road under the keys this process reads: the client
// does it in the process where it may, korvkey where the caller may not.
#pragma once
#include <string>
#include <string_view>

namespace korv::keyroad::work {

inline constexpr std::string_view kTransferMark = "~$~%~@~&";

enum Rc { kDone = 0, kNotOurs = 1, kNoKey = 2 };

// Own key to the marked transfer form; isText: the plain text is text.
int ToTransfer(std::string_view stored, std::string& out, bool& isText, std::string& why);
int FromTransfer(std::string_view marked, std::string& out, std::string& why);
int Passes(std::string_view stored, std::string_view typed, bool& same, std::string& why);
// A typed text under the own key (korvkey's "C": the store of a password an
// operator types); the result is a stored text, never a plain one.
int Encipher(std::string_view plain, std::string& out, std::string& why);

}  // namespace korv::keyroad::work

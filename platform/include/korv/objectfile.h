// The file under the system root's objects folder that stands for a named
// event, for a line that names what could not be made.
#pragma once
#include <string>
#include <string_view>

namespace korv {

std::string NamedEventFile(std::string_view name);

}  // namespace korv

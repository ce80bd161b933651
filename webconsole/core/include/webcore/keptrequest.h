// A request kept for inspection after a failed run (the debug switch on)
// must not keep a clear secret: the programs mask its secret lines first.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "webcore/frame.h"

namespace korv::webcore {

// Passes every line of the kept request file (its text, as the request's
// reader reads it, without line ends) through mask; the file is written
// back in its own form (durably, 0600) only when a line changed.
void MaskRequestLines(const TKorvWebContext& ctx, const std::function<std::string(const std::string& line)>& mask);

// A line "<key>=<value>" of one of the keys whose value is neither empty nor
// already maskText gets maskText as its value; any other line is returned
// as it is.
std::string MaskKeyValue(const std::string& line, std::initializer_list<std::string_view> keys,
                         std::string_view maskText);

}  // namespace korv::webcore

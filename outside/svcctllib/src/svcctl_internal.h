// What KorvSrvcStart does, with the name of the service program to look for
// given by the caller: the tests name one that is found nowhere.
#pragma once

#include <cstdint>
#include <string>

namespace korv::svcctl {

// service: whose files and stop event (the product service unless named).
int StartServiceProgram(const std::string& name, const char* groupId, uint32_t* error, uint32_t argc,
                        const char* const* argv, const std::string& service = "korvanesvc");

}  // namespace korv::svcctl

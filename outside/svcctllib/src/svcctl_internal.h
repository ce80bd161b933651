// What KorvSrvcStart does, with the name of the service program to look for
// given by the caller: the tests name one that is found nowhere.
#pragma once

#include <cstdint>
#include <string>

namespace korv::svcctl {

int StartServiceProgram(const std::string& name, const char* groupId, uint32_t* error, uint32_t argc,
                        const char* const* argv);

}  // namespace korv::svcctl

// The stores' rules for the web console's file commands (GetFile, PutFile,
// ReadFile): a reply is a mail that leaves the machine, so no stored
// password leaves unmasked; and no file command writes a file a store
// program owns (its lock, its sizes) or one the service copies into
// service/ to run.
#pragma once

#include <string>
#include <string_view>

namespace korv::webcore {

// The file's bytes as a reply may carry them: every stored password masked
// as the user list masks it (korv/secretplaces.h); masked counts them.
std::string Sendable(std::string_view rel, std::string_view bytes, size_t* masked = nullptr);

// Empty when PutFile may store the file rel (relative to the installation
// folder); else why not, naming the file and whose it is.
std::string PutRefusal(std::string_view rel);

}  // namespace korv::webcore

// Run-time libraries are loaded only from where no one but root or this
// process's user can have put them: the system folder and the program
// folders are writable by the whole group, so a library named there counts
// by its real file, reached through any links.
#pragma once

#include <filesystem>
#include <string>

namespace korv {

// Why the library at path may not be loaded (empty: it may). It must be
// absolute; its real file and every folder on the real path must belong to
// root or this process's user and be writable by no one else (a sticky
// folder such as /tmp excepted, since others cannot move what is in it).
std::string UntrustedLibrary(const std::filesystem::path& path);

// dlopen of the real file behind path when UntrustedLibrary allows it; null
// with the reason (the refusal or the loader's error) in *why.
void* LoadTrustedLibrary(const std::filesystem::path& path, std::string* why);

}  // namespace korv

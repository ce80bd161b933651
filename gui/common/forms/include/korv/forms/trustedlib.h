// Run-time libraries loaded by the viewers only from a trusted place: an
// absolute path whose file (after links) and folder belong to root or the
// service account and can be written by no one else. Never from the
// current directory or the loader's search path.
#pragma once

#include <string>

// The handle of dlopen, or null with the reason in *why.
void* KorvLoadTrustedLibrary(const std::string& folder, const std::string& fileName, std::string* why);
// The folder of the running program (its real file's folder).
std::string KorvProgramFolder();

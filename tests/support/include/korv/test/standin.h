// A stand-in for a program the product starts by name (xdg-open, ...): a
// script first on PATH that writes the arguments it got, one a line, to a
// file (whole, by rename). PATH is put back when the stand-in goes.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "korv/test/fixture.h"

namespace korv::test {

class ArgvStandIn {
 public:
  ArgvStandIn(const std::filesystem::path& folder, const std::string& program)
      : out_(folder.parent_path() / (program + ".argv")) {
    std::filesystem::create_directories(folder);
    WriteFileBytes(folder / program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out_.string() + ".part && mv " +
                                         out_.string() + ".part " + out_.string() + "\n");
    std::filesystem::permissions(folder / program, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", (folder.string() + ":" + oldPath_).c_str(), 1);
  }
  ~ArgvStandIn() { ::setenv("PATH", oldPath_.c_str(), 1); }
  ArgvStandIn(const ArgvStandIn&) = delete;
  ArgvStandIn& operator=(const ArgvStandIn&) = delete;
  // Where the arguments of the last run land.
  const std::filesystem::path& Out() const { return out_; }

 private:
  std::filesystem::path out_;
  std::string oldPath_;
};

}  // namespace korv::test

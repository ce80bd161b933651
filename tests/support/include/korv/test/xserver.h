// An X server of the test's own (Xvfb on a display it chooses itself,
// -displayfd; no reset when a client leaves, so a root colour set by one
// client stays), for the object's lifetime.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "korv/process.h"

namespace korv::test {

class XServer {
 public:
  // dir receives the server's display number and error output; screen is
  // "WxHxDepth".
  explicit XServer(const std::filesystem::path& dir, const std::string& screen = "1024x768x24");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  // ":n", empty when the server did not start.
  const std::string& Display() const { return display_; }

 private:
  std::unique_ptr<korv::Process> proc_;
  std::string display_;
};

}  // namespace korv::test

// An X server of the test's own (Xvfb) for graphical programs run as
// separate processes, and the X clients that act on it as a person would
// (xdotool types keys and finds windows, xclip reads the clipboard).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korv {
class Process;
}

namespace korv::test {

class XServer {
 public:
  // Xvfb on a display it chooses itself (-displayfd); its files go into dir;
  // screen is "WxHxDepth". No reset when a client leaves, so a root colour
  // set by one client stays.
  explicit XServer(const std::filesystem::path& dir, const std::string& screen = "1024x768x24");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":<n>", empty when the server did not start.
  const std::string& Display() const { return display_; }
  // Runs an X client (argv[0] found on PATH) on this display and waits for
  // it; its exit code, -1 when it did not run or end; its output in *out.
  int Run(const std::vector<std::string>& argv, std::string* out = nullptr) const;
  // The visible windows whose name holds the text (or of the process when
  // pid > 0), each as window id and name.
  std::vector<std::pair<std::string, std::string>> Windows(const std::string& name, int pid = 0) const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<korv::Process> proc_;
  std::string display_;
};

}  // namespace korv::test

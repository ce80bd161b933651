// The notification service of a test installation, running for a test:
// korvanesvc starts alertcore, which hands the requests it takes (from the
// real dialcmd, the monitors, the windows) to the line daemon double, which
// writes each request block and what its files held (daemon1.log of the
// system root's "linedouble" folder, see tests/support/linedouble). Its
// programs are copied into the installation's program folder in place of
// the links korvinit made; the service ends with the object.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korv/process.h"

namespace korv::test {

class ServiceTree {
 public:
  ServiceTree(std::filesystem::path sysroot, std::filesystem::path install);
  ~ServiceTree();
  // Starts korvanesvc and waits for alertcore's main loop.
  bool Start();
  bool Running();

  struct Block {
    int type = 0;
    std::string line;      // the block's line
    std::string contents;  // its contents line (files and what they held)
  };
  std::vector<Block> Blocks() const;
  std::vector<Block> Blocks(int type) const;
  bool WaitBlocks(int type, size_t n, std::chrono::seconds wait = std::chrono::seconds(30)) const;
  // What the double wrote, for a failure's message.
  std::string Dump() const;

 private:
  std::filesystem::path sysroot_, install_;
  std::unique_ptr<korv::Process> svc_;
};

// The path after "<name>=" in a contents line, up to its "[" or "(".
std::string ContentsPath(const std::string& contents, const std::string& name);
// The text a file held, as a contents line shows it (line ends as "|").
std::string ContentsText(const std::string& contents, const std::string& name);

}  // namespace korv::test

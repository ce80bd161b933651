// Starting simulators from tests, reading their records, and the private
// network namespace of a test.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "korv/process.h"

namespace devsim {

namespace fs = std::filesystem;

Sim::Sim(const std::string& program, const std::string& table, const std::vector<std::string>& args,
         const fs::path& workDir) {
  static int counter = 0;
  std::string base = program + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  fs::create_directories(workDir);
  fs::path tableFile = workDir / (base + ".table");
  record_ = workDir / (base + ".record");
  fs::path ready = workDir / (base + ".ready");
  {
    std::ofstream o(tableFile);
    o << table;
  }
  std::vector<std::string> argv{(fs::path(KORV_BIN_DIR) / program).string(), "--table", tableFile.string(),
                                "--record", record_.string(), "--ready", ready.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::Null();
  proc_ = korv::Process::Spawn(argv, so);
  if (!proc_) return;
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(ready)) {
      std::ifstream in(ready);
      std::getline(in, ready_);
      ok_ = !ready_.empty();
      return;
    }
    if (!proc_->IsRunning()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Sim::~Sim() { Stop(); }

void Sim::Stop() {
  if (proc_) {
    proc_->Kill();
    proc_->Wait(5000);
    proc_.reset();
  }
}

int Sim::Port() const { return std::atoi(ready_.c_str()); }

std::vector<std::string> Sim::Data(const std::string& kind) const {
  std::vector<std::string> out;
  for (auto& e : Events())
    if (e.kind == kind) out.push_back(e.data);
  return out;
}

bool EnterPrivateNetns() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(fd);
  return ok;
}

bool AddLanInterface() {
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
        {"ip", "addr", "add", "192.0.2.10/24", "dev", "lan0"},
        {"ip", "link", "set", "lan0", "up"},
        {"ip", "link", "set", "lan1", "up"}}) {
    auto p = korv::Process::Spawn(argv);
    if (!p) return false;
    auto st = p->Wait(10000);
    if (!st || st->ShellCode() != 0) return false;
  }
  return true;
}

}  // namespace devsim

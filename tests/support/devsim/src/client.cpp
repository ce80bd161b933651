// Starting simulators from tests, reading their records, and the private
// network namespace of a test.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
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

namespace {

int RunQuiet(const std::vector<std::string>& argv) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return -1;
  auto st = p->Wait(20000);
  return st ? st->ShellCode() : -1;
}

template <class F>
bool Within(std::chrono::seconds bound, F&& f) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (f()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string NetnsOf(const std::string& pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + pid + "/ns/net", ec).string();
}

}  // namespace

FarEnd::FarEnd(const std::string& link, const std::string& localAddr, const std::string& farAddr) : far_(farAddr) {
  using namespace std::chrono_literals;
  korv::SpawnOptions opt;
  peer_ = korv::Process::Spawn({"unshare", "-n", "sleep", "600"}, opt);
  if (!peer_) return;
  pid_ = std::to_string(peer_->Pid());
  // Only once the child is in its own namespace: before, its end of the
  // pair would stay in ours.
  const std::string ours = NetnsOf("self");
  if (!Within(10s, [&] {
        const std::string theirs = NetnsOf(pid_);
        return !theirs.empty() && theirs != ours;
      }))
    return;
  const std::string a = link + "0", b = link + "1";
  if (!Within(30s, [&] { return RunQuiet({"ip", "link", "add", a, "type", "veth", "peer", "name", b, "netns", pid_}) == 0; }))
    return;
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"ip", "addr", "add", localAddr + "/24", "dev", a},
        {"ip", "link", "set", a, "up"},
        {"nsenter", "-t", pid_, "-n", "ip", "addr", "add", farAddr + "/24", "dev", b},
        {"nsenter", "-t", pid_, "-n", "ip", "link", "set", b, "up"},
        {"nsenter", "-t", pid_, "-n", "ip", "link", "set", "lo", "up"}})
    if (RunQuiet(argv) != 0) return;
  ok_ = Within(10s, [&] { return RunQuiet({"ping", "-c1", "-W1", farAddr}) == 0; });
}

FarEnd::~FarEnd() {
  if (peer_ && peer_->IsRunning()) peer_->Kill(SIGKILL);
}

int FarEnd::Pid() const { return peer_ ? peer_->Pid() : -1; }

int FarEnd::Run(const std::vector<std::string>& argv) const {
  std::vector<std::string> all = {"nsenter", "-t", pid_, "-n"};
  all.insert(all.end(), argv.begin(), argv.end());
  return RunQuiet(all);
}

std::string FarEnd::Curl(const std::string& url, const std::filesystem::path& work, int localPort) const {
  const std::filesystem::path out = work / "curl.out";
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::Null();
  std::vector<std::string> argv = {"nsenter", "-t", pid_, "-n", "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                   "--max-time", "10"};
  if (localPort) argv.insert(argv.end(), {"--local-port", std::to_string(localPort)});
  argv.push_back(url);
  auto p = korv::Process::Spawn(argv, o);
  if (p) p->Wait(20000);
  std::ifstream in(out, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace devsim

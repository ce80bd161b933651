#include "korv/test/ctsim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "korv/process.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace korv::test {

std::string CtSim::Control(const std::string& line) const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(controlPort);
  std::string reply;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string s = line + "\n";
    ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    char buf[256];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
      if (reply.find('\n') != std::string::npos) break;
    }
  }
  if (fd >= 0) ::close(fd);
  return reply.substr(0, reply.find('\n'));
}

std::string CtSim::Log() const {
  std::error_code ec;
  return std::filesystem::exists(logFile, ec) ? ReadFileBytes(logFile) : std::string();
}

bool CtSim::WaitLog(const std::string& text, int timeoutMs) const {
  return WaitFor([&] { return Log().find(text) != std::string::npos; }, std::chrono::milliseconds(timeoutMs));
}

std::string CtSim::BoardConfig() const {
  std::string s;
  for (const auto& d : devices)
    s += d.box ? "box=" + std::to_string(d.id) + ",127.0.0.1," + std::to_string(d.port) + "\n"
               : "card=127.0.0.1," + std::to_string(d.port) + "\n";
  return s;
}

CtSim::~CtSim() {
  if (process && process->IsRunning()) {
    process->Kill(SIGTERM);
    if (!process->Wait(5000)) process->Kill(SIGKILL);
  }
}

std::unique_ptr<CtSim> StartCtSim(const std::filesystem::path& dir, const std::string& table, bool writeConfig) {
  auto sim = std::make_unique<CtSim>();
  const auto tableFile = dir / "ctsim.table";
  const auto out = dir / "ctsim.out";
  sim->logFile = dir / "ctsim.log";
  WriteFileBytes(tableFile, table);
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::ToFile(dir / "ctsim.err");
  sim->process = korv::Process::Spawn(
      {BuiltProgram("korv_ctsim").string(), "--table", tableFile.string(), "--log", sim->logFile.string()}, o);
  if (!sim->process) return nullptr;
  std::string text;
  if (!WaitFor(
          [&] {
            std::error_code ec;
            if (!std::filesystem::exists(out, ec)) return false;
            text = ReadFileBytes(out);
            return text.find("READY") != std::string::npos;
          },
          std::chrono::seconds(30)))
    return nullptr;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word == "DEVICE") {
      std::string kind;
      CtSim::Device d{};
      in >> kind >> d.id >> d.port;
      d.box = kind == "box";
      sim->devices.push_back(d);
    } else if (word == "CONTROL") {
      in >> sim->controlPort;
    }
  }
  if (writeConfig) WriteFileBytes(korv::SystemDir() / "bdmgr.conf", sim->BoardConfig());
  return sim;
}

void InstallVoiceBoardLibraries() {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto link = korv::Process::Spawn({BuiltProgram("korvinit").string(), "link"}, o);
  ASSERT_TRUE(link);
  const int code = EndCode(*link, 60000);
  ASSERT_EQ(code, 0) << "korvinit link";
}

}  // namespace korv::test

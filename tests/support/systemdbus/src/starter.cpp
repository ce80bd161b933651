#include <cstdlib>

#include "korv/test/fixture.h"
#include "korv/test/systemdbus.h"

namespace korv::test {

SystemdBus::~SystemdBus() {
  for (auto* p : {&standin_, &daemon_}) {
    if (*p && (*p)->IsRunning()) {
      (*p)->Kill(SIGTERM);
      if (!(*p)->Wait(5000)) (*p)->Kill(SIGKILL);
    }
  }
  if (hadOldEnv_) ::setenv("KORVANE_SYSTEMD_BUS", oldEnv_.c_str(), 1);
  else ::unsetenv("KORVANE_SYSTEMD_BUS");
}

void SystemdBus::AddUnit(const std::string& name, const std::string& text) const {
  WriteFileBytes(units_ / name, text);
}

std::string SystemdBus::Output() const {
  std::error_code ec;
  return std::filesystem::exists(out_, ec) ? ReadFileBytes(out_) : std::string();
}

std::unique_ptr<SystemdBus> StartSystemdBus(const std::filesystem::path& dir) {
  std::unique_ptr<SystemdBus> b(new SystemdBus());
  std::filesystem::create_directories(dir / "units");
  b->units_ = dir / "units";
  b->out_ = dir / "standin.out";
  const auto socket = dir / "bus";
  const auto config = dir / "bus.conf";
  WriteFileBytes(config,
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig>\n"
                 "  <type>session</type>\n"
                 "  <listen>unix:path=" + socket.string() + "</listen>\n"
                 "  <auth>EXTERNAL</auth>\n"
                 "  <policy context=\"default\">\n"
                 "    <allow user=\"*\"/>\n"
                 "    <allow own=\"*\"/>\n"
                 "    <allow send_destination=\"*\"/>\n"
                 "    <allow receive_sender=\"*\"/>\n"
                 "  </policy>\n"
                 "</busconfig>\n");
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(dir / "dbus.out");
  o.stderrSpec = korv::StdioSpec::ToFile(dir / "dbus.err");
  b->daemon_ = korv::Process::Spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"}, o);
  if (!b->daemon_ || !WaitFor([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(30)))
    return nullptr;
  b->address_ = "unix:path=" + socket.string();
  korv::SpawnOptions s;
  s.stdoutSpec = korv::StdioSpec::ToFile(b->out_);
  s.stderrSpec = korv::StdioSpec::ToFile(dir / "standin.err");
  b->standin_ = korv::Process::Spawn(
      {BuiltProgram("korv_systemd_standin").string(), "--address", b->address_, "--units", b->units_.string()}, s);
  if (!b->standin_ || !WaitFor([&] { return b->Output().find("READY") != std::string::npos; },
                               std::chrono::seconds(30)))
    return nullptr;
  if (const char* old = std::getenv("KORVANE_SYSTEMD_BUS")) {
    b->hadOldEnv_ = true;
    b->oldEnv_ = old;
  }
  ::setenv("KORVANE_SYSTEMD_BUS", b->address_.c_str(), 1);
  return b;
}

}  // namespace korv::test

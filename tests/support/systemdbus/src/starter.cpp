#include <cstdio>
#include <cstdlib>

#include "korv/test/fixture.h"
#include "korv/test/systemdbus.h"

namespace korv::test {

SystemdBus::~SystemdBus() {
  for (auto* p : {&standin_, &daemon_}) {
    if (*p && (*p)->IsRunning()) {
      (*p)->Kill(SIGTERM);
      // SIGKILL follows when SIGTERM has not ended the process within 5 seconds.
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
  // Before the output file exists the result is empty, so this can be polled from the start.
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
  // --nofork keeps daemon_ the daemon itself, on which the IsRunning checks depend.
  b->daemon_ = korv::Process::Spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"}, o);
  // Either program may be slow to start on a loaded machine; one that ends
  // early says why on its stderr, which the failing test shows.
  auto failed = [&](const char* what, const std::filesystem::path& err) {
    std::error_code ec;
    std::fprintf(stderr, "StartSystemdBus: %s did not come up: %s\n", what,
                 std::filesystem::exists(err, ec) ? ReadFileBytes(err).c_str() : "(no output)");
    return nullptr;
  };
  if (!b->daemon_) return failed("dbus-daemon", dir / "dbus.err");
  // The wait also ends when the daemon exits, so the socket is checked again afterwards to tell
  // the two apart.
  WaitFor([&] { return std::filesystem::exists(socket) || !b->daemon_->IsRunning(); }, std::chrono::seconds(90));
  if (!std::filesystem::exists(socket)) return failed("dbus-daemon", dir / "dbus.err");
  b->address_ = "unix:path=" + socket.string();
  korv::SpawnOptions s;
  s.stdoutSpec = korv::StdioSpec::ToFile(b->out_);
  s.stderrSpec = korv::StdioSpec::ToFile(dir / "standin.err");
  b->standin_ = korv::Process::Spawn(
      {BuiltProgram("korv_systemd_standin").string(), "--address", b->address_, "--units", b->units_.string()}, s);
  if (!b->standin_) return failed("korv_systemd_standin", dir / "standin.err");
  auto ready = [&] { return b->Output().find("READY") != std::string::npos; };
  WaitFor([&] { return ready() || !b->standin_->IsRunning(); }, std::chrono::seconds(90));
  if (!ready()) return failed("korv_systemd_standin", dir / "standin.err");
  if (const char* old = std::getenv("KORVANE_SYSTEMD_BUS")) {
    b->hadOldEnv_ = true;
    // Copied, because the setenv below may invalidate the pointer from getenv.
    b->oldEnv_ = old;
  }
  ::setenv("KORVANE_SYSTEMD_BUS", b->address_.c_str(), 1);
  return b;
}

}  // namespace korv::test

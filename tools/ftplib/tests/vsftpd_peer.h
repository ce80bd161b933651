// vsftpd with a configuration of the test's own on a loopback port, serving
// an anonymous folder (it logs in only system or anonymous users; any other
// user gets its 530): for the tests of ftplib and of deskftp. Root only.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/ports.h"

namespace ftptest {

class VsftpdPeer {
 public:
  // anonRoot: the anonymous folder (made readable up to stop, the first
  // folder left as it is); extra: more configuration lines.
  VsftpdPeer(const std::filesystem::path& work, const std::filesystem::path& anonRoot,
             const std::filesystem::path& stop, const std::string& extra) {
    namespace fs = std::filesystem;
    fs::create_directories(anonRoot);
    const auto rx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
    for (fs::path d = anonRoot; d != d.root_path(); d = d.parent_path()) {
      fs::permissions(d, rx, fs::perm_options::add);
      if (d == stop) break;
    }
    port_ = korv::test::FreePort();
    const fs::path conf = work / "vsftpd.conf";
    std::ofstream(conf) << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port_
                        << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                           "seccomp_sandbox=NO\nsecure_chroot_dir=/var/run/vsftpd/empty\nxferlog_enable=NO\n"
                        << extra << "anon_root=" << anonRoot.string() << "\n";
    korv::SpawnOptions o;
    o.stderrSpec = korv::StdioSpec::Null();
    proc_ = korv::Process::Spawn({"/usr/sbin/vsftpd", conf.string()}, o);
    // Listening (state 0A) on the port: another test's connection may use
    // the same local port before the server binds it.
    ok_ = proc_ && korv::test::WaitFor([&] {
            std::ifstream tcp("/proc/net/tcp");
            char local[16];
            std::snprintf(local, sizeof local, "0100007F:%04X", port_);
            std::string line;
            while (std::getline(tcp, line)) {
              std::istringstream f(line);
              std::string slot, from, to, state;
              if (f >> slot >> from >> to >> state && from == local && state == "0A") return true;
            }
            return false;
          }) && proc_->IsRunning();
  }
  ~VsftpdPeer() {
    if (proc_) proc_->Terminate(5000, SIGTERM);
  }
  VsftpdPeer(const VsftpdPeer&) = delete;
  VsftpdPeer& operator=(const VsftpdPeer&) = delete;
  bool Ok() const { return ok_; }
  int Port() const { return port_; }

 private:
  std::unique_ptr<korv::Process> proc_;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace ftptest

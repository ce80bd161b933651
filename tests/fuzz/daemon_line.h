// The line daemon as the serial-line targets run it: its settings records
// read once from the settings file the notification service writes at its
// start, and for each input a fresh state whose port is a pseudo-terminal
// (PtyPeer) giving the input's answers, its pauses passing at once.
// Include in one file of a target only (it brings instant_sleep.h).
#pragma once
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "instant_sleep.h"
#include "korv/test/nondefault.h"
#include "linedaemon/modem.h"
#include "linedaemon/state.h"
#include "logcore.h"
#include "regreadlib.h"

namespace korv::fuzz {

struct DaemonSettings {
  std::filesystem::path inst, ini;
  std::unique_ptr<korv::notify::CONFIG> config;
  std::unique_ptr<korv::notify::SETTING> setting;

  // On the "korvinit create" installation (KorvinitInstallation()), once
  // the target's own registry values are in place: the service's settings
  // file, then the keyword records as the daemon reads them from it.
  void Load(const std::filesystem::path& installation) {
    namespace ld = korv::linedaemon;
    inst = installation;
    ini = inst / "service/Korvsreg.ini";
    LogWatchFiles(0);
    if (!KORWriteServiceIniFile()) std::abort();
    ld::ResetDm();
    ld::Dm().instPath = inst.string();
    ld::Dm().iniPath = ini.string();
    if (!korv::notify::belconf4_file(ld::Dm().iniPath, ld::Dm().config, ld::Dm().setting, nullptr)) std::abort();
    config = std::make_unique<korv::notify::CONFIG>(ld::Cfg());
    setting = std::make_unique<korv::notify::SETTING>(ld::Set());
  }
};

// The daemon of line 1 on port COM<port>, as at its start, with a new log.
inline korv::linedaemon::LdState& FreshDaemon(const DaemonSettings& s, int port, const char* logFile) {
  namespace ld = korv::linedaemon;
  std::error_code ec;
  std::filesystem::remove(korv::logcore::LogFilePath("System", logFile), ec);
  ld::ResetDm();
  ld::LdState& d = ld::Dm();
  *d.config = *s.config;
  *d.setting = *s.setting;
  d.instPath = s.inst.string();
  d.iniPath = s.ini.string();
  d.dm_progname = "linedaemon";
  d.dm_no = 1;
  d.dm_portno = port;
  d.dm_portname = "COM" + std::to_string(port);
  d.dm_log = LogOpen("System", logFile);
  return d;
}

// Who holds a device: every descriptor of every process that leads to it
// and the file locks taken on it, one a line (for the note of a failed open).
inline std::string HoldersOf(const std::string& path) {
  namespace fs = std::filesystem;
  struct stat want {};
  if (::stat(path.c_str(), &want) != 0) return path + ": " + std::strerror(errno) + "\n";
  std::string out;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdEc;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fdEc)) {
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != want.st_rdev) continue;
      std::string comm;
      std::getline(std::ifstream(proc.path() / "comm"), comm);
      out += "pid " + pid + " (" + comm + (pid == self ? ", this process" : "") + ") fd " +
             fd.path().filename().string() + "\n";
    }
  }
  char id[64];
  std::snprintf(id, sizeof id, " %02x:%02x:%lu ", ::major(want.st_dev), ::minor(want.st_dev),
                static_cast<unsigned long>(want.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string l; std::getline(locks, l);)
    if (l.find(id) != std::string::npos) out += "lock: " + l + "\n";
  return out.empty() ? "nobody\n" : out;
}

// Opens the daemon's port, mapped to the far end's line, as the daemon
// does; from here on this thread's pauses pass at once.
inline int OpenDaemonLine(PtyPeer& line) {
  namespace ld = korv::linedaemon;
  ld::LdState& d = ld::Dm();
  KORV_FUZZ_CHECK(korv::test::SerialPortAt(d.dm_portno, line.Path()));
  InstantSleep() = true;
  const int ch = ld::bel_modem_open(d.dm_portname, ld::Cfg().dtespeed, 0);
  if (ch < 0) {
    const int e = errno;
    std::fprintf(stderr, "fuzz: %s (%s) did not open: %s; held by:\n%s", d.dm_portname.c_str(), line.Path().c_str(),
                 std::strerror(e), HoldersOf(line.Path()).c_str());
  }
  KORV_FUZZ_CHECK(ch >= 0);
  d.dm_mdfd = ch;
  return ch;
}

// The end of an input: the port closed as the daemon closes it, the log too.
inline void EndDaemonInput() {
  namespace ld = korv::linedaemon;
  ld::LdState& d = ld::Dm();
  if (d.dm_mdfd >= 0) ld::bel_modem_close(d.dm_mdfd);
  InstantSleep() = false;
  LogClose(d.dm_log);
  d.dm_log = nullptr;
}

}  // namespace korv::fuzz

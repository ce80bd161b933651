// A private D-Bus with a stand-in of the systemd manager, for tests of
// programs that query, start and stop units through korv/unitctl.h.
//
// StartSystemdBus runs dbus-daemon (a private bus listening on a socket in
// the folder) and korv_systemd_standin on it, and sets KORVANE_SYSTEMD_BUS
// to the bus address in this process, so korv::unit talks to the stand-in
// (and so do the programs the test starts, which inherit it).
//
// The stand-in's contract (org.freedesktop.systemd1 at /org/freedesktop/systemd1):
//   Manager.GetUnit(s) -> o       NoSuchUnit unless the unit file exists
//   Manager.LoadUnit(s) -> o      any plain name; LoadState "not-found" when
//                                 there is no unit file
//   Manager.StartUnit(s, s) -> o  runs ExecStart (split at blanks, no shell)
//                                 with the stand-in's environment plus the
//                                 unit's Environment= entries; Type=notify
//                                 units get NOTIFY_SOCKET and stay
//                                 "activating"/"start" until READY=1, others
//                                 are "active"/"running" at once; an exit
//                                 makes them "inactive"/"dead" (status 0, or
//                                 SIGTERM after a stop) or "failed"/"failed"
//   Manager.StopUnit(s, s) -> o   SIGTERM to the process; "deactivating" /
//                                 "stop-sigterm" until it has ended
//   Manager.ListUnits() -> a(ssssssouso)  every unit file of the folder, loaded,
//                                 with its Description=
//   Manager.ListUnitFiles() -> a(ss)  path and state: "masked" when the
//                                 unit file is a link to /dev/null (LoadState
//                                 "masked", StartUnit refused with UnitMasked),
//                                 "enabled" when multi-user.target.wants/<name>
//                                 exists in the folder, "disabled" with an
//                                 [Install] section, else "static"
//   Unit objects /org/freedesktop/systemd1/unit/<escaped name>: properties
//   Id, LoadState, ActiveState, SubState (org.freedesktop.systemd1.Unit) and
//   MainPID (org.freedesktop.systemd1.Service).
// Unit files are the files of the units folder: [Service] keys Type,
// ExecStart, Environment (others, User= and Group= included, are ignored:
// the unit runs as the test). Every state change is printed on the
// stand-in's standard output as "UNIT <name> <active> <sub>".
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "korv/process.h"

namespace korv::test {

class SystemdBus {
 public:
  ~SystemdBus();
  const std::string& Address() const { return address_; }
  const std::filesystem::path& UnitsDir() const { return units_; }
  // Writes a unit file into the units folder.
  void AddUnit(const std::string& name, const std::string& text) const;
  // The stand-in's output so far (the "UNIT" lines).
  std::string Output() const;

 private:
  friend std::unique_ptr<SystemdBus> StartSystemdBus(const std::filesystem::path& dir);
  std::unique_ptr<korv::Process> daemon_, standin_;
  std::string address_, oldEnv_;
  bool hadOldEnv_ = false;
  std::filesystem::path units_, out_;
};

// Null when the bus or the stand-in did not come up.
std::unique_ptr<SystemdBus> StartSystemdBus(const std::filesystem::path& dir);

}  // namespace korv::test

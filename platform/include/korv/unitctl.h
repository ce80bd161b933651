// Control of system services (systemd units) over D-Bus (sd-bus): query a
// unit's state, start it, stop it. The Windows services of the documents
// map to units: a name without a suffix gets ".service" ("BDMGRSVC" and
// "BDMGRSvc" are the same unit only when the unit file is named so; names
// are case-sensitive here).
//
// The bus: the address in KORVANE_SYSTEMD_BUS when it is set (tests run a
// private dbus-daemon with a stand-in of org.freedesktop.systemd1 on it),
// else the system bus.
//
// Calls: org.freedesktop.systemd1.Manager LoadUnit, StartUnit(name,
// "replace"), StopUnit(name, "replace"); properties LoadState, ActiveState,
// SubState of org.freedesktop.systemd1.Unit and MainPID of
// org.freedesktop.systemd1.Service.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korv::unit {

enum class State {
  Unknown,       // the bus or the manager failed (see error)
  NotFound,      // no such unit (not installed)
  Inactive,      // stopped (also "failed")
  Activating,    // start pending
  Active,        // running
  Deactivating,  // stop pending
};

struct Status {
  State state = State::Unknown;
  std::string loadState, activeState, subState;
  pid_t mainPid = 0;
  int error = 0;             // errno-style code of a failed call
  std::string errorName;     // the D-Bus error name, when there was one
  std::string errorMessage;
};

// "<name>.service" unless the name has a unit suffix already.
std::string UnitName(std::string_view service);

// The unit's state (one query, no waiting).
Status Query(std::string_view service);

// Starts the unit and waits, up to timeoutMs, while it is activating. The
// final status: Active on success; NotFound when it is not installed.
Status Start(std::string_view service, uint32_t timeoutMs = 30000);
// Stops the unit and waits, up to timeoutMs, while it is deactivating.
Status Stop(std::string_view service, uint32_t timeoutMs = 30000);

// Waits, up to timeoutMs, while the unit is activating or deactivating.
Status WaitSettled(std::string_view service, uint32_t timeoutMs);

const char* StateName(State s);

// One service unit of the manager's lists (ListUnits for the loaded ones
// with their description and active state, ListUnitFiles for every
// installed one with its enablement; a unit only on file is "inactive").
struct ServiceUnit {
  std::string name;           // "<name>.service"
  std::string description;    // empty when the unit is not loaded
  std::string activeState;    // "active", "activating", ... ("inactive" when not loaded)
  std::string unitFileState;  // "enabled", "disabled", "static", ... (empty when not on file)
};
// The service units (templates left out), by name. False with error set
// (errno-style) when the bus or a call failed.
bool ListServices(std::vector<ServiceUnit>& out, int* error = nullptr);

}  // namespace korv::unit

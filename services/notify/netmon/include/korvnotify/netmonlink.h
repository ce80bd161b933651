// The link to the network monitor: host records (IRB) on the duplex pipe
// "korvane_tel_isd_in", host notifications turned into stack entries along
// the media of a host group, parent checks, and requests that name a host
// instead of a group and net.
//
// Everything runs on the main loop thread of the service.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "korvnotify/netmondef.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"
#include "korvrecords/irb.h"
#include "korvrecords/nrb.h"
#include "notifystacklib.h"

namespace korv::notify::netmon {

// The 720-byte record of the pipe (korvrecords/irb.h).
using IRB = ::KorvIrb;
static_assert(sizeof(IRB) == kIrbSize, "IRB size");

enum IrbType : int32_t {
  kIrbSetup = 0,
  kIrbHostNotify = 1,
  kIrbStatusCheck = 2,
  kIrbRecord = 3,
};

// The record in the service's IRB buffer and back.
IRB IrbFromBuffer(const DmState& st);
void IrbToBuffer(DmState& st, const IRB& irb);
// Host state of an answer: non-zero alive.
int32_t IrbState(const IRB& irb);

// ---- host groups -----------------------------------------------------------

// Loads the host definition file and keeps its groups (and its path, for
// the groups' calendars) until FreeHostGroups. groups / anyParent describe
// what was loaded. False when the file cannot be read (no list is kept).
bool dmain_load_netmon_groups(DmState& st, const std::string& path, int* groups, bool* anyParent);
// Keeps a list loaded elsewhere (path: the file it came from).
void SetHostGroups(std::unique_ptr<NetMonGroupList> list, const std::string& path);
void FreeHostGroups();
// The kept list, or null when none is loaded.
const NetMonGroupList* HostGroups();

// ---- outside calls -----------------------------------------------------------

// Whether monitoring of a host (UTF-8) is held. Default: the nethold
// library's answer from the hold file (an unreadable file holds nothing).
using HoldCheck = std::function<int(const std::string& host)>;
void SetHoldCheck(HoldCheck check);
int isKORNetmonHold(const std::string& host);

// The fatal-error routine of the service (failed step, error number).
// Default: fills the error record and sets dm_fatal.
using FatalRoutine = std::function<void(DmState&, const char* step, int number)>;
void SetFatalRoutine(FatalRoutine routine);

// How long a parent check waits for the monitor's answer before the parent
// counts as alive (logged).
inline constexpr std::chrono::milliseconds kParentAnswerWait{60000};
void SetParentAnswerWait(std::chrono::milliseconds wait);

// Calendar of a host group: CalenderFile of its section while its
// CalenderType is 1 (a file of the folder of the definition file), else the base calendar calgrp.000
// (missing: every day a working day). 1 with *weekday set, 0 on failure
// (errno set).
int isKORNmonWeekDay(const std::string& groupKey, const struct tm& t, int* weekday);
// Monitoring time: SchesuleFile of its section while its ScheduleType is 1
// (first flag of the hour), none: always. 1 with *monitor set, 0 on failure.
int isKORTimeOfNmon(const std::string& groupKey, const struct tm& t, int weekday, int* monitor);

// ---- the link ----------------------------------------------------------------

// Reads one IRB from the pipe and handles it. 0 when handled or ignored, -1
// on a read error (dm_fatal set).
int beldgeti(DmState& st);

// The current request dm_nrb names a host (nrb_byhost / nrb_byaddr). 0, or
// -1 when the record request cannot be written (dm_fatal set).
int drecb_analyze_host(DmState& st);

// Stack entries of one host group for one host (UTF-8 host text), from the
// request record nrb. 0 when done or outside the monitoring time, -1 when
// a contents builder or an allocation fails.
int drecb_NotifyByGroup(DmState& st, const KorvNrb& nrb, const NetMonGroup& group,
                        const std::string& host);

// One stack entry: direct (with dest) or net (netId, four digits). 1, or 0
// when no entry can be allocated.
int drecb_nsent_byHostGruop(DmState& st, const KorvNrb& nrb, int direct, const std::string& netId,
                            const KorNotifyDirect* dest, const KorNotifyContents* contents,
                            const std::string& host);

// 1 when the request's filter text (UTF-8) matches the group's filter.
int isMatchNMonFilter(DmState& st, const NetMonGroup& group, const std::string& filter);

// 1 when the group may be notified (no parents, network monitor off, or
// every parent alive or silent past kParentAnswerWait); 0 when a parent is
// not alive.
int isParentActive(DmState& st, const NetMonGroup& group);

// The request-wide contents fields into a per-medium contents record
// (duplicate: named files become new temporary copies). 1, or 0 when a
// copy fails.
int drecb_copy_contents(KorNotifyContents& out, const KorvNrb& nrb, int duplicate);

}  // namespace korv::notify::netmon

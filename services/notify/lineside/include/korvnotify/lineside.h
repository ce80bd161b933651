// Events the line side reports on its own (script ends, rings, call-ins,
// fax requests, confirmation of everything), the results of mail
// confirmation and of the IP telephone service, the reading of the IP
// telephone service's pipe, the periodic administrator notice, the desktop
// image clean-up thread and the move of the IP telephone call scripts.
//
// Everything but the clean-up thread runs on the main loop thread and works
// on st.dm_mrb and the current port of the result reception (null while a
// block of the IP telephone service is handled).
#pragma once
#include <ctime>
#include <functional>
#include <string>

#include "korvnotify/results.h"
#include "korvnotify/state.h"
#include "logcore.h"

namespace korv::notify {

// ---- line-side events ---------------------------------------------------------

// Type 10: a voice script ended. 0, or -1 when the write-back fails or the
// entry of a failed call is gone.
int getm_script_end(DmState& st);
// Types 11 (a ring started) and 38 (a call-in was taken or refused). 0.
int getm_ring_receive(DmState& st);
// Type 21: the ring ended. 0.
int getm_ring_end(DmState& st);
// Type 15: a fax send raised on the line side becomes a direct entry. 0, or
// -1 when no entry could be made or stored (nothing is left behind then).
int getm_fax_stack(DmState& st);
// Type 25: every pending notification was confirmed at once. 0.
int getm_nstk_delete_all(DmState& st);
// Confirms every eligible entry of one chain.
void getm_nstk_delete_all_sub(DmState& st, KorvChain* chain);

// The caller text of a call-in block (" number(reason)", " (reason text)",
// " (reason)" or "").
std::string CallinCallerText(const KorvMrb& m);

// ---- mail confirmation and IP telephone results ---------------------------

// Type 41 / 43 / 44 and 45 / 46. 0; -1 when the entry is missing or its net
// item cannot be read.
int getm_sysmlconf(DmState& st);
int getm_iptel(DmState& st);
int getm_sysiptelgroup(DmState& st);
int getm_sysimgroup(DmState& st);
// Types 50 to 52: one operation-log line; other types write nothing.
void getm_iptel_status_msg(DmState& st, int type, int rcode);

// Reads the blocks waiting on the IP telephone service's pipe and hands each
// to its handler (a burst while ipptel_notifycnt is above 0). The last
// handler's result; -1 with dm_fatal set after a read error or a block of a
// type nobody handles.
int beldgetiptel(DmState& st);
// Handles the results the service gave itself (st.dm_selfresults) for
// items whose IP telephone service does not run, as beldgetiptel handles
// the service's own; the last handler's result.
int beldselfresults(DmState& st);

// Puts the handlers above into the result reception's hooks (script end,
// rings, fax, confirm-all, mail confirmation); the other hooks are kept.
void lineside_plug_result_hooks(ResultHooks& hooks);

// ---- administrator notice ---------------------------------------------------

void dmain_check_notify_admin(DmState& st);
// Moves st.dm_next_admin_notice on from `now`. An unknown NotifyAdminType
// turns the notice off (logged once).
void dmain_set_admin_notice_time(DmState& st, std::time_t now);
void dmain_set_admin_notice_time(DmState& st);
void dmain_notify_admin(DmState& st);
// kind 2: mail to address with the letter file; kind 256: the command line.
void dmain_notify_admin_sub(DmState& st, const char* address, const char* file, int kind);

// ---- desktop image clean-up -------------------------------------------------

// "%04d%02d" of the month two before the date's month.
std::string CleanupCutoff(int year, int month);
// One run for the local date of `now`, reading ImageDirectory from the
// registry mirror file given; 0.
int dmain_clean_desktopimage(const std::string& regIni, std::time_t now);
// Deletes the folder with everything below it; symbolic links are removed,
// never followed. True when the folder itself is gone.
bool dmain_delete_folder(KorvLogHandle log, const std::string& folder);
// Main loop side: start a run unless one is still running (false then or
// when the thread cannot start); close a finished run's thread.
bool dmain_start_cleanup_thread(DmState& st);
void dmain_check_cleanup_thread(DmState& st);
// True while a run started by dmain_start_cleanup_thread has not finished.
bool dmain_cleanup_running();
// Waits for a running clean-up (stop sequence, tests).
void dmain_join_cleanup_thread();

// ---- IP telephone script migration ----------------------------------------

// Retires the old script folder once its guidance texts are copied; true on
// success. Empty: the folder is renamed beside itself ("IpTelScript.old",
// then "IpTelScript.old2", ...), so nothing of it is lost.
using RetireFolderFn = std::function<bool(KorvLogHandle log, const std::string& folder)>;
void SetRetireFolder(RetireFolderFn fn);

int MigrateToIpTelScript2(KorvLogHandle log);
int DoMigrateToIpTelScript2(KorvLogHandle log);
// Start-up: the migration with the service's debug log.
int dmain_migrate_callscripts(DmState& st);

}  // namespace korv::notify

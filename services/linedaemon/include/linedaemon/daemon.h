// The daemon's frame: start-up and termination, the request-block main
// loop, the telephone call-out, call-in and ring handling, start voice,
// the modem status file and the speech settings.
#pragma once
#include <string>

#include "korvrecords/mrb.h"

namespace korv::linedaemon {

// ---- start-up and termination ----------------------------------------------------

// The process entry (program, group ID, port name, daemon number, call-out
// flag); does not return.
[[noreturn]] int LinedaemonMain(int argc, char** argv);
// The name of the one copy of daemon number no per system root
// (korv/instance.h): two daemons of a line would share its port, and two
// of the same number its pipe and record of answers.
std::string InstanceName(int no);
[[noreturn]] void mdmn_term();
[[noreturn]] void dmain_errp();
// Sets the error record (func, code, rc; exit code when not 0) and ends
// through dmain_errp.
[[noreturn]] void FatalError(const char* func, int code, int rc, int exitcode = 0);
// The exit code of a fatal error without one.
int mdmn_errclass(int code, int err);

// ---- main loop ------------------------------------------------------------------

// The main loop thread's body; never returns.
[[noreturn]] void mdmn_mainloop();
// Carries out the block in dm_mrb (the dispatch of one pass).
void mdmn_dispatch();
// Answers the block in dm_mrb with rcode -1 and the result (no echo read).
int mdmn_answer(int result, const char* fn);
int mdmn_tp_reopen();

// ---- telephone call-out -----------------------------------------------------------

int mdmn_tel();
int mdmn_tel_errp(int code);
// A call-out refused before it dials (nothing was sent to the modem): the
// failure block with result and text, as mdmn_tel_errp writes it.
int mdmn_tel_refuse(int result, const std::string& text);
// A worker's failure block. note: why a mail of the medium failed, which
// the service writes beside the result (after a record separator).
int mdmn_thd_tel_errp(int code, const KorvMrb& block, int result, const std::string& note = {});
int mdmn_nstk_cntchk();

// ---- call-in and rings --------------------------------------------------------------

int mdmn_ring();
int mdmn_ring_sub();
int mdmn_ring_end();
int mdmn_tp_ring_report();
int mdmn_tp_ring1();
int mdmn_tp_ring2();
void mdmn_tp_ring_start(int arg);
int mdmn_tp_ringchk();
void mdmn_nstk_create();
void mdmn_nstk_cancel();
// The user name of a caller in the caller list RingID.dat: 1 with the name.
int RingIDToUserName(const std::string& number, std::string& user);

// ---- start voice, modem status, speech -------------------------------------------------

void mdmn_start_voice();
void mdmn_put_modem_status(int status, int code, const char* text);
void mdmn_check_modem_status(int interval);
int mdmn_speechset_init();

}  // namespace korv::linedaemon

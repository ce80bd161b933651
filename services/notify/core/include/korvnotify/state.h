// The notification service's process-wide state. The main thread owns it;
// only the request queue (under dm_reqq_lock), dm_crbcnt (atomic) and the
// stack allocation lock are shared with other threads.
#pragma once
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "chainlib.h"
#include "korvnotify/belconf.h"
#include "korvrecords/crb.h"
#include "korvrecords/irb.h"
#include "korvrecords/mrb.h"
#include "korvrecords/nrb.h"
#include "logcore.h"

namespace korv::notify {

inline constexpr int kMaxLineDaemons = 32;  // pa_number 1 to 32
inline constexpr size_t kIrbSize = KORV_IRB_SIZE;
inline constexpr size_t kPathSize = 521;    // 520 bytes and the zero
inline constexpr size_t kMessageBufferSize = 2048;

// Filled by a step just before the fatal-error routine runs.
struct DmErrInfo {
  char function[16];   // cut to 15 bytes
  int32_t code;
  int32_t selector;    // 0 until a step sets it
};

// One monitor or auxiliary program that the service starts.
struct DmChildSlot {
  int32_t run = 0;         // the program is to run
  pid_t pid = -1;
  int pidfd = -1;          // process handle
  int endChannel = -1;     // ready when the program ends
};

struct DmState {
  DmState();
  DmState(const DmState&) = delete;
  DmState& operator=(const DmState&) = delete;

  // Identity and paths.
  char dm_progname[64] = {};
  char dm_groupid[4] = {};          // "001" to "998"
  int32_t dm_prvcmdrun = 0;
  int32_t dm_canallstack = 0;
  // What the start found the sequence file to be (NSTK_SEQ_*; -1 not looked at yet).
  int32_t dm_seqfile = -1;
  char dm_instpath[kPathSize] = {};
  char dm_regini[kPathSize] = {};
  char dm_hostname[17] = {};  // 16 characters and the zero
  std::array<intptr_t, 7> dm_ipsettings = {};  // first word: the debug log handle
  std::unique_ptr<CONFIG> config;
  std::unique_ptr<SETTING> setting;

  // Logs: debug log "smain", public operation log "Message", and the buffer
  // that receives a numbered message just before it is written.
  KorvLogHandle dm_log = nullptr;
  KorvLogHandle dm_msglog = nullptr;
  char dm_msgbuf[kMessageBufferSize] = {};

  DmErrInfo dm_errinfo = {};

  // Request path: channels of the pipes (-1 while not open) and events.
  int dm_pipe_crb = -1;
  int dm_pipe_nrb = -1;
  int dm_pipe_crb2 = -1;
  int dm_pipe_isd = -1;
  int dm_pipe_iptel = -1;
  std::array<int, kMaxLineDaemons + 1> dm_pipe_modem;  // by pa_number; [0] unused
  int dm_ev_stop = -1;
  int dm_ev_reqq = -1;
  int dm_ev_getreq_end = -1;
  int dm_reqthread_end = -1;         // ready when the request thread has ended
  KorvChain dm_reqq = {};            // request blocks, guarded by dm_reqq_lock
  std::mutex dm_reqq_lock;
  std::atomic<int32_t> dm_crbcnt{0};

  // Work records, each overwritten by the next record of its kind.
  KorvNrb dm_nrb = {};
  KorvCrb dm_crb = {};
  KorvMrb dm_mrb = {};
  std::array<unsigned char, kIrbSize> dm_irb = {};

  // Counters (main thread only).
  int32_t dm_nstkcnt = 0;
  int32_t dm_mnstkcnt = 0;
  int32_t dm_rnstkcnt = 0;
  int32_t dm_psndcnt = 0;
  int32_t notifycnt = 0;
  int32_t ipptel_notifycnt = 0;
  // Of notifycnt: the mails out at the line-less daemon, by entry number.
  // They go to the installation's relay, bounded by MailRelayConcurrency
  // instead of NotifyMaxCount.
  std::unordered_set<int32_t> dm_mails_out;

  // Limits and line counts.
  int32_t dm_psndmax = 0;
  int32_t dm_tplines = 0;
  int32_t dm_tpbelllines = 0;
  int32_t dm_voicelines = 0;
  int32_t dm_callin = 0;
  int32_t dm_portcnt = 0;
  int32_t NotifyMaxCount = 50;
  int32_t MailRelayConcurrency = 20;  // mails in flight to the relay at once
  char dm_pagerdevice = 'T';         // pager device: 'M' modem, 'T' the TP device (ReadPagerDevice)
  int32_t UseNotifyFIFO = 0;
  int32_t ConverterCorp = 1;

  // Stack table: main, re-stack, no-notify-time, line-wait and time-specified chains.
  KorvChain dm_stack = {};
  KorvChain dm_restack = {};
  KorvChain dm_nonotify = {};
  KorvChain dm_linewait = {};
  KorvChain dm_timespec = {};
  time_t dm_next_time = -1;          // due time of the time-specified head, -1 none
  std::mutex dm_stack_lock;          // around the allocation of a notification number

  // Line and child tables.
  KorvChain dm_ports = {};           // pattr records, ordered by priority
  std::array<pid_t, kMaxLineDaemons + 1> dm_daemon_pid;
  std::array<int, kMaxLineDaemons + 1> dm_daemon_pidfd;
  std::vector<DmChildSlot> dm_children;
  pid_t dm_netmon_pid = -1;
  int dm_netmon_pidfd = -1;

  // The IP telephone service reported its set-up: blocks for it have a
  // reader. Without it its items end with a dial error
  // (IpTelUnavailableResult) instead of a write to an unconnected pipe.
  int32_t dm_iptel_up = 0;
  // Nothing asks for the IP telephone service (no SIP server, no CT box):
  // it was not started, and its items end saying what is missing.
  int32_t dm_iptel_unset = 0;
  // Results the service gave itself for such items, handled after the
  // dispatch pass as if they had come from the pipe (main thread only).
  std::vector<KorvMrb> dm_selfresults;

  // Flags and times.
  int32_t dm_fatal = 0;
  int32_t dm_skip_daemon_reads = 0;
  int32_t dm_netmon_off = 0;
  time_t dm_next_admin_notice = 0;

  // Sum of net and re-stacked entries: what the line side is told.
  int32_t NstkRealCount() const { return dm_nstkcnt + dm_rnstkcnt; }
  // Blocks out at the line-less daemon that count against NotifyMaxCount.
  int32_t OthersOut() const { return notifycnt - static_cast<int32_t>(dm_mails_out.size()); }
  int32_t MailsOut() const { return static_cast<int32_t>(dm_mails_out.size()); }
  // The mail block of entry nstkid was written to the line-less daemon.
  void MailOut(int32_t nstkid) { dm_mails_out.insert(nstkid); }
  // An answer of the line-less daemon for entry nstkid came: true when it
  // was a mail's (its place at the relay is free again).
  bool MailAnswered(int32_t nstkid) { return dm_mails_out.erase(nstkid) != 0; }
};

// Reads PokebellDevice of ROOT\Setting\PokeBell from dm_regini into
// dm_pagerdevice: "M" when its first character is 'M', any other value
// counts as 'T' (read once at start; the dispatch uses the letter).
void ReadPagerDevice(DmState& st);

// Fills the error record (the function text cut to 15 bytes).
void dmain_set_errinfo(DmState& st, const char* function, int code, int selector = 0);

// Loads numbered message `number` into dm_msgbuf and writes it to the
// operation log as the format of one line with the values given. 0 when a
// line was written (an unknown number writes an empty line).
int dmain_msg(DmState& st, int number, ...);
int dmain_vmsg(DmState& st, int number, va_list args);
// The text of a numbered message (empty when the number has none).
std::string MessageText(int number);

// Logs "%s:dm_nstkcnt=%d dm_rnstkcnt=%d dm_mnstkcnt=%d" with the caller's name.
void dmain_log_counts(const DmState& st, const char* caller);

}  // namespace korv::notify

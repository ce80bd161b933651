// The notification service process: start-up, request pipes and request
// queue, line daemon supervision, main loop and stop. Everything runs on the
// main thread except the request thread, which only fills the request queue.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "chainlib.h"
#include "korvnotify/state.h"
#include "korvrecords/crb.h"
#include "korvrecords/mrb.h"
#include "korvrecords/nrb.h"

namespace korv {
class Process;
}

namespace korv::notify {

struct MadeEntry;  // korvnotify/drecb.h

// ---- request blocks and the request queue ----------------------------------

// Size of a request block as stored in nrb.dat: a 12-byte header of three
// 32-bit words (two link words, the kind) and the record.
inline constexpr size_t kReqBlkHeaderSize = 12;
inline constexpr size_t kReqBlkSize = kReqBlkHeaderSize + KORV_NRB_SIZE;  // 21,828
// The layout before priorities and numbers were carried in the record.
inline constexpr size_t kOldNrbSize = 21808;
inline constexpr size_t kOldReqBlkSize = kReqBlkHeaderSize + kOldNrbSize;  // 21,820
inline constexpr size_t kOldNrbDestOffset = 20780;

enum ReqKind : int32_t { kReqCrb = 1, kReqNrb = 2 };

// One queued record. In memory the links are the chain's own; only the kind
// and the record travel to nrb.dat.
struct ReqBlk {
  KorvChainLink link;  // owned by dm_reqq
  int32_t kind;        // kReqCrb or kReqNrb
  union {
    KorvCrb crb;
    KorvNrb nrb;
  } rec;
  // In memory only: where the block stands in the request journal (-1
  // none), whether it came back at start (2: the journal said its entries
  // were made), whether the request thread counted it among the queued
  // requests, and whether the number is the requester's own (not given by
  // the service on receipt).
  int64_t jpos;
  int32_t reloaded;
  int32_t counted;
  int32_t numbered;
  // The entry its committer made before the receipt (null: the main loop
  // makes it); owned by the block.
  MadeEntry* made;
};

// Inserts a block in queue order (CRBs first in arrival order, then NRBs by
// ascending nrb_ap, arrival order within a priority); an NRB with nrb_ap 0
// gets 3 first. The caller holds dm_reqq_lock.
void dmain_reqq_insert(DmState& st, ReqBlk* blk);
// A new zeroed block; nullptr when memory is short. clearRecord false: the
// record is left as it is, for a caller that fills the whole of it (the
// rest is zeroed all the same).
ReqBlk* NewReqBlk(bool clearRecord = true);
void FreeReqBlk(ReqBlk* blk);
// Blocks freed so far (they are some 22 KB each).
uint64_t FreedReqBlks();
// The freed blocks kept for the next requests go back to the heap.
void DropKeptReqBlks();
// Frees every queued block (under the lock), each giving its place in the
// intake's count back as a served one does.
void ClearReqQueue(DmState& st);
// The queued blocks, head first (under the lock): for logs and tests.
std::vector<const ReqBlk*> ReqQueueSnapshot(DmState& st);

// The request thread: serves every requester of the CRB and NRB pipes at
// once (one that sends nothing within 10 s loses only its own request; a
// requester keeps its connection for its next records), stores the
// notification requests that arrived together in the journal with one
// sync, makes their stack entries (store records and files), then queues
// them and sends each requester its receipt. A
// request with its requester's number that the service has already is
// answered with the receipt alone; one whose number it has for another
// record is refused.
// Above 64 queued requests it takes no more until the main loop has made
// room. Runs until dm_ev_getreq_end is set. End codes: 0 stopped on
// request, 1 poll failed, 2 no memory.
int ThreadGetRequest(DmState& st);
// Once the stored stack is recovered at start: the committers make the
// entries of the requests they store (until then the main loop makes them).
void MakeEntriesAhead();
// From now on no request is taken: each is answered as not taken
// (KORV_REQ_NOTREADY_MAGIC) with a Message.log line naming it; control
// records still are. For a start whose part that carries every request
// could not run.
void CloseIntake(const std::string& why);
// Starts it on a thread of its own and fills dm_reqthread_end with a
// channel that becomes ready when it ends. False when it cannot be started.
bool StartRequestThread(DmState& st);
bool RequestThreadRunning();
// Sets the end event and waits up to timeoutMs: 0 ended, 1 time-out, -1 failed.
int StopRequestThread(DmState& st, uint32_t timeoutMs);
// The thread's end code (-1 while it runs).
int RequestThreadExitCode();
// Creates the servers of the CRB and NRB pipes (false when one cannot be
// made, logged); closes them.
bool OpenRequestPipes(DmState& st);
void CloseRequestPipes();
// Notification requests queued by the request thread and not served yet.
int RequestsQueued();
void RequestServed();

// Who wrote the control record the request thread read last: the peer's
// user name from its credentials ("uid=<n>" when the account has no name).
std::string PeerOperatorName(uid_t uid);
// The operator text of a control record (CP932, cut to the field).
void SetCrbOperator(KorvCrb& crb, const std::string& name);

// A queued NRB block has been handled (handled: its entries were made)
// or dropped: the journal and the count of queued requests learn it.
void dmain_reqq_taken(const ReqBlk* blk, bool handled);
// Serves up to 10 queued blocks (main loop step). Gives the number handled.
int dmain_serve_reqq(DmState& st);
// Reads and drops one CRB2 record; a short read is fatal.
void dmain_read_crb2(DmState& st);

// The request journal service/nrbjournal.dat (nrb.dat's blocks in page-aligned places; see
// intake.cpp). Every accepted notification request is in it, synced, before
// its requester gets a receipt; it stays until the request's entries are on
// disk for good, so a service killed at any point finds it again.
std::string JournalPath();
// The book of request numbers beside it (service/nrbnumbers.dat, see
// alertcore/numbook.h); JournalOpen opens it.
std::string NumberBookPath();
// Opens the journal and takes the requests it holds that are not done with
// (as reloaded blocks at their place); before the request thread starts.
bool JournalOpen(DmState& st);
// The numbers the journal and the book know (after JournalOpen): the last
// number given out is among them, whatever the sequence file says.
std::vector<int32_t> JournalKnownNumbers();
// The blocks JournalOpen took (the caller owns them).
std::vector<ReqBlk*> JournalTakeReloaded();
// The requests a start took from the journal and nrb.dat, held for its
// stack recovery (JournalOpen frees what an earlier open left).
void JournalHoldTaken(std::vector<ReqBlk*> blocks);
std::vector<ReqBlk*> JournalTakeHeld();
// Stores the NRB blocks (in the places of done blocks first, then at the
// end) with one sync and sets their jpos; false (errno) when they are not
// stored.
bool JournalAppend(const std::vector<ReqBlk*>& blocks);
// Main loop: the request's entries are made (synced by the flusher later,
// then done) / the request is done with.
void JournalStacked(const ReqBlk* blk);
// The same for those of a batch that were made ahead (made set), their marks written together.
void JournalStackedMany(const std::vector<ReqBlk*>& blocks);
void JournalDone(const ReqBlk* blk);
// Blocks saved to nrb.dat at stop are done with in the journal.
void JournalDropQueued(const std::vector<const ReqBlk*>& saved);
// "/CanAllStack" and the like: nothing of the journal's earlier starts
// comes back, neither the blocks still to take nor those taken (the caller
// frees those); the requests of this start stay.
void JournalDropEarlier(const std::vector<ReqBlk*>& taken);
// Everything the journal holds is forgotten (a harness's reset).
void JournalDiscard();
// The flusher thread (syncs the file system now and then, marks what it
// covered done); stopping flushes once more.
void JournalStartFlusher();
void JournalStopFlusher();
void JournalClose();

// Writes nrb.dat from the NRB blocks of the queue (nothing when the queue is
// empty). Gives the number of blocks written, -1 when the file could not be
// written.
int dmain_save_nrb(DmState& st);
// Takes nrb.dat into the journal and deletes it (with the stack to be
// discarded: deletes it and drops the journal's requests of earlier
// starts). The start calls it before its intake answers anyone: a stop
// however soon then finds no unread file to replace. The requests taken
// wait for Recv_NrbBinary.
void dmain_take_nrbdat(DmState& st);
// Queues the requests the journal and nrb.dat brought back (taking a
// nrb.dat still there first). Gives the number of blocks queued.
int Recv_NrbBinary(DmState& st);
// Converts a block of the previous layout (kOldReqBlkSize bytes) into blk.
void dmain_conv_oldreqblk(const unsigned char* oldBlk, ReqBlk* blk);
// Sends the answer record with code to the requester number given.
int drecb_nrb_res(DmState& st, int code, int requester);
// The full path of nrb.dat.
std::string NrbDatPath();

// Creates every server pipe (fatal on failure).
void dmain_open_fifo(DmState& st);

// ---- ports and line daemons ------------------------------------------------

// One configured line (port record). The first two words are the chain's.
struct pattr {
  KorvChainLink link;
  char pa_device[64];      // "COM%d", the key name of a TP2 port on LAN, or "NO_MODEM"
  char pa_linename[64];    // the name used in messages
  int32_t PortType;        // 0 receive only, 1 send only, 2 both
  int32_t ModemType;       // 0 voice, 1 communication, 2 TP, 3 pager reception, 4 TP2
  int32_t ConnectType;     // ModemType 4 only: 0 serial, 1 LAN
  char pa_linenumber[257]; // LineNumber without '-'
  int32_t pa_port;         // COM number, 99 for TP2 on LAN, 0 for the modem-less line
  int32_t pa_priority;     // Priorty
  int32_t pa_number;       // 1-based daemon number
  int32_t pa_ready;        // the daemon reported a successful start
  int32_t pa_lineinfo;     // line capability (ModemType 2 and 4)
  int32_t pa_busy;         // a request block is outstanding
  time_t pa_sendtime;      // when it was sent
  int32_t pa_lastnstkid;   // last entry served or suspended on the line
  time_t pa_lasttime;
  char pa_numberinuse[257];
  int32_t pa_stop;         // stop state 0 to 5
};

// Reads the port table from the registry mirror (fatal on failure).
void dmain_get_cominfo(DmState& st);
// Recounts the line values over the port table.
void dmain_count_ports(DmState& st);
// Starts every daemon and waits for each one's start report.
void dmain_exec_modem_d(DmState& st);
// Sends the start-voice block to the first voice-modem daemon.
void dmain_start_voice(DmState& st);
// Sends the AT command of dm_crb to every daemon: 0, or -1 (dm_fatal set).
int dmain_at(DmState& st);
// Forced stop of one daemon; 0.
int dmain_merrp(DmState& st, pattr* pa);
// Takes a stopped daemon out of service and removes its port; 0.
int dmain_mclos(DmState& st, pattr* pa);
// The port record with that number, or nullptr.
pattr* FindPort(DmState& st, int number);
// Hung-line check of one main-loop pass.
void dmain_check_hung_lines(DmState& st, time_t now);
// The process ID of daemon n (-1 none) and its pidfd (-1 none).
pid_t DaemonPid(int number);
// The line daemon program is "linedaemon" beside the service's own program;
// in-process tests point the service at another program here.
void SetLineDaemonProgram(const std::string& path);
// Some port can send / receive.
bool PortCanSend();
bool PortCanReceive();
// A process the stop sequence waits for: its name and number for the log.
struct StopTarget {
  std::string name;
  int number = 0;
  korv::Process* proc = nullptr;
};
// The running line daemons in table order.
std::vector<StopTarget> DaemonStopTargets(DmState& st);
// Logs every line daemon of the table that has ended: its number, device,
// process ID and the signal or exit code that ended it. Waits up to waitMs
// for one when none has ended yet. Gives the number logged.
int dmain_log_ended_daemons(DmState& st, const char* caller, uint32_t waitMs);

// ---- start, main loop, stop ------------------------------------------------

// Reads the command line into the state.
void dmain_parse_args(DmState& st, int argc, char** argv);
// Three decimal digits, value 1 to 998 (the request handling's check).
int isValidGroupId(const char* text);
// The service's files looked at before the start trusts them (startfiles.cpp):
// its own state cleared of what stands in a file's place, the net-status
// store made anew when it cannot be read, and a damaged setting ends the
// start with one line naming it.
void dmain_start_check(DmState& st);
// How a state file of the service looks to its reader before it is read
// (the start check names each finding): whole, empty, cut (its last part
// not whole: left out), or of no layout its reader knows (made anew).
enum class StateLook { Whole, Empty, Cut, Layout };
// The request journal (any build's layout) and its marks.
StateLook JournalLook(const std::string& path);
StateLook JournalMarksLook(const std::string& path);
// The book of request numbers (NumberBook).
StateLook NumberBookLook(const std::string& path);
// The first part of the start (fatal on failure).
void dmain_init_sysinfo(DmState& st);
// Starts the threads and the child programs.
void dmain_exec_cdaemon(DmState& st);
// The process entry after the program name was taken; never returns.
[[noreturn]] void dmain_main(DmState& st, int argc, char** argv);
// Notes the previous pass's time and the first-pass mark before the first pass.
void dmain_loop_init(DmState& st);
// One pass of the main loop.
void dmain_pass(DmState& st);
// The pager device letter of the configuration ('M' or 'T').
char PagerDeviceLetter();

// Fatal error: logs, writes the operation message of the error record and
// runs the stop sequence.
[[noreturn]] void dmain_errp(DmState& st);
[[noreturn]] void dmain_sigck(DmState& st, const char* name, int number);
[[noreturn]] void dmain_term(DmState& st);
// Fills the error record and runs dmain_errp.
[[noreturn]] void dmain_fatal(DmState& st, const char* function, int code, int selector = 0);
// The public message of a selector (0 derives it from the error number).
int dmain_error_message(int selector);
int dmain_error_kind(int code, int runtimeError);

// The web console host notice.
void GetWebSvrPosition(char* host, size_t hostSize, char* own, size_t ownSize);
void NoticeWebServer(DmState& st, int count);

// The own IP address.
void UpdateOwnIPAddressInformation(DmState& st, std::string* out);
void PickOwnAddress(const std::vector<std::string>& list, std::string& out, int kind);

// Values read from the registry mirror (section "ROOT\..." of dm_regini).
std::string RegIniString(const DmState& st, const std::string& section, const std::string& key,
                         const std::string& def, size_t maxBytes);
int32_t RegIniInt(const DmState& st, const std::string& section, const std::string& key,
                  int32_t def);

}  // namespace korv::notify

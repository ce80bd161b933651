// The line daemon's process-wide state (the dm_ fields) and the helpers
// every part of the daemon shares: the log, the keyword records, the
// product paths and the request block buffer.
//
// One instance per process (Dm()). The main thread fills it at start; the
// main loop thread owns everything that touches the request pipe and the
// line; the few fields other threads read are atomic.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chainlib.h"
#include "korvnotify/belconf.h"
#include "korvnotify/state.h"
#include "korvrecords/mrb.h"
#include "logcore.h"

namespace korv::linedaemon {

using korv::notify::CONFIG;
using korv::notify::SETTING;

// The record of a fatal error (Part of the start-up).
struct DmErr {
  char func[17] = {};  // the failing step, at most 16 bytes
  int32_t code = 0;
  int32_t rc = 0;       // what the step returned, or the system error
  int32_t exitcode = 0; // 0: derived from the code
  int32_t errnum = 0;   // errno at the failure
};

// Modem types of a port.
enum ModemType : int32_t {
  kVoiceModem = 0,
  kDataModem = 1,   // a modem run without voice
  kTpSerial = 2,    // TP1000 device on a serial line
  kPagerReceiver = 3,
  kTpTcp = 4,       // TP1000 device that may be reached over TCP
};

// Result codes of the line readers (the result-word table).
enum ResultCode : int {
  kRcOk = 1, kRcRing = 2, kRcNoCarrier = 3, kRcError = 4, kRcNoDialtone = 6, kRcBusy = 7,
  kRcNoAnswer = 8, kRcDelayed = 29, kRcConnect = 50, kRcVcon = 60, kRcGood = 61, kRcNoGood = 62,
  kRcError1 = 63, kRcError2 = 64, kRcCmdError = 65, kRcCmdBusy = 66, kRcPwError = 67, kRcGood1 = 68,
  kRcNoGood1 = 69, kRcNoRingError = 70, kRcRingLost = 71, kRcVoiceError = 72, kRcTimeoutError = 73,
  kRcRing1 = 74, kRcRing2 = 75, kRcDtmf = 76,
};

// The result of a call whose script failed (a box file missing), as the
// IP telephone service reports its own script failures.
inline constexpr int kRcScriptMissing = 306;
// The result of a call-out whose script would play a recording that is not
// there (the IP telephone service's result for a missing voice file).
inline constexpr int kRcVoiceMissing = 118;

struct ScriptContext;
struct BellCorpEntry;
struct LetterTransContext;

struct LdState {
  LdState();
  ~LdState();
  LdState(const LdState&) = delete;
  LdState& operator=(const LdState&) = delete;

  // Command line.
  std::string dm_progname;
  std::string dm_groupid;
  std::string dm_portname;
  int32_t dm_portno = 0;
  int32_t dm_no = 0;
  int32_t dm_callout_avail = 0;

  // Keyword records and port settings.
  std::unique_ptr<CONFIG> config;
  std::unique_ptr<SETTING> setting;
  int32_t ModemType = 0;
  std::string LineNumber;          // the port's own telephone number
  std::string PortCustomFile;      // CustomFile of the port section
  int32_t WaitTimeAfterReset = 5;
  int32_t RecvType = 0;
  int32_t ModemChange = 0;
  int32_t Volume = 1;
  int32_t ProductModel = 1;
  int32_t DesktopAgentUse = 0;
  int32_t ConverterCorp = 1;
  int32_t IgnoreVoiceErrOnNotifyMsg = 0;
  int32_t PrvCmdRun = 1;
  std::string SendErrMailFolder;

  // Logs and channels.
  KorvLogHandle dm_log = nullptr;
  int dm_mifd = -1;                // request pipe
  int dm_mdfd = -1;                // line
  int dm_stopevent = -1;           // KorvaneServiceStopEvent
  int dm_forceevent = -1;          // the force-stop event of the port
  KorvMrb dm_mrb = {};

  DmErr dm_err;
  std::atomic<int32_t> dm_terminating{0};
  std::atomic<int32_t> dm_setup_done{0};

  // Line state.
  int32_t dm_connecttype = 0;
  int32_t dm_voicemodem = 0;
  int32_t dm_mdopened = 0;
  int32_t dm_line_lost = 0;
  int32_t dm_line_inited = 0;
  int32_t dm_tp_model = 0;
  int32_t dm_tp_callin = 0;
  int32_t dm_ringset_no = 0;
  int32_t dm_calling = 0;
  int32_t dm_dialing = 0;
  int32_t dm_dialsec = 0;
  int32_t dm_mderr = 0;
  int32_t dm_callin_busy = 0;
  KorvChain dm_callchain = {};
  KorvChain dm_callchain2 = {};    // entries of other kinds of the same list
  int32_t dm_outgoing = 0;
  int32_t dm_inscript = 0;
  std::string dm_dialnumber;
  int32_t dm_certified = 0;
  int32_t dm_dataconn = 0;
  int32_t dm_voice_out = 0;
  int32_t dm_voice_in = 0;
  time_t dm_lastring = 0;
  int32_t dm_ringcnt = 0;
  int32_t dm_nstkcnt = 0;
  int32_t dm_notifycount = 0;      // notifications to announce (set by the list request)
  int32_t dm_fatal = 0;
  int32_t dm_check_interval = 30;
  time_t dm_lastcheck = 0;
  int32_t dm_modem_status = 0;
  int32_t dm_pending_voice = 0;
  std::vector<uint8_t> dm_iobuf;
  char dm_hostname[16] = {};

  // Voice and DLE state.
  int32_t dm_dlecode = 0;
  int32_t dm_dlerc = 0;
  int32_t dm_mdcode = 0;
  int32_t dm_dtmfbreak = 0;
  int32_t dm_inputmode = 0;
  // A write or read of the line failed (not a time-out) since it was opened.
  int32_t dm_lineio_error = 0;
  // What the last reply read passed over before its answer: the codes
  // after each DLE, in order, and whether a "NO CARRIER" made it start again.
  std::string dm_passed_dle;
  int32_t dm_passed_nocarrier = 0;
  // Digits being keyed are a password or master ID: logs show "*".
  int32_t dm_mask_input = 0;
  // The request block of the current call-out, kept for its end report.
  KorvMrb dm_callmrb = {};

  // The text channel: command, result and reader line buffers.
  std::string cmdbuf;
  std::string rcbuf;
  std::string linebuf;

  // TP1000 speech.
  std::string dm_tp_speechhead;
  KorvChain dm_talk_words = {};

  // The installation folder and the settings file.
  std::string instPath;
  std::string iniPath;

  // Serialises the I/O of the line between the main loop and the
  // termination, which takes it instead of suspending the main loop.
  std::recursive_timed_mutex lineLock;
  // Once the termination has taken the line no other thread selects on it
  // or uses it again: a select shares the channel's read state with the
  // reads of the termination. The event wakes a select that watches the line.
  std::atomic<bool> lineTaken{false};
  std::atomic<std::thread::id> lineOwner{};
  int lineTakenEvent = -1;

  // The service-side context of the shared command runner (its log is the
  // daemon's).
  std::unique_ptr<korv::notify::DmState> svc;
};

// The one instance; Reset() gives a fresh one (tests).
LdState& Dm();
void ResetDm();

CONFIG& Cfg();
SETTING& Set();

// One line of the daemon log; every format begins with "%s:" and the
// routine's name as its first argument.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VLog(const char* format, va_list ap);

// Installation paths: the folder joined with a relative path written with
// '/' (a Windows-style relative path is mapped).
std::string InstFile(const std::string& relative);
// "<install>/service/Temp".
std::string TempFolder();
// Report<n>.ini of this daemon.
std::string ReportFile();

// Reads a value of the settings file (service/Korvsreg.ini).
std::string IniString(const std::string& section, const std::string& key, const std::string& def,
                      size_t maxBytes = 1023);
int32_t IniInt(const std::string& section, const std::string& key, int32_t def);

// A text with printf formatting.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A numbered message text (empty when unknown).
std::string MsgText(int number);

// Sleeps in milliseconds.
void SleepMs(long ms);

// Writes / reads one whole request block on the pipe: bytes moved.
int WriteMrb(const KorvMrb& m);
// An answer the main loop gives at once (from the record, a refusal): put
// on record and written by the daemon's answer thread, so the main loop goes
// on reading while the service, which may be writing its next blocks to it,
// reads none. Neither pipe holds more than a few blocks.
void WriteMrbFromMainLoop(const KorvMrb& m);
int ReadMrb(KorvMrb& m);
// mrb_text as UTF-8 in and out (stored CP932, cut to fit).
void SetMrbText(KorvMrb& m, const std::string& utf8);
std::string MrbText(const KorvMrb& m);

// The notification of a block as the service's own Message.log lines name
// it: "通知番号[<nstkid>] <group>,<net>,<notify ID or ****>".
std::string NotificationHead(const KorvMrb& m);

// A port with a modem (types 0 and 1) and with a TP1000 device (types 2
// and 4); the daemon without a line has neither.
bool IsModemLine();
bool IsTpLine();
// The port is a TP1000 device reached over TCP.
bool IsTpTcp();

}  // namespace korv::linedaemon

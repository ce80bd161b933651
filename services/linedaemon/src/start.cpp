// Start-up, settings, the wait of the main thread, and the one
// termination routine through which every exit passes.
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "korv/front.h"
#include "commiolib.h"
#include "iplib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/startcheck.h"
#include "linedaemon/answered.h"
#include "linedaemon/command.h"
#include "linedaemon/daemon.h"
#include "linedaemon/mail.h"
#include "linedaemon/modem.h"
#include "linedaemon/pager.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "listlib.h"
#include "logcore.h"
#include "regreadlib.h"
#include "userinfolib.h"

namespace korv::linedaemon {

namespace {

std::mutex g_termLock;
KorvList* g_cmdlist = nullptr;
// An orderly stop waits this long for the workers in hand; the service
// waits 240 s for its daemons before it ends them.
constexpr uint32_t kStopDrainMs = 200000;
// The termination waits this long for the line's I/O in hand.
constexpr uint32_t kTakeLineMs = 10000;

void SetErr(const char* func, int code, int rc, int exitcode) {
  DmErr& e = Dm().dm_err;
  const int err = errno;
  std::snprintf(e.func, sizeof e.func, "%s", func);
  e.code = code;
  e.rc = rc;
  if (exitcode) e.exitcode = exitcode;
  e.errnum = err;
}

// The device name of a failed line open goes into the block of the
// setup-failed report.
void PutDeviceName(const std::string& name) {
  (void)korv::records::SetFieldText(Dm().dm_mrb.mrb_lineside, name);
}

void ReadPortSettings() {
  LdState& d = Dm();
  CONFIG& c = Cfg();
  SETTING& s = Set();
  const std::string section = d.dm_portname.rfind("COM", 0) == 0
                                  ? "ROOT\\Setting\\Port\\" + std::to_string(d.dm_portno)
                                  : "ROOT\\Setting\\Port\\" + d.dm_portname;
  c.portnotify = IniInt(section, "PortType", 2);
  std::snprintf(c.pbxdigit, sizeof c.pbxdigit, "%s", IniString(section, "PbxDigit", "", 6).c_str());
  c.linetype = IniInt(section, "LineType", 0) == 1 ? 'P' : 'T';
  d.ModemType = IniInt(section, "ModemType", 0);
  d.dm_voicemodem = d.ModemType == kVoiceModem ? 1 : 0;
  c.dtespeed = IniInt(section, "DTESpeed", 38400);
  const int monitor = IniInt(section, "VoiceMonitor", 0);
  if (d.ModemType == kTpSerial || d.ModemType == kTpTcp)
    c.telephonedev = monitor != 0 ? '1' : '2';
  else
    c.telephonedev = monitor != 0 ? 4 : 0;
  std::snprintf(c.prefix, sizeof c.prefix, "%s", IniString(section, "Prefix", "", 51).c_str());
  d.LineNumber = IniString(section, "LineNumber", "", 256);
  s.NumberDisplay = IniInt(section, "NumberDisplay", 0);
  const std::string path = IniString(section, "ScriptPath_Callin", "", 520);
  if (!path.empty()) {
    std::snprintf(s.ScriptPath_Callin, sizeof s.ScriptPath_Callin, "%s", path.c_str());
    s.Script_Callin = IniInt(section, "Script_Callin", s.Script_Callin);
  }
  d.dm_connecttype = IniInt(section, "ConnectType", 0);
  d.WaitTimeAfterReset = IniInt(section, "WaitTimeAfterReset", 5);
  d.ModemChange = IniInt(section, "ModemChange", 0);
  d.Volume = IniInt(section, "Volume", 1);
  d.PortCustomFile = IniString(section, "CustomFile", "", 520);
  if (IniInt("ROOT\\Setting\\Port", "MailPort", 0) == d.dm_portno)
    std::snprintf(c.mailport, sizeof c.mailport, "COM%d", d.dm_portno);
  else
    c.mailport[0] = '\0';
  if (d.ModemType != kVoiceModem) c.script[0] = '\0';
  const int model = IniInt("ROOT\\ProductsInfo", "ProductModel", 1);
  d.RecvType = (model == 2 || model == 3 || model == 4 || model == 12) ? IniInt(section, "RecvType", 1) : 0;
}

void ReadProductValues() {
  LdState& d = Dm();
  d.ProductModel = IniInt("ROOT\\ProductsInfo", "ProductModel", 1);
  const std::string box = IniString("ROOT\\Mail\\Path", "MsgBoxPath", "", 520);
  const std::string folder = IniString("ROOT\\Mail\\Path\\MsgBoxFile\\SendErrMail", "FolderName", "SendErrMail", 520);
  d.SendErrMailFolder = korv::path::MailBoxFolder(box, folder, korv::reg::InstallPath());
  d.ConverterCorp = IniInt("ROOT\\Setting", "ConverterCorp", 1);
  d.IgnoreVoiceErrOnNotifyMsg = IniInt("ROOT\\Setting", "IgnoreVoiceErrOnNotifyMsg", 0);
  d.PrvCmdRun = IniInt("ROOT\\Config", "PrvCmdRun", 1);
}

// The pager's free-word table could not be built (failed: the code file).
// It is only the pager's: while no net has a pager item the daemon goes on
// with an empty table, said in Message.log; once one has, the set-up fails
// as the table's failure always did, said there too.
void FreeWordTableFailed(const std::string& failed, int r) {
  namespace sc = korv::startcheck;
  LdState& d = Dm();
  const std::string file = failed.empty() ? d.iniPath : failed;
  sc::Finding f = sc::Examine(file, sc::Form::Text);
  if (!f) f.damage = sc::Damage::Layout;
  const bool pager = sc::AnyNetItem([](const KorGroupEntry& e) { return e.Kind == 1; });
  KorvLogHandle msg = LogOpen("Message", nullptr);
  if (!pager) {
    sc::SayTakenEmpty(msg, file, f, "ポケットベルの項目はどのネットにもない");
    LogClose(msg);
    BellCorps().clear();
    return;
  }
  sc::SayPartRefused(msg, file, f, "ポケットベルの通知文を番号に置き換えられない",
                     Fmt("回線デーモン(%s)", d.dm_portname.c_str()));
  LogClose(msg);
  FatalError("bellfwdtbl", 212, r, 33);
}

// Opens and prepares the line (start-up step 14).
void OpenLine() {
  LdState& d = Dm();
  CONFIG& c = Cfg();
  const int ch = bel_modem_open(c.comport, c.dtespeed, d.dm_connecttype);
  if (ch < 0) {
    const int err = errno;
    const std::string comport = c.comport;
    PutDeviceName(d.ModemType == kTpTcp && d.dm_connecttype != 0 && comport.size() > 4 ? comport.substr(4) : comport);
    errno = err;
    FatalError("bel_modem_open", 300, err, 7);
  }
  if (IsTpLine()) {
    if (mdmn_speechset_init() != 0) dmain_errp();
    if (bel_tp_init(d.dm_mdfd, 0) != 0) FatalError("bel_tp_init", 450, -1, 35);
    d.dm_line_inited = 1;
    bel_tp_init2(d.dm_mdfd, 0);
    std::string failed;
    if (d.dm_tp_model == 2) {
      if (const int r = bellfreewdtbl(BellCorps(), &failed); r != 0) FreeWordTableFailed(failed, r);
    }
    c.ringtime = IniInt("ROOT\\Config", "TpRingTime", 90);
    return;
  }
  if (d.ModemType == kPagerReceiver) return;  // a pager receiver only delivers lines
  auto fail = [&] {
    const int exitcode = d.dm_lineio_error ? 6 : 12;
    if (exitcode == 6) PutDeviceName(c.comport);
    FatalError("bel_modem_init", 303, -1, exitcode);
  };
  if (bel_modem_init(InstFile("service/data/modeminf/modem.ini"), d.dm_mdfd) != 0) fail();
  d.dm_line_inited = 1;
  std::string section = "setmodem_novoice";
  if (d.ModemType == kVoiceModem) bel_modem_makerid(d.dm_mdfd, section);
  const std::string setup = InstFile("service/data/modeminf/msetup.ini");
  if (bel_modem_setup(setup, section, d.dm_mdfd) != 0) fail();
  if (bel_modem_setup(setup, Fmt("setmodem_com%d", d.dm_portno), d.dm_mdfd) != 0) fail();
  bel_modem_init2(d.dm_mdfd);
}

// The console control handler: SIGINT (CTRL_C of the service's console)
// ends the daemon through the termination routine, once, whatever the
// other threads do; the termination takes the line from them.
// Once the daemon runs, its main thread ends it as on the stop event: the
// blocks in hand are finished first (an interrupt is how the service's stop
// reaches its whole group, as often before the stop event as after it).
int g_interrupted = -1;

void StartConsoleHandler(const sigset_t& mask) {
  const int sigfd = ::signalfd(-1, &mask, SFD_CLOEXEC);
  if (sigfd < 0) return;
  g_interrupted = ::eventfd(0, EFD_CLOEXEC);
  std::thread([sigfd] {
    for (;;) {
      signalfd_siginfo si{};
      const ssize_t n = ::read(sigfd, &si, sizeof si);
      if (n < 0 && errno == EINTR) continue;
      if (n != static_cast<ssize_t>(sizeof si)) return;
      if (si.ssi_signo != SIGINT) continue;
      if (Dm().dm_setup_done && g_interrupted >= 0) {
        uint64_t one = 1;
        (void)!::write(g_interrupted, &one, sizeof one);
        continue;
      }
      int32_t expected = 0;
      if (Dm().dm_terminating.compare_exchange_strong(expected, 1)) mdmn_term();
    }
  }).detach();
}

// The request pipe, opened while the stop event is watched: the service
// takes its daemons' pipes one at a time, and one that stops before it
// took ours ends this wait rather than leaving the daemon blocked on it.
int OpenRequestPipe() {
  LdState& d = Dm();
  const std::string name = Fmt(KORV_MRB_PIPE_FORMAT, d.dm_no);
  d.dm_stopevent = KOROpenEvent("KorvaneServiceStopEvent", 0);
  if (d.dm_stopevent < 0) {
    const char* step = nullptr;
    return KOROpenPipe(name.c_str(), KORV_MRB_SIZE, 0, &step);
  }
  struct Opened {
    int channel = -1;
    int err = 0;
  };
  auto opened = std::make_shared<Opened>();
  const int done = ::eventfd(0, EFD_CLOEXEC);
  const int doneCh = done >= 0 ? KORInitEvent(done) : -1;
  if (doneCh < 0) {
    const char* step = nullptr;
    return KOROpenPipe(name.c_str(), KORV_MRB_SIZE, 0, &step);
  }
  std::thread([name, opened, done] {
    const char* step = nullptr;
    opened->channel = KOROpenPipe(name.c_str(), KORV_MRB_SIZE, 0, &step);
    opened->err = errno;
    uint64_t one = 1;
    (void)!::write(done, &one, sizeof one);
  }).detach();
  for (;;) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(d.dm_stopevent, &set);
    KOR_SIM_FD_SET(doneCh, &set);
    if (KOR_SIM_SELECT(2, &set, nullptr, nullptr, nullptr) < 0) {
      SleepMs(100);
      continue;
    }
    if (KOR_SIM_FD_ISSET(doneCh, &set)) break;
    if (KOR_SIM_FD_ISSET(d.dm_stopevent, &set)) {
      Log("kormdmn.exe:SrvcStop Event Received.");
      Log("%s:the service stopped before it took the request pipe.", "dmain");
      d.dm_terminating = 1;
      mdmn_term();
    }
  }
  KORCloseEvent(doneCh);
  errno = opened->err;
  return opened->channel;
}

[[noreturn]] void Exit(int code) {
  LdState& d = Dm();
  Log("%s:main process ended.", "mdmn_term");
  if (d.dm_log) LogClose(d.dm_log);
  korv::front::Ended(code & 0xFF);
  ::_exit(code & 0xFF);
}

}  // namespace

int mdmn_errclass(int code, int err) {
  switch (code) {
    case 20: return err == ENFILE ? 10 : 99;
    case 22: return err == EIO ? 11 : err == ENOSPC ? 10 : 99;
    case 30:
    case 200: return (err == ENOMEM || err == ENFILE || err == ENOSPC) ? 10 : 99;
    default: return 99;
  }
}

void FatalError(const char* func, int code, int rc, int exitcode) {
  SetErr(func, code, rc, exitcode);
  dmain_errp();
}

void dmain_errp() {
  LdState& d = Dm();
  Log("%s:func=%s, errno=%d LastError=%d", "dmain_errp", d.dm_err.func, d.dm_err.errnum, d.dm_err.rc);
  if (d.dm_err.exitcode == 0) d.dm_err.exitcode = mdmn_errclass(d.dm_err.code, d.dm_err.errnum);
  mdmn_term();
}

void mdmn_term() {
  static const char* fn = "mdmn_term";
  g_termLock.lock();  // a second caller waits here until the process ends
  LdState& d = Dm();
  // The line is taken from the main loop rather than the thread stopped:
  // its I/O in hand ends, then it stays off the line until the end.
  const bool taken = d.dm_portno == 0 || TakeLine(kTakeLineMs);
  if (d.dm_terminating) Log("%s:Ctl-C SIGNAL receive.", fn);
  Log("%s:started.", fn);
  if (!taken) {
    // Still in use: it is not touched; the next start resets the modem.
    Log("%s:the line is still in use after %u ms; it is not reset.", fn, kTakeLineMs);
    Exit(d.dm_err.exitcode);
  }
  const bool modem = d.ModemType == kVoiceModem || d.ModemType == kDataModem;
  const bool lineUsable = d.dm_portno != 0 && d.dm_mdfd >= 0 && !d.dm_line_lost;
  if (modem && lineUsable) {
    if (d.dm_dataconn) bel_modem_put_escape2(d.dm_mdfd);
    else bel_modem_put_escape(d.dm_mdfd);
  }
  if (!d.dm_setup_done && d.dm_mifd >= 0 && !d.dm_terminating) {
    mdmn_put_modem_status(2, 1, nullptr);
    KorvMrb& m = d.dm_mrb;
    m.mrb_type = KORV_MRB_SETUP;
    m.mrb_rcode = d.dm_err.exitcode;
    m.mrb_detail = d.dm_err.errnum;
    const std::string text = Fmt("%s setup failed.", d.dm_progname.c_str());
    SetMrbText(m, text);
    Log("%s", text.c_str());
    WriteMrb(m);
    Log("%s:to main msg setup failed. send", d.dm_progname.c_str());
    SleepMs(10000);
  }
  if (lineUsable && d.dm_line_inited) {
    std::string rc;
    const int ch = d.dm_mdfd;
    if (d.ModemType == kVoiceModem || d.ModemType == kDataModem) {
      if (d.dm_voice_out) bel_modem_output_end(ch);
      if (d.dm_voice_in) bel_modem_input_end(ch, d.dm_inputmode);
      if (d.ModemType == kVoiceModem) {
        if (bel_modem_write(ch, "ATH#CLS=0#CLS=8S0=0") == 0) bel_modem_getrc_noring(ch, rc, 1);
        if (bel_modem_write(ch, "AT#VLS=2") == 0) bel_modem_getrc_noring(ch, rc, 1);
      } else if (bel_modem_write(ch, "ATHS0=0") == 0) {
        bel_modem_getrc_noring(ch, rc, 1);
      }
      if (bel_modem_write(ch, std::string("ATHS0=0") + Cfg().lcdon) == 0) bel_modem_getrc_noring(ch, rc, 1);
    } else if (IsTpLine()) {
      if (!IsTpTcp()) LinePurge(ch);
      const std::string reset = TpCommand(6002);
      Log("%s:%s", fn, reset.c_str());
      bel_tp_write_nolog(ch, reset, 1);
      SleepMs(d.WaitTimeAfterReset * 1000L);
    }
  }
  if (d.dm_mdfd >= 0) bel_modem_close(d.dm_mdfd);
  Exit(d.dm_err.exitcode);
}

std::string InstanceName(int no) { return "linedaemon." + std::to_string(no); }

int LinedaemonMain(int argc, char** argv) {
  ResetDm();
  LdState& d = Dm();
  d.dm_progname = argc > 0 ? argv[0] : "linedaemon";
  d.dm_err = DmErr{};
  d.dm_pending_voice = 0;
  d.dm_groupid = argc > 1 ? argv[1] : "";
  d.dm_portname = argc > 2 ? argv[2] : "";
  d.dm_no = argc > 3 ? std::atoi(argv[3]) : 0;
  d.dm_callout_avail = argc > 4 ? std::atoi(argv[4]) : 0;
  if (d.dm_portname.rfind("COM", 0) == 0) d.dm_portno = std::atoi(d.dm_portname.c_str() + 3);
  else if (d.dm_portname.rfind("IP4_", 0) == 0) d.dm_portno = 99;
  else d.dm_portno = 0;
  d.dm_mifd = d.dm_mdfd = -1;

  // CTRL+C of the service's console arrives as SIGINT: one thread of its
  // own takes it at any time, during the start too; no other thread sees it.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  signal(SIGPIPE, SIG_IGN);
  StartConsoleHandler(mask);

  char buf[1024] = {};
  if (KORGetInstallPath(buf, sizeof buf) != 0) FatalError("belregini", 207, errno);
  d.instPath = buf;
  if (!KORGetServiceIniPathName(buf, sizeof buf)) FatalError("belregini", 207, errno);
  d.iniPath = buf;

  d.dm_log = LogOpen("System", Fmt("smodem%d.log", d.dm_no).c_str());
  KORSetKssLogHandle(d.dm_log);
  LogOutPID(d.dm_log);
  LogOutTID(d.dm_log);
  Log("%s:main process started. PID=%d(0x%x)", d.dm_progname.c_str(), static_cast<int>(getpid()),
      static_cast<unsigned>(getpid()));
  Log("%s - No.%d", d.dm_portname.c_str(), d.dm_no);

  if (!korv::notify::belconf4_file(d.iniPath, d.config, d.setting, d.dm_log)) {
    Log("%s:KORGetServiceIniPathName() error.%d", "belconf4", errno);
    FatalError("belconf4", 206, errno, 4);
  }
  static KorvIpLogTarget target{};
  target.hLog = d.dm_log;
  if (!KorvIP_SOCK_Startup(0, &target)) FatalError("WSAStartup", 0, errno);

  {
    auto admin = std::make_unique<KorUserProperty>();
    KORGetUserProperty(Set().Admin_User_Name, admin.get());
    std::memset(Set().Admin_Password, 0, sizeof Set().Admin_Password);
    const size_t n = std::min(std::strlen(admin->Password), sizeof Set().Admin_Password - 1);
    std::memcpy(Set().Admin_Password, admin->Password, n);
    std::memset(admin->Password, 0, sizeof admin->Password);
  }
  if (d.dm_portno != 0) {
    std::snprintf(Cfg().comport, sizeof Cfg().comport, "%s", d.dm_portname.c_str());
    ReadPortSettings();
    if (Cfg().portnotify == 1) {
      Log("%s: send only", d.dm_progname.c_str());
      Cfg().ring1 = Cfg().ring2 = Cfg().ring3 = 0;
    }
  }
  ReadProductValues();
  try {
    d.dm_iobuf.assign(static_cast<size_t>(std::max(1, Cfg().iobuffer)) * 1024, 0);
  } catch (const std::bad_alloc&) {
    FatalError("malloc", 10, ENOMEM, 10);
  }

  // An earlier daemon of this number may still finish its blocks; its
  // answers are read once it ended.
  {
    // What stands in the answer file's place goes aside: the book is made anew.
    KorvLogHandle msg = LogOpen("Message", nullptr);
    (void)korv::startcheck::ClearPlace(msg, d.instPath,
                                       InstFile("service/LineAnswers") + Fmt("/ld%d.dat", d.dm_no));
    LogClose(msg);
  }
  AnswerBookOpen(InstFile("service/LineAnswers"), d.dm_no);
  Log("FIFO open start");
  d.dm_mifd = OpenRequestPipe();
  if (d.dm_mifd < 0) FatalError("KOROpenPipe", 211, errno);

  Log("bellfreewdtbl() start");
  if (d.ModemType != kTpSerial && d.ModemType != kPagerReceiver && d.ModemType != kTpTcp) {
    std::string failed;
    const int r = bellfreewdtbl(BellCorps(), &failed);
    if (r != 0) {
      Log("%s:bellfreewdtbl() error.rtn=%d %d", d.dm_progname.c_str(), r, errno);
      FreeWordTableFailed(failed, r);
    }
  }
  if (d.dm_stopevent < 0) d.dm_stopevent = KOROpenEvent("KorvaneServiceStopEvent", 0);
  if (d.dm_stopevent < 0) FatalError("CreateEvent", 85, errno);
  if (d.dm_portno != 0) {
    LineWatchInit();
    OpenLine();
  }
  Log("end event create start");
  d.dm_forceevent = KOROpenEvent(("KorvaneServiceServiceModemForceStopEvent" + d.dm_portname).c_str(), 1);
  if (d.dm_forceevent < 0) FatalError("CreateEvent", 85, errno);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    std::snprintf(d.dm_hostname, sizeof d.dm_hostname, "%s", host);
    Log("%s:gethostname() = %s", d.dm_progname.c_str(), d.dm_hostname);
  }
  d.dm_check_interval =
      korv::profile::ReadInt(InstFile("service/lib/DevMon/DevMon.dat"), "MODEM", "MonitorInterval", 1) * 30;
  if (d.dm_check_interval < 1) d.dm_check_interval = 30;
  g_cmdlist = ListInit();

  // The main loop thread; the main thread only waits.
  const int loopEnd = ::eventfd(0, EFD_CLOEXEC);
  Log("mainloop start");
  std::thread loop;
  try {
    loop = std::thread([loopEnd] {
      while (!Dm().dm_setup_done) SleepMs(1);
      mdmn_mainloop();
      uint64_t one = 1;
      (void)!::write(loopEnd, &one, sizeof one);
    });
  } catch (const std::system_error&) {
    FatalError("CreateThread", 86, errno, 34);
  }
  loop.detach();
  // Awaited commands and mail confirmations are the daemon without a line's;
  // the end of the confirmation thread ends the daemon.
  if (d.dm_portno == 0) {
    StartCommandWaitThread();
    std::thread([loopEnd] {
      mdmn_thd_sysmailconfmain();
      Log("%s:mail confirmation thread ended.", "dmain");
      uint64_t one = 1;
      (void)!::write(loopEnd, &one, sizeof one);
    }).detach();
  }
  d.dm_setup_done = 1;

  const int loopCh = KORInitEvent(loopEnd);
  const int intCh = g_interrupted >= 0 ? KORInitEvent(g_interrupted) : -1;
  auto drain = [] {
    // A stop after the wrapper's death is a kill's: the next start waits
    // for us, and the mails in hand are given up as on a lost service.
    if (Dm().dm_portno == 0 && WorkersInFlight() > 0 && !WrapperRuns()) {
      StartAbandoning();
      if (!WaitWorkersDone(kAbandonGraceMs))
        Log("%s:%d blocks left unanswered for the next start.", "dmain", WorkersInFlight());
      return;
    }
    // A worker may have sent its mail and not yet recorded the answer: it
    // finishes first, within a bound below the service's own wait for us.
    if (WorkersInFlight() > 0) {
      Log("%s:%d blocks in hand are finished first.", "dmain", WorkersInFlight());
      if (!WaitWorkersDone(kStopDrainMs)) Log("%s:%d blocks still in hand at the end.", "dmain", WorkersInFlight());
    }
  };
  for (;;) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(d.dm_stopevent, &set);
    KOR_SIM_FD_SET(d.dm_forceevent, &set);
    if (loopCh >= 0) KOR_SIM_FD_SET(loopCh, &set);
    if (intCh >= 0) KOR_SIM_FD_SET(intCh, &set);
    const int r = KOR_SIM_SELECT(4, &set, nullptr, nullptr, nullptr);
    if (r < 0) {
      Log("kormdmn.exe:Main Wait error.:%d", KORGetSELECTErrorCode(&set));
      break;
    }
    if (KOR_SIM_FD_ISSET(d.dm_stopevent, &set)) {
      Log("kormdmn.exe:SrvcStop Event Received.");
      drain();
      break;
    }
    if (intCh >= 0 && KOR_SIM_FD_ISSET(intCh, &set)) {
      Log("kormdmn.exe:Ctl-C Received.");
      drain();
      break;
    }
    if (KOR_SIM_FD_ISSET(d.dm_forceevent, &set)) {
      Log("kormdmn.exe:Forced Event Received.");
      mdmn_put_modem_status(2, 6, nullptr);
      break;
    }
    if (loopCh >= 0 && KOR_SIM_FD_ISSET(loopCh, &set)) {
      Log("kormdmn.exe:Sub Thread(main) Terminated.");
      break;
    }
  }
  d.dm_terminating = 1;
  mdmn_term();
}

}  // namespace korv::linedaemon

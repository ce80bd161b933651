// The frame of the IP telephone service: process state, settings, the
// request pipe, the stop event as every thread sees it, start-up, the main
// loop over the service's threads, and the end.
#include "korv/front.h"
#include "ipphonesvc/service.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commiolib.h"
#include "iplib.h"
#include "ipphonesvc/callline.h"
#include "ipphonesvc/guidance.h"
#include "ipphonesvc/mrbfields.h"
#include "ipphonesvc/reqblk.h"
#include "ipphonesvc/scheduler.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvletter/letter.h"
#include "ownaddr.h"
#include "regreadlib.h"
#include "sipimlib.h"
#include "siplib.h"
#include "svcctllib.h"

namespace korv::ipphone {

namespace fs = std::filesystem;

// ---- small objects -------------------------------------------------------------

FdEvent::FdEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
FdEvent::~FdEvent() {
  if (fd_ >= 0) ::close(fd_);
}
// Each call adds one to the eventfd counter, which keeps the descriptor readable until Consume
// reads it. Several calls before that read therefore merge into one event.
void FdEvent::Set() {
  const uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}
// Reading an eventfd returns its counter and resets it to zero, so three Set calls give one true
// and then false. The descriptor is non-blocking, so with nothing set the read fails at once
// instead of waiting.
bool FdEvent::Consume() {
  uint64_t v = 0;
  return fd_ >= 0 && ::read(fd_, &v, sizeof v) == static_cast<ssize_t>(sizeof v) && v > 0;
}
// Polls with a zero timeout and reads nothing, so the event stays set for everyone else who looks
// at it.
bool FdEvent::IsSet() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Destroying a std::thread that is still joinable calls std::terminate, so a thread that Join did
// not collect is let go here.
Worker::~Worker() {
  if (thread_.joinable()) thread_.detach();
}
// Waits on the done event first, because std::thread::join has no timeout. On false the thread is
// still joinable, so Join may be called again; a worker that never started counts as joined.
bool Worker::Join(uint32_t ms) {
  if (!thread_.joinable()) return true;
  if (ms != 0xFFFFFFFFu) {
    pollfd p{done_.Fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(ms)) <= 0) return false;
  }
  thread_.join();
  return true;
}
// A 31-bit hash of the std::thread id, good for telling log lines apart. It is not the kernel's
// thread id.
unsigned long Worker::Id() const {
  return static_cast<unsigned long>(std::hash<std::thread::id>{}(thread_.get_id()) & 0x7FFFFFFF);
}

// Built on the first call, which the language makes thread-safe, and shared by every thread from
// then on.
IpSvc& Svc() {
  static IpSvc s;
  return s;
}

void Log(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  LogVPrintf(Svc().log, format, ap);
  va_end(ap);
}

// True means stop, false means the time ran out or there is no valid descriptor. The event is only
// polled, never consumed, so one stop wakes every thread that waits here.
bool WaitStopMillis(uint32_t ms) {
  const int fd = Svc().stop.Fd();
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  // poll takes a signed int and treats a negative value as no limit. Without the clamp 0xFFFFFFFE
  // would become -2 and wait forever; with it the wait is 0x7FFFFFFF ms.
  const int timeout = ms == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<uint32_t>(ms, 0x7FFFFFFF));
  for (;;) {
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    return r == 1 && (p.revents & POLLIN);
  }
}

bool WaitStopSeconds(uint32_t seconds) {
  if (seconds == 0xFFFFFFFFu) return WaitStopMillis(seconds);
  // In 32 bits, 4294968 seconds would wrap round to 704 ms. The product is formed in 64 bits and
  // capped at 0xFFFFFFFE, one below the value that means no limit.
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
  return WaitStopMillis(ms >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<uint32_t>(ms));
}

int WriteToMain(const KorvMrb& m) {
  IpSvc& s = Svc();
  // Several threads send to the notification service; the lock covers both the check of the
  // descriptor and the write, so records go out one at a time.
  std::lock_guard<std::mutex> lk(s.pipeMu);
  if (s.pipe < 0) return -1;
  return KOR_SIM_WRITE(s.pipe, &m, KORV_MRB_SIZE);
}

// The record is cleared first, so whatever is not filled in here goes out as zero. The result of
// the write is dropped: a caller does not learn that the pipe was closed.
void IpmnSendMrbToMain(int type, int code, const char* text) {
  auto m = std::make_unique<KorvMrb>();
  std::memset(m.get(), 0, sizeof *m);
  m->mrb_type = type;
  m->mrb_rcode = code;
  if (text) MrbSetTextOf(*m, text);
  WriteToMain(*m);
}

std::string InstFile(const std::string& relative) {
  const std::string& base = Svc().instPath;
  if (base.empty()) return relative;
  // An empty name is handled apart because joining it to a path would add a trailing slash. An
  // absolute name replaces the install path altogether, as std::filesystem joins paths that way.
  return relative.empty() ? base : (fs::path(base) / relative).string();
}

std::string ServiceIni() {
  char buf[1100] = {};
  if (!KORGetServiceIniPathName(buf, sizeof buf)) return InstFile("service/Korvsreg.ini");
  return buf;
}

void ReadServiceSettings() {
  IpSvc& s = Svc();
  const std::string ini = ServiceIni();
  // Read first, since the default of ConvVoiceType and the source of the call limit both depend on
  // it.
  s.s.devType = korv::profile::ReadInt(ini, "ROOT\\Setting\\IPPhone", "DevType", 1);
  s.s.convVoiceType = korv::profile::ReadInt(ini, "ROOT\\Setting\\Service", "ConvVoiceType", s.s.devType != 2 ? 1 : 0);
  if (s.s.devType == 1)
    s.s.callLimit = korv::profile::ReadInt(ini, "ROOT\\Setting\\IPPhone\\SipUA", "MaxIPtelNotify", 10);
  else
    s.s.callLimit = korv::profile::ReadInt(ini, "ROOT\\Setting\\IPPhone\\CTBOX", "SimultaneousNum", 0);
  if (s.s.callLimit < 0) s.s.callLimit = 0;
  // A folder whole: a path cut to a buffer's size names another folder.
  auto folder = [](const std::string& v) { return v.find('\\') != std::string::npos ? korv::path::MapWindowsPath(v) : v; };
  std::string path = folder(korv::profile::ReadString(ini, "ROOT\\Setting", "ScriptPath_IPTelCallout", ""));
  std::error_code ec;
  // The second folder is used when the first is unset or does not exist, and is itself not
  // checked. The error_code overload keeps a failed lookup from throwing.
  if (path.empty() || !fs::exists(path, ec))
    path = folder(korv::profile::ReadString(ini, "ROOT\\Setting", "ScriptPath_IPTelCallout2", ""));
  s.s.scriptFolder = path;
  s.s.firstBox = korv::profile::ReadInt(ini, "ROOT\\Setting", "Script_IPTelCallout", 0);
  s.s.waitForCallComplete = korv::profile::ReadInt(ini, "ROOT\\Setting\\IPPhone", "WaitForCallComplete", 500);
  if (s.s.waitForCallComplete < 0) s.s.waitForCallComplete = 0;
  // The settings block comes from belconf4, so RunService calls that before this function. The
  // whole path stays in scriptFolder; the copy here is bounded by its field.
  if (s.setting) {
    std::snprintf(s.setting->ScriptPath_Callout, sizeof s.setting->ScriptPath_Callout, "%s", path.c_str());
    s.setting->Script_Callout = s.s.firstBox;
  }
}

// ---- the stop event --------------------------------------------------------------

namespace {

std::thread g_stopWatcher;
std::atomic<bool> g_stopQuit{false};
int g_stopChannel = -1;

}  // namespace

// Carries the named service stop event over to the process's own stop event, which threads can
// poll together with other descriptors. The watcher ends after passing on one stop.
bool StartStopWatcher() {
  g_stopChannel = KOROpenEvent("KorvaneServiceStopEvent", 0);
  if (g_stopChannel < 0) return false;
  g_stopWatcher = std::thread([] {
    while (!g_stopQuit) {
      // The wait is cut into 250 ms slices so that EndStopWatcher, which joins this thread, is not
      // held up for long after setting g_stopQuit.
      if (KORWaitEvent(g_stopChannel, 250) == 0) {
        Svc().stop.Set();
        return;
      }
    }
  });
  return true;
}

// The order matters: the watcher is told to quit and joined before the channel is closed, so it
// never waits on a closed one.
void EndStopWatcher() {
  g_stopQuit = true;
  if (g_stopWatcher.joinable()) g_stopWatcher.join();
  if (g_stopChannel >= 0) KORCloseEvent(g_stopChannel);
  g_stopChannel = -1;
}

// ---- start and end -------------------------------------------------------------------

namespace {

// Set by SayReady once set-up has been told, and read by the signal thread; hence atomic.
std::atomic<bool> g_ignoreCtrlC{false};

[[noreturn]] void dmain_term() {
  IpSvc& s = Svc();
  Log("%s: start.", "dmain_term");
  // A failure is told only if set-up was never reported and Ctrl+C was not the cause. A stop that
  // arrives while SayReady waits also gets here, with exitCode 0, and is sent as code 1.
  if (!s.ctrlC && !s.readySent && s.pipe >= 0) {
    const std::string text = s.progname + " setup failed.";
    // Not 0: the notification service takes a set-up block with 0 for ready.
    IpmnSendMrbToMain(KORV_MRB_SETUP, s.exitCode != 0 ? s.exitCode : 1, text.c_str());
    Log("%s:to main msg setup failed. send", "dmain_term");
    // The notification service reads it before it sees the process end.
    std::this_thread::sleep_for(std::chrono::seconds(10));
  }
  if (s.im) Korv_SipIM_Free(s.im);
  s.im = nullptr;
  Log("%s:main process ended.", s.progname.c_str());
  // _exit does not flush stdio buffers, so this must come before it.
  std::fflush(nullptr);
  // Threads may still run (a wait that timed out): end without destructors.
  korv::front::Ended(s.exitCode);
  ::_exit(s.exitCode);
}

[[noreturn]] void dmain_errp() {
  Log("%s: start.", "dmain_errp");
  // Set ahead of dmain_term, which uses it both for the failure record and as the exit status of
  // the process.
  Svc().exitCode = 1;
  dmain_term();
}

// Console control: SIGINT (Ctrl+C) ends the process during start-up and is
// ignored afterwards; the other console events leave the service running.
void SignalThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  // SIGHUP is blocked and waited for only so that it can be taken and dropped; its default action
  // would end the process.
  sigaddset(&set, SIGHUP);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig != SIGINT || g_ignoreCtrlC) continue;
    // Must be set before dmain_term, which otherwise would send the failure record and sleep ten
    // seconds.
    Svc().ctrlC = true;
    Log("dmain_sigck:Ctl-C SIGNAL receive.");
    dmain_term();
  }
}

// Message.log: what the operator must know of this service's start.
void PublicLine(const std::string& text) {
  KorvLogHandle h = LogOpen("Message", nullptr);
  if (!h) return;
  LogPut(h, text.c_str());
  LogClose(h);
  Log("%s", text.c_str());
}

// A host name that does not resolve is common (a renamed host, a container
// image): the service runs on the address it sends from and says so once.
void SayOwnNameStatus() {
  char host[256] = {}, used[128] = {};
  // Needs the SIP messaging object, so RunService calls this only after creating it. Zero means
  // the name resolved and nothing is said.
  const int e = Korv_SipIM_OwnNameStatus(Svc().im, host, sizeof host, used, sizeof used);
  if (e == 0) return;
  korv::ownaddr::OwnAddress a;
  a.hostName = host;
  a.nameError = e;
  PublicLine("IP電話サービス: " + korv::ownaddr::NameFailure(a) + "。SIPの自局アドレスには送信元のアドレス[" + used +
             "]を使います。");
}

// ---- threads -----------------------------------------------------------------------

struct Threads {
  // The relay is started only for device type 1; otherwise it stays empty, and Join on it returns
  // true at once.
  Worker scheduler, reception, relay;
};

// Threads already started are not undone when a later one fails. The caller returns false, the
// Worker destructors detach them, and dmain_errp ends the process.
bool BeginScheduleThread(Threads& t) {
  IpSvc& s = Svc();
  const char* me = s.progname.c_str();
  if (!t.scheduler.Start([] { return IpmnScheduleMain(); })) {
    Log("%s: _beginthreadex(SCHEDULETHREAD) error. errno=%d", me, errno);
    return false;
  }
  Log("%s: Schedule Start. ThreadId[%lu]", me, t.scheduler.Id());
  if (!t.reception.Start([] { return NotifReceptionThread(); })) {
    Log("%s: _beginthreadex(Notification reception thread) error. errno=%d", me, errno);
    return false;
  }
  Log("%s: Notification reception thread Start. ThreadId[%lu]", me, t.reception.Id());
  if (s.s.devType == 1) {
    KorvLogHandle log = s.log;
    if (!t.relay.Start([log] { return static_cast<int>(KorvSip_Thread_SipMessage(log)); })) {
      Log("%s: Failed to beginthreadex(KorvSip_Thread_SipMessage).(errno:%d)", me, errno);
      return false;
    }
    Log("%s: start SIP message relay thread.(ID:%lu)", me, t.relay.Id());
    return true;
  }
  return BeginCtBox();
}

// The set-up is told once the SIP port is held where a SIP line is set up:
// the notification service says it runs only then. False when the port
// cannot be taken (said, with the port and whoever holds it).
bool SayReady(Threads& t) {
  IpSvc& s = Svc();
  if (s.s.devType == 1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int state = 0;
    // State 0 means still undecided and -1 means failed. The loop looks every 10 ms and also gives
    // up when the relay thread ends, a stop comes or 20 seconds pass.
    while ((state = KorvSip_RelayState(nullptr, nullptr)) == 0 && !t.relay.Ended() && !StopSet() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (StopSet()) return true;  // the main loop ends on it
    // A relay that ended without ever reporting a state will not open the port any more, so it
    // counts as a failure rather than a timeout.
    if (state == 0 && t.relay.Ended()) state = -1;
    if (state == -1) {
      uint16_t port = 0;
      int err = 0;
      (void)KorvSip_RelayState(&port, &err);
      std::string line = "IP電話サービスを開始できません: ";
      if (port != 0 && err == EADDRINUSE) {
        line += "SIPポート[" + std::to_string(port) + "/udp]で受信できません。" + KorvPortHeldText(port, true);
      } else if (port != 0) {
        line += "SIPポート[" + std::to_string(port) + "/udp]で受信できません(" + std::strerror(err) + ")。";
      } else {
        line += "SIPの送受信を始められません。";
      }
      line += "詳細は ippdmn.log にあります。";
      PublicLine(line);
      korv::front::Refuse(line);
      return false;
    }
    if (state == 0) Log("%s: the SIP port was not open within 20 s; set-up told all the same.", s.progname.c_str());
  }
  const std::string ready = s.progname + " setup complete.";
  IpmnSendMrbToMain(KORV_MRB_SETUP, 0, ready.c_str());
  // From here dmain_term no longer sends a set-up failure, whatever ends the service later.
  s.readySent = true;
  g_ignoreCtrlC = true;
  return true;
}

// True means an orderly end: a stop, or a watched thread that ended with code 0. On false
// RunService ends the process with exit code 1.
bool IpmnMainThreadLoop() {
  IpSvc& s = Svc();
  const char* me = s.progname.c_str();
  Threads t;
  bool result = false;
  bool leave = false;
  // The CT boxes hold no port of ours, and their thread reports to the
  // service from its start: the set-up is told ahead of it.
  const bool sip = s.s.devType == 1;
  if (!sip) SayReady(t);
  if (!s.entry.Valid() || !BeginScheduleThread(t)) {
    leave = true;
  } else {
    s.schedulerRunning = true;
    if (sip) leave = !SayReady(t);
  }
  while (!leave) {
    // The checks below rely on this order: stop, scheduler, relay or CT box, reception. poll skips
    // a negative descriptor, so a slot with nothing to watch stays silent.
    std::vector<pollfd> fds = {{s.stop.Fd(), POLLIN, 0},
                               {t.scheduler.DoneFd(), POLLIN, 0},
                               {s.s.devType == 1 ? (t.relay.Running() ? t.relay.DoneFd() : -1) : s.ctEventFd,
                                POLLIN, 0},
                               {t.reception.DoneFd(), POLLIN, 0}};
    const int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      Log("%s:SELECT() error.[%s][%s][%d]", me, "mdmn_mainloop", "poll", errno);
      break;
    }
    // Looked at first, so a thread that ends at the same moment as the stop, even with an error
    // code, does not turn the stop into a failure.
    if (fds[0].revents & POLLIN) {
      result = true;
      break;
    }
    if (fds[1].revents & POLLIN) {
      Log("%s: ScheduleThread ended.Code=%d", me, t.scheduler.Code());
      result = t.scheduler.Code() == 0;
      break;
    }
    if (fds[3].revents & POLLIN) {
      Log("%s: Notification reception thread ended.Code=%d", me, t.reception.Code());
      result = t.reception.Code() == 0;
      break;
    }
    if (fds[2].fd >= 0 && (fds[2].revents & POLLIN)) {
      if (s.s.devType == 1) {
        Log("%s: Sip meessage relay thread ended.Code=%d", me, t.relay.Code());
        result = t.relay.Code() == 0;
        // During a stop the relay may end with an error code as well; the operator is told only
        // when no stop was asked for.
        if (!result && !StopSet())
          PublicLine("IP電話サービス: SIPの送受信が終了しました(コード " + std::to_string(t.relay.Code()) +
                     ")。原因は ippdmn.log にあります。");
      } else {
        // The boxes' event thread ends only when the library is gone.
        Log("%s: CT-BOX Event handler thread ended.Code=%d", me, 0);
        result = true;
      }
      break;
    }
  }
  // Asked again rather than taken from the loop, as the stop may have come after the loop was
  // left. Without a stop, the abnormal end is signalled and no thread is waited for.
  const bool stopping = StopSet();
  if (!stopping) s.abnormalEnd.Set();
  if (stopping) {
    EndCtBox();
    // One limit of 180 seconds for all three threads together: if the scheduler takes 170, about
    // 10 are left for the relay and reception.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(180000);
    for (Worker* w : {&t.scheduler, &t.relay, &t.reception}) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // Without the floor at 0, a remainder of -1 ms would be cast to 0xFFFFFFFF, which Join takes
      // as a wait without limit.
      if (!w->Join(static_cast<uint32_t>(std::max<int64_t>(0, left.count())))) {
        Log("%s: WaitForSingleObject(Sch) timeout...", me);
        break;
      }
    }
  }
  return result;
}

}  // namespace

// Every path ends in dmain_term, which calls _exit, so this function never returns to its caller.
int RunService(int argc, char** argv) {
  IpSvc& s = Svc();
  if (argc > 0 && argv[0] && *argv[0]) s.progname = fs::path(argv[0]).filename().string();
  s.exitCode = 0;

  // Console control goes to one thread of its own.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // sigwait needs these signals blocked in every thread. New threads inherit the mask, so it is
  // set before the first one is started.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  if (!korv::notify::MakeInstallPaths()) dmain_errp();
  s.instPath = korv::notify::InstallPathOf(korv::notify::ProductPath::Install);
  std::thread(SignalThread).detach();

  s.log = LogOpen("System", "ippdmn.log");
  LogOutPID(s.log);
  LogOutTID(s.log);
  Log("%s:main process started. PID=%d(0x%x)", s.progname.c_str(), static_cast<int>(::getpid()),
      static_cast<unsigned>(::getpid()));
  KorvIpLogTarget target{};
  target.hLog = s.log;
  KorvIP_SOCK_Startup(0, &target);
  // A start that cannot go on says why in Message.log, not only in ippdmn.log.
  auto cannotStart = [](const char* why) {
    PublicLine(std::string("IP電話サービスを開始できません: ") + why + "。詳細は ippdmn.log にあります。");
    // Does not return, so the code after each cannotStart call may rely on that step having
    // worked.
    dmain_errp();
  };

  if (!korv::notify::belconf4(s.config, s.setting, s.log)) {
    Log("%s: belconf4() error. errno=%d Code=%d", s.progname.c_str(), errno, 0);
    cannotStart("サービスの設定を読めません");
  }
  ReadServiceSettings();

  Log("FIFO open start");
  const char* step = nullptr;
  // Once this is open, dmain_term can also tell the notification service about a failed start;
  // until then only the logs can say it.
  s.pipe = KOROpenPipe(KORV_MRB_IPTEL_PIPE_NAME, KORV_MRB_SIZE, 0, &step);
  if (s.pipe < 0) {
    Log("%s: KOROpenPipe(%s) error. errno=%d func=[%s]", s.progname.c_str(), KORV_MRB_IPTEL_PIPE_NAME, errno,
        step ? step : "");
    cannotStart("通知サービスとの接続を開けません");
  }
  // The request list exists with the process (Requests()).
  if (!StartStopWatcher()) {
    Log("%s: OpenEvent(KORV_EVENT_STOPSRVC) error. Code=%d", s.progname.c_str(), errno);
    cannotStart("サービスの停止イベントを開けません");
  }
  // Checked before any thread relies on them: with an invalid stop descriptor WaitStopMillis
  // returns false at once instead of waiting.
  if (!s.abnormalEnd.Valid() || !s.stop.Valid()) {
    Log("%s: OpenEvent(AbnormalEnd Event) error. Code=%d", s.progname.c_str(), errno);
    cannotStart("内部のイベントを作れません");
  }
  int code = 0;
  s.im = Korv_SipIM_Create(&code);
  if (!s.im) {
    Log("%s: Korv_SipIM_Create() error. Code=%d", s.progname.c_str(), code);
    char why[160];
    std::snprintf(why, sizeof why, "SIPインスタントメッセージの設定を読めないため、IP電話サービスを開始できません(コード %d)。",
                  code);
    PublicLine(why);
    dmain_errp();
  }
  SayOwnNameStatus();
  s.computerName = korv::letter::ComputerName();
  // The one step here whose failure does not end the start: it is logged and the service goes on.
  if (!IpmnInitGuidance()) Log("%s: IpmnInitGuidance() error.", s.progname.c_str());

  if (!IpmnMainThreadLoop()) dmain_errp();
  s.exitCode = 0;
  EndStopWatcher();
  dmain_term();
}

}  // namespace korv::ipphone

// The process: start-up, the record loop on the service pipe, polling
// cycles, status checks and the one way out.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "commiolib.h"
#include "iplib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korvrecords/textfield.h"
#include "korv/path.h"
#include "korvnotify/belconf.h"
#include "netmon/netmon.h"

namespace korv::netmon {
namespace {

// Runs the monitor as one process with several threads. Run opens logs, configuration, pipe and
// events, starts RecordLoop and then waits for the stop event or the end of that loop. The loop
// starts one polling cycle at a time and a detached thread per status request; checkLock_ keeps
// their checks apart and writeLock_ their records on the pipe. A failed write to the pipe ends the
// loop and so the process. Run ends through Term, which gives the loop up to a minute to stop
// before it closes pipe and logs.
constexpr const char* kStopEvent = "KorvaneServiceStopEvent";

int Tid() { return static_cast<int>(::syscall(SYS_gettid)); }

// A field of a received record: at most its size less one byte, up to its
// first zero (a text that fills the field is cut, never over-read).
std::string RawField(const char* field, size_t size) { return std::string(field, ::strnlen(field, size - 1)); }

// A thread's end as a descriptor for the select.
class EndSignal {
 public:
  // The counter starts at 0, so the descriptor is not readable until Set adds 1.
  EndSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EndSignal() {
    if (fd_ >= 0) ::close(fd_);
  }
  EndSignal(const EndSignal&) = delete;
  EndSignal& operator=(const EndSignal&) = delete;
  int Fd() const { return fd_; }
  void Set() {
    uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

class Service {
 public:
  int Run(int argc, char** argv);

 private:
  [[noreturn]] void ErrorExit(const char* step, int number, int rcode);
  [[noreturn]] void Term();
  bool WriteIrb(const KorvIrb& irb, const char* mod);
  void SetupReport(bool ok);
  void RecordLoop();
  int PollingCycle();
  void StatusCheck(int32_t kind, std::string name, std::string address);
  void Wake() {
    // Term can run before the event is opened, hence the test.
    if (wake_ >= 0) KORSetEvent(wake_);
  }

  std::string prog_;
  std::string ini_;
  Logs logs_;
  int pipe_ = -1, stop_ = -1, wake_ = -1;
  Settings settings_;
  KeywordConfig config_;
  // Starts as an empty list and not as null, because the loop dereferences it even when no
  // definitions were loaded.
  std::unique_ptr<NetMonGroupList> groups_ = std::make_unique<NetMonGroupList>();
  std::vector<PolledHost> hosts_;
  NodeManager ovw_;
  std::mutex checkLock_;  // a polling cycle and the status checks, one at a time
  std::mutex writeLock_;
  // stopFlag_ ends the loop, setupDone_ says that the success report was written, and terminating_
  // marks an end that must not be reported as a failed setup.
  std::atomic<bool> stopFlag_{false}, setupDone_{false}, terminating_{false};
  int setupError_ = 0;
  std::thread loop_;
  EndSignal loopEnd_;
  int mainTid_ = 0;
  std::mutex termMu_;
};

void Service::ErrorExit(const char* step, int number, int rcode) {
  (void)number;
  LogPrintf(logs_.dbg, "%s:func=%s rcode=%d errno=%d LastError=%d", "dmain_errp", step, rcode, errno,
            static_cast<int>(KorvGetLastError()));
  Term();
}

bool Service::WriteIrb(const KorvIrb& irb, const char* mod) {
  std::lock_guard<std::mutex> g(writeLock_);
  int n = KOR_SIM_WRITE(pipe_, &irb, static_cast<int>(sizeof irb));
  if (n != static_cast<int>(sizeof irb)) {
    const char* func = KORGetIOErrorFunc(pipe_);
    LogPrintf(logs_.dbg, "%s:WRITE(IRB) error.[%d][%s][%d]", mod, n, func ? func : "", KORGetIOErrorCode(pipe_));
    return false;
  }
  return true;
}

void Service::SetupReport(bool ok) {
  KorvIrb irb{};
  irb.irb_type = KORV_IRB_SETUP;
  irb.irb_status = ok ? 0 : -1;
  // setupError_ is 0 for steps that set no code of their own; the report then has status -1 with
  // code 0.
  irb.irb_code = ok ? 0 : setupError_;
  (void)records::SetArrayText(reinterpret_cast<char*>(irb.irb_result), sizeof irb.irb_result,
                              prog_ + (ok ? " setup completed." : " setup failed."));
  if (ok) {
    if (WriteIrb(irb, "idmn_main")) setupDone_ = true;
  } else {
    WriteIrb(irb, "idmn_term");
  }
}

void Service::Term() {
  // Entered once: a second caller waits here until the process has ended.
  termMu_.lock();
  LogPrintf(logs_.dbg, "%s:start.%d:%d", "idmn_term", Tid(), mainTid_);
  // Failures before the pipe is open, such as an unreadable configuration, reach the log alone.
  if (!setupDone_ && pipe_ >= 0 && !terminating_) SetupReport(false);
  // The flag stops a loop that is between two waits, the event one that is waiting in select.
  stopFlag_ = true;
  Wake();
  if (loop_.joinable()) {
    pollfd p{loopEnd_.Fd(), POLLIN, 0};
    // The loop may itself be waiting for a long polling cycle, so this wait is limited to 60
    // seconds; after that the thread is let go and ends with the process.
    if (::poll(&p, 1, 60000) > 0)
      loop_.join();
    else
      loop_.detach();
  }
  if (pipe_ >= 0) KORClosePipe(pipe_);
  if (logs_.pub) LogClose(logs_.pub);
  LogPrintf(logs_.dbg, "%s:main process end.", prog_.c_str());
  if (logs_.dbg) LogClose(logs_.dbg);
  // _exit does not flush stdio, so it is done here. _exit also skips static destructors, so status
  // threads that still run do not meet a destroyed Service.
  std::fflush(nullptr);
  ::_exit(0);
}

int Service::PollingCycle() {
  // Held through ReportChanges too, so a status request waits until the cycle's notifications are
  // out.
  std::lock_guard<std::mutex> g(checkLock_);
  std::vector<PolledHost*> all;
  for (auto& h : hosts_) all.push_back(&h);
  if (settings_.type != 0)
    PingCheck(all, settings_.timeout, config_.pingRetry, logs_);
  else
    ovw_.Check(all, config_.ovwMonitoring, logs_);
  const char* mod = settings_.type != 0 ? "idmn_stachk_ping" : "idmn_stachk_ovw";
  return ReportChanges(hosts_, *groups_, settings_, config_, logs_,
                       [&](const KorvIrb& irb) { return WriteIrb(irb, mod); });
}

// The host is a local object, so hosts_ and the status file stay untouched and the result does not
// count as a change in the next cycle. The texts are converted for the check and the logs, while
// the reply carries the bytes as received.
void Service::StatusCheck(int32_t kind, std::string rawName, std::string rawAddress) {
  const char* mod = "idmn_checkstatus_thread";
  std::lock_guard<std::mutex> g(checkLock_);
  PolledHost host{codec::StoredTextToUtf8(rawName), codec::StoredTextToUtf8(rawAddress)};
  LogPrintf(logs_.dbg, "%s:start. ID[%d] REQ[%d] HOST[%s] IPADDR[%s]", mod, Tid(), kind, host.name.c_str(),
            host.address.c_str());
  // Read anew for each request; polling cycles keep the value from start-up.
  const int timeout = ReadSettings(ini_).timeout;
  std::vector<PolledHost*> one{&host};
  if (settings_.type != 0)
    PingCheck(one, timeout, config_.pingRetry, logs_);
  else
    ovw_.Check(one, config_.ovwMonitoring, logs_);
  if (kind == KORV_IRB_RECORD) WriteHostRecord(host, settings_, logs_.dbg);
  KorvIrb reply{};
  reply.irb_type = kind;
  // RawField has cut both texts to the field size less one and reply starts zeroed, so the copies
  // fit and stay terminated.
  std::memcpy(reply.HostName, rawName.data(), rawName.size());
  std::memcpy(reply.IPHostName, rawAddress.data(), rawAddress.size());
  const int32_t code = StateCode(host.state);
  std::memcpy(reply.irb_result, &code, sizeof code);
  LogPrintf(logs_.dbg, "%s:Host=[%s,%s] is %d", mod, host.name.c_str(), host.address.c_str(), code);
  if (!WriteIrb(reply, mod)) {
    stopFlag_ = true;
    Wake();
  }
}

void Service::RecordLoop() {
  const char* mod = "idmn_main";
  // Declared before the cycle's objects and so destroyed after them: the end is signalled on each
  // return, the early one below included.
  struct Ended {
    EndSignal& e;
    ~Ended() { e.Set(); }
  } ended{loopEnd_};
  SetupReport(true);
  if (!setupDone_) return;
  LogPrintf(logs_.dbg, "idmn_main:dwIntervalTimer=%d(Sec)", settings_.interval);
  if (!settings_.action && !KorvNetWatchInitialize(*groups_, settings_.logFolder, logs_.dbg))
    LogPrintf(logs_.dbg, "idmn_main:KorvNetWatchInitialize() error.");

  std::thread cycle;
  std::unique_ptr<EndSignal> cycleEnd;
  int cycleChannel = -1;
  std::atomic<int> cycleCode{0};
  bool firstCycle = true;
  auto lastEnd = std::chrono::steady_clock::now();
  auto finishCycle = [&] {
    cycle.join();
    KORCloseEvent(cycleChannel);
    cycleChannel = -1;
    cycleEnd.reset();
  };

  while (!stopFlag_) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(stop_, &set);
    KOR_SIM_FD_SET(pipe_, &set);
    KOR_SIM_FD_SET(wake_, &set);
    if (cycleChannel >= 0) KOR_SIM_FD_SET(cycleChannel, &set);
    timeval tv{};
    timeval* timeout = nullptr;
    // A cycle is started only by this timeout. While one runs, or when action is set, select waits
    // without a limit and the loop just serves requests.
    if (cycleChannel < 0 && !settings_.action) {
      auto left = std::chrono::microseconds(0);
      if (!firstCycle) {
        // Counted from the end of the last cycle and worked out again on each pass, so requests do
        // not put it off: with an interval of 180 and a cycle that ended 60 seconds ago, 120
        // seconds are left.
        left = std::chrono::duration_cast<std::chrono::microseconds>(
            lastEnd + std::chrono::seconds(settings_.interval) - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::microseconds(0);
      }
      tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
      tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
      timeout = &tv;
    }
    const int r = KOR_SIM_SELECT(set.count, &set, nullptr, nullptr, timeout);
    if (r < 0) {
      const char* name = KORGetSELECTErrorName(&set);
      const char* func = KORGetSELECTErrorFunc(&set);
      LogPrintf(logs_.dbg, "%s:SELECT() error.[%s][%s][%d]", prog_.c_str(), name ? name : "", func ? func : "",
                KORGetSELECTErrorCode(&set));
      break;
    }
    if (r == 0) {
      firstCycle = false;
      cycleEnd = std::make_unique<EndSignal>();
      try {
        cycle = std::thread([this, &cycleCode, end = cycleEnd.get()] {
          cycleCode = PollingCycle();
          end->Set();
        });
      } catch (const std::system_error& e) {
        LogPrintf(logs_.dbg, "%s:fail in begin polling host thread.(%d)", mod, e.code().value());
        cycleEnd.reset();
        break;
      }
      cycleChannel = KORInitEvent(cycleEnd->Fd());
      if (cycleChannel < 0) {
        LogPrintf(logs_.dbg, "%s:KORInitEvent) error:%d", mod, errno);
        break;
      }
      continue;
    }
    // Handled alone; a record waiting in the pipe stays unread until the next pass.
    if (cycleChannel >= 0 && KOR_SIM_FD_ISSET(cycleChannel, &set)) {
      finishCycle();
      if (cycleCode != 0) {
        LogPrintf(logs_.dbg, "%s: idmn_polling_thread ended.(code:%d)", mod, cycleCode.load());
        break;
      }
      lastEnd = std::chrono::steady_clock::now();
      continue;
    }
    if (KOR_SIM_FD_ISSET(stop_, &set) || KOR_SIM_FD_ISSET(wake_, &set)) break;
    if (KOR_SIM_FD_ISSET(pipe_, &set)) {
      KorvIrb in{};
      int n = KOR_SIM_READ(pipe_, &in, static_cast<int>(sizeof in));
      // Any count but one full KorvIrb, the end of the pipe included, ends the loop.
      if (n != static_cast<int>(sizeof in)) {
        const char* func = KORGetIOErrorFunc(pipe_);
        LogPrintf(logs_.dbg, "%s:READ(IRB) error.[%d][%s][%d]", mod, n, func ? func : "", KORGetIOErrorCode(pipe_));
        break;
      }
      if (in.irb_type != KORV_IRB_STATUS_CHECK && in.irb_type != KORV_IRB_RECORD) continue;
      std::string name = RawField(in.HostName, sizeof in.HostName);
      std::string address = RawField(in.IPHostName, sizeof in.IPHostName);
      LogPrintf(logs_.dbg, "%s:stachk request accept.[%s,%s]", mod, codec::StoredTextToUtf8(name).c_str(),
                codec::StoredTextToUtf8(address).c_str());
      try {
        // The thread takes the texts over, as they go out of scope here. A request made during a
        // cycle waits on checkLock_ in its own thread, which leaves the loop free.
        std::thread(&Service::StatusCheck, this, in.irb_type, std::move(name), std::move(address)).detach();
      } catch (const std::system_error& e) {
        LogPrintf(logs_.dbg, "%s:fail in begin ceck status thread.(%d)", mod, e.code().value());
        break;
      }
    }
  }
  // The cycle thread uses cycleCode and cycleEnd of this function, so it must have ended before
  // they go.
  if (cycle.joinable()) finishCycle();
  KORCancelIO(pipe_, KOR_CANCEL_READ | KOR_CANCEL_WRITE);
}

int Service::Run(int argc, char** argv) {
  prog_ = argc > 0 ? argv[0] : "netmonsvc";
  mainTid_ = Tid();
  // Ctrl+C (SIGINT) is taken by a thread of its own: the first one ends
  // the program, later ones are ignored.
  sigset_t ints;
  sigemptyset(&ints);
  sigaddset(&ints, SIGINT);
  // Threads inherit the mask, so it is set before the first one starts; otherwise SIGINT could end
  // the process by its default action instead of reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &ints, nullptr);

  if (!korv::notify::MakeInstallPaths()) {
    logs_.dbg = LogOpen("vevova", nullptr);
    ErrorExit("belregini", 207, 0);
  }
  ini_ = korv::notify::InstallPathOf(korv::notify::ProductPath::ServiceIni);

  std::thread([this, ints] {
    int sig = 0;
    bool first = true;
    for (;;) {
      if (sigwait(&ints, &sig) != 0) continue;
      if (!first) continue;
      first = false;
      // Set before Term, so that Ctrl+C during start-up sends no report of a failed setup.
      terminating_ = true;
      Term();
    }
  }).detach();

  logs_.dbg = LogOpen("vevova", nullptr);
  if (logs_.dbg) {
    LogOutPID(logs_.dbg);
    LogOutTID(logs_.dbg);
  }
  logs_.pub = LogOpen("Netmon", nullptr);
  if (!logs_.dbg || !logs_.pub) ErrorExit("bel_log_open", 200, 0);
  LogPrintf(logs_.dbg, "%s:main process started. PID=%d TID=%d", prog_.c_str(), static_cast<int>(::getpid()),
            mainTid_);

  std::unique_ptr<korv::notify::CONFIG> config;
  std::unique_ptr<korv::notify::SETTING> setting;
  if (!korv::notify::belconf4(config, setting, logs_.dbg)) ErrorExit("belconf4", 206, 10);
  config_.ovwMonitoring = config->OVw_Monitoring;
  config_.pingRetry = config->ping_retry;

  KorvIpLogTarget iplog{};
  iplog.hLog = logs_.dbg;
  if (KorvIP_SOCK_Startup(0, &iplog) != 1) ErrorExit("WSAStartup", 0, static_cast<int>(KorvGetLastError()));

  const char* step = nullptr;
  // Opened before the node library is tried, so that a failed load can be reported through it.
  pipe_ = KOROpenPipe(KORV_IRB_PIPE_NAME, static_cast<int>(sizeof(KorvIrb)), 0, &step);
  if (pipe_ < 0) ErrorExit("KOROpenPipe", 211, -1);
  stop_ = KOROpenEvent(kStopEvent, 0);
  if (stop_ < 0) ErrorExit("CreateEvent", 85, -1);
  wake_ = KOROpenEvent(nullptr, 1);
  if (wake_ < 0) ErrorExit("CreateEvent", 85, -1);

  settings_ = ReadSettings(ini_);
  if (!settings_.action) {
    const std::string file = path::Join(korv::notify::InstallPathOf(korv::notify::ProductPath::Install),
                                        std::string("service/lib/NetMon/") +
                                            (settings_.type != 0 ? "netmon_p.dat" : "netmon_o.dat"));
    // A definition file that does not load is not fatal: groups_ stays empty and cycles find
    // nothing to poll, but status requests are still answered.
    if (auto list = korv::notify::LoadNetMonDefinitions(file, logs_.dbg))
      groups_ = std::move(list);
    else
      LogPrintf(logs_.dbg, "%s:LoadNetMonDefinitions(%s) error.", prog_.c_str(), file.c_str());
    hosts_ = BuildPolledList(*groups_);
  }
  // Needed even when action is set, because status requests use ovw_ whenever type is 0.
  if (settings_.type == 0 && ovw_.Load(settings_.ovwPath, prog_.c_str(), logs_) != NodeManager::LoadResult::Ok) {
    setupError_ = KORV_IRB_E_NODE_LIBRARY;
    ErrorExit("LoadLibrary", 87, -1);
  }

  try {
    // settings_, groups_ and hosts_ must be complete by now, since the loop and its threads read
    // them from here on.
    loop_ = std::thread(&Service::RecordLoop, this);
  } catch (const std::system_error&) {
    setupError_ = KORV_IRB_E_THREAD;
    ErrorExit("CreateThread", 86, -1);
  }

  const int loopChannel = KORInitEvent(loopEnd_.Fd());
  KorSimFdSet set;
  KOR_SIM_FD_ZERO(&set);
  KOR_SIM_FD_SET(stop_, &set);
  if (loopChannel >= 0) KOR_SIM_FD_SET(loopChannel, &set);
  const int r = KOR_SIM_SELECT(set.count, &set, nullptr, nullptr, nullptr);
  if (r < 0)
    LogPrintf(logs_.dbg, "netmonsvc.exe:Main Wait error.:%d", KORGetSELECTErrorCode(&set));
  else if (KOR_SIM_FD_ISSET(stop_, &set))
    LogPrintf(logs_.dbg, "netmonsvc.exe:SrvcStop Event Received.");
  else
    LogPrintf(logs_.dbg, "netmonsvc.exe:Sub Thread Terminated.");
  // Also set when the loop ended by itself, so an unsent success report is not followed by one of
  // failure.
  terminating_ = true;
  Term();
}

}  // namespace

int Main(int argc, char** argv) {
  static Service service;
  return service.Run(argc, argv);
}

}  // namespace korv::netmon

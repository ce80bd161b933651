#include "korv/front.h"
#include "korvpowermon/service.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "iplib.h"
#include "kobjlib.h"
#include "korv/filemode.h"
#include "korv/sync.h"
#include "korvhelpers/korvhelpers.h"
#include "korvpowermon/powergroup.h"
#include "korvpowermon/texts.h"
#include "powerlib/powerlib.h"

namespace korv::powermon {

namespace {

constexpr const char* kCommonSection = "_$PowerMonCmn";

// A descriptor as something WaitAny can wait on (readable = signalled).
class FdWaitable final : public korv::Waitable {
 public:
  explicit FdWaitable(int fd) : fd_(fd) {}
  int PollFd() const override { return fd_; }
  korv::WaitResult TryAcquire() override {
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    if (n < 0 && errno != EINTR) return korv::WaitResult::Failed;
    return n > 0 ? korv::WaitResult::Signaled : korv::WaitResult::Timeout;
  }

 private:
  int fd_;
};

}  // namespace

PowerMonitorService::PowerMonitorService() = default;

PowerMonitorService::~PowerMonitorService() {
  viewer_.reset();
  groups_.clear();
  stop_.reset();
  if (ipStarted_) KorvIP_SOCK_Cleanup();
  for (KorvLogHandle* h : {&debug_, &access_, &public_}) {
    if (*h) LogClose(*h);
    *h = nullptr;
  }
  if (crashFd_ >= 0) ::close(crashFd_);
}

void PowerMonitorService::VDebugLog(const char* format, va_list args) {
  if (debug_) LogVPrintf(debug_, format, args);
}

void PowerMonitorService::DebugLog(const char* format, ...) {
  va_list a;
  va_start(a, format);
  VDebugLog(format, a);
  va_end(a);
}

void PowerMonitorService::PublicLine(const std::string& line) {
  if (public_) LogPut(public_, line.c_str());
}

void PowerMonitorService::PublicLog(int id, ...) {
  va_list a;
  va_start(a, id);
  const std::string line = VMessage(id, a);
  va_end(a);
  PublicLine(line);
}

// The main thread watches the stop event and passes it on to the process
// stop, which every group thread waits on.
bool PowerMonitorService::StopRequested() const { return mon::ProcessStop().IsSet(); }

MeasureContext PowerMonitorService::Measure() const {
  MeasureContext c;
  c.debugLog = debug_;
  c.accessLog = access_;
  c.stopFd = StopFd();
  c.cpuGetCount = cpuGetCount_;
  c.cpuGetInterval = cpuGetInterval_;
  return c;
}

bool PowerMonitorService::NotifyViewerUpdate(int group, int index) {
  return viewer_ ? viewer_->NotifyViewerUpdate(group, index) : false;
}

bool PowerMonitorService::Init() {
  debug_ = LogOpen("System", "pwcmondbg.log");
  access_ = LogOpen("System", "pwcmonacs.log");
  public_ = LogOpen("PowerMon", nullptr);
  for (KorvLogHandle h : {debug_, access_}) {
    if (!h) continue;
    LogOutPID(h);
    LogOutTID(h);
    LogOutMSec(h);
  }
  DebugLog("%s", "[pwcmn] ---------- powermonsvc.exe start. ----------");
  auto fail = [this] {
    PublicLog(103);
    return false;
  };
  try {
    install_ = helpers::GetInstallPath();
  } catch (const helpers::CKorvRegException& e) {
    DebugLog("[init] GetInstallPath() error. Rtn=%ld Code=%u", e.m_lRegError, e.m_dwLastError);
    return fail();
  }
  // The crash guard writes straight into the debug log's file.
  crashFd_ = korv::files::OpenOrCreate(korv::logcore::LogFilePath("System", "pwcmondbg.log"), korv::files::Kind::File,
                                       O_WRONLY | O_APPEND);
  defaults_.libFolder = install_ + "/service/lib";
  KorvIpLogTarget ipLog{};
  ipLog.hLog = access_;
  ipLog.force = 1;
  if (!KorvIP_SOCK_Startup(0, &ipLog)) {
    DebugLog("[init] KorvIP_SOCK_Startup() error. Code=%u", KorvGetLastError());
    return fail();
  }
  ipStarted_ = true;
  stop_ = mon::OpenServiceStopEvent();
  if (!stop_) {
    DebugLog("[init] OpenEvent(%s) error. Code=%d", "KorvaneServiceStopEvent", 2);
    return fail();
  }
  if (abort_.Fd() < 0 || groupEnded_.Fd() < 0) {
    DebugLog("[init] CreateEvent(InternalEvent) error. Code=%d", errno);
    return fail();
  }
  const std::string statusview = install_ + "/statusview";
  struct stat st{};
  if (::stat(statusview.c_str(), &st) != 0) {
    if (korv::files::MkDir(statusview) != 0 && errno != EEXIST) {
      DebugLog("[init] CreateDirectory(statusview) error. Code=%d", errno);
      return fail();
    }
    DebugLog("%s", "[init] CreateDirectory(statusview) successful.");
  } else if (!S_ISDIR(st.st_mode)) {
    DebugLog("[init] GetFileAttributes(statusview) not directory. type=[%d]", static_cast<int>(st.st_mode));
    return fail();
  }
  inited_ = true;
  return true;
}

void PowerMonitorService::LogRegFailure(const char* key, long result, unsigned long last) {
  DebugLog("[load] CKorvRegException. Key[%s] Code[%ld] LastCC[%lu]", key, result, last);
}

bool PowerMonitorService::LoadSettings() {
  recvTimeoutMs_ = 4000;
  netMonTimeout_ = 3;
  try {
    helpers::CKorvRegKey k;
    k.Open("PowerMon");
    recvTimeoutMs_ = static_cast<int>(k.QueryDword("RecvTimeOut", true, 4000));
  } catch (const helpers::CKorvRegException& e) {
    LogRegFailure("RecvTimeOut", e.m_lRegError, e.m_dwLastError);
    recvTimeoutMs_ = 4000;
  }
  try {
    helpers::CKorvRegKey k;
    k.Open("Setting\\NetMon");
    netMonTimeout_ = static_cast<int>(k.QueryDword("NetMonTimeOut", true, 3));
  } catch (const helpers::CKorvRegException& e) {
    LogRegFailure("NetMonTimeOut", e.m_lRegError, e.m_dwLastError);
    netMonTimeout_ = 3;
  }
  const helpers::CKorvProfile ini(defaults_.libFolder + "/PowerMon/powermon.dat");
  defaults_.calendarType = ini.GetInt(kCommonSection, "CalendarType", 0);
  defaults_.scheduleType = ini.GetInt(kCommonSection, "ScheduleType", 0);
  cpuGetCount_ = ini.GetInt(kCommonSection, "CpuGetCount", 5);
  cpuGetInterval_ = ini.GetInt(kCommonSection, "CpuGetInterval", 2);
  defaults_.getComInfoWay = ini.GetInt(kCommonSection, "GetComInfoWay", 0);
  defaults_.deviceNetPort = ini.GetInt(kCommonSection, "DftAc_NetPort", 23);
  pingTimeoutMs_ = ini.GetInt(kCommonSection, "PingTimeout", netMonTimeout_) * 1000;
  pingRetry_ = ini.GetInt(kCommonSection, "PingRetry", 3);
  std::vector<std::string> sections;
  ini.GetSectionNames(sections);
  for (const std::string& sec : sections) {
    if (sec == kCommonSection) continue;
    auto g = std::make_unique<PowerMonitorGroup>(*this);
    if (!g->Load(ini, sec)) {
      DebugLog("[load] LoadGroup error. GroupID=[%s] Code=%u", sec.c_str(), KorvGetLastError());
      PublicLog(103);
      return false;
    }
    groups_.push_back(std::move(g));
  }
  loaded_ = true;
  return true;
}

bool PowerMonitorService::StartGroups() {
  for (auto& g : groups_)
    if (!g->StartThread()) return false;
  return true;
}

bool PowerMonitorService::WaitGroupsEnd() {
  for (auto& g : groups_) g->Join();
  return true;
}

bool PowerMonitorService::Run() {
  if (!inited_ || !loaded_) {
    DebugLog("%s", "[run] not loaded. not inited.");
    PublicLog(103);
    return false;
  }
  if (const int r = Powerlib_Init(access_, -1, recvTimeoutMs_); r != 0) {
    DebugLog("[Run] KorPower_Init() error. Code=[%d]", r);
    PublicLog(103);
    return false;
  }
  bool ok = false;
  viewer_ = std::make_unique<StatusViewerServer>();
  if (!viewer_->Create() || !viewer_->Listen() || !viewer_->StartAccept()) {
    DebugLog("[Run] status viewer server error. Code=%d", viewer_->LastError());
  } else if (!StartGroups()) {
    SignalAbort();
    WaitGroupsEnd();
  } else {
    ok = WaitForEnd();
  }
  Powerlib_Term();
  if (!ok) PublicLog(103);
  return ok;
}

bool PowerMonitorService::WaitForEnd() {
  PublicLog(101);
  FdWaitable acceptEnd(viewer_->AcceptEndFd()), aborted(abort_.Fd()), ended(groupEnded_.Fd());
  korv::Waitable* objects[] = {stop_.get(), &acceptEnd, &aborted, &ended};
  size_t index = 0;
  const korv::WaitResult w = korv::WaitAny(objects, korv::kInfinite, &index);
  auto stopPath = [this] {
    PublicLog(102);
    mon::ProcessStop().Set();
    WaitGroupsEnd();
    return true;
  };
  if (w == korv::WaitResult::Failed) {
    DebugLog("[waitevent] WaitForMultipleObjects() error. Code=%d", errno);
    SignalAbort();
    WaitGroupsEnd();
    return false;
  }
  if (index == 0 || stop_->IsSet()) return stopPath();
  if (index == 1) {
    DebugLog("[waitevent] IVSockAccept. stopped.rc=%d", viewer_->LastError());
  } else {
    for (auto& g : groups_) {
      const int rc = g->ThreadExitCode();
      if (rc != 0 && rc != kStillActive && rc != -1)
        DebugLog("[waitevent] group[%s] stopped. rc=%d", g->Name().c_str(), rc);
    }
  }
  SignalAbort();
  WaitGroupsEnd();
  return false;
}

// ---- crash guard ----------------------------------------------------------------------------

namespace {

int g_crashFd = -1;

void WriteAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void OnFault(int sig, siginfo_t* info, void*) {
  if (g_crashFd >= 0) {
    char line[160];
    const int n = std::snprintf(line, sizeof line, "[%d] Exception: code=%X; rva+base=%p\r\n", static_cast<int>(::gettid()),
                                static_cast<unsigned>(sig), info ? info->si_addr : nullptr);
    if (n > 0) WriteAll(g_crashFd, line, static_cast<size_t>(n));
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, g_crashFd);
  }
  korv::front::Ended(kExitRun);
  ::_exit(kExitRun);
}

}  // namespace

void InstallCrashGuard(int debugFd) {
  g_crashFd = debugFd;
  // backtrace loads its unwinder on first use: not inside the handler.
  void* warm[1];
  ::backtrace(warm, 1);
  struct sigaction sa{};
  sa.sa_sigaction = OnFault;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE}) ::sigaction(s, &sa, nullptr);
}

int PowerMonMain() {
  ::signal(SIGINT, SIG_IGN);
  int rc = kExitStopped;
  auto svc = std::make_unique<PowerMonitorService>();
  if (!svc->Init()) {
    rc = kExitInit;
  } else {
    InstallCrashGuard(svc->CrashFd());
    if (!svc->LoadSettings())
      rc = kExitLoad;
    else if (!svc->Run())
      rc = kExitRun;
  }
  svc->DebugLog("[pwcmn] ---------- powermonsvc.exe stop. rc(%d) ----------", rc);
  svc.reset();
  return rc;
}

}  // namespace korv::powermon

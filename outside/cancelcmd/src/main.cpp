// cancelcmd: cancels every pending notification.
//
//   cancelcmd -c -admin
//   cancelcmd -admin
//
// The caller must have administrator rights (the rule of the graphical
// programs: root, or a member of the korvane group who may write to the
// system root); there is no password option. While the notification service
// runs, one cancel-all control record goes to it (the service cancels each
// pending entry and names the caller's account as the operator in its
// public log). While it is stopped, the saved request queue (nrb.dat) and
// the saved stack are discarded, as a start with "/CanAllStack" discards
// them. A service that is starting or stopping is waited for first.
//
// Exit code 0 when everything pending was cancelled or discarded, 1 on a
// usage error, without rights, or when the cancel could not be carried out.
// Each run leaves its lines in the log "cancelcmd.log" of the log group
// "System".
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "dialcancel.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korvrecords/crb.h"
#include "logcore.h"
#include "notifystacklib.h"
#include "svcctllib.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// How long a service that is starting or stopping is waited for.
constexpr auto kSettleBound = std::chrono::seconds(60);

class RunLog {
 public:
  RunLog() : log_(LogOpen("System", "cancelcmd.log")) {}
  ~RunLog() {
    if (log_) LogClose(log_);
  }
  template <class... A>
  void Line(const char* format, A... args) {
    if (log_) LogPrintf(log_, format, args...);
  }
  void Line(const char* text) {
    if (log_) LogPut(log_, text);
  }

 private:
  KorvLogHandle log_;
};

std::string AccountName() {
  if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
  return std::to_string(::geteuid());
}

int Usage() {
  std::fprintf(stderr, "usage: cancelcmd [-c] -admin\n");
  return kExitFailed;
}

// The state once it is no longer pending; 0 when it cannot be read.
uint32_t SettledState(RunLog& log) {
  const auto deadline = std::chrono::steady_clock::now() + kSettleBound;
  for (;;) {
    KorvServiceStatus st{};
    uint32_t error = 0;
    if (!KorvGetSrvcStatus(&st, &error)) {
      log.Line("KorvGetSrvcStatus error.(%u)", error);
      return 0;
    }
    const bool pending = st.dwCurrentState == KORV_SERVICE_START_PENDING ||
                         st.dwCurrentState == KORV_SERVICE_STOP_PENDING;
    if (!pending || std::chrono::steady_clock::now() >= deadline) return st.dwCurrentState;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

int CancelThroughService(RunLog& log) {
  KorvCrb crb{};
  crb.crb_mode = KORV_CRB_MODE_CANCEL;
  crb.crb_kind = KORV_CRB_CANCEL_KIND_MIN;  // every pending entry
  const std::string account = AccountName();
  if (!korv::dialcancel::SetOperator(crb, account.c_str())) {
    log.Line("operator name cannot be written.(%s)", account.c_str());
    return kExitFailed;
  }
  if (!korv::dialcancel::SendCrb(crb)) {
    log.Line("the service did not take the cancel request.");
    return kExitFailed;
  }
  log.Line("cancel of every pending notification requested.(operator=%s)", account.c_str());
  return kExitOk;
}

int DiscardSaved(RunLog& log) {
  const std::string install = korv::reg::InstallPath();
  if (install.empty()) {
    log.Line("no installation folder.");
    return kExitFailed;
  }
  int rc = kExitOk;
  std::error_code ec;
  const fs::path queue = fs::path(install) / "service" / "nrb.dat";
  if (fs::remove(queue, ec)) {
    log.Line("saved request queue deleted.(%s)", queue.c_str());
  } else if (ec) {
    log.Line("saved request queue cannot be deleted.(%s:%s)", queue.c_str(), ec.message().c_str());
    rc = kExitFailed;
  }
  if (KORDeleteAllNotifyInfo()) {
    log.Line("saved stack discarded.");
  } else {
    log.Line("saved stack cannot be discarded.");
    rc = kExitFailed;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  bool admin = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-admin") == 0)
      admin = true;
    else if (std::strcmp(argv[i], "-c") != 0)
      return Usage();
  }
  if (!admin) return Usage();

  RunLog log;
  log.Line("start.(operator=%s)", AccountName().c_str());
  if (!korv::HasAdminRights()) {
    log.Line("no administrator rights.");
    std::fprintf(stderr, "cancelcmd: 操作には，管理者権限が必要です\n");
    return kExitFailed;
  }
  const uint32_t state = SettledState(log);
  int rc = kExitFailed;
  switch (state) {
    case KORV_SERVICE_RUNNING:
      rc = CancelThroughService(log);
      break;
    case KORV_SERVICE_STOPPED:
      rc = DiscardSaved(log);
      break;
    case 0:
      break;
    default:
      log.Line("the service stays in state %u.", state);
      break;
  }
  log.Line("end.(%d)", rc);
  return rc;
}

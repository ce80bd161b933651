// cancelcmd: cancels pending notifications.
//
//   cancelcmd -c -admin                    every pending notification
//   cancelcmd -admin                       the same
//   cancelcmd -u <user> -p -               the same, for an operator
//   cancelcmd -u <user> -p - -seq <number> the notification of that number
//
// -admin: the caller must have administrator rights (the rule of the
// graphical programs: root, or a member of the korvane group who may write
// to the system root). -u: the password is read from standard input (one
// line), never taken from the command line, and checked against the user
// file (dialcancel's operator check); with -seq it may also be that
// notification's own cancel key, which dialcancel accepts for its number
// only. A wrong password cancels nothing.
//
// Cancel of everything: while the notification service runs, one
// cancel-all control record goes to it (the service cancels each pending
// entry and names the operator, the user or the caller's account, in its
// public log). While it is stopped, the saved request queue (nrb.dat) and
// the saved stack are discarded, as a start with "/CanAllStack" discards
// them. A service that is starting or stopping is waited for first.
//
// Exit code 0 when the cancel was carried out (everything pending cancelled
// or discarded, or the one notification's cancel taken by the service), 1
// on a usage error, without rights or a passing password, or when the
// cancel could not be carried out. Each run leaves its lines in the log
// "cancelcmd.log" of the log group "System"; passwords never reach it.
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "korv/front.h"
#include "dialcancel.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "kobjlib.h"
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

// The command lines taken, word by word; kUser and kNumber stand for a value.
enum class Mode { Admin, User, Sequence };
constexpr const char* kUser = "<user>";
constexpr const char* kNumber = "<number>";
struct Form {
  std::vector<const char*> words;
  Mode mode;
};
const std::vector<Form>& Forms() {
  static const std::vector<Form> forms = {
      {{"-c", "-admin"}, Mode::Admin},
      {{"-admin"}, Mode::Admin},
      {{"-u", kUser, "-p", "-"}, Mode::User},
      {{"-u", kUser, "-p", "-", "-seq", kNumber}, Mode::Sequence},
  };
  return forms;
}

struct Request {
  Mode mode = Mode::Admin;
  std::string user;
  int32_t seqNo = 0;
};

// 1 to 9,999,999 in decimal digits, as notification numbers run.
bool ParseNumber(const char* text, int32_t& out) {
  const size_t n = std::strlen(text);
  if (n == 0 || n > 7) return false;
  for (size_t i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  out = static_cast<int32_t>(std::atol(text));
  return out >= 1;
}

bool Parse(int argc, char** argv, Request& req) {
  for (const Form& f : Forms()) {
    if (static_cast<size_t>(argc - 1) != f.words.size()) continue;
    Request r;
    r.mode = f.mode;
    bool match = true;
    for (size_t i = 0; match && i < f.words.size(); ++i) {
      const char* arg = argv[i + 1];
      if (f.words[i] == kUser) {
        r.user = arg;
        match = !r.user.empty() && r.user[0] != '-';
      } else if (f.words[i] == kNumber) {
        match = ParseNumber(arg, r.seqNo);
      } else {
        match = std::strcmp(arg, f.words[i]) == 0;
      }
    }
    if (match) {
      req = r;
      return true;
    }
  }
  return false;
}

std::string UsageText() {
  std::string text = "usage:";
  for (const Form& f : Forms()) {
    text += "\n  cancelcmd";
    for (const char* w : f.words) text += std::string(" ") + w;
  }
  return text + "\n(-p -: the password is read from standard input)\n";
}

int Usage() {
  std::fputs(UsageText().c_str(), stderr);
  korv::front::Told();
  return kExitFailed;
}

// True when the command line holds a password in place of "-".
bool LiteralPassword(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-p") == 0 && std::strcmp(argv[i + 1], "-") != 0) return true;
  return false;
}

// One line of standard input without its line end; false when there is
// none or it is longer than any password.
bool ReadPassword(std::string& out) {
  constexpr size_t kMax = 1024;
  out.clear();
  out.reserve(kMax + 1);  // never moved: no copy is left behind unwiped
  for (int c; (c = std::getchar()) != EOF && c != '\n';) {
    if (out.size() >= kMax) {
      korv::dialcancel::WipeSecret(out);
      return false;
    }
    out.push_back(static_cast<char>(c));
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return !out.empty();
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

int CancelThroughService(RunLog& log, const std::string& account) {
  KorvCrb crb{};
  crb.crb_mode = KORV_CRB_MODE_CANCEL;
  crb.crb_kind = KORV_CRB_CANCEL_KIND_MIN;  // every pending entry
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

// Every pending notification (the caller is checked already).
int CancelAll(RunLog& log, const std::string& operatorName, const std::string* user, const std::string* password) {
  const uint32_t state = SettledState(log);
  if (state == 0) return kExitFailed;
  if (user) {
    const std::string file =
        korv::dialcancel::UserFilePath(korv::reg::InstallPath(), state == KORV_SERVICE_RUNNING);
    if (!korv::dialcancel::UserFilePasses(file, user->c_str(), password->c_str())) {
      log.Line("user name or password wrong.(user=%s)", user->c_str());
      std::fprintf(stderr, "cancelcmd: ユーザ名、パスワードが未登録または間違いのため発信取消できません\n");
      return kExitFailed;
    }
  }
  switch (state) {
    case KORV_SERVICE_RUNNING:
      return CancelThroughService(log, operatorName);
    case KORV_SERVICE_STOPPED:
      return DiscardSaved(log);
    default:
      log.Line("the service stays in state %u.", state);
      return kExitFailed;
  }
}

int CancelOne(RunLog& log, const Request& req, const std::string& password) {
  if (KORCancelOfSequenceNo(req.seqNo, req.user.c_str(), password.c_str())) {
    log.Line("cancel of notification %d requested.(operator=%s)", req.seqNo, req.user.c_str());
    return kExitOk;
  }
  const uint32_t err = KorvGetLastError();
  log.Line("cancel of notification %d refused.(user=%s, code=0x%08X)", req.seqNo, req.user.c_str(), err);
  if (err == KORV_DIALCANCEL_E_OPERATOR)
    std::fprintf(stderr, "cancelcmd: ユーザ名、パスワードが未登録または間違いのため発信取消できません\n");
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = UsageText();
  if (auto end = korv::front::Begin(argc, argv, {"cancelcmd", usage, kExitFailed})) return *end;
  Request req;
  if (!Parse(argc, argv, req)) {
    if (LiteralPassword(argc, argv)) {
      RunLog log;
      log.Line("a password on the command line is refused; -p - reads it from standard input.");
    }
    return Usage();
  }

  RunLog log;
  int rc = kExitFailed;
  if (req.mode == Mode::Admin) {
    log.Line("start.(operator=%s)", AccountName().c_str());
    if (!korv::HasAdminRights()) {
      log.Line("no administrator rights.");
      std::fprintf(stderr, "cancelcmd: 操作には，管理者権限が必要です\n");
    } else {
      rc = CancelAll(log, AccountName(), nullptr, nullptr);
    }
  } else {
    if (req.mode == Mode::Sequence)
      log.Line("start.(user=%s, notification=%d)", req.user.c_str(), req.seqNo);
    else
      log.Line("start.(user=%s)", req.user.c_str());
    std::string password;
    if (!ReadPassword(password)) {
      log.Line("no password on standard input.");
      std::fprintf(stderr, "cancelcmd: パスワードを入力してください\n");
    } else if (req.mode == Mode::Sequence) {
      rc = CancelOne(log, req, password);
    } else {
      rc = CancelAll(log, req.user, &req.user, &password);
    }
    korv::dialcancel::WipeSecret(password);
  }
  log.Line("end.(%d)", rc);
  return rc;
}

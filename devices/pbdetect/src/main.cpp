// pbdetect: the push-button detector. It answers the calls on the enabled
// lines of the CT card, collects the pager-style message the caller keys in,
// logs it and runs the line's commands with what the call brought.
// Exit code 0 after a normal stop; 2 when the board manager service could
// not be confirmed.
#include <unistd.h>

#include <csignal>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "korv/front.h"
#include "board.h"
#include "ctline.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/unitctl.h"
#include "korvhelpers/korvhelpers.h"
#include "korvstats/korvlogfile.h"

using namespace korv::pbdetect;

namespace {

// The SIGTERM handler may do no more than set a flag of this type; the wait loop in main polls it
// and does the actual shutdown.
volatile std::sig_atomic_t g_term = 0;

// Each text's placeholders must agree in number, order and type with the arguments of the log call
// that names its key. Texts 106 and 107 take none.
const std::map<int, std::string> kMessages = {
    {101, "1601-E [%s] CTカードの初期設定ができませんでした。コード[%d]"},
    {102, "1602-I [%s] 着信しました。発信者[%s] 着番号[%s]"},
    {103, "1603-I [%s] メッセージを受信しました。メッセージ[%s]"},
    {104, "1604-I [%s] コマンドを実行しました。実行コマンド[%s]"},
    {105, "1605-E [%s] コマンドの実行に失敗しました。実行コマンド[%s]"},
    {106, "1606-E BDMGRSvcサービスが起動できなかったかあるいは状態取得ができません。"},
    {107, "1607-E BDMGRSvcサービスの開始を確認できませんでした。"},
};

constexpr const char* kService = "BDMGRSvc";
// 1,800,000 ms, half an hour. The log line for an unsettled service prints its minutes as a
// separate literal 30, so change both together.
constexpr uint32_t kPendingLimitMs = 30u * 60u * 1000u;

// The board manager must run: queried, started once when stopped.
bool BoardManagerRuns(CKorvLogFile& dbg, CKorvLogFile& pub) {
  // Limits the loop to one start attempt: the first Inactive starts the service and queries again,
  // a second Inactive gives up with message 106.
  bool started = false;
  for (;;) {
    const auto st = korv::unit::WaitSettled(kService, kPendingLimitMs);
    switch (st.state) {
      case korv::unit::State::Active:
        LogFormat(&dbg, 1, "Service(%s) running.", kService);
        return true;
      // The service was still changing state when the wait ran out, so this is reported as
      // unconfirmed (107) rather than as failed (106).
      case korv::unit::State::Activating:
      case korv::unit::State::Deactivating:
        LogFormat(&dbg, 1, "Service(%s) status.[%s] %dmin no update.", kService, st.activeState.c_str(), 30);
        LogFormatResource(&pub, 107);
        return false;
      case korv::unit::State::Inactive:
        LogFormat(&dbg, 1, "Service(%s) stopped.", kService);
        LogFormat(&dbg, 1, "BDMGRSvc service is not begun.");
        if (started) {
          LogFormat(&dbg, 1, "BDMGRSvc service status get error.");
          LogFormatResource(&pub, 106);
          return false;
        }
        started = true;
        {
          // Only Unknown and NotFound count as a failed start here. After any other result the
          // loop goes round and WaitSettled judges the state anew.
          const auto s = korv::unit::Start(kService, kPendingLimitMs);
          if (s.state == korv::unit::State::Unknown || s.state == korv::unit::State::NotFound) {
            LogFormat(&dbg, 1, "StartService(%s) error. Code=%d", kService, s.error);
            LogFormat(&dbg, 1, "BDMGRSvc service status get error.");
            LogFormatResource(&pub, 106);
            return false;
          }
          LogFormat(&dbg, 1, "%s service started.", kService);
        }
        break;
      case korv::unit::State::NotFound:
        LogFormat(&dbg, 1, "OpenService(%s, SERVICE_QUERY_STATUS) error. Code=%d", kService, 1060);
        LogFormat(&dbg, 1, "BDMGRSvc service status get error.");
        LogFormatResource(&pub, 106);
        return false;
      default:
        LogFormat(&dbg, 1, "QueryServiceStatus(%s) error. Code=%d", kService, st.error);
        LogFormat(&dbg, 1, "BDMGRSvc service status get error.");
        LogFormatResource(&pub, 106);
        return false;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A value from Begin means the process is to end at once, and that value becomes the exit code;
  // otherwise startup goes on.
  if (auto end = korv::front::Begin(argc, argv, {.name = "pbdetect", .usage = "usage: pbdetect\n"
    "The push-button detector of the CT boards: started by the notification service,\n"
    "takes no arguments, runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  std::signal(SIGINT, SIG_IGN);  // console control events are not ours
  std::signal(SIGTERM, [](int) { g_term = 1; });
  // With the signal ignored, a write to a closed pipe or socket returns an error instead of
  // killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  CKorvLogFile::SetResources(&kMessages);
  CKorvLogFile dbg("System", "ctcdbg.log", true, 1);
  CKorvLogFile pub("PBsignal", nullptr, false);
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  LogFormat(&dbg, 1, "CTCard Control Process started. PID=[%d]", static_cast<int>(::getpid()));

  // The lines keep a reference to this context and reach the board through its pointer. Both are
  // therefore declared ahead of the lines vector, so that they are destroyed after it.
  DetectorContext ctx;
  ctx.dbg = &dbg;
  ctx.pub = &pub;
  ctx.installPath = korv::reg::InstallPath();
  Board board;
  ctx.board = &board;
  std::string dllName = "voiceboard.dll";
  std::vector<std::unique_ptr<CCtLine>> lines;
  const std::string key = std::string(korv::reg::kProductRoot) + "\\Setting\\CTLine";
  std::unique_ptr<korv::reg::Key> k;
  // If the key does not open, no lines exist and the defaults stay, yet the service check and the
  // wait loop below still run until a stop is requested.
  if (korv::reg::Key::Open(key, k) == korv::reg::Status::Ok) {
    std::string v;
    // A missing value and an empty one are treated alike: the table under the installation path is
    // used.
    ctx.convertTable = k->GetString("ConvertTablePath", v) == korv::reg::Status::Ok && !v.empty()
                           ? v
                           : korv::path::Join(ctx.installPath, "ConvertTable.txt");
    if (k->GetString("CTcardDLLname", v) == korv::reg::Status::Ok && !v.empty()) dllName = v;
    korv::helpers::CKorvProfile card(ctx.installPath + "/data/ModemInf/CTcard");
    ctx.auxMonitor = card.GetInt("Option", "AUXoutMonitor", 0);
    ctx.dtmfMonitor = card.GetInt("Option", "DTMFmonitor", 0);
    for (const auto& name : k->SubKeys()) {
      auto line = std::make_unique<CCtLine>(ctx, name);
      line->Load();
      LogFormat(&dbg, 1, line->Enabled() ? "CT Card Channel No.[%s] enable." : "CT Card Channel No.[%s] disable.",
                name.c_str());
      // A disabled line is only logged; its object is destroyed at the end of this pass.
      if (line->Enabled()) lines.push_back(std::move(line));
    }
  }

  int exitCode = 0;
  if (!BoardManagerRuns(dbg, pub)) {
    exitCode = 2;
  } else {
    std::string why;
    // A load failure is logged but does not end the process. Start is still tried on each enabled
    // line, and those that return false stay out of the started list.
    if (!LoadBoard(dllName, board, &why)) LogFormat(&dbg, 1, "%s load error. %s", dllName.c_str(), why.c_str());
    std::vector<CCtLine*> started;
    for (auto& l : lines)
      if (l->Start()) started.push_back(l.get());
    while (!g_term && !(stop && stop->IsSet())) {
      // The wait is cut into 500 ms slices so that a SIGTERM is noticed even though it does not
      // set the event. Without an event, the plain sleep keeps the same rhythm.
      if (stop) korv::WaitOne(*stop, 500);
      else std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Stop only sets a flag, so all lines are told first and wind down side by side during the
    // pause. Joining each one straight after its Stop would add their delays together.
    for (auto* l : started) l->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    for (auto* l : started) l->Join();
  }
  LogFormat(&dbg, 1, "CTCard Control Process end. PID=[%d]", static_cast<int>(::getpid()));
  // The lines hold the log pointers through the context, so they are destroyed before the logs are
  // closed.
  lines.clear();
  DbgLogClose(&dbg);
  DbgLogClose(&pub);
  return exitCode;
}

// The service state display, start and stop, and notify-now.
#include <QAction>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>

#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/forms/sstart.h"
#include "korv/forms/sstop.h"
#include "korv/mainwin/dialogs.h"
#include "korv/mainwin/fmmain.h"
#include "dialcmdline.h"
#include "korv/process.h"
#include "mainwin_util.h"

#include <atomic>
#include <optional>
#include <thread>

using namespace korv::mainwin;

namespace {

// How long notify-now waits for dialcmd's answer (it answers once the
// service has taken or refused the request).
constexpr uint32_t kDialcmdBoundMs = 60000;

// Reads one string value below the product's root key. A missing key and any read error both come
// back as an empty string, so callers cannot tell them from an empty value.
std::string ReadText(const std::string& key, const char* name) {
  try {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(std::string(kKorvRootKey) + key)) return {};
    return reg.ReadString(name);
  } catch (const std::exception&) {
    return {};
  }
}

// Returns the SpecifyGroupID option, or 0 when the key or value is missing or unreadable. Only the
// value 1 changes behaviour: nets outside the configured group may then be notified, and the group
// is named on the command line.
int SpecifyGroupId() {
  try {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\ProductsInfo\\ProductOption")) return 0;
    return reg.ValueExists("SpecifyGroupID") ? reg.ReadInteger("SpecifyGroupID") : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

// Codes 123 and 1060 share one text. Unlisted codes are shown as a number, cast to int to fit the
// %d in the format.
QString TfmMain::ServiceErrorText(uint32_t code) {
  switch (code) {
    case 5: return QString::fromUtf8("アクセスが拒否されました");
    case 123:
    case 1060: return QString::fromUtf8("サービスが見つかりません");
    case 1053: return QString::fromUtf8("サービスが制御要求に時間内に応答しませんでした");
    default: return Format("予期せぬエラー  エラーコード = %d", static_cast<int>(code));
  }
}

// Maps the queried status to ServiceState: 0 for stopped or stopping, 1 for starting or running, 2
// for a failed query. A status outside these four leaves the old value in place.
void TfmMain::UpdateServiceState() {
  // Runs before the early return so that finished child programs are still collected once the
  // state is 2.
  KorvReapLaunched();
  // State 2 is final here: after one failed query no further query is made, so the warning does
  // not come back on every update.
  if (ServiceState == 2) return;
  KorvServiceStatus ss{};
  uint32_t error = 0;
  if (QueryService(&ss, &error)) {
    if (ss.dwCurrentState == KORV_SERVICE_STOPPED || ss.dwCurrentState == KORV_SERVICE_STOP_PENDING)
      ServiceState = 0;
    else if (ss.dwCurrentState == KORV_SERVICE_START_PENDING || ss.dwCurrentState == KORV_SERVICE_RUNNING)
      ServiceState = 1;
    ShowServiceState();
    return;
  }
  ShowWarningMessage(QString::fromUtf8("サービスの状態取得に失敗しました。\n詳細 : %1").arg(ServiceErrorText(error)));
  ServiceState = 2;
  ShowServiceState();
}

// Turns ServiceState into buttons, menu items and status text; it queries nothing about the
// service itself, so call it after the state has been set.
void TfmMain::ShowServiceState() {
  QString text;
  switch (ServiceState) {
    case 2:
      btnSrvcRun->setEnabled(false);
      btnSrvcStop->setEnabled(false);
      mnuSrvc->menuAction()->setEnabled(false);
      text = QString::fromUtf8("サービスは停止しています");
      break;
    case 1:
      btnSrvcRun->setEnabled(true);
      btnSrvcStop->setEnabled(true);
      mnuSrvc->menuAction()->setEnabled(true);
      // The stop button doubles as an indicator: unchecked while the service runs, checked while
      // it is stopped.
      btnSrvcStop->setChecked(false);
      Item("mnuSrvcStop")->setEnabled(true);
      Item("mnuSrvcRun")->setEnabled(true);
      // The same menu item serves both cases; its text changes between restart and start.
      Item("mnuSrvcRun")->setText(QString::fromUtf8("再起動(&S)"));
      // The group id shown is the one in the stored configuration, which can differ from the group
      // selected in the tree.
      text = QString::fromUtf8("サービスは起動中です(連絡網グループID=%1)")
                 .arg(Q(ReadText("\\Config", "CurrentGroupID")));
      break;
    default:
      btnSrvcRun->setEnabled(true);
      btnSrvcStop->setEnabled(true);
      mnuSrvc->menuAction()->setEnabled(true);
      btnSrvcStop->setChecked(true);
      Item("mnuSrvcStop")->setEnabled(false);
      Item("mnuSrvcRun")->setEnabled(true);
      Item("mnuSrvcRun")->setText(QString::fromUtf8("起動(&S)"));
      text = QString::fromUtf8("サービスは停止しています");
      break;
  }
  StatusPanel0->setText(text);
}

// Asks which group to start with, then starts the service. The state is refreshed on every path,
// also after a cancel or an exception.
void TfmMain::OnSrvcRunItem() {
  TKorvGUILog log("$guidebug", "", "TfmMain::OnSrvcRunItem");
  log.Write("***** makeing dialog *****");
  {
    // The dialog has to outlive exec(), because its Selection is handed to TfmSStart below. The
    // block ends both dialogs before the state is refreshed.
    TfmStrtDlg dlg(this);
    log.Write("show dialog");
    bool ok = false;
    try {
      // FormShow is called by hand inside the try, so an exception from it becomes a message and
      // leaves ok false.
      dlg.FormShow();
      ok = dlg.exec() == QDialog::Accepted;
    } catch (const std::exception& e) {
      // No groups to choose from: the service is not started.
      ShowErrorMessage(Q(e.what()));
    }
    log.Write(ok ? "dlg->ShowModal() returned mrOk" : "dlg->ShowModal() returned none mrOk");
    if (ok) {
      TfmSStart start(this);
      start.Execute(dlg.Selection);
    }
  }
  log.Write("Update Service Status");
  UpdateServiceState();
  log.Write("End OnSrvcRunItem");
}

void TfmMain::OnSrvcStopItem() {
  TKorvGUILog log("$guidebug", "", "TfmMain::OnSrvcStopItem");
  log.Write("****** ServiceStop Start ******");
  // Works from the last known state without a new query; states 0 and 2 both end here.
  if (ServiceState != 1) {
    log.Write("Service is not running");
    return;
  }
  log.Write("making TfmSStopDlg");
  {
    TfmSStop stop(this);
    log.Write("dlg->Execute");
    stop.Execute();
    log.Write("delete dlg");
  }
  log.Write("Update Status");
  UpdateServiceState();
  log.Write("End");
}

// Decides whether the notify item is enabled. The cheap conditions come first, since
// UpdateServiceState queries the service and may show a warning.
bool TfmMain::CanNotifyNow() {
  if (lvNetList->selectedItems().isEmpty()) return false;
  // A net outside the configured group qualifies only if SpecifyGroupID is 1, because the group
  // can then be named in the argument.
  if (currentGroupId_ != ReadText("\\Config", "CurrentGroupID") && SpecifyGroupId() != 1) return false;
  UpdateServiceState();
  // Only a stopped service depends on ReadErrDialcmdRunSrvc; states 1 and 2 pass without it.
  return ServiceState != 0 || ReadErrDialcmdRunSrvc();
}

void TfmMain::pmnuNetPopup() { Item("pmnuNotify")->setEnabled(CanNotifyNow()); }

// Confirms, runs dialcmd for the selected net and reports its exit code. Group 001 and net 0001
// give the argument 001/0001 when SpecifyGroupID is 1, otherwise just 0001.
void TfmMain::pmnuNotifyClick() {
  const auto selected = lvNetList->selectedItems();
  if (selected.isEmpty()) return;
  const std::string net = S(selected.first()->text(0));
  QString question;
  std::string argument;
  if (SpecifyGroupId() == 1) {
    question = Format("連絡網グループ%s\n連絡網%s\nの発信をしますか？", currentGroupId_.c_str(), net.c_str());
    argument = currentGroupId_ + "/" + net;
  } else {
    question = Format("連絡網%sの発信をしますか？", net.c_str());
    argument = net;
  }
  if (!ShowConfirmMessage(question, true)) return;
  std::string dir;
  try {
    dir = TKorvRegDat::GetProgramDir();
  } catch (const std::exception&) {
  }
  const std::string program = KorvJoinPath(dir, "dialcmd");
  // Shown as a command line; started as a vector of the two words.
  const QString shown = "\"" + Q(program) + "\" " + Q(argument);
  korv::SpawnOptions options;
  options.stdoutSpec = korv::StdioSpec::Null();
  options.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError error;
  std::unique_ptr<korv::Process> p = korv::Process::Spawn({program, argument}, options, &error);
  if (!p) {
    ShowInfoMessage(shown + QString::fromUtf8("\nの実行ができませんでした"));
    return;
  }
  // dialcmd answers once the service took the request or refused it:
  // waited for off the GUI thread, so the window stays painted.
  std::optional<korv::ExitStatus> st;
  // The waiter writes st before it sets done, and the GUI thread reads st only after the join, so
  // the result needs no lock.
  std::atomic<bool> done{false};
  QEventLoop loop;
  // The nested loop keeps delivering events, so the window is disabled to stop the user from
  // starting another command during the wait.
  setEnabled(false);
  std::thread waiter([&] {
    st = p->Wait(kDialcmdBoundMs);
    done = true;
    // The quit is queued because the loop lives in the GUI thread. If it is posted before exec()
    // begins, it is delivered once the loop runs; testing done covers a waiter that has already
    // finished.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  while (!done) loop.exec();
  // The thread refers to p, st, done and loop on this stack, so it must end before the function
  // goes on to return.
  waiter.join();
  setEnabled(true);
  // An empty result means the wait ended without an exit status. The message derives its seconds
  // from the bound, 60000 / 1000 = 60.
  if (!st) {
    p->Detach();
    ShowWarningMessage(shown + QString::fromUtf8("\nの実行をしましたが、") + QString::number(kDialcmdBoundMs / 1000) +
                       QString::fromUtf8("秒のうちに終了しませんでした。"));
    return;
  }
  const int code = st->ShellCode();
  if (code == 0) {
    ShowInfoMessage(shown + QString::fromUtf8("\nの実行をしました"));
    return;
  }
  ShowWarningMessage(shown + QString::fromUtf8("\nの実行に失敗しました。\n終了コード = ") + QString::number(code) +
                     QString::fromUtf8("：") + Q(korv::dialcmdline::ExitText(code)));
}

// The service start and stop dialog and the SNMP Trap service checks.
#include "korv/mondlg/srvrunstop.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include "drvinfolib.h"
#include "korv/forms/dialogs.h"
#include "monhelper.h"

// States 1 to 7 pick the text at state - 1, so 4 gives the fourth entry. Outside that range, for
// example 0 or 8, the caller's own text comes back.
QString ServiceStateText(uint32_t state, const QString& text) {
  static const char* const kTexts[] = {"停止", "開始処理中", "停止処理中", "開始", "継続中", "中断処理中", "中断"};
  if (state >= 1 && state <= 7) return QString::fromUtf8(kTexts[state - 1]);
  return text;
}

TfmSrvRunStop::TfmSrvRunStop(TKorvSrvcRunStop& request, QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::FramelessWindowHint), Target(request.Mode), request_(request) {
  setObjectName("fmSrvRunStop");
  resize(395, 63);
  lbMsg = new QLabel(QString::fromStdString(request.Message), this);
  lbMsg->setObjectName("lbMsg");
  lbMsg->adjustSize();
  // There is no layout here, so the label is centred by hand. This needs the dialog's final size
  // and the label's adjusted size, which is why both are set before it.
  lbMsg->move((width() - lbMsg->width()) / 2, (height() - lbMsg->height()) / 2);
  ActionTimer = new QTimer(this);
  ActionTimer->setObjectName("ActionTimer");
  // The timer is set up but not started, so a caller can still change the interval before Execute,
  // as StartSnmpTrapService does.
  ActionTimer->setInterval(1000);
  connect(ActionTimer, &QTimer::timeout, this, &TfmSrvRunStop::ActionTimerTimer);
}

// The request's own message wins. Without one, mode 0 gives the stop text and any other mode the
// start text.
void TfmSrvRunStop::Fail() {
  ShowWarningMessage(!request_.FailMessage.empty() ? QString::fromStdString(request_.FailMessage)
                                                   : QString::fromUtf8(request_.Mode == 0 ? "停止できませんでした"
                                                                                         : "起動できませんでした"));
}

// Sends the start or stop if the current state calls for it, then blocks in exec() until
// ActionTimerTimer closes the dialog. When the start call itself fails, the message appears and
// the waiting dialog is not opened. If the state can't be read, no command is sent and the wait
// begins all the same.
void TfmSrvRunStop::Execute() {
  KorvServiceStatus st{};
  uint32_t error = 0;
  const bool known = Control.GetStatus(&st, &error) != 0;
  if (known && request_.Mode == 1) {
    if (st.dwCurrentState == KORV_SERVICE_STOPPED) {
      if (Control.Start(&error) == 0) {
        Fail();
        return;
      }
    } else if (st.dwCurrentState == KORV_SERVICE_STOP_PENDING) {
      Target = 0;
    }
  } else if (known && request_.Mode == 0) {
    if (st.dwCurrentState == KORV_SERVICE_RUNNING) {
      KorvServiceStatus after{};
      Control.Stop(&after, &error);  // the wait tells whether it took
    } else if (st.dwCurrentState == KORV_SERVICE_START_PENDING) {
      Target = 1;
    }
  }
  // The timer has to run before exec(), which does not return until the dialog closes.
  ActionTimer->start();
  exec();
}

// QDialog would close on Escape. Swallowing the key keeps the dialog up while the wait goes on.
void TfmSrvRunStop::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TfmSrvRunStop::ActionTimerTimer() {
  ++Ticks;
  Waited += TickMs;
  // Stopped during the check because the failure message may run its own event loop, in which
  // further ticks would come in. The last line restarts it when the wait goes on.
  ActionTimer->stop();
  KorvServiceStatus st{};
  uint32_t error = 0;
  const bool known = Control.GetStatus(&st, &error) != 0;
  if (known && ((Target == 1 && st.dwCurrentState == KORV_SERVICE_RUNNING) ||
                (Target == 0 && st.dwCurrentState == KORV_SERVICE_STOPPED))) {
    accept();
    return;
  }
  // TimeOut is in seconds and Waited in milliseconds, and 0 means no limit. With 30, a Waited of
  // exactly 30000 still goes on. Waited adds TickMs per tick and does not measure the clock.
  if (request_.TimeOut > 0 && request_.TimeOut * 1000 < Waited) {
    Fail();
    // Success and timeout both end in accept(), so this flag is what tells them apart.
    TimedOut = true;
    accept();
    return;
  }
  ActionTimer->start();
}

uint32_t ProductServiceStartType() {
  KorServiceDriverInfo* head = nullptr;
  uint32_t type = 2;
  if (KorGetServiceDriverInfoList(&head, KOR_SERVICE_WIN32_OWN_PROCESS) == 0) return type;
  for (auto* p = head; p; p = p->next)
    if (p->lpServiceName && std::string(p->lpServiceName) == "korvane") type = p->dwStartType;
  FreeServiceDriverInfoList(head);
  return type;
}

bool QuerySnmpTrapService(TKorvSnmpTrapService& out, const TKorvSrvcControl& control) {
  // Clearing first keeps values from an earlier query out of the result when this one fails.
  out = {};
  if (control.GetStatus(&out.Status, &out.Error) == 0) return false;
  out.StartType = ProductServiceStartType();
  out.Enabled = out.StartType != 4;
  return true;
}

void StartSnmpTrapService(QWidget* owner, const TKorvSrvcControl& control, int tickMs) {
  TKorvSrvcRunStop request;
  request.Mode = 1;
  request.Message = "SNMP Trap ｻｰﾋﾞｽを起動中...........";
  request.TimeOut = 30;
  request.ServiceName = "snmptrap";
  request.FailMessage =
      "SNMP Trap サービスを開始できませんでした\nこの状態ではSNMPトラップ監視はできません。\n\n"
      "SNMP Trap サービスをインストールしていない場合はインストール後、\n再度SNMP Trap サービスを開始してください。";
  TfmSrvRunStop dlg(request, owner);
  dlg.Control = control;
  // Zero or a negative value keeps the one second interval set by the constructor.
  if (tickMs > 0) dlg.ActionTimer->setInterval(tickMs);
  dlg.Execute();
}

// Returns false only when the user declines the question about missing notification. The other
// messages, and a service that fails to start, do not hold back the settings.
bool CheckSnmpTrapSettings(QWidget* owner, int groupCount, bool noNotify, bool noAutoStart,
                           const TKorvSrvcControl& control) {
  if (groupCount == 0) return true;
  if (IsMailServerUsed()) {
    const auto mails = GetAdminMailAddresses();
    const bool hasAddress = !mails[0].empty() || !mails[1].empty() || !mails[2].empty();
    if (noNotify && hasAddress) {
      if (!ShowConfirmMessage(
              QString::fromUtf8("SNMP Trapサービス停止検出時、管理者に通知は行われません。よろしいですか？"), false))
        return false;
    } else if (!hasAddress) {
      ShowWarningMessage(
          QString::fromUtf8("管理者にメールアドレス設定がないためSNMP Trapサービス停止検出時、通知は行われません"));
    }
  }
  TKorvSnmpTrapService svc;
  // If the query fails, both service messages are skipped and the settings pass.
  if (noAutoStart && QuerySnmpTrapService(svc, control)) {
    if (svc.StartType == 3)
      ShowWarningMessage(QString::fromUtf8("SNMP Trap サービスのスタートアップ種別は「手動」です\n"
                                           "Windows開始時から監視を行うには「自動」に設定してください"));
    if (svc.Status.dwCurrentState == KORV_SERVICE_STOPPED &&
        ShowConfirmMessage(QString::fromUtf8("SNMP Trap サービスは現在停止状態です。開始していない場合監視はできません\n"
                                             "開始しますか？"),
                           true))
      StartSnmpTrapService(owner, control);
  }
  return true;
}

// The service start and stop windows and the small helpers the forms share.
#include <QLabel>
#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "korv/forms/dialogs.h"
#include "korv/motiongui/motiongui.h"
#include "korv/mondlg/filedlg.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}
// A pending state without a wait hint is polled once a second.
int NextPoll(uint32_t waitHint) { return waitHint > 0 ? static_cast<int>(std::min<uint32_t>(waitHint, 10000)) : 1000; }
}  // namespace

QString ServiceErrorText(uint32_t code) {
  switch (code) {
    case 5: return U("アクセスが拒否されました");
    case 123:
    case 1060: return U("サービスが見つかりません");
    case 1053: return U("サービスが制御要求に時間内に応答しませんでした");
    case 1056: return U("サービスは既に起動しています");
    case 1069: return U("サービスはログオンに失敗しました");
    default: return U("予期せぬエラー  エラーコード = %1").arg(code);
  }
}

bool IsValidPositionName(const std::string& name) {
  return name.find_first_of("\\/:;*?\"<>|_") == std::string::npos;
}

int PlusListCount(const std::string& text) {
  std::vector<std::string> parts;
  SplitPlusSeparatedList(text, parts);
  return static_cast<int>(parts.size());
}

bool IsPlusListValid(const std::string& text, int max, bool allowEmptyMember) {
  std::vector<std::string> parts;
  SplitPlusSeparatedList(text, parts);
  if (static_cast<int>(parts.size()) > max) return false;
  if (!allowEmptyMember)
    for (const auto& p : parts)
      if (Trim(p).empty()) return false;
  return true;
}

void SetLabelBuddies(QWidget* root) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->buddy() || !label->text().contains('&')) continue;
    QWidget* parent = label->parentWidget();
    QLayout* layout = parent ? parent->layout() : nullptr;
    if (!layout) continue;
    std::function<QWidget*(QLayout*)> next = [&](QLayout* l) -> QWidget* {
      for (int i = 0; i < l->count(); ++i) {
        QLayoutItem* it = l->itemAt(i);
        if (it->widget() == label) {
          for (int j = i + 1; j < l->count(); ++j)
            if (QWidget* w = l->itemAt(j)->widget(); w && !qobject_cast<QLabel*>(w)) return w;
          return nullptr;
        }
        if (it->layout())
          if (QWidget* w = next(it->layout())) return w;
      }
      return nullptr;
    };
    if (QWidget* w = next(layout)) SetBuddy(label, w);
  }
}

QString DriverItemText(const CaptureDriverInfo& d) {
  return QString::fromStdString(d.name) + ",  " + QString::fromStdString(d.version);
}

int FindCaptureDriver(const std::vector<CaptureDriverInfo>& drivers, const std::string& name,
                      const std::string& version) {
  int found = -1;
  for (size_t i = 0; i < drivers.size(); ++i)
    if (drivers[i].name == name && drivers[i].version == version) found = static_cast<int>(i);
  return found;
}

// ---------------------------------------------------------------------------

TfmMDSStart::TfmMDSStart(QWidget* owner, TKorvMDServiceControl control) : QDialog(owner), Control(std::move(control)) {
  setObjectName("fmMDSStart");
  setWindowTitle("  ");
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* l = new QVBoxLayout(this);
  l->addWidget(new QLabel(U("カメラ映像監視サービスを起動しています......"), this));
  Timer = new QTimer(this);
  Timer->setSingleShot(true);
  connect(Timer, &QTimer::timeout, this, &TfmMDSStart::TimerTimer);
}

bool TfmMDSStart::Execute() {
  Pending = true;
  uint32_t err = 0;
  if (!Control.Start(&err)) {
    ShowWarningMessage(ServiceErrorText(err));
    return false;
  }
  Timer->start(1000);
  exec();
  return !Pending;
}

void TfmMDSStart::TimerTimer() {
  Timer->stop();
  uint32_t err = 0;
  if (!Control.GetStatus(&ss, &err)) {
    ShowWarningMessage(ServiceErrorText(err));
    reject();
    return;
  }
  if (ss.dwCurrentState == KORV_SERVICE_RUNNING) {
    Pending = false;
    accept();
  } else if (ss.dwCurrentState == KORV_SERVICE_START_PENDING) {
    Timer->start(NextPoll(ss.dwWaitHint));
  } else {
    ShowWarningMessage(U("カメラ映像監視サービスが起動できませんでした。\n詳細はログ情報を参照してください。"));
    reject();
  }
}

TfmMDSStop::TfmMDSStop(QWidget* owner, TKorvMDServiceControl control) : QDialog(owner), Control(std::move(control)) {
  setObjectName("fmMDSStop");
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* l = new QVBoxLayout(this);
  l->addWidget(new QLabel(U("カメラ映像監視サービスを停止しています......"), this));
  Timer = new QTimer(this);
  Timer->setSingleShot(true);
  connect(Timer, &QTimer::timeout, this, &TfmMDSStop::TimerTimer);
}

bool TfmMDSStop::Execute() {
  setWindowTitle("");
  uint32_t err = 0;
  if (!Control.GetStatus(&ss, &err)) {
    ShowWarningMessage(ServiceErrorText(err));
    return false;
  }
  if (ss.dwCurrentState != KORV_SERVICE_RUNNING) {
    ShowWarningMessage(U("カメラ映像監視サービスは起動していません"));
    return false;
  }
  if (!ShowConfirmMessage(U("カメラ映像監視サービスを停止してよろしいですか?"), true)) return false;
  if (!Control.Stop(&ss, &err)) {
    ShowWarningMessage(ServiceErrorText(err));
    return false;
  }
  Timer->start(1000);
  exec();
  return !Pending;
}

void TfmMDSStop::TimerTimer() {
  Timer->stop();
  uint32_t err = 0;
  if (!Control.GetStatus(&ss, &err)) {
    ShowWarningMessage(ServiceErrorText(err));
    reject();
    return;
  }
  if (ss.dwCurrentState == KORV_SERVICE_STOPPED) {
    Pending = false;
    accept();
  } else if (ss.dwCurrentState == KORV_SERVICE_STOP_PENDING) {
    Timer->start(NextPoll(ss.dwWaitHint));
  } else {
    ShowWarningMessage(U("サービスは予期せぬ状態 %1 を返しました").arg(ss.dwCurrentState));
    reject();
  }
}

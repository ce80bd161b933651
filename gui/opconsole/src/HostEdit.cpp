#include "korv/opconsole/HostEdit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "clibutil/quhelpers.h"
#include "dialcancel.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/tabrows.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "monhelper.h"
#include "SrvMonDat.h"
#include "opdata/DevmonHold.h"
#include "opdata/NotifyHold.h"

using namespace korv::opconsole;

namespace korv::opconsole {

ServiceState ReadServiceState(KorvServiceStatus* copy) {
  KorvServiceStatus st;
  std::memset(&st, 0, sizeof st);
  uint32_t error = 0;
  const int ok = KorvGetSrvcStatus(&st, &error);
  if (copy) *copy = st;
  if (!ok) return ServiceState::Unreadable;
  return st.dwCurrentState == 4 ? ServiceState::Running : ServiceState::Stopped;
}

TypedPassword::TypedPassword(const QString& typed) {
  QByteArray utf8 = typed.toUtf8();
  text_.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
  utf8.fill('\0');
}

void TypedPassword::Wipe() { korv::dialcancel::WipeSecret(text_); }

void HeldAboveMonitored(QWidget* page, QWidget* top, QLabel* heldCaption, QTreeWidget* held,
                        std::initializer_list<QPushButton*> moves, QPushButton* renew, QLabel* monitoredCaption,
                        QTreeWidget* monitored) {
  auto* v = new QVBoxLayout(page);
  if (top) {
    auto* first = new QHBoxLayout;
    first->addWidget(top);
    first->addStretch(1);
    first->addWidget(renew, 0, Qt::AlignBottom);
    v->addLayout(first);
  }
  v->addWidget(heldCaption);
  held->setMinimumSize(570, 90);
  v->addWidget(held, 1);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : moves) buttons->addWidget(b);
  buttons->addStretch(1);
  if (!top) buttons->addWidget(renew);
  v->addLayout(buttons);
  v->addWidget(monitoredCaption);
  monitored->setMinimumSize(570, 90);
  v->addWidget(monitored, 1);
}

}  // namespace korv::opconsole

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

std::unique_ptr<korv::reg::Key> ProductKey(const std::string& sub, bool create) {
  std::unique_ptr<korv::reg::Key> k;
  const std::string path = std::string(korv::reg::kProductRoot) + "\\" + sub;
  const auto st = create ? korv::reg::Key::Create(path, k) : korv::reg::Key::Open(path, k);
  if (st != korv::reg::Status::Ok) return nullptr;
  return k;
}

}  // namespace

TcHostEdit::TcHostEdit(QWidget* parent) : QWidget(parent) {
  setObjectName("cHostEdit");
  setWindowTitle(U(kOpconsoleTitle));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  QFont f(U("ＭＳ Ｐゴシック"));
  f.setPixelSize(12);
  setFont(f);
  regDat_ = std::make_unique<TKorvRegDat>();
  try {
    hold_ = std::make_unique<TKorvNotifyHold>();
  } catch (const TKorvException& e) {
    // Without the installation data the holds have no file.
    ShowErrorMessage(QString::fromUtf8(e.what()));
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }
  BuildFrame();
  BuildCancelPage();
  devHold_ = std::make_unique<TKorvDevmonHold>();
  BuildHoldPages();
  BuildHostPage();
  BuildServicePage();
  BuildDevicePage();
  // The window keeps the size its pages' layouts give it.
  ensurePolished();
  setFixedSize(sizeHint());
  lastCount_ = MaxNotifCountUpDown->value();
  CenterInWorkArea(this);
}

TcHostEdit::~TcHostEdit() { ReleaseCallOuts(); }

void TcHostEdit::BuildFrame() {
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  korv::forms::ShowWholeTabs(PageControl1);
  lbUserName = new QLabel(U("ユーザ名"), this);
  edtUserName = new QLineEdit(this);
  edtUserName->setObjectName("edtUserName");
  lbPassWord = new QLabel(U("パスワード"), this);
  edtPassWord = new QLineEdit(this);
  edtPassWord->setObjectName("edtPassWord");
  edtPassWord->setEchoMode(QLineEdit::Password);
  chkSave = new QCheckBox(U("パスワードを保存する"), this);
  chkSave->setObjectName("chkSave");
  Label8 = new QLabel(U("サービスの状態"), this);
  edtStatus = new QLineEdit(U("現在サービスは起動していません"), this);
  edtStatus->setObjectName("edtStatus");
  edtStatus->setReadOnly(true);
  edtStatus->setFocusPolicy(Qt::NoFocus);
  edtStatus->setStyleSheet("QLineEdit { background: silver; }");
  edtStatus->setMinimumWidth(300);
  BtnExit = new QPushButton(U("ウィンドウを閉じる"), this);
  BtnExit->setObjectName("BtnExit");
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(4, 4, 4, 8);
  top->addWidget(PageControl1, 1);
  auto* signIn = new QHBoxLayout;
  signIn->setContentsMargins(8, 0, 8, 0);
  signIn->addWidget(lbUserName);
  signIn->addWidget(edtUserName);
  signIn->addSpacing(8);
  signIn->addWidget(lbPassWord);
  signIn->addWidget(edtPassWord);
  signIn->addSpacing(8);
  signIn->addWidget(chkSave);
  signIn->addStretch(1);
  top->addLayout(signIn);
  auto* status = new QHBoxLayout;
  status->setContentsMargins(8, 0, 8, 0);
  status->addWidget(Label8);
  status->addWidget(edtStatus);
  status->addStretch(1);
  status->addWidget(BtnExit);
  top->addLayout(status);
  connect(BtnExit, &QPushButton::clicked, this, [this] {
    SaveSignIn();
    QApplication::quit();
  });
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
}

void TcHostEdit::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!shown_ && !property("startRun").toBool()) {
    setProperty("startRun", true);
    MainFormShow();
  }
}

void TcHostEdit::closeEvent(QCloseEvent* e) {
  SaveSignIn();
  devHold_->SaveDefaultKind(ChosenDeviceKind());
  QWidget::closeEvent(e);
}

void TcHostEdit::MainFormShow() {
  try {
    regDat_->Load();
  } catch (...) {
  }
  SetPageVisibility();
  PageControl1->setCurrentWidget(DispatchCancel);
  for (QTreeWidget* l : {WaitDispatchListView, YokushiHostListView, KanshiHostListView}) {
    l->setSelectionBehavior(QAbstractItemView::SelectRows);
    l->clear();
  }
  LoadSignIn();
  const std::string group = IsServiceRunning() ? CurrentGroupIdText() : ReadDefaultGroupId();
  SetCallOutRows(LoadCallOuts(lastCount_));
  UpdateCallOutListView();
  UpdateCancelButton();
  UpdateCancelOptions();
  FillGroupIdSelector(group);
  // The hold page: the nets of the start group, the release view on every group.
  if (hold_) {
    hold_->NetIds().Load(group, false, false);
    RefreshHoldView(group);
    RefreshReleaseView("");
  }
  // The host lists, as a reload does.
  shown_ = true;
  ReNew_Page2Click();
  shown_ = false;
  UpdateServiceStatus();
  for (QTreeWidget* l : {lvMonSrv, lvRestSrv}) l->setSelectionBehavior(QAbstractItemView::SelectRows);
  RefreshServicePage();
  ShowDefaultDeviceKind();
  for (QTreeWidget* l : {lvHoldDev, lvMonDev}) l->setSelectionBehavior(QAbstractItemView::SelectRows);
  PageControl1->setCurrentWidget(DispatchCancel);
  shown_ = true;
}

void TcHostEdit::PageChanged() {
  UpdateServiceStatus();
  if (!shown_) return;
  // Showing a page reloads it.
  if (PageControl1->currentWidget() == DispatchCancel) ReNew_Page1Click();
  else if (PageControl1->currentWidget() == Kanshisousa) ReNew_Page2Click();
}

void TcHostEdit::SetPageVisibility() {
  // The hold pages stay hidden unless the setting asks for them.
  bool showHold = false;
  if (QU_REGKEY* k = QU_Reg_OpenKey(QU_HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting", 0)) {
    uint32_t v = 0;
    showHold = QU_Reg_GetDword(k, "ShowSuspendTabOnOpconsole", &v) == 0 && v != 0;
    CloseRegKeyIfOpen(k);
  }
  holdPageWanted_ = showHold;
  PageControl1->setTabVisible(PageControl1->indexOf(stRelease), false);
  PageControl1->setTabVisible(PageControl1->indexOf(stHold), showHold);
}

void TcHostEdit::ShowBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void TcHostEdit::ShowNormalCursor() {
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

bool TcHostEdit::IsServiceRunning(KorvServiceStatus* status) {
  return ReadServiceState(status) == ServiceState::Running;
}

std::string TcHostEdit::CurrentGroupIdText(bool* ok) const {
  if (ok) *ok = false;
  auto k = ProductKey("Config", false);
  std::string g;
  if (!k || k->GetString("CurrentGroupID", g) != korv::reg::Status::Ok || g.size() > 3) return "";
  if (ok) *ok = true;
  return g;
}

void TcHostEdit::UpdateServiceStatus() {
  switch (ReadServiceState()) {
    case ServiceState::Unreadable: edtStatus->setText(U("サービスの状態取得ができません")); return;
    case ServiceState::Stopped: edtStatus->setText(U("現在サービスは起動していません")); return;
    case ServiceState::Running: break;
  }
  bool ok = false;
  const std::string g = CurrentGroupIdText(&ok);
  if (!ok) edtStatus->setText(U("起動中のグループIDの取得に失敗しました"));
  else edtStatus->setText(U("現在グループ%1で起動中").arg(QString::fromStdString(g)));
}

std::string TcHostEdit::GetUserFilePath() {
  const std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return "";
  switch (ReadServiceState()) {
    case ServiceState::Running: return korv::dialcancel::UserFilePath(inst, true);
    case ServiceState::Stopped: break;
    case ServiceState::Unreadable:
      if (PageControl1->currentWidget() == DispatchCancel)
        ShowWarningMessage(U("サービス状態取得に失敗しました。取り消し操作は無効になるかもしれません"));
      else if (PageControl1->currentWidget() == Kanshisousa)
        ShowWarningMessage(U("サービス状態取得に失敗しました。切り替え操作は無効になるかもしれません"));
      break;
  }
  return korv::dialcancel::UserFilePath(inst, false);
}

bool TcHostEdit::CheckOperator(const QString& user, const QString& password) {
  if (user.isEmpty() && password.isEmpty()) {
    ShowWarningMessage(U("ユーザ名、パスワードを入力してください"));
    return false;
  }
  if (user.isEmpty()) {
    ShowWarningMessage(U("ユーザ名を入力してください"));
    return false;
  }
  if (password.isEmpty()) {
    ShowWarningMessage(U("パスワードを入力してください"));
    return false;
  }
  // No installation folder: no user file, and the check fails like an unknown user.
  const std::string u = user.toStdString();
  const TypedPassword pw(password);
  if (!korv::dialcancel::UserFilePasses(GetUserFilePath(), u.c_str(), pw.c_str())) {
    ShowWarningMessage(U("パスワードがないか、またはパスワードとユーザ名の指定に誤りがあります"));
    return false;
  }
  return true;
}

void TcHostEdit::SaveSignIn() {
  auto k = ProductKey(kSignInKey, true);
  if (!k) return;
  k->SetString("UserName", edtUserName->text().toStdString());
  // The password is kept only while the box asks for it.
  if (chkSave->isChecked()) {
    const TypedPassword pw(edtPassWord->text());
    k->SetString("PassWord", TKorvCrypt().Encode(pw.Text()));
  }
  else k->DeleteValue("PassWord");
  k->SetDword("SavePassWord", chkSave->isChecked() ? 1 : 0);
}

void TcHostEdit::LoadSignIn() {
  auto k = ProductKey(kSignInKey, false);
  uint32_t save = 0;
  std::string user, pw;
  if (k) {
    if (k->GetDword("SavePassWord", save) != korv::reg::Status::Ok) save = 0;
    if (k->GetString("UserName", user) != korv::reg::Status::Ok) user.clear();
    if (k->GetString("PassWord", pw) != korv::reg::Status::Ok) pw.clear();
  }
  chkSave->setChecked(save != 0);
  if (save != 0) {
    edtUserName->setText(QString::fromStdString(user));
    std::string plain = pw.empty() ? std::string() : TKorvCrypt().Decode(pw);
    edtPassWord->setText(QString::fromStdString(plain));
    korv::dialcancel::WipeSecret(plain);
  }
}

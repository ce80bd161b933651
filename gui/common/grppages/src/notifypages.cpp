#include "korv/grppages/notifypages.h"

#include "korv/mondlg/requesttarget.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "KvNotify.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/mailprop.h"
#include "korv/mondlg/netnotify.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"
#include "monhelper.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* text) {
  auto* c = new QCheckBox(U(text), parent);
  c->setObjectName(name);
  return c;
}
QRadioButton* Radio(QWidget* parent, const char* name, const char* text) {
  auto* r = new QRadioButton(U(text), parent);
  r->setObjectName(name);
  return r;
}
QLineEdit* Edit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setToolTipDuration(30000);
  return e;
}
QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}
QLabel* Label(QWidget* parent, const char* text, QWidget* buddy = nullptr, const char* name = nullptr) {
  auto* l = new QLabel(U(text), parent);
  if (name) l->setObjectName(name);
  if (buddy) SetBuddy(l, buddy);
  return l;
}
QWidget* Panel(QWidget* parent, const char* name) {
  auto* p = new QWidget(parent);
  p->setObjectName(name);
  return p;
}

// 1-based position of the first c in s, 0 when absent.
size_t Pos(const std::string& s, char c) {
  const size_t at = s.find(c);
  return at == std::string::npos ? 0 : at + 1;
}

void Enable(std::initializer_list<QWidget*> widgets, bool on) {
  for (QWidget* w : widgets) w->setEnabled(on);
}

}  // namespace

void InstallPageChangeCheck(QTabWidget* pages, std::function<bool(QWidget* leaving)> check) {
  struct State {
    QWidget* shown = nullptr;
    bool switching = false;
  };
  auto state = std::make_shared<State>();
  state->shown = pages->currentWidget();
  QObject::connect(pages, &QTabWidget::currentChanged, pages, [pages, check, state](int index) {
    if (state->switching) return;
    QWidget* leaving = state->shown;
    QWidget* next = pages->widget(index);
    if (!leaving || leaving == next || pages->indexOf(leaving) < 0) {
      state->shown = next;
      return;
    }
    state->switching = true;
    pages->setCurrentWidget(leaving);
    if (check(leaving)) {
      pages->setCurrentWidget(next);
      state->shown = next;
    }
    state->switching = false;
  });
}

namespace {

grppages::Options LampOptions(const TKorvNotifyPageOptions& options) {
  grppages::Options o;
  o.blockLamp = true;
  o.lampTimeHint = !options.NoHints;
  return o;
}

grppages::Options CommandOptions(const TKorvNotifyPageOptions& options) {
  grppages::Options o;
  o.blockCommands = true;
  o.addCmdAlwaysEnabled = options.AddCmdAlwaysEnabled;
  o.serialDeleteNeedsSelection = options.SerialDeleteNeedsSelection;
  o.commandWarningsWithFullStop = options.WarningsWithFullStop;
  return o;
}

}  // namespace

TKorvNotifyPages::TKorvNotifyPages(QWidget* window, TKorvNotifyPageOptions options)
    : QObject(window), LampControls(new QWidget, this, window, LampOptions(options)), window_(window), options_(options) {
  BuildNet();
  BuildOther();
  // The kind dialogs change the block at once.
  KindsChosen = [this] {
    if (!block_) return;
    block_->PLampRelayCorp = RelayCorp;
    block_->PLampConverterCorp = ConverterCorp;
  };
}

TKorvNotifyPages::~TKorvNotifyPages() = default;

QString TKorvNotifyPages::Warning(const char* text, bool fullStopVariant) const {
  QString s = U(text);
  if (fullStopVariant && options_.WarningsWithFullStop) s += U("。");
  return s;
}

void TKorvNotifyPages::AddPagesTo(QTabWidget* pages) {
  pages->addTab(tabNet, U("連絡網"));
  pages->addTab(tabPLamp, U("ﾊﾟﾄﾗﾝﾌﾟ"));
  pages->addTab(tabOther, U("その他"));
}

// ---------------------------------------------------------------------------
// Building

void TKorvNotifyPages::BuildNet() {
  tabNet = new QWidget;
  tabNet->setObjectName("tabNet");
  auto* v = new QVBoxLayout(tabNet);
  chkSendNet = CheckBox(tabNet, "chkSendNet", "連絡網に発信(&N):");
  v->addWidget(chkSendNet);
  pnlNet = Panel(tabNet, "pnlNet");
  auto* g = new QGridLayout(pnlNet);
  edtNetID = Edit(pnlNet, "edtNetID");
  btnNetList = Button(pnlNet, "btnNetList", "連絡網一覧(&L)");
  btnNetList->setEnabled(false);
  g->addWidget(Label(pnlNet, "連絡網ID(&I):", edtNetID), 0, 0);
  g->addWidget(edtNetID, 0, 1, 1, 2);
  g->addWidget(btnNetList, 0, 3);
  edtNetNotifyID = Edit(pnlNet, "edtNetNotifyID");
  g->addWidget(Label(pnlNet, "通知ID(&D):", edtNetNotifyID), 1, 0);
  g->addWidget(edtNetNotifyID, 1, 1);
  edtUserInfo = Edit(pnlNet, "edtUserInfo");
  grppages::CutToCp932Bytes(edtUserInfo, 520);
  btnNetUserFile = Button(pnlNet, "btnNetUserFile", "_");
  btnNetUserFile->setFixedWidth(28);
  g->addWidget(Label(pnlNet, "ﾕｰｻﾞ付加情報(&U):", edtUserInfo), 2, 0);
  g->addWidget(edtUserInfo, 2, 1, 1, 2);
  g->addWidget(btnNetUserFile, 2, 3);
  pnlUserInfo = Panel(pnlNet, "pnlUserInfo");
  auto* ui = new QHBoxLayout(pnlUserInfo);
  ui->setContentsMargins(0, 0, 0, 0);
  optUIFile = Radio(pnlUserInfo, "optUIFile", "ﾌｧｲﾙ(&F)");
  optUIStr = Radio(pnlUserInfo, "optUIStr", "文字(&C)");
  ui->addWidget(optUIFile);
  ui->addWidget(optUIStr);
  ui->addStretch();
  g->addWidget(pnlUserInfo, 3, 1, 1, 3);
  btnSetMsg = Button(pnlNet, "btnSetMsg", "通知ﾒｯｾｰｼﾞの指定(&M)");
  g->addWidget(btnSetMsg, 4, 1, 1, 2, Qt::AlignLeft);
  v->addWidget(pnlNet);
  auto* sender = new QHBoxLayout;
  edtSenderAddr = Edit(tabNet, "edtSenderAddr");
  lbSenderAddr = Label(tabNet, "発信依頼先(&A):", edtSenderAddr, "lbSenderAddr");
  sender->addWidget(lbSenderAddr);
  sender->addWidget(edtSenderAddr, 1);
  v->addLayout(sender);
  v->addStretch();

  connect(chkSendNet, &QCheckBox::clicked, this, [this] { chkSendNetClick(); });
  for (QRadioButton* r : {optUIFile, optUIStr}) connect(r, &QRadioButton::clicked, this, [this] { optUserInfoType(); });
  connect(btnNetList, &QPushButton::clicked, this, [this] { btnNetListClick(); });
  connect(btnNetUserFile, &QPushButton::clicked, this, [this] { btnNetUserFileClick(); });
  connect(btnSetMsg, &QPushButton::clicked, this, [this] { btnSetMsgClick(); });
}

void TKorvNotifyPages::BuildOther() {
  tabOther = new QWidget;
  tabOther->setObjectName("tabOther");
  auto* v = new QVBoxLayout(tabOther);

  chkSendMail = CheckBox(tabOther, "chkSendMail", "ﾒｰﾙに発信(&M):");
  v->addWidget(chkSendMail);
  pnlMail = Panel(tabOther, "pnlMail");
  auto* mg = new QGridLayout(pnlMail);
  BuildMailList(mg, this, window_, true, options_.MailLabelWithoutColon ? "宛先一覧(&L)" : "宛先一覧(&L):",
                [](QWidget* owner, TKorvNotifyMail& entry) {
                  TfmMailProp dlg(owner, &entry);
                  return dlg.exec() == QDialog::Accepted;
                });
  v->addWidget(pnlMail);

  BuildMessenger(tabOther, v, this, true);

  BuildCommands(tabOther, v, this, window_, CommandOptions(options_));

  connect(chkSendMail, &QCheckBox::clicked, this, [this] { chkSendMailClick(); });
}

// ---------------------------------------------------------------------------
// All pages

void TKorvNotifyPages::LoadPages() {
  LoadNetPage();
  LoadPLampPage();
  LoadOtherPage();
}

void TKorvNotifyPages::SavePages() {
  SaveNetPage();
  SavePLampPage();
  SaveOtherPage();
}

bool TKorvNotifyPages::CheckPage(QWidget* page) {
  if (page == tabNet) return CheckNetPage();
  if (page == tabPLamp) return CheckPLampPage();
  if (page == tabOther) return CheckOtherPage();
  return true;
}

// ---------------------------------------------------------------------------
// "連絡網"

void TKorvNotifyPages::chkSendNetClick() {
  const bool on = chkSendNet->isChecked();
  SetControlsEnabled(pnlNet, on);
  optUserInfoType();
  SetControlsEnabled(pnlUserInfo, on);
  OfferRequestTarget(lbSenderAddr, edtSenderAddr, on, !options_.NoHints);
}

void TKorvNotifyPages::optUserInfoType() {
  btnNetUserFile->setEnabled(chkSendNet->isChecked() && optUIFile->isChecked());
}

void TKorvNotifyPages::LoadNetPage() {
  const TKorvNotifyCmn& b = *block_;
  chkSendNet->setChecked(b.UseNet);
  edtNetID->setText(b.NetIDList.empty() ? QString() : Q(KorvCommaText(b.NetIDList)));
  edtNetNotifyID->setText(Q(b.NetNotifyID));
  edtSenderAddr->setText(Q(b.NetSenderPort.empty() ? b.NetSenderAddr : b.NetSenderAddr + ":" + b.NetSenderPort));
  edtUserInfo->setText(Q(b.NetUserInfo));
  (b.NetUserInfoType == 1 ? optUIFile : optUIStr)->setChecked(true);
  optUserInfoType();
  chkSendNetClick();
  if (options_.NoHints) return;
  edtNetID->setToolTip(QString::asprintf("%s\n%s\n%s\n%s\n%s", "0001から9998までの半角4桁数字 または",
                                         "\"連絡網ｸﾞﾙｰﾌﾟID/連絡網ID\"", "連絡網ｸﾞﾙｰﾌﾟID:001～998の半角3桁数字",
                                         "連絡網ID:0001から9998までの半角4桁数字", "カンマ区切りで複数指定ができます"));
  edtNetNotifyID->setToolTip(U("設定可能な値：%1").arg(U("0000から9999までの半角4桁数字")));
}

void TKorvNotifyPages::SaveNetPage() {
  TKorvNotifyCmn& b = *block_;
  b.UseNet = chkSendNet->isChecked();
  b.NetIDList = KorvSplitCommaText(S(edtNetID->text()));
  b.NetNotifyID = S(edtNetNotifyID->text());
  const std::string t = S(edtSenderAddr->text());
  const size_t c = Pos(t, ':'), star = Pos(t, '*');
  if (c == 0) {
    b.NetSenderAddr = t;
    b.NetSenderPort.clear();
  } else {
    b.NetSenderAddr = t.substr(0, c - 1);
    // A telephone-line target ("name*number") has no port: the rest goes.
    b.NetSenderPort = star > 0 && star < c ? std::string() : t.substr(c);
  }
  b.NetUserInfo = S(edtUserInfo->text());
  b.NetUserInfoType = optUIFile->isChecked() ? 1 : 0;
}

bool TKorvNotifyPages::CheckNetPage() {
  if (!chkSendNet->isChecked()) return true;
  const QString netIdWarning = Warning("連絡網IDには0001 - 9998の数値を指定して下さい", true);
  if (TrimBlanks(edtNetID->text()).isEmpty()) {
    edtNetID->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(netIdWarning);
    return false;
  }
  for (const std::string& entry : KorvSplitCommaText(S(edtNetID->text()))) {
    if (!IsValidNetIdPattern(entry)) {
      edtNetID->setFocus(Qt::OtherFocusReason);
      ShowWarningMessage(netIdWarning);
      return false;
    }
  }
  const std::string notify = S(edtNetNotifyID->text());
  if (!notify.empty() && !IsFourDigitText(notify)) {
    ShowWarningMessage(Warning("通知IDは半角数字４桁で指定してください", true));
    edtNetNotifyID->setFocus(Qt::OtherFocusReason);
    return false;
  }
  if (optUIFile->isChecked()) {
    if (PathContainsReservedName(TrimBlanks(S(edtUserInfo->text())))) {
      ShowWarningMessage(U("このファイル名は指定できません"));
      edtUserInfo->setFocus(Qt::OtherFocusReason);
      return false;
    }
    if (!CheckFileControl(edtUserInfo)) return false;
  }
  const std::string t = S(edtSenderAddr->text());
  if (TrimBlanks(t).empty()) return true;
  if (!CheckRequestTargetOffered(edtSenderAddr)) return false;
  const size_t h = Pos(t, '#'), s = Pos(t, '*'), a = Pos(t, '@');
  auto refuse = [this] {
    ShowWarningMessage(U("発信依頼先の指定が不正です"));
    edtSenderAddr->setFocus(Qt::OtherFocusReason);
    return false;
  };
  if (h || s) return (h > 0 && h < a) || (s > 0 && s < a) ? refuse() : true;
  if (a) return refuse();
  const QString offer = U("anywhere#") + edtSenderAddr->text();
  if (!ShowConfirmMessage(U("発信依頼先は以下でよろしいですか？\n%1").arg(offer), true)) {
    edtSenderAddr->setFocus(Qt::OtherFocusReason);
    return false;
  }
  edtSenderAddr->setText(offer);
  return true;
}

void TKorvNotifyPages::btnNetListClick() {
  TfmNetIDList dlg(window_, S(edtNetID->text()), 0);
  try {
    if (dlg.exec() == QDialog::Accepted) edtNetID->setText(Q(dlg.Selection));
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
  }
}

void TKorvNotifyPages::btnNetUserFileClick() {
  TKorvUserInfoDlg dlg(window_);
  if (dlg.Execute()) edtUserInfo->setText(Q(JoinWithPlus(dlg.Files())));
}

void TKorvNotifyPages::btnSetMsgClick() {
  TfmNetNotify dlg(window_, block_);
  dlg.exec();
}

// ---------------------------------------------------------------------------
// "ﾊﾟﾄﾗﾝﾌﾟ"

void TKorvNotifyPages::LoadPLampPage() { Load(*block_); }
void TKorvNotifyPages::SavePLampPage() { Store(*block_); }
bool TKorvNotifyPages::CheckPLampPage() { return Check(); }

// ---------------------------------------------------------------------------
// "その他"

void TKorvNotifyPages::chkSendMailClick() { SetControlsEnabled(pnlMail, chkSendMail->isChecked()); }

void TKorvNotifyPages::LoadOtherPage() {
  const TKorvNotifyCmn& b = *block_;
  LoadDestinations(b.MailList);
  chkSendMail->setChecked(b.UseMail);
  chkSendMailClick();
  LoadMessenger(b.UseMessenger, b.MessengerTo);
  LoadCommands(b.UseCommand, b.CmdList, b.ExeMethod);
}

void TKorvNotifyPages::SaveOtherPage() {
  TKorvNotifyCmn& b = *block_;
  b.UseMail = chkSendMail->isChecked();
  StoreDestinations(b.MailList);
  StoreMessenger(b.UseMessenger, b.MessengerTo);
  StoreCommands(b.UseCommand, b.CmdList, b.ExeMethod);
}

bool TKorvNotifyPages::CheckOtherPage() {
  if (chkSendMail->isChecked() && !CheckDestinations(Warning("メール宛先を指定して下さい", true))) return false;
  return CheckCommands();
}

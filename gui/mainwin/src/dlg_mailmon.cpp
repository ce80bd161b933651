// The mail monitor properties and account copy dialogs.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "MailMonDat.h"
#include "korv/forms/dialogs.h"
#include "korv/mainwin/dialogs.h"
#include "korv/sync.h"
#include "mainwin_util.h"

using namespace korv::mainwin;

namespace {

QRadioButton* Radio(QWidget* parent, const char* name, const char* caption) {
  auto* r = new QRadioButton(QString::fromUtf8(caption), parent);
  r->setObjectName(name);
  return r;
}

QLineEdit* Edit(QWidget* parent, const char* name, int maxLength, bool masked = false) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  if (maxLength > 0) e->setMaxLength(maxLength);
  if (masked) {
    e->setEchoMode(QLineEdit::Password);
    e->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");
  }
  e->setMinimumWidth(220);
  return e;
}

// The characters an account name may not hold, in the order of the warning.
constexpr std::string_view kAccountForbidden = "\"\\/ :;*?[]=<>|!'$%&,_";

}  // namespace

bool IsValidAccountName(const std::string& text) { return text.find_first_of(kAccountForbidden) == std::string::npos; }

// ---------------------------------------------------------------------------
// Properties

TfmMailPropDlg::TfmMailPropDlg(QWidget* owner, TKorvMailMonList* list)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      list_(list) {
  editLock_ = std::make_unique<TKorvEditLock>(kMailMonPropRecord, "");
  if (editLock_->Lock()) list_->LoadSettings();
  setObjectName("fmMailPropDlg");
  setWindowTitle(QString::fromUtf8("メール監視のプロパティ"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  edtPass = Edit(this, "edtPass", 0, true);
  edtCmdPass = Edit(this, "edtCmdPass", 0, true);
  auto* lbPass = new QLabel(QString::fromUtf8("受信ﾊﾟｽﾜｰﾄﾞ(&P):"), this);
  SetBuddy(lbPass, edtPass);
  auto* lbCmd = new QLabel(QString::fromUtf8("ｺﾏﾝﾄﾞ実行ﾊﾟｽﾜｰﾄﾞ(&C):"), this);
  SetBuddy(lbCmd, edtCmdPass);
  grid->addWidget(lbPass, 0, 0);
  grid->addWidget(edtPass, 0, 1);
  grid->addWidget(lbCmd, 1, 0);
  grid->addWidget(edtCmdPass, 1, 1);
  top->addLayout(grid);

  grpSaveSendMail = new QGroupBox(QString::fromUtf8("送信メールの保存方法(&S):"), this);
  grpSaveSendMail->setObjectName("grpSaveSendMail");
  {
    auto* h = new QHBoxLayout(grpSaveSendMail);
    optSaveSend = Radio(grpSaveSendMail, "optSaveSend", "保存する");
    optNoSaveSend = Radio(grpSaveSendMail, "optNoSaveSend", "保存しない");
    optSaveSend->setChecked(true);
    h->addWidget(optSaveSend);
    h->addWidget(optNoSaveSend);
  }
  top->addWidget(grpSaveSendMail);
  grpSaveRecvMail = new QGroupBox(QString::fromUtf8("受信メールの保存方法(&R):"), this);
  grpSaveRecvMail->setObjectName("grpSaveRecvMail");
  {
    auto* v = new QVBoxLayout(grpSaveRecvMail);
    optSaveRecvFile = Radio(grpSaveRecvMail, "optSaveRecvFile", "メール毎に保存する");
    optSaveRecvLog = Radio(grpSaveRecvMail, "optSaveRecvLog", "メールをまとめて保存する");
    optNoSaveRecv = Radio(grpSaveRecvMail, "optNoSaveRecv", "保存しない");
    optSaveRecvFile->setChecked(true);
    pnlSaveRecvLog = new QWidget(grpSaveRecvMail);
    pnlSaveRecvLog->setObjectName("pnlSaveRecvLog");
    auto* g = new QGridLayout(pnlSaveRecvLog);
    optSaveIntDay = Radio(pnlSaveRecvLog, "optSaveIntDay", "日ごと");
    optSaveIntMonth = Radio(pnlSaveRecvLog, "optSaveIntMonth", "月ごと");
    optSaveIntYear = Radio(pnlSaveRecvLog, "optSaveIntYear", "年ごと");
    optSaveIntDay->setChecked(true);
    chkNoSaveHeader = new QCheckBox(QString::fromUtf8("ヘッダー情報は保存しない"), pnlSaveRecvLog);
    chkNoSaveHeader->setObjectName("chkNoSaveHeader");
    edtSaveFileExt = Edit(pnlSaveRecvLog, "edtSaveFileExt", 0);
    edtSaveFileExt->setText("log");
    edtSaveFileExt->setMinimumWidth(80);
    auto* lbExt = new QLabel(QString::fromUtf8("ﾌｧｲﾙ拡張子(&E):"), pnlSaveRecvLog);
    SetBuddy(lbExt, edtSaveFileExt);
    g->addWidget(optSaveIntDay, 0, 0);
    g->addWidget(optSaveIntMonth, 0, 1);
    g->addWidget(optSaveIntYear, 0, 2);
    g->addWidget(chkNoSaveHeader, 1, 0, 1, 3);
    g->addWidget(lbExt, 2, 0);
    g->addWidget(edtSaveFileExt, 2, 1, 1, 2);
    v->addWidget(optSaveRecvFile);
    v->addWidget(optSaveRecvLog);
    v->addWidget(pnlSaveRecvLog);
    v->addWidget(optNoSaveRecv);
  }
  top->addWidget(grpSaveRecvMail);
  edtInterval = Edit(this, "edtInterval", 0);
  edtInterval->hide();
  edtInterval->setEnabled(false);
  udInterval = new TKorvEditSteps(this, edtInterval);
  udInterval->setObjectName("udInterval");
  udInterval->SetRange(1, 1440);
  udInterval->hide();
  udInterval->setEnabled(false);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOk = OkButton(this);
  btnCancel = CancelButton(this);
  btnHelp = new QPushButton(QString::fromUtf8("ヘルプ(&H)"), this);
  btnHelp->setObjectName("btnHelp");
  btnHelp->hide();
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  row->addWidget(btnHelp);
  top->addLayout(row);
  for (QRadioButton* r : {optSaveRecvFile, optSaveRecvLog, optNoSaveRecv})
    connect(r, &QRadioButton::clicked, this, [this] { OnSaveRecvMailType(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmMailPropDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfmMailPropDlg::FormShow() {
  try {
    CenterOnOwner(this);
    list_->LoadSettings();
    udInterval->SetPosition(list_->IntervalTime);
    TKorvCrypt crypt;
    PasswordAtOpen = crypt.Decode(list_->Password);
    edtPass->setText(Q(PasswordAtOpen));
    edtCmdPass->setText(Q(crypt.Decode(list_->CmdPassword)));
    if (list_->SaveSendMail == 1) optSaveSend->setChecked(true);
    if (list_->SaveSendMail == 2) optNoSaveSend->setChecked(true);
    if (list_->SaveRecvMail == 1) optSaveRecvFile->setChecked(true);
    if (list_->SaveRecvMail == 2) optNoSaveRecv->setChecked(true);
    if (list_->SaveRecvMail == 3) optSaveRecvLog->setChecked(true);
    if (list_->SaveMailInterval == 0) optSaveIntDay->setChecked(true);
    if (list_->SaveMailInterval == 1) optSaveIntMonth->setChecked(true);
    if (list_->SaveMailInterval == 2) optSaveIntYear->setChecked(true);
    chkNoSaveHeader->setChecked(list_->NoSaveMAilHeader);
    edtSaveFileExt->setText(Q(list_->SaveMailExtention));
    OnSaveRecvMailType();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
  }
  setWindowTitle(QString::fromUtf8("メール監視のプロパティ"));
}

void TfmMailPropDlg::OnSaveRecvMailType() { SetControlsEnabled(pnlSaveRecvLog, optSaveRecvLog->isChecked()); }

bool TfmMailPropDlg::CheckValues() {
  if (optSaveRecvLog->isChecked() && Trim(edtSaveFileExt->text()).isEmpty()) {
    edtSaveFileExt->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8("ファイル拡張子を指定してください"));
    return false;
  }
  const QString typed = Trim(edtPass->text());
  const QString before = Q(PasswordAtOpen);
  if (!typed.isEmpty() && QString::compare(typed, before, Qt::CaseInsensitive) != 0) {
    const QString w = QString::fromUtf8(Trim(before).isEmpty() ? "設定" : "変更");
    const QString question = QString::fromUtf8("パスワードが") + w + QString::fromUtf8("されました。") + "\n" +
                             QString::fromUtf8("POP3監視をご使用の場合、パスワードの異なるメール受信時は") +
                             QString::fromUtf8("通知は行わず削除します\n") +
                             QString::fromUtf8("メールの保存設定を行っておくことをお勧めします") + "\n\n" +
                             QString::fromUtf8("パスワード") + w + QString::fromUtf8("を有効にしますか？");
    if (!ShowConfirmMessage(question, false)) {
      edtPass->setFocus(Qt::OtherFocusReason);
      return false;
    }
  }
  return true;
}

void TfmMailPropDlg::btnOkClick() {
  if (korv::gui::RefuseStoreWhileRestorePending()) return;
  if (!CheckValues()) return;
  try {
    list_->IntervalTime = udInterval->Position();
    TKorvCrypt crypt;
    list_->Password = crypt.Encode(S(edtPass->text()));
    list_->CmdPassword = crypt.Encode(S(edtCmdPass->text()));
    list_->SaveSendMail = optSaveSend->isChecked() ? 1 : 2;
    list_->SaveRecvMail = optSaveRecvFile->isChecked() ? 1 : optSaveRecvLog->isChecked() ? 3 : 2;
    list_->SaveMailInterval = optSaveIntDay->isChecked() ? 0 : optSaveIntMonth->isChecked() ? 1 : 2;
    list_->NoSaveMAilHeader = chkNoSaveHeader->isChecked();
    list_->SaveMailExtention = S(edtSaveFileExt->text());
    list_->SaveSettings();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  accept();
}

// ---------------------------------------------------------------------------
// Account copy

TfmCopyMlMon::TfmCopyMlMon(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("fmCopyMlMon");
  setWindowTitle(QString::fromUtf8("メール監視のコピー"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  auto* src = new QGroupBox(QString::fromUtf8("コピー元"), this);
  {
    auto* g = new QGridLayout(src);
    lbMonValue = new QLabel(src);
    lbMonValue->setObjectName("lbMonValue");
    edtSource = Edit(src, "edtSource", 0);
    edtMailAddr_Src = Edit(src, "edtMailAddr_Src", 0);
    SetEditWritable(edtSource, false);
    SetEditWritable(edtMailAddr_Src, false);
    g->addWidget(new QLabel(QString::fromUtf8("監視種別"), src), 0, 0);
    g->addWidget(lbMonValue, 0, 1);
    g->addWidget(new QLabel(QString::fromUtf8("ｱｶｳﾝﾄ名:"), src), 1, 0);
    g->addWidget(edtSource, 1, 1);
    g->addWidget(new QLabel(QString::fromUtf8("ﾒｰﾙｱﾄﾞﾚｽ:"), src), 2, 0);
    g->addWidget(edtMailAddr_Src, 2, 1);
  }
  top->addWidget(src);
  grpDest = new QGroupBox(QString::fromUtf8("コピー先(&D)"), this);
  grpDest->setObjectName("grpDest");
  {
    auto* g = new QGridLayout(grpDest);
    edtDest = Edit(grpDest, "edtDest", 50);
    edtMailAddr = Edit(grpDest, "edtMailAddr", 256);
    edtPOP3Account = Edit(grpDest, "edtPOP3Account", 256);
    edtPassword = Edit(grpDest, "edtPassword", 256, true);
    auto label = [&](const char* caption, QWidget* buddy) {
      auto* l = new QLabel(QString::fromUtf8(caption), grpDest);
      SetBuddy(l, buddy);
      return l;
    };
    lbPOP3Account = label("POP3ｱｶｳﾝﾄ(&A):", edtPOP3Account);
    lbPassword = label("ﾊﾟｽﾜｰﾄﾞ(&P):", edtPassword);
    g->addWidget(label("ｱｶｳﾝﾄ名(&N):", edtDest), 0, 0);
    g->addWidget(edtDest, 0, 1);
    g->addWidget(label("ﾒｰﾙｱﾄﾞﾚｽ(&M):", edtMailAddr), 1, 0);
    g->addWidget(edtMailAddr, 1, 1);
    g->addWidget(lbPOP3Account, 2, 0);
    g->addWidget(edtPOP3Account, 2, 1);
    g->addWidget(lbPassword, 3, 0);
    g->addWidget(edtPassword, 3, 1);
  }
  top->addWidget(grpDest);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOk = OkButton(this);
  btnCancel = CancelButton(this);
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  top->addLayout(row);
  CenterOnScreen(this);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmCopyMlMon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfmCopyMlMon::FitLayout() {
  if (SourceType == 1) return;
  // A real-time source has no POP3 login to give the copy.
  for (QWidget* w : {static_cast<QWidget*>(lbPOP3Account), static_cast<QWidget*>(edtPOP3Account),
                     static_cast<QWidget*>(lbPassword), static_cast<QWidget*>(edtPassword)})
    w->hide();
  adjustSize();
}

void TfmCopyMlMon::FormShow() {
  FitLayout();
  CenterOnOwner(this);
  edtSource->setText(Q(SourceAccount));
  edtMailAddr_Src->setText(Q(SourceAddress));
  if (SourceType == 1) {
    lbMonValue->setText(QString::fromUtf8("POP3監視"));
  } else {
    lbMonValue->setText(QString::fromUtf8("ﾘｱﾙﾀｲﾑ監視"));
    edtMailAddr->setText(Q(SourceAddress));
  }
  edtDest->setFocus(Qt::OtherFocusReason);
}

bool TfmCopyMlMon::CheckPop3Target(TKorvMailMonList& list) {
  auto refuse = [](QLineEdit* edit, const char* text) {
    ShowWarningMessage(QString::fromUtf8(text));
    edit->setFocus(Qt::OtherFocusReason);
    return false;
  };
  const QString address = Trim(edtMailAddr->text());
  if (address.isEmpty()) return refuse(edtMailAddr, "ﾒｰﾙｱﾄﾞﾚｽを指定してください");
  if (edtMailAddr->text().contains('*')) return refuse(edtMailAddr, "メールアドレスの指定が不正です");
  if (list.FindByAddress(S(edtMailAddr->text())) != nullptr)
    return refuse(edtMailAddr, "指定したﾒｰﾙｱﾄﾞﾚｽはすでに監視されています");
  if (edtPOP3Account->text().isEmpty()) return refuse(edtPOP3Account, "POP3ｱｶｳﾝﾄを指定してください");
  if (edtPassword->text().isEmpty()) return refuse(edtPassword, "ﾊﾟｽﾜｰﾄﾞを指定してください");
  if (list.FindByLogin(S(Trim(edtPOP3Account->text())), S(Trim(edtPassword->text()))) != nullptr)
    return refuse(edtPOP3Account, "指定したアカウント名・パスワードはすでに監視されています");
  return true;
}

void TfmCopyMlMon::btnOkClick() {
  if (korv::gui::RefuseStoreWhileRestorePending()) return;
  const std::string dest = S(Trim(edtDest->text()));
  if (dest.empty()) {
    edtDest->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8("アカウント名が不正です"));
    return;
  }
  if (!IsValidAccountName(dest)) {
    QString shown;
    for (char c : kAccountForbidden)
      if (c != ' ') shown += QChar(c) + QString(" ");
    shown += QString::fromUtf8("空白");
    ShowWarningMessage(QString::fromUtf8("アカウント名に以下の文字は指定できません。\n") + shown);
    edtDest->setFocus(Qt::OtherFocusReason);
    return;
  }
  TKorvMailMonList list(TKorvRegDat::GetMailChkDir());
  try {
    list.Load();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  std::string replaced;
  if (TKorvMailMonView* existing = list.FindByName(dest)) {
    if (!ShowConfirmMessage(Format("%s はすでに存在します。\n上書きしてよろしいですか?", dest.c_str()), true)) return;
    if (korv::NamedMutex::Exists("KorvanemailmonguiMutex_" + existing->FileKey)) {
      ShowWarningMessage(Format("%sは編集中のため，上書きすることができません", dest.c_str()));
      return;
    }
    replaced = existing->Account;
  }
  if (SourceType == 1 && !CheckPop3Target(list)) return;
  TKorvMailMonView* source = list.FindByName(SourceAccount);
  if (source == nullptr) {
    ShowWarningMessage(QString::fromUtf8("コピー元が見つかりません"));
    return;
  }
  const std::string sourceFile = "MAL" + source->FileKey + ".dat";
  try {
    TKorvMailMonItem values;
    values.MailAddress = S(Trim(edtMailAddr->text()));
    if (SourceType == 1) {
      values.POP3AccountName = S(Trim(edtPOP3Account->text()));
      values.Password = TKorvCrypt().Encode(S(Trim(edtPassword->text())));
    }
    list.CopyAccount(sourceFile, dest, &values);
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  // Only now, with the copy written, does the replaced account go.
  if (!replaced.empty()) list.DeleteAccount(replaced);
  accept();
}

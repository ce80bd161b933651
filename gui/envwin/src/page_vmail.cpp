// The voice mail page: the voice-mail password, boxes and recording time,
// and how a new voice mail is announced by telephone, pager and mail. Its
// tab stays hidden; the page shows when the window starts with "/v".
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "envwin_util.h"
#include "korv/envwin/envdlg.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korvdat.h"

using namespace envwin;

namespace {

constexpr int kMaxFiles = 3;
constexpr int kBellFile = 0, kBellCode = 1, kBellText = 2;

struct Number {
  QLineEdit* TfmEnvDlg::*edit;
  QSpinBox* TfmEnvDlg::*ud;
  int TKorvOption::*value;
  int minimum, maximum;
  const char* message;
};

// Checked in this order.
const Number kNumbers[] = {
    {&TfmEnvDlg::edtVMailMaxBox, &TfmEnvDlg::udVMailMaxBox, &TKorvOption::VMMaxBox, 0, 99,
     "最大ボックス数には %d - %dの値を指定して下さい"},
    {&TfmEnvDlg::edtVMailMaxRecT, &TfmEnvDlg::udVMailMaxRecT, &TKorvOption::VMRecordTime, 10, 120,
     "最大録音時間には %d -%dの値を指定して下さい"},
    {&TfmEnvDlg::edtVMailTelInt, &TfmEnvDlg::udVMailTelInt, &TKorvOption::VMTelTime, 1, 30,
     "電話呼び出し間隔には %d - %dの値を指定して下さい"},
    {&TfmEnvDlg::edtVMailTelNum, &TfmEnvDlg::udVMailTelNum, &TKorvOption::VMTelRetry, 1, 99,
     "電話繰り返し回数には %d - %dの値を指定して下さい"},
    {&TfmEnvDlg::edtVMailBellNum, &TfmEnvDlg::udVMailBellNum, &TKorvOption::VMBellRetry, 1, 99,
     "SMS繰り返し回数には %d - %dの値を指定して下さい"},
    {&TfmEnvDlg::edtVMailBellInt, &TfmEnvDlg::udVMailBellInt, &TKorvOption::VMBellTime, 1, 30,
     "SMS呼び出し間隔には %d - %dの値を指定して下さい"},
};

bool TooManyFiles(QLineEdit* edit) {
  std::vector<std::string> parts;
  SplitPlusSeparatedList(S(edit->text()), parts);
  if (static_cast<int>(parts.size()) <= kMaxFiles) return false;
  edit->setFocus();
  ShowWarningMessage(U("指定できるファイルは %1つまでです").arg(kMaxFiles));
  return true;
}

}  // namespace

void TfmEnvDlg::BuildVMailPage() {
  QWidget* sheet = Page(EnvPage::VMail);
  auto* layout = new QVBoxLayout(sheet);
  auto number = [](QWidget* parent, QGridLayout* gl, int row, const char* caption, QLineEdit*& edit,
                   const char* editName, QSpinBox*& ud, const char* udName, int length, const char* unit) {
    auto* label = new QLabel(U(caption), parent);
    edit = new QLineEdit(parent);
    edit->setObjectName(editName);
    edit->setMaxLength(length);
    edit->setFixedWidth(50);
    SetBuddy(label, edit);
    ud = AttachUpDown(edit, udName, 0, 100);
    gl->addWidget(label, row, 0);
    gl->addWidget(edit, row, 1);
    gl->addWidget(ud, row, 2);
    if (unit != nullptr) gl->addWidget(new QLabel(U(unit), parent), row, 3);
  };
  auto* top = new QGridLayout;
  auto* passLabel = new QLabel(U("ﾊﾟｽﾜｰﾄﾞ(&P):"), sheet);
  edtVMailPass = new QLineEdit(sheet);
  edtVMailPass->setObjectName("edtVMailPass");
  edtVMailPass->setMaxLength(4);
  edtVMailPass->setEchoMode(QLineEdit::Password);
  edtVMailPass->setFixedWidth(50);
  SetBuddy(passLabel, edtVMailPass);
  top->addWidget(passLabel, 0, 0);
  top->addWidget(edtVMailPass, 0, 1);
  number(sheet, top, 1, "最大ﾎﾞｯｸｽ数(&B):", edtVMailMaxBox, "edtVMailMaxBox", udVMailMaxBox, "udVMailMaxBox", 2,
         nullptr);
  number(sheet, top, 2, "最大録音時間(&R):", edtVMailMaxRecT, "edtVMailMaxRecT", udVMailMaxRecT, "udVMailMaxRecT",
         3, "秒");
  top->setColumnStretch(4, 1);
  layout->addLayout(top);

  auto* grpTel = new QGroupBox(U("電話による着信通知(&T):"), sheet);
  auto* tl = new QGridLayout(grpTel);
  number(grpTel, tl, 0, "繰り返し回数(&N):", edtVMailTelNum, "edtVMailTelNum", udVMailTelNum, "udVMailTelNum", 2,
         nullptr);
  number(grpTel, tl, 1, "呼び出し間隔(&I):", edtVMailTelInt, "edtVMailTelInt", udVMailTelInt, "udVMailTelInt", 2,
         "分");
  tl->setColumnStretch(4, 1);
  layout->addWidget(grpTel);

  auto* grpBell = new QGroupBox(U("ﾎﾟｹﾍﾞﾙによる着信通知(&O):"), sheet);
  auto* bl = new QGridLayout(grpBell);
  auto* msgLabel = new QLabel(U("ﾒｯｾｰｼﾞ(&M):"), grpBell);
  edtVMailBellMes = new QLineEdit(grpBell);
  edtVMailBellMes->setObjectName("edtVMailBellMes");
  SetBuddy(msgLabel, edtVMailBellMes);
  btnBrwBellMsg = new QPushButton(U("..."), grpBell);
  btnBrwBellMsg->setObjectName("btnBrwBellMsg");
  btnBrwBellMsg->setAutoDefault(false);
  btnBrwBellMsg->setFixedWidth(28);
  bl->addWidget(msgLabel, 0, 0);
  bl->addWidget(edtVMailBellMes, 0, 1, 1, 4);
  bl->addWidget(btnBrwBellMsg, 0, 5);
  auto* kinds = new QHBoxLayout;
  optBellFree = new QRadioButton(U("文字"), grpBell);
  optBellFree->setObjectName("optBellFree");
  optBellFile = new QRadioButton(U("ﾌｧｲﾙ"), grpBell);
  optBellFile->setObjectName("optBellFile");
  optBellCode = new QRadioButton(U("ﾎﾟｹﾍﾞﾙｺｰﾄﾞ"), grpBell);
  optBellCode->setObjectName("optBellCode");
  kinds->addWidget(optBellFree);
  kinds->addWidget(optBellFile);
  kinds->addWidget(optBellCode);
  kinds->addStretch();
  bl->addLayout(kinds, 1, 1, 1, 5);
  number(grpBell, bl, 2, "繰り返し回数(&C):", edtVMailBellNum, "edtVMailBellNum", udVMailBellNum, "udVMailBellNum",
         2, nullptr);
  number(grpBell, bl, 3, "呼び出し間隔(&T):", edtVMailBellInt, "edtVMailBellInt", udVMailBellInt, "udVMailBellInt",
         3, "分");
  layout->addWidget(grpBell);

  auto* grpMail = new QGroupBox(U("ﾒｰﾙによる着信通知(&M):"), sheet);
  auto* ml = new QHBoxLayout(grpMail);
  auto* fileLabel = new QLabel(U("ﾌｧｲﾙ(&F):"), grpMail);
  edtVMMailFile = new QLineEdit(grpMail);
  edtVMMailFile->setObjectName("edtVMMailFile");
  SetBuddy(fileLabel, edtVMMailFile);
  btnBrwMailMsg = new QPushButton(U("..."), grpMail);
  btnBrwMailMsg->setObjectName("btnBrwMailMsg");
  btnBrwMailMsg->setAutoDefault(false);
  btnBrwMailMsg->setFixedWidth(28);
  ml->addWidget(fileLabel);
  ml->addWidget(edtVMMailFile, 1);
  ml->addWidget(btnBrwMailMsg);
  layout->addWidget(grpMail);
  layout->addStretch();

  ChooseBellFiles = [this] {
    TKorvBellFileDlg dlg(this);
    return dlg.Execute() ? dlg.Files() : std::vector<std::string>{};
  };
  ChooseMailFiles = [this] {
    TKorvMailFileDlg dlg(this);
    return dlg.Execute() ? dlg.Files() : std::vector<std::string>{};
  };
  connect(btnBrwBellMsg, &QPushButton::clicked, this, [this] {
    const std::vector<std::string> files = ChooseBellFiles();
    if (!files.empty()) edtVMailBellMes->setText(Q(JoinWithPlus(files)));
  });
  connect(btnBrwMailMsg, &QPushButton::clicked, this, [this] {
    const std::vector<std::string> files = ChooseMailFiles();
    if (!files.empty()) edtVMMailFile->setText(Q(JoinWithPlus(files)));
  });
  for (QRadioButton* b : {optBellFree, optBellFile, optBellCode})
    connect(b, &QRadioButton::clicked, this, [this] { btnBrwBellMsg->setEnabled(optBellFile->isChecked()); });

  SetPageRoutines(EnvPage::VMail, {.load = [this] { LoadVMailPage(); },
                                   .validate = [this] { return ValidateVMailPage(); },
                                   .store = [this] { StoreVMailPage(); }});
}

void TfmEnvDlg::LoadVMailPage() {
  const TKorvOption& o = *option_;
  edtVMailPass->setText(Q(TKorvCrypt().Decode(o.VMailPassword)));
  for (const Number& n : kNumbers) {
    // The pager interval keeps the up-down's own range; its check is 1 to 30.
    const bool own = n.edit == &TfmEnvDlg::edtVMailBellInt;
    const int minimum = own ? 1 : n.minimum, maximum = own ? 100 : n.maximum;
    SetUpDown(this->*n.edit, this->*n.ud, minimum, maximum, o.*n.value);
  }
  edtVMailBellMes->setText(Q(o.VMBellMsg));
  if (o.VMBellMsgType == kBellText) optBellFree->setChecked(true);
  if (o.VMBellMsgType == kBellFile) optBellFile->setChecked(true);
  if (o.VMBellMsgType == kBellCode) optBellCode->setChecked(true);
  btnBrwBellMsg->setEnabled(optBellFile->isChecked());
  edtVMMailFile->setText(Q(o.VMMailFile));
}

bool TfmEnvDlg::ValidateVMailPage() {
  const std::string pass = S(edtVMailPass->text());
  if (!pass.empty() && (pass.size() != 4 || !IsAllDigits(pass))) {
    edtVMailPass->setFocus();
    ShowWarningMessage(U("音声メールパスワードには4桁の数字を指定して下さい"));
    return false;
  }
  for (const Number& n : kNumbers)
    if (!CheckIntegerRange(this->*n.edit, n.minimum, n.maximum, n.message)) return false;
  if (optBellFile->isChecked() && TooManyFiles(edtVMailBellMes)) return false;
  if (optBellCode->isChecked()) {
    for (QChar c : edtVMailBellMes->text()) {
      if ((c >= '0' && c <= '9') || c == '*' || c == '#') continue;
      edtVMailBellMes->setFocus();
      ShowWarningMessage(U("SMSメッセージが不正です"));
      return false;
    }
  }
  return !TooManyFiles(edtVMMailFile);
}

void TfmEnvDlg::StoreVMailPage() {
  TKorvOption& o = *option_;
  o.VMailPassword = TKorvCrypt().Encode(S(edtVMailPass->text()));
  for (const Number& n : kNumbers) o.*n.value = (this->*n.edit)->text().trimmed().toInt();
  o.VMBellMsg = S(edtVMailBellMes->text());
  if (optBellFree->isChecked()) o.VMBellMsgType = kBellText;
  if (optBellFile->isChecked()) o.VMBellMsgType = kBellFile;
  if (optBellCode->isChecked()) o.VMBellMsgType = kBellCode;
  o.VMMailFile = S(edtVMMailFile->text());
}

// The dialing method page: the intervals along a net, the keep-order flag,
// the repeat counts and the three opening-message files with their browse
// and edit buttons.
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "envwin_util.h"
#include "korv/envdlg/opendlg.h"
#include "korv/envwin/envdlg.h"
#include "korv/envwin/repeat.h"
#include "korv/forms/dialogs.h"
#include "monhelper.h"

using namespace envwin;

namespace {

struct IntervalField {
  const char* label;
  QLineEdit* TfmEnvDlg::*edit;
  QSpinBox* TfmEnvDlg::*ud;
  const char* editName;
  const char* udName;
  int minimum, maximum;
  const char* message;
};

const IntervalField kIntervals[] = {
    {"連絡先間隔(&I):", &TfmEnvDlg::edtNotify, &TfmEnvDlg::udNotify, "edtNotify", "udNotify", 0, 60,
     "連絡先間間隔には %d - %dの値を指定して下さい"},
    {"連絡網間隔(&N):", &TfmEnvDlg::edtNotifyTime, &TfmEnvDlg::udNotifyTime, "edtNotifyTime", "udNotifyTime", 0, 60,
     "連絡網間間隔には %d - %dの値を指定して下さい"},
    {"再発信の間隔(&V):", &TfmEnvDlg::edtRenotify, &TfmEnvDlg::udRenotify, "edtRenotify", "udRenotify", 0, 60,
     "再発信の間隔には %d - %dの値を指定して下さい"},
    {"繰り返しの間隔(&R):", &TfmEnvDlg::edtRepeatTime, &TfmEnvDlg::udRepeatTime, "edtRepeatTime", "udRepeatTime", 1,
     30, "繰り返しの間隔には %d - %dの値を指定して下さい"},
};

int* IntervalValue(TKorvOption& o, int i) {
  int* values[] = {&o.Notify, &o.Notifytime, &o.ReNotify, &o.RepeatTime};
  return values[i];
}

}  // namespace

void TfmEnvDlg::BuildNetPage() {
  QWidget* sheet = Page(EnvPage::Net);
  auto* layout = new QVBoxLayout(sheet);
  gboxInterval = new QGroupBox(U("連絡網発信間隔"), sheet);
  gboxInterval->setObjectName("gboxInterval");
  auto* gl = new QGridLayout(gboxInterval);
  int r = 0;
  for (const IntervalField& f : kIntervals) {
    auto* label = new QLabel(U(f.label), gboxInterval);
    auto* edit = new QLineEdit(gboxInterval);
    edit->setObjectName(f.editName);
    edit->setMaxLength(2);
    edit->setFixedWidth(50);
    edit->setAlignment(Qt::AlignRight);
    SetBuddy(label, edit);
    this->*f.edit = edit;
    this->*f.ud = AttachUpDown(edit, f.udName, f.minimum, f.maximum);
    gl->addWidget(label, r, 0);
    gl->addWidget(edit, r, 1);
    gl->addWidget(this->*f.ud, r, 2);
    gl->addWidget(new QLabel(U("分"), gboxInterval), r, 3);
    ++r;
  }
  chkUseNotify = new QCheckBox(U("連絡先間隔を無条件に使用する"), gboxInterval);
  chkUseNotify->setObjectName("chkUseNotify");
  gl->addWidget(chkUseNotify, r, 0, 1, 4);
  gl->setColumnStretch(4, 1);
  layout->addWidget(gboxInterval);

  auto* row = new QHBoxLayout;
  chkKeepOrder = new QCheckBox(U("受付順に発信する"), sheet);
  chkKeepOrder->setObjectName("chkKeepOrder");
  btnRepeat = new QPushButton(U("繰り返し回数の設定"), sheet);
  btnRepeat->setObjectName("btnRepeat");
  btnRepeat->setAutoDefault(false);
  row->addWidget(chkKeepOrder);
  row->addStretch();
  row->addWidget(btnRepeat);
  layout->addLayout(row);

  auto* files = new QGridLayout;
  auto fileRow = [&](int at, const char* label, QLineEdit*& edit, const char* editName, QPushButton*& open,
                     const char* openName, QPushButton*& editButton, const char* editButtonName) {
    files->addWidget(new QLabel(U(label), sheet), at * 2, 0, 1, 3);
    edit = new QLineEdit(sheet);
    edit->setObjectName(editName);
    open = new QPushButton(U("_"), sheet);
    open->setObjectName(openName);
    open->setAutoDefault(false);
    open->setFixedWidth(28);
    editButton = new QPushButton(U("編集する"), sheet);
    editButton->setObjectName(editButtonName);
    editButton->setAutoDefault(false);
    editButton->setEnabled(false);
    files->addWidget(edit, at * 2 + 1, 0);
    files->addWidget(open, at * 2 + 1, 1);
    files->addWidget(editButton, at * 2 + 1, 2);
  };
  fileRow(0, "電話認証用ｵｰﾌﾟﾆﾝｸﾞﾒｯｾｰｼﾞ", edtSendGuide, "edtSendGuide", btnGuideOpen, "btnGuideOpen", btnGuideEdit,
          "btnGuideEdit");
  fileRow(1, "電話受信用ｵｰﾌﾟﾆﾝｸﾞﾒｯｾｰｼﾞ", edtRecvOpen, "edtRecvOpen", btnRecvOpen, "btnRecvOpen", btnOpenEdit,
          "btnOpenEdit");
  fileRow(2, "IP電話認証用ｵｰﾌﾟﾆﾝｸﾞﾒｯｾｰｼﾞ", edtSendGuideIP, "edtSendGuideIP", btnGuideOpenIP, "btnGuideOpenIP",
          btnGuideEditIP, "btnGuideEditIP");
  layout->addLayout(files);

  // The opening voice of old installations: carried from load to save, never shown.
  auto* opening = new QHBoxLayout;
  lblOpening = new QLabel(U("ｵｰﾌﾟﾆﾝｸﾞ音声(&O):"), sheet);
  edtOpening = new QLineEdit(sheet);
  edtOpening->setObjectName("edtOpening");
  btnOpening = new QPushButton(U("..."), sheet);
  btnOpening->setObjectName("btnOpening");
  SetBuddy(lblOpening, edtOpening);
  opening->addWidget(lblOpening);
  opening->addWidget(edtOpening);
  opening->addWidget(btnOpening);
  layout->addLayout(opening);
  for (QWidget* w : std::initializer_list<QWidget*>{lblOpening, edtOpening, btnOpening}) w->setVisible(false);
  layout->addStretch();

  ChooseGuideFile = [this](const QString& title, const QString& current) {
    TKorvSingleOpenDlg dlg(this, "dlgOpen", title, "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|すべてのﾌｧｲﾙ(*.*)|*.*");
    return dlg.Execute(current) ? dlg.FileName : QString();
  };
  auto browse = [this](QLineEdit* edit, const char* title) {
    const QString path = ChooseGuideFile(U(title), edit->text());
    if (!path.isEmpty()) edit->setText(path);
  };
  connect(btnGuideOpen, &QPushButton::clicked, this, [=] { browse(edtSendGuide, "オープニング音声の指定"); });
  connect(btnRecvOpen, &QPushButton::clicked, this, [=] { browse(edtRecvOpen, "オープニング音声の指定"); });
  connect(btnGuideOpenIP, &QPushButton::clicked, this, [=] { browse(edtSendGuideIP, "IP電話オープニング音声の指定"); });
  for (QLineEdit* e : {edtSendGuide, edtRecvOpen, edtSendGuideIP})
    connect(e, &QLineEdit::textChanged, this, [this] { UpdateGuideEditButtons(); });
  connect(btnGuideEdit, &QPushButton::clicked, this, [this] { OpenInTextEditor(S(edtSendGuide->text())); });
  connect(btnOpenEdit, &QPushButton::clicked, this, [this] { OpenInTextEditor(S(edtRecvOpen->text())); });
  connect(btnGuideEditIP, &QPushButton::clicked, this, [this] { OpenInTextEditor(S(edtSendGuideIP->text())); });
  connect(btnRepeat, &QPushButton::clicked, this, [this] {
    TfmRepeat dlg(this, option_.get());
    dlg.exec();
  });
  // Each time the page shows: without a text editor the two telephone edit
  // buttons stay off.
  connect(Pages(), &QTabWidget::currentChanged, this, [this](int index) {
    if (index == static_cast<int>(EnvPage::Net)) UpdateGuideEditButtons();
  });

  SetPageRoutines(EnvPage::Net, {.load = [this] { LoadNetPage(); },
                                 .validate = [this] { return ValidateNetPage(); },
                                 .store = [this] { StoreNetPage(); }});
}

void TfmEnvDlg::UpdateGuideEditButtons() {
  btnGuideEdit->setEnabled(!edtSendGuide->text().trimmed().isEmpty());
  btnOpenEdit->setEnabled(!edtRecvOpen->text().trimmed().isEmpty());
  btnGuideEditIP->setEnabled(!edtSendGuideIP->text().trimmed().isEmpty());
  if (option_ && option_->ShowProgramName.empty()) {
    btnGuideEdit->setEnabled(false);
    btnOpenEdit->setEnabled(false);
  }
}

void TfmEnvDlg::LoadNetPage() {
  TKorvOption& o = *option_;
  for (int i = 0; i < static_cast<int>(std::size(kIntervals)); ++i) {
    const IntervalField& f = kIntervals[i];
    SetUpDown(this->*f.edit, this->*f.ud, f.minimum, f.maximum, *IntervalValue(o, i));
  }
  edtOpening->setText(Q(o.Opening));
  chkUseNotify->setChecked(o.UseNotify);
  edtSendGuide->setText(Q(o.OpeningCallout));
  edtRecvOpen->setText(Q(o.OpeningCallin));
  edtSendGuideIP->setText(Q(o.OpeningCalloutIP));
  chkKeepOrder->setChecked(o.KeepOrder || !o.HasNotifyMaxCountDefault);
  chkKeepOrder->setEnabled(o.HasNotifyMaxCountDefault);
  for (QWidget* w : std::initializer_list<QWidget*>{lblOpening, edtOpening, btnOpening}) w->setVisible(false);
}

bool TfmEnvDlg::ValidateNetPage() {
  for (const IntervalField& f : kIntervals)
    if (!CheckIntegerRange(this->*f.edit, f.minimum, f.maximum, f.message)) return false;
  const std::pair<QLineEdit*, const char*> files[] = {
      {edtSendGuide, "発信用ﾊﾟｽﾜｰﾄﾞｶﾞｲﾀﾞﾝｽで指定されたファイルが見つかりません"},
      {edtRecvOpen, "受信用ｵｰﾌﾟﾆﾝｸﾞﾒｯｾｰｼﾞで指定されたファイルが見つかりません"},
      {edtSendGuideIP, "IP電話発信用ﾊﾟｽﾜｰﾄﾞｶﾞｲﾀﾞﾝｽで指定されたファイルが見つかりません"},
  };
  for (const auto& [edit, missing] : files) {
    const QString path = TrimBlanks(edit->text());
    if (path.isEmpty()) continue;
    if (PathContainsReservedName(S(path))) {
      edit->setFocus();
      ShowWarningMessage(U("このファイル名は指定できません"));
      return false;
    }
    if (!QFileInfo(path).isFile()) {
      edit->setFocus();
      ShowWarningMessage(U(missing));
      return false;
    }
  }
  return true;
}

void TfmEnvDlg::StoreNetPage() {
  TKorvOption& o = *option_;
  for (int i = 0; i < static_cast<int>(std::size(kIntervals)); ++i)
    *IntervalValue(o, i) = (this->*kIntervals[i].edit)->text().trimmed().toInt();
  o.Opening = S(edtOpening->text());
  o.UseNotify = chkUseNotify->isChecked();
  o.OpeningCallout = S(edtSendGuide->text());
  o.OpeningCallin = S(edtRecvOpen->text());
  o.OpeningCalloutIP = S(edtSendGuideIP->text());
  o.KeepOrder = chkKeepOrder->isChecked();
}

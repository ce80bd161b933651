// The log properties dialog.
#include "korv/envwin/logprop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "envwin_util.h"
#include "korv/forms/dialogs.h"
#include "korv/process.h"
#include "korvdat.h"

using namespace envwin;

namespace {
struct CycleRange {
  int minimum, maximum, start;
};
// By day, week, month and size (KB).
constexpr CycleRange kRanges[] = {{1, 31, 1}, {1, 5, 1}, {1, 12, 1}, {1, 9999, 100}};
}  // namespace

TfmLogProp::TfmLogProp(QWidget* owner, TKorvOptionLog* log)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      log_(log) {
  setObjectName("fmLogProp");
  setModal(true);
  setWindowTitle(U("ログのプロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* name = new QHBoxLayout;
  name->addWidget(new QLabel(U("ﾛｸﾞの種類:"), this));
  edtLogType = new QLineEdit(this);
  edtLogType->setObjectName("edtLogType");
  SetEditWritable(edtLogType, false);
  edtLogType->installEventFilter(this);
  name->addWidget(edtLogType, 1);
  top->addLayout(name);

  auto* grp = new QGroupBox(U("新しいﾌｧｲﾙの作成"), this);
  auto* gl = new QGridLayout(grp);
  chkAuto = new QCheckBox(U("自動的に削除する"), grp);
  chkAuto->setObjectName("chkAuto");
  edtRefCycle = new QLineEdit(grp);
  edtRefCycle->setObjectName("edtRefCycle");
  edtRefCycle->setMaxLength(4);
  edtRefCycle->setFixedWidth(60);
  edtRefCycle->setAlignment(Qt::AlignRight);
  udRefCycle = AttachUpDown(edtRefCycle, "udRefCycle", 1, 31);
  cbxRefType = new QComboBox(grp);
  cbxRefType->setObjectName("cbxRefType");
  cbxRefType->addItems({U("日毎"), U("週毎"), U("月毎"), U("KBになったとき")});
  gl->addWidget(chkAuto, 0, 0, 1, 3);
  gl->addWidget(edtRefCycle, 1, 0);
  gl->addWidget(udRefCycle, 1, 1);
  gl->addWidget(cbxRefType, 1, 2);
  top->addWidget(grp);

  auto* prefix = new QHBoxLayout;
  lblPrefix = new QLabel(U("ﾒｯｾｰｼﾞの先頭に付加する文字列"), this);
  edtPrefix = new QLineEdit(this);
  edtPrefix->setObjectName("edtPrefix");
  edtPrefix->setMaxLength(20);
  prefix->addWidget(lblPrefix);
  prefix->addWidget(edtPrefix, 1);
  top->addLayout(prefix);
  chkMailToAdmin = new QCheckBox(U("ｼｽﾃﾑ管理者にﾒｰﾙで送信する(&A)"), this);
  chkMailToAdmin->setObjectName("chkMailToAdmin");
  chkMailToAdmin->setVisible(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  connect(chkAuto, &QCheckBox::clicked, this, [this] { chkAutoClick(); });
  connect(cbxRefType, &QComboBox::activated, this, [this] { cbxRefTypeChange(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

  CtrlAltHeld = [] {
    const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    return (m & Qt::ControlModifier) && (m & Qt::AltModifier);
  };
  RunProgram = [](const std::vector<std::string>& argv) {
    if (auto p = korv::Process::Spawn(argv)) p->Wait();
  };

  // Load.
  edtLogType->setText(Q(log_->DispName));
  if (log_->RefreshType != 0) {
    chkAuto->setChecked(true);
    chkAutoClick();
    if (log_->RefreshType >= 1 && log_->RefreshType <= 4) cbxRefType->setCurrentIndex(log_->RefreshType - 1);
    else cbxRefType->setCurrentIndex(-1);
    cbxRefTypeChange();
    if (cbxRefType->currentIndex() >= 0) SetUpDown(edtRefCycle, udRefCycle, log_->RefreshCycle);
  } else {
    chkAuto->setChecked(false);
    chkAutoClick();
  }
  edtPrefix->setText(Q(log_->ShortLogName));
  // Logs that take no prefix show no prefix field.
  lblPrefix->setVisible(log_->HasShortLogName());
  edtPrefix->setVisible(log_->HasShortLogName());
  adjustSize();
}

void TfmLogProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

void TfmLogProp::cbxRefTypeChange() {
  const int kind = cbxRefType->currentIndex();
  if (kind < 0 || kind > 3) {
    edtRefCycle->clear();
    return;
  }
  SetUpDown(edtRefCycle, udRefCycle, kRanges[kind].minimum, kRanges[kind].maximum, kRanges[kind].start);
}

void TfmLogProp::chkAutoClick() {
  const bool on = chkAuto->isChecked();
  edtRefCycle->setEnabled(on);
  udRefCycle->setEnabled(on);
  cbxRefType->setEnabled(on);
  if (on) {
    cbxRefType->setCurrentIndex(1);
    cbxRefTypeChange();
  } else {
    edtRefCycle->clear();
    cbxRefType->setCurrentIndex(-1);
  }
}

bool TfmLogProp::CheckInput() {
  if (!chkAuto->isChecked()) return true;
  const int kind = cbxRefType->currentIndex();
  if (kind < 0 || kind > 3) return true;
  return CheckIntegerRange(edtRefCycle, kRanges[kind].minimum, kRanges[kind].maximum, "%d - %dの値を指定して下さい");
}

void TfmLogProp::btnOkClick() {
  if (!CheckInput()) return;
  if (chkAuto->isChecked() && cbxRefType->currentIndex() >= 0) {
    log_->RefreshCycle = edtRefCycle->text().trimmed().toInt();
    log_->RefreshType = cbxRefType->currentIndex() + 1;
  } else {
    log_->RefreshCycle = 0;
    log_->RefreshType = 0;
  }
  log_->ShortLogName = S(edtPrefix->text());
  accept();
}

bool TfmLogProp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edtLogType && event->type() == QEvent::MouseButtonDblClick) edtLogTypeDblClick();
  return QDialog::eventFilter(watched, event);
}

void TfmLogProp::edtLogTypeDblClick() {
  if (log_->DispName != "Korvane システムログ") return;
  if (!CtrlAltHeld || !CtrlAltHeld()) return;
  RunCreditRoll();
}

// The credits program runs straight from the program folder; nothing is
// copied, and every failure is silent.
void TfmLogProp::RunCreditRoll() {
  try {
    TKorvRegDat install;
    install.Load();
  } catch (...) {
    return;
  }
  const std::string program = TKorvRegDat::GetProgramDir() + "/creditroll";
  if (!QFileInfo(Q(program)).isExecutable()) return;
  if (RunProgram) RunProgram({program});
}

#include "korv/envdlg/CTCardDlg.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "envdata/ctline.h"
#include "korv/envdlg/opendlg.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QLabel* Label(const char* text, QWidget* buddy, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  SetBuddy(l, buddy);
  return l;
}

QLineEdit* Edit(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

QPushButton* Dots(const char* name, QWidget* parent) {
  auto* b = new QPushButton("...", parent);
  b->setObjectName(name);
  b->setFixedWidth(28);
  return b;
}

}  // namespace

TfmCTCardDlg::TfmCTCardDlg(TKorvCTCardChannel* channel, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      channel_(channel) {
  setObjectName("fmCTCardDlg");
  setModal(true);
  auto* top = new QVBoxLayout(this);

  auto* grid = new QGridLayout;
  edtChannelNo = Edit("edtChannelNo", this);
  edtChannelNo->setReadOnly(true);
  grid->addWidget(Label("回線ID(&H):", edtChannelNo, this), 0, 0);
  grid->addWidget(edtChannelNo, 0, 1);
  edtLineNumber = Edit("edtLineNumber", this);
  grid->addWidget(Label("回線番号(&L):", edtLineNumber, this), 1, 0);
  grid->addWidget(edtLineNumber, 1, 1);
  chkNoReverse = new QCheckBox(QString::fromUtf8("この回線は極性反転がない(&N)"), this);
  chkNoReverse->setObjectName("chkNoReverse");
  grid->addWidget(chkNoReverse, 2, 0, 1, 2);
  chkCertify = new QCheckBox(QString::fromUtf8("発信者ＩＤによる認証を行う(&A)"), this);
  chkCertify->setObjectName("chkCertify");
  chkCertify->setVisible(false);
  chkPassWord = new QCheckBox(QString::fromUtf8("ﾊﾟｽﾜｰﾄﾞつきﾒｯｾｰｼﾞを受信する(&B)"), this);
  chkPassWord->setObjectName("chkPassWord");
  grid->addWidget(chkPassWord, 3, 0, 1, 2);
  edtEndSign = Edit("edtEndSign", this);
  grid->addWidget(Label("ﾒｯｾｰｼﾞ終了記号(&E):", edtEndSign, this), 4, 0);
  grid->addWidget(edtEndSign, 4, 1);
  tkWaitStart = new QSlider(Qt::Horizontal, this);
  tkWaitStart->setObjectName("tkWaitStart");
  tkWaitStart->setRange(0, 90);
  tkWaitStart->setTickPosition(QSlider::TicksBelow);
  tkWaitStart->setTickInterval(10);
  tkWaitStart->installEventFilter(this);
  edtWaitStart = Edit("edtWaitStart", this);
  edtWaitStart->setReadOnly(true);
  edtWaitStart->setFixedWidth(40);
  auto* waitRow = new QHBoxLayout;
  waitRow->addWidget(tkWaitStart, 1);
  waitRow->addWidget(edtWaitStart);
  waitRow->addWidget(new QLabel(QString::fromUtf8("秒"), this));
  grid->addWidget(Label("無応答切断時間(&R)", tkWaitStart, this), 5, 0);
  grid->addLayout(waitRow, 5, 1);
  top->addLayout(grid);

  chkExeCmd = new QCheckBox(QString::fromUtf8("着信で実行するｺﾏﾝﾄﾞ(&X)"), this);
  chkExeCmd->setObjectName("chkExeCmd");
  top->addWidget(chkExeCmd);
  pnlCmd = new QWidget(this);
  pnlCmd->setObjectName("pnlCmd");
  auto* cmdGrid = new QGridLayout(pnlCmd);
  edtCmdName = Edit("edtCmdName", pnlCmd);
  btnCmdName = Dots("btnCmdName", pnlCmd);
  edtCmdParam = Edit("edtCmdParam", pnlCmd);
  btnAddCmd = new QPushButton(QString::fromUtf8("登録"), pnlCmd);
  btnAddCmd->setObjectName("btnAddCmd");
  lvCmdList = new QTreeWidget(pnlCmd);
  lvCmdList->setObjectName("lvCmdList");
  lvCmdList->setRootIsDecorated(false);
  lvCmdList->setColumnCount(2);
  lvCmdList->setHeaderLabels({QString::fromUtf8("実行ｺﾏﾝﾄﾞ"), QString::fromUtf8("ﾊﾟﾗﾒﾀ")});
  lvCmdList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvCmdList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvCmdList->setMinimumHeight(90);
  btnDelCmd = new QPushButton(QString::fromUtf8("削除"), pnlCmd);
  btnDelCmd->setObjectName("btnDelCmd");
  cmdGrid->addWidget(edtCmdName, 0, 0);
  cmdGrid->addWidget(btnCmdName, 0, 1);
  cmdGrid->addWidget(edtCmdParam, 0, 2);
  cmdGrid->addWidget(btnAddCmd, 0, 3);
  cmdGrid->addWidget(lvCmdList, 1, 0, 1, 3);
  cmdGrid->addWidget(btnDelCmd, 1, 3, Qt::AlignTop);
  top->addWidget(pnlCmd);

  auto guidance = [this, top](QCheckBox*& chk, QGroupBox*& grp, QLineEdit*& edt, QPushButton*& btn,
                              const char* chkText, const char* chkName, const char* grpName, const char* label,
                              const char* edtName, const char* btnName) {
    chk = new QCheckBox(QString::fromUtf8(chkText), this);
    chk->setObjectName(chkName);
    grp = new QGroupBox(this);
    grp->setObjectName(grpName);
    auto* row = new QHBoxLayout(grp);
    edt = Edit(edtName, grp);
    btn = btnName ? Dots(btnName, grp) : nullptr;
    row->addWidget(Label(label, edt, grp));
    row->addWidget(edt, 1);
    if (btn) row->addWidget(btn);
    top->addWidget(chk);
    top->addWidget(grp);
  };
  guidance(chkStartGuidance, grpStartGuidance, edtStartGuidance, btnStartGuidance, "開始ﾒｯｾｰｼﾞを送信する(&S)",
           "chkStartGuidance", "grpStartGuidance", "ﾌｧｲﾙ名(&F):", "edtStartGuidance", "btnStartGuidance");
  guidance(chkEndGuidance, grpEndGuidance, edtEndGuidance, btnEndGuidance, "終了ﾒｯｾｰｼﾞを送信する(&T)",
           "chkEndGuidance", "grpEndGuidance", "ﾌｧｲﾙ名(&M):", "edtEndGuidance", "btnEndGuidance");
  QPushButton* none = nullptr;
  guidance(chkPBSignalKind, grpPBSignalKind, edtPBSignalKind, none, "PB信号を送信する(&Q)", "chkPBSignalKind",
           "grpPBSignalKind", "PB信号の種類(&G):", "edtPBSignalKind", nullptr);
  edtPBSignalKind->setMaxLength(20);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  dlgCmdName = new TKorvSingleOpenDlg(this, "dlgCmdName", QString::fromUtf8("コマンドの指定"),
                                      "実行ﾌｧｲﾙ(*.exe,*.bat,*.cmd)|*.exe;*.bat;*.cmd|すべてのﾌｧｲﾙ(*.*)|*.*");
  dlgCmdName->OfferCommands();
  dlgStartGuidance = new TKorvSingleOpenDlg(this, "dlgStartGuidance", QString::fromUtf8("開始ﾒｯｾｰｼﾞの指定"),
                                            "WAVﾌｧｲﾙ(*.wav)|*.wav");
  dlgEndGuidance = new TKorvSingleOpenDlg(this, "dlgEndGuidance", QString::fromUtf8("終了ﾒｯｾｰｼﾞの指定"),
                                          "WAVﾌｧｲﾙ(*.wav)|*.wav");

  for (QCheckBox* c : {chkExeCmd, chkStartGuidance, chkEndGuidance, chkPBSignalKind})
    connect(c, &QCheckBox::clicked, this, [this] { UpdateEnables(); });
  connect(tkWaitStart, &QSlider::valueChanged, this, [this](int v) { tkWaitStartChange(v); });
  connect(btnCmdName, &QPushButton::clicked, this, [this] { btnCmdNameClick(); });
  connect(btnAddCmd, &QPushButton::clicked, this, [this] { btnAddCmdClick(); });
  connect(lvCmdList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* r) { lvCmdListDblClick(r); });
  connect(btnDelCmd, &QPushButton::clicked, this, [this] { btnDelCmdClick(); });
  connect(btnStartGuidance, &QPushButton::clicked, this, [this] { btnStartGuidanceClick(); });
  connect(btnEndGuidance, &QPushButton::clicked, this, [this] { btnEndGuidanceClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmCTCardDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (property("loaded").toBool()) return;
  setProperty("loaded", true);
  const TKorvCTCardChannel& c = *channel_;
  setWindowTitle(QString::fromUtf8("回線ID %1 のプロパティ").arg(Q(c.ID)));
  edtChannelNo->setText(Q(c.ID));
  edtLineNumber->setText(Q(c.LineNumber));
  chkNoReverse->setChecked(c.UseReverse);
  chkCertify->setChecked(c.CertifyNumberID);
  chkPassWord->setChecked(c.PasswordUsed);
  edtEndSign->setText(Q(c.MessageEndSign));
  tkWaitStart->setValue(std::clamp(c.TimeOut_Start, 0, 90));
  edtWaitStart->setText(QString::number(tkWaitStart->value()));
  chkExeCmd->setChecked(c.ExecuteCommand);
  lvCmdList->clear();
  for (const auto& cmd : c.Commands) {
    if (!cmd) continue;
    lvCmdList->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(cmd->Command), Q(cmd->Parameters)}));
  }
  chkStartGuidance->setChecked(c.PLayStartGuidance);
  edtStartGuidance->setText(Q(c.StartGuidance));
  chkEndGuidance->setChecked(c.PLayEndtGuidance);
  edtEndGuidance->setText(Q(c.EndGuidance));
  chkPBSignalKind->setChecked(c.SendPBSignal);
  edtPBSignalKind->setText(Q(c.PBSignalKind));
  UpdateEnables();
}

void TfmCTCardDlg::UpdateEnables() {
  SetControlsEnabled(pnlCmd, chkExeCmd->isChecked());
  SetControlsEnabled(grpStartGuidance, chkStartGuidance->isChecked());
  SetControlsEnabled(grpEndGuidance, chkEndGuidance->isChecked());
  SetControlsEnabled(grpPBSignalKind, chkPBSignalKind->isChecked());
}

void TfmCTCardDlg::tkWaitStartChange(int position) {
  // The time is 0 or 5 to 90 seconds.
  if (position >= 1 && position <= 4) {
    tkWaitStart->setValue(5);
    return;
  }
  edtWaitStart->setText(QString::number(position));
}

bool TfmCTCardDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tkWaitStart && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Left && tkWaitStart->value() == 5) {
      tkWaitStart->setValue(0);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfmCTCardDlg::btnCmdNameClick() {
  if (dlgCmdName->Execute(edtCmdName->text())) edtCmdName->setText(dlgCmdName->FileName);
}

void TfmCTCardDlg::btnAddCmdClick() {
  if (TrimBlanks(edtCmdName->text()).isEmpty()) {
    ShowWarningMessage(QString::fromUtf8("コマンドを指定して下さい"));
    edtCmdName->setFocus(Qt::OtherFocusReason);
    return;
  }
  QTreeWidgetItem* current = lvCmdList->currentItem();
  const bool editing = editIndex_ >= 0 && current != nullptr && current->isSelected() &&
                       lvCmdList->indexOfTopLevelItem(current) == editIndex_;
  if (editing) {
    current->setText(0, edtCmdName->text());
    current->setText(1, edtCmdParam->text());
  } else {
    lvCmdList->addTopLevelItem(new QTreeWidgetItem(QStringList{edtCmdName->text(), edtCmdParam->text()}));
  }
  edtCmdName->clear();
  edtCmdParam->clear();
  editIndex_ = -1;
}

void TfmCTCardDlg::lvCmdListDblClick(QTreeWidgetItem* row) {
  if (row == nullptr) return;
  edtCmdName->setText(row->text(0));
  edtCmdParam->setText(row->text(1));
  editIndex_ = lvCmdList->indexOfTopLevelItem(row);
}

void TfmCTCardDlg::btnDelCmdClick() {
  for (QTreeWidgetItem* row : lvCmdList->selectedItems()) delete row;
  editIndex_ = -1;
}

void TfmCTCardDlg::btnStartGuidanceClick() {
  if (dlgStartGuidance->Execute(edtStartGuidance->text())) edtStartGuidance->setText(dlgStartGuidance->FileName);
}

void TfmCTCardDlg::btnEndGuidanceClick() {
  if (dlgEndGuidance->Execute(edtEndGuidance->text())) edtEndGuidance->setText(dlgEndGuidance->FileName);
}

bool TfmCTCardDlg::CheckGuidance(QCheckBox* use, QLineEdit* edit, const char* emptyText) {
  if (!use->isChecked()) return true;
  const QString path = TrimBlanks(edit->text());
  if (path.isEmpty()) {
    ShowWarningMessage(QString::fromUtf8(emptyText));
    edit->setFocus(Qt::OtherFocusReason);
    return false;
  }
  if (!QFileInfo(path).isFile() &&
      !ShowConfirmMessage(QString::fromUtf8("指定されたﾌｧｲﾙは存在しません\nよろしいですか？"), false)) {
    edit->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return true;
}

void TfmCTCardDlg::btnOkClick() {
  if (chkExeCmd->isChecked() && lvCmdList->topLevelItemCount() == 0) {
    ShowWarningMessage(QString::fromUtf8("コマンドを指定して下さい"));
    edtCmdName->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (!CheckGuidance(chkStartGuidance, edtStartGuidance, "開始ﾒｯｾｰｼﾞを指定してください")) return;
  if (!CheckGuidance(chkEndGuidance, edtEndGuidance, "終了ﾒｯｾｰｼﾞを指定してください")) return;
  if (chkPBSignalKind->isChecked()) {
    const char* warning = nullptr;
    if (TrimBlanks(edtPBSignalKind->text()).isEmpty())
      warning = "SMS信号の種類を指定してください";
    else if (!IsPhoneNumberText(S(edtPBSignalKind->text())))
      warning = "0～9の半角数字、または\"*\"か\"#\"を指定してください";
    if (warning) {
      ShowWarningMessage(QString::fromUtf8(warning));
      edtPBSignalKind->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  TKorvCTCardChannel& c = *channel_;
  c.LineNumber = S(edtLineNumber->text());
  c.UseReverse = chkNoReverse->isChecked();
  c.CertifyNumberID = chkCertify->isChecked();
  c.PasswordUsed = chkPassWord->isChecked();
  c.MessageEndSign = S(edtEndSign->text());
  c.TimeOut_Start = tkWaitStart->value();
  c.ExecuteCommand = chkExeCmd->isChecked();
  c.PLayStartGuidance = chkStartGuidance->isChecked();
  c.StartGuidance = S(edtStartGuidance->text());
  c.PLayEndtGuidance = chkEndGuidance->isChecked();
  c.EndGuidance = S(edtEndGuidance->text());
  c.SendPBSignal = chkPBSignalKind->isChecked();
  c.PBSignalKind = S(edtPBSignalKind->text());
  c.Commands.FreeAll();
  for (int i = 0; i < lvCmdList->topLevelItemCount(); ++i) {
    auto cmd = std::make_unique<TKorvNotifyCmd>();
    cmd->Command = S(lvCmdList->topLevelItem(i)->text(0));
    cmd->Parameters = S(lvCmdList->topLevelItem(i)->text(1));
    c.Commands.Add(std::move(cmd));
  }
  accept();
}

// The telephone and line page: the list of lines with their dialog, and the
// call-out and call-in timing shared by all lines.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "envwin_util.h"
#include "korv/envwin/attest.h"
#include "korv/envwin/envdlg.h"
#include "korv/envwin/mdmprop.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

namespace {

struct TimingField {
  const char* label;
  const char* unit;
  QLineEdit* TfmEnvDlg::*edit;
  QSpinBox* TfmEnvDlg::*ud;
  const char* editName;
  const char* udName;
  int minimum, maximum, maxLength;
  const char* message;
};

// In the order of the checks.
const TimingField kTiming[] = {
    {"再ダイヤル回数(&R):", "", &TfmEnvDlg::edtDretry, &TfmEnvDlg::udDretry, "edtDretry", "udDretry", 0, 15, 3,
     "再ダイアル回数には %d - %dの値を指定して下さい"},
    {"接続待ち時間(&I):", "秒", &TfmEnvDlg::edtDialTime, &TfmEnvDlg::udDialTime, "edtDialTime", "udDialTime", 1, 100,
     3, "接続待ち時間には %d - %dの値を指定して下さい"},
    {"最大入力回数(&X):", "", &TfmEnvDlg::edtAnswerNumber, &TfmEnvDlg::udAnswerNumber, "edtAnswerNumber",
     "udAnswerNumber", 1, 9, 3, "最大入力回数には %d - %dの値を指定して下さい"},
    {"呼出待ち時間(&T):", "秒", &TfmEnvDlg::edtModem_s7, &TfmEnvDlg::udModem_s7, "edtModem_s7", "udModem_s7", 1, 100,
     3, "呼び出し待ち時間には %d - %dの値を指定して下さい"},
    {"入力待ち時間(&W):", "秒", &TfmEnvDlg::edtAnswerTime, &TfmEnvDlg::udAnswerTime, "edtAnswerTime", "udAnswerTime",
     5, 60, 3, "入力待ち時間には %d - %dの値を指定して下さい"},
    {"呼び出し調整(&J):", "", &TfmEnvDlg::edtModemvrn, &TfmEnvDlg::udModemvrn, "edtModemvrn", "udModemvrn", -127, 127,
     4, "呼び出し調整には %d - %dの値を指定して下さい"},
    {"ﾀﾞｲﾔﾙｴﾗｰのﾘﾄﾗｲ回数(&E):", "", &TfmEnvDlg::edtRedialMax, &TfmEnvDlg::udRedialMax, "edtRedialMax",
     "udRedialMax", 0, 20, 3, "ダイアルエラーのリトライ回数には %d - %dの値を指定して下さい"},
    {"TP再ﾀﾞｲﾔﾙ回数(&C):", "", &TfmEnvDlg::edtTpRedaial, &TfmEnvDlg::udTpRedaial, "edtTpRedaial", "udTpRedaial", 0,
     99, 4, "TP再ダイアル回数には %d - %dの値を指定して下さい"},
    {"TP読上げ復唱回数(&S):", "", &TfmEnvDlg::edtTpReRead, &TfmEnvDlg::udTpReRead, "edtTpReRead", "udTpReRead", 0, 5,
     4, "TP読上げ復唱回数には %d - %dの値を指定して下さい"},
};

// The option behind each row of the table, in the same order.
int* TimingValue(TKorvOption& o, int i) {
  int* values[] = {&o.DRetry,    &o.DialTime,  &o.AnswerNumber, &o.Modem_s7,     &o.AnswerTime,
                   &o.Modem_vrn, &o.ReDialMax, &o.TpRedaial,    &o.TpRepeatCount};
  return values[i];
}

}  // namespace

void TfmEnvDlg::BuildTelPage() {
  QWidget* sheet = Page(EnvPage::Tel);
  auto* layout = new QVBoxLayout(sheet);

  auto* grpModem = new QGroupBox(U("ﾓﾃﾞﾑ一覧(&M)"), sheet);
  auto* ml = new QHBoxLayout(grpModem);
  lvModem = MakeReportList(grpModem, "lvModem", {{"ﾎﾟｰﾄ名", 70}, {"種類", 75}, {"送受信", 70}, {"電話回線番号", 90}});
  ml->addWidget(lvModem, 1);
  auto* bl = new QVBoxLayout;
  auto button = [&](QPushButton*& b, const char* name, const char* text) {
    b = new QPushButton(U(text), grpModem);
    b->setObjectName(name);
    b->setAutoDefault(false);
    bl->addWidget(b);
  };
  button(btnModemProp, "btnModemProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)...");
  button(btnModemAdd, "btnModemAdd", "追加(&N)...");
  button(btnModemDel, "btnModemDel", "削除(&D)");
  button(btnModemUp, "btnModemUp", "↑");
  button(btnModemDown, "btnModemDown", "↓");
  bl->addStretch();
  ml->addLayout(bl);
  layout->addWidget(grpModem, 1);

  grpTelLine = new QGroupBox(U("電話・回線の詳細(&L)"), sheet);
  grpTelLine->setObjectName("grpTelLine");
  auto* gl = new QGridLayout(grpTelLine);
  int row = 0;
  for (const TimingField& f : kTiming) {
    auto* label = new QLabel(U(f.label), grpTelLine);
    auto* edit = new QLineEdit(grpTelLine);
    edit->setObjectName(f.editName);
    edit->setMaxLength(f.maxLength);
    edit->setFixedWidth(60);
    edit->setAlignment(Qt::AlignRight);
    SetBuddy(label, edit);
    QSpinBox* ud = AttachUpDown(edit, f.udName, f.minimum, f.maximum);
    this->*f.edit = edit;
    this->*f.ud = ud;
    const int r = row / 2, c = (row % 2) * 4;
    gl->addWidget(label, r, c);
    gl->addWidget(edit, r, c + 1);
    gl->addWidget(ud, r, c + 2);
    gl->addWidget(new QLabel(U(f.unit), grpTelLine), r, c + 3);
    if (f.edit == &TfmEnvDlg::edtModemvrn) lblModemvrn = label;
    ++row;
  }
  chkNoUseLine = new QCheckBox(U("回線不通時は使用しない"), grpTelLine);
  chkNoUseLine->setObjectName("chkNoUseLine");
  gl->addWidget(chkNoUseLine, (row + 1) / 2, 0, 1, 4);
  btnSetMethod = new QPushButton(U("発信と受信時の認証方法"), grpTelLine);
  btnSetMethod->setObjectName("btnSetMethod");
  btnSetMethod->setAutoDefault(false);
  gl->addWidget(btnSetMethod, (row + 1) / 2, 4, 1, 4);
  layout->addWidget(grpTelLine);

  connect(lvModem, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateModemButtons(); });
  connect(lvModem, &QTreeWidget::itemDoubleClicked, this, [this] { OnModemPropItem(); });
  connect(btnModemProp, &QPushButton::clicked, this, [this] { OnModemPropItem(); });
  connect(btnModemAdd, &QPushButton::clicked, this, [this] { btnModemAddClick(); });
  connect(btnModemDel, &QPushButton::clicked, this, [this] { btnModemDelClick(); });
  connect(btnModemUp, &QPushButton::clicked, this, [this] { btnModemUpClick(); });
  connect(btnModemDown, &QPushButton::clicked, this, [this] { btnModemDownClick(); });
  connect(btnSetMethod, &QPushButton::clicked, this, [this] { btnSetMethodClick(); });
  UpdateModemButtons();

  SetPageRoutines(EnvPage::Tel, {.load = [this] { LoadTelPage(); },
                                 .validate = [this] { return ValidateTelPage(); },
                                 .store = [this] { StoreTelPage(); }});
}

void TfmEnvDlg::FillModemRow(QTreeWidgetItem* row) {
  const auto* line = RowData<TKorvOptionModem>(row);
  if (line == nullptr) return;
  row->setText(0, line->IsLanTp2() ? Q(line->IPAddress) : QStringLiteral("COM%1").arg(line->PortNumber));
  row->setText(1, Q(line->GetTypeText()));
  row->setText(2, Q(line->GetDirectionText()));
  row->setText(3, Q(line->LineNumber));
}

void TfmEnvDlg::LoadTelPage() {
  TKorvOption& o = *option_;
  lvModem->clear();
  if (o.ModemList) {
    for (const auto& line : o.ModemList->Items()) {
      if (!line) continue;
      auto* row = new QTreeWidgetItem(lvModem);
      SetRowData(row, line.get());
      FillModemRow(row);
    }
  }
  for (int i = 0; i < static_cast<int>(std::size(kTiming)); ++i) {
    const TimingField& f = kTiming[i];
    SetUpDown(this->*f.edit, this->*f.ud, f.minimum, f.maximum, *TimingValue(o, i));
  }
  chkNoUseLine->setChecked(o.LineBlockade);
  lblModemvrn->setVisible(false);
  edtModemvrn->setVisible(false);
  udModemvrn->setVisible(false);
  UpdateModemButtons();
}

bool TfmEnvDlg::ValidateTelPage() {
  for (const TimingField& f : kTiming)
    if (!CheckIntegerRange(this->*f.edit, f.minimum, f.maximum, f.message)) return false;
  return true;
}

void TfmEnvDlg::StoreTelPage() {
  TKorvOption& o = *option_;
  for (int i = 0; i < static_cast<int>(std::size(kTiming)); ++i)
    *TimingValue(o, i) = (this->*kTiming[i].edit)->text().trimmed().toInt();
  o.LineBlockade = chkNoUseLine->isChecked();
}

void TfmEnvDlg::UpdateModemButtons() {
  const int index = SelectedIndex(lvModem);
  const bool selected = index >= 0;
  btnModemProp->setEnabled(selected);
  btnModemDel->setEnabled(selected);
  btnModemUp->setEnabled(selected && index > 0);
  btnModemDown->setEnabled(selected && index < lvModem->topLevelItemCount() - 1);
  btnModemAdd->setEnabled(true);
}

namespace {
// The row of a line, null when it has none.
QTreeWidgetItem* RowOf(QTreeWidget* list, const TKorvOptionModem* line) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (RowData<TKorvOptionModem>(list->topLevelItem(i)) == line) return list->topLevelItem(i);
  return nullptr;
}
}  // namespace

void TfmEnvDlg::btnModemAddClick() {
  TKorvOptionModemList& list = *option_->ModemList;
  auto line = std::make_unique<TKorvOptionModem>(&list);
  TKorvOptionModem* before = list.GetCurrent();
  TfmModemProp dlg(this, line.get());
  if (dlg.exec() == QDialog::Accepted) {
    TKorvOptionModem* added = list.Add(std::move(line));
    auto* row = new QTreeWidgetItem(lvModem);
    SetRowData(row, added);
    FillModemRow(row);
    SelectRow(lvModem, row);
    if (before != nullptr && list.GetCurrent() != before) FillModemRow(RowOf(lvModem, before));
  }
  lvModem->setFocus();
  UpdateModemButtons();
}

void TfmEnvDlg::OnModemPropItem() {
  QTreeWidgetItem* row = SelectedRow(lvModem);
  if (row == nullptr) return;
  TKorvOptionModem* before = option_->ModemList->GetCurrent();
  TfmModemProp dlg(this, RowData<TKorvOptionModem>(row));
  if (dlg.exec() == QDialog::Accepted) {
    FillModemRow(row);
    if (before != nullptr && option_->ModemList->GetCurrent() != before)
      if (QTreeWidgetItem* former = RowOf(lvModem, before)) FillModemRow(former);
  }
  lvModem->setFocus();
}

void TfmEnvDlg::btnModemDelClick() {
  QTreeWidgetItem* row = SelectedRow(lvModem);
  if (row == nullptr) return;
  const QString text = U("%1のモデム設定を削除してよろしいですか?").arg(row->text(0));
  if (!ShowConfirmMessage(text, false)) return;
  TKorvOptionModemList& list = *option_->ModemList;
  auto* line = RowData<TKorvOptionModem>(row);
  const int index = lvModem->indexOfTopLevelItem(row);
  delete row;
  if (list.GetCurrent() == line) list.SetCurrent(nullptr);
  const int at = list.IndexOf(line);
  if (at >= 0) list.Delete(at);
  const int count = lvModem->topLevelItemCount();
  SelectRow(lvModem, count == 0 ? nullptr : lvModem->topLevelItem(std::min(index, count - 1)));
  UpdateModemButtons();
}

namespace {
// Moves the row one place (delta -1 or +1) keeping its texts and data.
void MoveRow(QTreeWidget* list, QTreeWidgetItem* row, int delta) {
  const int index = list->indexOfTopLevelItem(row);
  QTreeWidgetItem* taken = list->takeTopLevelItem(index);
  list->insertTopLevelItem(index + delta, taken);
  list->setFocus();
  SelectRow(list, taken);
}
}  // namespace

void TfmEnvDlg::btnModemUpClick() {
  QTreeWidgetItem* row = SelectedRow(lvModem);
  if (row == nullptr || lvModem->indexOfTopLevelItem(row) == 0) return;
  MoveListItemUp(*option_->ModemList, RowData<TKorvOptionModem>(row));
  MoveRow(lvModem, row, -1);
  UpdateModemButtons();
}

void TfmEnvDlg::btnModemDownClick() {
  QTreeWidgetItem* row = SelectedRow(lvModem);
  if (row == nullptr || lvModem->indexOfTopLevelItem(row) >= lvModem->topLevelItemCount() - 1) return;
  MoveListItemDown(*option_->ModemList, RowData<TKorvOptionModem>(row));
  MoveRow(lvModem, row, +1);
  UpdateModemButtons();
}

void TfmEnvDlg::btnSetMethodClick() {
  TfmAttest dlg(this, option_.get());
  dlg.exec();
}

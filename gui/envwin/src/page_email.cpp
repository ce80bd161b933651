// The e-mail page (the ordered SMTP servers and the product's own notice
// address) and the @nifty page (the pager-mail account).
#include <QCheckBox>
#include <QComboBox>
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
#include "korv/envwin/envdlg.h"
#include "korv/envwin/mailservdlg.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

void TfmEnvDlg::BuildEMailPage() {
  QWidget* sheet = Page(EnvPage::EMail);
  auto* layout = new QVBoxLayout(sheet);
  auto* grp = new QGroupBox(U("ｻｰﾊﾞ(&S):"), sheet);
  auto* gl = new QVBoxLayout(grp);
  gl->addWidget(new QLabel(U("ﾒｰﾙｻｰﾊﾞ一覧"), grp));
  auto* row = new QHBoxLayout;
  lvMailServerList = MakeReportList(grp, "lvMailServerList", {{"SMTPｻｰﾊﾞ名", 300}});
  row->addWidget(lvMailServerList, 1);
  auto* bl = new QVBoxLayout;
  auto button = [&](QPushButton*& b, const char* name, const char* text) {
    b = new QPushButton(U(text), grp);
    b->setObjectName(name);
    b->setAutoDefault(false);
    bl->addWidget(b);
  };
  button(btnPropMServ, "btnPropMServ", "ﾌﾟﾛﾊﾟﾃｨ");
  button(btnAddMServ, "btnAddMServ", "追加");
  button(btnDeleteMServ, "btnDeleteMServ", "削除");
  button(btnUpMServ, "btnUpMServ", "↑");
  button(btnDownMServ, "btnDownMServ", "↓");
  bl->addStretch();
  row->addLayout(bl);
  gl->addLayout(row);
  layout->addWidget(grp, 1);

  grpKorvInf = new QGroupBox(U("Korvaneの通知先(&R):"), sheet);
  grpKorvInf->setObjectName("grpKorvInf");
  auto* kl = new QHBoxLayout(grpKorvInf);
  auto* label = new QLabel(U("ﾒｰﾙの通知先(&T):"), grpKorvInf);
  edtKorvMailAddr = new QLineEdit(grpKorvInf);
  edtKorvMailAddr->setObjectName("edtKorvMailAddr");
  SetBuddy(label, edtKorvMailAddr);
  kl->addWidget(label);
  kl->addWidget(edtKorvMailAddr, 1);
  layout->addWidget(grpKorvInf);

  connect(lvMailServerList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateMailServerButtons(); });
  connect(lvMailServerList, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropMServClick(); });
  connect(btnPropMServ, &QPushButton::clicked, this, [this] { btnPropMServClick(); });
  connect(btnAddMServ, &QPushButton::clicked, this, [this] { btnAddMServClick(); });
  connect(btnDeleteMServ, &QPushButton::clicked, this, [this] { btnDeleteMServClick(); });
  connect(btnUpMServ, &QPushButton::clicked, this, [this] { btnUpMServClick(); });
  connect(btnDownMServ, &QPushButton::clicked, this, [this] { btnDownMServClick(); });
  UpdateMailServerButtons();

  SetPageRoutines(EnvPage::EMail, {.load = [this] { LoadEMailPage(); },
                                   .validate = [this] { return ValidateEMailPage(); },
                                   .store = [this] { StoreEMailPage(); }});
}

void TfmEnvDlg::UpdateMailServerButtons() {
  const int index = SelectedIndex(lvMailServerList);
  const bool selected = index >= 0;
  btnPropMServ->setEnabled(selected);
  btnDeleteMServ->setEnabled(selected);
  btnUpMServ->setEnabled(selected && index > 0);
  btnDownMServ->setEnabled(selected && index < lvMailServerList->topLevelItemCount() - 1);
  btnAddMServ->setEnabled(true);
}

void TfmEnvDlg::LoadEMailPage() {
  const TKorvMailSrvDat& servers = *option_->MailSrvDat;
  lvMailServerList->clear();
  for (const auto& entry : servers.Items()) {
    if (!entry) continue;
    auto* row = new QTreeWidgetItem(lvMailServerList);
    SetRowData(row, entry.get());
    row->setText(0, Q(entry->SMTPServer));
  }
  UpdateMailServerButtons();
  edtKorvMailAddr->setText(Q(servers.AdminMailAddress));
}

bool TfmEnvDlg::ValidateEMailPage() {
  // The address lives with the administrator user: without one it could
  // not be stored.
  if (!edtKorvMailAddr->text().trimmed().isEmpty() && TKorvMailSrvDat::AdministratorName().empty()) {
    edtKorvMailAddr->setFocus();
    ShowWarningMessage(U(TKorvMailSrvDat::kNoAdministratorText));
    return false;
  }
  if (lvMailServerList->topLevelItemCount() > 0) return true;
  return ShowConfirmMessage(U("必要な項目が設定されていないため，メールを使用することができません\nよろしいですか?"),
                            false);
}

void TfmEnvDlg::StoreEMailPage() {
  TKorvMailSrvDat& servers = *option_->MailSrvDat;
  servers.AdminMailAddress = S(edtKorvMailAddr->text());
  servers.Use = lvMailServerList->topLevelItemCount() > 0;
}

void TfmEnvDlg::btnPropMServClick() {
  QTreeWidgetItem* row = SelectedRow(lvMailServerList);
  if (auto* entry = RowData<TKorvMailSrvEntry>(row)) {
    TfmMailServDlg dlg(this, entry);
    if (dlg.exec() == QDialog::Accepted) row->setText(0, Q(entry->SMTPServer));
  }
  lvMailServerList->setFocus();
}

void TfmEnvDlg::btnAddMServClick() {
  auto entry = std::make_unique<TKorvMailSrvEntry>();
  TfmMailServDlg dlg(this, entry.get());
  if (dlg.exec() == QDialog::Accepted) {
    TKorvMailSrvEntry* added = option_->MailSrvDat->Add(std::move(entry));
    auto* row = new QTreeWidgetItem(lvMailServerList);
    SetRowData(row, added);
    row->setText(0, Q(added->SMTPServer));
    SelectRow(lvMailServerList, row);
  }
  lvMailServerList->setFocus();
  UpdateMailServerButtons();
}

void TfmEnvDlg::btnDeleteMServClick() {
  QTreeWidgetItem* row = SelectedRow(lvMailServerList);
  if (row == nullptr) return;
  if (ShowConfirmMessage(U("%1のメールサーバ設定を削除してよろしいですか?").arg(row->text(0)), false)) {
    TKorvMailSrvDat& servers = *option_->MailSrvDat;
    auto* entry = RowData<TKorvMailSrvEntry>(row);
    const int index = lvMailServerList->indexOfTopLevelItem(row);
    delete row;
    const int at = servers.IndexOf(entry);
    if (at >= 0) servers.Delete(at);
    const int count = lvMailServerList->topLevelItemCount();
    SelectRow(lvMailServerList, count == 0 ? nullptr : lvMailServerList->topLevelItem(std::min(index, count - 1)));
  }
  lvMailServerList->setFocus();
  UpdateMailServerButtons();
}

namespace {
void MoveServerRow(QTreeWidget* list, QTreeWidgetItem* row, int delta) {
  const int index = list->indexOfTopLevelItem(row);
  QTreeWidgetItem* taken = list->takeTopLevelItem(index);
  list->insertTopLevelItem(index + delta, taken);
  SelectRow(list, taken);
  list->setFocus();
}
}  // namespace

void TfmEnvDlg::btnUpMServClick() {
  QTreeWidgetItem* row = SelectedRow(lvMailServerList);
  if (row != nullptr && lvMailServerList->indexOfTopLevelItem(row) > 0) {
    MoveListItemUp(*option_->MailSrvDat, RowData<TKorvMailSrvEntry>(row));
    MoveServerRow(lvMailServerList, row, -1);
  }
  lvMailServerList->setFocus();
  UpdateMailServerButtons();
}

void TfmEnvDlg::btnDownMServClick() {
  QTreeWidgetItem* row = SelectedRow(lvMailServerList);
  if (row != nullptr && lvMailServerList->indexOfTopLevelItem(row) < lvMailServerList->topLevelItemCount() - 1) {
    MoveListItemDown(*option_->MailSrvDat, RowData<TKorvMailSrvEntry>(row));
    MoveServerRow(lvMailServerList, row, +1);
  }
  lvMailServerList->setFocus();
  UpdateMailServerButtons();
}

// ---- @nifty

void TfmEnvDlg::BuildNiftyPage() {
  QWidget* sheet = Page(EnvPage::Nifty);
  auto* layout = new QVBoxLayout(sheet);
  auto* gl = new QGridLayout;
  // The label's key goes to focus (an edit inside a panel) when given.
  auto field = [&](int r, const char* label, QWidget* w, QWidget* focus = nullptr) {
    auto* l = new QLabel(U(label), sheet);
    SetBuddy(l, focus ? focus : w);
    gl->addWidget(l, r, 0);
    gl->addWidget(w, r, 1);
  };
  edtNifMUser = new QLineEdit(sheet);
  edtNifMUser->setObjectName("edtNifMUser");
  edtNifMPass = new QLineEdit(sheet);
  edtNifMPass->setObjectName("edtNifMPass");
  edtNifMPass->setEchoMode(QLineEdit::Password);
  edtNifMArea = new QLineEdit(sheet);
  edtNifMArea->setObjectName("edtNifMArea");
  auto* maxAp = new QWidget(sheet);
  auto* ml = new QHBoxLayout(maxAp);
  ml->setContentsMargins(0, 0, 0, 0);
  edtNifMMaxAp = new QLineEdit(maxAp);
  edtNifMMaxAp->setObjectName("edtNifMMaxAp");
  edtNifMMaxAp->setFixedWidth(50);
  udNifMMaxAp = AttachUpDown(edtNifMMaxAp, "udNifMMaxAp", 1, 100);
  SetUpDown(edtNifMMaxAp, udNifMMaxAp, 1);
  ml->addWidget(edtNifMMaxAp);
  ml->addWidget(udNifMMaxAp);
  ml->addStretch();
  cbxNifMRoad = new QComboBox(sheet);
  cbxNifMRoad->setObjectName("cbxNifMRoad");
  edtNifMMCmd = new QLineEdit(sheet);
  edtNifMMCmd->setObjectName("edtNifMMCmd");
  field(0, "ﾕｰｻﾞ名(&U):", edtNifMUser);
  field(1, "ﾊﾟｽﾜｰﾄﾞ(&P):", edtNifMPass);
  field(2, "市外局番(&O):", edtNifMArea);
  field(3, "最大ｱｸｾｽﾎﾟｲﾝﾄ数(&M):", maxAp, edtNifMMaxAp);
  field(4, "ROAD名(&R):", cbxNifMRoad);
  field(5, "追加する ﾓﾃﾞﾑｺﾏﾝﾄﾞ(&C):", edtNifMMCmd);
  layout->addLayout(gl);
  chkUseNifty = new QCheckBox(U("Eﾒｰﾙ発信は全て@niftyを使用する"), sheet);
  chkUseNifty->setObjectName("chkUseNifty");
  layout->addWidget(chkUseNifty);
  layout->addStretch();
  SetPageRoutines(EnvPage::Nifty, {.load = [this] { LoadNiftyPage(); }, .validate = {},
                                   .store = [this] { StoreNiftyPage(); }});
}

void TfmEnvDlg::LoadNiftyPage() {
  const TKorvNiftyDat& n = *option_->NiftyDat;
  TKorvCrypt crypt;
  edtNifMUser->setText(Q(n.UserName));
  edtNifMPass->setText(Q(crypt.Decode(n.Password)));
  edtNifMArea->setText(Q(n.AreaCode));
  const bool blocked = udNifMMaxAp->blockSignals(true);
  udNifMMaxAp->setValue(std::max(1, n.MaxAp));
  udNifMMaxAp->blockSignals(blocked);
  edtNifMMaxAp->setText(QString::number(udNifMMaxAp->value()));
  cbxNifMRoad->clear();
  int selected = -1;
  for (const auto& road : n.Items()) {
    if (!road) continue;
    cbxNifMRoad->addItem(Q(road->DispName), Q(road->Name));
    if (road->Name == n.RoadName) selected = cbxNifMRoad->count() - 1;
  }
  cbxNifMRoad->setCurrentIndex(selected);
  edtNifMMCmd->setText(Q(n.ModemCmd));
  chkUseNifty->setChecked(n.UseSendMail);
}

void TfmEnvDlg::StoreNiftyPage() {
  TKorvNiftyDat& n = *option_->NiftyDat;
  TKorvCrypt crypt;
  n.UserName = S(TrimBlanks(edtNifMUser->text()));
  n.Password = crypt.Encode(S(edtNifMPass->text()));
  n.AreaCode = S(TrimBlanks(edtNifMArea->text()));
  n.MaxAp = udNifMMaxAp->value();
  if (cbxNifMRoad->currentIndex() >= 0) n.RoadName = S(cbxNifMRoad->currentData().toString());
  n.ModemCmd = S(edtNifMMCmd->text());
  n.UseSendMail = chkUseNifty->isChecked();
}

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "MailMonRules.h"
#include "korv/forms/dialogs.h"
#include "korv/mailmongui/mailmongui.h"
#include "korv/mondlg/checkpass.h"

namespace {

QRadioButton* Radio(QWidget* parent, const char* name, const char* caption, QLayout* into) {
  auto* r = new QRadioButton(QString::fromUtf8(caption), parent);
  r->setObjectName(name);
  into->addWidget(r);
  return r;
}

}  // namespace

TfmFilterDlg::TfmFilterDlg(QWidget* owner, const QString& accountAddress, int mode, TKorvMlMonFilter* filter)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      filter_(filter),
      mode_(mode),
      address_(accountAddress) {
  setObjectName("fmFilterDlg");
  setWindowTitle(QString::fromUtf8("ﾌｨﾙﾀﾘﾝｸﾞの設定"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  Page = new QTabWidget(this);
  Page->setObjectName("Page");
  top->addWidget(Page);
  tabCondition = new QWidget(Page);
  tabCondition->setObjectName("tabCondition");
  Page->addTab(tabCondition, QString::fromUtf8("条件設定"));

  auto* v = new QVBoxLayout(tabCondition);
  auto* form = new QFormLayout;
  edtFilterName = new QLineEdit(tabCondition);
  edtFilterName->setObjectName("edtFilterName");
  edtFilterName->setMaxLength(50);
  form->addRow(QString::fromUtf8("名称(&N):"), edtFilterName);
  v->addLayout(form);
  chkNoLimitation = new QCheckBox(QString::fromUtf8("ﾒｰﾙ受信通知において、発信制限を行わない(&L)"), tabCondition);
  chkNoLimitation->setObjectName("chkNoLimitation");
  v->addWidget(chkNoLimitation);
  auto* boxes = new QHBoxLayout;
  grpSaveMail = new QGroupBox(QString::fromUtf8("ﾒｰﾙの保存(&S)"), tabCondition);
  grpSaveMail->setObjectName("grpSaveMail");
  auto* sv = new QVBoxLayout(grpSaveMail);
  optSaveMailGroup = Radio(grpSaveMail, "optSaveMailGroup", "メール監視の設定を使用", sv);
  optSaveMailSave = Radio(grpSaveMail, "optSaveMailSave", "保存する", sv);
  optSaveMailNone = Radio(grpSaveMail, "optSaveMailNone", "保存しない", sv);
  grpDelMail = new QGroupBox(QString::fromUtf8("ﾒｰﾙの削除(&R)"), tabCondition);
  grpDelMail->setObjectName("grpDelMail");
  auto* dv = new QVBoxLayout(grpDelMail);
  optDelMailGroup = Radio(grpDelMail, "optDelMailGroup", "メール監視の設定を使用", dv);
  optDelMailDel = Radio(grpDelMail, "optDelMailDel", "削除する", dv);
  optDelMailNo = Radio(grpDelMail, "optDelMailNo", "削除しない", dv);
  boxes->addWidget(grpSaveMail);
  boxes->addWidget(grpDelMail);
  v->addLayout(boxes);
  gbxConditionList = new QGroupBox(QString::fromUtf8("条件(&C):"), tabCondition);
  gbxConditionList->setObjectName("gbxConditionList");
  auto* cv = new QVBoxLayout(gbxConditionList);
  lvConditionList = new QTreeWidget(gbxConditionList);
  lvConditionList->setObjectName("lvConditionList");
  lvConditionList->setRootIsDecorated(false);
  lvConditionList->setSelectionMode(QAbstractItemView::SingleSelection);
  lvConditionList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvConditionList->setHeaderLabels({QString::fromUtf8("対象"), QString::fromUtf8("内容"), QString::fromUtf8("方法")});
  lvConditionList->setColumnWidth(0, 90);
  lvConditionList->setColumnWidth(1, 230);
  lvConditionList->setColumnWidth(2, 75);
  cv->addWidget(lvConditionList);
  auto* cb = new QHBoxLayout;
  btnAddCondition = new QPushButton(QString::fromUtf8("追加(&A)..."), gbxConditionList);
  btnAddCondition->setObjectName("btnAddCondition");
  btnPropCondition = new QPushButton(QString::fromUtf8("ﾌﾟﾛﾊﾟﾃｨ(&P)..."), gbxConditionList);
  btnPropCondition->setObjectName("btnPropCondition");
  btnDelCondition = new QPushButton(QString::fromUtf8("削除(&D)..."), gbxConditionList);
  btnDelCondition->setObjectName("btnDelCondition");
  cb->addWidget(btnAddCondition);
  cb->addWidget(btnPropCondition);
  cb->addWidget(btnDelCondition);
  cb->addStretch(1);
  cv->addLayout(cb);
  auto* ap = new QHBoxLayout;
  ap->addWidget(new QLabel(QString::fromUtf8("条件一覧の"), gbxConditionList));
  cbxApplicable = new QComboBox(gbxConditionList);
  cbxApplicable->setObjectName("cbxApplicable");
  cbxApplicable->addItems({QString::fromUtf8("全て"), QString::fromUtf8("いずれか")});
  ap->addWidget(cbxApplicable);
  ap->addWidget(BuddyLabel(QString::fromUtf8("に該当するﾒｰﾙ(&T)"), cbxApplicable, gbxConditionList));
  ap->addStretch(1);
  cv->addLayout(ap);
  v->addWidget(gbxConditionList);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  top->addLayout(row);

  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnAddCondition, &QPushButton::clicked, this, [this] { btnAddConditionClick(); });
  connect(btnPropCondition, &QPushButton::clicked, this, [this] { btnPropConditionClick(); });
  connect(btnDelCondition, &QPushButton::clicked, this, [this] { btnDelConditionClick(); });
  connect(lvConditionList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateConditionButtons(); });
  connect(lvConditionList, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropConditionClick(); });
  for (QRadioButton* r : {optSaveMailGroup, optSaveMailSave, optSaveMailNone})
    connect(r, &QRadioButton::clicked, this, [this, r] { optSaveMailClick(r); });

  BuildForwardPage();
  BuildReplyPage();
  BuildNetPage();
  BuildLampPage();
  BuildOtherPage();
  // A page is left only when it passes its check.
  connect(Page, &QTabWidget::currentChanged, this, [this](int index) {
    if (switching_) return;
    QWidget* left = Page->widget(shownPage_);
    const bool ok = left == tabCondition ? CheckConditionPage()
                    : left == tabAssist  ? CheckForwardPage()
                    : left == tabReturn  ? CheckReplyPage()
                    : left == tabNet     ? CheckNetPage()
                    : left == tabPLamp   ? CheckLampPage()
                    : left == tabOther   ? CheckOtherPage()
                                         : true;
    if (!ok) {
      switching_ = true;
      Page->setCurrentIndex(shownPage_);
      switching_ = false;
      return;
    }
    shownPage_ = index;
  });

  loading_ = true;
  mailServers_ = std::make_unique<TKorvMailSrvDat>();
  try {
    mailServers_->Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    loadFailed_ = true;
  }
  LoadConditionPage();
  LoadForwardPage();
  LoadReplyPage();
  LoadNetPage();
  try {
    LoadLampPage();
  } catch (const std::exception& e) {
    // A relay list that is no list: OK must not store this rule.
    ShowErrorMessage(QString::fromUtf8(e.what()));
    lampLoadFailed_ = true;
  }
  LoadOtherPage();
  loading_ = false;
}

TfmFilterDlg::~TfmFilterDlg() = default;

TKorvMlMonCondition* TfmFilterDlg::RowCondition(QTreeWidgetItem* row) const {
  const int i = lvConditionList->indexOfTopLevelItem(row);
  return i >= 0 && i < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(i)].get() : nullptr;
}

void TfmFilterDlg::LoadConditionPage() {
  const TKorvMlMonFilter& f = *filter_;
  edtFilterName->setText(QString::fromStdString(f.FilterComment));
  chkNoLimitation->setChecked(f.NoLimitation);
  if (MailMonShared.CanSaveRecvMail) {
    QRadioButton* r = f.SaveReceivedMail == 1   ? optSaveMailSave
                      : f.SaveReceivedMail == 2 ? optSaveMailGroup
                                                : optSaveMailNone;
    r->setChecked(true);
    saveFromRule_ = f.SaveReceivedMail == 1;
  } else {
    optSaveMailNone->setChecked(true);
    SetControlsEnabled(grpSaveMail, false);
  }
  lastSave_ = optSaveMailSave->isChecked() ? optSaveMailSave : optSaveMailGroup->isChecked() ? optSaveMailGroup
                                                                                             : optSaveMailNone;
  if (MailMonShared.MonitorIsPop3 == 1) {
    optDelMailGroup->setChecked(true);
    optDelMailDel->setEnabled(false);
    optDelMailNo->setEnabled(false);
  } else {
    (f.DeleteServerMail == 1 ? optDelMailDel : f.DeleteServerMail == 2 ? optDelMailGroup : optDelMailNo)
        ->setChecked(true);
  }
  if (mode_ == 1) {
    SetControlsEnabled(gbxConditionList, false);
    cbxApplicable->setCurrentIndex(-1);
    return;
  }
  if (f.Conditions)
    for (const auto& c : *f.Conditions) {
      auto copy = std::make_unique<TKorvMlMonCondition>();
      copy->Assign(*c);
      auto* row = new QTreeWidgetItem(lvConditionList);
      rows_.push_back(std::move(copy));
      ShowConditionRow(row, *rows_.back());
    }
  UpdateConditionButtons();
  cbxApplicable->setCurrentIndex(f.FilterAndOr);
}

void TfmFilterDlg::SaveConditionPage() {
  TKorvMlMonFilter& f = *filter_;
  f.FilterComment = edtFilterName->text().toStdString();
  f.NoLimitation = chkNoLimitation->isChecked();
  f.SaveReceivedMail = optSaveMailSave->isChecked() ? 1 : optSaveMailGroup->isChecked() ? 2 : 0;
  f.DeleteServerMail = optDelMailDel->isChecked() ? 1 : optDelMailGroup->isChecked() ? 2 : 0;
  if (!f.Conditions) f.Conditions = std::make_unique<TKorvMlMonConditionList>();
  f.Conditions->FreeAll();
  for (const auto& c : rows_) {
    auto copy = std::make_unique<TKorvMlMonCondition>();
    copy->Assign(*c);
    f.Conditions->Add(std::move(copy));
  }
  f.FilterAndOr = cbxApplicable->currentIndex();
}

bool TfmFilterDlg::CheckConditionPage() {
  const QString name = edtFilterName->text().trimmed();
  if (name.isEmpty()) {
    edtFilterName->setFocus();
    ShowWarningMessage(QString::fromUtf8("%1を指定して下さい").arg(QString::fromUtf8("名称")));
    return false;
  }
  if (!CheckFilterName(edtFilterName->text().toStdString())) {
    edtFilterName->setFocus();
    return false;
  }
  if (mode_ != 1 && lvConditionList->topLevelItemCount() == 0) {
    btnAddCondition->setFocus();
    ShowWarningMessage(QString::fromUtf8("ﾌｨﾙﾀﾘﾝｸﾞ条件を指定してください"));
    return false;
  }
  return true;
}

bool TfmFilterDlg::CheckActivePage() {
  if (Page->currentWidget() == tabCondition) return CheckConditionPage();
  if (Page->currentWidget() == tabAssist) return CheckForwardPage();
  if (Page->currentWidget() == tabReturn) return CheckReplyPage();
  if (Page->currentWidget() == tabNet) return CheckNetPage();
  if (Page->currentWidget() == tabPLamp) return CheckLampPage();
  if (Page->currentWidget() == tabOther) return CheckOtherPage();
  return true;
}

void TfmFilterDlg::btnOKClick() {
  if (!CheckActivePage()) return;
  if (lampLoadFailed_) {
    ShowErrorMessage(QString::fromUtf8("ﾊﾟﾄﾗﾝﾌﾟのﾘﾚｰ番号が読み込めないため保存できません"));
    return;
  }
  SaveConditionPage();
  SaveForwardPage();
  SaveReplyPage();
  SaveNetPage();
  SaveLampPage();
  SaveOtherPage();
  accept();
}

bool TfmFilterDlg::EditCondition(TKorvMlMonCondition* condition) {
  TfmConditionDlg dlg(this, condition);
  return dlg.exec() == QDialog::Accepted;
}

void TfmFilterDlg::ShowConditionRow(QTreeWidgetItem* row, const TKorvMlMonCondition& c) {
  row->setText(0, QString::fromStdString(ConditionTargetText(c.Target)));
  if (c.Target == 7) {
    row->setText(1, QString::fromStdString(ConditionPriorityText(c.Priority)));
    row->setText(2, "");
  } else if (c.Target == 8) {
    row->setText(1, QString::fromStdString(ConditionOpenReqText(c.OpenReq)));
    row->setText(2, "");
  } else if (c.Target == 9) {
    row->setText(1, QString::fromStdString(ConditionDeliveryErrorText(c.DeliveryError)));
    row->setText(2, "");
  } else {
    row->setText(1, QString::fromStdString(c.FilterString));
    row->setText(2, QString::fromStdString(ConditionMethodText(c)));
  }
}

void TfmFilterDlg::UpdateConditionButtons() {
  const bool sel = !lvConditionList->selectedItems().isEmpty();
  btnPropCondition->setEnabled(sel);
  btnDelCondition->setEnabled(sel);
  btnAddCondition->setEnabled(mode_ != 1);
}

void TfmFilterDlg::btnAddConditionClick() {
  auto c = std::make_unique<TKorvMlMonCondition>();
  if (!EditCondition(c.get())) return;
  auto* row = new QTreeWidgetItem(lvConditionList);
  rows_.push_back(std::move(c));
  ShowConditionRow(row, *rows_.back());
}

void TfmFilterDlg::btnPropConditionClick() {
  const auto sel = lvConditionList->selectedItems();
  if (sel.isEmpty()) return;
  TKorvMlMonCondition* c = RowCondition(sel.front());
  if (c && EditCondition(c)) ShowConditionRow(sel.front(), *c);
}

void TfmFilterDlg::btnDelConditionClick() {
  const auto sel = lvConditionList->selectedItems();
  if (sel.isEmpty()) return;
  const int i = lvConditionList->indexOfTopLevelItem(sel.front());
  delete lvConditionList->takeTopLevelItem(i);
  rows_.erase(rows_.begin() + i);
  UpdateConditionButtons();
}

void TfmFilterDlg::optSaveMailClick(QRadioButton* clicked) {
  if (loading_) return;
  if (MailMonShared.MonitorIsPop3 == 1 && clicked == optSaveMailSave && optSaveMailSave->isChecked() &&
      !saveFromRule_) {
    TfmCheckPass dlg(this, MailMonShared.CurrentPop3Password);
    if (dlg.exec() == QDialog::Accepted) lastSave_ = clicked;
    else if (lastSave_) lastSave_->setChecked(true);
  } else {
    lastSave_ = clicked;
  }
  saveFromRule_ = false;
}

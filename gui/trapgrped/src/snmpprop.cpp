// The trap group editor window.
#include "korv/trapgrped/snmpprop.h"

#include <algorithm>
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

#include "SnmpMonDat.h"
#include "cascdat.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/trapgrped/montrap.h"
#include "korv/forms/columns.h"
#include "korvdat.h"

using korv::mondlg::Q;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

const grppages::EditorKind kTrapKind{
    "SNMP ﾄﾗｯﾌﾟ監視", kTrapEditorTitle, &kSnmpMonRecord, kSnmpMonMainLock, kSnmpMonReadErrorPrefix,
    kSnmpMonCalendarFile, kSnmpMonScheduleFile, kTrapEditorTitle, grppages::LockStyle::ByTitle,
    kTrapGrpEdExitLoadFailed, kTrapGrpEdExitLocked};

}  // namespace

std::string MakeGroupMutexName(const std::string& section) { return std::string(kSnmpMonGrpLockPrefix) + section; }

TfmSnmpProp::TfmSnmpProp() : GroupEditor(this, kTrapKind) {
  setObjectName("fmSnmpProp");
  setWindowTitle(U(kTrapEditorTitle));
  Build();
}

TfmSnmpProp::~TfmSnmpProp() = default;

void TfmSnmpProp::Build() {
  auto* root = new QVBoxLayout(this);
  Page = new QTabWidget(this);
  Page->setObjectName("Page");
  tabCommon = new QWidget(Page);
  tabCommon->setObjectName("tabCommon");
  Page->addTab(tabCommon, U("全般"));
  root->addWidget(Page);
  auto* v = new QVBoxLayout(tabCommon);
  auto edit = [&](const char* label, const char* name) {
    auto* row = new QHBoxLayout;
    auto* l = new QLabel(U(label), tabCommon);
    auto* e = new QLineEdit(tabCommon);
    e->setObjectName(name);
    e->setToolTipDuration(30000);
    SetBuddy(l, e);
    l->setMinimumWidth(70);
    row->addWidget(l);
    row->addWidget(e, 1);
    v->addLayout(row);
    return e;
  };
  edtGrpName = edit("名称(&N):", "edtGrpName");
  edtGrpName->setMaxLength(20);
  edtGrpComment = edit("説明(&C):", "edtGrpComment");
  AddCalSchBoxes(tabCommon, true, [&](QGroupBox* box) { v->addWidget(box); });
  auto* now = new QGroupBox(U("現在の設定(&R)"), tabCommon);
  auto* nv = new QVBoxLayout(now);
  lvTrap = new QTreeWidget(now);
  lvTrap->setObjectName("lvTrap");
  lvTrap->setRootIsDecorated(false);
  lvTrap->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvTrap->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvTrap->setHeaderLabels({U("Trap種別"), U("通報の設定")});
  lvTrap->header()->setSectionsClickable(false);
  lvTrap->setColumnWidth(0, 200);
  lvTrap->setColumnWidth(1, 145);
  lvTrap->setMinimumSize(360, 200);
  nv->addWidget(lvTrap);
  btnTrap = new QPushButton(U("編集(&T)"), now);
  btnTrap->setObjectName("btnTrap");
  btnTrap->setAutoDefault(false);
  auto* tr = new QHBoxLayout;
  tr->addStretch();
  tr->addWidget(btnTrap);
  nv->addLayout(tr);
  v->addWidget(now);
  pages_ = new TKorvNotifyPages(this, TKorvNotifyPageOptions::ForTrap());
  pages_->AddPagesTo(Page);
  FinishFrame(root);
  setFixedSize(sizeHint());

  connect(btnTrap, &QPushButton::clicked, this, [this] { btnTrapClick(); });
}

bool TfmSnmpProp::FormCreate(const std::vector<std::string>& args) {
  if (!OpenFolder(&TKorvRegDat::GetSnmpMonDir)) return false;
  // The argument names a lock and a section: four digits, nothing else.
  if (!args.empty() && !OpenSection(args[0])) return false;
  ShowTitle();
  Page->setCurrentWidget(tabCommon);
  LoadCommonPage();
  pages_->SetBlock(group_.get());
  try {
    pages_->LoadPages();
  } catch (const std::exception& e) {
    // The lamp password could not be deciphered: the window stays, OK will
    // meet the same error before anything is written.
    ShowErrorMessage(Q(e.what()));
  }
  return true;
}

void TfmSnmpProp::LoadCommonPage() {
  SetEditWritable(edtGrpName, group_->Section.empty());
  edtGrpName->setText(Q(group_->Id));
  edtGrpComment->setText(Q(group_->Comment));
  ShowTrapSummary();
  if (group_->CalendarType == 0 || group_->CalendarType == 1)
    (group_->CalendarType == 1 ? optCalSet : optCalNone)->setChecked(true);
  if (group_->ScheduleType == 0 || group_->ScheduleType == 1)
    (group_->ScheduleType == 1 ? optSchSet : optSchNone)->setChecked(true);
  OnCalOption();
  OnSchOption();
}

void TfmSnmpProp::SaveCommonPage() {
  group_->Id = edtGrpName->text().toStdString();
  group_->Comment = edtGrpComment->text().toStdString();
  if (optCalNone->isChecked() || optCalSet->isChecked()) group_->CalendarType = optCalSet->isChecked() ? 1 : 0;
  if (optSchNone->isChecked() || optSchSet->isChecked()) group_->ScheduleType = optSchSet->isChecked() ? 1 : 0;
}

bool TfmSnmpProp::CheckCommonPage() {
  if (!HasNoReservedChars(edtGrpName->text().toStdString())) {
    edtGrpName->setFocus();
    ShowWarningMessage(U("SNMPﾄﾗｯﾌﾟ監視グループの名称が不正です"));
    return false;
  }
  return true;
}

bool TfmSnmpProp::CheckNotifyPage(QWidget* page) { return pages_->CheckPage(page); }

void TfmSnmpProp::ShowTrapSummary() {
  const TKorvSnmpMonGrp& g = *group_;
  const bool all = g.MonitorAllTrap;
  const QString everyTrap = U("全てのTrapを通報"), named = U("通報対象Trapの指定あり");
  auto list = [&](bool monitor, bool empty) { return all || !monitor || empty ? everyTrap : named; };
  auto generic = [&](bool on) { return all || !g.MonitorGenericTrap || on ? U("通報する") : U("通報しない"); };
  QString specific;
  if (all || !g.MonitorGenericTrap)
    specific = everyTrap;
  else if (!g.Generic.EnterPriseSpecific)
    specific = U("通報しない");
  else
    specific = g.Generic.SpecificTrapAll ? everyTrap : named;
  const std::vector<std::pair<QString, QString>> rows = {
      {"agentAddress", list(g.MonitorAgentAddr, g.AgentAddrs.Count() == 0)},
      {"enterpriseID", list(g.MonitorEnterPriseId, g.EnterPriseIds.Count() == 0)},
      {"genericTrap - authenticationFailure", generic(g.Generic.AuthFailure)},
      {"genericTrap - coldStart", generic(g.Generic.ColdStart)},
      {"genericTrap - egpNeighborLoss", generic(g.Generic.egpNeighborLoss)},
      {"genericTrap - enterpriseSpecific", specific},
      {"genericTrap - linkDown", generic(g.Generic.LinkDown)},
      {"genericTrap - linkUp", generic(g.Generic.LinkUp)},
      {"genericTrap - warmStart", generic(g.Generic.WarmStart)},
      {"sourceAddress", list(g.MonitorSourceAddr, g.SourceAddrs.Count() == 0)},
      {"variableBindings", !all && g.MonitorBindingInfo && g.Bindings.Count() != 0 ? named : everyTrap},
      {U("ｺﾐｭﾆﾃｨ名"), list(g.MonitorCommunityName, g.CommunityNames.Count() == 0)},
  };
  lvTrap->clear();
  for (const auto& [title, state] : rows) {
    auto* item = new QTreeWidgetItem(lvTrap);
    item->setText(0, title);
    item->setText(1, state);
  }
  korv::forms::FitColumns(lvTrap);
}

void TfmSnmpProp::btnTrapClick() {
  TfmMonTrap dlg(this, *group_);
  if (dlg.exec() == QDialog::Accepted) ShowTrapSummary();
}

void TfmSnmpProp::OnCalOption() { btnDefCal->setEnabled(optCalSet->isChecked()); }
void TfmSnmpProp::OnSchOption() { btnDefSch->setEnabled(optSchSet->isChecked()); }

void TfmSnmpProp::btnDefSchClick() {
  if (!group_->Schedule) {
    group_->Schedule = std::make_unique<TKorvMonSchedule>();
    std::string file = group_->Section.empty() ? "" : KorvJoinPath(folder_, "SCH" + group_->Section + ".sch");
    if (file.empty() || !KorvFileExists(file)) file = KorvJoinPath(folder_, std::string(kSnmpMonScheduleFile));
    if (KorvFileExists(file)) {
      try {
        group_->Schedule->LoadFromFile(file);
      } catch (const std::exception& e) {
        ShowErrorMessage(Q(e.what()));
        return;
      }
    }
  }
  TfmMonSchDlg dlg(this, U(kTrapEditorTitle), group_->Schedule.get());
  dlg.exec();
}

void TfmSnmpProp::StorePages() {
  SaveCommonPage();
  pages_->SavePages();
}

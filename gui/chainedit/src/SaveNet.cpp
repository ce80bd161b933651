#include "korv/chainedit/SaveNet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "cascdat.h"
#include "korv/chainedit/ceutil.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "monhelper.h"
#include "netdat.h"

using namespace korv::chainedit;

TfmSaveNet::TfmSaveNet(QWidget* owner, std::string groupId, TKorvNet* net)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      GroupId(std::move(groupId)),
      Net(net) {
  setObjectName("fmSaveNet");
  setModal(true);
  setWindowTitle(QString::fromUtf8("連絡網の保存"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  edtID = new QLineEdit(this);
  edtID->setObjectName("edtID");
  edtID->setMaxLength(4);
  edtID->setFixedWidth(60);
  auto* lbID = new QLabel(QString::fromUtf8("連絡網ID(&I):"), this);
  SetBuddy(lbID, edtID);
  edtComment = new QLineEdit(this);
  edtComment->setObjectName("edtComment");
  SetStoredByteLimit(edtComment, kNetKeyTable, "Comment");
  auto* lbComment = new QLabel(QString::fromUtf8("説明(&O):"), this);
  SetBuddy(lbComment, edtComment);
  grid->addWidget(lbID, 0, 0);
  grid->addWidget(edtID, 0, 1, Qt::AlignLeft);
  grid->addWidget(lbComment, 1, 0);
  grid->addWidget(edtComment, 1, 1);
  top->addLayout(grid);
  lvNet = new QTreeWidget(this);
  lvNet->setObjectName("lvNet");
  lvNet->setRootIsDecorated(false);
  lvNet->setHeaderLabels({QString::fromUtf8("連絡網ID"), QString::fromUtf8("説明")});
  lvNet->setSortingEnabled(false);
  lvNet->header()->setSectionsClickable(false);
  auto* lbNet = new QLabel(QString::fromUtf8("グループ内の連絡網(&G):"), this);
  SetBuddy(lbNet, lvNet);
  top->addWidget(lbNet);
  top->addWidget(lvNet);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  top->addLayout(row);
  connect(btnOk, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  FormCreate();
}

void TfmSaveNet::FormCreate() {
  if (Net == nullptr) return;
  lvNet->setSelectionBehavior(QAbstractItemView::SelectRows);
  FillNetList();
  CenterOnOwner(this);
  edtID->setText(Q(Net->NetId));
  edtComment->setText(Q(Net->Comment));
}

void TfmSaveNet::FillNetList() {
  TKorvWaitCursor wait;
  TKorvGroup group(GroupId);
  try {
    group.Load(TKorvRegDat::GetGroupDir());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  lvNet->clear();
  for (const auto& view : group) {
    if (!view) continue;
    lvNet->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(view->NetId), Q(view->Comment)}));
  }
  lvNet->sortItems(0, Qt::AscendingOrder);
}

bool TfmSaveNet::CheckInput() {
  const std::string id = S(edtID->text());
  if (!IsValidNetId(id)) {
    edtID->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8("連絡網IDには0001 - 9998の数値を指定して下さい"));
    return false;
  }
  // Nets saved meanwhile by others count too.
  FillNetList();
  for (int i = 0; i < lvNet->topLevelItemCount(); ++i) {
    if (lvNet->topLevelItem(i)->text(0) != edtID->text()) continue;
    edtID->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8("この連絡網IDは既に使用されています。別の連絡網IDを指定して下さい"));
    return false;
  }
  return true;
}

void TfmSaveNet::OnOk() {
  if (!CheckInput()) return;
  Net->Comment = S(edtComment->text());
  const std::string id = TrimBlanks(S(edtID->text()));
  try {
    Net->AssignNewId(KorvJoinPath(TKorvRegDat::GetGroupDir(), "group." + GroupId), id, GroupId);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  const std::string own = Net->NetId + "." + GroupId;
  // The net's files under its new name: in the nets' turn, as every net's store.
  TKorvStoreTurn turn(kNetRecord);
  try {
    if (Net->Calender)
      SaveCalenderFile(*Net->Calender, own, TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetServiceCalenderDir());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  try {
    if (Net->Schedule)
      SaveScheduleFile(*Net->Schedule, own, TKorvRegDat::GetScheduleDir(), TKorvRegDat::GetServiceScheduleDir());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  accept();
}

#include "korv/chainedit/PLPropExRelay.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/updown.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/okdialog.h"
#include "korvdat.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

}  // namespace

bool CheckRelayBoxes(const std::string& relayList, QCheckBox* const boxes[16], bool strict) {
  bool all = false;
  size_t pos = 0;
  while (pos <= relayList.size()) {
    size_t comma = relayList.find(',', pos);
    if (comma == std::string::npos) comma = relayList.size();
    const std::string entry = relayList.substr(pos, comma - pos);
    int n = -1;
    if (strict) n = KorvStrToInt(entry);
    else if (!KorvTryStrToInt(entry, n)) n = -1;
    if (n == 0) all = true;
    else if (n >= 1 && n <= 16) boxes[n - 1]->setChecked(true);
    pos = comma + 1;
  }
  return all;
}

std::string CheckedRelayList(QCheckBox* const boxes[16]) {
  std::string out;
  for (int i = 0; i < 16; ++i)
    if (boxes[i]->isChecked()) out += (out.empty() ? "" : ",") + std::to_string(i + 1);
  return out;
}

TfmPLPropExRelay::TfmPLPropExRelay(QWidget* owner, TKorvNetItemPLanp* item)
    : PLActionForm(owner), WorkItem(std::make_unique<TKorvNetItemPLanp>()), item_(item) {
  WorkItem->Assign(*item);
  setObjectName("fmPLPropExRelay");
  setWindowTitle(U("制御方法（リレー番号で制御する機種）"));
  auto* top = new QVBoxLayout(this);
  auto* grpAction = Named(new QGroupBox(U("動作(&A)"), this), "grpAction");
  auto* ar = new QHBoxLayout(grpAction);
  optOn = Named(new QRadioButton(U("点灯"), grpAction), "optOn");
  optOff = Named(new QRadioButton(U("消灯"), grpAction), "optOff");
  optOnOff = Named(new QRadioButton(U("点灯と消灯"), grpAction), "optOnOff");
  for (QRadioButton* r : {optOn, optOff, optOnOff}) ar->addWidget(r);
  top->addWidget(grpAction);
  auto* grpRelay = Named(new QGroupBox(U("リレー番号(&N)"), this), "grpRelay");
  auto* rr = new QVBoxLayout(grpRelay);
  auto* head = new QHBoxLayout;
  chkRelayAll = Named(new QCheckBox(U("全て"), grpRelay), "chkRelayAll");
  btnRelayCorp = Named(new QPushButton(U("リレー種別..."), grpRelay), "btnRelayCorp");
  head->addWidget(chkRelayAll);
  head->addStretch(1);
  head->addWidget(btnRelayCorp);
  rr->addLayout(head);
  pnlRelayNo = Named(new QWidget(grpRelay), "pnlRelayNo");
  auto* grid = new QGridLayout(pnlRelayNo);
  for (int i = 0; i < 16; ++i) {
    chkRelay[i] = new QCheckBox(QString::number(i + 1), pnlRelayNo);
    chkRelay[i]->setObjectName(QString("chkRelay%1").arg(i + 1));
    grid->addWidget(chkRelay[i], i / 8, i % 8);
  }
  rr->addWidget(pnlRelayNo);
  top->addWidget(grpRelay);
  chkAsync = Named(new QCheckBox(U("動作の完了を待たない(&I)"), this), "chkAsync");
  chkAutoOff = Named(new QCheckBox(U("自動的に消灯する(&O)"), this), "chkAutoOff");
  top->addWidget(chkAsync);
  top->addWidget(chkAutoOff);
  grpAutoOff = Named(new QGroupBox(this), "grpAutoOff");
  auto* ag = new QHBoxLayout(grpAutoOff);
  edtAutoOffTime = Named(new QLineEdit(grpAutoOff), "edtAutoOffTime");
  udAutoOffTime = Named(new TKorvUpDown(edtAutoOffTime, 1, 300, grpAutoOff), "udAutoOffTime");
  lbAutoOffTime = new QLabel(U("消灯までの待ち時間(秒)(&T)"), grpAutoOff);
  SetBuddy(lbAutoOffTime, edtAutoOffTime);
  ag->addWidget(lbAutoOffTime);
  ag->addWidget(edtAutoOffTime);
  ag->addWidget(udAutoOffTime);
  top->addWidget(grpAutoOff);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk = Named(new QPushButton("OK", this), "btnOk");
  btnOk->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{optOn, optOff, optOnOff, chkRelayAll, chkAutoOff})
    connect(b, &QAbstractButton::clicked, this, [this] { UpdateControls(); });
  connect(btnRelayCorp, &QPushButton::clicked, this, [this] { btnRelayCorpClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  FormCreate();
}

TfmPLPropExRelay::~TfmPLPropExRelay() = default;

void TfmPLPropExRelay::FormCreate() {
  const int sw = WorkItem->Action;
  (sw == 2 ? optOnOff : sw != 0 ? optOn : optOff)->setChecked(true);
  chkRelayAll->setChecked(WorkItem->RelayNo == "0");
  CheckRelayBoxes(WorkItem->RelayNo, chkRelay, false);
  chkAsync->setChecked(WorkItem->NoWaitOfAction);
  chkAutoOff->setChecked(WorkItem->EnableAutoOff);
  udAutoOffTime->SetPosition(WorkItem->AutoOffTime);
  UpdateControls();
}

void TfmPLPropExRelay::UpdateControls() {
  SetControlsEnabled(pnlRelayNo, !chkRelayAll->isChecked());
  const int corp = ReadConverterCorp();
  btnRelayCorp->setEnabled(!(WorkItem->IsRemote && WorkItem->RemoteType == 2 && (corp == 2 || corp == 3)));
  chkAutoOff->setEnabled(optOn->isChecked());
  const bool timed = optOn->isChecked() && chkAutoOff->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{grpAutoOff, lbAutoOffTime, edtAutoOffTime, udAutoOffTime})
    w->setEnabled(timed);
}

void TfmPLPropExRelay::btnRelayCorpClick() {
  TfmRelayCorpDlg dlg(this);
  dlg.Kind = WorkItem->PLampType;
  if (dlg.exec() == QDialog::Accepted) WorkItem->PLampType = dlg.Kind;
}

bool TfmPLPropExRelay::CheckInput() {
  int chosen = chkRelayAll->isChecked() ? 1 : 0;
  for (QCheckBox* b : chkRelay) chosen += !chkRelayAll->isChecked() && b->isChecked() ? 1 : 0;
  if (chosen == 0) {
    chkRelayAll->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("リレー番号を指定して下さい"));
    return false;
  }
  int n = 0;
  if (edtAutoOffTime->isEnabled() && (!ReadWholeNumber(edtAutoOffTime, n) || n < 1 || n > 300)) {
    edtAutoOffTime->setFocus(Qt::OtherFocusReason);
    edtAutoOffTime->selectAll();
    ShowWarningMessage(U("自動消灯時間は1 - 300秒で指定してください"));
    return false;
  }
  return true;
}

void TfmPLPropExRelay::btnOkClick() {
  if (!CheckInput()) return;
  WorkItem->Action = optOnOff->isChecked() ? 2 : optOff->isChecked() ? 0 : 1;
  WorkItem->RelayNo = chkRelayAll->isChecked() ? "0" : CheckedRelayList(chkRelay);
  WorkItem->NoWaitOfAction = chkAsync->isChecked();
  WorkItem->EnableAutoOff = chkAutoOff->isChecked();
  WorkItem->AutoOffTime = udAutoOffTime->Position();
  item_->Action = WorkItem->Action;
  item_->RelayNo = WorkItem->RelayNo;
  item_->PLampType = WorkItem->PLampType;
  item_->NoWaitOfAction = WorkItem->NoWaitOfAction;
  item_->EnableAutoOff = WorkItem->EnableAutoOff;
  item_->AutoOffTime = WorkItem->AutoOffTime;
  accept();
}

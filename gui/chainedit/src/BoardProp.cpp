#include "korv/chainedit/BoardProp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/chainedit/BoardAct.h"
#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/devrun.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "monhelper.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

constexpr int kBoardScheduleColumn = 11;

}  // namespace

void RunBoardTest(TKorvNetItemBoard& item) {
  std::string message;
  const bool ok = RunBoardCommand(item, message);
  ShowInfoMessage(Q(message));
  if (!ok) return;
  // Erase what the test showed.
  TKorvNetItemBoard erase;
  erase.CopySettings(item);
  for (auto& step : erase.Options) step->Action = 0;
  std::string ignored;
  RunBoardCommand(erase, ignored);
}

TfmBoardProp::TfmBoardProp(QWidget* owner, TKorvNetItemBoard* item)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      item_(item) {
  WorkItem = std::make_unique<TKorvNetItemBoard>();
  WorkItem->CopySettings(*item);
  setObjectName("fmBoardProp");
  setModal(true);
  setWindowTitle(U("表示ボードのプロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  edtComment = Named(new QLineEdit(this), "edtComment");
  auto* lbComment = new QLabel(U("ﾀｲﾄﾙ(&T)"), this);
  SetBuddy(lbComment, edtComment);
  btnActSet = Named(new QPushButton(U("動作設定を行う"), this), "btnActSet");
  head->addWidget(lbComment);
  head->addWidget(edtComment, 1);
  head->addWidget(btnActSet);
  top->addLayout(head);

  auto* grpPlace = Named(new QGroupBox(U("表示ボードの場所(&P)"), this), "grpPlace");
  auto* place = new QGridLayout(grpPlace);
  chkRemote = Named(new QCheckBox(U("ﾘﾓｰﾄで使用(&M)"), grpPlace), "chkRemote");
  place->addWidget(chkRemote, 0, 0, 1, 2);
  auto* grpMethod = Named(new QGroupBox(grpPlace), "grpMethod");
  auto* method = new QHBoxLayout(grpMethod);
  optNetWork = Named(new QRadioButton(U("ﾈｯﾄﾜｰｸ"), grpMethod), "optNetWork");
  optLine = Named(new QRadioButton(U("電話回線"), grpMethod), "optLine");
  optConv = Named(new QRadioButton(U("ｺﾝﾊﾞｰﾀ"), grpMethod), "optConv");
  optMail = Named(new QRadioButton(U("ﾒｰﾙ"), grpMethod), "optMail");
  auto* methods = new QButtonGroup(grpMethod);
  for (QRadioButton* r : {optNetWork, optLine, optConv, optMail}) {
    methods->addButton(r);
    method->addWidget(r);
  }
  place->addWidget(grpMethod, 1, 0, 1, 2);
  int row = 2;
  auto field = [&](QLabel*& label, const char* caption, QWidget* control) {
    label = new QLabel(U(caption), grpPlace);
    SetBuddy(label, control);
    place->addWidget(label, row, 0);
    place->addWidget(control, row++, 1);
  };
  cmbComPort = Named(new QComboBox(grpPlace), "cmbComPort");
  cmbComPort->addItem(U("標準ポート"));
  static const char* const kWide[] = {"１", "２", "３", "４", "５", "６", "７", "８",
                                      "９", "１０", "１１", "１２", "１３", "１４", "１５", "１６"};
  for (const char* n : kWide) cmbComPort->addItem(U("COM") + U(n));
  field(lbComPort, "COMﾎﾟｰﾄ名(&C)", cmbComPort);
  cmbChannel = Named(new QComboBox(grpPlace), "cmbChannel");
  cmbChannel->addItem(U("使用しない"));
  for (int i = 1; i <= 8; ++i) cmbChannel->addItem(U("チャンネル%1").arg(i));
  QLabel* lbChannel = nullptr;
  field(lbChannel, "ﾁｬﾝﾈﾙ番号(&S)", cmbChannel);
  edtPlace = Named(new QLineEdit(grpPlace), "edtPlace");
  field(lbPlace, "場所(&A)", edtPlace);
  edtPortNo = Named(new QLineEdit(grpPlace), "edtPortNo");
  field(lbPortNo, "ﾎﾟｰﾄ番号(&N)", edtPortNo);
  edtPassWord = Named(new QLineEdit(grpPlace), "edtPassWord");
  edtPassWord->setEchoMode(QLineEdit::Password);
  field(lbPassWord, "ﾊﾟｽﾜｰﾄﾞ(&R)", edtPassWord);
  edtExePassWord = Named(new QLineEdit(grpPlace), "edtExePassWord");
  edtExePassWord->setEchoMode(QLineEdit::Password);
  field(lbExePassWord, "ｺﾏﾝﾄﾞ実行ﾊﾟｽﾜｰﾄﾞ(&E)", edtExePassWord);
  top->addWidget(grpPlace);

  auto option = [&](const char* caption, const char* button, const char* noneName, const char* setName,
                    const char* buttonName, QRadioButton*& none, QRadioButton*& set, QPushButton*& b) {
    auto* box = new QGroupBox(U(caption), this);
    auto* r = new QHBoxLayout(box);
    none = Named(new QRadioButton(U("指定しない"), box), noneName);
    set = Named(new QRadioButton(U("個別に設定"), box), setName);
    auto* g = new QButtonGroup(box);
    g->addButton(none);
    g->addButton(set);
    b = Named(new QPushButton(U(button), box), buttonName);
    r->addWidget(none);
    r->addWidget(set);
    r->addWidget(b);
    return box;
  };
  auto* calsch = new QHBoxLayout;
  calsch->addWidget(option("ｶﾚﾝﾀﾞｰ(&L)", "設定(D)", "optNoCal", "optSetCal", "btnSetCal", optNoCal, optSetCal, btnSetCal));
  calsch->addWidget(option("ｽｹｼﾞｭｰﾙ(&H)", "設定(&H)", "optNoSch", "optSetSch", "btnSetSch", optNoSch, optSetSch, btnSetSch));
  top->addLayout(calsch);
  auto* buttons = new QHBoxLayout;
  btnTest = Named(new QPushButton(U("テスト"), this), "btnTest");
  buttons->addWidget(btnTest);
  buttons->addStretch(1);
  btnOk = Named(new QPushButton("OK", this), "btnOk");
  btnOk->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  cmbComPort->setCurrentIndex(0);
  cmbChannel->setCurrentIndex(0);

  connect(chkRemote, &QCheckBox::toggled, this, [this] { UpdateControls(); });
  for (QRadioButton* r : {optNetWork, optLine, optConv, optMail})
    connect(r, &QRadioButton::toggled, this, [this](bool on) {
      if (on) optRemoteTypeClick();
    });
  connect(optNoCal, &QRadioButton::toggled, this, [this] { UpdateCalendarButton(); });
  connect(optSetCal, &QRadioButton::toggled, this, [this] { UpdateCalendarButton(); });
  connect(optNoSch, &QRadioButton::toggled, this, [this] { UpdateScheduleButton(); });
  connect(optSetSch, &QRadioButton::toggled, this, [this] { UpdateScheduleButton(); });
  connect(btnSetCal, &QPushButton::clicked, this, [this] { Guarded([this] { btnSetCalClick(); }); });
  connect(btnSetSch, &QPushButton::clicked, this, [this] { Guarded([this] { btnSetSchClick(); }); });
  connect(btnActSet, &QPushButton::clicked, this, [this] { Guarded([this] { btnActSetClick(); }); });
  connect(btnTest, &QPushButton::clicked, this, [this] { Guarded([this] { btnTestClick(); }); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TfmBoardProp::~TfmBoardProp() = default;

void TfmBoardProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfmBoardProp::FormShow() {
  CenterOnOwner(this);
  LoadControls();
  UpdateControls();
  UpdateCalendarButton();
  UpdateScheduleButton();
}

void TfmBoardProp::LoadControls() {
  edtComment->setText(Q(item_->Title));
  chkRemote->setChecked(item_->IsRemote);
  const int t = item_->RemoteType;
  (t == 0 ? optNetWork : t == 1 ? optLine : t == 2 ? optConv : optMail)->setChecked(true);
  optRemoteTypeClick();
  cmbComPort->setCurrentIndex(item_->SerialPort);
  cmbChannel->setCurrentIndex(item_->ChannelNo);
  edtPlace->setText(Q(item_->Location));
  edtPortNo->setText(Q(item_->TcpPort));
  TKorvCrypt crypt;
  edtPassWord->setText(Q(crypt.Decode(item_->AgentPassword)));
  edtExePassWord->setText(Q(crypt.Decode(item_->CmdPassword)));
  (item_->UseCalender ? optSetCal : optNoCal)->setChecked(true);
  (item_->UseSchedule ? optSetSch : optNoSch)->setChecked(true);
}

void TfmBoardProp::optRemoteTypeClick() {
  lbPlace->setText(U(optLine->isChecked()   ? "回線番号(&A)"
                     : optMail->isChecked() ? "ﾒｰﾙｱﾄﾞﾚｽ(&A)"
                                            : "場所(&A)"));
  UpdateControls();
}

void TfmBoardProp::UpdateControls() {
  const bool r = chkRemote->isChecked();
  for (QRadioButton* b : {optNetWork, optLine, optConv}) b->setEnabled(r);
  optMail->setEnabled(r && IsMailServerInUse());
  const bool conv = optConv->isChecked();
  lbComPort->setEnabled(!(r && conv));
  cmbComPort->setEnabled(!(r && conv));
  lbPlace->setEnabled(r);
  edtPlace->setEnabled(r);
  const bool port = r && (optNetWork->isChecked() || conv);
  lbPortNo->setEnabled(port);
  edtPortNo->setEnabled(port);
  const bool password = r && (optNetWork->isChecked() || optMail->isChecked() || optLine->isChecked());
  lbPassWord->setEnabled(password);
  edtPassWord->setEnabled(password);
  lbExePassWord->setEnabled(r && optMail->isChecked());
  edtExePassWord->setEnabled(r && optMail->isChecked());
  btnTest->setEnabled(!r || conv);
  cmbChannel->setEnabled(true);
}

void TfmBoardProp::UpdateCalendarButton() { btnSetCal->setEnabled(optSetCal->isChecked()); }
void TfmBoardProp::UpdateScheduleButton() { btnSetSch->setEnabled(optSetSch->isChecked()); }

void TfmBoardProp::btnSetCalClick() { EditOwnCalender(this, item_->Calender, item_->CalenderFile, NetId, GroupId); }

void TfmBoardProp::btnSetSchClick() {
  EditOwnSchedule(this, item_->Schedule, item_->ScheduleFile, NetId, GroupId, U("表示ボード"), kBoardScheduleColumn);
}

void TfmBoardProp::btnActSetClick() {
  StoreLocation(*WorkItem);
  TfmBoardAct dlg(this, WorkItem.get());
  dlg.exec();
}

void TfmBoardProp::StoreLocation(TKorvNetItemBoard& target) {
  target.Title = S(edtComment->text());
  target.IsRemote = chkRemote->isChecked();
  target.RemoteType = optLine->isChecked() ? 1 : optConv->isChecked() ? 2 : optMail->isChecked() ? 3 : 0;
  target.SerialPort = std::max(0, cmbComPort->currentIndex());
  target.ChannelNo = std::max(0, cmbChannel->currentIndex());
  target.Location = S(edtPlace->text());
  target.TcpPort = S(edtPortNo->text());
}

void TfmBoardProp::StoreAll(TKorvNetItemBoard& target) {
  StoreLocation(target);
  TKorvCrypt crypt;
  target.AgentPassword = crypt.Encode(S(edtPassWord->text()));
  target.CmdPassword = crypt.Encode(S(edtExePassWord->text()));
  target.UseCalender = optSetCal->isChecked();
  target.UseSchedule = optSetSch->isChecked();
}

bool TfmBoardProp::ValidateLocation() {
  if (!chkRemote->isChecked()) return true;
  if (!TrimBlanks(S(edtPlace->text())).empty()) return true;
  edtPlace->setFocus(Qt::OtherFocusReason);
  ShowWarningMessage(U(optLine->isChecked()   ? "回線番号を指定してください。"
                       : optMail->isChecked() ? "メールアドレスを指定してください。"
                                              : "ネットワークアドレスを指定してください。"));
  return false;
}

void TfmBoardProp::btnTestClick() {
  if (!ValidateLocation()) return;
  StoreLocation(*WorkItem);
  RunBoardTest(*WorkItem);
}

void TfmBoardProp::btnOkClick() {
  if (!ValidateLocation()) return;
  StoreAll(*item_);
  item_->NoWaitOfAction = WorkItem->NoWaitOfAction;
  for (int s = 0; s < 2; ++s) item_->Options[s]->Assign(*WorkItem->Options[s]);
  accept();
}

#include "korv/chainedit/NetProp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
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

#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/updown.h"
#include "korv/envdlg/CTCardDlg.h"
#include "korv/envdlg/cmddlg.h"
#include "korv/envdlg/opendlg.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korvdat.h"
#include "monhelper.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

QLabel* Label(const char* text, QWidget* buddy, QWidget* parent) {
  auto* l = new QLabel(U(text), parent);
  SetBuddy(l, buddy);
  return l;
}

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

QPushButton* Dots(const char* name, QWidget* parent) {
  auto* b = Named(new QPushButton("...", parent), name);
  b->setFixedWidth(28);
  return b;
}

void SetChecked(QRadioButton* r) { r->setChecked(true); }

// The files chosen in a typed file dialog, joined by "+", replace the edit's text.
void Browse(TKorvOpenDlg& dlg, QLineEdit* edit) {
  if (dlg.Execute()) edit->setText(Q(JoinWithPlus(dlg.Files())));
}

const char* const kTriggers[4] = {"最初の発信前", "ユーザに発信するとき", "全ての発信が終了したとき", "発信が確認されたとき"};

}  // namespace

TfmNetProp::TfmNetProp(QWidget* owner, TKorvNet* net)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      Net(net) {
  setObjectName("fmNetProp");
  setModal(true);
  setWindowTitle(U("連絡網の設定"));
  BuildUi();
  FormCreate();
}

TfmNetProp::~TfmNetProp() = default;

void TfmNetProp::BuildUi() {
  auto* top = new QVBoxLayout(this);
  Pages = Named(new QTabWidget(this), "Pages");
  top->addWidget(Pages);

  // ---- 基本設定
  tsBasic = Named(new QWidget, "tsBasic");
  auto* basic = new QGridLayout(tsBasic);
  edtID = Named(new QLineEdit(tsBasic), "edtID");
  edtID->setMaxLength(4);
  edtID->setFixedWidth(60);
  basic->addWidget(Label("連絡網ID(&I):", edtID, tsBasic), 0, 0);
  basic->addWidget(edtID, 0, 1, Qt::AlignLeft);
  edtComment = Named(new QLineEdit(tsBasic), "edtComment");
  SetStoredByteLimit(edtComment, kNetKeyTable, "Comment");
  basic->addWidget(Label("説明(&O):", edtComment, tsBasic), 1, 0);
  basic->addWidget(edtComment, 1, 1, 1, 2);
  edtRenotify = Named(new QLineEdit(tsBasic), "edtRenotify");
  edtRenotify->setMaxLength(4);
  edtRenotify->setFixedWidth(50);
  auto* ud = new TKorvUpDown(edtRenotify, 1, 30, tsBasic);
  ud->setObjectName("udRenotify");
  renotifyUpDown_ = ud;
  auto* renotifyRow = new QHBoxLayout;
  renotifyRow->addWidget(edtRenotify);
  renotifyRow->addWidget(ud);
  renotifyRow->addStretch(1);
  basic->addWidget(Label("繰り返し回数(&R):", edtRenotify, tsBasic), 2, 0);
  basic->addLayout(renotifyRow, 2, 1);
  chkAllNotify = Named(new QCheckBox(U("全ての発信先に送信(&L)"), tsBasic), "chkAllNotify");
  chkNoNotifyID = Named(new QCheckBox(U("連絡網IDは通知しない(&D)"), tsBasic), "chkNoNotifyID");
  chkNoConfirm = Named(new QCheckBox(U("問合わせ確認は行わない(&N)"), tsBasic), "chkNoConfirm");
  chkUseTP = Named(new QCheckBox(U("発信電話はTPを使用する(&T)"), tsBasic), "chkUseTP");
  chkUseTP->setVisible(false);
  chkParallel = Named(new QCheckBox(U("同時に発信する(&Q)"), tsBasic), "chkParallel");
  chkParallel->setVisible(false);
  chkParallel->setEnabled(false);
  basic->addWidget(chkAllNotify, 3, 0, 1, 3);
  basic->addWidget(chkNoNotifyID, 4, 0, 1, 3);
  basic->addWidget(chkNoConfirm, 5, 0, 1, 3);
  auto group = [&](const char* title, const char* name, QRadioButton*& none, QRadioButton*& specify,
                   QRadioButton*& other, QLineEdit*& otherEdit, QPushButton*& button, const char* names[5],
                   const char* buttonText) {
    auto* box = Named(new QGroupBox(U(title), tsBasic), name);
    auto* g = new QGridLayout(box);
    none = Named(new QRadioButton(U("指定しない"), box), names[0]);
    specify = Named(new QRadioButton(U("個別に設定"), box), names[1]);
    other = Named(new QRadioButton(U("他の連絡網"), box), names[2]);
    otherEdit = Named(new QLineEdit(box), names[3]);
    otherEdit->setMaxLength(4);
    otherEdit->setFixedWidth(60);
    button = Named(new QPushButton(U(buttonText), box), names[4]);
    g->addWidget(none, 0, 0);
    g->addWidget(specify, 1, 0);
    g->addWidget(button, 1, 1);
    g->addWidget(other, 2, 0);
    g->addWidget(otherEdit, 2, 1);
    return box;
  };
  const char* calNames[5] = {"optCalNone", "optCalSpecify", "optCalOther", "edtCalOther", "btnCalender"};
  const char* schNames[5] = {"optSchNone", "optSchSpecify", "optSchOther", "edtSchOther", "btnSchedule"};
  auto* cal = group("ｶﾚﾝﾀﾞｰ(&C):", "grpCalender", optCalNone, optCalSpecify, optCalOther, edtCalOther, btnCalender,
                    calNames, "設定(&P)...");
  auto* sch = group("ｽｹｼﾞｭｰﾙ(&S):", "grpSchedule", optSchNone, optSchSpecify, optSchOther, edtSchOther, btnSchedule,
                    schNames, "設定(&E)...");
  auto* groups = new QHBoxLayout;
  groups->addWidget(cal);
  groups->addWidget(sch);
  basic->addLayout(groups, 6, 0, 1, 3);
  basic->setRowStretch(7, 1);
  Pages->addTab(tsBasic, U("基本設定"));

  // ---- ﾒｰﾙ開封確認
  tsMailConfirm = Named(new QWidget, "tsMailConfirm");
  auto* mc = new QVBoxLayout(tsMailConfirm);
  chkUseMailConfirm = Named(new QCheckBox(U("通知ﾒｰﾙの開封確認を行う(&C)"), tsMailConfirm), "chkUseMailConfirm");
  mc->addWidget(chkUseMailConfirm);
  pnlMailConfirm = Named(new QWidget(tsMailConfirm), "pnlMailConfirm");
  auto* pm = new QVBoxLayout(pnlMailConfirm);
  chkConfirmReply = Named(new QCheckBox(U("返信ﾒｰﾙによる開封確認(&R)"), pnlMailConfirm), "chkConfirmReply");
  pm->addWidget(chkConfirmReply);
  pnlConfirmReply = Named(new QWidget(pnlMailConfirm), "pnlConfirmReply");
  auto* pr = new QGridLayout(pnlConfirmReply);
  cbxReplyAddr = Named(new QComboBox(pnlConfirmReply), "cbxReplyAddr");
  pr->addWidget(Label("受信ﾒｰﾙｱﾄﾞﾚｽ(&A):", cbxReplyAddr, pnlConfirmReply), 0, 0);
  pr->addWidget(cbxReplyAddr, 0, 1, 1, 3);
  edtReplyMsg = Named(new QLineEdit(pnlConfirmReply), "edtReplyMsg");
  SetStoredByteLimit(edtReplyMsg, kNetKeyTable, "ReplyRequestMsg");
  optReplyMsgTypeString = Named(new QRadioButton(U("文字列"), pnlConfirmReply), "optReplyMsgTypeString");
  optReplyMsgTypeFile = Named(new QRadioButton(U("ﾌｧｲﾙ"), pnlConfirmReply), "optReplyMsgTypeFile");
  btnReplyMsgFile = Dots("btnReplyMsgFile", pnlConfirmReply);
  pr->addWidget(Label("返信要求ﾒｯｾｰｼﾞ(M):", edtReplyMsg, pnlConfirmReply), 1, 0);
  pr->addWidget(edtReplyMsg, 1, 1);
  pr->addWidget(btnReplyMsgFile, 1, 2);
  auto* replyKinds = new QHBoxLayout;
  replyKinds->addWidget(optReplyMsgTypeString);
  replyKinds->addWidget(optReplyMsgTypeFile);
  replyKinds->addStretch(1);
  pr->addLayout(replyKinds, 2, 1);
  chkRequestMDN = Named(new QCheckBox(U("ﾒｰﾙ通知先に開封通知を要求する(&N)"), pnlConfirmReply), "chkRequestMDN");
  pr->addWidget(chkRequestMDN, 3, 0, 1, 3);
  pm->addWidget(pnlConfirmReply);
  chkConfirmWeb = Named(new QCheckBox(U("Webからの開封確認(&W)"), pnlMailConfirm), "chkConfirmWeb");
  pm->addWidget(chkConfirmWeb);
  pnlConfirmWeb = Named(new QWidget(pnlMailConfirm), "pnlConfirmWeb");
  auto* pw = new QGridLayout(pnlConfirmWeb);
  edtWebMsg = Named(new QLineEdit(pnlConfirmWeb), "edtWebMsg");
  SetStoredByteLimit(edtWebMsg, kNetKeyTable, "WebRequestMsg");
  optWebMsgTypeString = Named(new QRadioButton(U("文字列"), pnlConfirmWeb), "optWebMsgTypeString");
  optWebMsgTypeFile = Named(new QRadioButton(U("ﾌｧｲﾙ"), pnlConfirmWeb), "optWebMsgTypeFile");
  btnWebMsgFile = Dots("btnWebMsgFile", pnlConfirmWeb);
  pw->addWidget(Label("確認要求ﾒｯｾｰｼﾞ(&T):", edtWebMsg, pnlConfirmWeb), 0, 0);
  pw->addWidget(edtWebMsg, 0, 1);
  pw->addWidget(btnWebMsgFile, 0, 2);
  auto* webKinds = new QHBoxLayout;
  webKinds->addWidget(optWebMsgTypeString);
  webKinds->addWidget(optWebMsgTypeFile);
  webKinds->addStretch(1);
  pw->addLayout(webKinds, 1, 1);
  pm->addWidget(pnlConfirmWeb);
  mc->addWidget(pnlMailConfirm);
  mc->addStretch(1);
  Pages->addTab(tsMailConfirm, U("ﾒｰﾙ開封確認"));

  // ---- 発信内容
  tsContent = Named(new QWidget, "tsContent");
  auto* content = new QVBoxLayout(tsContent);
  auto* voice = Named(new QGroupBox(U("電話ﾒｯｾｰｼﾞ(&T):"), tsContent), "grpVoice");
  auto* vg = new QGridLayout(voice);
  edtVoice = Named(new QLineEdit(voice), "edtVoice");
  SetStoredByteLimit(edtVoice, kNetKeyTable, "Voice");
  btnRefVoice = Dots("btnRefVoice", voice);
  optVoiceFile = Named(new QRadioButton(U("ﾌｧｲﾙ"), voice), "optVoiceFile");
  optVoiceChar = Named(new QRadioButton(U("文字"), voice), "optVoiceChar");
  optVoiceBellMsg = Named(new QRadioButton(U("SMSを使用"), voice), "optVoiceBellMsg");
  for (QRadioButton* r : {optVoiceFile, optVoiceChar, optVoiceBellMsg}) r->setVisible(false);
  vg->addWidget(edtVoice, 0, 0);
  vg->addWidget(btnRefVoice, 0, 1);
  content->addWidget(voice);
  auto* bell = Named(new QGroupBox(U("SMSﾒｯｾｰｼﾞ(&P):"), tsContent), "grpBellMsg");
  auto* bg = new QGridLayout(bell);
  edtBellMsg = Named(new QLineEdit(bell), "edtBellMsg");
  SetStoredByteLimit(edtBellMsg, kNetKeyTable, "BellMessage");
  btnBrwBellMsg = Dots("btnBrwBellMsg", bell);
  optBellFile = Named(new QRadioButton(U("ﾌｧｲﾙ"), bell), "optBellFile");
  optBellCode = Named(new QRadioButton(U("SMSｺｰﾄﾞ"), bell), "optBellCode");
  optBellFreeword = Named(new QRadioButton(U("文字"), bell), "optBellFreeword");
  bg->addWidget(edtBellMsg, 0, 0, 1, 3);
  bg->addWidget(btnBrwBellMsg, 0, 3);
  bg->addWidget(optBellFile, 1, 0);
  bg->addWidget(optBellCode, 1, 1);
  bg->addWidget(optBellFreeword, 1, 2);
  content->addWidget(bell);
  auto* files = new QGridLayout;
  edtMailFile = Named(new QLineEdit(tsContent), "edtMailFile");
  SetStoredByteLimit(edtMailFile, kNetKeyTable, "MailFile");
  btnRefMailFile = Dots("btnRefMailFile", tsContent);
  files->addWidget(Label("電子ﾒｰﾙﾌｧｲﾙ(&M):", edtMailFile, tsContent), 0, 0);
  files->addWidget(edtMailFile, 0, 1);
  files->addWidget(btnRefMailFile, 0, 2);
  edtAttach = Named(new QLineEdit(tsContent), "edtAttach");
  SetStoredByteLimit(edtAttach, kNetKeyTable, "MailAtach");
  btnRefAttach = Dots("btnRefAttach", tsContent);
  files->addWidget(Label("ｴｰｼﾞｪﾝﾄ送信ﾌｧｲﾙ(&C):", edtAttach, tsContent), 1, 0);
  files->addWidget(edtAttach, 1, 1);
  files->addWidget(btnRefAttach, 1, 2);
  content->addLayout(files);
  content->addStretch(1);
  Pages->addTab(tsContent, U("発信内容"));

  // ---- ﾄﾘｶﾞｰｺﾏﾝﾄﾞ
  tsCommand = Named(new QWidget, "tsCommand");
  auto* cmd = new QVBoxLayout(tsCommand);
  lvCommand = Named(new QTreeWidget(tsCommand), "lvCommand");
  lvCommand->setRootIsDecorated(false);
  lvCommand->setHeaderLabels({U("実行する契機"), U("ｺﾏﾝﾄﾞ")});
  lvCommand->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvCommand->header()->setSectionsClickable(false);
  lvCommand->setColumnWidth(0, 170);
  cmd->addWidget(Label("ｺﾏﾝﾄﾞ一覧(&C):", lvCommand, tsCommand));
  cmd->addWidget(lvCommand);
  btnCmdProp = Named(new QPushButton(U("ﾌﾟﾛﾊﾟﾃｨ(&P)..."), tsCommand), "btnCmdProp");
  auto* cmdRow = new QHBoxLayout;
  cmdRow->addStretch(1);
  cmdRow->addWidget(btnCmdProp);
  cmd->addLayout(cmdRow);
  Pages->addTab(tsCommand, U("ﾄﾘｶﾞｰｺﾏﾝﾄﾞ"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = Named(new QPushButton("OK", this), "btnOK");
  btnOK->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  for (QRadioButton* r : {optCalNone, optCalSpecify, optCalOther})
    connect(r, &QRadioButton::clicked, this, [this] { OnCalOption(); });
  for (QRadioButton* r : {optSchNone, optSchSpecify, optSchOther})
    connect(r, &QRadioButton::clicked, this, [this] { OnSchOption(); });
  connect(btnCalender, &QPushButton::clicked, this, [this] { Guarded([this] { btnCalenderClick(); }); });
  connect(btnSchedule, &QPushButton::clicked, this, [this] { Guarded([this] { btnScheduleClick(); }); });
  connect(btnRefVoice, &QPushButton::clicked, this, [this] { btnRefVoiceClick(); });
  for (QRadioButton* r : {optVoiceFile, optVoiceChar, optVoiceBellMsg})
    connect(r, &QRadioButton::clicked, this, [this] { OnVTypeItem(); });
  connect(btnBrwBellMsg, &QPushButton::clicked, this, [this] { btnBrwBellMsgClick(); });
  for (QRadioButton* r : {optBellFile, optBellCode, optBellFreeword})
    connect(r, &QRadioButton::clicked, this, [this] { OnBellMsgTypeItem(); });
  connect(btnRefMailFile, &QPushButton::clicked, this, [this] { btnRefMailFileClick(); });
  connect(btnRefAttach, &QPushButton::clicked, this, [this] { btnRefAttachClick(); });
  connect(btnCmdProp, &QPushButton::clicked, this, [this] { OnCmdProp(); });
  connect(lvCommand, &QTreeWidget::itemDoubleClicked, this, [this] { OnCmdProp(); });
  connect(chkUseMailConfirm, &QCheckBox::clicked, this, [this] { chkUseMailConfirmClick(); });
  connect(chkConfirmReply, &QCheckBox::clicked, this, [this] { chkConfirmReplyClick(); });
  connect(chkConfirmWeb, &QCheckBox::clicked, this, [this] { chkConfirmWebClick(); });
  for (QRadioButton* r : {optReplyMsgTypeString, optReplyMsgTypeFile})
    connect(r, &QRadioButton::clicked, this, [this] { OnReplyMsgTypeClick(); });
  for (QRadioButton* r : {optWebMsgTypeString, optWebMsgTypeFile})
    connect(r, &QRadioButton::clicked, this, [this] { OnWebMsgTypeClick(); });
  connect(btnReplyMsgFile, &QPushButton::clicked, this, [this] { btnReplyMsgFileClick(); });
  connect(btnWebMsgFile, &QPushButton::clicked, this, [this] { btnWebMsgFileClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(Pages, &QTabWidget::currentChanged, this, [this](int page) {
    if (switching_ || page == currentPage_) return;
    const int from = currentPage_;
    // The page being left is shown again for its check; it is left only
    // when the check passes.
    switching_ = true;
    Pages->setCurrentIndex(from);
    switching_ = false;
    if (!PagesChanging(from)) return;
    switching_ = true;
    Pages->setCurrentIndex(page);
    switching_ = false;
    currentPage_ = page;
  });
}

void TfmNetProp::FormCreate() {
  if (Net == nullptr) return;
  MailConfirmSettings = std::make_unique<TKorvMailConfirmList>();
  try {
    MailConfirmSettings->Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  UpdateControls();
  CenterOnOwner(this);
  switching_ = true;
  Pages->setCurrentWidget(tsBasic);
  switching_ = false;
  currentPage_ = Pages->currentIndex();
}

bool TfmNetProp::HasReplyAddress() const { return MailConfirmSettings && MailConfirmSettings->Count() > 0; }
bool TfmNetProp::HasWebDomain() const {
  return MailConfirmSettings && !TrimBlanks(MailConfirmSettings->WebDomainName).empty();
}

void TfmNetProp::UpdateControls() {
  LoadBasicPage();
  LoadContentPage();
  LoadCommandPage();
  LoadMailConfirmPage();
}

void TfmNetProp::UpdateData() {
  StoreBasicPage();
  StoreContentPage();
  StoreCommandPage();
  StoreMailConfirmPage();
}

bool TfmNetProp::CheckActivePage() {
  QWidget* page = Pages->currentWidget();
  if (page == tsBasic) return CheckBasicPage();
  if (page == tsContent) return CheckContentPage();
  if (page == tsMailConfirm) return CheckMailConfirmPage();
  return true;
}

bool TfmNetProp::PagesChanging(int /*from*/) { return CheckActivePage(); }

void TfmNetProp::btnOKClick() {
  if (!CheckActivePage()) return;
  UpdateData();
  accept();
}

// ---- 基本設定

void TfmNetProp::LoadBasicPage() {
  edtID->setText(Q(Net->NetId));
  SetEditWritable(edtID, Net->IsNew);
  edtComment->setText(Q(Net->Comment));
  renotifyUpDown_->SetPosition(Net->ReNotify);
  edtRenotify->setText(QString::number(Net->ReNotify));
  chkAllNotify->setChecked(Net->AllNotify);
  chkNoNotifyID->setChecked(Net->NoNotifyID);
  chkNoConfirm->setChecked(Net->NoConfirm);
  chkUseTP->setChecked(Net->UseTP);
  SetChecked(Net->CalenderType == 1 ? optCalSpecify : Net->CalenderType == 2 ? optCalOther : optCalNone);
  if (Net->CalenderType == 2) edtCalOther->setText(Q(Net->CalenderRef));
  OnCalOption();
  SetChecked(Net->ScheduleType == 1 ? optSchSpecify : Net->ScheduleType == 2 ? optSchOther : optSchNone);
  if (Net->ScheduleType == 2) edtSchOther->setText(Q(Net->ScheduleRef));
  OnSchOption();
  if (Net->Calender) {
    WorkCalender = std::make_unique<TKorvCalender>();
    WorkCalender->Assign(*Net->Calender);
  }
  if (Net->Schedule) {
    WorkSchedule = std::make_unique<TKorvSchedule>();
    WorkSchedule->Assign(*Net->Schedule);
  }
}

void TfmNetProp::OnCalOption() {
  btnCalender->setEnabled(optCalSpecify->isChecked());
  if (!optCalOther->isChecked()) edtCalOther->clear();
  edtCalOther->setEnabled(optCalOther->isChecked());
}

void TfmNetProp::OnSchOption() {
  btnSchedule->setEnabled(optSchSpecify->isChecked());
  if (!optSchOther->isChecked()) edtSchOther->clear();
  edtSchOther->setEnabled(optSchOther->isChecked());
}

void TfmNetProp::btnCalenderClick() {
  const std::string group = Net->GroupId;
  if (!WorkCalender) {
    WorkCalender = std::make_unique<TKorvCalender>();
    const std::string dir = TKorvRegDat::GetCalenderDir();
    std::string source;
    if (!Net->NetId.empty() && KorvFileExists(KorvJoinPath(dir, Net->NetId + "." + group)))
      source = KorvJoinPath(dir, Net->NetId + "." + group);
    if (source.empty()) source = FindFileNoCase(dir, "Calgrp." + group);
    if (source.empty()) source = KorvJoinPath(dir, "calgrp.000");
    WorkCalender->LoadFromFile(source);
  }
  TfmCalMain dlg(this, WorkCalender.get());
  dlg.setWindowTitle(ProductCaption(" - カレンダー"));
  dlg.exec();
}

void TfmNetProp::btnScheduleClick() {
  const std::string group = Net->GroupId;
  if (!WorkSchedule) {
    WorkSchedule = std::make_unique<TKorvSchedule>();
    const std::string dir = TKorvRegDat::GetScheduleDir();
    std::string source;
    if (!Net->NetId.empty() && KorvFileExists(KorvJoinPath(dir, Net->NetId + "." + group)))
      source = KorvJoinPath(dir, Net->NetId + "." + group);
    if (source.empty()) source = FindFileNoCase(dir, "Schgrp." + group);
    if (source.empty()) source = KorvJoinPath(dir, "schgrp.000");
    WorkSchedule->LoadFromFile(source);
  }
  TfmSchDlg dlg(this, WorkSchedule.get());
  dlg.setWindowTitle(ProductCaption(" - スケジュール"));
  dlg.exec();
}

bool TfmNetProp::CheckBasicPage() {
  if (Net->IsNew && !edtID->text().isEmpty() && !IsValidNetId(S(edtID->text()))) {
    edtID->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("連絡網IDには0001 - 9998の数値を指定して下さい"));
    return false;
  }
  const std::string count = TrimBlanks(S(edtRenotify->text()));
  int n = 0;
  if (!IsAllDigits(count) || !KorvTryStrToInt(count, n) || n < 1 || n > 30) {
    ShowWarningMessage(U("連絡網繰り返し回数には1-30の値を指定して下さい"));
    edtRenotify->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return true;
}

void TfmNetProp::StoreBasicPage() {
  Net->NetId = S(edtID->text());
  Net->Comment = S(edtComment->text());
  Net->ReNotify = renotifyUpDown_->Position();
  Net->AllNotify = chkAllNotify->isChecked();
  Net->NoNotifyID = chkNoNotifyID->isChecked();
  Net->NoConfirm = chkNoConfirm->isChecked();
  Net->UseTP = chkUseTP->isChecked();
  Net->CalenderType = optCalSpecify->isChecked() ? 1 : optCalOther->isChecked() ? 2 : 0;
  if (optCalOther->isChecked()) Net->CalenderRef = S(edtCalOther->text());
  if (WorkCalender) {
    if (!Net->Calender) Net->Calender = std::make_unique<TKorvCalender>();
    Net->Calender->Assign(*WorkCalender);
  }
  Net->ScheduleType = optSchSpecify->isChecked() ? 1 : optSchOther->isChecked() ? 2 : 0;
  if (optSchOther->isChecked()) Net->ScheduleRef = S(edtSchOther->text());
  if (WorkSchedule) {
    if (!Net->Schedule) Net->Schedule = std::make_unique<TKorvSchedule>();
    Net->Schedule->Assign(*WorkSchedule);
  }
}

// ---- 発信内容

void TfmNetProp::LoadContentPage() {
  const bool speech = IsSpeechEngineInstalled();
  optVoiceChar->setEnabled(speech);
  optVoiceBellMsg->setEnabled(speech);
  edtVoice->setText(Q(Net->Voice));
  SetChecked(Net->VoiceType == 1 ? optVoiceChar : Net->VoiceType == 2 ? optVoiceBellMsg : optVoiceFile);
  OnVTypeItem();
  edtBellMsg->setText(Q(Net->BellMessage));
  SetChecked(Net->BellMessageType == 0 ? optBellFile : Net->BellMessageType == 1 ? optBellCode : optBellFreeword);
  OnBellMsgTypeItem();
  edtMailFile->setText(Q(Net->MailFile));
  edtAttach->setText(Q(Net->MailAtach));
}

void TfmNetProp::OnVTypeItem() {
  if (optVoiceBellMsg->isChecked()) {
    btnRefVoice->setEnabled(false);
    edtVoice->clear();
    edtVoice->setEnabled(false);
    SetEditWritable(edtVoice, false);
  } else {
    btnRefVoice->setEnabled(optVoiceFile->isChecked());
    edtVoice->setEnabled(true);
    SetEditWritable(edtVoice, true);
  }
}

void TfmNetProp::OnBellMsgTypeItem() { btnBrwBellMsg->setEnabled(optBellFile->isChecked()); }

void TfmNetProp::btnRefVoiceClick() {
  TKorvTelFileDlg dlg(this);
  Browse(dlg, edtVoice);
}
void TfmNetProp::btnBrwBellMsgClick() {
  TKorvBellFileDlg dlg(this);
  Browse(dlg, edtBellMsg);
}
void TfmNetProp::btnRefMailFileClick() {
  TKorvMailFileDlg dlg(this);
  Browse(dlg, edtMailFile);
}
void TfmNetProp::btnRefAttachClick() {
  TKorvMHarborFileDlg dlg(this);
  Browse(dlg, edtAttach);
}

bool TfmNetProp::CheckContentPage() {
  auto refuse = [](QLineEdit* edit, const char* text) {
    ShowWarningMessage(U(text));
    edit->setFocus(Qt::OtherFocusReason);
    return false;
  };
  if (HoldsReservedName(S(edtVoice->text()))) return refuse(edtVoice, "このファイル名は指定できません");
  if (optBellFile->isChecked() && HoldsReservedName(S(edtBellMsg->text())))
    return refuse(edtBellMsg, "このファイル名は指定できません");
  if (optBellCode->isChecked() && !IsPhoneNumberText(S(edtBellMsg->text())))
    return refuse(edtBellMsg, "SMSメッセージが不正です");
  if (HoldsReservedName(S(edtMailFile->text()))) return refuse(edtMailFile, "このファイル名は指定できません");
  if (HoldsReservedName(S(edtAttach->text()))) return refuse(edtAttach, "このファイル名は指定できません");
  return true;
}

void TfmNetProp::StoreContentPage() {
  Net->Voice = S(edtVoice->text());
  Net->VoiceType = optVoiceChar->isChecked() ? 1 : optVoiceBellMsg->isChecked() ? 2 : 0;
  Net->BellMessage = S(edtBellMsg->text());
  Net->BellMessageType = optBellFile->isChecked() ? 0 : optBellCode->isChecked() ? 1 : 2;
  Net->MailFile = S(edtMailFile->text());
  Net->MailAtach = S(edtAttach->text());
}

// ---- ﾄﾘｶﾞｰｺﾏﾝﾄﾞ

void TfmNetProp::LoadCommandPage() {
  lvCommand->clear();
  const std::string* commands[4] = {&Net->CmdInit, &Net->CmdUser, &Net->CmdEnd, &Net->CmdNotify};
  for (int i = 0; i < 4; ++i)
    lvCommand->addTopLevelItem(new QTreeWidgetItem(QStringList{U(kTriggers[i]), Q(*commands[i])}));
}

void TfmNetProp::OnCmdProp() {
  QTreeWidgetItem* row = lvCommand->currentItem();
  if (row == nullptr || !row->isSelected()) return;
  TfmCmdDlg dlg(this);
  dlg.TriggerName = S(row->text(0));
  dlg.CommandLine = S(row->text(1));
  if (dlg.exec() == QDialog::Accepted) row->setText(1, Q(dlg.CommandLine));
}

void TfmNetProp::StoreCommandPage() {
  std::string* commands[4] = {&Net->CmdInit, &Net->CmdUser, &Net->CmdEnd, &Net->CmdNotify};
  for (int i = 0; i < 4 && i < lvCommand->topLevelItemCount(); ++i)
    *commands[i] = S(lvCommand->topLevelItem(i)->text(1));
}

// ---- ﾒｰﾙ開封確認

void TfmNetProp::LoadMailConfirmPage() {
  cbxReplyAddr->clear();
  if (MailConfirmSettings)
    for (const auto& e : *MailConfirmSettings)
      if (e) cbxReplyAddr->addItem(Q(e->MailAddress));
  chkUseMailConfirm->setChecked(Net->UseMailConfirm);
  chkConfirmReply->setChecked(Net->ConfirmReply);
  cbxReplyAddr->setCurrentIndex(-1);
  for (int i = 0; i < cbxReplyAddr->count(); ++i)
    if (S(cbxReplyAddr->itemText(i)) == Net->ReplyAddr) {
      cbxReplyAddr->setCurrentIndex(i);
      break;
    }
  edtReplyMsg->setText(Q(Net->ReplyRequestMsg));
  SetChecked(Net->ReplyRequestMsgType == 1 ? optReplyMsgTypeFile : optReplyMsgTypeString);
  chkRequestMDN->setChecked(Net->Request_MDN);
  chkConfirmWeb->setChecked(Net->ConfirmWeb);
  edtWebMsg->setText(Q(Net->WebRequestMsg));
  SetChecked(Net->WebRequestMsgType == 1 ? optWebMsgTypeFile : optWebMsgTypeString);
  if (!HasReplyAddress() && !HasWebDomain()) {
    chkUseMailConfirm->setChecked(false);
    chkUseMailConfirm->setEnabled(false);
    SetControlsEnabled(pnlConfirmReply, false);
    SetControlsEnabled(pnlConfirmWeb, false);
    SetControlsEnabled(pnlMailConfirm, false);
    return;
  }
  if (!HasReplyAddress()) {
    chkConfirmReply->setEnabled(false);
    SetControlsEnabled(pnlConfirmReply, false);
  }
  if (!HasWebDomain()) chkConfirmWeb->setEnabled(false);
  chkUseMailConfirmClick();
}

void TfmNetProp::chkUseMailConfirmClick() {
  const bool on = chkUseMailConfirm->isChecked();
  SetControlsEnabled(pnlConfirmReply, on);
  SetControlsEnabled(pnlConfirmWeb, on);
  SetControlsEnabled(pnlMailConfirm, on);
  if (!HasReplyAddress()) {
    chkConfirmReply->setEnabled(false);
    SetControlsEnabled(pnlConfirmReply, false);
  }
  if (!HasWebDomain()) {
    chkConfirmWeb->setEnabled(false);
    SetControlsEnabled(pnlConfirmWeb, false);
  }
  if (on) {
    chkConfirmReplyClick();
    chkConfirmWebClick();
  }
}

void TfmNetProp::chkConfirmReplyClick() {
  const bool on = HasReplyAddress() && chkConfirmReply->isChecked();
  SetControlsEnabled(pnlConfirmReply, on);
  if (on) OnReplyMsgTypeClick();
}

void TfmNetProp::chkConfirmWebClick() {
  const bool on = HasWebDomain() && chkConfirmWeb->isChecked();
  SetControlsEnabled(pnlConfirmWeb, on);
  if (on) OnWebMsgTypeClick();
}

void TfmNetProp::OnReplyMsgTypeClick() { btnReplyMsgFile->setEnabled(optReplyMsgTypeFile->isChecked()); }
void TfmNetProp::OnWebMsgTypeClick() { btnWebMsgFile->setEnabled(optWebMsgTypeFile->isChecked()); }

void TfmNetProp::btnReplyMsgFileClick() {
  TKorvSingleOpenDlg dlg(this, "dlgOpenMsg", U("返信要求メッセージファイルの指定"), "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
  if (dlg.Execute(edtReplyMsg->text())) edtReplyMsg->setText(dlg.FileName);
}

void TfmNetProp::btnWebMsgFileClick() {
  TKorvSingleOpenDlg dlg(this, "dlgOpenMsg", U("WEB確認メッセージファイルの指定"), "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
  if (dlg.Execute(edtWebMsg->text())) edtWebMsg->setText(dlg.FileName);
}

bool TfmNetProp::CheckMailConfirmPage() {
  if (!chkUseMailConfirm->isChecked()) return true;
  auto refuse = [](QWidget* w, const char* text) {
    ShowWarningMessage(U(text));
    w->setFocus(Qt::OtherFocusReason);
    return false;
  };
  if (!chkConfirmReply->isChecked() && !chkConfirmWeb->isChecked())
    return refuse(chkConfirmReply, "開封確認の方法を指定してください");
  if (chkConfirmReply->isChecked() && cbxReplyAddr->currentIndex() < 0)
    return refuse(cbxReplyAddr, "受信メールアドレスを指定してください");
  if (chkConfirmReply->isChecked() && optReplyMsgTypeFile->isChecked() && !edtReplyMsg->text().isEmpty() &&
      !KorvFileExists(S(edtReplyMsg->text())))
    return refuse(edtReplyMsg, "ファイルが見つかりません");
  if (chkConfirmWeb->isChecked() && optWebMsgTypeFile->isChecked() && !edtWebMsg->text().isEmpty() &&
      !KorvFileExists(S(edtWebMsg->text())))
    return refuse(edtWebMsg, "ファイルが見つかりません");
  return true;
}

void TfmNetProp::StoreMailConfirmPage() {
  Net->UseMailConfirm = chkUseMailConfirm->isChecked();
  Net->ConfirmReply = chkConfirmReply->isChecked();
  Net->ReplyAddr = cbxReplyAddr->currentIndex() < 0 ? std::string() : S(cbxReplyAddr->currentText());
  Net->ReplyRequestMsgType = optReplyMsgTypeFile->isChecked() ? 1 : 0;
  Net->ReplyRequestMsg = S(edtReplyMsg->text());
  Net->Request_MDN = chkRequestMDN->isChecked();
  Net->ConfirmWeb = chkConfirmWeb->isChecked();
  Net->WebRequestMsgType = optWebMsgTypeFile->isChecked() ? 1 : 0;
  Net->WebRequestMsg = S(edtWebMsg->text());
}

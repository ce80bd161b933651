#include "korv/agentwin/NfgDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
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

#include <cmath>

#include "envdata/envutil.h"
#include "korv/agentwin/AgentDlgs.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/updown.h"
#include "korv/forms/servicenote.h"
#include "korv/forms/tabrows.h"
#include "korv/gui/frame.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/qtext.h"
#include "korv/registry.h"
#include "procinfolib.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

QLineEdit* Edit(QWidget* parent, const char* name, int maxLength = 0) {
  auto* e = Named(new QLineEdit(parent), name);
  if (maxLength > 0) e->setMaxLength(maxLength);
  return e;
}

// A box with a "..." button beside it, in a row of the grid.
QPushButton* Browse(QGridLayout* grid, int row, const char* caption, QLineEdit* edit, const char* buttonName,
                    QWidget* parent) {
  auto* label = new QLabel(U(caption), parent);
  SetBuddy(label, edit);
  auto* button = Named(new QPushButton("...", parent), buttonName);
  grid->addWidget(label, row, 0);
  grid->addWidget(edit, row, 1);
  grid->addWidget(button, row, 2);
  return button;
}

bool TextIsInt(const QString& text, int lo, int hi) {
  const std::string t = TrimBlanks(S(text));
  if (!IsAllDigits(t) || t.size() > 9) return false;
  const int v = std::stoi(t);
  return v >= lo && v <= hi;
}

}  // namespace

korv::gui::ProgramInfo AgentWinProgram() {
  return {.name = "agentwin",
          .title = QString::fromUtf8("メッセージエージェント構成の設定"),
          .instanceName = "KorvaneAgentWinMutex",
          .needsAdmin = false};
}

TfmNfgDlg::TfmNfgDlg() : agent_(std::make_unique<TKorvAgent>()) {
  setObjectName("fmNfgDlg");
  setWindowTitle(U("メッセージエージェント構成の設定"));
  QueryService = [](KorvServiceStatus* s, uint32_t* e) { return KorvGetSrvcStatus(s, e); };
  ProcessNames = [] {
    std::vector<std::string> names;
    for (const auto& p : procinfo::GetProcessDataList()) names.push_back(p.name);
    return names;
  };
  Build();
}

TfmNfgDlg::~TfmNfgDlg() = default;

void TfmNfgDlg::Build() {
  resize(388, 337);
  auto* top = new QVBoxLayout(this);
  pgcPages = Named(new QTabWidget(this), "pgcPages");
  korv::forms::ShowWholeTabs(pgcPages);
  top->addWidget(pgcPages);
  auto* buttons = new QHBoxLayout;
  btnOK = Named(new QPushButton("OK", this), "btnOK");
  btnOK->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

  // 全般
  {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* com = new QGroupBox(U("通信設定(&M)"), page);
    auto* g = new QGridLayout(com);
    edtPort = Edit(com, "edtPort");
    edtPort->setText("35000");
    edtPassword = Edit(com, "edtPassword", 50);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtRetryNum = Edit(com, "edtRetryNum", 3);
    edtRetryInterval = Edit(com, "edtRetryInterval", 1);
    edtTimeOut = Edit(com, "edtTimeOut", 2);
    udRetryNum = new TKorvEditUpDown(edtRetryNum, "udRetryNum", 0, 100);
    udRetryInterval = new TKorvEditUpDown(edtRetryInterval, "udRetryInterval", 0, 5);
    udTimeOut = new TKorvEditUpDown(edtTimeOut, "udTimeOut", 0, 60);
    const std::pair<QLineEdit*, TKorvEditUpDown*> upDowns[] = {
        {edtRetryNum, udRetryNum}, {edtRetryInterval, udRetryInterval}, {edtTimeOut, udTimeOut}};
    const std::pair<const char*, QLineEdit*> rows[] = {{"ﾎﾟｰﾄ(&O):", edtPort},
                                                       {"送受信ﾊﾟｽﾜｰﾄﾞ(&P):", edtPassword},
                                                       {"送信ｴﾗｰ再送回数(&U):", edtRetryNum},
                                                       {"送信ｴﾗｰ再送間隔(&T):", edtRetryInterval},
                                                       {"接続タイムアウト(&C)", edtTimeOut}};
    int r = 0;
    for (const auto& [caption, edit] : rows) {
      auto* l = new QLabel(U(caption), com);
      SetBuddy(l, edit);
      g->addWidget(l, r, 0);
      g->addWidget(edit, r, 1);
      for (const auto& [e, ud] : upDowns)
        if (e == edit) g->addWidget(ud, r, 2, Qt::AlignLeft);
      ++r;
    }
    v->addWidget(com);
    auto* own = new QGroupBox(U("自局の場所(&S):"), page);
    auto* og = new QGridLayout(own);
    edtOwnAddr = Edit(own, "edtOwnAddr", 256);
    edtOwnNumber = Edit(own, "edtOwnNumber", 256);
    og->addWidget(BuddyLabel("IPｱﾄﾞﾚｽ(&I):", edtOwnAddr, own), 0, 0);
    og->addWidget(edtOwnAddr, 0, 1);
    og->addWidget(BuddyLabel("回線番号(&N):", edtOwnNumber, own), 1, 0);
    og->addWidget(edtOwnNumber, 1, 1);
    v->addWidget(own);
    pgcPages->addTab(page, U("全般"));
  }
  // ｻｰﾊﾞ
  {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* list = new QGroupBox(U("ｻｰﾊﾞ一覧(&A)"), page);
    auto* lv = new QVBoxLayout(list);
    lvAgent = Named(new QTreeWidget(list), "lvAgent");
    lvAgent->setHeaderLabels({U("機能"), U("依頼"), U("場所")});
    lvAgent->setColumnWidth(0, 100);
    lvAgent->setColumnWidth(1, 75);
    lvAgent->setColumnWidth(2, 120);
    lvAgent->setRootIsDecorated(false);
    lvAgent->setSelectionBehavior(QAbstractItemView::SelectRows);
    btnAgentProp = Named(new QPushButton(U("ﾌﾟﾛﾊﾟﾃｨ(&P)..."), list), "btnAgentProp");
    btnAgentProp->setEnabled(false);
    lv->addWidget(lvAgent);
    lv->addWidget(btnAgentProp, 0, Qt::AlignRight);
    v->addWidget(list);
    auto* inter = new QGroupBox(U("配信ｻｰﾊﾞ(&I)"), page);
    auto* ig = new QGridLayout(inter);
    edtInterAddr = Edit(inter, "edtInterAddr", 256);
    rbInterNetwork = Named(new QRadioButton(U("ﾈｯﾄﾜｰｸ"), inter), "rbInterNetwork");
    rbInterLine = Named(new QRadioButton(U("電話回線"), inter), "rbInterLine");
    rbInterNetwork->setChecked(true);
    ig->addWidget(BuddyLabel("場所(&S):", edtInterAddr, inter), 0, 0);
    ig->addWidget(edtInterAddr, 0, 1, 1, 2);
    ig->addWidget(rbInterNetwork, 1, 1);
    ig->addWidget(rbInterLine, 1, 2);
    v->addWidget(inter);
    pgcPages->addTab(page, U("ｻｰﾊﾞ"));
    connect(lvAgent, &QTreeWidget::itemSelectionChanged, this,
            [this] { btnAgentProp->setEnabled(!lvAgent->selectedItems().isEmpty()); });
    connect(lvAgent, &QTreeWidget::itemDoubleClicked, this, [this] { OnAgentItem(); });
    connect(btnAgentProp, &QPushButton::clicked, this, [this] { OnAgentItem(); });
  }
  // ﾒｯｾｰｼﾞ受信
  {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    chkRead = Named(new QCheckBox(U("自動的に読み上げる(&R)"), page), "chkRead");
    v->addWidget(chkRead);
    auto panel = [&](QCheckBox*& check, const char* checkName, const char* caption, QWidget*& pnl,
                     const char* pnlName, QLineEdit*& edit, const char* editName, const char* label, bool browse,
                     int maxLength) {
      check = Named(new QCheckBox(U(caption), page), checkName);
      v->addWidget(check);
      pnl = Named(new QWidget(page), pnlName);
      auto* g = new QGridLayout(pnl);
      edit = Edit(pnl, editName, maxLength);
      QPushButton* b = nullptr;
      if (browse) {
        b = Browse(g, 0, label, edit, (std::string("btn") + (editName + 3)).c_str(), pnl);
      } else {
        g->addWidget(BuddyLabel(label, edit, pnl), 0, 0);
        g->addWidget(edit, 0, 1);
      }
      v->addWidget(pnl);
      connect(check, &QCheckBox::toggled, pnl, [pnl](bool on) { SetControlsEnabled(pnl, on); });
      SetControlsEnabled(pnl, false);
      return b;
    };
    QPushButton* sound = panel(chkSound, "chkSound", "ｻｳﾝﾄﾞを再生する(&S)", pnlSound, "pnlSound", edtSound,
                               "edtSound", "ﾌｧｲﾙ(&W):", true, 0);
    QPushButton* command = panel(chkCommand, "chkCommand", "ｺﾏﾝﾄﾞを実行する(&C)", pnlCommand, "pnlCommand",
                                 edtCommand, "edtCommand", "ｺﾏﾝﾄﾞ(&F):", true, 0);
    panel(chkRecvNotify, "chkRecvNotify", "Messengerｻｰﾋﾞｽで受信通知を行う(&M)", pnlRecvNotify, "pnlRecvNotify",
          edtRecvNotify, "edtRecvNotify", "宛先(&A):", false, 256);
    btnSetCmexCondition = Named(new QPushButton(U("条件設定"), page), "btnSetCmexCondition");
    v->addWidget(btnSetCmexCondition, 0, Qt::AlignRight);
    pgcPages->addTab(page, U("ﾒｯｾｰｼﾞ受信"));
    auto file = [this](QLineEdit* edit, const char* filter) {
      QFileDialog d(this, U("ファイルの指定"), edit->text());
      d.setOption(QFileDialog::DontUseNativeDialog);
      d.setNameFilters(QtNameFilters(ParseFileFilter(filter)));
      d.setFileMode(QFileDialog::ExistingFile);
      if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) edit->setText(d.selectedFiles().front());
    };
    connect(sound, &QPushButton::clicked, this, [=] { file(edtSound, "WAVﾌｧｲﾙ(*.wav)|*.wav"); });
    connect(command, &QPushButton::clicked, this,
            [=] { file(edtCommand, "実行ﾌｧｲﾙ(*.exe,*.bat,*.cmd)|*.exe;*.bat;*.cmd"); });
    connect(btnSetCmexCondition, &QPushButton::clicked, this, [this] {
      TfmAgentFilter d(this);
      d.Filters = &agent_->RecvFilters;
      d.FilterType = agent_->RecvMsg_FilterType;
      if (d.exec() == QDialog::Accepted) agent_->RecvMsg_FilterType = d.FilterType;
    });
  }
  // ﾒｯｾｰｼﾞ保存
  QPushButton* msgFileDir = nullptr;
  {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* send = new QGroupBox(U("送信ﾒｯｾｰｼﾞの保存方法(&S):"), page);
    auto* sl = new QHBoxLayout(send);
    rbSendSave = Named(new QRadioButton(U("保存する"), send), "rbSendSave");
    rbSendNoSave = Named(new QRadioButton(U("保存しない"), send), "rbSendNoSave");
    rbSendSave->setChecked(true);
    sl->addWidget(rbSendSave);
    sl->addWidget(rbSendNoSave);
    v->addWidget(send);
    auto* recv = new QGroupBox(U("受信ﾒｯｾｰｼﾞの保存方法(&R):"), page);
    auto* rl = new QVBoxLayout(recv);
    chkSaveEach = Named(new QCheckBox(U("ﾒｯｾｰｼﾞ毎に保存する"), recv), "chkSaveEach");
    chkSaveInterval = Named(new QCheckBox(U("ﾒｯｾｰｼﾞをまとめて保存する"), recv), "chkSaveInterval");
    chkNoSaveMsg = Named(new QCheckBox(U("保存しない"), recv), "chkNoSaveMsg");
    rl->addWidget(chkSaveEach);
    rl->addWidget(chkSaveInterval);
    pnlInterval = Named(new QWidget(recv), "pnlInterval");
    auto* pg = new QGridLayout(pnlInterval);
    rbDay = Named(new QRadioButton(U("日ごと"), pnlInterval), "rbDay");
    rbMonth = Named(new QRadioButton(U("月ごと"), pnlInterval), "rbMonth");
    rbYear = Named(new QRadioButton(U("年ごと"), pnlInterval), "rbYear");
    rbDay->setChecked(true);
    chkNoSaveHeader = Named(new QCheckBox(U("本文だけ保存する"), pnlInterval), "chkNoSaveHeader");
    edtExtension = Edit(pnlInterval, "edtExtension");
    edtExtension->setText("log");
    edtMsgFileDir = Edit(pnlInterval, "edtMsgFileDir");
    pg->addWidget(rbDay, 0, 0);
    pg->addWidget(rbMonth, 0, 1);
    pg->addWidget(rbYear, 0, 2);
    pg->addWidget(chkNoSaveHeader, 1, 0, 1, 3);
    pg->addWidget(BuddyLabel("ﾌｧｲﾙ拡張子(&E):", edtExtension, pnlInterval), 2, 0);
    pg->addWidget(edtExtension, 2, 1);
    auto* sub = new QGridLayout;
    msgFileDir = Browse(sub, 0, "保存ﾌｫﾙﾀﾞ(&F):", edtMsgFileDir, "btnMsgFileDir", pnlInterval);
    pg->addLayout(sub, 3, 0, 1, 3);
    rl->addWidget(pnlInterval);
    rl->addWidget(chkNoSaveMsg);
    v->addWidget(recv);
    auto* box = new QGridLayout;
    edtMsgBoxDir = Edit(page, "edtMsgBoxDir");
    btnMsgBoxDir = Browse(box, 0, "ﾒｯｾｰｼﾞ記録ﾌｫﾙﾀﾞ(&B):", edtMsgBoxDir, "btnMsgBoxDir", page);
    lblMsgBoxDir = qobject_cast<QLabel*>(box->itemAtPosition(0, 0)->widget());
    lblMsgBoxDir->setObjectName("lblMsgBoxDir");
    v->addLayout(box);
    pgcPages->addTab(page, U("ﾒｯｾｰｼﾞ保存"));
    for (QCheckBox* c : {chkSaveEach, chkSaveInterval, chkNoSaveMsg})
      connect(c, &QCheckBox::toggled, this, [this] { UpdateStoragePanels(); });
  }
  // 運用形態
  {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    chkUseStandby = Named(new QCheckBox(U("このKorvaneは待機用で使用する(&P)"), page), "chkUseStandby");
    pnlStandby = Named(new QWidget(page), "pnlStandby");
    auto* g = new QGridLayout(pnlStandby);
    edtMainAddr = Edit(pnlStandby, "edtMainAddr");
    g->addWidget(BuddyLabel("本番機の場所(&M):", edtMainAddr, pnlStandby), 0, 0);
    g->addWidget(edtMainAddr, 0, 1);
    v->addWidget(chkUseStandby);
    v->addWidget(pnlStandby);
    v->addStretch();
    pgcPages->addTab(page, U("運用形態"));
    connect(chkUseStandby, &QCheckBox::toggled, pnlStandby, [this](bool on) { SetControlsEnabled(pnlStandby, on); });
    SetControlsEnabled(pnlStandby, false);
  }
  // 添付ﾌｧｲﾙ
  QPushButton *attDir = nullptr, *recvCmd = nullptr, *saveCmd = nullptr;
  {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* save = new QGroupBox(U("添付ﾌｧｲﾙの保存方法"), page);
    auto* g = new QGridLayout(save);
    edtAttDir = Edit(save, "edtAttDir");
    attDir = Browse(g, 0, "保存先ﾌｫﾙﾀﾞ(&S):", edtAttDir, "btnSaveAttFileDir", save);
    rbOrigName = Named(new QRadioButton(U("ｵﾘｼﾞﾅﾙの名称"), save), "rbOrigName");
    rbUniqueName = Named(new QRadioButton(U("ﾕﾆｰｸな名称"), save), "rbUniqueName");
    rbOrigName->setChecked(true);
    g->addWidget(BuddyLabel("保存ﾌｧｲﾙ名(&N):", rbOrigName, save), 1, 0);
    g->addWidget(rbOrigName, 1, 1);
    g->addWidget(rbUniqueName, 1, 2);
    chkOverWrite = Named(new QCheckBox(U("同名のﾌｧｲﾙは上書きする(&O)"), save), "chkOverWrite");
    chkDeleteAtt = Named(new QCheckBox(U("保存後、ﾒｯｾｰｼﾞから添付ﾌｧｲﾙを削除する"), save), "chkDeleteAtt");
    g->addWidget(chkOverWrite, 2, 0, 1, 3);
    g->addWidget(chkDeleteAtt, 3, 0, 1, 3);
    v->addWidget(save);
    auto* rc = new QGroupBox(U("添付ﾌｧｲﾙ付きﾒｯｾｰｼﾞの受信時に実行するｺﾏﾝﾄﾞ"), page);
    auto* rcg = new QGridLayout(rc);
    edtRecvAttCmd = Edit(rc, "edtRecvAttCmd");
    recvCmd = Browse(rcg, 0, "ｺﾏﾝﾄﾞ(&R):", edtRecvAttCmd, "btnRecvAttFileCmd", rc);
    v->addWidget(rc);
    auto* sc = new QGroupBox(U("添付ﾌｧｲﾙ保存時に実行するｺﾏﾝﾄﾞ"), page);
    auto* scg = new QGridLayout(sc);
    edtSaveAttCmd = Edit(sc, "edtSaveAttCmd");
    saveCmd = Browse(scg, 0, "ｺﾏﾝﾄﾞ(&V):", edtSaveAttCmd, "btnSaveAttFileCmd", sc);
    v->addWidget(sc);
    btnAttFileFilter = Named(new QPushButton(U("条件設定"), page), "btnAttFileFilter");
    v->addWidget(btnAttFileFilter, 0, Qt::AlignRight);
    pgcPages->addTab(page, U("添付ﾌｧｲﾙ"));
    auto rule = [this] { chkOverWrite->setEnabled(rbOrigName->isChecked()); };
    connect(rbOrigName, &QRadioButton::toggled, this, rule);
    connect(btnAttFileFilter, &QPushButton::clicked, this, [this] {
      TfmAgentFilter d(this);
      d.Filters = &agent_->AttFilters;
      d.FilterType = agent_->ATTF_FilterType;
      if (d.exec() == QDialog::Accepted) agent_->ATTF_FilterType = d.FilterType;
    });
  }
  auto folder = [this](QLineEdit* edit) {
    TfmFolder d(this);
    d.setDirectory(edit->text());
    if (d.exec() == QDialog::Accepted) edit->setText(Q(d.GetDirectory()));
  };
  auto command = [this](QLineEdit* edit) {
    QFileDialog d(this, U("ファイルの指定"), edit->text());
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setNameFilters(QtNameFilters(ParseFileFilter("実行ﾌｧｲﾙ(*.exe,*.bat,*.cmd)|*.exe;*.bat;*.cmd")));
    d.setFileMode(QFileDialog::ExistingFile);
    if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) edit->setText(d.selectedFiles().front());
  };
  connect(msgFileDir, &QPushButton::clicked, this, [=] { folder(edtMsgFileDir); });
  connect(btnMsgBoxDir, &QPushButton::clicked, this, [=] { folder(edtMsgBoxDir); });
  connect(attDir, &QPushButton::clicked, this, [=] { folder(edtAttDir); });
  connect(recvCmd, &QPushButton::clicked, this, [=] { command(edtRecvAttCmd); });
  connect(saveCmd, &QPushButton::clicked, this, [=] { command(edtSaveAttCmd); });
  connect(pgcPages, &QTabWidget::currentChanged, this, [this](int i) { OnPageChanged(i); });
  UpdateStoragePanels();
}

void TfmNfgDlg::UpdateStoragePanels() {
  const bool none = chkNoSaveMsg->isChecked();
  chkSaveEach->setEnabled(!none);
  chkSaveInterval->setEnabled(!none);
  SetControlsEnabled(pnlInterval, !none && chkSaveInterval->isChecked());
}

void TfmNfgDlg::Activate(uintptr_t wParam) {
  if (wParam == KORV_IPC_TO_FRONT) korv::gui::KorvApplication::BringToFront(this);
}

bool TfmNfgDlg::FormShow() {
  envReceiver_ = std::make_unique<TKorvSrvIpc>(nullptr);
  envReceiver_->OnReceive = [this](TKorvSrvIpc*, uintptr_t w, intptr_t) { Activate(w); };
  envReceiver_->CreateHandle("KorvaneKORVEnvMutex");
  {
    TKorvWaitCursor wait;
    try {
      if (!editLock_.Lock()) throw TKorvException(KorvRecordInUseText(kAgentRecord, ""));
      agent_->Load();
    } catch (const std::exception& e) {
      ShowWarningMessage(QString::fromUtf8(e.what()));
      return false;
    }
  }
  ShowPages();
  return true;
}

// ---------------------------------------------------------------------------
// Pages

void TfmNfgDlg::ShowAgentItemRow(int row) {
  QTreeWidgetItem* item = lvAgent->topLevelItem(row);
  const TKorvAgentItem* a = agent_->Get(row);
  item->setText(0, Q(a->DispName));
  item->setText(1, U(a->UseAgent ? "する" : "しない"));
  std::string places;
  for (const auto& h : *a)
    if (h) places += h->Place + " ";
  item->setText(2, Q(places));
}

void TfmNfgDlg::ShowPages() {
  TKorvAgent& a = *agent_;
  TKorvCrypt crypt;
  // General.
  edtPort->setText(Q(a.PortNo));
  edtPassword->setText(a.Password.empty() ? QString() : Q(crypt.Decode(a.Password)));
  udRetryNum->SetPosition(a.SendErrorRetryNum);
  udRetryInterval->setRange(0, 5);
  int minutes = static_cast<int>(std::ceil(a.SendErrRetryInterval / 60.0));
  if (minutes > 5) minutes = 3;
  udRetryInterval->SetPosition(minutes);
  // The stored interval needs no confirmation: only a change of it does.
  confirmedInterval_ = TrimBlanks(edtRetryInterval->text());
  udTimeOut->SetPosition(a.ConnectTimeOut / 1000);
  edtOwnAddr->setText(Q(a.OwnAddr));
  edtOwnNumber->setText(Q(a.OwnNumber));
  loadedOwnAddr_ = a.OwnAddr;
  loadedOwnNumber_ = a.OwnNumber;
  if (TrimBlanks(edtOwnAddr->text()).isEmpty()) edtOwnAddr->setText(Q(GetDefaultOwnAddress()));
  // Servers.
  lvAgent->clear();
  for (int i = 0; i < a.Count(); ++i) {
    lvAgent->addTopLevelItem(new QTreeWidgetItem);
    ShowAgentItemRow(i);
  }
  edtInterAddr->setText(Q(a.InterAddr));
  if (a.InterType == 0) rbInterNetwork->setChecked(true);
  if (a.InterType == 1) rbInterLine->setChecked(true);
  // Receive.
  chkRead->setChecked(a.DataRead);
  chkSound->setChecked(a.UseSound);
  edtSound->setText(Q(a.DataSound));
  chkCommand->setChecked(a.UseCommand);
  edtCommand->setText(Q(a.DataCommand));
  chkRecvNotify->setChecked(a.UseRecvNotify);
  edtRecvNotify->setText(Q(a.AddrRecvNotify));
  // Storage.
  if (a.CopySendOutBox == 1) rbSendSave->setChecked(true);
  if (a.CopySendOutBox == 2) rbSendNoSave->setChecked(true);
  (a.CopyInterval == 1 ? rbMonth : a.CopyInterval == 2 ? rbYear : rbDay)->setChecked(true);
  chkNoSaveHeader->setChecked(a.NoSaveHeader);
  edtExtension->setText(Q(a.MsgFileExtention));
  edtMsgFileDir->setText(Q(a.MsgFilePath));
  chkSaveEach->setChecked(a.CopyInBox == 1 || a.CopyInBox == 4);
  chkSaveInterval->setChecked(a.CopyInBox == 3 || a.CopyInBox == 4);
  chkNoSaveMsg->setChecked(a.CopyInBox == 2);
  UpdateStoragePanels();
  edtMsgBoxDir->setText(Q(a.MsgBoxPath));
  ApplyRecordFolderLock();
  // Operation.
  chkUseStandby->setChecked(a.UseStandby);
  SetControlsEnabled(pnlStandby, a.UseStandby);
  edtMainAddr->setText(Q(a.MainKorvAddr));
  // Attachments.
  edtAttDir->setText(Q(a.ATTF_SaveDir));
  chkOverWrite->setChecked(a.ATTF_SaveOverWrite);
  chkDeleteAtt->setChecked(a.ATTF_Delete_AttFile);
  edtRecvAttCmd->setText(Q(a.ATTF_RecvMsg_Command));
  edtSaveAttCmd->setText(Q(a.ATTF_SaveAttFile_Command));
  (a.ATTF_SaveFileName_Type == 2 ? rbUniqueName : rbOrigName)->setChecked(true);
  chkOverWrite->setEnabled(rbOrigName->isChecked());
  switching_ = true;
  pgcPages->setCurrentIndex(kGeneral);
  switching_ = false;
  shownPage_ = kGeneral;
}

bool TfmNfgDlg::DeskAgentInUse() const {
  try {
    TKorvRegDat regDat;
    return TKorvRegDat::GetConsolierUsed() == 1 || TKorvRegDat::GetConsolierUsedBak() == 1;
  } catch (const std::exception&) {
    return false;
  }
}

bool TfmNfgDlg::ValidatePage(int page) {
  auto refuse = [this](QWidget* focus, const QString& text) {
    focus->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(text);
    return false;
  };
  switch (page) {
    case kGeneral: {
      const std::string port = TrimBlanks(S(edtPort->text()));
      if (IsAllDigits(port) && !CheckIntegerRange(edtPort, 1, 65535, "%d-%dを指定して下さい")) return false;
      if (DeskAgentInUse() && IsDeskAgentPort(port))
        return refuse(edtPort, U("このﾎﾟｰﾄ番号は既に使用されています\n別のﾎﾟｰﾄ番号を指定してください"));
      if (!TextIsInt(edtRetryNum->text(), 0, 100))
        return refuse(edtRetryNum, U("送信エラー再送回数は 0 - 100 の値を指定してください"));
      if (!TextIsInt(edtRetryInterval->text(), 0, 5))
        return refuse(edtRetryInterval, U("送信エラー再送間隔(分)は 0 - 5 の値を指定してください"));
      if (!TextIsInt(edtTimeOut->text(), 0, 60))
        return refuse(edtTimeOut, U("接続タイムアウトは 0 - 60 の値を指定してください"));
      // Asked once for each change of the interval, not at every page change.
      const QString interval = TrimBlanks(edtRetryInterval->text());
      if (agent_->ShowIntervalConfMsg && interval != confirmedInterval_) {
        bool showAgain = true;
        TfmCnfIval d(this, interval + U("分です。"), showAgain);
        if (d.exec() != QDialog::Accepted) return false;
        agent_->ShowIntervalConfMsg = showAgain;
        confirmedInterval_ = interval;
      }
      return true;
    }
    case kServers: {
      const std::string inter = TrimBlanks(S(edtInterAddr->text()));
      if (inter.empty()) return true;
      const std::string own = TrimBlanks(S(rbInterLine->isChecked() ? edtOwnNumber->text() : edtOwnAddr->text()));
      if ((rbInterNetwork->isChecked() || rbInterLine->isChecked()) && inter == own)
        return refuse(edtInterAddr, U("自局とは違う場所を指定して下さい"));
      return true;
    }
    case kStorage:
      if (chkSaveInterval->isChecked()) {
        if (TrimBlanks(edtExtension->text()).isEmpty())
          return refuse(edtExtension, U("ファイル拡張子を指定してください"));
        if (TrimBlanks(edtMsgFileDir->text()).isEmpty())
          return refuse(edtMsgFileDir, U("保存フォルダ名を指定してください"));
      }
      if (TrimBlanks(edtMsgBoxDir->text()).isEmpty())
        return refuse(edtMsgBoxDir, U("メッセージ記録フォルダ名を指定してください"));
      return true;
    case kOperation:
      if (!chkUseStandby->isChecked()) return true;
      if (TrimBlanks(edtMainAddr->text()).isEmpty()) return refuse(edtMainAddr, U("本番機の場所を指定してください"));
      if (IsSamePlaceAsOwn(TrimBlanks(S(edtMainAddr->text()))))
        return refuse(edtMainAddr, U("自局とは違う場所を指定して下さい"));
      return true;
    default:
      return true;
  }
}

void TfmNfgDlg::OnPageChanged(int index) {
  if (switching_) return;
  switching_ = true;
  pgcPages->setCurrentIndex(shownPage_);
  switching_ = false;
  if (!ValidatePage(shownPage_)) return;
  switching_ = true;
  pgcPages->setCurrentIndex(index);
  switching_ = false;
  shownPage_ = index;
}

void TfmNfgDlg::OnAgentItem() {
  QTreeWidgetItem* item = lvAgent->currentItem();
  if (!item || !item->isSelected()) return;
  const int row = lvAgent->indexOfTopLevelItem(item);
  TfmAgentProp d(this, agent_->Get(row));
  d.OwnAddr = TrimBlanks(S(edtOwnAddr->text()));
  d.OwnNumber = TrimBlanks(S(edtOwnNumber->text()));
  const int r = RunPropDialog ? RunPropDialog(d) : d.exec();
  if (r == QDialog::Accepted) ShowAgentItemRow(row);
}

void TfmNfgDlg::StoreGeneral() {
  TKorvAgent& a = *agent_;
  a.PortNo = TrimBlanks(S(edtPort->text()));
  a.PortService = !IsAllDigits(a.PortNo);
  a.Password = TKorvCrypt().Encode(S(edtPassword->text()));
  a.SendErrorRetryNum = udRetryNum->Position();
  a.SendErrRetryInterval = udRetryInterval->Position() * 60;
  a.ConnectTimeOut = udTimeOut->Position() * 1000;
  a.OwnAddr = S(edtOwnAddr->text());
  a.OwnNumber = S(edtOwnNumber->text());
}

void TfmNfgDlg::StoreServers() {
  agent_->InterAddr = TrimBlanks(S(edtInterAddr->text()));
  if (rbInterNetwork->isChecked()) agent_->InterType = 0;
  if (rbInterLine->isChecked()) agent_->InterType = 1;
}

void TfmNfgDlg::StoreReceive() {
  TKorvAgent& a = *agent_;
  a.DataRead = chkRead->isChecked();
  a.UseSound = chkSound->isChecked();
  a.DataSound = TrimBlanks(S(edtSound->text()));
  a.UseCommand = chkCommand->isChecked();
  a.DataCommand = TrimBlanks(S(edtCommand->text()));
  a.UseRecvNotify = chkRecvNotify->isChecked();
  a.AddrRecvNotify = TrimBlanks(S(edtRecvNotify->text()));
}

void TfmNfgDlg::StoreOperation() {
  agent_->UseStandby = chkUseStandby->isChecked();
  agent_->MainKorvAddr = S(edtMainAddr->text());
}

void TfmNfgDlg::StoreAttachment() {
  TKorvAgent& a = *agent_;
  a.ATTF_SaveDir = S(edtAttDir->text());
  a.ATTF_SaveOverWrite = chkOverWrite->isChecked();
  a.ATTF_Delete_AttFile = chkDeleteAtt->isChecked();
  a.ATTF_RecvMsg_Command = S(edtRecvAttCmd->text());
  a.ATTF_SaveAttFile_Command = S(edtSaveAttCmd->text());
  a.ATTF_SaveFileName_Type = rbOrigName->isChecked() ? 1 : 2;
}

bool TfmNfgDlg::StoreStorage() {
  TKorvAgent& a = *agent_;
  if (!TrimBlanks(edtMsgFileDir->text()).isEmpty() && !EnsureFolder(S(edtMsgFileDir->text()))) return false;
  a.MsgFilePath = S(edtMsgFileDir->text());
  const std::string box = S(edtMsgBoxDir->text());
  if (box != a.MsgBoxPath) {
    if (!MoveMessageBoxFolder(box)) return false;
  } else if (!EnsureMessageBoxFolders(a.MsgBoxPath)) {
    return false;
  }
  a.MsgBoxPath = box;
  if (rbSendNoSave->isChecked()) a.CopySendOutBox = 2;
  if (rbSendSave->isChecked()) a.CopySendOutBox = 1;
  a.CopyInBox = chkNoSaveMsg->isChecked()
                    ? 2
                    : (chkSaveEach->isChecked() ? 1 : 0) + (chkSaveInterval->isChecked() ? 3 : 0);
  a.CopyInterval = rbMonth->isChecked() ? 1 : rbYear->isChecked() ? 2 : 0;
  a.NoSaveHeader = chkNoSaveHeader->isChecked();
  a.MsgFileExtention = S(edtExtension->text());
  return true;
}

void TfmNfgDlg::btnOkClick() {
  if (!ValidatePage(pgcPages->currentIndex())) return;
  try {
    StoreGeneral();
    StoreServers();
    StoreReceive();
    StoreOperation();
    StoreAttachment();
    if (!StoreStorage()) return;
    agent_->Save();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  korv::forms::TellServiceWaits({}, QueryService);  // the agent takes its settings at its start
  closing_ = true;
  accept();
}

void TfmNfgDlg::btnCancelClick() {
  if (TrimBlanks(loadedOwnAddr_).empty() && TrimBlanks(loadedOwnNumber_).empty() &&
      !ShowConfirmMessage(U("自局の場所が設定されていません\n終了してよろしいですか?"), false))
    return;
  if (!CanCloseWindow()) return;
  closing_ = true;
  QDialog::reject();
}

void TfmNfgDlg::reject() { btnCancelClick(); }

void TfmNfgDlg::closeEvent(QCloseEvent* event) {
  if (closing_ || CanCloseWindow()) {
    closing_ = true;
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();
}

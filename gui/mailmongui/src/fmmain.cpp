/*
 * Runs the window that edits one mail watching account, from loading its file to saving it.
 * FormCreate comes first: it makes account_, takes the edit lock for an existing account, fills
 * the shared lists and then shows account and filters in the controls. Most values stay in the
 * controls until btnOKClick collects them, but protocol, authentication, credentials, calendar,
 * schedule and the default filter go straight into account_. The filter rows work on copies owned
 * by rowFilters_, which StoreFilters writes back in row order. After a successful save the main
 * window and the service are told.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

#include "MailMonRules.h"
#include "iplib.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/servicenote.h"
#include "korv/gui/frame.h"
#include "korv/mailmongui/mailmongui.h"
#include "korv/mondlg/clientcreds.h"
#include "korv/mondlg/pop3serv.h"
#include "korvpop3/logintest.h"
#include "monhelper.h"

namespace fs = std::filesystem;

// State shared beyond this window object. FormCreate fills the user groups, notify groups and
// confirm list, while the monitor kind and current password follow the controls as the user works,
// before anything is saved.
TMailMonShared MailMonShared;

// Both sides of the "come to front" message build the name here: FormCreate sends to it and
// CreateReceiver listens on it. A change of the format has to reach both at once.
std::string MakeEditLockName(const std::string& fileKey) { return std::string(kMailMonRecord.LockPrefix) + fileKey; }

// Accepts exactly four ASCII digits: "0012" passes, "12" and "00a2" do not. FormCreate puts the
// key into a file name, so this test is what keeps path characters from the command line out of
// it.
bool IsAccountKey(const std::string& text) {
  if (text.size() != 4) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

namespace {

QLineEdit* Edit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setMaxLength(maxLength);
  return e;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(name);
  return b;
}

QRadioButton* Radio(QWidget* parent, const char* name, const char* caption) {
  auto* r = new QRadioButton(QString::fromUtf8(caption), parent);
  r->setObjectName(name);
  return r;
}

QString U(const char* s) { return QString::fromUtf8(s); }
// Used for tests such as "is it blank", so that a field holding just spaces counts as empty.
std::string Trimmed(const QLineEdit* e) { return e->text().trimmed().toStdString(); }

}  // namespace

// Builds the empty window. No account exists yet at this point, so the builders must not read
// account_; the values come with FormCreate.
TfmMailMonMain::TfmMailMonMain() : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint) {
  setObjectName("fmMailMonMain");
  auto* top = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  top->addWidget(pcMain);
  BuildGeneralPage();
  BuildFilterPage();
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOK = Button(this, "btnOK", "OK");
  btnOK->setDefault(true);
  btnCancel = Button(this, "btnCancel", "キャンセル");
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  top->addLayout(row);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A page is left only when it passes its check.
  connect(pcMain, &QTabWidget::currentChanged, this, [this](int index) {
    // Turning the page back below emits currentChanged again; this flag stops that inner call from
    // running the check a second time.
    if (switching_) return;
    // currentChanged arrives after the switch has happened, so a failed check has to move back to
    // shownPage_. Only the way from the general page to the filter page is checked; going back is
    // free.
    if (index == pcMain->indexOf(tabFilter) && shownPage_ == pcMain->indexOf(tabGeneral) && !CheckGeneralPage()) {
      switching_ = true;
      pcMain->setCurrentIndex(shownPage_);
      switching_ = false;
      return;
    }
    // Remembers the page that was accepted. It is not updated after a refused switch, which is why
    // setCurrentIndex above can use it as the way back.
    shownPage_ = index;
  });
}

TfmMailMonMain::~TfmMailMonMain() {
  // The receiver's callback captures this window. Deleting it in the destructor body ends it while
  // the members are still alive. For a new account, or after a failed CreateHandle, the pointer is
  // null and delete does nothing.
  delete receiver_;
  receiver_ = nullptr;
}

// Lays out the account page and connects its handlers. Initial values set here are placeholders
// until ShowAccount runs.
void TfmMailMonMain::BuildGeneralPage() {
  tabGeneral = new QWidget(pcMain);
  tabGeneral->setObjectName("tabGeneral");
  pcMain->addTab(tabGeneral, U("全般"));
  auto* v = new QVBoxLayout(tabGeneral);
  auto* form = new QFormLayout;
  edtMlMonID = Edit(tabGeneral, "edtMlMonID", 50);
  edtComment = Edit(tabGeneral, "edtComment", 100);
  form->addRow(U("ｱｶｳﾝﾄ名(&G):"), edtMlMonID);
  form->addRow(U("説明(&C):"), edtComment);
  v->addLayout(form);
  auto* target = new QGroupBox(U("監視先(&E):"), tabGeneral);
  auto* tf = new QFormLayout(target);
  edtPop3MailAddr = Edit(target, "edtPop3MailAddr", 256);
  tf->addRow(U("ﾒｰﾙｱﾄﾞﾚｽ(&M):"), edtPop3MailAddr);
  v->addWidget(target);
  btnMailServ = Button(tabGeneral, "btnMailServ", "ﾒｰﾙｻｰﾊﾞの監視設定");
  btnMailServ->hide();
  auto* kind = new QGroupBox(U("監視種別(&K)"), tabGeneral);
  auto* kv = new QHBoxLayout(kind);
  // Each pair of radio buttons on this page gets its own group box as parent. Qt makes radio
  // buttons exclusive per parent, so monitor kind, calendar and schedule can be chosen
  // independently.
  optSendMail = Radio(kind, "optSendMail", "ﾘｱﾙﾀｲﾑ監視(&S)");
  optRecvMail = Radio(kind, "optRecvMail", "POP3監視(&P)");
  kv->addWidget(optSendMail);
  kv->addWidget(optRecvMail);
  kv->addStretch(1);
  v->addWidget(kind);
  auto* keep = new QHBoxLayout;
  chkDelMail = new QCheckBox(U("受信ﾒｰﾙをｻｰﾊﾞに残す(&D)"), tabGeneral);
  chkDelMail->setObjectName("chkDelMail");
  pnlDelMailDay = new QWidget(tabGeneral);
  pnlDelMailDay->setObjectName("pnlDelMailDay");
  auto* pd = new QHBoxLayout(pnlDelMailDay);
  pd->setContentsMargins(0, 0, 0, 0);
  edtDelMailDay = new QSpinBox(pnlDelMailDay);
  edtDelMailDay->setObjectName("edtDelMailDay");
  // CheckGeneralPage tests the same limits, 0 to 30, and names them in its message; a change here
  // belongs there too.
  edtDelMailDay->setRange(0, 30);
  edtDelMailDay->setValue(1);
  pd->addWidget(edtDelMailDay);
  auto* days = new QLabel(U("日後に削除する(&Y)"), pnlDelMailDay);
  SetBuddy(days, edtDelMailDay);
  pd->addWidget(days);
  keep->addWidget(chkDelMail);
  keep->addWidget(pnlDelMailDay);
  keep->addSpacing(16);
  // Beside the kept mail: the page fits a 768-pixel screen.
  chkSaveMail = new QCheckBox(U("ﾒｰﾙを受信箱に保存(&J)"), tabGeneral);
  chkSaveMail->setObjectName("chkSaveMail");
  keep->addWidget(chkSaveMail);
  keep->addStretch(1);
  v->addLayout(keep);

  grpMailServ = new QGroupBox(U("ﾒｰﾙｻｰﾊﾞの監視設定(&F)"), tabGeneral);
  grpMailServ->setObjectName("grpMailServ");
  auto* g = new QGridLayout(grpMailServ);
  int r = 0;
  edtPop3MonInterval = Edit(grpMailServ, "edtPop3MonInterval", 8);
  g->addWidget(BuddyLabel(U("監視間隔(&I):"), edtPop3MonInterval, grpMailServ), r, 0);
  cbxPop3MonInterval = new QComboBox(grpMailServ);
  cbxPop3MonInterval->setObjectName("cbxPop3MonInterval");
  // The position is the stored value: 0 minutes, 1 hours, 2 seconds. IntervalMin and IntervalMax
  // rely on this order, so new units can only go at the end.
  cbxPop3MonInterval->addItems({U("分毎"), U("時間毎"), U("秒毎")});
  g->addWidget(edtPop3MonInterval, r, 1);
  g->addWidget(cbxPop3MonInterval, r++, 2);
  edtServName = Edit(grpMailServ, "edtServName", 256);
  g->addWidget(BuddyLabel(U("ｻｰﾊﾞ(&R):"), edtServName, grpMailServ), r, 0);
  g->addWidget(edtServName, r++, 1, 1, 2);
  cbxProtocol = new QComboBox(grpMailServ);
  cbxProtocol->setObjectName("cbxProtocol");
  // The position is stored as Protocol. Index 0, plain POP3, is the case that the enabling rules
  // single out; the other two are treated alike there.
  cbxProtocol->addItems({"POP3", "POP3S", "POP3+STLS"});
  g->addWidget(BuddyLabel(U("通信ﾌﾟﾛﾄｺﾙ(&O)"), cbxProtocol, grpMailServ), r, 0);
  g->addWidget(cbxProtocol, r, 1);
  // The caption says "do not verify", the opposite of the stored flag. ShowAccount and
  // StoreAccount therefore both negate it.
  chkVerifyServerCert = new QCheckBox(U("ｻｰﾊﾞ証明書を検証しない(&V)"), grpMailServ);
  chkVerifyServerCert->setObjectName("chkVerifyServerCert");
  g->addWidget(chkVerifyServerCert, r++, 2);
  edtPort = Edit(grpMailServ, "edtPort", 128);
  edtPort->setText("110");
  g->addWidget(BuddyLabel(U("ﾎﾟｰﾄ番号(&T):"), edtPort, grpMailServ), r, 0);
  g->addWidget(edtPort, r++, 1);
  cbxAuthMech = new QComboBox(grpMailServ);
  cbxAuthMech->setObjectName("cbxAuthMech");
  // Index 0 is basic authentication with a password, index 1 is OAuth2 with the Exchange client
  // credentials.
  cbxAuthMech->addItems({U("基本"), "OAuth2"});
  g->addWidget(BuddyLabel(U("認証方法(&U):"), cbxAuthMech, grpMailServ), r, 0);
  g->addWidget(cbxAuthMech, r, 1);
  btnExchangeSetting = Button(grpMailServ, "btnExchangeSetting", "Exchangeｸﾗｲｱﾝﾄ資格情報の設定");
  g->addWidget(btnExchangeSetting, r++, 2);
  edtAccount = Edit(grpMailServ, "edtAccount", 256);
  g->addWidget(BuddyLabel(U("ｱｶｳﾝﾄ(&A):"), edtAccount, grpMailServ), r, 0);
  g->addWidget(edtAccount, r++, 1, 1, 2);
  // Kept as a member, unlike the other labels, because it is greyed together with the password
  // field under OAuth2.
  lblPassword = new QLabel(U("ﾊﾟｽﾜｰﾄﾞ(&W):"), grpMailServ);
  g->addWidget(lblPassword, r, 0);
  edtPassword = Edit(grpMailServ, "edtPassword", 256);
  edtPassword->setEchoMode(QLineEdit::Password);
  SetBuddy(lblPassword, edtPassword);
  g->addWidget(edtPassword, r++, 1, 1, 2);
  chkUseAPOP = new QCheckBox(U("ｾｷｭﾘﾃｨで保護されたﾊﾟｽﾜｰﾄﾞでﾛｸﾞｲﾝする(&L)"), grpMailServ);
  chkUseAPOP->setObjectName("chkUseAPOP");
  g->addWidget(chkUseAPOP, r, 0, 1, 2);
  btnLoginTest = Button(grpMailServ, "btnLoginTest", "ﾛｸﾞｲﾝのﾃｽﾄ");
  g->addWidget(btnLoginTest, r++, 2);
  v->addWidget(grpMailServ);

  auto* cs = new QHBoxLayout;
  auto* cal = new QGroupBox(U("ｶﾚﾝﾀﾞｰ(&N):"), tabGeneral);
  auto* cl = new QHBoxLayout(cal);
  optMlMonNoCal = Radio(cal, "optMlMonNoCal", "指定しない");
  optMlMonCal = Radio(cal, "optMlMonCal", "個別に設定");
  btnMlMonCal = Button(cal, "btnMlMonCal", "設定(&Q)...");
  cl->addWidget(optMlMonNoCal);
  cl->addWidget(optMlMonCal);
  cl->addWidget(btnMlMonCal);
  auto* sch = new QGroupBox(U("ｽｹｼﾞｭｰﾙ(&H):"), tabGeneral);
  auto* sl = new QHBoxLayout(sch);
  optMlMonNoSch = Radio(sch, "optMlMonNoSch", "指定しない");
  optMlMonSch = Radio(sch, "optMlMonSch", "個別に設定");
  btnMlMonSch = Button(sch, "btnMlMonSch", "設定(&V)...");
  sl->addWidget(optMlMonNoSch);
  sl->addWidget(optMlMonSch);
  sl->addWidget(btnMlMonSch);
  cs->addWidget(cal);
  cs->addWidget(sch);
  v->addLayout(cs);

  // clicked and activated are emitted for user actions, not when code sets a value. ShowAccount
  // can therefore fill the controls in any order and must call the handlers itself afterwards.
  connect(optSendMail, &QRadioButton::clicked, this, [this] { optMonTypeClick(); });
  connect(optRecvMail, &QRadioButton::clicked, this, [this] { optMonTypeClick(); });
  connect(chkDelMail, &QCheckBox::clicked, this, [this] { chkDelMailClick(); });
  connect(cbxPop3MonInterval, qOverload<int>(&QComboBox::activated), this, [this] { cbxPop3MonIntervalSelect(); });
  connect(cbxProtocol, qOverload<int>(&QComboBox::activated), this, [this] { cbxProtocolSelect(); });
  connect(cbxAuthMech, qOverload<int>(&QComboBox::activated), this, [this] { cbxAuthMechSelect(); });
  connect(edtPassword, &QLineEdit::editingFinished, this, [this] { edtPasswordExit(); });
  connect(optMlMonNoCal, &QRadioButton::clicked, this, [this] { OnMailMonCalClick(); });
  connect(optMlMonCal, &QRadioButton::clicked, this, [this] { OnMailMonCalClick(); });
  connect(optMlMonNoSch, &QRadioButton::clicked, this, [this] { OnMailMonSchClick(); });
  connect(optMlMonSch, &QRadioButton::clicked, this, [this] { OnMailMonSchClick(); });
  connect(btnMlMonCal, &QPushButton::clicked, this, [this] { btnMlMonCalClick(); });
  connect(btnMlMonSch, &QPushButton::clicked, this, [this] { btnMlMonSchClick(); });
  connect(btnExchangeSetting, &QPushButton::clicked, this, [this] { btnExchangeSettingClick(); });
  connect(btnLoginTest, &QPushButton::clicked, this, [this] { btnLoginTestClick(); });
  connect(btnMailServ, &QPushButton::clicked, this, [this] { btnMailServClick(); });
}

// Builds the rule list, its buttons and the context menu. Buttons and menu entries share the same
// handlers, so both ways behave alike.
void TfmMailMonMain::BuildFilterPage() {
  tabFilter = new QWidget(pcMain);
  tabFilter->setObjectName("tabFilter");
  pcMain->addTab(tabFilter, U("ﾌｨﾙﾀﾘﾝｸﾞ"));
  auto* v = new QVBoxLayout(tabFilter);
  auto* list = new QGroupBox(U("通知条件一覧(&L):"), tabFilter);
  auto* lv = new QHBoxLayout(list);
  lvFilter = new QTreeWidget(list);
  lvFilter->setObjectName("lvFilter");
  lvFilter->setRootIsDecorated(false);
  lvFilter->setHeaderLabels({U("ﾌｨﾙﾀﾘﾝｸﾞ")});
  // Several rows can be selected for deletion. Properties, copy and move work on the first entry
  // of the selection.
  lvFilter->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvFilter->setContextMenuPolicy(Qt::CustomContextMenu);
  lv->addWidget(lvFilter, 1);
  auto* bv = new QVBoxLayout;
  btnFilterProp = Button(list, "btnFilterProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)...");
  btnFilterAdd = Button(list, "btnFilterAdd", "追加(&A)...");
  btnFilterDelete = Button(list, "btnFilterDelete", "削除(&D)...");
  btnFilterUp = Button(list, "btnFilterUp", "↑");
  btnFilterDown = Button(list, "btnFilterDown", "↓");
  for (auto* b : {btnFilterProp, btnFilterAdd, btnFilterDelete, btnFilterUp, btnFilterDown}) bv->addWidget(b);
  bv->addStretch(1);
  lv->addLayout(bv);
  v->addWidget(list, 1);
  auto* def = new QGroupBox(U("条件に該当しないﾒｰﾙの扱い(&J):"), tabFilter);
  auto* dv = new QHBoxLayout(def);
  btnDefaultFilter = Button(def, "btnDefaultFilter", "条件に該当しないメールの通知方法を設定(&E)");
  dv->addWidget(btnDefaultFilter);
  dv->addStretch(1);
  v->addWidget(def);
  pmFilter = new QMenu(this);
  menuFilterProp = pmFilter->addAction(U("ﾌﾟﾛﾊﾟﾃｨ"));
  menuFilterDelete = pmFilter->addAction(U("削除"));
  menuFilterCopy = pmFilter->addAction(U("ｺﾋﾟｰ"));
  // The position of the menu request is relative to the viewport of the list, not to the list
  // itself, so it is mapped through the viewport; otherwise the header height would shift the
  // menu.
  connect(lvFilter, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmFilter->popup(lvFilter->viewport()->mapToGlobal(p)); });
  connect(lvFilter, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateFilterButtons(); });
  connect(lvFilter, &QTreeWidget::itemDoubleClicked, this, [this] { btnFilterPropClick(); });
  connect(btnFilterProp, &QPushButton::clicked, this, [this] { btnFilterPropClick(); });
  connect(menuFilterProp, &QAction::triggered, this, [this] { btnFilterPropClick(); });
  connect(btnFilterAdd, &QPushButton::clicked, this, [this] { btnFilterAddClick(); });
  connect(btnFilterDelete, &QPushButton::clicked, this, [this] { btnFilterDeleteClick(); });
  connect(menuFilterDelete, &QAction::triggered, this, [this] { btnFilterDeleteClick(); });
  connect(btnFilterUp, &QPushButton::clicked, this, [this] { btnFilterUpClick(); });
  connect(btnFilterDown, &QPushButton::clicked, this, [this] { btnFilterDownClick(); });
  connect(menuFilterCopy, &QAction::triggered, this, [this] { menuFilterCopyClick(); });
  connect(btnDefaultFilter, &QPushButton::clicked, this, [this] { btnDefaultFilterClick(); });
}

// ---------------------------------------------------------------------------
// Start-up

bool TfmMailMonMain::FormCreate(const std::vector<std::string>& args) {
  KorvSetApplicationTitle(U("メール受信監視の設定"));
  try {
    regDat_ = std::make_unique<TKorvRegDat>();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    exitCode_ = 1;
    return false;
  }
  {
    TKorvMax max;
    max.Load();
    // The limit for POP3 accounts is read once here and used twice: by ShowAccount to grey the
    // option and by btnOKClick before saving.
    pop3Max_ = max.POP3MonGroupMax;
  }
  account_ = std::make_unique<TKorvMailMonItem>();
  if (args.size() == 1) {
    const std::string& key = args[0];
    if (IsAccountKey(key)) {
      // The lock is taken before the file is read, so that no other editor can change the account
      // in between. It lives in a local pointer and moves to lock_ only after a successful load;
      // on any other way out it is released with the pointer.
      auto lock = std::make_unique<TKorvEditLock>(kMailMonRecord, key);
      if (!lock->Lock()) {
        if (Log) Log("account " + key + " is being edited elsewhere");
        // The other editor of this account comes to the front.
        TKorvCliIpc::Send(MakeEditLockName(key), KORV_IPC_TO_FRONT, 0);
        ShowWarningMessage(QString::fromUtf8("%1 は他で編集中です").arg(QString::fromStdString(key)));
        exitCode_ = 0;
        return false;
      }
      // For key "0012" this gives MAL0012.dat in the mail check folder, the same form btnOKClick
      // uses for an existing account.
      const std::string path = TKorvRegDat::GetMailChkDir() + "/MAL" + key + ".dat";
      if (fs::exists(path)) {
        try {
          account_->LoadFromFile(path);
        } catch (const std::exception& e) {
          ShowErrorMessage(QString::fromUtf8(e.what()));
          exitCode_ = 1;
          return false;
        }
        // Set only after the load has succeeded. From here on the name is read-only, the receiver
        // is created and saving goes to the same file without the overwrite question.
        newAccount_ = false;
        lock_ = std::move(lock);
      }
    }
    // Anything else, or a key without its file: a new account under a
    // freshly drawn key (never a file named by what was typed).
  }
  const QString caption = account_->Account.empty()
                              ? U("メール監視 - 新規")
                              : U("メール監視 - ") + QString::fromStdString(account_->Account);
  setWindowTitle(caption);
  KorvSetApplicationTitle(caption);
  TKorvMailMonList list(TKorvRegDat::GetMailChkDir());
  list.LoadSettings();
  // The value 2 switches off saving to the inbox for all accounts. It has to be known before
  // ShowAccount, which greys the check box accordingly.
  MailMonShared.CanSaveRecvMail = list.SaveRecvMail != 2;
  GetUserInfo();
  GetNetInfo();
  // The object exists before the load is tried. If reading fails, the user sees the message and
  // the window still opens with a non-null list.
  MailMonShared.MailConfirmList = std::make_unique<TKorvMailConfirmList>();
  try {
    MailMonShared.MailConfirmList->Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  ShowAccount();
  ShowFilters();
  // An existing account has its edit lock, and other editors that fail to get it send their
  // message to this receiver. A new account holds no lock, so nobody would look for it.
  if (!newAccount_) CreateReceiver();
  pcMain->setCurrentWidget(tabGeneral);
  (newAccount_ ? edtMlMonID : edtComment)->setFocus();
  return true;
}

// Replaces the shared user groups with a fresh read. Pointers taken from the earlier list are
// invalid afterwards. Exceptions go to the caller, which still finds a non-null list because it
// was assigned before loading.
void ReloadMailMonUserGroups() {
  MailMonShared.UserGroups = std::make_unique<TKorvUserGroupList>();
  // Reading never makes the user group file: without one there are no users.
  if (fs::exists(TKorvRegDat::GetGroupDir() + "/usergrp.dat")) MailMonShared.UserGroups->Load(0);
  for (int i = 0; i < MailMonShared.UserGroups->Count(); ++i) MailMonShared.UserGroups->GetItem(i)->Load();
}

// Loads the user groups and counts the users who have a mail address. A read error is shown and
// the count goes on with the groups that are there.
void TfmMailMonMain::GetUserInfo() {
  TKorvGUILog log("$guidebug", "", "TfmMailMonMain::GetUserInfo");
  QElapsedTimer t;
  t.start();
  try {
    ReloadMailMonUserGroups();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  log.Write("End UserLoading(expendedtime=%d(ms))", static_cast<int>(t.elapsed()));
  int n = 0;
  for (int i = 0; i < MailMonShared.UserGroups->Count(); ++i) {
    const TKorvNetUserList* g = MailMonShared.UserGroups->GetItem(i);
    for (int j = 0; j < g->Count(); ++j) {
      bool mail = false;
      // One non-empty address is enough, and a user counts once however many there are: the
      // addresses "", "a", "b" add 1 to the total, an all-empty set adds 0.
      for (const auto& a : g->GetUser(j)->MailAddress) mail = mail || !a.empty();
      if (mail) ++n;
    }
  }
  MailMonShared.MailUserCount = n;
  // The timer is not restarted, so this figure includes the loading time logged above.
  log.Write("End Counting user, having mailaddr(expended time=%d(ms))", static_cast<int>(t.elapsed()));
}

void TfmMailMonMain::GetNetInfo() {
  TKorvGUILog log("$guidebug", "", "TfmMailMonMain::GetNetInfo");
  QElapsedTimer t;
  t.start();
  MailMonShared.NotifyGroups = std::make_unique<TKorvGroupList>();
  const std::string folder = TKorvRegDat::GetGroupDir();
  try {
    // All groups are loaded in one try block. An exception in one of them ends the loop; the
    // groups before it keep their data, and the rest stay in the list without it.
    MailMonShared.NotifyGroups->LoadFromDir(folder);
    for (int i = 0; i < MailMonShared.NotifyGroups->Count(); ++i)
      MailMonShared.NotifyGroups->Get(i)->LoadNetViews(folder);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  log.Write("End NetLoading(expendedtime=%d(ms))", static_cast<int>(t.elapsed()));
}

// Makes this window reachable for a second editor of the same account. If the handle cannot be
// created the window works as usual, just without being called to the front, so no message is
// shown.
void TfmMailMonMain::CreateReceiver() {
  auto* r = new TKorvSrvIpc(this);
  if (!r->CreateHandle(MakeEditLockName(account_->FileKey))) {
    delete r;
    return;
  }
  r->OnReceive = [this](TKorvSrvIpc*, uintptr_t wParam, intptr_t lParam) {
    if (Log) Log("message 1124 wParam=" + std::to_string(wParam) + " lParam=" + std::to_string(lParam));
    if (wParam == KORV_IPC_TO_FRONT) korv::gui::KorvApplication::BringToFront(this);
  };
  // Stored only once the handle exists, so a non-null receiver_ is one that is listening.
  receiver_ = r;
}

// ---------------------------------------------------------------------------
// Controls

void TfmMailMonMain::ShowAccount() {
  const TKorvMailMonItem& a = *account_;
  // The name can be entered only for a new account.
  SetEditWritable(edtMlMonID, newAccount_);
  edtMlMonID->setText(QString::fromStdString(a.Account));
  edtComment->setText(QString::fromStdString(a.Comment));
  edtPop3MailAddr->setText(QString::fromStdString(a.MailAddress));
  (a.MonitorType == 1 ? optRecvMail : optSendMail)->setChecked(true);
  // The box says "leave on server" while the field says "delete", hence the negation; StoreAccount
  // turns it back.
  chkDelMail->setChecked(!a.DeleteServerMail);
  edtDelMailDay->setValue(a.DeleteServerMailDay);
  chkSaveMail->setChecked(a.SaveReceivedMail);
  chkSaveMail->setEnabled(MailMonShared.CanSaveRecvMail);
  edtPop3MonInterval->setText(QString::number(a.MailReceiveInterval));
  // A stored unit outside 0 to 2 is shown as minutes: a 5 in the file selects index 0 rather than
  // leaving the box without a selection.
  cbxPop3MonInterval->setCurrentIndex(a.MailReceiveIntervalType >= 0 && a.MailReceiveIntervalType <= 2
                                          ? a.MailReceiveIntervalType
                                          : 0);
  edtServName->setText(QString::fromStdString(a.POP3address));
  cbxProtocol->setCurrentIndex(a.Protocol >= 0 && a.Protocol <= 2 ? a.Protocol : 0);
  chkVerifyServerCert->setChecked(!a.VerifySeverCert);
  edtPort->setText(QString::fromStdString(a.POP3PortNumber));
  edtAccount->setText(QString::fromStdString(a.POP3AccountName));
  // The password is stored encoded, and an empty one is stored as empty, so decoding is skipped
  // for it. StoreAccount mirrors this.
  edtPassword->setText(QString::fromStdString(a.Password.empty() ? "" : TKorvCrypt().Decode(a.Password)));
  MailMonShared.CurrentPop3Password = edtPassword->text().toStdString();
  chkUseAPOP->setChecked(a.Login_APOP);
  cbxAuthMech->setCurrentIndex(a.AuthMech == 1 ? 1 : 0);
  // For a new account, a full quota removes the POP3 choice: with a limit of 5 and 5 accounts on
  // disk, 5 >= 5 greys the option and real-time watching is selected. An existing POP3 account
  // stays editable at the limit.
  if (newAccount_ && CountPop3Accounts(TKorvRegDat::GetMailChkDir()) >= pop3Max_) {
    optRecvMail->setEnabled(false);
    optSendMail->setChecked(true);
  }
  // Needs the unit chosen above, since it clamps the loaded interval to that unit's range. A
  // stored 0 minutes appears as 1.
  cbxPop3MonIntervalSelect();
  cbxAuthMechSelect();
  cbxProtocolSelect();
  // Has to follow the protocol and authentication handlers. Those enable single controls, and this
  // one then switches the whole server group off when real-time watching is selected.
  optMonTypeClick();
  if (cbxProtocol->currentIndex() != 0) chkUseAPOP->setEnabled(false);
  else chkVerifyServerCert->setEnabled(false);
  (a.MMonCal ? optMlMonCal : optMlMonNoCal)->setChecked(true);
  (a.MMonSch ? optMlMonSch : optMlMonNoSch)->setChecked(true);
  OnMailMonCalClick();
  OnMailMonSchClick();
}

// Protected login exists for plain POP3 and certificate checking for the encrypted kinds, so one
// box is open at a time. The closed box is also unticked: an earlier "do not verify" does not
// survive a change to plain POP3, and StoreAccount then writes VerifySeverCert as true.
void TfmMailMonMain::ApplyProtocolRule() {
  if (cbxProtocol->currentIndex() != 0) {
    chkUseAPOP->setEnabled(false);
    chkUseAPOP->setChecked(false);
    chkVerifyServerCert->setEnabled(true);
  } else {
    chkUseAPOP->setEnabled(true);
    chkVerifyServerCert->setEnabled(false);
    chkVerifyServerCert->setChecked(false);
  }
}

// Applies the monitor kind to the page. Real-time watching needs no server, so that group and the
// day count are off. For POP3 the group is enabled as a whole and then narrowed.
void TfmMailMonMain::optMonTypeClick() {
  if (optSendMail->isChecked()) {
    MailMonShared.MonitorIsPop3 = 0;
    SetControlsEnabled(grpMailServ, false);
    chkDelMail->setEnabled(true);
    pnlDelMailDay->setEnabled(false);
    return;
  }
  MailMonShared.MonitorIsPop3 = 1;
  // This enables every control in the group, including those that do not fit the protocol or the
  // authentication, so the lines below have to come after it.
  SetControlsEnabled(grpMailServ, true);
  chkDelMail->setEnabled(true);
  pnlDelMailDay->setEnabled(chkDelMail->isChecked());
  if (cbxProtocol->currentIndex() != 0) chkUseAPOP->setEnabled(false);
  else chkVerifyServerCert->setEnabled(false);
  // Under OAuth2 the password and the protected login are off and the credentials button is on.
  // With basic authentication it is the reverse, and the protected login additionally requires
  // plain POP3.
  const bool oauth = cbxAuthMech->currentIndex() == 1;
  lblPassword->setEnabled(!oauth);
  edtPassword->setEnabled(!oauth);
  if (oauth) chkUseAPOP->setEnabled(false);
  else chkUseAPOP->setEnabled(cbxProtocol->currentIndex() == 0);
  btnExchangeSetting->setEnabled(oauth);
}

void TfmMailMonMain::chkDelMailClick() {
  // In real-time mode the day count stays off whatever the box says, so the box is followed only
  // for POP3.
  if (optRecvMail->isChecked()) pnlDelMailDay->setEnabled(chkDelMail->isChecked());
}

// Lower limit for the chosen unit: 10 for seconds, so that the shortest interval is ten seconds,
// otherwise 1.
int TfmMailMonMain::IntervalMin() const {
  const int u = cbxPop3MonInterval->currentIndex();
  return u == 2 ? 10 : 1;
}

// Upper limit for the chosen unit: 120 minutes, 24 hours or 3600 seconds.
int TfmMailMonMain::IntervalMax() const {
  const int u = cbxPop3MonInterval->currentIndex();
  return u == 1 ? 24 : u == 2 ? 3600 : 120;
}

// Fits the number to the new unit without converting it. Changing 90 minutes to hours gives
// clamp(90, 1, 24) = 24, and going back to minutes leaves 24. Text that is no number is replaced
// by intervalPos_, the last value accepted here.
void TfmMailMonMain::cbxPop3MonIntervalSelect() {
  bool ok = false;
  int v = edtPop3MonInterval->text().trimmed().toInt(&ok);
  if (!ok) v = intervalPos_;
  v = std::clamp(v, IntervalMin(), IntervalMax());
  intervalPos_ = v;
  edtPop3MonInterval->setText(QString::number(v));
}

void TfmMailMonMain::cbxProtocolSelect() {
  // Written to the account at once, since btnLoginTestClick takes the protocol from account_ and
  // not from the box.
  account_->Protocol = cbxProtocol->currentIndex();
  ApplyProtocolRule();
}

void TfmMailMonMain::cbxAuthMechSelect() {
  // This is how the choice reaches the account: StoreAccount does not copy AuthMech. Code that
  // changes the box by setCurrentIndex must call this handler too.
  account_->AuthMech = cbxAuthMech->currentIndex();
  if (account_->AuthMech == 1) {
    lblPassword->setEnabled(false);
    edtPassword->setEnabled(false);
    chkUseAPOP->setEnabled(false);
    chkVerifyServerCert->setEnabled(true);
    btnExchangeSetting->setEnabled(true);
  } else {
    lblPassword->setEnabled(true);
    edtPassword->setEnabled(true);
    btnExchangeSetting->setEnabled(false);
    // Back to basic authentication, the protected login depends on the protocol again, so that
    // rule decides instead of a plain enable.
    ApplyProtocolRule();
  }
}

void TfmMailMonMain::edtPasswordExit() {
  // editingFinished comes with Enter or the loss of focus, so the shared password is not updated
  // during typing.
  MailMonShared.CurrentPop3Password = edtPassword->text().trimmed().toStdString();
}

// Only the button follows the option. A calendar already loaded or edited stays in account_;
// whether it applies is the separate flag that StoreAccount writes.
void TfmMailMonMain::OnMailMonCalClick() { btnMlMonCal->setEnabled(optMlMonCal->isChecked()); }
void TfmMailMonMain::OnMailMonSchClick() { btnMlMonSch->setEnabled(optMlMonSch->isChecked()); }

// ---------------------------------------------------------------------------
// Checks

bool TfmMailMonMain::CheckGeneralPage() {
  auto warn = [](QWidget* focus, const QString& text) {
    focus->setFocus();
    ShowWarningMessage(text);
    return false;
  };
  if (Trimmed(edtMlMonID).empty()) return warn(edtMlMonID, U("%1を指定して下さい").arg(U("アカウント名")));
  if (!CheckAccountName(edtMlMonID->text().toStdString())) {
    edtMlMonID->setFocus();
    return false;
  }
  if (Trimmed(edtPop3MailAddr).empty())
    return warn(edtPop3MailAddr, U("%1を指定して下さい").arg(U("メールアドレス")));
  // Real-time watching needs just the name and the address. The server fields may be empty or
  // stale then, so they are not looked at.
  if (!optRecvMail->isChecked()) return true;
  // A "*" in the address passes for real-time watching, which has returned above; a POP3 account
  // needs one real mailbox.
  if (edtPop3MailAddr->text().contains('*')) return warn(edtPop3MailAddr, U("メールアドレスの指定が不正です"));
  if (!CheckAddressInUse()) return warn(edtPop3MailAddr, U("指定したﾒｰﾙｱﾄﾞﾚｽはすでに監視されています"));
  if (!CheckIntegerRange(edtPop3MonInterval, IntervalMin(), IntervalMax(), "監視間隔に %d - %d の値を指定してください"))
    return false;
  if (chkDelMail->isChecked()) {
    bool ok = false;
    // The text is tested instead of value(), so an emptied field shows up as ok == false.
    const int d = edtDelMailDay->text().trimmed().toInt(&ok);
    if (!ok || d < 0 || d > 30)
      return warn(edtDelMailDay, U("削除までの日数に %1 - %2 の値を指定してください。").arg(0).arg(30));
  }
  // Comes last because it covers the server group, which the login test checks on its own through
  // the same method.
  return CheckServerSettings();
}

// Shared by CheckGeneralPage and btnLoginTestClick, so it must stay limited to what a login needs;
// a test for the account name here would block the login test.
bool TfmMailMonMain::CheckServerSettings() {
  auto warn = [](QWidget* focus, const char* text) {
    focus->setFocus();
    ShowWarningMessage(QString::fromUtf8(text));
    return false;
  };
  if (Trimmed(edtServName).empty()) return warn(edtServName, "POP3ｻｰﾊﾞを指定してください");
  if (Trimmed(edtPort).empty()) return warn(edtPort, "POP3ﾎﾟｰﾄ番号を指定してください");
  // btnLoginTestClick passes this text to atoi, which reports no errors, so anything but digits
  // has to be stopped here.
  if (!IsAllDigits(Trimmed(edtPort))) return warn(edtPort, "POP3ﾎﾟｰﾄ番号には数字を指定してください");
  if (Trimmed(edtAccount).empty()) return warn(edtAccount, "POP3ｱｶｳﾝﾄを指定してください");
  // What is required depends on the authentication: a password for basic, and for OAuth2 all three
  // credential values, which are read from account_ because btnExchangeSettingClick puts them
  // there.
  if (cbxAuthMech->currentIndex() == 0 && Trimmed(edtPassword).empty())
    return warn(edtPassword, "ﾊﾟｽﾜｰﾄﾞを指定してください");
  if (cbxAuthMech->currentIndex() == 1 &&
      (account_->ExChangeTenantID.empty() || account_->ExChangeClientID.empty() ||
       account_->ExChangeClientSecret.empty()))
    return warn(btnExchangeSetting, "Exchangeクライアント資格情報を設定してください");
  return true;
}

// Returns true when the address is free, false when another POP3 account already watches it. Both
// the mail address, ignoring case, and the server must match. Servers are compared by resolved
// address, so two host names for one machine count as the same server.
bool TfmMailMonMain::CheckAddressInUse() {
  try {
    TKorvMailMonList list(TKorvRegDat::GetMailChkDir());
    list.Load();
    std::vector<std::string> mine;
    // If the entered server cannot be resolved, no comparison is possible and the address counts
    // as free.
    if (!ResolveHostAddresses(Trimmed(edtServName), mine)) return true;
    const QString address = edtPop3MailAddr->text().trimmed();
    for (const auto& at : mine)
      for (int i = 0; i < list.Count(); ++i) {
        const TKorvMailMonView* v = list.GetItem(i);
        // Skips accounts with real-time watching and the account being edited, which would
        // otherwise collide with itself.
        if (v->MonitorType != 1 || v->FileKey == account_->FileKey) continue;
        if (QString::fromStdString(v->MailAddress).compare(address, Qt::CaseInsensitive) != 0) continue;
        std::vector<std::string> theirs;
        // An account whose server does not resolve now is passed over rather than treated as a
        // match.
        if (!ResolveHostAddresses(v->POP3address, theirs)) continue;
        if (std::find(theirs.begin(), theirs.end(), at) != theirs.end()) return false;
      }
  } catch (...) {
  }
  // Also reached when reading the list throws: the check then does not stand in the user's way.
  return true;
}

// ---------------------------------------------------------------------------
// Storing

void TfmMailMonMain::StoreAccount() {
  TKorvMailMonItem& a = *account_;
  a.Account = edtMlMonID->text().toStdString();
  a.Comment = edtComment->text().toStdString();
  a.MailAddress = edtPop3MailAddr->text().toStdString();
  a.DeleteServerMail = !chkDelMail->isChecked();
  a.SaveReceivedMail = chkSaveMail->isChecked();
  // The day count is taken over only where the user could edit it; in the other cases the account
  // keeps its earlier number.
  if (optRecvMail->isChecked() && chkDelMail->isChecked()) a.DeleteServerMailDay = edtDelMailDay->value();
  a.MonitorType = optRecvMail->isChecked() ? 1 : 0;
  bool ok = false;
  const int interval = edtPop3MonInterval->text().trimmed().toInt(&ok);
  // CheckGeneralPage skips the interval for real-time watching, so it is brought into range here:
  // 5 with seconds selected becomes 10, and text that is no number becomes intervalPos_.
  a.MailReceiveInterval = ok ? std::clamp(interval, IntervalMin(), IntervalMax()) : intervalPos_;
  a.MailReceiveIntervalType = cbxPop3MonInterval->currentIndex();
  a.POP3address = edtServName->text().toStdString();
  a.Protocol = cbxProtocol->currentIndex();
  a.VerifySeverCert = !chkVerifyServerCert->isChecked();
  a.POP3PortNumber = edtPort->text().toStdString();
  a.POP3AccountName = edtAccount->text().toStdString();
  a.Password = edtPassword->text().isEmpty() ? "" : TKorvCrypt().Encode(edtPassword->text().toStdString());
  a.Login_APOP = chkUseAPOP->isChecked();
  a.MMonCal = optMlMonCal->isChecked();
  a.MMonSch = optMlMonSch->isChecked();
}

// Rebuilds the account's filter list from the rows, which is how the order set with the up and
// down buttons gets saved. The rows keep their own filters, so the window remains usable if the
// save fails and OK is pressed again.
void TfmMailMonMain::StoreFilters() {
  ClearFilterList(*account_, true);
  for (int i = 0; i < lvFilter->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvFilter->topLevelItem(i);
    auto copy = std::make_unique<TKorvMlMonFilter>();
    copy->CopyFrom(*RowFilter(row));
    // The row's filter keeps its schedule files: they are the account's.
    copy->MailRetSchFile = RowFilter(row)->MailRetSchFile;
    copy->MailFwSchFile = RowFilter(row)->MailFwSchFile;
    // Ticking a row changes just the row and has no handler, so the state is read from it at this
    // point.
    copy->UseFilter = row->checkState(0) == Qt::Checked;
    account_->Add(std::move(copy));
  }
}

// ---------------------------------------------------------------------------
// Filter list

TKorvMlMonFilter* TfmMailMonMain::RowFilter(QTreeWidgetItem* row) const {
  // The row carries a bare pointer. It is valid as long as rowFilters_ holds the filter, so the
  // two must be removed together.
  return static_cast<TKorvMlMonFilter*>(row->data(0, Qt::UserRole).value<void*>());
}

// Takes ownership of the filter and makes its row; a negative position appends.
QTreeWidgetItem* TfmMailMonMain::AddFilterRow(std::unique_ptr<TKorvMlMonFilter> filter, int at) {
  auto* row = new QTreeWidgetItem;
  row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
  row->setCheckState(0, filter->UseFilter ? Qt::Checked : Qt::Unchecked);
  row->setText(0, QString::fromStdString(filter->FilterComment));
  // The pointer has to be read before the move below empties filter. It stays valid when
  // rowFilters_ grows, because the vector moves the unique_ptr objects and not the filters.
  row->setData(0, Qt::UserRole, QVariant::fromValue<void*>(filter.get()));
  rowFilters_.push_back(std::move(filter));
  if (at < 0) lvFilter->addTopLevelItem(row);
  else lvFilter->insertTopLevelItem(at, row);
  return row;
}

// Gives each stored filter a row with its own copy, so edits reach account_ only through
// StoreFilters. It appends without clearing, so a second call would show every filter twice.
void TfmMailMonMain::ShowFilters() {
  for (int i = 0; i < account_->Count(); ++i) {
    auto copy = std::make_unique<TKorvMlMonFilter>();
    copy->CopyFrom(*account_->Get(i));
    // The window's copy stands for the stored filter: same schedule files.
    copy->MailRetSchFile = account_->Get(i)->MailRetSchFile;
    copy->MailFwSchFile = account_->Get(i)->MailFwSchFile;
    AddFilterRow(std::move(copy));
  }
  UpdateFilterButtons();
}

void TfmMailMonMain::UpdateFilterButtons() {
  const auto sel = lvFilter->selectedItems();
  const bool has = !sel.isEmpty();
  btnFilterProp->setEnabled(has);
  menuFilterProp->setEnabled(has);
  btnFilterDelete->setEnabled(has);
  menuFilterDelete->setEnabled(has);
  menuFilterCopy->setEnabled(has);
  // The first selected row decides about moving. With three rows, row 0 can only go down (0 < 2)
  // and row 2 only up; with no selection the index is -1 and both buttons are off.
  const int i = has ? lvFilter->indexOfTopLevelItem(sel.front()) : -1;
  btnFilterUp->setEnabled(has && i > 0);
  btnFilterDown->setEnabled(has && i < lvFilter->topLevelItemCount() - 1);
  btnFilterAdd->setEnabled(true);
}

// Opens the filter dialog on the given object and returns true when it was accepted. Rows pass
// mode 0, the default filter mode 1. The address comes from the edit field, so a change not yet
// saved already counts.
bool TfmMailMonMain::EditFilter(int mode, TKorvMlMonFilter* filter) {
  TfmFilterDlg dlg(this, edtPop3MailAddr->text(), mode, filter);
  if (dlg.LoadFailed()) {
    // The mail servers of the E-mail environment cannot be read: the program ends.
    QApplication::exit(1);
    // QApplication::exit only asks the event loop to end and comes back, so the method still has
    // to leave without running the dialog.
    return false;
  }
  return dlg.exec() == QDialog::Accepted;
}

void TfmMailMonMain::btnFilterAddClick() {
  auto f = std::make_unique<TKorvMlMonFilter>();
  // On cancel the new filter is destroyed with f and no row appears.
  if (!EditFilter(0, f.get())) return;
  QTreeWidgetItem* row = AddFilterRow(std::move(f));
  lvFilter->clearSelection();
  row->setSelected(true);
  lvFilter->setCurrentItem(row);
}

void TfmMailMonMain::btnFilterPropClick() {
  const auto sel = lvFilter->selectedItems();
  if (sel.isEmpty()) return;
  TKorvMlMonFilter* f = RowFilter(sel.front());
  // The dialog works on the row's own filter, so after acceptance only the caption has to be
  // refreshed.
  if (EditFilter(0, f)) sel.front()->setText(0, QString::fromStdString(f->FilterComment));
}

void TfmMailMonMain::btnFilterDeleteClick() {
  // selectedItems returns a list of its own, so deleting rows inside the loop does not disturb it.
  for (QTreeWidgetItem* row : lvFilter->selectedItems()) {
    // The pointer is fetched while the row still exists. The row goes first and the filter second,
    // so no row ever points to a freed filter.
    TKorvMlMonFilter* f = RowFilter(row);
    delete row;
    std::erase_if(rowFilters_, [f](const auto& p) { return p.get() == f; });
  }
  UpdateFilterButtons();
}

// Moves the first selected row by delta places; a step beyond either end does nothing.
void TfmMailMonMain::MoveRow(int delta) {
  const auto sel = lvFilter->selectedItems();
  if (sel.isEmpty()) return;
  const int i = lvFilter->indexOfTopLevelItem(sel.front());
  const int to = i + delta;
  if (to < 0 || to >= lvFilter->topLevelItemCount()) return;
  QTreeWidgetItem* row = lvFilter->takeTopLevelItem(i);
  // The target index holds in both directions although the row has been taken out: moving row 1 of
  // three down leaves two rows, and inserting at 2 puts it last.
  lvFilter->insertTopLevelItem(to, row);
  lvFilter->setFocus();
  lvFilter->clearSelection();
  // Taking a row out of the list drops its selection, so it is selected again; repeated presses
  // then keep moving the same row.
  row->setSelected(true);
  lvFilter->setCurrentItem(row);
  UpdateFilterButtons();
}

void TfmMailMonMain::btnFilterUpClick() { MoveRow(-1); }
void TfmMailMonMain::btnFilterDownClick() { MoveRow(1); }

void TfmMailMonMain::menuFilterCopyClick() {
  const auto sel = lvFilter->selectedItems();
  if (sel.isEmpty()) return;
  QTreeWidgetItem* source = sel.front();
  auto copy = std::make_unique<TKorvMlMonFilter>();
  // Unlike in ShowFilters, the schedule file names are not set from the source: this is a second
  // filter, and with the same names both would refer to the same files.
  copy->CopyFrom(*RowFilter(source));
  QTreeWidgetItem* row = AddFilterRow(std::move(copy));
  row->setText(0, U("ｺﾋﾟｰ : ") + source->text(0));
  source->setSelected(false);
  row->setSelected(true);
  lvFilter->setCurrentItem(row);
}

// The default filter has no row and no copy: the dialog edits the one in account_, and there is no
// caption to refresh, so the result is not needed.
void TfmMailMonMain::btnDefaultFilterClick() { EditFilter(1, account_->DefaultFilter.get()); }

// ---------------------------------------------------------------------------
// Calendar, schedule, credentials, login test

void TfmMailMonMain::btnMlMonCalClick() {
  TKorvMailMonItem& a = *account_;
  // The calendar is made on the first press. The account's own copy starts from mailmon.cal or,
  // without it, from calgrp.000; later presses reopen what is already there.
  if (!a.Calender) {
    a.Calender = std::make_shared<TKorvCalender>();
    try {
      // Neither template there: the calendar starts empty.
      const std::string own = TKorvRegDat::GetMailChkDir() + "/mailmon.cal";
      const std::string group = TKorvRegDat::GetCalenderDir() + "/calgrp.000";
      if (fs::exists(own)) a.Calender->LoadFromFile(own);
      else if (fs::exists(group)) a.Calender->LoadFromFile(group);
    } catch (const std::exception& e) {
      // After a read error the new calendar stays assigned, so the dialog still opens and the next
      // press does not try the template again.
      ShowErrorMessage(QString::fromUtf8(e.what()));
    }
  }
  TfmCalMain dlg(this, a.Calender.get());
  dlg.setWindowTitle(QString::fromStdString(TKorvRegDat::GetProductName()) + U(" - カレンダー"));
  dlg.exec();
}

void TfmMailMonMain::btnMlMonSchClick() {
  TKorvMailMonItem& a = *account_;
  // Same pattern as the calendar, with a single template; without mailmon.sch the schedule starts
  // as constructed.
  if (!a.Schedule) {
    a.Schedule = std::make_shared<TKorvMonSchedule>();
    const std::string own = TKorvRegDat::GetMailChkDir() + "/mailmon.sch";
    try {
      if (fs::exists(own)) a.Schedule->LoadFromFile(own);
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
    }
  }
  TfmMonSchDlg dlg(this, U("メール監視"), a.Schedule.get());
  dlg.exec();
}

void TfmMailMonMain::btnMailServClick() {
  TfmPOP3Serv dlg(account_.get(), this);
  if (dlg.exec() == QDialog::Accepted) ShowAccount();
}

void TfmMailMonMain::btnExchangeSettingClick() {
  // The dialog gets a working copy, so cancelling leaves the account's credentials as they were.
  // After acceptance they are in account_ and reach the disk with OK.
  TKorvExoCredCmn creds;
  creds.TenantID = account_->ExChangeTenantID;
  creds.ClientID = account_->ExChangeClientID;
  creds.ClientSecret = account_->ExChangeClientSecret;
  TfmClientCreds dlg(this, &creds);
  if (dlg.exec() != QDialog::Accepted) return;
  account_->ExChangeTenantID = creds.TenantID;
  account_->ExChangeClientID = creds.ClientID;
  account_->ExChangeClientSecret = creds.ClientSecret;
}

void TfmMailMonMain::btnLoginTestClick() {
  // The same server checks as for saving, without name, address or interval, so a login can be
  // tried before the rest is filled in.
  if (!CheckServerSettings()) return;
  // Every successful start needs its KorvIP_SOCK_Cleanup, so a new early return below would have
  // to call it as well.
  if (KorvIP_SOCK_Startup(0, nullptr) != 1) return;
  TKorvExoCredCmn creds;
  creds.TenantID = account_->ExChangeTenantID;
  creds.ClientID = account_->ExChangeClientID;
  creds.ClientSecret = account_->ExChangeClientSecret;
  {
    korv::pop3::TKorvMlMonTest test(Trimmed(edtServName), Trimmed(edtAccount), creds.TenantID, creds.ClientID,
                                    creds.ClientSecret, cbxAuthMech->currentIndex(), chkVerifyServerCert->isChecked(),
                                    account_->Protocol, chkUseAPOP->isChecked(), 60000, 60000,
                                    std::atoi(Trimmed(edtPort).c_str()), Trimmed(edtPassword));
    // The inner block ends the dialog first and then the test it points to, both before the socket
    // cleanup that follows.
    TfmLoginTest dlg(this, &test);
    // When RunLoginTestWindow is set, it runs the window in place of the normal modal loop.
    if (RunLoginTestWindow) RunLoginTestWindow(dlg);
    else dlg.exec();
  }
  KorvIP_SOCK_Cleanup();
}

// ---------------------------------------------------------------------------
// OK

void TfmMailMonMain::btnOKClick() {
  // On the filter page the check is not repeated, because leaving the general page has already run
  // it.
  if (pcMain->currentWidget() == tabGeneral && !CheckGeneralPage()) return;
  StoreAccount();
  StoreFilters();
  // Stays empty for a new account with an unused name; an overwritten or existing account sets the
  // path of its file below.
  std::string path;
  const std::string dir = TKorvRegDat::GetMailChkDir();
  if (newAccount_) {
    // The list is read afresh, since other accounts may have been added while this window was
    // open.
    TKorvMailMonList list(dir);
    try {
      list.Load();
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
      return;
    }
    // ShowAccount greys the option at the limit, but that count dates from the start of the
    // window, so it is taken again before a new account is written.
    if (account_->MonitorType == 1) {
      int n = 0;
      for (int i = 0; i < list.Count(); ++i)
        if (list.GetItem(i)->MonitorType == 1) ++n;
      if (n >= pop3Max_) {
        ShowWarningMessage(U("これ以上POP3監視グループを作成することはできません"));
        return;
      }
    }
    if (const TKorvMailMonView* same = list.FindByName(account_->Account)) {
      if (!ShowConfirmMessage(U("%1はすでに存在します。\n上書きしますか?").arg(QString::fromStdString(same->Account)),
                              false))
        return;
      // Asked before anything is deleted; the save claims the account itself.
      if (TKorvStoreTurn::InUse(kMailMonRecord, same->FileKey)) {
        ShowWarningMessage(U("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ%1接続のユニット情報は編集中のため，上書きできません")
                               .arg(QString::fromStdString(same->Account)));
        return;
      }
      // Overwriting means taking over the key and file of the account with the same name, so the
      // list does not end up with two entries of that name.
      account_->FileKey = same->FileKey;
      path = same->FilePath;
      try {
        TKorvMailMonItem old;
        old.LoadFromFile(path);
        // The old account is loaded first because its own object removes the files that belong to
        // it; the new data is written afterwards under the same key.
        old.DeleteFiles();
      } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
        return;
      }
    }
  } else {
    path = dir + "/MAL" + account_->FileKey + ".dat";
  }
  try {
    account_->SaveToFile(path);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  if (Log) Log("saved account " + account_->FileKey);
  // Sent only after the save has succeeded, so that the main window reloads the new state and not
  // the old one.
  TKorvCliIpc::Send(korv::gui::kMainWindowReceiver, KORV_IPC_RELOAD, 0);
  // The service decides at its start whether the mail monitor runs, and the
  // monitor reads its accounts at its own start.
  korv::forms::TellServiceWaits(U("メール受信監視情報を保存しました。"), QueryService);
  // Last step: the window closes as accepted once the data is stored and the notices are out.
  accept();
}

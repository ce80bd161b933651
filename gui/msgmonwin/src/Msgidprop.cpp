// The rule properties dialog and its mail and voice entry dialogs.
#include "korv/msgmonwin/Msgidprop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "envdata/envutil.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/MediaSchDlg.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/msgmonwin/Filterdlg.h"
#include "korv/msgmonwin/Msgidcopy.h"
#include "korv/msgmonwin/Msgmon.h"
#include "korvdat.h"
#include "korvuserops.h"
#include "monhelper.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace fs = std::filesystem;

namespace {

// Edits one message-ID rule on five notification pages and saves it. showEvent loads rule_ into
// the widgets; on OK, CheckInput runs, StoreRule writes the widgets back, and the rule is saved
// and placed in the list order. The filter, exclusion, relay, calendar and schedule dialogs work
// on rule_ directly, without waiting for OK. Enabling flows from cmbMsgKindChange through
// UpdateMediaEnabled to the click handlers of the pages. Those handlers react to user clicks only,
// so code that ticks a box must call them itself.
constexpr char kInstPathVar[] = "~KorvInstPath~";

QString U(const char* s) { return QString::fromUtf8(s); }

std::string Trim(const QString& s) { return TrimBlanks(S(s)); }

// Gives both sides of a path comparison the same case, as IsProductCommand needs.
QString Lower(const std::string& s) { return Q(s).toLower(); }

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  return b;
}

// Returns the widget with its own type, so it can be created, named and assigned to a typed member
// in one expression.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

QTreeWidget* ReportView(QWidget* parent, const char* name, const QStringList& columns) {
  auto* t = Named(new QTreeWidget(parent), name);
  t->setHeaderLabels(columns);
  t->setRootIsDecorated(false);
  t->setSelectionMode(QAbstractItemView::ExtendedSelection);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The header reports sectionClicked only when its sections are clickable, and the pages use that
  // signal to sort.
  t->header()->setSectionsClickable(true);
  return t;
}

QString DeleteQuestion(int n) {
  return U("選択された%1個の項目を削除してもよろしいですか？").arg(n);
}

void SetReadOnly(QLineEdit* e, bool readOnly) { SetEditWritable(e, !readOnly); }

}  // namespace

// ---------------------------------------------------------------------------
// Mail and voice entries

TfmMsgIdMailProp::TfmMsgIdMailProp(QWidget* owner, const QStringList& monitored, TKorvNotifyMail* entry)
    : TfmMailProp(owner, entry), monitored_(monitored) {}

// Refuses an address that mail monitoring already watches, then leaves the remaining checks to the
// base dialog.
bool TfmMsgIdMailProp::CheckInput() {
  std::vector<std::string> parts;
  SplitPlusSeparatedList(S(edtMailAddr->text()), parts);
  // Empty input or more than three addresses skip the comparison and go straight to the base
  // check.
  if (!Trim(edtMailAddr->text()).empty() && parts.size() <= 3) {
    for (const std::string& p : parts) {
      // Both sides are trimmed and lowered, so " Ops@Example " matches "ops@example".
      const QString a = Q(TrimBlanks(p)).toLower();
      // An empty part ends the comparison, so a blank monitored address can never count as a
      // match.
      if (a.isEmpty()) break;
      for (const QString& m : monitored_)
        if (m.trimmed().toLower() == a) {
          edtMailAddr->setFocus(Qt::OtherFocusReason);
          ShowWarningMessage(U("メール監視で監視しているアドレスは指定できません"));
          return false;
        }
    }
  }
  return TfmMailProp::CheckInput();
}

// entry is borrowed and must outlive the dialog. It is written in StoreInput alone, so Cancel
// leaves it unchanged.
TfmVoiceProp::TfmVoiceProp(QWidget* owner, TKorvNotifyVoice* entry) : QDialog(owner), entry_(entry) {
  setObjectName("fmVoiceProp");
  setWindowTitle(U("音声通知ﾒｯｾｰｼﾞの設定"));
  auto* root = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(U("ﾌｧｲﾙ(&F):"), this);
  edtMsg = Named(new QLineEdit(this), "edtMsg");
  edtMsg->setMinimumWidth(320);
  SetBuddy(label, edtMsg);
  btnVoiceFile = Button(this, "btnVoiceFile", "...");
  row->addWidget(label);
  row->addWidget(edtMsg);
  row->addWidget(btnVoiceFile);
  root->addLayout(row);
  root->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  setFixedSize(sizeHint());
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnVoiceFile, &QPushButton::clicked, this, [this] { btnVoiceFileClick(); });
}

void TfmVoiceProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  edtMsg->setText(Q(entry_->File));
}

void TfmVoiceProp::btnVoiceFileClick() {
  TKorvSouncFileDlg dlg(this);
  // The entry holds a single file, so only the first one chosen is taken.
  if (dlg.Execute() && !dlg.Files().empty()) edtMsg->setText(Q(dlg.Files().front()));
}

bool TfmVoiceProp::CheckInput() {
  if (Trim(edtMsg->text()).empty()) {
    ShowWarningMessage(U("読み上げファイルを指定してください"));
    return false;
  }
  return true;
}

// Kind is set to the same value each time, whatever the entry held before. Only the file comes
// from the user.
void TfmVoiceProp::StoreInput() {
  entry_->Kind = 2;
  entry_->File = S(edtMsg->text());
}

void TfmVoiceProp::btnOKClick() {
  if (!CheckInput()) return;
  StoreInput();
  accept();
}

// ---------------------------------------------------------------------------
// Construction

TfmMsgIdProp::TfmMsgIdProp(QWidget* owner, bool isNew, TKorvMsgId* rule, TKorvMsgIdList* list)
    : QDialog(owner), isNew_(isNew), rule_(rule), list_(list) {
  setObjectName("fmMsgIdProp");
  setWindowTitle(U("プロパティ"));
  // A rule that has no file paths yet takes those of its list, so that they are set before
  // btnOKClick saves it.
  if (rule_->CalmeFile.empty()) rule_->CalmeFile = list_->CalmeFile();
  if (rule_->MsgIdFile.empty()) rule_->MsgIdFile = list_->MsgIdFile();
  // Creates the widgets that the lines below already use.
  Build();
  PageNotify->setCurrentIndex(0);
  cmbMsgKind->setCurrentIndex(0);
  // The kind of an existing rule is shown, never changed.
  cmbMsgKind->setVisible(isNew_);
  edtMsgKind->setVisible(!isNew_);
  setFixedSize(sizeHint());
}

// Builds the identification part, the five pages and the signal connections. Nothing is read from
// rule_ here; that waits for showEvent.
void TfmMsgIdProp::Build() {
  auto* root = new QVBoxLayout(this);
  auto* ident = new QGroupBox(U("通知ﾒｯｾｰｼﾞの指定"), this);
  auto* grid = new QGridLayout(ident);
  chkNotify = Named(new QCheckBox(U("通知を行う"), ident), "chkNotify");
  grid->addWidget(chkNotify, 0, 0, 1, 4);
  grid->addWidget(new QLabel(U("指定種別"), ident), 1, 0);
  cmbMsgKind = Named(new QComboBox(ident), "cmbMsgKind");
  // The index equals RuleKind: 0 is a single ID, 1 all messages, 2 a range. LoadRule and StoreRule
  // rely on this order.
  cmbMsgKind->addItems({U("個別指定"), U("全てのﾒｯｾｰｼﾞ"), U("範囲指定")});
  edtMsgKind = Named(new QLineEdit(ident), "edtMsgKind");
  SetEditWritable(edtMsgKind, false);
  auto* kindRow = new QHBoxLayout;
  kindRow->addWidget(cmbMsgKind);
  kindRow->addWidget(edtMsgKind);
  grid->addLayout(kindRow, 1, 1);
  lbMsgId = Named(new QLabel(U("ﾒｯｾｰｼﾞID"), ident), "lbMsgId");
  grid->addWidget(lbMsgId, 2, 0);
  edtMsgId = Named(new QLineEdit(ident), "edtMsgId");
  pnlIdRange = Named(new QWidget(ident), "pnlIdRange");
  auto* range = new QHBoxLayout(pnlIdRange);
  range->setContentsMargins(0, 0, 0, 0);
  edtFrom = Named(new QLineEdit(pnlIdRange), "edtFrom");
  edtTo = Named(new QLineEdit(pnlIdRange), "edtTo");
  range->addWidget(edtFrom);
  range->addWidget(new QLabel(U("から"), pnlIdRange));
  range->addWidget(edtTo);
  auto* idRow = new QHBoxLayout;
  idRow->addWidget(edtMsgId);
  idRow->addWidget(pnlIdRange);
  grid->addLayout(idRow, 2, 1);
  grpMsgKind = Named(new QGroupBox(U("通知ﾒｯｾｰｼﾞ種別"), ident), "grpMsgKind");
  auto* kinds = new QHBoxLayout(grpMsgKind);
  chkMsgKind_Error = Named(new QCheckBox(U("ｴﾗｰ"), grpMsgKind), "chkMsgKind_Error");
  chkMsgKind_Warning = Named(new QCheckBox(U("警告"), grpMsgKind), "chkMsgKind_Warning");
  chkMsgKind_Info = Named(new QCheckBox(U("情報"), grpMsgKind), "chkMsgKind_Info");
  for (QCheckBox* c : {chkMsgKind_Error, chkMsgKind_Warning, chkMsgKind_Info}) {
    kinds->addWidget(c);
    // The message kinds decide which media may be used, so each click has to evaluate the media
    // again.
    connect(c, &QCheckBox::clicked, this, [this] { UpdateMediaEnabled(); });
  }
  grid->addWidget(grpMsgKind, 1, 2, 2, 1);
  btnFilterStr = Button(ident, "btnFilterStr", "ﾌｨﾙﾀ文字列の指定");
  btnExclude = Button(ident, "btnExclude", "通知しないﾒｯｾｰｼﾞ番号の指定");
  auto* side = new QVBoxLayout;
  side->addWidget(btnFilterStr);
  side->addWidget(btnExclude);
  grid->addLayout(side, 1, 3, 2, 1);
  grid->addWidget(new QLabel(U("説明:"), ident), 3, 0);
  edtComment = Named(new QLineEdit(ident), "edtComment");
  grid->addWidget(edtComment, 3, 1, 1, 3);
  grid->addWidget(new QLabel(U("簡略ﾒｯｾｰｼﾞ:"), ident), 4, 0);
  edtSimpleMsg = Named(new QLineEdit(ident), "edtSimpleMsg");
  grid->addWidget(edtSimpleMsg, 4, 1, 1, 3);
  root->addWidget(ident);

  PageNotify = Named(new QTabWidget(this), "PageNotify");
  tabMailVoice = BuildMailVoicePage();
  tabPLamp = BuildPLampPage();
  tabSyslog = BuildSyslogPage();
  tabSendFile = BuildFilePage();
  tabOther = BuildOtherPage();
  PageNotify->addTab(tabMailVoice, U("ﾒｰﾙ・音声通知"));
  PageNotify->addTab(tabPLamp, U("ﾊﾟﾄﾗﾝﾌﾟ"));
  PageNotify->addTab(tabSyslog, "syslog");
  PageNotify->addTab(tabSendFile, U("ﾌｧｲﾙ出力"));
  PageNotify->addTab(tabOther, U("その他"));
  root->addWidget(PageNotify);
  root->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));

  // activated is sent only when the user picks an item. setCurrentIndex() in LoadRule does not
  // trigger it, so showEvent calls the handler itself.
  connect(cmbMsgKind, &QComboBox::activated, this, [this] { cmbMsgKindChange(); });
  connect(btnFilterStr, &QPushButton::clicked, this, [this] { btnFilterStrClick(); });
  connect(btnExclude, &QPushButton::clicked, this, [this] { btnExcludeClick(); });
  // currentChanged arrives after the tab has already switched, so the handler has to go back
  // before it can check the page being left.
  connect(PageNotify, &QTabWidget::currentChanged, this, [this] { PageNotifyChanging(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QWidget* TfmMsgIdProp::BuildMailVoicePage() {
  // Created without a parent; the tab widget takes the page over in addTab().
  auto* page = Named(new QWidget, "tabMailVoice");
  auto* box = new QVBoxLayout(page);
  chkSendMail = Named(new QCheckBox(U("ﾒｰﾙに発信(&M):"), page), "chkSendMail");
  box->addWidget(chkSendMail);
  pnlMail = Named(new QWidget(page), "pnlMail");
  auto* mail = new QGridLayout(pnlMail);
  chkToAdminMail = Named(new QCheckBox(U("Korvane管理者にも通知する"), pnlMail), "chkToAdminMail");
  mail->addWidget(chkToAdminMail, 0, 0);
  lvMailList = ReportView(pnlMail, "lvMailList", {U("宛先"), U("ﾌｧｲﾙ")});
  mail->addWidget(lvMailList, 1, 0, 3, 1);
  btnMailProp = Button(pnlMail, "btnMailProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)");
  btnMailAdd = Button(pnlMail, "btnMailAdd", "追加(&A)");
  btnMailDel = Button(pnlMail, "btnMailDel", "削除(&D)");
  mail->addWidget(btnMailProp, 1, 1);
  mail->addWidget(btnMailAdd, 2, 1);
  mail->addWidget(btnMailDel, 3, 1);
  box->addWidget(pnlMail);
  chkVoice = Named(new QCheckBox(U("音声通知する(&N):"), page), "chkVoice");
  box->addWidget(chkVoice);
  pnlVoice = Named(new QWidget(page), "pnlVoice");
  auto* voice = new QGridLayout(pnlVoice);
  lvVoiceList = ReportView(pnlVoice, "lvVoiceList", {U("ﾒｯｾｰｼﾞ")});
  voice->addWidget(lvVoiceList, 0, 0, 3, 1);
  btnVoiceProp = Button(pnlVoice, "btnVoiceProp", "ﾌﾟﾛﾊﾟﾃｨ(&Q)");
  btnVoiceAdd = Button(pnlVoice, "btnVoiceAdd", "追加(&B)");
  btnVoiceDel = Button(pnlVoice, "btnVoiceDel", "削除(&E)");
  voice->addWidget(btnVoiceProp, 0, 1);
  voice->addWidget(btnVoiceAdd, 1, 1);
  voice->addWidget(btnVoiceDel, 2, 1);
  box->addWidget(pnlVoice);

  connect(chkSendMail, &QCheckBox::clicked, this, [this] { chkSendMailClick(); });
  connect(chkVoice, &QCheckBox::clicked, this, [this] { chkVoiceClick(); });
  connect(btnMailAdd, &QPushButton::clicked, this, [this] { btnMailAddClick(); });
  connect(btnMailProp, &QPushButton::clicked, this, [this] { btnMailPropClick(); });
  connect(btnMailDel, &QPushButton::clicked, this, [this] { btnMailDelClick(); });
  // A double click takes the same path as the button, so btnMailPropClick has to check the
  // selection and the panel itself.
  connect(lvMailList, &QTreeWidget::itemDoubleClicked, this, [this] { btnMailPropClick(); });
  connect(btnVoiceAdd, &QPushButton::clicked, this, [this] { btnVoiceAddClick(); });
  connect(btnVoiceProp, &QPushButton::clicked, this, [this] { btnVoicePropClick(); });
  connect(btnVoiceDel, &QPushButton::clicked, this, [this] { btnVoiceDelClick(); });
  connect(lvVoiceList, &QTreeWidget::itemDoubleClicked, this, [this] { btnVoicePropClick(); });
  for (QTreeWidget* t : {lvMailList, lvVoiceList})
    connect(t, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateListButtons(); });
  // Each list has its own slot in sortColumn_ and ascending_: 0 for mail, 1 for voice, 2 for
  // commands. Sorting one list therefore does not disturb the others.
  connect(lvMailList->header(), &QHeaderView::sectionClicked, this,
          [this](int c) { SortTreeByColumn(lvMailList, c, sortColumn_[0], ascending_[0]); });
  connect(lvVoiceList->header(), &QHeaderView::sectionClicked, this,
          [this](int c) { SortTreeByColumn(lvVoiceList, c, sortColumn_[1], ascending_[1]); });
  return page;
}

QWidget* TfmMsgIdProp::BuildPLampPage() {
  auto* page = Named(new QWidget, "tabPLamp");
  auto* box = new QVBoxLayout(page);
  chkPLamp = Named(new QCheckBox(U("ﾊﾟﾄﾗﾝﾌﾟに発信(&P):"), page), "chkPLamp");
  box->addWidget(chkPLamp);
  pnlPLamp = Named(new QWidget(page), "pnlPLamp");
  auto* grid = new QGridLayout(pnlPLamp);
  // Radio buttons with the same parent exclude each other. A panel of their own keeps these three
  // apart from the other options on the page.
  pnlPLampSwitch = Named(new QWidget(pnlPLamp), "pnlPLampSwitch");
  auto* sw = new QHBoxLayout(pnlPLampSwitch);
  sw->setContentsMargins(0, 0, 0, 0);
  optOn = Named(new QRadioButton(U("点灯する"), pnlPLampSwitch), "optOn");
  grid->addWidget(BuddyLabel(U("動作(&M):"), optOn, pnlPLamp), 0, 0);
  optOff = Named(new QRadioButton(U("消灯する"), pnlPLampSwitch), "optOff");
  optOnOff = Named(new QRadioButton(U("点灯と消灯"), pnlPLampSwitch), "optOnOff");
  for (QRadioButton* o : {optOn, optOff, optOnOff}) {
    sw->addWidget(o);
    connect(o, &QRadioButton::clicked, this, [this] { OnSwitchType(); });
  }
  grid->addWidget(pnlPLampSwitch, 0, 1, 1, 3);
  auto* autoRow = new QHBoxLayout;
  chkAutoDel = Named(new QCheckBox(U("自動的に消灯する："), pnlPLamp), "chkAutoDel");
  edtDelSec = Named(new QLineEdit("1", pnlPLamp), "edtDelSec");
  edtDelSec->setMaximumWidth(60);
  udDelSec = Named(new QSpinBox(pnlPLamp), "udDelSec");
  // The same limits appear in the edit handler below, in LoadPLampPage and in CheckPLampPage, and
  // have to change together.
  udDelSec->setRange(1, 300);
  udDelSec->setValue(1);
  // Only the arrows: the seconds are typed into edtDelSec.
  udDelSec->setMaximumWidth(20);
  lbDelSec = Named(new QLabel(U("秒 点灯後"), pnlPLamp), "lbDelSec");
  autoRow->addWidget(chkAutoDel);
  autoRow->addWidget(edtDelSec);
  autoRow->addWidget(udDelSec);
  autoRow->addWidget(lbDelSec);
  autoRow->addStretch();
  grid->addLayout(autoRow, 1, 1, 1, 3);
  // The arrows write their value into the edit field. Equal text is left alone, so the field is
  // not rewritten without need.
  connect(udDelSec, &QSpinBox::valueChanged, this, [this](int v) {
    if (edtDelSec->text() != QString::number(v)) edtDelSec->setText(QString::number(v));
  });
  // textEdited is sent for typing and not for setText(), so the arrows and this handler do not
  // trigger each other in a loop.
  connect(edtDelSec, &QLineEdit::textEdited, this, [this](const QString& t) {
    bool ok = false;
    const int v = t.toInt(&ok);
    // Input outside the limits leaves the spin box at its last valid value. Typing 450 sets it to
    // 4, then 45, and the last digit changes nothing.
    if (ok && v >= 1 && v <= 300) {
      // Without the block the spin box would write back at once, and a typed "007" would turn into
      // "7" under the cursor.
      const QSignalBlocker block(udDelSec);
      udDelSec->setValue(v);
    }
  });
  chkRelayAll = Named(new QCheckBox(U("全て"), pnlPLamp), "chkRelayAll");
  grid->addWidget(BuddyLabel(U("ﾘﾚｰ番号(&R):"), chkRelayAll, pnlPLamp), 2, 0);
  grid->addWidget(chkRelayAll, 2, 1);
  pnlPlampRelay = Named(new QWidget(pnlPLamp), "pnlPlampRelay");
  auto* relays = new QGridLayout(pnlPlampRelay);
  relays->setContentsMargins(0, 0, 0, 0);
  // The array counts from 0 and the relays from 1, eight to a row: index 8 is relay 9, the first
  // box of the second row.
  for (int i = 0; i < 16; ++i) {
    chkRelay[i] = new QCheckBox(QString::number(i + 1), pnlPlampRelay);
    chkRelay[i]->setObjectName(QString("chkRelay%1").arg(i + 1));
    relays->addWidget(chkRelay[i], i / 8, i % 8);
  }
  grid->addWidget(pnlPlampRelay, 3, 1, 1, 3);
  btnPlampRelayCorp = Button(pnlPLamp, "btnPlampRelayCorp", "ﾘﾚｰ種別");
  grid->addWidget(btnPlampRelayCorp, 2, 3);
  connect(chkRelayAll, &QCheckBox::clicked, this, [this] { chkRelayAllClick(); });

  grpPlace = Named(new QGroupBox(U("場所(&L):"), pnlPLamp), "grpPlace");
  auto* place = new QGridLayout(grpPlace);
  place->addWidget(new QLabel(U("接続:"), grpPlace), 0, 0);
  optLocal = Named(new QRadioButton(U("ﾛｰｶﾙ接続"), grpPlace), "optLocal");
  optConv = Named(new QRadioButton(U("ｺﾝﾊﾞｰﾀ接続"), grpPlace), "optConv");
  place->addWidget(optLocal, 0, 1);
  place->addWidget(optConv, 0, 2);
  cmbComPort = Named(new QComboBox(grpPlace), "cmbComPort");
  // Stands at index 0, so index n is port COMn. The index itself is stored in the rule.
  cmbComPort->addItem(U("標準のポート"));
  lbComPort = Named(BuddyLabel(U("ﾎﾟｰﾄ名(&O):"), cmbComPort, grpPlace), "lbComPort");
  for (int i = 1; i <= 16; ++i) cmbComPort->addItem(QString("COM%1").arg(i));
  place->addWidget(lbComPort, 1, 0);
  place->addWidget(cmbComPort, 1, 1);
  cmbChannelNo = Named(new QComboBox(grpPlace), "cmbChannelNo");
  // Index 0 means that no channel is used, and channel n has index n.
  cmbChannelNo->addItem(U("使用しない"));
  place->addWidget(BuddyLabel(U("ﾁｬﾝﾈﾙ番号(&S):"), cmbChannelNo, grpPlace), 1, 2);
  const char* wide[] = {"１", "２", "３", "４", "５", "６", "７", "８"};
  for (const char* w : wide) cmbChannelNo->addItem(U("チャンネル") + U(w));
  place->addWidget(cmbChannelNo, 1, 3);
  edtPlace = Named(new QLineEdit(grpPlace), "edtPlace");
  lbNetAddr = Named(BuddyLabel(U("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ(&A):"), edtPlace, grpPlace), "lbNetAddr");
  place->addWidget(lbNetAddr, 2, 0);
  place->addWidget(edtPlace, 2, 1, 1, 3);
  grid->addWidget(grpPlace, 4, 0, 1, 4);
  for (QRadioButton* o : {optLocal, optConv})
    connect(o, &QRadioButton::clicked, this, [this] { OnConnectType(); });

  grpCalender = Named(new QGroupBox(U("ｶﾚﾝﾀﾞｰ(&D):"), pnlPLamp), "grpCalender");
  auto* cal = new QHBoxLayout(grpCalender);
  optPLampCalNone = Named(new QRadioButton(U("指定しない"), grpCalender), "optPLampCalNone");
  optPLampCalSpec = Named(new QRadioButton(U("個別に設定"), grpCalender), "optPLampCalSpec");
  btnPLampCalSet = Button(grpCalender, "btnPLampCalSet", "設定(&E)");
  cal->addWidget(optPLampCalNone);
  cal->addWidget(optPLampCalSpec);
  cal->addWidget(btnPLampCalSet);
  grpSchedule = Named(new QGroupBox(U("ｽｹｼﾞｭｰﾙ(&C):"), pnlPLamp), "grpSchedule");
  auto* sch = new QHBoxLayout(grpSchedule);
  optPLampSchNone = Named(new QRadioButton(U("指定しない"), grpSchedule), "optPLampSchNone");
  optPLampSchSpec = Named(new QRadioButton(U("個別に設定"), grpSchedule), "optPLampSchSpec");
  btnPLampSchSet = Button(grpSchedule, "btnPLampSchSet", "設定(&F)");
  sch->addWidget(optPLampSchNone);
  sch->addWidget(optPLampSchSpec);
  sch->addWidget(btnPLampSchSet);
  grid->addWidget(grpCalender, 5, 0, 1, 2);
  grid->addWidget(grpSchedule, 5, 2, 1, 2);
  box->addWidget(pnlPLamp);
  for (QRadioButton* o : {optPLampCalNone, optPLampCalSpec})
    connect(o, &QRadioButton::clicked, this, [this] { onPLampCalOption(); });
  for (QRadioButton* o : {optPLampSchNone, optPLampSchSpec})
    connect(o, &QRadioButton::clicked, this, [this] { onPLampSchOption(); });
  connect(chkPLamp, &QCheckBox::clicked, this, [this] { chkPLampClick(); });
  connect(btnPlampRelayCorp, &QPushButton::clicked, this, [this] { btnPlampRelayCorpClick(); });
  connect(btnPLampCalSet, &QPushButton::clicked, this, [this] { btnPLampCalSetClick(); });
  connect(btnPLampSchSet, &QPushButton::clicked, this, [this] { btnPLampSchSetClick(); });
  return page;
}

QWidget* TfmMsgIdProp::BuildSyslogPage() {
  auto* page = Named(new QWidget, "tabSyslog");
  auto* box = new QVBoxLayout(page);
  chkSyslog = Named(new QCheckBox(U("syslog送信する(&S):"), page), "chkSyslog");
  box->addWidget(chkSyslog);
  pnlSysLog = Named(new QWidget(page), "pnlSysLog");
  auto* inner = new QVBoxLayout(pnlSysLog);
  auto* sendRow = new QHBoxLayout;
  // The box and the label below fill the same place. LoadSyslogPage shows one of them, depending
  // on whether the destination is optional.
  chkSendTo = Named(new QCheckBox(U("送信先を指定する(&T):"), pnlSysLog), "chkSendTo");
  lbSendTo = Named(new QLabel(U("送信先の指定(&T):"), pnlSysLog), "lbSendTo");
  sendRow->addWidget(chkSendTo);
  sendRow->addWidget(lbSendTo);
  sendRow->addStretch();
  inner->addLayout(sendRow);
  grpNetwork = Named(new QGroupBox(pnlSysLog), "grpNetwork");
  auto* net = new QGridLayout(grpNetwork);
  edtSendTo = Named(new QLineEdit(grpNetwork), "edtSendTo");
  edtSendTo->setMaxLength(520);
  SetBuddy(lbSendTo, edtSendTo);
  net->addWidget(BuddyLabel(U("送信先(&D):"), edtSendTo, grpNetwork), 0, 0);
  btnSendToFile = Button(grpNetwork, "btnSendToFile", "...");
  net->addWidget(edtSendTo, 0, 1, 1, 2);
  net->addWidget(btnSendToFile, 0, 3);
  optDirect = Named(new QRadioButton(U("直接指定"), grpNetwork), "optDirect");
  optFile = Named(new QRadioButton(U("ﾌｧｲﾙ"), grpNetwork), "optFile");
  net->addWidget(optDirect, 1, 1);
  net->addWidget(optFile, 1, 2);
  edtPort = Named(new QLineEdit(grpNetwork), "edtPort");
  edtPort->setMaxLength(5);
  net->addWidget(BuddyLabel(U("ﾎﾟｰﾄ番号(&P):"), edtPort, grpNetwork), 2, 0);
  net->addWidget(edtPort, 2, 1);
  inner->addWidget(grpNetwork);
  auto* levels = new QGridLayout;
  cmbSeverity = Named(new QComboBox(pnlSysLog), "cmbSeverity");
  levels->addWidget(BuddyLabel(U("重大度(&E):"), cmbSeverity, pnlSysLog), 0, 0);
  // The index is stored, not the number in the label. Since the first item takes the level from
  // the message kind, level n has index n + 1, so error (3) is stored as 4.
  cmbSeverity->addItems({U("ﾒｯｾｰｼﾞ種別"), U("緊急(0)"), U("警戒(1)"), U("危険(2)"), U("エラー(3)"), U("警告(4)"),
                         U("通知(5)"), U("情報(6)"), U("デバッグ(7)")});
  levels->addWidget(cmbSeverity, 0, 1);
  cmbFacility = Named(new QComboBox(pnlSysLog), "cmbFacility");
  levels->addWidget(BuddyLabel(U("機能(&F):"), cmbFacility, pnlSysLog), 1, 0);
  cmbFacility->addItems({U("カーネル(kernel:0)"), U("ユーザー(user:1)"), U("電子メール(mail:2)"),
                         U("デーモン(daemon:3)"), U("セキュリティー(auth:4)"), U("syslogd 内部メッセージ(syslog:5)"),
                         U("プリンター(lpr:6)"), U("ネットニュース(news:6)"), U("UUCP(8)"), U("クロックデーモン(cron:9)"),
                         U("セキュリティー(security:10)"), U("FTP(11)"), U("NTP(12)"), U("監査(Logaudit:13)"),
                         U("警戒(Logalert:14)"), U("クロック・デーモン(clockd:15)")});
  // Sixteen items precede these, so local0 is stored as 16 and local7 as 23.
  for (int i = 0; i < 8; ++i) cmbFacility->addItem(U("ローカル%1(local%1)").arg(i));
  levels->addWidget(cmbFacility, 1, 1);
  inner->addLayout(levels);
  grpProc = Named(new QGroupBox(U("ﾌﾟﾛｾｽ名(&R):"), pnlSysLog), "grpProc");
  auto* proc = new QGridLayout(grpProc);
  optProcDirect = Named(new QRadioButton(U("直接指定"), grpProc), "optProcDirect");
  optProcMsgId = Named(new QRadioButton(U("ﾒｯｾｰｼﾞID"), grpProc), "optProcMsgId");
  optProcMsgKind = Named(new QRadioButton(U("ﾒｯｾｰｼﾞ分類"), grpProc), "optProcMsgKind");
  proc->addWidget(optProcDirect, 0, 0);
  proc->addWidget(optProcMsgId, 0, 1);
  proc->addWidget(optProcMsgKind, 0, 2);
  edtProc = Named(new QLineEdit(grpProc), "edtProc");
  edtProc->setMaxLength(20);
  lbProc = Named(BuddyLabel(U("ﾌﾟﾛｾｽ名(&N):"), edtProc, grpProc), "lbProc");
  proc->addWidget(lbProc, 1, 0);
  proc->addWidget(edtProc, 1, 1, 1, 2);
  inner->addWidget(grpProc);
  box->addWidget(pnlSysLog);
  connect(chkSyslog, &QCheckBox::clicked, this, [this] { chkSyslogClick(); });
  connect(chkSendTo, &QCheckBox::clicked, this, [this] { chkSendToClick(); });
  for (QRadioButton* o : {optDirect, optFile})
    connect(o, &QRadioButton::clicked, this, [this] { optSendToTypeClick(); });
  for (QRadioButton* o : {optProcDirect, optProcMsgId, optProcMsgKind})
    connect(o, &QRadioButton::clicked, this, [this] { optProcClick(); });
  connect(btnSendToFile, &QPushButton::clicked, this, [this] { btnSendToFileClick(); });
  return page;
}

QWidget* TfmMsgIdProp::BuildFilePage() {
  auto* page = Named(new QWidget, "tabSendFile");
  auto* box = new QVBoxLayout(page);
  chkFile = Named(new QCheckBox(U("ﾌｧｲﾙに出力する(&F):"), page), "chkFile");
  box->addWidget(chkFile);
  pnlFile = Named(new QWidget(page), "pnlFile");
  auto* inner = new QVBoxLayout(pnlFile);
  chkAddStr = Named(new QCheckBox(U("ﾒｯｾｰｼﾞの先頭に識別文字を付加する(&P):"), pnlFile), "chkAddStr");
  inner->addWidget(chkAddStr);
  box->addWidget(pnlFile);
  box->addStretch();
  connect(chkFile, &QCheckBox::clicked, this, [this] { chkFileClick(); });
  return page;
}

QWidget* TfmMsgIdProp::BuildOtherPage() {
  auto* page = Named(new QWidget, "tabOther");
  auto* box = new QVBoxLayout(page);
  chkMsgSend = Named(new QCheckBox(U("Messengerｻｰﾋﾞｽで通知を行う(&M):"), page), "chkMsgSend");
  box->addWidget(chkMsgSend);
  pnlMessenger = Named(new QWidget(page), "pnlMessenger");
  auto* msg = new QGridLayout(pnlMessenger);
  edtMsgSend = Named(new QLineEdit(pnlMessenger), "edtMsgSend");
  edtMsgSend->setMaxLength(256);
  msg->addWidget(BuddyLabel(U("宛先(&A):"), edtMsgSend, pnlMessenger), 0, 0);
  msg->addWidget(edtMsgSend, 0, 1, 1, 2);
  edtMsgFile = Named(new QLineEdit(pnlMessenger), "edtMsgFile");
  msg->addWidget(BuddyLabel(U("ﾌｧｲﾙ(&F):"), edtMsgFile, pnlMessenger), 1, 0);
  btnMsgFile = Button(pnlMessenger, "btnMsgFile", "...");
  msg->addWidget(edtMsgFile, 1, 1);
  msg->addWidget(btnMsgFile, 1, 2);
  box->addWidget(pnlMessenger);
  chkCmd = Named(new QCheckBox(U("ｺﾏﾝﾄﾞを実行する(&E):"), page), "chkCmd");
  box->addWidget(chkCmd);
  pnlCmd = Named(new QWidget(page), "pnlCmd");
  auto* cmd = new QGridLayout(pnlCmd);
  edtCmdName = Named(new QLineEdit(pnlCmd), "edtCmdName");
  cmd->addWidget(BuddyLabel(U("ｺﾏﾝﾄﾞ名(&C):"), edtCmdName, pnlCmd), 0, 0);
  btnCmdName = Button(pnlCmd, "btnCmdName", "...");
  cmd->addWidget(edtCmdName, 0, 1);
  cmd->addWidget(btnCmdName, 0, 2);
  edtCmdParm = Named(new QLineEdit(pnlCmd), "edtCmdParm");
  cmd->addWidget(BuddyLabel(U("ﾊﾟﾗﾒﾀ(&P):"), edtCmdParm, pnlCmd), 1, 0);
  btnAddCmd = Button(pnlCmd, "btnAddCmd", "登録");
  // Starts off because the command field is empty; edtCmdNameChange opens it.
  btnAddCmd->setEnabled(false);
  cmd->addWidget(edtCmdParm, 1, 1);
  cmd->addWidget(btnAddCmd, 1, 2);
  lvCmdList = ReportView(pnlCmd, "lvCmdList", {U("実行ｺﾏﾝﾄﾞ"), U("ﾊﾟﾗﾒﾀ")});
  btnDelCmd = Button(pnlCmd, "btnDelCmd", "削除");
  cmd->addWidget(lvCmdList, 2, 0, 1, 2);
  cmd->addWidget(btnDelCmd, 2, 2, Qt::AlignTop);
  box->addWidget(pnlCmd);
  connect(chkMsgSend, &QCheckBox::clicked, this, [this] { chkMsgSendClick(); });
  connect(btnMsgFile, &QPushButton::clicked, this, [this] { btnMsgFileClick(); });
  connect(chkCmd, &QCheckBox::clicked, this, [this] { chkCmdClick(); });
  connect(btnCmdName, &QPushButton::clicked, this, [this] { btnCmdNameClick(); });
  // textChanged also reports changes made by code, so the button follows when a double click fills
  // the field and when an add clears it.
  connect(edtCmdName, &QLineEdit::textChanged, this, [this] { edtCmdNameChange(); });
  connect(btnAddCmd, &QPushButton::clicked, this, [this] { btnAddCmdClick(); });
  connect(btnDelCmd, &QPushButton::clicked, this, [this] { btnDelCmdClick(); });
  connect(lvCmdList, &QTreeWidget::itemDoubleClicked, this, [this] { lvCmdListDblClick(); });
  connect(lvCmdList->header(), &QHeaderView::sectionClicked, this,
          [this](int c) { SortTreeByColumn(lvCmdList, c, sortColumn_[2], ascending_[2]); });
  return page;
}

// ---------------------------------------------------------------------------
// Show, load, store

void TfmMsgIdProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous event comes from the window system, for instance on restoring a minimised
  // window. Loading again would throw away what the user has entered.
  if (event->spontaneous()) return;
  // Must come first: cmbMsgKindChange looks at the kind, the ticks and the command rows that are
  // loaded here.
  LoadRule();
  cmbMsgKindChange();
  // The syslog and file pages do not apply their enabled state while loading, so their handlers
  // are called here.
  chkSyslogClick();
  chkFileClick();
  LoadMonitoredAddresses();
}

// Replaces the install path variable with the real folder. With D:/app as the folder,
// "~KorvInstPath~/a.txt" becomes "D:/app/a.txt"; text without the variable comes back unchanged.
std::string TfmMsgIdProp::Expand(std::string text) const {
  ReplaceAllText(text, kInstPathVar, TKorvRegDat::GetInstallDir());
  return text;
}

// Fills the widgets from the rule, identification first and then page by page.
void TfmMsgIdProp::LoadRule() {
  auto readOnlyWhenSet = [](QLineEdit* e, bool set) { SetReadOnly(e, set); };
  if (rule_->RuleKind == 2) {
    cmbMsgKind->setCurrentIndex(2);
    edtFrom->setText(Q(rule_->RangeFrom));
    edtTo->setText(Q(rule_->RangeTo));
    // The range is locked only when both bounds are filled in, so a rule that still lacks one can
    // be completed.
    const bool set = !Trim(edtFrom->text()).empty() && !Trim(edtTo->text()).empty();
    readOnlyWhenSet(edtFrom, set);
    readOnlyWhenSet(edtTo, set);
  } else if (rule_->RuleKind == 1) {
    cmbMsgKind->setCurrentIndex(1);
    for (QLineEdit* e : {edtMsgId, edtFrom, edtTo}) SetReadOnly(e, true);
  } else {
    cmbMsgKind->setCurrentIndex(0);
    edtMsgId->setText(Q(rule_->SectionName));
    // A rule that has an ID keeps it; the field can be written only while the ID is blank.
    readOnlyWhenSet(edtMsgId, !Trim(edtMsgId->text()).empty());
  }
  chkMsgKind_Error->setChecked(rule_->Notify_Error);
  chkMsgKind_Warning->setChecked(rule_->Notify_Alarm);
  chkMsgKind_Info->setChecked(rule_->Notify_Information);
  chkNotify->setChecked(rule_->Notify);
  edtComment->setText(Q(rule_->Comment));
  edtSimpleMsg->setText(Q(rule_->SimpleMsg));
  // Both availability flags and box states must be set before the pages load, because
  // chkSendMailClick and chkVoiceClick open their panels only for an enabled box.
  // UpdateMediaEnabled uses the flags again later.
  mailAvailable_ = IsMailServerUsed();
  chkSendMail->setEnabled(mailAvailable_);
  voiceAvailable_ = HasSoundOutput();
  chkVoice->setEnabled(voiceAvailable_);
  LoadMailVoicePage();
  LoadPLampPage();
  LoadOtherPage();
  LoadSyslogPage();
  LoadFilePage();
}

// Writes the widgets back without checking them, so CheckInput has to succeed first. Only the
// identity fields of the chosen kind are written.
void TfmMsgIdProp::StoreRule() {
  switch (cmbMsgKind->currentIndex()) {
    case 2:
      rule_->RangeFrom = S(edtFrom->text());
      rule_->RangeTo = S(edtTo->text());
      rule_->RuleKind = 2;
      break;
    case 1:
      rule_->RuleKind = 1;
      break;
    default:
      rule_->SectionName = Trim(edtMsgId->text());
      rule_->RuleKind = 0;
      break;
  }
  rule_->Notify_Error = chkMsgKind_Error->isChecked();
  rule_->Notify_Alarm = chkMsgKind_Warning->isChecked();
  rule_->Notify_Information = chkMsgKind_Info->isChecked();
  rule_->Notify = chkNotify->isChecked();
  rule_->Comment = S(edtComment->text());
  rule_->SimpleMsg = S(edtSimpleMsg->text());
  StoreMailVoicePage();
  StorePLampPage();
  StoreSyslogPage();
  StoreFilePage();
  StoreOtherPage();
}

// Collects the addresses watched by mail monitoring, which the mail entry dialog then refuses as
// recipients. An error ends the scan without a message.
void TfmMsgIdProp::LoadMonitoredAddresses() {
  monitored_.clear();
  try {
    const fs::path dir = TKorvRegDat::GetMailChkDir();
    std::error_code ec;
    std::vector<fs::path> files;
    // With the error code, a folder that is absent or cannot be opened gives an empty loop instead
    // of an exception.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      // Seven characters are "MAL" plus ".dat" with nothing between. The prefix must be upper case
      // but the extension may be either: MAL01.DAT counts, mal01.dat does not.
      if (e.is_regular_file() && name.size() >= 7 && name.rfind("MAL", 0) == 0 &&
          Q(name).endsWith(".dat", Qt::CaseInsensitive))
        files.push_back(e.path());
    }
    // The order of directory entries is not defined, so sorting gives the same list each time.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      TKorvMemIniFile ini(f.string());
      monitored_ << Q(ini.ReadString("Own", "MailAddress_GUI", ""));
    }
  } catch (const std::exception&) {
    // What was read so far stays.
  }
}

// ---------------------------------------------------------------------------
// Identification

void TfmMsgIdProp::cmbMsgKindChange() {
  const int item = cmbMsgKind->currentIndex();
  // Product commands are allowed for a single ID only, so the selection goes back to that kind.
  // The reset does not send activated and so does not call this method again.
  if (item != 0 && HasProductCommand()) {
    ShowWarningMessage(U("Korvaneのコマンド指定時は\n\"全てのﾒｯｾｰｼﾞ\",\"範囲指定\"は選択できません"));
    cmbMsgKind->setCurrentIndex(0);
    return;
  }
  // Decides which identity field is shown and whether kinds and exclusions apply. All messages
  // leaves the visible field in place and only closes it.
  switch (item) {
    case 1:
      lbMsgId->setEnabled(false);
      edtMsgId->setEnabled(false);
      pnlIdRange->setEnabled(false);
      SetControlsEnabled(pnlIdRange, false);
      grpMsgKind->setEnabled(true);
      SetControlsEnabled(grpMsgKind, true);
      btnExclude->setEnabled(true);
      break;
    case 2:
      lbMsgId->setText(U("ﾒｯｾｰｼﾞ番号"));
      lbMsgId->setEnabled(true);
      edtMsgId->hide();
      edtMsgId->setEnabled(false);
      pnlIdRange->show();
      pnlIdRange->setEnabled(true);
      SetControlsEnabled(pnlIdRange, true);
      grpMsgKind->setEnabled(true);
      SetControlsEnabled(grpMsgKind, true);
      btnExclude->setEnabled(true);
      break;
    default:
      lbMsgId->setText(U("ﾒｯｾｰｼﾞID"));
      lbMsgId->setEnabled(true);
      edtMsgId->show();
      edtMsgId->setEnabled(true);
      pnlIdRange->hide();
      pnlIdRange->setEnabled(false);
      SetControlsEnabled(pnlIdRange, false);
      // Kinds and exclusions belong to rules that cover several messages. CheckInput accordingly
      // asks for a kind only in those cases.
      grpMsgKind->setEnabled(false);
      SetControlsEnabled(grpMsgKind, false);
      btnExclude->setEnabled(false);
      break;
  }
  btnFilterStr->setEnabled(true);
  // For an existing rule this field stands in for the hidden combo box.
  edtMsgKind->setText(cmbMsgKind->currentText());
  // Comes last, because which media may be used depends on both the rule kind and the ticked
  // message kinds.
  UpdateMediaEnabled();
}

// Opens or closes the boxes of five media and lets each click handler update its panel. Syslog and
// file output are not restricted here.
void TfmMsgIdProp::UpdateMediaEnabled() {
  // The order matches media[] below. Mail and voice depend on what LoadRule found on this machine,
  // and the other three start as usable.
  bool usable[5] = {mailAvailable_, voiceAvailable_, true, true, true};
  if (cmbMsgKind->currentIndex() != 0) {
    const MsgIdMedium media[5] = {MsgIdMedium::Mail, MsgIdMedium::Voice, MsgIdMedium::PLamp, MsgIdMedium::Messenger,
                                  MsgIdMedium::Cmd};
    for (int m = 0; m < 5; ++m) {
      if (!usable[m]) continue;
      // A medium has to be usable for every ticked kind. With error and information ticked, one
      // that is refused for information is closed even if errors may use it.
      if (chkMsgKind_Error->isChecked() && !list_->MediaUsable(media[m], MsgIdClass::Error)) usable[m] = false;
      else if (chkMsgKind_Warning->isChecked() && !list_->MediaUsable(media[m], MsgIdClass::Warning)) usable[m] = false;
      else if (chkMsgKind_Info->isChecked() && !list_->MediaUsable(media[m], MsgIdClass::Information)) usable[m] = false;
    }
  }
  // The box is set before its handler runs, because the handler reads isEnabled(). A closed box
  // keeps its tick, so the choice shows again when the medium becomes usable.
  chkSendMail->setEnabled(usable[0]);
  chkSendMailClick();
  chkVoice->setEnabled(usable[1]);
  chkVoiceClick();
  chkPLamp->setEnabled(usable[2]);
  chkPLampClick();
  chkMsgSend->setEnabled(usable[3]);
  chkMsgSendClick();
  chkCmd->setEnabled(usable[4]);
  chkCmdClick();
}

// A command counts as the product's own if it starts with the install folder and has the extension
// .exe or none. Case is ignored: with D:/app as the folder, D:/APP/Tool.EXE and D:/app/tool match
// and D:/app/run.bat does not.
bool TfmMsgIdProp::IsProductCommand(const std::string& command) const {
  const QString cmd = Lower(command);
  const QString inst = Lower(TKorvRegDat::GetInstallDir());
  // Any text starts with an empty string, so without this test a missing install folder would make
  // each command match.
  if (inst.isEmpty() || !cmd.startsWith(inst)) return false;
  const QString name = QFileInfo(cmd).fileName();
  const int dot = name.lastIndexOf('.');
  return dot < 0 || name.mid(dot) == ".exe";
}

// Looks at the rows rather than at rule_, so commands added since loading count as well.
bool TfmMsgIdProp::HasProductCommand() const {
  for (int i = 0; i < lvCmdList->topLevelItemCount(); ++i)
    if (IsProductCommand(S(lvCmdList->topLevelItem(i)->text(0)))) return true;
  return false;
}

// The dialog works on the rule's own list. Once it is confirmed the strings are in rule_, and
// cancelling this dialog later does not take them back.
void TfmMsgIdProp::btnFilterStrClick() {
  TfmFilterStr dlg(rule_->FilterStrs, this);
  dlg.exec();
}

// As with the filter strings, a confirmed change reaches rule_ at once.
void TfmMsgIdProp::btnExcludeClick() {
  TfmExcludeId dlg(rule_->ExcludeIds, this);
  dlg.exec();
}

// ---------------------------------------------------------------------------
// Checks and OK

bool TfmMsgIdProp::CheckActivePage() {
  // lastPage_ is the page the user was last allowed to stay on. The file page has no check and
  // falls through to true.
  QWidget* page = PageNotify->widget(lastPage_);
  if (page == tabMailVoice) return CheckMailVoicePage();
  if (page == tabPLamp) return CheckPLampPage();
  if (page == tabSyslog) return CheckSyslogPage();
  if (page == tabOther) return CheckOtherPage();
  return true;
}

bool TfmMsgIdProp::PageNotifyChanging() {
  // setCurrentIndex() below sends currentChanged and enters this method again; the guard makes
  // those inner calls return at once.
  if (pageGuard_) return true;
  const int target = PageNotify->currentIndex();
  if (target == lastPage_) return true;
  // The page being left is checked; a failure keeps it shown.
  const int leaving = lastPage_;
  pageGuard_ = true;
  // Going back before the check lets the message and the focus appear on the page they concern.
  // When moving from page 1 to 3, page 1 is shown again, and page 3 follows only if the check
  // passes.
  PageNotify->setCurrentIndex(leaving);
  pageGuard_ = false;
  if (!CheckActivePage()) return false;
  pageGuard_ = true;
  PageNotify->setCurrentIndex(target);
  pageGuard_ = false;
  // Updated only after success. If the check fails, the page shown and lastPage_ still agree.
  lastPage_ = target;
  return true;
}

bool TfmMsgIdProp::CheckRange() {
  uint32_t numbers[2] = {0, 0};
  QLineEdit* edits[2] = {edtFrom, edtTo};
  for (int i = 0; i < 2; ++i) {
    const std::string text = S(edits[i]->text());
    if (TrimBlanks(text).empty()) {
      edits[i]->setFocus();
      ShowWarningMessage(U("ﾒｯｾｰｼﾞ番号の指定がありません"));
      return false;
    }
    // The text is stored as typed, so it must be usable as an ini name as well as a number.
    if (!ParseMessageNumber(text, numbers[i]) || !IsValidIniName(text)) {
      edits[i]->setFocus();
      ShowWarningMessage(U("ﾒｯｾｰｼﾞ番号の指定が不正です"));
      return false;
    }
  }
  // Compared as numbers, so 9 to 10 passes although "9" sorts after "10" as text. Equal bounds are
  // refused.
  if (numbers[0] >= numbers[1]) {
    edtFrom->setFocus();
    ShowWarningMessage(U("ﾒｯｾｰｼﾞ番号の範囲が不正です"));
    return false;
  }
  return true;
}

// Runs the page check first, then the message kinds, then the identity, and stops at the first
// problem.
bool TfmMsgIdProp::CheckInput() {
  // Checking the page on show is enough for those already visited, since PageNotifyChanging
  // checked each of them when it was left.
  if (!CheckActivePage()) return false;
  // The combo box decides for a new rule only; an existing rule keeps the kind it was loaded with.
  const bool ranged = isNew_ ? cmbMsgKind->currentIndex() != 0 : rule_->RuleKind != 0;
  if (ranged && !chkMsgKind_Error->isChecked() && !chkMsgKind_Warning->isChecked() &&
      !chkMsgKind_Info->isChecked()) {
    grpMsgKind->setFocus();
    ShowWarningMessage(U("通知ﾒｯｾｰｼﾞ種別を指定してください"));
    return false;
  }
  const int item = cmbMsgKind->currentIndex();
  if (item == 2) return CheckRange();
  if (item == 1) return true;
  const std::string id = Trim(edtMsgId->text());
  // Returns false itself, so each test below can set the focus, show its message and leave in one
  // statement.
  auto refuse = [this](const QString& text) {
    edtMsgId->setFocus();
    ShowWarningMessage(text);
    return false;
  };
  if (id.empty()) return refuse(U("メッセージIDの指定がありません"));
  if (!IsValidIniName(id)) return refuse(U("メッセージIDが不正です"));
  if (MessageIdLacksClass(id)) return refuse(Q(MessageIdClassText(id)));
  for (int i = 0; i < list_->Count(); ++i) {
    TKorvMsgId* other = list_->GetItem(i);
    // The rule may already be in the list, so it is excluded by address; otherwise it would count
    // as its own duplicate.
    if (other != rule_ && other->SectionName == id)
      return refuse(Q(id) + U(" は既に登録されています"));
  }
  return true;
}

void TfmMsgIdProp::btnOKClick() {
  if (!CheckInput()) return;
  // rule_ changes here, before anything is saved. If saving then fails, the dialog stays open and
  // rule_ already holds the new values.
  StoreRule();
  const int keep = isNew_ ? 0 : rule_->ListIndex;
  try {
    rule_->Save();
    if (isNew_) {
      rule_->WriteListIndexTo(rule_->OwnFile(), 0);
      // The new rule comes first; every other rule moves one place down.
      for (int i = 0; i < list_->Count(); ++i) {
        TKorvMsgId* r = list_->GetItem(i);
        // A rule that is already in the list must not be moved down with the rest. With A at 0 and
        // B at 1, the new rule gets 0, A gets 1 and B gets 2.
        if (r == rule_) continue;
        r->SetListIndex(r->ListIndex + 1);
      }
      rule_->ListIndex = 0;
    } else {
      // An existing rule gets its old position written again after the save, and the other rules
      // are not touched.
      rule_->WriteListIndexTo(rule_->OwnFile(), keep);
    }
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  accept();
}

// ---------------------------------------------------------------------------
// Mail and voice page

void TfmMsgIdProp::LoadMailVoicePage() {
  lvMailList->clear();
  lvVoiceList->clear();
  for (int i = 0; i < rule_->MailEntries.Count(); ++i) {
    // Each row carries its own copy of the entry. The entry dialogs edit that copy, so the entries
    // in rule_ stay as they are until StoreMailVoicePage.
    auto* row = new TMailRow;
    row->Entry.Assign(*rule_->MailEntries.Get(i));
    row->Entry.MessageFile = Expand(row->Entry.MessageFile);
    row->setText(0, Q(row->Entry.Address));
    row->setText(1, Q(row->Entry.MessageFile));
    lvMailList->addTopLevelItem(row);
  }
  for (int i = 0; i < rule_->VoiceEntries.Count(); ++i) {
    auto* row = new TVoiceRow;
    row->Entry.Assign(*rule_->VoiceEntries.Get(i));
    row->Entry.File = Expand(row->Entry.File);
    row->setText(0, Q(row->Entry.File));
    lvVoiceList->addTopLevelItem(row);
  }
  chkToAdminMail->setChecked(rule_->MailToAdmin);
  chkSendMail->setChecked(rule_->UseMail);
  // setChecked() does not send clicked, so the panel state is applied by hand.
  chkSendMailClick();
  chkVoice->setChecked(rule_->UseVoice);
  chkVoiceClick();
}

void TfmMsgIdProp::chkSendMailClick() {
  // Reading isEnabled() as well keeps the panel closed when mail cannot be used, even if the rule
  // has it ticked.
  const bool on = chkSendMail->isEnabled() && chkSendMail->isChecked();
  pnlMail->setEnabled(on);
  SetControlsEnabled(pnlMail, on);
  if (!on) return;
  bool admin = false;
  try {
    // One address that is not empty is enough. If the addresses cannot be read, the result is the
    // same as having none.
    for (const std::string& a : GetAdminMailAddresses()) admin = admin || !a.empty();
  } catch (const std::exception&) {
    admin = false;
  }
  // SetControlsEnabled has just opened the whole panel, so the administrator box and the list
  // buttons must be narrowed down afterwards.
  chkToAdminMail->setEnabled(admin);
  UpdateListButtons();
}

void TfmMsgIdProp::chkVoiceClick() {
  const bool on = chkVoice->isEnabled() && chkVoice->isChecked();
  pnlVoice->setEnabled(on);
  SetControlsEnabled(pnlVoice, on);
  if (on) UpdateListButtons();
}

// Properties works on exactly one row and delete on one or more. A closed panel is skipped, so its
// buttons are left as they are.
void TfmMsgIdProp::UpdateListButtons() {
  if (pnlMail->isEnabled()) {
    const int n = static_cast<int>(lvMailList->selectedItems().size());
    btnMailProp->setEnabled(n == 1);
    btnMailDel->setEnabled(n >= 1);
  }
  if (pnlVoice->isEnabled()) {
    const int n = static_cast<int>(lvVoiceList->selectedItems().size());
    btnVoiceProp->setEnabled(n == 1);
    btnVoiceDel->setEnabled(n >= 1);
  }
}

// Shared by the mail and voice lists. False means that nothing was selected or that the user
// declined.
bool TfmMsgIdProp::DeleteSelectedRows(QTreeWidget* list) {
  const QList<QTreeWidgetItem*> sel = list->selectedItems();
  if (sel.isEmpty()) return false;
  if (!ShowConfirmMessage(DeleteQuestion(static_cast<int>(sel.size())), false)) return false;
  // Runs from the end so that removing a row does not shift those still to be visited.
  // takeTopLevelItem() hands over ownership, so the row must be deleted here.
  for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
    if (list->topLevelItem(i)->isSelected()) delete list->takeTopLevelItem(i);
  UpdateListButtons();
  return true;
}

void TfmMsgIdProp::btnMailAddClick() {
  // The pointer owns the row until the tree takes it, so cancelling the dialog frees it.
  auto row = std::make_unique<TMailRow>();
  TfmMsgIdMailProp dlg(this, monitored_, &row->Entry);
  if (dlg.exec() != QDialog::Accepted) return;
  row->setText(0, Q(row->Entry.Address));
  row->setText(1, Q(row->Entry.MessageFile));
  lvMailList->addTopLevelItem(row.release());
  UpdateListButtons();
}

void TfmMsgIdProp::btnMailPropClick() {
  const QList<QTreeWidgetItem*> sel = lvMailList->selectedItems();
  // Double clicks arrive here without going through the button, so its enabled state cannot be
  // relied on.
  if (sel.size() != 1 || !pnlMail->isEnabled()) return;
  auto* row = static_cast<TMailRow*>(sel.front());
  TfmMsgIdMailProp dlg(this, monitored_, &row->Entry);
  if (dlg.exec() != QDialog::Accepted) return;
  row->setText(0, Q(row->Entry.Address));
  row->setText(1, Q(row->Entry.MessageFile));
}

void TfmMsgIdProp::btnMailDelClick() { DeleteSelectedRows(lvMailList); }

void TfmMsgIdProp::btnVoiceAddClick() {
  auto row = std::make_unique<TVoiceRow>();
  TfmVoiceProp dlg(this, &row->Entry);
  if (dlg.exec() != QDialog::Accepted) return;
  row->setText(0, Q(row->Entry.File));
  lvVoiceList->addTopLevelItem(row.release());
  UpdateListButtons();
}

void TfmMsgIdProp::btnVoicePropClick() {
  const QList<QTreeWidgetItem*> sel = lvVoiceList->selectedItems();
  if (sel.size() != 1 || !pnlVoice->isEnabled()) return;
  auto* row = static_cast<TVoiceRow*>(sel.front());
  TfmVoiceProp dlg(this, &row->Entry);
  // The dialog has already written to the row's entry; only the visible text still has to follow.
  if (dlg.exec() == QDialog::Accepted) row->setText(0, Q(row->Entry.File));
}

void TfmMsgIdProp::btnVoiceDelClick() { DeleteSelectedRows(lvVoiceList); }

bool TfmMsgIdProp::CheckMailVoicePage() {
  // A tick counts only while its box is enabled. An empty list is accepted if the administrator is
  // notified, since the mail then has a recipient.
  if (chkSendMail->isEnabled() && chkSendMail->isChecked() && lvMailList->topLevelItemCount() == 0 &&
      !(chkToAdminMail->isEnabled() && chkToAdminMail->isChecked())) {
    btnMailAdd->setFocus();
    ShowWarningMessage(U("メール通知先を指定して下さい"));
    return false;
  }
  if (chkVoice->isEnabled() && chkVoice->isChecked() && lvVoiceList->topLevelItemCount() == 0) {
    btnVoiceAdd->setFocus();
    ShowWarningMessage(U("音声通知情報を指定してください"));
    return false;
  }
  return true;
}

void TfmMsgIdProp::StoreMailVoicePage() {
  rule_->UseMail = chkSendMail->isChecked();
  rule_->MailToAdmin = chkToAdminMail->isChecked();
  // The rule's entries are rebuilt from the rows, in row order. The rows hold copies, so the old
  // entries can go first.
  rule_->MailEntries.FreeAll();
  for (int i = 0; i < lvMailList->topLevelItemCount(); ++i) {
    auto entry = std::make_unique<TKorvNotifyMail>();
    // The cast holds because only TMailRow objects are ever put into this list.
    entry->Assign(static_cast<TMailRow*>(lvMailList->topLevelItem(i))->Entry);
    entry->MessageFile = Expand(entry->MessageFile);
    rule_->MailEntries.Add(std::move(entry));
  }
  rule_->UseVoice = chkVoice->isChecked();
  rule_->VoiceEntries.FreeAll();
  for (int i = 0; i < lvVoiceList->topLevelItemCount(); ++i) {
    auto entry = std::make_unique<TKorvNotifyVoice>();
    entry->Assign(static_cast<TVoiceRow*>(lvVoiceList->topLevelItem(i))->Entry);
    entry->File = Expand(entry->File);
    rule_->VoiceEntries.Add(std::move(entry));
  }
}

// ---------------------------------------------------------------------------
// Patrol lamp page

void TfmMsgIdProp::LoadPLampPage() {
  const TKorvMsgMonCalmePLamp& p = rule_->PLamp;
  chkPLamp->setChecked(rule_->UsePLamp);
  // The checked button of an exclusive group cannot be unchecked, so exclusivity is lifted while
  // all three are cleared. An action other than 0, 1 or 2 then leaves none chosen.
  for (QRadioButton* o : {optOn, optOff, optOnOff}) o->setAutoExclusive(false), o->setChecked(false);
  if (p.Action == 0) optOff->setChecked(true);
  else if (p.Action == 1) optOn->setChecked(true);
  else if (p.Action == 2) optOnOff->setChecked(true);
  for (QRadioButton* o : {optOn, optOff, optOnOff}) o->setAutoExclusive(true);
  chkAutoDel->setChecked(p.AutoOff);
  // A stored value outside the limits is pulled to the nearest one: 0 becomes 1 and 500 becomes
  // 300. The edit field then takes its text from the spin box.
  udDelSec->setValue(std::clamp(p.AutoOffSeconds, 1, 300));
  edtDelSec->setText(QString::number(udDelSec->value()));
  chkRelayAll->setChecked(false);
  for (QCheckBox* c : chkRelay) c->setChecked(false);
  // The relays are stored as a list with commas. "1, 3,12" ticks boxes 1, 3 and 12, and a 0 stands
  // for all relays.
  for (const QString& part : Q(p.Relays).split(',', Qt::SkipEmptyParts)) {
    bool ok = false;
    const int n = part.trimmed().toInt(&ok);
    // Numbers outside 0..16 (or no number at all) tick nothing.
    if (!ok) continue;
    if (n == 0) chkRelayAll->setChecked(true);
    else if (n >= 1 && n <= 16) chkRelay[n - 1]->setChecked(true);
  }
  cmbComPort->setCurrentIndex(p.Port);
  cmbChannelNo->setCurrentIndex(p.Channel);
  (p.Converter ? optConv : optLocal)->setChecked(true);
  edtPlace->setText(Q(p.Address));
  (p.CalendarType == 1 ? optPLampCalSpec : optPLampCalNone)->setChecked(true);
  (p.ScheduleType == 1 ? optPLampSchSpec : optPLampSchNone)->setChecked(true);
  chkPLampClick();
}

// Opens or closes all groups of the page, then lets the handlers close again what the current
// options rule out. They have to run after the loop, which would otherwise undo their work.
void TfmMsgIdProp::chkPLampClick() {
  const bool on = chkPLamp->isChecked() && chkPLamp->isEnabled();
  for (QWidget* w : {static_cast<QWidget*>(grpPlace), pnlPLampSwitch, pnlPlampRelay,
                     static_cast<QWidget*>(grpCalender), static_cast<QWidget*>(grpSchedule), pnlPLamp}) {
    w->setEnabled(on);
    SetControlsEnabled(w, on);
  }
  if (!on) return;
  OnConnectType();
  chkRelayAllClick();
  OnSwitchType();
  onPLampCalOption();
  onPLampSchOption();
}

// Switching off after a delay makes sense only for "on", so the other two actions close these
// fields.
void TfmMsgIdProp::OnSwitchType() {
  const bool on = optOn->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(chkAutoDel), static_cast<QWidget*>(edtDelSec),
                     static_cast<QWidget*>(udDelSec), static_cast<QWidget*>(lbDelSec)})
    w->setEnabled(on);
}

void TfmMsgIdProp::chkRelayAllClick() {
  // With all relays chosen the single boxes are closed but keep their ticks, which count again
  // once the box is cleared.
  const bool single = !chkRelayAll->isChecked();
  pnlPlampRelay->setEnabled(single);
  SetControlsEnabled(pnlPlampRelay, single);
}

// A converter is reached by network address and a local lamp by port, so only the field that
// applies is open.
void TfmMsgIdProp::OnConnectType() {
  lbNetAddr->setEnabled(optConv->isChecked());
  edtPlace->setEnabled(optConv->isChecked());
  lbComPort->setEnabled(optLocal->isChecked());
  cmbComPort->setEnabled(optLocal->isChecked());
}

void TfmMsgIdProp::onPLampCalOption() { btnPLampCalSet->setEnabled(optPLampCalSpec->isChecked()); }
void TfmMsgIdProp::onPLampSchOption() { btnPLampSchSet->setEnabled(optPLampSchSpec->isChecked()); }

void TfmMsgIdProp::btnPlampRelayCorpClick() {
  TfmRelayCorpDlg dlg(this);
  dlg.Kind = rule_->PLamp.RelayKind;
  // Goes straight into rule_; the page has no widget that holds the relay kind until OK.
  if (dlg.exec() == QDialog::Accepted) rule_->PLamp.RelayKind = dlg.Kind;
}

void TfmMsgIdProp::btnPLampCalSetClick() {
  TKorvMsgMonCalmePLamp& p = rule_->PLamp;
  // Loaded on the first click only and then kept in rule_, so later clicks continue with the same
  // object and its changes.
  if (!p.Calender) {
    p.Calender = std::make_unique<TKorvCalender>();
    // A rule without a calendar of its own starts from the common file calgrp.000; otherwise its
    // own file is read from the rule's folder.
    const std::string file = p.CalendarFile.empty() ? TKorvRegDat::GetCalenderDir() + "/calgrp.000"
                                                    : p.Folder() + "/" + p.CalendarFile;
    try {
      p.Calender->LoadFromFile(file);
    } catch (const std::exception& e) {
      // The empty calendar stays: the next click opens the editor on it.
      ShowErrorMessage(QString::fromUtf8(e.what()));
      return;
    }
  }
  TfmCalMain dlg(this, p.Calender.get());
  dlg.setWindowTitle(Q(TKorvRegDat::GetProductName()) + U(" - カレンダー"));
  dlg.exec();
}

void TfmMsgIdProp::btnPLampSchSetClick() {
  TKorvMsgMonCalmePLamp& p = rule_->PLamp;
  if (!p.Schedule) {
    // Created before loading, so the editor has a schedule to work on even if no file exists or
    // reading it fails.
    p.Schedule = std::make_unique<TKorvSchedule>();
    const std::string file = p.ScheduleFile.empty() ? TKorvRegDat::GetScheduleDir() + "/schgrp.000"
                                                    : p.Folder() + "/" + p.ScheduleFile;
    std::error_code ec;
    // A missing file is not an error here: the editor simply opens on an empty schedule.
    if (fs::exists(file, ec)) {
      try {
        p.Schedule->LoadFromFile(file);
      } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
      }
    }
  }
  TfmMediaSchDlg dlg(this, U("パトランプ"), 9, p.Schedule.get());
  dlg.exec();
}

// Checks the address, the relays and the switch-off time, and only while the lamp is ticked.
bool TfmMsgIdProp::CheckPLampPage() {
  if (!chkPLamp->isChecked()) return true;
  if (optConv->isChecked() && Trim(edtPlace->text()).empty()) {
    edtPlace->setFocus();
    ShowWarningMessage(U("場所を指定して下さい"));
    return false;
  }
  bool any = chkRelayAll->isChecked();
  for (QCheckBox* c : chkRelay) any = any || c->isChecked();
  if (!any) {
    chkRelayAll->setFocus();
    ShowWarningMessage(U("リレー番号を指定して下さい"));
    return false;
  }
  if (optOn->isChecked()) {
    const std::string text = S(edtDelSec->text());
    // The length limit keeps std::stoi within range, as five digits give at most 99999. Text that
    // is empty, too long or not numeric becomes 0 and fails the test below.
    const int v = IsAllDigits(text) && !text.empty() && text.size() < 6 ? std::stoi(text) : 0;
    if (v < 1 || v > 300) {
      edtDelSec->setFocus();
      ShowWarningMessage(U("自動消灯時間は1 - 300秒で指定してください"));
      return false;
    }
  }
  return true;
}

void TfmMsgIdProp::StorePLampPage() {
  TKorvMsgMonCalmePLamp& p = rule_->PLamp;
  rule_->UsePLamp = chkPLamp->isChecked();
  // If none of the three is chosen, the action keeps its stored value, which matches how
  // LoadPLampPage treats an unknown one.
  if (optOn->isChecked()) p.Action = 1;
  else if (optOff->isChecked()) p.Action = 0;
  else if (optOnOff->isChecked()) p.Action = 2;
  p.AutoOff = chkAutoDel->isChecked();
  const std::string text = S(edtDelSec->text());
  // The number comes from the spin box, which follows the typed text within its limits. Empty or
  // non-numeric text leaves the stored seconds as they are.
  if (!text.empty() && IsAllDigits(text)) p.AutoOffSeconds = udDelSec->value();
  if (chkRelayAll->isChecked()) {
    // LoadPLampPage reads 0 as all relays. Single ticks that are still set are not saved in this
    // case.
    p.Relays = "0";
  } else {
    // Builds the form that LoadPLampPage splits again: ticks on 1, 3 and 12 give "1,3,12", and no
    // tick gives an empty string.
    std::string relays;
    for (int i = 0; i < 16; ++i)
      if (chkRelay[i]->isChecked()) relays += (relays.empty() ? "" : ",") + std::to_string(i + 1);
    p.Relays = relays;
  }
  p.Port = cmbComPort->currentIndex();
  p.Channel = cmbChannelNo->currentIndex();
  p.Converter = optConv->isChecked();
  p.Address = S(edtPlace->text());
  p.CalendarType = optPLampCalSpec->isChecked() ? 1 : 0;
  p.ScheduleType = optPLampSchSpec->isChecked() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Syslog page

void TfmMsgIdProp::LoadSyslogPage() {
  const TKorvCalmeSysLog& s = rule_->SysLog;
  chkSyslog->setChecked(rule_->UseSysLog);
  chkSendTo->setChecked(s.SpecifySendTo);
  edtSendTo->setText(Q(s.SendTo));
  (s.SendToType != 0 ? optFile : optDirect)->setChecked(true);
  edtPort->setText(Q(s.PortNo));
  cmbSeverity->setCurrentIndex(s.Severity);
  cmbFacility->setCurrentIndex(s.Facility);
  edtProc->setText(Q(s.ProcessName));
  (s.ProcessType == 1 ? optProcMsgId : s.ProcessType == 2 ? optProcMsgKind : optProcDirect)->setChecked(true);
  // A missing key or value ends in the catch block, so an unreadable setting counts as mode 0.
  syslogMode_ = 0;
  try {
    TKorvRegistry reg;
    reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting\\Syslog");
    syslogMode_ = reg.Registry->ReadInteger("$SyslogEnabled");
  } catch (const std::exception&) {
    syslogMode_ = 0;
  }
  // Modes 0 and 1 make a destination mandatory and every other mode leaves it to the user.
  // CheckSyslogPage uses the same condition.
  if (syslogMode_ != 0 && syslogMode_ != 1) {
    chkSendTo->show();
    lbSendTo->hide();
  } else {
    // Without gathering of its own the rule always names its destination.
    chkSendTo->setChecked(true);
    chkSendTo->hide();
    lbSendTo->show();
  }
}

// Opens or closes the panel and its two groups. The handlers called at the end then close the
// parts that the options do not need.
void TfmMsgIdProp::chkSyslogClick() {
  const bool on = chkSyslog->isChecked();
  pnlSysLog->setEnabled(on);
  SetControlsEnabled(pnlSysLog, on);
  for (QWidget* g : {static_cast<QWidget*>(grpNetwork), static_cast<QWidget*>(grpProc)}) {
    g->setEnabled(on);
    SetControlsEnabled(g, on);
  }
  if (!on) return;
  chkSendToClick();
  optProcClick();
}

// The type handler runs even when the group has just been closed, because it also reads the
// group's state.
void TfmMsgIdProp::chkSendToClick() {
  const bool on = chkSendTo->isChecked();
  grpNetwork->setEnabled(on);
  SetControlsEnabled(grpNetwork, on);
  optSendToTypeClick();
}

void TfmMsgIdProp::optSendToTypeClick() {
  // The browse button is needed only when the destination comes from a file.
  btnSendToFile->setEnabled(optFile->isChecked() && optFile->isEnabled() && grpNetwork->isEnabled());
}

void TfmMsgIdProp::optProcClick() {
  // A process name is typed in only for the direct option; the other two take it from the message.
  const bool on = optProcDirect->isChecked() && optProcDirect->isEnabled() && grpProc->isEnabled();
  edtProc->setEnabled(on);
  lbProc->setEnabled(on);
}

void TfmMsgIdProp::btnSendToFileClick() {
  TKorvOpenDlg dlg(this);
  dlg.setWindowTitle(U("送信先ﾌｧｲﾙの指定"));
  dlg.SetFilter("全てのﾌｧｲﾙ|*.*");
  dlg.SetSingleSelection();
  const QString current = edtSendTo->text();
  // An existing file is preselected. A host name typed for the direct option is not a file and is
  // skipped.
  if (!current.isEmpty() && QFileInfo(current).isFile()) dlg.selectFile(current);
  if (dlg.Execute() && !dlg.Files().empty()) edtSendTo->setText(Q(dlg.Files().front()));
}

bool TfmMsgIdProp::CheckSyslogPage() {
  if (!chkSyslog->isChecked()) return true;
  if ((chkSendTo->isChecked() || syslogMode_ == 0 || syslogMode_ == 1) && Trim(edtSendTo->text()).empty()) {
    edtSendTo->setFocus();
    ShowWarningMessage(U("送信先の指定がありません"));
    return false;
  }
  const std::string port = S(edtPort->text());
  // An empty port passes; otherwise only digits are accepted.
  if (!port.empty() && !IsAllDigits(port)) {
    edtPort->setFocus();
    ShowWarningMessage(U("ﾎﾟｰﾄ番号の指定が不正です"));
    return false;
  }
  if (optProcDirect->isChecked() && Trim(edtProc->text()).empty()) {
    edtProc->setFocus();
    ShowWarningMessage(U("ﾌﾟﾛｾｽ名の指定がありません"));
    return false;
  }
  return true;
}

void TfmMsgIdProp::StoreSyslogPage() {
  TKorvCalmeSysLog& s = rule_->SysLog;
  rule_->UseSysLog = chkSyslog->isChecked();
  s.SpecifySendTo = chkSendTo->isChecked();
  s.SendTo = S(edtSendTo->text());
  // Maps back what LoadSyslogPage reads: 0 for a direct destination, 1 for a file.
  s.SendToType = optDirect->isChecked() ? 0 : 1;
  s.PortNo = S(edtPort->text());
  s.Severity = cmbSeverity->currentIndex();
  s.Facility = cmbFacility->currentIndex();
  s.ProcessName = S(edtProc->text());
  // The reverse of the choice in LoadSyslogPage: 1 is the message ID, 2 the message class, and 0
  // the typed name.
  s.ProcessType = optProcMsgId->isChecked() ? 1 : optProcMsgKind->isChecked() ? 2 : 0;
}

// ---------------------------------------------------------------------------
// File output page

void TfmMsgIdProp::LoadFilePage() {
  chkFile->setChecked(rule_->UseFileOutput);
  chkAddStr->setChecked(rule_->FileOutput.AddPrefix);
  // The page has a use only while syslog gathering is on. Its widgets are loaded and stored even
  // when the tab is hidden.
  PageNotify->setTabVisible(PageNotify->indexOf(tabSendFile), IsSyslogGatheringEnabled());
}

void TfmMsgIdProp::chkFileClick() {
  pnlFile->setEnabled(chkFile->isChecked());
  SetControlsEnabled(pnlFile, chkFile->isChecked());
}

void TfmMsgIdProp::StoreFilePage() {
  rule_->UseFileOutput = chkFile->isChecked();
  // Brings any value other than 1 to 0.
  rule_->FileOutput.FileSpecifyType = rule_->FileOutput.FileSpecifyType == 1 ? 1 : 0;
  rule_->FileOutput.AddPrefix = chkAddStr->isChecked();
  // The folder below is needed only when file output is in use.
  if (!rule_->UseFileOutput) return;
  std::string name;
  try {
    TKorvRegistry reg;
    reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting\\ExeCmd\\MsgNotify");
    name = reg.Registry->ReadString("FolderName");
  } catch (const std::exception&) {
    // Without a configured name the files go directly into service/ExeCmd under the install
    // folder.
    name.clear();
  }
  // The name comes from the registry; only a plain name may become a folder.
  try {
    if (!name.empty()) KorvCheckFileName(name, "FolderName");
  } catch (const std::exception&) {
    // The rule's values are already stored; a refused name only means that no folder is created.
    return;
  }
  // A configured name "logs" gives service/ExeCmd/logs under the install folder.
  const std::string folder = TKorvRegDat::GetInstallDir() + "/service/ExeCmd" + (name.empty() ? "" : "/" + name);
  ForceDirectory(folder);
}

// ---------------------------------------------------------------------------
// Other page

void TfmMsgIdProp::LoadOtherPage() {
  edtMsgSend->setText(Q(rule_->MessengerTo));
  edtMsgFile->setText(Q(rule_->MessengerFile));
  chkMsgSend->setChecked(rule_->UseMessenger);
  chkMsgSendClick();
  lvCmdList->clear();
  for (int i = 0; i < rule_->ExeCommands.Count(); ++i) {
    TKorvMsgMonExCmd* c = rule_->ExeCommands.Get(i);
    // This expands the path in rule_ itself, not just in the row, so the rule holds the full path
    // even before OK.
    c->Command = Expand(c->Command);
    auto* row = new QTreeWidgetItem(lvCmdList);
    row->setText(0, Q(c->Command));
    row->setText(1, Q(c->Parameters));
  }
  // No row is being edited after a load, so the next add appends.
  cmdEditing_ = false;
  cmdEditRow_ = -1;
  chkCmd->setChecked(rule_->UseCommand);
  chkCmdClick();
}

void TfmMsgIdProp::chkMsgSendClick() {
  const bool on = chkMsgSend->isChecked() && chkMsgSend->isEnabled();
  pnlMessenger->setEnabled(on);
  SetControlsEnabled(pnlMessenger, on);
}

void TfmMsgIdProp::chkCmdClick() {
  const bool on = chkCmd->isChecked() && chkCmd->isEnabled();
  pnlCmd->setEnabled(on);
  SetControlsEnabled(pnlCmd, on);
  // SetControlsEnabled has opened the add button too; this closes it again while the command field
  // is blank.
  if (on) edtCmdNameChange();
}

void TfmMsgIdProp::edtCmdNameChange() { btnAddCmd->setEnabled(!Trim(edtCmdName->text()).empty()); }

void TfmMsgIdProp::btnMsgFileClick() {
  TKorvOpenDlg dlg(this);
  dlg.setWindowTitle(U("メッセンジャー通知ファイルの指定"));
  dlg.SetFilter("ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
  // More than one file may be chosen. The names are joined into the single text that the field
  // holds.
  if (dlg.Execute()) edtMsgFile->setText(Q(JoinWithPlus(dlg.Files())));
}

void TfmMsgIdProp::btnCmdNameClick() {
  TKorvCmdFileDlg dlg(this);
  if (dlg.Execute()) edtCmdName->setText(Q(JoinWithPlus(dlg.Files())));
}

void TfmMsgIdProp::btnAddCmdClick() {
  if (Trim(edtCmdName->text()).empty()) {
    edtCmdName->setFocus();
    ShowWarningMessage(U("コマンドを指定して下さい"));
    return;
  }
  // The counterpart to the test in cmbMsgKindChange: together they keep product commands out of
  // rules for all messages or a range.
  if (cmbMsgKind->currentIndex() != 0 && IsProductCommand(S(edtCmdName->text()))) {
    edtCmdName->setFocus();
    ShowWarningMessage(U("Korvaneのコマンドは指定できません"));
    return;
  }
  QTreeWidgetItem* row = nullptr;
  // A row that was double-clicked is overwritten only while it is still selected; otherwise a new
  // row is appended. The bounds are tested first because rows may have been deleted since.
  if (cmdEditing_ && cmdEditRow_ >= 0 && cmdEditRow_ < lvCmdList->topLevelItemCount() &&
      lvCmdList->topLevelItem(cmdEditRow_)->isSelected())
    row = lvCmdList->topLevelItem(cmdEditRow_);
  else
    row = new QTreeWidgetItem(lvCmdList);
  row->setText(0, edtCmdName->text());
  row->setText(1, edtCmdParm->text());
  // Clearing the field sends textChanged, which closes the add button again.
  edtCmdName->clear();
  edtCmdParm->clear();
  cmdEditing_ = false;
  cmdEditRow_ = -1;
}

void TfmMsgIdProp::lvCmdListDblClick() {
  const QList<QTreeWidgetItem*> sel = lvCmdList->selectedItems();
  if (sel.isEmpty()) return;
  // With several rows selected the current one is edited. If it is not part of the selection, the
  // first selected row is taken.
  QTreeWidgetItem* row = lvCmdList->currentItem() && lvCmdList->currentItem()->isSelected() ? lvCmdList->currentItem()
                                                                                              : sel.front();
  edtCmdName->setText(row->text(0));
  edtCmdParm->setText(row->text(1));
  // The row index is kept together with cmdEditing_, and btnAddCmdClick reads both.
  cmdEditRow_ = lvCmdList->indexOfTopLevelItem(row);
  cmdEditing_ = true;
}

void TfmMsgIdProp::btnDelCmdClick() {
  const QList<QTreeWidgetItem*> sel = lvCmdList->selectedItems();
  if (sel.isEmpty()) return;
  if (!ShowConfirmMessage(DeleteQuestion(static_cast<int>(sel.size())), false)) return;
  // Counts down so that a removed row does not move one that has yet to be tested.
  for (int i = lvCmdList->topLevelItemCount() - 1; i >= 0; --i)
    if (lvCmdList->topLevelItem(i)->isSelected()) delete lvCmdList->takeTopLevelItem(i);
}

// The command list must not be empty while the box is ticked. The Messenger fields are not
// checked.
bool TfmMsgIdProp::CheckOtherPage() {
  if (chkCmd->isChecked() && lvCmdList->topLevelItemCount() == 0) {
    edtCmdName->setFocus();
    ShowWarningMessage(U("コマンドを指定して下さい"));
    return false;
  }
  return true;
}

void TfmMsgIdProp::StoreOtherPage() {
  rule_->MessengerTo = S(edtMsgSend->text());
  rule_->MessengerFile = S(edtMsgFile->text());
  rule_->UseMessenger = chkMsgSend->isChecked();
  // The rows hold the command and its parameters as text, so the old objects can be freed and
  // rebuilt in row order.
  rule_->ExeCommands.FreeAll();
  for (int i = 0; i < lvCmdList->topLevelItemCount(); ++i) {
    auto c = std::make_unique<TKorvMsgMonExCmd>();
    c->Command = Expand(S(lvCmdList->topLevelItem(i)->text(0)));
    c->Parameters = S(lvCmdList->topLevelItem(i)->text(1));
    rule_->ExeCommands.Add(std::move(c));
  }
  rule_->UseCommand = chkCmd->isChecked();
}

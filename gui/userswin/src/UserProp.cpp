/*
 * Builds and runs the tabbed dialog that edits one user record, plus two small dialogs for its
 * authentication and answering-phone settings. Widgets are filled from *user_ by LoadPages,
 * checked by CheckPage as a page is left or on OK or Add, then written back by StorePages within
 * SaveUser, which calls the owner. user_ points at the existing record or at the one held in
 * newUser_. Answer, workCal_ and workSch_ hold results of the sub-dialogs until that save.
 * authPending_ stays true until one authentication succeeds, and guards the administrator box and
 * an administrator's password fields.
 */
#include "korv/userswin/UserProp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "envdata/bell.h"
#include "envdata/envutil.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/updown.h"
#include "korv/mondlg/authentic.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/qtext.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korvuserops.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// A maxLength of zero or less leaves Qt's own default limit in place. The limit counts characters,
// unlike the stored-byte limit set by KeyEdit.
QLineEdit* Edit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  if (maxLength > 0) e->setMaxLength(maxLength);
  return e;
}

// A text of the user record: as many stored bytes as its key's size, the
// size every writer and reader of users takes.
QLineEdit* KeyEdit(QWidget* parent, const char* name, std::string_view key) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  SetStoredByteLimit(e, kUserKeyTable, key);
  return e;
}

// Returns the widget with its own type, so that a control can be created, named and assigned to
// its member in one expression.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// The order matches the rows of cbxTelLang: row 0 is Japanese, 1 English, 2 Chinese. LoadPages and
// StorePages turn a row into a code by position alone, so both lists have to change together.
const char* const kLangCodes[] = {"ja", "en", "zh"};

// Takes ASCII digits only: "0042" passes, while "12a4", "123" and full-width digits are refused.
bool IsFourDigits(const QString& s) {
  if (s.size() != 4) return false;
  for (QChar c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

QString Int(int v) { return QString::number(v); }

}  // namespace

// ---------------------------------------------------------------------------

TfmCertify::TfmCertify(QWidget* owner, TUserAnswerSettings& settings) : QDialog(owner), settings_(settings) {
  // The boxes start from settings, and the caller's object is written only by the OK handler, so
  // Cancel leaves it as it was. TfmUserProp passes its Answer member here, which reaches the user
  // record later, in StorePages.
  setObjectName("fmCertify");
  setWindowTitle(U("認証電話の設定"));
  auto* top = new QVBoxLayout(this);
  auto* group = new QGroupBox(U("認証で使用する電話番号"), this);
  auto* gl = new QVBoxLayout(group);
  static const char* const names[] = {"chkTel1", "chkTel2", "chkTel3", "chkTel4"};
  static const char* const captions[] = {"電話１", "電話２", "電話３", "電話４"};
  for (int i = 0; i < 4; ++i) {
    chkTel[i] = Named(new QCheckBox(U(captions[i]), group), names[i]);
    chkTel[i]->setChecked(settings.CertifyTel[i]);
    gl->addWidget(chkTel[i]);
  }
  top->addWidget(group);
  auto* row = new QHBoxLayout;
  btnOK = Named(new QPushButton("OK", this), "btnOK");
  btnOK->setDefault(true);
  auto* cancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  row->addStretch();
  row->addWidget(btnOK);
  row->addWidget(cancel);
  top->addLayout(row);
  connect(btnOK, &QPushButton::clicked, this, [this] {
    for (int i = 0; i < 4; ++i) settings_.CertifyTel[i] = chkTel[i]->isChecked();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmAnsServ::TfmAnsServ(QWidget* owner, TUserAnswerSettings& settings) : QDialog(owner), settings_(settings) {
  // Works on the caller's settings in the same way as TfmCertify: OkClick is the one place that
  // writes to them. The toggled connections keep the waiting time field in step with the four
  // boxes.
  setObjectName("fmAnsServ");
  setWindowTitle(U("留守番電話の設定"));
  auto* top = new QVBoxLayout(this);
  auto* group = new QGroupBox(U("留守電で使用する電話"), this);
  auto* gl = new QVBoxLayout(group);
  static const char* const names[] = {"chkTel1", "chkTel2", "chkTel3", "chkTel4"};
  static const char* const captions[] = {"電話１", "電話２", "電話３", "電話４"};
  for (int i = 0; i < 4; ++i) {
    chkTel[i] = Named(new QCheckBox(U(captions[i]), group), names[i]);
    chkTel[i]->setChecked(settings.TelAnswer[i]);
    gl->addWidget(chkTel[i]);
    connect(chkTel[i], &QCheckBox::toggled, this, [this] { UpdateWait(); });
  }
  top->addWidget(group);
  auto* waitRow = new QHBoxLayout;
  lblWait = new QLabel(U("ﾒｯｾｰｼﾞ通知までの待機時間"), this);
  edtWaitTime = Edit(this, "edtWaitTime", 2);
  edtWaitTime->setText(Int(settings.TelWaitTime));
  lblSec = new QLabel(U("秒"), this);
  waitRow->addWidget(lblWait);
  waitRow->addWidget(edtWaitTime);
  waitRow->addWidget(lblSec);
  top->addLayout(waitRow);
  auto* row = new QHBoxLayout;
  btnOK = Named(new QPushButton("OK", this), "btnOK");
  btnOK->setDefault(true);
  auto* cancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  row->addStretch();
  row->addWidget(btnOK);
  row->addWidget(cancel);
  top->addLayout(row);
  connect(btnOK, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Setting the boxes above may have emitted nothing, or emitted before the signal was connected,
  // so the first enabled state is worked out here.
  UpdateWait();
}

// The waiting time has a meaning only while at least one phone is ticked, so its label, field and
// unit are greyed together otherwise.
void TfmAnsServ::UpdateWait() {
  const bool any = std::any_of(chkTel.begin(), chkTel.end(), [](QCheckBox* c) { return c->isChecked(); });
  lblWait->setEnabled(any);
  edtWaitTime->setEnabled(any);
  lblSec->setEnabled(any);
}

// The waiting time is checked and stored only while a phone is ticked. With no box ticked, a bad
// entry in the greyed field can't block OK, and the earlier TelWaitTime is kept. The field takes
// two characters, so "75" can be typed but fails the 1 to 60 range and keeps the dialog open.
void TfmAnsServ::OkClick() {
  const bool any = std::any_of(chkTel.begin(), chkTel.end(), [](QCheckBox* c) { return c->isChecked(); });
  if (any && !CheckIntegerRange(edtWaitTime, 1, 60, "メッセージ通知までの待機時間は%d - %dの値を指定してください"))
    return;
  for (int i = 0; i < 4; ++i) settings_.TelAnswer[i] = chkTel[i]->isChecked();
  if (any) settings_.TelWaitTime = edtWaitTime->text().trimmed().toInt();
  accept();
}

// ---------------------------------------------------------------------------

TfmUserProp::TfmUserProp(TUserPropOwner& owner, QWidget* parent, TKorvNetUser* existing,
                         std::unique_ptr<TKorvNetUser> newUser)
    : QDialog(parent), owner_(owner), newUser_(std::move(newUser)) {
  // Everything below reads the record through user_, so it has to be set first. A non-null
  // newUser_ wins over existing. In that case this dialog owns the record until SaveUser hands it
  // over.
  user_ = newUser_ ? newUser_.get() : existing;
  setObjectName("fmUserProp");
  setWindowTitle(U("ユーザのプロパティ"));
  Build();
  bells_ = std::make_unique<TKorvOptionBellList>();
  try {
    bells_->Load();
  } catch (const std::exception& e) {
    // A failed load leaves an empty list and the dialog still opens. The message is posted with a
    // zero timer so that it appears from the event loop, after construction has finished. Because
    // `this` is the timer's context, nothing is shown if the dialog is gone by then.
    bells_->FreeAll();
    QTimer::singleShot(0, this, [text = QString::fromUtf8(e.what())] { ShowErrorMessage(text); });
  }
  // The combo must be filled before LoadPages, which selects a row by number. The visible text is
  // DispName; Name travels as the item data and is what StorePages writes to PokebellCorp.
  for (const auto& b : *bells_)
    if (b) cbxBellCompany->addItem(Q(b->DispName), Q(b->Name));
  LoadPages();
  pgcProp->setCurrentIndex(kGeneral);
  shownPage_ = kGeneral;
  if (IsNew())
    edtUserName->setFocus();
  else
    edtComment->setFocus();
  UpdateAddButton();
  authPending_ = true;
}

// Defined here, where the types held by the unique_ptr members are complete.
TfmUserProp::~TfmUserProp() = default;

// The tabs are added in the order that the page constants expect, since kGeneral, kTelephone and
// kVoiceMail are used directly as tab indexes in the page switches and in CheckPage.
void TfmUserProp::Build() {
  auto* top = new QVBoxLayout(this);
  pgcProp = Named(new QTabWidget(this), "pgcProp");
  pgcProp->addTab(BuildGeneral(), U("全般"));
  pgcProp->addTab(BuildTelephone(), U("電話・SMS"));
  pgcProp->addTab(BuildMail(), U("ﾒｰﾙ"));
  pgcProp->addTab(BuildVoiceMail(), U("音声ﾒｰﾙ"));
  pgcProp->addTab(BuildOther(), U("他の連絡先"));
  // The tab is hidden rather than left out: later indexes stay the same, and LoadPages and
  // StorePages still use its widgets.
  pgcProp->setTabVisible(kVoiceMail, false);
  top->addWidget(pgcProp);
  auto* row = new QHBoxLayout;
  btnAdd = Named(new QPushButton(U("追加(&A)"), this), "btnAdd");
  btnOK = Named(new QPushButton("OK", this), "btnOK");
  btnOK->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  row->addWidget(btnAdd);
  row->addStretch();
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  top->addLayout(row);
  connect(btnOK, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { AddClick(); });
  // Connected to this class's own reject, which can refuse to close. QDialog also sends Esc and
  // the window's close button through that virtual method.
  connect(btnCancel, &QPushButton::clicked, this, &TfmUserProp::reject);
  // Connected after the tabs are added, because inserting the first tab changes the current index
  // and would run OnPageChanged before shownPage_ has a value.
  connect(pgcProp, &QTabWidget::currentChanged, this, [this](int i) { OnPageChanged(i); });
}

QWidget* TfmUserProp::BuildGeneral() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  grpBasic = Named(new QGroupBox(U("基本設定(&S):"), page), "grpBasic");
  // A group box takes no focus by default. This one must be able to, since eventFilter moves the
  // focus here from a password field when authentication is declined.
  grpBasic->setFocusPolicy(Qt::StrongFocus);
  auto* f = new QFormLayout(grpBasic);
  edtUserName = KeyEdit(grpBasic, "edtUserName", "UserName");
  chkAdmin = Named(new QCheckBox(U("ｼｽﾃﾑ管理者(&D)"), grpBasic), "chkAdmin");
  edtComment = KeyEdit(grpBasic, "edtComment", "Comment");
  edtPass = Edit(grpBasic, "edtPass", 4);
  edtPass->setEchoMode(QLineEdit::Password);
  edtPassRe = Edit(grpBasic, "edtPassRe", 4);
  edtPassRe->setEchoMode(QLineEdit::Password);
  edtCallBack = KeyEdit(grpBasic, "edtCallBack", "CallbackNumber");
  // Hidden and given no row in the form, but still loaded and stored, so the record's
  // CallbackNumber passes through unchanged.
  edtCallBack->hide();
  auto* lblCallBack = Named(new QLabel(U("ｺｰﾙﾊﾞｯｸ(&L):"), grpBasic), "lblCallBack");
  SetBuddy(lblCallBack, edtCallBack);
  lblCallBack->hide();
  f->addRow(U("ﾕｰｻﾞ名(&U):"), edtUserName);
  f->addRow(QString(), chkAdmin);
  f->addRow(U("説明(&C):"), edtComment);
  f->addRow(U("ﾊﾟｽﾜｰﾄﾞ(&P):"), edtPass);
  f->addRow(U("ﾊﾟｽﾜｰﾄﾞ再入力(&R):"), edtPassRe);
  v->addWidget(grpBasic);
  // Both password fields report their focus events to eventFilter, which may ask for
  // authentication before an administrator's password is edited.
  edtPass->installEventFilter(this);
  edtPassRe->installEventFilter(this);
  // Uses clicked, not toggled: setChecked called from code doesn't emit clicked, so LoadPages and
  // OnAdminClick can set the box without starting OnAdminClick again.
  connect(chkAdmin, &QCheckBox::clicked, this, [this] { OnAdminClick(); });

  // Builds one group of three options with a button and a field, and hands the widgets back
  // through the pointer references. With the prefix "Cal", for instance, the names become
  // optCalNone, optCalSpecify, optCalOther, btnCalSpecify and edtCalOther.
  auto options = [&](const char* caption, QRadioButton*& none, QRadioButton*& specify, QRadioButton*& other,
                     QPushButton*& button, const char* buttonCaption, QLineEdit*& otherEdit, const char* prefix) {
    auto* g = new QGroupBox(U(caption), page);
    auto* gl = new QGridLayout(g);
    none = Named(new QRadioButton(U("指定しない"), g), (std::string("opt") + prefix + "None").c_str());
    specify = Named(new QRadioButton(U("個別に設定"), g), (std::string("opt") + prefix + "Specify").c_str());
    other = Named(new QRadioButton(U("他のﾕｰｻﾞ"), g), (std::string("opt") + prefix + "Other").c_str());
    button = Named(new QPushButton(U(buttonCaption), g), (std::string("btn") + prefix + "Specify").c_str());
    otherEdit = Edit(g, (std::string("edt") + prefix + "Other").c_str(), 20);
    gl->addWidget(none, 0, 0);
    gl->addWidget(specify, 1, 0);
    gl->addWidget(button, 1, 1);
    gl->addWidget(other, 2, 0);
    gl->addWidget(otherEdit, 2, 1);
    // No option may be checked in this lambda: toggled would run UpdateCalendarOptions, which
    // reads the widgets of both groups, while the second group isn't built yet during the first
    // call. LoadPages makes the first choice.
    for (QRadioButton* r : {none, specify, other})
      connect(r, &QRadioButton::toggled, this, [this] { UpdateCalendarOptions(); });
    v->addWidget(g);
  };
  options("ｶﾚﾝﾀﾞｰ(&E):", optCalNone, optCalSpecify, optCalOther, btnCalSpecify, "設定(&I)...", edtCalOther, "Cal");
  options("ｽｹｼﾞｭｰﾙ(&G):", optSchNone, optSchSpecify, optSchOther, btnSchSpecify, "設定(&F)...", edtSchOther, "Sch");
  connect(btnCalSpecify, &QPushButton::clicked, this, [this] { CalendarClick(); });
  connect(btnSchSpecify, &QPushButton::clicked, this, [this] { ScheduleClick(); });
  return page;
}

QWidget* TfmUserProp::BuildTelephone() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* tel = new QGroupBox(U("電話(&T):"), page);
  auto* tl = new QGridLayout(tel);
  static const char* const captions[] = {"電話番号&1:", "電話番号&2:", "電話番号&3:", "電話番号&4:"};
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    // The index is zero-based and names count from one: i = 0 gives the widget edtTel1 and takes
    // its length limit from the key Telephone1.
    edtTel[i] = KeyEdit(tel, ("edtTel" + n).c_str(), "Telephone" + n);
    chkTel[i] = Named(new QCheckBox(U("IP電話"), tel), ("chkTel" + n).c_str());
    auto* l = new QLabel(U(captions[i]), tel);
    SetBuddy(l, edtTel[i]);
    tl->addWidget(l, i, 0);
    tl->addWidget(edtTel[i], i, 1);
    tl->addWidget(chkTel[i], i, 2);
  }
  edtTelRepeat = Edit(tel, "edtTelRepeat", 2);
  udTelRepeat = new TKorvEditUpDown(edtTelRepeat, "udTelRepeat", 1, 30);
  cbxTelLang = Named(new QComboBox(tel), "cbxTelLang");
  cbxTelLang->addItems({U("日本語"), U("英語"), U("中国語")});
  btnCertify = Named(new QPushButton(U("認証用電話番号設定"), tel), "btnCertify");
  btnAnsServ = Named(new QPushButton(U("留守番電話の設定"), tel), "btnAnsServ");
  tl->addWidget(BuddyLabel("繰り返し(&R):", edtTelRepeat, tel), 4, 0);
  tl->addWidget(edtTelRepeat, 4, 1);
  tl->addWidget(udTelRepeat, 4, 2, Qt::AlignLeft);
  tl->addWidget(BuddyLabel("言語(&N)", cbxTelLang, tel), 5, 0);
  tl->addWidget(cbxTelLang, 5, 1);
  tl->addWidget(btnCertify, 6, 0);
  tl->addWidget(btnAnsServ, 6, 1);
  v->addWidget(tel);
  // The sub-dialog edits Answer, not the user record. An accepted change here is therefore still
  // dropped if the property dialog itself is cancelled.
  connect(btnCertify, &QPushButton::clicked, this, [this] {
    TfmCertify d(this, Answer);
    d.exec();
  });
  connect(btnAnsServ, &QPushButton::clicked, this, [this] {
    TfmAnsServ d(this, Answer);
    d.exec();
  });

  auto* sms = new QGroupBox(U("SMS(&P):"), page);
  auto* sl = new QGridLayout(sms);
  edtBellNo = KeyEdit(sms, "edtBellNo", "PokebellNumber");
  cbxBellCompany = Named(new QComboBox(sms), "cbxBellCompany");
  edtBellRepeat = Edit(sms, "edtBellRepeat", 2);
  udBellRepeat = new TKorvEditUpDown(edtBellRepeat, "udBellRepeat", 1, 30);
  edtBellMessage = KeyEdit(sms, "edtBellMessage", "PokebellMessage");
  btnBellFile = Named(new QPushButton("...", sms), "btnBellFile");
  rbtnBellFile = Named(new QRadioButton(U("ﾌｧｲﾙ"), sms), "rbtnBellFile");
  rbtnBellCode = Named(new QRadioButton(U("SMSｺｰﾄﾞ"), sms), "rbtnBellCode");
  rbtnBellFWord = Named(new QRadioButton(U("文字"), sms), "rbtnBellFWord");
  auto* msgLabel = Named(BuddyLabel("ﾒｯｾｰｼﾞ(&M):", edtBellMessage, sms), "lblBellMessage");
  sl->addWidget(BuddyLabel("SMS番号(&O):", edtBellNo, sms), 0, 0);
  sl->addWidget(edtBellNo, 0, 1, 1, 3);
  sl->addWidget(BuddyLabel("SMSの種類(&L):", cbxBellCompany, sms), 1, 0);
  sl->addWidget(cbxBellCompany, 1, 1, 1, 3);
  sl->addWidget(BuddyLabel("繰り返し(&E):", edtBellRepeat, sms), 2, 0);
  sl->addWidget(edtBellRepeat, 2, 1);
  sl->addWidget(udBellRepeat, 2, 2, Qt::AlignLeft);
  sl->addWidget(msgLabel, 3, 0);
  sl->addWidget(edtBellMessage, 3, 1, 1, 2);
  sl->addWidget(btnBellFile, 3, 3);
  sl->addWidget(rbtnBellFile, 4, 1);
  sl->addWidget(rbtnBellCode, 4, 2);
  sl->addWidget(rbtnBellFWord, 4, 3);
  v->addWidget(sms);
  // The message and its type are kept as stored, not edited here.
  for (QWidget* w : std::initializer_list<QWidget*>{msgLabel, edtBellMessage, btnBellFile, rbtnBellFile,
                                                    rbtnBellCode, rbtnBellFWord})
    w->setEnabled(false);
  connect(btnBellFile, &QPushButton::clicked, this, [this] { BellFileClick(); });
  return page;
}

QWidget* TfmUserProp::BuildMail() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* send = new QGroupBox(U("送信(&S):"), page);
  auto* f = new QFormLayout(send);
  static const char* const captions[] = {"ｱﾄﾞﾚｽ&1:", "ｱﾄﾞﾚｽ&2:", "ｱﾄﾞﾚｽ&3:"};
  for (int i = 0; i < 3; ++i) {
    edtMail[i] = KeyEdit(send, ("edtMail" + std::to_string(i + 1)).c_str(), "MailAddress" + std::to_string(i + 1));
    f->addRow(U(captions[i]), edtMail[i]);
  }
  v->addWidget(send);
  auto* recv = new QGroupBox(U("受信(&R):"), page);
  auto* rf = new QFormLayout(recv);
  edtMailUser = KeyEdit(recv, "edtMailUser", "MailUser");
  edtMailPass = Edit(recv, "edtMailPass", 64);
  edtMailPass->setEchoMode(QLineEdit::Password);
  rf->addRow(QString(), edtMailUser);
  rf->addRow(QString(), edtMailPass);
  // The receiving account is disabled and hidden, yet both fields stay part of LoadPages and
  // StorePages. Removing the widgets means changing those methods too.
  recv->setEnabled(false);
  recv->hide();
  v->addWidget(recv);
  v->addStretch();
  return page;
}

QWidget* TfmUserProp::BuildVoiceMail() {
  auto* page = new QWidget;
  auto* f = new QFormLayout(page);
  cbxVMailUse = Named(new QCheckBox(U("音声ﾒｰﾙを使用する"), page), "cbxVMailUse");
  auto* box = new QWidget(page);
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(0, 0, 0, 0);
  edtVMailNum = Edit(box, "edtVMailNum", 2);
  udVMailNum = new TKorvEditUpDown(edtVMailNum, "udVMailNum", 0, 99);
  boxRow->addWidget(edtVMailNum);
  boxRow->addWidget(udVMailNum);
  chkVMailAncTel = Named(new QCheckBox(U("電話(&T)"), page), "chkVMailAncTel");
  cbxVMailAncTel = Named(new QComboBox(page), "cbxVMailAncTel");
  // The row is one less than the phone number kept in VMSendTel, where 0 means no phone; LoadPages
  // and StorePages convert between them.
  cbxVMailAncTel->addItems({U("電話１"), U("電話２"), U("電話３"), U("電話４")});
  chkVMailAncBell = Named(new QCheckBox("SMS", page), "chkVMailAncBell");
  chkVMailAncMail = Named(new QCheckBox(U("ﾒｰﾙ"), page), "chkVMailAncMail");
  chkVMailAncCatcher = Named(new QCheckBox(U("ｴｰｼﾞｪﾝﾄ"), page), "chkVMailAncCatcher");
  f->addRow(cbxVMailUse);
  f->addRow(BuddyLabel(U("ﾒｰﾙﾎﾞｯｸｽ(&B):"), edtVMailNum, page), box);
  f->addRow(chkVMailAncTel, cbxVMailAncTel);
  f->addRow(chkVMailAncBell);
  f->addRow(chkVMailAncMail);
  f->addRow(chkVMailAncCatcher);
  return page;
}

QWidget* TfmUserProp::BuildOther() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* fax = new QGroupBox(U("FAX(&F):"), page);
  auto* ff = new QFormLayout(fax);
  edtFax = KeyEdit(fax, "edtFax", "FaxNumber");
  ff->addRow(U("番号(&N):"), edtFax);
  v->addWidget(fax);
  auto* agent = new QGroupBox(U("ｴｰｼﾞｪﾝﾄ(&C):"), page);
  auto* af = new QFormLayout(agent);
  edtCatchNAddr = KeyEdit(agent, "edtCatchNAddr", "MsgHarborNAddr");
  edtCatchLineNum = KeyEdit(agent, "edtCatchLineNum", "MsgHarborLineNum");
  edtCatchPass = Edit(agent, "edtCatchPass", 50);
  edtCatchPass->setEchoMode(QLineEdit::Password);
  af->addRow(U("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ(&E):"), edtCatchNAddr);
  af->addRow(U("回線番号(&U):"), edtCatchLineNum);
  af->addRow(U("ﾊﾟｽﾜｰﾄﾞ(&P):"), edtCatchPass);
  v->addWidget(agent);
  v->addStretch();
  return page;
}

// ---------------------------------------------------------------------------

void TfmUserProp::LoadPages() {
  const TKorvNetUser& u = *user_;
  TKorvCrypt crypt;
  const bool isNew = IsNew();
  edtUserName->setText(Q(u.Name));
  // The name can be typed for a new user only. This is why CheckPage tests its form and uniqueness
  // just in that case.
  SetEditWritable(edtUserName, isNew);
  const QString pass = isNew || u.Password.empty() ? QString() : Q(crypt.Decode(u.Password));
  edtPass->setText(isNew && !u.Password.empty() ? Q(crypt.Decode(u.Password)) : pass);
  edtPassRe->setText(edtPass->text());
  TKorvNetUserList* current = owner_.CurrentGroup();
  adminChecked_ = u.IsAdmin;
  chkAdmin->setChecked(u.IsAdmin);
  // The box can be used only for a user who isn't yet an administrator, and only while the current
  // group is the administrators' group. For a user already stored as one it is shown ticked and
  // greyed.
  chkAdmin->setEnabled(!u.IsAdmin && current && IsAdminGroup(owner_.Groups(), current->GroupName));
  edtComment->setText(Q(u.Comment));
  edtCallBack->setText(Q(u.CallbackNumber));
  (u.CalenderType == 1 ? optCalSpecify : u.CalenderType == 2 ? optCalOther : optCalNone)->setChecked(true);
  (u.ScheduleType == 1 ? optSchSpecify : u.ScheduleType == 2 ? optSchOther : optSchNone)->setChecked(true);
  // Brings fields and buttons in line with the options just chosen, before the references are
  // filled in.
  UpdateCalendarOptions();
  // The references go in after both options are set. UpdateCalendarOptions clears the field of a
  // group whose third option isn't chosen, so text entered earlier could be wiped when the other
  // group's option toggles.
  if (u.CalenderType == 2) edtCalOther->setText(Q(u.CalenderRef));
  if (u.ScheduleType == 2) edtSchOther->setText(Q(u.ScheduleRef));
  for (int i = 0; i < 4; ++i) {
    edtTel[i]->setText(Q(u.Telephone[i]));
    chkTel[i]->setChecked(u.IsIPphone[i]);
  }
  udTelRepeat->SetPosition(u.TelephoneRepeat);
  // A language code that isn't in kLangCodes falls back to row 0, Japanese, and is stored as "ja"
  // on the next save.
  int lang = 0;
  for (int i = 0; i < 3; ++i)
    if (u.Lang == kLangCodes[i]) lang = i;
  cbxTelLang->setCurrentIndex(lang);
  edtBellNo->setText(Q(u.PokebellNumber));
  // An empty PokebellCorp selects the entry marked as default. With several matches the last one
  // wins, and with none the combo stays at -1, unselected. The position in bells_ is used as the
  // combo row, so both must keep the same order.
  int bell = -1;
  for (int i = 0; i < bells_->Count(); ++i) {
    const TKorvOptionBell* b = bells_->Get(i);
    if (u.PokebellCorp.empty() ? b->IsDefault : b->Name == u.PokebellCorp) bell = i;
  }
  cbxBellCompany->setCurrentIndex(bell);
  udBellRepeat->SetPosition(u.PokebellRepeatNumber);
  edtBellMessage->setText(Q(u.PokebellMessage));
  (u.PokebellMessageType == 0 ? rbtnBellFile : u.PokebellMessageType == 1 ? rbtnBellCode : rbtnBellFWord)
      ->setChecked(true);
  UpdateBellType();
  for (int i = 0; i < 3; ++i) edtMail[i]->setText(Q(u.MailAddress[i]));
  edtMailUser->setText(Q(u.MailUser));
  edtMailPass->setText(u.MailPassword.empty() ? QString() : Q(crypt.Decode(u.MailPassword)));
  cbxVMailUse->setChecked(u.VMailUse);
  udVMailNum->SetPosition(u.VMailbox);
  // Values 1 to 4 tick the box and select row 0 to 3: 3 selects row 2, and StorePages adds one to
  // get 3 again. A value outside that range, such as 7, shows as unticked and is saved as 0.
  chkVMailAncTel->setChecked(u.VMSendTel >= 1 && u.VMSendTel <= 4);
  cbxVMailAncTel->setCurrentIndex(u.VMSendTel >= 1 && u.VMSendTel <= 4 ? u.VMSendTel - 1 : 0);
  cbxVMailAncTel->setEnabled(chkVMailAncTel->isChecked());
  chkVMailAncBell->setChecked(u.VMSendBell == 1);
  chkVMailAncMail->setChecked(u.VMSendMail == 1);
  chkVMailAncCatcher->setChecked(u.VMSendMsgHarbor == 1);
  edtFax->setText(Q(u.FaxNumber));
  edtCatchNAddr->setText(Q(u.MsgHarborNAddr));
  edtCatchLineNum->setText(Q(u.MsgHarborLineNum));
  edtCatchPass->setText(u.MsgHarborPass.empty() ? QString() : Q(crypt.Decode(u.MsgHarborPass)));
  // A working copy for the two sub-dialogs; StorePages copies these four values back.
  Answer.CertifyTel = u.CertifyTel;
  Answer.TelAnswerIndex = u.TelAnswerIndex;
  Answer.TelAnswer = u.TelAnswer;
  Answer.TelWaitTime = u.TelWaitTime;
}

// Runs on each toggle of the six options. Leaving the "other user" option erases the name typed
// there, so choosing it again starts from an empty field. The record's own reference isn't touched
// here.
void TfmUserProp::UpdateCalendarOptions() {
  const bool calOther = optCalOther->isChecked(), schOther = optSchOther->isChecked();
  if (!calOther) edtCalOther->clear();
  if (!schOther) edtSchOther->clear();
  edtCalOther->setEnabled(calOther);
  edtSchOther->setEnabled(schOther);
  btnCalSpecify->setEnabled(optCalSpecify->isChecked());
  btnSchSpecify->setEnabled(optSchSpecify->isChecked());
}

void TfmUserProp::UpdateBellType() { btnBellFile->setEnabled(rbtnBellFile->isChecked()); }

// For a new user the record being edited isn't in the group yet, so it is counted with + 1. With
// UserMax 10 and 9 users present, 9 + 1 >= 10 disables the button, because this user takes the
// last place and OK is enough. With 8 present it stays enabled. A UserTotalMax of zero or less
// means no overall limit.
void TfmUserProp::UpdateAddButton() {
  TKorvNetUserList* g = owner_.CurrentGroup();
  const int inGroup = g ? g->Count() : 0;
  const int total = CountAllUsers(owner_.Groups());
  if (IsNew())
    btnAdd->setEnabled(!(inGroup + 1 >= owner_.UserMax() ||
                         (owner_.UserTotalMax() > 0 && total + 1 >= owner_.UserTotalMax())));
  else
    btnAdd->setEnabled(!owner_.IsUserLimitReached());
}

// A page of zero or more is brought to the front first. switching_ keeps OnPageChanged from
// checking pages during that jump, and shownPage_ has to follow by hand. The focus is set before
// the message opens, so the field at fault is ready when it closes.
void TfmUserProp::Warn(QWidget* focus, const QString& text, int page) {
  if (page >= 0 && pgcProp->currentIndex() != page) {
    switching_ = true;
    pgcProp->setCurrentIndex(page);
    shownPage_ = page;
    switching_ = false;
  }
  if (focus) focus->setFocus(Qt::OtherFocusReason);
  ShowWarningMessage(text);
}

namespace {

// The first character a user name may not hold, as the refusal shows it
// ("" when the fault is not one character's): a reserved sign, a blank, a
// character the user file's stored form cannot keep as a name, a control.
std::string RefusedCharacter(const std::string& name) {
  // Compared with single-byte characters only. The blank at the front is reported as a word, since
  // it would be invisible between the quotation marks of the message.
  static constexpr std::string_view kReserved = " !\"$%&'*/;<=>?[\\]";
  for (size_t i = 0; i < name.size();) {
    // Steps by whole UTF-8 characters, so that a refused Japanese character is shown complete. The
    // minimum of 1 keeps the loop moving should the length come back as 0.
    const size_t n = std::max<size_t>(1, korv::codec::Utf8SequenceLength(name, i));
    const std::string ch = name.substr(i, n);
    // The cast matters where char is signed: a byte of 0x80 or above would be negative and count
    // as a control character in the test for c < 0x20.
    const unsigned char c = static_cast<unsigned char>(ch[0]);
    std::string cp;
    // Examples: "ab?c" passes a and b and returns "?"; "a b" returns the word for a blank; a tab
    // returns the word for a control character. Longer sequences skip this test and must convert
    // to code page 932 instead.
    if (n == 1 && (kReserved.find(ch[0]) != std::string_view::npos || c < 0x20 || c == 0x7F))
      return c == ' ' ? std::string("空白") : c < 0x20 || c == 0x7F ? std::string("制御文字") : ch;
    if (!korv::codec::TryFromUtf8(ch, korv::codec::Codepage::Cp932, cp)) return ch;
    i += n;
  }
  return {};
}

}  // namespace

// Returns true when the page may be left or saved. On a fault it shows the message, moves the
// focus to the field and returns false. Only the given page is checked, so callers make sure it is
// the one in view; pages without rules pass.
bool TfmUserProp::CheckPage(int page) {
  switch (page) {
    case kGeneral: {
      const std::string name = TrimBlanks(S(edtUserName->text()));
      if (IsNew()) {
        // The comma runs Warn, which returns nothing, and then yields false as the result. The
        // other refusals in this method use the same form.
        if (name.empty()) return Warn(edtUserName, U("ユーザ名を指定して下さい")), false;
        if (!HasNoReservedChars(name) || !IsValidIniName(name) || !korv::path::IsSafeFileName(name)) {
          const std::string ch = RefusedCharacter(name);
          return Warn(edtUserName, U("ユーザ名が不正です") + (ch.empty() ? QString() : U("(使えない文字「") + Q(ch) + U("」)"))),
                 false;
        }
        if (owner_.Groups().FindUser(name)) return Warn(edtUserName, U("同じ名前のユーザがすでに存在します")), false;
      }
      // (A stand-in is the stored password this account may not read, unchanged.)
      if (!edtPass->text().isEmpty()) {
        if (!IsFourDigits(edtPass->text()) && !TKorvCrypt::IsStandIn(S(edtPass->text())))
          return Warn(edtPass, U("パスワードには4桁の数字を指定して下さい")), false;
        if (edtPassRe->text() != edtPass->text())
          return Warn(edtPassRe, U("パスワードとパスワード再入力が一致しません")), false;
        // Passwords have to be unique among users. The typed text is encoded first, because the
        // search is made with the encoded form. Finding user_ itself is no conflict: it means that
        // an existing user keeps the same password.
        TKorvNetUser* other = FindUserByPassword(owner_.Groups(), TKorvCrypt().Encode(S(edtPass->text())));
        if (other && other != user_)
          return Warn(edtPass, U("入力されたパスワードは他のユーザが使用しています。\n別のパスワードを入力して下さい")),
                 false;
      }
      return true;
    }
    case kTelephone: {
      for (QLineEdit* e : edtTel) (void)IsValidLineNumber(S(e->text()));
      if (!CheckIntegerRange(edtTelRepeat, 1, 30, "電話繰り返し回数には %d - %dの値を指定して下さい")) return false;
      // The type is required only together with a number. An index of -1 is the unselected state
      // that LoadPages leaves when no entry matches.
      if (!edtBellNo->text().isEmpty() && cbxBellCompany->currentIndex() < 0)
        return Warn(cbxBellCompany, U("SMSの種類を選択して下さい")), false;
      if (!CheckIntegerRange(edtBellRepeat, 1, 30, "SMS繰り返し回数には  %d - %dの値を指定して下さい")) return false;
      // The rule for the message follows its type: a file list may name three files at most, so a
      // fourth is refused; an SMS code must pass as phone number text; plain text isn't checked.
      if (rbtnBellFile->isChecked()) {
        std::vector<std::string> parts;
        SplitPlusSeparatedList(S(edtBellMessage->text()), parts);
        if (parts.size() > 3) return Warn(edtBellMessage, U("指定できるファイルは 3つまでです")), false;
      } else if (rbtnBellCode->isChecked() && !IsPhoneNumberText(S(edtBellMessage->text()))) {
        return Warn(edtBellMessage, U("SMSメッセージが不正です")), false;
      }
      return true;
    }
    case kVoiceMail:
      // The mailbox number is checked only while voice mail is switched on.
      if (cbxVMailUse->isChecked())
        return CheckIntegerRange(edtVMailNum, 0, 99, "メールボックスには %d - %dの値を指定して下さい");
      return true;
    default:
      return true;
  }
}

// Called after CheckPage by OK and Add, for conditions that concern the whole record. An empty
// password is allowed, but if a phone number is present the user has to confirm it.
bool TfmUserProp::FinalChecks() {
  if (IsNew() && TrimBlanks(S(edtUserName->text())).empty())
    return Warn(edtUserName, U("ユーザ名を指定して下さい"), kGeneral), false;
  if (edtPass->text().isEmpty()) {
    const bool anyTel = std::any_of(edtTel.begin(), edtTel.end(), [](QLineEdit* e) { return !TrimBlanks(e->text()).isEmpty(); });
    if (anyTel && !ShowConfirmMessage(U("パスワードが指定されていません。\nよろしいですか?"), false)) {
      // Goes to the password field in the same way as Warn, but without a message, since the
      // question has just been answered.
      switching_ = true;
      pgcProp->setCurrentIndex(kGeneral);
      shownPage_ = kGeneral;
      switching_ = false;
      edtPass->setFocus();
      return false;
    }
  }
  return true;
}

// Qt reports the change after the new tab is already showing. Going from page 0 to 1, the handler
// returns to 0, checks it with any message shown over that page, and then moves on to 1. If the
// check fails, page 0 stays in front and shownPage_ keeps its value.
void TfmUserProp::OnPageChanged(int index) {
  // The calls to setCurrentIndex below emit currentChanged again. Without this flag each would
  // enter the handler anew and repeat the check.
  if (switching_) return;
  // Back to the page being left while it is checked; on to the new one when it passes.
  switching_ = true;
  pgcProp->setCurrentIndex(shownPage_);
  switching_ = false;
  if (!CheckPage(shownPage_)) return;
  switching_ = true;
  pgcProp->setCurrentIndex(index);
  switching_ = false;
  shownPage_ = index;
}

// Writes the widgets straight into *user_ without checking them, so CheckPage and FinalChecks have
// to run first. Passwords are encoded again on the way.
void TfmUserProp::StorePages() {
  TKorvNetUser& u = *user_;
  TKorvCrypt crypt;
  u.Name = TrimBlanks(S(edtUserName->text()));
  u.Comment = S(edtComment->text());
  u.Password = crypt.Encode(S(edtPass->text()));
  u.IsAdmin = chkAdmin->isChecked();
  u.CallbackNumber = S(edtCallBack->text());
  u.CalenderType = optCalSpecify->isChecked() ? 1 : optCalOther->isChecked() ? 2 : 0;
  u.ScheduleType = optSchSpecify->isChecked() ? 1 : optSchOther->isChecked() ? 2 : 0;
  // A reference is replaced only when its type is 2. For the other types the record keeps the one
  // it had.
  if (u.CalenderType == 2) u.CalenderRef = S(edtCalOther->text());
  if (u.ScheduleType == 2) u.ScheduleRef = S(edtSchOther->text());
  for (int i = 0; i < 4; ++i) u.Telephone[i] = S(edtTel[i]->text());
  u.TelephoneRepeat = udTelRepeat->Position();
  u.PokebellRepeatNumber = udBellRepeat->Position();
  u.PokebellNumber = S(edtBellNo->text());
  // With nothing selected the stored PokebellCorp is kept, so a type that is absent from the list
  // isn't lost by saving.
  if (cbxBellCompany->currentIndex() >= 0) u.PokebellCorp = S(cbxBellCompany->currentData().toString());
  u.PokebellMessage = S(edtBellMessage->text());
  u.PokebellMessageType = rbtnBellFile->isChecked() ? 0 : rbtnBellCode->isChecked() ? 1 : 2;
  // An unselected combo gives -1, which the clamp turns into row 0, "ja", keeping the index within
  // the three codes.
  u.Lang = kLangCodes[std::clamp(cbxTelLang->currentIndex(), 0, 2)];
  QString dropped;
  for (int i = 0; i < 4; ++i) {
    const bool mark = chkTel[i]->isChecked();
    // An IP phone mark needs a number. If the second box is ticked and its number is blank,
    // IsIPphone[1] becomes false and 電話番号2 is added to one warning shown for all such lines;
    // saving then goes on.
    if (mark && TrimBlanks(u.Telephone[i]).empty()) {
      dropped += U("電話番号") + Int(i + 1) + "\n";
      u.IsIPphone[i] = false;
    } else {
      u.IsIPphone[i] = mark;
    }
  }
  if (!dropped.isEmpty())
    ShowWarningMessage(U("以下の電話番号は、IP電話として設定されていますが\n電話番号が設定されていません。\n"
                         "IP電話チェックボックスの設定を無効にします。\n\n") +
                       dropped);
  for (int i = 0; i < 3; ++i) u.MailAddress[i] = S(edtMail[i]->text());
  u.MailUser = S(edtMailUser->text());
  u.MailPassword = crypt.Encode(S(edtMailPass->text()));
  u.VMailbox = udVMailNum->Position();
  u.VMSendTel = chkVMailAncTel->isChecked() ? cbxVMailAncTel->currentIndex() + 1 : 0;
  u.VMSendBell = chkVMailAncBell->isChecked() ? 1 : 0;
  u.VMSendMail = chkVMailAncMail->isChecked() ? 1 : 0;
  u.VMSendMsgHarbor = chkVMailAncCatcher->isChecked() ? 1 : 0;
  u.FaxNumber = S(edtFax->text());
  u.MsgHarborNAddr = S(edtCatchNAddr->text());
  u.MsgHarborLineNum = S(edtCatchLineNum->text());
  u.MsgHarborPass = crypt.Encode(S(edtCatchPass->text()));
  u.CertifyTel = Answer.CertifyTel;
  u.TelAnswerIndex = Answer.TelAnswerIndex;
  u.TelAnswer = Answer.TelAnswer;
  u.TelWaitTime = Answer.TelWaitTime;
}

// Stores the pages and edited calendars in the record first, then tells the owner, so the owner
// sees a complete user. Returns false after showing the error if the owner throws.
bool TfmUserProp::SaveUser() {
  StorePages();
  // workCal_ exists only after its dialog was accepted. Otherwise the user's own calendar, or the
  // lack of one, stays as it is. The schedule below follows the same rule.
  if (workCal_) {
    if (!user_->Calender) user_->Calender = std::make_unique<TKorvCalender>();
    user_->Calender->Assign(*workCal_);
  }
  if (workSch_) {
    if (!user_->Schedule) user_->Schedule = std::make_unique<TKorvSchedule>();
    user_->Schedule->Assign(*workSch_);
  }
  try {
    // A new record is handed over with std::move, while user_ remains a plain pointer that owns
    // nothing. An existing record stays where it is and only its view is refreshed.
    if (newUser_)
      owner_.AddUserToView(std::move(newUser_));
    else
      owner_.UpdateUserInView(*user_);
  } catch (const std::exception& e) {
    if (newUser_) user_->Name.clear();  // still new
    ShowInfoMessage(QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}

void TfmUserProp::OkClick() {
  TKorvWaitCursor wait;
  if (!CheckPage(pgcProp->currentIndex()) || !FinalChecks()) return;
  if (SaveUser()) accept();
}

void TfmUserProp::AddClick() {
  TKorvWaitCursor wait;
  if (!CheckPage(pgcProp->currentIndex()) || !FinalChecks()) return;
  // Read before SaveUser, because that call gives newUser_ away.
  const bool wasNew = newUser_ != nullptr;
  const bool saved = SaveUser();
  // When the user just added was the last one allowed, there is no room for another, so the dialog
  // closes as it would after OK.
  if (saved && wasNew && owner_.IsUserLimitReached()) {
    accept();
    return;
  }
  // These edits belong to the user just handled. Left in place, SaveUser would assign them to the
  // next user as well.
  workCal_.reset();
  workSch_.reset();
  newUser_ = std::make_unique<TKorvNetUser>();
  // user_ must point at the blank record before LoadPages reads it. authPending_ isn't set again,
  // so an authentication already given holds for the following users too.
  user_ = newUser_.get();
  LoadPages();
  UpdateAddButton();
}

// Cancel is refused while the record has an SMS number whose type isn't in the list, or no type is
// selected. The test reads the number and type from *user_, not from the edited fields, so the way
// out is to choose a type or clear the number and press OK. A record without an SMS number closes
// at once.
void TfmUserProp::reject() {
  const TKorvNetUser& u = *user_;
  if (!u.PokebellNumber.empty()) {
    bool known = false;
    for (const auto& b : *bells_)
      if (b && (u.PokebellCorp.empty() ? b->IsDefault : b->Name == u.PokebellCorp)) known = true;
    if (cbxBellCompany->currentIndex() < 0 || !known) {
      Warn(cbxBellCompany,
           U("SMSの種類が未選択です\n\nSMSの種類を選択するか、SMS番号指定を取り消して\nOKボタンを押してください"),
           kTelephone);
      return;
    }
  }
  QDialog::reject();
}

// One accepted authentication clears authPending_, and neither the administrator box nor the
// password fields ask again while this dialog lives.
bool TfmUserProp::Authenticate() {
  TfmAuthentic d(this);
  if (d.exec() != QDialog::Accepted) return false;
  authPending_ = false;
  return true;
}

// By the time clicked arrives, Qt has already flipped the box. adminChecked_ remembers the last
// permitted state, so the box can be put back while the question is open.
void TfmUserProp::OnAdminClick() {
  const bool clicked = chkAdmin->isChecked();
  if (!authPending_) {
    adminChecked_ = clicked;
    return;
  }
  bool ask = true;
  if (!user_->IsAdmin) {
    std::string adminName;
    try {
      adminName = ReadAdminUserName();
    } catch (const std::exception&) {
    }
    auto* admin = static_cast<TKorvNetUser*>(owner_.Groups().FindUser(adminName));
    // Without an administrator account, or with one that has no password, there is nothing to
    // authenticate against, and the click is taken as it is.
    if (!admin || admin->Password.empty() || TKorvCrypt().Decode(admin->Password).empty()) ask = false;
  }
  if (!ask) {
    adminChecked_ = clicked;
    return;
  }
  // The old state is shown during the question. If an unticked box is clicked and the question is
  // cancelled, it stays unticked; if accepted, the clicked state is applied and remembered.
  chkAdmin->setChecked(adminChecked_);
  try {
    if (Authenticate()) {
      chkAdmin->setChecked(clicked);
      adminChecked_ = clicked;
    }
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

// Asks for authentication when a password field gains the focus, provided it is still pending and
// the stored user is an administrator with a password. The event itself isn't swallowed: it goes
// on to the base class.
bool TfmUserProp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn && (watched == edtPass || watched == edtPassRe) && authPending_ &&
      user_->IsAdmin && !user_->Password.empty() && !TKorvCrypt().Decode(user_->Password).empty()) {
    // Asked once the focus has settled, not inside the focus change itself.
    QTimer::singleShot(0, this, [this] {
      // Several focus events can queue a call before the first one runs. Checking again keeps the
      // user from being asked twice after a success.
      if (!authPending_) return;
      // Moves the focus off the password field after a refusal, so that entering it again repeats
      // the question.
      if (!Authenticate()) grpBasic->setFocus(Qt::OtherFocusReason);
    });
  }
  return QDialog::eventFilter(watched, event);
}

namespace {

// The user's own calendar or schedule, or the system's while the user has
// none, edited in its dialog; an accepted edit is kept in `work` and shown
// again from there.
template <class Dialog, class Data>
void EditOwnOrSystem(QWidget* parent, std::unique_ptr<Data>& work, const char* what, const std::string& dir,
                     const std::string& name, const char* ext, const char* system) {
  try {
    const QString caption = Q(TKorvRegDat::GetProductName()) + U(what);
    // After a first accepted edit the dialog opens on the kept copy, and the files aren't read
    // again.
    if (work) {
      Dialog d(parent, work.get());
      d.setWindowTitle(caption);
      d.exec();
      return;
    }
    auto data = std::make_unique<Data>();
    std::string path = KorvJoinPath(dir, name + ext);
    // The name comes from the edit field and may not have passed CheckPage yet, so it is tested
    // before its file is used. For the calendar, "user1" leads to user1.tca if that file exists;
    // an empty name, an unsuitable one or a missing file leads to calgrp.000.
    if (name.empty() || !korv::path::IsSafeFileName(name) || !KorvFileExists(path)) path = KorvJoinPath(dir, system);
    data->LoadFromFile(path);
    Dialog d(parent, data.get());
    d.setWindowTitle(caption);
    // Ownership moves to work only on acceptance. A cancelled dialog or a failed load leaves work
    // empty, and the next click starts from the file again.
    if (d.exec() == QDialog::Accepted) work = std::move(data);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

}  // namespace

// The name is taken from the field rather than from the record, so for a new user the name typed
// so far decides which file is opened. The edit reaches the user through workCal_ in SaveUser.
void TfmUserProp::CalendarClick() {
  EditOwnOrSystem<TfmCalMain>(this, workCal_, " - カレンダー", TKorvRegDat::GetCalenderDir(),
                              TrimBlanks(S(edtUserName->text())), ".tca", "calgrp.000");
}

void TfmUserProp::ScheduleClick() {
  EditOwnOrSystem<TfmSchDlg>(this, workSch_, " - スケジュール", TKorvRegDat::GetScheduleDir(),
                             TrimBlanks(S(edtUserName->text())), ".tsh", "schgrp.000");
}

// The chosen files are joined with plus signs, the form that CheckPage splits again to count them.
// A cancelled dialog leaves the message as it was.
void TfmUserProp::BellFileClick() {
  TKorvBellFileDlg d(this);
  if (d.Execute()) edtBellMessage->setText(Q(JoinWithPlus(d.Files())));
}

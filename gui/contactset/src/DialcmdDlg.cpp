/*
 * Runs a modal dialog in which the user composes a dialcmd command line, tries it out, and on OK
 * stores it in the command_ object. Build creates the widgets and wires their signals, and
 * optClick then adapts them to the medium whose radio button is checked. Both the test and the OK
 * path go through ValidateRequest, then BuildArguments, whose one-line string is split back into
 * words for CheckRequestWords. A test then hands the words to RunRequestForTest, which works on
 * file copies and calls RunCommandForTest to spawn the process and wait for it. The free functions
 * at the end take a window and an argument vector rather than the dialog, so they do not depend on
 * its fields.
 */
#include "korv/contactset/DialcmdDlg.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <thread>

#include "RelayMonDat.h"
#include "dialcmdline.h"
#include "envdata/bell.h"
#include "korv/cmdline.h"
#include "korv/contactset/InputType.h"
#include "korv/contactset/TestRun.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/qtext.h"
#include "korv/mondlg/requesttarget.h"
#include "korv/process.h"
#include "korvdat.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

// Values go on one line that SplitCommandWords reads back: a value with a
// blank, a tab or a quote is put in quotes, inner quotes doubled.
std::string QuoteWord(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}
// An empty value comes back as nothing at all, not as a pair of quotes, so callers must drop the
// option together with an empty value.
std::string PlainWord(const std::string& v) {
  return v.find_first_of(" \t\"") == std::string::npos ? v : QuoteWord(v);
}
// A field holding only blanks counts as empty wherever this is used, both in the checks and when
// the arguments are built.
std::string Trim(const QLineEdit* e) { return S(TrimBlanks(e->text())); }

QString Silver(bool enabled) { return enabled ? QString() : QStringLiteral("QLineEdit { background: silver; }"); }

struct MediumRow {
  const char* caption;
  const char* label;
  int width;  // 0: as wide as a net ID's four digits
};
// Indexed by Medium as well as by the radio button loop in Build, so the rows, the radios and
// radioNames arrays and the Medium values must keep the same order.
const MediumRow kMedia[] = {
    {"連絡網発信", "連絡網ID", 0},          {"SMS発信", "SMS番号", 260},
    {"電話発信", "電話番号", 260},           {"ｴｰｼﾞｪﾝﾄ発信", "発信先エージェント", 260},
    {"ﾒｰﾙ発信", "メールアドレス", 260},      {"FAX発信", "FAX番号", 260},
};

// The low six bits, one for each row of kMedia. A seventh medium would need this mask widened, or
// the fields marked with it would be greyed out for that medium.
constexpr unsigned kAlways = 0x3f;
// Turns a medium into its place in a field's mask: index 3 gives 1 << 3 = 8.
unsigned Bit(int m) { return 1u << m; }

}  // namespace

// Build has to come first because the loop below fills cbxBellKind, and optClick last because it
// reads the finished widgets. A failed load does not escape the constructor: the text is kept in
// loadError_ and shown by ShowModal.
TDialcmdDlg::TDialcmdDlg(QWidget* owner, TKorvRlMonCmdInfo& command) : QDialog(owner), command_(command) {
  setObjectName("DialcmdDlg");
  setWindowTitle(QStringLiteral("dialcmdｺﾏﾝﾄﾞの作成"));
  Build();
  bells_ = std::make_unique<TKorvOptionBellList>();
  try {
    bells_->Load();
    // Stays -1 when no entry is the current one. The combo box then shows no selection, and
    // BuildArguments leaves out -bc.
    int def = -1;
    for (const auto& b : *bells_) {
      if (!b) continue;
      // Taken before addItem, so the count is the index the new item is about to get. Skipped null
      // entries do not shift it, as they would if the position in the list were used.
      if (b.get() == bells_->GetCurrent()) def = cbxBellKind->count();
      // The display name is what the user sees; Name travels along as item data and is what
      // BuildArguments passes on.
      cbxBellKind->addItem(Q(b->DispName), Q(b->Name));
    }
    cbxBellKind->setCurrentIndex(def);
  } catch (const std::exception& e) {
    loadError_ = QString::fromUtf8(e.what());
  }
  optClick();
}

// Defined here, where TKorvOptionBellList is a complete type, because the unique_ptr in bells_
// needs that to delete it.
TDialcmdDlg::~TDialcmdDlg() = default;

// After a failed load the dialog never opens: the stored message is shown and the caller gets the
// same result as for a cancel.
int TDialcmdDlg::ShowModal() {
  if (!loadError_.isEmpty()) {
    ShowErrorMessage(loadError_);
    return QDialog::Rejected;
  }
  CenterInWorkArea(this);
  return exec();
}

void TDialcmdDlg::Build() {
  auto* top = new QVBoxLayout(this);
  auto named = [](auto* w, const char* n) {
    w->setObjectName(n);
    return w;
  };
  auto* dest = new QGroupBox(QStringLiteral("発信先"), this);
  auto* dl = new QGridLayout(dest);
  QRadioButton** radios[] = {&optNet, &optBell, &optPhone, &optAgent, &optMail, &optFax};
  const char* radioNames[] = {"optNet", "optBell", "optPhone", "optAgent", "optMail", "optFax"};
  // Three buttons to a row: index 5, the fax button, lands in row 1, column 2.
  for (int m = 0; m < 6; ++m) {
    *radios[m] = named(new QRadioButton(QString::fromUtf8(kMedia[m].caption), dest), radioNames[m]);
    dl->addWidget(*radios[m], m / 3, m % 3);
  }
  // Done before the toggled signals are connected, so this does not trigger optClick; the
  // constructor calls it once everything exists.
  optNet->setChecked(true);
  LabelAddr = named(new QLabel(dest), "LabelAddr");
  edtAddr = named(new QLineEdit(dest), "edtAddr");
  dl->addWidget(LabelAddr, 2, 0);
  dl->addWidget(edtAddr, 2, 1, 1, 2, Qt::AlignLeft);
  LabelBellKind = named(new QLabel(dest), "LabelBellKind");
  cbxBellKind = named(new QComboBox(dest), "cbxBellKind");
  // Only the listed carriers: a typed name would have no key to pass.
  cbxBellKind->setEditable(false);
  pnlMethod = named(new QWidget(dest), "pnlMethod");
  auto* ml = new QHBoxLayout(pnlMethod);
  ml->setContentsMargins(0, 0, 0, 0);
  optbyLAN = named(new QRadioButton(QStringLiteral("ﾈｯﾄﾜｰｸ経由"), pnlMethod), "optbyLAN");
  optbyLine = named(new QRadioButton(QStringLiteral("回線経由"), pnlMethod), "optbyLine");
  ml->addWidget(optbyLAN);
  ml->addWidget(optbyLine);
  dl->addWidget(LabelBellKind, 3, 0);
  // The combo box and the LAN/line panel share one grid cell. optClick shows at most one of them
  // and reuses LabelBellKind as the caption for either.
  auto* second = new QHBoxLayout;
  second->addWidget(cbxBellKind);
  second->addWidget(pnlMethod);
  dl->addLayout(second, 3, 1, 1, 2);
  top->addWidget(dest);

  auto* opts = new QGroupBox(QStringLiteral("ｵﾌﾟｼｮﾝ指定"), this);
  auto* ol = new QGridLayout(opts);
  // The fields in pairs, two to a row: one column of them is taller than a
  // 768-line screen.
  int fields = 0;
  // Creates one labelled row entry, with a browse button if b is given, and stores the mask, label
  // and button as dynamic properties on the edit. optClick works from those properties alone, so a
  // new field added through this lambda is enabled and greyed without further code.
  auto field = [&](QLineEdit*& e, const char* name, const char* label, QPushButton** b, const char* bname,
                   unsigned media) {
    // Each field takes three grid columns: label, edit and button. The fourth field, with fields
    // at 3, goes to row 1 and starts at column 3.
    const int row = fields / 2, col = (fields % 2) * 3;
    auto* l = new QLabel(QString::fromUtf8(label), opts);
    e = named(new QLineEdit(opts), name);
    SetBuddy(l, e);
    ol->addWidget(l, row, col);
    ol->addWidget(e, row, col + 1);
    if (b) {
      *b = named(new QPushButton(QStringLiteral("..."), opts), bname);
      ol->addWidget(*b, row, col + 2);
    }
    e->setProperty("korvMedia", media);
    e->setProperty("korvLabel", QVariant::fromValue<QObject*>(l));
    e->setProperty("korvButton", QVariant::fromValue<QObject*>(b ? *b : nullptr));
    ++fields;
  };
  field(edtPhoneFile, "edtPhoneFile", "電話通知内容ﾌｧｲﾙ", &btnPhoneFile, "btnPhoneFile", Bit(kNet) | Bit(kPhone));
  field(edtBellFile, "edtBellFile", "SMS通知文ﾌｧｲﾙ", &btnBellFile, "btnBellFile", Bit(kNet) | Bit(kBell));
  field(edtMsg, "edtMsg", "通知ﾒｯｾｰｼﾞ文", nullptr, nullptr, Bit(kNet) | Bit(kBell));
  field(edtAgentFile, "edtAgentFile", "ｴｰｼﾞｪﾝﾄ通知文ﾌｧｲﾙ", &btnAgentFile, "btnAgentFile", Bit(kNet) | Bit(kAgent));
  field(edtMailFile, "edtMailFile", "ﾒｰﾙ通知文ﾌｧｲﾙ", &btnMailFile, "btnMailFile", Bit(kNet) | Bit(kMail));
  field(edtFaxFile, "edtFaxFile", "FAX送信ﾌｧｲﾙ", &btnFaxFile, "btnFaxFile", Bit(kNet) | Bit(kFax));
  field(edtImgFile, "edtImgFile", "ﾏﾙﾁﾒﾃﾞｨｱﾌｧｲﾙ", &btnImgFile, "btnImgFile", Bit(kNet));
  field(edtMediaName, "edtMediaName", "ﾏﾙﾁﾒﾃﾞｨｱ名称", nullptr, nullptr, Bit(kNet));
  field(edtUserInfo, "edtUserInfo", "ﾕｰｻﾞ情報", nullptr, nullptr, kAlways);
  field(edtUserFile, "edtUserFile", "ﾕｰｻﾞ情報ﾌｧｲﾙ", &btnUserFile, "btnUserFile", kAlways);
  field(edtAskAddr, "edtAskAddr", "発信依頼先ｱﾄﾞﾚｽ", nullptr, nullptr, kAlways);
  field(editDTPMsgFile, "editDTPMsgFile", "ﾃﾞｽｸﾄｯﾌﾟﾒｯｾｰｼﾞ通知ﾌｧｲﾙ", &btnDTPMsg, "btnDTPMsg", Bit(kNet));
  field(editDTPReadFile, "editDTPReadFile", "ﾃﾞｽｸﾄｯﾌﾟ読み上げ通知ﾌｧｲﾙ", &btnDTPRead, "btnDTPRead", Bit(kNet));
  field(editDTPWavFile, "editDTPWavFile", "ﾃﾞｽｸﾄｯﾌﾟWAVﾌｧｲﾙ", &btnDTPWav, "btnDTPWav", Bit(kNet));
  field(edtNotifyId, "edtNotifyId", "通知ＩＤ", nullptr, nullptr, kAlways);
  chkBellCode = named(new QCheckBox(QStringLiteral("SMSｺｰﾄﾞ形式を直接指定する"), opts), "chkBellCode");
  chkBellCode->setEnabled(false);
  chkDelFile = named(new QCheckBox(QStringLiteral("ｺﾏﾝﾄﾞ実行後ﾌｧｲﾙを削除する"), opts), "chkDelFile");
  chkDelRecode = named(new QCheckBox(QStringLiteral("発信終了後、発信記録を消去する"), opts), "chkDelRecode");
  // First free row below the pairs, rounded up for an odd count: 15 fields fill rows 0 to 7, and
  // (15 + 1) / 2 = 8 is where the check boxes begin.
  int row = (fields + 1) / 2;
  ol->addWidget(chkBellCode, row++, 0, 1, 6);
  ol->addWidget(chkDelFile, row++, 0, 1, 6);
  ol->addWidget(chkDelRecode, row++, 0, 1, 6);
  top->addWidget(opts);

  auto* buttons = new QHBoxLayout;
  btnCmdTest = named(new QPushButton(QStringLiteral("dialcmdのテスト"), this), "btnCmdTest");
  btnCmdDisplay = named(new QPushButton(QStringLiteral("ｺﾏﾝﾄﾞﾗｲﾝ表示"), this), "btnCmdDisplay");
  btnCreateOk = named(new QPushButton(QStringLiteral("OK"), this), "btnCreateOk");
  btnCreateCancel = named(new QPushButton(QStringLiteral("キャンセル"), this), "btnCreateCancel");
  btnCreateOk->setDefault(true);
  for (QPushButton* b : {btnCmdTest, btnCmdDisplay, btnCreateOk, btnCreateCancel}) buttons->addWidget(b);
  top->addLayout(buttons);
  // Keeps the window at the layout's size hint, so it follows along when optClick shows or hides
  // widgets and the user cannot resize it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // A switch toggles two buttons, the old one off and the new one on. Reacting only to the one
  // turned on makes optClick run once per switch.
  for (QRadioButton* r : {optNet, optBell, optPhone, optAgent, optMail, optFax})
    connect(r, &QRadioButton::toggled, this, [this](bool on) {
      if (on) optClick();
    });
  // Only a net ID is checked while typing. For the other media the text is just recorded, which
  // keeps lastAddr_ in step with the field.
  connect(edtAddr, &QLineEdit::textChanged, this, [this] {
    if (optNet->isChecked())
      CheckIdWhileTyping(edtAddr, lastAddr_, "連絡網IDは半角数字4桁で指定してください",
                         "連絡網IDに数字以外の文字は指定できません", "連絡網IDは0001から9998の範囲で指定してください");
    else
      lastAddr_ = edtAddr->text();
  });
  connect(edtNotifyId, &QLineEdit::textChanged, this, [this] {
    CheckIdWhileTyping(edtNotifyId, lastNotifyId_, "通知IDは半角数字4桁で指定してください",
                       "通知IDに数字以外の文字は指定できません", "通知IDは0001から9998までの範囲で指定してください");
  });
  // The lambdas keep only the pointer; a string literal lives for the whole program, so it is
  // still valid long after Build has returned.
  const char* bellPair = "SMS通知文ファイルと通知メッセージ文を同時指定することはできません。";
  connect(edtMsg, &QLineEdit::textChanged, this, [this, bellPair] {
    const Medium m = CurrentMedium();
    if (m != kNet && m != kBell) return;
    CheckPair(edtMsg, edtBellFile, bellPair);
    UpdateBellCode();
  });
  connect(edtBellFile, &QLineEdit::textChanged, this, [this, bellPair] {
    const Medium m = CurrentMedium();
    if (m == kNet || m == kBell) CheckPair(edtBellFile, edtMsg, bellPair);
  });
  const char* userPair = "ユーザ情報とユーザ情報ファイルを同時指定することはできません";
  connect(edtUserInfo, &QLineEdit::textChanged, this, [this, userPair] { CheckPair(edtUserInfo, edtUserFile, userPair); });
  connect(edtUserFile, &QLineEdit::textChanged, this, [this, userPair] { CheckPair(edtUserFile, edtUserInfo, userPair); });
  const char* imgPair = "マルチメディアファイルとマルチメディア名称を同時指定することはできません";
  connect(edtImgFile, &QLineEdit::textChanged, this, [this, imgPair] {
    if (CurrentMedium() == kNet) CheckPair(edtImgFile, edtMediaName, imgPair);
  });
  connect(edtMediaName, &QLineEdit::textChanged, this, [this, imgPair] {
    if (CurrentMedium() == kNet) CheckPair(edtMediaName, edtImgFile, imgPair);
  });

  // A chosen file reaches the field through setText, which emits textChanged, so the pair checks
  // above apply to picked names as they do to typed ones.
  connect(btnPhoneFile, &QPushButton::clicked, this, [this] { PickTypedFiles(edtPhoneFile, 0); });
  connect(btnBellFile, &QPushButton::clicked, this, [this] { PickTypedFiles(edtBellFile, 1); });
  connect(btnAgentFile, &QPushButton::clicked, this, [this] { PickTypedFiles(edtAgentFile, 2); });
  connect(btnMailFile, &QPushButton::clicked, this, [this] { PickTypedFiles(edtMailFile, 3); });
  connect(btnFaxFile, &QPushButton::clicked, this, [this] { PickTypedFiles(edtFaxFile, 4); });
  connect(btnUserFile, &QPushButton::clicked, this, [this] { PickTypedFiles(edtUserFile, 4); });
  connect(btnImgFile, &QPushButton::clicked, this, [this] {
    PickOneFile(edtImgFile, QStringLiteral("画像ファイルの指定"),
                "ﾏﾙﾁﾒﾃﾞｨｱﾌｧｲﾙ(*.gif,*.jpg,*.wav,*.mid,*.rmi,*.avi)|*.gif;*.jpg;*.wav;*.mid;*.rmi;*.avi|"
                "すべてのﾌｧｲﾙ(*.*)|*.*");
  });
  const char* notifyFilter = "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt";
  connect(btnDTPMsg, &QPushButton::clicked, this, [this, notifyFilter] {
    PickOneFile(editDTPMsgFile, QStringLiteral("通知メッセージの指定"), notifyFilter);
  });
  connect(btnDTPRead, &QPushButton::clicked, this, [this, notifyFilter] {
    PickOneFile(editDTPReadFile, QStringLiteral("通知メッセージの指定"), notifyFilter);
  });
  connect(btnDTPWav, &QPushButton::clicked, this, [this] {
    PickOneFile(editDTPWavFile, QString(),
                "WAVﾌｧｲﾙ(*.wav)|*.wav|ｵｰﾃﾞｨｵﾌｧｲﾙ(*.wav,*.rmi,*.mid,*.midi,*.snd,*.su,*.sif,*.sifc,*.aiff,*.wma,*.mp3)|"
                "*.wav;*.rmi;*.mid;*.midi;*.snd;*.su;*.sif;*.sifc;*.aiff;*.wma;*.mp3|"
                "ﾋﾞﾃﾞｵﾌｧｲﾙ(*.avi,*.wmv,*.mpeg,*.mpg,*.mp2,*.mpa,*.mpe)|*.avi;*.wmv;*.mpeg;*.mpg;*.mp2;*.mpa;*.mpe|"
                "すべてのﾌｧｲﾙ(*.*)|*.*");
  });
  connect(btnCmdDisplay, &QPushButton::clicked, this, &TDialcmdDlg::btnCmdDisplayClick);
  connect(btnCmdTest, &QPushButton::clicked, this, &TDialcmdDlg::btnCmdTestClick);
  connect(btnCreateOk, &QPushButton::clicked, this, &TDialcmdDlg::btnCreateOkClick);
  connect(btnCreateCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The net is the fallback, so there is a valid index into kMedia whatever state the buttons are
// in.
TDialcmdDlg::Medium TDialcmdDlg::CurrentMedium() const {
  if (optBell->isChecked()) return kBell;
  if (optPhone->isChecked()) return kPhone;
  if (optAgent->isChecked()) return kAgent;
  if (optMail->isChecked()) return kMail;
  if (optFax->isChecked()) return kFax;
  return kNet;
}

// Brings the form in line with the checked medium. The address is dropped, since it means
// something different for each medium, but the other fields keep their text even when greyed out.
// BuildArguments therefore has to choose by medium which of them to write.
void TDialcmdDlg::optClick() {
  const Medium m = CurrentMedium();
  // Clearing a non-empty field emits textChanged, which also resets lastAddr_ to empty. A refused
  // net ID can therefore not bring back, say, a mail address typed earlier.
  edtAddr->clear();
  LabelAddr->setText(QString::fromUtf8(kMedia[m].label));
  if (kMedia[m].width == 0)
    SetDigitsWidth(edtAddr, 4);
  else
    edtAddr->setFixedWidth(kMedia[m].width);
  const bool bell = m == kBell;
  LabelBellKind->setText(bell ? QStringLiteral("SMS種別") : QString());
  cbxBellKind->setEnabled(bell);
  cbxBellKind->setStyleSheet(bell ? QString() : QStringLiteral("QComboBox { background: silver; }"));
  cbxBellKind->setVisible(bell);
  const bool agent = m == kAgent;
  pnlMethod->setVisible(agent);
  optbyLAN->setVisible(agent);
  optbyLine->setVisible(agent);
  if (agent) {
    optbyLAN->setEnabled(true);
    optbyLine->setEnabled(true);
    // Selecting the agent medium starts from the LAN route each time; an earlier choice of the
    // line route is not kept.
    optbyLAN->setChecked(true);
    LabelBellKind->setText(QStringLiteral("発信方法"));
  }
  for (QLineEdit* e : findChildren<QLineEdit*>()) {
    // edtAddr has no korvMedia property and must be skipped: a missing value would read as mask 0
    // and disable the field for every medium.
    if (!e->property("korvMedia").isValid()) continue;
    const bool on = (e->property("korvMedia").toUInt() & Bit(m)) != 0;
    e->setEnabled(on);
    e->setStyleSheet(Silver(on));
    if (auto* l = qobject_cast<QWidget*>(e->property("korvLabel").value<QObject*>())) l->setEnabled(on);
    if (auto* b = qobject_cast<QWidget*>(e->property("korvButton").value<QObject*>())) b->setEnabled(on);
  }
  // A request target only where the product model takes one; elsewhere
  // greyed, with why in its hint, as on every net page.
  OfferRequestTarget(qobject_cast<QWidget*>(edtAskAddr->property("korvLabel").value<QObject*>()), edtAskAddr, true);
  edtAskAddr->setStyleSheet(Silver(edtAskAddr->isEnabled()));
  UpdateBellCode();
}

// The check box applies to the message text, so it is offered only for the media that take one and
// only while there is some. Disabling it does not clear its tick.
void TDialcmdDlg::UpdateBellCode() {
  const Medium m = CurrentMedium();
  chkBellCode->setEnabled((m == kNet || m == kBell) && !Trim(edtMsg).empty());
}

// Accepts unfinished input and refuses only what cannot become a valid ID. Short entries such as
// 000 pass, while 0000 and 9999 are refused once the fourth digit is in. On a refusal the field
// returns to the last accepted text. The final length check is left to ValidateRequest.
void TDialcmdDlg::CheckIdWhileTyping(QLineEdit* edit, QString& lastAccepted, const char* lengthMsg,
                                     const char* digitMsg, const char* rangeMsg) {
  // setText below emits textChanged and so re-enters this function through the same handler. The
  // flag stops that inner call, which would otherwise check the restored text again.
  if (settingBack_) return;
  const QString text = edit->text();
  const qsizetype n = TrimBlanks(text).size();
  const char* refusal = nullptr;
  if (n > 4) {
    refusal = lengthMsg;
  } else {
    for (qsizetype i = 0; i < n && i < text.size(); ++i)
      if (text[i] < '0' || text[i] > '9') {
        refusal = digitMsg;
        break;
      }
    if (!refusal && n == 4) {
      const int v = TrimBlanks(text).toInt();
      if (v < 1 || v > 9998) refusal = rangeMsg;
    }
  }
  if (!refusal) {
    lastAccepted = text;
    return;
  }
  ShowErrorMessage(QString::fromUtf8(refusal));
  settingBack_ = true;
  edit->setText(lastAccepted);
  settingBack_ = false;
}

// The field edited last loses: it is emptied and the other keeps its value. The clear calls the
// handler again, but the edited field is empty by then, so the nested call returns at the first
// line.
void TDialcmdDlg::CheckPair(QLineEdit* edited, QLineEdit* other, const char* msg) {
  if (Trim(edited).empty() || Trim(other).empty()) return;
  ShowErrorMessage(QString::fromUtf8(msg));
  edited->clear();
}

// kind picks the dialog class, with everything from 4 up falling to the fax one. Kind 0 keeps the
// title and filter its class sets up. Several chosen files end up joined in the one field.
void TDialcmdDlg::PickTypedFiles(QLineEdit* edit, int kind) {
  std::unique_ptr<TKorvOpenDlg> d;
  const char* textFilter = "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|すべてのﾌｧｲﾙ(*.*)|*.*";
  switch (kind) {
    case 0:
      d = std::make_unique<TKorvTelFileAllDlg>(this);
      break;
    case 1:
      d = std::make_unique<TKorvBellFileDlg>(this);
      d->setWindowTitle(QStringLiteral("SMSメッセージの指定"));
      d->SetFilter("ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|SMSｺｰﾄﾞﾌｧｲﾙ(*.bel)|*.bel|すべてのﾌｧｲﾙ(*.*)|*.*");
      break;
    case 2:
      d = std::make_unique<TKorvMHarborFileDlg>(this);
      d->setWindowTitle(QStringLiteral("ｴｰｼﾞｪﾝﾄ送信ﾌｧｲﾙの指定"));
      d->SetFilter(textFilter);
      break;
    case 3:
      d = std::make_unique<TKorvMailFileDlg>(this);
      d->setWindowTitle(QStringLiteral("電子メールファイルの指定"));
      d->SetFilter(textFilter);
      break;
    default:
      d = std::make_unique<TKorvFaxFileDlg>(this);
      d->setWindowTitle(QStringLiteral("FAXファイルの指定"));
      d->SetFilter(textFilter);
      break;
  }
  // The unique_ptr deletes the dialog on return, so repeated picks do not pile up children under
  // this window.
  d->setObjectName("dlgTypedFile");
  if (d->Execute()) edit->setText(Q(JoinWithPlus(d->Files())));
}

void TDialcmdDlg::PickOneFile(QLineEdit* edit, const QString& title, const char* filter) {
  TKorvOpenDlg d(this);
  d.setObjectName("dlgSelFile");
  d.SetSingleSelection();
  d.setWindowTitle(title);
  d.SetFilter(filter);
  d.selectFile(QString());
  // front() needs at least one entry, so an accepted dialog with an empty list leaves the field as
  // it was.
  if (d.Execute() && !d.Files().empty()) edit->setText(Q(d.Files().front()));
}

// Checks the whole form and stops at the first problem, showing one message. What the medium
// requires comes first, then the exclusive pairs, then the ID formats. The callers run it before
// they use BuildArguments, which does no checking of its own.
bool TDialcmdDlg::ValidateRequest() {
  // Returns false so that each check can report and leave in a single return statement.
  auto fail = [](const char* msg) {
    ShowErrorMessage(QString::fromUtf8(msg));
    return false;
  };
  if (!CheckRequestTargetOffered(edtAskAddr)) return false;
  const Medium m = CurrentMedium();
  const bool addr = !Trim(edtAddr).empty();
  switch (m) {
    case kNet:
      if (!addr) return fail("連絡網IDが指定されていません");
      break;
    case kBell:
      if (!addr) return fail("SMS番号が指定されていません");
      // Either source of the text will do here; having both is turned down further below.
      if (Trim(edtBellFile).empty() && Trim(edtMsg).empty())
        return fail("SMS通知文ファイル、通知メッセージ文のどちらも指定されていません");
      break;
    case kPhone:
      if (!addr) return fail("電話番号が指定されていません");
      if (Trim(edtPhoneFile).empty()) return fail("電話通知内容ファイル,通知音声メッセージ文のどちらも指定されていません");
      break;
    case kAgent:
      if (!addr) return fail("発信先エージェントが指定されていません");
      if (Trim(edtAgentFile).empty()) return fail("エージェント通知文ファイルが指定されていません");
      break;
    case kMail:
      if (!addr) return fail("メールアドレスが指定されていません");
      if (Trim(edtMailFile).empty()) return fail("メール通知文ファイルが指定されていません");
      break;
    case kFax:
      if (!addr) return fail("FAX番号が指定されていません");
      if (Trim(edtFaxFile).empty()) return fail("FAX送信ファイルが指定されていません");
      break;
  }
  if ((m == kNet || m == kBell) && !Trim(edtBellFile).empty() && !Trim(edtMsg).empty())
    return fail("SMS通知文ファイルと通知メッセージ文を同時指定することはできません。");
  if (!Trim(edtUserInfo).empty() && !Trim(edtUserFile).empty())
    return fail("ユーザ情報とユーザ情報ファイルを同時指定することはできません");
  // The order matters: with exactly four characters, all of them digits, std::stoi can neither
  // throw nor overflow. 0001 and 9998 pass, 0000 and 9999 do not.
  auto checkId = [&](const std::string& id, const char* lengthMsg, const char* digitMsg, const char* rangeMsg) {
    if (id.size() != 4) return fail(lengthMsg);
    for (char c : id)
      if (c < '0' || c > '9') return fail(digitMsg);
    const int v = std::stoi(id);
    if (v < 1 || v > 9998) return fail(rangeMsg);
    return true;
  };
  const std::string notifyId = Trim(edtNotifyId);
  // The notification ID is optional, so an empty one skips the format check. The net ID below has
  // no such exemption.
  if (!notifyId.empty() &&
      !checkId(notifyId, "通知IDは半角数字4桁で指定してください", "通知IDに数字以外の文字は指定できません",
               "通知IDは0001から9998までの範囲で指定してください"))
    return false;
  if (m == kNet &&
      !checkId(Trim(edtAddr), "連絡網IDは半角数字4桁で指定してください", "連絡網IDに数字以外の文字は指定できません",
               "連絡網IDは0001から9998の範囲で指定してください"))
    return false;
  return true;
}

// Writes the common options first, then those of the current medium. Each piece ends in a blank,
// so pieces can be appended without looking at what came before. Net 0123 with notification ID
// 0005, file deletion ticked and the message hi gives: -id 0005 -d -m "hi" 0123, plus a trailing
// blank.
std::string TDialcmdDlg::BuildArguments() const {
  std::string out;
  auto quoted = [&](const char* opt, const std::string& v) {
    if (!v.empty()) out += std::string(opt) + " " + QuoteWord(v) + " ";
  };
  auto plain = [&](const char* opt, const std::string& v) {
    if (!v.empty()) out += std::string(opt) + " " + PlainWord(v) + " ";
  };
  auto message = [&] {
    const std::string msg = Trim(edtMsg);
    if (msg.empty()) return;
    quoted("-m", msg);
    // Reached only with a message present, so a tick left on the disabled check box adds no stray
    // -w.
    if (chkBellCode->isChecked()) out += "-w ";
  };
  quoted("-u", Trim(edtUserInfo));
  quoted("-uf", Trim(edtUserFile));
  plain("-to", Trim(edtAskAddr));
  plain("-id", Trim(edtNotifyId));
  if (chkDelFile->isChecked()) out += "-d ";
  if (chkDelRecode->isChecked()) out += "-k ";
  const std::string addr = Trim(edtAddr);
  switch (CurrentMedium()) {
    case kNet:
      quoted("-fv", Trim(edtPhoneFile));
      quoted("-fb", Trim(edtBellFile));
      message();
      quoted("-fc", Trim(edtAgentFile));
      quoted("-fm", Trim(edtMailFile));
      quoted("-ff", Trim(edtFaxFile));
      quoted("-fi", Trim(edtImgFile));
      quoted("-i", S(edtMediaName->text()));
      quoted("-fdp", Trim(editDTPMsgFile));
      quoted("-fdt", Trim(editDTPReadFile));
      quoted("-fdw", Trim(editDTPWavFile));
      // A string comparison, not a numeric one: 0001 is greater than 0 because it starts the same
      // and is longer, while an empty address is not. The net ID goes last and has no option in
      // front of it.
      if (addr > "0") out += PlainWord(addr) + " ";
      break;
    case kBell:
      plain("-b", addr);
      quoted("-fb", Trim(edtBellFile));
      if (cbxBellKind->currentIndex() >= 0 && !TrimBlanks(cbxBellKind->currentText()).isEmpty())
        plain("-bc", S(cbxBellKind->currentData().toString()));
      message();
      break;
    case kPhone:
      plain("-p", addr);
      quoted("-fv", Trim(edtPhoneFile));
      break;
    case kAgent:
      // The prefix is joined on before quoting, so the address stays one word: a b over the LAN
      // becomes "NET:a b". The emptiness test has to be made here, because NET: alone would no
      // longer count as empty.
      if (!addr.empty()) plain("-c", (optbyLAN->isChecked() ? "NET:" : "") + addr);
      quoted("-fc", Trim(edtAgentFile));
      break;
    case kMail:
      plain("-e", addr);
      quoted("-fm", Trim(edtMailFile));
      break;
    case kFax:
      plain("-f", addr);
      quoted("-ff", Trim(edtFaxFile));
      break;
  }
  return out;
}

std::string TDialcmdDlg::ProgramPath() { return KorvJoinPath(TKorvRegDat::GetProgramDir(), "dialcmd"); }

// Meant for reading: the program is quoted only if its path contains a space. The test run passes
// the path as a separate argument instead of parsing this text.
std::string TDialcmdDlg::DisplayCommandLine() const {
  const std::string program = ProgramPath();
  return (program.find(' ') != std::string::npos ? "\"" + program + "\"" : program) + " " + BuildArguments();
}

void TDialcmdDlg::btnCmdDisplayClick() {
  if (!ValidateRequest()) return;
  try {
    ShowInfoMessage(Q(DisplayCommandLine()));
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

// Applies the rules in dialcmdline to words already split and without the program name. On a
// refusal it shows the reason itself, followed by the offending item if there is one, so callers
// only need to stop.
bool CheckRequestWords(const std::vector<std::string>& words) {
  const korv::dialcmdline::Verdict v = korv::dialcmdline::Check(words, korv::dialcmdline::Files::CopiedAtRun);
  if (v) return true;
  QString text = QStringLiteral("dialcmdはこのコマンドを受け付けません。\n") + Q(v.reason);
  if (!v.subject.empty()) text += QStringLiteral("：") + Q(v.subject);
  ShowErrorMessage(text);
  return false;
}

// argv is taken by value, so nothing done to it here reaches the caller's vector. If copying
// fails, EIO is returned, the reason goes to copyError and exitCode is left untouched; otherwise
// the result is that of RunCommandForTest.
int RunRequestForTest(QWidget* window, std::vector<std::string> argv, int boundMs, int* exitCode,
                      std::string* copyError) {
  korv::dialcmdline::Copies copies;
  std::string why;
  if (!korv::dialcmdline::MakeCopies(argv, korv::dialcmdline::InstallTempFolder(), copies, why)) {
    if (copyError) *copyError = why;
    return EIO;
  }
  // Starts as a non-zero value because RunCommandForTest writes it only when the process ended in
  // time.
  int code = -1;
  const int failure = RunCommandForTest(window, argv, boundMs, &code);
  // The copies are removed here only if the command could not be run to its end or reported an
  // error. After exit code 0 they are left in place.
  if (failure != 0 || code != 0) korv::dialcmdline::RemoveCopies(copies);
  if (exitCode) *exitCode = code;
  return failure;
}

// The exit code and its meaning are added only for a request; for other commands exitCode is
// ignored.
QString TestRunText(const std::string& line, bool request, int exitCode) {
  QString text = Q(line) + QStringLiteral("\nの実行をしました。");
  if (request)
    text += QStringLiteral("\n終了コード = ") + QString::number(exitCode) + QStringLiteral("：") +
            Q(korv::dialcmdline::ExitText(exitCode));
  return text;
}

// Splits the very string that will be stored or run, so the check also covers the quoting done by
// BuildArguments.
bool TDialcmdDlg::CheckWithDialcmd() { return CheckRequestWords(korv::SplitCommandWords(BuildArguments())); }

void TDialcmdDlg::btnCmdTestClick() {
  if (!ValidateRequest() || !CheckWithDialcmd()) return;
  std::string program, line;
  try {
    program = ProgramPath();
    line = DisplayCommandLine();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  // An argument vector: the typed values never pass through a shell.
  std::vector<std::string> argv{program};
  // The program path was added as a single element above and is never split, so blanks in it do no
  // harm.
  for (std::string& w : korv::SplitCommandWords(BuildArguments())) argv.push_back(std::move(w));
  int code = -1;
  std::string why;
  const int failure = RunRequestForTest(this, argv, TestBoundMs, &code, &why);
  // A non-empty reason means the copying failed and nothing was started. It has to be tested
  // before failure, whose EIO would otherwise be reported as a failed process start.
  if (!why.empty()) {
    LastTestOutcome = Q(why);
    ShowErrorMessage(LastTestOutcome);
    return;
  }
  if (failure == 0)
    LastTestOutcome = TestRunText(line, true, code);
  else if (failure == ENOENT)
    LastTestOutcome = QStringLiteral("dialcmd.exeが存在しないため、実行できませんでした。");
  else
    LastTestOutcome = QStringLiteral("プロセスの生成に失敗しました\nエラーコード = ") + QString::number(failure);
  ShowInfoMessage(LastTestOutcome);
}

// The only place here that writes command_, and only after both checks pass. If building the
// command throws, the message is shown and the dialog stays open with the input intact.
void TDialcmdDlg::btnCreateOkClick() {
  if (!ValidateRequest() || !CheckWithDialcmd()) return;
  try {
    command_.Set(ProgramPath(), BuildArguments(), std::string());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  accept();
}

// Returns 0 if the process ended within boundMs, ETIMEDOUT if it had to be killed, and otherwise
// the spawn error. exitCode is written only in the first case. boundMs must not be negative, since
// the cast to uint32_t would turn -1 into 4294967295.
int RunCommandForTest(QWidget* window, const std::vector<std::string>& argv, int boundMs, int* exitCode) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  std::unique_ptr<korv::Process> p = korv::Process::Spawn(argv, o, &err);
  // A spawn failure without a code becomes EIO, because 0 would tell the caller that the command
  // ran.
  if (!p) return err.code != 0 ? err.code : EIO;
  // Waited off the GUI thread so the window stays painted.
  window->setEnabled(false);
  std::optional<korv::ExitStatus> st;
  std::atomic<bool> done{false};
  QEventLoop loop;
  std::thread waiter([&] {
    st = p->Wait(static_cast<uint32_t>(boundMs));
    // st stays empty after a timeout, even once the killed process has been waited for, and that
    // is what yields ETIMEDOUT at the end.
    if (!st) {
      p->Kill(SIGKILL);
      p->Wait(5000);
    }
    // Must be set before quit is posted. The other way round, the loop could end, find done still
    // false and enter exec again with no further quit to come. The queued call is needed because
    // the loop belongs to the GUI thread.
    done = true;
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  while (!done) loop.exec();
  // After the join the thread no longer touches st, p or loop, so st can be read without a lock
  // and the locals can be destroyed.
  waiter.join();
  window->setEnabled(true);
  if (st && exitCode) *exitCode = st->ShellCode();
  return st ? 0 : ETIMEDOUT;
}

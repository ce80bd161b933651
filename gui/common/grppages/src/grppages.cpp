// The shared notification pages of the monitor group editors.
#include "korv/grppages/grppages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "KvNotify.h"
#include "envdata/bell.h"
#include "envdata/envutil.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/updown.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"
#include "monhelper.h"

namespace grppages {

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

// Builds the notification pages of the group editors and moves their values between controls and
// records. Each page is built and wired once, then goes through Load, Check and Store; Store does
// not validate, so Check has to pass first. Setting a control from code does not send "clicked",
// so Load finishes by applying the enable rules itself. Options choose between the plain group
// form and the block form, and may add choices for a detected file; controls that a form lacks are
// null and are skipped. Where those choices exist, SetMonitorKind belongs before Load, which
// translates codes by the kind. Mail and command lists are kept in rows_, whose index must match
// the row of the tree.
const QString kTooManyFiles = QString::fromUtf8("指定できるファイルは 3つまでです");

// The message box comes first and the focus second, so the cursor is in the faulty box when the
// user returns. The result is always false, which lets a check end with "return Fail(...)". A null
// focus only shows the message.
bool Fail(QWidget* focus, const QString& message) {
  ShowWarningMessage(message);
  if (focus) focus->setFocus();
  return false;
}

std::string Text(const QLineEdit* e) { return S(e->text()); }

std::vector<std::string> PlusList(const std::string& text) {
  std::vector<std::string> list;
  SplitPlusSeparatedList(text, list);
  return list;
}

// The label goes to column 0 and the box to column 1; column 2 stays free for AddFileButton, which
// is called with the same row.
QLineEdit* AddEdit(QGridLayout* g, int row, const char* label, const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  g->addWidget(BuddyLabel(QString::fromUtf8(label), e, parent), row, 0);
  g->addWidget(e, row, 1);
  return e;
}

QPushButton* AddFileButton(QGridLayout* g, int row, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QStringLiteral("..."), parent);
  b->setObjectName(name);
  g->addWidget(b, row, 2);
  return b;
}

template <class Dlg>
void BindFileButton(QPushButton* button, QLineEdit* edit) {
  // The chosen files replace the whole text of the box, joined in the form that PlusList takes
  // apart again; a cancelled dialog leaves the text alone. The box is the context object, so the
  // connection ends with it.
  QObject::connect(button, &QPushButton::clicked, edit, [button, edit] {
    Dlg dlg(button->window());
    if (dlg.Execute()) edit->setText(Q(JoinWithPlus(dlg.Files())));
  });
}

QRadioButton* Radio(QWidget* parent, const char* caption, const char* name) {
  auto* r = new QRadioButton(QString::fromUtf8(caption), parent);
  r->setObjectName(name);
  return r;
}

QCheckBox* NewCheck(QWidget* parent, const char* caption, const char* name) {
  auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
  c->setObjectName(name);
  return c;
}

QWidget* Panel(QWidget* parent, const char* name) {
  auto* p = new QWidget(parent);
  p->setObjectName(name);
  return p;
}

// The message kind radio buttons: 0 file, 2 text, 1 SMS code.
void SetBellKind(int kind, QRadioButton* file, QRadioButton* text, QRadioButton* code) {
  // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is off while
  // the three states are written. A kind other than 0, 1 or 2 thereby leaves all three unchecked,
  // instead of keeping the choice of the group loaded before.
  file->setAutoExclusive(false), text->setAutoExclusive(false), code->setAutoExclusive(false);
  file->setChecked(kind == 0), text->setChecked(kind == 2), code->setChecked(kind == 1);
  file->setAutoExclusive(true), text->setAutoExclusive(true), code->setAutoExclusive(true);
}

// With no button checked the kind is left as it was. A stored code that SetBellKind could not
// show, such as 3, so survives a load and a store.
void StoreBellKind(int32_t& kind, const QRadioButton* file, const QRadioButton* text, const QRadioButton* code) {
  if (text->isChecked()) kind = 2;
  else if (file->isChecked()) kind = 0;
  else if (code->isChecked()) kind = 1;
}

// Radio buttons of one choice, checked by index (none for another value).
void CheckIndex(std::initializer_list<QRadioButton*> options, int index) {
  // Each button is written explicitly with its own exclusivity off, so an index outside the list
  // really clears the choice. Index 1 of three options gives off, on, off; index -1 or 3 gives all
  // off.
  int i = 0;
  for (QRadioButton* r : options) {
    r->setAutoExclusive(false);
    r->setChecked(i++ == index);
    r->setAutoExclusive(true);
  }
}

// The counterpart of CheckIndex: the position of the checked button becomes the value, so both
// calls must list the buttons in the same order. With none checked the stored value stays, even
// one that has no button.
void StoreIndex(std::initializer_list<const QRadioButton*> options, int32_t& value) {
  int i = 0;
  for (const QRadioButton* r : options) {
    if (r->isChecked()) {
      value = i;
      return;
    }
    ++i;
  }
}

// The row is the number that gets stored: row 0 is the standard port and row n is COMn, so a
// stored 3 shows COM3. Putting anything in between would change the meaning of stored groups.
void AddPorts(QComboBox* c) {
  c->addItem(QString::fromUtf8("標準のポート"));
  for (int i = 1; i <= 16; ++i) c->addItem(QStringLiteral("COM%1").arg(i));
}

QComboBox* Ports(QWidget* parent, const char* name) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  AddPorts(c);
  return c;
}

// Row 0 carries the caption for "no channel", which differs between pages, and rows 1 to 8 are the
// channels. As with the ports, the row itself is the stored number.
QComboBox* Channels(QWidget* parent, const char* name, const char* none) {
  static const char* const kDigits[] = {"１", "２", "３", "４", "５", "６", "７", "８"};
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItem(QString::fromUtf8(none));
  for (const char* d : kDigits) c->addItem(QString::fromUtf8("チャンネル") + QString::fromUtf8(d));
  return c;
}

// A stored number without a row shows an empty box instead of a wrong entry: with 17 port rows, 0
// to 16 are selected and 17 or -1 select nothing.
void SetRow(QComboBox* box, int row) { box->setCurrentIndex(row >= 0 && row < box->count() ? row : -1); }

using Coded = std::pair<QRadioButton*, int>;

// Chooses the option of a code; a code without an option leaves the choice.
void CheckCode(std::initializer_list<Coded> options, int code) {
  // Null buttons are passed over, so callers can list choices that their form did not build. Only
  // the match is checked; unchecking the others is left to the exclusive group, which is why an
  // unknown code changes nothing.
  for (const Coded& o : options)
    if (o.first && o.second == code) {
      o.first->setChecked(true);
      return;
    }
}

// The code of the chosen option; none chosen keeps the stored code.
void StoreCode(std::initializer_list<Coded> options, int32_t& code) {
  for (const Coded& o : options)
    if (o.first && o.first->isChecked()) {
      code = o.second;
      return;
    }
}

// A checked button counts only while it is enabled, and Qt reports a button as disabled when a
// panel around it is. The panels must therefore have their state before anything is derived from
// this.
bool Live(const QRadioButton* r) { return r && r->isChecked() && r->isEnabled(); }

// A message field serves the chosen options that take text or files (not
// the detected file's contents); its file button "ﾌｧｲﾙ" alone.
void ApplyKindRule(QLineEdit* field, QPushButton* button, const QRadioButton* file,
                   std::initializer_list<const QRadioButton*> withField) {
  // For the SMS message, "file" enables the field and its button, "text" or "code" the field
  // alone, and the detected contents neither. A chosen but disabled option counts as not chosen,
  // so call this after the options have been enabled or disabled.
  bool used = false;
  for (const QRadioButton* r : withField) used = used || Live(r);
  field->setEnabled(used);
  if (button) button->setEnabled(Live(file));
}

// "しない", "添付する", "圧縮添付" after their label, in a panel of their own.
QWidget* AttachRow(QWidget* parent, const char* name, const char* label, QRadioButton* (&options)[3]) {
  auto* row = Panel(parent, name);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  static const char* const kCaptions[] = {"しない", "添付する", "圧縮添付"};
  // The position in the row is the stored attachment code: 0 none, 1 attach, 2 attach compressed.
  // It also ends the object name, so the last button of "pnlMailAttach" is "pnlMailAttach2".
  for (int i = 0; i < 3; ++i) options[i] = Radio(row, kCaptions[i], (std::string(name) + std::to_string(i)).c_str());
  h->addWidget(BuddyLabel(QString::fromUtf8(label), options[0], row));
  for (QRadioButton* option : options) h->addWidget(option);
  h->addStretch();
  return row;
}

// Options of one choice in a panel of their own (radio buttons group by parent).
QWidget* OptionRow(QWidget* parent, const char* name, std::initializer_list<QRadioButton**> targets,
                   std::initializer_list<std::pair<const char*, const char*>> captions) {
  auto* row = Panel(parent, name);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  // Targets and captions are walked side by side, one target per caption, so both lists need the
  // same length. Each new button is written to the page's pointer through its target.
  auto target = targets.begin();
  for (const auto& [caption, objectName] : captions) {
    **target = Radio(row, caption, objectName);
    h->addWidget(**target);
    ++target;
  }
  h->addStretch();
  return row;
}

// A record without an attachment field gives 0, which selects "しない".
int AttachCode(const int32_t* code) { return code ? *code : 0; }

}  // namespace

// Counts entries only and does not look at what they contain: three pass, four do not.
bool PlusCountValid(const std::string& text) { return PlusList(text).size() <= 3; }

// Stricter than PlusCountValid: at most three entries, none blank, each accepted by
// IsValidLineNumber. A text that splits into no entries at all passes, so callers deal with a
// blank field separately.
bool PlusEntriesValid(const std::string& text) {
  const std::vector<std::string> list = PlusList(text);
  if (list.size() > 3) return false;
  for (const std::string& e : list)
    if (TrimBlanks(e).empty() || !IsValidLineNumber(e)) return false;
  return true;
}

// Relay numbers start at 1 while the vector starts at 0: with elements 0, 2 and 15 set the text is
// "1,3,16". "All" is written as "0" and hides the single relays; no relay gives an empty text.
// Elements past the sixteenth are ignored.
std::string RelayText(const std::vector<bool>& relays, bool all) {
  if (all) return "0";
  std::string out;
  for (size_t i = 0; i < relays.size() && i < 16; ++i) {
    if (!relays[i]) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(i + 1);
  }
  return out;
}

// Reads what RelayText writes: "1,3" sets elements 0 and 2, and "0" sets only the all flag. In
// "0,5" both the flag and relay 5 are set. Numbers below 0 or above 16 are dropped, and both
// outputs are reset first, so nothing is left over from an earlier call.
void RelaysFromText(const std::string& text, std::vector<bool>& relays, bool& all) {
  relays.assign(16, false);
  all = false;
  // An element that is no number is passed over, so the other pages still load.
  for (const std::string& e : KorvSplitCommaText(text)) {
    int n = 0;
    if (!KorvTryStrToInt(e, n)) continue;
    if (n == 0) all = true;
    else if (n >= 1 && n <= 16) relays[static_cast<size_t>(n - 1)] = true;
  }
}

// ---------------------------------------------------------------------------
// Telephone and SMS

TelBellPage::TelBellPage(QWidget* parent, const TKorvOptionBellList* bells, const Options& options)
    : QWidget(parent), options_(options) {
  setObjectName("tabTelBell");
  auto* v = new QVBoxLayout(this);
  chkSendTel = NewCheck(this, "電話に発信(&T):", "chkSendTel");
  pnlTel = Panel(this, "pnlTel");
  auto* gt = new QGridLayout(pnlTel);
  edtTelNo = AddEdit(gt, 0, "番号(&N):", "edtTelNo", pnlTel);
  edtTelMsg = AddEdit(gt, 1, "ﾒｯｾｰｼﾞ(&F):", "edtTelMsg", pnlTel);
  btnTelMsgFile = AddFileButton(gt, 1, "btnTelMsgFile", pnlTel);
  chkSendBell = NewCheck(this, "SMSに発信(&B):", "chkSendBell");
  pnlBell = Panel(this, "pnlBell");
  auto* gb = new QGridLayout(pnlBell);
  edtBellNo = AddEdit(gb, 0, "番号(&R):", "edtBellNo", pnlBell);
  cbxBellCorp = new QComboBox(pnlBell);
  cbxBellCorp->setObjectName("cbxBellCorp");
  gb->addWidget(BuddyLabel(QString::fromUtf8("SMSの種類(&C):"), cbxBellCorp, pnlBell), 1, 0);
  gb->addWidget(cbxBellCorp, 1, 1);
  edtBellMsg = AddEdit(gb, 2, "ﾒｯｾｰｼﾞ(&M):", "edtBellMsg", pnlBell);
  btnBellMsgFile = AddFileButton(gb, 2, "btnBellMsgFile", pnlBell);
  optBellmsg_File = Radio(pnlBell, "ﾌｧｲﾙ", "optBellmsg_File");
  optBellMsg_String = Radio(pnlBell, "文字", "optBellMsg_String");
  optBellMsg_Code = Radio(pnlBell, "SMSｺｰﾄﾞ", "optBellMsg_Code");
  auto* kinds = new QHBoxLayout;
  kinds->addWidget(optBellmsg_File), kinds->addWidget(optBellMsg_String), kinds->addWidget(optBellMsg_Code);
  // The fourth choice exists only when the monitor can detect a file. Checking "file" at once
  // matters because CheckCode leaves the choice alone for an unknown code; without it such a group
  // would show no kind at all.
  if (options_.detectedFile) {
    optBellMsg_Hit = Radio(pnlBell, "検出ﾌｧｲﾙの内容", "optBellMsg_Hit");
    kinds->addWidget(optBellMsg_Hit);
    optBellmsg_File->setChecked(true);
  }
  gb->addLayout(kinds, 3, 1);
  v->addWidget(chkSendTel), v->addWidget(pnlTel), v->addWidget(chkSendBell), v->addWidget(pnlBell);
  v->addStretch();

  // corps_ holds the stored name of each row of the box, so both grow together. The row of the
  // current entry is kept as a property because Load falls back to it for groups that name no
  // kind. Without a bell list both stay empty.
  if (bells) {
    int current = 0;
    for (int i = 0; i < bells->Count(); ++i) {
      const TKorvOptionBell* b = bells->Get(i);
      cbxBellCorp->addItem(Q(b->DispName));
      corps_.push_back(b->Name);
      if (b == bells->GetCurrent()) current = i;
    }
    cbxBellCorp->setProperty("currentRow", current);
  }
  BindFileButton<TKorvTelFileDlg>(btnTelMsgFile, edtTelMsg);
  BindFileButton<TKorvBellFileDlg>(btnBellMsgFile, edtBellMsg);
  // "toggled" also fires when Load changes the box, unlike "clicked". It stays silent when the
  // state does not change, though, so Load sets the panel itself as well.
  connect(chkSendTel, &QCheckBox::toggled, this, [this](bool on) { SetControlsEnabled(pnlTel, on); });
  // With the extra choice one method derives the whole SMS panel. The return keeps the simpler
  // handlers below from being connected too; they would enable controls that the rule has switched
  // off.
  if (options_.detectedFile) {
    connect(chkSendBell, &QCheckBox::toggled, this, &TelBellPage::UpdateBellControls);
    for (QRadioButton* r : {optBellmsg_File, optBellMsg_String, optBellMsg_Code, optBellMsg_Hit})
      connect(r, &QRadioButton::clicked, this, &TelBellPage::UpdateBellControls);
    return;
  }
  connect(chkSendBell, &QCheckBox::toggled, this, [this](bool on) { SetControlsEnabled(pnlBell, on); });
  // In the plain form the field stays usable for every kind, and only the file button depends on
  // the choice.
  for (QRadioButton* r : {optBellmsg_File, optBellMsg_String, optBellMsg_Code})
    connect(r, &QRadioButton::clicked, this, [this] { btnBellMsgFile->setEnabled(optBellmsg_File->isChecked()); });
}

// The kind has to be known before Load, which uses it to decide whether a stored contents code can
// be shown. Later changes only refresh the controls; they do not change the chosen option.
void TelBellPage::SetMonitorKind(int kind) {
  kind_ = kind;
  if (options_.detectedFile) UpdateBellControls();
}

void TelBellPage::UpdateBellControls() {
  const bool on = chkSendBell->isChecked();
  // The whole panel is switched first and then narrowed. In the other order this call would enable
  // again what the rules below have disabled. The contents option comes before ApplyKindRule, so
  // that the rule works on the final state of the options.
  SetControlsEnabled(pnlBell, on);
  if (!on || !options_.detectedFile) return;
  optBellMsg_Hit->setEnabled(!KindWithoutFile(kind_));
  ApplyKindRule(edtBellMsg, btnBellMsgFile, optBellmsg_File, {optBellmsg_File, optBellMsg_String, optBellMsg_Code});
}

void TelBellPage::Load(const TKorvDpNotify& n) {
  // Starts from the default row, so that a group without an SMS kind does not inherit the row of
  // the group shown before. -1 leaves the box empty when there are no kinds.
  cbxBellCorp->setCurrentIndex(corps_.empty() ? -1 : cbxBellCorp->property("currentRow").toInt());
  edtTelNo->setText(Q(n.TelNo));
  edtTelMsg->setText(Q(n.TelMessage));
  chkSendTel->setChecked(n.UseTel);
  SetControlsEnabled(pnlTel, n.UseTel);
  edtBellNo->setText(Q(n.BellNo));
  edtBellMsg->setText(Q(n.BellMessage));
  if (options_.detectedFile) {
    // Without a file the stored contents code is shown, and so stored, as the file code.
    const int code = KindWithoutFile(kind_) && n.BellMsgType == 3 ? 0 : n.BellMsgType;
    // Each button stands next to the code it is stored as, and the codes do not follow the order
    // on screen: text is 2 and SMS code is 1. Store has to use the same numbers.
    CheckCode({{optBellmsg_File, 0}, {optBellMsg_String, 2}, {optBellMsg_Code, 1}, {optBellMsg_Hit, 3}}, code);
  } else {
    SetBellKind(n.BellMsgType, optBellmsg_File, optBellMsg_String, optBellMsg_Code);
  }
  if (!n.BellCorp.empty()) {
    // A name that is no longer in the list shows an empty box. Store then finds no valid row and
    // leaves the stored name as it is, so opening and saving a group does not lose it.
    int row = -1;
    for (size_t i = 0; i < corps_.size(); ++i)
      if (corps_[i] == n.BellCorp) row = static_cast<int>(i);
    cbxBellCorp->setCurrentIndex(row);
  }
  chkSendBell->setChecked(n.UseBell);
  SetControlsEnabled(pnlBell, n.UseBell);
  // Has to come last: it reads the checkbox and the chosen kind set above, and it corrects the
  // panel that was just enabled as a whole.
  if (options_.detectedFile) UpdateBellControls();
}

// Texts are stored even when sending is switched off, so that switching it on again later brings
// them back. The const method changes the record only.
void TelBellPage::Store(TKorvDpNotify& n) const {
  n.TelNo = Text(edtTelNo);
  n.TelMessage = Text(edtTelMsg);
  n.BellNo = Text(edtBellNo);
  n.BellMessage = Text(edtBellMsg);
  n.UseTel = chkSendTel->isChecked();
  n.UseBell = chkSendBell->isChecked();
  StoreBellKind(n.BellMsgType, optBellmsg_File, optBellMsg_String, optBellMsg_Code);
  // StoreBellKind knows three buttons and leaves the kind alone when the fourth one is chosen, so
  // the contents code is written afterwards.
  if (optBellMsg_Hit && optBellMsg_Hit->isChecked()) n.BellMsgType = 3;
  const int row = cbxBellCorp->currentIndex();
  if (row >= 0 && row < static_cast<int>(corps_.size())) n.BellCorp = corps_[static_cast<size_t>(row)];
}

// A medium that is switched off is not checked, so unfinished entries there do not block the
// editor. The tests run from top to bottom and stop at the first fault, whose box gets the focus.
// The stricter tests on numbers and codes depend on formChecks.
bool TelBellPage::Check() {
  if (chkSendTel->isChecked()) {
    if (TrimBlanks(Text(edtTelNo)).empty()) return Fail(edtTelNo, QString::fromUtf8("電話番号を指定して下さい"));
    if (options_.formChecks && !PlusEntriesValid(Text(edtTelNo)))
      return Fail(edtTelNo, QString::fromUtf8("電話番号が不正です"));
    if (!PlusCountValid(Text(edtTelMsg))) return Fail(edtTelMsg, kTooManyFiles);
  }
  if (chkSendBell->isChecked()) {
    if (TrimBlanks(Text(edtBellNo)).empty()) return Fail(edtBellNo, QString::fromUtf8("SMS番号を指定して下さい"));
    if (options_.formChecks && !PlusEntriesValid(Text(edtBellNo)))
      return Fail(edtBellNo, QString::fromUtf8("SMS番号が不正です"));
    // The file limit applies only when the field holds files. A typed text may contain any number
    // of separators.
    if (optBellmsg_File->isChecked() && !PlusCountValid(Text(edtBellMsg))) return Fail(edtBellMsg, kTooManyFiles);
    if (options_.formChecks && optBellMsg_Code->isChecked() && !IsPhoneNumberText(Text(edtBellMsg)))
      return Fail(edtBellMsg, QString::fromUtf8("SMSメッセージが不正です"));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Mail destination dialog

MailPropDialog::MailPropDialog(QWidget* owner, TKorvDrvmonMail* mail) : QDialog(owner), mail_(mail) {
  setObjectName("fmMailProp");
  setWindowTitle(QString::fromUtf8("ﾒｰﾙ通知情報の設定"));
  auto* g = new QGridLayout(this);
  edtMailAddr = AddEdit(g, 0, "宛先(&A)", "edtMailAddr", this);
  // The limit counts stored bytes rather than characters, so a text in Japanese may reach it with
  // fewer characters than one in Latin letters.
  SetStoredByteLimit(edtMailAddr, 256);
  edtMailFile = AddEdit(g, 1, "ﾌｧｲﾙ(&F)", "edtMailFile", this);
  SetStoredByteLimit(edtMailFile, 520);
  btnMailFile = new QPushButton(QStringLiteral("_"), this);
  btnMailFile->setObjectName("btnMailFile");
  g->addWidget(btnMailFile, 1, 2);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  auto* row = new QHBoxLayout;
  row->addStretch(), row->addWidget(btnOK), row->addWidget(btnCancel);
  g->addLayout(row, 2, 0, 1, 3);
  BindFileButton<TKorvMailFileDlg>(btnMailFile, edtMailFile);
  connect(btnOK, &QPushButton::clicked, this, &MailPropDialog::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The dialog works on its own copy in the two boxes and keeps only a pointer to the entry, which
  // therefore has to outlive it. The entry changes in btnOKClick and nowhere else, so cancelling
  // needs no undo.
  edtMailAddr->setText(Q(mail_->Address));
  edtMailFile->setText(Q(mail_->MessageFile));
}

// The blank test comes first because PlusEntriesValid accepts a text without entries, and because
// it has a clearer message. The file may stay empty; only its number of entries is limited.
bool MailPropDialog::CheckInput() {
  const std::string addr = Text(edtMailAddr);
  if (TrimBlanks(addr).empty()) return Fail(edtMailAddr, QString::fromUtf8("メール宛先を指定して下さい"));
  if (!PlusEntriesValid(addr)) return Fail(edtMailAddr, QString::fromUtf8("メール宛先が不正です"));
  if (!PlusCountValid(Text(edtMailFile))) return Fail(edtMailFile, kTooManyFiles);
  return true;
}

void MailPropDialog::btnOKClick() {
  if (!CheckInput()) return;
  mail_->Address = Text(edtMailAddr);
  mail_->MessageFile = Text(edtMailFile);
  accept();
}

// ---------------------------------------------------------------------------
// Mail destination list

MailListControls::~MailListControls() = default;

// The edit callback changes the entry in place and returns whether the user confirmed; the list
// then shows the new values. It must be callable as long as the controls live. A null owner makes
// dialogs belong to the window that holds the list at that moment. blockForm changes the layout
// and selection rules but not how rows are handled.
void MailListControls::BuildMailList(QGridLayout* g, QObject* context, QWidget* owner, bool blockForm,
                                     const char* label, EditDestination edit) {
  owner_ = owner;
  edit_ = std::move(edit);
  // The new widgets become children of the widget the grid is installed on, so the grid must
  // already belong to one when it is passed in.
  QWidget* panel = g->parentWidget();
  lvMailList = new QTreeWidget(panel);
  lvMailList->setObjectName("lvMailList");
  lvMailList->setRootIsDecorated(false);
  lvMailList->setSelectionBehavior(QAbstractItemView::SelectRows);
  if (blockForm) {
    lvMailList->setSelectionMode(QAbstractItemView::SingleSelection);
    lvMailList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  }
  lvMailList->setHeaderLabels({QString::fromUtf8("宛先"), QString::fromUtf8("ﾌｧｲﾙ")});
  lvMailList->setColumnWidth(0, 160);
  if (blockForm) {
    lvMailList->setColumnWidth(1, 160);
    lvMailList->setMinimumHeight(90);
  }
  lbMailList = BuddyLabel(QString::fromUtf8(label), lvMailList, panel);
  if (blockForm) lbMailList->setObjectName("lbMailList");
  btnMailProp = new QPushButton(QString::fromUtf8("ﾌﾟﾛﾊﾟﾃｨ(&P)"), panel);
  btnMailAdd = new QPushButton(QString::fromUtf8("追加(&A)"), panel);
  btnMailDel = new QPushButton(QString::fromUtf8("削除(&D)"), panel);
  btnMailProp->setObjectName("btnMailProp"), btnMailAdd->setObjectName("btnMailAdd");
  btnMailDel->setObjectName("btnMailDel");
  g->addWidget(lbMailList, 0, 0);
  if (blockForm) {
    // Inside a QDialog push buttons are auto-default, and Enter in another field could press one
    // of them instead of OK.
    for (QPushButton* b : {btnMailProp, btnMailAdd, btnMailDel}) b->setAutoDefault(false);
    g->addWidget(lvMailList, 1, 0, 4, 1);
    g->addWidget(btnMailProp, 1, 1), g->addWidget(btnMailAdd, 2, 1), g->addWidget(btnMailDel, 3, 1);
  } else {
    g->addWidget(lvMailList, 1, 0, 1, 3);
    g->addWidget(btnMailProp, 2, 0), g->addWidget(btnMailAdd, 2, 1), g->addWidget(btnMailDel, 2, 2);
  }
  // Slots need a context QObject because these controls are a plain base class and call their own
  // methods through a captured pointer. The context ends the connections, so it must not outlive
  // the object that holds these controls.
  QObject::connect(btnMailAdd, &QPushButton::clicked, context, [this] { btnMailAddClick(); });
  QObject::connect(btnMailProp, &QPushButton::clicked, context, [this] { btnMailPropClick(); });
  QObject::connect(btnMailDel, &QPushButton::clicked, context, [this] { btnMailDelClick(); });
  QObject::connect(lvMailList, &QTreeWidget::itemDoubleClicked, context, [this] { btnMailPropClick(); });
}

// Adds to the tree and to rows_ in one step and always at the end, which keeps tree row i and
// rows_[i] together. The entry belongs to rows_ from here on.
void MailListControls::AddRow(std::unique_ptr<TKorvNotifyMail> entry) {
  auto* item = new QTreeWidgetItem(lvMailList);
  item->setText(0, Q(entry->Address));
  item->setText(1, Q(entry->MessageFile));
  rows_.push_back(std::move(entry));
}

namespace {

// The two records keep destinations in different list types with the same two fields. Copying into
// entries of its own lets the page edit freely: the record does not see a change before
// StoreDestinations.
template <class List>
void LoadRows(const List& list, std::vector<std::unique_ptr<TKorvNotifyMail>>& rows) {
  for (int i = 0; i < list.Count(); ++i) {
    auto entry = std::make_unique<TKorvNotifyMail>();
    entry->Address = list.GetItem(i)->Address;
    entry->MessageFile = list.GetItem(i)->MessageFile;
    rows.push_back(std::move(entry));
  }
}

// The record's list is emptied and built again from copies, so pointers to its old entries are no
// longer valid after a store. rows_ keeps its own entries, and storing twice gives the same
// result.
template <class Entry, class List>
void StoreRows(const std::vector<std::unique_ptr<TKorvNotifyMail>>& rows, List& list) {
  list.FreeAll();
  for (const auto& row : rows) {
    auto entry = std::make_unique<Entry>();
    entry->Address = row->Address;
    entry->MessageFile = row->MessageFile;
    list.Add(std::move(entry));
  }
}

}  // namespace

void MailListControls::LoadDestinations(const TKorvDrvmonMailList& list) {
  // The new rows are read completely before the old ones go. The tree and rows_ are then cleared
  // together, since AddRow relies on both having the same length.
  std::vector<std::unique_ptr<TKorvNotifyMail>> rows;
  LoadRows(list, rows);
  lvMailList->clear();
  rows_.clear();
  for (auto& row : rows) AddRow(std::move(row));
}

void MailListControls::LoadDestinations(const TKorvNotifyMailList& list) {
  std::vector<std::unique_ptr<TKorvNotifyMail>> rows;
  LoadRows(list, rows);
  lvMailList->clear();
  rows_.clear();
  for (auto& row : rows) AddRow(std::move(row));
}

void MailListControls::StoreDestinations(TKorvDrvmonMailList& list) const {
  StoreRows<TKorvDrvmonMail>(rows_, list);
}

void MailListControls::StoreDestinations(TKorvNotifyMailList& list) const {
  StoreRows<TKorvNotifyMail>(rows_, list);
}

bool MailListControls::CheckDestinations(const QString& message) {
  if (!rows_.empty()) return true;
  // An empty list has no row to put the cursor on, so the focus goes to the button that adds one.
  return Fail(btnMailAdd, message);
}

// Accepts any row, including the -1 that Qt returns for an unknown item, and gives null outside
// the list. rows_ still owns the entry; the pointer is good until that row is deleted or the list
// is loaded again.
TKorvNotifyMail* MailListControls::MailEntry(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)].get() : nullptr;
}

void MailListControls::btnMailAddClick() {
  auto entry = std::make_unique<TKorvNotifyMail>();
  // The entry joins the list only when the dialog is confirmed. After a cancel the unique_ptr
  // frees it and the list never showed it.
  if (edit_(owner_ ? owner_ : lvMailList->window(), *entry)) AddRow(std::move(entry));
}

void MailListControls::btnMailPropClick() {
  const auto selected = lvMailList->selectedItems();
  // A double click arrives here as well. The properties belong to one destination, so nothing
  // happens with no row or several rows selected.
  if (selected.size() != 1) return;
  QTreeWidgetItem* item = selected.front();
  TKorvNotifyMail* entry = MailEntry(lvMailList->indexOfTopLevelItem(item));
  if (!entry || !edit_(owner_ ? owner_ : lvMailList->window(), *entry)) return;
  item->setText(0, Q(entry->Address));
  item->setText(1, Q(entry->MessageFile));
}

// The selected rows, last to first. Taken before the first delete: the list
// selects the next current row as each one goes.
void MailListControls::btnMailDelClick() {
  std::vector<int> rows;
  for (int i = 0; i < lvMailList->topLevelItemCount(); ++i)
    if (lvMailList->topLevelItem(i)->isSelected()) rows.push_back(i);
  // Going backwards keeps the remaining numbers valid: with rows 1 and 3 selected, removing 1
  // first would turn 3 into 2 and the wrong entry would go. takeTopLevelItem hands the item over,
  // hence the delete.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    delete lvMailList->takeTopLevelItem(*it);
    rows_.erase(rows_.begin() + *it);
  }
}

// ---------------------------------------------------------------------------
// Mail and agent

MailAgentPage::MailAgentPage(QWidget* parent, bool withList, const Options& options)
    : QWidget(parent), options_(options) {
  setObjectName("tabMailAgent");
  auto* v = new QVBoxLayout(this);
  chkSendMail = NewCheck(this, "ﾒｰﾙに発信(&M):", "chkSendMail");
  pnlMail = Panel(this, "pnlMail");
  auto* gm = new QGridLayout(pnlMail);
  // A group has either a list of destinations or a single address with a file. Only one set of
  // controls is built, and Load, Store and Check find out which by testing the pointers.
  if (withList) {
    BuildMailList(gm, this, nullptr, false, "宛先一覧(&L)", [](QWidget* owner, TKorvNotifyMail& entry) {
      // The dialog edits another entry type than the list holds. The values are copied into a
      // temporary one and back only after OK, so a cancelled dialog leaves the list entry as it
      // was.
      TKorvDrvmonMail mail;
      mail.Address = entry.Address, mail.MessageFile = entry.MessageFile;
      MailPropDialog dlg(owner, &mail);
      if (dlg.exec() != QDialog::Accepted) return false;
      entry.Address = mail.Address, entry.MessageFile = mail.MessageFile;
      return true;
    });
  } else {
    edtMailAddr = AddEdit(gm, 0, "宛先(&T):", "edtMailAddr", pnlMail);
    // setMaxLength counts characters and the other limit counts stored bytes; which one applies is
    // chosen by the editor's options.
    if (options_.addressBytes) SetStoredByteLimit(edtMailAddr, 256);
    else edtMailAddr->setMaxLength(256);
    edtMailFile = AddEdit(gm, 1, "ﾌｧｲﾙ(&F):", "edtMailFile", pnlMail);
    btnMailFile = AddFileButton(gm, 1, "btnMailFile", pnlMail);
    BindFileButton<TKorvMailFileDlg>(btnMailFile, edtMailFile);
    if (options_.detectedFile) {
      gm->addWidget(OptionRow(pnlMail, "pnlMailKind", {&optMailFile, &optMailHit},
                              {{"ﾌｧｲﾙ", "optMailFile"}, {"検出ﾌｧｲﾙの内容", "optMailHit"}}),
                    2, 1);
      gm->addWidget(pnlMailAttach = AttachRow(pnlMail, "pnlMailAttach", "検出ﾌｧｲﾙ添付(&E):", optMailAttach), 3, 0, 1, 3);
    }
  }
  chkSendAgent = NewCheck(this, "ｴｰｼﾞｪﾝﾄに発信(&C):", "chkSendAgent");
  pnlAgent = Panel(this, "pnlAgent");
  auto* ga = new QGridLayout(pnlAgent);
  edtAgentAddr = AddEdit(ga, 0, "ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ(&T):", "edtAgentAddr", pnlAgent);
  edtAgentNo = AddEdit(ga, 1, "回線番号(&N):", "edtAgentNo", pnlAgent);
  edtAgentPass = AddEdit(ga, 2, "ﾊﾟｽﾜｰﾄﾞ(&W):", "edtAgentPass", pnlAgent);
  edtAgentPass->setEchoMode(QLineEdit::Password);
  edtAgentFile = AddEdit(ga, 3, "ﾌｧｲﾙ(&F):", "edtAgentFile", pnlAgent);
  btnAgentFile = AddFileButton(ga, 3, "btnAgentFile", pnlAgent);
  BindFileButton<TKorvVUvavuFileDlg>(btnAgentFile, edtAgentFile);
  v->addWidget(chkSendMail), v->addWidget(pnlMail), v->addWidget(chkSendAgent), v->addWidget(pnlAgent);
  v->addStretch();
  // The same condition under which the kind options and attachment rows of the mail part were
  // built. With the destination list those pointers have nothing behind them, so the code below
  // must not run.
  if (options_.detectedFile && !withList) {
    ga->addWidget(OptionRow(pnlAgent, "pnlAgentKind", {&optAgentFile, &optAgentHit},
                            {{"ﾌｧｲﾙ", "optAgentFile"}, {"検出ﾌｧｲﾙの内容", "optAgentHit"}}),
                  4, 1);
    ga->addWidget(pnlAgentAttach = AttachRow(pnlAgent, "pnlAgentAttach", "検出ﾌｧｲﾙ添付(&O):", optAgentAttach), 5, 0, 1, 3);
    // Gives every choice a start value, because CheckCode does not touch the choice when a stored
    // code has no button.
    optMailFile->setChecked(true), optAgentFile->setChecked(true);
    optMailAttach[0]->setChecked(true), optAgentAttach[0]->setChecked(true);
    connect(chkSendMail, &QCheckBox::toggled, this, &MailAgentPage::UpdateMailControls);
    connect(chkSendAgent, &QCheckBox::toggled, this, &MailAgentPage::UpdateAgentControls);
    for (QRadioButton* r : {optMailFile, optMailHit}) connect(r, &QRadioButton::clicked, this, &MailAgentPage::UpdateMailControls);
    for (QRadioButton* r : {optAgentFile, optAgentHit})
      connect(r, &QRadioButton::clicked, this, &MailAgentPage::UpdateAgentControls);
    return;
  }
  connect(chkSendMail, &QCheckBox::toggled, this, [this](bool on) { SetControlsEnabled(pnlMail, on); });
  connect(chkSendAgent, &QCheckBox::toggled, this, [this](bool on) { SetControlsEnabled(pnlAgent, on); });
}

void MailAgentPage::SetMonitorKind(int kind) {
  // Both media depend on the kind: contents and attachment are offered only where a file is
  // detected. Set it before Load, which shows a contents code as the file code otherwise.
  kind_ = kind;
  UpdateMailControls();
  UpdateAgentControls();
}

namespace {

// A medium's box with the detected file's contents as its message kind and
// the attachment row: contents and attachment only where a file is detected.
void UpdateFileMedium(QCheckBox* check, QWidget* box, int kind, QLineEdit* field, QPushButton* button,
                      QRadioButton* file, QRadioButton* hit, QWidget* attach) {
  const bool on = check->isChecked();
  SetControlsEnabled(box, on);
  if (!file) return;
  // The two kind buttons sit in a panel of their own inside the box and are therefore set one by
  // one. The attachment row is handled the same way, with the extra condition that the monitor
  // kind has a file.
  for (QWidget* w : {static_cast<QWidget*>(file), static_cast<QWidget*>(hit)}) w->setEnabled(on);
  SetControlsEnabled(attach, on && !KindWithoutFile(kind));
  if (!on) return;
  // The contents option has to be settled after the general enabling above. Only the file choice
  // uses the field and its button, so choosing the contents disables both.
  hit->setEnabled(!KindWithoutFile(kind));
  ApplyKindRule(field, button, file, {file});
}

}  // namespace

void MailAgentPage::UpdateMailControls() {
  // Also serves the forms without kind options, where the checkbox alone decides about the panel.
  if (!options_.detectedFile || !optMailFile) return SetControlsEnabled(pnlMail, chkSendMail->isChecked());
  UpdateFileMedium(chkSendMail, pnlMail, kind_, edtMailFile, btnMailFile, optMailFile, optMailHit, pnlMailAttach);
}

void MailAgentPage::UpdateAgentControls() {
  if (!options_.detectedFile || !optAgentFile) return SetControlsEnabled(pnlAgent, chkSendAgent->isChecked());
  UpdateFileMedium(chkSendAgent, pnlAgent, kind_, edtAgentFile, btnAgentFile, optAgentFile, optAgentHit,
                   pnlAgentAttach);
}

void MailAgentPage::Load(const TKorvDpNotify& n, const MailFields& mail, const FileKinds& kinds) {
  // The members of MailFields point into the caller's record and may be null when that record
  // lacks the field. Both the control and the field have to exist before a value is moved.
  if (lvMailList && mail.List) LoadDestinations(*mail.List);
  if (edtMailAddr && mail.MailAddr) edtMailAddr->setText(Q(*mail.MailAddr));
  if (edtMailFile && mail.MailFile) edtMailFile->setText(Q(*mail.MailFile));
  // A record without the mail flag counts as "do not send".
  const bool use = mail.UseMail && *mail.UseMail;
  chkSendMail->setChecked(use);
  SetControlsEnabled(pnlMail, use);
  edtAgentAddr->setText(Q(n.CatcherAddress));
  edtAgentNo->setText(Q(n.CatcherNo));
  edtAgentPass->setText(Q(TKorvCrypt().Decode(n.CatcherPassword)));
  edtAgentFile->setText(Q(n.CatcherFile));
  chkSendAgent->setChecked(n.UseCatcher);
  SetControlsEnabled(pnlAgent, n.UseCatcher);
  if (optMailFile) {
    // Without a file the stored contents code is shown, and so stored, as the file code.
    auto shown = [this](const int32_t* code) { return KindWithoutFile(kind_) && *code == 1 ? 0 : *code; };
    if (kinds.MailType) CheckCode({{optMailFile, 0}, {optMailHit, 1}}, shown(kinds.MailType));
    if (kinds.CatcherType) CheckCode({{optAgentFile, 0}, {optAgentHit, 1}}, shown(kinds.CatcherType));
    CheckCode({{optMailAttach[0], 0}, {optMailAttach[1], 1}, {optMailAttach[2], 2}}, AttachCode(kinds.MailFileAttach));
    CheckCode({{optAgentAttach[0], 0}, {optAgentAttach[1], 1}, {optAgentAttach[2], 2}},
              AttachCode(kinds.AgentFileAttach));
    // Choices made by CheckCode do not send "clicked", so the dependent fields are brought into
    // line here, after all codes are set.
    UpdateMailControls();
    UpdateAgentControls();
  }
}

void MailAgentPage::Store(TKorvDpNotify& n, const MailFields& mail, const FileKinds& kinds) const {
  if (mail.UseMail) *mail.UseMail = chkSendMail->isChecked();
  if (lvMailList && mail.List) StoreDestinations(*mail.List);
  if (edtMailAddr && mail.MailAddr) *mail.MailAddr = Text(edtMailAddr);
  if (edtMailFile && mail.MailFile) *mail.MailFile = Text(edtMailFile);
  n.CatcherAddress = Text(edtAgentAddr);
  n.CatcherNo = Text(edtAgentNo);
  // Enciphered again on every store, from the text in the box.
  n.CatcherPassword = TKorvCrypt().Encode(Text(edtAgentPass));
  n.CatcherFile = Text(edtAgentFile);
  n.UseCatcher = chkSendAgent->isChecked();
  // Without kind buttons the codes in the record are not touched, so values that this form cannot
  // show are kept.
  if (!optMailFile) return;
  if (kinds.MailType) StoreCode({{optMailFile, 0}, {optMailHit, 1}}, *kinds.MailType);
  if (kinds.CatcherType) StoreCode({{optAgentFile, 0}, {optAgentHit, 1}}, *kinds.CatcherType);
  if (kinds.MailFileAttach) StoreCode({{optMailAttach[0], 0}, {optMailAttach[1], 1}, {optMailAttach[2], 2}}, *kinds.MailFileAttach);
  if (kinds.AgentFileAttach)
    StoreCode({{optAgentAttach[0], 0}, {optAgentAttach[1], 1}, {optAgentAttach[2], 2}}, *kinds.AgentFileAttach);
}

bool MailAgentPage::Check() {
  if (chkSendMail->isChecked()) {
    if (lvMailList) {
      if (!CheckDestinations(QString::fromUtf8("メール宛先を指定して下さい"))) return false;
    } else {
      const std::string addr = Text(edtMailAddr);
      if (TrimBlanks(addr).empty()) return Fail(edtMailAddr, QString::fromUtf8("メール宛先を指定して下さい"));
      if (options_.formChecks && !PlusEntriesValid(addr)) return Fail(edtMailAddr, QString::fromUtf8("メール宛先が不正です"));
      // Without kind options the field always holds files; with them the limit matters only while
      // "file" is chosen.
      if ((!optMailFile || optMailFile->isChecked()) && !PlusCountValid(Text(edtMailFile)))
        return Fail(edtMailFile, kTooManyFiles);
    }
  }
  if (chkSendAgent->isChecked()) {
    const std::string addr = Text(edtAgentAddr), no = Text(edtAgentNo);
    // Either the address or the line number is enough, so only both being blank is an error. The
    // two tests that follow let a blank field pass for the same reason and judge only what was
    // filled in.
    if (TrimBlanks(addr).empty() && TrimBlanks(no).empty())
      return Fail(edtAgentAddr, QString::fromUtf8("ネットワークアドレスまたは回線番号を指定して下さい"));
    if (options_.formChecks && !PlusEntriesValid(addr) && !TrimBlanks(addr).empty())
      return Fail(edtAgentAddr, QString::fromUtf8("ｴｰｼﾞｪﾝﾄのﾈｯﾄﾜｰｸｱﾄﾞﾚｽが不正です"));
    if (options_.formChecks && !PlusEntriesValid(no) && !TrimBlanks(no).empty())
      return Fail(edtAgentNo, QString::fromUtf8("ｴｰｼﾞｪﾝﾄの回線番号が不正です"));
    if ((!optAgentFile || optAgentFile->isChecked()) && !PlusCountValid(Text(edtAgentFile)))
      return Fail(edtAgentFile, kTooManyFiles);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Net

NetPage::NetPage(QWidget* parent, bool withBoard, const Options& options) : QWidget(parent), options_(options) {
  setObjectName("tabNet");
  const bool hit = options_.detectedFile;
  auto* v = new QVBoxLayout(this);
  chkSendNet = NewCheck(this, "連絡網に発信(&N):", "chkSendNet");
  pnlNet = Panel(this, "pnlNet");
  auto* g = new QGridLayout(pnlNet);
  // Counts the grid rows, since optional parts shift everything below them. It advances with the
  // last widget of a row, so a box and its file button share a number; an inserted control has to
  // keep to that.
  int row = 0;
  edtNetID = AddEdit(g, row++, "連絡網ID(&I):", "edtNetID", pnlNet);
  edtNetTelMsg = AddEdit(g, row, "電話ﾒｯｾｰｼﾞ(&V):", "edtNetTelMsg", pnlNet);
  btnNetTelMsg = AddFileButton(g, row++, "btnNetTelMsg", pnlNet);
  edtNetBellMsg = AddEdit(g, row, "SMS ﾒｯｾｰｼﾞ(&B):", "edtNetBellMsg", pnlNet);
  btnNetBellMsg = AddFileButton(g, row++, "btnNetBellMsg", pnlNet);
  optNetBellMsg_File = Radio(pnlNet, "ﾌｧｲﾙ", "optNetBellMsg_File");
  optNetBellMsg_String = Radio(pnlNet, "文字", "optNetBellMsg_String");
  optNetBellMsg_Code = Radio(pnlNet, "SMSｺｰﾄﾞ", "optNetBellMsg_Code");
  auto* kinds = new QWidget(pnlNet);
  kinds->setObjectName("pnlNetBellMsgType");
  auto* hk = new QHBoxLayout(kinds);
  // Adding the buttons to this layout moves them from pnlNet into the inner panel. They become an
  // exclusive group of their own there, so choosing an SMS kind does not uncheck the choices of
  // other rows.
  hk->addWidget(optNetBellMsg_File), hk->addWidget(optNetBellMsg_String), hk->addWidget(optNetBellMsg_Code);
  if (hit) hk->addWidget(optNetBellMsg_Hit = Radio(kinds, "検出ﾌｧｲﾙの内容", "optNetBellMsg_Hit"));
  g->addWidget(kinds, row++, 1);
  edtNetMailFile = AddEdit(g, row, "ﾒｰﾙﾌｧｲﾙ(&M):", "edtNetMailFile", pnlNet);
  btnNetMailFile = AddFileButton(g, row++, "btnNetMailFile", pnlNet);
  if (hit)
    g->addWidget(OptionRow(pnlNet, "pnlNetMailType", {&optNetMailFile, &optNetMailHit},
                           {{"ﾌｧｲﾙ", "optNetMailFile"}, {"検出ﾌｧｲﾙの内容", "optNetMailHit"}}),
                 row++, 1);
  edtNetAgentFile = AddEdit(g, row, "ｴｰｼﾞｪﾝﾄ送信ﾌｧｲﾙ(&C):", "edtNetAgentFile", pnlNet);
  btnNetAgentFile = AddFileButton(g, row++, "btnNetAgentFile", pnlNet);
  if (hit)
    g->addWidget(OptionRow(pnlNet, "pnlNetAgentType", {&optNetAgentFile, &optNetAgentHit},
                           {{"ﾌｧｲﾙ", "optNetAgentFile"}, {"検出ﾌｧｲﾙの内容", "optNetAgentHit"}}),
                 row++, 1);
  if (withBoard) {
    edtBoardMsg = AddEdit(g, row, "表示ﾎﾞｰﾄﾞ ﾒｯｾｰｼﾞ(&D):", "edtBoardMsg", pnlNet);
    btnNetBoardFile = AddFileButton(g, row++, "btnNetBoardFile", pnlNet);
    auto* board = new QWidget(pnlNet);
    board->setObjectName("pnlNetBoardMsgType");
    auto* hb = new QHBoxLayout(board);
    optNetBoardFile = Radio(board, "ﾌｧｲﾙ", "optNetBoardFile");
    optNetBoardChar = Radio(board, "文字", "optNetBoardChar");
    hb->addWidget(optNetBoardFile), hb->addWidget(optNetBoardChar);
    if (hit) hb->addWidget(optNetBoardHit = Radio(board, "検出ﾌｧｲﾙの内容", "optNetBoardHit"));
    g->addWidget(board, row++, 1);
    BindFileButton<TKorvBoardMsgFileDlg>(btnNetBoardFile, edtBoardMsg);
  }
  edtNetNotifyID = AddEdit(g, row++, "通知ID(&T):", "edtNetNotifyID", pnlNet);
  if (hit) g->addWidget(pnlNetAttach = AttachRow(pnlNet, "pnlNetAttach", "検出ﾌｧｲﾙ添付(&E):", optNetAttach), row++, 0, 1, 3);
  // File boxes get a limit in stored bytes. The SMS box is not among them; it may also hold text
  // or a code.
  for (QLineEdit* e : {edtNetTelMsg, edtNetMailFile, edtNetAgentFile}) SetStoredByteLimit(e, 520);
  v->addWidget(chkSendNet), v->addWidget(pnlNet);
  v->addStretch();
  BindFileButton<TKorvTelFileDlg>(btnNetTelMsg, edtNetTelMsg);
  BindFileButton<TKorvBellFileDlg>(btnNetBellMsg, edtNetBellMsg);
  BindFileButton<TKorvMailFileDlg>(btnNetMailFile, edtNetMailFile);
  BindFileButton<TKorvVUvavuFileDlg>(btnNetAgentFile, edtNetAgentFile);
  if (hit) {
    // Start values for the choices, so that a stored code without a button still leaves one option
    // checked.
    optNetBellMsg_File->setChecked(true), optNetMailFile->setChecked(true), optNetAgentFile->setChecked(true);
    optNetAttach[0]->setChecked(true);
    connect(chkSendNet, &QCheckBox::toggled, this, &NetPage::UpdateNetControls);
    // One handler derives the state of the whole page, whichever choice was clicked. The board
    // buttons may not have been built, so null entries are skipped.
    for (QRadioButton* r : {optNetBellMsg_File, optNetBellMsg_String, optNetBellMsg_Code, optNetBellMsg_Hit,
                            optNetMailFile, optNetMailHit, optNetAgentFile, optNetAgentHit, optNetBoardFile,
                            optNetBoardChar, optNetBoardHit})
      if (r) connect(r, &QRadioButton::clicked, this, &NetPage::UpdateNetControls);
    return;
  }
  connect(chkSendNet, &QCheckBox::toggled, this, [this, kinds](bool on) {
    SetControlsEnabled(kinds, on);
    SetControlsEnabled(pnlNet, on);
  });
  for (QRadioButton* r : {optNetBellMsg_File, optNetBellMsg_String, optNetBellMsg_Code, optNetBoardFile,
                          optNetBoardChar})
    if (r)
      connect(r, &QRadioButton::clicked, this,
              [this] { btnNetBellMsg->setEnabled(optNetBellMsg_File->isChecked()); });
}

void NetPage::SetMonitorKind(int kind) {
  kind_ = kind;
  // Refreshes in both forms; UpdateNetControls stops by itself where there are no detected-file
  // choices.
  UpdateNetControls();
}

void NetPage::UpdateNetControls() {
  const bool on = chkSendNet->isChecked();
  SetControlsEnabled(pnlNet, on);
  // The choices sit in panels inside pnlNet and are switched panel by panel. They are found by
  // object name, so renaming one of these panels would silently leave its buttons out. A panel
  // that was not built is skipped.
  for (const char* name : {"pnlNetBellMsgType", "pnlNetMailType", "pnlNetAgentType", "pnlNetBoardMsgType"})
    if (auto* w = findChild<QWidget*>(name)) SetControlsEnabled(w, on);
  if (!options_.detectedFile) return;
  const bool file = !KindWithoutFile(kind_);
  // The attachment row needs both sending switched on and a monitor kind with a file. It is set
  // before the early return, so it is also disabled when sending is off.
  SetControlsEnabled(pnlNetAttach, on && file);
  if (!on) return;
  ApplyKindRule(edtNetBellMsg, btnNetBellMsg, optNetBellMsg_File,
                {optNetBellMsg_File, optNetBellMsg_String, optNetBellMsg_Code});
  ApplyKindRule(edtNetMailFile, btnNetMailFile, optNetMailFile, {optNetMailFile});
  ApplyKindRule(edtNetAgentFile, btnNetAgentFile, optNetAgentFile, {optNetAgentFile});
  // The board field takes a file or a text, so both choices enable it, while its file button
  // follows "file" alone.
  if (edtBoardMsg) ApplyKindRule(edtBoardMsg, btnNetBoardFile, optNetBoardFile, {optNetBoardFile, optNetBoardChar});
  // These may be set after the field rules, because a contents option never enables a field.
  for (QRadioButton* r : {optNetBellMsg_Hit, optNetMailHit, optNetAgentHit, optNetBoardHit})
    if (r) r->setEnabled(file);
}

void NetPage::Load(const TKorvDpNotify& n, const NetBoardFields& board, const FileKinds& kinds) {
  chkSendNet->setChecked(n.UseNet);
  edtNetID->setText(Q(n.NetID));
  edtNetNotifyID->setText(Q(n.NetNotifyID));
  edtNetTelMsg->setText(Q(n.NetTelMsg));
  edtNetBellMsg->setText(Q(n.NetBellMsg));
  edtNetMailFile->setText(Q(n.NetMailFile));
  edtNetAgentFile->setText(Q(n.NetCatchFile));
  if (edtBoardMsg && board.NetBoardMsg) edtBoardMsg->setText(Q(*board.NetBoardMsg));
  if (!options_.detectedFile) {
    SetBellKind(n.NetBellMsgType, optNetBellMsg_File, optNetBellMsg_String, optNetBellMsg_Code);
    // Here the position is the code, and the order differs from the screen: text is 0 and file is
    // 1. A stored code outside these two leaves both unchecked, and Store then keeps it.
    if (optNetBoardFile && board.NetBoardMsgType) CheckIndex({optNetBoardChar, optNetBoardFile}, *board.NetBoardMsgType);
    SetControlsEnabled(pnlNet, n.UseNet);
    return;
  }
  // Without a file a stored contents code is shown, and so stored, as the file code.
  const bool noFile = KindWithoutFile(kind_);
  // Takes the code, the code meaning "contents" and the one meaning "file", because these differ
  // between media. Without a file the SMS code 3 turns into 0 and the board code 2 into 1; all
  // other codes pass through.
  auto shown = [noFile](int code, int contents, int file) { return noFile && code == contents ? file : code; };
  CheckCode({{optNetBellMsg_File, 0}, {optNetBellMsg_String, 2}, {optNetBellMsg_Code, 1}, {optNetBellMsg_Hit, 3}},
            shown(n.NetBellMsgType, 3, 0));
  if (kinds.NetMailType) CheckCode({{optNetMailFile, 0}, {optNetMailHit, 1}}, shown(*kinds.NetMailType, 1, 0));
  if (kinds.NetCatchType) CheckCode({{optNetAgentFile, 0}, {optNetAgentHit, 1}}, shown(*kinds.NetCatchType, 1, 0));
  if (optNetBoardFile && board.NetBoardMsgType)
    CheckCode({{optNetBoardChar, 0}, {optNetBoardFile, 1}, {optNetBoardHit, 2}}, shown(*board.NetBoardMsgType, 2, 1));
  CheckCode({{optNetAttach[0], 0}, {optNetAttach[1], 1}, {optNetAttach[2], 2}}, AttachCode(kinds.NetFileAttach));
  UpdateNetControls();
}

void NetPage::Store(TKorvDpNotify& n, const NetBoardFields& board, const FileKinds& kinds) const {
  n.UseNet = chkSendNet->isChecked();
  n.NetID = Text(edtNetID);
  n.NetNotifyID = Text(edtNetNotifyID);
  n.NetTelMsg = Text(edtNetTelMsg);
  n.NetBellMsg = Text(edtNetBellMsg);
  n.NetMailFile = Text(edtNetMailFile);
  n.NetCatchFile = Text(edtNetAgentFile);
  StoreBellKind(n.NetBellMsgType, optNetBellMsg_File, optNetBellMsg_String, optNetBellMsg_Code);
  // Has to follow StoreBellKind, which changes nothing when the contents option is the checked
  // one.
  if (optNetBellMsg_Hit && optNetBellMsg_Hit->isChecked()) n.NetBellMsgType = 3;
  if (edtBoardMsg && board.NetBoardMsg) *board.NetBoardMsg = Text(edtBoardMsg);
  // The same pairs serve both forms: StoreCode skips the contents button where it was not built,
  // and keeps the stored code when nothing is checked.
  if (optNetBoardFile && board.NetBoardMsgType)
    StoreCode({{optNetBoardChar, 0}, {optNetBoardFile, 1}, {optNetBoardHit, 2}}, *board.NetBoardMsgType);
  if (!options_.detectedFile) return;
  if (kinds.NetMailType) StoreCode({{optNetMailFile, 0}, {optNetMailHit, 1}}, *kinds.NetMailType);
  if (kinds.NetCatchType) StoreCode({{optNetAgentFile, 0}, {optNetAgentHit, 1}}, *kinds.NetCatchType);
  if (kinds.NetFileAttach)
    StoreCode({{optNetAttach[0], 0}, {optNetAttach[1], 1}, {optNetAttach[2], 2}}, *kinds.NetFileAttach);
}

bool NetPage::Check() {
  if (!chkSendNet->isChecked()) return true;
  const std::string id = Text(edtNetID);
  // Strict editors test the form of the ID, the others only that it is not blank. Both use the
  // same message.
  if (options_.formChecks ? !IsValidNetId(id) : TrimBlanks(id).empty())
    return Fail(edtNetID, QString::fromUtf8("連絡網IDには0001 - 9998の数値を指定して下さい"));
  if (!PlusCountValid(Text(edtNetTelMsg))) return Fail(edtNetTelMsg, kTooManyFiles);
  if (optNetBellMsg_File->isChecked() && !PlusCountValid(Text(edtNetBellMsg))) return Fail(edtNetBellMsg, kTooManyFiles);
  if (options_.formChecks && optNetBellMsg_Code->isChecked() && !IsPhoneNumberText(Text(edtNetBellMsg)))
    return Fail(edtNetBellMsg, QString::fromUtf8("SMSメッセージが不正です"));
  if ((!optNetMailFile || optNetMailFile->isChecked()) && !PlusCountValid(Text(edtNetMailFile)))
    return Fail(edtNetMailFile, kTooManyFiles);
  if ((!optNetAgentFile || optNetAgentFile->isChecked()) && !PlusCountValid(Text(edtNetAgentFile)))
    return Fail(edtNetAgentFile, kTooManyFiles);
  // The contents button exists only in the detected-file form, so its pointer limits this test to
  // that form.
  if (optNetBoardHit && optNetBoardFile->isChecked() && !PlusCountValid(Text(edtBoardMsg)))
    return Fail(edtBoardMsg, kTooManyFiles);
  const std::string notify = Text(edtNetNotifyID);
  // The notify ID is optional. When there is one it must have exactly four digits, so "0042"
  // passes and "42" does not.
  if (options_.formChecks && !notify.empty() && !IsFourDigitText(notify))
    return Fail(edtNetNotifyID, QString::fromUtf8("通知IDは半角数字４桁で指定してください"));
  return true;
}

// ---------------------------------------------------------------------------
// Patrol lamp

namespace {

// The spin box, the check before saving and the hint all take their limits from these two values,
// so they cannot drift apart.
constexpr int kAutoOffMin = 1;
constexpr int kAutoOffMax = 300;

// The number formed by the entry's leading digits (after an optional
// minus); an entry starting otherwise reads as 0.
int LeadingNumber(const std::string& s) {
  // "12abc" gives 12, "-3" gives -3, and "abc", "-" or an empty text gives 0. LoadLamp reads 0 as
  // "all relays", and numbers outside 1 to 16 select nothing there.
  size_t i = 0;
  const bool minus = !s.empty() && s[0] == '-';
  if (minus) ++i;
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Stops a long run of digits before it can overflow: the value is at most 10000009 at this
    // point, which fits an int.
    if (v > 1000000) break;  // far outside the relay numbers already
  }
  return static_cast<int>(minus ? -v : v);
}

// Null widgets are skipped, so one list can name controls that only the block form has.
void Enable(std::initializer_list<QWidget*> widgets, bool on) {
  for (QWidget* w : widgets)
    if (w) w->setEnabled(on);
}

// Runs onExit when the focus leaves the box for another control (not when
// the window loses the activation or a popup opens).
class ExitFilter : public QObject {
 public:
  ExitFilter(QObject* parent, std::function<void()> onExit) : QObject(parent), onExit_(std::move(onExit)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) {
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) onExit_();
    }
    // The event is only observed. Returning true would keep it from the box, which has to handle
    // losing the focus itself.
    return false;
  }

 private:
  std::function<void()> onExit_;
};

QLineEdit* BlockEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setToolTipDuration(30000);
  return e;
}

QPushButton* BlockButton(QWidget* parent, const char* caption, const char* name) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(name);
  // Keeps Enter in a field of the surrounding dialog from pressing this button.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

LampControls::LampControls(QWidget* host, QObject* context, QWidget* owner, const Options& options)
    : tabPLamp(host), owner_(owner), options_(options) {
  tabPLamp->setObjectName("tabPLamp");
  // The form has to be built before the connections below, which use its controls. Both builders
  // fill the same pointers; those that only the block form has stay unset in the other.
  if (options_.blockLamp)
    BuildBlockLamp();
  else
    BuildGroupLamp();
  // "clicked" does not fire when a load sets the boxes, so LoadLamp can fill them in any order and
  // call the handlers once at the end.
  QObject::connect(chkSendPLamp, &QCheckBox::clicked, context, [this] { chkSendPLampClick(); });
  for (QRadioButton* r : {optPlampOn, optPlampOff, optPlampOnOff})
    QObject::connect(r, &QRadioButton::clicked, context, [this] { OnSwitchType(); });
  QObject::connect(chkPlampRelayAll, &QCheckBox::clicked, context, [this] { chkPlampRelayAllClick(); });
  QObject::connect(chkPlampRemote, &QCheckBox::clicked, context, [this] { chkPlampRemoteClick(); });
  for (QRadioButton* r : {optPlampRemoteNetwork, optPlampRemoteLine, optPlampRemoteConv})
    QObject::connect(r, &QRadioButton::clicked, context, [this] { OnPlampRemoteType(); });
  // Only the block form has a separate port box to split the address into. The filter is a child
  // of the address box and is deleted with it.
  if (options_.blockLamp)
    edtPlampRemoteAddr->installEventFilter(new ExitFilter(edtPlampRemoteAddr, [this] { edtPlampRemoteAddrExit(); }));
  QObject::connect(btnPlampRelayCorp, &QPushButton::clicked, context, [this] { btnPlampRelayCorpClick(); });
  if (btnPlampConvCorp)
    QObject::connect(btnPlampConvCorp, &QPushButton::clicked, context, [this] { btnPlampConvCorpClick(); });
}

void LampControls::BuildGroupLamp() {
  QWidget* page = tabPLamp;
  auto* v = new QVBoxLayout(page);
  chkSendPLamp = NewCheck(page, "ﾊﾟﾄﾗﾝﾌﾟに発信(&P):", "chkSendPLamp");
  pnlPLamp = Panel(page, "pnlPLamp");
  auto* g = new QGridLayout(pnlPLamp);
  pnlPLampSwitch = Panel(pnlPLamp, "pnlPLampSwitch");
  auto* hs = new QHBoxLayout(pnlPLampSwitch);
  optPlampOn = Radio(pnlPLampSwitch, "点灯する", "optPlampOn");
  optPlampOff = Radio(pnlPLampSwitch, "消灯する", "optPlampOff");
  optPlampOnOff = Radio(pnlPLampSwitch, "点灯と消灯", "optPlampOnOff");
  hs->addWidget(optPlampOn), hs->addWidget(optPlampOff), hs->addWidget(optPlampOnOff);
  g->addWidget(BuddyLabel(QString::fromUtf8("動作(&M):"), optPlampOn, pnlPLamp), 0, 0);
  g->addWidget(pnlPLampSwitch, 0, 1);
  chkPlampAutoOff = NewCheck(pnlPLamp, "自動的に消灯する：", "chkPlampAutoOff");
  // A plain edit without a spin button, so the text can be anything. Check refuses what is not a
  // number in range, and LoadLamp and StoreLamp tell the two forms apart by the missing spin
  // button.
  edtPlampAutoOffInterval = new QLineEdit(pnlPLamp);
  edtPlampAutoOffInterval->setObjectName("edtPlampAutoOffInterval");
  lbAutoOff = new QLabel(QString::fromUtf8("秒 点灯後"), pnlPLamp);
  lbAutoOff->setObjectName("lbAutoOff");
  g->addWidget(chkPlampAutoOff, 1, 0), g->addWidget(edtPlampAutoOffInterval, 1, 1), g->addWidget(lbAutoOff, 1, 2);
  chkPlampRelayAll = NewCheck(pnlPLamp, "全て", "chkPlampRelayAll");
  g->addWidget(BuddyLabel(QString::fromUtf8("ﾘﾚｰ番号(&R):"), chkPlampRelayAll, pnlPLamp), 2, 0);
  g->addWidget(chkPlampRelayAll, 2, 1);
  pnlPlampRelay = Panel(pnlPLamp, "pnlPlampRelay");
  auto* gr = new QGridLayout(pnlPlampRelay);
  for (int i = 0; i < 16; ++i) {
    chkRelay[i] = NewCheck(pnlPlampRelay, "", ("chkRelay" + std::to_string(i + 1)).c_str());
    chkRelay[i]->setText(QString::number(i + 1));
    // Four boxes to a row: element 6, which is relay 7, goes to row 1, column 2. The index in
    // chkRelay is always the relay number minus one.
    gr->addWidget(chkRelay[i], i / 4, i % 4);
  }
  g->addWidget(pnlPlampRelay, 3, 1);
  btnPlampRelayCorp = new QPushButton(QString::fromUtf8("ﾘﾚｰ種別"), pnlPLamp);
  btnPlampRelayCorp->setObjectName("btnPlampRelayCorp");
  g->addWidget(btnPlampRelayCorp, 3, 2);
  cbxPlampPort = Ports(pnlPLamp, "cbxPlampPort");
  cbxPlampChannel = Channels(pnlPLamp, "cbxPlampChannel", options_.lampChannelUnused ? "使用しない" : "設定しない");
  g->addWidget(BuddyLabel(QString::fromUtf8("ﾎﾟｰﾄ名(&O):"), cbxPlampPort, pnlPLamp), 4, 0), g->addWidget(cbxPlampPort, 4, 1);
  g->addWidget(BuddyLabel(QString::fromUtf8("ﾁｬﾝﾈﾙ番号(&S):"), cbxPlampChannel, pnlPLamp), 5, 0);
  g->addWidget(cbxPlampChannel, 5, 1);
  chkPlampRemote = NewCheck(pnlPLamp, "ﾘﾓｰﾄで使用(&N):", "chkPlampRemote");
  g->addWidget(chkPlampRemote, 6, 0);
  pnlPlRemote = Panel(pnlPLamp, "pnlPlRemote");
  auto* gp = new QGridLayout(pnlPlRemote);
  edtPlampRemoteAddr = AddEdit(gp, 0, "場所(&A):", "edtPlampRemoteAddr", pnlPlRemote);
  optPlampRemoteNetwork = Radio(pnlPlRemote, "ﾈｯﾄﾜｰｸ", "optPlampRemoteNetwork");
  optPlampRemoteLine = Radio(pnlPlRemote, "電話回線", "optPlampRemoteLine");
  optPlampRemoteConv = Radio(pnlPlRemote, "ｺﾝﾊﾞｰﾀ", "optPlampRemoteConv");
  auto* ht = new QHBoxLayout;
  ht->addWidget(optPlampRemoteNetwork), ht->addWidget(optPlampRemoteLine), ht->addWidget(optPlampRemoteConv);
  gp->addLayout(ht, 1, 1);
  edtPlampRemotePass = AddEdit(gp, 2, "ﾊﾟｽﾜｰﾄﾞ(&Q):", "edtPlampRemotePass", pnlPlRemote);
  edtPlampRemotePass->setEchoMode(QLineEdit::Password);
  g->addWidget(pnlPlRemote, 7, 0, 1, 3);
  v->addWidget(chkSendPLamp), v->addWidget(pnlPLamp);
  v->addStretch();
}

// The block's page: its boxes in one grid, each named label right after its box.
void LampControls::BuildBlockLamp() {
  QWidget* page = tabPLamp;
  auto* v = new QVBoxLayout(page);
  chkSendPLamp = NewCheck(page, "ﾊﾟﾄﾗﾝﾌﾟに発信(&P):", "chkSendPLamp");
  v->addWidget(chkSendPLamp);
  pnlPLamp = Panel(page, "pnlPLamp");
  auto* g = new QGridLayout(pnlPLamp);
  int row = 0;

  // Radio buttons are exclusive within their parent. The switching choice has its own panel so
  // that it does not interfere with the remote type further down.
  pnlPLampSwitch = Panel(pnlPLamp, "pnlPLampSwitch");
  auto* sw = new QHBoxLayout(pnlPLampSwitch);
  sw->setContentsMargins(0, 0, 0, 0);
  optPlampOn = Radio(pnlPLampSwitch, "点灯する", "optPlampOn");
  optPlampOff = Radio(pnlPLampSwitch, "消灯する", "optPlampOff");
  optPlampOnOff = Radio(pnlPLampSwitch, "点灯と消灯", "optPlampOnOff");
  for (QRadioButton* r : {optPlampOn, optPlampOff, optPlampOnOff}) sw->addWidget(r);
  sw->addStretch();
  g->addWidget(BuddyLabel(QString::fromUtf8("動作(&M):"), optPlampOn, pnlPLamp), row, 0);
  g->addWidget(pnlPLampSwitch, row++, 1, 1, 4);

  auto* off = new QHBoxLayout;
  chkPlampAutoOff = NewCheck(pnlPLamp, "自動的に消灯する：", "chkPlampAutoOff");
  edtPlampAutoOffInterval = BlockEdit(pnlPLamp, "edtPlampAutoOffInterval");
  edtPlampAutoOffInterval->setFixedWidth(50);
  // The spin button works on the edit next to it and keeps the value within the limits. Its
  // position, not the text, is what StoreLamp writes.
  udPlampAutoOffInterval =
      new TKorvEditUpDown(edtPlampAutoOffInterval, "udPlampAutoOffInterval", kAutoOffMin, kAutoOffMax);
  udPlampAutoOffInterval->setWrapping(false);
  udPlampAutoOffInterval->SetPosition(kAutoOffMin);
  lbAutoOff = new QLabel(QString::fromUtf8("秒 点灯後"), pnlPLamp);
  lbAutoOff->setObjectName("lbAutoOff");
  off->addWidget(chkPlampAutoOff);
  off->addWidget(edtPlampAutoOffInterval);
  off->addWidget(udPlampAutoOffInterval);
  off->addWidget(lbAutoOff);
  off->addStretch();
  g->addLayout(off, row++, 1, 1, 4);

  chkPlampRelayAll = NewCheck(pnlPLamp, "全て", "chkPlampRelayAll");
  g->addWidget(BuddyLabel(QString::fromUtf8("ﾘﾚｰ番号(&R):"), chkPlampRelayAll, pnlPLamp), row, 0, Qt::AlignTop);
  g->addWidget(chkPlampRelayAll, row, 1, Qt::AlignTop);
  pnlPlampRelay = Panel(pnlPLamp, "pnlPlampRelay");
  auto* rg = new QGridLayout(pnlPlampRelay);
  rg->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 16; ++i) {
    chkRelay[i] = NewCheck(pnlPlampRelay, std::to_string(i + 1).c_str(), ("chkRelay" + std::to_string(i + 1)).c_str());
    rg->addWidget(chkRelay[i], i / 4, i % 4);
  }
  g->addWidget(pnlPlampRelay, row, 2, 1, 2);
  btnPlampRelayCorp = BlockButton(pnlPLamp, "ﾘﾚｰ種別", "btnPlampRelayCorp");
  // Last widget of the relay row, so the row advances here; the label, "all" and the sixteen boxes
  // share the same number.
  g->addWidget(btnPlampRelayCorp, row++, 4, Qt::AlignTop);

  // Its ports come with the first load.
  cbxPlampPort = new QComboBox(pnlPLamp);
  cbxPlampPort->setObjectName("cbxPlampPort");
  lbPortNo = BuddyLabel(QString::fromUtf8("ﾎﾟｰﾄ名(&O):"), cbxPlampPort, pnlPLamp);
  lbPortNo->setObjectName("lbPortNo");
  g->addWidget(lbPortNo, row, 0);
  g->addWidget(cbxPlampPort, row++, 1, 1, 2);
  cbxPlampChannel = Channels(pnlPLamp, "cbxPlampChannel", "設定しない");
  lbPlampChannel = BuddyLabel(QString::fromUtf8("ﾁｬﾝﾈﾙ番号(&S):"), cbxPlampChannel, pnlPLamp);
  lbPlampChannel->setObjectName("lbPlampChannel");
  g->addWidget(lbPlampChannel, row, 0);
  g->addWidget(cbxPlampChannel, row++, 1, 1, 2);

  chkPlampRemote = NewCheck(pnlPLamp, "ﾘﾓｰﾄで使用(&N):", "chkPlampRemote");
  g->addWidget(chkPlampRemote, row++, 0, 1, 5);
  pnlPlRemote = Panel(pnlPLamp, "pnlPlRemote");
  auto* rm = new QGridLayout(pnlPlRemote);
  edtPlampRemoteAddr = BlockEdit(pnlPlRemote, "edtPlampRemoteAddr");
  rm->addWidget(BuddyLabel(QString::fromUtf8("場所(&A):"), edtPlampRemoteAddr, pnlPlRemote), 0, 0);
  rm->addWidget(edtPlampRemoteAddr, 0, 1, 1, 3);
  optPlampRemoteNetwork = Radio(pnlPlRemote, "ﾈｯﾄﾜｰｸ", "optPlampRemoteNetwork");
  optPlampRemoteLine = Radio(pnlPlRemote, "電話回線", "optPlampRemoteLine");
  optPlampRemoteConv = Radio(pnlPlRemote, "ｺﾝﾊﾞｰﾀ", "optPlampRemoteConv");
  rm->addWidget(optPlampRemoteNetwork, 1, 1);
  rm->addWidget(optPlampRemoteLine, 1, 2);
  rm->addWidget(optPlampRemoteConv, 1, 3);
  // Exists in the block form only. Other methods test this pointer before they use the port, and
  // leave an address with a colon as it is when there is none.
  edtPlampRemotePort = BlockEdit(pnlPlRemote, "edtPlampRemotePort");
  lbPlampRemotePort = BuddyLabel(QString::fromUtf8("ﾎﾟｰﾄ番号(&T):"), edtPlampRemotePort, pnlPlRemote);
  lbPlampRemotePort->setObjectName("lbPlampRemotePort");
  btnPlampConvCorp = BlockButton(pnlPlRemote, "ｺﾝﾊﾞｰﾀ種別(&C)", "btnPlampConvCorp");
  rm->addWidget(lbPlampRemotePort, 2, 0);
  rm->addWidget(edtPlampRemotePort, 2, 1);
  rm->addWidget(btnPlampConvCorp, 2, 2, 1, 2, Qt::AlignLeft);
  edtPlampRemotePass = BlockEdit(pnlPlRemote, "edtPlampRemotePass");
  edtPlampRemotePass->setEchoMode(QLineEdit::Password);
  lbPlRemotePass = BuddyLabel(QString::fromUtf8("ﾊﾟｽﾜｰﾄﾞ(&Q):"), edtPlampRemotePass, pnlPlRemote);
  lbPlRemotePass->setObjectName("lbPlRemotePass");
  rm->addWidget(lbPlRemotePass, 3, 0);
  rm->addWidget(edtPlampRemotePass, 3, 1);
  g->addWidget(pnlPlRemote, row++, 0, 1, 5);
  v->addWidget(pnlPLamp);
  v->addStretch();
}

void LampControls::chkSendPLampClick() {
  const bool on = chkSendPLamp->isChecked();
  // Everything is switched as a whole first, with the nested panels named one by one. The three
  // handlers below then take back what the current choices do not allow, so they have to run after
  // this and only when the lamp is in use.
  for (QWidget* p : {pnlPlRemote, pnlPLampSwitch, pnlPlampRelay, pnlPLamp}) SetControlsEnabled(p, on);
  if (!on) return;
  chkPlampRemoteClick();
  chkPlampRelayAllClick();
  OnSwitchType();
}

void LampControls::OnSwitchType() {
  // Switching off by itself only makes sense after "switch on"; the other two choices disable the
  // time. This relies on the enabled state alone, so a time entered before is still there when the
  // choice changes back.
  Enable({chkPlampAutoOff, edtPlampAutoOffInterval, udPlampAutoOffInterval, lbAutoOff}, optPlampOn->isChecked());
}

// The single boxes keep their ticks while "all" disables them and come back unchanged when it is
// cleared. RelayText ignores them in between.
void LampControls::chkPlampRelayAllClick() { SetControlsEnabled(pnlPlampRelay, !chkPlampRelayAll->isChecked()); }

void LampControls::chkPlampRemoteClick() {
  SetControlsEnabled(pnlPlRemote, chkPlampRemote->isChecked());
  // A remote type may disable the port, the channel and the relay kind. Working locally always
  // needs them, so they are all enabled again when remote use is cleared.
  if (chkPlampRemote->isChecked())
    OnPlampRemoteType();
  else
    Enable({lbPortNo, cbxPlampPort, lbPlampChannel, cbxPlampChannel, btnPlampRelayCorp}, true);
}

void LampControls::OnPlampRemoteType() {
  if (!options_.blockLamp) {
    const bool conv = optPlampRemoteConv->isChecked();
    // Over a converter the group form uses neither password nor port. keepConverterPass leaves the
    // password in the disabled box, so StoreLamp can recognise it as unchanged and keep the stored
    // cipher.
    if (conv && !options_.keepConverterPass) edtPlampRemotePass->clear();
    edtPlampRemotePass->setEnabled(!conv);
    cbxPlampPort->setEnabled(!conv);
    return;
  }
  // Two values steer the converter case: what ReadConverterCorp returns at this moment, and
  // ConverterCorp, which comes from the record or the converter dialog. The first one wins when it
  // is 3.
  const bool c3 = ReadConverterCorp() == 3;
  if (optPlampRemoteNetwork->isChecked() || optPlampRemoteLine->isChecked()) {
    // Both of these types use the full set of local choices, so everything that a converter may
    // have disabled is enabled again. Only the network type has a port number.
    Enable({lbPlRemotePass, edtPlampRemotePass, lbPortNo, cbxPlampPort, lbPlampChannel, cbxPlampChannel,
            btnPlampRelayCorp},
           true);
    btnPlampConvCorp->setEnabled(false);
    Enable({lbPlampRemotePort, edtPlampRemotePort}, optPlampRemoteNetwork->isChecked());
    return;
  }
  // With no type chosen at all, which a stored code outside the list can cause, the controls stay
  // as they are.
  if (!optPlampRemoteConv->isChecked()) return;
  if (c3) {
    btnPlampConvCorp->setEnabled(false);
  } else {
    edtPlampRemotePass->clear();
    edtPlampRemotePass->setEnabled(false);
    btnPlampConvCorp->setEnabled(true);
  }
  Enable({lbPortNo, cbxPlampPort}, !chkPlampRemote->isChecked());
  // With 3 the password is the only one of these that can be entered. Otherwise the port number
  // takes its place, and the channel and relay kind are offered when ConverterCorp is 1.
  Enable({lbPlampChannel, cbxPlampChannel, btnPlampRelayCorp}, !c3 && ConverterCorp == 1);
  Enable({lbPlRemotePass, edtPlampRemotePass}, c3);
  Enable({lbPlampRemotePort, edtPlampRemotePort}, !c3);
}

void LampControls::UpdateConvCorpButton() {
  // The button is only ever hidden here and nothing shows it again, so the value 3 is expected to
  // hold for the life of the page.
  if (btnPlampConvCorp && ReadConverterCorp() == 3) btnPlampConvCorp->setVisible(false);
}

void LampControls::edtPlampRemoteAddrExit() {
  if (!edtPlampRemotePort) return;
  const QString text = TrimBlanks(edtPlampRemoteAddr->text());
  // Splits at the first colon: "lamp1:9100" leaves "lamp1" in the address and puts "9100" in the
  // port box. Without a colon nothing changes. With the colon at the very end there is no port to
  // move, so the address is only trimmed.
  const qsizetype c = text.indexOf(':');
  if (c < 0) return;
  if (c == text.size() - 1) {
    edtPlampRemoteAddr->setText(text);
    return;
  }
  const QString port = text.mid(c + 1);
  edtPlampRemoteAddr->setText(text.left(c));
  // The user is told only when a different port is already there; an empty or equal one is filled
  // silently. In either case the port typed with the address wins.
  if (!edtPlampRemotePort->text().isEmpty() && edtPlampRemotePort->text().compare(port, Qt::CaseInsensitive) != 0)
    ShowInfoMessage(QString::fromUtf8("異なるﾎﾟｰﾄ番号が指定されています。\n%1 をﾎﾟｰﾄ番号とします").arg(port));
  edtPlampRemotePort->setText(port);
}

void LampControls::btnPlampRelayCorpClick() {
  TfmRelayCorpDlg dlg(owner_ ? owner_ : tabPLamp->window());
  // The dialog starts from the current kind, and the kind changes only after OK. KindsChosen is an
  // optional callback that lets the owner react; it runs after the new value is in place.
  dlg.Kind = RelayCorp;
  if (dlg.exec() != QDialog::Accepted) return;
  RelayCorp = dlg.Kind;
  if (KindsChosen) KindsChosen();
}

void LampControls::btnPlampConvCorpClick() {
  TfmConvCorp dlg(owner_ ? owner_ : tabPLamp->window());
  dlg.Kind = ConverterCorp;
  if (dlg.exec() != QDialog::Accepted) return;
  ConverterCorp = dlg.Kind;
  if (KindsChosen) KindsChosen();
  // The enabled state of the password, port and channel depends on the converter kind, so it is
  // derived again.
  OnPlampRemoteType();
}

// One body for both record types. Members that only one of them has are guarded by "requires", so
// they are dropped at compile time for the other; the pointer test next to them covers the form at
// run time.
template <class Block>
void LampControls::LoadLamp(const Block& n) {
  // Deciphered before any control is touched. If it throws, the page still shows what it showed
  // before.
  const std::string pass = TKorvCrypt().Decode(n.PLampPass);
  bool all = false;
  std::vector<bool> relays(16, false);
  if (options_.blockLamp) {
    // The two forms read the relay text differently: the block form takes the leading digits of
    // each element, so "3x" selects relay 3, while the group form drops an element that is not a
    // number.
    for (const std::string& entry : KorvSplitCommaText(n.RelayNo)) {
      const int number = LeadingNumber(entry);
      if (number == 0) all = true;
      else if (number >= 1 && number <= 16) relays[static_cast<size_t>(number - 1)] = true;
    }
  } else {
    RelaysFromText(n.RelayNo, relays, all);
  }
  chkPlampRelayAll->setChecked(all);
  for (int i = 0; i < 16; ++i) chkRelay[i]->setChecked(relays[static_cast<size_t>(i)]);
  // The codes are the positions 0 off, 1 on and 2 on and off. Any other stored value is shown as
  // "on", so a stored 5 appears, and is saved, as 1.
  CheckIndex({optPlampOff, optPlampOn, optPlampOnOff}, n.PLampOn == 0 || n.PLampOn == 2 ? n.PLampOn : 1);
  if (options_.blockLamp) {
    // The block form fills its ports on each load, so the old rows have to go first or they would
    // pile up. This must happen before SetRow selects one of them.
    cbxPlampPort->clear();
    AddPorts(cbxPlampPort);
  }
  chkPlampAutoOff->setChecked(n.PLampAutoOff);
  if (udPlampAutoOffInterval) udPlampAutoOffInterval->SetPosition(n.PLampInterval);
  else edtPlampAutoOffInterval->setText(QString::number(n.PLampInterval));
  SetRow(cbxPlampPort, n.PLampComNo);
  SetRow(cbxPlampChannel, n.PLampChannelNo);
  chkPlampRemote->setChecked(n.PLampRemote);
  edtPlampRemoteAddr->setText(Q(n.PLampAddr));
  if constexpr (requires { n.PLampPortNo; }) {
    if (edtPlampRemotePort) edtPlampRemotePort->setText(Q(n.PLampPortNo));
  }
  if constexpr (requires { n.PLampConverterCorp; }) ConverterCorp = n.PLampConverterCorp;
  CheckIndex({optPlampRemoteNetwork, optPlampRemoteLine, optPlampRemoteConv}, n.PLampType);
  // Cipher and plain text are kept as a pair. StoreLamp compares the box with the plain text to
  // see whether the password was changed.
  loadedCipher_ = n.PLampPass;
  loadedPass_ = pass;
  edtPlampRemotePass->setText(Q(pass));
  RelayCorp = n.PLampRelayCorp;
  chkSendPLamp->setChecked(n.UsePLamp);
  // Applies the enable rules once. It needs the remote type and ConverterCorp from above, so new
  // fields that affect those rules have to be loaded before this call.
  chkSendPLampClick();
  UpdateConvCorpButton();
  if (options_.lampTimeHint)
    edtPlampAutoOffInterval->setToolTip(QString::asprintf("設定可能な値：%d ～%d", kAutoOffMin, kAutoOffMax));
}

template <class Block>
void LampControls::StoreLamp(Block& n) const {
  const std::string typed = Text(edtPlampRemotePass);
  // Done before the first assignment, so a failing encipher leaves the record as it was. When the
  // option asks for it and the text is the loaded one, the old cipher is written back instead of a
  // new one.
  const std::string pass =
      options_.keepConverterPass && typed == loadedPass_ ? loadedCipher_ : TKorvCrypt().Encode(typed);
  n.UsePLamp = chkSendPLamp->isChecked();
  StoreIndex({optPlampOff, optPlampOn, optPlampOnOff}, n.PLampOn);
  n.PLampAutoOff = chkPlampAutoOff->isChecked();
  int interval = 0;
  // The spin button always has a number. A plain text that cannot be read leaves the stored
  // interval alone.
  if (udPlampAutoOffInterval) n.PLampInterval = udPlampAutoOffInterval->Position();
  else if (KorvTryStrToInt(Text(edtPlampAutoOffInterval), interval)) n.PLampInterval = interval;
  std::vector<bool> relays(16);
  for (int i = 0; i < 16; ++i) relays[static_cast<size_t>(i)] = chkRelay[i]->isChecked();
  n.RelayNo = RelayText(relays, chkPlampRelayAll->isChecked());
  n.PLampComNo = cbxPlampPort->currentIndex();
  n.PLampChannelNo = cbxPlampChannel->currentIndex();
  n.PLampRemote = chkPlampRemote->isChecked();
  n.PLampAddr = Text(edtPlampRemoteAddr);
  if constexpr (requires { n.PLampPortNo; }) {
    // The port is written only by the form that has a box for it; the group form keeps the stored
    // one.
    if (edtPlampRemotePort) n.PLampPortNo = Text(edtPlampRemotePort);
  }
  if constexpr (requires { n.PLampConverterCorp; }) n.PLampConverterCorp = ConverterCorp;
  StoreIndex({optPlampRemoteNetwork, optPlampRemoteLine, optPlampRemoteConv}, n.PLampType);
  n.PLampPass = pass;
  n.PLampRelayCorp = RelayCorp;
}

// The public overloads only choose the record type; the templates stay private to this source.
void LampControls::Load(const TKorvDpNotify& n) { LoadLamp(n); }
void LampControls::Load(const TKorvNotifyCmn& n) { LoadLamp(n); }
void LampControls::Store(TKorvDpNotify& n) const { StoreLamp(n); }
void LampControls::Store(TKorvNotifyCmn& n) const { StoreLamp(n); }

// A lamp that is not used is never refused. Otherwise the order is place, relays, time, and the
// first fault ends the check.
bool LampControls::Check() {
  if (!chkSendPLamp->isChecked()) return true;
  if (chkPlampRemote->isChecked() && TrimBlanks(Text(edtPlampRemoteAddr)).empty())
    return Fail(edtPlampRemoteAddr, QString::fromUtf8("場所を指定して下さい"));
  // One relay is enough, and "all" counts as one. Ticks under a set "all" make no difference.
  bool any = chkPlampRelayAll->isChecked();
  for (QCheckBox* c : chkRelay) any = any || c->isChecked();
  if (!any) return Fail(chkPlampRelayAll, QString::fromUtf8("リレー番号を指定して下さい"));
  // In these forms the time box is only usable with "switch on", so a time that the user cannot
  // reach must not block saving.
  if ((options_.lampTimeWhenLit || options_.blockLamp) && !optPlampOn->isChecked()) return true;
  // A time that is no number is refused like one out of range.
  const std::string text = Text(edtPlampAutoOffInterval);
  int seconds = 0;
  // The block form accepts plain digits only, at most nine of them, which always fits an int. Then
  // the range applies in both forms: 1 and 300 pass, 0 and 301 do not.
  if ((options_.blockLamp && (!IsAllDigits(text) || text.size() > 9)) || !KorvTryStrToInt(text, seconds) ||
      seconds < kAutoOffMin || seconds > kAutoOffMax)
    return Fail(edtPlampAutoOffInterval, QString::fromUtf8("自動消灯時間は1 - 300秒で指定してください"));
  return true;
}

// The page is its own host and context, so the widget base has to be constructed before the lamp
// controls start building inside it. The null owner makes dialogs use the page's window.
PLampPage::PLampPage(QWidget* parent, const Options& options)
    : QWidget(parent), LampControls(this, this, nullptr, options) {}

// ---------------------------------------------------------------------------
// Power control

PwSourcePage::PwSourcePage(QWidget* parent) : QWidget(parent) {
  setObjectName("tabPwUnit");
  auto* g = new QGridLayout(this);
  chkPwOff = NewCheck(this, "電源制御を行う", "chkPwOff");
  optType1 = Radio(this, "ﾀｲﾌﾟ１", "optType1");
  optType2 = Radio(this, "ﾀｲﾌﾟ２", "optType2");
  static const char* const kActions[] = {"すぐに電源を入れる", "すぐに電源を切断する",
                                         "指定時間経過した後、電源を切断する",
                                         "すぐに電源を切断し、指定時間経過した後、再び入れる"};
  static const char* const kActionNames[] = {"optPwOn", "optPwOff", "optPwWaitOff", "optPwOffOn"};
  // The four actions are exclusive among themselves because they share this panel. Their order is
  // the stored action code, 0 to 3, so it must not be rearranged.
  auto* actions = Panel(this, "grpPwAction");
  auto* va = new QVBoxLayout(actions);
  for (int i = 0; i < 4; ++i) va->addWidget(optPwAction[i] = Radio(actions, kActions[i], kActionNames[i]));
  edtPwWaitTime = new QLineEdit(this);
  edtPwWaitTime->setObjectName("edtPwWaitTime");
  cmbUnitCom = Ports(this, "cmbUnitCom");
  cmbUnitChannel = Channels(this, "cmbUnitChannel", "使用しない");
  chkPwRemote = NewCheck(this, "ﾘﾓｰﾄ接続(&N):", "chkPwRemote");
  edtPwPlace = new QLineEdit(this);
  edtPwPlace->setObjectName("edtPwPlace");
  optUnitNet = Radio(this, "ﾈｯﾄﾜｰｸ", "optUnitNet");
  optUnitLine = Radio(this, "電話回線", "optUnitLine");
  optUnitConv = Radio(this, "ｺﾝﾊﾞｰﾀ", "optUnitConv");
  edtUnitPWord = new QLineEdit(this);
  edtUnitPWord->setObjectName("edtUnitPWord");
  edtUnitPWord->setEchoMode(QLineEdit::Password);
  auto* types = new QWidget(this);
  auto* ht = new QHBoxLayout(types);
  // Adding the buttons to these layouts moves them into panels of their own. Left directly on the
  // page, the type and the remote choices would form one exclusive group.
  ht->addWidget(optType1), ht->addWidget(optType2);
  auto* remote = new QWidget(this);
  auto* hr = new QHBoxLayout(remote);
  hr->addWidget(optUnitNet), hr->addWidget(optUnitLine), hr->addWidget(optUnitConv);
  g->addWidget(chkPwOff, 0, 0, 1, 2);
  g->addWidget(types, 1, 0, 1, 2);
  g->addWidget(actions, 2, 0, 1, 2);
  g->addWidget(edtPwWaitTime, 3, 1);
  g->addWidget(cmbUnitCom, 4, 1), g->addWidget(cmbUnitChannel, 5, 1);
  g->addWidget(chkPwRemote, 6, 0), g->addWidget(edtPwPlace, 6, 1);
  g->addWidget(remote, 7, 1), g->addWidget(edtUnitPWord, 8, 1);
}

void PwSourcePage::Load(const TKorvDrvmonGrp& g) {
  chkPwOff->setChecked(g.UsePwSource);
  // The device is stored from 1 while CheckIndex counts from 0: a stored 2 selects the second
  // type, and every other value the first.
  CheckIndex({optType1, optType2}, g.PwSourceDevice == 2 ? 1 : 0);
  CheckIndex({optPwAction[0], optPwAction[1], optPwAction[2], optPwAction[3]}, g.PwSourceAction);
  edtPwWaitTime->setText(QString::number(g.PwSourceInterval));
  SetRow(cmbUnitCom, g.PwSourceComNo);
  SetRow(cmbUnitChannel, g.PwSourceChannelNo);
  chkPwRemote->setChecked(g.PwSourceRemote);
  edtPwPlace->setText(Q(g.PwSourceAddr));
  CheckIndex({optUnitNet, optUnitLine, optUnitConv}, g.PwSourceType);
  edtUnitPWord->setText(Q(TKorvCrypt().Decode(g.PwSourcePass)));
}

void PwSourcePage::Store(TKorvDrvmonGrp& g) const {
  g.UsePwSource = chkPwOff->isChecked();
  // Back to counting from 1. This cannot go through StoreIndex, which would write 0 or 1.
  if (optType1->isChecked()) g.PwSourceDevice = 1;
  else if (optType2->isChecked()) g.PwSourceDevice = 2;
  StoreIndex({optPwAction[0], optPwAction[1], optPwAction[2], optPwAction[3]}, g.PwSourceAction);
  int minutes = 0;
  // A waiting time that is no number is dropped without a message and the stored one stays.
  if (KorvTryStrToInt(Text(edtPwWaitTime), minutes)) g.PwSourceInterval = minutes;
  g.PwSourceComNo = cmbUnitCom->currentIndex();
  g.PwSourceChannelNo = cmbUnitChannel->currentIndex();
  g.PwSourceRemote = chkPwRemote->isChecked();
  g.PwSourceAddr = Text(edtPwPlace);
  StoreIndex({optUnitNet, optUnitLine, optUnitConv}, g.PwSourceType);
  g.PwSourcePass = TKorvCrypt().Encode(Text(edtUnitPWord));
}

// ---------------------------------------------------------------------------
// Messenger

void CutToCp932Bytes(QLineEdit* edit, size_t maxBytes) {
  // The size is measured in CP932, not in characters or UTF-8: with a limit of 4, two full-width
  // characters fit and a third is cut off. setText sends textChanged again, but the shortened text
  // passes the size test, so this ends after one more call.
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, maxBytes](const QString& text) {
    const std::string utf8 = S(text);
    if (korv::codec::Cp932Size(utf8) <= maxBytes) return;
    const int cursor = edit->cursorPosition();
    const QString cut = Q(korv::codec::HeadForCp932(utf8, maxBytes));
    edit->setText(cut);
    // setText moves the cursor to the end. It goes back to where the user was typing, or to the
    // end of the shortened text if that place is gone.
    edit->setCursorPosition(std::min<int>(cursor, static_cast<int>(cut.size())));
  });
}

// The caption and access key, the byte limit and the signal differ between the forms. The rest
// works on the same pointers, so loading and storing need not know the form.
void MessengerControls::BuildMessenger(QWidget* page, QBoxLayout* column, QObject* context, bool blockForm) {
  chkMsgSend = NewCheck(page, blockForm ? "Messengerｻｰﾋﾞｽで通知を行う(&S):" : "Messengerｻｰﾋﾞｽで通知を行う(&M):",
                        "chkMsgSend");
  pnlMessenger = Panel(page, "pnlMessenger");
  if (blockForm) {
    auto* h = new QHBoxLayout(pnlMessenger);
    edtMsgSend = BlockEdit(pnlMessenger, "edtMsgSend");
    CutToCp932Bytes(edtMsgSend, 256);
    h->addWidget(BuddyLabel(QString::fromUtf8("宛先(&R):"), edtMsgSend, pnlMessenger));
    h->addWidget(edtMsgSend, 1);
    QObject::connect(chkMsgSend, &QCheckBox::clicked, context, [this] { chkMsgSendClick(); });
  } else {
    auto* g = new QGridLayout(pnlMessenger);
    edtMsgSend = AddEdit(g, 0, "宛先(&A)", "edtMsgSend", pnlMessenger);
    SetStoredByteLimit(edtMsgSend, 256);
    QObject::connect(chkMsgSend, &QCheckBox::toggled, context, [this] { chkMsgSendClick(); });
  }
  column->addWidget(chkMsgSend);
  column->addWidget(pnlMessenger);
}

void MessengerControls::chkMsgSendClick() { SetControlsEnabled(pnlMessenger, chkMsgSend->isChecked()); }

void MessengerControls::LoadMessenger(bool use, const std::string& to) {
  edtMsgSend->setText(Q(to));
  chkMsgSend->setChecked(use);
  // Called directly because the block form listens to "clicked", which a load does not send, and
  // the other form hears nothing when the state stays the same.
  chkMsgSendClick();
}

void MessengerControls::StoreMessenger(bool& use, std::string& to) const {
  to = Text(edtMsgSend);
  use = chkMsgSend->isChecked();
}

// ---------------------------------------------------------------------------
// Other actions

OtherPage::OtherPage(QWidget* parent, bool withMessenger, const Options& options)
    : QWidget(parent), options_(options) {
  setObjectName("tabOther");
  auto* v = new QVBoxLayout(this);
  chkSendFax = NewCheck(this, "FAXに送信(&F):", "chkSendFax");
  pnlFax = Panel(this, "pnlFax");
  auto* gf = new QGridLayout(pnlFax);
  edtFaxNo = AddEdit(gf, 0, "FAX番号(&N):", "edtFaxNo", pnlFax);
  v->addWidget(chkSendFax), v->addWidget(pnlFax);
  if (withMessenger) BuildMessenger(this, v, this, false);
  // Comes after the messenger because both append to the same column. The null owner makes dialogs
  // use the window of the button that opens them.
  BuildCommands(this, v, this, nullptr, options_);
  v->addStretch();
  connect(chkSendFax, &QCheckBox::toggled, this, [this](bool on) { SetControlsEnabled(pnlFax, on); });
  // The key handling lives in the command controls, which are no QObject for this purpose; the
  // page receives the events and passes them on.
  if (options_.commandRows) lvCmdList->installEventFilter(this);
}

void OtherPage::Load(const TKorvDpNotify& n, const MessengerFields& messenger) {
  edtFaxNo->setText(Q(n.FaxNo));
  chkSendFax->setChecked(n.UseFax);
  SetControlsEnabled(pnlFax, n.UseFax);
  // The messenger is shown only if the page was built with it and the record has its flag. A
  // record without the address gives an empty box.
  if (chkMsgSend && messenger.UseMessenger)
    LoadMessenger(*messenger.UseMessenger, messenger.MessengerTo ? *messenger.MessengerTo : std::string());
  LoadCommands(n.UseCommand, n.CommandList, n.ExeMethod);
}

bool OtherPage::eventFilter(QObject* watched, QEvent* event) {
  // Returning true stops the event, so the tree does not act on a key that has been handled.
  // Everything else takes the normal way.
  if (CommandListKey(watched, event)) return true;
  return QWidget::eventFilter(watched, event);
}

void OtherPage::Store(TKorvDpNotify& n, const MessengerFields& messenger) const {
  n.FaxNo = Text(edtFaxNo);
  n.UseFax = chkSendFax->isChecked();
  if (chkMsgSend && messenger.UseMessenger) {
    // StoreMessenger needs a string to write to, while the record may have none for the address;
    // the temporary one covers that case.
    std::string to;
    StoreMessenger(*messenger.UseMessenger, to);
    if (messenger.MessengerTo) *messenger.MessengerTo = to;
  }
  StoreCommands(n.UseCommand, n.CommandList, n.ExeMethod);
}

bool OtherPage::Check() {
  if (chkSendFax->isChecked()) {
    if (TrimBlanks(Text(edtFaxNo)).empty()) return Fail(edtFaxNo, QString::fromUtf8("FAX番号を指定して下さい"));
    if (options_.formChecks && !PlusCountValid(Text(edtFaxNo)))
      return Fail(edtFaxNo, QString::fromUtf8("FAX番号が不正です"));
  }
  // The commands are checked last, also when no fax is sent. The messenger address is not tested
  // on this page.
  return CheckCommands();
}

// ---------------------------------------------------------------------------
// Commands

namespace {

QString CommandWarning(const char* text, const Options& options) {
  QString s = QString::fromUtf8(text);
  if (options.blockCommands && options.commandWarningsWithFullStop) s += QString::fromUtf8("。");
  return s;
}

}  // namespace

void CommandControls::BuildCommands(QWidget* page, QBoxLayout* column, QObject* context, QWidget* owner,
                                    const Options& options) {
  // Owner and options are kept first because the builders and all later handlers read them. pnlCmd
  // must exist as well before a builder lays out its content.
  owner_ = owner;
  options_ = options;
  chkExeCmd = NewCheck(page, "ｺﾏﾝﾄﾞを実行する(&E):", "chkExeCmd");
  column->addWidget(chkExeCmd);
  pnlCmd = Panel(page, "pnlCmd");
  if (options_.blockCommands)
    BuildBlockCommands(page, context);
  else
    BuildGroupCommands(page, context);
  column->addWidget(pnlCmd);
}

void CommandControls::BuildGroupCommands(QWidget*, QObject* context) {
  auto* gc = new QGridLayout(pnlCmd);
  edtCmdName = AddEdit(gc, 0, "ｺﾏﾝﾄﾞ名(&C):", "edtCmdName", pnlCmd);
  btnCmdName = AddFileButton(gc, 0, "btnCmdName", pnlCmd);
  edtCmdParm = AddEdit(gc, 1, "ﾊﾟﾗﾒﾀ(&P):", "edtCmdParm", pnlCmd);
  btnAddCmd = new QPushButton(QString::fromUtf8("登録"), pnlCmd);
  btnAddCmd->setObjectName("btnAddCmd");
  gc->addWidget(btnAddCmd, 1, 2);
  lvCmdList = new QTreeWidget(pnlCmd);
  lvCmdList->setObjectName("lvCmdList");
  lvCmdList->setRootIsDecorated(false);
  lvCmdList->setHeaderLabels({QString::fromUtf8("実行ｺﾏﾝﾄﾞ"), QString::fromUtf8("ﾊﾟﾗﾒﾀ")});
  lvCmdList->setColumnWidth(0, 150);
  gc->addWidget(lvCmdList, 2, 0, 1, 3);
  btnUpCmd = new QPushButton(QString::fromUtf8("↑"), pnlCmd);
  btnDownCmd = new QPushButton(QString::fromUtf8("↓"), pnlCmd);
  btnDelCmd = new QPushButton(QString::fromUtf8("削除"), pnlCmd);
  btnUpCmd->setObjectName("btnUpCmd"), btnDownCmd->setObjectName("btnDownCmd"), btnDelCmd->setObjectName("btnDelCmd");
  auto* hb = new QHBoxLayout;
  hb->addWidget(btnUpCmd), hb->addWidget(btnDownCmd), hb->addWidget(btnDelCmd);
  optExeSerial = Radio(pnlCmd, "ｼﾘｱﾙ", "optExeCmdSerial");
  optExeParallel = Radio(pnlCmd, "ﾊﾟﾗﾚﾙ", "optExeCmdParallel");
  lbExeMethod = new QLabel(QString::fromUtf8(options_.commandRows ? "ｺﾏﾝﾄﾞの実行方法(&W):" : "ｺﾏﾝﾄﾞの実行:"), pnlCmd);
  lbExeMethod->setObjectName("lbExeMethod");
  SetBuddy(lbExeMethod, optExeSerial);
  hb->addWidget(lbExeMethod);
  hb->addWidget(optExeSerial), hb->addWidget(optExeParallel);
  gc->addLayout(hb, 3, 0, 1, 3);

  BindFileButton<TKorvCmdFileDlg>(btnCmdName, edtCmdName);
  QObject::connect(btnAddCmd, &QPushButton::clicked, context, [this] { btnAddCmdClick(); });
  QObject::connect(btnDelCmd, &QPushButton::clicked, context, [this] { btnDelCmdClick(); });
  QObject::connect(btnUpCmd, &QPushButton::clicked, context, [this] { btnUpCmdClick(); });
  QObject::connect(btnDownCmd, &QPushButton::clicked, context, [this] { btnDownCmdClick(); });
  QObject::connect(edtCmdName, &QLineEdit::textChanged, context,
                   [this](const QString& t) { btnAddCmd->setEnabled(!TrimBlanks(t).isEmpty()); });
  QObject::connect(lvCmdList, &QTreeWidget::itemDoubleClicked, context, [this](QTreeWidgetItem* item) { EditRow(item); });
  // The extended list allows several selected rows, sorting by header and its own button rules.
  // The return keeps it apart from the simple rules below, which look at the current row only.
  if (options_.commandRows) {
    lvCmdList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvCmdList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvCmdList->header()->setSectionsClickable(true);
    QObject::connect(lvCmdList->header(), &QHeaderView::sectionClicked, context, [this](int c) { SortCommands(c); });
    QObject::connect(lvCmdList, &QTreeWidget::itemSelectionChanged, context, [this] { UpdateCmdListButtons(); });
    QObject::connect(optExeSerial, &QRadioButton::toggled, context, [this] { UpdateCmdListButtons(); });
    QObject::connect(chkExeCmd, &QCheckBox::toggled, context, [this](bool on) {
      // The panel is switched as a whole first; the buttons are corrected afterwards according to
      // name and selection.
      SetControlsEnabled(pnlCmd, on);
      // The register button follows the name even while commands are off.
      btnAddCmd->setEnabled(!TrimBlanks(edtCmdName->text()).isEmpty());
      if (on) UpdateCmdListButtons();
    });
    return;
  }
  // In the simple list moving and deleting act on the current row, so its change is the signal to
  // follow, not the selection.
  QObject::connect(lvCmdList, &QTreeWidget::currentItemChanged, context, [this] { UpdateGroupButtons(); });
  QObject::connect(optExeSerial, &QRadioButton::toggled, context, [this] { UpdateGroupButtons(); });
  QObject::connect(chkExeCmd, &QCheckBox::toggled, context, [this](bool on) {
    SetControlsEnabled(pnlCmd, on);
    if (on) UpdateGroupButtons();
  });
}

void CommandControls::BuildBlockCommands(QWidget*, QObject* context) {
  auto* cg = new QGridLayout(pnlCmd);
  edtCmdName = BlockEdit(pnlCmd, "edtCmdName");
  btnCmdName = BlockButton(pnlCmd, "...", "btnCmdName");
  btnCmdName->setFixedWidth(28);
  cg->addWidget(BuddyLabel(QString::fromUtf8("ｺﾏﾝﾄﾞ名(&C):"), edtCmdName, pnlCmd), 0, 0);
  cg->addWidget(edtCmdName, 0, 1);
  cg->addWidget(btnCmdName, 0, 2);
  edtCmdParm = BlockEdit(pnlCmd, "edtCmdParm");
  btnAddCmd = BlockButton(pnlCmd, "登録", "btnAddCmd");
  cg->addWidget(BuddyLabel(QString::fromUtf8("ﾊﾟﾗﾒﾀ(&N):"), edtCmdParm, pnlCmd), 1, 0);
  cg->addWidget(edtCmdParm, 1, 1);
  cg->addWidget(btnAddCmd, 1, 2, 1, 2);
  lvCmdList = new QTreeWidget(pnlCmd);
  lvCmdList->setObjectName("lvCmdList");
  lvCmdList->setRootIsDecorated(false);
  lvCmdList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvCmdList->setSelectionMode(QAbstractItemView::SingleSelection);
  lvCmdList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvCmdList->setHeaderLabels({QString::fromUtf8("実行ｺﾏﾝﾄﾞ"), QString::fromUtf8("ﾊﾟﾗﾒﾀ")});
  lvCmdList->setColumnWidth(0, 150);
  lvCmdList->setColumnWidth(1, 200);
  lvCmdList->header()->setSectionsClickable(false);
  lvCmdList->setMinimumHeight(90);
  btnDelCmd = BlockButton(pnlCmd, "削除", "btnDelCmd");
  cg->addWidget(lvCmdList, 2, 0, 1, 3);
  cg->addWidget(btnDelCmd, 2, 3, Qt::AlignTop);
  optExeParallel = Radio(pnlCmd, "ﾊﾟﾗﾚﾙ", "optExeParallel");
  optExeSerial = Radio(pnlCmd, "ｼﾘｱﾙ", "optExeSerial");
  // The execution method is not offered in this form, but the hidden buttons still carry the
  // stored value. StoreCommands writes it back from them, and UpdateDelCmdButton reads it.
  optExeParallel->setVisible(false);
  optExeSerial->setVisible(false);

  QObject::connect(chkExeCmd, &QCheckBox::clicked, context, [this] { chkExeCmdClick(); });
  QObject::connect(btnCmdName, &QPushButton::clicked, context, [this] { btnCmdNameClick(); });
  // Without this connection the button simply follows the panel; an empty name is then caught when
  // the button is pressed.
  if (!options_.addCmdAlwaysEnabled)
    QObject::connect(edtCmdName, &QLineEdit::textChanged, context,
                     [this] { btnAddCmd->setEnabled(!TrimBlanks(edtCmdName->text()).isEmpty()); });
  QObject::connect(btnAddCmd, &QPushButton::clicked, context, [this] { btnAddCmdClick(); });
  QObject::connect(lvCmdList, &QTreeWidget::itemDoubleClicked, context, [this] { lvCmdListDblClick(); });
  QObject::connect(btnDelCmd, &QPushButton::clicked, context, [this] { btnDelCmdClick(); });
  QObject::connect(optExeSerial, &QRadioButton::toggled, context, [this] { UpdateDelCmdButton(); });
  QObject::connect(lvCmdList, &QTreeWidget::itemSelectionChanged, context, [this] { UpdateDelCmdButton(); });
}

// rows_ is the real list and the tree only its picture. Rebuilding it drops the selection and the
// current row, so callers that need one set it again afterwards.
void CommandControls::FillRows() {
  lvCmdList->clear();
  for (const Row& r : rows_) {
    auto* item = new QTreeWidgetItem(lvCmdList);
    item->setText(0, Q(r.Command));
    item->setText(1, Q(r.Parameter));
  }
}

void CommandControls::AfterLoad(bool use) {
  if (options_.blockCommands) {
    // Forgets a row that was being edited in the group shown before; its number means nothing in
    // the new list.
    EditCmdIndex = -1;
    chkExeCmd->setChecked(use);
    chkExeCmdClick();
    return;
  }
  EditCmdIndex = -1;
  chkExeCmd->setChecked(use);
  SetControlsEnabled(pnlCmd, use);
  if (options_.commandRows) {
    // In this form the register button depends on the name even when commands are off, so it is
    // set after the panel and outside the condition.
    btnAddCmd->setEnabled(!TrimBlanks(edtCmdName->text()).isEmpty());
    if (use) UpdateCmdListButtons();
    return;
  }
  btnAddCmd->setEnabled(use && !TrimBlanks(edtCmdName->text()).isEmpty());
}

void CommandControls::LoadCommands(bool use, const TKorvDpCommandList& list, int exeMethod) {
  rows_.clear();
  for (int i = 0; i < list.Count(); ++i) rows_.push_back({list[i]->Command, list[i]->Parameter});
  // The tree and the method have to be in place before AfterLoad, whose button rules look at both.
  FillRows();
  // Position 0 is parallel and 1 is serial. StoreCommands lists the buttons in the same order.
  CheckIndex({optExeParallel, optExeSerial}, exeMethod);
  AfterLoad(use);
}

void CommandControls::LoadCommands(bool use, const TKorvNotifyCmdList& list, int exeMethod) {
  rows_.clear();
  for (int i = 0; i < list.Count(); ++i) rows_.push_back({list.GetItem(i)->Command, list.GetItem(i)->Parameters});
  FillRows();
  CheckIndex({optExeParallel, optExeSerial}, exeMethod);
  AfterLoad(use);
}

void CommandControls::StoreCommands(bool& use, TKorvDpCommandList& list, int32_t& exeMethod) const {
  use = chkExeCmd->isChecked();
  // The stored list is built anew from rows_, in the order shown, which is the order after sorting
  // and moving.
  list.FreeAll();
  for (const Row& r : rows_) {
    auto cmd = std::make_unique<TKorvDrvmonExCmd>();
    cmd->Command = r.Command, cmd->Parameter = r.Parameter;
    list.Add(std::move(cmd));
  }
  StoreIndex({optExeParallel, optExeSerial}, exeMethod);
}

void CommandControls::StoreCommands(bool& use, TKorvNotifyCmdList& list, int& exeMethod) const {
  list.FreeAll();
  for (const Row& r : rows_) {
    auto cmd = std::make_unique<TKorvNotifyCmd>();
    cmd->Command = r.Command, cmd->Parameters = r.Parameter;
    list.Add(std::move(cmd));
  }
  // StoreIndex needs an int32_t to write to. Starting from the old value keeps it when neither
  // button is checked.
  int32_t method = exeMethod;
  StoreIndex({optExeParallel, optExeSerial}, method);
  exeMethod = method;
  use = chkExeCmd->isChecked();
}

bool CommandControls::CheckCommands() {
  // Only registered commands count. A name that is still in the box without having been registered
  // does not satisfy the check.
  if (chkExeCmd->isChecked() && rows_.empty())
    return Fail(edtCmdName, CommandWarning("コマンドを指定して下さい", options_));
  return true;
}

void CommandControls::chkExeCmdClick() {
  // The panel first, then the delete button: the first call enables it regardless of the
  // selection.
  SetControlsEnabled(pnlCmd, chkExeCmd->isChecked());
  UpdateDelCmdButton();
}

void CommandControls::btnCmdNameClick() {
  TKorvCmdFileDlg dlg(owner_ ? owner_ : btnCmdName->window());
  if (dlg.Execute()) edtCmdName->setText(Q(JoinWithPlus(dlg.Files())));
}

void CommandControls::UpdateDelCmdButton() {
  // Returning without a change is intended: in all these cases the delete button keeps the state
  // that the panel gave it.
  if (!options_.blockCommands || !options_.serialDeleteNeedsSelection || !optExeSerial->isChecked() ||
      !chkExeCmd->isChecked())
    return;
  btnDelCmd->setEnabled(!lvCmdList->selectedItems().isEmpty());
}

void CommandControls::UpdateGroupButtons() {
  const bool serial = optExeSerial->isChecked();
  // Without a current item the index is -1, which disables all three buttons.
  const int row = lvCmdList->indexOfTopLevelItem(lvCmdList->currentItem());
  const int n = lvCmdList->topLevelItemCount();
  btnDelCmd->setEnabled(row >= 0);
  // Moving is offered only for serial execution. With three rows and row 2 current, up is enabled
  // and down is not; row 0 gives the reverse.
  btnUpCmd->setEnabled(serial && row > 0);
  btnDownCmd->setEnabled(serial && row >= 0 && row < n - 1);
}

// The numbers come in ascending order whatever order the user clicked in. The delete code depends
// on that when it goes backwards, and the others when they take the first.
std::vector<int> CommandControls::SelectedCommandRows() const {
  std::vector<int> rows;
  for (int i = 0; i < lvCmdList->topLevelItemCount(); ++i)
    if (lvCmdList->topLevelItem(i)->isSelected()) rows.push_back(i);
  return rows;
}

void CommandControls::UpdateCmdListButtons() {
  if (!options_.commandRows) return;
  const int n = lvCmdList->topLevelItemCount();
  const bool several = n >= 2 && chkExeCmd->isChecked();
  // The method can be chosen only with at least two commands. It is set before the next test,
  // since Live needs the serial button to be enabled as well as checked.
  lbExeMethod->setEnabled(several), optExeSerial->setEnabled(several), optExeParallel->setEnabled(several);
  const std::vector<int> rows = SelectedCommandRows();
  // Moving needs exactly one selected row. With three rows and only row 0 selected, down is
  // enabled and up is not; with rows 0 and 1 selected both are off, while delete stays on.
  const bool one = Live(optExeSerial) && rows.size() == 1 && n >= 2;
  btnUpCmd->setEnabled(one && rows.front() > 0);
  btnDownCmd->setEnabled(one && rows.front() < n - 1);
  btnDelCmd->setEnabled(chkExeCmd->isChecked() && !rows.empty());
}

void CommandControls::SortCommands(int column) {
  if (!options_.commandRows || column < 0) return;
  TKorvWaitCursor wait;
  // A first click on a column sorts it upwards, and a second click on the same one turns the order
  // round. The direction has to be worked out before the column is remembered.
  sortAscending_ = column != sortColumn_ || !sortAscending_;
  sortColumn_ = column;
  auto key = [column](const Row& r) { return Q(column == 0 ? r.Command : r.Parameter); };
  // Equal texts keep their order; the commands are stored as shown.
  std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
    const int r = QString::localeAwareCompare(key(a), key(b));
    return sortAscending_ ? r < 0 : r > 0;
  });
  // After sorting, the remembered number would point at another command, and registering could
  // overwrite the wrong one.
  EditCmdIndex = -1;
  lvCmdList->setUpdatesEnabled(false);
  FillRows();
  lvCmdList->setUpdatesEnabled(true);
  UpdateCmdListButtons();
}

bool CommandControls::CommandListKey(QObject* watched, QEvent* event) {
  if (watched != lvCmdList || event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_A || !(key->modifiers() & Qt::ControlModifier)) return false;
  {
    // With signals blocked, selecting everything does not run the selection handler, so the
    // buttons are updated by hand right after. The inner braces end the blocking before that.
    const QSignalBlocker block(lvCmdList);
    lvCmdList->selectAll();
  }
  UpdateCmdListButtons();
  return true;
}

void CommandControls::EditRow(QTreeWidgetItem* item) {
  const int row = lvCmdList->indexOfTopLevelItem(item);
  if (row < 0) return;
  edtCmdName->setText(item->text(0));
  edtCmdParm->setText(item->text(1));
  // Remembers which row the boxes came from. btnAddCmdClick replaces that row only if it is still
  // the chosen one.
  EditCmdIndex = row;
}

void CommandControls::lvCmdListDblClick() {
  if (QTreeWidgetItem* row = lvCmdList->currentItem()) EditRow(row);
}

void CommandControls::btnAddCmdClick() {
  if (TrimBlanks(edtCmdName->text()).isEmpty()) {
    Fail(edtCmdName, CommandWarning("コマンドを指定して下さい", options_));
    return;
  }
  int chosen = -1;
  if (options_.blockCommands) {
    if (!CheckCommandControl(edtCmdName)) return;
    const auto selected = lvCmdList->selectedItems();
    if (selected.size() == 1) chosen = lvCmdList->indexOfTopLevelItem(selected.front());
  } else {
    // The limit of five belongs to the simple list; the extended list and the block form have none
    // here.
    if (!options_.commandRows && rows_.size() >= 5) {
      Fail(edtCmdName, QString::fromUtf8("実行コマンドの指定は５つまでです"));
      return;
    }
    chosen = lvCmdList->indexOfTopLevelItem(lvCmdList->currentItem());
    if (options_.commandRows) {
      // With several rows selected the topmost one counts, and the current row is not used, since
      // it need not be selected.
      const std::vector<int> rows = SelectedCommandRows();
      chosen = rows.empty() ? -1 : rows.front();
    }
  }
  const Row typed{Text(edtCmdName), Text(edtCmdParm)};
  // Replaces a command only when the row opened by double click is still the chosen one. Row 2
  // opened and still selected is overwritten; if row 0 has been selected meanwhile, the text is
  // added as a new command. The last test guards against a list that has become shorter.
  const bool over = EditCmdIndex >= 0 && EditCmdIndex == chosen && EditCmdIndex < CommandCount();
  if (over) rows_[static_cast<size_t>(EditCmdIndex)] = typed;
  else rows_.push_back(typed);
  if (options_.blockCommands) {
    // The block pages' list changes in place: its selection stays.
    QTreeWidgetItem* item = over ? lvCmdList->topLevelItem(EditCmdIndex) : new QTreeWidgetItem(lvCmdList);
    item->setText(0, edtCmdName->text());
    item->setText(1, edtCmdParm->text());
  }
  edtCmdName->clear();
  edtCmdParm->clear();
  // The boxes are empty again, so the next registration is a new command even if the same row
  // stays selected.
  EditCmdIndex = -1;
  if (options_.blockCommands) return;
  FillRows();
  UpdateCmdListButtons();
}

void CommandControls::btnDelCmdClick() {
  if (options_.blockCommands || options_.commandRows) {
    const std::vector<int> rows = SelectedCommandRows();
    if (rows.empty()) return;
    // Only the extended list asks first, because many rows can go at once there. Refusing leaves
    // everything unchanged.
    if (options_.commandRows &&
        !ShowConfirmMessage(QString::fromUtf8("選択された%1個の項目を削除してよいですか？").arg(rows.size()), false))
      return;
    // Backwards, so that each removal leaves the smaller numbers still to come valid. The numbers
    // were collected beforehand and serve the tree below as well.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) rows_.erase(rows_.begin() + *it);
    if (options_.blockCommands) {
      // Taken last to first: the list selects the next current row as each one goes.
      for (auto it = rows.rbegin(); it != rows.rend(); ++it) delete lvCmdList->takeTopLevelItem(*it);
      return;
    }
    EditCmdIndex = -1;
    FillRows();
    UpdateCmdListButtons();
    return;
  }
  const int row = lvCmdList->indexOfTopLevelItem(lvCmdList->currentItem());
  // The simple list deletes the current row without asking. The range is tested against rows_,
  // because that is what gets erased.
  if (row < 0 || row >= CommandCount()) return;
  rows_.erase(rows_.begin() + row);
  EditCmdIndex = -1;
  FillRows();
}

void CommandControls::btnUpCmdClick() {
  int row = lvCmdList->indexOfTopLevelItem(lvCmdList->currentItem());
  if (options_.commandRows) {
    const std::vector<int> rows = SelectedCommandRows();
    row = rows.empty() ? -1 : rows.front();
  }
  // The first row cannot move further up, and -1 means that there is no row; both end here.
  if (row <= 0 || row >= CommandCount()) return;
  std::swap(rows_[static_cast<size_t>(row - 1)], rows_[static_cast<size_t>(row)]);
  FillRows();
  lvCmdList->setFocus();
  // Rebuilding the tree lost the current row. Setting it to the new place of the moved command
  // lets the user press the button again: a command in row 2 goes to 1 and then to 0.
  lvCmdList->setCurrentItem(lvCmdList->topLevelItem(row - 1));
}

void CommandControls::btnDownCmdClick() {
  int row = lvCmdList->indexOfTopLevelItem(lvCmdList->currentItem());
  if (options_.commandRows) {
    const std::vector<int> rows = SelectedCommandRows();
    row = rows.empty() ? -1 : rows.front();
  }
  // The last row has nothing below it: with three commands, row 2 stops here because 2 + 1 is not
  // below 3.
  if (row < 0 || row + 1 >= CommandCount()) return;
  std::swap(rows_[static_cast<size_t>(row)], rows_[static_cast<size_t>(row + 1)]);
  FillRows();
  lvCmdList->setFocus();
  // As in btnUpCmdClick, the moved command becomes the current one again, one row further down.
  lvCmdList->setCurrentItem(lvCmdList->topLevelItem(row + 1));
}

}  // namespace grppages

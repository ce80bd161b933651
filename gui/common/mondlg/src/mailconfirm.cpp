/*
 * Edits a caller's mail confirmation settings in a dialog. The first show loads the list of reply
 * addresses and the web domain, then fills the controls from the settings; StoreInput writes the
 * controls back. Which controls are enabled depends on the main check box, on the two option boxes
 * and on what the list offers, and the click handlers work this out again after a change. They
 * read the loaded list, so loading must come first. Some settings sit in hidden controls, which
 * carry them from load to store.
 */
#include "korv/mondlg/mailconfirm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "MailMonDat.h"
#include "envdata/mailconf.h"
#include "korv/forms/dialogs.h"
#include "mondlg_util.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QRadioButton* Radio(QWidget* parent, const char* name, const char* caption) {
  auto* r = new QRadioButton(QString::fromUtf8(caption), parent);
  r->setObjectName(name);
  return r;
}

// A message row of a hidden panel: edit, two kind radios and a file button.
QWidget* MessagePanel(QWidget* parent, const char* panelName, const char* caption, QLineEdit*& edit,
                      const char* editName, QRadioButton*& optString, const char* stringName, QRadioButton*& optFile,
                      const char* fileName, QPushButton*& button, const char* buttonName) {
  // Both radios have this panel as parent. Qt makes radio buttons exclusive within one parent, so
  // the reply and web panels keep separate choices.
  auto* panel = new QWidget(parent);
  panel->setObjectName(panelName);
  auto* g = new QGridLayout(panel);
  edit = new QLineEdit(panel);
  edit->setObjectName(editName);
  edit->setMaxLength(520);
  auto* label = new QLabel(QString::fromUtf8(caption), panel);
  SetBuddy(label, edit);
  optString = Radio(panel, stringName, "文字列");
  optFile = Radio(panel, fileName, "ﾌｧｲﾙ");
  button = new QPushButton("...", panel);
  button->setObjectName(buttonName);
  g->addWidget(label, 0, 0);
  g->addWidget(edit, 0, 1);
  g->addWidget(button, 0, 2);
  g->addWidget(optString, 1, 1);
  g->addWidget(optFile, 2, 1);
  return panel;
}

// An auto-exclusive radio button cannot be unchecked by itself, so exclusivity is lifted while
// both are cleared. A kind other than 0 or 1 leaves both clear.
void SetKind(QRadioButton* text, QRadioButton* file, int kind) {
  for (QRadioButton* r : {text, file}) {
    r->setAutoExclusive(false);
    r->setChecked(false);
    r->setAutoExclusive(true);
  }
  if (kind == 0) text->setChecked(true);
  if (kind == 1) file->setChecked(true);
}

// With neither button checked the old kind is returned. A stored 2, for example, checks nothing in
// SetKind and comes back from here as 2.
int KindOf(QRadioButton* text, QRadioButton* file, int current) {
  if (text->isChecked()) return 0;
  if (file->isChecked()) return 1;
  return current;
}

}  // namespace

// settings is kept as a pointer and written through by StoreInput, so it must outlive the dialog.
TfmMailConfirm::TfmMailConfirm(TKorvMailConfirmSetting* settings, QWidget* owner)
    : TKorvOkDialog(owner), settings_(settings) {
  setObjectName("fmMailConfirm");
  setWindowTitle(QString::fromUtf8("ﾒｰﾙ開封確認"));
  auto* top = new QVBoxLayout(this);
  chkUseMailConfirm = new QCheckBox(QString::fromUtf8("通知ﾒｰﾙの開封確認を行う(&C)"), this);
  chkUseMailConfirm->setObjectName("chkUseMailConfirm");
  top->addWidget(chkUseMailConfirm);

  pnlSetting = new QWidget(this);
  pnlSetting->setObjectName("pnlSetting");
  auto* s = new QVBoxLayout(pnlSetting);
  grpReplyAddr = new QGroupBox(QString::fromUtf8("返信ﾒｰﾙによる開封確認(&R)"), pnlSetting);
  grpReplyAddr->setObjectName("grpReplyAddr");
  {
    auto* h = new QHBoxLayout(grpReplyAddr);
    cbxReplyAddr = new QComboBox(grpReplyAddr);
    cbxReplyAddr->setObjectName("cbxReplyAddr");
    cbxReplyAddr->setMinimumWidth(240);
    auto* l = new QLabel(QString::fromUtf8("受信ﾒｰﾙｱﾄﾞﾚｽ(&A):"), grpReplyAddr);
    SetBuddy(l, cbxReplyAddr);
    h->addWidget(l);
    h->addWidget(cbxReplyAddr, 1);
  }
  s->addWidget(grpReplyAddr);
  chkConfirmWeb = new QCheckBox(QString::fromUtf8("Webからの開封確認を行う(&W)"), pnlSetting);
  chkConfirmWeb->setObjectName("chkConfirmWeb");
  s->addWidget(chkConfirmWeb);
  top->addWidget(pnlSetting);

  // The controls that are not shown: their values pass through unchanged.
  chkConfirmReply = new QCheckBox(QString::fromUtf8("返信ﾒｰﾙによる開封確認(&R)"), this);
  chkConfirmReply->setObjectName("chkConfirmReply");
  chkConfirmReply->hide();
  pnlReply = MessagePanel(this, "pnlReply", "返信要求ﾒｯｾｰｼﾞ(M):", edtReplyMsg, "edtReplyMsg", optReplyMsgTypeString,
                          "optReplyMsgTypeString", optReplyMsgTypeFile, "optReplyMsgTypeFile", btnReplyMsgFile,
                          "btnReplyMsgFile");
  chkRequestMDN = new QCheckBox(QString::fromUtf8("ﾒｰﾙ通知先に開封通知を要求する(&N)"), pnlReply);
  chkRequestMDN->setObjectName("chkRequestMDN");
  // The cast relies on MessagePanel giving the panel a QGridLayout. Rows 0 to 2 are taken there,
  // so this box goes into row 3.
  static_cast<QGridLayout*>(pnlReply->layout())->addWidget(chkRequestMDN, 3, 1);
  pnlReply->hide();
  pnlWeb = MessagePanel(this, "pnlWeb", "確認要求ﾒｯｾｰｼﾞ(&T):", edtWebMsg, "edtWebMsg", optWebMsgTypeString,
                        "optWebMsgTypeString", optWebMsgTypeFile, "optWebMsgTypeFile", btnWebMsgFile,
                        "btnWebMsgFile");
  pnlWeb->hide();
  AddOkCancel(this);

  // clicked fires for user actions and not for setChecked(). LoadInput can therefore fill the
  // boxes one by one without running the handlers on a half-filled dialog.
  connect(chkUseMailConfirm, &QCheckBox::clicked, this, [this] { chkUseMailConfirmClick(); });
  connect(chkConfirmWeb, &QCheckBox::clicked, this, [this] { chkConfirmWebClick(); });
  connect(chkConfirmReply, &QCheckBox::clicked, this, [this] { chkConfirmReplyClick(); });
}

TfmMailConfirm::~TfmMailConfirm() = default;

void TfmMailConfirm::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  // A later show of the same dialog keeps what the user has entered.
  if (loaded_) return;
  try {
    FormShow();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    // Closing is put off to the event loop, so the show event can finish before the dialog is
    // rejected.
    QTimer::singleShot(0, this, [this] { reject(); });
  }
}

void TfmMailConfirm::FormShow() {
  // Set before the load, so a load that throws is not tried again on another show.
  loaded_ = true;
  list_ = std::make_unique<TKorvMailConfirmList>();
  list_->Load();
  LoadInput();
}

void TfmMailConfirm::LoadInput() {
  cbxReplyAddr->clear();
  // The empty first entry lets the user choose no address, and it is also what an empty ReplyAddr
  // matches.
  cbxReplyAddr->addItem(QString());
  for (const auto& e : *list_) cbxReplyAddr->addItem(Q(e->MailAddress));
  chkUseMailConfirm->setChecked(settings_->UseMailConfirm);
  chkConfirmReply->setChecked(settings_->ConfirmReply);
  chkConfirmWeb->setChecked(settings_->ConfirmWeb);
  chkRequestMDN->setChecked(settings_->RequestMDN);
  edtReplyMsg->setText(Q(settings_->ReplyRequestMsg));
  edtWebMsg->setText(Q(settings_->WebRequestMsg));
  SetKind(optReplyMsgTypeString, optReplyMsgTypeFile, settings_->ReplyRequestMsgType);
  SetKind(optWebMsgTypeString, optWebMsgTypeFile, settings_->WebRequestMsgType);
  // An address that is not in the list leaves the index at -1, so the box shows no selection.
  // StoreInput then writes an empty address.
  int selected = -1;
  for (int i = 0; i < cbxReplyAddr->count(); ++i)
    if (S(cbxReplyAddr->itemText(i)) == settings_->ReplyAddr) {
      selected = i;
      break;
    }
  cbxReplyAddr->setCurrentIndex(selected);

  const bool noEntries = list_->Count() == 0;
  const bool noDomain = list_->WebDomainName.empty();
  if (noEntries && noDomain) {
    // Mail confirmation is not set up.
    chkUseMailConfirm->setChecked(false);
    chkUseMailConfirm->setEnabled(false);
    SetControlsEnabled(pnlSetting, false);
    return;
  }
  if (noEntries) {
    chkConfirmReply->setEnabled(false);
    SetControlsEnabled(pnlReply, false);
  }
  if (noDomain) chkConfirmWeb->setEnabled(false);
  // setChecked() above did not emit clicked, so the handler is called directly to bring the
  // enabled states in line with the loaded values.
  chkUseMailConfirmClick();
}

void TfmMailConfirm::chkUseMailConfirmClick() {
  const bool on = chkUseMailConfirm->isChecked();
  // The panels are first switched as a whole, and the parts that lack an address or a domain are
  // switched off afterwards. In the reverse order this loop would enable them again.
  for (QWidget* w : {pnlReply, pnlWeb, pnlSetting, static_cast<QWidget*>(grpReplyAddr)}) SetControlsEnabled(w, on);
  if (list_->Count() == 0) {
    chkConfirmReply->setEnabled(false);
    SetControlsEnabled(pnlReply, false);
  }
  if (list_->WebDomainName.empty()) {
    chkConfirmWeb->setEnabled(false);
    SetControlsEnabled(pnlWeb, false);
  }
  // When the main box is off, everything has to stay disabled, so the finer rules are skipped.
  if (on) ApplyPanelRules();
}

// The reply part needs at least one address and its box checked; the web part needs a domain that
// is not blank and its box checked.
void TfmMailConfirm::ApplyPanelRules() {
  const bool reply = list_->Count() > 0 && chkConfirmReply->isChecked();
  SetControlsEnabled(pnlReply, reply);
  // Must follow the switch of the whole panel, which would otherwise override it. The file button
  // is of use only when the message comes from a file.
  if (reply) btnReplyMsgFile->setEnabled(optReplyMsgTypeFile->isChecked());
  const bool web = !korv::mondlg::TrimBlanks(std::string_view(list_->WebDomainName)).empty() &&
                   chkConfirmWeb->isChecked();
  SetControlsEnabled(pnlWeb, web);
  if (web) btnWebMsgFile->setEnabled(optWebMsgTypeFile->isChecked());
}

void TfmMailConfirm::chkConfirmWebClick() {
  // With the main box off, a change here must not enable a panel. The rules are applied later,
  // when the main box is checked.
  if (chkUseMailConfirm->isChecked()) ApplyPanelRules();
}

void TfmMailConfirm::chkConfirmReplyClick() {
  if (chkUseMailConfirm->isChecked()) ApplyPanelRules();
}

// Copies the state of hidden and disabled controls too, so switching confirmation off does not
// lose the other choices.
void TfmMailConfirm::StoreInput() {
  settings_->UseMailConfirm = chkUseMailConfirm->isChecked();
  settings_->ConfirmReply = chkConfirmReply->isChecked();
  settings_->ReplyAddr = cbxReplyAddr->currentIndex() >= 0 ? S(cbxReplyAddr->currentText()) : std::string();
  // The old kind is passed in as the fallback for the case that neither radio is checked.
  settings_->ReplyRequestMsgType = KindOf(optReplyMsgTypeString, optReplyMsgTypeFile, settings_->ReplyRequestMsgType);
  settings_->ReplyRequestMsg = S(edtReplyMsg->text());
  settings_->RequestMDN = chkRequestMDN->isChecked();
  settings_->ConfirmWeb = chkConfirmWeb->isChecked();
  settings_->WebRequestMsgType = KindOf(optWebMsgTypeString, optWebMsgTypeFile, settings_->WebRequestMsgType);
  settings_->WebRequestMsg = S(edtWebMsg->text());
}

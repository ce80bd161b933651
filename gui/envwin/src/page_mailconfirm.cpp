// The mail confirmation page: automatic deletion of the read-status
// records, the mailboxes that receive confirmation replies, and the default
// request messages of reply and web confirmation.
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "envwin_util.h"
#include "korv/envdlg/opendlg.h"
#include "korv/envwin/envdlg.h"
#include "korv/envwin/replyaddrdlg.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

namespace {

// A message that is a text or the path of a file: its two radio buttons,
// the edit and the browse button on one block.
void AddMessageRow(QWidget* parent, QGridLayout* gl, int row, const char* caption, QRadioButton*& text,
                   const char* textName, QRadioButton*& file, const char* fileName, QLineEdit*& edit,
                   const char* editName, QPushButton*& browse, const char* browseName) {
  auto* label = new QLabel(U(caption), parent);
  text = new QRadioButton(U("文字列"), parent);
  text->setObjectName(textName);
  file = new QRadioButton(U("ﾌｧｲﾙ"), parent);
  file->setObjectName(fileName);
  auto* kinds = new QHBoxLayout;
  kinds->addWidget(label);
  kinds->addStretch();
  kinds->addWidget(text);
  kinds->addWidget(file);
  // The two radio buttons of one message are a group of their own.
  auto* holder = new QWidget(parent);
  // setLayout moves the buttons from parent to holder. Radio buttons exclude each other among
  // those with the same parent widget, so the holder sets the limits of the group.
  holder->setLayout(kinds);
  kinds->setContentsMargins(0, 0, 0, 0);
  gl->addWidget(holder, row, 0, 1, 2);
  edit = new QLineEdit(parent);
  edit->setObjectName(editName);
  edit->setMaxLength(520);
  SetBuddy(label, edit);
  browse = new QPushButton(U("..."), parent);
  browse->setObjectName(browseName);
  browse->setAutoDefault(false);
  browse->setFixedWidth(28);
  // One message takes two grid rows: called with row 2, it puts caption and buttons in row 2 and
  // the edit with its browse button in row 3. Callers must keep row + 1 free.
  gl->addWidget(edit, row + 1, 0);
  gl->addWidget(browse, row + 1, 1);
}

// Empty after trimming, or (file kind) no file under the text as typed.
bool CheckMessage(QLineEdit* edit, bool fileKind, const char* emptyText) {
  const char* fault = nullptr;
  // A blank text is reported first, so the file test only runs when there is something to look up.
  if (TrimBlanks(edit->text()).isEmpty())
    fault = emptyText;
  else if (fileKind && !QFileInfo(edit->text()).isFile())
    fault = "ファイルが見つかりません";
  if (fault == nullptr) return true;
  // The focus is moved before the warning is shown, so the user is back in the faulty edit once
  // the message is closed.
  edit->setFocus();
  ShowWarningMessage(U(fault));
  return false;
}

}  // namespace

// Sets up the widgets, then their defaults, then the signals, and finally runs the state handlers
// once by hand, so the page is consistent even before it is loaded.
void TfmEnvDlg::BuildMailConfirmPage() {
  QWidget* sheet = Page(EnvPage::MailConfirm);
  auto* layout = new QVBoxLayout(sheet);

  auto* grpDel = new QGroupBox(U("開封状況ﾌｧｲﾙのﾒﾝﾃﾅﾝｽ(&C)"), sheet);
  auto* dl = new QHBoxLayout(grpDel);
  chkAutoDeleteMConfRec = new QCheckBox(U("開封状況情報を自動削除する(&E)"), grpDel);
  chkAutoDeleteMConfRec->setObjectName("chkAutoDeleteMConfRec");
  edtMConfDelNum = new QLineEdit(grpDel);
  edtMConfDelNum->setObjectName("edtMConfDelNum");
  edtMConfDelNum->setMaxLength(3);
  SetDigitsWidth(edtMConfDelNum, 3);
  // The range of 1 to 100 is the same one that CheckMailConfirmPage demands of the edit; change
  // both together.
  udMConfDelNum = AttachUpDown(edtMConfDelNum, "udMConfDelNum", 1, 100);
  cbxMConfDelInterval = new QComboBox(grpDel);
  cbxMConfDelInterval->setObjectName("cbxMConfDelInterval");
  cbxMConfDelInterval->addItems({U("日前"), U("週前"), U("月前")});
  lbMConfDelComment = new QLabel(U("の"), grpDel);
  lbMConfDelComment->setObjectName("lbMConfDelComment");
  cbxMConfDelType = new QComboBox(grpDel);
  cbxMConfDelType->setObjectName("cbxMConfDelType");
  cbxMConfDelType->addItems({U("開封済みの情報を削除する"), U("全ての情報を削除する")});
  dl->addWidget(chkAutoDeleteMConfRec);
  dl->addWidget(edtMConfDelNum);
  dl->addWidget(udMConfDelNum);
  dl->addWidget(cbxMConfDelInterval);
  dl->addWidget(lbMConfDelComment);
  dl->addWidget(cbxMConfDelType);
  dl->addStretch();
  layout->addWidget(grpDel);
  // The form's defaults, before anything is loaded.
  SetUpDown(edtMConfDelNum, udMConfDelNum, 100);
  cbxMConfDelInterval->setCurrentIndex(1);
  cbxMConfDelType->setCurrentIndex(0);
  cbxMConfDelType->setEnabled(false);

  auto* grpReply = new QGroupBox(U("返信ﾒｰﾙによる開封確認設定(&R)"), sheet);
  auto* rl = new QGridLayout(grpReply);
  auto* listLabel = new QLabel(U("受信ﾒｰﾙｱﾄﾞﾚｽ一覧(&L):"), grpReply);
  lvRecvMailAddr = MakeReportList(grpReply, "lvRecvMailAddr", {{"ﾒｰﾙｱﾄﾞﾚｽ", 300}});
  SetBuddy(listLabel, lvRecvMailAddr);
  rl->addWidget(listLabel, 0, 0, 1, 2);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(lvRecvMailAddr, 1);
  auto* bl = new QVBoxLayout;
  auto button = [&](QPushButton*& b, const char* name, const char* text) {
    b = new QPushButton(U(text), grpReply);
    b->setObjectName(name);
    b->setAutoDefault(false);
    bl->addWidget(b);
  };
  button(btnRecvMailAddrProp, "btnRecvMailAddrProp", "プロパティ(&P)");
  button(btnRecvMailAddrAdd, "btnRecvMailAddrAdd", "追加(&N)");
  button(btnRecvMailAddrDelete, "btnRecvMailAddrDelete", "削除(&D)");
  bl->addStretch();
  listRow->addLayout(bl);
  rl->addLayout(listRow, 1, 0, 1, 2);
  AddMessageRow(grpReply, rl, 2, "標準の返信要求ﾒｯｾｰｼﾞ(&M):", optReplyMsgTypeString, "optReplyMsgTypeString",
                optReplyMsgTypeFile, "optReplyMsgTypeFile", edtReplyReqMsg, "edtReplyReqMsg", btnReplyMsgFile,
                "btnReplyMsgFile");
  layout->addWidget(grpReply, 1);

  auto* grpWeb = new QGroupBox(U("WEBからの開封確認設定(&W)"), sheet);
  auto* wl = new QGridLayout(grpWeb);
  auto* domainLabel = new QLabel(U("ﾄﾞﾒｲﾝ名(&U):"), grpWeb);
  edtDomainName = new QLineEdit(grpWeb);
  edtDomainName->setObjectName("edtDomainName");
  edtDomainName->setMaxLength(256);
  SetBuddy(domainLabel, edtDomainName);
  wl->addWidget(domainLabel, 0, 0, 1, 2);
  wl->addWidget(edtDomainName, 1, 0, 1, 2);
  AddMessageRow(grpWeb, wl, 2, "標準の確認要求ﾒｯｾｰｼﾞ(&B):", optWebMsgTypeString, "optWebMsgTypeString",
                optWebMsgTypeFile, "optWebMsgTypeFile", edtWebRequestMsg, "edtWebRequestMsg", btnWebMsgFile,
                "btnWebMsgFile");
  layout->addWidget(grpWeb);

  // Both message browse buttons share this hook and therefore lastOpenFile_: a file chosen for one
  // message is where the next dialog starts, for either of them. Cancel returns an empty path and
  // leaves the remembered file alone.
  ChooseOpenFile = [this](const QString& title, const char* filter) {
    TKorvSingleOpenDlg dlg(this, "dlgOpen", title, filter);
    if (!dlg.Execute(lastOpenFile_)) return QString();
    lastOpenFile_ = dlg.FileName;
    return dlg.FileName;
  };
  // clicked is emitted for the user's action but not for setChecked, so code that sets this box or
  // the radio buttons must call the matching handler itself, as LoadMailConfirmPage does.
  connect(chkAutoDeleteMConfRec, &QCheckBox::clicked, this, [this] { chkAutoDeleteMConfRecClick(); });
  connect(lvRecvMailAddr, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateRecvMailAddrButtons(); });
  connect(lvRecvMailAddr, &QTreeWidget::itemDoubleClicked, this, [this] { btnRecvMailAddrPropClick(); });
  connect(btnRecvMailAddrProp, &QPushButton::clicked, this, [this] { btnRecvMailAddrPropClick(); });
  connect(btnRecvMailAddrAdd, &QPushButton::clicked, this, [this] { btnRecvMailAddrAddClick(); });
  connect(btnRecvMailAddrDelete, &QPushButton::clicked, this, [this] { btnRecvMailAddrDeleteClick(); });
  for (QRadioButton* b : {optReplyMsgTypeString, optReplyMsgTypeFile})
    connect(b, &QRadioButton::clicked, this, [this] { OnReplyMsgTypeClick(); });
  for (QRadioButton* b : {optWebMsgTypeString, optWebMsgTypeFile})
    connect(b, &QRadioButton::clicked, this, [this] { OnWebMsgTypeClick(); });
  connect(btnReplyMsgFile, &QPushButton::clicked, this, [this] {
    const QString path = ChooseOpenFile(U("返信要求メッセージファイルの指定"), "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
    // A cancelled dialog gives an empty path, and the message typed so far is kept.
    if (!path.isEmpty()) edtReplyReqMsg->setText(path);
  });
  connect(btnWebMsgFile, &QPushButton::clicked, this, [this] {
    const QString path = ChooseOpenFile(U("WEB確認メッセージファイルの指定"), "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
    if (!path.isEmpty()) edtWebRequestMsg->setText(path);
  });
  // Nothing is checked yet, so these calls disable the deletion settings and both browse buttons
  // until loading or a click says otherwise.
  chkAutoDeleteMConfRecClick();
  OnReplyMsgTypeClick();
  OnWebMsgTypeClick();
  UpdateRecvMailAddrButtons();

  SetPageRoutines(EnvPage::MailConfirm, {.load = [this] { LoadMailConfirmPage(); },
                                         .validate = [this] { return CheckMailConfirmPage(); },
                                         .store = [this] { StoreMailConfirmPage(); }});
}

void TfmEnvDlg::chkAutoDeleteMConfRecClick() {
  const bool on = chkAutoDeleteMConfRec->isChecked();
  // The widgets are of different classes, so the list type is spelled out; a plain braced list
  // could not deduce a common QWidget pointer.
  for (QWidget* w : std::initializer_list<QWidget*>{edtMConfDelNum, udMConfDelNum, cbxMConfDelInterval,
                                                    lbMConfDelComment, cbxMConfDelType})
    w->setEnabled(on);
}

// The browse button is usable only for the file kind. The text in the edit stays when the kind
// changes, since both kinds share the one edit.
void TfmEnvDlg::OnReplyMsgTypeClick() { btnReplyMsgFile->setEnabled(optReplyMsgTypeFile->isChecked()); }

void TfmEnvDlg::OnWebMsgTypeClick() { btnWebMsgFile->setEnabled(optWebMsgTypeFile->isChecked()); }

// Called by hand after loading, adding and deleting as well as from the selection signal, so the
// buttons fit the list whichever way it changed.
void TfmEnvDlg::UpdateRecvMailAddrButtons() {
  const bool selected = SelectedRow(lvRecvMailAddr) != nullptr;
  btnRecvMailAddrProp->setEnabled(selected);
  btnRecvMailAddrDelete->setEnabled(selected);
  btnRecvMailAddrAdd->setEnabled(true);
}

void TfmEnvDlg::LoadMailConfirmPage() {
  const TKorvMailConfirmList& mc = *option_->MailConfirm;
  chkAutoDeleteMConfRec->setChecked(mc.AutoDeleteMConfRec);
  SetUpDown(edtMConfDelNum, udMConfDelNum, mc.AutoDeleteNumber);
  // Stored numbers outside the choices are pulled to the nearest one, so the box always shows an
  // entry: 7 selects the third and -1 the first. Storing the page then writes the corrected
  // number.
  cbxMConfDelInterval->setCurrentIndex(std::clamp(mc.AutoDeleteInterval, 0, 2));
  cbxMConfDelType->setCurrentIndex(std::clamp(mc.AutoDeleteType, 0, 1));
  // setChecked above emits no clicked signal, so the dependent widgets are updated here.
  chkAutoDeleteMConfRecClick();

  lvRecvMailAddr->setUpdatesEnabled(false);
  lvRecvMailAddr->clear();
  for (int i = 0; i < mc.Count(); ++i) {
    TKorvMailConfirmEntry* entry = mc.Get(i);
    auto* row = new QTreeWidgetItem(lvRecvMailAddr);
    // The row only points at the entry, which stays in the option's list. Edit and delete find
    // their entry through this pointer and not through the row number.
    SetRowData(row, entry);
    row->setText(0, Q(entry->MailAddress));
  }
  lvRecvMailAddr->setUpdatesEnabled(true);
  UpdateRecvMailAddrButtons();

  edtReplyReqMsg->setText(Q(mc.ReplyRequestMsg));
  // A type other than 0 or 1 checks neither button here. If none is checked when the page is
  // stored, StoreMailConfirmPage leaves the type as it was.
  if (mc.ReplyRequestMsgType == 0) optReplyMsgTypeString->setChecked(true);
  if (mc.ReplyRequestMsgType == 1) optReplyMsgTypeFile->setChecked(true);
  OnReplyMsgTypeClick();
  edtDomainName->setText(Q(mc.WebDomainName));
  edtWebRequestMsg->setText(Q(mc.WebRequestMsg));
  if (mc.WebRequestMsgType == 0) optWebMsgTypeString->setChecked(true);
  if (mc.WebRequestMsgType == 1) optWebMsgTypeFile->setChecked(true);
  OnWebMsgTypeClick();
}

// Settings are checked only where they matter, and the first fault ends the check. The deletion
// number counts only while automatic deletion is on.
bool TfmEnvDlg::CheckMailConfirmPage() {
  if (chkAutoDeleteMConfRec->isChecked() &&
      !CheckIntegerRange(edtMConfDelNum, 1, 100, "自動削除間隔には %d - %dの値を指定して下さい"))
    return false;
  // The reply message is required only when at least one receiving address is listed.
  if (lvRecvMailAddr->topLevelItemCount() > 0 &&
      !CheckMessage(edtReplyReqMsg, optReplyMsgTypeFile->isChecked(), "標準の返信要求メッセージを指定してください"))
    return false;
  // A blank domain name ends the check with success, so the web message may then be empty or name
  // a file that does not exist.
  if (TrimBlanks(edtDomainName->text()).isEmpty()) return true;
  return CheckMessage(edtWebRequestMsg, optWebMsgTypeFile->isChecked(), "標準のWEB確認メッセージを指定してください");
}

// Writes the single settings only. The addresses are already in the list, because adding, editing
// and deleting change it directly.
void TfmEnvDlg::StoreMailConfirmPage() {
  TKorvMailConfirmList& mc = *option_->MailConfirm;
  mc.AutoDeleteMConfRec = chkAutoDeleteMConfRec->isChecked();
  // The number is taken from the spin control, not parsed from the edit that the check looks at,
  // so the two have to stay linked by AttachUpDown.
  mc.AutoDeleteNumber = udMConfDelNum->value();
  mc.AutoDeleteInterval = cbxMConfDelInterval->currentIndex();
  mc.AutoDeleteType = cbxMConfDelType->currentIndex();
  if (optReplyMsgTypeString->isChecked()) mc.ReplyRequestMsgType = 0;
  if (optReplyMsgTypeFile->isChecked()) mc.ReplyRequestMsgType = 1;
  // The message is saved as typed, without trimming, in one field for both kinds; the type decides
  // whether it is read as a text or as a path.
  mc.ReplyRequestMsg = S(edtReplyReqMsg->text());
  mc.WebDomainName = S(edtDomainName->text());
  if (optWebMsgTypeString->isChecked()) mc.WebRequestMsgType = 0;
  if (optWebMsgTypeFile->isChecked()) mc.WebRequestMsgType = 1;
  mc.WebRequestMsg = S(edtWebRequestMsg->text());
}

// Shared by add and properties. True means the dialog was accepted; a null entry opens no dialog
// and counts as cancelled.
bool TfmEnvDlg::EditRecvMailAddr(TKorvMailConfirmEntry* entry) {
  if (entry == nullptr) return false;
  TfmReplyAddrDlg dlg(this, entry);
  return dlg.exec() == QDialog::Accepted;
}

void TfmEnvDlg::btnRecvMailAddrPropClick() {
  QTreeWidgetItem* row = SelectedRow(lvRecvMailAddr);
  auto* entry = RowData<TKorvMailConfirmEntry>(row);
  // The row text is refreshed only after OK. The focus returns to the list in either case, so the
  // keyboard can be used on.
  if (entry != nullptr && EditRecvMailAddr(entry)) row->setText(0, Q(entry->MailAddress));
  lvRecvMailAddr->setFocus();
}

void TfmEnvDlg::btnRecvMailAddrAddClick() {
  TKorvMailConfirmList& mc = *option_->MailConfirm;
  // The new entry belongs to this pointer until it is accepted. On Cancel it is freed on return,
  // and the list never sees it.
  auto entry = std::make_unique<TKorvMailConfirmEntry>();
  if (EditRecvMailAddr(entry.get())) {
    // Add takes over the ownership and entry is empty after the move, so the row must be made from
    // the pointer that Add returns.
    TKorvMailConfirmEntry* added = mc.Add(std::move(entry));
    auto* row = new QTreeWidgetItem(lvRecvMailAddr);
    SetRowData(row, added);
    row->setText(0, Q(added->MailAddress));
    SelectRow(lvRecvMailAddr, row);
  }
  lvRecvMailAddr->setFocus();
  UpdateRecvMailAddrButtons();
}

void TfmEnvDlg::btnRecvMailAddrDeleteClick() {
  QTreeWidgetItem* row = SelectedRow(lvRecvMailAddr);
  if (row == nullptr) return;
  if (!ShowConfirmMessage(U("%1の受信メールアドレスを削除してよろしいですか?").arg(row->text(0)), false)) return;
  TKorvMailConfirmList& mc = *option_->MailConfirm;
  // The entry and the row index are read before the row is deleted, since neither can be had from
  // it afterwards.
  auto* entry = RowData<TKorvMailConfirmEntry>(row);
  const int index = lvRecvMailAddr->indexOfTopLevelItem(row);
  // The row goes before the entry, so at no time does a row in the tree point at an entry that has
  // left the list.
  delete row;
  // The position is searched by entry and not taken from the row number; an entry that is not
  // found deletes nothing.
  if (const int at = mc.IndexOf(entry); at >= 0) mc.Delete(at);
  const int count = lvRecvMailAddr->topLevelItemCount();
  // After the last of three rows is deleted, index is 2 and count is 2, so min(2, 1) selects row
  // 1. An emptied list passes null instead of a row.
  SelectRow(lvRecvMailAddr, count == 0 ? nullptr : lvRecvMailAddr->topLevelItem(std::min(index, count - 1)));
  UpdateRecvMailAddrButtons();
}

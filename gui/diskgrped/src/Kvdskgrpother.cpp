// The other page of the group editor: mail to fixed destinations and the
// Messenger message, each switched on for all or for chosen occasions.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/mailprop.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::Q;
using korv::mondlg::S;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Occasion boxes of one medium: rows threshold, level 3, 2, 1; reach left.
QGroupBox* OccasionBoxes(QWidget* parent, const char* prefix, const char* labelPrefix, QCheckBox* (&boxes)[8],
                         QLabel* (&labels)[4]) {
  auto* g = new QGroupBox(U("通知契機"), parent);
  auto* grid = new QGridLayout(g);
  const char* rowNames[] = {"しきい値:", "ﾚﾍﾞﾙ1:", "ﾚﾍﾞﾙ2:", "ﾚﾍﾞﾙ3:"};
  int row = 0;
  // The threshold row comes first, then the levels downwards. labels and rowNames are indexed by
  // level and not by row, so the display order can change without touching them.
  for (int level : {0, 3, 2, 1}) {
    labels[level] = new QLabel(U(rowNames[level]), g);
    labels[level]->setObjectName(QString("%1%2").arg(labelPrefix).arg(level));
    grid->addWidget(labels[level], row, 0);
    for (bool reach : {true, false}) {
      // Two places for each level, reaching before returning: the threshold has 0 and 1, level 3
      // has 6 and 7. LoadOtherPage and StoreOtherPage use the same number for Levels.Item, so this
      // formula also decides which stored flag a box stands for.
      const int i = 2 * level + (reach ? 0 : 1);
      boxes[i] = new QCheckBox(reach ? U("監視値到達時に通知") : U("監視値以前に戻った時に通知する"), g);
      // Gives names such as cbxMailLev3Rch and cbxMailLev0Rtn.
      boxes[i]->setObjectName(QString("%1%2%3").arg(prefix).arg(level).arg(reach ? "Rch" : "Rtn"));
      grid->addWidget(boxes[i], row, reach ? 1 : 2);
    }
    ++row;
  }
  return g;
}

// Returns false so that a check can end with it. Unlike the helper in CheckGeneralPage it needs a
// widget, as w is used without a test.
bool Refuse(QWidget* w, const QString& text) {
  w->setFocus(Qt::OtherFocusReason);
  ShowWarningMessage(text);
  return false;
}

}  // namespace

void TfmDskMonGrp::BuildOther() {
  tabOther = new QWidget;
  tabOther->setObjectName("tabOther");
  Page->addTab(tabOther, U("その他"));
  auto* v = new QVBoxLayout(tabOther);
  chkSendMail = new QCheckBox(U("ﾒｰﾙに発信(&M):"), tabOther);
  chkSendMail->setObjectName("chkSendMail");
  v->addWidget(chkSendMail);
  // Parent of the controls that depend on chkSendMail. The check box itself stays outside;
  // UpdateOtherControls switches the controls one by one and not through this widget.
  mailPart_ = new QWidget(tabOther);
  auto* mh = new QHBoxLayout(mailPart_);
  mh->setContentsMargins(0, 0, 0, 0);
  auto* ml = new QVBoxLayout;
  lvMailList = new QTreeWidget(mailPart_);
  lvMailList->setObjectName("lvMailList");
  ml->addWidget(BuddyLabel(U("宛先一覧(&L)"), lvMailList, mailPart_));
  lvMailList->setRootIsDecorated(false);
  lvMailList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvMailList->setSelectionMode(QAbstractItemView::SingleSelection);
  lvMailList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvMailList->setHeaderLabels({U("宛先"), U("ﾌｧｲﾙ")});
  ml->addWidget(lvMailList);
  auto* mb = new QHBoxLayout;
  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(U(text), mailPart_);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  btnMailProp = button("btnMailProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)");
  btnMailAdd = button("btnMailAdd", "追加(&A)");
  btnMailDel = button("btnMailDel", "削除(&D)");
  mb->addWidget(btnMailProp);
  mb->addWidget(btnMailAdd);
  mb->addWidget(btnMailDel);
  ml->addLayout(mb);
  mh->addLayout(ml, 1);
  auto* mr = new QVBoxLayout;
  cbxMailAllNotify = new QCheckBox(U("全て通知する"), mailPart_);
  cbxMailAllNotify->setObjectName("cbxMailAllNotify");
  mr->addWidget(cbxMailAllNotify);
  mr->addWidget(OccasionBoxes(mailPart_, "cbxMailLev", "lbMailLev", cbxMailLev, lbMailLev));
  mh->addLayout(mr, 1);
  v->addWidget(mailPart_);

  chkMsgSend = new QCheckBox(U("Messengerｻｰﾋﾞｽで通知を行う(&S):"), tabOther);
  chkMsgSend->setObjectName("chkMsgSend");
  v->addWidget(chkMsgSend);
  msgPart_ = new QWidget(tabOther);
  auto* sh = new QHBoxLayout(msgPart_);
  sh->setContentsMargins(0, 0, 0, 0);
  auto* sl = new QVBoxLayout;
  edtMsgSend = new QLineEdit(msgPart_);
  edtMsgSend->setObjectName("edtMsgSend");
  sl->addWidget(BuddyLabel(U("宛先(&R):"), edtMsgSend, msgPart_));
  edtMsgSend->setMaxLength(256);
  sl->addWidget(edtMsgSend);
  sl->addStretch(1);
  sh->addLayout(sl, 1);
  auto* sr = new QVBoxLayout;
  cbxMsgAllNotify = new QCheckBox(U("全て通知する"), msgPart_);
  cbxMsgAllNotify->setObjectName("cbxMsgAllNotify");
  sr->addWidget(cbxMsgAllNotify);
  sr->addWidget(OccasionBoxes(msgPart_, "cbxMsgLev", "lbMsgLev", cbxMsgLev, lbMsgLev));
  sh->addLayout(sr, 1);
  v->addWidget(msgPart_);
  v->addStretch(1);

  // The four boxes share one handler, which works out the state of the whole page afresh and need
  // not know which box was clicked.
  for (QCheckBox* c : {chkSendMail, cbxMailAllNotify, chkMsgSend, cbxMsgAllNotify})
    connect(c, &QCheckBox::clicked, this, [this] { UpdateOtherControls(); });
  connect(btnMailAdd, &QPushButton::clicked, this, [this] { btnMailAddClick(); });
  connect(btnMailProp, &QPushButton::clicked, this, [this] { btnMailPropClick(); });
  connect(btnMailDel, &QPushButton::clicked, this, [this] { btnMailDelClick(); });
  connect(lvMailList, &QTreeWidget::itemDoubleClicked, this, [this] { btnMailPropClick(); });
}

// Appends to both the list and mailRows_, so it expects them empty. Row n of lvMailList always
// belongs to mailRows_[n]; the add, properties and delete handlers keep that pairing, and the list
// must not be sorted on its own.
void TfmDskMonGrp::FillMailList() {
  for (int i = 0; i < group_->MailList.Count(); ++i) {
    auto entry = std::make_unique<TKorvNotifyMail>();
    // The page works on copies. Changes and deletions reach group_ only through StoreOtherPage, so
    // cancelling leaves its mail list as it was.
    entry->Assign(*group_->MailList.Get(i));
    new QTreeWidgetItem(lvMailList, {Q(entry->Address), Q(entry->MessageFile)});
    mailRows_.push_back(std::move(entry));
  }
}

void TfmDskMonGrp::LoadOtherPage() {
  // List and entries are emptied together, otherwise the rows would no longer match mailRows_.
  lvMailList->clear();
  mailRows_.clear();
  FillMailList();
  cbxMailAllNotify->setChecked(group_->Levels.NotifyMailAll);
  // The check box arrays have eight places, so kCount must not be larger.
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    cbxMailLev[i]->setChecked(group_->Levels.Item(i).NotifyMail);
    cbxMsgLev[i]->setChecked(group_->Levels.Item(i).NotifyMsg);
  }
  chkSendMail->setChecked(group_->UseMail);
  edtMsgSend->setText(Q(group_->MessengerTo));
  chkMsgSend->setChecked(group_->UseMessenger);
  cbxMsgAllNotify->setChecked(group_->Levels.NotifyMsgAll);
  // setChecked does not emit clicked, so the enabled states have to be worked out here, once all
  // boxes are set.
  UpdateOtherControls();
}

// Derives the enabled state from the four main boxes alone and changes no tick. Disabled boxes
// keep their ticks, so switching mail off and on again brings back the same choice.
void TfmDskMonGrp::UpdateOtherControls() {
  const bool mail = chkSendMail->isChecked(), msg = chkMsgSend->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(lvMailList), static_cast<QWidget*>(btnMailProp),
                     static_cast<QWidget*>(btnMailAdd), static_cast<QWidget*>(btnMailDel),
                     static_cast<QWidget*>(cbxMailAllNotify)})
    w->setEnabled(mail);
  for (QWidget* w : {static_cast<QWidget*>(edtMsgSend), static_cast<QWidget*>(cbxMsgAllNotify)}) w->setEnabled(msg);
  // Single occasions can be chosen only if the medium is on and "all" is off. With mail on and
  // "all" ticked, the destination list is enabled but the eight boxes and their labels are not.
  const bool mailEach = mail && !cbxMailAllNotify->isChecked(), msgEach = msg && !cbxMsgAllNotify->isChecked();
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    cbxMailLev[i]->setEnabled(mailEach);
    cbxMsgLev[i]->setEnabled(msgEach);
  }
  for (int level = 0; level < 4; ++level) {
    lbMailLev[level]->setEnabled(mailEach);
    lbMsgLev[level]->setEnabled(msgEach);
  }
}

void TfmDskMonGrp::btnMailAddClick() {
  // The dialog gets an entry that is in no list yet. On cancel it is simply dropped, and neither
  // the list nor mailRows_ has changed.
  auto entry = std::make_unique<TKorvNotifyMail>();
  TfmMailProp dlg(this, entry.get());
  if (dlg.exec() != QDialog::Accepted) return;
  new QTreeWidgetItem(lvMailList, {Q(entry->Address), Q(entry->MessageFile)});
  // Appended at the end like the row above, which keeps the two in step.
  mailRows_.push_back(std::move(entry));
}

void TfmDskMonGrp::btnMailPropClick() {
  QTreeWidgetItem* row = lvMailList->currentItem();
  // An item can be the current one without being selected, for instance after the selection was
  // cleared, so both are tested.
  if (!row || !row->isSelected()) return;
  const int at = lvMailList->indexOfTopLevelItem(row);
  // The dialog is given the page's own entry, not the one in group_. The row texts are copies and
  // have to be refreshed after it is accepted.
  TfmMailProp dlg(this, mailRows_[static_cast<size_t>(at)].get());
  if (dlg.exec() != QDialog::Accepted) return;
  row->setText(0, Q(mailRows_[static_cast<size_t>(at)]->Address));
  row->setText(1, Q(mailRows_[static_cast<size_t>(at)]->MessageFile));
}

void TfmDskMonGrp::btnMailDelClick() {
  QTreeWidgetItem* row = lvMailList->currentItem();
  if (!row || !row->isSelected()) return;
  // The position must be taken while the row is still in the list. Deleting row 1 of three removes
  // mailRows_[1], and the former row 2 moves to 1 on both sides.
  const int at = lvMailList->indexOfTopLevelItem(row);
  mailRows_.erase(mailRows_.begin() + at);
  // Destroying a QTreeWidgetItem also takes it out of its tree, so no separate removal is needed.
  delete row;
}

// A medium that is switched on needs "all" or at least one occasion, and mail needs a destination
// as well. What belongs to a medium that is switched off is not checked.
bool TfmDskMonGrp::CheckOtherPage() {
  auto none = [](QCheckBox* const (&boxes)[8]) {
    for (QCheckBox* b : boxes)
      if (b->isChecked()) return false;
    return true;
  };
  // The focus goes to the add button, which is enabled whenever chkSendMail is ticked.
  if (chkSendMail->isChecked() && lvMailList->topLevelItemCount() == 0)
    return Refuse(btnMailAdd, U("メール宛先を指定して下さい"));
  if (chkSendMail->isChecked() && !cbxMailAllNotify->isChecked() && none(cbxMailLev))
    return Refuse(cbxMailAllNotify, U("メールに発信する%1").arg(U("通知契機を選択して下さい")));
  if (chkMsgSend->isChecked() && !cbxMsgAllNotify->isChecked() && none(cbxMsgLev))
    return Refuse(cbxMsgAllNotify, U("Messengerサービスで通知を行う%1").arg(U("通知契機を選択して下さい")));
  return true;
}

// Stores the destinations and ticks even for a medium that is switched off, so they are there when
// the group is opened again and the medium is switched on.
void TfmDskMonGrp::StoreOtherPage() {
  TKorvDiskcapmonGrp& g = *group_;
  g.UseMail = chkSendMail->isChecked();
  // Emptied first, because an OK that failed later may already have filled it; a second OK would
  // otherwise double the entries.
  g.MailList.FreeAll();
  for (const auto& row : mailRows_) {
    auto entry = std::make_unique<TKorvNotifyMail>();
    // Copied and not moved, so mailRows_ still matches the visible rows if saving fails and the
    // dialog stays open.
    entry->Assign(*row);
    g.MailList.Add(std::move(entry));
  }
  g.Levels.NotifyMailAll = cbxMailAllNotify->isChecked();
  g.MessengerTo = S(edtMsgSend->text());
  g.UseMessenger = chkMsgSend->isChecked();
  g.Levels.NotifyMsgAll = cbxMsgAllNotify->isChecked();
  // The single occasions are stored as ticked even if "all" is set, which is what lets
  // LoadOtherPage show them again.
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    g.Levels.Item(i).NotifyMail = cbxMailLev[i]->isChecked();
    g.Levels.Item(i).NotifyMsg = cbxMsgLev[i]->isChecked();
  }
}

// The net page of the group editor and the own net setting of an occasion.
#include "korv/diskgrped/Kvdsklevnet.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/netnotify.h"
#include "korv/mondlg/requesttarget.h"
#include "korv/mondlg/qtext.h"
#include "monhelper.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

QLineEdit* NamedEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

// Buttons of these forms never take Enter: OK is the one default.
QPushButton* NamedButton(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

constexpr char kNetIdText[] = "連絡網IDには0001 - 9998の数値を指定して下さい";

// The widget may be null, in which case only the message is shown. The result is false in every
// case, so checks can return it directly.
bool Refuse(QWidget* w, const QString& text) {
  if (w) w->setFocus(Qt::OtherFocusReason);
  ShowWarningMessage(text);
  return false;
}

// The selection dialog starts from the IDs already in the box, and its result replaces the whole
// text on acceptance only.
void PickNets(QWidget* owner, QLineEdit* edit) {
  TfmNetIDList dlg(owner, S(edit->text()), 0);
  if (dlg.exec() == QDialog::Accepted) edit->setText(Q(dlg.Selection));
}

void PickUserInfo(QWidget* owner, QLineEdit* edit) {
  TKorvUserInfoDlg dlg(owner);
  if (dlg.Execute() && !dlg.Files().empty()) edit->setText(Q(JoinWithPlus(dlg.Files())));
}

// The net fields an occasion may set for itself.
template <class From, class To>
void CopyOwnNet(const From& from, To& to) {
  // Used in both directions by OnNetEachSet, from the block to a scratch group and back. A field
  // that an occasion may set must be listed here, or its edits are lost on the way back. The
  // sender address and port are not copied, because they exist once for the group.
  to.NetIDList = from.NetIDList;
  to.NetNotifyID = from.NetNotifyID;
  to.NetUserInfoType = from.NetUserInfoType;
  to.NetUserInfo = from.NetUserInfo;
  to.NetConfirm = from.NetConfirm;
  to.UseNetSetting = from.UseNetSetting;
  to.NetTelMsg = from.NetTelMsg;
  to.NetBellMsg = from.NetBellMsg;
  to.NetBellMsgType = from.NetBellMsgType;
  to.NetMessage = from.NetMessage;
  to.NetMailAttach = from.NetMailAttach;
  to.NetMailAttachFile = from.NetMailAttachFile;
  to.NetMailCompressAttachFile = from.NetMailCompressAttachFile;
  to.NetBoardMsg = from.NetBoardMsg;
  to.NetBoardMsgType = from.NetBoardMsgType;
  to.NetFaxMsg = from.NetFaxMsg;
  to.Desktop.Assign(from.Desktop);
}

}  // namespace

namespace diskgrped {

// Builds four tabs with two occasions each and fills the caller's arrays. Tabs are indexed by
// level, while the other arrays use the block index 2 * level, plus 1 for the return case. The
// return case of level 3 is therefore block 7, and with prefix "CmdLev" its tick box is named
// "cbxCmdLev3Rtn".
void BuildOccasionTabs(QTabWidget* page, const char* tabPrefix, const char* prefix, const QString& eachText,
                       QWidget* tabs[4], QCheckBox* boxes[8], QRadioButton* def[8], QRadioButton* each[8],
                       QPushButton* buttons[8]) {
  const char* tabNames[] = {"しきい値", "ﾚﾍﾞﾙ1", "ﾚﾍﾞﾙ2", "ﾚﾍﾞﾙ3"};
  // This is the order on screen. The arrays stay indexed by level, so the position of a tab in the
  // page must not be taken for its level.
  for (int level : {0, 3, 2, 1}) {
    // Created without a parent, because addTab hands the page over to the tab widget.
    auto* tab = new QWidget;
    tab->setObjectName(QString("%1%2").arg(tabPrefix).arg(level));
    tabs[level] = tab;
    page->addTab(tab, U(tabNames[level]));
    auto* th = new QHBoxLayout(tab);
    for (bool reach : {true, false}) {
      const int i = 2 * level + (reach ? 0 : 1);
      const QString name = QString("%1%2%3").arg(prefix).arg(level).arg(reach ? "Rch" : "Rtn");
      // A group box for each occasion also keeps the radio buttons apart: auto-exclusive buttons
      // exclude each other only under the same parent. In one shared parent, all the choices on a
      // tab would act as a single group.
      auto* box = new QGroupBox(tab);
      auto* bv = new QVBoxLayout(box);
      boxes[i] = new QCheckBox(reach ? U("監視値到達時に通知") : U("監視値以前に戻った時に通知する"), box);
      boxes[i]->setObjectName("cbx" + name);
      def[i] = new QRadioButton(U("標準設定にて通知"), box);
      def[i]->setObjectName("opt" + name + "Def");
      each[i] = new QRadioButton(eachText, box);
      each[i]->setObjectName("opt" + name + "Each");
      buttons[i] = new QPushButton(U("個別設定画面表示"), box);
      buttons[i]->setObjectName("btn" + name);
      buttons[i]->setAutoDefault(false);
      for (QWidget* w : {static_cast<QWidget*>(boxes[i]), static_cast<QWidget*>(def[i]),
                         static_cast<QWidget*>(each[i]), static_cast<QWidget*>(buttons[i])})
        bv->addWidget(w);
      th->addWidget(box);
    }
  }
}

// Turns a step in screen order into a block index, so that messages follow the tabs. Steps 0 to 7
// give blocks 0, 1, 6, 7, 4, 5, 2, 3. The step must stay within 0 to 7, or kLevel is read out of
// bounds.
int WalkToBlock(int walk) {
  static constexpr int kLevel[] = {0, 3, 2, 1};
  return 2 * kLevel[walk / 2] + walk % 2;
}

// Blank text is refused before splitting, so a missing ID gets the same message as a malformed
// one. The first ID that fails the pattern ends the check.
bool CheckNetIds(QLineEdit* edtNetID) {
  if (TrimBlanks(S(edtNetID->text())).empty()) return Refuse(edtNetID, U(kNetIdText));
  for (const std::string& id : KorvSplitCommaText(S(edtNetID->text())))
    if (!IsValidNetIdPattern(id)) return Refuse(edtNetID, U(kNetIdText));
  return true;
}

// The notify ID is optional, but only when the box is truly empty. The text is not trimmed, so a
// single space is refused, as is a short entry such as "12".
bool CheckNotifyId(QLineEdit* edtNetNotifyID) {
  const std::string id = S(edtNetNotifyID->text());
  if (!id.empty() && !IsFourDigitText(id)) return Refuse(edtNetNotifyID, U("通知IDは半角数字４桁で指定してください"));
  return true;
}

// Applies only when the user information names a file; callers test optUIFile first, because free
// text need not be a valid file name.
bool CheckUserInfoFile(QLineEdit* edtUserInfo) {
  if (PathContainsReservedName(TrimBlanks(S(edtUserInfo->text()))))
    return Refuse(edtUserInfo, U("このファイル名は指定できません"));
  if (!CheckFileControl(edtUserInfo)) {
    edtUserInfo->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return true;
}

}  // namespace diskgrped

void TfmDskMonGrp::BuildNet() {
  tabNet = new QWidget;
  tabNet->setObjectName("tabNet");
  Page->addTab(tabNet, U("連絡網"));
  auto* v = new QVBoxLayout(tabNet);
  chkSendNet = new QCheckBox(U("連絡網に発信(&N):"), tabNet);
  chkSendNet->setObjectName("chkSendNet");
  v->addWidget(chkSendNet);
  auto* def = new QGroupBox(U("標準設定"), tabNet);
  def->setObjectName("gbxNetDefault");
  // Kept as a member so that UpdateNetControls can switch the whole default box at once.
  netDefault_ = def;
  auto* g = new QGridLayout(def);
  auto edit = [def](const char* name) { return NamedEdit(def, name); };
  auto button = [def](const char* name, const char* text) { return NamedButton(def, name, text); };
  edtNetID = edit("edtNetID");
  btnNetList = button("btnNetList", "連絡網一覧");
  edtNetNotifyID = edit("edtNetNotifyID");
  edtNetNotifyID->setMaxLength(4);
  edtUserInfo = edit("edtUserInfo");
  btnNetUserFile = button("btnNetUserFile", "_");
  optUIFile = new QRadioButton(U("ﾌｧｲﾙ(&F)"), def);
  optUIFile->setObjectName("optUIFile");
  optUIStr = new QRadioButton(U("文字(&C)"), def);
  optUIStr->setObjectName("optUIStr");
  edtSenderAddr = edit("edtSenderAddr");
  btnSetMsg = button("btnSetMsg", "通知ﾒｯｾｰｼﾞの指定(&M)");
  g->addWidget(BuddyLabel(U("連絡網ID(&I):"), edtNetID, def), 0, 0);
  g->addWidget(edtNetID, 0, 1, 1, 2);
  g->addWidget(btnNetList, 0, 3);
  g->addWidget(BuddyLabel(U("通知ID(&D):"), edtNetNotifyID, def), 1, 0);
  g->addWidget(edtNetNotifyID, 1, 1);
  g->addWidget(BuddyLabel(U("ﾕｰｻﾞ付加情報(&U):"), edtUserInfo, def), 2, 0);
  g->addWidget(edtUserInfo, 2, 1, 1, 2);
  g->addWidget(btnNetUserFile, 2, 3);
  auto* types = new QHBoxLayout;
  types->addWidget(optUIFile);
  types->addWidget(optUIStr);
  types->addStretch(1);
  g->addLayout(types, 3, 1, 1, 3);
  // The label is kept along with its box, since OfferRequestTarget takes both of them.
  lbSenderAddr = BuddyLabel(U("発信依頼先(&A):"), edtSenderAddr, def);
  g->addWidget(lbSenderAddr, 4, 0);
  g->addWidget(edtSenderAddr, 4, 1, 1, 2);
  g->addWidget(btnSetMsg, 4, 3);
  v->addWidget(def);

  auto* occasions = new QGroupBox(U("通知契機と通知方法設定"), tabNet);
  auto* ov = new QVBoxLayout(occasions);
  PageNet = new QTabWidget(occasions);
  PageNet->setObjectName("PageNet");
  ov->addWidget(PageNet);
  diskgrped::BuildOccasionTabs(PageNet, "tabNetLev", "NetLev", U("通知方法を個別に設定"), tabNetLev, cbxNetLev,
                               optNetLevDef, optNetLevEach, btnNetLev);
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(cbxNetLev[i]),
                               static_cast<QAbstractButton*>(optNetLevDef[i]),
                               static_cast<QAbstractButton*>(optNetLevEach[i])})
      connect(b, &QAbstractButton::clicked, this, [this] { UpdateNetControls(); });
    connect(btnNetLev[i], &QPushButton::clicked, this, [this, i] { OnNetEachSet(i); });
  }
  v->addWidget(occasions, 1);
  // clicked reports user actions only. Code that sets these buttons must call UpdateNetControls
  // itself, as LoadNetPage does.
  connect(chkSendNet, &QCheckBox::clicked, this, [this] { UpdateNetControls(); });
  connect(optUIFile, &QRadioButton::clicked, this, [this] { UpdateNetControls(); });
  connect(optUIStr, &QRadioButton::clicked, this, [this] { UpdateNetControls(); });
  connect(btnNetList, &QPushButton::clicked, this, [this] { btnNetListClick(); });
  connect(btnNetUserFile, &QPushButton::clicked, this, [this] { btnNetUserFileClick(); });
  connect(btnSetMsg, &QPushButton::clicked, this, [this] { btnSetMsgClick(); });
}

void TfmDskMonGrp::LoadNetPage() {
  const TKorvDiskcapmonGrp& g = *group_;
  chkSendNet->setChecked(g.UseNet);
  edtNetID->setText(Q(KorvCommaText(g.NetIDList)));
  edtNetNotifyID->setText(Q(g.NetNotifyID));
  // Address and port share one box. Address "a" with port "5000" is shown as "a:5000", and an
  // empty port adds no colon. StoreNetPage splits the text again.
  edtSenderAddr->setText(Q(g.NetSenderPort.empty() ? g.NetSenderAddr : g.NetSenderAddr + ":" + g.NetSenderPort));
  edtUserInfo->setText(Q(g.NetUserInfo));
  (g.NetUserInfoType == 1 ? optUIFile : optUIStr)->setChecked(true);
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    const TKorvDiskNotifyInfo& b = g.Levels.Item(i);
    cbxNetLev[i]->setChecked(b.NotifyNet);
    (b.UseNetBase ? optNetLevDef[i] : optNetLevEach[i])->setChecked(true);
  }
  UpdateNetControls();
  edtNetID->setToolTip(U("0001から9998までの半角4桁数字 または\n\"連絡網ｸﾞﾙｰﾌﾟID/連絡網ID\"\n"
                         "連絡網ｸﾞﾙｰﾌﾟID：001～998の半角3桁数字\n連絡網ID：0001から9998までの半角4桁数字\n"
                         "カンマ区切りで複数指定ができます"));
  edtNetNotifyID->setToolTip(U("設定可能な値：0000から9999までの半角4桁数字"));
  PageNet->setCurrentWidget(tabNetLev[0]);
}

// The order matters: the whole default box is switched first, and then the sender field and the
// file button are settled by their own conditions. The other way round, the broad switch would
// override both of them.
void TfmDskMonGrp::UpdateNetControls() {
  const bool on = chkSendNet->isChecked();
  SetControlsEnabled(netDefault_, on);
  OfferRequestTarget(lbSenderAddr, edtSenderAddr, on);
  btnNetUserFile->setEnabled(on && optUIFile->isChecked());
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    cbxNetLev[i]->setEnabled(on);
    const bool occasion = on && cbxNetLev[i]->isChecked();
    optNetLevDef[i]->setEnabled(occasion);
    optNetLevEach[i]->setEnabled(occasion);
    btnNetLev[i]->setEnabled(occasion && optNetLevEach[i]->isChecked());
  }
}

void TfmDskMonGrp::btnNetListClick() { PickNets(this, edtNetID); }
void TfmDskMonGrp::btnNetUserFileClick() { PickUserInfo(this, edtUserInfo); }

// The message dialog receives the group itself, not a copy, so StoreNetPage has no message fields
// to store.
void TfmDskMonGrp::btnSetMsgClick() {
  TfmNetNotify dlg(this, group_.get());
  dlg.exec();
}

// Checks the page in steps and stops at the first refusal. It can also change the page: a plain
// sender name may be completed in its box, so it has to run before StoreNetPage for that text to
// be stored.
bool TfmDskMonGrp::CheckNetPage() {
  if (!chkSendNet->isChecked()) return true;
  bool any = false;
  for (QCheckBox* c : cbxNetLev) any = any || c->isChecked();
  if (!any) {
    PageNet->setCurrentWidget(tabNetLev[0]);
    return Refuse(cbxNetLev[0], U("連絡網に発信する%1").arg(U("通知契機を選択して下さい")));
  }
  // Only occasions that are ticked and use the default setting are collected. When there are none,
  // the default IDs, notify ID and user file are not checked, because nothing would use them.
  QString occasions;
  for (int walk = 0; walk < TKorvDiskNotifyInfoList::kCount; ++walk) {
    const int i = diskgrped::WalkToBlock(walk);
    if (cbxNetLev[i]->isChecked() && optNetLevDef[i]->isChecked())
      occasions += Q(group_->Levels.Item(i).Caption()) + "\n";
  }
  auto framed = [&occasions](const QString& text) { return U("標準設定の%1\n\n[通知契機]\n%2").arg(text, occasions); };
  if (!occasions.isEmpty()) {
    // Repeats the rules of CheckNetIds instead of calling it, because here the message must also
    // name the occasions that depend on the default setting.
    auto netIdRefused = [&] { return Refuse(edtNetID, framed(U(kNetIdText))); };
    if (TrimBlanks(S(edtNetID->text())).empty()) return netIdRefused();
    for (const std::string& id : KorvSplitCommaText(S(edtNetID->text())))
      if (!IsValidNetIdPattern(id)) return netIdRefused();
    const std::string notify = S(edtNetNotifyID->text());
    if (!notify.empty() && !IsFourDigitText(notify))
      return Refuse(edtNetNotifyID, framed(U("通知IDは半角数字４桁で指定してください")));
    if (optUIFile->isChecked()) {
      if (PathContainsReservedName(TrimBlanks(S(edtUserInfo->text()))))
        return Refuse(edtUserInfo, U("標準設定の、%1\n\n[通知契機]\n%2").arg(U("このファイル名は指定できません"), occasions));
      if (!CheckFileControl(edtUserInfo)) {
        edtUserInfo->setFocus(Qt::OtherFocusReason);
        return false;
      }
    }
  }
  // From here on the sender is checked even if every occasion has its own setting, because an
  // occasion has no sender of its own.
  if (!CheckRequestTargetOffered(edtSenderAddr)) return false;
  const std::string sender = S(edtSenderAddr->text());
  if (!TrimBlanks(sender).empty()) {
    // Returns the position counted from 1, with 0 for a missing character, so that each result
    // also serves as a yes or no.
    auto pos = [&sender](char c) {
      const size_t at = sender.find(c);
      return at == std::string::npos ? size_t{0} : at + 1;
    };
    const size_t hash = pos('#'), star = pos('*'), at = pos('@');
    if (hash || star) {
      // A '#' or '*' must not stand before an '@'. In "a#b@c" the '#' is at 2 and the '@' at 4, so
      // it is refused; "a@b#c" has them the other way round and passes. Without an '@' the
      // position is 0 and neither comparison can be true.
      if ((hash > 0 && hash < at) || (star > 0 && star < at))
        return Refuse(edtSenderAddr, framed(U("発信依頼先の指定が不正です")));
    } else if (at) {
      return Refuse(edtSenderAddr, U("発信依頼先の指定が不正です"));
    } else {
      // A name with none of the three characters is completed and shown for confirmation: "srv1"
      // becomes "anywhere#srv1". Declining returns to the box with the text unchanged and fails
      // the check.
      const QString proposal = U("anywhere#%1").arg(Q(sender));
      if (!ShowConfirmMessage(U("発信依頼先は以下でよろしいですか？\n%1").arg(proposal), true)) {
        edtSenderAddr->setFocus(Qt::OtherFocusReason);
        return false;
      }
      edtSenderAddr->setText(proposal);
    }
  }
  for (int walk = 0; walk < TKorvDiskNotifyInfoList::kCount; ++walk) {
    const int i = diskgrped::WalkToBlock(walk);
    // Only a missing ID list is tested here. The format was checked by TfmLevNet when its OK was
    // accepted, so this catches occasions set to an own setting that was never filled in.
    if (cbxNetLev[i]->isChecked() && optNetLevEach[i]->isChecked() && group_->Levels.Item(i).NetIDList.empty()) {
      PageNet->setCurrentWidget(tabNetLev[group_->Levels.Item(i).Level]);
      return Refuse(btnNetLev[i],
                    U("[%1] の\n%2").arg(Q(group_->Levels.Item(i).Caption()), U("連絡網IDを指定して下さい")));
    }
  }
  return true;
}

// Writes the page into the group without any checks of its own. For the occasions it stores just
// the two choices, since their own net fields are written by OnNetEachSet.
void TfmDskMonGrp::StoreNetPage() {
  TKorvDiskcapmonGrp& g = *group_;
  g.UseNet = chkSendNet->isChecked();
  g.NetIDList = KorvSplitCommaText(S(edtNetID->text()));
  g.NetNotifyID = S(edtNetNotifyID->text());
  const std::string sender = S(edtSenderAddr->text());
  const size_t colon = sender.find(':');
  // Without a colon the port is cleared, so that an earlier port does not stay behind with a new
  // address.
  if (colon == std::string::npos) {
    g.NetSenderAddr = sender;
    g.NetSenderPort.clear();
  } else {
    g.NetSenderAddr = sender.substr(0, colon);
    const size_t star = sender.find('*');
    // The first colon separates address and port, except that a '*' before it leaves the port
    // empty. "a#b:5" is stored as "a#b" and "5", while "a*b:5" is stored as "a*b" with no port.
    g.NetSenderPort = star != std::string::npos && star < colon ? std::string() : sender.substr(colon + 1);
  }
  g.NetUserInfo = S(edtUserInfo->text());
  // Type 1 marks a file name and 0 plain text. LoadNetPage and TfmLevNet use the same values, so
  // the three places must change together.
  g.NetUserInfoType = optUIFile->isChecked() ? 1 : 0;
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    g.Levels.Item(i).NotifyNet = cbxNetLev[i]->isChecked();
    g.Levels.Item(i).UseNetBase = optNetLevDef[i]->isChecked();
  }
}

// The dialog works on a scratch group, and the result is copied back only on acceptance. Cancel
// therefore also drops what was changed in the message dialog opened from it. The scratch lives on
// the stack, which is enough because exec returns before it goes out of scope.
void TfmDskMonGrp::OnNetEachSet(int occasion) {
  TKorvDiskNotifyInfo& block = group_->Levels.Item(occasion);
  TKorvDiskcapmonGrp scratch(folder_);
  CopyOwnNet(block, scratch);
  TfmLevNet dlg(this, Q(block.Caption()), &scratch);
  if (dlg.exec() == QDialog::Accepted) CopyOwnNet(scratch, block);
}

// Edits the net fields of the block it is given and reads them through FormShow once the widgets
// exist. The block is held by pointer and must outlive the dialog. There is no sender box, as the
// sender belongs to the whole group.
TfmLevNet::TfmLevNet(QWidget* owner, const QString& caption, TKorvNotifyCmn* block)
    : QDialog(owner), block_(block) {
  setObjectName("fmLevNet");
  setWindowTitle(U("個別設定 - 連絡網"));
  auto* g = new QGridLayout(this);
  lbLevName = new QLabel(caption, this);
  lbLevName->setObjectName("lbLevName");
  auto edit = [this](const char* name) { return NamedEdit(this, name); };
  auto button = [this](const char* name, const char* text) { return NamedButton(this, name, text); };
  edtNetID = edit("edtNetID");
  btnNetList = button("btnNetList", "連絡網一覧");
  edtNetNotifyID = edit("edtNetNotifyID");
  edtNetNotifyID->setMaxLength(4);
  edtUserInfo = edit("edtUserInfo");
  btnNetUserFile = button("btnNetUserFile", "_");
  optUIFile = new QRadioButton(U("ﾌｧｲﾙ(&F)"), this);
  optUIFile->setObjectName("optUIFile");
  optUIStr = new QRadioButton(U("文字(&C)"), this);
  optUIStr->setObjectName("optUIStr");
  btnSetMsg = button("btnSetMsg", "通知ﾒｯｾｰｼﾞの指定");
  btnOK = button("btnOK", "OK");
  // NamedButton turns auto-default off for every button here, so Enter reaches OK only because it
  // is made the default explicitly.
  btnOK->setDefault(true);
  btnCancel = button("btnCancel", "キャンセル");
  g->addWidget(lbLevName, 0, 0, 1, 4);
  g->addWidget(BuddyLabel(U("連絡網ID(&I):"), edtNetID, this), 1, 0);
  g->addWidget(edtNetID, 1, 1, 1, 2);
  g->addWidget(btnNetList, 1, 3);
  g->addWidget(BuddyLabel(U("通知ID(&D):"), edtNetNotifyID, this), 2, 0);
  g->addWidget(edtNetNotifyID, 2, 1);
  g->addWidget(BuddyLabel(U("ﾕｰｻﾞ付加情報(&U):"), edtUserInfo, this), 3, 0);
  g->addWidget(edtUserInfo, 3, 1, 1, 2);
  g->addWidget(btnNetUserFile, 3, 3);
  g->addWidget(optUIFile, 4, 1);
  g->addWidget(optUIStr, 4, 2);
  g->addWidget(btnSetMsg, 5, 0, 1, 2);
  g->addWidget(btnOK, 6, 2);
  g->addWidget(btnCancel, 6, 3);
  connect(optUIFile, &QRadioButton::clicked, this, [this] { optUserInfoType(); });
  connect(optUIStr, &QRadioButton::clicked, this, [this] { optUserInfoType(); });
  connect(btnNetList, &QPushButton::clicked, this, [this] { PickNets(this, edtNetID); });
  connect(btnNetUserFile, &QPushButton::clicked, this, [this] { PickUserInfo(this, edtUserInfo); });
  // The message dialog works directly on block_, before this dialog is accepted. Undoing those
  // changes on Cancel is up to the caller, which is why OnNetEachSet passes a scratch object.
  connect(btnSetMsg, &QPushButton::clicked, this, [this] {
    TfmNetNotify dlg(this, block_);
    dlg.exec();
  });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  FormShow();
}

void TfmLevNet::FormShow() {
  edtNetID->setText(Q(KorvCommaText(block_->NetIDList)));
  edtNetNotifyID->setText(Q(block_->NetNotifyID));
  edtUserInfo->setText(Q(block_->NetUserInfo));
  (block_->NetUserInfoType == 1 ? optUIFile : optUIStr)->setChecked(true);
  // Needed because setChecked emits no clicked signal, so the file button would not yet match the
  // loaded type.
  optUserInfoType();
}

void TfmLevNet::optUserInfoType() { btnNetUserFile->setEnabled(optUIFile->isChecked()); }

// All checks come before the first assignment, so a refusal leaves the block's ID, notify and user
// fields as they were. The checks short-circuit, so the user sees one problem at a time.
void TfmLevNet::btnOKClick() {
  if (!diskgrped::CheckNetIds(edtNetID) || !diskgrped::CheckNotifyId(edtNetNotifyID)) return;
  if (optUIFile->isChecked() && !diskgrped::CheckUserInfoFile(edtUserInfo)) return;
  block_->NetIDList = KorvSplitCommaText(S(edtNetID->text()));
  block_->NetNotifyID = S(edtNetNotifyID->text());
  block_->NetUserInfo = S(edtUserInfo->text());
  block_->NetUserInfoType = optUIFile->isChecked() ? 1 : 0;
  accept();
}

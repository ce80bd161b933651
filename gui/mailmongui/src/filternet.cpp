// The filter dialog's page "連絡網": a notification request along nets, with
// an optional request destination, from the rule's notification block.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mailmongui/mailmongui.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/netnotify.h"
#include "korv/mondlg/requesttarget.h"
#include "monhelper.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

void TfmFilterDlg::BuildNetPage() {
  tabNet = new QWidget(Page);
  tabNet->setObjectName("tabNet");
  Page->addTab(tabNet, U("連絡網"));
  auto* v = new QVBoxLayout(tabNet);
  chkSendNet = new QCheckBox(U("連絡網に発信(&N):"), tabNet);
  chkSendNet->setObjectName("chkSendNet");
  v->addWidget(chkSendNet);
  pnlNet = new QWidget(tabNet);
  pnlNet->setObjectName("pnlNet");
  auto* g = new QGridLayout(pnlNet);
  int r = 0;
  auto edit = [&](const char* label, const char* name, int max) {
    auto* e = new QLineEdit(pnlNet);
    e->setObjectName(name);
    g->addWidget(BuddyLabel(U(label), e, pnlNet), r, 0);
    if (max > 0) e->setMaxLength(max);
    g->addWidget(e, r, 1);
    return e;
  };
  edtNetID = edit("連絡網ID(&I):", "edtNetID", 0);
  btnNetList = new QPushButton(U("連絡網一覧(&L)"), pnlNet);
  btnNetList->setObjectName("btnNetList");
  g->addWidget(btnNetList, r++, 2);
  edtNetNotifyID = edit("通知ID(&D):", "edtNetNotifyID", 4);
  ++r;
  edtUserInfo = edit("ﾕｰｻﾞ付加情報(&U):", "edtUserInfo", 520);
  btnNetUserFile = new QPushButton("_", pnlNet);
  btnNetUserFile->setObjectName("btnNetUserFile");
  g->addWidget(btnNetUserFile, r++, 2);
  pnlUserInfo = new QWidget(pnlNet);
  pnlUserInfo->setObjectName("pnlUserInfo");
  auto* uh = new QHBoxLayout(pnlUserInfo);
  uh->setContentsMargins(0, 0, 0, 0);
  optUIFile = new QRadioButton(U("ﾌｧｲﾙ(&F)"), pnlUserInfo);
  optUIFile->setObjectName("optUIFile");
  optUIStr = new QRadioButton(U("文字(&C)"), pnlUserInfo);
  optUIStr->setObjectName("optUIStr");
  uh->addWidget(optUIFile);
  uh->addWidget(optUIStr);
  uh->addStretch(1);
  g->addWidget(pnlUserInfo, r++, 1, 1, 2);
  lbNetTo = new QLabel(U("発信依頼先(&A):"), pnlNet);
  g->addWidget(lbNetTo, r, 0);
  edtSenderAddr = new QLineEdit(pnlNet);
  edtSenderAddr->setObjectName("edtSenderAddr");
  edtSenderAddr->setMaxLength(256);
  SetBuddy(lbNetTo, edtSenderAddr);
  g->addWidget(edtSenderAddr, r++, 1, 1, 2);
  btnSetMsg = new QPushButton(U("通知ﾒｯｾｰｼﾞの指定(&M)"), pnlNet);
  btnSetMsg->setObjectName("btnSetMsg");
  g->addWidget(btnSetMsg, r++, 1);
  v->addWidget(pnlNet);
  v->addStretch(1);
  connect(chkSendNet, &QCheckBox::clicked, this, [this] { chkSendNetClick(); });
  connect(btnNetList, &QPushButton::clicked, this, [this] { btnNetListClick(); });
  connect(optUIFile, &QRadioButton::clicked, this, [this] { OnUserInfoOptionClick(); });
  connect(optUIStr, &QRadioButton::clicked, this, [this] { OnUserInfoOptionClick(); });
  connect(btnNetUserFile, &QPushButton::clicked, this, [this] { btnNetUserFileClick(); });
  connect(btnSetMsg, &QPushButton::clicked, this, [this] { btnSetMsgClick(); });
}

void TfmFilterDlg::LoadNetPage() {
  const TKorvMlMonFilter& f = *filter_;
  chkSendNet->setChecked(f.UseNet);
  edtNetID->setText(QString::fromStdString(KorvCommaText(f.NetIDList)));
  if (f.NetIDList.empty()) edtNetID->clear();
  edtNetNotifyID->setText(QString::fromStdString(f.NetNotifyID));
  edtSenderAddr->setText(QString::fromStdString(
      f.NetSenderPort.empty() ? f.NetSenderAddr : f.NetSenderAddr + ":" + f.NetSenderPort));
  edtUserInfo->setText(QString::fromStdString(f.NetUserInfo));
  (f.NetUserInfoType == 1 ? optUIFile : optUIStr)->setChecked(true);
  OnUserInfoOptionClick();
  chkSendNetClick();
  edtNetID->setToolTip(U("0001から9998までの半角4桁数字 または\n\"連絡網ｸﾞﾙｰﾌﾟID/連絡網ID\"\n"
                         "連絡網ｸﾞﾙｰﾌﾟID:001～998の半角3桁数字\n連絡網ID:0001から9998までの半角4桁数字\n"
                         "カンマ区切りで複数指定ができます"));
  edtNetNotifyID->setToolTip(U("設定可能な値：%1").arg(U("0000から9999までの半角4桁数字")));
}

void TfmFilterDlg::SaveNetPage() {
  TKorvMlMonFilter& f = *filter_;
  f.UseNet = chkSendNet->isChecked();
  f.NetIDList = KorvSplitCommaText(edtNetID->text().toStdString());
  f.NetNotifyID = edtNetNotifyID->text().toStdString();
  const std::string to = edtSenderAddr->text().toStdString();
  const size_t colon = to.find(':');
  if (colon == std::string::npos) {
    f.NetSenderAddr = to;
    f.NetSenderPort.clear();
  } else {
    f.NetSenderAddr = to.substr(0, colon);
    // A telephone-line destination ("name*number") has no port.
    const size_t star = to.find('*');
    f.NetSenderPort = star != std::string::npos && star < colon ? "" : to.substr(colon + 1);
  }
  f.NetUserInfo = edtUserInfo->text().toStdString();
  f.NetUserInfoType = optUIFile->isChecked() ? 1 : 0;
}

bool TfmFilterDlg::CheckNetPage() {
  if (!chkSendNet->isChecked()) return true;
  if (!CheckNetIds(edtNetID)) return false;
  const std::string notifyId = edtNetNotifyID->text().toStdString();
  if (!notifyId.empty() && !IsFourDigitText(notifyId)) {
    edtNetNotifyID->setFocus();
    ShowWarningMessage(U("通知IDは半角数字４桁で指定してください"));
    return false;
  }
  if (optUIFile->isChecked()) {
    if (PathContainsReservedName(edtUserInfo->text().trimmed().toStdString())) {
      edtUserInfo->setFocus();
      ShowWarningMessage(U("このファイル名は指定できません"));
      return false;
    }
    if (!CheckFileControl(edtUserInfo)) return false;
  }
  if (!CheckRequestTargetOffered(edtSenderAddr)) return false;
  const std::string to = edtSenderAddr->text().toStdString();
  if (edtSenderAddr->text().trimmed().isEmpty()) return true;
  const size_t hash = to.find('#'), star = to.find('*'), at = to.find('@');
  auto bad = [this] {
    edtSenderAddr->setFocus();
    ShowWarningMessage(U("発信依頼先の指定が不正です"));
    return false;
  };
  if (hash != std::string::npos || star != std::string::npos) {
    if (at != std::string::npos && ((hash != std::string::npos && at > hash) || (star != std::string::npos && at > star)))
      return bad();
    return true;
  }
  if (at != std::string::npos) return bad();
  const QString proposed = U("anywhere#") + edtSenderAddr->text();
  if (ShowConfirmMessage(U("発信依頼先は以下でよろしいですか？\n%1").arg(proposed), true)) {
    edtSenderAddr->setText(proposed);
    return true;
  }
  edtSenderAddr->setFocus();
  return false;
}

void TfmFilterDlg::chkSendNetClick() {
  SetControlsEnabled(pnlNet, chkSendNet->isChecked());
  OfferRequestTarget(lbNetTo, edtSenderAddr, chkSendNet->isChecked());
  if (chkSendNet->isChecked()) OnUserInfoOptionClick();
}

void TfmFilterDlg::OnUserInfoOptionClick() {
  btnNetUserFile->setEnabled(chkSendNet->isChecked() && optUIFile->isChecked());
}

void TfmFilterDlg::btnNetListClick() {
  if (!MailMonShared.NotifyGroups || MailMonShared.NotifyGroups->GetNetCount() <= 0) {
    ShowWarningMessage(U("現在連絡網は登録されていません"));
    return;
  }
  std::vector<std::string> existing;
  GetExistingNetIds(edtNetID->text().toStdString(), existing);
  TfmNetIDList dlg(this, KorvCommaText(existing), 0);
  if (dlg.exec() == QDialog::Accepted) edtNetID->setText(QString::fromStdString(dlg.Selection));
}

void TfmFilterDlg::btnNetUserFileClick() {
  TKorvUserInfoDlg dlg(this);
  if (!dlg.Execute()) return;
  std::string joined;
  for (const std::string& f : dlg.Files()) joined += (joined.empty() ? "" : "+") + f;
  edtUserInfo->setText(QString::fromStdString(joined));
}

void TfmFilterDlg::btnSetMsgClick() {
  // The net messages go into the rule at once (kept on Cancel of the filter dialog).
  TfmNetNotify dlg(this, filter_);
  dlg.exec();
}

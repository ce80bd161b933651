// The filter dialog's page "転送設定": forwarding a matched mail, and the
// destination checks it shares with the net page.
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mailmongui/mailmongui.h"
#include "korv/mondlg/delnetuser.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/mailconfirm.h"
#include "korv/mondlg/netnotify.h"
#include "korv/mondlg/userlist.h"
#include "monhelper.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }

constexpr int kRelay = 4;
const char* const kTypeCaptions[5] = {"ﾒｰﾙｱﾄﾞﾚｽ", "ﾌｧｲﾙ", "ﾕｰｻﾞ", "連絡網", "中継"};
const char* const kChooserCaptions[5] = {nullptr, "ﾌｧｲﾙ", "ﾕｰｻﾞ", "連絡網", "開封確認"};

QLineEdit* Edit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setMaxLength(maxLength);
  return e;
}

void SelectType(QRadioButton* const* options, int type) {
  options[type >= 1 && type <= 4 ? type : 0]->setChecked(true);
}
}  // namespace

int TfmFilterDlg::SelectedType(QRadioButton* const* options) {
  for (int i = 0; i < 5; ++i)
    if (options[i]->isChecked()) return i;
  return -1;
}

void TfmFilterDlg::BuildForwardPage() {
  tabAssist = new QWidget(Page);
  tabAssist->setObjectName("tabAssist");
  Page->addTab(tabAssist, U("転送設定"));
  auto* v = new QVBoxLayout(tabAssist);
  chkFwd = new QCheckBox(U("ﾒｰﾙを転送する(&F):"), tabAssist);
  chkFwd->setObjectName("chkFwd");
  v->addWidget(chkFwd);
  pnlFwd = new QWidget(tabAssist);
  pnlFwd->setObjectName("pnlFwd");
  auto* g = new QGridLayout(pnlFwd);
  int r = 0;
  auto side = [&](const char* boxName, const char* caption, QCheckBox*& box, const char* editName, QLineEdit*& edit,
                  const char* panelName, QWidget*& panel, const char* const names[5], QRadioButton** options,
                  const char* chooserName, QPushButton*& chooser) {
    box = new QCheckBox(U(caption), pnlFwd);
    box->setObjectName(boxName);
    edit = Edit(pnlFwd, editName, 4096);
    chooser = new QPushButton(U("連絡網"), pnlFwd);
    chooser->setObjectName(chooserName);
    g->addWidget(box, r, 0);
    g->addWidget(edit, r, 1);
    g->addWidget(chooser, r++, 2);
    panel = new QWidget(pnlFwd);
    panel->setObjectName(panelName);
    auto* h = new QHBoxLayout(panel);
    h->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 5; ++i) {
      options[i] = new QRadioButton(U(kTypeCaptions[i]), panel);
      options[i]->setObjectName(names[i]);
      h->addWidget(options[i]);
    }
    g->addWidget(panel, r++, 1, 1, 2);
  };
  static const char* const weekNames[5] = {"optFwdWeekAddr", "optFwdWeekFile", "optFwdWeekUser", "optFwdWeekNet",
                                           "optFwdWeekMConf"};
  static const char* const holidayNames[5] = {"optFwdHolidayAddr", "optFwdHolidayFile", "optFwdHolidayUser",
                                              "optFwdHolidayNet", "optFwdHolidayMConf"};
  side("chkFwdWeek", "平日用転送先(&J):", chkFwdWeek, "edtFwdWeek", edtFwdWeek, "pnlFwdWeekType", pnlFwdWeekType,
       weekNames, optFwdWeek, "btnFwdWeekFile", btnFwdWeekFile);
  side("chkFwdHoliday", "休日用転送先(&K):", chkFwdHoliday, "edtFwdHoliday", edtFwdHoliday, "pnlFwdHoliday",
       pnlFwdHoliday, holidayNames, optFwdHoliday, "btnFwdHolidayFile", btnFwdHolidayFile);
  pnlFwdSchedule = new QWidget(pnlFwd);
  pnlFwdSchedule->setObjectName("pnlFwdSchedule");
  auto* sh = new QHBoxLayout(pnlFwdSchedule);
  sh->setContentsMargins(0, 0, 0, 0);
  optFltNoFwdSch = new QRadioButton(U("指定しない"), pnlFwdSchedule);
  optFltNoFwdSch->setObjectName("optFltNoFwdSch");
  g->addWidget(BuddyLabel(U("転送ｽｹｼﾞｭｰﾙ(&G):"), optFltNoFwdSch, pnlFwd), r, 0);
  optFltFwdSch = new QRadioButton(U("指定する"), pnlFwdSchedule);
  optFltFwdSch->setObjectName("optFltFwdSch");
  btnFwdSch = new QPushButton(U("設定(&A)..."), pnlFwdSchedule);
  btnFwdSch->setObjectName("btnFwdSch");
  sh->addWidget(optFltNoFwdSch);
  sh->addWidget(optFltFwdSch);
  sh->addWidget(btnFwdSch);
  g->addWidget(pnlFwdSchedule, r++, 1, 1, 2);
  chkFwdPrefix = new QCheckBox(U("標題に付加する文字列(&X):"), pnlFwd);
  chkFwdPrefix->setObjectName("chkFwdPrefix");
  edtFwdPrefix = Edit(pnlFwd, "edtFwdPrefix", 64);
  g->addWidget(chkFwdPrefix, r, 0);
  g->addWidget(edtFwdPrefix, r++, 1, 1, 2);
  edtFwdFromAddr = Edit(pnlFwd, "edtFwdFromAddr", 256);
  g->addWidget(BuddyLabel(U("差出人ｱﾄﾞﾚｽ(&S):"), edtFwdFromAddr, pnlFwd), r, 0);
  g->addWidget(edtFwdFromAddr, r++, 1, 1, 2);
  edtFwdReplyToAddr = Edit(pnlFwd, "edtFwdReplyToAddr", 256);
  g->addWidget(BuddyLabel(U("返信先ｱﾄﾞﾚｽ(&R):"), edtFwdReplyToAddr, pnlFwd), r, 0);
  g->addWidget(edtFwdReplyToAddr, r++, 1, 1, 2);
  grpPriority = new QGroupBox(U("重要度(&Y)"), pnlFwd);
  grpPriority->setObjectName("grpPriority");
  auto* ph = new QHBoxLayout(grpPriority);
  optPriorityNone = new QRadioButton(U("指定しない"), grpPriority);
  optPriorityNone->setObjectName("optPriorityNone");
  optPrioritySrc = new QRadioButton(U("元ﾒｰﾙの重要度を指定"), grpPriority);
  optPrioritySrc->setObjectName("optPrioritySrc");
  optPrioritySpecify = new QRadioButton(U("個別に指定"), grpPriority);
  optPrioritySpecify->setObjectName("optPrioritySpecify");
  lbPriority = new QLabel(U("重要度(&M):"), grpPriority);
  cmbPriority = new QComboBox(grpPriority);
  cmbPriority->setObjectName("cmbPriority");
  cmbPriority->addItems({U("重要度高"), U("重要度やや高"), U("通常"), U("重要度やや低"), U("重要度低")});
  SetBuddy(lbPriority, cmbPriority);
  for (QWidget* w : std::initializer_list<QWidget*>{optPriorityNone, optPrioritySrc, optPrioritySpecify, lbPriority,
                                                    cmbPriority})
    ph->addWidget(w);
  g->addWidget(grpPriority, r++, 0, 1, 3);
  chkToInfo = new QCheckBox(U("転送ﾒｰﾙに宛先情報を付加する(&I)"), pnlFwd);
  chkToInfo->setObjectName("chkToInfo");
  g->addWidget(chkToInfo, r++, 0, 1, 3);
  v->addWidget(pnlFwd);
  v->addStretch(1);

  ChooseAddressFile = [this](const QString& current) {
    QFileDialog dlg(this, U("アドレスファイルの指定"));
    dlg.setObjectName("dlgOpenAddrFile");
    dlg.setNameFilter(U("ﾃｷｽﾄﾌｧｲﾙ(*.txt)"));
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (!current.isEmpty() && QFileInfo::exists(current)) dlg.selectFile(current);
    return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().front() : QString();
  };
  connect(chkFwd, &QCheckBox::clicked, this, [this] { chkFwdClick(); });
  for (int i = 0; i < 5; ++i) {
    connect(optFwdWeek[i], &QRadioButton::clicked, this, [this] { OnFwdWeekTypeClick(); });
    connect(optFwdHoliday[i], &QRadioButton::clicked, this, [this] { OnFwdHolidayTypeClick(); });
  }
  connect(btnFwdWeekFile, &QPushButton::clicked, this, [this] { btnFwdWeekFileClick(); });
  connect(btnFwdHolidayFile, &QPushButton::clicked, this, [this] { btnFwdHolidayFileClick(); });
  connect(optFltNoFwdSch, &QRadioButton::clicked, this, [this] { OnFwdSchOptionClick(); });
  connect(optFltFwdSch, &QRadioButton::clicked, this, [this] { OnFwdSchOptionClick(); });
  connect(btnFwdSch, &QPushButton::clicked, this, [this] { btnFwdSchClick(); });
  for (QRadioButton* o : {optPriorityNone, optPrioritySrc, optPrioritySpecify})
    connect(o, &QRadioButton::clicked, this, [this] { optPriorityClick(); });
  connect(chkFwdPrefix, &QCheckBox::clicked, this, [this] { chkFwdPrefixClick(); });
}

void TfmFilterDlg::LoadForwardPage() {
  const TKorvMlMonFilter& f = *filter_;
  const bool pop3 = MailMonShared.MonitorIsPop3 == 1;
  chkFwd->setChecked(f.MailForward);
  chkFwdWeek->setChecked(f.MailFwWeek);
  edtFwdWeek->setText(QString::fromStdString(f.MailFwAddr));
  SelectType(optFwdWeek, pop3 && f.FwAddrTypeWeek == kRelay ? 0 : f.FwAddrTypeWeek);
  chkFwdHoliday->setChecked(f.MailFwHoliday);
  edtFwdHoliday->setText(QString::fromStdString(f.FwAddrHoliday));
  SelectType(optFwdHoliday, pop3 && f.FwAddrTypeHoliday == kRelay ? 0 : f.FwAddrTypeHoliday);
  (f.MailFwSchedule ? optFltFwdSch : optFltNoFwdSch)->setChecked(true);
  chkFwdPrefix->setChecked(f.MailFwAddTitlePrefix);
  edtFwdPrefix->setText(QString::fromStdString(f.MailFwTitlePrefix));
  edtFwdFromAddr->setText(QString::fromStdString(f.MailFwFromAddr));
  edtFwdReplyToAddr->setText(QString::fromStdString(f.MailFwReplyToAddr));
  (f.MailFwPriorityType == 0   ? optPriorityNone
   : f.MailFwPriorityType == 2 ? optPrioritySpecify
                               : optPrioritySrc)
      ->setChecked(true);
  cmbPriority->setCurrentIndex(f.MailFwPriorityLevel - 1);
  chkToInfo->setChecked(f.ToInformation);
  chkFwdClick();
}

void TfmFilterDlg::SaveForwardPage() {
  TKorvMlMonFilter& f = *filter_;
  f.MailForward = chkFwd->isChecked();
  f.MailFwWeek = chkFwdWeek->isChecked();
  f.MailFwAddr = edtFwdWeek->text().toStdString();
  if (int t = SelectedType(optFwdWeek); t >= 0) f.FwAddrTypeWeek = t;
  f.MailFwHoliday = chkFwdHoliday->isChecked();
  f.FwAddrHoliday = edtFwdHoliday->text().toStdString();
  if (int t = SelectedType(optFwdHoliday); t >= 0) f.FwAddrTypeHoliday = t;
  f.MailFwSchedule = optFltFwdSch->isChecked();
  f.MailFwAddTitlePrefix = chkFwdPrefix->isChecked();
  f.MailFwTitlePrefix = edtFwdPrefix->text().toStdString();
  f.MailFwFromAddr = edtFwdFromAddr->text().toStdString();
  f.MailFwReplyToAddr = edtFwdReplyToAddr->text().toStdString();
  f.MailFwPriorityType = optPriorityNone->isChecked() ? 0 : optPrioritySpecify->isChecked() ? 2 : 1;
  f.MailFwPriorityLevel = cmbPriority->currentIndex() + 1;
  f.ToInformation = chkToInfo->isChecked();
}

void TfmFilterDlg::chkFwdClick() {
  const bool on = chkFwd->isChecked();
  SetControlsEnabled(pnlFwd, on);
  if (on) {
    OnFwdWeekTypeClick();
    OnFwdHolidayTypeClick();
    pnlFwdSchedule->setEnabled(true);
    SetControlsEnabled(pnlFwdSchedule, true);
    OnFwdSchOptionClick();
  } else {
    SetControlsEnabled(pnlFwdSchedule, false);
  }
  SetControlsEnabled(pnlFwdWeekType, on);
  SetControlsEnabled(pnlFwdHoliday, on);
  // A relay goes through this machine's mail confirmation, which a polled
  // account and a mail server on this host cannot use.
  if (on && (MailMonShared.MonitorIsPop3 == 1 || IsMailServerOnThisHost())) {
    optFwdWeek[kRelay]->setEnabled(false);
    optFwdHoliday[kRelay]->setEnabled(false);
  }
  SetControlsEnabled(grpPriority, on);
  if (on) {
    optPriorityClick();
    chkFwdPrefixClick();
  }
}

void TfmFilterDlg::OnFwdTypeClick(QRadioButton* const* options, QLineEdit* edit, QPushButton* chooser,
                                  QRadioButton* const* otherOptions) {
  const int t = SelectedType(options);
  chooser->setEnabled(t > 0);
  if (t > 0) chooser->setText(U(kChooserCaptions[t]));
  if (t == kRelay) {
    edit->setEnabled(false);
    chkToInfo->setEnabled(SelectedType(otherOptions) != kRelay);
  } else {
    edit->setEnabled(true);
    chkToInfo->setEnabled(true);
  }
}

void TfmFilterDlg::OnFwdWeekTypeClick() { OnFwdTypeClick(optFwdWeek, edtFwdWeek, btnFwdWeekFile, optFwdHoliday); }
void TfmFilterDlg::OnFwdHolidayTypeClick() {
  OnFwdTypeClick(optFwdHoliday, edtFwdHoliday, btnFwdHolidayFile, optFwdWeek);
}

void TfmFilterDlg::ChooseDestination(QRadioButton* const* options, QLineEdit* edit, TKorvMailConfirmSetting& confirm) {
  switch (SelectedType(options)) {
    case 1: {
      const QString chosen = ChooseAddressFile(edit->text().trimmed());
      if (!chosen.isEmpty()) edit->setText(chosen);
      break;
    }
    case 3: {
      if (!MailMonShared.NotifyGroups || MailMonShared.NotifyGroups->GetNetCount() <= 0) {
        ShowWarningMessage(U("現在連絡網は登録されていません"));
        break;
      }
      std::vector<std::string> existing;
      GetExistingNetIds(edit->text().toStdString(), existing);
      TfmNetIDList dlg(this, KorvCommaText(existing), 0);
      if (dlg.exec() == QDialog::Accepted) edit->setText(QString::fromStdString(dlg.Selection));
      break;
    }
    case 2: {
      if (MailMonShared.MailUserCount <= 0) {
        ShowWarningMessage(U("現在メールアドレスを持つユーザは登録されていません"));
        break;
      }
      std::vector<std::string> existing;
      GetExistingUsers(edit->text().toStdString(), existing);
      // The chooser reads the user groups of usergrp.dat itself; OK or not,
      // the window's users become the ones it read.
      TfmUserListDlg dlg(this, KorvCommaText(existing), nullptr, 0);
      if (dlg.exec() == QDialog::Accepted) edit->setText(QString::fromStdString(dlg.Selection));
      try {
        if (const TKorvUserGroupList* read = dlg.GroupList()) {
          auto groups = std::make_unique<TKorvUserGroupList>();
          LoadAllUserLists(*groups, *read);
          MailMonShared.UserGroups = std::move(groups);
        } else {
          ReloadMailMonUserGroups();
        }
      } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
      }
      break;
    }
    case kRelay: {
      if (!MailMonShared.MailConfirmList || !MailMonShared.MailConfirmList->IsSetUp()) {
        ShowWarningMessage(U("現在メール開封確認設定がされていません\n環境設定ウィンドウで設定を行ってください"));
        break;
      }
      TfmMailConfirm dlg(&confirm, this);
      dlg.exec();
      break;
    }
    default:
      break;
  }
}

void TfmFilterDlg::btnFwdWeekFileClick() { ChooseDestination(optFwdWeek, edtFwdWeek, filter_->ConfirmWeek); }
void TfmFilterDlg::btnFwdHolidayFileClick() {
  ChooseDestination(optFwdHoliday, edtFwdHoliday, filter_->ConfirmHoliday);
}

void TfmFilterDlg::OnFwdSchOptionClick() { btnFwdSch->setEnabled(optFltFwdSch->isChecked()); }

void TfmFilterDlg::btnFwdSchClick() {
  // Written into the rule at once: kept even when the dialog is cancelled.
  if (!filter_->FwSchedule) filter_->FwSchedule = std::make_unique<TKorvMonSchedule>();
  TfmMonSchDlg dlg(this, U("メールの転送"), filter_->FwSchedule.get());
  dlg.btnUse->setText(U("転送する"));
  dlg.btnNotUse->setText(U("転送しない"));
  dlg.exec();
}

void TfmFilterDlg::optPriorityClick() {
  const bool own = optPrioritySpecify->isChecked();
  lbPriority->setEnabled(own);
  cmbPriority->setEnabled(own);
}

void TfmFilterDlg::chkFwdPrefixClick() { edtFwdPrefix->setEnabled(chkFwdPrefix->isChecked()); }

bool TfmFilterDlg::CheckForwardSide(QCheckBox* box, QLineEdit* edit, QRadioButton* const* options, const char* what) {
  if (!box->isChecked()) return true;
  const int t = SelectedType(options);
  if (edit->text().trimmed().isEmpty() && t != kRelay) {
    edit->setFocus();
    ShowWarningMessage(U("%1を指定して下さい").arg(U(what)));
    return false;
  }
  switch (t) {
    case 0: return CheckMailAddresses(edit);
    case 1: return CheckAddressFile(edit);
    case 2: return CheckUsers(edit);
    case 3: return CheckNetIds(edit);
    default: return true;
  }
}

bool TfmFilterDlg::CheckForwardPage() {
  if (!chkFwd->isChecked()) return true;
  if (mailServers_ && mailServers_->ContainsAddress(address_.toStdString())) {
    chkFwd->setFocus();
    ShowWarningMessage(U("Eﾒｰﾙ環境で設定したﾒｰﾙｱﾄﾞﾚｽは自動転送できません"));
    return false;
  }
  if (!chkFwdWeek->isChecked() && !chkFwdHoliday->isChecked()) {
    if (ShowConfirmMessage(U("現在の設定では転送されません。\nよろしいですか？"), false)) return true;
    chkFwdWeek->setFocus();
    return false;
  }
  return CheckForwardSide(chkFwdWeek, edtFwdWeek, optFwdWeek, "平日用転送先") &&
         CheckForwardSide(chkFwdHoliday, edtFwdHoliday, optFwdHoliday, "休日用転送先");
}

// ---------------------------------------------------------------------------
// Destination checks

bool TfmFilterDlg::CheckMailAddresses(QLineEdit* edit) {
  for (const std::string& a : KorvSplitCommaText(edit->text().toStdString())) {
    const size_t at = a.find('@');
    if (at == std::string::npos || at == 0 || at == a.size() - 1) {
      edit->setFocus();
      ShowWarningMessage(U("メールアドレスの指定が不正です"));
      return false;
    }
  }
  return true;
}

bool TfmFilterDlg::CheckAddressFile(QLineEdit* edit) {
  const std::string path = edit->text().trimmed().toStdString();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    edit->setFocus();
    ShowWarningMessage(U("指定されたファイルは存在しません"));
    return false;
  }
  if (IsOnNetworkDrive(path)) {
    edit->setFocus();
    ShowWarningMessage(U("ﾈｯﾄﾜｰｸﾄﾞﾗｲﾌﾞ上のﾌｧｲﾙは指定できません"));
    return false;
  }
  return true;
}

bool TfmFilterDlg::CheckNetIds(QLineEdit* edit) {
  auto refuse = [edit] {
    edit->setFocus();
    ShowWarningMessage(U("連絡網IDには0001 - 9998の数値を指定して下さい"));
    return false;
  };
  if (edit->text().trimmed().isEmpty()) return refuse();
  for (const std::string& e : KorvSplitCommaText(edit->text().toStdString()))
    if (!IsValidNetIdPattern(e)) return refuse();
  TfmDelNet dlg(edit->text().toStdString(), MailMonShared.NotifyGroups.get(), this);
  if (!dlg.CheckNets()) return true;
  dlg.exec();
  if (dlg.DeleteChoice == kDeleteChoiceKeep) return true;
  if (dlg.DeleteChoice == kDeleteChoiceDelete) edit->setText(QString::fromStdString(dlg.KeptCommaText()));
  edit->setFocus();
  return false;
}

bool TfmFilterDlg::CheckUsers(QLineEdit* edit) {
  TfmDelUser dlg(edit->text().toStdString(), MailMonShared.UserGroups.get(), this);
  if (dlg.CheckUsers()) {
    dlg.exec();
    if (dlg.DeleteChoice != kDeleteChoiceKeep) {
      if (dlg.DeleteChoice == kDeleteChoiceDelete) edit->setText(QString::fromStdString(dlg.KeptCommaText()));
      edit->setFocus();
      return false;
    }
  }
  if (edit->text().trimmed().isEmpty()) {
    edit->setFocus();
    ShowWarningMessage(U("ユーザを指定してください"));
    return false;
  }
  return true;
}

void TfmFilterDlg::GetExistingNetIds(const std::string& text, std::vector<std::string>& list) const {
  list.clear();
  if (!MailMonShared.NotifyGroups) return;
  const std::string defaultGroup = ReadDefaultGroupId();
  for (const std::string& e : KorvSplitCommaText(text)) {
    const size_t slash = e.find('/');
    const std::string group = slash == std::string::npos ? defaultGroup : e.substr(0, slash);
    const std::string net = slash == std::string::npos ? e : e.substr(slash + 1);
    if (MailMonShared.NotifyGroups->FindNet(group, net)) list.push_back(e);
  }
}

void TfmFilterDlg::GetExistingUsers(const std::string& text, std::vector<std::string>& list) const {
  list.clear();
  if (!MailMonShared.UserGroups) return;
  for (const std::string& e : KorvSplitCommaText(text))
    if (MailMonShared.UserGroups->FindUser(e)) list.push_back(e);
}

bool TfmFilterDlg::IsMailServerOnThisHost() const {
  if (!mailServers_) return false;
  char host[512] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  std::vector<std::string> own;
  if (!ResolveHostAddresses(host, own)) return false;
  for (int i = 0; i < mailServers_->Count(); ++i) {
    std::vector<std::string> theirs;
    if (!ResolveHostAddresses(mailServers_->Get(i)->SMTPServer, theirs)) return false;
    for (const std::string& a : theirs) {
      if (a == "127.0.0.1" || a == "::1") return true;
      if (std::find(own.begin(), own.end(), a) != own.end()) return true;
    }
  }
  return false;
}

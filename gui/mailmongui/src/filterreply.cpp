// The filter dialog's page "返信設定": the automatic reply to a matched mail.
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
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
#include "korv/mondlg/filedlg.h"
#include "monhelper.h"

namespace {
// The bytes of the literal are read as UTF-8, so captions with Japanese text depend on this file
// staying in that encoding.
QString U(const char* s) { return QString::fromUtf8(s); }

QLineEdit* Edit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  // QLineEdit applies this limit to setText as well as to typing, so the lengths passed in also
  // bound what LoadReplyPage can show.
  e->setMaxLength(maxLength);
  return e;
}
}  // namespace

// Creates the controls and their connections but no values; LoadReplyPage fills them from filter_
// and sets the enabled states. Everything that depends on the main check box sits in pnlReply, so
// that chkReplyClick can switch it as one block.
void TfmFilterDlg::BuildReplyPage() {
  tabReturn = new QWidget(Page);
  tabReturn->setObjectName("tabReturn");
  Page->addTab(tabReturn, U("返信設定"));
  auto* v = new QVBoxLayout(tabReturn);
  chkReply = new QCheckBox(U("ﾒｰﾙに返信する(&R):"), tabReturn);
  chkReply->setObjectName("chkReply");
  v->addWidget(chkReply);
  pnlReply = new QWidget(tabReturn);
  pnlReply->setObjectName("pnlReply");
  auto* g = new QGridLayout(pnlReply);
  // Running grid row: each row uses r for its first widgets and r++ in its last addWidget call. A
  // new row inserted in the middle must keep that pattern, or two rows land on top of each other.
  int r = 0;
  chkReplyWeek = new QCheckBox(U("平日用返信ﾌｧｲﾙ(&N):"), pnlReply);
  chkReplyWeek->setObjectName("chkReplyWeek");
  edtReplyFileWeek = Edit(pnlReply, "edtReplyFileWeek", 520);
  btnReplyFileWeek = new QPushButton("...", pnlReply);
  btnReplyFileWeek->setObjectName("btnReplyFileWeek");
  g->addWidget(chkReplyWeek, r, 0);
  g->addWidget(edtReplyFileWeek, r, 1);
  g->addWidget(btnReplyFileWeek, r++, 2);
  chkReplyHoliday = new QCheckBox(U("休日用返信ﾌｧｲﾙ(&M):"), pnlReply);
  chkReplyHoliday->setObjectName("chkReplyHoliday");
  edtReplyFileHoliday = Edit(pnlReply, "edtReplyFileHoliday", 520);
  btnReplyHoliday = new QPushButton("...", pnlReply);
  btnReplyHoliday->setObjectName("btnReplyHoliday");
  g->addWidget(chkReplyHoliday, r, 0);
  g->addWidget(edtReplyFileHoliday, r, 1);
  g->addWidget(btnReplyHoliday, r++, 2);
  pnlReplySchedule = new QWidget(pnlReply);
  pnlReplySchedule->setObjectName("pnlReplySchedule");
  auto* sh = new QHBoxLayout(pnlReplySchedule);
  sh->setContentsMargins(0, 0, 0, 0);
  // Both radio buttons have pnlReplySchedule as parent, and Qt makes sibling radio buttons
  // exclusive, so no button group is needed.
  optFltNoRepSch = new QRadioButton(U("指定しない"), pnlReplySchedule);
  optFltNoRepSch->setObjectName("optFltNoRepSch");
  g->addWidget(BuddyLabel(U("返信ｽｹｼﾞｭｰﾙ(&H):"), optFltNoRepSch, pnlReply), r, 0);
  optFltRepSch = new QRadioButton(U("指定する"), pnlReplySchedule);
  optFltRepSch->setObjectName("optFltRepSch");
  btnReplySch = new QPushButton(U("設定(&D)..."), pnlReplySchedule);
  btnReplySch->setObjectName("btnReplySch");
  sh->addWidget(optFltNoRepSch);
  sh->addWidget(optFltRepSch);
  sh->addWidget(btnReplySch);
  g->addWidget(pnlReplySchedule, r++, 1, 1, 2);
  chkReplyPrefix = new QCheckBox(U("標題に付加する文字列(&Z):"), pnlReply);
  chkReplyPrefix->setObjectName("chkReplyPrefix");
  edtReplyPrefix = Edit(pnlReply, "edtReplyPrefix", 64);
  g->addWidget(chkReplyPrefix, r, 0);
  g->addWidget(edtReplyPrefix, r++, 1, 1, 2);
  edtReplyFrom = Edit(pnlReply, "edtReplyFrom", 256);
  g->addWidget(BuddyLabel(U("返信ﾒｰﾙの差出人(&S)"), edtReplyFrom, pnlReply), r, 0);
  g->addWidget(edtReplyFrom, r++, 1, 1, 2);
  edtReplyTo = Edit(pnlReply, "edtReplyTo", 256);
  g->addWidget(BuddyLabel(U("返信ﾒｰﾙの返信先(&E):"), edtReplyTo, pnlReply), r, 0);
  g->addWidget(edtReplyTo, r++, 1, 1, 2);
  v->addWidget(pnlReply);
  v->addStretch(1);

  // Held as a callable member that both file buttons use. It returns the chosen path, or an empty
  // string when the dialog is cancelled, which the callers take as "leave the field alone".
  ChooseReplyFile = [this](const QString& current) {
    QFileDialog dlg(this, U("返信メールファイルの指定"));
    dlg.setObjectName("dlgOpenReplyMailFile");
    dlg.setNameFilter(U("ﾃｷｽﾄﾌｧｲﾙ(*.txt)"));
    dlg.setFileMode(QFileDialog::ExistingFile);
    // A path that no longer exists is not preselected; the dialog then opens without a selection.
    if (!current.isEmpty() && QFileInfo::exists(current)) dlg.selectFile(current);
    return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().front() : QString();
  };
  // These connections use clicked, which Qt emits for user actions and not for setChecked. Code
  // that sets a box or option itself has to call the matching handler afterwards.
  connect(chkReply, &QCheckBox::clicked, this, [this] { chkReplyClick(); });
  connect(optFltNoRepSch, &QRadioButton::clicked, this, [this] { OnReplySchOptionClick(); });
  connect(optFltRepSch, &QRadioButton::clicked, this, [this] { OnReplySchOptionClick(); });
  connect(chkReplyPrefix, &QCheckBox::clicked, this, [this] { chkReplyPrefixClick(); });
  connect(btnReplyFileWeek, &QPushButton::clicked, this, [this] { btnReplyFileWeekClick(); });
  connect(btnReplyHoliday, &QPushButton::clicked, this, [this] { btnReplyHolidayClick(); });
  connect(btnReplySch, &QPushButton::clicked, this, [this] { btnReplySchClick(); });
}

// Copies the filter into the controls. The schedule object is not touched here: the page shows
// just the flag MailRetSchedule, and btnReplySchClick opens the schedule itself.
void TfmFilterDlg::LoadReplyPage() {
  const TKorvMlMonFilter& f = *filter_;
  chkReply->setChecked(f.MailReturn);
  chkReplyWeek->setChecked(f.MailRetWeek);
  edtReplyFileWeek->setText(QString::fromStdString(f.MailRetFile));
  chkReplyHoliday->setChecked(f.MailRetHoliday);
  edtReplyFileHoliday->setText(QString::fromStdString(f.RetFileHoliday));
  chkReplyPrefix->setChecked(f.MailRetAddTitlePrefix);
  edtReplyPrefix->setText(QString::fromStdString(f.MailRetTitlePrefix));
  edtReplyFrom->setText(QString::fromStdString(f.MailRetFromAddr));
  edtReplyTo->setText(QString::fromStdString(f.ReplyToAddress));
  (f.MailRetSchedule ? optFltRepSch : optFltNoRepSch)->setChecked(true);
  // setChecked above did not run the click handlers, so the enabled states are brought in line
  // here, once all boxes and options have their values.
  chkReplyClick();
}

// Stores each field even when the reply is switched off, so file names and addresses are still
// there when it is switched on again. It does no checking; that is the job of CheckReplyPage.
void TfmFilterDlg::SaveReplyPage() {
  TKorvMlMonFilter& f = *filter_;
  f.MailReturn = chkReply->isChecked();
  f.MailRetWeek = chkReplyWeek->isChecked();
  f.MailRetFile = edtReplyFileWeek->text().toStdString();
  f.MailRetHoliday = chkReplyHoliday->isChecked();
  f.RetFileHoliday = edtReplyFileHoliday->text().toStdString();
  f.MailRetAddTitlePrefix = chkReplyPrefix->isChecked();
  f.MailRetTitlePrefix = edtReplyPrefix->text().toStdString();
  f.MailRetFromAddr = edtReplyFrom->text().toStdString();
  f.ReplyToAddress = edtReplyTo->text().toStdString();
  f.MailRetSchedule = optFltRepSch->isChecked();
}

// Turns the panel on or off with the main box and then lets the narrower rules decide about single
// controls. The order matters: a panel-wide enable that came last would override what the prefix
// box and the schedule option had just disabled.
void TfmFilterDlg::chkReplyClick() {
  const bool on = chkReply->isChecked();
  SetControlsEnabled(pnlReply, on);
  if (on) {
    OnReplySchOptionClick();
    chkReplyPrefixClick();
  }
  SetControlsEnabled(pnlReplySchedule, on);
  // The schedule panel has just been enabled as a whole, so the rule for its button is applied
  // once more; otherwise the button could be active with "指定しない" chosen.
  if (on) OnReplySchOptionClick();
}

// Only the button follows the option. A schedule that was already made stays in the filter when
// the option goes back to "指定しない".
void TfmFilterDlg::OnReplySchOptionClick() { btnReplySch->setEnabled(optFltRepSch->isChecked()); }

void TfmFilterDlg::chkReplyPrefixClick() { edtReplyPrefix->setEnabled(chkReplyPrefix->isChecked()); }

void TfmFilterDlg::btnReplyFileWeekClick() {
  const QString chosen = ChooseReplyFile(edtReplyFileWeek->text().trimmed());
  // An empty result means the dialog was cancelled; the path typed before stays.
  if (!chosen.isEmpty()) edtReplyFileWeek->setText(chosen);
}

void TfmFilterDlg::btnReplyHolidayClick() {
  const QString chosen = ChooseReplyFile(edtReplyFileHoliday->text().trimmed());
  if (!chosen.isEmpty()) edtReplyFileHoliday->setText(chosen);
}

void TfmFilterDlg::btnReplySchClick() {
  // Written into the rule at once: kept even when the dialog is cancelled.
  if (!filter_->RetSchedule) filter_->RetSchedule = std::make_unique<TKorvMonSchedule>();
  // The dialog edits the schedule through a plain pointer while the filter keeps ownership. The
  // object is made on first use, so RetSchedule can be null until this button has been pressed.
  TfmMonSchDlg dlg(this, U("メールの返信"), filter_->RetSchedule.get());
  dlg.btnUse->setText(U("返信する"));
  dlg.btnNotUse->setText(U("返信しない"));
  dlg.exec();
}

// Checks one pair of box and file name. A false result means the message has been dealt with here
// or in CheckFileControl, so the caller simply stops; what is the label put into the message for
// an empty name.
bool TfmFilterDlg::CheckReplyFile(QCheckBox* box, QLineEdit* edit, const char* what) {
  // An unticked box passes whatever its field holds, since that file is not used.
  if (!box->isChecked()) return true;
  const QString name = edit->text().trimmed();
  if (name.isEmpty()) {
    edit->setFocus();
    ShowWarningMessage(U("%1を指定して下さい").arg(U(what)));
    return false;
  }
  if (PathContainsReservedName(name.toStdString())) {
    edit->setFocus();
    ShowWarningMessage(U("このファイル名は指定できません"));
    return false;
  }
  return CheckFileControl(edit);
}

// Returns true when the page may be accepted. The tests run from the broad question to the single
// files, and the first failure ends the check with the focus on a control to correct.
bool TfmFilterDlg::CheckReplyPage() {
  if (!chkReply->isChecked()) return true;
  const bool week = chkReplyWeek->isChecked(), holiday = chkReplyHoliday->isChecked();
  // Reply on but neither file ticked is allowed after a confirmation. Answering yes does not end
  // the check: the address tests below still apply.
  if (!week && !holiday) {
    if (!ShowConfirmMessage(U("現在の設定では返信されません。\nよろしいですか？"), false)) {
      chkReplyWeek->setFocus();
      return false;
    }
  }
  const std::string own = address_.toStdString();
  const QString replyTo = edtReplyTo->text();
  // With no reply-to address entered, the address the dialog was opened with is the one tested. If
  // it belongs to the configured mail servers, the reply is refused. Without a server list both
  // address tests are skipped.
  if (replyTo.trimmed().isEmpty() && mailServers_ && mailServers_->ContainsAddress(own)) {
    chkReply->setFocus();
    ShowWarningMessage(U("Eﾒｰﾙ環境で設定したﾒｰﾙｱﾄﾞﾚｽは自動返信できません"));
    return false;
  }
  // An entered reply-to address takes the place of the watched one in the test. So a watched
  // address from the server list passes if the reply-to is some other address outside that list.
  if (!replyTo.trimmed().isEmpty() && mailServers_ && mailServers_->ContainsAddress(replyTo.toStdString())) {
    edtReplyTo->setFocus();
    ShowWarningMessage(U("Eﾒｰﾙ環境で設定したﾒｰﾙｱﾄﾞﾚｽは自動返信できません"));
    return false;
  }
  if (!week && !holiday) return true;
  // The weekday file is tested first and a failure there stops the second test, so the user sees
  // one message at a time.
  return CheckReplyFile(chkReplyWeek, edtReplyFileWeek, "平日用返信ファイル") &&
         CheckReplyFile(chkReplyHoliday, edtReplyFileHoliday, "休日用返信ファイル");
}

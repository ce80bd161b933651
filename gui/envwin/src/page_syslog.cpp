// The syslog page: whether the product forwards its messages as syslog, to
// which destination (a host, or a file naming the destinations) and port.
// The page exists only where forwarding is available.
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "envwin_util.h"
#include "korv/envdlg/opendlg.h"
#include "korv/envwin/envdlg.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

bool TfmEnvDlg::SyslogShown() const { return option_ && option_->Syslog && option_->Syslog->IsSendMode(); }

void TfmEnvDlg::BuildSyslogPage() {
  QWidget* sheet = Page(EnvPage::Syslog);
  auto* layout = new QVBoxLayout(sheet);
  chkUseSyslog = new QCheckBox(U("Syslog送信先を指定する(&C):"), sheet);
  chkUseSyslog->setObjectName("chkUseSyslog");
  layout->addWidget(chkUseSyslog);
  grpSendto = new QGroupBox(sheet);
  grpSendto->setObjectName("grpSendto");
  auto* gl = new QGridLayout(grpSendto);
  auto* toLabel = new QLabel(U("送信先(&S):"), grpSendto);
  edtSyslogSendTo = new QLineEdit(grpSendto);
  edtSyslogSendTo->setObjectName("edtSyslogSendTo");
  SetBuddy(toLabel, edtSyslogSendTo);
  btnSyslogSendTo = new QPushButton(U("_"), grpSendto);
  btnSyslogSendTo->setObjectName("btnSyslogSendTo");
  btnSyslogSendTo->setAutoDefault(false);
  btnSyslogSendTo->setFixedWidth(28);
  gl->addWidget(toLabel, 0, 0);
  gl->addWidget(edtSyslogSendTo, 0, 1);
  gl->addWidget(btnSyslogSendTo, 0, 2);
  pnlSyslogSendTo = new QWidget(grpSendto);
  pnlSyslogSendTo->setObjectName("pnlSyslogSendTo");
  auto* kinds = new QHBoxLayout(pnlSyslogSendTo);
  kinds->setContentsMargins(0, 0, 0, 0);
  optSyslogDirect = new QRadioButton(U("直接指定"), pnlSyslogSendTo);
  optSyslogDirect->setObjectName("optSyslogDirect");
  optSyslogFile = new QRadioButton(U("ﾌｧｲﾙ"), pnlSyslogSendTo);
  optSyslogFile->setObjectName("optSyslogFile");
  kinds->addWidget(optSyslogDirect);
  kinds->addWidget(optSyslogFile);
  kinds->addStretch();
  gl->addWidget(pnlSyslogSendTo, 1, 1, 1, 2);
  auto* portLabel = new QLabel(U("ﾎﾟｰﾄ番号(&P):"), grpSendto);
  edtSyslogPort = new QLineEdit(grpSendto);
  edtSyslogPort->setObjectName("edtSyslogPort");
  edtSyslogPort->setFixedWidth(80);
  SetBuddy(portLabel, edtSyslogPort);
  gl->addWidget(portLabel, 2, 0);
  gl->addWidget(edtSyslogPort, 2, 1, Qt::AlignLeft);
  layout->addWidget(grpSendto);
  layout->addStretch();

  ChooseSendToFile = [this](const QString& preset) {
    TKorvSingleOpenDlg dlg(this, "SendToFileDlg", QString(), "全て|*.*");
    if (!dlg.Execute(preset)) return QString();
    sendToFile_ = dlg.FileName;
    return dlg.FileName;
  };
  connect(chkUseSyslog, &QCheckBox::clicked, this, [this] { chkUseSyslogClick(); });
  for (QRadioButton* b : {optSyslogDirect, optSyslogFile})
    connect(b, &QRadioButton::clicked, this, [this] { optSyslogSendToClick(); });
  connect(btnSyslogSendTo, &QPushButton::clicked, this, [this] {
    // An existing file named by the text is the dialog's start; else its last choice.
    const QString preset = QFileInfo(edtSyslogSendTo->text()).isFile() ? edtSyslogSendTo->text() : sendToFile_;
    const QString path = ChooseSendToFile(preset);
    if (!path.isEmpty()) edtSyslogSendTo->setText(path);
  });
  SetPageRoutines(EnvPage::Syslog, {.load = [this] { LoadSyslogPage(); },
                                    .validate = [this] { return CheckSyslogPage(); },
                                    .store = [this] { StoreSyslogPage(); }});
}

void TfmEnvDlg::chkUseSyslogClick() {
  const bool on = chkUseSyslog->isChecked();
  SetControlsEnabled(grpSendto, on);
  SetControlsEnabled(pnlSyslogSendTo, on);
  optSyslogSendToClick();
}

void TfmEnvDlg::optSyslogSendToClick() {
  btnSyslogSendTo->setEnabled(optSyslogFile->isEnabled() && optSyslogFile->isChecked());
}

void TfmEnvDlg::LoadSyslogPage() {
  if (!SyslogShown()) return;
  const TKorvSyslog& s = *option_->Syslog;
  chkUseSyslog->setChecked(s.UseSyslog);
  edtSyslogSendTo->setText(Q(s.SendTo));
  (s.SendToType == 1 ? optSyslogFile : optSyslogDirect)->setChecked(true);
  edtSyslogPort->setText(Q(s.PortNo));
  chkUseSyslogClick();
}

bool TfmEnvDlg::CheckSyslogPage() {
  if (!SyslogShown() || !chkUseSyslog->isChecked()) return true;
  for (auto [edit, text] : {std::pair{edtSyslogSendTo, "送信先を指定してください"},
                            std::pair{edtSyslogPort, "ポート番号を指定してください"}}) {
    if (!TrimBlanks(edit->text()).isEmpty()) continue;
    ShowWarningMessage(U(text));
    edit->setFocus();
    return false;
  }
  // The forwarder refuses anything but a port number, so the page does too.
  const std::string port = S(TrimBlanks(edtSyslogPort->text()));
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
    ShowWarningMessage(U("ポート番号には1から65535までの数字を指定してください"));
    edtSyslogPort->setFocus();
    return false;
  }
  return true;
}

void TfmEnvDlg::StoreSyslogPage() {
  if (!SyslogShown()) return;
  TKorvSyslog& s = *option_->Syslog;
  s.UseSyslog = chkUseSyslog->isChecked();
  s.SendTo = S(edtSyslogSendTo->text());
  s.SendToType = optSyslogFile->isChecked() ? 1 : 0;
  s.PortNo = S(edtSyslogPort->text());
}

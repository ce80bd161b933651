// The watched mail-server dialog and its POP-before-SMTP login dialog. Both
// edit one item in place; a POP3 login (server and account) that another
// watched mail server or a mail-monitor account already uses is refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DevMonDat.h"
#include "korv/mondlg/okdialog.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

// The other watched mail servers, read only; the caller owns them.
using TKorvMServOthers = std::vector<const TKorvDevMonItemMServ*>;

// The addresses a server name stands for in the IP mode (IPv6: every
// numeric address; IPv4: the dotted text as typed, else the first IPv4
// address of the host lookup); none when it does not resolve. The lookup
// runs off the calling thread, which keeps painting but takes no input,
// and is given up after five seconds.
std::optional<std::vector<std::string>> MServAddressSet(const std::string& name, bool ipv6);

class TfmMServEntryDlg : public TKorvOkDialog {
  Q_OBJECT
 public:
  // ipv6: the IP mode the main window read at its start.
  TfmMServEntryDlg(QWidget* owner, const TKorvMServOthers& others, TKorvDevMonItemMServ& item, bool ipv6);
  bool CheckInput() override;
  void StoreInput() override;
  bool CheckSMTPInput();
  bool CheckPOP3Input();
  void OnMServTypeClick();
  // writePort: the protocol's port replaces what the port edit holds.
  void UpdateSMTPProtocol(bool writePort);
  void UpdatePOP3Protocol(bool writePort);
  void chkNeedCertificationClick();
  void btnCertificationClick();

  QLineEdit* edtComment;
  QCheckBox* chkFirstNotify;
  QRadioButton* optSMTPServer;
  QWidget* pnlSMTPServer;
  QLineEdit* edtSMTPServerName;
  QComboBox* cbxSMTPProtocol;
  QCheckBox* chkSMTPNoVerifyCert;
  QLineEdit* edtSMTPPortNo;
  QCheckBox* chkNeedCertification;
  QPushButton* btnCertification;
  QRadioButton* optPOP3Server;
  QWidget* pnlPOP3Server;
  QLineEdit* edtPOP3ServerName;
  QComboBox* cbxPOP3Protocol;
  QCheckBox* chkNoVerifyCert;
  QLineEdit* edtPOP3PortNo;
  QLineEdit* edtPOP3Account;
  QLineEdit* edtPOP3Password;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  const TKorvMServOthers& others_;
  TKorvDevMonItemMServ& item_;
  bool ipv6_;
  QButtonGroup* grpKind_;
};

class TfmCertification : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmCertification(QWidget* owner, const TKorvMServOthers& others, TKorvDevMonItemMServ& item, bool ipv6);
  bool CheckInput() override;
  void StoreInput() override;

  QLineEdit* edtPOP3ServerName;
  QLineEdit* edtPOP3PortNo;
  QLineEdit* edtAccount;
  QLineEdit* edtPassword;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  const TKorvMServOthers& others_;
  TKorvDevMonItemMServ& item_;
  bool ipv6_;
};

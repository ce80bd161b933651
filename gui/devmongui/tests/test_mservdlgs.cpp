// The mail-server and login dialogs, offscreen, with host names resolved
// from an /etc/hosts of the test's own (bind-mounted in a private mount
// namespace, in a private network namespace so nothing else answers): the
// protocol, port and certificate-box rules, the check order (message,
// focus, nothing written), logins already used by other watched servers or
// by mail-monitor accounts saved by the mail monitor's own writer, both IP
// modes, and OK writing exactly; a dialog-saved entry read back by
// devmonsvc's reader on an installation made by korvinit.
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "MailMonDat.h"
#include "devmondlg_test.h"
#include "devsim/devsim.h"
#include "korv/devmongui/MServDlgs.h"
#include "korvdevmon/kinds.h"

namespace {

namespace fs = std::filesystem;
using devmondlgtest::RunOk;

// The names behind every lookup the login checks make. dual.example carries an address of each
// family and v6only.example has no IPv4 address, so the two IP modes give different answers for
// them. A name left out of this list, such as nothere.example, is what the tests use for a server
// that can't be found.
constexpr char kHosts[] =
    "127.0.0.1 localhost\n"
    "192.0.2.10 mail.example\n"
    "192.0.2.11 other.example\n"
    "192.0.2.12 dual.example\n"
    "2001:db8::12 dual.example\n"
    "2001:db8::20 v6only.example\n";

// The fixture keeps one flag for each bind mount, set only after that mount succeeded, so TearDown
// undoes exactly what was done even when SetUp skipped or stopped halfway.
class MServDlg : public devmondlgtest::DevMonDlg {
 protected:
  void SetUp() override {
    // The base class goes first because the hosts file is written under inst_->Base().
    DevMonDlg::SetUp();
    // GTEST_SKIP returns from SetUp here, before a namespace is entered. TearDown still runs
    // afterwards and finds both flags false.
    if (::geteuid() != 0) GTEST_SKIP() << "namespaces need root";
    ASSERT_TRUE(devsim::EnterPrivateNetns());
    const fs::path hosts = inst_->Base() / "hosts";
    korv::test::WriteFileBytes(hosts, kHosts);
    // The order matters: a mount namespace of its own first, then propagation turned off, and only
    // then the bind mount.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    // A new mount namespace starts with the propagation of the old one. Without making the whole
    // tree private, the mount over /etc/hosts could spread to the system running the tests.
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    mounted_ = true;
  }
  // The mounts are taken off before the base class cleans up, since their source files lie under
  // inst_->Base(). MNT_DETACH lets an unmount succeed even while something still holds the file
  // open.
  void TearDown() override {
    // The next test of this process mounts a hosts file of its own.
    if (mounted_) ::umount2("/etc/hosts", MNT_DETACH);
    if (resolver_) ::umount2("/etc/resolv.conf", MNT_DETACH);
    DevMonDlg::TearDown();
  }
  // Names not in the hosts file go to this name server configuration.
  void UseResolver(const std::string& text) {
    const fs::path conf = inst_->Base() / "resolv.conf";
    korv::test::WriteFileBytes(conf, text);
    // Call this after SetUp, which has already made the mounts private. A failed ASSERT leaves
    // only this helper, not the test that called it, and resolver_ then stays false.
    ASSERT_EQ(::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    resolver_ = true;
  }
  // Which of the two files is covered by a mount at the moment, read by TearDown.
  bool mounted_ = false, resolver_ = false;
  // A mail-monitor account saved by the mail monitor's own writer; its file.
  fs::path MailAccount(const std::string& account, const std::string& address) {
    // The directory has to exist before the account is saved into it. The file name is put
    // together after SaveToFile, from the FileKey the item then holds, as this function sets no
    // key itself.
    fs::create_directories(TKorvRegDat::GetMailChkDir());
    TKorvMailMonItem a;
    a.MonitorType = 1;
    a.POP3AccountName = account;
    a.POP3address = address;
    a.Password = TKorvCrypt().Encode("x");
    a.SaveToFile("");
    return fs::path(TKorvRegDat::GetMailChkDir()) / ("MAL" + a.FileKey + ".dat");
  }
};

// A watched POP3 server (MServType 2) as an entry would hold it, with the password enciphered
// because the dialogs decipher what they show. The port and protocol keep the item's defaults.
TKorvDevMonItemMServ Pop3(const std::string& server, const std::string& account) {
  TKorvDevMonItemMServ m;
  m.MServType = 2, m.POP3ServerName = server, m.POP3Account = account;
  m.POP3Password = TKorvCrypt().Encode("pw");
  return m;
}

// A watched SMTP server (MServType 1) whose POP3 login sits in the Cert fields. With needed false
// the login is still filled in, which lets a test show that it is ignored unless NeedCertification
// is set.
TKorvDevMonItemMServ PopBeforeSmtp(const std::string& server, const std::string& account, bool needed) {
  TKorvDevMonItemMServ m;
  m.MServType = 1, m.SMTPServerName = "smtp.example", m.NeedCertification = needed;
  m.CertPOP3ServerName = server, m.CertAccount = account, m.CertPassword = TKorvCrypt().Encode("pw");
  return m;
}

// Chooses an entry as a person would. Qt emits activated only for a choice made by the user, not
// for setCurrentIndex, so without the explicit emit the dialog's reaction to a new protocol, such
// as writing the port, would not run.
void Pick(QComboBox* c, int index) {
  c->setCurrentIndex(index);
  emit c->activated(index);
}

TEST_F(MServDlg, ProtocolsWritePortsAndOpenTheirCertificateBox) {
  TKorvDevMonItemMServ item;
  // The stored protocol is the list index plus one, so POP3Protocol 2 opens at index 1. Neither
  // port is the usual one for its protocol, so a dialog that filled in defaults on opening would
  // show up.
  item.MServType = 2, item.POP3PortNo = 1234, item.SMTPPortNo = 2525, item.POP3Protocol = 2;
  TKorvMServOthers none;
  TfmMServEntryDlg d(nullptr, none, item, false);
  d.show();
  QApplication::processEvents();
  // Opening keeps the stored ports, whatever the protocol.
  EXPECT_EQ(d.edtPOP3PortNo->text(), "1234");
  EXPECT_EQ(d.edtSMTPPortNo->text(), "2525");
  EXPECT_TRUE(d.chkNoVerifyCert->isEnabled());
  EXPECT_FALSE(d.chkSMTPNoVerifyCert->isEnabled());
  EXPECT_FALSE(d.edtSMTPServerName->isEnabled());
  // Port and certificate box have to be checked separately: POP3 index 2 goes back to port 110
  // like index 0, yet opens the box like index 1.
  struct Case {
    bool smtp;
    int index;
    const char* port;
    bool box;
  } cases[] = {{false, 0, "110", false}, {false, 1, "995", true}, {false, 2, "110", true},
               {true, 0, "25", false},   {true, 1, "465", true}};
  for (const Case& c : cases) {
    (c.smtp ? d.optSMTPServer : d.optPOP3Server)->click();
    QLineEdit* port = c.smtp ? d.edtSMTPPortNo : d.edtPOP3PortNo;
    // A port that no protocol uses, so a choice that writes nothing can't pass because the
    // expected number was already there.
    port->setText("7");
    Pick(c.smtp ? d.cbxSMTPProtocol : d.cbxPOP3Protocol, c.index);
    EXPECT_EQ(port->text(), c.port) << c.smtp << c.index;
    EXPECT_EQ((c.smtp ? d.chkSMTPNoVerifyCert : d.chkNoVerifyCert)->isEnabled(), c.box) << c.smtp << c.index;
    // The box of the kind that isn't watched stays closed whatever its own protocol list says. In
    // the SMTP rows the POP3 list still stands at index 2, which would open its box if POP3 were
    // watched.
    EXPECT_FALSE((c.smtp ? d.chkNoVerifyCert : d.chkSMTPNoVerifyCert)->isEnabled());
    EXPECT_EQ(d.edtPOP3ServerName->isEnabled(), !c.smtp);
    EXPECT_EQ(d.edtSMTPServerName->isEnabled(), c.smtp);
  }
  // Switching the kind writes no port.
  d.edtPOP3PortNo->setText("8110");
  // The last row left SMTP chosen, so this click really changes the kind, and the port typed just
  // before has to survive it.
  d.optPOP3Server->click();
  EXPECT_EQ(d.edtPOP3PortNo->text(), "8110");
  // The login button follows its box while SMTP is watched.
  d.optSMTPServer->click();
  EXPECT_FALSE(d.btnCertification->isEnabled());
  d.chkNeedCertification->click();
  EXPECT_TRUE(d.btnCertification->isEnabled());
  // The login box is still ticked here. The button closes because of the kind alone, so both
  // conditions are needed to open it.
  d.optPOP3Server->click();
  EXPECT_FALSE(d.btnCertification->isEnabled());
}

TEST_F(MServDlg, StoredValuesOutsideTheListsOpenUnselected) {
  TKorvDevMonItemMServ item;
  // Each value misses its list in another way: kind 3 matches neither radio button, protocol 7
  // lies past the end and protocol 0 would be index -1.
  item.MServType = 3, item.POP3Protocol = 7, item.SMTPProtocol = 0, item.POP3PortNo = 4444;
  TKorvMServOthers none;
  TfmMServEntryDlg d(nullptr, none, item, false);
  std::vector<formstest::SeenBox> seen;
  // Neither kind chosen: OK does nothing, without a message.
  EXPECT_EQ(RunOk<TfmMServEntryDlg>(d,
                                    [](TfmMServEntryDlg& f) {
                                      EXPECT_FALSE(f.optSMTPServer->isChecked());
                                      EXPECT_FALSE(f.optPOP3Server->isChecked());
                                      EXPECT_EQ(f.cbxPOP3Protocol->currentIndex(), -1);
                                      EXPECT_EQ(f.cbxSMTPProtocol->currentIndex(), -1);
                                      f.edtComment->setText("changed");
                                    },
                                    &seen),
            QDialog::Rejected);
  EXPECT_TRUE(seen.empty());
  // The comment was edited in the dialog, so an empty one in the item shows that OK wrote nothing
  // at all.
  EXPECT_EQ(item.Comment, "");
  EXPECT_EQ(item.MServType, 3);
  // A kind chosen: the certificate box is open to the person, the port and
  // the protocol outside the list stay as stored.
  TfmMServEntryDlg e(nullptr, none, item, false);
  // The same untouched item is opened again in a second dialog. The server name has to be one from
  // kHosts, as OK looks up a POP3 server.
  ASSERT_EQ(RunOk<TfmMServEntryDlg>(e,
                                    [](TfmMServEntryDlg& f) {
                                      f.optPOP3Server->click();
                                      EXPECT_TRUE(f.chkNoVerifyCert->isEnabled());
                                      EXPECT_EQ(f.edtPOP3PortNo->text(), "4444");
                                      f.edtPOP3ServerName->setText("mail.example");
                                      f.edtPOP3Account->setText("taro");
                                      f.edtPOP3Password->setText("pw");
                                      f.chkNoVerifyCert->setChecked(true);
                                    }),
            QDialog::Accepted);
  EXPECT_EQ(item.MServType, 2);
  // With nothing selected the index is -1, and writing index plus one would turn the stored 7 into
  // 0. An unselected list must therefore leave the stored protocol alone.
  EXPECT_EQ(item.POP3Protocol, 7);
  EXPECT_EQ(item.SMTPProtocol, 0);
  EXPECT_EQ(item.POP3PortNo, 4444);
  // The box and the field are opposites: ticking the one that says not to verify stores false.
  EXPECT_FALSE(item.POP3VerifyCert);
}

TEST_F(MServDlg, SmtpChecksRunInOrderAndWriteNothing) {
  // Blanks alone count as missing, for the port as well, while a blank before digits makes it not
  // a number. 2147483648 is one more than a signed 32-bit integer holds and gets the same message
  // as letters do.
  struct Case {
    const char* server;
    const char* port;
    const char* message;
    const char* focus;
  } cases[] = {
      {" ", "25", "SMTPサーバ名を指定してください", "edtSMTPServerName"},
      {"smtp.example", "  ", "SMTPポート番号を指定してください", "edtSMTPPortNo"},
      {"smtp.example", "2x", "SMTPポート番号には数字を指定して下さい", "edtSMTPPortNo"},
      {"smtp.example", " 25", "SMTPポート番号には数字を指定して下さい", "edtSMTPPortNo"},
      {"smtp.example", "2147483648", "SMTPポート番号には数字を指定して下さい", "edtSMTPPortNo"},
  };
  for (const Case& c : cases) {
    // A default item opens with SMTP as the watched kind, so no radio button has to be clicked for
    // these checks to apply.
    TKorvDevMonItemMServ item;
    TKorvMServOthers none;
    TfmMServEntryDlg d(nullptr, none, item, false);
    std::vector<formstest::SeenBox> seen;
    QWidget* focus = nullptr;
    EXPECT_EQ(RunOk<TfmMServEntryDlg>(
                  d,
                  [&](TfmMServEntryDlg& f) {
                    // The comment is valid in every row, so finding it still empty in the item
                    // shows that no field is written before all checks have passed.
                    f.edtComment->setText("new");
                    f.edtSMTPServerName->setText(QString::fromUtf8(c.server));
                    f.edtSMTPPortNo->setText(c.port);
                  },
                  &seen, &focus),
              QDialog::Rejected);
    // Exactly one box: the first check that fails ends the run, and later ones stay silent. The
    // ASSERT also guards the access to seen[0].
    ASSERT_EQ(seen.size(), 1u) << c.message;
    EXPECT_EQ(seen[0].text, QString::fromUtf8(c.message));
    EXPECT_EQ(seen[0].icon, QMessageBox::Warning);
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->objectName(), c.focus) << c.message;
    EXPECT_EQ(item.Comment, "");
  }
}

TEST_F(MServDlg, OkWritesEveryFieldAndKeepsABadPortOfTheOtherKind) {
  // An SMTP server that needs a login is taken with the login still empty;
  // the server name is not looked up.
  TKorvDevMonItemMServ item;
  // These two stored values are markers. 995 must outlive the unusable port typed below, and the
  // enciphered password must come up readable in the dialog.
  item.POP3PortNo = 995, item.POP3Password = TKorvCrypt().Encode("old");
  TKorvMServOthers none;
  TfmMServEntryDlg d(nullptr, none, item, false);
  QString shown;
  ASSERT_EQ(RunOk<TfmMServEntryDlg>(d,
                                    [&](TfmMServEntryDlg& f) {
                                      shown = f.edtPOP3Password->text();
                                      EXPECT_EQ(f.edtPOP3Password->echoMode(), QLineEdit::Password);
                                      f.edtComment->setText(QString::fromUtf8("本社, \"1階\""));
                                      f.chkFirstNotify->setChecked(true);
                                      f.edtSMTPServerName->setText("nothere.example");
                                      // Index 1 does two things that are checked below: the choice
                                      // itself writes port 465 into the field, and OK stores
                                      // protocol 2.
                                      Pick(f.cbxSMTPProtocol, 1);
                                      f.chkSMTPNoVerifyCert->setChecked(true);
                                      f.chkNeedCertification->click();
                                      f.edtPOP3ServerName->setText("p.example");
                                      // Too large for an integer, but POP3 isn't the watched kind
                                      // here, so OK raises no message for it and leaves the stored
                                      // port as it was.
                                      f.edtPOP3PortNo->setText("99999999999");
                                      f.edtPOP3Account->setText(QString::fromUtf8("花子"));
                                      f.edtPOP3Password->setText("new pw");
                                    }),
            QDialog::Accepted);
  EXPECT_EQ(shown, "old");
  EXPECT_EQ(item.Comment, "本社, \"1階\"");
  EXPECT_TRUE(item.FirstNotify);
  EXPECT_EQ(item.MServType, 1);
  EXPECT_EQ(item.SMTPServerName, "nothere.example");
  EXPECT_EQ(item.SMTPPortNo, 465);
  EXPECT_EQ(item.SMTPProtocol, 2);
  EXPECT_FALSE(item.SMTPVerifyCert);
  EXPECT_TRUE(item.NeedCertification);
  EXPECT_EQ(item.CertPOP3ServerName, "");
  EXPECT_EQ(item.POP3ServerName, "p.example");
  EXPECT_EQ(item.POP3PortNo, 995);  // beyond the integer: kept
  EXPECT_EQ(item.POP3Account, "花子");
  // The password is compared after deciphering, and the next check makes sure that it wasn't
  // stored as typed.
  EXPECT_EQ(TKorvCrypt().Decode(item.POP3Password), "new pw");
  EXPECT_NE(item.POP3Password, "new pw");
  EXPECT_TRUE(item.POP3VerifyCert);
}

// Steps 1 to 6 of the login check, in the mail-server dialog and in the
// login dialog, each with its own names.
TEST_F(MServDlg, LoginChecksRunInOrderInBothDialogs) {
  struct Case {
    const char *server, *port, *account, *password;
    int field;  // 0 server, 1 port, 2 account, 3 password
    const char* entry;
    const char* cert;
  } cases[] = {
      {"", "110", "taro", "pw", 0, "POP3サーバ名を指定してください", "POP3サーバ名を指定してください"},
      {"mail.example", " ", "taro", "pw", 1, "POP3ポート番号を指定してください", "ポート番号を指定してください"},
      {"mail.example", "110", "  ", "pw", 2, "POP3アカウント名を指定してください", "アカウント名を指定してください"},
      {"mail.example", "110", "taro", " ", 3, "POP3パスワードを指定してください", "パスワードを指定してください"},
      {"nothere.example", "1x", "taro", "pw", 0, "指定されたPOP3サーバ名が見つかりません",
       "指定されたPOP3サーバ名が見つかりません"},
      {"v6only.example", "110", "taro", "pw", 0, "指定されたPOP3サーバ名が見つかりません",
       "指定されたPOP3サーバ名が見つかりません"},
      {"mail.example", "1x", "taro", "pw", 1, "POP3ポート番号には数字を指定して下さい",
       "ポート番号には数字を指定して下さい"},
      {"192.0.2.99", "4294967296", "taro", "pw", 1, "POP3ポート番号には数字を指定して下さい",
       "ポート番号には数字を指定して下さい"},
  };
  TKorvMServOthers none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    {
      TKorvDevMonItemMServ item = Pop3("", "");
      // The text of the whole entry is kept, so a write to any field that goes into it is noticed,
      // not just to the four typed here.
      const std::string before = item.GetEntryText();
      TfmMServEntryDlg d(nullptr, none, item, false);
      // The order here and in the login dialog's array below must match the numbers in
      // Case::field, because the same index picks the text to type and the widget that should get
      // the focus.
      QLineEdit* fields[] = {d.edtPOP3ServerName, d.edtPOP3PortNo, d.edtPOP3Account, d.edtPOP3Password};
      std::vector<formstest::SeenBox> seen;
      QWidget* focus = nullptr;
      EXPECT_EQ(RunOk<TfmMServEntryDlg>(
                    d,
                    [&](TfmMServEntryDlg&) {
                      const char* texts[] = {c.server, c.port, c.account, c.password};
                      for (int i = 0; i < 4; ++i) fields[i]->setText(texts[i]);
                    },
                    &seen, &focus),
                QDialog::Rejected);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].text, QString::fromUtf8(c.entry));
      EXPECT_EQ(focus, fields[c.field]);
      EXPECT_EQ(item.GetEntryText(), before);
    }
    // The login dialog gets an SMTP item that needs a login. Its texts come from the same row, and
    // only the expected message differs.
    TKorvDevMonItemMServ item = PopBeforeSmtp("", "", true);
    const std::string before = item.GetEntryText();
    TfmCertification d(nullptr, none, item, false);
    QLineEdit* fields[] = {d.edtPOP3ServerName, d.edtPOP3PortNo, d.edtAccount, d.edtPassword};
    std::vector<formstest::SeenBox> seen;
    QWidget* focus = nullptr;
    EXPECT_EQ(RunOk<TfmCertification>(
                  d,
                  [&](TfmCertification&) {
                    const char* texts[] = {c.server, c.port, c.account, c.password};
                    for (int i = 0; i < 4; ++i) fields[i]->setText(texts[i]);
                  },
                  &seen, &focus),
              QDialog::Rejected);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QString::fromUtf8(c.cert));
    EXPECT_EQ(focus, fields[c.field]);
    EXPECT_EQ(item.GetEntryText(), before);
  }
}

// Steps 7 and 8: the login against the other watched servers and the
// mail-monitor accounts, by address set, in both IP modes.
TEST_F(MServDlg, ALoginAlreadyUsedIsRefused) {
  // jiro is stored by address, the one kHosts gives to other.example, and saburo by name, so both
  // directions of the comparison are covered.
  const fs::path mal = MailAccount("jiro", "192.0.2.11");
  // A file name in other letters is an account file too.
  const fs::path lower = MailAccount("saburo", "dual.example");
  fs::rename(lower, lower.parent_path() / "mal9999.DAT");
  MailAccount("", "mail.example");   // no account: passed over
  MailAccount("taro", "nothere.example");  // does not resolve: passed over
  struct Case {
    const char* name;
    std::vector<TKorvDevMonItemMServ> others;
    const char *server, *account;
    bool ipv6;
    int refusal;  // 0 none, 7 another watched server, 8 a mail-monitor account
  } cases[] = {
      {"name against address", {Pop3("192.0.2.10", "taro")}, "mail.example", "taro", false, 7},
      {"address against name", {Pop3("mail.example", "taro")}, "192.0.2.10", "taro", false, 7},
      {"accounts differ in case", {Pop3("mail.example", "taro")}, "mail.example", "Taro", false, 0},
      {"other server", {Pop3("other.example", "taro")}, "mail.example", "taro", false, 0},
      {"POP before SMTP login", {PopBeforeSmtp("mail.example", "taro", true)}, "192.0.2.10", "taro", false, 7},
      {"SMTP without login passed over", {PopBeforeSmtp("mail.example", "taro", false)}, "mail.example", "taro",
       false, 0},
      {"unresolvable other passed over", {Pop3("nothere.example", "taro")}, "mail.example", "taro", false, 0},
      {"IPv4: first IPv4 address of the name", {Pop3("192.0.2.12", "taro")}, "dual.example", "taro", false, 7},
      {"IPv4: an IPv6 address is no set", {Pop3("2001:db8::12", "taro")}, "dual.example", "taro", false, 0},
      {"IPv6: any address of the name", {Pop3("2001:db8::12", "taro")}, "dual.example", "taro", true, 7},
      {"IPv6: a name only IPv6 resolves", {Pop3("2001:db8::20", "taro")}, "v6only.example", "taro", true, 7},
      {"mail-monitor account", {}, "other.example", "jiro", false, 8},
      {"mail-monitor account by address", {}, "192.0.2.11", "jiro", false, 8},
      {"MAL file in other letters", {}, "192.0.2.12", "saburo", false, 8},
      {"IPv6: mail-monitor account", {}, "2001:db8::12", "saburo", true, 8},
      {"watched servers come first", {Pop3("other.example", "jiro")}, "other.example", "jiro", false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKorvMServOthers others;
    // The list holds plain pointers into the row, which therefore has to outlive the dialog.
    for (const auto& o : c.others) others.push_back(&o);
    // Each row starts from a fresh item with an empty server name, so the name found afterwards
    // tells whether this run wrote it.
    TKorvDevMonItemMServ item = Pop3("", "");
    TfmMServEntryDlg d(nullptr, others, item, c.ipv6);
    std::vector<formstest::SeenBox> seen;
    QWidget* focus = nullptr;
    const int r = RunOk<TfmMServEntryDlg>(
        d,
        [&](TfmMServEntryDlg& f) {
          f.edtPOP3ServerName->setText(c.server);
          f.edtPOP3Account->setText(c.account);
          f.edtPOP3Password->setText("pw");
        },
        &seen, &focus);
    // The rows without a clash also show that the two mail accounts to be passed over, the one
    // with no account name and the one with an unknown server, don't stop a valid login.
    if (c.refusal == 0) {
      EXPECT_EQ(r, QDialog::Accepted);
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(item.POP3ServerName, c.server);
      continue;
    }
    EXPECT_EQ(r, QDialog::Rejected);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QString::fromUtf8(c.refusal == 7 ? "POP3アカウント名は既に定義されています"
                                                             : "メール受信監視に指定されていないPOP3アカウント名を指定してください"));
    // Both refusals put the focus on the account, not on the server, although the two together
    // make the clash.
    EXPECT_EQ(focus, d.edtPOP3Account);
    EXPECT_EQ(item.POP3ServerName, "");
  }
  // The login dialog names its own field.
  const TKorvDevMonItemMServ other = Pop3("mail.example", "taro");
  TKorvMServOthers others{&other};
  TKorvDevMonItemMServ item = PopBeforeSmtp("", "", true);
  // taro at mail.example meets the watched server and jiro at other.example meets the mail
  // account, so each of the two messages comes up once. Both runs use the same item, which must
  // still have no account at the end.
  for (const char* account : {"taro", "jiro"}) {
    TfmCertification d(nullptr, others, item, false);
    std::vector<formstest::SeenBox> seen;
    RunOk<TfmCertification>(
        d,
        [&](TfmCertification& f) {
          f.edtPOP3ServerName->setText(std::string(account) == "taro" ? "mail.example" : "other.example");
          f.edtAccount->setText(account);
          f.edtPassword->setText("pw");
        },
        &seen);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QString::fromUtf8(std::string(account) == "taro"
                                                  ? "アカウント名は既に定義されています"
                                                  : "メール受信監視に指定されていないアカウント名を指定してください"));
  }
  EXPECT_EQ(item.CertAccount, "");
  (void)mal;
}

TEST_F(MServDlg, EditingAnItemWithoutChangesPassesItsOwnLogin) {
  // The main window leaves the edited item out of the others.
  std::vector<TKorvDevMonItemMServ> rows{Pop3("mail.example", "taro"), Pop3("mail.example", "hanako")};
  // The remaining row has the same server but another account, so it doesn't clash. If the edited
  // row were in this list as well, its own login would be refused as already used.
  TKorvMServOthers others{&rows[1]};
  TKorvDevMonItemMServ edited = rows[0];
  TfmMServEntryDlg d(nullptr, others, edited, false);
  std::vector<formstest::SeenBox> seen;
  // Nothing is typed, so the password goes from the stored form to the field and back, and must
  // still decipher to the same text.
  EXPECT_EQ(RunOk<TfmMServEntryDlg>(d, [](TfmMServEntryDlg&) {}, &seen), QDialog::Accepted);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(TKorvCrypt().Decode(edited.POP3Password), "pw");
}

// The login dialog writes on its own OK: cancelling the mail-server dialog
// afterwards keeps the login.
TEST_F(MServDlg, LoginDialogWritesOnItsOwnOk) {
  TKorvDevMonItemMServ item;
  // The login is already marked as needed on an item that opens as SMTP, which is why the login
  // button is open without a click.
  item.NeedCertification = true, item.CertPOP3PortNo = 1110, item.CertPassword = TKorvCrypt().Encode("old");
  TKorvMServOthers none;
  TfmMServEntryDlg d(nullptr, none, item, false);
  QString shownPassword, shownPort;
  // exec blocks below, so the steps have to run from timers inside its event loop.
  QTimer::singleShot(30, &d, [&] {
    ASSERT_TRUE(d.btnCertification->isEnabled());
    formstest::BoxAnswerer boxes;
    // This has to be set up before the login button is clicked, because that click returns only
    // after the login dialog has closed. The timer then fires while the login dialog is open.
    QTimer::singleShot(50, &d, [&] {
      auto* cert = d.findChild<TfmCertification*>();
      ASSERT_TRUE(cert);
      EXPECT_EQ(cert->windowTitle(), QString::fromUtf8("認証設定"));
      shownPassword = cert->edtPassword->text();
      shownPort = cert->edtPOP3PortNo->text();
      cert->edtPOP3ServerName->setText("mail.example");
      cert->edtPOP3PortNo->setText("995");
      cert->edtAccount->setText("taro");
      cert->edtPassword->setText(QString::fromUtf8("新しい pw"));
      cert->btnOK->click();
    });
    d.btnCertification->click();
    // An edit in the outer dialog to set against the login: cancelling drops this one and keeps
    // what the inner OK wrote.
    d.edtSMTPServerName->setText("changed.example");
    d.btnCancel->click();
  });
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_EQ(shownPassword, "old");
  EXPECT_EQ(shownPort, "1110");
  EXPECT_EQ(item.SMTPServerName, "");
  EXPECT_EQ(item.CertPOP3ServerName, "mail.example");
  EXPECT_EQ(item.CertPOP3PortNo, 995);
  EXPECT_EQ(item.CertAccount, "taro");
  EXPECT_EQ(TKorvCrypt().Decode(item.CertPassword), "新しい pw");
}

// A name server that takes the question and never answers: the check gives
// the lookup up at its bound and reports the name as not found, and the
// window kept running its timers meanwhile.
TEST_F(MServDlg, ASilentNameServerIsGivenUpAtTheBound) {
  // Not blocking, so the recv at the end of the test returns at once instead of hanging if no
  // question ever came.
  const int ns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(ns, 0);
  // Closes the socket on every way out, including the early returns of the ASSERT macros.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{ns};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 53 on the loopback address can be taken because the test runs in a network namespace of
  // its own. The socket has to be bound before the resolver is pointed at it, or a question would
  // be turned down at once rather than left unanswered.
  ASSERT_EQ(::bind(ns, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  // The resolver itself would wait 30 seconds for its single attempt, so an answer within the 15
  // seconds allowed below can only come from the dialog's own bound.
  UseResolver("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  TKorvDevMonItemMServ item = Pop3("", "");
  TKorvMServOthers none;
  TfmMServEntryDlg d(nullptr, none, item, false);
  int ticks = 0;
  QTimer tick;
  // Counts turns of the event loop during the lookup. At one tick every 50 ms, a wait of 4.5
  // seconds gives about 90, and a window that froze while waiting would give almost none.
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  std::vector<formstest::SeenBox> seen;
  std::chrono::steady_clock::duration took{};
  EXPECT_EQ(RunOk<TfmMServEntryDlg>(
                d,
                [&](TfmMServEntryDlg& f) {
                  f.edtPOP3ServerName->setText("silent.example");
                  f.edtPOP3Account->setText("taro");
                  f.edtPOP3Password->setText("pw");
                  tick.start(50);
                  const auto t0 = std::chrono::steady_clock::now();
                  // Only this click is timed. RunOk presses OK once more afterwards, so the
                  // message can come up twice, which is why the count of boxes is checked as at
                  // least one.
                  f.btnOK->click();  // the run's own click then finds the same
                  took = std::chrono::steady_clock::now() - t0;
                  tick.stop();
                },
                &seen),
            QDialog::Rejected);
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, QString::fromUtf8("指定されたPOP3サーバ名が見つかりません"));
  // The lower limit shows that the dialog really waited for the server and didn't fail at once;
  // the upper one shows that it stopped waiting by itself.
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_GT(ticks, 40);
  char question[512];
  EXPECT_GT(::recv(ns, question, sizeof question, 0), 0);  // the name server was asked
  EXPECT_EQ(item.POP3ServerName, "");
}

// A CP932 definition file written by another codec shows in the dialog as stored.
TEST_F(MServDlg, StoredServersOpenAsTheFileHoldsThem) {
  const fs::path dir = Install() / "lib" / "DevMon";
  fs::create_directories(dir);
  // The definition file has to be in place before Load reads the folder. The calendars and
  // schedules written next to it come from default objects.
  fs::copy_file(fs::path(KORV_DEVMONDAT_FIXTURES) / "devmon_saved.dat", dir / "DevMon.dat");
  for (const char* c : {"caldev_serv.tca", "caldev_modem.tca"}) TKorvCalender().SaveToFile((dir / c).string());
  for (const char* s : {"schdev_plamp.tsh", "schdev_modem.tsh"}) TKorvMonSchedule().SaveToFile((dir / s).string());
  TKorvDevMon dm;
  dm.Load();
  auto& items = *dm.Kinds[kDevKindMServ].Items;
  ASSERT_EQ(items.Count(), 2);
  auto* smtp = dynamic_cast<TKorvDevMonItemMServ*>(items.Get(0));
  auto* pop = dynamic_cast<TKorvDevMonItemMServ*>(items.Get(1));
  // A null pointer from either cast means that the entry isn't a mail server, and the test stops
  // before using it.
  ASSERT_TRUE(smtp && pop);
  // Each dialog is given the other entry only, as when one of the two is being edited.
  TKorvMServOthers others{pop};
  TfmMServEntryDlg d(nullptr, others, *smtp, false);
  d.show();
  QApplication::processEvents();
  EXPECT_EQ(d.edtComment->text(), QString::fromUtf8("送信 監視"));
  EXPECT_TRUE(d.optSMTPServer->isChecked());
  EXPECT_EQ(d.edtSMTPServerName->text(), "smtp.example");
  // The list shows the stored protocol less one, so index 1 stands for a stored 2, the same value
  // that a choice of index 1 saves.
  EXPECT_EQ(d.cbxSMTPProtocol->currentIndex(), 1);
  EXPECT_TRUE(d.chkSMTPNoVerifyCert->isChecked());
  EXPECT_TRUE(d.chkSMTPNoVerifyCert->isEnabled());
  EXPECT_TRUE(d.chkNeedCertification->isChecked());
  EXPECT_TRUE(d.btnCertification->isEnabled());
  d.hide();
  TKorvMServOthers first{smtp};
  TfmMServEntryDlg p(nullptr, first, *pop, false);
  p.show();
  QApplication::processEvents();
  EXPECT_TRUE(p.optPOP3Server->isChecked());
  EXPECT_TRUE(p.chkFirstNotify->isChecked());
  EXPECT_EQ(p.edtPOP3ServerName->text(), "pop3.example");
  EXPECT_EQ(p.edtPOP3PortNo->text(), "995");
  EXPECT_EQ(p.edtPOP3Account->text(), "watch");
  EXPECT_EQ(p.cbxPOP3Protocol->currentIndex(), 1);
  EXPECT_TRUE(p.chkNoVerifyCert->isChecked());
  EXPECT_FALSE(p.chkSMTPNoVerifyCert->isEnabled());
}

// What the dialogs saved, through DevMon.dat on the installation, is what
// devmonsvc's reader takes: servers, ports, protocols, logins deciphered.
TEST_F(MServDlg, DialogSavedServersAreWhatDevmonsvcReads) {
  // dm is declared before the dialogs, so it is destroyed after them. That matters because it
  // takes over the items to which the dialogs were given references.
  TKorvDevMon dm;
  dm.Load();
  auto pop = std::make_unique<TKorvDevMonItemMServ>();
  TKorvMServOthers none;
  TfmMServEntryDlg d(nullptr, none, *pop, false);
  ASSERT_EQ(RunOk<TfmMServEntryDlg>(d,
                                    [](TfmMServEntryDlg& f) {
                                      f.optPOP3Server->click();
                                      f.edtPOP3ServerName->setText("mail.example");
                                      // Index 2 writes port 110 into the field and is stored as
                                      // protocol 3; the reader's pop3Port and pop3Security below
                                      // are checked against these two.
                                      Pick(f.cbxPOP3Protocol, 2);
                                      f.chkNoVerifyCert->setChecked(true);
                                      f.edtPOP3Account->setText("taro");
                                      // Commas, quotes and blanks in the password and the comment
                                      // would split or shorten the entry line if saving and
                                      // reading didn't agree on how to protect them.
                                      f.edtPOP3Password->setText("p,w \"1\"");
                                      f.edtComment->setText(QString::fromUtf8("本社, 2階"));
                                    }),
            QDialog::Accepted);
  auto smtp = std::make_unique<TKorvDevMonItemMServ>();
  // The list points at the item itself, not at the unique_ptr, so the address stays good when
  // ownership moves on below.
  TKorvMServOthers others{pop.get()};
  smtp->NeedCertification = true;
  TfmCertification c(nullptr, others, *smtp, false);
  ASSERT_EQ(RunOk<TfmCertification>(c,
                                    [](TfmCertification& f) {
                                      f.edtPOP3ServerName->setText("192.0.2.11");
                                      f.edtAccount->setText("taro");
                                      f.edtPassword->setText(QString::fromUtf8("認証"));
                                    }),
            QDialog::Accepted);
  // The login was written by the dialog before this one. This OK saves the SMTP side of the same
  // item and must leave those Cert fields as they are.
  TfmMServEntryDlg s(nullptr, others, *smtp, false);
  ASSERT_EQ(RunOk<TfmMServEntryDlg>(s,
                                    [](TfmMServEntryDlg& f) {
                                      f.edtSMTPServerName->setText("smtp.example");
                                      Pick(f.cbxSMTPProtocol, 1);
                                    }),
            QDialog::Accepted);
  // The order of adding decides the order of the entry lines read below: POP3 first, SMTP second.
  dm.Kinds[kDevKindMServ].Items->Add(std::move(pop));
  dm.Kinds[kDevKindMServ].Items->Add(std::move(smtp));
  dm.Save();

  korv::devmon::DevMonKindParm p;
  // The file is read again from disk by the service's own code, so the test covers the saved
  // format and not merely the objects in memory.
  ASSERT_EQ(korv::devmon::LoadKindParm(KorvJoinPath(dm.Folder, "DevMon.dat"), "MSERV", p), 0);
  ASSERT_EQ(p.entryLines.size(), 2u);
  auto e = korv::devmon::ParseMServEntry(p.entryLines[0], 5000, 5000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->serverType, 2);
  EXPECT_EQ(e->pop3Server, "mail.example");
  EXPECT_EQ(e->pop3Port, 110);
  EXPECT_EQ(e->pop3Security, 3);
  // The ticked box arrives as 0, as the reader's value says whether to check the certificate.
  EXPECT_EQ(e->pop3CertCheck, 0);
  EXPECT_EQ(e->pop3Account, "taro");
  EXPECT_EQ(e->pop3Password, "p,w \"1\"");
  EXPECT_EQ(e->comment, "本社, 2階");
  e = korv::devmon::ParseMServEntry(p.entryLines[1], 5000, 5000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->serverType, 1);
  EXPECT_EQ(e->smtpServer, "smtp.example");
  EXPECT_EQ(e->smtpPort, 465);
  EXPECT_EQ(e->smtpSecurity, 2);
  EXPECT_EQ(e->popBeforeSmtp, 1);
  EXPECT_EQ(e->pbsServer, "192.0.2.11");
  // No port was typed in the login dialog, so this is the item's default carried through the
  // dialog, the file and the reader.
  EXPECT_EQ(e->pbsPort, 110);
  EXPECT_EQ(e->pbsAccount, "taro");
  EXPECT_EQ(e->pbsPassword, "認証");
}

}  // namespace

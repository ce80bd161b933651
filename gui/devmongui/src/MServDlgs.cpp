// The watched mail-server dialog and its POP-before-SMTP login dialog.
#include "korv/devmongui/MServDlgs.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "dlghelp.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"
#include "monhelper.h"

using devmondlg::Edit;
using devmondlg::List;
using devmondlg::Radio;
using devmondlg::Refuse;
using devmondlg::Select;
using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

namespace fs = std::filesystem;

// A resolver that does not answer must not hold the dialog for long.
constexpr auto kLookupBound = std::chrono::seconds(5);

using AddressSet = std::optional<std::vector<std::string>>;

AddressSet LookupNow(const std::string& name, bool ipv6) {
  if (ipv6) {
    std::vector<std::string> list;
    if (!ResolveHostAddresses(name, list)) return std::nullopt;
    return list;
  }
  in_addr a{};
  if (::inet_aton(name.c_str(), &a)) return std::vector<std::string>{name};
  hostent h{};
  hostent* r = nullptr;
  std::vector<char> buf(4096);
  int err = 0;
  while (::gethostbyname_r(name.c_str(), &h, buf.data(), buf.size(), &r, &err) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (!r || r->h_addrtype != AF_INET || !r->h_addr_list || !r->h_addr_list[0]) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, r->h_addr_list[0], text, sizeof text)) return std::nullopt;
  return std::vector<std::string>{text};
}

bool SetsMatch(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const std::string& x : a)
    if (std::find(b.begin(), b.end(), x) != b.end()) return true;
  return false;
}

// A port edit's value: decimal digits only, within the stored integer.
std::optional<int32_t> PortValue(const QLineEdit* edit) {
  const std::string t = S(edit->text());
  if (!IsAllDigits(t)) return std::nullopt;
  int64_t v = 0;
  for (char c : t) {
    v = v * 10 + (c - '0');
    if (v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return static_cast<int32_t>(v);
}

QString Fill(const char* format, const char* name) {
  return QString::fromUtf8(format).replace(QStringLiteral("%s"), QString::fromUtf8(name));
}

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

bool EndsWithNoCase(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return StartsWithNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// The account files of the mail monitor, "MAL*.dat" in any letter case, by name.
std::vector<fs::path> MailMonitorAccountFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(TKorvRegDat::GetMailChkDir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= 7 && StartsWithNoCase(name, "mal") && EndsWithNoCase(name, ".dat") &&
        it->is_regular_file(ec))
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct LoginNames {
  const char* port;
  const char* account;
  const char* password;
};

// The POP3 login check of both dialogs, in its fixed order.
bool CheckPop3Login(QLineEdit* server, QLineEdit* port, QLineEdit* account, QLineEdit* password, const LoginNames& n,
                    const TKorvMServOthers& others, bool ipv6) {
  static const char kServer[] = "POP3サーバ名";
  static const char kNeed[] = "%sを指定してください";
  if (TrimBlanks(server->text()).isEmpty()) return Refuse(server, Fill(kNeed, kServer));
  if (TrimBlanks(port->text()).isEmpty()) return Refuse(port, Fill(kNeed, n.port));
  if (TrimBlanks(account->text()).isEmpty()) return Refuse(account, Fill(kNeed, n.account));
  if (TrimBlanks(password->text()).isEmpty()) return Refuse(password, Fill(kNeed, n.password));
  TKorvWaitCursor wait;
  const AddressSet own = MServAddressSet(S(server->text()), ipv6);
  if (!own || own->empty()) return Refuse(server, Fill("指定された%sが見つかりません", kServer));
  if (!PortValue(port)) return Refuse(port, Fill("%sには数字を指定して下さい", n.port));
  const std::string user = S(account->text());
  for (const TKorvDevMonItemMServ* o : others) {
    if (!o) continue;
    const bool pop3 = o->MServType == 2, pbs = o->MServType == 1 && o->NeedCertification;
    if (!pop3 && !pbs) continue;
    if ((pop3 ? o->POP3Account : o->CertAccount) != user) continue;
    const AddressSet theirs = MServAddressSet(pop3 ? o->POP3ServerName : o->CertPOP3ServerName, ipv6);
    if (theirs && SetsMatch(*own, *theirs)) return Refuse(account, Fill("%sは既に定義されています", n.account));
  }
  for (const fs::path& file : MailMonitorAccountFiles()) {
    std::string name, address;
    try {
      TKorvMemIniFile ini(file.string());
      name = ini.ReadString("Own", "POP3AccountName", "");
      address = ini.ReadString("Own", "POP3address", "");
    } catch (const std::exception&) {
      continue;  // an unreadable account file names no login
    }
    if (name.empty() || address.empty() || name != user) continue;
    const AddressSet theirs = MServAddressSet(address, ipv6);
    if (theirs && SetsMatch(*own, *theirs))
      return Refuse(account, Fill("メール受信監視に指定されていない%sを指定してください", n.account));
  }
  return true;
}

struct Protocol {
  const char* name;
  int port;
  bool secure;
};
constexpr Protocol kSmtpProtocols[] = {{"SMTP", 25, false}, {"SMTPS", 465, true}};
constexpr Protocol kPop3Protocols[] = {{"POP3", 110, false}, {"POP3S", 995, true}, {"POP3+STLS", 110, true}};

template <size_t N>
const Protocol* ProtocolAt(const Protocol (&table)[N], int index) {
  return index >= 0 && index < static_cast<int>(N) ? &table[index] : nullptr;
}

template <size_t N>
QStringList ProtocolNames(const Protocol (&table)[N]) {
  QStringList l;
  for (const Protocol& p : table) l << QString::fromUtf8(p.name);
  return l;
}

QLineEdit* PasswordEdit(QWidget* parent, const char* name) {
  QLineEdit* e = Edit(parent, name);
  e->setEchoMode(QLineEdit::Password);
  return e;
}

}  // namespace

AddressSet MServAddressSet(const std::string& name, bool ipv6) {
  if (name.empty()) return std::nullopt;
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    AddressSet result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, name, ipv6] {
      AddressSet r = LookupNow(name, ipv6);
      std::lock_guard<std::mutex> l(shared->m);
      shared->result = std::move(r);
      shared->done = true;
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return LookupNow(name, ipv6);
  }
  QCoreApplication* app = QCoreApplication::instance();
  const bool guiThread = app && QThread::currentThread() == app->thread();
  const auto deadline = std::chrono::steady_clock::now() + kLookupBound;
  std::unique_lock<std::mutex> l(shared->m);
  while (!shared->done) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;  // the thread ends on its own
    shared->cv.wait_for(l, std::chrono::milliseconds(20));
    if (shared->done || !guiThread) continue;
    l.unlock();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    l.lock();
  }
  return shared->result;
}

TfmMServEntryDlg::TfmMServEntryDlg(QWidget* owner, const TKorvMServOthers& others, TKorvDevMonItemMServ& item,
                                   bool ipv6)
    : TKorvOkDialog(owner), others_(others), item_(item), ipv6_(ipv6) {
  setObjectName("fmMServEntryDlg");
  setWindowTitle(QStringLiteral("監視ﾒｰﾙｻｰﾊﾞの設定"));
  grpKind_ = new QButtonGroup(this);
  auto* top = new QVBoxLayout(this);
  auto* head = new QFormLayout;
  edtComment = Edit(this, "edtComment");
  head->addRow(QStringLiteral("説明(&C):"), edtComment);
  top->addLayout(head);

  optSMTPServer = Radio(this, "optSMTPServer", "SMTPｻｰﾊﾞを監視する", grpKind_, 1);
  top->addWidget(optSMTPServer);
  pnlSMTPServer = new QWidget(this);
  pnlSMTPServer->setObjectName("pnlSMTPServer");
  auto* smtp = new QFormLayout(pnlSMTPServer);
  edtSMTPServerName = Edit(pnlSMTPServer, "edtSMTPServerName");
  cbxSMTPProtocol = List(pnlSMTPServer, "cbxSMTPProtocol", ProtocolNames(kSmtpProtocols));
  chkSMTPNoVerifyCert = new QCheckBox(QStringLiteral("ｻｰﾊﾞ証明書を検証しない(&X)"), pnlSMTPServer);
  chkSMTPNoVerifyCert->setObjectName("chkSMTPNoVerifyCert");
  edtSMTPPortNo = Edit(pnlSMTPServer, "edtSMTPPortNo");
  chkNeedCertification = new QCheckBox(QStringLiteral("ﾒｰﾙ送信に認証が必要"), pnlSMTPServer);
  chkNeedCertification->setObjectName("chkNeedCertification");
  btnCertification = new QPushButton(QStringLiteral("認証設定"), pnlSMTPServer);
  btnCertification->setObjectName("btnCertification");
  btnCertification->setAutoDefault(false);
  smtp->addRow(QStringLiteral("ｻｰﾊﾞ名(&S):"), edtSMTPServerName);
  smtp->addRow(QStringLiteral("通信ﾌﾟﾛﾄｺﾙ(&R):"), cbxSMTPProtocol);
  smtp->addRow(QString(), chkSMTPNoVerifyCert);
  smtp->addRow(QStringLiteral("ﾎﾟｰﾄ番号(&L):"), edtSMTPPortNo);
  auto* cert = new QHBoxLayout;
  cert->addWidget(chkNeedCertification);
  cert->addWidget(btnCertification);
  smtp->addRow(QString(), cert);
  top->addWidget(pnlSMTPServer);

  optPOP3Server = Radio(this, "optPOP3Server", "POP3ｻｰﾊﾞを監視する", grpKind_, 2);
  top->addWidget(optPOP3Server);
  pnlPOP3Server = new QWidget(this);
  pnlPOP3Server->setObjectName("pnlPOP3Server");
  auto* pop = new QFormLayout(pnlPOP3Server);
  edtPOP3ServerName = Edit(pnlPOP3Server, "edtPOP3ServerName");
  cbxPOP3Protocol = List(pnlPOP3Server, "cbxPOP3Protocol", ProtocolNames(kPop3Protocols));
  chkNoVerifyCert = new QCheckBox(QStringLiteral("ｻｰﾊﾞ証明書を検証しない(&V)"), pnlPOP3Server);
  chkNoVerifyCert->setObjectName("chkNoVerifyCert");
  chkNoVerifyCert->setEnabled(false);
  edtPOP3PortNo = Edit(pnlPOP3Server, "edtPOP3PortNo");
  edtPOP3Account = Edit(pnlPOP3Server, "edtPOP3Account");
  edtPOP3Password = PasswordEdit(pnlPOP3Server, "edtPOP3Password");
  pop->addRow(QStringLiteral("ｻｰﾊﾞ名(&P):"), edtPOP3ServerName);
  pop->addRow(QStringLiteral("通信ﾌﾟﾛﾄｺﾙ(&T):"), cbxPOP3Protocol);
  pop->addRow(QString(), chkNoVerifyCert);
  pop->addRow(QStringLiteral("ﾎﾟｰﾄ番号(&O):"), edtPOP3PortNo);
  pop->addRow(QStringLiteral("ｱｶｳﾝﾄ名(&A):"), edtPOP3Account);
  pop->addRow(QStringLiteral("ﾊﾟｽﾜｰﾄﾞ(&W):"), edtPOP3Password);
  top->addWidget(pnlPOP3Server);

  chkFirstNotify = new QCheckBox(QStringLiteral("監視開始時の稼動状態を通知する"), this);
  chkFirstNotify->setObjectName("chkFirstNotify");
  top->addWidget(chkFirstNotify);
  AddOkCancel(this);
  btnOK->setText(QStringLiteral("設定"));
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  connect(grpKind_, &QButtonGroup::idClicked, this, [this] { OnMServTypeClick(); });
  connect(chkNeedCertification, &QCheckBox::clicked, this, [this] { chkNeedCertificationClick(); });
  connect(btnCertification, &QPushButton::clicked, this, [this] { btnCertificationClick(); });
  connect(cbxSMTPProtocol, &QComboBox::activated, this, [this] { UpdateSMTPProtocol(true); });
  connect(cbxPOP3Protocol, &QComboBox::activated, this, [this] { UpdatePOP3Protocol(true); });
}

void TfmMServEntryDlg::showEvent(QShowEvent* e) {
  TKorvOkDialog::showEvent(e);
  CenterOnOwner(this);
  const TKorvCrypt crypt;
  edtComment->setText(Q(item_.Comment));
  Select(grpKind_, item_.MServType);
  chkFirstNotify->setChecked(item_.FirstNotify);
  edtSMTPServerName->setText(Q(item_.SMTPServerName));
  cbxSMTPProtocol->setCurrentIndex(ProtocolAt(kSmtpProtocols, item_.SMTPProtocol - 1) ? item_.SMTPProtocol - 1 : -1);
  edtSMTPPortNo->setText(QString::number(item_.SMTPPortNo));
  chkNeedCertification->setChecked(item_.NeedCertification);
  chkNeedCertificationClick();
  chkSMTPNoVerifyCert->setChecked(!item_.SMTPVerifyCert);
  edtPOP3ServerName->setText(Q(item_.POP3ServerName));
  edtPOP3PortNo->setText(QString::number(item_.POP3PortNo));
  edtPOP3Account->setText(Q(item_.POP3Account));
  edtPOP3Password->setText(Q(item_.POP3Password.empty() ? std::string() : crypt.Decode(item_.POP3Password)));
  cbxPOP3Protocol->setCurrentIndex(ProtocolAt(kPop3Protocols, item_.POP3Protocol - 1) ? item_.POP3Protocol - 1 : -1);
  chkNoVerifyCert->setChecked(!item_.POP3VerifyCert);
  OnMServTypeClick();
}

void TfmMServEntryDlg::OnMServTypeClick() {
  const bool smtp = optSMTPServer->isChecked(), pop3 = optPOP3Server->isChecked();
  SetControlsEnabled(pnlSMTPServer, smtp);
  SetControlsEnabled(pnlPOP3Server, pop3);
  UpdatePOP3Protocol(false);
  UpdateSMTPProtocol(false);
  if (smtp) btnCertification->setEnabled(chkNeedCertification->isChecked());
}

void TfmMServEntryDlg::UpdateSMTPProtocol(bool writePort) {
  const Protocol* p = ProtocolAt(kSmtpProtocols, cbxSMTPProtocol->currentIndex());
  if (writePort && p) edtSMTPPortNo->setText(QString::number(p->port));
  if (optSMTPServer->isChecked()) {
    // A protocol outside the list leaves the choice to the person.
    chkSMTPNoVerifyCert->setEnabled(!p || p->secure);
    chkNoVerifyCert->setEnabled(false);
  } else {
    chkSMTPNoVerifyCert->setEnabled(false);
  }
}

void TfmMServEntryDlg::UpdatePOP3Protocol(bool writePort) {
  const Protocol* p = ProtocolAt(kPop3Protocols, cbxPOP3Protocol->currentIndex());
  if (writePort && p) edtPOP3PortNo->setText(QString::number(p->port));
  if (optPOP3Server->isChecked()) {
    chkNoVerifyCert->setEnabled(!p || p->secure);
    chkSMTPNoVerifyCert->setEnabled(false);
  } else {
    chkNoVerifyCert->setEnabled(false);
  }
}

void TfmMServEntryDlg::chkNeedCertificationClick() { btnCertification->setEnabled(chkNeedCertification->isChecked()); }

void TfmMServEntryDlg::btnCertificationClick() {
  TfmCertification dlg(this, others_, item_, ipv6_);
  dlg.exec();
}

bool TfmMServEntryDlg::CheckSMTPInput() {
  static const char kNeed[] = "%sを指定してください";
  if (TrimBlanks(edtSMTPServerName->text()).isEmpty()) return Refuse(edtSMTPServerName, Fill(kNeed, "SMTPサーバ名"));
  if (TrimBlanks(edtSMTPPortNo->text()).isEmpty()) return Refuse(edtSMTPPortNo, Fill(kNeed, "SMTPポート番号"));
  if (!PortValue(edtSMTPPortNo)) return Refuse(edtSMTPPortNo, Fill("%sには数字を指定して下さい", "SMTPポート番号"));
  return true;
}

bool TfmMServEntryDlg::CheckPOP3Input() {
  return CheckPop3Login(edtPOP3ServerName, edtPOP3PortNo, edtPOP3Account, edtPOP3Password,
                        {"POP3ポート番号", "POP3アカウント名", "POP3パスワード"}, others_, ipv6_);
}

bool TfmMServEntryDlg::CheckInput() {
  if (optSMTPServer->isChecked()) return CheckSMTPInput();
  if (optPOP3Server->isChecked()) return CheckPOP3Input();
  return false;
}

void TfmMServEntryDlg::StoreInput() {
  const TKorvCrypt crypt;
  item_.Comment = S(edtComment->text());
  item_.MServType = grpKind_->checkedId();
  item_.FirstNotify = chkFirstNotify->isChecked();
  item_.SMTPServerName = S(edtSMTPServerName->text());
  // A port of the kind not watched that is no stored integer keeps its value.
  if (auto p = PortValue(edtSMTPPortNo)) item_.SMTPPortNo = *p;
  item_.NeedCertification = chkNeedCertification->isChecked();
  if (cbxSMTPProtocol->currentIndex() >= 0) item_.SMTPProtocol = cbxSMTPProtocol->currentIndex() + 1;
  item_.SMTPVerifyCert = !chkSMTPNoVerifyCert->isChecked();
  item_.POP3ServerName = S(edtPOP3ServerName->text());
  if (auto p = PortValue(edtPOP3PortNo)) item_.POP3PortNo = *p;
  item_.POP3Account = S(edtPOP3Account->text());
  item_.POP3Password = crypt.Encode(S(edtPOP3Password->text()));
  if (cbxPOP3Protocol->currentIndex() >= 0) item_.POP3Protocol = cbxPOP3Protocol->currentIndex() + 1;
  item_.POP3VerifyCert = !chkNoVerifyCert->isChecked();
}

TfmCertification::TfmCertification(QWidget* owner, const TKorvMServOthers& others, TKorvDevMonItemMServ& item,
                                   bool ipv6)
    : TKorvOkDialog(owner), others_(others), item_(item), ipv6_(ipv6) {
  setObjectName("fmCertification");
  setWindowTitle(QStringLiteral("認証設定"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edtPOP3ServerName = Edit(this, "edtPOP3ServerName");
  edtPOP3PortNo = Edit(this, "edtPOP3PortNo");
  edtAccount = Edit(this, "edtAccount");
  edtPassword = PasswordEdit(this, "edtPassword");
  form->addRow(QStringLiteral("POP3ｻｰﾊﾞ名(&S):"), edtPOP3ServerName);
  form->addRow(QStringLiteral("ﾎﾟｰﾄ番号(&N):"), edtPOP3PortNo);
  form->addRow(QStringLiteral("ｱｶｳﾝﾄ名(&A):"), edtAccount);
  form->addRow(QStringLiteral("ﾊﾟｽﾜｰﾄﾞ(&P):"), edtPassword);
  top->addLayout(form);
  AddOkCancel(this);
  btnOK->setText(QStringLiteral("設定"));
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TfmCertification::showEvent(QShowEvent* e) {
  TKorvOkDialog::showEvent(e);
  CenterOnOwner(this);
  edtPOP3ServerName->setText(Q(item_.CertPOP3ServerName));
  edtPOP3PortNo->setText(QString::number(item_.CertPOP3PortNo));
  edtAccount->setText(Q(item_.CertAccount));
  edtPassword->setText(Q(item_.CertPassword.empty() ? std::string() : TKorvCrypt().Decode(item_.CertPassword)));
}

bool TfmCertification::CheckInput() {
  return CheckPop3Login(edtPOP3ServerName, edtPOP3PortNo, edtAccount, edtPassword,
                        {"ポート番号", "アカウント名", "パスワード"}, others_, ipv6_);
}

void TfmCertification::StoreInput() {
  item_.CertPOP3ServerName = S(edtPOP3ServerName->text());
  item_.CertPOP3PortNo = *PortValue(edtPOP3PortNo);  // CheckInput passed
  item_.CertAccount = S(edtAccount->text());
  item_.CertPassword = TKorvCrypt().Encode(S(edtPassword->text()));
}

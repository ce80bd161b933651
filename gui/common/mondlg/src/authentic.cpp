#include "korv/mondlg/authentic.h"

#include <algorithm>
#include <optional>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/keyroad.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"
#include "korvuserops.h"

namespace {
constexpr char kWrongPassword[] = "パスワードが違います";

// Compares without an early exit, so the time taken tells nothing of the text.
bool SameText(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}
}  // namespace

TfmAuthentic::TfmAuthentic(QWidget* owner) : QDialog(owner) {
  setObjectName("fmAuthentic");
  setWindowTitle(QString::fromUtf8("管理者の認証"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  auto* label = new QLabel(QString::fromUtf8("管理者ﾊﾟｽﾜｰﾄﾞ(&P)"), this);
  edtPassWord = new QLineEdit(this);
  edtPassWord->setObjectName("edtPassWord");
  edtPassWord->setEchoMode(QLineEdit::Password);
  SetBuddy(label, edtPassWord);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(edtPassWord);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* top = new QVBoxLayout(this);
  top->addLayout(row);
  top->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfmAuthentic::IsAdminPassword(const std::string& typed) {
  const std::string admin = ReadAdminUserName();  // raises when Setting cannot be opened
  if (admin.empty()) return false;
  std::string path;
  try {
    path = AdminUserFilePath(admin);
  } catch (const std::exception&) {
    return false;  // no installation folder
  }
  if (path.empty() || !KorvFileExists(path)) return false;
  TKorvMemIniFile f(path);
  std::vector<std::string> sections;
  f.ReadSections(sections);
  if (std::find(sections.begin(), sections.end(), admin) == sections.end()) return false;
  const std::string stored = f.ReadString(admin, "Password", "");
  TKorvCrypt crypt;
  const std::string plain = stored.empty() ? std::string() : crypt.Decode(stored);
  // An account that may not read the password has korvkey check it.
  if (TKorvCrypt::IsStandIn(plain)) {
    const std::optional<bool> same = korv::keyroad::Passes(stored, typed);
    return same && *same;
  }
  // A text that does not decipher reads as empty: only the stored form of
  // the empty password itself stands for an empty one.
  if (plain.empty() && !stored.empty() && stored != crypt.Encode("")) return false;
  return SameText(plain, typed);
}

void TfmAuthentic::OkClick() {
  bool ok = false;
  try {
    ok = IsAdminPassword(korv::mondlg::S(edtPassWord->text()));
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  if (ok) {
    accept();
    return;
  }
  ShowWarningMessage(QString::fromUtf8(kWrongPassword));
}

// The dial-up connection dialog. Dial-up networking cannot create phonebook
// entries here, so the offer to create a phonebook never shows; a phonebook
// file chosen by the operator fills the values.
#include "korv/envwin/rasdialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korvdat.h"

using namespace envwin;

namespace {

bool Usable(const QString& phonebook) { return IniFileHasSections(S(phonebook)); }

QStringList Connections(const QString& phonebook) {
  QStringList out;
  try {
    if (!KorvFileExists(S(phonebook))) return out;
    TKorvMemIniFile ini(S(phonebook));
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const std::string& s : sections) out << Q(s);
  } catch (const std::exception&) {
  }
  return out;
}

struct NumberField {
  QLineEdit* TfmRas::*edit;
  int minimum, maximum;
  const char* message;
};
const NumberField kNumbers[] = {
    {&TfmRas::edtDial, 0, 30, "再ﾀﾞｲｱﾙ回数は%d - %d の値を指定してください"},
    {&TfmRas::edtRepeat, 0, 30, "ｱｸｾｽﾎﾟｲﾝﾄの繰り返し回数は%d - %d の値を指定してください"},
    {&TfmRas::edtInterval, 1, 600, "再ﾀﾞｲｱﾙ繰り返し間隔は%d - %d の値を指定してください"},
    {&TfmRas::edtWait, 0, 1440, "切断までの待ち時間は%d - %d の値を指定してください"},
};

}  // namespace

TfmRas::TfmRas(QWidget* owner, TKorvRasInfo* info) : QDialog(owner, DialogFlags()), info_(info) {
  setObjectName("fmRas");
  setModal(true);
  setWindowTitle(U("ﾀﾞｲｱﾙｱｯﾌﾟ接続定義"));
  auto* top = new QVBoxLayout(this);
  auto* book = new QHBoxLayout;
  auto* bookLabel = new QLabel(U("電話帳(&B)"), this);
  edtPhoneBook = new QLineEdit(this);
  edtPhoneBook->setObjectName("edtPhoneBook");
  SetBuddy(bookLabel, edtPhoneBook);
  btnPhoneBook = new QPushButton(U("..."), this);
  btnPhoneBook->setObjectName("btnPhoneBook");
  btnPhoneBook->setAutoDefault(false);
  btnPhoneBook->setFixedWidth(28);
  book->addWidget(bookLabel);
  book->addWidget(edtPhoneBook, 1);
  book->addWidget(btnPhoneBook);
  top->addLayout(book);

  grpConnectInfo = new QGroupBox(U("接続情報"), this);
  grpConnectInfo->setObjectName("grpConnectInfo");
  auto* gl = new QGridLayout(grpConnectInfo);
  auto text = [&](int r, const char* label, QWidget* w) {
    auto* l = new QLabel(U(label), grpConnectInfo);
    SetBuddy(l, w);
    gl->addWidget(l, r, 0);
    gl->addWidget(w, r, 1, 1, 3);
  };
  cmbConnect = new QComboBox(grpConnectInfo);
  cmbConnect->setObjectName("cmbConnect");
  edtAccess = new QLineEdit(grpConnectInfo);
  edtAccess->setObjectName("edtAccess");
  edtUser = new QLineEdit(grpConnectInfo);
  edtUser->setObjectName("edtUser");
  edtPassWord = new QLineEdit(grpConnectInfo);
  edtPassWord->setObjectName("edtPassWord");
  edtPassWord->setEchoMode(QLineEdit::Password);
  text(0, "接続名(&N)", cmbConnect);
  text(1, "ｱｸｾｽﾎﾟｲﾝﾄ(&A)", edtAccess);
  text(2, "ﾕｰｻﾞ名(&U)", edtUser);
  text(3, "ﾊﾟｽﾜｰﾄﾞ(&P)", edtPassWord);
  auto number = [&](int r, const char* label, QLineEdit*& edit, const char* name, QSpinBox*& ud, const char* udName,
                    int minimum, int maximum, const char* unit) {
    auto* l = new QLabel(U(label), grpConnectInfo);
    edit = new QLineEdit(grpConnectInfo);
    edit->setObjectName(name);
    edit->setFixedWidth(60);
    edit->setAlignment(Qt::AlignRight);
    SetBuddy(l, edit);
    ud = AttachUpDown(edit, udName, minimum, maximum);
    gl->addWidget(l, r, 0);
    gl->addWidget(edit, r, 1);
    gl->addWidget(ud, r, 2);
    gl->addWidget(new QLabel(U(unit), grpConnectInfo), r, 3);
  };
  number(4, "再ﾀﾞｲｱﾙ回数(&D)", edtDial, "edtDial", udDial, "udDial", 0, 30, "");
  number(5, "ｱｸｾｽﾎﾟｲﾝﾄの　繰り返し回数(&R)", edtRepeat, "edtRepeat", udRepeat, "udRepeat", 0, 30, "");
  number(6, "再ﾀﾞｲｱﾙ   　  繰り返し間隔(&I)", edtInterval, "edtInterval", udInterval, "udInterval", 1, 600, "秒");
  number(7, "切断までの 待ち時間(&W)", edtWait, "edtWait", udWait, "udWait", 0, 1440, "分");
  top->addWidget(grpConnectInfo);
  auto* row = new QHBoxLayout;
  row->addStretch();
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(U("ｷｬﾝｾﾙ"), this);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  top->addLayout(row);

  ChoosePhonebooks = [this] {
    TKorvPhoneBookDlg dlg(this);
    return dlg.Execute() ? dlg.Files() : std::vector<std::string>{};
  };
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnPhoneBook, &QPushButton::clicked, this, [this] { btnPhoneBookClick(); });
  connect(edtPhoneBook, &QLineEdit::textChanged, this, [this] { edtPhoneBookChange(); });
  connect(cmbConnect, &QComboBox::currentIndexChanged, this, [this] { cmbConnectChange(); });
  Load();
}

void TfmRas::SetPhonebookLocked(bool locked) {
  SetEditWritable(edtPhoneBook, !locked);
  btnPhoneBook->setEnabled(!locked);
}

void TfmRas::ApplyEnableRule() { SetControlsEnabled(grpConnectInfo, !TrimBlanks(edtPhoneBook->text()).isEmpty()); }

void TfmRas::FillConnections(const QString& phonebook) {
  const bool blocked = cmbConnect->blockSignals(true);
  cmbConnect->clear();
  cmbConnect->addItems(Connections(phonebook));
  cmbConnect->blockSignals(blocked);
}

void TfmRas::Load() {
  loading_ = true;
  const QString own = Q(info_->Phonebook);
  const QString fallback = Q(FindRasPhonebookPath());
  QString shown;
  if (own.isEmpty()) shown = fallback;
  else if (Usable(own)) shown = own;
  else if (fallback.isEmpty()) shown = own;
  else shown = fallback;
  edtPhoneBook->setText(shown);
  const bool locked = !TrimBlanks(shown).isEmpty() && shown.compare(fallback, Qt::CaseInsensitive) == 0 &&
                      Usable(shown) && (own.isEmpty() || own == shown);
  SetPhonebookLocked(locked);
  FillConnections(shown);
  const int at = cmbConnect->findText(Q(info_->ConnectionName));
  cmbConnect->setCurrentIndex(at >= 0 ? at : (cmbConnect->count() > 0 ? 0 : -1));
  edtAccess->setText(Q(KorvCommaText(info_->PhoneNumbers)));
  edtUser->setText(Q(info_->UserName));
  edtPassWord->setText(Q(info_->Password));
  SetUpDown(edtDial, udDial, info_->RedialNumber);
  SetUpDown(edtRepeat, udRepeat, info_->RepeatNumber);
  SetUpDown(edtInterval, udInterval, info_->RedialInterval);
  SetUpDown(edtWait, udWait, info_->DisConnectTime);
  ApplyEnableRule();
  loading_ = false;
  if (!info_->PropertySaved) cmbConnectChange();
}

void TfmRas::edtPhoneBookChange() {
  if (loading_) return;
  ApplyEnableRule();
  if (!Usable(edtPhoneBook->text())) return;
  FillConnections(edtPhoneBook->text());
  if (cmbConnect->count() > 0) {
    cmbConnect->setCurrentIndex(0);
    cmbConnectChange();
  }
}

void TfmRas::cmbConnectChange() {
  if (loading_ || info_->PropertySaved || cmbConnect->currentIndex() < 0) return;
  const std::string phonebook = S(edtPhoneBook->text());
  if (!KorvFileExists(phonebook)) return;
  TKorvRasInfo read;
  read.LoadFromPhonebook(phonebook, S(cmbConnect->currentText()));
  edtAccess->setText(Q(KorvCommaText(read.PhoneNumbers)));
  if (read.RedialNumberFromPhonebook) SetUpDown(edtDial, udDial, read.RedialNumber);
  if (read.RedialIntervalFromPhonebook) SetUpDown(edtInterval, udInterval, read.RedialInterval);
  if (read.DisConnectTimeFromPhonebook) SetUpDown(edtWait, udWait, read.DisConnectTime);
}

void TfmRas::btnPhoneBookClick() {
  const std::vector<std::string> files = ChoosePhonebooks ? ChoosePhonebooks() : std::vector<std::string>{};
  if (!files.empty()) edtPhoneBook->setText(Q(JoinWithPlus(files)));
}

void TfmRas::btnOkClick() {
  auto refuse = [](QWidget* focus, const QString& text) {
    ShowWarningMessage(text);
    focus->setFocus();
  };
  if (TrimBlanks(edtPhoneBook->text()).isEmpty()) return refuse(edtPhoneBook, U("電話帳を指定してください"));
  if (!Usable(edtPhoneBook->text())) {
    SetPhonebookLocked(false);
    return refuse(edtPhoneBook, U("指定された電話帳は存在しません"));
  }
  const QString connection = cmbConnect->currentText();
  FillConnections(edtPhoneBook->text());
  const int at = cmbConnect->findText(connection);
  if (connection.isEmpty() || at < 0) return refuse(cmbConnect, U("接続名を指定してください"));
  // Putting the choice back is no change of connection: the typed numbers stay.
  const bool blocked = cmbConnect->blockSignals(true);
  cmbConnect->setCurrentIndex(at);
  cmbConnect->blockSignals(blocked);
  if (TrimBlanks(edtAccess->text()).isEmpty()) return refuse(edtAccess, U("ｱｸｾｽﾎﾟｲﾝﾄを指定してください"));
  if (TrimBlanks(edtUser->text()).isEmpty()) return refuse(edtUser, U("ﾕｰｻﾞ名を指定してください"));
  if (TrimBlanks(edtPassWord->text()).isEmpty()) return refuse(edtPassWord, U("ﾊﾟｽﾜｰﾄﾞを指定してください"));
  for (const NumberField& f : kNumbers) {
    QLineEdit* edit = this->*f.edit;
    const std::string text = S(TrimBlanks(edit->text()));
    const int value = IsAllDigits(text) && text.size() <= 9 ? std::stoi(text) : -1;
    if (value < f.minimum || value > f.maximum) {
      char message[256];
      std::snprintf(message, sizeof message, f.message, f.minimum, f.maximum);
      return refuse(edit, U(message));
    }
  }
  TKorvRasInfo& r = *info_;
  r.Phonebook = S(edtPhoneBook->text());
  r.ConnectionName = S(connection);
  r.PhoneNumbers = KorvSplitCommaText(S(edtAccess->text()));
  r.UserName = S(edtUser->text());
  r.Password = S(edtPassWord->text());
  r.RedialNumber = std::stoi(S(TrimBlanks(edtDial->text())));
  r.RepeatNumber = std::stoi(S(TrimBlanks(edtRepeat->text())));
  r.RedialInterval = std::stoi(S(TrimBlanks(edtInterval->text())));
  r.DisConnectTime = std::stoi(S(TrimBlanks(edtWait->text())));
  accept();
}

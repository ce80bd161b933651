#include "korv/mailconfview/dialogs.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QVBoxLayout>

#include <ctime>

#include "korv/forms/columns.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"

namespace korv::mailconfview {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

QLineEdit* Masked(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setEchoMode(QLineEdit::Password);
  return e;
}

QString Caption(QObject* sender) {
  auto* b = qobject_cast<QPushButton*>(sender);
  return b ? b->text() : QString();
}

bool Digits(const QString& t) { return IsAllDigits(t.toStdString()); }

// Digits only and within [lo, hi]; false on overflow.
bool InRange(const QString& t, long long lo, long long hi, long long& v) {
  bool ok = false;
  v = t.toLongLong(&ok);
  return ok && t.size() <= 18 && v >= lo && v <= hi;
}

bool DefaultChooser(QWidget* owner, QColor& c) {
  const QColor chosen = QColorDialog::getColor(c, owner);
  if (!chosen.isValid()) return false;
  c = chosen;
  return true;
}

}  // namespace

QColor ToQColor(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
uint32_t FromQColor(const QColor& c) {
  return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
         (static_cast<uint32_t>(c.blue()) << 16);
}

int32_t PickedTime(const QDate& d, const QTime& t) {
  return static_cast<int32_t>(QDateTime(d, QTime(t.hour(), t.minute(), t.second())).toSecsSinceEpoch());
}

// ---------------------------------------------------------------- login

TfmUserSelect::TfmUserSelect(QWidget* owner, mcv::TKorvVwMngInfo& env) : QDialog(owner), env_(env) {
  setObjectName("fmUserSelect");
  setWindowTitle(QStringLiteral("利用者の選択"));
  auto* g = new QGridLayout(this);
  g->addWidget(new QLabel(QStringLiteral("利用者を選択しﾊﾟｽﾜｰﾄﾞを入力して、[OK]ﾎﾞﾀﾝを押下します。"), this), 0, 0, 1, 3);
  g->addWidget(new QLabel(QStringLiteral("利用者毎の表示方法を有効にして起動します。"), this), 1, 0, 1, 3);
  cbxUserName = new QComboBox(this);
  cbxUserName->setObjectName("cbxUserName");
  edtPassword = Masked(this, "edtPassword");
  chkPassword = new QCheckBox(QStringLiteral("このﾊﾟｽﾜｰﾄﾞを保存する"), this);
  chkPassword->setObjectName("chkPassword");
  g->addWidget(new QLabel(QStringLiteral("利用者名："), this), 2, 0);
  g->addWidget(cbxUserName, 2, 1, 1, 2);
  g->addWidget(new QLabel(QStringLiteral("ﾊﾟｽﾜｰﾄﾞ："), this), 3, 0);
  g->addWidget(edtPassword, 3, 1, 1, 2);
  g->addWidget(chkPassword, 4, 1, 1, 2);
  auto* help = new QLabel(QStringLiteral("【ﾊﾟｽﾜｰﾄﾞ変更】\n利用者のﾊﾟｽﾜｰﾄﾞを変更する場合、\n利用者を選択して、現在のﾊﾟｽﾜｰﾄﾞを入力します。\n"
                                         "[ﾊﾟｽﾜｰﾄﾞ変更]ﾎﾞﾀﾝを押下すると表示される\nﾊﾟｽﾜｰﾄﾞ変更ﾀﾞｲｱﾛｸﾞにてﾊﾟｽﾜｰﾄﾞを変更してください。"),
                          this);
  g->addWidget(help, 5, 0, 1, 3);
  btnChangePass = Button(this, "btnChangePass", QStringLiteral("ﾊﾟｽﾜｰﾄﾞ変更"));
  btnOK = Button(this, "btnOK", QStringLiteral("OK"));
  btnCancel = Button(this, "btnCancel", QStringLiteral("ｷｬﾝｾﾙ"));
  g->addWidget(btnChangePass, 6, 0);
  g->addWidget(btnOK, 6, 1);
  g->addWidget(btnCancel, 6, 2);
  for (auto* b : {btnChangePass, btnOK, btnCancel}) connect(b, &QPushButton::clicked, this, &TfmUserSelect::ButtonClick);
  connect(cbxUserName, &QComboBox::currentIndexChanged, this, [this] {
    if (filled_) OfferRemembered();
  });
}

TfmUserSelect::~TfmUserSelect() {
  for (auto& u : users_) {
    mcv::WipeText(u->LoginPassword);
    mcv::WipeText(u->NewPassword);
  }
}

void TfmUserSelect::OfferRemembered() {
  // The remembered password belongs to one viewer user; another user is
  // never offered it.
  const std::string name = S(cbxUserName->currentText());
  if (!env_.CommonPassword.empty() && name == env_.CommonPasswordUser) {
    edtPassword->setText(Q(env_.CommonPassword));
  } else if (!env_.CommonPassword.empty() && S(edtPassword->text()) == env_.CommonPassword) {
    edtPassword->clear();
  }
}

void TfmUserSelect::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (filled_) return;
  users_.FreeAll();
  env_.ReadUsers(users_);
  std::string last;
  bool haveLast = false;
  for (const auto& u : users_) {
    cbxUserName->addItem(Q(u->LoginName));
    if (u->WinLastUser) {
      last = u->LoginName;
      haveLast = true;
    }
  }
  if (cbxUserName->count() > 0) cbxUserName->setCurrentIndex(0);
  if (haveLast)
    for (int i = 0; i < cbxUserName->count(); ++i)
      if (S(cbxUserName->itemText(i)) == last) cbxUserName->setCurrentIndex(i);
  filled_ = true;
  OfferRemembered();
}

void TfmUserSelect::ButtonClick() {
  const QString cap = Caption(sender());
  if (cap == QStringLiteral("ｷｬﾝｾﾙ")) {
    reject();
    return;
  }
  if (cbxUserName->currentText().trimmed().isEmpty()) {
    ShowErrorMessage(QStringLiteral("利用者を選択してください"));
    cbxUserName->setFocus();
    return;
  }
  if (edtPassword->text().trimmed().isEmpty()) {
    ShowErrorMessage(QStringLiteral("パスワードを入力してください"));
    edtPassword->setFocus();
    return;
  }
  const std::string name = S(cbxUserName->currentText());
  mcv::TKorvVwUserInfo* entry = nullptr;
  for (auto& u : users_)
    if (u->LoginName == name) {
      entry = u.get();
      break;
    }
  if (!entry) {
    ShowErrorMessage(QStringLiteral("選択された利用者は登録されていません。\n再度、利用者を選択してください"));
    cbxUserName->setFocus();
    return;
  }
  std::string typed = S(edtPassword->text());
  if (typed != entry->LoginPassword) {
    mcv::WipeText(typed);
    ShowErrorMessage(QStringLiteral("パスワードが誤っています。\n再度、パスワードを入力してください。"));
    edtPassword->setFocus();
    return;
  }
  if (cap == QStringLiteral("OK")) {
    for (auto& u : users_) {
      u->EditState = 1;
      u->WinLastUser = u.get() == entry;
    }
    if (chkPassword->isChecked()) {
      env_.CommonPassword = typed;
      env_.CommonPasswordUser = name;
    }
    const bool ok = env_.WriteUsers(users_);
    SelectedUser = name;
    if (!ok && chkPassword->isChecked()) ShowErrorMessage(QStringLiteral("パスワードを保存できませんでした"));
    mcv::WipeText(typed);
    accept();
    return;
  }
  std::string fresh;
  TfmChangePass change(this, fresh, typed);
  mcv::WipeText(typed);
  if (change.exec() != QDialog::Accepted) return;
  for (auto& u : users_) {
    u->EditState = 1;
    u->WinLastUser = u.get() == entry;
  }
  entry->LoginPassword = fresh;
  entry->NewPassword = fresh;
  if (name == env_.ManagerName) env_.ManagerPassword = fresh;
  if (chkPassword->isChecked()) {
    // The box asks for this user's password to be kept: the new one, so the
    // file never keeps an outdated secret.
    env_.CommonPassword = fresh;
    env_.CommonPasswordUser = name;
  }
  mcv::WipeText(fresh);
  const bool ok = env_.WriteUsers(users_);
  SelectedUser = name;
  if (ok) {
    ShowInfoMessage(QStringLiteral("パスワードを変更しました"));
  } else {
    ShowErrorMessage(QStringLiteral("パスワードを変更できませんでした"));
  }
  accept();
}

TfmChangePass::TfmChangePass(QWidget* owner, std::string& out, const std::string& current)
    : QDialog(owner), out_(out), current_(current) {
  setObjectName("fmChangePass");
  setWindowTitle(QStringLiteral("ﾊﾟｽﾜｰﾄﾞ変更"));
  auto* g = new QGridLayout(this);
  edtCrtPass = Masked(this, "edtCrtPass");
  edtCrtPass->setReadOnly(true);
  edtCrtPass->setText(Q(current));
  edtNewPass = Masked(this, "edtNewPass");
  g->addWidget(new QLabel(QStringLiteral("現在のﾊﾟｽﾜｰﾄﾞ："), this), 0, 0);
  g->addWidget(edtCrtPass, 0, 1, 1, 2);
  g->addWidget(new QLabel(QStringLiteral("新しいﾊﾟｽﾜｰﾄﾞ："), this), 1, 0);
  g->addWidget(edtNewPass, 1, 1, 1, 2);
  btnOK = Button(this, "btnOK", QStringLiteral("OK"));
  btnCancel = Button(this, "btnCancel", QStringLiteral("ｷｬﾝｾﾙ"));
  g->addWidget(btnOK, 2, 1);
  g->addWidget(btnCancel, 2, 2);
  edtNewPass->setFocus();
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnOK, &QPushButton::clicked, this, [this] {
    if (edtNewPass->text().trimmed().isEmpty()) {
      ShowErrorMessage(QStringLiteral("新しいパスワードを入力してください"));
      edtNewPass->setFocus();
      return;
    }
    if (S(edtNewPass->text()) == current_) {
      ShowErrorMessage(QStringLiteral("現在のパスワードと新しいパスワードが同じです"));
      edtNewPass->setFocus();
      return;
    }
    out_ = S(edtNewPass->text());
    accept();
  });
}

TfmChkUser::TfmChkUser(QWidget* owner, bool& confirmed, const mcv::TKorvMailVwUser& user)
    : QDialog(owner), confirmed_(confirmed), user_(user) {
  setObjectName("fmChkUser");
  setWindowTitle(QStringLiteral("利用者の認証"));
  auto* g = new QGridLayout(this);
  lbMsg = new QLabel(QStringLiteral("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱの利用者を入力してください。"), this);
  lbMsgWhy = new QLabel(QStringLiteral("ﾒｰﾙｱﾄﾞﾚｽを表示するには、利用者の認証が必要です。"), this);
  lbMsgWhy->setObjectName("lbMsgWhy");
  edtName = new QLineEdit(this);
  edtName->setObjectName("edtName");
  edtPassword = Masked(this, "edtPassword");
  g->addWidget(lbMsg, 0, 0, 1, 3);
  g->addWidget(lbMsgWhy, 1, 0, 1, 3);
  g->addWidget(new QLabel(QStringLiteral("利用者名："), this), 2, 0);
  g->addWidget(edtName, 2, 1, 1, 2);
  g->addWidget(new QLabel(QStringLiteral("ﾊﾟｽﾜｰﾄﾞ："), this), 3, 0);
  g->addWidget(edtPassword, 3, 1, 1, 2);
  btnOK = Button(this, "btnOK", QStringLiteral("OK"));
  btnCancel = Button(this, "btnCancel", QStringLiteral("ｷｬﾝｾﾙ"));
  g->addWidget(btnOK, 4, 1);
  g->addWidget(btnCancel, 4, 2);
  for (auto* b : {btnOK, btnCancel}) connect(b, &QPushButton::clicked, this, &TfmChkUser::ButtonClick);
}

void TfmChkUser::ButtonClick() {
  if (Caption(sender()) == QStringLiteral("ｷｬﾝｾﾙ")) {
    reject();
    return;
  }
  if (edtName->text().trimmed().isEmpty()) {
    ShowErrorMessage(QStringLiteral("利用者を入力してください"));
    edtName->setFocus();
    return;
  }
  if (edtPassword->text().trimmed().isEmpty()) {
    ShowErrorMessage(QStringLiteral("パスワードを入力してください"));
    edtPassword->setFocus();
    return;
  }
  if (S(edtName->text()) != user_.CurrentUser || S(edtPassword->text()) != user_.CurrentPassword) {
    ShowErrorMessage(QStringLiteral("利用者の認証に失敗しました。"));
    edtName->setFocus();
    return;
  }
  confirmed_ = true;
  accept();
}

// ---------------------------------------------------------------- display

namespace {
const int kPtrRole = Qt::UserRole + 1;
const QString kNormal = QStringLiteral("通常ﾒｯｾｰｼﾞ");
const QString kMailWord = QStringLiteral("ﾒｰﾙｱﾄﾞﾚｽ");
template <class T>
T* Ptr(QTreeWidgetItem* it) {
  return reinterpret_cast<T*>(it->data(0, kPtrRole).value<quintptr>());
}
QCheckBox* Check(QWidget* p, const char* name, const QString& text) {
  auto* c = new QCheckBox(text, p);
  c->setObjectName(name);
  return c;
}
}  // namespace

TfmDispSetting::TfmDispSetting(QWidget* owner, bool useWay, mcv::TKorvMailVwUser& user)
    : QDialog(owner), useWay_(useWay), user_(user) {
  setObjectName("fmDispSetting");
  setWindowTitle(QStringLiteral("表示設定"));
  ChooseColor = [this](QColor& c) { return DefaultChooser(this, c); };
  auto* v = new QVBoxLayout(this);
  pages = new QTabWidget(this);
  v->addWidget(pages);
  tbColor = new QWidget;
  tbColum = new QWidget;
  tbLayout = new QWidget;
  pages->addTab(tbColor, QStringLiteral("表示色と文字ｻｲｽﾞ"));
  pages->addTab(tbColum, QStringLiteral("表示項目"));
  pages->addTab(tbLayout, QStringLiteral("ｳｨﾝﾄﾞｳﾚｲｱｳﾄ"));

  auto* gc = new QGridLayout(tbColor);
  lvColor = new QTreeWidget(tbColor);
  lvColor->setObjectName("lvColor");
  lvColor->setHeaderLabels({QStringLiteral("表示色設定項目"), QStringLiteral("内容")});
  lvColor->setRootIsDecorated(false);
  gc->addWidget(lvColor, 0, 0, 4, 3);
  btnClrUp = Button(tbColor, "btnClrUp", QStringLiteral("↑"));
  btnClrDown = Button(tbColor, "btnClrDown", QStringLiteral("↓"));
  gc->addWidget(btnClrUp, 0, 3);
  gc->addWidget(btnClrDown, 1, 3);
  gc->addWidget(new QLabel(QStringLiteral("選択項目の表示色変更："), tbColor), 4, 0);
  btnClChar = Button(tbColor, "btnClChar", QStringLiteral("文字色"));
  btnClBack = Button(tbColor, "btnClBack", QStringLiteral("背景色"));
  gc->addWidget(btnClChar, 4, 1);
  gc->addWidget(btnClBack, 4, 2);
  auto* size = new QGroupBox(QStringLiteral("文字ｻｲｽﾞ"), tbColor);
  auto* gs = new QGridLayout(size);
  mSampleSize = new QLineEdit(QStringLiteral("あいうえおAaBbCcDdEe"), size);
  mSampleSize->setReadOnly(true);
  cbxCharSize = new QComboBox(size);
  cbxCharSize->setObjectName("cbxCharSize");
  for (int i = 8; i <= 20; ++i) cbxCharSize->addItem(QString::number(i));
  chkShowLine = Check(size, "chkShowLine", QStringLiteral("開封状況一覧ﾋﾞｭｰの枠線を表示する"));
  gs->addWidget(mSampleSize, 0, 0, 1, 2);
  gs->addWidget(new QLabel(QStringLiteral("文字ｻｲｽﾞ変更："), size), 1, 0);
  gs->addWidget(cbxCharSize, 1, 1);
  gs->addWidget(chkShowLine, 2, 0, 1, 2);
  gc->addWidget(size, 5, 0, 1, 4);

  auto* gk = new QGridLayout(tbColum);
  lvColum = new QTreeWidget(tbColum);
  lvColum->setObjectName("lvColum");
  lvColum->setHeaderLabels({QStringLiteral("表示項目"), QStringLiteral("表示幅")});
  lvColum->setRootIsDecorated(false);
  gk->addWidget(lvColum, 0, 0, 4, 2);
  btnClmUp = Button(tbColum, "btnClmUp", QStringLiteral("↑"));
  btnClmDown = Button(tbColum, "btnClmDown", QStringLiteral("↓"));
  gk->addWidget(btnClmUp, 0, 2);
  gk->addWidget(btnClmDown, 1, 2);
  gk->addWidget(new QLabel(QStringLiteral("表示幅の設定："), tbColum), 4, 0);
  edtCharCnt = new QLineEdit(tbColum);
  edtCharCnt->setObjectName("edtCharCnt");
  gk->addWidget(edtCharCnt, 4, 1);

  auto* gl = new QVBoxLayout(tbLayout);
  chkShowFilter = Check(tbLayout, "chkShowFilter", QStringLiteral("簡易検索表示用ﾄﾞﾛｯﾌﾟﾀﾞｳﾝﾘｽﾄを表示する"));
  gl->addWidget(chkShowFilter);
  auto* icons = new QGroupBox(tbLayout);
  auto* gi = new QVBoxLayout(icons);
  chkShowIconAll = Check(icons, "chkShowIconAll", QStringLiteral("ﾒﾆｭｰﾎﾞﾀﾝを表示する"));
  chkDoFilter = Check(icons, "chkDoFilter", QStringLiteral("検索実行・検索解除"));
  chkDispSetting = Check(icons, "chkDispSetting", QStringLiteral("表示設定"));
  chkFilterSetting = Check(icons, "chkFilterSetting", QStringLiteral("検索表示設定"));
  chkDelete = Check(icons, "chkDelete", QStringLiteral("削除"));
  chkOpenApp = Check(icons, "chkOpenApp", QStringLiteral("指定ｱﾌﾟﾘｹｰｼｮﾝで開く"));
  chkSave = Check(icons, "chkSave", QStringLiteral("名前を付けて保存"));
  chkPrint = Check(icons, "chkPrint", QStringLiteral("印刷"));
  chkMemo = Check(icons, "chkMemo", QStringLiteral("ﾒﾓ"));
  for (auto* c : {chkShowIconAll, chkDoFilter, chkDispSetting, chkFilterSetting, chkDelete, chkOpenApp, chkSave, chkPrint,
                  chkMemo})
    gi->addWidget(c);
  gl->addWidget(icons);

  auto* hb = new QHBoxLayout;
  btnOK = Button(this, "btnOK", QStringLiteral("OK"));
  btnCancel = Button(this, "btnCancel", QStringLiteral("ｷｬﾝｾﾙ"));
  btnUpdate = Button(this, "btnUpdate", QStringLiteral("適用"));
  hb->addStretch();
  for (auto* b : {btnOK, btnCancel, btnUpdate}) {
    hb->addWidget(b);
    connect(b, &QPushButton::clicked, this, &TfmDispSetting::ButtonClick);
  }
  v->addLayout(hb);

  connect(lvColor, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*) {
    if (filling_) return;
    if (lvColor->topLevelItemCount() == 8 && lvColor->topLevelItem(7)->checkState(0) != Qt::Checked) {
      ShowErrorMessage(QStringLiteral("通常メッセージ表示色設定は無効にできません"));
      filling_ = true;
      lvColor->topLevelItem(7)->setCheckState(0, Qt::Checked);
      filling_ = false;
    }
  });
  connect(btnClrUp, &QPushButton::clicked, this, [this] { MoveColor(-1); });
  connect(btnClrDown, &QPushButton::clicked, this, [this] { MoveColor(1); });
  connect(btnClChar, &QPushButton::clicked, this, [this] { PickColor(false); });
  connect(btnClBack, &QPushButton::clicked, this, [this] { PickColor(true); });
  connect(cbxCharSize, &QComboBox::currentIndexChanged, this, [this](int i) {
    QFont f = mSampleSize->font();
    f.setPointSize(i + 8);
    mSampleSize->setFont(f);
  });
  connect(lvColum, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
    edtCharCnt->setText(cur ? cur->text(1) : QString());
  });
  connect(edtCharCnt, &QLineEdit::editingFinished, this, [this] { CheckWidthField(); });
  connect(lvColum, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it) { ColumnChecked(it); });
  connect(btnClmUp, &QPushButton::clicked, this, [this] { MoveColumn(-1); });
  connect(btnClmDown, &QPushButton::clicked, this, [this] { MoveColumn(1); });
  connect(chkShowIconAll, &QCheckBox::toggled, this, [this](bool on) {
    for (auto* c : {chkDoFilter, chkDispSetting, chkFilterSetting, chkDelete, chkOpenApp, chkSave, chkPrint, chkMemo})
      c->setEnabled(on);
  });
}

void TfmDispSetting::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  Fill();
}

void TfmDispSetting::Fill() {
  filling_ = true;
  auto& d = *user_.DispSetting;
  lvColor->clear();
  for (int i = 0; i < d.Colors.Count(); ++i) {
    mcv::TColorInfo* c = d.ColorByOrder(i);
    if (!c) continue;
    auto* it = new QTreeWidgetItem({Q(c->Caption), Q(c->StatusWord)});
    it->setData(0, kPtrRole, QVariant::fromValue(reinterpret_cast<quintptr>(c)));
    it->setCheckState(0, c->Checked ? Qt::Checked : Qt::Unchecked);
    c->SavedBack = c->Back;
    c->SavedChar = c->Char;
    for (int k = 0; k < 2; ++k) {
      it->setBackground(k, ToQColor(c->Back));
      it->setForeground(k, ToQColor(c->Char));
    }
    lvColor->addTopLevelItem(it);
  }
  MailAddressAllowed = false;
  lvColum->clear();
  for (int i = 0; i < d.Columns.Count(); ++i) {
    mcv::TColumInfo* c = d.ColumnByOrder(i);
    if (!c) continue;
    auto* it = new QTreeWidgetItem({Q(c->Title), QString::number(c->Width)});
    it->setData(0, kPtrRole, QVariant::fromValue(reinterpret_cast<quintptr>(c)));
    it->setCheckState(0, c->Checked ? Qt::Checked : Qt::Unchecked);
    lvColum->addTopLevelItem(it);
    if (c->Checked && Q(c->Title).contains(kMailWord)) MailAddressAllowed = true;
  }
  chkShowFilter->setChecked(d.MnuFilter);
  chkShowIconAll->setChecked(d.IconAll);
  chkDoFilter->setChecked(d.IconDoFilter);
  chkDispSetting->setChecked(d.IconDisp);
  chkFilterSetting->setChecked(d.IconFilter);
  chkDelete->setChecked(d.IconDelete);
  chkOpenApp->setChecked(d.IconOpenAp);
  chkSave->setChecked(d.IconSave);
  chkPrint->setChecked(d.IconPrint);
  chkMemo->setChecked(d.IconMemo);
  chkShowLine->setChecked(d.ShowLine);
  cbxCharSize->setCurrentIndex(std::clamp(d.SizeChar, 8, 20) - 8);
  for (auto* c : {chkDoFilter, chkDispSetting, chkFilterSetting, chkDelete, chkOpenApp, chkSave, chkPrint, chkMemo})
    c->setEnabled(d.IconAll);
  pages->setCurrentWidget(tbColor);
  move(d.WinPositionX, d.WinPositionY);
  chkPrint->hide();
  changed_ = false;
  filling_ = false;
}

void TfmDispSetting::MoveColor(int by) {
  QTreeWidgetItem* it = lvColor->currentItem();
  if (!it || it->text(0) == kNormal) return;
  const int i = lvColor->indexOfTopLevelItem(it);
  const int j = i + by;
  if (j < 0 || j >= lvColor->topLevelItemCount()) return;
  if (lvColor->topLevelItem(j)->text(0) == kNormal) return;
  filling_ = true;
  lvColor->takeTopLevelItem(i);
  lvColor->insertTopLevelItem(j, it);
  filling_ = false;
  lvColor->setCurrentItem(it);
  lvColor->setFocus();
}

void TfmDispSetting::MoveColumn(int by) {
  QTreeWidgetItem* it = lvColum->currentItem();
  if (!it) return;
  const int i = lvColum->indexOfTopLevelItem(it);
  const int n = lvColum->topLevelItemCount();
  int j = i + by;
  if (j < 0) j = n - 1;
  if (j >= n) j = n - 1;
  filling_ = true;
  lvColum->takeTopLevelItem(i);
  lvColum->insertTopLevelItem(j, it);
  filling_ = false;
  lvColum->setCurrentItem(it);
  lvColum->setFocus();
}

void TfmDispSetting::PickColor(bool back) {
  QTreeWidgetItem* it = lvColor->currentItem();
  if (!it) return;
  auto* c = Ptr<mcv::TColorInfo>(it);
  QColor col = ToQColor(back ? c->Back : c->Char);
  if (!ChooseColor(col)) return;
  (back ? c->Back : c->Char) = FromQColor(col);
  changed_ = true;
  for (int k = 0; k < 2; ++k) {
    it->setBackground(k, ToQColor(c->Back));
    it->setForeground(k, ToQColor(c->Char));
  }
}

void TfmDispSetting::ColumnChecked(QTreeWidgetItem* it) {
  if (filling_ || !useWay_ || MailAddressAllowed) return;
  if (it->checkState(0) != Qt::Checked || !it->text(0).contains(kMailWord)) return;
  bool ok = false;
  TfmChkUser chk(this, ok, user_);
  chk.exec();
  if (ok) {
    MailAddressAllowed = true;
  } else {
    filling_ = true;
    it->setCheckState(0, Qt::Unchecked);
    filling_ = false;
  }
}

bool TfmDispSetting::CheckWidthField() {
  QTreeWidgetItem* it = lvColum->currentItem();
  if (!it) return true;
  const QString t = edtCharCnt->text();
  long long v = 0;
  if (!Digits(t)) {
    ShowErrorMessage(QStringLiteral("表示幅には、数値を入力してください"));
  } else if (!InRange(t, 1, 10000, v)) {
    ShowErrorMessage(QStringLiteral("[%1]の%2").arg(it->text(0), QStringLiteral("表示幅が不正です。\n1～10000を入力してください。")));
  } else {
    it->setText(1, t);
    return true;
  }
  pages->setCurrentWidget(tbColum);
  edtCharCnt->setFocus();
  return false;
}

bool TfmDispSetting::Apply() {
  auto& d = *user_.DispSetting;
  bool anyShown = false;
  for (int i = 0; i < lvColum->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = lvColum->topLevelItem(i);
    long long v = 0;
    if (!Digits(it->text(1)) || !InRange(it->text(1), 1, 10000, v)) {
      ShowErrorMessage(QStringLiteral("[%1]の%2").arg(it->text(0), QStringLiteral("表示幅が不正です。\n1～10000を入力してください。")));
      pages->setCurrentWidget(tbColum);
      lvColum->setFocus();
      return false;
    }
    anyShown |= it->checkState(0) == Qt::Checked;
  }
  if (!anyShown) {
    ShowErrorMessage(QStringLiteral("表示項目を選択してください"));
    pages->setCurrentWidget(tbColum);
    lvColum->setFocus();
    return false;
  }
  for (int i = 0; i < lvColor->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = lvColor->topLevelItem(i);
    auto* c = Ptr<mcv::TColorInfo>(it);
    const bool on = it->checkState(0) == Qt::Checked;
    if (c->Order != i || c->Checked != on) changed_ = true;
    c->Order = i;
    c->Checked = on;
  }
  for (int i = 0; i < lvColum->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = lvColum->topLevelItem(i);
    auto* c = Ptr<mcv::TColumInfo>(it);
    const bool on = it->checkState(0) == Qt::Checked;
    const int w = it->text(1).toInt();
    if (c->Order != i || c->Width != w || c->Checked != on) changed_ = true;
    c->Order = i;
    c->Width = w;
    c->Checked = on;
  }
  auto set = [this](bool& field, bool value) {
    if (field != value) changed_ = true;
    field = value;
  };
  set(d.MnuFilter, chkShowFilter->isChecked());
  set(d.IconAll, chkShowIconAll->isChecked());
  set(d.IconDoFilter, chkDoFilter->isChecked());
  set(d.IconDisp, chkDispSetting->isChecked());
  set(d.IconFilter, chkFilterSetting->isChecked());
  set(d.IconDelete, chkDelete->isChecked());
  set(d.IconOpenAp, chkOpenApp->isChecked());
  set(d.IconSave, chkSave->isChecked());
  set(d.IconMemo, chkMemo->isChecked());
  set(d.ShowLine, chkShowLine->isChecked());
  if (d.SizeChar != cbxCharSize->currentIndex() + 8) changed_ = true;
  d.SizeChar = cbxCharSize->currentIndex() + 8;
  if (changed_) {
    StorePosition();
    user_.WriteDisplaySettings();
    emit DispSettingChanged();
  }
  changed_ = false;
  return true;
}

void TfmDispSetting::ButtonClick() {
  const QString cap = Caption(sender());
  if (cap == QStringLiteral("ｷｬﾝｾﾙ")) {
    for (int i = 0; i < lvColor->topLevelItemCount(); ++i) {
      auto* c = Ptr<mcv::TColorInfo>(lvColor->topLevelItem(i));
      c->Back = c->SavedBack;
      c->Char = c->SavedChar;
    }
    close();
    return;
  }
  if (!Apply()) return;
  if (cap == QStringLiteral("OK")) close();
}

void TfmDispSetting::StorePosition() {
  user_.DispSetting->WinPositionX = x();
  user_.DispSetting->WinPositionY = y();
}

void TfmDispSetting::closeEvent(QCloseEvent* e) {
  StorePosition();
  QDialog::closeEvent(e);
}

// ---------------------------------------------------------------- filter

namespace {
const char* const kFields[] = {"開封状況",     "開封手段",       "送信状況",    "送信手段", "宛先ﾕｰｻﾞ名",
                               "件名",         "宛先ﾒｰﾙｱﾄﾞﾚｽ", "返信用ﾒｰﾙｱﾄﾞﾚｽ", "ﾒｰﾙ識別番号", "受付番号",
                               "連絡網ｸﾞﾙｰﾌﾟID", "連絡網ID",       "通知ID"};
const std::vector<std::vector<const char*>> kValues = {{"未開封", "開封済", ""},
                                                       {"返信", "WEB", "手動", ""},
                                                       {"送信中", "再送中", "送信エラー", "配送エラー", "送信済", ""},
                                                       {"連絡網発信", "直接発信", ""}};
const char* const kWays[] = {"に一致する", "を含む", "を含まない", "で始まる", "で始まらない", "で終わる", "で終わらない",
                             "以上", "以下"};
const char* const kTimeWays[] = {"より古い", "以前", "以降", "より新しい"};
}  // namespace

TfmFilterSetting::TfmFilterSetting(QWidget* owner, mcv::TKorvFilterSetting& filter) : QDialog(owner), f_(filter) {
  setObjectName("fmFilterSetting");
  setWindowTitle(QStringLiteral("検索表示設定"));
  ChooseColor = [this](QColor& c) { return DefaultChooser(this, c); };
  auto* v = new QVBoxLayout(this);
  auto* top = new QGroupBox(QStringLiteral("検索条件設定"), this);
  auto* gt = new QGridLayout(top);
  const QStringList titles{QStringLiteral("検索対象"), QStringLiteral("検索文字列"), QStringLiteral("検索方法"),
                           QStringLiteral("大文字小文字"), QStringLiteral("全角半角")};
  for (int k = 0; k < titles.size(); ++k) gt->addWidget(new QLabel(titles[k], top), 0, k + 1);
  detail = new QWidget(this);
  auto* gd = new QGridLayout(detail);
  for (int r = 0; r < 13; ++r) {
    QWidget* parent = r == 0 ? static_cast<QWidget*>(top) : detail;
    QGridLayout* g = r == 0 ? gt : gd;
    const int line = r == 0 ? 1 : r;
    chkField[r] = Check(parent, QStringLiteral("chkField%1").arg(r).toUtf8().constData(), QString());
    cbxField[r] = new QComboBox(parent);
    cbxField[r]->setObjectName(QStringLiteral("cbxField%1").arg(r));
    cbxWay[r] = new QComboBox(parent);
    cbxWay[r]->setObjectName(QStringLiteral("cbxWay%1").arg(r));
    dtDate[r] = nullptr;
    dtTime[r] = nullptr;
    g->addWidget(chkField[r], line, 0);
    g->addWidget(cbxField[r], line, 1);
    if (r < 9) {
      for (const char* fld : kFields) cbxField[r]->addItem(QString::fromUtf8(fld));
      cbxString[r] = new QComboBox(parent);
      cbxString[r]->setObjectName(QStringLiteral("cbxString%1").arg(r));
      chkCapital[r] = Check(parent, QStringLiteral("chkCapital%1").arg(r).toUtf8().constData(), QStringLiteral("区別する"));
      chkFont[r] = Check(parent, QStringLiteral("chkFont%1").arg(r).toUtf8().constData(), QStringLiteral("区別する"));
      g->addWidget(cbxString[r], line, 2);
      g->addWidget(cbxWay[r], line, 3);
      g->addWidget(chkCapital[r], line, 4);
      g->addWidget(chkFont[r], line, 5);
      connect(cbxField[r], &QComboBox::activated, this, [this, r] { FieldChange(r); });
      connect(cbxWay[r], &QComboBox::activated, this, [this, r] { WayChange(r); });
    } else {
      cbxField[r]->addItems({QStringLiteral("開封日時"), QStringLiteral("送信日時")});
      for (const char* w : kTimeWays) cbxWay[r]->addItem(QString::fromUtf8(w));
      dtDate[r] = new QDateEdit(parent);
      dtDate[r]->setObjectName(QStringLiteral("dtDate%1").arg(r));
      dtDate[r]->setDisplayFormat("yyyy'年'M'月'd'日'");
      dtTime[r] = new QTimeEdit(parent);
      dtTime[r]->setObjectName(QStringLiteral("dtTime%1").arg(r));
      dtTime[r]->setDisplayFormat("HH:mm:ss");
      g->addWidget(dtDate[r], line, 2);
      g->addWidget(dtTime[r], line, 3);
      g->addWidget(cbxWay[r], line, 4);
    }
  }
  cbxFilterMode = new QComboBox(detail);
  cbxFilterMode->setObjectName("cbxFilterMode");
  cbxFilterMode->addItems({QStringLiteral("ﾁｪｯｸありの全ての条件に該当"), QStringLiteral("ﾁｪｯｸありのいずれかの条件に該当"),
                           QStringLiteral("ﾁｪｯｸありの全ての条件に該当し、ﾁｪｯｸなしのいずれかの条件に該当"),
                           QStringLiteral("ﾁｪｯｸありのいずれかの条件に該当し、ﾁｪｯｸなしの全ての条件に該当")});
  gd->addWidget(cbxFilterMode, 13, 1, 1, 3);
  gd->addWidget(new QLabel(QStringLiteral("するﾒｯｾｰｼﾞを検索"), detail), 13, 4);
  gd->addWidget(new QLabel(QStringLiteral("※検索文字列が設定されていない検索条件は、検索条件指定なしとします"), detail), 14, 0, 1, 6);
  v->addWidget(top);

  auto* show = new QGroupBox(QStringLiteral("表示方法設定"), this);
  auto* gs = new QGridLayout(show);
  rbShowFilter = new QRadioButton(QStringLiteral("検索条件に該当するﾒｯｾｰｼﾞのみ表示"), show);
  rbShowFilter->setObjectName("rbShowFilter");
  rbShowAll = new QRadioButton(QStringLiteral("検索条件に該当するﾒｯｾｰｼﾞの表示色変更"), show);
  rbShowAll->setObjectName("rbShowAll");
  edtColorSample = new QLineEdit(QStringLiteral("あいうえおAaBbCcDdEe"), show);
  edtColorSample->setReadOnly(true);
  btnClChar = Button(show, "btnClChar", QStringLiteral("文字色"));
  btnClBack = Button(show, "btnClBack", QStringLiteral("背景色"));
  gs->addWidget(rbShowFilter, 0, 0);
  gs->addWidget(rbShowAll, 1, 0);
  gs->addWidget(edtColorSample, 1, 1);
  gs->addWidget(btnClChar, 1, 2);
  gs->addWidget(btnClBack, 1, 3);
  v->addWidget(show);
  auto* hb = new QHBoxLayout;
  btnShowDetail = Button(this, "btnShowDetail", QStringLiteral("詳細設定▽"));
  btnClear = Button(this, "btnClear", QStringLiteral("履歴ｸﾘｱ"));
  btnOK = Button(this, "btnOK", QStringLiteral("OK"));
  btnCancel = Button(this, "btnCancel", QStringLiteral("ｷｬﾝｾﾙ"));
  btnUpdate = Button(this, "btnUpdate", QStringLiteral("適用"));
  hb->addWidget(btnShowDetail);
  hb->addWidget(btnClear);
  hb->addStretch();
  for (auto* b : {btnOK, btnCancel, btnUpdate}) {
    hb->addWidget(b);
    connect(b, &QPushButton::clicked, this, &TfmFilterSetting::ButtonClick);
  }
  v->addLayout(hb);
  auto* detailBox = new QGroupBox(QStringLiteral("詳細設定"), this);
  auto* db = new QVBoxLayout(detailBox);
  db->addWidget(detail);
  v->addWidget(detailBox);
  detail->setProperty("box", QVariant::fromValue(static_cast<QObject*>(detailBox)));

  auto colourMode = [this] {
    const bool on = rbShowAll->isChecked();
    edtColorSample->setEnabled(on);
    btnClChar->setEnabled(on);
    btnClBack->setEnabled(on);
  };
  connect(rbShowAll, &QRadioButton::toggled, this, colourMode);
  connect(btnShowDetail, &QPushButton::clicked, this,
          [this] { SetDetail(btnShowDetail->text() == QStringLiteral("詳細設定▽")); });
  auto pick = [this](bool back) {
    QPalette p = edtColorSample->palette();
    QColor c = p.color(back ? QPalette::Base : QPalette::Text);
    if (!ChooseColor(c)) return;
    p.setColor(back ? QPalette::Base : QPalette::Text, c);
    edtColorSample->setPalette(p);
  };
  connect(btnClChar, &QPushButton::clicked, this, [pick] { pick(false); });
  connect(btnClBack, &QPushButton::clicked, this, [pick] { pick(true); });
  connect(btnClear, &QPushButton::clicked, this, [this] {
    f_.SaveStrings.clear();
    for (int r = 0; r < 9; ++r) {
      if (cbxField[r]->currentIndex() < 4) continue;
      const QString typed = cbxString[r]->currentText();
      cbxString[r]->clear();
      cbxString[r]->setEditText(typed);
    }
  });
}

void TfmFilterSetting::SetDetail(bool shown) {
  auto* box = qobject_cast<QWidget*>(detail->property("box").value<QObject*>());
  box->setVisible(shown);
  btnShowDetail->setText(shown ? QStringLiteral("詳細設定△") : QStringLiteral("詳細設定▽"));
  const int h = shown ? 645 : 220;
  setMinimumHeight(0);
  resize(width(), std::max(h, minimumSizeHint().height()));
  if (shown) {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s) move(x(), (s->geometry().height() - 645) / 2);
  }
}

void TfmFilterSetting::FillHistory(int row) {
  cbxString[row]->clear();
  for (const auto& s : f_.SaveStrings)
    if (!s.empty()) cbxString[row]->addItem(Q(s));
}

void TfmFilterSetting::FieldChange(int r) {
  const int field = cbxField[r]->currentIndex();
  cbxString[r]->clear();
  cbxString[r]->setEditText(QString());
  if (field >= 0 && field < 4) {
    cbxString[r]->setEditable(false);
    for (const char* t : kValues[field]) cbxString[r]->addItem(QString::fromUtf8(t));
    cbxString[r]->setCurrentIndex(cbxString[r]->count() - 1);
  } else {
    cbxString[r]->setEditable(true);
    FillHistory(r);
    cbxString[r]->setCurrentIndex(-1);
    cbxString[r]->setEditText(QString());
  }
  cbxWay[r]->clear();
  const int ways = field < 4 ? 0 : field <= 8 ? 7 : 9;
  if (ways == 0) {
    cbxWay[r]->addItems({QStringLiteral("に一致する"), QStringLiteral("に一致しない")});
  } else {
    for (int i = 0; i < ways; ++i) cbxWay[r]->addItem(QString::fromUtf8(kWays[i]));
  }
  cbxWay[r]->setCurrentIndex(0);
  chkCapital[r]->setEnabled(field >= 4);
  chkFont[r]->setEnabled(field >= 4);
}

void TfmFilterSetting::WayChange(int r) {
  if (cbxWay[r]->count() != 9) return;
  const bool text = cbxWay[r]->currentIndex() < 7;
  chkCapital[r]->setEnabled(text);
  chkFont[r]->setEnabled(text);
}

void TfmFilterSetting::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  rbShowAll->setChecked(f_.ShowFilter);
  rbShowFilter->setChecked(!f_.ShowFilter);
  QPalette p = edtColorSample->palette();
  p.setColor(QPalette::Base, ToQColor(f_.ClBack));
  p.setColor(QPalette::Text, ToQColor(f_.ClFont));
  edtColorSample->setPalette(p);
  edtColorSample->setEnabled(f_.ShowFilter);
  btnClChar->setEnabled(f_.ShowFilter);
  btnClBack->setEnabled(f_.ShowFilter);
  cbxFilterMode->setCurrentIndex(std::clamp(f_.FilterMode, 0, 3));
  for (int r = 0; r < 13 && r < f_.Conditions.Count(); ++r) {
    const auto* c = f_.Conditions.Get(r);
    chkField[r]->setChecked(c->Checked);
    if (r < 9) {
      cbxField[r]->setCurrentIndex(std::clamp(c->Field, 0, 12));
      FieldChange(r);
      if (c->Field < 4) {
        if (c->StringIndex >= 0 && c->StringIndex < cbxString[r]->count()) cbxString[r]->setCurrentIndex(c->StringIndex);
      } else {
        cbxString[r]->setEditText(Q(c->String));
      }
      chkCapital[r]->setChecked(c->Capital);
      chkFont[r]->setChecked(c->Font);
      cbxWay[r]->setCurrentIndex(std::clamp(c->Way, 0, cbxWay[r]->count() - 1));
      WayChange(r);
    } else {
      cbxField[r]->setCurrentIndex(c->Field == 14 ? 1 : 0);
      cbxWay[r]->setCurrentIndex(std::clamp(c->Way, 0, 3));
      const QDateTime t = QDateTime::fromSecsSinceEpoch(c->DateTime);
      dtDate[r]->setDate(t.date());
      dtTime[r]->setTime(t.time());
    }
  }
  move(f_.WinPositionX, f_.WinPositionY);
  SetDetail(false);
  if (f_.DetailOpen) SetDetail(true);
  changed_ = false;
}

bool TfmFilterSetting::Apply() {
  const int mode = cbxFilterMode->currentIndex();
  int checked = 0, emptyRow = -1;
  for (int r = 0; r < 13; ++r) {
    if (chkField[r]->isChecked()) ++checked;
    if (r >= 9) continue;
    const QString text = cbxString[r]->currentText();
    if (chkField[r]->isChecked() && text.isEmpty()) emptyRow = r;
    const int way = cbxWay[r]->currentIndex();
    if (cbxWay[r]->count() == 9 && (way == 7 || way == 8) && !text.isEmpty()) {
      long long v = 0;
      if (!Digits(text)) {
        ShowErrorMessage(QStringLiteral("数値を入力してください"));
        cbxString[r]->setFocus();
        return false;
      }
      if (!InRange(text, INT32_MIN, INT32_MAX, v)) {
        ShowErrorMessage(QStringLiteral("検索文字列が不正です"));
        cbxString[r]->setFocus();
        return false;
      }
    }
  }
  const QString note = QStringLiteral("\n\n※検索文字列が設定されていない検索条件は、検索条件指定なしとします");
  if (mode == 0 || mode == 1) {
    if (checked == 0) {
      ShowErrorMessage(QStringLiteral("検索条件が未設定です。検索条件をチェックしてください。"));
      chkField[0]->setFocus();
      return false;
    }
    if (emptyRow >= 0) {
      ShowErrorMessage(QStringLiteral("検索文字列が未設定です。検索文字列を設定してください。"));
      cbxString[emptyRow]->setFocus();
      return false;
    }
  } else {
    if (checked == 0 && !ShowConfirmMessage(QStringLiteral("チェックされた検索条件がありませんがよろしいですか？") + note, false))
      return false;
    if (checked == 13 &&
        !ShowConfirmMessage(QStringLiteral("チェックされていない検索条件がありませんがよろしいですか？") + note, false))
      return false;
  }
  auto setI = [this](int& field, int v) {
    if (field != v) changed_ = true;
    field = v;
  };
  auto setB = [this](bool& field, bool v) {
    if (field != v) changed_ = true;
    field = v;
  };
  for (int r = 0; r < 13 && r < f_.Conditions.Count(); ++r) {
    auto* c = f_.Conditions.Get(r);
    setB(c->Checked, chkField[r]->isChecked());
    setI(c->Way, cbxWay[r]->currentIndex());
    if (r >= 9) {
      setI(c->Field, cbxField[r]->currentIndex() == 1 ? 14 : 13);
      const int32_t t = PickedTime(dtDate[r]->date(), dtTime[r]->time());
      if (c->DateTime != t) changed_ = true;
      c->DateTime = t;
      continue;
    }
    const int field = cbxField[r]->currentIndex();
    if (field >= 4) {
      const std::string text = S(cbxString[r]->currentText());
      if (c->String != text) changed_ = true;
      c->String = text;
      setI(c->StringIndex, -1);
      const bool known = std::find(f_.SaveStrings.begin(), f_.SaveStrings.end(), text) != f_.SaveStrings.end();
      if (!text.empty() && !known && (MailHistoryAllowed || (field != 6 && field != 7))) {
        f_.SaveStrings.insert(f_.SaveStrings.begin(), text);
        if (f_.SaveStrings.size() > 10) f_.SaveStrings.resize(10);
      }
    } else {
      if (!c->String.empty()) changed_ = true;
      c->String.clear();
      setI(c->StringIndex, cbxString[r]->currentIndex());
    }
    setI(c->Field, field);
    setB(c->Capital, chkCapital[r]->isChecked());
    setB(c->Font, chkFont[r]->isChecked());
  }
  for (int r = 0; r < 9; ++r) {
    if (cbxField[r]->currentIndex() < 4) continue;
    const QString typed = cbxString[r]->currentText();
    FillHistory(r);
    cbxString[r]->setEditText(typed);
  }
  setB(f_.ShowFilter, rbShowAll->isChecked());
  const QPalette p = edtColorSample->palette();
  const uint32_t back = FromQColor(p.color(QPalette::Base)), font = FromQColor(p.color(QPalette::Text));
  if (f_.ClBack != back || f_.ClFont != font) changed_ = true;
  f_.ClBack = back;
  f_.ClFont = font;
  setI(f_.FilterMode, mode);
  if (!f_.DoFilter) changed_ = true;
  if (changed_) emit FilterSettingChanged();
  changed_ = false;
  return true;
}

void TfmFilterSetting::ButtonClick() {
  const QString cap = Caption(sender());
  if (cap == QStringLiteral("ｷｬﾝｾﾙ")) {
    close();
    return;
  }
  if (!Apply()) return;
  if (cap == QStringLiteral("OK")) close();
}

void TfmFilterSetting::closeEvent(QCloseEvent* e) {
  f_.WinPositionX = x();
  f_.WinPositionY = y();
  f_.DetailOpen = btnShowDetail->text().compare(QStringLiteral("詳細設定△"), Qt::CaseInsensitive) == 0;
  QDialog::closeEvent(e);
}

// ---------------------------------------------------------------- option

TfmOption::TfmOption(QWidget* owner, mcv::TKorvMailVwUser& user) : QDialog(owner), user_(user) {
  setObjectName("fmOption");
  setWindowTitle(QStringLiteral("ｵﾌﾟｼｮﾝ"));
  auto* v = new QVBoxLayout(this);
  auto* g1 = new QGroupBox(QStringLiteral("最大表示ﾒｯｾｰｼﾞ数の指定"), this);
  auto* h1 = new QHBoxLayout(g1);
  edtShowLine = new QLineEdit(g1);
  edtShowLine->setObjectName("edtShowLine");
  h1->addWidget(new QLabel(QStringLiteral("最近のﾒｯｾｰｼﾞを"), g1));
  h1->addWidget(edtShowLine);
  h1->addWidget(new QLabel(QStringLiteral("行表示"), g1));
  v->addWidget(g1);
  chkFilter = Check(this, "chkFilter", QStringLiteral("起動時、常に検索表示を行う"));
  v->addWidget(chkFilter);
  auto* g2 = new QGroupBox(this);
  g2->setToolTip(QStringLiteral("ﾋﾞｭｰｱでの[開封済に変更][削除]実行時に適用されます"));
  auto* gg = new QGridLayout(g2);
  rbUdtFile = new QRadioButton(QStringLiteral("順次、更新ﾒｯｾｰｼﾞを表示する"), g2);
  rbUdtFile->setObjectName("rbUdtFile");
  rbUdtAll = new QRadioButton(QStringLiteral("更新ﾒｯｾｰｼﾞ数が設定数を超えたら"), g2);
  rbUdtAll->setObjectName("rbUdtAll");
  lbLimitLine = new QLabel(QStringLiteral("更新ﾒｯｾｰｼﾞ数設定："), g2);
  edtLimitLine = new QLineEdit(g2);
  edtLimitLine->setObjectName("edtLimitLine");
  gg->addWidget(rbUdtFile, 0, 0, 1, 2);
  gg->addWidget(rbUdtAll, 1, 0, 1, 2);
  gg->addWidget(new QLabel(QStringLiteral("最新の情報に更新を行う"), g2), 2, 1);
  gg->addWidget(lbLimitLine, 3, 0);
  gg->addWidget(edtLimitLine, 3, 1);
  v->addWidget(g2);
  auto* hb = new QHBoxLayout;
  btnOK = Button(this, "btnOK", QStringLiteral("OK"));
  btnCancel = Button(this, "btnCancel", QStringLiteral("ｷｬﾝｾﾙ"));
  btnUpdate = Button(this, "btnUpdate", QStringLiteral("適用"));
  for (auto* b : {btnOK, btnCancel, btnUpdate}) {
    hb->addWidget(b);
    connect(b, &QPushButton::clicked, this, &TfmOption::ButtonClick);
  }
  v->addLayout(hb);
  connect(rbUdtAll, &QRadioButton::toggled, this, [this](bool on) {
    edtLimitLine->setEnabled(on);
    lbLimitLine->setEnabled(on);
  });
}

void TfmOption::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  const auto& o = *user_.VwOption;
  edtShowLine->setText(QString::number(o.ShowLimit));
  chkFilter->setChecked(o.FilterAtStart);
  rbUdtFile->setChecked(o.DoFileUdt);
  rbUdtAll->setChecked(!o.DoFileUdt);
  edtLimitLine->setText(QString::number(o.LimitLine));
  edtLimitLine->setEnabled(!o.DoFileUdt);
  lbLimitLine->setEnabled(!o.DoFileUdt);
  move(o.WinPositionX, o.WinPositionY);
}

bool TfmOption::Apply() {
  auto& o = *user_.VwOption;
  long long show = 0, limit = 0;
  const QString num = QStringLiteral("数値を入力してください"), range = QStringLiteral("1～999999を入力してください");
  if (!Digits(edtShowLine->text()) || !InRange(edtShowLine->text(), 1, 999999, show)) {
    ShowErrorMessage(QStringLiteral("最大表示ﾒｯｾｰｼﾞ数には、%1").arg(Digits(edtShowLine->text()) ? range : num));
    edtShowLine->setFocus();
    return false;
  }
  const bool byLimit = rbUdtAll->isChecked();
  if (byLimit && (!Digits(edtLimitLine->text()) || !InRange(edtLimitLine->text(), 1, 999999, limit))) {
    ShowErrorMessage(QStringLiteral("更新ﾒｯｾｰｼﾞ数には、%1").arg(Digits(edtLimitLine->text()) ? range : num));
    edtLimitLine->setFocus();
    return false;
  }
  const int rows = RowCount ? RowCount() : 0;
  const bool reload = show > o.ShowLimit || (show < o.ShowLimit && show < rows);
  o.ShowLimit = static_cast<int>(show);
  o.FilterAtStart = chkFilter->isChecked();
  o.DoFileUdt = !byLimit;
  if (byLimit) o.LimitLine = static_cast<int>(limit);
  user_.WriteOptions();
  if (reload) emit OptionNeedsReload();
  return true;
}

void TfmOption::ButtonClick() {
  const QString cap = Caption(sender());
  if (cap == QStringLiteral("ｷｬﾝｾﾙ")) {
    close();
    return;
  }
  if (!Apply()) return;
  if (cap == QStringLiteral("OK")) close();
}

void TfmOption::closeEvent(QCloseEvent* e) {
  user_.VwOption->WinPositionX = x();
  user_.VwOption->WinPositionY = y();
  QDialog::closeEvent(e);
}

// ---------------------------------------------------------------- deletion term

TfmDelTerm::TfmDelTerm(QWidget* owner, mcv::TKorvDelTerm& term) : QDialog(owner), term_(term) {
  setObjectName("fmDelTerm");
  setWindowTitle(QStringLiteral("期日指定削除"));
  auto* g = new QGridLayout(this);
  rbSend = new QRadioButton(QStringLiteral("送信日時"), this);
  rbSend->setObjectName("rbSend");
  rbConf = new QRadioButton(QStringLiteral("開封日時"), this);
  rbConf->setObjectName("rbConf");
  chkDate = Check(this, "chkDate", QStringLiteral("日付指定："));
  chkTime = Check(this, "chkTime", QStringLiteral("時刻指定："));
  dtDate = new QDateEdit(this);
  dtDate->setObjectName("dtDate");
  dtDate->setDisplayFormat("yyyy'年'M'月'd'日'");
  dtTime = new QTimeEdit(this);
  dtTime->setObjectName("dtTime");
  dtTime->setDisplayFormat("HH:mm:ss");
  g->addWidget(rbSend, 0, 0);
  g->addWidget(rbConf, 0, 1);
  g->addWidget(chkDate, 1, 0);
  g->addWidget(dtDate, 1, 1);
  g->addWidget(chkTime, 2, 0);
  g->addWidget(dtTime, 2, 1);
  g->addWidget(new QLabel(QStringLiteral("以前のﾒｯｾｰｼﾞを削除する"), this), 3, 0, 1, 2);
  btnDelete = Button(this, "btnDelete", QStringLiteral("削除"));
  btnCancel = Button(this, "btnCancel", QStringLiteral("ｷｬﾝｾﾙ"));
  g->addWidget(btnDelete, 4, 0);
  g->addWidget(btnCancel, 4, 1);
  rbSend->setChecked(term_.TimeType);
  rbConf->setChecked(!term_.TimeType);
  chkDate->setChecked(term_.ChkDate);
  chkTime->setChecked(term_.ChkTime);
  const QDateTime t = QDateTime::fromSecsSinceEpoch(term_.SetTime);
  dtDate->setDate(t.date());
  dtTime->setTime(t.time());
  dtDate->setEnabled(term_.ChkDate);
  dtTime->setEnabled(term_.ChkTime);
  connect(chkDate, &QCheckBox::toggled, dtDate, &QWidget::setEnabled);
  connect(chkTime, &QCheckBox::toggled, dtTime, &QWidget::setEnabled);
  for (auto* b : {btnDelete, btnCancel}) connect(b, &QPushButton::clicked, this, &TfmDelTerm::ButtonClick);
  move(term_.WinPositionX, term_.WinPositionY);
}

void TfmDelTerm::ButtonClick() {
  if (Caption(sender()) == QStringLiteral("ｷｬﾝｾﾙ")) {
    reject();
    return;
  }
  if (!chkDate->isChecked() && !chkTime->isChecked()) {
    ShowErrorMessage(QStringLiteral("削除期日が設定されていません"));
    chkDate->setFocus();
    return;
  }
  const QString q = rbSend->isChecked()
                        ? QStringLiteral("送信日時で削除すると開封状況が未開封のメッセージも削除します。\n削除してよろしいですか？")
                        : QStringLiteral("開封状況メッセージを削除してよろしいですか？");
  if (!ShowConfirmMessage(q, false)) return;
  term_.TimeType = rbSend->isChecked();
  term_.ChkDate = chkDate->isChecked();
  term_.ChkTime = chkTime->isChecked();
  term_.SetTime = PickedTime(dtDate->date(), dtTime->time());
  emit DeleteByTerm();
  accept();
}

void TfmDelTerm::done(int r) {
  term_.WinPositionX = x();
  term_.WinPositionY = y();
  QDialog::done(r);
}

void TfmDelTerm::closeEvent(QCloseEvent* e) { QDialog::closeEvent(e); }

// ---------------------------------------------------------------- memo, detail, notice

TfmMemo::TfmMemo(QWidget* owner, mcv::TKorvVwListData& row) : QDialog(owner), row_(row) {
  setObjectName("fmMemo");
  setWindowTitle(QStringLiteral("ﾒﾓ - 備考"));
  auto* v = new QVBoxLayout(this);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  QStringList lines;
  for (const auto& l : row_.MemoLines) lines << Q(l);
  Memo->setPlainText(lines.join('\n'));
  v->addWidget(Memo);
  auto* hb = new QHBoxLayout;
  btnOK = Button(this, "btnOK", QStringLiteral("OK"));
  btnCancel = Button(this, "btnCancel", QStringLiteral("ｷｬﾝｾﾙ"));
  hb->addStretch();
  hb->addWidget(btnOK);
  hb->addWidget(btnCancel);
  v->addLayout(hb);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnOK, &QPushButton::clicked, this, [this] {
    row_.MemoLines.clear();
    const QString t = Memo->toPlainText();
    if (!t.isEmpty())
      for (const QString& l : t.split('\n')) row_.MemoLines.push_back(S(l));
    accept();
  });
}

TfmDetail::TfmDetail(QWidget* owner, const mcv::TKorvVwListData* row, bool mailAllowed, bool useWay) : QDialog(owner) {
  setObjectName("fmDetail");
  auto* v = new QVBoxLayout(this);
  lvDetail = new QTreeWidget(this);
  lvDetail->setObjectName("lvDetail");
  lvDetail->setHeaderLabels({QStringLiteral("項目"), QStringLiteral("ﾃﾞｰﾀ")});
  lvDetail->setRootIsDecorated(false);
  v->addWidget(lvDetail);
  btnClose = Button(this, "btnClose", QStringLiteral("閉じる"));
  v->addWidget(btnClose, 0, Qt::AlignRight);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  setWindowTitle(row ? QStringLiteral("詳細情報 - ﾒｰﾙ識別番号:%1").arg(row->MailId) : QStringLiteral("詳細情報"));
  const mcv::TKorvVwListData empty(0xFFFFFF, 0);
  const mcv::TKorvVwListData& d = row ? *row : empty;
  const QString hidden = QStringLiteral("(未認証のため表示できません)");
  const bool hide = useWay && !mailAllowed;
  std::string memo;
  for (const auto& l : d.MemoLines) memo += l + ":";
  const std::pair<const char*, std::string> rows[] = {
      {"ﾒｰﾙ識別番号", std::to_string(d.MailId)},
      {"宛先ﾕｰｻﾞ名", d.UserName},
      {"ﾕｰｻﾞ説明", d.UserComment},
      {"開封状況", mcv::OpenStatusText(d.OpenStatus)},
      {"開封手段", d.OpenStatus != 0 ? mcv::OpenMeansText(d.OpenMeans) : std::string()},
      {"開封日時", d.OpenStatus != 0 ? mcv::FormatTime(d.OpenTime) : std::string()},
      {"送信状況", mcv::SendStatusText(d.SendStatus)},
      {"送信日時", d.SendTime != 0 ? mcv::FormatTime(d.SendTime) : std::string()},
      {"件名", d.Subject},
      {"宛先ﾒｰﾙｱﾄﾞﾚｽ", hide ? S(hidden) : d.MailAddress},
      {"開封確認元ﾒｰﾙｱﾄﾞﾚｽ", hide ? S(hidden) : d.ConfirmFrom},
      {"返信用ﾒｰﾙｱﾄﾞﾚｽ", hide ? S(hidden) : d.ReplyAddress},
      {"備考", memo},
      {"受付番号", std::to_string(d.ReceptionNo)},
      {"連絡網ID", d.NetId},
      {"連絡網説明", d.NetComment},
      {"通知ID", d.NotifyId},
      {"連絡網ｸﾞﾙｰﾌﾟID", d.GroupId},
      {"連絡網ｸﾞﾙｰﾌﾟ説明", d.GroupTitle},
  };
  for (const auto& [cap, data] : rows) lvDetail->addTopLevelItem(new QTreeWidgetItem({QString::fromUtf8(cap), Q(data)}));
  resize(460, 480);
  korv::forms::FitColumns(lvDetail);
}

TfmMsg::TfmMsg(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("fmMsg");
  auto* v = new QVBoxLayout(this);
  lbMsg = new QLabel(this);
  lbMsg->setObjectName("lbMsg");
  v->addWidget(lbMsg);
}

void TfmMsg::ShowText(const QString& text) {
  lbMsg->setText(text);
  adjustSize();
  if (const QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
  show();
  repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace korv::mailconfview

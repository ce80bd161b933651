/*
 * Runs four dialogs: the settings window TfmEnv, its display-range dialog TfmSearch, the log entry
 * dialog TfmLogProp and the small deletion notice TfmMsg. TfmEnv fills its pages from env_
 * whenever it is shown, checks a page before it is left, and on OK writes the pages back, saves,
 * and then asks the main window to apply the result. TfmSearch edits a working copy of the display
 * settings, which reaches env_ on that same OK. TfmLogProp writes into the log entry it was given,
 * and TfmMsg raises an abort flag on a message list. Colours travel as one integer with red in the
 * lowest byte.
 */
#include "korv/deskconsole/EnvForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "desktop/deskhelpers.h"
#include "desktop/dtopregdat.h"
#include "korv/deskconsole/ClientMain.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"

using namespace korv::desktop;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
QString U(const std::string& s) { return QString::fromStdString(s); }
// The format must take exactly two ints, lower limit first in the calls here. snprintf cuts a
// longer result to 255 bytes and a terminator, which could split a UTF-8 character, so keep the
// messages short.
std::string Fmt(const char* f, int a, int b) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}
// The widget belongs to its Qt parent, which deletes it, so callers keep plain pointers.
// Coordinates are relative to that parent, not to the dialog.
template <class W>
W* Make(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* c = new W(parent);
  c->setObjectName(name);
  c->setGeometry(x, y, w, h);
  return c;
}
QLabel* Label(QWidget* parent, const char* text, int x, int y, int w = 120) {
  auto* l = new QLabel(U(text), parent);
  l->setGeometry(x, y, w, 18);
  return l;
}
void Centre(QWidget* w) {
  if (QScreen* s = QApplication::primaryScreen()) w->move(s->availableGeometry().center() - w->rect().center());
}
// A number of at most nine digits from a trimmed all-digits text, else -1.
long DigitsValue(const QString& text) {
  const std::string t = text.trimmed().toStdString();
  // More than nine digits gives 1000000000 instead of -1, so an overlong number fails the caller's
  // upper limit and never reaches stol, where it could overflow. Leading zeros count towards the
  // length. A text such as "12pt" gives -1 and fails the lower limit.
  if (!IsAllDigits(t) || t.size() > 9) return t.size() > 9 && IsAllDigits(t) ? 1000000000L : -1;
  return std::stol(t);
}
}  // namespace

// The colour is kept as a dynamic property of the frame, so the widget itself is the store between
// loading and saving. A frame that was never given one reads as 0, which is black.
int SwatchColour(const QFrame* swatch) { return swatch->property("colour").toInt(); }
void SetSwatchColour(QFrame* swatch, int c) {
  swatch->setProperty("colour", c);
  QPalette p = swatch->palette();
  // Red is the low byte, then green, then blue: 33023 is 255 + 128 * 256, so it splits into red
  // 255, green 128, blue 0.
  p.setColor(QPalette::Window, QColor(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff));
  swatch->setPalette(p);
  swatch->setAutoFillBackground(true);
}

// ---------------------------------------------------------------------------
// TfmEnv

TfmEnv::TfmEnv(QWidget* owner, TKorvRegDat* regDat, TfmMain* main, TKorvDeskTopEnv* env)
    : QDialog(owner), regDat_(regDat), main_(main), env_(env) {
  setObjectName("fmEnv");
  setWindowTitle(U("環境設定"));
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(364, 385);
  PageControl = Make<QTabWidget>(this, "PageControl", 8, 8, 348, 330);
  tsWindow = new QWidget;
  tsWindow->setObjectName("tsWindow");
  tsLog = new QWidget;
  tsLog->setObjectName("tsLog");
  tsOther = new QWidget;
  tsOther->setObjectName("tsOther");
  // The order of these calls fixes the page numbers: 0 window, 1 log, 2 other. CheckActivePage and
  // FormShow use the bare numbers, so a page added or moved here must be changed there as well.
  PageControl->addTab(tsWindow, U("ｳｨﾝﾄﾞｳ設定"));
  PageControl->addTab(tsLog, U("ﾛｸﾞ"));
  PageControl->addTab(tsOther, U("その他"));
  // The log page is hidden but still built. LoadLogPage and StoreLogPage run for it like the other
  // pages, so its widgets must go on existing.
  PageControl->setTabVisible(1, false);

  auto* grpMsg = Make<QGroupBox>(tsWindow, "grpMsg", 8, 6, 326, 190);
  grpMsg->setTitle(U("ﾒｯｾｰｼﾞｳｨﾝﾄﾞｳ(&M)"));
  cbxCharSize = Make<QComboBox>(grpMsg, "cbxCharSize", 10, 38, 70, 22);
  SetBuddy(Label(grpMsg, "文字のｻｲｽﾞ(&S)", 10, 20), cbxCharSize);
  // The list is a set of suggestions. Any text can be typed, which is why FontChange tolerates
  // non-numbers and CheckWindowPage tests the range.
  cbxCharSize->setEditable(true);
  for (int s : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) cbxCharSize->addItem(QString::number(s));
  cbxCharStyle = Make<QComboBox>(grpMsg, "cbxCharStyle", 90, 38, 80, 22);
  SetBuddy(Label(grpMsg, "文字のｽﾀｲﾙ(&T)", 90, 20), cbxCharStyle);
  // The position in this list is what LoadWindowPage and StoreWindowPage translate: 0 is plain, 1
  // bold, 2 italic.
  cbxCharStyle->addItems({U("標準"), U("太字"), U("斜体")});
  memSample = Make<QPlainTextEdit>(grpMsg, "memSample", 180, 18, 136, 90);
  memSample->setReadOnly(true);
  memSample->setPlainText(U("あぁいぃうぅえぇ\nabc ABC\n123456\nｘｙｚ ＸＹＺ\u3000\n"));
  chkColor = Make<QCheckBox>(grpMsg, "chkColor", 10, 68, 160, 20);
  chkColor->setText(U("色を指定する(&L)"));
  grpColor = Make<QGroupBox>(grpMsg, "grpColor", 10, 112, 306, 70);
  shpCharColor = Make<QFrame>(grpColor, "shpCharColor", 8, 38, 40, 22);
  btnCharColor = Make<QPushButton>(grpColor, "btnCharColor", 54, 38, 50, 22);
  SetBuddy(Label(grpColor, "文字の色(&C)", 8, 16), btnCharColor);
  btnCharColor->setText(U("変更"));
  shpBackColor = Make<QFrame>(grpColor, "shpBackColor", 150, 38, 40, 22);
  btnBackColor = Make<QPushButton>(grpColor, "btnBackColor", 196, 38, 50, 22);
  SetBuddy(Label(grpColor, "背景の色(&B)", 150, 16), btnBackColor);
  btnBackColor->setText(U("変更"));
  auto* grpLamp = Make<QGroupBox>(tsWindow, "grpLamp", 8, 200, 326, 60);
  grpLamp->setTitle(U("ﾗﾝﾌﾟｳｨﾝﾄﾞｳ(&W)"));
  chkFrame = Make<QCheckBox>(grpLamp, "chkFrame", 10, 24, 150, 20);
  chkFrame->setText(U("仕切り線を表示する(&D)"));
  shpWinColor = Make<QFrame>(grpLamp, "shpWinColor", 240, 22, 30, 22);
  btnWinColor = Make<QPushButton>(grpLamp, "btnWinColor", 274, 22, 46, 22);
  SetBuddy(Label(grpLamp, "背景の色(&K)", 170, 24, 70), btnWinColor);
  btnWinColor->setText(U("変更"));
  btnSetDisp = Make<QPushButton>(tsWindow, "btnSetDisp", 8, 268, 180, 26);
  btnSetDisp->setText(U("表示条件の設定を行う"));

  lblLogFolder = Label(tsLog, "ﾛｸﾞ作成ﾌｫﾙﾀﾞ(&F)", 8, 8);
  edtLogFolder = Make<QLineEdit>(tsLog, "edtLogFolder", 8, 26, 290, 22);
  SetBuddy(lblLogFolder, edtLogFolder);
  btnLogFolder = Make<QPushButton>(tsLog, "btnLogFolder", 302, 26, 30, 22);
  btnLogFolder->setText("...");
  lblLogList = Label(tsLog, "ﾛｸﾞ一覧(&L)", 8, 56);
  lvLogList = Make<QTreeWidget>(tsLog, "lvLogList", 8, 74, 324, 150);
  SetBuddy(lblLogList, lvLogList);
  lvLogList->setHeaderLabels({U("ﾛｸﾞの種類"), U("自動的に削除")});
  lvLogList->setColumnWidth(0, 150);
  lvLogList->setColumnWidth(1, 150);
  lvLogList->setRootIsDecorated(false);
  btnLogFileProp = Make<QPushButton>(tsLog, "btnLogFileProp", 8, 234, 80, 26);
  btnLogFileProp->setText(U("ﾌﾟﾛﾊﾟﾃｨ"));

  grpNet = Make<QGroupBox>(tsOther, "grpNet", 8, 6, 326, 108);
  grpNet->setTitle(U("ｻｰﾊﾞとの通信設定(&N)"));
  edtPort = Make<QLineEdit>(grpNet, "edtPort", 96, 20, 80, 22);
  SetBuddy(Label(grpNet, "ﾎﾟｰﾄ番号(&P)", 10, 22, 80), edtPort);
  // The sending installation's agent password, as its message agent settings hold it.
  edtPassword = Make<QLineEdit>(grpNet, "edtPassword", 96, 48, 140, 22);
  SetBuddy(Label(grpNet, "ﾊﾟｽﾜｰﾄﾞ(&W)", 10, 50, 80), edtPassword);
  edtPassword->setEchoMode(QLineEdit::Password);
  edtPassword->setMaxLength(kMaxAgentPassword);
  edtServerAddress = Make<QLineEdit>(grpNet, "edtServerAddress", 96, 76, 220, 22);
  SetBuddy(Label(grpNet, "ｻｰﾊﾞｱﾄﾞﾚｽ(&A)", 10, 78, 80), edtServerAddress);
  edtServerAddress->setPlaceholderText(U("空欄: このPCからのみ"));
  chkMci = Make<QCheckBox>(tsOther, "chkMci", 8, 120, 300, 20);
  chkMci->setText(U("読み上げやｻｳﾝド再生にMCIを使用する"));
  btnSpeech = Make<QPushButton>(tsOther, "btnSpeech", 8, 140, 180, 26);
  btnSpeech->setText(U("テキスト音声変換の設定"));

  btnOk = Make<QPushButton>(this, "btnOk", 196, 350, 76, 26);
  btnOk->setText("OK");
  btnOk->setDefault(true);
  btnCancel = Make<QPushButton>(this, "btnCancel", 280, 350, 76, 26);
  btnCancel->setText(U("キャンセル"));

  // These two signals also fire when code changes the boxes, so FontChange runs during loading.
  // The check box below uses clicked, which setChecked does not raise; loading therefore calls
  // chkColorClick itself.
  connect(cbxCharSize, &QComboBox::currentTextChanged, this, &TfmEnv::FontChange);
  connect(cbxCharStyle, &QComboBox::currentIndexChanged, this, &TfmEnv::FontChange);
  connect(chkColor, &QCheckBox::clicked, this, &TfmEnv::chkColorClick);
  connect(btnCharColor, &QPushButton::clicked, this, [this] { ChooseColour(shpCharColor); });
  connect(btnBackColor, &QPushButton::clicked, this, [this] { ChooseColour(shpBackColor); });
  connect(btnWinColor, &QPushButton::clicked, this, [this] { ChooseColour(shpWinColor); });
  connect(btnSetDisp, &QPushButton::clicked, this, &TfmEnv::btnSetDispClick);
  connect(btnLogFileProp, &QPushButton::clicked, this, &TfmEnv::btnLogFilePropClick);
  connect(lvLogList, &QTreeWidget::itemDoubleClicked, this, &TfmEnv::btnLogFilePropClick);
  connect(btnSpeech, &QPushButton::clicked, this, [this] {
    // Queued on the main window's event loop, so this click handler returns first. The pointer is
    // copied into the inner lambda, which then needs nothing from this dialog when it runs.
    QMetaObject::invokeMethod(main_, [m = main_] { m->OnExecuteSpeechset(); }, Qt::QueuedConnection);
  });
  connect(btnOk, &QPushButton::clicked, this, &TfmEnv::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmEnv::btnCancelClick);
  // A page is left only when its values pass.
  connect(PageControl->tabBar(), &QTabBar::tabBarClicked, this, [this](int) { lastPage_ = PageControl->currentIndex(); });
  // The tab has already changed when this signal arrives, so the old page is brought back before
  // it is checked. Going from 2 to 0, now is 0 and lastPage_ is 2: page 2 is restored,
  // CheckOtherPage runs, and page 0 is shown if it passes. Otherwise page 2 stays, with the faulty
  // field in view.
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int now) {
    if (now == lastPage_) return;
    const int want = now;
    // Without the blocker the two setCurrentIndex calls would enter this handler again. The tab
    // bar still switches the visible page, since only the signals of PageControl itself are held
    // back.
    QSignalBlocker b(PageControl);
    PageControl->setCurrentIndex(lastPage_);
    if (CheckActivePage()) {
      PageControl->setCurrentIndex(want);
      lastPage_ = want;
    }
  });
  // Held as a callable member that ChooseColour tests before use, so another picker can be put in
  // its place. The contract is to return true with the new colour in the argument, or false with
  // the argument untouched.
  PickColour = [this](int& colour) {
    QColorDialog d(QColor(colour & 0xff, (colour >> 8) & 0xff, (colour >> 16) & 0xff), this);
    d.setOption(QColorDialog::NoButtons, false);
    if (d.exec() != QDialog::Accepted) return false;
    const QColor c = d.selectedColor();
    // Packs the colour in the order the swatches read it: red 255, green 128, blue 0 gives 255 +
    // 32768 = 33023.
    colour = c.red() + c.green() * 256 + c.blue() * 65536;
    return true;
  };
  Centre(this);
}

TfmEnv::~TfmEnv() = default;

// Loading hangs on the show event, so a dialog hidden by Cancel and opened again starts from env_
// and drops the edits that were not stored.
void TfmEnv::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TfmEnv::FormShow() {
  // Created at the first show and then kept. TfmSearch holds the address of the working copy, so
  // later shows refresh that object with Assign and must not replace it.
  if (!work_) {
    work_ = std::make_unique<TKorvDeskTopLampWindow>();
    search_ = std::make_unique<TfmSearch>(this, work_.get());
  }
  work_->Assign(env_->Display);
  LoadWindowPage();
  LoadLogPage();
  LoadOtherPage();
  // The return to page 0 is not the user leaving a page, so it must not start the page check.
  // lastPage_ is set by hand because the handler does not run.
  QSignalBlocker b(PageControl);
  PageControl->setCurrentIndex(0);
  lastPage_ = 0;
}

void TfmEnv::LoadWindowPage() {
  const auto& d = env_->Display;
  cbxCharSize->setCurrentText(QString::number(d.CharSize));
  // CharStyle is read as bits, 1 for bold and 16 for italic. The box can show one style, so bold
  // wins when both are set: 17 appears as bold and is stored back as 1.
  cbxCharStyle->setCurrentIndex((d.CharStyle & 1) ? 1 : ((d.CharStyle & 16) ? 2 : 0));
  SetSwatchColour(shpCharColor, d.GetCharColor());
  SetSwatchColour(shpBackColor, d.GetBackColor());
  SetSwatchColour(shpWinColor, d.GetWindowBackColor());
  chkFrame->setChecked(d.DispFrame);
  chkColor->setChecked(d.SpecifyColor);
  // Needed even though the boxes above may already have fired it: at that point the swatches could
  // still hold old colours, and a box whose value did not change fires nothing.
  FontChange();
  chkColorClick();
}

void TfmEnv::FontChange() {
  bool ok = false;
  const int size = cbxCharSize->currentText().trimmed().toInt(&ok);
  // While the size box is empty or holds something that is not a number, the sample keeps its last
  // look. No message appears during typing; CheckWindowPage does that later.
  if (!ok) return;
  QFont f = memSample->font();
  // Zero or a negative size can be typed for a moment, and Qt does not accept such a point size.
  // The style and colours are still applied.
  if (size > 0) f.setPointSize(size);
  f.setBold(cbxCharStyle->currentIndex() == 1);
  f.setItalic(cbxCharStyle->currentIndex() == 2);
  memSample->setFont(f);
  QPalette p = memSample->palette();
  const int t = SwatchColour(shpCharColor), b = SwatchColour(shpBackColor);
  p.setColor(QPalette::Text, QColor(t & 0xff, (t >> 8) & 0xff, (t >> 16) & 0xff));
  p.setColor(QPalette::Base, QColor(b & 0xff, (b >> 8) & 0xff, (b >> 16) & 0xff));
  memSample->setPalette(p);
}

void TfmEnv::chkColorClick() { SetControlsEnabled(grpColor, chkColor->isChecked()); }

void TfmEnv::ChooseColour(QFrame* swatch) {
  int c = SwatchColour(swatch);
  // A cancelled picker leaves the swatch as it was. The value stays in the swatch until
  // StoreWindowPage reads it, so nothing in env_ changes here.
  if (PickColour && PickColour(c)) SetSwatchColour(swatch, c);
  FontChange();
}

void TfmEnv::btnSetDispClick() {
  if (!search_) return;
  // The result needs no handling: TfmSearch writes to work_ when accepted and leaves it alone when
  // rejected. StoreWindowPage later carries work_ into env_.
  search_->exec();
  search_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void TfmEnv::LoadLogPage() {
  edtLogFolder->setText(U(env_->LogKinds.LogFolder));
  lvLogList->clear();
  for (int i = 0; i < env_->LogKinds.Count(); ++i) {
    TKorvOptionLog* l = env_->LogKinds[i];
    if (!l || l->ShowLogViewer == 0) continue;
    auto* row = new QTreeWidgetItem({U(l->DispName), U(l->GetRefreshText())});
    // The row carries the address of the log entry, not a copy, for btnLogFilePropClick to turn
    // back into a pointer. Entries must not be freed or moved while the rows exist; a change to
    // the list calls for LoadLogPage again.
    row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(l)));
    lvLogList->addTopLevelItem(row);
  }
  const bool m11 = IsProductModel11();
  lblLogFolder->setVisible(m11);
  edtLogFolder->setVisible(m11);
  btnLogFolder->setVisible(m11);
  if (!m11) {
    // Without the folder controls the list moves up into their place. The heights are absolute, so
    // repeating this at a later show does not shift the controls further.
    lblLogList->move(lblLogList->x(), 16);
    lvLogList->move(lvLogList->x(), 32);
    btnLogFileProp->move(btnLogFileProp->x(), 194);
  }
}

void TfmEnv::btnLogFilePropClick() {
  QTreeWidgetItem* row = lvLogList->currentItem();
  if (!row) return;
  auto* entry = reinterpret_cast<TKorvOptionLog*>(row->data(0, Qt::UserRole).value<quintptr>());
  TfmLogProp d(this, entry);
  // TfmLogProp has already written the accepted values into the entry, so the row needs just its
  // text rebuilt from there.
  if (d.exec() == QDialog::Accepted) row->setText(1, U(entry->GetRefreshText()));
}

void TfmEnv::LoadOtherPage() {
  edtPort->setText(QString::number(env_->NetworkPort));
  // A password that does not decipher shows as none: it must be typed again.
  edtPassword->setText(env_->AgentPassword.empty() ? QString() : U(TKorvCrypt().Decode(env_->AgentPassword)));
  edtServerAddress->setText(U(env_->ServerAddress));
  // The group ends at 6 + 108 - 1 = 113, so this is 120, the height at which chkMci was placed.
  // The speech button thereby fills the gap left by the hidden box.
  const int below = grpNet->geometry().bottom() + 7;
  // No player here chooses how it plays: the box is not offered, and the
  // stored value goes back as it came.
  chkMci->setVisible(false);
  // Although hidden, the box carries the stored value to StoreOtherPage. Dropping this line would
  // make OK overwrite the setting with the box's default.
  chkMci->setChecked(env_->PlayWavByMci);
  btnSpeech->move(btnSpeech->x(), below);
}

bool TfmEnv::CheckActivePage() {
  switch (PageControl->currentIndex()) {
    case 2:
      return CheckOtherPage();
    case 1:
      return true;
    case 0:
      return CheckWindowPage();
    default:
      return true;
  }
}

bool TfmEnv::CheckWindowPage() {
  int lo = 8, hi = 72;
  // The limits start as 8 and 72 and are handed to the helper before use, so the check and its
  // message work from the same pair.
  GetLampCharSizeRange(lo, hi);
  const long v = DigitsValue(cbxCharSize->currentText());
  if (v < lo || v > hi) {
    ShowWarningMessage(U(Fmt("文字のｻｲｽﾞは、%d －%d の値を指定してください", lo, hi)));
    cbxCharSize->setFocus();
    return false;
  }
  return true;
}

bool TfmEnv::CheckOtherPage() {
  // For port errors alone, since it puts the focus on the port field. The address and password
  // checks below set their own focus.
  auto fail = [this](const char* text) {
    ShowWarningMessage(U(text));
    edtPort->setFocus();
    return false;
  };
  const QString port = edtPort->text().trimmed();
  if (port.isEmpty()) return fail("ﾎﾟｰﾄ番号を指定してください");
  if (!IsAllDigits(port.toStdString())) return fail("ﾎﾟｰﾄ番号は数字で指定してください");
  const long v = DigitsValue(port);
  // One test covers the special results of DigitsValue too: -1 and 0 fall below the range, while
  // 65536 and the 1000000000 for overlong input lie above it.
  if (v <= 0 || v > 65535) return fail("ﾎﾟｰﾄ番号は 1 - 65535 の範囲で指定してください");
  if (!IsServerAddressText(edtServerAddress->text().toStdString())) {
    ShowWarningMessage(U("ｻｰﾊﾞｱﾄﾞﾚｽはｱﾄﾞﾚｽかﾎｽﾄ名を , で区切って指定してください"));
    edtServerAddress->setFocus();
    return false;
  }
  // The receiver takes requests only from addresses the names resolve to:
  // one that resolves to nothing is said here, where it was typed.
  std::vector<std::string> unresolved;
  ServerAddresses(edtServerAddress->text().toStdString(), &unresolved);
  if (!unresolved.empty()) {
    QStringList names;
    for (const auto& n : unresolved) names << U(n);
    // Unresolved names are a question, not an error: the user may keep them, for instance while a
    // host is not yet registered. Declining returns to the address field and blocks the page
    // change or OK.
    if (!ShowConfirmMessage(U("ｻｰﾊﾞｱﾄﾞﾚｽ %1 の名前を解決できません。\n"
                              "このままではこのｻｰﾊﾞからの通知を受け取れません。\n設定しますか？")
                                .arg(names.join(", ")),
                            false)) {
      edtServerAddress->setFocus();
      return false;
    }
  }
  const std::string password = edtPassword->text().toStdString();
  // A trial run whose result is thrown away. StoreOtherPage encodes again without testing, and an
  // empty result there would be stored as no password at all.
  if (!password.empty() && TKorvCrypt().Encode(password).empty()) {
    ShowErrorMessage(U("ﾊﾟｽﾜｰﾄﾞを暗号化できませんでした"));
    edtPassword->setFocus();
    return false;
  }
  // Outside model 11 the port must differ from the PortNo in network.dat. The inner try lets the
  // file be read even if Load throws; an exception from reading it lets the port through, so
  // trouble with that file does not block the settings.
  if (!IsProductModel11()) {
    try {
      try {
        if (regDat_) regDat_->Load();
      } catch (...) {
      }
      TKorvDtpIni ini(TKorvRegDat::GetNetworkDir() + "/network.dat", "", false);
      if (ini.ReadString("Common", "PortNo", "") == port.toStdString())
        return fail("このﾎﾟｰﾄ番号は既に使用されています\n別のﾎﾟｰﾄ番号を指定してください");
    } catch (...) {
    }
  }
  return true;
}

void TfmEnv::StoreOtherPage() {
  // Relies on CheckOtherPage for a usable number, because DigitsValue would otherwise deliver -1
  // or 1000000000 straight into the setting.
  env_->NetworkPort = static_cast<int>(DigitsValue(edtPort->text()));
  const std::string password = edtPassword->text().toStdString();
  env_->AgentPassword = password.empty() ? std::string() : TKorvCrypt().Encode(password);
  env_->ServerAddress = edtServerAddress->text().trimmed().toStdString();
  env_->PlayWavByMci = chkMci->isChecked();
}

void TfmEnv::StoreLogPage() {
  if (IsProductModel11()) env_->LogKinds.LogFolder = edtLogFolder->text().toStdString();
}

void TfmEnv::StoreWindowPage() {
  auto& d = env_->Display;
  // Must come first. work_ holds the range settings from TfmSearch, but also the font and colours
  // as they were at show time; assigning it after the lines below would undo the edits made on
  // this page.
  d.Assign(*work_);
  d.CharSize = static_cast<int>(DigitsValue(cbxCharSize->currentText()));
  const int style = cbxCharStyle->currentIndex();
  // Turns the list position back into the stored bits: 1 stays 1, 2 becomes 16, and anything else
  // is plain.
  d.CharStyle = style == 1 ? 1 : (style == 2 ? 16 : 0);
  d.SetCharColor(SwatchColour(shpCharColor));
  d.SetBackColor(SwatchColour(shpBackColor));
  d.SetWindowBackColor(SwatchColour(shpWinColor));
  d.DispFrame = chkFrame->isChecked();
  d.SpecifyColor = chkColor->isChecked();
}

void TfmEnv::btnOkClick() {
  // Checking the page in front is enough for edited values, since the tab handler checked the
  // others as they were left. The stores come after it because they do not validate.
  if (!CheckActivePage()) return;
  StoreOtherPage();
  StoreLogPage();
  StoreWindowPage();
  try {
    env_->Save();
  } catch (const std::exception& e) {
    ShowErrorMessage(U(e.what()));
    // The dialog stays open with its entries so OK can be pressed again. env_ already holds the
    // new values at this point, but the main window is not told to apply them.
    return;
  }
  hide();
  // Queued after a successful save, so the settings are applied once this handler has returned and
  // the dialog is hidden.
  QMetaObject::invokeMethod(main_, [m = main_] { m->ApplyEnvDat(); }, Qt::QueuedConnection);
}

void TfmEnv::btnCancelClick() { hide(); }

// ---------------------------------------------------------------------------
// TfmSearch

TfmSearch::TfmSearch(QWidget* owner, TKorvDeskTopLampWindow* display) : QDialog(owner), display_(display) {
  setObjectName("fmSearch");
  setWindowTitle(U("表示範囲設定"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(360, 165);
  chkAutoChange = Make<QCheckBox>(this, "chkAutoChange", 8, 6, 300, 20);
  chkAutoChange->setText(U("自動的に受信ﾓｰﾄﾞに切り替える時間(&A)"));
  grpAutoChange = Make<QGroupBox>(this, "grpAutoChange", 8, 26, 344, 40);
  edtWaitTime = Make<QLineEdit>(grpAutoChange, "edtWaitTime", 10, 10, 50, 22);
  Label(grpAutoChange, "分後に切り替える", 66, 12);
  chkDayCnt = Make<QCheckBox>(this, "chkDayCnt", 8, 70, 300, 20);
  chkDayCnt->setText(U("最大表示ﾒｯｾｰｼﾞ数の指定(&M)"));
  grpDayCnt = Make<QGroupBox>(this, "grpDayCnt", 8, 90, 344, 40);
  optLatest = Make<QRadioButton>(grpDayCnt, "optLatest", 10, 10, 20, 22);
  pnlLatest = Make<QFrame>(grpDayCnt, "pnlLatest", 32, 8, 300, 28);
  Label(pnlLatest, "最近の", 0, 4, 40);
  edtLatest = Make<QLineEdit>(pnlLatest, "edtLatest", 42, 2, 60, 22);
  Label(pnlLatest, "件を表示", 106, 4, 60);
  // Present but not offered.
  optSpan = Make<QRadioButton>(grpDayCnt, "optSpan", 0, 0, 0, 0);
  pnlSpan = Make<QFrame>(grpDayCnt, "pnlSpan", 0, 0, 0, 0);
  edtSpan = Make<QLineEdit>(pnlSpan, "edtSpan", 0, 0, 40, 22);
  cbxSpanUnit = Make<QComboBox>(pnlSpan, "cbxSpanUnit", 0, 0, 40, 22);
  cbxSpanUnit->addItems({U("日"), U("月")});
  optDate = Make<QRadioButton>(grpDayCnt, "optDate", 0, 0, 0, 0);
  pnlDate = Make<QFrame>(grpDayCnt, "pnlDate", 0, 0, 0, 0);
  dtpFrom = Make<QDateEdit>(pnlDate, "dtpFrom", 0, 0, 90, 22);
  dtpTo = Make<QDateEdit>(pnlDate, "dtpTo", 0, 0, 90, 22);
  optRange = Make<QRadioButton>(grpDayCnt, "optRange", 0, 0, 0, 0);
  pnlRange = Make<QFrame>(grpDayCnt, "pnlRange", 0, 0, 0, 0);
  edtFrom = Make<QLineEdit>(pnlRange, "edtFrom", 0, 0, 40, 22);
  edtTo = Make<QLineEdit>(pnlRange, "edtTo", 0, 0, 40, 22);
  for (QWidget* w : std::initializer_list<QWidget*>{optSpan, pnlSpan, optDate, pnlDate, optRange, pnlRange}) w->hide();
  chkMachine = Make<QCheckBox>(this, "chkMachine", 0, 0, 0, 0);
  grpMachine = Make<QGroupBox>(this, "grpMachine", 0, 0, 0, 0);
  lvMachineAll = Make<QTreeWidget>(grpMachine, "lvMachineAll", 0, 0, 10, 10);
  lvMachineDisp = Make<QTreeWidget>(grpMachine, "lvMachineDisp", 0, 0, 10, 10);
  chkMachine->hide();
  grpMachine->hide();
  btnOk = Make<QPushButton>(this, "btnOk", 196, 134, 76, 26);
  btnOk->setText("OK");
  btnOk->setDefault(true);
  btnCancel = Make<QPushButton>(this, "btnCancel", 278, 134, 76, 26);
  btnCancel->setText(U("キャンセル"));
  connect(chkDayCnt, &QCheckBox::clicked, this, &TfmSearch::chkDayCntClick);
  connect(chkAutoChange, &QCheckBox::clicked, this,
          [this] { SetControlsEnabled(grpAutoChange, chkAutoChange->isChecked()); });
  // Connected to clicked, which setChecked does not raise. That is why FormShow calls
  // chkDayCntClick after loading, to bring the panels into line.
  for (QRadioButton* r : {optSpan, optDate, optLatest, optRange})
    connect(r, &QRadioButton::clicked, this, &TfmSearch::optKindClick);
  connect(btnOk, &QPushButton::clicked, this, &TfmSearch::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  Centre(this);
}

void TfmSearch::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TfmSearch::FormShow() {
  LoadFromSettings();
  chkDayCntClick();
  grpMachine->setEnabled(chkMachine->isChecked());
  SetControlsEnabled(grpAutoChange, chkAutoChange->isChecked());
  setResult(0);
}

void TfmSearch::LoadFromSettings() {
  const auto& d = *display_;
  chkDayCnt->setChecked(d.SpecifyRange);
  // The numbers 1 to 4 are the stored range types and must match the chain in btnOkClick. Type 3,
  // the latest messages, is the one with a visible button.
  optSpan->setChecked(d.DayCntRangeType == 1);
  optDate->setChecked(d.DayCntRangeType == 2);
  optLatest->setChecked(d.DayCntRangeType == 3);
  optRange->setChecked(d.DayCntRangeType == 4);
  edtSpan->setText(QString::number(d.Span));
  cbxSpanUnit->setCurrentIndex(d.SpanUnit == 1 ? 1 : 0);
  // Eight characters are split as four for the year, two for the month and two for the day. Any
  // other length, including an empty text, gives today. Eight characters that do not start as
  // numbers make stoi throw, and the catch below leaves the remaining date fields as they are.
  auto date = [](const std::string& s) {
    return s.size() == 8 ? QDate(std::stoi(s.substr(0, 4)), std::stoi(s.substr(4, 2)), std::stoi(s.substr(6, 2)))
                         : QDate::currentDate();
  };
  try {
    dtpFrom->setDate(date(d.SpanFrom));
    dtpTo->setDate(date(d.SpanTo));
  } catch (const std::exception&) {
  }
  edtLatest->setText(QString::number(d.Latest));
  edtFrom->setText(QString::number(d.From));
  edtTo->setText(QString::number(d.To));
  chkMachine->setChecked(d.SelectMachine);
  lvMachineDisp->clear();
  for (const auto& m : d.MachineList) lvMachineDisp->addTopLevelItem(new QTreeWidgetItem({U(m)}));
  chkAutoChange->setChecked(d.AutoChangeMode);
  edtWaitTime->setText(QString::number(d.WaitTime));
}

void TfmSearch::chkDayCntClick() {
  if (chkDayCnt->isChecked()) {
    // The group is switched first and the panels afterwards, so the selected kind has the last
    // word on which panel accepts input.
    SetControlsEnabled(grpDayCnt, true);
    optKindClick();
  } else {
    SetControlsEnabled(grpDayCnt, false);
    for (QFrame* p : {pnlSpan, pnlDate, pnlLatest, pnlRange}) SetControlsEnabled(p, false);
  }
}

void TfmSearch::optKindClick() {
  SetControlsEnabled(pnlSpan, optSpan->isChecked());
  SetControlsEnabled(pnlDate, optDate->isChecked());
  SetControlsEnabled(pnlLatest, optLatest->isChecked());
  SetControlsEnabled(pnlRange, optRange->isChecked());
}

bool TfmSearch::CheckInput() {
  const int maxWait = GetLampMaxWaitTime();
  // Both numbers are checked even when their boxes are unticked, because btnOkClick stores both
  // regardless. An empty or non-numeric field must therefore be corrected before OK goes through.
  const long w = DigitsValue(edtWaitTime->text());
  if (w <= 0 || w > maxWait) {
    ShowWarningMessage(U(Fmt("自動的に受信ﾓｰﾄﾞに切り替える時間は、%d － %d の値を指定してください", 1, maxWait)));
    edtWaitTime->setFocus();
    return false;
  }
  const int maxCount = GetLampMaxDisplayCount();
  const long c = DigitsValue(edtLatest->text());
  if (c <= 0 || c > maxCount) {
    ShowWarningMessage(U(Fmt("最大表示ﾒｯｾｰｼﾞ数は、%d － %d の値を指定してください", 1, maxCount)));
    edtLatest->setFocus();
    return false;
  }
  return true;
}

void TfmSearch::btnOkClick() {
  if (!CheckInput()) return;
  auto& d = *display_;
  d.SpecifyRange = chkDayCnt->isChecked();
  // If no button is selected the chain changes nothing and the stored type stays.
  if (optSpan->isChecked()) d.DayCntRangeType = 1;
  else if (optDate->isChecked()) d.DayCntRangeType = 2;
  else if (optLatest->isChecked()) d.DayCntRangeType = 3;
  else if (optRange->isChecked()) d.DayCntRangeType = 4;
  d.Span = edtSpan->text().toInt();
  if (cbxSpanUnit->currentIndex() == 0 || cbxSpanUnit->currentIndex() == 1) d.SpanUnit = cbxSpanUnit->currentIndex();
  d.SpanFrom = dtpFrom->date().toString("yyyyMMdd").toStdString();
  d.SpanTo = dtpTo->date().toString("yyyyMMdd").toStdString();
  // CheckInput has already limited this to 1 up to the maximum, so toInt cannot fail here. From
  // and To below have no such check: an empty field keeps the old value, and a text that is not a
  // number becomes 0.
  if (!edtLatest->text().isEmpty()) d.Latest = edtLatest->text().trimmed().toInt();
  if (!edtFrom->text().isEmpty()) d.From = edtFrom->text().toInt();
  if (!edtTo->text().isEmpty()) d.To = edtTo->text().toInt();
  d.SelectMachine = chkMachine->isChecked();
  // Rebuilt from the rows that LoadFromSettings made out of the same list, so names and order come
  // back unchanged.
  d.MachineList.clear();
  for (int i = 0; i < lvMachineDisp->topLevelItemCount(); ++i)
    d.MachineList.push_back(lvMachineDisp->topLevelItem(i)->text(0).toStdString());
  d.AutoChangeMode = chkAutoChange->isChecked();
  d.WaitTime = edtWaitTime->text().trimmed().toInt();
  accept();
}

// ---------------------------------------------------------------------------
// TfmLogProp

TfmLogProp::TfmLogProp(QWidget* owner, TKorvOptionLog* entry) : QDialog(owner), entry_(entry) {
  setObjectName("fmLogProp");
  setWindowTitle(U("ログのプロパティ"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(282, 147);
  Label(this, "ﾛｸﾞの種類:", 8, 10, 70);
  edtKind = Make<QLineEdit>(this, "edtKind", 80, 8, 194, 22);
  edtKind->setReadOnly(true);
  auto* grp = Make<QGroupBox>(this, "grpNew", 8, 36, 266, 70);
  grp->setTitle(U("新しいﾌｧｲﾙの作成"));
  chkAuto = Make<QCheckBox>(grp, "chkAuto", 10, 18, 150, 20);
  chkAuto->setText(U("自動的に削除する"));
  edtCycle = Make<QLineEdit>(grp, "edtCycle", 10, 40, 50, 22);
  edtCycle->setMaxLength(4);
  // Just wide enough for the arrows; the number is shown in edtCycle. The link below runs one way,
  // from the arrows to the field, and CheckInput reads the field.
  udCycle = Make<QSpinBox>(grp, "udCycle", 62, 40, 18, 22);
  udCycle->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  cbxRefType = Make<QComboBox>(grp, "cbxRefType", 90, 40, 160, 22);
  // The position plus one is the stored RefreshType, with 0 kept for no automatic deletion. The
  // same order indexes the limits in cbxRefTypeChange and CheckInput, so all three change
  // together.
  cbxRefType->addItems({U("日毎"), U("週毎"), U("月毎"), U("KBになったとき")});
  connect(udCycle, &QSpinBox::valueChanged, this, [this](int v) { edtCycle->setText(QString::number(v)); });
  btnOk = Make<QPushButton>(this, "btnOk", 114, 114, 76, 26);
  btnOk->setText("OK");
  btnOk->setDefault(true);
  btnCancel = Make<QPushButton>(this, "btnCancel", 198, 114, 76, 26);
  btnCancel->setText(U("キャンセル"));
  connect(chkAuto, &QCheckBox::clicked, this, &TfmLogProp::chkAutoClick);
  // activated reports choices by the user and not setCurrentIndex, so code that sets the box calls
  // cbxRefTypeChange itself.
  connect(cbxRefType, &QComboBox::activated, this, &TfmLogProp::cbxRefTypeChange);
  connect(btnOk, &QPushButton::clicked, this, [this] {
    if (CheckInput()) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  Centre(this);
}

void TfmLogProp::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // With no entry there is nothing to edit. The rejection is queued so that the dialog closes
  // after the show event has finished, not in the middle of it.
  if (!FormShow()) QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

bool TfmLogProp::FormShow() {
  if (!entry_) return false;
  edtKind->setText(U(entry_->DispName));
  if (entry_->RefreshType != 0) {
    // The order matters: chkAutoClick selects the weekly default, the stored type replaces it,
    // cbxRefTypeChange sets the limits, and the cycle comes last. For type 4 and cycle 500 the
    // range becomes 1 to 9999 first; under the spin box's default limit of 99 the 500 would be cut
    // down.
    chkAuto->setChecked(true);
    chkAutoClick();
    cbxRefType->setCurrentIndex(entry_->RefreshType - 1);
    cbxRefTypeChange();
    udCycle->setValue(entry_->RefreshCycle);
    // Shows the stored number itself. A cycle of 40 with type 1 is held to 31 by the spin box, yet
    // the field shows 40 and CheckInput judges it on OK.
    edtCycle->setText(QString::number(entry_->RefreshCycle));
  } else {
    chkAuto->setChecked(false);
    chkAutoClick();
  }
  CenterOnOwner(this);
  return true;
}

void TfmLogProp::chkAutoClick() {
  const bool on = chkAuto->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{edtCycle, cbxRefType, udCycle}) w->setEnabled(on);
  QPalette p = edtCycle->palette();
  p.setColor(QPalette::Base, QApplication::palette().color(on ? QPalette::Base : QPalette::Button));
  edtCycle->setPalette(p);
  cbxRefType->setPalette(p);
  if (on) {
    // Ticking the box starts from weekly with a cycle of 1, whatever was there before. Unticking
    // empties both fields, and position -1 means no type.
    cbxRefType->setCurrentIndex(1);
    cbxRefTypeChange();
  } else {
    edtCycle->clear();
    cbxRefType->setCurrentIndex(-1);
  }
}

void TfmLogProp::cbxRefTypeChange() {
  struct R {
    const char* start;
    // One row per type, in list order: start value, then limits. Choosing the size type at
    // position 3 starts at 100 within 1 to 9999. The upper limits appear again in CheckInput.
    int lo, hi;
  } const ranges[] = {{"1", 1, 31}, {"1", 1, 5}, {"1", 1, 12}, {"100", 1, 9999}};
  const int i = cbxRefType->currentIndex();
  if (i < 0 || i > 3) {
    edtCycle->clear();
    return;
  }
  // setRange can clamp the old value and setValue can change it, and both would write to edtCycle
  // through valueChanged. The field is filled once, directly, below.
  QSignalBlocker b(udCycle);
  udCycle->setRange(ranges[i].lo, ranges[i].hi);
  udCycle->setValue(QString(ranges[i].start).toInt());
  edtCycle->setText(ranges[i].start);
}

// Checks and also stores: on success the entry is already updated when the dialog accepts, and on
// failure it is untouched. Monthly with 12 is position 2, limit 12, and is stored as type 3 and
// cycle 12.
bool TfmLogProp::CheckInput() {
  if (!chkAuto->isChecked()) {
    entry_->RefreshCycle = 0;
    entry_->RefreshType = 0;
    return true;
  }
  const int hi[] = {31, 5, 12, 9999};
  const int i = cbxRefType->currentIndex();
  if (i < 0 || i > 3) return false;
  if (!CheckIntegerRange(edtCycle, 1, hi[i], "%d - %dの値を指定して下さい")) return false;
  entry_->RefreshCycle = edtCycle->text().trimmed().toInt();
  entry_->RefreshType = i + 1;
  return true;
}

// ---------------------------------------------------------------------------
// TfmMsg

TfmMsg::TfmMsg(QWidget* owner, TKorvDeskTopMsgList* list) : QDialog(owner), list_(list) {
  setObjectName("fmMsg");
  // CustomizeWindowHint without further hints drops the default title bar buttons, so the notice
  // is meant to be left through its own button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(393, 79);
  lblMessage = new QLabel(U("メッセージを削除しています・・・"), this);
  lblMessage->setObjectName("lblMessage");
  lblMessage->setGeometry(16, 12, 360, 18);
  btnCancel = Make<QPushButton>(this, "btnCancel", 158, 42, 76, 26);
  btnCancel->setText(U("中止"));
  connect(btnCancel, &QPushButton::clicked, this, &TfmMsg::btnCancelClick);
}

void TfmMsg::btnCancelClick() {
  // Just raises the flag and hides the notice; nothing is stopped here, so the work on the list
  // has to look at Abort itself. A null list is allowed and the button then simply hides the
  // window.
  if (list_) list_->Abort = true;
  hide();
}

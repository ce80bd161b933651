// The initial setting window.
#include "korv/initsetup/InitSetUp.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScreen>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "envdata/mailsrv.h"
#include "envdata/network.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "korvuser.h"
#include "korvuserops.h"

namespace {

// Client size in pixels that both pages and their controls are laid out against. The window is
// fixed to it, so positions below are plain numbers and nothing moves on a resize.
constexpr int kClientWidth = 434;
constexpr int kClientHeight = 514;

const std::string kSettingKey = std::string(korv::reg::kProductRoot) + "\\Setting";

// The stored kind, or 1 written back when it is missing, of another type or
// outside 1..2. Write errors are of no consequence here.
int NormalisedKind(const char* name) {
  // Open, type and range are tested in one chain, so the key is read only once it is open. A
  // stored 2 is returned untouched; a stored 3, a missing value or a missing key falls through to
  // the write of 1 below.
  uint32_t value = 0;
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(kSettingKey, key) == korv::reg::Status::Ok &&
      key->GetDword(name, value) == korv::reg::Status::Ok && (value == 1 || value == 2))
    return static_cast<int>(value);
  // Create rather than Open, so the key is also made where it does not exist yet. Whatever the
  // write gives back, the caller gets 1 and works with a valid kind.
  if (korv::reg::Key::Create(kSettingKey, key) == korv::reg::Status::Ok) (void)key->SetDword(name, 1);
  return 1;
}

// Expects kind 1 or 2, the range NormalisedKind accepts; anything else would be reset to 1 at the
// next start. A failed write is dropped silently, so the window still closes normally.
void WriteKind(const char* name, int kind) {
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Create(kSettingKey, key) == korv::reg::Status::Ok)
    (void)key->SetDword(name, static_cast<uint32_t>(kind));
}

// Makes a read-only text that looks like part of the page: no frame, and the window colour as its
// background. The three relay texts share this one rectangle (y 8 to 188), so only one of them may
// be visible at a time.
QPlainTextEdit* ExplanationText(QWidget* parent, const QString& text) {
  auto* memo = new QPlainTextEdit(text, parent);
  memo->setReadOnly(true);
  memo->setFrameShape(QFrame::NoFrame);
  QPalette pal = memo->palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Window));
  memo->setPalette(pal);
  memo->setGeometry(8, 8, kClientWidth - 16, 180);
  return memo;
}

// The four buttons at the bottom of a page, left to right.
void PlaceButtons(QPushButton* back, QPushButton* next, QPushButton* complete, QPushButton* cancel) {
  // Four buttons of 92 with a gap of 10 start at x 18, 120, 222 and 324. The last ends at 416,
  // which leaves the same 18 at the right of the 434 wide page.
  int x = 18;
  for (QPushButton* b : {back, next, complete, cancel}) {
    b->setGeometry(x, kClientHeight - 42, 92, 28);
    x += 102;
  }
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  // In a QDialog a push button is auto-default unless told otherwise, and Enter in an edit field
  // would then press one. Switched off, Enter while typing cannot leave the page by accident.
  b->setAutoDefault(false);
  return b;
}

// Builds one row: the label at the left, the edit from x 150 to 410. The edit's height is settled
// first because the label takes it over. Callers space the rows 40 apart, so a much taller edit
// would run into the next row.
QLineEdit* LabelledEdit(QWidget* parent, const char* name, const QString& caption, int top) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  // As tall as the edit's own size hint says.
  edit->setGeometry(150, top, 260, std::max(24, edit->sizeHint().height()));
  auto* label = new QLabel(caption, parent);
  label->setGeometry(16, top, 130, edit->height());
  SetBuddy(label, edit);
  return edit;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// One held entry as the page lists it: where mails go, and from whom.
QString EntryText(const TKorvMailSrvEntry& e) {
  // Sender name and address go in with one arg call, which replaces both places at once. With two
  // calls, a sender name that holds "%4" would have the address put inside it.
  return QStringLiteral("%1:%2  %3 <%4>").arg(Q(e.SMTPServer)).arg(e.SMTPPort).arg(Q(e.From), Q(e.Address));
}

// The entry the typed server updates (same name, letter case aside), or -1.
int MatchingEntry(TKorvMailSrvDat& list, const QString& server) {
  // Searched from the front, so of several entries with the same server the one tried first is
  // found. Null entries are passed over, and the index returned still counts them, as Get and
  // Extract expect.
  for (int i = 0; i < list.Count(); ++i)
    if (const TKorvMailSrvEntry* e = list.Get(i);
        e != nullptr && QString::fromStdString(e->SMTPServer).compare(server, Qt::CaseInsensitive) == 0)
      return i;
  // Callers must test for -1 before they use the index: it means that a new entry is to be made.
  return -1;
}

// Runs one store of the settings; false, with the cause in a box, when it
// was refused or failed (nothing stored: the page stays for another 完了).
bool StoredOrSaid(const std::function<void()>& store) {
  // The handlers are tried from top to bottom, so the two refusals because of another user of the
  // record are shown as warnings before the more general handlers get a look. An exception not
  // derived from the types listed passes through to the caller.
  try {
    store();
    return true;
  } catch (const EKorvRecordInUse& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
  } catch (const EKorvStoreBusy& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
  } catch (const TKorvException& e) {
    ShowInfoMessage(QString::fromStdString(e.Message()));
  } catch (const std::exception& e) {
    ShowInfoMessage(QStringLiteral("環境設定の書き込みに失敗しました\n詳細: ") + QString::fromUtf8(e.what()));
  }
  return false;
}

// Shown by AdminChosen when the administrator list has no selected name, which is also the case
// when the users could not be loaded.
const QString kNoUserText = QStringLiteral(
    "管理者にするユーザが登録されていません。\n"
    "［ユーザの設定］でユーザを登録してから、もう一度［完了］を押してください。");

// Page mode 1: only the relay device is asked for.
const QString kRelayText = QStringLiteral(
    "標準で使用するリレー装置を選択してください。\n"
    "この設定はセットアップの後でも環境設定で変更できます。後で設定する場合や、信号灯を使用しない場合は"
    "そのまま［次へ］を押してください。\n"
    "［ｷｬﾝｾﾙ］を押すと、このページの設定を保存せずにセットアップを終了します。\n"
    "コンバータを使用する場合は、当社グループ製のコンバータを使用します（固定）。");
// Page mode 2: only the converter kind is asked for.
const QString kConvText = QStringLiteral(
    "パトライトの通知で標準で使用するコンバータの種別を選択してください。\n"
    "この設定はセットアップの後でも環境設定で変更できます。後で設定する場合は［次へ］を押してください。\n"
    "［ｷｬﾝｾﾙ］を押すと、このページの設定を保存せずにセットアップを終了します。\n"
    "2社のコンバータを混在させて使用することはできません。\n"
    "この設定は表示板や接点入力装置の設定ではありません。");
// Page mode 3: both groups are on the page, so the text covers both.
const QString kRelayConvText = QStringLiteral(
    "標準で使用するリレー装置と、パトライトの通知で使用するコンバータの種別を選択してください。\n"
    "この設定はセットアップの後でも環境設定で変更できます。後で設定する場合や、信号灯を使用しない場合は"
    "そのまま［次へ］を押してください。\n"
    "［ｷｬﾝｾﾙ］を押すと、このページの設定を保存せずにセットアップを終了します。\n"
    "2社のコンバータを混在させて使用することはできません。"
    "この設定は表示板や接点入力装置の設定ではありません。");
const QString kMailText = QStringLiteral(
    "メール送信の環境を設定します。この設定はセットアップの後でも環境設定で変更できます。\n"
    "［ｷｬﾝｾﾙ］を押すと、このページの設定を保存せずにセットアップを終了します。\n"
    "メール環境を設定する場合は、すべての項目を入力してください。\n\n"
    "送信者名：通知メールの送信者名です。\n"
    "ﾒｰﾙｱﾄﾞﾚｽ：通知メールの送信者のメールアドレスです。下の管理者およびシステムのメールアドレスにも設定されます。\n"
    "SMTPｻｰﾊﾞ名：メールの送信に使用するSMTPサーバです。登録済みのﾒｰﾙｻｰﾊﾞと同じ名前なら、そのﾎﾟｰﾄ番号などの設定のまま"
    "送信者を変えます。新しいｻｰﾊﾞは登録済みのものより先に使用します（その前に確認します）。"
    "ﾎﾟｰﾄ番号は環境設定の［Eﾒｰﾙ］ページ、ﾒｰﾙｻｰﾊﾞの［ﾌﾟﾛﾊﾟﾃｨ］の［ﾎﾟｰﾄ番号］で変更できます。\n"
    "管理者：システムからのメールを受け取るユーザです。ユーザは［ユーザの設定］で登録できます。");

}  // namespace

TKorvRadioGroup2::TKorvRadioGroup2(const QString& caption, const QString& first, const QString& second,
                                   QWidget* parent)
    : QGroupBox(caption, parent) {
  first_ = new QRadioButton(first, this);
  second_ = new QRadioButton(second, this);
  first_->setGeometry(16, 28, 180, 24);
  second_->setGeometry(210, 28, 180, 24);
  // The ids are the item indexes, so checkedId() gives 0 or 1 directly. With the first button
  // checked here and the group exclusive by default, there is always a checked button and
  // ItemIndex() never yields -1.
  group_.addButton(first_, 0);
  group_.addButton(second_, 1);
  first_->setChecked(true);
}

int TKorvRadioGroup2::ItemIndex() const { return group_.checkedId(); }

// Any index other than 1 selects the first item, so an unexpected value still leaves one button
// checked.
void TKorvRadioGroup2::SetItemIndex(int index) { Item(index == 1 ? 1 : 0)->setChecked(true); }

TfmInitSetUp::TfmInitSetUp(QWidget* parent) : QDialog(parent) {
  setObjectName("fmInitSetUp");
  setWindowTitle(QStringLiteral("Korvane ｾｯﾄｱｯﾌﾟ"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);

  // Both pages are panels of full window size lying on top of each other; ShowPage makes one
  // visible and hides the other.
  pnlRCSetup = new QWidget(this);
  pnlRCSetup->setObjectName("pnlRCSetup");
  pnlRCSetup->setGeometry(0, 0, kClientWidth, kClientHeight);
  mnRelay = ExplanationText(pnlRCSetup, kRelayText);
  mnRelay->setObjectName("mnRelay");
  mnConv = ExplanationText(pnlRCSetup, kConvText);
  mnConv->setObjectName("mnConv");
  mnRelayConv = ExplanationText(pnlRCSetup, kRelayConvText);
  mnRelayConv->setObjectName("mnRelayConv");
  optgrRelay = new TKorvRadioGroup2(QStringLiteral("標準で使用するリレー装置"), QStringLiteral("データシックス社製"),
                                    QStringLiteral("パトライト社製"), pnlRCSetup);
  optgrRelay->setObjectName("optgrRelay");
  optgrRelay->setGeometry(16, 200, kClientWidth - 32, 70);
  optgrConverter = new TKorvRadioGroup2(QStringLiteral("標準で使用するコンバータ種別"),
                                        QStringLiteral("ヴァントラ グループ製"), QStringLiteral("パトライト社製"),
                                        pnlRCSetup);
  optgrConverter->setObjectName("optgrConverter");
  optgrConverter->setGeometry(16, 292, kClientWidth - 32, 70);
  btmRCBack = Button(pnlRCSetup, "btmRCBack", QStringLiteral("戻る"));
  btnRCNext = Button(pnlRCSetup, "btnRCNext", QStringLiteral("次へ"));
  btnRCComplete = Button(pnlRCSetup, "btnRCComplete", QStringLiteral("完了"));
  btnRCCancel = Button(pnlRCSetup, "btnRCCancel", QStringLiteral("ｷｬﾝｾﾙ"));
  PlaceButtons(btmRCBack, btnRCNext, btnRCComplete, btnRCCancel);
  // This is the first page and the settings are completed on the mail page, so only 次へ and ｷｬﾝｾﾙ
  // can be pressed here.
  btmRCBack->setEnabled(false);
  btnRCComplete->setEnabled(false);

  pnlMailSetUp = new QWidget(this);
  pnlMailSetUp->setObjectName("pnlMailSetUp");
  pnlMailSetUp->setGeometry(0, 0, kClientWidth, kClientHeight);
  Memo1 = ExplanationText(pnlMailSetUp, kMailText);
  Memo1->setObjectName("Memo1");
  // Shorter than the other explanations: it ends at y 164, just above the label of the server list
  // at 168.
  Memo1->setGeometry(8, 8, kClientWidth - 16, 156);
  {
    auto* label = new QLabel(QStringLiteral("登録済みのﾒｰﾙｻｰﾊﾞ(&L)："), pnlMailSetUp);
    label->setGeometry(16, 168, kClientWidth - 32, 20);
    lstMailServers = new QListWidget(pnlMailSetUp);
    lstMailServers->setObjectName("lstMailServers");
    lstMailServers->setSelectionMode(QAbstractItemView::NoSelection);
    lstMailServers->setGeometry(16, 190, kClientWidth - 32, 90);
    SetBuddy(label, lstMailServers);
  }
  edtSenderName = LabelledEdit(pnlMailSetUp, "edtSenderName", QStringLiteral("送信者名(&N)："), 290);
  edtMailAddr = LabelledEdit(pnlMailSetUp, "edtMailAddr", QStringLiteral("ﾒｰﾙｱﾄﾞﾚｽ(&A)："), 330);
  edtSMTPServer = LabelledEdit(pnlMailSetUp, "edtSMTPServer", QStringLiteral("SMTPｻｰﾊﾞ名(&S)："), 370);
  // The administrator who is mailed at the address above, and the way to the
  // user settings where users are made.
  cmbAdmin = new QComboBox(pnlMailSetUp);
  cmbAdmin->setObjectName("cmbAdmin");
  btnUsers = Button(pnlMailSetUp, "btnUsers", QStringLiteral("ユーザの設定(&U)..."));
  {
    const int h = std::max(24, cmbAdmin->sizeHint().height());
    // The button takes the width its caption needs, at least 100, and the list gets the rest. With
    // 100 the button spans x 310 to 410 and the list 150 to 304, a gap of 6, so the row ends flush
    // with the edits above.
    const int w = std::max(100, btnUsers->sizeHint().width());
    btnUsers->setGeometry(410 - w, 410, w, h);
    cmbAdmin->setGeometry(150, 410, 410 - w - 6 - 150, h);
    auto* label = new QLabel(QStringLiteral("管理者(&D)："), pnlMailSetUp);
    label->setGeometry(16, 410, 130, h);
    SetBuddy(label, cmbAdmin);
  }
  btnMailBack = Button(pnlMailSetUp, "btnMailBack", QStringLiteral("戻る"));
  btnMailNext = Button(pnlMailSetUp, "btnMailNext", QStringLiteral("次へ"));
  btnMailComplete = Button(pnlMailSetUp, "btnMailComplete", QStringLiteral("完了"));
  btnMailCancel = Button(pnlMailSetUp, "btnMailCancel", QStringLiteral("ｷｬﾝｾﾙ"));
  PlaceButtons(btnMailBack, btnMailNext, btnMailComplete, btnMailCancel);
  // The mail page is the last one, so there is nothing to go on to.
  btnMailNext->setEnabled(false);

  connect(btnRCNext, &QPushButton::clicked, this, [this] { btnRCNextClick(); });
  connect(btnRCCancel, &QPushButton::clicked, this, [this] { btnRCCancelClick(); });
  connect(btnMailBack, &QPushButton::clicked, this, [this] { btnMailBackClick(); });
  connect(btnMailComplete, &QPushButton::clicked, this, [this] { btnMailCompleteClick(); });
  connect(btnMailCancel, &QPushButton::clicked, this, [this] { btnMailCancelClick(); });
  connect(btnUsers, &QPushButton::clicked, this, [this] { btnUsersClick(); });
  pnlMailSetUp->hide();
}

// Defined here and not in the header, because the unique_ptr members point to classes the header
// only declares; destroying them needs the full types included in this file.
TfmInitSetUp::~TfmInitSetUp() = default;

bool TfmInitSetUp::FormCreate() {
  // Collects the cause instead of returning at once, so the steps after the handlers run in either
  // case. An empty text means that the load went through.
  QString failure;
  try {
    regDat_ = std::make_unique<TKorvRegDat>();
    mailSrv_ = std::make_unique<TKorvMailSrvDat>();
    mailSrv_->Load();
    // The page opens with what the installation holds: its first server.
    if (mailSrv_->Count() > 0) {
      const TKorvMailSrvEntry* e = mailSrv_->Get(0);
      edtSenderName->setText(Q(e->From));
      edtMailAddr->setText(Q(e->Address));
      edtSMTPServer->setText(Q(e->SMTPServer));
    }
    ShowMailServers();
  } catch (const TKorvException& e) {
    failure = QString::fromStdString(e.Message());
  } catch (const EKorvError& e) {
    failure = QString::fromUtf8(e.what());
  } catch (...) {
    failure = QStringLiteral("予期せぬエラーが発生しました");
  }
  // Left out after a failure, which also keeps groups_ null, so event() does not reload the users
  // while the error box comes and goes.
  if (failure.isEmpty()) LoadAdminChoice();
  // The kinds are normalised even when the start fails.
  pageMode_ = GetRelayPageMode();
  // Must follow GetRelayPageMode, since it reads pageMode_ and both kinds.
  LayoutRelayPage();
  if (!failure.isEmpty()) {
    ShowErrorMessage(failure);
    exitCode_ = kExitFailed;
    return false;
  }
  return true;
}

bool TfmInitSetUp::FormShow(const QStringList& args) {
  // A single argument is accepted only when it is exactly -m. With no argument the window opens in
  // the same way, as -m changes nothing further here.
  if (args.size() == 1 && args.front() != QStringLiteral("-m")) {
    ShowWarningMessage(QStringLiteral("パラメタの指定が誤っています"));
    exitCode_ = kExitFailed;
    return false;
  }
  // Needs the mode set by FormCreate. In mode 0 there is nothing to ask about relays, so the mail
  // page comes first and 戻る is disabled, or it would lead to a relay page without any group on it.
  if (pageMode_ == 0) {
    btnMailBack->setEnabled(false);
    btnMailComplete->setEnabled(true);
    ShowPage(pnlMailSetUp);
  } else {
    btnMailBack->setEnabled(true);
    ShowPage(pnlRCSetup);
  }
  btnMailNext->setEnabled(false);
  return true;
}

int TfmInitSetUp::GetRelayPageMode() {
  // Reading also repairs: missing or invalid values are written back as 1 before the mode is
  // worked out. Both are read before any return, so relayKind_ and converterKind_ are valid in
  // every mode.
  relayKind_ = NormalisedKind("RelayCorp");
  converterKind_ = NormalisedKind("ConverterCorp");
  // Only a kind of 2 brings its group onto the relay page. Relay 2 with converter 1 gives mode 1,
  // relay 1 with converter 2 gives mode 2, both 2 give mode 3, and the default 1 and 1 gives mode
  // 0, where the page is left out.
  const bool relay = relayKind_ == 2;
  const bool converter = converterKind_ == 2;
  if (relay && converter) return 3;
  if (relay) return 1;
  if (converter) return 2;
  return 0;
}

void TfmInitSetUp::LayoutRelayPage() {
  mnRelay->setVisible(pageMode_ == 1);
  mnConv->setVisible(pageMode_ == 2);
  mnRelayConv->setVisible(pageMode_ == 3);
  optgrRelay->setVisible(pageMode_ == 1 || pageMode_ == 3);
  optgrConverter->setVisible(pageMode_ == 2 || pageMode_ == 3);
  // Kinds count from 1 and items from 0. Hidden groups are set as well, so each group matches the
  // stored kind.
  optgrRelay->SetItemIndex(relayKind_ - 1);
  optgrConverter->SetItemIndex(converterKind_ - 1);
  if (pageMode_ == 1) optgrRelay->move(optgrRelay->x(), 200);
  // Alone on the page, the converter group takes the upper place that the relay group has
  // otherwise; in mode 3 it goes below it, at 292.
  if (pageMode_ == 2) optgrConverter->move(optgrConverter->x(), 200);
  if (pageMode_ == 3) {
    optgrRelay->move(optgrRelay->x(), 200);
    optgrConverter->move(optgrConverter->x(), 292);
  }
}

bool TfmInitSetUp::CheckMailPage() {
  const QString name = edtSenderName->text().trimmed();
  const QString addr = edtMailAddr->text().trimmed();
  const QString server = edtSMTPServer->text().trimmed();
  // A page left entirely empty means that mail is skipped, and the operator's answer decides
  // whether that stands.
  if (name.isEmpty() && addr.isEmpty() && server.isEmpty())
    return ShowConfirmMessage(QStringLiteral("メール環境が設定されていません\nよろしいですか?"), false);
  if (!name.isEmpty() && !addr.isEmpty() && !server.isEmpty()) {
    mailComplete_ = true;
    return true;
  }
  // The first empty field in page order gets the focus: with the name filled and both address and
  // server empty, it is the address.
  QLineEdit* empty = name.isEmpty() ? edtSenderName : addr.isEmpty() ? edtMailAddr : edtSMTPServer;
  empty->setFocus();
  ShowWarningMessage(QStringLiteral("必要な項目が設定されていません"));
  return false;
}

bool TfmInitSetUp::SaveMailSettings() {
  const QString server = edtSMTPServer->text().trimmed();
  // Asked before anything else, so that the operator does not confirm a server order only to hear
  // afterwards that no administrator is chosen.
  if (!AdminChosen()) return false;
  {
    // Asked before a server goes in front of the ones held: the others stay
    // behind it, each tried when the one before could not take the mail.
    TKorvMailSrvDat now;
    // A separate, fresh list just for the question. The store below loads again, because the file
    // may change while the box is open.
    if (!StoredOrSaid([&] { now.Load(); })) return false;
    const int at = MatchingEntry(now, server);
    // No question when the server is already the first one or when none is held, as no other entry
    // loses its place. With A, B, C held, typing B gives 1 and typing D gives -1; both are asked
    // about.
    if (at != 0 && now.Count() > 0) {
      QString behind;
      for (int i = 0; i < now.Count(); ++i)
        if (i != at && now.Get(i) != nullptr) behind += QStringLiteral("\n  ") + EntryText(*now.Get(i));
      // The held entries are appended after arg() has run, so a percent sign in a sender's name is
      // not taken for a placeholder.
      const QString text =
          (at < 0 ? QStringLiteral("SMTPｻｰﾊﾞ %1 を新しく登録し、次のﾒｰﾙｻｰﾊﾞより先に使用します。")
                  : QStringLiteral("登録済みのSMTPｻｰﾊﾞ %1 を、次のﾒｰﾙｻｰﾊﾞより先に使用します。"))
              .arg(server) +
          behind + QStringLiteral("\n%1 で送信できないメールは、これらのﾒｰﾙｻｰﾊﾞで送信します。\nよろしいですか?").arg(server);
      if (!ShowConfirmMessage(text, false)) {
        edtSMTPServer->setFocus();
        return false;
      }
    }
  }
  // The administrator comes before the mail servers: when this is refused, the servers are not
  // touched. It checks the choice once more, since returning from the question box can activate
  // the window and reload the list.
  if (!SaveAdministrator()) return false;
  const bool stored = StoredOrSaid([&] {
    // The mail servers as they are now, changed and saved in one turn of the
    // environment settings (refused while their window is open).
    TKorvStoreTurn turn(kEnvRecord);
    turn.Claim("");
    mailSrv_ = std::make_unique<TKorvMailSrvDat>();
    mailSrv_->Load();
    // The entry of the same server keeps its port and every other key; a
    // new one has the defaults. Either is the one the mails try first.
    const int at = MatchingEntry(*mailSrv_, server);
    // Extract takes the entry out before Insert puts it in front, so it is moved and not doubled:
    // A, B, C with B typed becomes B, A, C. With D typed it becomes D, A, B, C.
    TKorvMailSrvEntry* entry = at < 0 ? mailSrv_->Insert(0, std::make_unique<TKorvMailSrvEntry>())
                                      : mailSrv_->Insert(0, mailSrv_->Extract(at));
    entry->SMTPServer = edtSMTPServer->text().toStdString();
    entry->From = edtSenderName->text().toStdString();
    entry->Address = edtMailAddr->text().toStdString();
    mailSrv_->AdminMailAddress = edtMailAddr->text().toStdString();
    mailSrv_->Use = true;
    mailSrv_->Save();
  });
  ShowMailServers();
  if (!stored) return false;
  // A service already running sends with its own copy of the servers, read at
  // each send: the servers just saved go there too. Saved and not copied, the
  // setting waits for the service's next start, and the operator is told.
  try {
    // The service's copy is the environment's too: one writer at a time.
    TKorvStoreTurn turn(kEnvRecord);
    // A failure here only warns: the settings are already saved, so the method still returns true
    // and the window closes.
    RenewServiceMailServers();
  } catch (const std::exception& e) {
    ShowWarningMessage(QStringLiteral("メールサーバの設定は保存しましたが、実行中のサービスに渡せませんでした。\n詳細: ") +
                       QString::fromUtf8(e.what()) + QStringLiteral("\n") +
                       QString::fromUtf8(kServiceRestartNote.data(), static_cast<int>(kServiceRestartNote.size())));
  }
  return true;
}

void RenewServiceMailServers() {
  const std::string copy = KorvServiceNetworkDatPath();
  std::error_code ec;
  // No copy yet: the service's start makes it from the saved file.
  if (copy.empty() || !std::filesystem::exists(copy, ec)) return;
  // Picks the general mail section and every section whose name begins with the entry prefix. Only
  // these are erased and copied; all other sections of the service's copy stay as they are.
  const auto mailServer = [](const std::string& section) {
    return section == "MailServer" || section.rfind("MServEntry_", 0) == 0;
  };
  TKorvMemIniFile from(KorvNetworkDatPath());
  TKorvMemIniFile to(copy);
  std::vector<std::string> sections;
  to.ReadSections(sections);
  to.BeginUpdate();
  // Erased before copying, so entries that the saved file no longer has do not linger in the copy.
  // The loop runs over a list of names read beforehand, which erasing does not disturb.
  for (const std::string& s : sections)
    if (mailServer(s)) to.EraseSection(s);
  sections.clear();
  from.ReadSections(sections);
  for (const std::string& s : sections) {
    if (!mailServer(s)) continue;
    std::vector<std::string> keys;
    from.ReadSection(s, keys);
    // Copies key by key as text, so keys this window knows nothing of are carried over too.
    for (const std::string& k : keys) to.WriteString(s, k, from.ReadString(s, k, ""));
  }
  // The changes reach the service's file here; until then they are made in memory.
  to.UpdateFile();
}

void TfmInitSetUp::ShowMailServers() {
  lstMailServers->clear();
  // Nothing to list until FormCreate has made the list object.
  if (!mailSrv_) return;
  for (int i = 0; i < mailSrv_->Count(); ++i)
    if (const TKorvMailSrvEntry* e = mailSrv_->Get(i))
      lstMailServers->addItem(QStringLiteral("%1. ").arg(i + 1) + EntryText(*e));
  if (mailSrv_->Count() == 0) lstMailServers->addItem(QStringLiteral("（登録されていません）"));
}

void TfmInitSetUp::btnRCNextClick() { ShowPage(pnlMailSetUp); }

void TfmInitSetUp::btnRCCancelClick() { End(kExitDone); }

void TfmInitSetUp::btnMailBackClick() { ShowPage(pnlRCSetup); }

void TfmInitSetUp::btnMailCompleteClick() {
  // Only a group that was on the page is written; a hidden one keeps the stored kind. Item index 0
  // or 1 becomes kind 1 or 2.
  if (pageMode_ == 1 || pageMode_ == 3) WriteKind("RelayCorp", optgrRelay->ItemIndex() + 1);
  if (pageMode_ == 2 || pageMode_ == 3) WriteKind("ConverterCorp", optgrConverter->ItemIndex() + 1);
  // When the check or the save below says no, the window stays open on the mail page with the
  // fields as typed.
  if (!CheckMailPage()) return;
  if (mailComplete_ && !SaveMailSettings()) return;
  End(kExitDone);
}

void TfmInitSetUp::btnMailCancelClick() { End(kExitDone); }

void TfmInitSetUp::LoadAdminChoice() {
  // Remembered before the list is cleared, because this also runs each time the window is
  // activated again; otherwise a choice not yet saved would fall back to the stored administrator.
  const QString keep = cmbAdmin->currentText();
  cmbAdmin->clear();
  groups_ = std::make_unique<TKorvUserGroupList>();
  try {
    groups_->Load(1);
  } catch (const std::exception&) {
    groups_->FreeAll();  // no users to offer; 完了 says where to make them
  }
  if (TKorvNetUserList* admins = groups_->FindByProperty("AdminGrp"))
    for (int i = 0; i < admins->Count(); ++i)
      if (const TKorvNetUser* u = admins->GetUser(i)) cmbAdmin->addItem(Q(u->Name));
  const QString want = keep.isEmpty() ? Q(TKorvMailSrvDat::AdministratorName()) : keep;
  // The whole name must match, letter case included.
  const int at = cmbAdmin->findText(want, Qt::MatchFixedString | Qt::MatchCaseSensitive);
  // A name that is gone falls back to the first user. In an empty list nothing becomes selected,
  // the current text stays empty, and AdminChosen reports it.
  cmbAdmin->setCurrentIndex(at >= 0 ? at : 0);
  cmbAdmin->setEnabled(cmbAdmin->count() > 0);
}

bool TfmInitSetUp::AdminChosen() {
  if (!cmbAdmin->currentText().isEmpty()) return true;
  cmbAdmin->setFocus();
  ShowWarningMessage(kNoUserText);
  return false;
}

bool TfmInitSetUp::SaveAdministrator() {
  if (!AdminChosen()) return false;
  const std::string chosen = cmbAdmin->currentText().toStdString();
  // Already the administrator: the users' record is neither claimed nor rewritten.
  if (chosen == TKorvMailSrvDat::AdministratorName()) return true;
  // Both variables carry results out of the store below, which counts as done whenever it does not
  // throw. A user who has vanished therefore needs a flag of its own.
  bool gone = false;
  QString notCopied;
  const bool stored = StoredOrSaid([&] {
    // The users as they are now, the administrator set and saved in one turn
    // of the users' record (refused while the user settings hold it).
    TKorvStoreTurn turn(kUserRecord);
    turn.Claim("");
    TKorvUserGroupList groups;
    groups.Load(1);
    TKorvNetUserList* admins = groups.FindByProperty("AdminGrp");
    TKorvNetUser* user = admins ? admins->FindNetUser(chosen) : nullptr;
    // Looked up by name in the freshly loaded list, as the user may have been removed after the
    // combo box was filled. In that case nothing is set or saved.
    gone = user == nullptr;
    if (!user) return;
    SetAdminUser(*admins, *user);
    // Caught inside the store, so that a failure of the service's copy alone does not count as a
    // failed save; the message is kept and shown after the turn has ended.
    try {
      admins->SaveAdminSettings();
    } catch (const EKorvServiceCopy& e) {
      notCopied = QString::fromStdString(e.Message());
    }
  });
  if (!stored) return false;
  // Recorded; the running service takes it at its next start.
  if (!notCopied.isEmpty()) ShowWarningMessage(notCopied);
  if (gone) {
    // Taken away in the user settings meanwhile.
    LoadAdminChoice();
    ShowWarningMessage(QStringLiteral("ユーザ %1 は登録されていません。管理者を選び直してください。").arg(Q(chosen)));
    return false;
  }
  return true;
}

void TfmInitSetUp::btnUsersClick() {
  // The user settings run as a separate program that is not waited for; this window stays usable,
  // and event() reloads the users when the operator comes back to it.
  korv::SpawnError error;
  const std::string program = KorvJoinPath(TKorvRegDat::GetProgramDir(), "userswin");
  if (!KorvLaunchDetached({program}, &error))
    ShowWarningMessage(QStringLiteral("ユーザの設定を起動できません: ") + Q(program) + "\n" + Q(error.Message()));
}

// Activation can come before FormCreate has loaded the users, hence the test of groups_. The event
// is always passed on to QDialog, which still has to handle it.
bool TfmInitSetUp::event(QEvent* e) {
  // Back from the user settings: the users made there are offered.
  if (e->type() == QEvent::WindowActivate && groups_) LoadAdminChoice();
  return QDialog::event(e);
}

void TfmInitSetUp::ShowPage(QWidget* page) {
  for (QWidget* p : {pnlRCSetup, pnlMailSetUp}) p->setVisible(p == page);
}

void TfmInitSetUp::End(int code) {
  // Set before done(), which ends the modal loop in RunInitSetUp.
  exitCode_ = code;
  done(code == kExitDone ? QDialog::Accepted : QDialog::Rejected);
}

// FormCreate must come before FormShow, which relies on the page mode worked out there. When
// either returns false the window is never shown and the exit code is kExitFailed.
int RunInitSetUp(const QStringList& args) {
  TfmInitSetUp form;
  if (!form.FormCreate()) return form.ExitCode();
  if (!form.FormShow(args)) return form.ExitCode();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    form.move(screen->availableGeometry().center() - form.rect().center());
  // Closing by the title bar or Esc does not pass through End(); exitCode_ then keeps its initial
  // kExitDone, the same result as ｷｬﾝｾﾙ.
  form.exec();
  return form.ExitCode();
}

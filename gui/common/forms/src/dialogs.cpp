/*
 * Gives the forms their common dialog behaviour: message boxes with one title and look, placement
 * of windows inside the usable screen area, checks and byte limits on line edits, label shortcuts,
 * and folder and trash paths. The information, warning, error and confirmation functions end in
 * one routine that builds the box, and a separate event filter on the application logs boxes as
 * they appear. The title is held as a property of the application object, so it can be stored only
 * while that object exists. Helper objects made for an edit or a label are its children and die
 * with it, whereas the logging filter belongs to the caller.
 */
#include "korv/forms/dialogs.h"
#include "korvkeys.h"

#include "korv/front.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "korv/codec.h"

namespace {
constexpr const char* kTitleProperty = "korvApplicationTitle";
}  // namespace

void KorvSetApplicationTitle(const QString& title) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->setProperty(kTitleProperty, title);
}

// A title that was set wins even when it is an empty string, because the test is on the variant
// and not on the text. The display name is used only when no title was stored or there is no
// application object.
QString KorvApplicationTitle() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    const QVariant v = app->property(kTitleProperty);
    if (v.isValid()) return v.toString();
  }
  return QGuiApplication::applicationDisplayName();
}

namespace {

QString Title() { return KorvApplicationTitle(); }

// The dialog box of the old platform: Japanese button texts, the given icon.
int RunBox(const QString& text, QMessageBox::Icon icon, bool confirm, bool yesDefault) {
  // The box starts with no standard buttons because the ones added below carry their own texts and
  // object names. The active window, if there is one, becomes its parent.
  QMessageBox box(icon, Title(), text, QMessageBox::NoButton, QApplication::activeWindow());
  box.setObjectName("KorvMessageBox");
  if (confirm) {
    QPushButton* yes = box.addButton("はい(&Y)", QMessageBox::YesRole);
    QPushButton* no = box.addButton("いいえ(&N)", QMessageBox::NoRole);
    yes->setObjectName("btnYes");
    no->setObjectName("btnNo");
    box.setDefaultButton(yesDefault ? yes : no);
    // Esc and closing the box count as No even when Yes is the default button, so 1 comes back
    // only when Yes itself was activated.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? 1 : 0;
  }
  QPushButton* ok = box.addButton("OK", QMessageBox::AcceptRole);
  ok->setObjectName("btnOK");
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
  return 1;
}

// Writes one log entry each time a QMessageBox gets a show event, whichever code opened it. It
// only observes: the filter returns false, so the box still receives the event.
class BoxWatch : public QObject {
 public:
  explicit BoxWatch(std::string program) : program_(std::move(program)) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show)
      if (auto* box = qobject_cast<QMessageBox*>(o)) {
        const char* kind = box->icon() == QMessageBox::Critical   ? "error"
                           : box->icon() == QMessageBox::Warning  ? "warning"
                           : box->icon() == QMessageBox::Question ? "question"
                                                                  : "information";
        // Line breaks become blanks so that a text of several lines stays one entry. The text is
        // handed over as an argument and not as the format, so a percent sign in it does no harm.
        const std::string text = box->text().replace('\n', ' ').toStdString();
        TKorvGUILog("System", program_ + "dbg.log", program_).Write("message box (%s): %s", kind, text.c_str());
      }
    return false;
  }

 private:
  std::string program_;
};

}  // namespace

// The caller must keep the returned object as long as logging is wanted, since Qt drops an event
// filter when it is destroyed. Without an application object the filter is returned but not
// installed.
std::unique_ptr<QObject> LogMessageBoxes(const std::string& program) {
  auto watch = std::make_unique<BoxWatch>(program);
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(watch.get());
  return watch;
}

void ShowInfoMessage(const QString& text) { RunBox(text, QMessageBox::NoIcon, false, false); }
void ShowWarningMessage(const QString& text) { RunBox(text, QMessageBox::Warning, false, false); }
void ShowErrorMessage(const QString& text) { RunBox(text, QMessageBox::Critical, false, false); }

// True means refused, so the caller should not go on. The reason goes to the front module before
// the box opens, because the box blocks until it is answered.
bool RefuseWithoutInstallation() {
  if (korv::front::InstallationPresent()) return false;
  const std::string why = korv::front::NoInstallationText();
  korv::front::Refuse(why);
  ShowErrorMessage(QString::fromStdString(why));
  return true;
}
bool ShowConfirmMessage(const QString& text, bool yesDefault) {
  return RunBox(text, QMessageBox::Question, true, yesDefault) == 1;
}

bool HasNoReservedChars(std::string_view text) {
  // In UTF-8 every byte of a multi-byte character is 0x80 or above, so a
  // byte scan never mistakes part of a Japanese character for one of these.
  static constexpr std::string_view kReserved = " !\"$%&'*/;<=>?[\\]";
  return text.find_first_of(kReserved) == std::string_view::npos;
}

// Empty text is refused, and so are signs, blanks and full-width digits, whose UTF-8 bytes all lie
// outside '0' to '9'.
bool IsAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The format must take exactly two ints, the minimum and then the maximum. Empty text, other
// characters and numbers beyond 64 bits leave ok false. A value such as 5000000000 still parses
// and is compared as a long long, so it is refused rather than wrapped into the range.
bool CheckIntegerRange(QLineEdit* control, int minimum, int maximum, const char* messageFormat) {
  char message[1024];
  std::snprintf(message, sizeof message, messageFormat, minimum, maximum);
  bool ok = false;
  long long value = control->text().trimmed().toLongLong(&ok, 10);
  if (ok && value >= minimum && value <= maximum) return true;
  // The focus is set before the box opens, so that the person is back in the refused field once it
  // closes.
  control->setFocus(Qt::OtherFocusReason);
  ShowWarningMessage(QString::fromUtf8(message));
  return false;
}

// A widget that was neither shown nor sized has no size from its layout yet, and centring it would
// work with the wrong width. One that was given a size explicitly carries WA_Resized and keeps
// that size.
void LayOutBeforeShow(QWidget* w) {
  if (w->isVisible() || w->testAttribute(Qt::WA_Resized)) return;
  w->adjustSize();
}

void CenterInWorkArea(QWidget* w) {
  LayOutBeforeShow(w);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect r = s->availableGeometry();
    const QRect f = w->frameGeometry();
    w->move(r.left() + (r.width() - f.width()) / 2, r.top() + (r.height() - f.height()) / 2);
  }
  KeepInWorkArea(w);
}

// The owner's top-level window is used because the geometry of a child widget is relative to its
// parent and not to the screen. With the owner at left 100 and 800 wide, a dialog 300 wide goes to
// 100 + 250 = 350. Without an owner the widget is only pulled into the work area.
void CenterOnOwner(QWidget* control) {
  LayOutBeforeShow(control);
  QWidget* owner = control->parentWidget();
  if (owner != nullptr) {
    QWidget* ownerWindow = owner->window();
    QRect o = ownerWindow->frameGeometry();
    QRect c = control->frameGeometry();
    control->move(o.left() + (o.width() - c.width()) / 2, o.top() + (o.height() - c.height()) / 2);
  }
  KeepInWorkArea(control);
}

void KeepInWorkArea(QWidget* control) {
  QScreen* screen = control->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect area = screen->availableGeometry();
  if (!area.isValid()) return;
  QRect c = control->frameGeometry();
  // The maximum is taken last so that the left and top edges win when the widget is larger than
  // the area. In an area from 0 to 1920, a widget 400 wide at 1800 moves to 1520; one 2000 wide
  // would get -80 and is put at 0.
  int left = std::max(area.left(), std::min(c.left(), area.left() + area.width() - c.width()));
  int top = std::max(area.top(), std::min(c.top(), area.top() + area.height() - c.height()));
  control->move(left, top);
}

// The width is computed once from the current font and style, so set the font first. It never goes
// below the edit's own minimum hint.
void SetDigitsWidth(QLineEdit* edit, int digits) {
  // The text, the edit's own margins (two pixels a side), its frame and the cursor.
  const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
  const int need = edit->fontMetrics().horizontalAdvance(QString(digits, u'0')) + 4 + 2 * frame + 2;
  edit->setFixedWidth(std::max(need, edit->minimumSizeHint().width()));
}

// A read-only edit takes the button colour and leaves the tab order, but a click still focuses it
// so that its text can be selected and copied. The colour is copied from the application palette
// at the time of the call.
void SetEditWritable(QLineEdit* edit, bool writable) {
  edit->setReadOnly(!writable);
  QPalette pal = edit->palette();
  const QPalette& app = QApplication::palette();
  pal.setColor(QPalette::Base, writable ? app.color(QPalette::Base) : app.color(QPalette::Button));
  edit->setPalette(pal);
  edit->setFocusPolicy(writable ? Qt::StrongFocus : Qt::ClickFocus);
}

namespace {

// Remembers the edit's text before each change, so that an edit that no
// longer fits keeps the old text around the part that was typed or pasted.
class StoredByteLimit : public QObject {
 public:
  StoredByteLimit(QLineEdit* edit, int maxBytes)
      : QObject(edit), edit_(edit), max_(static_cast<size_t>(maxBytes)), last_(edit->text()) {
    // The edit reports a refused key's text once more after Edited has put
    // the old text back; only the text the edit now shows counts.
    QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString& t) {
      // Text set by the program arrives here without a textEdited signal and is remembered
      // whatever its size; the limit acts only on what a person enters.
      if (!busy_ && t == edit_->text()) last_ = t;
    });
    QObject::connect(edit, &QLineEdit::textEdited, this, [this](const QString& t) { Edited(t); });
  }

 private:
  void Edited(const QString& now) {
    // A change that does not make the text longer is always taken, so that
    // a stored value over the limit can still be shortened.
    const size_t size = KorvStoredSize(now.toStdString());
    if (size <= max_ || size <= KorvStoredSize(last_.toStdString())) {
      last_ = now;
      return;
    }
    // The part that changed lies between the common head and tail.
    qsizetype head = 0;
    while (head < now.size() && head < last_.size() && now[head] == last_[head]) ++head;
    // The tail may not reach into the head, or repeated characters would count twice. When "aa"
    // becomes "aaa" the head is 2 and the tail 0, which leaves one "a" as the new part.
    qsizetype tail = 0;
    while (tail < now.size() - head && tail < last_.size() - head &&
           now[now.size() - 1 - tail] == last_[last_.size() - 1 - tail])
      ++tail;
    const QString before = now.left(head);
    const QString after = now.right(tail);
    // Only the room left beside the kept text is open to the new part. With a limit of 5 and one
    // byte per letter, pasting "XYZ" into the middle of "abcd" keeps "ab" and "cd", 4 bytes, and
    // leaves room for 1.
    const size_t kept = KorvStoredSize((before + after).toStdString());
    QString inserted;
    if (kept < max_) {
      const std::string part = now.mid(head, now.size() - head - tail).toStdString();
      inserted = QString::fromStdString(KorvCutStored(part, max_ - kept));
    }
    QString result = before + inserted + after;
    // The parts were measured separately, so the joined text is measured once more, and the old
    // text returns if it is still too long.
    if (KorvStoredSize(result.toStdString()) > max_) result = last_;
    // setText emits textChanged at once. Without this flag the slot would store the result in
    // last_, and the comparison below would always put the cursor at the head.
    busy_ = true;
    edit_->setText(result);
    edit_->setCursorPosition(static_cast<int>(result == last_ ? head : head + inserted.size()));
    busy_ = false;
    last_ = result;
    // Only input of which nothing could be inserted beeps; a paste that was shortened to fit stays
    // silent.
    if (inserted.isEmpty()) QApplication::beep();
  }

  QLineEdit* edit_;
  size_t max_;
  QString last_;
  bool busy_ = false;
};

}  // namespace

void SetStoredByteLimit(QLineEdit* edit, int maxBytes) {
  for (QObject* child : edit->children()) {
    if (auto* old = dynamic_cast<StoredByteLimit*>(child)) delete old;
  }
  // QLineEdit counts its maximum in characters, so it is set wide to leave the limiting to the
  // byte count. A negative limit is treated as 0.
  edit->setMaxLength(32767);
  new StoredByteLimit(edit, maxBytes < 0 ? 0 : maxBytes);
}

void SetStoredByteLimit(QLineEdit* edit, const TKorvKeyTable& table, std::string_view key) {
  SetStoredByteLimit(edit, static_cast<int>(table.SizeOf(key)));
}

// Direct children are enough, since Qt disables deeper widgets along with their parent. Enabling
// also turns on a direct child that had been disabled on its own before.
void SetControlsEnabled(QWidget* container, bool enabled) {
  for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    child->setEnabled(enabled);
  container->setEnabled(enabled);
}

namespace {

// The button that a label's key should focus: the checked one of a radio
// button's group (its button group, else its exclusive siblings).
QAbstractButton* FocusTarget(QAbstractButton* button) {
  auto* radio = qobject_cast<QRadioButton*>(button);
  if (radio == nullptr || radio->isChecked()) return button;
  // A group with nothing checked falls back to the label's own button.
  if (QButtonGroup* group = radio->group()) return group->checkedButton() ? group->checkedButton() : button;
  if (!radio->autoExclusive() || radio->parentWidget() == nullptr) return button;
  // Only siblings outside any button group count, because those are the ones Qt treats as
  // exclusive with this button.
  for (auto* other : radio->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
    if (other->isChecked() && other->autoExclusive() && other->group() == nullptr) return other;
  return button;
}

// Takes a label's shortcut before QLabel, which would click a button buddy.
class ButtonBuddyFocus : public QObject {
 public:
  using QObject::QObject;
  // Only a shortcut on a label whose buddy is a button is taken; others go on to QLabel. The buddy
  // is read at each shortcut, so it may change later. The event is consumed even if the target
  // accepts no focus, which keeps the button from being clicked.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Shortcut) return false;
    auto* label = qobject_cast<QLabel*>(watched);
    auto* button = label ? qobject_cast<QAbstractButton*>(label->buddy()) : nullptr;
    if (button == nullptr) return false;
    QAbstractButton* target = FocusTarget(button);
    if (target->focusPolicy() != Qt::NoFocus) target->setFocus(Qt::ShortcutFocusReason);
    label->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    return true;
  }
};

}  // namespace

void SetBuddy(QLabel* label, QWidget* buddy) {
  label->setBuddy(buddy);
  if (qobject_cast<QAbstractButton*>(buddy) != nullptr && label->findChild<ButtonBuddyFocus*>() == nullptr)
    label->installEventFilter(new ButtonBuddyFocus(label));
  // Named so that the window checks can tell such a label from a plain one.
  if (auto* filter = label->findChild<ButtonBuddyFocus*>()) filter->setObjectName(kButtonBuddyFocusName);
}

QLabel* BuddyLabel(const QString& caption, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  SetBuddy(label, buddy);
  return label;
}

// An unknown folder number, or a folder the platform has no location for, gives an empty string,
// so callers must check for that.
std::string GetSpecialFolderPath(int folderId, QWidget*) {
  QString path;
  switch (folderId) {
    case KORV_CSIDL_DESKTOP:
      path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
      break;
    case KORV_CSIDL_PERSONAL:
      path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
      break;
    case KORV_CSIDL_BITBUCKET:
      // The home trash, where XDG desktops keep it.
      path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
      if (!path.isEmpty()) path += "/Trash";
      break;
    case KORV_CSIDL_APPDATA:
      path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
      break;
    case KORV_CSIDL_LOCAL_APPDATA:
      path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
      break;
    default:
      break;
  }
  std::string out = path.toStdString();
  // The limit counts UTF-8 bytes and not characters: 173 characters of three bytes fit with 519,
  // 174 do not. A longer path comes back empty, since a cut one would name a different folder.
  if (out.size() > 520) return {};  // the callers' buffer: 521 bytes
  return out;
}

// Qt stacks override cursors, so these objects can be nested as long as each one ends with its
// scope.
TKorvWaitCursor::TKorvWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
TKorvWaitCursor::~TKorvWaitCursor() { QGuiApplication::restoreOverrideCursor(); }

TfmFolder::TfmFolder(QWidget* owner) : QFileDialog(owner) {
  setObjectName("fmFolder");
  setWindowTitle("フォルダの指定");
  setFileMode(QFileDialog::Directory);
  setOption(QFileDialog::ShowDirsOnly, true);
  setAcceptMode(QFileDialog::AcceptOpen);
}

// The selection says nothing about whether the dialog was accepted; that comes from the result of
// running it.
std::string TfmFolder::GetDirectory() const {
  QStringList files = selectedFiles();
  if (files.isEmpty()) return {};
  return QDir::toNativeSeparators(files.first()).toStdString();
}

bool KorvMoveToTrash(const std::string& path) {
  // Qt makes only the last folder of the trash: without the data folder it
  // would move the file to a "files" folder of the working directory.
  const std::filesystem::path trash =
      std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()) / "Trash";
  std::error_code ec;
  // Only a trash folder created here gets the owner-only mode; an existing one keeps its
  // permissions. The error-code overloads do not throw on file system errors, so the caller learns
  // the outcome from the result of the move.
  if (!std::filesystem::exists(trash, ec)) {
    std::filesystem::create_directories(trash, ec);
    ::chmod(trash.c_str(), 0700);
  }
  return QFile::moveToTrash(QString::fromStdString(path));
}

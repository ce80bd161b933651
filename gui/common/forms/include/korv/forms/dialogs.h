// Helpers every graphical program uses the same way: message boxes with the
// application's title, checks of typed-in texts, placing and enabling of
// controls, the wait cursor, special folders and the folder chooser.
#pragma once

#include <QFileDialog>
#include <QString>

#include <memory>
#include <string>
#include <string_view>

#include "korvdat.h"  // IsValidGroupId: notification groups 001 to 998

class QLabel;
class QLineEdit;
class QWidget;

// The application's title: the caption of its message boxes. Kept apart
// from Qt's display name, which the window system would append to the
// title of every window ("title — display name"); unset, it is the
// display name.
void KorvSetApplicationTitle(const QString& title);
QString KorvApplicationTitle();

// Message boxes: the application title as caption, owned by the active
// window.
void ShowInfoMessage(const QString& text);     // OK, no icon
void ShowWarningMessage(const QString& text);  // OK, warning icon
void ShowErrorMessage(const QString& text);    // OK, error icon
// A window started on a system root without installation: says so on the
// terminal and in a box, with the way out, and returns true (the program
// ends, having made nothing); false when the installation is there.
bool RefuseWithoutInstallation();
// Writes every message box the program shows, with its kind and text, to
// "<program>dbg.log" of the log folder, so what the operator was told stays
// readable after the box is closed; the watch ends with the object.
std::unique_ptr<QObject> LogMessageBoxes(const std::string& program);
// Yes/No with a question icon; Yes is the default button when yesDefault.
bool ShowConfirmMessage(const QString& text, bool yesDefault = true);

// True when the text holds none of: blank ! " $ % & ' * / ; < = > ? [ \ ]
bool HasNoReservedChars(std::string_view text);
// Not empty and only the digits 0-9.
bool IsAllDigits(std::string_view text);
// The control's text as an integer within [minimum, maximum]; otherwise the
// control gets the focus, messageFormat (printf-style, with minimum and
// maximum as its two int arguments) is shown as a warning, and false.
bool CheckIntegerRange(QLineEdit* control, int minimum, int maximum, const char* messageFormat);

// Gives a window that is not shown yet the size it opens at (its layout's
// size hint, as its first showing would), so that it is placed by the size
// it has on the screen; a shown or resized window keeps its size.
void LayOutBeforeShow(QWidget* w);
// Centres the window in the primary screen's available area (laid out
// first, LayOutBeforeShow).
void CenterInWorkArea(QWidget* w);
// Centres the window on its parent window, then KeepInWorkArea (laid out
// first, LayOutBeforeShow).
void CenterOnOwner(QWidget* control);
// Moves the window into the screen's available area (a window larger than
// the area ends at its top-left corner).
void KeepInWorkArea(QWidget* control);
// A number edit as wide as digits digits (and no narrower than its
// minimum size hint), fixed: it neither cuts its number nor takes a row.
void SetDigitsWidth(QLineEdit* edit, int digits);
// Writable: editable, base colour, in the tab order; else read-only,
// button-face colour, left out of the tab order.
void SetEditWritable(QLineEdit* edit, bool writable);
// Limits what a person types or pastes into the edit to maxBytes of its
// stored (CP932) form; a paste is cut at a character boundary, a key that
// would not fit is refused. Text set by the program is kept whole. Replaces
// the edit's character limit.
void SetStoredByteLimit(QLineEdit* edit, int maxBytes);
// The same with the size of a record's key (korvkeys.h): counted as every
// writer and reader of the record counts it.
class TKorvKeyTable;
void SetStoredByteLimit(QLineEdit* edit, const TKorvKeyTable& table, std::string_view key);
// Enables or disables each direct child widget, then the container.
void SetControlsEnabled(QWidget* container, bool enabled);
// A label naming the control: its access key ("名称(&N):") moves the focus
// there. Without a buddy Qt shows the "&" and the key does nothing.
QLabel* BuddyLabel(const QString& caption, QWidget* buddy, QWidget* parent);
// Gives an existing label its buddy. A button buddy (a choice among radio
// buttons, a check box) is only focused, the checked radio button of its
// group, where Qt would click it: the key never changes a setting.
void SetBuddy(QLabel* label, QWidget* buddy);
// The object name of what SetBuddy puts on a label with a button buddy.
inline constexpr const char* kButtonBuddyFocusName = "korvButtonBuddyFocus";

// Special folders by the shell's folder ids that the programs use.
inline constexpr int KORV_CSIDL_DESKTOP = 0x0000;
inline constexpr int KORV_CSIDL_PERSONAL = 0x0005;
inline constexpr int KORV_CSIDL_BITBUCKET = 0x000a;  // the recycle bin: the XDG trash
inline constexpr int KORV_CSIDL_APPDATA = 0x001a;
inline constexpr int KORV_CSIDL_LOCAL_APPDATA = 0x001c;
// The folder's path, the empty text for an id without one. The owner
// window is accepted for the callers' sake.
std::string GetSpecialFolderPath(int folderId, QWidget* owner = nullptr);

// Moves the file to the user's trash (the XDG trash of the data folder);
// false when it could not be moved.
bool KorvMoveToTrash(const std::string& path);

// The hourglass for the object's lifetime.
class TKorvWaitCursor {
 public:
  TKorvWaitCursor();
  ~TKorvWaitCursor();
  TKorvWaitCursor(const TKorvWaitCursor&) = delete;
  TKorvWaitCursor& operator=(const TKorvWaitCursor&) = delete;
};

// The folder selection dialog ("フォルダの指定"): the Qt folder chooser.
// Shown modally (exec); on Accepted, GetDirectory gives the folder chosen.
class TfmFolder : public QFileDialog {
  Q_OBJECT
 public:
  explicit TfmFolder(QWidget* owner = nullptr);
  std::string GetDirectory() const;
};

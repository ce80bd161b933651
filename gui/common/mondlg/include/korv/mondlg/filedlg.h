// The typed file dialogs of the notification settings (one class per kind
// of file, all limiting how many files may be chosen), the "+"-joined text in
// which a choice of several files is kept in an edit field, and the checks
// run on a path typed or chosen into such a field.
//
// Filters are given in the old "caption|patterns|caption|patterns" form and
// become Qt name filters that show the same captions. The dialogs are Qt's
// own (never the desktop's native one), so they look and behave alike
// everywhere, the offscreen tests included.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

class QLineEdit;

// One entry of a filter: the caption shown and the name patterns.
struct TKorvFileFilter {
  QString Caption;
  QStringList Patterns;
};
// "cap|*.a;*.b|cap2|*.c" -> entries; a caption without patterns is dropped.
std::vector<TKorvFileFilter> ParseFileFilter(std::string_view filter);
// The Qt name filter of each entry: its caption followed by its patterns in
// parentheses (the dialogs hide that detail, so the caption is what shows).
QStringList QtNameFilters(const std::vector<TKorvFileFilter>& filters);

// The base of the family: title "ファイルの指定", several files may be chosen,
// at most MaxFiles (3) of them.
class TKorvOpenDlg : public QFileDialog {
  Q_OBJECT
 public:
  explicit TKorvOpenDlg(QWidget* owner);

  // Runs the dialog until a choice of at most MaxFiles files or a cancel:
  // true with the choice in Files(), false when cancelled. A choice of too
  // many files warns "指定できるファイルは %dつまでです" and opens it again.
  virtual bool Execute();
  // The paths chosen by the last Execute, in the dialog's order.
  const std::vector<std::string>& Files() const { return files_; }

  // The filter in the old form; also sets the dialog's name filters.
  void SetFilter(std::string_view filter);
  const std::string& Filter() const { return filter_; }
  const std::vector<TKorvFileFilter>& Filters() const { return filters_; }
  // Single selection (the sound dialog): MaxFiles becomes 1.
  void SetSingleSelection();
  // The command dialog: only executable files are offered.
  void OfferExecutablesOnly();

  int MaxFiles = 3;

 private:
  std::string filter_;
  std::vector<TKorvFileFilter> filters_;
  std::vector<std::string> files_;
};

class TKorvTelFileDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvTelFileDlg(QWidget* owner);
  // A caller with its own title and filter (old form).
  TKorvTelFileDlg(QWidget* owner, const QString& title, std::string_view filter);
};
class TKorvBellFileDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvBellFileDlg(QWidget* owner);
  // A caller with its own title and filter (old form).
  TKorvBellFileDlg(QWidget* owner, const QString& title, std::string_view filter);
};
class TKorvMailFileDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvMailFileDlg(QWidget* owner);
};
class TKorvCmdFileDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvCmdFileDlg(QWidget* owner);
};
class TKorvFaxFileDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvFaxFileDlg(QWidget* owner);
};
class TKorvSouncFileDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvSouncFileDlg(QWidget* owner);
};
class TKorvBoardMsgFileDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvBoardMsgFileDlg(QWidget* owner);
  TKorvBoardMsgFileDlg(QWidget* owner, std::string_view filter);
};
class TKorvReadFileDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvReadFileDlg(QWidget* owner);
};
class TKorvUserInfoDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvUserInfoDlg(QWidget* owner);
};
class TKorvAttachFileDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvAttachFileDlg(QWidget* owner);
};
// Agent send files of the nets, the desktop items and the monitor groups.
class TKorvMHarborFileDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvMHarborFileDlg(QWidget* owner);
};
// The same dialog under the name the monitor settings use.
using TKorvVUvavuFileDlg = TKorvMHarborFileDlg;
class TKorvPhoneBookDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvPhoneBookDlg(QWidget* owner);
};

// All strings joined by "+"; an empty list gives the empty text.
std::string JoinWithPlus(const std::vector<std::string>& list);
// The parts of the text between "+" signs in order; the part after the last
// "+" only when it is not empty. An empty text gives none.
void SplitPlusSeparatedList(std::string_view text, std::vector<std::string>& list);

// The check of a file path in an edit field (the given text, or the field's
// text when the given text is empty), trimmed: empty passes; a file on a
// network drive is refused ("ﾈｯﾄﾜｰｸﾄﾞﾗｲﾌﾞ上のﾌｧｲﾙは指定できません"); a missing
// file asks whether to accept it (default No). A refusal focuses the field.
bool CheckFileControl(QLineEdit* edit, const QString& text = QString());
// The same for a command path, with the command messages.
bool CheckCommandControl(QLineEdit* edit);

// True when the path lies on a network file system: a UNC name, or a folder
// mounted from NFS, CIFS/SMB, 9p, another network file system or a FUSE
// mount of a network file system. A path that does not exist is judged by
// the nearest folder above it that does. mountinfo: the mount table to read
// (tests pass a file of their own).
bool IsOnNetworkDrive(const std::string& path, const std::string& mountinfo = "/proc/self/mountinfo");
// The file system types counted as network file systems ("fuse.sshfs" style
// for FUSE mounts).
bool IsNetworkFileSystemType(std::string_view fsType);

// Whether a text-to-speech engine is installed: the value SpeechMaxPath of
// the product's Setting\Other key exists. A yes or no is remembered after the
// first successful query; a registry failure answers false and asks again
// next time.
bool IsSpeechEngineInstalled();
// Tests: forget the remembered answer.
void ResetSpeechEngineAnswer();

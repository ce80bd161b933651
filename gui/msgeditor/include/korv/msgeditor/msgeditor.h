// The message editor: one message (recipient, subject, body, schedule and
// requests to the receiving side) composed, kept as a ".kvm" file and handed
// to the mail boxes through msgboxcmd.
#pragma once
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <chrono>
#include <functional>
#include <string>

#include "msgtools/msgdoc.h"

namespace korv::msgeditor {

// An editable drop-down whose list is reloaded from a history file each time
// it opens.
class HistoryCombo : public QComboBox {
 public:
  HistoryCombo(std::string section, std::string prefix, QWidget* parent = nullptr);
  void Reload();
  void showPopup() override;

 private:
  std::string section_, prefix_;
};

// An edit with up-down arrows: the arrows and the Up/Down keys set the text
// to a number within the range, while typed text stays as typed so that the
// dialog's checks can judge it. Wide enough for every number of its range.
class UpDownEdit : public QAbstractSpinBox {
 public:
  UpDownEdit(int minimum, int maximum, QWidget* parent = nullptr);
  void stepBy(int steps) override;
  QLineEdit* Edit() const { return lineEdit(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  StepEnabled stepEnabled() const override;

 private:
  QSize HintFor(int editHeight) const;
  int min_, max_;
};

class ScheduleDialog : public QDialog {
 public:
  ScheduleDialog(const msgtools::SendSchedule& start, QWidget* parent = nullptr);
  const msgtools::SendSchedule& Result() const { return result_; }
  void accept() override;

 private:
  void ApplyKind();
  int Kind() const;
  msgtools::SendSchedule result_;
  QRadioButton* kinds_[5];
  QRadioButton* days_[7];
  UpDownEdit *year_, *month_, *day_, *hour_, *minute_;
};

class BasicSettingsDialog : public QDialog {
 public:
  BasicSettingsDialog(const std::string& sender, bool confirm, QWidget* parent = nullptr);
  void accept() override;
  std::string Sender() const;
  bool Confirm() const { return confirm_->isChecked(); }

 private:
  HistoryCombo* sender_;
  QCheckBox* confirm_;
};

class RequestDialog : public QDialog {
 public:
  RequestDialog(const msgtools::MessageDoc& doc, QWidget* parent = nullptr);
  void Store(msgtools::MessageDoc& doc) const;

 private:
  void Enable();
  QCheckBox* checks_[4];
  QLineEdit* edits_[4];
  QWidget* forwardButton_;
};

class MsgEditorWindow : public QMainWindow {
 public:
  explicit MsgEditorWindow(QWidget* parent = nullptr);

  // Loads a file as Open does, without its dialog and prompt.
  bool OpenFile(const QString& path);
  bool SaveFile();
  bool SaveFileAs();
  void OnNew();
  void OnOpen();
  void OnSend(bool scheduled);
  void OnSchedule();
  void OnBasicSettings();
  void OnRequests();
  void OnAbout();
  void OnExit();

  const msgtools::MessageDoc& Doc() const { return doc_; }
  const std::string& Path() const { return path_; }
  bool Modified() const { return modified_; }
  // The argument vector of the last mail-box command started.
  const std::vector<std::string>& LastCommand() const { return lastCommand_; }

  // Picks the file for Open (false) or Save As (true); "" when cancelled.
  // The file dialog unless set.
  std::function<QString(bool save)> ChooseFile;
  // How long a send waits for msgboxcmd to file the mail before it stops it.
  std::chrono::milliseconds SendBound{30000};

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void CollectViewTexts();
  void Refresh();
  bool SavePrompt();
  void SetModified();
  void SetTitle(const QString& title);
  QString AskFileName(bool save);
  // Starts lastCommand_ and waits (bounded, the window kept painted) for it
  // to end; true when it filed the mail (exit code 0).
  bool RunMailBoxCommand();

  msgtools::MessageDoc doc_;
  std::string path_;
  std::string settings_;
  bool confirm_ = true;
  bool modified_ = false;
  bool refreshing_ = false;
  bool confirmStored_ = false;
  bool sending_ = false;
  QString title_;
  std::vector<std::string> lastCommand_;
  HistoryCombo* to_;
  QLineEdit* subject_;
  QPlainTextEdit* body_;
};

}  // namespace korv::msgeditor

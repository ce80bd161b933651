// The line tester window: one tab per command, each building its command
// line and handing it to the runner.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <array>
#include <memory>

#include "korv/linetester/cmdline.h"

namespace korv::linetester {

// Runs one command at a time as an argument vector, without blocking the
// window; reports as the pages expect.
class CommandRunner : public QObject {
  Q_OBJECT
 public:
  enum Kind { kDial = 1, kMailBox = 2, kRelay = 3 };
  using QObject::QObject;
  bool Busy() const { return process_ != nullptr; }
  // The run step: confirmation (when asked), then the run.
  void RunStep(const CommandLine& c, bool confirm, Kind kind, QWidget* owner);
  void Run(const CommandLine& c, bool showResult, Kind kind);

 signals:
  void busyChanged(bool busy);
  // Exit code of the child, or -1 when it could not be started.
  void ended(int code);

 private:
  std::unique_ptr<QProcess> process_;
};

class DialCmdPage : public QWidget {
  Q_OBJECT
 public:
  DialCmdPage(const ProductPaths& paths, CommandRunner& runner, QWidget* parent = nullptr);

  std::array<QRadioButton*, 8> kindButton{};  // index by kind 1 to 7
  QLabel* firstLabel;
  QLabel* secondLabel;
  QLineEdit* firstField;
  QLineEdit* secondField;
  std::array<QLineEdit*, kDialOptionCount> optionField{};
  std::array<QCheckBox*, 4> flagBox{};
  QCheckBox* confirmBox;
  QPushButton* runButton;

  const DialCmdSettings& Settings() const { return settings_; }
  // Reads the page into its record and builds the command line.
  CommandLine Build();
  void RunClicked();

 private:
  void SwitchKind(int kind);
  void FillFromSettings();

  const ProductPaths& paths_;
  CommandRunner& runner_;
  DialCmdSettings settings_;
};

class MsgBoxCmdPage : public QWidget {
  Q_OBJECT
 public:
  MsgBoxCmdPage(const ProductPaths& paths, CommandRunner& runner, QWidget* parent = nullptr);

  QLineEdit* toField;
  QLineEdit* replyToField;
  QLineEdit* subjectField;
  QLineEdit* fileField;
  QPushButton* fileButton;
  QLineEdit* commandField;
  std::array<QRadioButton*, 4> boxButton{};  // by mail box 1 to 3
  QLineEdit* otherBoxField;
  QLineEdit* textField;
  QLineEdit* attachmentField;
  QPushButton* attachmentButton;
  QCheckBox* removeBox;
  QCheckBox* confirmBox;
  QPushButton* runButton;

  const MsgBoxCmdSettings& Settings() const { return settings_; }
  // Reads the page into its record and builds the command line.
  CommandLine Build();
  void RunClicked();

 private:
  void SetBox(int box);

  const ProductPaths& paths_;
  CommandRunner& runner_;
  MsgBoxCmdSettings settings_;
};

class RelayTestPage : public QWidget {
  Q_OBJECT
 public:
  RelayTestPage(const ProductPaths& paths, CommandRunner& runner, QWidget* parent = nullptr);

  std::array<QRadioButton*, 4> modeButton{};  // by mode 1 to 3
  QLineEdit* serialField;
  QLineEdit* hostField;
  QLineEdit* portField;
  QComboBox* channelBox;
  QComboBox* relayKindBox;
  QCheckBox* noActionBox;
  std::array<QRadioButton*, 6> actionButton{};  // by action 1 to 5
  QCheckBox* noSelectionBox;
  QRadioButton* chosenButton;
  QRadioButton* allButton;
  QPushButton* numbersButton;
  QLineEdit* blinkField;
  QLineEdit* oField;
  QLineEdit* infoField;
  QCheckBox* confirmBox;
  QPushButton* runButton;

  RelayTestSettings& Settings() { return settings_; }
  // Reads the page into its record.
  void Read();
  void RunClicked();
  // Agent mode: the message file to the catcher.
  void SendToCatcher();
  // The last message file written (for the log of a test run).
  const std::string& LastFile() const { return lastFile_; }

 private:
  void SetMode(int mode);
  void Follow();

  const ProductPaths& paths_;
  CommandRunner& runner_;
  RelayTestSettings settings_;
  std::string lastFile_;
};

// "番号設定": sixteen boxes over the page's contact points.
class NumberSetDialog : public QDialog {
  Q_OBJECT
 public:
  NumberSetDialog(std::array<bool, 16>& points, QWidget* parent);
  std::array<QCheckBox*, 16> box{};
  QPushButton* okButton;
  QPushButton* cancelButton;
};

class LineTesterWindow : public QTabWidget {
  Q_OBJECT
 public:
  explicit LineTesterWindow(ProductPaths paths, QWidget* parent = nullptr);
  CommandRunner& Runner() { return runner_; }
  DialCmdPage* dialPage;
  MsgBoxCmdPage* mailPage;
  RelayTestPage* relayPage;

 private:
  ProductPaths paths_;
  CommandRunner runner_;
};

// Opens the file dialog for a field; a cancelled dialog empties it.
void PickFile(QLineEdit* field, const char* filter);

}  // namespace korv::linetester

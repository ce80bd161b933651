// The dialogs of the speech settings window: the word lists (with their
// entry dialogs, which refuse duplicates), the IP-phone reading rule, and
// the test that plays a text through speechcmd.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "speechdata/talk.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QTabWidget;

inline constexpr char kDuplicateText[] = "指定された文字列は既に登録されています。";

// Adds or changes a word not read. index < 0: add.
class TfmNoReadEdit : public QDialog {
  Q_OBJECT
 public:
  TfmNoReadEdit(QWidget* owner, const std::vector<std::string>& words, int index, std::string& text);
  void btnEntryClick();
  QLineEdit* edtNoRead;
  QPushButton* btnEntry;

 private:
  const std::vector<std::string>& words_;
  int index_;
  std::string& text_;
};

// Adds or changes an entry read differently. index < 0: add.
class TfmChangeEdit : public QDialog {
  Q_OBJECT
 public:
  TfmChangeEdit(QWidget* owner, const TKorvTalkChgWordList& entries, int index, TKorvTalkChgWord& entry);
  void btnEntryClick();
  QLineEdit* edtBefore;
  QLineEdit* edtAfter;
  QPushButton* btnEntry;

 private:
  const TKorvTalkChgWordList& entries_;
  int index_;
  TKorvTalkChgWord& entry_;
};

class TfmReadMethod : public QDialog {
  Q_OBJECT
 public:
  TfmReadMethod(QWidget* owner, std::vector<std::string>& notRead, TKorvTalkChgWordList& entries);
  void btnAddNoClick();
  void btnChangeNoClick();
  void btnDelNoClick();
  void btnAddChgClickClick();
  void btnChangeChgClick();
  void btnDelChgClick();
  void btnUpClick();
  void btnDownClick();
  void btnOKClick();

  QListWidget* lvNoRead;
  QListWidget* lvChgWord;
  QPushButton *btnAddNo, *btnChangeNo, *btnDelNo;
  QPushButton *btnAddChg, *btnChangeChg, *btnDelChg, *btnUp, *btnDown;
  QPushButton *btnOK, *btnCancel;

 private:
  void NoReadRules();
  void ChgWordRules();
  void Move(int by);
  void CopiesOfListed(TKorvTalkChgWordList& into) const;
  TKorvTalkChgWord* EntryOf(int row) const;

  std::vector<std::string>& notRead_;
  TKorvTalkChgWordList& entries_;
  TKorvTalkChgWordList own_;  // the entries the list shows, in the dialog's keeping
};

class TfmIPphoneVoice : public QDialog {
  Q_OBJECT
 public:
  TfmIPphoneVoice(QWidget* owner, TKorvIPphoneVoiceRule& rule);
  void btnOkClick();
  void btnDefaultClick();

  QTabWidget* pages;
  QComboBox* cmbSpeaker;
  QSlider *tbPitch, *tbVolume, *tbSpeed, *tbIntonation;
  QButtonGroup *rgNumber, *rgEnglish, *rgDate, *rgTime, *rgDayW, *rgUnVoicing;

 private:
  void Show(const TKorvIPphoneVoiceRule& r);
  TKorvIPphoneVoiceRule& rule_;
  TKorvIPphoneVoiceRule work_;
};

class TfmReadTest : public QDialog {
  Q_OBJECT
 public:
  explicit TfmReadTest(QWidget* owner);
  void btnPlayClick();
  // speechcmd's arguments for the text, the program path first.
  static std::vector<std::string> CommandFor(const std::string& programDir, const std::string& text, bool executed);
  // The desktop console's mark that it has run the speech command.
  static bool SpeechcmdExecuted();

  QLineEdit* edtMessage;
  QPushButton* btnPlay;
  QPushButton* btnClose;
  int timeoutMs = 120000;  // a speech command that hangs is ended after this

 private:
  // The command's exit code, -1 when it did not start or end; runError_
  // gets why it failed, as it said on its error output.
  int Run(const std::vector<std::string>& argv);
  std::string runError_;
};

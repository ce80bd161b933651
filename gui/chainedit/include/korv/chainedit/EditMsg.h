// The message editor of a display board step: the lines typed are joined
// without line breaks into one message of at most 400 bytes.
#pragma once

#include <QDialog>

#include <string>

class QPlainTextEdit;
class QPushButton;

class TfmEditMsg : public QDialog {
  Q_OBJECT
 public:
  TfmEditMsg(QWidget* owner, std::string& message);

  void FormShow();
  void btnOkClick();

  QPlainTextEdit* memoMsg = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string& message_;
  bool shown_ = false;
};

// Whether a text fits the board's message limit in CP932 bytes.
bool FitsBoardMessage(const std::string& utf8);

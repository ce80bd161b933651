// The error mail viewer's window: the file given by "-f <path>" shown as
// plain text, read-only; "-id <number>" names the mail in the caption. A
// file that cannot be read leaves the text empty, without a message.
#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

class TfmMain : public QWidget {
  Q_OBJECT
 public:
  explicit TfmMain(QWidget* parent = nullptr);
  // Reads the arguments (without the program name) and the file.
  void FormShow(const QStringList& args);
  void btnCloseClick() { close(); }
  const QString& FileName() const { return fileName_; }

  QPlainTextEdit* mMail;
  QPushButton* btnClose;

 private:
  QString fileName_;
};

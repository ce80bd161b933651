// The detail window of one log line (its date and its whole text), shown by
// the log monitor and the log browser.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;

class TfmLogDetail : public QDialog {
  Q_OBJECT
 public:
  explicit TfmLogDetail(QWidget* owner, const QString& fontName = QString());
  void FormShow();

  QString FDateText;
  QString FDetailText;
  QLineEdit* edtDate;
  QPlainTextEdit* memLofDetail;
  QPushButton* btnClose;

 protected:
  void showEvent(QShowEvent* e) override;
};

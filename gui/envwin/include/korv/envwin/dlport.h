// The SMTP and POP3 port numbers of a mail server entry.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class TfmPortNo : public QDialog {
  Q_OBJECT
 public:
  explicit TfmPortNo(QWidget* owner);

  void SetSmtpPort(int port);
  void SetPop3Port(int port);
  // The texts as typed (the opener converts them).
  QString GetSmtpPort() const;
  QString GetPop3Port() const;
  void btnOkClick();

  bool Pop3Used = false;
  QLineEdit* edtSmtp = nullptr;
  QLabel* lblPop3 = nullptr;
  QLineEdit* edtPop3 = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

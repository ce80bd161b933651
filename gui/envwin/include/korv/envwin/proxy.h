// The proxy through which the product's web requests go, with the user and
// password of its authentication. OK writes the three trimmed texts into
// the settings root; the window stores them when it saves.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class TKorvOption;

class TfmProxy : public QDialog {
  Q_OBJECT
 public:
  TfmProxy(QWidget* owner, TKorvOption* option);

  void btnOkClick();

  QLineEdit* edtProxy = nullptr;
  QLineEdit* edtProxyUser = nullptr;
  QLineEdit* edtProxyPass = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvOption* option_;
};

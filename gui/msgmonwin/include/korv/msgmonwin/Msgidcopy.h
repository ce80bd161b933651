// "ﾒｯｾｰｼﾞIDのコピー": a new message-ID rule of a chosen kind and identity
// with every notification setting of an existing one, put first in the
// list.
#pragma once

#include <QDialog>

#include <string>

#include "Kormsgid.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// A message number as the rules store it: decimal digits only, within 32
// bits (msgidlib compares them as such). False otherwise.
bool ParseMessageNumber(const std::string& text, uint32_t& number);

class TfmMsgIdCopy : public QDialog {
  Q_OBJECT
 public:
  explicit TfmMsgIdCopy(QWidget* owner);

  TKorvMsgId* Source = nullptr;
  TKorvMsgIdList* List = nullptr;

  void cmbMsgKindChange();
  bool CheckRange();
  bool CheckInput();
  void btnOKClick();

  QLabel* lbMsgKind = nullptr;
  QLabel* lbMsgId_Src = nullptr;
  QLineEdit* edtCopyFrom = nullptr;
  QWidget* pnlIdRange_Src = nullptr;
  QLineEdit* edtFrom_Src = nullptr;
  QLineEdit* edtTo_Src = nullptr;
  QComboBox* cmbMsgKind = nullptr;
  QLabel* lbMsgId_Dest = nullptr;
  QLineEdit* edtCopyTo = nullptr;
  QWidget* pnlIdRange_Dest = nullptr;
  QLineEdit* edtFrom_Dest = nullptr;
  QLineEdit* edtTo_Dest = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

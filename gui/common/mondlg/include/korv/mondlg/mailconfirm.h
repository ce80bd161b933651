// "ﾒｰﾙ開封確認": the mail open-confirmation settings of one notification rule.
// The reply mailboxes and the web domain name come from the product's mail
// confirmation settings, read when the dialog is shown.
#pragma once

#include <memory>

#include "korv/mondlg/okdialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class TKorvMailConfirmList;
class TKorvMailConfirmSetting;

class TfmMailConfirm : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmMailConfirm(TKorvMailConfirmSetting* settings, QWidget* owner);
  ~TfmMailConfirm() override;

  // Reads the mail confirmation settings (their error passes to the
  // caller), then LoadInput. Run by the first show; callers may run it
  // before exec to have a read error raised to them.
  void FormShow();
  void LoadInput();
  void StoreInput() override;
  void chkUseMailConfirmClick();
  void chkConfirmWebClick();
  void chkConfirmReplyClick();

  QCheckBox* chkUseMailConfirm = nullptr;
  QWidget* pnlSetting = nullptr;       // the reply address box and the web check box
  QGroupBox* grpReplyAddr = nullptr;   // "返信ﾒｰﾙによる開封確認(&R)"
  QComboBox* cbxReplyAddr = nullptr;
  QCheckBox* chkConfirmWeb = nullptr;
  // Not shown: carried through to the store unchanged.
  QCheckBox* chkConfirmReply = nullptr;
  QWidget* pnlReply = nullptr;
  QLineEdit* edtReplyMsg = nullptr;
  QRadioButton* optReplyMsgTypeString = nullptr;
  QRadioButton* optReplyMsgTypeFile = nullptr;
  QPushButton* btnReplyMsgFile = nullptr;
  QCheckBox* chkRequestMDN = nullptr;
  QWidget* pnlWeb = nullptr;
  QLineEdit* edtWebMsg = nullptr;
  QRadioButton* optWebMsgTypeString = nullptr;
  QRadioButton* optWebMsgTypeFile = nullptr;
  QPushButton* btnWebMsgFile = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ApplyPanelRules();

  TKorvMailConfirmSetting* settings_;
  std::unique_ptr<TKorvMailConfirmList> list_;
  bool loaded_ = false;
};

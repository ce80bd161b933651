// The net properties dialog: ID (of a new net), comment, repeat count,
// calendar and schedule, the messages by medium, the four trigger commands
// and the mail read-confirmation settings. The net is written only by OK;
// a page can be left only when its check passes.
#pragma once

#include <QDialog>

#include <memory>

#include "cascdat.h"
#include "envdata/mailconf.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TKorvNet;
class TKorvUpDown;

class TfmNetProp : public QDialog {
  Q_OBJECT
 public:
  TfmNetProp(QWidget* owner, TKorvNet* net);
  ~TfmNetProp() override;

  void FormCreate();
  void btnOKClick();
  bool PagesChanging(int from);
  void OnCalOption();
  void OnSchOption();
  void btnCalenderClick();
  void btnScheduleClick();
  void btnRefVoiceClick();
  void OnVTypeItem();
  void btnBrwBellMsgClick();
  void OnBellMsgTypeItem();
  void btnRefMailFileClick();
  void btnRefAttachClick();
  void OnCmdProp();
  void chkUseMailConfirmClick();
  void chkConfirmReplyClick();
  void chkConfirmWebClick();
  void OnReplyMsgTypeClick();
  void btnReplyMsgFileClick();
  void OnWebMsgTypeClick();
  void btnWebMsgFileClick();

  void UpdateControls();
  void UpdateData();
  bool CheckActivePage();
  void LoadBasicPage();
  void StoreBasicPage();
  bool CheckBasicPage();
  void LoadContentPage();
  void StoreContentPage();
  bool CheckContentPage();
  void LoadCommandPage();
  void StoreCommandPage();
  void LoadMailConfirmPage();
  void StoreMailConfirmPage();
  bool CheckMailConfirmPage();

  TKorvNet* Net;
  std::unique_ptr<TKorvCalender> WorkCalender;
  std::unique_ptr<TKorvSchedule> WorkSchedule;
  std::unique_ptr<TKorvMailConfirmList> MailConfirmSettings;

  QTabWidget* Pages = nullptr;
  QWidget* tsBasic = nullptr;
  QWidget* tsMailConfirm = nullptr;
  QWidget* tsContent = nullptr;
  QWidget* tsCommand = nullptr;
  // 基本設定
  QLineEdit* edtID = nullptr;
  QLineEdit* edtComment = nullptr;
  QLineEdit* edtRenotify = nullptr;
  TKorvUpDown* udRenotify() const { return renotifyUpDown_; }
  QCheckBox* chkAllNotify = nullptr;
  QCheckBox* chkNoNotifyID = nullptr;
  QCheckBox* chkNoConfirm = nullptr;
  QCheckBox* chkUseTP = nullptr;
  QCheckBox* chkParallel = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSpecify = nullptr;
  QRadioButton* optCalOther = nullptr;
  QLineEdit* edtCalOther = nullptr;
  QPushButton* btnCalender = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSpecify = nullptr;
  QRadioButton* optSchOther = nullptr;
  QLineEdit* edtSchOther = nullptr;
  QPushButton* btnSchedule = nullptr;
  // ﾒｰﾙ開封確認
  QCheckBox* chkUseMailConfirm = nullptr;
  QWidget* pnlMailConfirm = nullptr;
  QCheckBox* chkConfirmReply = nullptr;
  QCheckBox* chkConfirmWeb = nullptr;
  QWidget* pnlConfirmReply = nullptr;
  QComboBox* cbxReplyAddr = nullptr;
  QLineEdit* edtReplyMsg = nullptr;
  QRadioButton* optReplyMsgTypeString = nullptr;
  QRadioButton* optReplyMsgTypeFile = nullptr;
  QPushButton* btnReplyMsgFile = nullptr;
  QCheckBox* chkRequestMDN = nullptr;
  QWidget* pnlConfirmWeb = nullptr;
  QLineEdit* edtWebMsg = nullptr;
  QRadioButton* optWebMsgTypeString = nullptr;
  QRadioButton* optWebMsgTypeFile = nullptr;
  QPushButton* btnWebMsgFile = nullptr;
  // 発信内容
  QLineEdit* edtVoice = nullptr;
  QPushButton* btnRefVoice = nullptr;
  QRadioButton* optVoiceFile = nullptr;
  QRadioButton* optVoiceChar = nullptr;
  QRadioButton* optVoiceBellMsg = nullptr;
  QLineEdit* edtBellMsg = nullptr;
  QPushButton* btnBrwBellMsg = nullptr;
  QRadioButton* optBellFile = nullptr;
  QRadioButton* optBellCode = nullptr;
  QRadioButton* optBellFreeword = nullptr;
  QLineEdit* edtMailFile = nullptr;
  QPushButton* btnRefMailFile = nullptr;
  QLineEdit* edtAttach = nullptr;
  QPushButton* btnRefAttach = nullptr;
  // ﾄﾘｶﾞｰｺﾏﾝﾄﾞ
  QTreeWidget* lvCommand = nullptr;
  QPushButton* btnCmdProp = nullptr;

  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void BuildUi();
  TKorvUpDown* renotifyUpDown_ = nullptr;
  bool HasReplyAddress() const;
  bool HasWebDomain() const;
  int currentPage_ = 0;
  bool switching_ = false;
};

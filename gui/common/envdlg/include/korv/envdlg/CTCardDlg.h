// The CT-card channel dialog: the settings of one telephone line of the CT
// board (line number, how a message is recognised and ended, the no-answer
// time, commands run on an incoming call, the start and end guidance and
// the push-button signal). OK checks in a fixed order and rewrites the
// channel only when every check passed; Cancel leaves it untouched.
#pragma once

#include "envdata/envutil.h"  // IsPhoneNumberText, used with this dialog

#include <QDialog>

#include <string_view>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKorvCTCardChannel;
class TKorvSingleOpenDlg;

class TfmCTCardDlg : public QDialog {
  Q_OBJECT
 public:
  TfmCTCardDlg(TKorvCTCardChannel* channel, QWidget* owner);

  void UpdateEnables();
  void tkWaitStartChange(int position);
  void btnCmdNameClick();
  void btnAddCmdClick();
  void lvCmdListDblClick(QTreeWidgetItem* row);
  void btnDelCmdClick();
  void btnStartGuidanceClick();
  void btnEndGuidanceClick();
  void btnOkClick();
  // The row being edited, -1 when edit mode is off.
  int EditIndex() const { return editIndex_; }

  QLineEdit* edtChannelNo = nullptr;
  QLineEdit* edtLineNumber = nullptr;
  QCheckBox* chkNoReverse = nullptr;
  QCheckBox* chkCertify = nullptr;
  QCheckBox* chkPassWord = nullptr;
  QLineEdit* edtEndSign = nullptr;
  QSlider* tkWaitStart = nullptr;
  QLineEdit* edtWaitStart = nullptr;
  QCheckBox* chkExeCmd = nullptr;
  QWidget* pnlCmd = nullptr;
  QLineEdit* edtCmdName = nullptr;
  QLineEdit* edtCmdParam = nullptr;
  QPushButton* btnCmdName = nullptr;
  QPushButton* btnAddCmd = nullptr;
  QTreeWidget* lvCmdList = nullptr;
  QPushButton* btnDelCmd = nullptr;
  QCheckBox* chkStartGuidance = nullptr;
  QGroupBox* grpStartGuidance = nullptr;
  QLineEdit* edtStartGuidance = nullptr;
  QPushButton* btnStartGuidance = nullptr;
  QCheckBox* chkEndGuidance = nullptr;
  QGroupBox* grpEndGuidance = nullptr;
  QLineEdit* edtEndGuidance = nullptr;
  QPushButton* btnEndGuidance = nullptr;
  QCheckBox* chkPBSignalKind = nullptr;
  QGroupBox* grpPBSignalKind = nullptr;
  QLineEdit* edtPBSignalKind = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  TKorvSingleOpenDlg* dlgCmdName = nullptr;
  TKorvSingleOpenDlg* dlgStartGuidance = nullptr;
  TKorvSingleOpenDlg* dlgEndGuidance = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool CheckGuidance(QCheckBox* use, QLineEdit* edit, const char* emptyText);

  TKorvCTCardChannel* channel_;
  int editIndex_ = -1;
};

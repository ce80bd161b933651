// The watched event log dialog "監視するｲﾍﾞﾝﾄﾛｸﾞの編集": the log, its source
// (typed or picked from the sources the journal has for that log), the
// event kinds and the event filters.
#pragma once

#include <memory>

#include "Kormsgmon.h"
#include "korv/mondlg/okdialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QRadioButton;

class TfmEventProp : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmEventProp(QWidget* owner, TKorvMsgMonEvent* entry);

  // Reads the sources of the three logs; false (after a warning) when the
  // journal cannot be read: the dialog is not to be shown then.
  bool LoadSources();
  void optSrcKindClick();
  void ApplyEnabling();
  void btnMsgEditClick();
  bool CheckInput() override;
  void StoreInput() override;
  QString ChosenLog() const;

  QRadioButton* optSystem = nullptr;
  QRadioButton* optSecurity = nullptr;
  QRadioButton* optApplication = nullptr;
  QRadioButton* optSourceAll = nullptr;
  QRadioButton* optSourceFilter = nullptr;
  QComboBox* cmbSourceFilter = nullptr;
  QRadioButton* optInfoAll = nullptr;
  QRadioButton* optInfoFilter = nullptr;
  QGroupBox* grpInfoKind = nullptr;
  QCheckBox* chkInfo = nullptr;
  QCheckBox* chkAlarm = nullptr;
  QCheckBox* chkError = nullptr;
  QCheckBox* chkSuccess = nullptr;
  QCheckBox* chkFailure = nullptr;
  QRadioButton* optStrAll = nullptr;
  QRadioButton* optStrFilter = nullptr;
  QPushButton* btnMsgEdit = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FillSources();
  TKorvMsgMonEvent* entry_;
  std::unique_ptr<TKorvEventLog> log_;
  bool shown_ = false;
};

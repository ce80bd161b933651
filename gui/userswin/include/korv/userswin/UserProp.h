// The property dialog of one notification user (TfmUserProp) with its two
// small dialogs: the answering machine telephones (TfmAnsServ) and the
// authentication telephones (TfmCertify).
#pragma once

#include <QDialog>

#include <array>
#include <memory>
#include <string>

#include "korvuser.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TKorvEditUpDown;


class TKorvOptionBellList;


// What the dialog needs of the user window.
class TUserPropOwner {
 public:
  virtual ~TUserPropOwner() = default;
  // Takes the user over when it was added; raises TKorvException otherwise.
  virtual void AddUserToView(std::unique_ptr<TKorvNetUser>&& user) = 0;
  virtual void UpdateUserInView(TKorvNetUser& user) = 0;
  virtual bool IsUserLimitReached() const = 0;
  virtual TKorvUserGroupList& Groups() = 0;
  virtual TKorvNetUserList* CurrentGroup() = 0;
  virtual int UserMax() const = 0;
  virtual int UserTotalMax() const = 0;
};

// The answer and authentication settings the two small dialogs edit.
struct TUserAnswerSettings {
  std::array<bool, 4> CertifyTel{true, true, true, true};
  int TelAnswerIndex = 0;
  std::array<bool, 4> TelAnswer{};
  int TelWaitTime = 10;
};

class TfmCertify : public QDialog {
  Q_OBJECT
 public:
  TfmCertify(QWidget* owner, TUserAnswerSettings& settings);
  std::array<QCheckBox*, 4> chkTel{};
  QPushButton* btnOK = nullptr;

 private:
  TUserAnswerSettings& settings_;
};

class TfmAnsServ : public QDialog {
  Q_OBJECT
 public:
  TfmAnsServ(QWidget* owner, TUserAnswerSettings& settings);
  std::array<QCheckBox*, 4> chkTel{};
  QLineEdit* edtWaitTime = nullptr;
  QPushButton* btnOK = nullptr;

 private:
  void UpdateWait();
  void OkClick();
  TUserAnswerSettings& settings_;
  QLabel* lblWait = nullptr;
  QLabel* lblSec = nullptr;
};

class TfmUserProp : public QDialog {
  Q_OBJECT
 public:
  // A user with an empty name is new: the dialog owns it until it is added.
  TfmUserProp(TUserPropOwner& owner, QWidget* parent, TKorvNetUser* existing,
              std::unique_ptr<TKorvNetUser> newUser = nullptr);
  ~TfmUserProp() override;

  // Runs the checks and stores as OK does; false when a check failed.
  bool CheckPage(int page);
  TKorvNetUser* User() const { return user_; }
  bool AuthenticationPending() const { return authPending_; }

  enum Page { kGeneral = 0, kTelephone = 1, kMail = 2, kVoiceMail = 3, kOther = 4 };
  QTabWidget* pgcProp = nullptr;
  // 全般
  QLineEdit* edtUserName = nullptr;
  QCheckBox* chkAdmin = nullptr;
  QLineEdit* edtComment = nullptr;
  QLineEdit* edtPass = nullptr;
  QLineEdit* edtPassRe = nullptr;
  QLineEdit* edtCallBack = nullptr;
  QGroupBox* grpBasic = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSpecify = nullptr;
  QRadioButton* optCalOther = nullptr;
  QPushButton* btnCalSpecify = nullptr;
  QLineEdit* edtCalOther = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSpecify = nullptr;
  QRadioButton* optSchOther = nullptr;
  QPushButton* btnSchSpecify = nullptr;
  QLineEdit* edtSchOther = nullptr;
  // 電話・SMS
  std::array<QLineEdit*, 4> edtTel{};
  std::array<QCheckBox*, 4> chkTel{};
  QLineEdit* edtTelRepeat = nullptr;
  TKorvEditUpDown* udTelRepeat = nullptr;
  QComboBox* cbxTelLang = nullptr;
  QPushButton* btnCertify = nullptr;
  QPushButton* btnAnsServ = nullptr;
  QLineEdit* edtBellNo = nullptr;
  QComboBox* cbxBellCompany = nullptr;
  QLineEdit* edtBellRepeat = nullptr;
  TKorvEditUpDown* udBellRepeat = nullptr;
  QLineEdit* edtBellMessage = nullptr;
  QPushButton* btnBellFile = nullptr;
  QRadioButton* rbtnBellFile = nullptr;
  QRadioButton* rbtnBellCode = nullptr;
  QRadioButton* rbtnBellFWord = nullptr;
  // ﾒｰﾙ
  std::array<QLineEdit*, 3> edtMail{};
  QLineEdit* edtMailUser = nullptr;
  QLineEdit* edtMailPass = nullptr;
  // 音声ﾒｰﾙ (never shown)
  QCheckBox* cbxVMailUse = nullptr;
  QLineEdit* edtVMailNum = nullptr;
  TKorvEditUpDown* udVMailNum = nullptr;
  QCheckBox* chkVMailAncTel = nullptr;
  QComboBox* cbxVMailAncTel = nullptr;
  QCheckBox* chkVMailAncBell = nullptr;
  QCheckBox* chkVMailAncMail = nullptr;
  QCheckBox* chkVMailAncCatcher = nullptr;
  // 他の連絡先
  QLineEdit* edtFax = nullptr;
  QLineEdit* edtCatchNAddr = nullptr;
  QLineEdit* edtCatchLineNum = nullptr;
  QLineEdit* edtCatchPass = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnAdd = nullptr;

  TUserAnswerSettings Answer;

 protected:
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  QWidget* BuildGeneral();
  QWidget* BuildTelephone();
  QWidget* BuildMail();
  QWidget* BuildVoiceMail();
  QWidget* BuildOther();
  void LoadPages();
  void StorePages();
  bool FinalChecks();
  void UpdateAddButton();
  void UpdateCalendarOptions();
  void UpdateBellType();
  void OnPageChanged(int index);
  void OnAdminClick();
  bool Authenticate();
  void CalendarClick();
  void ScheduleClick();
  void BellFileClick();
  void OkClick();
  void AddClick();
  bool SaveUser();  // store, attach and hand to the owner; false when it raised
  bool IsNew() const { return newUser_ != nullptr || user_->Name.empty(); }
  void Warn(QWidget* focus, const QString& text, int page = -1);

  TUserPropOwner& owner_;
  TKorvNetUser* user_ = nullptr;
  std::unique_ptr<TKorvNetUser> newUser_;  // a new user until it is added
  std::unique_ptr<TKorvCalender> workCal_;
  std::unique_ptr<TKorvSchedule> workSch_;
  std::unique_ptr<TKorvOptionBellList> bells_;
  bool authPending_ = false;
  bool adminChecked_ = false;
  int shownPage_ = 0;
  bool switching_ = false;
};

// The viewer's dialogs: login and password, display, filter, option,
// deletion term, memo, detail and the start/stop notice. The settings
// dialogs hand work back to the main window through parameterless signals
// that it receives queued.
#pragma once
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "korv/mailconfvw/env.h"
#include "korv/mailconfvw/listdata.h"
#include "korv/mailconfvw/usersettings.h"

namespace korv::mailconfview {

namespace mcv = korv::mailconfvw;

// Colours are kept as blue-green-red values.
QColor ToQColor(uint32_t bgr);
// Gives back the blue-green-red value that ToQColor takes, so a colour picked in a dialog can be
// stored in the settings.
uint32_t FromQColor(const QColor& c);

class TfmUserSelect : public QDialog {
  Q_OBJECT
 public:
  TfmUserSelect(QWidget* owner, mcv::TKorvVwMngInfo& env);
  ~TfmUserSelect() override;
  // The main window reads this once exec() has returned. An empty name ends the start-up, so a
  // login that did not succeed has to leave it empty.
  std::string SelectedUser;
  QComboBox* cbxUserName;
  QLineEdit* edtPassword;
  QCheckBox* chkPassword;
  QPushButton *btnChangePass, *btnOK, *btnCancel;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ButtonClick();
  void OfferRemembered();
  mcv::TKorvVwMngInfo& env_;
  mcv::TKorvVwUserList users_;
  bool filled_ = false;
};

class TfmChangePass : public QDialog {
  Q_OBJECT
 public:
  // The new password goes out through the newPassword reference, so the caller's string must
  // outlive the dialog. The current one is kept as a copy.
  TfmChangePass(QWidget* owner, std::string& newPassword, const std::string& current);
  QLineEdit *edtCrtPass, *edtNewPass;
  QPushButton *btnOK, *btnCancel;

 private:
  std::string& out_;
  std::string current_;
};

class TfmChkUser : public QDialog {
  Q_OBJECT
 public:
  // Reports through the confirmed reference. The caller sets it to false beforehand and goes on
  // only when it has become true, so closing the dialog counts as a refusal.
  TfmChkUser(QWidget* owner, bool& confirmed, const mcv::TKorvMailVwUser& user);
  QLineEdit *edtName, *edtPassword;
  QLabel *lbMsg, *lbMsgWhy;
  QPushButton *btnOK, *btnCancel;

 private:
  void ButtonClick();
  bool& confirmed_;
  const mcv::TKorvMailVwUser& user_;
};

class TfmDispSetting : public QDialog {
  Q_OBJECT
 public:
  // Keeps a reference to the user's settings instead of a copy, so the main window must keep the
  // same object alive while the dialog exists.
  TfmDispSetting(QWidget* owner, bool useWay, mcv::TKorvMailVwUser& user);
  QTabWidget* pages;
  QWidget *tbColor, *tbColum, *tbLayout;
  QTreeWidget *lvColor, *lvColum;
  QPushButton *btnClrUp, *btnClrDown, *btnClChar, *btnClBack, *btnClmUp, *btnClmDown;
  QLineEdit *mSampleSize, *edtCharCnt;
  QComboBox* cbxCharSize;
  QCheckBox *chkShowLine, *chkShowFilter, *chkShowIconAll, *chkDoFilter, *chkDispSetting, *chkFilterSetting,
      *chkDelete, *chkOpenApp, *chkSave, *chkPrint, *chkMemo;
  QPushButton *btnOK, *btnCancel, *btnUpdate;
  bool MailAddressAllowed = false;
  // The colour chooser; tests put their own in its place.
  std::function<bool(QColor&)> ChooseColor;

 signals:
  // Carries no values because the settings are shared by reference. The main window answers with
  // ApplyDispSetting, which rebuilds columns, font, buttons and row colours from them.
  void DispSettingChanged();  // 0x8002

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Fill();
  void ButtonClick();
  bool Apply();
  void MoveColor(int by);
  void MoveColumn(int by);
  void PickColor(bool back);
  void ColumnChecked(QTreeWidgetItem* item);
  bool CheckWidthField();
  void StorePosition();
  bool useWay_;
  mcv::TKorvMailVwUser& user_;
  bool filling_ = false;
  bool changed_ = false;
};

class TfmFilterSetting : public QDialog {
  Q_OBJECT
 public:
  // Works on the main window's own filter object by reference. That object must not be replaced
  // while the dialog exists.
  TfmFilterSetting(QWidget* owner, mcv::TKorvFilterSetting& filter);
  // Set by the menu handler just before the dialog is shown: true when a mail address column is in
  // the list or when UseWay is off.
  bool MailHistoryAllowed = false;
  QCheckBox* chkField[13];
  QComboBox* cbxField[13];
  QComboBox* cbxString[9];
  QComboBox* cbxWay[13];
  QCheckBox* chkCapital[9];
  QCheckBox* chkFont[9];
  QDateEdit* dtDate[13];
  QTimeEdit* dtTime[13];
  QRadioButton *rbShowFilter, *rbShowAll;
  QLineEdit* edtColorSample;
  QPushButton *btnClChar, *btnClBack, *btnShowDetail, *btnClear, *btnOK, *btnCancel, *btnUpdate;
  QComboBox* cbxFilterMode;
  QWidget* detail;
  std::function<bool(QColor&)> ChooseColor;

 signals:
  // The main window answers with FilterExecute, which switches the search on and reloads the list.
  // Sending this signal therefore starts a search even if none was active before.
  void FilterSettingChanged();  // 0x8001

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void FieldChange(int row);
  void WayChange(int row);
  void FillHistory(int row);
  void ButtonClick();
  bool Apply();
  void SetDetail(bool shown);
  mcv::TKorvFilterSetting& f_;
  bool changed_ = false;
};

class TfmOption : public QDialog {
  Q_OBJECT
 public:
  TfmOption(QWidget* owner, mcv::TKorvMailVwUser& user);
  QLineEdit *edtShowLine, *edtLimitLine;
  QLabel* lbLimitLine;
  QCheckBox* chkFilter;
  QRadioButton *rbUdtFile, *rbUdtAll;
  QPushButton *btnOK, *btnCancel, *btnUpdate;
  // The number of rows the main list shows now.
  std::function<int()> RowCount;

 signals:
  // Leads to a full reload from the records file, which applies the row limit anew. An option that
  // does not affect the rows does not need it.
  void OptionNeedsReload();  // 0x8003

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void ButtonClick();
  bool Apply();
  mcv::TKorvMailVwUser& user_;
};

class TfmDelTerm : public QDialog {
  Q_OBJECT
 public:
  // The term is a reference to the user's stored deletion term, and DeleteByDate reads that same
  // object when the signal arrives.
  TfmDelTerm(QWidget* owner, mcv::TKorvDelTerm& term);
  QRadioButton *rbSend, *rbConf;
  QCheckBox *chkDate, *chkTime;
  QDateEdit* dtDate;
  QTimeEdit* dtTime;
  QPushButton *btnDelete, *btnCancel;

 signals:
  // Sent without the chosen limits, so they have to be in the term object before it goes out.
  void DeleteByTerm();  // 0x8004

 protected:
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;

 private:
  void ButtonClick();
  mcv::TKorvDelTerm& term_;
};

class TfmMemo : public QDialog {
  Q_OBJECT
 public:
  // Holds the row's data by reference. After the dialog is accepted, the caller takes the edited
  // text from that row's MemoLines.
  TfmMemo(QWidget* owner, mcv::TKorvVwListData& row);
  QPlainTextEdit* Memo;
  QPushButton *btnOK, *btnCancel;

 private:
  mcv::TKorvVwListData& row_;
};

class TfmDetail : public QDialog {
  Q_OBJECT
 public:
  // The row is passed as a pointer that the caller keeps valid. The main window runs the dialog
  // with exec() and passes the data of the first selected row.
  TfmDetail(QWidget* owner, const mcv::TKorvVwListData* row, bool mailAllowed, bool useWay);
  QTreeWidget* lvDetail;
  QPushButton* btnClose;
};

class TfmMsg : public QDialog {
  Q_OBJECT
 public:
  explicit TfmMsg(QWidget* owner);
  QLabel* lbMsg;
  // Used around work that keeps the window busy: the main window shows a text, does the work and
  // then closes the notice.
  void ShowText(const QString& text);
};

// Local date and time of the pickers as seconds since 1970.
int32_t PickedTime(const QDate& d, const QTime& t);

}  // namespace korv::mailconfview

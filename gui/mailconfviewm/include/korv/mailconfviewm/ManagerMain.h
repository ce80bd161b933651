// The viewer manager: the manager's registration or login window and, after
// it, the administration window of the viewer users.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>

#include <memory>
#include <string>

#include "korv/mailconfvw/env.h"

namespace korv::mailconfvw {
class TKorvVwCreateMutex;
}

inline constexpr const char* kManagerMutex = "Korvane_MailManager_Notify_Mutex_Exists";

class TfmSetting : public QDialog {
  Q_OBJECT
 public:
  TfmSetting(QWidget* owner, korv::mailconfvw::TKorvVwMngInfo& env);
  ~TfmSetting() override;

  // Fills the list from the user file (the window's show).
  void FormShow();
  void ApplyUserCheck();
  void OnAdd();
  void OnChange();
  void OnDelete();
  void OnLoadFile();
  // Imports "name,password" lines of a text file.
  void LoadUsers(const std::string& file);
  void OnClose(QPushButton* button);  // the three closing buttons
  void OnCacls();
  // Runs the folder script; true when it ended with 0.
  bool RunCaclsScript();

  std::string TemplatePath() const;
  korv::mailconfvw::TKorvVwUserList& Users() { return users_; }

  QCheckBox* chkDoUserChk;
  QTreeWidget* lvUser;
  QLabel *lbUserName, *lbUserPass;
  QLineEdit *edtUserName, *edtUserPass;
  QPushButton *btnLoadFile, *btnAdd, *btnChange, *btnDel;
  QGroupBox* gbCacls;
  QPushButton *btnCacls, *btnViewer, *btnOK, *btnCancel;
  // The file chooser's answer in tests (empty: the dialog asks).
  std::string ChosenFile;

 private:
  void AddRow(int index);
  korv::mailconfvw::TKorvVwMngInfo& env_;
  korv::mailconfvw::TKorvVwUserList users_;
};

class TfmMain : public QWidget {
  Q_OBJECT
 public:
  explicit TfmMain(QWidget* parent = nullptr);
  ~TfmMain() override;

  // Start-up up to the shown window; false when the program ends now (the
  // reason was shown). passwordInput: where "-p -" reads from.
  bool FormShow(const QStringList& args, int passwordInput = 0);
  void OnButton(QPushButton* button);
  // The administration window, modal; the program ends when it closes.
  void OpenSetting();

  bool Registration = false;
  bool Ended = false;
  korv::mailconfvw::TKorvVwMngInfo Env;

  QLabel* lbMsg;
  QLineEdit *edtName, *edtPassword;
  QPushButton *btnOK, *btnCancel;

 signals:
  void End();

 private:
  void Finish();
  std::unique_ptr<korv::mailconfvw::TKorvVwCreateMutex> mutex_;
  std::string argUser_, argPassword_;
};

// The trap group editor window: one group of SnmpMon.dat, its edit lock and
// activation receiver, the general page with the trap condition summary,
// the notification pages, and the save that tells the list to reload.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TKorvLocker;
class TKorvNotifyPages;
class TKorvSnmpMonGrp;
class TKorvSrvIpc;

inline constexpr char kTrapEditorTitle[] = "SNMP ﾄﾗｯﾌﾟ監視";
// Exit codes of a start that ends at once.
inline constexpr int kTrapGrpEdExitLoadFailed = 1;
inline constexpr int kTrapGrpEdExitLocked = 2;

std::string MakeGroupMutexName(const std::string& section);

class TfmSnmpProp : public QDialog {
  Q_OBJECT
 public:
  TfmSnmpProp();
  ~TfmSnmpProp() override;

  // args: the program's arguments; only the first is used. False when the
  // program must end with ExitCode() (the reason was shown).
  bool FormCreate(const std::vector<std::string>& args);
  int ExitCode() const { return exitCode_; }
  void LoadCommonPage();
  void SaveCommonPage();
  bool CheckCommonPage();
  bool CheckActivePage();
  bool CheckForSave();
  void ShowTrapSummary();
  void btnTrapClick();
  void btnDefCalClick();
  void btnDefSchClick();
  void OnCalOption();
  void OnSchOption();
  void btnOKClick();

  TKorvSnmpMonGrp& Group() { return *group_; }
  TKorvNotifyPages& Pages() { return *pages_; }

  QTabWidget* Page = nullptr;
  QWidget* tabCommon = nullptr;
  QLineEdit* edtGrpName = nullptr;
  QLineEdit* edtGrpComment = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSet = nullptr;
  QPushButton* btnDefCal = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSet = nullptr;
  QPushButton* btnDefSch = nullptr;
  QTreeWidget* lvTrap = nullptr;
  QPushButton* btnTrap = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void Build();

  std::string folder_;
  std::unique_ptr<TKorvSnmpMonGrp> group_;
  TKorvNotifyPages* pages_ = nullptr;  // owned by the window
  std::unique_ptr<TKorvLocker> lock_;
  std::unique_ptr<TKorvSrvIpc> receiver_;
  int exitCode_ = 0;
};

// The trap group editor window: one group of SnmpMon.dat, its edit lock and
// activation receiver, the general page with the trap condition summary,
// the notification pages, and the save that tells the list to reload.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "SnmpMonDat.h"
#include "korv/grppages/editorframe.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TKorvNotifyPages;

inline constexpr char kTrapEditorTitle[] = "SNMP ﾄﾗｯﾌﾟ監視";
// Exit codes of a start that ends at once.
inline constexpr int kTrapGrpEdExitLoadFailed = 1;
inline constexpr int kTrapGrpEdExitLocked = 2;

std::string MakeGroupMutexName(const std::string& section);

class TfmSnmpProp : public QDialog, public grppages::GroupEditor<TKorvSnmpMonGrp, TKorvSnmpMonGrpList> {
  Q_OBJECT
 public:
  TfmSnmpProp();
  ~TfmSnmpProp() override;

  // args: the program's arguments; only the first is used. False when the
  // program must end with ExitCode() (the reason was shown).
  bool FormCreate(const std::vector<std::string>& args);
  void LoadCommonPage();
  void SaveCommonPage();
  bool CheckCommonPage() override;
  bool CheckNotifyPage(QWidget* page) override;
  void StorePages() override;
  void ShowTrapSummary();
  void btnTrapClick();
  // Its own schedule, else the common one; one that does not load is not edited.
  void btnDefSchClick() override;
  void OnCalOption();
  void OnSchOption();

  TKorvSnmpMonGrp& Group() { return *group_; }
  TKorvNotifyPages& Pages() { return *pages_; }

  QLineEdit* edtGrpComment = nullptr;
  QTreeWidget* lvTrap = nullptr;
  QPushButton* btnTrap = nullptr;

 private:
  void Build();

  TKorvNotifyPages* pages_ = nullptr;  // owned by the window
};

// The trap condition window of the group editor: all traps, or the traps
// that pass the enterprise, generic, variable-binding, agent, source and
// community parts of one group.
#pragma once

#include <QDialog>

#include "SnmpMonDat.h"

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class TfmMonTrap : public QDialog {
 public:
  // One of the four text-list parts (enterprise, specific, agent, source).
  struct Part {
    int kind = 0;
    QGroupBox* box = nullptr;
    QRadioButton* all = nullptr;
    QRadioButton* specify = nullptr;
    QTreeWidget* list = nullptr;
    QPushButton *add = nullptr, *prop = nullptr, *del = nullptr;
    int sortColumn = 0;
    bool ascending = true;
    bool selectingAll = false;
  };

  TfmMonTrap(QWidget* owner, TKorvSnmpMonGrp& group);
  void ShowSettings();
  bool CheckInput();
  void StoreInput();
  void accept() override;
  void optTrapKindClick();
  void optGenericClick();
  void chkEpSpecClick();
  void ApplyChoice(Part& part);
  void UpdateButtons(Part& part);
  void UpdateBindingButtons();
  void SetBindingCaptions();
  void AddEntry(Part& part);
  void EditEntry(Part& part);
  void DeleteEntries(Part& part);
  void SortBy(Part& part, int column);
  void btnAddBindingClick();
  void btnPropBindingClick();
  void btnDelBindingClick();
  void btnUpBindClick();
  void btnDownBindClick();
  void SortBindings(int column);
  void btnCommunityClick();

  QRadioButton* optAllTrap;
  QRadioButton* optEachTrap;
  QWidget* grpEachTrap;
  Part EpID, Specific, AgentAddr, SourceIP;
  QGroupBox* grpGeneric;
  QRadioButton* optGenericAll;
  QRadioButton* optGenericSpecify;
  QGroupBox* grpGenericKind;
  QCheckBox *chkColdStart, *chkWarmStart, *chkLinkDown, *chkLinkUp, *chkAuth, *chkEgpNeighborLoss, *chkEpSpec;
  QGroupBox* grpBinding;
  QRadioButton* optVbAll;
  QRadioButton* optVbSpecify;
  QTreeWidget* lvBinding;
  QPushButton *btnAddBinding, *btnPropBinding, *btnDelBinding, *btnUpBind, *btnDownBind;
  QPushButton* btnCommunity;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPart(Part& part, int kind, const char* title, const char* all, const char* specify, const char* column,
                 const char* add, const char* prop, const char* del, QWidget* parent);
  void LoadPart(Part& part, bool on, const std::vector<std::string>& values);
  static std::vector<std::string> Texts(const QTreeWidget* list);
  TKorvSnmpBinding* BindingOf(QTreeWidgetItem* item) const;
  void MoveBinding(int from, int to);

  TKorvSnmpMonGrp& group_;
  int bindSortColumn_ = 0;
  bool bindAscending_ = true;
  bool bindSelectingAll_ = false;
};

// The trap monitor list window: every group of SnmpMon.dat, the start of the
// group editor, copy, delete, the listing file, the kind-wide properties and
// the trap service checks at start and close.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>

#include "korv/mondlg/srvrunstop.h"

class QAction;
class QGroupBox;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKorvSnmpMonGrpList;
class TKorvSnmpMonGrpVItem;

inline constexpr char kTrapListTitle[] = "SNMPﾄﾗｯﾌﾟ監視";
inline constexpr char kTrapGroupEditor[] = "trapgrped";

class TfmSnmpMon : public QDialog {
  Q_OBJECT
 public:
  TfmSnmpMon();
  ~TfmSnmpMon() override;

  // Registry data and the trap service; false when the program must end
  // (the reason was shown).
  bool FormCreate();
  void RefreshList();
  void UpdateButtons();
  void btnAddGrpClick();
  void btnPropGrpClick();
  void btnDelGrpClick();
  void pmnCopyClick();
  void btnOutputClick();
  void btnMonPropClick();
  void btnCloseClick();
  // Setting\Other\SnmpMon's OutputFileName as the save dialog proposes it.
  static std::string GetOutputFileName();

  TKorvSnmpMonGrpList* GroupList() const { return list_.get(); }
  bool PropertiesShown() const { return propsShown_; }

  // The trap service's control (the product service's by default).
  TKorvSrvcControl Control;

  QGroupBox* gbxMonGrp = nullptr;
  QTreeWidget* lvMonGrp = nullptr;
  QMenu* pmGrpList = nullptr;
  QAction* pmnEdit = nullptr;
  QAction* pmnCopy = nullptr;
  QAction* pmnDelete = nullptr;
  QAction* pmnNew = nullptr;
  QPushButton* btnAddGrp = nullptr;
  QPushButton* btnPropGrp = nullptr;
  QPushButton* btnDelGrp = nullptr;
  QPushButton* btnOutput = nullptr;
  QPushButton* btnMonProp = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  void Build();
  bool MayClose();
  void StartEditor(const std::string& section);
  TKorvSnmpMonGrpVItem* FirstSelected() const;

  std::unique_ptr<TKorvSnmpMonGrpList> list_;
  bool propsShown_ = false;
  bool selectAll_ = false;
};

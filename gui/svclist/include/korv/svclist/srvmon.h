// The service monitor list window: every group of SrvMon.dat with its
// monitoring kind, the start of the group editor, copy, delete, the
// listing file and the kind-wide properties.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>

#include "korv/mondlg/moncopy.h"

class QAction;
class QGroupBox;
class QMenu;
class QPushButton;
class QTreeWidget;
class TKorvSrvmonGrpList;
class TKorvSrvmonGrpVItem;

inline constexpr char kSrvListTitle[] = "サービス監視";
inline constexpr char kSrvGroupEditor[] = "svcgrped";

// The service list's group copy dialog over folder (lib/SrvcMon).
std::unique_ptr<TfmMonCopy> MakeSrvmonCopy(QWidget* owner, const QString& sourceName, const std::string& folder);

class TfmSrvMon : public QDialog {
  Q_OBJECT
 public:
  TfmSrvMon();
  ~TfmSrvMon() override;

  // Registry data; false when the program must end (the reason was shown).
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
  // Setting\Other\SrvcMon's OutputFileName as the save dialog proposes it.
  static std::string GetOutputFileName();

  TKorvSrvmonGrpList* GroupList() const { return list_.get(); }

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

 private:
  void Build();
  void StartEditor(const std::string& section);
  TKorvSrvmonGrpVItem* FirstSelected() const;

  std::unique_ptr<TKorvSrvmonGrpList> list_;
  bool selectAll_ = false;
};

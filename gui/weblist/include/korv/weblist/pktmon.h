// The web service monitor list window: every group of websrvmon.dat, the
// start of the group editor, copy, delete, the kind-wide properties, at
// most 60 groups, and the common values written back on every selection.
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
class TKorvWebSrvmonGrpList;
class TKorvWebSrvmonGrpVItem;

inline constexpr char kWebListTitle[] = "Webサービス監視";
inline constexpr char kWebGroupEditor[] = "webgrped";

// The web service list's group copy dialog over folder (lib/WebSrvMon).
std::unique_ptr<TfmMonCopy> MakePktmonCopy(QWidget* owner, const QString& sourceName, const std::string& folder);

class TfmPktMon : public QDialog {
  Q_OBJECT
 public:
  TfmPktMon();
  ~TfmPktMon() override;

  // Registry data; false when the program must end (the reason was shown).
  bool FormCreate();
  // True once showing found no template and ended the window.
  bool Failed() const { return failed_; }
  void RefreshList();
  void UpdateButtons();
  void pmGrpListPopup();
  void lvMonGrpChange();
  void btnAddGrpClick();
  void btnPropGrpClick();
  void btnDelGrpClick();
  void pmnCopyClick();
  void btnMonPropClick();
  void btnCloseClick();

  TKorvWebSrvmonGrpList* GroupList() const { return list_.get(); }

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
  QPushButton* btnMonProp = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void StartEditor(const std::string& section);
  TKorvWebSrvmonGrpVItem* FirstSelected() const;

  std::unique_ptr<TKorvWebSrvmonGrpList> list_;
  bool selectAll_ = false;
  bool failed_ = false;
};

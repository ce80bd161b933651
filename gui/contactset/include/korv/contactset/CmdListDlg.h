// The command lists of one watched relay (contact on / contact off) or of
// the unit-operation check (operating / not operating), and the property
// dialog of one command.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKorvRlMonCmdInfo;
class TKorvRlMonRelayItem;

class TCmdPropDlg : public QDialog {
  Q_OBJECT
 public:
  TCmdPropDlg(QWidget* owner, TKorvRlMonCmdInfo& command);

  // The test run waits at most this long before it kills the command.
  int TestBoundMs = 60000;
  QString LastTestOutcome;

  QLineEdit *edtComment, *edtCmdName, *edtParameter;
  QPushButton *btnFileOpen, *btnDialcmd, *btnPropOk, *btnPropCancel, *btnPropTest;

 private:
  void UpdateButtons();
  void btnFileOpenClick();
  void btnDialcmdClick();
  void btnPropTestClick();
  void btnPropOkClick();

  TKorvRlMonCmdInfo& command_;
};

class TCmdListDlg : public QDialog {
  Q_OBJECT
 public:
  // pageSelector -99 shows the off page first, anything else the on page.
  TCmdListDlg(QWidget* owner, int pageSelector, TKorvRlMonRelayItem& offList, TKorvRlMonRelayItem& onList);
  ~TCmdListDlg() override;

  // One page's controls: index 0 on, 1 off.
  struct Page {
    QWidget* sheet = nullptr;
    QTreeWidget* list = nullptr;
    QPushButton *up = nullptr, *down = nullptr, *prop = nullptr, *add = nullptr, *del = nullptr;
    QRadioButton *serial = nullptr, *parallel = nullptr;
    QMenu* menu = nullptr;
    QAction *menuProp = nullptr, *menuDelete = nullptr, *menuAdd = nullptr;
    int sortState = 0;  // 0 unsorted, 1 descending last, 2 ascending last
  };
  Page& OnPage() { return pages_[0]; }
  Page& OffPage() { return pages_[1]; }

  QTabWidget* ptCmdSet;
  QWidget *stOnSet, *stOffSet;
  QPushButton *btnListOk, *btnListCancel;

 private:
  QWidget* BuildPage(int index);
  void Fill(int index, const TKorvRlMonRelayItem& source);
  void SetRow(QTreeWidgetItem* row, const TKorvRlMonCmdInfo& c, bool placeholders);
  void UpdateButtons(int index);
  void Add(int index);
  void Edit(int index);
  void Delete(int index);
  void Move(int index, int step);
  void Sort(int index, int column);
  void btnListOkClick();

  TKorvRlMonRelayItem& onList_;
  TKorvRlMonRelayItem& offList_;
  Page pages_[2];
  // The rows' commands: copies, so that Cancel leaves the caller's lists
  // as they were, edits included.
  std::vector<std::unique_ptr<TKorvRlMonCmdInfo>> owned_;
};

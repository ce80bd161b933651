// "監視の抑止と再開": hold and resume of single watched text files and of
// event-log combinations through msgmonhold, and its event source chooser.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "Kormsgmon.h"

class QCheckBox;
class QComboBox;
class QMenu;
class QAction;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
struct KorHoldEventInfo;

class TfmChange : public QDialog {
  Q_OBJECT
 public:
  explicit TfmChange(QWidget* owner);
  ~TfmChange() override;

  int StartPage = 0;  // 1: the event page first

  // One block of the new-hold page per log.
  struct Block {
    const char* log = "";
    QCheckBox* chkLog = nullptr;
    QWidget* pnlSrc = nullptr;
    QRadioButton* optSrcAll = nullptr;
    QRadioButton* optSrcSpec = nullptr;
    QComboBox* cmbSrc = nullptr;
    QPushButton* btnSrcSel = nullptr;
    QWidget* pnlInfo = nullptr;
    QCheckBox* chkInfoAll = nullptr;
    // 情報, 警告, エラー, 成功の監査, 失敗の監査
    QCheckBox* chkTypes[5] = {};
  };

  void UpdateFileControls();
  void UpdateHeldEventControls();
  void UpdateControls();
  void FillHeldEvents();
  void HoldFiles();
  void HoldAllFiles();
  void ReleaseFiles();
  void ReleaseAllFiles();
  void ReleaseEvents();
  void ReleaseAllEvents();
  void btnToHoldEventClick();
  void BlockClick(Block& b);
  void SourceSelect(Block& b);

  QTabWidget* PageMonList = nullptr;
  QWidget* tabFileMsg = nullptr;
  QWidget* tabEvent = nullptr;
  QWidget* tabEventHold = nullptr;
  QTreeWidget* lvHoldFile = nullptr;
  QTreeWidget* lvReleaseFile = nullptr;
  QTreeWidget* lvHoldEvent = nullptr;
  QPushButton* btnAllHold = nullptr;
  QPushButton* btnHold = nullptr;
  QPushButton* btnRelease = nullptr;
  QPushButton* btnAllRelease = nullptr;
  QAction* pmnuHold = nullptr;
  QAction* pmnuAllHold = nullptr;
  QAction* pmnuRelease = nullptr;
  QAction* pmnuAllRelease = nullptr;
  QPushButton* btnEvRelease = nullptr;
  QPushButton* btnAllEvRelease = nullptr;
  QAction* pmnuEvRelease = nullptr;
  QAction* pmnuAllEvRelease = nullptr;
  QPushButton* btnToHoldSet = nullptr;
  QPushButton* btnToHoldList = nullptr;
  QPushButton* btnToHoldEvent = nullptr;
  QPushButton* btnClose = nullptr;
  Block Appli, Security, System;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Build();
  void BuildBlock(Block& b, QWidget* parent, const char* log, const char* name, const char* caption);
  void ShowEventPage(QWidget* page);
  void ClearHeldEvents();
  static KorHoldEventInfo* RowRecord(class QTreeWidgetItem* row);

  TKorvEventLog eventLog_;
  bool running_ = false;
  bool shownOnce_ = false;
  int sortColumn_[3] = {0, 0, 0};
  bool ascending_[3] = {true, true, true};
};

class TfmSourceList : public QDialog {
  Q_OBJECT
 public:
  TfmSourceList(QWidget* owner, std::string logName, TKorvEventLog& eventLog);
  void btnOkClick();

  std::vector<std::string> Result;
  QTreeWidget* lvSourceList = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::string logName_;
  TKorvEventLog& eventLog_;
  int sortColumn_ = 0;
  bool ascending_ = true;
};

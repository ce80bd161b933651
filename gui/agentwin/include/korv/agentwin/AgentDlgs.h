// The message agent window's dialogs: one agent function with its ordered
// server places (TfmAgentProp), one server place (TfmAgentSrv), the
// conditions on a received subject (TfmAgentFilter) and the question on the
// resend interval (TfmCnfIval).
#pragma once

#include <QDialog>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "envdata/agent.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QWidget;

class TfmAgentSrv : public QDialog {
  Q_OBJECT
 public:
  TfmAgentSrv(QWidget* owner, TKorvAgentHost* host);
  std::string OwnAddr, OwnNumber;  // set by the caller

  QLineEdit* edtPlace = nullptr;
  QRadioButton* rbNetwork = nullptr;
  QRadioButton* rbLine = nullptr;
  QRadioButton* rbMail = nullptr;
  QPushButton* btnOK = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OkClick();
  TKorvAgentHost* host_;
};

class TfmAgentProp : public QDialog {
  Q_OBJECT
 public:
  TfmAgentProp(QWidget* owner, TKorvAgentItem* item);
  std::string OwnAddr, OwnNumber;  // set by the caller
  TKorvAgentItem& Clone() { return *clone_; }

  QLineEdit* edtFunction = nullptr;
  QCheckBox* chkUseAgent = nullptr;
  QWidget* pnlHosts = nullptr;
  QTreeWidget* lvHosts = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnProp = nullptr;
  QPushButton* btnUpItem = nullptr;
  QPushButton* btnDownItem = nullptr;
  QPushButton* btnOK = nullptr;

  void OnAddItem();
  void OnDeleteItem();
  void OnPropItem();
  void MoveItem(int by);
  // Runs the server dialog (tests replace it to drive the dialog).
  std::function<int(TfmAgentSrv&)> RunSrvDialog;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowHostRow(int row);
  void SetHostButtons();
  void OkClick();
  TKorvAgentItem* item_;
  std::unique_ptr<TKorvAgentItem> clone_;
};

class TfmAgentFilter : public QDialog {
  Q_OBJECT
 public:
  explicit TfmAgentFilter(QWidget* owner);
  // Set before showing; the list is rebuilt on "設定".
  std::vector<std::unique_ptr<TKorvAgentFilter>>* Filters = nullptr;
  int FilterType = 1;

  std::array<QLineEdit*, 5> edtCond{};
  std::array<QComboBox*, 5> cmbKind{};
  QRadioButton* rbAll = nullptr;
  QRadioButton* rbAny = nullptr;
  QRadioButton* rbNone = nullptr;
  QPushButton* btnOK = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OkClick();
};

class TfmCnfIval : public QDialog {
  Q_OBJECT
 public:
  TfmCnfIval(QWidget* owner, const QString& interval, bool& showAgain);
  QCheckBox* chkNoMore = nullptr;
  QPushButton* btnOK = nullptr;

 private:
  bool& showAgain_;
};

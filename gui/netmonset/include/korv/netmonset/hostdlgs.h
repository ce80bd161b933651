// The host editor's small dialogs: host filter, a host name typed by hand,
// and the host search that picks the parent node.
#pragma once

#include <QDialog>
#include <string>

#include "NetMonDat.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace netmonset {

// Rows of a report list sorted by one column's text (locale order, case
// counts); stable, so equal rows keep their order.
void SortRows(QTreeWidget* list, int column, bool ascending);
// A header click: the same column turns the direction, another sorts ascending.
void ClickSort(QTreeWidget* list, int column, int& sortColumn, bool& ascending);
// text occurs in field (case counts; an empty text never occurs).
bool Contains(const std::string& field, const std::string& text);

}  // namespace netmonset

class TfmHFilter : public QDialog {
  Q_OBJECT
 public:
  explicit TfmHFilter(QWidget* owner = nullptr);
  int exec() override;
  bool FilterOn = false;
  std::string FilterText;

  void FormShow();
  void OnFilterItem();
  void btnOkClick();

  QRadioButton* optFilterOff;
  QRadioButton* optFilterOn;
  QLineEdit* edtFilter;
  QLabel* lblContains;
  QPushButton* btnOk;
  QPushButton* btnCancel;
};

class TfmHostName : public QDialog {
  Q_OBJECT
 public:
  explicit TfmHostName(QWidget* owner = nullptr);
  int exec() override;
  std::string HostName;

  void FormShow();
  void btnOkClick();

  QLineEdit* edtHostName;
  QPushButton* btnOk;
  QPushButton* btnCancel;
};

// Hosts handed to the search dialog and the host chosen there.
struct TNetMonHostList {
  TKorvNMonGroup Hosts;  // only its list of hosts is used
  std::string HostName;
  std::string IPAddress;
};

class TfmSearchHost : public QDialog {
  Q_OBJECT
 public:
  TfmSearchHost(QWidget* owner, TNetMonHostList* list);
  int exec() override;
  bool IsOKind = false;

  void FormShow();
  void LoadSegmentList();
  void UpdateControls();
  void Search();
  void btnOKClick();

  QLineEdit* edtHostName;
  QComboBox* cmbHostName;
  QLineEdit* edtIPAddr;
  QComboBox* cmbIPAddr;
  QComboBox* cmbSegmentList;
  QComboBox* cmbSegment;
  QLabel* lblSegment;
  QLabel* lblCondition;
  QComboBox* cmbCondition;
  QPushButton* btnSearch;
  QTreeWidget* lvHostList;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  TNetMonHostList* list_;
  int sortColumn_ = 0;
  bool ascending_ = true;
};

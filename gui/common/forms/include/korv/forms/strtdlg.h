// The service start options dialog, shared by the main window and the
// service start tool.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>
#include <string>

class TKorvGroupList;

// "サービスの起動": the group the service starts with and whether pending
// notifications are cancelled. Result text: group ID (or empty), ",", "1"/"0".
class TfmStrtDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TfmStrtDlg(QWidget* owner);
  ~TfmStrtDlg() override;

  // Reads the groups (their error passes to the caller: the dialog must
  // not come up then). Run by the first show when the caller did not.
  void FormShow();
  void chkDefaultClick();
  void chkSpecifyClick();
  void btnOkClick();

  // In: a group ID to preselect. Out after OK: the result text.
  std::string Selection;

  QCheckBox* chkDefault = nullptr;
  QCheckBox* chkSpecify = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QTreeWidget* lvGroup = nullptr;
  QCheckBox* chkCanData = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<TKorvGroupList> groups_;
  bool shown_ = false;
};


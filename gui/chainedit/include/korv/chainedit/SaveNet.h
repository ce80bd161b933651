// The save dialog of a new net: asks for the net ID and the comment, shows
// the nets the group already has, and writes the net under the new ID with
// its own calendar and schedule.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class TKorvNet;

class TfmSaveNet : public QDialog {
  Q_OBJECT
 public:
  TfmSaveNet(QWidget* owner, std::string groupId, TKorvNet* net);

  void FormCreate();
  void OnOk();
  void FillNetList();
  bool CheckInput();

  std::string GroupId;
  TKorvNet* Net;

  QLineEdit* edtID = nullptr;
  QLineEdit* edtComment = nullptr;
  QTreeWidget* lvNet = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
};

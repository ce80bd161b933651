// The own net setting of one notification occasion: nets, notify ID, user
// information and the net message settings of a scratch block.
#pragma once

#include <QString>

#include "korv/mondlg/okdialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class TKorvNotifyCmn;

class TfmLevNet : public QDialog {
  Q_OBJECT
 public:
  TfmLevNet(QWidget* owner, const QString& caption, TKorvNotifyCmn* block);

  void FormShow();
  void btnOKClick();
  void optUserInfoType();

  QLabel* lbLevName = nullptr;
  QLineEdit* edtNetID = nullptr;
  QPushButton* btnNetList = nullptr;
  QLineEdit* edtNetNotifyID = nullptr;
  QLineEdit* edtUserInfo = nullptr;
  QPushButton* btnNetUserFile = nullptr;
  QRadioButton* optUIFile = nullptr;
  QRadioButton* optUIStr = nullptr;
  QPushButton* btnSetMsg = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvNotifyCmn* block_;
};

namespace diskgrped {
// The n-th occasion in the order the pages walk them (threshold, level 3,
// level 2, level 1, each reach then return) as its block index.
int WalkToBlock(int walk);
// The occasion tabs of a notification page ("しきい値", "ﾚﾍﾞﾙ3" ... "ﾚﾍﾞﾙ1"),
// each with its reach and return box, radio buttons and own-setting button,
// named tabPrefix + level and "cbx"/"opt"/"btn" + prefix + level + Rch/Rtn.
void BuildOccasionTabs(QTabWidget* page, const char* tabPrefix, const char* prefix, const QString& eachText,
                       QWidget* tabs[4], QCheckBox* boxes[8], QRadioButton* def[8], QRadioButton* each[8],
                       QPushButton* buttons[8]);
// The checks the page and the dialog share on the net fields: false after
// the warning, with the focus on the field.
bool CheckNetIds(QLineEdit* edtNetID);
bool CheckNotifyId(QLineEdit* edtNetNotifyID);
bool CheckUserInfoFile(QLineEdit* edtUserInfo);
}  // namespace diskgrped

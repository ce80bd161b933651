// One dial restriction rule: the nets, notification IDs and priorities it
// covers and its own frequency condition. Edits the library's rule in
// place; a new rule is created and added to the set only on OK.
#pragma once

#include <QDialog>

#include <string_view>

#include "envdata/diallimit.h"

struct KorvDlimRule;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfmNotifyIdDlg : public QDialog {
  Q_OBJECT
 public:
  // rule null: a new rule.
  TfmNotifyIdDlg(QWidget* owner, TKorvDialLimit* dialLimit, KorvDlimRule* rule);

  // The edited rule; after OK on a new rule the one created.
  KorvDlimRule* Rule() const { return rule_; }
  void btnOKClick();
  void chkLimitCondClick();
  bool CheckInput();
  static bool CheckNetIdItem(std::string_view item);
  static bool CheckNotifyIdItem(std::string_view item);

  QLineEdit* edtComment = nullptr;
  QLineEdit* edtLimitNid = nullptr;
  QLineEdit* edtLimitNotifyId = nullptr;
  QCheckBox* chkLimitAp[5] = {};
  QCheckBox* chkLimitCond = nullptr;
  QLabel* lblRuleSec = nullptr;
  QLineEdit* edtRuleSec = nullptr;
  QLabel* lblRuleCount = nullptr;
  QLineEdit* edtRuleCount = nullptr;
  QCheckBox* chkCountRestricted = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void UpdateCondControls();
  TKorvDialLimit* dialLimit_;
  KorvDlimRule* rule_;
};

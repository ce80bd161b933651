// The own patrol-lamp setting of one notification occasion: the lamp
// action, the automatic switch-off and the relays. The lamp's connection
// stays the group's.
#pragma once

#include <string>

#include "korv/mondlg/okdialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QWidget;
class TKorvDiskNotifyInfo;

namespace diskgrped {
// Ticks the relay boxes from a stored list: 0 ticks "全て", 1 to 16 their
// relay, other numbers nothing; an item that is no whole number ends the
// reading there.
void ShowRelayList(const std::string& relayNo, QCheckBox* all, QCheckBox* const relays[16]);
// "0" with "全て" ticked, else the ticked numbers in ascending order.
std::string RelayListOf(const QCheckBox* all, const QCheckBox* const relays[16]);
bool AnyRelayTicked(const QCheckBox* all, const QCheckBox* const relays[16]);
// The interval text: digits only, 1 to 300.
bool IsValidAutoOffText(const QString& text);
}  // namespace diskgrped

class TfmLevRly : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmLevRly(QWidget* owner, TKorvDiskNotifyInfo* level);

  void FormShow();
  bool CheckInput() override;
  void StoreInput() override;
  void OnSwitchType();
  void chkPlampRelayAllClick();

  QLabel* lbLevName = nullptr;
  QRadioButton* optPlampOn = nullptr;
  QRadioButton* optPlampOff = nullptr;
  QRadioButton* optPlampOnOff = nullptr;
  QCheckBox* chkPlampAutoOff = nullptr;
  QLineEdit* edtPlampAutoOffInterval = nullptr;
  QSpinBox* udPlampAutoOffInterval = nullptr;
  QLabel* lbAutoOff = nullptr;
  QCheckBox* chkPlampRelayAll = nullptr;
  QWidget* pnlPlampRelay = nullptr;
  QCheckBox* chkRelay[16] = {};

 private:
  TKorvDiskNotifyInfo* level_;
};

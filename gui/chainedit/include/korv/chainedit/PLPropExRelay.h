// The control-method dialog of the lamps switched by relay number: the
// action, the relays, the relay kind and the automatic switch-off. It works
// on a copy of the item and hands back only what it sets.
#pragma once

#include <memory>
#include <string>

#include "korv/chainedit/PLPropExNH.h"

class QCheckBox;
class QRadioButton;
class QWidget;

class TfmPLPropExRelay : public PLActionForm {
  Q_OBJECT
 public:
  TfmPLPropExRelay(QWidget* owner, TKorvNetItemPLanp* item);
  ~TfmPLPropExRelay() override;

  void FormCreate();
  void UpdateControls();
  bool CheckInput();
  void btnRelayCorpClick();
  void btnOkClick();

  std::unique_ptr<TKorvNetItemPLanp> WorkItem;

  QRadioButton* optOn = nullptr;
  QRadioButton* optOff = nullptr;
  QRadioButton* optOnOff = nullptr;
  QCheckBox* chkRelayAll = nullptr;
  QWidget* pnlRelayNo = nullptr;
  QCheckBox* chkRelay[16] = {};
  QPushButton* btnRelayCorp = nullptr;
  QCheckBox* chkAsync = nullptr;
  QCheckBox* chkAutoOff = nullptr;
  QGroupBox* grpAutoOff = nullptr;
  QLabel* lbAutoOffTime = nullptr;
  QLineEdit* edtAutoOffTime = nullptr;
  TKorvUpDown* udAutoOffTime = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvNetItemPLanp* item_;
};

// The relay boxes of a relay list: entries 1 to 16 checked, "0" the whole
// list (returned), other entries ignored; a non-number raises when strict
// and is ignored otherwise.
bool CheckRelayBoxes(const std::string& relayList, QCheckBox* const boxes[16], bool strict);
// The checked boxes' numbers ascending, joined by ",".
std::string CheckedRelayList(QCheckBox* const boxes[16]);

// The control-method dialog of the ISA signal light.
#pragma once

#include "korv/chainedit/PLPropExNH.h"

class TfmPLPropExIsa : public TKorvLampColourForm {
  Q_OBJECT
 public:
  TfmPLPropExIsa(QWidget* owner, TKorvNetItemPLanp* item) : TKorvLampColourForm(owner, item, true) {}
};

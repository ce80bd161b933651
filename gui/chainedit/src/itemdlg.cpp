#include "korv/chainedit/itemdlg.h"

#include <typeinfo>

#include "korv/chainedit/CmdProp.h"
#include "netdat.h"

bool HasItemDialog(const TKorvNetItem& item) { return typeid(item) == typeid(TKorvNetItemCmd); }

bool OpenItemDialog(QWidget* owner, TKorvNetItem* item, const TKorvItemDialogContext& /*context*/) {
  if (item == nullptr) return false;
  if (typeid(*item) == typeid(TKorvNetItemCmd)) {
    TfmCmdProp dlg(owner, static_cast<TKorvNetItemCmd*>(item));
    return dlg.exec() == QDialog::Accepted;
  }
  return false;
}

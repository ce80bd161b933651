/*
 * Maps a net item to its property dialog and runs that dialog modally. The item's exact dynamic
 * class picks the dialog, which receives the item itself and, for most kinds, the IDs of the net
 * and group being edited. The two functions hold separate lists of the same classes, so a new item
 * kind with a dialog must be entered in both.
 */
#include "korv/chainedit/itemdlg.h"

#include <typeinfo>

#include "korv/chainedit/BoardProp.h"
#include "korv/chainedit/CmdProp.h"
#include "korv/chainedit/DTopProp.h"
#include "korv/chainedit/MConfProp.h"
#include "korv/chainedit/MailGrpProp.h"
#include "korv/chainedit/PLProp.h"
#include "korv/chainedit/PLPropEx.h"
#include "korv/chainedit/defNet.h"
#include "korv/chainedit/SipIMGrpProp.h"
#include "korv/chainedit/WebProp.h"
#include "netdat.h"

// Compares exact classes: a class derived from one of these does not match and needs its own
// entry.
bool HasItemDialog(const TKorvNetItem& item) {
  return typeid(item) == typeid(TKorvNetItemCmd) || typeid(item) == typeid(TKorvNetItemMailConfirm) ||
         typeid(item) == typeid(TKorvNetItemMailGroup) || typeid(item) == typeid(TKorvNetItemSipImGroup) ||
         typeid(item) == typeid(TKorvNetItemWeb) || typeid(item) == typeid(TKorvNetItemPLanp) ||
         typeid(item) == typeid(TKorvNetItemBoard) || typeid(item) == typeid(TKorvNetItemDesktop);
}

// True only when the dialog was accepted. False covers a cancelled dialog, a null item and a kind
// without a dialog; HasItemDialog tells the last case apart.
bool OpenItemDialog(QWidget* owner, TKorvNetItem* item, const TKorvItemDialogContext& context) {
  // Must precede the comparisons, since typeid on a dereferenced null pointer throws
  // std::bad_typeid.
  if (item == nullptr) return false;
  if (typeid(*item) == typeid(TKorvNetItemCmd)) {
    // The exact type match above makes the static_cast valid; the same holds in each branch below.
    TfmCmdProp dlg(owner, static_cast<TKorvNetItemCmd*>(item));
    return dlg.exec() == QDialog::Accepted;
  }
  if (typeid(*item) == typeid(TKorvNetItemMailConfirm)) {
    TfmMConfProp dlg(owner, &context.MailDestinations, static_cast<TKorvNetItemMailConfirm*>(item));
    // The IDs are set after construction, so the dialog's constructor cannot use them; they are in
    // place before exec.
    dlg.NetId = context.NetId;
    dlg.GroupId = context.GroupId;
    return dlg.exec() == QDialog::Accepted;
  }
  if (typeid(*item) == typeid(TKorvNetItemMailGroup)) {
    TfmMailGrp dlg(owner, context.UserGroups, static_cast<TKorvNetItemMailGroup*>(item));
    dlg.NetId = context.NetId;
    dlg.GroupId = context.GroupId;
    return dlg.exec() == QDialog::Accepted;
  }
  if (typeid(*item) == typeid(TKorvNetItemSipImGroup)) {
    TfmSipIMGrp dlg(owner, context.UserGroups, static_cast<TKorvNetItemSipImGroup*>(item));
    dlg.NetId = context.NetId;
    dlg.GroupId = context.GroupId;
    return dlg.exec() == QDialog::Accepted;
  }
  if (typeid(*item) == typeid(TKorvNetItemWeb)) {
    TfmWebProp dlg(owner, static_cast<TKorvNetItemWeb*>(item));
    dlg.NetId = context.NetId;
    dlg.GroupId = context.GroupId;
    return dlg.exec() == QDialog::Accepted;
  }
  if (typeid(*item) == typeid(TKorvNetItemDesktop)) {
    TfmDesktop dlg(owner, static_cast<TKorvNetItemDesktop*>(item));
    dlg.NetId = context.NetId;
    dlg.GroupId = context.GroupId;
    return dlg.exec() == QDialog::Accepted;
  }
  if (typeid(*item) == typeid(TKorvNetItemBoard)) {
    TfmBoardProp dlg(owner, static_cast<TKorvNetItemBoard*>(item));
    dlg.NetId = context.NetId;
    dlg.GroupId = context.GroupId;
    return dlg.exec() == QDialog::Accepted;
  }
  if (typeid(*item) == typeid(TKorvNetItemPLanp)) {
    auto* lamp = static_cast<TKorvNetItemPLanp*>(item);
    // One lamp class has two dialogs, and the setting is asked at each opening.
    if (TfmDefNet::UseOldPatrolLampDialog()) {
      TfmPLProp dlg(owner, lamp);
      dlg.NetId = context.NetId;
      dlg.GroupId = context.GroupId;
      return dlg.exec() == QDialog::Accepted;
    }
    TfmPLPropEx dlg(owner, lamp);
    dlg.NetId = context.NetId;
    dlg.GroupId = context.GroupId;
    return dlg.exec() == QDialog::Accepted;
  }
  return false;
}

// The trap list's group copy dialog.
#include "korv/traplist/snmpmoncopy.h"

#include "SnmpMonDat.h"
#include "korv/mondlg/grouplist.h"

// Sets the trap monitor's caption, lock prefix and dialog name, and leaves the building of the
// dialog to MakeMonGroupCopy, instantiated for the trap group list.
std::unique_ptr<TfmMonCopy> MakeSnmpMonCopy(QWidget* owner, const QString& sourceName, const std::string& folder) {
  TKorvMonCopyKind kind;
  kind.caption = QString::fromUtf8("SNMP監視のコピー");
  kind.colonCaptions = true;
  kind.lockPrefix = std::string(kSnmpMonGrpLockPrefix);
  return MakeMonGroupCopy<TKorvSnmpMonGrpList>(owner, sourceName, folder, std::move(kind), "fmSnmpMonCopy");
}

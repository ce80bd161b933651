// The trap list's group copy dialog.
#include "korv/traplist/snmpmoncopy.h"

#include "SnmpMonDat.h"

std::unique_ptr<TfmMonCopy> MakeSnmpMonCopy(QWidget* owner, const QString& sourceName, const std::string& folder) {
  TKorvMonCopyKind kind;
  kind.caption = QString::fromUtf8("SNMP監視のコピー");
  kind.colonCaptions = true;
  kind.lockPrefix = std::string(kSnmpMonGrpLockPrefix);
  SetCopyGroupList<TKorvSnmpMonGrpList>(kind, folder);
  auto dlg = std::make_unique<TfmMonCopy>(owner, sourceName, std::move(kind));
  dlg->setObjectName("fmSnmpMonCopy");
  return dlg;
}

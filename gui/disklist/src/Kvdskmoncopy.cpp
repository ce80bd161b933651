// The copy dialog of the disk monitor list.
#include "korv/disklist/Kvdskmon.h"

namespace {

// Supplies what the shared copy dialog needs for disk groups: caption, lock prefix, lookup by name
// and the copy itself. Both callbacks hold their own copy of the folder path and load a new list
// per call, so they work from the file, not the window's list.
TKorvMonCopyKind DiskcapMonCopyKind(const std::string& folder) {
  TKorvMonCopyKind kind;
  kind.caption = QString::fromUtf8("ディスク容量監視のコピー");
  kind.lockPrefix = std::string(kDiskcapMonGrpLockPrefix);
  kind.findSection = [folder](const std::string& id) {
    TKorvDiskcapmonGrpList list(folder);
    list.LoadCommonSettings();
    const TKorvDiskcapmonGrpVItem* row = list.FindById(id);
    // An empty string means that no group has this name.
    return row ? row->Section : std::string();
  };
  kind.copy = [folder](const std::string& from, const std::string& to) {
    TKorvDiskcapmonGrpList list(folder);
    list.LoadCommonSettings();
    list.CopyGroup(from, to);
  };
  return kind;
}

}  // namespace

TfmDskmonCopy::TfmDskmonCopy(QWidget* owner, const QString& sourceName, std::string folder)
    : TfmMonCopy(owner, sourceName, DiskcapMonCopyKind(folder)) {
  setObjectName("fmDskmonCopy");
}

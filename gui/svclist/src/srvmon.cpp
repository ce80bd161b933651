// The service monitor list window.
#include "korv/svclist/srvmon.h"

#include "SrvMonDat.h"
#include "korv/mondlg/outputname.h"

namespace {

// Describes service monitoring to the general group list window: SrvMonKind fills a record with
// captions, file names and callbacks, and the constructor hands it to TfmMonGroupList, which does
// the work. MakeSrvmonCopy does the same for the copy dialog and is itself one of the callbacks.
QString U(const char* s) { return QString::fromUtf8(s); }

std::string OutputKey() { return std::string(kKorvRootKey) + "\\Setting\\Other\\SrvcMon"; }
constexpr char kOutputDefault[] = "サービス監視.txt";

TKorvMonGroupListKind SrvMonKind() {
  TKorvMonGroupListKind k;
  k.objectName = "fmSrvMon";
  k.title = U("ｻｰﾋﾞｽの監視");
  k.columns = {{U("名称"), 110},
               {U("説明"), 200},
               {U("監視方法"), 60, [](const TKorvMonGroupRow& row) {
                  return U(SrvMonTypeColumnText(static_cast<const TKorvSrvmonGrpVItem&>(row).MonType));
                }}};
  k.outputButton = U("一覧出力(&O)");
  k.outputKey = OutputKey();
  k.outputDefault = kOutputDefault;
  k.writeListing = [](TKorvMonGroupFile& list, const std::string& path) {
    static_cast<TKorvSrvmonGrpList&>(list).WriteListing(path);
  };
  k.editor = kSrvGroupEditor;
  k.lockPrefix = std::string(kSrvMonGrpLockPrefix);
  k.propertiesCaption = U("サービス監視のプロパティ");
  k.calendarFile = std::string(kSrvMonCalendarFile);
  k.scheduleFile = std::string(kSrvMonScheduleFile);
  k.scheduleTitle = U("サービス監視全般");
  k.commonRecord = &kSrvMonCmnRecord;
  // The casts in the column callback, writeListing and GroupList rely on this type. Returning
  // another list class here would make them invalid.
  k.open = [] { return std::make_unique<TKorvSrvmonGrpList>(SrvMonDataDir()); };
  k.copy = &MakeSrvmonCopy;
  return k;
}

}  // namespace

TfmSrvMon::TfmSrvMon() : TfmMonGroupList(SrvMonKind()) {}

TKorvSrvmonGrpList* TfmSrvMon::GroupList() const { return static_cast<TKorvSrvmonGrpList*>(File()); }

void TfmSrvMon::KindSettings(TKorvMonKindSettings& s) {
  // The settings get pointers into the open list, so whatever is written through them lands in its
  // fields. They hold only while that list exists, and GroupList must not be null here.
  s.Watch.MonitorInterval = &GroupList()->MonitorInterval;
  s.Watch.MonWaitTime = &GroupList()->MonWaitTime;
  s.Watch.Service = true;
}

// Uses the same key and default as the window's own output settings, so both propose the same
// name.
std::string TfmSrvMon::GetOutputFileName() { return korv::mondlg::ReadOutputFileName(OutputKey(), kOutputDefault); }

std::unique_ptr<TfmMonCopy> MakeSrvmonCopy(QWidget* owner, const QString& sourceName, const std::string& folder) {
  TKorvMonCopyKind kind;
  kind.caption = U("サービス監視のコピー");
  kind.lockPrefix = std::string(kSrvMonGrpLockPrefix);
  return MakeMonGroupCopy<TKorvSrvmonGrpList>(owner, sourceName, folder, std::move(kind), "fmSrvmonCopy");
}

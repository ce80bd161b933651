// The trap monitor list window.
#include "korv/traplist/snmpmon.h"

#include "SnmpMonDat.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/outputname.h"
#include "korv/traplist/snmpmoncopy.h"
#include "korvdat.h"

namespace {

// Gives the shared group list window what is particular to SNMP traps: a kind record at
// construction, and the trap fields and closing check of the properties dialog through
// KindSettings. Start-up runs the base class first and then asks for the trap service. Closing
// goes through done, which checks the settings unless there is no list or the properties were
// already opened from this window.
QString U(const char* s) { return QString::fromUtf8(s); }

std::string OutputKey() { return std::string(kKorvRootKey) + "\\Setting\\Other\\SnmpMon"; }
constexpr char kOutputDefault[] = "SNMPﾄﾗｯﾌﾟ監視.txt";

TKorvMonGroupListKind SnmpMonKind() {
  TKorvMonGroupListKind k;
  k.objectName = "fmSnmpMon";
  k.title = U("SNMP ﾄﾗｯﾌﾟ監視");
  k.columns = {{U("名称"), 130}, {U("説明"), 230}};
  k.outputButton = U("一覧出力");
  k.outputKey = OutputKey();
  k.outputDefault = kOutputDefault;
  k.writeListing = [](TKorvMonGroupFile& list, const std::string& path) {
    // The cast holds because open, set below, makes this type of list.
    static_cast<TKorvSnmpMonGrpList&>(list).WriteListing(path);
  };
  k.editor = kTrapGroupEditor;
  k.lockPrefix = std::string(kSnmpMonGrpLockPrefix);
  k.propertiesCaption = U("SNMP ﾄﾗｯﾌﾟ監視のﾌﾟﾛﾊﾟﾃｨ");
  k.calendarFile = std::string(kSnmpMonCalendarFile);
  k.scheduleFile = std::string(kSnmpMonScheduleFile);
  k.scheduleTitle = U("SNMP ﾄﾗｯﾌﾟ監視全般");
  k.commonRecord = &kSnmpMonCmnRecord;
  k.open = [] { return std::make_unique<TKorvSnmpMonGrpList>(TKorvRegDat::GetSnmpMonDir()); };
  k.copy = &MakeSnmpMonCopy;
  return k;
}

}  // namespace

TfmSnmpMon::TfmSnmpMon() : TfmMonGroupList(SnmpMonKind()) {}

TKorvSnmpMonGrpList* TfmSnmpMon::GroupList() const { return static_cast<TKorvSnmpMonGrpList*>(File()); }

bool TfmSnmpMon::FormCreate() {
  if (!TfmMonGroupList::FormCreate()) return false;
  TKorvSnmpTrapService svc;
  // A failed query and start type 4, disabled, end in the same warning.
  if (!QuerySnmpTrapService(svc, Control) || svc.StartType == 4) {
    ShowWarningMessage(U("SNMP Trap サービスが無効またはインストールされていないため\n"
                         "SNMPトラップ監視機能は使用できません。\n\n"
                         "無効に設定している場合は、自動または手動に設定してください。\n"
                         "インストールしていない場合は、インストールしてください。\n"));
    return false;
  }
  return true;
}

// Needs a list. Its fields are passed by address, so the list must outlive the settings.
void TfmSnmpMon::KindSettings(TKorvMonKindSettings& s) {
  TKorvSnmpMonGrpList* list = GroupList();
  s.Trap.NoAutoStart = &list->NoAutoStart;
  s.Trap.MonitorInterval = &list->MonitorInterval;
  s.Trap.NoNotify = &list->NoNotify;
  s.Trap.MessageForStop = &list->MessageForStop;
  s.Trap.NoLimitation = &list->NoLimitation;
  s.CloseCheck = [this, list](QWidget* owner) {
    // Reads the list when the check runs, so it sees values changed after this set-up.
    return CheckSnmpTrapSettings(owner, list->Count(), list->NoNotify, list->NoAutoStart, Control);
  };
}

void TfmSnmpMon::btnMonPropClick() {
  if (!GroupList()) return;
  TfmMonGroupList::btnMonPropClick();
  // Set however the dialog was ended, a cancel included.
  propsShown_ = true;
}

bool TfmSnmpMon::MayClose() {
  TKorvSnmpMonGrpList* list = GroupList();
  if (propsShown_ || !list) return true;
  return CheckSnmpTrapSettings(this, list->Count(), list->NoNotify, list->NoAutoStart, Control);
}

void TfmSnmpMon::done(int result) {
  // Every way of closing (the button, Esc, the frame) passes the check;
  // a failed one opens the properties instead.
  if (!MayClose()) {
    // The window stays open, but propsShown_ is now true, so the next attempt closes it without a
    // check.
    btnMonPropClick();
    return;
  }
  QDialog::done(result);
}

std::string TfmSnmpMon::GetOutputFileName() { return korv::mondlg::ReadOutputFileName(OutputKey(), kOutputDefault); }

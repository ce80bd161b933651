// Rows of the cancel page from the records notifyinfolib hands out.
#include <cstdio>
#include <cstring>

#include "korvrecords/textfield.h"
#include "korv/opconsole/HostEdit.h"
#include "notifyinfolib.h"

using namespace korv::opconsole;

namespace {

// A field of a listing record, cut at its zero or its end, in either stored form.
std::string Field(const char* p, size_t size) { return korv::records::ArrayText(p, size); }
#define FIELD(f) Field((f), sizeof(f))

const char* KindText(int32_t media) {
  switch (media) {
    case 0: return "電話";
    case 1: return "SMS";
    case 2: return "メール";
    case 3: return "FAX";
    case 5: return "エージェント";
    case 6: return "新デスクトップ通知";
    case 256: return "コマンド";
    case 257: return "パトランプ";
    default: return "";
  }
}

}  // namespace

namespace korv::opconsole {

CallOutRow RowFromRecord(const KorNotifyInfo& r, const std::string& serviceGroup) {
  CallOutRow row;
  char date[64];
  std::snprintf(date, sizeof date, "%u年%u月%u日%u時%u分", r.AcceptTime.wYear, r.AcceptTime.wMonth, r.AcceptTime.wDay,
                r.AcceptTime.wHour, r.AcceptTime.wMinute);
  row.date = date;
  row.sequence = r.SequenceNo;
  row.rawNotifyId = FIELD(r.NotifyId);
  row.notifyId = row.rawNotifyId.empty() ? " " : row.rawNotifyId;
  row.decided = r.DestDecided;
  row.direct = r.DirectNotify;
  row.media = r.Media;
  row.fromNetMonitor = r.NotificationFromNMon;
  const bool fromNMon = r.NotificationFromNMon == 1;
  if (r.DestDecided == 0) {
    row.kind = row.destination = "*起動時決定";
  } else if (r.DirectNotify == NOTIFYINF_NET) {
    row.kind = "連絡網";
    row.destination = FIELD(r.Target.Net.NetId);
  } else {
    row.kind = r.Media == 6 && fromNMon ? "" : KindText(r.Media);
    switch (r.Media) {
      case 0:
      case 1:
      case 2:
      case 3: row.destination = FIELD(r.Target.Text); break;
      case 5:
        row.destination = FIELD(r.Target.Agent.LineNum);
        if (row.destination.empty()) row.destination = "NET:" + TrimBlanks(FIELD(r.Target.Agent.NAddr));
        break;
      case 256: row.destination = LowerCommandHead(FIELD(r.Target.Text)); break;
      case 257: row.destination = r.Target.Lamp.Remote == 1 ? FIELD(r.Target.Lamp.Addr) : "local"; break;
      default: break;
    }
    if (r.DirectNotify == NOTIFYINF_USER && !fromNMon) row.destination = FIELD(r.Target.Indirect.User);
  }
  if (r.DirectNotify == NOTIFYINF_NET) {
    row.netGroupId = FIELD(r.Target.Net.NetGrpID);
    row.netGroupGiven = r.Target.Net.SpecNetGrpID;
  }
  if (r.DirectNotify == NOTIFYINF_NET && r.Target.Net.SpecNetGrpID != 0) row.group = row.netGroupId;
  else row.group = serviceGroup;
  if (fromNMon) row.host = FIELD(r.HostNameFromNMon);
  return row;
}

}  // namespace korv::opconsole

std::vector<CallOutRow> TcHostEdit::LoadCallOuts(int count) {
  std::vector<CallOutRow> rows;
  const std::string group = IsServiceRunning() ? CurrentGroupIdText() : std::string();
  // The block of the last load is let go before a new one is taken.
  ReleaseCallOuts();
  callOutBlock_ = LoadSomeNotifyInf(static_cast<int16_t>(count));
  KorNotifyInfo* block = static_cast<KorNotifyInfo*>(callOutBlock_);
  for (KorNotifyInfo* r = block; r; r = NextKorNotifyInfo(block, r)) rows.push_back(RowFromRecord(*r, group));
  return rows;
}

void TcHostEdit::ReleaseCallOuts() {
  FreeNotifyInf(callOutBlock_);
  callOutBlock_ = nullptr;
}

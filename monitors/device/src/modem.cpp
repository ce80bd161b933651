#include <cstdio>

#include "korv/path.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korvdevmon/common.h"
#include "korvdevmon/kinds.h"
#include "korvdevmon/parallel.h"

namespace korv::devmon {

const char* ModemKind::LoadReason() const { return "モデム稼動監視定義の読み込み失敗"; }
const char* ModemKind::FirstCheckReason() const { return "モデム稼動状態の取得失敗"; }

std::unique_ptr<ModemEntry> ParseModemEntry(const std::string& line) {
  const auto f = SplitEntry(line);
  if (FieldInt(f, 0, 0) == 0) return nullptr;
  auto e = std::make_unique<ModemEntry>();
  e->firstNotify = FieldInt(f, 1, 0);
  const std::string port = Field(f, 2);
  if (port.rfind("IP4_", 0) == 0) e->portName = Cut(port, 31, "MODEM", "ComPortNo");
  else e->portName = "COM" + std::to_string(FieldInt(f, 2, 0));
  e->modemKind = FieldInt(f, 3, 1);
  e->direction = FieldInt(f, 4, 2);
  e->line = Cut(Field(f, 5), 259, "MODEM", "Line");
  e->prev = e->cur = -1;
  return e;
}

namespace {

std::string Shown(const ModemEntry& e) {
  return e.portName.rfind("IP4_", 0) == 0 ? e.portName.substr(4) : e.portName;
}
const char* KindWordOf(int k) {
  switch (k) {
    case 0: return "VOICE";
    case 1: return "COMM";
    case 2: case 4: return "TP";
    case 3: return "PBELL";
    default: return "********";
  }
}
const char* DirWordOf(int d) { return d == 0 ? "RECV" : d == 1 ? "SEND" : d == 2 ? "SENDRECV" : "********"; }
const char* KindTextOf(int k) {
  switch (k) {
    case 0: return "音声";
    case 1: return "通信";
    case 2: case 4: return "dezidi";
    case 3: return "SMS";
    default: return "********";
  }
}
const char* DirTextOf(int d) { return d == 0 ? "受信" : d == 1 ? "送信" : d == 2 ? "送受信" : "********"; }
std::string ErrorText(const ModemEntry& e) {
  switch (e.errorCode) {
    case 1: return "初期化エラー";
    case 2: return "入出力エラー";
    case 3: return "応答なし";
    case 4: return "不当な応答(" + e.response + ")";
    case 5: return "モデムなし";
    case 6: return "閉塞中";
    default: return "システムエラー";
  }
}

}  // namespace

std::string DescribeModem(const ModemEntry& e) {
  std::string s = Shown(e) + "," + KindTextOf(e.modemKind) + "," + DirTextOf(e.direction) + "," + e.line;
  if (e.cur == 1 || e.cur == -1) s += "," + ErrorText(e);
  return s;
}

int ModemKind::Load() {
  static const char* const kMe = "Get_ModemCheck_Parm";
  DevmonDebugLog("%s: Start.", kMe);
  if (LoadKindParm(DevMonDat(), Section(), parm) != 0) {
    DevmonDebugLog("%s: Monitering Modem Entry None(1).", kMe);
    return 1;
  }
  entries.clear();
  for (const auto& l : parm.entryLines)
    if (auto e = ParseModemEntry(l)) entries.push_back(std::move(e));
  if (entries.empty()) {
    DevmonDebugLog("%s: Monitoring Modem Entry None(2).", kMe);
    return 1;
  }
  return 0;
}

int ModemKind::Status(ModemEntry& e) {
  static const char* const kMe = "Get_Modem_Status";
  DevmonDebugLog("%s: Start. DEIVCE[%s] MODEM[%s] S/R[%s] LINE[%s]", kMe, e.portName.c_str(), KindWordOf(e.modemKind),
                 DirWordOf(e.direction), e.line.c_str());
  const std::string file = korv::path::Join(Proc().installPath, "service/DevMon_ModemInfo.dat");
  auto mutex = korv::NamedMutex::Create("Korvane_Modem_Status_Mutex");
  bool held = false;
  if (!mutex) {
    DevmonDebugLog("%s: Fail in CreateMutex(). Code = %d", kMe, errno);
  } else {
    const korv::WaitResult w = mutex->Lock(korv::kInfinite);
    held = w == korv::WaitResult::Signaled || w == korv::WaitResult::Abandoned;
    if (!held) {
      DevmonDebugLog("%s: Fail in WaitForSingleObject(). Code = %d", kMe, errno);
      mutex.reset();
    }
  }
  std::string detail;
  {
    korv::profile::ReadScope scope;
    const int status = korv::profile::ReadInt(file, e.portName, "Status", -255);
    if (status == 0 || status == 1) {
      e.cur = 0;
    } else if (status == 2) {
      e.cur = 1;
      e.errorCode = korv::profile::ReadInt(file, e.portName, "ErrorCode", 0);
      e.response = korv::profile::GetString(file, e.portName, "ResponseData", "", 128).text;
      detail = std::to_string(e.errorCode) + "<" + e.response + ">";
    } else if (status == -255) {
      e.cur = -1;
      e.errorCode = 5;
    } else {
      e.cur = -1;
    }
  }
  if (held) mutex->Unlock();
  DevmonDebugLog("%s: Completed. DEVICE[%s] MODEM[%s] S/R[%s] LINE[%s] STATUS[%d] ERRCODE[%s]", kMe,
                 e.portName.c_str(), KindWordOf(e.modemKind), DirWordOf(e.direction), e.line.c_str(), e.cur,
                 detail.c_str());
  return 0;
}

int ModemKind::Query(size_t i, const StopSignal&) { return Status(*entries[i]); }

int ModemKind::Parallel(const StopSignal& term) {
  DevmonDebugLog("%s: Start.", "ModemMon_Parallel");
  ParallelHooks h;
  h.tag = "Check_Exit_ModemMonThread";
  h.waitAtTerm = true;
  h.start = [&](size_t i, Job& job) {
    ModemEntry* e = entries[i].get();
    if (!job.StartWorker([this, e] { return Status(*e) == 0 ? 0 : 256; })) {
      DevmonDebugLog("%s: Fail in _beginthreadex(). errno(%d) LastError(%d)", "Execute_ModemMonThread", errno, errno);
      return false;
    }
    DevmonDebugLog("%s: Start Get Status Thread. ID[%zu]", "Execute_ModemMonThread", i);
    return true;
  };
  h.ended = [&](Job& job) {
    if (job.exitCode == 0) {
      HandleStateChange(*this, job.entry);
      return 0;
    }
    if (job.exitCode == 1) return 1;
    DevmonDebugLog("%s: Fail in Get Modem Status.", h.tag);
    return -256;
  };
  return RunParallelPass(entries.size(), parm.monitorCount, term, h);
}

std::string ModemKind::StatusValue(size_t i, unsigned long now) const {
  const ModemEntry& e = *entries[i];
  char buf[80];
  std::snprintf(buf, sizeof buf, "%d,%d,%d,%lu", e.cur, e.errorCode, e.down, now);
  return buf;
}

void ModemKind::TakeBack(size_t i, const StatusBack& b) {
  DevKind::TakeBack(i, b);
  entries[i]->errorCode = b.error;
}

void ModemKind::MessageLine(size_t i) {
  const ModemEntry& e = *entries[i];
  const std::string d = DescribeModem(e);
  DevmonMessageLog(e.cur == 0 ? 1130 : e.cur == 1 ? 1131 : 1132, d.c_str());
}

void ModemKind::Record(size_t i) {
  const ModemEntry& e = *entries[i];
  std::vector<std::string> f = {StateMark(e.cur), Shown(e), KindTextOf(e.modemKind), DirTextOf(e.direction), e.line};
  if (e.cur != 0) f.push_back(ErrorText(e));
  int err = 0;
  if (!WriteDevRecord("DevMn_Modem", f, 0, &err))
    DevmonDebugLog("%s: Fail in Write MServ Record. Code = %d", "Write_ModemRecord", err);
}

std::string ModemKind::Observation(size_t i) const {
  const ModemEntry& e = *entries[i];
  const char* mark = e.cur == 0 ? "○" : e.cur == 1 ? "×" : e.cur == -1 ? "△" : "";
  return std::string(mark) + ",Modem," + DescribeModem(e);
}

void ModemKind::NotifyStartLine(size_t i, const NotifyBlock& b, const std::string& tmpl) const {
  DevmonDebugLog("%s: Start. DEVICE[%s], NetID[%s], File[%s]", NotifyTag(), entries[i]->portName.c_str(),
                 b.netId.c_str(), tmpl.c_str());
}

}  // namespace korv::devmon

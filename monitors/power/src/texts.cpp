#include "korvpowermon/texts.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <vector>

#include "korvrecords/monstatus.h"
#include "korvstats/korvrecord.h"

namespace korv::powermon {

namespace {

const std::map<int, std::string>& Table() {
  static const std::map<int, std::string> t = {
      {101, "2100-I 稼動状況監視を開始します。"},
      {102, "2101-I 稼動状況監視を停止します。"},
      {103, "2102-E 稼動状況監視で異常が発生しました。"},
      {104, "2103-I [%s] %sの状態(%s)を検出しました。"},
      {105, "2104-I [%s] %sでCPU使用率(%d%%)が%s。"},
      {106, "2105-W [%s] %sのCPU使用率が取得できませんでした。"},
      {107, "2106-W [%s] %sの状態を取得できませんでした。"},
      {108, "2107-I [%s] %sを%sしました。"},
      {109, "2108-E [%s] %sを%sできませんでした。"},
      {110, "2109-I [%s] %sの他の監視状態が全て非稼動となり監視条件を満たしました。"},
      {111, "2110-I [%s] 現在、監視抑止中です。"},
      {112, "2111-I [%s] 現在、監視抑止時間帯です。"},
      {113, "2112-I [%s] %sに発信しました｡監視対象名称[%s]"},
      {114, "2113-E [%s] %sへの発信ができませんでした。監視対象名称[%s]"},
      {115, "2114-I [%s] コマンドを実行しました。実行コマンド[%s]"},
      {116, "2115-E [%s] コマンドを実行できませんでした。実行コマンド[%s]"},
      {117, "2116-I [%s] 稼動状況統計情報を%sに発信しました。"},
      {118, "2117-E [%s] 稼動状況統計情報を%sへの発信ができませんでした。"},
      {119, "2118-E [%s] 稼動状況統計記録の出力ができませんでした。"},
      {120, "2119-I [%s] %sはすでに%s状態のため電源制御を行ないませんでした。"},
      {121, "2120-I [%s] %sのCPU使用率は%d%%です。"},
      {122, "2121-W [%s] %sのMACアドレスが指定されていないため、コンピュータを起動しませんでした。"},
      {123, "2122-I [%s] %sで%s使用率(%d%%)が%s。"},
      {124, "2123-W [%s] %sの%s使用率が取得できませんでした。"},
      {125, "2124-I [%s] %sの%s使用率は%d%%です。"},
      {126, "2125-I [%s] %sで%sドライブのディスク使用率(%d%%)が%s。"},
      {127, "2126-W [%s] %sの%sドライブのディスク使用率が取得できませんでした。"},
      {128, "2127-I [%s] %sの%sドライブのディスク使用率は%d%%です。"},
      {129, "2128-W [%s] %sは名前が解決できないため%sを行ないませんでした。"},
      {501, "連絡網"},
      {502, "メール"},
      {503, "パトランプ"},
      {504, "メッセンジャー"},
      {505, "稼動"},
      {506, "非稼動"},
      {507, "監視値に到達しました"},
      {508, "監視値以前に戻りました"},
      {509, "シャットダウン"},
      {510, "再起動"},
      {511, "起動"},
      {512, "電源制御なし"},
      {513, "稼動状態検出時"},
      {514, "非稼動状態検出時"},
      {515, "%s使用率が%d%%%s"},
      {516, "他の監視対象が非稼動"},
      {517, "稼動状態を検出しました"},
      {518, "非稼動状態を検出しました"},
      {519, "%s使用率%d%%%sを検出しました"},
      {520, "同一グループの他の監視対象の非稼動状態を検出しました"},
      {521, "ネットワーク"},
      {522, "シリアル"},
      {523, "不明"},
      {535, KORV_UNRESOLVED_TEXT},
      {536, "名前が解決できないことを検出しました"},
      {524, "コンピュータ"},
      {525, "機器"},
      {526, "%s使用率を取得できませんでした"},
      {527, "成功"},
      {528, "失敗"},
      {529, "CPU"},
      {530, "仮想メモリ"},
      {531, "物理メモリ"},
      {532, "ディスク(%s)"},
      {533, "以下"},
      {534, "以上"},
  };
  return t;
}

std::string VFormat(const std::string& format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format.c_str(), copy);
  va_end(copy);
  if (n <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format.c_str(), args);
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string Fill(int id, ...) {
  va_list a;
  va_start(a, id);
  std::string s = VFormat(Text(id), a);
  va_end(a);
  return s;
}

bool Known(int v) { return v != -1; }

const ComputerTarget* AsComputer(const MonitorTarget& t) {
  return t.kind == kComputer ? dynamic_cast<const ComputerTarget*>(&t) : nullptr;
}

// The resource word of a usage type: CPU, virtual or physical memory, disk (drive).
std::string Resource(const ComputerTarget& c) {
  switch (c.monitorType) {
    case kCpuUse: return Text(529);
    case kVirtualMemoryUse: return Text(530);
    case kPhysicalMemoryUse: return Text(531);
    default: return Fill(532, c.drive.c_str());
  }
}

std::string DirectionWord(int d) { return Text(d == 0 ? 533 : 534); }

bool InRange(int v, int t, int d) { return d == 0 ? v <= t : v >= t; }

bool Crossed(int pv, int v, int t, int d) {
  if (d == 0) return (pv > t && v <= t) || (pv <= t && v > t);
  return (pv < t && v >= t) || (pv >= t && v < t);
}

// The value of a measuring computer for the lines: "%d" or the word unknown.
std::string ValueText(const ComputerTarget& c) { return Known(c.value) ? std::to_string(c.value) : Text(523); }

}  // namespace

const std::string& Text(int id) {
  static const std::string none;
  const auto it = Table().find(id);
  return it == Table().end() ? none : it->second;
}

std::string VMessage(int id, va_list args) { return VFormat(Text(id), args); }

std::string Message(int id, ...) {
  va_list a;
  va_start(a, id);
  std::string s = VFormat(Text(id), a);
  va_end(a);
  return s;
}

std::string KindText(const MonitorTarget& t) { return Text(t.kind == kDevice ? 525 : 524); }
std::string ConnectionText(const MonitorTarget& t) { return Text(t.connectionType != 0 ? 522 : 521); }
std::string StateText(int state) {
  return Text(state == kRunning ? 505 : state == kStopped ? 506 : state == kUnresolved ? 535 : 523);
}

std::string ActionText(const MonitorTarget& t) {
  if (!t.powerControl) return Text(512);
  return Text(t.powerAction == 0 ? 509 : t.powerAction == 1 ? 510 : 511);
}

std::string ConditionText(const MonitorTarget& t) {
  if (t.monitorType == kDetectRunning) return Text(513);
  if (t.monitorType == kDetectStopped) return Text(514);
  if (t.monitorType == kOthersStopped) return Text(516);
  const ComputerTarget* c = AsComputer(t);
  if (!c) return Text(516);
  if (!c->IsUsageType()) return Text(515);
  return Fill(515, Resource(*c).c_str(), c->Threshold(), DirectionWord(c->Direction()).c_str());
}

std::string DetectionText(const MonitorTarget& t) {
  if (t.state == kUnresolved && t.monitorType == kDetectStopped) return Text(536);
  if (t.monitorType == kDetectRunning) return Text(517);
  if (t.monitorType == kDetectStopped) return Text(518);
  if (t.monitorType == kOthersStopped) return Text(520);
  const ComputerTarget* c = AsComputer(t);
  if (!c || !c->IsUsageType()) return Text(520);
  if (!Known(c->value)) return Fill(526, Resource(*c).c_str());
  return Fill(519, Resource(*c).c_str(), c->Threshold(), DirectionWord(c->Direction()).c_str());
}

std::string ActionResultText(const MonitorTarget& t) {
  if (!t.powerControl || !t.actionAttempted) return {};
  return Text(t.actionFailed ? 528 : 527);
}

void LogState(const MonitorTarget& t, const std::string& group, bool report, const PublicLine& out) {
  const char* g = group.c_str();
  const char* n = t.name.c_str();
  const int s = t.state, p = t.prevState;
  const bool sKnown = s != kUnknown, pKnown = p != kUnknown;
  const ComputerTarget* c = AsComputer(t);
  if (!c) {
    if (sKnown && (report || (pKnown && p != s)))
      out(Message(104, g, n, StateText(s).c_str()));
    else if (report || (!sKnown && pKnown))
      out(Message(107, g, n));
    return;
  }
  if (!sKnown) {
    if (report || pKnown) out(Message(107, g, n));
    return;
  }
  if (s == kUnresolved) {
    // Said whenever it begins, the first look included: no other line tells it.
    if (report || p != kUnresolved) out(Message(104, g, n, StateText(s).c_str()));
    return;
  }
  const int type = c->monitorType;
  if (type == kDetectRunning || type == kDetectStopped) {
    if (report || (pKnown && p != s)) out(Message(104, g, n, StateText(s).c_str()));
    return;
  }
  if (!c->IsUsageType()) return;
  const std::string res = Resource(*c);
  const std::string drive = c->drive;
  auto valueMessage = [&] {
    if (type == kCpuUse) return Message(121, g, n, c->value);
    if (type == kDiskUse) return Message(128, g, n, drive.c_str(), c->value);
    return Message(125, g, n, res.c_str(), c->value);
  };
  auto notObtained = [&] {
    if (type == kCpuUse) return Message(106, g, n);
    if (type == kDiskUse) return Message(127, g, n, drive.c_str());
    return Message(124, g, n, res.c_str());
  };
  if (report) {
    if (s == kRunning)
      out(Known(c->value) ? valueMessage() : notObtained());
    else
      out(Message(104, g, n, StateText(s).c_str()));
    return;
  }
  if (pKnown && p != s) out(Message(104, g, n, StateText(s).c_str()));
  if (s != kRunning || !pKnown) return;
  const int v = c->value, pv = c->prevValue, th = c->Threshold(), d = c->Direction();
  if (!Known(v)) {
    if ((p == kRunning && Known(pv)) || p == kStopped) out(notObtained());
    return;
  }
  if (p == kStopped || !Known(pv) || Crossed(pv, v, th, d)) {
    const std::string word = Text(InRange(v, th, d) ? 507 : 508);
    if (type == kCpuUse)
      out(Message(105, g, n, v, word.c_str()));
    else if (type == kDiskUse)
      out(Message(126, g, n, drive.c_str(), v, word.c_str()));
    else
      out(Message(123, g, n, res.c_str(), v, word.c_str()));
  }
}

namespace {

// Fields 1 to 6 of both statistics kinds.
void CommonFields(const MonitorTarget& t, CKorvRecord& r) {
  const bool device = t.kind == kDevice;
  r.AddField(KindText(t));
  r.AddField(t.name);
  r.AddField(!device || t.connectionType == 0 ? t.address : "");
  r.AddField(device && t.connectionType != 0 ? t.address : "");
  r.AddField(device ? std::to_string(t.outlet) : "");
  r.AddField(ConnectionText(t));
}

}  // namespace

bool RecordEvent(const MonitorTarget& t, const std::string& group) {
  CKorvRecord r("PowerMon1", {}, korv::stats::MonitorRecordField);
  CommonFields(t, r);
  r.AddField(ConditionText(t));
  const ComputerTarget* c = AsComputer(t);
  r.AddField(c && c->IsUsageType() ? ValueText(*c) : "");
  r.AddField(group);
  r.AddField(t.powerControl ? ActionText(t) : "");
  r.AddField(ActionResultText(t));
  return r.WriteRecord() != 0;
}

bool RecordStatus(const MonitorTarget& t, const std::string& group, CKorvRecord& r) {
  r.clear();
  CommonFields(t, r);
  r.AddField(StateText(t.state));
  const ComputerTarget* c = AsComputer(t);
  r.AddField(c && c->IsUsageType() && t.state == kRunning ? ValueText(*c) : "");
  r.AddField(group);
  r.AddField(ConditionText(t));
  if (r.Settings().CycleType == 0) return true;  // nothing is recorded
  if (!r.IsOpen() && !r.Open()) return false;
  return r.WriteLine() != 0;
}

}  // namespace korv::powermon

// wcnotifystat: answers the web console's call-out status request: for every
// notification through a net that the stack holds, the net's destinations
// and a call-out state letter for each ("A", "P" or "N"). Whatever the
// request code, the answer is the same. The agent service starts it with the
// path of the request file as its only argument; the reply goes into the
// mail OutBox as a ".txt" mail.
//
// Exit code: 0 when the reply was given its final name; 255 (-1) otherwise,
// with the cause in the debug log "KvInfDbg.log".
#include <time.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "korv/codec.h"
#include "korvrecords/textfield.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "netdat.h"
#include "notifystacklib.h"
#include "webcore/frame.h"

namespace {

constexpr const char* kConfigKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Config";
constexpr int kMailConfirmKind = 261;
constexpr int kNoMatch = 99;

std::string g_groupId;

std::string Field(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

// Field n of a status entry as a number; fewer fields or no number ends the command.
int NumberField(const std::vector<std::string>& f, size_t n) {
  if (f.size() < 3) throw TKorvException("発信状況情報の形式が不正です: " + KorvCommaText(f));
  return KorvStrToInt(f[n]);
}

// The entry's status data, as the stack library keeps them.
struct StatusFile {
  int number;
  std::vector<std::string> Entry(int n) {
    std::vector<char> buf(4096);
    if (!KORGetNotifyStatusValue(number, ("Entry" + std::to_string(n)).c_str(), buf.data(),
                                 static_cast<int>(buf.size())))
      return {};
    const std::string v = korv::records::ArrayText(buf.data(), buf.size());
    if (v.empty()) return {};
    return KorvSplitCommaText(v);
  }
};

// The recorded result of the item at `position`; 99 when the status entry
// there is of another destination.
int GetEntryResult(StatusFile& st, const std::string& dest, int position, int kind, int& kindResult,
                   int itemCount) {
  if (kind == 1) {
    int result = 1;
    for (int n = 0; n < itemCount; ++n) {
      std::vector<std::string> e = st.Entry(n);
      if (e.empty()) continue;
      if (e.size() < 3) NumberField(e, 2);
      if (e[0] == dest && e[1] == "0") {
        result = NumberField(e, 2);
        if (result == 0) kindResult = NumberField(e, 1);
      }
    }
    std::vector<std::string> e = st.Entry(position);
    if (e.empty()) return result != 0 ? 1 : 0;
    if (result != 0) {
      result = NumberField(e, 2);
      kindResult = NumberField(e, 1);
    }
    if (NumberField(e, 1) != kind || e[0] != dest) result = kNoMatch;
    return result;
  }
  std::vector<std::string> e = st.Entry(position);
  if (e.empty()) return 1;
  const int result = NumberField(e, 2);
  const int entryKind = NumberField(e, 1);
  if (result == 0) kindResult = entryKind;
  if (entryKind != kind || e[0] != dest) return kNoMatch;
  return result;
}

// The entry line as the reply carries it: the stored line with every
// password the lamp and board items hold shown as the mask.
std::string ItemLine(const TKorvNetItem& item) {
  std::vector<std::string> f = item.EntryFields();
  auto mask = [&](size_t i) {
    if (i < f.size() && !f[i].empty()) f[i] = std::string(kPasswordMask);
  };
  if (dynamic_cast<const TKorvNetItemPLanp*>(&item)) mask(9);
  if (dynamic_cast<const TKorvNetItemBoard*>(&item)) {
    mask(8);
    mask(9);
  }
  return KorvCommaText(f);
}

std::string AcceptTime(uint32_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d-%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void WriteSection(TKorvMemMsgFile& reply, const NstkRecord& r, const std::string& groupId) {
  const std::string section = std::to_string(r.Number);
  const std::string netId = Field(r.NetId, sizeof r.NetId);
  TKorvNet net(groupId);
  net.Load(TKorvRegDat::GetServiceGroupDir() + "/group." + groupId, netId);
  KorNotifyNetStatus ns{};
  (void)KORGetNotifyNetStatus(r.Number, &ns);
  const int cycle = ns.NetRetry + 1;
  const int entryNo = ns.EntryNo;
  const bool inProgress = r.Value6 == 1;

  reply.AddLine("[" + section + "]");
  reply.AddLine("AcceptTime=" + AcceptTime(r.Time));
  reply.AddLine("NetId=" + netId);
  if (!net.Comment.empty()) reply.AddLine("Comment=" + net.Comment);
  int lines = 0;
  for (int i = 0; i < net.Count(); ++i) {
    const TKorvNetItem* item = net[i];
    if (!item || item->KindCode == kMailConfirmKind) continue;
    const std::string line = ItemLine(*item);
    if (line.empty()) continue;
    reply.AddLine("Entry" + std::to_string(lines++) + "=" + line);
  }
  reply.AddLine("Count=" + std::to_string(lines));
  reply.AddLine(inProgress ? "Completed=FALSE" : "Completed=TRUE");

  StatusFile st{r.Number};
  bool mismatch = false;
  int k = 0;
  for (int pos = 0; pos < net.Count(); ++pos) {
    const TKorvNetItem* item = net[pos];
    if (!item || item->KindCode == kMailConfirmKind) continue;
    const bool ahead = inProgress && (net.ReNotify > cycle || (net.ReNotify == cycle && pos >= entryNo));
    std::string letter = "A";
    if (inProgress && !(net.ReNotify == cycle && pos < entryNo)) letter = "P";
    const std::string start = letter;
    int kindResult = 0;
    const std::string dest = item->KindCode < 256 ? item->Name : "";
    const int result = GetEntryResult(st, dest, pos, item->KindCode, kindResult, net.Count());
    if (result == kNoMatch) {
      mismatch = true;
    } else if (result == 0) {
      letter = (item->KindCode == 1 && kindResult == 1 && ahead) ? "P" : "N";
    } else if (result == 4) {
      letter = "N";
    } else if (result == 2) {
      if (start == "A") letter = "N";
    } else if (result == 3) {
      letter = ahead ? "P" : "N";
    }
    reply.AddLine("Result" + std::to_string(k++) + "=" + letter);
  }
  if (mismatch) reply.AddLine("MatchEntry=0");
}

bool ReadGroupId(TKorvWebContext& ctx) {
  TRegistryEx reg;
  if (!reg.OpenKey(std::string("\\") + kConfigKey, false)) {
    ctx.Log->Printf("レジストリキー%sが開けません", kConfigKey);
    return false;
  }
  try {
    g_groupId = reg.ReadString("CurrentGroupID");
  } catch (const std::exception& e) {
    reg.CloseKey();
    ctx.Log->Put(e.what());
    return false;
  }
  reg.CloseKey();
  return true;
}

bool CollectCallOutStatus(TKorvWebContext& ctx) {
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    // Held for the walk: the stack does not change its sequence meanwhile.
    TKorvMemIniFile sequence(TKorvRegDat::GetInstallDir() + "/service/korvnstk.ini");
    int32_t cursor = 0;
    NstkRecord r;
    std::memset(&r, 0, sizeof r);
    while (KvnNstkBaseReadSequential(&cursor, &r) && r.EntryId != 0) {
      if (r.Value2 != 0 || (r.Value3 != 0 && r.Value7 != 0)) {
        std::memset(&r, 0, sizeof r);
        continue;
      }
      std::string group = Field(r.GroupId, sizeof r.GroupId);
      if (group.empty()) group = g_groupId;
      WriteSection(reply, r, group);
      std::memset(&r, 0, sizeof r);
    }
    reply.Save();
  } catch (const std::exception& e) {
    std::string text = e.what();
    for (size_t at; (at = text.find('\n')) != std::string::npos;) text.erase(at, 1);
    ctx.Log->Put(text);
    return false;
  }
  ctx.CompletionText = "発信状況情報の収集が完了しました";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  static_assert(sizeof(NstkRecord) == 80 && offsetof(NstkRecord, EntryId) == 8 && offsetof(NstkRecord, Number) == 12 &&
                offsetof(NstkRecord, Time) == 16 && offsetof(NstkRecord, Value2) == 20 &&
                offsetof(NstkRecord, Value3) == 28 && offsetof(NstkRecord, Value6) == 40 &&
                offsetof(NstkRecord, Value7) == 44 && offsetof(NstkRecord, NetId) == 56 &&
                offsetof(NstkRecord, GroupId) == 61);
  TKorvWebProgram p;
  p.StartText = "発信状況情報の収集を開始します";
  p.FailureText = "発信状況情報の収集が失敗しました";
  p.AfterSwitch = ReadGroupId;
  p.Commands = {{"NstkGet", CollectCallOutStatus, nullptr, false, nullptr, true}};  // the code is not examined
  return RunWebProgram(p, argc, argv);
}

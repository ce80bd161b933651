// The pending notifications of the stack store, copied into one block.
#include "notifyinfolib.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "notifystacklib.h"

static_assert(sizeof(NotifyInfTime) == 16);
static_assert(sizeof(NotifyInfTarget) == 1024);
static_assert(offsetof(NotifyInfTarget, Net.NetGrpID) == 117 - 112);
static_assert(offsetof(NotifyInfTarget, Net.SpecNetGrpID) == 124 - 112);
static_assert(offsetof(NotifyInfTarget, Pager.Corp) == 369 - 112);
static_assert(offsetof(NotifyInfTarget, Agent.NAddr) == 369 - 112);
static_assert(offsetof(NotifyInfTarget, Lamp.RelayNo) == 116 - 112);
static_assert(offsetof(NotifyInfTarget, Lamp.AutoOff) == 180 - 112);
static_assert(offsetof(NotifyInfTarget, Lamp.AutoOffInterval) == 184 - 112);
static_assert(offsetof(NotifyInfTarget, Lamp.ComNo) == 188 - 112);
static_assert(offsetof(NotifyInfTarget, Lamp.Remote) == 192 - 112);
static_assert(offsetof(NotifyInfTarget, Lamp.Type) == 196 - 112);
static_assert(offsetof(NotifyInfTarget, Lamp.Addr) == 200 - 112);
static_assert(offsetof(NotifyInfTarget, Lamp.Pass) == 457 - 112);
static_assert(offsetof(NotifyInfTarget, Lamp.ChannelNo) == 512 - 112);
static_assert(offsetof(NotifyInfTarget, Lamp.Corp) == 516 - 112);
static_assert(offsetof(NotifyInfTarget, Indirect.User) == 116 - 112);

static_assert(offsetof(KorNotifyInfo, Next) == 0);
static_assert(offsetof(KorNotifyInfo, AcceptTime) == 68);
static_assert(offsetof(KorNotifyInfo, AcceptTime.wMonth) == 70);
static_assert(offsetof(KorNotifyInfo, AcceptTime.wSecond) == 80);
static_assert(offsetof(KorNotifyInfo, SequenceNo) == 84);
static_assert(offsetof(KorNotifyInfo, NotifyId) == 92);
static_assert(offsetof(KorNotifyInfo, DestDecided) == 100);
static_assert(offsetof(KorNotifyInfo, DirectNotify) == 104);
static_assert(offsetof(KorNotifyInfo, Media) == 108);
static_assert(offsetof(KorNotifyInfo, Target) == 112);
static_assert(offsetof(KorNotifyInfo, Target.Indirect.User) == 116);
static_assert(offsetof(KorNotifyInfo, Target.Net.NetGrpID) == 117);
static_assert(offsetof(KorNotifyInfo, Target.Net.SpecNetGrpID) == 124);
static_assert(offsetof(KorNotifyInfo, Target.Lamp.Remote) == 192);
static_assert(offsetof(KorNotifyInfo, Target.Lamp.Addr) == 200);
static_assert(offsetof(KorNotifyInfo, Target.Agent.NAddr) == 369);
static_assert(offsetof(KorNotifyInfo, NotificationFromNMon) == 1136);
static_assert(offsetof(KorNotifyInfo, HostNameFromNMon) == 1140);

static_assert(offsetof(NotifyInf, Next) == 0);
static_assert(offsetof(NotifyInf, AcceptTime) == 68);
static_assert(offsetof(NotifyInf, Number) == 84);
static_assert(offsetof(NotifyInf, NotifyId) == 92);
static_assert(offsetof(NotifyInf, DirectNotify) == 104);
static_assert(offsetof(NotifyInf, Media) == 108);
static_assert(offsetof(NotifyInf, Target) == 112);
static_assert(offsetof(NotifyInf, NotificationFromNMon) == 1136);
static_assert(offsetof(NotifyInf, HostNameFromNMon) == 1140);
static_assert(sizeof(KorNotifyInfo) % alignof(KorNotifyInfo) == 0 && sizeof(NotifyInf) % alignof(NotifyInf) == 0);

namespace {

// Stack statuses of entries that are no longer pending.
constexpr int kStatusDelete = 4;
constexpr int kStatusEnded = 10;
constexpr int kStatusDirect = 7;

struct Pending {
  NotifyInfTime time{};
  int32_t number = 0;
  char notifyId[5]{};
  int32_t decided = 1;
  int32_t kind = NOTIFYINF_NET;
  int32_t media = 0;
  NotifyInfTarget target{};
  int32_t fromNMon = 0;
  std::string host;  // UTF-8
};

template <size_t N, size_t M>
void Copy(char (&to)[N], const char (&from)[M]) {
  const size_t n = strnlen(from, M);
  const size_t k = n < N - 1 ? n : N - 1;
  std::memcpy(to, from, k);
  to[k] = '\0';
}
// A text of the stack's records into a listing record, in the same stored form.
template <size_t N, size_t M, size_t L>
void Copy(char (&to)[N], const korv::records::TextField<M, L>& from) {
  (void)korv::records::SetArrayText(to, korv::records::FieldText(from));
}
template <size_t N>
void CopyText(char (&to)[N], const std::string& utf8) {
  (void)korv::records::SetArrayText(to, utf8);
}

void FillDirect(const KorNotifyDirect& d, Pending& p) {
  p.media = d.Media;
  NotifyInfTarget& t = p.target;
  switch (d.Media) {
    case KOR_MEDIA_TEL: Copy(t.Text, d.u.Tel.Number); break;
    case KOR_MEDIA_BELL:
      Copy(t.Pager.Number, d.u.Bell.Number);
      Copy(t.Pager.Corp, d.u.Bell.Corp);
      break;
    case KOR_MEDIA_MAIL:
    case KOR_MEDIA_AGENTMAIL: Copy(t.Text, d.u.Mail.Addr); break;
    case KOR_MEDIA_FAX: Copy(t.Text, d.u.Fax.Number); break;
    case KOR_MEDIA_MSGHARBOR:
      Copy(t.Agent.LineNum, d.u.MsgHarbor.LineNum);
      Copy(t.Agent.NAddr, d.u.MsgHarbor.NAddr);
      break;
    case KOR_MEDIA_COMMAND:
    case KOR_MEDIA_WEB: Copy(t.Text, d.u.Command.Text); break;
    case KOR_MEDIA_IPTEL: Copy(t.Text, d.u.IpTel.List); break;
    case KOR_MEDIA_RELAY:
      t.Lamp.Action = d.u.Relay.Action;
      Copy(t.Lamp.RelayNo, d.u.Relay.RelayNo);
      t.Lamp.AutoOff = d.u.Relay.AutoOff;
      t.Lamp.AutoOffInterval = d.u.Relay.AutoOffInterval;
      t.Lamp.ComNo = d.u.Relay.ComNo;
      t.Lamp.Remote = d.u.Relay.Remote;
      t.Lamp.Type = d.u.Relay.LampType;
      Copy(t.Lamp.Addr, d.u.Relay.Addr);
      t.Lamp.ChannelNo = d.u.Relay.ChannelNo;
      t.Lamp.Corp = d.u.Relay.Corp;
      break;
    default: break;
  }
}

// The pending entries in store order, at most limit of them (limit <= 0: all).
bool Collect(int limit, std::vector<Pending>& out) {
  int32_t cursor = 0;
  NstkRecord r{};
  auto direct = std::make_unique<KorNotifyDirect>();
  auto contents = std::make_unique<KorNotifyContents>();
  while ((limit <= 0 || out.size() < static_cast<size_t>(limit)) && KvnNstkBaseReadSequential(&cursor, &r)) {
    if (r.EntryId == 0) continue;
    KorNotifyDateTime when{};
    int value1 = 0, value2 = 0, value6 = 0;
    KorNetGroup net{};
    if (!KORGetNotifyCoreInfo(r.Number, r.EntryId, &when, &value1, &value2, nullptr, nullptr, nullptr, &value6,
                              nullptr, nullptr, nullptr, &net, nullptr, nullptr))
      continue;  // deleted meanwhile
    if (value6 == kStatusDelete || value6 == kStatusEnded) continue;
    Pending p;
    p.number = r.Number;
    p.time = {when.wYear, when.wMonth, when.wDayOfWeek, when.wDay, when.wHour, when.wMinute, when.wSecond, 0};
    if (value1 && KORGetNotifyAddInfo(r.Number, contents.get())) Copy(p.notifyId, contents->NotifyId);
    if (value2 == 0) {
      p.kind = NOTIFYINF_NET;
      Copy(p.target.Net.NetId, net.NetId);
      Copy(p.target.Net.NetGrpID, net.GroupId);
      p.target.Net.SpecNetGrpID = net.GroupNo;
    } else if (value6 == kStatusDirect) {
      p.kind = NOTIFYINF_DIRECT;
      *direct = KorNotifyDirect{};
      if (KORGetNotifyDirectNumber(r.Number, direct.get()))
        FillDirect(*direct, p);
      else
        p.decided = 0;
    } else {
      p.kind = NOTIFYINF_USER;
      KorNotifyIndirect ind{};
      if (KORGetNotifyIndirectInfo(r.Number, &ind)) {
        p.media = ind.Media;
        p.target.Indirect.MediaIndex = ind.MediaIndex;
        Copy(p.target.Indirect.User, ind.UserId);
      } else {
        p.decided = 0;
      }
    }
    p.fromNMon = isNotifyFromNmon(r.Number);
    if (p.fromNMon) {
      char host[257] = {};
      KORGetHostInfoFromNmon(r.Number, host);
      p.host = host;
    }
    out.push_back(p);
  }
  return true;
}

template <class Rec, class Fill>
Rec* MakeBlock(const std::vector<Pending>& list, Fill fill) {
  if (list.empty()) {
    errno = 0;
    return nullptr;
  }
  Rec* block = static_cast<Rec*>(std::calloc(list.size(), sizeof(Rec)));
  if (!block) {
    errno = ENOMEM;
    return nullptr;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    Rec& r = block[i];
    r.Next = i + 1 < list.size() ? static_cast<uint32_t>((i + 1) * sizeof(Rec)) : 0;
    const Pending& p = list[i];
    r.AcceptTime = p.time;
    r.DirectNotify = p.kind;
    r.Media = p.media;
    r.Target = p.target;
    r.NotificationFromNMon = p.fromNMon;
    Copy(r.NotifyId, p.notifyId);
    CopyText(r.HostNameFromNMon, p.host);
    fill(r, p);
  }
  return block;
}

}  // namespace

extern "C" {

KorNotifyInfo* LoadSomeNotifyInf(int32_t count) {
  // The count is a 16-bit number widened by the caller.
  const int limit = static_cast<int16_t>(count);
  std::vector<Pending> list;
  if (!Collect(limit, list)) return nullptr;
  return MakeBlock<KorNotifyInfo>(list, [](KorNotifyInfo& r, const Pending& p) {
    r.SequenceNo = static_cast<uint32_t>(p.number);
    r.DestDecided = p.decided;
  });
}

NotifyInf* LoadAllNotifyInf(void) {
  std::vector<Pending> list;
  if (!Collect(0, list)) return nullptr;
  return MakeBlock<NotifyInf>(list, [](NotifyInf& r, const Pending& p) { r.Number = p.number; });
}

void FreeNotifyInf(void* block) { std::free(block); }

}  // extern "C"

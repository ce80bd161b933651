#include "korvnotify/netwalk.h"
#include "korvrecords/textfield.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "calschedlib.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/scopememo.h"
#include "korvnotify/kept.h"
#include "korvnotify/nothold.h"
#include "regreadlib.h"
#include "userinfolib.h"
#include "korv/localtime.h"

namespace korv::notify {

namespace {

GrdStatisticsHook& StatsHook() {
  static GrdStatisticsHook hook;
  return hook;
}

GrdOtherNetsHook& OtherNetsHook() {
  static GrdOtherNetsHook hook;
  return hook;
}

std::string Bounded(const char* f, size_t size) { return std::string(f, strnlen(f, size)); }
// A request record's text field, in either stored form (the size given is its own).
template <size_t N, size_t L>
std::string Bounded(const ::korv::records::TextField<N, L>& f, size_t = N) {
  return ::korv::records::FieldText(f);
}


int FirstNumberFrom(const NetUser& u, int from) {
  for (int i = from < 0 ? 0 : from; i < 4; ++i)
    if (!u.Telephone[i].empty()) return i;
  return -1;
}

// The item's own calendar and schedule file names (kinds 257 to 264).
void ItemCalSch(const KorGroupEntry& en, std::string& cal, std::string& sch) {
  auto pick = [&](int useCal, const char* calFile, int useSch, const char* schFile) {
    if (useCal) cal = Bounded(calFile, 32);
    if (useSch) sch = Bounded(schFile, 32);
  };
  switch (en.Kind) {
    case KOR_GRPKIND_PLAMP:
      pick(en.u.PLamp.UseCalender, en.u.PLamp.CalenderFile, en.u.PLamp.UseSchedule,
           en.u.PLamp.ScheduleFile);
      break;
    case KOR_GRPKIND_WEB:
      pick(en.u.Web.UseCalender, en.u.Web.CalenderFile, en.u.Web.UseSchedule, en.u.Web.ScheduleFile);
      break;
    case KOR_GRPKIND_BOARD:
      pick(en.u.Board.UseCalender, en.u.Board.CalenderFile, en.u.Board.UseSchedule,
           en.u.Board.ScheduleFile);
      break;
    case KOR_GRPKIND_DESKTOP:
      pick(en.u.Desktop.UseCalender, en.u.Desktop.CalenderFile, en.u.Desktop.UseSchedule,
           en.u.Desktop.ScheduleFile);
      break;
    case KOR_GRPKIND_MAILGROUP:
      pick(en.u.MailGroup.UseCalender, en.u.MailGroup.CalenderFile, en.u.MailGroup.UseSchedule,
           en.u.MailGroup.ScheduleFile);
      break;
    case KOR_GRPKIND_IPTELGROUP:
      pick(en.u.IpTelGroup.UseCalender, en.u.IpTelGroup.CalenderFile, en.u.IpTelGroup.UseSchedule,
           en.u.IpTelGroup.ScheduleFile);
      break;
    case KOR_GRPKIND_SIPIMGROUP:
      pick(en.u.SipImGroup.UseCalender, en.u.SipImGroup.CalenderFile, en.u.SipImGroup.UseSchedule,
           en.u.SipImGroup.ScheduleFile);
      break;
    default:
      break;
  }
}

// What the time check of an item found.
struct TimeCheck {
  // 1 the item may be notified now, 0 it is out of its time, -1 the net's
  // (or group's) calendar or schedule cannot be read, -2 the item's own or
  // its user's (also another user's, by reference) cannot be read.
  int in = 1;
  bool calendar = true;  // the file that failed is a calendar (else a schedule)
  std::string name;      // its name as the settings give it
};

// A failed evaluation for the group, net and user: whose file it was.
TimeCheck FailedChoice(const std::string& group, const std::string& net, const std::string& user, bool calendar) {
  const korv::calsched::ChosenFile f =
      korv::calsched::ChosenFileOf(group.c_str(), net.c_str(), user.c_str(), calendar);
  return {f.level == korv::calsched::ChoiceLevel::User ? -2 : -1, calendar, f.name};
}

TimeCheck ItemInTime(DmState& st, const char* fn, const std::string& group, const std::string& net,
                     const std::string& user, const KorGroupEntry& en, int mediaIndex) {
  time_t now = std::time(nullptr);
  std::tm tm{};
  korv::LocalTime(now, tm);
  std::string calName, schName;
  if (en.Kind >= 257 && en.Kind <= 264) ItemCalSch(en, calName, schName);
  int day = 0;
  if (!calName.empty()) {
    char path[1024];
    if (!KORGetCalendarFName(calName.c_str(), path, sizeof path)) {
      LogPrintf(st.dm_log, "%s:KORGetCalendarFName() error.%d", fn, errno);
      return {-2, true, calName};
    }
    if (!isKORWeekDayByFName(path, &tm, &day)) {
      LogPrintf(st.dm_log, "%s:isKORWeekDayByFName() error.%d", fn, errno);
      return {-2, true, calName};
    }
  } else if (!isKORWeekDay(group.c_str(), net.c_str(), user.c_str(), &tm, &day)) {
    LogPrintf(st.dm_log, "%s:isKORWeekDay() error.%d", fn, errno);
    return FailedChoice(group, net, user, true);
  }
  int notify = 0;
  if (!schName.empty()) {
    char path[1024];
    if (!KORGetScheduleFName(schName.c_str(), path, sizeof path)) {
      LogPrintf(st.dm_log, "%s:KORGetScheduleFName() error.%d", fn, errno);
      return {-2, false, schName};
    }
    if (!isKORTimeOfNotifyByFName(path, &tm, day, en.Kind, mediaIndex, &notify)) {
      LogPrintf(st.dm_log, "%s:isKORTimeOfNotifyByFName() error.%d", fn, errno);
      return {-2, false, schName};
    }
  } else if (!isKORNotifyOfTime(group.c_str(), net.c_str(), user.c_str(), &tm, day, en.Kind,
                                mediaIndex, &notify)) {
    LogPrintf(st.dm_log, "%s:isKORNotifyOfTime() error.%d", fn, errno);
    return FailedChoice(group, net, user, false);
  }
  return {notify ? 1 : 0, true, {}};
}

// The destination of an item (step h of the walk).
std::string ItemDestination(const KorGroupEntry& en, const NetUser& u, int mediaIndex) {
  switch (en.Kind) {
    case 0: {
      int i = FirstNumberFrom(u, mediaIndex);
      return i < 0 ? std::string() : u.Telephone[i];
    }
    case 1:
      return u.PokebellNumber;
    case 3:
      return u.FaxNumber;
    case 5:
      return u.MsgHarborNAddr;
    case KOR_GRPKIND_PLAMP:
      return en.u.PLamp.IsRemote && en.u.PLamp.RemoteType == 1
                 ? Bounded(en.u.PLamp.Location, sizeof en.u.PLamp.Location)
                 : std::string();
    case KOR_GRPKIND_BOARD:
      return en.u.Board.IsRemote && en.u.Board.RemoteType == 1
                 ? Bounded(en.u.Board.Location, sizeof en.u.Board.Location)
                 : std::string();
    default:
      return {};
  }
}

bool IsMailKind(int kind) { return kind == KOR_GRPKIND_MAIL || kind == KOR_GRPKIND_MAILGROUP; }

}  // namespace

bool UseSendMail() {
  // Asked for every mail item: read once per read scope.
  thread_local uint64_t scope = 0;
  thread_local bool use = false;
  const uint64_t now = korv::profile::ReadScopeId();
  if (now != 0 && now == scope) return use;
  char ini[1024];
  use = KORGetServiceIniPathName(ini, sizeof ini) &&
        korv::profile::ReadInt(ini, "ROOT\\Setting\\NIFTY", "UseSendMail", 0) != 0;
  scope = now;
  return use;
}

void notify_GRD_set_statistics(GrdStatisticsHook hook) { StatsHook() = std::move(hook); }
void notify_GRD_set_other_nets(GrdOtherNetsHook hook) { OtherNetsHook() = std::move(hook); }

namespace {

int ReadNetUser(std::string_view userId, NetUser& u) {
  u = NetUser{};
  u.UserId = std::string(userId);
  auto rec = std::make_unique<KorUserProperty>();
  if (!KORGetUserTelProperty(u.UserId.c_str(), rec.get())) {
    // A user the file does not hold has no destinations.
    return errno == ESRCH ? 1 : 0;
  }
  u.Known = true;
  for (int i = 0; i < 4; ++i) {
    u.Telephone[i] = rec->Telephone[i];
    u.IsIPphone[i] = rec->IsIPphone[i] != 0;
  }
  u.TelephoneRepeat = rec->TelephoneRepeat;
  u.PokebellNumber = rec->PokebellNumber;
  u.PokebellRepeatNumber = rec->PokebellRepeatNumber;
  for (int i = 0; i < 3; ++i) u.MailAddress[i] = rec->MailAddress[i];
  u.FaxNumber = rec->FaxNumber;
  u.MsgHarborLineNum = rec->MsgHarborLineNum;
  u.MsgHarborNAddr = rec->MsgHarborNAddr;
  return 1;
}

}  // namespace

int GetNetUserProperty(std::string_view userId, NetUser& u) {
  // A walk and the result handling ask for the same users again and again;
  // inside one read scope the user file reads the same, so each user is
  // read once per scope.
  thread_local korv::profile::ScopeMemo<std::string, NetUser> known;
  const std::string id(userId);
  if (const NetUser* k = known.Find(id)) {
    u = *k;
    return 1;
  }
  const int rc = ReadNetUser(userId, u);
  if (rc == 1) known.Keep(id, u, 256);
  return rc;
}

bool IsUserKind(int kind) { return (kind >= 0 && kind <= 3) || (kind >= 5 && kind <= 7); }

int MediaBlockType(int kind) {
  switch (kind) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 30;
    case 3: return 31;
    case 5: return 28;
    case 6: return 49;
    case 7: return 36;
    case 256: return 32;
    case 257: return 29;
    case 258: return 37;
    case 259: return 39;
    case 260: return 40;
    case 261: return 41;
    case 262: return 42;
    case 263: return 44;
    case 264: return 46;
    default: return -1;
  }
}

bool MediaNeedsLine(int kind, const NetUser* user, const KorGroupEntry* entry, int mediaIndex) {
  switch (kind) {
    case 0:
      return !(user && mediaIndex >= 0 && mediaIndex < 4 && user->IsIPphone[mediaIndex]);
    case 1:
    case 3:
      return true;
    case 2:
      return UseSendMail();
    case 5:
      return user && !user->MsgHarborLineNum.empty();
    case 257:
      return entry && entry->u.PLamp.IsRemote && entry->u.PLamp.RemoteType == 1;
    case 259:
      return entry && entry->u.Board.IsRemote && entry->u.Board.RemoteType == 1;
    default:
      return false;
  }
}

int GetRepeatCount(const DmState& st, int kind, bool net, const NetUser* user, int /*index*/) {
  const SETTING* s = st.setting.get();
  auto kw = [&](int32_t SETTING::*field, int def) { return s ? s->*field : def; };
  switch (kind) {
    case 0:
      if (user && user->TelephoneRepeat != 0) return user->TelephoneRepeat;
      return kw(user && net ? &SETTING::NetTelRepeat : &SETTING::TelRepeat, 1);
    case 1:
      if (user && user->PokebellRepeatNumber != 0) return user->PokebellRepeatNumber;
      return kw(user && net ? &SETTING::NetSmsRepeat : &SETTING::BellRepeat, 1);
    case 2:
    case 262:
      return kw(&SETTING::RepeatMail, 1);
    case 3:
      return kw(&SETTING::RepeatFAX, 1);
    case 5:
    case 7:
      return kw(&SETTING::RepeatAgent, 1);
    case 6:
    case 260:
      return kw(&SETTING::RepeatDeskTop, 1);
    case 256:
      return kw(&SETTING::RepeatCommand, 1);
    case 257:
      return kw(&SETTING::RepeatSignal, 1);
    case 258:
      return kw(&SETTING::RepeatWeb, 1);
    case 259:
      return kw(&SETTING::RepeatBoard, 1);
    case 263:
      return kw(&SETTING::NetIPTelRepeat, 1);
    default:
      return 1;
  }
}

std::string MediaName(int kind, int telIndex) {
  int n = 0;
  switch (kind) {
    case 0:
      if (telIndex >= 0 && telIndex < 4) {
        char buf[512];
        std::string fmt = MessageText(4000);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(buf, sizeof buf, fmt.c_str(), telIndex + 1);
#pragma GCC diagnostic pop
        return buf;
      }
      n = 4008;
      break;
    case 1: n = 4001; break;
    case 2:
    case 7: n = 4002; break;
    case 3: n = 4003; break;
    case 5: n = 4004; break;
    case 6: n = 4017; break;
    case 256: n = 4005; break;
    case 257: n = 4006; break;
    case 258: n = 4009; break;
    case 259: n = 4010; break;
    case 260: n = 4011; break;
    case 261: n = 2028; break;
    case 262: n = 4012; break;
    case 263: n = 4014; break;
    case 264: n = 4015; break;
    default: return {};
  }
  return MessageText(n);
}

std::string MakeNotifyIdText(DmState& st, NSTK* e) {
  if (e->ns_notifyid == -2) {
    e->ns_notifyid = -1;
    if (e->ns_contents) {
      auto c = std::make_unique<KorNotifyContents>();
      if (KORGetNotifyAddInfo(e->NSTKID, c.get())) {
        std::string id = Bounded(c->NotifyId, sizeof c->NotifyId);
        if (!id.empty()) e->ns_notifyid = std::atoi(id.c_str());
      }
    }
  }
  std::string group = e->ns_groupno == 0 ? std::string(st.dm_groupid)
                                         : Bounded(e->ns_group, sizeof e->ns_group);
  char id[16] = "****";
  if (e->ns_notifyid >= 0) std::snprintf(id, sizeof id, "%04d", e->ns_notifyid);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s,%04d,%s", group.c_str(), e->ns_netno, id);
  return buf;
}

int isUserMediaSet(DmState& st, int kind, const NetUser& u, std::string_view /*group*/, NSTK* e,
                   int index) {
  bool set = false;
  switch (kind) {
    case 0:
      if (index >= 0 && index < 4)
        set = !u.Telephone[index].empty();
      else
        set = FirstNumberFrom(u, 0) >= 0;
      break;
    case 1:
      set = !u.PokebellNumber.empty();
      break;
    case 2:
      if (index >= 0 && index < 3)
        set = !u.MailAddress[index].empty();
      else
        set = !u.MailAddress[0].empty() || !u.MailAddress[1].empty() || !u.MailAddress[2].empty();
      break;
    case 7:
      set = !u.MailAddress[0].empty() || !u.MailAddress[1].empty() || !u.MailAddress[2].empty();
      break;
    case 3:
      set = !u.FaxNumber.empty();
      break;
    case 5:
      set = !u.MsgHarborLineNum.empty() || !u.MsgHarborNAddr.empty();
      break;
    case 6:
      set = true;
      break;
    default:
      set = false;
      break;
  }
  if (set) return 1;
  if (e && e->DirecNotify == 0) {
    int msg = kind == 0 ? 567 : kind == 1 ? 568 : (kind == 2 || kind == 7) ? 569 : kind == 5 ? 570
              : kind == 3 ? 571 : 0;
    if (msg) dmain_msg(st, msg, e->NSTKID, MakeNotifyIdText(st, e).c_str(), u.UserId.c_str());
  } else if (e && e->ns_status == kNsIndirect) {
    dmain_msg(st, 585, e->NSTKID, u.UserId.c_str(), MediaName(kind, index).c_str());
  }
  return 0;
}

int notify_GRD_get(DmState& st, NSTK* e, int mode, int* itemNo, KorNetGroup* netIn,
                   KorNotifyNetStatus* statusIn, std::string* destOut, NetUser* userOut,
                   GrdItem* foundOut) {
  const char* fn = "notify_GRD_get";
  LogPrintf(st.dm_log, "%s:started. mode=%d, NSTKID=[%d] DATE=[%02d:%02d:%02d]", fn, mode,
            e->NSTKID, e->nstktime.wHour, e->nstktime.wMinute, e->nstktime.wSecond);
  if (itemNo) *itemNo = -1;
  const std::string idText = MakeNotifyIdText(st, e);
  const int endNumber = e->ns_parent ? e->ns_parent->NSTKID : e->NSTKID;

  KorNetGroup netLocal{};
  KorNetGroup* net = netIn;
  if (!net) {
    net = &netLocal;
    char t[16];
    std::snprintf(t, sizeof t, "%04d", e->ns_netno);
    std::memcpy(net->NetId, t, sizeof net->NetId - 1);
    std::snprintf(net->GroupId, sizeof net->GroupId, "%s",
                  e->ns_group[0] ? e->ns_group : st.dm_groupid);
    net->GroupNo = e->ns_groupno;
  }
  const std::string group = Bounded(net->GroupId, sizeof net->GroupId);
  const std::string netId = Bounded(net->NetId, sizeof net->NetId);

  KorNotifyNetStatus statusLocal{};
  KorNotifyNetStatus* ns = statusIn;
  if (!ns) {
    ns = &statusLocal;
    if (!KORGetNotifyNetStatus(e->NSTKID, ns)) {
      LogPrintf(st.dm_log, "%s:KORGetNotifyNetStatus() error.%d", fn, errno);
      return 0;
    }
  }
  KeptRecord<KorGroupProperty> prop;
  if (!KORGetGroupProperty(group.c_str(), netId.c_str(), prop.get())) {
    LogPrintf(st.dm_log, "%s:KORGetGroupProperty() error.%d", fn, errno);
    return 0;
  }
  {
    time_t now = std::time(nullptr);
    std::tm tm{};
    korv::LocalTime(now, tm);
    int day = 0;
    if (!isKORWeekDay(group.c_str(), netId.c_str(), "", &tm, &day)) {
      LogPrintf(st.dm_log, "%s:isKORWeekDay() error.%d", fn, errno);
      return -1;
    }
  }

  const bool child = e->ns_parent != nullptr;
  const bool parallelParent = !child && e->ns_parallel != 0;
  int circuits = prop->ReNotify;
  int items = prop->Count;
  if (parallelParent && circuits > ns->NetRetry + 1) circuits = ns->NetRetry + 1;
  if (child) items = ns->EntryNo + 1;
  const int startRetry = ns->NetRetry;
  const int startEntry = ns->EntryNo;
  const int renotifyKeyword = st.setting ? st.setting->ReNotify : 1;

  bool found = false;
  std::string foundUser;  // the found item's user and kind, for its end mark
  int foundKind = 0;
  // Read whole by the group reader for each item, cleared or not.
  KeptRecord<KorGroupEntry> kept;
  KorGroupEntry& entry = *kept;
  NetUser user;
  std::string dest;
  bool walkEnded = false;

  while (!found && !walkEnded && ns->NetRetry < circuits) {
    while (ns->EntryNo < items) {
      // The stored attempt count is the starting item's: another item
      // starts from none (an item after an ended one would else inherit it).
      if (ns->EntryNo != startEntry || ns->NetRetry != startRetry) {
        ns->MediaIndex = 0;
        ns->Retry = 0;
      }
      auto nextItem = [&] { ns->EntryNo += 1; };
      if (!KORGetGroupEntryN(group.c_str(), netId.c_str(), ns->EntryNo, &entry)) {
        LogPrintf(st.dm_log, "%s:KORGetGroupEntryN() error.%d", fn, errno);
        // An item line that cannot be read is passed over, in both modes
        // alike, so that the rest of the net is notified; the first walk
        // that meets it says so and marks it ended.
        if (mode == 1) {
          int state = 1;
          if (!isNotifyend(endNumber, "", ns->EntryNo, -1, &state, items)) {
            LogPrintf(st.dm_log, "%s:isNotifyend() error.%d", fn, errno);
            return 0;
          }
          if (state != 5) {
            dmain_msg(st, 598, endNumber, idText.c_str(), ns->EntryNo);
            KORSetNotifyend(endNumber, "", ns->EntryNo, -1, 5);
          }
        }
        ns->Retry = 0;
        nextItem();
        continue;
      }
      const int kind = entry.Kind;
      // Enough children ended: the parent's own items are left. A split
      // that made no child (a net without telephone items) leaves the
      // count 0, and the parent walks its items once.
      if (parallelParent &&
          (kind == 0 || (prop->AllNotify == 0 && e->ns_parcount > 0 && e->ns_parpos >= e->ns_parcount))) {
        nextItem();
        continue;
      }
      std::string destUser;
      user = NetUser{};
      if (IsUserKind(kind)) {
        destUser = Bounded(entry.Dest, sizeof entry.Dest);
        if (!GetNetUserProperty(destUser, user)) {
          LogPrintf(st.dm_log, "%s:KORGetUserProperty() error.%d", fn, errno);
          return 0;
        }
      }
      int endState = 1;
      if (!isNotifyend(endNumber, destUser.c_str(), ns->EntryNo, kind, &endState, items)) {
        LogPrintf(st.dm_log, "%s:isNotifyend() error.%d", fn, errno);
        return 0;
      }
      if (endState == 0 || endState == 4 || endState == 5) {
        nextItem();
        continue;
      }
      // An item passed over without an attempt is said once per request:
      // the first walk that decides says why and marks it so (state 5).
      auto passOver = [&](auto&& say) {
        if (mode == 1) {
          say();
          KORSetNotifyend(endNumber, destUser.c_str(), ns->EntryNo, kind, 5);
        }
        ns->Retry = 0;
        ns->MediaIndex = 0;
        nextItem();
      };
      if (IsUserKind(kind) && !isUserMediaSet(st, kind, user, group, nullptr, -1)) {
        passOver([&] {
          if (!user.Known)
            dmain_msg(st, 579, e->NSTKID, idText.c_str(), destUser.c_str(), MediaName(kind, -1).c_str());
          else
            isUserMediaSet(st, kind, user, group, e, -1);
        });
        continue;
      }
      if (kind == KOR_GRPKIND_MAILCONFIRM) {
        // The net's flag, or a request that asks for it with a reply
        // address; a request that says no (value 2) refuses it either way.
        bool wanted = prop->UseMailConfirm != 0;
        if (e->ns_contents) {
          auto c = std::make_unique<KorNotifyContents>();
          if (KORGetNotifyAddInfo(e->NSTKID, c.get())) {
            if (c->MailConfirm == 2)
              wanted = false;
            else if (!wanted)
              wanted = c->MailConfirm != 0 && !c->MailConfirmAddr.empty();
          }
        }
        // Users of the mail items before this one ("" for a mail group).
        std::vector<std::string> mailUsersSeen;
        for (int j = 0; j < ns->EntryNo; ++j) {
          KorGroupEntry before{};
          if (KORGetGroupEntryN(group.c_str(), netId.c_str(), j, &before) && IsMailKind(before.Kind))
            mailUsersSeen.push_back(before.Kind == KOR_GRPKIND_MAIL
                                        ? Bounded(before.Dest, sizeof before.Dest)
                                        : std::string());
        }
        bool mailBefore = !mailUsersSeen.empty();
        if (wanted && mailBefore && entry.u.MailConfirm.ConfirmCondition == 2) {
          // Only listed users confirm: one of them must have had the mail.
          KorConfirmUserList list{};
          GetConfirmSpecUserList(&list, entry.u.MailConfirm.UserSection,
                                 entry.u.MailConfirm.GroupFile);
          mailBefore = false;
          for (int i = 0; i < list.Count && !mailBefore; ++i)
            for (const std::string& u : mailUsersSeen)
              if (!u.empty() && u == list.UserId[i]) mailBefore = true;
          FreeConfirmSpecUserList(&list);
        }
        if (!wanted || !mailBefore) {
          LogPrintf(st.dm_log, "%s:Net MailConfirm ignore.EntryNo=%d", fn, ns->EntryNo);
          passOver([&] { dmain_msg(st, 584, e->NSTKID, idText.c_str(), MessageText(2028).c_str()); });
          continue;
        }
        if (mode == 2 && ns->EntryNo == startEntry && ns->NetRetry == startRetry) {
          // As the net editor stores them: 0 go on to the next item, 1 stop.
          bool goOn;
          if (st.dm_mrb.mrb_rcode == 0) {
            KORSetNotifyend(endNumber, "", ns->EntryNo, kind, 0);
            goOn = entry.u.MailConfirm.ConfirmAction != 1;
          } else {
            goOn = entry.u.MailConfirm.NoConfirmAction != 1;
            if (entry.u.MailConfirm.NotifyOthersNet != 0 && OtherNetsHook())
              OtherNetsHook()(st, e, entry.u.MailConfirm);
          }
          if (!goOn) {
            walkEnded = true;
            break;
          }
          nextItem();
          continue;
        }
      }
      if (mode == 1 && (GetMediaHold(kind) || isHoldthisNotifyId(st, e) ||
                        isHoldNetId(netId, group) || (!destUser.empty() && isHoldUser(destUser)))) {
        KORSetNotifyend(endNumber, destUser.c_str(), ns->EntryNo, kind, 4);
        LogHoldMessage(st, kind, e, destUser);
        ns->Retry = 0;
        nextItem();
        continue;
      }
      // Attempts on this item, moving through a user's telephone numbers.
      bool itemDone = false;
      bool skipped = false;  // passed over (and moved on) inside the loop
      while (!itemDone && !found) {
        if (kind == 0) {
          int i = FirstNumberFrom(user, ns->MediaIndex);
          if (i >= 0 && i != ns->MediaIndex) {
            ns->MediaIndex = i;
          }
        }
        dest = ItemDestination(entry, user, ns->MediaIndex);
        // After a restart the attempt whose answer was never stored is the
        // one sent again, not a new one.
        const bool resumed = mode == 1 && e->ns_resume && endState == 1 && ns->Retry >= 1 &&
                             ns->EntryNo == startEntry && ns->NetRetry == startRetry;
        if (!resumed) ns->Retry += 1;
        const int attempts = GetRepeatCount(st, kind, true, IsUserKind(kind) ? &user : nullptr, ns->MediaIndex);
        if (attempts <= 0) {
          // No attempt at all on any of its destinations.
          const std::string medium = MediaName(kind, -1);
          passOver([&] {
            if (IsUserKind(kind))
              dmain_msg(st, 565, e->NSTKID, idText.c_str(), destUser.c_str(), medium.c_str());
            else
              dmain_msg(st, 566, e->NSTKID, idText.c_str(), medium.c_str());
          });
          skipped = true;
          break;
        }
        bool usedUp = ns->Retry > attempts;
        bool take = false;
        if (usedUp) {
          if (mode == 2 && StatsHook() && endState != 2)
            StatsHook()(st, e, entry, dest, ns->NetRetry + 1 >= circuits);
          ns->Retry = 0;
          int nextNo = kind == 0 ? FirstNumberFrom(user, ns->MediaIndex + 1) : -1;
          if (nextNo >= 0) {
            ns->MediaIndex = nextNo;
            dest = user.Telephone[nextNo];
            ns->Retry = 1;
            take = true;
          } else {
            ns->MediaIndex = 0;
            itemDone = true;
          }
        } else {
          if (mode == 2 && ns->Retry > 1 && StatsHook())
            StatsHook()(st, e, entry, dest, ns->NetRetry + 1 >= circuits);
          take = true;
        }
        if (!take) break;
        if (mode == 1 && kind != KOR_GRPKIND_MAILCONFIRM && !e->ns_nocal) {
          const TimeCheck tc = ItemInTime(st, fn, group, netId, destUser, entry, ns->MediaIndex);
          if (tc.in == -1) return -1;
          if (tc.in == -2) {
            // The item's own calendar or schedule, or its user's, cannot be
            // read: the item fails, the walk goes on with the next one.
            const std::string medium = MediaName(kind, -1);
            const std::string what = MessageText(tc.calendar ? 4019 : 4020);
            passOver([&] {
              if (IsUserKind(kind))
                dmain_msg(st, 561, e->NSTKID, idText.c_str(), destUser.c_str(), what.c_str(), tc.name.c_str(),
                          medium.c_str());
              else
                dmain_msg(st, 562, e->NSTKID, idText.c_str(), what.c_str(), tc.name.c_str(), medium.c_str());
            });
            skipped = true;
            break;
          }
          const int in = tc.in;
          if (in == 0) {
            std::string medium = MediaName(kind, kind == 0 ? ns->MediaIndex : -1);
            if (e->DirecNotify == 0 && kind < 256)
              dmain_msg(st, 519, e->NSTKID, idText.c_str(), destUser.c_str(), medium.c_str());
            else if (e->DirecNotify == 0)
              dmain_msg(st, 518, e->NSTKID, idText.c_str(), medium.c_str());
            else
              dmain_msg(st, 549, e->NSTKID, destUser.c_str(), medium.c_str());
            KORSetNotifyend(endNumber, destUser.c_str(), ns->EntryNo, kind, 2);
            endState = 2;
            // Out of time counts as this attempt used up.
            ns->Retry = GetRepeatCount(st, kind, true, IsUserKind(kind) ? &user : nullptr,
                                       ns->MediaIndex);
            continue;
          }
        }
        found = true;
      }
      if (found) {
        if (userOut) *userOut = user;
        if (foundOut) {
          foundOut->kind = kind;
          foundOut->blockType = MediaBlockType(kind);
          foundOut->needsLine = MediaNeedsLine(kind, &user, &entry, ns->MediaIndex);
          foundOut->attempts = GetRepeatCount(st, kind, true, IsUserKind(kind) ? &user : nullptr,
                                              ns->MediaIndex);
          foundOut->retry = ns->Retry;
          foundOut->idText = idText;
          foundOut->entry = entry;
        }
        // Marked under the item's user, as its results and the status readers
        // look it up; the number dialled is not the item's destination.
        if (mode == 1) {
          foundUser = destUser;
          foundKind = kind;
        }
        break;
      }
      if (walkEnded) break;
      if (!skipped) nextItem();
    }
    if (found || walkEnded) break;
    if (child) break;
    ns->EntryNo = 0;
    if (renotifyKeyword == 0) break;
    if (mode == 1 && ns->NetRetry + 1 < circuits) dmain_msg(st, 553, e->NSTKID, idText.c_str());
    ns->NetRetry += 1;
  }

  if (found) {
    if (mode == 2) {
      e->ns_stage = ns->NetRetry != startRetry ? 3 : ns->EntryNo != startEntry ? 2 : 1;
    } else {
      // The item's end mark and the status: one write of the status file
      // when both are the entry's own.
      bool saved;
      if (mode == 1 && endNumber == e->NSTKID) {
        saved = KORSaveNotifyNetStatusEnd(e->NSTKID, ns, foundUser.c_str(), ns->EntryNo, foundKind, 1);
      } else {
        if (mode == 1) KORSetNotifyend(endNumber, foundUser.c_str(), ns->EntryNo, foundKind, 1);
        saved = KORSaveNotifyNetStatus(e->NSTKID, ns);
      }
      if (!saved) {
        LogPrintf(st.dm_log, "%s:KORSaveNotifyNetStatus() error.%d", fn, errno);
        return 0;
      }
    }
  }
  LogPrintf(st.dm_log, "%s:EntryFound=%d NextEntry=%d MediaIndex=%d", fn, found ? 1 : 0,
            found ? ns->EntryNo : -1, ns->MediaIndex);
  if (found) {
    if (itemNo) *itemNo = ns->EntryNo;
    if (destOut) *destOut = dest;
  }
  return 1;
}

}  // namespace korv::notify

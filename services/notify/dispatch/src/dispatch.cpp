#include "korvnotify/dispatch.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calschedlib.h"
#include "chainlib.h"
#include "commiolib.h"
#include "groupinfolib.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvnotify/children.h"
#include "korvnotify/kept.h"
#include "korvnotify/mrb.h"
#include "logcore.h"
#include "msglib.h"
#include "korv/localtime.h"

namespace korv::notify {

namespace {

struct DispatchContext {
  DispatchHooks hooks;
  pattr* current = nullptr;      // the line chosen by notify_check
  time_t now = 0;                // time of the running pass
  int lastHourKey = -1;          // local y/m/d/h of the previous cycle
  // Element the running walk goes on with; fixed up when another handler
  // removes it from the chain.
  NSTK* walkNext = nullptr;
  // Mails to the relay the running walk of the waiting chain has put back
  // on the stack: they take the bound's room before they are out.
  int mailsBack = 0;
  // A walk of the waiting chain for a place an answer gave back: it moves
  // the first mail that may go and only that one, which it leaves here.
  bool handBack = false;
  NSTK* handedBack = nullptr;
};

DispatchContext& Ctx() {
  static DispatchContext ctx;
  return ctx;
}

time_t Now() {
  auto& h = Ctx().hooks;
  return h.now ? h.now() : time(nullptr);
}

std::vector<pattr*> Ports(DmState& st) {
  std::vector<pattr*> out;
  for (auto* p = static_cast<pattr*>(ChainFirst(&st.dm_ports)); p;
       p = static_cast<pattr*>(ChainNext(&st.dm_ports)))
    out.push_back(p);
  return out;
}

NSTK* After(KorvChain* c, NSTK* e) {
  ChainSeek(e, c);
  return static_cast<NSTK*>(ChainNext(c));
}

// Takes e out of the chain; a walk that was to go on with e goes on with the
// element after it.
void Unlink(KorvChain* c, NSTK* e) {
  auto& ctx = Ctx();
  if (ctx.walkNext == e) ctx.walkNext = After(c, e);
  NstkUnlink(e, c);
}

bool ChainEmpty(const KorvChain& c) { return c.first == nullptr; }

bool Holds(KorvChain* c, const NSTK* e) {
  for (auto* p = static_cast<NSTK*>(ChainFirst(c)); p; p = static_cast<NSTK*>(ChainNext(c)))
    if (p == e) return true;
  return false;
}

// Takes e out of whichever waiting chain holds it (children of a parallel
// entry may wait in any of them).
void UnlinkAnywhere(DmState& st, NSTK* e) {
  // Most often the index knows the chain; the time-specified chain is
  // filled directly and is looked through.
  if (KorvChain* c = NstkChainOf(e); c == &st.dm_stack || c == &st.dm_linewait || c == &st.dm_nonotify) {
    Unlink(c, e);
    return;
  }
  for (KorvChain* c : {&st.dm_stack, &st.dm_linewait, &st.dm_nonotify, &st.dm_timespec})
    if (Holds(c, e)) {
      Unlink(c, e);
      if (c == &st.dm_timespec) {
        auto* head = static_cast<NSTK*>(ChainFirst(c));
        st.dm_next_time = head ? head->ns_spectime : -1;
      }
      return;
    }
}

std::string GroupText(const DmState& st, const NSTK* e) {
  if (e->ns_group[0] != '\0') return std::string(e->ns_group, strnlen(e->ns_group, sizeof e->ns_group));
  return std::string(st.dm_groupid);
}

std::string NetText(const NSTK* e) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", e->ns_netno);
  return buf;
}

void LogDeleteLine(DmState& st, const char* me, const NSTK* e) {
  LogPrintf(st.dm_log, "%s:delete NSTK ID[%d] DATE=[%02d/%02d/%02d.%02d:%02d:%02d]", me, e->NSTKID,
            e->nstktime.wYear - 1900, e->nstktime.wMonth, e->nstktime.wDay, e->nstktime.wHour,
            e->nstktime.wMinute, e->nstktime.wSecond);
}

void DeleteStored(DmState& st, const char* me, const NSTK* e) {
  if (!KORDeleteNotifyInfo(e->NSTKID, e->ns_seq))
    LogPrintf(st.dm_log, "%s:KORDeleteNotifyInfo(%d) error. Code=%d", me, e->NSTKID, errno);
}

void DecNstk(DmState& st) {
  if (st.dm_nstkcnt > 0) --st.dm_nstkcnt;
}

void RunNetCommand(DmState& st, NSTK* e, const char* which, const NetUser* user) {
  auto& h = Ctx().hooks;
  if (h.netCommand) h.netCommand(st, e, which, user);
}

bool WebServerConfigured(DmState& st) {
  auto& h = Ctx().hooks;
  if (h.webServerConfigured) return h.webServerConfigured(st);
  std::unique_ptr<korv::reg::Key> key;
  const std::string path = std::string(korv::reg::kProductRoot) + "\\Setting\\WebSvrPosition";
  if (korv::reg::Key::Open(path, key) != korv::reg::Status::Ok || !key) return false;
  std::string v;
  if (key->GetString("WebSvrPosition", v) != korv::reg::Status::Ok) return false;
  while (!v.empty() && v.back() == '\0') v.pop_back();
  return !v.empty();
}

// The pager device letter read at start: anything but "M" is the TP device.
bool PagerOnTpDevice(const DmState& st) { return st.dm_pagerdevice != 'M'; }

// Extension of the last name of a voice text, compared without case.
bool VoiceIsTp(std::string_view voice) {
  size_t slash = voice.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? voice : voice.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot);
  return ext.size() == 3 && strncasecmp(ext.data(), ".tp", 3) == 0;
}

bool HasChildren(const NSTK* e) { return e->ns_parent == nullptr && e->ns_sibnext != nullptr; }

int WriteBlock(int channel, const KorvMrb& m) {
  auto& h = Ctx().hooks;
  if (h.writeBlock) return h.writeBlock(channel, m);
  if (channel < 0) return -1;
  return KOR_SIM_WRITE(channel, &m, KORV_MRB_SIZE);
}

int NetWalk(DmState& st, NSTK* e, int mode, int* itemNo, KorNetGroup* net, KorNotifyNetStatus* status,
            std::string* dest, NetUser* user) {
  auto& h = Ctx().hooks;
  if (h.netWalk) return h.netWalk(st, e, mode, itemNo, net, status, dest, user);
  return notify_GRD_get(st, e, mode, itemNo, net, status, dest, user);
}

// The entry goes to the line-wait chain with what it waits for.
void ToLineWait(DmState& st, NSTK* e, int lineKind, const std::string& dest) {
  Unlink(&st.dm_stack, e);
  InsertRequestByPriority(e, &st.dm_linewait);
  e->ns_waitkind = lineKind;
  NstkSetWaitAddr(e, dest);
}

// End of the net of a parallel child or parent: 1 when handled here, 0 when
// the ordinary end of the net follows.
int EndOfParallelNet(DmState& st, NSTK* e, const KorGroupProperty& prop, const std::string& idText,
                     bool* deleteNow) {
  static const char* const kMe = "notify_event";
  auto& h = Ctx().hooks;
  *deleteNow = false;
  if (e->ns_parent) {
    NSTK* parent = e->ns_parent;
    if (e->ns_sibprev) e->ns_sibprev->ns_sibnext = e->ns_sibnext;
    else parent->ns_sibnext = e->ns_sibnext;
    if (e->ns_sibnext) e->ns_sibnext->ns_sibprev = e->ns_sibprev;
    NstkSendableChanged(parent);
    if (e->ns_parallel == 2) {
      for (NSTK* s = parent->ns_sibnext; s; s = s->ns_sibnext)
        if (s->ns_hold == 1) {
          s->ns_hold = 0;
          NstkSendableChanged(s);
          break;
        }
    }
    Unlink(&st.dm_stack, e);
    DecNstk(st);
    DeleteStored(st, kMe, e);
    bel_NSTK_free(e);
    return 1;
  }
  if (e->ns_parallel == 0) return 0;
  if (e->ns_cancelled && (!h.nstkIsBusy || h.nstkIsBusy(st, e) == 0)) {
    Unlink(&st.dm_stack, e);
    if (h.nstkCancelSub) {
      h.nstkCancelSub(st, e, 2);
    } else {
      DecNstk(st);
      bel_NSTK_delete_contents(st, e);
      DeleteStored(st, kMe, e);
      bel_NSTK_free(e);
    }
    return 1;
  }
  if (e->ns_notified == 0) {
    dmain_msg(st, 500, e->NSTKID, idText.c_str());
    e->ns_notified = 1;
    RunNetCommand(st, e, "CmdInit", nullptr);
  }
  if (e->ns_parpos >= e->ns_parcount) {
    while (NSTK* c = e->ns_sibnext) {
      e->ns_sibnext = c->ns_sibnext;
      UnlinkAnywhere(st, c);
      DecNstk(st);
      DeleteStored(st, kMe, c);
      bel_NSTK_free(c);
    }
    NstkSendableChanged(e);
  } else if (e->ns_sibnext) {
    e->ns_parwait = 1;
    NstkSendableChanged(e);
    return 1;
  }
  if (e->ns_parallel == 2 && !e->ns_sibnext) {
    const bool enough = e->ns_parpos >= e->ns_parcount;
    const int code = enough ? 0 : (st.dm_tplines == 0 ? 2 : 1);
    if (h.answerRequester) h.answerRequester(st, code, e->ns_requester);
    if (code == 0 && prop.AllNotify == 0) *deleteNow = true;
  }
  return 0;
}

// The net of the entry has no further item.
int EndOfNet(DmState& st, NSTK* e, const KorGroupProperty& prop, const std::string& idText) {
  static const char* const kMe = "notify_event";
  bool deleteNow = false;
  if (EndOfParallelNet(st, e, prop, idText, &deleteNow)) return 1;
  if (!deleteNow) {
    LogPrintf(st.dm_log, "%s:End Of NetEntry.", kMe);
    dmain_msg(st, 554, e->NSTKID, idText.c_str());
    RunNetCommand(st, e, "CmdEnd", nullptr);
  }
  Unlink(&st.dm_stack, e);
  DecNstk(st);
  if (!deleteNow) {
    const bool rings = st.config && (st.config->ring1 || st.config->ring2 || st.config->ring3);
    if (WebServerConfigured(st) || (st.dm_callin && rings)) {
      if (e->ns_value4 == 0 && prop.NoConfirm == 0) {
        e->ns_status = kNsRestack;
        KORSetNotifyInfoCoreStatus(e->NSTKID, e->ns_seq, kNsRestack);
        InsertRequestByPriority(e, &st.dm_restack);
        ++st.dm_rnstkcnt;
        return 1;
      }
    }
  }
  LogDeleteLine(st, kMe, e);
  bel_NSTK_delete_contents(st, e);
  DeleteStored(st, kMe, e);
  bel_NSTK_free(e);
  return 1;
}

// The net's (or its group's) calendar or schedule cannot be read: taken
// again at once it would fail again at every pass. The entry waits in the
// no-notify chain, released at the next full hour, and the public log says
// so once for the entry.
int WaitForReadableCalendar(DmState& st, NSTK* e, const std::string& idText, const std::string& group,
                            const std::string& net) {
  if (!e->ns_calsaid) {
    auto f = korv::calsched::ChosenFileOf(group.c_str(), net.c_str(), "", true);
    const bool calendar = !f.usable;
    if (!calendar) f = korv::calsched::ChosenFileOf(group.c_str(), net.c_str(), "", false);
    dmain_msg(st, 563, e->NSTKID, idText.c_str(), MessageText(calendar ? 4019 : 4020).c_str(), f.name.c_str());
    e->ns_calsaid = 1;
  }
  Unlink(&st.dm_stack, e);
  InsertRequestByPriority(e, &st.dm_nonotify);
  return 1;
}

// Whether input waits that should end the pass. The look at the lines and
// the stop event (a select and a read of the event's state) is made at
// most once a millisecond while it finds nothing: entries dispatched one
// after another found the same, one system call pair each, and input that
// comes meanwhile waits that long at most. A look that found input is made
// again at the next ask.
bool InputWaiting(DmState& st) {
  if (st.dm_crbcnt.load() != 0) return true;
  constexpr auto kLookEvery = std::chrono::milliseconds(1);
  static std::chrono::steady_clock::time_point lastEmpty{};
  const auto now = std::chrono::steady_clock::now();
  if (lastEmpty != std::chrono::steady_clock::time_point{} && now - lastEmpty < kLookEvery) return false;
  if (CheckReceiveMrb(st) != 0) {
    lastEmpty = {};
    return true;
  }
  lastEmpty = now;
  return false;
}

// Handles one element found by a walk. *endPass is set when the pass must
// end after it; the result is that of the handler.
int HandleEntry(DmState& st, int mode, NSTK* e, time_t now, bool* endPass) {
  static const char* const kMe = "belnotify_pass";
  *endPass = false;
  if (mode == 2) {
    // A line takes one entry at a time; mails to the relay go back to the
    // stack as many as the relay bound has room for, or a batch that
    // waited would leave one mail at a time.
    auto& ctx = Ctx();
    const bool mail = e->ns_waitkind == kLineMail;
    const int bound = std::max(st.MailRelayConcurrency, 1);
    if (mail && st.MailsOut() + ctx.mailsBack >= bound) return 1;
    if (ctx.handBack && !mail) return 1;
    if (isLineFreeForWait(st, now, e, e->ns_waitkind, NstkWaitAddr(e)) == 0) {
      Unlink(&st.dm_linewait, e);
      InsertRequestByPriority(e, &st.dm_stack);
      if (mail) ++ctx.mailsBack;
      *endPass = !mail || st.MailsOut() + ctx.mailsBack >= bound;
      if (ctx.handBack) {
        ctx.handedBack = e;
        *endPass = true;
      }
    }
    return 1;
  }
  if (e->ns_spectime > 0 && e->ns_spectime > now) {
    LogPrintf(st.dm_log, "%s: It is not time still specified. ID=<%d>", kMe, e->NSTKID);
    KorNotifyDateTime t = NstkLocalTime(e->ns_spectime);
    LogPrintf(st.dm_log, "%s: notify specify time.[%04d/%02d/%02d %02d:%02d:%02d]", kMe, t.wYear,
              t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    Unlink(&st.dm_stack, e);
    bel_NSTK_timespec_insert(st, e);
    *endPass = InputWaiting(st);
    return 1;
  }
  LogPrintf(st.dm_log, "%s:id=<%d> nstktime=%04d/%02d/%02d.%02d:%02d:%02d, ns_status=%d ap<%d>", kMe,
            e->NSTKID, e->nstktime.wYear, e->nstktime.wMonth, e->nstktime.wDay, e->nstktime.wHour,
            e->nstktime.wMinute, e->nstktime.wSecond, e->ns_status, e->ap);
  int r = 1;
  switch (e->ns_status) {
    case kNsNet:
      r = notify_event(st, e);
      break;
    case kNsVoiceMail:
    case kNsDialback:
    case kNsNiftyFax:
    case kNsDirect:
    case kNsIndirect:
      if (auto& h = Ctx().hooks; h.directDispatch) {
        r = h.directDispatch(st, e);
      } else {
        LogPrintf(st.dm_log, "%s:no direct dispatch. id=<%d> ns_status=%d", kMe, e->NSTKID, e->ns_status);
        r = 1;
      }
      break;
    case kNsRestack:
    case kNsDelete:
      LogPrintf(st.dm_log, "%s:Invalid NSTK. ns_status=%d", kMe, e->ns_status);
      st.dm_fatal = 1;
      return -1;
    default:
      // No part of the service makes such an entry; it is left alone.
      return 1;
  }
  if (r < 0) {
    // A failure of this entry alone (it was removed or stays for a later
    // cycle) does not hold up the others; only a fatal one ends the pass.
    if (st.dm_fatal) {
      *endPass = true;
      return r;
    }
  }
  *endPass = dispatch_is_full(st, 1) || InputWaiting(st);
  return r;
}

}  // namespace

void dispatch_set_hooks(DispatchHooks hooks) { Ctx().hooks = std::move(hooks); }

void dispatch_reset() { Ctx() = DispatchContext{}; }

pattr* dispatch_current_line() { return Ctx().current; }

bool dispatch_is_full(const DmState& st, int mode) {
  if (st.dm_psndcnt < st.dm_psndmax) return false;
  if (st.ipptel_notifycnt > 0) return false;
  if (st.MailsOut() < st.MailRelayConcurrency) return false;
  if (mode == 1 && st.NotifyMaxCount == 0) return false;
  return st.OthersOut() >= st.NotifyMaxCount;
}

bool dispatch_linewait_may_move(const DmState& st) {
  // NotifyMaxCount 0 sets no limit on the line-less daemon.
  return st.dm_psndcnt < st.dm_psndmax || st.NotifyMaxCount == 0 || st.OthersOut() < st.NotifyMaxCount ||
         st.MailsOut() < st.MailRelayConcurrency;
}

bool IsRelayMail(int mrbType, bool needsLine) {
  return !needsLine && (mrbType == KORV_MRB_MAIL || mrbType == KORV_MRB_MAILGROUP);
}

int mail_check(DmState& st) {
  if (st.MailsOut() >= std::max(st.MailRelayConcurrency, 1)) return 1;
  // Asked for every mail: the ports' links walked as they stand (nothing
  // here moves the chain's cursor), no list of them made.
  for (KorvChainLink* l = st.dm_ports.first; l; l = l->next) {
    auto* p = reinterpret_cast<pattr*>(l);
    if (p->pa_port == 0) {
      Ctx().current = p;
      return 0;
    }
  }
  return 1;
}

int CheckReceiveMrb(DmState& st) {
  KorSimFdSet set;
  KOR_SIM_FD_ZERO(&set);
  int n = 0;
  auto add = [&](int ch) {
    if (ch >= 0 && n < KOR_SIM_SETSIZE) {
      KOR_SIM_FD_SET(ch, &set);
      ++n;
    }
  };
  add(st.dm_ev_stop);
  for (pattr* p : Ports(st))
    if (p->pa_number >= 1 && p->pa_number <= kMaxLineDaemons)
      add(st.dm_pipe_modem[static_cast<size_t>(p->pa_number)]);
  add(st.dm_pipe_iptel);
  if (!st.dm_netmon_off) add(st.dm_pipe_isd);
  if (n == 0) return 0;
  timeval tv{0, 0};
  if (KOR_SIM_SELECT(n, &set, nullptr, nullptr, &tv) <= 0) return 0;
  if (st.dm_ev_stop >= 0 && KOR_SIM_FD_ISSET(st.dm_ev_stop, &set)) {
    if (auto& h = Ctx().hooks; h.stopCheck) h.stopCheck(st);
    return 0;
  }
  return 1;
}

bool LineQualifies(const pattr* p, int lineKind) {
  switch (lineKind) {
    case kLineNone: return p->pa_port == 0;
    case kLineVoice: return p->ModemType == 0;
    case kLineModem: return p->ModemType == 0 || p->ModemType == 1;
    case kLineTp: return p->ModemType == 2 || p->ModemType == 4;
    case kLineTpPager: return (p->ModemType == 2 || p->ModemType == 4) && p->pa_lineinfo == 2;
    default: return false;
  }
}

int isLineDeviceFree(DmState& st, const pattr* line) {
  if (line->pa_device[0] == '\0') return 1;
  for (pattr* p : Ports(st)) {
    if (p == line) continue;
    if (std::strcmp(p->pa_device, line->pa_device) == 0) return p->pa_busy ? 0 : 1;
  }
  return 1;
}

int isNumberInUse(DmState& st, pattr* line, int /*lineKind*/, std::string_view dest) {
  std::string clean;
  for (char c : dest)
    if (c != '-') clean.push_back(c);
  // An empty destination names no number: it cannot be in use.
  if (!clean.empty()) {
    for (pattr* p : Ports(st))
      if (p->pa_busy && clean == p->pa_numberinuse) return 1;
  }
  if (line) {
    std::memset(line->pa_numberinuse, 0, sizeof line->pa_numberinuse);
    std::memcpy(line->pa_numberinuse, clean.data(), std::min(clean.size(), sizeof line->pa_numberinuse - 1));
  }
  return 0;
}

int notify_check(DmState& st, time_t now, NSTK* e, bool needsLine, int lineKind) {
  auto& ctx = Ctx();
  const std::vector<pattr*> ports = Ports(st);
  if (!needsLine) {
    if (st.NotifyMaxCount > 0 && st.OthersOut() >= st.NotifyMaxCount) return 1;
    for (pattr* p : ports)
      if (p->pa_port == 0) {
        ctx.current = p;
        return 0;
      }
    return 1;
  }
  for (pattr* p : ports) {
    if (LineQualifies(p, lineKind) && p->pa_ready && !p->pa_busy && p->pa_port != 0 && p->PortType == 1 &&
        isLineDeviceFree(st, p)) {
      ctx.current = p;
      return 0;
    }
  }
  const int32_t reserve = st.setting ? st.setting->Notifytime : 0;
  for (pattr* p : ports) {
    if (!LineQualifies(p, lineKind) || !p->pa_ready || p->pa_busy || p->PortType != 2 ||
        !isLineDeviceFree(st, p))
      continue;
    // A send-and-receive line stays with the notification it served last for
    // a while, so that its callee can call back on it.
    const bool reserved = reserve > 0 && p->pa_lastnstkid != 0 && (!e || p->pa_lastnstkid != e->NSTKID) &&
                          now < p->pa_lasttime + static_cast<time_t>(reserve) * 60;
    if (reserved) continue;
    ctx.current = p;
    return 0;
  }
  ctx.current = nullptr;
  return -1;
}

int isLineFreeForWait(DmState& st, time_t now, NSTK* e, int lineKind, std::string_view dest) {
  if (lineKind == kLineMail) return mail_check(st) == 0 ? 0 : -1;
  if (lineKind == kLineTpPager) {
    if (st.dm_tpbelllines <= 0) lineKind = kLineModem;
  } else if (lineKind == kLineTp) {
    if (st.dm_tplines <= 0) lineKind = st.dm_voicelines > 0 ? kLineVoice : kLineModem;
  } else if (lineKind == kLineVoice) {
    if (st.dm_voicelines <= 0) lineKind = kLineModem;
  }
  bool needsLine = false;
  if (lineKind == kLineTp || lineKind == kLineTpPager) needsLine = true;
  else if (lineKind == kLineVoice || lineKind == kLineModem) needsLine = st.dm_psndmax > st.dm_tplines;
  if (notify_check(st, now, e, needsLine, lineKind) != 0) return -1;
  if (needsLine && isNumberInUse(st, Ctx().current, lineKind, dest) != 0) return -1;
  return 0;
}

int isUseTP(DmState& st, bool direct, const char* group, const char* net, const KorNotifyContents* contents,
            bool* useTP) {
  *useTP = false;
  if (contents) {
    *useTP = contents->VoiceType == 0 && VoiceIsTp(records::FieldText(contents->Voice));
    return 1;
  }
  if (direct) return 1;
  auto prop = std::make_unique<KorGroupProperty>();
  if (!KORGetGroupContentsProperty(group, net, prop.get())) {
    LogPrintf(st.dm_log, "%s:KORGetGroupContentsProperty() error.%d", "isUseTP", errno);
    st.dm_fatal = 1;
    return 0;
  }
  *useTP = prop->VoiceType == 0 && VoiceIsTp(prop->Voice);
  return 1;
}

int isIPPhoneNumber(const NetUser& user, int index) {
  if (index >= 0 && index <= 3) return user.IsIPphone[static_cast<size_t>(index)] ? 1 : 0;
  for (size_t i = 0; i < 4; ++i)
    if (!user.Telephone[i].empty()) return user.IsIPphone[i] ? 1 : 0;
  return 0;
}

int isWaitCommandUse(const KorvMrb& m, const char* group) {
  if (m.mrb_ns_status != KORV_MRB_DEST_NET) return 0;
  const std::string net = records::FieldText(m.mrb_netid);
  KeptRecord<KorGroupEntry> entry;
  if (!KORGetGroupEntryN(group, net.c_str(), m.mrb_entryno, entry.get())) return 0;
  int r = 0;
  if (entry->Kind == KOR_GRPKIND_COMMAND)
    r = (entry->u.Command.Action[0].DoAction || entry->u.Command.Action[1].DoAction) ? 1 : 0;
  KORFreeGroupEntryN(entry.get());
  return r;
}

int notify_event(DmState& st, NSTK* e) {
  static const char* const kMe = "notify_event";
  auto& ctx = Ctx();
  const time_t now = Now();
  LogPrintf(st.dm_log, "%s:start.id=<%d> nstktime=[%04d/%02d/%02d.%02d:%02d:%02d] ap=[%d]", kMe, e->NSTKID,
            e->nstktime.wYear, e->nstktime.wMonth, e->nstktime.wDay, e->nstktime.wHour, e->nstktime.wMinute,
            e->nstktime.wSecond, e->ap);

  // Read only when the entry has contents (the reader writes it whole).
  KeptRecord<KorNotifyContents> contents;
  if (e->ns_contents) {
    if (!KORGetNotifyAddInfo(e->NSTKID, contents.get())) {
      const int err = errno;
      LogPrintf(st.dm_log, "%s:KORGetNotifyAddInfo() error.%d", kMe, err);
      // Said, never notified with the net's texts in place of the request's.
      dmain_msg(st, 605, e->NSTKID, MakeNotifyIdText(st, e).c_str(), err == ENOENT ? "が保存されていない" : "を読めない");
      DeleteInvalidNSTK(st, e);
      return -1;
    }
    e->ns_nocal = contents->NotUseSch ? 1 : 0;
    if (e->ns_notifyid == -2) e->ns_notifyid = !contents->NotifyId.empty() ? std::atoi(records::FieldText(contents->NotifyId).c_str()) : -1;
  }
  const std::string idText = MakeNotifyIdText(st, e);

  if (e->ns_notified == 0) {
    auto& h = ctx.hooks;
    if (h.standbyMainAlive && h.standbyMainAlive(st)) {
      dmain_msg(st, 576, e->NSTKID, idText.c_str());
      LogDeleteLine(st, kMe, e);
      bel_NSTK_delete_contents(st, e);
      DeleteStored(st, kMe, e);
      Unlink(&st.dm_stack, e);
      bel_NSTK_free(e);
      DecNstk(st);
      return 1;
    }
    if (e->ns_parallel && !HasChildren(e) && e->ns_parent == nullptr && h.parallelSplit) h.parallelSplit(st, e);
  }
  if (e->DirecNotify) {
    LogPrintf(st.dm_log, "%s:Invalid NSTK. DirecNotify=%d ns_status=%d", kMe, e->DirecNotify, e->ns_status);
    DeleteInvalidNSTK(st, e);
    return -1;
  }

  const std::string group = GroupText(st, e);
  const std::string net = NetText(e);
  KorNetGroup ng{};
  std::snprintf(ng.NetId, sizeof ng.NetId, "%s", net.c_str());
  std::snprintf(ng.GroupId, sizeof ng.GroupId, "%s", group.c_str());
  ng.GroupNo = e->ns_groupno;
  KorNotifyNetStatus status{};
  if (!KORGetNotifyNetStatus(e->NSTKID, &status)) {
    LogPrintf(st.dm_log, "%s:KORGetNotifyNetStatus(%d) error.%d", kMe, e->NSTKID, errno);
    DeleteInvalidNSTK(st, e);
    return -1;
  }
  const KorNotifyNetStatus kept = status;
  struct tm lt {};
  korv::LocalTime(now, lt);

  if (!e->ns_nocal) {
    int day = 0;
    if (!isKORWeekDay(group.c_str(), net.c_str(), nullptr, &lt, &day)) {
      LogPrintf(st.dm_log, "%s:isKORWeekDay() error.%d", kMe, errno);
      return WaitForReadableCalendar(st, e, idText, group, net);
    }
    int noNotify = 0;
    if (!isDeterTimeOfNotify(group.c_str(), net.c_str(), nullptr, &lt, day, &noNotify)) {
      LogPrintf(st.dm_log, "%s:isDeterTimeOfNotify() error.%d", kMe, errno);
      return WaitForReadableCalendar(st, e, idText, group, net);
    }
    if (noNotify) {
      LogPrintf(st.dm_log, "%s:Now time is nonotify time.", kMe);
      Unlink(&st.dm_stack, e);
      InsertRequestByPriority(e, &st.dm_nonotify);
      return 1;
    }
  }

  KeptRecord<KorGroupProperty> prop;
  if (!KORGetGroupProperty(group.c_str(), net.c_str(), prop.get())) {
    LogPrintf(st.dm_log, "%s:KORGetGroupProperty() error.%d", kMe, errno);
    return -1;
  }

  int item = -1;
  std::string dest;
  NetUser user;
  const int walk = NetWalk(st, e, 1, &item, &ng, &status, &dest, &user);
  if (walk == 0) {
    // What the walk needs cannot be read: taken again it would fail again
    // at every pass. The notification ends as a net that has run out, and
    // the public log names the item.
    dmain_msg(st, 599, e->NSTKID, idText.c_str(), status.EntryNo);
    return EndOfNet(st, e, *prop, idText);
  }
  if (walk == -1) return WaitForReadableCalendar(st, e, idText, group, net);
  if (walk != 1) return -1;
  if (item == -1) return EndOfNet(st, e, *prop, idText);

  KeptRecord<KorGroupEntry> entry;
  if (!KORGetGroupEntryN(group.c_str(), net.c_str(), item, entry.get())) {
    LogPrintf(st.dm_log, "%s:KORGetGroupEntryN() error.%d", kMe, errno);
    KORSaveNotifyNetStatus(e->NSTKID, &kept);
    st.dm_fatal = 1;
    return -1;
  }
  const int kind = entry->Kind;
  int type = MediaBlockType(kind);
  if (type < 0) {
    LogPrintf(st.dm_log, "%s:Not Support Media No.=%d", kMe, kind);
    st.dm_fatal = 1;
    return -1;
  }
  const bool userKind = IsUserKind(kind);
  bool needsLine = MediaNeedsLine(kind, userKind ? &user : nullptr, entry.get(), status.MediaIndex);
  bool toIpTel = false;
  int lineKind = kLineNone;
  if (kind == KOR_GRPKIND_TEL) {
    if (isIPPhoneNumber(user, status.MediaIndex)) {
      toIpTel = true;
      needsLine = false;
      type = KORV_MRB_IPTEL;
    } else {
      bool tp = false;
      if (!isUseTP(st, false, group.c_str(), net.c_str(), e->ns_contents ? contents.get() : nullptr, &tp))
        return -1;
      needsLine = true;
      if (tp && st.dm_tplines > 0) {
        lineKind = kLineTp;
        type = KORV_MRB_TPTEL;
      } else {
        lineKind = st.dm_voicelines > 0 ? kLineVoice : kLineModem;
      }
    }
  } else if (kind == KOR_GRPKIND_BELL) {
    needsLine = true;
    lineKind = (PagerOnTpDevice(st) && st.dm_tpbelllines > 0) ? kLineTpPager : kLineModem;
  } else if (kind == KOR_GRPKIND_IPTELGROUP || kind == KOR_GRPKIND_SIPIMGROUP) {
    // Both group senders live in the IP telephone service.
    toIpTel = true;
    needsLine = false;
  } else if (needsLine) {
    lineKind = kLineModem;
  }
  // Only TP lines can call out: what needs a modem goes without a line.
  if (needsLine && (lineKind == kLineVoice || lineKind == kLineModem) && st.dm_psndmax <= st.dm_tplines) {
    needsLine = false;
    lineKind = kLineNone;
  }

  const bool relayMail = !toIpTel && IsRelayMail(type, needsLine);
  if (relayMail) {
    if (mail_check(st) != 0) {
      LogPrintf(st.dm_log, "%s:mail_check nonotify.", kMe);
      KORSaveNotifyNetStatus(e->NSTKID, &kept);
      ToLineWait(st, e, kLineMail, dest);
      return 1;
    }
  } else if (!toIpTel) {
    const int chk = notify_check(st, now, e, needsLine, lineKind);
    const bool inUse = chk == 0 && needsLine && isNumberInUse(st, ctx.current, lineKind, dest) == 1;
    if (chk != 0 || inUse) {
      if (chk != 0) LogPrintf(st.dm_log, "%s:notify_check[%d] nonotify.", kMe, chk);
      // The walk has moved on; put it back so that the same item is tried again.
      KORSaveNotifyNetStatus(e->NSTKID, &kept);
      ToLineWait(st, e, lineKind, dest);
      return 1;
    }
  }

  // The request block.
  MrbRequest req;
  req.type = type;
  req.nsStatus = KORV_MRB_DEST_NET;
  req.contents = e->ns_contents ? contents.get() : nullptr;
  req.direct = e->DirecNotify;
  req.value3 = e->ns_value3;
  req.value4 = e->ns_value4;
  req.nstkid = e->NSTKID;
  req.nsseq = e->ns_seq;
  req.ap = e->ap;
  req.nstktime = e->ns_time;
  req.nstkrealcnt = st.dm_rnstkcnt + st.dm_nstkcnt;
  req.groupId = group;
  req.netId = e->ns_netno;
  req.entryNo = item;
  req.mediaIndex = status.MediaIndex;
  req.attempt = MrbAttemptStamp(status.NetRetry, status.Retry);
  KorvMrb& m = st.dm_mrb;
  if (!MrbBuildRequest(m, req)) {
    LogPrintf(st.dm_log, "%s:MrbBuildRequest() error. id=<%d>", kMe, e->NSTKID);
    DeleteInvalidNSTK(st, e);
    return -1;
  }
  if (e->ns_notified == 0) {
    dmain_msg(st, 500, e->NSTKID, idText.c_str());
    e->ns_notified = 1;
    RunNetCommand(st, e, "CmdInit", nullptr);
  }
  RunNetCommand(st, e, "CmdUser", userKind ? &user : nullptr);

  pattr* line = toIpTel ? nullptr : ctx.current;
  LogPrintf(st.dm_log, "%s:write(mrb) started.", kMe);
  const int channel = toIpTel ? st.dm_pipe_iptel
                              : (line && line->pa_number >= 1 && line->pa_number <= kMaxLineDaemons
                                     ? st.dm_pipe_modem[static_cast<size_t>(line->pa_number)]
                                     : -1);
  if (toIpTel && !st.dm_iptel_up) {
    IpTelUnavailableResult(st, m, kMe);
    e->ns_port = 99;
    NstkSendableChanged(e);
    ++st.ipptel_notifycnt;
    return 0;
  }
  const int written = WriteBlock(channel, m);
  if (written != KORV_MRB_SIZE) {
    // Nothing went out: the walk's step is put back and an entry taken up
    // to be sent again stays marked so, else the next start counts this
    // attempt as made and the net may end with no one told.
    if (!KORSaveNotifyNetStatus(e->NSTKID, &kept))
      LogPrintf(st.dm_log, "%s:KORSaveNotifyNetStatus() error.%d", kMe, errno);
    if (toIpTel) {
      LogPrintf(st.dm_log, "%s:WRITE(MRBforIpTel) error. [%d][%s][%d]", kMe, written,
                channel >= 0 ? KORGetIOErrorFunc(channel) : "", channel >= 0 ? KORGetIOErrorCode(channel) : 0);
      children::dmain_child_pipe_lost(st, children::Child::IpPhoneSvc, 1000);
    } else {
      LogPrintf(st.dm_log, "%s:WRITE(MRB[%d]) error. [%d][%s][%d]", kMe, line ? line->pa_number - 1 : -1, written,
                channel >= 0 ? KORGetIOErrorFunc(channel) : "", channel >= 0 ? KORGetIOErrorCode(channel) : 0);
    }
    st.dm_fatal = 1;
    return -1;
  }
  e->ns_resume = 0;
  LogPrintf(st.dm_log, "%s:write(mrb) ended.", kMe);
  if (toIpTel) {
    e->ns_port = 99;
    NstkSendableChanged(e);
    ++st.ipptel_notifycnt;
    return 0;
  }
  if (line->pa_port != 0) {
    line->pa_busy = 1;
    ++st.dm_psndcnt;
    LogPrintf(st.dm_log, "%s: dm_psndcnt = %d", kMe, st.dm_psndcnt);
    line->pa_lastnstkid = e->NSTKID;
    line->pa_lasttime = now;
  } else if (!(type == KORV_MRB_MAILCONFIRM || (type == KORV_MRB_COMMAND && isWaitCommandUse(m, group.c_str())))) {
    ++st.notifycnt;
    if (relayMail) st.MailOut(e->NSTKID);
  }
  e->ns_port = line->pa_number;
  NstkSendableChanged(e);
  line->pa_sendtime = (kind == KOR_GRPKIND_TEL || kind == KOR_GRPKIND_BELL) ? now : 0;
  return 0;
}

int belnotify_pass(DmState& st, int mode, int ap) {
  auto& ctx = Ctx();
  KorvChain* chain = mode == 2 ? &st.dm_linewait : &st.dm_stack;
  const time_t now = Now();
  ctx.now = now;
  ctx.mailsBack = 0;
  int sent = 0;
  bool endPass = false;

  // An entry the walks may take, by the time and first-walk rules; the
  // index of the main chain already left out those that are out at a line,
  // held or waiting for their children.
  auto takes = [&](const NSTK* e, bool firstWalk) {
    if (firstWalk) return e->ns_notified == 0 && e->ns_hold == 0 && e->ns_port == 0 && e->ap == ap;
    if (e->ns_hold || e->ns_port || e->ap != ap) return false;
    if (static_cast<time_t>(e->ns_lasttime) + dispatch_wait_seconds(st, e) > now) return false;
    if (e->ns_notified == 0 && !st.UseNotifyFIFO) return false;
    if (e->ns_parwait != 0 && e->ns_parwait != 1) return false;
    if (e->ns_parwait == 1 && HasChildren(e)) return false;
    return true;
  };
  // Direct requests go before the nets' entries of their priority: one
  // typed at a console never waits behind a monitor's batch for more than
  // what is already out.
  auto kindOf = [](const NSTK* e) { return e->ns_status == kNsNet ? 1 : 0; };
  auto walkOnce = [&](bool firstWalk, int kind) -> int {
    if (mode != 2) {
      // The main chain holds every entry out at a line too: the walk goes
      // over its index of sendable entries only.
      NstkSendWalk walk(chain, ap);
      while (NSTK* e = walk.Next()) {
        if (kindOf(e) != kind || !takes(e, firstWalk)) continue;
        const int r = HandleEntry(st, mode, e, now, &endPass);
        if (r < 0 && st.dm_fatal) return r;
        if (r == 0) ++sent;
        if (endPass) return 0;
      }
      return 0;
    }
    // Entries of earlier priorities are passed over by both walks.
    for (NSTK* e = bel_NSTK_first_of_priority(chain, ap); e; e = ctx.walkNext) {
      if (e->ap > ap) break;
      ctx.walkNext = After(chain, e);
      if (kindOf(e) != kind || !takes(e, firstWalk)) continue;
      const int r = HandleEntry(st, mode, e, now, &endPass);
      if (r < 0 && st.dm_fatal) return r;
      if (r == 0) ++sent;
      if (endPass) return 0;
    }
    return 0;
  };
  auto run = [&](bool firstWalk) -> int {
    const int r = walkOnce(firstWalk, 0);
    if (r < 0 || endPass) return r;
    return walkOnce(firstWalk, 1);
  };

  int r = 0;
  if (!st.UseNotifyFIFO) r = run(true);
  if (r == 0 && !endPass) r = run(false);
  ctx.walkNext = nullptr;
  return r < 0 ? r : sent;
}

void belnotify(DmState& st, int mode) {
  int total = 0;
  for (int ap = 1; ap <= 5; ++ap) {
    const int r = belnotify_pass(st, mode, ap);
    if (r < 0) break;
    total += r;
    if (dispatch_is_full(st, mode) || InputWaiting(st)) break;
  }
  if (total > 0)
    LogPrintf(st.dm_log, "%s:nstkcnt=%d mnstkcnt=%d notifycnt=%d psndcnt=%d", "belnotify", st.dm_nstkcnt,
              st.dm_mnstkcnt, st.notifycnt, st.dm_psndcnt);
}

void dispatch_relay_room(DmState& st) {
  auto& ctx = Ctx();
  const int bound = std::max(st.MailRelayConcurrency, 1);
  // One mail at a time: the first the waiting chain's walk would move (a
  // direct request's before a net's) goes out at once, the way the main
  // chain's walk sends it. Nothing else of the stack is walked here: a new
  // entry, another line's or one that did not go waits for the next pass.
  while (!st.dm_fatal && st.MailsOut() < bound && st.dm_linewait.first) {
    ctx.handBack = true;
    ctx.handedBack = nullptr;
    for (int ap = 1; ap <= 5 && !ctx.handedBack && !st.dm_fatal; ++ap) (void)belnotify_pass(st, 2, ap);
    ctx.handBack = false;
    NSTK* e = std::exchange(ctx.handedBack, nullptr);
    if (!e || st.dm_fatal) break;
    const int out = st.MailsOut();
    bool endPass = false;
    (void)HandleEntry(st, 1, e, ctx.now, &endPass);
    if (st.MailsOut() <= out) break;
  }
}

void dmain_dispatch_cycle(DmState& st) {
  auto& ctx = Ctx();
  const time_t now = Now();
  struct tm lt {};
  korv::LocalTime(now, lt);
  const int hourKey = ((lt.tm_year * 13 + lt.tm_mon) * 32 + lt.tm_mday) * 24 + lt.tm_hour;
  if (ctx.lastHourKey != -1 && hourKey != ctx.lastHourKey &&
      (!ChainEmpty(st.dm_linewait) || !ChainEmpty(st.dm_nonotify))) {
    bel_NSTK_chain_release(st, 3);
    bel_NSTK_chain_release(st, 2);
  }
  ctx.lastHourKey = hourKey;
  if (st.dm_next_time >= 0 && st.dm_next_time <= now) bel_NSTK_timespec_release(st, now);
  if (!ChainEmpty(st.dm_linewait) && dispatch_linewait_may_move(st)) belnotify(st, 2);
  if (!ChainEmpty(st.dm_stack)) belnotify(st, 1);
}

}  // namespace korv::notify

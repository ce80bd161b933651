#include "korvnotify/cancel.h"
#include "korvrecords/textfield.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/text.h"
#include "korvnotify/drecb.h"
#include "korvnotify/mrb.h"
#include "korvnotify/netwalk.h"
#include "logcore.h"
#include "notifystacklib.h"

namespace korv::notify {
namespace {

CancelHooks g_hooks;

// A walk that keeps being interrupted by input gives up polling after this
// many restarts, so a source that stays ready cannot hold the cancel.
constexpr int kMaxRestarts = 1000;

// A text field of a record (either stored form, up to its zero or its size) in UTF-8.
std::string FieldUtf8(const char* field, size_t size) { return ::korv::records::ArrayText(field, size); }
// A request record's text field, in either stored form (the size given is its own).
template <size_t N, size_t L>
std::string FieldUtf8(const ::korv::records::TextField<N, L>& f, size_t = N) {
  return ::korv::records::FieldText(f);
}

int DefaultAnswer(DmState& st, int code, int requester) {
  static const char* const kMe = "drecb_nrb_res";
  const std::string name = std::string(KORV_NRB_REPLY_PIPE_PREFIX) + std::to_string(requester);
  const char* step = nullptr;
  const int ch = KOROpenPipe(name.c_str(), KORV_NRB_SIZE, 1, &step);
  if (ch < 0) {
    LogPrintf(st.dm_log, "%s:KOROpenPipe() error. code=%d", kMe, errno);
    return -1;
  }
  auto answer = std::make_unique<KorvNrbAnswer>();
  std::memset(answer.get(), 0, sizeof *answer);
  answer->code = code;
  const int n = KOR_SIM_WRITE(ch, answer.get(), KORV_NRB_SIZE);
  if (n != KORV_NRB_SIZE) {
    LogPrintf(st.dm_log, "%s:WRITE(NRB) error. [%d][%s][%d]", kMe, n, KORGetIOErrorFunc(ch),
              KORGetIOErrorCode(ch));
    KORClosePipe(ch);
    return -1;
  }
  return 0;
}

int Answer(DmState& st, int code, int requester) {
  return g_hooks.answerRequester ? g_hooks.answerRequester(st, code, requester)
                                 : DefaultAnswer(st, code, requester);
}

void StackRequest(DmState& st) {
  if (g_hooks.stackRequest)
    g_hooks.stackRequest(st);
  else
    beldrecb(st, st.dm_nrb.nrb_netid, nullptr);
}

int WriteBlock(int channel, const KorvMrb& m) {
  return g_hooks.writeBlock ? g_hooks.writeBlock(channel, m) : MrbWrite(channel, m);
}

std::vector<pattr*> Ports(DmState& st) {
  std::vector<pattr*> out;
  for (auto* pa = static_cast<pattr*>(ChainFirst(&st.dm_ports)); pa;
       pa = static_cast<pattr*>(ChainNext(&st.dm_ports)))
    out.push_back(pa);
  return out;
}

pattr* PortByNumber(DmState& st, int number) {
  for (pattr* pa : Ports(st))
    if (pa->pa_number == number) return pa;
  return nullptr;
}

int ModemChannel(const DmState& st, const pattr* pa) {
  if (pa->pa_number < 1 || pa->pa_number > kMaxLineDaemons) return -1;
  return st.dm_pipe_modem[static_cast<size_t>(pa->pa_number)];
}

enum class PollResult { Nothing, Served, Stop };

// One look, without waiting, at the stop event and at the results the
// service must not leave waiting while a cancel runs; serves what is ready.
PollResult Poll(DmState& st) {
  KorSimFdSet set;
  KOR_SIM_FD_ZERO(&set);
  if (st.dm_ev_stop >= 0) KOR_SIM_FD_SET(st.dm_ev_stop, &set);
  std::vector<int> daemons;  // daemon numbers in table order
  if (g_hooks.daemonResult) {
    for (pattr* pa : Ports(st)) {
      const int ch = ModemChannel(st, pa);
      if (pa->pa_stop != 0 || ch < 0 || set.count >= KOR_SIM_SETSIZE - 2) continue;
      KOR_SIM_FD_SET(ch, &set);
      daemons.push_back(pa->pa_number);
    }
  }
  const bool netmon = g_hooks.netmonResult && !st.dm_netmon_off && st.dm_pipe_isd >= 0;
  if (netmon) KOR_SIM_FD_SET(st.dm_pipe_isd, &set);
  const bool iptel = g_hooks.iptelResult && st.dm_pipe_iptel >= 0;
  if (iptel) KOR_SIM_FD_SET(st.dm_pipe_iptel, &set);
  if (set.count == 0) return PollResult::Nothing;

  timeval zero{0, 0};
  if (KOR_SIM_SELECT(set.count, &set, nullptr, nullptr, &zero) <= 0) return PollResult::Nothing;
  if (st.dm_ev_stop >= 0 && KOR_SIM_FD_ISSET(st.dm_ev_stop, &set)) return PollResult::Stop;

  bool served = false;
  // Ready channels were noted before any handler ran: a handler may take a
  // daemon out of the port table.
  std::vector<int> ready;
  for (int number : daemons)
    if (KOR_SIM_FD_ISSET(st.dm_pipe_modem[static_cast<size_t>(number)], &set)) ready.push_back(number);
  const bool netmonReady = netmon && KOR_SIM_FD_ISSET(st.dm_pipe_isd, &set);
  const bool iptelReady = iptel && KOR_SIM_FD_ISSET(st.dm_pipe_iptel, &set);
  for (int number : ready) {
    if (pattr* pa = PortByNumber(st, number)) {
      g_hooks.daemonResult(st, pa);
      served = true;
    }
  }
  if (netmonReady && !st.dm_netmon_off && st.dm_pipe_isd >= 0) {
    g_hooks.netmonResult(st);
    served = true;
  }
  if (iptelReady && st.dm_pipe_iptel >= 0) {
    g_hooks.iptelResult(st);
    served = true;
  }
  return served ? PollResult::Served : PollResult::Nothing;
}

// Polls unless the walk has been interrupted too often already.
PollResult PollWalk(DmState& st, int& restarts) {
  if (restarts >= kMaxRestarts) {
    // Still honour the stop event.
    if (st.dm_ev_stop >= 0 && KORWaitEvent(st.dm_ev_stop, 0) == 0) return PollResult::Stop;
    return PollResult::Nothing;
  }
  PollResult r = Poll(st);
  if (r == PollResult::Served) ++restarts;
  return r;
}

// The chain that holds e among the stack chains, or null.
KorvChain* ChainOf(DmState& st, const NSTK* e) {
  for (KorvChain* c : {&st.dm_stack, &st.dm_linewait, &st.dm_nonotify, &st.dm_timespec, &st.dm_restack})
    for (auto* p = static_cast<NSTK*>(ChainFirst(c)); p; p = static_cast<NSTK*>(ChainNext(c)))
      if (p == e) return c;
  return nullptr;
}

bool IsParallelHead(const NSTK* e) { return e->ns_parallel != 0 && e->ns_parent == nullptr; }
bool IsParallelChild(const NSTK* e) { return e->ns_parallel != 0 && e->ns_parent != nullptr; }

enum class WalkEnd { Done, Stop, Fatal };

// Walks the chains in order, each from its head, removing what matches;
// busyCheck is false for the re-stack chain. Input served by a poll starts
// the walk again from the first chain.
WalkEnd WalkChains(DmState& st, const std::vector<KorvChain*>& chains, bool busyCheck) {
  const KorvCrb& crb = st.dm_crb;
  const int kind = crb.crb_kind;
  int restarts = 0;
restart:
  for (KorvChain* chain : chains) {
    auto* e = static_cast<NSTK*>(ChainFirst(chain));
    while (e) {
      switch (PollWalk(st, restarts)) {
        case PollResult::Stop:
          return WalkEnd::Stop;
        case PollResult::Served:
          if (st.dm_fatal) return WalkEnd::Fatal;
          goto restart;
        case PollResult::Nothing:
          break;
      }
      // A busy entry marked earlier has been logged already.
      if (e->ns_cancelled || !isNSTKCancelType(e, kind, crb)) {
        ChainSeek(e, chain);
        e = static_cast<NSTK*>(ChainNext(chain));
        continue;
      }
      if (e->ns_parent == nullptr) dmain_nstk_cancel_msgput(st, crb.crb_operator, e, crb.crb_claimed);
      if (busyCheck && dmain_nstk_isbusy(e)) {
        e->ns_cancelled = 1;
        KORSetNotifyInfoCoreStatus(e->NSTKID, e->ns_seq, kNsDelete);
        ChainSeek(e, chain);
        e = static_cast<NSTK*>(ChainNext(chain));
        continue;
      }
      const bool hadChildren = IsParallelHead(e) && e->ns_sibnext != nullptr;
      ChainSeek(e, chain);
      auto* next = static_cast<NSTK*>(ChainNext(chain));
      NstkUnlink(e, chain);
      dmain_nstk_cancel_sub(st, 2, e);
      // The children went with their head; the next element may be one.
      if (hadChildren) goto restart;
      e = next;
    }
  }
  return WalkEnd::Done;
}

// dmain_nrb_cancel; false when the stop event ended it.
bool NrbCancel(DmState& st) {
  static const char* const kMe = "dmain_nrb_cancel";
  ReqBlk* blk = nullptr;
  {
    std::lock_guard<std::mutex> g(st.dm_reqq_lock);
    blk = static_cast<ReqBlk*>(ChainFirst(&st.dm_reqq));
  }
  st.dm_skip_daemon_reads = 1;
  int restarts = 0;
  while (blk) {
    const PollResult p = PollWalk(st, restarts);
    if (p == PollResult::Stop) return false;
    if (p == PollResult::Served) continue;
    const bool older = blk->kind == kReqNrb && blk->rec.nrb.nrb_time <= st.dm_crb.crb_time &&
                       blk->rec.nrb.nrb_nstkid <= st.dm_crb.crb_lastid;
    if (!older) {
      std::lock_guard<std::mutex> g(st.dm_reqq_lock);
      ChainSeek(blk, &st.dm_reqq);
      blk = static_cast<ReqBlk*>(ChainNext(&st.dm_reqq));
      continue;
    }
    st.dm_nrb = blk->rec.nrb;
    const int type = st.dm_nrb.nrb_type;
    const bool handled = type == KORV_NRB_TYPE_NOTIFY || type == KORV_NRB_TYPE_INDIRECT || type == KORV_NRB_TYPE_FILE;
    if (handled) {
      LogPrintf(st.dm_log, "%s:nrb.entry.", kMe);
      // An entry its committer made is chained; any other is made now.
      if (blk->made)
        drecb_chain_made(st, *blk->made);
      else
        StackRequest(st);
    } else {
      LogPrintf(st.dm_log, "%s:Invalid data received from NRB.", kMe);
    }
    if (g_hooks.requestTaken) g_hooks.requestTaken(st, blk, handled);
    {
      std::lock_guard<std::mutex> g(st.dm_reqq_lock);
      ChainSeek(blk, &st.dm_reqq);
      ChainUnlink(&st.dm_reqq);
      ReqBlk* head = static_cast<ReqBlk*>(ChainFirst(&st.dm_reqq));
      if (!head) KORResetEvent(st.dm_ev_reqq);
      delete blk->made;
      delete blk;  // blocks are made by NewReqBlk with new
      blk = head;
    }
  }
  return true;
}

}  // namespace

void cancel_set_hooks(CancelHooks hooks) { g_hooks = std::move(hooks); }
void cancel_reset_hooks() { g_hooks = CancelHooks{}; }

// ---- matching --------------------------------------------------------------

int isNSTKCancelType(NSTK* e, int kind, const KorvCrb& crb) {
  switch (kind) {
    case 1:
      return 1;
    case KORV_CRB_CANCEL_NET: {
      if (e->DirecNotify != 0 || e->ns_netno != crb.crb_key.num.number) return 0;
      const char* g = crb.crb_key.num.crb_group;
      const size_t glen = strnlen(g, sizeof crb.crb_key.num.crb_group);
      if (glen == 0) return 1;
      const size_t elen = strnlen(e->ns_group, sizeof e->ns_group);
      return elen == glen && std::memcmp(e->ns_group, g, glen) == 0 ? 1 : 0;
    }
    case KORV_CRB_CANCEL_NOTIFYID: {
      if (!e->ns_contents) return 0;
      const std::string key(crb.crb_key.text, strnlen(crb.crb_key.text, sizeof crb.crb_key.text));
      std::string id;
      if (e->ns_notifyid != -1) {
        auto c = std::make_unique<KorNotifyContents>();
        if (KORGetNotifyAddInfo(e->NSTKID, c.get())) {
          id = records::FieldText(c->NotifyId);
          e->ns_notifyid = id.empty() ? -1 : std::atoi(id.c_str());
        }
      }
      return id == key ? 1 : 0;
    }
    case 4:
      return e->DirecNotify != 0 ? 1 : 0;
    case KORV_CRB_CANCEL_NUMBER:
      return e->NSTKID == crb.crb_key.num.number ? 1 : 0;
    case KORV_CRB_CANCEL_HOST: {
      if (!isNotifyFromNmon(e->NSTKID)) return 0;
      char host[260] = {};
      if (!KORGetHostInfoFromNmon(e->NSTKID, host)) return 0;
      const std::string key = FieldUtf8(crb.crb_key.text, sizeof crb.crb_key.text);
      return text::EqualNoCase(host, key) ? 1 : 0;
    }
    case KORV_CRB_CANCEL_PRIORITY:
      return e->ap == crb.crb_key.num.number ? 1 : 0;
    default:
      return 0;
  }
}

int dmain_nstk_isbusy(const NSTK* e) {
  if (e->ns_port != 0) return 1;
  if (!IsParallelHead(e)) return 0;
  for (const NSTK* c = e->ns_sibnext; c; c = c->ns_sibnext)
    if (c->ns_port != 0) return 1;
  return 0;
}

// ---- removal ---------------------------------------------------------------

void dmain_nstk_cancel_sub(DmState& st, int /*mode*/, NSTK* e) {
  static const char* const kMe = "dmain_nstk_cancel_sub";
  if (!e) return;
  int32_t& counter = e->ns_status == kNsRestack ? st.dm_rnstkcnt
                     : e->ns_status == kNsNet   ? st.dm_nstkcnt
                                                : st.dm_mnstkcnt;
  if (counter > 0) --counter;

  const bool child = IsParallelChild(e);
  if (child) {
    if (e->ns_sibprev) e->ns_sibprev->ns_sibnext = e->ns_sibnext;
    if (e->ns_sibnext) e->ns_sibnext->ns_sibprev = e->ns_sibprev;
    e->ns_sibprev = e->ns_sibnext = nullptr;
    NstkSendableChanged(e->ns_parent);
  } else {
    bel_NSTK_delete_contents(st, e);
  }
  if (!KORDeleteNotifyInfo(e->NSTKID, e->ns_seq))
    LogPrintf(st.dm_log, "%s:KORDeleteNotifyInfo(%d) error. Code=%d", kMe, e->NSTKID, errno);
  LogPrintf(st.dm_log, "%s:cancel nstk.id=<%d>", kMe, e->NSTKID);

  if (e->ns_status == kNsNet && e->ns_parallel == 2 && e->ns_parent == nullptr)
    Answer(st, e->ns_parpos < e->ns_parcount ? 4 : 3, e->ns_requester);

  // Children still chained would point at a freed head: they go with it.
  if (IsParallelHead(e)) {
    while (NSTK* c = e->ns_sibnext) {
      if (KorvChain* chain = ChainOf(st, c)) {
        NstkUnlink(c, chain);
      }
      NSTK* next = c->ns_sibnext;
      dmain_nstk_cancel_sub(st, 2, c);  // unlinks c from us
      if (e->ns_sibnext == c) e->ns_sibnext = next;
    }
  }
  bel_NSTK_free(e);
}

// ---- public log line -------------------------------------------------------

void CancelMediumAndDestination(DmState& st, NSTK* e, std::string& medium, std::string& dest) {
  medium.clear();
  dest.clear();
  if (e->DirecNotify == 0) {
    medium = MessageText(4007);
    dest = MakeNotifyIdText(st, e);
    return;
  }
  int media = 0;
  const bool direct = e->ns_status == kNsDirect;
  auto d = std::make_unique<KorNotifyDirect>();
  KorNotifyIndirect ind{};
  if (direct) {
    std::memset(d.get(), 0, sizeof *d);
    if (KORGetNotifyDirectNumber(e->NSTKID, d.get())) media = d->Media;
  } else {
    KORGetNotifyIndirectInfo(e->NSTKID, &ind);
    media = ind.Media;
  }
  // The direct record's first text (number or address), else the user.
  auto recordDest = [&]() -> std::string {
    if (!direct) return FieldUtf8(ind.UserId, sizeof ind.UserId);
    switch (d->Media) {
      case KOR_MEDIA_TEL: return FieldUtf8(d->u.Tel.Number, sizeof d->u.Tel.Number);
      case KOR_MEDIA_BELL: return FieldUtf8(d->u.Bell.Number, sizeof d->u.Bell.Number);
      case KOR_MEDIA_MAIL:
      case KOR_MEDIA_AGENTMAIL: return FieldUtf8(d->u.Mail.Addr, sizeof d->u.Mail.Addr);
      case KOR_MEDIA_FAX: return FieldUtf8(d->u.Fax.Number, sizeof d->u.Fax.Number);
      case KOR_MEDIA_MSGHARBOR: return FieldUtf8(d->u.MsgHarbor.LineNum, sizeof d->u.MsgHarbor.LineNum);
      default: return {};
    }
  };
  switch (media) {
    case KOR_MEDIA_TEL: medium = MessageText(4008); dest = recordDest(); break;
    case KOR_MEDIA_BELL: medium = MessageText(4001); dest = recordDest(); break;
    case KOR_MEDIA_MAIL: medium = MessageText(4002); dest = recordDest(); break;
    case KOR_MEDIA_FAX: medium = MessageText(4003); dest = recordDest(); break;
    case KOR_MEDIA_MSGHARBOR:
      medium = MessageText(4004);
      dest = recordDest();
      if (direct) {
        const std::string addr = FieldUtf8(d->u.MsgHarbor.NAddr, sizeof d->u.MsgHarbor.NAddr);
        if (!addr.empty()) dest += (dest.empty() ? "" : "+") + std::string("NET:") + addr;
      }
      break;
    case KOR_MEDIA_COMMAND: medium = MessageText(4005); break;
    case KOR_MEDIA_RELAY: medium = MessageText(4006); break;
    case KOR_MEDIA_WEB: medium = MessageText(4009); break;
    case KOR_MEDIA_IPTEL: medium = MessageText(4014); break;
    default: break;
  }
}

void dmain_nstk_cancel_msgput(DmState& st, const char* canceller, NSTK* e, const char* claimed) {
  std::string medium, dest;
  CancelMediumAndDestination(st, e, medium, dest);
  const std::string who = canceller ? FieldUtf8(canceller, KORV_CRB_OPERATOR_SIZE) : std::string();
  // Beside the account, the operator the request names: "操作者[root](demo)".
  const std::string claim = claimed ? FieldUtf8(claimed, KORV_CRB_OPERATOR_SIZE) : std::string();
  const std::string named = claim.empty() ? std::string() : "(" + claim + ")";
  const KorNotifyDateTime& t = e->nstktime;
  char when[64];
  std::snprintf(when, sizeof when, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  dmain_msg(st, 303, e->NSTKID, who.c_str(), named.c_str(), medium.c_str(), dest.c_str(), when);
}

// ---- the cancel ------------------------------------------------------------

void dmain_nrb_cancel(DmState& st) { NrbCancel(st); }

int dmain_nstk_cancel_run(DmState& st, int mode) {
  static const char* const kMe = "dmain_nstk_cancel";
  LogPrintf(st.dm_log, "%s:mode=%d", kMe, mode);
  dmain_msg(st, 304, "cancelcmd");

  if (!NrbCancel(st)) return 0;
  LogPrintf(st.dm_log, "%s:dm_nstkcnt=%d dm_rnstkcnt=%d dm_mnstkcnt=%d", kMe, st.dm_nstkcnt, st.dm_rnstkcnt,
            st.dm_mnstkcnt);
  if (st.dm_nstkcnt == 0 && st.dm_rnstkcnt == 0 && st.dm_mnstkcnt == 0) {
    dmain_msg(st, 305);
    return 0;
  }
  st.dm_skip_daemon_reads = 1;

  WalkEnd end = WalkChains(st, {&st.dm_stack, &st.dm_linewait, &st.dm_nonotify, &st.dm_timespec}, true);
  if (end != WalkEnd::Done) return 0;
  end = WalkChains(st, {&st.dm_restack}, false);
  if (end != WalkEnd::Done) return 0;

  if (st.dm_nstkcnt == 0 && st.dm_rnstkcnt == 0) {
    for (pattr* pa : Ports(st)) {
      // A daemon being stopped is neither polled nor told: its pipe may be
      // gone, and a failed write would end the whole service.
      if (pa->pa_busy != 0 || pa->pa_stop != 0) continue;
      const int ch = ModemChannel(st, pa);
      if (ch < 0) continue;
      st.dm_mrb.mrb_type = 13;
      if (WriteBlock(ch, st.dm_mrb) != 0) {
        LogPrintf(st.dm_log, "%s:WRITE(MRB[%d]) error.[%d][%s][%d]", kMe, pa->pa_number - 1, -1,
                  KORGetIOErrorFunc(ch), KORGetIOErrorCode(ch));
        st.dm_fatal = 1;
        return -1;
      }
    }
  }
  return 0;
}

void dmain_nstk_cancel(DmState& st, int mode) { dmain_nstk_cancel_run(st, mode); }

}  // namespace korv::notify

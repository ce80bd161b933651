// Confirmation of a notification: log, finished mark, parallel count,
// statistics record, the net's "CmdNotify" command, then keep or delete.
#include <cerrno>
#include <cstdio>

#include "internal.h"
#include "korvnotify/mrb.h"

namespace korv::notify {

using namespace results_detail;

// Returns -1 when no chain holds the entry, 1 when it is confirmed but stays, and 0 in the other
// cases. After 0 the entry may have been freed, so the caller must not go on using it.
int getm_nstk_delete(DmState& st) {
  static const char* const fn = "getm_nstk_delete";
  KorvMrb& m = st.dm_mrb;
  ResultHooks& h = getm_hooks();

  // An entry can be confirmed while it waits in different places. The chain where it is found is
  // remembered, because the later unlink, seek and delete need that same chain.
  KorvChain* chains[] = {&st.dm_stack, &st.dm_restack, &st.dm_nonotify, &st.dm_linewait};
  KorvChain* chain = nullptr;
  NSTK* e = nullptr;
  for (KorvChain* c : chains) {
    e = bel_NSTK_search(m.mrb_nstkid, c);
    if (e) {
      chain = c;
      break;
    }
  }
  if (!e) {
    LogPrintf(st.dm_log, "%s:NSTK not found.", fn);
    return -1;
  }
  if (e->ns_cancelled) {
    // Unlink before CancelSub, which can free the entry and would leave the chain pointing at it.
    NstkUnlink(e, chain);
    CancelSub(st, e, 2);
    return 0;
  }
  const std::string desc = MakeNotifyIdText(st, e);
  const std::string who = MrbText(m);
  const bool child = e->ns_parallel != 0 && e->ns_parent != nullptr;

  if (e->DirecNotify == 0) {
    // A child is logged under its parent's number, so the lines of one parallel notification carry
    // one id.
    const int logged = child ? e->ns_parent->NSTKID : e->NSTKID;
    dmain_msg(st, m.mrb_outcall == 1 ? 503 : 550, logged, desc.c_str(), who.c_str());

    bool stays = false;
    KorNotifyNetStatus ns{};
    if (KORGetNotifyNetStatus(e->NSTKID, &ns)) {
      const std::string group = GroupOf(st, e);
      const std::string netId = NetIdOf(e);
      KorNetGroup net{};
      std::snprintf(net.NetId, sizeof net.NetId, "%s", netId.c_str());
      std::snprintf(net.GroupId, sizeof net.GroupId, "%s", group.c_str());
      net.GroupNo = e->ns_groupno;
      auto prop = std::make_unique<KorGroupProperty>();
      prop->Size = sizeof(KorGroupProperty);
      if (KORGetGroupProperty(group.c_str(), netId.c_str(), prop.get())) {
        NSTK* target = e;
        if (child) {
          target = e->ns_parent;
          // Counts this confirmation on the parent, which compares it with ns_parcount: the second
          // of three gives 2/3 in the log.
          ++target->ns_parpos;
          LogPrintf(st.dm_log, "%s: NSTKID=[%d] DATE=[%02d:%02d:%02d] %d/%d confirmed.", fn,
                    target->NSTKID, target->nstktime.wHour, target->nstktime.wMinute,
                    target->nstktime.wSecond, target->ns_parpos, target->ns_parcount);
        }
        // A parallel notification confirmed outside an outgoing call gets no finished mark here,
        // since one confirmation does not have to settle it.
        if (m.mrb_outcall == 1 || target->ns_parallel == 0)
          KORSetNotifyend(target->NSTKID, who.c_str(), ns.EntryNo, 0, 0);
        if (m.mrb_outcall == 1) NetRecord(st, e, &net, &ns, 1);
        // Two kinds of entry stay: a non-parallel one whose group has AllNotify set and that is
        // not yet re-stacked, and the head of a parallel notification, which its children still
        // refer to.
        stays = (prop->AllNotify != 0 && e->ns_status != kNsRestack && e->ns_parallel == 0) ||
                (e->ns_parallel != 0 && !e->ns_parent);
      }
      NetUser user;
      const bool haveUser = h.userProperty ? h.userProperty(who, user)
                                           : GetNetUserProperty(who, user) != 0;
      // The command runs before the entry can be deleted, because it is handed e. It also runs for
      // an entry that stays.
      if (haveUser && h.netCommand) h.netCommand(st, group, netId, "CmdNotify", e, &user);
      if (stays) return 1;
    }
  }

  if (m.mrb_outcall == 1 && e->DirecNotify == 1) return 0;  // its call result ends it

  LogPrintf(st.dm_log, "%s:delete NSTK ID[%d] DATE[%s]", fn, e->NSTKID, DeleteDate(e).c_str());
  ChainSeek(e, chain);
  // A child is taken out of the sibling list before it is freed, so that no neighbour keeps a link
  // to it. Its contents stay for the parent; the other branch deletes them.
  if ((e->ns_status == kNsNet || e->ns_status == kNsDirect) && child) {
    NSTK* parent = e->ns_parent;
    if (e->ns_sibprev) e->ns_sibprev->ns_sibnext = e->ns_sibnext;
    if (e->ns_sibnext) e->ns_sibnext->ns_sibprev = e->ns_sibprev;
    e->ns_sibnext = e->ns_sibprev = nullptr;
    // Enough confirmations end the parent's wait. With ns_parcount 2, the first leaves ns_parwait
    // as it is and the second clears it.
    if (parent->ns_parpos >= parent->ns_parcount) parent->ns_parwait = 0;
    NstkSendableChanged(parent);
  } else {
    bel_NSTK_delete_contents(st, e);
  }
  if (!KORDeleteNotifyInfo(e->NSTKID, e->ns_seq))
    LogPrintf(st.dm_log, "%s:KORDeleteNotifyInfo(%d) error. Code=%d", fn, e->NSTKID, errno);
  // Saved because the entry is gone when its counter is chosen below.
  const int status = e->ns_status;
  // bel_NSTK_delete is given only the chain, so the chain must stand on e at this moment or
  // another entry would be removed.
  ChainSeek(e, chain);
  bel_NSTK_delete(chain);
  // Each status has its own counter, and none is lowered below zero.
  if (status == kNsRestack) {
    if (st.dm_rnstkcnt > 0) --st.dm_rnstkcnt;
  } else if (status == kNsNet) {
    if (st.dm_nstkcnt > 0) --st.dm_nstkcnt;
  } else if (st.dm_mnstkcnt > 0) {
    --st.dm_mnstkcnt;
  }
  return 0;
}

}  // namespace korv::notify

// Split of a parallel net entry: every telephone item of the net becomes a
// child entry of its own, notified side by side with its siblings on the
// free lines; the parent keeps the other items and counts the children
// that end.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "chainlib.h"
#include "groupinfolib.h"
#include "internal.h"
#include "logcore.h"

namespace korv::notify {

namespace {

constexpr const char* kMe = "notify_make_parallel";

std::string GroupOf(const DmState& st, const NSTK* e) {
  if (e->ns_group[0] != '\0') return direct_detail::Bounded(e->ns_group, sizeof e->ns_group);
  return std::string(st.dm_groupid);
}

// A child from the parent with its own number and stored entry; null on
// failure (logged, nothing stored).
NSTK* MakeChild(DmState& st, NSTK* parent, int item, const KorNetGroup& net) {
  NSTK* c = bel_NSTK_alloc(st, false);
  if (!c) {
    LogPrintf(st.dm_log, "%s: bel_NSTK_alloc(new) error. %d", kMe, errno);
    return nullptr;
  }
  const int number = c->NSTKID;
  const KorNotifyDateTime when = c->nstktime;
  const uint16_t msec = c->nstktime_msec;
  const int32_t time = c->ns_time;
  const KorvChainLink links = c->links;
  std::memcpy(c, parent, sizeof *c);
  c->links = links;
  c->NSTKID = number;
  c->nstktime = when;
  c->nstktime_msec = msec;
  c->ns_time = time;
  c->ns_parent = parent;
  c->ns_sibnext = nullptr;
  c->ns_sibprev = nullptr;
  c->ns_status = kNsNet;
  c->ns_stage = 1;
  c->ns_notified = 1;
  c->ns_value3 = 1;
  c->ns_lasttime = 0;
  c->ns_hold = 0;
  c->ns_port = 0;
  c->ns_parpos = 0;
  c->ns_parwait = 0;
  c->ns_seq = 0;
  c->ns_cancelled = 0;
  // The copy is in no chain yet and waits for nothing.
  c->ns_waitaddr = nullptr;
  c->ns_order = 0;
  c->ns_chain = nullptr;
  c->ns_epoch = 0;
  c->ns_insend = 0;

  if (!KORSaveNotifyCoreInfo(c->NSTKID, &c->ns_seq, &c->nstktime, c->ns_contents, c->DirecNotify, 1,
                             c->ns_value4, c->ns_delfiles, kNsNet, c->ns_parallel, c->ns_value8,
                             c->ns_parcount, &net, 0, c->ap)) {
    LogPrintf(st.dm_log, "%s:KORSaveNotifyCoreInfo() error.%d", kMe, errno);
    bel_NSTK_free(c);
    return nullptr;
  }
  if (parent->ns_contents) {
    auto contents = std::make_unique<KorNotifyContents>();
    if (!KORGetNotifyAddInfo(parent->NSTKID, contents.get()))
      LogPrintf(st.dm_log, "%s:KORGetNotifyAddInfo() error.%d", kMe, errno);
    else if (!KORSaveNotifyAddInfo(c->NSTKID, contents.get()))
      LogPrintf(st.dm_log, "%s:KORSaveNotifyAddInfo() error.%d", kMe, errno);
  }
  // The child shares the parent's content files: only the parent deletes them.
  c->ns_keepfiles = 1;
  if (parent->ns_spectime > 0) {
    time_t specTime = parent->ns_spectime;
    if (!KORSaveNotifyTimeInfo(c->NSTKID, &specTime))
      LogPrintf(st.dm_log, "%s:KORSaveNotifyTimeInfo() error.%d", kMe, errno);
  }
  KorNotifyNetStatus status{};
  status.EntryNo = item;
  if (!KORSaveNotifyNetStatus(c->NSTKID, &status))
    LogPrintf(st.dm_log, "%s:KORSaveNotifyNetStatus() error.%d", kMe, errno);
  return c;
}

}  // namespace

int notify_make_parallel(DmState& st, NSTK* parent) {
  const std::string group = GroupOf(st, parent);
  char net[16];
  std::snprintf(net, sizeof net, "%04d", parent->ns_netno);
  auto prop = std::make_unique<KorGroupProperty>();
  if (!KORGetGroupProperty(group.c_str(), net, prop.get())) {
    LogPrintf(st.dm_log, "%s:KORGetGroupProperty() error.%d", kMe, errno);
    return -1;
  }
  const int count = prop->Count > 0 ? prop->Count : 0;
  KorNetGroup ng{};
  std::memcpy(ng.NetId, net, 4);
  std::snprintf(ng.GroupId, sizeof ng.GroupId, "%s", group.c_str());
  ng.GroupNo = parent->ns_groupno;

  // Random order: repeatable for one notification number.
  std::vector<char> marks;
  std::minstd_rand rng;
  if (parent->ns_value8) {
    try {
      marks.assign(static_cast<size_t>(count), 0);
    } catch (const std::bad_alloc&) {
      LogPrintf(st.dm_log, "%s: malloc() error.errno=%d", kMe, ENOMEM);
      return -1;
    }
    rng.seed(static_cast<unsigned>(parent->NSTKID) == 0 ? 1u : static_cast<unsigned>(parent->NSTKID));
  }

  std::vector<NSTK*> children;
  bool failed = false;
  int examined = 0;
  for (int turn = 0; turn < count; ++turn) {
    int item = turn;
    if (parent->ns_value8) {
      do {
        item = static_cast<int>(rng() % static_cast<unsigned>(count));
      } while (marks[static_cast<size_t>(item)]);
      marks[static_cast<size_t>(item)] = 1;
    }
    ++examined;
    auto entry = std::make_unique<KorGroupEntry>();
    if (!KORGetGroupEntryN(group.c_str(), net, item, entry.get())) {
      LogPrintf(st.dm_log, "%s:KORGetGroupEntryN() error.%d", kMe, errno);
      failed = true;
      break;
    }
    const int kind = entry->Kind;
    KORFreeGroupEntryN(entry.get());
    if (kind != KOR_GRPKIND_TEL) continue;
    NSTK* c = MakeChild(st, parent, item, ng);
    if (!c) {
      failed = true;
      break;
    }
    children.push_back(c);
  }

  if (failed) {
    for (NSTK* c : children) {
      if (!KORDeleteNotifyInfo(c->NSTKID, c->ns_seq))
        LogPrintf(st.dm_log, "%s:KORDeleteNotifyInfo(%d) error. Code=%d", kMe, c->NSTKID, errno);
      bel_NSTK_free(c);
    }
    ChainSeek(parent, &st.dm_stack);
    return -1;
  }

  // The list of children in split order, the parent at its head.
  NSTK* prev = nullptr;
  int n = 0;
  for (NSTK* c : children) {
    ++n;
    if (parent->ns_parallel == 2 && parent->ns_parcount > 0 && n > parent->ns_parcount) c->ns_hold = 1;
    // The first child links back to the parent: unlinking any child is then
    // the same two steps.
    c->ns_sibprev = prev ? prev : parent;
    if (prev) prev->ns_sibnext = c;
    else parent->ns_sibnext = c;
    prev = c;
    InsertRequestByPriority(c, &st.dm_stack);
    ++st.dm_nstkcnt;
  }
  if (parent->ns_parcount == 0) parent->ns_parcount = n;
  NstkSendableChanged(parent);
  ChainSeek(parent, &st.dm_stack);
  return examined;
}

}  // namespace korv::notify

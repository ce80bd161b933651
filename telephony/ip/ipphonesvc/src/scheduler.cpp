// The notification scheduler.
#include "linedaemon/letter.h"
#include "ipphonesvc/scheduler.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <future>
#include <vector>

#include "calschedlib.h"
#include "ipphonesvc/callline.h"
#include "ipphonesvc/hashtbl.h"
#include "ipphonesvc/mrbfields.h"
#include "ipphonesvc/notify.h"
#include "ipphonesvc/results.h"
#include "korv/profile.h"
#include "korvnotify/nothold.h"
#include "notifystacklib.h"

namespace korv::ipphone {

namespace {

// Results of the scheduler. Guidance that no voice and no recording can
// say is a failed voice synthesis (119), which Message.log names as such,
// not a fault of the device (300).
constexpr int kGuidanceUnusable = 119;
constexpr int kDestUnresolved = 213;

// State of the scheduler: table owns the entries of the running threads by key, running counts
// them, and ends holds one end event per bucket, present while that bucket has entries.
struct Sched {
  HashTbl* table = nullptr;
  int running = 0;
  std::array<std::unique_ptr<FdEvent>, kBuckets> ends;
};
Sched g_sch;
std::atomic<int> g_running{0};

// 0 means no limit, which is possible with devType 1. Other devices are capped by their lines:
// callLimit 8 with 4 lines gives 4, and callLimit 0 gives 4 as well.
int Limit() {
  int l = Svc().s.callLimit;
  if (Svc().s.devType != 1) {
    const int lines = CtBoxTotalLines();
    if (l == 0 || l > lines) l = lines;
  }
  return l;
}

ReqBlk* Head() {
  std::lock_guard<std::mutex> lk(Requests().mu);
  return Requests().blocks.empty() ? nullptr : Requests().blocks.front().get();
}

// Looks the block up by address each time, since the list may have changed between calls. Gives
// null for the last block and for one no longer in the list.
ReqBlk* NextOf(ReqBlk* b) {
  std::lock_guard<std::mutex> lk(Requests().mu);
  auto& l = Requests().blocks;
  for (auto it = l.begin(); it != l.end(); ++it)
    if (it->get() == b) return ++it == l.end() ? nullptr : it->get();
  return nullptr;
}

// Frees b and gives the block that followed it.
ReqBlk* FreeAndNext(ReqBlk* b, bool leaveGroup) {
  // The successor must be found first: once b is freed, NextOf can no longer find its place.
  ReqBlk* next = NextOf(b);
  FreeNotifyReqBlk(b, leaveGroup);
  return next;
}

// A member of a group that is over without a thread.
void MemberFinished(IpTelGroup* g, bool succeeded, int result = 0) {
  // Calls without a group pass null and count nowhere. The reply in the last line frees the group
  // when this was its last member, so callers must be done with g.
  if (!g) return;
  ++g->finished;
  if (succeeded) ++g->succeeded;
  else if (result == kImResultNoServer) ++g->noServer;
  IpmnSchReplyGroupMrb(g);
}

// Answers a block without a thread: a group member is counted as failed
// with the result in its copy and named in the members' public log, any
// other block is answered once.
void RefuseBlock(ThreadEntry& e, int result) {
  if (e.group) {
    e.req.mrb_rcode = KORV_MRB_RC_FAIL;
    e.req.mrb_result = result;
    // Logged before MemberFinished, which may free the group the log line reads from.
    PutIMPublicLog(e);
    MemberFinished(e.group, false);
  } else {
    IpmnSchReplyMrb(e, result);
  }
}

// Registers the entry under its key, makes sure the bucket has an end event and starts a call or
// message thread. On true the table owns the entry until AcceptEndNotifyEvent deletes it; on false
// the entry is gone and table and events are as before.
bool StartThread(std::unique_ptr<ThreadEntry> te, const std::string& dest, bool call) {
  static const char* const me = "IpmnScheduleMain";
  te->dest = dest;
  const std::string key = ThreadKey(*te);
  const int bucket = HashTbl_Add(g_sch.table, key, te.get());
  if (bucket < 0) {
    Log("%s: calloc(IPMNSCHDULER_THDMNGTBL) error. errno=%d", me, errno);
    return false;
  }
  te->mngNo = bucket;
  // Marks an event created by this call, so a failed thread start removes just that one; an event
  // found here already serves other threads in the same bucket.
  bool made = false;
  if (!g_sch.ends[bucket]) {
    g_sch.ends[bucket] = std::make_unique<FdEvent>();
    made = true;
    if (!g_sch.ends[bucket]->Valid()) {
      Log("%s: CreateEvent(KorvaneEventIpTelNotifyEnd_%d) error. code=%d", me, bucket, errno);
      g_sch.ends[bucket].reset();
      HashTbl_Remove(g_sch.table, key);
      return false;
    }
  }
  te->endEvent = g_sch.ends[bucket].get();
  ThreadEntry* raw = te.get();
  // Holds the new thread back until its handle and id are stored and ownership has passed to the
  // table; the thread could otherwise end before they are set.
  auto go = std::make_shared<std::promise<void>>();
  std::shared_future<void> ready = go->get_future().share();
  try {
    raw->thread = std::thread([raw, ready, call] {
      ready.wait();
      raw->exitCode = call ? IpmnNotiyThreadMain(*raw) : IpmnIMsgThreadMain(*raw);
    });
  } catch (...) {
    Log(call ? "%s: _beginthreadex(NOTIFYTHREAD) error. errno=%d" : "%s: _beginthreadex(IMSGTHREAD) error. errno=%d",
        me, errno);
    if (made) g_sch.ends[bucket].reset();
    HashTbl_Remove(g_sch.table, key);
    return false;
  }
  raw->threadId = static_cast<unsigned long>(std::hash<std::thread::id>{}(raw->thread.get_id()) & 0x7FFFFFFF);
  Log("%s: NotifyStart. TelNo[%s] ThreadId[%lu] MngNo=[%d]", me, raw->dest.c_str(), raw->threadId, bucket);
  te.release();  // owned by the table now
  go->set_value();
  ++g_sch.running;
  g_running = g_sch.running;
  return true;
}

// Clears away the ended threads of one bucket. Several threads can share the bucket's event, so
// the ended flag of each entry, not the event, tells which are over.
void AcceptEndNotifyEvent(int bucket) {
  static const char* const me = "AcceptEndNotifyEvent";
  Log("%s: start. No=[%d]", me, bucket);
  if (!g_sch.ends[bucket]) {
    Log("%s: ahWait[%d] not exist in g_hNotifyThread", me, bucket);
    return;
  }
  // Consumed before the scan, so a thread that signals during the scan still wakes the next poll.
  g_sch.ends[bucket]->Consume();
  Log("%s: No[%d] is MngNo[%d]", me, bucket, bucket);
  // Collected first and removed afterwards, because removing a node during the walk would pull it
  // from under HashTbl_NextNode.
  std::vector<ThreadEntry*> done;
  for (HashNode* n = HashTbl_BucketHead(g_sch.table, bucket); n; n = HashTbl_NextNode(n)) {
    auto* e = static_cast<ThreadEntry*>(HashTbl_NodeValue(n));
    if (e->ended) done.push_back(e);
  }
  for (ThreadEntry* e : done) {
    Log("%s: NotifyEnd TelNo[%s] ThreadId[%lu]", me, e->dest.c_str(), e->threadId);
    // Joined before the delete below: destroying a std::thread that is still joinable terminates
    // the process.
    if (e->thread.joinable()) e->thread.join();
    HashTbl_Remove(g_sch.table, ThreadKey(*e));
    if (e->group) {
      PutIMPublicLog(*e);
      MemberFinished(e->group, e->req.mrb_rcode == 0, e->req.mrb_result);
    }
    delete e;
    --g_sch.running;
  }
  g_running = g_sch.running;
  // The event goes with the last entry of the bucket; the shutdown loop in IpmnSchWaitEvent takes
  // an empty set of events as the sign that all threads have ended.
  if (!HashTbl_BucketUsed(g_sch.table, bucket)) g_sch.ends[bucket].reset();
}

// Walks the waiting blocks from the front until the limit is reached. A block is answered and
// freed, handed to a thread and freed, or left in the list for a later pass when its number is
// busy or its call thread did not start.
void AcceptReqNotifyEvent() {
  IpSvc& s = Svc();
  ReqBlk* b = Head();
  while (b) {
    const int limit = Limit();
    if (limit != 0 && g_sch.running >= limit) break;
    auto te = std::make_unique<ThreadEntry>();
    te->req = b->req;
    te->user = b->user;
    te->voice = b->voice;
    te->imText = b->imText;
    const int type = b->req.mrb_type;
    if (type != KORV_MRB_SIPIMGROUP && type != kMrbImMember && s.guidanceUnusable) {
      te->group = b->group;
      RefuseBlock(*te, kGuidanceUnusable);
      b = FreeAndNext(b, true);
      continue;
    }
    if (type == kMrbImMember) {
      te->group = b->group;
      te->memberIndex = b->memberIndex;
      std::string addr;
      if (!IpmnGetToIMAddr(*te, addr)) {
        PutIMPublicLog(*te);
        IpTelGroup* g = te->group;
        b = FreeAndNext(b, true);
        MemberFinished(g, false);
        continue;
      }
      if (const int r = CheckIMSuppression(*te); r != 0) {
        te->dest = addr;
        PutIMPublicLog(*te);
        IpTelGroup* g = te->group;
        b = FreeAndNext(b, true);
        // A suppressed message counts as succeeded, so a group whose members were all held back is
        // answered as completed, not failed.
        MemberFinished(g, true);
        continue;
      }
      // Both are fetched before te is moved away and b is freed. A message member whose thread
      // does not start counts as failed and is not tried again, unlike a call.
      IpTelGroup* g = te->group;
      ReqBlk* next = NextOf(b);
      if (StartThread(std::move(te), addr, false)) {
        FreeNotifyReqBlk(b, true);
      } else {
        FreeNotifyReqBlk(b, true);
        MemberFinished(g, false);
      }
      b = next;
      continue;
    }
    if (type == KORV_MRB_SIPIMGROUP) {
      IpTelGroup* g = nullptr;
      KorvMrb req = b->req;
      // A failed load is answered with the result in the local copy. An empty group is answered
      // here too, since no member will finish later to trigger the reply.
      if (!LoadIMsgGroupEntry(req, &g))
        IpmnReplyBlock(req, req.mrb_result, "IpmnSchReplyMrb");
      else if (g->memberCount == 0)
        IpmnSchReplyGroupMrb(g);
      b = FreeAndNext(b, false);
      continue;
    }
    if (type == KORV_MRB_IPTELGROUP || type == KORV_MRB_IPTEL_LIST) {
      int answer = 0;
      if (!LoadIpTelGroupEntry(b->req, &answer)) IpmnReplyBlock(b->req, answer, "IpmnSchReplyMrb");
      b = FreeAndNext(b, false);
      continue;
    }
    // A call to one destination.
    te->group = b->group;
    std::string number;
    if (!IpmnSchGetUserTel(*te, number)) {
      // Answered once and taken out, so the blocks behind it go on.
      RefuseBlock(*te, kDestUnresolved);
      b = FreeAndNext(b, true);
      continue;
    }
    // Uses the key form of ThreadKey for calls, so one number has at most one running call. The
    // block keeps its place and is looked at again on the next pass.
    if (HashTbl_Find(g_sch.table, "Tel_" + number)) {
      b = NextOf(b);  // a call to this number is running: it waits
      continue;
    }
    if (const int r = CheckCallSuppression(*te); r != 0) {
      IpTelGroup* g = te->group;
      if (!g) {
        IpmnSchReplyMrb(*te, r);
      } else {
        // A member not called says so in the members' log, as a message member does.
        te->dest = number;
        te->req.mrb_rcode = KORV_MRB_RC_FAIL;
        te->req.mrb_result = r;
        PutIMPublicLog(*te);
      }
      b = FreeAndNext(b, true);
      MemberFinished(g, true);
      continue;
    }
    ReqBlk* next = NextOf(b);
    if (!StartThread(std::move(te), number, true)) break;  // tried again later
    FreeNotifyReqBlk(b, true);
    b = next;
  }
}

// The end events of the used buckets, in bucket order.
void EndEvents(std::vector<pollfd>& fds, std::vector<int>& buckets) {
  for (int i = 0; i < kBuckets; ++i) {
    if (!g_sch.ends[i]) continue;
    fds.push_back({g_sch.ends[i]->Fd(), POLLIN, 0});
    buckets.push_back(i);
  }
}

// Runs in two phases: until the stop event it starts requests and collects ended threads; after it
// no request is started and only ends are collected. False comes just from a poll error other than
// EINTR.
bool IpmnSchWaitEvent() {
  static const char* const me = "IpmnSchWaitEvent";
  IpSvc& s = Svc();
  bool stop = false;
  while (!stop) {
    AcceptReqNotifyEvent();
    // Slot 0 is the stop event, slot 1 the entry event and the rest are end events, so fds[i]
    // belongs to buckets[i - 2]. The set is rebuilt each round because events come and go with
    // their buckets.
    std::vector<pollfd> fds = {{s.stop.Fd(), POLLIN, 0}, {s.entry.Fd(), POLLIN, 0}};
    std::vector<int> buckets;
    EndEvents(fds, buckets);
    const int limit = Limit();
    // At the limit nothing can start until a thread ends, so poll waits without a time-out.
    // Otherwise it wakes after 10 seconds to give blocks left in the list another try.
    const int timeout = limit > 0 && g_sch.running >= limit ? -1 : 10000;
    const int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      Log("%s: WaitForMultipleObjects(1st) error. Code=%d", me, errno);
      return false;
    }
    if (r == 0) continue;
    if (fds[0].revents & POLLIN) stop = true;
    if (fds[1].revents & POLLIN) s.entry.Consume();
    for (size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) AcceptEndNotifyEvent(buckets[i - 2]);
  }
  Log("%s: SRVCSTOP Event Accept!", me);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<int> buckets;
    EndEvents(fds, buckets);
    if (fds.empty()) break;
    const int r = ::poll(fds.data(), fds.size(), 180000);
    if (r < 0) {
      if (errno == EINTR) continue;
      Log("%s: WaitForMultipleObjects(term) error. Code=%d", me, errno);
      return false;
    }
    if (r == 0) {
      Log("%s: Wait timeout...", me);
      return true;
    }
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) AcceptEndNotifyEvent(buckets[i]);
  }
  Log("%s: All notify thread ended.", me);
  return true;
}

int HoldValue(const std::string& section, const std::string& key) {
  const std::string file = korv::notify::HoldFilePath();
  if (file.empty() || key.empty()) return 0;
  return korv::profile::ReadInt(file, section, key, 0);
}

bool NotifyIdHeld(const KorvMrb& m) {
  if (!MrbOwnSettings(m)) return false;
  const std::string id = FieldText(m.mrb_notifyinfo.NotifyId);
  if (id.empty()) return false;
  return HoldValue("NotifyId", "All") != 0 || HoldValue("NotifyId", id) != 0;
}

// A failed lookup counts as not cancelled, so the notification goes ahead.
bool Cancelled(const KorvMrb& m) {
  int status = 0;
  return KORGetNotifyCoreInfo(m.mrb_nstkid, m.mrb_nsseq, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              &status, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) &&
         status == 4;
}

std::tm LocalNow() {
  const time_t now = time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

}  // namespace

// Key of a running thread, such as IM_12_3_0_ plus the address for member 0 with mrb_nstkid 12 and
// mrb_entryno 3. It is built again at removal, so the fields it uses must not change while the
// thread runs.
std::string ThreadKey(const ThreadEntry& e) {
  if (e.req.mrb_type == kMrbImMember) {
    const int n = e.group ? e.group->req.mrb_nstkid : e.req.mrb_nstkid;
    const int entry = e.group ? e.group->req.mrb_entryno : e.req.mrb_entryno;
    return "IM_" + std::to_string(n) + "_" + std::to_string(entry) + "_" + std::to_string(e.memberIndex) + "_" +
           e.dest;
  }
  return "Tel_" + e.dest;
}

int RunningThreads() { return g_running; }

int IpmnScheduleMain() {
  static const char* const me = "IpmnScheduleMain";
  g_sch.table = HashTbl_Create(kBuckets);
  if (!g_sch.table) {
    Log("%s: InitHashTbl() error. errno=%d", me, errno);
    return 1;
  }
  g_sch.running = 0;
  const bool ok = IpmnSchWaitEvent();
  HashTbl_Free(g_sch.table);
  g_sch.table = nullptr;
  return ok ? 0 : 1;
}

bool IsTelNotifyHeld(const ThreadEntry& e) {
  const KorvMrb& m = e.req;
  if (korv::notify::GetMediaHold(0) != 0) return true;
  if (NotifyIdHeld(m)) return true;
  if ((!MrbDestGiven(m) || m.mrb_ns_status == kDestUser) && korv::notify::isHoldUser(UserOf(e)) != 0)
    return true;
  if (!MrbDestGiven(m) && korv::notify::isHoldNetId(MrbNet(m), MrbGroup(m)) != 0) return true;
  return false;
}

bool IsIMNotifyHeld(const ThreadEntry& e) {
  const KorvMrb& m = e.group ? e.group->req : e.req;
  if (HoldValue("Media", "All") != 0) return true;
  if (NotifyIdHeld(m)) return true;
  if (!MrbDestGiven(m) && korv::notify::isHoldNetId(MrbNet(m), MrbGroup(m)) != 0) return true;
  return false;
}

// Returns 305 for cancelled, 304 for held, 303 for a time the calendar rules out and 0 to call. A
// calendar or schedule check that fails gives 0. The caller stores the result; CheckIMSuppression
// writes it into e.req itself.
int CheckCallSuppression(ThreadEntry& e) {
  const KorvMrb& m = e.req;
  if (Cancelled(m)) return 305;
  if (IsTelNotifyHeld(e)) return 304;
  if (MrbDestGiven(m) && m.mrb_ns_status == kDestNumber) return 0;
  if (MrbOwnSettings(m) && MrbNoCalendar(m)) return 0;
  const bool net = !MrbDestGiven(m);
  const std::string group = net ? MrbGroup(m) : std::string(), netId = net ? MrbNet(m) : std::string();
  const std::tm now = LocalNow();
  int day = 0, notify = 1;
  const std::string user = UserOf(e);
  if (!isKORWeekDay(group.c_str(), netId.c_str(), user.c_str(), &now, &day)) return 0;
  if (!isKORNotifyOfTime(group.c_str(), netId.c_str(), user.c_str(), &now, day, 0, m.mrb_mediaindex, &notify))
    return 0;
  return notify ? 0 : 303;
}

int CheckIMSuppression(ThreadEntry& e) {
  auto suppress = [&](int r) {
    e.req.mrb_rcode = KORV_MRB_RC_FAIL;
    e.req.mrb_result = r;
    return r;
  };
  if (Cancelled(e.group ? e.group->req : e.req)) return suppress(305);
  if (IsIMNotifyHeld(e)) return suppress(304);
  if (MrbOwnSettings(e.req) && MrbNoCalendar(e.req)) return 0;
  if (!e.group || !e.group->entryLoaded) return 0;
  const KorGrpSipImGroup& im = e.group->entry->u.SipImGroup;
  char cal[1100] = {}, sch[1100] = {};
  // A named calendar or schedule file that cannot be located stops the message with 305, whereas
  // one that is found but fails to evaluate lets it go.
  if (im.CalenderFile[0] && !KORGetCalendarFName(im.CalenderFile, cal, sizeof cal)) return suppress(305);
  if (im.ScheduleFile[0] && !KORGetScheduleFName(im.ScheduleFile, sch, sizeof sch)) return suppress(305);
  const std::tm now = LocalNow();
  int day = 1;
  if (cal[0] && !isKORWeekDayByFName(cal, &now, &day)) return 0;
  int notify = 1;
  if (sch[0] && !isKORTimeOfNotifyByFName(sch, &now, day, 0, e.req.mrb_mediaindex, &notify)) return 0;
  return notify ? 0 : suppress(303);
}

std::string UserOf(const ThreadEntry& e) {
  const std::string asked = e.user.empty() ? MrbUserName(e.req) : e.user;
  return e.prop->UserName[0] ? korv::linedaemon::WholeUserName(e.prop->UserName, asked) : asked;
}

std::string VoiceOf(const ThreadEntry& e) { return e.voice ? *e.voice : MrbVoice(e.req); }

std::string ImTextOf(const ThreadEntry& e) { return e.imText ? *e.imText : MrbImText(e.req); }

}  // namespace korv::ipphone

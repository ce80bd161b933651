// The mail-confirmation worker: a confirmation item waits until the mails
// of the earlier mail items of its notification are confirmed (notices on
// a pipe from the mail disposition service), cannot be any more, or its
// waiting time is over.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "groupinfolib.h"
#include "korv/codec.h"
#include "korv/pipe.h"
#include "linedaemon/daemon.h"
#include "linedaemon/mail.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "mailconflib.h"
#include "mdnlib.h"
#include "notifystacklib.h"

namespace korv::linedaemon {

namespace {

// One earlier mail item of the notification. Everything except confirmed is fixed when the entry
// is built; confirmed only ever goes from false to true. counts becomes false only for condition
// 2, for a user outside the selection.
struct Target {
  std::string key;     // the net entry's user (the stack's destination)
  int entryNo = 0;
  int mdnID = 0;
  int sendState = 1;   // 0 sent, 1 not yet or failed
  bool confirmed = false;
  std::string userName;
  bool counts = true;
};

// A waiting confirmation item with one owner at a time: the worker that builds it, then g_queue,
// then whoever answers it. Answering consumes it, so an entry gets a single reply.
struct CheckEntry {
  int nstkid = 0, netNo = 0, entryNo = 0;
  std::string groupId, netId;
  int waitSeconds = 0;
  time_t start = 0;
  int condition = 0;      // 0 every recipient, 1 one, 2 selected users
  int subCondition = 0;   // condition 2: 0 every selected user, 1 one
  std::vector<std::string> selected;
  std::string resultUser, resultText;
  std::vector<Target> targets;
};

// Waiting is the only outcome that keeps an entry queued; the other three end it with a reply.
enum class Outcome { Waiting, Confirmed, Impossible, NoTarget };

// Guards g_queue and the entries in it. The time-out thread and the notice loop both take entries
// out under this lock and reply after releasing it, so an entry cannot be answered twice.
std::mutex g_lock;
std::list<std::unique_ptr<CheckEntry>> g_queue;

// Reads the target's record: confirmed when marked and of this notification.
bool Check(Target& t, int nstkid, std::string* text) {
  // Once confirmed, the record is not read again and text stays untouched.
  if (t.confirmed) return true;
  MailStatusRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.ID = static_cast<uint32_t>(t.mdnID);
  if (!GetMailStatus(&rec)) return false;
  // A mark left by a different notification does not count: AcceptID has to be this nstkid.
  if (rec.OpenStatus == 1 && rec.AcceptID == nstkid) {
    t.confirmed = true;
    // strnlen bounds the copy, because the fixed-size field may be filled with no terminating
    // zero.
    if (text) *text = korv::codec::StoredTextToUtf8(std::string(rec.ConfirmAddr, strnlen(rec.ConfirmAddr, sizeof rec.ConfirmAddr)));
  }
  return t.confirmed;
}

// Decides from the current mail records whether the entry can be answered, keeping new
// confirmations in its targets and filling the result texts on success. Queued entries are passed
// in with g_lock held. The target list must not be empty, which the worker ensures before its
// first call.
Outcome Evaluate(CheckEntry& e) {
  const bool every = e.condition == 0 || (e.condition == 2 && e.subCondition == 0);
  const bool one = e.condition == 1 || (e.condition == 2 && e.subCondition == 1);
  // None of the selected users has a mail among the targets, so waiting would be pointless.
  if (e.condition == 2) {
    bool any = false;
    for (const auto& t : e.targets) any = any || t.counts;
    if (!any) return Outcome::NoTarget;
  }
  if (every) {
    int counted = 0, unsendable = 0, confirmed = 0;
    for (auto& t : e.targets) {
      if (!t.counts) continue;
      ++counted;
      if (t.sendState != 0) ++unsendable;
      else if (Check(t, e.nstkid, nullptr)) ++confirmed;
    }
    // A target that was not sent keeps confirmed below counted. With three counted targets, one
    // unsent and two confirmed, 2 is not 3, but 1 + 2 is, so the result is Impossible. With only
    // one confirmed, 1 + 1 is below 3 and the entry goes on waiting.
    if (confirmed == counted) {
      e.resultUser.clear();
      e.resultText = MsgText(3096);
      return Outcome::Confirmed;
    }
    return unsendable + confirmed == counted ? Outcome::Impossible : Outcome::Waiting;
  }
  // The first confirmed target in list order supplies the user and text; the list runs from the
  // nearest earlier item backwards. Unsent targets are passed over, so if nothing else is left the
  // result is Impossible.
  if (one) {
    bool pending = false;
    for (auto& t : e.targets) {
      if (!t.counts || t.sendState != 0) continue;
      std::string text;
      if (Check(t, e.nstkid, &text)) {
        e.resultUser = t.userName;
        e.resultText = text;
        return Outcome::Confirmed;
      }
      pending = true;
    }
    return pending ? Outcome::Waiting : Outcome::Impossible;
  }
  // Reached for a condition or subcondition outside the known values.
  return Outcome::Impossible;
}

// Takes over the entry, writes its answer block and releases it on return. The callers use three
// pairs of rcode and result: 0 and 0 for confirmed, -1 and 228 for impossible or timed out, 0 and
// 229 for no target.
void ReplyMailConfirmResult(std::unique_ptr<CheckEntry> e, int rcode, int result) {
  static const char* fn = "ReplyMailConfirmResult";
  KorvMrb m;
  std::memset(&m, 0, sizeof m);
  m.mrb_type = KORV_MRB_MAILCONFIRM;
  m.mrb_rcode = rcode;
  m.mrb_result = result;
  m.mrb_nstkid = e->nstkid;
  (void)korv::records::SetFieldText(m.mrb_netid, Fmt("%04d", e->netNo % 10000));
  (void)korv::records::SetFieldText(m.mrb_groupid, e->groupId);
  m.mrb_entryno = e->entryNo;
  // Without a confirming user there is just a message text; otherwise the user and the
  // confirmation text go into the caller and reason fields.
  if (result == 229 || (result == 0 && e->resultUser.empty())) {
    SetMrbText(m, e->resultText);
  } else {
    (void)korv::records::SetFieldText(m.mrb_text.callin.caller, e->resultUser);
    (void)korv::records::SetFieldText(m.mrb_text.callin.reason, e->resultText);
  }
  Log("%s:nstkid=<%d> rcode=%d result=%d", fn, e->nstkid, rcode, result);
  const bool every = e->condition == 0;
  const bool one = e->condition == 1;
  for (const auto& t : e->targets) {
    // -1 means the target's stored state is left alone.
    int state = -1;
    if (every) {
      if (result == 0 && t.sendState == 0 && !t.confirmed) state = 1;
    } else if (one) {
      // For a single confirmation, success sets state 1 on each sent target, not just on the one
      // that confirmed.
      if (result == 0 && t.sendState == 0) state = 1;
      if (result != 0 && t.sendState == 1) state = 5;
    } else {
      // An unsent mail to an unselected user gets state 5 whatever the result.
      if (t.sendState == 1 && !t.counts) state = 5;
      if (t.counts && t.sendState == 0 && result == 0) state = 1;
    }
    if (state >= 0) KORSetNotifyend(e->nstkid, t.key.c_str(), t.entryNo, 2, state);
  }
  // Written after the target states, so these are already updated when the service reads the
  // answer.
  const int w = WriteMrb(m);
  if (w != KORV_MRB_SIZE) Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, "WriteMrb", errno);
}

// Turns a decided outcome into the reply codes. Call it only with a decided outcome: Waiting sends
// nothing, and the entry is destroyed on return.
void Answer(std::unique_ptr<CheckEntry> e, Outcome o) {
  switch (o) {
    case Outcome::Confirmed: ReplyMailConfirmResult(std::move(e), 0, 0); break;
    case Outcome::Impossible: ReplyMailConfirmResult(std::move(e), -1, 228); break;
    case Outcome::NoTarget:
      // Must be set before the move, which gives the entry away.
      e->resultText = MsgText(3097);
      ReplyMailConfirmResult(std::move(e), 0, 229);
      break;
    case Outcome::Waiting: break;
  }
}

// Fills the entry from the request block and the group item, then collects the earlier mail items
// whose confirmation can be followed. start is left to the caller.
void InitMlCnfCheckEntry(CheckEntry& e, const KorvMrb& m, const KorGrpMailConfirm& item) {
  static const char* fn = "InitMlCnfCheckEntry";
  e.nstkid = m.mrb_nstkid;
  e.groupId = GroupIdOf(m);
  e.netId = NetIdOf(m);
  e.netNo = std::atoi(e.netId.c_str());
  e.entryNo = m.mrb_entryno;
  // The item gives minutes: 5 becomes 300 seconds.
  e.waitSeconds = item.WaitConfirmTime * 60;
  e.condition = item.ConfirmCondition;
  e.subCondition = item.UserScope;
  // The user IDs are copied into strings, so the list can be freed right after, whether or not it
  // was read.
  if (e.condition == 2) {
    KorConfirmUserList list{};
    if (GetConfirmSpecUserList(&list, item.UserSection, item.GroupFile)) {
      for (int i = 0; i < list.Count; ++i) e.selected.push_back(list.UserId[i]);
    }
    FreeConfirmSpecUserList(&list);
  }
  // Walks back from the item just before this one: item 3 looks at 2, 1 and 0, and item 0 finds
  // none. An item that cannot be read is logged and skipped, not treated as the end.
  for (int n = m.mrb_entryno - 1; n >= 0; --n) {
    KorGroupEntry g;
    std::memset(&g, 0, sizeof g);
    if (!KORGetGroupEntryN(e.groupId.c_str(), e.netId.c_str(), n, &g)) {
      Log("%s:KORGetGroupEntryN(%s,%s,%d) error. Code=%d", fn, e.groupId.c_str(), e.netId.c_str(), n, errno);
      continue;
    }
    if (g.Kind != KOR_GRPKIND_MAIL) continue;
    int state = 1;
    if (!isNotifyend(e.nstkid, g.Dest, n, 2, &state, n + 1)) continue;
    if (state != 0 && state != 1) continue;
    int mdnID = 0;
    if (!KORGetMailInfo(e.nstkid, g.Dest, &mdnID) || mdnID <= 0) continue;
    MailStatusRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.ID = static_cast<uint32_t>(mdnID);
    if (!GetMailStatus(&rec) || (rec.ID & MLCF_ID_MASK) == 0) continue;
    const std::string reply = korv::codec::StoredTextToUtf8(std::string(rec.ReplyAddr, strnlen(rec.ReplyAddr, sizeof rec.ReplyAddr)));
    // An empty reply address is accepted; one that is set must be a confirmation mailbox, or the
    // mail is no target.
    if (!reply.empty() && !IsConfirmMailbox(reply)) continue;
    Target t;
    t.key = g.Dest;
    t.entryNo = n;
    t.mdnID = mdnID;
    t.sendState = state;
    t.userName = g.Dest;
    // Names are compared without regard to case. Unselected users stay in the list with counts
    // false, because the reply still sets their states.
    if (e.condition == 2) {
      t.counts = false;
      for (const auto& s : e.selected)
        if (strcasecmp(s.c_str(), g.Dest) == 0) t.counts = true;
    }
    e.targets.push_back(std::move(t));
  }
}

// Worker for one confirmation item: it checks the item, builds the entry and either answers at
// once or queues it for the notice and time-out paths.
int mdmn_thd_sysmailconf(MrbPtr block) {
  static const char* fn = "mdmn_thd_sysmailconf";
  KorvMrb& m = *block;
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  KorGroupEntry g;
  std::memset(&g, 0, sizeof g);
  const std::string gid = GroupIdOf(m), nid = NetIdOf(m);
  if (!KORGetGroupEntryN(gid.c_str(), nid.c_str(), m.mrb_entryno, &g)) {
    Log("%s:KORGetGroupEntryN() error.%d", fn, errno);
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(0, m, 213);
    return -1;
  }
  if (g.Kind != KOR_GRPKIND_MAILCONFIRM) {
    Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", fn, m.mrb_entryno, g.Kind);
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(0, m, 213);
    return -1;
  }
  auto e = std::make_unique<CheckEntry>();
  InitMlCnfCheckEntry(*e, m, g.u.MailConfirm);
  // The waiting time begins after the look-ups, not when the request arrived.
  e->start = std::time(nullptr);
  // Has to come before Evaluate: with condition 0 and no targets, 0 confirmed would equal 0
  // counted and the item would pass as confirmed.
  if (e->targets.empty()) {
    Answer(std::move(e), Outcome::NoTarget);
    Log("%s: ended. NSTKID=<%d> bWait=[%d]", fn, m.mrb_nstkid, 0);
    return 0;
  }
  // Confirmations may have come in before this item was reached, so the records are looked at
  // before queueing.
  const Outcome o = Evaluate(*e);
  if (o == Outcome::Waiting) {
    size_t count;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      g_queue.push_back(std::move(e));
      count = g_queue.size();
    }
    Log("%s: entry mail confirm que. count=%d", fn, static_cast<int>(count));
    Log("%s: ended. NSTKID=<%d> bWait=[%d]", fn, m.mrb_nstkid, 1);
    return 0;
  }
  Answer(std::move(e), o);
  Log("%s: ended. NSTKID=<%d> bWait=[%d]", fn, m.mrb_nstkid, 0);
  return 0;
}

// The notice only says which mail to look at; whether it is confirmed is read from the mail record
// by Evaluate.
void MailConfirmNoitfy(const MailConfNotice& n) {
  static const char* fn = "MailConfirmNoitfy";
  Log("%s:dwRequest=%d dwID=%d", fn, n.dwRequest, n.dwID);
  std::unique_ptr<CheckEntry> found;
  Outcome o = Outcome::Waiting;
  bool waited = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
      bool has = false;
      for (const auto& t : (*it)->targets) has = has || t.mdnID == n.dwID;
      if (!has) continue;
      waited = true;
      o = Evaluate(**it);
      if (o != Outcome::Waiting) {
        // Taken out while the lock is held, so the time-out thread can no longer find it.
        found = std::move(*it);
        g_queue.erase(it);
        Log("%s: remove mail confirm que. count=%d", fn, static_cast<int>(g_queue.size()));
      }
      break;
    }
  }
  if (!waited) Log("%s:Mail ID=%d not waitted", fn, n.dwID);
  if (!found) return;
  Answer(std::move(found), o);
}

// Ends entries whose time is over without reading their records again. An entry started at second
// 1000 with 300 seconds to wait is taken at the first check from 1300 on; a waiting time of 0 ends
// at the next check.
void ReplyMailConfirmTimeout() {
  static const char* fn = "ReplyMailConfirmTimeout";
  std::vector<std::unique_ptr<CheckEntry>> over;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    const time_t now = std::time(nullptr);
    for (auto it = g_queue.begin(); it != g_queue.end();) {
      if ((*it)->start + (*it)->waitSeconds <= now) {
        over.push_back(std::move(*it));
        it = g_queue.erase(it);
        Log("%s: remove mail confirm que. count=%d", fn, static_cast<int>(g_queue.size()));
      } else {
        ++it;
      }
    }
  }
  // Replies touch the stack and the pipe, so they are made after the lock is released.
  for (auto& e : over) ReplyMailConfirmResult(std::move(e), -1, 228);
}

}  // namespace

int mdmn_sysmailconf() {
  return StartWorker("mdmn_sysmailconf", "mdmn_thd_sysmailconf", mdmn_thd_sysmailconf, false);
}

// Serves the notice pipe, one connection at a time, and does not return once the pipe exists.
void mdmn_thd_sysmailconfmain() {
  static const char* fn = "mdmn_thd_sysmailconfmain";
  korv::PipeError err;
  std::unique_ptr<korv::PipeServer> server;
  for (;;) {
    server = korv::PipeServer::Create(MDN_SERVICE_PIPE, sizeof(MailConfNotice), &err);
    if (server) break;
    // The pipe name is still in use by another server: try again after 5 seconds. Other errors are
    // final.
    if (err.status != korv::PipeStatus::Busy && err.status != korv::PipeStatus::AlreadyExists) {
      Log("%s:CreateNamedPipe(%s) error. Code=%d", fn, MDN_SERVICE_PIPE, err.code);
      return;
    }
    SleepMs(5000);
  }
  Log("%s:CreateNamedPipe(%s) completed.", fn, MDN_SERVICE_PIPE);
  // Time-outs are checked once a second beside the pipe.
  std::thread([] {
    for (;;) {
      SleepMs(1000);
      ReplyMailConfirmTimeout();
    }
  }).detach();
  Log("%s:ready...", fn);
  for (;;) {
    std::unique_ptr<korv::PipeConnection> c = server->Accept(1000, &err);
    if (!c) continue;
    Log("%s:Connect(%d)...", fn, 0);
    for (;;) {
      MailConfNotice n{};
      size_t got = 0;
      const auto st = c->Recv(&n, sizeof n, &got, 5000);
      if (st != korv::PipeStatus::Ok) break;
      // Messages of another size are dropped, and the connection stays open for the next one.
      if (got == sizeof n) MailConfirmNoitfy(n);
    }
    c->Close();
    Log("%s:DisConnect(%d)...", fn, 0);
  }
}

}  // namespace korv::linedaemon

// The in-memory stack table: chains, priority order, allocation, search,
// deletion, reload from the stack store, the time-specified chain, content
// files and the entry-ID list.
#include <unistd.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "clibutil/localsec.h"
#include "korvnotify/nstk.h"
#include "korvusnt/usnt.h"
#include "stack_fixture.h"

namespace stacktest {
namespace {

class StackTable : public StackFixture {
 protected:
  // A record that is not in any chain, with the fields the order looks at.
  NSTK* Rec(int id, int ap, int32_t time) {
    NSTK* e = bel_NSTK_alloc(*st, true);
    e->NSTKID = id;
    e->ap = ap;
    e->ns_time = time;
    return e;
  }
  // Stores a core record as the service stores one; its entry ID.
  static int Store(int n, int status, int direct, int delfiles, const char* net, const char* group,
                   int groupNo, int ap = 3) {
    KorNotifyDateTime t{};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 17;
    t.wHour = 10;
    t.wMinute = 20;
    t.wSecond = 30;
    KorNetGroup ng{};
    std::snprintf(ng.NetId, sizeof ng.NetId, "%s", net);
    std::snprintf(ng.GroupId, sizeof ng.GroupId, "%s", group);
    ng.GroupNo = groupNo;
    int seq = 0;
    EXPECT_NE(0, KORSaveNotifyCoreInfo(n, &seq, &t, 1, direct, 0, 0, delfiles, status, 0, 0, 0,
                                       direct ? nullptr : &ng, 0, ap));
    return seq;
  }
};

TEST_F(StackTable, PriorityOrderTable) {
  struct Case {
    const char* name;
    std::vector<std::tuple<int, int, int32_t>> in;  // id, ap, time in arrival order
    std::vector<int> order;
  };
  const std::vector<Case> cases = {
      {"lower ap first", {{1, 3, 100}, {2, 1, 101}, {3, 5, 102}, {4, 2, 103}}, {2, 4, 1, 3}},
      {"equal ap keeps arrival", {{10, 3, 100}, {11, 3, 100}, {12, 3, 101}}, {10, 11, 12}},
      {"ap 0 counts as 3", {{20, 3, 100}, {21, 0, 101}, {22, 4, 102}, {23, 2, 103}},
       {23, 20, 21, 22}},
      // A later record with a smaller number and a time that is not later
      // goes before (the numbering wrapped).
      {"smaller number same time", {{9000, 3, 200}, {5, 3, 200}}, {5, 9000}},
      {"smaller number but later time", {{9000, 3, 200}, {5, 3, 201}}, {9000, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KorvChain chain{};
    for (auto [id, ap, time] : c.in) InsertRequestByPriority(Rec(id, ap, time), &chain);
    EXPECT_EQ(c.order, ChainIds(&chain));
    for (auto* e = static_cast<NSTK*>(ChainFirst(&chain)); e; e = static_cast<NSTK*>(ChainNext(&chain)))
      EXPECT_GE(e->ap, 1);
    ClearChain(&chain);
    EXPECT_EQ(nullptr, ChainFirst(&chain));
  }
}

// The chain's index of sendable entries against a model that looks at every
// entry: random inserts (some into the middle, so that labels run out and
// the chain is labelled anew), unlinks, changes of the sendable fields,
// chainlib's own unlinks (the index rebuilds), walks that change the
// chain under them, and entries parked in a line-wait chain and moved back
// into priorities whose times are out of order.
TEST_F(StackTable, SendableIndexFollowsEveryChange) {
  KorvChain chain{};
  std::vector<NSTK*> in;
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // Sendable entries of one priority, as a walk over the whole chain sees them.
  auto model = [&](int ap) {
    std::vector<int> ids;
    for (auto* e = static_cast<NSTK*>(ChainFirst(&chain)); e; e = static_cast<NSTK*>(ChainNext(&chain)))
      if (e->ap == ap && NstkSendable(e)) ids.push_back(e->NSTKID);
    return ids;
  };
  auto walked = [&](int ap) {
    std::vector<int> ids;
    NstkSendWalk w(&chain, ap);
    while (NSTK* e = w.Next()) ids.push_back(e->NSTKID);
    return ids;
  };
  { NstkSendWalk start(&chain, 1); }  // the chain keeps its index from now on
  const unsigned long rebuildsBefore = NstkIndexRebuilds();
  int nextId = 1000;
  int rawUnlinks = 0, movedBack = 0;
  KorvChain waiting{};
  // Where the rule puts e: before the first entry of a later priority, or
  // of its own with a larger number and a time that is not earlier.
  auto expectedNext = [&](const NSTK* e) {
    for (auto* p = static_cast<NSTK*>(ChainFirst(&chain)); p; p = static_cast<NSTK*>(ChainNext(&chain)))
      if (p->ap > e->ap || (p->ap == e->ap && p->ns_time >= e->ns_time && p->NSTKID > e->NSTKID)) return p;
    return static_cast<NSTK*>(nullptr);
  };
  for (int step = 0; step < 6000; ++step) {
    const uint32_t op = rnd(100);
    if (op >= 40 && op < 45 && !in.empty()) {
      if (rnd(4) != 0 || !ChainFirst(&waiting)) {
        // Out to the line-wait chain, as an entry waiting for a busy line.
        NSTK* e = in[rnd(static_cast<uint32_t>(in.size()))];
        NstkUnlink(e, &chain);
        std::erase(in, e);
        InsertRequestByPriority(e, &waiting);
      } else {
        // Everything that waits comes back by priority, as the release does.
        while (auto* e = static_cast<NSTK*>(ChainFirst(&waiting))) {
          NstkUnlink(e, &waiting);
          NSTK* expected = expectedNext(e);
          InsertRequestByPriority(e, &chain);
          ASSERT_EQ(reinterpret_cast<NSTK*>(e->links.next), expected) << "step " << step;
          in.push_back(e);
          ++movedBack;
        }
        ASSERT_EQ(NstkCheckIndex(&waiting), "") << "step " << step;
      }
    } else if (op < 45 || in.empty()) {
      // Mostly new numbers at the end; now and then a smaller number of the
      // same time, which goes before its priority's larger numbers.
      // Times mostly grow; some entries come back with an older one.
      const bool wrapped = rnd(4) == 0;
      const int32_t time = 500 + step / 200 - (rnd(6) == 0 ? static_cast<int32_t>(rnd(5)) : 0);
      NSTK* e = Rec(wrapped ? static_cast<int>(rnd(900)) + 1 : nextId++, static_cast<int>(rnd(5)) + 1, time);
      e->ns_port = rnd(3) == 0 ? 1 : 0;
      e->ns_hold = rnd(8) == 0 ? 1 : 0;
      NSTK* expected = expectedNext(e);
      InsertRequestByPriority(e, &chain);
      ASSERT_EQ(reinterpret_cast<NSTK*>(e->links.next), expected) << "step " << step;
      in.push_back(e);
    } else if (op < 65) {
      const size_t i = rnd(static_cast<uint32_t>(in.size()));
      NSTK* e = in[i];
      if (rnd(20) == 0) {
        ChainSeek(e, &chain);  // past the index
        ChainUnlink(&chain);
        ++rawUnlinks;
        bel_NSTK_first_of_priority(&chain, 2);  // its next use rebuilds it
      } else {
        NstkUnlink(e, &chain);
      }
      in.erase(in.begin() + static_cast<long>(i));
      bel_NSTK_free(e);
    } else if (op < 95) {
      NSTK* e = in[rnd(static_cast<uint32_t>(in.size()))];
      switch (rnd(3)) {
        case 0: e->ns_port = e->ns_port ? 0 : 1 + static_cast<int>(rnd(3)); break;
        case 1: e->ns_hold = e->ns_hold ? 0 : 1; break;
        default: e->ns_parwait = static_cast<int>(rnd(3)); break;
      }
      NstkSendableChanged(e);
    } else {
      // A walk that sends what it meets (out at a line) and drops a later entry.
      const int ap = static_cast<int>(rnd(5)) + 1;
      std::vector<NSTK*> before;
      for (auto* e = static_cast<NSTK*>(ChainFirst(&chain)); e; e = static_cast<NSTK*>(ChainNext(&chain)))
        if (e->ap == ap && NstkSendable(e)) before.push_back(e);
      std::vector<NSTK*> seen;
      NstkSendWalk w(&chain, ap);
      while (NSTK* e = w.Next()) {
        seen.push_back(e);
        e->ns_port = 7;
        NstkSendableChanged(e);
        if (rnd(4) == 0 && !in.empty()) {
          NSTK* x = in[rnd(static_cast<uint32_t>(in.size()))];
          if (x != e && std::find(seen.begin(), seen.end(), x) == seen.end()) {
            NstkUnlink(x, &chain);
            std::erase(in, x);
            std::erase(before, x);
            bel_NSTK_free(x);
          }
        }
      }
      // It gave exactly the sendable entries that stayed, in chain order.
      ASSERT_EQ(seen, before) << "step " << step;
    }
    const std::string wrong = NstkCheckIndex(&chain);
    ASSERT_EQ(wrong, "") << "step " << step;
    const int ap = static_cast<int>(rnd(5)) + 1;
    ASSERT_EQ(walked(ap), model(ap)) << "step " << step;
    if (!in.empty()) {
      NSTK* e = in[rnd(static_cast<uint32_t>(in.size()))];
      NSTK* linear = nullptr;
      for (auto* p = static_cast<NSTK*>(ChainFirst(&chain)); p && !linear; p = static_cast<NSTK*>(ChainNext(&chain)))
        if (p->NSTKID == e->NSTKID) linear = p;
      ASSERT_EQ(bel_NSTK_search(e->NSTKID, &chain), linear) << "step " << step;
      ASSERT_EQ(ChainCurrent(&chain), linear);
    }
  }
  // Only chainlib's own unlinks made it rebuild.
  EXPECT_LE(NstkIndexRebuilds() - rebuildsBefore, static_cast<unsigned long>(rawUnlinks));
  EXPECT_GT(rawUnlinks, 0);
  EXPECT_GT(movedBack, 100);
  ClearChain(&waiting);
  ClearChain(&chain);
}

// Many entries put one after another into the same gap run the labels out:
// a walk that stands among them goes on after the entry it gave last.
TEST_F(StackTable, AWalkKeepsItsPlaceWhenTheChainIsLabelledAnew) {
  KorvChain chain{};
  { NstkSendWalk start(&chain, 3); }
  NSTK* first = Rec(5000, 3, 100);
  NSTK* last = Rec(6000, 3, 100);
  InsertRequestByPriority(first, &chain);
  InsertRequestByPriority(last, &chain);
  NstkSendWalk w(&chain, 3);
  ASSERT_EQ(w.Next(), first);
  // Each goes right after the one before it (a larger number of the same
  // time), so every new label halves the same gap.
  for (int id = 5001; id < 5100; ++id) InsertRequestByPriority(Rec(id, 3, 100), &chain);
  EXPECT_EQ(NstkCheckIndex(&chain), "");
  std::vector<int> rest;
  while (NSTK* e = w.Next()) rest.push_back(e->NSTKID);
  ASSERT_EQ(rest.size(), 100u);
  EXPECT_EQ(rest.front(), 5001);
  EXPECT_EQ(rest.back(), 6000);
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
  ClearChain(&chain);
}

// Thousands of sendable entries of one priority: entries going in between
// others (smaller numbers of the same time), leaving from anywhere and
// changing between sendable and not keep the walk in chain order.
TEST_F(StackTable, ALongPriorityKeepsItsSendableOrderWhereverEntriesComeAndGo) {
  KorvChain chain{};
  { NstkSendWalk start(&chain, 3); }
  uint32_t seed = 777;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  auto model = [&] {
    std::vector<NSTK*> v;
    for (KorvChainLink* l = chain.first; l; l = l->next)
      if (NstkSendable(reinterpret_cast<NSTK*>(l))) v.push_back(reinterpret_cast<NSTK*>(l));
    return v;
  };
  auto walked = [&] {
    std::vector<NSTK*> v;
    NstkSendWalk w(&chain, 3);
    while (NSTK* e = w.Next()) v.push_back(e);
    return v;
  };
  std::vector<NSTK*> in;
  for (int id = 1; id <= 3000; ++id) {
    // Every third one a number below those already there, of the same time.
    NSTK* e = Rec(id % 3 == 0 ? static_cast<int>(rnd(static_cast<uint32_t>(id))) + 1 : 10000 + id, 3, 100);
    InsertRequestByPriority(e, &chain);
    in.push_back(e);
  }
  ASSERT_EQ(NstkCheckIndex(&chain), "");
  ASSERT_EQ(walked(), model());
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 1500; ++i) {
      NSTK* e = in[rnd(static_cast<uint32_t>(in.size()))];
      e->ns_port = e->ns_port ? 0 : 1;
      NstkSendableChanged(e);
    }
    for (int i = 0; i < 600 && !in.empty(); ++i) {
      const size_t k = rnd(static_cast<uint32_t>(in.size()));
      NstkUnlink(in[k], &chain);
      bel_NSTK_free(in[k]);
      in.erase(in.begin() + static_cast<long>(k));
    }
    ASSERT_EQ(NstkCheckIndex(&chain), "") << "round " << round;
    ASSERT_EQ(walked(), model()) << "round " << round;
  }
  // Emptied from the front, as a dispatch sends its way along the stack.
  const size_t sendable = model().size();
  ASSERT_GT(sendable, 0u);
  NstkSendWalk w(&chain, 3);
  size_t sent = 0;
  while (NSTK* e = w.Next()) {
    e->ns_port = 1;
    NstkSendableChanged(e);
    ++sent;
  }
  EXPECT_EQ(sent, sendable);
  EXPECT_EQ(NstkCheckIndex(&chain), "");
  EXPECT_TRUE(walked().empty());
  ClearChain(&chain);
}

TEST_F(StackTable, AllocationGivesMarkedRecordsWithSequentialNumbers) {
  time_t before = std::time(nullptr);
  NSTK* a = bel_NSTK_alloc(*st, false);
  NSTK* b = bel_NSTK_alloc(*st, false);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_STREQ("NSTK", a->marker);
  EXPECT_EQ(1, a->ns_stage);
  EXPECT_EQ(101, a->NSTKID);
  EXPECT_EQ(102, b->NSTKID);
  EXPECT_GE(a->ns_time, before - 1);
  EXPECT_LE(a->ns_time, std::time(nullptr) + 1);
  EXPECT_EQ(a->ns_time, NstkLocalSeconds(a->nstktime));
  EXPECT_EQ(0, a->ns_port);
  EXPECT_EQ(0, a->ns_notified);

  NSTK* c = bel_NSTK_alloc(*st, true);  // the caller fills number and time
  EXPECT_EQ(0, c->NSTKID);
  EXPECT_EQ(0, c->ns_time);
  EXPECT_STREQ("NSTK", c->marker);
  // The no-number form takes no number from the sequence.
  EXPECT_EQ(102, KORGetCurrentNotifyNumber());
  for (NSTK* e : {a, b, c}) bel_NSTK_free(e);
}

// Local seconds as mktime gives them, with the daylight flag of now (or
// the one given).
time_t MktimeNowFlag(const KorNotifyDateTime& d, int isdst = -2) {
  time_t now = std::time(nullptr);
  std::tm cur{};
  localtime_r(&now, &cur);
  std::tm tm{};
  tm.tm_year = d.wYear - 1900;
  tm.tm_mon = d.wMonth - 1;
  tm.tm_mday = d.wDay;
  tm.tm_hour = d.wHour;
  tm.tm_min = d.wMinute;
  tm.tm_sec = d.wSecond;
  tm.tm_isdst = isdst == -2 ? cur.tm_isdst : isdst;
  return std::mktime(&tm);
}

TEST_F(StackTable, LocalSecondsFollowTheZoneAndItsChanges) {
  const char* before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  auto at = [](int y, int mo, int d, int h, int mi, int s) {
    KorNotifyDateTime t{};
    t.wYear = uint16_t(y), t.wMonth = uint16_t(mo), t.wDay = uint16_t(d);
    t.wHour = uint16_t(h), t.wMinute = uint16_t(mi), t.wSecond = uint16_t(s);
    return t;
  };
  const KorNotifyDateTime cases[] = {
      at(2024, 1, 15, 9, 0, 0),    at(2024, 1, 15, 9, 59, 59), at(2024, 1, 15, 10, 0, 1),
      at(2024, 3, 31, 1, 59, 59),  at(2024, 3, 31, 2, 30, 0),  at(2024, 3, 31, 3, 0, 0),   // spring forward
      at(2024, 10, 27, 2, 30, 0),  at(2024, 10, 27, 3, 15, 0),                              // fall back
      at(2024, 2, 29, 23, 59, 59), at(2024, 2, 30, 12, 0, 0),  at(2024, 12, 31, 23, 59, 59),
      at(2024, 6, 1, 12, 60, 75),  at(2024, 6, 1, 24, 0, 0),   at(2024, 13, 1, 0, 0, 0),  // normalized by mktime
  };
  for (const char* zone : {"Europe/Berlin", "Asia/Tokyo", "America/New_York", "UTC"}) {
    SCOPED_TRACE(zone);
    (void)NstkLocalSeconds(cases[0]);  // the hour known under the zone before
    ::setenv("TZ", zone, 1);
    ::tzset();
    // A new zone shows within a second or so.
    const KorNotifyDateTime first = cases[0];
    bool seen = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !seen && std::chrono::steady_clock::now() < end;) {
      seen = NstkLocalSeconds(first) == MktimeNowFlag(first);
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(seen);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.wYear << "-" << c.wMonth << "-" << c.wDay << " " << c.wHour << ":"
                                      << c.wMinute << ":" << c.wSecond);
      EXPECT_EQ(NstkLocalSeconds(c), MktimeNowFlag(c));
      EXPECT_EQ(NstkLocalSeconds(c), MktimeNowFlag(c));  // asked again in the same hour
      // The zone deciding the flag (the stack's core records), beside the
      // flag of now in the same thread.
      for (int again = 0; again < 2; ++again)
        EXPECT_EQ(LocalSeconds(c.wYear, c.wMonth, c.wDay, c.wHour, c.wMinute, c.wSecond, -1), MktimeNowFlag(c, -1));
    }
  }
  if (before) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(StackTable, SearchMakesCurrentAndDeleteRemovesOnlyIt) {
  KorvChain chain{};
  for (int id : {1, 2, 3}) InsertRequestByPriority(Rec(id, 3, 100 + id), &chain);
  EXPECT_EQ(nullptr, bel_NSTK_search(7, &chain));
  NSTK* two = bel_NSTK_search(2, &chain);
  ASSERT_NE(nullptr, two);
  EXPECT_EQ(two, ChainCurrent(&chain));
  EXPECT_EQ(0, bel_NSTK_delete(&chain));
  EXPECT_EQ((std::vector<int>{1, 3}), ChainIds(&chain));
  // A walk that removes the element it stands on goes on with the next one.
  ChainFirst(&chain);
  auto* first = static_cast<NSTK*>(ChainCurrent(&chain));
  ChainUnlinkStep(&chain);
  EXPECT_EQ(3, static_cast<NSTK*>(ChainCurrent(&chain))->NSTKID);
  bel_NSTK_free(first);
  ClearChain(&chain);
}

TEST_F(StackTable, ReloadSortsStatusesAndDropsFinishedEntries) {
  // Content files of the ended entry, to be deleted with it.
  fs::path f1 = Temp() / "ended1.txt", f2 = Temp() / "ended2.txt";
  Touch(f1);
  Touch(f2);
  KorNotifyContents c{};
  korv::test::PutField(c.MailFile, "%s+%s", f1.c_str(), f2.c_str());
  c.MailFileTemp = 1;

  int s1 = Store(201, kNsNet, 0, 0, "0007", "002", 1, 2);
  int s2 = Store(202, kNsRestack, 0, 0, "0008", "001", 0);
  Store(203, kNsDelete, 0, 0, "0009", "001", 0);
  int s7 = Store(204, kNsDirect, 1, 0, "", "", 0, 1);
  Store(205, kNsEndedFiles, 0, 1, "0010", "001", 0);
  ASSERT_EQ(1, KORSaveNotifyAddInfo(205, &c));
  time_t specTime = 2000000000;
  ASSERT_EQ(1, KORSaveNotifyTimeInfo(201, &specTime));
  ASSERT_EQ(5u, StoredRecords().size());

  KorvChain main{}, second{};
  EXPECT_EQ(1, bel_NSTK_ReLoad(*st, &main, &second));
  EXPECT_EQ((std::vector<int>{204, 201}), ChainIds(&main));  // ap 1 before ap 2
  EXPECT_EQ((std::vector<int>{202}), ChainIds(&second));

  NSTK* net = bel_NSTK_search(201, &main);
  ASSERT_NE(nullptr, net);
  EXPECT_EQ(s1, net->ns_seq);
  EXPECT_EQ(7, net->ns_netno);
  EXPECT_STREQ("002", net->ns_group);
  EXPECT_EQ(1, net->ns_groupno);
  EXPECT_EQ(2000000000, net->ns_spectime);
  EXPECT_EQ(0, net->ns_notified);
  EXPECT_EQ(0, net->ns_port);
  EXPECT_EQ(NstkLocalSeconds(net->nstktime), net->ns_time);
  NSTK* direct = bel_NSTK_search(204, &main);
  ASSERT_NE(nullptr, direct);
  EXPECT_EQ(s7, direct->ns_seq);
  EXPECT_EQ(0, direct->ns_netno);
  EXPECT_EQ(-1, direct->ns_spectime);
  EXPECT_EQ(s2, bel_NSTK_search(202, &second)->ns_seq);

  // Status 4 and 10 are gone from the store, the files of 10 with them.
  std::vector<int> left;
  for (const NstkRecord& r : StoredRecords()) left.push_back(r.Number);
  EXPECT_EQ((std::vector<int>{201, 202, 204}), left);
  EXPECT_FALSE(fs::exists(f1));
  EXPECT_FALSE(fs::exists(f2));

  // Without a second chain everything goes to the main chain.
  ClearChain(&main);
  ClearChain(&second);
  EXPECT_EQ(1, bel_NSTK_ReLoad(*st, &main, nullptr));
  EXPECT_EQ((std::vector<int>{204, 201, 202}), ChainIds(&main));
  ClearChain(&main);
}

TEST_F(StackTable, TimeSpecifiedChainOrdersAndReleasesDueEntries) {
  EXPECT_EQ(-1, st->dm_next_time);
  struct In { int id; int32_t specTime; };
  for (In i : {In{1, 500}, In{2, 300}, In{3, 500}, In{4, 400}}) {
    NSTK* e = Rec(i.id, 3, 100 + i.id);
    e->ns_spectime = i.specTime;
    bel_NSTK_timespec_insert(*st, e);
  }
  EXPECT_EQ((std::vector<int>{2, 4, 1, 3}), ChainIds(&st->dm_timespec));
  EXPECT_EQ(300, st->dm_next_time);

  bel_NSTK_timespec_release(*st, 299);
  EXPECT_TRUE(ChainIds(&st->dm_stack).empty());
  bel_NSTK_timespec_release(*st, 400);
  EXPECT_EQ((std::vector<int>{2, 4}), ChainIds(&st->dm_stack));
  EXPECT_EQ(500, st->dm_next_time);
  std::string log = DebugLog();
  EXPECT_NE(std::string::npos, log.find("belnotify:It became a specified notification date. ID=<2>"));
  EXPECT_NE(std::string::npos, log.find("belnotify:notify specify time.["));

  // A time that passed while the service was stopped is due at once.
  // In the main chain they stand by priority again (equal ap: arrival).
  bel_NSTK_timespec_release(*st, std::time(nullptr));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), ChainIds(&st->dm_stack));
  EXPECT_EQ(-1, st->dm_next_time);
}

TEST_F(StackTable, ChainReleaseMovesWaitingEntriesBackByPriority) {
  InsertRequestByPriority(Rec(1, 3, 100), &st->dm_stack);
  InsertRequestByPriority(Rec(2, 1, 101), &st->dm_linewait);
  InsertRequestByPriority(Rec(3, 5, 102), &st->dm_linewait);
  InsertRequestByPriority(Rec(4, 2, 103), &st->dm_nonotify);
  bel_NSTK_chain_release(*st, 2);
  EXPECT_EQ((std::vector<int>{2, 1, 3}), ChainIds(&st->dm_stack));
  EXPECT_TRUE(ChainIds(&st->dm_linewait).empty());
  EXPECT_EQ((std::vector<int>{4}), ChainIds(&st->dm_nonotify));
  bel_NSTK_chain_release(*st, 3);
  EXPECT_EQ((std::vector<int>{2, 4, 1, 3}), ChainIds(&st->dm_stack));
}

TEST_F(StackTable, ContentFilesAreDeletedOnlyInsideTheTemporaryFolders) {
  fs::path a = Temp() / "a.txt", b = Temp() / "障害メモ.txt";
  fs::path voice = Temp() / "v.wav", voiceEn = Temp() / "v.en.wav", voiceZh = Temp() / "v.zh.wav";
  fs::path capture = Install() / "service/Temp/cap.bmp";
  fs::path outside = Install() / "lib/keep.txt";
  fs::path target = Install() / "lib/target.txt";
  fs::path link = Temp() / "link.txt";
  for (const fs::path& p : {a, b, voice, voiceEn, voiceZh, capture, outside, target}) Touch(p);
  fs::create_symlink(target, link);

  KorNotifyContents c{};
  (void)korv::records::SetFieldText(c.MailFile, a.string() + "+" + b.string());
  c.VoiceType = 0;
  c.VoiceTemp = 1;
  (void)korv::records::SetFieldText(c.Voice, voice.c_str());
  (void)korv::records::SetFieldText(c.FaxFile, outside.c_str());
  (void)korv::records::SetFieldText(c.AffixFile, link.c_str());
  (void)korv::records::SetFieldText(c.DesktopCaptureFile, capture.c_str());
  ASSERT_EQ(1, KORSaveNotifyAddInfo(301, &c));

  NSTK* e = Rec(301, 3, 100);
  e->ns_contents = 1;
  e->ns_keepfiles = 1;
  EXPECT_EQ(0, bel_NSTK_delete_contents(*st, e));
  EXPECT_TRUE(fs::exists(a));  // kept files stay whatever else is set

  e->ns_keepfiles = 0;
  e->ns_delfiles = 0;
  EXPECT_EQ(0, bel_NSTK_delete_contents(*st, e));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_FALSE(fs::exists(capture));  // the capture file goes in any case

  e->ns_delfiles = 1;
  EXPECT_EQ(0, bel_NSTK_delete_contents(*st, e));
  for (const fs::path& p : {a, b, voice, voiceEn, voiceZh}) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(outside));   // not in a temporary folder
  EXPECT_TRUE(fs::exists(target));    // the link is not followed
  EXPECT_TRUE(fs::is_symlink(link));  // nor removed
  std::string log = DebugLog();
  EXPECT_NE(std::string::npos, log.find("bel_NSTK_delete_file_sub:DeleteFile(" + a.string() + ")"));
  EXPECT_NE(std::string::npos, log.find("refused"));

  // An empty list deletes nothing.
  EXPECT_EQ(0, bel_NSTK_delete_file_sub(*st, ""));
  EXPECT_EQ(0, bel_NSTK_delete_file_sub(*st, "+"));
  bel_NSTK_free(e);
}

TEST_F(StackTable, InvalidEntryIsRemovedFromChainCountersAndStore) {
  int seq = Store(401, kNsNet, 0, 0, "0001", "001", 0);
  NSTK* e = Rec(401, 3, 100);
  e->ns_seq = seq;
  e->ns_status = kNsNet;
  InsertRequestByPriority(e, &st->dm_stack);
  InsertRequestByPriority(Rec(402, 3, 101), &st->dm_stack);
  st->dm_nstkcnt = 2;
  DeleteInvalidNSTK(*st, e);
  EXPECT_EQ((std::vector<int>{402}), ChainIds(&st->dm_stack));
  EXPECT_EQ(1, st->dm_nstkcnt);
  EXPECT_TRUE(StoredRecords().empty());

  // Direct and indirect entries leave the direct count.
  for (int status : {kNsDirect, kNsIndirect, kNsDialback}) {
    NSTK* d = Rec(410 + status, 3, 100);
    d->ns_status = status;
    d->DirecNotify = 1;
    InsertRequestByPriority(d, &st->dm_stack);
    st->dm_mnstkcnt = 1;
    DeleteInvalidNSTK(*st, d);
    EXPECT_EQ(0, st->dm_mnstkcnt) << status;
  }
  EXPECT_EQ((std::vector<int>{402}), ChainIds(&st->dm_stack));
  // A copy of the sequence file is kept for inspection.
  bool copied = false;
  for (const auto& d : fs::directory_iterator(Install() / "service")) {
    if (!d.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(d.path()))
      if (f.path().filename().string().rfind("korvnstk.ini.", 0) == 0) copied = true;
  }
  EXPECT_TRUE(copied);
}

TEST_F(StackTable, FlushWritesEntryIdsOfMatchingNetEntries) {
  fs::path usnt = Install() / "service/Korvusnt.ini";
  WriteCp932(usnt, "[USER/yamada]\n0006=1\n");
  // Mode 1 names the reception password; its section is the enciphered form.
  ASSERT_TRUE(korv::usnt::StoreNet("4711", 5, 1));
  ASSERT_TRUE(korv::usnt::StoreNet("4711", 6, 0));
  auto add = [&](int id, int netno, int status, int direct, int seq) {
    NSTK* e = Rec(id, 3, 100 + id);
    e->ns_netno = netno;
    e->ns_status = status;
    e->DirecNotify = direct;
    e->ns_seq = seq;
    InsertRequestByPriority(e, &st->dm_stack);
    return e;
  };
  add(1, 5, kNsNet, 0, 11);
  add(2, 6, kNsNet, 0, 12);
  add(3, 0, kNsDirect, 1, 13);    // never listed
  add(4, 0, kNsIndirect, 1, 14);  // counted, not written
  NSTK* child = add(5, 5, kNsNet, 0, 15);
  child->ns_parent = bel_NSTK_search(1, &st->dm_stack);

  fs::path out = Temp() / "flush.ini";
  EXPECT_EQ(3, bel_NSTK_flush(*st, out.string(), &st->dm_stack, nullptr, 2, "", ""));
  EXPECT_EQ("11", korv::profile::ReadString(out.string(), "1", "NstkEntryID", ""));
  EXPECT_EQ("12", korv::profile::ReadString(out.string(), "2", "NstkEntryID", ""));
  EXPECT_EQ("", korv::profile::ReadString(out.string(), "4", "NstkEntryID", ""));
  EXPECT_EQ("", korv::profile::ReadString(out.string(), "5", "NstkEntryID", ""));

  fs::path out1 = Temp() / "flush1.ini";
  EXPECT_EQ(1, bel_NSTK_flush(*st, out1.string(), &st->dm_stack, nullptr, 1, "4711", ""));
  EXPECT_EQ("11", korv::profile::ReadString(out1.string(), "1", "NstkEntryID", ""));
  fs::path out3 = Temp() / "flush3.ini";
  EXPECT_EQ(1, bel_NSTK_flush(*st, out3.string(), &st->dm_stack, nullptr, 3, "", "yamada"));
  EXPECT_EQ("12", korv::profile::ReadString(out3.string(), "2", "NstkEntryID", ""));
  EXPECT_NE(std::string::npos, DebugLog().find("bel_NSTK_flush_subl rcode=-1"));
}

}  // namespace
}  // namespace stacktest

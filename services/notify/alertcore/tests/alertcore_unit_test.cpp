// The parts of the service process driven in-process: request queue order
// and serving, nrb.dat save and reload (both layouts), the request thread on
// real pipes, command line, own address choice, port table, line daemon
// removal, fatal-error selectors and the web console notice.
#include <signal.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alertcore/hooks.h"
#include "alertcore/numbook.h"
#include "alertcore/service.h"
#include "../src/settings_scope.h"
#include "commiolib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "journal_view.h"
#include "korv/pipe.h"
#include "korvnotify/mrb.h"
#include "korvnotify/nstk.h"
#include "notifystacklib.h"
#include "logcore.h"
#include "regreadlib.h"

namespace fs = std::filesystem;
using namespace korv::notify;

namespace {

class AlertcoreUnit : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    st = std::make_unique<DmState>();
    std::snprintf(st->dm_progname, sizeof st->dm_progname, "alertcore");
    std::snprintf(st->dm_regini, sizeof st->dm_regini, "%s", (Install() / "service" / "Korvsreg.ini").c_str());
    std::snprintf(st->dm_instpath, sizeof st->dm_instpath, "%s", Install().c_str());
    st->dm_ev_reqq = KOROpenEvent(nullptr, 1);
    st->dm_ev_getreq_end = KOROpenEvent(nullptr, 1);
    st->dm_log = LogOpen("smain", nullptr);
    st->dm_msglog = LogOpen("Message", nullptr);
    ASSERT_TRUE(JournalOpen(*st));
  }
  void TearDown() override {
    ClearReqQueue(*st);
    JournalClose();
    CloseRequestPipes();
    while (auto* pa = static_cast<pattr*>(ChainFirst(&st->dm_ports))) {
      ChainUnlink(&st->dm_ports);
      delete pa;
    }
    KORCloseEvent(st->dm_ev_reqq);
    KORCloseEvent(st->dm_ev_getreq_end);
    LogClose(st->dm_log);
    LogClose(st->dm_msglog);
    st.reset();
    KorvTest::TearDown();
  }

  ReqBlk* Nrb(int ap, int id) {
    ReqBlk* b = NewReqBlk();
    b->kind = kReqNrb;
    b->rec.nrb.nrb_type = KORV_NRB_TYPE_NOTIFY;
    b->rec.nrb.nrb_ap = ap;
    b->rec.nrb.nrb_nstkid = id;
    return b;
  }
  ReqBlk* Crb(int mode, int id) {
    ReqBlk* b = NewReqBlk();
    b->kind = kReqCrb;
    b->rec.crb.crb_mode = mode;
    b->rec.crb.crb_reqid = id;
    return b;
  }
  void Insert(ReqBlk* b) {
    std::lock_guard<std::mutex> g(st->dm_reqq_lock);
    dmain_reqq_insert(*st, b);
    KORSetEvent(st->dm_ev_reqq);
  }
  // Queue as (kind, id) pairs: ids are nrb_nstkid or crb_reqid.
  std::vector<std::pair<int, int>> Order() {
    std::vector<std::pair<int, int>> out;
    for (const ReqBlk* b : ReqQueueSnapshot(*st))
      out.emplace_back(b->kind, b->kind == kReqNrb ? b->rec.nrb.nrb_nstkid : b->rec.crb.crb_reqid);
    return out;
  }
  // Requests of these numbers (no time set) stored as the intake stores
  // them: in the journal, their numbers in the book. The caller frees them.
  static std::vector<ReqBlk*> Journaled(std::initializer_list<int> ns, bool bookSynced = true) {
    std::vector<ReqBlk*> blocks;
    std::vector<NumberBook::Live> numbers;
    for (int n : ns) {
      ReqBlk* b = NewReqBlk();
      b->kind = kReqNrb;
      b->rec.nrb.nrb_type = KORV_NRB_TYPE_NOTIFY;
      b->rec.nrb.nrb_ap = 3;
      b->rec.nrb.nrb_nstkid = n;
      b->rec.nrb.nrb_spectime = -1;
      blocks.push_back(b);
      numbers.push_back({n, NrbDigest(b->rec.nrb)});
    }
    if (!JournalAppend(blocks)) ADD_FAILURE() << "not journaled";
    RequestNumbers().Accept(numbers);
    if (bookSynced && !RequestNumbers().Sync()) ADD_FAILURE() << "book not synced";
    return blocks;
  }
  // A net entry of number n in the stack store; its entry ID, 0 when not stored.
  static int StoredEntry(int n) {
    const KorNotifyDateTime t = NstkLocalTime(::time(nullptr));
    KorNetGroup ng{};
    std::snprintf(ng.NetId, sizeof ng.NetId, "0001");
    std::snprintf(ng.GroupId, sizeof ng.GroupId, "001");
    int entryId = 0;
    return KORSaveNotifyCoreInfo(n, &entryId, &t, 0, 0, 0, 0, 0, kNsNet, 0, 0, 0, &ng, 0, 3) ? entryId : 0;
  }
  // The flusher's work, done now.
  static void FlushJournal() {
    JournalStartFlusher();
    JournalStopFlusher();
  }
  std::string Log(const char* name) {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / name));
  }
  // The journal is one of this layout (its header: places of a page, its
  // mark) holding this many blocks not done.
  static void ExpectThisLayoutHolding(long notDone) {
    const std::string bytes = korv::test::ReadFileBytes(JournalPath());
    ASSERT_GE(bytes.size(), journalview::kHeader);
    int32_t head[4];
    std::memcpy(head, bytes.data(), sizeof head);
    EXPECT_EQ(head[0], static_cast<int32_t>(journalview::kPlace));
    EXPECT_EQ(head[3], 0x334a524b);
    EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), notDone);
  }
  // A start that brings back n requests and serves them: synced, nothing
  // is left to come back.
  void ExpectAStartServingAll(int n) {
    ClearReqQueue(*st);
    ASSERT_TRUE(JournalOpen(*st));
    EXPECT_EQ(Recv_NrbBinary(*st), n);
    EXPECT_EQ(dmain_serve_reqq(*st), n);
    FlushJournal();
    EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), 0);
  }

  std::unique_ptr<DmState> st;
};

TEST_F(AlertcoreUnit, QueueKeepsControlRecordsFirstThenPriorityThenArrival) {
  const int aps[] = {3, 1, 0, 5, 1};
  for (int i = 0; i < 5; ++i) Insert(Nrb(aps[i], 101 + i));
  Insert(Crb(8, 1));
  Insert(Crb(12, 2));
  Insert(Nrb(2, 106));
  std::vector<std::pair<int, int>> want = {{kReqCrb, 1}, {kReqCrb, 2},   {kReqNrb, 102}, {kReqNrb, 105},
                                           {kReqNrb, 106}, {kReqNrb, 101}, {kReqNrb, 103}, {kReqNrb, 104}};
  EXPECT_EQ(Order(), want);
  for (const ReqBlk* b : ReqQueueSnapshot(*st))
    if (b->kind == kReqNrb && b->rec.nrb.nrb_nstkid == 103) {
      EXPECT_EQ(b->rec.nrb.nrb_ap, 3);
    }
}

TEST_F(AlertcoreUnit, ServingTakesTenBlocksAPassAndResetsTheEventWhenEmpty) {
  for (int i = 0; i < 13; ++i) Insert(Nrb(3, 200 + i));
  // Control records of unknown and AT mode (no daemons): handled, counted down.
  Insert(Crb(77, 1));
  st->dm_crbcnt = 1;
  ReqBlk* bad = Nrb(3, 300);
  bad->rec.nrb.nrb_type = 99;  // a type the service rejects still leaves the queue
  Insert(bad);
  EXPECT_EQ(dmain_serve_reqq(*st), 10);
  EXPECT_EQ(st->dm_crbcnt.load(), 0);
  EXPECT_EQ(ReqQueueSnapshot(*st).size(), 5u);
  EXPECT_EQ(KORWaitEvent(st->dm_ev_reqq, 0), 0);  // still set: blocks wait
  EXPECT_EQ(dmain_serve_reqq(*st), 5);
  EXPECT_TRUE(ReqQueueSnapshot(*st).empty());
  EXPECT_EQ(KORWaitEvent(st->dm_ev_reqq, 0), 258);
  // The last NRB handled is in the work record.
  EXPECT_EQ(st->dm_nrb.nrb_nstkid, 300);
}

TEST_F(AlertcoreUnit, SavedQueueHoldsOnlyRequestsAndIsReloadedAndDeleted) {
  EXPECT_EQ(dmain_save_nrb(*st), 0);  // empty queue: no file
  EXPECT_FALSE(fs::exists(NrbDatPath()));

  ReqBlk* a = Nrb(5, 41);
  korv::test::PutField(a->rec.nrb.nrb_groupid, "007");
  a->rec.nrb.nrb_netid = 12;
  Insert(a);
  Insert(Crb(8, 9));
  Insert(Nrb(1, 42));
  ASSERT_EQ(dmain_save_nrb(*st), 2);
  const std::string bytes = korv::test::ReadFileBytes(NrbDatPath());
  ASSERT_EQ(bytes.size(), 12u + 2u * 21828u);
  int32_t header[3];
  std::memcpy(header, bytes.data(), sizeof header);
  EXPECT_EQ(header[0], 21828);
  EXPECT_EQ(header[1], 548);
  EXPECT_EQ(header[2], 21816);
  int32_t kind = 0;
  std::memcpy(&kind, bytes.data() + 12 + 8, 4);
  EXPECT_EQ(kind, kReqNrb);

  ClearReqQueue(*st);
  EXPECT_EQ(Recv_NrbBinary(*st), 2);
  // The reloaded requests stay on disk (a fresh journal) until served.
  EXPECT_FALSE(fs::exists(NrbDatPath()));
  EXPECT_EQ(fs::file_size(JournalPath()), journalview::kHeader + journalview::kAhead);
  std::vector<std::pair<int, int>> want = {{kReqNrb, 42}, {kReqNrb, 41}};
  EXPECT_EQ(Order(), want);
  const ReqBlk* back = ReqQueueSnapshot(*st).back();
  EXPECT_EQ(korv::records::FieldText(back->rec.nrb.nrb_groupid), "007");
  EXPECT_EQ(back->rec.nrb.nrb_netid, 12);
  EXPECT_EQ(KORWaitEvent(st->dm_ev_reqq, 0), 0);
  EXPECT_NE(Log("smain.log").find("alertcore.exe:recv nrb 2 entries."), std::string::npos);
  EXPECT_EQ(dmain_serve_reqq(*st), 2);
  FlushJournal();
  EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), 0);
}

// Starts that end before their stack recovery, one after the other: every
// request any of them took comes back at the start that runs on. A start
// takes nrb.dat into the journal before its intake answers anyone; a stop
// that finds a file no start has read keeps its requests beside its own.
TEST_F(AlertcoreUnit, StartsEndedBeforeTheirRecoveryLoseNoSavedRequest) {
  auto numbers = [](const std::vector<ReqBlk*>& v) {
    std::vector<int> out;
    for (const ReqBlk* b : v) out.push_back(b->rec.nrb.nrb_nstkid);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto savedNumbers = [&]() {
    std::vector<int> out;
    const std::string bytes = korv::test::ReadFileBytes(NrbDatPath());
    for (size_t at = 12; at + 21828 <= bytes.size(); at += 21828) {
      int32_t n = 0;
      std::memcpy(&n, bytes.data() + at + 12 + 20784, 4);
      out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // A request taken by intake: in the journal, then queued.
  auto accept = [&](int id) {
    ReqBlk* b = Nrb(3, id);
    ASSERT_TRUE(JournalAppend({b}));
    Insert(b);
  };
  // Start 1 stops with 71 queued.
  accept(71);
  ASSERT_EQ(dmain_save_nrb(*st), 1);
  ClearReqQueue(*st);
  JournalClose();
  // Start 2 takes the file in at once; it stops with 72 queued, before its
  // recovery: 71 stays in the journal, 72 goes to a new file.
  ASSERT_TRUE(JournalOpen(*st));
  dmain_take_nrbdat(*st);
  EXPECT_FALSE(fs::exists(NrbDatPath()));
  EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), 1);
  accept(72);
  accept(75);
  ASSERT_EQ(dmain_save_nrb(*st), 2);
  EXPECT_EQ(savedNumbers(), (std::vector<int>{72, 75}));
  ClearReqQueue(*st);
  JournalClose();
  // Start 3 never took the file (as a build that read it late): its stop
  // with 73 and 72 again (sent again, a receipt lost) keeps 75 beside them
  // and 72 once.
  ASSERT_TRUE(JournalOpen(*st));
  accept(73);
  accept(72);
  ASSERT_EQ(dmain_save_nrb(*st), 3);
  EXPECT_EQ(savedNumbers(), (std::vector<int>{72, 73, 75}));
  EXPECT_NE(Log("smain.log").find("save nrb: 1 entries of an unread nrb.dat kept."), std::string::npos);
  ClearReqQueue(*st);
  JournalClose();
  // The start that runs on has them all, once each.
  ASSERT_TRUE(JournalOpen(*st));
  dmain_take_nrbdat(*st);
  EXPECT_EQ(Recv_NrbBinary(*st), 4);
  std::vector<ReqBlk*> back;
  for (const ReqBlk* b : ReqQueueSnapshot(*st)) back.push_back(const_cast<ReqBlk*>(b));
  EXPECT_EQ(numbers(back), (std::vector<int>{71, 72, 73, 75}));
  EXPECT_FALSE(fs::exists(NrbDatPath()));
}

// "/CanAllStack" drops the requests of earlier starts, never those the
// start has taken meanwhile.
TEST_F(AlertcoreUnit, DiscardingAtStartKeepsWhatThisStartTook) {
  ReqBlk* earlier = Nrb(3, 91);
  ASSERT_TRUE(JournalAppend({earlier}));
  FreeReqBlk(earlier);
  JournalClose();
  ASSERT_TRUE(JournalOpen(*st));
  st->dm_canallstack = 1;
  dmain_take_nrbdat(*st);
  ReqBlk* now = Nrb(3, 92);
  ASSERT_TRUE(JournalAppend({now}));
  Insert(now);
  EXPECT_EQ(Recv_NrbBinary(*st), 0);
  ASSERT_EQ(ReqQueueSnapshot(*st).size(), 1u);
  EXPECT_EQ(ReqQueueSnapshot(*st)[0]->rec.nrb.nrb_nstkid, 92);
  EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), 1);
}

TEST_F(AlertcoreUnit, JournalKeepsAcceptedRequestsUntilTheirEntriesAreSynced) {
  // Three requests as the request thread accepts them: one write, one sync.
  std::vector<ReqBlk*> accepted = {Nrb(3, 51), Nrb(3, 52), Nrb(3, 53)};
  ASSERT_TRUE(JournalAppend(accepted));
  constexpr int64_t kHeader = journalview::kHeader, kPlace = journalview::kPlace;
  // Into the places the journal was made with, each on disk before its
  // first use (not a hole the sync would have to find room for).
  EXPECT_EQ(fs::file_size(JournalPath()), kHeader + journalview::kAhead);
  struct stat sb {};
  ASSERT_EQ(::stat(JournalPath().c_str(), &sb), 0);
  EXPECT_GE(static_cast<size_t>(sb.st_blocks) * 512, kHeader + journalview::kAhead);
  EXPECT_EQ(accepted[0]->jpos, kHeader);
  EXPECT_EQ(accepted[2]->jpos, kHeader + 2 * kPlace);
  // Each block is written in whole pages, its place page-aligned.
  EXPECT_EQ(accepted[1]->jpos % 4096, 0);
  // 51 made its entry (to be synced), 52 was dropped; 53 waits in the queue.
  JournalStacked(accepted[0]);
  JournalDone(accepted[1]);
  const std::vector<journalview::Block> left = journalview::Places(JournalPath());
  ASSERT_EQ(left.size(), journalview::kAhead / kPlace);
  for (size_t i = 3; i < left.size(); ++i) EXPECT_EQ(left[i].kind, 0) << "place " << i << " was written ahead";
  EXPECT_EQ(left[0].state, 1);        // made
  EXPECT_EQ(left[0].kind, kReqNrb);  // not done before its sync
  EXPECT_EQ(left[1].kind, 0);        // done
  EXPECT_EQ(left[2].kind, kReqNrb);
  EXPECT_EQ(left[2].state, 0);
  for (ReqBlk* b : accepted) FreeReqBlk(b);

  // The process "dies" here: the next start finds 51 and 53, once each,
  // even when the stop had also saved 53 to nrb.dat.
  JournalClose();
  {
    // 53 as the stop saves it: a whole block.
    std::string saved(12 + 21828, '\0');
    const int32_t h[3] = {21828, 548, 21816}, kind = kReqNrb;
    std::memcpy(saved.data(), h, 12);
    std::memcpy(saved.data() + 12 + 8, &kind, 4);
    ReqBlk* again = Nrb(3, 53);
    std::memcpy(saved.data() + 24, &again->rec.nrb, sizeof again->rec.nrb);
    FreeReqBlk(again);
    korv::test::WriteFileBytes(NrbDatPath(), saved);
  }
  ASSERT_TRUE(JournalOpen(*st));
  EXPECT_EQ(Recv_NrbBinary(*st), 2);
  std::vector<std::pair<int, int>> want = {{kReqNrb, 51}, {kReqNrb, 53}};
  EXPECT_EQ(Order(), want);
  EXPECT_NE(Log("smain.log").find("alertcore.exe:recv journal 2 entries."), std::string::npos);
  EXPECT_FALSE(fs::exists(NrbDatPath()));
  // 51 is marked as made, but its entry is not in the store: made again.
  const auto snap = ReqQueueSnapshot(*st);
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0]->reloaded, 2);
  EXPECT_EQ(snap[1]->reloaded, 1);
  // Served (no stack store in this test: both are made anew), then synced:
  // nothing is left to come back.
  EXPECT_EQ(dmain_serve_reqq(*st), 2);
  FlushJournal();
  EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), 0);
}

// An entry that ends while its request is still in the journal (made,
// not yet synced: a mail answered within the flusher's delay). The journal
// hears of the end while the store still holds the entry, so a kill at that
// step leaves the entry for the next start to walk (its line daemon answers
// it from its record); the request is never made into a new entry, which
// would mail it a second time under a new entry ID. Run to its end, the
// delete leaves nothing to come back.
TEST_F(AlertcoreUnit, AnEntryEndingAtAKillIsNeitherMadeAgainNorLost) {
  FlushJournal();  // the service's hook on the store's deletes is set
  struct Case {
    const char* name;
    bool killedAsTheEndIsTold;
  };
  for (const Case& c : {Case{"killed as the end is told", true}, Case{"the delete ran to its end", false}}) {
    SCOPED_TRACE(c.name);
    const int n = c.killedAsTheEndIsTold ? 81 : 82;
    ReqBlk* b = Nrb(3, n);
    b->rec.nrb.nrb_spectime = -1;
    ASSERT_TRUE(JournalAppend({b}));
    const KorNotifyDateTime t = NstkLocalTime(::time(nullptr));
    KorNetGroup ng{};
    std::snprintf(ng.NetId, sizeof ng.NetId, "0001");
    std::snprintf(ng.GroupId, sizeof ng.GroupId, "001");
    int entryId = 0;
    ASSERT_TRUE(KORSaveNotifyCoreInfo(n, &entryId, &t, 0, 0, 0, 0, 0, kNsNet, 0, 0, 0, &ng, 0, 3));
    JournalStacked(b);
    FreeReqBlk(b);
    if (c.killedAsTheEndIsTold) {
      korv::test::Child child = korv::test::ForkChild([&] {
        KORSetDeleteNotifyHook([](int) { ::raise(SIGKILL); });
        KORDeleteNotifyInfo(n, entryId);
        return 0;
      });
      ASSERT_EQ(korv::test::WaitChild(child), 128 + SIGKILL);
    } else {
      ASSERT_TRUE(KORDeleteNotifyInfo(n, entryId));
    }
    auto stored = [&] {
      int32_t cursor = 0;
      NstkRecord r{};
      while (KvnNstkBaseReadSequential(&cursor, &r))
        if (r.EntryId != 0 && r.Number == n) return true;
      return false;
    };
    // The next start.
    JournalClose();
    ASSERT_TRUE(JournalOpen(*st));
    EXPECT_EQ(Recv_NrbBinary(*st), 0) << "the request was made into a new entry";
    EXPECT_TRUE(Order().empty());
    EXPECT_EQ(stored(), c.killedAsTheEndIsTold);
    const std::string log = Log("smain.log");
    EXPECT_EQ(log.find("nrb.entry " + std::to_string(n) + " already stacked.") != std::string::npos,
              c.killedAsTheEndIsTold)
        << log;
    if (!c.killedAsTheEndIsTold) EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), 1) << "81's, walked from the store";
  }
}

// A request with its own message file whose entry a kill cut between its
// parts: the stack store holds its core record, its contents were never
// stored. The next start makes the entry again from the journal's record,
// the file named; never "already stacked" (walked without its contents it
// would be mailed with the net's letter). One whose contents were stored
// is not made again.
TEST_F(AlertcoreUnit, AnEntryCutBeforeItsContentsIsMadeAgainFromTheRequestWithItsFile) {
  FlushJournal();
  const std::string file = (Install() / "temp" / "own.txt").string();
  std::vector<ReqBlk*> blocks;
  std::vector<NumberBook::Live> numbers;
  for (int n : {101, 102}) {
    ReqBlk* b = Nrb(3, n);
    b->rec.nrb.nrb_spectime = -1;
    b->rec.nrb.nrb_hascontents = 1;
    b->rec.nrb.nrb_contents.VMailBox = -1;
    ASSERT_TRUE(korv::records::SetFieldText(b->rec.nrb.nrb_contents.MailFile, file));
    blocks.push_back(b);
    numbers.push_back({n, NrbDigest(b->rec.nrb)});
  }
  ASSERT_TRUE(JournalAppend(blocks));
  RequestNumbers().Accept(numbers);
  ASSERT_TRUE(RequestNumbers().Sync());
  ASSERT_NE(StoredEntry(101), 0);  // 101: cut after its core record
  ASSERT_TRUE(KORSaveNotifyAddInfo(102, &blocks[1]->rec.nrb.nrb_contents));
  ASSERT_NE(StoredEntry(102), 0);  // 102: whole
  for (ReqBlk* b : blocks) FreeReqBlk(b);
  JournalClose();
  ClearReqQueue(*st);
  ASSERT_TRUE(JournalOpen(*st));
  EXPECT_EQ(Recv_NrbBinary(*st), 1);
  const std::string log = Log("smain.log");
  EXPECT_NE(log.find("nrb.entry 101 made again."), std::string::npos) << log;
  EXPECT_NE(log.find("nrb.entry 102 already stacked."), std::string::npos) << log;
  const auto queued = ReqQueueSnapshot(*st);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]->rec.nrb.nrb_nstkid, 101);
  EXPECT_EQ(korv::records::FieldText(queued[0]->rec.nrb.nrb_contents.MailFile), file);
}

// The journal of an earlier moment put back (or its marks lost): a request
// whose entry the number book saw end is not made again, one never made
// is; Message.log counts those left out.
TEST_F(AlertcoreUnit, AJournalPutBackMakesNoEndedRequestAgain) {
  FlushJournal();  // the service's hook on the store's deletes is set
  // Stored as the intake stores them: the book has their numbers.
  std::vector<ReqBlk*> blocks = Journaled({91, 92, 93});
  const std::string earlier = korv::test::ReadFileBytes(JournalPath());
  const fs::path marks = fs::path(JournalPath()).replace_extension(".mrk");
  const std::string earlierMarks = korv::test::ReadFileBytes(marks);
  // 91 and 92 made their entries, which ended (mailed); 93 still waits.
  for (size_t i = 0; i < 2; ++i) {
    const int n = blocks[i]->rec.nrb.nrb_nstkid;
    const int entryId = StoredEntry(n);
    ASSERT_NE(entryId, 0);
    JournalStacked(blocks[i]);
    ASSERT_TRUE(KORDeleteNotifyInfo(n, entryId));
  }
  for (ReqBlk* b : blocks) FreeReqBlk(b);
  FlushJournal();
  struct Case {
    const char* name;
    bool journalBack, marksBack;
  };
  for (const Case& c : {Case{"the marks lost", false, false}, Case{"the journal put back", true, true}}) {
    SCOPED_TRACE(c.name);
    JournalClose();
    if (c.journalBack) korv::test::WriteFileBytes(JournalPath(), earlier);
    korv::test::WriteFileBytes(marks, c.marksBack ? earlierMarks : std::string());
    ClearReqQueue(*st);
    ASSERT_TRUE(JournalOpen(*st));
    EXPECT_EQ(Recv_NrbBinary(*st), 1);
    const std::vector<std::pair<int, int>> want = {{kReqNrb, 93}};
    EXPECT_EQ(Order(), want);
  }
  const std::string msg = Log("Message.log");
  EXPECT_NE(msg.find("にある2件の通知要求は、通知番号の記録では既に終わっているため、再び通知しません。"), std::string::npos)
      << msg;
}

// A journal of an earlier start put back after a start that ran without
// it (emptied). The earlier start took 97 and ended its entry, killed
// before the book was synced; the start without the journal walked 95 and
// 96 from the store alone, ended 95 and was killed before any sync. The
// ended ones are not made again (their ends are on record in the number
// book only); the one the store still holds is taken as stored, though the
// old journal calls its request merely accepted: made anew under another
// entry ID it would be mailed again.
TEST_F(AlertcoreUnit, AJournalPutBackAfterAStartWithoutItMakesNoEntryOfTheStoreAgain) {
  FlushJournal();  // the service's hook on the store's deletes is set
  // Their entries stored; the journal kept aside as it stood, before it
  // heard that they were made.
  for (ReqBlk* b : Journaled({95, 96})) FreeReqBlk(b);
  std::map<int, int> ids;
  for (int n : {95, 96}) {
    ids[n] = StoredEntry(n);
    ASSERT_NE(ids[n], 0);
  }
  korv::test::Child earlierStart = korv::test::ForkChild([&] {
    std::vector<ReqBlk*> b = Journaled({97}, /*bookSynced*/ false);
    const int id = StoredEntry(97);
    if (id == 0) return 1;
    JournalStacked(b[0]);
    if (!KORDeleteNotifyInfo(97, id)) return 1;
    ::raise(SIGKILL);
    return 0;
  });
  ASSERT_EQ(korv::test::WaitChild(earlierStart), 128 + SIGKILL);
  JournalClose();
  const std::string earlier = korv::test::ReadFileBytes(JournalPath());
  const fs::path marks = fs::path(JournalPath()).replace_extension(".mrk");
  korv::test::WriteFileBytes(JournalPath(), "");
  korv::test::WriteFileBytes(marks, "");
  korv::test::Child child = korv::test::ForkChild([&] {
    if (!JournalOpen(*st) || !KORDeleteNotifyInfo(95, ids[95])) return 1;
    ::raise(SIGKILL);
    return 0;
  });
  ASSERT_EQ(korv::test::WaitChild(child), 128 + SIGKILL);
  korv::test::WriteFileBytes(JournalPath(), earlier);
  korv::test::WriteFileBytes(marks, "");
  ClearReqQueue(*st);
  ASSERT_TRUE(JournalOpen(*st));
  EXPECT_EQ(Recv_NrbBinary(*st), 0) << "a request made into a new entry";
  EXPECT_TRUE(Order().empty());
  const std::string log = Log("smain.log");
  for (int n : {95, 97})
    EXPECT_NE(log.find("JournalOpen: nrb " + std::to_string(n) + " of the journal ended before; not made again."),
              std::string::npos)
        << log;
  EXPECT_NE(log.find("nrb.entry 96 already stacked."), std::string::npos) << log;
  int32_t cursor = 0;
  NstkRecord r{};
  std::map<int, int> stored;
  while (KvnNstkBaseReadSequential(&cursor, &r))
    if (r.EntryId != 0) stored[r.Number] = r.EntryId;
  EXPECT_EQ(stored, (std::map<int, int>{{96, ids[96]}}));
}

TEST_F(AlertcoreUnit, JournalWritesNewRequestsIntoTheBlocksOfDoneOnesAndSkipsATornBlockAtStart) {
  std::vector<ReqBlk*> first = {Nrb(3, 61), Nrb(3, 62), Nrb(3, 63)};
  ASSERT_TRUE(JournalAppend(first));
  const auto grown = fs::file_size(JournalPath());
  // 61 and 63 are done: the next three take adjacent free places (one
  // write), 63's the first of them; the file stays.
  JournalDone(first[0]);
  JournalDone(first[2]);
  JournalDone(first[0]);  // twice: no harm to whatever takes its place
  std::vector<ReqBlk*> next = {Nrb(3, 64), Nrb(3, 65), Nrb(3, 66)};
  ASSERT_TRUE(JournalAppend(next));
  constexpr int64_t kHeader = journalview::kHeader, kPlace = journalview::kPlace;
  EXPECT_EQ(next[0]->jpos, kHeader + 2 * kPlace);
  EXPECT_EQ(next[1]->jpos, kHeader + 3 * kPlace);
  EXPECT_EQ(next[2]->jpos, kHeader + 4 * kPlace);
  EXPECT_EQ(fs::file_size(JournalPath()), grown) << "written into places the journal has";
  // 61's place is taken by a request on its own.
  ReqBlk* single = Nrb(3, 67);
  ASSERT_TRUE(JournalAppend({single}));
  EXPECT_EQ(single->jpos, kHeader);
  // The stale done of 61 again, now that 67 holds its place: 67 stays.
  JournalDone(first[0]);
  EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), 5);

  // A power cut while 66's place was being written: part of its bytes made
  // it to disk. Never acknowledged, so it does not come back.
  JournalClose();
  std::string bytes = korv::test::ReadFileBytes(JournalPath());
  bytes[next[2]->jpos + 12 + 12] ^= 0x5a;
  korv::test::WriteFileBytes(JournalPath(), bytes);
  ASSERT_TRUE(JournalOpen(*st));
  EXPECT_EQ(Recv_NrbBinary(*st), 4);
  std::vector<std::pair<int, int>> back = Order(),
                                   want = {{kReqNrb, 62}, {kReqNrb, 64}, {kReqNrb, 65}, {kReqNrb, 67}};
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, want);
  for (auto* v : {&first, &next})
    for (ReqBlk* b : *v) FreeReqBlk(b);
  FreeReqBlk(single);
}

// A journal emptied after a burst keeps its places (some 8 MB after two
// thousand requests from sixteen shell loops): the next burst writes into
// blocks the file already has, whose syncs need no space found on disk, and
// not into a new file that grows again from its header.
TEST_F(AlertcoreUnit, AnEmptiedJournalKeepsThePlacesOfABurst) {
  constexpr int kBurst = 2400;  // 9.8 MB of places
  std::vector<ReqBlk*> burst;
  for (int i = 0; i < kBurst; ++i) burst.push_back(Nrb(3, 1000 + i));
  for (size_t from = 0; from < burst.size(); from += 8)
    ASSERT_TRUE(JournalAppend(std::vector<ReqBlk*>(burst.begin() + static_cast<std::ptrdiff_t>(from),
                                                   burst.begin() + static_cast<std::ptrdiff_t>(from + 8))));
  struct stat grown {};
  ASSERT_EQ(::stat(JournalPath().c_str(), &grown), 0);
  // Past the places it was made with (the flusher may have written more ahead).
  EXPECT_GE(static_cast<size_t>(grown.st_size), journalview::kHeader + kBurst * journalview::kPlace);
  for (ReqBlk* b : burst) JournalDone(b);
  FlushJournal();
  EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), 0);
  struct stat emptied {};
  ASSERT_EQ(::stat(JournalPath().c_str(), &emptied), 0);
  EXPECT_EQ(emptied.st_ino, grown.st_ino) << "the emptied journal was replaced";
  EXPECT_GE(emptied.st_size, grown.st_size);
  ReqBlk* next = Nrb(3, 2000);
  ASSERT_TRUE(JournalAppend({next}));
  EXPECT_EQ(next->jpos, static_cast<int64_t>(journalview::kHeader));
  for (ReqBlk* b : burst) FreeReqBlk(b);
  FreeReqBlk(next);
}

TEST_F(AlertcoreUnit, AJournalOfAnEarlierBuildIsReadAndWrittenAnewInThisLayout) {
  // The layout of earlier builds: nrb.dat's 12-byte header, then 21,828-byte
  // blocks written in place (here without a sum, as the oldest wrote them).
  JournalClose();
  std::string old(journalview::kOldHeader, '\0');
  const int32_t h[3] = {21828, 548, 21816};
  std::memcpy(old.data(), h, sizeof h);
  struct Old {
    int number, state, kind;
  };
  const Old blocks[] = {{81, 0, kReqNrb}, {82, 0, 0}, {83, 1, kReqNrb}};
  for (const Old& o : blocks) {
    std::string b(journalview::kOldBlock, '\0');
    const int32_t words[3] = {0, o.state, o.kind};
    std::memcpy(b.data(), words, sizeof words);
    ReqBlk* r = Nrb(3, o.number);
    std::memcpy(b.data() + 12, &r->rec.nrb, sizeof r->rec.nrb);
    FreeReqBlk(r);
    old += b;
  }
  korv::test::WriteFileBytes(JournalPath(), old);

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "the first start" : "a start after it, nothing served");
    ClearReqQueue(*st);
    ASSERT_TRUE(JournalOpen(*st));
    EXPECT_EQ(Recv_NrbBinary(*st), 2);
    std::vector<std::pair<int, int>> back = Order(), want = {{kReqNrb, 81}, {kReqNrb, 83}};
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, want);
    for (const ReqBlk* b : ReqQueueSnapshot(*st)) EXPECT_EQ(b->reloaded, b->rec.nrb.nrb_nstkid == 83 ? 2 : 1);
    // Now in this layout: the header page, then a place each.
    ExpectThisLayoutHolding(2);
    JournalClose();
  }
  ExpectAStartServingAll(2);
}

// The records of the journal the build before this layout wrote
// (tests/fixtures/nrbjournal-24k-places.*: JournalAppend of these five in
// one batch, 102 then marked made, 104 done; the file cut after its fifth
// place, the rest of it being the zeros written ahead).
void FillOfTheBuildBefore(int i, KorvNrb& n) {
  std::memset(&n, 0, sizeof n);
  switch (i) {
    case 1:
      korv::records::SetFieldText(n.nrb_groupid, "012");
      korv::records::SetFieldText(n.nrb_hostname, "host-a");
      std::memset(korv::test::FieldBytes(n.nrb_filter), 'f', 200);
      n.nrb_netid = 7;
      n.nrb_spectime = -1;
      for (size_t k = 0; k < sizeof n.nrb_contents; k += 97)
        reinterpret_cast<unsigned char*>(&n.nrb_contents)[k] = static_cast<unsigned char>(k);
      n.nrb_dest.raw[sizeof n.nrb_dest.raw - 1] = 9;
      break;
    case 2: std::memset(&n, 0x41, sizeof n); break;
    case 3: korv::records::SetFieldText(n.nrb_groupid, "001"); break;
    case 4:
      korv::records::SetFieldText(n.nrb_groupid, "001");
      std::memset(korv::test::FieldBytes(n.nrb_contents.BellMessage), 'm', 3000);
      std::memset(korv::test::FieldBytes(n.nrb_contents.BoardMsg1), 'b', 5000);
      break;
    default: break;
  }
  n.nrb_type = KORV_NRB_TYPE_NOTIFY;
  n.nrb_ap = 3;
  n.nrb_time = 1700000000 + i;
  n.nrb_nstkid = 101 + i;
}

// An upgrade with requests stacked loses none: the journal of the build
// before (places of 24,576 bytes) is read at the first start, its requests
// byte for byte with their states, and written anew in this layout, which
// the next start reads the same way.
TEST_F(AlertcoreUnit, AJournalOfTheBuildBeforeComesBackWholeAndIsWrittenAnewInPagePlaces) {
  JournalClose();
  const fs::path fixtures = KORV_ALERTCORE_FIXTURES;
  fs::copy_file(fixtures / "nrbjournal-24k-places.dat", JournalPath(), fs::copy_options::overwrite_existing);
  fs::copy_file(fixtures / "nrbjournal-24k-places.mrk", journalview::MarksOf(JournalPath()),
                fs::copy_options::overwrite_existing);
  const int expectedBack[] = {0, 1, 2, 4};  // 104 was done
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "the first start" : "a start after it, nothing served");
    ClearReqQueue(*st);
    ASSERT_TRUE(JournalOpen(*st));
    ASSERT_EQ(Recv_NrbBinary(*st), 4);
    std::vector<int> back;
    for (const ReqBlk* b : ReqQueueSnapshot(*st)) {
      const int i = b->rec.nrb.nrb_nstkid - 101;
      back.push_back(i);
      auto want = std::make_unique<KorvNrb>();
      FillOfTheBuildBefore(i, *want);
      EXPECT_EQ(std::memcmp(&b->rec.nrb, want.get(), sizeof *want), 0) << "request " << 101 + i;
      EXPECT_EQ(b->reloaded, i == 1 ? 2 : 1) << "request " << 101 + i;
    }
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, std::vector<int>(std::begin(expectedBack), std::end(expectedBack)));
    ExpectThisLayoutHolding(4);
    JournalClose();
  }
  ExpectAStartServingAll(4);
}

// A record longer than a page takes adjacent places, and a sync writes the
// pages of its records only. Done, its places are taken by others; the
// pages it left are never read as a block, and a torn page of a long block
// leaves only that block out.
TEST_F(AlertcoreUnit, ALongRecordTakesAdjacentPlacesThatOthersTakeOnceItIsDone) {
  constexpr int64_t kHeader = journalview::kHeader, kPlace = journalview::kPlace;
  auto longOne = [&](int id, size_t textBytes) {
    ReqBlk* b = Nrb(3, id);
    std::memset(korv::test::FieldBytes(b->rec.nrb.nrb_contents.BoardMsg1), 'a' + id % 26, textBytes);
    return b;
  };
  // 7,000 bytes of text: two pages; a record without a zero word: six.
  ReqBlk* whole = Nrb(3, 0);
  std::memset(&whole->rec.nrb, 0x41, sizeof whole->rec.nrb);
  whole->rec.nrb.nrb_nstkid = 303;
  std::vector<ReqBlk*> first = {Nrb(3, 301), longOne(302, 7000), whole, Nrb(3, 304)};
  ASSERT_TRUE(JournalAppend(first));
  EXPECT_EQ(first[0]->jpos, kHeader);
  EXPECT_EQ(first[1]->jpos, kHeader + kPlace);
  EXPECT_EQ(first[2]->jpos, kHeader + 3 * kPlace);
  EXPECT_EQ(first[3]->jpos, kHeader + 9 * kPlace);
  {
    const std::vector<journalview::Block> p = journalview::Places(JournalPath());
    EXPECT_EQ(p[2].kind, journalview::kContinued);
    for (int i = 4; i < 9; ++i) EXPECT_EQ(p[static_cast<size_t>(i)].kind, journalview::kContinued) << i;
    EXPECT_EQ(p[10].kind, 0) << "written past the batch's pages";
  }
  EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), 4);
  // 302 and the whole one are done: a batch of three one-page records takes
  // 302's two places and the first of the whole one's, a long one the next
  // two; the rest of the whole one's places stay free.
  JournalDone(first[1]);
  JournalDone(first[2]);
  std::vector<ReqBlk*> next = {Nrb(3, 311), Nrb(3, 312), Nrb(3, 313)};
  ASSERT_TRUE(JournalAppend(next));
  EXPECT_EQ(next[0]->jpos, kHeader + kPlace);
  EXPECT_EQ(next[2]->jpos, kHeader + 3 * kPlace);
  ReqBlk* again = longOne(314, 7000);
  ASSERT_TRUE(JournalAppend({again}));
  EXPECT_EQ(again->jpos, kHeader + 4 * kPlace);
  EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), 6);
  // A second long one, its second page torn by a power cut while written.
  ReqBlk* torn = longOne(315, 7000);
  ASSERT_TRUE(JournalAppend({torn}));
  EXPECT_EQ(torn->jpos, kHeader + 6 * kPlace);
  JournalClose();
  std::string bytes = korv::test::ReadFileBytes(JournalPath());
  bytes[static_cast<size_t>(torn->jpos + kPlace + 100)] ^= 0x5a;
  korv::test::WriteFileBytes(JournalPath(), bytes);

  ASSERT_TRUE(JournalOpen(*st));
  EXPECT_EQ(Recv_NrbBinary(*st), 6);
  std::vector<int> back;
  for (const ReqBlk* b : ReqQueueSnapshot(*st)) {
    back.push_back(b->rec.nrb.nrb_nstkid);
    for (const std::vector<ReqBlk*>* v : {&first, &next})
      for (const ReqBlk* w : *v)
        if (w->rec.nrb.nrb_nstkid == b->rec.nrb.nrb_nstkid)
          EXPECT_EQ(std::memcmp(&b->rec.nrb, &w->rec.nrb, sizeof w->rec.nrb), 0) << w->rec.nrb.nrb_nstkid;
    if (b->rec.nrb.nrb_nstkid == 314) EXPECT_EQ(std::memcmp(&b->rec.nrb, &again->rec.nrb, sizeof again->rec.nrb), 0);
  }
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, (std::vector<int>{301, 304, 311, 312, 313, 314}));
  // The torn block's places and the whole one's last ones are free again:
  // the next long record takes the first two of them.
  ReqBlk* after = longOne(316, 7000);
  ASSERT_TRUE(JournalAppend({after}));
  EXPECT_EQ(after->jpos, kHeader + 6 * kPlace);
  for (auto* v : {&first, &next})
    for (ReqBlk* b : *v) FreeReqBlk(b);
  for (ReqBlk* b : {again, torn, after}) FreeReqBlk(b);
}

TEST_F(AlertcoreUnit, JournalBringsBackEachRequestByteForByteCompactOrWhole) {
  struct Case {
    const char* what;
    std::function<void(KorvNrb&)> fill;
  };
  const Case cases[] = {
      {"nothing but the number", [](KorvNrb&) {}},
      {"texts in several fields, zeros between them",
       [](KorvNrb& n) {
         korv::records::SetFieldText(n.nrb_groupid, "012");
         korv::records::SetFieldText(n.nrb_hostname, "host-a");
         std::memset(korv::test::FieldBytes(n.nrb_filter), 'f', 200);
         n.nrb_netid = 7;
         n.nrb_spectime = -1;
         auto* c = reinterpret_cast<unsigned char*>(&n.nrb_contents);
         for (size_t i = 0; i < sizeof n.nrb_contents; i += 97) c[i] = static_cast<unsigned char>(i);
         n.nrb_dest.raw[sizeof n.nrb_dest.raw - 1] = 9;  // the very last byte
       }},
      {"no zero word at all", [](KorvNrb& n) { std::memset(&n, 0x41, sizeof n); }},
  };
  std::vector<ReqBlk*> blocks;
  for (size_t i = 0; i < std::size(cases); ++i) {
    ReqBlk* b = Nrb(3, 0);
    cases[i].fill(b->rec.nrb);
    b->rec.nrb.nrb_ap = 3;
    b->rec.nrb.nrb_nstkid = 71 + static_cast<int>(i);
    blocks.push_back(b);
  }
  ASSERT_TRUE(JournalAppend(blocks));
  EXPECT_EQ(fs::file_size(JournalPath()), journalview::kHeader + journalview::kAhead);
  JournalClose();
  ASSERT_TRUE(JournalOpen(*st));
  ASSERT_EQ(Recv_NrbBinary(*st), static_cast<int>(std::size(cases)));
  for (const ReqBlk* back : ReqQueueSnapshot(*st)) {
    const size_t i = static_cast<size_t>(back->rec.nrb.nrb_nstkid - 71);
    ASSERT_LT(i, std::size(cases));
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(std::memcmp(&back->rec.nrb, &blocks[i]->rec.nrb, sizeof back->rec.nrb), 0);
  }
  for (ReqBlk* b : blocks) FreeReqBlk(b);
}

TEST_F(AlertcoreUnit, ReloadConvertsThePreviousLayout) {
  // One old block: a type-5 request whose file path sits where the priority
  // and number are now.
  std::string file(12, '\0');
  const int32_t header[3] = {21820, 548, 21808};
  std::memcpy(file.data(), header, 12);
  std::string blk(21820, '\0');
  const int32_t kindNrb = kReqNrb;
  std::memcpy(blk.data() + 8, &kindNrb, 4);
  char* rec = blk.data() + 12;
  const int32_t type = KORV_NRB_TYPE_FILE, net = 33, t = 1234567, specTime = -1;
  std::memcpy(rec + 4, &type, 4);
  std::memcpy(rec + 8, &net, 4);
  std::strcpy(rec + 20252, "host-a");
  std::strcpy(rec + 20766, "004");
  std::memcpy(rec + 20772, &t, 4);
  std::memcpy(rec + 20776, &specTime, 4);
  std::strcpy(rec + 20780, "/spool/req.nif");
  korv::test::WriteFileBytes(NrbDatPath(), file + blk);

  ASSERT_EQ(Recv_NrbBinary(*st), 1);
  const ReqBlk* b = ReqQueueSnapshot(*st).front();
  EXPECT_EQ(b->rec.nrb.nrb_type, KORV_NRB_TYPE_FILE);
  EXPECT_EQ(b->rec.nrb.nrb_netid, 33);
  EXPECT_EQ(korv::records::FieldText(b->rec.nrb.nrb_hostname), "host-a");
  EXPECT_EQ(korv::records::FieldText(b->rec.nrb.nrb_groupid), "004");
  EXPECT_EQ(b->rec.nrb.nrb_time, 1234567);
  EXPECT_EQ(b->rec.nrb.nrb_spectime, -1);
  EXPECT_EQ(b->rec.nrb.nrb_ap, 3);
  EXPECT_GT(b->rec.nrb.nrb_nstkid, 0);
  EXPECT_EQ(korv::records::FieldText(b->rec.nrb.nrb_dest.path), "/spool/req.nif");
  // Kept on disk until served, now in the current layout.
  EXPECT_FALSE(fs::exists(NrbDatPath()));
  const std::string bytes = korv::test::ReadFileBytes(JournalPath());
  ASSERT_EQ(bytes.size(), journalview::kHeader + journalview::kAhead);
  int32_t head[3];
  std::memcpy(head, bytes.data(), sizeof head);
  EXPECT_EQ(head[0], static_cast<int32_t>(journalview::kPlace));
}

TEST_F(AlertcoreUnit, ReloadDropsUnknownLayoutsTruncatedBlocksAndDiscardRequests) {
  struct Case {
    const char* what;
    std::string content;
    bool canAllStack;
    int queued;
  };
  std::string good(12, '\0');
  const int32_t h[3] = {21828, 548, 21816};
  std::memcpy(good.data(), h, 12);
  std::string block(21828, '\0');
  const int32_t kindNrb = kReqNrb, type = 1, id = 77;
  std::memcpy(block.data() + 8, &kindNrb, 4);
  std::memcpy(block.data() + 12 + 4, &type, 4);
  std::memcpy(block.data() + 12 + 20784, &id, 4);
  std::string other = good;
  other[0] = 1;
  const Case cases[] = {
      {"other header", other + block, false, 0},
      {"short header", good.substr(0, 7), false, 0},
      {"one block and a truncated one", good + block + block.substr(0, 100), false, 1},
      {"/CanAllStack discards", good + block, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearReqQueue(*st);
    st->dm_canallstack = c.canAllStack ? 1 : 0;
    korv::test::WriteFileBytes(NrbDatPath(), c.content);
    EXPECT_EQ(Recv_NrbBinary(*st), c.queued);
    EXPECT_EQ(ReqQueueSnapshot(*st).size(), static_cast<size_t>(c.queued));
    EXPECT_FALSE(fs::exists(NrbDatPath()));
    // What was read is kept in the journal until served and synced.
    // A new journal, its places written ahead, holds them.
    EXPECT_EQ(fs::file_size(JournalPath()), journalview::kHeader + journalview::kAhead);
    if (c.queued != 0) {
      EXPECT_EQ(dmain_serve_reqq(*st), c.queued);
      FlushJournal();
      EXPECT_EQ(journalview::BlocksNotDone(JournalPath()), 0);
    }
  }
}

TEST_F(AlertcoreUnit, RequestThreadQueuesRecordsFromRealPipesAndNamesTheOperatorByPeer) {
  dmain_open_fifo(*st);
  ASSERT_TRUE(StartRequestThread(*st));

  auto send = [](const char* pipe, const void* rec, int size) {
    const char* step = nullptr;
    int ch = KOROpenPipe(pipe, size, 1, &step);
    if (ch < 0) return -1;
    return KOR_SIM_WRITE(ch, rec, size);
  };
  KorvCrb crb{};
  crb.crb_mode = KORV_CRB_MODE_CANCEL;
  crb.crb_kind = 5;
  std::strcpy(crb.crb_operator, "mallory");
  KorvNrb fresh{}, numbered{};
  fresh.nrb_type = numbered.nrb_type = KORV_NRB_TYPE_NOTIFY;
  fresh.nrb_ap = 2;
  numbered.nrb_nstkid = 4242;
  numbered.nrb_ap = 0;
  ASSERT_EQ(send(KORV_NRB_PIPE_NAME, &fresh, KORV_NRB_SIZE), KORV_NRB_SIZE);
  ASSERT_EQ(send(KORV_NRB_PIPE_NAME, &numbered, KORV_NRB_SIZE), KORV_NRB_SIZE);
  // Records of several connections are taken side by side: the cancel
  // comes once the requests are in, as a requester that waits for its
  // receipts sends it.
  ASSERT_TRUE(korv::test::WaitFor([&] { return ReqQueueSnapshot(*st).size() == 2; }));
  ASSERT_EQ(send(KORV_CRB_PIPE_NAME, &crb, KORV_CRB_SIZE), KORV_CRB_SIZE);
  ASSERT_TRUE(korv::test::WaitFor([&] { return ReqQueueSnapshot(*st).size() == 3; }));
  EXPECT_EQ(StopRequestThread(*st, 5000), 0);
  EXPECT_EQ(RequestThreadExitCode(), 0);

  auto q = ReqQueueSnapshot(*st);
  ASSERT_EQ(q[0]->kind, kReqCrb);
  EXPECT_STREQ(q[0]->rec.crb.crb_operator, PeerOperatorName(::getuid()).c_str());
  EXPECT_EQ(std::string(q[0]->rec.crb.crb_operator).find("mallory"), std::string::npos);
  // What the writer named is kept beside the account, as a claim.
  EXPECT_STREQ(q[0]->rec.crb.crb_claimed, "mallory");
  EXPECT_NEAR(q[0]->rec.crb.crb_time, ::time(nullptr), 5);
  EXPECT_EQ(st->dm_crbcnt.load(), 1);
  ASSERT_EQ(q[1]->kind, kReqNrb);
  EXPECT_EQ(q[1]->rec.nrb.nrb_ap, 2);
  EXPECT_GT(q[1]->rec.nrb.nrb_nstkid, 0);
  EXPECT_NE(q[1]->rec.nrb.nrb_nstkid, 4242);
  EXPECT_NEAR(q[1]->rec.nrb.nrb_time, ::time(nullptr), 5);
  EXPECT_EQ(q[2]->rec.nrb.nrb_nstkid, 4242);
  EXPECT_EQ(q[2]->rec.nrb.nrb_ap, 3);
  EXPECT_EQ(q[0]->rec.crb.crb_lastid, q[1]->rec.nrb.nrb_nstkid);

  for (int ch : {st->dm_pipe_crb, st->dm_pipe_nrb, st->dm_pipe_crb2, st->dm_pipe_isd, st->dm_pipe_iptel})
    KORClosePipe(ch);
}

// A queue dropped whole (a harness's reset between requests) gives every
// request's place in the intake's count back: its receipt comes before it
// is queued, so a drop just after it is queued kept its place, and after 64
// such the intake held back for good and answered no requester.
TEST_F(AlertcoreUnit, AQueueDroppedWholeGivesItsPlacesBackAndIntakeGoesOn) {
  ASSERT_TRUE(OpenRequestPipes(*st));
  ASSERT_TRUE(StartRequestThread(*st));
  KorvNrb nrb{};
  nrb.nrb_type = KORV_NRB_TYPE_NOTIFY;
  for (int i = 0; i < 80; ++i) {
    auto c = korv::PipeConnect(KORV_NRB_PIPE_NAME, 2000, nullptr, KORV_NRB_SIZE);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->Send(&nrb, KORV_NRB_SIZE, 2000), korv::PipeStatus::Ok);
    KorvReqReceipt r{};
    size_t got = 0;
    ASSERT_EQ(c->Recv(&r, sizeof r, &got, 5000), korv::PipeStatus::Ok) << "request " << i << ": no receipt";
    ASSERT_TRUE(korv::test::WaitFor([&] { return !ReqQueueSnapshot(*st).empty(); }));
    ClearReqQueue(*st);
  }
  EXPECT_EQ(RequestsQueued(), 0);
  EXPECT_EQ(StopRequestThread(*st, 5000), 0);
}

TEST_F(AlertcoreUnit, AnswerGoesToTheRequestersReplyPipe) {
  const std::string name = std::string(KORV_NRB_REPLY_PIPE_PREFIX) + "31337";
  const char* step = nullptr;
  int server = KORCreatePipe(name.c_str(), KORV_NRB_SIZE, 1, &step);
  ASSERT_GE(server, 0);
  std::thread answer([&] { EXPECT_EQ(drecb_nrb_res(*st, 3, 31337), 0); });
  auto got = std::make_unique<KorvNrbAnswer>();
  KorSimFdSet set;
  KOR_SIM_FD_ZERO(&set);
  KOR_SIM_FD_SET(server, &set);
  timeval tv{10, 0};
  ASSERT_EQ(KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv), 1);
  ASSERT_EQ(KOR_SIM_READ(server, got.get(), KORV_NRB_SIZE), KORV_NRB_SIZE);
  answer.join();
  EXPECT_EQ(got->code, 3);
  for (unsigned char c : got->reserved0) EXPECT_EQ(c, 0);
  KORClosePipe(server);
  // No reply pipe: logged, nothing else.
  EXPECT_EQ(drecb_nrb_res(*st, 0, 31338), -1);
}

TEST_F(AlertcoreUnit, CommandLine) {
  struct Case {
    std::vector<const char*> args;
    const char* group;
    int prv, can;
  };
  const Case cases[] = {
      {{"005", "/CanAllStack"}, "005", 0, 1},
      {{"/prvcmdrun", "/PrvCmdRunX"}, "", 0, 0},
      {{"/PrvCmdRun", "999", "05", "abc"}, "", 1, 0},
      {{"001", "998", "000"}, "998", 0, 0},
  };
  for (const Case& c : cases) {
    DmState s;
    std::vector<char*> argv = {const_cast<char*>("alertcore")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    dmain_parse_args(s, static_cast<int>(argv.size()), argv.data());
    EXPECT_STREQ(s.dm_groupid, c.group);
    EXPECT_EQ(s.dm_prvcmdrun, c.prv);
    EXPECT_EQ(s.dm_canallstack, c.can);
  }
}

TEST(AlertcoreAddress, OwnAddressPrefersGlobalV6ThenLinkLocalThenV4) {
  const std::vector<std::string> list = {"127.0.0.1", "::1", "fe80::1", "192.0.2.7", "2001:db8::5"};
  struct Case {
    int kind;
    const char* want;
  } cases[] = {{1, "2001:db8::5"}, {2, "fe80::1"}, {3, "192.0.2.7"}};
  for (auto& c : cases) {
    std::string out = "unchanged";
    PickOwnAddress(list, out, c.kind);
    EXPECT_EQ(out, c.want);
  }
  // Every loopback form a host name resolves to (Debian names itself 127.0.1.1).
  for (int kind : {1, 2, 3}) {
    std::string out = "unchanged";
    PickOwnAddress({"127.0.0.1", "127.0.1.1", "::1", "::ffff:127.0.1.1"}, out, kind);
    EXPECT_EQ(out, "unchanged") << kind;
  }
}

TEST(AlertcoreErrors, SelectorsAndMessages) {
  EXPECT_EQ(dmain_error_message(dmain_error_kind(51, 12)), 314);
  EXPECT_EQ(dmain_error_message(dmain_error_kind(51, 2)), 316);
  EXPECT_EQ(dmain_error_message(dmain_error_kind(22, 5)), 315);
  EXPECT_EQ(dmain_error_message(dmain_error_kind(22, 28)), 314);
  EXPECT_EQ(dmain_error_message(dmain_error_kind(21, 28)), 316);
  const int pairs[][2] = {{6, 310}, {7, 324}, {12, 317}, {13, 318}, {14, 319}, {15, 320},
                          {16, 321}, {18, 323}, {20, 322}, {30, 210}, {31, 211}, {1, 316}};
  for (auto& p : pairs) EXPECT_EQ(dmain_error_message(p[0]), p[1]);
}

// The registry mirror with port keys, as the service writes it at start.
void WritePorts(const std::string& ini, const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& ports) {
  for (auto& [key, values] : ports) {
    const std::string section = "ROOT\\Setting\\Port\\" + key;
    korv::profile::WriteString(ini, section, "Dummy", "1");
    for (auto& [k, v] : values) korv::profile::WriteString(ini, section, k, v);
  }
}

TEST_F(AlertcoreUnit, PortTableOrderNumbersAndNames) {
  WritePorts(st->dm_regini, {{"3", {{"Priorty", "5"}, {"LineNumber", "03-1234-5678"}}},
                             {"1", {{"PortType", "0"}}},
                             {"IP4_lan1", {{"ModemType", "4"}, {"ConnectType", "1"}, {"Priorty", "-1"}}},
                             {"7", {{"ModemType", "2"}, {"ConnectType", "1"}}}});
  dmain_get_cominfo(*st);
  std::vector<std::string> devices;
  for (auto* p = static_cast<pattr*>(ChainFirst(&st->dm_ports)); p;
       p = static_cast<pattr*>(ChainNext(&st->dm_ports)))
    devices.push_back(std::string(p->pa_device) + "#" + std::to_string(p->pa_number) + "@" +
                      std::to_string(p->pa_priority));
  // Priority -1 first in key order, then 5, then the modem-less line last.
  std::vector<std::string> want = {"COM1#1@-1", "IP4_lan1#2@-1", "COM7#3@-1", "COM3#4@5", "NO_MODEM#5@6"};
  EXPECT_EQ(devices, want);
  pattr* lan = FindPort(*st, 2);
  ASSERT_NE(lan, nullptr);
  EXPECT_EQ(lan->pa_port, 99);
  EXPECT_STREQ(lan->pa_linename, "lan1");
  EXPECT_EQ(FindPort(*st, 3)->ConnectType, 0);  // only read for ModemType 4
  EXPECT_STREQ(FindPort(*st, 4)->pa_linenumber, "0312345678");
  EXPECT_EQ(FindPort(*st, 5)->pa_port, 0);
  dmain_count_ports(*st);
  EXPECT_EQ(st->dm_portcnt, 5);
  EXPECT_EQ(st->dm_psndmax, 3);  // lan1, COM7, COM3: the receive-only and modem-less lines do not count
  EXPECT_EQ(st->dm_tplines, 2);
  EXPECT_EQ(st->dm_voicelines, 1);
  EXPECT_EQ(st->dm_callin, 1);
}

TEST_F(AlertcoreUnit, NoPortKeysLeaveOnlyTheModemlessLine) {
  dmain_get_cominfo(*st);
  pattr* only = FindPort(*st, 1);
  ASSERT_NE(only, nullptr);
  EXPECT_STREQ(only->pa_device, "NO_MODEM");
  EXPECT_EQ(only->pa_priority, 1);
  EXPECT_EQ(st->dm_portcnt, 1);
  EXPECT_EQ(FindPort(*st, 2), nullptr);
}

TEST_F(AlertcoreUnit, TheLastLineThatCanCallOutIsKept) {
  WritePorts(st->dm_regini, {{"4", {{"ModemType", "2"}, {"PortType", "1"}}}});
  dmain_get_cominfo(*st);
  pattr* tp = FindPort(*st, 1);
  ASSERT_NE(tp, nullptr);
  tp->pa_stop = 1;
  tp->pa_busy = 1;
  tp->pa_sendtime = 100;
  EXPECT_EQ(dmain_merrp(*st, tp), 0);
  EXPECT_EQ(FindPort(*st, 1), tp);
  EXPECT_EQ(tp->pa_stop, 0);
  EXPECT_EQ(tp->pa_busy, 0);
  EXPECT_EQ(tp->pa_sendtime, 0);
}

TEST_F(AlertcoreUnit, HungLineDaemonIsForcedToStopAndItsPortRemoved) {
  WritePorts(st->dm_regini, {{"2", {{"ModemType", "1"}}}, {"5", {{"ModemType", "1"}}}});
  st->config = belconf_defaults();
  st->config->filewatch = 90;
  dmain_get_cominfo(*st);
  dmain_open_fifo(*st);
  st->dm_ev_stop = KOROpenEvent("KorvaneServiceStopEvent", 1);
  SetLineDaemonProgram(korv::test::BuiltProgram("alertcore_linedouble").string());
  std::snprintf(st->dm_groupid, sizeof st->dm_groupid, "001");
  dmain_exec_modem_d(*st);
  ASSERT_NE(DaemonPid(1), -1);
  ASSERT_NE(DaemonPid(2), -1);

  // A stored entry out on line 1, cancelled while its block was out.
  const int number = KORAllocNotifyNumber();
  ASSERT_GT(number, 0);
  KorNotifyDateTime t = NstkLocalTime(::time(nullptr));
  KorNetGroup ng{};
  std::snprintf(ng.NetId, sizeof ng.NetId, "0001");
  std::snprintf(ng.GroupId, sizeof ng.GroupId, "001");
  int seq = 0;
  ASSERT_TRUE(KORSaveNotifyCoreInfo(number, &seq, &t, 0, 0, 0, 0, 0, kNsNet, 0, 0, 0, &ng, 0, 3));
  NSTK* e = bel_NSTK_alloc(*st, true);
  e->NSTKID = number;
  e->ns_seq = seq;
  e->ns_status = kNsNet;
  e->ns_netno = 1;
  e->ns_port = 1;
  e->ns_cancelled = 1;
  InsertRequestByPriority(e, &st->dm_stack);
  st->dm_nstkcnt = 1;
  st->dm_psndcnt = 1;

  const time_t now = ::time(nullptr);
  pattr* first = FindPort(*st, 1);
  first->pa_busy = 1;
  first->pa_sendtime = now - 90 * 60 + 5;  // not yet
  dmain_check_hung_lines(*st, now);
  EXPECT_EQ(FindPort(*st, 1), first);
  first->pa_sendtime = now - 90 * 60;  // exactly 90 minutes: hung
  dmain_check_hung_lines(*st, now);
  EXPECT_EQ(FindPort(*st, 1), nullptr);
  // Its entry is no longer counted as out on the line, and its cancel is done.
  EXPECT_EQ(st->dm_psndcnt, 0);
  EXPECT_EQ(ChainFirst(&st->dm_stack), nullptr);
  EXPECT_EQ(st->dm_nstkcnt, 0);
  EXPECT_FALSE(KORGetNotifyCoreInfo(number, seq, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_NE(Log("smain.log").find("dmain_merrp:suspend noitfy=[0001]"), std::string::npos);
  EXPECT_EQ(DaemonPid(1), -1);
  EXPECT_EQ(st->dm_pipe_modem[1], -1);
  EXPECT_NE(FindPort(*st, 2), nullptr);
  EXPECT_EQ(st->dm_psndmax, 1);
  const std::string dlog = korv::test::ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log");
  EXPECT_NE(dlog.find("end force-stop"), std::string::npos) << dlog;
  EXPECT_NE(Log("Message.log").find("回線[COM2]を切り離しました。"), std::string::npos);

  // The rest go with the stop event.
  KORSetEvent(st->dm_ev_stop);
  for (auto& t : DaemonStopTargets(*st)) EXPECT_TRUE(t.proc->Wait(10000).has_value());
  KORCloseEvent(st->dm_ev_stop);
  SetLineDaemonProgram("");
}

TEST_F(AlertcoreUnit, WebConsoleNoticeOnlyWithAHostAddress) {
  auto outbox = Install() / "mail" / "OutBox";
  auto count = [&] {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(outbox)) n += e.path().extension() == ".txt";
    return n;
  };
  NoticeWebServer(*st, 4);
  EXPECT_EQ(count(), 0u);

  std::unique_ptr<korv::reg::Key> key;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\WebSvrPosition", key),
            korv::reg::Status::Ok);
  key->SetString("WebSvrPosition", "console@example.org");
  key->SetString("OwnWebPosition", "korvane@example.org\r\nBcc: x@example.org");
  NoticeWebServer(*st, 0);
  ASSERT_EQ(count(), 1u);
  for (auto& e : fs::directory_iterator(outbox)) {
    EXPECT_EQ(korv::test::ReadFileBytes(e.path()),
              "Subject: _%Korvane_WEBCONSOLE_NoticeMonMessage\nTo: console@example.org\n"
              "From: korvane@example.org  Bcc: x@example.org\n\nNoticeCount=0\n");
  }

  // The box as an installation names it: a folder name under the box root
  // (in the service's copy of the settings).
  const fs::path root = Install() / "boxes";
  fs::create_directories(root / "Out");
  korv::profile::WriteString(st->dm_regini, "ROOT\\Mail\\Path", "MsgBoxPath", root.string());
  korv::profile::WriteString(st->dm_regini, "ROOT\\Mail\\Path\\MsgBoxFile\\OutBox", "FolderName", "Out");
  NoticeWebServer(*st, 2);
  size_t n = 0;
  for (auto& e : fs::directory_iterator(root / "Out")) {
    ++n;
    EXPECT_EQ(e.path().extension(), ".txt");
    EXPECT_NE(korv::test::ReadFileBytes(e.path()).find("NoticeCount=2\n"), std::string::npos);
  }
  EXPECT_EQ(n, 1u) << Log("smain.log");
}

// A thread's steps that follow one another closely (a committer's batches
// under a stream of requests) share one look at each settings file for up
// to a second; a pause of a millisecond or more, or a second gone, shows
// what others changed. The file is changed as another program changes it:
// a new file renamed into place, without the settings counter.
TEST(StreamSettingsScopeTest, StepsInAStreamShareALookForUpToASecondAndAPauseEndsIt) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("streamscope." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string ini = (dir / "s.ini").string();
  auto put = [&](const char* v) {
    const std::string tmp = ini + ".new";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << "[S]\nK=" << v << "\n";
    fs::rename(tmp, ini);
  };
  // Each step on a thread of its own, as a committer's.
  std::string seen;
  std::thread([&] {
    auto step = [&] {
      korv::notify::StreamSettingsScope scope;
      return korv::profile::ReadString(ini, "S", "K", "");
    };
    put("a");
    EXPECT_EQ(step(), "a");
    // A change made by another thread while this one runs step after step:
    // the next step still has the look of the one before (tried again
    // where this machine paused the thread for a millisecond anyway).
    bool shared = false;
    for (int i = 0; i < 10 && !shared; ++i) {
      const char* next = i % 2 ? "a" : "b";  // not what the file holds
      std::atomic<bool> changed{false};
      std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        put(next);
        changed = true;
      });
      std::string before = step();
      while (!changed) before = step();
      const std::string after = step();
      other.join();
      shared = after == before && after != next;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(shared) << "steps that follow at once look at the file once";
    // After a pause the change shows.
    put("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(step(), "c");
    // Under a stream of steps with no pause, within a second.
    put("d");
    const auto start = std::chrono::steady_clock::now();
    (void)step();
    put("e");
    std::string last;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1300)) {
      last = step();
      if (last == "e") break;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    seen = last;
    EXPECT_LT(took, std::chrono::milliseconds(1200)) << "a change under a stream of steps shows within a second";
  }).join();
  EXPECT_EQ(seen, "e");
  fs::remove_all(dir);
}

// A change made through the settings' writers moves their counter: the
// very next step of a stream sees it (a net added by the settings window
// is used by the next request), where another program's change waits for
// the stream's second.
TEST_F(AlertcoreUnit, AStreamOfStepsSeesAChangeMadeThroughTheSettingsWritersAtItsNextStep) {
  const std::string ini = (Install() / "stream.ini").string();
  ASSERT_TRUE(korv::profile::WriteString(ini, "S", "K", "a"));
  std::thread([&] {
    auto step = [&] {
      korv::notify::StreamSettingsScope scope;
      return korv::profile::ReadString(ini, "S", "K", "");
    };
    EXPECT_EQ(step(), "a");
    for (int i = 0; i < 20; ++i) {
      const char* next = i % 2 ? "a" : "b";
      std::atomic<bool> written{false};
      std::thread other([&] {
        EXPECT_TRUE(korv::profile::WriteString(ini, "S", "K", next));
        written = true;
      });
      // Steps one after another, no pause: one stream.
      while (!written) (void)step();
      EXPECT_EQ(step(), next) << "step " << i;
      other.join();
    }
  }).join();
}

// Blocks given back are taken again by the next requests (from any
// thread): each comes back as a new one would, nothing of its last
// request's left where the taker does not write.
TEST(ReqBlkReuse, ABlockGivenBackComesBackAsANewOne) {
  std::vector<ReqBlk*> given;
  std::thread([&] {
    for (int i = 0; i < 40; ++i) {
      ReqBlk* b = NewReqBlk();
      std::memset(static_cast<void*>(b), 0x5a, sizeof *b);
      b->made = nullptr;
      given.push_back(b);
    }
  }).join();
  for (ReqBlk* b : given) FreeReqBlk(b);
  for (const bool clearRecord : {true, false}) {
    SCOPED_TRACE(clearRecord);
    std::vector<ReqBlk*> taken;
    for (int i = 0; i < 40; ++i) taken.push_back(NewReqBlk(clearRecord));
    for (ReqBlk* b : taken) {
      EXPECT_EQ(b->jpos, -1);
      EXPECT_EQ(b->kind, 0);
      EXPECT_EQ(b->reloaded, 0);
      EXPECT_EQ(b->counted, 0);
      EXPECT_EQ(b->numbered, 0);
      EXPECT_EQ(b->made, nullptr);
      EXPECT_EQ(b->link.next, nullptr);
      EXPECT_EQ(b->link.prev, nullptr);
      if (clearRecord) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&b->rec);
        size_t dirty = 0;
        for (size_t i = 0; i < sizeof b->rec; ++i) dirty += bytes[i] != 0;
        EXPECT_EQ(dirty, 0u);
      }
    }
    for (ReqBlk* b : taken) FreeReqBlk(b);
  }
  // The kept ones go back to the heap; blocks are made anew after that.
  DropKeptReqBlks();
  ReqBlk* b = NewReqBlk();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind, 0);
  FreeReqBlk(b);
}

}  // namespace

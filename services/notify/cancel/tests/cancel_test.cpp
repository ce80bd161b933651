// Cancel of pending notifications: control records written by another
// process through the outside cancel writer, read from the control pipe and
// carried out on a stack table whose entries live in the stack store.
#include <sys/eventfd.h>
#include "korvrecords/textfield.h"
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <thread>

#include "cancel_fixture.h"

namespace canceltest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CancelTest : public CancelFixture {
 protected:
  // Reads the record the writer sends and runs the cancel on it.
  void CancelFromPeer(const std::vector<std::string>& args) {
    bool got = false;
    ASSERT_EQ(CrbFromPeer(args, &got), 0);
    ASSERT_TRUE(got);
    ASSERT_EQ(st->dm_crb.crb_mode, KORV_CRB_MODE_CANCEL);
    EXPECT_EQ(dmain_nstk_cancel_run(*st, 2), 0);
  }
  // Captures the request blocks the cancel writes to the daemons.
  void CaptureBlocks() {
    CancelHooks h;
    h.writeBlock = [this](int channel, const KorvMrb& m) {
      written.emplace_back(channel, m.mrb_type);
      return 0;
    };
    cancel_set_hooks(h);
  }
  std::vector<std::pair<int, int>> written;  // channel, mrb_type
};

// One scene for every kind the writers send: two nets in two groups, a net
// entry with a notification ID, a direct telephone entry and a re-stacked
// net entry.
struct KindCase {
  const char* name;
  std::vector<std::string> args;  // writer program arguments (user and password added)
  std::vector<std::string> gone;  // names of the entries the cancel removes
};

TEST_F(CancelTest, EachKindFromAnotherProcessRemovesExactlyItsEntries) {
  const std::vector<KindCase> cases = {
      {"BySequenceNumber", {"seq", "@b"}, {"b"}},
      {"ByNetAnyGroup", {"net", "12"}, {"a", "b", "r"}},
      {"ByNetOneGroup", {"net", "12", "003"}, {"b"}},
      {"ByNotifyId", {"id", "0042"}, {"c"}},
      {"AllDirectAndUser", {"all", "4"}, {"d"}},
      {"All", {"all", "1"}, {"a", "b", "c", "d", "r"}},
  };
  for (const KindCase& kc : cases) {
    SCOPED_TRACE(kc.name);
    cancel_reset_hooks();
    CaptureBlocks();
    std::map<std::string, NSTK*> e;
    e["a"] = AddNet(12, "001");
    e["b"] = AddNet(12, "003");
    e["c"] = AddNetWithId(13, "0042");
    e["d"] = AddDirectTel("0312345678");
    e["r"] = AddEntry(&st->dm_restack, kNsRestack, 0, 12, "");
    std::map<std::string, std::pair<int, int>> ids;  // number, entry ID
    for (auto& [k, v] : e) ids[k] = {v->NSTKID, v->ns_seq};

    std::vector<std::string> args = kc.args;
    if (args[1] == "@b") args[1] = std::to_string(ids["b"].first);
    args.insert(args.begin() + 2, {kUser, kPassword});
    CancelFromPeer(args);

    std::vector<int> expectMain, expectRestack;
    for (const char* k : {"a", "b", "c", "d"})
      if (std::find(kc.gone.begin(), kc.gone.end(), k) == kc.gone.end()) expectMain.push_back(ids[k].first);
    if (std::find(kc.gone.begin(), kc.gone.end(), "r") == kc.gone.end()) expectRestack.push_back(ids["r"].first);
    std::sort(expectMain.begin(), expectMain.end());
    std::vector<int> main = ChainIds(&st->dm_stack);
    std::sort(main.begin(), main.end());
    EXPECT_EQ(main, expectMain);
    EXPECT_EQ(ChainIds(&st->dm_restack), expectRestack);
    for (auto& [k, id] : ids) {
      const bool gone = std::find(kc.gone.begin(), kc.gone.end(), k) != kc.gone.end();
      EXPECT_EQ(Stored(id.first, id.second), !gone) << "entry " << k;
    }
    // The counters follow the chains.
    int nets = 0, direct = 0;
    for (auto* x = static_cast<NSTK*>(ChainFirst(&st->dm_stack)); x; x = static_cast<NSTK*>(ChainNext(&st->dm_stack)))
      (x->ns_status == kNsNet ? nets : direct)++;
    EXPECT_EQ(st->dm_nstkcnt, nets);
    EXPECT_EQ(st->dm_mnstkcnt, direct);
    EXPECT_EQ(st->dm_rnstkcnt, static_cast<int>(expectRestack.size()));
    EXPECT_EQ(st->dm_skip_daemon_reads, 1);

    for (KorvChain* c : {&st->dm_stack, &st->dm_restack}) {
      for (auto* x = static_cast<NSTK*>(ChainFirst(c)); x; x = static_cast<NSTK*>(ChainFirst(c))) {
        ChainUnlink(c);
        KORDeleteNotifyInfo(x->NSTKID, x->ns_seq);
        bel_NSTK_free(x);
      }
    }
    st->dm_nstkcnt = st->dm_mnstkcnt = st->dm_rnstkcnt = 0;
  }
}

TEST_F(CancelTest, PublicLogNamesOperatorMediumAndDestination) {
  NSTK* net = AddNet(12, "003");
  NSTK* tel = AddDirectTel("0312345678");
  const int netId = net->NSTKID, telId = tel->NSTKID;
  const std::string netWhen = [&] {
    char b[64];
    const KorNotifyDateTime& t = net->nstktime;
    std::snprintf(b, sizeof b, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return std::string(b);
  }();
  CancelFromPeer({"all", "1", kUser, kPassword});
  // The operator is what the record carries; the service's request thread
  // puts the writing account there.
  const std::string who(st->dm_crb.crb_operator);
  EXPECT_EQ(who, kUser);
  const std::string log = MessageLog();
  EXPECT_NE(log.find(Msg(304, "cancelcmd")), std::string::npos);
  EXPECT_NE(log.find(Msg(303, netId, kUser, "", MessageText(4007).c_str(), "003,0012,****", netWhen.c_str())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(std::string(MessageText(4008)) + "] 通知先[0312345678]"), std::string::npos) << log;
  EXPECT_NE(log.find("通知番号[" + std::to_string(telId) + "]"), std::string::npos);
  EXPECT_NE(DebugLog().find("dmain_nstk_cancel_sub:cancel nstk.id=<" + std::to_string(netId) + ">"),
            std::string::npos);
}

TEST_F(CancelTest, EmptyStackSaysNothingToCancelAndTellsNoDaemon) {
  CaptureBlocks();
  AddPort(1, 7);
  CancelFromPeer({"all", "1", kUser, kPassword});
  const std::string log = MessageLog();
  const size_t p304 = log.find(Msg(304, "cancelcmd"));
  const size_t p305 = log.find(Msg(305));
  ASSERT_NE(p304, std::string::npos);
  ASSERT_NE(p305, std::string::npos);
  EXPECT_LT(p304, p305);
  EXPECT_THAT(written, IsEmpty());
}

TEST_F(CancelTest, IdleDaemonsHearTheStackIsEmptyOnlyWhenNetsAreGone) {
  CaptureBlocks();
  AddPort(1, 11);
  AddPort(2, 12, /*busy=*/1);
  AddPort(3, 13);
  AddPort(4, 14)->pa_stop = 1;  // being stopped
  AddNet(12, "001");
  const int otherId = AddNet(14, "001")->NSTKID;
  st->dm_crb = KorvCrb{};
  st->dm_crb.crb_mode = KORV_CRB_MODE_CANCEL;
  st->dm_crb.crb_kind = KORV_CRB_CANCEL_NET;
  st->dm_crb.crb_key.num.number = 12;
  ASSERT_EQ(dmain_nstk_cancel_run(*st, 2), 0);
  EXPECT_THAT(written, IsEmpty()) << "net 14 is still pending";

  st->dm_crb.crb_key.num.number = 14;
  ASSERT_EQ(dmain_nstk_cancel_run(*st, 2), 0);
  EXPECT_THAT(ChainIds(&st->dm_stack), IsEmpty());
  EXPECT_EQ(Count(MessageLog(), "通知番号[" + std::to_string(otherId) + "]"), 1u);
  EXPECT_THAT(written, ElementsAre(std::make_pair(11, 13), std::make_pair(13, 13)));

  // A block that cannot be written ends the service after the pass.
  CancelHooks h;
  h.writeBlock = [](int, const KorvMrb&) { return -1; };
  cancel_set_hooks(h);
  AddDirectTel("1");  // something to cancel, so the walk runs
  st->dm_crb.crb_kind = 1;
  EXPECT_EQ(dmain_nstk_cancel_run(*st, 2), -1);
  EXPECT_EQ(st->dm_fatal, 1);
  EXPECT_NE(DebugLog().find("dmain_nstk_cancel:WRITE(MRB[0]) error."), std::string::npos);
}

// An entry on a line is only marked; results that arrive while the cancel
// walks are served at once, and the walk that starts again after them does
// not log the marked entry twice.
TEST_F(CancelTest, BusyEntryIsMarkedOnceWhileResultsAreServed) {
  const int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(efd, 0);
  const int ch = KORInitEvent(efd);
  pattr* port = AddPort(1, ch, 1);
  int served = 0;
  CancelHooks h;
  h.daemonResult = [&](DmState&, pattr* pa) {
    EXPECT_EQ(pa, port);
    uint64_t v = 0;
    ASSERT_EQ(::read(efd, &v, sizeof v), static_cast<ssize_t>(sizeof v));
    ++served;
    // The next result of the line is already waiting after the first one.
    if (served == 1) {
      const uint64_t one = 1;
      ASSERT_EQ(::write(efd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
  };
  h.writeBlock = [](int, const KorvMrb&) { return 0; };
  cancel_set_hooks(h);

  NSTK* busy = AddNet(12, "001", 1);
  busy->ns_port = 1;
  NSTK* idle = AddNet(12, "001", 2);
  const int idleId = idle->NSTKID, idleSeq = idle->ns_seq;
  const uint64_t one = 1;
  ASSERT_EQ(::write(efd, &one, sizeof one), static_cast<ssize_t>(sizeof one));

  st->dm_crb = KorvCrb{};
  st->dm_crb.crb_mode = KORV_CRB_MODE_CANCEL;
  st->dm_crb.crb_kind = KORV_CRB_CANCEL_NET;
  st->dm_crb.crb_key.num.number = 12;
  std::snprintf(st->dm_crb.crb_operator, sizeof st->dm_crb.crb_operator, "hanako");
  ASSERT_EQ(dmain_nstk_cancel_run(*st, 2), 0);

  EXPECT_EQ(served, 2);
  EXPECT_THAT(ChainIds(&st->dm_stack), ElementsAre(busy->NSTKID));
  EXPECT_EQ(busy->ns_cancelled, 1);
  EXPECT_EQ(StoredStatus(busy), kNsDelete);
  EXPECT_FALSE(Stored(idleId, idleSeq));
  EXPECT_EQ(Count(MessageLog(), "通知番号[" + std::to_string(busy->NSTKID) + "]"), 1u);
  EXPECT_EQ(st->dm_nstkcnt, 1);
  KORCloseEvent(ch);
  ::close(efd);
}

// A result source that stays ready (its handler cannot take the input)
// must not hold the cancel: the walks end and the entries are removed.
TEST_F(CancelTest, SourceThatStaysReadyCannotHoldTheWalk) {
  const int efd = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);  // ready for good
  ASSERT_GE(efd, 0);
  st->dm_pipe_iptel = KORInitEvent(efd);
  int calls = 0;
  CancelHooks h;
  h.iptelResult = [&](DmState&) { ++calls; };
  h.writeBlock = [](int, const KorvMrb&) { return 0; };
  cancel_set_hooks(h);
  AddNet(12, "001");
  AddEntry(&st->dm_restack, kNsRestack, 0, 12, "");
  st->dm_crb = KorvCrb{};
  st->dm_crb.crb_mode = KORV_CRB_MODE_CANCEL;
  st->dm_crb.crb_kind = 1;
  ASSERT_EQ(dmain_nstk_cancel_run(*st, 2), 0);
  EXPECT_GT(calls, 0);
  EXPECT_THAT(ChainIds(&st->dm_stack), IsEmpty());
  EXPECT_THAT(ChainIds(&st->dm_restack), IsEmpty());
  EXPECT_EQ(st->dm_rnstkcnt, 0);
  KORCloseEvent(st->dm_pipe_iptel);
  st->dm_pipe_iptel = -1;
  ::close(efd);
}

TEST_F(CancelTest, StopEventEndsTheCancelAndLeavesTheRest) {
  const int stop = KOROpenEvent(nullptr, 1);
  st->dm_ev_stop = stop;
  KORSetEvent(stop);
  NSTK* a = AddNet(12, "001");
  st->dm_crb = KorvCrb{};
  st->dm_crb.crb_mode = KORV_CRB_MODE_CANCEL;
  st->dm_crb.crb_kind = 1;
  EXPECT_EQ(dmain_nstk_cancel_run(*st, 2), 0);
  EXPECT_THAT(ChainIds(&st->dm_stack), ElementsAre(a->NSTKID));
  EXPECT_TRUE(Stored(a));
  KORCloseEvent(stop);
  st->dm_ev_stop = -1;
}

// Requests queued before the control record are stacked by the cancel (and
// cancelled with the rest); a request that came after it stays queued.
TEST_F(CancelTest, QueuedRequestsOlderThanTheCancelAreStackedFirst) {
  std::vector<int> stackedNets;
  CancelHooks h;
  h.stackRequest = [&](DmState& s) {
    stackedNets.push_back(s.dm_nrb.nrb_netid);
    AddNet(s.dm_nrb.nrb_netid, "001");
  };
  h.writeBlock = [](int, const KorvMrb&) { return 0; };
  cancel_set_hooks(h);

  auto queue = [&](int kind, int net, int32_t time, int32_t nstkid, int type = KORV_NRB_TYPE_NOTIFY) {
    auto* b = new ReqBlk{};
    b->kind = kind;
    if (kind == kReqNrb) {
      b->rec.nrb.nrb_type = type;
      b->rec.nrb.nrb_netid = net;
      b->rec.nrb.nrb_time = time;
      b->rec.nrb.nrb_nstkid = nstkid;
      b->rec.nrb.nrb_ap = 3;
    }
    ChainAppend(b, &st->dm_reqq);
    return b;
  };
  const int32_t now = static_cast<int32_t>(::time(nullptr));
  ReqBlk* crbBlk = queue(kReqCrb, 0, 0, 0);
  queue(kReqNrb, 21, now - 5, 90);
  ReqBlk* late = queue(kReqNrb, 22, now + 100, 95);
  queue(kReqNrb, 23, now - 3, 91, /*type=*/9);  // not a request type: dropped
  KORSetEvent(st->dm_ev_reqq);

  st->dm_crb = KorvCrb{};
  st->dm_crb.crb_mode = KORV_CRB_MODE_CANCEL;
  st->dm_crb.crb_kind = KORV_CRB_CANCEL_NET;
  st->dm_crb.crb_key.num.number = 21;
  st->dm_crb.crb_time = now;
  st->dm_crb.crb_lastid = 92;
  ASSERT_EQ(dmain_nstk_cancel_run(*st, 2), 0);

  EXPECT_THAT(stackedNets, ElementsAre(21));
  EXPECT_THAT(ChainIds(&st->dm_stack), IsEmpty()) << "the stacked request matched the cancel";
  std::vector<ReqBlk*> left;
  for (auto* b = static_cast<ReqBlk*>(ChainFirst(&st->dm_reqq)); b; b = static_cast<ReqBlk*>(ChainNext(&st->dm_reqq)))
    left.push_back(b);
  EXPECT_THAT(left, ElementsAre(crbBlk, late));
  EXPECT_NE(DebugLog().find("dmain_nrb_cancel:Invalid data received from NRB."), std::string::npos);
  EXPECT_EQ(KORWaitEvent(st->dm_ev_reqq, 0), 0) << "the queue is not empty";
}

// A parallel head goes with its children: the requester waiting on its
// reply pipe hears how far the request got, the shared content file is
// deleted once, and the children leave no log lines of their own.
TEST_F(CancelTest, ParallelHeadAnswersItsRequesterAndTakesItsChildren) {
  for (const auto& [parpos, expectCode] : std::vector<std::pair<int, int>>{{1, 4}, {2, 3}}) {
    SCOPED_TRACE(expectCode);
    const int requester = 40000 + expectCode;
    const std::string reply = std::string(KORV_NRB_REPLY_PIPE_PREFIX) + std::to_string(requester);
    const char* step = nullptr;
    const int replyCh = KORCreatePipe(reply.c_str(), KORV_NRB_SIZE, 1, &step);
    ASSERT_GE(replyCh, 0);

    fs::create_directories(Install() / "temp");
    const fs::path voice = Install() / "temp/voice.wav";
    korv::test::WriteFileBytes(voice, "RIFF");
    NSTK* head = AddNet(12, "001");
    auto c = std::make_unique<KorNotifyContents>();
    std::memset(c.get(), 0, sizeof *c);
    c->VMailBox = -1;
    c->VoiceType = 0;
    c->VoiceTemp = 1;
    (void)korv::records::SetFieldText(c->Voice, voice.c_str());
    ASSERT_TRUE(KORSaveNotifyAddInfo(head->NSTKID, c.get()));
    head->ns_contents = 1;
    head->ns_delfiles = 1;
    head->ns_parallel = 2;
    head->ns_parcount = 2;
    head->ns_parpos = parpos;
    head->ns_requester = requester;
    NSTK* prev = head;
    std::vector<std::pair<int, int>> kids;
    for (int i = 0; i < 2; ++i) {
      NSTK* kid = AddNet(12, "001");
      kid->ns_parallel = 2;
      kid->ns_parent = head;
      kid->ns_sibprev = prev;
      prev->ns_sibnext = kid;
      prev = kid;
      kids.emplace_back(kid->NSTKID, kid->ns_seq);
    }
    const int headId = head->NSTKID;
    CaptureBlocks();

    st->dm_crb = KorvCrb{};
    st->dm_crb.crb_mode = KORV_CRB_MODE_CANCEL;
    st->dm_crb.crb_kind = KORV_CRB_CANCEL_NUMBER;
    st->dm_crb.crb_key.num.number = headId;
    // The requester waits on its reply pipe while the service cancels.
    int answerCode = -1;
    std::thread reader([&] {
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(replyCh, &set);
      timeval tv{10, 0};
      if (KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) <= 0) return;
      auto answer = std::make_unique<KorvNrbAnswer>();
      if (KOR_SIM_READ(replyCh, answer.get(), KORV_NRB_SIZE) == KORV_NRB_SIZE) answerCode = answer->code;
    });
    ASSERT_EQ(dmain_nstk_cancel_run(*st, 2), 0);

    reader.join();
    EXPECT_EQ(answerCode, expectCode);
    KORClosePipe(replyCh);

    EXPECT_THAT(ChainIds(&st->dm_stack), IsEmpty());
    for (auto [id, seq] : kids) EXPECT_FALSE(Stored(id, seq));
    EXPECT_FALSE(fs::exists(voice));
    EXPECT_EQ(st->dm_nstkcnt, 0);
    const std::string log = MessageLog();
    EXPECT_EQ(Count(log, "通知番号[" + std::to_string(headId) + "]"), 1u);
    for (auto [id, seq] : kids) EXPECT_EQ(Count(log, "通知番号[" + std::to_string(id) + "]"), 0u);
  }
}

// A child whose line reports back is removed by the result handling through
// the same removal: it leaves its head's list, and its shared files stay.
TEST_F(CancelTest, RemovedChildLeavesTheSiblingListAndTheSharedFiles) {
  fs::create_directories(Install() / "temp");
  const fs::path voice = Install() / "temp/shared.wav";
  korv::test::WriteFileBytes(voice, "RIFF");
  NSTK* head = AddNet(12, "001");
  head->ns_parallel = 1;
  NSTK* k1 = AddNet(12, "001");
  NSTK* k2 = AddNet(12, "001");
  for (NSTK* k : {k1, k2}) {
    k->ns_parallel = 1;
    k->ns_parent = head;
    auto c = std::make_unique<KorNotifyContents>();
    std::memset(c.get(), 0, sizeof *c);
    c->VMailBox = -1;
    c->VoiceTemp = 1;
    (void)korv::records::SetFieldText(c->Voice, voice.c_str());
    ASSERT_TRUE(KORSaveNotifyAddInfo(k->NSTKID, c.get()));
    k->ns_contents = 1;
  }
  head->ns_sibnext = k1;
  k1->ns_sibprev = head;
  k1->ns_sibnext = k2;
  k2->ns_sibprev = k1;
  EXPECT_EQ(dmain_nstk_isbusy(head), 0);
  k2->ns_port = 3;
  EXPECT_EQ(dmain_nstk_isbusy(head), 1) << "a child on a line keeps its head busy";
  EXPECT_EQ(dmain_nstk_isbusy(k1), 0);
  k2->ns_port = 0;

  ChainSeek(k1, &st->dm_stack);
  ChainUnlink(&st->dm_stack);
  dmain_nstk_cancel_sub(*st, 2, k1);
  EXPECT_EQ(head->ns_sibnext, k2);
  EXPECT_EQ(k2->ns_sibprev, head);
  EXPECT_TRUE(fs::exists(voice));
  EXPECT_EQ(st->dm_nstkcnt, 2);
}

}  // namespace
}  // namespace canceltest

namespace canceltest {
namespace {

// Kinds that no writer of ours sends but the record carries: by host of the
// network monitor, by priority; and kinds that match nothing.
TEST_F(CancelTest, HostPriorityAndUnknownKindsMatchAsRecorded) {
  NSTK* fromNmon = AddNet(12, "001", 2);
  ASSERT_TRUE(KORSaveHostInfoFromNmon(fromNmon->NSTKID, "Web01.example"));
  NSTK* plain = AddNet(12, "001", 4);
  NSTK* noId = AddNetWithId(13, "");
  struct Case {
    int kind;
    const char* text;  // key as text, or null for the number
    int32_t number;
    std::vector<NSTK*> match;
  };
  const std::vector<Case> cases = {
      {KORV_CRB_CANCEL_HOST, "WEB01.EXAMPLE", 0, {fromNmon}},
      {KORV_CRB_CANCEL_HOST, "web02.example", 0, {}},
      {KORV_CRB_CANCEL_PRIORITY, nullptr, 4, {plain}},
      {KORV_CRB_CANCEL_NOTIFYID, "", 0, {noId}},
      {0, nullptr, 0, {}},
      {8, nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    KorvCrb crb{};
    crb.crb_kind = c.kind;
    if (c.text)
      std::snprintf(crb.crb_key.text, sizeof crb.crb_key.text, "%s", c.text);
    else
      crb.crb_key.num.number = c.number;
    for (NSTK* e : {fromNmon, plain, noId}) {
      const bool want = std::find(c.match.begin(), c.match.end(), e) != c.match.end();
      EXPECT_EQ(isNSTKCancelType(e, c.kind, crb), want ? 1 : 0) << e->NSTKID;
    }
  }
  EXPECT_EQ(noId->ns_notifyid, -1) << "an empty notification ID is remembered as none";
}

}  // namespace
}  // namespace canceltest

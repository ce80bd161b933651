// Result blocks written by a line daemon on its real pipe, read by the
// service side and evaluated against stored stack entries, nets and users of
// a fresh installation.
#include <gtest/gtest.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include <sys/time.h>

#include <atomic>
#include <thread>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvnotify/belconf.h"
#include "korvnotify/mrb.h"
#include "korvnotify/results.h"
#include "korvstats/recordwriter.h"
#include "logcore.h"
#include "korvnotify/teststate.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::notify;

constexpr int kSize = KORV_MRB_SIZE;

// What the hooks saw.
struct Seen {
  std::vector<int> merrp;           // pa_stop at the time of the call
  std::vector<int> mclos;
  std::vector<std::string> netCommands;
  std::vector<std::string> shell;
  std::vector<std::string> dialcmd;
  std::vector<int> netRecords;      // final flags
  std::vector<std::pair<int, int>> directRecords;  // (Retry, final)
  std::vector<std::pair<int, int>> nrbRes;         // (code, requester)
};

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Results : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_EQ(MakeInstallPaths(), 1);
    // Take number 1: a wrapped sequence makes the allocation pause.
    ASSERT_EQ(KORAllocNotifyNumber(), 1);
    st_ = std::make_unique<DmState>();
    st_->config = belconf_defaults();
    st_->setting = belconf_setting_defaults();
    st_->setting->ReDialMax = 3;
    st_->setting->TpRedaial = 0;
    st_->setting->BellRepeat = 3;
    st_->setting->RepeatMail = 1;
    st_->setting->LineBlockade = 0;
    st_->config->ring1 = 3;
    st_->dm_callin = 1;
    std::snprintf(st_->dm_groupid, sizeof st_->dm_groupid, "001");
    st_->dm_log = LogOpen("smain", "results_dbg.log");
    st_->dm_msglog = LogOpen("Message", "results_msg.log");
    st_->dm_ev_stop = KOROpenEvent(nullptr, 1);
    ASSERT_GE(st_->dm_ev_stop, 0);

    // Net 0001: telephone user01, mail user02, telephone user03.
    // Net 0002: the same telephone item alone, no re-notification wanted.
    // Net 0003: a command item with return-value actions; notify all.
    WriteText(Install() / "service/lib/group/group.001",
              "[Settings]\r\n"
              "[0001]\r\nReNotify=1\r\nAllNotify=0\r\nNoConfirm=0\r\nCount=3\r\n"
              "Entry0=user01,0\r\nEntry1=user02,2\r\nEntry2=user03,0\r\n"
              "[0002]\r\nReNotify=1\r\nNoConfirm=1\r\nCount=1\r\nEntry0=user01,0\r\n"
              "[0003]\r\nReNotify=1\r\nAllNotify=1\r\nNoConfirm=0\r\nCount=2\r\n"
              "Entry0=user01,0\r\nEntry1=cmd,256,,run.sh,0,,cmd1.ini\r\n");
    WriteText(Install() / "service/lib/group/userlib.dat",
              "[user01]\r\nTelephone1=0311112222\r\nTelephoneRepeat=2\r\n"
              "[user02]\r\nMailAddress1=two@example.com\r\n"
              "[user03]\r\nTelephone1=0333334444\r\nTelephoneRepeat=2\r\n");

    ResultHooks h;
    h.merrp = [this](DmState&, pattr* pa) { seen_.merrp.push_back(pa->pa_stop); return 0; };
    h.mclos = [this](DmState& st, pattr* pa) {
      seen_.mclos.push_back(pa->pa_stop);
      KORClosePipe(st.dm_pipe_modem[pa->pa_number]);
      st.dm_pipe_modem[pa->pa_number] = -1;
      return 0;
    };
    h.netCommand = [this](DmState&, const std::string& g, const std::string& n, const char* ev,
                          NSTK*, const NetUser* u) {
      seen_.netCommands.push_back(g + "/" + n + "/" + ev + "/" + (u ? u->UserId : "-"));
    };
    h.returnAction = [this](DmState&, const std::string& c, NSTK*, const std::string& ret) {
      seen_.shell.push_back(c + "|" + ret);
    };
    h.netRecord = [this](DmState&, NSTK*, const KorGroupEntry*, const KorNetGroup*,
                         const KorNotifyNetStatus*, int final) { seen_.netRecords.push_back(final); };
    h.directRecord = [this](DmState&, NSTK*, const KorNotifyDirect*,
                            const KorNotifyDirectStatus* s, int final) {
      seen_.directRecords.emplace_back(s ? s->Retry : -1, final);
    };
    h.nrbRes = [this](DmState&, int code, int req) {
      seen_.nrbRes.emplace_back(code, req);
      return 0;
    };
    getm_set_hooks(std::move(h));
  }

  void TearDown() override {
    // Whatever the test did, the main chain's indexes followed it.
    EXPECT_EQ(NstkCheckIndex(&st_->dm_stack), "");
    getm_set_hooks({});
    getm_set_current_port(nullptr);
    for (KorvChain* c : {&st_->dm_stack, &st_->dm_restack, &st_->dm_nonotify, &st_->dm_linewait})
      ClearChain(c);
    while (auto* p = static_cast<pattr*>(ChainFirst(&st_->dm_ports))) {
      ChainUnlink(&st_->dm_ports);
      delete p;
    }
    for (int ch : st_->dm_pipe_modem) KORClosePipe(ch);
    for (auto& [n, ch] : daemonSide_) KORClosePipe(ch);
    KORCloseEvent(st_->dm_ev_stop);
    LogClose(st_->dm_log);
    LogClose(st_->dm_msglog);
    KorvTest::TearDown();
  }

  // A line daemon's port and its pipe; gives the daemon's end of the pipe.
  pattr* AddPort(int number, int comPort, int modemType = 0) {
    auto* pa = new pattr{};
    pa->pa_number = number;
    pa->pa_port = comPort;
    pa->PortType = 1;
    pa->ModemType = modemType;
    pa->pa_ready = 1;
    std::snprintf(pa->pa_device, sizeof pa->pa_device, comPort ? "COM%d" : "NO_MODEM", comPort);
    ChainAppend(pa, &st_->dm_ports);
    // The daemon connects while the service side's select accepts it.
    const int d = korv::notify::test::ConnectDaemonPipe(*st_, number, kSize);
    EXPECT_GE(st_->dm_pipe_modem[number], 0);
    EXPECT_GE(d, 0);
    daemonSide_[number] = d;
    return pa;
  }

  // The daemon writes a block (or a short piece of one).
  void DaemonWrite(int number, const KorvMrb& m, int size = kSize) {
    ASSERT_EQ(KOR_SIM_WRITE(daemonSide_[number], &m, size), size);
  }
  // The daemon reads what the service wrote back; false when nothing came.
  bool DaemonRead(int number, KorvMrb& m, int waitMs = 2000) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(daemonSide_[number], &set);
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    if (KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) != 1) return false;
    return KOR_SIM_READ(daemonSide_[number], &m, kSize) == kSize;
  }
  // The main loop's part: wait until the pipe is ready, then read it (with
  // the main loop's hand-back of the relay's places, or as a cancel reads).
  int Serve(pattr* pa, bool handBack = false) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(st_->dm_pipe_modem[pa->pa_number], &set);
    timeval tv{5, 0};
    EXPECT_EQ(KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv), 1);
    return beldgetm(*st_, pa, handBack);
  }

  // A stored net entry in the main chain, being notified at item `item`
  // with attempt `retry`.
  NSTK* NetEntry(int net, int item, int retry, int netRetry = 0) {
    NSTK* e = bel_NSTK_alloc(*st_, false);
    EXPECT_NE(e, nullptr);
    e->ns_netno = net;
    e->ns_status = kNsNet;
    e->ns_notified = 1;
    e->ns_notifyid = -1;
    e->ap = 3;
    std::snprintf(e->ns_group, sizeof e->ns_group, "001");
    KorNetGroup ng{};
    std::snprintf(ng.NetId, sizeof ng.NetId, "%04d", net);
    std::snprintf(ng.GroupId, sizeof ng.GroupId, "001");
    int seq = 0;
    EXPECT_TRUE(KORSaveNotifyCoreInfo(e->NSTKID, &seq, &e->nstktime, 0, 0, 0, 0, 0, kNsNet, 0, 0,
                                      0, &ng, 0, 3));
    e->ns_seq = seq;
    KorNotifyNetStatus ns{item, 0, netRetry, retry};
    EXPECT_TRUE(KORSaveNotifyNetStatus(e->NSTKID, &ns));
    e->ns_port = 1;
    InsertRequestByPriority(e, &st_->dm_stack);
    ++st_->dm_nstkcnt;
    return e;
  }

  // A stored direct entry (medium and number) in the main chain.
  NSTK* DirectEntry(int media, const char* number, int retry = 0) {
    NSTK* e = bel_NSTK_alloc(*st_, false);
    EXPECT_NE(e, nullptr);
    e->ns_status = kNsDirect;
    e->DirecNotify = 1;
    e->ns_contents = 1;
    e->ap = 3;
    int seq = 0;
    EXPECT_TRUE(KORSaveNotifyCoreInfo(e->NSTKID, &seq, &e->nstktime, 1, 1, 0, 0, 0, kNsDirect, 0,
                                      0, 0, nullptr, 0, 3));
    e->ns_seq = seq;
    auto c = std::make_unique<KorNotifyContents>();
    EXPECT_TRUE(KORSaveNotifyAddInfo(e->NSTKID, c.get()));
    auto d = std::make_unique<KorNotifyDirect>();
    d->Media = media;
    if (media == 2) (void)korv::records::SetFieldText(d->u.Mail.Addr, number);
    else (void)korv::records::SetFieldText(d->u.Tel.Number, number);
    EXPECT_TRUE(KORSaveNotifyDirectNumber(e->NSTKID, d.get()));
    KorNotifyDirectStatus ds{retry, -1};
    EXPECT_TRUE(KORSaveNotifyDirectStatus(e->NSTKID, &ds));
    InsertRequestByPriority(e, &st_->dm_stack);
    ++st_->dm_mnstkcnt;
    return e;
  }

  static KorvMrb Result(int type, int rcode, int result, const NSTK* e, int item = 0) {
    KorvMrb m{};
    m.mrb_type = type;
    m.mrb_rcode = rcode;
    m.mrb_result = result;
    if (e) {
      m.mrb_nstkid = e->NSTKID;
      m.mrb_nsseq = e->ns_seq;
      if (!e->DirecNotify) {
        EXPECT_TRUE(MrbSetNet(m, "001", e->ns_netno));
        m.mrb_entryno = item;
        m.mrb_ns_status = KORV_MRB_DEST_NET;
      } else {
        m.mrb_direct = 1;
        m.mrb_ns_status = KORV_MRB_DEST_DIRECT;
      }
    }
    return m;
  }

  std::string MsgLog() {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "results_msg.log"));
  }
  std::string DbgLog() {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "results_dbg.log"));
  }
  static bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
  }
  // The stack store still holds the entry's core record.
  static bool Stored(int nstkid, int seq) {
    return KORGetNotifyCoreInfo(nstkid, seq, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
  }
  static int EndState(int nstkid, const char* dest, int index) {
    int state = 1;
    isNotifyend(nstkid, dest, index, 0, &state, 8);
    return state;
  }

  std::unique_ptr<DmState> st_;
  Seen seen_;
  std::map<int, int> daemonSide_;
};

// ---- results of a telephone call of a net entry ------------------------------

enum class Where { Main, Restack, Deleted };

struct TelCase {
  const char* name;
  int net, item, retry;       // the entry's position in its net
  int presetDialerr;
  int rcode, result, dialerr;  // the block
  // Expected:
  Where where;
  int stage;                  // ns_stage while the entry stays in the main chain
  int dialerrAfter;
  int retryAfter;             // stored Retry of the net status (-1: not checked)
  const char* msgLine;        // part of the operation-log line ("" none)
  int endState;               // end mark of the item (1 = none)
};

class TelResults : public Results, public ::testing::WithParamInterface<TelCase> {};

TEST_P(TelResults, EntryStateNextItemAndLogs) {
  const TelCase& c = GetParam();
  pattr* pa = AddPort(1, 1);
  pa->pa_busy = 1;
  pa->pa_sendtime = 12345;
  st_->dm_psndcnt = 1;
  NSTK* e = NetEntry(c.net, c.item, c.retry);
  e->ns_dialerr = c.presetDialerr;
  const int id = e->NSTKID;
  const int seq = e->ns_seq;
  const int before = static_cast<int>(std::time(nullptr));

  KorvMrb m = Result(1, c.rcode, c.result, e, c.item);
  m.mrb_dialerr = c.dialerr;
  DaemonWrite(1, m);
  EXPECT_EQ(Serve(pa), 0);

  // The send on the line is over and the daemon got the stack count back.
  EXPECT_EQ(st_->dm_psndcnt, 0);
  EXPECT_EQ(pa->pa_busy, 0);
  EXPECT_EQ(pa->pa_sendtime, 0);
  EXPECT_EQ(pa->pa_lastnstkid, id);
  KorvMrb echo{};
  ASSERT_TRUE(DaemonRead(1, echo));
  EXPECT_EQ(echo.mrb_nstkid, id);
  EXPECT_EQ(echo.mrb_nstkrealcnt, 1);
  EXPECT_EQ(st_->dm_fatal, 0);

  const std::string msg = MsgLog();
  if (*c.msgLine) {
    EXPECT_TRUE(Contains(msg, c.msgLine)) << msg;
  } else {
    EXPECT_EQ(msg, "");
  }
  EXPECT_EQ(EndState(id, c.item == 0 ? "user01" : "user03", c.item), c.endState);

  switch (c.where) {
    case Where::Main: {
      ASSERT_EQ(bel_NSTK_search(id, &st_->dm_stack), e);
      EXPECT_EQ(e->ns_port, 0);
      EXPECT_EQ(e->ns_stage, c.stage);
      EXPECT_EQ(e->ns_dialerr, c.dialerrAfter);
      EXPECT_GE(e->ns_lasttime, before);
      EXPECT_EQ(st_->dm_nstkcnt, 1);
      EXPECT_EQ(st_->dm_rnstkcnt, 0);
      break;
    }
    case Where::Restack: {
      EXPECT_EQ(bel_NSTK_search(id, &st_->dm_stack), nullptr);
      ASSERT_EQ(bel_NSTK_search(id, &st_->dm_restack), e);
      EXPECT_EQ(e->ns_status, kNsRestack);
      int status = 0;
      EXPECT_TRUE(KORGetNotifyCoreInfo(id, e->ns_seq, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, &status, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr));
      EXPECT_EQ(status, kNsRestack);
      EXPECT_EQ(st_->dm_nstkcnt, 0);
      EXPECT_EQ(st_->dm_rnstkcnt, 1);
      EXPECT_TRUE(Contains(msg, "ネットの通知を終了しました。"));
      ASSERT_EQ(seen_.netCommands.size(), 1u);
      EXPECT_EQ(seen_.netCommands[0], "001/" + std::string(c.net == 1 ? "0001" : "0002") + "/CmdEnd/-");
      break;
    }
    case Where::Deleted:
      EXPECT_EQ(bel_NSTK_search(id, &st_->dm_stack), nullptr);
      EXPECT_EQ(bel_NSTK_search(id, &st_->dm_restack), nullptr);
      EXPECT_FALSE(Stored(id, seq));
      EXPECT_EQ(st_->dm_nstkcnt, 0);
      EXPECT_EQ(st_->dm_rnstkcnt, 0);
      EXPECT_TRUE(Contains(DbgLog(), "getm_notify_error1:delete NSTK ID[" + std::to_string(id)));
      break;
  }
  if (c.retryAfter >= 0 && c.where == Where::Main) {
    KorNotifyNetStatus ns{};
    ASSERT_TRUE(KORGetNotifyNetStatus(id, &ns));
    EXPECT_EQ(ns.Retry, c.retryAfter);
  }
}

// user01 and user03 have two attempts each; the mail item has one.
INSTANTIATE_TEST_SUITE_P(
    Table, TelResults,
    ::testing::Values(
        // Answered (the confirmation comes as its own block): no result
        // line; the first attempt leaves a second one on the same item.
        TelCase{"success_first_attempt", 1, 0, 1, 0, 0, 0, 0, Where::Main, 1, 0, 1, "", 1},
        // Attempts used up: the look-ahead moves to the mail item.
        TelCase{"success_last_attempt", 1, 0, 2, 0, 0, 0, 0, Where::Main, 2, 0, 2, "", 1},
        TelCase{"modem_error", 1, 0, 1, 0, -1, 4, 0, Where::Main, 1, 0, 1,
                "電話[user01]への通知が失敗しました。(モデムがエラーを返しました)", 1},
        TelCase{"busy_moves_on", 1, 0, 2, 0, -1, 7, 0, Where::Main, 2, 0, 2,
                "電話[user01]への通知が失敗しました。(話し中)", 1},
        // Not confirmed: the item is finished for good, the net goes on.
        TelCase{"no_confirmation", 1, 0, 1, 0, -1, 105, 0, Where::Main, 2, 0, 1,
                "(通知先が確認しませんでした)", 5},
        // A dial error below the limit waits longest and gives the attempt back.
        TelCase{"dial_error_below_limit", 1, 0, 1, 1, -1, 3, 1, Where::Main, 5, 2, 0,
                "(ダイヤルエラー)", 1},
        // At the limit the count starts again and the entry escalates.
        TelCase{"dial_error_at_limit", 1, 0, 1, 2, -1, 3, 1, Where::Main, 5, 0, 1,
                "(ダイヤルエラー)", 1},
        // The daemon's own dial-error kind counts even without the flag.
        TelCase{"sip_server_result_117", 1, 0, 1, 0, -1, 117, 0, Where::Main, 5, 1, 0,
                "(サーバーに接続できません)", 1},
        // The IP telephone's final answers: an unavailable server is a dial
        // error; a callee who declined is not called again for it.
        TelCase{"sip_unavailable_is_a_dial_error", 1, 0, 1, 0, -1, 124, 1, Where::Main, 5, 1, 0,
                "(通知先に到達できません)", 1},
        TelCase{"sip_declined_moves_on", 1, 0, 2, 0, -1, 123, 0, Where::Main, 2, 0, 2,
                "電話[user01]への通知が失敗しました。(サーバーが要求を拒否しました)", 1},
        // The last item used up: the net ends and waits for a confirmation.
        TelCase{"net_ends_restacked", 1, 2, 2, 0, -1, 7, 0, Where::Restack, 0, 0, -1,
                "電話[user03]への通知が失敗しました。(話し中)", 1},
        // A net that asks for no confirmation is deleted when it ends.
        TelCase{"net_ends_no_confirm_deleted", 2, 0, 2, 0, -1, 8, 0, Where::Deleted, 0, 0, -1,
                "(相手が応答しませんでした)", 1}),
    [](const ::testing::TestParamInfo<TelCase>& i) { return std::string(i.param.name); });

TEST_F(Results, NetEndsDeletedWhenNobodyCanConfirmLater) {
  // No line takes calls and no web console: nobody could confirm later.
  st_->dm_callin = 0;
  pattr* pa = AddPort(1, 1);
  st_->dm_psndcnt = 1;
  NSTK* e = NetEntry(1, 2, 2);
  const int id = e->NSTKID;
  const int seq = e->ns_seq;
  DaemonWrite(1, Result(1, -1, 7, e, 2));
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_FALSE(Stored(id, seq));
  EXPECT_EQ(st_->dm_nstkcnt, 0);
  EXPECT_EQ(st_->dm_rnstkcnt, 0);
  // With a web console the same entry would have been kept.
  getm_hooks().webSvrPosition = [](DmState&) { return std::string("web.example.com"); };
  NSTK* f = NetEntry(1, 2, 2);
  DaemonWrite(1, Result(1, -1, 7, f, 2));
  KorvMrb echo{};
  ASSERT_TRUE(DaemonRead(1, echo));
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_EQ(bel_NSTK_search(f->NSTKID, &st_->dm_restack), f);
}

// ---- reception: echoes, sizes, types, bursts ----------------------------------

TEST_F(Results, UnknownTypeEchoesEndTheSendButNotAnAtCommand) {
  pattr* com = AddPort(1, 1);
  com->pa_busy = 1;
  com->pa_sendtime = 99;
  st_->dm_psndcnt = 1;
  // The answer to an AT command block was never counted.
  KorvMrb at{};
  at.mrb_type = KORV_MRB_ATCOMMAND;
  at.mrb_rcode = -1;
  at.mrb_result = 218;
  DaemonWrite(1, at);
  EXPECT_EQ(Serve(com), kSize);
  EXPECT_EQ(st_->dm_psndcnt, 1);
  EXPECT_EQ(com->pa_busy, 1);
  EXPECT_EQ(com->pa_sendtime, 99);
  // The echo of a request block the daemon did not know ends that send.
  KorvMrb echo = at;
  echo.mrb_type = 49;
  echo.mrb_nstkid = 77;
  DaemonWrite(1, echo);
  EXPECT_EQ(Serve(com), kSize);
  EXPECT_EQ(st_->dm_psndcnt, 0);
  EXPECT_EQ(com->pa_busy, 0);
  EXPECT_EQ(com->pa_lastnstkid, 77);
  EXPECT_EQ(st_->dm_fatal, 0);

  // The daemon without a line: the outstanding count, no counters line.
  pattr* lineless = AddPort(2, 0);
  st_->notifycnt = 2;
  DaemonWrite(2, echo);
  EXPECT_EQ(Serve(lineless), kSize);
  EXPECT_EQ(st_->notifycnt, 1);
  DaemonWrite(2, at);
  EXPECT_EQ(Serve(lineless), kSize);
  EXPECT_EQ(st_->notifycnt, 1);
  EXPECT_FALSE(Contains(DbgLog(), "beldgetm:nstkcnt="));
}

TEST_F(Results, InvalidTypesAndShortBlocksAreFatal) {
  for (int type : {0, 7, 44, 48, 97, 100}) {
    SCOPED_TRACE(type);
    st_->dm_fatal = 0;
    pattr* pa = AddPort(1, 1);
    KorvMrb m{};
    m.mrb_type = type;
    DaemonWrite(1, m);
    EXPECT_EQ(Serve(pa), -1);
    EXPECT_EQ(st_->dm_fatal, 1);
    EXPECT_TRUE(Contains(DbgLog(), "beldgetm:Invalid mrb_type. type=" + std::to_string(type)));
    ChainFirst(&st_->dm_ports);
    ChainUnlink(&st_->dm_ports);
    delete pa;
    KORClosePipe(st_->dm_pipe_modem[1]);
    KORClosePipe(daemonSide_[1]);
  }
  // A block of the wrong size is never interpreted.
  st_->dm_fatal = 0;
  pattr* pa = AddPort(1, 1);
  NSTK* e = NetEntry(1, 0, 1);
  KorvMrb m = Result(1, 0, 0, e);
  DaemonWrite(1, m, 100);
  EXPECT_EQ(Serve(pa), -1);
  EXPECT_EQ(st_->dm_fatal, 1);
  EXPECT_TRUE(Contains(DbgLog(), "beldgetm:READ(MRB[0]) error."));
  EXPECT_EQ(e->ns_port, 1);
  EXPECT_EQ(st_->dm_nstkcnt, 1);
}

TEST_F(Results, LinelessDaemonIsDrainedComLineDaemonReadOnce) {
  pattr* lineless = AddPort(1, 0);
  std::vector<NSTK*> entries;
  for (int i = 0; i < 3; ++i) entries.push_back(NetEntry(1, 1, 1));  // the mail item
  st_->notifycnt = 3;
  for (NSTK* e : entries) DaemonWrite(1, Result(30, 0, 0, e, 1));
  EXPECT_EQ(Serve(lineless), 0);
  EXPECT_EQ(st_->notifycnt, 0);
  for (NSTK* e : entries) {
    EXPECT_EQ(e->ns_port, 0);
    EXPECT_EQ(EndState(e->NSTKID, "user02", 1), 0);
  }
  EXPECT_EQ(Count(MsgLog(), "メール[user02]への通知が成功しました。"), 3);
  EXPECT_EQ(seen_.netRecords, (std::vector<int>{1, 1, 1}));
  // No echo to the daemon without a line.
  KorvMrb none{};
  EXPECT_FALSE(DaemonRead(1, none, 100));

  pattr* com = AddPort(2, 2);
  NSTK* a = NetEntry(1, 0, 1);
  NSTK* b = NetEntry(1, 0, 1);
  st_->dm_psndcnt = 2;
  DaemonWrite(2, Result(1, -1, 7, a));
  DaemonWrite(2, Result(1, -1, 7, b));
  EXPECT_EQ(Serve(com), 0);
  EXPECT_EQ(a->ns_port, 0);
  EXPECT_EQ(b->ns_port, 1);
  EXPECT_EQ(st_->dm_psndcnt, 1);
}

// Each mail's answer gives its place at the relay back before the next
// answer is read (the main loop's reads), so the waiting mails go out while
// a burst of answers is handled; a cancel's reads hand nothing out. Requests
// waiting end the burst after the answer in hand.
TEST_F(Results, EachMailAnswerGivesItsPlaceBackBeforeTheNextIsRead) {
  std::vector<int> handled;  // answers handled when each place was given back
  getm_hooks().relayRoom = [&](DmState& st) {
    handled.push_back(Count(MsgLog(), "メール[user02]への通知が成功しました。"));
    EXPECT_EQ(st.MailsOut(), 3 - static_cast<int>(handled.size()));
  };
  pattr* pa = AddPort(1, 0);
  auto out = [&](int n) {
    std::vector<NSTK*> v;
    for (int i = 0; i < n; ++i) {
      v.push_back(NetEntry(1, 1, 1));
      st_->MailOut(v.back()->NSTKID);
      ++st_->notifycnt;
    }
    return v;
  };
  for (NSTK* e : out(3)) DaemonWrite(1, Result(30, 0, 0, e, 1));
  EXPECT_EQ(Serve(pa, true), 0);
  EXPECT_EQ(handled, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(st_->notifycnt, 0);

  // A cancel's reads: the answers are handled, nothing is handed out.
  handled.clear();
  for (NSTK* e : out(3)) DaemonWrite(1, Result(30, 0, 0, e, 1));
  EXPECT_EQ(Serve(pa, false), 0);
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(st_->MailsOut(), 0);

  // Requests waiting: the answer in hand is handled and gives its place
  // back, the next stays in the pipe for the pass that serves them first.
  st_->dm_ev_reqq = KOROpenEvent(nullptr, 1);
  ASSERT_GE(st_->dm_ev_reqq, 0);
  ASSERT_EQ(KORSetEvent(st_->dm_ev_reqq), 1);
  const auto two = out(2);
  for (NSTK* e : two) DaemonWrite(1, Result(30, 0, 0, e, 1));
  handled.clear();
  getm_hooks().relayRoom = [&](DmState&) { handled.push_back(0); };
  EXPECT_EQ(Serve(pa, true), 0);
  EXPECT_EQ(handled.size(), 1u);
  EXPECT_EQ(two[0]->ns_port, 0);
  EXPECT_EQ(two[1]->ns_port, 1);
  KORResetEvent(st_->dm_ev_reqq);
  EXPECT_EQ(Serve(pa, true), 0);
  EXPECT_EQ(two[1]->ns_port, 0);
  EXPECT_EQ(handled.size(), 2u);
  KORCloseEvent(st_->dm_ev_reqq);
  st_->dm_ev_reqq = -1;
}

TEST_F(Results, SuccessLinesMarksAndRecordsPerMedium) {
  struct Case {
    int type, item, mdnid;
    const char* line;  // "" none
    const char* mark;  // destination text of the finished mark, null none
    bool record;
  } cases[] = {
      {30, 1, 12, "メール[user02]への通知が成功しました。 開封確認番号[12]", "user02", true},
      {30, 1, 0, "メール[user02]への通知が成功しました。\r\n", "user02", true},
      {31, 0, 0, "FAX[user01]への通知が成功しました。", "user01", true},
      {2, 0, 0, "ポケットベル[user01]への通知が成功しました。", "user01", false},
      {36, 1, 0, "メール[user02]への通知が成功しました。", "user02", true},
      {29, 0, 0, "パトライトへの通知が成功しました。", "", true},
      // A desktop result for an item that is no desktop: nothing but the evaluation.
      {40, 0, 0, "", nullptr, false},
  };
  pattr* pa = AddPort(1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " mdnid " << c.mdnid);
    seen_ = {};
    const std::string before = MsgLog();
    NSTK* e = NetEntry(1, c.item, 1);
    KorvMrb m = Result(c.type, 0, 0, e, c.item);
    m.mrb_mdnid = c.mdnid;
    DaemonWrite(1, m);
    EXPECT_EQ(Serve(pa), 0);
    const std::string added = MsgLog().substr(before.size());
    if (*c.line) {
      EXPECT_TRUE(Contains(added, c.line)) << added;
    } else {
      EXPECT_EQ(added, "");
    }
    if (c.mark) {
      EXPECT_EQ(EndState(e->NSTKID, c.mark, c.item), 0);
    } else {
      EXPECT_EQ(EndState(e->NSTKID, "user01", c.item), 1);
    }
    EXPECT_EQ(seen_.netRecords.size(), c.record ? 1u : 0u);
    EXPECT_GT(e->ns_lasttime, 0);  // evaluated in every case
  }
  EXPECT_TRUE(Contains(DbgLog(), "getm_sysdesktop: Impossible case. MediaID unmatched...(mrb_type:0)"));
}

// A lamp or board not waited for reads as handed over, never as lit; one
// that failed is named with the cause the daemon wrote.
TEST_F(Results, LampAndBoardLinesSayWhatIsKnown) {
  struct Case {
    int type, rcode, result, detail;
    const char* note;
    const char* line;
  } cases[] = {
      {29, 0, 0, KORV_MRB_NOT_WAITED_QUEUED, "",
       "パトライトへの通知をコマンドキューに渡しました。(動作の完了を待たない設定のため、点灯は確かめていません)"},
      {29, 0, 0, KORV_MRB_NOT_WAITED_STARTED, "",
       "パトライトへの通知のコマンドを起動しました。(動作の完了を待たない設定のため、点灯は確かめていません)"},
      {39, 0, 0, KORV_MRB_NOT_WAITED_QUEUED, "",
       "電光掲示板への通知をコマンドキューに渡しました。(動作の完了を待たない設定のため、表示は確かめていません)"},
      {29, -1, 215, 0, "\x1e(パトライト[lamp1:10000]: ホスト[lamp1]の名前解決できません。 終了コード 1)",
       "パトライトへの通知が失敗しました。(パトライト[lamp1:10000]: ホスト[lamp1]の名前解決できません。 終了コード 1)"},
      {29, -1, 215, 0, "\x1e(2台のパトライトのどれにも通知できませんでした)",
       "パトライトへの通知が失敗しました。(2台のパトライトのどれにも通知できませんでした)"},
  };
  pattr* pa = AddPort(1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string before = MsgLog();
    NSTK* e = NetEntry(1, 0, 1);
    KorvMrb m = Result(c.type, c.rcode, c.result, e, 0);
    m.mrb_detail = c.detail;
    MrbSetText(m, c.note);
    DaemonWrite(1, m);
    EXPECT_EQ(Serve(pa), 0);
    const std::string added = MsgLog().substr(before.size());
    EXPECT_TRUE(Contains(added, c.line)) << added;
    EXPECT_FALSE(Contains(added, "成功しました")) << added;
  }
}

TEST_F(Results, ResultForCancelledOrUnknownEntry) {
  pattr* pa = AddPort(1, 1);
  st_->dm_psndcnt = 2;
  NSTK* e = NetEntry(1, 0, 1);
  e->ns_cancelled = 1;
  const int id = e->NSTKID;
  const int seq = e->ns_seq;
  DaemonWrite(1, Result(1, -1, 7, e));
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_EQ(bel_NSTK_search(id, &st_->dm_stack), nullptr);
  EXPECT_FALSE(Stored(id, seq));
  EXPECT_EQ(st_->dm_nstkcnt, 0);
  EXPECT_EQ(MsgLog(), "");
  // A number no chain holds.
  KorvMrb m = Result(1, -1, 7, nullptr);
  m.mrb_nstkid = 424242;
  KorvMrb echo{};
  ASSERT_TRUE(DaemonRead(1, echo));
  DaemonWrite(1, m);
  EXPECT_EQ(Serve(pa), -1);
  EXPECT_TRUE(Contains(DbgLog(), "getm_tel:NSTK not found."));
  EXPECT_EQ(st_->dm_fatal, 0);
}

// A call the line daemon refused before it dialled (no recordings, no
// script) holds its line for nobody; one that was dialled keeps it for the
// callee's call back.
struct HoldCase {
  int rcode, result;
  bool held;
};
class LineHold : public Results, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(LineHold, OnlyADialledCallHoldsItsLine) {
  const HoldCase& c = GetParam();
  pattr* pa = AddPort(1, 1);
  pa->pa_busy = 1;
  pa->pa_lastnstkid = 0;
  st_->dm_psndcnt = 1;
  NSTK* e = NetEntry(1, 0, 1);
  const int id = e->NSTKID;
  DaemonWrite(1, Result(1, c.rcode, c.result, e));
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_EQ(pa->pa_busy, 0);
  EXPECT_EQ(pa->pa_lastnstkid, c.held ? id : 0);
}

INSTANTIATE_TEST_SUITE_P(Results, LineHold,
                         ::testing::Values(HoldCase{-1, 118, false}, HoldCase{-1, 306, false},
                                           HoldCase{-1, 108, true}, HoldCase{0, 0, true}));

TEST_F(Results, CancelledDialKeepsTheLineBusy) {
  pattr* pa = AddPort(1, 1);
  pa->pa_busy = 1;
  pa->pa_sendtime = 5;
  st_->dm_psndcnt = 1;
  NSTK* e = NetEntry(1, 0, 1);
  KorvMrb m = Result(1, -1, 9, e);
  DaemonWrite(1, m);
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_EQ(st_->dm_psndcnt, 0);
  EXPECT_EQ(pa->pa_busy, 1);
  EXPECT_EQ(pa->pa_sendtime, 5);
}

TEST_F(Results, DaemonControlBlocks) {
  pattr* pa = AddPort(1, 3);
  pa->pa_ready = 0;
  pa->pa_stop = 2;
  pa->pa_busy = 1;
  pa->pa_lastnstkid = 9;
  KorvMrb ready{};
  ready.mrb_type = KORV_MRB_SETUP;
  MrbSetText(ready, "kormdmn setup completed.");
  DaemonWrite(1, ready);
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_EQ(pa->pa_ready, 1);
  EXPECT_EQ(pa->pa_stop, 0);
  EXPECT_EQ(pa->pa_busy, 0);
  EXPECT_EQ(pa->pa_lastnstkid, 0);
  EXPECT_TRUE(Contains(DbgLog(), "beldgetm:kormdmn setup completed."));

  KorvMrb notice{};
  notice.mrb_type = KORV_MRB_PASSWORD_NOTICE;
  MrbSetText(notice, "パスワード通知");
  std::vector<std::string> events;
  getm_hooks().eventCommand = [&](DmState&, const char* ev) { events.push_back(ev); };
  DaemonWrite(1, notice);
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_TRUE(Contains(MsgLog(), "パスワード通知"));
  EXPECT_EQ(events, std::vector<std::string>{"Phone"});

  KorvMrb giveUp{};
  giveUp.mrb_type = KORV_MRB_MODEM_GIVEUP;
  DaemonWrite(1, giveUp);
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_EQ(seen_.merrp, std::vector<int>{1});
  EXPECT_TRUE(Contains(DbgLog(), "beldgetm: kormdmn[0] ATH retry out."));

  KorvMrb failed{};
  failed.mrb_type = KORV_MRB_LINE_FAILED;
  DaemonWrite(1, failed);
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_EQ(seen_.mclos, std::vector<int>{4});
  EXPECT_TRUE(Contains(DbgLog(), "beldgetm: kormdmn[0] COM3 unrecverble error."));
  EXPECT_EQ(getm_current_port(), nullptr);
}

TEST_F(Results, LineFailureStopsTheDaemon) {
  pattr* pa = AddPort(1, 1);
  st_->dm_psndcnt = 1;
  NSTK* e = NetEntry(1, 0, 1);
  DaemonWrite(1, Result(1, -1, 231, e));
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_EQ(seen_.merrp, std::vector<int>{5});
  EXPECT_TRUE(Contains(MsgLog(), "(回線の障害)"));
  EXPECT_EQ(bel_NSTK_search(e->NSTKID, &st_->dm_stack), e);
}

TEST_F(Results, StopEventInterruptsABurst) {
  bool stopped = false;
  getm_hooks().stop = [&](DmState&) { stopped = true; };
  pattr* pa = AddPort(1, 0);
  NSTK* a = NetEntry(1, 1, 1);
  NSTK* b = NetEntry(1, 1, 1);
  st_->notifycnt = 2;
  DaemonWrite(1, Result(30, 0, 0, a, 1));
  DaemonWrite(1, Result(30, 0, 0, b, 1));
  ASSERT_EQ(KORSetEvent(st_->dm_ev_stop), 1);
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(a->ns_port, 0);
  EXPECT_EQ(b->ns_port, 1);  // left in the pipe
  EXPECT_EQ(st_->notifycnt, 1);
}

TEST_F(Results, BusyLineIsBlockedWhenAnotherLineCanServe) {
  st_->setting->LineBlockade = 1;
  pattr* busy = AddPort(1, 1);
  pattr* other = AddPort(2, 2);
  (void)other;
  st_->dm_psndcnt = 1;
  NSTK* e = NetEntry(1, 0, 1);
  DaemonWrite(1, Result(1, -1, 6, e));
  EXPECT_EQ(Serve(busy), 0);
  EXPECT_EQ(seen_.merrp, std::vector<int>{3});
  EXPECT_TRUE(Contains(DbgLog(), "getm_lineblockage: kormdmn[0] Line Blockage."));
  EXPECT_TRUE(Contains(MsgLog(), "(回線が閉塞されています)"));
  // Without another line of the kind nothing is stopped.
  seen_ = {};
  other->pa_stop = 1;
  NSTK* f = NetEntry(1, 0, 1);
  KorvMrb echo{};
  ASSERT_TRUE(DaemonRead(1, echo));
  DaemonWrite(1, Result(1, -1, 6, f));
  EXPECT_EQ(Serve(busy), 0);
  EXPECT_TRUE(seen_.merrp.empty());
}

TEST_F(Results, ParallelNotificationsEndWithTheirNets) {
  // A child whose item is used up removes itself and releases the next
  // held sibling; no re-notification of its own.
  NSTK* parent = NetEntry(1, 1, 1);
  parent->ns_parallel = 2;
  parent->ns_parcount = 1;
  parent->ns_requester = 7;
  parent->ns_port = 0;
  NSTK* k1 = NetEntry(2, 0, 2);
  NSTK* k2 = NetEntry(2, 0, 1);
  for (NSTK* k : {k1, k2}) {
    k->ns_parallel = 2;
    k->ns_parent = parent;
  }
  parent->ns_sibnext = k1;
  k1->ns_sibprev = parent;
  k1->ns_sibnext = k2;
  k2->ns_sibprev = k1;
  k2->ns_hold = 1;
  const int k1id = k1->NSTKID, k1seq = k1->ns_seq;
  st_->dm_mrb = Result(1, -1, 7, k1, 0);
  EXPECT_EQ(getm_notify_error1(*st_, k1), 0);
  EXPECT_FALSE(Stored(k1id, k1seq));
  EXPECT_EQ(bel_NSTK_search(k1id, &st_->dm_stack), nullptr);
  EXPECT_EQ(parent->ns_sibnext, k2);
  EXPECT_EQ(k2->ns_sibprev, parent);
  EXPECT_EQ(k2->ns_hold, 0);
  EXPECT_FALSE(Contains(MsgLog(), "ネットの通知を終了しました。"));
  EXPECT_EQ(st_->dm_nstkcnt, 2);

  // The parent's net ends while a child still runs: it waits for it.
  parent->ns_parpos = 0;
  KorNotifyNetStatus ns{2, 0, 0, 1};
  ASSERT_TRUE(KORSaveNotifyNetStatus(parent->NSTKID, &ns));
  st_->dm_mrb = Result(1, -1, 7, parent, 2);
  EXPECT_EQ(getm_notify_error1(*st_, parent), 0);
  EXPECT_EQ(parent->ns_parwait, 1);
  EXPECT_EQ(bel_NSTK_search(parent->NSTKID, &st_->dm_stack), parent);
  EXPECT_TRUE(seen_.nrbRes.empty());

  // Enough children confirmed: the rest are removed, the requester gets 0
  // and the parent is deleted.
  parent->ns_parpos = 1;
  ASSERT_TRUE(KORSaveNotifyNetStatus(parent->NSTKID, &ns));
  const int pid = parent->NSTKID, pseq = parent->ns_seq;
  const int k2id = k2->NSTKID, k2seq = k2->ns_seq;
  st_->dm_mrb = Result(1, -1, 7, parent, 2);
  EXPECT_EQ(getm_notify_error1(*st_, parent), 0);
  EXPECT_EQ(seen_.nrbRes, (std::vector<std::pair<int, int>>{{0, 7}}));
  EXPECT_FALSE(Stored(pid, pseq));
  EXPECT_FALSE(Stored(k2id, k2seq));
  EXPECT_EQ(ChainFirst(&st_->dm_stack), nullptr);
  EXPECT_EQ(st_->dm_nstkcnt, 0);
  EXPECT_EQ(st_->dm_rnstkcnt, 0);
}

TEST_F(Results, IndirectResultNamesTheUser) {
  WriteText(Install() / "service/lib/group/userlib.dat",
            "[user01]\r\nPokebellNumber=0201234567\r\nPokebellRepeatNumber=2\r\n");
  NSTK* e = DirectEntry(1, "");
  e->ns_status = kNsIndirect;
  KorNotifyIndirect ind{};
  korv::test::PutField(ind.UserId, "user01");
  ind.Media = 1;
  ind.MediaIndex = 0;
  ASSERT_TRUE(KORSaveNotifyIndirectInfo(e->NSTKID, &ind));
  std::vector<std::pair<int, int>> records;
  getm_hooks().indirectRecord = [&](DmState&, NSTK*, const KorNotifyIndirect* d,
                                    const KorNotifyDirectStatus* s, int final) {
    EXPECT_EQ(korv::records::FieldText(d->UserId), "user01");
    records.emplace_back(s->Retry, final);
  };
  const int id = e->NSTKID;
  st_->dm_mrb = Result(2, -1, 7, e);
  EXPECT_EQ(getm_mail_dial(*st_), 0);
  EXPECT_TRUE(Contains(MsgLog(), "[user01]へのポケットベルによる通知が失敗しました。(話し中)"));
  ASSERT_EQ(bel_NSTK_search(id, &st_->dm_stack), e);
  st_->dm_mrb = Result(2, -1, 7, e);
  EXPECT_EQ(getm_mail_dial(*st_), 0);
  EXPECT_EQ(bel_NSTK_search(id, &st_->dm_stack), nullptr);
  EXPECT_EQ(records, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
}

// ---- stack request --------------------------------------------------------------

TEST_F(Results, StackRequestWritesTheReportFileAndAnswersTheCount) {
  pattr* pa = AddPort(1, 1);
  const fs::path report = Install() / "service/Temp/Report1.ini";
  WriteText(report, "[old]\r\nNstkEntryID=1\r\n");
  KorvMrb req{};
  req.mrb_type = KORV_MRB_STACKREQ;
  req.mrb_flushmode = KORV_MRB_FLUSH_ALL;
  req.mrb_outcall = 0;
  DaemonWrite(1, req);
  EXPECT_EQ(Serve(pa), 0);
  KorvMrb ans{};
  ASSERT_TRUE(DaemonRead(1, ans));
  EXPECT_EQ(ans.mrb_type, 3);
  EXPECT_EQ(ans.mrb_rcode, 0);
  EXPECT_EQ(ans.mrb_nstkrealcnt, 0);
  EXPECT_TRUE(fs::exists(report));  // an empty stack leaves the old file

  NSTK* a = NetEntry(1, 0, 1);
  NSTK* b = NetEntry(1, 0, 1);
  ChainSeek(b, &st_->dm_stack);
  ChainUnlink(&st_->dm_stack);
  --st_->dm_nstkcnt;
  b->ns_status = kNsRestack;
  InsertRequestByPriority(b, &st_->dm_restack);
  ++st_->dm_rnstkcnt;
  req.mrb_dialerr = 1;
  DaemonWrite(1, req);
  EXPECT_EQ(Serve(pa), 0);
  ASSERT_TRUE(DaemonRead(1, ans));
  EXPECT_EQ(ans.mrb_rcode, 2);
  EXPECT_EQ(ans.mrb_nstkrealcnt, 2);
  EXPECT_EQ(ans.mrb_dialerr, 0);
  const std::string text = korv::test::ReadFileBytes(report);
  EXPECT_FALSE(Contains(text, "[old]"));
  EXPECT_TRUE(Contains(text, "[" + std::to_string(a->NSTKID) + "]"));
  EXPECT_TRUE(Contains(text, "[" + std::to_string(b->NSTKID) + "]"));
}

// ---- confirmation -----------------------------------------------------------------

TEST_F(Results, ConfirmationLogsMarksAndDeletes) {
  pattr* pa = AddPort(1, 1);
  NSTK* e = NetEntry(1, 0, 1);
  e->ns_port = 0;
  const int id = e->NSTKID;
  const int seq = e->ns_seq;
  KorvMrb m = Result(KORV_MRB_CONFIRM, 0, 0, e);
  m.mrb_outcall = 1;
  MrbSetText(m, "user01");
  DaemonWrite(1, m);
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_TRUE(Contains(MsgLog(), "001,0001,**** [user01]が確認しました。")) << MsgLog();
  EXPECT_EQ(seen_.netRecords, std::vector<int>{1});
  EXPECT_EQ(seen_.netCommands, std::vector<std::string>{"001/0001/CmdNotify/user01"});
  EXPECT_EQ(bel_NSTK_search(id, &st_->dm_stack), nullptr);
  EXPECT_FALSE(Stored(id, seq)) << DbgLog();
  EXPECT_EQ(st_->dm_nstkcnt, 0);
  // The same number again finds nothing.
  DaemonWrite(1, m);
  EXPECT_EQ(Serve(pa), -1);
  EXPECT_TRUE(Contains(DbgLog(), "getm_nstk_delete:NSTK not found."));
}

TEST_F(Results, ConfirmationKeepsOrDeletes) {
  struct Case {
    const char* name;
    int net;           // 3 notifies all destinations
    bool restacked;
    int outcall;
    bool direct;
    int wantResult;    // of getm_nstk_delete
    bool stays;
    const char* line;
  } cases[] = {
      {"all_notify_stays", 3, false, 1, false, 1, true, "が確認しました。"},
      {"restacked_deleted_even_with_all_notify", 3, true, 0, false, 0, false, "着信で[user01]が確認しました。"},
      {"call_in_confirmation", 1, false, 0, false, 0, false, "着信で[user01]が確認しました。"},
      {"direct_during_its_call_stays", 1, false, 1, true, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_ = {};
    NSTK* e = c.direct ? DirectEntry(0, "0312345678") : NetEntry(c.net, 0, 1);
    KorvChain* chain = &st_->dm_stack;
    if (c.restacked) {
      ChainSeek(e, &st_->dm_stack);
      ChainUnlink(&st_->dm_stack);
      --st_->dm_nstkcnt;
      e->ns_status = kNsRestack;
      InsertRequestByPriority(e, &st_->dm_restack);
      ++st_->dm_rnstkcnt;
      chain = &st_->dm_restack;
    }
    const int n = st_->dm_nstkcnt + st_->dm_rnstkcnt + st_->dm_mnstkcnt;
    const int id = e->NSTKID;
    const int seq = e->ns_seq;
    st_->dm_mrb = Result(KORV_MRB_CONFIRM, 0, 0, e);
    st_->dm_mrb.mrb_outcall = c.outcall;
    MrbSetText(st_->dm_mrb, "user01");
    EXPECT_EQ(getm_nstk_delete(*st_), c.wantResult);
    if (*c.line) {
      EXPECT_TRUE(Contains(MsgLog(), c.line));
    }
    EXPECT_EQ(bel_NSTK_search(id, chain) != nullptr, c.stays);
    EXPECT_EQ(Stored(id, seq), c.stays);
    EXPECT_EQ(st_->dm_nstkcnt + st_->dm_rnstkcnt + st_->dm_mnstkcnt, c.stays ? n : n - 1);
    // A call-in confirmation writes no statistics record.
    if (c.outcall == 0) {
      EXPECT_TRUE(seen_.netRecords.empty());
    }
  }
}

TEST_F(Results, ParallelChildConfirmationCountsAtTheParent) {
  NSTK* parent = NetEntry(1, 1, 1);
  parent->ns_parallel = 1;
  parent->ns_parcount = 2;
  std::vector<NSTK*> kids;
  NSTK* prev = parent;
  for (int i = 0; i < 2; ++i) {
    NSTK* k = NetEntry(1, 0, 1);
    k->ns_parallel = 1;
    k->ns_parent = parent;
    k->ns_sibprev = prev;
    prev->ns_sibnext = k;
    prev = k;
    kids.push_back(k);
  }
  parent->ns_parwait = 1;
  for (int i = 0; i < 2; ++i) {
    st_->dm_mrb = Result(KORV_MRB_CONFIRM, 0, 0, kids[i]);
    st_->dm_mrb.mrb_outcall = 1;
    MrbSetText(st_->dm_mrb, "user01");
    EXPECT_EQ(getm_nstk_delete(*st_), 0);
    EXPECT_EQ(parent->ns_parpos, i + 1);
    EXPECT_TRUE(Contains(DbgLog(), std::to_string(i + 1) + "/2 confirmed."));
  }
  EXPECT_EQ(parent->ns_sibnext, nullptr);
  EXPECT_EQ(parent->ns_parwait, 0);
  // The confirmation is logged with the parent's number.
  EXPECT_EQ(Count(MsgLog(), "通知番号[" + std::to_string(parent->NSTKID) + "]"), 2);
  // A parent whose children have ended goes to re-notification when its
  // net ends; it never stays with children of its own.
  EXPECT_EQ(bel_NSTK_search(parent->NSTKID, &st_->dm_stack), parent);
}

TEST_F(Results, TpSuccessIsAConfirmation) {
  pattr* pa = AddPort(1, 1, 2);
  st_->dm_psndcnt = 1;
  NSTK* e = NetEntry(1, 0, 1);
  const int id = e->NSTKID;
  const int seq = e->ns_seq;
  DaemonWrite(1, Result(KORV_MRB_TPTEL, 0, 0, e));
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_TRUE(Contains(MsgLog(), "[user01]が確認しました。"));
  EXPECT_FALSE(Stored(id, seq));
  EXPECT_EQ(st_->dm_nstkcnt, 0);
}

// ---- command return-value actions -------------------------------------------------

TEST_F(Results, CommandReturnValueActions) {
  struct Case {
    int type, rangeType, min, max;
    int retval, timeout;
    bool runs;
  } cases[] = {
      {0, 0, 3, 0, 3, 0, true},  {0, 0, 3, 0, 4, 0, false}, {0, 1, 2, 5, 5, 0, true},
      {0, 1, 2, 5, 6, 0, false}, {1, 0, 3, 0, 4, 0, true},  {1, 1, 2, 5, 1, 0, true},
      {1, 1, 2, 5, 3, 0, false}, {2, 0, 3, 0, 2, 0, true},  {2, 1, 3, 9, 2, 0, false},
      {3, 0, 3, 0, 4, 0, true},  {3, 0, 3, 0, 3, 0, false}, {0, 0, 3, 0, 3, 1, false},
      {4, 0, 0, 0, 0, 1, true},  {4, 0, 0, 0, 0, 0, false},
  };
  pattr* pa = AddPort(1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " range " << c.rangeType << " R "
                                    << c.retval << " timeout " << c.timeout);
    WriteText(Install() / "service/lib/group/cmd1.ini",
              "[Command]\r\nRtnValueType=" + std::to_string(c.rangeType) +
                  "\r\nRtnValueMin=" + std::to_string(c.min) + "\r\nRtnValueMax=" +
                  std::to_string(c.max) + "\r\nActionCnt=2\r\nDoAction_0=1\r\nCommandType_0=" +
                  std::to_string(c.type) +
                  "\r\nCommandLine_0=after.sh ~cmdreturnvalue~\r\nDoAction_1=1\r\n"
                  "CommandType_1=9\r\nCommandLine_1=%dialcmd/-ni 001/0001\r\n");
    seen_ = {};
    NSTK* e = NetEntry(3, 1, 1);
    st_->notifycnt = 1;  // a waited-for command was no longer counted
    KorvMrb m = Result(KORV_MRB_COMMAND, 0, 0, e, 1);
    m.mrb_cmdwait = 1;
    m.mrb_cmdtimeout = c.timeout;
    m.mrb_cmdretval = c.retval;
    DaemonWrite(1, m);
    EXPECT_EQ(Serve(pa), 0);
    EXPECT_EQ(st_->notifycnt, 1);
    if (c.runs) {
      ASSERT_EQ(seen_.shell.size(), 1u);
      EXPECT_EQ(seen_.shell[0],
                "after.sh ~cmdreturnvalue~|" + (c.timeout ? std::string() : std::to_string(c.retval)));
    } else {
      EXPECT_TRUE(seen_.shell.empty());  // and an invalid kind never runs
    }
  }
  const std::string msg = MsgLog();
  EXPECT_TRUE(Contains(msg, "コマンドを実行しました。 戻り値=3")) << msg;
  EXPECT_TRUE(Contains(msg, "コマンドを実行しました。 戻り値=不明(TIMEOUT)"));
  EXPECT_TRUE(Contains(DbgLog(), "getm_syscomd_rtn_action:CommandType Param is Invalid."));
}

// ---- direct notifications -------------------------------------------------------

TEST_F(Results, DirectResultsRepeatRedialOrEnd) {
  struct Step {
    int rcode, result, dialerr;
    bool ends;
    int stage;  // while the entry stays
  };
  struct Case {
    const char* name;
    int media;
    const char* number;
    int redialMax;
    std::vector<Step> steps;
    int finalRetry;  // Retry of the final statistics record
    const char* line;
  } cases[] = {
      // A pager is sent BellRepeat (3) times.
      {"pager_repeats", 1, "0901234", 3,
       {{0, 0, 0, false, 1}, {0, 0, 0, false, 1}, {0, 0, 0, true, 0}}, 2,
       "[0901234]へのポケットベルによる通知が成功しました。"},
      // Any other successful medium ends at once.
      {"mail_success_ends", 2, "to@example.com", 3, {{0, 0, 0, true, 0}}, 0,
       "[to@example.com]へのメールによる通知が成功しました。"},
      // Without a limit dial errors are retried without end.
      {"dial_errors_without_limit", 0, "0311", 0,
       {{-1, 3, 1, false, 5}, {-1, 3, 1, false, 5}, {-1, 3, 1, false, 5}, {-1, 3, 1, false, 5}},
       -1, "(ダイヤルエラー)"},
      {"dial_errors_to_the_limit", 0, "0311", 2, {{-1, 3, 1, false, 5}, {-1, 3, 1, true, 0}}, 0,
       "[0311]への電話による通知が失敗しました。(ダイヤルエラー)"},
      // An entry-ending result ends even with the dial-error flag set.
      {"entry_ending_result", 2, "to@example.com", 3, {{-1, 232, 1, true, 0}}, 0,
       "(通知先に到達できません) 以降の通知を中止します。"},
      {"held_304_without_record", 0, "0311", 3, {{-1, 304, 0, true, 0}}, -1,
       "保留中のため[0311]への電話による通知を行いませんでした。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_ = {};
    st_->setting->ReDialMax = c.redialMax;
    NSTK* e = DirectEntry(c.media, c.number);
    const int id = e->NSTKID;
    const int seq = e->ns_seq;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      st_->dm_mrb = Result(c.media == 2 ? 30 : c.media == 1 ? 2 : 1, s.rcode, s.result, e);
      st_->dm_mrb.mrb_dialerr = s.dialerr;
      EXPECT_EQ(getm_mail_dial(*st_), 0);
      if (s.ends) {
        EXPECT_EQ(bel_NSTK_search(id, &st_->dm_stack), nullptr);
        EXPECT_EQ(st_->dm_mnstkcnt, 0);
        EXPECT_FALSE(Stored(id, seq));
        break;
      }
      ASSERT_EQ(bel_NSTK_search(id, &st_->dm_stack), e);
      EXPECT_EQ(e->ns_stage, s.stage);
      EXPECT_EQ(st_->dm_mrb.mrb_dialerr, 0);
    }
    if (c.finalRetry >= 0) {  // the final record carries the attempts made
      ASSERT_FALSE(seen_.directRecords.empty());
      EXPECT_EQ(seen_.directRecords.back(), std::make_pair(c.finalRetry, 1));
    } else {
      for (auto& r : seen_.directRecords) EXPECT_EQ(r.second, 0);
    }
    EXPECT_TRUE(Contains(MsgLog(), c.line)) << MsgLog();
    if (bel_NSTK_search(id, &st_->dm_stack)) {
      ChainUnlink(&st_->dm_stack);
      bel_NSTK_free(e);
      st_->dm_mnstkcnt = 0;
    }
  }
}

TEST_F(Results, DirectRetryUpToTheMediumRepeatCount) {
  st_->setting->RepeatFAX = 2;
  NSTK* e = DirectEntry(3, "0399");
  const int id = e->NSTKID;
  const int seq = e->ns_seq;
  st_->dm_mrb = Result(31, -1, 4, e);
  EXPECT_EQ(getm_mail_dial(*st_), 0);
  ASSERT_EQ(bel_NSTK_search(id, &st_->dm_stack), e);
  KorNotifyDirectStatus ds{};
  ASSERT_TRUE(KORGetNotifyDirectStatus(id, &ds));
  EXPECT_EQ(ds.Retry, 1);
  EXPECT_EQ(seen_.directRecords, (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_TRUE(Contains(MsgLog(), "[0399]へのFAXによる通知が失敗しました。(モデムがエラーを返しました)"));
  st_->dm_mrb = Result(31, -1, 4, e);
  EXPECT_EQ(getm_mail_dial(*st_), 0);
  EXPECT_EQ(bel_NSTK_search(id, &st_->dm_stack), nullptr);
  EXPECT_FALSE(Stored(id, seq));
  EXPECT_EQ(seen_.directRecords.back(), std::make_pair(1, 1));
}

// ---- statistics records --------------------------------------------------------

TEST_F(Results, OutcomesReachTheStatisticsFiles) {
  // No record hook: the record writer writes the files.
  getm_hooks().netRecord = nullptr;
  getm_hooks().directRecord = nullptr;
  const std::string ini = korv::stats::ServiceIniPath();
  std::snprintf(st_->dm_regini, sizeof st_->dm_regini, "%s", ini.c_str());
  const fs::path folder = Install() / "record";
  fs::create_directories(folder);
  std::string text;
  for (const char* kind : {"notify_Mail", "notify_Tel", "notify_Total"})
    text += std::string("[ROOT\\Setting\\Record\\") + kind + "]\r\nCycleType=3\r\nFolderPath=" +
            folder.string() + "\r\nPrefixName=" + kind + "_\r\n";
  WriteText(ini, text);

  pattr* pa = AddPort(1, 0);
  st_->notifycnt = 1;
  NSTK* e = NetEntry(1, 1, 1);
  DaemonWrite(1, Result(30, 0, 0, e, 1));
  EXPECT_EQ(Serve(pa), 0);
  NSTK* d = DirectEntry(0, "0398765432");
  st_->dm_mrb = Result(1, 0, 0, d);
  EXPECT_EQ(getm_mail_dial(*st_), 0);

  std::map<std::string, std::string> files;
  for (const auto& f : fs::directory_iterator(folder))
    files[f.path().filename().string().substr(0, 9)] =
        korv::codec::TextFromCp932(korv::test::ReadFileBytes(f.path()));
  ASSERT_EQ(files.size(), 3u) << text;
  EXPECT_TRUE(Contains(files["notify_Ma"], "two@example.com")) << files["notify_Ma"];
  EXPECT_TRUE(Contains(files["notify_Ma"], "○"));
  EXPECT_TRUE(Contains(files["notify_Te"], "0398765432")) << files["notify_Te"];
  EXPECT_TRUE(Contains(files["notify_To"], "two@example.com")) << files["notify_To"];
  EXPECT_TRUE(Contains(files["notify_To"], "0398765432"));
}

}  // namespace

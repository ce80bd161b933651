// Line-side events read from a daemon's real pipe, results of mail
// confirmation and of the IP telephone service, and the IP telephone
// service's pipe with a stand-in service in a process of its own.
#include <unistd.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include "fixture.h"
#include "korv/process.h"

namespace lineside_test {
namespace {

// ---- rings and call-ins --------------------------------------------------------

TEST_F(ServiceTest, RingMarksTheLineBusyUntilItsEnd) {
  // The two ports differ in their port type, 2 against 0. That alone decides below whether a ring
  // also sets the send time and raises the count of sending lines.
  pattr* send = AddPort(1, 1, 2);
  pattr* recv = AddPort(2, 2, 0);
  DaemonWrite(1, Block(11, 0, 0, nullptr));
  DaemonWrite(2, Block(11, 0, 0, nullptr));
  EXPECT_EQ(Serve(send), 0);
  EXPECT_EQ(Serve(recv), 0);
  EXPECT_EQ(send->pa_busy, 1);
  EXPECT_NE(send->pa_sendtime, 0);
  EXPECT_EQ(recv->pa_busy, 1);
  // Only the line that can send counts as sending.
  EXPECT_EQ(st_->dm_psndcnt, 1);

  // Type 21 takes back what type 11 set: the busy mark on both lines, and on the sending line also
  // the time and its share of the count, which goes from 1 to 0.
  DaemonWrite(1, Block(21, 0, 0, nullptr));
  DaemonWrite(2, Block(21, 0, 0, nullptr));
  EXPECT_EQ(Serve(send), 0);
  EXPECT_EQ(Serve(recv), 0);
  EXPECT_EQ(send->pa_busy, 0);
  EXPECT_EQ(send->pa_sendtime, 0);
  EXPECT_EQ(recv->pa_busy, 0);
  EXPECT_EQ(st_->dm_psndcnt, 0);
}

// One call-in block and the log text it must lead to. In the table, rcode 0 is an accepted call
// and 1 a refused one, while 2 and 5 write nothing to the operation log.
struct CallinCase {
  int rcode;
  const char* caller;
  const char* reason;
  const char* line;  // expected operation-log line, "" none
};

TEST_F(ServiceTest, CallinLinesNameTheCallerOrTheReason) {
  // With a caller the line shows the number and puts the reason as it came into the brackets.
  // Without one, the reason is turned into words; HX, H and MP share the same words, and an
  // unknown one such as XY is shown as it is. With neither there are no brackets at all, which the
  // \r right after the sentence proves.
  const CallinCase cases[] = {
      {0, "0311112222", "", "回線[0312345678][受付] 着信を受け付けました。 0311112222()"},
      {1, "0311112222", "HP", "回線[0312345678][受付] 着信を拒否しました。 0311112222(HP)"},
      {0, "", "HP", "回線[0312345678][受付] 着信を受け付けました。 (非通知)"},
      {0, "", "HO", "着信を受け付けました。 (表示圏外)"},
      {0, "", "HC", "着信を受け付けました。 (公衆電話)"},
      {0, "", "HS", "着信を受け付けました。 (サービス競合)"},
      {0, "", "HX", "着信を受け付けました。 (通知なし)"},
      {0, "", "H", "着信を受け付けました。 (通知なし)"},
      {0, "", "MP", "着信を受け付けました。 (通知なし)"},
      {0, "", "XY", "着信を受け付けました。 (XY)"},
      {0, "", "", "回線[0312345678][受付] 着信を受け付けました。\r"},
      {2, "0311112222", "", ""},
      {5, "", "HP", ""},
  };
  pattr* pa = AddPort(1, 1);
  std::snprintf(pa->pa_linenumber, sizeof pa->pa_linenumber, "0312345678");
  std::snprintf(pa->pa_linename, sizeof pa->pa_linename, "受付");  // in-process text
  for (const CallinCase& c : cases) {
    SCOPED_TRACE(std::string(c.caller) + "/" + c.reason + "/" + std::to_string(c.rcode));
    KorvMrb m = Block(38, c.rcode, 0, nullptr);
    (void)korv::records::SetFieldText(m.mrb_text.callin.caller, c.caller);
    (void)korv::records::SetFieldText(m.mrb_text.callin.reason, c.reason);
    // The log keeps growing over the cases, so the text before the call is remembered and only
    // what this block added is compared. Otherwise a line from an earlier case could satisfy a
    // later one.
    const std::string before = MsgLog();
    DaemonWrite(1, m);
    EXPECT_EQ(Serve(pa), 0);
    const std::string added = MsgLog().substr(before.size());
    if (c.line[0] == '\0') {
      EXPECT_EQ(added, "");
    } else {
      EXPECT_TRUE(Contains(added, c.line)) << added;
    }
  }
  // A call-in block changes nothing of the line's state.
  EXPECT_EQ(pa->pa_busy, 0);
  EXPECT_EQ(st_->dm_psndcnt, 0);
}

TEST_F(ServiceTest, CallinWithoutLineNameShowsTheDevice) {
  // No line name is set on this port, so the second bracket falls back to the device name, which
  // AddPort built from port number 3 as COM3.
  pattr* pa = AddPort(1, 3);
  std::snprintf(pa->pa_linenumber, sizeof pa->pa_linenumber, "0399");
  KorvMrb m = Block(38, 0, 0, nullptr);
  korv::test::PutField(m.mrb_text.callin.caller, "0311");
  DaemonWrite(1, m);
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_TRUE(Contains(MsgLog(), "回線[0399][COM3] 着信を受け付けました。 0311()")) << MsgLog();
}

// ---- script ends ---------------------------------------------------------------

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  // The search goes on one character after the last match, so overlapping matches would be counted
  // too.
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST_F(ServiceTest, ScriptEndFreesTheLineEchoesTheCountThenEvaluates) {
  // The modem type decides how the script end is seen by the evaluation: type 0 turns block type
  // 10 into 1, types 2 and 4 turn it into 34. The daemon still gets its echo with type 10.
  struct Case {
    int modemType;
    int evaluatedAs;  // block type the evaluation sees
  } cases[] = {{0, 1}, {2, 34}, {4, 34}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modemType);
    // The daemon number is derived from the modem type, giving 1, 3 and 5, so each case has its
    // own port and pipe while all three use COM1.
    pattr* pa = AddPort(c.modemType + 1, 1, 1, c.modemType);
    pa->pa_busy = 1;
    pa->pa_sendtime = 99;
    st_->dm_psndcnt = 1;
    NSTK* e = NetEntry(0);
    // The number is kept because the evaluation may take the entry out of the chain. After Serve
    // the entry is looked up again by this number, and e is not used any more.
    const int id = e->NSTKID;
    const int evaluated = CountOf(DbgLog(), "getm_notify_error1:");
    KorvMrb m = Block(10, 0, 0, e);
    m.mrb_outcall = 1;
    DaemonWrite(pa->pa_number, m);
    EXPECT_EQ(Serve(pa), 0);
    EXPECT_EQ(pa->pa_busy, 0);
    EXPECT_EQ(pa->pa_sendtime, 0);
    EXPECT_EQ(pa->pa_lastnstkid, id);
    EXPECT_EQ(pa->pa_numberinuse[0], '\0');
    EXPECT_EQ(st_->dm_psndcnt, 0);
    KorvMrb echo{};
    ASSERT_TRUE(DaemonRead(pa->pa_number, echo));
    EXPECT_EQ(echo.mrb_type, 10);
    EXPECT_EQ(echo.mrb_nstkid, id);
    // The echo tells the daemon how many entries are still open, which is the main chain and the
    // re-stack chain taken together.
    EXPECT_EQ(echo.mrb_nstkrealcnt, st_->dm_nstkcnt + st_->dm_rnstkcnt);
    EXPECT_EQ(CountOf(DbgLog(), "getm_notify_error1:"), evaluated + 1);
    EXPECT_EQ(st_->dm_mrb.mrb_type, c.evaluatedAs);
    // Whether the entry survives the evaluation is not fixed here. If it does, it must no longer
    // be tied to a port, so the 1 set by NetEntry has to be back at 0.
    if (NSTK* still = bel_NSTK_search(id, &st_->dm_stack)) {
      EXPECT_EQ(still->ns_port, 0);
    }
  }
}

TEST_F(ServiceTest, ScriptEndLookupDependsOnTheResult) {
  pattr* pa = AddPort(1, 1);
  NSTK* restacked = NetEntry(0, &st_->dm_restack, kNsRestack);
  // Sends one script end and returns what the reception made of it. Result, entry number and the
  // outgoing-call flag are the three values that choose the path, so they are the parameters.
  auto send = [&](int result, int nstkid, int outcall) {
    KorvMrb m = Block(10, 0, result, nullptr);
    m.mrb_nstkid = nstkid;
    m.mrb_outcall = outcall;
    MrbSetText(m, "0311112222");
    // Handling a script end lowers the count of sending lines, so it is set to 1 again before each
    // block.
    st_->dm_psndcnt = 1;
    DaemonWrite(1, m);
    const int r = Serve(pa);
    EXPECT_TRUE(DaemonRead(1, m));  // every script end is echoed first
    return r;
  };
  // Result 0 for an entry no longer in the main chain: ignored.
  EXPECT_EQ(send(0, restacked->NSTKID, 1), 0);
  // The port is still the 1 from NetEntry, which shows that the entry in the re-stack chain was
  // not touched: with result 0 only the main chain is searched.
  EXPECT_EQ(restacked->ns_port, 1);
  EXPECT_EQ(CountOf(DbgLog(), "getm_notify_error1:"), 0);

  // A failed call finds it in the re-stack chain and evaluates it.
  EXPECT_EQ(send(101, restacked->NSTKID, 1), 0);
  EXPECT_EQ(CountOf(DbgLog(), "getm_notify_error1:"), 1);

  // A failed call whose entry is found nowhere is an error.
  EXPECT_EQ(send(101, 4242, 1), -1);
  EXPECT_TRUE(Contains(DbgLog(), "getm_script_end:NSTK not found."));

  // A call-in script that failed is only reported.
  EXPECT_EQ(send(101, 0, 0), 0);
  EXPECT_TRUE(Contains(DbgLog(), "getm_notify_error2:mrb_result=101"));
  EXPECT_EQ(CountOf(DbgLog(), "getm_notify_error1:"), 1);
}

TEST_F(ServiceTest, ScriptEndOfADirectCallGoesToTheDirectResult) {
  pattr* pa = AddPort(1, 1);
  KorvMrb m = Block(10, 0, 0, nullptr);
  // No entry 555 is in any chain. The direct flag must therefore be looked at before the search,
  // or this block would end like any other script end without an entry.
  m.mrb_nstkid = 555;
  m.mrb_outcall = 1;
  m.mrb_direct = 1;
  st_->dm_psndcnt = 1;
  DaemonWrite(1, m);
  Serve(pa);
  // The flag is taken back in the shared block once the direct result has been handled, so it does
  // not stay set in dm_mrb.
  EXPECT_EQ(st_->dm_mrb.mrb_direct, 0);
  EXPECT_TRUE(Contains(DbgLog(), "getm_mail_dial")) << DbgLog();
  EXPECT_EQ(CountOf(DbgLog(), "getm_notify_error1:"), 0);
}

TEST_F(ServiceTest, ScriptEndOfACancelledEntryRemovesIt) {
  pattr* pa = AddPort(1, 1);
  NSTK* e = NetEntry(0);
  e->ns_cancelled = 1;
  // Both numbers are copied first, because the entry is removed during Serve and e must not be
  // read afterwards.
  const int id = e->NSTKID, seq = e->ns_seq;
  KorvMrb m = Block(10, 0, 0, e);
  m.mrb_outcall = 1;
  st_->dm_psndcnt = 1;
  DaemonWrite(1, m);
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_EQ(bel_NSTK_search(id, &st_->dm_stack), nullptr);
  // Removal has to reach the stored information as well as the chain. If the store kept it, the
  // entry could be found again at a later start.
  EXPECT_FALSE(Stored(id, seq));
  EXPECT_EQ(st_->dm_nstkcnt, 0);
}

TEST_F(ServiceTest, ScriptEndOfALinelessDaemonCountsNotifications) {
  // Port number 0 makes this the daemon without a line. Its script end lowers notifycnt, here from
  // 1 to 0, and not the count of sending lines.
  pattr* pa = AddPort(1, 0);
  st_->notifycnt = 1;
  KorvMrb m = Block(10, 0, 0, nullptr);
  DaemonWrite(1, m);
  EXPECT_EQ(Serve(pa), 0);
  EXPECT_EQ(st_->notifycnt, 0);
  // The daemon without a line gets no echo.
  EXPECT_FALSE(DaemonRead(1, m, 200));
}

// ---- fax requests ---------------------------------------------------------------

TEST_F(ServiceTest, FaxRequestBecomesAStoredDirectEntry) {
  // The second case has a medium the fax path does not know. It is named in the debug log but the
  // entry is stacked all the same, so both requests raise dm_mnstkcnt.
  struct Case {
    int media;
    const char* debugLine;
  } cases[] = {{KOR_MEDIA_FAX, "getm_fax_stack:dialno=[0355556666], file=[fax.tif]"},
               {KOR_MEDIA_TEL, "getm_fax_stack:dwMedia=0 Unknown MediaType."}};
  pattr* pa = AddPort(1, 1);
  for (const Case& c : cases) {
    KorvMrb m = Block(15, 0, 0, nullptr);
    m.mrb_dest.direct.Media = c.media;
    korv::test::PutField(m.mrb_dest.direct.u.Fax.Number, "0355556666");
    m.mrb_addinfo = 1;
    m.mrb_direct = 1;
    m.mrb_value3 = 2;
    m.mrb_value4 = 3;
    korv::test::PutField(m.mrb_notifyinfo.FaxFile, "fax.tif");
    const int before = st_->dm_mnstkcnt;
    DaemonWrite(1, m);
    EXPECT_EQ(Serve(pa), 0);
    EXPECT_TRUE(Contains(DbgLog(), c.debugLine)) << DbgLog();
    EXPECT_EQ(st_->dm_mnstkcnt, before + 1);
  }
  int n = 0;
  // ChainFirst and ChainNext move a position kept in the chain itself, so nothing in the loop body
  // may walk dm_stack as well.
  for (auto* e = static_cast<NSTK*>(ChainFirst(&st_->dm_stack)); e;
       e = static_cast<NSTK*>(ChainNext(&st_->dm_stack)), ++n) {
    EXPECT_EQ(e->ns_status, kNsDirect);
    EXPECT_EQ(e->ns_notifyid, -1);
    EXPECT_EQ(e->ns_spectime, -1);
    EXPECT_EQ(e->ap, 3);
    EXPECT_EQ(e->ns_value3, 2);
    // The request is read back from the store and not from memory, to prove that the number and
    // the fax file were saved under the entry's own number.
    KorNotifyDirect d{};
    ASSERT_TRUE(KORGetNotifyDirectNumber(e->NSTKID, &d));
    EXPECT_EQ(korv::records::FieldText(d.u.Fax.Number), "0355556666");
    auto c = std::make_unique<KorNotifyContents>();
    ASSERT_TRUE(KORGetNotifyAddInfo(e->NSTKID, c.get()));
    EXPECT_EQ(korv::records::FieldText(c->FaxFile), "fax.tif");
  }
  EXPECT_EQ(n, 2);
}

TEST_F(ServiceTest, FaxRequestThatCannotBeStoredLeavesNothing) {
  // A folder in place of the next entry's info file: the entry gets its
  // number, then its store fails.
  const int next = KORGetCurrentNotifyNumber() + 1;
  const fs::path blocker = Install() / "service" / "NoticeInfo" / ("ni" + std::to_string(next) + ".dat");
  // The inner folder x makes the blocking folder non-empty, so a plain delete of that path cannot
  // clear the way for the info file.
  fs::create_directories(blocker / "x");
  pattr* pa = AddPort(1, 1);
  KorvMrb m = Block(15, 0, 0, nullptr);
  m.mrb_dest.direct.Media = KOR_MEDIA_FAX;
  korv::test::PutField(m.mrb_dest.direct.u.Fax.Number, "0355");
  m.mrb_addinfo = 1;
  DaemonWrite(1, m);
  EXPECT_EQ(Serve(pa), -1);
  // The number is used up even though the entry failed. It is not given out again, and the chain
  // and the count stay as they were before the request.
  EXPECT_EQ(KORGetCurrentNotifyNumber(), next);
  EXPECT_EQ(ChainFirst(&st_->dm_stack), nullptr);
  EXPECT_EQ(st_->dm_mnstkcnt, 0);
  EXPECT_TRUE(Contains(MsgLog(), "FAX要求[0355]を受け付けられませんでした。")) << MsgLog();
  EXPECT_TRUE(Contains(DbgLog(), "getm_fax_stack:KORSaveNotify")) << DbgLog();
  // Nothing of the entry is found by the recovery at the next start.
  fs::remove_all(blocker);
  // The failed entry's sequence number is not known to the test, so the first ten are tried, and
  // none may lead to stored information.
  for (int id = 0; id < 10; ++id) EXPECT_FALSE(Stored(next, id)) << id;
}

// ---- confirmation of everything -------------------------------------------------

TEST_F(ServiceTest, ConfirmAllConfirmsOnlyWholeNetEntries) {
  pattr* pa = AddPort(1, 1);
  NSTK* a = NetEntry(0);
  NSTK* b = NetEntry(0);
  NSTK* r = NetEntry(0, &st_->dm_restack, kNsRestack);
  NSTK* grouped = NetEntry(0);
  grouped->ns_groupno = 2;
  NSTK* direct = NetEntry(0, nullptr, kNsDirect);
  NSTK* child = NetEntry(0);
  child->ns_parent = a;  // a child of a parallel notification
  NSTK* waiting = NetEntry(0, &st_->dm_linewait);
  // The numbers are copied before the block is sent, since confirmed entries are gone afterwards
  // and their pointers must not be used. The first list covers the main, re-stack and line-wait
  // chains; the second holds what must stay: a grouped entry, a direct one and a child.
  const int ids[] = {a->NSTKID, b->NSTKID, r->NSTKID, waiting->NSTKID};
  const int kept[] = {grouped->NSTKID, direct->NSTKID, child->NSTKID};

  DaemonWrite(1, Block(25, 0, 0, nullptr));
  EXPECT_EQ(Serve(pa), 0);
  for (int id : ids) {
    SCOPED_TRACE(id);
    for (KorvChain* c : {&st_->dm_stack, &st_->dm_restack, &st_->dm_linewait})
      EXPECT_EQ(bel_NSTK_search(id, c), nullptr);
  }
  for (int id : kept) EXPECT_NE(bel_NSTK_search(id, &st_->dm_stack), nullptr) << id;
  // The child's parent is gone: cut the link before the chains are cleared.
  if (NSTK* c = bel_NSTK_search(kept[2], &st_->dm_stack)) c->ns_parent = nullptr;
}

// ---- mail confirmation -----------------------------------------------------------

TEST_F(ServiceTest, MailConfirmationLines) {
  // A confirmation is written with its address, and with the second text after a slash when there
  // is one. A non-zero rcode means the check itself failed, a non-zero result that no confirmation
  // was obtained.
  struct Case {
    int rcode, result;
    const char* first;
    const char* second;
    const char* line;
  } cases[] = {
      {0, 0, "two@example.com", "", "メールが確認されました。[two@example.com]"},
      {0, 0, "two@example.com", "web", "メールが確認されました。[two@example.com/web]"},
      {1, 0, "x", "", "メール確認を行えませんでした。"},
      {0, 5, "x", "", "(メールの確認が得られませんでした)"},
  };
  pattr* pa = AddPort(1, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Waiting in the re-stack chain counts as well as in the main chain.
    NSTK* e = NetEntry(2, c.rcode ? &st_->dm_restack : nullptr, c.rcode ? kNsRestack : kNsNet);
    // Item 2 is the mail entry of user02 in net 0001. The two texts travel in the caller and
    // reason fields of a call-in block, which this block type uses for other contents.
    KorvMrb m = Block(41, c.rcode, c.result, e, 2);
    (void)korv::records::SetFieldText(m.mrb_text.callin.caller, c.first);
    (void)korv::records::SetFieldText(m.mrb_text.callin.reason, c.second);
    const std::string before = MsgLog();
    DaemonWrite(1, m);
    EXPECT_EQ(Serve(pa), 0);
    const std::string added = MsgLog().substr(before.size());
    char head[64];
    std::snprintf(head, sizeof head, "通知番号[%d] 001,0001,****", e->NSTKID);
    EXPECT_TRUE(Contains(added, head)) << added;
    EXPECT_TRUE(Contains(added, c.line)) << added;
  }
}

TEST_F(ServiceTest, ResultsForMissingEntriesOrItemsAreDropped) {
  pattr* pa = AddPort(1, 1);
  // The block names entry 777, which is in no chain. The start line is logged before the search,
  // so the debug log shows the number even when the result is dropped.
  KorvMrb m = Block(41, 0, 0, nullptr);
  m.mrb_nstkid = 777;
  DaemonWrite(1, m);
  EXPECT_EQ(Serve(pa), -1);
  EXPECT_TRUE(Contains(DbgLog(), "getm_sysmlconf:started.id=<777>"));
  EXPECT_TRUE(Contains(DbgLog(), "getm_sysmlconf:NSTK not found."));

  NSTK* e = NetEntry(7);
  m = Block(41, 0, 0, e, 7);  // the net has no item 7
  DaemonWrite(1, m);
  EXPECT_EQ(Serve(pa), -1);
  EXPECT_TRUE(Contains(DbgLog(), "getm_sysmlconf:KORGetGroupEntryN() error."));
  // The entry stays on the chain because its result could not be matched to an item, but it was
  // found, and its port has already been given back.
  EXPECT_EQ(bel_NSTK_search(e->NSTKID, &st_->dm_stack), e);
  EXPECT_EQ(e->ns_port, 0);
}

// ---- the IP telephone service's pipe -----------------------------------------------

class IpTelLink : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    st_->dm_pipe_iptel = KORCreatePipe(KORV_MRB_IPTEL_PIPE_NAME, KORV_MRB_SIZE, 0, nullptr);
    ASSERT_GE(st_->dm_pipe_iptel, 0);
  }
  void TearDown() override {
    KORClosePipe(st_->dm_pipe_iptel);
    st_->dm_pipe_iptel = -1;
    if (svc_) svc_->Terminate(2000);
    ServiceTest::TearDown();
  }
  // Starts the stand-in service with its blocks; waits until it has written
  // them all and the first is there.
  void Start(const std::vector<std::string>& blocks) {
    std::vector<std::string> argv{korv::test::BuiltProgram("lineside_ipphonedouble").string()};
    argv.insert(argv.end(), blocks.begin(), blocks.end());
    const std::filesystem::path written = Install() / "iptel.written";
    std::filesystem::remove(written);
    korv::SpawnOptions opt;
    opt.env = {{"KORV_DOUBLE_WRITTEN", written.string()}};
    korv::SpawnError err;
    svc_ = korv::Process::Spawn(argv, opt, &err);
    // A failed ASSERT leaves this helper only; the test that called it goes on with its next line.
    ASSERT_TRUE(svc_) << err.Message();
    // The connection is taken by the select; then the first block arrives.
    ASSERT_TRUE(WaitReady(30000));
    // The first wait only proves that something can be read. The second makes sure that the whole
    // burst has been written, so one call of beldgetiptel can meet all of it.
    ASSERT_TRUE(korv::test::WaitFor([&] { return std::filesystem::exists(written); }, std::chrono::seconds(30)));
  }
  bool WaitReady(int ms) {
    // Waits in steps of 50 ms up to the given time, so 30000 ms is at most 600 selects. The sets
    // are filled anew in each step because a select changes them.
    for (int waited = 0; waited < ms; waited += 50) {
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(st_->dm_pipe_iptel, &set);
      timeval tv{0, 50000};
      if (KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) == 1) {
        return true;
      }
    }
    return false;
  }
  std::string Id(const NSTK* e) { return std::to_string(e->NSTKID); }
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(IpTelLink, ABurstOfResultsIsHandledInOneCall) {
  NSTK* tel = NetEntry(0);
  tel->ns_port = 99;
  NSTK* grp = NetEntry(1);
  grp->ns_port = 99;
  // Two results are expected, and each lowers this count by one. The reading ends at 0, so a lower
  // start value would leave the second block unread.
  st_->ipptel_notifycnt = 2;
  Start({"43:0:0:" + Id(tel) + ":0", "44:0:0:" + Id(grp) + ":1"});
  EXPECT_EQ(beldgetiptel(*st_), 0) << DbgLog();
  EXPECT_EQ(st_->ipptel_notifycnt, 0);
  EXPECT_TRUE(Contains(DbgLog(), "getm_iptel:started.id=<" + Id(tel) + ">")) << DbgLog();
  EXPECT_TRUE(Contains(DbgLog(), "getm_sysiptelgroup:started.id=<" + Id(grp) + ">")) << DbgLog();
  EXPECT_TRUE(Contains(DbgLog(), "beldgetiptel: ipptel notifycnt=0"));
  EXPECT_EQ(getm_current_port(), nullptr);
}

TEST_F(IpTelLink, StatusResultsAndEchoesWriteTheirLinesOnly) {
  st_->ipptel_notifycnt = 1;  // keeps the reading going over the burst
  // Types 50, 51 and 52 write their lines in this order, with rcode 1 of type 50 for the failed
  // registration. Type 7 is accepted quietly with result 218, whereas result 5 is fatal in the
  // next test. The script end comes last because it ends the reading.
  Start({"50:0:0:0:0", "50:1:0:0:0", "51:0:0:0:0", "52:0:0:0:0", "7:0:218:0:0", "10:0:0:0:0"});
  EXPECT_EQ(beldgetiptel(*st_), 0) << DbgLog();
  EXPECT_EQ(st_->dm_fatal, 0);
  const std::string msg = MsgLog();
  const size_t a = msg.find("IP電話サービスがSIPサーバーに登録しました。");
  const size_t b = msg.find("IP電話サービスがSIPサーバーに登録できませんでした。");
  const size_t c = msg.find("IP電話サービスのSIPサーバーとの通信が回復しました。");
  const size_t d = msg.find("IP電話サービスのSIPサーバーへの登録が解除されました。");
  ASSERT_NE(a, std::string::npos) << msg;
  ASSERT_NE(d, std::string::npos) << msg;
  // A sentence that was not found has the position npos, the largest value. If b or c were absent,
  // the comparison with the one after it would fail, so checking a and d for npos is enough.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  // The script end of the service lowered its count and ended the burst.
  EXPECT_EQ(st_->ipptel_notifycnt, 0);
  EXPECT_TRUE(Contains(DbgLog(), "getm_script_end:started."));
}

TEST_F(IpTelLink, UnknownTypesAndBrokenBlocksAreFatal) {
  Start({"7:0:5:0:0"});
  EXPECT_EQ(beldgetiptel(*st_), -1);
  EXPECT_EQ(st_->dm_fatal, 1);
  EXPECT_TRUE(Contains(DbgLog(), "beldgetiptel:Invalid mrb_type. type=7"));

  st_->dm_fatal = 0;
  svc_->Terminate(2000);
  svc_.reset();
  KORClosePipe(st_->dm_pipe_iptel);
  st_->dm_pipe_iptel = KORCreatePipe(KORV_MRB_IPTEL_PIPE_NAME, KORV_MRB_SIZE, 0, nullptr);
  Start({"short"});
  EXPECT_EQ(beldgetiptel(*st_), -1);
  EXPECT_EQ(st_->dm_fatal, 1);
  EXPECT_TRUE(Contains(DbgLog(), "beldgetiptel:READ(MRBforIPTEL) error."));
}

TEST_F(IpTelLink, ConfirmationsFromACallReachTheEntries) {
  NSTK* one = NetEntry(0);
  NSTK* two = NetEntry(0);
  NSTK* three = NetEntry(0, &st_->dm_restack, kNsRestack);
  const int idOne = one->NSTKID, idTwo = two->NSTKID, idThree = three->NSTKID;
  st_->ipptel_notifycnt = 1;
  // Type 4 confirms one entry for user01, type 25 then confirms all that are left, including the
  // one in the re-stack chain. The script end lowers the count from 1 to 0 and ends the reading.
  Start({"4:0:0:" + Id(one) + ":0:user01", "25:0:0:0:0:user01", "10:0:0:0:0"});
  beldgetiptel(*st_);
  EXPECT_TRUE(Contains(MsgLog(), "[user01]が確認しました。")) << MsgLog();
  for (int id : {idOne, idTwo, idThree}) {
    EXPECT_EQ(bel_NSTK_search(id, &st_->dm_stack), nullptr) << id;
    EXPECT_EQ(bel_NSTK_search(id, &st_->dm_restack), nullptr) << id;
  }
}

TEST_F(IpTelLink, GroupSuccessWritesTheFinalRecordBeforeEvaluation) {
  NSTK* grp = NetEntry(1);
  st_->ipptel_notifycnt = 1;
  KorvMrb m = Block(44, 0, 0, grp, 1);
  st_->dm_mrb = m;
  EXPECT_EQ(getm_sysiptelgroup(*st_), 0) << DbgLog();
  EXPECT_EQ(st_->ipptel_notifycnt, 0);
  // The hook of the fixture noted one record, with final set to 1. The list is compared as a
  // whole, so a second record or a different flag would fail.
  EXPECT_EQ(netRecords_, std::vector<int>{1});
  char line[160];
  std::snprintf(line, sizeof line, "通知番号[%d] 001,0001,**** IP電話グループへの通知が成功しました。", grp->NSTKID);
  EXPECT_TRUE(Contains(MsgLog(), line)) << MsgLog();

  NSTK* im = NetEntry(1);
  st_->dm_mrb = Block(46, 3, 0, im, 1);
  // rcode 3 makes this a failed group result. It is still handled and returns 0, but the list of
  // records must not grow.
  EXPECT_EQ(getm_sysimgroup(*st_), 0);
  EXPECT_EQ(netRecords_, std::vector<int>{1});  // a failure writes no final record
  EXPECT_FALSE(Contains(MsgLog(), "SIPインスタントメッセージグループへの通知が成功しました。"));
}

}  // namespace
}  // namespace lineside_test

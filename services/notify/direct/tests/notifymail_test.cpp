// Direct and indirect entries through the dispatch to line-daemon doubles
// on the real request pipes: where each medium goes, and every reason for
// which an entry is deleted instead of sent.
#include <functional>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"

#include "direct_fixture.h"
#include "korv/test/nondefault.h"

namespace directtest {
namespace {

// These tests store entries, run them through notify_mail or a whole dispatch cycle, and compare
// what the daemon doubles read with the message log, the store and the chains. Everything works on
// the shared state st, so lines, holds and hooks are set before the entry is sent. A direct call
// to notify_mail gives 0 for a sent entry, 1 for one dropped or moved to the line wait, and -1 for
// an error. With one voice line, double 1 is that line and double 2 takes the media without a
// line; with no voice line, those media go to double 1.
class DirectMail : public DirectFixture {};

// The structure starts zeroed, so whatever fill leaves alone is zero or empty. Without fill the
// result is a bare medium number, as the unknown-medium case needs.
KorNotifyDirect Direct(int media, std::function<void(KorNotifyDirect&)> fill = {}) {
  KorNotifyDirect d{};
  d.Media = media;
  if (fill) fill(d);
  return d;
}

struct SendCase {
  const char* name;
  // Takes the fixture as an argument because the table is built once while the loop renews the
  // state for each case; the entry must be stored in the new state.
  std::function<NSTK*(DirectMail&)> make;
  int daemon;             // 0: the IP telephone service
  int type;
  int nsStatus;           // mrb_ns_status
  const char* dialno;     // destination as logged
  const char* who;        // user or destination named by the operation message
  int message;            // 520 user media, 529 other media, 512 voice-mail request
  int medium;             // medium name of the message
};

TEST_F(DirectMail, EachMediumGoesWhereItsTableSays) {
  const std::vector<SendCase> cases = {
      {"DirectTelephoneOnVoiceLine",
       [](DirectMail& t) {
         return t.StoreDirect(Direct(0, [](auto& d) { korv::test::PutField(d.u.Tel.Number, "0312345678"); }));
       },
       1, KORV_MRB_TEL, KORV_MRB_DEST_DIRECT, "0312345678", "0312345678", 520, 4008},
      {"DirectIpTelephoneToIpService",
       [](DirectMail& t) {
         return t.StoreDirect(Direct(0, [](auto& d) {
           korv::test::PutField(d.u.Tel.Number, "5001");
           // Media is 0 here as in the case before; TelType 2 is what turns the block into
           // KORV_MRB_IPTEL and sends it to double 0 instead of the voice line.
           d.u.Tel.TelType = 2;
         }));
       },
       0, KORV_MRB_IPTEL, KORV_MRB_DEST_DIRECT, "5001", "5001", 520, 4008},
      {"IndirectMailToEveryAddress", [](DirectMail& t) { return t.StoreIndirect("hanako", 2, 5); }, 2,
       KORV_MRB_MAIL, KORV_MRB_DEST_INDIRECT, "hanako@example.com,hanako@example.net", "hanako", 520, 4002},
      {"IndirectMailOneAddress", [](DirectMail& t) { return t.StoreIndirect("hanako", 2, 2); }, 2, KORV_MRB_MAIL,
       KORV_MRB_DEST_INDIRECT, "hanako@example.net", "hanako", 520, 4002},
      {"IndirectTelephoneOutOfRangeIndexTakesFirstNumber",
       [](DirectMail& t) { return t.StoreIndirect("taro", 0, 9); }, 1, KORV_MRB_TEL, KORV_MRB_DEST_INDIRECT,
       "03-1111-2222", "taro", 520, 4008},
      {"CatcherSecondTextOnlyGoesWithoutLine",
       [](DirectMail& t) { return t.StoreCatcher("", "10.1.2.3"); },
       2, KORV_MRB_MSGCATCHER, KORV_MRB_DEST_DIRECT, "10.1.2.3", "10.1.2.3", 520, 4004},
      {"DirectCommand",
       [](DirectMail& t) {
         // The destination is logged as the fixed word COMMAND, not as the command text, and
         // message 529 names only the medium.
         return t.StoreDirect(Direct(256, [](auto& d) { korv::test::PutField(d.u.Command.Text, "true"); }));
       },
       2, KORV_MRB_COMMAND, KORV_MRB_DEST_DIRECT, "COMMAND", "", 529, 4005},
      {"IndirectAgentNamesTheUserInTheBlock", [](DirectMail& t) { return t.StoreIndirect("hanako", 7, 0); }, 2,
       KORV_MRB_AGENT, KORV_MRB_DEST_INDIRECT, "", "hanako", 520, 4002},
      {"VoiceMailRequestTelephone", [](DirectMail& t) { return t.StoreIndirect("taro", 0, 2, kNsVoiceMail); }, 1,
       KORV_MRB_TEL, KORV_MRB_DEST_INDIRECT, "0333334444", "", 512, 0},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so each round first ends that state and then
    // builds a new one. Counters, chains and logs start empty, which the exact counts below rely
    // on.
    TearDown();
    SetUp();
    Lines({PortSpec{}});
    if (c.daemon == 0) StartDaemon(0);
    NSTK* e = c.make(*this);
    const int n = e->NSTKID;
    dmain_dispatch_cycle(*st);
    auto blocks = Blocks(c.daemon, 1);
    // Must stop the test on failure, since the checks below index blocks[0].
    ASSERT_EQ(blocks.size(), 1u) << DebugLog();
    EXPECT_EQ(blocks[0].mrb_type, c.type);
    EXPECT_EQ(blocks[0].mrb_ns_status, c.nsStatus);
    EXPECT_EQ(blocks[0].mrb_nstkid, n);
    EXPECT_EQ(blocks[0].mrb_arg, MrbAttemptStamp(0, 0));  // the first attempt
    // The destination is read as the indirect form only when the status says so. For the agent
    // case this is where the user shows up, because its logged destination is empty.
    if (c.nsStatus == KORV_MRB_DEST_INDIRECT) {
      KorNotifyIndirect in{};
      IndirectFromWire(blocks[0].mrb_dest.indirect, in);
      EXPECT_TRUE(korv::records::FieldText(in.UserId) == "hanako" || korv::records::FieldText(in.UserId) == "taro") << korv::records::FieldText(in.UserId);
    }
    // The closing bracket makes the match exact: an empty destination must appear as [] and a
    // single address must not pass for a longer list.
    EXPECT_NE(DebugLog().find(std::string("notify_mail:ns_mailno=0, dialno =[") + c.dialno + "]"), std::string::npos);
    // Still pending, waiting for its result, marked as notified once.
    ASSERT_TRUE(InChain(&st->dm_stack, e));
    EXPECT_EQ(e->ns_notified, 1);
    // The entry keeps the number of the double it went to, except that the IP telephone service is
    // recorded as 99.
    EXPECT_EQ(e->ns_port, c.daemon == 0 ? 99 : c.daemon);
    EXPECT_TRUE(Stored(n, e->ns_seq));
    const std::string medium = MessageText(c.medium);
    const std::string expected = c.message == 512   ? Msg(512, n)
                                 : c.message == 520 ? Msg(520, n, c.who, medium.c_str())
                                                    : Msg(529, n, medium.c_str());
    EXPECT_TRUE(HasMessage(expected)) << MessageLog();
    // Each route has its own count of sends in progress: voice lines, the IP telephone service,
    // and the media without a line.
    if (c.daemon == 1) {
      EXPECT_EQ(st->dm_psndcnt, 1);
    } else if (c.daemon == 0) {
      EXPECT_EQ(st->ipptel_notifycnt, 1);
    } else {
      EXPECT_EQ(st->notifycnt, 1);
    }
  }
}

TEST_F(DirectMail, NotificationMessagesNameUserOrDestinationAndMedium) {
  Lines({PortSpec{}});
  NSTK* a = StoreIndirect("hanako", 2, 0);
  NSTK* b = StoreDirect(Direct(256, [](auto& d) { korv::test::PutField(d.u.Command.Text, "true"); }));
  ASSERT_EQ(notify_mail(*st, a), 0);
  // No answer arrives in this test, so the count is cleared by hand and the next send starts with
  // none in progress.
  st->notifycnt = 0;
  ASSERT_EQ(notify_mail(*st, b), 0);
  EXPECT_TRUE(HasMessage(Msg(520, a->NSTKID, "hanako", MessageText(4002).c_str())));
  EXPECT_TRUE(HasMessage(Msg(529, b->NSTKID, MessageText(4005).c_str())));
  // A later notification of the same entry says it is resumed.
  a->ns_port = 0;
  // Only the port and this count are reset. The entry keeps the other marks of its first send, and
  // message 521 is expected in place of 520.
  st->notifycnt = 0;
  ASSERT_EQ(notify_mail(*st, a), 0);
  EXPECT_TRUE(HasMessage(Msg(521, a->NSTKID, "hanako", MessageText(4002).c_str())));
  // Three blocks are asked for: the mail entry went out twice and the command once.
  Blocks(2, 3);
}

struct DropCase {
  const char* name;
  std::function<void(DirectMail&)> setup;
  std::function<NSTK*(DirectMail&)> make;
  // Built after the call, because the number is known only once the entry is stored. It gets a
  // copy of the entry, as the original is gone by then.
  std::function<std::string(int n, const NSTK& e)> message;
};

TEST_F(DirectMail, EntriesThatCannotBeSentAreDeletedWithTheirMessage) {
  const std::vector<DropCase> cases = {
      {"CatcherWithoutAnyDestination",
       {},
       [](DirectMail& t) { return t.StoreCatcher("", ""); },
       [](int n, const NSTK& e) {
         return Msg(545, n, e.nstktime.wYear, e.nstktime.wMonth, e.nstktime.wDay, e.nstktime.wHour,
                    e.nstktime.wMinute, e.nstktime.wSecond);
       }},
      {"UnknownMedium",
       {},
       [](DirectMail& t) { return t.StoreDirect(Direct(4)); },
       [](int n, const NSTK& e) {
         // A medium number without a route ends in the same message as a catcher with two empty
         // destinations; both carry the entry's own time.
         return Msg(545, n, e.nstktime.wYear, e.nstktime.wMonth, e.nstktime.wDay, e.nstktime.wHour,
                    e.nstktime.wMinute, e.nstktime.wSecond);
       }},
      {"DirectSipImGroup",
       {},
       [](DirectMail& t) { return t.StoreDirect(Direct(264)); },
       [](int n, const NSTK&) {
         // The text is written out here, not built from a message number, and its wording differs
         // between the direct and the user-addressed case.
         return "通知番号[" + std::to_string(n) +
                "] SIP-IM グループ(種別 264)は通知ネットの項目としてのみ送れます。直接通知としては送れないため、通知を削除しました";
       }},
      {"IndirectSipImGroup",
       {},
       [](DirectMail& t) { return t.StoreIndirect("hanako", 264, 0); },
       [](int n, const NSTK&) {
         return "通知番号[" + std::to_string(n) +
                "] SIP-IM グループ(種別 264)は通知ネットの項目としてのみ送れます。ユーザ指定の通知としては送れないため、通知を削除しました";
       }},
      {"DirectMediumHeld", [](DirectMail& t) { t.WriteHolds("[Media]\nCommd=1\n"); },
       [](DirectMail& t) {
         return t.StoreDirect(Direct(256, [](auto& d) { korv::test::PutField(d.u.Command.Text, "true"); }));
       },
       [](int n, const NSTK&) { return Msg(575, n, MessageText(4005).c_str()); }},
      {"IndirectUserHeld", [](DirectMail& t) { t.WriteHolds("[User]\nhanako=1\n"); },
       [](DirectMail& t) { return t.StoreIndirect("hanako", 2, 0); },
       [](int n, const NSTK&) { return Msg(574, n, "hanako", MessageText(4002).c_str()); }},
      {"WebWithoutServerPosition",
       {},
       [](DirectMail& t) { return t.StoreDirect(Direct(258)); },
       [](int n, const NSTK&) { return Msg(546, n); }},
      {"UserWithoutThatMedium",
       {},
       [](DirectMail& t) { return t.StoreIndirect("nobody", 1, 0); },
       [](int n, const NSTK&) { return Msg(585, n, "nobody", MessageText(4001).c_str()); }},
      {"OutsideTheUsersTime",
       [](DirectMail& t) {
         // Both the weekday and the holiday hours are closed, so the result does not depend on the
         // day the test runs.
         EXPECT_TRUE(korv::test::OwnGroupFile(t.Inst() / "service/lib/schedule/schgrp.000",
                                              ClosedHours("ScheduleWeekDay") + ClosedHours("ScheduleHoliDay")));
       },
       [](DirectMail& t) { return t.StoreIndirect("hanako", 2, 0); },
       [](int n, const NSTK&) { return Msg(549, n, "hanako", MessageText(4002).c_str()); }},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Lines({PortSpec{}});
    // Cases that need no preparation leave setup empty, and calling an empty std::function would
    // throw.
    if (c.setup) c.setup(*this);
    NSTK* e = c.make(*this);
    // Number, sequence and contents are taken before the call, because notify_mail deletes the
    // entry and e must not be read afterwards.
    const int n = e->NSTKID;
    const int seq = e->ns_seq;
    const NSTK copy = *e;
    EXPECT_EQ(notify_mail(*st, e), 1);
    EXPECT_TRUE(HasMessage(c.message(n, copy))) << MessageLog();
    EXPECT_FALSE(Stored(n, seq));
    EXPECT_TRUE(ChainItems(&st->dm_stack).empty());
    EXPECT_EQ(st->dm_mnstkcnt, 0);
    EXPECT_TRUE(Blocks(2, 0).empty());
  }
}

// A held entry is dropped with its message, not kept for later: when the
// hold ends nothing of it is sent, while an entry stored then is.
TEST_F(DirectMail, HeldEntryIsNotRetriedWhenTheHoldEnds) {
  Lines({PortSpec{}});
  WriteHolds("[Media]\nMail=1\n");
  NSTK* e = StoreIndirect("hanako", 2, 0);
  const int n = e->NSTKID;
  const int seq = e->ns_seq;
  // Shows that the hold did not stop the entry from being stored, so its removal below is the work
  // of the dispatch.
  ASSERT_TRUE(Stored(n, seq));
  ASSERT_TRUE(InChain(&st->dm_stack, e));
  dmain_dispatch_cycle(*st);
  // The hold is on the medium, yet the message is 574 as for a held user: an indirect entry names
  // user and medium, while 575 belongs to direct ones.
  EXPECT_TRUE(HasMessage(Msg(574, n, "hanako", MessageText(4002).c_str()))) << MessageLog();
  EXPECT_FALSE(Stored(n, seq));
  EXPECT_TRUE(ChainItems(&st->dm_stack).empty());
  WriteHolds("");
  // A second cycle without the hold would send the entry if any trace of it had been kept.
  dmain_dispatch_cycle(*st);
  EXPECT_TRUE(Blocks(2, 0).empty());
  EXPECT_TRUE(StoredRecords().empty());
  // The same entry stored now goes out, alone.
  NSTK* later = StoreIndirect("hanako", 2, 0);
  const int laterId = later->NSTKID;
  dmain_dispatch_cycle(*st);
  const auto blocks = Blocks(2, 1);
  ASSERT_EQ(blocks.size(), 1u) << DebugLog();
  EXPECT_EQ(blocks[0].mrb_nstkid, laterId);
}

TEST_F(DirectMail, BusyLineMovesTheEntryToTheLineWaitChain) {
  Lines({PortSpec{0, 2, true}});
  NSTK* e = StoreDirect(Direct(0, [](auto& d) { korv::test::PutField(d.u.Tel.Number, "0311112222"); }));
  // The return value is 1, the same as for a dropped entry; only the chain and the store show that
  // this one is waiting.
  EXPECT_EQ(notify_mail(*st, e), 1);
  EXPECT_TRUE(InChain(&st->dm_linewait, e));
  EXPECT_FALSE(InChain(&st->dm_stack, e));
  EXPECT_EQ(e->ns_waitkind, kLineVoice);
  EXPECT_STREQ(e->ns_waitaddr, "0311112222");
  EXPECT_TRUE(Stored(e->NSTKID, e->ns_seq));
  // The line comes free: the next cycle sends it.
  for (auto* p = static_cast<pattr*>(ChainFirst(&st->dm_ports)); p; p = static_cast<pattr*>(ChainNext(&st->dm_ports)))
    p->pa_busy = 0;
  // The count of voice sends is cleared together with the busy marks, so neither holds the entry
  // back in the next cycle.
  st->dm_psndcnt = 0;
  dmain_dispatch_cycle(*st);
  auto blocks = Blocks(1, 1);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].mrb_nstkid, e->NSTKID);
  EXPECT_EQ(blocks[0].mrb_arg, MrbAttemptStamp(0, 0));  // still the first attempt
}

TEST_F(DirectMail, UnreadableStoredDataRemovesTheEntry) {
  Lines({PortSpec{}});
  // A direct telephone entry whose number has gone from its stored record.
  NSTK* e = StoreDirect(Direct(0, [](auto& d) { korv::test::PutField(d.u.Tel.Number, "0311112222"); }));
  // Only the stored record loses its number. The entry in the chain is unchanged, so the failure
  // shows that sending reads the destination from the store.
  SetInfoKey(e->NSTKID, "TelNumber", std::nullopt);
  const int n = e->NSTKID;
  const int seq = e->ns_seq;
  EXPECT_EQ(notify_mail(*st, e), -1);
  // The error concerns this entry alone: it is removed and the service goes on, unlike a failed
  // write, which sets dm_fatal.
  EXPECT_EQ(st->dm_fatal, 0);
  EXPECT_FALSE(Stored(n, seq));
  EXPECT_TRUE(ChainItems(&st->dm_stack).empty());
  EXPECT_NE(DebugLog().find("notify_mail:KORGetNotifyDirectNumber() error."), std::string::npos);
}

TEST_F(DirectMail, FailedWriteIsFatal) {
  Lines({PortSpec{}});
  DirectHooks h;
  h.writeBlock = [](int, const KorvMrb&) { return -1; };
  direct_set_hooks(h);
  NSTK* e = StoreIndirect("hanako", 2, 0);
  EXPECT_EQ(notify_mail(*st, e), -1);
  EXPECT_EQ(st->dm_fatal, 1);
  // The entry stays in the store, where the recovery at the next start can find it.
  EXPECT_TRUE(Stored(e->NSTKID, e->ns_seq));
}

// Mails go to the relay several at once, up to its bound, beside the
// line-less limit of the other media (the installation's NotifyMaxCount 1);
// a direct mail stacked behind a monitor's waiting batch takes the next
// place that an answer frees.
TEST_F(DirectMail, MailsGoToTheRelaySeveralAtOnceAndADirectOneGoesBeforeAWaitingBatch) {
  Lines({});
  WriteGroup("001", {"Count=1\nEntry0=hanako,2\n"});
  st->NotifyMaxCount = 1;
  st->MailRelayConcurrency = 3;
  std::vector<NSTK*> batch;
  for (int i = 0; i < 6; ++i) batch.push_back(StoreEntry(kNsNet, 1, "001", nullptr, 0));
  dmain_dispatch_cycle(*st);
  auto ids = [&](size_t n) {
    std::vector<int> out;
    // Blocks returns everything read so far, so the list grows through the test and its last
    // element is the newest send.
    for (const KorvMrb& m : Blocks(1, n)) out.push_back(m.mrb_nstkid);
    return out;
  };
  EXPECT_EQ(ids(3), (std::vector<int>{batch[0]->NSTKID, batch[1]->NSTKID, batch[2]->NSTKID})) << DebugLog();
  EXPECT_EQ(st->MailsOut(), 3);
  // Mails count in notifycnt as well, which stands at 3 with NotifyMaxCount at 1. The command
  // below can still go, because only the sends that are not mails, now 0, are held against that
  // limit.
  EXPECT_EQ(st->notifycnt, 3);
  for (int i = 3; i < 6; ++i) {
    EXPECT_TRUE(InChain(&st->dm_linewait, batch[static_cast<size_t>(i)])) << i;
    EXPECT_EQ(batch[static_cast<size_t>(i)]->ns_waitkind, kLineMail);
  }

  // The mails leave the other media their own limit.
  NSTK* cmd = StoreDirect(Direct(256, [](auto& d) { korv::test::PutField(d.u.Command.Text, "true"); }));
  dmain_dispatch_cycle(*st);
  ASSERT_EQ(Blocks(1, 4).size(), 4u);
  EXPECT_EQ(ids(4).back(), cmd->NSTKID);
  EXPECT_EQ(st->OthersOut(), 1);

  // A direct mail waits while the relay's places are taken...
  NSTK* direct = StoreDirect(Direct(2, [](auto& d) { korv::test::PutField(d.u.Mail.Addr, "ops@example.test"); }));
  dmain_dispatch_cycle(*st);
  // The 0 asks for no further block and does not cap the result: the four earlier ones are still
  // returned, and a fifth would mean the mail had gone out.
  EXPECT_EQ(Blocks(1, 0).size(), 4u);
  EXPECT_EQ(direct->ns_port, 0);

  // ...and takes the first one an answer frees, before the batch.
  auto answer = [&](NSTK* e) {
    // Freeing the relay's place and lowering the general count are separate steps; both are needed
    // before the counts match an answered mail.
    EXPECT_TRUE(st->MailAnswered(e->NSTKID));
    --st->notifycnt;  // as the answer's handler does
  };
  answer(batch[0]);
  EXPECT_FALSE(st->MailAnswered(batch[0]->NSTKID)) << "an answer frees its place once";
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(ids(5).back(), direct->NSTKID) << DebugLog();
  // One answer took the mails from 3 to 2 and the direct mail brought them back to 3, so batch[3]
  // has to wait for the next answer although it was stored earlier.
  EXPECT_EQ(st->MailsOut(), 3);
  answer(batch[1]);
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(ids(6).back(), batch[3]->NSTKID);
  EXPECT_FALSE(st->MailAnswered(cmd->NSTKID)) << "the command's answer frees no mail's place";
}

}  // namespace
}  // namespace directtest

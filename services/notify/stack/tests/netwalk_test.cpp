// Walk of a notification net over a hand-written group file and user file
// (CP932, CR LF, as the settings programs write them).
#include <tuple>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/nondefault.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/nothold.h"
#include "stack_fixture.h"

namespace stacktest {
namespace {

class NetWalk : public StackFixture {
 protected:
  void SetUp() override {
    StackFixture::SetUp();
    WriteCp932(GroupDir() / "group.001",
               "; 障害通知グループ\n"
               "[Settings]\nTitle=障害通知\nCalenderType=0\nScheduleType=0\n"
               "[0001]\nComment=サーバー障害\nReNotify=2\nNoConfirm=0\nCount=6\n"
               "Entry0=山田,0\n"
               "Entry1=鈴木,1\n"
               "Entry2=山田,2\n"
               "Entry3=,256,再起動,\"/usr/bin/logger -t korv 障害\",0\n"
               "Entry4=,257,パトランプ,1,1,0,0\n"
               "Entry5=,258,Web通知,web.txt,image.jpg,0,0,0,,0,,0\n"
               "[0002]\nCount=2\nEntry0=,258,Web通知,a.txt,,0,0,0,,0,,0\n"
               "Entry1=,258,Web通知2,b.txt,,0,0,0,,0,,0\n"
               "[0003]\nReNotify=1\nCount=2\nEntry0=,261,開封確認,10,0,0,0,0\nEntry1=鈴木,1\n"
               "[0004]\nUseMailConfirm=1\nCount=2\nEntry0=山田,2\n"
               "Entry1=,261,開封確認,10,2,MCONF_001_0004,0,1,1,0\n"
               "[MCONF_001_0004]\nSelectUserCount=2\nSelectUser_0=\nSelectUser_1=山田\n");
    WriteCp932(GroupDir() / "userlib.dat",
               "[山田]\nTelephone1=0311111111\nTelephone2=\nTelephone3=0333333333\n"
               "TelephoneRepeat=2\nMailAddress1=yamada@example.com\n"
               // A stored count of 0 leaves the count to the keyword.
               "[鈴木]\nPokebellNumber=0201234567\nPokebellRepeatNumber=0\nTelephone1=\n");
    st->setting->NetTelRepeat = 1;
    st->setting->NetSmsRepeat = 3;
    st->setting->RepeatMail = 1;
    st->setting->RepeatCommand = 1;
    st->setting->RepeatSignal = 1;
    st->setting->RepeatWeb = 1;
    st->setting->ReNotify = 1;
  }

  // A net entry of group 001 with notification ID 0042.
  NSTK* Entry(int id, int net) {
    NSTK* e = bel_NSTK_alloc(*st, true);
    e->NSTKID = id;
    e->ns_netno = net;
    e->ns_status = kNsNet;
    std::snprintf(e->ns_group, sizeof e->ns_group, "001");
    e->ns_contents = 1;
    e->ns_notifyid = -2;
    KorNotifyContents c{};
    korv::test::PutField(c.NotifyId, "0042");
    EXPECT_EQ(1, KORSaveNotifyAddInfo(id, &c));
    InsertRequestByPriority(e, &st->dm_stack);
    return e;
  }

  // Walks on from a net entry whose confirmation item (its item 1) ended
  // with the mail result code; *item is the item the walk goes to.
  void WalkPastConfirmation(int id, int net, int rcode, int* item) {
    NSTK* e = Entry(id, net);
    KorNotifyNetStatus ns{};
    ns.EntryNo = 1;  // the result of the confirmation item
    ASSERT_EQ(1, KORSaveNotifyNetStatus(id, &ns));
    st->dm_mrb.mrb_rcode = rcode;
    *item = -2;
    KorNotifyNetStatus look = ns;
    ASSERT_EQ(1, notify_GRD_get(*st, e, 2, item, nullptr, &look, nullptr, nullptr));
  }

  struct Step {
    int item;
    int kind;
    std::string dest;
    int retry;
    int mediaIndex;
  };
  // Walks in mode 1 until the net ends (at most `limit` steps).
  std::vector<Step> WalkAll(NSTK* e, int limit = 40) {
    std::vector<Step> steps;
    for (int i = 0; i < limit; ++i) {
      int item = -2;
      std::string dest;
      GrdItem found;
      int rc = notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, &dest, nullptr, &found);
      EXPECT_EQ(1, rc);
      if (rc != 1 || item < 0) break;
      KorNotifyNetStatus ns{};
      EXPECT_EQ(1, KORGetNotifyNetStatus(e->NSTKID, &ns));
      EXPECT_EQ(item, ns.EntryNo);
      steps.push_back({item, found.kind, dest, ns.Retry, ns.MediaIndex});
    }
    return steps;
  }
  int Count553() const {
    std::string log = MessageLog(), line = "] " + Msg(553, 701, "001,0001,0042") + "\r\n";
    int n = 0;
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++n;
    return n;
  }
};

TEST_F(NetWalk, FindsEachItemWithItsMediaDetails) {
  NSTK* e = Entry(701, 1);
  struct Want {
    int item, kind, blockType;
    bool needsLine;
    int attempts;
    std::string dest;
    std::string mark;  // the end mark of the call being made
  };
  const Want want[] = {
      {0, 0, 1, true, 2, "0311111111", "山田,0,1"},  // telephone: the user's own count
      {1, 1, 2, true, 3, "0201234567", "鈴木,1,1"},  // pager: the net keyword
      {2, 2, 30, false, 1, "", "山田,2,1"},          // mail: no line without UseSendMail
      {3, 256, 32, false, 1, "", ",256,1"},          // command
      {4, 257, 29, false, 1, "", ",257,1"},          // local patrol lamp
  };
  KorNotifyNetStatus ns{};
  for (const Want& w : want) {
    SCOPED_TRACE(w.item);
    ns.EntryNo = w.item;
    ns.Retry = 0;
    ns.MediaIndex = 0;
    ASSERT_EQ(1, KORSaveNotifyNetStatus(701, &ns));
    int item = -2;
    std::string dest;
    NetUser user;
    GrdItem found;
    ASSERT_EQ(1, notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, &dest, &user, &found));
    EXPECT_EQ(w.item, item);
    EXPECT_EQ(w.kind, found.kind);
    EXPECT_EQ(w.blockType, found.blockType);
    EXPECT_EQ(w.needsLine, found.needsLine);
    EXPECT_EQ(w.attempts, found.attempts);
    EXPECT_EQ(1, found.retry);
    EXPECT_EQ(w.dest, dest);
    char mark[1024] = {};
    (void)KORGetNotifyStatusValue(701, ("Entry" + std::to_string(w.item)).c_str(), mark, sizeof mark);
    EXPECT_EQ(w.mark, korv::codec::TextFromCp932(mark));
    EXPECT_EQ("001,0001,0042", found.idText);
    if (IsUserKind(w.kind)) {
      EXPECT_FALSE(user.UserId.empty());
    }
  }
  EXPECT_EQ(42, e->ns_notifyid);  // read from the contents once
  EXPECT_EQ("001,0001,0042", MakeNotifyIdText(*st, e));

  // With mail sent through a line, mail needs one.
  WriteCp932(Install() / "service/Korvsreg.ini", "[ROOT\\Setting\\NIFTY]\nUseSendMail=1\n");
  EXPECT_TRUE(MediaNeedsLine(2, nullptr, nullptr, 0));
  // A telephone number marked as IP telephone needs no line.
  NetUser ip;
  ip.IsIPphone[1] = true;
  EXPECT_FALSE(MediaNeedsLine(0, &ip, nullptr, 1));
  EXPECT_TRUE(MediaNeedsLine(0, &ip, nullptr, 0));
}

TEST_F(NetWalk, WalksEveryNumberAndCircuitUntilTheNetEnds) {
  NSTK* e = Entry(701, 1);
  const std::vector<std::tuple<int, int, std::string, int, int>> circuit = {
      // item, kind, destination, attempt, telephone index
      {0, 0, "0311111111", 1, 0}, {0, 0, "0311111111", 2, 0},
      {0, 0, "0333333333", 1, 2}, {0, 0, "0333333333", 2, 2},  // number 2 is empty
      {1, 1, "0201234567", 1, 0}, {1, 1, "0201234567", 2, 0}, {1, 1, "0201234567", 3, 0},
      {2, 2, "", 1, 0},
      {3, 256, "", 1, 0},
      {4, 257, "", 1, 0},
      {5, 258, "", 1, 0},  // the web item is sent like the others
  };
  std::vector<Step> steps = WalkAll(e);
  ASSERT_EQ(circuit.size() * 2, steps.size());  // ReNotify=2: two circuits
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [item, kind, dest, retry, index] = circuit[i % circuit.size()];
    EXPECT_EQ(item, steps[i].item);
    EXPECT_EQ(kind, steps[i].kind);
    EXPECT_EQ(dest, steps[i].dest);
    EXPECT_EQ(retry, steps[i].retry);
    EXPECT_EQ(index, steps[i].mediaIndex);
  }
  EXPECT_EQ(1, Count553());  // before the second circuit only
  KorNotifyNetStatus ns{};
  ASSERT_EQ(1, KORGetNotifyNetStatus(701, &ns));
  EXPECT_EQ(1, ns.NetRetry);
}

// A reloaded entry repeats the attempt whose answer was never stored (the
// line daemon that gave it answers from its record); an item whose answer
// ended it, and every later walk, go on as before.
TEST_F(NetWalk, AReloadedEntryRepeatsItsStoredAttemptOnce) {
  NSTK* e = Entry(701, 1);
  auto walk = [&] {
    int item = -2;
    std::string dest;
    GrdItem found;
    EXPECT_EQ(1, notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, &dest, nullptr, &found));
    KorNotifyNetStatus ns{};
    EXPECT_EQ(1, KORGetNotifyNetStatus(e->NSTKID, &ns));
    return std::tuple{item, ns.Retry, ns.MediaIndex};
  };
  // The mail item (one attempt) was sent when the service died.
  KorNotifyNetStatus ns{};
  ns.EntryNo = 2;
  ns.Retry = 1;
  ASSERT_EQ(1, KORSaveNotifyNetStatus(701, &ns));
  ASSERT_EQ(1, KORSetNotifyend(701, "", 2, 2, 1));
  e->ns_resume = 1;
  EXPECT_EQ(walk(), std::tuple(2, 1, 0));
  EXPECT_EQ(walk(), std::tuple(2, 1, 0));  // not yet sent: still the same attempt
  e->ns_resume = 0;                        // sent
  EXPECT_EQ(walk(), std::tuple(3, 1, 0));  // the mail item is used up

  // Without the reload mark the walk counts a new attempt, as it always did.
  ns.EntryNo = 0;
  ns.Retry = 1;
  ASSERT_EQ(1, KORSaveNotifyNetStatus(701, &ns));
  EXPECT_EQ(walk(), std::tuple(0, 2, 0));
  // An item that its answer ended is not sent again after a reload.
  ns.EntryNo = 2;
  ns.Retry = 1;
  ASSERT_EQ(1, KORSaveNotifyNetStatus(701, &ns));
  ASSERT_EQ(1, KORSetNotifyend(701, "", 2, 2, 0));
  e->ns_resume = 1;
  EXPECT_EQ(walk(), std::tuple(3, 1, 0));
}

TEST_F(NetWalk, ReNotifyKeywordZeroStopsAfterOneCircuit) {
  st->setting->ReNotify = 0;
  NSTK* e = Entry(701, 1);
  EXPECT_EQ(11u, WalkAll(e).size());
  EXPECT_EQ(0, Count553());
}

TEST_F(NetWalk, LookAheadRecordsNothing) {
  NSTK* e = Entry(701, 1);
  KorNotifyNetStatus ns{};
  ns.EntryNo = 3;
  ns.Retry = 1;
  ASSERT_EQ(1, KORSaveNotifyNetStatus(701, &ns));
  KorNotifyNetStatus look = ns;
  int item = -2;
  ASSERT_EQ(1, notify_GRD_get(*st, e, 2, &item, nullptr, &look, nullptr, nullptr));
  EXPECT_EQ(4, item);        // the command item is used up, the lamp comes next
  EXPECT_EQ(2, e->ns_stage);  // a later item of the same circuit
  KorNotifyNetStatus stored{};
  ASSERT_EQ(1, KORGetNotifyNetStatus(701, &stored));
  EXPECT_EQ(3, stored.EntryNo);
  EXPECT_EQ(1, stored.Retry);
  int state = -1;
  ASSERT_EQ(1, isNotifyend(701, "", 4, 257, &state, 6));
  EXPECT_EQ(1, state);  // no end mark written

  // After the lamp the web item; past the end of the circuit the
  // look-ahead sees the next circuit.
  look = KorNotifyNetStatus{4, 0, 0, 1};
  ASSERT_EQ(1, notify_GRD_get(*st, e, 2, &item, nullptr, &look, nullptr, nullptr));
  EXPECT_EQ(5, item);
  EXPECT_EQ(2, e->ns_stage);
  look = KorNotifyNetStatus{5, 0, 0, 1};
  ASSERT_EQ(1, notify_GRD_get(*st, e, 2, &item, nullptr, &look, nullptr, nullptr));
  EXPECT_EQ(0, item);
  EXPECT_EQ(3, e->ns_stage);
}

TEST_F(NetWalk, HeldItemsAreEndedAndSkipped) {
  WriteCp932(Install() / "lib/kvnnthld.ini", "[User]\n山田=1\n[Media]\nCommd=1\n");
  NSTK* e = Entry(701, 1);
  std::vector<Step> steps = WalkAll(e, 5);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(1, steps[0].item);  // the user's telephone item is held
  EXPECT_EQ(1, steps[0].kind);
  for (const Step& s : steps) {
    EXPECT_NE(0, s.item);
    EXPECT_NE(2, s.item);  // the user's mail too
    EXPECT_NE(3, s.item);  // the command medium
  }
  EXPECT_TRUE(HasMessageLine(Msg(572, 701, "001,0001,0042", "山田", MessageText(4008).c_str())));
  EXPECT_TRUE(HasMessageLine(Msg(573, 701, "001,0001,0042", MessageText(4005).c_str())));
  int state = -1;
  ASSERT_EQ(1, isNotifyend(701, "山田", 0, 0, &state, 6));
  EXPECT_EQ(4, state);

  // A net held in its group holds every item.
  WriteCp932(Install() / "lib/kvnnthld.ini", "[NetId]\n001/0001=1\n");
  NSTK* e2 = Entry(702, 1);
  int item = -2;
  ASSERT_EQ(1, notify_GRD_get(*st, e2, 1, &item, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, item);
}

TEST_F(NetWalk, HeldMailConfirmationWritesNoHoldMessage) {
  // Held by its notification ID: every item is ended; only kinds with a
  // medium name write a hold message.
  WriteCp932(Install() / "lib/kvnnthld.ini", "[NotifyId]\n0042=1\n");
  NSTK* e = Entry(703, 4);
  EXPECT_TRUE(WalkAll(e, 5).empty());
  EXPECT_TRUE(HasMessageLine(Msg(572, 703, "001,0004,0042", "山田", MessageText(4002).c_str())));
  EXPECT_EQ(MessageLog().find(MessageText(2028)), std::string::npos) << MessageLog();
  int state = -1;
  ASSERT_EQ(1, isNotifyend(703, "", 1, 261, &state, 6));
  EXPECT_EQ(4, state);
}

TEST_F(NetWalk, WebItemsAreTakenAndMailConfirmationNeedsAMailItem) {
  // A Web item is sent like any other item: the walk stops at it, and
  // neither item is marked done before its answer.
  NSTK* web = Entry(701, 2);
  int item = -2;
  ASSERT_EQ(1, notify_GRD_get(*st, web, 1, &item, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, item);
  for (int i : {0, 1}) {
    int state = -1;
    isNotifyend(701, "", i, 258, &state, 2);
    EXPECT_NE(0, state) << i;
  }

  NSTK* conf = Entry(703, 3);
  std::string dest;
  ASSERT_EQ(1, notify_GRD_get(*st, conf, 1, &item, nullptr, nullptr, &dest, nullptr));
  EXPECT_EQ(1, item);  // the confirmation item is skipped
  EXPECT_EQ("0201234567", dest);
  EXPECT_NE(std::string::npos, DebugLog().find("notify_GRD_get:Net MailConfirm ignore.EntryNo=0"));
  EXPECT_TRUE(HasMessageLine(Msg(584, 703, "001,0003,0042", MessageText(2028).c_str())));
}

TEST_F(NetWalk, ItemsOutOfTheirTimeAreEndedAndSkipped) {
  // The base schedule closes every hour to the telephone columns.
  std::string hours;
  for (const char* sect : {"ScheduleWeekDay", "ScheduleHoliDay"}) {
    hours += std::string("[") + sect + "]\n";
    for (int h = 0; h < 24; ++h) hours += std::to_string(h) + "=1,1,1,1,0,0,0,0,0,0,0,0,0\n";
  }
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "service/lib/schedule/schgrp.000", hours));
  NSTK* e = Entry(701, 1);
  int item = -2;
  std::string dest;
  ASSERT_EQ(1, notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, &dest, nullptr));
  EXPECT_EQ(1, item);
  EXPECT_EQ("0201234567", dest);
  int state = -1;
  ASSERT_EQ(1, isNotifyend(701, "山田", 0, 0, &state, 6));
  EXPECT_EQ(2, state);
  EXPECT_TRUE(HasMessageLine(Msg(519, 701, "001,0001,0042", "山田", MediaName(0, 2).c_str())));

  // An entry that ignores the group calendar and schedule is called all the same.
  NSTK* nocal = Entry(702, 1);
  nocal->ns_nocal = 1;
  ASSERT_EQ(1, notify_GRD_get(*st, nocal, 1, &item, nullptr, nullptr, &dest, nullptr));
  EXPECT_EQ(0, item);
  EXPECT_EQ("0311111111", dest);

  // A schedule that cannot be read leaves the entry where it is.
  WriteCp932(GroupDir() / "group.001",
             "[Settings]\nScheduleType=1\n[0001]\nCount=1\nEntry0=鈴木,1\n");
  NSTK* broken = Entry(703, 1);
  EXPECT_EQ(-1, notify_GRD_get(*st, broken, 1, &item, nullptr, nullptr, &dest, nullptr));
}

TEST_F(NetWalk, RequestThatRefusesMailConfirmationOverridesTheNetsFlag) {
  // Net 0004 asks for mail confirmation; a request with -mdn off (contents
  // value 2) does not, and its word counts. Value 1 adds nothing to the flag.
  for (int value : {2, 1}) {
    SCOPED_TRACE(value);
    const int id = 710 + value;
    NSTK* e = Entry(id, 4);
    KorNotifyContents c{};
    korv::test::PutField(c.NotifyId, "0042");
    c.MailConfirm = value;
    korv::test::PutField(c.MailConfirmAddr, "reply@example.com");
    ASSERT_EQ(1, KORSaveNotifyAddInfo(id, &c));
    KorNotifyNetStatus ns{};
    ns.EntryNo = 1;  // at the confirmation item
    ASSERT_EQ(1, KORSaveNotifyNetStatus(id, &ns));
    int item = -2;
    GrdItem found;
    ASSERT_EQ(1, notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, nullptr, nullptr, &found));
    const bool skipped = HasMessageLine(Msg(584, id, "001,0004,0042", MessageText(2028).c_str()));
    if (value == 2) {
      EXPECT_NE(1, item);
      EXPECT_TRUE(skipped) << MessageLog();
    } else {
      EXPECT_EQ(1, item);
      EXPECT_EQ(261, found.kind);
      EXPECT_FALSE(skipped);
    }
  }
}

TEST_F(NetWalk, MailConfirmationFollowsAMailItemOfAListedUser) {
  NSTK* e = Entry(701, 4);
  KorNotifyNetStatus ns{};
  ns.EntryNo = 1;  // start at the confirmation item itself
  ASSERT_EQ(1, KORSaveNotifyNetStatus(701, &ns));
  int item = -2;
  GrdItem found;
  ASSERT_EQ(1, notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, nullptr, nullptr, &found));
  EXPECT_EQ(1, item);
  EXPECT_EQ(261, found.kind);
  EXPECT_EQ(41, found.blockType);
  EXPECT_EQ(1, found.attempts);
  EXPECT_FALSE(found.needsLine);

  // The listed user is not the one who had the mail: the item is skipped.
  std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(GroupDir() / "group.001"));
  text.replace(text.find("SelectUser_1=山田"), std::string("SelectUser_1=山田").size(),
               "SelectUser_1=鈴木");
  WriteCp932(GroupDir() / "group.001", text);
  NSTK* e2 = Entry(702, 4);
  ASSERT_EQ(1, KORSaveNotifyNetStatus(702, &ns));
  ASSERT_EQ(1, notify_GRD_get(*st, e2, 1, &item, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, item);  // one circuit only: the net has ended
  EXPECT_NE(std::string::npos, DebugLog().find("Net MailConfirm ignore.EntryNo=1"));
}

// From the mail item itself: once its mail went out (ended with state 0),
// the look-ahead and the next walk reach the confirmation item with a
// fresh attempt count, not the mail item's.
TEST_F(NetWalk, ConfirmationItemFollowsASentMailItem) {
  NSTK* e = Entry(704, 4);
  int item = -2;
  GrdItem found;
  ASSERT_EQ(1, notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, nullptr, nullptr, &found));
  ASSERT_EQ(0, item);
  ASSERT_EQ(2, found.kind);
  ASSERT_EQ(1, KORSetNotifyend(704, "山田", 0, 2, 0));
  KorNotifyNetStatus look{};
  ASSERT_EQ(1, KORGetNotifyNetStatus(704, &look));
  EXPECT_EQ(1, look.Retry);
  st->dm_mrb.mrb_rcode = 0;
  ASSERT_EQ(1, notify_GRD_get(*st, e, 2, &item, nullptr, &look, nullptr, nullptr));
  EXPECT_EQ(1, item);
  EXPECT_EQ(2, e->ns_stage);
  ASSERT_EQ(1, notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, nullptr, nullptr, &found));
  EXPECT_EQ(1, item);
  EXPECT_EQ(261, found.kind);
  EXPECT_EQ(1, found.retry);
}

TEST_F(NetWalk, WaitAddressNeverOverrunsItsField) {
  NSTK* e = Entry(701, 1);
  std::string longDest;
  for (int i = 0; i < 60; ++i) longDest += "山田@example.com;";
  NstkSetWaitAddr(e, longDest);
  size_t n = strnlen(e->ns_waitaddr, kWaitAddrSize);
  EXPECT_LT(n, kWaitAddrSize);
  EXPECT_EQ(0, longDest.compare(0, n, e->ns_waitaddr, n));
  EXPECT_EQ(n, korv::codec::CutUtf8(longDest, n));  // whole characters only
  NstkSetWaitAddr(e, "0311111111");
  EXPECT_STREQ("0311111111", e->ns_waitaddr);
}

TEST_F(NetWalk, UnreadableNetGivesZero) {
  NSTK* e = Entry(701, 7);  // no such net: no items at all
  int item = -2;
  EXPECT_EQ(1, notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, item);
}

// An item line that cannot be read is passed over, in the look-ahead as in
// the walk for real, so the rest of the net is notified; the first real walk
// that meets it says so in the operation log and marks it ended, and no
// later walk says it again.
TEST_F(NetWalk, AnUnreadableItemIsPassedOverSaidOnceAndTheRestIsWalked) {
  WriteCp932(GroupDir() / "group.001",
             "[Settings]\n[0001]\nReNotify=2\nCount=4\nEntry0=山田,2\nEntry1=justname\nEntry2=,999,unknown\n"
             "Entry3=鈴木,1\n");
  NSTK* e = Entry(702, 1);
  const auto said = [&](int item) {
    const std::string line = Msg(598, 702, "001,0001,0042", item);
    size_t n = 0;
    const std::string log = MessageLog();
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++n;
    return n;
  };
  int item = -2;
  ASSERT_EQ(1, notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, item);
  // The look-ahead from the first item passes both bad lines, silently.
  ASSERT_EQ(1, notify_GRD_get(*st, e, 2, &item, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(3, item);
  EXPECT_EQ(0u, said(1) + said(2));
  ASSERT_EQ(1, notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(3, item);
  EXPECT_EQ(1u, said(1));
  EXPECT_EQ(1u, said(2));
  for (int i : {1, 2}) {
    int state = -1;
    EXPECT_EQ(1, isNotifyend(702, "", i, -1, &state, 4));
    EXPECT_EQ(5, state) << i;
  }
  // The walks that follow, over the second circuit too, say nothing more.
  for (int i = 0; i < 8 && item >= 0; ++i)
    ASSERT_EQ(1, notify_GRD_get(*st, e, 1, &item, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, item);
  EXPECT_EQ(1u, said(1));
  EXPECT_EQ(1u, said(2));
  EXPECT_NE(std::string::npos, DebugLog().find("notify_GRD_get:KORGetGroupEntryN() error."));
}

TEST_F(NetWalk, UserDestinationsTable) {
  NetUser u;
  GetNetUserProperty("山田", u);
  EXPECT_EQ("0311111111", u.Telephone[0]);
  EXPECT_EQ("0333333333", u.Telephone[2]);
  EXPECT_EQ(2, u.TelephoneRepeat);
  NSTK* e = Entry(701, 1);
  struct Case {
    int kind, index, set;
  };
  for (Case c : {Case{0, 0, 1}, Case{0, 1, 0}, Case{0, 2, 1}, Case{0, 9, 1}, Case{1, 0, 0},
                 Case{2, 0, 1}, Case{2, 1, 0}, Case{2, -1, 1}, Case{7, 0, 1}, Case{3, 0, 0},
                 Case{5, 0, 0}, Case{6, 0, 1}, Case{256, 0, 0}}) {
    EXPECT_EQ(c.set, isUserMediaSet(*st, c.kind, u, "001", e, c.index))
        << "kind " << c.kind << " index " << c.index;
  }
  EXPECT_TRUE(HasMessageLine(Msg(568, 701, "001,0001,0042", "山田")));
  EXPECT_TRUE(HasMessageLine(Msg(571, 701, "001,0001,0042", "山田")));

  // Attempt counts: the user's own count first, then the net or plain keyword.
  st->setting->TelRepeat = 4;
  st->setting->BellRepeat = 5;
  EXPECT_EQ(2, GetRepeatCount(*st, 0, true, &u, 0));
  NetUser plain;
  EXPECT_EQ(1, GetRepeatCount(*st, 0, true, &plain, 0));
  EXPECT_EQ(4, GetRepeatCount(*st, 0, false, &plain, 0));
  EXPECT_EQ(4, GetRepeatCount(*st, 0, true, nullptr, 0));
  EXPECT_EQ(3, GetRepeatCount(*st, 1, true, &plain, 0));
  EXPECT_EQ(5, GetRepeatCount(*st, 1, false, nullptr, 0));
  EXPECT_EQ(1, GetRepeatCount(*st, 261, true, nullptr, 0));
}

TEST_F(NetWalk, AUserSavedAnewShowsFromTheNextReadScope) {
  auto telephone = [](const char* id) {
    NetUser u;
    EXPECT_EQ(1, GetNetUserProperty(id, u));
    return u.Telephone[0];
  };
  {
    korv::profile::ReadScope scope;
    EXPECT_EQ("0311111111", telephone("山田"));
    EXPECT_EQ("0311111111", telephone("山田"));
    EXPECT_EQ("", telephone("鈴木"));
    EXPECT_EQ("", telephone("田中"));  // not in the file: no destinations
  }
  WriteCp932(GroupDir() / "userlib.dat", "[山田]\nTelephone1=0322222222\n[田中]\nTelephone1=0344444444\n");
  {
    korv::profile::ReadScope scope;
    EXPECT_EQ("0322222222", telephone("山田"));
    EXPECT_EQ("0344444444", telephone("田中"));
  }
  WriteCp932(GroupDir() / "userlib.dat", "[山田]\nTelephone1=0355555555\n");
  EXPECT_EQ("0355555555", telephone("山田"));  // outside a scope: at once
}

TEST_F(NetWalk, UnconfirmedMailConfirmationNotifiesTheOtherNetsOfItsItem) {
  std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(GroupDir() / "group.001"));
  text += "[0005]\nReNotify=1\nUseMailConfirm=1\nCount=2\nEntry0=山田,2\nEntry1=,261,開封確認,10,0,,0,0,0,1,0002\n"
          "[0006]\nReNotify=1\nUseMailConfirm=1\nCount=2\nEntry0=山田,2\nEntry1=,261,開封確認,10,0,,0,0,0,0\n";
  WriteCp932(GroupDir() / "group.001", text);
  std::vector<std::string> called;
  notify_GRD_set_other_nets([&](DmState&, NSTK* e, const KorGrpMailConfirm& item) {
    called.push_back(std::to_string(e->NSTKID) + ":" + item.NotifyNetID);
  });
  struct Case {
    int net;
    int rcode;
    bool notifies;
  };
  const Case cases[] = {{5, -1, true}, {5, 0, false}, {6, -1, false}};
  int id = 710;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.net) + "/" + std::to_string(c.rcode));
    called.clear();
    int item;
    ASSERT_NO_FATAL_FAILURE(WalkPastConfirmation(++id, c.net, c.rcode, &item));
    if (c.notifies)
      EXPECT_EQ(called, (std::vector<std::string>{std::to_string(id) + ":0002"}));
    else
      EXPECT_TRUE(called.empty());
  }
  notify_GRD_set_other_nets({});
}

// The outcome of a mail-confirmation item as the net editor stores it: 0
// goes on to the next item, 1 stops the net, for a confirmation and for
// none alike.
TEST_F(NetWalk, AMailConfirmationStopsOrGoesOnAsItsItemSays) {
  struct Case {
    int confirmAction, noConfirmAction, rcode;
    bool goesOn;
  };
  const Case cases[] = {
      {0, 0, 0, true}, {0, 0, -1, true},  {1, 0, 0, false}, {1, 0, -1, true},
      {0, 1, 0, true}, {0, 1, -1, false}, {1, 1, 0, false}, {1, 1, -1, false},
  };
  int id = 720;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.confirmAction) + "/" + std::to_string(c.noConfirmAction) + " rcode " +
                 std::to_string(c.rcode));
    std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(GroupDir() / "group.001"));
    const size_t at = text.find("[0007]");
    if (at != std::string::npos) text.erase(at);
    text += "[0007]\nUseMailConfirm=1\nCount=3\nEntry0=山田,2\nEntry1=,261,開封確認,10,0,,0," +
            std::to_string(c.confirmAction) + "," + std::to_string(c.noConfirmAction) + ",0\nEntry2=鈴木,1\n";
    WriteCp932(GroupDir() / "group.001", text);
    int item;
    ASSERT_NO_FATAL_FAILURE(WalkPastConfirmation(++id, 7, c.rcode, &item));
    EXPECT_EQ(item, c.goesOn ? 2 : -1);
  }
}

// Every item passed over without an attempt is said once for the request,
// with the user, the medium and why; the walk goes on to the items after
// it, circuit after circuit, without saying it again.
TEST_F(NetWalk, ItemsPassedOverAreSaidOnceWithTheirReason) {
  std::string users = korv::codec::TextFromCp932(korv::test::ReadFileBytes(GroupDir() / "userlib.dat"));
  // jiro follows a user who has no calendar file; goro's count is 0 and
  // the keyword's too.
  users += "[jiro]\nMailAddress1=jiro@example.com\nCalenderType=2\nCalenderRef=shiro\n"
           "[goro]\nTelephone1=0312340000\nTelephoneRepeat=0\n"
           "[ken]\nMailAddress1=ken@example.com\nScheduleType=1\n";
  WriteCp932(GroupDir() / "userlib.dat", users);
  std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(GroupDir() / "group.001"));
  text += "[0008]\nReNotify=2\nCount=6\nEntry0=田中,2\nEntry1=鈴木,2\nEntry2=goro,0\nEntry3=jiro,2\n"
          "Entry4=ken,2\nEntry5=山田,2\n";
  WriteCp932(GroupDir() / "group.001", text);
  st->setting->NetTelRepeat = 0;
  NSTK* e = Entry(730, 8);
  const std::vector<Step> steps = WalkAll(e);
  ASSERT_EQ(steps.size(), 2u);  // the last item, once per circuit
  EXPECT_EQ(steps[0].item, 5);
  EXPECT_EQ(steps[1].item, 5);
  const std::string id = "001,0008,0042";
  const std::string lines[] = {
      Msg(579, 730, id.c_str(), "田中", "メール"),
      Msg(569, 730, id.c_str(), "鈴木"),
      Msg(565, 730, id.c_str(), "goro", "電話"),
      Msg(561, 730, id.c_str(), "jiro", "カレンダー", "shiro.tca", "メール"),
      Msg(561, 730, id.c_str(), "ken", "スケジュール", "ken.tsh", "メール"),
  };
  const std::string log = MessageLog();
  for (const std::string& line : lines) {
    size_t n = 0;
    for (size_t p = log.find("] " + line + "\r\n"); p != std::string::npos; p = log.find("] " + line + "\r\n", p + 1)) ++n;
    EXPECT_EQ(n, 1u) << line << "\n" << log;
  }
}

}  // namespace
}  // namespace stacktest

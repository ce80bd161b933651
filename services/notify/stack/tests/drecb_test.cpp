// Stack entries from requests: each request kind becomes the stored and
// chained entry it should; bad nets, refused files and the wake-up of idle
// line daemons over real pipes.
#include <signal.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "commiolib.h"
#include "korvnotify/drecb.h"
#include "korvnotify/mrb.h"
#include "stack_fixture.h"

namespace stacktest {
namespace {

// Each test starts with a group file 001 and no hooks, fills the one request record with Nrb and
// SetText, and hands it to beldrecb. The outcome is then read from the chains, the counters, the
// stored records and the logs.
class Drecb : public StackFixture {
 protected:
  void SetUp() override {
    StackFixture::SetUp();
    // Net 0001 has items and leaves NoConfirm out, 0002 has no items, and 0003 has one item and
    // sets NoConfirm to 0. Net 5 is missing, which the refusal cases rely on.
    WriteCp932(GroupDir() / "group.001",
               "[Settings]\nTitle=標準\n"
               "[0001]\nComment=サーバー障害\nReNotify=2\nCount=2\n"
               "Entry0=山田,0\nEntry1=,256,コマンド,/bin/true,0\n"
               "[0002]\nCount=0\nNoConfirm=0\n"
               "[0003]\nCount=1\nNoConfirm=0\nEntry0=山田,2\n");
    drecb_set_hooks({});
  }
  void TearDown() override {
    // A hook can hold references to locals of its test, so none may stay set for the next one.
    drecb_set_hooks({});
    StackFixture::TearDown();
  }

  // A fresh request record as a requester writes it (texts in CP932).
  KorvNrb& Nrb(int type, int netid) {
    // Every call clears and returns the same record in st. A reference from an earlier call
    // therefore shows the new request, and values needed later must be read before the next call.
    std::memset(&st->dm_nrb, 0, sizeof st->dm_nrb);
    st->dm_nrb.nrb_type = type;
    st->dm_nrb.nrb_netid = netid;
    st->dm_nrb.nrb_spectime = -1;
    st->dm_nrb.nrb_time = static_cast<int32_t>(std::time(nullptr));
    return st->dm_nrb;
  }
  template <size_t N, size_t L>
  static void SetText(korv::records::TextField<N, L>& field, size_t, const std::string& utf8) {
    // A failed ASSERT leaves only this helper. The test itself goes on, with the field not set as
    // intended.
    ASSERT_TRUE(korv::records::SetFieldText(field, utf8));
  }

  // The values of the stored core record, kept in v under the number of their output argument, so
  // v[0] stays unused. In the checks below v[2] is the direct flag, v[6] the status and v[11] the
  // priority.
  struct Core {
    int ok = 0;
    KorNotifyDateTime time{};
    int v[12] = {};
    KorNetGroup net{};
  };
  // Looks the record up by the entry's number and its ns_seq together. A caller must find ok equal
  // to 1 before the other members mean anything, as they are otherwise still zero.
  static Core ReadCore(const NSTK* e) {
    Core c;
    c.ok = KORGetNotifyCoreInfo(e->NSTKID, e->ns_seq, &c.time, &c.v[1], &c.v[2], &c.v[3], &c.v[4],
                                &c.v[5], &c.v[6], &c.v[7], &c.v[8], &c.v[9], &c.net, &c.v[10],
                                &c.v[11]);
    return c;
  }
  // Gives null for an empty chain, which the refusal tests use as their proof that nothing was
  // chained.
  NSTK* Head(KorvChain* chain) { return static_cast<NSTK*>(ChainFirst(chain)); }
};

TEST_F(Drecb, NetRequestBecomesStoredAndChainedNetEntry) {
  fs::path mail = Temp() / "mail.txt";
  Touch(mail);
  KorvNrb& nrb = Nrb(KORV_NRB_TYPE_NOTIFY, 1);
  nrb.nrb_reqid = 7;
  nrb.nrb_hascontents = 1;
  nrb.nrb_delfiles = 1;
  SetText(nrb.nrb_contents.NotifyId, sizeof nrb.nrb_contents.NotifyId, "0042");
  SetText(nrb.nrb_contents.MailFile, sizeof nrb.nrb_contents.MailFile, mail.string());
  SetText(nrb.nrb_contents.NodeName, sizeof nrb.nrb_contents.NodeName, "監視サーバー");

  // A result of 0 does not say that an entry was made, since refused requests return 0 as well.
  // The chain and the counters have to be checked each time.
  ASSERT_EQ(0, beldrecb(*st, 1, nullptr));
  EXPECT_EQ(1, st->dm_nstkcnt);
  EXPECT_EQ(0, st->dm_mnstkcnt);
  NSTK* e = Head(&st->dm_stack);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(101, e->NSTKID);  // a new number of the sequence
  EXPECT_EQ(kNsNet, e->ns_status);
  EXPECT_EQ(0, e->DirecNotify);
  EXPECT_EQ(1, e->ns_netno);
  EXPECT_EQ(7, e->ns_requester);
  EXPECT_STREQ("001", e->ns_group);
  EXPECT_EQ(0, e->ns_groupno);
  EXPECT_EQ(3, e->ap);          // priority 0 is chained as 3
  EXPECT_EQ(42, e->ns_notifyid);
  EXPECT_EQ(1, e->ns_value4);   // the net's NoConfirm (default 1)
  EXPECT_EQ(nrb.nrb_time, e->ns_time);

  Core c = ReadCore(e);
  ASSERT_EQ(1, c.ok);
  EXPECT_EQ(kNsNet, c.v[6]);
  EXPECT_EQ(0, c.v[2]);
  EXPECT_EQ(1, c.v[1]);
  EXPECT_EQ(1, c.v[5]);
  EXPECT_EQ(1, c.v[4]);
  EXPECT_STREQ("0001", c.net.NetId);
  EXPECT_STREQ("001", c.net.GroupId);
  EXPECT_EQ(0, c.net.GroupNo);
  KorNotifyContents got{};
  ASSERT_EQ(1, KORGetNotifyAddInfo(e->NSTKID, &got));
  EXPECT_EQ("0042", korv::records::FieldText(got.NotifyId));
  // The stack keeps the texts as the request carried them (CP932).
  EXPECT_EQ(korv::codec::TextToCp932("監視サーバー"), korv::records::StoredFieldBytes(got.NodeName));
  EXPECT_EQ(mail.c_str(), korv::records::FieldText(got.MailFile));

  // The same with the group named in the request and a net that confirms.
  KorvNrb& n2 = Nrb(KORV_NRB_TYPE_NOTIFY, 3);
  (void)korv::records::SetFieldText(n2.nrb_groupid, "001");
  n2.nrb_ap = 1;
  ASSERT_EQ(0, beldrecb(*st, 3, nullptr));
  NSTK* e2 = Head(&st->dm_stack);  // priority 1 comes first
  EXPECT_EQ(3, e2->ns_netno);
  // The request that names its group gets group number 1, while the one above, which left the
  // group empty, got 0.
  EXPECT_EQ(1, e2->ns_groupno);
  // Net 0003 sets NoConfirm to 0, and the entry takes that value over. Net 0001 has no such line
  // and got the default 1.
  EXPECT_EQ(0, e2->ns_value4);
  // Without contents there is no NotifyId to convert, so the entry holds -1. Above, the text
  // "0042" became 42.
  EXPECT_EQ(-1, e2->ns_notifyid);
  EXPECT_EQ(1, ReadCore(e2).net.GroupNo);
  EXPECT_EQ(2, st->dm_nstkcnt);
}

TEST_F(Drecb, NetsThatCannotBeNotifiedAreNotStacked) {
  // Each refusal names the request's number and what is missing.
  struct Case {
    const char* name;
    const char* group;
    int net;
    int number;  // the number the request came with (0: none)
    int message;
    const char* groupShown;
  };
  const Case cases[] = {
      {"group without the net", "", 5, 0, 506, "001"},
      {"net without items", "", 2, 0, 507, "001"},
      {"group file missing", "002", 1, 0, 560, "002"},
      {"group file missing, numbered", "007", 1, 4711, 560, "007"},
  };
  int next = 101;  // the sequence's next number
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KorvNrb& nrb = Nrb(KORV_NRB_TYPE_NOTIFY, k.net);
    (void)korv::records::SetFieldText(nrb.nrb_groupid, k.group);
    nrb.nrb_nstkid = k.number;
    ASSERT_EQ(0, beldrecb(*st, k.net, nullptr));
    char net[8];
    std::snprintf(net, sizeof net, "%04d", k.net);
    // A refused request still uses up a number of the sequence. The first three cases take 101,
    // 102 and 103, while the last is reported under its own 4711 and leaves the sequence alone.
    const int number = k.number > 0 ? k.number : next++;
    EXPECT_TRUE(HasMessageLine(Msg(k.message, number, k.groupShown, net))) << MessageLog();
    // A refusal must leave no trace in either chain, in the stored records or in the counter, or
    // the next start would bring the entry back.
    EXPECT_EQ(nullptr, Head(&st->dm_stack));
    EXPECT_EQ(nullptr, Head(&st->dm_restack));
    EXPECT_TRUE(StoredRecords().empty());
    EXPECT_EQ(0, st->dm_nstkcnt);
  }
  // The delete line prints the year less 1900.
  EXPECT_NE(std::string::npos, DebugLog().find("drecb_create_nstk:delete NSTK ID["));

  // With a line taking calls and a ring keyword set, the entry waits on the
  // re-stack chain instead, stored with status 4.
  st->dm_callin = 1;
  st->config->ring1 = 1;
  st->config->ring2 = 0;
  st->config->ring3 = 0;
  KorvNrb& nrb = Nrb(KORV_NRB_TYPE_NOTIFY, 2);
  nrb.nrb_value4 = 0;  // and the net asks for no confirmation either
  nrb.nrb_time = 1656000000;  // June 2022
  ASSERT_EQ(0, beldrecb(*st, 2, nullptr));
  NSTK* e = Head(&st->dm_restack);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(kNsDelete, e->ns_status);
  EXPECT_EQ(1, st->dm_rnstkcnt);
  EXPECT_EQ(kNsDelete, ReadCore(e).v[6]);

  // Without the ring keyword it is deleted with its date logged.
  st->config->ring1 = 0;
  ASSERT_EQ(0, beldrecb(*st, 2, nullptr));
  // The request time falls in June 2022, so the year is printed as 2022 - 1900 = 122. The month is
  // the same in every time zone, but the day can be 23 or 24, so it is not part of the check.
  EXPECT_NE(std::string::npos, DebugLog().find("DATE[122/06/"));
  // The one record left belongs to the entry put on the re-stack chain before. The request deleted
  // just now added none.
  EXPECT_EQ(1u, StoredRecords().size());
}

TEST_F(Drecb, DirectRequestKeepsItsNumberAndStoresTheDestination) {
  KorvNrb& nrb = Nrb(KORV_NRB_TYPE_NOTIFY, -1);
  nrb.nrb_direct = 1;
  nrb.nrb_nstkid = 555;
  nrb.nrb_value4 = 9;
  nrb.nrb_spectime = 2000000000;
  nrb.nrb_dest.direct.Media = KOR_MEDIA_TEL;
  SetText(nrb.nrb_dest.direct.u.Tel.Number, sizeof nrb.nrb_dest.direct.u.Tel.Number, "0312345678");
  nrb.nrb_dest.direct.u.Tel.TelType = 2;
  ASSERT_EQ(0, beldrecb(*st, -1, nullptr));
  NSTK* e = Head(&st->dm_stack);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(555, e->NSTKID);
  EXPECT_EQ(kNsDirect, e->ns_status);
  EXPECT_EQ(1, e->DirecNotify);
  // A direct request carries net -1, and the entry holds 0 in its place.
  EXPECT_EQ(0, e->ns_netno);
  // A direct entry keeps the value sent with the request. For a net entry it comes from the net's
  // NoConfirm setting instead.
  EXPECT_EQ(9, e->ns_value4);
  EXPECT_EQ(3, e->ap);
  EXPECT_EQ(-1, e->ns_notifyid);
  EXPECT_EQ(2000000000, e->ns_spectime);
  // Direct and indirect entries are counted in dm_mnstkcnt and net entries in dm_nstkcnt, so one
  // request moves just one of the two.
  EXPECT_EQ(1, st->dm_mnstkcnt);
  EXPECT_EQ(0, st->dm_nstkcnt);
  Core c = ReadCore(e);
  ASSERT_EQ(1, c.ok);
  EXPECT_EQ(3, c.v[11]);  // priority 0 is stored as 3
  EXPECT_EQ(1, c.v[2]);
  EXPECT_EQ(kNsDirect, c.v[6]);
  KorNotifyDirect d{};
  ASSERT_EQ(1, KORGetNotifyDirectNumber(555, &d));
  EXPECT_EQ(KOR_MEDIA_TEL, d.Media);
  EXPECT_EQ("0312345678", korv::records::FieldText(d.u.Tel.Number));
  EXPECT_EQ(2, d.u.Tel.TelType);
  time_t specTime = 0;
  ASSERT_EQ(1, KORGetNotifyTimeInfo(555, &specTime));
  EXPECT_EQ(2000000000, specTime);
  // No net was looked at: the group file may be anything.
  EXPECT_EQ(100, KORGetCurrentNotifyNumber());

  // Without a number it takes the next one of the sequence.
  Nrb(KORV_NRB_TYPE_NOTIFY, -1).nrb_direct = 1;
  st->dm_nrb.nrb_dest.direct.Media = KOR_MEDIA_MAIL;
  SetText(st->dm_nrb.nrb_dest.direct.u.Mail.Addr, sizeof st->dm_nrb.nrb_dest.direct.u.Mail.Addr,
          "ops@example.com");
  ASSERT_EQ(0, beldrecb(*st, -1, nullptr));
  EXPECT_NE(nullptr, bel_NSTK_search(101, &st->dm_stack));
  EXPECT_EQ(2, st->dm_mnstkcnt);
}

TEST_F(Drecb, UserRequestStoresTheIndirectRecord) {
  KorvNrb& nrb = Nrb(KORV_NRB_TYPE_INDIRECT, -1);
  nrb.nrb_direct = 1;
  nrb.nrb_ap = 2;
  SetText(nrb.nrb_dest.indirect.UserId, sizeof nrb.nrb_dest.indirect.UserId, "山田");
  nrb.nrb_dest.indirect.Media = 2;
  nrb.nrb_dest.indirect.MediaIndex = 1;
  ASSERT_EQ(0, beldrecb(*st, -1, nullptr));
  NSTK* e = Head(&st->dm_stack);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(kNsIndirect, e->ns_status);
  EXPECT_EQ(2, e->ap);
  EXPECT_EQ(1, st->dm_mnstkcnt);
  KorNotifyIndirect ind{};
  ASSERT_EQ(1, KORGetNotifyIndirectInfo(e->NSTKID, &ind));
  // The user ID is compared as stored bytes, because the record keeps it in CP932 and not in the
  // UTF-8 of this source.
  EXPECT_EQ(korv::codec::TextToCp932("山田"), korv::records::StoredFieldBytes(ind.UserId));
  EXPECT_EQ(2, ind.Media);
  EXPECT_EQ(1, ind.MediaIndex);
  EXPECT_EQ(kNsIndirect, ReadCore(e).v[6]);
}

TEST_F(Drecb, RequestFileIsHandedOverOnlyFromATemporaryFolder) {
  std::vector<std::string> handed;
  DrecbHooks hooks;
  // The hook stands in for the receiver of request files and notes each path it is given. It
  // returns 0, so the hand-over counts as a success.
  hooks.nifRequest = [&](DmState&, const std::string& p) {
    handed.push_back(p);
    return 0;
  };
  drecb_set_hooks(hooks);
  fs::path good = Temp() / "nif_請求.txt";
  fs::path goodService = Install() / "service/Temp/req.txt";
  fs::path outside = Install() / "lib/req.txt";
  fs::path link = Temp() / "link.txt";
  Touch(good);
  Touch(goodService);
  Touch(outside);
  // The link lies in the temporary folder but its target does not. It must be refused by where it
  // leads, and so must a file reached through the linked folder libdir.
  fs::create_symlink(outside, link);
  fs::create_directories(Temp() / "sub");
  fs::create_symlink(Install() / "lib", Temp() / "libdir");

  struct Case {
    std::string path;
    bool accepted;
  };
  // A file need not exist yet, as long as its folder lies inside a temporary folder. Refused are
  // the folder itself, a relative name and a path that climbs out with "..", even though that last
  // one begins with the temporary folder's name.
  const Case cases[] = {
      {good.string(), true},
      {goodService.string(), true},
      {(Temp() / "sub/not_yet_there.txt").string(), true},
      {outside.string(), false},
      {link.string(), false},
      {(Temp() / "libdir/req.txt").string(), false},
      {(Temp() / "../lib/req.txt").string(), false},
      {Temp().string(), false},
      {"req.txt", false},
      {"/etc/passwd", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    handed.clear();
    KorvNrb& nrb = Nrb(KORV_NRB_TYPE_FILE, -1);
    SetText(nrb.nrb_dest.path, sizeof nrb.nrb_dest.path, k.path);
    EXPECT_EQ(0, beldrecb(*st, -1, nullptr));
    if (k.accepted) {
      // The path must arrive once and unchanged, not in a resolved form.
      EXPECT_EQ(std::vector<std::string>{k.path}, handed);
    } else {
      EXPECT_TRUE(handed.empty());
    }
  }
  EXPECT_NE(std::string::npos, DebugLog().find("beldrecb:request refused. file not allowed.(/etc/passwd)"));
  // File requests create no stack entry of their own, so even the accepted ones leave no stored
  // record.
  EXPECT_TRUE(StoredRecords().empty());
}

TEST_F(Drecb, RequestNamingFilesOutsideTheTemporaryFoldersIsRefused) {
  fs::path outside = Install() / "lib/secret.txt";
  Touch(outside);
  struct Case {
    const char* name;
    std::function<void(KorvNrb&)> fill;
  };
  const Case cases[] = {
      {"mail file", [&](KorvNrb& n) { SetText(n.nrb_contents.MailFile, sizeof n.nrb_contents.MailFile, outside.string()); }},
      {"second of a list", [&](KorvNrb& n) {
         // The first name of the list is fine and only the second is refused, so one bad part is
         // enough to turn down the whole request.
         SetText(n.nrb_contents.MailAtach, sizeof n.nrb_contents.MailAtach,
                 (Temp() / "ok.txt").string() + "+/etc/shadow");
       }},
      {"voice file", [&](KorvNrb& n) {
         // With type 0 the voice field is a list of file names and is checked. With type 1 it
         // would be text and pass unread.
         n.nrb_contents.VoiceType = 0;
         SetText(n.nrb_contents.Voice, sizeof n.nrb_contents.Voice, "/etc/hosts");
       }},
      {"environment file", [&](KorvNrb& n) {
         // The environment file is looked at only while this flag is set, so the case needs both
         // lines.
         n.nrb_contents.UseDialcmdEnv = 1;
         SetText(n.nrb_contents.DialcmdEnvFile, sizeof n.nrb_contents.DialcmdEnvFile, outside.string());
       }},
      {"capture file", [&](KorvNrb& n) {
         SetText(n.nrb_contents.DesktopCaptureFile, sizeof n.nrb_contents.DesktopCaptureFile,
                 (Temp() / "../lib/secret.txt").string());
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The contents are checked for net and direct requests alike, so each case runs once for
    // either kind.
    for (bool direct : {false, true}) {
      KorvNrb& nrb = Nrb(KORV_NRB_TYPE_NOTIFY, 1);
      nrb.nrb_hascontents = 1;
      nrb.nrb_delfiles = 1;
      nrb.nrb_contents.BellMessageType = 1;  // text, not files
      nrb.nrb_contents.ImMsgType = 1;
      nrb.nrb_direct = direct;
      nrb.nrb_dest.direct.Media = KOR_MEDIA_MAIL;
      SetText(nrb.nrb_dest.direct.u.Mail.Addr, sizeof nrb.nrb_dest.direct.u.Mail.Addr, "a@example.com");
      k.fill(nrb);
      EXPECT_EQ(0, beldrecb(*st, 1, nullptr));
      EXPECT_EQ(nullptr, Head(&st->dm_stack));
      EXPECT_TRUE(StoredRecords().empty());
    }
  }
  // The requests asked for their files to be deleted, but a refused one must not touch the files
  // it names.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_NE(std::string::npos, DebugLog().find("request refused. file not allowed."));

  // A text message (type 1) is no file name and passes.
  KorvNrb& nrb = Nrb(KORV_NRB_TYPE_NOTIFY, 1);
  nrb.nrb_hascontents = 1;
  nrb.nrb_contents.BellMessageType = 1;
  nrb.nrb_contents.VoiceType = 1;
  nrb.nrb_contents.ImMsgType = 1;
  SetText(nrb.nrb_contents.BellMessage, sizeof nrb.nrb_contents.BellMessage, "/etc/passwd を確認");
  EXPECT_EQ(0, beldrecb(*st, 1, nullptr));
  EXPECT_NE(nullptr, Head(&st->dm_stack));

  // A group ID that is not three digits never reaches a file name.
  KorvNrb& bad = Nrb(KORV_NRB_TYPE_NOTIFY, 1);
  (void)korv::records::SetFieldText(bad.nrb_groupid, "../a");
  EXPECT_EQ(0, beldrecb(*st, 1, nullptr));
  // The one entry counted is the text message from above, so the bad group added nothing.
  EXPECT_EQ(1, st->dm_nstkcnt);
}

TEST_F(Drecb, ReenteredEntriesAreChainedAgain) {
  // Status 5 goes back without any look at the group.
  NSTK* e = bel_NSTK_alloc(*st, false);
  e->ns_status = kNsDialback;
  e->DirecNotify = 1;
  e->ns_notified = 1;
  e->ns_port = 3;
  // No group file 999 exists and 999 is not even a valid group ID, so the entry could not be
  // chained if its group were looked at.
  std::snprintf(e->ns_group, sizeof e->ns_group, "999");
  Nrb(KORV_NRB_TYPE_NOTIFY, 0);
  ASSERT_EQ(0, beldrecb(*st, 0, e));
  EXPECT_EQ(e, Head(&st->dm_stack));
  EXPECT_EQ(kNsDialback, e->ns_status);
  // Port and notified mark belong to the earlier attempt and are cleared when the entry goes back.
  // The notify ID becomes -2, unlike the -1 of a new request without contents.
  EXPECT_EQ(0, e->ns_port);
  EXPECT_EQ(0, e->ns_notified);
  EXPECT_EQ(-2, e->ns_notifyid);
  EXPECT_EQ(1, st->dm_mnstkcnt);

  // A re-stacked net entry is checked against its net and keeps status 2.
  NSTK* r = bel_NSTK_alloc(*st, false);
  r->ns_status = kNsRestack;
  r->ns_netno = 1;
  std::snprintf(r->ns_group, sizeof r->ns_group, "001");
  // The number is copied now because the call frees r, after which the entry must not be read.
  const int rid = r->NSTKID;
  ASSERT_EQ(0, beldrecb(*st, 1, r));  // r is freed: status 2 without the call-in rule
  EXPECT_EQ(nullptr, bel_NSTK_search(rid, &st->dm_stack));
  EXPECT_EQ(nullptr, bel_NSTK_search(rid, &st->dm_restack));
  EXPECT_NE(std::string::npos, DebugLog().find("delete NSTK ID[" + std::to_string(rid) + "]"));

  // A net entry re-entered with status 1 is checked against its net.
  NSTK* n = bel_NSTK_alloc(*st, false);
  n->ns_status = kNsNet;
  n->ns_netno = 1;
  std::snprintf(n->ns_group, sizeof n->ns_group, "001");
  ASSERT_EQ(0, beldrecb(*st, 1, n));
  // The entry passed in is chained itself, not a copy, so the pointer stays valid and the chain
  // holds it from here on.
  EXPECT_EQ(n, bel_NSTK_search(n->NSTKID, &st->dm_stack));
  EXPECT_EQ(1, st->dm_nstkcnt);
}

// A service killed right after it took a request finds the entry at the
// next start, with what the request said.
TEST_F(Drecb, AcceptedRequestsSurviveAKilledService) {
  // The child works on its own copy of the memory, so its chains and counters die with it. Only
  // what it has written to the stored records can reach the parent.
  korv::test::Child service = korv::test::ForkChild([this] {
    Nrb(KORV_NRB_TYPE_NOTIFY, 1).nrb_ap = 2;
    (void)korv::records::SetFieldText(st->dm_nrb.nrb_groupid, "001");
    if (beldrecb(*st, 1, nullptr) != 0) return 1;
    KorvNrb& d = Nrb(KORV_NRB_TYPE_INDIRECT, -1);
    d.nrb_direct = 1;
    d.nrb_nstkid = 900;
    SetText(d.nrb_dest.indirect.UserId, sizeof d.nrb_dest.indirect.UserId, "鈴木");
    d.nrb_dest.indirect.Media = 1;
    if (beldrecb(*st, -1, nullptr) != 0) return 2;
    // This signal cannot be caught, so no destructor runs and no buffer of the process is flushed.
    raise(SIGKILL);  // no clean-up of any kind
    return 3;
  });
  // SIGKILL is 9, so 137 is expected. The codes 1 and 2 would mean that the first or second
  // request failed, and 3 that the kill did not work.
  ASSERT_EQ(128 + SIGKILL, korv::test::WaitChild(service, std::chrono::seconds(20)));

  KorvChain main{}, second{};
  ASSERT_EQ(1, bel_NSTK_ReLoad(*st, &main, &second));
  EXPECT_TRUE(ChainIds(&second).empty());
  NSTK* net = bel_NSTK_search(101, &main);
  ASSERT_NE(nullptr, net);
  EXPECT_EQ(kNsNet, net->ns_status);
  EXPECT_EQ(1, net->ns_netno);
  EXPECT_STREQ("001", net->ns_group);
  EXPECT_EQ(1, net->ns_groupno);
  EXPECT_EQ(2, net->ap);
  NSTK* ind = bel_NSTK_search(900, &main);
  ASSERT_NE(nullptr, ind);
  EXPECT_EQ(kNsIndirect, ind->ns_status);
  KorNotifyIndirect info{};
  ASSERT_EQ(1, KORGetNotifyIndirectInfo(900, &info));
  EXPECT_EQ(korv::codec::TextToCp932("鈴木"), korv::records::StoredFieldBytes(info.UserId));

  // Re-entered, both wait in the stack chain of the new run.
  for (NSTK* e : {net, ind}) {
    // The order matters: ChainSeek makes the entry the current one, and ChainUnlink, which is
    // given only the chain, takes that one out. The entry has to leave the loaded chain before
    // beldrecb puts it in another.
    ChainSeek(e, &main);
    ChainUnlink(&main);
    Nrb(KORV_NRB_TYPE_NOTIFY, e->ns_netno);
    ASSERT_EQ(0, beldrecb(*st, e->ns_netno, e));
  }
  EXPECT_EQ((std::vector<int>{101, 900}), ChainIds(&st->dm_stack));
  // The counters of this process began at zero, so they show just the two entries put back: one
  // net and one indirect.
  EXPECT_EQ(1, st->dm_nstkcnt);
  EXPECT_EQ(1, st->dm_mnstkcnt);
}

// A valid group ID has exactly three digits and lies between 001 and 998, so both 000 and 999 are
// out. A leading blank does not count as a digit, and null is answered with 0.
TEST(DrecbGroupId, ValidGroupIds) {
  struct Case {
    const char* text;
    int valid;
  };
  for (Case c : {Case{"001", 1}, Case{"998", 1}, Case{"000", 0}, Case{"999", 0}, Case{"01", 0},
                 Case{"0001", 0}, Case{"0a1", 0}, Case{"", 0}, Case{" 01", 0}}) {
    EXPECT_EQ(c.valid, isValidGroupId(c.text)) << c.text;
  }
  EXPECT_EQ(0, isValidGroupId(nullptr));
}

// The line daemons: one process per pipe, each answering with its start
// report and then reading what the service sends.
TEST_F(Drecb, FirstNetEntryWakesEveryIdleDaemonOnce) {
  const int kDaemons = 3;  // 1 and 2 idle with a line, 3 without a line
  // Slot 0 stays unused so that the index is the daemon's number, as in dm_pipe_modem.
  std::vector<int> servers(kDaemons + 1, -1);
  for (int d = 1; d <= kDaemons; ++d) {
    char name[64];
    std::snprintf(name, sizeof name, KORV_MRB_PIPE_FORMAT, d);
    const char* failed = nullptr;
    // The pipes have to exist before the daemons are forked, since each child opens its own by
    // name at once.
    servers[d] = KORCreatePipe(name, KORV_MRB_SIZE, 0, &failed);
    ASSERT_GE(servers[d], 0) << (failed ? failed : "");
    st->dm_pipe_modem[d] = servers[d];
  }
  std::vector<korv::test::Child> daemons;
  for (int d = 1; d <= kDaemons; ++d) {
    daemons.push_back(korv::test::ForkChild([d] {
      char name[64];
      std::snprintf(name, sizeof name, KORV_MRB_PIPE_FORMAT, d);
      int ch = KOROpenPipe(name, KORV_MRB_SIZE, 0, nullptr);
      if (ch < 0) return 10;
      KorvMrb m{};
      m.mrb_type = KORV_MRB_SETUP;
      if (KOR_SIM_WRITE(ch, &m, KORV_MRB_SIZE) != KORV_MRB_SIZE) return 11;
      // Count the type 12 blocks until the service closes the pipe.
      int wakes = 0;
      while (KOR_SIM_READ(ch, &m, KORV_MRB_SIZE) == KORV_MRB_SIZE) {
        if (m.mrb_type != KORV_MRB_STACK_FILLED || m.mrb_nstkrealcnt != 1) return 12;
        ++wakes;
      }
      // The exit code carries the count: 20 for no wake-up, 21 for one, 22 for two. The codes 10
      // to 12 are kept for failures to open, to write or to get the expected block.
      return 20 + wakes;
    }));
  }
  // Take each start report, as the service does.
  for (int d = 1; d <= kDaemons; ++d) {
    KorSimFdSet set{};
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(servers[d], &set);
    timeval tv{10, 0};
    // Waiting with a limit of ten seconds keeps the test from hanging in the read if a daemon
    // ended before it sent its report.
    ASSERT_EQ(1, KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv)) << d;
    KorvMrb m{};
    ASSERT_EQ(KORV_MRB_SIZE, KOR_SIM_READ(servers[d], &m, KORV_MRB_SIZE));
    EXPECT_EQ(KORV_MRB_SETUP, m.mrb_type);
  }
  DrecbHooks hooks;
  hooks.ports = [](DmState&) {
    // Ports 1 and 2 are to be woken and port 3, whose second value is 0, is not. Ports 4 and 5
    // have no daemon process in this test, so they must be left out as well.
    return std::vector<WakePort>{{1, 1, 0, 0}, {2, 2, 2, 0}, {3, 0, 0, 0}, {4, 4, 3, 0}, {5, 5, 0, 1}};
  };
  drecb_set_hooks(hooks);

  Nrb(KORV_NRB_TYPE_NOTIFY, 1);
  ASSERT_EQ(0, beldrecb(*st, 1, nullptr));
  Nrb(KORV_NRB_TYPE_NOTIFY, 1);
  ASSERT_EQ(0, beldrecb(*st, 1, nullptr));  // a second entry wakes nobody
  EXPECT_EQ(2, st->dm_nstkcnt);
  EXPECT_EQ(0, st->dm_fatal);
  // Closing the service's ends stops the read loops of the daemons, which then exit with their
  // count. Waiting for them first would only run into the time limit.
  for (int d = 1; d <= kDaemons; ++d) KORClosePipe(servers[d]);
  EXPECT_EQ(21, korv::test::WaitChild(daemons[0], std::chrono::seconds(10)));
  EXPECT_EQ(21, korv::test::WaitChild(daemons[1], std::chrono::seconds(10)));
  // The third daemon has a working pipe and sent its start report, yet it gets no wake-up, so its
  // code stays at 20.
  EXPECT_EQ(20, korv::test::WaitChild(daemons[2], std::chrono::seconds(10)));
}

TEST_F(Drecb, FailedWakeUpWriteIsFatal) {
  DrecbHooks hooks;
  hooks.ports = [](DmState&) { return std::vector<WakePort>{{1, 1, 0, 0}}; };
  drecb_set_hooks(hooks);
  st->dm_pipe_modem[1] = -1;  // the daemon's pipe is gone
  Nrb(KORV_NRB_TYPE_NOTIFY, 1);
  // The inner function is called directly so that its own -1 can be seen. The net is passed as
  // four-digit text here, not as a number.
  EXPECT_EQ(-1, drecb_create_nstk(*st, "0001", kNsNet, nullptr));
  EXPECT_EQ(1, st->dm_fatal);
  EXPECT_NE(std::string::npos, DebugLog().find("drecb_create_nstk:WRITE(MRB[1]) error."));
  EXPECT_NE(nullptr, Head(&st->dm_stack));  // the entry stays chained
}

}  // namespace
}  // namespace stacktest

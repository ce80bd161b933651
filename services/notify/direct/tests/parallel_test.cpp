// Parallel nets: the telephone items of a net become child entries that
// the dispatch sends side by side to the line-daemon doubles, while the
// parent sends the other items itself.
#include <algorithm>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <set>

#include "direct_fixture.h"
#include "korvnotify/cancel.h"
#include "korvnotify/results.h"

namespace directtest {
namespace {

class DirectParallel : public DirectFixture {
 public:
  void SetUp() override {
    DirectFixture::SetUp();
    WriteCp932(GroupDir() / "userlib.dat",
               std::string(kUsers) + "[u1]\nTelephone1=0311110001\n[u2]\nTelephone1=0311110002\n"
                                     "[u3]\nTelephone1=0311110003\n");
  }
  static constexpr const char* kThreeTelTwoMail =
      "Count=5\nEntry0=u1,0\nEntry1=hanako,2\nEntry2=u2,0\nEntry3=u3,0\nEntry4=hanako,2\n";

  std::vector<NSTK*> Children(NSTK* parent) {
    std::vector<NSTK*> out;
    for (NSTK* c = parent->ns_sibnext; c; c = c->ns_sibnext) out.push_back(c);
    return out;
  }
};

TEST_F(DirectParallel, TelephoneItemsAreCalledSideBySide) {
  WriteGroup("001", {kThreeTelTwoMail});
  Lines({PortSpec{}, PortSpec{}, PortSpec{}});
  NSTK* parent = StoreEntry(kNsNet, 1, "001", nullptr, 0, /*parallel*/ 1);

  dmain_dispatch_cycle(*st);

  // One call on each of the three lines at once, each for its own item.
  std::set<int> entries;
  std::set<int> numbers;
  for (int line = 1; line <= 3; ++line) {
    auto blocks = Blocks(line, 1);
    ASSERT_EQ(blocks.size(), 1u) << "line " << line;
    EXPECT_EQ(blocks[0].mrb_type, KORV_MRB_TEL);
    entries.insert(blocks[0].mrb_entryno);
    numbers.insert(blocks[0].mrb_nstkid);
  }
  EXPECT_EQ(entries, (std::set<int>{0, 2, 3}));
  EXPECT_EQ(numbers.size(), 3u);
  EXPECT_EQ(numbers.count(parent->NSTKID), 0u);
  // The parent sends the mail items itself, the first one now.
  auto mail = Blocks(4, 1);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].mrb_type, KORV_MRB_MAIL);
  EXPECT_EQ(mail[0].mrb_nstkid, parent->NSTKID);
  EXPECT_EQ(mail[0].mrb_entryno, 1);

  auto children = Children(parent);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(parent->ns_parcount, 3);
  EXPECT_EQ(st->dm_nstkcnt, 4);
  for (NSTK* c : children) {
    EXPECT_EQ(c->ns_parent, parent);
    EXPECT_EQ(c->ns_notified, 1);
    EXPECT_EQ(c->ns_status, kNsNet);
    EXPECT_NE(c->ns_port, 0);
    // Each child is stored on its own, positioned at its item.
    int status = 0, parallel = 0, value3 = 0;
    EXPECT_TRUE(KORGetNotifyCoreInfo(c->NSTKID, c->ns_seq, nullptr, nullptr, nullptr, &value3, nullptr, nullptr,
                                     &status, &parallel, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(status, kNsNet);
    EXPECT_EQ(parallel, 1);
    EXPECT_EQ(value3, 1);
  }
  EXPECT_EQ(StoredRecords().size(), 4u);
}

TEST_F(DirectParallel, LimitedParallelHoldsTheChildrenBeyondTheCount) {
  WriteGroup("001", {"Count=3\nEntry0=u1,0\nEntry1=u2,0\nEntry2=u3,0\n"});
  Lines({PortSpec{}, PortSpec{}, PortSpec{}});
  NSTK* parent = StoreEntry(kNsNet, 1, "001", nullptr, 0, /*parallel*/ 2, 0, /*parcount*/ 1);

  dmain_dispatch_cycle(*st);

  size_t calls = 0;
  for (int line = 1; line <= 3; ++line) calls += Blocks(line, line == 1 ? 1 : 0).size();
  EXPECT_EQ(calls, 1u);
  auto children = Children(parent);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0]->ns_hold, 0);
  EXPECT_EQ(children[1]->ns_hold, 1);
  EXPECT_EQ(children[2]->ns_hold, 1);
  EXPECT_EQ(parent->ns_parcount, 1);
}

TEST_F(DirectParallel, RandomOrderIsTheSameForTheSameNumber) {
  WriteGroup("001", {"Count=6\nEntry0=u1,0\nEntry1=u2,0\nEntry2=u3,0\nEntry3=taro,0\nEntry4=hanako,2\n"
                     "Entry5=ipuser,0\n"});
  auto order = [&](NSTK* parent) {
    EXPECT_EQ(notify_make_parallel(*st, parent), 6);
    std::vector<int> items;
    for (NSTK* c : Children(parent)) {
      KorNotifyNetStatus s{};
      EXPECT_TRUE(KORGetNotifyNetStatus(c->NSTKID, &s));
      items.push_back(s.EntryNo);
    }
    return items;
  };
  NSTK* a = StoreEntry(kNsNet, 1, "001", nullptr, 0, 1, /*random*/ 1);
  const std::vector<int> first = order(a);
  // Another parent that carries the same notification number.
  NSTK* b = StoreEntry(kNsNet, 1, "001", nullptr, 0, 1, 1);
  NstkUnlink(b, &st->dm_stack);  // the chain knows its entries by number
  b->NSTKID = a->NSTKID;
  InsertRequestByPriority(b, &st->dm_stack);
  EXPECT_EQ(order(b), first);
  std::vector<int> sorted = first;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 5}));
}

TEST_F(DirectParallel, NetWithoutTelephoneItemsMakesNoChild) {
  WriteGroup("001", {"Count=2\nEntry0=hanako,2\nEntry1=,256,cmd,ls,0,0\n"});
  NSTK* parent = StoreEntry(kNsNet, 1, "001", nullptr, 0, 1);
  EXPECT_EQ(notify_make_parallel(*st, parent), 2);
  EXPECT_EQ(parent->ns_sibnext, nullptr);
  EXPECT_EQ(parent->ns_parcount, 0);
  EXPECT_EQ(StoredRecords().size(), 1u);
}

// A parallel request on a net without telephone items makes no child: the
// parent notifies the net's items itself.
TEST_F(DirectParallel, NetWithoutTelephoneItemsIsNotifiedByTheParent) {
  WriteGroup("001", {"Count=2\nEntry0=hanako,2\nEntry1=hanako,2\n"});
  Lines({});
  NSTK* parent = StoreEntry(kNsNet, 1, "001", nullptr, 0, /*parallel*/ 1);
  dmain_dispatch_cycle(*st);
  auto mail = Blocks(1, 1);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].mrb_type, KORV_MRB_MAIL);
  EXPECT_EQ(mail[0].mrb_nstkid, parent->NSTKID);
  EXPECT_EQ(mail[0].mrb_entryno, 0);
  EXPECT_EQ(parent->ns_sibnext, nullptr);
  EXPECT_EQ(parent->ns_parcount, 0);
}

TEST_F(DirectParallel, UnreadableItemLeavesTheParentAlone) {
  // An item that cannot be read halfway: the children made so far go again.
  WriteGroup("001", {"Count=3\nEntry0=u1,0\nEntry1=u2,0\n"});
  NSTK* parent = StoreEntry(kNsNet, 1, "001", nullptr, 0, 1);
  EXPECT_EQ(notify_make_parallel(*st, parent), -1);
  EXPECT_EQ(parent->ns_sibnext, nullptr);
  EXPECT_EQ(StoredRecords().size(), 1u);
  EXPECT_EQ(ChainItems(&st->dm_stack).size(), 1u);
  EXPECT_EQ(st->dm_nstkcnt, 1);
}

TEST_F(DirectParallel, ChildrenShareTheParentsContents) {
  WriteGroup("001", {"Count=1\nEntry0=u1,0\n"});
  auto c = std::make_unique<KorNotifyContents>();
  korv::test::PutField(c->NotifyId, "0042");
  korv::test::PutField(c->BellMessage, "disk full");
  c->BellMessageType = 1;
  NSTK* parent = StoreEntry(kNsNet, 1, "001", c.get(), 0, 1);
  parent->ns_spectime = static_cast<int32_t>(time(nullptr)) + 3600;
  ASSERT_EQ(notify_make_parallel(*st, parent), 1);
  auto children = Children(parent);
  ASSERT_EQ(children.size(), 1u);
  auto got = std::make_unique<KorNotifyContents>();
  ASSERT_TRUE(KORGetNotifyAddInfo(children[0]->NSTKID, got.get()));
  EXPECT_EQ(korv::records::FieldText(got->BellMessage), "disk full");
  EXPECT_EQ(korv::records::FieldText(got->NotifyId), "0042");
  time_t when = -1;
  ASSERT_TRUE(KORGetNotifyTimeInfo(children[0]->NSTKID, &when));
  EXPECT_EQ(when, parent->ns_spectime);
}

// The children of a split made by the real code, ended by the real result
// handling: confirmation, the end of a child's net, the cancel of the head
// and the parent's turn after every child was confirmed.
class ParallelEnd : public DirectParallel {
 public:
  static constexpr const char* kThreeTel = "Count=3\nEntry0=u1,0\nEntry1=u2,0\nEntry2=u3,0\n";

  void SetUp() override {
    DirectParallel::SetUp();
    DispatchHooks h;
    direct_fill_dispatch_hooks(h);
    h.answerRequester = [this](DmState&, int code, int requester) { answers.emplace_back(code, requester); };
    dispatch_set_hooks(h);
  }
  void TearDown() override {
    getm_set_hooks({});
    getm_set_current_port(nullptr);
    DirectParallel::TearDown();
  }

  // A parallel parent of the three-telephone net dispatched on three lines:
  // the real split, one call per child.
  NSTK* SplitAndCall(int parallel, int parcount = 0) {
    WriteGroup("001", {kThreeTel});
    Lines({PortSpec{}, PortSpec{}, PortSpec{}});
    NSTK* parent = StoreEntry(kNsNet, 1, "001", nullptr, 0, parallel, 0, parcount);
    parent->ns_requester = 77;
    dmain_dispatch_cycle(*st);
    return parent;
  }
  // The block the child's line daemon read.
  KorvMrb CallOf(const NSTK* c) {
    for (auto& [n, d] : daemons) {
      if (n > 3) continue;
      for (const KorvMrb& m : Blocks(n, 0))
        if (m.mrb_nstkid == c->NSTKID) return m;
    }
    ADD_FAILURE() << "no call for " << c->NSTKID;
    return {};
  }
  // The line daemon's confirmation of the child's call (type 4).
  int Confirm(const NSTK* c, const char* who) {
    st->dm_mrb = CallOf(c);
    st->dm_mrb.mrb_type = KORV_MRB_CONFIRM;
    st->dm_mrb.mrb_outcall = 1;
    MrbSetText(st->dm_mrb, who);
    return getm_nstk_delete(*st);
  }
  static std::vector<int> Numbers(const std::vector<NSTK*>& v) {
    std::vector<int> out;
    for (const NSTK* e : v) out.push_back(e->NSTKID);
    return out;
  }

  std::vector<std::pair<int, int>> answers;
};

TEST_F(ParallelEnd, SplitLinksItsFirstChildBackToTheParent) {
  NSTK* parent = SplitAndCall(1);
  auto kids = Children(parent);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0]->ns_sibprev, parent);
  EXPECT_EQ(kids[1]->ns_sibprev, kids[0]);
  EXPECT_EQ(kids[2]->ns_sibprev, kids[1]);
}

TEST_F(ParallelEnd, ConfirmedFirstChildLeavesTheParentsList) {
  NSTK* parent = SplitAndCall(1);
  auto kids = Children(parent);
  ASSERT_EQ(kids.size(), 3u);
  const NSTK* first = kids[0];
  EXPECT_EQ(Confirm(first, "u1"), 0);
  EXPECT_NE(parent->ns_sibnext, first) << "the parent still points at the freed child";
  EXPECT_EQ(parent->ns_sibnext, kids[1]);
  EXPECT_EQ(kids[1]->ns_sibprev, parent);
  EXPECT_EQ(parent->ns_parpos, 1);
  EXPECT_EQ(Numbers(Children(parent)), Numbers({kids[1], kids[2]}));
  // A middle child next: its neighbours close up.
  EXPECT_EQ(Confirm(kids[2], "u3"), 0);
  EXPECT_EQ(Numbers(Children(parent)), Numbers({kids[1]}));
  EXPECT_EQ(kids[1]->ns_sibnext, nullptr);
}

TEST_F(ParallelEnd, FirstChildWhoseNetEndsLeavesTheListAndReleasesAHeldSibling) {
  NSTK* parent = SplitAndCall(2, 1);
  auto kids = Children(parent);
  ASSERT_EQ(kids.size(), 3u);
  ASSERT_EQ(kids[0]->ns_hold, 0);
  ASSERT_EQ(kids[1]->ns_hold, 1);
  // The only call is not answered; the user's one try is used up.
  st->dm_mrb = CallOf(kids[0]);
  st->dm_mrb.mrb_rcode = -1;
  st->dm_mrb.mrb_result = 7;
  const int gone = kids[0]->NSTKID;
  EXPECT_EQ(getm_notify_error1(*st, kids[0]), 0);
  EXPECT_EQ(bel_NSTK_search(gone, &st->dm_stack), nullptr);
  EXPECT_EQ(parent->ns_sibnext, kids[1]);
  EXPECT_EQ(kids[1]->ns_sibprev, parent);
  EXPECT_EQ(kids[1]->ns_hold, 0);
  EXPECT_EQ(kids[2]->ns_hold, 1);
}

TEST_F(ParallelEnd, CancelledHeadTakesEveryChildWithIt) {
  WriteGroup("001", {kThreeTel});
  NSTK* parent = StoreEntry(kNsNet, 1, "001", nullptr, 0, 1);
  ASSERT_EQ(notify_make_parallel(*st, parent), 3);
  ASSERT_EQ(ChainItems(&st->dm_stack).size(), 4u);
  st->dm_crb = KorvCrb{};
  st->dm_crb.crb_mode = KORV_CRB_MODE_CANCEL;
  st->dm_crb.crb_kind = KORV_CRB_CANCEL_NUMBER;
  st->dm_crb.crb_key.num.number = parent->NSTKID;
  st->dm_crb.crb_time = static_cast<int32_t>(time(nullptr));
  st->dm_crb.crb_lastid = parent->NSTKID;
  dmain_nstk_cancel(*st, 2);
  EXPECT_TRUE(ChainItems(&st->dm_stack).empty());
  EXPECT_TRUE(StoredRecords().empty());
  EXPECT_EQ(st->dm_nstkcnt, 0);
}

TEST_F(ParallelEnd, AllChildrenConfirmedEndTheParentAndAnswerTheRequester) {
  NSTK* parent = SplitAndCall(2);
  auto kids = Children(parent);
  ASSERT_EQ(kids.size(), 3u);
  // Its own walk has no other item: it waits for its children.
  EXPECT_EQ(parent->ns_parwait, 1);
  const int parentId = parent->NSTKID;
  for (size_t i = 0; i < kids.size(); ++i) EXPECT_EQ(Confirm(kids[i], "u1"), 0) << i;
  EXPECT_EQ(parent->ns_sibnext, nullptr);
  EXPECT_EQ(parent->ns_parpos, 3);
  EXPECT_EQ(parent->ns_parwait, 0);
  // The parent's turn ends it: every part was notified.
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(bel_NSTK_search(parentId, &st->dm_stack), nullptr);
  EXPECT_TRUE(ChainItems(&st->dm_stack).empty());
  EXPECT_TRUE(StoredRecords().empty());
  EXPECT_EQ(answers, (std::vector<std::pair<int, int>>{{0, 77}}));
}

}  // namespace
}  // namespace directtest

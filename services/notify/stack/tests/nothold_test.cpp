// The hold file as the operation interface writes it (CP932, CR LF): which
// media, notification IDs, nets and users it holds, and the hold messages.
#include "korvnotify/netwalk.h"
#include "korvrecords/textfield.h"
#include "korvnotify/nothold.h"
#include "stack_fixture.h"

namespace stacktest {
namespace {

// Each case writes a whole hold file and then asks the library's hold checks what it holds.
// Nothing is called between Hold and a check to have the file read again, and the tables expect
// every row's answer to follow the text just written, so an answer kept from the row before fails
// them.
class NotHold : public StackFixture {
 protected:
  // Takes UTF-8 text with bare LF; WriteCp932 puts a CR before each LF, so a text that already had
  // CR LF would end its lines in CR CR LF.
  void Hold(std::string_view text) { WriteCp932(Install() / "lib/kvnnthld.ini", text); }
};

TEST_F(NotHold, MissingFileHoldsNothing) {
  // Ties the path Hold writes to the one the library reads. Without this, checks that expect 0
  // could pass on a file nobody opens.
  EXPECT_EQ(Install() / "lib/kvnnthld.ini", fs::path(HoldFilePath()));
  for (int kind : {0, 1, 2, 3, 5, 6, 7, 256, 257, 258, 259, 260, 261, 262, 263, 264})
    EXPECT_EQ(0, GetMediaHold(kind)) << kind;
  EXPECT_EQ(0, isHoldNetId("0001", "001"));
  EXPECT_EQ(0, isHoldUser("山田"));
}

TEST_F(NotHold, MediaKeysTable) {
  struct Case {
    const char* file;
    std::vector<int> held;  // kinds held; every other kind is not
  };
  const std::vector<Case> cases = {
      {"[Media]\nTel=1\n", {0, 263}},
      {"[Media]\nPBel=1\n", {1}},
      {"[Media]\nMail=1\n", {2, 262}},
      {"[Media]\nFax=1\n", {3}},
      {"[Media]\nAgent=1\n", {5}},
      {"[Media]\nDesktop=1\n", {6, 260}},
      {"[Media]\nCommd=1\n", {256}},
      {"[Media]\nPLamp=1\n", {257}},
      {"[Media]\nWeb=1\n", {258}},
      {"[Media]\nBoard=1\n", {259}},
      {"[Media]\nTel=0\nMail=2\n", {2, 262}},  // any non-zero value holds
      // All holds every kind that has a key, even with its own key at 0.
      {"[Media]\nAll=1\nPLamp=0\n", {0, 1, 2, 3, 5, 6, 7, 256, 257, 258, 259, 260, 261, 262, 263, 264}},
      {"[media]\n plamp = 1 \n", {257}},  // names match without regard to case
      {"[_$NotifyHoldCommon]\nNewFormat=1\n", {}},
  };
  // Each row asks about all these kinds, so a key that holds too much fails as well. Kinds 7, 261
  // and 264 are held in the All=1 row alone.
  const int kinds[] = {0, 1, 2, 3, 5, 6, 7, 256, 257, 258, 259, 260, 261, 262, 263, 264};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Hold(c.file);
    for (int k : kinds) {
      bool want = std::find(c.held.begin(), c.held.end(), k) != c.held.end();
      // Both sides are folded to 0 or 1: a held medium may answer with any non-zero value, as
      // Mail=2 might.
      EXPECT_EQ(want ? 1 : 0, GetMediaHold(k) != 0 ? 1 : 0) << "kind " << k;
    }
  }
}

TEST_F(NotHold, NetIdKeysTable) {
  struct Case {
    const char* file;
    const char* net;
    const char* group;
    int held;
  };
  const Case cases[] = {
      {"[NetId]\n001/0002=1\n", "0002", "001", 1},
      {"[NetId]\n001/0002=1\n", "0002", "002", 0},  // another group
      {"[NetId]\n001/0002=1\n", "0003", "001", 0},
      {"[NetId]\n0002=1\n", "0002", "005", 1},      // the net in every group
      {"[NetId]\n001/All=1\n", "0099", "001", 1},
      {"[NetId]\n001/All=1\n", "0099", "002", 0},
      {"[NetId]\nAll=1\n", "0001", "003", 1},
      {"[NetId]\nAll=0\n0001=0\n", "0001", "001", 0},
  };
  for (const Case& c : cases) {
    Hold(c.file);
    // The call takes the net before the group, the reverse of the key: ("0002", "001") is matched
    // by 001/0002.
    EXPECT_EQ(c.held, isHoldNetId(c.net, c.group)) << c.file << " " << c.group << "/" << c.net;
  }
}

TEST_F(NotHold, NotifyIdAndUserHolds) {
  Hold("[NotifyId]\n0042=1\n[User]\n山田=1\nsuzuki=0\n");
  // The notification ID is not set on the entry but saved under its number, so each entry needs a
  // number of its own.
  auto entry = [&](int id, const char* notifyId, bool contents) {
    NSTK* e = bel_NSTK_alloc(*st, true);
    e->NSTKID = id;
    e->ns_contents = contents ? 1 : 0;
    KorNotifyContents c{};
    (void)korv::records::SetFieldText(c.NotifyId, notifyId);
    EXPECT_EQ(1, KORSaveNotifyAddInfo(id, &c));
    return e;
  };
  NSTK* held = entry(501, "0042", true);
  NSTK* other = entry(502, "0043", true);
  NSTK* none = entry(503, "", true);
  // Its ID is saved like the others, so ns_contents = 0 alone keeps it from being held.
  NSTK* noContents = entry(504, "0042", false);  // never held by its ID
  EXPECT_EQ(1, isHoldthisNotifyId(*st, held));
  EXPECT_EQ(0, isHoldthisNotifyId(*st, other));
  EXPECT_EQ(0, isHoldthisNotifyId(*st, none));
  EXPECT_EQ(0, isHoldthisNotifyId(*st, noContents));
  // All=1 reaches 0043, which has no key, but still not an empty ID or an entry without contents.
  Hold("[NotifyId]\nAll=1\n");
  EXPECT_EQ(1, isHoldthisNotifyId(*st, other));
  EXPECT_EQ(0, isHoldthisNotifyId(*st, none));
  EXPECT_EQ(0, isHoldthisNotifyId(*st, noContents));

  Hold("[User]\n山田=1\nsuzuki=0\n");
  EXPECT_EQ(1, isHoldUser("山田"));
  EXPECT_EQ(0, isHoldUser("suzuki"));
  EXPECT_EQ(0, isHoldUser("tanaka"));
  // These entries were never chained, so TearDown, which clears the chains, would not free them.
  for (NSTK* e : {held, other, none, noContents}) bel_NSTK_free(e);
}

TEST_F(NotHold, HoldMessagesNameTheMedium) {
  NSTK* net = bel_NSTK_alloc(*st, true);
  net->NSTKID = 601;
  net->ns_netno = 2;
  net->ns_notifyid = -1;
  NSTK* direct = bel_NSTK_alloc(*st, true);
  direct->NSTKID = 602;
  direct->DirecNotify = 1;

  // The entry and the user choose the message: without a user 573 for a net and 575 for a direct
  // request, with one 572 and 574. The kind chooses the medium's name, as 257 gives text 4006.
  LogHoldMessage(*st, 257, net, "");
  LogHoldMessage(*st, 257, direct, "");
  LogHoldMessage(*st, 0, net, "山田");
  LogHoldMessage(*st, 1, direct, "山田");
  // The values go through a variable argument list to vsnprintf, hence c_str(), and must follow
  // the order in the message text.
  EXPECT_TRUE(HasMessageLine(Msg(573, 601, "001,0002,****", MessageText(4006).c_str())));
  EXPECT_TRUE(HasMessageLine(Msg(575, 602, MessageText(4006).c_str())));
  EXPECT_TRUE(HasMessageLine(Msg(572, 601, "001,0002,****", "山田", MessageText(4008).c_str())));
  EXPECT_TRUE(HasMessageLine(Msg(574, 602, "山田", MessageText(4001).c_str())));
  bel_NSTK_free(net);
  bel_NSTK_free(direct);
}

}  // namespace
}  // namespace stacktest

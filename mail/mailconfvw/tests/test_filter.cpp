// The record filter: each condition kind, the four combination modes and
// the quick filter, on rows built from records by SetRecord.
#include <gtest/gtest.h>

#include <cstring>

#include "korv/mailconfvw/filter.h"
#include "korv/mailconfvw/usersettings.h"

namespace mcv = korv::mailconfvw;

namespace {

// Builds one status record for the filter to judge. The memset comes first so that fields not
// named here are zero and not stack garbage. The fixed values matter to the cases below: ID 42 is
// what "mail id >= 42" meets, and the subject "Alarm Disk" with its capital D is what the two
// letter-case rows turn on.
MailStatusRec Rec(uint8_t send, uint8_t open, uint8_t means, int16_t net, const char* reply, uint32_t sent,
                  uint32_t opened) {
  MailStatusRec r;
  std::memset(&r, 0, sizeof r);
  r.ID = 42;
  r.AcceptID = 7;
  r.SendStatus = send;
  r.OpenStatus = open;
  r.OpenMeans = means;
  r.NetID = net;
  r.NotifyID = -1;
  r.SendTime = sent;
  r.ConfirmTime = opened;
  std::snprintf(r.ReplyAddr, sizeof r.ReplyAddr, "%s", reply);
  std::snprintf(r.Subject, sizeof r.Subject, "Alarm Disk");
  return r;
}

// Builds one filter condition, ticked unless told otherwise. Choice conditions use index and leave
// text and time at their defaults; text and time conditions pass -1 as index. Capital is not set
// here, so it keeps the default of TFilterInfo, and the "case told apart" row depends on that
// default being true.
mcv::TFilterInfo Cond(int field, int way, int index, const char* text = "", int32_t time = 0, bool ticked = true) {
  mcv::TFilterInfo c;
  c.Checked = ticked;
  c.Field = field;
  c.Way = way;
  c.StringIndex = index;
  c.String = text;
  c.DateTime = time;
  return c;
}

// Runs one filter over one record. FreeAll empties the condition list first, so the result rests
// on the given conditions alone. The row is filled from the same record because EvaluateConditions
// takes both and they must agree.
bool Eval(int mode, std::vector<mcv::TFilterInfo> conds, const MailStatusRec& rec) {
  mcv::TKorvFilterSetting f;
  f.Conditions.FreeAll();
  for (auto& c : conds) f.Conditions.Add(std::make_unique<mcv::TFilterInfo>(c));
  f.FilterMode = mode;
  mcv::TKorvVwListData row(0, 0);
  row.SetRecord(rec, "");
  return mcv::EvaluateConditions(f, rec, row);
}

TEST(RecordFilter, ConditionKinds) {
  // The two records differ in open status, means, send status, net and reply address, so that one
  // condition can tell them apart.
  const MailStatusRec opened = Rec(1, 1, 2, 3, "", 1000, 2000);  // sent, opened by web, through a net
  const MailStatusRec unopened = Rec(3, 0, 0, 0, "r@x.jp", 1000, 0);  // resending, direct
  struct Case {
    const char* what;
    mcv::TFilterInfo c;
    bool onOpened, onUnopened;
  } cases[] = {
      {"open status equal unopened", Cond(0, 0, 0), false, true},
      {"open status not opened", Cond(0, 1, 1), false, true},
      {"open status passed over", Cond(0, 0, 2), true, true},
      {"means web", Cond(1, 0, 1), true, false},
      {"means not reply: only opened ones", Cond(1, 1, 0), true, false},
      {"send status resending", Cond(2, 0, 1), false, true},
      {"send status not sent", Cond(2, 1, 4), false, true},
      {"through a net", Cond(3, 0, 0), true, false},
      {"direct", Cond(3, 0, 1), false, true},
      {"subject contains, any case", [] {
         // Cond has no parameter for Capital, so the condition is built in a lambda that clears it
         // before the row is made.
         auto c = Cond(5, 1, -1, "disk");
         c.Capital = false;  // case not told apart
         return c;
       }(), true, true},
      {"subject contains, case told apart", Cond(5, 1, -1, "disk"), false, false},
      {"reply address not containing: empty value matches", Cond(7, 2, -1, "x"), true, false},
      {"reply address containing: empty value does not", Cond(7, 1, -1, "x"), false, true},
      {"empty text is passed over", Cond(7, 1, -1, ""), true, true},
      {"mail id >= 42", Cond(8, 7, -1, "42"), true, true},
      {"open time before 3000: never an unopened one", Cond(13, 0, -1, "", 3000), true, false},
      {"open time after 1500", Cond(13, 3, -1, "", 1500), true, false},
      {"send time from 1000", Cond(14, 2, -1, "", 1000), true, true},
      {"send time before 1000", Cond(14, 0, -1, "", 1000), false, false},
  };
  // Each condition runs alone in mode 0. For "open time before 3000" the opened record has 2000
  // and matches, while the unopened one has 0, which is below 3000 as a number yet must not match.
  // The 1000 cases fix the borders: "from 1000" includes 1000, "before 1000" does not.
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(0, {c.c}, opened), c.onOpened) << c.what;
    EXPECT_EQ(Eval(0, {c.c}, unopened), c.onUnopened) << c.what;
  }
}

TEST(RecordFilter, Modes) {
  const MailStatusRec r = Rec(1, 1, 2, 3, "", 1000, 2000);
  // The record has OpenStatus 1, so asking for index 1 is true and asking for index 0 is false;
  // the mode table needs no other conditions.
  const auto yes = Cond(0, 0, 1), no = Cond(0, 0, 0);
  auto un = [](mcv::TFilterInfo c) {
    c.Checked = false;
    return c;
  };
  struct Case {
    int mode;
    std::vector<mcv::TFilterInfo> conds;
    bool want;
  } cases[] = {
      {0, {}, true},                     // all of none
      {1, {}, false},                    // any of none
      {0, {yes, no}, false},
      {0, {yes, un(no)}, true},          // unticked ones do not count
      {1, {no, yes}, true},
      {1, {no, un(yes)}, false},
      {2, {yes, un(no), un(yes)}, true},  // all ticked and any unticked
      {2, {yes, un(no)}, false},
      {2, {yes}, true},                   // no unticked counted
      {2, {no, un(yes)}, false},
      {3, {un(yes), no, yes}, true},      // any ticked and all unticked
      {3, {un(no), yes}, false},
      {3, {un(yes)}, true},
  };
  // Rows carry no text, so the index is printed to tell which one failed.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Eval(cases[i].mode, cases[i].conds, r), cases[i].want) << i;
}

TEST(RecordFilter, RecolourShowsEverythingAndQuickFilterByIndex) {
  mcv::TKorvMailVwUser u;
  auto& f = *u.FilterSetting;
  f.Conditions.FreeAll();
  f.Conditions.Add(std::make_unique<mcv::TFilterInfo>(Cond(0, 0, 1)));  // opened
  const MailStatusRec unopened = Rec(2, 0, 0, 0, "", 1000, 0);
  mcv::TKorvVwListData row(0, 0);
  row.SetRecord(unopened, "");
  // Starts as true so that the next check can show the plain filter does not write it.
  bool hit = true;
  f.DoFilter = true;
  EXPECT_FALSE(mcv::CheckShowRecord(u, unopened, row, hit));
  EXPECT_TRUE(hit);  // left as it was
  // DoFilter stays on. With ShowFilter as well, the record that fails the condition is shown all
  // the same, and its miss is reported through hit.
  f.ShowFilter = true;
  EXPECT_TRUE(mcv::CheckShowRecord(u, unopened, row, hit));
  EXPECT_FALSE(hit);
  f.DoFilter = false;
  u.WinDoLightFilter = true;
  // With send status 2 and open status 0 the record is expected at indexes 0, 1, 5 and 8.
  const bool want[] = {true, true, false, false, false, true, false, false, true};  // index 0..8: send error, unopened
  for (int i = 0; i <= 8; ++i) {
    u.WinLightFilIndex = i;
    EXPECT_EQ(mcv::CheckShowRecord(u, unopened, row, hit), want[i]) << i;
  }
}

}  // namespace

// Pieces of the IP telephone service without a peer: the thread table, the
// error tables, the script line split, list file lines, guidance classes,
// the request order and the public log line.
#include <gtest/gtest.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include <cstring>

#include "ipphonesvc/callline.h"
#include "ipphonesvc/guidance.h"
#include "ipphonesvc/hashtbl.h"
#include "ipphonesvc/message.h"
#include "ipphonesvc/mrbfields.h"
#include "ipphonesvc/scheduler.h"
#include "ipphonesvc/reqblk.h"
#include "ipphonesvc/results.h"
#include "ipphonesvc/script.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"

namespace {

using namespace korv::ipphone;

// Nodes that share a bucket form a chain in the order they were added. Two values may sit under
// one key: find gives the older one, and remove takes out one node per call, the oldest first.
TEST(HashTable, BucketsChainsAndDuplicateKeys) {
  HashTbl* t = HashTbl_Create(61);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(HashTbl_Hash("", 61), 0u);
  // A byte above 127 counts as a negative value.
  EXPECT_EQ(HashTbl_Hash("\x82", 61), static_cast<uint32_t>(-126) % 61);
  // The sum so far is multiplied by 137 before the next byte is added: "ab" gives 97 * 137 + 98 =
  // 13387, which is bucket 28 of 61.
  EXPECT_EQ(HashTbl_Hash("ab", 61), (97u * 137u + 98u) % 61);
  int a = 1, b = 2, c = 3;
  const int bucket = HashTbl_Add(t, "Tel_100", &a);
  EXPECT_EQ(bucket, static_cast<int>(HashTbl_Hash("Tel_100", 61)));
  // An equal key is neither refused nor written over. The new node goes behind the first, so the
  // find below still yields a.
  EXPECT_EQ(HashTbl_Add(t, "Tel_100", &b), bucket);
  EXPECT_EQ(HashTbl_Find(t, "Tel_100"), &a);
  EXPECT_EQ(HashTbl_Find(t, "tel_100"), nullptr);  // case counts
  EXPECT_TRUE(HashTbl_BucketUsed(t, bucket));
  HashNode* n = HashTbl_BucketHead(t, bucket);
  EXPECT_EQ(HashTbl_NodeValue(n), &a);
  EXPECT_EQ(HashTbl_NodeValue(HashTbl_NextNode(n)), &b);
  // Removing hands back the value of the node taken out. The third call finds nothing and gives
  // null, and the bucket then counts as unused.
  EXPECT_EQ(HashTbl_Remove(t, "Tel_100"), &a);
  EXPECT_EQ(HashTbl_Remove(t, "Tel_100"), &b);
  EXPECT_EQ(HashTbl_Remove(t, "Tel_100"), nullptr);
  EXPECT_FALSE(HashTbl_BucketUsed(t, bucket));
  // One entry stays in so that the free has a node to release. Its value is a local variable,
  // which the table does not own.
  HashTbl_Add(t, "IM_1_0_0_sip:a", &c);
  HashTbl_Free(t);  // values untouched
  EXPECT_EQ(c, 3);
}

// Two steps lead to a result: category, detail and system error give an error number, and that
// number gives the script result. The system error can decide: play error 8 becomes 108 and then
// 107 with 10065, but 104 and then 118 with 0. A combination of zeros falls through to 999,
// reported as 306.
TEST(Errors, LineErrorsAndScriptResults) {
  struct Case {
    int category, detail, sys, error, result;
  } cases[] = {
      {kCatInvite, 217, 0, 113, 108},   {kCatInvite, 486, 0, 999, 306},  {kCatInvite, 5, 0, 107, 104},   {kCatInvite, 223, 0, 116, 122},
      {kCatInvite, 202, 0, 106, 106},   {kCatInvite, 204, 0, 103, 117},  {kCatInvite, 105, 0, 102, 115},
      {kCatPlay, 8, 10065, 108, 107},   {kCatPlay, 8, 0, 104, 118},      {kCatPlay, 9, 0, 108, 107},
      {kCatInput, 8, 0, 109, 102},      {kCatInput, 5, 0, 108, 107},     {kCatInput, 1, 0, 105, 119},
      {kCatFixedInfo, 3, 0, 100, 113},  {kCatCallInfo, 11, 0, 101, 114}, {kCatCtDial, 1029, 0, 115, 121},
      {kCatCtDial, 1021, 0, 113, 108},  {kCatCtDial, 1027, 0, 114, 120}, {kCatCtInput, 1006, 0, 109, 102},
      {kCatCtPlay, 1023, 0, 108, 107},  {0, 0, 0, 999, 306},
      // A final answer (213, its status as the system error): what was said.
      {kCatInvite, 213, 603, 123, 129}, {kCatInvite, 213, 403, 117, 123}, {kCatInvite, 213, 400, 117, 123},
      {kCatInvite, 213, 503, 118, 124}, {kCatInvite, 213, 480, 118, 124}, {kCatInvite, 213, 302, 118, 124},
      {kCatInvite, 213, 401, 119, 125}, {kCatInvite, 213, 407, 119, 125}, {kCatInvite, 214, 0, 119, 125},
      {kCatInvite, 213, 408, 120, 126}, {kCatInvite, 213, 504, 120, 126}, {kCatInvite, 222, 0, 120, 126},
      {kCatInvite, 213, 404, 121, 127}, {kCatInvite, 213, 604, 121, 127},
      {kCatInvite, 224, 0, 122, 128},   {kCatInvite, 213, 488, 122, 128}, {kCatInvite, 213, 606, 122, 128},
      {kCatInvite, 213, 600, 113, 108},  // busy everywhere
      {kCatInvite, 213, 0, 103, 117},    // no status kept: as before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.category << "/" << c.detail);
    EXPECT_EQ(ClassifyError(c.category, c.detail, c.sys), c.error);
    // Fed with the expected error, not with what ClassifyError returned, so a wrong classification
    // does not show up as a wrong result as well.
    EXPECT_EQ(ScriptResultOf(c.error), c.result);
  }
  // These numbers are results already and pass through unchanged. 302 is not among them and ends
  // as 306, like the unclassified 999.
  for (int kept : {300, 301, 303, 304, 305, 306, 307, 314}) EXPECT_EQ(ScriptResultOf(kept), kept);
  EXPECT_EQ(ScriptResultOf(302), 306);
  EXPECT_EQ(ScriptResultOf(112), 300);
}

TEST(Results, ReasonTexts) {
  EXPECT_EQ(GetIMResultText(305), "発信取消");
  EXPECT_EQ(GetIMResultText(303), "スケジュール抑止");
  EXPECT_EQ(GetIMResultText(5), "宛先書式不正");
  EXPECT_EQ(GetIMResultText(7), "エラー");
  // A code such as 10061 is printed whole, while 20404 is a SIP status with 20000 added, of which
  // 404 is printed.
  EXPECT_EQ(GetIMResultText(10061), "通信エラー(10061)");
  EXPECT_EQ(GetIMResultText(20404), "応答エラー(404)");
  EXPECT_EQ(GetIMResultText(108), "エラー");
}

// The letter of a call sees the request's Japanese texts whole: 260 kanas
// fill the stored user information's 520 bytes and take 780 in UTF-8.
TEST(Letter, JapaneseTextsOfTheRequestArriveWhole) {
  std::string info;
  for (int i = 0; i < 260; ++i) info += "あ";
  ThreadEntry e;
  NotifyInfo ni;
  e.info = &ni;
  const std::string stored = korv::codec::TextToCp932(info);
  ASSERT_EQ(stored.size(), 520u);
  // A full field leaves no room for a terminating zero, so whoever reads it must stop at the
  // field's size.
  korv::records::SetStoredFieldBytes(e.req.mrb_notifyinfo.UserInfo, stored);
  ASSERT_TRUE(InitVarList(e));
  const korv::varconv::VarItem* v = ni.vars->Find("~UserInformation~");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->value, info);
  std::string out;
  // The brackets touch the value on both sides, so a text cut short or padded would not be found.
  ASSERT_TRUE(ni.vars->Solve("[~UserInformation~]", out, korv::varconv::TextOrigin::Request));
  EXPECT_NE(out.find("[" + info + "]"), std::string::npos) << out.size();
}

// Fields first, variables inside each field: a value with commas stays one field.
TEST(Script, LinesAreSplitBeforeTheirVariablesAreSubstituted) {
  korv::varconv::VarSet vars;
  // Substituting before the split would make four fields of the line below (the keyword, a, b and
  // end), and the value could then pass for script arguments.
  vars.Add("~UserInformation~", "a,b,end", korv::varconv::kVarText);
  std::vector<std::string> f;
  // Empty fields are dropped, not kept as empty strings: the doubled and trailing commas leave two
  // fields.
  ASSERT_TRUE(SplitScriptLine("tp_tp1000text,,~UserInformation~,,", &vars, f));
  EXPECT_EQ(f, (std::vector<std::string>{"tp_tp1000text", "a,b,end"}));
  // Without a variable set the line is just split. The output vector is replaced, so nothing of
  // the previous line remains in it.
  ASSERT_TRUE(SplitScriptLine(",,next,,end", nullptr, f));
  EXPECT_EQ(f, (std::vector<std::string>{"next", "end"}));
  // The second argument says whether "-" may stand for no box. Where it may not, "-" is read as a
  // number and gives 0.
  EXPECT_EQ(BoxArg("end", false), kBoxEnd);
  EXPECT_EQ(BoxArg("-", true), kBoxNone);
  EXPECT_EQ(BoxArg("-", false), 0);
  EXPECT_EQ(BoxArg("12", false), 12);
}

// One control block serves the whole test, as statement follows statement, so a parse must not
// leave behind values of the one before.
TEST(Script, StatementsAreParsedByTheirFields) {
  ScriptCtl sc;
  auto parse = [&](std::vector<std::string> fields) {
    sc.fields = std::move(fields);
    return Ip_Script_Anlyze(sc);
  };
  EXPECT_EQ(parse({"next"}), -1);  // too few fields
  EXPECT_EQ(parse({"next", "end"}), 0);
  EXPECT_EQ(sc.okBox, kBoxEnd);
  // The error box comes first, then pairs of key and box, and the voice last: key 1 leads to box
  // 3, key 2 to box 4, and 9 is the error box.
  EXPECT_EQ(parse({"tp_input_dial", "9", "1", "3", "2", "4", "prompt.wav"}), 0);
  ASSERT_EQ(sc.keys.size(), 2u);
  EXPECT_EQ(sc.keys[0], std::make_pair('1', 3));
  EXPECT_EQ(sc.keys[1], std::make_pair('2', 4));
  EXPECT_EQ(sc.errBox, 9);
  EXPECT_EQ(sc.voice, "prompt.wav");
  EXPECT_EQ(parse({"tp_input_dial", "9", "prompt.wav"}), 0);
  // The two keys of the previous statement must be gone, or a prompt without choices would still
  // react to them.
  EXPECT_TRUE(sc.keys.empty());
  EXPECT_EQ(parse({"tp_input_password", "8", "-", "-", "pw.wav"}), 0);
  EXPECT_EQ(sc.errBox, 8);
  EXPECT_EQ(sc.okBox, kBoxNone);
  // Keywords of the line daemon that this service does not run, and unknown ones.
  EXPECT_EQ(parse({"input_dial", "1", "2"}), -1);
  EXPECT_EQ(parse({"nosuch"}), -1);
  EXPECT_EQ(parse({"tp_beep", "12345678901"}), -1);  // longer than its field
  EXPECT_EQ(parse({"tp_tp1000text", std::string(617, 'x')}), -1);
  // The keyword is valid, so it is the count of 32 fields that gets the statement refused.
  std::vector<std::string> tooMany(32, "x");
  tooMany[0] = "tp_finally";
  EXPECT_EQ(parse(tooMany), -1);
  // Cleared first, so that the flag seen below can come from this parse alone.
  sc.sc_finally = false;
  EXPECT_EQ(parse({"tp_finally"}), 0);
  EXPECT_TRUE(sc.sc_finally);
}

// The first field picks the kind of destination, 1 for a number and 0 for a user name. For a user,
// a telephone index and a calendar field may follow.
TEST(ListFile, LinesBecomeDestinations) {
  KorvMrb group;
  std::memset(&group, 0, sizeof group);
  group.mrb_type = KORV_MRB_IPTEL_LIST;
  group.mrb_nstkid = 5;
  KorvMrb m;
  // The line end is not part of the number. The new block gets the type of a single call, not the
  // list type of the block it is made from.
  ASSERT_TRUE(ListFileLineToBlock("1,0312345678\r\n", group, m));
  EXPECT_EQ(m.mrb_type, KORV_MRB_IPTEL);
  EXPECT_EQ(m.mrb_ns_status, kDestNumber);
  EXPECT_EQ(MrbNumber(m), "0312345678");
  EXPECT_EQ(MrbDestGiven(m), 1);
  ASSERT_TRUE(ListFileLineToBlock("0,taro,7,1", group, m));
  EXPECT_EQ(m.mrb_ns_status, kDestUser);
  EXPECT_EQ(MrbUserName(m), "taro");
  EXPECT_EQ(MrbTelIndex(m), 4);  // out of range: the first telephone set
  // A fourth field of 1 gives 0 here, while a line that leaves the field out gives 1.
  EXPECT_EQ(MrbNoCalendar(m), 0);
  ASSERT_TRUE(ListFileLineToBlock("0,hanako", group, m));
  EXPECT_EQ(MrbNoCalendar(m), 1);
  EXPECT_EQ(MrbOwnSettings(m), 1);
  ASSERT_TRUE(ListFileLineToBlock("0,hanako,2,0", group, m));
  EXPECT_EQ(MrbTelIndex(m), 2);
  EXPECT_FALSE(ListFileLineToBlock("# comment", group, m));
  EXPECT_FALSE(ListFileLineToBlock("", group, m));
  // A kind without a destination is no entry, and a destination too long for its field is refused,
  // not cut to a different number or name.
  EXPECT_FALSE(ListFileLineToBlock("1", group, m));
  EXPECT_FALSE(ListFileLineToBlock("1," + std::string(257, '9'), group, m));
  EXPECT_FALSE(ListFileLineToBlock("0,abcdefghijklmnopqrstu", group, m));  // 21 characters
}

TEST(Guidance, ClassesAndNames) {
  EXPECT_EQ(GetGuidanceType("hello"), 1);
  EXPECT_EQ(GetGuidanceType("~ComputerName~"), 1);
  EXPECT_EQ(GetGuidanceType("at ~date~"), 2);
  // The higher class wins: the date alone would give 2, the command number beside it raises the
  // text to 3.
  EXPECT_EQ(GetGuidanceType("~date~ and ~CommandNumber~"), 3);
  EXPECT_EQ(GetGuidanceType("%HOST% is down"), 2);
  EXPECT_EQ(GetGuidanceType("50% off\nand 10%"), 1);  // the pair must be on one line
  EXPECT_TRUE(HasLanguagePart("notice.ko.txt"));
  EXPECT_TRUE(HasLanguagePart("hello.en.txt"));
  EXPECT_FALSE(HasLanguagePart("hello.txt"));
  EXPECT_TRUE(IsWavFileName("a.wav"));
  EXPECT_FALSE(IsWavFileName("a.WAV"));  // compared exactly
  EXPECT_EQ(LangIndexOf("zh"), 2);
  // An unknown language yields index 0, not an error value.
  EXPECT_EQ(LangIndexOf("fr"), 0);
}

TEST(Requests, OrderKeyTimeAndNumber) {
  auto block = [](int ap, int time, int n) {
    auto b = std::make_unique<ReqBlk>();
    b->req.mrb_ap = ap;
    b->req.mrb_nstktime = time;
    b->req.mrb_nstkid = n;
    return b;
  };
  RequestList& l = Requests();
  // The list is shared by the whole process, so it is emptied before and after to keep blocks of
  // other tests apart from these.
  l.blocks.clear();
  InsertReqBlk(block(3, 100, 10));
  InsertReqBlk(block(3, 100, 11));
  InsertReqBlk(block(1, 200, 12));  // a lower order key goes first
  InsertReqBlk(block(3, 100, 9));   // same key and time, smaller number: in front of 10
  InsertReqBlk(block(3, 50, 20));   // earlier, but a greater number: behind
  std::vector<int> order;
  for (auto& b : l.blocks) order.push_back(b->req.mrb_nstkid);
  // 12 leads by its key 1. Among the blocks of key 3, 9 stops in front of 10, and 20 meets no
  // greater number and stays last, though its time of 50 is the earliest.
  EXPECT_EQ(order, (std::vector<int>{12, 9, 10, 11, 20}));
  l.blocks.clear();
}

TEST(PublicLog, LineOfAMember) {
  ThreadEntry e;
  std::memset(&e.req, 0, sizeof e.req);
  e.req.mrb_type = kMrbImMember;
  MrbSetUserDest(e.req, "taro", kMediaSipIm, 4);
  e.req.mrb_nstkid = 91;
  korv::test::PutField(e.req.mrb_groupid, "001");
  korv::test::PutField(e.req.mrb_netid, "0001");
  std::snprintf(e.prop->UserName, sizeof e.prop->UserName, "taro");
  // The destination is looked up among the user's telephones. It matches index 2, which the line
  // shows counted from one as 電話3, whatever index the request came with.
  std::snprintf(e.prop->Telephone[2], sizeof e.prop->Telephone[2], "sip:t@x");
  e.dest = "sip:t@x";
  e.req.mrb_rcode = -1;
  e.req.mrb_result = 304;
  EXPECT_EQ(IMPublicLogLine(e, 10, 20), "2022-I [10:20] △,91,001,0001,taro,電話3,sip:t@x,抑止");
  EXPECT_EQ(MrbTelIndex(e.req), 2);  // the telephone used is written back
  e.req.mrb_result = 20486;
  EXPECT_EQ(IMPublicLogLine(e, 10, 20), "2023-E [10:20] ×,91,001,0001,taro,電話3,sip:t@x,応答エラー(486)");
  // The return code decides before the result: with 0 the line is a success without a reason text,
  // though mrb_result still holds 20486.
  e.req.mrb_rcode = 0;
  EXPECT_EQ(IMPublicLogLine(e, 10, 20), "2021-I [10:20] ○,91,001,0001,taro,電話3,sip:t@x");
}

}  // namespace

// Rows of the list from records written by mailconflib, their column texts
// and status words, the filter comparison, and the version-1 conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "korv/codec.h"
#include "korv/mailconfvw/listdata.h"
#include "korv/mailconfvw/netuser.h"
#include "korv/mailconfvw/usersettings.h"
#include "korv/test/fixture.h"
#include "mailconflib.h"

namespace fs = std::filesystem;
namespace mcv = korv::mailconfvw;
using korv::codec::TextToCp932;

namespace {

// Writes records with mailconflib and reads them back as rows, so the tests cover the conversion
// from the stored form as well as the texts.
class ListData : public korv::test::KorvTest {
 protected:
  // Stores the record with both states at 0, then applies send and open through UpdMailStatus, as
  // means and from can only be passed there. The 4711 given to the update repeats the record's
  // AcceptID.
  uint32_t Add(const char* user, const char* to, const char* subject, uint8_t send, uint8_t open, uint8_t means,
               int16_t group, int16_t net, int16_t notify, uint32_t sendTime, const char* from = "",
               uint8_t subjectKind = 0) {
    MailStatusRec r;
    std::memset(&r, 0, sizeof r);
    r.AcceptID = 4711;
    r.SendTime = sendTime;
    r.GroupID = group;
    r.NetID = net;
    r.NotifyID = notify;
    r.SubjectKind = subjectKind;
    std::snprintf(r.UserName, sizeof r.UserName, "%s", user);
    std::snprintf(r.ToAddr, sizeof r.ToAddr, "%s", to);
    std::snprintf(r.ReplyAddr, sizeof r.ReplyAddr, "reply@example.jp");
    std::snprintf(r.Subject, sizeof r.Subject, "%s", subject);
    EXPECT_EQ(SetMailStatus(&r), 1);
    if (send != 0 || open != 0) {
      // An open state of 0 is passed as MLCF_KEEP, so a pure send update leaves the record
      // unopened and without an open time.
      EXPECT_EQ(UpdMailStatus(r.ID, 4711, send, open ? open : MLCF_KEEP, means, from), 1);
    }
    return r.ID;
  }
  // Reads the file anew on every call; rows obtained earlier do not follow later changes to the
  // store.
  std::vector<std::unique_ptr<mcv::TKorvVwListData>> Rows() {
    std::vector<std::unique_ptr<mcv::TKorvVwListData>> rows;
    EXPECT_TRUE(mcv::ReadAllRows((Install() / "MCONF/Mlcffile.dat").string(), Install().string(), rows));
    return rows;
  }
};

TEST_F(ListData, RecordsBecomeTheNineteenColumnTexts) {
  // The record's subject kind 1 makes its Subject the name of this file, and the row takes its
  // text from the first line.
  korv::test::WriteFileBytes(Install() / "MCONF/SUBJECT/subj_1.txt", TextToCp932("ディスク満杯\r\n二行目\n"));
  const uint32_t a = Add(TextToCp932("山田").c_str(), "yamada@example.jp", TextToCp932("警告").c_str(), 1, 1, 1, 5, 12,
                         -1, 1700000000, "yamada@example.jp");
  const uint32_t b = Add("suzuki", "suzuki@example.jp", "subj_1.txt", 2, 0, 0, 0, 0, 0, 1700000100, "", 1);
  const uint32_t c = Add("tanaka", "t@example.jp", "x", 3, 1, 2, 7, 1, 3, 1700000200, "web@example.jp");
  const uint32_t d = Add("gone", "g@example.jp", "y", 0, 0, 0, 0, 0, 0, 1700000300);
  ASSERT_EQ(SetMemoStatus(c), 1);
  ASSERT_EQ(DeleteMailStatus(b), 1);  // a free slot between records
  // The subject file record comes back in the freed slot.
  const uint32_t b2 = Add("suzuki", "suzuki@example.jp", "subj_1.txt", 2, 0, 0, 0, 0, 0, 1700000100, "", 1);
  // The freed ID is used again, so this record is read between a and c although it was stored
  // after them. The indexes into table below rely on that.
  ASSERT_EQ(b2, b);
  ASSERT_EQ(DeleteMailStatus(d), 1);
  Add("last", "l@example.jp", "z", 4, 0, 0, 0, 0, 0, 1700000400);

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  mcv::TKorvDispSetting disp;
  mcv::TKorvVwNetUser net;
  ASSERT_TRUE(net.Init(Install().string()));
  // Created after net.Init, so the title and comment have to be read when they are asked for.
  // Group 5 leads to group.005 and net ID 12 to the section [0012].
  korv::test::WriteFileBytes(Install() / "service/lib/group/group.005",
                             TextToCp932("[Settings]\nTitle=第一班\n[0012]\nComment=夜間\n"));
  std::vector<std::vector<std::string>> table;
  for (auto& r : rows) {
    std::vector<std::string> line;
    // The default orders run from 0 without a gap, so ColumnByOrder finds a column for each i and
    // needs no null test here.
    for (int i = 0; i < disp.Columns.Count(); ++i)
      line.push_back(mcv::ColumnText(*r, disp.ColumnByOrder(i)->Title, &net));
    table.push_back(line);
  }
  // Columns in default order: user, open, means, open time, send, send time, subject, to, user text,
  // from, reply, memo, mail id, reception, net id, net text, notify id, group id, group text.
  const auto& r0 = table[0];
  EXPECT_EQ(r0[0], "山田");  // CP932 in the record
  EXPECT_EQ(r0[1], "開封済");
  EXPECT_EQ(r0[2], "返信");
  // The update sets the open time itself, so its value is not known in advance and just the length
  // is checked.
  EXPECT_EQ(r0[3].size(), 19u);
  // The record holds send status 1, yet the text is the one for row code 4: record codes are
  // translated when a row is filled. The same goes for 3, which becomes 1, and 4, which becomes 3.
  EXPECT_EQ(r0[4], "送信済");
  EXPECT_EQ(r0[5], mcv::FormatTime(1700000000));
  EXPECT_EQ(r0[6], "警告");
  EXPECT_EQ(r0[7], "yamada@example.jp");
  EXPECT_EQ(r0[9], "yamada@example.jp");  // opened by a reply: the address it came from
  EXPECT_EQ(r0[10], "reply@example.jp");
  EXPECT_EQ(r0[11], "");
  EXPECT_EQ(r0[12], std::to_string(a));
  EXPECT_EQ(r0[13], "4711");
  // Net IDs are padded to four digits, group IDs to three.
  EXPECT_EQ(r0[14], "0012");
  EXPECT_EQ(r0[15], "夜間");
  EXPECT_EQ(r0[16], "");  // notification ID -1
  EXPECT_EQ(r0[17], "005");
  EXPECT_EQ(r0[18], "第一班");

  const auto& r1 = table[1];  // subject from its file, line end kept; unopened
  // Just the first line of the file is taken, together with its line end.
  EXPECT_EQ(r1[6], "ディスク満杯\r\n");
  EXPECT_EQ(r1[1], "未開封");
  EXPECT_EQ(r1[2], "");
  EXPECT_EQ(r1[3], "");
  EXPECT_EQ(r1[4], "送信エラー");
  // Notification ID 0 is a real value and is shown; -1 is the one that stays blank. Group 0, in
  // contrast, leaves both the group and net ID columns empty.
  EXPECT_EQ(r1[16], "0000");
  EXPECT_EQ(r1[17], "");
  EXPECT_EQ(r1[14], "");

  const auto& r2 = table[2];
  EXPECT_TRUE(rows[2]->HasMemo);
  EXPECT_EQ(rows[2]->MailId, c);
  EXPECT_EQ(r2[4], "再送中");
  EXPECT_EQ(r2[2], "WEB");
  EXPECT_EQ(r2[9], "*** WEB ***");  // opened on the web page
  EXPECT_EQ(r2[16], "0003");
  EXPECT_EQ(table[3][4], "配送エラー");
}

TEST_F(ListData, SubjectFileOutsideTheFolderIsNotRead) {
  // The file really exists at the place the name leads to, so an empty subject shows that the name
  // was refused and not that the file was missing.
  korv::test::WriteFileBytes(Install() / "MCONF/secret.txt", "secret\n");
  Add("u", "u@example.jp", "../secret.txt", 1, 0, 0, 0, 0, 0, 1700000000, "", 1);
  auto rows = Rows();
  // The record still yields a row; only its subject is left empty.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->Subject, "");
}

// The codes in the table are those of a row, not those of the stored record. Numbers outside each
// list give an empty text.
TEST_F(ListData, StatusWords) {
  struct {
    int code;
    const char *open, *means, *send;
  } cases[] = {{0, "未開封", "返信", "送信中"}, {1, "開封済", "WEB", "再送中"}, {2, "", "手動", "送信エラー"},
               {3, "", "", "配送エラー"},       {4, "", "", "送信済"},         {5, "", "", ""},
               {9, "", "", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(mcv::OpenStatusText(c.code), c.open) << c.code;
    EXPECT_EQ(mcv::OpenMeansText(c.code), c.means) << c.code;
    EXPECT_EQ(mcv::SendStatusText(c.code), c.send) << c.code;
  }
  MailStatusRec r;
  std::memset(&r, 0, sizeof r);
  // The memo mark is a bit within the ID. SetRecord must split them, giving MailId 7 and HasMemo
  // true.
  r.ID = 7 | MLCF_MEMO_FLAG;
  r.SendStatus = 9;
  mcv::TKorvVwListData row(0xFFFFFF, 0);
  row.SetRecord(r, "");
  EXPECT_EQ(row.MailId, 7u);
  EXPECT_TRUE(row.HasMemo);
  // An unknown send status such as 9 is folded into 5, whose text is empty.
  EXPECT_EQ(row.SendStatus, 5);
}

// cs makes upper and lower case differ, ws makes full and half width differ. Ways 3 and 4 give
// opposite answers for the same pair, as do 5 and 6. Ways 7 and 8 compare numbers: as text "9"
// would come after "10", and "x" matches nothing. An unknown way such as 12 is false even for
// equal texts.
TEST_F(ListData, CompareFilterText) {
  struct {
    int way;
    bool cs, ws;
    const char *pattern, *value;
    bool want;
  } cases[] = {
      {0, true, true, "abc", "abc", true},       {0, true, true, "abc", "abC", false},
      {0, false, true, "abc", "ABC", true},      {1, true, true, "bc", "abcd", true},
      {2, true, true, "zz", "abcd", true},       {3, true, true, "ab", "abcd", true},
      {3, true, true, "bc", "abcd", false},      {4, true, true, "bc", "abcd", true},
      {5, true, true, "abc", "bc", false},       {6, true, true, "abc", "bc", true},
      {5, true, true, "cd", "abcd", true},       {7, true, true, "10", "12", true},
      {7, true, true, "10", "9", false},         {8, true, true, "10", "9", true},
      {8, true, true, "10", "x", false},         {1, false, false, "ab", "ＡＢＣ", true},
      {1, true, false, "ab", "ＡＢＣ", false},   {1, true, false, "AB", "ＡＢＣ", true},
      {1, true, true, "ｶﾅ", "カナ", false},      {1, true, false, "ｶﾅ", "カナ", true},
      // "ア" is 0x83 0x41 in the stored form: its trail byte is no "A"
      {1, true, true, "A", "ア", false},
      {12, true, true, "a", "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mcv::CompareFilterText(c.way, c.cs, c.ws, c.pattern, c.value), c.want)
        << c.way << " " << c.pattern << " " << c.value;
}

// Lays out one old record byte by byte and expects the single read in Rows to convert and return
// it.
TEST_F(ListData, VersionOneFileIsConvertedFirst) {
  auto put32 = [](std::string& s, size_t off, uint32_t v) { std::memcpy(&s[off], &v, 4); };
  // Zero bytes fill the 1436-byte record, so the texts placed in it are terminated without further
  // work.
  std::string rec(1436, '\0');
  put32(rec, 0, 1);
  put32(rec, 4, 99);
  put32(rec, 8, 1700000000);
  rec[22] = 1;
  rec.replace(26, 6, "yamada");
  rec.replace(304, 12, "a@example.jp");
  const std::string subj = TextToCp932("件名");
  // The old file keeps its subject in CP932, so the expected text also proves the character
  // conversion.
  rec.replace(1333, subj.size(), subj);
  korv::test::WriteFileBytes(Install() / "MCONF/Mlcffile.dat", rec);
  std::string index(4, '\0');
  put32(index, 0, 1);
  korv::test::WriteFileBytes(Install() / "MCONF/Mlcfidx.bmp", index);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->UserName, "yamada");
  EXPECT_EQ(rows[0]->MailAddress, "a@example.jp");
  EXPECT_EQ(rows[0]->Subject, "件名");
  // Comes from the 99 placed at offset 4.
  EXPECT_EQ(rows[0]->ReceptionNo, 99u);
  // The file on disk has grown from 1436 to 2716 bytes, so the conversion replaced the stored file
  // and did not just fill the rows in memory.
  EXPECT_EQ(fs::file_size(Install() / "MCONF/Mlcffile.dat"), 2716u);
}

}  // namespace

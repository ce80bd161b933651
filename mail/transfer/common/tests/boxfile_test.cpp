// Transfer box files: names, mutex names, copies and the MW record counters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "mailxfer/boxfile.h"

namespace korv::mxfer {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

class BoxFileTest : public test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    box_ = (SysRoot() / "MTABox" / "RecvMail" / "25").string();
    fs::create_directories(box_);
    ctx_.MwRecordFile = (SysRoot() / "MTABox" / "RecvMail" / "kvsmtpmw.ini").string();
  }
  std::string box_;
  MailTransferContext ctx_;
};

TEST_F(BoxFileTest, MailNamesCarryProcessThreadTimeAndFragment) {
  std::string path, name;
  ASSERT_TRUE(MakeMailFileName(box_, path, name));
  std::regex form(std::to_string(::getpid()) + "_" + std::to_string(CurrentTid()) + "_\\d{8}_\\d{10}_0\\.eml");
  EXPECT_TRUE(std::regex_match(name, form)) << name;
  EXPECT_EQ(path, box_ + "/" + name);
  // a name taken (as the finished mail or as its file being written) is not given again
  WriteFileBytes(path, "x");
  std::string path2, name2;
  ASSERT_TRUE(MakeMailFileName(box_, path2, name2));
  EXPECT_NE(name2, name);
  WriteFileBytes(box_ + "/" + BaseName(path2) + ".tmp", "x");
  std::string path3, name3;
  ASSERT_TRUE(MakeMailFileName(box_, path3, name3));
  EXPECT_NE(BaseName(path3), BaseName(path2));

  std::string ppath, pname;
  MakePartialFileName(box_, ppath, pname, name, 2);
  std::vector<std::string> f = NameFields(BaseName(name));
  EXPECT_EQ(pname, f[0] + "_" + f[1] + "_" + f[2] + "_" + f[3] + "_2.eml");
  EXPECT_EQ(MakeMsgIdLine(ppath, 2525), "MSGID=p2525t" + f[1] + "d" + f[2] + f[3] + "n2\n");
}

TEST_F(BoxFileTest, MutexNamesAndRecordKeys) {
  std::string n;
  ASSERT_TRUE(MailMutexName(box_ + "/123_45_20240604_0905010123_0.eml", n));
  EXPECT_EQ(n, "25_123_45_20240604_0905010123_0");
  EXPECT_FALSE(MailMutexName("/x.eml", n));
  EXPECT_FALSE(MailMutexName("x.eml", n));

  const std::string mail = box_ + "/123_45_20240604_0905010123_0.eml";
  const std::string copy = "/tmp/ML_acct_25_1_123_45_20240604_0905010123_0_0.txt";
  const std::string back = box_ + "/ML_acct_25_1_123_45_20240604_0905010123_0_01.eml";
  EXPECT_EQ(MwRecordKey(mail), "123_45_20240604_0905010123_0");
  EXPECT_EQ(MwRecordKey(copy), MwRecordKey(mail));
  EXPECT_EQ(MwRecordKey(back), MwRecordKey(mail));
}

TEST_F(BoxFileTest, CopyThenRenameKeepsSourceAndNeverOverwrites) {
  const std::string src = box_ + "/a.eml";
  const std::string dst = SysRoot().string() + "/b.eml";
  CopyThenRename(src, dst, "T", nullptr);  // missing source: nothing
  EXPECT_FALSE(fs::exists(dst));
  WriteFileBytes(src, "line1\nline2\n");
  CopyThenRename(src, dst, "T", nullptr);
  EXPECT_EQ(ReadFileBytes(dst), "line1\nline2\n");
  EXPECT_TRUE(fs::exists(src));
  EXPECT_FALSE(fs::exists(SysRoot() / "b.tmp"));
  WriteFileBytes(src, "changed\n");
  CopyThenRename(src, dst, "T", nullptr);
  EXPECT_EQ(ReadFileBytes(dst), "line1\nline2\n");
}

TEST_F(BoxFileTest, CopyUpToMarkersStopsBeforeTheTrailer) {
  const std::string src = box_ + "/ML_a_25_0_1_2_3_4_0_1.eml";
  WriteFileBytes(src, "---------- MTA START ----------\nSubject: x\n\nbody\n"
                      "!!<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->!!\nMAIL_ADDR=a@b\n");
  const std::string dst = SysRoot().string() + "/1_2_3_4_0.eml";
  ASSERT_TRUE(CopyUpToMarkers(src, dst, "T", nullptr));
  EXPECT_EQ(ReadFileBytes(dst), "---------- MTA START ----------\nSubject: x\n\nbody\n");
}

TEST_F(BoxFileTest, MwRecordCountersFollowReturnsAndSendings) {
  const std::string mail = box_ + "/1_2_20240101_0000000000_0.eml";
  const std::string copy = box_ + "/ML_acct_25_0_1_2_20240101_0000000000_0_0.eml";
  auto section = [&] { return profile::KeyNames(ctx_.MwRecordFile, MwRecordKey(mail)); };
  auto get = [&](const char* k) { return profile::ReadInt(ctx_.MwRecordFile, MwRecordKey(mail), k, -7); };

  // without CopyNwTotalCnt nothing is recorded
  MwRecordCountReturn(copy, ctx_, nullptr);
  MwRecordBeginSending(copy, ctx_, nullptr);
  EXPECT_TRUE(section().empty());
  EXPECT_TRUE(MwRecordAddSentAddr(copy, "a@b.jp", ctx_, nullptr));

  // two copies, both returned without sending: the second removes the section
  ASSERT_TRUE(MwRecordWriteInt(mail, "CopyNwTotalCnt", 2, ctx_));
  MwRecordCountReturn(copy, ctx_, nullptr);
  EXPECT_EQ(get("ReturnCnt"), 1);
  MwRecordCountReturn(copy, ctx_, nullptr);
  EXPECT_TRUE(section().empty());

  // one copy sent: the end of its sending removes the section
  MwRecordWriteInt(mail, "CopyNwTotalCnt", 1, ctx_);
  MwRecordBeginSending(copy, ctx_, nullptr);
  EXPECT_EQ(get("SendingFlag"), 1);
  MwRecordEndSending(copy, ctx_, nullptr);
  EXPECT_TRUE(section().empty());

  // two sendings begun, one ended: still sending
  MwRecordWriteInt(mail, "CopyNwTotalCnt", 2, ctx_);
  MwRecordBeginSending(copy, ctx_, nullptr);
  MwRecordBeginSending(copy, ctx_, nullptr);
  MwRecordEndSending(copy, ctx_, nullptr);
  EXPECT_EQ(get("SendingFlag"), 1);
  EXPECT_EQ(get("SendingEndCnt"), 1);
  MwRecordEndSending(copy, ctx_, nullptr);
  EXPECT_TRUE(section().empty());

  // a recipient is sent once across copies, whatever its letter case
  MwRecordWriteInt(mail, "CopyNwTotalCnt", 2, ctx_);
  EXPECT_TRUE(MwRecordAddSentAddr(copy, "User@Example.JP", ctx_, nullptr));
  EXPECT_FALSE(MwRecordAddSentAddr(copy, "user@example.jp", ctx_, nullptr));
  EXPECT_TRUE(MwRecordAddSentAddr(copy, "other@example.jp", ctx_, nullptr));
  EXPECT_EQ(get("SentAddrCnt"), 2);
  MwRecordDelete(copy, ctx_, nullptr);
  EXPECT_TRUE(section().empty());
}

}  // namespace
}  // namespace korv::mxfer

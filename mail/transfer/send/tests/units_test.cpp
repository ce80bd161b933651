// The sender's pieces on their own: header encoders checked by Python's
// email package and iconv, the readers and movers of transfer files, the
// mail monitor's verdicts.
#include <gtest/gtest.h>

#include <filesystem>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "mailxfer/boxfile.h"
#include "mailxfer/sender.h"
#include "mailxfer/test/install.h"

namespace korv::mxfer::send {
namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An RFC 2047 header value as Python's email package reads it.
std::string PyDecodeHeader(const std::string& value) {
  return korv::test::RunCapture({korv::test::Python(), "-c",
                                 "import sys, email.header as h\n"
                                 "sys.stdout.write(str(h.make_header(h.decode_header(sys.argv[1]))))",
                                 value})
      .output;
}

TEST(HeaderEncoders, JapaneseRunsBecomeEncodedWords) {
  const std::string sjis = codec::TextToCp932("abc 障害 通知 end");
  auto word = iSMTP_BufferKanjiConvToJis(sjis, true, nullptr);
  ASSERT_TRUE(word.has_value());
  EXPECT_EQ(word->substr(0, 20), "abc =?ISO-2022-JP?B?");
  EXPECT_EQ(word->find_first_of("\x1b\x80\xff"), std::string::npos) << "seven bits only";
  // the text survives the decoder exactly: no doubled blank
  EXPECT_EQ(PyDecodeHeader(*word), "abc 障害 通知 end");
  EXPECT_EQ(PyDecodeHeader(*iSMTP_BufferKanjiConvToJis(codec::TextToCp932("通知1 件"), true, nullptr)), "通知1 件");
  // without encoded words: the JIS bytes between escapes
  auto jis = iSMTP_BufferKanjiConvToJis(codec::TextToCp932("abc 漢字"), false, nullptr);
  ASSERT_TRUE(jis.has_value());
  std::string back;
  ASSERT_TRUE(codec::TryToUtf8(*jis, codec::Codepage::Iso2022Jp, back));
  EXPECT_EQ(back, "abc 漢字");
  EXPECT_EQ(jis->substr(4, 3), "\x1b$B");
  EXPECT_EQ(jis->substr(jis->size() - 3), "\x1b(B");
  // ASCII stays as it is, either way
  EXPECT_EQ(*iSMTP_BufferKanjiConvToJis("plain text", true, nullptr), "plain text");
  EXPECT_EQ(*iSMTP_BufferKanjiConvToJis("plain text", false, nullptr), "plain text");
}

TEST(HeaderEncoders, HalfWidthKanaAndFailures) {
  const std::string half = codec::TextToCp932("ｶﾞｷﾞ");
  ASSERT_EQ(half.size(), 4u);
  EXPECT_EQ(*iSMTP_ConvKanaHalfToFull(half, nullptr), codec::TextToCp932("ガギ"));
  EXPECT_EQ(*iSMTP_ConvKanaHalfToFull(codec::TextToCp932("ﾞｳﾞﾊﾟﾎﾟｱﾟ"), nullptr), codec::TextToCp932("゛ヴパポア゜"));
  EXPECT_FALSE(iSMTP_ConvKanaHalfToFull("A", nullptr).has_value());
  auto kana = iSMTP_BufferKanjiConvToJis(codec::TextToCp932("ﾃｽﾄ"), true, nullptr);
  ASSERT_TRUE(kana.has_value());
  EXPECT_EQ(PyDecodeHeader(*kana), "テスト");
  // a vendor character has no JIS form: the words go in UTF-8, the JIS
  // text of a body has none
  EXPECT_EQ(PyDecodeHeader(*iSMTP_BufferKanjiConvToJis("a \xFA\x40", true, nullptr)), "a ⅰ");
  EXPECT_FALSE(iSMTP_BufferKanjiConvToJis("a\xFA\x40", false, nullptr).has_value());
  EXPECT_EQ(iSMTP_EncodeBase64("ab", nullptr), "YWI=");
  EXPECT_EQ(iSMTP_EncodeBase64("a", nullptr), "YQ==");
  EXPECT_EQ(iSMTP_EncodeBase64("abc", nullptr), "YWJj");
}

class SenderFiles : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    settings_ = std::make_unique<MailTransferSettings>();
    t_ = std::make_unique<mxfer::test::TransferInstall>(Install());
    t_->AddMailMonitor("watch", "*@watch.example.jp");
    ReadTransferSettings(kProgramSender, S(), true, true);
    ASSERT_TRUE(CheckTransferFolders(S()));
    box_ = t_->Box("RecvMail", "25").string();
    fs::create_directories(box_);
    boxRecord_ = SOCK_InitCltMainParam(box_, nullptr, &S(), ::getpid(), kBoxSend, nullptr);
  }
  std::string Mail(const std::string& name, const std::string& envelope, const std::string& rest = "body\n") {
    const std::string p = box_ + "/" + name;
    WriteFileBytes(p, "---------- MTA START ----------\nFROM DOMAIN=client\nFROM IPADDR=127.0.0.1\n" + envelope +
                          "---------- MTA END ----------\nSubject: s\n\n" + rest);
    return p;
  }
  std::unique_ptr<WorkerRecord> Worker(const std::string& path) { return SOCK_InitCltParam(*boxRecord_, path); }

  std::unique_ptr<mxfer::test::TransferInstall> t_;
  // Made in SetUp: the settings take a named mutex of the test's own root.
  std::unique_ptr<MailTransferSettings> settings_;
  MailTransferSettings& S() { return *settings_; }
  std::string box_;
  std::unique_ptr<BoxRecord> boxRecord_;
};

TEST_F(SenderFiles, ReadersTakeTheEnvelopeOnly) {
  const std::string p = Mail("1_2_20240101_0000000000_0.eml",
                             "MSGID=p25t2d202401010000000000n0\nDATE=x\nMAIL FROM:<first@example.jp>\n"
                             "MAIL FROM:<second@example.jp>\nRCPT TO:<a@one.example>\nRCPT TO:<b@Two.example>\n"
                             "RCPT TO:<w@watch.example.jp>\nRCPT TO:<a@one.example>\n");
  auto w = Worker(p);
  std::string sender, msgId;
  StringList list;
  ASSERT_TRUE(ReadMailInfo(*w, sender, list, msgId, 1));
  EXPECT_EQ(sender, "MAIL FROM:<first@example.jp>");
  EXPECT_EQ(msgId, "p25t2d202401010000000000n0");
  EXPECT_EQ(list, (StringList{"a@one.example", "b@Two.example", "a@one.example"})) << "the watched address is left";
  ASSERT_TRUE(ReadMailInfo(*w, sender, list, msgId, 0));
  EXPECT_EQ(list, (StringList{"one.example", "Two.example", "watch.example.jp"}));
  EXPECT_FALSE(ExistsSendRcptToByDomain({"b@Two.example"}, {}, "two.example")) << "domains compare exactly";
  EXPECT_TRUE(ExistsSendRcptToByDomain({"b@Two.example"}, {}, "Two.example"));
  EXPECT_FALSE(ExistsSendRcptToByDomain({"b@Two.example"}, {"b@Two.example,127.0.0.2,25"}, "Two.example"));
  EXPECT_TRUE(IsAllRcptSent({}, {}));

  // without MSGID the reader fails
  auto w2 = Worker(Mail("1_2_20240101_0000000000_1.eml", "MAIL FROM:<a@b.jp>\nRCPT TO:<c@d.jp>\n"));
  EXPECT_FALSE(ReadMailInfo(*w2, sender, list, msgId, 1));

  // a recipient hidden in the rest of a long envelope line is no recipient
  auto w3 = Worker(Mail("1_2_20240101_0000000000_2.eml", "MSGID=m\nMAIL FROM:<a@b.jp>\nRCPT TO:<c@d.jp> " +
                                                             std::string(1100, 'x') + "RCPT TO:<evil@x.jp>\n"));
  ASSERT_TRUE(ReadMailInfo(*w3, sender, list, msgId, 1));
  EXPECT_EQ(list, (StringList{"c@d.jp"}));
}

TEST_F(SenderFiles, CopyToNextBoxKeepsOnlyOpenRecipients) {
  const std::string p = Mail("1_2_20240101_0000000000_0.eml",
                             "MSGID=m\nMAIL FROM:<s@example.jp>\nRCPT TO:<sent@x.example>\nRCPT TO:<open@x.example>\n"
                             "RCPT TO:<w@watch.example.jp>\n",
                             "body\n---------- MTA START ----------\nold copy\n");
  auto w = Worker(p);
  const std::string target = (t_->Box("RsndMail", "25") / "1_2_20240101_0000000000_0.eml.tmp").string();
  fs::create_directories(t_->Box("RsndMail", "25"));
  ASSERT_TRUE(CopyToNextBox(*w, p, target, {"sent@x.example,127.0.0.2,25"}, {"550 5.1.1 no", "open@x.example,550 x"},
                            nullptr));
  const std::string out = ReadFileBytes(target.substr(0, target.size() - 4));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(Has(out, "sent@x.example"));
  EXPECT_TRUE(Has(out, "RCPT TO:<open@x.example>\n"));
  EXPECT_FALSE(Has(out, "w@watch.example.jp")) << "a watched address goes once something was sent";
  EXPECT_FALSE(Has(out, "old copy")) << "the second MTA START ends the copy";
  EXPECT_TRUE(Has(out, "body\n---------- MTA ERROR START ----------\n550 5.1.1 no\nopen@x.example,550 x\n"
                       "---------- MTA ERROR END ----------\n"));
  // nothing sent, no transcript: watched addresses stay, no error block
  const std::string target2 = (t_->Box("RsndMail", "25") / "again.eml.tmp").string();
  ASSERT_TRUE(CopyToNextBox(*w, p, target2, {}, {}, nullptr));
  const std::string out2 = ReadFileBytes(target2.substr(0, target2.size() - 4));
  EXPECT_TRUE(Has(out2, "w@watch.example.jp"));
  EXPECT_FALSE(Has(out2, "MTA ERROR"));
}

TEST_F(SenderFiles, MailMonitorVerdicts) {
  const std::string backup = t_->Box("BackUpMail", "25").string();
  fs::create_directories(backup);
  const std::string stem = "ML_watch_25_0_1_2_20240101_0000000000_0_";
  auto ml = [&](const std::string& verdict, const std::string& n = "0") {
    const std::string p = box_ + "/ML_watch_25_0_1_2_20240101_0000000000_" + n + "_" + verdict + ".eml";
    WriteFileBytes(p, "---------- MTA START ----------\nMSGID=p25n0\nMAIL FROM:<s@example.jp>\nRCPT TO:<w@watch.example.jp>\n"
                      "---------- MTA END ----------\nSubject: s\n\nbody\n"
                      "!!<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->!!\nMAIL_ADDR=w@watch.example.jp\n"
                      "##<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->##\n");
    return p;
  };
  const std::string mail = box_ + "/1_2_20240101_0000000000_0.eml";
  bool mw = false;
  // a plain file passes untouched
  WriteFileBytes(mail, "x");
  EXPECT_TRUE(CheckReturnFromMw(mail, S().Context, true, backup, mw, &S().PublicLog, nullptr));
  EXPECT_FALSE(mw);
  // drop: public line, backup up to the marker block, file gone
  MwRecordWriteInt(mail, "CopyNwTotalCnt", 2, S().Context);
  const std::string dropped = ml("1");
  EXPECT_FALSE(CheckReturnFromMw(dropped, S().Context, true, backup, mw, &S().PublicLog, nullptr));
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(Has(t_->Log("mailxfer.log"), "1950-I △,w@watch.example.jp,s@example.jp,p25n0"));
  const std::string kept = ReadFileBytes(backup + "/1_2_20240101_0000000000_0.eml");
  EXPECT_TRUE(Has(kept, "body\n"));
  EXPECT_FALSE(Has(kept, "MAIL_ADDR"));
  EXPECT_EQ(profile::ReadInt(S().Context.MwRecordFile, MwRecordKey(mail), "ReturnCnt", 0), 1);
  // relay of a mail in three parts: the waiting parts are released
  MwRecordWriteInt(mail, "PartialCnt", 3, S().Context);
  for (const char* n : {"1", "2"}) WriteFileBytes(box_ + "/" + stem.substr(0, stem.size() - 2) + n + "_00.tmp", "part");
  const std::string first = ml("00");
  EXPECT_TRUE(CheckReturnFromMw(first, S().Context, true, backup, mw, &S().PublicLog, nullptr));
  EXPECT_TRUE(mw);
  EXPECT_TRUE(fs::exists(first));
  for (const char* n : {"1", "2"}) {
    EXPECT_TRUE(fs::exists(box_ + "/ML_watch_25_0_1_2_20240101_0000000000_" + n + "_00.eml")) << n;
    EXPECT_FALSE(fs::exists(box_ + "/ML_watch_25_0_1_2_20240101_0000000000_" + n + "_00.tmp")) << n;
  }
  // drop of a mail in parts: the parts follow with the drop verdict
  for (const char* n : {"1", "2"}) fs::remove(box_ + "/ML_watch_25_0_1_2_20240101_0000000000_" + n + "_00.eml");
  for (const char* n : {"1", "2"}) WriteFileBytes(box_ + "/ML_watch_25_0_1_2_20240101_0000000000_" + n + "_00.tmp", "p");
  bool mw2 = false;
  EXPECT_FALSE(CheckReturnFromMw(ml("01"), S().Context, false, backup, mw2, &S().PublicLog, nullptr));
  for (const char* n : {"1", "2"})
    EXPECT_TRUE(fs::exists(box_ + "/ML_watch_25_0_1_2_20240101_0000000000_" + n + "_01.eml")) << n;
}

TEST_F(SenderFiles, FinishingAnMlFileNeverOverwritesItsBackup) {
  const std::string backup = t_->Box("BackUpMail", "25").string();
  fs::create_directories(backup);
  WriteFileBytes(backup + "/1_2_20240101_0000000000_0.eml", "older");
  const std::string p = box_ + "/ML_watch_25_0_1_2_20240101_0000000000_0_0.eml";
  WriteFileBytes(p, "newer\n");
  bool mw = false;
  FinishMailFile(p, S().Context, true, mw, backup, nullptr);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(ReadFileBytes(backup + "/1_2_20240101_0000000000_0.eml"), "older");
  EXPECT_EQ(ReceivedMailName(p), "1_2_20240101_0000000000_0.eml");
  EXPECT_EQ(ReceivedMailName(box_ + "/1_2_3_4_5.eml"), "1_2_3_4_5.eml");
}

}  // namespace
}  // namespace korv::mxfer::send

// The record of given answers: a stamped block answered once is known
// after a restart of the daemon, by any daemon number; a crash in the
// middle of an append loses only that record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "korv/test/fixture.h"
#include "linedaemon/answered.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {
namespace {

namespace fs = std::filesystem;

class AnswerBookTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ResetDm();
    folder_ = (Install() / "service" / "LineAnswers").string();
  }
  void TearDown() override {
    AnswerBookClose();
    KorvTest::TearDown();
  }
  // A mail request of entry n at the given attempt, answered with result.
  static KorvMrb Block(int n, int attempt, int rcode = 0, int result = 0) {
    KorvMrb m{};
    m.mrb_type = KORV_MRB_MAIL;
    m.mrb_nstkid = n;
    m.mrb_nsseq = n + 1000;
    m.mrb_nstktime = 1700000000 + n;
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    m.mrb_entryno = 2;
    m.mrb_arg = attempt;
    m.mrb_rcode = rcode;
    m.mrb_result = result;
    return m;
  }
  // The bytes of a book's records: up to its last unit that is not a place
  // written ahead (zeros).
  static size_t RecordBytes(const std::string& path) {
    const std::string text = korv::test::ReadFileBytes(path);
    const size_t last = text.find_last_not_of('\0');
    return last == std::string::npos ? 0 : (last / 80 + 1) * 80;
  }
  // A crash in the middle of the next record's write, where it goes: at
  // the records' end.
  static void TearAtEnd(const std::string& path, const std::string& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(RecordBytes(path)));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string folder_;
};

TEST_F(AnswerBookTest, AnAnswerIsKnownAfterARestartForThatAttemptOnly) {
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  KorvMrb ok = Block(7, 0x10001);
  ok.mrb_mdnid = 55;
  ASSERT_TRUE(AnswerBookKeep(ok));
  ASSERT_TRUE(AnswerBookKeep(Block(8, 0x10001, -1, 203)));
  // Both answers reached the service.
  AnswerBookDelivered(ok);
  AnswerBookDelivered(Block(8, 0x10001));
  // Unstamped blocks and blocks that are no requests are not kept.
  ASSERT_TRUE(AnswerBookKeep(Block(9, 0)));
  KorvMrb notice = Block(10, 0x10001);
  notice.mrb_type = KORV_MRB_STACK_FILLED;
  ASSERT_TRUE(AnswerBookKeep(notice));
  EXPECT_EQ(AnswerBookSize(), 2u);
  AnswerBookClose();

  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  KorvMrb out{};
  ASSERT_TRUE(AnswerBookFind(Block(7, 0x10001, 99, 99), out));
  EXPECT_EQ(out.mrb_rcode, 0);
  EXPECT_EQ(out.mrb_result, 0);
  EXPECT_EQ(out.mrb_mdnid, 55);
  EXPECT_EQ(out.mrb_nstkid, 7);
  ASSERT_TRUE(AnswerBookFind(Block(8, 0x10001), out));
  EXPECT_EQ(out.mrb_rcode, -1);
  EXPECT_EQ(out.mrb_result, 203);
  // The next attempt on the same destination, another entry, an unstamped block.
  EXPECT_FALSE(AnswerBookFind(Block(7, 0x10002), out));
  EXPECT_FALSE(AnswerBookFind(Block(11, 0x10001), out));
  EXPECT_FALSE(AnswerBookFind(Block(9, 0), out));
  KorvMrb other = Block(7, 0x10001);
  other.mrb_entryno = 3;
  EXPECT_FALSE(AnswerBookFind(other, out));
}

// An answer the service was never given (the daemon was killed after the
// server took the mail, or the stopping service read no more): a start
// that counted the attempt anew sends the same block under another stamp,
// and it is still the same block; once given, another stamp is a new
// attempt. What was given is known after a restart too.
TEST_F(AnswerBookTest, AnAnswerNeverGivenIsFoundUnderAnyStampOfItsBlock) {
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  ASSERT_TRUE(AnswerBookKeep(Block(7, 0x10001)));
  ASSERT_TRUE(AnswerBookKeep(Block(8, 0x10001)));
  AnswerBookDelivered(Block(8, 0x10001));
  AnswerBookClose();

  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  KorvMrb out{};
  ASSERT_TRUE(AnswerBookFind(Block(7, 0x10002, 99, 99), out));
  EXPECT_EQ(out.mrb_rcode, 0);
  EXPECT_EQ(out.mrb_arg, 0x10002);  // answered as the block came
  EXPECT_FALSE(AnswerBookFind(Block(8, 0x10002), out));
  EXPECT_TRUE(AnswerBookFind(Block(8, 0x10001), out));
  // Another entry, sequence or medium is another block.
  for (auto change : {+[](KorvMrb& m) { m.mrb_entryno = 3; }, +[](KorvMrb& m) { m.mrb_nsseq += 1; },
                      +[](KorvMrb& m) { m.mrb_mediaindex = 1; }, +[](KorvMrb& m) { m.mrb_nstkid = 70; }}) {
    KorvMrb other = Block(7, 0x10002);
    change(other);
    EXPECT_FALSE(AnswerBookFind(other, out));
  }
  // The answer under the new stamp is given: a third stamp is a new attempt.
  KorvMrb again = out;
  ASSERT_TRUE(AnswerBookFind(Block(7, 0x10002), again));
  ASSERT_TRUE(AnswerBookKeep(again));
  AnswerBookDelivered(again);
  AnswerBookClose();
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  EXPECT_FALSE(AnswerBookFind(Block(7, 0x10003), out));
  EXPECT_TRUE(AnswerBookFind(Block(7, 0x10002), out));
}

TEST_F(AnswerBookTest, AnotherDaemonsAnswersAreReadAndATornAppendIsDropped) {
  ASSERT_TRUE(AnswerBookOpen(folder_, 2, 1000));
  ASSERT_TRUE(AnswerBookKeep(Block(1, 0x10001)));
  ASSERT_TRUE(AnswerBookKeep(Block(2, 0x10001)));
  AnswerBookClose();
  // A crash in the middle of the next append.
  {
    std::ofstream f(folder_ + "/ld2.dat", std::ios::binary | std::ios::app);
    f.write("KLA1garbage", 11);
  }
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  KorvMrb out{};
  EXPECT_TRUE(AnswerBookFind(Block(1, 0x10001), out));
  EXPECT_TRUE(AnswerBookFind(Block(2, 0x10001), out));
  AnswerBookClose();
  // Daemon 2 repairs its own file and appends after the whole records.
  ASSERT_TRUE(AnswerBookOpen(folder_, 2, 1000));
  EXPECT_EQ(RecordBytes(folder_ + "/ld2.dat"), 2 * 80u);
  ASSERT_TRUE(AnswerBookKeep(Block(3, 0x10001)));
  AnswerBookClose();
  ASSERT_TRUE(AnswerBookOpen(folder_, 2, 1000));
  EXPECT_EQ(AnswerBookSize(), 3u);
  EXPECT_TRUE(AnswerBookFind(Block(3, 0x10001), out));
}

// A long run keeps its file and its memory bounded: the oldest records go,
// the newest stay known, also after a restart.
TEST_F(AnswerBookTest, ALongRunDropsItsOldestAnswers) {
  const AnswerBookLimits limits{4, 8};
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000, limits));
  for (int n = 1; n <= 9; ++n) ASSERT_TRUE(AnswerBookKeep(Block(n, 0x10001)));
  // At the ninth the file held more than eight: the newest four and the ninth remain.
  EXPECT_EQ(AnswerBookSize(), 5u);
  EXPECT_EQ(RecordBytes(folder_ + "/ld1.dat"), 5 * 80u);
  KorvMrb out{};
  EXPECT_FALSE(AnswerBookFind(Block(4, 0x10001), out));
  for (int n = 5; n <= 9; ++n) EXPECT_TRUE(AnswerBookFind(Block(n, 0x10001), out)) << n;
  AnswerBookClose();
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000, limits));
  EXPECT_EQ(AnswerBookSize(), 4u);  // the newest four at open
  EXPECT_TRUE(AnswerBookFind(Block(9, 0x10001), out));
  EXPECT_FALSE(AnswerBookFind(Block(5, 0x10001), out));
}

// A mail's transactions on record: after a restart its block (under any
// stamp while it has no answer) finds who has the mail, whose mail's end
// went out unconfirmed, and the Message-ID; an answer of the block settles
// them, in memory and on disk (compacted away at the next open); other
// blocks never see them, and a reader of answer records alone steps over
// them.
TEST_F(AnswerBookTest, AMailsTransactionsOnRecordUntilItsAnswer) {
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  const KorvMrb mail = Block(7, 0x10001);
  ASSERT_TRUE(AnswerBookKeep(Block(6, 0x10001)));
  ASSERT_TRUE(AnswerBookMailSending(mail, {"a@example.test", "b@example.test"}, "<m.1@korvane.test>"));
  ASSERT_TRUE(AnswerBookMailSent(mail, {"a@example.test", "b@example.test"}, "<m.1@korvane.test>"));
  ASSERT_TRUE(AnswerBookMailSending(mail, {"c@example.test"}, "<m.1@korvane.test>"));
  ASSERT_TRUE(AnswerBookKeep(Block(8, 0x10001)));
  AnswerBookClose();
  // A crash in the middle of the next transaction's write.
  TearAtEnd(folder_ + "/ld1.dat", std::string("KLS1") + std::string(30, '\x01'));

  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  EXPECT_EQ(AnswerBookSize(), 2u);
  KorvMrb out{};
  EXPECT_TRUE(AnswerBookFind(Block(8, 0x10001), out)) << "the answer after the transactions is read";
  for (int stamp : {0x10001, 0x10002}) {
    const MailOnRecord r = AnswerBookMailOnRecord(Block(7, stamp));
    EXPECT_EQ(r.messageId, "<m.1@korvane.test>");
    EXPECT_EQ(r.sent, (std::vector<std::string>{"a@example.test", "b@example.test"}));
    EXPECT_EQ(r.inDoubt, std::vector<std::string>{"c@example.test"});
  }
  for (const KorvMrb& other : {Block(6, 0x10001), Block(9, 0x10001), Block(7, 0)})
    EXPECT_TRUE(AnswerBookMailOnRecord(other).messageId.empty()) << other.mrb_nstkid;
  // Sent again under a new stamp, and answered: settled.
  ASSERT_TRUE(AnswerBookMailSent(Block(7, 0x10002), {"c@example.test"}, "<m.1@korvane.test>"));
  ASSERT_TRUE(AnswerBookKeep(Block(7, 0x10002)));
  EXPECT_TRUE(AnswerBookMailOnRecord(Block(7, 0x10002)).messageId.empty());
  AnswerBookClose();

  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  EXPECT_TRUE(AnswerBookMailOnRecord(Block(7, 0x10003)).messageId.empty());
  EXPECT_TRUE(AnswerBookFind(Block(7, 0x10002), out));
  EXPECT_EQ(AnswerBookSize(), 3u);
  AnswerBookClose();
  // The settled transactions and the torn tail are gone from the file.
  EXPECT_EQ(RecordBytes(folder_ + "/ld1.dat"), 3 * 80u);
}

// An attempt that failed after its final dot went out with no reply puts
// the mail in doubt on record before its failure answer: the next attempt
// (a retry under a new stamp, or the same block after a restart) finds the
// Message-ID and the recipient in doubt, across a restart and a
// compaction; a failure answer of the next attempt leaves it so, an
// answer that the mail went settles it. A failed attempt without a doubt
// is settled by its answer as before. A failure answered again from the
// record carries the text it was given (its cause).
TEST_F(AnswerBookTest, AMailInDoubtOutlivesItsFailedAnswerUntilOneThatItWent) {
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  const std::string id = "<m.7@korvane.test>";
  ASSERT_TRUE(AnswerBookMailSending(Block(7, 0x10001), {"a@example.test"}, id));
  ASSERT_TRUE(AnswerBookMailInDoubt(Block(7, 0x10001), {"a@example.test"}, id));
  KorvMrb failed = Block(7, 0x10001, -1, 209);
  const std::string why = "\x1e the relay may hold it (127.0.0.1:25: no answer to the end of the mail within 60 s)";
  std::memcpy(&failed.mrb_text, why.data(), why.size());
  ASSERT_TRUE(AnswerBookKeep(failed));
  AnswerBookDelivered(Block(7, 0x10001));
  // Refused at its dot: nothing in doubt, settled by the failure.
  ASSERT_TRUE(AnswerBookMailSending(Block(8, 0x10001), {"b@example.test"}, "<m.8@korvane.test>"));
  ASSERT_TRUE(AnswerBookKeep(Block(8, 0x10001, -1, 209)));
  auto expectDoubt = [&](int stamp) {
    const MailOnRecord r = AnswerBookMailOnRecord(Block(7, stamp));
    EXPECT_EQ(r.messageId, id) << stamp;
    EXPECT_TRUE(r.sent.empty()) << stamp;
    EXPECT_EQ(r.inDoubt, std::vector<std::string>{"a@example.test"}) << stamp;
  };
  expectDoubt(0x10001);
  expectDoubt(0x10002);
  EXPECT_TRUE(AnswerBookMailOnRecord(Block(8, 0x10002)).messageId.empty());
  AnswerBookClose();

  // A start reads it back (the compaction at open keeps it); another
  // daemon number too.
  for (int no : {1, 2}) {
    ASSERT_TRUE(AnswerBookOpen(folder_, no, 1000));
    expectDoubt(0x10002);
    // The failure is answered again with its cause.
    KorvMrb again{};
    ASSERT_TRUE(AnswerBookFind(Block(7, 0x10001), again));
    EXPECT_EQ(again.mrb_result, 209);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&again.mrb_text), why.size() + 1), why + '\0');
    EXPECT_TRUE(AnswerBookMailOnRecord(Block(8, 0x10002)).messageId.empty());
    AnswerBookClose();
  }
  // The retry fails before its end (the relay not reached): still in doubt.
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  ASSERT_TRUE(AnswerBookKeep(Block(7, 0x10002, -1, 209)));
  expectDoubt(0x10003);
  AnswerBookClose();
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  expectDoubt(0x10003);
  // The next one goes: settled, now and after a start.
  ASSERT_TRUE(AnswerBookMailSending(Block(7, 0x10003), {"a@example.test"}, id));
  ASSERT_TRUE(AnswerBookKeep(Block(7, 0x10003)));
  EXPECT_TRUE(AnswerBookMailOnRecord(Block(7, 0x10004)).messageId.empty());
  AnswerBookClose();
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  EXPECT_TRUE(AnswerBookMailOnRecord(Block(7, 0x10004)).messageId.empty());
  KorvMrb out{};
  EXPECT_TRUE(AnswerBookFind(Block(7, 0x10003), out));
  EXPECT_EQ(out.mrb_rcode, 0);
}

// A mail on record as sending that its daemon gave up before the final
// dot (the service went away) is withdrawn: the next attempt finds nothing
// in doubt for it and the Message-ID goes with it; a recipient of another
// transaction whose dot went out stays in doubt; after a start too.
TEST_F(AnswerBookTest, AMailGivenUpBeforeItsDotLeavesNothingInDoubt) {
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  ASSERT_TRUE(AnswerBookMailSending(Block(7, 0x10001), {"a@example.test"}, "<m.7@korvane.test>"));
  ASSERT_TRUE(AnswerBookMailWithdrawn(Block(7, 0x10001), {"a@example.test"}, "<m.7@korvane.test>"));
  ASSERT_TRUE(AnswerBookMailSending(Block(8, 0x10001), {"a@example.test"}, "<m.8@korvane.test>"));
  ASSERT_TRUE(AnswerBookMailSending(Block(8, 0x10001), {"b@example.test"}, "<m.8@korvane.test>"));
  ASSERT_TRUE(AnswerBookMailWithdrawn(Block(8, 0x10001), {"b@example.test"}, "<m.8@korvane.test>"));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    EXPECT_TRUE(AnswerBookMailOnRecord(Block(7, 0x10001)).messageId.empty());
    const MailOnRecord r = AnswerBookMailOnRecord(Block(8, 0x10001));
    EXPECT_EQ(r.messageId, "<m.8@korvane.test>");
    EXPECT_EQ(r.inDoubt, std::vector<std::string>{"a@example.test"});
    AnswerBookClose();
    ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  }
}

// A mail whose final dot went out with no answer (its daemon killed), sent
// again under its Message-ID by the next daemon in the same attempt and
// given up there before the dot: what is withdrawn is that second send
// alone. The server may hold the first, so the mail stays in doubt under
// its Message-ID (a third daemon sends it under the same one), across
// starts and whichever daemon number wrote which record.
TEST_F(AnswerBookTest, AGiveUpWithdrawsOnlyItsOwnSendNotAnEarlierDotOfTheSameAttempt) {
  const KorvMrb m = Block(11, 0x10001);
  const std::string id = "<m.11@korvane.test>";
  struct Case {
    const char* name;
    int firstNo, againNo;
  };
  for (const Case& c : {Case{"one daemon number", 1, 1}, Case{"another daemon number", 2, 1},
                        Case{"the first on the later number", 1, 2}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    ASSERT_TRUE(AnswerBookOpen(folder_, c.firstNo, 1000));
    ASSERT_TRUE(AnswerBookMailSending(m, {"a@example.test"}, id));
    AnswerBookClose();
    ASSERT_TRUE(AnswerBookOpen(folder_, c.againNo, 1000));
    ASSERT_EQ(AnswerBookMailOnRecord(m).messageId, id);
    ASSERT_TRUE(AnswerBookMailSending(m, {"a@example.test"}, id));
    ASSERT_TRUE(AnswerBookMailWithdrawn(m, {"a@example.test"}, id));
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      const MailOnRecord r = AnswerBookMailOnRecord(m);
      EXPECT_EQ(r.messageId, id);
      EXPECT_EQ(r.inDoubt, std::vector<std::string>{"a@example.test"});
      AnswerBookClose();
      ASSERT_TRUE(AnswerBookOpen(folder_, 3, 1000));
    }
    AnswerBookClose();
  }
}

// Records go into places written and synced ahead: the file does not grow
// with each record (whose sync would then commit the file's new size), the
// records are read back after a restart by this daemon and another one,
// and the next ones go after them, not over them.
TEST_F(AnswerBookTest, RecordsGoIntoPlacesWrittenAheadAndAreReadBackPastThem) {
  const std::string own = folder_ + "/ld1.dat";
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  ASSERT_TRUE(AnswerBookKeep(Block(1, 0x10001)));
  const auto size = fs::file_size(own);
  EXPECT_GT(size, 80u);
  for (int n = 2; n <= 20; ++n) {
    ASSERT_TRUE(AnswerBookMailSending(Block(n, 0x10001), {"a@example.test"}, "<m." + std::to_string(n) + "@korvane.test>"));
    ASSERT_TRUE(AnswerBookKeep(Block(n, 0x10001)));
  }
  EXPECT_EQ(fs::file_size(own), size) << "a record grew the file";
  AnswerBookClose();
  // Another daemon reads them past the places ahead.
  ASSERT_TRUE(AnswerBookOpen(folder_, 2, 1000));
  KorvMrb out{};
  for (int n = 1; n <= 20; ++n) EXPECT_TRUE(AnswerBookFind(Block(n, 0x10001), out)) << n;
  AnswerBookClose();
  // The owner again: its next records after the whole ones, all known at the next start.
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  const size_t before = RecordBytes(own);
  ASSERT_TRUE(AnswerBookKeep(Block(21, 0x10001)));
  EXPECT_EQ(RecordBytes(own), before + 80);
  AnswerBookClose();
  ASSERT_TRUE(AnswerBookOpen(folder_, 1, 1000));
  for (int n = 1; n <= 21; ++n) EXPECT_TRUE(AnswerBookFind(Block(n, 0x10001), out)) << n;
  EXPECT_EQ(AnswerBookSize(), 21u);
}
}  // namespace
}  // namespace korv::linedaemon

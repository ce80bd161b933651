/*
 * Exercises the mail confirmation store through its exported functions and then looks at the raw
 * files under MCONF, so both the API results and the on-disk layout are pinned. Record n occupies
 * the nth slot of each side file: 2716 bytes in the record file, 16 in the key file, and bit n-1
 * of the index bitmap. Most tests create records through the fixture, change them through an
 * export, and read them back or compare file lengths. Later tests add writer processes, a second
 * thread and the background cleanup, where locks, mailslot notices and a named event set the order
 * of steps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "kobjlib.h"
#include "korv/mailslot.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "mailconflib.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// Numbers are predictable inside a test: the first record created gets 1, and the tests build file
// names and offsets on that.
class MailConf : public korv::test::KorvTest {
 protected:
  fs::path Mconf() const { return Install() / "MCONF"; }
  std::string Index() const { return ReadFileBytes(Mconf() / "Mlcfidx.bmp"); }
  // A missing file counts as 0 bytes, the same as an empty one, so tests that care about deletion
  // check fs::exists instead.
  uintmax_t Size(const char* f) const {
    std::error_code ec;
    auto s = fs::file_size(Mconf() / f, ec);
    return ec ? 0 : s;
  }
  // The ID is left at 0, which makes SetMailStatus allocate a number and write it back into the
  // struct. A sendTime of 0 means now, so a record cannot be given a literal zero time through
  // this helper.
  uint32_t NewRecord(int32_t accept, const char* to = "user@example.test", uint32_t sendTime = 0,
                     uint8_t open = 0) {
    MailStatusRec r;
    std::memset(&r, 0, sizeof r);
    r.AcceptID = accept;
    r.SendTime = sendTime ? sendTime : static_cast<uint32_t>(std::time(nullptr));
    r.OpenStatus = open;
    std::snprintf(r.ToAddr, sizeof r.ToAddr, "%s", to);
    std::snprintf(r.Subject, sizeof r.Subject, "subject %d", accept);
    EXPECT_EQ(SetMailStatus(&r), 1);
    return r.ID;
  }
  // The struct is filled with 0xAA first, so a field that GetMailStatus failed to write would show
  // up as garbage and not pass as zero.
  MailStatusRec Get(uint32_t id) {
    MailStatusRec r;
    std::memset(&r, 0xAA, sizeof r);
    r.ID = id;
    EXPECT_EQ(GetMailStatus(&r), 1);
    return r;
  }
};

// Copies with memcpy because the string's bytes need not be aligned for a uint32_t. The caller
// keeps i below size / 4; nothing is checked here.
uint32_t Word(const std::string& idx, size_t i) {
  uint32_t w;
  std::memcpy(&w, idx.data() + i * 4, 4);
  return w;
}

TEST_F(MailConf, FirstRecordIsNumberOneWithItsKey) {
  uint32_t id = NewRecord(300);
  EXPECT_EQ(id, 1u);
  // Number 1 is the lowest bit of the first little-endian word. The explicit length 4 is needed
  // because the literal holds zero bytes that would otherwise end the string.
  EXPECT_EQ(Index(), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(Size("Mlcffile.dat"), 2716u);
  EXPECT_EQ(Size("Mlcfkey.dat"), 16u);
  MailStatusRec r = Get(1);
  EXPECT_EQ(r.ID, 1u);
  EXPECT_EQ(r.AcceptID, 300);
  EXPECT_STREQ(r.ToAddr, "user@example.test");

  char key[MLCF_KEY_HEX_SIZE];
  ASSERT_EQ(GetMailStatusKey(1, key, sizeof key), 1);
  EXPECT_EQ(std::strlen(key), 32u);
  EXPECT_EQ(CheckMailStatusKey(1, key), 1);
  // Hex digits are compared without regard to case, so the upper-cased key must still match.
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(CheckMailStatusKey(1, upper.c_str()), 1);
  std::string wrong = key;
  // Swaps the last digit for one that is certain to differ, leaving a well-formed key that is
  // wrong by a single digit.
  wrong[31] = wrong[31] == '0' ? '1' : '0';
  EXPECT_EQ(CheckMailStatusKey(1, wrong.c_str()), 0);
  EXPECT_EQ(KorvGetLastError(), MLCF_E_BAD_KEY);
  for (const char* bad : {"", "00", "zz000000000000000000000000000000", "0000000000000000000000000000000000"}) {
    EXPECT_EQ(CheckMailStatusKey(1, bad), 0) << bad;
    EXPECT_EQ(KorvGetLastError(), MLCF_E_BAD_KEY);
  }
  // An unused number is reported as not in use, not as a bad key, so the two errors stay
  // distinguishable.
  EXPECT_EQ(CheckMailStatusKey(2, key), 0);
  EXPECT_EQ(KorvGetLastError(), MLCF_E_NOT_IN_USE);

  // Two records never share a key.
  uint32_t id2 = NewRecord(301);
  char key2[MLCF_KEY_HEX_SIZE];
  ASSERT_EQ(GetMailStatusKey(id2, key2, sizeof key2), 1);
  EXPECT_STRNE(key, key2);
}

TEST_F(MailConf, DeleteCutsOrZeroesAndWipesTheKey) {
  for (int i = 0; i < 40; ++i) NewRecord(i);
  // 40 numbers need two 32-bit words: 32 bits in the first and 8 in the second, 8 bytes in all.
  ASSERT_EQ(Index().size(), 8u);
  char key5[MLCF_KEY_HEX_SIZE];
  // Fetched before the deletion, since the key is wiped with the record and could not be read
  // afterwards.
  ASSERT_EQ(GetMailStatusKey(5, key5, sizeof key5), 1);

  // A lower number: its record becomes zeros, the file keeps its length.
  ASSERT_EQ(DeleteMailStatus(5), 1);
  EXPECT_EQ(Size("Mlcffile.dat"), 40u * 2716);
  EXPECT_EQ(Get(5).ID, 0u);
  EXPECT_EQ(CheckMailStatusKey(5, key5), 0);
  std::string keys = ReadFileBytes(Mconf() / "Mlcfkey.dat");
  // Number 5 has the fifth slot, which starts at byte 4 * 16 = 64.
  EXPECT_EQ(keys.substr(4 * 16, 16), std::string(16, '\0'));

  // The highest numbers: the files end after the new highest, no zero word trails.
  for (uint32_t n = 33; n <= 40; ++n) ASSERT_EQ(DeleteMailStatus(n), 1);
  // Deleting upwards keeps 40 in use until the last step, so the final trim has to pass over eight
  // freed numbers at once. Highest is then 32, which leaves one index word and 32 slots in both
  // files.
  EXPECT_EQ(Index().size(), 4u);
  EXPECT_EQ(Size("Mlcffile.dat"), 32u * 2716);
  EXPECT_EQ(Size("Mlcfkey.dat"), 32u * 16);
  // The freed number 5 comes back first, with a new key.
  EXPECT_EQ(NewRecord(77), 5u);
  // The key of the deleted record must not open the new record that took over its number.
  EXPECT_EQ(CheckMailStatusKey(5, key5), 0);
  // Deleting a number not in use is no error; 0 is.
  EXPECT_EQ(DeleteMailStatus(900), 1);
  EXPECT_EQ(DeleteMailStatus(0), 0);
}

// The Message-IDs a record's mail went out with: taken from the sent mail
// file, kept across sends (the oldest go when the slot is full), wiped with
// the record so that a reused number starts with none.
TEST_F(MailConf, SentMessageIdsAreKeptBesideTheRecord) {
  const uint32_t a = NewRecord(1), b = NewRecord(2);
  const fs::path mail = Install() / "sent.txt";
  // Each call overwrites the same mail file. The body carries its own Message-ID line after the
  // blank line, which must never be picked up as the mail's identifier.
  const auto send = [&](uint32_t id, const std::string& header) {
    WriteFileBytes(mail, "From: k@x\r\n" + header + "Subject: s\r\n\r\nMessage-ID: <body@x>\r\n");
    return RecordSentMessageID(id, mail.c_str());
  };
  // -1 means that no Message-ID is stored for the number, as opposed to 0, which means some are
  // stored but none matches.
  EXPECT_EQ(CheckMailStatusMessageID(a, "<m1@x>"), -1);
  ASSERT_EQ(send(a, "Message-ID: <m1@x>\r\n"), 1);
  // A different capitalisation and a value folded onto the next line must both be understood, as
  // mail headers allow them.
  ASSERT_EQ(send(a, "Message-Id:\r\n <m2@x>\r\n"), 1);
  EXPECT_EQ(send(b, ""), 0);  // no Message-ID in the header
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(send(900, "Message-ID: <m3@x>\r\n"), 0);  // not in use
  // The angle brackets and surrounding blanks are optional, but the rest must match in full:
  // <m1@y> fails on the domain. Record b still answers -1 because its only send had no Message-ID
  // to store.
  const struct {
    uint32_t id;
    const char* msgId;
    int result;
  } cases[] = {{a, "<m1@x>", 1}, {a, " <m2@x> ", 1}, {a, "m2@x", 1}, {a, "<m1@y>", 0}, {a, "<body@x>", 0},
               {a, "", 0},       {b, "<m1@x>", -1}};
  for (const auto& c : cases) EXPECT_EQ(CheckMailStatusMessageID(c.id, c.msgId), c.result) << c.id << " " << c.msgId;
  // Many sends: the newest stay.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(send(a, "Message-ID: <" + std::string(40, 'a' + i % 26) + std::to_string(i) + "@x>\r\n"), 1);
  // The last pass had i = 59, and 59 % 26 = 7, so the newest identifier is forty times 'h'
  // followed by 59@x.
  EXPECT_EQ(CheckMailStatusMessageID(a, ("<" + std::string(40, 'a' + 59 % 26) + "59@x>").c_str()), 1);
  EXPECT_EQ(CheckMailStatusMessageID(a, "<m1@x>"), 0);
  // One slot only: record a is number 1, and the failed sends for b and 900 did not extend the
  // file.
  EXPECT_EQ(Size("Mlcfmsgid.dat"), 1u * MLCF_MSGID_SIZE);
  ASSERT_EQ(DeleteMailStatus(a), 1);
  EXPECT_EQ(NewRecord(3), a);
  // -1 and not 0 shows that the slot was emptied on deletion, so the new record inherits nothing.
  EXPECT_EQ(CheckMailStatusMessageID(a, "<m1@x>"), -1);
  ASSERT_EQ(DeleteAllMailStatus(), 1);
  EXPECT_FALSE(fs::exists(Mconf() / "Mlcfmsgid.dat"));
}

TEST_F(MailConf, GetAndSetOfNumbersNotInUse) {
  NewRecord(1);
  MailStatusRec r = Get(9);  // beyond the end of the file
  EXPECT_EQ(r.ID, 0u);
  EXPECT_EQ(r.AcceptID, 0);
  r.ID = 0;
  EXPECT_EQ(GetMailStatus(&r), 0);
  EXPECT_EQ(KorvGetLastError(), MLCF_E_ZERO_ID);

  MailStatusRec s;
  // Filled with 'x' so that the comparison below proves the whole struct is zeroed.
  std::memset(&s, 'x', sizeof s);
  s.ID = 7;
  // Writing to a number not in use returns 1. A caller learns that nothing was stored only from
  // the last error and the zeroed record.
  EXPECT_EQ(SetMailStatus(&s), 1);
  EXPECT_EQ(KorvGetLastError(), MLCF_E_NOT_IN_USE);
  const MailStatusRec zero{};
  EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
  // Still one record long: the refused write to number 7 did not stretch the file.
  EXPECT_EQ(Size("Mlcffile.dat"), 2716u);
}

TEST_F(MailConf, MemoFlagAndItsFile) {
  uint32_t id = NewRecord(12);
  fs::create_directories(Mconf() / "MEMO");
  WriteFileBytes(Mconf() / "MEMO" / "MVM_1.txt", "memo");
  ASSERT_EQ(SetMemoStatus(id), 1);
  MailStatusRec r = Get(id);
  // The memo mark is a flag bit inside the stored ID, so code that compares r.ID with a plain
  // number must allow for it.
  EXPECT_EQ(r.ID, id | MLCF_MEMO_FLAG);
  EXPECT_EQ(r.AcceptID, 12);
  // Found through the flagged number as well.
  EXPECT_EQ(Get(id | MLCF_MEMO_FLAG).AcceptID, 12);
  ASSERT_EQ(ReleaseMemoStatus(id), 1);
  EXPECT_EQ(Get(id).ID, id);
  EXPECT_FALSE(fs::exists(Mconf() / "MEMO" / "MVM_1.txt"));
  // Without a memo: rewritten unchanged.
  ASSERT_EQ(ReleaseMemoStatus(id), 1);
  EXPECT_EQ(Get(id).AcceptID, 12);

  uint32_t id2 = NewRecord(13);
  ASSERT_EQ(SetMemoStatus(id2), 1);
  WriteFileBytes(Mconf() / "MEMO" / "MVM_2.txt", "memo");
  ASSERT_EQ(ReleaseAllMemoStatus(), 1);
  EXPECT_EQ(Get(id2).ID, id2);
  EXPECT_FALSE(fs::exists(Mconf() / "MEMO" / "MVM_2.txt"));

  // Put back without setting the flag, so its removal below shows that deleting all records clears
  // memo files by name and not by flag.
  WriteFileBytes(Mconf() / "MEMO" / "MVM_2.txt", "memo");
  // The mailslot has to exist before the deletion, or the notice would have no receiver.
  auto slot = korv::MailslotServer::Create(MLCF_VIEWER_MAILSLOT, 64);
  ASSERT_TRUE(slot);
  ASSERT_EQ(DeleteAllMailStatus(), 1);
  MailConfNotice n{};
  size_t got = 0;
  ASSERT_EQ(slot->Read(&n, sizeof n, &got, 5000), korv::PipeStatus::Ok);  // the viewers are told
  EXPECT_EQ(n.dwRequest, 3);
  EXPECT_EQ(n.dwID, 0);
  EXPECT_FALSE(fs::exists(Mconf() / "Mlcffile.dat"));
  EXPECT_FALSE(fs::exists(Mconf() / "Mlcfidx.bmp"));
  EXPECT_FALSE(fs::exists(Mconf() / "Mlcfkey.dat"));
  EXPECT_FALSE(fs::exists(Mconf() / "MEMO" / "MVM_2.txt"));
  // With the index gone, numbering starts again at 1.
  EXPECT_EQ(NewRecord(1), 1u);
}

TEST_F(MailConf, UpdateStatusFields) {
  // A send time of 1000 is far in the past, so any refresh to the current time is easy to tell
  // from an untouched value.
  uint32_t id = NewRecord(300, "a@example.test", 1000);
  ASSERT_EQ(UpdMailStatus(id, 300, MLCF_KEEP, 1, MLCF_OPEN_BY_REPLY, nullptr), 1);
  MailStatusRec r = Get(id);
  EXPECT_EQ(r.SendTime, 1000u);
  EXPECT_EQ(r.SendStatus, 0);
  EXPECT_EQ(r.OpenStatus, 1);
  EXPECT_EQ(r.OpenMeans, MLCF_OPEN_BY_REPLY);
  EXPECT_GT(r.ConfirmTime, 0u);
  EXPECT_STREQ(r.ConfirmAddr, "");

  ASSERT_EQ(UpdMailStatus(id, 300, MLCF_KEEP, 1, MLCF_OPEN_BY_REPLY, "reader@example.test"), 1);
  EXPECT_STREQ(Get(id).ConfirmAddr, "reader@example.test");

  // Moving to the sending state stamps a new SendTime, while MLCF_KEEP leaves the open status set
  // earlier.
  ASSERT_EQ(UpdMailStatus(id, 300, MLCF_SEND_SENDING, MLCF_KEEP, 0, nullptr), 1);
  r = Get(id);
  EXPECT_GT(r.SendTime, 1000u);
  EXPECT_EQ(r.OpenStatus, 1);

  ASSERT_EQ(UpdMailStatus(id, 300, MLCF_SEND_ERROR, MLCF_KEEP, 0, nullptr), 1);
  EXPECT_EQ(Get(id).SendStatus, MLCF_SEND_ERROR);

  // Another notification's number changes nothing.
  EXPECT_EQ(UpdMailStatus(id, 301, MLCF_SEND_SENT, MLCF_KEEP, 0, nullptr), 0);
  EXPECT_EQ(KorvGetLastError(), MLCF_E_NOT_IN_USE);
  EXPECT_EQ(Get(id).SendStatus, MLCF_SEND_ERROR);
  EXPECT_EQ(UpdMailStatus(99, 300, MLCF_SEND_SENT, MLCF_KEEP, 0, nullptr), 0);
}

TEST_F(MailConf, HandMadeVersionOneFileIsConverted) {
  // Records 1 and 3 in use, 2 free, in the old 1436-byte layout.
  std::string v1(3 * 1436, '\0');
  // rec counts from 0, so rec 2 is record number 3. The buffer starts as zeros, which terminates
  // the strings without writing an end byte.
  auto put = [&](size_t rec, size_t off, const std::string& text) { std::memcpy(&v1[rec * 1436 + off], text.data(), text.size()); };
  auto word = [&](size_t rec, size_t off, uint32_t w) { std::memcpy(&v1[rec * 1436 + off], &w, 4); };
  word(0, 0, 1 | MLCF_MEMO_FLAG);
  word(0, 4, 77);
  word(0, 8, 123456);
  v1[0 * 1436 + 22] = 1;
  put(0, 26, "taro");
  put(0, 47, "reply@example.test");
  put(0, 304, "to1@example.test,to2@example.test");
  put(0, 1076, "confirm@example.test");
  put(0, 1333, "old subject");
  word(2, 0, 3);
  word(2, 4, 78);
  put(2, 1333, "third");
  fs::create_directories(Mconf());
  WriteFileBytes(Mconf() / "Mlcffile.dat", v1);
  // 0x05 is binary 101: bits 0 and 2 set, so numbers 1 and 3 are in use and 2 is free.
  WriteFileBytes(Mconf() / "Mlcfidx.bmp", std::string("\x05\0\0\0", 4));

  ASSERT_EQ(MailConfConvertV1toV2(), 1);
  EXPECT_EQ(Size("Mlcffile.dat"), 3u * 2716);
  MailStatusRec r = Get(1);
  EXPECT_EQ(r.ID, 1u | MLCF_MEMO_FLAG);
  EXPECT_EQ(r.AcceptID, 77);
  EXPECT_EQ(r.SendTime, 123456u);
  EXPECT_EQ(r.SendStatus, 1);
  EXPECT_STREQ(r.UserName, "taro");
  EXPECT_STREQ(r.ReplyAddr, "reply@example.test");
  EXPECT_STREQ(r.ToAddr, "to1@example.test,to2@example.test");
  EXPECT_STREQ(r.ConfirmAddr, "confirm@example.test");
  EXPECT_STREQ(r.Subject, "old subject");
  // The free slot is converted too, which keeps record 3 at its own position.
  EXPECT_EQ(Get(2).ID, 0u);
  EXPECT_STREQ(Get(3).Subject, "third");
  // Converted records have no key: they cannot be confirmed from outside.
  char key[MLCF_KEY_HEX_SIZE];
  EXPECT_EQ(GetMailStatusKey(1, key, sizeof key), 0);
  EXPECT_EQ(KorvGetLastError(), MLCF_E_NO_KEY);
  // A second run finds version 2 and changes nothing.
  std::string before = ReadFileBytes(Mconf() / "Mlcffile.dat");
  ASSERT_EQ(MailConfConvertV1toV2(), 1);
  EXPECT_EQ(ReadFileBytes(Mconf() / "Mlcffile.dat"), before);
  // New records go on with the free number 2.
  EXPECT_EQ(NewRecord(5), 2u);
}

TEST_F(MailConf, VersionTwoWithWrongHighestNumberCountsAsVersionOne) {
  NewRecord(1);
  NewRecord(2);
  std::string f = ReadFileBytes(Mconf() / "Mlcffile.dat");
  // Byte 2716 is the low byte of the second record's ID. The index says the highest number is 2,
  // the record there says 9, and that mismatch is what makes the file count as old.
  f[2716] = 9;  // record 2 claims number 9
  WriteFileBytes(Mconf() / "Mlcffile.dat", f);
  // Converting reads it in 1436-byte blocks: the point is that it is judged old.
  ASSERT_EQ(MailConfConvertV1toV2(), 1);
  EXPECT_NE(Size("Mlcffile.dat"), f.size());
}

TEST_F(MailConf, NoFreeNumberAfterEightMillion) {
  fs::create_directories(Mconf());
  // 250000 words of 32 set bits mark 8,000,000 numbers as used, which is the limit the allocation
  // must stop at.
  WriteFileBytes(Mconf() / "Mlcfidx.bmp", std::string(250000 * 4, '\xff'));
  MailStatusRec r{};
  EXPECT_EQ(SetMailStatus(&r), 0);
  EXPECT_EQ(KorvGetLastError(), MLCF_E_NO_FREE);
  EXPECT_EQ(r.ID, 0u);
}

TEST_F(MailConf, EightWriterProcessesGetDistinctNumbers) {
  constexpr int kWriters = 8, kEach = 40;
  std::vector<std::unique_ptr<korv::Process>> procs;
  for (int w = 0; w < kWriters; ++w) {
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("mailconf_writer").string(), std::to_string(100 + w),
                                   std::to_string(kEach)});
    ASSERT_TRUE(p);
    // All writers are started before any is waited for, so that their allocations can overlap.
    procs.push_back(std::move(p));
  }
  for (auto& p : procs) {
    auto st = p->Wait(60000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0);
  }
  const std::string idx = Index();
  // 8 * 40 = 320 numbers fill exactly ten words, 40 bytes. Nothing is deleted, so a word that is
  // not all ones would mean a lost or skipped number.
  ASSERT_EQ(idx.size(), size_t(kWriters * kEach / 32 * 4));
  for (size_t i = 0; i < idx.size() / 4; ++i) EXPECT_EQ(Word(idx, i), 0xFFFFFFFFu);
  std::set<std::string> seen;
  for (uint32_t n = 1; n <= kWriters * kEach; ++n) {
    MailStatusRec r = Get(n);
    EXPECT_EQ(r.ID, n);
    // insert reports false for an address seen before, which would reveal a record stored twice or
    // overwritten by another writer's.
    EXPECT_TRUE(seen.insert(r.ToAddr).second) << r.ToAddr;
  }
  EXPECT_EQ(seen.size(), size_t(kWriters * kEach));
  EXPECT_EQ(Size("Mlcffile.dat"), uintmax_t(kWriters * kEach) * 2716);
}

TEST_F(MailConf, ExplicitLockKeepsOtherThreadsOut) {
  uint32_t id = NewRecord(5);
  void* h = LockMailConfRecFile();
  ASSERT_NE(h, nullptr);
  // The holder's own calls do not block.
  MailStatusRec r = Get(id);
  // Reading and writing under the held lock works because the same thread may enter it again.
  r.OpenStatus = 1;
  ASSERT_EQ(SetMailStatus(&r), 1);
  std::atomic<bool> done{false};
  std::thread other([&] {
    UpdMailStatus(id, 5, MLCF_SEND_ERROR, MLCF_KEEP, 0, nullptr);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Must be checked before the unlock. The pause gives the other thread time to reach the lock, so
  // an update that slipped through would have set done.
  EXPECT_FALSE(done);
  // Has to come before join, since the other thread cannot finish while the lock is held.
  EXPECT_EQ(UnLockMailConfRecFile(h), 1);
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(Get(id).SendStatus, MLCF_SEND_ERROR);
  EXPECT_EQ(UnLockMailConfRecFile(nullptr), 1);
}

TEST_F(MailConf, CleanupDeletesOldRecordsByThreshold) {
  // Five days back, well beyond the threshold used in the first run, while a sendTime of 0 below
  // gives a record sent now.
  const uint32_t old = static_cast<uint32_t>(std::time(nullptr)) - 5 * 86400;
  uint32_t confirmedOld = NewRecord(10, "a@example.test", old, 1);
  uint32_t unconfirmedOld = NewRecord(11, "b@example.test", old, 0);
  uint32_t confirmedNew = NewRecord(12, "c@example.test", 0, 1);
  fs::path errBox = Install() / "mail" / "SendErrMail";
  fs::create_directories(errBox);
  // The saved mail's name carries the AcceptID and then the record number, here MSER_10_1.txt,
  // which ties it to the record it must disappear with.
  WriteFileBytes(errBox / ("MSER_10_" + std::to_string(confirmedOld) + ".txt"), "saved");
  WriteFileBytes(errBox / ("MSER_12_" + std::to_string(confirmedNew) + ".txt"), "saved");
  // Created before the cleanup starts so that its notice cannot be missed.
  auto slot = korv::MailslotServer::Create(MLCF_VIEWER_MAILSLOT, 64);
  ASSERT_TRUE(slot);

  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  // Allocated with calloc and neither freed nor used here after being handed to BeginMdnCleanup;
  // the second run allocates a fresh block.
  auto* p = static_cast<MdnCleanupParam*>(std::calloc(1, sizeof(MdnCleanupParam)));
  p->Unit = 3;
  p->Count = 2;
  p->DeleteAll = 0;
  void* t = BeginMdnCleanup(p);
  ASSERT_NE(t, nullptr);
  MailConfNotice n{};
  size_t got = 0;
  // Waiting for the notice is what makes the checks below valid: the deletions run in the
  // background and are done once it arrives.
  ASSERT_EQ(slot->Read(&n, sizeof n, &got, 20000), korv::PipeStatus::Ok);
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(n.dwRequest, 3);
  EXPECT_EQ(n.dwID, 0);
  EXPECT_EQ(Get(confirmedOld).ID, 0u);
  // Age alone is not enough: without DeleteAll, an old record that was never opened is kept.
  EXPECT_EQ(Get(unconfirmedOld).ID, unconfirmedOld);
  EXPECT_EQ(Get(confirmedNew).ID, confirmedNew);
  EXPECT_FALSE(fs::exists(errBox / ("MSER_10_" + std::to_string(confirmedOld) + ".txt")));
  EXPECT_TRUE(fs::exists(errBox / ("MSER_12_" + std::to_string(confirmedNew) + ".txt")));
  const auto t0 = std::chrono::steady_clock::now();
  // Signalled before EndMdnCleanup, which then has to return within five seconds and not sit out a
  // waiting period.
  stop->Set();
  EXPECT_EQ(EndMdnCleanup(t), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

  // DeleteAll also takes the unconfirmed one.
  stop->Reset();
  p = static_cast<MdnCleanupParam*>(std::calloc(1, sizeof(MdnCleanupParam)));
  p->Unit = 2;
  p->Count = 0;
  p->DeleteAll = 1;
  t = BeginMdnCleanup(p);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(slot->Read(&n, sizeof n, &got, 20000), korv::PipeStatus::Ok);
  EXPECT_EQ(Get(unconfirmedOld).ID, 0u);
  EXPECT_EQ(Get(confirmedNew).ID, confirmedNew);  // sent today, not before today's midnight
  stop->Set();
  EXPECT_EQ(EndMdnCleanup(t), 1);
  // Read after EndMdnCleanup has returned, so the closing entry has been written by then.
  std::string log = ReadFileBytes(Install() / "log" / "MlcfClean.log");
  EXPECT_NE(log.find("\x8f\x49\x97\xb9"), std::string::npos);  // "終了" in CP932
}

}  // namespace

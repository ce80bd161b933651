// Deleting entries and their content files, clearing the stack, walking the
// store, and opening files to the product's group.
#include <sys/stat.h>

#include <set>

#include "logcore.h"
#include "nstk_test_util.h"

namespace nstktest {
namespace {

// Deletes stack data through the library and then checks the disk itself, since a return value
// alone would not show a file left behind or one removed by mistake. The deletion tests first
// store entries by number with SaveCore and the save calls, then remove one entry, the content
// files a record names, or the whole stack. Touch supplies the content files, and neighbours that
// must survive stand beside the targets. The last two tests cover the walk by entry ID and the
// opening of files to the group.
class DeleteTest : public StackTest {
 protected:
  fs::path Touch(const std::string& rel) {
    fs::path p = Install() / "temp" / rel;
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, "x");
    return p;
  }
};

// An entry's parts lie in four places: a slot of records.dat, its NoticeInfo file, its keys in the
// shared status store and its mail counter file. Entry 71 uses the same records.dat and status
// store, so its survival shows that only entry 70's share was taken out.
TEST_F(DeleteTest, DeletingAnEntryRemovesItsRecordAndAllItsFiles) {
  const int id = SaveCore(70);
  KorNotifyContents c{};
  c.VMailBox = -1;
  ASSERT_EQ(KORSaveNotifyAddInfo(70, &c), 1);
  KorNotifyNetStatus st{1, 0, 0, 0};
  ASSERT_EQ(KORSaveNotifyNetStatus(70, &st), 1);
  ASSERT_EQ(KORSetMailInfo(70, "a", 1), 1);
  const int other = SaveCore(71);
  ASSERT_EQ(KORSaveNotifyNetStatus(71, &st), 1);

  ASSERT_EQ(KORDeleteNotifyInfo(70, id), 1);
  EXPECT_TRUE(StoredRecord(id).empty());
  EXPECT_FALSE(fs::exists(InfoFile(70)));
  EXPECT_EQ(StatusValue(70, "EntryNo"), "<absent>");
  EXPECT_FALSE(fs::exists(MailFile(70)));
  EXPECT_FALSE(StoredRecord(other).empty());
  EXPECT_EQ(StatusValue(71, "EntryNo"), "1");

  // The files go even when the record is already gone; the store's result is given.
  ASSERT_EQ(KORSaveNotifyNetStatus(70, &st), 1);
  // Cleared first, so that the ENOENT below can only come from this call.
  errno = 0;
  EXPECT_EQ(KORDeleteNotifyInfo(70, id), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(StatusValue(70, "EntryNo"), "<absent>");

  // The first call finds status data and gives 1; the repeat at the end finds none and gives 0.
  EXPECT_EQ(KORDeleteNotifyendInfo(71, 0), 1);
  EXPECT_EQ(StatusValue(71, "EntryNo"), "<absent>");
  EXPECT_EQ(KORDeleteNotifyendInfo(71, 0), 0);
}

TEST_F(DeleteTest, ContentFilesAreDeletedBySelectorAndType) {
  // The record will name only a.wav and b.wav; the .en and .zh variants must be found from those
  // names when the voice files are deleted.
  const fs::path a = Touch("a.wav"), aen = Touch("a.en.wav"), azh = Touch("a.zh.wav");
  const fs::path b = Touch("b.wav"), ben = Touch("b.en.wav"), bzh = Touch("b.zh.wav");
  const fs::path mail = Touch("m.txt"), cap = Touch("cap.jpg"), env = Touch("env.txt");
  const fs::path f1 = Touch("f1.bmp"), f2 = Touch("f2.bmp"), bell = Touch("bell.txt");
  const fs::path info = Touch("user.txt"), keep = Touch("keep.txt");
  // Lies beside the installation folder, not in it, so it must survive although MailFile names it.
  // The test removes it itself at the end.
  const fs::path outside = Install().parent_path() / "outside.txt";
  korv::test::WriteFileBytes(outside, "must stay");

  KorNotifyContents c{};
  c.VoiceType = 0;
  // One field can hold several paths joined by "+", and each is treated on its own: in MailFile
  // the first is deleted and the second, outside the installation, is kept.
  Set(c.Voice, a.string() + "+" + b.string());
  c.BellMessageType = 1;  // a text: not a file to delete
  Set(c.BellMessage, bell.string());
  Set(c.MailFile, mail.string() + "+" + outside.string());
  Set(c.DesktopCaptureFile, cap.string());
  Set(c.DialcmdEnvFile, env.string());
  Set(c.DesktopFrameFile[0], f1.string());
  Set(c.DesktopFrameFile[7], f2.string());
  c.UserInfoType = 0;  // a text
  Set(c.UserInfo, info.string());
  c.ImMsgType = 1;
  Set(c.ImMessage, keep.string());

  // Selector 0: only the capture and environment files.
  ASSERT_EQ(KORDeleteAddInfoFile2(0, &c), 1);
  EXPECT_FALSE(fs::exists(cap));
  EXPECT_FALSE(fs::exists(env));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(mail));

  // The capture and environment files are already gone, which is no failure. VoiceTemp and
  // MailFileTemp are 0 here, yet the voice and mail files go: this call does not depend on those
  // flags.
  ASSERT_EQ(KORDeleteAddInfoFile2(1, &c), 1);
  for (const auto& p : {a, aen, azh, b, ben, bzh, mail, f1, f2}) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : {bell, info, keep}) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(outside)) << "a file outside the installation was deleted";
  fs::remove(outside);
}

// MailFileTemp is 1 in all three cases, so the core record alone decides: the file goes when value
// 1 and value 5 are both set (entry 80) and stays when either is 0 (81 and 82).
TEST_F(DeleteTest, EntryContentFilesFollowTheCoreRecordFlags) {
  const fs::path m1 = Touch("m1.txt"), m2 = Touch("m2.txt"), m3 = Touch("m3.txt");
  KorNotifyContents c{};
  c.VMailBox = -1;
  c.MailFileTemp = 1;
  Set(c.MailFile, m1.string());
  struct Case {
    int n, value1, value5;
    fs::path file;
    bool deleted;
  };
  const Case cases[] = {{80, 1, 1, m1, true}, {81, 0, 1, m2, false}, {82, 1, 0, m3, false}};
  for (const Case& k : cases) {
    Set(c.MailFile, k.file.string());
    ASSERT_EQ(KORSaveNotifyAddInfo(k.n, &c), 1);
    const int id = SaveCore(k.n, k.value1, k.value5);
    EXPECT_EQ(KORDeleteAddInfoFile(k.n, id), 1);
    EXPECT_EQ(fs::exists(k.file), !k.deleted) << k.n;
  }
  EXPECT_EQ(KORDeleteAddInfoFile(83, 12345), 0) << "no core record";
}

TEST_F(DeleteTest, ClearingTheStackAndTheStatusFiles) {
  for (int n = 90; n < 93; ++n) {
    SaveCore(n);
    KorNotifyNetStatus st{1, 0, 0, 0};
    ASSERT_EQ(KORSaveNotifyNetStatus(n, &st), 1);
    ASSERT_EQ(KORSetMailInfo(n, "a", 1), 1);
    // Gives each entry a NoticeInfo file, without which the check for an empty folder further down
    // would prove nothing.
    ASSERT_EQ(KORSaveNotifyHostInfo(n, 1, 0, "h"), 1);
  }
  // A status file of an earlier installation beside them.
  WriteCp932(StatusFile(95), "[95]\nEntryNo=4\n");
  // With 0 the status data go and the mail counter files stay; the call with 1 further down
  // removes both.
  ASSERT_EQ(KORDeleteAllNotifyendInfo(0), 1);
  for (int n : {90, 91, 92, 95}) EXPECT_EQ(StatusValue(n, "EntryNo"), "<absent>") << n;
  EXPECT_FALSE(fs::exists(StatusFile(95)));
  EXPECT_TRUE(fs::exists(MailFile(90)));
  // New status data after the clearing are kept and read.
  KorNotifyNetStatus again{6, 0, 0, 0};
  ASSERT_EQ(KORSaveNotifyNetStatus(90, &again), 1);
  EXPECT_EQ(StatusValue(90, "EntryNo"), "6");
  ASSERT_EQ(KORDeleteAllNotifyendInfo(1), 1);
  EXPECT_FALSE(fs::exists(MailFile(90)));
  EXPECT_EQ(StatusValue(90, "EntryNo"), "<absent>");

  ASSERT_EQ(KORDeleteAllNotifyInfo(), 1);
  // is_empty throws for a missing path, so the folder itself must outlive the clearing.
  EXPECT_TRUE(fs::is_empty(Service() / "NoticeInfo"));
  int32_t cursor = 0;
  NstkRecord rec{};
  EXPECT_EQ(KvnNstkBaseReadSequential(&cursor, &rec), 0);

  // Folders that do not exist yet are no failure.
  fs::remove_all(Service() / "NoticeStatus");
  EXPECT_EQ(KORDeleteAllNotifyendInfo(0), 1);
}

TEST_F(DeleteTest, SequentialReadingWalksTheStoreInEntryIdOrder) {
  std::vector<int> ids;
  for (int n = 100; n < 106; ++n) ids.push_back(SaveCore(n));
  // Leaves a gap before the walk starts. Of 100 to 105, 101 is gone now and 104 goes while 102 is
  // being handled, which leaves 100, 102, 103 and 105.
  ASSERT_EQ(KORDeleteNotifyInfo(101, ids[1]), 1);

  int32_t cursor = 0;
  NstkRecord rec{};
  std::vector<int> numbers;
  while (KvnNstkBaseReadSequential(&cursor, &rec)) {
    EXPECT_EQ(rec.Size, 80);
    // The cursor is the ID of the record just returned, not a count of records, so deleting others
    // during the walk does not shift the position.
    EXPECT_EQ(rec.EntryId, cursor);
    numbers.push_back(rec.Number);
    // Deleting during the walk: a record not reached yet is skipped.
    if (rec.Number == 102) {
      ASSERT_EQ(KORDeleteNotifyInfo(104, ids[4]), 1);
    }
  }
  EXPECT_EQ(numbers, (std::vector<int>{100, 102, 103, 105}));
  EXPECT_EQ(KvnNstkBaseReadSequential(&cursor, &rec), 0) << "the end stays the end";
}

TEST_F(DeleteTest, AccessForTheProductGroup) {
  const fs::path file = Install() / "acl.txt";
  korv::test::WriteFileBytes(file, "x");
  ::chmod(file.c_str(), 0600);
  const fs::path dir = Install() / "acldir";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0700);

  // 0 is success here, unlike the KOR calls above, which give 1.
  EXPECT_EQ(AddAllAccessToAllUser(file.c_str(), nullptr), 0);
  EXPECT_EQ(AddAllAccessToAllUser(dir.c_str(), nullptr), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u) << "group read and write, nothing for others";
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // A folder gains the search bit as well (0700 becomes 0770), since without it the group could
  // not reach the files inside.
  EXPECT_EQ(st.st_mode & 0777, 0770u);

  // Already open to the group: nothing changes.
  struct stat before {};
  ::stat(file.c_str(), &before);
  ::usleep(20000);
  EXPECT_EQ(AddAllAccessToAllUser(file.c_str(), nullptr), 0);
  ::stat(file.c_str(), &st);
  // A chmod renews the change time even when the mode stays the same, so an equal time shows that
  // none was made. The 20 ms pause before the call lets the clock move on far enough for a change
  // to show.
  EXPECT_EQ(st.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(st.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

  // A missing object fails, and both calls are logged.
  KorvLogHandle log = LogOpen("NstkTest", "nstktest.log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(AddAllAccessToAllUser((Install() / "missing").c_str(), log), 1000);
  EXPECT_EQ(AddAllAccessToAllUser(file.c_str(), log), 0);
  LogClose(log);
  const std::string text = korv::codec::TextFromCp932(
      korv::test::ReadFileBytes(korv::logcore::LogFilePath("NstkTest", "nstktest.log")));
  EXPECT_NE(text.find("AddAllAccessToAllUser: start."), std::string::npos) << text;
  // The LE number is the errno of the failed lookup: 2 is ENOENT on Linux.
  EXPECT_NE(text.find("AddAllAccessToAllUser: Failed to GetNamedSecurityInfo.(LE:2)"), std::string::npos) << text;
  EXPECT_NE(text.find("AddAllAccessToAllUser: ended.(code:1000=E_UNEXPECTED)"), std::string::npos) << text;
  EXPECT_NE(text.find("AddAllAccessToAllUser: ended.(code:0=E_OK)"), std::string::npos) << text;
}

}  // namespace
}  // namespace nstktest

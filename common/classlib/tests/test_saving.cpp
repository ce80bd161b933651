// The savers of the data classes: each file is stored in one durable write,
// whatever number of keys the saver writes, and a save that fails half way
// leaves the file as it was.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "MailMonDat.h"
#include "classlib_test_support.h"
#include "korv/test/synctrace.h"
#include "korvuser.h"
#include "netdat.h"

using namespace classlib_test;
namespace fs = std::filesystem;

namespace {

// Counts the renames onto each name of a folder: every store of the profile
// writer ends in one rename of its temporary file over the data file.
class RenameCounter {
 public:
  explicit RenameCounter(const std::string& dir) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO), 0) << dir;
  }
  ~RenameCounter() { ::close(fd_); }
  RenameCounter(const RenameCounter&) = delete;
  RenameCounter& operator=(const RenameCounter&) = delete;

  // Renames since the last call, by file name; "<overflow>" when the
  // kernel's queue ran over (thousands of writes).
  std::map<std::string, int> Take() {
    std::map<std::string, int> seen;
    alignas(inotify_event) char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->mask & IN_Q_OVERFLOW) ++seen["<overflow>"];
        else if (e->len > 0) ++seen[e->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return seen;
  }

 private:
  int fd_ = -1;
};

class SavingTest : public ClassLibTest {
 protected:
  std::string GroupDir() const { return TKorvRegDat::GetGroupDir(); }
};

TEST_F(SavingTest, CollectedWritesAreReadBackAndStoredOnce) {
  const std::string file = InstallPath("batch.ini");
  WriteText(file, "[A]\nx=1\n[Gone]\ny=2\n");
  RenameCounter renames(Install().string());
  {
    TKorvMemIniFile f(file);
    EXPECT_EQ(f.ReadString("A", "x", "-"), "1");
    f.BeginUpdate();
    f.WriteString("A", "x", "2");
    f.EraseSection("Gone");
    f.WriteInteger("B", "n", 7);
    // This object keeps answering from its copy, as without a batch.
    EXPECT_EQ(f.ReadString("A", "x", "-"), "1");
    {
      // A nested open of the same file by this thread joins the batch and
      // reads the file as the changes will leave it.
      TKorvMemIniFile nested(file);
      EXPECT_TRUE(nested.InUpdate());
      EXPECT_EQ(nested.ReadInteger("B", "n", 0), 7);
      std::vector<std::string> sections;
      nested.ReadSections(sections);
      EXPECT_EQ(sections, (std::vector<std::string>{"A", "B"}));
      nested.BeginUpdate();
      nested.WriteString("B", "fromNested", "yes");
      nested.UpdateFile();  // the first object stores it
    }
    {
      TKorvMemIniFile nested(file);
      EXPECT_EQ(nested.ReadString("B", "fromNested", "-"), "yes");
    }
    EXPECT_EQ(Bytes(file), Disk("[A]\nx=1\n[Gone]\ny=2\n"));  // nothing stored yet
    EXPECT_TRUE(renames.Take().empty());
    f.UpdateFile();
    EXPECT_EQ(Bytes(file), Disk("[A]\nx=2\n[B]\nn=7\nfromNested=yes\n"));
  }
  EXPECT_EQ(renames.Take(), (std::map<std::string, int>{{"batch.ini", 1}}));

  // An object that ends before UpdateFile (a save that failed) drops its writes.
  {
    TKorvMemIniFile f(file);
    f.BeginUpdate();
    f.EraseAll();
    f.WriteString("C", "k", "v");
  }
  EXPECT_EQ(Bytes(file), Disk("[A]\nx=2\n[B]\nn=7\nfromNested=yes\n"));
  // A write that would break the file fails at once, as a direct write does.
  {
    TKorvMemIniFile f(file);
    f.BeginUpdate();
    EXPECT_THROW(f.WriteString("A", "bad=key", "v"), EIniFileException);
  }
  EXPECT_TRUE(renames.Take().empty());
}

TEST_F(SavingTest, ThreeHundredUsersAreOneWriteOfTheUserFile) {
  const std::string path = GroupDir() + "/userlib.dat";
  fs::create_directories(GroupDir());
  auto fill = [&](TKorvNetUserList& list, const std::string& comment) {
    for (int i = 0; i < 300; ++i) {
      auto u = std::make_unique<TKorvNetUser>();
      u->Name = "user" + std::to_string(i);
      u->Comment = comment;
      u->Telephone[0] = "03" + std::to_string(10000000 + i);
      u->MailAddress[0] = u->Name + "@example.jp";
      list.Add(std::move(u));
    }
  };
  RenameCounter renames(GroupDir());
  for (const char* comment : {"営業部", "開発部"}) {  // a new file, then one full of users
    SCOPED_TRACE(comment);
    TKorvNetUserList list(path);
    fill(list, comment);
    list.Save();
    EXPECT_EQ(renames.Take(), (std::map<std::string, int>{{"userlib.dat", 1}}));

    TKorvNetUserList back(path);
    back.Load();
    ASSERT_EQ(back.Count(), 300);
    const auto* last = back.FindNetUser("user299");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Comment, comment);
    EXPECT_EQ(last->Telephone[0], "0310000299");
    EXPECT_EQ(last->MailAddress[0], "user299@example.jp");
  }
}

TEST_F(SavingTest, ANetAndItsItemFilesAreOneWriteEach) {
  fs::create_directories(GroupDir());
  const std::string groupFile = GroupDir() + "/group.002";
  TKorvGroup group("002");
  group.Title = "保存";
  group.SaveSettings(GroupDir());

  TKorvNet net("002");
  net.FileName = groupFile;
  net.NetId = "0001";
  net.Comment = "一度に保存";
  for (const char* who : {"山田", "佐藤"}) {  // two new mail confirmations: two sections drawn
    auto mc = std::make_unique<TKorvNetItemMailConfirm>();
    mc->ConfirmCondition = 2;
    mc->SelectUsers = {who, "共通"};
    net.Add(std::move(mc));
  }
  auto cmd = std::make_unique<TKorvNetItemCmd>();
  for (int i = 0; i < 3; ++i) {
    auto a = std::make_unique<TKorvNetItemCmdRtnAction>();
    a->CommandLine = "/usr/bin/logger " + std::to_string(i);
    cmd->Actions.Add(std::move(a));
  }
  net.Add(std::move(cmd));
  auto mail = std::make_unique<TKorvNetItemMailGroup>();
  for (auto* list : {&mail->ToList, &mail->CcList}) {
    auto a = std::make_unique<TKorvMailGroupNotify>();
    a->AddrType = 1;
    a->Addr = "ops@example.jp";
    list->Add(std::move(a));
  }
  net.Add(std::move(mail));
  auto ipTel = std::make_unique<TKorvNetItemIpTelGroup>();
  ipTel->Entries = {"1,Taro", "1,Hanako"};
  net.Add(std::move(ipTel));
  auto desk = std::make_unique<TKorvNetItemDesktop>();
  auto dest = std::make_unique<TKorvDesktopItemNotify>();
  dest->Addr = "pc01";
  desk->Notifies.Add(std::move(dest));
  net.Add(std::move(desk));

  RenameCounter renames(GroupDir());
  net.Save();
  const std::map<std::string, int> seen = renames.Take();
  EXPECT_EQ(seen.count("<overflow>"), 0u);
  ASSERT_EQ(seen.count("group.002"), 1u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.at("group.002"), 1);
  int itemFiles = 0;
  for (const auto& [name, count] : seen) {
    if (name == "group.002") continue;
    ++itemFiles;
    EXPECT_EQ(count, 1) << name;
  }
  EXPECT_EQ(itemFiles, 4) << ::testing::PrintToString(seen);  // CMD_, MAILGRP_, IPTELGRP_, DESKTOP_

  // What was stored in one write loads back whole: the two selected-user
  // sections were drawn apart although neither was in the file yet.
  TKorvNet back("002");
  back.Load(groupFile, "0001");
  ASSERT_EQ(back.Count(), 6);
  auto* first = dynamic_cast<TKorvNetItemMailConfirm*>(back.Get(0));
  auto* second = dynamic_cast<TKorvNetItemMailConfirm*>(back.Get(1));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->UserSection, second->UserSection);
  EXPECT_EQ(first->SelectUsers, (std::vector<std::string>{"山田", "共通"}));
  EXPECT_EQ(second->SelectUsers, (std::vector<std::string>{"佐藤", "共通"}));
  auto* backCmd = dynamic_cast<TKorvNetItemCmd*>(back.Get(2));
  ASSERT_TRUE(backCmd);
  ASSERT_EQ(backCmd->Actions.Count(), 3);
  EXPECT_EQ(backCmd->Actions.Get(2)->CommandLine, "/usr/bin/logger 2");
  auto* backMail = dynamic_cast<TKorvNetItemMailGroup*>(back.Get(3));
  ASSERT_TRUE(backMail);
  EXPECT_EQ(backMail->CcList.Count(), 1);
  auto* backTel = dynamic_cast<TKorvNetItemIpTelGroup*>(back.Get(4));
  ASSERT_TRUE(backTel);
  EXPECT_EQ(backTel->Entries, (std::vector<std::string>{"1,Taro", "1,Hanako"}));
}

TEST_F(SavingTest, CalendarsSchedulesAndMonitorFilesAreOneWriteEach) {
  const std::string dir = TKorvRegDat::GetMailChkDir();
  fs::create_directories(dir);
  TKorvMailMonItem item;
  item.Account = "監視";
  auto cal = std::make_shared<TKorvCalender>();
  for (int d = 1; d <= 28; ++d) cal->Add(std::make_unique<TKorvHoliday>(2030, 2, d));
  item.Calender = cal;
  item.Schedule = std::make_shared<TKorvMonSchedule>();
  for (int i = 0; i < 3; ++i) item.Add(std::make_unique<TKorvMlMonFilter>());

  RenameCounter renames(dir);
  item.SaveToFile("");
  const std::string key = item.FileKey;
  EXPECT_EQ(renames.Take(), (std::map<std::string, int>{{"MAL" + key + ".dat", 1},
                                                         {"MAL" + key + ".cal", 1},
                                                         {"MAL" + key + ".sch", 1}}));
  TKorvMailMonItem back;
  back.LoadFromFile(dir + "/MAL" + key + ".dat");
  EXPECT_EQ(back.Account, "監視");
  EXPECT_EQ(back.Count(), 3);
  ASSERT_TRUE(back.Calender);
  EXPECT_EQ(back.Calender->Count(), 28);
}

TEST_F(SavingTest, CopiesForTheServiceAreStoredBeforeTheyReturn) {
  // Calendars, schedules and the user group file reach the service folders
  // through this copy: synced, renamed, folder synced.
  const std::string from = InstallPath("from.tca"), to = InstallPath("service/to.tca");
  WriteText(from, "[WeekDay]\nWeekDay=1,0,0,0,0,0,1\n");
  fs::create_directories(InstallPath("service"));
  int rc = -1;
  const auto calls = korv::test::TraceStoreCalls(
      "'" + korv::test::BuiltProgram("classlib_probe").string() + "' copy '" + from + "' '" + to + "'",
      InstallPath("strace.log"), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Bytes(to), Bytes(from));
  EXPECT_TRUE(korv::test::DurablyReplaced(calls, to)) << ::testing::PrintToString(calls);
}

}  // namespace

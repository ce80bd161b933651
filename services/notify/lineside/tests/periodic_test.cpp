// The administrator notice, the desktop image clean-up and the move of the
// IP telephone call scripts, on a fresh installation.
#include <unistd.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include <ctime>

#include "fixture.h"
#include "korv/profile.h"
#include "korv/test/nondefault.h"

namespace lineside_test {
namespace {

// Builds a local time from ordinary calendar numbers; struct tm counts years from 1900 and months
// from 0. With tm_isdst at -1, mktime itself finds out whether summer time applies, so the
// expected hours hold in any time zone setting.
std::time_t Local(int y, int mo, int d, int h, int mi) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// ---- administrator notice ----------------------------------------------------------

class AdminNotice : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    SETTING& s = *st_->setting;
    s.NotifyAdmin = 1;
    // Cycle 2 with type 0 is two hours, which is where the 7200 seconds in the later tests come
    // from.
    s.NotifyAdminCycle = 2;
    s.NotifyAdminType = 0;
    s.NotifyAdminMail = 1;
    s.NotifyAdminCmd = 1;
    std::snprintf(s.NotifyAdminCmdLine, sizeof s.NotifyAdminCmdLine, "alive.sh 通知");
    std::snprintf(s.Admin_User_Name, sizeof s.Admin_User_Name, "admin");
    // This replaces the user library of the base fixture. The address is in the third place on
    // purpose: the search must go over the numbered addresses and not stop when the first is
    // absent.
    WriteText(Install() / "service/lib/group/userlib.dat",
              "[admin]\r\nMailAddress3=root@example.com\r\n");
    WriteText(Install() / "service/lib/Network/network.dat", "[MailServer]\r\nUse=1\r\n");
    // A letter of the test's own name (the installation registers
    // data\Template\LetterKeepAlive.txt), to see the name followed.
    ASSERT_TRUE(korv::profile::WriteString(st_->dm_regini, "ROOT\\Setting\\CustomFile\\LetterKeepAlive",
                                           "CustomFileName", "letters\\alive.txt"));
    WriteText(Install() / "letters/alive.txt", "Subject: alive\r\n\r\nalive\r\n");
  }
  std::string MsgLog() { return Log("lineside_msg.log"); }
  // Media of the entries on the main chain, in order, with their addresses.
  std::vector<std::string> Notices() {
    // Reads each entry's destination and contents back from the store, so a notice that is stacked
    // but not saved is noticed. Paths are shown relative to the installation to keep the expected
    // texts fixed.
    std::vector<std::string> out;
    for (auto* e = static_cast<NSTK*>(ChainFirst(&st_->dm_stack)); e;
         e = static_cast<NSTK*>(ChainNext(&st_->dm_stack))) {
      // Notices belong to no net. They are stacked as direct entries, marked by DirecNotify as
      // well as by their status.
      EXPECT_EQ(e->ns_status, kNsDirect);
      EXPECT_EQ(e->DirecNotify, 1);
      KorNotifyDirect d{};
      EXPECT_TRUE(KORGetNotifyDirectNumber(e->NSTKID, &d));
      auto c = std::make_unique<KorNotifyContents>();
      EXPECT_TRUE(KORGetNotifyAddInfo(e->NSTKID, c.get()));
      if (d.Media == KOR_MEDIA_MAIL)
        out.push_back("mail " + korv::records::FieldText(d.u.Mail.Addr) + " " +
                      fs::path(korv::records::FieldText(c->MailFile)).lexically_relative(Install()).string());
      else
        out.push_back(std::to_string(d.Media) + " " + korv::records::FieldText(d.u.Command.Text));
    }
    return out;
  }
};

TEST_F(AdminNotice, NextTimeByUnit) {
  // The table fixes the unit of each type: 0 hours, 1 days, 2 weeks, 3 months, 8 minutes, 9
  // seconds. Cycle 3 of type 2 is 3 * 604800 seconds. Months follow the calendar and not a number
  // of seconds, so the same day and hour are kept where they exist.
  struct Case {
    int type, cycle;
    std::time_t from, expected;
  } cases[] = {
      {0, 2, 1000, 1000 + 7200},
      {1, 1, 1000, 1000 + 86400},
      {2, 3, 1000, 1000 + 3 * 604800},
      {8, 5, 1000, 1000 + 300},
      {9, 7, 1000, 1007},
      // 31 January + 1 month is the day 31 February normalises to.
      {3, 1, Local(2027, 1, 31, 10, 0), Local(2027, 3, 3, 10, 0)},
      {3, 12, Local(2026, 12, 17, 8, 30), Local(2027, 12, 17, 8, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    st_->setting->NotifyAdmin = 1;
    st_->setting->NotifyAdminType = c.type;
    st_->setting->NotifyAdminCycle = c.cycle;
    dmain_set_admin_notice_time(*st_, c.from);
    EXPECT_EQ(st_->dm_next_admin_notice, c.expected);
  }
}

TEST_F(AdminNotice, UnknownUnitTurnsTheNoticeOffOnce) {
  // A time that is already set must survive the refused unit, so 500 is put in and expected back.
  st_->dm_next_admin_notice = 500;
  st_->setting->NotifyAdminType = 5;
  dmain_check_notify_admin(*st_);
  EXPECT_EQ(st_->setting->NotifyAdmin, 0);
  EXPECT_EQ(st_->dm_next_admin_notice, 500);
  // With the notice switched off, both calls must do nothing: no entry is stacked and the unit is
  // not reported a second time.
  dmain_set_admin_notice_time(*st_);
  dmain_notify_admin(*st_);
  EXPECT_EQ(ChainFirst(&st_->dm_stack), nullptr);
  const std::string log = DbgLog();
  // The first and the last position are equal when the text occurs once, but also when it does not
  // occur at all. The next check rules out the second case.
  EXPECT_EQ(log.find("NotifyAdminType=5"), log.rfind("NotifyAdminType=5"));
  EXPECT_NE(log.find("NotifyAdminType=5"), std::string::npos);
}

// Each reason the mail part cannot go turns it off and is said once in
// the public log; the command part needs no mail server and goes on.
TEST_F(AdminNotice, StartCheckSwitchesOffWhatCannotWork) {
  // One setup at service start and what is left switched on afterwards: the notice as a whole, its
  // mail part and its command part. The last member is the reason expected in the public log; a
  // case that leaves it out expects no line there.
  struct Case {
    const char* name;
    const char* users;
    int smtpUse;
    const char* cmdLine;
    int admin, mail, cmd;
    const char* adminName = "admin";
    const char* letter = "letters\\alive.txt";
    std::string said = "";
  } cases[] = {
      {"all there", "[admin]\r\nMailAddress1=a@example.com\r\n", 1, "x", 1, 1, 1},
      {"no address", "[admin]\r\n", 1, "x", 1, 0, 1, "admin", "letters\\alive.txt",
       "管理者ユーザー[admin]にメールアドレスが登録されていません。"},
      {"no address, no command", "", 1, "", 0, 0, 0, "admin", "letters\\alive.txt", "メールアドレスが登録されていません"},
      {"no smtp", "[admin]\r\nMailAddress2=a@example.com\r\n", 0, "x", 1, 0, 1, "admin", "letters\\alive.txt",
       "メールサーバーを使用しない設定です。"},
      {"no administrator", "[admin]\r\nMailAddress1=a@example.com\r\n", 1, "x", 1, 0, 1, "", "letters\\alive.txt",
       "管理者ユーザーが選ばれていません。"},
      {"no letter", "[admin]\r\nMailAddress1=a@example.com\r\n", 1, "x", 1, 0, 1, "admin", "",
       "定期通知のメール文(LetterKeepAlive)が設定されていません。"},
      {"letter gone", "[admin]\r\nMailAddress1=a@example.com\r\n", 1, "x", 1, 0, 1, "admin", "letters\\gone.txt",
       "letters/gone.txt]を読めません。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SETTING& s = *st_->setting;
    std::snprintf(s.Admin_User_Name, sizeof s.Admin_User_Name, "%s", c.adminName);
    ASSERT_TRUE(korv::profile::WriteString(st_->dm_regini, "ROOT\\Setting\\CustomFile\\LetterKeepAlive",
                                           "CustomFileName", c.letter));
    const std::string before = MsgLog();
    // The check switches these off in the settings themselves, so each case has to turn all three
    // on again or it would inherit the result of the one before.
    s.NotifyAdmin = s.NotifyAdminMail = s.NotifyAdminCmd = 1;
    std::snprintf(s.NotifyAdminCmdLine, sizeof s.NotifyAdminCmdLine, "%s", c.cmdLine);
    WriteText(Install() / "service/lib/group/userlib.dat", c.users);
    WriteText(Install() / "service/lib/Network/network.dat",
              "[MailServer]\r\nUse=" + std::to_string(c.smtpUse) + "\r\n");
    st_->dm_next_admin_notice = 0;
    // Taken before the call, so the next time can be compared with >= however long the check
    // itself takes.
    const std::time_t start = std::time(nullptr);
    dmain_check_notify_admin(*st_);
    EXPECT_EQ(s.NotifyAdmin, c.admin);
    EXPECT_EQ(s.NotifyAdminMail, c.mail);
    EXPECT_EQ(s.NotifyAdminCmd, c.cmd);
    // The next time is set only when some part of the notice is left. With both parts off it keeps
    // the 0 written above.
    if (c.admin) EXPECT_GE(st_->dm_next_admin_notice, start + 7200);
    else EXPECT_EQ(st_->dm_next_admin_notice, 0);
    const std::string said = MsgLog().substr(before.size());
    if (c.said.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_TRUE(Contains(said, "管理者へのメールによる定期通知を行いません。")) << said;
      EXPECT_TRUE(Contains(said, c.said)) << said;
      // Equal first and last positions mean that the sentence was written once, even though a case
      // might have more than one reason.
      EXPECT_EQ(said.find("定期通知を行いません"), said.rfind("定期通知を行いません")) << said;
    }
  }
  EXPECT_TRUE(Contains(DbgLog(), "dmain_check_notify_admin:SMTP Not Use."));
}

TEST_F(AdminNotice, NoticeStacksOneEntryPerAddressAndTheCommand) {
  // The start check runs first, as it does for the service; it sets the first time and would
  // switch off parts that cannot work.
  dmain_check_notify_admin(*st_);
  ASSERT_EQ(st_->setting->NotifyAdmin, 1);
  const std::time_t before = std::time(nullptr);
  dmain_notify_admin(*st_);
  // The administrator has one address, so there is one mail entry, and after it the command. The
  // number in front of the command is the value of its medium.
  EXPECT_EQ(Notices(), (std::vector<std::string>{"mail root@example.com letters/alive.txt",
                                                 "256 alive.sh 通知"}));
  EXPECT_EQ(st_->dm_mnstkcnt, 2);
  EXPECT_GE(st_->dm_next_admin_notice, before + 7200);
  EXPECT_TRUE(Contains(DbgLog(), "dmain_notify_admin_sub:start.Cmd=[alive.sh 通知]"));
}

TEST_F(AdminNotice, MissingLetterLeavesOnlyCommandNotices) {
  ASSERT_TRUE(korv::profile::WriteString(st_->dm_regini, "ROOT\\Setting\\CustomFile\\LetterKeepAlive",
                                         "CustomFileName", std::nullopt));
  // The check finds no letter and turns the mail part off. The command part is left, so the notice
  // itself remains on and can still be sent.
  dmain_check_notify_admin(*st_);
  dmain_notify_admin(*st_);
  EXPECT_EQ(st_->setting->NotifyAdminMail, 0);
  // The letter is back, but the mail part stays off until the next start.
  ASSERT_TRUE(korv::profile::WriteString(st_->dm_regini, "ROOT\\Setting\\CustomFile\\LetterKeepAlive",
                                         "CustomFileName", "alive.txt"));
  dmain_notify_admin(*st_);
  // There is one command entry for each of the two calls of dmain_notify_admin, and no mail in
  // either, although a letter name was set between them.
  EXPECT_EQ(Notices(), (std::vector<std::string>{"256 alive.sh 通知", "256 alive.sh 通知"}));
}

// ---- desktop image clean-up ---------------------------------------------------------

TEST(CleanupCutoff, TwoMonthsBack) {
  // The result is year and month as six digits, so it can be compared with folder names directly.
  // For January and February the subtraction passes into the year before: month 1 of 2027 gives
  // 202611, not a month below 1.
  EXPECT_EQ(CleanupCutoff(2027, 3), "202701");
  EXPECT_EQ(CleanupCutoff(2027, 1), "202611");
  EXPECT_EQ(CleanupCutoff(2027, 2), "202612");
  EXPECT_EQ(CleanupCutoff(2027, 12), "202710");
}

class ImageCleanup : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The image folder is only named here and entered in the settings. It is not created, so a
    // test can also begin without it.
    images_ = Install() / "images";
    desk_ = images_ / "Desktop";
    ASSERT_TRUE(korv::profile::WriteString(st_->dm_regini, "ROOT\\Setting\\ImageFiles", "ImageDirectory",
                                           images_.string()));
  }
  std::string CleanLog() { return Log("CleanupDbg.log"); }
  fs::path images_, desk_;
};

TEST_F(ImageCleanup, DeletesOldMonthFoldersOnlyAndNeverFollowsLinks) {
  // The clean-up below runs as of March 2027, which gives the cutoff 202701. The folder of the
  // cutoff month itself is deleted along with older ones, so 202612 and 202701 go and 202702 and
  // 202703 stay.
  for (const char* m : {"202612", "202701", "202702", "202703"}) {
    WriteText(desk_ / m / "a.jpg", "x");
    WriteText(desk_ / m / "sub" / "b.jpg", "y");
  }
  WriteText(desk_ / "old" / "c.jpg", "z");        // not a month folder
  WriteText(desk_ / "2026010" / "c.jpg", "z");    // seven characters
  WriteText(desk_ / "20261a" / "c.jpg", "z");     // not six digits
  WriteText(desk_ / "202001", "a file");          // a file with a month name
  // Precious data outside reached through links: a linked month folder and
  // links inside a month folder.
  WriteText(Install() / "precious" / "keep.txt", "keep");
  // By its name 202501 is old enough to be deleted. It stays because it is a link and not a
  // folder. The two links made next lie inside folders that are deleted, so there the link goes
  // and its target must stay.
  fs::create_directory_symlink(Install() / "precious", desk_ / "202501");
  fs::create_directory_symlink(Install() / "precious", desk_ / "202612" / "link");
  fs::create_symlink(Install() / "precious" / "keep.txt", desk_ / "202701" / "filelink");

  EXPECT_EQ(dmain_clean_desktopimage(st_->dm_regini, Local(2027, 3, 15, 12, 0)), 0);
  EXPECT_FALSE(fs::exists(desk_ / "202612"));
  EXPECT_FALSE(fs::exists(desk_ / "202701"));
  EXPECT_TRUE(fs::exists(desk_ / "202702" / "sub" / "b.jpg"));
  EXPECT_TRUE(fs::exists(desk_ / "202703" / "a.jpg"));
  for (const char* keep : {"old", "2026010", "20261a", "202001"}) EXPECT_TRUE(fs::exists(desk_ / keep)) << keep;
  // The link itself is asked for; a plain exists would follow it and look at the target.
  EXPECT_TRUE(fs::is_symlink(desk_ / "202501"));
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "precious" / "keep.txt"), "keep");
  const std::string log = CleanLog();
  EXPECT_TRUE(Contains(log, "dmain_delete_folder: RemoveDirectory( " + (desk_ / "202612").string() + " ) complete."))
      << log;
  EXPECT_TRUE(Contains(log, "dmain_delete_folder: DeleteFile( " + (desk_ / "202701" / "a.jpg").string() + " )"));
}

TEST_F(ImageCleanup, MissingSettingOrFolderIsLogged) {
  // Neither an absent folder nor the other cases in this test count as an error. The return value
  // stays 0 and only the clean-up log tells what was found.
  EXPECT_EQ(dmain_clean_desktopimage(st_->dm_regini, Local(2027, 3, 15, 12, 0)), 0);
  EXPECT_TRUE(Contains(CleanLog(), "dmain_clean_desktopimage: Image Folder Not Exists."));
  // A link in place of the Desktop folder is not followed.
  fs::create_directories(Install() / "elsewhere" / "202001");
  fs::create_directories(images_);
  // The Desktop folder is itself a link here, and behind it lies a folder with an old month name.
  // The rule for links holds at this level too, not just for the month folders.
  fs::create_directory_symlink(Install() / "elsewhere", desk_);
  EXPECT_EQ(dmain_clean_desktopimage(st_->dm_regini, Local(2027, 3, 15, 12, 0)), 0);
  EXPECT_TRUE(fs::exists(Install() / "elsewhere" / "202001"));

  ASSERT_TRUE(korv::profile::WriteString(st_->dm_regini, "ROOT\\Setting\\ImageFiles", "ImageDirectory", ""));
  EXPECT_EQ(dmain_clean_desktopimage(st_->dm_regini, Local(2027, 3, 15, 12, 0)), 0);
  EXPECT_TRUE(Contains(CleanLog(), "dmain_clean_desktopimage: Save Image Folder None."));
}

TEST_F(ImageCleanup, FolderThatCannotBeEmptiedStays) {
  // A folder without write permission keeps its file. Root ignores the
  // permission, so as root the run is made by an unprivileged child on a
  // tree it can reach.
  const bool root = ::geteuid() == 0;
  fs::path base = images_;
  std::string regIni = st_->dm_regini;
  if (root) {
    // The process number in the name keeps test runs that go on at the same time apart.
    base = fs::temp_directory_path() / ("korvtest-cleanup-" + std::to_string(::getpid()));
    fs::create_directories(base);
    fs::permissions(base, fs::perms::all);
    // In this case the clean-up gets settings of its own, because both the settings and the images
    // must be reachable for the unprivileged child.
    regIni = (base / "reg.ini").string();
    ASSERT_TRUE(korv::profile::WriteString(regIni, "ROOT\\Setting\\ImageFiles", "ImageDirectory",
                                           base.string()));
    fs::permissions(regIni, fs::perms::all);
  }
  const fs::path desk = base / "Desktop";
  WriteText(desk / "202001" / "locked" / "a.jpg", "x");
  WriteText(desk / "202001" / "b.jpg", "y");
  if (root) {
    // The iterator gives what lies below base but not base itself, which is why base is handed
    // over separately afterwards. The child needs to own the tree, or it could not delete the
    // parts that are expected to go.
    for (const auto& d : fs::recursive_directory_iterator(base)) ::chown(d.path().c_str(), 65534, 65534);
    ::chown(base.c_str(), 65534, 65534);
  }
  // Deleting a file needs write permission on its folder, not on the file. Taking that away
  // protects a.jpg, while b.jpg one level up can still be removed. It is done after the files are
  // written and the owner is changed.
  fs::permissions(desk / "202001" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto child = korv::test::ForkChild([&] {
    // The group has to be changed before the user, since the right to change it is gone once the
    // user is no longer root. Code 3 keeps a failure here apart from the result 0 of the clean-up.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
    return dmain_clean_desktopimage(regIni, Local(2027, 3, 15, 12, 0));
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  // The permission is given back before the checks, so that the tree can be removed at the end.
  fs::permissions(desk / "202001" / "locked", fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(desk / "202001" / "locked" / "a.jpg"));
  EXPECT_FALSE(fs::exists(desk / "202001" / "b.jpg"));  // the rest goes
  if (!root) {
    const std::string log = CleanLog();
    EXPECT_TRUE(Contains(log, "a.jpg ) error.(13)")) << log;
    // The month folder cannot go either, because the locked folder is still in it. The failure is
    // logged for the folder as well as for the file, yet the run returned 0.
    EXPECT_TRUE(Contains(log, "RemoveDirectory( " + (desk / "202001").string() + " ) error.")) << log;
  } else {
    fs::remove_all(base);
  }
}

TEST_F(ImageCleanup, OneRunAtATime) {
  // Many folders keep the first run busy a little while.
  for (int i = 0; i < 200; ++i) WriteText(desk_ / "202001" / ("f" + std::to_string(i)), "x");
  EXPECT_TRUE(dmain_start_cleanup_thread(*st_));
  // Either still running (refused) or done (a new run may start).
  const bool running = dmain_cleanup_running();
  if (running) {
    EXPECT_FALSE(dmain_start_cleanup_thread(*st_));
  }
  // The join makes the following checks certain: after it the first run has ended and its folder
  // must be gone, whichever state was seen above.
  dmain_join_cleanup_thread();
  EXPECT_FALSE(dmain_cleanup_running());
  EXPECT_FALSE(fs::exists(desk_ / "202001"));
  // After a finished run has been collected a new one may start, even though there is nothing left
  // to delete. It is joined again so that no thread outlives the test.
  dmain_check_cleanup_thread(*st_);
  EXPECT_TRUE(dmain_start_cleanup_thread(*st_));
  dmain_join_cleanup_thread();
  EXPECT_TRUE(Contains(DbgLog(), "alertcore:Begin Cleanup Image Folder Thread. ID["));
}

// ---- call-script migration ------------------------------------------------------------

class ScriptMigration : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    old_ = Install() / "data" / "SCRIPT" / "IpTelScript";
    new_ = Install() / "data" / "SCRIPT" / "IpTelScript2";
    // The function that retires the old folder is replaced for the whole process and not kept in
    // the service state. It is therefore set back both before and after each test, or a
    // replacement would reach the next one.
    SetRetireFolder({});
  }
  void TearDown() override {
    SetRetireFolder({});
    ServiceTest::TearDown();
  }
  fs::path old_, new_;
};

TEST_F(ScriptMigration, CopiesGuidanceTextsAndRetiresTheOldFolder) {
  // The same name exists on both sides, so the copy must replace the text in the new folder. B.TXT
  // shows that the case of the extension does not matter, and sub.txt that a folder with a
  // matching name is not taken.
  WriteText(old_ / "guidance" / "a.txt", "new a");
  WriteText(old_ / "guidance" / "B.TXT", "b");
  WriteText(old_ / "guidance" / "c.wav", "no");
  WriteText(old_ / "guidance" / "sub.txt" / "d.txt", "no");
  WriteText(old_ / "other.ini", "kept");
  WriteText(new_ / "guidance" / "a.txt", "old a");
  EXPECT_EQ(dmain_migrate_callscripts(*st_), 0) << DbgLog();
  EXPECT_EQ(korv::test::ReadFileBytes(new_ / "guidance" / "a.txt"), "new a");
  EXPECT_EQ(korv::test::ReadFileBytes(new_ / "guidance" / "B.TXT"), "b");
  EXPECT_FALSE(fs::exists(new_ / "guidance" / "c.wav"));
  EXPECT_FALSE(fs::exists(new_ / "guidance" / "sub.txt"));
  // The old folder is out of the way but nothing of it is lost.
  EXPECT_FALSE(fs::exists(old_));
  // A text outside the guidance folder is not copied. It is kept because the old folder is renamed
  // as a whole and not deleted.
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "data/SCRIPT/IpTelScript.old/other.ini"), "kept");
  const std::string log = DbgLog();
  EXPECT_TRUE(Contains(log, "MigrateToIpTelScript2 start."));
  EXPECT_TRUE(Contains(log, "copied " + (old_ / "guidance" / "a.txt").string() + " to " +
                                (new_ / "guidance" / "a.txt").string()));
  EXPECT_TRUE(Contains(log, "MigrateToIpTelScript2 ended.(TE:0=E_OK)"));
  // Done once: the next start has nothing to do and logs nothing.
  EXPECT_EQ(dmain_migrate_callscripts(*st_), 0);
  const std::string again = DbgLog();
  EXPECT_EQ(again.find("MigrateToIpTelScript2 start."), again.rfind("MigrateToIpTelScript2 start."));
}

TEST_F(ScriptMigration, MissingTargetFailsAndKeepsTheOldFolder) {
  // The installed script folder removed on purpose: the copy has no target.
  ASSERT_TRUE(korv::test::RemoveDefaultFolder(Install(), "data/SCRIPT/IpTelScript2"));
  WriteText(old_ / "guidance" / "a.txt", "a");
  // A failed copy gives 1000 and the old folder is not retired, so the texts are still in their
  // place.
  EXPECT_EQ(dmain_migrate_callscripts(*st_), 1000);
  EXPECT_TRUE(fs::exists(old_ / "guidance" / "a.txt"));
  const std::string log = DbgLog();
  EXPECT_TRUE(Contains(log, "failed to copyfile.(LE:2, src:" + (old_ / "guidance" / "a.txt").string())) << log;
  EXPECT_TRUE(Contains(log, "MigrateToIpTelScript2 ended.(TE:1000=E_UNEXPECTED)"));
}

TEST_F(ScriptMigration, EmptySourceIsRetiredAndRetirementIsRetried) {
  fs::create_directories(old_ / "guidance");
  int calls = 0;
  // Stands in for the retirement and succeeds at the third call. It never moves the folder, so the
  // folder is still there for the second migration below.
  SetRetireFolder([&](KorvLogHandle, const std::string& folder) {
    EXPECT_EQ(folder, old_.string());
    return ++calls == 3;
  });
  EXPECT_EQ(dmain_migrate_callscripts(*st_), 0);
  EXPECT_EQ(calls, 3);
  calls = -100;  // never succeeds: ten attempts, then the failure code
  EXPECT_EQ(dmain_migrate_callscripts(*st_), 1000);
  // Ten attempts raise the counter from -100 to -90, so the value that means success is never
  // reached.
  EXPECT_EQ(calls, -90);
}

TEST_F(ScriptMigration, ConfiguredScriptPathOrNoSourceSkipsIt) {
  // Without an old folder there is nothing to do, which counts as success. The log check at the
  // end covers this call as well as the next.
  EXPECT_EQ(dmain_migrate_callscripts(*st_), 0);  // no old folder
  WriteText(old_ / "guidance" / "a.txt", "a");
  fs::create_directories(Install() / "myscripts");
  // With a script path set in the service settings the migration is left out altogether: the old
  // folder and its text stay, and not even the start line is logged.
  ASSERT_TRUE(korv::profile::WriteString(InstallPathOf(ProductPath::ServiceIni), "ROOT\\Setting",
                                         "ScriptPath_IPTelCallout", (Install() / "myscripts").string()));
  EXPECT_EQ(dmain_migrate_callscripts(*st_), 0);
  EXPECT_TRUE(fs::exists(old_ / "guidance" / "a.txt"));
  EXPECT_FALSE(Contains(DbgLog(), "MigrateToIpTelScript2"));
}

}  // namespace
}  // namespace lineside_test

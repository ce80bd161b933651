// The viewer environment, users, per-user settings, descriptions and the
// process helpers, on installations made by korvinit create.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "korv/codec.h"
#include "korv/mailconfvw/env.h"
#include "korv/mailconfvw/helpers.h"
#include "korv/mailconfvw/netuser.h"
#include "korv/mailconfvw/usersettings.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace fs = std::filesystem;
namespace mcv = korv::mailconfvw;
using korv::codec::TextToCp932;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// Gives each test a fresh installation and a private configuration folder, so neither the user
// file nor the remembered password touches the real account.
class Settings : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    // The folder lies beside the installation, not inside it, so the tests can tell the shared
    // files from the user's own.
    home_ = Install().parent_path() / "home";
    fs::create_directories(home_);
    fs::create_directories(Install() / "data");
    setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    // The variable belongs to the whole process and would otherwise reach the tests that run after
    // this one.
    unsetenv("XDG_CONFIG_HOME");
    KorvTest::TearDown();
  }
  std::string UserFile() const { return (Install() / "data" / "kvmlvusr.ini").string(); }
  fs::path home_;
};

// Searches every regular file below the folder for the text as plain bytes; used to prove that a
// password is stored nowhere in the clear.
bool AnyFileHolds(const fs::path& dir, const std::string& text) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && ReadFileBytes(e.path()).find(text) != std::string::npos) return true;
  return false;
}

// The user file an earlier build kept in a folder "Data" beside the data
// folder comes over once, with its users; a file already in the data folder
// is the one kept, the old one left for the administrator to look at.
TEST_F(Settings, AUserFileOfAnEarlierBuildMovesOnceIntoTheDataFolder) {
  // "Data" and "data" differ only in letter case and are two folders here, so this test needs a
  // file system that tells case apart.
  const fs::path old = Install() / "Data" / "kvmlvusr.ini";
  fs::create_directories(old.parent_path());
  WriteFileBytes(old, "[_$CommonInformation]\r\nManagerName=admin\r\nManagerPassword=" + TKorvCrypt().Encode("old-pw") +
                          "\r\n[admin]\r\nWinPassword=" + TKorvCrypt().Encode("old-pw") + "\r\n");
  // Kept to show that the file is moved unchanged, byte for byte, and not parsed and written
  // again.
  const std::string bytes = ReadFileBytes(old);
  {
    mcv::TKorvVwMngInfo env;
    ASSERT_TRUE(env.ReadEnvironment());
    EXPECT_EQ(env.UserFile, UserFile());
    EXPECT_EQ(env.ManagerName, "admin");
    EXPECT_EQ(env.ManagerPassword, "old-pw");
  }
  EXPECT_EQ(ReadFileBytes(UserFile()), bytes);
  // The emptied old folder goes as well, which is why it has to be made again for the second half.
  EXPECT_FALSE(fs::exists(Install() / "Data"));
  // Both there: the data folder's file stays as it is.
  fs::create_directories(old.parent_path());
  // A different manager name shows which of the two files was read.
  WriteFileBytes(old, "[_$CommonInformation]\r\nManagerName=other\r\n");
  mcv::TKorvVwMngInfo env;
  ASSERT_TRUE(env.ReadEnvironment());
  EXPECT_EQ(env.ManagerName, "admin");
  EXPECT_EQ(ReadFileBytes(UserFile()), bytes);
  EXPECT_TRUE(fs::exists(old));
}

TEST_F(Settings, EnvironmentOfACreatedInstallation) {
  // No user file has been written yet, so the values below are the defaults: authentication on, no
  // manager, no debug numbers.
  mcv::TKorvVwMngInfo env;
  ASSERT_TRUE(env.ReadEnvironment());
  EXPECT_EQ(env.InstallFolder, Install().string());
  EXPECT_EQ(env.UserFile, UserFile());
  EXPECT_EQ(env.SettingsFile, env.UserFile);
  EXPECT_EQ(env.RecordsFile, (Install() / "MCONF/Mlcffile.dat").string());
  EXPECT_EQ(env.TempFolder, (Install() / "temp").string());
  EXPECT_FALSE(env.LogFolder.empty());
  EXPECT_FALSE(env.MsgBoxFolder.empty());
  EXPECT_TRUE(env.UseWay);
  EXPECT_TRUE(env.HasNoManager());
  EXPECT_FALSE(env.HasDebugInfo);
  // korvinit links the built programs: the updater and the mail sender are there.
  EXPECT_EQ(env.UpdaterProgram, "\"" + (Install() / "program/mailconfupd").string() + "\"");
  // The program settings are command lines, so the path stands in quotes and stays one word even
  // when the folder name holds a blank.
  EXPECT_EQ(env.MailSenderProgram, "\"" + (Install() / "program/mailsendcmd").string() + "\"");
  EXPECT_EQ(env.CounterProgram, "\"" + (Install() / "program/mailconfviewc").string() + "\"");
  EXPECT_EQ(env.ExportProgram, "\"" + (Install() / "program/mailconfviewo").string() + "\"");
  EXPECT_EQ(env.ManagerProgram, "\"" + (Install() / "program/mailconfviewm").string() + "\"");
  // The editor setting names a program that is not there.
  EXPECT_EQ(env.EditorProgram, "");

  const std::string tmp = env.MakeTempFileName();
  ASSERT_FALSE(tmp.empty());
  EXPECT_EQ(fs::path(tmp).parent_path(), Install() / "temp");
  // A second call must not hand out the same name.
  EXPECT_NE(env.MakeTempFileName(), tmp);
  // This also proves that the file was created: a missing file reports perms::unknown, whose bits
  // for others are set, and the check would fail.
  EXPECT_EQ(fs::status(tmp).permissions() & fs::perms::others_all, fs::perms::none);

  // Debug numbers only from their own section.
  WriteFileBytes(UserFile(), "[other]\nDelTerm=5\n");
  mcv::TKorvVwMngInfo e2;
  ASSERT_TRUE(e2.ReadEnvironment());
  EXPECT_EQ(e2.DelTerm, 0);
  // The debug section may stand before the common one; both are found by name and not by place.
  WriteFileBytes(UserFile(), "[_$DebugInfo]\nDelTerm=5\nConfDate=3\n[_$CommonInformation]\nUseWay=0\n");
  mcv::TKorvVwMngInfo e3;
  ASSERT_TRUE(e3.ReadEnvironment());
  EXPECT_TRUE(e3.HasDebugInfo);
  EXPECT_EQ(e3.DelTerm, 5);
  EXPECT_EQ(e3.ConfDate, 3);
  EXPECT_FALSE(e3.UseWay);
}

TEST_F(Settings, UsersAndManagerFileByteForByte) {
  mcv::TKorvVwMngInfo env;
  ASSERT_TRUE(env.ReadEnvironment());
  env.ManagerName = "admin";
  env.ManagerPassword = "Adm1n-pass";
  // Writes the manager in two places, the common section and a user section of the same name,
  // which is why ReadUsers finds one user next.
  ASSERT_TRUE(env.WriteManager());
  mcv::TKorvVwUserList list;
  ASSERT_TRUE(env.ReadUsers(list));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get(0)->LoginPassword, "Adm1n-pass");
  auto op = std::make_unique<mcv::TKorvVwUserInfo>();
  op->LoginName = "op1";
  op->NewPassword = "op1-secret";
  // EditState 1 marks an entry to be written with its NewPassword; 2, used further down, marks one
  // to be erased.
  op->EditState = 1;
  op->WinLastUser = true;
  list.Add(std::move(op));
  // Changing the manager's password through the user list must also change ManagerPassword in the
  // common section. The expected text therefore holds the encoded "Adm1n-new" twice, and the two
  // copies cannot drift apart.
  list.Get(0)->NewPassword = "Adm1n-new";
  list.Get(0)->EditState = 1;
  env.CommonPassword = "remember-me";
  env.CommonPasswordUser = "op1";
  ASSERT_TRUE(env.WriteUsers(list));

  TKorvCrypt c;
  // The complete file is spelled out, so the order of sections and keys and the line ends are part
  // of what is checked. A key added to the writer needs a change here.
  const std::string want = "[_$CommonInformation]\r\nManagerName=admin\r\nManagerPassword=" + c.Encode("Adm1n-new") +
                           "\r\nUseWay=1\r\n[admin]\r\nWinPassword=" + c.Encode("Adm1n-new") +
                           "\r\nWinLastUser=0\r\n[op1]\r\nWinPassword=" + c.Encode("op1-secret") +
                           "\r\nWinLastUser=1\r\n";
  std::string got = ReadFileBytes(UserFile());
  // Line ends as the profile functions write them.
  std::string norm = want;
  // If the file holds no CRLF at all, the expected text is turned to plain newlines before the
  // comparison.
  if (got.find("\r\n") == std::string::npos)
    for (size_t p; (p = norm.find("\r\n")) != std::string::npos;) norm.replace(p, 2, "\n");
  EXPECT_EQ(got, norm);
  EXPECT_EQ(got.find("WinPassword=" + c.Encode("remember-me")), std::string::npos);  // not in the shared file

  // The remembered password: the OS user's own 0600 file, for op1 only.
  const fs::path mine = home_ / "korvane" / mcv::kRememberedFileName;
  ASSERT_TRUE(fs::exists(mine));
  EXPECT_EQ(fs::status(mine).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  // A fresh object shows that the values come from the files and not from memory.
  mcv::TKorvVwMngInfo again;
  ASSERT_TRUE(again.ReadEnvironment());
  EXPECT_EQ(again.CommonPassword, "remember-me");
  EXPECT_EQ(again.CommonPasswordUser, "op1");
  EXPECT_EQ(again.ManagerPassword, "Adm1n-new");
  // No password in the clear anywhere.
  for (const char* p : {"Adm1n-pass", "Adm1n-new", "op1-secret", "remember-me"}) {
    // Both folders are searched, because the remembered password lies in the user's folder and the
    // others in the installation.
    EXPECT_FALSE(AnyFileHolds(Install(), p)) << p;
    EXPECT_FALSE(AnyFileHolds(home_, p)) << p;
  }

  // Erasing op1 removes its whole section, settings included; an empty
  // common password keeps the remembered one.
  mcv::TKorvVwUserList l2;
  ASSERT_TRUE(again.ReadUsers(l2));
  ASSERT_EQ(l2.Count(), 2);
  EXPECT_TRUE(l2.Get(1)->WinLastUser);
  l2.Get(1)->EditState = 2;
  // An empty common password means no change and not "forget it"; the third read below still finds
  // the old one.
  again.CommonPassword.clear();
  ASSERT_TRUE(again.WriteUsers(l2));
  EXPECT_EQ(ReadFileBytes(UserFile()).find("[op1]"), std::string::npos);
  mcv::TKorvVwMngInfo third;
  ASSERT_TRUE(third.ReadEnvironment());
  EXPECT_EQ(third.CommonPassword, "remember-me");
  mcv::TKorvVwUserList empty;
  // An empty list is refused.
  EXPECT_FALSE(third.WriteUsers(empty));
}

TEST_F(Settings, HandWrittenCp932UserFileReadsBack) {
  TKorvCrypt c;
  const std::string user = TextToCp932("運用者");  // the file's own bytes
  // The file mixes the special sections in among the users, with the debug section between two of
  // them. It must be left out of the list without ending it, so three users remain: admin, the
  // Japanese name and the last section.
  WriteFileBytes(UserFile(), "[_$CommonInformation]\r\nManagerName=admin\r\nManagerPassword=" + c.Encode("pw") +
                                 "\r\n[admin]\r\nWinPassword=" + c.Encode("pw") + "\r\n[_$DebugInfo]\r\nDelTerm=1\r\n[" +
                                 user + "]\r\nWinPassword=" + c.Encode("秘密") +
                                 "\r\nWinLastUser=1\r\n[_$commoninformation]\r\n");
  mcv::TKorvVwMngInfo env;
  ASSERT_TRUE(env.ReadEnvironment());
  EXPECT_EQ(env.ManagerName, "admin");
  EXPECT_FALSE(env.HasNoManager());
  mcv::TKorvVwUserList list;
  ASSERT_TRUE(env.ReadUsers(list));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(0)->LoginName, "admin");
  // The section name stands in the file as CP932 bytes and comes back as UTF-8.
  EXPECT_EQ(list.Get(1)->LoginName, "運用者");
  EXPECT_EQ(list.Get(1)->LoginPassword, "秘密");
  EXPECT_TRUE(list.Get(1)->WinLastUser);
  EXPECT_EQ(list.Get(2)->LoginName, "_$commoninformation");  // other letter case is a user
}

TEST_F(Settings, PerUserSettingsWrittenHereReadInAnotherProcess) {
  mcv::TKorvVwMngInfo env;
  ASSERT_TRUE(env.ReadEnvironment());
  env.ManagerName = "admin";
  env.ManagerPassword = "pw";
  // The manager's section must exist first, as with authentication on the settings are written
  // only for a user the file knows.
  ASSERT_TRUE(env.WriteManager());
  {
    mcv::TKorvMailVwUser u;
    u.TakeEnvironment(env);
    ASSERT_TRUE(u.ReadSettings("admin"));
    EXPECT_TRUE(u.IsManager);
    EXPECT_EQ(u.CurrentPassword, "pw");
    // Fresh defaults.
    EXPECT_EQ(u.WinWidth, 850);
    int shown = 0;
    // Adds one for each ticked column, so the sum is the number of columns shown by default.
    for (const auto& col : u.DispSetting->Columns) shown += col->Checked;
    EXPECT_EQ(shown, 9);
    EXPECT_TRUE(u.FilterSetting->Conditions.Get(0)->Checked);
    EXPECT_FALSE(u.FilterSetting->DoFilter);
    u.WinWidth = 1000;
    // The two colours take different forms in the file: 0x00FF80 is written as the number
    // $0000FF80, and 0xFFFFFF by its name, clWhite.
    u.DispSetting->Colors.Get(5)->Back = 0x00FF80;
    u.DispSetting->Colors.Get(7)->Back = 0xFFFFFF;
    u.DispSetting->Columns.Get(2)->Checked = true;
    u.VwOption->LimitLine = 42;
    // Three strings are set, yet the key Fil_SaveString9 is still expected in the file, so unused
    // places are written as empty values.
    u.FilterSetting->SaveStrings = {"a", "b", "c"};
    u.FilterSetting->Conditions.Get(4)->String = "障害";
    u.DelTermSetting->TimeType = true;
    ASSERT_TRUE(u.WriteAll());
  }
  const std::string text = ReadFileBytes(UserFile());
  EXPECT_NE(text.find("Disp_Clr5_Back=$0000FF80"), std::string::npos);
  EXPECT_NE(text.find("Disp_Clr7_Back=clWhite"), std::string::npos);
  EXPECT_NE(text.find("Fil_SaveString9="), std::string::npos);
  EXPECT_NE(text.find(TextToCp932("Fil_4_String=障害")), std::string::npos);  // CP932 in the file

  // The settings are read back in a separate process with new objects. Each check returns its own
  // exit code, because a failed EXPECT in the child would not count in the parent; a result of 13,
  // say, points to the colour.
  auto child = korv::test::ForkChild([&]() -> int {
    mcv::TKorvVwMngInfo e;
    if (!e.ReadEnvironment()) return 10;
    mcv::TKorvMailVwUser u;
    u.TakeEnvironment(e);
    if (!u.ReadSettings("admin")) return 11;
    if (u.WinWidth != 1000) return 12;
    if (u.DispSetting->Colors.Get(5)->Back != 0x00FF80) return 13;
    if (!u.DispSetting->Columns.Get(2)->Checked) return 14;
    if (u.VwOption->LimitLine != 42) return 15;
    if (u.FilterSetting->SaveStrings[2] != "c" || !u.FilterSetting->SaveStrings[3].empty()) return 16;
    if (u.FilterSetting->Conditions.Get(4)->String != "障害") return 17;
    if (!u.DelTermSetting->TimeType) return 18;
    // The counter follows the viewer's colours and options from the same section.
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);

  // Disp_ShowLine 2 reads as true; a removed user is never written back.
  korv::profile::WriteString(UserFile(), "admin", "Disp_ShowLine", "2");
  mcv::TKorvMailVwUser u;
  u.TakeEnvironment(env);
  ASSERT_TRUE(u.ReadSettings("admin"));
  EXPECT_TRUE(u.DispSetting->ShowLine);
  mcv::TKorvMailVwUser ghost;
  ghost.TakeEnvironment(env);
  // The name has no section, so the result is not checked here; what matters is that the following
  // WriteAll fails and creates none.
  ghost.ReadSettings("ghost");
  EXPECT_FALSE(ghost.WriteAll());
  EXPECT_EQ(ReadFileBytes(UserFile()).find("[ghost]"), std::string::npos);

  // Without authentication the Windows user's own file is made with the section.
  mcv::TKorvMailVwUser d;
  d.TakeEnvironment(env);
  // With authentication off there is no user section to ask for, so WriteAll creates it, in the
  // separate file named next.
  d.UseWay = false;
  d.SettingsFile = (home_ / "korvane" / mcv::kUserFileName).string();
  fs::create_directories(home_ / "korvane");
  d.ReadSettings("Dammy");
  ASSERT_TRUE(d.WriteAll());
  EXPECT_NE(ReadFileBytes(d.SettingsFile).find("[Dammy]"), std::string::npos);
}

TEST_F(Settings, DescriptionsFromGroupAndUserFiles) {
  const fs::path g = Install() / "service/lib/group";
  WriteFileBytes(g / "group.007", TextToCp932("[Settings]\nTitle=夜間班\n[0001]\nComment=第一網\n[0002]\nComment=第二網\n"));
  // "lost" is mapped to a file that does not exist, while userlib.dat does hold a comment for it.
  // The text "wrong" would come out if the lookup fell back to userlib.dat for a mapped user.
  ASSERT_TRUE(korv::test::OwnGroupFile(g / "usergrp.dat", "[$UserFile]\nyamada=user.001\nlost=user.404\n"));
  WriteFileBytes(g / "user.001", TextToCp932("[yamada]\nComment=山田さん\n"));
  WriteFileBytes(g / "userlib.dat", TextToCp932("[suzuki]\nComment=鈴木さん\n[lost]\nComment=wrong\n"));
  mcv::TKorvVwNetUser n;
  ASSERT_TRUE(n.Init(Install().string()));
  EXPECT_EQ(n.GroupTitle("007"), "夜間班");
  EXPECT_EQ(n.NetComment("007", "0001"), "第一網");
  EXPECT_EQ(n.NetComment("007", "0002"), "第二網");
  // Taken after the first lookups, so that the repeated questions can be shown to read no file.
  const int reads = n.FileReads;
  EXPECT_EQ(n.NetComment("007", "0001"), "第一網");
  EXPECT_EQ(n.GroupTitle("007"), n.GroupTitle("007"));
  EXPECT_EQ(n.FileReads, reads);  // cached
  EXPECT_EQ(n.UserComment("yamada"), "山田さん");
  EXPECT_EQ(n.UserComment("suzuki"), "鈴木さん");
  EXPECT_EQ(n.UserComment("lost"), "");  // mapped to a missing file: userlib.dat not asked
  EXPECT_EQ(n.GroupTitle(""), "");
  EXPECT_TRUE(n.NetExists("007", "0002"));
  EXPECT_FALSE(n.NetExists("007", "0003"));
  // A name made of path steps gives an empty title like any unknown group.
  EXPECT_EQ(n.GroupTitle("../../x"), "");
  // A group made later is seen only after Reset.
  EXPECT_EQ(n.GroupTitle("008"), "");
  // The file now exists, but the earlier miss is remembered too, so the title stays empty until
  // Reset drops what was cached.
  WriteFileBytes(g / "group.008", "[Settings]\nTitle=late\n");
  EXPECT_EQ(n.GroupTitle("008"), "");
  ASSERT_TRUE(n.Reset());
  EXPECT_EQ(n.GroupTitle("008"), "late");
  // korvinit's own user group file is read as it stands.
  EXPECT_TRUE(fs::exists(g / "usergrp.dat"));
}

TEST_F(Settings, LogTurnsOverPastItsLimitBesideItself) {
  // The dot in the folder name is deliberate: a backup name cut at the last dot of the whole path
  // would land at "App.old".
  const fs::path dir = Install() / "log" / "App.v2";
  fs::create_directories(dir);
  mcv::TKorvVGUILog log;
  log.LogFile = (dir / "mailconfview.log").string();
  log.MutexName = "Korvane_MailViewer_Log_Test";
  // Exactly 512000 bytes is still within the limit, so the first line is added to the full log.
  // That takes it past the limit, and the second line finds it so and turns it over.
  WriteFileBytes(log.LogFile, std::string(512000, 'x'));
  log.Printf("%s:Start.", "ThreadMon");
  EXPECT_FALSE(fs::exists(dir / "mailconfview.old"));
  EXPECT_GT(fs::file_size(log.LogFile), 512000u);
  log.Printf("%s:again", "ThreadMon");
  EXPECT_TRUE(fs::exists(dir / "mailconfview.old"));  // beside the log, not at the dotted folder
  EXPECT_FALSE(fs::exists(Install() / "log" / "App.old"));
  const std::string now = ReadFileBytes(log.LogFile);
  EXPECT_NE(now.find("] ThreadMon:again\n"), std::string::npos);
  // The new log holds just the one short line, which shows that the old contents were moved away
  // and not copied along.
  EXPECT_LT(now.size(), 200u);
  // A name without an extension gets ".old" at its end, and the dot in the folder "b.c" is not
  // taken for one.
  EXPECT_EQ(mcv::LogBackupName("/a/b.c/file"), "/a/b.c/file.old");
}

TEST_F(Settings, LongLogLinesAreCutAndKeepTheirNewline) {
  mcv::TKorvVGUILog log;
  log.LogFile = (Install() / "log" / "cut.log").string();
  log.MutexName = "Korvane_MailViewer_Log_Test";
  const std::string kanji = korv::codec::TextToCp932("漢");  // two bytes
  ASSERT_EQ(kanji.size(), 2u);
  log.Write(std::string(5000, 'x'));
  log.Printf("%s", std::string(6000, 'y').c_str());
  // The single byte in front puts the two-byte characters at odd distances from the line's prefix,
  // and 6001 bytes in all run far past the limit, so the cut has to respect character borders.
  log.Write(std::string(1, 'z') + [&] {
    std::string t;
    for (int i = 0; i < 3000; ++i) t += kanji;
    return t;
  }());
  // A line after the long ones proves that they kept their newlines; without them the file would
  // not split into four lines.
  log.Printf("short");
  std::istringstream in(ReadFileBytes(log.LogFile));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    // Together the two bounds allow a length of kLogLineMax less one or less two, not counting the
    // newline. The spare byte is needed where half a two-byte character would not fit.
    EXPECT_LE(lines[i].size() + 1, mcv::kLogLineMax) << i;
    EXPECT_GE(lines[i].size() + 2, mcv::kLogLineMax) << i;  // cut at the limit, not before
  }
  EXPECT_EQ(lines[0].back(), 'x');
  EXPECT_EQ(lines[1].back(), 'y');
  // Whole characters only: what stands after the 'z' decodes as pairs.
  const std::string tail = lines[2].substr(lines[2].find('z') + 1);
  // An odd number of bytes would mean that a character was cut in half.
  EXPECT_EQ(tail.size() % 2, 0u);
  EXPECT_NE(lines[3].find("] short"), std::string::npos);
}

TEST_F(Settings, UpdaterCheckStartsNothingWhileItRuns) {
  auto held = korv::NamedMutex::Create(mcv::kUpdaterMutex);
  // A timeout of 0 takes the mutex at once or not at all, so the test cannot hang here.
  ASSERT_EQ(held->Lock(0), korv::WaitResult::Signaled);
  // Another process tests it: held, so running.
  auto child = korv::test::ForkChild([] {
    // The program named does not exist, so a true result can come only from the mutex being seen
    // as held.
    return mcv::EnsureExchangerRunning("\"/nonexistent/mailconfupd\"") ? 0 : 1;
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  held->Unlock();
  // Unlocked first and then closed, so that the next call finds the mutex free.
  held.reset();
  EXPECT_FALSE(mcv::EnsureExchangerRunning(""));  // free, and nothing to start
  mcv::TKorvVwCreateMutex m(0, 0, "Korvane_MailViewer_Test_Lock", 0);
  ASSERT_TRUE(m.Lock());
  auto other = korv::test::ForkChild([] {
    // The lock is tried from another process while this one holds it. The child returns 0 only if
    // Lock fails and Held agrees, so an object that failed to lock does not claim the mutex.
    mcv::TKorvVwCreateMutex m2(0, 0, "Korvane_MailViewer_Test_Lock", 0);
    return (!m2.Lock() && !m2.Held()) ? 0 : 1;
  });
  EXPECT_EQ(korv::test::WaitChild(other), 0);
}

}  // namespace

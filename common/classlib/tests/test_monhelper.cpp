// Batch mode of the in-memory INI file, the reply message file and the
// shared helpers of the monitor settings programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "classlib_test_support.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korvmsgfile.h"
#include "korvuser.h"
#include "monhelper.h"
#include "netdat.h"

namespace {

using classlib_test::ClassLibTest;
using classlib_test::Disk;

class MemIniBatchTest : public ClassLibTest {};

TEST_F(MemIniBatchTest, ChangesReachTheFileTogetherAtUpdate) {
  const std::string f = InstallPath("lib/Network/network.dat");
  WriteText(f, "[Common]\nUseStandby=0\n[MailServer]\nUse=1\nMServCount=1\n[MServEntry_0]\nSMTPServer=old\n");
  const std::string before = Bytes(f);
  {
    TKorvMemIniFile ini(f);
    ini.BeginUpdate();
    ini.EraseSection("MailServer");
    ini.EraseSection("MServEntry_0");
    ini.WriteBool("MailServer", "Use", true);
    ini.WriteString("MServEntry_0", "SMTPServer", "mx.example.jp");
    ini.WriteInteger("MailServer", "MServCount", 1);
    ini.DeleteKey("Common", "UseStandby");
    ini.WriteString("Common", "Quoted", "\"a\"");
    // Nothing is on disk yet; reads answer from the copy loaded before.
    EXPECT_EQ(Bytes(f), before);
    EXPECT_EQ(ini.ReadString("MServEntry_0", "SMTPServer", ""), "old");
    EXPECT_TRUE(ini.InUpdate());
    ini.UpdateFile();
    EXPECT_FALSE(ini.InUpdate());
  }
  EXPECT_EQ(Bytes(f), Disk("[Common]\nQuoted=\"\"a\"\"\n[MailServer]\nUse=1\nMServCount=1\n"
                           "[MServEntry_0]\nSMTPServer=mx.example.jp\n"));
  // Changes never brought to the file are dropped with the object.
  {
    TKorvMemIniFile ini(f);
    ini.BeginUpdate();
    ini.EraseSection("Common");
  }
  EXPECT_EQ(korv::profile::ReadString(f, "Common", "Quoted", ""), "\"a\"");
}

TEST_F(MemIniBatchTest, UnwritableFileRaisesAtUpdate) {
  const std::string f = InstallPath("lib/nofolder/x/network.dat");
  TKorvMemIniFile ini(f);
  ini.BeginUpdate();
  ini.WriteString("A", "b", "c");
  EXPECT_THROW(ini.UpdateFile(), EIniFileException);
  EXPECT_FALSE(ini.InUpdate());
}

TEST_F(MemIniBatchTest, KilledBeforeUpdateLeavesTheOldFile) {
  const std::string f = InstallPath("lib/Network/network.dat");
  WriteText(f, "[Mail_Confirm]\nRecvMailAddrEntryCount=1\nMailAddrEntry_0=a@x\n");
  const std::string before = Bytes(f);
  auto child = korv::test::ForkChild([&]() -> int {
    TKorvMemIniFile ini(f);
    ini.BeginUpdate();
    ini.EraseSection("Mail_Confirm");
    for (int i = 0; i < 100; ++i) ini.WriteString("Mail_Confirm", "MailAddrEntry_" + std::to_string(i), "b@y");
    ::kill(::getpid(), SIGKILL);
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(child), 128 + SIGKILL);
  EXPECT_EQ(Bytes(f), before);
  TKorvMemIniFile again(f);  // the killed holder's lock was released
  EXPECT_EQ(again.ReadString("Mail_Confirm", "MailAddrEntry_0", ""), "a@x");
}

TEST_F(MemIniBatchTest, MessageFileBuildsSectionsAndSavesWhole) {
  const std::string f = InstallPath("temp/reply.txt");
  std::filesystem::create_directories(std::filesystem::path(f).parent_path());
  {
    TKorvMemMsgFile m(f);
    m.AddLine("To: someone");
    m.WriteString("PokeBell", "DefaultUse", "Norm");
    m.WriteString("PokeBell-Norm", "DispName", "ポケベル");
    m.WriteInteger("PokeBell-Norm", "Index", 3);
    m.WriteBool("pokebell", "Separation", true);  // the section is found without regard to case
    m.WriteString("PokeBell-Norm", "Suffix", "\"##\"");
    EXPECT_FALSE(std::filesystem::exists(f));
    m.Save();
  }
  // Each line goes directly after its section header.
  EXPECT_EQ(Bytes(f), Disk("To: someone\n[PokeBell]\nSeparation=1\nDefaultUse=Norm\n[PokeBell-Norm]\n"
                           "Suffix=\"\"##\"\"\nIndex=3\nDispName=ポケベル\n"));
  TKorvMemMsgFile bad(InstallPath("no/such/folder/reply.txt"));
  bad.AddLine("x");
  EXPECT_ANY_THROW(bad.Save());
}

class MonHelperTest : public ClassLibTest {};

TEST(MonHelper, NetIdChecks) {
  for (const char* ok : {"0001", "9998", "1234"}) EXPECT_TRUE(IsValidNetId(ok)) << ok;
  for (const char* bad : {"0000", "9999", "123", "12a4", "", "12345", "１２３４"}) EXPECT_FALSE(IsValidNetId(bad)) << bad;
  EXPECT_TRUE(IsFourDigitText("0000"));
  for (const char* ok : {"0001", "001/0001", "12*", "1/*", "*", "123*"})
    EXPECT_TRUE(IsValidNetIdPattern(ok)) << ok;
  for (const char* bad : {"001/0000", "1*2", "1**", "12345*", "0001/", "01/0001", "0000", "12a*", "001/9999"})
    EXPECT_FALSE(IsValidNetIdPattern(bad)) << bad;
}

TEST(MonHelper, ReservedNamesAndTheirErrors) {
  EXPECT_FALSE(PathContainsReservedName("/tmp"));  // a folder: not a name question
  EXPECT_FALSE(PathContainsReservedName("/var/lib/korvane/data/file.txt"));
  EXPECT_TRUE(PathContainsReservedName("C:\\data\\CON\\x.txt"));
  EXPECT_TRUE(PathContainsReservedName("/data/com1.log"));
  EXPECT_TRUE(PathContainsReservedName("/data/../CON"));  // refused before the names: never "no reserved name"
  EXPECT_TRUE(PathContainsReservedName(""));
  EXPECT_TRUE(PathContainsReservedName(std::string("/a\nb")));
}

TEST(MonHelper, HelpTextAndNameFolding) {
  const std::string t = GetRemoteRequestHelpText();
  EXPECT_EQ(t.rfind("【ネットワーク経由で依頼する場合】\n", 0), 0u);
  EXPECT_NE(t.find("\n\n【電話回線経由で依頼する場合】\n  name*045-123-4567(依頼先の電話番号)\n"), std::string::npos);
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 10);
  EXPECT_TRUE(EqualNamesNoCase("Admin", "aDMIN"));
  EXPECT_TRUE(EqualNamesNoCase("ＡＤＭＩＮ", "ａｄｍｉｎ"));
  EXPECT_FALSE(EqualNamesNoCase("ＡＤＭＩＮ", "admin"));
  EXPECT_FALSE(EqualNamesNoCase("管理", "管理者"));
}

TEST_F(MonHelperTest, HostResolutionKeepsTheListOnFailure) {
  std::vector<std::string> list{"old"};
  EXPECT_TRUE(ResolveHostAddresses("127.0.0.1", list));
  EXPECT_EQ(list, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_TRUE(ResolveHostAddresses("localhost", list));
  EXPECT_FALSE(list.empty());
  EXPECT_FALSE(ResolveHostAddresses("no-such-host.invalid", list));
  EXPECT_TRUE(list.empty());
}

TEST_F(MonHelperTest, RegistryReaders) {
  TRegistryEx reg;
  ASSERT_TRUE(reg.OpenKey(std::string(kKorvRootKey) + "\\Setting", true));
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "DefaultGroup"));
  EXPECT_EQ(ReadDefaultGroupId(), "");
  reg.WriteStringValue("DefaultGroup", "002");
  reg.WriteInteger("Number", 5);
  EXPECT_EQ(ReadDefaultGroupId(), "002");
  std::string text = "kept";
  EXPECT_FALSE(TryReadRegString(reg, "Number", text));
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(TryReadRegString(reg, "DefaultGroup", text));
  EXPECT_EQ(text, "002");
}

TEST_F(MonHelperTest, NetViewsAndGroupLookups) {
  const std::string dir = TKorvRegDat::GetGroupDir();
  WriteText(dir + "/group.001", "[Settings]\nTitle=A\n[0001]\nComment=x\n[MCONF_0001]\nA=1\n[0002]\n");
  WriteText(dir + "/group.002", "[Settings]\nTitle=B\n[0007]\n");
  TKorvGroup g("001");
  g.LoadNetViews(dir);
  ASSERT_EQ(g.Count(), 2);
  EXPECT_EQ(g.Get(0)->NetId, "0001");
  EXPECT_EQ(g.Get(1)->NetId, "0002");
  EXPECT_EQ(g.Get(0)->Comment, "");

  TKorvGroupList list;
  list.LoadFromDir(dir);
  for (const auto& grp : list) grp->LoadNetViews(dir);
  EXPECT_EQ(list.GetNetCount(), 3);
  ASSERT_NE(list.FindNet("002", "0007"), nullptr);
  EXPECT_EQ(list.FindNet("002", "7"), nullptr);
  EXPECT_EQ(list.FindNet("003", "0007"), nullptr);
}

TEST_F(MonHelperTest, UserGroupLookups) {
  const std::string dir = TKorvRegDat::GetGroupDir();
  WriteText(dir + "/usergrp.dat",
            "[$GroupProperty]\nAdminGrp=Ｏｐｅｒａｔｏｒｓ\n[$UserFile]\n[Ｏｐｅｒａｔｏｒｓ]\nFileName=u1.dat\n[Staff]\nFileName=u2.dat\n");
  WriteText(dir + "/u1.dat", "[Taro]\nComment=a\n");
  WriteText(dir + "/u2.dat", "[Hana]\nComment=b\n[taro]\nComment=c\n");
  TKorvUserGroupList groups;
  groups.Load(0);
  ASSERT_EQ(groups.Count(), 2);
  EXPECT_EQ(groups.FindByName("staff"), groups.Get(1));
  EXPECT_EQ(groups.FindByName("ｏｐｅｒａｔｏｒｓ"), groups.Get(0));
  EXPECT_EQ(groups.FindByName("nobody"), nullptr);
  EXPECT_EQ(groups.FindByProperty("AdminGrp"), groups.Get(0));
  EXPECT_EQ(groups.FindByProperty("Missing"), nullptr);
  TKorvUser* u = groups.FindUser("TARO");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u, groups.Get(0)->FindByName("Taro"));  // the first group in list order
  TKorvList<TKorvNetUserList> copies;
  LoadAllUserLists(copies, groups);
  ASSERT_EQ(copies.Count(), 2);
  EXPECT_EQ(copies.Get(1)->Count(), 2);
  EXPECT_EQ(copies.Get(1)->GroupName, "Staff");
  EXPECT_NE(copies.Get(1)->Get(0), groups.Get(1)->Get(0));
}

}  // namespace

namespace {

TEST_F(MemIniBatchTest, Int64ValuesReadAndWriteBeyondThirtyTwoBits) {
  const std::string f = InstallPath("lib/big.dat");
  WriteText(f, "[S]\na=5000000000\nb=-9223372036854775808\nc=9223372036854775808\nd=$100000000\ne=12a\nf=\n"
               "g= 42\n");
  TKorvMemIniFile ini(f);
  struct Case {
    const char* key;
    int64_t want;
  } cases[] = {{"a", 5000000000LL}, {"b", INT64_MIN}, {"c", -1}, {"d", 4294967296LL},
               {"e", -1},           {"f", -1},        {"g", 42}, {"missing", -1}};
  for (const Case& c : cases) EXPECT_EQ(ini.ReadInt64("S", c.key, -1), c.want) << c.key;
  // The 32-bit reader still refuses what does not fit.
  EXPECT_EQ(ini.ReadInteger("S", "a", -1), -1);
  ini.WriteInt64("S", "w", 4294967297LL);
  TKorvMemIniFile again(f);
  EXPECT_EQ(again.ReadString("S", "w", ""), "4294967297");
}

TEST_F(MemIniBatchTest, MonGroupCountCountsEverySectionButTheExactCommonName) {
  const std::string f = InstallPath("lib/DiskcapMon/DiskcapMon.dat");
  WriteText(f, "[0001]\nId=a\n[_$diskcapmoncmn]\nId=b\n[0002]\nId=c\n");
  UpdateMonGroupCount(f, "_$DiskcapMonCmn");
  // Read as the notification service reads it (names matched without case:
  // the profile writer put the count into the other-case section).
  EXPECT_EQ(korv::profile::ReadInt(f, "_$DiskcapMonCmn", "MonGroupCount", -1), 3);
  // Unwritable folder: ignored, the old count stays.
  UpdateMonGroupCount(InstallPath("nofolder/x/y.dat"), "_$DiskcapMonCmn");
  EXPECT_TRUE(IsMailServerUsed());
}

}  // namespace

// The remote command permissions of korvane.ini and the command numbers of
// cmddef1.ini: stored forms, round trips through both readers, and what a
// save keeps of the rest of the file.
#include <filesystem>

#include "envdata/remotecmd.h"
#include "envdata_test_support.h"
#include "korv/profile.h"
#include "korv/test/modes.h"

namespace {

namespace fs = std::filesystem;
using envdata_test::Disk;

class RemoteCmdTest : public envdata_test::EnvDataTest {
 protected:
  std::string Ini() const { return InstallPath("program/korvane.ini"); }
  std::string CmdDef() const { return InstallPath("lib/Command/cmddef1.ini"); }
};

TEST(PortCmdLine, StoredFormAndRoundTripThroughTheProfileReader) {
  struct Case {
    const char* name;
    const char* parm;
    const char* stored;  // the value as the key line holds it
    const char* parmBack;
  } cases[] = {
      {"/usr/bin/logger", "", "\"/usr/bin/logger\"", ""},
      {"/opt/my tools/run", "", "\"\"/opt/my tools/run\"\"", ""},
      {"/usr/bin/logger", "-t korv ~CommandNumber~", "\"\"/usr/bin/logger\" -t korv ~CommandNumber~\"",
       "-t korv ~CommandNumber~"},
      {"/opt/a b/c", " x ", "\"\"/opt/a b/c\"  x \"", " x "},
      {"/bin/true", "   ", "\"/bin/true\"", ""},
      {"/a+/b", "", "\"/a+/b\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKorvPortCmd cmd;
    cmd.CmdName = c.name;
    cmd.CmdParm = c.parm;
    EXPECT_EQ(cmd.GetCommandLine(), c.stored);
    std::string key, value;
    TKorvMemIniFile::SplitLine(std::string("Command0=") + c.stored, key, value);
    TKorvPortCmd back;
    back.SetCommandLine(value);
    EXPECT_EQ(back.CmdName, c.name);
    EXPECT_EQ(back.CmdParm, c.parmBack);
  }
}

TEST(PortCmdLine, HandWrittenValues) {
  struct Case {
    const char* value;
    const char* name;
    const char* parm;
  } cases[] = {
      {"/usr/bin/date", "/usr/bin/date", "keep"},  // no quote: the whole value, parameters kept
      {"\"/bin/x\" -v", "/bin/x", "-v"},
      {"\"/bin/x\"", "/bin/x", "keep"},
      {"\"unterminated", "old", "keep"},  // nothing set
      {"", "old", "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TKorvPortCmd cmd;
    cmd.CmdName = "old";
    cmd.CmdParm = "keep";
    cmd.SetCommandLine(c.value);
    EXPECT_EQ(cmd.CmdName, c.name);
    EXPECT_EQ(cmd.CmdParm, c.parm);
  }
}

TEST_F(RemoteCmdTest, WithoutTheFileTheListsAreEmptyAndTheFirstSaveWritesTheProtocolSections) {
  ASSERT_FALSE(fs::exists(Ini()));
  TKorvAgentExeCmd cmds;
  cmds.Load();
  EXPECT_EQ(cmds.Count(), 0);
  TKorvAgentProtocol prot;
  prot.Load();
  ASSERT_EQ(prot.Count(), 1);
  EXPECT_EQ(prot[0]->ProtcolName, "_$Command_Execution");
  EXPECT_FALSE(prot[0]->ExeMsg || prot[0]->ExeMail || prot[0]->ExeAgent);
  cmds.Save();
  EXPECT_FALSE(fs::exists(Ini()) && !Bytes(Ini()).empty());
  prot.Save();
  EXPECT_EQ(Bytes(Ini()), Disk("[AllowMsgProtocolHeader]\n_$Command_Execution=0\n"
                               "[AllowMailProtocolHeader]\n_$Command_Execution=0\n"
                               "[AllowAgentProtocolHeader]\n_$Command_Execution=0\n"));
}

TEST_F(RemoteCmdTest, SaveRewritesOnlyItsKeysInListOrderAndKeepsEverythingElse) {
  WriteText(Ini(),
            "[Other]\n名前=値\n"
            "[AllowCommandExecution]\nzeta.sh=2\n/usr/local/bin/abs=1\nnotnum=abc\ngone=1\n"
            "[AllowMailProtocolHeader]\n_$Other_Header=1\n_$Command_Execution=0\n"
            "[AllowAgentProtocolHeader]\n_$Command_Execution=1\n"
            "[Tail]\nk=v\n");
  TKorvAgentExeCmd cmds;
  cmds.Load();
  ASSERT_EQ(cmds.Count(), 4);
  EXPECT_EQ(cmds[0]->CmdName, "zeta.sh");
  EXPECT_TRUE(cmds[0]->Allow);   // 2 reads as permitted
  EXPECT_EQ(cmds[1]->CmdName, "/usr/local/bin/abs");
  EXPECT_FALSE(cmds[2]->Allow);  // not a number
  cmds.Delete(3);
  cmds.Exchange(0, 1);
  TKorvAgentProtocol prot;
  prot.Load();
  EXPECT_TRUE(prot[0]->ExeAgent);
  prot.SetExeMail(true);
  EXPECT_FALSE(prot[0]->ExeMsg);
  EXPECT_TRUE(prot[0]->ExeAgent);
  cmds.Save();
  prot.Save();
  EXPECT_EQ(Bytes(Ini()),
            Disk("[Other]\n名前=値\n"
                 "[AllowCommandExecution]\n/usr/local/bin/abs=1\nzeta.sh=1\nnotnum=0\n"
                 "[AllowMailProtocolHeader]\n_$Other_Header=1\n_$Command_Execution=1\n"
                 "[AllowAgentProtocolHeader]\n_$Command_Execution=1\n"
                 "[Tail]\nk=v\n"
                 "[AllowMsgProtocolHeader]\n_$Command_Execution=0\n"));
}

TEST_F(RemoteCmdTest, CloneGivesIndependentEntries) {
  TKorvAgentExeCmd cmds;
  auto a = std::make_unique<TKorvAgentCmdItem>();
  a->CmdName = "a.sh";
  cmds.Add(std::move(a));
  auto copy = cmds.Clone();
  (*copy)[0]->Allow = true;
  EXPECT_FALSE(cmds[0]->Allow);
  TKorvAgentProtocol prot;
  prot.Load();
  auto pc = prot.Clone();
  pc->SetExeMail(true);
  EXPECT_FALSE(prot[0]->ExeMail);
}

TEST_F(RemoteCmdTest, CommandNumbersLoadHandWrittenCp932AndSaveInListOrder) {
  WriteText(CmdDef(),
            "[9000]\nComment=\"引用\"\nExeType=1\nCount=3\n"
            "Command0=\"\"/opt/my tools/run\"\"\nCommand1=/usr/bin/date\n"
            "[Stray]\nx=1\n"
            "[0042]\nComment=警報 ①\nExeType=7\nCount=1\nCommand0=\"\"/bin/echo\" ~CommandNumber~\"\n");
  TKorvPortCmdList list(CmdDef());
  list.Load();
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0]->CmdNo, "9000");
  EXPECT_EQ(list[0]->Comment, "引用");  // one pair dropped by the reader
  ASSERT_EQ(list[0]->Count(), 3);  // Count larger than the keys present
  EXPECT_EQ((*list[0])[0]->CmdName, "/opt/my tools/run");
  EXPECT_EQ((*list[0])[1]->CmdName, "/usr/bin/date");
  EXPECT_EQ((*list[0])[2]->CmdName, "");
  EXPECT_EQ(list[1]->CmdNo, "Stray");
  EXPECT_EQ(list[2]->Comment, "警報 ①");
  EXPECT_EQ(list[2]->ExeType, 7);
  EXPECT_EQ((*list[2])[0]->CmdParm, "~CommandNumber~");

  list[0]->Comment = "\"quoted\"";
  list.Delete(1);  // not a number: erased by the save
  list.Save();
  EXPECT_EQ(Bytes(CmdDef()),
            Disk("[9000]\nComment=\"\"quoted\"\"\nExeType=1\nCount=3\n"
                 "Command0=\"\"/opt/my tools/run\"\"\nCommand1=\"/usr/bin/date\"\nCommand2=\"\"\n"
                 "[0042]\nComment=警報 ①\nExeType=7\nCount=1\nCommand0=\"\"/bin/echo\" ~CommandNumber~\"\n"));
  TKorvPortCmdList back(CmdDef());
  back.Load();
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back[0]->Comment, "\"quoted\"");
  EXPECT_EQ(back[1]->CmdNo, "0042");
  // The system's own profile reader gets the inner command line.
  EXPECT_EQ(korv::profile::ReadString(CmdDef(), "0042", "Command0", ""), "\"/bin/echo\" ~CommandNumber~");
}

TEST_F(RemoteCmdTest, TwoNumbersWithTheSameDigitsLeaveTheLaterOne) {
  TKorvPortCmdList list(CmdDef());
  for (const char* comment : {"first", "second"}) {
    auto no = std::make_unique<TKorvPortCmdNo>();
    no->CmdNo = "1234";
    no->Comment = comment;
    list.Add(std::move(no));
  }
  list.Save();  // the Command folder is made
  EXPECT_EQ(Bytes(CmdDef()), Disk("[1234]\nComment=second\nExeType=0\nCount=0\n"));
}

TEST_F(RemoteCmdTest, MissingCommandFileIsAnEmptyList) {
  TKorvPortCmdList list(CmdDef());
  auto no = std::make_unique<TKorvPortCmdNo>();
  list.Add(std::move(no));
  list.Load();
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(RemoteCmdTest, RefusedWriteNamesTheFile) {
  if (geteuid() == 0) {
    // root writes through permissions: a file in place of the folder refuses instead.
    WriteBytes(InstallPath("lib/Command"), "x");
  } else {
    fs::create_directories(InstallPath("lib/Command"));
    fs::permissions(InstallPath("lib/Command"), fs::perms::owner_read | fs::perms::owner_exec);
  }
  TKorvPortCmdList list(CmdDef());
  auto no = std::make_unique<TKorvPortCmdNo>();
  no->CmdNo = "1111";
  list.Add(std::move(no));
  try {
    list.Save();
    FAIL() << "saved";
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()),
              "実行コマンド情報の書き込みに失敗しました\n詳細：" + CmdDef() + " に書き込めません");
  }
  fs::permissions(InstallPath("lib/Command"), fs::perms::owner_all);
}

TEST_F(RemoteCmdTest, TheFirstSaveMakesTheCommandFolderByTheRuleOfModes) {
  // A settings program run by root or a member: the line daemon, as the
  // service account, reads the list through the group.
  for (const mode_t mask : {022, 077}) {
    fs::remove_all(fs::path(CmdDef()).parent_path());
    WriteText(InstallPath("cmddef.src"), "[0042]\nComment=c\nExeType=1\nCount=1\nCommand0=/bin/true\n");
    TKorvPortCmdList list(InstallPath("cmddef.src"));
    list.Load();
    ASSERT_EQ(list.Count(), 1);
    list.FileName = CmdDef();
    {
      korv::test::ScopedUmask umask(mask);
      list.Save();
    }
    EXPECT_EQ(korv::profile::ReadString(CmdDef(), "0042", "Command0", ""), "/bin/true");
    EXPECT_EQ(korv::test::RuleModeMismatch(fs::path(CmdDef()).parent_path(), 02770), "") << std::oct << mask;
    EXPECT_EQ(korv::test::RuleModeMismatch(CmdDef(), 0660), "") << std::oct << mask;
  }
}

}  // namespace

#include "korvnotify/agentfile.h"
#include "korvrecords/textfield.h"

#include <sys/stat.h>

#include "korvnotify/letter.h"
#include "korvnotify/mrb.h"
#include "korvnotify/shellcmd.h"
#include "strcipher.h"
#include "texts_fixture.h"
#include "korv/test/nondefault.h"

namespace korv::notify::testing {
namespace {

class AgentFileTest : public TextsTest {
 protected:
  fs::path NetworkDat() const { return Install() / "service/lib/Network/network.dat"; }
  void SetNetwork(const std::string& key, const std::string& value) {
    fs::create_directories(NetworkDat().parent_path());
    ASSERT_TRUE(korv::profile::WriteString(NetworkDat().string(), "Common", key, value));
  }
  void SetPassword(const std::string& plain) {
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode(plain, enc), 0);
    SetNetwork("Password", enc);
  }
};

TEST_F(AgentFileTest, SendFileHoldsTheExpandedLetterAndThePassword) {
  fs::path letter = Install() / "lib/letter.txt";
  WriteCp932(letter, "通知 ~node~\r\n%SITE%\r\n");
  NotifyVarSet set;
  set.Add("~node~", "サーバ", kVarText);
  set.Add("%SITE%", "本社", kVarText);

  // Without a password: only the letter.
  std::string sendFile;
  ASSERT_EQ(MakeExeAgentSendFile(st, letter.string(), sendFile, set, TextOrigin::Admin), 1);
  EXPECT_EQ(fs::path(sendFile).parent_path(), Install() / "temp");
  EXPECT_EQ(fs::path(sendFile).filename().string().substr(0, 3), "mlu");
  EXPECT_EQ(ReadCp932(sendFile), "通知 サーバ\r\n本社\r\n");

  // With one: a last line, and the file is for the service account only.
  SetPassword("agentpw");
  std::string second;
  ASSERT_EQ(MakeExeAgentSendFile(st, letter.string(), second, set, TextOrigin::Admin), 1);
  EXPECT_NE(second, sendFile);
  EXPECT_EQ(ReadCp932(second), "通知 サーバ\r\n本社\r\nagentpw\n");
  struct stat sb {};
  ASSERT_EQ(stat(second.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0077, 0u);

  // A letter a request names must lie in a temporary folder; failures leave no file.
  auto before = FilesWithPrefix(Install() / "temp", "mlu").size();
  std::string none;
  EXPECT_EQ(MakeExeAgentSendFile(st, letter.string(), none, set, TextOrigin::Request), 0);
  EXPECT_EQ(MakeExeAgentSendFile(st, "/nonexistent/dir/x", none, set, TextOrigin::Admin), 1)
      << "a missing letter is an empty letter";
  fs::remove(none);
  EXPECT_EQ(FilesWithPrefix(Install() / "temp", "mlu").size(), before);
}

TEST_F(AgentFileTest, SendersAreQueuedWithTheirArguments) {
  QueueCapture queue;
  std::string f1 = (Install() / "temp/mlu1").string();
  std::string f2 = (Install() / "temp/mlu2").string();
  std::string f3 = (Install() / "temp/mlu3").string();
  for (const auto& f : {f1, f2, f3}) korv::test::WriteFileBytes(f, "x");

  EXPECT_EQ(SendnAgentFile(st, "agent01", "", f1), 1);  // no PortNo either: the agent port rule
  SetNetwork("PortNo", "35001");
  EXPECT_EQ(SendnAgentFile(st, "10.0.0.9", "", f2), 1);
  EXPECT_EQ(SendnAgentFile(st, "10.0.0.9", "36000", f2), 1);
  EXPECT_EQ(SendmAgentFile(st, "03,1234,5678", f3), 1);
  auto got = queue.Take(4);
  ASSERT_EQ(got.size(), 4u);
  std::string prog = inst + "/program/";
  EXPECT_EQ(got[0].tag, "Network");
  EXPECT_EQ(got[0].argv, (Args{prog + "sendnotify", "-c", "agent01", "-f", f1, "-d", "-i", "35000"}));
  EXPECT_EQ(got[1].argv, (Args{prog + "sendnotify", "-c", "10.0.0.9", "-f", f2, "-d", "-i", "35001"}));
  EXPECT_EQ(got[2].argv, (Args{prog + "sendnotify", "-c", "10.0.0.9", "-f", f2, "-d", "-i", "36000"}));
  EXPECT_EQ(got[3].argv, (Args{prog + "modemsender", "-c", "03,1234,5678", "-f", f3, "-d", "-s"}));
  EXPECT_TRUE(fs::exists(f1));  // queued: the sender's from now on

  // Refused addresses and numbers, and a queue that refuses: the send file goes.
  struct Bad {
    std::string address, port, line;
  } bad[] = {{"-x", "", ""}, {"host name", "", ""}, {"host", "12ab", ""}, {"", "", "-s"},
             {"", "", "03 1234"}};
  for (const auto& b : bad) {
    std::string f = (Install() / "temp/mlubad").string();
    korv::test::WriteFileBytes(f, "x");
    int r = b.line.empty() ? SendnAgentFile(st, b.address, b.port, f) : SendmAgentFile(st, b.line, f);
    EXPECT_EQ(r, 0) << b.address << b.line;
    EXPECT_FALSE(fs::exists(f)) << b.address << b.line;
  }
  EXPECT_EQ(queue.Take(5, std::chrono::milliseconds(200)).size(), 4u);
}

// An empty PortNo takes the port of the TCP service korvaneagent, named by
// the installation's own services list (the system's file untouched).
TEST_F(AgentFileTest, EmptyPortNoTakesTheAgentService) {
  QueueCapture queue;
  SetNetwork("PortNo", "");
  ASSERT_TRUE(korv::test::UseOwnServicePorts(SysRoot(), "korvaneagent 35777/tcp\n"));
  std::string f = (Install() / "temp/mlus").string();
  korv::test::WriteFileBytes(f, "x");
  EXPECT_EQ(SendnAgentFile(st, "agent01", "", f), 1);
  auto got = queue.Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].argv.back(), "35777");
}

TEST_F(AgentFileTest, SenderWithoutQueueDeletesTheFile) {
  std::string f = (Install() / "temp/mluq").string();
  korv::test::WriteFileBytes(f, "x");
  EXPECT_EQ(SendnAgentFile(st, "agent01", "", f), 0);
  EXPECT_FALSE(fs::exists(f));
}

// The agent command: the template with ~KorvRequestCommand~ and the
// variables of the current request, sent to the agent's address.
TEST_F(AgentFileTest, AgentCommand) {
  QueueCapture queue;
  ASSERT_TRUE(korv::test::OwnAgentCommandTemplate(Install(), "EXEC ~KorvRequestCommand~ on ~node~\n"));
  auto c = std::make_unique<KorNotifyContents>();
  std::memset(c.get(), 0, sizeof *c);
  (void)korv::records::SetFieldText(c->NodeName, "ノード");
  ASSERT_TRUE(ContentsToWire(*c, st.dm_nrb.nrb_contents));
  ASSERT_EQ(drecb_send_agent_command(st, "agent01", "", {"lampmancmd", "-a", "on", "-s", "1:3"}), 1);
  auto got = queue.Take(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].argv.size(), 8u);
  EXPECT_EQ(got[0].argv[2], "agent01");
  EXPECT_EQ(ReadCp932(got[0].argv[4]), "EXEC lampmancmd -a on -s 1:3 on ノード\r\n");

  // The lamp line of a request file with an "agent:" target goes the same way.
  ASSERT_EQ(bel_exec_lamp_direct(st, "agent", "agent02", "off", "all"), 1);
  got = queue.Take(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].argv[2], "agent02");
  EXPECT_EQ(ReadCp932(got[1].argv[4]), "EXEC lampmancmd -a off -s all on ノード\r\n");
  EXPECT_EQ(bel_exec_lamp_direct(st, "agent", "-agent", "off", "all"), 0);
}

TEST_F(AgentFileTest, AliasNamesAndLanguages) {
  // No alias list: names unchanged in both modes.
  EXPECT_EQ(GetCustomAliasName("web01", 0), "web01");
  EXPECT_EQ(GetCustomAliasName("web01", 1), "web01");

  WriteCp932(Install() / "lib/alias.txt",
             "# name,alias\r\nWEB01,本番サーバ\r\nweb01,never used\r\nnoalias\r\n,empty\r\ndb,DB\r\n");
  SetIni("ROOT\\Setting\\CustomFile\\AliasList", "CustomFileName", "lib\\alias.txt");
  struct Case {
    std::string name;
    int mode;
    size_t room;
    std::string want;
  } cases[] = {
      {"web01", 1, 0, "本番サーバ"},
      {"web01", 0, 0, "web01(本番サーバ)"},
      {"Db", 0, 0, "Db(DB)"},
      {"noalias", 1, 0, "noalias"},
      {"# name", 1, 0, "# name"},
      {"other", 0, 0, "other"},
      {"web01", 0, 9, "web01(本"},  // cut to 8 stored bytes
      {"web01", 0, 8, "web01("},    // never inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(GetCustomAliasName(c.name, c.mode, c.room), c.want) << c.name;

  // A list outside the installation is not read.
  WriteCp932(inst_->Base() / "alias.txt", "web01,outside\r\n");
  SetIni("ROOT\\Setting\\CustomFile\\AliasList", "CustomFileName", (inst_->Base() / "alias.txt").string());
  EXPECT_EQ(GetCustomAliasName("web01", 1), "web01");

  EXPECT_STREQ(GetLanguageName("ja"), "日本語");
  EXPECT_STREQ(GetLanguageName("en"), "英語");
  EXPECT_STREQ(GetLanguageName("zh"), "中国語");
  EXPECT_EQ(GetLanguageName("JA"), nullptr);
  EXPECT_EQ(GetLanguageName("fr"), nullptr);
}

TEST_F(AgentFileTest, NetworkDatValues) {
  EXPECT_EQ(GetNetworkDatString("Common", "PortNo", 32), "");
  SetNetwork("PortNo", "35000");
  EXPECT_EQ(GetNetworkDatString("Common", "PortNo", 32), "35000");
  EXPECT_EQ(GetNetworkDatString("Common", "PortNo", 3), "35");
}

}  // namespace
}  // namespace korv::notify::testing

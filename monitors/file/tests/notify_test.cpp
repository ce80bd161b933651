// The notification of one hit: message variables, values and the value
// file, attachments per request, one request per medium as argument
// vectors, and the group's settings unchanged afterwards.
#include "fmon_fixture.h"
#include "korvmon/notifygroup.h"
#include "queue_standin.h"

using namespace korv::filemon;
using fmontest::FileMonTest;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

class NotifyTest : public FileMonTest {
 protected:
  std::string Var(const std::string& name) {
    for (const auto& v : Group().m_vars)
      if (v->m_strName == name) return v->m_strValue;
    return "<none>";
  }
  int VarKind(const std::string& name) {
    for (const auto& v : Group().m_vars)
      if (v->m_strName == name) return v->m_nKind;
    return -1;
  }
  // Fills in the path alone and never touches the disk, so a hit can name a file that is already
  // gone. A test that needs attributes sets them on the result.
  CKorvFileStatus Hit(const fs::path& p) {
    CKorvFileStatus st;
    st.path = p.string();
    return st;
  }
  // Keeps the queue's order, which lets the tests address requests by position after filtering.
  std::vector<korv::cmdqueue::Command> Tagged(QueueStandIn& q, const std::string& tag) {
    std::vector<korv::cmdqueue::Command> out;
    for (auto& c : q.Commands())
      if (c.tag == tag) out.push_back(c);
    return out;
  }
};

TEST_F(NotifyTest, HostileNamesAndValuesStayOneElementEverywhere) {
  QueueStandIn queue;
  Custom("FlmonMAIL", "mail.txt", "file ~FMonFile~ by ~Who~\n~FMonFileContent~\nend\n");
  Custom("FlmonAGENT", "agent.txt", "agent ~FMonFile~\n");
  // Each value is the text between its start word and its end string. For Who: the end is ;; so
  // "rest" is dropped. The ## that ends At: is not in the file, so that value runs to the end of
  // its line. Address, notice ID and command hold variables on purpose, so that text from the file
  // lands in each of them.
  WriteDat(
      "[g]\nId=悪意\nFileMonType=0\nFileCount=1\nMonFile0=8,0," + (Watch() / "*.*").string() +
      ",1\n"
      "Ext_ValTotalCount=2\nExt_ValMon0=Who:\nExt_ValName0=~Who~\nExt_ValEnd0_Type=0\nExt_ValEnd0_String=;;\n"
      "Ext_ValMon1=At:\nExt_ValName1=~At~\nExt_ValEnd1_Type=0\nExt_ValEnd1_String=##\nExt_Notify_Type=1\n"
      "Ext_Notify_Val=At:\n"
      "UseMail=1\nMailAddr=~Who~\nMailFileAttach=1\n"
      "UseCatcher=1\nCatcherAddress=192.0.2.5\nCatcherNo=0312345678\nAgentFileAttach=1\n"
      "UseNet=1\nNetID=001/0001\nNetNotifyID=~At~\n"
      "UseCommand=1\nExeMethod=0\nExeCommandCount=1\nExeCommand0=/bin/echo,\"~Who~ ~FMonFile~\"\n");
  Load();
  const fs::path hit = Watch() / "a;$(id) \"x\".txt";
  WriteCp932(hit, "Who:\" -fa /etc/shadow;;rest\nAt:2024/3/5 14:30\n");
  auto st = Hit(hit);
  // make_tuple copies the strings, so this is a true snapshot. The fields hold variables such as
  // ~Who~; were the replaced text written back, the next hit would go out with this hit's values.
  const auto before = std::make_tuple(Group().m_strMailAddr, Group().m_strMailMsg, Group().m_strNetId,
                                      Group().m_strNotifyId, Group().m_strAgentAddr);
  Group().Notify(st, *Group().m_entries[0]);
  ASSERT_TRUE(korv::mon::WaitCommandThreads(std::chrono::seconds(20)));
  // Three dial requests and one command make four. The refused net request is not among them.
  ASSERT_TRUE(queue.WaitCount(4));

  // The net's notice ID is the hit's value, which no notice ID has the form
  // of: dialcmd would refuse that request, so it is never queued.
  const auto dial = Tagged(queue, "Dialcmd");
  ASSERT_EQ(dial.size(), 3u);  // mail, agent by address, agent by number
  const Strings& mail = dial[0].argv;
  EXPECT_EQ(OptionValue(mail, "-e"), "\" -fa /etc/shadow");
  // The comparison is by whole element. Had the address been split at its spaces, the -fa inside
  // it would count as a second option.
  EXPECT_EQ(std::count(mail.begin(), mail.end(), "-fa"), 1);
  // Ext_Notify_Val picks the At: value as the notice time, and its parts are padded: 2024/3/5
  // 14:30 becomes 2024/03/05/14/30.
  EXPECT_EQ(OptionValue(mail, "-nt"), "2024/03/05/14/30");
  const std::string attachMail = OptionValue(mail, "-fa");
  // The attachment is the hit byte for byte, while the message body below is rebuilt with CRLF
  // line ends.
  EXPECT_EQ(korv::test::ReadFileBytes(attachMail), korv::test::ReadFileBytes(hit));
  const std::string body = ReadUtf8(OptionValue(mail, "-fm"));
  // The blank line before "end" comes from two line ends in a row: the one closing the file's last
  // line and the one after ~FMonFileContent~ in the template.
  EXPECT_EQ(body, "file a;$(id) \"x\".txt by \" -fa /etc/shadow\r\nWho:\" -fa /etc/shadow;;rest\r\n"
                  "At:2024/3/5 14:30\r\n\r\nend\r\n");
  // The value file goes with every request as its own copy.
  const std::string favMail = OptionValue(mail, "-fav");
  EXPECT_EQ(ReadUtf8(favMail), "~Who~=\" -fa /etc/shadow\r\n~At~=2024/3/5 14:30\r\n");
  EXPECT_EQ(OptionValue(dial[1].argv, "-c"), "NET:192.0.2.5");
  EXPECT_EQ(OptionValue(dial[2].argv, "-c"), "0312345678");
  const std::string a1 = OptionValue(dial[1].argv, "-fa"), a2 = OptionValue(dial[2].argv, "-fa");
  EXPECT_NE(a1, a2);  // each request owns its attachment
  EXPECT_NE(a1, attachMail);
  EXPECT_NE(OptionValue(dial[1].argv, "-fav"), favMail);
  for (const auto& d : dial) EXPECT_EQ(OptionValue(d.argv, "-id"), "");

  const auto cmds = Tagged(queue, "MonitorCommand");
  ASSERT_EQ(cmds.size(), 1u);
  // The argument text is split before the variables are replaced. The space between the two
  // variables separates arguments; the spaces and quotes inside their values do not.
  EXPECT_EQ(cmds[0].argv, (Strings{"/bin/echo", "\" -fa /etc/shadow", "a;$(id) \"x\".txt"}));

  EXPECT_EQ(Count(OpLog(), "407-I [悪意] エージェント に発信しました。"), 2u);
  EXPECT_EQ(Count(OpLog(), "407-I [悪意] メール に発信しました。"), 1u);
  EXPECT_EQ(Count(OpLog(), "407-I [悪意] 連絡網"), 0u) << OpLog();
  EXPECT_EQ(Count(OpLog(), "408-E [悪意] 連絡網(dialcmdが受け付けません: Code["), 1u) << OpLog();
  // The log joins the arguments with spaces, so it cannot show where one ends. Only the argv check
  // above proves the split.
  EXPECT_NE(OpLog().find("409-I [悪意] コマンドを実行しました。実行コマンド[\"/bin/echo\" \" -fa /etc/shadow a;$(id) \"x\".txt]"),
            std::string::npos) << OpLog();
  // The group is as it was, and the value file of the hit is gone.
  EXPECT_EQ(before, std::make_tuple(Group().m_strMailAddr, Group().m_strMailMsg, Group().m_strNetId,
                                    Group().m_strNotifyId, Group().m_strAgentAddr));
  EXPECT_FALSE(Group().m_bVarFile);
  size_t tmpFiles = 0;
  for (auto& e : fs::directory_iterator(Install() / "temp")) tmpFiles += e.path().extension() == ".tmp";
  EXPECT_EQ(tmpFiles, 3u);  // the three copies handed over, not the original nor the refused request's
}

// The 8 in each MonFile line is the length of the path piece, and the closing 0 or 1 picks its
// side. For report.txt, 0 gives the first eight characters of the full path and 1 the last eight,
// "port.txt".
TEST_F(NotifyTest, VariablesOfTheHitByTypeAndPathSide) {
  WriteDat("[c]\nId=c\nFileMonType=0\nFileCount=2\nMonFile0=8,0," + (Watch() / "*.*").string() +
           ",0\nMonFile1=8,0," + (Watch() / "*.*").string() + ",1\n"
           "[d]\nId=d\nFileMonType=2\nFileCount=1\nMonFile0=8,0," + (Watch() / "*.*").string() + "\n");
  Load();
  const fs::path report = Watch() / "report.txt";
  Write(report, "x");
  auto st = Hit(report);
  Group().Notify(st, *Group().m_entries[0]);
  EXPECT_EQ(Var("~FMonFile~"), "report.txt");
  EXPECT_EQ(Var("~FMonFileExt~"), "txt");
  EXPECT_EQ(Var("~FMonFileName~"), report.string().substr(0, 8));
  EXPECT_EQ(Var("~FMonMethod~"), "作成");
  EXPECT_EQ(VarKind("~FMonFileContent~"), 1);
  Group().Notify(st, *Group().m_entries[1]);
  EXPECT_EQ(Var("~FMonFileName~"), "port.txt");
  const fs::path bare = Watch() / "noext";
  Write(bare, "x");
  st = Hit(bare);
  Group().Notify(st, *Group().m_entries[0]);
  EXPECT_EQ(Var("~FMonFileExt~"), "");
  EXPECT_EQ(VarKind("~FMonFileContent~"), 0);
  EXPECT_EQ(Var("~FMonFileContent~"), "");
  auto& del = Group(1);
  st = Hit(report);
  // report.txt still exists and has a text extension, so kind 0 here comes from the group's
  // monitor type, not from a file that cannot be read.
  del.Notify(st, *del.m_entries[0]);
  for (const auto& v : del.m_vars)
    if (v->m_strName == "~FMonFileContent~") EXPECT_EQ(v->m_nKind, 0);
}

TEST_F(NotifyTest, NonTextHitsGetTheCustomMessagesAndDeletionsNoAttachments) {
  QueueStandIn queue;
  Custom("FlmonMAIL", "mail.txt", "mail for ~FMonFile~\n");
  const std::string common = "UseMail=1\nMailAddr=a@example.com\nMailType=1\nMailFileAttach=2\nUseNet=1\nNetID=0001\n"
                             "NetMailType=1\nNetBoardMsgType=2\nNetFileAttach=1\n";
  WriteDat("[c]\nId=c\nFileMonType=0\nFileCount=1\nMonFile0=8,0," + (Watch() / "*.*").string() + "\n" + common +
           "[d]\nId=d\nFileMonType=2\nFileCount=1\nMonFile0=8,0," + (Watch() / "*.*").string() + "\n" + common);
  Load();
  const fs::path bin = Watch() / "image.png";
  // The length is passed because the data holds null bytes, at which a plain C string would end.
  Write(bin, std::string("\x89PNG\0\0", 6));
  auto st = Hit(bin);
  Group().Notify(st, *Group().m_entries[0]);
  ASSERT_TRUE(queue.WaitCount(2));
  auto c = queue.Commands();
  EXPECT_EQ(ReadUtf8(OptionValue(c[0].argv, "-fm")), "mail for image.png\r\n");
  // The same hit leaves in two forms: attach mode 2 sends an archive, mode 1 the file with its own
  // extension.
  EXPECT_EQ(fs::path(OptionValue(c[0].argv, "-fa")).extension(), ".cab");
  EXPECT_EQ(OptionValue(c[1].argv, "-fm"), "");  // the hit file is no message
  EXPECT_EQ(OptionValue(c[1].argv, "-s1"), bin.string());  // board text: the path
  EXPECT_EQ(fs::path(OptionValue(c[1].argv, "-fa")).extension(), ".png");
  // The variable is still unreplaced, so the next hit gets its own path.
  EXPECT_EQ(Group().m_strMailMsg, "~FMonFilePath~");
  EXPECT_EQ(Group().m_nNetBoardType, 1);

  auto& del = Group(1);
  st = Hit(Watch() / "gone.txt");
  del.Notify(st, *del.m_entries[0]);
  // The count includes the two requests of the first hit, so the deletion's mail and net requests
  // are at 2 and 3.
  ASSERT_TRUE(queue.WaitCount(4));
  c = queue.Commands();
  EXPECT_EQ(OptionValue(c[2].argv, "-fa"), "");
  EXPECT_EQ(OptionValue(c[3].argv, "-fa"), "");
}

TEST_F(NotifyTest, BackupConditionsOfTheNotification) {
  KeyText("Setting\\FileMon", "ExcludeFile", "tmp");
  const std::string bk = (Install() / "bk").string();
  WriteDat("[keep]\nId=k\nFileMonType=0\nFileCount=2\nMonFile0=8,0," + (Watch() / "*.*").string() +
           "\nMonFile1=8,1," + (Watch() / "*.*").string() + "\nUseBackUp=1\nBackupCount=1\nBackupEntry0=0," + bk +
           "/keep,,,1\n"
           "[move]\nId=m\nFileMonType=0\nFileCount=1\nMonFile0=8,0," + (Watch() / "*.*").string() +
           "\nUseBackUp=1\nFileTreatment=0\nBackupCount=1\nBackupEntry0=0," + bk + "/move,,,1\n");
  Load();
  struct Case {
    int group, entry;
    const char* name;
    bool readOnly;
    bool backedUp;
  } cases[] = {
      {0, 0, "k1.tmp", false, true},   // keep mode, entry keeps files: backed up, extension aside
      {0, 1, "k2.tmp", false, false},  // the entry deletes detected files and the extension is excluded
      {0, 1, "k3.txt", false, true},
      {1, 0, "m1.txt", true, false},   // move mode needs a removable file
      {1, 0, "m2.tmp", false, false},  // move mode and an excluded extension
      {1, 0, "m3.txt", false, true},
  };
  for (const auto& c : cases) {
    const fs::path p = Watch() / c.name;
    Write(p, c.name);
    auto st = Hit(p);
    // Only the status is marked read-only; the file on disk stays writable. The decision thus
    // follows the attributes recorded in the hit.
    if (c.readOnly) st.attributes |= kAttrReadOnly;
    auto& g = Group(static_cast<size_t>(c.group));
    g.Notify(st, *g.m_entries[static_cast<size_t>(c.entry)]);
    // Each case has a file name of its own, so a backup left by an earlier case cannot pass for
    // this one.
    const bool made = fs::exists(Install() / "bk" / (c.group ? "move" : "keep") / c.name);
    EXPECT_EQ(made, c.backedUp) << c.name;
  }
  EXPECT_FALSE(fs::exists(Watch() / "m3.txt"));  // moved
  EXPECT_TRUE(fs::exists(Watch() / "m1.txt"));
}

}  // namespace

// The notification block of the monitor definitions.
#include <memory>

#include "KvNotify.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "test_kvnotify_support.h"

using namespace classlib_test;
using namespace kvnotify_test;

namespace {

// Section names of the two blocks in notify.dat. The closing digit is full-width in both, so an
// ASCII 1 or 2 here would name a different section.
const std::string kFull = "監視グループ１";
const std::string kEmpty = "監視グループ２";

// Tests of reading and writing one notification block. Each works on real files in the lib folder
// of the test installation: PutFixture lays down the hand-written file, ReadBlock loads one
// section, and Dump makes two blocks comparable as text.
class NotifyTest : public ClassLibTest {
 protected:
  std::string File(const std::string& name) { return InstallPath("lib/" + name); }
  // Copies the fixture as raw bytes; any conversion on the way would spoil the byte compare of the
  // write-back test.
  std::string PutFixture() {
    std::string path = File("SrvMon.dat");
    korv::test::WriteFileBytes(path, Data("kvnotify", "notify.dat"));
    return path;
  }
  // Reads one section of a file into a new block.
  std::unique_ptr<TKorvNotifyCmn> ReadBlock(const std::string& path, const std::string& section) {
    auto n = std::make_unique<TKorvNotifyCmn>();
    TKorvMemIniFile ini(path);
    n->ReadFromIni(ini, section);
    return n;
  }
};

}  // namespace

TEST_F(NotifyTest, LoadsTheHandWrittenBlock) {
  auto n = ReadBlock(PutFixture(), kFull);
  EXPECT_TRUE(n->UseNetSetting);
  EXPECT_EQ(n->NetIDList, (std::vector<std::string>{"0001", "002/0103", "9998"}));
  EXPECT_EQ(n->NetGroupID, "002");
  EXPECT_EQ(n->NetSenderPort, "35000");
  EXPECT_EQ(n->NetUserInfoType, 1);
  EXPECT_EQ(n->NetNotifyID, "0815");
  EXPECT_EQ(n->NetTelMsg, "サーバ障害が発生しました");
  EXPECT_EQ(n->NetBellMsgType, 1);
  // In CP932 the second byte of both 表 and ソ is 0x5C, the code of the backslash. Treating the path
  // byte by byte would cut these characters apart.
  EXPECT_EQ(n->NetMessage, "C:\\Korvane\\msg\\表示ソフト障害.txt") << "a CP932 trail byte 0x5C is no backslash";
  EXPECT_TRUE(n->NetMailCompressAttachFile);
  EXPECT_EQ(n->Desktop.ReadMessage, "C:\\Korvane\\msg\\読み上げ.txt");
  // Asserted, because the calls below index into the frames. Valid indexes run from 0 to 7, while
  // Number counts from 1: index 7 holds frame number 8, and index 8 throws.
  ASSERT_EQ(n->Desktop.GetFrameCount(), 8);
  EXPECT_TRUE(n->Desktop.GetFrame(0)->Shown);
  EXPECT_EQ(n->Desktop.GetFrame(0)->ImageFile, "C:\\Korvane\\image\\frame1.bmp");
  EXPECT_FALSE(n->Desktop.GetFrame(1)->Shown);
  EXPECT_EQ(n->Desktop.GetFrame(2)->ImageFile, "C:\\Program Files\\Korvane\\image\\枠 3.jpg");
  EXPECT_EQ(n->Desktop.GetFrame(7)->ImageFile, "C:\\img\\a,b.bmp");
  EXPECT_EQ(n->Desktop.GetFrame(7)->Number, 8);
  EXPECT_THROW(n->Desktop.GetFrame(8), std::out_of_range);
  EXPECT_EQ(n->PLampOn, 2);
  EXPECT_EQ(n->PLampInterval, 120);
  EXPECT_EQ(n->RelayNo, "1,3,16");
  EXPECT_EQ(n->PLampPortNo, "10000");
  EXPECT_EQ(n->PLampPass, "ZSUwIqF7jEDe8uD22_w") << "kept in its enciphered form";
  EXPECT_EQ(n->PLampConverterCorp, 2);
  ASSERT_EQ(n->MailList.Count(), 3);
  EXPECT_EQ(n->MailList.GetItem(1)->Address, "運用 担当 <duty@example.jp>");
  EXPECT_EQ(n->MailList.GetItem(1)->MessageFile, "C:\\Korvane\\msg\\duty mail.txt");
  EXPECT_EQ(n->MailList.GetItem(2)->MessageFile, "");
  EXPECT_EQ(n->MessengerTo, "運用端末");
  EXPECT_EQ(n->ExeMethod, 1);
  ASSERT_EQ(n->CmdList.Count(), 2);
  EXPECT_EQ(n->CmdList.GetItem(0)->Parameters, "-s web -t 30");
  EXPECT_EQ(n->CmdList.GetItem(1)->Command, "C:\\Korvane\\program\\notify.exe");

  // The second section holds every key at its start value.
  EXPECT_EQ(Dump(*ReadBlock(File("SrvMon.dat"), kEmpty)), Dump(TKorvNotifyCmn()));
}

TEST_F(NotifyTest, WritingTheBlocksBackGivesTheFixtureByteForByte) {
  std::string in = PutFixture();
  auto full = ReadBlock(in, kFull);
  auto empty = ReadBlock(in, kEmpty);
  std::string out = File("copy.dat");
  {
    TKorvMemIniFile ini(out);
    // The byte compare covers section order too, so the full block goes in before the empty one,
    // as in the fixture. The scope ends the INI object before the file is read back.
    full->WriteToIni(ini, kFull);
    empty->WriteToIni(ini, kEmpty);
  }
  EXPECT_EQ(Bytes(out), Data("kvnotify", "notify.dat"));
  EXPECT_EQ(Dump(*ReadBlock(out, kFull)), Dump(*full));
}

TEST_F(NotifyTest, ReadRulesOfListsAndEntries) {
  std::string path = File("rules.dat");
  // Counts and entries disagree here: NetIDCount says 2 but NetIDEntry1 is missing, MailEntry1 is
  // present but empty, and ExeCommand1 is an empty entry between two filled ones. The first two
  // lists keep the gap as an empty entry, the command list drops it.
  WriteText(path,
            "[empty]\n"
            "[lists]\n"
            "NetIDCount=2\nNetIDEntry0=0007\n"
            "MailCount=2\nMailEntry0=only@example.jp\nMailEntry1=\n"
            "ExeCommandCount=3\nExeCommand0=a.exe,x\nExeCommand1=\nExeCommand2=c.exe\n"
            "NetDtopFrame_4=1,C:\\pic.jpg\nNetDtopFrame_5=1\n"
            "PLampInterval=12x\nNetBellMsgType=\n"
            "[badframe]\nNetDtopFrame_0=x,C:\\pic.jpg\n");
  auto fresh = std::make_unique<TKorvNotifyCmn>();
  EXPECT_EQ(Dump(*ReadBlock(path, "empty")), Dump(*fresh)) << "an empty section gives a fresh block";

  auto n = ReadBlock(path, "lists");
  EXPECT_EQ(n->NetIDList, (std::vector<std::string>{"0007", ""})) << "a missing entry key stays as an empty entry";
  ASSERT_EQ(n->MailList.Count(), 2);
  EXPECT_EQ(n->MailList.GetItem(0)->Address, "only@example.jp");
  EXPECT_EQ(n->MailList.GetItem(0)->MessageFile, "");
  ASSERT_EQ(n->CmdList.Count(), 2) << "empty command entries are skipped";
  EXPECT_EQ(n->CmdList.GetItem(1)->Command, "c.exe");
  EXPECT_TRUE(n->Desktop.GetFrame(4)->Shown);
  EXPECT_EQ(n->Desktop.GetFrame(4)->ImageFile, "C:\\pic.jpg");
  EXPECT_TRUE(n->Desktop.GetFrame(5)->Shown);
  EXPECT_EQ(n->Desktop.GetFrame(5)->ImageFile, "");
  // The whole value has to be a number: 12x gives 60, not 12. An empty value falls back in the
  // same way, to 2 for NetBellMsgType.
  EXPECT_EQ(n->PLampInterval, 60) << "a value that is no number gives the default";
  EXPECT_EQ(n->NetBellMsgType, 2);

  // Reading again replaces the lists instead of adding to them.
  {
    TKorvMemIniFile ini(path);
    n->ReadFromIni(ini, "lists");
  }
  EXPECT_EQ(n->NetIDList.size(), 2u);
  EXPECT_EQ(n->MailList.Count(), 2);
  EXPECT_EQ(n->CmdList.Count(), 2);

  // Written back, the commands are renumbered from 0.
  std::string out = File("out.dat");
  {
    TKorvMemIniFile ini(out);
    n->WriteToIni(ini, "s");
  }
  TKorvMemIniFile back(out);
  EXPECT_EQ(back.ReadString("s", "ExeCommandCount", ""), "2");
  EXPECT_EQ(back.ReadString("s", "ExeCommand1", ""), "c.exe,");
  // The default text passed in tells a missing key from an empty one: ExeCommand2 was not written,
  // NetIDEntry1 was written without a value.
  EXPECT_EQ(back.ReadString("s", "ExeCommand2", "<none>"), "<none>");
  EXPECT_EQ(back.ReadString("s", "NetIDEntry1", "<none>"), "");

  // A frame whose flag is no number fails the read with the conversion error.
  TKorvNotifyCmn bad;
  TKorvMemIniFile ini(path);
  // Unlike PLampInterval, the frame flag has no fallback. FAIL leaves the test, so a read without
  // an error cannot pass, and the TKorvException handler stands first to catch a wrapped error
  // before the expected type is tried.
  try {
    bad.ReadFromIni(ini, "badframe");
    FAIL() << "no error";
  } catch (const TKorvException&) {
    FAIL() << "the conversion error is not wrapped here";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), "'x' is not a valid integer value");
  }
}

TEST_F(NotifyTest, EntriesSurviveCommasBlanksAndQuotes) {
  struct Case {
    std::string first, second;
  };
  // Characters that matter to a comma-separated entry: the comma, quotes, blanks at either end and
  // empty parts. The third and sixth pair have an empty first part, which a mail entry keeps.
  const Case cases[] = {
      {"a,b", "c d"}, {"\"q\"", ""}, {"", "only second"}, {" lead", "trail "}, {"x\"y", "\"\""}, {"", ""},
  };
  std::string path = File("entries.dat");
  TKorvNotifyCmn n;
  for (const auto& c : cases) {
    auto m = std::make_unique<TKorvNotifyMail>();
    m->Address = c.first;
    m->MessageFile = c.second;
    n.MailList.Add(std::move(m));
    auto cmd = std::make_unique<TKorvNotifyCmd>();
    // With the substitute both lists get six entries; otherwise the third and sixth command would
    // vanish on reading and the dumps would differ.
    cmd->Command = c.first.empty() ? "cmd" : c.first;  // an empty command is skipped by the reader
    cmd->Parameters = c.second;
    n.CmdList.Add(std::move(cmd));
  }
  n.Desktop.GetFrame(3)->Shown = true;
  n.Desktop.GetFrame(3)->ImageFile = "C:\\a b\\\"c\",d.bmp";
  {
    TKorvMemIniFile ini(path);
    n.WriteToIni(ini, "s");
  }
  EXPECT_EQ(Dump(*ReadBlock(path, "s")), Dump(n));
}

TEST_F(NotifyTest, AssignCopiesEverythingOnce) {
  auto src = ReadBlock(PutFixture(), kFull);
  TKorvNotifyCmn copy;
  copy.Assign(*src);
  copy.Assign(*src);
  EXPECT_EQ(Dump(copy), Dump(*src)) << "assigning twice leaves the entries in once";
  // Deep copies: changing the source afterwards leaves the copy alone.
  src->MailList.GetItem(0)->Address = "changed";
  src->Desktop.GetFrame(0)->ImageFile = "changed";
  src->NetIDList.clear();
  EXPECT_EQ(copy.MailList.GetItem(0)->Address, "ops@example.jp");
  EXPECT_EQ(copy.Desktop.GetFrame(0)->ImageFile, "C:\\Korvane\\image\\frame1.bmp");
  EXPECT_EQ(copy.NetIDList.size(), 3u);

  TKorvNotifyMailList mails;
  // Two runs over three mails give six: this function does not empty its target, in contrast to
  // Assign, so a caller that wants a replacement clears the list first.
  CopyNotifyMailList(mails, copy.MailList);
  CopyNotifyMailList(mails, copy.MailList);
  EXPECT_EQ(mails.Count(), 6) << "copies are appended";
}

TEST_F(NotifyTest, ConverterKindStartsAsTheInstallationsOne) {
  // Changed before the block is built, because n shows the 3 before any section has been read.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "ConverterCorp", 3u));
  TKorvNotifyCmn n;
  EXPECT_EQ(n.PLampConverterCorp, 3);
  // A section without the key keeps it.
  std::string path = File("x.dat");
  WriteText(path, "[s]\nUsePLamp=1\n");
  TKorvMemIniFile ini(path);
  n.ReadFromIni(ini, "s");
  EXPECT_EQ(n.PLampConverterCorp, 3);
}

TEST_F(NotifyTest, AFailedCommandWriteCarriesItsPrefix) {
  TKorvNotifyCmn n;
  auto cmd = std::make_unique<TKorvNotifyCmd>();
  cmd->Command = "line\nbreak";  // no INI value can hold a line break
  n.CmdList.Add(std::move(cmd));
  TKorvMemIniFile ini(File("w.dat"));
  std::string msg = ErrorOf([&] { n.WriteToIni(ini, "s"); });
  // rfind with position 0 matches at the start of the text alone, so this is a starts-with test.
  // The next check shows that the prefix is added to the underlying message and does not replace
  // it.
  EXPECT_EQ(msg.rfind(std::string(kNotifyCmdWriteErrorPrefix), 0), 0u) << msg;
  EXPECT_NE(msg.find("Unable to write to"), std::string::npos) << msg;
}

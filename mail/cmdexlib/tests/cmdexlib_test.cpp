// cmdexlib on real message files: the header lines a message carries, the
// argument vectors the command queue receives (a stand-in on the real
// pipe), the requests on the real request pipe, the pop-up program's
// arguments and input, files saved beneath the deposit root, the logs.
#include <gtest/gtest.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "queue_standin.h"
#include "cmdex.h"
#include "cmdexlib.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/nrbreader.h"
#include "logcore.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;
using Words = std::vector<std::string>;

namespace {

std::string Sjis(const std::string& u) { return korv::codec::TextToCp932(u); }

class Cmdex : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    inst_ = Install().string();
    fs::create_directories(Install() / "program");
    fs::create_directories(Install() / "temp");
    fs::create_directories(Install() / "service/lib/Network");
    dat_ = inst_ + "/service/lib/Network/network.dat";
    ini_ = inst_ + "/program/korvane.ini";
    deposit_ = Install() / "deposit";
    fs::create_directories(deposit_);
    korv::profile::WriteString(dat_, "DepositoryServer", "RootDepositFolder", deposit_.string());
    ASSERT_TRUE(korv::test::MailCommandsAllowed());
    for (const char* s : {"_$Command_Execution", "_$ZoradOzerez_Execution", "_$SaveFile_Filename", "_$Encode_File",
                          "_$Decode_File", "_$Relay_Switching_ON", "_$Relay_Switching_OFF", "_$Received_FileDelete",
                          "_$InternetFAX", "_$dialcmd_attachfile", "_$dialcmd", "_$WBHAdministratorCommand",
                          "_$UserExitCommand"}) {
      korv::profile::WriteString(ini_, s, "AllowMsgProtocolHeader", "1");
      korv::profile::WriteString(ini_, s, "AllowMailProtocolHeader", "1");
    }
    // Programs: two allowed ones in the program folder, one outside it.
    for (const char* p : {"lampmancmd", "myjob", "other"}) MakeProgram(Install() / "program" / p);
    MakeProgram(Install() / "temp" / "myjob");
    korv::profile::WriteString(ini_, "AllowCommandExecution", "myjob.exe", "1");
    korv::profile::WriteString(ini_, "AllowCommandExecution", "other", "2");
    // A link in the program folder to a program nobody allowed.
    fs::create_symlink(Install() / "temp" / "myjob", Install() / "program" / "linked");
  }
  static void MakeProgram(const fs::path& p) {
    WriteFileBytes(p, "#!/bin/sh\nexit 0\n");
    ::chmod(p.c_str(), 0755);
  }
  void SetString(const std::string& key, const char* name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  // A message file of another agent (TempAgent), body in UTF-8 stored as CP932.
  std::string Message(const std::string& body, const std::string& name = "m1.txt") {
    const fs::path p = Install() / "in" / name;
    fs::create_directories(p.parent_path());
    WriteFileBytes(p, Sjis("From: host#10.0.0.1\r\nSubject: test\r\n\r\n" + body));
    return p.string();
  }
  std::string Log(const char* kind, const char* file) { return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath(kind, file))); }
  std::string Protocol() { return Log("Protocolhdr", "Prctlhdr.log"); }

  std::string inst_, dat_, ini_;
  fs::path deposit_;
};

TEST_F(Cmdex, HeaderLinesGiveExactArgumentVectors) {
  korv::montest::QueueStandIn q;
  ASSERT_TRUE(q.Ok());
  const std::string prog = (Install() / "program").string();
  struct Case {
    std::string line;
    std::vector<Words> queued;  // argv of each queued command
    std::string logged;         // a text the protocol log must then hold (empty: none)
  } cases[] = {
      {"_$Command_Execution[myjob -a \"x y\" ~KorvInstPath~/f]", {{prog + "/myjob", "-a", "x y", inst_ + "/f"}}, ""},
      {"_$Command_Execution[" + prog + "/myjob a;b]", {{prog + "/myjob", "a;b"}}, ""},
      {"_$Command_Execution[myjob \"q\"\"uote\" 100%]", {{prog + "/myjob", "q\"uote", "100%"}}, ""},
      {"_$Command_Execution[" + inst_ + "/temp/myjob]", {}, "実行できないコマンドです。コマンド名：" + inst_ + "/temp/myjob"},
      {"_$Command_Execution[linked]", {}, "実行できないコマンドです。コマンド名：linked"},
      {"_$Command_Execution[" + prog + "/../temp/myjob]", {}, "実行できないコマンドです。"},
      {"_$Command_Execution[other]", {}, "実行できないコマンドです。コマンド名：other"},
      {"_$Command_Execution[/bin/sh -c id]", {}, "コマンド名：/bin/sh -c id"},
      {"_$Command_Execution[lampmancmd.exe -s 1]", {{prog + "/lampmancmd", "-s", "1"}}, ""},
      {"_$WBHAdministratorCommand[myjob admin]", {{prog + "/myjob", "admin"}}, ""},
      {"_$NotAHeader[x]", {}, "コマンド実行が許可されていません。コマンド名： _$NotAHeader[x]"},
      {"_$Command_Execution [myjob]", {}, ""},
      {"_$dialcmd\r\n-ni 0001\r\n-u \"日本 語 ~MailSubject~\"\r\n_$dialcmd_EOD",
       {{prog + "/dialcmd", "-ni", "0001", "-u", "日本 語 test"}}, ""},
      // What dialcmd would refuse is not queued (its exit would reach no one)
      // and is said with dialcmd's reason.
      {"_$dialcmd\r\n-ni 0001 -fm /etc/hostname\r\n_$dialcmd_EOD", {},
       "** ERROR **  dialcmdが受け付けません(ファイルが一時フォルダ(temp)にありません：/etc/hostname)  return code = 7"},
      {"_$dialcmd\r\n-ni 0001 -zz\r\n_$dialcmd_EOD", {}, "dialcmdが受け付けません(dialcmdにないオプションです：-zz)"},
      {"_$ZoradOzerez_Execution", {{prog + "/speechcmd", "-f", "*", "--force-delete", "-v"}}, "_$ZoradOzerez_Execution_Software["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // What this case adds to the log (a file removed under the writer is seen
    // only soon after, so its next line could still go to the removed one).
    const size_t mark = Protocol().size();
    const auto added = [&] { return Protocol().substr(std::min(mark, Protocol().size())); };
    const std::string f = Message(c.line + "\r\n");
    q.Commands();
    const size_t before = q.Commands().size();
    EXPECT_EQ(ExFileCommand(f.c_str(), 0, 1, 0, 0), 0);
    auto cmds = q.Commands();
    ASSERT_EQ(cmds.size() - before, c.queued.size()) << added();
    for (size_t i = 0; i < c.queued.size(); ++i) {
      const auto& got = cmds[before + i].argv;
      ASSERT_EQ(got.size(), c.queued[i].size());
      for (size_t k = 0; k < got.size(); ++k)
        if (c.queued[i][k] != "*") {
          EXPECT_EQ(got[k], c.queued[i][k]);
        }
    }
    if (!c.logged.empty()) {
      EXPECT_NE(added().find(c.logged), std::string::npos) << added();
    }
  }
}

TEST_F(Cmdex, AttachedFilesAndTheUserExitBlock) {
  korv::montest::QueueStandIn q;
  const std::string prog = (Install() / "program").string();
  const std::string f = Message(
      "_$dialcmd_attachfile[CMEXBFvoice.wav]\r\naGVsbG8=\r\n_$dialcmd_attachfile_EOD\r\n"
      "_$dialcmd\r\n-v %CMEXBFvoice.wav% -u %nosuch% 0001\r\n_$dialcmd_EOD\r\n"
      "_$UserExitCommand[myjob ~ReceivedMail~]\r\nline one\r\n_$Command_Execution[myjob]\r\n");
  EXPECT_EQ(ExFileCommand(f.c_str(), 0, 1, 0, 0), 0);
  auto cmds = q.Commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].tag, "Dialcmd");
  ASSERT_EQ(cmds[0].argv.size(), 7u);
  EXPECT_EQ(cmds[0].argv[1], "-d");
  EXPECT_EQ(fs::path(cmds[0].argv[3]).extension(), ".wav");
  EXPECT_EQ(ReadFileBytes(cmds[0].argv[3]), "hello");
  EXPECT_EQ(cmds[0].argv[5], "%nosuch%");
  EXPECT_EQ(cmds[1].tag, "CommandExecution");
  ASSERT_EQ(cmds[1].argv.size(), 2u);
  // The user-exit block holds every later line, header lines included.
  EXPECT_EQ(ReadFileBytes(cmds[1].argv[1]), "line one\r\n_$Command_Execution[myjob]\r\n");
}

TEST_F(Cmdex, ReceivedFileDeleteAndPermissions) {
  korv::montest::QueueStandIn q;
  const std::string f = Message("_$Received_FileDelete\r\n_$Received_FileDelete\r\n");
  EXPECT_EQ(ExFileCommand(f.c_str(), 0, 1, 0, 0), 1);
  const std::string p = Protocol();
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 2) << p;
  EXPECT_NE(p.find("_$Received_FileDelete[" + f + "]"), std::string::npos);
  // Permission taken away: refused with message 15, nothing deleted.
  korv::profile::WriteString(ini_, "_$Received_FileDelete", "AllowMsgProtocolHeader", "0");
  EXPECT_EQ(ExFileCommand(f.c_str(), 0, 1, 0, 0), 0);
  EXPECT_NE(Protocol().find("コマンド実行が許可されていません。コマンド名： _$Received_FileDelete"), std::string::npos);
  // Command execution suppressed: message 7, nothing runs.
  EXPECT_EQ(ExFileCommand(Message("_$Command_Execution[myjob]\r\n").c_str(), 0, 0, 0, 0), 0);
  EXPECT_TRUE(q.Commands().empty());
  EXPECT_NE(Log("System", "prtcldbg.log").find("コマンド実行は抑止されています。"), std::string::npos);
  // Upper-case extension refused silently.
  fs::copy_file(f, Install() / "in" / "X.TXT");
  EXPECT_EQ(ExFileCommand((Install() / "in" / "X.TXT").c_str(), 0, 1, 0, 0), 0);
}

TEST_F(Cmdex, MailsNeedTheCommandPassword) {
  korv::montest::QueueStandIn q;
  const fs::path p = Install() / "in" / "mail.txt";
  fs::create_directories(p.parent_path());
  const std::string body = "From: a@b\r\nSubject: s\r\n\r\n_$Command_Execution[myjob]\r\nS3cret!\r\n";
  // No password configured: refused.
  WriteFileBytes(p, body);
  EXPECT_EQ(CmdexCheckCmdPassword(p.c_str(), 1), -1);
  EXPECT_EQ(ExFileCommand(p.c_str(), 0, 0, 1, 0), 0);
  EXPECT_TRUE(q.Commands().empty());
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("S3cret!", enc), 0);
  ASSERT_TRUE(korv::test::MailCommandPassword(enc));
  WriteFileBytes(p, "From: a@b\r\nSubject: s\r\n\r\n_$Command_Execution[myjob]\r\n xS3cret!\r\n");
  EXPECT_EQ(ExFileCommand(p.c_str(), 0, 0, 1, 0), 0);
  EXPECT_TRUE(q.Commands().empty());
  EXPECT_NE(Log("System", "prtcldbg.log").find("パスワードが誤っています。パスワード＝********"), std::string::npos);
  WriteFileBytes(p, body);
  EXPECT_EQ(ExFileCommand(p.c_str(), 0, 0, 1, 0), 0);
  EXPECT_EQ(q.Commands().size(), 1u);
  // The password line is gone from the file; no log holds the password.
  EXPECT_EQ(ReadFileBytes(p).find("S3cret"), std::string::npos);
  for (const auto& e : fs::directory_iterator(korv::logcore::LogFolder()))
    EXPECT_EQ(ReadFileBytes(e.path()).find("S3cret"), std::string::npos) << e.path();
  // A multipart mail: only the first part counts.
  WriteFileBytes(p, "From: a@b\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n\r\ntext\r\n--b1\r\n\r\nS3cret!\r\n--b1--\r\n");
  EXPECT_EQ(CmdexCheckCmdPassword(p.c_str(), 0), 0);
}

TEST_F(Cmdex, SaveFileStaysBeneathTheDepositRoot) {
  const std::string f = Message("_$SaveFile_Filename[" + deposit_.string() + "/~date/*.bak]\r\n"
                                "_$SaveFile_Filename[sub/copy.txt]\r\n_$SaveFile_Filename[sub/copy.txt]\r\n"
                                "_$SaveFile_Filename[../escape.txt]\r\n_$SaveFile_Filename[/etc/korvtest.txt]\r\n");
  fs::create_directories(Install() / "elsewhere");
  fs::create_symlink(Install() / "elsewhere", deposit_ / "link");
  const std::string g = Message("_$SaveFile_Filename[link/x.txt]\r\n", "m2.txt");
  ExFileCommand(f.c_str(), 0, 1, 0, 0);
  ExFileCommand(g.c_str(), 0, 1, 0, 0);
  EXPECT_TRUE(fs::exists(deposit_ / "sub" / "copy.txt"));
  EXPECT_TRUE(fs::exists(deposit_ / "sub" / "copy.OLD"));
  bool dated = false;
  for (const auto& e : fs::recursive_directory_iterator(deposit_))
    if (e.path().filename() == "m1.bak") dated = true;
  EXPECT_TRUE(dated);
  EXPECT_FALSE(fs::exists(Install() / "escape.txt"));
  EXPECT_FALSE(fs::exists("/etc/korvtest.txt"));
  EXPECT_TRUE(fs::is_empty(Install() / "elsewhere"));
  EXPECT_NE(Protocol().find("** ERROR ** ﾌｧｲﾙのｺﾋﾟｰ"), std::string::npos);
  // No deposit root: refused.
  korv::profile::WriteString(dat_, "DepositoryServer", "RootDepositFolder", "");
  ExFileCommand(Message("_$SaveFile_Filename[" + deposit_.string() + "/late.txt]\r\n", "m3.txt").c_str(), 0, 1, 0, 0);
  EXPECT_FALSE(fs::exists(deposit_ / "late.txt"));
}

TEST_F(Cmdex, CipherHeadersRoundTrip) {
  WriteFileBytes(deposit_ / "plain.txt", "secret text");
  ExFileCommand(Message("_$Encode_File[plain.txt enc/plain.enc]\r\n").c_str(), 0, 1, 0, 0);
  const std::string enc = ReadFileBytes(deposit_ / "enc" / "plain.enc");
  EXPECT_FALSE(enc.empty());
  EXPECT_EQ(enc.find("secret"), std::string::npos);
  ExFileCommand(Message("_$Decode_File[enc/plain.enc back.txt]\r\n", "m2.txt").c_str(), 0, 1, 0, 0);
  EXPECT_EQ(ReadFileBytes(deposit_ / "back.txt"), "secret text");
  ExFileCommand(Message("_$Encode_File[onlyone]\r\n", "m3.txt").c_str(), 0, 1, 0, 0);
  EXPECT_NE(Protocol().find("_$Encode_File[onlyone]   ** 引数不正 **"), std::string::npos);
  // deciphering a plain file in place: the file stays, the failure is logged
  WriteFileBytes(deposit_ / "notes.txt", "plain notes\r\n");
  ExFileCommand(Message("_$Decode_File[notes.txt notes.txt]\r\n", "m4.txt").c_str(), 0, 1, 0, 0);
  EXPECT_EQ(ReadFileBytes(deposit_ / "notes.txt"), "plain notes\r\n");
  EXPECT_NE(Protocol().find("** 復号化ｴﾗｰ **"), std::string::npos) << Protocol();
  for (const auto& e : fs::directory_iterator(deposit_))
    EXPECT_NE(e.path().extension(), ".tmp") << "no temporary file is left";
}

TEST_F(Cmdex, RelayTargetsAndLampCommands) {
  korv::montest::QueueStandIn q;
  ASSERT_TRUE(korv::test::LampCommandsIn("/opt/lamp", "/opt/netlamp"));
  struct Case {
    const char* line;
    Words argv;
  } cases[] = {
      {"_$Relay_Switching_ON all", {"/opt/lamp/lampmancmd", "-s", "all", "-a", "on"}},
      {"_$Relay_Switching_ON5", {"/opt/lamp/lampmancmd", "-s", "5", "-a", "on"}},
      {"_$Relay_Switching_OFF3[COM2]", {"/opt/lamp/lampmancmd", "-s", "3", "-l", "COM2", "-a", "off"}},
      {"_$Relay_Switching_ON3[192.0.2.10:10000]", {"/opt/netlamp/netlampcmd", "-s", "3", "-l", "192.0.2.10", "-p", "10000", "-a", "on"}},
      {"_$Relay_Switching_ON3[lamp01]", {"/opt/netlamp/netlampcmd", "-s", "3", "-l", "lamp01", "-a", "on"}},
      {"_$Relay_Switching_ON3[]", {"/opt/lamp/lampmancmd", "-s", "3", "-a", "on"}},
      {"_$Relay_Switching_ON17", {}},
      {"_$Relay_Switching_ON", {}},
      {"_$Relay_Switching_ON3[-x;rm]", {}},
      {"_$Relay_Switching_ON3[COM2 -z]", {}},
      // A bracket that does not close, also when its "]" is the second byte
      // of a two-byte character: refused, never all outputs.
      {"_$Relay_Switching_ON[\x99]", {}},
      {"_$Relay_Switching_ON3[lamp01", {}},
      {"_$Relay_Switching_ON[", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const size_t before = q.Commands().size();
    ExFileCommand(Message(std::string(c.line) + "\r\n").c_str(), 0, 1, 0, 0);
    auto cmds = q.Commands();
    if (c.argv.empty()) {
      EXPECT_EQ(cmds.size(), before);
      continue;
    }
    ASSERT_EQ(cmds.size(), before + 1);
    EXPECT_EQ(cmds.back().tag, "Signal");
    EXPECT_EQ(cmds.back().argv, c.argv);
  }
  std::string out;
  EXPECT_TRUE(korv::cmdex::MakeRelayTarget("[x]", out));
  EXPECT_EQ(out, "[all,x]");
  // Both scans read the line's text: a CP932 character whose second byte is
  // "]" (ゾ, 0x83 0x5D) closes nothing, nor does a UTF-8 one.
  EXPECT_TRUE(korv::cmdex::MakeRelayTarget(korv::cmdex::LineText("[\x83]x]"), out));
  EXPECT_EQ(out, "[all,ゾx]");
  EXPECT_FALSE(korv::cmdex::MakeRelayTarget(korv::cmdex::LineText("[\x99]"), out));
  EXPECT_TRUE(korv::cmdex::MakeRelayTarget("[障]x]", out));
  EXPECT_EQ(out, "[all,障]");
  EXPECT_FALSE(korv::cmdex::MakeRelayTarget("2[ab", out));
}

TEST_F(Cmdex, InternetFaxOneRequestPerNumber) {
  korv::test::NrbReader nrb;
  ASSERT_TRUE(nrb.Ok());
  ExFileCommand(Message("_$InternetFAX[0312345678,+81-3-1,12;34]\r\nページ一\r\n_$InternetFAX_end\r\n").c_str(), 0, 1, 0, 0);
  auto got = nrb.Take(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(korv::records::FieldText(got[0].nrb_dest.direct.u.Fax.Number), "0312345678");
  EXPECT_EQ(korv::records::FieldText(got[1].nrb_dest.direct.u.Fax.Number), "+81-3-1");
  EXPECT_EQ(got[0].nrb_delfiles, 0);
  const std::string block = korv::records::FieldText(got[0].nrb_contents.FaxFile);
  EXPECT_EQ(ReadFileBytes(block), Sjis("ページ一\r\n"));
  EXPECT_NE(Log("System", "prtcldbg.log").find("ＦＡＸ番号が誤っています。ＦＡＸ番号： 12;34"), std::string::npos);
  EXPECT_NE(Protocol().find("** ERROR **  ｺﾏﾝﾄﾞの起動  return code = -1"), std::string::npos);
}

TEST_F(Cmdex, MsgBoxFieldsAndThePopupRunner) {
  korv::cmdex::MsgBoxFields f;
  ASSERT_EQ(korv::cmdex::ParseMsgBoxLine("_$MsgBox[\"u1\",\"t \\\"q\\\"\",\"a\\nb\\tc\",30]", f), 0);
  EXPECT_EQ(f.user, "u1");
  EXPECT_EQ(f.title, "t \"q\"");
  EXPECT_EQ(f.text, "a\nb\\tc");
  EXPECT_EQ(f.seconds, 30);
  EXPECT_EQ((korv::cmdex::PopupArgs(f)), (Words{"-s", "30", "-u", "u1", "-t", "t \"q\""}));
  ASSERT_EQ(korv::cmdex::ParseMsgBoxLine("_$MsgBox[\"u\",\"t\",\"x\",30x]", f), 0);
  EXPECT_EQ(f.seconds, 0);
  EXPECT_EQ(korv::cmdex::ParseMsgBoxLine("_$MsgBox[\"u,\"t\"", f), 1017);

  // The pop-up program records its arguments and its input.
  const fs::path rec = Install() / "popup.rec";
  WriteFileBytes(Install() / "program" / "popupcmd",
                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + rec.string() + ".args\ncat > " +
                     rec.string() + ".in\n");
  ::chmod((Install() / "program" / "popupcmd").c_str(), 0755);
  const std::string m = Message("_$MsgBox[\"admin\",\"件名; rm -rf /\",\"本文\\n二行目\",5]\r\n");
  ExFileCommand(m.c_str(), 0, 1, 0, 0);
  EXPECT_EQ(ReadFileBytes(rec.string() + ".args"), "-s\n5\n-u\nadmin\n-t\n件名; rm -rf /\n");
  const std::string in = ReadFileBytes(rec.string() + ".in");
  EXPECT_EQ(in.rfind("host#10.0.0.1 からのメッセージ（", 0), 0u) << in;
  EXPECT_NE(in.find("）\n\n本文\n二行目\x1a"), std::string::npos) << in;
}

TEST_F(Cmdex, APopupThatHangsIsKilled) {
  WriteFileBytes(Install() / "program" / "popupcmd", "#!/bin/sh\ncat >/dev/null\nexec sleep 600\n");
  ::chmod((Install() / "program" / "popupcmd").c_str(), 0755);
  korv::cmdex::MsgBoxFields f{"u", "t", "x", 0};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(korv::cmdex::ExecPopupcmd(time(nullptr), "", f), 1000);
  // The wait is a minute; the bound only has to stay well below the pop-up's own ten minutes
  // on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(300));
}

TEST_F(Cmdex, ReceivedMailActionsGateAndCommand) {
  korv::montest::QueueStandIn q;
  korv::profile::WriteString(dat_, "Own", "UseCommand", "1");
  korv::profile::WriteString(dat_, "Own", "DataCommand", "myjob \"~MailSubject~\" ~ReceivedMail1~");
  korv::profile::WriteString(dat_, "Own", "RecvMsg_FilterType", "2");
  korv::profile::WriteString(dat_, "Own", "FilterEntry0", "te,1");
  ExFileCommand(Message("body\r\n").c_str(), 0, 0, 0, 0);
  auto cmds = q.Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].argv[0], "myjob");
  EXPECT_EQ(cmds[0].argv[1], "test");
  EXPECT_EQ(ReadFileBytes(cmds[0].argv[2]), "body\r\n");
  EXPECT_NE(Log("AgentRecvNotify", "agentrev.log").find("831-I : コマンドの実行 を行いました"), std::string::npos);
  // _$SuppressRecvActions at a line start switches them off.
  ExFileCommand(Message("_$SuppressRecvActions\r\n", "m2.txt").c_str(), 0, 0, 0, 0);
  EXPECT_EQ(q.Commands().size(), 1u);
  // Type 2 without a matching entry: no actions.
  korv::profile::WriteString(dat_, "Own", "FilterEntry0", "zz,2");
  ExFileCommand(Message("x\r\n", "m3.txt").c_str(), 0, 0, 0, 0);
  EXPECT_EQ(q.Commands().size(), 1u);
}

TEST_F(Cmdex, ScannerRegionsAndBlocks) {
  using korv::cmdex::Command;
  std::vector<Command> out;
  // A mail scans only its first part; a message only up to the first delimiter.
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=\"zz\"\r\n_$Received_FileDelete\r\n\r\n--zz\r\n\r\n"
      "_$Received_FileDelete\r\n--zz\r\n_$Received_FileDelete\r\n--zz--\r\n";
  EXPECT_EQ(korv::cmdex::RetrvCommand(mail, 1, "x", "_$Command_Execution", out), 1);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(korv::cmdex::RetrvCommand(mail, 0, "x", "_$Command_Execution", out), 1);
  EXPECT_EQ(out.size(), 1u);
  // Empty CommandString: every _$ line is refused.
  EXPECT_EQ(korv::cmdex::RetrvCommand("_$Received_FileDelete\r\n", 0, "x", "", out), 0);
  EXPECT_EQ(korv::cmdex::RestoreIdVariables("a^id1^b^id2^c^x"), "a~id1~b~id2~c^x");
}

}  // namespace

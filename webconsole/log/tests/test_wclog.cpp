// wclog run as the agent service runs it, on installations made by
// korvinit create: requests as CP932 mail files, replies compared byte for
// byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "logtail.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

constexpr const char* kRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

std::string Cp(const std::string& utf8) { return korv::codec::TextToCp932(utf8); }

// A tail's lines without their CR LF.
std::vector<std::string> Lines(const wclog::LogTail& tail) {
  std::vector<std::string> lines;
  lines.reserve(tail.Count);
  for (size_t at = 0; at < tail.Text.size();) {
    const size_t lf = tail.Text.find('\n', at);
    lines.push_back(tail.Text.substr(at, lf - 1 - at));
    at = lf + 1;
  }
  return lines;
}

std::string Request(const std::string& code, const std::vector<std::string>& body) {
  return korv::test::WebRequestText(
      {"Subject: ログ", "From: web@example.org", "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: " + code,
       "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_3", "_%Korvane_WEBCONSOLE_RECEIVE: r3.txt"},
      body);
}

class Wclog : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat dat;
    own_ = TKorvMemMsgFile::GetOwnAddress();
    TRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kRoot) + "\\Setting\\Log", false));
    logDir_ = reg.ReadString("LogFolder");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wclog", bytes); }
  std::string Reply(const std::string& code, const std::vector<std::string>& cp932Body) {
    std::string r;
    for (const std::string& l : {Cp("Subject: Re: ログ"), "From: " + Cp(own_), std::string("To: web@example.org"),
                                 "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                 std::string("_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_3"),
                                 std::string("_%Korvane_WEBCONSOLE_RECEIVE: r3.txt"), std::string()})
      r += l + "\r\n";
    for (const std::string& l : cp932Body) r += l + "\r\n";
    return r;
  }
  void AddLog(const std::string& key, const std::string& disp, const std::string& file) {
    TRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kRoot) + "\\Setting\\Log\\" + key, true));
    reg.WriteString("DispName", disp);
    reg.WriteString("FileName", file);
  }
  std::string own_;
  std::string logDir_;
};

TEST_F(Wclog, LogViewRequests) {
  WriteFileBytes(fs::path(logDir_) / "smain.log", Cp("a\r\nb\r\n\r\n通知 c\r\nd\r\n"));
  WriteFileBytes(fs::path(logDir_) / "Message.log", "");
  // Bytes that are no CP932 travel as they stand.
  WriteFileBytes(fs::path(logDir_) / "Fax.log", "utf8 \xc3\xa9 \xff\x80\r\n");
  WriteFileBytes(fs::path(logDir_) / "my.log", "one\nx\ry\n\r\r\nlast without end");
  fs::remove(fs::path(logDir_) / "Dialcmd.log");
  fs::create_directories(fs::path(logDir_) / "Command.log");
  ASSERT_EQ(::mkfifo((fs::path(logDir_) / "pokeact.log").c_str(), 0600), 0);
  AddLog("My Log", "表示,名", "my.log");
  AddLog("NoFile", "なし", "");
  const std::string smain = Cp("LogName=smain,通知サービス");
  struct Case {
    std::string code, body;
    std::vector<std::string> reply;  // empty: the run fails
    std::string log;
  } cases[] = {
      {"LogView", "LogName=smain,3", {smain, "d", Cp("通知 c"), ""}, ""},
      {"LogView", "LogName=smain,0", {smain, "d", Cp("通知 c"), "", "b", "a"}, ""},
      {"LogView", "LogName=smain,99", {smain, "d", Cp("通知 c"), "", "b", "a"}, ""},
      {"LogView", "LogName=smain,-1", {smain}, ""},
      {"AnyCode", "LogName=smain,1", {smain, "d"}, ""},
      {"LogView", "LogName=Message,5", {Cp("LogName=Message,通知メッセージ")}, ""},
      {"LogView", "LogName=Fax,5", {Cp("LogName=Fax,FAX送信"), "utf8 \xc3\xa9 \xff\x80"}, ""},
      {"LogView", "LogName=\"My Log\",10",
       {Cp("LogName=\"My Log\",\"表示,名\""), "last without end", "", "x", "one"}, ""},
      {"LogView", "LogName=SMAIN,3", {"LogName=,", "KorvWBH-Error_003 Key Not Found.SMAIN"},
       "指定されたログ情報が見つかりません。キー名[SMAIN]"},
      {"LogView", "LogName=Dialcmd,3",
       {Cp("LogName=Dialcmd,通知要求"), "KorvWBH-Error_001 File Not Found." + logDir_ + "/Dialcmd.log"},
       "ロギングファイルが見つかりません。ファイル名[" + logDir_ + "/Dialcmd.log]"},
      {"LogView", "LogName=Command,3",
       {Cp("LogName=Command,コマンド実行"), "KorvWBH-Error_001 File Not Found." + logDir_ + "/Command.log"}, ""},
      {"LogView", "LogName=pokeact,3",
       {Cp("LogName=pokeact,ポケットベル通知"), "KorvWBH-Error_001 File Not Found." + logDir_ + "/pokeact.log"}, ""},
      {"LogView", "LogName=NoFile,3",
       {Cp("LogName=NoFile,なし"), "KorvWBH-Error_001 File Not Found." + logDir_ + "/"}, ""},
      {"LogView", "LogName=,5", {}, "パラメタが誤っています。パラメタ[,5]"},
      {"LogView", "LogName=smain", {}, "パラメタが誤っています。パラメタ[smain]"},
      {"LogView", "LogName=smain,many", {}, "パラメタが誤っています。パラメタ[smain,many]"},
      {"LogView", "Other=1", {}, "パラメタが指定されていません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " " + c.body);
    const WebRun r = Run(Request(c.code, {c.body}));
    if (c.reply.empty()) {
      EXPECT_EQ(r.exitCode, 255);
      EXPECT_TRUE(r.replies.empty());
      EXPECT_TRUE(r.Logged("ログ情報の収集が失敗しました"));
    } else {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.Reply(), Reply(c.code, c.reply));
      EXPECT_TRUE(r.Logged("ログ情報の収集が完了しました"));
    }
    if (!c.log.empty()) EXPECT_TRUE(r.Logged(c.log));
    EXPECT_FALSE(fs::exists(r.requestPath));
  }
}

TEST_F(Wclog, TheReplyCapStopsAtALineEndAndIsLogged) {
  WriteFileBytes(fs::path(logDir_) / "smain.log", "1234567890\r\n12345678\r\n12345678\r\n");
  {
    TRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kRoot) + "\\Config", false));
    reg.WriteInteger("WebReplyMaxBytes", 25);  // two lines of 8 bytes with CR LF, not the third
  }
  const WebRun r = Run(Request("LogView", {"LogName=smain,0"}));
  EXPECT_EQ(r.exitCode, 0);
  // The reply says where it was cut.
  EXPECT_EQ(r.Reply(), Reply("LogView", {Cp("LogName=smain,通知サービス"), "12345678", "12345678",
                                         "KorvWBH-Error_102 Reply Truncated.smain"}));
  EXPECT_TRUE(r.Logged("返信の上限25バイトに達したため、2行を返します。ファイル名[" + logDir_ + "/smain.log]"));
}

TEST_F(Wclog, BackwardsReadingAcrossItsBlocks) {
  // Lines across the read blocks: long ones, one longer than several blocks,
  // CR LF pairs cut by a block end.
  std::string text;
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    const size_t len = i == 1500 ? 300000 : static_cast<size_t>(i * 7 % 2000);
    std::string l = std::to_string(i) + std::string(len, 'x');
    lines.push_back(l);
    text += l + (i % 2 ? "\r\n" : "\n");
  }
  const fs::path p = fs::path(logDir_) / "big.log";
  WriteFileBytes(p, text);
  const wclog::LogTail all = wclog::ReadLogTail(p.string(), 0, 1u << 30);
  const std::vector<std::string> allLines = Lines(all);
  ASSERT_EQ(all.Count, lines.size());
  ASSERT_EQ(allLines.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(allLines[i], lines[lines.size() - 1 - i]) << i;
  const wclog::LogTail some = wclog::ReadLogTail(p.string(), 1000, 1u << 30);
  ASSERT_EQ(some.Count, 1000u);
  EXPECT_EQ(Lines(some).back(), lines[2000]);
  EXPECT_FALSE(some.Capped);
}

TEST_F(Wclog, TheReplyIsHandedToTheDiskBeforeItIsPublishedAndTheRequestDeleted) {
  // The reply's data go to the disk under its reserved name before it takes
  // its final one, and the request goes after that rename: a journaling
  // file system then keeps the request or a whole published reply. Nothing
  // waits for the disk.
  WriteFileBytes(fs::path(logDir_) / "smain.log", "a\r\nb\r\n");
  const fs::path trace = Install() / "temp" / "wclog.strace";
  const WebRun r = korv::test::RunWebProgram(
      Install(), "wclog", Request("LogView", {"LogName=smain,5"}), "wcreq.txt",
      {"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace.string(), "-e",
       "trace=fsync,fdatasync,sync_file_range,rename,renameat2,unlink"});
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  std::ifstream in(trace);
  std::vector<std::string> calls;
  for (std::string l; std::getline(in, l);) calls.push_back(l);
  fs::remove(trace);
  const std::string outbox = korv::test::WebOutBox(Install()).string();
  auto find = [&](const std::string& call, const std::string& part, size_t from = 0) {
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i].find(call + "(") != std::string::npos && calls[i].find(part) != std::string::npos) return i;
    return calls.size();
  };
  const std::string name = r.replies[0].stem().string();
  const size_t handed = find("sync_file_range", "<" + outbox + "/" + name + ".tmp>");
  const size_t published = find("renameat2", outbox + "/" + name + ".txt");
  const size_t deleted = find("unlink", "wcreq.txt");
  ASSERT_LT(handed, calls.size());
  EXPECT_LT(handed, published);
  EXPECT_LT(published, deleted);
  EXPECT_LT(deleted, calls.size());
  // One rename, to ".txt" (the reply is written under its reserved name).
  EXPECT_EQ(find("rename", outbox), calls.size());
  EXPECT_EQ(find("fsync", outbox), calls.size());
  EXPECT_EQ(find("fdatasync", outbox), calls.size());
}

TEST_F(Wclog, TheReplyUnderItsReservedNameTakesNoNamedLock) {
  // No other process knows the reserved name before the rename, so the
  // reply makes no object of its own in the system root's objects folder
  // (a new file, the costliest call of a run); the request keeps its lock.
  WriteFileBytes(fs::path(logDir_) / "smain.log", "a\r\nb\r\n");
  const fs::path trace = Install() / "temp" / "wclog.strace";
  const WebRun r = korv::test::RunWebProgram(Install(), "wclog", Request("LogView", {"LogName=smain,5"}), "wcreq.txt",
                                             {"/usr/bin/strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=openat"});
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  const std::string objects = (korv::SysRoot() / "objects").string() + "/";
  const std::string name = r.replies[0].stem().string();
  size_t requestLocks = 0;
  std::ifstream in(trace);
  for (std::string l; std::getline(in, l);) {
    if (l.find(objects) == std::string::npos) continue;
    EXPECT_EQ(l.find(name), std::string::npos) << l;
    requestLocks += l.find("wcreq.txt") != std::string::npos;
  }
  fs::remove(trace);
  EXPECT_GT(requestLocks, 0u);
}

}  // namespace

// wcagent run as the agent service runs it, on installations made by
// korvinit create: replies byte for byte, what the sets store read back by
// the settings classes the services use, refused requests changing nothing.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "envdata/agent.h"
#include "envdata/network.h"
#include "envdata/remotecmd.h"
#include "handlers.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

constexpr const char* kStart = "メッセージエージェント構成情報の収集/登録を開始します";
constexpr const char* kFailed = "メッセージエージェント構成情報の収集/登録に失敗しました";
constexpr const char* kCollected = "メッセージエージェント構成情報の収集が完了しました";
constexpr const char* kRegistered = "メッセージエージェント構成情報の登録が完了しました";
constexpr const char* kRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

std::vector<std::string> Header(const std::string& code) {
  return {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
          "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"};
}
std::string Request(const std::string& code, const std::vector<std::string>& body = {}) {
  return korv::test::WebRequestText(Header(code), body);
}
std::string Reply(const std::string& code, const std::vector<std::string>& lines) {
  std::string t = "Subject: Re: _%Korvane_WEBCONSOLE_Message\r\nFrom: KORVWEBINF\r\nTo: web@example.org\r\n"
                  "_%Korvane_WEBCONSOLE_REQUEST: " + code +
                  "\r\n_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7\r\n_%Korvane_WEBCONSOLE_RECEIVE: r7.txt\r\n\r\n";
  for (const std::string& l : lines) t += l + "\r\n";
  return korv::codec::TextToCp932(t);
}
std::string Text(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }

// Counts what replaced or rewrote one file of a folder since it was made.
class FileReplacements {
 public:
  FileReplacements(const fs::path& dir, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  }
  ~FileReplacements() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Renames onto the name, and writes in place of it.
  std::pair<int, int> Seen() {
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        if (ev->len && name_ == ev->name) {
          if (ev->mask & IN_MOVED_TO) ++renames_;
          if (ev->mask & IN_CLOSE_WRITE) ++writes_;
        }
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return {renames_, writes_};
  }

 private:
  std::string name_;
  int fd_ = -1;
  int renames_ = 0, writes_ = 0;
};

class Wcagent : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wcagent", bytes); }
  fs::path NetworkDat() { return Install() / "lib" / "Network" / "network.dat"; }
  fs::path PermissionFile() { return Install() / "program" / "korvane.ini"; }
  void AddAgentItem(const std::string& name, const std::string& disp, int index) {
    TRegistryEx r;
    ASSERT_TRUE(r.OpenKey(std::string(kRoot) + "\\Setting\\Agent\\" + name, true));
    r.WriteString("DispName", disp);
    r.WriteInteger("Index", index);
    r.CloseKey();
  }
  // network.dat and korvane.ini bytes, and the agent's registry values.
  std::map<std::string, std::string> Stores() {
    std::map<std::string, std::string> out;
    out["network.dat"] = fs::exists(NetworkDat()) ? ReadFileBytes(NetworkDat()) : "<none>";
    out["korvane.ini"] = fs::exists(PermissionFile()) ? ReadFileBytes(PermissionFile()) : "<none>";
    const fs::path reg = Install() / "stores.reg";
    std::string error;
    EXPECT_EQ(korv::reg::ExportReg(korv::reg::kProductRoot, reg.string(), &error), korv::reg::Status::Ok) << error;
    out["registry"] = ReadFileBytes(reg);
    fs::remove(reg);
    return out;
  }
};

std::string Section(const std::string& text, const std::string& name) {
  const size_t at = text.find("[" + name + "]\r\n");
  if (at == std::string::npos) return "";
  const size_t next = text.find("\r\n[", at + 1);
  return text.substr(at, next == std::string::npos ? std::string::npos : next + 2 - at);
}

const std::vector<std::string> kDefaultCommon = {"[Common]", "MainKorvAddr=", "UseStandby=0", "SendErrRetryInterval=60",
                                                 "SendErrorRetryNum=0", "Password=", "PortService=0", "PortNo=35000"};

// A full AgentSet: values stored where the services read them, the
// password masked in the reply, the demo mail server kept byte for byte.
TEST_F(Wcagent, AgentSetStoresAndRepliesTheStoredSettings) {
  AddAgentItem("Fax", "ファクス", 2);
  AddAgentItem("Mail", "メール", 1);
  const std::string mailServer = Section(ReadFileBytes(NetworkDat()), "MServEntry_0");
  ASSERT_FALSE(mailServer.empty());
  WebRun run = Run(Request(
      "AgentSet",
      {"[Common]", "PortNo=35123", "Password=秘密pw", "SendErrorRetryNum=3", "SendErrRetryInterval=90", "UseStandby=1",
       "MainKorvAddr=10.0.0.9", "[Own]", "Addr=192.0.2.1", "Number=0311112222", "DataRead=1", "UseCommand=1",
       "DataCommand=\"/opt/a b/run\" -x", "[Inter]", "Addr=192.0.2.7", "InterType=1", "[MsgSave]", "CopyInBox=3",
       "CopySendOutBox=2", "CopyInterval=1", "NoSaveHeader=1", "MsgFileExtention=txt", "MsgFilePath=/var/m",
       "MsgBoxPath=/elsewhere", "[Agent-Mail]", "UseAgent=1", "Count=3", "Entry0=\"host one\",0", "Entry2=192.0.2.5,2",
       "[Agent-Fax]", "Count=1"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.logLines.front(), kStart);
  EXPECT_EQ(run.logLines.back(), kCollected);
  EXPECT_TRUE(run.Logged(kRegistered));
  const std::string box = (Install() / "mail").string();
  ASSERT_EQ(run.replies.size(), 1u);
  EXPECT_EQ(Text(run.Reply()),
            Text(Reply("AgentSet",
                       {"[Common]", "MainKorvAddr=10.0.0.9", "UseStandby=1", "SendErrRetryInterval=90",
                        "SendErrorRetryNum=3", "Password=********", "PortService=0", "PortNo=35123", "[Own]",
                        "AddrRecvNotify=", "UseRecvNotify=0", "DataCommand=\"/opt/a b/run\" -x", "UseCommand=1",
                        "DataSound=", "UseSound=0", "AllowDataCommand=0", "DataRead=1", "Number=0311112222",
                        "Addr=192.0.2.1", "[Inter]", "InterType=1", "Addr=192.0.2.7", "[MsgSave]",
                        "MsgBoxPath=" + box, "MsgFilePath=/var/m", "MsgFileExtention=txt", "NoSaveHeader=1",
                        "CopyInterval=1", "CopySendOutBox=2", "CopyInBox=3", "[Agent-Mail]", "Entry1=192.0.2.5,2",
                        "Entry0=\"host one\",0", "Count=2", "UseAgent=1", "DispName=メール", "[Agent-Fax]", "Count=0",
                        "UseAgent=0", "DispName=ファクス"})));
  // What the agent service reads.
  const std::string dat = NetworkDat().string();
  EXPECT_EQ(KorvAgentPort(dat), 35123);
  std::string pw;
  ASSERT_TRUE(KorvAgentPassword(dat, pw));
  EXPECT_EQ(pw, "秘密pw");
  const std::string stored = ReadFileBytes(NetworkDat());
  EXPECT_EQ(stored.find(korv::codec::TextToCp932("秘密pw")), std::string::npos);
  EXPECT_EQ(Section(stored, "MServEntry_0"), mailServer);
  TKorvAgent a;
  a.Load();
  EXPECT_EQ(a.CopyInBox, 3);
  EXPECT_EQ(a.MsgFilePath, "/var/m");
  EXPECT_EQ(a.MsgBoxPath, box);
  // Neither the request nor the debug log keeps the password.
  EXPECT_FALSE(fs::exists(run.requestPath));
  EXPECT_EQ(ReadFileBytes(korv::test::WebDebugLog(Install())).find(korv::codec::TextToCp932("秘密pw")),
            std::string::npos);
}

// The request is laid over what is stored: a set without Password, or with
// the mask the reply showed, keeps the password and the port.
TEST_F(Wcagent, AgentSetKeepsWhatTheRequestLacks) {
  ASSERT_EQ(Run(Request("AgentSet", {"[Common]", "PortNo=35200", "Password=pw1"})).exitCode, 0);
  const std::string dat = NetworkDat().string();
  const std::vector<std::vector<std::string>> rows = {
      {"[Own]", "Addr=192.0.2.2"}, {"[Common]", "Password=********"}, {"[Common]", "Password="}, {}};
  for (const auto& body : rows) {
    SCOPED_TRACE(::testing::PrintToString(body));
    WebRun run = Run(Request("AgentSet", body));
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    std::string pw;
    ASSERT_TRUE(KorvAgentPassword(dat, pw));
    EXPECT_EQ(pw, "pw1");
    EXPECT_EQ(KorvAgentPort(dat), 35200);
    EXPECT_NE(Text(run.Reply()).find("Password=********\r\nPortService=0\r\nPortNo=35200\r\n"), std::string::npos);
  }
  EXPECT_EQ(Run(Request("AgentSet", {"[Common]", "Password=pw2"})).exitCode, 0);
  std::string pw;
  ASSERT_TRUE(KorvAgentPassword(dat, pw));
  EXPECT_EQ(pw, "pw2");
}

// Hostile and broken requests: refused, the log says why, nothing stored.
TEST_F(Wcagent, RefusedRequestsChangeNothing) {
  AddAgentItem("Mail", "メール", 1);
  ASSERT_EQ(Run(Request("ExCmdSet", {"[AllowCommandExecution]", "dialcmd=1", "[AllowOther]", "x=1"})).exitCode, 0);
  struct Row {
    std::string code;
    std::vector<std::string> body;
    std::string logged;
  };
  const std::string rd = "メッセージエージェント構成情報の読み込みに失敗しました。詳細: ";
  const std::string cr = "実行コマンド情報の読み込みに失敗しました。詳細: ";
  const Row rows[] = {
      {"AgentSet", {"[Own]", "DataCommand=\"\" x"}, rd + "[Own] DataCommand"},
      {"AgentSet", {"[Own]", "Addr=a\x01" "b"}, rd + "[Own] Addr: 制御文字があります"},
      {"AgentSet", {"[Common]", "PortNo=70000"}, rd + "[Common] PortNo"},
      {"AgentSet", {"[Common]", "PortNo=1;rm"}, rd + "[Common] PortNo"},
      {"AgentSet", {"[Common]", "UseStandby=2"}, rd + "[Common] UseStandby"},
      {"AgentSet", {"[Inter]", "InterType=x"}, rd + "[Inter] InterType"},
      {"AgentSet", {"[MsgSave]", "CopyInBox=9"}, rd + "[MsgSave] CopyInBox"},
      // An agent function may not write over the agent's own sections.
      {"AgentSet", {"[Agent-Common]", "Count=0"}, rd + "[Agent-Common] "},
      {"AgentSet", {"[Agent-Mail]", "Count=1", "Entry0=onlyhost"}, rd + "[Agent-Mail] Entry0"},
      {"AgentSet", {"[Agent-Mail]", "Count=1", "Entry0=h,7"}, rd + "[Agent-Mail] Entry0"},
      {"ExCmdSet", {"[AllowCommandExecution]", "../../bin/sh=1"}, cr + "[AllowCommandExecution] ../../bin/sh"},
      {"ExCmdSet", {"[AllowCommandExecution]", "/usr/../bin/sh=1"}, cr + "[AllowCommandExecution] /usr/../bin/sh"},
      {"ExCmdSet", {"[AllowCommandExecution]", "sub/prog=1"}, cr + "[AllowCommandExecution] sub/prog"},
      {"ExCmdSet", {"[AllowCommandExecution]", "a]b=1"}, cr + "[AllowCommandExecution] a]b"},
      {"ExCmdSet", {"[AllowCommandExecution]", "dialcmd=yes"}, cr + "[AllowCommandExecution] dialcmd"},
      {"ExCmdSet", {"[AllowMailProtocolHeader]", "_$Command_Execution=2"},
       cr + "[AllowMailProtocolHeader] _$Command_Execution"},
      {"agentlist", {}, "パラメタが誤っています。パラメタ[agentlist]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code + " " + ::testing::PrintToString(r.body));
    const auto before = Stores();
    WebRun run = Run(Request(r.code, r.body));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.logLines.back(), kFailed);
    EXPECT_TRUE(run.Logged(r.logged)) << ::testing::PrintToString(run.logLines);
    // A refused value is answered with why; a command no row serves, not.
    if (r.code == "agentlist")
      EXPECT_TRUE(run.replies.empty());
    else
      EXPECT_TRUE(run.RefusedWithReply(r.logged)) << run.ReplyBody();
    const auto after = Stores();
    for (const auto& [name, bytes] : before) EXPECT_TRUE(after.at(name) == bytes) << name;
  }
}

// ExCmdSet replaces the command list in one write and leaves the other
// sections; the permission classes the settings window and the agent use
// read what it stored, and ExCmdList shows what they saved.
TEST_F(Wcagent, ExCmdSetAndTheSharedPermissionClasses) {
  WebRun none = Run(Request("ExCmdList"));
  ASSERT_EQ(none.exitCode, 0) << ::testing::PrintToString(none.logLines);
  EXPECT_EQ(none.Reply(), Reply("ExCmdList", {"[AllowMsgProtocolHeader]", "_$Command_Execution=0",
                                              "[AllowMailProtocolHeader]", "_$Command_Execution=0",
                                              "[AllowAgentProtocolHeader]", "_$Command_Execution=0"}));
  WriteFileBytes(PermissionFile(),
                 "[Other]\r\nkeep=yes\r\n[AllowCommandExecution]\r\nold1=1\r\nold2=1\r\n[AllowMailProtocolHeader]\r\n"
                 "_$Other=1\r\n");
  WebRun run = Run(Request("ExCmdSet", {"[AllowCommandExecution]", "dialcmd=1", "/usr/bin/logger=0", "old2=1",
                                        "[AllowMailProtocolHeader]", "_$Command_Execution=1"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_TRUE(run.Logged(kRegistered));
  EXPECT_EQ(run.logLines.back(), kCollected);
  EXPECT_EQ(run.Reply(), Reply("ExCmdSet", {"[AllowMsgProtocolHeader]", "_$Command_Execution=0",
                                            "[AllowMailProtocolHeader]", "_$Command_Execution=1",
                                            "[AllowAgentProtocolHeader]", "_$Command_Execution=0",
                                            "[AllowCommandExecution]", "old2=1", "/usr/bin/logger=0", "dialcmd=1"}));
  const std::string ini = ReadFileBytes(PermissionFile());
  EXPECT_NE(ini.find("[Other]\r\nkeep=yes\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("_$Other=1\r\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("old1"), std::string::npos) << ini;
  TKorvAgentExeCmd cmds;
  cmds.Load();
  ASSERT_EQ(cmds.Count(), 3);
  EXPECT_EQ(cmds.Get(0)->CmdName, "dialcmd");
  EXPECT_TRUE(cmds.Get(0)->Allow);
  EXPECT_EQ(cmds.Get(1)->CmdName, "/usr/bin/logger");
  EXPECT_FALSE(cmds.Get(1)->Allow);
  TKorvAgentProtocol proto;
  proto.Load();
  ASSERT_EQ(proto.Count(), 1);
  EXPECT_TRUE(proto.Get(0)->ExeMail);
  EXPECT_FALSE(proto.Get(0)->ExeMsg);
  // Saved by the classes, listed by the program.
  cmds.Get(1)->Allow = true;
  cmds.Save();
  WebRun list = Run(Request("ExCmdList"));
  ASSERT_EQ(list.exitCode, 0);
  EXPECT_NE(list.Reply().find("[AllowCommandExecution]\r\nold2=1\r\n/usr/bin/logger=1\r\ndialcmd=1\r\n"),
            std::string::npos)
      << Text(list.Reply());
  // One protocol-header section changes that channel only: the commands
  // and the other channels stay.
  ASSERT_EQ(Run(Request("ExCmdSet", {"[AllowAgentProtocolHeader]", "_$Command_Execution=1"})).exitCode, 0);
  cmds.Load();
  proto.Load();
  ASSERT_EQ(cmds.Count(), 3);
  EXPECT_TRUE(cmds.Get(1)->Allow);
  EXPECT_TRUE(proto.Get(0)->ExeMail);
  EXPECT_TRUE(proto.Get(0)->ExeAgent);
  EXPECT_FALSE(proto.Get(0)->ExeMsg);
  // An empty command section removes every permission, and only them.
  ASSERT_EQ(Run(Request("ExCmdSet", {"[AllowCommandExecution]"})).exitCode, 0);
  cmds.Load();
  proto.Load();
  EXPECT_EQ(cmds.Count(), 0);
  EXPECT_TRUE(proto.Get(0)->ExeMail);
  EXPECT_TRUE(proto.Get(0)->ExeAgent);
  EXPECT_NE(ReadFileBytes(PermissionFile()).find("[Other]\r\nkeep=yes\r\n"), std::string::npos);
}

// One ExCmdSet replaces korvane.ini once, commands and channels together.
TEST_F(Wcagent, ExCmdSetReplacesThePermissionFileOnce) {
  WriteFileBytes(PermissionFile(), "[AllowCommandExecution]\r\nold=1\r\n");
  FileReplacements seen(PermissionFile().parent_path(), "korvane.ini");
  WebRun run = Run(Request("ExCmdSet", {"[AllowCommandExecution]", "dialcmd=1", "[AllowMailProtocolHeader]",
                                        "_$Command_Execution=1"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(seen.Seen(), std::make_pair(1, 0));
  EXPECT_EQ(ReadFileBytes(PermissionFile()),
            "[AllowCommandExecution]\r\ndialcmd=1\r\n[AllowMsgProtocolHeader]\r\n_$Command_Execution=0\r\n"
            "[AllowMailProtocolHeader]\r\n_$Command_Execution=1\r\n[AllowAgentProtocolHeader]\r\n"
            "_$Command_Execution=0\r\n");
}

// With the debug switch on a failed AgentSet keeps its request, without the
// clear password.
TEST_F(Wcagent, AKeptRequestHasNoClearPassword) {
  korv::test::SetWebDebug(true);
  WebRun run = Run(Request("AgentSet", {"[Common]", "Password=topsecret", "PortNo=0"}));
  EXPECT_EQ(run.exitCode, 255);
  ASSERT_TRUE(fs::exists(run.requestPath));
  const std::string kept = ReadFileBytes(run.requestPath);
  EXPECT_EQ(kept.find("topsecret"), std::string::npos) << kept;
  EXPECT_NE(kept.find("Password=********\r\n"), std::string::npos) << kept;
  EXPECT_EQ(ReadFileBytes(korv::test::WebDebugLog(Install())).find("topsecret"), std::string::npos);
}

// A function the registry does not list is stored in network.dat but not
// reported; a stored command flag that is no number lists as not allowed.
TEST_F(Wcagent, UnlistedFunctionsAndUnreadableFlags) {
  WebRun run = Run(Request("AgentSet", {"[Agent-Extra]", "UseAgent=1", "Count=1", "Entry0=192.0.2.9,1"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(Text(Section(ReadFileBytes(NetworkDat()), "Extra")), "[Extra]\r\nUseAgent=1\r\nCount=1\r\nEntry0=192.0.2.9,1\r\n");
  EXPECT_EQ(Text(run.Reply()).find("Agent-Extra"), std::string::npos);
  WriteFileBytes(PermissionFile(), "[AllowCommandExecution]\r\nodd=yes\r\nfine=1\r\n");
  WebRun list = Run(Request("ExCmdList"));
  ASSERT_EQ(list.exitCode, 0);
  EXPECT_NE(list.Reply().find("[AllowCommandExecution]\r\nfine=1\r\nodd=0\r\n"), std::string::npos) << list.Reply();
}

TEST(WcagentKeys, CommandKeyForms) {
  const std::pair<const char*, bool> rows[] = {
      {"dialcmd", true},  {"/usr/bin/logger", true}, {"my prog", true},   {"", false},      {"../x", false},
      {"a..b", false},    {"/a/../b", false},        {"x/y", false},      {"a\\b", false},  {"a=b", false},
      {"[x", false},      {"x]", false},             {"a\tb", false},     {" lead", false}, {";c", false},
  };
  for (auto [key, ok] : rows) EXPECT_EQ(wcagent::IsCommandKey(key), ok) << key;
}

}  // namespace

// agentsvc as a process: its workers, stop and failure exits, web-console
// requests and replies, received messages, relays and dispositions.
#include <thread>

#include "agent/agent.h"
#include "agent_fixture.h"

namespace {

using namespace agenttest;

class Agent : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    Ini("Own", "Addr", "127.0.0.1:" + std::to_string(korv::test::FreePort()));
  }
};

TEST_F(Agent, TheStopEventEndsEveryWorker) {
  StartAgent();
  EXPECT_EQ(StopAgent(), 1);
  const std::string p = Pub();
  EXPECT_NE(p.find("801-I : メッセージ エージェントが正常終了しました。"), std::string::npos) << p;
  for (const char* label : {"メールメッセージ", "ネットワークメッセージ", "ネットワーク受信", "メッセージ送信", "送信待機登録",
                            "送信スケジューリング"})
    EXPECT_NE(p.find(std::string("803-I : ") + label + " 処理スレッドが正常終了しました。"), std::string::npos) << label;
  EXPECT_EQ(p.find("メール受信 処理スレッド"), std::string::npos);
}

TEST_F(Agent, AWorkerLosingItsFolderStopsTheAgent) {
  StartAgent();
  fs::remove_all(Box("TempPOP3"));
  auto st = agent_->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  agent_.reset();
  EXPECT_NE(Dbg().find("POP3 Dir Monitor Abnormal Ended."), std::string::npos) << Dbg();
  EXPECT_NE(Pub().find("801-I : メッセージ エージェントが異常終了しました。"), std::string::npos);
}

TEST_F(Agent, AMissingAttachmentFolderIsAConfigurationError) {
  fs::remove_all(Box("InBox") / "attachmentfile");
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("agentsvc").string()});
  ASSERT_TRUE(p);
  auto st = p->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  EXPECT_NE(Pub().find("829-E : メッセージエージェントの環境が設定されていません。処理を終了します。"), std::string::npos);
}

TEST_F(Agent, WebConsoleRequestsNeedTheCommandPassword) {
  const fs::path wcnet = StandIn("wcnet");
  StandIn("wcuser");
  auto request = [](const std::string& code, const std::string& pwLine) {
    return "From: console@example.test\r\nTo: agent@example.test\r\nSubject: _%Korvane_WEBCONSOLE_Message\r\n"
           "_%Korvane_WEBCONSOLE_REQUEST: " + code + "\r\n\r\n" + pwLine + "request body\r\n";
  };
  StartAgent();
  // No password configured: refused.
  Drop("TempPOP3", "r0.txt", request("NList", "pw-123\r\n"));
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(Box("TrashBox") / "r0.txt"); }));
  EXPECT_FALSE(fs::exists(wcnet.string() + ".args"));
  ASSERT_TRUE(korv::test::MailCommandPassword(Enc("pw-123")));
  // Missing and wrong password lines: refused.
  Drop("TempPOP3", "r1.txt", request("NList", ""));
  Drop("TempPOP3", "r2.txt", request("NList", "pw-124\r\n"));
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(Box("TrashBox") / "r1.txt") && fs::exists(Box("TrashBox") / "r2.txt"); }));
  EXPECT_FALSE(fs::exists(wcnet.string() + ".args"));
  // Right line: the program of the code gets exactly the request file.
  Drop("TempPOP3", "r3.txt", request("NList", "pw-123\r\n"));
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(wcnet.string() + ".args"); })) << Dbg();
  const std::string moved = (Install() / "temp" / "r3.txt").string();
  EXPECT_EQ(ReadFileBytes(wcnet.string() + ".args"), moved + "\n");
  EXPECT_EQ(ReadFileBytes(moved).find("pw-123"), std::string::npos);
  // Wrong case and a 17-character code go to the TrashBox.
  Drop("TempPOP3", "r4.txt", request("uList", "pw-123\r\n"));
  Drop("TempPOP3", "r5.txt", request("ABCDEFGHIJKLMNOPQ", "pw-123\r\n"));
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(Box("TrashBox") / "r4.txt") && fs::exists(Box("TrashBox") / "r5.txt"); }));
  EXPECT_FALSE(fs::exists(Install() / "program" / "wcuser.args"));
  EXPECT_EQ(StopAgent(), 1);
  for (const auto& e : fs::directory_iterator(korv::logcore::LogFolder()))
    EXPECT_EQ(ReadFileBytes(e.path()).find("pw-123"), std::string::npos) << e.path();
}

TEST_F(Agent, RepliesSetOnlyAWebConsoleEvent) {
  ASSERT_TRUE(korv::test::MailCommandPassword(Enc("pw-9")));
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  auto mine = korv::NamedEvent::Create("KorvaneWebConsole_T1", true, false);
  auto reply = [](const std::string& ev, const std::string& file) {
    return "From: a@b\r\nSubject: Re: _%Korvane_WEBCONSOLE_Message\r\n_%Korvane_WEBCONSOLE_EVENT: " + ev +
           "\r\n_%Korvane_WEBCONSOLE_RECEIVE: " + file + "\r\n\r\npw-9\r\nanswer line\r\n";
  };
  StartAgent();
  Drop("TempPOP3", "q1.txt", reply("KorvaneServiceStopEvent", "s.txt"));
  Drop("TempPOP3", "q2.txt", reply("KorvaneWebConsole_T1", "../x"));
  Drop("TempPOP3", "q3.txt", reply("KorvaneWebConsole_T1", "ok.txt"));
  ASSERT_TRUE(korv::test::WaitFor([&] { return mine->IsSet(); })) << Dbg();
  EXPECT_EQ(ReadFileBytes(Install() / "temp" / "ok.txt"), "answer line\r\n");
  EXPECT_FALSE(stop->IsSet());
  EXPECT_FALSE(fs::exists(Install() / "temp" / "s.txt"));
  EXPECT_FALSE(fs::exists(Install() / "x"));
  EXPECT_TRUE(agent_->IsRunning());
  for (const char* n : {"q1.txt", "q2.txt", "q3.txt"}) EXPECT_FALSE(fs::exists(Box("TempPOP3") / n));
}

class Received : public AgentTest {
 protected:
  // This agent's own line and address, as a relay sees them.
  void OwnLineAndAddress() {
    Ini("Own", "Addr", "10.0.0.1");
    Ini("Own", "Number", "0311112222");
    Ini("MailServer", "Use", "1");
  }
  struct Boxes {
    std::string in, inbox, out, trash;
  };
  Boxes RecvBoxes() {
    return {Box("TempAgent").string(), Box("InBox").string(), Box("OutBox").string(), Box("TrashBox").string()};
  }
};

TEST_F(Received, RelayDecisionsAndDispositions) {
  using namespace korv::agent;
  OwnLineAndAddress();
  Ini("MailServer", "Address", "agent@korvane.test");
  Ini("Common", "Password", Enc("agent-pw"));
  const auto [in, inbox, out, trash] = RecvBoxes();
  RecvSettings s;
  s.saveFolder = inbox;
  // Network agent to network agent: like media, refused.
  Drop("TempAgent", "a1.txt", "From: pc#10.0.0.9\r\nTo: far#10.0.0.7\r\nMessage-ID: <1@x>\r\n\r\nbody\r\n");
  // To a mail address: relayed, From completed, never a password towards mail.
  Drop("TempAgent", "a2.txt", "From: pc#10.0.0.9\r\nTo: user@example.test\r\nMessage-ID: <2@x>\r\n\r\nbody\r\n");
  // To this agent by its own address and a port: kept.
  Drop("TempAgent", "a3.txt", "From: someone@example.test\r\nTo: me#10.0.0.1:35000\r\nMessage-ID: <3@x>\r\n\r\nbody\r\n");
  // To another line agent from a mail sender: relayed with the agent password.
  Drop("TempAgent", "a4.txt", "From: someone@example.test\r\nTo: line*0399998888\r\nMessage-ID: <4@x>\r\n\r\nbody\r\n");
  ASSERT_TRUE(RecvMailExistCheckAndExec(1, in, inbox, out, trash, s));
  const std::string t1 = ReadFileBytes(fs::path(trash) / "a1.txt");
  EXPECT_NE(t1.find(korv::codec::TextToCp932("転送指定に誤りがありました。")), std::string::npos);
  const std::string r2 = ReadFileBytes(fs::path(out) / "a2.txt");
  EXPECT_NE(r2.find("From: \"pc#10.0.0.9\" <agent@korvane.test>\r\n"), std::string::npos) << r2;
  EXPECT_EQ(r2.find("agent-pw"), std::string::npos) << r2;
  EXPECT_TRUE(fs::exists(fs::path(inbox) / "a3.txt"));
  const std::string r4 = ReadFileBytes(fs::path(out) / "a4.txt");
  EXPECT_NE(r4.find("\r\n\r\nagent-pw\r\nbody"), std::string::npos) << r4;
  EXPECT_NE(r4.find("To: line*0399998888\r\n"), std::string::npos);
  EXPECT_NE(Pub().find("824-I : someone@example.test から line*0399998888への転送メッセージを送信箱へ移動しました。"), std::string::npos);

  // Dispositions: 2 deletes, 3 appends to the save file and deletes, 7 acts as 1; "ID" files go.
  Ini("Own", "Addr", "10.0.0.1");
  Ini("Own", "Number", "");
  for (int mode : {2, 3, 7}) {
    s.mode = mode;
    s.ext = "sav";
    s.period = 2;
    const std::string name = "m" + std::to_string(mode) + ".txt";
    Drop("TempAgent", name, "From: pc#10.0.0.9\r\nTo: me#10.0.0.1\r\n\r\nmode " + std::to_string(mode) + "\r\n");
    Drop("TempAgent", "ID" + name, "From: pc#10.0.0.9\r\nTo: me#10.0.0.1\r\n\r\nid\r\n");
    ASSERT_TRUE(RecvMailExistCheckAndExec(1, in, inbox, out, trash, s));
    EXPECT_FALSE(fs::exists(fs::path(in) / name));
    EXPECT_FALSE(fs::exists(fs::path(inbox) / ("ID" + name)));
    EXPECT_EQ(fs::exists(fs::path(inbox) / name), mode == 7) << mode;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  const std::string save = ReadFileBytes(fs::path(inbox) / (std::to_string(tm.tm_year + 1900) + ".sav"));
  EXPECT_NE(save.find("mode 3\r\n"), std::string::npos) << save;
  EXPECT_EQ(save.find("mode 2"), std::string::npos);
}

// A relay and a note keep the mail in one form: the agent's mail address
// CP932 lacks goes into a CP932 mail's sender whole, the whole mail then in
// UTF-8 after the byte-order mark; a note CP932 lacks does the same to the
// mail it is added to. Before, the address and the note were marked (〓).
TEST_F(Received, ARelayAndANoteKeepTheMailInOneForm) {
  using namespace korv::agent;
  OwnLineAndAddress();
  Ini("MailServer", "Address", "josé@korvane.test");
  const auto [in, inbox, out, trash] = RecvBoxes();
  RecvSettings s;
  s.saveFolder = inbox;
  Drop("TempAgent", "r1.txt", "From: 監視#10.0.0.9\r\nTo: user@example.test\r\nMessage-ID: <r1@x>\r\n\r\n本文\r\n");
  ASSERT_TRUE(RecvMailExistCheckAndExec(1, in, inbox, out, trash, s));
  const std::string r1 = ReadFileBytes(fs::path(out) / "r1.txt");
  EXPECT_EQ(r1, "\xEF\xBB\xBF" "From: 監視#10.0.0.9 <josé@korvane.test>\r\nTo: user@example.test\r\n"
                "Message-ID: <r1@x>\r\n\r\n本文\r\n");

  const fs::path noted = fs::path(trash) / "n1.txt";
  korv::test::WriteFileBytes(noted, korv::codec::TextToCp932("From: a@x\r\n\r\n本文\r\n"));
  ASSERT_TRUE(AppendNote(noted.string(), "宛先 josé が見つかりません。\r\n"));
  EXPECT_EQ(ReadFileBytes(noted), "\xEF\xBB\xBF" "From: a@x\r\n\r\n本文\r\n\r\n---------- Korvane Message Agent からのメッセージ "
                                  "----------\r\n宛先 josé が見つかりません。\r\n");
  // A note CP932 holds stays CP932 in a CP932 mail.
  const fs::path plain = fs::path(trash) / "n2.txt";
  korv::test::WriteFileBytes(plain, korv::codec::TextToCp932("From: a@x\r\n\r\n本文\r\n"));
  ASSERT_TRUE(AppendNote(plain.string(), "転送できません。\r\n"));
  EXPECT_EQ(korv::codec::StoredTextToUtf8(ReadFileBytes(plain)),
            "From: a@x\r\n\r\n本文\r\n\r\n---------- Korvane Message Agent からのメッセージ ----------\r\n転送できません。\r\n");
  EXPECT_NE(ReadFileBytes(plain).rfind("\xEF\xBB\xBF", 0), 0u);
}

TEST(RequestCodes, TableIsWholeAndCaseSensitive) {
  using korv::agent::RequestProgram;
  EXPECT_EQ(RequestProgram("NList").value_or(""), "wcnet");
  EXPECT_EQ(RequestProgram("Protocol").value_or(""), "protocolcmd");
  EXPECT_EQ(RequestProgram("GetNstkInfo").value_or(""), "wcnotifyinfo");
  EXPECT_FALSE(RequestProgram("uList"));
  EXPECT_FALSE(RequestProgram("NList "));
}

}  // namespace

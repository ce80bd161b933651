// Agent data calls on a modem line: the simulated modem rings, the daemon
// answers the data call and receives the agent's message (made by the
// agent service's own send-file writer) into the TempAgent box.
#include <algorithm>

#include "agent/agent.h"
#include "data_peer.h"
#include "modem_fixture.h"
#include "korv/test/nondefault.h"

namespace ldtest {
namespace {

const char kEof[] = "^EOF";

class AgentDataTest : public ModemLineTest {
 protected:
  void SetUp() override {
    ModemLineTest::SetUp();
    if (HasFatalFailure()) return;
    // A network model: incoming calls on the port are data calls.
    EXPECT_TRUE(korv::test::UseProductModel(2));
    box_ = Install() / "msgbox";
    fs::create_directories(box_ / "TempAgent");
    EXPECT_TRUE(korv::test::ChangeDefaultValue("Mail\\Path", "MsgBoxPath", box_.string()));
    EXPECT_TRUE(korv::test::ChangeDefaultValue("Mail\\Path\\MsgBoxFile\\TempAgent", "FolderName", "TempAgent"));
    Keyword("pc_ftpsleep", "1");
  }

  void NetworkPassword(const std::string& plain) {
    WriteCp932(Install() / "service/lib/Network/network.dat",
               "[Common]\nPortNo=35000\n" + (plain.empty() ? std::string() : "Password=" + Cipher(plain) + "\n"));
  }

  // The message as the agent service sends it to another agent: its send
  // file writer adds the agent password line after the header.
  std::string AgentMessage(const std::string& body) {
    const fs::path src = Install() / "agentsrc.txt";
    const fs::path dst = Install() / "agentdst.txt";
    fs::remove(dst);
    WriteCp932(src, "To: admin@example.test\nSubject: disk full\nFrom: agent@example.test\n\n" + body);
    EXPECT_TRUE(korv::agent::EditSendMailFile(src.string(), dst.string(), "", true));
    return ReadFileBytes(dst);
  }

  // What a sender puts on the line: its modem's "+++", the message with
  // dot-stuffed lines, then the end mark.
  static std::string OnTheLine(const std::string& message, const std::string& end) {
    std::string out = "+++";
    size_t at = 0;
    while (at < message.size()) {
      size_t nl = message.find("\r\n", at);
      const std::string line = message.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (!line.empty() && line[0] == '.') out += '.';
      out += line;
      if (nl == std::string::npos) break;
      out += "\r\n";
      at = nl + 2;
    }
    return out + end;
  }

  static std::string Without(std::string text, const std::string& line) {
    const size_t at = text.find(line);
    if (at != std::string::npos) text.erase(at, line.size());
    return text;
  }

  // The line with a network model's data calls: no ring count armed in
  // the modem (it never answers by itself), the daemon answers the second
  // ring; the caller is the data peer.
  void StartDataLine() {
    Keyword("ring1", "0");
    Keyword("ring2", "0");
    Keyword("ring3", "2");
    // Rings two seconds apart (whole seconds) are a new call's; a call
    // lasts longer than that, so each call counts its own two rings.
    Keyword("ringtime", "2");
    StartLine("data " + std::to_string(peer_.Port()) + "\n");
  }

  // One data call carrying the bytes (lost: the caller hangs up after
  // them); the files left in TempAgent after it. heard gets what the
  // daemon said to the caller.
  std::vector<fs::path> Call(const std::string& bytes, std::string* heard = nullptr, bool lost = false) {
    for (const auto& e : fs::directory_iterator(box_ / "TempAgent")) fs::remove(e.path());
    peer_.Reset();
    const size_t armed = Count(sim_.Log(), "< AT#VLS=0\n");
    sim_.Control("ring 2 300");
    EXPECT_TRUE(peer_.Accept()) << sim_.Log() << Log();
    EXPECT_TRUE(peer_.Send(bytes));
    if (lost) peer_.Close();
    KorvMrb m{};
    EXPECT_TRUE(ReadType(KORV_MRB_RINGEND, m)) << Log();
    // The modem armed again: the next call's rings are all counted.
    EXPECT_TRUE(WaitFor([&] { return Count(sim_.Log(), "< AT#VLS=0\n") > armed; })) << sim_.Log();
    const std::string said = peer_.ReadToEnd(5000);
    if (heard) *heard = said;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(box_ / "TempAgent")) files.push_back(e.path());
    return files;
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static std::string PublicLog(const char* file) {
    return ReadFileBytes(korv::logcore::LogFilePath("System", file));
  }

  fs::path box_;
  DataPeer peer_;
};

TEST_F(AgentDataTest, MessagesEndingsAndRefusals) {
  NetworkPassword("s3cret-Pw");
  StartDataLine();
  const std::string body = "Free space 2%\n.dot line\n..two dots\nnot ^EOF at the start\n容量不足\n";
  const std::string message = AgentMessage(body);
  ASSERT_NE(message.find("\r\ns3cret-Pw\r\n"), std::string::npos) << message;
  const std::string stored = Without(message, "s3cret-Pw\r\n");

  // Ended by the end text: the message without the password line, the
  // dots as written, a mail of the InBox form; the caller hears "bye".
  std::string heard;
  auto files = Call(OnTheLine(message, std::string(kEof) + "\r\n"), &heard);
  ASSERT_EQ(files.size(), 1u) << Log();
  EXPECT_EQ(files[0].extension(), ".txt");
  EXPECT_EQ(files[0].filename().string().rfind("L3", 0), 0u) << files[0];
  EXPECT_EQ(ReadFileBytes(files[0]), stored);
  EXPECT_EQ(heard.rfind("bye", 0), 0u) << heard;

  // Ended by a "." line.
  files = Call(OnTheLine(message, ".\r\n"), &heard);
  ASSERT_EQ(files.size(), 1u) << Log();
  EXPECT_EQ(ReadFileBytes(files[0]), stored);
  EXPECT_EQ(heard.rfind("bye", 0), 0u) << heard;

  // The caller hangs up in the middle of a line: what came is kept with a
  // trailer naming the reason (the modem's NO CARRIER), and handed on.
  const size_t half = stored.find("not ^EOF");
  ASSERT_NE(half, std::string::npos);
  files = Call(OnTheLine(message.substr(0, message.find("not ^EOF")) + "not ", ""), &heard, true);
  ASSERT_EQ(files.size(), 1u) << Log();
  EXPECT_EQ(ReadFileBytes(files[0]),
            stored.substr(0, half) + "not \r\n" +
                korv::codec::TextToCp932("\r\n----- 受信が中断されました -----\r\n回線が切断されました。\r\n"));
  EXPECT_EQ(heard.find("bye"), std::string::npos);
  // "NO CARRIER" in the middle of a line ends it the same way; the rest of
  // the line is not stored.
  files = Call(OnTheLine(message.substr(0, message.find("not ^EOF")) + "not NO CARRIER here\r\nmore\r\n", ""));
  ASSERT_EQ(files.size(), 1u) << Log();
  EXPECT_EQ(ReadFileBytes(files[0]),
            stored.substr(0, half) + "not " +
                korv::codec::TextToCp932("\r\n----- 受信が中断されました -----\r\n回線が切断されました。\r\n"));

  // A keep-alive message is counted and deleted.
  files = Call("+++s3cret-Pw\r\n_$Keep~Alive~Check~Data\r\n" + std::string(kEof) + "\r\n");
  EXPECT_TRUE(files.empty());
  EXPECT_NE(PublicLog("keepalivem.log").find(korv::codec::TextToCp932("キープアライブ")), std::string::npos);

  // Without the password line: illegal, deleted and counted; the caller
  // still hears the end acknowledged.
  const std::string noPassword = Without(message, "s3cret-Pw\r\n");
  files = Call(OnTheLine(noPassword, std::string(kEof) + "\r\n"), &heard);
  EXPECT_TRUE(files.empty()) << Log();
  EXPECT_EQ(heard.rfind("bye", 0), 0u) << heard;
  EXPECT_FALSE(PublicLog("errorfilem.log").empty());
  EXPECT_TRUE(LogHas("received data. Not Certificate !"));
  // A password that is not at the start of a line does not count.
  files = Call(OnTheLine("x s3cret-Pw\r\n" + noPassword, std::string(kEof) + "\r\n"));
  EXPECT_TRUE(files.empty()) << Log();

  EXPECT_EQ(Log().find("s3cret-Pw"), std::string::npos) << "the password never reaches the log";
}

// A voice modem takes every call in voice; the caller's data tone (DLE e
// after the answer) makes it a data call.
TEST_F(AgentDataTest, DataToneOnAVoiceModemMakesADataCall) {
  EXPECT_TRUE(korv::test::UseProductModel(1));
  Keyword("ring#dletime", "5");
  NetworkPassword("s3cret-Pw");
  StartLine("data " + std::to_string(peer_.Port()) + "\n");
  const std::string message = AgentMessage("tone\n");
  const size_t answered = Count(sim_.Log(), "> VCON");
  sim_.Control("ring 2 300");  // the modem answers the second ring itself
  ASSERT_TRUE(WaitFor([&] { return Count(sim_.Log(), "> VCON") > answered; }, std::chrono::seconds(30)))
      << sim_.Log();
  sim_.Control("raw 10 65");
  ASSERT_TRUE(peer_.Accept()) << sim_.Log() << Log();
  ASSERT_TRUE(peer_.Send(OnTheLine(message, std::string(kEof) + "\r\n")));
  KorvMrb m{};
  ASSERT_TRUE(ReadType(KORV_MRB_RINGEND, m)) << Log();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(box_ / "TempAgent")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u) << Log();
  EXPECT_EQ(ReadFileBytes(files[0]), Without(message, "s3cret-Pw\r\n"));
}

// Without a network password no agent data are taken: the call is
// received and refused as an illegal message, whatever the caller sends.
TEST_F(AgentDataTest, RefusedWhileNoNetworkPasswordIsSet) {
  NetworkPassword("");
  StartDataLine();
  const std::string message = AgentMessage("anything\n");
  auto files = Call(OnTheLine("guess\r\n" + message, std::string(kEof) + "\r\n"));
  EXPECT_TRUE(files.empty()) << Log();
  EXPECT_TRUE(LogHas("No network password set: refused.")) << Log() << sim_.Log();
  EXPECT_TRUE(LogHas("ILLEGAL-Message Received"));
  EXPECT_FALSE(PublicLog("errorfilem.log").empty());
}

}  // namespace
}  // namespace ldtest

// The waiting mail that msgboxcmd files into "OutWaiting", taken up by a real
// agentsvc of the same korvinit installation: registered in schedule.dat,
// released once due (the agent's clock moved by libfaketime) without its
// schedule line, and sent to an aiosmtpd sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/peopletexts.h"
#include "logcore.h"
#include "msgtools/msgsend.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

namespace {

// The agent's clock: this moment when it starts, running ten times as fast.
constexpr std::time_t kFakeStart = 1740791700;  // 2025-03-01 10:15:00 JST
constexpr int kSpeed = 10;

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0, nl; (nl = text.find("\r\n", at)) != std::string::npos; at = nl + 2) out.push_back(text.substr(at, nl - at));
  return out;
}

class MsgBoxCmdAgent : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    fs::create_directories(Install() / "temp");
  }
  void TearDown() override {
    if (agent_) {
      if (auto ev = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false)) ev->Set();
      if (!agent_->Wait(30000)) agent_->Terminate(5000, SIGKILL);
      agent_.reset();
      if (auto ev = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false)) ev->Reset();
    }
    KorvTest::TearDown();
  }
  std::string Pub() { return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("Agent", "agent.log"))); }
  std::string Dbg() { return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("System", "agentdbg.log"))); }
  std::vector<fs::path> Txt(const char* box) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(Install() / "mail" / box))
      if (e.path().extension() == ".txt") out.push_back(e.path());
    return out;
  }
  // The agent's local time now, as its faked clock shows it.
  std::time_t FakeNow() const {
    const auto real = std::chrono::steady_clock::now() - started_;
    return kFakeStart + static_cast<std::time_t>(std::chrono::duration<double>(real).count() * kSpeed);
  }
  void StartAgent() {
    korv::SpawnOptions o;
    o.env = {{"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"},
             {"FAKETIME", "@2025-03-01 10:15:00 x" + std::to_string(kSpeed)},
             {"TZ", "Asia/Tokyo"}};
    o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "agent.out");
    o.stderrSpec = korv::StdioSpec::ToFile(Install() / "agent.out", true);
    started_ = std::chrono::steady_clock::now();
    agent_ = korv::Process::Spawn({(Install() / "program/agentsvc").string()}, o);
    ASSERT_TRUE(agent_);
    ASSERT_TRUE(WaitFor([&] { return Pub().find("802-I") != std::string::npos; }, 60s))
        << Pub() << Dbg() << ReadFileBytes(Install() / "agent.out");
  }

  void MailServer(int port) {
    ASSERT_TRUE(korv::test::UseMailSink(Install(), port));
    ASSERT_TRUE(korv::test::MailSentAs(Install(), "agent@korvane.test"));
    ASSERT_TRUE(korv::test::UseOwnAddress(Install(), "127.0.0.1:" + std::to_string(korv::test::FreePort())));
    // The service tree hands the agent its copy of lib.
    ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
  }
  // The installation's msgboxcmd; its exit code.
  int Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{(Install() / "program/msgboxcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::ToFile(Install() / "msgboxcmd.out");
    so.stderrSpec = korv::StdioSpec::ToFile(Install() / "msgboxcmd.out", true);
    auto cmd = korv::Process::Spawn(argv, so);
    return cmd ? korv::test::EndCode(*cmd, 30000) : -1;
  }

  std::chrono::steady_clock::time_point started_;
  std::unique_ptr<korv::Process> agent_;
};

TEST_F(MsgBoxCmdAgent, WaitingMailIsRegisteredThenReleasedWhenDueWithoutItsScheduleLine) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  MailServer(sink->Port());
  StartAgent();

  // Due in two to three minutes of the agent's time.
  std::time_t due = FakeNow() + 120;
  due += 60 - due % 60;
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  std::tm tm{};
  localtime_r(&due, &tm);
  korv::msgtools::MessageDoc doc;
  doc.recipient = "ops@example.test";
  doc.sender = "me@example.test";
  doc.subject = "定期 報告";
  doc.body = "一行目\r\nsecond line\r\n";
  doc.schedule = {1, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, tm.tm_hour, tm.tm_min};
  std::string sendFile;
  ASSERT_EQ(korv::msgtools::CreateSendFile((Install() / "temp").string(), doc, true, sendFile), 0);
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(Install() / "msgboxcmd.out");
  so.stderrSpec = korv::StdioSpec::ToFile(Install() / "msgboxcmd.out", true);
  auto cmd = korv::Process::Spawn(korv::msgtools::MailBoxCommandArgs((Install() / "program").string(), sendFile, true), so);
  ASSERT_TRUE(cmd);
  ASSERT_EQ(korv::test::EndCode(*cmd, 30000), 0) << ReadFileBytes(Install() / "msgboxcmd.out");
  auto held = Txt("OutWaiting");
  ASSERT_EQ(held.size(), 1u);
  const std::string heldBytes = ReadFileBytes(held[0]);
  const std::string line = doc.schedule.Format() + "\r\n";
  ASSERT_EQ(heldBytes.substr(0, line.size()), line);
  const std::string name = held[0].filename().string();

  // Registered: one record of 316 bytes behind the 24-byte header, named after the file.
  const fs::path sched = Install() / "mail/schedule.dat";
  ASSERT_TRUE(WaitFor([&] {
    const std::string s = ReadFileBytes(sched);
    return s.size() == 24 + 316 && s.compare(24, name.size() + 1, std::string(name.c_str(), name.size() + 1)) == 0;
  }, 30s)) << Pub() << Dbg();
  ASSERT_LT(FakeNow(), due) << "registered too late to see it held";
  EXPECT_TRUE(fs::exists(held[0]));
  EXPECT_TRUE(Txt("OutBox").empty());
  EXPECT_TRUE(Txt("SendOutBox").empty());

  // Released when due: sent, its copy the held mail without the schedule line.
  auto mails = sink->Messages(1, 60000);
  ASSERT_EQ(mails.size(), 1u) << Pub() << Dbg();
  EXPECT_GE(FakeNow(), due);
  std::vector<fs::path> sent;
  ASSERT_TRUE(WaitFor([&] { return (sent = Txt("SendOutBox")).size() == 1; }, 30s)) << Pub();
  // The copy is the released mail with the sender's header completion: the
  // held lines from To on, then only the added headers, then the same body.
  const std::string released = heldBytes.substr(line.size()), copy = ReadFileBytes(sent[0]);
  const size_t split = released.find("\r\n\r\n") + 2;
  const std::string head = released.substr(0, split), body = released.substr(split);
  ASSERT_GE(copy.size(), released.size());
  EXPECT_EQ(copy.substr(0, head.size()), head);
  EXPECT_EQ(copy.substr(copy.size() - body.size()), body);
  const std::string added = copy.substr(head.size(), copy.size() - head.size() - body.size());
  // Sent by the agent's clock once due, not before (and not long after).
  const size_t dateAt = added.find("Date: ");
  ASSERT_NE(dateAt, std::string::npos) << added;
  std::tm sentTm{};
  ASSERT_NE(strptime(added.c_str() + dateAt + 6, "%a, %d %b %Y %H:%M:%S", &sentTm), nullptr) << added;
  sentTm.tm_isdst = -1;
  const std::time_t sentAt = std::mktime(&sentTm);
  EXPECT_GE(sentAt, due) << added;
  EXPECT_LT(sentAt, due + 600) << added;
  for (const auto& l : CrLfLines(added))
    EXPECT_TRUE(l.rfind("X-Mailer: ", 0) == 0 || l.rfind("Date: ", 0) == 0 || l.rfind("Message-ID: ", 0) == 0 ||
                l.rfind("MIME-Version: ", 0) == 0 || l.rfind("Content-Type: ", 0) == 0)
        << l;
  EXPECT_EQ(copy.find("_$WaitingForSchedule_"), std::string::npos);
  // An Only schedule is done: the held mail and its record go.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(held[0]) && ReadFileBytes(sched).size() == 24; }, 30s))
      << ReadFileBytes(sched).size() << Pub();
  const auto got = korv::test::PyReadMail(mails[0]);
  auto has = [&](const std::string& l) { return std::find(got.begin(), got.end(), l) != got.end(); };
  EXPECT_TRUE(has("H Subject: 定期 報告")) << testing::PrintToString(got);
  EXPECT_TRUE(has("H To: ops@example.test")) << testing::PrintToString(got);
  EXPECT_TRUE(has("B 一行目")) << testing::PrintToString(got);
  EXPECT_TRUE(has("B second line")) << testing::PrintToString(got);
  for (const auto& l : got) EXPECT_EQ(l.find("_$WaitingForSchedule"), std::string::npos) << l;
  EXPECT_TRUE(Txt("OutWaiting").empty());
}

// -a: the mail is filed multipart with the file as an attachment; the agent
// sends it as it stands and Python's email package gets the file back whole
// under its own name, beside the text.
TEST_F(MsgBoxCmdAgent, AttachmentTravelsWholeUnderItsName) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  MailServer(sink->Port());
  StartAgent();
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>(i * 7 % 256);
  data += "\r\n--=_korvmsgbox_x\r\n";
  const fs::path file = Install() / "temp" / "報告 1.bin";
  korv::test::WriteFileBytes(file, data);
  ASSERT_EQ(Run({"-t", "ops@example.test", "-r", "me@example.test", "-s", "添付 report", "-h", "本文の行", "-a",
                 file.string(), "-b", "OutBox"}),
            0)
      << ReadFileBytes(Install() / "msgboxcmd.out");
  auto mails = sink->Messages(1, 60000);
  ASSERT_EQ(mails.size(), 1u) << Pub() << Dbg();
  EXPECT_TRUE(fs::exists(file));  // the attachment is the sender's own file
  const auto got = korv::test::PyReadMail(mails[0]);
  auto has = [&](const std::string& l) { return std::find(got.begin(), got.end(), l) != got.end(); };
  EXPECT_TRUE(has("H Subject: 添付 report")) << testing::PrintToString(got);
  EXPECT_TRUE(has("B 本文の行")) << testing::PrintToString(got);
  EXPECT_TRUE(has("A 報告 1.bin " + std::to_string(data.size()))) << testing::PrintToString(got);
  for (const auto& l : got) EXPECT_NE(l.rfind("D ", 0), 0u) << l;
  // The bytes themselves, decoded by Python.
  const fs::path back = Install() / "back.bin";
  korv::SpawnOptions so;
  auto py = korv::Process::Spawn(
      {korv::test::Python(), "-c",
       "import email,sys\nfrom email import policy\n"
       "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=policy.default)\n"
       "a=list(m.iter_attachments())\nassert len(a)==1\nopen(sys.argv[2],'wb').write(a[0].get_payload(decode=True))\n",
       mails[0].string(), back.string()},
      so);
  ASSERT_TRUE(py);
  ASSERT_EQ(korv::test::EndCode(*py, 30000), 0);
  EXPECT_EQ(ReadFileBytes(back), data);
}

// The table of texts through the message editor's send (its send file)
// and by -s and -h: msgboxcmd files each, the agent sends it, and the sink
// gets every text whole, read by Python's email and glibc's iconv without a
// fault, never with '?'.
TEST_F(MsgBoxCmdAgent, EveryTextOfTheEditorAndTheCommandLineArrivesWhole) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  MailServer(sink->Port());
  StartAgent();
  size_t n = 0;
  for (const auto& t : korv::test::PeopleTexts()) {
    SCOPED_TRACE(t.text.substr(0, 30));
    korv::msgtools::MessageDoc doc;
    doc.recipient = "ops@example.test";
    doc.sender = "me@example.test";
    doc.subject = t.text;
    doc.body = t.text + "\r\nend\r\n";
    std::string sendFile;
    ASSERT_EQ(korv::msgtools::CreateSendFile((Install() / "temp").string(), doc, false, sendFile), 0);
    auto cmd = korv::Process::Spawn(korv::msgtools::MailBoxCommandArgs((Install() / "program").string(), sendFile, false));
    ASSERT_TRUE(cmd);
    ASSERT_EQ(korv::test::EndCode(*cmd, 30000), 0);
    ASSERT_EQ(Run({"-t", "ops@example.test", "-r", "me@example.test", "-s", t.text, "-h", t.text, "-b", "OutBox"}), 0)
        << ReadFileBytes(Install() / "msgboxcmd.out");
    n += 2;
    const auto mails = sink->Messages(n, 60000);
    ASSERT_EQ(mails.size(), n) << Pub() << Dbg();
    for (size_t i = n - 2; i < n; ++i) {
      EXPECT_EQ(korv::test::StrictMailFaults(mails[i]), std::vector<std::string>{}) << ReadFileBytes(mails[i]);
      const auto got = korv::test::PyReadMail(mails[i]);
      auto has = [&](const std::string& l) { return std::find(got.begin(), got.end(), l) != got.end(); };
      EXPECT_TRUE(has("H Subject: " + t.text)) << testing::PrintToString(got);
      EXPECT_TRUE(has("B " + t.text)) << testing::PrintToString(got);
      for (const auto& l : got) EXPECT_EQ(l.find('?'), std::string::npos) << l;
    }
  }
}

// A file that cannot be attached refuses the whole mail: nothing is filed.
TEST_F(MsgBoxCmdAgent, AttachmentThatCannotBeReadFilesNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t", "a@b", "-s", "s", "-a", (Install() / "missing.bin").string(), "-b", "OutBox"},
        {"-t", "a@b", "-s", "s", "-a", "", "-b", "OutBox"},
        {"-t", "a@b", "-s", "s", "-a", Install().string(), "-b", "OutBox"}}) {
    EXPECT_EQ(Run(args), 1) << args[5];
    EXPECT_TRUE(Txt("OutBox").empty()) << args[5];
    EXPECT_TRUE(fs::is_empty(Install() / "temp")) << args[5];
  }
}

}  // namespace

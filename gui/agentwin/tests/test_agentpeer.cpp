// The settings the window saves, followed to the real agent service: it
// listens on the saved port and takes a message from another agent that
// carries the saved password, and refuses one without it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLineEdit>
#include <QtTest/QTest>

#include <cstdio>
#include <ctime>

#include "agentwin_test_support.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "logcore.h"
#include "strcipher.h"

using namespace agentwintest;
using formstest::BoxAnswerer;

namespace {

// Gives the form in which a password is stored in network.dat. It is encoded in the test's own
// process, so the agent reading it needs the same cipher key.
std::string Enc(const std::string& plain) {
  std::string e;
  korv::strcipher::Encode(plain, e);
  return e;
}

class AgentPeerTest : public AgentWinTest {
 protected:
  // The agents work in folders that the base fixture takes down, so they are stopped first. An
  // agent that was not started, or was already reset, is a null pointer and is skipped.
  void TearDown() override {
    for (auto* p : {&agentB_, &agentA_})
      if (*p) (*p)->Terminate(5000, SIGTERM);
    AgentWinTest::TearDown();
  }
  // Writes the quick timing keys into the registry that KORVANE_SYSROOT points to at the time of
  // the call, so it has to run before the agent of that root is started.
  static void Timing() { ASSERT_TRUE(korv::test::MailAgentQuick()); }
  // The system root in the environment decides which installation the agent works for, which lets
  // two agents run side by side. A failed start gives a null pointer, so callers assert on the
  // result.
  std::unique_ptr<korv::Process> Agent(const fs::path& sysroot) {
    korv::SpawnOptions o;
    o.env = {{"KORVANE_SYSROOT", sysroot.string()}};
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    return korv::Process::Spawn({korv::test::BuiltProgram("agentsvc").string()}, o);
  }
  std::unique_ptr<korv::Process> agentA_, agentB_;
};

}  // namespace

TEST_F(AgentPeerTest, TheAgentServiceListensOnTheSavedPortAndChecksTheSavedPassword) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  // The registry has just been filled by korvinit, so data read before that has to be dropped.
  TKorvRegDat::Reset();
  Timing();
  const int port = korv::test::FreePort();
  TfmNfgDlg& w = Open();
  // Without this the changed page could open the modal interval dialog inside btnOkClick, and
  // nothing here would answer it.
  w.Agent().ShowIntervalConfMsg = false;
  w.edtPort->setText(QString::number(port));
  w.edtPassword->setText("agent-secret");
  w.edtOwnAddr->setText("127.0.0.1");
  {
    BoxAnswerer yes({"btnYes", "btnYes"});
    w.btnOkClick();
  }
  ASSERT_EQ(w.result(), QDialog::Accepted);
  // The notification service copies lib into service/lib when it starts; the agent reads that copy.
  fs::create_directories(Install() / "service/lib/Network");
  fs::copy_file(NetworkDat(), Install() / "service/lib/Network/network.dat", fs::copy_options::overwrite_existing);
  agentB_ = Agent(SysRoot());
  ASSERT_TRUE(agentB_);
  // The agent needs time to open its port. A successful connect shows that it listens on the
  // number typed into the window, as nothing else hands that number to it.
  ASSERT_TRUE(korv::test::WaitFor([&] {
    // A new socket is made for each try, since one whose connect failed cannot be relied on for
    // another.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }, std::chrono::seconds(30)));

  // Agent A: an installation of its own with the same cipher key.
  const fs::path rootA = inst_->Base() / "a-root", installA = inst_->Base() / "a-install";
  {
    korv::SpawnOptions o;
    o.env = {{"KORVANE_SYSROOT", rootA.string()}};
    o.stdoutSpec = korv::StdioSpec::Null();
    auto k = korv::Process::Spawn({korv::test::BuiltProgram("korvinit").string(), "create", installA.string()}, o);
    ASSERT_TRUE(k);
    ASSERT_EQ(korv::test::EndCode(*k, 30000), 0);
  }
  // Agent A has to decode a password that was encoded with this installation's key, so a key that
  // korvinit made for A is overwritten.
  fs::copy_file(SysRoot() / "strcipher.key", rootA / "strcipher.key", fs::copy_options::overwrite_existing);
  // A's settings go straight into the service copy, because no notification service runs here to
  // copy them.
  const std::string datA = (installA / "service/lib/Network/network.dat").string();
  fs::create_directories(installA / "service/lib/Network");
  // Both agents run on this computer, so A needs a port different from B's.
  korv::profile::WriteString(datA, "Own", "Addr", "127.0.0.1:" + std::to_string(korv::test::FreePort()));
  // With no resends a refused message goes to the error box at once instead of waiting for a
  // retry.
  korv::profile::WriteString(datA, "Common", "SendErrorRetryNum", "0");
  {
    // A's timing keys live in A's own registry.
    const char* old = std::getenv("KORVANE_SYSROOT");
    // The value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    const std::string keep = old ? old : "";
    ::setenv("KORVANE_SYSROOT", rootA.c_str(), 1);
    Timing();
    ::setenv("KORVANE_SYSROOT", keep.c_str(), 1);
  }
  // The message is written under a .part name and then renamed within the same folder, so the
  // agent cannot pick up a half written .txt file.
  auto drop = [&](const std::string& name, const std::string& text) {
    const fs::path box = installA / "mail" / "OutBox";
    korv::test::WriteFileBytes(box / (name + ".part"), korv::codec::TextToCp932(text));
    fs::rename(box / (name + ".part"), box / name);
  };
  const std::string to = "To: hostb#127.0.0.1:" + std::to_string(port) + "\r\n";
  // Without the password: refused, nothing received.
  agentA_ = Agent(rootA);
  ASSERT_TRUE(agentA_);
  drop("p1.txt", to + "Subject: none\r\n\r\nwithout\r\n");
  // A message in A's error box is the sign that the send has ended in failure, so the check of B's
  // InBox below does not come too early.
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(installA / "mail/SendErrorBox/p1.txt"); },
                                  std::chrono::seconds(40)));
  // Agent A is stopped and started anew around the password change, so the second run begins with
  // the password in place.
  agentA_->Terminate(5000, SIGTERM);
  agentA_.reset();
  // With the saved password: received.
  korv::profile::WriteString(datA, "Common", "Password", Enc("agent-secret"));
  agentA_ = Agent(rootA);
  ASSERT_TRUE(agentA_);
  drop("p2.txt", to + "Subject: with\r\n\r\nwith the password\r\n");
  // The error code makes a missing InBox look like an empty one instead of throwing, so the wait
  // goes on until the folder and the message are there.
  EXPECT_TRUE(korv::test::WaitFor([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Install() / "mail/InBox", ec))
      if (korv::test::ReadFileBytes(e.path()).find("with the password") != std::string::npos) return true;
    return false;
  }, std::chrono::seconds(40)));
  std::error_code ec;
  // The accepted message says "with the password" and holds no "without", so a hit could come only
  // from the refused one.
  for (const auto& e : fs::directory_iterator(Install() / "mail/InBox", ec))
    EXPECT_EQ(korv::test::ReadFileBytes(e.path()).find("without"), std::string::npos);
}

TEST_F(AgentPeerTest, TheSavedResendCountAndIntervalHoldAFailedMessageForItsRetry) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  Timing();
  TfmNfgDlg& w = Open();
  w.Agent().ShowIntervalConfMsg = false;
  w.edtPort->setText(QString::number(korv::test::FreePort()));
  w.edtOwnAddr->setText("127.0.0.1");
  // Through the up-down boxes: two resends, two minutes apart.
  w.edtRetryNum->setText("0");
  // Two key presses take the count from 0 to 2.
  QTest::keyClick(w.edtRetryNum, Qt::Key_Up);
  QTest::keyClick(w.edtRetryNum, Qt::Key_Up);
  w.edtRetryInterval->setText("1");
  // One press takes 1 minute to 2, which is saved as 2 * 60 = 120 seconds.
  QTest::keyClick(w.edtRetryInterval, Qt::Key_Up);
  {
    BoxAnswerer yes({"btnYes", "btnYes"});
    w.btnOkClick();
  }
  ASSERT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(Ini("Common", "SendErrorRetryNum"), "2");
  EXPECT_EQ(Ini("Common", "SendErrRetryInterval"), "120");
  fs::create_directories(Install() / "service/lib/Network");
  fs::copy_file(NetworkDat(), Install() / "service/lib/Network/network.dat", fs::copy_options::overwrite_existing);
  agentB_ = Agent(SysRoot());
  ASSERT_TRUE(agentB_);
  // A message to an agent that does not listen fails to send.
  const fs::path box = Install() / "mail" / "OutBox";
  // A free port has no listener, so the connection is refused and the resend rules come into play.
  const std::string text =
      "To: nowhere#127.0.0.1:" + std::to_string(korv::test::FreePort()) + "\r\nSubject: retry\r\n\r\nbody\r\n";
  korv::test::WriteFileBytes(box / "r1.part", text);
  // The time is taken before the rename, so it cannot be later than the agent's first try.
  const auto dropped = std::chrono::system_clock::now();
  fs::rename(box / "r1.part", box / "r1.txt");
  std::string held;
  // The body is waited for and not just the file, because a file seen early may still be
  // incomplete.
  ASSERT_TRUE(korv::test::WaitFor([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Install() / "mail/OutWaiting", ec))
      if (e.path().extension() == ".txt") held = korv::test::ReadFileBytes(e.path());
    return held.find("body") != std::string::npos;
  }, std::chrono::seconds(40)));
  // Held for its first resend, due two minutes on: the error box holds the
  // resend count, not the message.
  const fs::path counter = Install() / "mail/SendErrorBox/r1.txt";
  // One of the two resends is left in the count once the message is held for its first.
  EXPECT_EQ(korv::profile::ReadInt(counter.string(), "Common", "SendErrorRetryNum", -1), 1);
  EXPECT_EQ(korv::test::ReadFileBytes(counter).find("body"), std::string::npos);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  ASSERT_EQ(std::sscanf(held.c_str(), "_$WaitingForSchedule_Retry[%d/%d/%d/%d/%d]", &y, &mo, &d, &h, &mi), 5) << held;
  std::tm due{};
  due.tm_year = y - 1900;
  // The tm fields count years from 1900 and months from 0. With tm_isdst at -1 mktime finds out
  // itself whether summer time applies.
  due.tm_mon = mo - 1;
  due.tm_mday = d;
  due.tm_hour = h;
  due.tm_min = mi;
  due.tm_isdst = -1;
  const auto ahead = std::chrono::system_clock::from_time_t(std::mktime(&due)) - dropped;
  // The due time is given in whole minutes, hence a minute of play on both sides of 120 seconds.
  // For a failure at 10:00:50 the due time 10:02:50 reads 10:02, which is 70 seconds ahead.
  EXPECT_GE(ahead, std::chrono::seconds(60)) << held;
  EXPECT_LE(ahead, std::chrono::seconds(180)) << held;
}

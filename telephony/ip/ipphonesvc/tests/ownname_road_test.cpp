// The default installation on a host whose own name does not resolve (a
// renamed host, a container image): in a private UTS namespace with a host
// name found nowhere, the real service tree (korvanesvc, alertcore, the line
// daemon, and ipphonesvc for the SIP server set up) keeps running, says once
// in Message.log why the IP telephone service takes the address it sends
// from, and the default net's mail reaches an SMTP sink (aiosmtpd).
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/dialcmd.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "logcore.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

namespace {

std::string Read(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
}

bool Resolves(const std::string& name) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (list) ::freeaddrinfo(list);
  return rc == 0;
}

TEST(OwnNameRoad, TheDefaultInstallationRunsAndMailsWhenTheHostNameDoesNotResolve) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "no private UTS namespace here";
  const std::string name = "korv-nowhere-" + std::to_string(::getpid()) + ".invalid";
  ASSERT_EQ(::sethostname(name.data(), name.size()), 0) << errno;
  if (Resolves(name)) GTEST_SKIP() << "this host's resolver answers for any name";

  korv::test::TempInstallation inst(false);
  const fs::path install = inst.Install();
  ASSERT_TRUE(korv::test::KorvinitCreate(install));
  auto sink = korv::test::SmtpSink::Start(inst.Base() / "sink");
  ASSERT_TRUE(sink);
  // Tests run side by side: the agent and the mail server on ports of their own.
  ASSERT_TRUE(korv::test::UseOwnAgentPort(install));
  ASSERT_TRUE(korv::test::UseMailSink(install, sink->Port()));
  // Not the default: a SIP server set up (nobody answers there), so that the
  // service starts the IP telephone service, whose address this test is about.
  ASSERT_TRUE(korv::test::UseSipServer("127.0.0.1"));

  const fs::path smain = install / "log" / "smain.log", message = install / "log" / "Message.log";
  const fs::path ippdmn = korv::logcore::LogFilePath("System", "ippdmn.log");
  auto logs = [&] {
    return "--- Message.log\n" + Read(message) + "--- smain.log\n" + Read(smain) + "--- ippdmn.log\n" +
           Read(ippdmn) + "--- svc.out\n" + Read(inst.Base() / "svc.out");
  };
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  opt.env = {{"HOME", inst.SysRoot().string()}};
  korv::SpawnError err;
  auto svc = korv::Process::Spawn({(install / "program" / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc) << err.Message();
  struct End {
    std::unique_ptr<korv::Process>& p;
    ~End() {
      if (p && p->IsRunning()) p->Terminate(60000, SIGTERM);
    }
  } end{svc};
  ASSERT_TRUE(WaitFor([&] { return Read(smain).find("main loop start.") != std::string::npos; }, 180s)) << logs();

  // The cause, named once, with the name that does not resolve.
  ASSERT_TRUE(WaitFor([&] { return Read(message).find("のアドレスが見つかりません") != std::string::npos; }, 60s))
      << logs();
  EXPECT_NE(Read(message).find("ホスト名[" + name + "]"), std::string::npos) << logs();
  // The cause in the resolver's own words, no socket number of another system.
  {
    const std::string m = Read(message);
    const size_t at = m.find("ホスト名[" + name + "]");
    const std::string line = at == std::string::npos ? m : m.substr(at, m.find('\n', at) - at);
    EXPECT_EQ(line.find("コード"), std::string::npos) << line;
    EXPECT_TRUE(line.find(std::string("(") + ::gai_strerror(EAI_NONAME) + ")") != std::string::npos ||
                line.find(std::string("(") + ::gai_strerror(EAI_AGAIN) + ")") != std::string::npos ||
                line.find(std::string("(") + ::gai_strerror(EAI_FAIL) + ")") != std::string::npos)
        << line;
  }

  // A minute on, nothing has stopped.
  std::this_thread::sleep_for(60s);
  ASSERT_TRUE(svc->IsRunning()) << logs();
  const std::string msg = Read(message);
  EXPECT_EQ(msg.find("終了コード"), std::string::npos) << logs();
  EXPECT_EQ(msg.find("[ipphonesvc]"), std::string::npos) << logs();
  EXPECT_NE(Read(ippdmn).find("main process started"), std::string::npos) << logs();
  EXPECT_EQ(Read(ippdmn).find("main process ended"), std::string::npos) << logs();

  // The default net mails its user.
  const fs::path text =
      korv::test::MessageFile(install, "ownname.txt", "Subject: own name\n\nmailed on an unnamed host\n");
  ASSERT_EQ(korv::test::RunDialcmd(install / "program" / "dialcmd", {"-ni", "001/0001", "-fm", text.string()}), 0);
  const auto mails = sink->Messages(1, 120000);
  ASSERT_EQ(mails.size(), 1u) << logs();
  bool subject = false, to = false;
  for (const std::string& line : korv::test::PyReadMail(mails[0])) {
    subject = subject || line == "H Subject: own name";
    to = to || line == "H To: demo@localhost";
  }
  EXPECT_TRUE(subject && to) << ReadFileBytes(mails[0]);
  EXPECT_EQ(Read(message).find("終了コード"), std::string::npos) << logs();
}

}  // namespace

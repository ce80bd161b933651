// The receiver under a stand-in manager: the test creates the end and
// restart events (and the restart acknowledgement), runs smtprecv with
// "-t -i <test pid>" on a free port and talks to it with real clients.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"
#include "mailxfer/control.h"
#include "mailxfer/test/install.h"

namespace korv::mxfer::test {

namespace fs = std::filesystem;

// Tests derive from this class and change settings through t_ before StartRecv, so that the
// receiver finds them when it starts.
class RecvRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    t_ = std::make_unique<TransferInstall>(Install());
    port_ = korv::test::FreePort();
    t_->AddReceivePort(port_);
    // The events must exist before the receiver is spawned: recv_test drops restart_ and then
    // end_, and expects exit codes 8 and 7.
    end_ = NamedEvent::Create(GlobalName(kEndEventName), true, false);
    restart_ = NamedEvent::Create(GlobalName(kRestartEventName), true, false);
    done_ = NamedEvent::Create(GlobalName(kRestartDoneRecvName), true, false);
  }
  void TearDown() override {
    // A test may never have started a receiver or may have killed it already, so both cases are
    // checked. The end event gives it 15 seconds to leave by itself before SIGKILL.
    if (proc_ && proc_->IsRunning()) {
      end_->Set();
      if (!proc_->Wait(15000)) proc_->Kill(SIGKILL);
    }
    proc_.reset();
    KorvTest::TearDown();
  }

  // Returns as soon as the process is spawned, without waiting for it to listen, which suits tests
  // that expect an early exit. Stderr is inherited, so its messages appear in the test output.
  std::unique_ptr<Process> Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> argv{korv::test::BuiltProgram("smtprecv").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions o;
    o.stdoutSpec = StdioSpec::Null();
    o.stderrSpec = StdioSpec::Inherit();
    return Process::Spawn(argv, o);
  }
  // Starts the receiver and waits until its port listens.
  bool StartRecv(int port = 0) {
    // The test's own pid plays the manager, whose death would make the receiver exit with code 10.
    proc_ = Spawn({"-t", "-i", std::to_string(::getpid())});
    if (!proc_) return false;
    // Both the start message in the public log and a listening port are required; port 0 means
    // port_, while another value such as 25 replaces it for this check only.
    return korv::test::WaitFor([&] { return PublicLog().find("1926-I") != std::string::npos; },
                               std::chrono::seconds(20)) &&
           korv::test::WaitListening(port ? port : port_);
  }
  // Needs a started receiver. -1 means it was still running after 20 seconds, and TearDown then
  // deals with it.
  int StopRecv() {
    end_->Set();
    auto st = proc_->Wait(20000);
    return st ? st->ShellCode() : -1;
  }

  std::string PublicLog() const { return t_->Log("smtprecv.log"); }
  std::string DebugLog() const { return t_->Log("smtprecvdbg.log"); }
  fs::path BoxDir() const { return t_->Box("RecvMail", std::to_string(port_)); }
  std::vector<fs::path> Files(const fs::path& dir, const std::string& ext) const {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code forms keep a missing directory from throwing: the result is then simply
    // empty. The extension includes its dot, as in ".eml".
    for (fs::directory_iterator it(dir, ec), e; !ec && it != e; it.increment(ec))
      if (it->path().extension() == ext) out.push_back(it->path());
    // Directory order is unspecified; sorting lets tests address files by index.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<fs::path> Mails() const { return Files(BoxDir(), ".eml"); }
  // Waits until the box holds n mails.
  bool WaitMails(size_t n) {
    // More than n mails also satisfies this, so a test that needs an exact count checks
    // Mails().size() afterwards.
    return korv::test::WaitFor([&] { return Mails().size() >= n; }, std::chrono::seconds(20));
  }

  korv::test::CommandResult Swaks(std::vector<std::string> args) {
    std::vector<std::string> a{"--server", "127.0.0.1", "--port", std::to_string(port_), "--timeout", "20"};
    a.insert(a.end(), args.begin(), args.end());
    return korv::test::Swaks(a);
  }
  // A Python smtplib session: the script sees `s`, connected to the receiver.
  korv::test::CommandResult Python(const std::string& body) {
    // The constructor only connects, so the body sends its own HELO or leaves that to sendmail. An
    // uncaught exception in the script shows up as a nonzero code.
    std::string script = "import smtplib, sys\ns = smtplib.SMTP('127.0.0.1', " + std::to_string(port_) +
                         ", local_hostname='client.example.jp', timeout=20)\n" + body;
    return korv::test::RunCapture({korv::test::Python(), "-c", script});
  }

  std::unique_ptr<TransferInstall> t_;
  int port_ = 0;
  std::unique_ptr<NamedEvent> end_, restart_, done_;
  // Empty until a test starts a receiver; assigned by StartRecv or directly by tests that need
  // other arguments.
  std::unique_ptr<Process> proc_;
};

}  // namespace korv::mxfer::test

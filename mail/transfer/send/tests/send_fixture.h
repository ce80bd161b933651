// The relay sender (and, where a test needs mail files, the real receiver)
// under a stand-in manager, with real SMTP peers.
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
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "mailxfer/control.h"
#include "mailxfer/test/install.h"

namespace korv::mxfer::test {

namespace fs = std::filesystem;

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Tests add relay servers and settings to t_, then call StartRecv, StartSend and Receive in that
// order, and judge the outcome by polling the programs' logs, the box folders and the SMTP peer.
class SendRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // The virtual call comes after the base SetUp and picks the override, which is how
    // SendRoadDefault swaps in its own installation.
    t_ = MakeInstall();
    recvPort_ = korv::test::FreePort();
    t_->AddReceivePort(recvPort_);
    fs::create_directories(t_->Box("RecvMail", std::to_string(recvPort_)));
    end_ = NamedEvent::Create(GlobalName(kEndEventName), true, false);
    restart_ = NamedEvent::Create(GlobalName(kRestartEventName), true, false);
    doneRecv_ = NamedEvent::Create(GlobalName(kRestartDoneRecvName), true, false);
    doneSend_ = NamedEvent::Create(GlobalName(kRestartDoneSendName), true, false);
  }
  void TearDown() override {
    // One event ends both programs, so they shut down side by side; one still running after its 20
    // s wait is killed.
    end_->Set();
    for (auto* p : {&send_, &recv_}) {
      if (*p && (*p)->IsRunning() && !(*p)->Wait(20000)) (*p)->Kill(SIGKILL);
      p->reset();
    }
    KorvTest::TearDown();
  }

  // The transfer's folders and settings: the tests' own (short bounds).
  virtual std::unique_ptr<TransferInstall> MakeInstall() { return std::make_unique<TransferInstall>(Install()); }

  std::unique_ptr<Process> Spawn(const char* program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{korv::test::BuiltProgram(program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions o;
    o.stdoutSpec = StdioSpec::Null();
    return Process::Spawn(argv, o);
  }
  bool StartRecv() {
    // The test process's own pid stands for the manager; ProgramStartAndEnd shows the sender
    // leaving with 11 once that process dies.
    recv_ = Spawn("smtprecv", {"-t", "-i", std::to_string(::getpid())});
    return recv_ && korv::test::WaitFor([&] { return Has(t_->Log("smtprecv.log"), "1926-I"); },
                                        std::chrono::seconds(20)) &&
           korv::test::WaitListening(recvPort_);
  }
  bool StartSend() {
    send_ = Spawn("mailxfer", {"-t", "-i", std::to_string(::getpid())});
    // Looks through the whole log, so text left by an earlier sender satisfies it at once;
    // ProgramStartAndEnd removes the log before waiting for another start.
    return send_ && korv::test::WaitFor([&] { return Has(DebugLog(), "Start![Type:0]"); }, std::chrono::seconds(20));
  }
  int StopSend() {
    // Needs a spawned send_. The event stays set afterwards, so a test that starts another sender
    // calls end_->Reset() first.
    end_->Set();
    auto st = send_->Wait(30000);
    // -1 means no exit status came within 30 s; send_ is kept, and TearDown deals with it.
    return st ? st->ShellCode() : -1;
  }

  // A private Postfix on 127.0.0.2 (its defaults), delivering dest.example
  // into its maildir: the relay server of mailxfer.dat.
  std::unique_ptr<korv::test::PostfixInstance> StartPostfixRelay() {
    korv::test::PostfixInstance::Options o;
    o.smtpdPort = korv::test::FreePort();
    o.listenAddress = "127.0.0.2";
    o.mailDomain = "dest.example";
    auto pfx = std::make_unique<korv::test::PostfixInstance>(fs::path(), o);
    if (!pfx->Start()) return nullptr;
    // Entered only once Postfix has started; tests call this before StartSend and hold the
    // returned pointer while mail is delivered.
    t_->AddRelayServer("Postfix", "127.0.0.2", o.smtpdPort);
    return pfx;
  }

  std::string PublicLog() const { return t_->Log("mailxfer.log"); }
  std::string DebugLog() const { return t_->Log("mailxferdbg.log"); }
  std::vector<fs::path> Files(const fs::path& dir, const std::string& ext) const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code nothing is thrown when the running programs change the folder; a missing
    // folder gives an empty list, just like an empty one.
    for (fs::directory_iterator it(dir, ec), e; !ec && it != e; it.increment(ec))
      if (it->path().extension() == ext) out.push_back(it->path());
    // Directory order is unspecified; sorting makes element [0] predictable.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path Box(const char* kind) const { return t_->Box(kind, std::to_string(recvPort_)); }

  // A mail through the real receiver (swaks), stored in the send box.
  bool Receive(const std::vector<std::string>& args) {
    std::vector<std::string> a{"--server", "127.0.0.1", "--port", std::to_string(recvPort_)};
    a.insert(a.end(), args.begin(), args.end());
    auto r = korv::test::Swaks(a);
    // A failed swaks run is recorded here with its output, and the false result lets the caller's
    // ASSERT_TRUE stop the test.
    EXPECT_EQ(r.code, 0) << r.output;
    return r.code == 0;
  }

  std::unique_ptr<TransferInstall> t_;
  int recvPort_ = 0;
  std::unique_ptr<NamedEvent> end_, restart_, doneRecv_, doneSend_;
  std::unique_ptr<Process> recv_, send_;
};

}  // namespace korv::mxfer::test

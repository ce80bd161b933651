// The service tree as it runs: korvanesvc starts alertcore, which starts
// ipphonesvc; dialcmd hands in a request for a net whose item is a user's IP
// telephone. The callee is a sipp peer of the test.
#pragma once
#include <signal.h>

#include <regex>

#include "ipsvc_fixture.h"
#include "notifystacklib.h"

namespace ipsvc {

using korv::test::BuiltProgram;
using korv::test::RtpPcapWriter;

// Runs the whole service tree from the test's own install directory, where the base fixture alone
// has no korvanesvc process. SetUp lays out the programs, one user, one net and the voice boxes; a
// test then adds its server, calls StartCore, hands in requests with Dialcmd and follows them
// through the logs and the stored entries. Settings that the services read at start must be
// written before StartCore. Stop ends the tree and frees core_, so a test may start it again;
// TearDown clears up whatever a failed test left running.
class IpRoad : public IpSvcTest {
 protected:
  void SetUp() override {
    IpSvcTest::SetUp();
    // The notification service makes the pipe and the stop event here.
    KORClosePipe(pipe_);
    pipe_ = -1;
    stop_.reset();
    program_ = Install() / "program";
    // The line daemon is replaced by a test double, copied under the name linedaemon; the other
    // four programs keep their own names.
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"ipphonesvc", "ipphonesvc"},
                                                         {"dialcmd", "dialcmd"}};
    for (auto& [from, to] : files)
      fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    WriteUsers("[ipuser]\nTelephone1=100\nIsIPphone1=1\nTelephoneRepeat=1\nPassword=" + Cipher("1234") + "\n");
    // Net 0001 has one entry, ipuser, so the 001/0001 that Dialcmd asks for leads to telephone
    // 100.
    ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001", ProductText("[Settings]\n[0001]\nReNotify=1\nCount=1\nEntry0=ipuser,0\n")));
    WriteBox(1, "tp_input_password,8,2,-,prompt.wav\n");
    WriteBox(2, "tp_notifymessage\ntp_input_dial,9,1,3,confirm.wav\n");
    WriteBox(3, "tp_notifyend\ntp_input_record,4,9,prompt.wav\n");
    WriteBox(4, "tp_recordoutput\nnext,end\n");
    WriteBox(8, "tp_tp1000text,pwerr.wav\nnext,end\n");
    WriteBox(9, "tp_finally\nnext,end\n");
    for (const char* kind : {"notify_Tel", "notify_Total"}) EnableRecords(kind);
  }
  void TearDown() override {
    if (core_) {
      core_->Kill(SIGTERM);
      if (!core_->Wait(60000)) core_->Terminate(2000, SIGKILL);
    }
    // The pids come from smain.log, so this must run before the base TearDown. The command line is
    // checked because a logged pid may since belong to another process; the negative pid kills the
    // whole process group.
    for (pid_t p : Pids())
      if (korv::test::ReadFileBytes("/proc/" + std::to_string(p) + "/cmdline").find("alertcore") != std::string::npos)
        ::kill(-p, SIGKILL);
    core_.reset();
    if (HasFailure()) std::cout << "---- smain.log ----\n" << SmainLog() << "\n";
    IpSvcTest::TearDown();
  }
  void StartCore() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "core.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "core.out", true);
    korv::SpawnError err;
    core_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(core_) << err.Message();
    // A main loop line left from an earlier start would satisfy this at once, so remove smain.log
    // before starting again.
    ASSERT_TRUE(WaitFor([&] { return SmainLog().find("main loop start.") != std::string::npos; },
                        std::chrono::seconds(60)))
        << SmainLog();
  }
  // Gives -1 both when dialcmd cannot be spawned and when it has not ended within 30 seconds.
  int Dialcmd(const std::string& voice) {
    korv::SpawnError err;
    auto cmd = korv::Process::Spawn({(program_ / "dialcmd").string(), "-ni", "001/0001", "-fv", voice}, {}, &err);
    if (!cmd) return -1;
    auto rc = cmd->Wait(30000);
    return rc ? rc->ShellCode() : -1;
  }
  // Needs a started core_.
  int Stop() {
    core_->Kill(SIGTERM);
    auto st = core_->Wait(60000);
    core_.reset();
    return st ? st->ShellCode() : -1;
  }
  // The log is CP932; it is converted so that the tests' UTF-8 literals match.
  std::string SmainLog() const {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "smain.log"));
  }
  std::string MessageLog() const {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "Message.log"));
  }
  std::vector<pid_t> Pids() const {
    return korv::test::StartedPids(SmainLog());
  }
  static size_t StoredEntries() {
    size_t n = 0;
    int32_t cursor = 0;
    // Records with EntryId 0 are passed over, so 0 means that no entry is pending.
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) ++n;
    return n;
  }
  fs::path program_;
  std::unique_ptr<korv::Process> core_;
};

}  // namespace ipsvc

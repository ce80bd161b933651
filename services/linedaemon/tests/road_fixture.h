// The road fixtures: korvanesvc, alertcore and linedaemon on the simulated
// modem line and on no line, dialcmd handing in the requests.
#pragma once

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <regex>

#include "catcher.h"
#include "devsim/devsim.h"
#include "dialreqlib.h"
#include "kobjlib.h"
#include "korv/pipe.h"
#include "korv/test/mailpeers.h"
#include "korvrecords/nrb.h"
#include "korv/test/nondefault.h"
#include "korv/test/tpsim.h"
#include "modem_fixture.h"
#include "notifystacklib.h"
#include "pager_settings.h"
#include "pagermail_service.h"
#include "tp_fixture.h"


namespace ldtest {

class Road : public ModemLineTest {
 protected:
  Road() { createStop_ = false; }  // the service makes its own stop event

  void SetUp() override {
    ModemLineTest::SetUp();
    if (HasFatalFailure()) return;
    program_ = Install() / "program";
    for (const char* name : {"korvanesvc", "alertcore", "linedaemon", "dialcmd"})
      fs::copy_file(BuiltProgram(name), program_ / name, fs::copy_options::overwrite_existing);
    fs::create_directories(Install() / "temp");
    // One telephone item, one attempt, one circuit: each answer decides.
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                         "[taro]\nComment=当番\nTelephone1=0311112222\nTelephoneRepeat=1\nPassword=" +
                                             Cipher("1234") + "\nMailAddress1=taro@example.com\n"));
    EXPECT_TRUE(korv::test::OwnGroupFile(
        Install() / "lib/group/group.001",
        "[Settings]\n[0001]\nVoice=voice\\message\\msg.voi\nReNotify=1\nCount=1\nEntry0=taro,0\n"));
    ASSERT_TRUE(korv::test::PhoneCallValue("ReDialMax", "1"));
    EnableRecords();
  }

  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    for (pid_t core : AlertcorePids())
      if (ReadFileBytes("/proc/" + std::to_string(core) + "/cmdline").find("alertcore") != std::string::npos)
        ::kill(-core, SIGKILL);
    svc_.reset();
    ModemLineTest::TearDown();
  }

  // The modem simulator with its transcript, then the service; waits until
  // the voice line reported its set-up to the service.
  void StartService(const std::string& transcript) {
    StartModem(transcript);
    if (HasFatalFailure()) return;
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(SmainHas("main loop start.", 1, std::chrono::seconds(60))) << SmainLog() << Log();
  }
  int Stop() {
    svc_->Kill(SIGTERM);
    auto st = svc_->Wait(60000);
    if (!st) {
      // A service that ends late is told with what it was still waiting
      // for, then given the rest of the wrapper's own stop bound.
      std::string ps;
      if (FILE* f = ::popen("ps -eo pid,ppid,stat,etime,args --forest", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
          if (std::strstr(line, Install().string().c_str()) || std::strstr(line, program_.string().c_str())) ps += line;
        ::pclose(f);
      }
      std::cerr << "service still running 60 s after SIGTERM:\n"
                << ps << SmainLog() << "\nline daemon:\n"
                << Log() << std::endl;
      st = svc_->Wait(120000);
    }
    return st ? st->ShellCode() : -1;
  }

  // dialcmd -ni 001/0001 (a net of the named group), or another target;
  // the message as mail file and, unless voice is false, as a voice file of
  // its own (VoiceOf) that the call plays; without it the net's own message.
  int Dialcmd(const std::string& message = "disk C: low", const std::string& target = "001/0001",
              bool voice = true, const std::vector<std::string>& more = {}) {
    const fs::path msg = Install() / "temp" / ("msg" + std::to_string(++requests_) + ".txt");
    korv::test::WriteFileBytes(msg, korv::codec::TextToCp932(message));
    std::vector<std::string> argv = {(program_ / "dialcmd").string(), "-ni", target, "-fm", msg.string()};
    if (voice) {
      const fs::path v = Install() / "temp" / ("msg" + std::to_string(requests_) + ".voi");
      korv::test::WriteFileBytes(v, VoiceOf(message));
      argv.insert(argv.end(), {"-v", v.string()});
    }
    argv.insert(argv.end(), more.begin(), more.end());
    korv::SpawnError err;
    auto cmd = korv::Process::Spawn(argv, {}, &err);
    if (!cmd) return -1;
    auto rc = cmd->Wait(30000);
    return rc ? rc->ShellCode() : -1;
  }
  // The voice data of a message: a second of samples no other voice holds.
  static std::string VoiceOf(const std::string& message) {
    std::string v;
    for (size_t i = 0; v.size() < 4000; ++i) v += static_cast<char>(0x40 + (message[i % message.size()] + i) % 0x3F);
    return v;
  }

  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(ReadFileBytes(p)); }
  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string MessageLog() const { return Read(Install() / "log" / "Message.log"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  bool SmainHas(const std::string& what, size_t times = 1,
                std::chrono::milliseconds wait = std::chrono::seconds(30)) const {
    return WaitFor([&] { return Count(SmainLog(), what) >= times; }, wait);
  }
  bool MessageHas(const std::string& what, std::chrono::milliseconds wait = std::chrono::seconds(60)) const {
    return WaitFor([&] { return MessageLog().find(what) != std::string::npos; }, wait);
  }
  std::vector<pid_t> AlertcorePids() const {
    return korv::test::StartedPids(SmainLog());
  }
  // The pid of the voice line's daemon, as the service started it.
  pid_t DaemonPid() const {
    std::smatch m;
    const std::string log = SmainLog();
    static const std::regex re("CreateProcess\\.ProcessID=(\\d+) is pa_number=1 ");
    return std::regex_search(log, m, re) ? static_cast<pid_t>(std::stoi(m[1])) : 0;
  }
  static size_t StoredEntries() {
    size_t n = 0;
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) ++n;
    return n;
  }
  void EnableRecords() {
    for (const char* kind : {"notify_Tel", "notify_Total"}) EXPECT_TRUE(korv::test::RecordsOn(kind));
  }
  std::vector<std::string> RecordLines(const std::string& kind) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      if (e.path().filename().string().rfind(kind + "_", 0) != 0) continue;
      const std::string text = Read(e.path());
      size_t b = 0;
      for (size_t f; (f = text.find("\r\n", b)) != std::string::npos; b = f + 2)
        if (f > b) out.push_back(text.substr(b, f - b));
    }
    return out;
  }
  int Dials() const { return static_cast<int>(Count(sim_.Log(), "! dial ")); }

  fs::path program_;
  std::unique_ptr<korv::Process> svc_;
  int requests_ = 0;
};

class MediaRoad : public Road {
 protected:
  // Net 0002 of group 001 holding the one item given.
  void Net(const std::string& item) {
    EXPECT_TRUE(korv::test::OwnGroupFile(
        Install() / "lib/group/group.001",
        "[Settings]\n[0001]\nVoice=voice\\message\\msg.voi\nReNotify=1\nCount=1\nEntry0=taro,0\n"
        "[0002]\nReNotify=1\nCount=1\nEntry0=" +
            item + "\n"));
  }
  // The service's own result lines for the one item: sent, then the
  // net's end; the entry leaves the stack.
  void ExpectSent(const std::string& medium) {
    EXPECT_TRUE(MessageHas(medium + "[taro]への通知が成功しました。")) << MessageLog() << SmainLog() << Log();
    EXPECT_TRUE(MessageHas("ネットの通知を終了しました。")) << MessageLog();
    EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
    EXPECT_TRUE(SmainHas("mrb_result=0")) << SmainLog();
    EXPECT_EQ(Count(MessageLog(), "失敗"), 0u) << MessageLog();
  }
  // The mail server of the settings (the service copies them into its own
  // folder at start): the SMTP sink.
  void MailServer(int port) {
    ASSERT_TRUE(korv::test::UseMailSink(Install(), port));
    ASSERT_TRUE(korv::test::MailSentAs(Install(), "agent@korvane.test"));
    ASSERT_TRUE(korv::test::UseOwnAddress(Install(), "127.0.0.1:" + std::to_string(korv::test::FreePort())));
  }
  // The service's result lines for a net item that is no user's.
  void ExpectItemSent(const std::string& line = "通知が成功しました。") {
    EXPECT_TRUE(MessageHas(line)) << MessageLog() << SmainLog() << Log();
    EXPECT_TRUE(MessageHas("ネットの通知を終了しました。")) << MessageLog();
    EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; })) << SmainLog();
    EXPECT_TRUE(SmainHas("mrb_result=0")) << SmainLog();
    EXPECT_EQ(Count(MessageLog(), "失敗"), 0u) << MessageLog();
  }
  void User(const std::string& lines) {
    EXPECT_TRUE(korv::test::OwnGroupFile(
        Install() / "lib/group/userlib.dat",
        "[taro]\nComment=当番\nTelephone1=0311112222\nTelephoneRepeat=1\nPassword=" + Cipher("1234") + "\n" + lines));
  }
};

}  // namespace ldtest

// The road fixture: an installation with korvanesvc, alertcore, the line
// daemon double (as the line daemon) and dialcmd copied in; starts the
// service, hands in requests and reads its logs and the daemons' logs.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvrecords/mrb.h"
#include "korvrecords/nrb.h"
#include "notifystacklib.h"

namespace roadtest {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

// Users of the net items: a telephone and a mail address.
constexpr const char* kUsers =
    "[taro]\nTelephone1=0311112222\nTelephoneRepeat=1\n"
    "[hanako]\nMailAddress1=hanako@example.com\n"
    "[ipuser]\nTelephone1=5001\nIsIPphone1=1\nTelephoneRepeat=1\n";

class Road : public korv::test::KorvTest {
 public:
  void SetUp() override {
    KorvTest::SetUp();
    program_ = Install() / "program";
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"dialcmd", "dialcmd"}};
    for (auto& [from, to] : files)
      fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "userlib.dat", kUsers));
    fs::create_directories(Install() / "temp");
  }

  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    for (pid_t core : AlertcorePids())
      if (ReadFileBytes("/proc/" + std::to_string(core) + "/cmdline").find("alertcore") != std::string::npos)
        ::kill(-core, SIGKILL);
    svc_.reset();
    KorvTest::TearDown();
  }

  fs::path Inst() const { return Install(); }
  // A product text file: CP932 with CR LF.
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  // Net 0001 of group 001 with its item lines and net settings.
  void WriteNet(const std::string& items, const std::string& groupSettings = "") {
    ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                                         "[Settings]\n" + groupSettings + "[0001]\n" + items));
  }

  // A keyword of the service configuration (registry Setting).
  void SetKeyword(const std::string& name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k), korv::reg::Status::Ok);
    k->SetString(name, value);
  }

  void AddVoicePort() {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Port\\1", k),
              korv::reg::Status::Ok);
    k->SetDword("ModemType", 0);
    k->SetDword("PortType", 2);
  }

  void StartNoWait(std::vector<std::pair<std::string, std::string>> env = {}) {
    korv::SpawnOptions opt;
    opt.env = std::move(env);
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
  }
  void Start(std::vector<std::pair<std::string, std::string>> env = {}) {
    korv::SpawnOptions opt;
    opt.env = std::move(env);
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(LogHas("main loop start.", ++starts_)) << SmainLog();
  }
  // kill -9 of the service process alone. The line daemon doubles it leaves
  // behind (a held one would wait for its hold) are ended too; the wrapper
  // ends once nothing of its service runs.
  void KillService(pid_t core) {
    ASSERT_EQ(::kill(core, SIGKILL), 0);
    ::kill(-core, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return ::kill(-core, 0) == -1; }, std::chrono::seconds(10)));
    ASSERT_TRUE(svc_->Wait(30000));
  }
  int Stop() {
    svc_->Kill(SIGTERM);
    auto st = svc_->Wait(60000);
    return st ? st->ShellCode() : -1;
  }

  // dialcmd -ni 001/0001 with a message file in the installation's temp folder.
  int Dialcmd(const std::string& message = "disk C: low") {
    const fs::path msg = Install() / "temp" / ("msg" + std::to_string(++requests_) + ".txt");
    korv::test::WriteFileBytes(msg, korv::codec::TextToCp932(message));
    korv::SpawnError err;
    auto cmd = korv::Process::Spawn(
        {(program_ / "dialcmd").string(), "-ni", "001/0001", "-fm", msg.string(), "-v", message}, {}, &err);
    if (!cmd) return -1;
    auto rc = cmd->Wait(30000);
    return rc ? rc->ShellCode() : -1;
  }

  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string MessageLog() const { return Read(Install() / "log" / "Message.log"); }
  std::string DaemonLog(int n) const {
    return ReadFileBytes(SysRoot() / "linedouble" / ("daemon" + std::to_string(n) + ".log"));
  }
  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(ReadFileBytes(p)); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  bool LogHas(const std::string& what, size_t times = 1, std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    return WaitFor([&] { return Count(SmainLog(), what) >= times; }, wait);
  }
  bool DaemonHas(int n, const std::string& what, size_t times = 1,
                 std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    return WaitFor([&] { return Count(DaemonLog(n), what) >= times; }, wait);
  }
  std::vector<pid_t> AlertcorePids() const {
    return korv::test::StartedPids(SmainLog());
  }
  // Entries in the stack store (read as the service reads it).
  static size_t StoredEntries() {
    size_t n = 0;
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) ++n;
    return n;
  }
  // Statistics records of the kind go to <install>/Record/<kind>_<date>.csv.
  void EnableRecords() {
    for (const char* kind : {"notify_Mail", "notify_Tel", "notify_Total"}) ASSERT_TRUE(korv::test::RecordsOn(kind));
  }
  // The statistics lines of a kind.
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

  fs::path program_;
  std::unique_ptr<korv::Process> svc_;
  size_t starts_ = 0;
  int requests_ = 0;
};

}  // namespace roadtest

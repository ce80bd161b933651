// A real notification service (korvanesvc with alertcore and the line-daemon
// double) on an installation made by korvinit create; requests come from the
// real dialcmd.
#pragma once
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "notifystacklib.h"

namespace korv::test {

// SetUp makes an installation with its own programs, Start runs the service in it, Later sends
// requests through dialcmd, and StoredBecomes watches the stack until they arrive. Tests write
// their group files before Start.
class ServiceRoad : public KorvTest {
 public:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(KorvinitCreate(Install()));
    ASSERT_TRUE(UseOwnAgentPort(Install()));
    program_ = Install() / "program";
    // korvinit's entries are links into the build: replaced, never written
    // through. The service is copied beside the double, since a program finds
    // its siblings in the folder it really lies in.
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"dialcmd", "dialcmd"}};
    for (const auto& [from, to] : files) {
      // The old entry must go first, because copy_file without an overwrite option fails when the
      // target exists.
      std::filesystem::remove(program_ / to);
      std::filesystem::copy_file(BuiltProgram(from), program_ / to);
    }
    std::filesystem::create_directories(Install() / "temp");
  }
  void TearDown() override {
    // A service still running, for instance after a failed assertion, is ended before the base
    // class tears down the installation it works in. After a normal Stop this does nothing.
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }

  static void WriteCp932(const std::filesystem::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      // Line ends are widened while the text is still UTF-8, where a newline byte is never part of
      // a longer character. "a\n" becomes "a\r\n" before the conversion to CP932.
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    std::filesystem::create_directories(p.parent_path());
    WriteFileBytes(p, codec::TextToCp932(crlf));
  }
  // The test's own group file, in the editor's and the service's folders.
  void WriteGroup(const std::string& id, const std::string& utf8) {
    ASSERT_TRUE(OwnGroupFile(Install() / "lib/group" / ("group." + id), utf8));
    ASSERT_TRUE(ServiceCopyOf(Install(), "lib/group/group." + id));
  }
  void Start(const std::string& group = "001", std::vector<std::pair<std::string, std::string>> env = {}) {
    SpawnOptions opt;
    opt.env = std::move(env);
    opt.stdoutSpec = StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    SpawnError err;
    svc_ = Process::Spawn({(program_ / "korvanesvc").string(), group}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    // The log is searched from its beginning, so a second Start must wait for a second start line.
    // Waiting for one would succeed at once on the line of the first run.
    const size_t starts = ++starts_;
    ASSERT_TRUE(WaitFor([&] { return Count(SmainLog(), "main loop start.") >= starts; }, std::chrono::seconds(60)))
        << SmainLog();
  }
  // Needs a Start that succeeded, since svc_ is used unchecked. The answer is the service's exit
  // code, or -1 when the wait gives no status.
  int Stop() {
    svc_->Kill(SIGTERM);
    auto st = svc_->Wait(60000);
    return st ? st->ShellCode() : -1;
  }
  static int Run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    SpawnOptions opt;
    std::filesystem::path capture;
    if (out) {
      // The process ID keeps test processes running at the same time from sharing a capture file.
      // Calls within one process reuse the name, so they must not overlap.
      capture = std::filesystem::temp_directory_path() / ("run." + std::to_string(::getpid()) + ".out");
      opt.stdoutSpec = StdioSpec::ToFile(capture, false);
      opt.stderrSpec = StdioSpec::ToFile(capture, true);
    }
    SpawnError err;
    auto p = Process::Spawn(argv, opt, &err);
    // -1 stands both for a program that could not be spawned and for one that gave no exit status.
    // In the first case *out is left as it was.
    if (!p) return -1;
    auto rc = p->Wait(30000);
    if (out) {
      *out = ReadFileBytes(capture);
      std::filesystem::remove(capture);
    }
    return rc ? rc->ShellCode() : -1;
  }
  // dialcmd with a request that waits ten minutes in the stack.
  int Later(std::vector<std::string> args) {
    std::vector<std::string> argv{(program_ / "dialcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-nt", "after10min"});
    return Run(argv);
  }
  // Reads the stack store directly in the test process. The walk comes in entry-ID order, so the
  // numbers are sorted to make the result comparable.
  static std::vector<int> Stored() {
    std::vector<int> out;
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) out.push_back(r.Number);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The whole list must match, so an unexpected extra entry also keeps this waiting until it
  // fails. The wanted numbers must be given in ascending order.
  bool StoredBecomes(const std::vector<int>& want) {
    return WaitFor([&] { return Stored() == want; }, std::chrono::seconds(60));
  }
  std::string SmainLog() const { return codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smain.log")); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::filesystem::path program_;
  std::unique_ptr<Process> svc_;
  size_t starts_ = 0;
};

}  // namespace korv::test

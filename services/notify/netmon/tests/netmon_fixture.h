// Shared set-up of the tests: a fresh installation with a service state,
// the service INI file, CP932 files, a receiver for the command queue and
// readers of what the stack store and the logs hold.
#pragma once
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "cmdqueue.h"
#include "korv/codec.h"
#include "korv/pipe.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korvnotify/belconf.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"
#include "logcore.h"
#include "notifystacklib.h"
#include "regreadlib.h"
#include "korvnotify/teststate.h"

namespace netmontest {

namespace fs = std::filesystem;
using namespace korv::notify;
using Args = std::vector<std::string>;

// Takes what the service queues through cmdqueue and answers "queued".
class QueueReceiver {
 public:
  // The thread starts only when the pipe could be created. Without it nothing ever reaches got_
  // and Take waits its full time, so Ok() is worth asserting first.
  QueueReceiver() {
    server_ = korv::PipeServer::Create(korv::cmdqueue::kPipeName, korv::cmdqueue::kMaxRecord);
    if (server_) thread_ = std::thread([this] { Run(); });
  }
  // stop_ is set before the join, which then waits for the current pass of Run to end. The join
  // comes before the members go, because Run uses them.
  ~QueueReceiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Ok() const { return server_ != nullptr; }
  // n counts all commands since construction, not new ones, because got_ is never emptied: after
  // Take(1), the next command needs Take(2). When ten seconds pass first, the shorter list is
  // returned, so callers check its size.
  std::vector<korv::cmdqueue::Command> Take(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  void Run() {
    while (!stop_) {
      // The wait is bounded so that the loop gets back to stop_ even when nobody connects.
      auto conn = server_->Accept(100);
      if (!conn) continue;
      std::string buf(korv::cmdqueue::kMaxRecord, '\0');
      size_t n = 0;
      if (conn->Recv(buf.data(), buf.size(), &n, 5000) != korv::PipeStatus::Ok) continue;
      auto cmd = korv::cmdqueue::DecodeRequest(std::string_view(buf.data(), n));
      // A request that cannot be decoded is still answered, with false, but not recorded. The
      // answer goes out before the command is stored, so a sender may have its answer while got_
      // still lacks the command; Take's wait covers that gap.
      auto ans = korv::cmdqueue::EncodeAnswer(cmd.has_value());
      conn->Send(ans.data(), ans.size(), 1000);
      if (cmd) {
        std::lock_guard lk(mu_);
        got_.push_back(*cmd);
        cv_.notify_all();
      }
    }
  }
  std::unique_ptr<korv::PipeServer> server_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Guards got_, which Run fills on its own thread while the test reads it.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<korv::cmdqueue::Command> got_;
};

// Gives each test its own DmState over a fresh installation. A derived class calls this SetUp
// before its own steps and this TearDown after them, since st exists only in between.
class NetmonFixture : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    st = korv::notify::test::MakeServiceState();
    std::snprintf(st->dm_instpath, sizeof st->dm_instpath, "%s", Install().c_str());
    std::snprintf(st->dm_hostname, sizeof st->dm_hostname, "testhost");
    fs::create_directories(Install() / "service");
    korv::profile::WriteString((Install() / "service/korvnstk.ini").string(), "ROOTINDEX", "Sequence", "100");
    korv::profile::WriteString((Install() / "service/korvnstk.ini").string(), "ROOTINDEX", "FormatType", "2");
    fs::create_directories(Temp());
    fs::create_directories(Install() / "service/lib/group");
    fs::create_directories(Install() / "service/lib/NetMon");
    char buf[1024] = {};
    ASSERT_TRUE(KORGetServiceIniPathName(buf, sizeof buf));
    serviceIni = buf;
    fs::create_directories(fs::path(serviceIni).parent_path());
  }
  void TearDown() override {
    // Chains and logs are reached through st, so they are emptied and closed before st is reset.
    for (KorvChain* c : {&st->dm_stack, &st->dm_restack, &st->dm_nonotify, &st->dm_linewait, &st->dm_timespec})
      ClearChain(c);
    if (st->dm_log) LogClose(st->dm_log);
    if (st->dm_msglog) LogClose(st->dm_msglog);
    st.reset();
    KorvTest::TearDown();
  }

  fs::path Temp() const { return Install() / "temp"; }

  // A failed assertion here leaves only this helper; the test is marked failed but runs on.
  void SetIni(const std::string& section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(korv::profile::WriteString(serviceIni, section, key, value));
  }

  // A text file as the product stores it: CP932 with CR LF.
  static void WriteCp932(const fs::path& p, std::string_view utf8Lines) {
    std::string crlf;
    for (char c : utf8Lines) {
      // "a\nb" becomes "a\r\nb". Input must have bare line feeds, since an existing CR would be
      // doubled.
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }

  // A log not yet written reads as empty, so checks that a message is absent work too.
  std::string LogText(const char* kind, const char* file) const {
    fs::path p = korv::logcore::LogFilePath(kind, file);
    if (!fs::exists(p)) return {};
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p));
  }
  std::string DebugLog() const { return LogText("System", "smain.log"); }
  std::string MessageLog() const { return LogText("Message", "message.log"); }

  // The arguments must fit the conversions in message n, which the compiler cannot check here;
  // strings go in as c_str(). Text beyond 4095 bytes is cut.
  static std::string Msg(int n, ...) {
    std::string fmt = MessageText(n);
    char buf[4096];
    va_list ap;
    va_start(ap, n);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(buf, sizeof buf, fmt.c_str(), ap);
#pragma GCC diagnostic pop
    va_end(ap);
    return buf;
  }
  bool HasMessage(const std::string& text) const { return MessageLog().find(text) != std::string::npos; }
  size_t CountInLog(const std::string& log, const std::string& what) const {
    size_t n = 0;
    // Moving on by one character counts overlapping hits as well: "aa" is found twice in "aaa".
    for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
  }

  // ChainNext is given no position, so walks over the same chain must not be nested. The pointers
  // stay the chain's and end with its entries.
  std::vector<NSTK*> Chain() const {
    std::vector<NSTK*> out;
    for (auto* e = static_cast<NSTK*>(ChainFirst(&st->dm_stack)); e;
         e = static_cast<NSTK*>(ChainNext(&st->dm_stack)))
      out.push_back(e);
    return out;
  }
  // A failed lookup marks the test failed but still returns d, as a function with a result cannot
  // use ASSERT.
  static KorNotifyDirect Direct(const NSTK* e) {
    KorNotifyDirect d{};
    EXPECT_TRUE(KORGetNotifyDirectNumber(e->NSTKID, &d)) << e->NSTKID;
    return d;
  }
  static KorNotifyContents Contents(const NSTK* e) {
    KorNotifyContents c{};
    EXPECT_TRUE(KORGetNotifyAddInfo(e->NSTKID, &c)) << e->NSTKID;
    return c;
  }
  // strnlen stops at the field's end, so a completely filled field without a terminator is read
  // correctly.
  static std::string Str(const char* f, size_t n) { return korv::codec::TextFromCp932(std::string(f, strnlen(f, n))); }
  template <size_t N, size_t L>
  static std::string Str(const korv::records::TextField<N, L>& f, size_t) { return korv::records::FieldText(f); }
// Works for char arrays and TextField alike; a plain pointer would give the wrong size.
#define NM_STR(field) Str(field, sizeof field)

  // A copy of the recording program under another name.
  std::string InstallRecorder(const fs::path& folder, const std::string& name) const {
    fs::create_directories(folder);
    fs::path to = folder / name;
    fs::copy_file(korv::test::BuiltProgram("notifynetmon_recorder"), to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return to.string();
  }
  std::vector<Args> Records(const std::string& file) const {
    std::vector<Args> out;
    std::ifstream f(file);
    Args cur;
    std::string line;
    while (std::getline(f, line)) {
      // A record counts only once its end line is there. Lines a, b, --end--, c give the single
      // record {a, b}, so one still being written is left out.
      if (line == "--end--") {
        out.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(line);
      }
    }
    return out;
  }

  std::unique_ptr<DmState> st;
  std::string serviceIni;
};

}  // namespace netmontest

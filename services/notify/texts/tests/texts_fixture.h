// Shared pieces of the tests: a fresh installation per test with a service
// state, the service INI file, CP932 files, a stand-in for the command
// queue's receiver and the argument records of the recording program.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmdqueue.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/pipe.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korvnotify/state.h"
#include "regreadlib.h"

namespace korv::notify::testing {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Receives what the service queues through cmdqueue, answering "queued".
class QueueCapture {
 public:
  explicit QueueCapture(bool accept = true) : accept_(accept) {
    server_ = korv::PipeServer::Create(korv::cmdqueue::kPipeName, korv::cmdqueue::kMaxRecord);
    if (!server_) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~QueueCapture() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Ok() const { return server_ != nullptr; }
  // Waits until n commands came (bounded); all received so far.
  std::vector<korv::cmdqueue::Command> Take(size_t n, std::chrono::milliseconds limit =
                                                           std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  void Run() {
    while (!stop_) {
      auto conn = server_->Accept(100);
      if (!conn) continue;
      std::string buf(korv::cmdqueue::kMaxRecord, '\0');
      size_t n = 0;
      if (conn->Recv(buf.data(), buf.size(), &n, 5000) != korv::PipeStatus::Ok) continue;
      auto cmd = korv::cmdqueue::DecodeRequest(std::string_view(buf.data(), n));
      auto ans = korv::cmdqueue::EncodeAnswer(accept_ && cmd.has_value());
      conn->Send(ans.data(), ans.size(), 1000);
      if (cmd) {
        std::lock_guard lk(mu_);
        got_.push_back(*cmd);
        cv_.notify_all();
      }
    }
  }
  bool accept_;
  std::unique_ptr<korv::PipeServer> server_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<korv::cmdqueue::Command> got_;
};

class TextsTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    inst = Install().string();
    std::snprintf(st.dm_instpath, sizeof st.dm_instpath, "%s", inst.c_str());
    std::snprintf(st.dm_groupid, sizeof st.dm_groupid, "001");
    std::snprintf(st.dm_hostname, sizeof st.dm_hostname, "testhost");
    char buf[1024] = {};
    ASSERT_TRUE(KORGetServiceIniPathName(buf, sizeof buf));
    serviceIni = buf;
    fs::create_directories(fs::path(serviceIni).parent_path());
    fs::create_directories(Install() / "temp");
    fs::create_directories(Install() / "data/Template");
    recordFile = (inst_->Base() / "argv.txt").string();
    ::setenv("KORV_RECORD_ARGV", recordFile.c_str(), 1);
    ::unsetenv("KORV_RECORD_EXIT");
  }

  void SetIni(const std::string& section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(korv::profile::WriteString(serviceIni, section, key, value));
  }

  // Writes UTF-8 text as CP932 bytes (as the product's files are stored).
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    fs::create_directories(p.parent_path());
    std::string bytes;
    ASSERT_TRUE(korv::codec::TryFromUtf8(utf8, korv::codec::Codepage::Cp932, bytes)) << utf8;
    korv::test::WriteFileBytes(p, bytes);
  }
  static std::string ReadCp932(const fs::path& p) {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p));
  }

  // The argument vectors the recording program has written so far.
  std::vector<Args> Records() const {
    std::vector<Args> out;
    std::ifstream f(recordFile);
    Args cur;
    std::string line;
    while (std::getline(f, line)) {
      if (line == "--end--") {
        out.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(line);
      }
    }
    return out;
  }
  std::vector<Args> WaitRecords(size_t n) const {
    korv::test::WaitFor([&] { return Records().size() >= n; });
    return Records();
  }

  // A copy of the recording program under another name in a folder.
  std::string InstallRecorder(const fs::path& folder, const std::string& name) const {
    fs::create_directories(folder);
    fs::path to = folder / name;
    fs::copy_file(korv::test::BuiltProgram("notifytexts_recorder"), to,
                  fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return to.string();
  }

  // Files of a folder whose names begin with prefix.
  static std::vector<fs::path> FilesWithPrefix(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
  }

  DmState st;
  std::string inst;
  std::string serviceIni;
  std::string recordFile;
};

}  // namespace korv::notify::testing

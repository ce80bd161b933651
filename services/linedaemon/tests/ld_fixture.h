// The fixture of the line daemon's process tests: a fresh installation,
// the service's side of the request pipe played by the test, and the real
// linedaemon program started on it.
#pragma once
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvrecords/mrb.h"
#include "logcore.h"
#include "regreadlib.h"

namespace ldtest {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

inline std::string MrbText(const KorvMrb& m) {
  return korv::records::FieldText(m.mrb_text.text);
}

class LineDaemonTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    if (!createStop_) return;
    stop_ = KOROpenEvent("KorvaneServiceStopEvent", 1);
    ASSERT_GE(stop_, 0);
  }
  void TearDown() override {
    if (proc_ && proc_->IsRunning()) {
      proc_->Kill(SIGKILL);
      proc_->Wait(5000);
    }
    proc_.reset();
    if (pipe_ >= 0) KORClosePipe(pipe_);
    if (stop_ >= 0) KORCloseEvent(stop_);
    KorvTest::TearDown();
  }

 public:
  // A value of the product root's tree (path below the root).
  static void SetString(const std::string& key, const std::string& name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
    k->SetString(name, value);
  }
  static void SetDword(const std::string& key, const std::string& name, uint32_t value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
    k->SetDword(name, value);
  }
  // A keyword of the service configuration.
  static void Keyword(const std::string& name, const std::string& value, bool config = true) {
    SetString(config ? "Config" : "Setting", name, value);
  }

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

 protected:
  // Starts the daemon on its pipe; waits for its first block (type 24).
  void Start(const std::string& port = "NO_MODEM", int number = 1, bool readSetup = true,
             std::vector<std::pair<std::string, std::string>> env = {}) {
    number_ = number;
    ASSERT_NE(KORWriteServiceIniFile(), 0);
    const std::string name = "korvane_tel_modemd" + std::to_string(number) + "_in";
    const char* step = nullptr;
    pipe_ = KORCreatePipe(name.c_str(), KORV_MRB_SIZE, 0, &step);
    ASSERT_GE(pipe_, 0) << (step ? step : "");
    korv::SpawnOptions opt;
    opt.env = std::move(env);
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "daemon.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "daemon.out", true);
    korv::SpawnError err;
    proc_ = korv::Process::Spawn(
        {BuiltProgram("linedaemon").string(), "001", port, std::to_string(number), "1"}, opt, &err);
    ASSERT_TRUE(proc_) << err.Message();
    if (!readSetup) return;
    KorvMrb m{};
    ASSERT_TRUE(Read(m, 60000)) << Log();
    ASSERT_EQ(m.mrb_type, KORV_MRB_SETUP) << Log();
    ASSERT_EQ(m.mrb_rcode, 0) << MrbText(m) << Log();
  }

  // One block from the daemon within ms; false on time-out or failure.
  bool Read(KorvMrb& m, long ms = 10000) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(pipe_, &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    if (KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) != 1) return false;
    return KOR_SIM_READ(pipe_, &m, KORV_MRB_SIZE) == KORV_MRB_SIZE;
  }
  bool Write(const KorvMrb& m) { return KOR_SIM_WRITE(pipe_, &m, KORV_MRB_SIZE) == KORV_MRB_SIZE; }
  // The count echo the service writes after each result of a daemon with a line.
  bool Echo(KorvMrb m, int count = 0) {
    m.mrb_nstkrealcnt = count;
    return Write(m);
  }
  // No block arrives within ms.
  bool Quiet(long ms) {
    KorvMrb m{};
    return !Read(m, ms);
  }

  std::string Log() const {
    return korv::codec::TextFromCp932(
        ReadFileBytes(korv::logcore::LogFilePath("System", "smodem" + std::to_string(number_) + ".log")));
  }
  bool LogHas(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, wait);
  }
  // The exit code of the daemon within ms, -1 when it still runs.
  int ExitCode(uint32_t ms = 30000) {
    auto st = proc_->Wait(ms);
    return st ? st->ShellCode() : -1;
  }
  void SetStop() { KORSetEvent(stop_); }

  bool createStop_ = true;
  int stop_ = -1;
  int pipe_ = -1;
  int number_ = 1;
  std::unique_ptr<korv::Process> proc_;
};

// A zeroed block of a type.
inline KorvMrb Block(int type) {
  KorvMrb m{};
  m.mrb_type = type;
  return m;
}

}  // namespace ldtest

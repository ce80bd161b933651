// The contact-input monitor's test installation: its registry settings,
// the unit list and unit files, a command that records its arguments, the
// stop event, and the program's logs, state file and records.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"

namespace contacttest {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

class ContactTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    lib_ = Install() / "service" / "lib" / "inputchk";
    fs::create_directories(lib_);
    ASSERT_TRUE(korv::test::RecordsOn("Input"));
    // The command of the unit files: appends its arguments as one line.
    recorder_ = Install() / "rec.sh";
    korv::test::WriteFileBytes(recorder_, "#!/bin/sh\necho \"$*\" >> \"" + (Install() / "ran.txt").string() + "\"\n");
    ::chmod(recorder_.c_str(), 0755);
    stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
    ASSERT_TRUE(stop_);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Kill(SIGKILL);
    svc_.reset();
    stop_.reset();
    KorvTest::TearDown();
  }

  static void SetDword(const std::string& sub, const std::string& name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, v);
  }
  static void SetString(const std::string& sub, const std::string& name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  // A product text file: CP932 with CR LF.
  static void WriteText(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  // rincn.dat from (section, file, type) rows and the unit files' texts.
  void WriteUnits(const std::vector<std::tuple<std::string, std::string, int>>& rows,
                  const std::map<std::string, std::string>& files) {
    std::string list;
    for (const auto& [sec, file, type] : rows)
      list += "[" + sec + "]\nFileName=" + file + "\nType=" + std::to_string(type) + "\n";
    WriteText(lib_ / "rincn.dat", list);
    for (const auto& [name, text] : files) WriteText(lib_ / name, text);
  }
  // Command sections: "<section>\nCount=1\nCommand1=<recorder> <words>".
  std::string Cmd(const std::string& section, const std::string& words, const std::string& extra = "") const {
    return "[" + section + "]\nCount=1\nCommand1=" + recorder_.string() + " " + words + "\n" + extra;
  }

  // prefix: a command that runs it elsewhere (a network namespace).
  void Start(const std::vector<std::string>& prefix = {}) {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    std::vector<std::string> argv = prefix;
    argv.push_back(korv::test::BuiltProgram("contactmonsvc").string());
    svc_ = korv::Process::Spawn(argv, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(WaitFor([&] { return Has(OpLog(), "901-I"); }, std::chrono::seconds(30))) << DebugLog();
  }
  // Sets the stop event; the exit code (-1 when it did not end in time).
  int Stop(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    stop_->Set();
    auto st = svc_->Wait(static_cast<uint32_t>(bound.count()));
    return st ? st->ShellCode() : -1;
  }

  static std::string Read(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  static bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::string OpLog() const { return Read(korv::logcore::LogFilePath("Varazu")); }
  std::string DebugLog() const { return Read(korv::logcore::LogFilePath("System", "rindebug.log")); }
  std::string Ran() const { return Read(Install() / "ran.txt"); }
  std::string StateFile() const { return Read(Install() / "log" / "input.dat"); }
  // The "Input" record lines without their date and time.
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      const std::string text = Read(e.path());
      size_t b = 0;
      for (size_t f; (f = text.find("\r\n", b)) != std::string::npos; b = f + 2)
        if (f - b > 20) out.push_back(text.substr(b + 20, f - b - 20));
    }
    return out;
  }
  bool WaitHas(const std::function<std::string()>& text, const std::string& what, size_t times = 1,
               std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return WaitFor([&] { return Count(text(), what) >= times; }, wait);
  }

  fs::path lib_, recorder_;
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> svc_;
};

}  // namespace contacttest

// The road of a monitor's edited groups: an installation korvinit made, the
// real service tree started from it in a network namespace of the test's
// own, and an SMTP sink on the installation's mail server port whose mails
// are read with Python's email package. Header only: its users link
// korvmailpeers, korvdevsim and the class library.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korvdat.h"

namespace korv::test {

struct RoadMail {
  std::string to, subject, body;
  std::vector<std::string> attachments;  // file names
  std::filesystem::path eml;
};

class MonitorTreeRoad : public ::testing::Test {
 protected:
  // The mail server of korvinit's first-run settings.
  static constexpr int kInstalledSmtpPort = 2525;

  void SetUp() override {
    if (!devsim::EnterPrivateNetns()) GTEST_SKIP() << "no private network namespace here";
    inst_ = std::make_unique<TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(KorvinitCreate(inst_->Install()));
    TKorvRegDat::Reset();
    sink_ = SmtpSink::StartOnPort(inst_->Base() / "sink", kInstalledSmtpPort);
    ASSERT_TRUE(sink_);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    sink_.reset();
    TKorvRegDat::Reset();
    inst_.reset();
  }

  const std::filesystem::path& Install() const { return inst_->Install(); }
  // Beside the installation: watched files, folders and markers of the test.
  const std::filesystem::path& Base() const { return inst_->Base(); }
  std::string Log(const std::string& name) const {
    std::error_code ec;
    const std::filesystem::path p = Install() / "log" / name;
    return std::filesystem::exists(p, ec) ? codec::Cp932ToUtf8(ReadFileBytes(p)) : std::string();
  }
  // Every log of the installation, each under its name.
  std::string Logs() const {
    std::string out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Install() / "log", ec))
      if (e.is_regular_file())
        out += "== " + e.path().filename().string() + "\n" + codec::Cp932ToUtf8(ReadFileBytes(e.path()));
    return out;
  }
  void StartService() {
    SpawnOptions opt;
    opt.stdoutSpec = StdioSpec::ToFile(Base() / "svc.out", true);
    opt.stderrSpec = StdioSpec::ToFile(Base() / "svc.out", true);
    SpawnError err;
    svc_ = Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; },
                        std::chrono::seconds(180)))
        << Log("smain.log");
  }

  // Every mail the sink holds, each read once, in arrival order.
  const std::vector<RoadMail>& Mails() {
    for (const std::filesystem::path& eml : sink_->Messages(0, 0)) {
      if (read_.count(eml.string())) continue;
      RoadMail m;
      m.eml = eml;
      for (const std::string& line : PyReadMail(eml)) {
        if (line.rfind("H To: ", 0) == 0) m.to = line.substr(6);
        if (line.rfind("H Subject: ", 0) == 0) m.subject = line.substr(11);
        if (line.rfind("B ", 0) == 0) m.body += line.substr(2) + "\n";
        if (line.rfind("A ", 0) == 0) m.attachments.push_back(line.substr(2, line.rfind(' ') - 2));
      }
      read_[eml.string()] = true;
      mails_.push_back(std::move(m));
    }
    return mails_;
  }
  std::vector<RoadMail> MailsTo(const std::string& to) {
    std::vector<RoadMail> out;
    for (const RoadMail& m : Mails())
      if (m.to.find(to) != std::string::npos) out.push_back(m);
    return out;
  }
  // The mails whose subject begins with the text.
  std::vector<RoadMail> MailsAbout(const std::string& subject) {
    std::vector<RoadMail> out;
    for (const RoadMail& m : Mails())
      if (m.subject.rfind(subject, 0) == 0) out.push_back(m);
    return out;
  }
  bool MailedTo(const std::string& to, size_t n = 1) {
    return WaitFor([&] { return MailsTo(to).size() >= n; }, std::chrono::seconds(120));
  }
  bool MailedAbout(const std::string& subject) {
    return WaitFor([&] { return !MailsAbout(subject).empty(); }, std::chrono::seconds(120));
  }
  std::string MailList() {
    std::string out;
    for (const RoadMail& m : Mails()) out += "to=[" + m.to + "] subject=[" + m.subject + "]\n";
    return out;
  }
  // A product text file (a message text the operator chose): CP932, CR LF.
  static void WriteCp932(const std::filesystem::path& p, const std::string& utf8) {
    std::string out;
    for (char c : codec::Utf8ToCp932(utf8)) {
      if (c == '\n') out += '\r';
      out += c;
    }
    WriteFileBytes(p, out);
  }

  std::unique_ptr<TempInstallation> inst_;
  std::unique_ptr<SmtpSink> sink_;
  std::unique_ptr<Process> svc_;

 private:
  std::map<std::string, bool> read_;
  std::vector<RoadMail> mails_;
};

}  // namespace korv::test

// A road test on an installation korvinit made, acted on by the real
// service tree (korvanesvc starting alertcore, the line daemon and the
// monitors) in a network namespace of the test's own, with an SMTP sink on
// the installation's mail server port whose mails are read with Python's
// email package. Header only: its users link korvmailpeers, korvdevsim
// and the class library.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "cascdat.h"
#include "korv/test/mailpeers.h"
#include "korvdat.h"

namespace korv::test {

// The mail server of korvinit's first-run settings.
inline constexpr int kInstalledSmtpPort = 2525;

struct SinkMail {
  std::string subject, body;
  std::vector<std::string> recipients;  // RCPT TO of the envelope
};

class InstalledTreeTest : public ::testing::Test {
 protected:
  using Path = std::filesystem::path;

  void SetUp() override {
    if (!devsim::EnterPrivateNetns()) GTEST_SKIP() << "no private network namespace here";
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    TKorvRegDat::Reset();
    sink_ = korv::test::SmtpSink::StartOnPort(inst_->Base() / "sink", kInstalledSmtpPort);
    ASSERT_TRUE(sink_);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    sink_.reset();
    TKorvRegDat::Reset();
    inst_.reset();
  }
  const Path& Install() const { return inst_->Install(); }
  std::string Log(const std::string& name) const {
    std::error_code ec;
    const Path p = Install() / "log" / name;
    return std::filesystem::exists(p, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  // The named logs of the log folder, each behind its name, for a failure's message.
  std::string Logs(const std::vector<std::string>& names) const {
    std::string out;
    for (const std::string& n : names) out += "== " + n + "\n" + Log(n);
    return out;
  }
  void StartService() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(korv::test::WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; },
                                    std::chrono::seconds(180)))
        << Log("smain.log");
  }
  // The first n mails of the sink (fewer when they do not come in time).
  std::vector<SinkMail> Mails(size_t n, int timeoutMs = 120000) const {
    std::vector<SinkMail> out;
    for (const Path& eml : sink_->Messages(n, timeoutMs)) {
      SinkMail m;
      for (const std::string& line : korv::test::PyReadMail(eml)) {
        if (line.rfind("H Subject: ", 0) == 0) m.subject = line.substr(11);
        if (line.rfind("B ", 0) == 0) m.body += line.substr(2) + "\n";
      }
      Path env = eml;
      env.replace_extension(".env");
      std::ifstream in(env);
      std::string line;
      for (bool first = true; std::getline(in, line); first = false)
        if (!first && !line.empty()) m.recipients.push_back(line);
      out.push_back(std::move(m));
    }
    return out;
  }
  // A group's own mail address on these roads.
  static std::string Address(const std::string& id) { return "ops-" + id + "@example.test"; }
  // The bodies of the mails to one group's address.
  static std::vector<std::string> BodiesTo(const std::vector<SinkMail>& mails, const std::string& id) {
    std::vector<std::string> out;
    for (const SinkMail& m : mails)
      if (m.recipients == std::vector<std::string>{Address(id)}) out.push_back(m.body);
    return out;
  }
  static std::unique_ptr<TKorvMonSchedule> ClosedOn(korv::DayType type) {
    auto s = std::make_unique<TKorvMonSchedule>();
    for (int h = 0; h < kScheduleHours; ++h) s->Set(h, type, true);
    return s;
  }
  static std::unique_ptr<TKorvMonSchedule> ClosedAllDay() {
    auto s = std::make_unique<TKorvMonSchedule>();
    for (int h = 0; h < kScheduleHours; ++h)
      for (korv::DayType t : {korv::DayType::WorkingDay, korv::DayType::DayOff}) s->Set(h, t, true);
    return s;
  }
  static std::unique_ptr<TKorvCalender> EveryDay(bool off) {
    auto c = std::make_unique<TKorvCalender>();
    c->WeekDayOff.fill(off);
    return c;
  }
  // A group's own calendar with every weekday off or every weekday working,
  // under its own schedule that leaves the hours of days off unwatched.
  template <typename Group>
  static void OwnDays(Group& g, bool off) {
    g.CalendarType = 1;
    g.Calendar = EveryDay(off);
    g.ScheduleType = 1;
    g.Schedule = ClosedOn(korv::DayType::DayOff);
  }
  static void Append(const Path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::app | std::ios::binary);
    out << bytes;
  }
  static std::string Cp932Lines(const std::string& utf8) {
    std::string out;
    for (char c : korv::codec::TextToCp932(utf8)) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> svc_;
};

}  // namespace korv::test

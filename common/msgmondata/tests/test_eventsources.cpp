// The event sources of each log, read from journal files that the real
// systemd-journal-remote made out of export-format text, through
// KORVANE_JOURNAL_DIR as the message monitor reads them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "Kormsgmon.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRemote = "/lib/systemd/systemd-journal-remote";

std::string Entry(uint64_t usec, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string e = "__REALTIME_TIMESTAMP=" + std::to_string(usec) + "\n__MONOTONIC_TIMESTAMP=" +
                  std::to_string(usec % 1000000000) + "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n";
  for (const auto& [k, v] : fields) e += k + "=" + v + "\n";
  return e + "\n";
}

class EventSources : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    if (!fs::exists(kRemote)) GTEST_SKIP() << "systemd-journal-remote is not installed";
    dir_ = Install() / "journal";
    fs::create_directories(dir_);
    ::setenv("KORVANE_JOURNAL_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KORVANE_JOURNAL_DIR");
    KorvTest::TearDown();
  }
  void WriteJournal(const std::string& name, const std::string& exportText) {
    const fs::path in = Install() / (name + ".export");
    korv::test::WriteFileBytes(in, exportText);
    korv::SpawnOptions opt;
    opt.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn({kRemote, "--output=" + (dir_ / (name + ".journal")).string(), in.string()}, opt);
    ASSERT_TRUE(p);
    auto st = p->Wait(20000);
    ASSERT_TRUE(st && st->ShellCode() == 0);
  }
  fs::path dir_;
};

std::vector<std::string> Names(const TKorvEventSourceList& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s->SourceName);
  return out;
}

TEST_F(EventSources, EachLogListsItsDistinctSourcesSorted) {
  const uint64_t t = 1700000000000000ull;
  std::string text;
  text += Entry(t + 1, {{"MESSAGE", "x"}, {"SYSLOG_FACILITY", "3"}, {"SYSLOG_IDENTIFIER", "systemd"}});
  text += Entry(t + 2, {{"MESSAGE", "x"}, {"_TRANSPORT", "kernel"}, {"SYSLOG_IDENTIFIER", "kernel"}});
  text += Entry(t + 3, {{"MESSAGE", "x"}, {"SYSLOG_FACILITY", "10"}, {"SYSLOG_IDENTIFIER", "sshd"}});
  text += Entry(t + 4, {{"MESSAGE", "x"}, {"_TRANSPORT", "audit"}, {"_COMM", "auditd"}});
  text += Entry(t + 5, {{"MESSAGE", "x"}, {"SYSLOG_FACILITY", "1"}, {"SYSLOG_IDENTIFIER", "myapp"}});
  // No SYSLOG_IDENTIFIER: its command name.
  text += Entry(t + 6, {{"MESSAGE", "x"}, {"_COMM", "backupd"}});
  text += Entry(t + 7, {{"MESSAGE", "x"}, {"SYSLOG_FACILITY", "1"}, {"SYSLOG_IDENTIFIER", "myapp"}});
  text += Entry(t + 8, {{"MESSAGE", "x"}, {"SYSLOG_FACILITY", "3"}, {"SYSLOG_IDENTIFIER", "cron"}});
  WriteJournal("one", text);
  TKorvEventLog log;
  log.LoadEventSources();
  EXPECT_EQ(Names(log.System), (std::vector<std::string>{"cron", "kernel", "systemd"}));
  EXPECT_EQ(Names(log.Security), (std::vector<std::string>{"auditd", "sshd"}));
  EXPECT_EQ(Names(log.Application), (std::vector<std::string>{"backupd", "myapp"}));
  // Loading again gives the same lists, not doubled ones.
  log.LoadEventSources();
  EXPECT_EQ(Names(log.Application), (std::vector<std::string>{"backupd", "myapp"}));
  EXPECT_EQ(&log.ListOf("Security"), &log.Security);
  EXPECT_EQ(&log.ListOf(""), &log.System);
}

TEST_F(EventSources, UnreadableJournalFailsWithTheKeyMessage) {
  ::setenv("KORVANE_JOURNAL_DIR", (Install() / "missing").c_str(), 1);
  TKorvEventSourceList list("SYSTEM\\CurrentControlSet\\Services\\EventLog\\System", "System");
  try {
    list.LoadEventSources();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()),
              "レジストリキーSYSTEM\\CurrentControlSet\\Services\\EventLog\\Systemが開けません");
  }
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace

// eventlib against a real systemd-journald, private to the test (its own
// mount namespace with a tmpfs over /run), read back with journalctl.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs argv beside a private journald; the journal's JSON lines.
std::vector<std::string> WithJournal(const fs::path& dir, const std::vector<std::string>& argv, int* rc,
                                     bool journald = true) {
  fs::create_directories(dir);
  const fs::path out = dir / "journal.json";
  // KORV_PRIVATE_JOURNAL takes the output path as its first argument, and argv is appended after
  // it, so this order matters.
  std::vector<std::string> cmd{"unshare", "-m", KORV_PRIVATE_JOURNAL,
                               out.string()};
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(dir / "run.log");
  // Both streams share run.log and stay out of journal.json, so text the program prints is not
  // counted as an entry.
  o.stderrSpec = korv::StdioSpec::ToFile(dir / "run.log", true);
  if (!journald) o.env.push_back({"NO_JOURNALD", "1"});
  auto p = korv::Process::Spawn(cmd, o);
  EXPECT_TRUE(p);
  // A failed spawn or a wait without a status gives -1, which none of the tests expects.
  auto st = p ? p->Wait(60000) : std::nullopt;
  *rc = st ? st->code : -1;
  std::vector<std::string> lines;
  std::ifstream in(out);
  // Entries without the event id field, such as journald's own messages, are left out, so the
  // tests can demand exactly one line. A missing file gives an empty list.
  for (std::string l; std::getline(in, l);)
    if (l.find("KORVANE_EVENT_ID") != std::string::npos) lines.push_back(l);
  return lines;
}

class EventLib : public korv::test::KorvTest {};

TEST_F(EventLib, EntriesReachTheJournalWithTheirFields) {
  int rc = -1;
  const auto emit = korv::test::BuiltProgram("eventlib_emit").string();
  // The id has its top bit set, so it must pass as an unsigned 32-bit value to come back as the
  // same eight digits.
  auto lines = WithJournal(Install() / "j1", {emit, "1", "80000009", "保存ファイルが古い - /dep/a.txt"}, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  EXPECT_NE(l.find("\"KORVANE_EVENT_ID\":\"80000009\""), std::string::npos) << l;
  EXPECT_NE(l.find("\"PRIORITY\":\"3\""), std::string::npos) << l;
  EXPECT_NE(l.find("\"SYSLOG_IDENTIFIER\":\"KorvaneTest\""), std::string::npos) << l;
  EXPECT_NE(l.find("\"MESSAGE\":\"保存ファイルが古い - /dep/a.txt\""), std::string::npos) << l;
}

TEST_F(EventLib, ControlCharactersCannotForgeFields) {
  int rc = -1;
  const auto emit = korv::test::BuiltProgram("eventlib_emit").string();
  // The carriage return and the \x01 each become a blank, and the two texts are joined with one
  // more, hence the two blanks before "b" in MESSAGE.
  auto lines = WithJournal(Install() / "j2", {emit, "2", "40000019", "a\rPRIORITY=0\x01", "b"}, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"PRIORITY\":\"4\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"KORVANE_EVENT_STRING_2\":\"b\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"MESSAGE\":\"a PRIORITY=0  b\""), std::string::npos) << lines[0];
}

TEST_F(EventLib, NoJournalIsAFailure) {
  // Without a journald the socket of the private /run does not exist.
  int rc = -1;
  const auto emit = korv::test::BuiltProgram("eventlib_emit").string();
  WithJournal(Install() / "j3", {emit, "4", "1", "x"}, &rc, false);
  // 1 is eventlib_emit's code for a refused report; 2 would mean missing arguments.
  EXPECT_EQ(rc, 1);
}

}  // namespace

// The message monitor's road tests on an installation korvinit made, acted
// on by the real service tree in a network namespace of the test's own.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/installedtree.h"

namespace msgmontest {

using Mail = korv::test::SinkMail;

class InstalledTreeTest : public korv::test::InstalledTreeTest {
 protected:
  std::string MonitorLogs() const { return Logs({"MsgMon.log", "mmondbg.log", "Message.log"}); }
};

// One entry of the journal export format.
inline std::string JournalEntry(uint64_t usec, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string e = "__REALTIME_TIMESTAMP=" + std::to_string(usec) + "\n__MONOTONIC_TIMESTAMP=" +
                  std::to_string(usec % 1000000000) + "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n";
  for (const auto& [k, v] : fields) e += k + "=" + v + "\n";
  return e + "\n";
}

inline constexpr const char* kJournalRemote = "/lib/systemd/systemd-journal-remote";

// Turns export text into a journal file that appears in dir whole; work
// holds the files on the way.
inline void WriteJournal(const std::filesystem::path& dir, const std::filesystem::path& work, const std::string& name,
                         const std::string& exportText) {
  const std::filesystem::path in = work / (name + ".export");
  korv::test::WriteFileBytes(in, exportText);
  const std::filesystem::path tmp = work / (name + ".journal");
  korv::SpawnOptions opt;
  opt.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({kJournalRemote, "--output=" + tmp.string(), in.string()}, opt);
  ASSERT_TRUE(p);
  auto st = p->Wait(20000);
  ASSERT_TRUE(st && st->ShellCode() == 0);
  std::filesystem::rename(tmp, dir / (name + ".journal"));
}

}  // namespace msgmontest

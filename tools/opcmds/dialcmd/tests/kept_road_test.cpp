// dialcmd beside the service sending its mails, on an installation korvinit
// made, with the real service tree in a network namespace of the test's
// own and an aiosmtpd sink on the installation's mail server port. Each
// mail takes its Message-ID number from the settings store; a run after
// mails went out still answers its settings from the reads kept for every
// process, and a setting saved by the settings window's data class is
// seen by the next run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "envdata/option.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/dialcmd.h"
#include "korv/test/fixture.h"
#include "korv/test/installedtree.h"
#include "korvstore.h"

namespace {

namespace fs = std::filesystem;

class KeptReadsRoad : public korv::test::InstalledTreeTest {
 protected:
  // dialcmd's exit code; under strace the files it opened go to opened.
  int Dialcmd(const std::vector<std::string>& args, std::string* opened = nullptr) {
    const fs::path trace = inst_->Base() / "dialcmd.trace";
    std::vector<std::string> tracer;
    if (opened) tracer = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace.string()};
    const int code = korv::test::RunDialcmd(Install() / "program" / "dialcmd", args, tracer, {},
                                            inst_->Base() / "dialcmd.out");
    if (opened) *opened = korv::test::ReadFileBytes(trace);
    return code;
  }
  // The settings window's save of its general page's switch.
  static void SaveIgnoreWhileStopped(bool on) {
    TKorvStoreTurn turn(kEnvRecord);  // loaded and saved as one writer
    TKorvOption o;
    o.Load();
    o.ErrDialcmdNoSrvc = on;
    o.Save();
  }
  std::string DialLog() const { return Log("dial.log"); }
  std::string Why() const { return Logs({"smain.log", "Message.log", "SMTP_POP3.log"}); }
};

TEST_F(KeptReadsRoad, ARunAfterMailsWentOutReadsNoDatabaseAndASavedSettingIsSeenByTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  // Each run's mail leaves before the next run: each took a number from the
  // store, so the store changed between the runs.
  for (size_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    std::string opened;
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-v", "kept " + std::to_string(i)}, i == 3 ? &opened : nullptr), 0);
    ASSERT_EQ(sink_->Messages(i, 60000).size(), i) << Why();
    if (i == 3) {
      EXPECT_EQ(opened.find("registry.db\""), std::string::npos) << opened;
      EXPECT_NE(opened.find("registry.kept"), std::string::npos) << opened;
    }
  }
  std::set<std::string> ids;
  for (const fs::path& eml : sink_->Messages(3, 1000)) {
    std::smatch m;
    const std::string text = korv::test::ReadFileBytes(eml);
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\nMessage-ID: (<[^>]+>)", std::regex::icase))) << text;
    ids.insert(m[1]);
  }
  EXPECT_EQ(ids.size(), 3u);

  // With the service stopped the run goes on by default (and fails at the
  // hand-over); the settings window's switch makes it refuse at once, and
  // off again it goes on.
  svc_->Terminate(60000, SIGTERM);
  svc_.reset();
  const std::string refusal = "Korvane Service Stop. This dialcmd is ignore.";
  auto refusals = [&] {
    const std::string log = DialLog();
    size_t n = 0;
    for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++n;
    return n;
  };
  EXPECT_NE(Dialcmd({"-ni", "001/0001", "-v", "stopped"}), 0);
  EXPECT_EQ(refusals(), 0u) << DialLog();
  SaveIgnoreWhileStopped(true);
  EXPECT_NE(Dialcmd({"-ni", "001/0001", "-v", "stopped"}), 0);
  EXPECT_EQ(refusals(), 1u) << DialLog();
  SaveIgnoreWhileStopped(false);
  EXPECT_NE(Dialcmd({"-ni", "001/0001", "-v", "stopped"}), 0);
  EXPECT_EQ(refusals(), 1u) << DialLog();
}

}  // namespace

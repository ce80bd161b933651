// A stream of files into a folder the file monitor watches, on an
// installation korvinit made, acted on by the real service tree in a
// network namespace of the test's own: every file is mailed once, and none
// waits past the cycle after it arrived (one look, one open test for the
// cycle's new files, then its notice). An aiosmtpd sink on the
// installation's mail server port notes when each mail came.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kvfilemon.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/monitorroad.h"
#include "korv/test/readwatch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class FileStreamRoad : public korv::test::MonitorTreeRoad {};

TEST_F(FileStreamRoad, HundredFilesAtFourASecondAreEachMailedOnceWithinTheCycleAfterThem) {
  sink_.reset();
  sink_ = korv::test::SmtpSink::StartOnPort(Base() / "sink-stats", korv::test::kInstalledSmtpPort, {"--stats"});
  ASSERT_TRUE(sink_);
  const fs::path watch = Base() / "watch";
  fs::create_directories(watch);
  TKorvFileMonGrp g(FileMonSettingsDir());
  g.Id = "stream";
  // Not the editor's defaults: a look every second, so that a file waits a
  // second at most for its look; the file's text as the mail's body, so
  // that each mail names its file.
  g.MonitorInterval = 1;
  g.UseMail = true, g.MailAddr = "stream@example.org", g.MailType = 1;
  auto f = std::make_unique<TKorvFileMonFileInfo>();
  f->FileName = (watch / "*.txt").string();
  g.Files.Add(std::move(f));
  g.Save();
  korv::test::ReadWatch listed(watch);
  ASSERT_TRUE(listed.Armed());
  StartService();
  ASSERT_TRUE(listed.WaitRead(120s)) << "the first pass never listed the folder\n" << Logs();

  constexpr int kFiles = 100;
  std::map<std::string, double> written;  // body -> when its file was complete (steady clock seconds)
  auto now = [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); };
  const auto start = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    char name[32], body[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    std::snprintf(body, sizeof body, "file %03d", i);
    // Written aside and moved in, as a file dropped into the folder.
    const fs::path part = Base() / name;
    WriteCp932(part, std::string(body) + "\n");
    fs::rename(part, watch / name);
    written[body] = now();
    std::this_thread::sleep_until(start + (i + 1) * 250ms);
  }
  const std::vector<korv::test::SmtpSink::Stat> stats = sink_->Stats(kFiles, 120000);
  ASSERT_EQ(stats.size(), static_cast<size_t>(kFiles)) << MailList() << Logs();

  // What a file may wait: the rest of the interval for the next look, the
  // open test's wait (the installation's 500 ms), then its notice's road;
  // with two seconds for the notices of the files before it in the cycle
  // and for a loaded machine.
  constexpr double kBound = 1.0 + 0.5 + 2.0;
  std::map<std::string, int> mailed;
  std::vector<double> held;
  for (const auto& s : stats) {
    std::string text;
    for (const std::string& line : korv::test::PyReadMail(s.eml))
      if (line.rfind("B ", 0) == 0) text += line.substr(2);
    ++mailed[text];
    auto w = written.find(text);
    ASSERT_NE(w, written.end()) << "a mail of no file: " << text;
    held.push_back(s.end - w->second);
    EXPECT_LT(s.end - w->second, kBound) << text << " waited " << s.end - w->second << " s";
  }
  for (const auto& [body, when] : written) EXPECT_EQ(mailed[body], 1) << body;
  std::sort(held.begin(), held.end());
  std::printf("file written -> mail at the sink: p50 %.0f ms, p99 %.0f ms, most %.0f ms\n",
              held[held.size() / 2] * 1000, held[held.size() * 99 / 100] * 1000, held.back() * 1000);
  // Nothing more comes.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(sink_->Messages().size(), static_cast<size_t>(kFiles));
}

}  // namespace

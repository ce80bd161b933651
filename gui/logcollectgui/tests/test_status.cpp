// The progress window's run with a person at the save dialog: the archive
// named from the clock in the installation's temp folder, saved where the
// person chose, deleted on cancel, kept when the copy fails.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <signal.h>

#include <filesystem>
#include <regex>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/logcollectgui/Status.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

namespace {

class StatusRun : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    fs::create_directories(Install() / "temp");
    fs::create_directories(Install() / "data");
    fs::create_directories(Install() / "log");
    korv::test::WriteFileBytes(Install() / "log" / "smain.log", "[2026/12/20 10:00:00] x\r\n");
    out_ = Install() / "saved";
    fs::create_directories(out_);
  }
  std::vector<fs::path> TempCabs() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(Install() / "temp"))
      if (e.path().extension() == ".cab") out.push_back(e.path());
    return out;
  }
  fs::path out_;
};

}  // namespace

TEST_F(StatusRun, AutomaticArchiveGoesWhereThePersonSaysOrAway) {
  struct Case {
    std::string chosen;  // empty: cancelled
    bool saved;
    bool kept;  // the temporary archive stays
    std::string message;
  };
  const std::vector<Case> cases = {
      {(out_ / "mine.cab").string(), true, false, ""},
      {"", false, false, ""},
      {(out_ / "no" / "such" / "mine2.cab").string(), false, true, "ファイルの保存に失敗しました"},
  };
  for (const Case& c : cases) {
    formstest::BoxAnswerer boxes;
    TfmStatus fm;
    std::string offered;
    fm.ChooseArchiveFile = [&] {
      offered = fm.run.archivePath;
      EXPECT_TRUE(fm.isVisible());
      EXPECT_TRUE(fm.lbGetReg->isEnabled());
      EXPECT_TRUE(fm.lbFCI->isEnabled());
      return c.chosen;
    };
    EXPECT_EQ(fm.Run({}), 0);
    ASSERT_TRUE(fm.run.autoNamed);
    EXPECT_TRUE(std::regex_match(offered, std::regex(std::regex_replace((Install() / "temp").string(),
                                                                         std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                                                     "/\\d{14}\\.cab")))
        << offered;
    EXPECT_EQ(fs::exists(offered), c.kept) << offered;
    if (c.saved) {
      korv::SpawnOptions o;
      o.stdoutSpec = korv::StdioSpec::ToFile(out_ / "gcab.out", false);
      auto g = korv::Process::Spawn({"gcab", "-t", c.chosen}, o);
      ASSERT_TRUE(g && g->Wait(30000));
      EXPECT_NE(korv::test::ReadFileBytes(out_ / "gcab.out").find("smain.log"), std::string::npos);
    }
    // The dump and the journal exports of the temp folder are gone.
    for (const char* f : {"kvregdat.txt", "kvappevt.evt", "kvsysevt.evt", "kvsecevt.evt"})
      EXPECT_FALSE(fs::exists(Install() / "temp" / f)) << f;
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.seen.empty());
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text.toStdString(), c.message);
    }
    EXPECT_FALSE(fm.lbFCI->font().bold());
    std::error_code ec;
    fs::remove(offered, ec);
  }
}

// A logcollect that never ends: the run gives up after its bound, ends the
// packer, says so in the log and in a box, and the window answers events
// while it waits.
TEST_F(StatusRun, AHungPackerIsEndedAfterItsBound) {
  const fs::path stand = Install() / "standin";
  fs::create_directories(stand);
  const fs::path pidFile = stand / "pid";
  korv::test::WriteFileBytes(stand / "logcollect", "#!/bin/sh\necho $$ > " + pidFile.string() + "\nexec sleep 600\n");
  fs::permissions(stand / "logcollect", fs::perms::owner_all);
  formstest::BoxAnswerer boxes;
  TfmStatus fm;
  fm.run.programFolder = stand.string();
  fm.run.archiveLimitMs = 3000;
  bool offered = false;
  fm.ChooseArchiveFile = [&] {
    offered = true;
    return std::string();
  };
  // Fires only if events are handled while the packer runs.
  bool answeredWhileWaiting = false;
  QTimer probe;
  probe.setInterval(200);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // The shell makes the file before echo writes the number: only a whole line counts.
    const std::string pid = korv::test::ReadFileBytes(pidFile);
    if (pid.ends_with('\n') && ::kill(std::stoi(pid), 0) == 0 && fm.lbFCI->font().bold())
      answeredWhileWaiting = true;
  });
  probe.start();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fm.Run({}), 0);
  const auto took = std::chrono::steady_clock::now() - started;
  probe.stop();
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_TRUE(fm.run.archiveTimedOut);
  EXPECT_TRUE(answeredWhileWaiting);
  EXPECT_FALSE(offered);
  ASSERT_TRUE(fs::exists(pidFile));
  const pid_t packer = std::stoi(korv::test::ReadFileBytes(pidFile));
  EXPECT_TRUE(korv::test::WaitFor([&] { return ::kill(packer, 0) != 0; }));
  EXPECT_TRUE(TempCabs().empty());
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "調査用情報ファイルの圧縮が時間内に終わりませんでした");
  std::string log;
  for (auto& e : fs::recursive_directory_iterator(SysRoot().parent_path()))
    if (e.path().filename() == "LogMlDbg.log") log += korv::codec::TextFromCp932(korv::test::ReadFileBytes(e.path()));
  EXPECT_NE(log.find("圧縮がタイムアウトしました(3000 ms)。Cmd[\"" + (stand / "logcollect").string() + "\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("プロセス強制終了。Cmd[\"" + (stand / "logcollect").string()), std::string::npos);
}

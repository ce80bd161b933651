// The service start form: the start parameter, each poll outcome in both
// modes, the error texts, the restart question, the file delete command, the
// cancel command and the root variables.
#include <sys/stat.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <fstream>

#include "forms_test_support.h"
#include "korv/forms/sstart.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::WaitFor;

namespace {

class ServiceStartTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // A program that writes its arguments, one a line, to <name>.args.
  fs::path Recorder(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.part\" && mv \"$0.args.part\" \"$0.args\"\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  static std::string Args(const fs::path& recorder) { return korv::test::ReadFileBytes(recorder.string() + ".args"); }
  std::string StartLog() const { return korv::test::ReadFileBytes(Install() / "log" / "SStart.log"); }

  // A service that reports the states of the list in turn (the last one
  // repeats), and records the start it got.
  struct FakeService {
    std::deque<uint32_t> states;
    bool startOk = true;
    uint32_t startError = 0;
    bool stopOk = true;
    int stops = 0;
    int starts = 0;
    std::string group = "<none>";
    std::vector<std::string> args;
    void Wire(TfmSStart& fm) {
      fm.Control.GetStatus = [this](KorvServiceStatus* st, uint32_t* err) {
        *st = KorvServiceStatus{};
        st->dwCurrentState = states.front();
        if (states.size() > 1) states.pop_front();
        *err = 0;
        return 1;
      };
      fm.Control.Stop = [this](KorvServiceStatus*, uint32_t* err) {
        ++stops;
        *err = 1053;
        return stopOk ? 1 : 0;
      };
      fm.Control.Start = [this](const char* g, uint32_t* err, uint32_t argc, const char* const* argv) {
        ++starts;
        group = g ? g : "<null>";
        args.assign(argv, argv + argc);
        *err = startError;
        return startOk ? 1 : 0;
      };
    }
  };
};

TEST_F(ServiceStartTest, ParameterGroupAndCancelAll) {
  struct Case {
    const char* param;
    const char* group;
    std::vector<std::string> args;
  } cases[] = {
      {",1", "<null>", {"/CanAllStack"}},
      {"001,0", "001", {}},
      {"005,1", "005", {"/CanAllStack"}},
      {"", "<null>", {}},
      {"1", "<null>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    TfmSStart fm(nullptr);
    FakeService svc;
    svc.states = {KORV_SERVICE_STOPPED, KORV_SERVICE_START_PENDING, KORV_SERVICE_RUNNING};
    svc.Wire(fm);
    EXPECT_TRUE(fm.Execute(c.param));
    EXPECT_EQ(svc.group, c.group);
    EXPECT_EQ(svc.args, c.args);
    EXPECT_EQ(svc.stops, 0);
  }
  const std::string log = StartLog();
  EXPECT_NE(log.find("TfmSStart::Execute: KorvSrvcStart( pParam, &dwError, 1, Argv )"), std::string::npos) << log;
  EXPECT_NE(log.find("TfmSStart::Execute: KorvSrvcStart( pParam, &dwError, 0, NULL )"), std::string::npos);
  EXPECT_NE(log.find("TfmSStart::TimerTimer: Service is starting(waittime=0)"), std::string::npos);
  EXPECT_NE(log.find("TfmSStart::TimerTimer: ss.dwWaitHint = 0.So Interval = 1"), std::string::npos);
}

TEST_F(ServiceStartTest, EachPollOutcome) {
  struct Case {
    bool starting;
    uint32_t state;
    const char* warning;
    int result;  // 0: keeps polling
    bool reached;
  } cases[] = {
      {true, KORV_SERVICE_RUNNING, nullptr, 1, true},
      {true, KORV_SERVICE_START_PENDING, nullptr, 0, false},
      {true, KORV_SERVICE_STOPPED, "サービスの起動に失敗しました", 2, false},
      {true, 9, "サービスの起動に失敗しました", 2, false},
      {false, KORV_SERVICE_STOPPED, nullptr, 1, true},
      {false, KORV_SERVICE_STOP_PENDING, nullptr, 0, false},
      {false, KORV_SERVICE_RUNNING, nullptr, 1, false},
      {false, KORV_SERVICE_START_PENDING, nullptr, 1, false},
      {false, 9, "サービスは予期せぬ状態 9 を返しました", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.starting) + "/" + std::to_string(c.state));
    TfmSStart fm(nullptr);
    FakeService svc;
    svc.states = {c.state};
    svc.Wire(fm);
    fm.Starting = c.starting;
    fm.setResult(0);
    fm.show();
    BoxAnswerer boxes;
    fm.TimerTimer();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning));
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
    EXPECT_EQ(fm.result(), c.result);
    EXPECT_EQ(fm.Timer->isActive(), c.result == 0);
    EXPECT_EQ(!fm.NotStarted, c.reached);
  }
  // A failing query ends the wait with the error text.
  TfmSStart fm(nullptr);
  fm.Control.GetStatus = [](KorvServiceStatus*, uint32_t* err) { return *err = 1060, 0; };
  fm.show();
  BoxAnswerer boxes;
  fm.TimerTimer();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("サービスが見つかりません"));
  EXPECT_EQ(fm.result(), 2);
}

TEST_F(ServiceStartTest, ErrorsOfTheServiceControl) {
  struct Case {
    bool queryFails;
    uint32_t startError;
    const char* text;
  } cases[] = {
      {true, 5, "アクセスが拒否されました"},
      {false, 1056, "サービスは既に起動しています"},
      {false, 1069, "サービスはログオンに失敗しました"},
      {false, 1067, "予期せぬエラー  エラーコード = 1067"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TfmSStart fm(nullptr);
    FakeService svc;
    svc.states = {KORV_SERVICE_STOPPED};
    svc.startOk = false;
    svc.startError = c.startError;
    svc.Wire(fm);
    if (c.queryFails) fm.Control.GetStatus = [&](KorvServiceStatus*, uint32_t* err) { return *err = c.startError, 0; };
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.Execute("001,0"));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.text));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  }
}

TEST_F(ServiceStartTest, RestartAsksStopsWaitsAndStarts) {
  {
    TfmSStart fm(nullptr);
    FakeService svc;
    svc.states = {KORV_SERVICE_RUNNING};
    svc.Wire(fm);
    BoxAnswerer boxes({"btnNo"});
    EXPECT_FALSE(fm.Execute("001,0"));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("サービスは既に起動しています。再起動しますか？"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    EXPECT_EQ(svc.stops, 0);
    EXPECT_EQ(svc.starts, 0);
  }
  {
    // A failed stop starts nothing.
    TfmSStart fm(nullptr);
    FakeService svc;
    svc.states = {KORV_SERVICE_RUNNING};
    svc.stopOk = false;
    svc.Wire(fm);
    BoxAnswerer boxes({"btnYes"});
    EXPECT_FALSE(fm.Execute("001,0"));
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, QString::fromUtf8("サービスが制御要求に時間内に応答しませんでした"));
    EXPECT_EQ(svc.starts, 0);
  }
  TfmSStart fm(nullptr);
  FakeService svc;
  svc.states = {KORV_SERVICE_RUNNING, KORV_SERVICE_STOPPED, KORV_SERVICE_RUNNING};
  svc.Wire(fm);
  BoxAnswerer boxes({"btnYes"});
  EXPECT_TRUE(fm.Execute("005,0"));
  EXPECT_EQ(svc.stops, 1);
  EXPECT_EQ(svc.starts, 1);
  EXPECT_EQ(svc.group, "005");
  const std::string log = StartLog();
  EXPECT_NE(log.find("TfmSStart::Execute: ShowModal(Stop)"), std::string::npos) << log;
  EXPECT_NE(log.find("TfmSStart::TimerTimer: Service has already stopped"), std::string::npos);
}

TEST_F(ServiceStartTest, RootVariables) {
  TfmSStart fm(nullptr);
  fm.InstallPath = "/opt/korvane";
  fm.DesktopAgentPath = "/opt/consolier";
  fm.MotionDetectorPath = "/opt/kinewatch";
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%korvaneroot%/program/x", "/opt/korvane/program/x"},
      {"%KorvaneRoot%/a", "/opt/korvane/a"},
      {"%pcconsoleroot%/b", "/opt/consolier/b"},
      {"%CAMWATCHROOT%/c", "/opt/kinewatch/c"},
      {"%korvaneroot%/%korvaneroot%", "/opt/korvane/%korvaneroot%"},  // the first only
      {"%pcconsoleroot%%korvaneroot%", "%pcconsoleroot%/opt/korvane"},  // one variable a word
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(fm.ExpandRootVariables(c.in), c.out) << c.in;
}

TEST_F(ServiceStartTest, FileDeleteCommandAndCancelCommand) {
  const fs::path del = Recorder(Install() / "program" / "filedel");
  const fs::path cancel = Recorder(Install() / "program" / "cancelcmd");
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Other", k), korv::reg::Status::Ok);
  // Words stay words: a blank inside quotes, a value with ";" and "$(...)".
  k->SetString("FiledelcmdCommand", "%korvaneroot%/program/filedel,-f,\"%KORVANEROOT%/temp/a b.log\",-dl,x;$(id)");
  korv::test::WriteFileBytes(Install() / "service" / "korvnstk.ini", "[ROOTINDEX]\r\nSequence=7\r\n");
  TfmSStart fm(nullptr);
  FakeService svc;
  svc.states = {KORV_SERVICE_STOPPED, KORV_SERVICE_RUNNING};
  svc.Wire(fm);
  ASSERT_TRUE(fm.Execute(",1"));
  ASSERT_TRUE(WaitFor([&] { return !Args(del).empty(); }));
  EXPECT_EQ(Args(del), "-f\n" + (Install() / "temp" / "a b.log").string() + "\n-dl\nx;$(id)\n");
  // The cancel command ran (and was waited for) before the start.
  EXPECT_EQ(Args(cancel), "-c\n-admin\n");
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "service" / "korvnstk.bak"), "[ROOTINDEX]\r\nSequence=7\r\n");

  // Without the sequence file the cancel command is skipped; the start still
  // passes "/CanAllStack". A command of one word runs nothing.
  fs::remove(Install() / "service" / "korvnstk.ini");
  fs::remove(cancel.string() + ".args");
  fs::remove(del.string() + ".args");
  k->SetString("FiledelcmdCommand", "%korvaneroot%/program/filedel");
  TfmSStart again(nullptr);
  FakeService svc2;
  svc2.states = {KORV_SERVICE_STOPPED, KORV_SERVICE_RUNNING};
  svc2.Wire(again);
  ASSERT_TRUE(again.Execute(",1"));
  EXPECT_EQ(svc2.args, std::vector<std::string>{"/CanAllStack"});
  QTest::qWait(200);
  EXPECT_FALSE(fs::exists(cancel.string() + ".args"));
  EXPECT_FALSE(fs::exists(del.string() + ".args"));
}

}  // namespace

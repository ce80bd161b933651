// The service stop dialog: its error texts, each poll outcome, and a real
// stop of a running service process.
#include <signal.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <fstream>

#include "forms_test_support.h"
#include "korv/forms/sstop.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "svcctllib.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::WaitFor;

namespace {

// Checks the service stop dialog TfmSStop, both with a replaced status call that feeds it one poll
// result at a time and against a real process started through KorvSrvcStart. SetUp sets the
// control timeout to 10 s, so that a hanging stop fails sooner than under the 30 s TearDown puts
// back. BoxAnswerer objects record the message boxes a dialog opens and are given the button to
// press. A test may leave its process running, since TearDown kills one that has not stopped.
class ServiceStopTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    KorvSrvcSetControlTimeout(10000);
  }
  void TearDown() override {
    KorvServiceStatus st{};
    uint32_t err = 0;
    if (KorvGetSrvcStatus(&st, &err) && st.dwCurrentState != KORV_SERVICE_STOPPED) {
      // The third number in the status file is the process id. It stays 0 when the file is missing
      // or short, and the check below then matters: kill with 0 would signal the test's own
      // process group.
      std::ifstream in(SysRoot() / "run" / "korvanesvc.status");
      unsigned s = 0, h = 0;
      long pid = 0;
      in >> s >> h >> pid;
      if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
      WaitFor([&] { return KorvGetSrvcStatus(&st, &err) && st.dwCurrentState == KORV_SERVICE_STOPPED; });
    }
    KorvSrvcSetControlTimeout(30000);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  void StartService(std::vector<const char*> args) {
    fs::create_directories(Install() / "program");
    fs::create_symlink(korv::test::BuiltProgram("korvanesvc_standin"), Install() / "program" / "korvanesvc");
    uint32_t err = 0;
    ASSERT_EQ(KorvSrvcStart("001", &err, static_cast<uint32_t>(args.size()), args.data()), 1) << err;
    KorvServiceStatus st{};
    ASSERT_TRUE(WaitFor([&] { return KorvGetSrvcStatus(&st, &err) && st.dwCurrentState == KORV_SERVICE_RUNNING; }));
  }
  // Empty when no log was written, so that a search for a line in it fails.
  std::string StopLog() {
    for (auto& e : fs::recursive_directory_iterator(inst_->Base()))
      if (e.path().filename() == "SStop.log") return korv::test::ReadFileBytes(e.path());
    return {};
  }
};

TEST_F(ServiceStopTest, ErrorTexts) {
  // Codes 123 and 1060 share one text; 1062 and 0 have none of their own and fall back to the text
  // with the number.
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {5, "アクセスが拒否されました"},
      {123, "サービスが見つかりません"},
      {1060, "サービスが見つかりません"},
      {1053, "サービスが制御要求に時間内に応答しませんでした"},
      {1056, "サービスは既に起動しています"},
      {1069, "サービスはログオンに失敗しました"},
      {1062, "予期せぬエラー  エラーコード = 1062"},
      {0, "予期せぬエラー  エラーコード = 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(TfmSStop::ServiceErrorText(c.code), QString::fromUtf8(c.text)) << c.code;
}

// Each poll outcome: what the window shows and how it ends.
TEST_F(ServiceStopTest, EachPollOutcome) {
  struct Case {
    bool readable;
    // With readable set this is the service state, otherwise the error code of the failed call:
    // {true, 7} is state 7, {false, 5} is error 5.
    uint32_t stateOrError;
    const char* warning;  // nullptr: no message box
    int result;           // 0: the window stays open
  } cases[] = {
      {true, 1, nullptr, 1},
      {true, 3, nullptr, 0},
      {true, 4, "サービスが開始されたので停止操作を取り消します", 2},
      {true, 2, "サービスが開始されたので停止操作を取り消します", 2},
      {true, 7, "サービスは予期せぬ状態 7 を返しました", 2},
      {false, 5, "アクセスが拒否されました", 2},
      {false, 123, "サービスが見つかりません", 2},
      {false, 1053, "サービスが制御要求に時間内に応答しませんでした", 2},
      {false, 1056, "サービスは既に起動しています", 2},
      {false, 1060, "サービスが見つかりません", 2},
      {false, 1069, "サービスはログオンに失敗しました", 2},
      {false, 31, "予期せぬエラー  エラーコード = 31", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stateOrError);
    TfmSStop fm(nullptr);
    fm.Control.GetStatus = [&](KorvServiceStatus* st, uint32_t* err) {
      if (!c.readable) {
        *err = c.stateOrError;
        return 0;
      }
      *st = KorvServiceStatus{};
      st->dwCurrentState = c.stateOrError;
      // A hint other than 1000, so that the interval check below can tell the fixed second from
      // the hint.
      st->dwWaitHint = 5000;
      *err = 0;
      return 1;
    };
    fm.setResult(0);
    fm.show();
    // Must exist before the poll, because the box opens inside TimerTimer.
    BoxAnswerer boxes;
    fm.TimerTimer();
    if (c.warning != nullptr) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning));
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
      EXPECT_EQ(boxes.seen[0].title, "Korvane Test");
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
    EXPECT_EQ(fm.result(), c.result);
    EXPECT_EQ(fm.NotStopped, c.result != 1);
    // Stop pending polls again after one second, whatever the wait hint says.
    EXPECT_EQ(fm.Timer->isActive(), c.result == 0);
    if (c.result == 0) {
      EXPECT_EQ(fm.Timer->interval(), 1000);
    }
  }
}

TEST_F(ServiceStopTest, ProductInformationIsReadQuietly) {
  ASSERT_TRUE(korv::test::UseProductModel(4));
  ASSERT_TRUE(korv::test::UseProductName("Korvane Pro"));
  {
    TfmSStop fm(nullptr);
    EXPECT_EQ(fm.ProductModel, 4);
    EXPECT_EQ(fm.ProductName, "Korvane Pro");
    EXPECT_TRUE(fm.NotStopped);
    EXPECT_EQ(fm.Label1->text(), QString::fromUtf8("Korvaneサービスを停止しています......"));
    EXPECT_EQ(fm.size(), QSize(392, 63));
    EXPECT_FALSE(fm.Timer->isActive());
  }
  ASSERT_TRUE(korv::test::RemoveDefaultKey("ProductsInfo"));
  BoxAnswerer boxes;
  // Constructed after the key is gone: the dialog reads the product data in its constructor and
  // falls back to model 1 and an empty name.
  TfmSStop fm(nullptr);
  EXPECT_EQ(fm.ProductModel, 1);
  EXPECT_EQ(fm.ProductName, "");
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(ServiceStopTest, StopsARunningServiceAndWaitsWhileItStops) {
  StartService({"/StandinStopMs=1500"});
  TfmSStop fm(nullptr);
  fm.ProductName = "Korvane";
  QString label;
  QTimer peek;
  // Execute returns only when the stop is over, so a timer samples the label meanwhile; the last
  // sample taken while the window is visible is the one compared.
  QObject::connect(&peek, &QTimer::timeout, [&] {
    if (fm.isVisible()) label = fm.Label1->text();
  });
  peek.start(20);
  BoxAnswerer boxes({"btnYes"});
  EXPECT_TRUE(fm.Execute());
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("サービスを停止してよろしいですか?"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Question);
  EXPECT_EQ(boxes.seen[0].defaultButton, "btnYes");
  EXPECT_EQ(label, QString::fromUtf8("Korvane を停止しています......"));
  EXPECT_EQ(fm.result(), 1);
  EXPECT_FALSE(fm.NotStopped);

  // The state is read afresh, so the result does not rest on the dialog's word alone.
  KorvServiceStatus st{};
  uint32_t err = 0;
  ASSERT_TRUE(KorvGetSrvcStatus(&st, &err));
  EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_STOPPED));

  std::string log = StopLog();
  for (const char* line : {"TfmSStop::Execute: Start", "TfmSStop::Execute: KorvSrcvStop",
                           "TfmSStop::TimerTimer: Service is stopping(waittime=1000)",
                           "TfmSStop::TimerTimer: ss.dwWaitHint = 0.So Interval = 1",
                           "TfmSStop::TimerTimer: Service has already stopped", "TfmSStop::Execute: End"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(ServiceStopTest, RefusedOrFailedStops) {
  // Not running: told so, nothing asked.
  {
    TfmSStop fm(nullptr);
    fm.ProductName = "Korvane";
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.Execute());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("Korvane は開始していません"));
  }
  StartService({"/StandinIgnoreStop"});
  // The operator says no: the service runs on.
  {
    TfmSStop fm(nullptr);
    BoxAnswerer boxes({"btnNo"});
    EXPECT_FALSE(fm.Execute());
    EXPECT_EQ(boxes.seen.size(), 1u);
    KorvServiceStatus st{};
    uint32_t err = 0;
    ASSERT_TRUE(KorvGetSrvcStatus(&st, &err));
    EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_RUNNING));
  }
  // A service that does not answer the stop request.
  KorvSrvcSetControlTimeout(800);
  // The 800 ms limit set above replaces the 10 s of SetUp, so the unanswered request fails soon.
  // The first box is the question, the second the timeout text.
  TfmSStop fm(nullptr);
  BoxAnswerer boxes({"btnYes"});
  EXPECT_FALSE(fm.Execute());
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text, QString::fromUtf8("サービスが制御要求に時間内に応答しませんでした"));
  EXPECT_TRUE(fm.NotStopped);
}

}  // namespace

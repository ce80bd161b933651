// The viewer offscreen: grids, titles, pictures, alert frame and beep, the
// camera list program, stalls and too many cameras.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "korv/cameraview/mainframe.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "motionsvcctl.h"
#include "korv/test/fixture.h"
#include "viewer_support.h"
#include "watchsim.h"

using namespace korv::cameraview;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool Pump(const std::function<bool()>& pred, int ms = 8000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Processes whose argument vector is exactly argv.
std::vector<pid_t> ProcessesWith(const std::vector<std::string>& argv) {
  std::string want;
  for (const auto& a : argv) want += a + '\0';
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    const std::string cmd((std::istreambuf_iterator<char>(in)), {});
    if (cmd == want) out.push_back(std::stoi(name));
  }
  return out;
}

class Viewer : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", (Install().parent_path()).c_str(), 1);
    dir = Install().parent_path();
  }
  void TearDown() override {
    frame.reset();
    KorvTest::TearDown();
  }
  std::unique_ptr<MainFrame> Frame(const std::string& host = "") {
    auto f = std::make_unique<MainFrame>(host);
    f->showMessage = [this](const QString& t) { messages.push_back(t.toStdString()); };
    return f;
  }
  fs::path dir;
  std::vector<std::string> messages;
  std::unique_ptr<MainFrame> frame;
};

// The view as it should look: background, titles left to Qt, and each
// tile's frame, edge and the picture as ImageMagick scales it.
double PictureDifference(const QImage& shot, const QRect& tile, const QImage& ref) {
  const QRect inner = tile.adjusted(4, 4, -4, -4);
  double sum = 0;
  for (int y = 0; y < inner.height(); ++y)
    for (int x = 0; x < inner.width(); ++x) {
      const QRgb a = shot.pixel(inner.left() + x, inner.top() + y);
      const QRgb b = ref.pixel(x, y);
      sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    }
  return sum / (3.0 * inner.width() * inner.height());
}

}  // namespace

TEST_F(Viewer, GridsOfPicturesMatchImageMagickRenderings) {
  struct Case {
    int cameras;
    QSize area;
    const char* args;
  } cases[] = {
      {1, {324, 256}, "-size 160x120 gradient:red-blue -type truecolor"},
      {4, {644, 508}, "-size 160x120 gradient:white-black -colorspace gray -type grayscale"},
      {5, {964, 508}, "-size 160x120 gradient:yellow-green -type truecolor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cameras);
    korv::reg::Key::DeleteTree(viewer_test::kCameras);
    const auto bmp = viewer_test::Convert(dir, c.args);
    ASSERT_FALSE(bmp.empty());
    std::vector<uint8_t> info, pixels;
    ASSERT_TRUE(watchsim::SplitBmp(bmp, info, pixels));
    // The reference: ImageMagick scales the same file to the picture area.
    const std::string ref = (dir / "ref.png").string();
    ASSERT_EQ(std::system(("convert " + (dir / "pic.bmp").string() + " -filter point -resize 312x232! " + ref).c_str()), 0);
    const QImage refImage(QString::fromStdString(ref));
    watchsim::Server server(watchsim::Serving([&] { return info; }, [&] { return pixels; }));
    // The host resolves through the system; the name given differs in case.
    for (int i = 0; i < c.cameras; ++i)
      viewer_test::AddCamera("localhost", server.Port(), 10 + i, i, i == 1 ? "" : "カメラ" + std::to_string(i));
    frame = Frame("LOCALHOST");
    frame->show();
    ASSERT_TRUE(frame->LoadCameras());
    EXPECT_EQ(frame->view->size(), c.area);
    EXPECT_EQ(frame->view->tileCount, c.cameras);
    if (c.cameras > 1) EXPECT_EQ(frame->view->titles[1].toStdString(), "localhost");
    EXPECT_EQ(frame->view->titles[0].toStdString(), "カメラ0");
    ASSERT_TRUE(Pump([&] {
      for (int i = 0; i < c.cameras; ++i)
        if (!frame->images[i]->HasPicture()) return false;
      return true;
    })) << (messages.empty() ? "" : messages[0]);
    const QImage shot = frame->view->grab().toImage();
    for (int i = 0; i < c.cameras; ++i) {
      const QRect tile = frame->view->tiles[i];
      EXPECT_EQ(QColor(shot.pixel(tile.topLeft())), QColor(0x00, 0x33, 0x99));
      EXPECT_LT(PictureDifference(shot, tile, refImage), 6.0);
    }
    // Between tiles the background shows.
    EXPECT_EQ(QColor(shot.pixel(1, c.area.height() - 2)), QColor(0x00, 0x33, 0x99));
    frame.reset();
  }
}

TEST_F(Viewer, AlertFrameAndBeep) {
  viewer_test::SetBeep(1);
  auto bmp = viewer_test::Convert(dir, "-size 64x48 xc:gray");
  std::vector<uint8_t> info, pixels;
  ASSERT_TRUE(watchsim::SplitBmp(bmp, info, pixels, 2, 9));
  watchsim::Server server(watchsim::Serving([&] { return info; }, [&] { return pixels; }));
  viewer_test::AddCamera("localhost", server.Port(), 1, 0, "front");
  frame = Frame();
  frame->show();
  ASSERT_TRUE(frame->LoadCameras());
  ASSERT_TRUE(Pump([&] { return frame->images[0]->HasPicture() && frame->beeps >= 2; }));
  const QImage shot = frame->images[0]->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(0, 0)), QColor(0xFF, 0x33, 0x00));
  EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(0xFF, 0x33, 0x00));
}

TEST_F(Viewer, ElevenCamerasShowTenAndLogTheRest) {
  const auto info = watchsim::InfoFor(2, 2, 24, 2, 0);
  watchsim::Server server(watchsim::Serving([&] { return info; }, [] { return std::vector<uint8_t>(16); }));
  for (int i = 0; i < 11; ++i) viewer_test::AddCamera("localhost", server.Port(), 20 + i, i, "c");
  frame = Frame();
  ASSERT_TRUE(frame->LoadCameras());
  EXPECT_EQ(frame->view->tileCount, 10);
  EXPECT_EQ(frame->view->size(), QSize(964, 4 * 252 + 4));
  const std::string trace = korv::test::ReadFileBytes(dir / "Camera_20.log");
  EXPECT_NE(trace.find(korv::codec::Utf8ToCp932("ｶﾒﾗ 30 は10台を超えるので表示しません")), std::string::npos);
}

TEST_F(Viewer, TheWindowAnswersWhileTheServerIsSilent) {
  watchsim::Server silent([](const watchsim::Received&, int) {
    watchsim::Reply r;
    r.silent = true;
    return r;
  });
  viewer_test::AddCamera("localhost", silent.Port(), 1, 0, "x");
  frame = Frame();
  frame->show();
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(frame->LoadCameras());
  EXPECT_LT(t.elapsed(), 1000);
  bool fired = false;
  QTimer::singleShot(100, [&] { fired = true; });
  EXPECT_TRUE(Pump([&] { return fired; }, 1000));
  // The logon time-out is then shown.
  ASSERT_TRUE(Pump([&] { return !messages.empty(); }, 9000));
  EXPECT_EQ(messages[0], "通信中にタイムアウトエラーが発生しました。(localhost)");
}

TEST_F(Viewer, UnknownHostIsRefused) {
  viewer_test::AddCamera("alpha", 1, 1, 0, "x");
  frame = Frame("beta");
  EXPECT_FALSE(frame->LoadCameras());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "ﾎｽﾄ beta は登録されていません");
}

TEST_F(Viewer, NoCameraStartsTheCameraListFromTheProgramFolder) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  frame = Frame();
  frame->show();
  ASSERT_TRUE(frame->LoadCameras());
  EXPECT_EQ(frame->view->size(), QSize(324, 256));
  EXPECT_TRUE(messages.empty());
  const std::vector<std::string> argv = {(Install() / "program" / "camlistwin").string()};
  std::vector<pid_t> pids;
  ASSERT_TRUE(korv::test::WaitFor([&] {
    pids = ProcessesWith(argv);
    return !pids.empty();
  }));
  for (pid_t p : pids) ::kill(p, SIGTERM);
}

TEST_F(Viewer, ARunningMotionDetectorServiceRefusesTheViewer) {
  const fs::path program = Install() / "program";
  fs::create_directories(program);
  fs::copy_file(korv::test::BuiltProgram("motionsvc"), program / "motionsvc", fs::copy_options::overwrite_existing);
  fs::create_symlink(korv::test::BuiltProgram("motionmon_standin"), program / "motionmon");
  const fs::path args = dir / "monitor.args";
  ::setenv("MOTIONMON_STANDIN_ARGS", args.c_str(), 1);
  ::setenv("MOTIONMON_STANDIN_MODE", "normal", 1);
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Kinewatch\\PathName", k);
  k->SetString("InstallPath", Install().string());
  viewer_test::AddCamera("alpha", 1, 1, 0, "x");
  // Installed but stopped: the viewer runs.
  EXPECT_TRUE(MainFrame("").canRun);
  auto svc = korv::Process::Spawn({(program / "motionsvc").string(), "2"}, {});
  ASSERT_TRUE(svc);
  auto running = [] {
    KorvServiceStatus s{};
    uint32_t e = 0;
    return KorvGetMDSrvcStatus(&s, &e) && s.dwCurrentState == KORV_SERVICE_RUNNING;
  };
  ASSERT_TRUE(korv::test::WaitFor(running, 10s));
  frame = Frame();
  EXPECT_FALSE(frame->canRun);
  EXPECT_FALSE(frame->LoadCameras());
  EXPECT_STREQ(kMotionRefusal, "Korvane Motion Dectorが起動しているため監視カメラモニタは、使用できません");
  svc->Kill(SIGTERM);
  svc->Wait(10000);
  ::unsetenv("MOTIONMON_STANDIN_ARGS");
  ::unsetenv("MOTIONMON_STANDIN_MODE");
}

TEST_F(Viewer, AReloadThatFindsNoCameraEnds) {
  frame = Frame();
  frame->Reload();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "監視カメラの設定がないので終了します");
  EXPECT_FALSE(frame->reloading);
}

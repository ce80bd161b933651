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

#include <alsa/asoundlib.h>

#include "korv/actwin.h"
#include "korv/cameraview/mainframe.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "motionsvcctl.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/nondefault.h"
#include "korv/test/xdisplay.h"
#include "viewer_support.h"
#include "watchsim.h"

using namespace korv::cameraview;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs this thread's event loop until pred holds or the time is up. The viewer's pictures, alerts
// and errors arrive as queued calls, so a plain sleep would never see them. pred is asked once
// more at the end, so that something handled in the last turn still counts.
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
  // cmdline in /proc holds every argument followed by a zero byte. Building the same form makes
  // the comparison exact: a process with one argument more does not match.
  for (const auto& a : argv) want += a + '\0';
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only names made of digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    // A process that ended after the listing reads as empty text, which never equals an argv that
    // has entries.
    const std::string cmd((std::istreambuf_iterator<char>(in)), {});
    if (cmd == want) out.push_back(std::stoi(name));
  }
  return out;
}

// Gives the tests a frame whose messages are collected in a vector, since a modal box would hold
// up the test. XDG_RUNTIME_DIR is set to dir, so the traces are found there as Camera_N.log.
class Viewer : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", (Install().parent_path()).c_str(), 1);
    dir = Install().parent_path();
  }
  void TearDown() override {
    // The frame's clients write traces below dir, so they end before the base class clears up.
    frame.reset();
    KorvTest::TearDown();
  }
  std::unique_ptr<MainFrame> Frame(const std::string& host = "") {
    auto f = std::make_unique<MainFrame>(host);
    // Replaced after construction, which is early enough because the constructor shows no message.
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
  // Two pixels of frame and two of edge on each side leave 312 x 232, the size to which the
  // reference is scaled.
  const QRect inner = tile.adjusted(4, 4, -4, -4);
  double sum = 0;
  for (int y = 0; y < inner.height(); ++y)
    for (int x = 0; x < inner.width(); ++x) {
      const QRgb a = shot.pixel(inner.left() + x, inner.top() + y);
      const QRgb b = ref.pixel(x, y);
      sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    }
  // The mean difference per colour channel, on a scale of 0 to 255.
  return sum / (3.0 * inner.width() * inner.height());
}

}  // namespace

TEST_F(Viewer, GridsOfPicturesMatchImageMagickRenderings) {
  // The areas follow from the grid: one camera has a single cell, four make 2 x 2 and so 2 * 320 +
  // 4 = 644 by 2 * 252 + 4 = 508, and five need a third column.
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
    // Otherwise the cameras of the round before would be counted into this grid.
    korv::reg::Key::DeleteTree(viewer_test::kCameras);
    const auto bmp = viewer_test::Convert(dir, c.args);
    ASSERT_FALSE(bmp.empty());
    std::vector<uint8_t> info, pixels;
    ASSERT_TRUE(watchsim::SplitBmp(bmp, info, pixels));
    // The reference: ImageMagick scales the same file to the picture area.
    const std::string ref = (dir / "ref.png").string();
    // The exclamation mark lets ImageMagick ignore the proportions, as drawImage does when it
    // fills the tile. Point filtering takes single pixels and does not blend them.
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
    // Camera 1 has an empty title and so shows the host, in the spelling of the registry and not
    // that of the argument.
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
      // The corner belongs to the alert frame, which has the background colour while no alert
      // stands.
      EXPECT_EQ(QColor(shot.pixel(tile.topLeft())), QColor(0x00, 0x33, 0x99));
      // The limit leaves room for small differences between the scaling of Qt and that of
      // ImageMagick.
      EXPECT_LT(PictureDifference(shot, tile, refImage), 6.0);
    }
    // Between tiles the background shows.
    EXPECT_EQ(QColor(shot.pixel(1, c.area.height() - 2)), QColor(0x00, 0x33, 0x99));
    // Ends the clients while this round's server and the data it hands out still exist.
    frame.reset();
  }
}

TEST_F(Viewer, AlertFrameAndBeep) {
  // The sound device is a file that sox decodes.
  const fs::path home = dir / "home";
  fs::create_directories(home);
  const fs::path sink = dir / "beep.raw";
  korv::test::WriteFileBytes(home / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                                     sink.string() + "\"\n  format \"raw\"\n}\n");
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  // ALSA keeps its configuration once it is loaded. Dropping it makes the next open read the
  // .asoundrc under the new HOME.
  snd_config_update_free_global();
  viewer_test::SetBeep(1);
  auto bmp = viewer_test::Convert(dir, "-size 64x48 xc:gray");
  std::vector<uint8_t> info, pixels, quiet;
  // The same picture gets two descriptions, one with alert 9 and one with alert 0. Any value but 0
  // turns the frame to the alert colour.
  ASSERT_TRUE(watchsim::SplitBmp(bmp, info, pixels, 2, 9));
  ASSERT_TRUE(watchsim::SplitBmp(bmp, quiet, pixels, 2, 0));
  // One alert, then none: one tone.
  std::atomic<int> infos{0};
  // Only the first request for the description gets the alert, so exactly one beep is expected.
  watchsim::Server server(watchsim::Serving([&] { return infos++ == 0 ? info : quiet; }, [&] { return pixels; }));
  viewer_test::AddCamera("localhost", server.Port(), 1, 0, "front");
  frame = Frame();
  frame->show();
  ASSERT_TRUE(frame->LoadCameras());
  ASSERT_TRUE(Pump([&] { return frame->images[0]->HasPicture() && frame->beeps == 1; }));
  const QImage shot = frame->images[0]->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(0, 0)), QColor(0xFF, 0x33, 0x00));
  // Together with the corner, this pixel shows that the frame is two pixels wide.
  EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(0xFF, 0x33, 0x00));
  // 100 ms of 16-bit mono at the tone rate.
  const size_t bytes = 22050 / 10 * 2;
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(sink) && fs::file_size(sink) == bytes; }))
      << (fs::exists(sink) ? fs::file_size(sink) : 0);
  // The destructor joins the tone thread, so no tone is still playing when HOME is put back.
  frame.reset();
  ::setenv("HOME", oldHome.c_str(), 1);
  const fs::path out = dir / "stat.txt";
  // sox writes its statistics to standard error, hence the redirection. The file is raw, so rate,
  // sample format and channels have to be given.
  const std::string cmd = "sox -t raw -r 22050 -e signed-integer -b 16 -c 1 " + sink.string() + " -n stat 2>" +
                          out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string stat = korv::test::ReadFileBytes(out);
  // Reads the number after the colon that follows the name. A missing name gives -1, which fails
  // each of the three checks below.
  auto field = [&](const std::string& name) {
    const size_t at = stat.find(name);
    return at == std::string::npos ? -1.0 : std::stod(stat.substr(stat.find(':', at) + 1));
  };
  EXPECT_NEAR(field("Length (seconds)"), 0.1, 0.001) << stat;
  EXPECT_NEAR(field("Rough   frequency"), 400, 15) << stat;
  EXPECT_GT(field("Maximum amplitude"), 0.1) << stat;
}

// Cameras 20 to 29 get tiles and 30 is left out. The note about it goes to the trace of the first
// camera shown, hence Camera_20.log.
TEST_F(Viewer, ElevenCamerasShowTenAndLogTheRest) {
  const auto info = watchsim::InfoFor(2, 2, 24, 2, 0);
  // Two pixels at 24 bits take 6 bytes, padded to 8, so 16 zero bytes are a complete 2 x 2
  // picture.
  watchsim::Server server(watchsim::Serving([&] { return info; }, [] { return std::vector<uint8_t>(16); }));
  for (int i = 0; i < 11; ++i) viewer_test::AddCamera("localhost", server.Port(), 20 + i, i, "c");
  frame = Frame();
  ASSERT_TRUE(frame->LoadCameras());
  EXPECT_EQ(frame->view->tileCount, 10);
  // Ten cameras in rows of three need (10 + 2) / 3 = 4 rows.
  EXPECT_EQ(frame->view->size(), QSize(964, 4 * 252 + 4));
  const std::string trace = korv::test::ReadFileBytes(dir / "Camera_20.log");
  EXPECT_NE(trace.find(korv::codec::TextToCp932("ｶﾒﾗ 30 は10台を超えるので表示しません")), std::string::npos);
}

TEST_F(Viewer, TheWindowAnswersWhileTheServerIsSilent) {
  watchsim::Server silent([](const watchsim::Received&, int) {
    watchsim::Reply r;
    // The server takes the connection but never answers, so the logon hangs.
    r.silent = true;
    return r;
  });
  viewer_test::AddCamera("localhost", silent.Port(), 1, 0, "x");
  frame = Frame();
  frame->show();
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(frame->LoadCameras());
  // LoadCameras must not wait for the logon; it only starts the client.
  EXPECT_LT(t.elapsed(), 1000);
  bool fired = false;
  QTimer::singleShot(100, [&] { fired = true; });
  // The timer can fire only if nothing holds up the event loop while the logon is waiting.
  EXPECT_TRUE(Pump([&] { return fired; }, 1000));
  // The logon time-out is then shown.
  ASSERT_TRUE(Pump([&] { return !messages.empty(); }, 9000));
  // A failed logon names the host in parentheses, unlike the failed selection in the next test.
  EXPECT_EQ(messages[0], "通信中にタイムアウトエラーが発生しました。(localhost)");
}

// A server that logs the viewer on and then stalls: with nothing at all in
// answer to the camera selection the reply limit of a minute ends the wait;
// with a header and no data the six seconds without progress do. The window
// answers all the while.
TEST_F(Viewer, AStalledSelectionIsGivenUpWhileTheWindowAnswers) {
  // The lower limits lie 100 ms under the six seconds and the minute, so that small timing
  // differences do not matter. The upper ones are wide, for a slow machine.
  struct Case {
    const char* name;
    bool headerOnly;
    int atLeastMs, atMostMs;
  } cases[] = {
      {"header, then nothing", true, 5900, 20000},
      {"nothing at all", false, 59900, 80000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pump below stops at the first message, so one left from the round before would end the wait
    // at once.
    messages.clear();
    korv::reg::Key::DeleteTree(viewer_test::kCameras);
    watchsim::Server server([&](const watchsim::Received& m, int) {
      watchsim::Reply r;
      // All other messages get the plain reply, so the logon succeeds and the stall begins only at
      // the selection.
      if (m.code == korv::camgx::kSelectCamera) {
        r.silent = !c.headerOnly;
        r.stallAfterHeader = c.headerOnly;
        // In the header-only case the header promises four bytes that never follow.
        r.lengthField = 4;
      }
      return r;
    });
    viewer_test::AddCamera("localhost", server.Port(), 1, 0, "x");
    frame = Frame();
    frame->show();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(frame->LoadCameras());
    // The event loop runs on: a timer every 100 ms keeps its pace.
    qint64 worstGap = 0, last = t.elapsed();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      // Keeps the longest pause between two ticks. A blocked window would show as a pause about as
      // long as the block, and 2 seconds against a 100 ms timer allows for a busy machine.
      worstGap = std::max(worstGap, t.elapsed() - last);
      last = t.elapsed();
    });
    tick.start(100);
    ASSERT_TRUE(Pump([&] { return !messages.empty(); }, c.atMostMs));
    EXPECT_GE(t.elapsed(), c.atLeastMs);
    EXPECT_LT(worstGap, 2000);
    // A failed selection keeps the code without the host.
    EXPECT_EQ(messages[0], "通信中にタイムアウトエラーが発生しました。");
    // The client ends before the server of this round does.
    frame.reset();
  }
}

TEST_F(Viewer, UnknownHostIsRefused) {
  // The port does not matter: LoadCameras returns before it reads any camera, so nothing is
  // contacted.
  viewer_test::AddCamera("alpha", 1, 1, 0, "x");
  frame = Frame("beta");
  EXPECT_FALSE(frame->LoadCameras());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "ﾎｽﾄ beta は登録されていません");
}

TEST_F(Viewer, NoCameraStartsTheCameraListFromTheProgramFolder) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  // The camera list shows its window on an X server of the test's own.
  korv::test::XServer x(dir);
  ASSERT_FALSE(x.Display().empty());
  // The variables are meant for the program to be started. This test's own QApplication read its
  // platform when it was built and stays as it is.
  const std::string oldPlatform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
  ::setenv("DISPLAY", x.Display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  frame = Frame();
  frame->show();
  // With no host registered this starts the camera list program and still returns true. The
  // variables are put back only afterwards, since the new program takes its environment from this
  // process.
  ASSERT_TRUE(frame->LoadCameras());
  ::unsetenv("DISPLAY");
  ::setenv("QT_QPA_PLATFORM", oldPlatform.c_str(), 1);
  // No camera still gives a grid of one cell.
  EXPECT_EQ(frame->view->size(), QSize(324, 256));
  EXPECT_TRUE(messages.empty());
  // The full path without arguments, just as CameraListArgv builds it.
  const std::vector<std::string> argv = {(Install() / "program" / "camlistwin").string()};
  std::vector<pid_t> pids;
  ASSERT_TRUE(korv::test::WaitFor([&] {
    pids = ProcessesWith(argv);
    return !pids.empty();
  }));
  std::vector<std::pair<std::string, std::string>> windows;
  EXPECT_TRUE(korv::test::WaitFor([&] {
    windows = x.Windows("監視カメラの編集", pids[0]);
    return !windows.empty();
  }, 60s));
  // The program was started detached and would outlive the test.
  for (pid_t p : pids) ::kill(p, SIGTERM);
}

TEST_F(Viewer, WithoutAnInstallationFolderTheCameraListIsNotTakenFromThePath) {
  // A camlistwin on the search path that would leave a mark.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path mark = dir / "mark";
  // If this script were run, it would create the mark file, and that is checked at the end.
  korv::test::WriteFileBytes(bin / "camlistwin", "#!/bin/sh\ntouch " + mark.string() + "\n");
  fs::permissions(bin / "camlistwin", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  // Without this value InstallPath is empty and CameraListArgv returns nothing to start.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("0100\\PathName", "PATH00"));
  ASSERT_EQ(korv::reg::InstallPath(), "");
  frame = Frame();
  ASSERT_TRUE(frame->LoadCameras());
  ::setenv("PATH", oldPath.c_str(), 1);
  // LoadCameras returned true all the same: the failed start is reported, and the viewer stays
  // open.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "プログラムの起動に失敗しました");
  EXPECT_FALSE(fs::exists(mark));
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
  // Without this path MotionDetectorAllowsViewer would answer true and never ask the service.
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
  // The viewer asks for the state once, in its constructor, so the frame may be built only after
  // the service reports that it runs.
  ASSERT_TRUE(korv::test::WaitFor(running, 10s));
  frame = Frame();
  EXPECT_FALSE(frame->canRun);
  // A host with a camera is registered, so the refusal can come only from canRun.
  EXPECT_FALSE(frame->LoadCameras());
  EXPECT_STREQ(kMotionRefusal, "Korvane Motion Dectorが起動しているため監視カメラモニタは、使用できません");
  svc->Kill(SIGTERM);
  // Waits for the process to end, so that it is not still running when the next test starts.
  svc->Wait(10000);
  ::unsetenv("MOTIONMON_STANDIN_ARGS");
  ::unsetenv("MOTIONMON_STANDIN_MODE");
}

TEST_F(Viewer, AReloadThatFindsNoCameraEnds) {
  frame = Frame();
  // Called directly, so the message is there on return. Reload sets reloading, which makes the
  // empty result end the viewer where a plain load would start the camera list; the flag has to be
  // false again for later loads.
  frame->Reload();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "監視カメラの設定がないので終了します");
  EXPECT_FALSE(frame->reloading);
}

namespace {

// Sends a message the way another program does and waits for the answer
// while this thread's event loop runs the receiving window.
korv::PipeStatus SendPumping(const char* cls, const char* caption, uint32_t msg, uintptr_t wParam,
                             long* result = nullptr) {
  // done is the one value both threads use while they run; st and r are read only after the join.
  // Pump's 8 seconds outlast the 5 seconds the sender may wait, so the join does not hang on a
  // window that is no longer served.
  std::atomic<bool> done{false};
  korv::PipeStatus st = korv::PipeStatus::Timeout;
  long r = 0;
  std::thread sender([&] {
    st = korv::SendActivationMessage(cls, caption, msg, wParam, 0, 5000, &r);
    done = true;
  });
  Pump([&] { return done.load(); }, 8000);
  sender.join();
  if (result) *result = r;
  return st;
}

size_t Goodbyes(const watchsim::Server& s) {
  size_t n = 0;
  // A client says goodbye when it ends, so this counts the clients that the viewer has closed.
  for (const auto& m : s.Log()) n += m.cls == korv::camgx::kGoodbye;
  return n;
}

}  // namespace

// The running viewer as another program sees it: its view takes the reload
// and host check, its main window the connect, disconnect and camera list
// commands (commands sent to the view go on to the main window).
TEST_F(Viewer, ARunningViewerTakesMessagesFromAnotherProgram) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  const auto info = watchsim::InfoFor(2, 2, 24, 2, 0);
  watchsim::Server server(watchsim::Serving([&] { return info; }, [] { return std::vector<uint8_t>(16); }));
  viewer_test::AddCamera("localhost", server.Port(), 1, 0, "x");
  korv::SpawnOptions o;
  // A separate process: it needs the offscreen platform and the trace folder in its own
  // environment.
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", dir.string()}};
  o.stderrSpec = korv::StdioSpec::Null();
  auto viewer = korv::Process::Spawn({(Install() / "program" / "cameraview").string()}, o);
  ASSERT_TRUE(viewer);
  // Five logged messages show that the client is in conversation and has not merely connected.
  ASSERT_TRUE(korv::test::WaitFor([&] { return server.Connections() == 1 && server.Log().size() >= 5; }, 60s));
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::FindActivationWindow(kViewClass, kViewName); }));
  ASSERT_TRUE(korv::FindActivationWindow(kFrameClass, kCaption));
  auto send = [&](const char* cls, const char* caption, uint32_t msg, uintptr_t w) {
    // Starts at -1, which a MessageWindow never answers, so a missing answer cannot pass for a 0.
    long result = -1;
    EXPECT_EQ(korv::SendActivationMessage(cls, caption, msg, w, 0, 5000, &result), korv::PipeStatus::Ok);
    return result;
  };
  // Reload on request: the clients are made anew.
  size_t asked = server.Log().size();
  EXPECT_EQ(send(kViewClass, kViewName, kMsgReload, 0), 1);
  // One goodbye from the old client and a second connection from the new one.
  ASSERT_TRUE(korv::test::WaitFor([&] { return server.Connections() == 2 && Goodbyes(server) == 1; }));
  // Fetching again before the next command.
  ASSERT_TRUE(korv::test::WaitFor([&] { return server.Log().size() > asked + 6; }));
  // Disconnect, then connect.
  EXPECT_EQ(send(kFrameClass, kCaption, kWmCommand, kCmdDisconnect), 1);
  ASSERT_TRUE(korv::test::WaitFor([&] { return Goodbyes(server) == 2; }));
  // Read after the second goodbye, when no client is left, so growth beyond it has to come from
  // the connection made next.
  const size_t quiet = server.Log().size();
  // Sent to the view on purpose, which hands commands it does not know to FrameMessage.
  EXPECT_EQ(send(kViewClass, kViewName, kWmCommand, kCmdConnect), 1);
  ASSERT_TRUE(korv::test::WaitFor([&] { return server.Connections() == 3 && server.Log().size() > quiet + 3; }));
  // A host is registered: the check leaves the viewer running.
  EXPECT_EQ(send(kViewClass, kViewName, kMsgHostCheck, 0), 1);
  // Unknown messages and commands are answered 0.
  EXPECT_EQ(send(kFrameClass, kCaption, kMsgHostCheck, 0), 0);
  EXPECT_EQ(send(kFrameClass, kCaption, kWmCommand, 32773), 0);
  // The camera list, by command and by message.
  const std::vector<std::string> camlist = {(Install() / "program" / "camlistwin").string()};
  EXPECT_EQ(send(kFrameClass, kCaption, kWmCommand, kCmdCameraList), 1);
  std::vector<pid_t> pids;
  ASSERT_TRUE(korv::test::WaitFor([&] { return !(pids = ProcessesWith(camlist)).empty(); }));
  for (pid_t p : pids) ::kill(p, SIGTERM);
  // The first program has to be gone, or the next wait would find it and pass although the message
  // had started nothing.
  ASSERT_TRUE(korv::test::WaitFor([&] { return ProcessesWith(camlist).empty(); }));
  EXPECT_EQ(send(kFrameClass, kCaption, kMsgStartCameraList, 0), 1);
  ASSERT_TRUE(korv::test::WaitFor([&] { return !(pids = ProcessesWith(camlist)).empty(); }));
  for (pid_t p : pids) ::kill(p, SIGTERM);
  // Neither the host check nor the camera list commands may have ended the viewer.
  EXPECT_TRUE(viewer->IsRunning());
  viewer->Terminate(10000, SIGTERM);
}

TEST_F(Viewer, AHostCheckWithNoHostEndsTheViewer) {
  frame = Frame();
  // No host is registered, so this tries to start the camera list and fails with a message; the
  // next line removes that message, so that only the one from the host check is compared.
  ASSERT_TRUE(frame->LoadCameras());
  messages.clear();  // the camera list is not in this installation's program folder
  ASSERT_EQ(SendPumping(kViewClass, kViewName, kMsgHostCheck, 0), korv::PipeStatus::Ok);
  // The answer can arrive before the check has run, because ViewMessage only queues it, so the
  // message needs a wait of its own.
  ASSERT_TRUE(Pump([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, std::vector<std::string>{"監視カメラの設定がないので終了します"});
  // A reload on request that finds nothing ends it the same way.
  messages.clear();
  ASSERT_EQ(SendPumping(kViewClass, kViewName, kMsgReload, 0), korv::PipeStatus::Ok);
  ASSERT_TRUE(Pump([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, std::vector<std::string>{"監視カメラの設定がないので終了します"});
  EXPECT_FALSE(frame->reloading);
}

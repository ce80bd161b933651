// motionmon's start-up as a process: its exit code and logs for the cases
// that stop it, and the line check against the camera simulator.
#include <sys/stat.h>
#include <signal.h>

#include <regex>
#include <thread>

#include "korv/codec.h"
#include "korv/sync.h"
#include "korv/test/modes.h"
#include "korv/test/viscasim.h"
#include "korvmotionmon/monitor.h"
#include "logcore.h"
#include "motion_support.h"

namespace {

using namespace motiontest;
using namespace std::chrono_literals;

class StartupTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    MakeStandIn(SysRoot(), inst_->Base() / "frames");
    fs::create_directories(Install() / "lib" / "mdetect");
  }
  void Definition(int n, const std::string& common, bool withBand = true) {
    std::string text = "[_MDMonCommon]\r\n" + common +
                       "CapDriverName=Korvane Stand-in\r\nCapDriverVersion=1.0\r\n";
    if (withBand) text += "[SCH-WEEKDAY]\r\n0300=3,0001,1,EOD\r\n[0001]\r\nComment=x\r\n";
    korv::test::WriteFileBytes(Install() / "lib" / "mdetect" / ("MDMonDat_" + std::to_string(n) + ".dat"), text);
  }
  int Run(const std::vector<std::string>& args = {}, std::chrono::milliseconds wait = 20s) {
    std::vector<std::string> argv{korv::test::BuiltProgram("motionmon").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return -2;
    auto st = p->Wait(static_cast<uint32_t>(wait.count()));
    if (!st) {
      p->Terminate(2000, SIGKILL);
      return -3;
    }
    return st->ShellCode();
  }
  std::string Debug() {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "mdmondbg.log")));
  }
  std::string Camera() {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("camera")));
  }
};

TEST_F(StartupTest, NoDefinitionFile) {
  EXPECT_EQ(Run(), 255);
  EXPECT_NE(Debug().find("[Main] 監視定義情報なし"), std::string::npos) << Debug();
  const std::string cam = Camera();
  EXPECT_NE(cam.find("Krvnex770-I"), std::string::npos);
  EXPECT_LT(cam.find("Krvnex782-E"), cam.find("Krvnex771-I")) << cam;
}

TEST_F(StartupTest, DefinitionWithoutBands) {
  Definition(1, "CameraType=9\r\nSerialPortNo=1\r\n", false);
  EXPECT_EQ(Run(), 255);
  EXPECT_NE(Debug().find("[Main] 監視時間帯情報なし"), std::string::npos) << Debug();
}

TEST_F(StartupTest, MissingCaptureDriver) {
  korv::test::WriteFileBytes(Install() / "lib" / "mdetect" / "MDMonDat_1.dat",
                             "[_MDMonCommon]\r\nCameraType=9\r\nCapDriverName=none\r\n[SCH-SUN]\r\n0000=1,0001,0,EOD\r\n");
  EXPECT_EQ(Run(), 255);
  EXPECT_NE(Debug().find("[CaptureInit] キャプチャードライバーが見つからない。[none - ]"), std::string::npos) << Debug();
  EXPECT_NE(Camera().find("Krvnex783-E"), std::string::npos);
}

TEST_F(StartupTest, BadPortArgument) {
  Definition(1, "CameraType=9\r\nSerialPortNo=1\r\n");
  EXPECT_EQ(Run({"COM1"}), 255);
  EXPECT_NE(Debug().find("[Main] ポート番号が不正：COM1"), std::string::npos) << Debug();
}

TEST_F(StartupTest, PortThatCannotBeOpened) {
  Definition(1, "CameraType=1\r\nSerialPortNo=1\r\n");
  ASSERT_TRUE(korv::test::SerialPortAt(1, (inst_->Base() / "no-such-tty").string()));
  EXPECT_EQ(Run(), 255);
  EXPECT_NE(Debug().find("[Main] ＣＯＭ(1)の初期化に失敗：Code[2]"), std::string::npos) << Debug();
  EXPECT_NE(Camera().find("Krvnex786-E COM-1 が使用できません。"), std::string::npos);
}

// The address set answered with three bytes: code 2 and message 787.
TEST_F(StartupTest, LineCheckRefusesAShortAddressAnswer) {
  korv::test::ViscaSim sim(1);
  sim.AddRule(korv::test::ViscaRule::For("3001").Raw(korv::test::ViscaSim::Bytes("90 38 ff")));
  ASSERT_TRUE(korv::test::SerialPortAt(1, sim.DevicePath()));
  Definition(1, "CameraType=1\r\nSerialPortNo=1\r\n");
  EXPECT_EQ(Run(), 255);
  EXPECT_NE(Debug().find("[Main] EVIカメラ使用不可：Code[2]"), std::string::npos) << Debug();
  EXPECT_NE(Camera().find("Krvnex787-E"), std::string::npos);
}

// Without a port argument the file read decides the port. Started without
// the service (no start event): 255 once it runs.
TEST_F(StartupTest, FileDecidesThePortAndNoServiceMeansMinusOne) {
  korv::test::ViscaSim sim(1);
  ASSERT_TRUE(korv::test::SerialPortAt(2, sim.DevicePath()));
  Definition(1, "CameraType=1\r\nSerialPortNo=2\r\n");
  EXPECT_EQ(Run(), 255);
  EXPECT_TRUE(sim.WaitPacket("883001ff", 1s));
  EXPECT_TRUE(sim.WaitPacket("88010001ff", 1s));
  EXPECT_NE(Debug().find("[Main] ＣＯＭ(2)の初期化完了"), std::string::npos) << Debug();
}

// Every definition of camera type 9: no line opened; with the service's
// events the monitor runs until the end event and ends with 0.
TEST_F(StartupTest, PictureOnlyCamerasRunWithoutALineAndEndOnTheEndEvent) {
  Definition(1, "CameraType=9\r\nSerialPortNo=1\r\n");
  ASSERT_TRUE(korv::test::SerialPortAt(1, (inst_->Base() / "no-such-tty").string()));
  auto start = korv::NamedEvent::Create("Korvane_MDetectMonitor_Start_Event", true, false);
  auto end = korv::NamedEvent::Create("Korvane_MDetectMonitor_End_Event", false, false);
  korv::SpawnOptions o;
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("motionmon").string()}, o);
  ASSERT_TRUE(p);
  ASSERT_EQ(korv::WaitOne(*start, 20000), korv::WaitResult::Signaled) << Debug();
  EXPECT_EQ(Debug().find("ＣＯＭ"), std::string::npos);
  end->Set();
  auto st = p->Wait(20000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_NE(Debug().find("[Main] ---------- 監視サービス終了 ----------"), std::string::npos);
  EXPECT_NE(Camera().find("Krvnex771-I"), std::string::npos);
}

// A picture-only camera in its band: one JPEG picture per capture cycle,
// named with the fixed position "00", in the capture folder.
TEST_F(StartupTest, PictureOnlyCameraTakesAPicturePerCycle) {
  const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!fs::exists(lib)) GTEST_SKIP() << "faketime not installed";
  korv::test::WriteFileBytes(Install() / "lib" / "mdetect" / "MDMonDat_1.dat",
                             "[_MDMonCommon]\r\nCameraType=9\r\nEVICameraNo=4\r\nCapDriverName=Korvane Stand-in\r\n"
                             "CapDriverVersion=1.0\r\n[SCH-WEEKDAY]\r\n1000=1,0001,0,EOD\r\n"
                             "[0001]\r\nUseMDMonitor=0\r\nMDMonType=1\r\nCaptureWaitCycle=1\r\nCaptureWaitCycleType=1\r\n");
  // File times are not moved with the clock: no clean-up by days here.
  ASSERT_TRUE(korv::test::KeepPictures("Capture"));
  auto start = korv::NamedEvent::Create("Korvane_MDetectMonitor_Start_Event", true, false);
  auto end = korv::NamedEvent::Create("Korvane_MDetectMonitor_End_Event", false, false);
  korv::SpawnOptions o;
  o.env = {{"LD_PRELOAD", lib}, {"FAKETIME", "@2026-12-21 10:20:00"}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
  // The pictures take the installation's rule of modes, not the umask.
  auto p = [&] {
    korv::test::ScopedUmask mask(0);
    return korv::Process::Spawn({korv::test::BuiltProgram("motionmon").string()}, o);
  }();
  ASSERT_TRUE(p);
  ASSERT_EQ(korv::WaitOne(*start, 20000), korv::WaitResult::Signaled) << Debug();
  const fs::path folder = Install() / "Image" / "Capture";
  auto count = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".jpg";
    return n;
  };
  ASSERT_TRUE(korv::test::WaitFor([&] { return count() >= 3; }, 15s)) << Debug();
  end->Set();
  auto st = p->Wait(20000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  const std::regex name("CP_[^_]+_04_00_20261221_1020[0-9]{2}_[0-9]{4}_0001\\.jpg");
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_TRUE(std::regex_match(e.path().filename().string(), name)) << e.path();
    EXPECT_EQ(fs::status(e.path()).permissions(), fs::perms(0660)) << e.path();
    const fs::path decoded = inst_->Base() / "d.ppm";
    ASSERT_EQ(RunTool({"djpeg", "-pnm", "-outfile", decoded.string(), e.path().string()}), 0);
    EXPECT_LT(Rmse(kImageFixtures / "ref.ppm", decoded), 0.15);
  }
}

// CaptureType 2: one AVI file for the band, a frame per cycle, its index
// written when the monitor stops; ffprobe counts the frames.
TEST_F(StartupTest, PictureOnlyCameraRecordsTheBandAsAvi) {
  const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!fs::exists(lib)) GTEST_SKIP() << "faketime not installed";
  korv::test::WriteFileBytes(Install() / "lib" / "mdetect" / "MDMonDat_1.dat",
                             "[_MDMonCommon]\r\nCameraType=9\r\nCapDriverName=Korvane Stand-in\r\n"
                             "CapDriverVersion=1.0\r\n[SCH-WEEKDAY]\r\n1000=1,0001,0,EOD\r\n"
                             "[0001]\r\nUseMDMonitor=0\r\nMDMonType=1\r\nCaptureWaitCycle=1\r\nCaptureWaitCycleType=1\r\n");
  ASSERT_TRUE(korv::test::PicturesAsVideo());
  ASSERT_TRUE(korv::test::KeepPictures("Capture"));
  auto start = korv::NamedEvent::Create("Korvane_MDetectMonitor_Start_Event", true, false);
  auto end = korv::NamedEvent::Create("Korvane_MDetectMonitor_End_Event", false, false);
  korv::SpawnOptions o;
  o.env = {{"LD_PRELOAD", lib}, {"FAKETIME", "@2026-12-21 10:20:00"}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
  auto p = [&] {
    korv::test::ScopedUmask mask(077);
    return korv::Process::Spawn({korv::test::BuiltProgram("motionmon").string()}, o);
  }();
  ASSERT_TRUE(p);
  ASSERT_EQ(korv::WaitOne(*start, 20000), korv::WaitResult::Signaled) << Debug();
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  end->Set();
  auto st = p->Wait(20000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(Install() / "Image" / "Capture")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex("CP_[^_]+_01_00_20261221_102000_[0-9]{4}_0001\\.avi")))
      << files[0];
  // The installation's rule of modes under the monitor's umask 077.
  struct stat st_ {};
  ASSERT_EQ(::stat(files[0].c_str(), &st_), 0);
  EXPECT_EQ(st_.st_mode & 07777, 0660u);
  std::string out;
  ASSERT_EQ(RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,nb_read_frames", "-of", "default=noprint_wrappers=1", files[0].string()},
                    &out),
            0)
      << out;
  EXPECT_NE(out.find("codec_name=mjpeg"), std::string::npos) << out;
  const auto at = out.find("nb_read_frames=");
  ASSERT_NE(at, std::string::npos) << out;
  const int frames = std::atoi(out.c_str() + at + 15);
  EXPECT_GE(frames, 3) << out;
  EXPECT_LE(frames, 5) << out;
}

TEST_F(StartupTest, SigtermEndsItLikeTheEndEvent) {
  Definition(1, "CameraType=9\r\nSerialPortNo=1\r\n");
  auto start = korv::NamedEvent::Create("Korvane_MDetectMonitor_Start_Event", true, false);
  korv::SpawnOptions o;
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("motionmon").string()}, o);
  ASSERT_TRUE(p);
  ASSERT_EQ(korv::WaitOne(*start, 20000), korv::WaitResult::Signaled);
  p->Kill(SIGTERM);
  auto st = p->Wait(20000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
}

// More than eight definitions for the port, or a camera number the line
// cannot have: skipped with a log line, the rest run.
TEST_F(StartupTest, DefinitionsBeyondEightAndBadCameraNumbersAreSkipped) {
  korv::test::ViscaSim sim(1);
  ASSERT_TRUE(korv::test::SerialPortAt(1, sim.DevicePath()));
  Definition(10, "CameraType=1\r\nEVICameraNo=8\r\nSerialPortNo=1\r\n");
  for (int n = 1; n <= 9; ++n) Definition(n, "CameraType=1\r\nEVICameraNo=1\r\nSerialPortNo=1\r\n");
  EXPECT_EQ(Run(), 255);  // ran, without the service
  const std::string dbg = Debug();
  EXPECT_NE(dbg.find("カメラ番号が不正なため読み飛ばし(8)"), std::string::npos) << dbg;
  size_t tooMany = 0, threads = 0;
  for (size_t at = dbg.find("監視定義が多すぎるため読み飛ばし"); at != std::string::npos;
       at = dbg.find("監視定義が多すぎるため読み飛ばし", at + 1))
    ++tooMany;
  for (size_t at = dbg.find("---------- 監視スタート：CamNo[1]"); at != std::string::npos;
       at = dbg.find("---------- 監視スタート：CamNo[1]", at + 1))
    ++threads;
  EXPECT_EQ(tooMany, 1u) << dbg;
  EXPECT_LE(threads, 8u);
}

TEST(MessageTable, TextsAndFallback) {
  EXPECT_EQ(korv::motion::LookupMessageText(786), "Krvnex786-E COM-%d が使用できません。");
  EXPECT_EQ(korv::motion::LookupMessageText(1009), "ブラウザ");
  EXPECT_EQ(korv::motion::LookupMessageText(900), "Krvnex999-E メッセージが見つかりません（メッセージＩＤ=Krvnex900E）");
  EXPECT_EQ(korv::motion::LookupMessageText(781), "Krvnex999-E メッセージが見つかりません（メッセージＩＤ=Krvnex781E）");
}

}  // namespace

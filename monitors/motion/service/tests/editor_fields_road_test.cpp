// A motion monitoring definition as the settings window's class saves it
// (the definition, its camera position, its days and the camera section),
// its fields given values other than the window's defaults, on an
// installation korvinit made; the real service tree (korvanesvc, alertcore,
// the real line daemon) and the motion service started as its window starts
// it, in a network namespace of the test's own, on the camera simulator at
// serial port 1 and a stand-in capture driver (the machine has neither).
// The camera reports a change: the camera goes where the definition says,
// takes the pictures it says, and each notice it names goes out: the mail
// entry's and the net's mail reach an SMTP sink on the installation's mail
// server port, read with Python's email package, each with its own text
// and the picture; the command runs with the detection's words.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/installedtree.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/viscasim.h"
#include "korvdat.h"
#include "korvmotion/capture.h"
#include "korvmotion/mdmondat.h"
#include "motionsvcctl.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

uint32_t MotionState() {
  KorvServiceStatus s{};
  uint32_t e = 0;
  return KorvGetMDSrvcStatus(&s, &e) ? s.dwCurrentState : 0u;
}

void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}

class MotionEditorFieldsRoad : public korv::test::InstalledTreeTest {
 protected:
  // The motion service first: it outlives the service tree's stop.
  void TearDown() override {
    KorvServiceStatus st{};
    uint32_t e = 0;
    if (MotionState() != KORV_SERVICE_STOPPED && MotionState() != 0) KorvMDSrvcStop(&st, &e);
    WaitFor([] { return MotionState() == KORV_SERVICE_STOPPED || MotionState() == 0; }, 30s);
    InstalledTreeTest::TearDown();
  }
  std::string Logs() const {
    return "== mdmondbg\n" + Log("mdmondbg.log") + "== camera\n" + Log("camera.log") + "== Message\n" +
           Log("Message.log") + "== smain\n" + Log("smain.log");
  }

  // The camera simulator at serial port 1 and the stand-in capture driver
  // over the reference frame (the machine has neither).
  void PrepareCamera() {
    camera_ = std::make_unique<korv::test::ViscaSim>(1);
    const fs::path frames = inst_->Base() / "frames";
    fs::create_directories(frames);
    fs::copy_file(fs::path(KORV_IMAGE_FIXTURES) / "ref.ppm", frames / "frame1.ppm");
    ASSERT_TRUE(korv::test::SerialPortAt(1, camera_->DevicePath()));
    ASSERT_TRUE(korv::test::StandInCaptureDriver(inst_->SysRoot(), frames));
  }
  // As the settings window saves a definition for every half hour of
  // weekdays and holidays: the definition, its days, the camera section.
  void SaveDefinition(const std::function<void(TKorvMDMonGroup&)>& fill) {
    const std::string file = (Install() / "lib" / "mdetect" / "MDMonDat_1.dat").string();
    fs::create_directories(fs::path(file).parent_path());
    TKorvMDMonSchList list(file);
    list.Load();
    const auto drivers = EnumerateCaptureDrivers();
    const auto driver =
        std::find_if(drivers.begin(), drivers.end(), [](const CaptureDriverInfo& d) { return d.standIn; });
    ASSERT_NE(driver, drivers.end());
    list.CapDriverName = driver->name;
    list.CapDriverVersion = driver->version;
    TKorvMDMonGroup g(file);
    fill(g);
    g.Save();
    for (const char* key : {"WEEKDAY", "HOLIDAY"}) {
      TKorvMDMonSchDay day;
      day.DayKey = key;
      for (int slot = 0; slot < 48; ++slot) {
        char time[8];
        std::snprintf(time, sizeof time, "%02d%02d", slot / 2, slot % 2 * 30);
        auto t = std::make_unique<TKorvMDMonSchTime>(time);
        t->SectionName = g.SectionName;
        t->MonType = static_cast<int16_t>(g.MDMonType);
        t->Detect = g.UseMDMonitor;
        day.Add(std::move(t));
      }
      day.Save(file);
    }
    list.SaveCommonSettings();
  }
  // The service tree, then the motion service as its window starts it.
  void StartAll() {
    std::string err;
    svc_ = korv::test::StartKorvanesvc(*inst_, &err);
    ASSERT_TRUE(svc_) << err;
    ASSERT_TRUE(WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; }, 180s))
        << Log("smain.log");
    uint32_t code = 0;
    ASSERT_TRUE(KorvMDSrvcStart(&code)) << code;
    ASSERT_TRUE(WaitFor([] { return MotionState() == KORV_SERVICE_RUNNING; }, 60s)) << Logs();
  }
  static std::unique_ptr<TKorvCaminf> Position(const std::string& name, int16_t pan, int16_t tilt) {
    auto pos = std::make_unique<TKorvCaminf>();
    pos->Name = name;
    pos->Pan = pan;
    pos->Tilt = tilt;
    return pos;
  }

  std::unique_ptr<korv::test::ViscaSim> camera_;
};

TEST_F(MotionEditorFieldsRoad, ADetectionDoesWhatTheDefinitionSaid) {
  ASSERT_NO_FATAL_FAILURE(PrepareCamera());
  korv::test::ViscaSim& camera = *camera_;
  const fs::path mailText = Install() / "data" / "motion-entry.txt";
  WriteCp932(mailText, "Subject: 宛先の通知 ~CameraPosition~\n\nカメラ ~CameraID~ で変化\n");
  const fs::path netText = Install() / "data" / "motion-net.txt";
  WriteCp932(netText, "Subject: 連絡網の通知 ~CameraPosition~\n\n連絡網へ: ~CameraPosition~\n");
  const fs::path ran = Install() / "ran.txt";
  const fs::path rec = Install() / "rec.sh";
  korv::test::WriteFileBytes(rec, "#!/bin/sh\necho \"$*\" >> \"" + ran.string() + "\"\n");
  ::chmod(rec.c_str(), 0755);
  ASSERT_NO_FATAL_FAILURE(SaveDefinition([&](TKorvMDMonGroup& g) {
    g.Comment = "表門の監視";
    g.MDMonType = 3;      // pictures and notices (default: pictures only)
    g.CameraMove = 0;     // one fixed position
    auto pos = Position("正門", 100, -20);
    pos->BackLight = true;
    pos->CaptureCount = 2;  // two more pictures after the first (default: the first only)
    g.Add(std::move(pos));
    g.Add(Position("裏庭", -400, 50));
    g.StaticCameraPosition = "正門";
    g.UseMail = true;
    auto mail = std::make_unique<TKorvMDMonMail>();
    mail->Address = "ops@example.org";
    mail->File = mailText.string();
    mail->Attach = true;
    g.MailList.Add(std::move(mail));
    g.UseNet = true;
    g.NetID = "0001";
    g.NetMailFile = netText.string();
    g.NetUseAffixCapture = true;
    g.NetNotifyID = "0042";
    // The net's pager text from its template, its agent text (the camera
    // agent text the installation holds, as the window's file choice
    // offers it) and the picture for the web.
    g.NetBellMsgType = 2;
    g.NetBellMsg = "~CameraPosition~で変化";
    TKorvMDMonSetting setting;
    setting.Load(Install().string());
    ASSERT_FALSE(setting.CustomAgent.empty());
    g.NetCatchFile = setting.CustomAgent;
    g.NetWebAffixCapture = true;
    g.UseCommand = true;
    g.CmdList = {"\"" + rec.string() + "\" cmd ~CameraPosition~"};
  }));
  ASSERT_NO_FATAL_FAILURE(StartAll());
  uint32_t err = 0;
  ASSERT_TRUE(camera.WaitLostInfoPending(1, 60s)) << Logs();
  // CameraMove 0 with StaticCameraPosition: the fixed position, pan 100 tilt -20, backlit.
  EXPECT_TRUE(camera.WaitPacket("810106021814000006040f0f0e0cff", 5s)) << Logs();
  EXPECT_TRUE(camera.State(1).backlight);
  EXPECT_NE(Log("mdmondbg.log").find("説明[表門の監視]"), std::string::npos) << Log("mdmondbg.log");
  ASSERT_TRUE(camera.FireDetection(1));

  // UseMail with its entry, UseNet with its mail text, each with the picture.
  const auto mails = sink_->Messages(2, 120000);
  ASSERT_EQ(mails.size(), 2u) << Logs();
  std::map<std::string, std::string> bySubject;
  for (const fs::path& eml : mails) {
    std::string subject, text;
    for (const std::string& line : korv::test::PyReadMail(eml)) {
      if (line.rfind("H Subject: ", 0) == 0) subject = line.substr(11);
      text += line + "\n";
    }
    bySubject[subject] = text;
  }
  std::vector<fs::path> pictures;
  for (const auto& e : fs::directory_iterator(Install() / "Image" / "Motion")) pictures.push_back(e.path());
  std::sort(pictures.begin(), pictures.end());
  // CaptureCount 2 with MDMonType 3: the first picture and two more.
  ASSERT_EQ(pictures.size(), 3u) << Logs();
  const std::string first = pictures[0].filename().string();
  ASSERT_EQ(bySubject.count("宛先の通知 正門"), 1u) << ::testing::PrintToString(bySubject);
  ASSERT_EQ(bySubject.count("連絡網の通知 正門"), 1u) << ::testing::PrintToString(bySubject);
  EXPECT_NE(bySubject["宛先の通知 正門"].find("カメラ 1 で変化"), std::string::npos) << bySubject["宛先の通知 正門"];
  EXPECT_NE(bySubject["宛先の通知 正門"].find("A " + first + " "), std::string::npos) << bySubject["宛先の通知 正門"];
  EXPECT_NE(bySubject["連絡網の通知 正門"].find("連絡網へ: 正門"), std::string::npos) << bySubject["連絡網の通知 正門"];
  EXPECT_NE(bySubject["連絡網の通知 正門"].find("A " + first + " "), std::string::npos)
      << bySubject["連絡網の通知 正門"];
  // UseCommand with its line: run with the position's name.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(ran) && ReadFileBytes(ran).find("cmd 正門") != std::string::npos; }, 30s))
      << Logs();
  // NetNotifyID, the pager text expanded, the agent text made for the
  // detection and the picture for the web go with the net's request.
  {
    const std::string dbg = Log("mdmondbg.log");
    const size_t at = dbg.find("連絡網通知終了。Cmd[");
    ASSERT_NE(at, std::string::npos) << dbg;
    const std::string line = dbg.substr(at, dbg.find('\n', at) - at);
    EXPECT_NE(line.find("-id 0042"), std::string::npos) << line;
    EXPECT_NE(line.find("-m 正門で変化"), std::string::npos) << line;
    EXPECT_NE(line.find("-fc " + (Install() / "temp" / "motionmon").string()), std::string::npos) << line;
    // (a copy of the first picture under its own name, as for the mail)
    const size_t fi = line.find("-fi ");
    ASSERT_NE(fi, std::string::npos) << line;
    EXPECT_EQ(fs::path(line.substr(fi + 4, line.find(' ', fi + 4) - fi - 4)).filename(), pictures[0].filename()) << line;
  }
  // The fixed position stays: the other position is never visited.
  EXPECT_EQ(camera.CountPackets("8101060218140f0e070000000302ff"), 0);

  KorvServiceStatus st{};
  ASSERT_TRUE(KorvMDSrvcStop(&st, &err)) << err;
  EXPECT_TRUE(WaitFor([] { return MotionState() == KORV_SERVICE_STOPPED; }, 30s)) << Log("mdmondbg.log");
}

// Without motion detection the camera takes a picture every capture wait
// interval at each position of its tour, the positions taken in turn for
// the tour interval each.
TEST_F(MotionEditorFieldsRoad, WithoutDetectionItCapturesOnItsCycleAlongTheTour) {
  ASSERT_NO_FATAL_FAILURE(PrepareCamera());
  ASSERT_NO_FATAL_FAILURE(SaveDefinition([&](TKorvMDMonGroup& g) {
    g.Comment = "巡回";
    g.UseMDMonitor = false;      // pictures on a cycle (default: motion detection)
    g.MDMonType = 1;             // pictures only
    g.CaptureWaitCycle = 3;      // every three seconds (installed: every second)
    g.CaptureWaitCycleType = 1;  // seconds
    g.CameraMove = 1;            // a tour (default: one position)
    g.CircuitType = 2;           // in list order
    g.CircuitIntervalTime = 7;   // seven seconds at each (default: one minute)
    g.CircuitIntervalType = 0;   // seconds
    g.Add(Position("正門", 100, -20));
    g.Add(Position("裏庭", -400, 50));
  }));
  TKorvMDMonSetting setting;
  setting.Load(Install().string());
  ASSERT_FALSE(setting.CaptureFolder.empty());
  ASSERT_NO_FATAL_FAILURE(StartAll());
  // The second position within the tour interval, and back to the first.
  ASSERT_TRUE(camera_->WaitPacket("8101060218140f0e070000000302ff", 30s)) << Logs();
  ASSERT_TRUE(WaitFor([&] { return camera_->CountPackets("810106021814000006040f0f0e0cff") >= 2; }, 30s)) << Logs();
  EXPECT_NE(Log("camera.log").find("Krvnex773-I 監視位置[裏庭]でカメラ映像をキャプチャーします。"), std::string::npos)
      << Log("camera.log");
  KorvServiceStatus st{};
  uint32_t err = 0;
  ASSERT_TRUE(KorvMDSrvcStop(&st, &err)) << err;
  EXPECT_TRUE(WaitFor([] { return MotionState() == KORV_SERVICE_STOPPED; }, 30s)) << Log("mdmondbg.log");
  // Pictures of each position, CP_ named in the capture folder, none of motion.
  std::map<std::string, std::vector<fs::file_time_type>> byPosition;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(setting.CaptureFolder, ec)) {
    const std::string name = e.path().filename().string();
    ASSERT_EQ(name.rfind("CP_", 0), 0u) << name;
    for (const char* p : {"正門", "裏庭"})
      if (name.find(std::string("_") + p + "_") != std::string::npos) byPosition[p].push_back(e.last_write_time());
  }
  ASSERT_EQ(byPosition.size(), 2u) << Logs();
  // At most one picture in three seconds at a position (with a second's slack for the capture).
  for (auto& [name, times] : byPosition) {
    std::sort(times.begin(), times.end());
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 2s) << name;
  }
  EXPECT_FALSE(fs::exists(Install() / "Image" / "Motion") && !fs::is_empty(Install() / "Image" / "Motion"));
}

}  // namespace

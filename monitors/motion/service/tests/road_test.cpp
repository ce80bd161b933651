// The motion detector on its road: motionsvc (started through motionsvcctl)
// runs motionmon on an installation made by korvinit with a definition
// file; the camera line is the camera simulator on a pty, the picture comes
// from the stand-in capture driver, and requests go through the real
// dialcmd to the real korvanesvc/alertcore and its line daemon double. The
// clock (faketime) stands just before the end of a monitoring band. Each
// kind (telephone, fax, mail, commands, patrol lamp, browser) reaches the
// line daemon double as its block, in the fixed order; the telephone and fax
// blocks carry the installation's camera templates expanded for the
// detection.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/viscasim.h"
#include "korvrecords/mrb.h"
#include "motionsvcctl.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

const fs::path kImageFixtures = KORV_IMAGE_FIXTURES;
const char kFaketime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

void Key(const std::string& sub, const std::string& name, const std::string& value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
  k->SetString(name, value);
}
void Key(const std::string& sub, const std::string& name, uint32_t value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
  k->SetDword(name, value);
}

void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}

int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr, const std::string& input = "") {
  const fs::path out = fs::temp_directory_path() / ("motionroad-" + std::to_string(::getpid()) + ".out");
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::ToFile(out, true);
  int in[2] = {-1, -1};
  if (!input.empty()) {
    if (::pipe(in) != 0) return -1;
    const bool written = ::write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(in[1]);
    if (!written) {
      ::close(in[0]);
      return -1;
    }
    o.stdinSpec = korv::StdioSpec::FromFd(in[0]);
  }
  auto p = korv::Process::Spawn(argv, o);
  if (in[0] >= 0) ::close(in[0]);
  if (!p) return -1;
  auto st = p->Wait(60000);
  if (output) *output = ReadFileBytes(out);
  fs::remove(out);
  return st ? st->code : -1;
}

uint32_t State() {
  KorvServiceStatus s{};
  uint32_t e = 0;
  return KorvGetMDSrvcStatus(&s, &e) ? s.dwCurrentState : 0;
}

class MotionRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    program_ = Install() / "program";
    // Real files, so that alertcore starts the line daemon double beside it.
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"}};
    for (auto& [from, to] : files) {
      fs::remove(program_ / to);
      fs::copy_file(korv::test::BuiltProgram(from), program_ / to);
    }
    sim_ = std::make_unique<korv::test::ViscaSim>(1);
    ASSERT_TRUE(korv::test::SerialPortAt(1, sim_->DevicePath()));
    Key("Setting\\WebSvrPosition", "WebSvrPosition", "http://127.0.0.1/korvane/");
    ASSERT_TRUE(korv::test::RecordsOn("Camera"));
    // the stand-in capture driver over the reference frame
    const fs::path frames = inst_->Base() / "frames";
    fs::create_directories(frames);
    fs::copy_file(kImageFixtures / "ref.ppm", frames / "frame1.ppm");
    fs::create_directories(SysRoot() / "capture");
    korv::test::WriteFileBytes(SysRoot() / "capture" / "standin1.ini",
                               "[StandIn]\r\nName=Korvane Stand-in\r\nVersion=1.0\r\nFolder=" + frames.string() + "\r\n");
    calls_ = inst_->Base() / "calls";
    fs::create_directories(calls_);
    ::setenv("MOTION_ARGDUMP", calls_.c_str(), 1);
  }
  void TearDown() override {
    KorvServiceStatus s{};
    uint32_t e = 0;
    if (State() == KORV_SERVICE_RUNNING) KorvMDSrvcStop(&s, &e);
    WaitFor([] { return State() == KORV_SERVICE_STOPPED; }, 20s);
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    sim_.reset();
    ::unsetenv("MOTION_ARGDUMP");
    KorvTest::TearDown();
  }
  void StartKorvanesvc() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt);
    ASSERT_TRUE(svc_);
    ASSERT_TRUE(WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; }, 30s))
        << Log("smain.log");
  }
  // The motion service, its clock at 10:29:30 on a Monday (unless told):
  // inside the band 10:00-10:30, thirty seconds before its end.
  void StartInTheBand(const char* clock = "@2026-12-21 10:29:30") {
    ::setenv("LD_PRELOAD", kFaketime, 1);
    ::setenv("FAKETIME", clock, 1);
    ::setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    uint32_t err = 0;
    const bool started = KorvMDSrvcStart(&err);
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("FAKETIME");
    ASSERT_TRUE(started) << err;
    ASSERT_TRUE(WaitFor([] { return State() == KORV_SERVICE_RUNNING; }, 30s)) << Log("mdmondbg.log");
  }
  std::string Log(const std::string& name) { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / name)); }
  std::string DaemonLog() { return ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); }

  fs::path program_, calls_;
  std::unique_ptr<korv::test::ViscaSim> sim_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(MotionRoad, BandDetectionPicturesRecordRequestsAndBandEnd) {
  if (!fs::exists(kFaketime)) GTEST_SKIP() << "faketime not installed";
  WriteCp932(Install() / "data" / "motion-mail.txt",
             "Subject: motion at ~CameraPosition~\n\ncamera ~CameraID~, ~DetectFrameID~, ~ImageFileName~\n");
  const std::string argdump = korv::test::BuiltProgram("motion_argdump").string();
  // The telephone and the fax take the camera templates korvinit made.
  // One band 10:00-10:30 on weekdays; two positions toured in list order,
  // five seconds each; the first takes three more pictures zooming.
  WriteCp932(Install() / "lib" / "mdetect" / "MDMonDat_1.dat",
             "[_MDMonCommon]\nCameraType=1\nEVICameraNo=1\nSerialPortNo=1\nCapDriverName=Korvane Stand-in\n"
             "CapDriverVersion=1.0\nOptOverlay=1\n"
             "[SCH-WEEKDAY]\n1000=3,0001,1,EOD\n"
             "[0001]\nComment=road\nUseMDMonitor=1\nMDMonType=3\nCameraMove=1\nCircuitType=2\n"
             "CircuitIntervalTime=5\nCircuitIntervalType=0\n"
             "UseTel=1\nTelNo=0312345678\nTelMessageType=0\nTelMessage=\n"
             "UseFax=1\nFaxNo=0398765432\n"
             "UsePLamp=1\nPLampOn=2\nRelayNo=1,2\n"
             "UseMail=1\nMailEntry0=ops@example.org," + (Install() / "data" / "motion-mail.txt").string() + ",1\n"
             "UseCommand=1\nExCmdEntry0=" + argdump + " cmd \"~CameraPosition~\" ~CameraID~\n"
             "UseWeb=1\nWebAffixCapture=1\n"
             "CamPos0=\"front gate\",100,-20,300,1,1,1,1,2,15,0,3,0,1,3,1,entrance,1\n"
             "CamPos1=yard,-400,50,0,0,2,1,1,4,15,0,3,0,1,1,1,,0\n");
  StartKorvanesvc();

  ASSERT_NO_FATAL_FAILURE(StartInTheBand());
  uint32_t err = 0;

  // The line checked, the camera switched on, the first position taken, MD armed.
  ASSERT_TRUE(sim_->WaitLostInfoPending(1, 20s)) << Log("mdmondbg.log");
  const auto packets = sim_->Packets();
  auto index = [&](const std::string& p) {
    return std::find(packets.begin(), packets.end(), p) - packets.begin();
  };
  EXPECT_EQ(packets[0], "883001ff");
  EXPECT_EQ(packets[1], "88010001ff");
  // power on before the first move (pan 100, tilt -20)
  EXPECT_LT(index("8101040002ff"), index("810106021814000006040f0f0e0cff")) << ::testing::PrintToString(packets);
  EXPECT_NE(std::find(packets.begin(), packets.end(), "8101070610ff"), packets.end());
  EXPECT_EQ(sim_->State(1).mdLevels[0x0B], 2);
  EXPECT_TRUE(sim_->State(1).backlight);

  ASSERT_TRUE(sim_->FireDetection(1));
  // Four pictures of the burst, the zoom at 0, 512 and 1023, then back at 300.
  ASSERT_TRUE(WaitFor([&] { return sim_->CountPackets("810104470001020cff") >= 2; }, 20s)) << Log("mdmondbg.log");
  std::vector<fs::path> pictures;
  for (const auto& e : fs::directory_iterator(Install() / "Image" / "Motion")) pictures.push_back(e.path());
  std::sort(pictures.begin(), pictures.end());
  ASSERT_EQ(pictures.size(), 4u);
  const std::regex grammar("MD_[^_]+_01_front gate_20261221_1029[0-9]{2}_[0-9]{4}_000[1-4]\\.jpg");
  for (const auto& p : pictures) {
    EXPECT_TRUE(std::regex_match(p.filename().string(), grammar)) << p;
    const fs::path decoded = inst_->Base() / "decoded.ppm";
    ASSERT_EQ(RunTool({"djpeg", "-pnm", "-outfile", decoded.string(), p.string()}), 0);
    std::string cmp;
    RunTool({"compare", "-metric", "RMSE", (kImageFixtures / "ref.ppm").string(), decoded.string(), "null:"}, &cmp);
    EXPECT_LT(std::atof(cmp.c_str() + cmp.find('(') + 1), 0.15) << cmp;
  }
  EXPECT_EQ(sim_->CountPackets("8101044700000000ff"), 1);
  EXPECT_EQ(sim_->CountPackets("8101044700020000ff"), 1);
  EXPECT_EQ(sim_->CountPackets("8101044700030f0fff"), 1);

  // One statistics line naming the first picture.
  // The file is made with its header; the line follows in a write of its own.
  ASSERT_TRUE(WaitFor([&] {
    const std::string text = ReadFileBytes(Install() / "Record" / "Camera_20261221.csv");
    return std::count(text.begin(), text.end(), '\n') >= 2;
  }, 10s));
  const std::string rec = korv::codec::TextFromCp932(ReadFileBytes(Install() / "Record" / "Camera_20261221.csv"));
  EXPECT_EQ(std::regex_search(rec, std::regex(",MD,.*\r\n.*,MD,")), false) << rec;
  EXPECT_NE(rec.find("2026/12/21,10:29"), std::string::npos) << rec;
  EXPECT_NE(rec.find(",1,front gate,1,MD,"), std::string::npos) << rec;
  EXPECT_NE(rec.find(pictures[0].string()), std::string::npos) << rec;

  // The mail request and the browser block reach the line daemon; the command ran.
  ASSERT_TRUE(WaitFor([&] { return DaemonLog().find("mrb type=" + std::to_string(KORV_MRB_MAIL)) != std::string::npos; }, 30s))
      << DaemonLog() << Log("smain.log") << Log("mdmondbg.log");
  ASSERT_TRUE(WaitFor([&] { return DaemonLog().find("mrb type=" + std::to_string(KORV_MRB_WEB)) != std::string::npos; }, 30s))
      << DaemonLog();
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& e : fs::directory_iterator(calls_))
      if (e.path().extension() == ".call") return true;
    return false;
  }, 10s));
  const std::string dbg = Log("mdmondbg.log");
  const size_t mail = dbg.find("[NotifyMail] メール通知終了"), cmd = dbg.find("[NotifyCmd] コマンド実行終了"),
               web = dbg.find("[NotifyWeb] ブラウザ通知成功");
  ASSERT_NE(mail, std::string::npos) << dbg;
  ASSERT_NE(cmd, std::string::npos) << dbg;
  ASSERT_NE(web, std::string::npos) << dbg;
  EXPECT_LT(mail, cmd);
  EXPECT_LT(cmd, web);
  const std::string cam = Log("camera.log");
  EXPECT_NE(cam.find("Krvnex774-I カメラ映像変化を検出しました。"), std::string::npos) << cam;
  EXPECT_NE(cam.find("Krvnex772-I 監視位置[front gate]でカメラ映像変化を監視します。"), std::string::npos);

  // Telephone, fax and the patrol lamp reach it too, as their blocks.
  for (int type : {KORV_MRB_TEL, KORV_MRB_FAX, KORV_MRB_LAMP})
    EXPECT_TRUE(WaitFor([&] { return DaemonLog().find("answered type=" + std::to_string(type) + " ") != std::string::npos; }, 30s))
        << type << DaemonLog();
  // Their message files are the installation's camera templates expanded for
  // this detection, private files of the monitor handed over with -d.
  const std::string daemon = DaemonLog();
  auto contents = [&](int type, const std::string& item, const std::string& text) {
    const std::regex re("mrb type=" + std::to_string(type) + " [^\n]*\ncontents [^\n]* " + item + "=([^\\[\\s]+)\\[");
    std::smatch mt;
    if (!std::regex_search(daemon, mt, re)) return std::string("no " + item + " file");
    const std::string file = mt[1];
    if (daemon.compare(mt.position(0) + mt.length(0), text.size() + 1, text + "]") != 0)
      return file + " held no [" + text + "]";
    return file;
  };
  const std::string telFile =
      contents(KORV_MRB_TEL, "voice", "カメラ映像監視からの通知です。監視位置front gateで映像の変化を検出しました。|");
  EXPECT_NE(telFile.find("/temp/motionmon/QMD"), std::string::npos) << telFile << daemon;
  EXPECT_EQ(fs::path(telFile).extension(), ".tp");
  const std::string faxFile = contents(
      KORV_MRB_FAX, "fax", "カメラ映像監視からの通知です。|監視位置[front gate]でカメラ映像変化を検出しました。|");
  EXPECT_NE(faxFile.find("/temp/motionmon/QMD"), std::string::npos) << dbg;
  const std::string mailBody = contents(KORV_MRB_MAIL, "mail",
                                        "Subject: motion at front gate||camera 1, Frame1, " + pictures[0].string() + "|");
  EXPECT_NE(mailBody.find("/temp/motionmon/QMD"), std::string::npos) << mailBody << daemon;
  const std::string webFile = contents(
      KORV_MRB_WEB, "web", "カメラ映像監視からの通知です。|監視位置[front gate]でカメラ映像変化を検出しました。|");
  EXPECT_NE(webFile.find("/temp/motionmon/QMD"), std::string::npos) << webFile << daemon;
  // the picture beside it is the first one's copy for the request, under its own name
  const std::smatch img = [&] {
    std::smatch mt;
    std::regex_search(daemon, mt, std::regex("web=[^\\n]* image=(.*\\.jpg)"));
    return mt;
  }();
  ASSERT_FALSE(img.empty()) << daemon;
  EXPECT_EQ(fs::path(img.str(1)).parent_path().parent_path(), Install() / "temp") << daemon;
  EXPECT_EQ(fs::path(img.str(1)).filename(), pictures[0].filename()) << daemon;
  // Every request deletes its files, which are its own.
  EXPECT_NE(dbg.find("dialcmd -d -p 0312345678 -fv " + telFile), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("dialcmd -d -f 0398765432 -ff " + faxFile), std::string::npos) << faxFile << daemon;
  // The kinds were handed over in their fixed order; each says it went once
  // dialcmd has taken it.
  size_t at = 0;
  for (const char* end : {"[NotifyTel] 電話通知終了", "[NotifyMail] メール通知終了", "[NotifyFax] ＦＡＸ通知終了",
                          "[NotifyCmd] コマンド実行終了", "[NotifyPLamp] パトランプ通知成功", "[NotifyWeb] ブラウザ通知成功"}) {
    const size_t p = dbg.find(end, at);
    ASSERT_NE(p, std::string::npos) << end << dbg;
    at = p;
  }
  for (const char* kind : {"電話", "メール", "ＦＡＸ", "コマンド", "パトランプ", "ブラウザ"})
    EXPECT_TRUE(WaitFor([&] {
      return Log("camera.log").find(std::string("Krvnex776-I ") + kind + " に発信しました。") != std::string::npos;
    }, 30s)) << kind << Log("camera.log");
  EXPECT_EQ(Log("camera.log").find("Krvnex777-E"), std::string::npos) << Log("camera.log");
  // The temporary files of the requests given -d are gone once the service took them.
  const std::string marker = "-e ops@example.org -fm ";
  const size_t m = dbg.find(marker);
  ASSERT_NE(m, std::string::npos) << dbg;
  const std::string mailFile = dbg.substr(m + marker.size(), dbg.find(' ', m + marker.size()) - m - marker.size());
  EXPECT_NE(mailFile.find("/temp/motionmon/QMD"), std::string::npos) << mailFile;
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(mailFile); }, 30s)) << mailFile;
  // The tour goes on to the second position; the band's end switches the camera off.
  EXPECT_TRUE(sim_->WaitPacket("8101060218140f0e070000000302ff", 30s));  // pan -400, tilt 50
  ASSERT_TRUE(sim_->WaitPacket("8101040003ff", 40s)) << Log("mdmondbg.log");

  KorvServiceStatus s{};
  ASSERT_TRUE(KorvMDSrvcStop(&s, &err)) << err;
  ASSERT_TRUE(WaitFor([] { return State() == KORV_SERVICE_STOPPED; }, 30s));
  EXPECT_NE(Log("mdmondbg.log").find("[Main] ---------- 監視サービス終了 ----------"), std::string::npos);
}

// A camera held by the real suspendcmd by its address: its detection keeps
// its pictures, calls nobody and says so; released, the next one calls.
TEST_F(MotionRoad, AHeldCameraCallsNobodyUntilReleased) {
  if (!fs::exists(kFaketime)) GTEST_SKIP() << "faketime not installed";
  const fs::path dat = Install() / "lib" / "mdetect" / "MDMonDat_1.dat";
  WriteCp932(dat,
             "[_MDMonCommon]\nCameraType=1\nEVICameraNo=1\nSerialPortNo=1\nCapDriverName=Korvane Stand-in\n"
             "CapDriverVersion=1.0\nOptOverlay=1\n"
             "[SCH-WEEKDAY]\n1000=3,0001,1,EOD\n"
             "[0001]\nComment=road\nUseMDMonitor=1\nMDMonType=3\nCameraMove=0\n"
             "UseTel=1\nTelNo=0312345678\nTelMessageType=0\nTelMessage=\n"
             "CamPos0=\"front gate\",100,-20,300,1,1,1,1,2,15,0,3,0,1,3,1,entrance,1\n");
  ASSERT_TRUE(korv::test::CameraAtAddress(dat, "192.0.2.44"));
  ASSERT_TRUE(korv::test::OperatorWithPin(Install(), "admin", "1234"));
  StartKorvanesvc();
  // Ten minutes before the band's end: room for two detections.
  ASSERT_NO_FATAL_FAILURE(StartInTheBand("@2026-12-21 10:20:00"));
  const std::string suspend = (program_ / "suspendcmd").string();
  const std::string held = "[MDLostNotify] カメラ[192.0.2.44]は呼出し抑止中のため通知しません。";
  auto pictures = [&] {
    const fs::path dir = Install() / "Image" / "Motion";
    return fs::is_directory(dir) ? std::distance(fs::directory_iterator(dir), fs::directory_iterator()) : 0;
  };
  const std::string tel = "mrb type=" + std::to_string(KORV_MRB_TEL);

  std::string out;
  ASSERT_EQ(RunTool({suspend, "-u", "admin", "-p", "-", "-c", "192.0.2.44"}, &out, "1234\n"), 0) << out;
  ASSERT_TRUE(sim_->WaitLostInfoPending(1, 20s)) << Log("mdmondbg.log");
  ASSERT_TRUE(sim_->FireDetection(1));
  ASSERT_TRUE(WaitFor([&] { return Log("mdmondbg.log").find(held) != std::string::npos; }, 30s))
      << Log("mdmondbg.log");
  const auto kept = pictures();
  EXPECT_GT(kept, 0);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(DaemonLog().find(tel), std::string::npos) << DaemonLog();
  EXPECT_EQ(Log("mdmondbg.log").find("-p 0312345678"), std::string::npos) << Log("mdmondbg.log");

  ASSERT_EQ(RunTool({suspend, "-t", "release", "-u", "admin", "-p", "-", "-c", "192.0.2.44"}, &out, "1234\n"), 0)
      << out;
  ASSERT_TRUE(sim_->WaitLostInfoPending(1, 30s)) << Log("mdmondbg.log");
  ASSERT_TRUE(sim_->FireDetection(1));
  EXPECT_TRUE(WaitFor([&] { return DaemonLog().find(tel) != std::string::npos; }, 30s))
      << DaemonLog() << Log("smain.log") << Log("Message.log") << Log("camera.log");
  EXPECT_GT(pictures(), kept);
  const std::string dbg = Log("mdmondbg.log");
  EXPECT_EQ(dbg.find(held), dbg.rfind(held)) << "the released camera's detection is not held";

  KorvServiceStatus s{};
  uint32_t err = 0;
  ASSERT_TRUE(KorvMDSrvcStop(&s, &err)) << err;
  ASSERT_TRUE(WaitFor([] { return State() == KORV_SERVICE_STOPPED; }, 30s));
}

// The same road with the real line daemon mailing to an SMTP sink
// (aiosmtpd) on loopback: a mail entry that attaches the picture brings the
// detection's first picture as a part of the mail.
class MotionMailRoad : public MotionRoad {
 protected:
  void SetUp() override {
    MotionRoad::SetUp();
    if (HasFatalFailure()) return;
    fs::remove(program_ / "linedaemon");
    fs::copy_file(korv::test::BuiltProgram("linedaemon"), program_ / "linedaemon");
    fs::remove(program_ / "dialcmd");
    fs::copy_file(korv::test::BuiltProgram("dialcmd"), program_ / "dialcmd");
    sink_ = korv::test::SmtpSink::Start(inst_->Base() / "sink");
    ASSERT_TRUE(sink_);
    // The site's mail server: the sink (the installation names none).
    ASSERT_TRUE(korv::test::UseSmtpSink(Install(), sink_->Port()));
  }
  std::unique_ptr<korv::test::SmtpSink> sink_;
};

TEST_F(MotionMailRoad, TheDetectionsPictureIsAPartOfTheMail) {
  if (!fs::exists(kFaketime)) GTEST_SKIP() << "faketime not installed";
  WriteCp932(Install() / "data" / "motion-mail.txt", "Subject: motion at ~CameraPosition~\n\ncamera ~CameraID~\n");
  WriteCp932(Install() / "lib" / "mdetect" / "MDMonDat_1.dat",
             "[_MDMonCommon]\nCameraType=1\nEVICameraNo=1\nSerialPortNo=1\nCapDriverName=Korvane Stand-in\n"
             "CapDriverVersion=1.0\nOptOverlay=1\n"
             "[SCH-WEEKDAY]\n1000=3,0001,1,EOD\n"
             "[0001]\nComment=road\nUseMDMonitor=1\nMDMonType=3\nCameraMove=0\n"
             "UseMail=1\nMailEntry0=ops@example.org," + (Install() / "data" / "motion-mail.txt").string() + ",1\n"
             "CamPos0=\"front gate\",100,-20,300,1,1,1,1,2,15,0,3,0,1,3,1,entrance,1\n");
  StartKorvanesvc();
  ASSERT_NO_FATAL_FAILURE(StartInTheBand());
  uint32_t err = 0;
  ASSERT_TRUE(sim_->WaitLostInfoPending(1, 20s)) << Log("mdmondbg.log");
  ASSERT_TRUE(sim_->FireDetection(1));

  const auto mails = sink_->Messages(1, 60000);
  ASSERT_EQ(mails.size(), 1u) << Log("mdmondbg.log") << Log("smain.log") << Log("Message.log");
  std::vector<fs::path> pictures;
  for (const auto& e : fs::directory_iterator(Install() / "Image" / "Motion")) pictures.push_back(e.path());
  std::sort(pictures.begin(), pictures.end());
  ASSERT_FALSE(pictures.empty());
  const auto mail = korv::test::PyReadMail(mails[0]);
  std::string text;
  for (const auto& l : mail) text += l + "\n";
  EXPECT_NE(text.find("H Subject: motion at front gate\n"), std::string::npos) << text;
  // The monitor attaches a copy of the first picture under the picture's own name.
  const std::regex part("A (MD_[^\n]*\\.jpg) ([0-9]+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, part)) << text << Log("mdmondbg.log");
  EXPECT_EQ(m.str(1), pictures[0].filename().string()) << text;
  EXPECT_EQ(std::stoul(m[2]), fs::file_size(pictures[0])) << text;
  // The success line follows the server's last answer, which may come after the sink holds the mail.
  EXPECT_TRUE(WaitFor(
      [&] { return Log("Message.log").find("[ops@example.org]へのメールによる通知が成功しました。") != std::string::npos; },
      30s))
      << Log("Message.log");

  KorvServiceStatus s{};
  ASSERT_TRUE(KorvMDSrvcStop(&s, &err)) << err;
  ASSERT_TRUE(WaitFor([] { return State() == KORV_SERVICE_STOPPED; }, 30s));
}

}  // namespace

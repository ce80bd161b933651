// The service windows against the real motionsvc through motionsvcctl, two
// real motiongui processes, and the cross-check: a file saved through the
// widgets on a korvinit installation, run by the real motionmon under
// motionsvc against the camera simulator.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include "devsim/devsim.h"
#include "korv/process.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/viscasim.h"
#include "korvrecords/mrb.h"
#include "motiongui_test_support.h"

namespace {

using namespace motionguitest;
using namespace std::chrono_literals;
using formstest::BoxAnswerer;
using korv::test::WaitFor;

QString U(const char* s) { return QString::fromUtf8(s); }

uint32_t State() {
  KorvServiceStatus s{};
  uint32_t e = 0;
  return KorvGetMDSrvcStatus(&s, &e) ? s.dwCurrentState : 0;
}

std::string ReadText(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return {};
  return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p));
}

class MotionService : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    sim_ = std::make_unique<korv::test::ViscaSim>(1);
    ASSERT_TRUE(korv::test::SerialPortAt(1, sim_->DevicePath()));
    SetRegText("Setting\\WebSvrPosition", "WebSvrPosition", "http://127.0.0.1/korvane/");
    KorvSrvcSetControlTimeout(10000);
    calls_ = inst_->Base() / "calls";
    fs::create_directories(calls_);
    ::setenv("MOTION_ARGDUMP", calls_.c_str(), 1);
  }
  void TearDown() override {
    KorvServiceStatus s{};
    uint32_t e = 0;
    if (State() == KORV_SERVICE_RUNNING) KorvMDSrvcStop(&s, &e);
    WaitFor([] { return State() == KORV_SERVICE_STOPPED || State() == 0; }, 30s);
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    w_.reset();
    sim_.reset();
    ::unsetenv("MOTION_ARGDUMP");
    Installed::TearDown();
  }
  std::string Log(const std::string& name) const { return ReadText(Install() / "log" / name); }
  // Sets up one position on the simulated camera through the position window.
  void AddPosition(TfmMDMonMain* w, const char* name, int16_t pan, int16_t tilt, int16_t zoom, int yLevel) {
    OnNextModal<TfmMDMonEVI>([=, this](TfmMDMonEVI* e) {
      // once the camera step ran
      auto* t = new QTimer;
      t->setInterval(20);
      QObject::connect(t, &QTimer::timeout, [=, this] {
        if (!e->CameraUsable) return;
        t->stop();
        t->deleteLater();
        // the camera moved by hand after the window applied the empty position
        sim_->Change(1, [=](korv::test::ViscaCamera& c) {
          c.pan = pan;
          c.tilt = tilt;
          c.zoom = zoom;
          c.mdFrame = 1;
        });
        e->edtName->setText(name);
        OnNextModal<TfmMDDetail>([=](TfmMDDetail* d) {
          d->trkYLevel->setValue(yLevel);
          d->btnSetDetail->click();
        });
        e->btnMDDetail->click();
        e->btnSetPos->click();
      });
      t->start();
    });
    w->btnAddPos->click();
  }
  std::unique_ptr<korv::test::ViscaSim> sim_;
  std::unique_ptr<korv::Process> svc_;
  fs::path calls_;
};

TEST_F(MotionService, StartRunningStateAndStopThroughTheWindows) {
  ASSERT_EQ(State(), KORV_SERVICE_STOPPED);
  TfmMDMonMain* w = Open();
  w->cbxCameraType->setCurrentIndex(1);
  emit w->cbxCameraType->activated(1);
  w->SelectRows(1, 48);
  w->sgdTimeTableClick();
  w->btnSet->click();
  {
    BoxAnswerer boxes({"btnYes"});
    w->btnStartMon->click();
    ASSERT_GE(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("カメラ映像監視サービスを起動しますか?"));
    EXPECT_EQ(boxes.seen.size(), 1u) << boxes.seen.back().text.toStdString() << Log("mdmondbg.log");
  }
  EXPECT_EQ(State(), KORV_SERVICE_RUNNING) << Log("mdmondbg.log");
  EXPECT_EQ(w->State, TfmMDMonMain::ServiceState::Running);
  EXPECT_FALSE(w->btnStartMon->isEnabled());
  EXPECT_TRUE(w->btnStopMon->isEnabled());
  // While it runs: no 登録, no camera.
  w->sgdTimeTableDblClick();
  EXPECT_FALSE(w->btnSet->isEnabled());
  EXPECT_FALSE(w->btnAddPos->isEnabled());
  EXPECT_FALSE(w->btnDispPos->isEnabled());
  EXPECT_FALSE(w->lvPosList->isEnabled());
  // A second start is refused by the library: its error text.
  {
    BoxAnswerer boxes;
    TfmMDSStart again(w);
    EXPECT_FALSE(again.Execute());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("サービスは既に起動しています"));
  }
  {
    BoxAnswerer boxes({"btnYes", "btnYes"});
    w->btnStopMon->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("カメラ映像監視サービスを停止してよろしいですか?"));
  }
  EXPECT_EQ(State(), KORV_SERVICE_STOPPED);
  EXPECT_EQ(w->State, TfmMDMonMain::ServiceState::Stopped);
  EXPECT_TRUE(w->btnStartMon->isEnabled());
  EXPECT_TRUE(w->btnSet->isEnabled());
  // Stopping a stopped service: its own message, no stop sent.
  BoxAnswerer boxes;
  TfmMDSStop stop(w);
  EXPECT_FALSE(stop.Execute());
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("カメラ映像監視サービスは起動していません"));
}

// A service that cannot bring its monitor up (no motionmon in the
// installation): the start window ends on the stopped state with its hint,
// and the window stays with a stopped service.
TEST_F(MotionService, AServiceThatCannotStartEndsTheStartWindowWithTheHint) {
  for (const char* p : {"motionmon", "motionmon.exe"}) fs::remove(Install() / "program" / p);
  TfmMDMonMain* w = Open();
  BoxAnswerer boxes({"btnYes"});
  w->btnStartMon->click();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text, U("カメラ映像監視サービスが起動できませんでした。\n詳細はログ情報を参照してください。"));
  EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Warning);
  EXPECT_EQ(w->State, TfmMDMonMain::ServiceState::Stopped);
  EXPECT_TRUE(w->btnStartMon->isEnabled());
}

TEST_F(MotionService, ASecondStartBringsTheFirstForwardAndEnds) {
  auto start = [&](const std::string& out) {
    korv::SpawnOptions opt;
    opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / out, true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / out, true);
    return korv::Process::Spawn({korv::test::BuiltProgram("motiongui").string()}, opt);
  };
  auto first = start("first.out");
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitFor([&] { return Log("motionguidbg.log").find("window shown") != std::string::npos; }, 30s))
      << Log("motionguidbg.log") << korv::test::ReadFileBytes(inst_->Base() / "first.out");
  auto second = start("second.out");
  ASSERT_TRUE(second);
  auto st = second->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  EXPECT_NE(Log("motionguidbg.log").find("already running: brought to the front"), std::string::npos)
      << Log("motionguidbg.log");
  EXPECT_TRUE(first->IsRunning());
  first->Terminate(10000, SIGTERM);
}

// The file saved through the widgets, read by the real motionmon under
// motionsvc: the camera is driven to the saved positions with the saved
// detection levels, and a simulated detection runs the saved command.
TEST_F(MotionService, TheSavedFileDrivesTheCameraUnderTheRealMonitor) {
  const std::string argdump = korv::test::BuiltProgram("motion_argdump").string();
  // The notification service with the line daemon double beside it.
  const fs::path program = Install() / "program";
  for (auto [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
           {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"}}) {
    fs::remove(program / to);
    fs::copy_file(korv::test::BuiltProgram(from), program / to);
  }
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  so.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  svc_ = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, so);
  ASSERT_TRUE(svc_);
  ASSERT_TRUE(WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; }, 30s))
      << Log("smain.log");
  TfmMDMonMain* w = Open();
  ASSERT_EQ(w->cbxCameraType->currentIndex(), 0);
  w->SelectRows(1, 48);
  w->sgdTimeTableClick();
  AddPosition(w, "front gate", 100, -20, 300, 7);
  ASSERT_EQ(w->lvPosList->topLevelItemCount(), 1);
  AddPosition(w, "yard", -400, 50, 0, 4);
  ASSERT_EQ(w->lvPosList->topLevelItemCount(), 2);
  w->chkMonTypeNotify->setChecked(true);
  w->optPosCircuit->click();
  w->optManualCircuit->click();
  w->udCircuitInterval->setValue(30);
  w->cbxIntervalType->setCurrentIndex(0);
  // telephone page: a number; mail page: one destination; fax on the last page
  w->Page->setCurrentIndex(1);
  w->chkUseTel->click();
  w->edtTelNo->setText("0312345678");
  w->Page->setCurrentIndex(2);
  w->chkUseMail->click();
  OnNextModal<TfmMDMonMail>([](TfmMDMonMail* d) {
    d->edtMailAddr->setText("ops@example.org");
    d->btnMailSet->click();
  });
  w->btnAddMail->click();
  w->Page->setCurrentIndex(4);
  w->chkUsePLamp->click();
  w->Page->setCurrentIndex(5);
  w->chkUseFax->click();
  w->edtFaxNo->setText("0398765432");
  w->chkUseWeb->click();
  w->chkUseExCmd->click();
  OnNextModal<TfmMDExCmd>([&](TfmMDExCmd* d) {
    d->edtCmdName->setText(QString::fromStdString(argdump + " cmd ~CameraPosition~"));
    d->btnOK->click();
  });
  w->btnCmdAdd->click();
  w->Page->setCurrentIndex(0);
  w->btnSet->click();
  // every day of the week: the same definition pasted
  w->mnCopyClick();
  for (int d = 1; d < 9; ++d) {
    w->btnSchDay[d]->click();
    w->SelectRows(1, 48);
    w->mnPasteClick();
  }
  const auto ini = formstest::ReadIni(DatFile());
  ASSERT_EQ(ini.count("SCH-SAT"), 1u);
  ASSERT_EQ(ini.at("SCH-SAT").size(), 48u);
  // The camera is somewhere else when the monitor starts.
  sim_->Change(1, [](korv::test::ViscaCamera& c) {
    c.power = false;
    c.pan = 0;
    c.tilt = 0;
    c.zoom = 0;
  });
  sim_->ClearPackets();
  {
    BoxAnswerer boxes({"btnYes"});
    w->btnStartMon->click();
  }
  ASSERT_EQ(State(), KORV_SERVICE_RUNNING) << Log("mdmondbg.log");
  ASSERT_TRUE(sim_->WaitLostInfoPending(1, 30s)) << Log("mdmondbg.log");
  auto cam = sim_->State(1);
  EXPECT_TRUE(cam.power);
  EXPECT_EQ(cam.pan, 100);
  EXPECT_EQ(cam.tilt, -20);
  EXPECT_EQ(cam.zoom, 300);
  EXPECT_EQ(cam.mdFrame, 1);
  EXPECT_EQ(cam.mdLevels[0x0B], 7);
  EXPECT_TRUE(sim_->FireDetection(1));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& e : fs::directory_iterator(calls_))
      if (e.path().extension() == ".call") return true;
    return false;
  }, 30s)) << Log("mdmondbg.log");
  std::string call;
  for (const auto& e : fs::directory_iterator(calls_))
    if (e.path().extension() == ".call") call = korv::test::ReadFileBytes(e.path());
  EXPECT_NE(call.find("arg 3 cmd"), std::string::npos) << call;
  EXPECT_NE(call.find("arg 10 front gate"), std::string::npos) << call;
  EXPECT_NE(ReadText(Install() / "log" / "camera.log").find("監視位置[front gate]"), std::string::npos);
  // The telephone, mail, fax, patrol lamp and browser requests of the saved
  // pages reach the line daemon.
  const fs::path daemon = inst_->SysRoot() / "linedouble" / "daemon1.log";
  for (int type : {KORV_MRB_TEL, KORV_MRB_MAIL, KORV_MRB_FAX, KORV_MRB_LAMP, KORV_MRB_WEB})
    EXPECT_TRUE(WaitFor([&] {
      return korv::test::ReadFileBytes(daemon).find("mrb type=" + std::to_string(type) + " ") != std::string::npos;
    }, 30s)) << type << korv::test::ReadFileBytes(daemon) << Log("mdmondbg.log");
  // with the saved number and address on the requests the monitor started
  const std::string dbg = Log("mdmondbg.log");
  for (const char* saved : {"0312345678", "ops@example.org", "0398765432"})
    EXPECT_NE(dbg.find(saved), std::string::npos) << saved << dbg;
}

// The same settings window's band with the net and the capture for mail
// and agent, run by the real service tree of the installation (its line
// daemon mails) in a network namespace of the test's own, the mail server
// an SMTP sink on the installation's port: the detection's picture arrives
// attached to the net's mail, and the camera log says 774, then 776 once
// dialcmd has taken the request; with dialcmd made to fail, 777.
class MotionNetMailRoad : public MotionService {
 protected:
  void SetUp() override {
    if (!devsim::EnterPrivateNetns()) GTEST_SKIP() << "no private network namespace here";
    MotionService::SetUp();
    if (HasFatalFailure()) return;
    sink_ = korv::test::SmtpSink::StartOnPort(inst_->Base() / "sink", 2525);
    ASSERT_TRUE(sink_);
  }
  void TearDown() override {
    MotionService::TearDown();
    sink_.reset();
  }
  std::unique_ptr<korv::test::SmtpSink> sink_;
};

TEST_F(MotionNetMailRoad, TheCaptureGoesWithTheNetMailAndAFailedRequestIs777) {
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  so.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, so);
  ASSERT_TRUE(svc_);
  ASSERT_TRUE(WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; }, 120s))
      << Log("smain.log");
  TfmMDMonMain* w = Open();
  w->SelectRows(1, 48);
  w->sgdTimeTableClick();
  AddPosition(w, "front gate", 100, -20, 300, 7);
  ASSERT_EQ(w->lvPosList->topLevelItemCount(), 1);
  w->chkMonTypeNotify->setChecked(true);
  w->Page->setCurrentWidget(w->tabNet);
  w->chkUseNet->click();
  w->edtNetID->setText("0001");
  w->chkNetAffixCap->click();  // "ﾒｰﾙとｴｰｼﾞｪﾝﾄにｷｬﾌﾟﾁｬｰ画像を添付する"
  w->Page->setCurrentIndex(0);
  w->btnSet->click();
  // every day of the week: the same definition pasted
  w->mnCopyClick();
  for (int d = 1; d < 9; ++d) {
    w->btnSchDay[d]->click();
    w->SelectRows(1, 48);
    w->mnPasteClick();
  }
  {
    BoxAnswerer boxes({"btnYes"});
    w->btnStartMon->click();
  }
  ASSERT_EQ(State(), KORV_SERVICE_RUNNING) << Log("mdmondbg.log");
  ASSERT_TRUE(sim_->WaitLostInfoPending(1, 30s)) << Log("mdmondbg.log");
  ASSERT_TRUE(sim_->FireDetection(1));

  const auto mails = sink_->Messages(1, 60000);
  ASSERT_EQ(mails.size(), 1u) << Log("mdmondbg.log") << Log("Message.log");
  std::vector<fs::path> pictures;
  for (const auto& e : fs::directory_iterator(Install() / "Image" / "Motion")) pictures.push_back(e.path());
  ASSERT_EQ(pictures.size(), 1u);
  std::vector<std::string> attached;
  for (const std::string& line : korv::test::PyReadMail(mails[0]))
    if (line.rfind("A ", 0) == 0) attached.push_back(line.substr(2));
  EXPECT_EQ(attached, std::vector<std::string>{pictures[0].filename().string() + " " +
                                               std::to_string(fs::file_size(pictures[0]))});
  ASSERT_TRUE(WaitFor([&] { return Log("camera.log").find("Krvnex776-I 連絡網 に発信しました。") != std::string::npos; }, 30s))
      << Log("camera.log");
  const std::string cam = Log("camera.log");
  EXPECT_LT(cam.find("Krvnex774-I"), cam.find("Krvnex776-I 連絡網")) << cam;
  EXPECT_EQ(cam.find("Krvnex777-E"), std::string::npos) << cam;

  // Not the installation's: a dialcmd that refuses every request.
  const fs::path dialcmd = Install() / "program" / "dialcmd";
  fs::remove(dialcmd);
  korv::test::WriteFileBytes(dialcmd, "#!/bin/sh\nexit 1\n");
  fs::permissions(dialcmd, fs::perms::owner_all);
  ASSERT_TRUE(sim_->WaitLostInfoPending(1, 60s)) << Log("mdmondbg.log");
  ASSERT_TRUE(sim_->FireDetection(1));
  EXPECT_TRUE(WaitFor([&] { return Log("camera.log").find("Krvnex777-E 連絡網 への発信に失敗しました。") != std::string::npos; },
                      60s))
      << Log("camera.log") << Log("mdmondbg.log");
  EXPECT_NE(Log("mdmondbg.log").find("[NotifyNet] 通知要求が受け付けられませんでした。Code[1]"), std::string::npos);
  EXPECT_EQ(sink_->Messages(0, 0).size(), 1u);
}

}  // namespace

// The older viewer on the pictures the real motion monitor wrote: a zoom
// burst of four taken through the stand-in capture driver while the
// simulated camera answers, then listed and shown by the viewer.
#include <QApplication>
#include <QLabel>
#include <QTreeWidget>

#include "forms_test_support.h"
#include "korv/recimgview/Mdviewold.h"
#include "korv/test/viscasim.h"
#include "korvmotion/evireadcmd.h"
#include "korvmotionmon/monitor.h"
#include "motion_support.h"

namespace {

using namespace motiontest;
using korv::motion::TMDEVIMonThread;

TEST(RecImgViewOldRoad, ListsAndShowsTheMotionMonitorsBurst) {
  korv::test::TempInstallation inst;
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  TKorvRegDat::Reset();
  MakeStandIn(inst.SysRoot(), inst.Base() / "frames");
  TKorvMDMonSetting settings;
  settings.Load(inst.Install().string());
  korv::motion::CameraDefinitionEntry entry;
  entry.list = std::make_unique<TKorvMDMonSchList>((inst.Install() / "lib/mdetect/MDMonDat_1.dat").string());
  entry.list->CapDriverName = "Korvane Stand-in";
  entry.list->CapDriverVersion = "1.0";
  TKorvBCBLog debug("System", "mdmondbg.log", false), cam("camera", "", false);
  korv::motion::CaptureWindows windows;
  entry.window = windows.CaptureInit(*entry.list, debug, cam);
  ASSERT_NE(entry.window, nullptr);
  korv::test::ViscaSim sim(1);
  sim.Change(1, [](auto& s) { s.mdMode = true; s.mdRunning = true; });
  CKorvCOM com;
  ASSERT_TRUE(com.OpenDevice(sim.DevicePath()));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  entry.pipeRead = fds[0];
  entry.pipeWrite = fds[1];
  entry.dataEvent = korv::NamedEvent::Create("", true, false);
  std::atomic<int> counter{0};
  auto stop = korv::NamedEvent::Create("", true, false);
  TKorvEVIReadCmd reader(&com, false, false, stop.get(), {EVIRoute{fds[1], entry.dataEvent.get(), 1, &counter}});
  auto end = korv::NamedEvent::Create("", true, false);
  TMDEVIMonThread t(&settings, &counter, end.get(), &com, &entry, inst.Install().string());
  auto g = std::make_unique<TKorvMDMonGroup>(entry.list->FileName);
  g->UseMDMonitor = true;
  t.SetGroup(std::move(g));
  t.SetCommand(std::make_unique<TKorvEVICtrl>(&com, &counter, false, end.get(), entry.dataEvent.get(), fds[0], 1));
  TKorvCaminf pos;
  pos.Name = "yard";
  pos.Zoom = 300;
  pos.CaptureCount = 3;
  pos.CaptureInterval = 1;
  pos.ZoomChange = true;
  const std::time_t when = std::time(nullptr);
  const std::string first = t.CaptureImgFile(pos, when);
  ASSERT_FALSE(first.empty());
  stop->Set();
  end->Set();

  formstest::BoxAnswerer boxes;
  TfmMDViewOld f;
  f.FormShow();
  EXPECT_TRUE(boxes.seen.empty());
  ASSERT_EQ(f.lvFileList->topLevelItemCount(), 4);
  std::tm tm{};
  ::localtime_r(&when, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y/%m/%d", &tm);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.lvFileList->topLevelItem(i)->text(0), "yard");
    EXPECT_TRUE(f.lvFileList->topLevelItem(i)->text(1).startsWith(date)) << f.lvFileList->topLevelItem(i)->text(1).toStdString();
  }
  f.lvFileList->setCurrentItem(f.lvFileList->topLevelItem(0));
  EXPECT_EQ(f.lbPosVal->text(), "yard");
  EXPECT_FALSE(f.imgCapFile->pixmap().isNull());
  EXPECT_GT(f.imgCapFile->pixmap().width(), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

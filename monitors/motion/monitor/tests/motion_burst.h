// A zoom burst of four pictures taken by the real motion monitor through
// the stand-in capture driver while the simulated camera answers, on an
// installation made by korvinit. Shared by the capture test and the
// viewers' road tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>

#include "korv/test/fixture.h"
#include "korv/test/viscasim.h"
#include "korvmotion/evireadcmd.h"
#include "korvmotionmon/monitor.h"
#include "motion_support.h"

namespace motiontest {

// Fills *first with the first picture's path and *when with the capture
// time; sim is the camera (its packets and state stay for the caller).
inline void TakeMotionBurst(korv::test::TempInstallation& inst, korv::test::ViscaSim& sim, std::string* first,
                            std::time_t* when) {
  using korv::motion::TMDEVIMonThread;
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
  *when = std::time(nullptr);
  *first = t.CaptureImgFile(pos, *when);
  stop->Set();
  end->Set();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace motiontest

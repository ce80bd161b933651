// Renders the power monitor group editor on a group with a computer and a
// device into a PNG file:
//   powergrped_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>

#include <cstdio>
#include <filesystem>

#include "Pwrmondat.h"
#include "korv/gui/frame.h"
#include "korv/powergrped/pwrgrp.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: powergrped_screenshot <file.png>\n");
    return 2;
  }
  // The installation is made before the application and the form, so it is destroyed after them
  // and its folder still exists when they end.
  korv::test::TempInstallation inst;
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kPwrEditorTitle, .instanceName = "", .needsAdmin = false});
  const fs::path folder = inst.Install() / "lib" / "PowerMon";
  fs::create_directories(folder);
  std::string section;
  {
    // The group object lives just in this block; the form below gets nothing but the section key
    // and reads the group back from disk.
    TKorvPowermonGrp g(folder.string());
    g.Id = "サーバ室";
    g.Comment = "ラック A の稼動監視";
    g.MonitorCycleValue = 5;
    g.MonitorCycleUnit = 0;
    g.NotifyStart = true;
    g.Hosts = std::make_unique<TKorvPowermonHostList>();
    auto pc = std::make_unique<TKorvPowermonHost>();
    pc->HostName = "web1";
    pc->HostAddr = "192.0.2.10";
    pc->SetMon = true;
    pc->MonType = 2;
    pc->CpuVal = 90;
    pc->CpuValRange = 1;
    g.Hosts->Add(std::move(pc));
    auto dev = std::make_unique<TKorvPowermonHost>();
    dev->HostType = 1;
    dev->HostName = "電源ユニット";
    dev->HostAddr = "192.0.2.20";
    dev->SocketNo = 1;
    g.Hosts->Add(std::move(dev));
    // The key is taken after a successful Save, and a failed one ends the run with 1 before a form
    // exists.
    if (!g.Save()) return 1;
    section = g.Section;
  }
  TfmPwrGrp fm;
  if (!fm.FormCreate({section})) return 1;
  fm.show();
  fm.FormShow();
  // Pending show and layout events are run first, so that the grab does not catch a half-built
  // window.
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}

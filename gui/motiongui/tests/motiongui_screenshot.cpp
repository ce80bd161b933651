// Renders the motion detector settings window into a PNG file:
//   motiongui_screenshot <file.png>
// Runs in a temporary installation of its own with the stand-in driver.
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QLineEdit>
#include <QTableWidget>

#include <cstdio>
#include <filesystem>

#include "korv/motiongui/motiongui.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: motiongui_screenshot <file.png>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  // Declared before the application and the window, so it is destroyed after both and its files
  // outlast the code that reads them.
  korv::test::TempInstallation inst;
  const fs::path frames = inst.Base() / "frames";
  fs::create_directories(frames);
  fs::copy_file(fs::path(KORV_IMAGE_FIXTURES) / "ref.ppm", frames / "frame1.ppm");
  fs::create_directories(inst.SysRoot() / "capture");
  // Name and Version must equal CapDriverName and CapDriverVersion in the definition file below,
  // so change them in both places.
  korv::test::WriteFileBytes(inst.SysRoot() / "capture" / "standin1.ini",
                             "[StandIn]\r\nName=Korvane Stand-in\r\nVersion=1.0\r\nFolder=" + frames.string() + "\r\n");
  fs::create_directories(inst.Install() / "lib" / "mdetect");
  korv::test::WriteFileBytes(
      inst.Install() / "lib" / "mdetect" / "MDMonDat_1.dat",
      "[_MDMonCommon]\r\nCameraType=1\r\nSerialPortNo=1\r\nCapDriverName=Korvane Stand-in\r\nCapDriverVersion=1.0\r\n"
      "[SCH-WEEKDAY]\r\n0800=3,0001,1,EOD\r\n0830=3,0001,1,EOD\r\n0900=3,0001,1,EOD\r\n1800=1,0002,0,EOD\r\n"
      "1830=1,0002,0,EOD\r\n[0001]\r\nComment=Front gate\r\nMDMonType=3\r\nCameraMove=1\r\nCircuitType=2\r\n"
      "UseTel=1\r\nTelNo=0312345678\r\n"
      "CamPos0=\"front gate\",100,-20,300,1,1,1,1,2,15,0,3,0,1,3,1,entrance,1\r\n"
      "CamPos1=yard,-400,50,0,0,2,1,1,4,15,0,3,0,1,1,1,,0\r\n[0002]\r\nUseMDMonitor=0\r\nMDMonType=1\r\n");
  QApplication app(argc, argv);
  if (QFontDatabase::families().contains("Noto Sans CJK JP")) {
    QFont f("Noto Sans CJK JP");
    f.setPointSize(9);
    QApplication::setFont(f);
  }
  TKorvRegDat::Reset();
  TfmMDMonMain w;
  // A request to end the program does nothing here; a failed start shows in the results of
  // FormCreate and FormShow instead and gives exit code 1.
  w.EndProgram = [](int) {};
  if (!w.FormCreate()) return 1;
  w.show();
  if (!w.FormShow()) return 1;
  // Rows are half hours counted from 1, so row 17 begins 16 * 30 = 480 minutes after midnight:
  // 0800, the first slot given to definition 0001 above.
  w.SelectRows(17, 17);
  w.sgdTimeTableDblClick();
  // Events still queued by the double click are handled first, so that the grabbed picture shows
  // their effect.
  app.processEvents();
  return w.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}

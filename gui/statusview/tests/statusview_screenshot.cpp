// Renders the status viewer's window on three targets into a PNG file:
//   statusview_screenshot <file.png>
// Runs in a temporary installation of its own, without the service.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "korv/gui/frame.h"
#include "korv/statusview/mainform.h"
#include "korv/test/fixture.h"
#include "korvpowermon/statusfile.h"
#include "statusview_test_support.h"

// Builds a small installation in a temporary folder, opens the viewer's form on it and saves a
// grab of that form to the path given as the first argument. The order matters: the configuration
// folder is set before the application object exists, and the groups, the first group's state
// records and the profile are all written before FormCreate. It returns 2 without an argument, 1
// when a group, the status file, the form or the image fails, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: statusview_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  ::setenv("XDG_CONFIG_HOME", (inst.Base() / "config").c_str(), 1);
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "Korvane Operation Status Viewer", .instanceName = "",
                                              .needsAdmin = false, .needAdminText = ""});
  svtest::Host web{"10.0.0.11", "web01", 0, 0, 0, "", 1, -1};
  svtest::Host pdu{"pdu.local", "電源ユニット", 1, 2, 0, "", 1, 2};
  svtest::Host ups{"", "UPS", 1, 1, 0, "", 0, -1, 1, 3};
  const std::string room = svtest::SaveGroup("サーバ室", "ラック A の稼動監視", {web, pdu});
  if (room.empty()) return 1;
  if (svtest::SaveGroup("支店", "支店の電源ユニット", {ups}).empty()) return 1;
  const std::string folder = (inst.Install() / "statusview").string();
  std::filesystem::create_directories(folder);
  {
    korv::powermon::StatusFile sf;
    // SaveGroup hands back the group's section as text, and its number selects the status file. An
    // empty text would make stoi throw, so room is tested before this point.
    if (!sf.Open(folder, std::stoi(room))) return 1;
    korv::powermon::StatusFacts f;
    f.index = 0, f.state = 1, f.changeTime = 1766200000;
    sf.UpdateStatusRec(f);
    f = {};
    f.index = 1, f.state = 2, f.changeTime = 1766200060, f.powerControl = true, f.actionTime = 1766200065;
    sf.UpdateStatusRec(f);
  }
  // The states shown while the service is down, and widths that fit the texts.
  const auto profile = inst.Base() / "config" / "korvane" / "statusview";
  std::filesystem::create_directories(profile);
  korv::test::WriteFileBytes(profile / "statusview.ini",
                             "[PowerMon]\r\nColumnWidth=80,150,90,70,150,110,50,130,50,80,130,80\r\n"
                             "ShowTargetStateAlways=1\r\n");
  korv::statusview::TMainForm form;
  if (!form.FormCreate()) return 1;
  form.resize(1200, 240);
  form.show();
  QApplication::processEvents();
  return form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}

// Pictures of windows as a person meets them on a 1280×1024 screen:
//   window_screens <folder>
// On an installation korvinit makes, with its service running, each program
// runs unchanged on an X server of its own (Xvfb) at the size it opens
// with; the window probe clicks to the dialog or view, and ImageMagick's
// import takes the picture of that window into <folder>/<name>.png.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "korv/process.h"
#include "long_mounts.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/windowprobe.h"
#include "korv/test/xdisplay.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Shot {
  const char* name;  // the picture's file name, without .png
  std::vector<std::string> args;
  const char* path;  // the probe's clicks to the window pictured
};

const Shot kShots[] = {
    {"msgeditor-schedule", {"msgeditor"}, "actSchedule"},
    {"linetester", {"linetester"}, ""},
    {"netmonset-hostedit", {"netmonset", "/p"}, "btnHostEdit"},
    {"opconsole-release", {"opconsole"}, "@発信の抑止と解除>btnDispRelease"},
    // Lists with an entry at its fields' full size, just added.
    {"filegrped-long-path", {"filegrped"},
     ":edtName=probe>btnAdd>:edtFileName=/srv/korvane/監視対象のとても長いフォルダ名/アプリケーションサーバーのログ/"
     "application-server-2027-01-03.log>:edtComment=アプリケーションサーバーの日次ログ>btnOK"},
    {"msggrped-long-path", {"msggrped"},
     "btnAdd>:edtFileName=/srv/korvane/監視対象のとても長いフォルダ名/アプリケーションサーバーのログ/"
     "application-server-2027-01-03.log>:edtComment=アプリケーションサーバーの日次ログ>btnOK>!btnYes"},
    {"filegrped-path", {"filegrped"},
     ":edtName=probe>btnAdd>:edtFileName=/srv/korvane/logs/webserver-access-2027-01-03.log>:edtComment=アクセスログ>btnOK"},
    {"msggrped-path", {"msggrped"},
     "btnAdd>:edtFileName=/srv/korvane/logs/webserver-access-2027-01-03.log>:edtComment=アクセスログ>btnOK>!btnYes"},
    {"diskgrped-long-mounts", {"diskgrped"}, ""},
    {"userswin-long-name", {"userswin"}, "sbtnNew>:edtUserName=監視センター当直責任者山田太郎>btnOK"},
    {"remotecmdset", {"remotecmdset"}, ""},
    {"msgeditor-basic", {"msgeditor"}, "actBasic>:cmbSender=notification-center-primary@monitoring.example.org"},
};


// The "held" line's native window id, empty when there is none.
std::string HeldWindow(const std::string& report) {
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("held\t", 0) == 0) return line.substr(line.rfind('\t') + 1);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screens <folder>\n");
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  fs::create_directories(out);
  if (!devsim::EnterPrivateNetns()) {
    std::fprintf(stderr, "window_screens: no private network namespace\n");
    return 1;
  }
  korv::test::TempInstallation inst(false);
  TKorvRegDat::Reset();
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  // Not the machine's: the drives, in a mount namespace of this program's.
  std::vector<fs::path> mounts;
  if (!korv::test::MountLongVolumes(inst.Base(), mounts)) {
    std::fprintf(stderr, "window_screens: no private mount namespace\n");
    return 1;
  }
  // Not the default: the console's hold page shows only where a site asks
  // for it, and its release view is one of the pictures.
  if (!korv::test::ShowConsoleHoldPage()) return 1;
  std::string error;
  auto svc = korv::test::StartKorvanesvc(inst, &error);
  if (!svc) {
    std::fprintf(stderr, "window_screens: %s\n", error.c_str());
    return 1;
  }
  korv::test::WaitFor(
      [&] {
        return korv::test::ReadFileBytes(inst.Install() / "log" / "smain.log").find("main loop start.") !=
               std::string::npos;
      },
      180s);
  korv::test::XServer x(inst.Base(), "1280x1024x24");
  if (x.Display().empty()) {
    std::fprintf(stderr, "window_screens: Xvfb did not start\n");
    return 1;
  }
  int failed = 0;
  for (const Shot& s : kShots) {
    const fs::path report = inst.Base() / (std::string(s.name) + ".probe");
    std::vector<std::string> args = s.args;
    args[0] = (inst.Install() / "program" / args[0]).string();
    korv::SpawnOptions o;
    o.env = {{"DISPLAY", x.Display()},
             {"QT_QPA_PLATFORM", "xcb"},
             {"QT_PLUGIN_PATH", korv::test::WindowProbePluginPath().string()},
             {"QT_QPA_GENERIC_PLUGINS", korv::test::kWindowProbePlugin},
             {korv::test::kWindowProbeReportEnv, report.string()},
             {korv::test::kWindowProbeStepsEnv, s.path},
             {korv::test::kWindowProbeHoldEnv, "1"}};
    o.stdoutSpec = korv::StdioSpec::ToFile(inst.Base() / "programs.out", true);
    o.stderrSpec = korv::StdioSpec::ToFile(inst.Base() / "programs.out", true);
    korv::SpawnError err;
    auto p = korv::Process::Spawn(args, o, &err);
    if (!p) {
      std::fprintf(stderr, "%s: %s\n", s.name, err.Message().c_str());
      ++failed;
      continue;
    }
    korv::test::WaitFor([&] { return korv::test::ReadFileBytes(report).ends_with("\nend\n") || !p->IsRunning(); },
                        120s);
    const std::string id = HeldWindow(korv::test::ReadFileBytes(report));
    const fs::path png = out / (std::string(s.name) + ".png");
    std::this_thread::sleep_for(1s);  // the last paint
    if (id.empty() || x.Run({"import", "-window", id, png.string()}) != 0 || !fs::exists(png)) {
      std::fprintf(stderr, "%s: no picture\n%s\n", s.name, korv::test::ReadFileBytes(report).c_str());
      ++failed;
    } else {
      std::printf("%s\n", png.c_str());
    }
    p->Terminate(5000, SIGTERM);
  }
  svc->Terminate(60000, SIGTERM);
  korv::test::UnmountAll(mounts);
  TKorvRegDat::Reset();
  return failed == 0 ? 0 : 1;
}

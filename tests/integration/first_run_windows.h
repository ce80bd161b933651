// The windows a user opens on a new installation, as the first-run tests
// start them: each graphical program as the main window and the lists start
// it, and each entry of the launcher definition korvinit writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "korv/menulaunch/LauncherDat.h"
#include "korv/test/fixture.h"

namespace korv::test {

struct FirstRunWindow {
  const char* program;
  std::vector<std::string> args;  // as the main window or the lists start it
};

// The main window's own launchers give the arguments.
inline const std::vector<FirstRunWindow>& FirstRunWindows() {
  static const std::vector<FirstRunWindow> kWindows = {
      {"mainwin", {}},        {"envwin", {}},        {"userswin", {}},        {"chainedit", {"001"}},
      {"agentwin", {}},       {"initsetup", {}},     {"speechset", {}},       {"remotecmdset", {}},
      {"msgmonwin", {"0"}},   {"msggrped", {}},      {"disklist", {}},        {"diskgrped", {}},
      {"filegrplist", {}},    {"filegrped", {}},     {"powerlist", {}},       {"powergrped", {}},
      {"traplist", {}},       {"trapgrped", {}},     {"trapevented", {}},     {"svclist", {}},
      {"svcgrped", {}},       {"weblist", {}},       {"webgrped", {}},        {"netmonset", {"/p"}},
      {"devmongui", {}},      {"drvgrplist", {}},    {"drvgrped", {}},        {"procgrplist", {}},
      {"procgrped", {}},      {"contactlist", {}},   {"contactset", {}},      {"motiongui", {}},
      {"mailmongui", {}},     {"opconsole", {}},     {"statusview", {}},      {"livelogview", {}},
      {"logbrowse", {}},      {"reportview", {}},    {"logcollectgui", {}},   {"mailconfviewc", {}},
      {"mailconfviewm", {}},  {"mailconfviewo", {"-w", "3"}},                 {"presenceview", {}},
      {"msgpeek", {}},        {"msgeditor", {}},     {"camlistwin", {}},      {"cameraview", {}},
      {"recimgview", {}},     {"recimgviewold", {}}, {"imagebrowse", {}},     {"linetester", {}},
      {"lamptest", {}},       {"pwcipher", {}},      {"menulaunch", {}},      {"traylauncher", {}},
      {"startsvc", {}},       {"stopsvc", {}},       {"creditroll", {}},      {"errmailview", {}},
      {"deskagentctl", {}},   {"deskconsole", {}},   {"versionshow", {}},     {"popupcmd", {"-u", "demo", "-t", "Korvane"}},
      // Alone at the end: with no viewer user yet it opens the manager window.
      {"mailconfview", {}},
  };
  return kWindows;
}

// One start of a window: the program, its argument vector and folder.
struct WindowStart {
  std::string program;
  std::vector<std::string> argv;
  std::string workDir;
};

// The windows as the main window and the lists start them, from the
// installation's program folder (those the build has).
inline std::vector<WindowStart> MainWindowStarts(const std::filesystem::path& install) {
  std::vector<WindowStart> out;
  for (const FirstRunWindow& w : FirstRunWindows()) {
    if (!std::filesystem::exists(BuiltProgram(w.program))) continue;
    WindowStart s{w.program, {(install / "program" / w.program).string()}, {}};
    s.argv.insert(s.argv.end(), w.args.begin(), w.args.end());
    out.push_back(std::move(s));
  }
  return out;
}

// Every entry of the installed launcher definition, as the launcher starts it.
inline std::vector<WindowStart> LauncherStarts(const std::filesystem::path& install) {
  TKorvLauncherList list((install / "program" / "kvnlauncher.csv").string());
  list.Parse();
  std::vector<WindowStart> out;
  for (int i = 0; i < list.Count(); ++i) {
    WindowStart s;
    if (!LauncherStartVector(*list.Get(i), (install / "program").string(), s.argv, s.workDir)) continue;
    s.program = list.Get(i)->Program;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace korv::test

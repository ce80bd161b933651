// Opening a text file the settings programs wrote for the operator to read:
// with the viewer the environment settings name (ShowProgramName of the
// product's Setting key), started with the file as its one argument; with
// none set, or the old default "notepad.exe" that does not exist here, the
// desktop's own association opens it.
#pragma once

#include <functional>
#include <string>
#include <vector>

using KorvShowLaunch = std::function<bool(const std::vector<std::string>& argv)>;
using KorvShowOpen = std::function<bool(const std::string& file)>;

// The desktop's opener for a file: Qt's desktop services, or xdg-open where
// the platform plugin has none (offscreen, a bare X session). False when
// neither started.
bool KorvOpenDocument(const std::string& file);

// The rule on a given viewer. launch and open default to KorvLaunchDetached
// and KorvOpenDocument. False when the viewer or the desktop did not start.
bool OpenWithShowProgram(const std::string& program, const std::string& file, const KorvShowLaunch& launch = {},
                         const KorvShowOpen& open = {});
// The viewer read from the registry first; a registry failure gives false
// with its text in error.
bool OpenWithShowProgram(const std::string& file, std::string& error);

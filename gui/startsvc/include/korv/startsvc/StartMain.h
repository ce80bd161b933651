// The service start tool's work, without a window of its own.
#pragma once

#include <string>

// The desktop user who runs the tool: SUDO_USER or PKEXEC_UID when it was
// elevated, else the real user; with that user's documents and desktop
// folders (XDG user dirs of the user's home).
struct TKorvDesktopUser {
  std::string name, documents, desktop;
};
TKorvDesktopUser CurrentDesktopUser();

// Setting\FileMon: CurrentUserName, CurrentMyDocumentsPath,
// CurrentDesktopPath and ExcludeDir. Failures: TKorvException.
void PrepareFileMonitoring();

// Rights, registry data, the start options dialog and the start
// procedure. The exit code: 0 when the service was started or the dialog
// cancelled, 1 otherwise.
int RunStartTool();

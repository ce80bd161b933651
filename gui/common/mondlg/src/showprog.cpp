/*
 * Opens a file with the configured program or with the desktop's own handler.
 */
#include "korv/mondlg/showprog.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "korv/forms/launch.h"
#include "korvdat.h"

bool KorvOpenDocument(const std::string& file) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)))) return true;
  return KorvLaunchDetached({"xdg-open", file});
}

bool OpenWithShowProgram(const std::string& program, const std::string& file, const KorvShowLaunch& launch,
                         const KorvShowOpen& open) {
  // "NOTEPAD.EXE" also selects the desktop handler, but a full path ending in that name does not,
  // since the whole text is compared.
  if (program.empty() || QString::fromStdString(program).compare("notepad.exe", Qt::CaseInsensitive) == 0) {
    if (open) return open(file);
    return KorvOpenDocument(file);
  }
  // The file is one argument: a path with blanks stays whole.
  if (launch) return launch({program, file});
  return KorvLaunchDetached({program, file});
}

// The error text is set only when reading the setting throws. A launch that fails also returns
// false but leaves the text as the caller passed it.
bool OpenWithShowProgram(const std::string& file, std::string& error) {
  std::string program;
  try {
    TKorvRegistry reg;
    reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting");
    program = reg.Registry->ReadString("ShowProgramName");
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return OpenWithShowProgram(program, file);
}

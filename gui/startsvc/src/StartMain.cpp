// The service start tool's work.
#include "korv/startsvc/StartMain.h"

#include <pwd.h>
#include <unistd.h>

#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "korv/forms/dialogs.h"
#include "korv/forms/sstart.h"
#include "korv/forms/strtdlg.h"
#include "korv/gui/frame.h"
#include "korvdat.h"
#include "korvdisk.h"

namespace {

// XDG_<key>_DIR of the user's user-dirs.dirs, "$HOME" expanded; fallback when unset.
std::string UserDir(const std::string& home, const std::string& key, const std::string& fallback) {
  // A file that cannot be opened ends the loop at once and gives the fallback, just as a missing
  // key does.
  std::ifstream in(home + "/.config/user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_" + key + "_DIR=";
  while (std::getline(in, line)) {
    // The key has to start the line, so a line commented out with # is passed over; the first
    // match decides.
    if (line.rfind(prefix, 0) != 0) continue;
    std::string v = line.substr(prefix.size());
    // A lone quote is front and back at once, hence the length check before two characters are cut
    // off.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // 5 is the length of "$HOME": with the home /home/a, "$HOME/Docs" becomes "/home/a/Docs".
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    return v;
  }
  return fallback;
}

}  // namespace

TKorvDesktopUser CurrentDesktopUser() {
  const passwd* pw = nullptr;
  if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo) pw = ::getpwnam(sudo);
  // A SUDO_USER without an account leaves pw null, so the search goes on here and ends with the
  // real user.
  if (!pw)
    if (const char* pk = std::getenv("PKEXEC_UID"); pk && *pk) pw = ::getpwuid(static_cast<uid_t>(std::atol(pk)));
  if (!pw) pw = ::getpwuid(::getuid());
  TKorvDesktopUser u;
  // Without any account entry the three fields stay empty.
  if (!pw) return u;
  u.name = std::string(pw->pw_name).substr(0, 256);
  const std::string home = pw->pw_dir ? pw->pw_dir : "";
  u.documents = UserDir(home, "DOCUMENTS", home);
  u.desktop = UserDir(home, "DESKTOP", home + "/Desktop");
  return u;
}

void PrepareFileMonitoring() {
  const TKorvDesktopUser u = CurrentDesktopUser();
  {
    TKorvRegistry reg;
    reg.OpenKey(std::string(kKorvRootKey) + "\\Setting\\FileMon", true);
    reg.Registry->WriteString("CurrentUserName", u.name);
    reg.Registry->WriteString("CurrentMyDocumentsPath", u.documents);
    reg.Registry->WriteString("CurrentDesktopPath", u.desktop);
  }
  std::vector<std::string> excluded;
  GetExcludeFolders(excluded);
  SaveExcludeDirs(excluded);
}

int RunStartTool() {
  std::string product;
  // Checked before anything is loaded. The product name is read just to give the message box its
  // title, so a failed read is ignored.
  if (!korv::gui::HasAdminRights()) {
    (void)ReadProductName(product);
    KorvSetApplicationTitle(QString::fromStdString(product));
    ShowErrorMessage(QStringLiteral("管理者権限がないので操作できません"));
    return 1;
  }
  try {
    TKorvRegDat reg;
    reg.Load();
    product = TKorvRegDat::GetProductName();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return 1;
  }
  KorvSetApplicationTitle(QStringLiteral("%1 の開始").arg(QString::fromStdString(product)));
  TfmStrtDlg dlg(nullptr);
  // Cancelling counts as success and leaves the file monitoring values untouched.
  if (dlg.exec() != QDialog::Accepted) return 0;
  // The file monitor learns the desktop user's folders before the service starts.
  try {
    PrepareFileMonitoring();
  } catch (const TKorvException& e) {
    // A TKorvException brings a text fit to show as it is; other exceptions are put below a
    // general line with the product name.
    ShowWarningMessage(QString::fromStdString(e.Message()));
    return 1;
  } catch (const std::exception& e) {
    ShowWarningMessage(QStringLiteral("%1 の開始に失敗しました。\n詳細: ").arg(QString::fromStdString(product)) +
                       QString::fromUtf8(e.what()));
    return 1;
  }
  TfmSStart start(nullptr);
  return start.Execute(dlg.Selection) ? 0 : 1;
}

// The backup console's own two logs (a result log for the user and a debug
// log, both in the product's log folder, the previous run's kept as .old)
// and the desktop link to the result log. One object per run; every step
// of the console writes through it.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "korv/restorepending.h"

namespace korv::backup {

enum class Mode { Backup, Restore };

class CBackupLog : public korv::pending::DebugLog {
 public:
  // logFolders: the log folders of the installed products in record order
  // (main product, motion detector, desktop agent); the first that is set
  // and exists holds the logs, else the desktop folder, else nothing is
  // logged. desktop: the user's desktop folder (empty: none).
  CBackupLog(Mode mode, const std::vector<std::string>& logFolders, const std::string& desktop);

  // mode 0 starts the file and writes text + stamp, 1 appends text, 2 appends
  // text + stamp.
  void Result(const std::string& text, int lineMode = 2);
  // mode 0 starts the file, else appends; the stamp comes first.
  void Debug(const std::string& text, int lineMode = 1) override;
  // The desktop link to the result log; false when none was made.
  bool CreateShortCutFile();

  const std::string& LogFolder() const { return logFolder_; }
  const std::string& ResultPath() const { return resultPath_; }
  const std::string& DebugPath() const { return debugPath_; }
  const std::string& ShortcutPath() const { return shortcutPath_; }
  const std::string& DesktopFolder() const { return desktop_; }

 private:
  Mode mode_;
  std::string logFolder_, resultPath_, debugPath_, shortcutPath_, desktop_;
  bool byRule_ = true;  // a product's log folder, not the desktop
};

// "[%04d/%02d/%02d %02d:%02d:%02d] " or, compact, "%04d%02d%02d%02d%02d%02d".
std::string FormatTimeStamp(const std::tm& local, bool compact);

// The current user's desktop folder as `xdg-user-dir DESKTOP` names it;
// empty when it names none.
std::string DesktopFolder();

}  // namespace korv::backup

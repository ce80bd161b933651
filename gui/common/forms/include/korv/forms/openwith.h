// "Open with": the desktop's applications for a file's MIME type (the XDG
// desktop entries of $XDG_DATA_HOME and $XDG_DATA_DIRS), a chooser among
// them, and the start of the choice with the file as one argument; with no
// application for the type, xdg-open.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;

struct KorvDesktopApp {
  std::string id;    // desktop file id ("org.example.Viewer.desktop")
  std::string name;  // Name
  std::string exec;  // Exec
};

// Applications whose MimeType lists mime, each id once (the first folder wins).
std::vector<KorvDesktopApp> KorvAppsForMime(const std::string& mime);
// The argv of an Exec line for one file: quoting as the desktop entry
// rules have it; %f %F %u %U become the file as one argument (appended when
// the line has none), %% a percent sign, other field codes are dropped.
std::vector<std::string> KorvExecArgv(const std::string& exec, const std::string& file);
// Starts the argv without a shell and leaves it running; false when it
// cannot be started.
bool KorvStartDetached(const std::vector<std::string>& argv);

// The chooser ("ファイルを開くアプリケーションの選択").
class TfmOpenWith : public QDialog {
  Q_OBJECT
 public:
  TfmOpenWith(QWidget* owner, std::vector<KorvDesktopApp> apps);
  // The chosen application, after Accepted.
  const KorvDesktopApp* Choice() const;
  QListWidget* lstApps;

 private:
  std::vector<KorvDesktopApp> apps_;
};

// The whole open-with road for a file; false when nothing was started.
bool KorvOpenWith(QWidget* owner, const std::string& file);

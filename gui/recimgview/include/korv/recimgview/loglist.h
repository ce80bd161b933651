// What both recorded image viewers share of the HTML picture list: the
// picture files' helpers, the fresh names of the copies beside the page,
// building and opening the page, and the two groups of its settings dialog
// (layout and browser).
#pragma once

#include <string>
#include <vector>

#include "korv/recimgview/mdvreport.h"

class QDialog;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QWidget;

namespace korv::recimg {

bool Exists(const std::string& path);
// The text after the last '/' or '\'.
std::string FileNameOf(const std::string& path);
// Removes a file; one whose plain removal fails gets its mode reset first.
bool RemoveFile(const std::string& path);
// Copies into a new 0600 file written whole under a temporary name, then
// renamed over the target; links at either end are not followed.
bool CopyPlain(const std::string& from, const std::string& to);

// A fresh picture name (prefix, a unique part, ext) in the work folder that
// no file had: made as an empty file, renamed to the name. Empty after a
// warning box.
std::string CreateWorkImageName(const std::string& workDir, const std::string& ext, const std::string& prefix);
// Deletes the copies of an earlier page ("MDV*.jpg") of the work folder;
// with resetMode a file whose plain delete fails is tried again after its
// mode is reset.
void DeleteWorkImages(const std::string& workDir, bool resetMode);
// The lines of the template <dataDir>/ImgLogList.html; false after an error box.
bool ReadLogListTemplate(const std::string& dataDir, std::vector<std::string>& lines);
// The template filled with the entries and the layout, saved as
// <workDir>/ImgLogList.html (written whole, then renamed). The page's path,
// or empty after an error box.
std::string SaveLogListPage(const std::string& workDir, const std::vector<std::string>& templateLines,
                            const std::vector<std::string>& entries, const TKorvLogListLayout& layout);
// Opens the page in browserExe, or in the desktop's default browser when it
// is empty; *started gets what was started. False after the warning box
// "プログラムの起動に失敗しました".
bool OpenLogListPage(const std::string& page, const std::string& browserExe, std::vector<std::string>* started);

// A settings dialog's track bar (at x 170, 200 wide, ticks below) and the
// read-only edit beside it that shows its value (at x 380).
QSlider* MakeTrackBar(QWidget* parent, int min, int max, int tick, int y, const char* name);
QLineEdit* MakeValueEdit(QWidget* parent, int y, const char* name);

// The layout group (picture width, pictures per row, pictures per page) and
// the browser group (kind, program, "...") of a settings dialog, placed at
// the top of the owner.
struct TLogListGroups {
  void Build(QDialog* owner, const char* listCaption, const char* browserCaption);
  void Show(const TKorvLogListValues& v);
  // What the controls hold; the browser kind only when one is checked.
  void Take(TKorvLogListValues& v) const;

  QGroupBox *grpList = nullptr, *grpBrowser = nullptr;
  QSlider *trkWidth = nullptr, *trkRect = nullptr, *trkDisp = nullptr;
  QLineEdit *edtWidth = nullptr, *edtRect = nullptr, *edtDisp = nullptr, *edtBrowserPath = nullptr;
  QRadioButton *optIE = nullptr, *optNS = nullptr;
  QPushButton* btnSelPath = nullptr;
};

}  // namespace korv::recimg

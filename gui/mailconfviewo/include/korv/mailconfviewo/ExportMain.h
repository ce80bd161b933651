// The list export window: a small progress window that writes the records a
// viewer user sees into a CSV or TSV file and then opens the file, starts
// the editor on it or reports that it was saved.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailconflib.h"

namespace korv::mailconfvw {
class TKorvMailVwUser;
class TKorvVwMngInfo;
class TKorvVwNetUser;
class TKorvVwListData;
}  // namespace korv::mailconfvw

struct TKorvVoParam {
  int32_t Mode = -1;
  int32_t Separator = -1;
  std::string RecordsFile, OutputFile, SettingsFile, CurrentUser, Folder, Editor;
};

// One cell as written: outside text in a ".csv" file that a spreadsheet
// would take for a formula gets an apostrophe first; a cell holding the
// separator, a double quote, CR or LF is quoted (RFC 4180), and so is a memo
// holding a comma or blank where the Part of the viewer quotes it.
std::string KorvVoCell(const std::string& text, char separator, bool csvFile, bool outsideText, bool memo);
// Memo file lines: split at LF, a CR before the LF dropped.
std::vector<std::string> KorvVoMemoLines(const std::string& content);

class TfmMain : public QWidget {
  Q_OBJECT
 public:
  explicit TfmMain(QWidget* parent = nullptr);
  ~TfmMain() override;

  // Scans the arguments (without the program name), checks them and sets
  // the label; then starts the timer.
  void FormShow(const QStringList& args);
  // The timer's work: the export and its closing message.
  void RunExport();
  bool DoExport();
  std::string MakeLine(korv::mailconfvw::TKorvVwListData* row) const;
  bool MatchFilter(const MailStatusRec& rec, const korv::mailconfvw::TKorvVwListData& row) const;

  TKorvVoParam Param;
  bool Ok = true;
  // What failed first (the option, or the file with its cause): the second
  // line of the error box.
  std::string Why;
  std::string Extension;
  bool Finished = false;  // the export ran and its box was shown
  // The file open-with and the editor were started on (tests).
  std::vector<std::string> Started;

  QLabel* lbMsg;
  QProgressBar* pbProgress;
  QTimer* tmStart;

 signals:
  void Done();

 private:
  void Step(int by = 1);
  std::unique_ptr<korv::mailconfvw::TKorvMailVwUser> user_;
  std::unique_ptr<korv::mailconfvw::TKorvVwMngInfo> env_;
  std::unique_ptr<korv::mailconfvw::TKorvVwNetUser> netUser_;
};

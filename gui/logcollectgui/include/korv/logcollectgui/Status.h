// logcollectgui's progress window TfmStatus and the run it shows.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "korv/logcollectgui/collect.h"

class QFileDialog;
class QLabel;

class TfmStatus : public QDialog {
  Q_OBJECT
 public:
  explicit TfmStatus(QWidget* owner = nullptr);
  // The whole run; the exit code (0).
  int Run(const std::vector<std::string>& args);
  // Offers the automatically named archive a place; deletes it in batch mode.
  void SaveArchiveAs();

  QLabel* lbGetReg;
  QLabel* lbFCI;
  QLabel* lbParm;
  QFileDialog* dlgSaveCab;
  korv::logcollect::TLogCollection run;
  // The save dialog: the chosen file, empty when cancelled.
  std::function<std::string()> ChooseArchiveFile;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  static void Bold(QLabel* label, bool bold);
  void Repaint();
};

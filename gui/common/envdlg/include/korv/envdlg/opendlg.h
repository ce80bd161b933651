// The one-file open dialog of the settings forms (commands, guidance
// messages, message files): Qt's own dialog, so it looks and behaves alike
// everywhere, with the filter given in the old "caption|patterns|..." form.
// "*.*" (every file on the old platform) offers every file here; the
// command filter offers every executable file, since programs here carry no
// extension of their own.
#pragma once

#include <QFileDialog>
#include <QString>

#include <string_view>

class TKorvSingleOpenDlg : public QFileDialog {
  Q_OBJECT
 public:
  TKorvSingleOpenDlg(QWidget* owner, const char* objectName, const QString& title, std::string_view filter);

  // The first filter entry lists the executable files.
  void OfferCommands();
  // Runs the dialog preset with the text; true with the chosen path in FileName.
  bool Execute(const QString& preset);

  QString FileName;

 private:
  bool commands_ = false;
};

// The text of one voice guidance message: 1 to 256 bytes in CP932, line
// breaks not counted. OK replaces the entry's message lines; the title and
// the comments stay.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QLineEdit;
class QPushButton;
class QTextEdit;
class TKorvGuidance;

class TfmGuideEdit : public QDialog {
  Q_OBJECT
 public:
  TfmGuideEdit(QWidget* owner, TKorvGuidance* guidance);

  bool CheckInput();
  void btnOkClick();

  QLineEdit* edtTitle = nullptr;
  QTextEdit* redtEditMsg = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvGuidance* guidance_;
};

// The lines of a plain-text edit: split at line breaks; a final line break
// ends the last line and starts none.
std::vector<QString> EditLines(const QTextEdit* edit);
// Fills the edit with the lines, one per line.
void SetEditLines(QTextEdit* edit, const std::vector<std::string>& lines);

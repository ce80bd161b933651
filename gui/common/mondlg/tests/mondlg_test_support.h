// Helpers of the dialog tests: answering file dialogs as a person would, and
// writing product text files (CP932, CR LF).
#pragma once

#include <QApplication>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <string>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace mondlgtest {

// Watches for file dialogs while alive. Each one that shows gets the next
// answer: a list of file names typed into its name field and accepted, or
// cancelled when the answer is empty. Records each dialog's title, name
// filters and preselected file.
class FileDialogAnswerer : public QObject {
 public:
  struct Seen {
    QString title;
    QStringList nameFilters;
    QStringList preselected;
    QFileDialog::FileMode mode;
  };
  explicit FileDialogAnswerer(std::deque<QStringList> answers) : answers_(std::move(answers)) {
    qApp->installEventFilter(this);
  }
  ~FileDialogAnswerer() override { qApp->removeEventFilter(this); }
  std::vector<Seen> seen;

 protected:
  // Every show of a file dialog is answered once, also a dialog run again.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* dlg = qobject_cast<QFileDialog*>(watched)) QTimer::singleShot(0, dlg, [this, dlg] { Answer(dlg); });
    }
    return false;
  }

 private:
  void Answer(QFileDialog* dlg) {
    if (!dlg->isVisible()) return;
    auto* nameEdit = dlg->findChild<QLineEdit*>("fileNameEdit");
    seen.push_back({dlg->windowTitle(), dlg->nameFilters(), dlg->selectedFiles(), dlg->fileMode()});
    QStringList answer;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    if (answer.isEmpty() || nameEdit == nullptr) {
      dlg->reject();
      return;
    }
    QString typed;
    if (answer.size() == 1) {
      typed = answer.front();
    } else {
      for (const QString& a : answer) typed += "\"" + a + "\" ";
    }
    dlg->setDirectory(QFileInfo(answer.front()).absolutePath());
    // A selection left in the lists from an earlier run would win over the
    // typed names.
    for (auto* view : dlg->findChildren<QAbstractItemView*>()) view->clearSelection();
    nameEdit->setText(typed.trimmed());
    QMetaObject::invokeMethod(dlg, "accept");
  }
  std::deque<QStringList> answers_;
};

// A product text file: CP932 with CR LF.
inline void WriteCp932(const std::filesystem::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::filesystem::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}

// The focus widget's object name of a window (also while it is inactive).
inline QString FocusName(QWidget* window) {
  QWidget* f = window->focusWidget();
  return f ? f->objectName() : QString();
}

}  // namespace mondlgtest

// The progress window and the run of the log collection.
#include "korv/logcollectgui/Status.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QScreen>
#include <QThread>

#include <cerrno>
#include <filesystem>

#include "korv/forms/dialogs.h"

namespace fs = std::filesystem;

// Shows the two phases of a log collection and runs them on the window's own thread. Run reads the
// settings and the list, dumps the registry and the journal, packs the archive and removes the
// temporary files, in that order, and lights the label of the present phase. While a child process
// runs, the OnWaiting callback keeps the window alive. An archive named by the program itself goes
// to SaveArchiveAs at the end; one named by the caller stays where it is.
TfmStatus::TfmStatus(QWidget* owner) : QDialog(owner) {
  setObjectName("TfmStatus");
  setWindowTitle("問題調査用資料の採取");
  setFixedSize(238, 75);
  lbGetReg = new QLabel("調査用情報を採取しています", this);
  lbGetReg->setObjectName("lbGetReg");
  lbGetReg->setGeometry(16, 8, 210, 18);
  lbGetReg->setEnabled(false);
  lbFCI = new QLabel("調査用情報ファイルを圧縮しています", this);
  lbFCI->setObjectName("lbFCI");
  lbFCI->setGeometry(16, 30, 210, 18);
  lbFCI->setEnabled(false);
  lbParm = new QLabel(this);
  lbParm->setObjectName("lbParm");
  lbParm->setGeometry(16, 52, 210, 18);
  Bold(lbParm, true);
  dlgSaveCab = new QFileDialog(this, "圧縮ファイル名の指定");
  dlgSaveCab->setObjectName("dlgSaveCab");
  dlgSaveCab->setOption(QFileDialog::DontUseNativeDialog);
  dlgSaveCab->setAcceptMode(QFileDialog::AcceptSave);
  dlgSaveCab->setDefaultSuffix("cab");
  dlgSaveCab->setNameFilter("CABﾌｧｲﾙ (*.cab)");
  // Kept as a replaceable function, so SaveArchiveAs can get a file name without the dialog being
  // opened.
  ChooseArchiveFile = [this]() -> std::string {
    if (dlgSaveCab->exec() != QDialog::Accepted || dlgSaveCab->selectedFiles().isEmpty()) return {};
    return dlgSaveCab->selectedFiles().front().toStdString();
  };
  if (QScreen* s = QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TfmStatus::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  Repaint();
}

void TfmStatus::Bold(QLabel* label, bool bold) {
  QFont f = label->font();
  f.setBold(bold);
  label->setFont(f);
}

// Run blocks the event loop between its phases, so label changes would not show until much later
// without this.
void TfmStatus::Repaint() {
  repaint();
  QApplication::processEvents();
}

void TfmStatus::SaveArchiveAs() {
  std::error_code ec;
  if (run.batchMode) {
    fs::remove(run.archivePath, ec);
    return;
  }
  const std::string chosen = ChooseArchiveFile();
  if (chosen.empty()) {
    fs::remove(run.archivePath, ec);
    return;
  }
  // On failure the archive stays at archivePath, since the removal below is reached only after a
  // complete copy.
  fs::copy_file(run.archivePath, chosen, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    run.Log("ファイルのコピーに失敗(%d). [%s] => [%s]", ec.value(), run.archivePath.c_str(), chosen.c_str());
    ShowErrorMessage("ファイルの保存に失敗しました");
    return;
  }
  fs::remove(run.archivePath, ec);
}

int TfmStatus::Run(const std::vector<std::string>& args) {
  run.OnWaiting = [] { QApplication::processEvents(); };
  try {
    run.InitCollection();
    // Follows InitCollection, which sets the default list file that -l may replace.
    run.ParseCommandLine(args);
    run.ReadDefinitionFile();
    if (!run.batchMode) {
      show();
      lbGetReg->setEnabled(true);
      Bold(lbGetReg, true);
      Repaint();
    }
    run.DumpRegistry();
    run.BackupEventLogs();
    if (!run.batchMode) {
      Bold(lbGetReg, false);
      lbFCI->setEnabled(true);
      Bold(lbFCI, true);
      Repaint();
    }
    run.MakeArchive();
    // Comes after packing, because the dumps in temp must still exist when logcollect reads its
    // list.
    run.DeleteTempFiles();
    if (!run.batchMode) Bold(lbFCI, false);
    // The partial archive is already deleted after a timeout, so there is nothing to save.
    if (run.archiveTimedOut) {
      if (!run.batchMode) ShowErrorMessage("調査用情報ファイルの圧縮が時間内に終わりませんでした");
    } else if (run.autoNamed) {
      SaveArchiveAs();
    }
    if (!run.batchMode) Repaint();
    QThread::msleep(1000);
    hide();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromStdString(e.what()));
  }
  run.CloseLog();
  return 0;
}

#include "korv/envdlg/opendlg.h"

#include <QDir>
#include <QFileInfo>

#include "korv/mondlg/filedlg.h"

namespace {

std::vector<TKorvFileFilter> LinuxFilters(std::string_view filter) {
  std::vector<TKorvFileFilter> filters = ParseFileFilter(filter);
  for (auto& f : filters)
    for (QString& p : f.Patterns)
      if (p == "*.*") p = "*";
  return filters;
}

}  // namespace

TKorvSingleOpenDlg::TKorvSingleOpenDlg(QWidget* owner, const char* objectName, const QString& title,
                                       std::string_view filter)
    : QFileDialog(owner) {
  setObjectName(objectName);
  setOption(QFileDialog::DontUseNativeDialog, true);
  setOption(QFileDialog::HideNameFilterDetails, true);
  setOption(QFileDialog::ReadOnly, true);
  setAcceptMode(QFileDialog::AcceptOpen);
  setFileMode(QFileDialog::ExistingFile);
  setWindowTitle(title);
  setNameFilters(QtNameFilters(LinuxFilters(filter)));
}

void TKorvSingleOpenDlg::OfferCommands() {
  if (commands_) return;
  commands_ = true;
  QStringList names = nameFilters();
  if (names.isEmpty()) return;
  // The program entry: every executable file under its old caption.
  const QString first = names.front();
  const qsizetype open = first.lastIndexOf(" (");
  names.front() = (open > 0 ? first.left(open) : first) + " (*)";
  setNameFilters(names);
  auto apply = [this](const QString& chosen) {
    const bool programs = !nameFilters().isEmpty() && chosen == nameFilters().front();
    setFilter(programs ? (QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot)
                       : (QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot));
  };
  connect(this, &QFileDialog::filterSelected, this, apply);
  apply(names.front());
}

bool TKorvSingleOpenDlg::Execute(const QString& preset) {
  FileName.clear();
  if (!preset.isEmpty()) {
    const QFileInfo info(preset);
    if (info.isDir()) {
      setDirectory(info.absoluteFilePath());
    } else {
      if (info.absoluteDir().exists()) setDirectory(info.absolutePath());
      selectFile(info.fileName());
    }
  }
  if (exec() != QDialog::Accepted) return false;
  const QStringList chosen = selectedFiles();
  if (chosen.isEmpty()) return false;
  FileName = chosen.front();
  return true;
}

// The disk monitor's kind-wide calendar and schedule, and its settings list.
#include <QFileDialog>

#include "korv/disklist/Kvdskmon.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/outputname.h"
#include "korv/mondlg/qtext.h"
#include "korv/mondlg/showprog.h"
#include "korvdat.h"

using korv::mondlg::Q;

namespace {

// Opens the dialog for the calendar and schedule of the disk monitor as a whole, and writes the
// settings list to a file the user picks. Both work on list_, so FormCreate has to come first. The
// path last written is kept in the registry and proposed the next time.
std::string OutputKey() { return std::string(kKorvRootKey) + "\\Setting\\Other\\DiskcapMon"; }

}  // namespace

void TfmDiskMon::btnMonPropClick() {
  TKorvMonKindSettings s;
  // The dialog gets pointers into list_ itself and a callback that saves it, so list_ has to stay
  // in place until exec returns.
  s.CalendarType = &list_->CalendarType;
  s.ScheduleType = &list_->ScheduleType;
  s.CalendarFile = KorvJoinPath(list_->Folder(), kDiskcapMonCalendarFile);
  s.ScheduleFile = KorvJoinPath(list_->Folder(), kDiskcapMonScheduleFile);
  s.ScheduleTitle = QString::fromUtf8("ディスク容量監視全般");
  s.SaveCommonSettings = [this] { list_->SaveCommonSettings(); };
  s.CommonRecord = &kDiskcapMonCmnRecord;
  TfmMonProp dlg(this, std::move(s));
  dlg.exec();
}

std::string TfmDiskMon::GetOutputFileName() {
  return korv::mondlg::ReadOutputFileName(OutputKey(), "ディスク容量監視.txt");
}

void TfmDiskMon::btnOutputClick() {
  QFileDialog dlg(this, QString::fromUtf8("一覧出力ファイルの指定"));
  dlg.setObjectName("dlgOutput");
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setNameFilters({QString::fromUtf8("ﾃｷｽﾄﾌｧｲﾙ(*.txt)"), QString::fromUtf8("すべてのﾌｧｲﾙ(*.*)")});
  // A name typed without a suffix gets this one: 一覧 becomes 一覧.txt.
  dlg.setDefaultSuffix("txt");
  dlg.selectFile(Q(GetOutputFileName()));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  const QString path = dlg.selectedFiles().front();
  // Asked before writing, but the answer decides only about opening: the list is saved on No as
  // well.
  const bool open = ShowConfirmMessage(path + QString::fromUtf8("に保存します。\n保存終了時ファイルを開きますか"), false);
  try {
    list_->WriteReport(path.toStdString());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  try {
    TKorvRegistry reg;
    reg.OpenKey(OutputKey(), true);
    reg.Registry->WriteString("OutputFileName", path.toStdString());
  } catch (const std::exception&) {
    // The proposal next time only.
  }
  if (!open) return;
  std::string error;
  // An empty error means that no reason was given, so a general text is shown.
  if (!OpenWithShowProgram(path.toStdString(), error)) {
    if (error.empty())
      ShowErrorMessage(QString::fromUtf8("プログラムの起動に失敗しました"));
    else
      ShowErrorMessage(QString::fromUtf8(error));
  }
}

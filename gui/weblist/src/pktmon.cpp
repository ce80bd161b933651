// The web service monitor list window.
#include "korv/weblist/pktmon.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

#include "WebSrvMonDat.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr int kMostGroups = 60;

TKorvMonGroupListKind PktMonKind() {
  TKorvMonGroupListKind k;
  k.objectName = "fmPktMon";
  k.title = U("Webサービス監視");
  k.columns = {{U("名称"), 130}, {U("説明"), 230}};
  k.editor = kWebGroupEditor;
  k.lockPrefix = std::string(kWebSrvMonGrpLock) + "_";
  k.deleteLastRowFirst = false;
  k.propertiesCaption = U("Webｻｰﾋﾞｽ監視のﾌﾟﾛﾊﾟﾃｨ");
  k.calendarFile = std::string(kWebSrvMonCalendarFile);
  k.scheduleFile = std::string(kWebSrvMonScheduleFile);
  k.scheduleTitle = U("Webサービス監視全般");
  k.commonRecord = &kWebSrvMonCmnRecord;
  k.open = [] { return std::make_unique<TKorvWebSrvmonGrpList>(WebSrvMonDataDir()); };
  k.copy = &MakePktmonCopy;
  return k;
}

}  // namespace

TfmPktMon::TfmPktMon() : TfmMonGroupList(PktMonKind()) {
  connect(pmGrpList, &QMenu::aboutToShow, this, [this] { pmGrpListPopup(); });
  // A double click on an empty part of the view reaches btnPropGrpClick too.
  lvMonGrp->viewport()->installEventFilter(this);
}

TKorvWebSrvmonGrpList* TfmPktMon::GroupList() const { return static_cast<TKorvWebSrvmonGrpList*>(File()); }

bool TfmPktMon::ListOpened() {
  const std::string& tmpl = GroupList()->GetTemplateFile();
  if (!tmpl.empty() && KorvFileExists(tmpl)) return true;
  ShowErrorMessage(U("設定ファイルがないため、Webサービス監視を使用できません。"));
  failed_ = true;
  done(QDialog::Rejected);
  return false;
}

void TfmPktMon::UpdateButtons() {
  TfmMonGroupList::UpdateButtons();
  btnAddGrp->setEnabled(lvMonGrp->topLevelItemCount() < kMostGroups);
}

void TfmPktMon::pmGrpListPopup() {
  const bool any = !lvMonGrp->selectedItems().isEmpty();
  pmnEdit->setEnabled(any);
  pmnCopy->setEnabled(any);
  pmnDelete->setEnabled(any);
  const bool full = lvMonGrp->topLevelItemCount() >= kMostGroups;
  if (full) pmnCopy->setEnabled(false);
  pmnNew->setEnabled(!full);
}

void TfmPktMon::SaveCommonSettings() {
  if (TKorvWebSrvmonGrpList* list = GroupList()) ShowingErrors([list] { list->SaveCommonSettings(); });
}

void TfmPktMon::SelectionChanged() {
  UpdateButtons();
  SaveCommonSettings();
}

bool TfmPktMon::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvMonGrp->viewport() && event->type() == QEvent::MouseButtonDblClick &&
      !lvMonGrp->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    btnPropGrpClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TfmPktMon::btnPropGrpClick() {
  if (const TKorvMonGroupRow* g = FirstSelected()) {
    StartEditor(g->Section);
    return;
  }
  // The hidden backup switch: no row, Ctrl and Alt held at this moment.
  const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
  TKorvWebSrvmonGrpList* list = GroupList();
  if (!list || !(keys & Qt::ControlModifier) || !(keys & Qt::AltModifier)) return;
  list->Backup = ShowConfirmMessage(U("キャプチャーファイルをバックアップしますか？"), false) ? 1 : 0;
  SaveCommonSettings();
}

void TfmPktMon::KindSettings(TKorvMonKindSettings& s) { s.Web.ProcPriority = &GroupList()->ProcPriority; }

// The close button writes the common values; the window frame does not.
void TfmPktMon::btnCloseClick() {
  SaveCommonSettings();
  done(QDialog::Rejected);
}

std::unique_ptr<TfmMonCopy> MakePktmonCopy(QWidget* owner, const QString& sourceName, const std::string& folder) {
  TKorvMonCopyKind kind;
  kind.caption = U("Webサービス監視のコピー");
  kind.lockPrefix = std::string(kWebSrvMonGrpLock) + "_";
  return MakeMonGroupCopy<TKorvWebSrvmonGrpList>(owner, sourceName, folder, std::move(kind), "fmPktmonCopy");
}

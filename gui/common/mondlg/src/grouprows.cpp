// The group rows of the monitor list windows.
#include "korv/mondlg/grouprows.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QTreeWidget>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korv/mondlg/showprog.h"
#include "korv/sync.h"
#include "korvdat.h"

namespace korv::mondlg {

namespace {

// The section travels with the row as hidden data on column 0, apart from the visible text there,
// so sorting cannot separate the two.
constexpr int kSectionRole = Qt::UserRole + 1;

QString U(const char* s) { return QString::fromUtf8(s); }

}  // namespace

void SetRowSection(QTreeWidgetItem* item, const std::string& section) { item->setData(0, kSectionRole, Q(section)); }

// A row whose section was never set gives an empty string.
std::string RowSection(const QTreeWidgetItem* item) { return item->data(0, kSectionRole).toString().toStdString(); }

// Searches from the top in display order, not in the order of selection. nullopt means that no row
// is selected, which differs from a selected row with an empty section.
std::optional<std::string> FirstSelectedSection(const QTreeWidget* tree) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->isSelected()) return RowSection(tree->topLevelItem(i));
  return std::nullopt;
}

// Selection is carried over by the text of column 0, because clear() deletes the items and
// pointers to them would dangle. If several rows were selected, one of them is restored.
void RefillGroupRows(QTreeWidget* tree, int count, const std::function<void(int, QTreeWidgetItem*)>& fill) {
  QString selected;
  if (!tree->selectedItems().isEmpty()) selected = tree->selectedItems().front()->text(0);
  tree->setUpdatesEnabled(false);
  tree->clear();
  for (int i = 0; i < count; ++i) fill(i, new QTreeWidgetItem(tree));
  // Sorting waits until fill has set the texts. The search for the old row comes after it and
  // ignores case; if the group is gone, nothing is selected.
  tree->sortItems(0, Qt::AscendingOrder);
  if (!selected.isEmpty()) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = tree->topLevelItem(i);
      if (item->text(0).compare(selected, Qt::CaseInsensitive) == 0) {
        tree->setCurrentItem(item);
        item->setSelected(true);
        break;
      }
    }
  }
  tree->setUpdatesEnabled(true);
}

// Returns true when the key was Ctrl+A and has been handled. selecting must be the variable that
// the caller's selection handler reads: it is true while selectAll() sends its signals, so the
// handler can skip work until the end.
bool SelectAllRows(QTreeWidget* tree, const QKeyEvent* event, bool& selecting) {
  if (event->key() != Qt::Key_A || !(event->modifiers() & Qt::ControlModifier)) return false;
  selecting = true;
  tree->setUpdatesEnabled(false);
  tree->selectAll();
  tree->setUpdatesEnabled(true);
  selecting = false;
  return true;
}

// False means that nothing was tried: no selection, or the question was declined. True means that
// deletion was started, even if it stopped early, so the caller should read the list again.
bool DeleteSelectedGroups(QTreeWidget* tree, bool lastRowFirst,
                          const std::function<std::string(const std::string& section)>& lockName,
                          const std::function<void(const std::string& section,
                                                   const std::function<void(const std::string&)>& onFileError)>& remove) {
  if (tree->selectedItems().isEmpty()) return false;
  if (!ShowConfirmMessage(U("選択されたグループ情報を削除してよいですか？"), false)) return false;
  // Sections and names are copied before the first removal, so the loop below does not depend on
  // the items staying alive.
  std::vector<std::pair<std::string, std::string>> targets;  // section, Id
  const int n = tree->topLevelItemCount();
  for (int k = 0; k < n; ++k) {
    // With three rows and lastRowFirst, k = 0, 1, 2 visits rows 2, 1, 0.
    QTreeWidgetItem* item = tree->topLevelItem(lastRowFirst ? n - 1 - k : k);
    if (item->isSelected()) targets.emplace_back(RowSection(item), item->text(0).toStdString());
  }
  for (const auto& [section, id] : targets) {
    // An open group is left alone: the editor's later save would bring it back.
    if (korv::NamedMutex::Exists(lockName(section))) {
      // The first group that is open or fails ends the run. Groups removed before it stay removed,
      // and later ones are not tried.
      ShowWarningMessage(Q(id) + U("は編集中のため，削除することができません"));
      break;
    }
    try {
      remove(section, [](const std::string& m) { ShowErrorMessage(QString::fromUtf8(m)); });
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
      break;
    }
  }
  tree->clearSelection();
  return true;
}

// Ctrl+click can leave the current row unselected, so the current row is used only if it is
// selected too. Otherwise the first item of the selection serves, and nullptr means that there is
// none.
QTreeWidgetItem* CopySourceRow(QTreeWidget* tree) {
  const QList<QTreeWidgetItem*> items = tree->selectedItems();
  if (items.isEmpty()) return nullptr;
  return tree->currentItem() && tree->currentItem()->isSelected() ? tree->currentItem() : items.front();
}

void SaveGroupListing(QWidget* owner, const std::string& outputKey, const std::string& name,
                      const std::function<void(const std::string& path)>& write) {
  QFileDialog dlg(owner, U("一覧出力ファイルの指定"));
  dlg.setObjectName("dlgOutput");
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setNameFilters({U("ﾃｷｽﾄﾌｧｲﾙ(*.txt)"), U("すべてのﾌｧｲﾙ(*.*)")});
  dlg.selectFile(Q(name));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  const QString path = dlg.selectedFiles().front();
  // Asked before the write, but used only after it has succeeded.
  const bool open = ShowConfirmMessage(path + U("に保存します。\n保存終了時ファイルを開きますか"), false);
  try {
    write(path.toStdString());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  // The path is remembered only after a successful write. A registry error is shown but does not
  // return, since the file exists and can still be opened.
  try {
    TKorvRegistry reg;
    reg.OpenKey(outputKey, true);
    reg.Registry->WriteString("OutputFileName", path.toStdString());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  if (!open) return;
  std::string error;
  if (!OpenWithShowProgram(path.toStdString(), error))
    ShowErrorMessage(error.empty() ? U("監視ホスト一覧の表示に失敗しました。")
                                   : U("監視ホスト一覧の表示に失敗しました。\n詳細:") + QString::fromUtf8(error));
}

}  // namespace korv::mondlg

// The picking dialogs' two lists and their installation folder.
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "korv/forms/dialogs.h"
#include "korv/registry.h"
#include "mondlg_util.h"

namespace korv::mondlg {

void PickRows(QTreeWidget* offered, QTreeWidget* picked, int maximum, const char* tooMany,
              const std::function<bool(const QTreeWidgetItem& offered, const QTreeWidgetItem& picked)>& same,
              const std::function<QStringList(const QTreeWidgetItem& offered)>& row) {
  if (!MayPickMore(picked, maximum)) return;
  picked->setUpdatesEnabled(false);
  for (int i = 0; i < offered->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = offered->topLevelItem(i);
    if (!it->isSelected()) continue;
    bool listed = false;
    for (int k = 0; k < picked->topLevelItemCount() && !listed; ++k) listed = same(*it, *picked->topLevelItem(k));
    if (listed) continue;
    if (!MayPickMore(picked, maximum)) {
      char text[128];
      std::snprintf(text, sizeof text, tooMany, maximum);
      picked->setUpdatesEnabled(true);
      ShowWarningMessage(QString::fromUtf8(text));
      picked->setUpdatesEnabled(false);
      break;
    }
    picked->addTopLevelItem(new QTreeWidgetItem(row(*it)));
  }
  picked->setUpdatesEnabled(true);
}

void DropPickedRows(QTreeWidget* picked) {
  picked->setUpdatesEnabled(false);
  for (int i = picked->topLevelItemCount() - 1; i >= 0; --i)
    if (picked->topLevelItem(i)->isSelected()) delete picked->takeTopLevelItem(i);
  picked->setUpdatesEnabled(true);
}

bool MayPickMore(const QTreeWidget* picked, int maximum) {
  return maximum <= 0 || picked->topLevelItemCount() < maximum;
}

bool SomethingPicked(const QTreeWidget* picked, QWidget* focus, const char* warning) {
  if (picked->topLevelItemCount() > 0) return true;
  ShowWarningMessage(QString::fromUtf8(warning));
  focus->setFocus(Qt::OtherFocusReason);
  return false;
}

std::vector<QStringList> SortedRows(const QTreeWidget* offered, bool descending) {
  std::vector<QStringList> rows;
  for (int i = 0; i < offered->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* it = offered->topLevelItem(i);
    rows.push_back({it->text(0), it->text(1)});
  }
  std::stable_sort(rows.begin(), rows.end(), [&](const QStringList& a, const QStringList& b) {
    const int c = QString::localeAwareCompare(a[0], b[0]);
    return descending ? c > 0 : c < 0;
  });
  return rows;
}

std::string InstallPathOrEmpty() {
  try {
    return korv::reg::InstallPath();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace korv::mondlg

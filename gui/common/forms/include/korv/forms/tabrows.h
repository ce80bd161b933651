// Tab bars whose every tab shows its whole text at the window's opening size.
#pragma once

#include <QWidget>

class QTabWidget;

namespace korv::forms {

// The bar neither scrolls nor elides: the tab widget asks for the width of
// all its tabs, and the window opens that wide. For a few tabs.
void ShowWholeTabs(QTabWidget* tabs);

// For more tabs than a screen's width holds: the tabs are shown as rows of
// buttons above the pages, wrapping at the window's width, and the tab
// widget's own bar is hidden. The buttons follow the tab widget (current
// page, texts, hidden and disabled tabs) on every change of page and each
// time the window is shown; SyncTabRows after tabs are hidden or shown
// while it is open. The tab widget must sit in a box layout.
QWidget* WrapTabsInRows(QTabWidget* tabs);
void SyncTabRows(QTabWidget* tabs);

}  // namespace korv::forms

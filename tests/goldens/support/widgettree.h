// A window as text, for the form goldens: every widget below it (class,
// object name, what it shows, enabled and checked state, hidden ones marked)
// in creation order, then the tab order, then the message boxes seen while
// it opened. Geometry and fonts are left out: they follow the machine's
// fonts, not the form.
#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace korv::golden {

// A widget with this property shows what the machine holds: the tree gives
// the property's text in place of its contents.
inline constexpr const char* kMachineDependent = "goldenMachineDependent";

// The widget tree of window and its tab order (the widgets that take focus
// by Tab, in QWidget::nextInFocusChain order from the window).
QString WidgetTree(QWidget* window);

// The whole text of a form golden: a header naming what was normalised,
// then each window's tree, then the boxes ("title | text" each).
std::string FormGolden(const std::string& what, const std::vector<QWidget*>& windows, const QStringList& boxes);

}  // namespace korv::golden

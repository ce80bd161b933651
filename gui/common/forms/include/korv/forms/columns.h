// List columns that show their titles and the rows' texts whole.
#pragma once

class QAbstractItemView;

namespace korv::forms {

// Widens each visible column of a tree or table view to its title and the
// texts its rows hold now (never narrower than it is), each at most as wide
// as the screen's work area leaves room for. Called after a view is filled.
void FitColumns(QAbstractItemView* view);

}  // namespace korv::forms

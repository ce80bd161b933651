// List columns that show their titles and the rows' texts whole, within the
// list's own width, after every fill and every change of the rows.
#pragma once

#include <memory>
#include <vector>

class QAbstractItemView;
class QObject;

namespace korv::forms {

// Keeps the columns of a tree or table view fitted to its title and the
// texts its rows hold: now, and again after each change of the rows (added,
// removed, edited, the model reset or sorted) and of the view's width. Each
// column is as wide as its widest text, all together within the view's
// width: the widths set before the first call count where there is room;
// where the texts do not fit, the widest columns are cut to one width (the
// narrow ones and the columns named in `whole`, dates, times and numbers,
// stay whole), never below their titles, a cut text keeps its start and
// end (the middle is left out), and a cut cell shows its whole text when
// the pointer rests on it. Calling again refits (the first call's
// widths and columns stay the preference).
void FitColumns(QAbstractItemView* view, const std::vector<int>& whole = {});

// The one road for every list of a program: from now on each tree and
// table view the program shows (the toolkit's own views, such as those of
// the file dialog and the calendar, excepted) is kept fitted by FitColumns
// from its first showing. The program's frame calls it at start; the
// returned object ends it.
std::unique_ptr<QObject> FitEveryList();

}  // namespace korv::forms

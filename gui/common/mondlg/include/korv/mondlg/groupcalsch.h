// The calendar and schedule of a monitor group, as the group editors open
// them: loaded on first use, then edited in place until the group is saved.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>

class QGroupBox;
class QPushButton;
class QRadioButton;
class QWidget;
class TKorvCalender;
class TKorvMonSchedule;

namespace korv::mondlg {

// The group's own calendar (CAL<section> + ownSuffix in `folder`), else the
// monitor's common one (`common` in `folder`), else the system calendar.
// A file that does not load is reported and the empty calendar stays, so
// the next press opens the editor on it.
void EditGroupCalendar(QWidget* owner, std::unique_ptr<TKorvCalender>& calendar, const std::string& folder,
                       const std::string& section, const char* common, const char* ownSuffix = ".cal");

// The group's own schedule (SCH<section> + ownSuffix), else the monitor's common
// one; the editor is titled with the monitor's name.
void EditGroupSchedule(QWidget* owner, std::unique_ptr<TKorvMonSchedule>& schedule, const std::string& folder,
                       const std::string& section, const char* common, const QString& monitor,
                       const char* ownSuffix = ".sch");

// The common tab's choice between no calendar (schedule) and the group's
// own: type 0 or 1, the set button usable with the own one.
struct CalSchChoice {
  QRadioButton *calNone, *calSet, *schNone, *schSet;
  QPushButton *defCal, *defSch;
};
void LoadCalSchChoice(const CalSchChoice& c, int calendarType, int scheduleType);
// The common tab's two boxes of that choice on page, titled calTitle and
// schTitle: "指定しない", "個別に設定" and "設定(&P)..." or "設定(&F)..."
// (optCalNone, optCalSet, btnDefCal; optSchNone, optSchSet, btnDefSch);
// stretch puts space before each button; place puts each box.
CalSchChoice NewCalSchBoxes(QWidget* page, const QString& calTitle, const QString& schTitle, bool stretch,
                            const std::function<void(QGroupBox*)>& place);
// A type whose buttons are both off is kept.
void StoreCalSchChoice(const CalSchChoice& c, int& calendarType, int& scheduleType);

}  // namespace korv::mondlg

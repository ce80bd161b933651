#include "korv/mondlg/groupcalsch.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>

#include <exception>

#include "cascdat.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"

namespace korv::mondlg {

CalSchChoice NewCalSchBoxes(QWidget* page, const QString& calTitle, const QString& schTitle, bool stretch,
                            const std::function<void(QGroupBox*)>& place) {
  auto box = [&](const QString& title, const char* names[3], const char* buttonText, QRadioButton*& none,
                 QRadioButton*& set, QPushButton*& button) {
    auto* b = new QGroupBox(title, page);
    auto* row = new QHBoxLayout(b);
    none = new QRadioButton(QString::fromUtf8("指定しない"), b);
    none->setObjectName(names[0]);
    set = new QRadioButton(QString::fromUtf8("個別に設定"), b);
    set->setObjectName(names[1]);
    button = new QPushButton(QString::fromUtf8(buttonText), b);
    button->setObjectName(names[2]);
    button->setAutoDefault(false);
    row->addWidget(none);
    row->addWidget(set);
    if (stretch) row->addStretch();
    row->addWidget(button);
    place(b);
  };
  const char* cal[3] = {"optCalNone", "optCalSet", "btnDefCal"};
  const char* sch[3] = {"optSchNone", "optSchSet", "btnDefSch"};
  CalSchChoice c{};
  box(calTitle, cal, "設定(&P)...", c.calNone, c.calSet, c.defCal);
  box(schTitle, sch, "設定(&F)...", c.schNone, c.schSet, c.defSch);
  return c;
}

void EditGroupCalendar(QWidget* owner, std::unique_ptr<TKorvCalender>& calendar, const std::string& folder,
                       const std::string& section, const char* common, const char* ownSuffix) {
  if (!calendar) {
    calendar = std::make_unique<TKorvCalender>();
    const std::string own = section.empty() ? "" : KorvJoinPath(folder, "CAL" + section + ownSuffix);
    const std::string shared = KorvJoinPath(folder, common);
    std::string path;
    if (!own.empty() && KorvFileExists(own))
      path = own;
    else if (KorvFileExists(shared))
      path = shared;
    else
      path = KorvJoinPath(TKorvRegDat::GetCalenderDir(), "calgrp.000");
    try {
      calendar->LoadFromFile(path);
    } catch (const std::exception& e) {
      ShowErrorMessage(Q(e.what()));
      return;
    }
  }
  TfmCalMain dlg(owner, calendar.get());
  dlg.setWindowTitle(Q(TKorvRegDat::GetProductName()) + QString::fromUtf8(" - カレンダー"));
  dlg.exec();
}

void EditGroupSchedule(QWidget* owner, std::unique_ptr<TKorvMonSchedule>& schedule, const std::string& folder,
                       const std::string& section, const char* common, const QString& monitor,
                       const char* ownSuffix) {
  if (!schedule) {
    schedule = std::make_unique<TKorvMonSchedule>();
    const std::string own = section.empty() ? "" : KorvJoinPath(folder, "SCH" + section + ownSuffix);
    const std::string shared = KorvJoinPath(folder, common);
    try {
      if (!own.empty() && KorvFileExists(own))
        schedule->LoadFromFile(own);
      else if (KorvFileExists(shared))
        schedule->LoadFromFile(shared);
    } catch (const std::exception& e) {
      ShowErrorMessage(Q(e.what()));
    }
  }
  TfmMonSchDlg dlg(owner, monitor, schedule.get());
  dlg.exec();
}

void LoadCalSchChoice(const CalSchChoice& c, int calendarType, int scheduleType) {
  c.calNone->setChecked(calendarType == 0);
  c.calSet->setChecked(calendarType == 1);
  c.schNone->setChecked(scheduleType == 0);
  c.schSet->setChecked(scheduleType == 1);
  c.defCal->setEnabled(c.calSet->isChecked());
  c.defSch->setEnabled(c.schSet->isChecked());
}

void StoreCalSchChoice(const CalSchChoice& c, int& calendarType, int& scheduleType) {
  if (c.calNone->isChecked()) calendarType = 0;
  else if (c.calSet->isChecked()) calendarType = 1;
  if (c.schNone->isChecked()) scheduleType = 0;
  else if (c.schSet->isChecked()) scheduleType = 1;
}

}  // namespace korv::mondlg

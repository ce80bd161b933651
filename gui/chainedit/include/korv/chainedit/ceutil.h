// What the net editor's forms share: text conversion, the own calendar and
// schedule of an item (where an editor starts from), the guard that shows a
// handler's failure, the three-button question, and the kind icons.
#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "korv/mondlg/qtext.h"

class QWidget;
class TKorvCalender;
class TKorvSchedule;

namespace korv::chainedit {

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

// The file of that name in the folder (its full path), ASCII letter case
// ignored when the exact name is not there; empty when there is none. The
// group calendar "Calgrp.<id>" is written as "calgrp.<id>" by the main
// window, and letter case counts in Linux file names.
std::string FindFileNoCase(const std::string& folder, const std::string& name);

// Where an item's own calendar starts from when it has none yet: its own
// file, else the net's (<net>.<group>, when the net has an ID), else the
// group's (Calgrp.<group>), else calgrp.000; full paths in lib/calender.
std::string OwnCalenderSource(const std::string& ownFile, const std::string& netId, const std::string& groupId);
// The same for schedules in lib/schedule (Schgrp.<group>, schgrp.000).
std::string OwnScheduleSource(const std::string& ownFile, const std::string& netId, const std::string& groupId);

// Attaches a calendar to the item when it has none (loaded from
// OwnCalenderSource; a failed load raises and leaves the empty calendar
// attached) and opens the calendar editor on it, captioned with the product
// name and " - カレンダー".
void EditOwnCalender(QWidget* owner, std::unique_ptr<TKorvCalender>& calender, const std::string& ownFile,
                     const std::string& netId, const std::string& groupId);
// Attaches a schedule the same way (itemFile: the item-schedule reader) and
// opens the per-medium schedule dialog on the column of the medium.
void EditOwnSchedule(QWidget* owner, std::unique_ptr<TKorvSchedule>& schedule, const std::string& ownFile,
                     const std::string& netId, const std::string& groupId, const QString& mediumName,
                     int column, bool itemFile = false);

// Runs a handler; an exception it raises is shown in an error box (the
// application's error display).
void Guarded(const std::function<void()>& body);

// OK with an information icon, captioned with the application title.
void ShowInformation(const QString& text);

// Yes, No and Cancel with a question icon: 1 Yes, 0 No, -1 Cancel.
int AskYesNoCancel(const QString& text);

// The image of a kind number (GetKind() + 1, 0 a user, 13 and 14 the roots).
QIcon KindIcon(int image);

// The product name followed by a suffix (" - カレンダー", ...).
QString ProductCaption(const char* suffix);

}  // namespace korv::chainedit

namespace korv::chainedit {
// Whether a field of up to three files joined by "+" names a reserved
// device name in any of them (the text trimmed first; an empty text names
// none).
bool HoldsReservedName(const std::string& text);
}  // namespace korv::chainedit

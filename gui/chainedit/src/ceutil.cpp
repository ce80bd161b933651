/*
 * Collects helpers for the net editor and its item dialogs: finding the file a calendar or
 * schedule starts from, opening the editors on them, showing messages and painting the kind icons.
 * EditOwnCalender and EditOwnSchedule first make sure an object exists, loading it through
 * OwnSource's search order, and then run a modal dialog on it. The object stays in the caller's
 * unique_ptr, so a second call shows the same data without reading the file again.
 */
#include "korv/chainedit/ceutil.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include <filesystem>
#include <system_error>

#include "cascdat.h"
#include "korv/mondlg/MediaSchDlg.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/text.h"
#include "korvdat.h"

namespace fs = std::filesystem;

namespace korv::chainedit {

// Tries the exact name first and scans the folder only if that fails; "Calgrp.001" can thus find
// "CALGRP.001" where file names are case-sensitive. The result is the full path, or empty if
// nothing matches.
std::string FindFileNoCase(const std::string& folder, const std::string& name) {
  const std::string exact = KorvJoinPath(folder, name);
  if (KorvFileExists(exact)) return exact;
  std::error_code ec;
  // With the error_code overload a missing folder gives an empty range instead of an exception.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string n = e.path().filename().string();
    if (korv::text::EqualNoCase(n, name) && e.is_regular_file(ec)) return e.path().string();
  }
  return {};
}

namespace {

// Searches from the most specific source to the most general. With no own file, net 12 and group
// 001, the calendar candidates are 12.001, then Calgrp.001 in upper or lower case, then
// calgrp.000. The own file and the fallback are returned without a check that they exist.
std::string OwnSource(const std::string& folder, const std::string& ownFile, const std::string& netId,
                      const std::string& groupId, const char* groupPrefix, const char* fallback) {
  if (!ownFile.empty()) return KorvJoinPath(folder, ownFile);
  // Without a net ID the joined name would be just ".001".
  if (!netId.empty()) {
    const std::string net = KorvJoinPath(folder, netId + "." + groupId);
    if (KorvFileExists(net)) return net;
  }
  const std::string group = FindFileNoCase(folder, groupPrefix + groupId);
  if (!group.empty()) return group;
  return KorvJoinPath(folder, fallback);
}

}  // namespace

std::string OwnCalenderSource(const std::string& ownFile, const std::string& netId, const std::string& groupId) {
  return OwnSource(TKorvRegDat::GetCalenderDir(), ownFile, netId, groupId, "Calgrp.", "calgrp.000");
}

std::string OwnScheduleSource(const std::string& ownFile, const std::string& netId, const std::string& groupId) {
  return OwnSource(TKorvRegDat::GetScheduleDir(), ownFile, netId, groupId, "Schgrp.", "schgrp.000");
}

QString ProductCaption(const char* suffix) {
  return Q(TKorvRegDat::GetProductName()) + QString::fromUtf8(suffix);
}

void EditOwnCalender(QWidget* owner, std::unique_ptr<TKorvCalender>& calender, const std::string& ownFile,
                     const std::string& netId, const std::string& groupId) {
  if (!calender) {
    calender = std::make_unique<TKorvCalender>();
    calender->LoadFromFile(OwnCalenderSource(ownFile, netId, groupId));
  }
  TfmCalMain dlg(owner, calender.get());
  dlg.setWindowTitle(ProductCaption(" - カレンダー"));
  dlg.exec();
}

void EditOwnSchedule(QWidget* owner, std::unique_ptr<TKorvSchedule>& schedule, const std::string& ownFile,
                     const std::string& netId, const std::string& groupId, const QString& mediumName, int column,
                     bool itemFile) {
  if (!schedule) {
    schedule = std::make_unique<TKorvSchedule>();
    const std::string source = OwnScheduleSource(ownFile, netId, groupId);
    if (itemFile)
      schedule->LoadItemFile(source);
    else
      schedule->LoadFromFile(source);
  }
  TfmMediaSchDlg dlg(owner, mediumName, column, schedule.get());
  dlg.exec();
}

// Results have to leave the body through captured variables: after an exception they keep the
// value they had, which is how EditItem comes to return false. Exceptions not derived from
// std::exception pass through.
void Guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

void ShowInformation(const QString& text) {
  QMessageBox box(QMessageBox::Information, KorvApplicationTitle(), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setObjectName("KorvMessageBox");
  box.button(QMessageBox::Ok)->setObjectName("btnOK");
  box.exec();
}

// Gives 1 for yes, 0 for no and -1 for cancel; Escape and the window's close button count as
// cancel.
int AskYesNoCancel(const QString& text) {
  QMessageBox box(QMessageBox::Question, KorvApplicationTitle(), text, QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setObjectName("KorvMessageBox");
  QPushButton* yes = box.addButton("はい(&Y)", QMessageBox::YesRole);
  QPushButton* no = box.addButton("いいえ(&N)", QMessageBox::NoRole);
  QPushButton* cancel = box.addButton("キャンセル", QMessageBox::RejectRole);
  yes->setObjectName("btnYes");
  no->setObjectName("btnNo");
  cancel->setObjectName("btnCancel");
  box.setDefaultButton(yes);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == yes) return 1;
  if (box.clickedButton() == no) return 0;
  return -1;
}

QIcon KindIcon(int image) {
  // Small painted pictures: a colour per kind and its mark.
  struct Look {
    QColor colour;
    const char* mark;
  };
  // The position in the table is the image index, so the order matters: the net editor relies on 3
  // for mail and 11 for mail confirmation. The bound 16 below must match the number of entries; an
  // index outside it gets the first picture.
  static const Look kLooks[] = {
      {QColor(90, 90, 160), "人"},   {QColor(0, 128, 0), "電"},     {QColor(160, 120, 0), "S"},
      {QColor(0, 90, 200), "M"},     {QColor(100, 100, 100), "F"},  {QColor(40, 40, 40), "C"},
      {QColor(0, 140, 140), "A"},    {QColor(200, 30, 30), "P"},    {QColor(30, 120, 200), "W"},
      {QColor(200, 100, 0), "B"},    {QColor(120, 60, 160), "D"},   {QColor(0, 150, 80), "確"},
      {QColor(0, 70, 150), "群"},    {QColor(60, 60, 60), "通"},    {QColor(60, 120, 60), "認"},
      {QColor(120, 0, 120), "I"}};
  const Look& look = kLooks[image >= 0 && image < 16 ? image : 0];
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(look.colour);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
  p.setPen(Qt::white);
  QFont f = QApplication::font();
  f.setPixelSize(11);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromUtf8(look.mark));
  return QIcon(pm);
}

}  // namespace korv::chainedit

#include "korv/mondlg/filedlg.h"
#include "monhelper.h"

namespace korv::chainedit {

// Each part of a plus-separated list is trimmed and tested alone, so for "a.txt + b.txt" the
// result is true if either name contains a reserved one. Empty text and empty parts are skipped.
bool HoldsReservedName(const std::string& text) {
  const std::string trimmed = TrimBlanks(text);
  if (trimmed.empty()) return false;
  std::vector<std::string> parts;
  SplitPlusSeparatedList(trimmed, parts);
  for (const std::string& part : parts) {
    const std::string p = TrimBlanks(part);
    if (!p.empty() && PathContainsReservedName(p)) return true;
  }
  return false;
}

}  // namespace korv::chainedit

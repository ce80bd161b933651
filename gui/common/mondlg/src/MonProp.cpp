// The kind-wide calendar and schedule dialog and the group editor start.
#include "korv/mondlg/MonProp.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "cascdat.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"

using korv::mondlg::Q;

std::function<bool(const std::vector<std::string>&)> KorvGroupEditorLauncher;

bool RunGroupEditor(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  try {
    argv.push_back(KorvJoinPath(TKorvRegDat::GetProgramDir(), program));
  } catch (const std::exception&) {
    return false;
  }
  argv.insert(argv.end(), args.begin(), args.end());
  if (KorvGroupEditorLauncher) return KorvGroupEditorLauncher(argv);
  return KorvLaunchDetached(argv);
}

TfmMonProp::TfmMonProp(QWidget* owner, TKorvMonKindSettings settings)
    : QDialog(owner), settings_(std::move(settings)) {
  setObjectName("fmMonProp");
  setWindowTitle(QString::fromUtf8("カレンダー・スケジュールの設定"));
  auto* root = new QVBoxLayout(this);
  auto pair = [&](const char* title, QRadioButton*& none, QRadioButton*& set, QPushButton*& button,
                  const char* names[3], const char* buttonText) {
    auto* box = new QGroupBox(QString::fromUtf8(title), this);
    auto* row = new QHBoxLayout(box);
    none = new QRadioButton(QString::fromUtf8("指定しない"), box);
    none->setObjectName(names[0]);
    set = new QRadioButton(QString::fromUtf8("個別に指定"), box);
    set->setObjectName(names[1]);
    button = new QPushButton(QString::fromUtf8(buttonText), box);
    button->setObjectName(names[2]);
    row->addWidget(none);
    row->addWidget(set);
    row->addWidget(button);
    root->addWidget(box);
  };
  const char* cal[3] = {"optCalNone", "optCalSet", "btnSetCal"};
  const char* sch[3] = {"optSchNone", "optSchSet", "btnSetSch"};
  pair("カレンダー", optCalNone, optCalSet, btnSetCal, cal, "設定(&P)");
  pair("スケジュール", optSchNone, optSchSet, btnSetSch, sch, "設定(&F)");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);
  connect(optCalNone, &QRadioButton::toggled, this, [this] { OnCalOption(); });
  connect(optCalSet, &QRadioButton::toggled, this, [this] { OnCalOption(); });
  connect(optSchNone, &QRadioButton::toggled, this, [this] { OnSchOption(); });
  connect(optSchSet, &QRadioButton::toggled, this, [this] { OnSchOption(); });
  connect(btnSetCal, &QPushButton::clicked, this, [this] { btnSetCalClick(); });
  connect(btnSetSch, &QPushButton::clicked, this, [this] { btnSetSchClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  (*settings_.CalendarType == 1 ? optCalSet : optCalNone)->setChecked(true);
  (*settings_.ScheduleType == 1 ? optSchSet : optSchNone)->setChecked(true);
  OnCalOption();
  OnSchOption();
}

TfmMonProp::~TfmMonProp() = default;

void TfmMonProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

void TfmMonProp::OnCalOption() { btnSetCal->setEnabled(optCalSet->isChecked()); }
void TfmMonProp::OnSchOption() { btnSetSch->setEnabled(optSchSet->isChecked()); }

void TfmMonProp::btnSetCalClick() {
  if (!calender_) {
    auto cal = std::make_unique<TKorvCalender>();
    try {
      const std::string& own = settings_.CalendarFile;
      cal->LoadFromFile(KorvFileExists(own) ? own : KorvJoinPath(TKorvRegDat::GetCalenderDir(), "calgrp.000"));
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
      return;
    }
    calender_ = std::move(cal);
  }
  TfmCalMain editor(this, calender_.get());
  editor.setWindowTitle(Q(TKorvRegDat::GetProductName()) + QString::fromUtf8(" - カレンダー"));
  if (editor.exec() == 1) calEdited_ = true;
}

void TfmMonProp::btnSetSchClick() {
  if (!schedule_) {
    auto sch = std::make_unique<TKorvMonSchedule>();
    if (KorvFileExists(settings_.ScheduleFile)) {
      try {
        sch->LoadFromFile(settings_.ScheduleFile);
      } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
        return;
      }
    }
    schedule_ = std::move(sch);
  }
  TfmMonSchDlg editor(this, settings_.ScheduleTitle, schedule_.get());
  if (editor.exec() == 1) schEdited_ = true;
}

void TfmMonProp::btnOKClick() {
  try {
    if (calEdited_) calender_->SaveToFile(settings_.CalendarFile);
    if (schEdited_) schedule_->SaveToFile(settings_.ScheduleFile);
    *settings_.CalendarType = optCalSet->isChecked() ? 1 : 0;
    *settings_.ScheduleType = optSchSet->isChecked() ? 1 : 0;
    if (settings_.SaveCommonSettings) settings_.SaveCommonSettings();
  } catch (const std::exception& e) {
    // Nothing is reported stored that was not.
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  accept();
}

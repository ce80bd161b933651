// The group properties and group copy dialogs.
#include <fnmatch.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>

#include "cascdat.h"
#include "korv/filemode.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/mainsupport.h"
#include "korv/forms/servicenote.h"
#include "korv/mainwin/dialogs.h"
#include "mainwin_util.h"
#include "netdat.h"

namespace fs = std::filesystem;
using namespace korv::mainwin;

namespace {

QRadioButton* Radio(QWidget* parent, const char* name, const char* caption) {
  auto* r = new QRadioButton(QString::fromUtf8(caption), parent);
  r->setObjectName(name);
  return r;
}

std::string ProductName() {
  try {
    return TKorvRegDat::GetProductName();
  } catch (const std::exception&) {
    return {};
  }
}

// The plain files of a folder whose names match the pattern, in the order
// the folder lists them.
std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::error_code fec;
    if (!e.is_regular_file(fec)) continue;
    const std::string name = e.path().filename().string();
    if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) out.push_back(name);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Group properties

TfmGroupProp::TfmGroupProp(QWidget* owner) : QDialog(owner), isNew_(true) { Build(); }

TfmGroupProp::TfmGroupProp(QWidget* owner, TKorvGroup* group) : QDialog(owner), group_(group), isNew_(false) {
  Build();
  if (group_) {
    editLock_ = std::make_unique<TKorvEditLock>(kNetGroupRecord, group_->GroupId);
    try {
      if (editLock_->Lock()) group_->LoadSettings(TKorvRegDat::GetGroupDir());
    } catch (const std::exception&) {
      // The list's copy is shown; a save then names the failure.
    }
  }
}

TfmGroupProp::~TfmGroupProp() = default;

void TfmGroupProp::Build() {
  setObjectName("fmGroupProp");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8("グループのプロパティ"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  edtGroupID = new QLineEdit(this);
  edtGroupID->setObjectName("edtGroupID");
  edtGroupID->setMaxLength(3);
  edtGroupID->setFixedWidth(60);
  auto* lbId = new QLabel(QString::fromUtf8("ｸﾞﾙｰﾌﾟID(&I):"), this);
  SetBuddy(lbId, edtGroupID);
  edtComment = new QLineEdit(this);
  edtComment->setObjectName("edtComment");
  SetStoredByteLimit(edtComment, kNetGroupKeyTable, "Title");
  edtComment->setMinimumWidth(260);
  auto* lbComment = new QLabel(QString::fromUtf8("説明(&C):"), this);
  SetBuddy(lbComment, edtComment);
  chkStdGroup = new QCheckBox(QString::fromUtf8("標準のｸﾞﾙｰﾌﾟ(&D)"), this);
  chkStdGroup->setObjectName("chkStdGroup");
  grid->addWidget(lbId, 0, 0);
  grid->addWidget(edtGroupID, 0, 1, Qt::AlignLeft);
  grid->addWidget(lbComment, 1, 0);
  grid->addWidget(edtComment, 1, 1);
  grid->addWidget(chkStdGroup, 2, 1);
  top->addLayout(grid);

  auto box = [&](QGroupBox*& grp, const char* name, const char* caption, QRadioButton*& none, const char* noneName,
                 QRadioButton*& specify, const char* specifyName, QRadioButton*& other, const char* otherName,
                 QLineEdit*& edit, const char* editName, QPushButton*& button, const char* buttonName,
                 const char* buttonCaption) {
    grp = new QGroupBox(QString::fromUtf8(caption), this);
    grp->setObjectName(name);
    auto* g = new QGridLayout(grp);
    none = Radio(grp, noneName, "指定しない");
    specify = Radio(grp, specifyName, "個別に設定");
    other = Radio(grp, otherName, "他のｸﾞﾙｰﾌﾟ");
    edit = new QLineEdit(grp);
    edit->setObjectName(editName);
    edit->setMaxLength(20);
    button = new QPushButton(QString::fromUtf8(buttonCaption), grp);
    button->setObjectName(buttonName);
    g->addWidget(none, 0, 0);
    g->addWidget(specify, 1, 0);
    g->addWidget(button, 1, 1);
    g->addWidget(other, 2, 0);
    g->addWidget(edit, 2, 1);
    none->setChecked(true);
    top->addWidget(grp);
  };
  box(grpGnlCal, "grpGnlCal", "ｶﾚﾝﾀﾞｰ(&E):", optCalNone, "optCalNone", optCalSpecify, "optCalSpecify", optCalOther,
      "optCalOther", edtCalOther, "edtCalOther", btnCalSpecify, "btnCalSpecify", "設定(&P)...");
  box(grpGnlSch, "grpGnlSch", "ｽｹｼﾞｭｰﾙ(&S):", optSchNone, "optSchNone", optSchSpecify, "optSchSpecify", optSchOther,
      "optSchOther", edtSchOther, "edtSchOther", btnSchSpecify, "btnSchSpecify", "設定(&F)...");

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOk = OkButton(this);
  btnCancel = CancelButton(this);
  btnHelp = new QPushButton(QString::fromUtf8("ヘルプ(&H)"), this);
  btnHelp->setObjectName("btnHelp");
  btnHelp->hide();
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  row->addWidget(btnHelp);
  top->addLayout(row);

  for (QRadioButton* r : {optCalNone, optCalSpecify, optCalOther})
    connect(r, &QRadioButton::clicked, this, [this] { OnCalItem(); });
  for (QRadioButton* r : {optSchNone, optSchSpecify, optSchOther})
    connect(r, &QRadioButton::clicked, this, [this] { OnSchItem(); });
  connect(btnCalSpecify, &QPushButton::clicked, this, [this] { btnCalSpecifyClick(); });
  connect(btnSchSpecify, &QPushButton::clicked, this, [this] { btnSchSpecifyClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmGroupProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfmGroupProp::FormShow() {
  CenterOnOwner(this);
  const std::string defaultGroup = TKorvGroupList::GetDefaultGroup();
  chkStdGroup->setEnabled(true);
  chkStdGroup->setChecked(false);
  if (!isNew_ && group_ != nullptr) {
    SetEditWritable(edtGroupID, false);
    edtGroupID->setText(Q(group_->GroupId));
    edtComment->setText(Q(group_->Title));
    if (group_->GroupId == defaultGroup) {
      IsDefault = true;
      chkStdGroup->setChecked(true);
      chkStdGroup->setEnabled(false);
    }
    CheckRadio(optCalNone, group_->CalenderType == 0);
    CheckRadio(optCalSpecify, group_->CalenderType == 1);
    CheckRadio(optCalOther, group_->CalenderType == 2);
    if (group_->CalenderType == 2) edtCalOther->setText(Q(group_->CalenderRef));
    CheckRadio(optSchNone, group_->ScheduleType == 0);
    CheckRadio(optSchSpecify, group_->ScheduleType == 1);
    CheckRadio(optSchOther, group_->ScheduleType == 2);
    if (group_->ScheduleType == 2) edtSchOther->setText(Q(group_->ScheduleRef));
  } else {
    SetEditWritable(edtGroupID, true);
    edtGroupID->clear();
    edtComment->clear();
  }
  UpdateCaption();
  OnCalItem();
  OnSchItem();
}

void TfmGroupProp::UpdateCaption() {
  if (isNew_)
    setWindowTitle(QString::fromUtf8("グループ(新規)のプロパティ"));
  else
    setWindowTitle(QString::fromUtf8("グループ(%1)のプロパティ").arg(group_ ? Q(group_->GroupId) : QString()));
}

void TfmGroupProp::OnCalItem() {
  btnCalSpecify->setEnabled(optCalSpecify->isChecked());
  edtCalOther->setEnabled(optCalOther->isChecked());
}

void TfmGroupProp::OnSchItem() {
  btnSchSpecify->setEnabled(optSchSpecify->isChecked());
  edtSchOther->setEnabled(optSchOther->isChecked());
}

void TfmGroupProp::btnCalSpecifyClick() {
  if (!calender_) {
    calender_ = std::make_unique<TKorvCalender>();
    const std::string dir = TKorvRegDat::GetCalenderDir();
    std::string file = KorvJoinPath(dir, "calgrp.000");
    if (!isNew_ && group_ != nullptr) {
      const std::string own = KorvJoinPath(dir, "calgrp." + group_->GroupId);
      if (KorvFileExists(own)) file = own;
    }
    try {
      calender_->LoadFromFile(file);
    } catch (const std::exception& e) {
      // The editor opens on the empty calendar at the next click.
      ShowErrorMessage(QString::fromUtf8(e.what()));
      return;
    }
  }
  TfmCalMain editor(this, calender_.get());
  editor.setWindowTitle(Q(ProductName()) + QString::fromUtf8(" - カレンダー"));
  editor.exec();
}

void TfmGroupProp::btnSchSpecifyClick() {
  if (!schedule_) {
    schedule_ = std::make_unique<TKorvSchedule>();
    const std::string dir = TKorvRegDat::GetScheduleDir();
    std::string file = KorvJoinPath(dir, "schgrp.000");
    if (!isNew_ && group_ != nullptr) {
      const std::string own = KorvJoinPath(dir, "schgrp." + group_->GroupId);
      if (KorvFileExists(own)) file = own;
    }
    try {
      schedule_->LoadFromFile(file);
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
      return;
    }
  }
  TfmSchDlg editor(this, schedule_.get());
  editor.setWindowTitle(Q(ProductName()) + QString::fromUtf8(" - スケジュール"));
  editor.exec();
}

void TfmGroupProp::ApplyCalSch() {
  if (optCalNone->isChecked()) group_->CalenderType = 0;
  if (optCalSpecify->isChecked()) group_->CalenderType = 1;
  if (optCalOther->isChecked()) {
    group_->CalenderType = 2;
    group_->CalenderRef = S(edtCalOther->text());
  }
  if (calender_)
    SaveCalenderFile(*calender_, "calgrp." + group_->GroupId, TKorvRegDat::GetCalenderDir(),
                     TKorvRegDat::GetServiceCalenderDir());
  if (optSchNone->isChecked()) group_->ScheduleType = 0;
  if (optSchSpecify->isChecked()) group_->ScheduleType = 1;
  if (optSchOther->isChecked()) {
    group_->ScheduleType = 2;
    group_->ScheduleRef = S(edtSchOther->text());
  }
  if (schedule_)
    SaveScheduleFile(*schedule_, "schgrp." + group_->GroupId, TKorvRegDat::GetScheduleDir(),
                     TKorvRegDat::GetServiceScheduleDir());
}

void TfmGroupProp::DefaultGroupStep() {
  if (IsDefault || !chkStdGroup->isChecked()) return;
  try {
    TRegistryEx reg;
    if (!reg.OpenKey(std::string(kKorvRootKey) + "\\Setting", false))
      throw EKorvError(KorvKeyOpenErrorText(std::string(kKorvRootKey) + "\\Setting"));
    reg.WriteStringValue("DefaultGroup", group_->GroupId);
  } catch (const std::exception& e) {
    // The group is saved; the operator learns that it did not become the default.
    ShowWarningMessage(QString::fromUtf8("標準のグループの書き込みに失敗しました。\n詳細:") + QString::fromUtf8(e.what()));
  }
}

// The running service reads a group's settings (title, calendar and
// schedule choice) from its own copy of the group file at each notification:
// they go there at once; the group's nets wait for its next start.
void TfmGroupProp::RenewServiceSettings() {
  const std::string svcDir = TKorvRegDat::GetServiceGroupDir();
  if (!KorvFileExists(KorvJoinPath(svcDir, "group." + group_->GroupId))) return;
  try {
    group_->SaveSettings(svcDir);
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()) + QString::fromUtf8("\n") + QString::fromUtf8(kServiceRestartNote.data()));
  }
}

void TfmGroupProp::btnOkClick() {
  if (korv::gui::RefuseStoreWhileRestorePending()) return;
  const std::string groupDir = TKorvRegDat::GetGroupDir();
  if (!isNew_) {
    group_->Title = S(edtComment->text());
    try {
      // The title within the size every writer and reader of groups takes.
      KorvCheckFits(kNetGroupKeyTable, group_->GroupId, "Title", group_->Title);
      ApplyCalSch();
      group_->Save(groupDir);
    } catch (const std::exception& e) {
      ShowInfoMessage(QString::fromUtf8(e.what()));
      return;
    }
    RenewServiceSettings();
    DefaultGroupStep();
    accept();
    return;
  }
  const std::string id = S(edtGroupID->text());
  if (!IsValidGroupId(id)) {
    edtGroupID->setFocus(Qt::OtherFocusReason);
    ShowInfoMessage(QString::fromUtf8("グループIDには001 - 998の数値を指定して下さい"));
    return;
  }
  {
    TKorvGroupList list;
    try {
      list.LoadFromDir(groupDir);
    } catch (const std::exception& e) {
      edtGroupID->setFocus(Qt::OtherFocusReason);
      ShowInfoMessage(QString::fromUtf8(e.what()));
      return;
    }
    if (list.FindById(id) != nullptr) {
      ShowInfoMessage(QString::fromUtf8("グループIDはすでに使用されています"));
      edtGroupID->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  ownGroup_ = std::make_unique<TKorvGroup>(id);
  group_ = ownGroup_.get();
  group_->Title = S(edtComment->text());
  try {
    ApplyCalSch();
    group_->Save(groupDir);
  } catch (const std::exception& e) {
    ownGroup_.reset();
    group_ = nullptr;
    ShowInfoMessage(QString::fromUtf8(e.what()));
    return;
  }
  DefaultGroupStep();
  accept();
}

// ---------------------------------------------------------------------------
// Group copy

TfmGroupCopy::TfmGroupCopy(QWidget* owner, const std::string& groupId)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      SourceGroup(groupId) {
  setObjectName("fmGroupCopy");
  setWindowTitle(QString::fromUtf8("グループのコピー"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  lbSourceGroup = new QLabel(this);
  lbSourceGroup->setObjectName("lbSourceGroup");
  edtGroup = new QLineEdit(this);
  edtGroup->setObjectName("edtGroup");
  edtGroup->setMaxLength(3);
  auto* lbDest = new QLabel(QString::fromUtf8("コピー先(&D):"), this);
  SetBuddy(lbDest, edtGroup);
  grid->addWidget(new QLabel(QString::fromUtf8("コピー元:"), this), 0, 0);
  grid->addWidget(lbSourceGroup, 0, 1);
  grid->addWidget(lbDest, 1, 0);
  grid->addWidget(edtGroup, 1, 1);
  top->addLayout(grid);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOk = OkButton(this);
  btnCancel = CancelButton(this);
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  top->addLayout(row);
  CenterOnScreen(this);
  lbSourceGroup->setText(Q(SourceGroup));  // FormCreate
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

bool TfmGroupCopy::QualifiesForCopy(const std::string& baseName) {
  for (const char* mark : {"_P", "_W", "_b", "_D", "_M", "_SIPIM"})
    if (baseName.find(mark) != std::string::npos) return false;
  return true;
}

void TfmGroupCopy::btnOkClick() {
  if (korv::gui::RefuseStoreWhileRestorePending()) return;
  const std::string dest = S(edtGroup->text());
  auto refuse = [&](const QString& text) {
    edtGroup->setFocus(Qt::OtherFocusReason);
    ShowInfoMessage(text);
  };
  if (!IsValidGroupId(dest)) return refuse(QString::fromUtf8("グループIDには001 - 998の数値を指定して下さい"));
  const std::string groupDir = TKorvRegDat::GetGroupDir();
  {
    TKorvGroupList list;
    try {
      list.LoadFromDir(groupDir);
    } catch (const std::exception& e) {
      return refuse(QString::fromUtf8(e.what()));
    }
    if (list.FindById(dest) != nullptr) return refuse(QString::fromUtf8("グループIDはすでに使用されています"));
  }
  {
    TKorvGroup source(SourceGroup);
    try {
      source.Load(groupDir);
    } catch (const std::exception& e) {
      return refuse(QString::fromUtf8(e.what()));
    }
    TKorvGroup target(dest);
    try {
      target.CopyFrom(source, groupDir);
    } catch (const std::exception& e) {
      return refuse(QString::fromUtf8(e.what()));
    }
  }
  struct Folder {
    std::string dir, service;
    bool (*copy)(const std::string&, const std::string&, const std::string&, const std::string&);
  } folders[] = {{TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetServiceCalenderDir(), CopyCalenderFile},
                 {TKorvRegDat::GetScheduleDir(), TKorvRegDat::GetServiceScheduleDir(), CopyScheduleFile}};
  for (const Folder& f : folders) {
    for (const std::string& name : MatchingFiles(f.dir, "*." + SourceGroup)) {
      if (name.size() < 4) continue;
      const std::string base = name.substr(0, name.size() - 4);
      if (!QualifiesForCopy(base)) continue;
      if (!f.copy(name, base + "." + dest, f.dir, f.service)) {
        // The new group stays half copied: say so and take it away again,
        // so that no group with missing calendars or schedules is left.
        ShowWarningMessage(QString::fromUtf8("カレンダーまたはスケジュールのコピーに失敗しました。\n"
                                             "ファイル名: ") +
                           Q(name) + QString::fromUtf8("\nコピー先のグループは削除します。"));
        (void)korv::files::Remove(fs::path(groupDir) / ("group." + dest));
        DeleteGroupItemFiles(this, dest);
        for (const Folder& g : folders)
          for (const std::string& own : MatchingFiles(g.dir, "*." + dest)) (void)korv::files::Remove(fs::path(g.dir) / own);
        return;
      }
    }
  }
  korv::forms::TellServiceWaits(QString::fromUtf8("グループをコピーしました。"));
  accept();
}

// The statistics page (the record kinds and their output cycle) and the
// image log page (the image folder, its deletion cycles shown only, and the
// security account of the recorded images).
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

#include "envdata/envutil.h"
#include "envwin_util.h"
#include "korv/envwin/envdlg.h"
#include "korv/envwin/secinfodlg.h"
#include "korv/envwin/statis.h"
#include "korv/forms/dialogs.h"
#include "korv/path.h"

using namespace envwin;

namespace {

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// One deletion row: label, cycle kinds, edit with up-down, unit label.
void AddCycleRow(QWidget* parent, QGridLayout* gl, int row, const char* caption, QLabel*& label,
                 const char* labelName, QComboBox*& kinds, const char* kindsName, QLineEdit*& edit,
                 const char* editName, QSpinBox*& ud, const char* udName, QLabel*& unit, const char* unitName) {
  label = new QLabel(U(caption), parent);
  label->setObjectName(labelName);
  kinds = new QComboBox(parent);
  kinds->setObjectName(kindsName);
  kinds->addItems({U("なし"), U("日毎"), U("週毎"), U("月毎"), U("ｋＢ毎")});
  SetBuddy(label, kinds);
  edit = new QLineEdit(parent);
  edit->setObjectName(editName);
  edit->setFixedWidth(60);
  edit->setText("1");
  ud = AttachUpDown(edit, udName, 1, 9999);
  unit = new QLabel(U("周期単位"), parent);
  unit->setObjectName(unitName);
  gl->addWidget(label, row, 0);
  gl->addWidget(kinds, row, 1);
  gl->addWidget(edit, row, 2);
  gl->addWidget(ud, row, 3);
  gl->addWidget(unit, row, 4);
}

// The rule of one deletion row: "なし" leaves no cycle to give.
void ApplyCycleRule(QComboBox* kinds, QLineEdit* edit, QSpinBox* ud, QLabel* unit) {
  const bool cycle = kinds->currentIndex() > 0;
  edit->setEnabled(cycle);
  ud->setEnabled(cycle);
  unit->setText(cycle ? kinds->currentText() + U("に削除") : QString());
}

}  // namespace

void TfmEnvDlg::BuildStatisPages() {
  {
    QWidget* sheet = Page(EnvPage::Statis);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(new QLabel(U("統計情報一覧"), sheet));
    auto* row = new QHBoxLayout;
    lvStatis = MakeReportList(sheet, "lvStatis", {{"統計の種別", 220}, {"状態", 160}});
    row->addWidget(lvStatis, 1);
    btnStatisEdit = new QPushButton(U("ﾌﾟﾛﾊﾟﾃｨ(&P)"), sheet);
    btnStatisEdit->setObjectName("btnStatisEdit");
    btnStatisEdit->setAutoDefault(false);
    btnStatisEdit->setEnabled(false);
    row->addWidget(btnStatisEdit, 0, Qt::AlignTop);
    layout->addLayout(row, 1);
    connect(lvStatis, &QTreeWidget::itemSelectionChanged, this,
            [this] { btnStatisEdit->setEnabled(SelectedRow(lvStatis) != nullptr); });
    connect(lvStatis, &QTreeWidget::itemDoubleClicked, this, [this] { btnStatisEditClick(); });
    connect(btnStatisEdit, &QPushButton::clicked, this, [this] { btnStatisEditClick(); });
    SetPageRoutines(EnvPage::Statis, {.load = [this] { LoadStatisPage(); }, .validate = {}, .store = {}});
  }

  QWidget* sheet = Page(EnvPage::MDMon);
  auto* layout = new QVBoxLayout(sheet);
  auto* folder = new QHBoxLayout;
  auto* folderLabel = new QLabel(U("画像保管ﾌｫﾙﾀﾞ(&F):"), sheet);
  edtImageLogPath = new QLineEdit(sheet);
  edtImageLogPath->setObjectName("edtImageLogPath");
  SetBuddy(folderLabel, edtImageLogPath);
  btnImageLogPath = new QPushButton(U("..."), sheet);
  btnImageLogPath->setObjectName("btnImageLogPath");
  btnImageLogPath->setAutoDefault(false);
  btnImageLogPath->setFixedWidth(28);
  folder->addWidget(folderLabel);
  folder->addWidget(edtImageLogPath, 1);
  folder->addWidget(btnImageLogPath);
  layout->addLayout(folder);
  btnSecInfo = new QPushButton(U("認証設定"), sheet);
  btnSecInfo->setObjectName("btnSecInfo");
  btnSecInfo->setAutoDefault(false);
  layout->addWidget(btnSecInfo, 0, Qt::AlignLeft);
  GroupBox2 = new QGroupBox(U("画像ﾌｧｲﾙ削除周期(&D:) "), sheet);
  GroupBox2->setObjectName("GroupBox2");
  auto* gl = new QGridLayout(GroupBox2);
  AddCycleRow(GroupBox2, gl, 0, "MDﾓｰﾄﾞ画像(&M):", lbMDLogDel, "lbMDLogDel", cbxMDLogCycleType, "cbxMDLogCycleType",
              edtMDLogCycle, "edtMDLogCycle", udMDLogCycle, "udMDLogCycle", lbMDLogCycleType, "lbMDLogCycleType");
  AddCycleRow(GroupBox2, gl, 1, "ｷｬﾌﾟﾁｬﾓｰﾄﾞ画像(&C):", lbCapLogDel, "lbCapLogDel", cbxCapLogCycleType,
              "cbxCapLogCycleType", edtCapLogCycle, "edtCapLogCycle", udCapLogCycle, "udCapLogCycle",
              lbCapLogCycleType, "lbCapLogCycleType");
  layout->addWidget(GroupBox2);
  layout->addStretch();
  connect(cbxMDLogCycleType, &QComboBox::currentIndexChanged, this, [this] { cbxMDLogCycleTypeChange(); });
  connect(cbxCapLogCycleType, &QComboBox::currentIndexChanged, this, [this] { cbxCapLogCycleTypeChange(); });
  connect(btnImageLogPath, &QPushButton::clicked, this, [this] {
    const QString dir = ChooseFolder(edtImageLogPath->text());
    if (!dir.isEmpty()) edtImageLogPath->setText(dir);
  });
  connect(btnSecInfo, &QPushButton::clicked, this, [this] { btnSecInfoClick(); });
  SetPageRoutines(EnvPage::MDMon, {.load = [this] { LoadImageLogPage(); }, .validate = {},
                                   .store = [this] { StoreImageLogPage(); }});
}

void TfmEnvDlg::LoadStatisPage() {
  lvStatis->setUpdatesEnabled(false);
  lvStatis->clear();
  const TKorvStatisList& list = *option_->StatisList;
  for (int i = 0; i < list.Count(); ++i) {
    TKorvStatis* kind = list.Get(i);
    if (kind->Visible == 0) continue;
    auto* row = new QTreeWidgetItem(lvStatis);
    SetRowData(row, kind);
    row->setText(0, Q(kind->DispName));
    row->setText(1, Q(StatisCycleText(kind->CycleType)));
  }
  lvStatis->setUpdatesEnabled(true);
  btnStatisEdit->setEnabled(SelectedRow(lvStatis) != nullptr);
}

void TfmEnvDlg::btnStatisEditClick() {
  auto* kind = RowData<TKorvStatis>(SelectedRow(lvStatis));
  if (kind == nullptr) return;
  {
    TfmStatProp dlg(this, kind);
    if (dlg.exec() == QDialog::Accepted) LoadStatisPage();
  }
  for (int i = 0; i < lvStatis->topLevelItemCount(); ++i)
    if (RowData<TKorvStatis>(lvStatis->topLevelItem(i)) == kind) {
      SelectRow(lvStatis, lvStatis->topLevelItem(i));
      break;
    }
}

void TfmEnvDlg::cbxMDLogCycleTypeChange() {
  ApplyCycleRule(cbxMDLogCycleType, edtMDLogCycle, udMDLogCycle, lbMDLogCycleType);
}

void TfmEnvDlg::cbxCapLogCycleTypeChange() {
  ApplyCycleRule(cbxCapLogCycleType, edtCapLogCycle, udCapLogCycle, lbCapLogCycleType);
}

void TfmEnvDlg::LoadImageLogPage() {
  const TKorvMDMonEnvDat& im = *option_->MDMonEnvDat;
  edtImageLogPath->setText(Q(im.ImageDirectory));
  SetUpDown(edtMDLogCycle, udMDLogCycle, im.MotionRefreshCycle);
  cbxMDLogCycleType->setCurrentIndex(std::clamp(im.MotionCycleType, 0, 4));
  cbxMDLogCycleTypeChange();
  SetUpDown(edtCapLogCycle, udCapLogCycle, im.CaptureRefreshCycle);
  cbxCapLogCycleType->setCurrentIndex(std::clamp(im.ImageCaptureCycleType, 0, 4));
  cbxCapLogCycleTypeChange();
  // The deletion cycles are shown and kept here, not edited.
  for (QWidget* w : std::initializer_list<QWidget*>{lbMDLogDel, cbxMDLogCycleType, edtMDLogCycle, udMDLogCycle,
                                                    lbMDLogCycleType, lbCapLogDel, cbxCapLogCycleType,
                                                    edtCapLogCycle, udCapLogCycle, lbCapLogCycleType})
    w->setEnabled(false);
}

void TfmEnvDlg::StoreImageLogPage() {
  TKorvMDMonEnvDat& im = *option_->MDMonEnvDat;
  im.ImageDirectory = S(edtImageLogPath->text());
  CheckImageFolders(edtImageLogPath->text());
  im.MotionRefreshCycle = udMDLogCycle->value();
  im.MotionCycleType = cbxMDLogCycleType->currentIndex();
  im.CaptureRefreshCycle = udCapLogCycle->value();
  im.ImageCaptureCycleType = cbxCapLogCycleType->currentIndex();
}

bool TfmEnvDlg::CheckImageFolders(const QString& folder) {
  if (TrimBlanks(folder).isEmpty()) return true;
  const std::string path = korv::path::MapWindowsPath(S(folder));
  if (!IsFolder(path)) {
    if (ShowConfirmMessage(U("ﾃﾞｨﾚｸﾄﾘ\n%1\nは存在しません。作成してよろしいですか？").arg(folder), false) &&
        !ForceDirectory(path))
      ShowWarningMessage(U("ﾃﾞｨﾚｸﾄﾘの作成に失敗しました"));
    if (!IsFolder(path)) return true;
  }
  static const char* const kSubFolders[] = {"Motion", "Capture", "Desktop"};
  QString missing;
  for (const char* sub : kSubFolders)
    if (!IsFolder(korv::path::Join(path, sub))) missing += U(sub) + "\n";
  if (missing.isEmpty()) return true;
  if (!ShowConfirmMessage(U("%1の下に\n%2のフォルダが必要です。作成しますか？").arg(folder, missing), false)) return true;
  bool failed = false;
  for (const char* sub : kSubFolders)
    if (!ForceDirectory(korv::path::Join(path, sub))) failed = true;
  if (failed) ShowInfoMessage(U("ﾃﾞｨﾚｸﾄﾘの作成に失敗しました"));
  return true;
}

void TfmEnvDlg::btnSecInfoClick() {
  if (security_ == nullptr) return;
  TfmSecInfo dlg(this, security_.get());
  dlg.exec();
}

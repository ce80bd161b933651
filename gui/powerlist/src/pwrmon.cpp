// The power monitor group list window.
#include "korv/powerlist/pwrmon.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "Pwrmondat.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/grouptree.h"
#include "korv/mondlg/qtext.h"
#include "korv/mondlg/showprog.h"
#include "korv/powerlist/change.h"
#include "korv/sync.h"
#include "korvdat.h"

using korv::mondlg::Q;

namespace {

constexpr int kSectionRole = Qt::UserRole + 1;
constexpr char kEditor[] = "powergrped";

QString U(const char* s) { return QString::fromUtf8(s); }

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

TKorvMonCopyKind PowerMonCopyKind(const std::string& folder) {
  TKorvMonCopyKind kind;
  kind.caption = U("稼動状況監視のコピー");
  kind.lockPrefix = std::string(kPowerMonGrpLockPrefix) + "_";
  kind.findSection = [folder](const std::string& id) {
    TKorvPowermonGrpList list(folder);
    list.LoadCommonSettings();
    const TKorvPowermonGrpVItem* row = FindMonGroup(list, id);
    return row ? row->Section : std::string();
  };
  kind.copy = [folder](const std::string& from, const std::string& to) {
    TKorvPowermonGrpList list(folder);
    list.LoadCommonSettings();
    if (!list.CopyGroup(from, to)) throw TKorvException("稼動状況監視情報の書き込みに失敗しました");
  };
  return kind;
}

}  // namespace

TfmPwrMonCopy::TfmPwrMonCopy(QWidget* owner, const QString& sourceName, std::string folder)
    : TfmMonCopy(owner, sourceName, PowerMonCopyKind(folder)) {
  setObjectName("fmPwrMonCopy");
}

TfmPwrMon::TfmPwrMon() {
  setObjectName("fmPwrMon");
  setWindowTitle(U(kPwrListTitle));
  Build();
  StartEditor = [](const std::vector<std::string>& args) { return RunGroupEditor(kEditor, args); };
}

TfmPwrMon::~TfmPwrMon() = default;

void TfmPwrMon::Build() {
  auto* root = new QVBoxLayout(this);
  gbxMonGrp = new QGroupBox(U("監視ｸﾞﾙｰﾌﾟ(&G)"), this);
  gbxMonGrp->setObjectName("gbxMonGrp");
  auto* box = new QVBoxLayout(gbxMonGrp);
  lvMonGrp = korv::mondlg::NewMonGroupTree(gbxMonGrp, {U("名称"), U("説明")});
  lvMonGrp->setColumnWidth(0, 120);
  lvMonGrp->setColumnWidth(1, 250);
  lvMonGrp->setMinimumSize(400, 220);
  lvMonGrp->header()->setSectionsClickable(true);
  lvMonGrp->setContextMenuPolicy(Qt::CustomContextMenu);
  box->addWidget(lvMonGrp);
  pmGrpList = korv::mondlg::NewMonGroupMenu(this, pmnEdit, pmnCopy, pmnDelete, pmnNew);
  auto* count = new QHBoxLayout;
  count->addWidget(new QLabel(U("監視ｸﾞﾙｰﾌﾟ総数:"), gbxMonGrp));
  lbGrpCount = new QLabel("0", gbxMonGrp);
  lbGrpCount->setObjectName("lbGrpCount");
  count->addWidget(lbGrpCount);
  count->addStretch();
  box->addLayout(count);
  auto* row = new QHBoxLayout;
  btnAddGrp = Button(gbxMonGrp, "btnAddGrp", "追加(&A)");
  btnPropGrp = Button(gbxMonGrp, "btnPropGrp", "ﾌﾟﾛﾊﾟﾃｨ(&P)");
  btnDelGrp = Button(gbxMonGrp, "btnDelGrp", "削除(&D)");
  btnOutput = Button(gbxMonGrp, "btnOutput", "一覧出力(&O)");
  for (QPushButton* b : {btnAddGrp, btnPropGrp, btnDelGrp, btnOutput}) row->addWidget(b);
  row->addStretch();
  box->addLayout(row);
  root->addWidget(gbxMonGrp);
  auto* bottom = new QHBoxLayout;
  btnMonProp = Button(this, "btnMonProp", "監視の設定(&E)");
  btnMonState = Button(this, "btnMonState", "監視の抑止と再開(&R)");
  btnClose = Button(this, "btnClose", "閉じる(&C)");
  bottom->addWidget(btnMonProp);
  bottom->addWidget(btnMonState);
  bottom->addStretch();
  bottom->addWidget(btnClose);
  root->addLayout(bottom);
  setFixedSize(sizeHint());

  korv::mondlg::ConnectGroupCommands(this);
  connect(btnOutput, &QPushButton::clicked, this, [this] { btnOutputClick(); });
  connect(btnMonProp, &QPushButton::clicked, this, [this] { btnMonPropClick(); });
  connect(btnMonState, &QPushButton::clicked, this, [this] { btnMonStateClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(lvMonGrp->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvMonGrpColumnClick(c); });
  connect(lvMonGrp, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!selectAll_) UpdateButtons();
  });
  connect(lvMonGrp, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmGrpList->popup(lvMonGrp->viewport()->mapToGlobal(p)); });
}

bool TfmPwrMon::FormCreate() {
  try {
    TKorvRegDat reg;
    reg.Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return false;
  }
  return true;
}

void TfmPwrMon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  list_ = std::make_unique<TKorvPowermonGrpList>(PowerMonSettingsDir());
  ReloadGroups();
}

TKorvPowermonGrpVItem* TfmPwrMon::ItemGroup(QTreeWidgetItem* item) const {
  if (!item || !list_) return nullptr;
  return list_->FindBySection(item->data(0, kSectionRole).toString().toStdString());
}

void TfmPwrMon::ReloadGroups() {
  if (!list_) return;
  TKorvWaitCursor wait;
  try {
    list_->LoadCommonSettings();
  } catch (const std::exception& e) {
    // The rows refer to the list's items by section only, so they stay sound.
    ShowWarningMessage(Q(e.what()));
    return;
  }
  QString remembered;
  for (int i = 0; i < lvMonGrp->topLevelItemCount() && remembered.isEmpty(); ++i)
    if (lvMonGrp->topLevelItem(i)->isSelected()) remembered = lvMonGrp->topLevelItem(i)->text(0);
  lvMonGrp->setUpdatesEnabled(false);
  lvMonGrp->clear();
  for (int i = 0; i < list_->Count(); ++i) {
    const TKorvPowermonGrpVItem* g = list_->Get(i);
    if (!g) continue;
    auto* item = new QTreeWidgetItem(lvMonGrp);
    item->setText(0, Q(g->Id));
    item->setText(1, Q(g->Comment));
    item->setData(0, kSectionRole, Q(g->Section));
  }
  const int keep = SortColumn;
  SortGroups(0);
  SortColumn = keep;
  lvMonGrp->setUpdatesEnabled(true);
  if (!remembered.isEmpty()) {
    for (int i = 0; i < lvMonGrp->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = lvMonGrp->topLevelItem(i);
      if (item->text(0).compare(remembered, Qt::CaseInsensitive) == 0) {
        lvMonGrp->setCurrentItem(item);
        break;
      }
    }
  }
  UpdateButtons();
}

void TfmPwrMon::UpdateButtons() {
  const bool any = !lvMonGrp->selectedItems().isEmpty();
  btnAddGrp->setEnabled(true);
  pmnNew->setEnabled(true);
  for (QWidget* w : std::initializer_list<QWidget*>{btnPropGrp, btnDelGrp}) w->setEnabled(any);
  for (QAction* a : {pmnEdit, pmnDelete, pmnCopy}) a->setEnabled(any);
  btnOutput->setEnabled(lvMonGrp->topLevelItemCount() > 0);
  lbGrpCount->setText(QString::number(lvMonGrp->topLevelItemCount()));
}

void TfmPwrMon::lvMonGrpColumnClick(int column) {
  SortAscending = column == SortColumn ? !SortAscending : true;
  SortColumn = column;
  SortGroups(column);
}

void TfmPwrMon::SortGroups(int column) {
  if (column >= 0) SortColumn = column;
  SortGroupRows(lvMonGrp, SortColumn, SortAscending);
}

void TfmPwrMon::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier) && lvMonGrp->hasFocus()) {
    selectAll_ = true;
    lvMonGrp->selectAll();
    selectAll_ = false;
    UpdateButtons();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfmPwrMon::btnAddGrpClick() {
  if (lvMonGrp->topLevelItemCount() >= kPwrListMaxGroups) {
    ShowWarningMessage(U("指定できる稼動状況監視グループ数は、最大 60 グループです。"));
    return;
  }
  if (!StartEditor({})) ShowWarningMessage(U("プログラムの起動に失敗しました"));
}

void TfmPwrMon::btnPropGrpClick() {
  for (int i = 0; i < lvMonGrp->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvMonGrp->topLevelItem(i);
    if (!item->isSelected()) continue;
    if (TKorvPowermonGrpVItem* g = ItemGroup(item))
      if (!StartEditor({g->Section})) ShowWarningMessage(U("プログラムの起動に失敗しました"));
    return;
  }
}

void TfmPwrMon::btnDelGrpClick() {
  if (lvMonGrp->selectedItems().isEmpty()) return;
  if (!ShowConfirmMessage(U("選択されたグループ情報を削除してよいですか？"), false)) return;
  std::vector<std::pair<std::string, std::string>> targets;  // section, Id
  for (int i = 0; i < lvMonGrp->topLevelItemCount(); ++i)
    if (lvMonGrp->topLevelItem(i)->isSelected())
      if (TKorvPowermonGrpVItem* g = ItemGroup(lvMonGrp->topLevelItem(i))) targets.emplace_back(g->Section, g->Id);
  for (const auto& [section, id] : targets) {
    // An open group is left alone: the editor's later save would bring it back.
    if (korv::NamedMutex::Exists(MakePowerMonGroupMutexName(section))) {
      ShowWarningMessage(Q(id) + U("は編集中のため，削除することができません"));
      return;
    }
    try {
      list_->DeleteGroup(section, [](const std::string& m) { ShowErrorMessage(Q(m)); });
    } catch (const std::exception& e) {
      ShowErrorMessage(Q(e.what()));
      return;
    }
  }
  ReloadGroups();
}

void TfmPwrMon::pmnCopyClick() {
  QTreeWidgetItem* first = nullptr;
  for (int i = 0; i < lvMonGrp->topLevelItemCount() && !first; ++i)
    if (lvMonGrp->topLevelItem(i)->isSelected()) first = lvMonGrp->topLevelItem(i);
  if (!first) return;
  if (lvMonGrp->topLevelItemCount() >= kPwrListMaxGroups) {
    ShowWarningMessage(U("指定できる稼動状況監視グループ数は、最大 60 グループです。"));
    return;
  }
  TfmPwrMonCopy dlg(this, first->text(0), list_->Folder);
  if (dlg.exec() == QDialog::Accepted) ReloadGroups();
}

void TfmPwrMon::btnOutputClick(const QString& chosen, int open) {
  QString path = chosen;
  if (path.isEmpty()) {
    path = QFileDialog::getSaveFileName(this, U("一覧出力ファイルの指定"), U("稼動状況監視.txt"),
                                        U("ﾃｷｽﾄﾌｧｲﾙ(*.txt);;すべてのﾌｧｲﾙ(*)"));
    if (path.isEmpty()) return;
  }
  const bool openIt =
      open >= 0 ? open == 1 : ShowConfirmMessage(path + U("に保存します。\n保存終了時ファイルを開きますか"), false);
  try {
    list_->WriteListing(path.toStdString());
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return;
  }
  if (!openIt) return;
  std::string error;
  if (!OpenWithShowProgram(path.toStdString(), error))
    ShowErrorMessage(error.empty() ? U("プログラムの起動に失敗しました") : Q(error));
}

void TfmPwrMon::btnMonPropClick() {
  if (!list_) return;
  TKorvMonKindSettings s;
  s.Caption = U("稼動状況監視のﾌﾟﾛﾊﾟﾃｨ");
  s.CalendarType = &list_->CalendarType;
  s.ScheduleType = &list_->ScheduleType;
  s.CalendarFile = KorvJoinPath(list_->Folder, std::string(kPowerMonCommonCalendar));
  s.ScheduleFile = KorvJoinPath(list_->Folder, std::string(kPowerMonCommonSchedule));
  s.ScheduleTitle = U("稼動状況監視全般");
  s.SaveCommonSettings = [this] { list_->SaveCommonSettings(); };
  s.CommonRecord = &kPowerMonCmnRecord;
  s.Power.CpuGetCount = &list_->CpuGetCount;
  s.Power.CpuGetInterval = &list_->CpuGetInterval;
  s.Power.AcNetPort = &list_->DftAc_NetPort;
  s.Power.GetComInfoWay = &list_->GetComInfoWay;
  TfmMonProp dlg(this, std::move(s));
  dlg.exec();
}

void TfmPwrMon::btnMonStateClick() {
  TfmChange dlg(this, TKorvRegDat::GetInstallDir());
  dlg.exec();
}

// The file monitor group list window and its copy dialog.
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korv/filegrplist/Monmain.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/grouptree.h"
#include "korv/mondlg/qtext.h"
#include "korv/sync.h"
#include "korvdat.h"

using korv::mondlg::Q;

namespace {

constexpr int kSectionRole = Qt::UserRole + 1;

QString U(const char* s) { return QString::fromUtf8(s); }

QString KindText(int kind) {
  switch (kind) {
    case kFileMonCreate:
    case kFileMonUpdate:
    case kFileMonDelete:
    case kFileMonDeadline:
      return Q(FileMonKindText(kind));
    default:
      return QString();
  }
}

// Sorts by the locale's case-sensitive order of one column.
class GroupRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
    return QString::localeAwareCompare(text(c), other.text(c)) < 0;
  }
};

}  // namespace

TfmMonMain::TfmMonMain() {
  setObjectName("fmMonMain");
  setWindowTitle(U("ファイル監視"));
  Build();
}

TfmMonMain::~TfmMonMain() = default;

void TfmMonMain::Build() {
  auto* root = new QVBoxLayout(this);
  gbxMonGrp = new QGroupBox(U("監視ｸﾞﾙｰﾌﾟ(&G)"), this);
  gbxMonGrp->setObjectName("gbxMonGrp");
  auto* box = new QVBoxLayout(gbxMonGrp);
  lvMonGrp = korv::mondlg::NewMonGroupTree(gbxMonGrp, {U("名称"), U("説明"), U("監視方法")});
  lvMonGrp->setColumnWidth(0, 130);
  lvMonGrp->setColumnWidth(1, 200);
  lvMonGrp->setColumnWidth(2, 80);
  lvMonGrp->setMinimumSize(430, 220);
  lvMonGrp->setContextMenuPolicy(Qt::CustomContextMenu);
  lvMonGrp->header()->setSectionsClickable(true);
  box->addWidget(lvMonGrp);
  pmnuMonGrp = korv::mondlg::NewMonGroupMenu(this, pmnuEdit, pmnuCopy, pmnuDel, pmnuAdd);
  pmnuMonGrp->setObjectName("pmnuMonGrp");
  auto* row = new QHBoxLayout;
  auto button = [&](const char* name, const char* text, QWidget* parent) {
    auto* b = new QPushButton(U(text), parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  btnAdd = button("btnAdd", "追加(&A)", gbxMonGrp);
  btnProp = button("btnProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)", gbxMonGrp);
  btnDel = button("btnDel", "削除(&D)", gbxMonGrp);
  for (QPushButton* b : {btnAdd, btnProp, btnDel}) row->addWidget(b);
  row->addStretch();
  box->addLayout(row);
  root->addWidget(gbxMonGrp);
  auto* bottom = new QHBoxLayout;
  btnCalSch = button("btnCalSch", "ｶﾚﾝﾀﾞｰ･ｽｹｼﾞｭｰﾙの設定", this);
  btnChange = button("btnChange", "監視の抑止と再開", this);
  btnHelp = button("btnHelp", "ﾍﾙﾌﾟ(&H)", this);
  btnHelp->hide();
  btnClose = button("btnClose", "閉じる(&C)", this);
  bottom->addWidget(btnCalSch);
  bottom->addWidget(btnChange);
  bottom->addStretch();
  bottom->addWidget(btnHelp);
  bottom->addWidget(btnClose);
  root->addLayout(bottom);
  setFixedSize(sizeHint());

  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(pmnuAdd, &QAction::triggered, this, [this] { btnAddClick(); });
  connect(btnProp, &QPushButton::clicked, this, [this] { btnPropClick(); });
  connect(pmnuEdit, &QAction::triggered, this, [this] { btnPropClick(); });
  connect(lvMonGrp, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropClick(); });
  connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
  connect(pmnuDel, &QAction::triggered, this, [this] { btnDelClick(); });
  connect(pmnuCopy, &QAction::triggered, this, [this] { pmnuCopyClick(); });
  connect(btnCalSch, &QPushButton::clicked, this, [this] { btnCalSchClick(); });
  connect(btnChange, &QPushButton::clicked, this, [this] { btnChangeClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(lvMonGrp, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(lvMonGrp->header(), &QHeaderView::sectionClicked, this, [this](int c) {
    TKorvWaitCursor wait;
    ascending_ = c == sortColumn_ ? !ascending_ : true;
    SortGroups(c);
  });
  connect(lvMonGrp, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    UpdateButtons();
    pmnuMonGrp->popup(lvMonGrp->viewport()->mapToGlobal(p));
  });
}

bool TfmMonMain::FormCreate() {
  try {
    TKorvRegDat reg;
    reg.Load();
    list_ = std::make_unique<TKorvFileMonGrpList>(FileMonSettingsDir());
    list_->LoadCommonSettings();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  FillGroupList();
  return true;
}

void TfmMonMain::FillGroupList() {
  lvMonGrp->setUpdatesEnabled(false);
  lvMonGrp->setSortingEnabled(false);
  lvMonGrp->clear();
  for (const auto& g : list_->Items()) {
    if (!g) continue;
    auto* item = new GroupRow(lvMonGrp);
    item->setText(0, Q(g->Id));
    item->setText(1, g->Comment.empty() ? U(" ") : Q(g->Comment));
    item->setText(2, KindText(g->FileMonType));
    item->setData(0, kSectionRole, Q(g->Section));
  }
  lvMonGrp->setUpdatesEnabled(true);
  UpdateButtons();
}

bool TfmMonMain::ReloadGroups() {
  try {
    list_->LoadGroups();
  } catch (const std::exception& e) {
    lvMonGrp->clear();
    ShowErrorMessage(QString::fromUtf8(e.what()));
    if (OnFatal) OnFatal();
    return false;
  }
  FillGroupList();
  return true;
}

void TfmMonMain::UpdateButtons() {
  const int s = static_cast<int>(lvMonGrp->selectedItems().size());
  btnAdd->setEnabled(true);
  pmnuAdd->setEnabled(true);
  btnProp->setEnabled(s == 1);
  pmnuEdit->setEnabled(s == 1);
  pmnuCopy->setEnabled(s == 1);
  btnDel->setEnabled(s > 0);
  pmnuDel->setEnabled(s > 0);
  lvMonGrp->setEnabled(lvMonGrp->topLevelItemCount() > 0);
}

void TfmMonMain::SortGroups(int column) {
  if (column >= 0) sortColumn_ = column;
  lvMonGrp->setUpdatesEnabled(false);
  lvMonGrp->sortItems(sortColumn_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
  lvMonGrp->setUpdatesEnabled(true);
}

void TfmMonMain::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll) && lvMonGrp->hasFocus()) {
    lvMonGrp->selectAll();
    UpdateButtons();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfmMonMain::StartEditor(const std::string& section) {
  StartGroupEditor(kFileGroupEditor, section);
}

void TfmMonMain::btnAddClick() { StartEditor(""); }

void TfmMonMain::btnPropClick() {
  QTreeWidgetItem* first = nullptr;
  for (int i = 0; i < lvMonGrp->topLevelItemCount() && !first; ++i)
    if (lvMonGrp->topLevelItem(i)->isSelected()) first = lvMonGrp->topLevelItem(i);
  if (!first) return;
  const std::string section = first->data(0, kSectionRole).toString().toStdString();
  const std::string lock = MakeGroupMutexName(section);
  // Tested without taking it: an editor starting now must not find it taken.
  if (korv::NamedMutex::Exists(lock))
    TKorvCliIpc::Send(lock, 0, 0);
  else
    StartEditor(section);
  lvMonGrp->setFocus();
}

void TfmMonMain::btnDelClick() {
  const QList<QTreeWidgetItem*> selected = lvMonGrp->selectedItems();
  if (selected.isEmpty()) return;
  const QString question = selected.size() == 1
                               ? U("%1を削除します。よろしいですか?").arg(selected.front()->text(0))
                               : U("選択された%1個のグループを削除してもよろしいですか?").arg(selected.size());
  if (!ShowConfirmMessage(question, false)) return;
  std::vector<std::pair<std::string, QString>> targets;  // section, name; last row first
  for (int i = lvMonGrp->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = lvMonGrp->topLevelItem(i);
    if (item->isSelected()) targets.emplace_back(item->data(0, kSectionRole).toString().toStdString(), item->text(0));
  }
  for (const auto& [section, name] : targets) {
    if (korv::NamedMutex::Exists(MakeGroupMutexName(section))) {
      ShowWarningMessage(name + U("は編集中のため，削除することができません"));
      break;
    }
    try {
      list_->DeleteGroup(section, [](const std::string& m) { ShowErrorMessage(QString::fromUtf8(m)); });
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
    }
  }
  ReloadGroups();
}

void TfmMonMain::pmnuCopyClick() {
  const QList<QTreeWidgetItem*> selected = lvMonGrp->selectedItems();
  if (selected.isEmpty()) return;
  TfmGrpCopy dlg(this, selected.front()->text(0), list_->Folder);
  if (dlg.exec() == QDialog::Accepted) ReloadGroups();
}

void TfmMonMain::btnCalSchClick() {
  TKorvMonKindSettings s;
  s.CalendarType = &list_->CalendarType;
  s.ScheduleType = &list_->ScheduleType;
  s.CalendarFile = KorvJoinPath(list_->Folder, kFileMonCommonCalendar);
  s.ScheduleFile = KorvJoinPath(list_->Folder, kFileMonCommonSchedule);
  s.ScheduleTitle = U("ファイル監視全般");
  s.SaveCommonSettings = [this] { list_->SaveCommonSettings(); };
  s.CommonRecord = &kFileMonCmnRecord;
  TfmMonProp dlg(this, std::move(s));
  dlg.exec();
}

void TfmMonMain::btnChangeClick() {
  TfmChange dlg(this, list_.get());
  dlg.exec();
}

// ---- copy dialog

namespace {

TKorvMonCopyKind FileMonCopyKind(const std::string& folder) {
  TKorvMonCopyKind kind;
  kind.caption = U("ファイル監視のコピー");
  kind.lockPrefix = std::string(kFileMonGrpLockPrefix) + "_";
  kind.lockedText = U("\"%1\" は編集中のため，上書きできません");
  kind.findSection = [folder](const std::string& id) {
    TKorvFileMonGrpList list(folder);
    list.LoadCommonSettings();
    const TKorvFileMonGrpVItem* row = list.FindMonGroup(id);
    return row ? row->Section : std::string();
  };
  kind.copy = [folder](const std::string& from, const std::string& to) {
    TKorvFileMonGrpList list(folder);
    list.LoadCommonSettings();
    list.CopyGroup(from, to);
  };
  return kind;
}

}  // namespace

TfmGrpCopy::TfmGrpCopy(QWidget* owner, const QString& sourceName, std::string folder)
    : TfmMonCopy(owner, sourceName, FileMonCopyKind(folder)) {
  setObjectName("fmGrpCopy");
}

// The presence viewer's main window: groups, rows, the presence passes,
// sorting and the display-limit dialog.
#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QVBoxLayout>

#include <algorithm>

#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korv/presenceview/PrsView.h"
#include "presenceclient.h"

namespace {

const QString kTitle = QStringLiteral("ﾌﾟﾚｾﾞﾝｽ状況一覧ﾋﾞｭｰｱ");

// Updates of the list drawn once at the end of a pass.
class UpdateBlock {
 public:
  explicit UpdateBlock(QWidget* w) : w_(w) { w_->setUpdatesEnabled(false); }
  ~UpdateBlock() { w_->setUpdatesEnabled(true); }

 private:
  QWidget* w_;
};

}  // namespace

TfmMain::TfmMain(QWidget* parent) : QWidget(parent) {
  setObjectName("fmMain");
  setWindowTitle(kTitle);
  resize(512, 481);
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);

  auto* bar = new QMenuBar(this);
  QMenu* file = bar->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
  mnuClose = file->addAction(QStringLiteral("ｳｨﾝﾄﾞｳを閉じる(&Z)"));
  QMenu* view = bar->addMenu(QStringLiteral("表示(&V)"));
  mnuUpdateSel = view->addAction(QStringLiteral("選択された情報を更新(&W)"));
  mnuUpdatePrs = view->addAction(QStringLiteral("最新の情報に更新(&Y)"));
  mnuUpdatePrs->setShortcut(QKeySequence(Qt::Key_F5));
  QMenu* settings = bar->addMenu(QStringLiteral("設定(&S)"));
  mnuOption = settings->addAction(QStringLiteral("ｵﾌﾟｼｮﾝ(&O)"));
  top->setMenuBar(bar);

  auto* pnlUsrGrp = new QWidget(this);
  pnlUsrGrp->setObjectName("pnlUsrGrp");
  auto* pl = new QHBoxLayout(pnlUsrGrp);
  pl->addWidget(new QLabel(QStringLiteral("ﾕｰｻﾞｸﾞﾙｰﾌﾟ:"), pnlUsrGrp));
  cbxUsrGrp = new QComboBox(pnlUsrGrp);
  cbxUsrGrp->setObjectName("cbxUsrGrp");
  cbxUsrGrp->setEditable(false);
  cbxUsrGrp->setMinimumWidth(200);
  pl->addWidget(cbxUsrGrp);
  pl->addStretch();
  top->addWidget(pnlUsrGrp);

  lvMain = new QTreeWidget(this);
  lvMain->setObjectName("lvMain");
  lvMain->setRootIsDecorated(false);
  lvMain->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvMain->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvMain->setHeaderLabels({QStringLiteral("ﾕｰｻﾞ名"), QStringLiteral("IP電話番号"), QStringLiteral("ﾌﾟﾚｾﾞﾝｽ状況"),
                           QStringLiteral("ｻｰﾊﾞ")});
  const int widths[] = {100, 150, 100, 120};
  for (int i = 0; i < 4; ++i) lvMain->setColumnWidth(i, widths[i]);
  lvMain->header()->setSectionsClickable(true);
  lvMain->header()->setSortIndicatorShown(false);
  lvMain->setContextMenuPolicy(Qt::CustomContextMenu);
  top->addWidget(lvMain, 1);

  auto* bottom = new QHBoxLayout;
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setSizeGripEnabled(false);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setTextVisible(false);
  ProgressBar->setMaximumWidth(150);
  ProgressBar->setRange(0, 0);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  bottom->addWidget(StatusBar, 1);
  bottom->addWidget(ProgressBar);
  top->addLayout(bottom);

  PopupMenu = new QMenu(this);
  QAction* pSel = PopupMenu->addAction(mnuUpdateSel->text());
  QAction* pPrs = PopupMenu->addAction(mnuUpdatePrs->text());
  PopupMenu->addSeparator();
  QAction* pOpt = PopupMenu->addAction(mnuOption->text());
  PopupMenu->addSeparator();
  QAction* pClose = PopupMenu->addAction(mnuClose->text());

  connect(mnuClose, &QAction::triggered, this, &TfmMain::mnuCloseClick);
  connect(pClose, &QAction::triggered, this, &TfmMain::mnuCloseClick);
  connect(mnuUpdateSel, &QAction::triggered, this, &TfmMain::mnuUpdateSelClick);
  connect(pSel, &QAction::triggered, this, &TfmMain::mnuUpdateSelClick);
  connect(mnuUpdatePrs, &QAction::triggered, this, &TfmMain::mnuUpdatePrsClick);
  connect(pPrs, &QAction::triggered, this, &TfmMain::mnuUpdatePrsClick);
  connect(mnuOption, &QAction::triggered, this, &TfmMain::mnuOptionClick);
  connect(pOpt, &QAction::triggered, this, &TfmMain::mnuOptionClick);
  connect(lvMain, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenu->popup(lvMain->viewport()->mapToGlobal(p)); });
  connect(lvMain->header(), &QHeaderView::sectionClicked, this, &TfmMain::SortByColumn);
  connect(cbxUsrGrp, &QComboBox::activated, this, [this](int) { cbxUsrGrpChange(); });
  connect(&Timer, &QTimer::timeout, this, &TfmMain::TimerTimer);

  InitPresenceBasicStatus();
}

TfmMain::~TfmMain() {
  if (data_) data_->Save();
  TermPresenceBasicStatus();
}

bool TfmMain::FormShow() {
  if (!mutex_.Create()) {
    ShowErrorMessage(QStringLiteral("プレゼンス状況一覧ビューアを開始できません (ミューテックスを作成できません)"));
    return false;
  }
  KorvSetApplicationTitle(kTitle);
  if (!korv::gui::HasAdminRights()) {
    ShowErrorMessage(QString::fromUtf8(korv::gui::kNeedAdminText));
    return false;
  }
  try {
    regDat_ = std::make_unique<TKorvRegDat>();
    regDat_->Load();
    data_ = std::make_unique<TKorvPrsVwDat>();
    data_->Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromStdString(e.what()));
  }
  Timer.setInterval(1000);
  Timer.start();
  firstTick_ = true;
  return true;
}

void TfmMain::TimerTimer() {
  if (firstTick_) {
    firstTick_ = false;
    return;
  }
  Timer.stop();
  try {
    LoadUserGroups();
    BuildRows();
    RefreshPresence();
  } catch (const std::exception& e) {
    Status(QString());
    ShowErrorMessage(QString::fromStdString(e.what()));
  }
}

void TfmMain::Status(const QString& text) {
  StatusBar->showMessage(text);
  StatusBar->repaint();
}

bool TfmMain::EnsureData() {
  if (data_) return true;
  try {
    if (!regDat_) regDat_ = std::make_unique<TKorvRegDat>();
    auto d = std::make_unique<TKorvPrsVwDat>();
    d->Load();
    data_ = std::move(d);
    return true;
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromStdString(e.what()));
    return false;
  }
}

void TfmMain::LoadUserGroups() {
  Status(QStringLiteral("ユーザグループ情報取得中..."));
  groups_.reset();
  auto g = std::make_unique<TKorvUserGroupList>();
  g->Load(0);
  groups_ = std::move(g);
  cbxUsrGrp->clear();
  for (int i = 0; i < groups_->Count(); ++i) cbxUsrGrp->addItem(QString::fromStdString(groups_->GetItem(i)->GroupName));
  if (cbxUsrGrp->count() > 0) cbxUsrGrp->setCurrentIndex(0);
  Status(QString());
}

void TfmMain::BuildRows() {
  if (!groups_ || !EnsureData()) return;
  const int index = cbxUsrGrp->currentIndex();
  if (index < 0 || index >= groups_->Count()) return;
  Status(QStringLiteral("ユーザ情報取得中..."));
  TKorvNetUserList* group = groups_->GetItem(index);
  group->LoadForKind(48);
  lvMain->clear();
  rows_.clear();
  const int limit = data_->ShowType != 0 ? data_->ShowLine : 4 * group->Count();
  ProgressBar->setRange(0, std::max(limit, 1));
  ProgressBar->setValue(0);
  bool full = static_cast<int>(rows_.size()) >= limit;
  for (int u = 0; u < group->Count() && !full; ++u) {
    const TKorvNetUser* user = group->GetUser(u);
    for (int n = 0; n < 4; ++n) {
      if (user->IsIPphone[n]) {
        auto info = std::make_unique<TKorvPrsUsrInfo>();
        info->UserName = user->Name;
        info->Telephone = user->Telephone[n];
        auto* item = new QTreeWidgetItem(lvMain);
        item->setText(0, QString::fromStdString(info->UserName));
        item->setText(1, QString::fromStdString(info->Telephone));
        item->setText(2, PresenceStateText(info->State));
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(info.get())));
        rows_.push_back(std::move(info));
        ProgressBar->setValue(ProgressBar->value() + 1);
      }
      if (static_cast<int>(rows_.size()) >= limit) {
        full = true;
        break;
      }
    }
  }
  Status(QString());
  ProgressBar->setValue(0);
}

TKorvPrsUsrInfo* TfmMain::RowInfo(int row) const {
  QTreeWidgetItem* item = lvMain->topLevelItem(row);
  return item ? static_cast<TKorvPrsUsrInfo*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

void TfmMain::ShowRow(QTreeWidgetItem* item) {
  auto* info = static_cast<TKorvPrsUsrInfo*>(item->data(0, Qt::UserRole).value<void*>());
  item->setText(1, QString::fromStdString(info->Telephone));
  item->setText(2, PresenceStateText(info->State));
  item->setText(3, QString::fromStdString(info->Server));
}

void TfmMain::SubscribeRow(QTreeWidgetItem* item) {
  auto* info = static_cast<TKorvPrsUsrInfo*>(item->data(0, Qt::UserRole).value<void*>());
  info->Server.clear();
  const TKorvPrsRoute r = RoutePresence(info->Telephone, data_ ? data_->Servers : std::vector<TKorvPrsSvrInfo>{});
  info->Server = r.RowServer;
  int state = kPrsStateFailed;
  info->State = r.Call && StartPresenceProc(r.Uri.c_str(), r.Server.c_str(), &state) == 0 ? state : kPrsStateFailed;
  ShowRow(item);
}

void TfmMain::QueryRow(QTreeWidgetItem* item) {
  auto* info = static_cast<TKorvPrsUsrInfo*>(item->data(0, Qt::UserRole).value<void*>());
  const TKorvPrsRoute r = RoutePresence(info->Telephone, data_ ? data_->Servers : std::vector<TKorvPrsSvrInfo>{});
  info->Server = r.RowServer;
  int state = kPrsStateFailed;
  info->State = r.Call && GetPresenceBasicStatus(r.Key.c_str(), &state) == 0 ? state : kPrsStateFailed;
  ShowRow(item);
}

void TfmMain::RefreshPresence() {
  if (!EnsureData()) return;
  const int n = lvMain->topLevelItemCount();
  Status(QStringLiteral("プレゼンス情報取得中..."));
  ProgressBar->setRange(0, std::max(2 * n, 1));
  ProgressBar->setValue(0);
  {
    UpdateBlock block(lvMain);
    for (int i = 0; i < n; ++i) {
      SubscribeRow(lvMain->topLevelItem(i));
      ProgressBar->setValue(ProgressBar->value() + 1);
    }
  }
  {
    UpdateBlock block(lvMain);
    for (int i = 0; i < n; ++i) {
      QueryRow(lvMain->topLevelItem(i));
      ProgressBar->setValue(ProgressBar->value() + 1);
    }
  }
  Status(QString());
  ProgressBar->setValue(0);
}

void TfmMain::RefreshSelected() {
  if (lvMain->selectedItems().isEmpty() || !EnsureData()) return;
  Status(QStringLiteral("プレゼンス情報取得中..."));
  for (int i = 0; i < lvMain->topLevelItemCount(); ++i)
    if (QTreeWidgetItem* item = lvMain->topLevelItem(i); item->isSelected()) QueryRow(item);
  Status(QString());
}

void TfmMain::cbxUsrGrpChange() {
  try {
    EnsureData();
    BuildRows();
    RefreshPresence();
  } catch (const std::exception& e) {
    Status(QString());
    ShowErrorMessage(QString::fromStdString(e.what()));
  }
}

void TfmMain::mnuUpdatePrsClick() {
  // The rows stay as they are; only their states are asked for again.
  try {
    RefreshPresence();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromStdString(e.what()));
  }
}

void TfmMain::mnuOptionClick() {
  if (!EnsureData()) return;
  const int oldType = data_->ShowType, oldLine = data_->ShowLine;
  int result = QDialog::Rejected;
  {
    TfmOption dlg(this, data_.get(), regDat_.get());
    result = dlg.exec();
  }
  const bool unchanged =
      result == QDialog::Accepted && data_->ShowType == oldType && (data_->ShowType == 0 || data_->ShowLine == oldLine);
  if (unchanged) return;
  try {
    BuildRows();
    RefreshPresence();
  } catch (const std::exception& e) {
    Status(QString());
    ShowErrorMessage(QString::fromStdString(e.what()));
  }
}

void TfmMain::mnuCloseClick() { close(); }

void TfmMain::SortByColumn(int column) {
  if (FirstClick)
    Ascending = false;
  else if (column == SortColumn)
    Ascending = !Ascending;
  else
    Ascending = true;
  SortColumn = column;
  {
    UpdateBlock block(lvMain);
    QList<QTreeWidgetItem*> items;
    while (lvMain->topLevelItemCount() > 0) items.push_back(lvMain->takeTopLevelItem(0));
    std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
      const int c = QString::localeAwareCompare(a->text(column), b->text(column));
      return Ascending ? c < 0 : c > 0;
    });
    lvMain->addTopLevelItems(items);
  }
  FirstClick = false;
}

TfmOption::TfmOption(QWidget* owner, TKorvPrsVwDat* data, TKorvRegDat* regDat)
    : QDialog(owner), data_(data), regDat_(regDat) {
  setObjectName("fmOption");
  setWindowTitle(QStringLiteral("ｵﾌﾟｼｮﾝ"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  auto* top = new QVBoxLayout(this);
  auto* box = new QGroupBox(QStringLiteral("最大表示IP電話数の指定"), this);
  auto* bl = new QGridLayout(box);
  rbShowAll = new QRadioButton(QStringLiteral("全てのIP電話を表示する"), box);
  rbShowAll->setObjectName("rbShowAll");
  rbShowLine = new QRadioButton(QStringLiteral("表示するIP電話数を指定する"), box);
  rbShowLine->setObjectName("rbShowLine");
  edtShowLine = new QLineEdit(box);
  edtShowLine->setObjectName("edtShowLine");
  edtShowLine->setMaximumWidth(60);
  bl->addWidget(rbShowAll, 0, 0, 1, 2);
  bl->addWidget(rbShowLine, 1, 0);
  bl->addWidget(edtShowLine, 1, 1);
  top->addWidget(box);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  connect(rbShowAll, &QRadioButton::clicked, this, &TfmOption::rbShowAllClick);
  connect(rbShowLine, &QRadioButton::clicked, this, &TfmOption::rbShowAllClick);
  connect(btnOK, &QPushButton::clicked, this, &TfmOption::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmOption::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!property("shown").toBool()) {
    setProperty("shown", true);
    FormShow();
  }
}

void TfmOption::FormShow() {
  (data_->ShowType != 0 ? rbShowLine : rbShowAll)->setChecked(true);
  edtShowLine->setText(QString::number(data_->ShowLine));
  rbShowAllClick();
  const int userMax = regDat_ && regDat_->Max() ? regDat_->Max()->UserMax : 300;
  RangeMessage = QStringLiteral("表示するIP電話数は、1～%1の範囲で指定してください").arg(4 * userMax);
}

void TfmOption::rbShowAllClick() { edtShowLine->setEnabled(rbShowLine->isChecked()); }

void TfmOption::btnOKClick() {
  const int userMax = regDat_ && regDat_->Max() ? regDat_->Max()->UserMax : 300;
  bool ok = false;
  const int n = edtShowLine->text().toInt(&ok);
  const bool valid = ok && n >= 1 && n <= 4 * userMax;
  if (!valid && rbShowLine->isChecked()) {
    ShowErrorMessage(RangeMessage);
    edtShowLine->setFocus();
    return;
  }
  data_->ShowType = rbShowAll->isChecked() ? 0 : 1;
  if (valid) data_->ShowLine = n;
  accept();
}

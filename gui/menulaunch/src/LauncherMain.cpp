// The launcher's window.
#include "korv/menulaunch/LauncherMain.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QTimer>

#include <filesystem>

#include "korv/cmdline.h"
#include "korv/forms/dialogs.h"
#include "korv/process.h"

namespace {
constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kLevels = 100;
}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setObjectName("Form1");
  resize(433, 541);
  tvFunction = new QTreeWidget(this);
  tvFunction->setObjectName("tvFunction");
  tvFunction->setHeaderHidden(true);
  tvFunction->setIndentation(19);
  tvFunction->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvFunction->setExpandsOnDoubleClick(false);
  tvFunction->installEventFilter(this);
  setCentralWidget(tvFunction);
  QMenu* file = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
  file->addAction(QStringLiteral("終了(&X)"), this, [this] { mnuExitAppClick(); });
  QMenu* view = menuBar()->addMenu(QStringLiteral("表示(&V)"));
  view->addAction(QStringLiteral("全て展開して表示(&T)"), this, [this] { OnFullExpand(); });
  view->addAction(QStringLiteral("全て折りたたんで表示(&O)"), this, [this] { OnFullCollapse(); });
  connect(tvFunction, &QTreeWidget::itemDoubleClicked, this, [this] { tvFunctionDblClick(); });
  // Started programs are reaped as they end; the rest run on after us.
  auto* reaper = new QTimer(this);
  connect(reaper, &QTimer::timeout, this, [this] {
    std::erase_if(started_, [](const std::unique_ptr<korv::Process>& p) { return !p->IsRunning(); });
  });
  reaper->start(1000);
}

TForm1::~TForm1() {
  for (auto& p : started_)
    if (p->IsRunning()) p->Detach();
}

bool TForm1::OnFormCreate() {
  try {
    TKorvRegDat reg;
    reg.Load();
    const QString product = QString::fromStdString(TKorvRegDat::GetProductName());
    KorvSetApplicationTitle(product);
    setWindowTitle(product + QStringLiteral(" ランチャー"));
    programDir_ = TKorvRegDat::GetProgramDir();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  try {
    auto list = std::make_unique<TKorvLauncherList>(KorvJoinPath(programDir_, "kvnlauncher.csv"));
    list->Parse();
    list_ = std::move(list);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  BuildTree();
  return true;
}

void TForm1::BuildTree() {
  TKorvWaitCursor wait;
  tvFunction->clear();
  std::vector<QTreeWidgetItem*> folders(kLevels, nullptr);
  for (int i = 0; i < list_->Count(); ++i) {
    const TKorvLauncherDat& d = *list_->Get(i);
    QTreeWidgetItem* parent = d.Level > 0 && d.Level <= kLevels ? folders[static_cast<size_t>(d.Level - 1)] : nullptr;
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(d.Caption)});
    item->setData(0, kNodeRole, i);
    if (parent != nullptr)
      parent->addChild(item);
    else
      tvFunction->addTopLevelItem(item);
    // Only icon files: the platform has no shell icon library to index.
    if (d.IconIndex == -1 && !d.IconFile.empty())
      item->setIcon(0, QIcon(QString::fromStdString(KorvJoinPath(programDir_, d.IconFile))));
    if (d.Program.empty() && d.Level >= 0 && d.Level < kLevels) folders[static_cast<size_t>(d.Level)] = item;
  }
  tvFunction->collapseAll();
}

TKorvLauncherDat* TForm1::SelectedNode() const {
  QTreeWidgetItem* item = tvFunction->currentItem();
  if (item == nullptr || !list_) return nullptr;
  return list_->Get(item->data(0, kNodeRole).toInt());
}

bool TForm1::StartVector(const TKorvLauncherDat& d, std::vector<std::string>& argv, std::string& workDir) const {
  return LauncherStartVector(d, programDir_, argv, workDir);
}

void TForm1::Start(const TKorvLauncherDat& d) {
  TKorvWaitCursor wait;
  std::vector<std::string> argv;
  std::string workDir;
  if (!StartVector(d, argv, workDir)) return;
  korv::SpawnOptions o;
  if (!workDir.empty()) o.workingDir = workDir;
  if (auto p = korv::Process::Spawn(argv, o)) started_.push_back(std::move(p));
}

void TForm1::tvFunctionDblClick() {
  if (const TKorvLauncherDat* d = SelectedNode()) Start(*d);
}

void TForm1::OnEnterKeyDown(int key) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
  QTreeWidgetItem* item = tvFunction->currentItem();
  const TKorvLauncherDat* d = SelectedNode();
  if (item == nullptr || d == nullptr) return;
  if (!d->Program.empty())
    Start(*d);
  else
    item->setExpanded(!item->isExpanded());
}

void TForm1::OnFullExpand() {
  TKorvWaitCursor wait;
  tvFunction->expandAll();
}

void TForm1::OnFullCollapse() {
  TKorvWaitCursor wait;
  tvFunction->collapseAll();
}

bool TForm1::eventFilter(QObject* o, QEvent* e) {
  if (o == tvFunction && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OnEnterKeyDown(key);
      return true;
    }
  }
  return QMainWindow::eventFilter(o, e);
}

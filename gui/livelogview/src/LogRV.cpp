// The log monitor window, its filter dialog and the detail window.
#include "korv/livelogview/LogRV.h"

#include <unistd.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "korv/forms/dialogs.h"
#include "korv/forms/openwith.h"
#include "korv/forms/columns.h"
#include "korv/gui/frame.h"
#include "korv/mondlg/showprog.h"
#include "korv/registry.h"
#include "korv/text.h"
#include "korvdat.h"
#include "korvdisk.h"

namespace fs = std::filesystem;
using namespace korv::logview;

namespace {

constexpr char kTitle[] = "ログモニタ";
constexpr char kOther[] = "その他";
constexpr char kStart[] = "更新開始";
constexpr char kStop[] = "更新中止";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

bool FileExists(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// The list of lines as the refresh sees it.
class TreeLines : public ILogLines {
 public:
  TreeLines(QTreeWidget* tree, int rowHeight) : tree_(tree), rowHeight_(rowHeight) {}
  int Count() const override { return tree_->topLevelItemCount(); }
  void Clear() override { tree_->clear(); }
  bool RemoveAt(int row) override {
    if (row < 0 || row >= Count()) return false;
    delete tree_->takeTopLevelItem(row);
    return true;
  }
  void InsertTop(const std::string& stamp, const std::string& text) override {
    auto* item = new QTreeWidgetItem({Q(LogTextToUtf8(stamp)), Q(LogTextToUtf8(text))});
    item->setSizeHint(0, QSize(-1, rowHeight_));
    tree_->insertTopLevelItem(0, item);
  }
  void BeginUpdate() override { tree_->setUpdatesEnabled(false); }
  void EndUpdate() override { tree_->setUpdatesEnabled(true); }

 private:
  QTreeWidget* tree_;
  int rowHeight_;
};

int RowHeightOf(const QTreeWidget* tree) { return tree->fontMetrics().height() + 4; }

}  // namespace

// ---------------------------------------------------------------------------
// TTfmFilterSet

TTfmFilterSet::TTfmFilterSet(TfmLogRV* owner) : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint), owner_(owner) {
  setObjectName("TTfmFilterSet");
  setWindowTitle("フィルタリング表示条件設定");
  setFixedSize(413, 86);
  QFont f(kDefaultListFont);
  f.setPixelSize(12);
  setFont(f);
  auto* l1 = new QLabel("ﾌｨﾙﾀﾘﾝｸﾞ文字列 ：", this);
  l1->setGeometry(8, 8, 100, 20);
  edtFilterChr = new QLineEdit(this);
  edtFilterChr->setObjectName("edtFilterChr");
  edtFilterChr->setGeometry(108, 6, 297, 20);
  edtFilterChr->setMaxLength(1024);
  auto* l2 = new QLabel("ﾌｨﾙﾀﾘﾝｸﾞ方法    ：", this);
  l2->setGeometry(8, 34, 100, 20);
  cbxFilterType = new QComboBox(this);
  cbxFilterType->setObjectName("cbxFilterType");
  cbxFilterType->setGeometry(108, 32, 200, 20);
  cbxFilterType->addItems({"AND検索 （文字列が全て含まれる行）", "OR検索   （文字列のいずれかが含まれる行）",
                           "NOT検索 （文字列が全て含まれない行）"});
  cbxExeFilter = new QCheckBox("ﾌｨﾙﾀﾘﾝｸﾞを行う", this);
  cbxExeFilter->setObjectName("cbxExeFilter");
  cbxExeFilter->setGeometry(316, 32, 95, 20);
  btnFilterOK = new QPushButton("OK", this);
  btnFilterOK->setObjectName("btnFilterOK");
  btnFilterOK->setGeometry(171, 58, 75, 24);
  btnFilterCan = new QPushButton("キャンセル", this);
  btnFilterCan->setObjectName("btnFilterCan");
  btnFilterCan->setGeometry(251, 58, 75, 24);
  btnFilterSave = new QPushButton("適用", this);
  btnFilterSave->setObjectName("btnFilterSave");
  btnFilterSave->setGeometry(331, 58, 75, 24);
  connect(btnFilterOK, &QPushButton::clicked, this, &TTfmFilterSet::btnFilterOKClick);
  connect(btnFilterCan, &QPushButton::clicked, this, &TTfmFilterSet::btnFilterCanClick);
  connect(btnFilterSave, &QPushButton::clicked, this, &TTfmFilterSet::btnFilterSaveClick);
  CenterInWorkArea(this);
}

void TTfmFilterSet::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TTfmFilterSet::closeEvent(QCloseEvent* e) {
  QDialog::closeEvent(e);
  owner_->UpdateModeTexts();
}

void TTfmFilterSet::FormShow() {
  edtFilterChr->setText(Q(owner_->st_.FFilterText));
  cbxFilterType->setCurrentIndex(owner_->st_.FFilterType);
  cbxExeFilter->setChecked(owner_->st_.FFilterOn);
  edtFilterChr->setFocus();
}

bool TTfmFilterSet::StoreFilter() {
  LogReadState& s = owner_->st_;
  const std::string typed = S(edtFilterChr->text());
  if (cbxExeFilter->isChecked() && typed.empty()) {
    ShowErrorMessage("フィルタリング文字列を入力してください");
    edtFilterChr->setFocus();
    return false;
  }
  if (typed.empty()) {
    s.FFilterText.clear();
    s.FFilterWords.clear();
  } else {
    s.FFilterWords = ParseFilterTerms(typed);
    if (s.FFilterWords.empty() && cbxExeFilter->isChecked()) {
      ShowErrorMessage("フィルタリング文字列が不正です");
      edtFilterChr->setFocus();
      return false;
    }
    s.FFilterText = typed;
  }
  const int item = cbxFilterType->currentIndex();
  s.FFilterType = item == 1 ? kFilterOr : item == 2 ? kFilterNot : kFilterAnd;
  s.FFilterOn = cbxExeFilter->isChecked();
  owner_->UpdateModeTexts();
  owner_->RefreshView(false);
  return true;
}

void TTfmFilterSet::btnFilterOKClick() {
  if (StoreFilter()) hide();
}

void TTfmFilterSet::btnFilterCanClick() {
  hide();
  owner_->UpdateModeTexts();
}

void TTfmFilterSet::btnFilterSaveClick() { StoreFilter(); }

// ---------------------------------------------------------------------------
// TfmLogRV

TfmLogRV::TfmLogRV(const QStringList& args, int isAdmin) {
  setObjectName("TfmLogRV");
  setWindowTitle(kTitle);
  KorvSetApplicationTitle(kTitle);
  resize(492, 519);
  QFont f(kDefaultListFont);
  f.setPixelSize(12);
  setFont(f);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  pnlMenu = new QWidget(central);
  pnlMenu->setObjectName("pnlMenu");
  pnlMenu->setFixedHeight(49);
  Label1 = new QLabel("ログの種類(&T)：", pnlMenu);
  Label1->setGeometry(8, 16, 100, 18);
  cbxLogList = new QComboBox(pnlMenu);
  cbxLogList->setObjectName("cbxLogList");
  cbxLogList->setGeometry(110, 14, 265, 22);
  SetBuddy(Label1, cbxLogList);
  lvLogContents = new QTreeWidget(central);
  lvLogContents->setObjectName("lvLogContents");
  lvLogContents->setColumnCount(2);
  lvLogContents->setHeaderLabels({"日時", "内容"});
  lvLogContents->setColumnWidth(0, 120);
  lvLogContents->setRootIsDecorated(false);
  lvLogContents->setUniformRowHeights(true);
  lvLogContents->setSelectionMode(QAbstractItemView::SingleSelection);
  lvLogContents->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvLogContents->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvLogContents->setContextMenuPolicy(Qt::CustomContextMenu);
  lvLogContents->header()->setSectionsClickable(true);
  layout->addWidget(pnlMenu);
  layout->addWidget(lvLogContents);
  setCentralWidget(central);
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  setStatusBar(StatusBar);
  tmShowUpdate = new QTimer(this);
  tmShowUpdate->setObjectName("tmShowUpdate");
  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName("OpenDialog1");
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setNameFilter("全てのファイル(*.*) (*)");
  BuildMenus();

  connect(cbxLogList, qOverload<int>(&QComboBox::activated), this, [this](int) { cbxLogListSelect(); });
  connect(tmShowUpdate, &QTimer::timeout, this, &TfmLogRV::tmShowUpdateTimer);
  connect(lvLogContents->header(), &QHeaderView::sectionClicked, this, &TfmLogRV::lvLogContentsColumnClick);
  connect(lvLogContents, &QTreeWidget::itemDoubleClicked, this, [this] { mnuDetailClick(); });
  connect(lvLogContents, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenu1->popup(lvLogContents->viewport()->mapToGlobal(p)); });

  StartProgram = [](const std::vector<std::string>& argv) { return KorvStartDetached(argv); };
  OpenAssociated = [](const std::string& path) { return KorvOpenDocument(path); };
  OpenWithChooser = [this](const std::string& path) { return KorvOpenWith(this, path); };
  ChooseOtherFile = [this]() -> std::string {
    OpenDialog1->selectFile(QString());
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return {};
    return S(OpenDialog1->selectedFiles().front());
  };

  FIsAdmin = isAdmin < 0 ? HasAdminRights() : isAdmin != 0;
  if (!FIsAdmin) return;

  const bool registryDebug = IsDebugMode();
  auto turnDebugOn = [&] {
    FDebugLogs.DebugMode = true;
    FLogKinds.DebugMode = true;
    debugMode_ = true;
    for (QAction* a : {mnuOpenFName, mnuOpenAp, mnuOpenEdit, N2, mnuSetFileRef, N4, RmnuOpenFName, RmnuOpenAp,
                       RmnuOpenEdit})
      a->setVisible(true);
  };
  bool argDebug = false;
  for (const QString& a : args)
    if (a == "-d") {
      argDebug = true;
      turnDebugOn();
    }
  if (!argDebug && registryDebug) turnDebugOn();
  st_.FDirectRef = debugMode_ ? mnuDirect->isChecked() : true;

  try {
    ReadLogKinds(FLogKinds);
    FDebugLogs.LogDir = FLogKinds.LogDir;
    FDebugLogs.InstallDir = FLogKinds.InstallDir;
    FDebugLogs.MdLogDir = FLogKinds.MdLogDir;
    FDebugLogs.MdInstallDir = FLogKinds.MdInstallDir;
    FDebugLogs.Fill();
  } catch (const std::exception&) {
  }
  if ((FDebugLogs.LogDir.empty() || FDebugLogs.InstallDir.empty()) &&
      (FDebugLogs.MdLogDir.empty() || FDebugLogs.MdInstallDir.empty())) {
    ShowErrorMessage("初期化に失敗しました");
    EndProgram(1);
    return;
  }
  for (const auto& kind : FLogKinds.Items()) {
    auto e = std::make_unique<Entry>();
    e->kind = Entry::Catalogue;
    e->log = kind.get();
    AddEntry(Q(kind->DispName), std::move(e));
  }
  auto& debugs = FDebugLogs.Items();
  for (int i = static_cast<int>(debugs.size()) - 1; i >= 0; --i) {
    const TDebugLog& d = *debugs[static_cast<size_t>(i)];
    bool covered = false;
    for (const auto& kind : FLogKinds.Items())
      covered = covered || (korv::text::EqualNoCase(d.FileName, kind->FileName) &&
                            (korv::text::EqualNoCase(d.LogDir, FLogKinds.LogDir) ||
                             korv::text::EqualNoCase(d.LogDir, FLogKinds.MdLogDir)));
    if (covered) FDebugLogs.Delete(i);
  }
  for (const auto& d : FDebugLogs.Items()) {
    auto e = std::make_unique<Entry>();
    e->kind = Entry::Debug;
    e->debug = d.get();
    AddEntry(Q(d->FileName), std::move(e));
  }
  if (debugMode_) {
    auto e = std::make_unique<Entry>();
    e->kind = Entry::Other;
    AddEntry(kOther, std::move(e));
  }
  SetTimerInterval(0);
  QMainWindow::layout()->activate();
  layout->activate();
  if (cbxLogList->count() > 0) {
    cbxLogList->setCurrentIndex(0);
    cbxLogListSelect();
  }
}

TfmLogRV::~TfmLogRV() {
  tmShowUpdate->stop();
  lvLogContents->clear();
  FFilterDlg.reset();
}

void TfmLogRV::BuildMenus() {
  auto act = [this](QMenu* menu, const char* name, const QString& caption) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    return a;
  };
  auto sep = [](QMenu* menu, const char* name) {
    QAction* a = menu->addSeparator();
    a->setObjectName(name);
    return a;
  };
  QMenu* mnuFile = menuBar()->addMenu("ファイル(&F)");
  mnuFile->setObjectName("mnuFile");
  mnuOpenFName = act(mnuFile, "mnuOpenFName", "ファイル名で開く(&O)");
  mnuOpenAp = act(mnuFile, "mnuOpenAp", "指定のアプリケーションで開く(&H)");
  mnuOpenEdit = act(mnuFile, "mnuOpenEdit", "標準のエディタで開く(&E)");
  N2 = sep(mnuFile, "N2");
  mnuClose = act(mnuFile, "mnuClose", "終了(&X)");
  QMenu* mnuShow = menuBar()->addMenu("表示(&V)");
  mnuShow->setObjectName("mnuShow");
  mnuAutoUpdate = act(mnuShow, "mnuAutoUpdate", kStart);
  QMenu* mnuInterval = mnuShow->addMenu("更新間隔(秒)");
  mnuInterval->setObjectName("mnuInterval");
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  const std::pair<const char*, const char*> intervals[] = {
      {"mnuManual", "手動更新"}, {"mnuInt5", "5"},     {"mnuInt10", "10"},   {"mnuInt30", "30"},
      {"mnuInt60", "60"},        {"mnuInt90", "90"},   {"mnuInt120", "120"}, {"mnuInt150", "150"},
      {"mnuInt180", "180"},      {"mnuInt210", "210"}, {"mnuInt240", "240"}, {"mnuInt270", "270"},
      {"mnuInt300", "300"}};
  for (const auto& [name, caption] : intervals) {
    QAction* a = act(mnuInterval, name, QString::fromUtf8(caption));
    a->setCheckable(true);
    group->addAction(a);
    intervalItems.push_back(a);
    const std::string n = name;
    if (n == "mnuInt150" || n == "mnuInt210" || n == "mnuInt270") a->setVisible(false);
    if (n == "mnuInt10") a->setChecked(true);
    connect(a, &QAction::triggered, this, [this, a] { SetInterval(a); });
  }
  mnuManual = intervalItems.front();
  N1 = sep(mnuShow, "N1");
  mnuDetail = act(mnuShow, "mnuDetail", "ログの詳細(&D)");
  mnuUpdate = act(mnuShow, "mnuUpdate", "最新の情報に更新");
  mnuUpdate->setShortcut(QKeySequence(Qt::Key_F5));
  QMenu* mnuSetting = menuBar()->addMenu("設定(&S)");
  mnuSetting->setObjectName("mnuSetting");
  QMenu* refMenu = mnuSetting->addMenu("ファイル参照方法設定(&O)");
  mnuSetFileRef = refMenu->menuAction();
  mnuSetFileRef->setObjectName("mnuSetFileRef");
  mnuDirect = act(refMenu, "mnuDirect", "直接参照(&D)");
  mnuDirect->setCheckable(true);
  mnuDirect->setChecked(true);
  mnuCopy = act(refMenu, "mnuCopy", "コピーして参照(&C)");
  mnuCopy->setCheckable(true);
  mnuFilter = act(mnuSetting, "mnuFilter", "フィルタリング表示条件設定(&F)");
  QMenu* help = menuBar()->addMenu("ヘルプ(&H)");
  mnuHelp = help->menuAction();
  mnuHelp->setObjectName("mnuHelp");
  mnuTopic = act(help, "mnuTopic", "トピックの検索(&S)");
  mnuHelp->setVisible(false);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  RmnuDetail = act(PopupMenu1, "RmnuDetail", "詳細");
  N4 = sep(PopupMenu1, "N4");
  RmnuOpenFName = act(PopupMenu1, "RmnuOpenFName", "ファイル名で開く");
  RmnuOpenAp = act(PopupMenu1, "RmnuOpenAp", "指定のアプリケーションで開く");
  RmnuOpenEdit = act(PopupMenu1, "RmnuOpenEdit", "標準のエディタで開く");

  for (QAction* a : {mnuOpenFName, mnuOpenAp, mnuOpenEdit, N2, mnuSetFileRef, N4, RmnuOpenFName, RmnuOpenAp,
                     RmnuOpenEdit})
    a->setVisible(false);
  EnableOpenCommands(false, false, false);

  connect(mnuOpenFName, &QAction::triggered, this, [this] { OpenLogFileExternally(0); });
  connect(RmnuOpenFName, &QAction::triggered, this, [this] { OpenLogFileExternally(0); });
  connect(mnuOpenEdit, &QAction::triggered, this, [this] { OpenLogFileExternally(1); });
  connect(RmnuOpenEdit, &QAction::triggered, this, [this] { OpenLogFileExternally(1); });
  connect(mnuOpenAp, &QAction::triggered, this, [this] { OpenLogFileExternally(2); });
  connect(RmnuOpenAp, &QAction::triggered, this, [this] { OpenLogFileExternally(2); });
  connect(mnuClose, &QAction::triggered, this, &TfmLogRV::mnuCloseClick);
  connect(mnuAutoUpdate, &QAction::triggered, this, &TfmLogRV::mnuAutoUpdateClick);
  connect(mnuDetail, &QAction::triggered, this, &TfmLogRV::mnuDetailClick);
  connect(RmnuDetail, &QAction::triggered, this, &TfmLogRV::mnuDetailClick);
  connect(mnuUpdate, &QAction::triggered, this, &TfmLogRV::TimerEvent);
  connect(mnuDirect, &QAction::triggered, this, &TfmLogRV::mnuDirectClick);
  connect(mnuCopy, &QAction::triggered, this, &TfmLogRV::mnuCopyClick);
  connect(mnuFilter, &QAction::triggered, this, &TfmLogRV::mnuFilterClick);
}

void TfmLogRV::AddEntry(const QString& text, std::unique_ptr<Entry> e) {
  cbxLogList->addItem(text, static_cast<int>(entries_.size()));
  entries_.push_back(std::move(e));
}

TfmLogRV::Entry* TfmLogRV::CurrentEntry() const {
  const int i = cbxLogList->currentIndex();
  if (i < 0) return nullptr;
  const int e = cbxLogList->itemData(i).toInt();
  return e >= 0 && e < static_cast<int>(entries_.size()) ? entries_[static_cast<size_t>(e)].get() : nullptr;
}

void TfmLogRV::EndProgram(int code) {
  ended_ = true;
  exitCode_ = code;
  tmShowUpdate->stop();
  // The caller ends the program; a running loop ends with the last window.
  QTimer::singleShot(0, this, [this] { close(); });
}

void TfmLogRV::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shown_) return;
  shown_ = true;
  CenterInWorkArea(this);
  FormShow();
}

void TfmLogRV::FormShow() {
  if (FIsAdmin) {
    cbxLogList->setFocus();
    return;
  }
  std::string product;
  if (ReadProductName(product) && !product.empty()) KorvSetApplicationTitle(Q(product));
  ShowErrorMessage(QString::fromUtf8(korv::gui::kNeedAdminText));
  EndProgram(1);
}

void TfmLogRV::closeEvent(QCloseEvent* e) {
  CloseLog();
  QMainWindow::closeEvent(e);
}

void TfmLogRV::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  if (FIsAdmin && !ended_ && shown_) TimerEvent();
}

void TfmLogRV::CloseLog() {
  FClosing = true;
  std::error_code ec;
  if (FileExists(st_.FCopyPath)) fs::remove(st_.FCopyPath, ec);
}

int TfmLogRV::VisibleRows() const {
  // From the list's own height: before the window first shows, the
  // viewport has not been laid out yet.
  const int h = lvLogContents->height() - 2 * lvLogContents->frameWidth() -
                (lvLogContents->header()->isHidden() ? 0 : lvLogContents->header()->sizeHint().height());
  return std::max(0, h / RowHeightOf(lvLogContents));
}

bool TfmLogRV::AutoUpdateRunning() const {
  return mnuAutoUpdate->text().compare(kStop, Qt::CaseInsensitive) == 0;
}

void TfmLogRV::SetTimerInterval(int ms) {
  timerInterval_ = ms;
  SetTimerEnabled(timerEnabled_);
}

void TfmLogRV::SetTimerEnabled(bool on) {
  timerEnabled_ = on;
  if (on && timerInterval_ > 0)
    tmShowUpdate->start(timerInterval_);
  else
    tmShowUpdate->stop();
}

void TfmLogRV::EnableOpenCommands(bool fileName, bool app, bool edit) {
  mnuOpenFName->setEnabled(fileName);
  RmnuOpenFName->setEnabled(fileName);
  mnuOpenAp->setEnabled(app);
  RmnuOpenAp->setEnabled(app);
  mnuOpenEdit->setEnabled(edit);
  RmnuOpenEdit->setEnabled(edit);
}

void TfmLogRV::ApplyListFont() {
  QFont f(Q(FListFont));
  f.setPixelSize(12);
  lvLogContents->setFont(f);
}

void TfmLogRV::FormPaths(const std::string& logDir, const std::string& fileName, const std::string& copyDir) {
  st_.FLogPath = logDir + "/" + fileName;
  std::string copyName = std::to_string(::getpid()) + fileName;
  copyName = fs::path(copyName).replace_extension(".txt").string();
  st_.FCopyPath = copyDir + "/" + copyName;
}

void TfmLogRV::cbxLogListSelect() {
  const QString text = cbxLogList->currentText();
  if (!text.isEmpty()) {
    OpenSelectedLog();
    FBaseCaption = QString("%1 - %2").arg(kTitle, cbxLogList->currentText());
    setWindowTitle(FBaseCaption);
    KorvSetApplicationTitle(FBaseCaption);
  }
  if (text.isEmpty() || text == kOther) {
    setWindowTitle(kTitle);
    KorvSetApplicationTitle(kTitle);
    mnuAutoUpdate->setEnabled(false);
    mnuAutoUpdate->setText(kStart);
    SetTimerInterval(0);
    mnuDetail->setEnabled(false);
    RmnuDetail->setEnabled(false);
  }
  UpdateModeTexts();
}

bool TfmLogRV::OpenSelectedLog() {
  lvLogContents->clear();
  std::error_code ec;
  if (FileExists(st_.FCopyPath) && fs::remove(st_.FCopyPath, ec)) {
    st_.FSizeKB = st_.FLineCount = st_.FShownRows = 0;
    FListFont = kDefaultListFont;
  }
  auto autoUpdateUsable = [this] { mnuAutoUpdate->setEnabled(!mnuManual->isChecked()); };
  bool ok = false;
  [&] {
    Entry* e = CurrentEntry();
    if (e == nullptr) {
      mnuAutoUpdate->setEnabled(false);
      mnuAutoUpdate->setText(kStart);
      SetTimerInterval(0);
      st_.FStatusText.clear();
      return;
    }
    auto prepare = [&](const std::string& logDir, const std::string& fileName, const std::string& copyDir,
                       const std::string& font) {
      FormPaths(logDir, fileName, copyDir);
      if (!FileExists(st_.FLogPath)) {
        st_.FStatusText = "選択されたログファイルはありません";
        return false;
      }
      if (!st_.FDirectRef && !CopyLogFile(st_.FLogPath, st_.FCopyPath)) {
        st_.FStatusText = "ファイルのコピーに失敗しました";
        return false;
      }
      autoUpdateUsable();
      FListFont = font;
      return true;
    };
    if (e->kind == Entry::Catalogue) {
      if (!prepare(e->log->LogDir, e->log->FileName, e->log->CopyDir, e->log->LogFontName)) return;
    } else if (e->kind == Entry::Debug || e->kind == Entry::Chosen) {
      const TDebugLog* d = e->kind == Entry::Debug ? e->debug : e->owned.get();
      if (!prepare(d->LogDir, d->FileName, d->CopyDir, kDefaultListFont)) return;
    } else {
      const std::string chosen = ChooseOtherFile();
      if (chosen.empty()) {
        mnuAutoUpdate->setEnabled(false);
        mnuAutoUpdate->setText(kStart);
        SetTimerInterval(0);
        st_.FStatusText.clear();
        return;
      }
      if (!FileExists(chosen)) {
        setWindowTitle(kTitle);
        KorvSetApplicationTitle(kTitle);
        ShowErrorMessage("選択されたファイルは存在しません");
        st_.FStatusText.clear();
        return;
      }
      if (!IsAllowedDrive(chosen)) {
        setWindowTitle(kTitle);
        KorvSetApplicationTitle(kTitle);
        ShowErrorMessage("FD/CD-ROM のファイルは参照できません");
        st_.FStatusText.clear();
        return;
      }
      auto rec = std::make_unique<TDebugLog>();
      const size_t slash = chosen.rfind('/');
      rec->FileName = chosen.substr(slash + 1);
      rec->LogDir = chosen.substr(0, slash + 1);
      rec->CopyDir = !FLogKinds.InstallDir.empty() ? FLogKinds.InstallDir + "/temp" : FLogKinds.MdInstallDir + "/Temp";
      for (int i = 0; i < cbxLogList->count(); ++i) {
        const Entry* other = entries_[static_cast<size_t>(cbxLogList->itemData(i).toInt())].get();
        const TDebugLog* d = other->kind == Entry::Debug ? other->debug : other->owned.get();
        std::string name, dir;
        if (other->kind == Entry::Catalogue) {
          name = other->log->FileName;
          dir = other->log->LogDir;
        } else if (d != nullptr) {
          name = d->FileName;
          dir = d->LogDir;
        } else {
          continue;
        }
        if (korv::text::EqualNoCase(name, rec->FileName) && korv::text::EqualNoCase(dir, rec->LogDir)) {
          cbxLogList->setCurrentIndex(i);
          cbxLogListSelect();
          ok = true;
          return;
        }
      }
      st_.FLogPath = chosen;
      std::string copyName = fs::path(std::to_string(::getpid()) + rec->FileName).replace_extension(".txt").string();
      st_.FCopyPath = rec->CopyDir + "/" + copyName;
      if (!st_.FDirectRef && !CopyLogFile(st_.FLogPath, st_.FCopyPath)) {
        st_.FStatusText = "ファイルのコピーに失敗しました";
        return;
      }
      const QString text = Q(rec->FileName);
      auto entry = std::make_unique<Entry>();
      entry->kind = Entry::Chosen;
      entry->owned = std::move(rec);
      AddEntry(text, std::move(entry));
      cbxLogList->setCurrentIndex(cbxLogList->count() - 1);
      autoUpdateUsable();
      FListFont = kDefaultListFont;
    }
    st_.FLastLineNo = 0;
    st_.FLastLine.clear();
    ok = RefreshView(true);
  }();
  if (!ok) {
    EnableOpenCommands(false, false, false);
    mnuAutoUpdate->setEnabled(false);
    mnuAutoUpdate->setText(kStart);
    SetTimerInterval(0);
  }
  const bool lines = lvLogContents->topLevelItemCount() > 0;
  mnuDetail->setEnabled(lines);
  RmnuDetail->setEnabled(lines);
  UpdateModeTexts();
  return ok;
}

bool TfmLogRV::RefreshView(bool force) {
  bool ok = false;
  if (cbxLogList->currentIndex() < 0 || cbxLogList->currentText() == kOther) {
    st_.FStatusText.clear();
    mnuAutoUpdate->setEnabled(false);
    mnuAutoUpdate->setText(kStart);
    SetTimerInterval(0);
  } else {
    const int rows = VisibleRows();
    TKorvWaitCursor wait;
    TreeLines lines(lvLogContents, RowHeightOf(lvLogContents));
    const LogReadResult r = ReadLogInto(st_, force, rows, lines);
    ok = r == LogReadResult::Shown || r == LogReadResult::Unchanged;
  }
  if (!ok && !force) lvLogContents->clear();
  if (ok) {
    if (st_.FDirectRef && !FLogKinds.DebugMode)
      EnableOpenCommands(false, false, false);
    else
      EnableOpenCommands(true, true, !FLogKinds.ShowProgramName.empty());
    mnuAutoUpdate->setEnabled(!mnuManual->isChecked());
    ApplyListFont();
  } else if (!FClosing) {
    st_.ResetAfterFailure();
    FListFont = kDefaultListFont;
    ApplyListFont();
    EnableOpenCommands(false, false, false);
  }
  if (!FClosing) {
    korv::forms::FitColumns(lvLogContents);
    const bool lines = lvLogContents->topLevelItemCount() > 0;
    mnuDetail->setEnabled(lines);
    RmnuDetail->setEnabled(lines);
  }
  UpdateModeTexts();
  return ok;
}

void TfmLogRV::TimerEvent() {
  const bool was = timerEnabled_;
  if (was) SetTimerEnabled(false);
  if (VisibleRows() != 0) {
    RefreshView(false);
    if (!FHintShown) {
      StatusBar->showMessage("ログを選択して、[表示]メニューより自動更新表示を開始してください");
      FHintShown = true;
    }
  } else {
    st_.FShownRows = 0;
  }
  if (was) SetTimerEnabled(true);
}

void TfmLogRV::tmShowUpdateTimer() {
  SetTimerEnabled(false);
  RefreshView(false);
  SetTimerEnabled(true);
}

void TfmLogRV::mnuAutoUpdateClick() {
  if (mnuAutoUpdate->text() == kStart) {
    mnuAutoUpdate->setText(kStop);
    SetTimerInterval(FInterval * 1000);
  } else {
    mnuAutoUpdate->setText(kStart);
    SetTimerInterval(0);
  }
  UpdateModeTexts();
}

void TfmLogRV::SetInterval(QAction* item) {
  const bool manual = item == mnuManual;
  if (AutoUpdateRunning()) {
    if (manual) {
      mnuAutoUpdate->setText(kStart);
      mnuAutoUpdate->setEnabled(false);
      FInterval = 0;
      SetTimerInterval(0);
      UpdateModeTexts();
    } else {
      FInterval = item->text().toInt();
      SetTimerInterval(FInterval * 1000);
    }
  } else if (manual) {
    UpdateModeTexts();
    mnuAutoUpdate->setEnabled(false);
    FInterval = 0;
  } else {
    if (!mnuAutoUpdate->isEnabled()) mnuAutoUpdate->setEnabled(true);
    FInterval = item->text().toInt();
  }
  for (QAction* a : intervalItems) a->setChecked(a == item);
}

void TfmLogRV::mnuDirectClick() { ChooseReference(true); }
void TfmLogRV::mnuCopyClick() { ChooseReference(false); }

void TfmLogRV::ChooseReference(bool direct) {
  st_.FDirectRef = direct;
  const bool was = timerEnabled_;
  if (was) SetTimerEnabled(false);
  // Qt has toggled the checkable item already: what counts is which of the
  // two was checked before.
  const bool changed = directChecked_ != direct;
  directChecked_ = direct;
  mnuDirect->setChecked(direct);
  mnuCopy->setChecked(!direct);
  if (changed) {
    st_.FSizeKB = st_.FLineCount = st_.FShownRows = 0;
    FListFont = kDefaultListFont;
    std::error_code ec;
    if (direct && FileExists(st_.FCopyPath)) fs::remove(st_.FCopyPath, ec);
    st_.FLastLineNo = 0;
    st_.FLastLine.clear();
    RefreshView(false);
  }
  if (was) SetTimerEnabled(true);
}

void TfmLogRV::mnuDetailClick() {
  QTreeWidgetItem* item = lvLogContents->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  TfmLogDetail detail(this, lvLogContents->font().family());
  detail.FDateText = item->text(0);
  detail.FDetailText = item->text(1);
  detail.exec();
}

void TfmLogRV::mnuFilterClick() {
  if (!FFilterDlg) FFilterDlg = std::make_unique<TTfmFilterSet>(this);
  FFilterDlg->show();
  FFilterDlg->raise();
}

void TfmLogRV::mnuCloseClick() {
  CloseLog();
  close();
}

void TfmLogRV::lvLogContentsColumnClick(int column) {
  FSortAscending = column == FSortColumn ? !FSortAscending : true;
  lvLogContents->setUpdatesEnabled(false);
  SortByColumn(column);
  lvLogContents->setUpdatesEnabled(true);
}

void TfmLogRV::SortByColumn(int column) {
  if (column >= 0) FSortColumn = column;
  std::vector<QTreeWidgetItem*> items;
  while (lvLogContents->topLevelItemCount() > 0) items.push_back(lvLogContents->takeTopLevelItem(0));
  const int c = FSortColumn;
  const bool asc = FSortAscending;
  std::stable_sort(items.begin(), items.end(), [c, asc](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int r = QString::localeAwareCompare(a->text(c), b->text(c));
    return asc ? r < 0 : r > 0;
  });
  for (QTreeWidgetItem* i : items) lvLogContents->addTopLevelItem(i);
}

bool TfmLogRV::GetFileStats(const std::string& path, int& sizeKB, int& lineCount) {
  return MeasureLogFile(path, sizeKB, lineCount);
}

bool TfmLogRV::IsAllowedDrive(const std::string& path, const std::string& mountInfoPath, const std::string& sysRoot) {
  std::ifstream in(mountInfoPath);
  if (!in) return true;
  std::stringstream text;
  text << in.rdbuf();
  std::error_code ec;
  std::string at = fs::weakly_canonical(fs::path(path), ec).string();
  if (ec || at.empty()) at = path;
  // The mount holding the file: the longest mount point above it, the one on top.
  const korv::drives::MountEntry* holder = nullptr;
  for (const auto& m : korv::drives::ParseMountInfo(text.str())) {
    const std::string& mp = m.mountPoint;
    const bool above = mp == "/" || at == mp || (at.size() > mp.size() && at.compare(0, mp.size(), mp) == 0 &&
                                                 at[mp.size()] == '/');
    if (above && (!holder || mp.size() >= holder->mountPoint.size())) holder = &m;
  }
  if (!holder) return true;
  const int type = korv::drives::MountDriveType(*holder, sysRoot);
  return type != kDriveRemovable && type != kDriveCdrom;
}

std::string TfmLogRV::ShortenStatusText(const std::string& text) { return korv::logview::ShortenStatusText(text); }

bool TfmLogRV::OpenLogFileExternally(int way) {
  if (!FileExists(st_.FLogPath)) {
    ShowErrorMessage("オープンするファイルがありません");
    return false;
  }
  std::string file = st_.FLogPath;
  if (!directChecked_) {
    if (!CopyLogFile(st_.FLogPath, st_.FCopyPath)) {
      ShowErrorMessage("ファイルコピーに失敗したため\nファイルオープンできません");
      return false;
    }
    file = st_.FCopyPath;
  }
  bool started = false;
  switch (way) {
    case 0:
      if (!OpenAssociated(file)) OpenLogFileExternally(2);
      return true;
    case 1:
      // The shared rule: the stored default "notepad.exe" means the desktop's opener.
      started = !FLogKinds.ShowProgramName.empty() &&
                OpenWithShowProgram(FLogKinds.ShowProgramName, file, StartProgram, OpenAssociated);
      break;
    case 2:
      started = OpenWithChooser(file);
      break;
    default:
      break;
  }
  if (!started) ShowErrorMessage("ファイルオープンに失敗しました");
  return started;
}

void TfmLogRV::UpdateModeTexts() {
  const ModeTexts t = MakeModeTexts(AutoUpdateRunning(), st_.FFilterOn, st_.FStatusText, S(FBaseCaption));
  setWindowTitle(Q(t.caption));
  StatusBar->showMessage(Q(t.statusBar));
}

bool TfmLogRV::IsDebugMode() {
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + std::string(kKorvRootKey) + "\\Setting\\Other", key) !=
      korv::reg::Status::Ok)
    return false;
  uint32_t v = 0;
  if (key->GetDword("$livelogviewDbgMode", v) != korv::reg::Status::Ok) v = 0;
  return static_cast<int32_t>(v) > 0;
}

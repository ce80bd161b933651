/*
 * Runs the list window over a file of fixed-size mail status records. FormCreate settles the user,
 * settings, dialogs and notice threads; a timer then does the first load and starts the threads.
 * Commands change records through the mail status library, queue notices in m_SendQue and signal
 * the threads. Incoming notices wait in m_RecvQue until Sink calls DoUpdEchRecord on the window's
 * thread. Both refreshes test records with DoCheckShowRecord and draw rows with SetItemTexts,
 * under the lock from TakeLock. Closing flags the sink before it stops the threads.
 */
#include "korv/mailconfview/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <mutex>

#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/forms/columns.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/gui/frame.h"
#include "korv/mailconfvw/filter.h"
#include "korv/path.h"
#include "korv/sysroot.h"
#include "korvdat.h"
#include "mdnlib.h"

namespace korv::mailconfview {

namespace fs = std::filesystem;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
const QString kMemoTitle = QStringLiteral("備考");
// Passed to the update mutex as its waiting time: 60,000 ms is one minute.
constexpr int kLockWaitMs = 60000;

// Puts the separator between the lines but not before the first: "a" and "b" with ":" give "a:b",
// and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& lines, const char* sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? sep : "") + lines[i];
  return out;
}
}  // namespace

// Compares the texts shown in the sorted column, not the values in the record, so the order
// follows what ColumnText wrote. An item that is not in a tree is compared by column 0.
bool TRowItem::operator<(const QTreeWidgetItem& other) const {
  const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
  return QString::localeAwareCompare(text(c), other.text(c)) < 0;
}

// The notice threads reach the window here: each call runs on the window's
// thread and returns when it has run there (or the window is closing).
class TfmMain::Sink : public mcv::IMailVwSink {
 public:
  explicit Sink(TfmMain& w) : w_(w) {}
  // Written by the window and read by the notice threads, hence atomic. Once true, no new call is
  // passed on and a thread waiting in Run gives up within about 100 ms.
  std::atomic<bool> closing{false};
  void DoUpdEchRecord() override { Run([this] { w_.DoUpdEchRecord(); }); }
  void DoUpdAllRecord() override { Run([this] { w_.DoUpdAllRecord(false); }); }
  // Shows the reason, closes the window and ends the event loop with 1 for a failure or 0
  // otherwise. The text is captured by value, because the queued call may still exist after the
  // calling thread has stopped waiting.
  void EndProcess(bool failed, const std::string& text) override {
    if (closing) return;
    Run([this, failed, text] {
      if (failed && !text.empty()) ShowErrorMessage(Q(text));
      w_.close();
      QCoreApplication::exit(failed ? 1 : 0);
    });
  }

 private:
  void Run(std::function<void()> fn) {
    if (closing) return;
    // On the window's own thread the call runs directly. Queuing it and waiting would block the
    // very thread that has to run it.
    if (QThread::currentThread() == w_.thread()) {
      fn();
      return;
    }
    // Mutex, condition and flag are shared by the waiting thread and the queued call. Either may
    // finish last: on closing, the waiter leaves while the call can still sit in the event queue,
    // so locals of the waiter would not live long enough.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        &w_,
        [this, fn, state, done] {
          // The flag is set even when the call itself is skipped on closing, so the waiter is
          // released in both cases.
          if (!closing) fn();
          std::lock_guard<std::mutex> g(state->first);
          *done = true;
          state->second.notify_all();
        },
        Qt::QueuedConnection);
    // Wakes every 100 ms to look at closing again. Closing does not notify the condition, so a
    // plain wait could last for ever if the window's thread no longer handles events.
    std::unique_lock<std::mutex> g(state->first);
    while (!*done && !closing) state->second.wait_for(g, std::chrono::milliseconds(100));
  }
  TfmMain& w_;
};

// ------------------------------------------------------------------ window

TfmMain::TfmMain() {
  setObjectName("fmMain");
  setWindowTitle(QStringLiteral("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ"));
  BuildControls();
  BuildMenus();
  resize(832, 453 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
  sink_ = std::make_unique<Sink>(*this);
}

// Closing is set first so that a thread waiting in Sink::Run lets go before Stop is called. This
// also covers a failed start, for which CloseSequence returns without doing anything.
TfmMain::~TfmMain() {
  sink_->closing = true;
  if (Threads) Threads->Stop();
}

// Creates the widgets and their connections but does not start the timers. Visibility, columns,
// font and colours are left to ApplyDispSetting, which needs the user's settings.
void TfmMain::BuildControls() {
  central = new QWidget(this);
  setCentralWidget(central);
  hline = new QFrame(central);
  hline->setFrameShape(QFrame::HLine);
  hline->setFrameShadow(QFrame::Sunken);
  pnlFilter = new QFrame(central);
  pnlFilter->setObjectName("pnlFilter");
  lbFilter = new QLabel(QStringLiteral("簡易検索表示："), pnlFilter);
  cbxFilter = new QComboBox(pnlFilter);
  cbxFilter->setObjectName("cbxFilter");
  cbxFilter->setMinimumWidth(245);
  auto* filter = new QVBoxLayout(pnlFilter);
  filter->setContentsMargins(6, 2, 6, 2);
  filter->setSpacing(2);
  filter->addWidget(lbFilter);
  filter->addWidget(cbxFilter);
  // The position of an entry is the quick filter's number, 0 to 7. It is stored in
  // WinLightFilIndex, passed to CheckShowRecord and used as the index into quickMain and quickPop,
  // so the order here must match the menu captions.
  for (const char* t : {"全て のﾒｯｾｰｼﾞを表示", "未開封 のﾒｯｾｰｼﾞを表示", "開封済 のﾒｯｾｰｼﾞを表示", "送信中 のﾒｯｾｰｼﾞを表示",
                        "再送中 のﾒｯｾｰｼﾞを表示", "送信エラー のﾒｯｾｰｼﾞを表示", "配送エラー のﾒｯｾｰｼﾞを表示",
                        "送信済 のﾒｯｾｰｼﾞを表示"})
    cbxFilter->addItem(QString::fromUtf8(t));
  // The activated signal comes from a choice by the user and not from setCurrentIndex. FormCreate
  // and QuickFilterChosen can therefore set the entry without starting a reload.
  connect(cbxFilter, &QComboBox::activated, this, [this] { cbxFilterChange(); });
  vline = new QFrame(central);
  vline->setFrameShape(QFrame::VLine);
  vline->setFrameShadow(QFrame::Sunken);
  pnlButton = new QFrame(central);
  pnlButton->setObjectName("pnlButton");
  auto* buttons = new QHBoxLayout(pnlButton);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(1);
  // Adds a button at the right end of the panel, so the order of the calls is the order on screen.
  // The button is hidden or shown later by LayoutButtons.
  auto tool = [this, buttons](const char* name, const QString& hint, QStyle::StandardPixmap pic) {
    auto* b = new QToolButton(pnlButton);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setIcon(style()->standardIcon(pic));
    b->setIconSize(QSize(32, 32));
    b->setMinimumSize(49, 45);
    buttons->addWidget(b);
    return b;
  };
  btnFilterExecute = tool("btnFilterExecute", QStringLiteral("検索実行"), QStyle::SP_FileDialogContentsView);
  btnFilterRelease = tool("btnFilterRelease", QStringLiteral("検索解除"), QStyle::SP_DialogResetButton);
  btnDispSetting = tool("btnDispSetting", QStringLiteral("表示設定"), QStyle::SP_DesktopIcon);
  btnFilterSetting = tool("btnFilterSetting", QStringLiteral("検索表示設定"), QStyle::SP_FileDialogDetailedView);
  btnDelete = tool("btnDelete", QStringLiteral("選択されたﾒｯｾｰｼﾞを削除"), QStyle::SP_TrashIcon);
  btnOpenApp = tool("btnOpenApp", QStringLiteral("指定のｱﾌﾟﾘｹｰｼｮﾝで開く(ｶﾝﾏ区切り)"), QStyle::SP_DirOpenIcon);
  btnSave = tool("btnSave", QStringLiteral("名前をつけて保存(ｶﾝﾏ区切り)"), QStyle::SP_DialogSaveButton);
  btnPrint = tool("btnPrint", QStringLiteral("印刷"), QStyle::SP_FileIcon);
  btnMemo = tool("btnMemo", QStringLiteral("ﾒﾓ帳を開き備考欄に設定"), QStyle::SP_FileDialogInfoView);
  connect(btnFilterExecute, &QToolButton::clicked, this, [this] { FilterExecute(); });
  connect(btnFilterRelease, &QToolButton::clicked, this, [this] { FilterRelease(); });
  connect(btnDispSetting, &QToolButton::clicked, this, [this] { Act("mnuSDispSetting")->trigger(); });
  connect(btnFilterSetting, &QToolButton::clicked, this, [this] { Act("mnuSFilterSetting")->trigger(); });
  connect(btnDelete, &QToolButton::clicked, this, [this] { mnuSDelSelClick(); });
  connect(btnMemo, &QToolButton::clicked, this, [this] { btnMemoClick(); });
  // The button stays enabled, so the conditions that UpdateMenus applies to the menu entry are
  // tested here at the click: a records file and at least one row.
  connect(btnOpenApp, &QToolButton::clicked, this, [this] {
    if (m_MngInfo.RecordsFileExists() && RowCount() > 0) OpenCommand(0, 0);
  });
  connect(btnSave, &QToolButton::clicked, this, [this] {
    if (m_MngInfo.RecordsFileExists() && RowCount() > 0) SaveAsCommand(0);
  });
  lvMain = new QTreeWidget(central);
  lvMain->setObjectName("lvMain");
  // The panels above the list, the list below: shown or hidden by the
  // display settings, the layout closes the gaps.
  auto* panels = new QHBoxLayout;
  panels->setContentsMargins(0, 2, 0, 2);
  panels->addWidget(pnlFilter);
  panels->addWidget(vline);
  panels->addWidget(pnlButton);
  panels->addStretch(1);
  auto* page = new QVBoxLayout(central);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addWidget(hline);
  page->addLayout(panels);
  page->addWidget(lvMain, 1);
  lvMain->setRootIsDecorated(false);
  lvMain->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvMain->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvMain->setUniformRowHeights(true);
  lvMain->setContextMenuPolicy(Qt::CustomContextMenu);
  lvMain->header()->setSectionsClickable(true);
  lvMain->header()->setSortIndicatorShown(false);
  // Sorting is done by hand in lvMainColumnClick. The tree's own sorting stays off, so rows
  // inserted by a refresh keep the place where they are put.
  connect(lvMain->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvMainColumnClick(c); });
  connect(lvMain, &QTreeWidget::itemDoubleClicked, this, [this] { btnMemoClick(); });
  // The pop-up entries copy their state from the main menu's actions, so these are brought up to
  // date before the menu opens.
  connect(lvMain, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    UpdateMenus();
    popup->popup(lvMain->viewport()->mapToGlobal(p));
  });
  lbStatus = new QLabel(this);
  lbStatus->setObjectName("lbStatus");
  statusBar()->addWidget(lbStatus, 1);
  pbProgress = new QProgressBar(this);
  pbProgress->setFixedWidth(188);
  pbProgress->setTextVisible(false);
  pbProgress->setRange(0, 0);
  // A range of 0 to 0 makes a Qt progress bar show a running busy display. The maximum is
  // therefore at least 1, here and wherever the range is set later.
  pbProgress->setMaximum(1);
  pbProgress->setValue(0);
  statusBar()->addPermanentWidget(pbProgress);
  Timer = new QTimer(this);
  TimerDayChk = new QTimer(this);
  TimerDbgDel = new QTimer(this);
  TimerDbgConf = new QTimer(this);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  connect(TimerDayChk, &QTimer::timeout, this, [this] { TimerDayChkTimer(); });
  connect(TimerDbgDel, &QTimer::timeout, this, [this] { TimerDbgDelTimer(); });
  connect(TimerDbgConf, &QTimer::timeout, this, [this] { TimerDbgConfTimer(); });
}

// Fills the menu bar and the pop-up menu together. The pop-up entries mirror the main actions, so
// code elsewhere changes the main action and the twin follows.
void TfmMain::BuildMenus() {
  popup = new QMenu(this);
  popup->setObjectName("pmMain");
  // A main-menu item and its pop-up twin: one handler, one state.
  auto item = [this](QMenu* m, const std::string& name, const QString& caption, std::function<void()> fn,
                     QMenu* pm = nullptr, const QString& popCaption = {}) {
    QAction* a = m->addAction(caption);
    a->setObjectName(Q(name));
    // Act looks names up here with at(), which throws for an unknown name. A renamed entry must be
    // changed in each place that asks for it.
    Actions[name] = a;
    connect(a, &QAction::triggered, this, [fn] { fn(); });
    if (pm) {
      QAction* t = pm->addAction(popCaption);
      t->setObjectName(Q(name) + "_pop");
      t->setCheckable(a->isCheckable());
      connect(t, &QAction::triggered, this, [fn] { fn(); });
      // Copies the state whenever the main action changes. Checkable is set before checked,
      // because an action that is not checkable ignores setChecked.
      connect(a, &QAction::changed, t, [a, t] {
        t->setEnabled(a->isEnabled());
        t->setVisible(a->isVisible());
        t->setCheckable(a->isCheckable());
        t->setChecked(a->isChecked());
      });
    }
    return a;
  };
  QMenu* mFile = menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
  QMenu* mEdit = menuBar()->addMenu(QStringLiteral("編集(&E)"));
  QMenu* mView = menuBar()->addMenu(QStringLiteral("表示(&V)"));
  QMenu* mSet = menuBar()->addMenu(QStringLiteral("設定(&S)"));
  QMenu* mTool = menuBar()->addMenu(QStringLiteral("ﾂｰﾙ(&T)"));
  // The states are worked out when a menu opens, not when the selection changes. The settings menu
  // is left out because UpdateMenus decides nothing about its entries.
  for (QMenu* m : {mFile, mEdit, mView, mTool}) connect(m, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });

  // The pop-up menu in its own order.
  QMenu* p = popup;
  // One call adds an entry to both menus, so moving a line moves the entry in the main menu and in
  // the pop-up menu alike.
  item(mView, "mnuSDetail", QStringLiteral("詳細(&D)"), [this] { mnuSDetailClick(); }, p, QStringLiteral("詳細"));
  item(mEdit, "mnuSUpdConf", QStringLiteral("開封済に変更(&C)"), [this] { mnuSUpdConfClick(); }, p,
       QStringLiteral("開封済に変更"));
  item(mView, "mnuSUpdateEach", QStringLiteral("選択されたﾒｯｾｰｼﾞの情報を更新(&U)"), [this] { UpdRecd(); }, p,
       QStringLiteral("選択されたﾒｯｾｰｼﾞの情報を更新"));
  item(mTool, "mnuSMemo", QStringLiteral("ﾒﾓ設定"), [this] { btnMemoClick(); }, p, QStringLiteral("ﾒﾓ設定"));
  item(mTool, "mnuSReMail", QStringLiteral("ﾒｰﾙ再送(&M)"), [this] { mnuSReMailClick(); }, p, QStringLiteral("ﾒｰﾙ再送"));
  item(mTool, "mnuSShowErrMail", QStringLiteral("ｴﾗｰﾒｰﾙを表示(&E)"), [this] { mnuSShowErrMailClick(); }, p,
       QStringLiteral("ｴﾗｰﾒｰﾙを表示"));
  p->addSeparator();
  QAction* del = item(mEdit, "mnuSDelSel", QStringLiteral("選択されたﾒｯｾｰｼﾞを削除"), [this] { mnuSDelSelClick(); }, p,
                      QStringLiteral("選択されたﾒｯｾｰｼﾞを削除"));
  // The key works only while the list or a child of it has the focus, which is why the action is
  // also added to lvMain. Delete pressed in another control does not remove records.
  del->setShortcut(QKeySequence::Delete);
  del->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  lvMain->addAction(del);
  QMenu* mBefore = mEdit->addMenu(QStringLiteral("選択されたﾒｯｾｰｼﾞ以前のﾒｯｾｰｼﾞを削除(&T)"));
  QMenu* pBefore = p->addMenu(QStringLiteral("選択されたﾒｯｾｰｼﾞ以前のﾒｯｾｰｼﾞを削除"));
  Actions["mnuSDelBefore"] = mBefore->menuAction();
  // Submenus are not made by the item helper, so their enabled state is carried to the pop-up twin
  // by a connection of their own. The other submenu pairs below do the same.
  connect(mBefore->menuAction(), &QAction::changed, pBefore,
          [mBefore, pBefore] { pBefore->menuAction()->setEnabled(mBefore->menuAction()->isEnabled()); });
  item(mBefore, "mnuSDelSend", QStringLiteral("送信日時で削除(&S)"), [this] { mnuSDelSendClick(true); }, pBefore,
       QStringLiteral("送信日時で削除"));
  item(mBefore, "mnuSDelConf", QStringLiteral("開封日時で削除(&C)"), [this] { mnuSDelSendClick(false); }, pBefore,
       QStringLiteral("開封日時で削除(&C)"));
  item(mEdit, "mnuSDelTerm", QStringLiteral("期日指定で削除(&U)"), [this] { mnuSDelTermClick(); }, p,
       QStringLiteral("期日指定で削除"));
  item(mEdit, "mnuSDelAll", QStringLiteral("全て削除(&A)"), [this] { mnuSDelAllClick(); }, p, QStringLiteral("全て削除"));
  QAction* all = item(mEdit, "mnuSSelAll", QStringLiteral("全て選択"), [this] { lvMain->selectAll(); }, p,
                      QStringLiteral("全て選択"));
  all->setShortcut(QKeySequence::SelectAll);
  item(mEdit, "mnuSDelMemo", QStringLiteral("選択されたﾒｯｾｰｼﾞのﾒﾓを削除(&S)"), [this] { mnuSDelMemoClick(); }, p,
       QStringLiteral("選択されたﾒｯｾｰｼﾞのﾒﾓを削除"));
  item(mEdit, "mnuSDelMemoAll", QStringLiteral("全てのﾒｯｾｰｼﾞのﾒﾓを削除(&M)"), [this] { mnuSDelMemoAllClick(); }, p,
       QStringLiteral("全てのﾒｯｾｰｼﾞのﾒﾓを削除"));
  p->addSeparator();
  QMenu* mQuick = mView->addMenu(QStringLiteral("簡易検索表示(&Z)"));
  QMenu* pQuick = p->addMenu(QStringLiteral("簡易検索表示"));
  Actions["mnuSZShow"] = mQuick->menuAction();
  // Registered separately because it has no link to the main submenu. Code that locks the quick
  // filter during a search has to set this one too.
  Actions["mnuPShow"] = pQuick->menuAction();
  const char* mainCaps[] = {"全て(&L)", "未開封(&N)", "開封済(&O)", "送信中(&U)", "再送中(&R)", "送信ｴﾗｰ(&E)", "配送ｴﾗｰ(&D)", "送信済(&Z)"};
  const char* popCaps[] = {"全て", "未開封", "開封済", "送信中", "再送中", "送信エラー", "配送エラー", "送信済"};
  const char* names[] = {"ShowAll", "ShowUnconf", "ShowConf", "ShowSending", "ShowReSending", "ShowSendErr", "ShowDelvErr", "ShowSent"};
  for (int i = 0; i < 8; ++i) {
    quickMain[i] = mQuick->addAction(QString::fromUtf8(mainCaps[i]));
    quickMain[i]->setObjectName(QStringLiteral("mnuSZ") + names[i]);
    quickPop[i] = pQuick->addAction(QString::fromUtf8(popCaps[i]));
    quickPop[i]->setObjectName(QStringLiteral("mnuP") + names[i]);
    for (QAction* a : {quickMain[i], quickPop[i]}) {
      a->setCheckable(true);
      // The number is captured by value and equals the combo box position, so entry 3 in either
      // menu chooses the same filter as the fourth line of the box.
      connect(a, &QAction::triggered, this, [this, i] { QuickFilterChosen(i); });
    }
  }
  QMenu* mSearch = mView->addMenu(QStringLiteral("検索表示(&Y)"));
  QMenu* pSearch = p->addMenu(QStringLiteral("検索表示"));
  QAction* rel = item(mSearch, "mnuSDoFilterR", QStringLiteral("解除(&R)"), [this] { FilterRelease(); }, pSearch,
                      QStringLiteral("解除"));
  QAction* exe = item(mSearch, "mnuSDoFilterE", QStringLiteral("実行(&E)"), [this] { FilterExecute(); }, pSearch,
                      QStringLiteral("実行"));
  // Set after the entries were made. The change signal makes the pop-up twins checkable as well.
  rel->setCheckable(true);
  exe->setCheckable(true);
  QAction* max = item(mView, "mnuSShowMax", QStringLiteral("常に最大化で表示(&M)"), [this] {
    QAction* a = Act("mnuSShowMax");
    if (a->isChecked()) showMaximized();
  }, p, QStringLiteral("常に最大化で表示"));
  max->setCheckable(true);
  QAction* f5 = item(mView, "mnuSUpdate", QStringLiteral("最新の情報に更新"), [this] { DoUpdAllRecord(true); }, p,
                     QStringLiteral("最新の情報に更新"));
  f5->setShortcut(Qt::Key_F5);
  p->addSeparator();
  // ApplyDispSetting takes the widths from the column entries. Without the copy below, a column
  // the user dragged wider would jump back when the dialog's changes are applied.
  item(mSet, "mnuSDispSetting", QStringLiteral("表示設定(&L)"), [this] {
    if (!fmDispSetting) return;
    // The list's widths go back into the column entries first.
    for (int i = 0; i < lvMain->columnCount(); ++i)
      for (auto& c : m_User.DispSetting->Columns)
        if (Q(c->Title) == ColumnTitle(i)) c->Width = lvMain->columnWidth(i);
    fmDispSetting->show();
    fmDispSetting->raise();
  }, p, QStringLiteral("表示設定"));
  item(mSet, "mnuSFilterSetting", QStringLiteral("検索表示設定(&F)"), [this] {
    // The menus are built in the constructor but the dialogs only in FormCreate, so an entry can
    // exist before its dialog does.
    if (!fmFilterSetting) return;
    fmFilterSetting->MailHistoryAllowed = MailColumnShown() || !m_MngInfo.UseWay;
    fmFilterSetting->show();
    fmFilterSetting->raise();
  }, p, QStringLiteral("検索表示設定"));
  item(mSet, "mnuSOption", QStringLiteral("ｵﾌﾟｼｮﾝ(&O)"), [this] {
    if (fmOption) {
      fmOption->show();
      fmOption->raise();
    }
  });
  p->addSeparator();
  QMenu* mOpen = mFile->addMenu(QStringLiteral("指定のｱﾌﾟﾘｹｰｼｮﾝで開く(&H)"));
  QMenu* pOpen = p->addMenu(QStringLiteral("指定のｱﾌﾟﾘｹｰｼｮﾝで開く"));
  Actions["mnuSOpenApp"] = mOpen->menuAction();
  connect(mOpen->menuAction(), &QAction::changed, pOpen,
          [mOpen, pOpen] { pOpen->menuAction()->setEnabled(mOpen->menuAction()->isEnabled()); });
  item(mOpen, "mnuSHComma", QStringLiteral("ｶﾝﾏ区切りで開く(&C)"), [this] { OpenCommand(0, 0); }, pOpen,
       QStringLiteral("ｶﾝﾏ区切りで開く"));
  item(mOpen, "mnuSHTab", QStringLiteral("ﾀﾌﾞ区切りで開く(&T)"), [this] { OpenCommand(0, 1); }, pOpen,
       QStringLiteral("ﾀﾌﾞ区切りで開く"));
  QMenu* mEditor = mFile->addMenu(QStringLiteral("標準のｴﾃﾞｨﾀで開く(&E)"));
  QMenu* pEditor = p->addMenu(QStringLiteral("標準のｴﾃﾞｨﾀで開く"));
  Actions["mnuSOpenEditor"] = mEditor->menuAction();
  connect(mEditor->menuAction(), &QAction::changed, pEditor,
          [mEditor, pEditor] { pEditor->menuAction()->setEnabled(mEditor->menuAction()->isEnabled()); });
  item(mEditor, "mnuSEComma", QStringLiteral("ｶﾝﾏ区切りで開く(&C)"), [this] { OpenCommand(1, 0); }, pEditor,
       QStringLiteral("ｶﾝﾏ区切りで開く"));
  item(mEditor, "mnuSETab", QStringLiteral("ﾀﾌﾞ区切りで開く(&T)"), [this] { OpenCommand(1, 1); }, pEditor,
       QStringLiteral("ﾀﾌﾞ区切りで開く"));
  item(mFile, "mnuSReSave", QStringLiteral("上書き保存(&S)"), [this] { mnuSReSaveClick(); }, p,
       QStringLiteral("上書き保存"));
  QMenu* mSaveAs = mFile->addMenu(QStringLiteral("名前を付けて保存(&A)"));
  QMenu* pSaveAs = p->addMenu(QStringLiteral("名前を付けて保存"));
  Actions["mnuSSaveAs"] = mSaveAs->menuAction();
  connect(mSaveAs->menuAction(), &QAction::changed, pSaveAs,
          [mSaveAs, pSaveAs] { pSaveAs->menuAction()->setEnabled(mSaveAs->menuAction()->isEnabled()); });
  item(mSaveAs, "mnuSAComma", QStringLiteral("ｶﾝﾏ区切りで保存(&C)"), [this] { SaveAsCommand(0); }, pSaveAs,
       QStringLiteral("ｶﾝﾏ区切りで保存"));
  item(mSaveAs, "mnuSATab", QStringLiteral("ﾀﾌﾞ区切りで保存(&T)"), [this] { SaveAsCommand(1); }, pSaveAs,
       QStringLiteral("ﾀﾌﾞ区切りで保存"));
  // Has no pop-up twin. FormCreate shows it only when the program was started with -d.
  item(mSaveAs, "mnuSADebug", QStringLiteral("ﾃﾞﾊﾞｯｸﾞ用"), [this] { mnuSADebugClick(); });
  mFile->addSeparator();
  item(mFile, "mnuSCounter", QStringLiteral("ﾒｰﾙ開封状況を開く(&C)"), [this] { mnuSCounterClick(); });
  item(mFile, "mnuSManage", QStringLiteral("管理画面を開く(&G)"), [this] { mnuSManageClick(); });
  item(mFile, "mnuSUserManager", QStringLiteral("ﾕｰｻﾞ管理画面を開く(&U)"), [this] { mnuSUserManagerClick(); }, p,
       QStringLiteral("ﾕｰｻﾞ管理画面を開く"));
  item(mFile, "mnuSNetProp", QStringLiteral("連絡網の詳細画面を開く(&N)"), [this] { mnuSNetPropClick(); }, p,
       QStringLiteral("連絡網の詳細画面を開く"));
  mFile->addSeparator();
  QAction* sep = p->addSeparator();
  // Named so that FormCreate can find this separator and hide it together with the entries that
  // need administrator rights.
  sep->setObjectName("pmCloseSeparator");
  item(mFile, "mnuSClose", QStringLiteral("ｳｨﾝﾄﾞｳを閉じる(&X)"), [this] { close(); }, p,
       QStringLiteral("ｳｨﾝﾄﾞｳを閉じる"));
}

// ------------------------------------------------------------------ start-up

bool TfmMain::FormCreate(const QStringList& args) {
  auto fail = [this](const QString& text) {
    if (!text.isEmpty()) ShowErrorMessage(text);
    // Makes CloseSequence return at once, so a start that broke off does not write half-prepared
    // settings over the stored ones.
    StartFailed = true;
    if (fmMsg) fmMsg->close();
    return false;
  };
  // The viewer does not start unless this mutex can be opened. CloseSequence unlocks it after the
  // settings have been written.
  m_ExistsLock = std::make_unique<mcv::TKorvVwCreateMutex>(0, 0, mcv::kViewersMutex, 0);
  if (!m_ExistsLock->Open()) return fail(QStringLiteral("初期化失敗"));
  Timer->stop();
  TimerDbgDel->stop();
  TimerDbgConf->stop();
  KorvSetApplicationTitle(QStringLiteral("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ"));
  if (!m_MngInfo.ReadEnvironment()) return fail(QStringLiteral("Korvane製品がインストールされていません"));

  std::string argUser, argPass, logName;
  for (int i = 0; i < args.size(); ++i) {
    const QString a = args[i];
    const QString next = i + 1 < args.size() ? args[i + 1] : QString();
    if (a == "-u" && !next.isEmpty()) argUser = S(next);
    if (a == "-p" && !next.isEmpty()) argPass = S(next);
    if (a == "-l" && !next.isEmpty()) logName = S(next);
    if (a == "-d") m_Debug = true;
  }
  // The enciphered password comes on standard input ("-p -"); any other
  // value is never taken as a password.
  std::string enciphered;
  // Standard input is read only when a user name came with "-p -". Started without them, the
  // program does not wait for input.
  if (argPass == mcv::kPasswordOnInput && !argUser.empty()) enciphered = mcv::ReadHandedPassword();

  // A pair that matches no user is not reported here. m_UserName stays empty, and with UseWay on
  // the login dialog follows.
  if (!argUser.empty() && !enciphered.empty()) {
    mcv::TKorvVwUserList users;
    m_MngInfo.ReadUsers(users);
    std::string plain = TKorvCrypt().Decode(enciphered);
    for (const auto& u : users)
      if (u->LoginName == argUser && u->LoginPassword == plain) m_UserName = argUser;
    // The deciphered password is needed for the comparison alone and is wiped straight after it,
    // whether or not a user matched.
    mcv::WipeText(plain);
  }
  mcv::WipeText(enciphered);
  if (m_MngInfo.UseWay && m_UserName.empty()) {
    mcv::TKorvVwUserList users;
    m_MngInfo.ReadUsers(users);
    if (users.Count() > 0) {
      TfmUserSelect dlg(this, m_MngInfo);
      dlg.exec();
      // If the dialog was left without a valid login the name is empty, and the check further down
      // ends the program.
      m_UserName = dlg.SelectedUser;
    } else {
      // With no users there is nobody to log in, so the manager program is started to let them be
      // entered. The message about it appears only when that program is not configured or does not
      // start. The viewer ends in either case.
      if (m_MngInfo.ManagerProgram.empty() || !Start(m_MngInfo.ManagerProgram, {}))
        ShowErrorMessage(QStringLiteral("利用者が登録されていません。\nメール開封状況一覧管理画面より利用者の登録を行ってください。"));
      ShowErrorMessage(QStringLiteral("メール開封状況一覧ビューアを終了します"));
      return fail({});
    }
  }
  if (!m_MngInfo.UseWay && m_UserName.empty()) {
    const fs::path dir = korv::UserSettingsDir();
    std::error_code ec;
    // create_directories returns false when the folder is already there, so its result is not used
    // and is_directory decides. The error code variants are used so that a failure does not throw.
    if (!dir.empty() && (fs::create_directories(dir, ec), fs::is_directory(dir, ec))) {
      m_UserName = "Dammy";
      // Without a login the settings go to a file in the user's own settings folder. This has to
      // happen before TakeEnvironment reads m_MngInfo below.
      m_MngInfo.SettingsFile = (dir / mcv::kUserFileName).string();
    }
  }
  if (m_UserName.empty()) return fail(QStringLiteral("メール開封状況一覧ビューアを終了します"));

  if (!m_MngInfo.LogFolder.empty()) {
    m_Log.LogFile = m_MngInfo.LogFolder + "/" + (logName.empty() ? std::string("mailconfview.log") : logName);
    m_Log.MutexName = "Korvane_MailViewer_Mutex_Log";
  }
  m_Log.Write("************************* mailconfview start. *************************");
  // The process id in the name makes this lock private to one viewer, so two open viewers do not
  // hold each other up. It keeps pieces of list work within this process apart.
  m_UpdateLock = std::make_unique<mcv::TKorvVwCreateMutex>(
      0, 0, "Korvane_MailViewer_UpdateView_Mutex_" + std::to_string(::getpid()), kLockWaitMs);

  // The threads get pointers to the log and both queues, which are members of the window. The
  // destructor therefore stops the threads before those members go. They are only created here;
  // TimerTimer starts them.
  mcv::NoticeThreadsConfig cfg = mcv::ViewerEventNames(::getpid());
  cfg.updaterProgram = m_MngInfo.UpdaterProgram;
  cfg.tempFolder = m_MngInfo.TempFolder;
  cfg.log = &m_Log;
  cfg.recvQue = &m_RecvQue;
  cfg.sendQue = &m_SendQue;
  Threads = std::make_unique<mcv::TMailVwNoticeThreads>(cfg, *sink_);

  if (!mcv::EnsureExchangerRunning(m_MngInfo.UpdaterProgram)) {
    m_Log.Write("Fail in KorvVwShellExecute().[mailconfupd.exe]");
    return fail(QStringLiteral("初期化できませんでした"));
  }
  fmMsg = std::make_unique<TfmMsg>(this);
  fmMsg->ShowText(QStringLiteral("メール開封状況一覧ビューア　を開始しています..."));

  m_User.TakeEnvironment(m_MngInfo);
  // Must follow TakeEnvironment, and must come before the dialogs are made, since they take
  // references into m_User.
  m_User.ReadSettings(m_UserName);
  m_NetUser.Init(m_MngInfo.InstallFolder);
  setGeometry(m_User.WinPositionX, m_User.WinPositionY, m_User.WinWidth, m_User.WinHeight);

  fmDispSetting = std::make_unique<TfmDispSetting>(this, m_MngInfo.UseWay, m_User);
  fmOption = std::make_unique<TfmOption>(this, m_User);
  fmFilterSetting = std::make_unique<TfmFilterSetting>(this, *m_User.FilterSetting);
  fmOption->RowCount = [this] { return RowCount(); };
  connect(fmFilterSetting.get(), &TfmFilterSetting::FilterSettingChanged, this, [this] { FilterExecute(); },
          Qt::QueuedConnection);
  connect(fmDispSetting.get(), &TfmDispSetting::DispSettingChanged, this, [this] { ApplyDispSetting(); },
          Qt::QueuedConnection);
  connect(fmOption.get(), &TfmOption::OptionNeedsReload, this, [this] { DoUpdAllRecord(false); }, Qt::QueuedConnection);

  if (m_User.VwOption->FilterAtStart) {
    // A stored index outside the list is pulled to the nearest entry: 12 becomes 7 and -1 becomes
    // 0, so the menu arrays are not read out of range.
    cbxFilter->setCurrentIndex(std::clamp(m_User.WinLightFilIndex, 0, 7));
  } else {
    // Without the option both filters start switched off, whatever was stored. The combo box stays
    // on entry 0, which shows all messages.
    m_User.FilterSetting->DoFilter = false;
    m_User.WinDoLightFilter = false;
  }
  // Search and quick filter exclude each other, so the quick filter's controls are locked while a
  // search is on.
  const bool searching = m_User.FilterSetting->DoFilter;
  Act("mnuSDoFilterE")->setChecked(searching);
  Act("mnuSDoFilterR")->setChecked(!searching);
  lbFilter->setEnabled(!searching);
  cbxFilter->setEnabled(!searching);
  Actions.at("mnuPShow")->setEnabled(!searching);
  Act("mnuSShowMax")->setChecked(m_User.WinShowMax);
  if (m_User.WinShowMax) showMaximized();
  // LayoutButtons reads this flag during the ApplyDispSetting call below, so the print button
  // starts hidden whatever the settings held.
  m_User.DispSetting->IconPrint = false;
  // m_Starting is still true, so this sets the check marks and the filter values without loading
  // the list. ApplyDispSetting likewise takes no lock and redraws no rows yet.
  cbxFilterChange();
  ApplyDispSetting();
  m_SaveFileName.clear();
  m_SaveSeparator = 0;
  Act("mnuSADebug")->setVisible(m_Debug);
  if (m_MngInfo.InstallFolder.empty() || !korv::gui::HasAdminRights()) {
    for (const char* n : {"mnuSNetProp", "mnuSUserManager", "mnuSManage"}) Act(n)->setVisible(false);
    if (auto* sep = popup->findChild<QAction*>("pmCloseSeparator")) sep->setEnabled(false);
    for (QAction* a : popup->actions())
      if (a->objectName() == "pmCloseSeparator") a->setVisible(false);
  }
  TimerDayChk->setInterval(DayTimerInterval(Clock()));
  TimerDayChk->start();
  fmMsg->close();
  // One tick a second: the first ends the starting state and the second loads the list, which
  // gives the window time to appear first.
  Timer->setInterval(1000);
  Timer->start();
  return true;
}

// Milliseconds until ten seconds past the next midnight. At 23:00:00 the day is 82,800,000 ms old,
// so 86,400,000 - 82,800,000 + 10,000 gives 3,610,000 ms, one hour and ten seconds.
int TfmMain::DayTimerInterval(time_t now) const {
  struct tm lt {};
  localtime_r(&now, &lt);
  const int ms = ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000;
  return 86400000 - ms + 10000;
}

// Gives the last second of a day, counting today as day 1. On 10 May with days = 3, the end of 10
// May less three days plus one is 8 May 23:59:59; with days = 1 it is the end of today.
int32_t TfmMain::ReferenceTime(time_t now, int days) {
  struct tm lt {};
  localtime_r(&now, &lt);
  lt.tm_hour = 23;
  lt.tm_min = 59;
  lt.tm_sec = 59;
  // Leaves it to mktime to find out whether summer time holds at the changed hour.
  lt.tm_isdst = -1;
  return static_cast<int32_t>(mktime(&lt) - static_cast<time_t>(days) * 86400 + 86400);
}

// The first tick only ends the starting state. The second loads the list, stops the timer and
// starts the notice threads. They start after the load, so their first calls find a filled list.
void TfmMain::TimerTimer() {
  ++StartTicks;
  if (StartTicks == 1) {
    m_Starting = false;
    return;
  }
  DoUpdAllRecord(false);
  Timer->stop();
  if (!Threads || !Threads->Start()) {
    m_Log.Write("Failed in New mailconfview_ThreadMon::Thread().");
    ShowErrorMessage(QStringLiteral("初期化できません。"));
    QCoreApplication::exit(1);
    return;
  }
  // The terms are hours and the timers take milliseconds, so a DelTerm of 2 gives 7,200,000. A
  // timer runs only if both its term and its number of days are above zero.
  if (m_MngInfo.HasDebugInfo) {
    if (m_MngInfo.DelTerm > 0 && m_MngInfo.DelDate > 0) {
      TimerDbgDel->setInterval(m_MngInfo.DelTerm * 3600000);
      TimerDbgDel->start();
    }
    if (m_MngInfo.ConfTerm > 0 && m_MngInfo.ConfDate > 0) {
      TimerDbgConf->setInterval(m_MngInfo.ConfTerm * 3600000);
      TimerDbgConf->start();
    }
  }
}

namespace {
std::string Stamp(int32_t t) {
  const time_t tt = t;
  struct tm lt {};
  localtime_r(&tt, &lt);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec);
  return buf;
}
}  // namespace

// Deletes by send date without asking. The limit is put into the user's deletion term, because
// DeleteByDate reads it from there when it gets no reference row; the date counts and the time of
// day does not.
void TfmMain::TimerDbgDelTimer() {
  const int32_t ref = ReferenceTime(Clock(), m_MngInfo.DelDate);
  m_Log.Printf("★[%s] Debug Delete.", Stamp(ref).c_str());
  auto& d = *m_User.DelTermSetting;
  d.TimeType = true;
  d.ChkDate = true;
  d.ChkTime = false;
  d.SetTime = ref;
  DeleteByDate(true, nullptr);
}

// Selects the unopened rows sent up to the reference time and lets the menu command change them,
// since that command works on the selection. The lock covers the walk over the rows and is given
// back before the command runs.
void TfmMain::TimerDbgConfTimer() {
  const int32_t ref = ReferenceTime(Clock(), m_MngInfo.ConfDate);
  m_Log.Printf("★[%s] Debug Conf.", Stamp(ref).c_str());
  if (!TakeLock()) return;
  for (int i = 0; i < RowCount(); ++i) {
    TRowItem* r = Row(i);
    if (r->Data->OpenStatus == 0 && r->Data->SendTime <= ref) r->setSelected(true);
  }
  ReleaseLock();
  mnuSUpdConfClick();
}

void TfmMain::TimerDayChkTimer() {
  m_Log.Printf("★TimerDayChecker[Interval:%d s]", TimerDayChk->interval() / 1000);
  // The first run was set to fall shortly after midnight. From then on a full day, 86,400,000 ms,
  // lies between two runs.
  TimerDayChk->setInterval(86400000);
}

void TfmMain::closeEvent(QCloseEvent* e) {
  CloseSequence();
  e->accept();
}

// Runs once, however often the window is told to close, and saves nothing if no user was settled
// or the start failed. The settings are written before the threads are stopped.
void TfmMain::CloseSequence() {
  if (closed_ || m_UserName.empty() || StartFailed) return;
  closed_ = true;
  TfmMsg msg(this);
  msg.ShowText(QStringLiteral("メール開封状況一覧ビューア　を停止しています..."));
  m_User.WinPositionX = x();
  m_User.WinPositionY = y();
  m_User.WinWidth = width();
  m_User.WinHeight = height();
  m_User.WinShowMax = Act("mnuSShowMax")->isChecked();
  // Columns are matched by title, because the list holds only the checked ones in the user's
  // order. Entries that are not shown keep their stored width.
  for (int i = 0; i < lvMain->columnCount(); ++i)
    for (auto& c : m_User.DispSetting->Columns)
      if (Q(c->Title) == ColumnTitle(i)) c->Width = lvMain->columnWidth(i);
  m_User.WinLightFilIndex = cbxFilter->currentIndex();
  const bool ok = m_User.WriteAll();
  msg.close();
  if (!ok) ShowErrorMessage(QStringLiteral("メール開封状況一覧ビューアウィンドウ状態を保存できませんでした"));
  if (m_ExistsLock) m_ExistsLock->Unlock();
  m_Log.Write("mailconfview.exe End.");
  // Set before Stop for the same reason as in the destructor. When EndProcess brought the window
  // here, a notice thread may be waiting in Sink::Run for this very call to return.
  sink_->closing = true;
  if (Threads) Threads->Stop();
  if (fmDispSetting) fmDispSetting->close();
  if (fmFilterSetting) fmFilterSetting->close();
  if (fmOption) fmOption->close();
}

// ------------------------------------------------------------------ list

bool TfmMain::TakeLock() {
  if (!m_UpdateLock) return true;
  if (m_UpdateLock->Lock()) return true;
  return false;
}
void TfmMain::ReleaseLock() {
  if (m_UpdateLock) m_UpdateLock->Unlock();
}

TRowItem* TfmMain::Row(int i) const { return static_cast<TRowItem*>(lvMain->topLevelItem(i)); }

// Rows come in list order, so front() is the topmost selected one. The pointers hold until a
// refresh removes or clears rows.
std::vector<TRowItem*> TfmMain::Selected() const {
  std::vector<TRowItem*> out;
  for (int i = 0; i < RowCount(); ++i)
    if (Row(i)->isSelected()) out.push_back(Row(i));
  return out;
}

QString TfmMain::ColumnTitle(int i) const { return lvMain->headerItem()->text(i); }

bool TfmMain::ColumnShown(const QString& title) const {
  for (int i = 0; i < lvMain->columnCount(); ++i)
    if (ColumnTitle(i) == title) return true;
  return false;
}

// Looks for a part of the title, so one shown column of the several mail address columns is
// enough.
bool TfmMain::MailColumnShown() const {
  for (int i = 0; i < lvMain->columnCount(); ++i)
    if (ColumnTitle(i).contains(QStringLiteral("ﾒｰﾙｱﾄﾞﾚｽ"))) return true;
  return false;
}

// Position 7 of the colour order supplies the ground colours that new rows start with. If there is
// no such entry, the last known values stay.
void TfmMain::ReadDefaultColours() {
  if (auto* c = m_User.DispSetting->ColorByOrder(7)) {
    defBack_ = c->Back;
    defChar_ = c->Char;
  }
}

// Puts the active filter in front of the text. The search comes first, because the quick filter is
// not in force while it is on. An empty text leaves just that prefix, or clears the line.
void TfmMain::ShowStatus(const QString& text) {
  if (m_User.FilterSetting->DoFilter) {
    lbStatus->setText(QStringLiteral("【検索表示】") + text);
  } else if (m_User.WinDoLightFilter) {
    lbStatus->setText(QStringLiteral("【簡易検索表示】") + text);
  } else {
    lbStatus->setText(text);
  }
}

// Builds a passing row from the record, so that the filter can also test the values a row derives
// from it. Neither the list nor a stored row is touched, and hit tells whether the row takes the
// search colours.
bool TfmMain::DoCheckShowRecord(const MailStatusRec& rec, bool& hit) const {
  mcv::TKorvVwListData row(defBack_, defChar_);
  row.SetRecord(rec, subjectFolder_);
  return mcv::CheckShowRecord(m_User, rec, row, hit, cbxFilter->currentIndex());
}

// Splits the memo at line feeds. "a\r\nb" gives "a" and "b", and a closing line break adds no
// empty line after it. A missing or empty file gives false and no lines.
bool TfmMain::ReadMemoFile(uint32_t id, std::vector<std::string>& lines) const {
  lines.clear();
  std::ifstream in(mcv::MemoFile(m_MngInfo.InstallFolder, id), std::ios::binary);
  if (!in) return false;
  // UTF-8 (with or without its byte-order mark) or CP932.
  const std::string all = korv::codec::TextFileToUtf8(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  if (all.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t lf = all.find('\n', start);
    if (lf == std::string::npos) break;
    std::string line = all.substr(start, lf - start);
    // Only a carriage return is dropped: a file with bare line feeds keeps
    // every character of its lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = lf + 1;
  }
  if (start < all.size()) lines.push_back(all.substr(start));
  return true;
}

bool TfmMain::WriteMemoFile(uint32_t id, const std::vector<std::string>& lines) {
  if (lines.empty()) return false;
  const std::string file = mcv::MemoFile(m_MngInfo.InstallFolder, id);
  // Every operator of the group reads and edits the memos: the installation's rule.
  (void)korv::files::MakeFolder(fs::path(file).parent_path());
  std::string text;
  // Each line ends with a carriage return and line feed, including the last. ReadMemoFile undoes
  // exactly this, so a memo keeps its number of lines when it is read back.
  for (const auto& l : lines) text += l + "\r\n";
  const bool ok = korv::files::Replace(file, korv::codec::StoredText(text), korv::files::Kind::File) == 0;
  SetMemoStatus(id);
  return ok;
}

// Fills texts, tool tips and colours of a row from its data and the columns shown now. It must run
// again after SetRecord, a change of FilterHit or a change of columns, since the items do not
// follow their data by themselves.
void TfmMain::SetItemTexts(TRowItem* row) {
  auto& d = *row->Data;
  d.MemoLines.clear();
  QStringList hint;
  for (int i = 0; i < lvMain->columnCount(); ++i) {
    const QString title = ColumnTitle(i);
    std::string text;
    if (title == kMemoTitle) {
      // The memo file is read only while the memo column is shown, and its lines are joined with
      // ":" to fit one cell. With the column hidden, MemoLines stays empty.
      if (d.HasMemo) ReadMemoFile(d.MailId, d.MemoLines);
      text = Join(d.MemoLines, ":");
    } else {
      text = mcv::ColumnText(d, S(title), &m_NetUser);
    }
    row->setText(i, Q(text));
    hint << Q(text);
  }
  const QString tip = hint.join(' ');
  for (int i = 0; i < lvMain->columnCount(); ++i) row->setToolTip(i, tip);
  uint32_t back = d.BackColor, fore = d.CharColor;
  // A search hit takes the filter's own colours and skips the colour rules.
  if (d.FilterHit) {
    back = m_User.FilterSetting->ClBack;
    fore = m_User.FilterSetting->ClFont;
  } else {
    static const char* const kSend[] = {"送信中", "再送中", "送信エラー", "配送エラー", "送信済"};
    // The rules are tried in the user's order and the first that fits wins. If an unopened rule
    // stands at 0 and a sending rule at 1, an unopened mail still being sent takes the colours of
    // 0. With no fit, the row keeps the colours its data already holds.
    for (int o = 0; o < 8; ++o) {
      const auto* c = m_User.DispSetting->ColorByOrder(o);
      if (!c || !c->Checked) continue;
      bool fits = false;
      if (c->Caption == "開封状況") {
        fits = (c->StatusWord == "未開封" && d.OpenStatus == 0) || (c->StatusWord == "開封済" && d.OpenStatus == 1);
      } else if (c->Caption == "送信状況") {
        // The range test guards the table: a status outside 0 to 4 has no word and fits no sending
        // rule.
        fits = d.SendStatus >= 0 && d.SendStatus <= 4 && c->StatusWord == kSend[d.SendStatus];
      } else if (c->Caption == "通常ﾒｯｾｰｼﾞ") {
        fits = true;
      }
      if (fits) {
        back = c->Back;
        fore = c->Char;
        break;
      }
    }
  }
  d.BackColor = back;
  d.CharColor = fore;
  for (int i = 0; i < lvMain->columnCount(); ++i) {
    row->setBackground(i, ToQColor(back));
    row->setForeground(i, ToQColor(fore));
  }
}

// Empties the list and builds it again from the records file, keeping the newest rows up to the
// user's limit. The caller must not hold the lock, because it is taken here. With
// reloadDescriptions the cached user and network descriptions are dropped too.
void TfmMain::DoUpdAllRecord(bool reloadDescriptions) {
  const char* tag = "DoUpdAllRecord";
  m_Log.Printf("%s:Start.", tag);
  if (!TakeLock()) {
    m_Log.Printf("%s:Fail in TKorvVwCreateMutex().[Code=%d]", tag, errno);
    return;
  }
  ReadDefaultColours();
  subjectFolder_ = !m_MngInfo.InstallFolder.empty() && KorvDirExists(m_MngInfo.InstallFolder) ? m_MngInfo.InstallFolder : "";
  lvMain->clear();
  // Has to come before the file is opened, since the loop below reads records of the present size.
  // If it fails, the list stays empty and the lock is given back.
  if (!MailConfConvertV1toV2()) {
    m_Log.Printf("%s: Failed to convert the file.(LE:%d, file:%s)", tag, errno, "Mlcffile.dat");
    ReleaseLock();
    return;
  }
  std::ifstream in(m_MngInfo.RecordsFile, std::ios::binary);
  if (!in) {
    m_Log.Printf("%s:Fail in CreateFile().[Code=%d]", tag, errno);
  } else {
    // The notices waiting now are covered by the fresh read and are taken out before it starts.
    // One that arrives during the read stays in the queue and is handled later, so no change is
    // lost between the two.
    for (const auto& n : m_RecvQue.Take(m_RecvQue.Count()))
      m_Log.Printf("%s:QueData_Del[Request=%d,ID=%d]", tag, n.dwRequest, n.dwID);
    ShowStatus(QStringLiteral("開封状況ﾒｯｾｰｼﾞ読み込み中..."));
    std::error_code ec;
    const auto size = fs::file_size(m_MngInfo.RecordsFile, ec);
    const int total = ec ? 0 : static_cast<int>(size / MLCF_REC_SIZE);
    pbProgress->setRange(0, std::max(total, 1));
    pbProgress->setValue(0);
    if (reloadDescriptions) m_NetUser.Reset();
    m_Log.Printf("%s:ReadFile() Start.", tag);
    // A negative limit counts as 0, which leaves the list empty, instead of turning into a huge
    // unsigned number.
    const size_t limit = static_cast<size_t>(std::max(m_User.VwOption->ShowLimit, 0));
    std::list<std::unique_ptr<mcv::TKorvVwListData>> work;
    MailStatusRec rec;
    int read = 0;
    // Ends at the first read that does not fill a whole record, so a cut-off record at the end of
    // the file is not used.
    while (in.read(reinterpret_cast<char*>(&rec), sizeof rec)) {
      ++read;
      if (total > 0) pbProgress->setValue(std::min(read, total));
      // A slot with ID 0 holds no message. It still counts for the progress bar, whose range comes
      // from the file size.
      if (rec.ID == 0) continue;
      bool hit = false;
      if (!DoCheckShowRecord(rec, hit)) continue;
      auto d = std::make_unique<mcv::TKorvVwListData>(defBack_, defChar_);
      d->SetRecord(rec, subjectFolder_);
      d->FilterHit = hit;
      // Keeps the work list sorted with the newest first and cuts it to the limit at once. With a
      // limit of 2, send times 100, 300, 200 give 100, then 300 100, then 300 200, as 100 falls
      // off. For equal times the record read later goes in front.
      auto at = std::find_if(work.begin(), work.end(), [&](const auto& e) { return e->SendTime <= d->SendTime; });
      work.insert(at, std::move(d));
      if (work.size() > limit) work.pop_back();
    }
    m_Log.Printf("%s:ReadFile() End.[TotalRecord=%d]", tag, read);
    m_Log.Printf("%s:lvMain->Items->BeginUpdate().", tag);
    ShowStatus(QStringLiteral("開封状況ﾒｯｾｰｼﾞ表示中..."));
    pbProgress->setRange(0, std::max<int>(static_cast<int>(work.size()), 1));
    // Drawing is off while the rows are added, so the list is painted once at the end and not for
    // each row.
    lvMain->setUpdatesEnabled(false);
    int n = 0;
    for (auto& d : work) {
      auto* row = new TRowItem(std::move(d));
      lvMain->addTopLevelItem(row);
      SetItemTexts(row);
      pbProgress->setValue(++n);
    }
    lvMain->setUpdatesEnabled(true);
    m_Log.Printf("%s:lvMain->Items->EndUpdate().[TotalLine=%d]", tag, RowCount());
  }
  pbProgress->setValue(0);
  ShowStatus(QString());
  ReleaseLock();
  m_Log.Printf("%s:End.", tag);
}

// Deleting the item also takes it out of its tree, and its record data goes with it. Pointers to
// the row are invalid afterwards.
void TfmMain::RemoveRow(TRowItem* row) { delete row; }

// Puts a new row on top and drops rows from the bottom until the limit holds. The texts are set
// before the trimming, because with a limit of 0 the new row itself is deleted. The caller must
// not use the row afterwards.
void TfmMain::InsertTop(std::unique_ptr<mcv::TKorvVwListData> d) {
  auto* row = new TRowItem(std::move(d));
  lvMain->insertTopLevelItem(0, row);
  SetItemTexts(row);
  while (RowCount() > std::max(m_User.VwOption->ShowLimit, 0)) delete Row(RowCount() - 1);
}

// Applies the waiting notices to single rows, or falls back to a full reload when that is simpler.
// It runs in three steps: decide about a reload, unfold bulk files into single notices, then walk
// the queue and take out what was handled.
void TfmMain::DoUpdEchRecord() {
  const char* tag = "DoUpdEchRecord";
  m_Log.Printf("%s:Start.", tag);
  if (!TakeLock()) {
    m_Log.Printf("%s:Fail in TKorvVwCreateMutex().[Code=%d]", tag, errno);
    return;
  }
  const auto& opt = *m_User.VwOption;
  // The common end of all ways out after the lock was taken. The reload path passes false because
  // it has already given the lock back.
  auto finish = [&](bool locked) {
    if (locked) ReleaseLock();
    ShowStatus(QString());
    pbProgress->setValue(0);
    m_Log.Printf("%s:End.", tag);
  };
  int n = m_RecvQue.Count();
  m_Log.Printf("%s:QueCnt=%d", tag, n);
  if (n == 0) return finish(true);
  ReadDefaultColours();
  // Unless DoFileUdt is set, a long queue costs more than reading the file once. With a LimitLine
  // of 50, a queue of 50 notices already leads to a reload.
  bool full = !opt.DoFileUdt && n >= opt.LimitLine;
  bool bulk = false;
  for (int i = 0; i < n; ++i) {
    // Deleted messages or memos as a whole cannot be applied row by row. The notice about all
    // memos needs a reload only while the memo column is shown.
    const auto q = m_RecvQue.Get(i);
    if (q.dwRequest == mcv::kNoticeAllDeleted || (q.dwRequest == mcv::kNoticeAllMemos && ColumnShown(kMemoTitle)))
      full = true;
    bulk |= q.dwRequest == mcv::kNoticeBulkFile;
  }
  // DoUpdAllRecord takes the lock itself, so it has to be free first. That refresh also empties
  // the queue when the records file can be opened.
  auto reload = [&] {
    m_Log.Printf("%s:DeleteAll or QueCnt>=%d.", tag, opt.LimitLine);
    ReleaseLock();
    DoUpdAllRecord(false);
    finish(false);
  };
  if (full) return reload();
  if (n > 10 || bulk) ShowStatus(QStringLiteral("開封状況ﾒｯｾｰｼﾞ表示更新中..."));
  if (bulk) {
    // The ids are gathered first and inserted afterwards, because an insertion at the front would
    // shift the entries the loop is still reading by index.
    std::vector<MailConfNotice> gained;
    for (int i = 0; i < n; ++i) {
      const auto q = m_RecvQue.Get(i);
      if (q.dwRequest != mcv::kNoticeBulkFile) continue;
      m_Log.Printf("%s:MVPFile[%s]", tag, mcv::BulkNoticeFile(m_MngInfo.TempFolder, q.dwID).c_str());
      std::vector<uint32_t> ids;
      mcv::ReadBulkNoticeFile(m_MngInfo.TempFolder, q.dwID, ids);
      m_Log.Printf("%s:m_DeleteID(%d).", tag, q.dwID);
      for (uint32_t id : ids) gained.push_back({mcv::kNoticeChanged, static_cast<int32_t>(id)});
    }
    // Each notice goes in at place 0, so ids 5 and 7 end up as 7, 5 before the older entries. They
    // count as ordinary change notices from here on.
    for (const auto& g : gained) m_RecvQue.Insert(0, g);
  }
  n = m_RecvQue.Count();
  m_Log.Printf("%s:QueCnt=%d, ItemCnt=%d", tag, n, RowCount());
  // The queue has grown by the unfolded ids, so the limit is tested again. With a LimitLine of 50,
  // one bulk file of 51 ids makes 52 entries, and 52 - 1 is over the limit.
  if (!opt.DoFileUdt && n - 1 > opt.LimitLine) return reload();
  if (n > 10) {
    ShowStatus(QStringLiteral("開封状況ﾒｯｾｰｼﾞ表示更新中..."));
    pbProgress->setRange(0, 2 * n + 5);
  }
  // Notices and records may carry the memo flag inside the ID, while a row's MailId is compared
  // without it, so the flag is masked off first. Returns null when the message is not in the list.
  auto find = [this](uint32_t id) -> TRowItem* {
    for (int i = 0; i < RowCount(); ++i)
      if (Row(i)->Data->MailId == (id & ~MLCF_MEMO_FLAG)) return Row(i);
    return nullptr;
  };
  // The ID goes in through the cleared record, and the library fills in the rest. A true result
  // with ID 0 means the message no longer exists, so callers test both.
  auto read = [](uint32_t id, MailStatusRec& rec) {
    std::memset(&rec, 0, sizeof rec);
    rec.ID = id & ~MLCF_MEMO_FLAG;
    return GetMailStatus(&rec) != 0;
  };
  bool begun = false;
  // Turns drawing off at the first real change. A pass whose notices touch no row leaves the
  // list's drawing alone.
  auto begin = [&] {
    if (begun) return;
    begun = true;
    lvMain->setUpdatesEnabled(false);
    m_Log.Printf("%s:BeginUpdate()", tag);
  };
  for (int i = 0; i < n; ++i) {
    const auto q = m_RecvQue.Get(i);
    m_Log.Printf("%s:QueData_Upd[Request=%d,ID=%d]", tag, q.dwRequest, q.dwID);
    // A changed memo is treated like a changed record: the row is read and drawn anew, which also
    // loads the memo text again.
    const int req = q.dwRequest == mcv::kNoticeMemo ? mcv::kNoticeChanged : q.dwRequest;
    const uint32_t id = static_cast<uint32_t>(q.dwID);
    MailStatusRec rec;
    if (req == mcv::kNoticeAdded) {
      if (read(id, rec) && rec.ID != 0) {
        TRowItem* row = find(id);
        begin();
        // A row with the same ID but an earlier send time belongs to an older message. It is
        // removed and the new one goes to the top: a row sent at 1000 gives way to a record sent
        // at 2000, while equal times update the row in place.
        if (row && row->Data->SendTime < static_cast<int32_t>(rec.SendTime)) {
          m_Log.Printf("%s:OldDataExists[ID=%d]", tag, q.dwID);
          RemoveRow(row);
          row = nullptr;
        }
        bool hit = false;
        if (DoCheckShowRecord(rec, hit)) {
          m_Log.Printf("%s:Item Add.", tag);
          if (row) {
            row->Data->SetRecord(rec, subjectFolder_);
            row->Data->FilterHit = hit;
            SetItemTexts(row);
          } else {
            auto d = std::make_unique<mcv::TKorvVwListData>(defBack_, defChar_);
            d->SetRecord(rec, subjectFolder_);
            d->FilterHit = hit;
            InsertTop(std::move(d));
          }
        } else if (row) {
          RemoveRow(row);
          m_Log.Printf("%s:Item Add. Already Exists. Delete.", tag);
        }
      }
    } else if (req == mcv::kNoticeChanged || req == mcv::kNoticeDeleted) {
      TRowItem* row = find(id);
      if (row) {
        m_Log.Printf("%s:Item Exists.", tag);
        begin();
        if (req == mcv::kNoticeDeleted) {
          m_Log.Printf("%s:Item Delete.[Request=%d,ID=%d]", tag, req, q.dwID);
          RemoveRow(row);
        } else if (!read(id, rec)) {
          m_Log.Printf("%s:Fail in m_GetMailStatus().[Code=%d]", tag, errno);
        } else if (rec.ID == 0) {
          m_Log.Printf("%s:Item Delete.[ID=%d,ID=%d]", tag, q.dwID, rec.ID);
          RemoveRow(row);
        } else {
          bool hit = false;
          const int oldSend = row->Data->SendStatus, oldOpen = row->Data->OpenStatus;
          if (!DoCheckShowRecord(rec, hit)) {
            m_Log.Printf("%s:Item Delete. DoCheckShowRecord() Failed.[%d->%d][%d->%d]", tag, oldSend, rec.SendStatus,
                         oldOpen, rec.OpenStatus);
            RemoveRow(row);
          } else {
            m_Log.Printf("%s:Item Update.[%d->%d][%d->%d]", tag, oldSend, rec.SendStatus, oldOpen, rec.OpenStatus);
            row->Data->SetRecord(rec, subjectFolder_);
            row->Data->FilterHit = hit;
            SetItemTexts(row);
          }
        }
      } else {
        m_Log.Printf("%s:Item Not Exists.", tag);
        // A change can bring a message into the filter's range, for example when an unopened mail
        // is opened while the opened ones are shown. Then it appears as a new row on top.
        if (req == mcv::kNoticeChanged && read(id, rec) && rec.ID != 0) {
          bool hit = false;
          if (DoCheckShowRecord(rec, hit)) {
            m_Log.Printf("%s:Item Add.[%d][%d]", tag, rec.SendStatus, rec.OpenStatus);
            begin();
            auto d = std::make_unique<mcv::TKorvVwListData>(defBack_, defChar_);
            d->SetRecord(rec, subjectFolder_);
            d->FilterHit = hit;
            InsertTop(std::move(d));
          } else {
            m_Log.Printf("%s:Item Delete.DoCheckShowRecord() Failed.[%d][%d]", tag, rec.SendStatus, rec.OpenStatus);
          }
        }
      }
    }
    if (n > 10) pbProgress->setValue(pbProgress->value() + 1);
  }
  if (begun) {
    lvMain->setUpdatesEnabled(true);
    m_Log.Printf("%s:EndUpdate()", tag);
  }
  // Takes only the n notices walked above. Those added at the end in the meantime stay for the
  // next call.
  for (const auto& q : m_RecvQue.Take(n)) m_Log.Printf("%s:QueData_Del[Request=%d,ID=%d]", tag, q.dwRequest, q.dwID);
  finish(true);
}

// Reads the selected messages again without sending notices, since nothing in the records changes.
void TfmMain::UpdRecd() {
  const char* tag = "UpdRecd";
  const auto sel = Selected();
  if (sel.empty()) return;
  if (!TakeLock()) {
    m_Log.Printf("%s:Fail in TKorvVwCreateMutex().[Code=%d]", tag, errno);
    return;
  }
  // Rows to be dropped are gathered and deleted after the walk, so the selection's pointers stay
  // valid while it runs.
  std::vector<TRowItem*> gone;
  for (TRowItem* row : sel) {
    MailStatusRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.ID = row->Data->MailId;
    if (!GetMailStatus(&rec)) continue;
    if (rec.ID == 0) {
      m_Log.Printf("%s:ID=%u[already deleted]", tag, row->Data->MailId);
      gone.push_back(row);
      continue;
    }
    bool hit = false;
    if (!DoCheckShowRecord(rec, hit)) {
      m_Log.Printf("%s:ID=%u[not match filter]", tag, row->Data->MailId);
      gone.push_back(row);
      continue;
    }
    row->Data->SetRecord(rec, subjectFolder_);
    row->Data->FilterHit = hit;
    SetItemTexts(row);
    m_Log.Printf("%s:ID=%u", tag, row->Data->MailId);
  }
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) RemoveRow(*it);
  ReleaseLock();
}

// ------------------------------------------------------------------ view

void TfmMain::LayoutButtons() {
  const auto& d = *m_User.DispSetting;
  // Execute shows while no search is on and release while one is, so this must run again after
  // each change of DoFilter.
  const bool searching = m_User.FilterSetting->DoFilter;
  struct B {
    QToolButton* b;
    bool shown;
  } bs[] = {{btnFilterExecute, d.IconDoFilter && !searching}, {btnFilterRelease, d.IconDoFilter && searching},
            {btnDispSetting, d.IconDisp},   {btnFilterSetting, d.IconFilter}, {btnDelete, d.IconDelete},
            {btnOpenApp, d.IconOpenAp},     {btnSave, d.IconSave},            {btnPrint, d.IconPrint},
            {btnMemo, d.IconMemo}};
  // Execute and release share the first place: one of them is shown.
  for (int i = 0; i < 9; ++i) bs[i].b->setVisible(d.IconAll && bs[i].shown);
  pnlButton->setVisible(d.IconAll);
}

// Brings the whole window in line with the display settings: ground colour, panels, columns,
// widths, font and row height. During start-up it takes no lock and leaves the rows alone, as none
// have been loaded.
void TfmMain::ApplyDispSetting() {
  if (!m_Starting && !TakeLock()) return;
  pbProgress->setRange(0, std::max(RowCount(), 1));
  ShowStatus(QStringLiteral("表示設定を更新中..."));
  const auto& d = *m_User.DispSetting;
  // The area below the last row takes the same ground colour that new rows start with.
  if (const auto* c = d.ColorByOrder(7)) {
    QPalette p = lvMain->palette();
    p.setColor(QPalette::Base, ToQColor(c->Back));
    lvMain->setPalette(p);
  }
  const bool anyNow = d.MnuFilter || d.IconAll;
  hline->setVisible(anyNow);
  pnlFilter->setVisible(d.MnuFilter);
  vline->setVisible(d.MnuFilter);
  LayoutButtons();
  QStringList titles;
  std::vector<int> widths;
  // Walks the columns by their place in the user's order, not by their place in storage, and keeps
  // the checked ones. Titles and widths grow together, so the same index means the same column in
  // both.
  for (int i = 0; i < d.Columns.Count(); ++i) {
    const auto* c = d.ColumnByOrder(i);
    if (c && c->Checked) {
      titles << Q(c->Title);
      widths.push_back(c->Width);
    }
  }
  lvMain->setColumnCount(std::max<int>(titles.size(), 1));
  lvMain->setHeaderLabels(titles);
  lvMain->setColumnCount(titles.size());
  for (size_t i = 0; i < widths.size(); ++i) lvMain->setColumnWidth(static_cast<int>(i), widths[i]);
  // The dates and times stay whole: two mails of one hour differ in them alone.
  std::vector<int> whole;
  for (int i = 0; i < titles.size(); ++i)
    if (titles[i].contains(QStringLiteral("日時"))) whole.push_back(i);
  korv::forms::FitColumns(lvMain, whole);
  // Sets the row height in pixels for the chosen character size, so size 12 gives 20 and sizes 14
  // and 15 share 26. The style sheet below uses it.
  switch (d.SizeChar) {
    case 10: RowHeight = 14; break;
    case 11: RowHeight = 18; break;
    case 12: RowHeight = 20; break;
    case 13: RowHeight = 22; break;
    case 14: case 15: RowHeight = 26; break;
    case 16: RowHeight = 28; break;
    case 17: RowHeight = 32; break;
    case 18: case 19: RowHeight = 34; break;
    case 20: RowHeight = 38; break;
    default: RowHeight = 13;
  }
  QFont f = lvMain->font();
  f.setPointSize(std::max(d.SizeChar, 1));
  lvMain->setFont(f);
  lvMain->setStyleSheet(QStringLiteral("QTreeView::item { height: %1px; %2 }")
                            .arg(RowHeight)
                            .arg(d.ShowLine ? QStringLiteral("border: 1px solid #c0c0c0;") : QString()));
  // Columns and colours may have changed, so each row is filled again. The lock is released only
  // here, because it was not taken while starting.
  if (!m_Starting) {
    lvMain->setUpdatesEnabled(false);
    for (int i = 0; i < RowCount(); ++i) {
      SetItemTexts(Row(i));
      pbProgress->setValue(i + 1);
    }
    lvMain->setUpdatesEnabled(true);
    ReleaseLock();
  }
  pbProgress->setValue(0);
  ShowStatus(QString());
}

// Follows the combo box: marks the matching entry in both menus, stores the choice and reloads.
// While a search is on or the program is starting, only the marks and stored values change.
void TfmMain::cbxFilterChange() {
  for (int i = 0; i < 8; ++i) {
    quickMain[i]->setChecked(false);
    quickPop[i]->setChecked(false);
  }
  const int idx = std::max(cbxFilter->currentIndex(), 0);
  m_User.WinDoLightFilter = idx != 0;
  m_User.WinLightFilIndex = idx;
  quickMain[idx]->setChecked(true);
  quickPop[idx]->setChecked(true);
  if (!m_Starting && !m_User.FilterSetting->DoFilter) DoUpdAllRecord(false);
}

// The menu's way to the same choice. A click toggles the action by itself, so all marks are set
// again to leave exactly one. Setting the combo box does not trigger cbxFilterChange, so the
// reload is done here.
void TfmMain::QuickFilterChosen(int idx) {
  for (int i = 0; i < 8; ++i) {
    quickMain[i]->setChecked(i == idx);
    quickPop[i]->setChecked(i == idx);
  }
  cbxFilter->setCurrentIndex(idx);
  m_User.WinDoLightFilter = idx != 0;
  m_User.WinLightFilIndex = idx;
  if (!m_User.FilterSetting->DoFilter) DoUpdAllRecord(false);
}

void TfmMain::FilterExecute() {
  lbFilter->setEnabled(false);
  cbxFilter->setEnabled(false);
  Actions.at("mnuPShow")->setEnabled(false);
  Act("mnuSDoFilterE")->setChecked(true);
  Act("mnuSDoFilterR")->setChecked(false);
  // Has to be set before the next two calls: LayoutButtons picks the button by it, and the reload
  // filters by it.
  m_User.FilterSetting->DoFilter = true;
  LayoutButtons();
  DoUpdAllRecord(false);
}

// Undoes FilterExecute and gives the quick filter back. The entry chosen in the combo box was
// kept, so the reload applies it again.
void TfmMain::FilterRelease() {
  lbFilter->setEnabled(true);
  cbxFilter->setEnabled(true);
  Actions.at("mnuPShow")->setEnabled(true);
  Act("mnuSDoFilterE")->setChecked(false);
  Act("mnuSDoFilterR")->setChecked(true);
  m_User.FilterSetting->DoFilter = false;
  LayoutButtons();
  DoUpdAllRecord(false);
}

// A first click on a column sorts upwards and a further click on the same one turns the order
// round. SortColumn starts at -1, which matches no column, so the first click of all sorts
// upwards.
void TfmMain::lvMainColumnClick(int column) {
  if (column != SortColumn) {
    SortAscending = true;
  } else {
    SortAscending = !SortAscending;
  }
  SortList(column);
}

// Sorts the present rows once. It does not switch on lasting sorting: a later reload brings back
// the order by send time, and newly added rows go on top.
void TfmMain::SortList(int column) {
  SortColumn = column;
  lvMain->sortItems(column, SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TfmMain::mnuSDetailClick() {
  const auto sel = Selected();
  if (sel.empty()) return;
  auto& d = *sel.front()->Data;
  // SetItemTexts asks for the texts of shown columns only, so the descriptions belonging to hidden
  // columns are looked up here before the dialog reads the row.
  if (!ColumnShown(QStringLiteral("ﾕｰｻﾞ説明"))) d.UserComment = m_NetUser.UserComment(d.UserName);
  if (!ColumnShown(QStringLiteral("連絡網説明"))) d.NetComment = m_NetUser.NetComment(d.GroupId, d.NetId);
  if (!ColumnShown(QStringLiteral("連絡網ｸﾞﾙｰﾌﾟ説明"))) d.GroupTitle = m_NetUser.GroupTitle(d.GroupId);
  TfmDetail dlg(this, &d, MailColumnShown() || !m_MngInfo.UseWay, m_MngInfo.UseWay);
  dlg.exec();
}

// Works out which commands make sense for the records file, the rows and the selection. It is
// called just before a menu opens, and the pop-up twins follow through the change signal.
void TfmMain::UpdateMenus() {
  const bool file = m_MngInfo.RecordsFileExists();
  const bool rows = RowCount() > 0;
  const auto sel = Selected();
  const bool any = !sel.empty();
  // True if at least one selected row passes the test, and false for an empty selection. A mixed
  // selection therefore enables a command, and the command itself skips the rows that do not fit.
  auto some = [&](auto pred) { return std::any_of(sel.begin(), sel.end(), [&](TRowItem* r) { return pred(*r->Data); }); };
  Act("mnuSOpenApp")->setEnabled(file && rows);
  Act("mnuSSaveAs")->setEnabled(file && rows);
  Act("mnuSOpenEditor")->setEnabled(file && rows && !m_MngInfo.EditorProgram.empty());
  Act("mnuSReSave")->setEnabled(file && rows && !m_SaveFileName.empty());
  Act("mnuSNetProp")->setEnabled(some([](const mcv::TKorvVwListData& d) { return !d.NetId.empty(); }));
  Act("mnuSUpdConf")->setEnabled(some([](const mcv::TKorvVwListData& d) { return d.OpenStatus == 0; }));
  for (const char* n : {"mnuSDelSel", "mnuSDelBefore", "mnuSDelMemo", "mnuSDelSend", "mnuSMemo"})
    Act(n)->setEnabled(rows && any);
  Act("mnuSDelConf")->setEnabled(rows && some([](const mcv::TKorvVwListData& d) { return d.OpenStatus != 0; }));
  Act("mnuSDelTerm")->setEnabled(file);
  Act("mnuSDelAll")->setEnabled(file);
  Act("mnuSSelAll")->setEnabled(rows);
  Act("mnuSDelMemoAll")->setEnabled(rows);
  Act("mnuSZShow")->setEnabled(!m_User.FilterSetting->DoFilter);
  Actions.at("mnuPShow")->setEnabled(!m_User.FilterSetting->DoFilter);
  Act("mnuSDetail")->setEnabled(any);
  Act("mnuSUpdateEach")->setEnabled(any);
  // Sending again needs the saved mail file: MSER for send status 2 and DSNM for status 3. Without
  // the file the entry stays disabled for that row.
  Act("mnuSReMail")->setEnabled(some([this](const mcv::TKorvVwListData& d) {
    return (d.SendStatus == 2 && fs::exists(ErrMailFile("MSER", d.ReceptionNo, d.MailId))) ||
           (d.SendStatus == 3 && fs::exists(ErrMailFile("DSNM", d.ReceptionNo, d.MailId)));
  }));
  Act("mnuSShowErrMail")->setEnabled(some([this](const mcv::TKorvVwListData& d) {
    return d.SendStatus == 3 && fs::exists(ErrMailFile("DSNM", d.ReceptionNo, d.MailId));
  }));
}

// ------------------------------------------------------------------ record commands

void TfmMain::Signal() {
  if (Threads) Threads->NotifyLocalChange();
}

void TfmMain::mnuSUpdConfClick() {
  ShowStatus(QStringLiteral("開封状況ﾒｯｾｰｼﾞ更新中..."));
  bool queued = false;
  for (TRowItem* row : Selected()) {
    if (row->Data->OpenStatus != 0) continue;
    MailStatusRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.ID = row->Data->MailId;
    if (!GetMailStatus(&rec)) continue;
    m_Log.Printf("%s:ID=%u,Conf=%d,Memo=%d", "UpdConf", row->Data->MailId, rec.OpenStatus, (rec.ID & MLCF_MEMO_FLAG) ? 1 : 0);
    // The row may be older than the record. If the message was opened since the last refresh, it
    // is left alone and its opening data is not overwritten.
    if (rec.OpenStatus != 0) continue;
    // MLCF_KEEP leaves the send status as it is; the open status becomes 1, marked as opened by
    // hand. The row is not changed here but when a change notice is handled.
    if (UpdMailStatus(row->Data->MailId, static_cast<int32_t>(row->Data->ReceptionNo), MLCF_KEEP, 1, MLCF_OPEN_BY_HAND,
                      nullptr)) {
      m_SendQue.Add({mcv::kNoticeChanged, static_cast<int32_t>(row->Data->MailId)});
      queued = true;
    }
  }
  if (queued) Signal();
  ShowStatus(QString());
}

void TfmMain::mnuSDelSelClick() {
  const auto sel = Selected();
  if (sel.empty()) return;
  const bool unopened = std::any_of(sel.begin(), sel.end(), [](TRowItem* r) { return r->Data->OpenStatus == 0; });
  // Asks only if an unopened message is among the selected rows. A selection of opened ones is
  // deleted at once.
  if (unopened && !ShowConfirmMessage(QStringLiteral("開封状況が未開封のメッセージも削除します。\n削除してよろしいですか？"), false))
    return;
  ShowStatus(QStringLiteral("開封状況ﾒｯｾｰｼﾞ削除中..."));
  for (TRowItem* row : sel) {
    const uint32_t id = row->Data->MailId;
    // Takes away the record, not the row: rows go when DoUpdEchRecord handles a delete notice. One
    // failure is logged and the others are still tried.
    if (DeleteMailStatus(id)) {
      m_SendQue.Add({mcv::kNoticeDeleted, static_cast<int32_t>(id)});
      m_Log.Printf("%s:ID=%u", "DelSelR", id);
    } else {
      m_Log.Printf("%s:Fail in m_DeleteMailStatus().[ID=%u]", "DelSelR", id);
    }
  }
  Signal();
  ShowStatus(QString());
}

void TfmMain::mnuSDelSendClick(bool bySend) {
  const auto sel = Selected();
  if (sel.empty()) return;
  const QString q = bySend ? QStringLiteral("送信日時で削除すると開封状況が未開封のメッセージも削除します。\n削除してよろしいですか？")
                           : QStringLiteral("開封状況メッセージを削除してよろしいですか？");
  if (!ShowConfirmMessage(q, false)) return;
  // The latest time in the selection becomes the limit: of rows sent at 100, 300 and 200 it is
  // 300. By open time only opened rows count, and if none is selected nothing is deleted.
  const mcv::TKorvVwListData* ref = nullptr;
  for (TRowItem* r : sel) {
    const auto& d = *r->Data;
    if (bySend) {
      if (!ref || d.SendTime > ref->SendTime) ref = &d;
    } else if (d.OpenStatus == 1 && (!ref || d.OpenTime > ref->OpenTime)) {
      ref = &d;
    }
  }
  if (!ref) return;
  // The reference is copied: the rows may change while the file is read.
  const mcv::TKorvVwListData copy = *ref;
  DeleteByDate(bySend, &copy);
}

// Deletes the messages up to a limit. With a reference row the limit is that row's exact time;
// without one, limit, kind of time and the parts to compare come from the user's deletion term,
// which also replaces the bySend argument.
void TfmMain::DeleteByDate(bool bySend, const mcv::TKorvVwListData* ref) {
  if (!TakeLock()) return;
  ShowStatus(QStringLiteral("開封状況ﾒｯｾｰｼﾞ削除中..."));
  bool chkDate = true, chkTime = true;
  int64_t refTime = 0;
  if (ref) {
    refTime = bySend ? ref->SendTime : ref->OpenTime;
  } else {
    const auto& t = *m_User.DelTermSetting;
    bySend = t.TimeType;
    chkDate = t.ChkDate;
    chkTime = t.ChkTime;
    refTime = t.SetTime;
  }
  const time_t rt = static_cast<time_t>(refTime);
  struct tm rl {};
  localtime_r(&rt, &rl);
  // Goes back to midnight of the limit's day, so that a date without a time takes in that whole
  // day. With a limit of 8 May 10:00, a mail sent on 8 May at 15:00 still counts.
  struct tm mid = rl;
  mid.tm_hour = mid.tm_min = mid.tm_sec = 0;
  mid.tm_isdst = -1;
  const int64_t dayEnd = static_cast<int64_t>(mktime(&mid)) + 86400;
  const int refTod = (rl.tm_hour * 60 + rl.tm_min) * 60 + rl.tm_sec;
  // The file is read through and closed before the first deletion, so the loop does not read a
  // file that is being changed.
  std::vector<uint32_t> candidates;
  {
    std::ifstream in(m_MngInfo.RecordsFile, std::ios::binary);
    if (!in) {
      ReleaseLock();
      ShowStatus(QString());
      return;
    }
    MailStatusRec rec;
    while (in.read(reinterpret_cast<char*>(&rec), sizeof rec)) {
      if (rec.ID == 0) continue;
      int64_t t = 0;
      if (bySend) {
        t = rec.SendTime;
      } else {
        // A message that was not opened has no open time to compare, so it is never deleted by
        // open time.
        if (rec.OpenStatus != 1) continue;
        t = rec.ConfirmTime;
      }
      bool cand = false;
      if (chkDate && chkTime) {
        cand = t <= refTime;
      } else if (chkDate) {
        cand = t <= dayEnd;
      } else if (chkTime) {
        const time_t tt = static_cast<time_t>(t);
        struct tm l {};
        localtime_r(&tt, &l);
        cand = (l.tm_hour * 60 + l.tm_min) * 60 + l.tm_sec <= refTod;
      }
      if (cand) candidates.push_back(rec.ID & ~MLCF_MEMO_FLAG);
    }
  }
  m_Log.Printf("DeleteRecordCnt=%zu.", candidates.size());
  for (uint32_t id : candidates) {
    if (DeleteMailStatus(id)) {
      m_SendQue.Add({mcv::kNoticeDeleted, static_cast<int32_t>(id)});
      m_Log.Printf("%s:ID=%u", "DelDate", id);
    } else {
      m_Log.Printf("Fail in m_DeleteMailStatus().[ID=%u]", id);
    }
  }
  if (m_SendQue.Count() > 0) Signal();
  ReleaseLock();
  ShowStatus(QString());
}

void TfmMain::mnuSDelTermClick() {
  TfmDelTerm dlg(this, *m_User.DelTermSetting);
  // The dialog has stored its choice in DelTermSetting, and a null reference makes DeleteByDate
  // read it from there. The queued connection lets the dialog's own click handling finish first.
  connect(&dlg, &TfmDelTerm::DeleteByTerm, this, [this] { DeleteByDate(true, nullptr); }, Qt::QueuedConnection);
  dlg.exec();
}

void TfmMain::mnuSDelAllClick() {
  if (!ShowConfirmMessage(QStringLiteral("開封状況メッセージを全て削除してよろしいですか？"), false)) return;
  if (DeleteAllMailStatus()) {
    // One notice stands for all messages, so it carries -1 in place of an ID. On receipt it leads
    // to a full reload.
    m_SendQue.Add({mcv::kNoticeAllDeleted, -1});
    Signal();
  } else {
    ShowErrorMessage(QStringLiteral("開封状況メッセージの削除に失敗しました"));
  }
}

void TfmMain::mnuSDelMemoClick() {
  const auto sel = Selected();
  if (sel.empty()) return;
  ShowStatus(QStringLiteral("選択されたﾒｯｾｰｼﾞのﾒﾓ削除中..."));
  for (TRowItem* row : sel) {
    if (ReleaseMemoStatus(row->Data->MailId)) {
      // The row keeps its memo text for now. A memo notice makes DoUpdEchRecord read the record
      // again and redraw it.
      m_SendQue.Add({mcv::kNoticeMemo, static_cast<int32_t>(row->Data->MailId)});
      m_Log.Printf("%s:ID=%u", "DelMemo", row->Data->MailId);
    }
  }
  Signal();
  ShowStatus(QString());
}

void TfmMain::mnuSDelMemoAllClick() {
  if (!ShowConfirmMessage(QStringLiteral("メモを全て削除してよろしいですか？"), false)) return;
  if (ReleaseAllMemoStatus()) {
    m_SendQue.Add({mcv::kNoticeAllMemos, -1});
    Signal();
  }
}

// Edits the memo of the topmost selected row. The dialog changes d.MemoLines itself, and if it is
// cancelled nothing is written or announced.
void TfmMain::btnMemoClick() {
  const auto sel = Selected();
  if (sel.empty()) return;
  TRowItem* row = sel.front();
  auto& d = *row->Data;
  TfmMemo dlg(this, d);
  if (dlg.exec() != QDialog::Accepted) return;
  const QString text = Q(Join(d.MemoLines, ":"));
  for (int i = 0; i < lvMain->columnCount(); ++i)
    if (ColumnTitle(i) == kMemoTitle) row->setText(i, text);
  // An emptied memo is removed through the delete command, because WriteMemoFile refuses an empty
  // list of lines. That command sends its own notice, so the method ends here.
  if (d.HasMemo && d.MemoLines.empty()) {
    row->setSelected(true);
    mnuSDelMemoClick();
    return;
  }
  WriteMemoFile(d.MailId, d.MemoLines);
  m_SendQue.Add({mcv::kNoticeMemo, static_cast<int32_t>(d.MailId)});
  Signal();
}

// Builds the name of a saved mail file from prefix, reception number and ID: DSNM, 12 and 345 give
// DSNM_12_345.txt in the error mail folder.
std::string TfmMain::ErrMailFile(const char* prefix, uint32_t reception, uint32_t id) const {
  // The box's own rule: a relative name below the box root, an absolute one as it stands.
  return korv::path::MailBoxFolder(m_MngInfo.MsgBoxFolder, m_MngInfo.ErrMailFolderName, m_MngInfo.InstallFolder) +
         "/" + prefix + "_" + std::to_string(reception) + "_" + std::to_string(id) + ".txt";
}

// Sends a failed mail again in one of two ways. A send error starts the mail sender program with
// the MSER file, where true means no more than that the program was started. A delivery error goes
// through the library call with the DSNM file.
bool TfmMain::DoResendMail(const MailStatusRec& rec) {
  const uint32_t id = rec.ID & ~MLCF_MEMO_FLAG;
  const bool sendError = rec.SendStatus == MLCF_SEND_ERROR;
  if (sendError && m_MngInfo.MailSenderProgram.empty()) {
    m_Log.Printf("%s:mailsendcmd.exe doesn't exists.", "DoResendMail");
    return false;
  }
  const std::string file = ErrMailFile(sendError ? "MSER" : "DSNM", static_cast<uint32_t>(rec.AcceptID), id);
  if (!fs::exists(file)) {
    m_Log.Printf("%s:error mail file doesn't exists.[%s]", "DoResendMail", file.c_str());
    return false;
  }
  // The address is a field of fixed size that may be filled to its last byte, so its length is
  // limited by the field and not by a closing zero.
  const std::string to = korv::codec::StoredTextToUtf8(std::string(rec.ToAddr, strnlen(rec.ToAddr, sizeof rec.ToAddr)));
  if (sendError) {
    const std::vector<std::string> args{"-l", "-m", std::to_string(id), "-n", std::to_string(rec.AcceptID), "-f", file,
                                        "-t", to};
    m_Log.Printf("%s:-l -m %u -n %d -f \"%s\" -t %s", "DoResendMail", id, rec.AcceptID, file.c_str(), to.c_str());
    return Start(m_MngInfo.MailSenderProgram, args);
  }
  if (!MDNDSN_Retry_SendMail(file.c_str(), to.c_str(), id, rec.AcceptID, 0, 0)) {
    m_Log.Printf("%s:m_MDNDSN_Retry_SendMail() Failed.[Code=%d]", "DoResendMail", errno);
    return false;
  }
  return true;
}

void TfmMain::mnuSReMailClick() {
  ShowStatus(QStringLiteral("開封状況ﾒｯｾｰｼﾞ再送中..."));
  bool queued = false;
  std::vector<uint32_t> failed;
  for (TRowItem* row : Selected()) {
    if (row->Data->SendStatus != 2 && row->Data->SendStatus != 3) continue;
    MailStatusRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.ID = row->Data->MailId;
    // The record is read again because the row may be out of date. A mail that is no longer in
    // error is not sent a second time.
    if (!GetMailStatus(&rec)) continue;
    if (rec.SendStatus != MLCF_SEND_ERROR && rec.SendStatus != MLCF_SEND_DELIVERY_ERROR) continue;
    const uint32_t id = row->Data->MailId;
    if (DoResendMail(rec)) {
      // Marks the mail as being resent, so the check above passes over it on a second click. The
      // open status is left as it is.
      if (UpdMailStatus(id, rec.AcceptID, MLCF_SEND_RESENDING, MLCF_KEEP, MLCF_KEEP, nullptr)) {
        m_SendQue.Add({mcv::kNoticeChanged, static_cast<int32_t>(id)});
        queued = true;
      } else {
        m_Log.Printf("Fail in m_UpdMailStatus().[ID=%u]", id);
      }
      m_Log.Printf("%s:ID=%u", "ReSendM", id);
    } else {
      failed.push_back(id);
    }
  }
  if (queued) Signal();
  ShowStatus(QString());
  // The failed ones are gathered and reported in one message after all rows were tried.
  if (!failed.empty()) {
    QString t = QStringLiteral("以下のメッセージは再送できませんでした\n\n<メール識別番号>\n");
    for (uint32_t id : failed) t += QString::number(id) + "\n";
    ShowErrorMessage(t);
  }
}

bool TfmMain::DoShowErrorMail(uint32_t id, uint32_t reception) {
  const std::string file = ErrMailFile("DSNM", reception, id);
  if (!fs::exists(file)) return false;
  m_Log.Printf("%s -f \"%s\" -id %u", m_MngInfo.ErrMailViewerProgram.c_str(), file.c_str(), id);
  return Start(m_MngInfo.ErrMailViewerProgram, {"-f", file, "-id", std::to_string(id)});
}

void TfmMain::mnuSShowErrMailClick() {
  const auto sel = Selected();
  if (sel.empty()) return;
  if (m_MngInfo.ErrMailViewerProgram.empty()) {
    ShowErrorMessage(QStringLiteral("エラーメールを表示できません\n"));
    return;
  }
  std::vector<uint32_t> missing;
  for (TRowItem* row : sel) {
    // The selection may hold mails in other states. They are passed over and are not listed as
    // missing.
    if (row->Data->SendStatus != 3) continue;
    if (!DoShowErrorMail(row->Data->MailId, row->Data->ReceptionNo)) {
      missing.push_back(row->Data->MailId);
      m_Log.Printf("Fail in DoShowErrorMail().[ID=%u]", row->Data->MailId);
    }
  }
  if (!missing.empty()) {
    QString t = QStringLiteral("以下のメッセージはエラーメールがありません\n\n<メール識別番号>\n");
    for (uint32_t id : missing) t += QString::number(id) + "\n";
    ShowErrorMessage(t);
  }
}

// ------------------------------------------------------------------ programs

bool TfmMain::Start(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
  // The settings may hold the path in double quotes.
  std::string path = program;
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  if (path.empty()) return false;
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  if (input.empty()) return KorvLaunchDetached(argv);
  // The line break ends the text for the reader. This copy is wiped after the launch, and the
  // caller wipes its own.
  std::string line = input + "\n";
  const bool ok = KorvLaunchDetachedWithInput(argv, line);
  mcv::WipeText(line);
  return ok;
}

// Hands the work to the export program: mode 0 opens the result in an application, 1 in the editor
// and 2 saves it. Separator 0 is the comma and 1 the tab. The result tells whether the program
// started, not whether the file is complete.
bool TfmMain::RunExportProgram(int mode, int separator, const std::string& file) {
  bool ok = false;
  if (!m_MngInfo.ExportProgram.empty()) {
    // The export program gets the settings file by name, so the present filter choice is written
    // there before the start.
    m_User.WinLightFilIndex = cbxFilter->currentIndex();
    m_User.WriteAll();
    const std::vector<std::string> args{"-w",  std::to_string(mode),   "-s",  std::to_string(separator),
                                        "-u",  m_UserName,             "-fr", m_MngInfo.RecordsFile,
                                        "-fs", m_User.SettingsFile,    "-fo", file,
                                        "-dir", m_MngInfo.InstallFolder, "-e", m_MngInfo.EditorProgram};
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    m_Log.Printf("%s %s", m_MngInfo.ExportProgram.c_str(), line.c_str());
    ok = Start(m_MngInfo.ExportProgram, args);
  }
  if (!ok)
    ShowErrorMessage(mode == 2 ? QStringLiteral("ファイルを保存できませんでした") : QStringLiteral("ファイルを開けませんでした"));
  return ok;
}

void TfmMain::OpenCommand(int mode, int separator) {
  RunExportProgram(mode, separator, m_MngInfo.MakeTempFileName());
}

void TfmMain::mnuSReSaveClick() {
  // Uses the name and separator of the last SaveAsCommand. FormCreate clears the name, so the
  // first save of a session needs that command.
  if (!m_SaveFileName.empty()) RunExportProgram(2, m_SaveSeparator, m_SaveFileName);
}

namespace {
// Returns an empty name when cancelled and leaves filterIndex as it was. The chosen filter is
// remembered for the next call within the same run.
QString DefaultAskSave(QWidget* owner, int& filterIndex) {
  static QString lastFilter;
  const QStringList filters{QStringLiteral("(*.csv)"), QStringLiteral("(*.txt)"), QStringLiteral("(*.*)")};
  QString chosen = lastFilter.isEmpty() ? filters[0] : lastFilter;
  // The dialog's own question about overwriting is off, because SaveAsCommand may still add an
  // extension and asks about the final name.
  const QString name = QFileDialog::getSaveFileName(owner, QString(), QString(), filters.join(";;"), &chosen,
                                                    QFileDialog::DontConfirmOverwrite);
  if (name.isEmpty()) return {};
  lastFilter = chosen;
  filterIndex = std::max<int>(filters.indexOf(chosen), 0);
  return name;
}
}  // namespace

void TfmMain::SaveAsCommand(int separator) {
  int filterIndex = 0;
  QString name = AskSaveName ? AskSaveName(filterIndex) : DefaultAskSave(this, filterIndex);
  if (name.trimmed().isEmpty()) return;
  // A name without an extension gets one from the chosen filter: "report" becomes report.csv for
  // the first and report.txt for the others. This comes before the test for an existing file, so
  // the question concerns the name really used.
  if (fs::path(S(name.trimmed())).extension().empty()) name = name.trimmed() + (filterIndex == 0 ? ".csv" : ".txt");
  if (fs::exists(S(name)) &&
      !ShowConfirmMessage(QStringLiteral("%1\nは既に存在します。\n\n上書きしますか？").arg(name), false))
    return;
  m_SaveSeparator = separator;
  m_SaveFileName = S(name);
  RunExportProgram(2, separator, m_SaveFileName);
}

// Writes the records as comma-separated text straight from the file, so neither the filters nor
// the row limit have an effect. Only empty slots are left out.
void TfmMain::mnuSADebugClick() {
  int filterIndex = 0;
  const QString name = AskSaveName ? AskSaveName(filterIndex) : DefaultAskSave(this, filterIndex);
  if (name.isEmpty()) return;
  std::ifstream in(m_MngInfo.RecordsFile, std::ios::binary);
  if (!in) return;
  std::ofstream out(S(name), std::ios::binary | std::ios::trunc);
  if (!out) return;
  // The dump holds the records' bytes as they are, under a CP932 heading.
  std::string heading;
  (void)korv::codec::ExactToCp932(
             "ﾚｺｰﾄﾞ番号,受付番号,送信状況,開封状況,開封手段,件名種別,送信日時,確認日時,送信先ﾕｰｻﾞ名,連絡網ｸﾞﾙｰﾌﾟID,"
             "連絡網ID,通知ID,返信用ﾒｰﾙｱﾄﾞﾚｽ,送信先ﾒｰﾙｱﾄﾞﾚｽ,開封確認返信元ﾒｰﾙｱﾄﾞﾚｽ,件名", heading);
  out << heading << "\r\n";
  MailStatusRec r;
  // Text fields have a fixed size and may lack a closing zero when full, so the length is bounded
  // by the field.
  auto txt = [](const char* p, size_t n) { return std::string(p, strnlen(p, n)); };
  while (in.read(reinterpret_cast<char*>(&r), sizeof r)) {
    if (r.ID == 0) continue;
    char buf[160];
    // The fifth heading gets an empty value, which keeps the later values under their own
    // headings. The status bytes are widened with their sign before printing in hexadecimal, so 2
    // prints as 2 and -1 as ffffffff.
    std::snprintf(buf, sizeof buf, "%u,%d,%x,%x,,%x,%u,%u,", r.ID & ~MLCF_MEMO_FLAG, r.AcceptID,
                  static_cast<unsigned>(static_cast<int8_t>(r.SendStatus)) & 0xFFFFFFFFu,
                  static_cast<unsigned>(static_cast<int8_t>(r.OpenStatus)) & 0xFFFFFFFFu,
                  static_cast<unsigned>(static_cast<int8_t>(r.SubjectKind)) & 0xFFFFFFFFu, r.SendTime, r.ConfirmTime);
    out << buf << txt(r.UserName, sizeof r.UserName) << ",";
    std::snprintf(buf, sizeof buf, "%d,%d,%d,", r.GroupID, r.NetID, r.NotifyID);
    out << buf << txt(r.ReplyAddr, sizeof r.ReplyAddr) << "," << txt(r.ToAddr, sizeof r.ToAddr) << ","
        << txt(r.ConfirmAddr, sizeof r.ConfirmAddr) << "," << txt(r.Subject, sizeof r.Subject) << ",\r\n";
  }
}

void TfmMain::mnuSCounterClick() {
  const std::vector<std::string> args{"-f", m_MngInfo.RecordsFile, "-u", m_UserName, "-uf", m_User.SettingsFile};
  m_Log.Printf("%s -f \"%s\" -u \"%s\" -uf \"%s\"", m_MngInfo.CounterProgram.c_str(), m_MngInfo.RecordsFile.c_str(),
               m_UserName.c_str(), m_User.SettingsFile.c_str());
  if (m_MngInfo.CounterProgram.empty()) return;
  if (!Start(m_MngInfo.CounterProgram, args))
    ShowErrorMessage(QStringLiteral("開封状況一覧カウンタ画面の起動に失敗しました。"));
}

// A manager is logged in at the other program directly: the name goes as an argument and the
// enciphered password over standard input, announced by "-p -". FormCreate takes the same form.
// Other users start the program without arguments.
void TfmMain::mnuSManageClick() {
  std::vector<std::string> args;
  std::string input;
  if (m_User.IsManager) {
    args = {"-u", m_User.CurrentUser, "-p", "-"};
    input = TKorvCrypt().Encode(m_User.CurrentPassword);
  }
  m_Log.Printf("%s", m_MngInfo.ManagerProgram.c_str());
  if (m_MngInfo.ManagerProgram.empty()) return;
  const bool ok = Start(m_MngInfo.ManagerProgram, args, input);
  // Wiped whether or not the start succeeded, and before the message box can keep the method
  // waiting.
  mcv::WipeText(input);
  if (!ok) ShowErrorMessage(QStringLiteral("メール開封状況一覧管理画面の起動に失敗しました。"));
}

void TfmMain::mnuSUserManagerClick() {
  if (m_MngInfo.UserWindowProgram.empty()) return;
  m_Log.Printf("%s", m_MngInfo.UserWindowProgram.c_str());
  if (m_MngInfo.UseWay) {
    // The dialog sets ok through a reference. It starts as false, so closing the dialog in any
    // other way ends the command here.
    bool ok = false;
    TfmChkUser chk(this, ok, m_User);
    chk.lbMsgWhy->setText(QStringLiteral("ﾕｰｻﾞ管理画面を表示するには、利用者の認証が必要です。"));
    chk.exec();
    if (!ok) return;
  }
  if (!Start(m_MngInfo.UserWindowProgram, {}))
    ShowErrorMessage(QStringLiteral("メール開封状況一覧管理画面の起動に失敗しました。"));
}

// Opens the editor once for each different network in the selection and gathers those that are not
// defined into one message.
void TfmMain::mnuSNetPropClick() {
  const auto sel = Selected();
  if (sel.empty() || m_MngInfo.ChainEditorProgram.empty()) return;
  QStringList started, missing;
  for (TRowItem* row : sel) {
    const auto& d = *row->Data;
    if (m_NetUser.NetExists(d.GroupId, d.NetId)) {
      const QString key = Q(d.GroupId + " " + d.NetId);
      // Several mails often belong to one network. Capitals make no difference: "G1 n1" and "g1
      // N1" count as the same, and the second is passed over.
      if (started.contains(key, Qt::CaseInsensitive)) continue;
      m_Log.Printf("%s, %s", m_MngInfo.ChainEditorProgram.c_str(), S(key).c_str());
      if (!Start(m_MngInfo.ChainEditorProgram, {d.GroupId, d.NetId}))
        ShowErrorMessage(QStringLiteral("連絡網画面の起動に失敗しました。"));
      // Noted even if the start failed, so the same error is not shown again for each further mail
      // of that network.
      started << key;
    } else {
      const QString text = Q(d.GroupId + ", " + d.NetId);
      if (!missing.contains(text, Qt::CaseInsensitive)) missing << text;
    }
  }
  if (!missing.isEmpty()) {
    QString t = QStringLiteral("以下の連絡網は定義されていません。\n\n<連絡網グループID, 連絡網ID>\n");
    for (const QString& m : missing) t += m + "\n";
    ShowErrorMessage(t);
  }
}

}  // namespace korv::mailconfview

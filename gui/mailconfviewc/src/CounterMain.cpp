/*
 * Runs the counter window from start-up to close. FormShow takes the per-user lock, loads the
 * settings and starts two timers; the first timer makes a full count and then starts the notice
 * threads, the other recounts after midnight. Notices arrive on those threads and are handed to
 * the GUI thread, which updates the counts in Info, then the lists, then colours and bars. A named
 * per-user lock covers each of these view updates. Closing sets a flag that turns late notices
 * away and serves events until the threads have ended.
 */
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QShortcut>
#include <QVBoxLayout>

#include <cerrno>
#include <cmath>
#include <thread>

#include "korv/forms/dialogs.h"
#include "korv/mailconfviewc/CounterMain.h"
#include "korv/mailconfvw/env.h"
#include "korv/sync.h"
#include "korvdat.h"

namespace mcv = korv::mailconfvw;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
// Red is in the lowest byte: 0x000000FF is pure red.
QColor Bgr(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Rows of every list, their item index in the colour sets.
constexpr int kRows = 8;
// In the order of the Block indices, oldest first; kTodayTab and kTotalTab must change with it.
constexpr const char* kTabs[] = {"4日前以前", "3日前", "昨日分", "本日分", "総計"};
constexpr int kTodayTab = 3, kTotalTab = 4;

// Rounds to a whole percent, while the bars truncate: 37.9 reads "38 %" beside a bar 37 pixels
// wide.
QString Rate(double r) { return QString::asprintf("%.0f %%", r); }

}  // namespace

void TKorvVcBar::Set(int widthPercent, uint32_t barColor, uint32_t backColor) {
  // The selector names this one panel, so the border is not inherited by the bar inside it. The
  // panel therefore needs its object name before the first call.
  back->setStyleSheet(QString("QFrame#%1 { background: %2; border: 1px inset gray; }")
                          .arg(back->objectName(), Bgr(backColor).name()));
  bar->setStyleSheet(QString("background: %1;").arg(Bgr(barColor).name()));
  // One percent is one pixel. The panel is 104 wide and the bar starts at 2, so 100 ends at 102
  // and leaves the same margin on the right. Negative values become 0, and a bar of width 0 is
  // hidden.
  bar->setGeometry(2, 2, std::max(0, widthPercent), 7);
  bar->setVisible(widthPercent > 0);
}

bool LoadMailLibraries(const std::string& folder) {
  // The program is linked with both libraries; what the installation must
  // hold is checked, but no code is loaded from its folder, which its group
  // may write.
  const std::string program = KorvJoinPath(folder, "program");
  struct Lib {
    const char* file;
    std::vector<const char*> entries;
  } libs[] = {{"libmailconflib.so", {"GetMailStatus", "MailConfConvertV1toV2"}},
              {"libmailconfids.so", {"GetID", "DeleteID"}}};
  for (const auto& l : libs) {
    // Both conditions must hold for each library: its file is present under the folder, and its
    // entries are found in the running process. The folder's file is not opened here.
    if (!KorvFileExists(KorvJoinPath(program, l.file))) return false;
    for (const char* e : l.entries)
      if (::dlsym(RTLD_DEFAULT, e) == nullptr) return false;
  }
  return true;
}

TfmMain::TfmMain(QWidget* parent) : QWidget(parent) {
  setObjectName("TfmMain");
  setWindowTitle(U("ﾒｰﾙ開封状況"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  auto* top = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  const char* barNames[] = {"未開封", "開封済", "送信エラー", "配送エラー", "送信中", "再送中", "送信済", "使用率"};
  for (int p = 0; p < 5; ++p) {
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    Page& pg = Pages[p];
    pg.list = new QTreeWidget(page);
    pg.list->setObjectName(QString("lvCount%1").arg(p));
    pg.list->setHeaderLabels({U("項目名"), U("ﾒｯｾｰｼﾞ数"), "%"});
    pg.list->setRootIsDecorated(false);
    pg.list->setSelectionMode(QAbstractItemView::NoSelection);
    pg.list->setColumnWidth(0, 80);
    pg.list->setColumnWidth(1, 85);
    pg.list->setColumnWidth(2, 50);
    pg.list->setFixedWidth(80 + 85 + 50 + 6);
    pg.list->setMouseTracking(true);
    // The total tab has one row and one bar more than the others, for the file usage. On every tab
    // bar b belongs to row b + 1, since row 0, the total, has no bar; DoUpdateBars depends on
    // this.
    const int rows = p == kTotalTab ? kRows + 1 : kRows;
    for (int i = 0; i < rows; ++i) {
      auto* item = new QTreeWidgetItem(pg.list, {QString::fromStdString(mcv::TMailVcCntInfo::ItemName(i))});
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
      if (i == kRows) item->setToolTip(0, U("開封状況ﾒｯｾｰｼﾞ登録ﾌｧｲﾙ使用率"));
    }
    row->addWidget(pg.list);
    auto* group = new QGroupBox(U("% 表示："), page);
    auto* gl = new QVBoxLayout(group);
    const int bars = p == kTotalTab ? 8 : 7;
    for (int b = 0; b < bars; ++b) {
      TKorvVcBar bar;
      bar.back = new QFrame(group);
      bar.back->setObjectName(QString("pnBack%1_%2").arg(p).arg(b));
      bar.back->setFixedSize(104, 11);
      bar.back->setToolTip(U(barNames[b]));
      bar.bar = new QFrame(bar.back);
      bar.bar->setObjectName(QString("pnBar%1_%2").arg(p).arg(b));
      // Width 0 until the first DoUpdateBars sets a real one.
      bar.bar->setGeometry(2, 2, 0, 7);
      gl->addWidget(bar.back);
      pg.bars.push_back(bar);
    }
    gl->addStretch();
    row->addWidget(group);
    pcMain->addTab(page, U(kTabs[p]));
  }
  top->addWidget(pcMain);
  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName("pbProgress");
  pbProgress->setTextVisible(false);
  top->addWidget(pbProgress);
  auto* buttons = new QHBoxLayout;
  btnColor = new QPushButton(U("表示色設定"), this);
  btnColor->setObjectName("btnColor");
  btnUpdate = new QPushButton(U("更新"), this);
  btnUpdate->setObjectName("btnUpdate");
  btnClose = new QPushButton(U("閉じる"), this);
  btnClose->setObjectName("btnClose");
  buttons->addWidget(btnColor);
  buttons->addStretch();
  buttons->addWidget(btnUpdate);
  buttons->addWidget(btnClose);
  top->addLayout(buttons);
  layout()->setSizeConstraint(QLayout::SetFixedSize);  // no resizing

  tmStart = new QTimer(this);
  tmStart->setInterval(1000);
  tmStart->setSingleShot(true);
  connect(tmStart, &QTimer::timeout, this, &TfmMain::StartTimerTick);
  tmDay = new QTimer(this);
  // Repeats, but is not started here: FormShow must first work out the time left until midnight.
  tmDay->setSingleShot(false);
  connect(tmDay, &QTimer::timeout, this, &TfmMain::DayTimerTick);
  connect(btnUpdate, &QPushButton::clicked, this, &TfmMain::Refresh);
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
  connect(btnColor, &QPushButton::clicked, this, [this] {
    // The dialog is created late in FormShow, so there is none before that.
    if (ColorDialog == nullptr) return;
    ColorDialog->show();
    ColorDialog->raise();
  });
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  f5->setContext(Qt::WindowShortcut);
  connect(f5, &QShortcut::activated, this, &TfmMain::Refresh);
}

TfmMain::~TfmMain() { Stop(); }

const mcv::TMailVcCount& TfmMain::Block(int page) const {
  switch (page) {
    case 0: return Info.Four;
    case 1: return Info.Three;
    case 2: return Info.Yesterday;
    case 3: return Info.Today;
    default: return Info.Total;
  }
}

bool TfmMain::FormShow(const QStringList& args) {
  KorvSetApplicationTitle(U("ﾒｰﾙ開封状況"));
  // Shared exit for a failed start. Ended and the End signal both report it, and false goes back
  // to the caller.
  auto stop = [this] {
    Ended = true;
    emit End(0);
    return false;
  };
  const passwd* pw = ::getpwuid(::geteuid());
  if (pw == nullptr || pw->pw_name == nullptr) return stop();
  UserName = std::string(pw->pw_name).substr(0, 511);
  // The user name is part of the mutex name, so the limit of one counter applies per user. The
  // lock is held until closeEvent releases it.
  single_ = std::make_unique<mcv::TKorvVwCreateMutex>(0, 0, "Korvane_MailCounter_Notify_Mutex_Exists_" + UserName, 5000);
  if (!single_->Lock()) {
    ShowErrorMessage(U("メール開封状況一覧は起動中です"));
    return stop();
  }
  viewers_ = std::make_unique<mcv::TKorvVwCreateMutex>(0, 0, mcv::kViewersMutex, 0);
  if (!viewers_->Open()) {
    ShowErrorMessage(U("初期化失敗"));
    return stop();
  }
  // Looks at neighbouring pairs, so an option in last place has no value and is ignored, as is one
  // with an empty value. A repeated option takes its last value. This must come before
  // LoadCounterSettings, which then runs with these fields set.
  for (int i = 0; i + 1 < args.size(); ++i) {
    if (args[i + 1].isEmpty()) continue;
    if (args[i] == "-uf") Info.SettingsFile = args[i + 1].toStdString();
    else if (args[i] == "-u") Info.CurrentUser = args[i + 1].toStdString();
    else if (args[i] == "-f") Info.RecordsFile = args[i + 1].toStdString();
  }
  if (!Info.LoadCounterSettings()) {
    ShowErrorMessage(U("Korvane製品がインストールされていません"));
    return stop();
  }
  if (!LoadMailLibraries(Info.InstallFolder)) {
    ShowErrorMessage(U("初期化に失敗"));
    return stop();
  }
  if (!Info.LogFolder.empty()) {
    DebugLog.LogFile = KorvJoinPath(Info.LogFolder, "mailconfviewc.log");
    DebugLog.BackupFile = mcv::LogBackupName(DebugLog.LogFile);
    DebugLog.MutexName = "Korvane_MailCounter_Mutex_Log";
    DebugLog.Write("************************* mailconfviewc start. *************************");
  }
  // The process id keeps these event names apart from those of other users' counters.
  const std::string pid = std::to_string(::getpid());
  endEvent_ = "Korvane_MailCounter_Notify_Event_End_" + pid;
  updateEvent_ = "Korvane_MailCounter_Notify_Event_Update_" + pid;
  if (!korv::NamedEvent::Create(endEvent_, true, false)) {
    DebugLog.Printf("Failed in KorvXPCreateEvent().[%s]", endEvent_.c_str());
    ShowErrorMessage(U("初期化に失敗しました"));
    return stop();
  }
  if (!mcv::EnsureExchangerRunning("\"" + Info.UpdaterPath + "\"")) {
    DebugLog.Write("Failed in KorvVwShellExecute().[mailconfupd.exe]");
    ShowErrorMessage(U("初期化できませんでした"));
    return stop();
  }
  counter_ = std::make_unique<mcv::TMailVcCounter>(Info);
  ColorDialog = new TfmColorSetting(this, Info);
  move(Info.WinPosX, Info.WinPosY);
  const time_t now = Now();
  // Milliseconds since local midnight. At 18:00 this is 64800000, and the interval becomes
  // 86400000 - 64800000 + 10000 = 21610000, which is ten seconds after the next midnight. The
  // margin makes the tick fall in the new day.
  const int64_t sinceMidnight = (static_cast<int64_t>(now) - mcv::LocalMidnight(now)) * 1000;
  tmDay->setInterval(static_cast<int>(86400000 - sinceMidnight + 10000));
  tmDay->start();
  pcMain->setCurrentIndex(kTodayTab);
  show();
  // The first count waits for this timer, so the window is shown before the work begins.
  tmStart->start();
  // From here on closeEvent does the full shutdown; after a failed start it just accepts the
  // close.
  started_ = true;
  return true;
}

void TfmMain::StartTimerTick() {
  tmStart->stop();
  // The full count comes before the threads exist, so no notice can arrive ahead of the first
  // totals.
  DoUpdateAllCnt();
  mcv::NoticeThreadsConfig cfg;
  cfg.counter = true;
  cfg.endEventName = endEvent_;
  cfg.listEventName = updateEvent_;
  cfg.updaterProgram = "\"" + Info.UpdaterPath + "\"";
  cfg.tempFolder = Info.TempFolder;
  cfg.log = &DebugLog;
  // The threads get pointers to this window's queue and log, so they must end before those members
  // do; Stop sees to that.
  cfg.recvQue = &Queue;
  threads_ = std::make_unique<mcv::TMailVwNoticeThreads>(cfg, *this);
  if (!threads_->Start()) {
    // Reset at once, so that Stop later finds no threads to end.
    threads_.reset();
    DebugLog.Write("Failed in New mailconfviewc_ThreadMon::Thread().");
    ShowErrorMessage(U("初期化できません。"));
    Ended = true;
    emit End(0);
  }
}

void TfmMain::DayTimerTick() {
  DebugLog.Printf("★TimerDayChecker[Interval:%d s]", tmDay->interval() / 1000);
  // The day blocks depend on the clock passed to CountAll, so the change of day needs a full
  // recount even without a new notice.
  DoUpdateAllCnt();
  // The first interval ran to just after midnight; from that point a whole day keeps the same
  // offset.
  tmDay->setInterval(86400000);
}

void TfmMain::Refresh() {
  // Loaded first because DoUpdateAllCnt ends by redrawing with the colours in Info.
  Info.LoadViewerColors();
  DoUpdateAllCnt();
}

namespace {
// Returns null when the lock is not obtained, and callers then skip their update. The returned
// object must live as long as the work it covers.
std::unique_ptr<mcv::TKorvVwCreateMutex> ViewLock(const std::string& user) {
  auto m = std::make_unique<mcv::TKorvVwCreateMutex>(0, 0, "Korvane_MailCounter_UpdateView_Mutex_" + user, 60000);
  if (!m->Lock()) return nullptr;
  return m;
}
}  // namespace

void TfmMain::FillLists() {
  for (int p : {3, 2, 1, 0, 4}) {
    const mcv::TMailVcCount& b = Block(p);
    QTreeWidget* l = Pages[p].list;
    // Both arrays follow the row order of ItemName. The 0 at the head of the rates is a filler for
    // the total row, whose percent cell stays empty.
    const int counts[] = {b.Total, b.UnConf, b.Conf, b.SendErr, b.DelvErr, b.Sending, b.ReSending, b.Sent};
    const double rates[] = {0, b.UnConfRate, b.ConfRate, b.SendErrRate, b.DelvErrRate, b.SendingRate, b.ReSendingRate,
                            b.SentRate};
    for (int i = 0; i < kRows; ++i) {
      QTreeWidgetItem* item = l->topLevelItem(i);
      item->setText(1, QString::number(counts[i]));
      item->setText(2, i == 0 ? QString() : Rate(rates[i]));
    }
    if (p == kTotalTab) {
      QTreeWidgetItem* usage = l->topLevelItem(kRows);
      // The usage row has a rate but no message count.
      usage->setText(1, "-");
      usage->setText(2, Rate(Info.UsageRate));
    }
  }
}

bool TfmMain::DoUpdateAllCnt() {
  DebugLog.Printf("%s:Start.", "DoUpdateAllCnt");
  if (!counter_) counter_ = std::make_unique<mcv::TMailVcCounter>(Info);
  bool ok = true;
  // The lock's scope closes before DoUpdateBars below, which takes the same named lock itself.
  if (auto lock = ViewLock(UserName)) {
    pcMain->setEnabled(false);
    // An empty range makes QProgressBar show a busy indicator; the range 0 to 100 afterwards ends
    // it.
    pbProgress->setRange(0, 0);
    pbProgress->setValue(0);
    // Waiting notices are logged and dropped, because the full count replaces the totals they
    // would adjust. Left in the queue, they would be applied on top of it by the next
    // DoUpdateEachCnt.
    for (const auto& n : Queue.Take(Queue.Count()))
      DebugLog.Printf("%s:QueData_Del[Request=%d,ID=%d]", "DoUpdateAllCnt", n.dwRequest, n.dwID);
    ok = counter_->CountAll(Now());
    if (!ok)
      DebugLog.Printf("%s: Failed to convert the file.(LE:%d, file:%s)", "DoUpdateAllCnt", errno, "Mlcffile.dat");
    // Also runs after a failed count and then shows what Info holds at that point; the failure is
    // passed on through the return value.
    FillLists();
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pcMain->setEnabled(true);
  }
  DoUpdateBars();
  DebugLog.Printf("%s:End.", "DoUpdateAllCnt");
  return ok;
}

void TfmMain::DoUpdateEachCnt() {
  DebugLog.Printf("%s:Start.", "DoUpdateEachCnt");
  if (!counter_) counter_ = std::make_unique<mcv::TMailVcCounter>(Info);
  if (auto lock = ViewLock(UserName)) {
    const int n = Queue.Count();
    DebugLog.Printf("QueCnt=%d", n);
    // An earlier full count may have emptied the queue, in which case the lists stay as they are.
    if (n > 0) {
      counter_->ApplyNotices(Queue, Now());
      FillLists();
    }
  }
  DoUpdateBars();
  pbProgress->setValue(0);
  DebugLog.Printf("%s:End.[QueCnt=%d]", "DoUpdateEachCnt", Queue.Count());
}

void TfmMain::DoUpdateBars() {
  // Takes its own lock because the colour dialog calls this directly, outside any count.
  auto lock = ViewLock(UserName);
  if (!lock) return;
  // Bars top to bottom: 未開封, 開封済, 送信エラー, 配送エラー, 送信中, 再送中, 送信済 (items 1..7).
  for (int p = 0; p < 5; ++p) {
    const mcv::TMailVcCount& b = Block(p);
    QTreeWidget* l = Pages[p].list;
    for (int i = 0; i < l->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = l->topLevelItem(i);
      // The row's text is the search key, so captions and colour names must stay the same; both
      // come from ItemName.
      const mcv::TMailVcColor* c = Info.FindColor(item->text(0).toStdString());
      item->setForeground(0, Bgr(c->CharChar));
      item->setForeground(1, Bgr(c->CharChar));
      item->setForeground(2, Bgr(c->CharChar));
      for (int col = 0; col < 3; ++col) item->setBackground(col, Bgr(c->CharBack));
    }
    const mcv::TMailVcColor* total = Info.FindColor("総数");
    QPalette pal = l->palette();
    pal.setColor(QPalette::Base, Bgr(total->CharBack));
    l->setPalette(pal);
    // Usage comes last, at index 7. Only the total tab has an eighth bar, so the other tabs never
    // reach it.
    const double rates[] = {b.UnConfRate, b.ConfRate, b.SendErrRate, b.DelvErrRate, b.SendingRate, b.ReSendingRate,
                            b.SentRate, Info.UsageRate};
    for (size_t k = 0; k < Pages[p].bars.size(); ++k) {
      const mcv::TMailVcColor* c = Info.FindColor(mcv::TMailVcCntInfo::ItemName(static_cast<int>(k) + 1));
      Pages[p].bars[k].Set(static_cast<int>(std::trunc(rates[k])), c->BarBar, c->BarBack);
    }
  }
}

// Called on a notice thread, which waits until the GUI thread has finished the update. From the
// GUI thread itself this connection type would deadlock. closing_ is tested again inside, since a
// close may begin while the call is queued.
void TfmMain::DoUpdEchRecord() {
  if (closing_) return;
  QMetaObject::invokeMethod(this, [this] { if (!closing_) DoUpdateEachCnt(); }, Qt::BlockingQueuedConnection);
}

void TfmMain::DoUpdAllRecord() {
  if (closing_) return;
  QMetaObject::invokeMethod(this, [this] { if (!closing_) DoUpdateAllCnt(); }, Qt::BlockingQueuedConnection);
}

void TfmMain::EndProcess(bool failed, const std::string& text) {
  if (closing_) return;  // the window's own close
  // Queued without waiting, so the notice thread can go on and end. The text is captured by value
  // because the caller's string may be gone by the time this runs.
  QMetaObject::invokeMethod(this, [this, failed, text] {
    if (closing_) return;
    if (failed) ShowErrorMessage(QString::fromStdString(text));
    closing_ = true;
    Ended = true;
    emit End(0);
  }, Qt::QueuedConnection);
}

void TfmMain::Stop() {
  closing_ = true;
  // Tests the threads and not closing_, which EndProcess may have set already. A second call, such
  // as the destructor's after closeEvent, ends here.
  if (!threads_) return;
  // The workers may be waiting for this thread: keep serving it while they end.
  std::atomic<bool> done{false};
  // threads_->Stop() runs on a helper thread so that this one can go on handling the blocking
  // calls of DoUpdEchRecord and DoUpdAllRecord. With closing_ set those calls do nothing, but they
  // must still be served or their threads would wait forever.
  std::thread stopper([&] {
    threads_->Stop();
    done = true;
  });
  while (!done) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // The helper uses threads_, so it has to be joined before the reset.
  stopper.join();
  threads_.reset();
}

void TfmMain::closeEvent(QCloseEvent* e) {
  if (started_) {
    // Cleared first because Stop serves events: a second close arriving meanwhile skips this
    // block.
    started_ = false;
    // Positions go into Info before SaveCounterSettings, and FormShow moves the window there at
    // the next start.
    Info.WinPosX = pos().x();
    Info.WinPosY = pos().y();
    Info.SaveCounterSettings();
    if (ColorDialog) ColorDialog->hide();
    single_->Unlock();
    viewers_->Unlock();
    DebugLog.Write("mailconfviewc.exe End.");
    Stop();
    if (auto end = korv::NamedEvent::Create(endEvent_, true, false)) end->Set();
    Ended = true;
    emit End(0);
  }
  e->accept();
}

/*
 * Builds the message list window and moves messages through it, with a receiving mode (0) that
 * follows arrivals and a reference mode (1) for browsing. An arrival enters at AddMsgWhenRecv,
 * gets a row from InsertRow and in mode 0 reaches DesktopLampAction, which shows its text and then
 * its lamps; a click gets there through SelItemChanged. Rows carry bare pointers to messages held
 * by the list, so a row has to go before or together with its message. The flags adding_,
 * deleting_, selectingAll_, changingMode_ and togglingMode_ keep SelItemChanged from reacting
 * while the window itself changes things. UnConfCount_InList counts the rows flagged as
 * unconfirmed and must be adjusted whenever such a row comes or goes.
 */
#include "korv/deskconsole/MsgView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QAbstractButton>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/deskhelpers.h"
#include "desktop/desklog.h"
#include "desktop/dtopregdat.h"
#include "desktop/deskswitch.h"
#include "desktop/deskworkers.h"
#include "desktop/netcancel.h"
#include "korv/forms/columns.h"
#include "korv/forms/dialogs.h"
#include "korv/codec.h"
#include "korv/deskconsole/ClientMain.h"
#include "korv/deskconsole/EnvForms.h"

namespace fs = std::filesystem;
using namespace korv::desktop;

namespace {
// Holds the message pointer as an integer; RowMsg is the way back.
constexpr int kMsgRole = Qt::UserRole;
// MsgOps.cpp repeats this value for the same flag, so the two must change together.
constexpr int kUnconfRole = Qt::UserRole + 1;
QString U(const char* s) { return QString::fromUtf8(s); }
QString U(const std::string& s) { return QString::fromStdString(s); }
// Red sits in the lowest byte, so 0xFF0000 is blue here, unlike in a Qt RGB value.
QColor Colour(int c) { return QColor(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff); }
QIcon UnconfirmedMark() {
  QPixmap p(16, 16);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(QColor(230, 40, 40));
  g.setPen(Qt::NoPen);
  g.drawEllipse(3, 3, 10, 10);
  return QIcon(p);
}
// Builds the shown date from the digits of Date and Time. A part that is too short for its field
// gives 0: Date "20240305" with Time "0907" becomes 2024/03/05 09:07:00.
std::string SentText(const TKorvDeskTopMsg* m) {
  auto num = [](const std::string& s, size_t at, size_t n) {
    return at + n <= s.size() ? std::atoi(s.substr(at, n).c_str()) : 0;
  };
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", num(m->Date, 0, 4), num(m->Date, 4, 2),
                num(m->Date, 6, 2), num(m->Time, 0, 2), num(m->Time, 2, 2), num(m->Time, 4, 2));
  return buf;
}
}  // namespace

// The order of the calls matters: the lamps need pnlRelay from BuildControls, the font needs
// Message, and the caption of mnuClose can be set only after BuildMenus.
TfmMsgView::TfmMsgView(QWidget* owner, TfmEnv* envForm, TfmMain* main, TKorvDeskTopMsgList* list,
                       TKorvDeskTopEnv* env)
    : QMainWindow(owner), envForm_(envForm), main_(main), list_(list), env_(env) {
  setObjectName("fmMsgView");
  QFont f(U("ＭＳ Ｐゴシック"));
  f.setPixelSize(12);
  setFont(f);
  BuildControls();
  BuildMenus();
  CreateLamps();
  const auto& d = env_->Display;
  ResetLampColors();
  ApplyMessageFont();
  // Without colours chosen by the user the text area starts with the application's own background.
  if (!d.SpecifyColor) {
    QPalette p = Message->palette();
    p.setColor(QPalette::Base, QApplication::palette().color(QPalette::Base));
    Message->setPalette(p);
  }
  resize(710, 452);
  // Saved placement replaces the default size. Each splitter part keeps at least one pixel, the
  // lamp area two: a width of 710 with a list of 269 leaves 441 for the right side.
  if (d.PlacementValid) {
    setGeometry(d.WindowLeft, d.WindowTop, d.WindowWidth, d.WindowHeight);
    spVertical->setSizes({d.MsgListWidth, std::max(1, d.WindowWidth - d.MsgListWidth)});
    spCross->setSizes({std::max(2, d.LampPanelHeight), std::max(1, d.WindowHeight - d.LampPanelHeight)});
  } else if (QScreen* s = QApplication::primaryScreen()) {
    move(s->availableGeometry().center() - rect().center());
  }
  // The range settings as last applied; RedrawMsgView compares them with the current ones to
  // choose between a reload and a trim.
  rememberedSpecifyRange_ = d.SpecifyRange;
  rememberedType_ = d.DayCntRangeType;
  rememberedLatest_ = d.Latest;
  UpdateCaption();
  mnuClose->setText(U(TKorvDtopRegDat::GetAliasProductName() + " を閉じる"));
}

TfmMsgView::~TfmMsgView() = default;

// Creates the widgets and connects their signals. The message list stands on the left; the lamp
// panel and the text share the right side.
void TfmMsgView::BuildControls() {
  spVertical = new QSplitter(Qt::Horizontal, this);
  spVertical->setObjectName("spVertical");
  spVertical->setChildrenCollapsible(false);
  lvMsgList = new QTreeWidget(spVertical);
  lvMsgList->setObjectName("lvMsgList");
  lvMsgList->setColumnCount(4);
  lvMsgList->setHeaderLabels({"", U("送信日時"), U("送信元ﾏｼﾝ名"), ""});
  lvMsgList->setRootIsDecorated(false);
  lvMsgList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvMsgList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvMsgList->setContextMenuPolicy(Qt::CustomContextMenu);
  lvMsgList->header()->setSectionsClickable(true);
  lvMsgList->header()->setStretchLastSection(false);
  const int widths[] = {21, 117, 82, 25};
  for (int i = 0; i < 4; ++i) lvMsgList->setColumnWidth(i, widths[i]);
  // Two messages of one hour tell apart only by their whole date and time.
  korv::forms::FitColumns(lvMsgList, {1});
  // Keys for the list are handled in eventFilter before the tree widget sees them.
  lvMsgList->installEventFilter(this);
  lvMsgList->viewport()->installEventFilter(this);
  pnlRight = new QWidget(spVertical);
  pnlRight->setObjectName("pnlRight");
  auto* rl = new QVBoxLayout(pnlRight);
  rl->setContentsMargins(0, 0, 0, 0);
  spCross = new QSplitter(Qt::Vertical, pnlRight);
  spCross->setObjectName("spCross");
  spCross->setChildrenCollapsible(false);
  rl->addWidget(spCross);
  pnlRelay = new QFrame(spCross);
  pnlRelay->setObjectName("pnlRelay");
  pnlRelay->setFrameShape(QFrame::Box);
  pnlRelay->setMinimumHeight(2);
  // The panel changes height with the splitter while the window keeps its size, so its own resize
  // events have to trigger the lamp layout.
  pnlRelay->installEventFilter(this);
  Message = new QPlainTextEdit(spCross);
  Message->setObjectName("Message");
  Message->setReadOnly(true);
  Message->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Mouse events of a text edit arrive at its viewport, not at the widget itself.
  Message->viewport()->installEventFilter(this);
  spVertical->setSizes({269, 441});
  spCross->setSizes({226, 200});
  setCentralWidget(spVertical);
  stMessage = new QLabel(this);
  stMessage->setObjectName("stMessage");
  statusBar()->addWidget(stMessage, 1);
  tmFlushTimer = new QTimer(this);
  tmFlushTimer->setObjectName("tmFlushTimer");
  // One half of a flash, so a lamp goes through a full cycle in 600 ms.
  tmFlushTimer->setInterval(300);
  connect(tmFlushTimer, &QTimer::timeout, this, &TfmMsgView::tmFlushTimerTimer);
  ModeTimer = new QTimer(this);
  ModeTimer->setObjectName("ModeTimer");
  connect(ModeTimer, &QTimer::timeout, this, &TfmMsgView::ModeTimerTimer);
  // Selection handling hangs on clicks, not on the selection signal, so code that selects rows
  // does not set it off. The arrow keys call it themselves.
  connect(lvMsgList, &QTreeWidget::itemClicked, this, [this] {
    SelItemChanged();
    lvMsgList->setFocus();
  });
  connect(lvMsgList, &QTreeWidget::itemDoubleClicked, this, &TfmMsgView::lvMsgListDblClick);
  connect(lvMsgList->header(), &QHeaderView::sectionClicked, this, &TfmMsgView::SortByColumn);
  // The selection is processed before the menu state, because a click in mode 0 changes the mode
  // and the menu items depend on what is selected.
  connect(lvMsgList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    SelItemChanged();
    SetMenuState();
    pmnuOperate->popup(lvMsgList->viewport()->mapToGlobal(at));
  });
  connect(spCross, &QSplitter::splitterMoved, this, [this] {
    QList<int> s = spCross->sizes();
    // Keeps the lamp area from vanishing: sizes of 0 and 426 become 2 and 424.
    if (!s.isEmpty() && s[0] < 2) spCross->setSizes({2, std::max(1, s.value(1) - 2)});
  });
}

// Builds the same commands twice, for the menu bar and for the context menu. The handlers
// recognise a command by comparing the sender with both actions, so every pair must be stored in
// its own two members.
void TfmMsgView::BuildMenus() {
  // Takes the member by reference and stores the new action in it, so the member is set before any
  // handler can compare against it.
  auto act = [this](QMenu* m, QAction*& slot, const char* name, const char* caption) {
    slot = m->addAction(U(caption));
    slot->setObjectName(name);
    return slot;
  };
  auto build = [&](QMenu* top, bool main) {
    QAction*& mode = main ? mnuMode : pmnuMode;
    act(top, mode, main ? "mnuMode" : "pmnuMode", "参照モードに切り替える(&R)");
    connect(mode, &QAction::triggered, this, &TfmMsgView::mnuModeClick);
    QMenu* del = top->addMenu(U("ﾒｯｾｰｼﾞの削除(&D)"));
    del->setObjectName(main ? "mnuDelete" : "pmnuDelete");
    (main ? mnuDelete : pmnuDelete) = del;
    // The order has to match delNames below, because one index picks both the member and its name
    // and caption.
    QAction** dels[] = {main ? &mnuDeleteConfirm : &pmnuDeleteConfirm, main ? &mnuDeleteSel : &pmnuDeleteSel,
                        main ? &mnuDeleteBefore : &pmnuDeleteBefore, main ? &mnuDeleteAll : &pmnuDeleteAll};
    const char* delNames[][2] = {{"mnuDeleteConfirm", "確認済みのものを削除する(&N)"},
                                 {"mnuDeleteSel", "選択されたﾒｯｾｰｼﾞを削除する(&S)"},
                                 {"mnuDeleteBefore", "選択されたﾒｯｾｰｼﾞ以前の確認済みを削除する(&C)"},
                                 {"mnuDeleteAll", "受信ﾒｯｾｰｼﾞを全て削除する(&A)"}};
    for (int i = 0; i < 4; ++i) {
      // Context menu names are the menu bar names with a "p" in front.
      const std::string name = (main ? "" : "p") + std::string(delNames[i][0]);
      QAction* a = act(del, *dels[i], name.c_str(), delNames[i][1]);
      connect(a, &QAction::triggered, this, [this, a] { mnuDeleteClick(a); });
    }
    QMenu* conf = top->addMenu(U("ﾒｯｾｰｼﾞの確認(&N)"));
    conf->setObjectName(main ? "mnuConfirm" : "pmnuConfirm");
    (main ? mnuConfirm : pmnuConfirm) = conf;
    QAction* cs = act(conf, main ? mnuConfirmSel : pmnuConfirmSel, main ? "mnuConfirmSel" : "pmnuConfirmSel",
                      "選択されたﾒｯｾｰｼﾞを確認済にする(&S)");
    QAction* ca = act(conf, main ? mnuConfirmAll : pmnuConfirmAll, main ? "mnuConfirmAll" : "pmnuConfirmAll",
                      "受信ﾒｯｾｰｼﾞを全て確認済にする(&A)");
    connect(cs, &QAction::triggered, this, [this, cs] { mnuConfirmClick(cs); });
    connect(ca, &QAction::triggered, this, [this, ca] { mnuConfirmClick(ca); });
    top->addSeparator();
    QAction* d = act(top, main ? mnuDel : pmnuDel, main ? "mnuDel" : "pmnuDel", "受信通知を停止する(&S)");
    connect(d, &QAction::triggered, this, &TfmMsgView::mnuDelClick);
    if (main) {
      act(top, mnuAllDel, "mnuAllDel", "全ての通知を取り消す(&A)");
      connect(mnuAllDel, &QAction::triggered, this, &TfmMsgView::mnuAllDelClick);
    }
    QAction* cn = act(top, main ? mnuCancelNet : pmnuCancelNet, main ? "mnuCancelNet" : "pmnuCancelNet",
                      "連絡網への発信を中止する(&C)");
    connect(cn, &QAction::triggered, this, &TfmMsgView::mnuCancelNetClick);
    top->addSeparator();
    QAction* up = act(top, main ? mnuUpdate : pmnuUpdate, main ? "mnuUpdate" : "pmnuUpdate", "最新の情報に更新(&U)");
    connect(up, &QAction::triggered, this, &TfmMsgView::mnuUpdateClick);
    if (main) {
      // Only the menu bar action gets the shortcut; Qt treats one key on two active actions as
      // ambiguous and triggers neither.
      up->setShortcut(Qt::Key_F5);
      top->addSeparator();
      act(top, mnuClose, "mnuClose", "閉じる");
      // Closing only hides the window, as closeEvent does.
      connect(mnuClose, &QAction::triggered, this, &QWidget::hide);
    }
  };
  auto buildDisp = [&](QMenu* top, bool main) {
    QMenu* m = top->addMenu(U("ﾒｯｾｰｼﾞ表示(&M)"));
    m->setObjectName(main ? "mnuDispMsgType" : "pmnuDispMsgType");
    (main ? mnuDispMsgType : pmnuDispMsgType) = m;
    QAction* a = act(m, main ? mnuOnlyNoConf : pmnuOnlyNoConf, main ? "mnuOnlyNoConf" : "pmnuOnlyNoConf",
                     "未確認ﾒｯｾｰｼﾞだけ表示する(&U)");
    QAction* b = act(m, main ? mnuOnlyConf : pmnuOnlyConf, main ? "mnuOnlyConf" : "pmnuOnlyConf",
                     "確認済みﾒｯｾｰｼﾞだけ表示する(&C)");
    QAction* c = act(m, main ? mnuBoth : pmnuBoth, main ? "mnuBoth" : "pmnuBoth", "両方表示する(&B)");
    for (QAction* x : {a, b, c}) {
      // Check marks exist only in the menu bar; showEvent and mnuDispMsgTypeClick set them there.
      if (main) x->setCheckable(true);
      connect(x, &QAction::triggered, this, [this, x] { mnuDispMsgTypeClick(x); });
    }
    // Showing only confirmed messages makes no sense while receiving, so the choice is open in
    // mode 1 only.
    connect(m, &QMenu::aboutToShow, this, [this] {
      mnuOnlyConf->setEnabled(Mode() == 1);
      pmnuOnlyConf->setEnabled(Mode() == 1);
    });
  };
  mnuOperate = menuBar()->addMenu(U("操作(&F)"));
  mnuOperate->setObjectName("mnuOperate");
  build(mnuOperate, true);
  mnuSetting = menuBar()->addMenu(U("設定(&S)"));
  mnuSetting->setObjectName("mnuSetting");
  act(mnuSetting, pmnuEnv, "pmnuEnv", "環境設定(&E)");
  connect(pmnuEnv, &QAction::triggered, this, [this] {
    // Queued, so the settings window opens from the event loop after the menu handler has
    // returned.
    QMetaObject::invokeMethod(main_, [m = main_] { m->ShowEnvWindow(); }, Qt::QueuedConnection);
  });
  buildDisp(mnuSetting, true);
  connect(mnuSetting, &QMenu::aboutToShow, this, [this] {
    mnuOnlyConf->setEnabled(Mode() == 1);
    pmnuOnlyConf->setEnabled(Mode() == 1);
  });
  // The context menu has no such connection; its popup handler calls SetMenuState directly.
  connect(mnuOperate, &QMenu::aboutToShow, this, &TfmMsgView::SetMenuState);
  pmnuOperate = new QMenu(this);
  pmnuOperate->setObjectName("pmnuOperate");
  build(pmnuOperate, false);
  buildDisp(pmnuOperate, false);
}

// The mode lives in the shared settings, not in the window. 0 is receiving and 1 is reference.
int TfmMsgView::Mode() const { return env_->Display.LampWindowMode; }

// Gives null for a null row and for a row without a message, so callers must test the result. The
// pointer is good only as long as the list still holds the message.
TKorvDeskTopMsg* TfmMsgView::RowMsg(QTreeWidgetItem* row) const {
  return row ? reinterpret_cast<TKorvDeskTopMsg*>(row->data(0, kMsgRole).value<quintptr>()) : nullptr;
}

// A negative position appends the row. A null message gives a row without mark, date or sender.
// The count of unconfirmed rows is left to the caller.
QTreeWidgetItem* TfmMsgView::InsertRow(TKorvDeskTopMsg* msg, int at) {
  auto* row = new QTreeWidgetItem;
  row->setData(0, kMsgRole, QVariant::fromValue(reinterpret_cast<quintptr>(msg)));
  const bool unconf = msg && !msg->Confirmed;
  row->setData(0, kUnconfRole, unconf);
  if (unconf) row->setIcon(0, UnconfirmedMark());
  if (msg) {
    row->setText(1, U(SentText(msg)));
    row->setText(2, U(msg->Section));
  }
  row->setText(3, " ");
  if (at < 0)
    lvMsgList->addTopLevelItem(row);
  else
    lvMsgList->insertTopLevelItem(at, row);
  return row;
}

void TfmMsgView::LampsOffAndClear() {
  // "0" stands for all eight lamps.
  LampOff("0");
  ClearText();
}

// Resets the colours along with the text, because DisplayMessage may have put a message's own
// colours on the area.
void TfmMsgView::ClearText() {
  Message->clear();
  QPalette p = Message->palette();
  p.setColor(QPalette::Base, env_->Display.SpecifyColor ? Colour(env_->Display.GetBackColor())
                                                        : QApplication::palette().color(QPalette::Base));
  if (env_->Display.SpecifyColor) p.setColor(QPalette::Text, Colour(env_->Display.GetCharColor()));
  Message->setPalette(p);
}

void TfmMsgView::SelectOnly(QTreeWidgetItem* row) {
  lvMsgList->clearSelection();
  if (!row) return;
  // Makes the row current without touching the selection, which the next line sets. The arrow keys
  // start from the current row, so the two must agree.
  lvMsgList->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
  row->setSelected(true);
  lvMsgList->scrollToItem(row);
}

// Changes the icon within the call, so the tip is handed over before a long operation starts.
// PostTray posts a fresh icon with the count and without a tip.
void TfmMsgView::SetTrayNow(const char* tip) {
  TKorvTaskTrayIcon r(list_->UnconfirmedCount);
  r.Text = tip ? tip : "";
  main_->ChangeIcon(r);
}

void TfmMsgView::PostTray() { main_->PostChangeIcon(std::make_unique<TKorvTaskTrayIcon>(list_->UnconfirmedCount)); }

// Rebuilds the rows from the list in memory and loads nothing; Reload does that first. The count
// starts again from 0.
void TfmMsgView::InitMsgView() {
  const char* tag = "TfmMsgView::InitMsgView";
  DtpDebugLog("%s: Start", tag);
  try {
    lvMsgList->setUpdatesEnabled(false);
    lvMsgList->clear();
    UnConfCount_InList = 0;
    const auto& d = env_->Display;
    // Runs from the end, so the last message in the list becomes the top row, where arrivals are
    // inserted too.
    for (int i = list_->Count(); i-- > 0;) {
      TKorvDeskTopMsg* m = list_->Get(i);
      if (!m) continue;
      if (m->Confirmed && !d.DispConfMsg) continue;
      if (!m->Confirmed && !d.DispNoConfMsg) continue;
      InsertRow(m, -1);
      if (!m->Confirmed) ++UnConfCount_InList;
    }
    lvMsgList->setUpdatesEnabled(true);
    if (lvMsgList->selectedItems().isEmpty()) LampsOffAndClear();
  } catch (const std::exception& e) {
    // An exception must not leave the list with painting switched off.
    lvMsgList->setUpdatesEnabled(true);
    DtpDebugLog("%s: Error occured(%s)", tag, e.what());
  }
  DtpDebugLog("%s: End", tag);
}

// Compares file names instead of pointers, since an arrival is a different object from the one
// already shown. Rows without a message are passed over.
QTreeWidgetItem* TfmMsgView::SearchItem(const TKorvDeskTopMsg* msg) {
  for (int i = 0; i < lvMsgList->topLevelItemCount(); ++i) {
    TKorvDeskTopMsg* m = RowMsg(lvMsgList->topLevelItem(i));
    if (m && m->FileName() == msg->FileName()) return lvMsgList->topLevelItem(i);
  }
  return nullptr;
}

// In mode 1 an arrival leaves the selection and the displayed message alone.
void TfmMsgView::DesktopNotify(QTreeWidgetItem* row) {
  if (Mode() != 0) return;
  SelectOnly(row);
  // No reset here: lamps lit by earlier messages stay on unless this message changes them.
  DesktopLampAction(RowMsg(row), false);
}

void TfmMsgView::RaiseWindow() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  // An open settings window is not covered by an arrival.
  if (envForm_ && envForm_->isVisible()) return;
  raise();
  activateWindow();
}

// Takes over an arrived message and either shows it or drops it from the list again. With
// searchFirst, a message that already has a row is announced on that row instead of getting a
// second one.
void TfmMsgView::AddMsgWhenRecv(std::unique_ptr<TKorvDeskTopMsg> msg, bool searchFirst) {
  const char* tag = "TfmMsgView::AddMsgWhenRecv";
  DtpDebugLog("%s: Start", tag);
  if (!msg) return;
  try {
    TKorvDeskTopMsg* m = msg.get();
    // The list takes ownership, so from here on the message is reached through m only.
    list_->Add(std::move(msg));
    const auto& d = env_->Display;
    // Tells ModeTimerTimer that something came in while the user was browsing.
    if (Mode() == 1) newInRefMode_ = true;
    bool done = false;
    if (d.DispNoConfMsg || (Mode() == 0 && searchFirst)) {
      if (searchFirst) {
        DtpDebugLog("%s: SearchItem", tag);
        // Only rows are searched, and the new message has none yet, so it cannot find itself.
        if (QTreeWidgetItem* row = SearchItem(m)) {
          adding_ = true;
          DesktopNotify(row);
          // The row keeps its own older message; the new duplicate is taken out.
          list_->Remove(m);
          adding_ = false;
          RaiseWindow();
          done = true;
        }
      }
    }
    // Mode 0 shows an arrival even if the filter hides unconfirmed messages; RedrawForModeChange
    // clears such rows when mode 1 begins. In mode 1 the filter decides.
    if (!done && (d.DispNoConfMsg || Mode() == 0)) {
      adding_ = true;
      lvMsgList->setUpdatesEnabled(false);
      if (Mode() == 0) lvMsgList->clearSelection();
      QTreeWidgetItem* row = InsertRow(m, 0);
      if (!m->Confirmed) ++UnConfCount_InList;
      lvMsgList->setUpdatesEnabled(true);
      DesktopNotify(row);
      // The new row may exceed the allowed number, so the list is trimmed from the bottom. That
      // can take away the selected row, which is why the selection is tested next.
      DeleteByFilter();
      if (lvMsgList->selectedItems().isEmpty()) LampsOffAndClear();
      adding_ = false;
      RaiseWindow();
    } else if (!done) {
      list_->Remove(m);
    }
  } catch (const std::exception& e) {
    // Left set, this flag would make SelItemChanged ignore every later click.
    adding_ = false;
    lvMsgList->setUpdatesEnabled(true);
    DtpDebugLog("%s: exception error(%s)", tag, e.what());
  }
  PostTray();
  UpdateStatus();
  DtpDebugLog("%s: End", tag);
}

void TfmMsgView::OnUpdateMsg() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u:%02u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // This row has a time but no message, which is one reason the callers of RowMsg test for null.
  QTreeWidgetItem* row = InsertRow(nullptr, 0);
  row->setText(1, buf);
}

// Showing the window puts it back into receiving mode and brings menus, fonts and lamp frames in
// line with the current settings.
void TfmMsgView::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // The confirm command hides and shows the window itself and must keep its mode and selection.
  if (confirming_) return;
  auto& g = ConsoleGlobals();
  if (Mode() == 1) {
    ChangeMode(0, g.SelectFirstOnShow);
  } else if (g.SelectFirstOnShow && lvMsgList->topLevelItemCount() > 0) {
    QTreeWidgetItem* first = lvMsgList->topLevelItem(0);
    SelectOnly(first);
    DesktopLampAction(RowMsg(first), true);
  }
  // The caption names the mode the command would switch to, not the present one.
  const QString other = U(Mode() == 0 ? "参照ﾓｰﾄﾞに変更する(&R)" : "受信ﾓｰﾄﾞに変更する(&R)");
  mnuMode->setText(other);
  pmnuMode->setText(other);
  const auto& d = env_->Display;
  mnuBoth->setChecked(d.DispConfMsg && d.DispNoConfMsg);
  mnuOnlyConf->setChecked(d.DispConfMsg && !d.DispNoConfMsg);
  mnuOnlyNoConf->setChecked(!(d.DispConfMsg && d.DispNoConfMsg) && !(d.DispConfMsg && !d.DispNoConfMsg));
  UpdateStatus();
  ApplyMessageFont();
  ApplyLampFrame();
  StopWhenOpen();
  if (!envForm_ || !envForm_->isVisible()) {
    raise();
    activateWindow();
  }
}

// The close is refused in every case, so the window object lives on. During a delete it is not
// even hidden.
void TfmMsgView::closeEvent(QCloseEvent* e) {
  if (deleting_) {
    DtpDebugLog("%s: Now deleting…", "TfmMsgView::FormCloseQuery");
    e->ignore();
    return;
  }
  e->ignore();
  hide();
}

void TfmMsgView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F5) {
    mnuUpdateClick();
    return;
  }
  e->accept();  // the window's own keys do nothing
}

// Handles the list's keys, double clicks on the text and the lamps, and resizing of the lamp
// panel. Returning true keeps the event from the widget; everything else goes on to the base
// class.
bool TfmMsgView::eventFilter(QObject* o, QEvent* e) {
  if (!Message || !pnlRelay) return QMainWindow::eventFilter(o, e);  // still being built
  if (o == lvMsgList && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    const char* tag = "TfmMsgView::lvMsgListKeyDown";
    if (k->key() == Qt::Key_Delete) {
      // With nothing selected the key is swallowed without a question.
      if (!lvMsgList->selectedItems().isEmpty()) mnuDeleteClick(mnuDeleteSel);
      return true;
    }
    if (k->key() == Qt::Key_A && (k->modifiers() & Qt::ControlModifier)) {
      selectingAll_ = true;
      lvMsgList->setUpdatesEnabled(false);
      lvMsgList->selectAll();
      lvMsgList->setUpdatesEnabled(true);
      selectingAll_ = false;
      lvMsgList->setFocus();
      return true;
    }
    // The tree's own movement is replaced, because SelItemChanged is tied to clicks and would not
    // run for the keys.
    if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
      try {
        const int n = lvMsgList->topLevelItemCount();
        QTreeWidgetItem* cur = lvMsgList->currentItem();
        const int at = cur ? lvMsgList->indexOfTopLevelItem(cur) : -1;
        // Without a current row the first one is taken. At either end of the list the key does
        // nothing and the selection stays.
        int next = at < 0 ? 0 : (k->key() == Qt::Key_Up ? at - 1 : at + 1);
        if (n == 0 || next < 0 || next >= n) return true;
        SelectOnly(lvMsgList->topLevelItem(next));
        SelItemChanged();
        lvMsgList->setFocus();
      } catch (const std::exception& ex) {
        DtpDebugLog("%s: Error occured(%s)", tag, ex.what());
      }
      return true;
    }
    if (k->key() == Qt::Key_F5) {
      mnuUpdateClick();
      return true;
    }
  }
  if (o == Message->viewport() && e->type() == QEvent::MouseButtonDblClick) {
    MessageDblClick();
    return true;
  }
  // A double click on any lamp, on its panel or its picture, stops the notification.
  if (e->type() == QEvent::MouseButtonDblClick) {
    for (const auto& l : LampList.Lamps)
      if (o == l->Panel || o == l->Image) {
        mnuDelClick();
        return true;
      }
  }
  if (o == pnlRelay && e->type() == QEvent::Resize) pnlRelayResize();
  return QMainWindow::eventFilter(o, e);
}

void TfmMsgView::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  pnlRelayResize();
}

// Reacts to the user's choice of rows: it leaves receiving mode, confirms where that applies and
// displays the topmost selected message.
void TfmMsgView::SelItemChanged() {
  if (adding_ || selectingAll_ || deleting_ || changingMode_ || togglingMode_) return;
  const QList<QTreeWidgetItem*> sel = lvMsgList->selectedItems();
  if (sel.isEmpty()) {
    LampsOffAndClear();
    return;
  }
  // selectedItems promises no order by row, so the topmost selected row is searched for.
  QTreeWidgetItem* first = nullptr;
  for (int i = 0; i < lvMsgList->topLevelItemCount() && !first; ++i)
    if (lvMsgList->topLevelItem(i)->isSelected()) first = lvMsgList->topLevelItem(i);
  // Touching the list in mode 0 means the user is browsing, and later arrivals then leave the
  // selection alone.
  if (Mode() == 0) ChangeMode(1, true);
  TKorvDeskTopMsg* m = RowMsg(first);
  if (!m) return;
  m->Load();
  // Viewing confirms only a single selected message, and only where confirmed ones are displayed;
  // otherwise the row would fall out of the filter as soon as it was clicked.
  if (sel.size() == 1 && !m->Confirmed && env_->Display.DispConfMsg) MsgConfirm(first);
  DesktopLampAction(m, true);
}

// Shows text and lamps of one message. Each has its own try block, so a failure in the text does
// not keep the lamps dark. With reset the lamps of earlier messages are put out first.
void TfmMsgView::DesktopLampAction(TKorvDeskTopMsg* msg, bool reset) {
  const char* tag = "TfmMsgView::DesktopLampAction";
  if (!msg) return;
  msg->Load();
  if (reset) LampsOffAndClear();
  try {
    DisplayMessage(msg, adding_);
  } catch (const std::exception& e) {
    DtpDebugLog("%s: DisplayMessage error(%s)", tag, e.what());
  }
  try {
    DisplayLamp(msg);
  } catch (const std::exception& e) {
    DtpDebugLog("%s: DisplayLamp error(%s)", tag, e.what());
  }
}

// Puts the message file into the text area. Without a message it uses the first selected row. The
// area is cleared first, so a message without text or with a missing file leaves it empty.
void TfmMsgView::DisplayMessage(TKorvDeskTopMsg* msg, bool adding) {
  const char* tag = "TfmMsgView::DisplayMessage";
  if (!msg) {
    const auto sel = lvMsgList->selectedItems();
    msg = sel.isEmpty() ? nullptr : RowMsg(sel.first());
    if (!msg) return;
  }
  ClearText();
  try {
    if (!msg->UsePatoLamp || !msg->UsePlampMesssage) return;
    std::error_code ec;
    if (msg->PlampMessage.empty() || !fs::is_regular_file(msg->PlampMessage, ec)) {
      DtpDebugLog("%s: file(%s) does not exist.", tag, msg->PlampMessage.c_str());
      return;
    }
    // Colours chosen by the user win over the colours of the message.
    if (!env_->Display.SpecifyColor) {
      QPalette p = Message->palette();
      p.setColor(QPalette::Text, Colour(msg->GetStringColor()));
      p.setColor(QPalette::Base, Colour(msg->GetBackColor()));
      Message->setPalette(p);
    }
    // Opened as binary so that the codec gets the bytes unchanged.
    std::ifstream in(msg->PlampMessage, std::ios::binary);
    if (!in) {
      DtpDebugLog("%s: Failure in disgmsg(%s)", tag, msg->PlampMessage.c_str());
      return;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // The message file as the codec reads a file handed in (UTF-8, or CP932).
    const std::string text = korv::codec::ReadText(ss.str(), korv::codec::Origin::HandedIn, msg->PlampMessage);
    std::vector<std::string> lines;
    std::string line;
    std::istringstream ls(text);
    while (std::getline(ls, line)) {
      // getline cuts at the line feed, so files with CR LF endings leave a carriage return to
      // remove.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    size_t from = 0;
    // A first line starting with "Subject:" marks a mail header, which is skipped up to the first
    // empty line. "Subject: a", "From: b", "", "Text" gives 3, so display starts at "Text". A
    // header without an empty line leaves nothing to show.
    if (!lines.empty() && lines[0].rfind("Subject:", 0) == 0) {
      from = lines.size();
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].empty()) {
          from = i + 1;
          break;
        }
    }
    if (Mode() == 1 && adding) return;
    QStringList shown;
    for (size_t i = from; i < lines.size(); ++i) shown << U(lines[i]);
    Message->setPlainText(shown.join('\n'));
    Message->verticalScrollBar()->setValue(0);
    QTextCursor c = Message->textCursor();
    c.movePosition(QTextCursor::Start);
    Message->setTextCursor(c);
  } catch (const std::exception& e) {
    DtpDebugLog("%s: Exception error occured(%s)", tag, e.what());
  }
}

// Switches between the modes. changingMode_ covers the whole change, so the clicks handler stays
// quiet and mnuDelClick does not clear the lamps.
void TfmMsgView::ChangeMode(int mode, bool selectFirst) {
  const char* tag = "TfmMsgView::ChangeMode";
  changingMode_ = true;
  // Set first, because status, caption and the calls below all ask Mode().
  env_->Display.SetLampWindowMode(mode);
  const QString other = U(mode == 0 ? "参照ﾓｰﾄﾞに変更する(&R)" : "受信ﾓｰﾄﾞに変更する(&R)");
  mnuMode->setText(other);
  pmnuMode->setText(other);
  UpdateStatus();
  UpdateCaption();
  const auto& d = env_->Display;
  if (mode == 0) {
    ModeTimer->stop();
    // Arrivals are unconfirmed, so a view of confirmed messages only would not suit receiving
    // mode.
    if (d.DispConfMsg && !d.DispNoConfMsg) mnuDispMsgTypeClick(mnuOnlyNoConf);
    if (lvMsgList->topLevelItemCount() > 0 && selectFirst) try {
        QTreeWidgetItem* first = lvMsgList->topLevelItem(0);
        SelectOnly(first);
        DesktopLampAction(RowMsg(first), true);
      } catch (const std::exception& e) {
        DtpDebugLog("%s: %s", tag, e.what());
      }
  } else {
    if (d.AutoChangeMode) {
      // WaitTime is in minutes: 5 gives 300000 ms.
      ModeTimer->setInterval(d.WaitTime * 60000);
      ModeTimer->start();
      // Counts arrivals from the start of this wait; one that came before it does not end the
      // browsing.
      newInRefMode_ = false;
    }
    mnuDelClick();
  }
  changingMode_ = false;
}

// The menu command for switching. togglingMode_ holds off SelItemChanged until the selection has
// been settled.
void TfmMsgView::mnuModeClick() {
  togglingMode_ = true;
  ChangeMode(Mode() == 0 ? 1 : 0, true);
  RedrawForModeChange();
  if (Mode() == 1) {
    const auto sel = lvMsgList->selectedItems();
    if (sel.size() == 1) DesktopLampAction(RowMsg(sel.first()), true);
    if (!sel.isEmpty()) {
      // Lamps that were flashing from receiving mode stay lit without flashing while the user
      // browses.
      StopLampFlush();
    } else {
      // With nothing selected, the first unconfirmed row from the top is shown.
      for (int i = 0; i < lvMsgList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* r = lvMsgList->topLevelItem(i);
        if (r->data(0, kUnconfRole).toBool()) {
          SelectOnly(r);
          DesktopLampAction(RowMsg(r), true);
          break;
        }
      }
    }
  }
  togglingMode_ = false;
}

void TfmMsgView::Reload() {
  // The rows go first, since they point at messages that the load may replace.
  lvMsgList->clear();
  list_->LoadFileNameList(*env_);
  InitMsgView();
}

// Takes out a row and its message and keeps the count right. It goes by the flag on the row,
// because the count follows the marks and not the message's own state.
void TfmMsgView::RemoveRowAndMsg(QTreeWidgetItem* row) {
  TKorvDeskTopMsg* m = RowMsg(row);
  if (row->data(0, kUnconfRole).toBool()) --UnConfCount_InList;
  delete row;
  if (m) list_->Remove(m);  // the returned message is freed here
}

// On entering mode 1 with unconfirmed messages hidden, it removes the rows that mode 0 had shown
// despite the filter.
void TfmMsgView::RedrawForModeChange() {
  const auto& d = env_->Display;
  if (Mode() != 1 || d.DispNoConfMsg) return;
  const int rows = lvMsgList->topLevelItemCount();
  // Under a range, removing those rows can leave the view short. With 20 rows, 5 of them
  // unconfirmed, 15 remain; if the index holds 95 confirmed messages, a reload fills the gap.
  if (d.SpecifyRange && UnConfCount_InList > 0 &&
      rows - UnConfCount_InList < list_->MsgCount - list_->UnconfirmedCount) {
    Reload();
  } else {
    for (int i = lvMsgList->topLevelItemCount(); i-- > 0;) {
      QTreeWidgetItem* r = lvMsgList->topLevelItem(i);
      if (r->data(0, kUnconfRole).toBool()) RemoveRowAndMsg(r);
    }
  }
  LampsOffAndClear();
}

// Goes back to receiving only if something arrived while browsing. Otherwise the timer keeps
// running and asks again after the next interval.
void TfmMsgView::ModeTimerTimer() {
  if (Mode() != 1 || newInRefMode_) {
    ChangeMode(0, true);
    UpdateStatus();
  }
}

// Sets the filter from the chosen item of either menu and reloads. ChangeMode calls it too,
// passing the action as sender. An unknown sender changes nothing.
void TfmMsgView::mnuDispMsgTypeClick(QAction* sender) {
  auto& d = env_->Display;
  if (sender == mnuBoth || sender == pmnuBoth) {
    d.DispConfMsg = true;
    d.DispNoConfMsg = true;
  } else if (sender == mnuOnlyConf || sender == pmnuOnlyConf) {
    d.DispConfMsg = true;
    d.DispNoConfMsg = false;
  } else if (sender == mnuOnlyNoConf || sender == pmnuOnlyNoConf) {
    d.DispConfMsg = false;
    d.DispNoConfMsg = true;
  } else {
    return;
  }
  try {
    // If saving fails the filter still applies to the running window.
    d.SaveConfirmFilter();
  } catch (const std::exception&) {
  }
  Reload();
  mnuBoth->setChecked(d.DispConfMsg && d.DispNoConfMsg);
  mnuOnlyConf->setChecked(d.DispConfMsg && !d.DispNoConfMsg);
  mnuOnlyNoConf->setChecked(!d.DispConfMsg);
  UpdateStatus();
  UpdateCaption();
}

// Applies only to range type 3, which limits the number of rows. With Latest 100 and 101 rows, the
// bottom one goes together with its message; a negative limit counts as 0.
void TfmMsgView::DeleteByFilter() {
  const auto& d = env_->Display;
  if (!d.SpecifyRange || d.DayCntRangeType != 3) return;
  while (lvMsgList->topLevelItemCount() > std::max(0, d.Latest))
    RemoveRowAndMsg(lvMsgList->topLevelItem(lvMsgList->topLevelItemCount() - 1));
  UpdateStatus();
}

// Called after the range settings may have changed. It reloads when the range was switched off or
// its type changed, and for an unchanged type 3 it reloads if rows are missing and trims if there
// are too many.
void TfmMsgView::RedrawMsgView() {
  const char* tag = "TfmMsgView::RedrawMsgView";
  const auto& d = env_->Display;
  const int rows = lvMsgList->topLevelItemCount();
  try {
    if (rememberedSpecifyRange_) {
      if (d.SpecifyRange && d.DayCntRangeType == rememberedType_) {
        if (d.DayCntRangeType == 3) {
          if (rows < d.Latest)
            Reload();
          else
            DeleteByFilter();
        }
      } else {
        Reload();
      }
    } else {
      // No range before and none now, so the rows are already right.
      if (!d.SpecifyRange) return;
      if (rows < d.Latest)
        Reload();
      else
        DeleteByFilter();
    }
    rememberedSpecifyRange_ = d.SpecifyRange;
    rememberedType_ = d.DayCntRangeType;
    rememberedLatest_ = d.Latest;
    if (lvMsgList->selectedItems().isEmpty()) LampsOffAndClear();
  } catch (const std::exception& e) {
    DtpDebugLog("%s: %s", tag, e.what());
  }
  UpdateStatus();
}

// The part in brackets names the filter; with neither kind displayed it is left out.
void TfmMsgView::UpdateCaption() {
  const auto& d = env_->Display;
  std::string c = TKorvDtopRegDat::GetAliasProductName() + (Mode() == 0 ? " - 受信モード" : " - 参照モード");
  if (d.DispConfMsg && d.DispNoConfMsg)
    c += "(確認済みと未確認の両方表示)";
  else if (d.DispConfMsg)
    c += "(確認済みだけ表示)";
  else if (d.DispNoConfMsg)
    c += "(未確認だけ表示)";
  setWindowTitle(U(c));
}

// Composes the status line. Callers that know the stop time pass it in; otherwise it is read from
// the registry, and a failed read leaves it blank.
void TfmMsgView::UpdateStatus(const std::string* stopText) {
  const auto& d = env_->Display;
  // Starts as an empty string, since a range of a type other than 3 prints no counts.
  char buf[256] = "";
  if (!d.SpecifyRange)
    std::snprintf(buf, sizeof buf, "全ﾒｯｾｰｼﾞ件数:%d 件 未確認ﾒｯｾｰｼﾞ:%d 件", list_->MsgCount, list_->UnconfirmedCount);
  else if (d.DayCntRangeType == 3)
    std::snprintf(buf, sizeof buf, "全ﾒｯｾｰｼﾞ:%d件 未確認ﾒｯｾｰｼﾞ:%d件 最大表示件数:%d件 現在%d件表示", list_->MsgCount,
                  list_->UnconfirmedCount, d.Latest, lvMsgList->topLevelItemCount());
  std::string s = std::string(buf) + " " + (Mode() == 0 ? "現在、受信モードです。" : "現在、参照モードです。");
  if (env_->GetAllStop(false)) {
    std::string t;
    if (stopText) {
      t = *stopText;
    } else {
      TRegistryEx reg;
      if (reg.OpenKeyReadOnly(std::string(kAgentKey) + "\\Setting\\NoNotify")) try {
          t = reg.ReadString("StopStartTime");
        } catch (const std::exception&) {
        }
    }
    s += " " + t + "から受信停止中";
  }
  stMessage->setText(U(s));
}

// Enables the commands of both menus. Total and unconfirmed counts come from the list, not from
// the rows, so messages outside the range or filter count as well.
void TfmMsgView::SetMenuState() {
  const int S = lvMsgList->selectedItems().size();
  const int A = list_->MsgCount, Un = list_->UnconfirmedCount;
  for (QAction* a : {mnuMode, pmnuMode, mnuDelete->menuAction(), pmnuDelete->menuAction(), mnuDeleteAll, pmnuDeleteAll})
    a->setEnabled(A > 0);
  for (QAction* a : {mnuDeleteSel, pmnuDeleteSel}) a->setEnabled(S > 0);
  // A - Un is the number of confirmed messages: with 10 messages, all unconfirmed, there is
  // nothing to delete here.
  for (QAction* a : {mnuDeleteConfirm, pmnuDeleteConfirm}) a->setEnabled(A - Un > 0);
  for (QAction* a : {mnuDeleteBefore, pmnuDeleteBefore}) a->setEnabled(S == 1 && A - Un > 0);
  for (QAction* a : {mnuConfirm->menuAction(), pmnuConfirm->menuAction(), mnuConfirmAll, pmnuConfirmAll})
    a->setEnabled(Un > 0);
  for (QAction* a : {mnuConfirmSel, pmnuConfirmSel}) a->setEnabled(S > 0);
  bool cancel = false;
  if (S == 1) {
    TKorvDeskTopMsg* m = RowMsg(lvMsgList->selectedItems().first());
    if (m) {
      // Loaded before the fields below are read.
      m->Load();
      // Cancelling needs permission, a sequence number and a sender. A sender that is not Unix
      // also needs the administrator's name and password.
      cancel = m->CancelPermitted && !m->NotifySequenceNo.empty() && !m->Sender.empty() &&
               (m->Sender_Unix || (!m->AdminUserName.empty() && !m->AdminPassword.empty()));
    }
  }
  for (QAction* a : {mnuCancelNet, pmnuCancelNet}) a->setEnabled(cancel);
  mnuClose->setEnabled(!deleting_);
}

// A second click on the same header reverses the order; another header starts ascending.
void TfmMsgView::SortByColumn(int column) {
  ascending_ = column != sortColumn_ || !ascending_;
  sortColumn_ = column;
  // Taking a row out hands over its ownership without deleting it, so each one must be added back
  // at the end.
  std::vector<QTreeWidgetItem*> rows;
  while (lvMsgList->topLevelItemCount() > 0) rows.push_back(lvMsgList->takeTopLevelItem(0));
  const int col = column;  // column 0: the caption (empty), n: sub-item n - 1 (the shown column n)
  // Stable, so rows with equal text keep their earlier order. The date column sorts correctly as
  // text because its parts run from year to second and are padded with zeros.
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(col), b->text(col));
    // Both directions must answer false for equal rows, as the sort requires; negating the
    // ascending test would break that.
    return ascending_ ? c < 0 : c > 0;
  });
  for (auto* r : rows) lvMsgList->addTopLevelItem(r);
}

// Style 1 is bold and 16 is italic; any other value gives a plain font. The size is raised to at
// least 1, since Qt does not accept a point size of 0 or less.
void TfmMsgView::ApplyMessageFont() {
  const auto& d = env_->Display;
  QFont f(U("ＭＳ Ｐゴシック"));
  f.setPointSize(std::max(1, d.CharSize));
  f.setBold(d.CharStyle == 1);
  f.setItalic(d.CharStyle == 16);
  Message->setFont(f);
  if (d.SpecifyColor) {
    QPalette p = Message->palette();
    p.setColor(QPalette::Text, Colour(d.GetCharColor()));
    p.setColor(QPalette::Base, Colour(d.GetBackColor()));
    Message->setPalette(p);
  }
}

// Opening the window silences beep, speech and sound only if the setting asks for it and automatic
// display is off; with automatic display the window can open because of the very message being
// announced.
void TfmMsgView::StopWhenOpen() {
  const bool autoDisp = env_->GetLampDispAuto();
  const bool stop = env_->GetStopWhenOpen(false);
  DtpDebugLog("%s: Start(AutoStop=%d, StopSetWhenOpen=%d)", "TfmMsgView::StopWhenOpen", autoDisp, stop);
  if (!autoDisp && stop) {
    SetBeepStopped(true);
    SpeechcmdStop();
    WavplayerStop();
  }
}

// Asks the sender of the topmost selected message to stop its network calls. The request runs on a
// thread of its own; without a message or a record nothing is started.
void TfmMsgView::mnuCancelNetClick() {
  const char* tag = "TfmMsgView::mnuCancelNetClick";
  try {
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < lvMsgList->topLevelItemCount() && !first; ++i)
      if (lvMsgList->topLevelItem(i)->isSelected()) first = lvMsgList->topLevelItem(i);
    TKorvDeskTopMsg* m = RowMsg(first);
    if (!m) return;
    m->Load();
    auto record = MakeCancelcmd(*m, env_->NetworkPort);
    if (!record) return;
    // The box is the window's: the sending thread hands its text over.
    const bool started = StartCancelNetThread(std::make_unique<TKorvCancelcmd>(*record), [](const std::string& text) {
      // Widgets may be made only in the GUI thread, so the box is created by a queued call to the
      // application object. The text is captured by value because the thread's reference may be
      // gone by then.
      QMetaObject::invokeMethod(
          qApp,
          [text] {
            auto* box = new QMessageBox(QMessageBox::NoIcon, KorvApplicationTitle(),
                                        QString::fromStdString(text), QMessageBox::Ok);
            // The box has no parent and nobody waits for it, so it deletes itself when closed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->setObjectName("btnOK");
            box->show();
          },
          Qt::QueuedConnection);
    });
    if (started)
      DtpDebugLog("%s: succeed in CreateThread", tag);
    else
      DtpDebugLog("%s: failed in CreateThread(%u)", tag, static_cast<unsigned>(errno));
  } catch (const std::exception& e) {
    DtpDebugLog("%s: Error(%s)", tag, e.what());
  } catch (...) {
    DtpDebugLog("%s: Unknown error occured", tag);
  }
}

#include "korv/gui/frame.h"

#include <unistd.h>

#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "korv/forms/columns.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/servicenote.h"
#include "korv/storeguard.h"
#include "korv/sysroot.h"
#include "korvdat.h"

namespace korv::gui {

bool IsAdministrator(uid_t euid, const std::vector<gid_t>& groups, long korvaneGid,
                     bool sysRootWritable) {
  return korv::IsAdministrator(euid, std::vector<unsigned>(groups.begin(), groups.end()), korvaneGid,
                               sysRootWritable);
}

bool HasAdminRights() { return korv::HasAdminRights(); }

bool RefuseStoreWhileRestorePending() {
  const std::string why = korv::pending::StoreRefusal();
  if (why.empty()) return false;
  const std::string program = QCoreApplication::applicationName().toStdString();
  if (!program.empty()) TKorvGUILog("System", program + "dbg.log", program).Write("store refused: %s", why.c_str());
  ShowErrorMessage(QString::fromStdString(why));
  return true;
}

namespace {
// A store the platform refused (a restore is pending): logged at once, shown
// once the event loop turns (a box inside the store would hold the file's
// lock while the user reads it), or at the program's end.
QString g_refusal;
bool g_refusalQueued = false;

// The program's own start (what it writes before its first window has
// shown and the event loop turned: the upkeep of its files) is no save of
// the person's: its stores the running service takes at its start are not
// told.
bool g_started = false;
bool g_starting = false;

// A box the program showed itself with the refusal in it said it already;
// the first window shown ends the start once the loop turns.
class FrameWatch : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    if (!g_refusal.isEmpty())
      if (auto* box = qobject_cast<QMessageBox*>(o); box && box->text().contains(g_refusal)) g_refusal.clear();
    if (!g_started && !g_starting && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow()) {
      g_starting = true;
      QTimer::singleShot(0, QCoreApplication::instance(), [] { g_started = true; });
    }
    return false;
  }
};

void ShowRefusal() {
  g_refusalQueued = false;
  if (g_refusal.isEmpty()) return;
  const QString text = std::exchange(g_refusal, QString());
  ShowErrorMessage(text);
}

void SayRefusal(const std::string& why) {
  const std::string program = QCoreApplication::applicationName().toStdString();
  if (!program.empty()) TKorvGUILog("System", program + "dbg.log", program).Write("store refused: %s", why.c_str());
  if (g_refusal.isEmpty()) g_refusal = QString::fromStdString(why);
  if (g_refusalQueued || !QCoreApplication::instance()) return;
  g_refusalQueued = true;
  QTimer::singleShot(0, QCoreApplication::instance(), ShowRefusal);
}

void SayStartRead(const korv::startread::Waiting& w) {
  if (!g_started) {
    (void)korv::startread::TakeWaiting();
    return;
  }
  const std::string program = QCoreApplication::applicationName().toStdString();
  if (!program.empty())
    TKorvGUILog("System", program + "dbg.log", program).Write("stored for the next service start: %s", w.stored.c_str());
  korv::forms::TellStoreWaits();
}

// A font that has the Japanese glyphs, when one is installed.
void UseJapaneseFont(QApplication& app) {
  const QStringList families = QFontDatabase::families();
  for (const char* name : {"Noto Sans CJK JP", "Noto Sans JP", "IPAGothic", "VL Gothic"}) {
    if (families.contains(QString::fromUtf8(name))) {
      QFont f(QString::fromUtf8(name));
      f.setPointSize(9);
      app.setFont(f);
      return;
    }
  }
}
// The program being started, for the line that says why it cannot show a window.
std::string g_startingProgram;
QtMessageHandler g_earlierHandler = nullptr;

// Qt stops a program it cannot connect to a display with abort(); the
// operator gets the reason and the way out instead, and a plain exit code.
void NoDisplayHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    if (g_earlierHandler) g_earlierHandler(type, context, text);
    else std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    return;
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string where;
  if (display && *display) where = std::string("the display DISPLAY=") + display + " cannot be opened";
  else if (wayland && *wayland) where = std::string("the display WAYLAND_DISPLAY=") + wayland + " cannot be opened";
  else where = "no display is set (DISPLAY is empty)";
  std::fprintf(stderr,
               "%s: cannot show its window: %s; run it in a desktop session, or set DISPLAY to an X display "
               "this account may use (for example over ssh -X)\n",
               g_startingProgram.c_str(), where.c_str());
  std::fflush(stderr);
  std::_Exit(kExitNoDisplay);
}

}  // namespace

KorvApplication::KorvApplication(int& argc, char** argv, ProgramInfo info) : info_(std::move(info)) {
  // A process that already has its application (a test holding the first
  // window) keeps it.
  if (QCoreApplication::instance() == nullptr) {
    g_startingProgram = !info_.name.empty() ? info_.name : argc > 0 ? std::string(argv[0]) : std::string("korvane");
    g_earlierHandler = qInstallMessageHandler(NoDisplayHandler);
    app_ = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(g_earlierHandler);
  }
  if (!info_.name.empty()) QApplication::setApplicationName(QString::fromStdString(info_.name));
  KorvSetApplicationTitle(info_.title);
  UseJapaneseFont(App());
  // Without an installation the program makes nothing (no log, no root) and
  // reads nothing: it says so, in a box too, and ends here.
  if (RefuseWithoutInstallation()) std::exit(kExitNoInstallation);
  boxWatch_ = LogMessageBoxes(info_.name.empty() ? QCoreApplication::applicationName().toStdString() : info_.name);
  listWatch_ = korv::forms::FitEveryList();
  // What the platform's writers say (korv/storeguard.h), as this program's boxes.
  korv::pending::SetRefusalSayer(SayRefusal);
  korv::startread::SetStartReadSayer(SayStartRead);
  frameWatch_ = std::make_unique<FrameWatch>();
  App().installEventFilter(frameWatch_.get());
  Log("start");
}

KorvApplication::~KorvApplication() {
  // What a store said just before the end is still shown.
  ShowRefusal();
  korv::forms::FlushStoreWaits();
  korv::pending::SetRefusalSayer(nullptr);
  korv::startread::SetStartReadSayer(nullptr);
  frameWatch_.reset();
  boxWatch_.reset();
  listWatch_.reset();
  receiver_.reset();
  lock_.reset();
  Log("end");
}

void KorvApplication::Log(const std::string& text) const {
  if (info_.name.empty()) return;
  TKorvGUILog("System", info_.name + "dbg.log", info_.name).Write("%s", text.c_str());
}

bool KorvApplication::Start() {
  if (info_.needsAdmin && !HasAdminRights()) {
    Log("no administrator rights");
    ShowErrorMessage(QString::fromUtf8(info_.needAdminText.empty() ? kNeedAdminText : info_.needAdminText.c_str()));
    exitCode_ = kExitNoAdminRights;
    return false;
  }
  // The restore itself (backupkit) stores while its plan stands.
  if (info_.storesSettings && !korv::pending::InRestoreTurn()) {
    const std::string why = korv::pending::StoreRefusal();
    if (!why.empty()) {
      Log("refused to start: " + why);
      ShowErrorMessage(QString::fromStdString(why));
      exitCode_ = kExitRestorePending;
      return false;
    }
  }
  if (info_.instanceName.empty()) return true;
  lock_ = std::make_unique<TKorvLocker>(info_.instanceName);
  if (!lock_->Lock()) {
    int sent = TKorvCliIpc::Send(info_.instanceName, KORV_IPC_TO_FRONT, 0);
    Log(sent ? "already running: brought to the front" : "already running: no answer");
    lock_.reset();
    exitCode_ = kExitAlreadyRunning;
    return false;
  }
  receiver_ = std::make_unique<TKorvSrvIpc>(nullptr);
  receiver_->OnReceive = [this](TKorvSrvIpc*, uintptr_t wParam, intptr_t lParam) { OnIpc(wParam, lParam); };
  if (!receiver_->CreateHandle(info_.instanceName)) Log("no activation window");
  return true;
}

bool KorvApplication::OwnsInstance() const { return lock_ && lock_->Held(); }

void KorvApplication::SetMainWindow(QWidget* window) { mainWindow_ = window; }

void KorvApplication::OnIpc(uintptr_t wParam, intptr_t lParam) {
  if (wParam == KORV_IPC_TO_FRONT) {
    if (mainWindow_) BringToFront(mainWindow_);
  } else if (wParam == KORV_IPC_RELOAD) {
    if (OnReload) OnReload();
  }
  if (OnMessage) OnMessage(wParam, lParam);
}

void KorvApplication::BringToFront(QWidget* window) {
  if (window->isMinimized())
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->show();
  window->raise();
  window->activateWindow();
}

int KorvApplication::Exec() { return QApplication::exec(); }

}  // namespace korv::gui

/*
 * Confirms with the user, asks a service to stop and keeps a small modal window up until the
 * service reports that it has stopped. Execute drives the run: it reads the status, sends the
 * stop, starts the timer and enters exec(). From then on TimerTimer polls the service and leaves
 * the modal loop through done(). The two share ss, the last status read, and NotStopped, which
 * TimerTimer clears on success and Execute turns into its result.
 */
#include "korv/forms/sstop.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "kobjlib.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"

namespace {
constexpr const char* kExecute = "TfmSStop::Execute";
constexpr const char* kTimer = "TfmSStop::TimerTimer";
// Handed to done(), but Execute ignores what exec() returns and goes by NotStopped.
constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;

// Declared apart from its body to carry the format attribute, which lets the compiler check the
// arguments against the format.
QString Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
QString Printf(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  // Text beyond 1023 bytes is cut; the buffer still ends in a null.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return QString::fromUtf8(buf);
}
}  // namespace

// Appends one formatted line to SStop.log under a named mutex. Without the mutex, or after ten
// seconds of waiting, the line is written all the same.
void WriteStopDebugLog(const char* format, ...) {
  korv::kobj::UniqueHandle mutex(KorvXPCreateMutex(nullptr, 0, "Mutex_For_KvnStop_DbgLog"));
  bool held = false;
  if (mutex) {
    uint32_t r = KorvWaitForSingleObject(mutex.get(), 10000);
    // An abandoned mutex also passes to the waiter, so it counts as held and must be released
    // below.
    held = r == KORV_WAIT_OBJECT_0 || r == KORV_WAIT_ABANDONED;
  }
  std::vector<char> buf(4096);
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf.data(), buf.size(), format, ap);
  va_end(ap);
  // The finished text goes through "%s", so a percent sign in it is not formatted a second time.
  TKorvGUILog("System", "SStop.log", "").Write("%s", buf.data());
  if (held) KorvReleaseMutex(mutex.get());
}

TfmSStop::TfmSStop(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  TKorvGUILog("$guidebug", "", "TfmSStop::TfmSStop").Write("constructor start");
  setObjectName("fmSStop");
  setModal(true);
  setFixedSize(392, 63);
  Label1 = new QLabel(QString::fromUtf8("Korvaneサービスを停止しています......"), this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(16, 12, 368, 40);
  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setSingleShot(false);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->geometry();
    // Centres the window: on a 1920x1080 screen at the origin, (959,539) minus (195,31) places its
    // corner at (764,508).
    move(area.center() - rect().center());
  }
  try {
    TRegistryEx reg;
    if (reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\ProductsInfo")) {
      ProductModel = reg.ReadInteger("ProductModel");
      ProductName = reg.ReadString("ProductName");
    } else {
      ProductModel = 1;
    }
  } catch (const std::exception&) {
    // A read may fail after ProductModel was set, so both values are put back together.
    ProductModel = 1;
    ProductName.clear();
  }
  TKorvGUILog("$guidebug", "", "TfmSStop::TfmSStop").Write("constructor end");
}

TfmSStop::~TfmSStop() = default;

QString TfmSStop::ServiceErrorText(uint32_t code) {
  switch (code) {
    case 5:
      return QString::fromUtf8("アクセスが拒否されました");
    case 123:
    case 1060:
      return QString::fromUtf8("サービスが見つかりません");
    case 1053:
      return QString::fromUtf8("サービスが制御要求に時間内に応答しませんでした");
    case 1056:
      return QString::fromUtf8("サービスは既に起動しています");
    case 1069:
      return QString::fromUtf8("サービスはログオンに失敗しました");
    default:
      return Printf("予期せぬエラー  エラーコード = %d", static_cast<int>(code));
  }
}

bool TfmSStop::Execute() {
  setWindowTitle(QString());
  WriteStopDebugLog("%s: Start", kExecute);
  uint32_t error = 0;
  if (!Control.GetStatus(&ss, &error)) {
    ShowWarningMessage(ServiceErrorText(error));
    return false;
  }
  WriteStopDebugLog("%s: GetServStatus End", kExecute);
  // Any state but running ends here, before the user is asked anything.
  if (ss.dwCurrentState != KORV_SERVICE_RUNNING) {
    ShowWarningMessage(Printf("%s は開始していません", ProductName.c_str()));
    return false;
  }
  if (!ShowConfirmMessage(QString::fromUtf8("サービスを停止してよろしいですか?"), true)) return false;

  // Tell the desktop message console that the service stops.
  if (korv::kobj::UniqueHandle ev{KorvXPCreateEvent(nullptr, 1, 0, "Korvane_DesktopClient_From_Korvane_Event")})
    KorvSetEvent(ev.get());

  WriteStopDebugLog("%s: KorvSrcvStop", kExecute);
  if (!Control.Stop(&ss, &error)) {
    ShowWarningMessage(ServiceErrorText(error));
    return false;
  }
  // The timer can start before exec() because its ticks need an event loop; the first one arrives
  // about a second later, inside exec(), where done() can end it.
  Timer->setInterval(1000);
  Timer->start();
  Label1->setText(Printf("%s を停止しています......", ProductName.c_str()));
  WriteStopDebugLog("%s: ShowModal", kExecute);
  exec();
  WriteStopDebugLog("%s: End", kExecute);
  return !NotStopped;
}

// One poll. Each path either ends the dialog with done() or, while the stop is pending, arms the
// timer again.
void TfmSStop::TimerTimer() {
  // The timer repeats, so it is halted first; otherwise further ticks could come in while a
  // warning is on screen.
  Timer->stop();
  WriteStopDebugLog("%s: Check Service Status", kTimer);
  uint32_t error = 0;
  if (!Control.GetStatus(&ss, &error)) {
    WriteStopDebugLog("%s: Error", kTimer);
    ShowWarningMessage(ServiceErrorText(error));
    done(kResultCancel);
    return;
  }
  switch (ss.dwCurrentState) {
    case KORV_SERVICE_STOPPED:
      WriteStopDebugLog("%s: Service has already stopped", kTimer);
      NotStopped = false;
      done(kResultOk);
      return;
    // This is the only state that keeps waiting, and it sets no limit on the number of polls.
    case KORV_SERVICE_STOP_PENDING:
      WriteStopDebugLog("%s: Service is stopping(waittime=%u)", kTimer, ss.dwWaitHint);
      WriteStopDebugLog("%s: ss.dwWaitHint = 0.So Interval = 1", kTimer);
      Timer->setInterval(1000);
      Timer->start();
      return;
    case KORV_SERVICE_START_PENDING:
    // A service found running a second or more after the stop request is taken as started again,
    // and the wait is given up.
    case KORV_SERVICE_RUNNING:
      WriteStopDebugLog("%s: Start_Pending or Running(dwCurrentState=%u)", kTimer, ss.dwCurrentState);
      ShowWarningMessage(QString::fromUtf8("サービスが開始されたので停止操作を取り消します"));
      done(kResultCancel);
      return;
    default:
      WriteStopDebugLog("%s: invalid state(%u)", kTimer, ss.dwCurrentState);
      ShowWarningMessage(Printf("サービスは予期せぬ状態 %d を返しました", static_cast<int>(ss.dwCurrentState)));
      done(kResultCancel);
      return;
  }
}

// The window cannot be closed by hand while it waits for the service.
void TfmSStop::reject() {}

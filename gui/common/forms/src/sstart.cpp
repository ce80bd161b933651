#include "korv/forms/sstart.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "kobjlib.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/forms/sstop.h"
#include "korv/process.h"
#include "korvdat.h"

namespace {
constexpr const char* kExecute = "TfmSStart::Execute";
constexpr const char* kTimer = "TfmSStart::TimerTimer";
constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;
constexpr const char* kMakerKey = "SOFTWARE\\Vantora soft\\Korvane";

QString Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
QString Printf(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return QString::fromUtf8(buf);
}

// A value of a key below HKEY_LOCAL_MACHINE, opened without creating it;
// empty on any failure.
std::string ReadText(const std::string& key, const char* name) {
  try {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(key)) return {};
    return reg.ReadString(name);
  } catch (const std::exception&) {
    return {};
  }
}

// Position of needle in hay, ASCII letters compared without case.
size_t FindNoCase(const std::string& hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

}  // namespace

void WriteStartDebugLog(const char* format, ...) {
  korv::kobj::UniqueHandle mutex(KorvXPCreateMutex(nullptr, 0, "Mutex_For_startsvc_DbgLog"));
  bool held = false;
  if (mutex) {
    uint32_t r = KorvWaitForSingleObject(mutex.get(), 10000);
    held = r == KORV_WAIT_OBJECT_0 || r == KORV_WAIT_ABANDONED;
  }
  std::vector<char> buf(4096);
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf.data(), buf.size(), format, ap);
  va_end(ap);
  TKorvGUILog("System", "SStart.log", "").Write("%s", buf.data());
  if (held) KorvReleaseMutex(mutex.get());
}

TfmSStart::TfmSStart(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName("fmSStart");
  setModal(true);
  setFixedSize(392, 63);
  Label1 = new QLabel(this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(16, 12, 368, 40);
  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setSingleShot(false);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
  ReadComponentPaths();
}

TfmSStart::~TfmSStart() = default;

QString TfmSStart::ServiceErrorText(uint32_t code) { return TfmSStop::ServiceErrorText(code); }

void TfmSStart::ReadComponentPaths() {
  const std::string product(kKorvRootKey);
  ProductName = ReadText(product + "\\ProductsInfo", "ProductName");
  InstallPath = ReadText(product + "\\0100\\PathName", "PATH00");
  DesktopAgentPath = ReadText(std::string(kMakerKey) + "\\Consolier\\PathName", "InstallPath");
  MotionDetectorPath = ReadText(std::string(kMakerKey) + "\\Kinewatch\\PathName", "InstallPath");
}

std::string TfmSStart::ExpandRootVariables(const std::string& word) const {
  const std::pair<std::string_view, const std::string*> vars[] = {
      {"%korvaneroot%", &InstallPath}, {"%pcconsoleroot%", &DesktopAgentPath}, {"%camwatchroot%", &MotionDetectorPath}};
  for (const auto& [name, value] : vars) {
    const size_t at = FindNoCase(word, name);
    if (at == std::string::npos) continue;
    std::string out = word;
    out.replace(at, name.size(), *value);
    return out;
  }
  return word;
}

void TfmSStart::StartDesktopConsole() {
  int inUse = 0;
  try {
    TKorvRegDat reg;
    reg.Load();  // afresh: the console's switch may have changed it
    inUse = TKorvRegDat::GetConsolierUsed();
  } catch (const std::exception&) {
    return;
  }
  if (inUse != 1 || DesktopAgentPath.empty()) return;
  KorvLaunchDetached({KorvJoinPath(KorvJoinPath(DesktopAgentPath, "Program"), "deskconsole")});
}

void TfmSStart::RunFileDeleteCommand() {
  const std::string command = ReadText(std::string(kKorvRootKey) + "\\Setting\\Other", "FiledelcmdCommand");
  const std::vector<std::string> items = KorvSplitCommaText(command);
  if (items.size() < 2) return;
  // Each word stays one argument: a value cannot add or split arguments.
  std::vector<std::string> argv;
  for (const std::string& item : items) argv.push_back(ExpandRootVariables(item));
  KorvLaunchDetached(argv);
}

bool TfmSStart::CancelAllPending() {
  const std::string service = KorvJoinPath(InstallPath, "service");
  if (!KorvCopyFile(KorvJoinPath(service, "korvnstk.ini"), KorvJoinPath(service, "korvnstk.bak"))) return false;
  korv::SpawnOptions opt;
  opt.group = korv::SpawnOptions::Group::NewGroup;
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({KorvJoinPath(KorvJoinPath(InstallPath, "program"), "cancelcmd"), "-c", "-admin"}, opt);
  if (!p) return false;
  // The command bounds its own waits for the service.
  p->Wait();
  return true;
}

bool TfmSStart::Execute(const std::string& param) {
  NotStarted = true;
  WriteStartDebugLog("%s: Start", kExecute);
  const bool cancelAll = param.size() >= 2 && param.back() == '1';
  GroupId = param.size() >= 3 ? param.substr(0, param.size() - 2) : std::string();
  setWindowTitle(QString());

  WriteStartDebugLog("%s: GetServStatus Start", kExecute);
  uint32_t error = 0;
  const int got = Control.GetStatus(&ss, &error);
  WriteStartDebugLog("%s: GetServStatus End", kExecute);
  if (!got) {
    ShowWarningMessage(ServiceErrorText(error));
    return false;
  }
  if (ss.dwCurrentState != KORV_SERVICE_RUNNING) {
    StartDesktopConsole();
  } else {
    if (!ShowConfirmMessage(QString::fromUtf8("サービスは既に起動しています。再起動しますか？"), false)) return false;
    Starting = false;
    WriteStartDebugLog("%s: KorvSrcvStop Start", kExecute);
    const int stopped = Control.Stop(&ss, &error);
    WriteStartDebugLog("%s: KorvSrcvStop End", kExecute);
    if (!stopped) {
      ShowWarningMessage(ServiceErrorText(error));
      return false;
    }
    Timer->setInterval(1000);
    Timer->start();
    Label1->setText(Printf("%s を停止しています......", ProductName.c_str()));
    WriteStartDebugLog("%s: ShowModal(Stop)", kExecute);
    exec();
  }

  RunFileDeleteCommand();
  if (cancelAll) CancelAllPending();

  Starting = true;
  NotStarted = true;
  WriteStartDebugLog("%s: KorvSrcvStart Start", kExecute);
  const char* argv[] = {"/CanAllStack"};
  const int started =
      Control.Start(GroupId.empty() ? nullptr : GroupId.c_str(), &error, cancelAll ? 1u : 0u, cancelAll ? argv : nullptr);
  if (cancelAll)
    WriteStartDebugLog("%s: KorvSrvcStart( pParam, &dwError, 1, Argv )", kExecute);
  else
    WriteStartDebugLog("%s: KorvSrvcStart( pParam, &dwError, 0, NULL )", kExecute);
  if (!started) {
    ShowWarningMessage(ServiceErrorText(error));
    return false;
  }
  Label1->setText(Printf("%s を開始しています......", ProductName.c_str()));
  Timer->setInterval(1000);
  Timer->start();
  WriteStartDebugLog("%s: ShowModal(Start)", kExecute);
  exec();
  return !NotStarted;
}

void TfmSStart::TimerTimer() {
  Timer->stop();
  WriteStartDebugLog("%s: Start", kTimer);
  uint32_t error = 0;
  if (!Control.GetStatus(&ss, &error)) {
    ShowWarningMessage(ServiceErrorText(error));
    done(kResultCancel);
    return;
  }
  WriteStartDebugLog("%s: GetServStatus End", kTimer);
  auto pollAgain = [this] {
    if (ss.dwWaitHint == 0) {
      WriteStartDebugLog("%s: ss.dwWaitHint = 0.So Interval = 1", kTimer);
      Timer->setInterval(1000);
    } else {
      Timer->setInterval(static_cast<int>(std::min<uint32_t>(ss.dwWaitHint, 0x7fffffff)));
    }
    Timer->start();
  };
  const uint32_t state = ss.dwCurrentState;
  if (Starting) {
    if (state == KORV_SERVICE_RUNNING) {
      WriteStartDebugLog("%s: Service has already started", kTimer);
      NotStarted = false;
      done(kResultOk);
    } else if (state == KORV_SERVICE_START_PENDING) {
      WriteStartDebugLog("%s: Service is starting(waittime=%u)", kTimer, ss.dwWaitHint);
      pollAgain();
    } else {
      WriteStartDebugLog("%s: invalid state(start)(%u)", kTimer, state);
      ShowWarningMessage(QString::fromUtf8("サービスの起動に失敗しました"));
      done(kResultCancel);
    }
    return;
  }
  if (state == KORV_SERVICE_STOPPED) {
    WriteStartDebugLog("%s: Service has already stopped", kTimer);
    NotStarted = false;
    done(kResultOk);
  } else if (state == KORV_SERVICE_STOP_PENDING) {
    WriteStartDebugLog("%s: Service is stopping(waittime=%u)", kTimer, ss.dwWaitHint);
    pollAgain();
  } else if (state == KORV_SERVICE_START_PENDING || state == KORV_SERVICE_RUNNING) {
    WriteStartDebugLog("%s: Start_Pending or Running(dwCurrentState=%u)", kTimer, state);
    done(kResultOk);
  } else {
    WriteStartDebugLog("%s: invalid state(stop)(%u)", kTimer, state);
    ShowWarningMessage(Printf("サービスは予期せぬ状態 %d を返しました", static_cast<int>(state)));
    done(kResultCancel);
  }
}

// The window cannot be closed by hand while it waits for the service.
void TfmSStart::reject() {}

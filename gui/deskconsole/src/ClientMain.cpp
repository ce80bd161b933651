#include "korv/deskconsole/ClientMain.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMenu>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QSplitter>
#include <QThread>
#include <QTimer>

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <thread>

#include "desktop/deskhelpers.h"
#include "desktop/desklog.h"
#include "desktop/deskswitch.h"
#include "desktop/deskworkers.h"
#include "desktop/dtopregdat.h"
#include "deskwatch.h"
#include "iplib.h"
#include "korv/codec.h"
#include "korv/deskconsole/EnvForms.h"
#include "korv/deskconsole/MsgView.h"
#include "korv/filemode.h"
#include "korv/forms/dialogs.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korvdat.h"
#include "svcctllib.h"

namespace fs = std::filesystem;
using namespace korv::desktop;

namespace {
const char* kCreate = "TfmMain::FormCreate";
const char* kEnd = "DeskconsoleEnd";
const char* kCompanions = "TfmMain::pmnuEndClick";
const std::string kNoNotifyKey = std::string(kAgentKey) + "\\Setting\\NoNotify";
QString U(const std::string& s) { return QString::fromStdString(s); }
QString U(const char* s) { return QString::fromUtf8(s); }
std::string Format(const char* f, const std::string& a) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, f, a.c_str());
  return buf;
}
std::string NowText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u:%02u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
std::string ReadStopStartTime() {
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(kNoNotifyKey)) return {};
  try {
    return reg.ReadString("StopStartTime");
  } catch (const std::exception&) {
    return {};
  }
}
int g_signalPipe[2] = {-1, -1};
void OnSignal(int sig) {
  const char c = static_cast<char>(sig);
  if (g_signalPipe[1] >= 0) (void)!::write(g_signalPipe[1], &c, 1);
}
}  // namespace

TKorvConsoleGlobals& ConsoleGlobals() {
  static TKorvConsoleGlobals g;
  return g;
}
void SignalEvent(korv::NamedEvent* ev) {
  if (ev) ev->Set();
}
void ResetEvent(korv::NamedEvent* ev) {
  if (ev) ev->Reset();
}
bool WaitEvent(korv::NamedEvent* ev, uint32_t ms) {
  if (!ev) return false;
  return korv::WaitOne(*ev, ms) == korv::WaitResult::Signaled;
}

std::string CutTrayTip(const std::string& utf8) { return korv::codec::TruncateUtf8ForCp932(utf8, 63); }

TfmMain::TfmMain(QWidget* parent) : QWidget(parent) {
  setObjectName("fmMain");
  QuitLoop = [] { QCoreApplication::exit(0); };
  ExitProcess = [](int code) { ::_exit(code); };
  MakeTray = [] { return MakeSystemTray(); };
  BuildMenu();
}

void TfmMain::BuildMenu() {
  pmnuList = new QMenu(this);
  pmnuList->setObjectName("pmnuList");
  auto add = [this](QMenu* m, const char* name, const char* caption, void (TfmMain::*slot)()) {
    QAction* a = m->addAction(U(caption));
    a->setObjectName(name);
    if (slot) connect(a, &QAction::triggered, this, slot);
    return a;
  };
  pmnuMView = add(pmnuList, "pmnuMView", "ﾃﾞｽｸﾄｯﾌﾟﾊﾟﾄﾗﾝﾌﾟを開く(&P)", &TfmMain::pmnuMViewClick);
  pmnuList->addSeparator();
  QMenu* stopSet = pmnuList->addMenu(U("受信通知の停止方法(&S)"));
  pmnuStopSet = stopSet->menuAction();
  pmnuStopSet->setObjectName("pmnuStopSet");
  pmnuStopWhenDisp = add(stopSet, "pmnuStopWhenDisp", "ﾃﾞｽｸﾄｯﾌﾟﾊﾟﾄﾗﾝﾌﾟ表示時に受信通知を停止する(&D)",
                         &TfmMain::pmnuStopWhenDispClick);
  QMenu* disp = pmnuList->addMenu(U("ｳｨﾝﾄﾞｳの表示方法(&M)"));
  pmnuDispMethod = disp->menuAction();
  pmnuDispMethod->setObjectName("pmnuDispMethod");
  pmnuFront = add(disp, "pmnuFront", "常に手前に表示する(&F)", nullptr);
  pmnuFront->setVisible(false);
  pmnuAutoDisp = add(disp, "pmnuAutoDisp", "受信したとき自動表示する(&A)", &TfmMain::pmnuAutoDispClick);
  QMenu* hold = pmnuList->addMenu(U("受信通知の抑止操作(&H)"));
  N4 = hold->menuAction();
  N4->setObjectName("N4");
  pmnuNoBeep = add(hold, "pmnuNoBeep", "ﾋﾞｰﾌﾟ音は鳴らさない(&B)", &TfmMain::pmnuNoBeepClick);
  pmnuNoWav = add(hold, "pmnuNoWav", "WAVﾌｧｲﾙは再生しない(&W)", &TfmMain::pmnuNoWavClick);
  pmnuNoRead = add(hold, "pmnuNoRead", "ﾃｷｽﾄ読み上げはしない(&S)", &TfmMain::pmnuNoReadClick);
  hold->addSeparator();
  pmnuNoAll = add(hold, "pmnuNoAll", "全て抑止する(&A)", &TfmMain::pmnuNoAllClick);
  for (QAction* a : {pmnuStopWhenDisp, pmnuFront, pmnuAutoDisp, pmnuNoBeep, pmnuNoWav, pmnuNoRead}) a->setCheckable(true);
  pmnuList->addSeparator();
  mnuDel = add(pmnuList, "mnuDel", "受信通知を停止する(&T)", &TfmMain::mnuDelClick);
  mnuAllDel = add(pmnuList, "mnuAllDel", "全ての通知を取り消す(&A)", &TfmMain::mnuAllDelClick);
  pmnuList->addSeparator();
  pmnuEnv = add(pmnuList, "pmnuEnv", "環境設定(&E)", &TfmMain::ShowEnvWindow);
  pmnuList->addSeparator();
  pmnuAllStop = add(pmnuList, "pmnuAllStop", "ﾒｯｾｰｼﾞを一時受信しない(&H)", &TfmMain::pmnuAllStopClick);
  pmnuList->addSeparator();
  pmnuVersion = add(pmnuList, "pmnuVersion", "ﾊﾞｰｼﾞｮﾝ情報(&V)", &TfmMain::pmnuVersionClick);
  pmnuEndBar = pmnuList->addSeparator();
  pmnuEndBar->setObjectName("pmnuEndBar");
  pmnuEnd = add(pmnuList, "pmnuEnd", "終了(&C)", &TfmMain::pmnuEndClick);
  connect(pmnuList, &QMenu::aboutToShow, this, &TfmMain::pmnuListPopup);
}

bool TfmMain::Fail() {
  if (QuitLoop) QuitLoop();
  return false;
}

bool TfmMain::FormCreate(int argc, char** argv) {
  auto& g = ConsoleGlobals();
  g = TKorvConsoleGlobals{};
  bEnding = false;
  // The agent's key must be writable for this user.
  {
    std::unique_ptr<korv::reg::Key> k;
    if (korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\" + std::string(kAgentKey), k) != korv::reg::Status::Ok || !k) return Fail();
  }
  int agentUsed = 1;
  try {
    regDat_ = std::make_unique<TKorvRegDat>();
    regDat_->Load();
    // Only a recorded 0 turns the agent off.
    std::unique_ptr<korv::reg::Key> info;
    uint32_t v = 1;
    if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\ProductsInfo", info) == korv::reg::Status::Ok &&
        info->HasValue("ConsolierUsed") && info->GetDword("ConsolierUsed", v) == korv::reg::Status::Ok)
      agentUsed = v != 0 ? 1 : 0;
  } catch (...) {
  }
  dtopRegDat_ = std::make_unique<TKorvDtopRegDat>();
  try {
    dtopRegDat_->Load();
  } catch (...) {
  }
  KorvSetApplicationTitle(U(TKorvDtopRegDat::GetAliasProductName()));
  DtpDebugLog("******** Desktop Client Start(%u,%u) ********", static_cast<unsigned>(::getpid()),
              static_cast<unsigned>(::gettid()));
  if (!KorvIP_SOCK_Startup(0, nullptr)) {
    DtpDebugLog("%s: KorvIP_SOCK_Startup returned FALSE", kCreate);
    return Fail();
  }
  DtpDebugLog("%s: Succeed in Startup", kCreate);
  if (agentUsed == 0) {
    DtpDebugLog("%s: We can't use dtp.", kCreate);
    // Whoever started it is told why nothing opens, and where to change it.
    const std::string alias = TKorvDtopRegDat::GetAliasProductName();
    ShowWarningMessage(U(alias + " は使用しない設定になっているため起動できません。\n" + alias +
                         " の使用設定 (deskagentctl) で「使用するようにする」を選ぶと使用できます。"));
    return Fail();
  }
  DtpDebugLog("DtpInstDir=%s", TKorvDtopRegDat::GetInstallDir().c_str());
  env_ = std::make_unique<TKorvDeskTopEnv>();
  try {
    env_->Load();
  } catch (const TKorvException& e) {
    DtpErrorLog("%s: %s", kCreate, e.what());
  } catch (...) {
    DtpErrorLog("%s: Failure in loading environmental information", kCreate);
  }
  if (SettingsLoaded) SettingsLoaded(*env_);
  g.StartNetworkPort = env_->NetworkPort;
  for (int i = 0; i < argc; ++i)
    if (std::string(argv[i]) == "-r") g.RebootMode = true;
  DtpDebugLog("%s: (-r)=(%d)", kCreate, g.RebootMode ? 1 : 0);

  DtpDebugLog("%s: iDeskconsoleStartCount=%d,iDeskconsoleStartInt=%d", kCreate, env_->StartWaitCount,
              env_->StartWaitInterval);
  for (int i = 0; i < env_->StartWaitCount; ++i) {
    lock_ = std::make_unique<TKorvLocker>(kConsoleMutex);
    if (lock_->Lock()) {
      DtpDebugLog("%s: Succeed in locking", kCreate);
      break;
    }
    DtpDebugLog("%s: Now deskconsole is running(i=%d)", kCreate, i);
    if (i == env_->StartWaitCount - 1) return Fail();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(env_->StartWaitInterval * 1000));
  }
  if (!lock_ || !lock_->Held()) return Fail();
  DtpDebugLog(g.RebootMode ? "%s: Reboot Mode" : "%s: Normal Mode", kCreate);

  if (!ThisMachineHasIPAddr([](const std::string& text) { ShowWarningMessage(U(text)); })) return Fail();
  for (const char* sub : {"AttFiles", "InBox"}) {
    const std::string dir = TKorvDtopRegDat::GetMsgBoxDir() + "/" + sub + "/";
    DtpDebugLog("%s: DirCheck(%s)", kCreate, dir.c_str());
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      DtpDebugLog("%s: Folder does not exist", kCreate);
      (void)korv::files::MakeFolder(dir);
    }
  }
  DtpDebugLog("%s: DirCheck End", kCreate);
  SetStopDeskconsole(false);
  try {
    list_ = std::make_unique<TKorvDeskTopMsgList>(TKorvDtopRegDat::GetMsgBoxDir());
  } catch (const std::exception& e) {
    ShowErrorMessage(U(kMemoryShortText));
    DtpErrorLog("%s: Failure in making MsgList(%s)", kCreate, e.what());
    return Fail();
  }
  StopStartRecvNotice(true);
  const QString initFailed = U(Format("%s の初期化に失敗しました", TKorvDtopRegDat::GetAliasProductName()));
  DtpDebugLog("%s: EndEvent Registration", kCreate);
  endEvent_ = korv::NamedEvent::Create(kMainThreadEndEvent, true, false);
  if (!endEvent_) {
    ShowWarningMessage(initFailed);
    DtpErrorLog("Failure in initialyzing(%u).", static_cast<unsigned>(errno));
    return Fail();
  }
  endEvent_->Reset();
  DtpDebugLog("%s: EndEvent(for deskwatch) Registration", kCreate);
  endEventMonProc_ = korv::NamedEvent::Create(kTerminateDeskwatchEvent, true, false);
  if (!endEventMonProc_) {
    ShowWarningMessage(initFailed);
    DtpErrorLog("Failure in initialyzing(m_hEndEvent_MonProc)(%u).", static_cast<unsigned>(errno));
    return Fail();
  }
  endEventMonProc_->Reset();
  DtpDebugLog("%s: Thread(deskwatch) Start", kCreate);
  StartDeskwatch();
  SetStopDispMsg(true);
  DtpDebugLog("%s: Thread(KorDeskTop) Start", kCreate);
  workers_ = std::make_unique<TKorvDeskWorkerThreads>(*env_);
  // The receive buffer's gate exists before the watch runs; it is signalled
  // once the buffered messages are shown.
  recvBuf_ = korv::NamedEvent::Create(kRecvBufEvent, true, true);
  if (recvBuf_) recvBuf_->Set();
  watch_ = std::make_unique<TKorvInboxWatch>(*env_, *list_, *this, *workers_, recvBuf_.get());
  watch_->Start();
  tray_ = MakeTray ? MakeTray() : nullptr;
  if (tray_) {
    tray_->OnDoubleClick = [this] { onTaskIcon(0x0203); };
    tray_->OnContextMenu = [this] { onTaskIcon(0x0204); };
  }
  // The tray coming back (the shell's restart) registers the icon again.
  trayPoll_ = new QTimer(this);
  trayPoll_->setInterval(500);
  connect(trayPoll_, &QTimer::timeout, this, &TfmMain::TrayWndProc);
  envForm_ = std::make_unique<TfmEnv>(nullptr, regDat_.get(), this, env_.get());
  if (!g.RebootMode) env_->SetAllStop(false);

  DtpDebugLog("%s: LoadMessage Start", kCreate);
  try {
    list_->LoadFileNameList(*env_);
  } catch (const std::exception& e) {
    DtpErrorLog("%s: MsgList->LoadFileNameList() exception(%s)", kCreate, e.what());
  } catch (...) {
    DtpErrorLog("%s: MsgList->LoadFileNameList() occured exception", kCreate);
  }
  DtpDebugLog("%s: LoadMessage End(MsgCount=%d)", kCreate, list_->Count());
  if (list_->MsgCount <= 0) {
    DtpDebugLog("%s: Delete RecvMsg.ini", kCreate);
    std::error_code ec;
    fs::remove(list_->IndexPath(), ec);
  }
  msgForm_ = std::make_unique<TfmMsg>(nullptr, list_.get());
  DtpDebugLog("%s: Initialyze LampWnd", kCreate);
  msgView_ = std::make_unique<TfmMsgView>(nullptr, envForm_.get(), this, list_.get(), env_.get());
  msgView_->InitMsgView();

  DtpDebugLog("%s: Icon Registration", kCreate);
  if (!SetTrayIcon()) {
    ShowErrorMessage(U(
        "タスクバー通知領域にアイコンを登録できませんでした。\n  「ＯＫ」ボタンで再度アイコンを登録し直します。\n"
        "再びこのメッセージが表示される場合は、再ログオンしてください。"));
    TKorvDeskconsoleEnd r;
    r.bTrayIconError = true;
    DeskconsoleEnd(&r);
    return false;
  }
  trayWasAvailable_ = true;
  trayPoll_->start();
  DtpDebugLog("%s: Icon Changing", kCreate);
  PostChangeIcon(std::make_unique<TKorvTaskTrayIcon>(list_->UnconfirmedCount));

  DtpDebugLog("%s: deskconsole EndEvent Registration", kCreate);
  deskconsoleEnd_ = korv::NamedEvent::Create(kDeskconsoleEndEvent, true, true);
  if (!deskconsoleEnd_) {
    ShowWarningMessage(initFailed);
    DtpErrorLog("Failure in initialyzing(g_hDeskconsoleEndEvent)(%u).", static_cast<unsigned>(errno));
    return Fail();
  }
  deskconsoleEnd_->Set();
  g.DeskconsoleEndEvent = deskconsoleEnd_.get();
  StopStartRecvNotice(false);
  DtpDebugLog("%s: RecvBufEvent Registration", kCreate);
  if (!recvBuf_) {
    ShowWarningMessage(initFailed);
    DtpErrorLog("Failure in initialyzing(g_hRecvBufEvent)(%u).", static_cast<unsigned>(errno));
    return Fail();
  }
  g.RecvBufEvent = recvBuf_.get();
  FlushBufferedMessages();
  InitMenuState();
  WatchSignals();
  const bool autoDisp = env_->GetLampDispAuto();
  DtpDebugLog("%s: WindowOpen(%d)(%d)(%d)", kCreate, autoDisp ? 1 : 0, list_->UnconfirmedCount, g.RebootMode ? 1 : 0);
  if (autoDisp && list_->UnconfirmedCount > 0 && !g.RebootMode) {
    DtpDebugLog("%s: MsgViewOpen", kCreate);
    MsgViewOpen(nullptr, false, true);
  }
  DtpDebugLog("%s: End", kCreate);
  started_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        auto waiting = std::move(pending_);
        pending_.clear();
        for (auto& f : waiting) f();
      },
      Qt::QueuedConnection);
  return true;
}

void TfmMain::StartDeskwatch() {
  // The receiver beside this program first, else by the search path.
  std::string program = QCoreApplication::applicationDirPath().toStdString() + "/deskwatch";
  std::error_code ec;
  if (!fs::exists(program, ec)) program = TKorvDtopRegDat::GetProgramDir() + "/deskwatch";
  if (!fs::exists(program, ec)) program = "deskwatch";
  korv::SpawnOptions o;
  o.stdinSpec = korv::StdioSpec::Null();
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  o.group = korv::SpawnOptions::Group::NewGroup;
  korv::SpawnError e;
  deskwatch_ = korv::Process::Spawn({program, std::to_string(::getpid())}, o, &e);
  if (!deskwatch_) DtpErrorLog("TfmMain::DtpCreateProcess: CreateProcess failed. GetLastError=%u", e.code);
  DtpDebugLog("%s: Create %s(Id=%u)", kCreate, "deskwatch.exe",
              deskwatch_ ? static_cast<unsigned>(deskwatch_->Pid()) : 0u);
}

void TfmMain::FlushBufferedMessages() {
  SetStopDispMsg(true);
  msgView_->DispRecvMsgWhenDelete();
  SetStopDispMsg(false);
  SignalEvent(recvBuf_.get());
}

void TfmMain::WatchSignals() {
  if (g_signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
    return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signalNotifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
  connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
    char c;
    while (::read(g_signalPipe[0], &c, 1) > 0) {
    }
    OnDtpEndSession(22);
  });
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { OnDtpEndSession(17); });
}

TfmMain::~TfmMain() {
  const char* tag = "TfmMain::~TfmMain()";
  DtpDebugLog("%s: Start", tag);
  if (watch_) {
    DtpDebugLog("%s: m_hThread end", tag);
  }
  if (endEvent_) DtpDebugLog("%s: m_hEndEvent end", tag);
  if (endEventMonProc_) DtpDebugLog("%s: m_hEndEvent_MonProc end", tag);
  if (deskconsoleEnd_) DtpDebugLog("%s: g_hDeskconsoleEndEvent end", tag);
  DtpDebugLog("%s: delete icon", tag);
  if (tray_) tray_->Remove();
  // A console restarted with "-r" may wait already: the end event would end it.
  DtpDebugLog("%s: Set %s", tag, kEndEvent);
  DtpDebugLog("%s: delete hWndTrayIcon", tag);
  msgView_.reset();
  envForm_.reset();
  msgForm_.reset();
  // A watch still running (a failed start, or ended without its sequence).
  if (watch_ && endEvent_) {
    endEvent_->Set();
    watch_->Join();
    endEvent_->Reset();
  }
  ConsoleGlobals().DeskconsoleEndEvent = nullptr;
  ConsoleGlobals().RecvBufEvent = nullptr;
  DtpDebugLog("******** Desktop Client End ********");
}

void TfmMain::closeEvent(QCloseEvent* e) { e->ignore(); }

// ---------------------------------------------------------------------------
// Tray

bool TfmMain::SetTrayIcon() {
  const char* tag = "TfmMain::SetTrayIcon()";
  DtpDebugLog("%s: iIconDisplayCount=%d, iIconDisplayInt=%d", tag, env_->IconAddTries, env_->IconRetryInterval);
  for (int i = 0; i < env_->IconAddTries; ++i) {
    if (tray_ && tray_->Add("待機中")) {
      DtpDebugLog("%s: Succeed in adding icon", tag);
      TrayTip = "待機中";
      TrayImage = 0;
      return true;
    }
    DtpErrorLog("%s: Failure in adding icon(i=%d)(code=%u)", tag, i, 0u);
    if (i != env_->IconAddTries - 1) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(env_->IconRetryInterval);
      while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  return false;
}

void TfmMain::TrayWndProc() {
  if (!tray_) return;
  const bool now = tray_->Available();
  if (now && !trayWasAvailable_) SetTrayIcon();
  trayWasAvailable_ = now;
}

void TfmMain::ChangeIcon(const TKorvTaskTrayIcon& r) {
  const char* tag = "TfmMain::ChangeIcon";
  DtpDebugLog("%s: Start", tag);
  int image = 0;
  std::string tip = "待機中";
  if (r.Count > 0) {
    image = 1;
    tip = "未確認ﾒｯｾｰｼﾞ件数：" + std::to_string(r.Count) + "件";
  }
  if (!r.Text.empty()) {
    tip = r.Text;
  } else if (env_ && env_->GetAllStop(false)) {
    const std::string t = ReadStopStartTime();
    if (!t.empty()) tip = " " + t + "から受信停止中";
  }
  TrayTip = CutTrayTip(tip);
  TrayImage = image;
  if (tray_) tray_->Modify(image, TrayTip);
  DtpDebugLog("%s: End", tag);
}

void TfmMain::OnChangeIcon(std::unique_ptr<TKorvTaskTrayIcon> r) {
  if (!r) return;
  try {
    ChangeIcon(*r);
  } catch (...) {
  }
}

void TfmMain::PostChangeIcon(std::unique_ptr<TKorvTaskTrayIcon> r) {
  TKorvTaskTrayIcon* raw = r.release();
  QMetaObject::invokeMethod(
      this, [this, raw] { OnChangeIcon(std::unique_ptr<TKorvTaskTrayIcon>(raw)); }, Qt::QueuedConnection);
}

void TfmMain::ShowReceiveStopState() {
  const bool stop = env_->GetAllStop(false);
  pmnuAllStop->setText(U(stop ? "ﾒｯｾｰｼﾞ受信を再開する(&R)" : "ﾒｯｾｰｼﾞを一時受信しない(&H)"));
  TrayTip = stop ? "停止中" : "待機中";
  TrayImage = 0;
  if (tray_) tray_->Modify(-1, TrayTip);
}

void TfmMain::InitMenuState() {
  const std::string alias = TKorvDtopRegDat::GetAliasProductName();
  pmnuMView->setText(U(Format("%s を開く", alias)));
  pmnuStopWhenDisp->setText(U(Format("%s 表示時に受信通知を停止する", alias)));
  pmnuFront->setChecked(env_->GetLampDispFront());
  const bool autoDisp = env_->GetLampDispAuto();
  pmnuAutoDisp->setChecked(autoDisp);
  pmnuStopSet->setEnabled(!autoDisp);
  DtpDebugLog("InitMenuState:(%d)(%d)(%d)(%d)", env_->GetNoBeep(false), env_->GetNoWav(false), env_->GetNoRead(false),
              env_->GetAllStop(false));
  pmnuNoBeep->setChecked(env_->GetNoBeep(false));
  pmnuNoWav->setChecked(env_->GetNoWav(false));
  pmnuNoRead->setChecked(env_->GetNoRead(false));
  pmnuNoAll->setEnabled(!env_->IsAllOutputHeld());
  ShowReceiveStopState();
  pmnuStopWhenDisp->setChecked(env_->GetStopWhenOpen(true));
}

void TfmMain::onTaskIcon(int mouseMessage) {
  if (bEnding) {
    DtpDebugLog("%s: Now ending…", "TfmMain::onTaskIcon");
    return;
  }
  if (mouseMessage == 0x0203) {
    pmnuMViewClick();
  } else if (mouseMessage == 0x0204) {
    const QPoint at = QCursor::pos();
    QCoreApplication::processEvents();
    pmnuList->popup(at);
  }
}

void TfmMain::pmnuListPopup() {
  bool show = true;
  if (!IsProductModel11()) {
    uint32_t state = 0;
    bool ok = false;
    if (ServiceState) {
      ok = ServiceState(state);
    } else {
      KorvServiceStatus st{};
      uint32_t err = 0;
      ok = KorvGetSrvcStatus(&st, &err) != 0;
      state = st.dwCurrentState;
      if (!ok) errno = static_cast<int>(err);
    }
    if (ok) {
      show = state == 1;
    } else {
      DtpDebugLog("%s: Failure in getting service status(%u)", "TfmMain::pmnuListPopup", static_cast<unsigned>(errno));
    }
  }
  pmnuEnd->setVisible(show);
  pmnuEndBar->setVisible(show);
}

void TfmMain::pmnuMViewClick() { MsgViewOpen(nullptr, true, false); }

void TfmMain::pmnuStopWhenDispClick() { env_->SetStopWhenOpen(pmnuStopWhenDisp->isChecked()); }

void TfmMain::pmnuAutoDispClick() {
  env_->SetLampDispAuto(pmnuAutoDisp->isChecked());
  pmnuStopSet->setEnabled(!pmnuAutoDisp->isChecked());
}

void TfmMain::pmnuNoBeepClick() {
  env_->SetNoBeep(pmnuNoBeep->isChecked());
  pmnuNoAll->setEnabled(!env_->IsAllOutputHeld());
}
void TfmMain::pmnuNoWavClick() {
  env_->SetNoWav(pmnuNoWav->isChecked());
  pmnuNoAll->setEnabled(!env_->IsAllOutputHeld());
}
void TfmMain::pmnuNoReadClick() {
  env_->SetNoRead(pmnuNoRead->isChecked());
  pmnuNoAll->setEnabled(!env_->IsAllOutputHeld());
}
void TfmMain::pmnuNoAllClick() {
  for (QAction* a : {pmnuNoBeep, pmnuNoWav, pmnuNoRead}) a->setChecked(true);
  env_->SetNoBeep(true);
  env_->SetNoWav(true);
  env_->SetNoRead(true);
  pmnuNoAll->setEnabled(false);
}

void TfmMain::mnuDelClick() {
  if (msgView_) msgView_->mnuDelClick();
}
void TfmMain::mnuAllDelClick() {
  if (msgView_) msgView_->mnuAllDelClick();
}

void TfmMain::ShowEnvWindow() {
  if (!envForm_) return;
  // Changing a window's flags hides it: only when they change.
  if (!(envForm_->windowFlags() & Qt::WindowStaysOnTopHint)) envForm_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  envForm_->show();
  envForm_->raise();
}

void TfmMain::pmnuAllStopClick() {
  env_->SetAllStop(!env_->GetAllStop(false));
  ShowReceiveStopState();
  const std::string now = NowText();
  {
    TRegistryEx reg;
    if (reg.OpenKey(kNoNotifyKey, true)) try {
        reg.WriteString("StopStartTime", now);
      } catch (const std::exception&) {
      }
  }
  if (msgView_) msgView_->UpdateStatus(&now);
  auto r = std::make_unique<TKorvTaskTrayIcon>(list_->UnconfirmedCount);
  if (env_->GetAllStop(false)) r->Text = now + " から受信停止中";
  PostChangeIcon(std::move(r));
}

void TfmMain::pmnuVersionClick() { DtpCreateProcess({TKorvDtopRegDat::GetProgramDir() + "/versionshow"}); }

void TfmMain::pmnuEndClick() {
  if (ShowConfirmMessage(U("終了してもよいですか？"), false)) {
    bEnding = true;
    DeskconsoleEnd(nullptr);
  } else {
    bEnding = false;
  }
}

// ---------------------------------------------------------------------------
// Messages

void TfmMain::Deliver(std::function<void()> f) {
  QMetaObject::invokeMethod(
      this,
      [this, f = std::move(f)] {
        // The start-up lets pending events run while it waits; what the watch
        // sends is handled only once the start-up is through, in order.
        if (started_)
          f();
        else
          pending_.push_back(f);
      },
      Qt::QueuedConnection);
}
void TfmMain::OnRecvMsg(std::unique_ptr<TKorvDeskTopMsg> msg) {
  auto box = std::make_shared<std::unique_ptr<TKorvDeskTopMsg>>(std::move(msg));
  Deliver([this, box] { OnRecvMsgMain(std::move(*box)); });
}
void TfmMain::OnEndForWatch() {
  Deliver([this] { DeskconsoleEndForDeskwatch(); });
}
void TfmMain::OnEndClient() {
  Deliver([this] { DeskconsoleEnd(nullptr); });
}

void TfmMain::OnRecvMsgMain(std::unique_ptr<TKorvDeskTopMsg> msg) {
  DtpDebugLog("%s: Start", "OnRecvMsg");
  try {
    MsgViewOpen(std::move(msg), false, false);
  } catch (const std::exception&) {
    DtpErrorLog("%s: Failure in notify", "OnRecvMsg");
  }
  DtpDebugLog("%s: End", "OnRecvMsg");
}

void TfmMain::MsgViewOpen(std::unique_ptr<TKorvDeskTopMsg> msg, bool force, bool selectFirst) {
  const char* tag = "MsgViewOpen";
  DtpDebugLog("%s: Start", tag);
  const bool show = force || env_->GetLampDispAuto();
  try {
    bool searchFirst = false;
    if (!msgView_->isVisible() && show) {
      DtpDebugLog("%s: Window Open", tag);
      ConsoleGlobals().SelectFirstOnShow = !msg || selectFirst;
      const auto& d = env_->Display;
      searchFirst = d.DispConfMsg && !d.DispNoConfMsg && d.LampWindowMode == 1;
      msgView_->show();
    }
    if (msg) {
      DtpDebugLog("%s: Adding Item", tag);
      msgView_->AddMsgWhenRecv(std::move(msg), searchFirst);
      DtpDebugLog("%s: Adding End", tag);
    }
    if (show) {
      DtpDebugLog("%s: Window Show", tag);
      msgView_->setWindowState(msgView_->windowState() & ~Qt::WindowMinimized);
    }
  } catch (const std::exception&) {
    DtpErrorLog("%s: %s", tag, "ﾒｯｾｰｼﾞ表示処理中、エラーが発生しました");
  }
  DtpDebugLog("%s: End", tag);
}

void TfmMain::ApplyEnvDat() {
  msgView_->ResetLampColors();
  msgView_->ApplyMessageFont();
  msgView_->ApplyLampFrame();
  msgView_->RedrawMsgView();
  try {
    if (env_->NetworkPort != ConsoleGlobals().StartNetworkPort &&
        ShowConfirmMessage(U("ﾎﾟｰﾄ番号が変更されました。有効にするには再起動する必要があります。\n再起動しますか？"),
                           false)) {
      TKorvDeskconsoleEnd r;
      r.bPortChange = true;
      DeskconsoleEnd(&r);
    }
  } catch (const std::exception& e) {
    DtpErrorLog("%s: Exception error occured(%s)", "TfmMain::ApplyEnvDat", e.what());
  }
}

void TfmMain::OnExecuteSpeechset() { ExecuteSpeechset(); }

void TfmMain::OnNowDeleteMsg() {
  DtpDebugLog("%s: Start", "TfmMain::OnNowDeleteMsg");
  if (msgForm_) msgForm_->show();
}

// ---------------------------------------------------------------------------
// End

void TfmMain::EndCompanions() {
  const char* tag = kCompanions;
  if (!endEventMonProc_ || !endEventMonProc_->Set()) {
    DtpErrorLog("%s: Failure in \"SetEvent(m_hEndEvent_MonProc)\"(%u)", tag, static_cast<unsigned>(errno));
    return;
  }
  DtpDebugLog("%s: Terminate deskwatch.exe", tag);
  if (!deskwatch_ || !deskwatch_->Wait(60000)) {
    DtpErrorLog("%s: Failure in ending deskwatch", tag);
  } else {
    DtpDebugLog("%s: Succeed in ending deskwatch", tag);
    deskwatch_.reset();
  }
  // The receiver reads the event when it starts; a later console makes it anew.
  endEventMonProc_->Reset();
  if (endEvent_) endEvent_->Set();
  if (JoinWatch(60000))
    DtpDebugLog("%s: Succeed in ending thread", tag);
  else
    DtpErrorLog("%s: Failure in ending thread", tag);
  if (endEvent_) endEvent_->Reset();
}

bool TfmMain::JoinWatch(uint32_t ms) {
  if (!watch_) return true;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([w = watch_.get(), done] {
    w->Join();
    done->set_value();
  }).detach();
  if (ended.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready) {
    watch_.reset();
    return true;
  }
  // Still running: it stays, so nothing it uses goes away under it.
  (void)watch_.release();
  return false;
}

void TfmMain::DeskconsoleEnd(const TKorvDeskconsoleEnd* r) {
  const char* tag = kEnd;
  DtpDebugLog("%s: Start", tag);
  bEnding = true;
  try {
    TKorvTaskTrayIcon t(list_ ? list_->UnconfirmedCount : 0);
    t.Text = "終了処理中";
    ChangeIcon(t);
  } catch (...) {
  }
  try {
    if (msgView_) msgView_->hide();
  } catch (const std::exception& e) {
    DtpDebugLog("%s: Exception error(%s)", tag, e.what());
  }
  if (envForm_) envForm_->hide();
  EndCompanions();
  if (!WaitEvent(deskconsoleEnd_.get(), 60000))
    DtpErrorLog("%s: Failure in fileoperation", tag);
  else
    DtpDebugLog("%s: Succeed in fileoperation", tag);
  SaveMsgViewPlacement();
  if (r && (r->bDayChange || r->bPortChange || r->bTrayIconError)) {
    DtpDebugLog("%s: Reboot", tag);
    if (DtpCreateProcess({TKorvDtopRegDat::GetProgramDir() + "/deskconsole", "-r"}))
      DtpDebugLog("%s: Reboot successed", tag);
    else
      DtpErrorLog("%s: Reboot failed(%u)", tag, static_cast<unsigned>(errno));
  }
  DtpDebugLog("%s: End", tag);
  if (QuitLoop) QuitLoop();
}

void TfmMain::DeskconsoleEndForDeskwatch() {
  const char* tag = "TfmMain::DeskconsoleEndForDeskwatch";
  bEnding = true;
  try {
    TKorvTaskTrayIcon t(list_ ? list_->UnconfirmedCount : 0);
    t.Text = "終了処理中";
    ChangeIcon(t);
  } catch (...) {
  }
  if (JoinWatch(60000))
    DtpDebugLog("%s: Succeed in ending thread", tag);
  else
    DtpErrorLog("%s: Failure in ending thread", tag);
  if (!WaitEvent(deskconsoleEnd_.get(), 60000))
    DtpErrorLog("%s: Failure in fileoperation", tag);
  else
    DtpDebugLog("%s: Succeed in fileoperation", tag);
  SaveMsgViewPlacement();
  if (QuitLoop) QuitLoop();
}

void TfmMain::OnDtpEndSession(int message) {
  const char* tag = "TfmMain::OnDtpEndSession";
  if (message != 17 && message != 22) return;
  if (HasAdminRights()) {
    DtpDebugLog("%s: We detected event for shutdown", tag);
    if (msgView_) msgView_->hide();
    if (envForm_) envForm_->hide();
    SetStopDeskconsole(true);
    if (!WaitEvent(deskconsoleEnd_.get(), 60000))
      DtpErrorLog("%s: Failure in fileoperation", tag);
    else
      DtpDebugLog("%s: Succeed in fileoperation", tag);
    EndCompanions();
  }
  if (ExitProcess) ExitProcess(0);
}

void TfmMain::SaveMsgViewPlacement() {
  if (!msgView_ || !env_) return;
  auto& d = env_->Display;
  const QRect g = msgView_->geometry();
  d.WindowTop = g.top();
  d.WindowHeight = g.height();
  d.WindowLeft = g.left();
  d.WindowWidth = g.width();
  const QList<int> v = msgView_->spVertical->sizes();
  if (!v.isEmpty()) d.MsgListWidth = v[0];
  const QList<int> c = msgView_->spCross->sizes();
  if (!c.isEmpty()) d.LampPanelHeight = c[0];
  try {
    d.SaveWindowPlacement();
  } catch (const std::exception& e) {
    DtpErrorLog("%s: %s", "TfmMain::SaveMsgViewPlacement", e.what());
  }
}

// motionmon: the motion monitor of one camera line.
//
// motionmon [<port>] reads every MDMonDat_*.dat of <install>/lib/mdetect
// that names the port (without one, the port of the first file read), opens
// the line when a camera of type 1 is among them, checks it, starts the
// reply reader and one camera thread per definition (at most 8), sets
// "Korvane_MDetectMonitor_Start_Event" and runs until
// "Korvane_MDetectMonitor_End_Event" is set or SIGTERM arrives.
//
// Exit code: 0 after a normal end; 255 (-1) when start-up fails or the start
// event does not exist.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "korv/front.h"
#include "korvmotion/evireadcmd.h"
#include "korvmotionmon/monitor.h"

namespace fs = std::filesystem;
using namespace korv::motion;

namespace {

constexpr char kMain[] = "[Main] ";

// Does two exchanges, address setting and then IF_Clear, and judges a reply by its length alone: 4
// bytes for the first, 5 for the second. Gives 0 when both fit, 1 on a timeout, 2 on a wrong
// length, otherwise the port's error code. It reads the replies itself, so it has to finish before
// a reader works on the same port.
int CheckEVICam(CKorvCOM& com, TKorvBCBLog& log) {
  static const char tag[] = "CheckEVICam";
  uint8_t buf[17];
  log.PutFormat("[%s] アドレス設定コマンド送信", tag);
  const uint8_t address[] = {0x88, 0x30, 0x01, 0xFF};
  if (com.Write(address, 4) < 0) {
    log.PutFormat("[%s] アドレス設定コマンド送信エラー(%d)", tag, com.GetLastErrorCode());
    return com.GetLastErrorCode();
  }
  log.PutFormat("[%s] アドレス設定応答受信開始", tag);
  int n = com.ReadReply(buf, 16, nullptr);
  if (n < 0) {
    log.PutFormat("[%s] アドレス設定応答受信エラー(%d)", tag, com.GetLastErrorCode());
    return com.GetLastErrorCode();
  }
  if (n == 0) {
    log.PutFormat("[%s] アドレス設定応答受信タイムアウト", tag);
    return 1;
  }
  if (n != 4) {
    log.PutFormat("[%s] アドレス設定応答不正", tag);
    return 2;
  }
  log.PutFormat("[%s] IF_Clearコマンド送信開始", tag);
  const uint8_t clear[] = {0x88, 0x01, 0x00, 0x01, 0xFF};
  if (com.Write(clear, 5) < 0) {
    log.PutFormat("[%s] IF_Clearコマンド送信エラー(%d)", tag, com.GetLastErrorCode());
    return com.GetLastErrorCode();
  }
  log.PutFormat("[%s] IF_Clearコマンド応答受信開始", tag);
  n = com.ReadReply(buf, 16, nullptr);
  if (n < 0) {
    log.PutFormat("[%s] IF_Clear応答受信エラー(%d)", tag, com.GetLastErrorCode());
    return com.GetLastErrorCode();
  }
  if (n == 0) {
    log.PutFormat("[%s] IF_Clear応答受信タイムアウト", tag);
    return 1;
  }
  if (n == 5) {
    // Set only after both exchanges succeed; the reader created next works with this timeout.
    com.SetReadTimeout(-1);
    return 0;
  }
  log.PutFormat("[%s] アドレス設定応答不正", tag);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr char kFrontUsage[] =
      "usage: motionmon [<port>]\n"
      "The motion monitor of one camera line: started by motionsvc, runs until the\n"
      "end event is set or SIGTERM. Exit code 0 after a normal end, 255 (-1) when\n"
      "its start fails.\n";
  if (auto end = korv::front::Begin(argc, argv, {.name = "motionmon", .usage = kFrontUsage, .noInstallation = 255, .strayArgument = -1})) return *end;
  // SIGTERM ends the monitor like the end event.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  // Threads inherit the mask of the thread that starts them, so the block has to come before the
  // first one. An unblocked thread would let SIGTERM kill the process instead of reaching the
  // signalfd.
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  const int sigfd = ::signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK);

  // One slot per camera number, shared by the reader's route and the camera thread of that number.
  // Both keep pointers into the array, so it has to outlive them.
  std::array<std::atomic<int>, 10> counters{};
  TKorvBCBLog debug("System", "mdmondbg.log", false);
  TKorvBCBLog camera("camera", "", false);
  debug.Put(std::string(kMain) + "---------- 監視サービス開始 ----------");
  PutMessageNo(camera, 770);

  int port = 0;
  if (argc > 1) {
    char* end = nullptr;
    const long v = std::strtol(argv[1], &end, 10);
    // The end pointer catches text without digits and trailing characters such as "3x"; an
    // overflowing number comes back as LONG_MAX or LONG_MIN and fails the range. Zero never
    // passes, so port 0 can mean "not yet known" below.
    if (end == argv[1] || *end != '\0' || v < 1 || v > 256) {
      debug.PutFormat("%sポート番号が不正：%s", kMain, argv[1]);
      PutMessageNo(camera, 778);
      return -1;
    }
    port = static_cast<int>(v);
  }

  std::string install;
  try {
    TKorvRegDat regdat;
    install = TKorvRegDat::GetInstallDir();
  } catch (const std::exception& e) {
    debug.Put(std::string(kMain) + "カメラ監視定義パスの取得に失敗：" + e.what());
    PutMessageNo(camera, 778);
    return -1;
  }
  const std::string folder = install + "/lib/mdetect";
  TKorvMDMonSetting settings;
  try {
    settings.Load(install);
  } catch (const std::exception& e) {
    debug.Put(std::string(kMain) + "カメラ監視環境情報の読み込みに失敗：" + e.what());
    PutMessageNo(camera, 778);
    return -1;
  }
  auto endEvent = korv::NamedEvent::Create(kEndEventName, false, false);
  if (!endEvent) {
    debug.PutFormat("%sサービス終了イベントの生成に失敗：Code[%d]", kMain, errno);
    PutMessageNo(camera, 780);
    return -1;
  }

  // Threads and routes keep raw pointers into these entries; holding them by unique_ptr keeps
  // their addresses fixed while the vector grows.
  std::vector<std::unique_ptr<CameraDefinitionEntry>> defs;
  try {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, a missing folder gives an empty loop instead of an exception, and the
    // start then ends at the check for no definitions. The files come in directory order, which is
    // not sorted.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      const std::string n = e.path().filename().string();
      // Prefix and extension take 9 + 4 = 13 characters, so more than 13 demands something between
      // them: "MDMonDat_1.dat" passes, "MDMonDat_.dat" does not.
      if (n.rfind("MDMonDat_", 0) == 0 && n.size() > 13 && n.substr(n.size() - 4) == ".dat" && e.is_regular_file(ec))
        files.push_back(e.path());
    }
    for (const auto& f : files) {
      auto list = std::make_unique<TKorvMDMonSchList>(f.string());
      try {
        // The port is known only after loading, so an unreadable definition ends the start even if
        // it belongs to another line.
        list->Load();
      } catch (const std::exception& e) {
        debug.PutFormat("%s監視定義の読み込みに失敗(2)：%s", kMain, e.what());
        PutMessageNo(camera, 779);
        return -1;
      }
      if (port == 0) port = list->SerialPortNo;
      if (list->SerialPortNo != port) continue;
      // Tested after the port, so definitions of other lines use up no places.
      if (defs.size() >= size_t(kMaxThreads)) {
        debug.PutFormat("%s監視定義が多すぎるため読み飛ばし：%s", kMain, f.c_str());
        continue;
      }
      // The number of a type 1 camera indexes the counters unclamped further down, so it must be
      // in range here. Other types pass unchecked.
      if (list->CameraType == 1 && (list->EVICameraNo < 1 || list->EVICameraNo > 7)) {
        debug.PutFormat("%sカメラ番号が不正なため読み飛ばし(%d)：%s", kMain, list->EVICameraNo, f.c_str());
        continue;
      }
      auto entry = std::make_unique<CameraDefinitionEntry>();
      entry->list = std::move(list);
      defs.push_back(std::move(entry));
    }
  } catch (const std::exception& e) {
    debug.PutFormat("%s監視定義の読み込みに失敗(1)：%s", kMain, e.what());
    PutMessageNo(camera, 779);
    return -1;
  }
  if (defs.empty()) {
    debug.Put(std::string(kMain) + "監視定義情報なし");
    PutMessageNo(camera, 782);
    PutMessageNo(camera, 771);
    return -1;
  }
  // One time band on one day of one camera is enough to go on.
  const bool anyBand = std::any_of(defs.begin(), defs.end(), [](const auto& d) {
    return std::any_of(d->list->begin(), d->list->end(), [](const auto& day) { return day->Count() > 0; });
  });
  if (!anyBand) {
    debug.Put(std::string(kMain) + "監視時間帯情報なし");
    PutMessageNo(camera, 782);
    PutMessageNo(camera, 771);
    return -1;
  }

  CaptureWindows windows;
  std::vector<EVIRoute> routes;
  for (auto& d : defs) {
    if (d->list->CameraType == 1) {
      int fds[2];
      // Close-on-exec keeps the pipe ends out of the programs started for notifications.
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        debug.PutFormat("%sパイプの生成に失敗：Code[%d]", kMain, errno);
        PutMessageNo(camera, 780);
        return -1;
      }
      d->pipeRead = fds[0];
      d->pipeWrite = fds[1];
      d->dataEvent = korv::NamedEvent::Create("", true, false);
      if (!d->dataEvent) {
        debug.PutFormat("%sRead通知イベントの生成に失敗：Code[%d]", kMain, errno);
        PutMessageNo(camera, 780);
        return -1;
      }
      routes.push_back({d->pipeWrite, d->dataEvent.get(), d->list->EVICameraNo, &counters[size_t(d->list->EVICameraNo)]});
    }
    // CaptureInit has already logged the reason when it gives null.
    d->window = windows.CaptureInit(*d->list, debug, camera);
    if (d->window == nullptr) return -1;
  }
  auto monitorEnd = korv::NamedEvent::Create("", true, false);
  if (!monitorEnd) {
    debug.PutFormat("%s監視終了通知イベントの生成に失敗：Code[%d]", kMain, errno);
    PutMessageNo(camera, 780);
    return -1;
  }
  std::unique_ptr<CKorvCOM> com;
  std::unique_ptr<korv::NamedEvent> readerStop;
  std::unique_ptr<TKorvEVIReadCmd> reader;
  // Without a type 1 camera the serial port stays closed, and the threads get a null port.
  if (!routes.empty()) {
    com = std::make_unique<CKorvCOM>();
    if (!com->Open(port)) {
      debug.PutFormat("%sＣＯＭ(%d)の初期化に失敗：Code[%d]", kMain, port, com->GetLastErrorCode());
      PutMessageNo(camera, 786, port);
      return -1;
    }
    debug.PutFormat("%sＣＯＭ(%d)の初期化完了：COM[%08x]", kMain, port,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(com.get())));
    const int check = CheckEVICam(*com, debug);
    if (check != 0) {
      debug.PutFormat("%sEVIカメラ使用不可：Code[%d]", kMain, check);
      PutMessageNo(camera, 787);
      return -1;
    }
    readerStop = korv::NamedEvent::Create("", true, false);
    reader = std::make_unique<TKorvEVIReadCmd>(com.get(), false, true, readerStop.get(), routes);
  }
  std::vector<std::unique_ptr<TMDEVIMonThread>> threads;
  for (auto& d : defs) {
    // The clamp is for the types whose number was not checked: 12 uses slot 9 and -1 uses slot 0.
    auto t = std::make_unique<TMDEVIMonThread>(&settings, &counters[size_t(std::clamp(d->list->EVICameraNo, 0, 9))],
                                               monitorEnd.get(), com.get(), d.get(), install);
    t->Start();
    threads.push_back(std::move(t));
  }
  // Opened and set only now, so that whoever waits for it learns of the start after all camera
  // threads have been started. Open does not create it: the event must already exist.
  auto start = korv::NamedEvent::Open(kStartEventName);
  if (!start) {
    // Started without the service: nobody waits for us.
    korv::front::Ended(255);
    // The camera threads are running here; _Exit leaves without joining them or running
    // destructors.
    std::_Exit(255);
  }
  start->Set();
  start.reset();

  korv::FdWaitable sig(sigfd);
  korv::Waitable* waits[2] = {endEvent.get(), &sig};
  size_t idx = 0;
  // Without a signalfd only the end event is waited for. Which of the two fired makes no
  // difference, so idx is not looked at.
  korv::WaitAny(std::span<korv::Waitable* const>(waits, sigfd >= 0 ? 2 : 1), korv::kInfinite, &idx);

  // All threads are told to end before the first is waited for, so they finish side by side and
  // not one after another.
  for (auto& t : threads) t->Terminate();
  monitorEnd->Set();
  for (auto& t : threads) t->WaitFor();
  // With the threads gone nothing new reaches the reaper, so Drain faces a list that can only
  // shrink.
  threads.clear();
  // The requests of the last detections still tell their end.
  ChildReaper::Instance().Drain(std::chrono::seconds(10));
  // The reader goes before defs, because its routes use the pipe ends and events that the entries
  // own; the windows go last, as the entries point to them.
  if (reader) reader->Stop();
  reader.reset();
  defs.clear();
  windows.Clear();
  debug.Put(std::string(kMain) + "---------- 監視サービス終了 ----------");
  PutMessageNo(camera, 771);
  return 0;
}

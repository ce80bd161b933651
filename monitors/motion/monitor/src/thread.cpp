#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "korv/filemode.h"
#include "korvimage/avi.h"
#include "korvimage/codec.h"
#include "korvmotionmon/monitor.h"
#include "korvstats/recordwriter.h"

namespace korv::motion {

namespace {

using Clock = std::chrono::system_clock;
namespace fs = std::filesystem;

std::tm Local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// "hh:mm" on today's date; "24:00" is the last millisecond of the day.
Clock::time_point LabelTime(const std::string& label) {
  std::tm t = Local(Clock::to_time_t(Clock::now()));
  const int h = std::atoi(label.substr(0, 2).c_str());
  const int m = label.size() >= 5 ? std::atoi(label.substr(3, 2).c_str()) : 0;
  t.tm_sec = 0;
  t.tm_isdst = -1;
  if (h >= 24) {
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    return Clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(999);
  }
  t.tm_hour = h;
  t.tm_min = m;
  return Clock::from_time_t(std::mktime(&t));
}

std::string SlotLabel(int slot) { return KorvFormat("%02d:%02d", slot / 2, (slot % 2) * 30); }

int64_t CycleMs(int count, int unit) {
  switch (unit) {
    case 1: return int64_t(count) * 1000;
    case 2: return int64_t(count) * 60000;
    case 3: return int64_t(count) * 3600000;
    default: return 0;
  }
}

int64_t TourMs(int count, int unit) {
  switch (unit) {
    case 0: return int64_t(count) * 1000;
    case 1: return int64_t(count) * 60000;
    case 2: return int64_t(count) * 3600000;
    default: return 0;
  }
}

std::string TimeText(Clock::time_point t) {
  const std::tm tm = Local(Clock::to_time_t(t));
  return KorvFormat("%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                    tm.tm_min, tm.tm_sec);
}

std::string ComputerName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string n(buf);
  if (auto dot = n.find('.'); dot != std::string::npos) n.resize(dot);
  return n.substr(0, 31);
}

std::string WithoutUnderscores(std::string s) {
  std::erase(s, '_');
  return s;
}

// A name taken from the definition becomes one part of a file name only.
std::string FileNamePart(std::string s) {
  for (auto& c : s)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return s;
}

// Synced and renamed into place, by the installation's rule of modes.
bool WriteFileDurably(const std::string& path, const std::string& bytes) {
  const int err = korv::files::Replace(path, bytes, korv::files::Kind::File);
  errno = err;
  return err == 0;
}

}  // namespace

TMDEVIMonThread::TMDEVIMonThread(const TKorvMDMonSetting* settings, std::atomic<int>* counter,
                                 korv::NamedEvent* monitorEnd, CKorvCOM* port, CameraDefinitionEntry* entry,
                                 std::string installFolder)
    : settings_(settings),
      counter_(counter),
      monitorEnd_(monitorEnd),
      port_(port),
      entry_(entry),
      install_(std::move(installFolder)) {
  debug_ = std::make_shared<TKorvBCBLog>("System", "mdmondbg.log", false);
  camera_ = std::make_shared<TKorvBCBLog>("camera", "", false);
  const std::string n = ComputerName();
  if (!n.empty()) computer_ = n;
}

TMDEVIMonThread::~TMDEVIMonThread() { WaitFor(); }

void TMDEVIMonThread::Start() { thread_ = std::thread([this] { Execute(); }); }

void TMDEVIMonThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TMDEVIMonThread::Log(const char* tag, const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  debug_->Put(std::string("[") + tag + "] " + buf);
}

int TMDEVIMonThread::WaitEnd(int64_t ms) {
  if (ms < 0) ms = 0;
  const uint32_t limit = ms >= int64_t(korv::kInfinite) ? korv::kInfinite - 1 : uint32_t(ms);
  switch (korv::WaitOne(*monitorEnd_, limit)) {
    case korv::WaitResult::Signaled:
      return 1;
    case korv::WaitResult::Timeout:
      return 0;
    default:
      return -1;
  }
}

std::unique_ptr<TKorvEVICtrl> TMDEVIMonThread::MakeCommand(bool log, korv::Waitable* end) {
  return std::make_unique<TKorvEVICtrl>(port_, counter_, log, end, entry_->dataEvent.get(), entry_->pipeRead,
                                        entry_->list->EVICameraNo);
}

void TMDEVIMonThread::Execute() {
  static const char tag[] = "Execute";
  const TKorvMDMonSchList& def = *entry_->list;
  Log(tag, "---------- 監視スタート：CamNo[%d], ComNo[%d] ----------", def.EVICameraNo, def.SerialPortNo);
  if (computer_ == "UNKNOWN") Log(tag, "コンピュータ名の取得に失敗(%d)", errno);
  if (def.CameraType == 1) cmd_ = MakeCommand(settings_->EVILogOption, monitorEnd_);
  bool idleReported = false;
  while (!terminated_) {
    if (GetNowMonGroup()) {
      idleReported = false;
      Log(tag, "監視スタート：監視時間[%s] - [%s], 説明[%s]", group_->StartTime.c_str(), group_->EndTime.c_str(),
          group_->Comment.c_str());
      int r = 0;
      if (def.CameraType == 1)
        r = MonitorEVI();
      else if (def.CameraType == 9)
        r = MonitorOther();
      else {
        bool bandFirst = false;  // a kind without camera or picture: the band is waited out
        r = WaitEnd(SetWaitTime(BandEnd(), bandFirst));
      }
      returnValue_ = r < 0 ? -1 : 0;
      if (r < 0 && !terminated_) WaitEnd(1000);  // a failing camera is retried, not spun on
    } else {
      if (!idleReported) {
        PutMessageNo(*camera_, 775);
        idleReported = true;
      }
      const std::tm now = Local(Clock::to_time_t(Clock::now()));
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count() % 1000;
      const int64_t wait = 1800000 - int64_t(now.tm_min % 30) * 60000 - int64_t(now.tm_sec) * 1000 - ms;
      Log(tag, "監視定義なし。待ち時間(%d)", static_cast<int>(wait));
      if (WaitEnd(wait) < 0) {
        Log(tag, "イベント待ちに失敗しました(%d)", errno);
        returnValue_ = -1;
        return;
      }
    }
  }
  if (cmd_) EndCleanUp();
  camera_.reset();
  Log(tag, "---------- 監視終了 ----------");
}

void TMDEVIMonThread::EndCleanUp() {
  static const char tag[] = "Execute";
  // The monitor end event is set now; this object waits without it.
  cmd_ = MakeCommand(true, nullptr);
  try {
    Log(tag, "EVIカメラコマンドバッファクリア");
    if (!cmd_->IFClear()) throw TKorvException(cmd_->LastErrorText());
    Log(tag, "EVIカメラモード取得");
    const int mode = cmd_->GetCameraMode();
    if (mode == 2) {
      Log(tag, "MDモード停止");
      if (!cmd_->MDModeOff()) throw TKorvException(cmd_->LastErrorText());
    } else if (mode != 0 && mode != 1) {
      throw TKorvException(cmd_->LastErrorText());
    }
  } catch (const std::exception& e) {
    debug_->Put(e.what());
  }
  cmd_.reset();
}

bool TMDEVIMonThread::GetNowMonGroup() {
  static const char* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  group_.reset();
  const std::tm now = Local(Clock::to_time_t(Clock::now()));
  const int slot = now.tm_hour * 2 + (now.tm_min >= 30 ? 1 : 0);
  bool holiday = false;
  if (settings_->Calender) {
    try {
      holiday = settings_->Calender->IsDayOff(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    } catch (const std::exception&) {
    }
  }
  const TKorvMDMonSchList& def = *entry_->list;
  TKorvMDMonSchDay* day = nullptr;
  if (holiday) {
    day = def.FindDay("HOLIDAY");
  } else {
    day = def.FindDay(kDays[now.tm_wday]);
    if (!day || day->Count() == 0) day = def.FindDay("WEEKDAY");
  }
  if (!day || day->Count() == 0) return false;
  const TKorvMDMonSchTime* e = day->FindTime(SlotLabel(slot));
  if (!e) return false;
  std::string end = "24:00";
  for (int s = slot + 1; s < 48; ++s) {
    const TKorvMDMonSchTime* n = day->FindTime(SlotLabel(s));
    if (!n || n->SectionName != e->SectionName) {
      end = SlotLabel(s);
      break;
    }
  }
  try {
    auto g = std::make_unique<TKorvMDMonGroup>(def.FileName);
    g->Load(e->SectionName);
    g->StartTime = SlotLabel(slot);
    g->EndTime = end;
    group_ = std::move(g);
  } catch (const std::exception& ex) {
    Log("GetNowMonGroup", "監視定義の読み込みに失敗：%s", ex.what());
    return false;
  }
  return true;
}

Clock::time_point TMDEVIMonThread::BandEnd() const { return LabelTime(group_->EndTime); }

int64_t TMDEVIMonThread::SetWaitTime(Clock::time_point posEnd, bool& bandEndsFirst) {
  const auto band = BandEnd();
  Clock::time_point target = posEnd;
  bandEndsFirst = false;
  if (band < posEnd) {
    target = band;
    bandEndsFirst = true;
  }
  const auto now = Clock::now();
  return target > now ? std::chrono::duration_cast<std::chrono::milliseconds>(target - now).count() : 0;
}

int TMDEVIMonThread::EVICamInit() {
  static const char tag[] = "EVICamInit";
  Log(tag, "EVIカメラの電源チェック");
  const int power = cmd_->GetPower();
  if (power == -1) {
    Log(tag, "EVIカメラ電源チェックエラー。詳細：%s", cmd_->LastErrorText().c_str());
    return -1;
  }
  if (power == 0) {
    Log(tag, "EVIカメラの電源オン");
    if (!cmd_->SetPower(2)) {
      Log(tag, "EVIカメラの電源オン失敗。詳細：%s", cmd_->LastErrorText().c_str());
      return -1;
    }
  }
  Log(tag, "EVIカメラのイニシャライズ完了待ち");
  if (!cmd_->WaitInitialized()) {
    Log(tag, "EVIカメラのイニシャライズに失敗。詳細：%s", cmd_->LastErrorText().c_str());
    return -1;
  }
  Log(tag, "EVIカメラモード取得");
  const int mode = cmd_->GetCameraMode();
  if (mode == 0 || mode == 1) {
    Log(tag, "EVIカメラの初期設定完了");
    return 0;
  }
  if (mode == 2) {
    Log(tag, "MDモード停止");
    if (cmd_->MDModeOff()) {
      Log(tag, "EVIカメラの初期設定完了");
      return 0;
    }
    Log(tag, "MDモード停止に失敗。詳細：%s", cmd_->LastErrorText().c_str());
    return -1;
  }
  Log(tag, "カメラモードの取得に失敗。詳細：%s", cmd_->LastErrorText().c_str());
  return -1;
}

void TMDEVIMonThread::SetPosList() {
  int16_t p = 0, t = 0;
  if (!cmd_ || !cmd_->GetPanTiltPos(p, t)) {
    Log("SetPosList", "EVIカメラのポジション取得に失敗。詳細：%s", cmd_ ? cmd_->LastErrorText().c_str() : "");
    p = t = 0;
  }
  auto& items = group_->Items();
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    size_t best = i;
    int bestDistance = 65536;
    for (size_t j = i; j < items.size(); ++j) {
      const int d = std::abs(items[j]->Pan - p) + std::abs(items[j]->Tilt - t);
      if (d < bestDistance) {
        bestDistance = d;
        best = j;
      }
    }
    std::swap(items[i], items[best]);
  }
}

int TMDEVIMonThread::MonitorEVI() {
  static const char tag[] = "MonitorEVI";
  if (EVICamInit() < 0) return -1;
  if (group_->Count() == 0) {
    // Nothing to look at: wait out the band.
    bool bandFirst = false;
    const int w = WaitEnd(SetWaitTime(BandEnd(), bandFirst));
    return w < 0 ? -1 : w;
  }
  int index = 0;
  const bool tour = group_->CameraMove == 1;
  if (tour) {
    if (group_->CircuitType == 1) SetPosList();
  } else {
    for (int i = 0; i < group_->Count(); ++i)
      if (group_->Get(i)->Name == group_->StaticCameraPosition) {
        index = i;
        break;
      }
  }
  for (;;) {
    const int r = MonitorCamPos(*group_->Get(index));
    if (r == 0) {
      if (tour) index = (index + 1) % group_->Count();
    } else if (r == 1) {
      Log(tag, "EVIカメラの電源オフ");
      cmd_->SetPower(3);
      return 0;
    } else if (r == 2) {
      return 1;
    } else {
      return -1;
    }
  }
}

int TMDEVIMonThread::MonitorCamPos(TKorvCaminf& pos) {
  static const char tag[] = "MonitorCamPos";
  Log(tag, "EVIカメラ状態設定");
  bool moved = false;
  for (int attempt = 0; attempt < 6 && !moved; ++attempt) {
    moved = pos.MoveCamera(cmd_.get());
    if (!moved) Log(tag, "EVIカメラの状態設定に失敗。詳細：%s", cmd_->LastErrorText().c_str());
    if (!moved && WaitEnd(0) == 1) return 2;
  }
  if (!moved) return -1;
  Log(tag, "EVIカメラ日付表示");
  if (!cmd_->SetDateDisplay(pos.DateDisplay)) {
    Log(tag, "EVIカメラの日付表示に失敗。詳細：%s", cmd_->LastErrorText().c_str());
    return -1;
  }
  Log(tag, "EVIカメラ時刻表示");
  if (!cmd_->SetTimeDisplay(pos.TimeDisplay)) {
    Log(tag, "EVIカメラの時刻表示に失敗。詳細：%s", cmd_->LastErrorText().c_str());
    return -1;
  }
  const auto posEnd = group_->CameraMove == 1
                          ? Clock::now() + std::chrono::milliseconds(
                                               TourMs(group_->CircuitIntervalTime, group_->CircuitIntervalType))
                          : BandEnd();
  Log(tag, "監視位置[%s] 監視終了時間[%s]", pos.Name.c_str(), TimeText(posEnd).c_str());
  if (group_->UseMDMonitor) {
    PutMessageNo(*camera_, 772, pos.Name.c_str());
    return StartMDMonitor(pos, posEnd);
  }
  PutMessageNo(*camera_, 773, pos.Name.c_str());
  int64_t cycle = CycleMs(group_->CaptureWaitCycle, group_->CaptureWaitCycleType);
  if (cycle <= 0) cycle = 1000;
  for (;;) {
    if (group_->MDMonType & 1) CaptureImgFile(pos, Clock::to_time_t(Clock::now()));
    bool bandFirst = false;
    const int64_t w = SetWaitTime(posEnd, bandFirst);
    const bool captureNext = cycle < w;
    const int r = WaitEnd(captureNext ? cycle : w);
    if (r < 0) {
      Log(tag, "WaitForSingleObject エラー(%d)", errno);
      return -1;
    }
    if (r == 1) return 2;
    if (!captureNext) return bandFirst ? 1 : 0;
  }
}

int TMDEVIMonThread::StartMDMonitor(TKorvCaminf& pos, Clock::time_point posEnd) {
  static const char tag[] = "StartMDMonitor";
  Log(tag, "ＭＤモードＯＮ");
  if (!cmd_->MDModeOn()) {
    Log(tag, "ＭＤモードＯＮに失敗。詳細：%s", cmd_->LastErrorText().c_str());
    return -1;
  }
  if (WaitEnd(1000) == 1) return 2;
  Log(tag, "ＭＤモードフレーム設定(%d)", pos.DetectFrame);
  if (!cmd_->SelectMDFrame(pos.DetectFrame)) {
    Log(tag, "ＭＤモードフレーム設定に失敗。詳細：%s", cmd_->LastErrorText().c_str());
    return -1;
  }
  Log(tag, "ＭＤモード詳細設定");
  if (!pos.ApplyMDSettings(cmd_.get())) {
    Log(tag, "ＭＤモード詳細設定に失敗。詳細：%s", cmd_->LastErrorText().c_str());
    return -1;
  }
  Log(tag, "ＭＤモード開始");
  if (!cmd_->StartMD()) {
    Log(tag, "ＭＤモード開始に失敗。詳細：%s", cmd_->LastErrorText().c_str());
    return -1;
  }
  int result = 0;
  auto fail = [&](const char* format) {
    throw TKorvException("[" + std::string(tag) + "] " + KorvFormat(format, cmd_->LastErrorText().c_str()));
  };
  try {
    for (;;) {
      Log(tag, "ＭＤ状態取得");
      uint8_t st[2];
      for (;;) {
        if (!cmd_->GetMDState(st)) fail("ＭＤ状態取得に失敗。詳細：%s");
        if ((st[1] & 6) == 2) break;
        Log(tag, "ＭＤ検出中。1秒待つ。");
        if (WaitEnd(1000) == 1) return 2;
      }
      bool bandFirst = false;
      const int64_t r = SetWaitTime(posEnd, bandFirst);
      if (r == 0) {
        result = bandFirst ? 1 : 0;
        break;
      }
      Log(tag, "MD_LostInfo実行");
      if (!cmd_->MD_LostInfo()) fail("MD_LostInfoコマンドに失敗。詳細：%s");
      uint8_t buf[32] = {};
      const int ack = cmd_->RecvCmd(buf, static_cast<int>(std::max<int64_t>(1000, std::min<int64_t>(r, INT32_MAX))));
      if (ack == -1) return 2;
      if (ack < 0) fail("ACK応答の受信に失敗。詳細：%s");
      if (ack == 0) {
        result = bandFirst ? 1 : 0;
        break;
      }
      if ((buf[1] & 0xF0) != 0x40)
        throw TKorvException(KorvFormat("[%s] コマンド(MD_LostInfo)エラー(%02x)", tag, buf[2]));
      Log(tag, "MD検出待ち(%d)", static_cast<int>(r));
      const int got = cmd_->RecvCmd(buf, static_cast<int>(std::min<int64_t>(r, INT32_MAX)));
      if (got == -1) return 2;
      if (got < 0) fail("MD検出のコマンド応答受信に失敗。詳細：%s");
      if (got == 0) {
        SetWaitTime(posEnd, bandFirst);
        result = bandFirst ? 1 : 0;
        break;
      }
      Log(tag, "MD検出！");
      PutMessageNo(*camera_, 774);
      MDLostNotify(pos);
    }
  } catch (const std::exception& e) {
    debug_->Put(e.what());
    result = -1;
  }
  if (!cmd_->IFClear()) Log(tag, "コマンド(IF_Clear)に失敗。詳細：%s", cmd_->LastErrorText().c_str());
  if (!cmd_->MDModeOff()) {
    Log(tag, "MDモード停止に失敗。詳細：%s", cmd_->LastErrorText().c_str());
    result = -1;
  }
  return result;
}

int TMDEVIMonThread::MonitorOther() {
  static const char tag[] = "MonitorOther";
  const auto band = BandEnd();
  int64_t cycle = CycleMs(group_->CaptureWaitCycle, group_->CaptureWaitCycleType);
  if (cycle <= 0) cycle = 1000;
  const int def = entry_->list->EVICameraNo;
  auto nameFor = [&](const char* ext) {
    const std::time_t now = Clock::to_time_t(Clock::now());
    const std::tm tm = Local(now);
    std::srand(static_cast<unsigned>(now));
    const int random = std::rand() % 9999;
    return KorvFormat("%s/CP_%s_%02d_00_%04d%02d%02d_%02d%02d%02d_%04d_%04d%s", settings_->CaptureFolder.c_str(),
                      WithoutUnderscores(computer_).c_str(), def, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, random, 1, ext);
  };
  // CaptureType 2: one AVI file for the band, its index written when the
  // band ends or the monitor stops.
  const bool avi = settings_->CaptureType == 2;
  korv::image::AviWriter video;
  const std::string videoName = avi ? nameFor(".avi") : "";
  int result = 0;
  while (Clock::now() < band) {
    RefreshImgFolder(1);
    if (!avi) {
      TakePicture(nameFor(".jpg"));
    } else {
      std::string jpeg;
      int w = 0, h = 0;
      if (GrabJpeg(jpeg, w, h)) {
        // The capture folder is the installation's: the file by its rule of modes.
        if (!video.IsOpen()) {
          const int fd = korv::files::Create(videoName, korv::files::Kind::File);
          if (!video.Open(fd, w, h, static_cast<uint32_t>(cycle))) {
            const int err = errno;
            if (fd >= 0) ::unlink(videoName.c_str());  // ours, half written
            Log(tag, "動画ファイルの作成に失敗(%d)：%s", err, videoName.c_str());
          }
        }
        if (video.IsOpen() && !video.AddFrame(jpeg)) Log(tag, "動画ファイルへの出力に失敗：%s", videoName.c_str());
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(band - Clock::now()).count();
    const int r = WaitEnd(std::min<int64_t>(cycle, std::max<int64_t>(left, 0)));
    if (r < 0) {
      Log(tag, "終了イベント待ちに失敗。 Code[%d]", errno);
      result = -1;
      break;
    }
    if (r == 1) {
      result = 1;
      break;
    }
  }
  if (video.IsOpen() && !video.Close()) Log(tag, "動画ファイルの索引の出力に失敗：%s", videoName.c_str());
  return result;
}

bool TMDEVIMonThread::GrabJpeg(std::string& jpeg, int& width, int& height) {
  CaptureWindowEntry* w = entry_->window;
  if (w == nullptr || !w->source) return false;
  korv::image::Picture pic;
  std::string error;
  {
    std::lock_guard lk(w->lock);
    if (!w->source->Grab(pic, error)) {
      Log("CaptureImgFile", "画像の取得に失敗：%s", error.c_str());
      return false;
    }
  }
  if (!korv::image::EncodeJpeg(pic, 90, jpeg, &error)) {
    Log("CaptureImgFile", "画像の変換に失敗：%s", error.c_str());
    return false;
  }
  width = pic.width;
  height = pic.height;
  return true;
}

bool TMDEVIMonThread::TakePicture(const std::string& name) {
  std::string jpeg;
  int w = 0, h = 0;
  if (!GrabJpeg(jpeg, w, h)) return false;
  if (!WriteFileDurably(name, jpeg)) {
    Log("CaptureImgFile", "画像の保存に失敗(%d)：%s", errno, name.c_str());
    return false;
  }
  return true;
}

void TMDEVIMonThread::RefreshImgFolder(int kind) {
  if (kind == 0)
    RefreshFolder(settings_->MotionFolder, settings_->MotionCycleType, settings_->MotionRefreshCycle,
                  std::time(nullptr), debug_.get());
  else
    RefreshFolder(settings_->CaptureFolder, settings_->CaptureCycleTypeFolder, settings_->CaptureRefreshCycle,
                  std::time(nullptr), debug_.get());
}

std::string TMDEVIMonThread::CaptureImgFile(const TKorvCaminf& pos, std::time_t when) {
  static const char tag[] = "CaptureImgFile";
  Log(tag, "画像のキャプチャー開始");
  const std::tm tm = Local(when);
  const std::string timeText = KorvFormat("%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const int random = std::rand() % 9999;
  const bool md = group_->UseMDMonitor;
  const std::string& folder = md ? settings_->MotionFolder : settings_->CaptureFolder;
  RefreshImgFolder(md ? 0 : 1);
  auto name = [&](int seq) {
    return KorvFormat("%s/%s_%s_%02d_%s_%s_%04d_%04d.jpg", folder.c_str(), md ? "MD" : "CP",
                      WithoutUnderscores(computer_).c_str(), entry_->list->EVICameraNo, FileNamePart(pos.Name).c_str(),
                      timeText.c_str(), random, seq);
  };
  const std::string first = name(1);
  if (!TakePicture(first)) return "";
  Log(tag, "画像をファイルに出力：%s", first.c_str());
  const int n = std::clamp(pos.CaptureCount, 1, 10);
  if (n == 1) return first;
  bool stopped = false;
  int zoom = 0;
  const int step = 1024 / (n - 1);
  if (pos.ZoomChange && cmd_) {
    if (md) {
      if (!cmd_->StopMD()) {
        Log(tag, "MDモード停止に失敗。詳細：%s", cmd_->LastErrorText().c_str());
        return "";
      }
      stopped = true;
    }
  }
  for (int k = 1; k <= n; ++k) {
    if (pos.ZoomChange && cmd_) {
      if (!cmd_->SetZoomPos(static_cast<int16_t>(zoom))) {
        Log(tag, "ズーム設定に失敗。詳細：%s", cmd_->LastErrorText().c_str());
        return "";
      }
    }
    const std::string next = name(k + 1);
    if (TakePicture(next)) Log(tag, "画像をファイルに出力：%s", next.c_str());
    zoom = std::min(1023, zoom + step);
    if (WaitEnd(int64_t(std::clamp(pos.CaptureInterval, 1, 120)) * 1000) == 1) break;
  }
  if (pos.ZoomChange && cmd_) {
    if (!cmd_->SetZoomPos(pos.Zoom)) {
      Log(tag, "ズーム設定に失敗。詳細：%s", cmd_->LastErrorText().c_str());
      return "";
    }
    if (stopped && !cmd_->StartMD()) {
      Log(tag, "ＭＤモード開始に失敗。詳細：%s", cmd_->LastErrorText().c_str());
      return "";
    }
  }
  return first;
}

void TMDEVIMonThread::SetMDMonRecord(const TKorvCaminf& pos, std::time_t when, const std::string& picture) {
  static const char tag[] = "SetMDMonRecord";
  const auto s = korv::stats::ReadRecordSettingsFromRegistry("Camera");
  if (s.CycleType == 0) return;
  if (s.CycleType < 1 || s.CycleType > 3) Log(tag, "ファイル更新種別が不正(%d)", s.CycleType);
  const std::vector<std::string> record = {std::to_string(entry_->list->EVICameraNo), pos.Name,
                                           std::to_string(pos.DetectFrame), "MD", computer_, picture};
  korv::stats::RecordWriteOptions o;
  o.settings = [&](std::string_view) { return s; };
  o.now = when;
  if (korv::stats::Korv_Add_Record("Camera", record, o) != 0)
    Log(tag, "ファイルのオープンに失敗(%d). File[%s]", errno, s.FolderPath.c_str());
}

}  // namespace korv::motion

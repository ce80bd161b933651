#include "korvpowermon/powergroup.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "kobjlib.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/schedule.h"
#include "korvpowermon/pingbatch.h"
#include "korvpowermon/service.h"
#include "korvpowermon/texts.h"
#include "korvstats/korvrecord.h"

namespace korv::powermon {

namespace {

constexpr const char* kRestMutex = "KorvanePowerMonMutex_RestFile";
constexpr int kHeldMessage = 111, kOutsideMessage = 112;
constexpr long long kFixedSliceMs = 60000;

int32_t Now32() { return static_cast<int32_t>(::time(nullptr)); }

StatusFacts Facts(const MonitorTarget& t) {
  StatusFacts f;
  f.index = t.index;
  f.state = t.state;
  f.measuring = t.IsUsageType();
  f.value = t.Value();
  f.powerControl = t.powerControl;
  f.actionFailed = t.actionFailed;
  f.changeTime = t.changeTime;
  f.actionTime = t.actionTime;
  return f;
}

// The COM port number of a serial address ("COM3", "com3" or "3").
int ComNumberOf(const std::string& address) {
  std::string a = address;
  if (a.size() >= 3 && (a[0] | 0x20) == 'c' && (a[1] | 0x20) == 'o' && (a[2] | 0x20) == 'm') a = a.substr(3);
  return std::atoi(a.c_str());
}

}  // namespace

mon::CustomFileKeys PowerCustomKeys() {
  mon::CustomFileKeys k;
  k.tel = "PowerMonTel";
  k.msg = "PowerMonMsg";
  k.speech = "PowerMonSpeech";
  k.board = "PowerMonBoard";
  k.fax = "PowerMonFAX";
  k.messenger = "PowerMonMsnger";
  return k;
}

std::time_t NextFixedTime(std::time_t now, int hour, int min) {
  std::tm t{};
  localtime_r(&now, &t);
  const bool today = hour > t.tm_hour || (hour == t.tm_hour && min > t.tm_min);
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = 0;
  if (!today) t.tm_mday += 1;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// ---- the group ------------------------------------------------------------------------------

PowerMonitorGroup::PowerMonitorGroup(PowerMonitorService& service) : svc_(service) {
  m_strKind = "pwm";
  m_bNoLimitation = true;
  m_bJapanese = true;
}

PowerMonitorGroup::~PowerMonitorGroup() {
  Join();
  JoinMonitorThreads();
  JoinPowerThreads();
}

void PowerMonitorGroup::LogPrintf(const char* format, va_list args) { svc_.VDebugLog(format, args); }

void PowerMonitorGroup::LogCommandResult(bool success, const std::string& command) {
  svc_.PublicLog(success ? 115 : 116, Name().c_str(), command.c_str());
}

int PowerMonitorGroup::Number() const { return std::atoi(def.id.c_str()); }

std::string PowerMonitorGroup::CalendarPath() const { return GroupCalendarPath(def, svc_.Defaults()); }
std::string PowerMonitorGroup::SchedulePath() const { return GroupSchedulePath(def, svc_.Defaults()); }

bool PowerMonitorGroup::Load(const helpers::CKorvProfile& ini, const std::string& section) {
  def = ReadGroupDefinition(ini, section, svc_.Defaults());
  ReadNotifySettings(ini);
  return LoadTargets(svc_.Defaults().libFolder + "/PowerMon/" + def.targetFile, def, svc_.Defaults(), targets,
                     svc_.DebugHandle());
}

void PowerMonitorGroup::ReadNotifySettings(const helpers::CKorvProfile& ini) {
  m_strInstallPath = svc_.InstallPath();
  m_strKind = "pwm";
  m_bNoLimitation = true;
  m_bJapanese = true;
  if (def.recordOnly) {
    if (!def.recordMailAddr.empty()) {
      // The quotes only kept the address one word of a command line; a
      // request is an argument vector, so the address goes without them.
      m_mailAddrs.push_back(def.recordMailAddr.substr(1, def.recordMailAddr.size() - 2));
      m_mailMsgs.push_back(CustomFile("PowerMonMsgReport"));
      UseMail = true;
    }
    return;
  }
  ReadGroupMedia(ini, def.id, PowerCustomKeys());
  m_strInstallPath = svc_.InstallPath();
  // An entry without a file of its own takes the group's default file.
  for (std::string& m : m_mailMsgs)
    if (m.empty()) m = CustomFile("PowerMonMsg");
}

bool PowerMonitorGroup::StartThread() {
  try {
    exitCode_ = kStillActive;
    thread_ = std::thread([this] {
      svc_.DebugLog("[group] GroupName=[%s] ID=[%s] start. tid=[%d]", Name().c_str(), Id().c_str(),
                    static_cast<int>(::gettid()));
      int rc = 0;
      try {
        rc = MonitorLoop();
      } catch (const std::exception& e) {
        svc_.DebugLog("[group] GroupName=[%s] exception: %s", Name().c_str(), e.what());
        rc = 0;
      }
      exitCode_ = rc == 0 ? 1 : 0;
      if (rc == 0) svc_.SignalAbort();
      svc_.GroupEnded();
    });
  } catch (const std::system_error& e) {
    svc_.DebugLog("[group] GroupName=[%s] ID=[%s] start failed. Code[%d(%d)]", Name().c_str(), Id().c_str(),
                  e.code().value(), e.code().value());
    return false;
  }
  started_ = true;
  return true;
}

void PowerMonitorGroup::Join() {
  if (thread_.joinable()) thread_.join();
}

bool PowerMonitorGroup::IsStopRequested() const { return svc_.StopRequested(); }

int PowerMonitorGroup::WaitStopOrAbort(long long ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0LL, ms));
  for (;;) {
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd p[2] = {{svc_.StopFd(), POLLIN, 0}, {svc_.AbortFd(), POLLIN, 0}};
    const int n = ::poll(p, 2, static_cast<int>(std::clamp(left, 0LL, 1LL << 30)));
    if (n > 0) return 1;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      svc_.DebugLog("[group] WaitForMonitorCycle() error. Code=%d", errno);
      throw std::runtime_error("wait for the monitor cycle failed");
    }
    if (left <= 0) return 0;
  }
}

int PowerMonitorGroup::WaitForMonitorCycle() {
  if (def.intervalKind != 1) return WaitStopOrAbort(static_cast<long long>(def.cycleSeconds) * 1000);
  std::time_t prev = ::time(nullptr);
  auto nextFrom = [this](std::time_t from) {
    const std::time_t next = NextFixedTime(from, def.fixHour, def.fixMin);
    std::tm t{};
    localtime_r(&next, &t);
    svc_.DebugLog("[group] next monitor time=[%02d/%02d %02d:%02d](timespan %dsec)", t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, static_cast<int>(next - from));
    return next;
  };
  std::time_t next = nextFrom(prev);
  long long span = std::clamp<long long>(static_cast<long long>(next - prev) * 1000, 0, kFixedSliceMs);
  for (;;) {
    if (WaitStopOrAbort(span)) return 1;
    const std::time_t now = ::time(nullptr);
    if (now < prev) {
      svc_.DebugLog("%s", "[group] detect backdate. recalc next time");
      prev = now;
      next = nextFrom(now);
      span = std::clamp<long long>(static_cast<long long>(next - now) * 1000, 0, kFixedSliceMs);
      continue;
    }
    prev = now;
    if (now >= next) return 0;
    span = std::min<long long>(static_cast<long long>(next - now) * 1000, kFixedSliceMs);
    if (span <= 0) return 0;
  }
}

bool PowerMonitorGroup::IsHeld() {
  auto mutex = korv::kobj::CreateMutex(kRestMutex);
  korv::kobj::MutexLock lock(mutex.get());
  const helpers::CKorvProfile rest(svc_.InstallPath() + "/service/powermonrest.dat");
  return rest.GetInt("Restrict_Group", Name(), 0) == 1;
}

bool PowerMonitorGroup::IsOutsideSchedule(std::time_t now) {
  const std::string schedule = SchedulePath();
  if (schedule.empty()) return false;
  std::tm t{};
  localtime_r(&now, &t);
  const bool workingDay = mon::IsMonitorDay(CalendarPath(), t);
  return !mon::CheckSchedule(schedule, workingDay, t);
}

bool PowerMonitorGroup::CheckSuppression(std::time_t now, int& messageId) {
  messageId = 0;
  if (IsHeld()) {
    messageId = kHeldMessage;
    return true;
  }
  if (IsOutsideSchedule(now)) {
    messageId = kOutsideMessage;
    return true;
  }
  return false;
}

MonitorTarget* PowerMonitorGroup::FindByAddress(const std::string& address) {
  for (auto& t : targets)
    if (t->address == address) return t.get();
  return nullptr;
}

void PowerMonitorGroup::EvaluateOthersDown() {
  int others = 0, stopped = 0;
  for (const auto& t : targets) {
    if (t->monitorType == kOthersStopped) continue;
    ++others;
    if (t->state == kStopped) ++stopped;
  }
  const bool allStopped = others > 0 && stopped == others;
  for (auto& t : targets)
    if (t->monitorType == kOthersStopped) t->SetOthersState(allStopped);
}

bool PowerMonitorGroup::StartMonitorThread(MonitorTarget& t) {
  if (t.kind == kComputer && !t.IsUsageType()) return true;
  try {
    monitorThreads_.emplace_back([this, &t] {
      svc_.DebugLog("[target] Monitor threadID=[%d]", static_cast<int>(::gettid()));
      t.Monitor(svc_.Measure());
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void PowerMonitorGroup::JoinMonitorThreads() {
  for (auto& th : monitorThreads_)
    if (th.joinable()) th.join();
  monitorThreads_.clear();
}

void PowerMonitorGroup::JoinPowerThreads() {
  for (auto& th : powerThreads_)
    if (th.joinable()) th.join();
  powerThreads_.clear();
}

bool PowerMonitorGroup::SweepTargets() {
  PingBatch batch;
  batch.SetTimeout(svc_.PingTimeoutMs());
  batch.SetRetry(svc_.PingRetry());
  for (auto& t : targets) {
    if (t->kind == kDevice)
      StartMonitorThread(*t);
    else
      batch.AddAddress(t->address);
  }
  if (batch.Count() > 0) {
    if (batch.Run(svc_.DebugHandle(), svc_.AccessHandle(), svc_.StopFd())) {
      for (auto& t : targets) {
        if (t->kind != kComputer) continue;
        const PingEntry* e = batch.FindEntry(t->address);
        if (!e) continue;
        if (e->IsAnswered()) {
          t->SetState(kRunning);
          StartMonitorThread(*t);
        } else if (e->IsUnresolved()) {
          // Not known to be down: its own state, in every line and notice.
          t->SetState(kUnresolved);
        } else {
          t->SetState(kStopped);
        }
      }
    } else {
      // Each address of the run marks the first target that has it.
      for (auto& t : targets)
        if (t->kind == kComputer && FindByAddress(t->address) == t.get()) t->SetState(kUnknown);
    }
  }
  JoinMonitorThreads();
  EvaluateOthersDown();
  return true;
}

bool PowerMonitorGroup::OpenStatusFile() {
  if (!status_) status_ = std::make_unique<StatusFile>();
  return status_->Open(svc_.InstallPath() + "/statusview", Number());
}

int PowerMonitorGroup::MonitorLoop() {
  svc_.DebugLog("[group] GroupName=[%s] ID=[%s] start.", Name().c_str(), Id().c_str());
  svc_.DebugLog("[group] group option. RecordOnly[%d] NotifyStart[%d]", def.recordOnly ? 1 : 0,
                def.notifyStart ? 1 : 0);
  if (!OpenStatusFile()) {
    svc_.DebugLog("[group] Viewer File create error. Code=%d", status_->LastError());
    return 0;
  }
  bool firstPass = true, wasSuppressed = false;
  if (IsStopRequested()) return 1;
  for (;;) {
    if (firstPass && def.intervalKind == 1)
      if (const int r = WaitForMonitorCycle()) return r;
    if (SweepTargets()) {
      if (IsStopRequested()) return 1;
      RunCycle(firstPass, wasSuppressed);
    }
    firstPass = false;
    if (const int r = WaitForMonitorCycle()) return r;
  }
}

void PowerMonitorGroup::RunCycle(bool firstPass, bool& wasSuppressed) {
  int messageId = 0;
  bool inWindow = !CheckSuppression(::time(nullptr), messageId);
  bool powerStarted = false;
  std::unique_ptr<CKorvRecord> writer;
  if (def.recordOnly) writer = std::make_unique<CKorvRecord>("PowerMon2", std::string(), korv::stats::MonitorRecordField);
  const bool report = def.intervalKind == 1 || (def.notifyStart && firstPass) ||
                      (def.notifyStart && wasSuppressed && inWindow);
  bool recordsOk = true, stopped = false;
  const std::string& g = Name();
  for (auto& tp : targets) {
    MonitorTarget& t = *tp;
    if (IsStopRequested()) {
      stopped = true;
      break;
    }
    if (firstPass || def.intervalKind == 1) t.TouchChangeTime();
    if (def.recordOnly) {
      recordsOk = RecordStatus(t, g, *writer) && recordsOk;
      continue;
    }
    LogState(t, g, report, [this](const std::string& line) { svc_.PublicLine(line); });
    const bool met = t.CheckCondition(report);
    svc_.DebugLog("[group] %s Condition=[%d]", t.name.c_str(), met ? 1 : 0);
    if (!met) continue;
    if (t.monitorType == kOthersStopped) svc_.PublicLog(110, g.c_str(), t.name.c_str());
    if (inWindow) {
      powerStarted = true;
      if (!StartPowerControlThread(t)) svc_.PublicLog(109, g.c_str(), t.name.c_str(), ActionText(t).c_str());
    } else {
      svc_.PublicLog(messageId, g.c_str());
      RecordEvent(t, g);
    }
  }
  if (def.recordOnly && !stopped) RecordOnlyReport(*writer, inWindow, messageId, recordsOk);
  writer.reset();
  wasSuppressed = !inWindow;
  if (powerStarted) JoinPowerThreads();
  for (size_t i = 0; i < targets.size(); ++i) {
    const MonitorTarget& t = *targets[i];
    if (!status_ || !status_->UpdateStatusRec(Facts(t)))
      svc_.DebugLog("[group] UpdateStatusRec() error. index=%d name=%s Code=%d", t.index, t.name.c_str(),
                    status_ ? status_->LastError() : EBADF);
    if (!svc_.NotifyViewerUpdate(Number(), t.index))
      svc_.DebugLog("[group] IVMsgUpdate() error. index=%d name=%s Code=%d", static_cast<int>(i), t.name.c_str(),
                    svc_.Viewer() ? svc_.Viewer()->LastError() : 0);
  }
}

void PowerMonitorGroup::RecordOnlyReport(CKorvRecord& writer, bool& inWindow, int& messageId, bool recordsOk) {
  const std::string& g = Name();
  if (!recordsOk) svc_.PublicLog(119, g.c_str());
  if (def.recordMailAddr.empty()) {
    svc_.DebugLog("%s", "[group] Record Only. MailAddr not defined.");
    return;
  }
  inWindow = !CheckSuppression(::time(nullptr), messageId);
  if (!inWindow) {
    svc_.PublicLog(messageId, g.c_str());
    return;
  }
  const std::string file = writer.OpenPath();
  if (file.empty()) {
    svc_.DebugLog("%s", "[group] Not opened. RecordOnly File.");
    return;
  }
  m_strMailAttachFile = file;
  m_bMailAttach = true;
  writer.Close();
  SetGroupVariables();
  const int sent = NotifyExToMail();
  svc_.PublicLog(sent ? 117 : 118, g.c_str(), MediumText("メール").c_str());
  m_vars.RemoveAllObjects();
}

void PowerMonitorGroup::SetGroupVariables() {
  using helpers::CKorvMsgVar;
  m_vars.RemoveAllObjects();
  m_vars.Add(std::make_unique<CKorvMsgVar>("~PowerMonGroupName~", def.name));
  m_vars.Add(std::make_unique<CKorvMsgVar>("~PowerMonDescription~", def.comment));
  m_vars.Add(std::make_unique<CKorvMsgVar>("~PowerMonDescription1~", "\"" + def.comment + "\""));
}

// ---- power control ----------------------------------------------------------------------------

bool PowerMonitorGroup::StartPowerControlThread(MonitorTarget& t) {
  t.actionAttempted = false;
  t.actionSkipped = false;
  t.skipMessage = 0;
  try {
    powerThreads_.emplace_back([this, &t] {
      svc_.DebugLog("[target] PowerControl threadID=[%d]", static_cast<int>(::gettid()));
      PowerControl(t);
    });
  } catch (const std::system_error&) {
    if (t.powerControl) {
      t.actionAttempted = true;
      t.actionFailed = true;
      t.actionTime = Now32();
    }
    return false;
  }
  return true;
}

void PowerMonitorGroup::PowerControl(MonitorTarget& t) {
  const std::string& g = Name();
  if (t.powerControl) {
    if (t.RunPowerAction(svc_.Measure()))
      ReportActionResult(t);
    else
      svc_.PublicLog(109, g.c_str(), t.name.c_str(), ActionText(t).c_str());
  }
  {
    PowerNotifyGroup notify(svc_, g);
    notify.CopyNotifySettings(*this);
    notify.NotifyTargetEvent(*this, t);
  }
  RecordEvent(t, g);
}

void PowerMonitorGroup::ReportActionResult(MonitorTarget& t) {
  const std::string& g = Name();
  if (t.actionSkipped) {
    if (t.skipMessage == kSkipNotInState)
      svc_.PublicLog(120, g.c_str(), t.name.c_str(), ActionText(t).c_str());
    else if (t.skipMessage == kSkipNoMac)
      svc_.PublicLog(122, g.c_str(), t.name.c_str());
    else if (t.skipMessage == kSkipUnresolved)
      svc_.PublicLog(129, g.c_str(), t.name.c_str(), ActionText(t).c_str());
    return;
  }
  if (t.actionAttempted)
    svc_.PublicLog(t.actionFailed ? 109 : 108, g.c_str(), t.name.c_str(), ActionText(t).c_str());
}

// ---- event notification ------------------------------------------------------------------------

PowerNotifyGroup::PowerNotifyGroup(PowerMonitorService& service, std::string groupName)
    : svc_(service), name_(std::move(groupName)) {}

void PowerNotifyGroup::LogPrintf(const char* format, va_list args) { svc_.VDebugLog(format, args); }

void PowerNotifyGroup::LogCommandResult(bool success, const std::string& command) {
  svc_.PublicLog(success ? 115 : 116, name_.c_str(), command.c_str());
}

void PowerNotifyGroup::SetTargetVariables(const PowerMonitorGroup& g, const MonitorTarget& t) {
  m_vars.RemoveAllObjects();
  auto add = [this](const char* name, std::string value) {
    m_vars.Add(std::make_unique<helpers::CKorvMsgVar>(name, std::move(value)));
  };
  const bool known = t.Value() != -1;
  auto percent = [&](bool applies) { return applies && known ? std::to_string(t.Value()) + "%" : std::string(); };
  const int type = t.monitorType;
  const bool pc = t.kind == kComputer;
  add("~PowerMonName~", t.name);
  add("~PowerMonName1~", "\"" + t.name + "\"");
  add("~PowerMonIPAddress~", t.connectionType == 0 ? t.address : "");
  add("~PowerMonComNo~", t.connectionType == 1 ? "COM" + std::to_string(ComNumberOf(t.address)) : "");
  add("~PowerMonConsentNo~", t.kind == kDevice ? std::to_string(t.outlet) : "");
  add("~PowerMonType~", KindText(t));
  add("~PowerMonDetectCondition~", ConditionText(t));
  add("~PowerMonDetectCPU~", percent(pc && type == kCpuUse));
  add("~PowerMonDetectMemory~", percent(pc && (type == kVirtualMemoryUse || type == kPhysicalMemoryUse)));
  add("~PowerMonDetectDisk~", percent(pc && type == kDiskUse));
  add("~PowerMonDetectReason~", DetectionText(t));
  add("~PowerMonStatus~", StateText(t.state));
  add("~PowerMonGroupName~", g.def.name);
  add("~PowerMonDescription~", g.def.comment);
  add("~PowerMonDescription1~", "\"" + g.def.comment + "\"");
  add("~PowerMonConnectType~", ConnectionText(t));
  add("~PowerMonAction~", ActionText(t));
  add("~PowerMonActionResult~", ActionResultText(t));
}

void PowerNotifyGroup::NotifyTargetEvent(const PowerMonitorGroup& g, const MonitorTarget& t) {
  SetTargetVariables(g, t);
  auto report = [&](int word, int handedOver) {
    svc_.PublicLog(handedOver ? 113 : 114, name_.c_str(), MediumText(Text(word)).c_str(), t.name.c_str());
  };
  if (UseNet) report(501, NotifyToNet());
  if (UseMail) report(502, NotifyExToMail());
  if (UsePLamp) report(503, NotifyToPLamp());
  if (UseCommand) ToCmd();
  if (UseMessenger) report(504, NotifyToMessanger());
  m_vars.RemoveAllObjects();
}

}  // namespace korv::powermon

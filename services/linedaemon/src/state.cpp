#include "linedaemon/state.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "linedaemon/answered.h"
#include "linedaemon/letter.h"
#include "msglib.h"

namespace korv::linedaemon {

namespace {
std::unique_ptr<LdState> g_state;
// How long a stopping service may leave an answer unread, and any block
// at all: the bound of a plain write of the pipe.
constexpr std::chrono::milliseconds kStopWriteGrace{2000};
constexpr std::chrono::hours kWriteBound{1};
}

LdState::LdState()
    : config(korv::notify::belconf_defaults()),
      setting(korv::notify::belconf_setting_defaults()),
      svc(std::make_unique<korv::notify::DmState>()) {}

// The talk words are the one chain whose elements the state owns (the
// reader allocates them once at start).
LdState::~LdState() {
  while (auto* w = static_cast<TalkWord*>(ChainFirst(&dm_talk_words))) {
    ChainUnlink(&dm_talk_words);
    delete w;
  }
}

LdState& Dm() {
  if (!g_state) g_state = std::make_unique<LdState>();
  return *g_state;
}

void ResetDm() { g_state = std::make_unique<LdState>(); }

CONFIG& Cfg() { return *Dm().config; }
SETTING& Set() { return *Dm().setting; }

void VLog(const char* format, va_list ap) { LogVPrintf(Dm().dm_log, format, ap); }

void Log(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VLog(format, ap);
  va_end(ap);
}

std::string InstFile(const std::string& relative) {
  return korv::path::Join(Dm().instPath, korv::path::MapWindowsPath(relative));
}

std::string TempFolder() { return InstFile("service/Temp"); }

std::string ReportFile() { return InstFile(Fmt("service/Temp/Report%d.ini", Dm().dm_no)); }

std::string IniString(const std::string& section, const std::string& key, const std::string& def,
                      size_t maxBytes) {
  return korv::profile::GetString(Dm().iniPath, section, key, def, static_cast<uint32_t>(maxBytes + 1))
      .text;
}

int32_t IniInt(const std::string& section, const std::string& key, int32_t def) {
  return korv::profile::ReadInt(Dm().iniPath, section, key, def);
}

std::string Fmt(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char small[1024];
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string out;
  if (n < 0) {
    out.clear();
  } else if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(out.data(), out.size(), format, ap);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}

std::string MsgText(int number) {
  const char* t = KorvMsgText(number);
  return t ? t : "";
}

void SleepMs(long ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int WriteMrb(const KorvMrb& m) {
  // The answer is on record before the service can have seen it.
  AnswerBookKeep(m);
  // Workers answer from their own threads: one block at a time.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  LdState& d = Dm();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Once a stopping service left one block unread it reads no more: the
  // blocks after it are not held up as long again.
  static bool stopUnread = false;
  std::optional<Clock::time_point> stopSeen;
  auto stopping = [&d] { return d.dm_stopevent >= 0 && KORWaitEvent(d.dm_stopevent, 0) == 0; };
  auto leave = [&m] {
    Log("%s:the stopping service takes no more blocks; type=%d NSTKID=%d not sent%s.", "WriteMrb", m.mrb_type,
        m.mrb_nstkid, AnswerBookHolds(m) ? ", its answer is on record" : "");
    return KORV_MRB_SIZE;
  };
  if (stopUnread && stopping()) return leave();
  for (;;) {
    const int w = KOR_SIM_WRITEOVLAP(d.dm_mifd, &m, KORV_MRB_SIZE);
    if (w == KORV_MRB_SIZE) AnswerBookDelivered(m);
    if (w != 0) return w;
    // The service takes no block now. While it runs it reads on; once it
    // stops it reads no more, and the answer waits on record for its next
    // start rather than holding this thread, and the daemon's end, for ever.
    const auto now = Clock::now();
    if (stopping()) {
      if (!stopSeen) stopSeen = now;
      if (now - *stopSeen >= kStopWriteGrace) {
        stopUnread = true;
        KORCancelIO(d.dm_mifd, KOR_CANCEL_WRITE);
        return leave();
      }
    }
    if (now - start >= kWriteBound) {
      KORCancelIO(d.dm_mifd, KOR_CANCEL_WRITE);
      return -1;
    }
  }
}
void WriteMrbFromMainLoop(const KorvMrb& m) {
  // Never destroyed: the thread may still be writing while the process ends.
  struct Queue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<KorvMrb> blocks;
    bool running = false;
  };
  static Queue* q = new Queue;
  // On record before the service can see it, and so kept should the daemon
  // end before the thread writes it.
  AnswerBookKeep(m);
  std::lock_guard<std::mutex> hold(q->lock);
  q->blocks.push_back(m);
  q->ready.notify_one();
  if (q->running) return;
  q->running = true;
  std::thread([] {
    for (;;) {
      KorvMrb next;
      {
        std::unique_lock<std::mutex> wait(q->lock);
        q->ready.wait(wait, [] { return !q->blocks.empty(); });
        next = q->blocks.front();
        q->blocks.pop_front();
      }
      const int w = WriteMrb(next);
      if (w != KORV_MRB_SIZE)
        Log("%s:WRITE(MRB) error.[%d][%s][%d] type=%d NSTKID=%d", "WriteMrbFromMainLoop", w,
            KORGetIOErrorFunc(Dm().dm_mifd), KORGetIOErrorCode(Dm().dm_mifd), next.mrb_type, next.mrb_nstkid);
    }
  }).detach();
}

int ReadMrb(KorvMrb& m) { return KOR_SIM_READ(Dm().dm_mifd, &m, KORV_MRB_SIZE); }

void SetMrbText(KorvMrb& m, const std::string& utf8) {
  (void)korv::records::SetFieldText(m.mrb_text.text, utf8);
}

std::string NotificationHead(const KorvMrb& m) {
  auto field = [](const auto& f, size_t) { return korv::records::FieldText(f); };
  std::string id = m.mrb_addinfo ? field(m.mrb_notifyinfo.NotifyId, sizeof m.mrb_notifyinfo.NotifyId) : "";
  id = id.empty() ? "****" : Fmt("%04d", std::atoi(id.c_str()));
  // As the service names the entry: a direct request, which has neither,
  // reads as the service's group and net 0000.
  std::string group = field(m.mrb_groupid, sizeof m.mrb_groupid);
  if (group.empty()) group = Dm().dm_groupid;
  const std::string net = field(m.mrb_netid, sizeof m.mrb_netid);
  return Fmt("通知番号[%d] %s,%04d,%s", m.mrb_nstkid, group.c_str(), std::atoi(net.c_str()), id.c_str());
}

std::string MrbText(const KorvMrb& m) {
  return korv::records::FieldText(m.mrb_text.text);
}

bool IsModemLine() {
  return Dm().dm_portno != 0 && (Dm().ModemType == kVoiceModem || Dm().ModemType == kDataModem);
}
bool IsTpLine() { return Dm().dm_portno != 0 && (Dm().ModemType == kTpSerial || Dm().ModemType == kTpTcp); }
bool IsTpTcp() { return Dm().ModemType == kTpTcp && Dm().dm_connecttype != 0; }

}  // namespace korv::linedaemon

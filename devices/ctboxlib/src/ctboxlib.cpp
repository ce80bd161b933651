// CT boxes through the voice board driver: boxes, channels, the event
// thread, calls, playback and push-button input.
#include "ctboxlib.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clibutil/errcode.h"
#include "korv/registry.h"
#include "korv/trustedlib.h"
#include "korv/sysroot.h"
#include "korv/unitctl.h"
#include "logcore.h"

static_assert(sizeof(CTBOX_INFORMATION) == 80, "80-byte box information item");

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDriverFile = "voiceboard.dll";
constexpr const char* kService = "BDMGRSvc";
constexpr size_t kEventSize = 608;
constexpr uint32_t kEvComplete = 0xE10001, kEvIdle = 0xE20001, kEvIncoming = 0xE20003, kEvDtmf = 0xE30001,
                   kEvOffline = 0xE4000B;
constexpr uint32_t kFcHook = 0xFC5101, kFcPlay = 0xFC5211, kFcCall = 0xFC7311, kFcSend = 0xFC7321;

struct Model {
  int cardType;
  const char* name;
  int lines;
  bool supported;
};
constexpr Model kModels[] = {
    {203, "Unknown", 23, false},  {206, "Unknown", 23, false},  {204, "Unknown", 4, false},
    {205, "Unknown", 4, false},   {207, "Unknown", 4, false},   {208, "Unknown", 4, false},
    {209, "CTBX-724", 24, true},  {210, "CTBX-712", 12, true},  {211, "CTBX-708", 8, true},
    {212, "CTBX-704", 4, true},   {213, "CTBX-724V", 24, true}, {214, "CTBX-712V", 12, true},
    {215, "CTBX-708V", 8, true},  {216, "CTBX-704V", 4, true},
};

const Model* FindModel(int cardType) {
  for (const Model& m : kModels)
    if (m.cardType == cardType) return &m;
  return nullptr;
}

// ---- the driver ---------------------------------------------------------------

struct Driver {
  void* lib = nullptr;
  int (*open)(const char*, int) = nullptr;
  int (*close)(int) = nullptr;
  int (*cancel)(int, int) = nullptr;
  int (*select)(int, const int*, int) = nullptr;
  int (*geteventinfo)(void*) = nullptr;
  int (*getstatus)(int, void*) = nullptr;
  int (*call)(int, const void*) = nullptr;
  int (*answer)(int, const void*) = nullptr;
  int (*hook)(int, const void*) = nullptr;
  int (*signaldetectctrl)(int, const void*) = nullptr;
  void* sendsignal = nullptr;
  int (*playwav)(int, const void*, void*) = nullptr;
  uint32_t (*getlasterror)(int) = nullptr;
  int (*getchinfo)(void*) = nullptr;
  int (*getserviceinfo)(int, void*) = nullptr;
};

Driver g_drv;
std::mutex g_initMutex;
KorvLogHandle g_log = nullptr;

void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* fmt, ...) {
  if (!g_log) return;
  va_list ap;
  va_start(ap, fmt);
  LogVPrintf(g_log, fmt, ap);
  va_end(ap);
}

int32_t I32(const uint8_t* r, size_t off) {
  int32_t v;
  std::memcpy(&v, r + off, 4);
  return v;
}
void SetI32(uint8_t* r, size_t off, int32_t v) { std::memcpy(r + off, &v, 4); }

// ---- small synchronisation objects -------------------------------------------

class AutoEvent {
 public:
  void Set() {
    std::lock_guard<std::mutex> lk(mu_);
    set_ = true;
    cv_.notify_one();
  }
  // true when signalled within ms (-1: no limit); resets.
  bool Wait(long ms) {
    std::unique_lock<std::mutex> lk(mu_);
    if (ms < 0) cv_.wait(lk, [&] { return set_; });
    else if (!cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return set_; })) return false;
    set_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

class Semaphore {
 public:
  void Init(int n) {
    std::lock_guard<std::mutex> lk(mu_);
    count_ = max_ = n;
  }
  bool TryTake() {
    std::lock_guard<std::mutex> lk(mu_);
    if (count_ <= 0) return false;
    --count_;
    return true;
  }
  void Give() {
    std::lock_guard<std::mutex> lk(mu_);
    if (count_ < max_) ++count_;
  }

 private:
  std::mutex mu_;
  int count_ = 0, max_ = 0;
};

using EventRecord = std::vector<uint8_t>;

class CsbEventQueue {
 public:
  void Push(const uint8_t* rec) {
    std::lock_guard<std::mutex> lk(mu_);
    q_.emplace_back(rec, rec + kEventSize);
  }
  bool Pop(EventRecord& out) {
    std::lock_guard<std::mutex> lk(mu_);
    if (q_.empty()) return false;
    out = std::move(q_.front());
    q_.pop_front();
    return true;
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(mu_);
    q_.clear();
  }
  // Empties the queue; true when an idle record was among them.
  bool Drain() {
    std::lock_guard<std::mutex> lk(mu_);
    bool idle = false;
    for (const auto& r : q_) idle = idle || static_cast<uint32_t>(I32(r.data(), 4)) == kEvIdle;
    q_.clear();
    return idle;
  }

 private:
  std::mutex mu_;
  std::deque<EventRecord> q_;
};

class CsbDigitBuffer {
 public:
  void Append(const std::string& d) {
    std::lock_guard<std::mutex> lk(mu_);
    digits_ += d;
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(mu_);
    digits_.clear();
  }
  void Set(const std::string& d) {
    std::lock_guard<std::mutex> lk(mu_);
    digits_ = d;
  }
  std::string Get() {
    std::lock_guard<std::mutex> lk(mu_);
    return digits_;
  }
  // bit 0: an end character was received; bit 1: at least count digits.
  bool Stop(int count, const std::string& ends) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!ends.empty() && digits_.find_first_of(ends) != std::string::npos) return true;
    return count > 0 && static_cast<int>(digits_.size()) >= count;
  }

 private:
  std::mutex mu_;
  std::string digits_;
};

// ---- boxes and channels ------------------------------------------------------------

struct CTBOX;

struct Timeouts {
  int hook = 10, call = 300, play = -1, offhookTries = 20, onlineTries = 30;
};

struct CTCH {
  int number = 0;
  int dev = 0;
  std::atomic<int> inUse{0};
  std::string name;
  std::unique_ptr<AutoEvent> event;
  CsbEventQueue queue;
  std::atomic<bool> terminated{false};
  CsbDigitBuffer digits;
  CTBOX* box = nullptr;
};

struct CTBOX {
  std::atomic<bool> terminated{false};
  int id = 0;
  int cardType = 0;
  int firstChannel = 0;
  int usableLines = 0;
  std::string ip;
  int online = 0;
  int state = 0;
  Semaphore sem;
  bool regMatch = false;
  bool open = false;
  std::vector<std::unique_ptr<CTCH>> channels;
  int ModelLines() const {
    const Model* m = FindModel(cardType);
    return m ? m->lines : 0;
  }
};

struct CTBOXS {
  std::thread thread;
  int threadFd = -1;
  std::atomic<bool> terminated{false};
  int totalLines = 0;
  int usableLines = 0;
  std::recursive_mutex cs;
  std::atomic<bool> collect{true};
  std::vector<std::unique_ptr<CTBOX>> boxes;
  Timeouts to;
  bool threadStarted = false;
};

std::unique_ptr<CTBOXS> g_set;
std::mutex g_loadMutex;

// ---- driver errors ----------------------------------------------------------------

// The driver's code for a channel or device it does not know.
constexpr uint32_t kDriverNoDevice = 0x10010002;

int MapDriverError(uint32_t e) {
  if (e == 0) return E_OK;
  if (e == 0x71010102) return KORCSB_E_BUSYCHANNEL;
  if (e == 0x71010301) return KORCSB_E_NOOTHERBOX;
  if (e == 0x51010301) return KORCSB_E_DISCONNECTED;
  if (e == 0x51010100) return E_INVALID_OPERATION;
  if (e == 0x10010004 || e == 0x10010002) return KORCSB_E_OFFLINE;
  if ((e >> 16) == 0x5502) {
    if ((e & 0xFFF) == 486) return KORCSB_E_BUSY;
    if ((e & 0xFFF) == 503) return KORCSB_E_SERVICE_UNAVAILABLE;
    if ((e & 0xFFFF) == 0x1004) return KORCSB_E_NOTREADY;
  }
  return E_UNEXPECTED;
}

void GetLocalTimeMs(int32_t* sec, int32_t* usec) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  *sec = static_cast<int32_t>(ms / 1000);
  *usec = static_cast<int32_t>((ms % 1000) * 1000);
}

// ---- registry ----------------------------------------------------------------------

std::string CtboxKey() { return std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\CTBOX"; }

void LoadApiTimeOutVal(Timeouts& t) {
  static const char* kFn = "LoadApiTimeOutVal";
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(CtboxKey(), key) != korv::reg::Status::Ok) {
    Log("%s: Failed to open registry key.(LE:%08x, key:%s)", kFn, 2u, CtboxKey().c_str());
    return;
  }
  auto dword = [&](const char* name, int def) {
    uint32_t v = 0;
    const auto st = key->GetDword(name, v);
    if (st == korv::reg::Status::Ok) return static_cast<int>(v);
    if (st == korv::reg::Status::NotFound || st == korv::reg::Status::WrongType) return def;
    return -1;
  };
  t.hook = dword("HookTimeout", 10);
  t.call = dword("CallTimeout", 300);
  t.play = dword("PlayTimeout", -1);
  t.offhookTries = dword("OffhookTryCount", 20);
  if (t.offhookTries < 1 || t.offhookTries > 60) t.offhookTries = 20;
  t.onlineTries = dword("CTBXOnlineStateTryCount", 30);
  if (t.onlineTries < 1 || t.onlineTries > 60) t.onlineTries = 30;
  Log("%s: OffhookTryCount:%d", kFn, t.offhookTries);
  Log("%s: OnlineStateTryCount:%d", kFn, t.onlineTries);
}

// Usable lines from the registry entry of the box (1 unless it matches).
int LoadCTBoxInfo(CTBOX& b) {
  static const char* kFn = "CTBOX::LoadCTBoxInfo";
  b.regMatch = false;
  const std::string path = CtboxKey() + "\\" + std::to_string(b.id);
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(path, key) != korv::reg::Status::Ok) {
    Log("%s: Failed to open registry key.(QUC:%d=%s, key:%s)", kFn, E_BAD_ENV, QU_GetErrorName(E_BAD_ENV),
        path.c_str());
    return 1;
  }
  uint32_t type = 0;
  if (key->GetDword("Type", type) != korv::reg::Status::Ok || type == 0) {
    Log("%s: Invalid reg value.(key:%d, valueName:%s)", kFn, b.id, "Type");
    return 1;
  }
  if (static_cast<int>(type) != b.cardType) {
    Log("%s: Unmatched current CT-BOX Type.(ID:%d, reg:%d, this type:%d)", kFn, b.id, static_cast<int>(type),
        b.cardType);
    return 1;
  }
  std::string ip;
  if (key->GetString("IPAddress", ip) != korv::reg::Status::Ok) {
    Log("%s: Failed reg read(code:%d, key:%d, valueName:%s)", kFn, E_UNEXPECTED, b.id, "IPAddress");
    return 1;
  }
  if (ip.size() > 63) ip.resize(63);
  if (ip != b.ip) {
    Log("%s: Unmatched current CT-BOX IPaddress.(ID:%d, reg:%s, this IPAddress:%s)", kFn, b.id, ip.c_str(),
        b.ip.c_str());
    return 1;
  }
  uint32_t lines = 0;
  if (key->GetDword("LineNum", lines) != korv::reg::Status::Ok || lines == 0) {
    Log("%s: Invalid reg value.(ID:%d, key:%d, valueName:%s)", kFn, b.id, b.id, "LineNum");
    return 1;
  }
  b.regMatch = true;
  return static_cast<int>(lines);
}

// ---- channels ----------------------------------------------------------------------

bool ChIsOnline(CTCH& ch) {
  static const char* kFn = "CTCH::IsOnline";
  uint8_t rec[48] = {};
  std::strncpy(reinterpret_cast<char*>(rec + 4), ch.name.c_str(), 15);
  if (g_drv.getchinfo(rec) != 1) {
    const uint32_t e = g_drv.getlasterror(0);
    Log("%s: Failed to get channel info.(code:%d, BLE:%08x)", kFn, MapDriverError(e), e);
    return false;
  }
  return (rec[22] & 0x04) != 0;
}

int ChOpen(CTCH& ch) {
  static const char* kFn = "CTCH::Open";
  if (!ch.event) ch.event = std::make_unique<AutoEvent>();
  char name[16];
  std::snprintf(name, sizeof name, "APC0%03d", ch.number);
  ch.name = name;
  const int h = g_drv.open(ch.name.c_str(), 2);
  if (h > 0) {
    ch.dev = h;
    ch.terminated = false;
    Log("[%s] channel device open.", ch.name.c_str());
    return E_OK;
  }
  const uint32_t e = g_drv.getlasterror(0);
  Log("%s: Failed to open the channel device.(code: %d, BLE:%08x, name:%s)", kFn, MapDriverError(e), e,
      ch.name.c_str());
  const bool online = ChIsOnline(ch);
  ch.event.reset();
  if (!online) {
    Log("[%s] OFFLINE.", ch.name.c_str());
    return KORCSB_E_OFFLINE;
  }
  return E_UNEXPECTED;
}

void ChClose(CTCH& ch) {
  if (ch.dev > 0) {
    ch.terminated = true;
    g_drv.cancel(ch.dev, -1);
    g_drv.close(ch.dev);
    ch.dev = 0;
    ch.inUse = 0;
    if (ch.event) ch.event->Set();
    Log("[%s] channel device closed.", ch.name.c_str());
  }
}

// Waits for the channel's next record of interest. flags bit 0: completion
// ends the wait; bit 1: idle or push-button digits end it.
int WaitAsync(CTCH& ch, int flags, int timeoutSec, EventRecord* completion, bool* idle) {
  int32_t s0 = 0, u0 = 0;
  GetLocalTimeMs(&s0, &u0);
  const int64_t start = static_cast<int64_t>(s0) * 1000 + u0 / 1000;
  for (;;) {
    EventRecord r;
    if (!ch.queue.Pop(r)) {
      // A channel closed under the waiter (its box went offline) wakes it.
      if (ch.terminated || ch.dev <= 0) return E_UNEXPECTED;
      long left = -1;
      if (timeoutSec >= 0) {
        int32_t s = 0, u = 0;
        GetLocalTimeMs(&s, &u);
        const int64_t now = static_cast<int64_t>(s) * 1000 + u / 1000;
        left = static_cast<long>(static_cast<int64_t>(timeoutSec) * 1000 - (now - start));
        if (left < 1) return E_TIMEOUT;
      }
      if (!ch.event || !ch.event->Wait(left)) return E_TIMEOUT;
      continue;
    }
    const uint32_t type = static_cast<uint32_t>(I32(r.data(), 4));
    if (type == kEvComplete) {
      if (flags & 1) {
        if (completion) *completion = r;
        return E_OK;
      }
    } else if (type == kEvIdle) {
      if (idle) *idle = true;
      if (flags & 2) return E_OK;
    } else if (type == kEvDtmf) {
      const int n = std::clamp(I32(r.data(), 16), 0, 64);
      const std::string d(reinterpret_cast<const char*>(r.data() + 32), static_cast<size_t>(n));
      // Callers key passwords: only the count reaches the log.
      Log("DTMF: Recv[%s]", std::string(d.size(), '*').c_str());
      ch.digits.Append(d);
      if (flags & 2) return E_OK;
    }
  }
}

int AsyncHook(CTCH& ch, int action) {
  static const char* kFn = "CTCH::AsyncHook";
  uint8_t rec[152] = {};
  SetI32(rec, 0, action);
  if (g_drv.hook(ch.dev, rec) != 1) {
    const uint32_t e = g_drv.getlasterror(ch.dev);
    Log("%s: Failed to accept bd_hook.(ch:%s, action:%d, code:%d, BLE:%08x)", kFn, ch.name.c_str(), action,
        MapDriverError(e), e);
    return MapDriverError(e);
  }
  EventRecord c;
  const int rc = WaitAsync(ch, 1, g_set->to.hook, &c, nullptr);
  if (rc == E_OK) {
    if (I32(c.data(), 20) == 1) return E_OK;
    const uint32_t e = static_cast<uint32_t>(I32(c.data(), 24));
    Log("%s: Failed to bd_hook.(dev:%s, action:%d, code:%d, BLE:%08x)", kFn, ch.name.c_str(), action,
        MapDriverError(e), e);
    return MapDriverError(e);
  }
  if (rc == E_TIMEOUT) Log("%s: Timeout bd_hook().(dev:%s, timer:%d)", kFn, ch.name.c_str(), g_set->to.hook);
  else Log("%s: Failed to wait for async function(bd_hook).(dev:%s, QUC:%d=%s)", kFn, ch.name.c_str(), rc,
           QU_GetErrorName(rc));
  g_drv.cancel(ch.dev, -1);
  return E_UNEXPECTED;
}

int AsyncCall(CTCH& ch, const std::string& number) {
  static const char* kFn = "CTCH::AsyncCall";
  uint8_t rec[296] = {};
  rec[0] = static_cast<uint8_t>(number.size());
  std::memcpy(rec + 12, number.data(), number.size());
  if (g_drv.call(ch.dev, rec) != 1) {
    const uint32_t e = g_drv.getlasterror(ch.dev);
    Log("%s: Failed to accpet bd_call.(code:%d, BLE:%08x, telNo:%s)", kFn, MapDriverError(e), e, number.c_str());
    return MapDriverError(e);
  }
  EventRecord c;
  const int rc = WaitAsync(ch, 1, g_set->to.call, &c, nullptr);
  if (rc == E_OK) {
    if (I32(c.data(), 20) == 1) return E_OK;
    const uint32_t e = static_cast<uint32_t>(I32(c.data(), 24));
    Log("%s: Failed to bd_call.(code:%d, BLE:%08x, telNo:%s)", kFn, MapDriverError(e), e, number.c_str());
    return MapDriverError(e);
  }
  if (rc == E_TIMEOUT) Log("%s: Timeout bd_call().(timer:%d)", kFn, g_set->to.call);
  else Log("%s: Failed to wait for async function(bd_call).(QUC:%d=%s)", kFn, rc, QU_GetErrorName(rc));
  g_drv.cancel(ch.dev, 1);
  return E_UNEXPECTED;
}

int ChCall(CTCH& ch, const std::string& number) {
  if (number.empty() || number.size() > 48) return E_INVALID_ARGS;
  if (ch.dev <= 0) {
    Log("CTCH::Call() channel closed.");
    return KORCSB_E_NOTOPEN;
  }
  if (!ChIsOnline(ch)) return KORCSB_E_OFFLINE;
  int expected = 0;
  if (!ch.inUse.compare_exchange_strong(expected, 1)) return KORCSB_E_INCALL;
  ch.queue.Clear();
  Log("[%s] Calling...(telNo:%s)", ch.name.c_str(), number.c_str());
  int rc = E_OK;
  for (int attempt = 1;; ++attempt) {
    rc = AsyncHook(ch, 1);
    if (rc != KORCSB_E_NOTREADY) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!ChIsOnline(ch)) {
      ch.inUse = 0;
      return KORCSB_E_OFFLINE;
    }
    if (ch.terminated) {
      ch.inUse = 0;
      return KORCSB_E_TERMINATED;
    }
    if (attempt >= g_set->to.offhookTries) {
      ch.inUse = 0;
      return E_UNEXPECTED;
    }
  }
  bool dialled = false;
  if (rc == E_OK) {
    dialled = true;
    rc = AsyncCall(ch, number);
    if (rc == E_OK) {
      Log("[%s] Called OK(telNo:%s).", ch.name.c_str(), number.c_str());
      return E_OK;
    }
  }
  if (rc == KORCSB_E_INCALL) return rc;
  if (dialled && rc != KORCSB_E_OFFLINE) AsyncHook(ch, 2);
  ch.inUse = 0;
  return rc;
}

// Puts the channel on-hook when it is in a call; true when it was.
bool ChHangUp(CTCH& ch) {
  if (ch.inUse.load() != 1) return false;
  if (ChIsOnline(ch)) {
    Log("[%s] Bye...", ch.name.c_str());
    AsyncHook(ch, 2);
  }
  ch.inUse = 0;
  return true;
}

// ---- boxes -------------------------------------------------------------------------

void BoxClose(CTBOX& b) {
  Log("CTBOX::Close(): closing CTBOX(%d)", b.id);
  for (auto& ch : b.channels) {
    if (ChHangUp(*ch)) b.sem.Give();
    ChClose(*ch);
  }
  b.open = false;
}

int BoxOpen(CTBOX& b) {
  static const char* kFn = "CTBOX::Open";
  uint8_t info[512] = {};
  if (g_drv.getserviceinfo(b.id, info) == 1) {
    b.state = I32(info, 4);
    b.online = I32(info, 8);
  }
  if (!(b.state == 4 && b.online == 1)) return KORCSB_E_OFFLINE;
  b.sem.Init(b.usableLines);
  int last = E_OK;
  for (auto& ch : b.channels) {
    last = ChOpen(*ch);
    if (last == E_OK || last == KORCSB_E_OFFLINE) continue;
    BoxClose(b);
    return last == E_INVALID_ARGS ? E_INTERNAL_ERROR : last;
  }
  b.open = true;
  if (last != E_OK) {
    BoxClose(b);
    return last;
  }
  (void)kFn;
  return E_OK;
}

int BoxLoad(CTBOX& b, int openFlag) {
  if (!openFlag) return E_OK;
  int usable = LoadCTBoxInfo(b);
  usable = std::min(usable, b.ModelLines());
  b.usableLines = usable;
  b.channels.clear();
  for (int i = 0; i < b.ModelLines(); ++i) {
    auto ch = std::make_unique<CTCH>();
    ch->number = b.firstChannel + i;
    ch->box = &b;
    char name[16];
    std::snprintf(name, sizeof name, "APC0%03d", ch->number);
    ch->name = name;
    b.channels.push_back(std::move(ch));
  }
  const int rc = BoxOpen(b);
  if (rc == KORCSB_E_OFFLINE) Log("%s: CTBOX is OFFLINE.(ID:%d)", "CTBOX::Load", b.id);
  return rc;
}

// Takes a box out of service; the caller holds the critical section.
void TakeOutOfService(CTBOX& b, const char* fn) {
  g_set->usableLines -= b.usableLines;
  g_set->totalLines -= b.ModelLines();
  BoxClose(b);
  g_set->collect = true;
  Log("%s: Total line num: %d", fn, g_set->usableLines);
}

// ---- the event thread --------------------------------------------------------------

void NotifyEvent(int n) {
  static const char* kFn = "CTBOXS::NotifyEvent";
  for (int i = 0; i < n; ++i) {
    uint8_t rec[kEventSize] = {};
    if (g_drv.geteventinfo(rec) != 1) {
      const uint32_t e = g_drv.getlasterror(0);
      if (e) Log("%s: Failed to bd_geteventinfo().(code:%d, BLE:%08x)", kFn, MapDriverError(e), e);
      return;
    }
    const int dev = I32(rec, 0);
    const uint32_t type = static_cast<uint32_t>(I32(rec, 4));
    CTCH* ch = nullptr;
    CTBOX* box = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lk(g_set->cs);
      for (auto& b : g_set->boxes)
        for (auto& c : b->channels)
          if (c->dev == dev && dev > 0) {
            ch = c.get();
            box = b.get();
          }
    }
    if (!ch) continue;
    if (type == kEvComplete) {
      const uint32_t fc = static_cast<uint32_t>(I32(rec, 16));
      if (fc != kFcHook && fc != kFcPlay && fc != kFcCall && fc != kFcSend) continue;
    }
    if (type == kEvComplete || type == kEvDtmf || type == kEvIdle) {
      if (type == kEvIdle) Log("%s: Detect BDEVTP_CST_IDLE event.(ch:%s)", kFn, ch->name.c_str());
      ch->queue.Push(rec);
      if (ch->event) ch->event->Set();
    } else if (type == kEvIncoming) {
      uint8_t ans[152] = {};
      SetI32(ans, 0, 2);
      g_drv.answer(dev, ans);
    } else if (type == kEvOffline) {
      Log("%s: Detect BDEVTP_CH_OFFLINE event(ch:%s)", kFn, ch->name.c_str());
      std::lock_guard<std::recursive_mutex> lk(g_set->cs);
      if (box->open) TakeOutOfService(*box, kFn);
    }
  }
}

void CheckDeviceStatus() {
  static const char* kFn = "CTBOXS::CheckDeviceStatus";
  std::lock_guard<std::recursive_mutex> lk(g_set->cs);
  for (auto& b : g_set->boxes) {
    if (b->open) {
      for (auto& ch : b->channels) {
        uint8_t st[208] = {};
        if (ch->dev > 0 && g_drv.getstatus(ch->dev, st) != 1 &&
            MapDriverError(g_drv.getlasterror(ch->dev)) == KORCSB_E_OFFLINE) {
          Log("%s: Detect OFFLINE status(ch:%s)", kFn, ch->name.c_str());
          TakeOutOfService(*b, kFn);
          break;
        }
      }
    } else if (!b->terminated && !b->channels.empty()) {
      uint8_t info[512] = {};
      if (g_drv.getserviceinfo(b->id, info) == 1 && I32(info, 4) == 4 && I32(info, 8) == 1) {
        Log("%s: Detect ONLINE status(box:%d)", kFn, b->id);
        if (BoxOpen(*b) == E_OK) {
          g_set->usableLines += b->usableLines;
          g_set->totalLines += b->ModelLines();
          g_set->collect = true;
          Log("%s: Total line num: %d", kFn, g_set->usableLines);
        }
      }
    }
  }
}

void WaitEvents() {
  static const char* kFn = "CTBOXS::WaitEvents";
  Log("%s: start.", kFn);
  std::vector<int> handles;
  int idle = 0;
  bool errorLogged = false;
  while (!g_set->terminated) {
    if (g_set->collect) {
      std::lock_guard<std::recursive_mutex> lk(g_set->cs);
      handles.clear();
      for (auto& b : g_set->boxes)
        for (auto& c : b->channels)
          if (c->dev > 0) handles.push_back(c->dev);
      g_set->collect = false;
    }
    bool events = false;
    if (handles.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      g_set->collect = true;
    } else {
      const int n = g_drv.select(static_cast<int>(handles.size()), handles.data(), 500);
      if (n > 0) {
        NotifyEvent(n);
        events = true;
        errorLogged = false;
      } else if (n < 0) {
        const uint32_t e = g_drv.getlasterror(0);
        if (e == 0x10010002) {
          g_set->collect = true;
        } else {
          if (!errorLogged) Log("%s: Failed to bd_select().(code:%d, BLE:%08x)", kFn, MapDriverError(e), e);
          errorLogged = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      } else {
        errorLogged = false;
      }
    }
    if (!events && ++idle >= 4) {
      idle = 0;
      CheckDeviceStatus();
    }
  }
}

// ---- load --------------------------------------------------------------------------

int BuildList(int openFlag, bool& built) {
  static const char* kFn = "CTBOXS::Load";
  built = false;
  if (!g_set) {
    g_set = std::make_unique<CTBOXS>();
    LoadApiTimeOutVal(g_set->to);
    int next = 1;
    bool waited = false;
    for (int id = 1; id <= 16; ++id) {
      uint8_t info[512] = {};
      if (g_drv.getserviceinfo(id, info) != 1) {
        const uint32_t e = g_drv.getlasterror(0);
        if (e == kDriverNoDevice && g_set->boxes.empty()) {
          // No board manager has listed any device: a machine without a
          // CT box. The next load asks again (the manager may start).
          Log("%s: No CTBOX is known to the voice board driver; the board manager lists none.(BLE:%08x)", kFn, e);
          g_set.reset();
          built = true;
          return E_NOT_FOUND;
        }
        Log("%s: Failed to bd_getserviceinfo(id:%d, code:%d, BLE:%08x)", kFn, id, MapDriverError(e), e);
        built = true;
        return E_UNEXPECTED;
      }
      const int type = I32(info, 0);
      const Model* m = FindModel(type);
      if (!m || m->lines == 0) continue;
      if (!m->supported) {
        Log("%s: CTBOX(%d) is not supported device. This box is ignore.(cardtype:%d)", kFn, id, type);
        next += m->lines;
        continue;
      }
      if (openFlag && !waited && (I32(info, 4) == 1 || I32(info, 8) == 0)) {
        waited = true;
        for (int t = 0; t < g_set->to.onlineTries && (I32(info, 4) == 1 || I32(info, 8) == 0); ++t) {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          g_drv.getserviceinfo(id, info);
        }
      }
      auto b = std::make_unique<CTBOX>();
      b->id = id;
      b->cardType = type;
      b->firstChannel = next;
      b->state = I32(info, 4);
      b->online = I32(info, 8) == 1 ? 1 : 0;
      char ip[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, info + 12, ip, sizeof ip);
      b->ip = ip;
      const int rc = BoxLoad(*b, openFlag);
      if (rc == E_OK) {
        g_set->usableLines += openFlag ? b->usableLines : 0;
      } else if (rc == KORCSB_E_OFFLINE) {
        Log("%s: CTBOX(%d) is OFFLINE.", kFn, id);
      } else {
        built = true;
        return rc;
      }
      g_set->totalLines += m->lines;
      next += m->lines;
      g_set->boxes.push_back(std::move(b));
    }
    built = true;
  }
  if (g_set->boxes.empty()) {
    Log("%s: There is no CTBOX available.", kFn);
    return E_NOT_FOUND;
  }
  return E_OK;
}

}  // namespace

extern "C" {

int KorCsb_MapDriverError(uint32_t code) { return MapDriverError(code); }

int KorCsb_Init(void* log) {
  std::lock_guard<std::mutex> lk(g_initMutex);
  g_log = log;
  if (g_drv.lib) return E_OK;
  std::string why;
  void* h = korv::LoadTrustedLibrary(korv::SystemDir() / kDriverFile, &why);
  if (!h) {
    Log("%s: %s", "KorCsb_Init", why.c_str());
    Log("%s: Failed to load voiceboard.dll.(LE:%d)", "KorCsb_Init", ENOENT);
    return E_BAD_ENV;
  }
  Driver d;
  d.lib = h;
  bool ok = true;
  auto bind = [&](auto& fn, const char* name) {
    void* p = ::dlsym(h, name);
    if (!p) ok = false;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
  bind(d.open, "bd_open");
  bind(d.close, "bd_close");
  bind(d.cancel, "bd_cancel");
  bind(d.select, "bd_select");
  bind(d.geteventinfo, "bd_geteventinfo");
  bind(d.getstatus, "bd_getstatus");
  bind(d.call, "bd_call");
  bind(d.answer, "bd_answer");
  bind(d.hook, "bd_hook");
  bind(d.signaldetectctrl, "bd_signaldetectctrl");
  d.sendsignal = ::dlsym(h, "bd_sendsignal");
  ok = ok && d.sendsignal;
  bind(d.playwav, "bd_playwav");
  bind(d.getlasterror, "bd_getlasterror");
  bind(d.getchinfo, "bd_getchinfo");
  bind(d.getserviceinfo, "bd_getserviceinfo");
  if (!ok) {
    Log("%s: Failed to get function addr of voiceboard.dll.(LE:%d)", "KorCsb_Init", 127);
    ::dlclose(h);
    return E_BAD_ENV;
  }
  g_drv = d;
  return E_OK;
}

int KorCsb_Load(int openFlag, QU_ARY** info) {
  if (info) *info = nullptr;
  std::lock_guard<std::mutex> lk(g_loadMutex);
  if (!g_drv.lib) return E_INVALID_OPERATION;
  const bool first = !g_set;
  bool built = false;
  const int rc = BuildList(openFlag, built);
  if (rc != E_OK) return rc;
  if (info) {
    QU_ARY* a = QU_Ary_Create(sizeof(CTBOX_INFORMATION), 1280);
    if (!a) {
      Log("%s: Failed to Create QU_ARY.", "CTBOXS::Load");
      return E_NOMEMORY;
    }
    for (const auto& b : g_set->boxes) {
      CTBOX_INFORMATION it{};
      it.boxId = b->id;
      it.cardType = b->cardType;
      std::strncpy(it.ipAddress, b->ip.c_str(), sizeof it.ipAddress - 1);
      it.lineNum = b->ModelLines();
      it.online = b->online == 1 ? 1 : 0;
      const int r = QU_Ary_Add(a, &it);
      if (r != E_OK) {
        Log("%s: Failed to add CTBOX_INFORMATION.(QUC:%d=%s)", "CTBOXS::Load", r, QU_GetErrorName(r));
        QU_Ary_Free(a);
        return E_NOMEMORY;
      }
    }
    *info = a;
  }
  if (first && openFlag) {
    if (g_set->threadStarted) return E_INVALID_OPERATION;
    g_set->threadFd = ::eventfd(0, EFD_CLOEXEC);
    try {
      g_set->thread = std::thread([] {
        WaitEvents();
        const uint64_t one = 1;
        if (g_set->threadFd >= 0) (void)!::write(g_set->threadFd, &one, sizeof one);
      });
      g_set->thread.detach();
      g_set->threadStarted = true;
    } catch (const std::system_error&) {
      Log("%s: Failed to begin thread.(QUC:%d=%s, func:WaitEvents())", "CTBOXS::Load", E_NOMEMORY,
          QU_GetErrorName(E_NOMEMORY));
      if (info && *info) {
        QU_Ary_Free(*info);
        *info = nullptr;
      }
      return E_NOMEMORY;
    }
  }
  return E_OK;
}

void KorCsb_Free_CTBOXInforamtion(QU_ARY* info) { QU_Ary_Free(info); }

int KorCsb_GetProductName(int cardType, char* buffer, int size) {
  if (!buffer) return E_NULL_ARGS;
  const Model* m = FindModel(cardType);
  const char* name = m ? m->name : "Unknown";
  if (size < 1 || static_cast<size_t>(size - 1) < std::strlen(name)) return E_BUF_NOT_ENOUGH;
  std::strcpy(buffer, name);
  return E_OK;
}

int KorCsb_GetTotalLineNum(void) {
  if (!g_set) return 0;
  std::lock_guard<std::recursive_mutex> lk(g_set->cs);
  return g_set->usableLines;
}

intptr_t KorCsb_GetEventThread(void) {
  return g_set && g_set->threadStarted && g_set->threadFd >= 0 ? g_set->threadFd : 0;
}

int KorCsb_IsRegMatchCurrentState(void) {
  if (!g_set || g_set->boxes.empty()) return 0;
  for (const auto& b : g_set->boxes)
    if (!b->regMatch) return 0;
  return 1;
}

int KorCsb_BDMgrServiceRun(void) {
  static const char* kGet = "GetBDMgrServiceStatus";
  static const char* kStart = "StartBDMgrService";
  korv::unit::Status s = korv::unit::WaitSettled(kService, 60000);
  if (s.state == korv::unit::State::NotFound) return E_BAD_ENV;
  if (s.state == korv::unit::State::Unknown) {
    Log("%s: Failed to QueryServiceStatus(BDMGRSVC).(LE:%08x)", kGet, static_cast<unsigned>(s.error));
    return E_UNEXPECTED;
  }
  if (s.state == korv::unit::State::Active) return 4;
  Log("KorCsb_BDMgrServiceRun: BDMGRSVC service not executed. StartServce(BDMGRSVC).");
  s = korv::unit::Start(kService, 60000);
  if (s.state == korv::unit::State::Active) {
    Log("%s: StartService(BDMGRSVC) successful.", kStart);
    return E_OK;
  }
  Log("%s: Failed to StartService(BDMGRSVC).(LE:%08x)", kStart, static_cast<unsigned>(s.error));
  return s.state == korv::unit::State::NotFound ? E_BAD_ENV : E_UNEXPECTED;
}

int KorCsb_Call(const char* number, KORCSB_CH** out) {
  static const char* kFn = "KorCsb_Call";
  if (!number || !out) return E_NULL_ARGS;
  *out = nullptr;
  if (!*number || std::strlen(number) > 48) return E_INVALID_ARGS;
  if (!g_set || !g_drv.lib) return E_INVALID_OPERATION;
  const std::string num = number;
  auto* h = new (std::nothrow) KORCSB_CH();
  if (!h) {
    Log("%s: Faild to allocate memroy(KORCSB_CH).(errno:%d)", kFn, ENOMEM);
    return E_NOMEMORY;
  }
  // CTBOXS::Call
  int rc;
  int boxId = 0, chNo = 0;
  if (g_set->terminated) rc = KORCSB_E_TERMINATED;
  else if (KorCsb_GetTotalLineNum() < 1) rc = KORCSB_E_NOLINE;
  else if (g_set->boxes.empty()) rc = KORCSB_E_NOFREELINE;
  else {
    rc = KORCSB_E_NOFREELINE;
    for (auto& bp : g_set->boxes) {
      if (g_set->terminated) {
        rc = KORCSB_E_TERMINATED;
        break;
      }
      CTBOX& b = *bp;
      Log("CTBOXS::Call: TryCall(boxID:%d)", b.id);
      bool online;
      {
        std::lock_guard<std::recursive_mutex> lk(g_set->cs);
        online = b.open;
      }
      if (online) {
        // CTBOX::Call
        int r;
        if (b.terminated) {
          r = KORCSB_E_TERMINATED;
        } else if (!b.sem.TryTake()) {
          r = KORCSB_E_NOFREELINE;
        } else {
          r = KORCSB_E_NOFREELINE;
          bool found = false;
          for (auto it = b.channels.rbegin(); it != b.channels.rend(); ++it) {
            const int c = ChCall(**it, num);
            if (c == E_OK) {
              chNo = (*it)->number;
              found = true;
              r = E_OK;
              break;
            }
            if (c == KORCSB_E_BUSYCHANNEL || c == KORCSB_E_INCALL) continue;
            if (c == KORCSB_E_NOTOPEN) break;
            r = c;
            break;
          }
          if (!found) b.sem.Give();
          if (!found && r == E_OK) r = KORCSB_E_NOFREELINE;
        }
        if (r == E_OK) {
          boxId = b.id;
          rc = E_OK;
          break;
        }
        rc = r;
        if (r == KORCSB_E_NOOTHERBOX || r == KORCSB_E_BUSY) break;
        if (r == KORCSB_E_OFFLINE) {
          std::lock_guard<std::recursive_mutex> lk(g_set->cs);
          if (b.open) TakeOutOfService(b, "CTBOXS::Call");
        }
      } else {
        rc = KORCSB_E_OFFLINE;
      }
    }
  }
  if (rc != E_OK) {
    delete h;
    return rc;
  }
  CTBOX* box = nullptr;
  CTCH* ch = nullptr;
  for (auto& b : g_set->boxes)
    if (b->id == boxId) box = b.get();
  if (!box) {
    Log("%s: Internal error. Failed to GetBox(%d).(code:%d)", kFn, boxId, E_NOT_FOUND);
    delete h;
    return E_INTERNAL_ERROR;
  }
  for (auto& c : box->channels)
    if (c->number == chNo) ch = c.get();
  if (!ch) {
    Log("%s: Internal error. Failed to GetCh(%d).(code:%d, boxID[%d])", kFn, chNo, E_NOT_FOUND, boxId);
    delete h;
    return E_INTERNAL_ERROR;
  }
  std::memcpy(h->mark, "CCH_", 4);
  h->boxId = boxId;
  h->channel = chNo;
  h->box = box;
  h->ch = ch;
  *out = h;
  return E_OK;
}

static int CheckHandle(KORCSB_CH* h, CTCH** ch) {
  if (!h || std::memcmp(h->mark, "CCH_", 4) != 0 || !h->ch || h->channel <= 0) return E_INVALID_ARGS;
  if (!g_set || !g_drv.lib) return E_INVALID_OPERATION;
  *ch = static_cast<CTCH*>(h->ch);
  return E_OK;
}

static int Play(CTCH& ch, const std::string& path, uint8_t* cond, bool* idleOut, EventRecord* completion) {
  static const char* kFn = "CTCH::AsyncPlaywav";
  uint8_t play[288] = {};
  std::memcpy(play, path.data(), std::min<size_t>(path.size(), 259));
  uint8_t zero[160] = {};
  if (g_drv.playwav(ch.dev, play, cond ? cond : zero) != 1) {
    const uint32_t e = g_drv.getlasterror(ch.dev);
    Log("%s: Failed to accpet bd_playwav.(code:%d, BLE:%08x, file:%s)", kFn, MapDriverError(e), e, path.c_str());
    return MapDriverError(e);
  }
  bool idle = false;
  const int rc = WaitAsync(ch, 1, g_set->to.play, completion, &idle);
  if (rc == E_TIMEOUT) {
    Log("%s: Timeout bd_playwav().(timer:%d)", kFn, g_set->to.play);
    g_drv.cancel(ch.dev, 4);
    return E_UNEXPECTED;
  }
  if (rc != E_OK) {
    Log("%s: Failed to wait for async function(bd_playwav).(QUC:%d=%s)", kFn, rc, QU_GetErrorName(rc));
    return E_UNEXPECTED;
  }
  if (idleOut) *idleOut = idle;
  if (I32(completion->data(), 20) == 1) {
    if (idle) {
      Log("%s: Disconnected.", kFn);
      return KORCSB_E_DISCONNECTED;
    }
    return E_OK;
  }
  const uint32_t e = static_cast<uint32_t>(I32(completion->data(), 24));
  Log("%s: Failed to bd_playwav.(code:%d, BLE:%08x, file:%s)", kFn, MapDriverError(e), e, path.c_str());
  return MapDriverError(e);
}

int KorCsb_PlayWav(KORCSB_CH* h, const char* wavPath) {
  CTCH* ch = nullptr;
  if (int rc = CheckHandle(h, &ch); rc != E_OK) return rc;
  const std::string path = wavPath ? wavPath : "";
  if (path.empty() || path.size() > 259) return E_INVALID_ARGS;
  if (ch->dev <= 0 || ch->inUse.load() != 1) return E_INVALID_OPERATION;
  Log("[%s] Playwav(file:%s)...", ch->name.c_str(), path.c_str());
  EventRecord c;
  return Play(*ch, path, nullptr, nullptr, &c);
}

int KorCsb_StoppablePlayWav(KORCSB_CH* h, const char* wavPath, KORCSB_DTMF* req) {
  static const char* kFn = "DTMF::WaitForRecvDtmf";
  CTCH* ch = nullptr;
  if (int rc = CheckHandle(h, &ch); rc != E_OK) return rc;
  if (!req) return E_NULL_ARGS;
  const std::string path = wavPath ? wavPath : "";
  const std::string ends = req->endChars ? req->endChars : "";
  if (path.empty() || path.size() >= 260 || !req->result || (req->count <= 0 && ends.empty()) || ends.size() > 16)
    return E_INVALID_ARGS;
  if (ch->dev <= 0 || ch->inUse.load() != 1) return E_INVALID_OPERATION;
  const size_t cap = req->resultSize > 0 ? static_cast<size_t>(req->resultSize) : 256;
  req->result[0] = '\0';
  req->resultLength = 0;
  Log("[%s] StoppablePlaywav(file:%s)...", ch->name.c_str(), path.c_str());
  ch->digits.Clear();
  ch->queue.Drain();
  uint8_t on[16] = {3};
  if (g_drv.signaldetectctrl(ch->dev, on) != 1) {
    const uint32_t e = g_drv.getlasterror(ch->dev);
    Log("%s: Failed to accpet bd_signaldetectctrl.(code:%d, BLE:%08x, PBDPON)", "CTCH::StoppablePlaywav",
        MapDriverError(e), e);
    return MapDriverError(e);
  }
  uint8_t cond[160] = {};
  cond[0] = static_cast<uint8_t>((ends.empty() ? 0 : 1) | (req->count > 0 ? 2 : 0));
  const uint16_t count = static_cast<uint16_t>(req->count > 0 ? req->count : 0);
  const uint16_t nEnds = static_cast<uint16_t>(ends.size());
  std::memcpy(cond + 8, &count, 2);
  std::memcpy(cond + 10, &nEnds, 2);
  std::memcpy(cond + 16, ends.data(), ends.size());
  EventRecord c;
  bool idle = false;
  int rc = Play(*ch, path, cond, &idle, &c);
  if (rc == E_OK) {
    const int reason = I32(c.data(), 36);
    if (reason == 1) {
      // Played to the end: the digits follow; the time-out runs from the last one.
      for (;;) {
        if (ch->digits.Stop(req->count, ends)) break;
        bool wentIdle = false;
        const int w = WaitAsync(*ch, 2, req->timeout, nullptr, &wentIdle);
        if (w == E_TIMEOUT) {
          Log("%s: Timeout of receive dtmf.", kFn);
          rc = E_TIMEOUT;
          break;
        }
        if (w != E_OK) {
          Log("%s: Failed to wait for receive dtmf.(code:%d)", kFn, w);
          rc = E_UNEXPECTED;
          break;
        }
        if (wentIdle) {
          Log("%s: Disconnected.", kFn);
          rc = KORCSB_E_DISCONNECTED;
          break;
        }
      }
    } else if (reason == 2 || reason == 3) {
      int16_t n = 0;
      std::memcpy(&n, c.data() + 44, 2);
      n = std::clamp<int16_t>(n, 0, 64);
      ch->digits.Set(std::string(reinterpret_cast<const char*>(c.data() + 64), static_cast<size_t>(n)));
    } else {
      Log("%s: Failed to receive dtmf.(code:%d)", "CTCH::StoppablePlaywav", reason);
    }
  }
  uint8_t off[16] = {0xFF};
  if (g_drv.signaldetectctrl(ch->dev, off) != 1) {
    const uint32_t e = g_drv.getlasterror(ch->dev);
    Log("%s: Failed to accpet bd_signaldetectctrl.(code:%d, BLE:%08x, PBDPOFF)", "CTCH::StoppablePlaywav",
        MapDriverError(e), e);
  }
  if (rc == E_OK) {
    std::string d = ch->digits.Get();
    if (d.size() + 1 > cap) d.resize(cap - 1);
    std::memcpy(req->result, d.c_str(), d.size() + 1);
    req->resultLength = static_cast<int32_t>(d.size());
  }
  return rc;
}

int KorCsb_Bye(KORCSB_CH* h) {
  CTCH* ch = nullptr;
  if (int rc = CheckHandle(h, &ch); rc != E_OK) return rc;
  CTBOX* box = static_cast<CTBOX*>(h->box);
  if (ChHangUp(*ch) && box) box->sem.Give();
  std::memset(h, 0xFF, sizeof *h);
  delete h;
  return E_OK;
}

void KorCsb_Term(void) {
  if (!g_set) return;
  for (auto& b : g_set->boxes) {
    b->terminated = true;
    for (auto& ch : b->channels) {
      ch->terminated = true;
      if (ch->dev > 0) g_drv.cancel(ch->dev, -1);
      ChHangUp(*ch);
    }
  }
  g_set->terminated = true;
}

}  // extern "C"

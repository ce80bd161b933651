// The start pattern of the workers and the helpers they share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/codecreplace.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "linedaemon/daemon.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "strcipher.h"
#include "svcctllib.h"

namespace korv::linedaemon {

namespace {

// Workers still carrying out a block: a daemon whose service went away
// lets them finish (their answers go on record) before it ends.
std::mutex g_flightLock;
std::condition_variable g_flightDone;
int g_inFlight = 0;

void FlightEnded() {
  std::lock_guard<std::mutex> hold(g_flightLock);
  if (--g_inFlight == 0) g_flightDone.notify_all();
}

bool PipeGone(int code) { return code == EPIPE || code == ENOTCONN || code == ECONNRESET; }

// Threads whose worker has returned wait here for the next block, so that
// a block does not pay a thread's start (nor what a thread sets up and
// writes back at its end, its registry reads). More than kIdleKept idle
// threads, or one idle for kIdleFor, end.
struct Pool {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::pair<WorkerBody, KorvMrb*>> handed;  // not yet taken by a waiting thread
  int waiting = 0;                                     // threads waiting for a block
};
constexpr int kIdleKept = 32;
constexpr auto kIdleFor = std::chrono::seconds(60);

Pool& P() {
  static auto* pool = new Pool;
  return *pool;
}

// A thread's life: its first block, then each block handed to it.
void WorkerThread(WorkerBody body, KorvMrb* raw) {
  Pool& p = P();
  for (;;) {
    body(MrbPtr(raw));
    FlightEnded();
    std::unique_lock<std::mutex> hold(p.lock);
    if (p.waiting >= kIdleKept) return;
    ++p.waiting;
    const bool got = p.ready.wait_for(hold, kIdleFor, [&] { return !p.handed.empty(); });
    --p.waiting;
    if (!got) return;
    std::tie(body, raw) = p.handed.front();
    p.handed.pop_front();
  }
}

// Hands the block to a waiting thread; false when none waits for it.
bool HandToWaiting(WorkerBody body, KorvMrb* raw) {
  Pool& p = P();
  {
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.waiting <= static_cast<int>(p.handed.size())) return false;
    p.handed.emplace_back(body, raw);
  }
  p.ready.notify_one();
  return true;
}

}  // namespace

namespace {
std::atomic<bool> g_abandoning{false};
}  // namespace

void StartAbandoning() {
  if (g_abandoning.exchange(true)) return;
  Log("%s:the service is gone: no mail ends its data any more; %d blocks in hand get %u ms.", "StartAbandoning",
      WorkersInFlight(), kAbandonGraceMs);
}

bool Abandoning() { return g_abandoning.load(std::memory_order_relaxed); }

bool WrapperRuns() {
  const char* v = std::getenv(KORV_SERVICE_WRAPPER_PID_ENV);
  if (!v || !*v) return true;  // started by hand: nobody else to wait for
  char* end = nullptr;
  const long pid = std::strtol(v, &end, 10);
  if (!end || *end != '\0' || pid <= 1) return true;
  // Killed, it is a zombie until its supervisor reaps it: dead all the same.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return true;
  const char state = text[paren + 2];
  return state != 'Z' && state != 'X';
}

int WorkersInFlight() {
  std::lock_guard<std::mutex> hold(g_flightLock);
  return g_inFlight;
}

bool WaitWorkersDone(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(g_flightLock);
  return g_flightDone.wait_for(hold, std::chrono::milliseconds(timeoutMs), [] { return g_inFlight == 0; });
}

int StartWorker(const char* starter, const char* threadName, WorkerBody body, bool inlineWithLine) {
  LdState& d = Dm();
  MrbPtr copy;
  try {
    copy = std::make_unique<KorvMrb>(d.dm_mrb);
  } catch (const std::bad_alloc&) {
    Log("%s: malloc(mrb) error. errno=%d", starter, ENOMEM);
    FatalError("malloc", 10, 0);
  }
  if (inlineWithLine && d.dm_portno != 0) {
    // Counted as any worker: an orderly stop lets it record its answer.
    {
      std::lock_guard<std::mutex> hold(g_flightLock);
      ++g_inFlight;
    }
    body(std::move(copy));
    FlightEnded();
    return 0;
  }
  for (;;) {
    KorvMrb* raw = copy.release();
    {
      std::lock_guard<std::mutex> hold(g_flightLock);
      ++g_inFlight;
    }
    if (HandToWaiting(body, raw)) {
      Log("%s: %s on a waiting thread.", starter, threadName);
      return 0;
    }
    try {
      std::thread t([body, raw] { WorkerThread(body, raw); });
      Log("%s: _beginthreadex(%s) ThreadID=[%d]", starter, threadName,
          static_cast<int>(std::hash<std::thread::id>{}(t.get_id()) & 0x7fffffff));
      t.detach();
      return 0;
    } catch (const std::system_error& e) {
      FlightEnded();
      copy.reset(raw);  // not handed over
      if (e.code() == std::errc::resource_unavailable_try_again) {
        SleepMs(1000);
        continue;
      }
      Log("%s: _beginthread(%s) error. errno=%d", starter, threadName, e.code().value());
      FatalError("beginthread", 89, 0);
    }
  }
}

void WriteWorkerResult(const KorvMrb& m, const char* fn) {
  LdState& d = Dm();
  const int w = WriteMrb(m);
  if (w != KORV_MRB_SIZE) {
    const int code = KORGetIOErrorCode(d.dm_mifd);
    Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), code);
    // The service is gone: the answer is on record for the next one, and
    // the main loop ends the daemon once the other workers are done.
    if (PipeGone(code)) return;
    FatalError("write", 22, w);
  }
}

std::string MrbStr(const char* field, size_t size) { return ::korv::records::ArrayText(field, size); }

std::string GroupIdOf(const KorvMrb& m) { return MRB_STR(m.mrb_groupid); }
std::string NetIdOf(const KorvMrb& m) { return MRB_STR(m.mrb_netid); }

LetterTransContext ContextOf(const KorvMrb& m, const char* separator) {
  LetterTransContext ctx;
  ctx.id = m.mrb_id;
  ctx.time = m.mrb_nstktime;
  ctx.nstkid = m.mrb_nstkid;
  ctx.separator = separator;
  if (m.mrb_addinfo) ctx.SetContents(m.mrb_notifyinfo);
  ctx.groupId = GroupIdOf(m);
  return ctx;
}

std::string TimeOf(const KorvMrb& m) {
  const time_t when = m.mrb_nstktime;
  struct tm tm {};
  localtime_r(&when, &tm);
  return Fmt("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string NetworkDat() { return InstFile("service/lib/Network/network.dat"); }

std::string NetworkDatPassword() {
  const std::string stored = korv::profile::GetString(NetworkDat(), "Common", "Password", "", 101).text;
  std::string plain;
  if (stored.empty() || korv::strcipher::Decode(stored, plain) != 0) return {};
  return plain.substr(0, 48);
}

std::string CustomFile(const std::string& name) {
  const std::string file = IniString("ROOT\\Setting\\CustomFile\\" + name, "CustomFileName", "", 520);
  if (file.empty()) return {};
  return InstFile(file);
}

std::string MakeTempFile(const std::string& prefix, const std::string& ext) {
  std::string path = korv::path::Join(TempFolder(), prefix + "XXXXXX" + ext);
  const int fd = ::mkstemps(path.data(), static_cast<int>(ext.size()));
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

FILE* OpenNoFollow(const std::string& path) {
  const std::string mapped = path.find('\\') != std::string::npos ? korv::path::MapWindowsPath(path) : path;
  const int fd = ::open(mapped.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return nullptr;
  }
  FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines, size_t maxLine) {
  FILE* f = OpenNoFollow(path);
  if (!f) return false;
  lines.clear();
  std::string bytes;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) {
    errno = EIO;
    return false;
  }
  // A file written on Linux is UTF-8, one of the product's own CP932.
  const std::string text = korv::codec::TextFileToUtf8(bytes);
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines are bounded in stored (CP932) bytes; UTF-8 never takes fewer.
    if (line.size() > maxLine) line = korv::codec::HeadForCp932(line, maxLine);
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return true;
}

std::vector<std::string> SplitPlus(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t plus = list.find('+', start);
    if (plus == std::string::npos) plus = list.size();
    if (plus > start) out.push_back(list.substr(start, plus - start));
    start = plus + 1;
  }
  return out;
}

}  // namespace korv::linedaemon

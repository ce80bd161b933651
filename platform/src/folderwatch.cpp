// Folder change notification over inotify (see korv/folderwatch.h).
//
// inotify instances are few per user (128 by default), so every watch of a
// process shares one instance: a reader thread, started with the first
// watch, takes the kernel's events and signals each watch through an
// eventfd of its own.

#include "korv/folderwatch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <string>
#include <vector>

#include "korv/process.h"

namespace korv {

namespace {
std::atomic<bool> g_forcePolling{false};
constexpr uint32_t kNameEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
// A file's own identity: unlinked (a link count change), renamed, replaced.
constexpr uint32_t kFileEvents = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
}  // namespace

// What the process's reader of the kernel's events tells of one watch.
struct WatchListener {
  virtual ~WatchListener() = default;
  // One event of a watch descriptor of the listener's (IN_Q_OVERFLOW with
  // -1: events were lost).
  virtual void Event(int wd, uint32_t mask) = 0;
};

struct FolderWatch::Shared : WatchListener {
  int efd = -1;
  int wd = -1;
  // Without an inotify watch (the user's instances or watches used up) the
  // folder's modification time is compared at every look instead.
  bool polling = false;
  std::filesystem::path folder;
  struct timespec mtime {};
  std::atomic<uint64_t> pending{0};
  std::atomic<bool> gone{false};
  void Signal() {
    pending.fetch_add(1);
    uint64_t one = 1;
    (void)!::write(efd, &one, sizeof one);
  }
  void Event(int, uint32_t mask) override {
    if (mask & IN_Q_OVERFLOW) {
      Signal();  // the caller rescans
    } else if (mask & (kSelfEvents | IN_IGNORED)) {
      // the folder went away: one last signal, then never again
      if (!gone.exchange(true)) Signal();
    } else if ((mask & kNameEvents) && !gone.load()) {
      Signal();
    }
  }
};

struct FileWatch::Shared : WatchListener {
  std::atomic<bool> changed{false};
  std::atomic<int> fileWd{-1}, folderWd{-1};
  pid_t pid = 0;
  const std::atomic<bool>* hubAlive = nullptr;
  void Event(int wd, uint32_t mask) override {
    // The folder's descriptor may carry other watches' events (names made
    // in the folder): only its own move or removal counts.
    const uint32_t mine = IN_Q_OVERFLOW | IN_IGNORED | (wd == fileWd ? kFileEvents : kSelfEvents);
    if (mask & mine) changed.store(true, std::memory_order_release);
  }
};

namespace {

class Hub {
 public:
  // The process's hub (a new one after a fork: the reader thread is not in the child).
  static Hub& Get() {
    static std::mutex mu;
    static Hub* hub = nullptr;
    std::lock_guard lk(mu);
    if (hub == nullptr || hub->pid_ != ::getpid()) hub = new Hub();  // lives as long as the process
    return *hub;
  }

  // The watch descriptor, or -errno. Watches of one file or folder share a
  // descriptor, so each adds its events to the others' (IN_MASK_ADD) and
  // every listener takes the events it asked for.
  int Add(const char* path, uint32_t mask, const std::shared_ptr<WatchListener>& w) {
    std::lock_guard lk(mu_);
    if (fd_ < 0) fd_ = ::inotify_init1(IN_CLOEXEC);  // the user's instances may have freed up
    if (fd_ < 0) return -errno;
    int wd = ::inotify_add_watch(fd_, path, mask | IN_MASK_ADD);
    if (wd < 0) return -errno;
    byWd_[wd].push_back(w);
    if (!reader_.joinable()) {
      // The reader takes no signal: a program that waits for its signals
      // in a thread of its own (sigwait) must get them there, whenever the
      // reader was started.
      sigset_t all, old;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &old);
      reader_ = std::thread([this] { Read(); });
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    return wd;
  }

  void Remove(int wd, const WatchListener* w) {
    std::lock_guard lk(mu_);
    auto it = byWd_.find(wd);
    if (it == byWd_.end()) return;
    auto& list = it->second;
    for (auto i = list.begin(); i != list.end(); ++i) {
      if (i->get() == w) {
        list.erase(i);
        break;
      }
    }
    if (list.empty()) {
      byWd_.erase(it);
      ::inotify_rm_watch(fd_, wd);
    }
  }

  pid_t Pid() const { return pid_; }
  // False once the reader has stopped: no event comes any more.
  const std::atomic<bool>& Alive() const { return alive_; }

 private:
  Hub() : pid_(::getpid()) { fd_ = ::inotify_init1(IN_CLOEXEC); }

  void Read() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        alive_.store(false);
        return;
      }
      std::lock_guard lk(mu_);
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) {
          for (auto& [wd, list] : byWd_)
            for (auto& w : list) w->Event(-1, IN_Q_OVERFLOW);
          continue;
        }
        auto it = byWd_.find(ev->wd);
        if (it == byWd_.end()) continue;
        for (auto& w : it->second) w->Event(ev->wd, ev->mask);
        if (ev->mask & IN_IGNORED) byWd_.erase(it);
      }
    }
  }

  pid_t pid_;
  int fd_ = -1;
  std::atomic<bool> alive_{true};
  std::mutex mu_;
  std::unordered_map<int, std::vector<std::shared_ptr<WatchListener>>> byWd_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<FolderWatch> FolderWatch::Create(const std::filesystem::path& folder, int* error) {
  auto fail = [&](int e) -> std::unique_ptr<FolderWatch> {
    if (error != nullptr) *error = e;
    return nullptr;
  };
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  auto shared = std::make_shared<Shared>();
  shared->folder = folder;
  shared->mtime = st.st_mtim;
  shared->efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->efd < 0) return fail(errno);
  int wd = g_forcePolling.load() ? -EMFILE : Hub::Get().Add(folder.c_str(), kNameEvents | kSelfEvents | IN_ONLYDIR, shared);
  if (wd == -EMFILE || wd == -ENOSPC || wd == -ENFILE) {
    shared->polling = true;
  } else if (wd < 0) {
    ::close(shared->efd);
    return fail(-wd);
  }
  shared->wd = wd;
  std::unique_ptr<FolderWatch> w(new FolderWatch());
  w->folder_ = folder;
  w->shared_ = std::move(shared);
  if (error != nullptr) *error = 0;
  return w;
}

FolderWatch::~FolderWatch() {
  if (!shared_) return;
  if (!shared_->polling) Hub::Get().Remove(shared_->wd, shared_.get());
  ::close(shared_->efd);
}

// -1 while polling: WaitAny then looks again every few milliseconds.
int FolderWatch::PollFd() const { return shared_ && !shared_->polling ? shared_->efd : -1; }

bool FolderWatch::FolderGone() const { return shared_ && shared_->gone.load(); }

bool FolderWatch::Rearm() { return shared_ && !shared_->gone.load(); }

WaitResult FolderWatch::TryAcquire() {
  if (!shared_) return WaitResult::Failed;
  if (shared_->polling) {
    struct stat st {};
    if (::stat(shared_->folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return shared_->gone.exchange(true) ? WaitResult::Timeout : WaitResult::Signaled;
    }
    if (st.st_mtim.tv_sec == shared_->mtime.tv_sec && st.st_mtim.tv_nsec == shared_->mtime.tv_nsec)
      return WaitResult::Timeout;
    shared_->mtime = st.st_mtim;
    return shared_->gone.load() ? WaitResult::Timeout : WaitResult::Signaled;
  }
  uint64_t v;
  while (::read(shared_->efd, &v, sizeof v) > 0) {
  }
  if (shared_->pending.exchange(0) == 0) return WaitResult::Timeout;
  return WaitResult::Signaled;
}

std::unique_ptr<FileWatch> FileWatch::Create(int fd, const std::filesystem::path& folder, int* error) {
  auto fail = [&](int e) -> std::unique_ptr<FileWatch> {
    if (error != nullptr) *error = e;
    return nullptr;
  };
  if (g_forcePolling.load()) return fail(EMFILE);
  auto shared = std::make_shared<Shared>();
  Hub& hub = Hub::Get();
  // The file open at the descriptor, whatever its name leads to now.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int fileWd = hub.Add(self.c_str(), kFileEvents, shared);
  if (fileWd < 0) return fail(-fileWd);
  shared->fileWd = fileWd;
  const int folderWd = hub.Add(folder.c_str(), kSelfEvents | IN_ONLYDIR, shared);
  if (folderWd < 0) {
    hub.Remove(fileWd, shared.get());
    return fail(-folderWd);
  }
  shared->folderWd = folderWd;
  shared->pid = hub.Pid();
  shared->hubAlive = &hub.Alive();
  std::unique_ptr<FileWatch> w(new FileWatch());
  w->shared_ = std::move(shared);
  if (error != nullptr) *error = 0;
  return w;
}

FileWatch::~FileWatch() {
  // A forked child's watches are the parent's hub's: nothing of ours to remove.
  if (!shared_ || shared_->pid != OwnPid()) return;
  Hub& hub = Hub::Get();
  hub.Remove(shared_->fileWd, shared_.get());
  hub.Remove(shared_->folderWd, shared_.get());
}

bool FileWatch::Changed() const { return shared_->changed.load(std::memory_order_acquire); }

void FileWatch::Clear() { shared_->changed.store(false, std::memory_order_release); }

bool FileWatch::Live() const { return shared_->pid == OwnPid() && shared_->hubAlive->load(std::memory_order_relaxed); }

namespace detail {
void SetFolderWatchPolling(bool polling) { g_forcePolling.store(polling); }
}  // namespace detail

}  // namespace korv

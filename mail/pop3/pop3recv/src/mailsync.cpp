#include "pop3recv/mailsync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korv::pop3recv {

namespace {

// One sync of the file system costs about what one file's sync does (each
// file's write-out was started when it was closed); the folder holds the names.
int SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = ::syncfs(fd) == 0 && ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

}  // namespace

MailSyncer::MailSyncer(std::string folder) : folder_(std::move(folder)) {}

MailSyncer::~MailSyncer() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    end_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t MailSyncer::Start() {
  std::unique_lock<std::mutex> lk(mu_);
  const uint64_t ticket = ++asked_;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread: this caller syncs.
      lk.unlock();
      const int e = SyncFolder(folder_);
      lk.lock();
      if (e != 0 && failure_ == 0) failure_ = e;
      if (finished_ < ticket) finished_ = ticket;
      cv_.notify_all();
      return ticket;
    }
  }
  cv_.notify_all();
  return ticket;
}

void MailSyncer::Run() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return end_ || asked_ > finished_; });
    if (asked_ == finished_) return;  // ended, nothing asked
    const uint64_t target = asked_;
    lk.unlock();
    const int e = SyncFolder(folder_);
    lk.lock();
    if (e != 0 && failure_ == 0) failure_ = e;
    finished_ = target;
    cv_.notify_all();
  }
}

bool MailSyncer::Done(uint64_t ticket) {
  std::lock_guard<std::mutex> lk(mu_);
  return finished_ >= ticket;
}

bool MailSyncer::Wait(uint64_t ticket) {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return finished_ >= ticket; });
  errno = failure_;
  return failure_ == 0;
}

}  // namespace korv::pop3recv

#include "korv/filemode.h"
#include "korvpowermon/statusfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "korvrecords/monstatus.h"

namespace korv::powermon {

StatusRecord MakeStatusRecord(int group, const StatusFacts& f) {
  StatusRecord r{};
  r.group = static_cast<uint16_t>(group);
  r.index = static_cast<uint16_t>(f.index);
  r.state = f.state == 1   ? KORV_POWERSTATE_RUNNING
            : f.state == 2 ? KORV_POWERSTATE_STOPPED
            : f.state == 3 ? KORV_POWERSTATE_UNRESOLVED
                           : KORV_POWERSTATE_UNKNOWN;
  r.value = f.measuring ? static_cast<uint8_t>(f.value & 0xFF) : 0xFF;
  r.actionOk = f.powerControl ? (f.actionFailed ? 0 : 1) : 0;
  r.changeTime = f.changeTime;
  r.actionTime = f.powerControl ? f.actionTime : 0;
  return r;
}

StatusFile::~StatusFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool StatusFile::Open(const std::string& folder, int group) {
  if (fd_ >= 0) return true;
  char name[32];
  std::snprintf(name, sizeof name, "PowerMon%04d.dat", group);
  path_ = folder + "/" + name;
  fd_ = korv::files::OpenOrCreate(path_, korv::files::Kind::File, O_RDWR | O_TRUNC);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  group_ = group;
  return true;
}

bool StatusFile::UpdateStatusRec(const StatusFacts& f, int lockRetryMs) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  const StatusRecord rec = MakeStatusRecord(group_, f);
  const off_t at = static_cast<off_t>(f.index) * static_cast<off_t>(sizeof rec);
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = at;
  lk.l_len = sizeof rec;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockRetryMs);
  while (::fcntl(fd_, F_OFD_SETLK, &lk) != 0) {
    if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= until) {
      error_ = errno;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  bool ok = ::pwrite(fd_, &rec, sizeof rec, at) == static_cast<ssize_t>(sizeof rec);
  if (!ok) error_ = errno ? errno : EIO;
  lk.l_type = F_UNLCK;
  ::fcntl(fd_, F_OFD_SETLK, &lk);
  return ok;
}

}  // namespace korv::powermon

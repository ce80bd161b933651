#include "korv/filemode.h"
#include "msgtools/peeksched.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include "kobjlib.h"
#include "korv/path.h"
#include "korvmail/boxes.h"
#include "korvmail/msgfile.h"
#include "logcore.h"
#include "svcctllib.h"

namespace korv::msgpeek {

namespace fs = std::filesystem;

namespace {

constexpr size_t kHead = 24;
constexpr size_t kRecord = 316;
constexpr size_t kNameBytes = 260;

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool IsProductServiceRunning(uint32_t& error) {
  error = 0;
  KorvServiceStatus st{};
  uint32_t e = 0;
  if (!KorvGetSrvcStatus(&st, &e)) {
    error = e ? e : 1;
    return false;
  }
  return st.dwCurrentState != KORV_SERVICE_STOPPED;
}

bool DeletableWhileRunning(const std::string& k) {
  return strcasecmp(k.c_str(), "SendOutBox") == 0 || strcasecmp(k.c_str(), "InBox") == 0 ||
         strcasecmp(k.c_str(), "TrashBox") == 0;
}

bool DeleteMessageFile(const std::string& folder, const std::string& name) {
  if (!path::IsSafeFileName(name)) return false;
  return path::UnlinkBeneath(folder, name) == 0;
}

bool WriteViewerLog(const std::string& line) {
  auto m = kobj::CreateMutex("Korvane MsgPeek DialogBoxyMutex");
  if (!m) return false;
  kobj::MutexLock lock(m.get());
  if (!lock.Locked()) return false;
  KorvLogHandle h = LogOpen("System", "MPKboxym.log");
  if (!h) return false;
  LogPrintf(h, "%s", line.substr(0, 1024).c_str());
  LogClose(h);
  return true;
}

bool CleanUpSendWaitData() { return DeleteMessagesAndCleanUp({}, {}); }

bool DeleteMessagesAndCleanUp(const std::string& folder, const std::vector<std::string>& names) {
  auto m = kobj::CreateMutex(kSendWaitMutex);
  if (!m) {
    WriteViewerLog("エラーコードは[" + std::to_string(KorvGetLastError()) + "]。Mutexの生成に失敗しました。");
    for (const std::string& n : names) DeleteMessageFile(folder, n);
    return false;
  }
  kobj::MutexLock lock(m.get());
  if (!lock.Locked()) {
    WriteViewerLog("エラーはWAIT_FAILEDを返しました[ffffffff]。");
    for (const std::string& n : names) DeleteMessageFile(folder, n);
    return false;
  }
  // Inside the agent's scan a waiting file that vanishes between its listing
  // and its reading is taken for a broken mail and a note of it is trashed.
  for (const std::string& n : names) DeleteMessageFile(folder, n);
  return RewriteSendWaitData();
}

std::string KeepWaitingRecords(std::string_view data, const std::vector<std::string>& names,
                               std::vector<size_t>* dropped) {
  if (data.size() < kHead) return std::string(data);
  const size_t n = (data.size() - kHead) / kRecord;
  std::vector<bool> keep(n, false), valid(n, false);
  std::vector<std::string> recNames(n);
  for (size_t r = 0; r < n; ++r) {
    const char* p = data.data() + kHead + r * kRecord;
    const void* z = std::memchr(p, '\0', kNameBytes);
    if (!z) {
      // No terminated name: nothing to compare, the record cannot stay.
      if (dropped) dropped->push_back(r);
      continue;
    }
    recNames[r].assign(p, static_cast<const char*>(z));
    valid[r] = true;
  }
  for (const std::string& name : names) {
    for (size_t r = 0; r < n; ++r) {
      if (valid[r] && !keep[r] && strcasecmp(recNames[r].c_str(), name.c_str()) == 0) {
        keep[r] = true;
        break;
      }
    }
  }
  std::string out(data.substr(0, kHead));
  for (size_t r = 0; r < n; ++r)
    if (keep[r]) out.append(data.substr(kHead + r * kRecord, kRecord));
  return out;
}

bool RewriteSendWaitData() {
  auto root = mail::MsgBoxPath();
  if (!root) {
    WriteViewerLog("error[2]－レジストリキーオープンに失敗しました");
    return false;
  }
  auto waiting = mail::BoxFolder("OutWaiting");
  if (!waiting) {
    WriteViewerLog("error[2]－レジストリキーオープンに失敗しました");
    return false;
  }
  const std::string sched = path::Join(*root, "schedule.dat");
  const std::string tmp = path::Join(*root, "schedule.tmp");
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(*waiting, ec), end;
  if (!ec) {
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string n = it->path().filename().string();
      if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".txt") == 0 && !it->is_directory(ec))
        names.push_back(n);
    }
  }
  if (ec) {
    WriteViewerLog("エラーコード[" + std::to_string(ec.value()) + "]－FindNextFileでエラー");
    return false;
  }
  if (names.empty()) {
    WriteViewerLog("コード[2]－送信待機箱のファイルが見つかりません");
    if (fs::exists(sched, ec) && fs::remove(sched, ec)) WriteViewerLog("schedule.datを削除しました。");
    return false;
  }
  auto data = mail::ReadWholeFile(sched);
  if (!data) {
    WriteViewerLog(sched + "のファイルをオープンできませんでした。");
    return false;
  }
  if (data->size() < kHead) return true;
  std::vector<size_t> dropped;
  const std::string out = KeepWaitingRecords(*data, names, &dropped);
  for (size_t r : dropped)
    WriteViewerLog("record " + std::to_string(r) + " of schedule.dat has no file name; dropped");
  const int fd = korv::files::OpenOrCreate(tmp.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    WriteViewerLog("tmpファイルを作成できませんでした");
    return false;
  }
  const bool ok = WriteAll(fd, out) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), sched.c_str()) != 0) {
    WriteViewerLog("エラーコード[" + std::to_string(errno) + "]－shedule.dat書き換え中のエラー");
    ::unlink(tmp.c_str());
    return false;
  }
  WriteViewerLog("Rewrite completed.");
  return true;
}

}  // namespace korv::msgpeek

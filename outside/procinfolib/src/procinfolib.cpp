#include "procinfolib.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace procinfo {
namespace {

std::mutex g_logLock;
LogCallback g_log;

void LogLine(const std::string& text) {
  std::lock_guard lock(g_logLock);
  if (g_log) g_log(text);
}

std::string BaseName(std::string path) {
  const auto slash = path.rfind('/');
  if (slash != std::string::npos) path.erase(0, slash + 1);
  return path;
}

// Small /proc files in one read; empty on any error.
std::string ReadSmall(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > 65536) break;
  }
  ::close(fd);
  return out;
}

// A /proc link's target without the mark of a removed file; empty when unreadable.
std::string ReadLink(const std::string& path) {
  char link[4096];
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
  if (n <= 0) return {};
  std::string target(link, static_cast<size_t>(n));
  static const std::string kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    target.resize(target.size() - kDeleted.size());
  return target;
}

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

}  // namespace

void SetLogCallback(LogCallback callback) {
  std::lock_guard lock(g_logLock);
  g_log = std::move(callback);
}

bool ReadProcess(const std::string& procRoot, uint32_t pid, ProcessData& out) {
  const std::string dir = procRoot + "/" + std::to_string(pid);
  const std::string stat = ReadSmall(dir + "/stat");
  // "pid (comm) state ppid ..." where comm may hold blanks and parentheses.
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  const std::string comm = stat.substr(open + 1, close - open - 1);
  std::vector<std::string> fields;  // from field 3 (state) on
  size_t at = close + 2;
  while (at < stat.size() && fields.size() < 20) {
    const auto end = stat.find(' ', at);
    fields.push_back(stat.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (fields.size() < 20) return false;
  // An ended process that waits for its parent to collect it runs no more.
  if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return false;
  const unsigned long flags = std::strtoul(fields[6].c_str(), nullptr, 10);  // field 9
  if (flags & kKernelThreadFlag) return false;
  out.pid = pid;
  out.startTime = std::strtoull(fields[19].c_str(), nullptr, 10);  // field 22

  const std::string cmdline = ReadSmall(dir + "/cmdline");
  const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  out.invokedPath = argv0;
  if (!argv0.empty() && argv0[0] != '/' && argv0.find('/') != std::string::npos) {
    const std::string cwd = ReadLink(dir + "/cwd");
    out.invokedPath = cwd.empty() ? std::string() : cwd + "/" + argv0;
  }
  const std::string exe = ReadLink(dir + "/exe");
  if (!exe.empty()) {
    out.exePath = exe;
    out.name = BaseName(exe);
    return true;
  }
  out.name = argv0.empty() ? comm : BaseName(argv0);
  if (out.name.empty()) out.name = comm;
  return true;
}

std::vector<ProcessData> GetProcessDataList(const std::string& procRoot) {
  std::vector<ProcessData> list;
  DIR* dir = ::opendir(procRoot.c_str());
  if (!dir) {
    const int err = errno;
    LogLine("GetProcessDataList: cannot read " + procRoot + ": " + std::strerror(err));
    errno = err;
    return list;
  }
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid == 0) continue;
    ProcessData data;
    if (ReadProcess(procRoot, static_cast<uint32_t>(pid), data)) list.push_back(std::move(data));
  }
  ::closedir(dir);
  std::sort(list.begin(), list.end(), [](const ProcessData& a, const ProcessData& b) { return a.pid < b.pid; });
  if (list.empty()) errno = ESRCH;
  return list;
}

}  // namespace procinfo

static_assert(offsetof(KorvProcessRecord, pid) == 4);
static_assert(offsetof(KorvProcessRecord, name) == 8);
static_assert(offsetof(KorvProcessRecord, next) == 548);
static_assert(sizeof(KorvProcessRecord) == 552);

extern "C" KorvProcessRecord* GetProcessDataList(void) {
  const auto list = procinfo::GetProcessDataList();
  if (list.empty()) return nullptr;
  auto* block = static_cast<KorvProcessRecord*>(std::calloc(list.size(), sizeof(KorvProcessRecord)));
  if (!block) {
    errno = ENOMEM;
    return nullptr;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    KorvProcessRecord& r = block[i];
    r.size = sizeof(KorvProcessRecord);
    r.pid = list[i].pid;
    const size_t n = std::min(list[i].name.size(), sizeof r.name - 1);
    std::memcpy(r.name, list[i].name.data(), n);
    r.next = i + 1 < list.size() ? static_cast<uint32_t>((i + 1) * sizeof(KorvProcessRecord)) : 0;
  }
  return block;
}

extern "C" void FreeAllProcessData(KorvProcessRecord* first) { std::free(first); }

extern "C" const KorvProcessRecord* NextProcessData(const KorvProcessRecord* first, const KorvProcessRecord* rec) {
  if (!first || !rec || rec->next == 0) return nullptr;
  return reinterpret_cast<const KorvProcessRecord*>(reinterpret_cast<const char*>(first) + rec->next);
}

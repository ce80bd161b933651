#include "sharedword.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "korv/filemode.h"
#include "korv/sysroot.h"

namespace korv::detail {

const SharedWord& SharedWordOf(const std::string& root, const std::string& name) {
  static std::mutex mu;
  static auto* maps = new std::map<std::pair<std::string, std::string>, SharedWord>;
  static const SharedWord none;
  if (root.empty()) return none;
  std::lock_guard<std::mutex> g(mu);
  SharedWord& w = (*maps)[{root, name}];
  if (!w.tried) {
    w.tried = true;
    const std::string path = root + "/" + name;
    // Made by the rule of modes: the service account and every member write it.
    int fd = files::OpenOrCreate(path, files::Kind::File, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    bool writable = fd >= 0;
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      // A forked child keeps the mapping: it is the same file.
      if (writable && st.st_size < 4096) {
        if (::ftruncate(fd, 4096) == 0) st.st_size = 4096;
      }
      if (st.st_size >= 4096) {
        void* m = ::mmap(nullptr, 4096, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
          w.word = static_cast<uint64_t*>(m);
          w.writable = writable;
        }
      }
    }
    if (fd >= 0) ::close(fd);
  }
  return w;  // entries of the map are never removed
}

uint64_t Load(const SharedWord& w) {
  return w.word ? std::atomic_ref<uint64_t>(*w.word).load(std::memory_order_acquire) : 0;
}

void Raise(const SharedWord& w) {
  if (w.word && w.writable) std::atomic_ref<uint64_t>(*w.word).fetch_add(1, std::memory_order_acq_rel);
}

std::string CurrentRoot() {
  // SysRoot() builds (and splits) a path at every call; it follows the
  // environment variable alone, so its text is kept while that stays.
  thread_local std::string env, root;
  thread_local bool known = false;
  const char* v = std::getenv("KORVANE_SYSROOT");
  const std::string_view now = v != nullptr ? v : "";
  if (known && now == env) return root;
  try {
    root = SysRoot().string();
  } catch (...) {
    root.clear();
  }
  env.assign(now);
  known = true;
  return root;
}

}  // namespace korv::detail

#include "korv/hugetext.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "korv/filemode.h"
#include "korv/sysroot.h"

// The ELF header of the program, where its first segment is mapped.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace {

constexpr uintptr_t kHuge = uintptr_t{2} << 20;
#ifdef MADV_COLLAPSE
constexpr int kMadvCollapse = MADV_COLLAPSE;
#else
constexpr int kMadvCollapse = 25;  // Linux 6.1; the build's headers may be older
#endif

// The page map's scan (Linux 6.7), as the kernel defines it; the build's
// headers may predate it.
struct PageRegion {
  uint64_t start, end, categories;
};
struct PmScanArg {
  uint64_t size, flags, start, end, walkEnd, vec, vecLen, maxPages, categoryInverted, categoryMask, categoryAnyofMask,
      returnMask;
};
constexpr unsigned long kPagemapScan = _IOWR('f', 16, PmScanArg);
constexpr uint64_t kPageIsHuge = uint64_t{1} << 6;

korv::HugeText g_atStart = korv::HugeText::NotLaidOut;

// The whole 2 MB pieces of the code segment, when the program was laid out
// for them (segment on 2 MB in memory and in the file); else empty.
struct Range {
  uintptr_t start = 0, end = 0;
};
Range CodeRange() {
  const auto base = reinterpret_cast<uintptr_t>(&__ehdr_start);
  if (std::memcmp(__ehdr_start.e_ident, ELFMAG, SELFMAG) != 0) return {};
  const auto* ph = reinterpret_cast<const ElfW(Phdr)*>(base + __ehdr_start.e_phoff);
  for (int i = 0; i < __ehdr_start.e_phnum; ++i) {
    const ElfW(Phdr)& p = ph[i];
    if (p.p_type != PT_LOAD || (p.p_flags & PF_X) == 0) continue;
    const uintptr_t s = base + p.p_vaddr;
    if (p.p_align < kHuge || s % kHuge != 0 || p.p_offset % kHuge != 0 || p.p_memsz < kHuge) return {};
    return {s, s + p.p_memsz / kHuge * kHuge};
  }
  return {};
}

// The machine's setting says "never": read only when a gathering is due.
bool MachineSaysNever() {
  const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char b[128];
  const ssize_t n = ::read(fd, b, sizeof b - 1);
  ::close(fd);
  if (n <= 0) return false;
  b[n] = '\0';
  return std::strstr(b, "[never]") != nullptr;
}

// After a gathering failed, the runs of the next minute do not try again: on
// a machine short of free huge pages, every run would pay for the kernel's
// attempt (it may compact memory first). The mark is the time of a file
// beside the named objects that the runs of the machine share.
constexpr time_t kWaitAfterFailureS = 60;
constexpr const char* kFailureMark = "hugetext.failed";

// The mark's path; empty when there is no folder to keep it in (every run
// may then try). Asked only when a gathering is due.
std::string FailureMark() {
  try {
    return (korv::ObjectsDir() / kFailureMark).string();
  } catch (...) {
    return "";
  }
}

bool WaitingAfterFailure(const std::string& mark) {
  struct stat st {};
  if (mark.empty() || ::stat(mark.c_str(), &st) != 0) return false;
  const time_t now = ::time(nullptr);
  return now >= st.st_mtime && now - st.st_mtime < kWaitAfterFailureS;
}

void MarkFailure(const std::string& mark) {
  if (mark.empty()) return;
  // Made by the rule of the system root's files (its mode whatever the
  // umask, the group korvane), as every run of any account may renew it.
  const int fd = korv::files::OpenOrCreate(mark, korv::files::Kind::File, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // not ours to write: every run may try
  (void)::futimens(fd, nullptr);
  ::close(fd);
}

korv::HugeText Step() {
  using korv::HugeText;
  const Range r = CodeRange();
  if (r.start == r.end) return HugeText::NotLaidOut;
  if (::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1) return HugeText::Declined;
  // Each piece touched: one the page cache holds in a huge page is mapped
  // whole by that first fault.
  for (uintptr_t a = r.start; a < r.end; a += kHuge) (void)*reinterpret_cast<const volatile char*>(a);
  // Which pieces are mapped huge: asking costs a few system calls, gathering
  // again what is already gathered a quarter of a millisecond.
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return HugeText::Unsupported;
  PageRegion regions[8] = {};
  PmScanArg arg{};
  arg.size = sizeof arg;
  arg.start = r.start;
  arg.end = r.end;
  arg.vec = reinterpret_cast<uint64_t>(regions);
  arg.vecLen = sizeof regions / sizeof regions[0];
  arg.categoryMask = kPageIsHuge;
  arg.returnMask = kPageIsHuge;
  const long got = ::ioctl(fd, kPagemapScan, &arg);
  ::close(fd);
  if (got < 0) return HugeText::Unsupported;
  auto mapped = [&](uintptr_t a) {
    for (long i = 0; i < got; ++i)
      if (regions[i].start <= a && a + kHuge <= regions[i].end) return true;
    return false;
  };
  bool all = true;
  for (uintptr_t a = r.start; a < r.end; a += kHuge) all = all && mapped(a);
  if (all) return HugeText::Mapped;
  if (MachineSaysNever()) return HugeText::Declined;
  const std::string mark = FailureMark();
  if (WaitingAfterFailure(mark)) return HugeText::Waiting;
  bool unsupported = false, failed = false;
  for (uintptr_t a = r.start; a < r.end; a += kHuge) {
    if (mapped(a)) continue;
    if (::madvise(reinterpret_cast<void*>(a), kHuge, kMadvCollapse) == 0) continue;
    // EINVAL: a kernel without the advice, or a file system it cannot gather.
    (errno == EINVAL ? unsupported : failed) = true;
  }
  if (failed) MarkFailure(mark);
  return unsupported ? HugeText::Unsupported : failed ? HugeText::Failed : HugeText::Gathered;
}

// Right after the name services' set-up, before the program's own start.
[[gnu::constructor(102)]] void HugeTextAtStartStep() { KorvHugeText(); }

}  // namespace

extern "C" void KorvHugeText() {
  const int saved = errno;
  g_atStart = Step();
  errno = saved;
}

namespace korv {

HugeText HugeTextAtStart() { return g_atStart; }

const char* HugeTextName(HugeText h) {
  switch (h) {
    case HugeText::NotLaidOut: return "not laid out";
    case HugeText::Mapped: return "mapped";
    case HugeText::Gathered: return "gathered";
    case HugeText::Unsupported: return "unsupported";
    case HugeText::Declined: return "declined";
    case HugeText::Failed: return "failed";
    case HugeText::Waiting: return "waiting";
  }
  return "?";
}

}  // namespace korv

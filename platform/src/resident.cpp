#include "korv/resident.h"

#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>

namespace korv::resident {

namespace {

uintptr_t PageSize() {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

uintptr_t Down(uintptr_t a) { return a & ~(PageSize() - 1); }
uintptr_t Up(uintptr_t a) { return (a + PageSize() - 1) & ~(PageSize() - 1); }

size_t ResidentBytes() {
  long total = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(f, "%ld %ld", &total, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(resident) * PageSize();
}

// Whether a page of the range is a private copy, not the file's own page
// (a debugger's breakpoint, a probe): unmapping it would lose the change.
// Unreadable: taken as one.
bool HasPrivateCopy(uintptr_t from, uintptr_t to) {
  static const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  uint64_t entries[512];
  for (uintptr_t page = from / PageSize(); page < to / PageSize();) {
    const size_t n = std::min<uintptr_t>(to / PageSize() - page, 512);
    const ssize_t got = ::pread(fd, entries, n * sizeof entries[0], static_cast<off_t>(page * sizeof entries[0]));
    if (got != static_cast<ssize_t>(n * sizeof entries[0])) return true;
    for (size_t i = 0; i < n; ++i) {
      const bool present = (entries[i] >> 63) & 1;
      const bool fileOrShared = (entries[i] >> 61) & 1;
      if (present && !fileOrShared) return true;
    }
    page += n;
  }
  return false;
}

// Runs under the loader's lock (dl_iterate_phdr), so no object is closed
// while its pages are given back. Only segments mapped without write
// access, whose pages are the file's own: unmapping them loses nothing. The
// writable segment, which holds the relocated data, stays as it is, and so
// does a segment holding a private copy of a page.
int GiveBackObject(dl_phdr_info* info, size_t, void*) {
  const auto vdso = static_cast<uintptr_t>(::getauxval(AT_SYSINFO_EHDR));
  bool textRelocated = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && info->dlpi_addr + ph.p_vaddr == vdso) return 0;
    if (ph.p_type != PT_DYNAMIC) continue;
    for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d)
      if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL))) textRelocated = true;
  }
  if (textRelocated) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) || ph.p_filesz == 0) continue;
    // Only the pages the file fills: a segment's page shared with the next
    // (another protection) cannot be, since protections are per page.
    const uintptr_t from = Up(info->dlpi_addr + ph.p_vaddr);
    const uintptr_t to = Down(info->dlpi_addr + ph.p_vaddr + ph.p_filesz);
    if (to <= from || HasPrivateCopy(from, to)) continue;
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }
  return 0;
}

// The calling thread's stack below this frame (what its start used deepest).
__attribute__((noinline)) void GiveBackStack() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0, guard = 0;
  const bool ok = ::pthread_attr_getstack(&attr, &base, &size) == 0 && ::pthread_attr_getguardsize(&attr, &guard) == 0;
  ::pthread_attr_destroy(&attr);
  if (!ok) return;
  volatile char here = 0;
  // A margin below this frame for the calls that follow (madvise itself).
  const uintptr_t to = Down(reinterpret_cast<uintptr_t>(&here)) - 4 * PageSize();
  const uintptr_t from = Up(reinterpret_cast<uintptr_t>(base) + guard);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void GiveBackShared() {
  ::malloc_trim(0);
  ::dl_iterate_phdr(GiveBackObject, nullptr);
}

}  // namespace

void Begin() { (void)::mallopt(M_ARENA_MAX, kArenas); }

Given Settle() {
  Given g;
  g.before = ResidentBytes();
  GiveBackShared();
  GiveBackStack();
  g.after = ResidentBytes();
  // The first passes of the program's loop and its children's first
  // reports still run roads of the start: once more after them, from a
  // thread of its own that ends then. Without a thread, only this once.
  static std::atomic<bool> again{false};
  if (!again.exchange(true)) {
    try {
      std::thread([] {
        std::this_thread::sleep_for(kSettleAgain);
        GiveBackShared();
      }).detach();
    } catch (const std::system_error&) {
    }
  }
  return g;
}

}  // namespace korv::resident

// A resident program's settle gives back what only its start used (free
// heap, read-only pages of loaded objects, the stack below the caller) and
// loses nothing: relocated data, globals, code and unwinding run on.
#include "korv/resident.h"

#include <gtest/gtest.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

namespace {

long ResidentKiB() {
  long total = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return -1;
  if (std::fscanf(f, "%ld %ld", &total, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// What the read-only mappings of files hold resident (KiB).
long ReadOnlyFileKiB() {
  FILE* f = std::fopen("/proc/self/smaps", "re");
  if (!f) return -1;
  long sum = 0;
  bool readOnlyFile = false;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    char perms[8] = {};
    unsigned long inode = 0;
    long kb = 0;
    if (std::sscanf(line, "%*lx-%*lx %7s %*s %*s %lu", perms, &inode) == 2)
      readOnlyFile = inode != 0 && perms[1] == '-' && perms[3] == 'p';
    else if (readOnlyFile && std::sscanf(line, "Rss: %ld kB", &kb) == 1)
      sum += kb;
  }
  std::fclose(f);
  return sum;
}

// Each read-only page of every loaded object mapped in, as a long start does.
int TouchObject(dl_phdr_info* info, size_t, void* sum) {
  const long page = ::sysconf(_SC_PAGESIZE);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W)) continue;
    const auto* p = reinterpret_cast<const volatile unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    for (ElfW(Xword) off = 0; off < ph.p_filesz; off += page) *static_cast<unsigned*>(sum) += p[off];
  }
  return 0;
}

__attribute__((noinline)) unsigned Deep(int depth) {
  volatile unsigned char frame[4096];
  frame[0] = static_cast<unsigned char>(depth);
  frame[sizeof frame - 1] = 1;
  return depth == 0 ? frame[0] + frame[sizeof frame - 1] : Deep(depth - 1) + frame[0];
}

struct Shape {
  virtual ~Shape() = default;
  virtual int Sides() const = 0;
};
struct Square : Shape {
  int Sides() const override { return 4; }
};
int g_written = 0;
// Read-only data a debugger or probe could change in place (a private copy).
alignas(4096) const unsigned char kPatched[8192] = {1, 2, 3};
const Shape* const g_shape = new Square;  // a pointer the loader relocated

// Runs in a child: the test's own process keeps the test runner's state.
template <typename F>
void InChild(F body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::_Exit(body() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

TEST(Resident, SettleGivesBackTheFreeHeapTheReadOnlyPagesAndTheStackBelow) {
  InChild([] {
    korv::resident::Begin();
    // Heap freed in the middle: the allocator keeps it without a trim (the
    // last block holds the top).
    std::vector<char*> blocks;
    for (int i = 0; i < 4096; ++i) {
      blocks.push_back(static_cast<char*>(std::malloc(4000)));
      std::fill_n(blocks.back(), 4000, 'x');
    }
    for (size_t i = 0; i + 1 < blocks.size(); ++i) std::free(blocks[i]);
    unsigned sum = 0;
    ::dl_iterate_phdr(TouchObject, &sum);
    const unsigned deep = Deep(512);  // 2 MB of stack
    g_written = 41;
    const long codeBefore = ReadOnlyFileKiB();
    const long before = ResidentKiB();
    const korv::resident::Given g = korv::resident::Settle();
    const long after = ResidentKiB();
    const long codeAfter = ReadOnlyFileKiB();
    std::fprintf(stderr, "resident %ld -> %ld KiB (settle says %zu -> %zu bytes), read-only file pages %ld -> %ld KiB\n",
                 before, after, g.before, g.after, codeBefore, codeAfter);
    if (codeBefore < 1024 || codeAfter * 2 > codeBefore) return false;
    // 16 MB of heap and 2 MB of stack at least, and the code read above.
    if (before - after < 16 * 1024) return false;
    if (g.before <= g.after || g.after / 1024 > static_cast<size_t>(after) + 64) return false;
    // All goes on: relocated data, globals, code, the C++ library's
    // unwinding (its tables are read-only pages too), the stack again.
    ++g_written;
    bool caught = false;
    try {
      throw std::runtime_error("after the settle");
    } catch (const std::exception& e) {
      caught = std::string(e.what()) == "after the settle";
    }
    std::vector<int> v(1000);
    std::iota(v.rbegin(), v.rend(), 0);
    std::sort(v.begin(), v.end());
    const bool matched = std::regex_match(std::string("korvane-42"), std::regex("[a-z]+-([0-9]+)"));
    std::free(blocks.back());
    return caught && matched && v.front() == 0 && v.back() == 999 && g_written == 42 && g_shape->Sides() == 4 &&
           Deep(512) == deep;
  });
}

TEST(Resident, SettleTwiceAndFromThreadsLosesNothing) {
  InChild([] {
    korv::resident::Begin();
    std::vector<std::unique_ptr<std::string>> kept;
    for (int i = 0; i < 1000; ++i) kept.push_back(std::make_unique<std::string>(std::string(100, 'a' + i % 26)));
    std::atomic<bool> ok = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&ok, t] {
        for (int i = 0; i < 200; ++i) {
          std::string s(1000 + t * i, 'k');
          if (i % 50 == 0) (void)korv::resident::Settle();
          if (s.size() != static_cast<size_t>(1000 + t * i) || s.back() != 'k') ok = false;
        }
      });
    for (auto& th : threads) th.join();
    (void)korv::resident::Settle();
    for (int i = 0; i < 1000; ++i)
      if (*kept[i] != std::string(100, 'a' + i % 26)) ok = false;
    return ok.load();
  });
}

TEST(Resident, WhatTheFirstPassesTouchGoesBackOnceMoreAfterTheFirstSettle) {
  InChild([] {
    korv::resident::Begin();
    (void)korv::resident::Settle();
    // The loop's first passes run roads of the start again.
    unsigned sum = 0;
    ::dl_iterate_phdr(TouchObject, &sum);
    const long touched = ReadOnlyFileKiB();
    std::this_thread::sleep_for(korv::resident::kSettleAgain + std::chrono::seconds(2));
    const long later = ReadOnlyFileKiB();
    std::fprintf(stderr, "read-only file pages %ld KiB after the passes, %ld KiB later\n", touched, later);
    return touched >= 1024 && later * 2 < touched;
  });
}

TEST(Resident, APrivateCopyOfAReadOnlyPageIsKept) {
  InChild([] {
    // As a debugger sets a breakpoint: the page made writable, changed and
    // made read-only again, a copy of the process's own.
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* at = const_cast<unsigned char*>(kPatched);
    if (::mprotect(at, static_cast<size_t>(page), PROT_READ | PROT_WRITE) != 0) return false;
    at[0] = 0xCC;
    if (::mprotect(at, static_cast<size_t>(page), PROT_READ) != 0) return false;
    (void)korv::resident::Settle();
    return *static_cast<const volatile unsigned char*>(at) == 0xCC && kPatched[1] == 2;
  });
}

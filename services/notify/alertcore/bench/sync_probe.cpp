// What a sync costs against what it carries, on the disk of a folder: each
// of 1, 2 and 16 threads writes N bytes past the cache (O_DIRECT) into its
// own part of one file written ahead, then fdatasyncs it, again and again,
// as the request journal's workers do. Prints for each size the syncs per
// second of all threads together, the median and 90th percentile time of
// one write + sync, and the rate set against that of one-page writes.
//
// Then one and seven pages through the page cache, as a database writes its
// log (write, then fdatasync), for the same threads.
//
// Usage: bench_sync_probe [folder /var/tmp] [seconds per size 1.5]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPage = 4096;
constexpr size_t kFileBytes = size_t{256} << 20;

struct Result {
  double perSecond = 0, p50 = 0, p90 = 0;
};

Result Run(int fd, int threads, size_t bytes, double secs) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> ms(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  const Clock::time_point t0 = Clock::now();
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      void* buf = nullptr;
      if (::posix_memalign(&buf, kPage, bytes) != 0) return;
      std::memset(buf, 0x5a, bytes);
      const size_t part = kFileBytes / static_cast<size_t>(threads) / kPage * kPage;
      const size_t base = part * static_cast<size_t>(t);
      size_t off = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const Clock::time_point a = Clock::now();
        if (::pwrite(fd, buf, bytes, static_cast<off_t>(base + off)) != static_cast<ssize_t>(bytes) ||
            ::fdatasync(fd) != 0)
          break;
        ms[static_cast<size_t>(t)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        off += bytes;
        if (off + bytes > part) off = 0;
      }
      std::free(buf);
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  stop = true;
  for (std::thread& w : workers) w.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<double> all;
  for (const auto& v : ms) all.insert(all.end(), v.begin(), v.end());
  Result r;
  if (all.empty()) return r;
  std::sort(all.begin(), all.end());
  r.perSecond = static_cast<double>(all.size()) / elapsed;
  r.p50 = all[all.size() / 2];
  r.p90 = all[all.size() * 9 / 10];
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "/var/tmp";
  const double secs = argc > 2 ? std::atof(argv[2]) : 1.5;
  const std::string path = folder + "/bench_sync_probe.dat";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_DIRECT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    return 1;
  }
  // Written ahead, as the journal's places: a write then allocates nothing.
  void* zeros = nullptr;
  if (::posix_memalign(&zeros, kPage, 1 << 20) != 0) return 1;
  std::memset(zeros, 0, 1 << 20);
  for (size_t at = 0; at < kFileBytes; at += 1 << 20)
    if (::pwrite(fd, zeros, 1 << 20, static_cast<off_t>(at)) != 1 << 20) {
      std::perror("pwrite");
      return 1;
    }
  std::free(zeros);
  if (::fdatasync(fd) != 0) return 1;
  const size_t sizes[] = {4096, 8192, 16384, 28672, 49152, 98304, 155648};
  std::printf("threads  bytes/sync  syncs/s  p50 ms  p90 ms  rate / one-page rate\n");
  for (int threads : {1, 2, 16}) {
    double onePage = 0;
    for (size_t bytes : sizes) {
      const Result r = Run(fd, threads, bytes, secs);
      if (bytes == kPage) onePage = r.perSecond;
      std::printf("%7d  %10zu  %7.0f  %6.3f  %6.3f  %5.2f\n", threads, bytes, r.perSecond, r.p50, r.p90,
                  onePage > 0 ? r.perSecond / onePage : 0.0);
      std::fflush(stdout);
    }
  }
  // The same through the page cache (as a database writes its log: a write,
  // then fdatasync), one and seven pages.
  const int cached = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (cached >= 0) {
    std::printf("through the cache:\nthreads  bytes/sync  syncs/s  p50 ms  p90 ms\n");
    for (int threads : {1, 2, 16})
      for (size_t bytes : {size_t{4096}, size_t{28672}}) {
        const Result r = Run(cached, threads, bytes, secs);
        std::printf("%7d  %10zu  %7.0f  %6.3f  %6.3f\n", threads, bytes, r.perSecond, r.p50, r.p90);
        std::fflush(stdout);
      }
    ::close(cached);
  }
  ::close(fd);
  ::unlink(path.c_str());
  return 0;
}

// Durable intake of the notification service, measured beside its bare
// limit and beside Postfix, all in one run on this machine, each pass once
// on a quiet machine and once beside a CPU neighbour this program starts
// (stress-ng --cpu with one worker per CPU, normal priority), five rounds:
//
//   bare limit   a 2 KB append + fdatasync per record from 16 threads, each
//                into a file of its own (records per second), at the pass's
//                start and right before and after the service's writers
//                (they are set against the mean of those two); and one such
//                append + fdatasync at a time, beside the latency samples
//   PostgreSQL   pgbench against a private PostgreSQL 15 cluster, 16
//                clients each committing one 2 KB row a transaction with
//                fsync and synchronous_commit on (skipped with a message
//                when it is not installed)
//   Postfix      sendmail into the maildrop of a private Postfix instance
//                (16 concurrent senders; skipped with a message when
//                Postfix is not there), at the start, and from 16 shell
//                loops right before and after the dialcmd loops, which are
//                set against the mean of those two
//   service      korvanesvc/alertcore on a new installation with a
//                line-daemon double that reads every request block and
//                answers none (the entries stay): requests per second
//                durably accepted (the receipt came) from 16 writers that
//                take their numbers as dialcmd does, at least 20,000
//                requests and 2 s, with none stacked and again with 100,000
//                stacked; the latency from a request written to its request
//                block read by the double with 10,000 stacked, one at a time
//                (from the record's write, the connection made before it as
//                the bare file is opened before its appends, to the read as
//                the double stamps it) and for each request of a burst of
//                10,000 from the 16 writers; 16 shell loops of dialcmd -ni
//                001/0001 -v with default options against 16 shell loops of
//                Postfix's sendmail right before and after them;
//                alertcore's resident memory with 150,000 stacked (read
//                again on a new service filled to it where the writers took
//                the stack well past it); the CPU of each of alertcore's
//                threads per request and the time each waited for a CPU
//   start        a second new installation whose settings were written
//                right before its service started (as after korvinit
//                create): requests per second in the first 5 s after the
//                main loop started, set against the service's later rate
//
// The writers send through the request library (dialreqlib) as a monitor
// does, the latency sample's connection made ahead (KorvDialReqConnectAhead)
// as the bare file is opened before its appends.
//
// Each target is checked in each pass, and over the rounds (every round's
// figures, their medians, and no round below a floor) at the end.
//
// Usage: bench_alertcore_intake [stacked 150000] [dialcmd requests 2000] [latency samples 300] [rounds 5]
// KORV_BENCH_PROGRAMS=<folder> runs the service programs found there (an
// earlier build, to compare in the same conditions).
// KORV_BENCH_PASSES=quiet|loaded runs that pass only; KORV_BENCH_SPINNERS=<n>
// starts at most n spinning processes in the loaded pass;
// KORV_BENCH_NEIGHBOUR_NICE=19 runs the neighbour at that nice value.
// Each pass shows alertcore's CPU per request by thread (the writers with
// none stacked and with the stack filled, untraced) and counts its system
// calls per request, in all and by thread (strace -f -ff on the running
// service, 2000 requests), and dialcmd's per run (strace -c -f on 50
// runs), where strace is installed (KORV_BENCH_STRACE=0: not counted);
// KORV_BENCH_STRACE_STACKS=1 with each call's stack (strace -k);
// KORV_BENCH_STRACE_KEEP=<folder> keeps the trace files there.
// KORV_BENCH_MEMORY=1 only fills a new service's stack to `stacked` and
// reads its resident memory, by kind of mapping.
// KORV_BENCH_HOLD=1 keeps the service of each pass running at its end until
// Enter is pressed. KORV_BENCH_PERF=<folder> samples alertcore's threads
// with perf while the writers run with none and with the stack filled
// (<folder>/<pass>-none.data, -full.data; perf report --sort tid,sym).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "korv/codec.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/neighbour.h"
#include "dialreqlib.h"
#include "korvrecords/nrb.h"
#include "notifystacklib.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWriters = 16;
// Each writer phase: at least this long and this many requests.
constexpr double kWritersSecs = 2.0;
constexpr int kWritersAtLeast = 20000;
// The writers with the stack filled run with this many stacked.
constexpr int kFullAt = 100000;
constexpr int kBurst = 10000;

double Secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}


// ---- bare limit ---------------------------------------------------------------

constexpr size_t kRecord = 2048;

// One 2 KB append + fdatasync per record from `threads` threads, each into
// a file of its own: records per second.
double ParallelFdatasyncRate(const fs::path& dir, int threads, int each) {
  std::vector<std::thread> ts;
  std::atomic<int> failed{0};
  const auto a = Clock::now();
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      const fs::path f = dir / ("bare" + std::to_string(t) + ".journal");
      const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
      if (fd < 0) {
        ++failed;
        return;
      }
      const std::vector<char> rec(kRecord, 'x');
      for (int i = 0; i < each; ++i)
        if (::write(fd, rec.data(), rec.size()) != static_cast<ssize_t>(rec.size()) || ::fdatasync(fd) != 0) {
          ++failed;
          break;
        }
      ::close(fd);
      fs::remove(f);
    });
  for (auto& t : ts) t.join();
  const double secs = Secs(a, Clock::now());
  return failed > 0 ? 0 : threads * each / secs;
}

// One append + fdatasync at a time into a file of its own.
class BareSync {
 public:
  explicit BareSync(const fs::path& file) : file_(file) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  }
  ~BareSync() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    fs::remove(file_, ec);
  }
  // ms, or -1.
  double Once() {
    const std::vector<char> rec(kRecord, 'y');
    const auto t = Clock::now();
    if (fd_ < 0 || ::write(fd_, rec.data(), rec.size()) != static_cast<ssize_t>(rec.size()) || ::fdatasync(fd_) != 0)
      return -1;
    return Ms(t, Clock::now());
  }

 private:
  fs::path file_;
  int fd_ = -1;
};

// ---- Postfix -----------------------------------------------------------------

// Messages per second that 16 concurrent sendmail processes hand to the
// maildrop of a private Postfix instance (its own config and queue
// folders; the instance's daemons are not started, so nothing leaves the
// maildrop). 0 with a reason when it cannot run.
double PostfixMaildropRate(const fs::path& base, int senders, int total, std::string& why) {
  if (::access("/usr/sbin/sendmail", X_OK) != 0 || ::access("/usr/sbin/postconf", X_OK) != 0 ||
      ::access("/usr/sbin/postdrop", X_OK) != 0) {
    why = "Postfix is not installed (package postfix)";
    return 0;
  }
  const fs::path conf = base / "postfix" / "etc", queue = base / "postfix" / "spool";
  fs::create_directories(conf);
  fs::create_directories(queue);
  // The instance's main.cf: the distribution's defaults with our own folders.
  {
    std::ifstream in("/etc/postfix/master.cf");
    std::ofstream out(conf / "master.cf");
    out << in.rdbuf();
  }
  {
    std::ofstream out(conf / "main.cf");
    out << "compatibility_level = 3.6\nqueue_directory = " << queue.string() << "\ndata_directory = "
        << (base / "postfix" / "data").string() << "\nmyhostname = bench.invalid\nmydomain = invalid\n"
        << "inet_interfaces = loopback-only\n";
  }
  fs::create_directories(base / "postfix" / "data");
  auto run = [](const std::vector<std::string>& argv) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return -1;
    auto st = p->Wait(60000);
    return st ? st->ShellCode() : -1;
  };
  // Folders and their owners as postfix makes them (maildrop setgid postdrop).
  if (run({"/usr/sbin/postfix", "-c", conf.string(), "set-permissions"}) != 0 ||
      run({"/usr/sbin/postfix", "-c", conf.string(), "check"}) != 0) {
    why = "the private Postfix instance could not be set up (postfix set-permissions / check failed)";
    return 0;
  }
  const fs::path maildrop = queue / "maildrop";
  if (!fs::is_directory(maildrop)) {
    why = "the private Postfix instance has no maildrop";
    return 0;
  }
  // Nothing leaves the maildrop, so an earlier run's messages are still in
  // it: they go first (each run meets an empty maildrop), and only this
  // run's messages are counted.
  for (auto& e : fs::directory_iterator(maildrop)) fs::remove(e.path());
  const std::string message = "From: bench@bench.invalid\nTo: nobody@bench.invalid\nSubject: x\n\ndisk low\n";
  std::atomic<int> next{0}, failed{0};
  const auto a = Clock::now();
  std::vector<std::thread> ts;
  for (int s = 0; s < senders; ++s)
    ts.emplace_back([&] {
      while (next.fetch_add(1) < total) {
        int in[2];
        if (::pipe(in) != 0) {
          ++failed;
          continue;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
          ::dup2(in[0], 0);
          ::close(in[0]);
          ::close(in[1]);
          int devnull = ::open("/dev/null", O_WRONLY);
          ::dup2(devnull, 1);
          ::dup2(devnull, 2);
          ::execl("/usr/sbin/sendmail", "sendmail", "-C", conf.c_str(), "-t", static_cast<char*>(nullptr));
          ::_exit(127);
        }
        ::close(in[0]);
        (void)!::write(in[1], message.data(), message.size());
        ::close(in[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
      }
    });
  for (auto& t : ts) t.join();
  const double secs = Secs(a, Clock::now());
  size_t dropped = 0;
  for (auto& e : fs::directory_iterator(maildrop)) {
    (void)e;
    ++dropped;
  }
  if (dropped == 0) {
    why = "sendmail put nothing into the maildrop (" + std::to_string(failed.load()) + " failed)";
    return 0;
  }
  if (failed > 0 || dropped != static_cast<size_t>(total))
    std::printf("  postfix: %zu of %d messages in the maildrop (%d sendmail runs failed)\n", dropped, total,
                failed.load());
  return dropped / secs;
}

// ---- PostgreSQL ------------------------------------------------------------------

// Transactions per second of PostgreSQL 15 with its durable defaults (fsync
// and synchronous_commit on), `clients` pgbench clients each committing one
// 2 KB row (stored whole: no compression) per transaction, for `secs`
// seconds, in a private cluster below base run as the postgres account; 0
// with a reason when it cannot run.
double PgbenchRate(const fs::path& base, int clients, int secs, std::string& why) {
  const std::string bin = "/usr/lib/postgresql/15/bin/";
  if (::access((bin + "initdb").c_str(), X_OK) != 0 || ::access("/usr/bin/pgbench", X_OK) != 0 ||
      ::access("/usr/sbin/runuser", X_OK) != 0) {
    why = "PostgreSQL 15 or pgbench is not installed (packages postgresql-15, postgresql-client-15)";
    return 0;
  }
  // Outside the test root, which the postgres account may not enter.
  const fs::path dir = fs::temp_directory_path() / ("korvbench-pg-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "data");
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code e;
      fs::remove_all(p, e);
    }
  } gone{dir};
  const std::string socket = dir.string();
  auto capture = [](const std::vector<std::string>& argv, const fs::path& out) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(out);
    o.stderrSpec = korv::StdioSpec::ToFile(out, true);
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return -1;
    auto st = p->Wait(600000);
    return st ? st->ShellCode() : -1;
  };
  if (capture({"/bin/chown", "-R", "postgres:postgres", dir.string()}, dir / "chown.out") != 0) {
    why = "the postgres account cannot own " + dir.string();
    return 0;
  }
  auto as = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
    return argv;
  };
  const std::string port = std::to_string(20000 + ::getpid() % 10000);
  if (capture(as({bin + "initdb", "-D", (dir / "data").string(), "-U", "bench", "--auth=trust", "-E", "UTF8",
                  "--locale=C"}),
              base / "pg-initdb.out") != 0) {
    why = "initdb failed: " + korv::test::ReadFileBytes(base / "pg-initdb.out");
    return 0;
  }
  {
    std::ofstream conf(dir / "data" / "postgresql.conf", std::ios::app);
    conf << "listen_addresses = ''\nunix_socket_directories = '" << socket << "'\nport = " << port
         << "\nfsync = on\nsynchronous_commit = on\nmax_connections = 64\n";
  }
  if (capture(as({bin + "pg_ctl", "-D", (dir / "data").string(), "-l", (dir / "server.log").string(), "-w", "start"}),
              base / "pg-start.out") != 0) {
    why = "PostgreSQL did not start: " + korv::test::ReadFileBytes(base / "pg-start.out");
    return 0;
  }
  struct Stop {
    std::function<void()> f;
    ~Stop() { f(); }
  } stop{[&] {
    capture(as({bin + "pg_ctl", "-D", (dir / "data").string(), "-m", "fast", "-w", "stop"}), base / "pg-stop.out");
  }};
  if (capture(as({"/usr/bin/psql", "-h", socket, "-p", port, "-U", "bench", "-d", "postgres", "-q", "-c",
                  "CREATE TABLE rows (id bigserial PRIMARY KEY, body text); "
                  "ALTER TABLE rows ALTER COLUMN body SET STORAGE PLAIN;"}),
              base / "pg-psql.out") != 0) {
    why = "the table could not be made: " + korv::test::ReadFileBytes(base / "pg-psql.out");
    return 0;
  }
  // A row of 2,048 characters that do not compress.
  const fs::path script = dir / "insert.sql";
  korv::test::WriteFileBytes(script, "INSERT INTO rows (body) VALUES (repeat(md5(random()::text), 64));\n");
  capture({"/bin/chown", "postgres:postgres", script.string()}, dir / "chown.out");
  const std::string n = std::to_string(clients);
  if (capture(as({"/usr/bin/pgbench", "-h", socket, "-p", port, "-U", "bench", "-n", "-c", n, "-j", n, "-T",
                  std::to_string(secs), "-f", script.string(), "postgres"}),
              base / "pg-bench.out") != 0) {
    why = "pgbench failed: " + korv::test::ReadFileBytes(base / "pg-bench.out");
    return 0;
  }
  std::smatch m;
  const std::string out = korv::test::ReadFileBytes(base / "pg-bench.out");
  if (!std::regex_search(out, m, std::regex("tps = ([0-9.]+)"))) {
    why = "no rate in pgbench's output: " + out;
    return 0;
  }
  return std::stod(m[1]);
}

// ---- the service --------------------------------------------------------------

// One net request as a monitor sends it through the request library, with
// a number taken as dialcmd takes it: accepted when the receipt came.
// `written`, when given, is when the record went out (the connection made
// ahead, before it).
bool Send(int ap, Clock::time_point* written = nullptr) {
  if (written) {
    KorvDialReqConnectAhead();
    *written = Clock::now();
  }
  const KorvRequestPair pairs[] = {{"NotifyNumber", KORAllocNotifyNumber(), nullptr},
                                   {"NetGrpId", 0, "001"},
                                   {"NotifyPriorty", ap, nullptr}};
  return KorvDialReqNet(1, 3, pairs) != 0;
}

// Requests per second from 16 writers, each waiting for its receipt:
// `total` requests, or, with forSecs set, as many as go in that time and
// at least `total` (*sentOut gets their number, perSecond the receipts of
// each second).
double Writers(int total, int& failed, double forSecs = 0, int* sentOut = nullptr,
               std::vector<int>* perSecond = nullptr) {
  std::atomic<int> next{0}, bad{0}, done{0};
  std::vector<std::atomic<int>> seconds(forSecs > 0 ? static_cast<size_t>(forSecs) + 1 : 0);
  const auto a = Clock::now();
  const auto until = a + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(forSecs));
  std::vector<std::thread> ts;
  for (int w = 0; w < kWriters; ++w)
    ts.emplace_back([&, w] {
      const int ap = 2 + w % 4;
      for (;;) {
        if (forSecs > 0 ? Clock::now() >= until && done.load() >= total : next.fetch_add(1) >= total) break;
        if (!Send(ap)) {
          ++bad;
        } else if (!seconds.empty()) {
          const auto i = static_cast<size_t>(Secs(a, Clock::now()));
          ++seconds[std::min(i, seconds.size() - 1)];
        }
        ++done;
      }
    });
  for (auto& t : ts) t.join();
  failed = bad.load();
  if (sentOut) *sentOut = done.load();
  if (perSecond)
    for (auto& c : seconds) perSecond->push_back(c.load());
  return (done.load() - failed) / Secs(a, Clock::now());
}

// A burst of `total` requests from 16 writers as fast as they go: when
// each number's record was written (the connection kept from the writer's
// request before).
std::map<int, Clock::time_point> Burst(int total, int& failed) {
  std::atomic<int> next{0}, bad{0};
  std::vector<std::vector<std::pair<int, Clock::time_point>>> each(kWriters);
  std::vector<std::thread> ts;
  for (int w = 0; w < kWriters; ++w)
    ts.emplace_back([&, w] {
      while (next.fetch_add(1) < total) {
        const int n = KORAllocNotifyNumber();
        const KorvRequestPair pairs[] = {{"NotifyNumber", n, nullptr}, {"NetGrpId", 0, "001"}, {"NotifyPriorty", 3, nullptr}};
        const auto t = Clock::now();
        if (KorvDialReqNet(1, 3, pairs) != 0)
          each[static_cast<size_t>(w)].emplace_back(n, t);
        else
          ++bad;
      }
    });
  for (auto& t : ts) t.join();
  failed = bad.load();
  std::map<int, Clock::time_point> out;
  for (auto& v : each)
    for (auto& [n, t] : v) out[n] = t;
  return out;
}

// Follows the double's log: counts request blocks (type 30) as they come.
class BlockCounter {
 public:
  explicit BlockCounter(fs::path p) : path_(std::move(p)) {}
  size_t Count() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return count_;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t lastNl = chunk.rfind('\n');
    if (lastNl == std::string::npos) return count_;
    chunk.resize(lastNl + 1);
    offset_ += chunk.size();
    for (size_t at = chunk.find("mrb type=30 "); at != std::string::npos; at = chunk.find("mrb type=30 ", at + 1)) {
      ++count_;
      const size_t end = chunk.find('\n', at);
      const size_t stamp = chunk.rfind(" at=", end);
      if (stamp != std::string::npos && stamp > at) lastReadNs_ = std::strtoll(chunk.c_str() + stamp + 4, nullptr, 10);
      if (tracking_ && stamp != std::string::npos && stamp > at) {
        const size_t id = chunk.find(" nstkid=", at);
        if (id != std::string::npos && id < stamp) readAt_[std::atoi(chunk.c_str() + id + 8)] = lastReadNs_;
      }
    }
    return count_;
  }
  // When the double read the last block counted (steady clock), 0 if unknown.
  int64_t LastReadNs() const { return lastReadNs_; }
  // From now on, when the block of each number was read (steady clock).
  void Track() {
    tracking_ = true;
    readAt_.clear();
  }
  const std::map<int, int64_t>& ReadAt() const { return readAt_; }

 private:
  fs::path path_;
  size_t offset_ = 0;
  size_t count_ = 0;
  int64_t lastReadNs_ = 0;
  bool tracking_ = false;
  std::map<int, int64_t> readAt_;
};

bool WaitUntil(const std::function<bool()>& pred, double secs) {
  const auto end = Clock::now() + std::chrono::duration<double>(secs);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

long ResidentKiB(pid_t pid) {
  const std::string status = korv::test::ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
  std::smatch r;
  return std::regex_search(status, r, std::regex("VmRSS:\\s+(\\d+) kB")) ? std::stol(r[1]) : 0;
}

// Where a process's resident memory lies, from its smaps: the heap of the
// main arena, the other anonymous mappings (the other threads' arenas and
// stacks), the shared libraries' pages, other mapped files.
std::string ResidentByKind(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> kib;
  std::string line, kind = "other";
  std::regex head("^[0-9a-f]+-[0-9a-f]+ \\S+ \\S+ \\S+ \\S+\\s*(.*)$");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, head)) {
      const std::string name = m[1];
      kind = name == "[heap]"                                   ? "heap"
             : name.empty()                                     ? "anonymous"
             : name[0] == '['                                   ? "other"
             : name.find(".so") != std::string::npos            ? "libraries"
                                                                : "files";
    } else if (line.rfind("Rss:", 0) == 0) {
      kib[kind] += std::atol(line.c_str() + 4);
    }
  }
  std::string out;
  for (const char* k : {"heap", "anonymous", "libraries", "files", "other"}) {
    char one[64];
    std::snprintf(one, sizeof one, "%s%s %.1f MB", out.empty() ? "" : ", ", k, kib[k] / 1024.0);
    out += one;
  }
  return out;
}

// CPU seconds of a process: all its threads, and its main thread.
std::pair<double, double> CpuSeconds(pid_t pid) {
  auto read = [](const std::string& statFile) {
    const std::string text = korv::test::ReadFileBytes(statFile);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::vector<std::string> f;
    size_t at = close + 2;
    while (at < text.size()) {
      size_t end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      f.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    // Fields 14 and 15 (utime, stime) are the 12th and 13th after the name.
    return f.size() > 12 ? (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK)) : 0.0;
  };
  const std::string base = "/proc/" + std::to_string(pid);
  return {read(base + "/stat"), read(base + "/task/" + std::to_string(pid) + "/stat")};
}

pid_t AlertcorePid(const std::string& log) {
  std::smatch m;
  return std::regex_search(log, m, std::regex("process started\\.PID=(\\d+)")) ? std::stoi(m[1]) : 0;
}

// strace -c output: calls per system call name, "total" included.
std::map<std::string, long> StraceCounts(const fs::path& out) {
  std::map<std::string, long> calls;
  std::ifstream in(out);
  std::string line;
  const std::regex row(R"(^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:(\d+)\s+)?(\S+)\s*$)");
  const std::regex total(R"(^\s*[\d.]+\s+[\d.]+\s+\d*\s*(\d+)\s+(?:(\d+)\s+)?total\s*$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, total)) calls["total"] = std::stol(m[1]);
    else if (std::regex_match(line, m, row)) calls[m[3]] += std::stol(m[1]);
  }
  return calls;
}

void PrintPerRequest(const char* who, const std::map<std::string, long>& calls, double per) {
  if (calls.empty() || per <= 0) {
    std::printf("  strace: %s: no counts\n", who);
    return;
  }
  std::vector<std::pair<long, std::string>> byCount;
  for (const auto& [name, n] : calls)
    if (name != "total") byCount.emplace_back(n, name);
  std::sort(byCount.rbegin(), byCount.rend());
  const auto t = calls.find("total");
  std::printf("  strace: %s: %.1f system calls per request:", who, t != calls.end() ? t->second / per : 0.0);
  for (size_t i = 0; i < byCount.size(); ++i)
    if (byCount[i].first / per >= 0.01) std::printf(" %s %.2f", byCount[i].second.c_str(), byCount[i].first / per);
  std::printf("\n");
}

// The CPU seconds of each thread of a process (the scheduler's count), by
// thread ID, with the thread's name.
struct ThreadCpu {
  std::string name;
  double secs = 0;
  double waited = 0;  // runnable but waiting for a CPU
};
std::map<pid_t, ThreadCpu> ThreadCpuSeconds(pid_t pid) {
  std::map<pid_t, ThreadCpu> out;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = std::atoi(t.path().filename().c_str());
    std::ifstream st(t.path() / "schedstat");
    uint64_t ns = 0, wait = 0;
    if (!(st >> ns >> wait)) continue;
    std::string name = korv::test::ReadFileBytes(t.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    out[tid] = {name, static_cast<double>(ns) / 1e9, static_cast<double>(wait) / 1e9};
  }
  return out;
}

// Each thread's CPU per request between two readings, busiest first, and
// (after a slash) the time it was runnable but waited for a CPU.
std::string PerThreadCpu(pid_t main, const std::map<pid_t, ThreadCpu>& a, const std::map<pid_t, ThreadCpu>& b,
                         int requests) {
  std::vector<std::tuple<double, double, std::string>> rows;
  double all = 0;
  for (const auto& [tid, t] : b) {
    const auto it = a.find(tid);
    const double used = t.secs - (it != a.end() ? it->second.secs : 0);
    const double waited = t.waited - (it != a.end() ? it->second.waited : 0);
    all += used;
    if (used * 1000 / requests < 0.0005) continue;
    rows.emplace_back(used, waited, (tid == main ? std::string("main") : t.name) + "[" + std::to_string(tid) + "]");
  }
  std::sort(rows.rbegin(), rows.rend());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.3f ms in all (CPU/waiting for one):", all * 1000 / requests);
  std::string text = buf;
  for (const auto& [used, waited, who] : rows) {
    std::snprintf(buf, sizeof buf, " %.3f/%.3f", used * 1000 / requests, waited * 1000 / requests);
    text += " " + who + buf;
  }
  return text;
}

// strace -f -ff output files (prefix.<tid>): system calls by thread, and in
// all by name.
// The system calls per request in all (0 when none were counted).
double PrintStracePerThread(const fs::path& prefix, pid_t main, const std::map<pid_t, ThreadCpu>& names, double per) {
  std::map<std::string, long> byName;
  std::vector<std::pair<long, std::string>> byThread;
  long total = 0;
  const std::regex call(R"(^([a-z_0-9]+)\()");
  for (const auto& e : fs::directory_iterator(prefix.parent_path())) {
    const std::string f = e.path().filename().string();
    const std::string stem = prefix.filename().string() + ".";
    if (f.rfind(stem, 0) != 0) continue;
    const pid_t tid = std::atoi(f.c_str() + stem.size());
    std::ifstream in(e.path());
    std::string line;
    long count = 0;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, call)) {
        ++count;
        ++byName[m[1]];
      }
    total += count;
    const auto it = names.find(tid);
    byThread.emplace_back(count, (tid == main ? std::string("main") : it != names.end() ? it->second.name : "?") +
                                     "[" + std::to_string(tid) + "]");
  }
  if (total == 0 || per <= 0) {
    std::printf("  strace: alertcore: no counts\n");
    return 0;
  }
  std::sort(byThread.rbegin(), byThread.rend());
  std::printf("  strace: alertcore (written -> block read), %.1f system calls per request by thread:", total / per);
  for (const auto& [n, who] : byThread)
    if (n / per >= 0.01) std::printf(" %s %.2f", who.c_str(), n / per);
  std::printf("\n");
  byName["total"] = total;
  PrintPerRequest("alertcore (written -> block read, all threads)", byName, per);
  return total / per;
}

struct Figures {
  double bare16 = 0, postfix = 0, writers = 0, writersFull = 0, dialcmd = 0, postfixBeside = 0;
  double pgbench = 0;  // PostgreSQL 15, 16 clients, one 2 KB row a transaction (tps)
  double bareBeside = 0;  // the bare limit right before and after the writers
  double firstSecs = 0;  // requests/s in the first 5 s after a start
  double p99 = 0, p50 = 0, bareP99 = 0, bareP50 = 0, p99Connect = 0;
  double cpuMs = 0, mainCpuMs = 0;  // alertcore's CPU per request of the writers with none stacked
  double syscalls = 0;             // alertcore's system calls per request (all threads; 0: not counted)
  double dialcmdSyscalls = 0;      // dialcmd's system calls per run
  double burstP50 = 0, burstP99 = 0, burstMax = 0;  // a burst of 10,000: written -> block read (ms)
  int writersCount = 0, fullCount = 0;              // requests of the two writer phases
  long rssKiB = 0;
  size_t stackedAtLatency = 0, stackedFull = 0, stackedRss = 0;
  int failed = 0;
};

// The settings of a bench installation: one net of one user.
void WriteSettings(const korv::test::TempInstallation& inst) {
  WriteCp932(inst.Install() / "lib/group/userlib.dat", "[hanako]\nMailAddress1=hanako@example.com\n");
  WriteCp932(inst.Install() / "lib/group/group.001", "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n");
  // Not the default: no bound on the entries stacked, which this bench fills,
  // nor on the mails out at the line-daemon double (which holds them): the
  // intake is measured beside a dispatch that hands every entry over.
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k) == korv::reg::Status::Ok) {
    k->SetDword("NotifyMaxCount", 0);
    k->SetDword("MailRelayConcurrency", 1000000);
  }
}

// The service of an installation with the line-daemon double, started.
struct Service {
  std::unique_ptr<korv::Process> proc;
  fs::path smain;
  pid_t alertcore = 0;
  std::unique_ptr<class BlockCounter> blocks;
  bool Start(const korv::test::TempInstallation& inst) {
    const fs::path program = inst.Install() / "program";
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"dialcmd", "dialcmd"}};
    const char* other = std::getenv("KORV_BENCH_PROGRAMS");
    for (auto& [from, to] : files)
      fs::copy_file(other && *other ? fs::path(other) / from : korv::test::BuiltProgram(from), program / to,
                    fs::copy_options::overwrite_existing);
    korv::SpawnOptions opt;
    // The double stamps each block with the moment it read it: the latency is
    // the service's, not this program's wait for the double's log line.
    opt.env = {{"KORV_LINEDOUBLE_RESULT", "none"}, {"KORV_LINEDOUBLE_STAMP", "1"}};
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
    smain = inst.Install() / "log" / "smain.log";
    // A start again on the same installation: only the lines after the
    // last start's are this start's.
    const size_t from = korv::test::ReadFileBytes(smain).size();
    const auto fresh = [&] {
      const std::string log = korv::test::ReadFileBytes(smain);
      return log.size() > from ? log.substr(from) : std::string();
    };
    korv::SpawnError err;
    proc = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
    if (!proc) {
      std::fprintf(stderr, "cannot start korvanesvc: %s\n", err.Message().c_str());
      return false;
    }
    blocks = std::make_unique<BlockCounter>(inst.SysRoot() / "linedouble" / "daemon1.log");
    if (!WaitUntil([&] { return fresh().find("main loop start.") != std::string::npos; }, 120)) {
      std::fprintf(stderr, "the service did not start\n");
      return false;
    }
    alertcore = AlertcorePid(fresh());
    return true;
  }
  void Stop() {
    if (!proc) return;
    proc->Kill(SIGTERM);
    if (!proc->Wait(120000)) proc->Kill(SIGKILL);
    proc.reset();
  }
  ~Service() { Stop(); }
};

// Requests per second in the first 5 s after the start of a service whose
// settings were written right before it started.
bool StartPass(Figures& f) {
  korv::test::TempInstallation inst;
  KORSetNotifyNumberSharedReserve(100);
  WriteSettings(inst);
  Service svc;
  if (!svc.Start(inst)) return false;
  int sent = 0, failed = 0;
  std::vector<int> perSecond;
  f.firstSecs = Writers(0, failed, 5.0, &sent, &perSecond);
  f.failed += failed;
  std::string each;
  for (size_t i = 0; i + 1 < perSecond.size(); ++i) each += (i ? " " : "") + std::to_string(perSecond[i]);
  std::printf("  start: a new installation, its settings written right before its start: %.0f requests/s in the "
              "first 5 s of its main loop (%d sent, %d failed; each second: %s)\n",
              f.firstSecs, sent, failed, each.c_str());
  return true;
}

// perf sampling alertcore while a phase runs (KORV_BENCH_PERF), else nothing.
class Sampler {
 public:
  Sampler(pid_t pid, const std::string& pass, const char* phase) {
    const char* dir = std::getenv("KORV_BENCH_PERF");
    if (!dir || !*dir || pid <= 0 || ::access("/usr/bin/perf", X_OK) != 0) return;
    fs::create_directories(dir);
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    std::vector<std::string> argv = {"/usr/bin/perf", "record", "-F", "999", "-p", std::to_string(pid), "-o",
                                     (fs::path(dir) / (pass + "-" + phase + ".data")).string()};
    // KORV_BENCH_PERF_GRAPH=1: with call graphs (DWARF).
    if (const char* g = std::getenv("KORV_BENCH_PERF_GRAPH"); g && *g == '1')
      argv.insert(argv.end(), {"--call-graph", "dwarf,16384"});
    else if (g && *g == 'k')  // k: frame pointers only (the kernel's stacks, cheaply)
      argv.insert(argv.end(), {"-g"});
    // KORV_BENCH_PERF_TRACE=1: the time of each thread's system calls
    // instead (perf trace -s: where a thread waits), <phase>.trace.
    if (const char* t = std::getenv("KORV_BENCH_PERF_TRACE"); t && *t == 's')  // s: counts (perf stat)
      argv = {"/usr/bin/perf", "stat", "--per-thread", "-e", "page-faults,context-switches,task-clock", "-p",
              std::to_string(pid), "-o", (fs::path(dir) / (pass + "-" + phase + ".stat")).string()};
    else if (t && *t == '1')
      argv = {"/usr/bin/perf", "trace", "-s", "-p", std::to_string(pid), "-o",
              (fs::path(dir) / (pass + "-" + phase + ".trace")).string()};
    proc_ = korv::Process::Spawn(argv, o);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Sampler() {
    if (!proc_) return;
    proc_->Kill(SIGINT);
    proc_->Wait(30000);
  }

 private:
  std::unique_ptr<korv::Process> proc_;
};

// A new service's stack filled to `stacked` from the 16 writers, and
// alertcore's resident memory then (KiB; 0 when the service did not start).
struct Resident {
  long kib = 0;
  size_t count = 0;
  std::string kinds;
};
Resident FreshResident(int stacked, bool holdAtStart);

// CPU seconds of this process's waited-for children so far (their children
// too, each waited for by its parent).
double ChildrenCpu() {
  struct rusage u {};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// 16 shells each running the command line `runs` / 16 times, one run after
// the other: runs per second, the runs that failed, the runs made, and the
// CPU of a run with its shell's share (ms).
std::tuple<double, int, int, double> ShellLoops(const fs::path& base, const std::string& body, int runs) {
  const fs::path failedFile = base / "loops.failed";
  std::error_code ec;
  fs::remove(failedFile, ec);
  const int each = std::max(1, runs / kWriters);
  const std::string script = "i=0; while [ $i -lt " + std::to_string(each) + " ]; do " + body +
                             " >/dev/null 2>&1 || echo x >>'" + failedFile.string() + "'; i=$((i+1)); done";
  const double cpu0 = ChildrenCpu();
  const auto a = Clock::now();
  std::vector<std::unique_ptr<korv::Process>> shells;
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  for (int w = 0; w < kWriters; ++w) shells.push_back(korv::Process::Spawn({"/bin/sh", "-c", script}, o));
  int bad = 0;
  for (auto& p : shells)
    if (!p || !p->Wait(600000)) ++bad;
  const double secs = Secs(a, Clock::now());
  int lost = 0;
  for (char c : korv::test::ReadFileBytes(failedFile)) lost += c == 'x';
  return {(each * kWriters - lost) / secs, lost + bad * each, each * kWriters,
          (ChildrenCpu() - cpu0) * 1000 / (each * kWriters)};
}

// The sendmail command line of the loops, into the private Postfix instance
// that PostfixMaildropRate set up below base, with its message written.
std::string SendmailLine(const fs::path& base) {
  korv::test::WriteFileBytes(base / "message",
                             "From: bench@bench.invalid\nTo: nobody@bench.invalid\nSubject: x\n\ndisk low\n");
  return "/usr/sbin/sendmail -C '" + (base / "postfix" / "etc").string() + "' -t <'" + (base / "message").string() +
         "'";
}

bool Pass(const char* name, int stacked, int dialcmds, int samples, bool withStrace, Figures& f) {
  if (!StartPass(f)) return false;
  // KORV_BENCH_QUICK=1: only the bare limit, PostgreSQL, the writers with
  // none stacked and the system calls (a look at the intake rate).
  const char* quickEnv = std::getenv("KORV_BENCH_QUICK");
  const bool quick = quickEnv && *quickEnv == '1';
  korv::test::TempInstallation inst;
  KORSetNotifyNumberSharedReserve(100);  // as dialcmd: the numbers of this installation

  // The settings first: an installation's settings are written long before
  // requests come (the start pass measures the other case).
  WriteSettings(inst);

  // 1. Bare limit, on the installation's own file system.
  f.bare16 = ParallelFdatasyncRate(inst.Install() / "service", kWriters, 400);
  std::printf("  bare: 2 KB append + fdatasync per record, %d threads each with its own file: %.0f records/s\n",
              kWriters, f.bare16);

  // 2. Postfix sendmail -> maildrop.
  std::string why = "quick look";
  if (!quick) f.postfix = PostfixMaildropRate(inst.Base(), kWriters, 2000, why);
  if (f.postfix > 0)
    std::printf("  postfix: sendmail -> maildrop, %d concurrent senders: %.0f messages/s\n", kWriters, f.postfix);
  else
    std::printf("  postfix: skipped: %s\n", why.c_str());

  // 2b. PostgreSQL with the same clients, each commit synced.
  std::string whyPg;
  f.pgbench = PgbenchRate(inst.Base(), kWriters, 5, whyPg);
  if (f.pgbench > 0)
    std::printf("  postgresql 15: pgbench, %d clients, one 2 KB row a transaction (fsync, synchronous_commit on): "
                "%.0f transactions/s\n",
                kWriters, f.pgbench);
  else
    std::printf("  postgresql 15: skipped: %s\n", whyPg.c_str());

  // 3. The service.
  const fs::path program = inst.Install() / "program";
  Service svc;
  if (!svc.Start(inst)) return false;
  const pid_t alertcore = svc.alertcore;
  BlockCounter& blocks = *svc.blocks;
  int sent = 0;
  auto drained = [&](double secs) {
    return WaitUntil([&] { return blocks.Count() >= static_cast<size_t>(sent - f.failed); }, secs);
  };

  // 3a. Writers with none stacked for 3 s, the bare limit right before and
  // after them (the disk's own rate moves from moment to moment on a shared
  // machine: the writers are set against the mean of the two).
  int failed = 0, firstPart = 0;
  const double bareBefore = ParallelFdatasyncRate(inst.Install() / "service", kWriters, 400);
  const auto cpu0 = CpuSeconds(alertcore);
  const auto threads0 = ThreadCpuSeconds(alertcore);
  {
    Sampler perf(alertcore, name, "none");
    f.writers = Writers(kWritersAtLeast, failed, kWritersSecs, &firstPart);
  }
  const double bareAfter = ParallelFdatasyncRate(inst.Install() / "service", kWriters, 400);
  f.bareBeside = (bareBefore + bareAfter) / 2;
  std::printf("  bare beside the writers: %.0f records/s before them, %.0f after\n", bareBefore, bareAfter);
  sent += firstPart;
  f.writersCount = firstPart;
  f.failed += failed;
  drained(600);
  const auto cpu1 = CpuSeconds(alertcore);
  const auto threads1 = ThreadCpuSeconds(alertcore);
  f.cpuMs = (cpu1.first - cpu0.first) * 1000 / firstPart;
  f.mainCpuMs = (cpu1.second - cpu0.second) * 1000 / firstPart;
  std::printf("  service: %d pipe writers (numbers as dialcmd takes them), none stacked: %.0f requests/s durably "
              "accepted (%d failed); alertcore CPU %.3f ms per request, %.3f ms of it on the main thread\n",
              kWriters, f.writers, failed, f.cpuMs, f.mainCpuMs);
  std::printf("  service: alertcore CPU per request by thread, %s\n",
              PerThreadCpu(alertcore, threads0, threads1, firstPart).c_str());

  if (quick) goto traced;
  {
  // 3b. Latency with 10,000 stacked, each sample beside one bare append + fdatasync.
  const int atLatency = std::min(10000, stacked);
  if (sent < atLatency) {
    Writers(atLatency - sent, failed);
    sent = atLatency;
    f.failed += failed;
  }
  if (!drained(600)) std::printf("  service: NOT ALL request blocks at the line daemon before the latency samples\n");
  f.stackedAtLatency = blocks.Count();
  {
    BareSync bare(inst.Install() / "service" / "bare-latency.journal");
    // Timed from the record's write, as the bare append is timed from its
    // write to a file opened before; from the connection's start beside it.
    std::vector<double> ms, bareMs, noticedMs, connectMs;
    for (int s = 0; s < samples; ++s) {
      const size_t before = blocks.Count();
      const auto c0 = Clock::now();
      auto t0 = c0;
      if (!Send(1, &t0)) continue;
      ++sent;
      // Polled finely: a 2 ms poll would add a millisecond to every sample.
      bool seen = false;
      for (const auto end = t0 + std::chrono::seconds(30); !seen && Clock::now() < end;) {
        seen = blocks.Count() > before;
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (!seen) continue;
      const auto noticed = Clock::now();
      const int64_t readNs = blocks.LastReadNs();
      const auto read = readNs > 0 ? Clock::time_point(std::chrono::nanoseconds(readNs)) : noticed;
      noticedMs.push_back(Ms(t0, noticed));
      ms.push_back(Ms(t0, read));
      connectMs.push_back(Ms(c0, read));
      if (const double b = bare.Once(); b >= 0) bareMs.push_back(b);
    }
    f.p50 = Percentile(ms, 0.5);
    f.p99 = Percentile(ms, 0.99);
    f.bareP50 = Percentile(bareMs, 0.5);
    f.bareP99 = Percentile(bareMs, 0.99);
    f.p99Connect = Percentile(connectMs, 0.99);
    std::printf("  service: latency request written -> request block read, %zu samples, %zu stacked: p50 %.2f ms, "
                "p99 %.2f ms, max %.2f ms; bare append + fdatasync beside it p50 %.2f ms, p99 %.2f ms; "
                "from the connection's start p50 %.2f ms, p99 %.2f ms; written -> seen here in the double's log "
                "p50 %.2f ms, p99 %.2f ms\n",
                ms.size(), f.stackedAtLatency, f.p50, f.p99, Percentile(ms, 1.0), f.bareP50, f.bareP99,
                Percentile(connectMs, 0.5), f.p99Connect, Percentile(noticedMs, 0.5), Percentile(noticedMs, 0.99));
  }

  // 3c. A burst of 10,000 from the 16 writers with 10,000 stacked: each
  // request from its record's write to its block read by the double.
  {
    blocks.Track();
    int bfailed = 0;
    const auto written = Burst(kBurst, bfailed);
    sent += kBurst;
    f.failed += bfailed;
    if (!drained(600)) std::printf("  service: NOT ALL request blocks of the burst at the line daemon\n");
    std::vector<double> ms;
    for (const auto& [n, t] : written)
      if (auto it = blocks.ReadAt().find(n); it != blocks.ReadAt().end())
        ms.push_back(Ms(t, Clock::time_point(std::chrono::nanoseconds(it->second))));
    f.burstP50 = Percentile(ms, 0.5);
    f.burstP99 = Percentile(ms, 0.99);
    f.burstMax = Percentile(ms, 1.0);
    std::printf("  service: a burst of %d from %d writers: written -> request block read, %zu timed: p50 %.2f ms, "
                "p99 %.2f ms, max %.2f ms (%d failed)\n",
                kBurst, kWriters, ms.size(), f.burstP50, f.burstP99, f.burstMax, bfailed);
  }

  // 3d. dialcmd from 16 shell loops with default options (the dial
  // restriction check and all), Postfix's sendmail from 16 shell loops right
  // before and after it.
  const auto loops = [&](const std::string& body, int runs) { return ShellLoops(inst.Base(), body, runs); };
  const std::string sendmail = SendmailLine(inst.Base());
  const auto [postfixBefore, pfBad1, pfRuns1, pfCpu1] =
      f.postfix > 0 ? loops(sendmail, dialcmds) : std::tuple<double, int, int, double>{};
  {
    const auto d0 = ThreadCpuSeconds(alertcore);
    const auto [rate, dfailed, runs, dialCpu] =
        loops("'" + (program / "dialcmd").string() + "' -ni 001/0001 -v 'disk low'", dialcmds);
    const auto d1 = ThreadCpuSeconds(alertcore);
    f.dialcmd = rate;
    sent += runs;
    f.failed += dfailed;
    const auto [postfixAfter, pfBad2, pfRuns2, pfCpu2] =
        f.postfix > 0 ? loops(sendmail, dialcmds) : std::tuple<double, int, int, double>{};
    f.postfixBeside = postfixBefore > 0 && postfixAfter > 0 ? (postfixBefore + postfixAfter) / 2 : 0;
    std::printf("  service: %d requests from %d shell loops of dialcmd -ni 001/0001 -v (default options): %.0f requests/s "
                "(%d failed, %.2f ms CPU a run with its shell's); sendmail from %d shell loops beside them %.0f before, "
                "%.0f after (%d of %d failed, %.2f ms CPU a run)\n",
                runs - dfailed, kWriters, f.dialcmd, dfailed, dialCpu, kWriters, postfixBefore, postfixAfter,
                pfBad1 + pfBad2, pfRuns1 + pfRuns2, (pfCpu1 + pfCpu2) / 2);
    std::printf("  service: alertcore during the dialcmd loops, per run: %s\n",
                PerThreadCpu(alertcore, d0, d1, runs).c_str());
  }

  // 3e. The stack filled to 100,000, then the writers again.
  if (sent < kFullAt) {
    const auto a = Clock::now();
    const int more = kFullAt - sent;
    const double r = Writers(more, failed);
    sent = kFullAt;
    f.failed += failed;
    std::printf("  service: %d more requests stacked at %.0f requests/s (%.1f s)\n", more, r, Secs(a, Clock::now()));
  }
  if (!drained(900)) std::printf("  service: NOT ALL request blocks at the line daemon before the last writers\n");
  f.stackedFull = blocks.Count();
  const auto full0 = ThreadCpuSeconds(alertcore);
  int fullPart = 0;
  {
    Sampler perf(alertcore, name, "full");
    f.writersFull = Writers(kWritersAtLeast, failed, kWritersSecs, &fullPart);
  }
  const auto full1 = ThreadCpuSeconds(alertcore);
  sent += fullPart;
  f.fullCount = fullPart;
  f.failed += failed;
  drained(600);
  std::printf("  service: %d pipe writers with %zu stacked: %.0f requests/s (%d requests, %d failed), %.2f x with none "
              "(%d requests)\n",
              kWriters, f.stackedFull, f.writersFull, fullPart, failed, f.writers > 0 ? f.writersFull / f.writers : 0,
              f.writersCount);
  std::printf("  service: alertcore CPU per request by thread with the stack filled, %s\n",
              PerThreadCpu(alertcore, full0, full1, fullPart).c_str());

  // 3f. The stack filled on to `stacked`: alertcore's resident memory.
  if (sent < stacked) {
    const auto a = Clock::now();
    const int more = stacked - sent;
    const double r = Writers(more, failed);
    sent = stacked;
    f.failed += failed;
    std::printf("  service: %d more requests stacked at %.0f requests/s (%.1f s)\n", more, r, Secs(a, Clock::now()));
  }
  if (!drained(900)) std::printf("  service: NOT ALL request blocks at the line daemon before the memory reading\n");
  f.stackedRss = blocks.Count();
  // Settled: the flusher's last group synced and done with.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  f.rssKiB = alertcore > 0 ? ResidentKiB(alertcore) : 0;
  std::printf("  service: alertcore resident %.1f MB with %zu stacked (%s)\n", f.rssKiB / 1024.0, f.stackedRss,
              alertcore > 0 ? ResidentByKind(alertcore).c_str() : "");

  }
traced:
  // 3g. System calls per request.
  if (withStrace && alertcore > 0 && ::access("/usr/bin/strace", X_OK) == 0) {
    const fs::path dir = inst.Base() / "strace";
    fs::create_directories(dir);
    const fs::path prefix = dir / "alertcore";
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::Null();
    so.stderrSpec = korv::StdioSpec::Null();
    // KORV_BENCH_STRACE_STACKS=1: each call with its stack (strace -k), the
    // files kept under the installation for KORV_BENCH_HOLD to look at.
    std::vector<std::string> args{"/usr/bin/strace", "-f", "-ff", "-o", prefix.string(), "-p", std::to_string(alertcore)};
    if (const char* k = std::getenv("KORV_BENCH_STRACE_STACKS"); k && *k == '1') args.insert(args.begin() + 1, "-k");
    auto tracer = korv::Process::Spawn(args, so);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // attached to every thread
    constexpr int kTraced = 2000;
    const size_t before = blocks.Count();
    Writers(kTraced, failed);
    sent += kTraced;
    f.failed += failed;
    WaitUntil([&] { return blocks.Count() >= before + kTraced - failed; }, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flusher's last group
    if (tracer) {
      tracer->Kill(SIGINT);
      tracer->Wait(30000);
    }
    f.syscalls = PrintStracePerThread(prefix, alertcore, ThreadCpuSeconds(alertcore), kTraced - failed);
    // KORV_BENCH_STRACE_KEEP=<folder>: the trace files kept there (<pass>-alertcore.<tid>).
    if (const char* keep = std::getenv("KORV_BENCH_STRACE_KEEP"); keep && *keep) {
      std::error_code ec;
      fs::create_directories(keep, ec);
      for (const auto& e : fs::directory_iterator(dir, ec))
        fs::copy_file(e.path(), fs::path(keep) / (std::string(name) + "-" + e.path().filename().string()),
                      fs::copy_options::overwrite_existing, ec);
    }
    std::map<std::string, long> dial;
    constexpr int kRuns = 50;
    for (int i = 0; i < kRuns; ++i) {
      const fs::path one = inst.Base() / "dialcmd.strace";
      auto p = korv::Process::Spawn({"/usr/bin/strace", "-c", "-f", "-o", one.string(), (program / "dialcmd").string(),
                                     "-ni", "001/0001", "-v", "disk low"},
                                    so);
      if (p) p->Wait(60000);
      for (const auto& [k, v] : StraceCounts(one)) dial[k] += v;
    }
    PrintPerRequest("dialcmd (one run)", dial, kRuns);
    if (const auto t = dial.find("total"); t != dial.end()) f.dialcmdSyscalls = static_cast<double>(t->second) / kRuns;
  }

  if (const char* hold = std::getenv("KORV_BENCH_HOLD"); hold && *hold == '1') {
    std::printf("holding (%s pass); Enter ends\n", name);
    std::string line;
    std::getline(std::cin, line);
  }
  svc.Stop();
  // The writers with the stack filled may have taken it well past
  // `stacked` (they run for their time): the memory is then read again on
  // a new service filled to it, as the target says.
  if (f.stackedRss > static_cast<size_t>(stacked) + static_cast<size_t>(stacked) / 100) {
    const Resident r = FreshResident(stacked, false);
    std::printf("  service: the reading above was with %zu stacked; a new service with %zu stacked: alertcore resident "
                "%.1f MB (%s)\n",
                f.stackedRss, r.count, r.kib / 1024.0, r.kinds.c_str());
    f.rssKiB = r.kib;
    f.stackedRss = r.count;
  }
  return true;
}

Resident FreshResident(int stacked, bool holdAtStart) {
  Resident out;
  korv::test::TempInstallation inst;
  KORSetNotifyNumberSharedReserve(100);
  WriteSettings(inst);
  Service svc;
  if (!svc.Start(inst)) return out;
  if (holdAtStart) {
    // Time to attach a heap profiler before the stack fills.
    std::printf("holding before the requests (alertcore %d); Enter goes on\n", static_cast<int>(svc.alertcore));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
  }
  int failed = 0;
  const auto a = Clock::now();
  const double r = Writers(stacked, failed);
  std::printf("  service: %d requests stacked at %.0f requests/s (%.1f s, %d failed)\n", stacked, r,
              Secs(a, Clock::now()), failed);
  if (!WaitUntil([&] { return svc.blocks->Count() >= static_cast<size_t>(stacked - failed); }, 900))
    std::printf("  service: NOT ALL request blocks at the line daemon before the memory reading\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  out.kib = ResidentKiB(svc.alertcore);
  out.count = svc.blocks->Count();
  out.kinds = ResidentByKind(svc.alertcore);
  if (holdAtStart) {
    std::printf("holding (alertcore %d); Enter ends\n", static_cast<int>(svc.alertcore));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
  }
  return out;
}

// KORV_BENCH_MEMORY=1: the stack of a new service filled to `stacked` and
// its resident memory, nothing else (KORV_BENCH_HOLD=1 waits for Enter
// before the requests and again at the end).
bool MemoryPass(int stacked) {
  const char* hold = std::getenv("KORV_BENCH_HOLD");
  const Resident r = FreshResident(stacked, hold && *hold == '1');
  if (r.kib == 0) return false;
  std::printf("  service: alertcore resident %.1f MB with %zu stacked (%s)\n", r.kib / 1024.0, r.count,
              r.kinds.c_str());
  return true;
}

// KORV_BENCH_LOOPS=<stage,stage,...>: the dialcmd loops alone, beside the
// sendmail loops, on one new service at each stage in turn: a number fills
// the stack from the 16 writers until that many were sent in all (as the
// pass's writers fill it before its loops), "l" sends 300 requests one at a
// time as the latency samples do, "b" a burst of 10,000 as the pass's
// burst, "p" runs the pass's pgbench beside the service, "s" syncs the
// machine's file systems (timed), "r" stops the service and starts it again on the same
// installation. KORV_BENCH_HOLD=1 waits for
// Enter before each stage's loops (to trace the service meanwhile).
bool LoopsPass(const char* name, int dialcmds, const std::string& stages) {
  korv::test::TempInstallation inst;
  KORSetNotifyNumberSharedReserve(100);
  WriteSettings(inst);
  std::string why;
  if (PostfixMaildropRate(inst.Base(), kWriters, 200, why) <= 0) {
    std::printf("  postfix: %s\n", why.c_str());
    return false;
  }
  const std::string sendmail = SendmailLine(inst.Base());
  const std::string dialcmd = "'" + (inst.Install() / "program" / "dialcmd").string() + "' -ni 001/0001 -v 'disk low'";
  const char* hold = std::getenv("KORV_BENCH_HOLD");
  auto svc = std::make_unique<Service>();
  if (!svc->Start(inst)) return false;
  int sent = 0, failed = 0;
  size_t from = 0;
  std::vector<std::string> list;
  for (size_t at = 0; at <= stages.size(); ++at)
    if (at == stages.size() || stages[at] == ',') {
      list.push_back(stages.substr(from, at - from));
      from = at + 1;
    }
  for (const std::string& stage : list) {
    if (stage == "r") {
      svc.reset();
      svc = std::make_unique<Service>();
      if (!svc->Start(inst)) return false;
      std::printf("  %s: the service started again (alertcore %d)\n", name, static_cast<int>(svc->alertcore));
    } else if (stage == "l") {
      // As the latency samples: one request at a time, its connection made
      // ahead, each waited for at the double.
      for (int i = 0; i < 300; ++i) {
        const size_t before = svc->blocks->Count();
        Clock::time_point t0;
        if (!Send(1, &t0)) ++failed;
        ++sent;
        WaitUntil([&] { return svc->blocks->Count() > before; }, 30);
      }
      std::printf("  %s: 300 requests one at a time, each connected ahead\n", name);
    } else if (stage == "s") {
      // What the machine has still to write, written before the loops.
      const auto a = Clock::now();
      ::sync();
      std::printf("  %s: sync took %.2f s\n", name, Secs(a, Clock::now()));
    } else if (stage == "p") {
      std::string whyPg;
      const double tps = PgbenchRate(inst.Base(), kWriters, 5, whyPg);
      std::printf("  %s: pgbench beside the service: %.0f transactions/s%s\n", name, tps,
                  tps > 0 ? "" : (" (" + whyPg + ")").c_str());
    } else if (stage == "b") {
      int bfailed = 0;
      Burst(kBurst, bfailed);
      sent += kBurst;
      failed += bfailed;
      std::printf("  %s: a burst of %d from %d writers (%d failed)\n", name, kBurst, kWriters, bfailed);
    } else if (const int to = std::atoi(stage.c_str()); to > sent) {
      const auto a = Clock::now();
      const double r = Writers(to - sent, failed);
      sent = to;
      std::printf("  %s: stacked to %d at %.0f requests/s (%.1f s, %d failed)\n", name, to, r, Secs(a, Clock::now()),
                  failed);
    }
    WaitUntil([&] { return svc->blocks->Count() >= static_cast<size_t>(sent - failed); }, 900);
    if (hold && *hold == '1') {
      std::printf("holding before the loops (alertcore %d); Enter goes on\n", static_cast<int>(svc->alertcore));
      std::fflush(stdout);
      std::string line;
      std::getline(std::cin, line);
    }
    const auto [before, bad1, runs1, cpu1] = ShellLoops(inst.Base(), sendmail, dialcmds);
    const auto d0 = ThreadCpuSeconds(svc->alertcore);
    const auto [rate, dbad, runs, dialCpu] = ShellLoops(inst.Base(), dialcmd, dialcmds);
    const auto d1 = ThreadCpuSeconds(svc->alertcore);
    const auto [after, bad2, runs2, cpu2] = ShellLoops(inst.Base(), sendmail, dialcmds);
    sent += runs;
    const double beside = (before + after) / 2;
    std::printf("  %s: at stage %s (%zu blocks at the double): dialcmd loops %.0f runs/s (%d failed), sendmail %.0f "
                "before, %.0f after (%d of %d failed): ratio %.2f; CPU a run with its shell's: dialcmd %.2f ms, "
                "sendmail %.2f ms\n",
                name, stage.c_str(), svc->blocks->Count(), rate, dbad, before, after, bad1 + bad2, runs1 + runs2,
                beside > 0 ? rate / beside : 0, dialCpu, (cpu1 + cpu2) / 2);
    std::printf("  %s: alertcore during the dialcmd loops, per run: %s\n", name,
                PerThreadCpu(svc->alertcore, d0, d1, runs).c_str());
    std::fflush(stdout);
  }
  return true;
}

// The targets of one pass; true when all hold. Quiet and beside the
// neighbour have targets of their own for the writers and the burst.
bool Verdict(const char* name, const Figures& f) {
  struct Check {
    const char* what;
    double value;
    const char* against;
    bool ok;
    bool shownOnly = false;  // no target of its own
  };
  const bool loaded = std::string(name) == "loaded";
  const double writersTarget = loaded ? 0.75 : 0.9;
  const double ratio = f.bareBeside > 0 ? f.writers / f.bareBeside : 0;
  const double full = f.writers > 0 ? f.writersFull / f.writers : 0;
  const Check checks[] = {
      {"writers / bare 2 KB append + fdatasync from 16 threads", ratio, loaded ? ">= 0.75" : ">= 0.9",
       ratio >= writersTarget},
      {"  the same against the bare limit at the pass's start", f.bare16 > 0 ? f.writers / f.bare16 : 0, "", true,
       true},
      {"writers / postfix sendmail -> maildrop", f.postfix > 0 ? f.writers / f.postfix : 0, ">= 3",
       f.postfix > 0 && f.writers >= 3 * f.postfix},
      {"writers / postgresql 15 commits (pgbench, 16 clients)", f.pgbench > 0 ? f.writers / f.pgbench : 0, ">= 1.0",
       f.pgbench > 0 && f.writers >= f.pgbench},
      {"16 dialcmd shell loops / sendmail shell loops beside them", f.postfixBeside > 0 ? f.dialcmd / f.postfixBeside : 0,
       ">= 3", f.postfixBeside > 0 && f.dialcmd >= 3 * f.postfixBeside},
      {"alertcore system calls per request (all threads, traced)", f.syscalls, loaded ? "" : "<= 6",
       loaded || f.syscalls == 0 || f.syscalls <= 6, loaded || f.syscalls == 0},
      {"alertcore CPU per request (all threads, ms)", f.cpuMs, loaded ? "" : "<= 0.05", loaded || f.cpuMs <= 0.05,
       loaded},
      {"dialcmd system calls per run (traced)", f.dialcmdSyscalls, "", true, true},
      {"burst of 10,000: p99 written -> block read (ms)", f.burstP99, loaded ? "< 20" : "", !loaded || f.burstP99 < 20,
       !loaded},
      {"p99 written -> block read, one at a time (ms)", f.p99, "", true, true},
      {"writers with 100,000 stacked / with none", full, ">= 0.85",
       full >= 0.85 && f.writersCount >= kWritersAtLeast && f.fullCount >= kWritersAtLeast},
      {"alertcore resident with 150,000 stacked (MB)", f.rssKiB / 1024.0, "< 64",
       f.rssKiB > 0 && f.rssKiB < 64 * 1024 && f.stackedRss >= 150000},
      {"first 5 s after a start / later (writers with none stacked)", f.writers > 0 ? f.firstSecs / f.writers : 0,
       ">= 0.8", f.writers > 0 && f.firstSecs >= 0.8 * f.writers},
      {"requests not accepted", static_cast<double>(f.failed), "0", f.failed == 0},
  };
  bool all = true;
  std::printf("verdict (%s):\n", name);
  for (const Check& c : checks) {
    std::printf("  %-58s %8.2f %-8s %s\n", c.what, c.value, c.against, c.shownOnly ? "" : c.ok ? "holds" : "MISSED");
    all = all && c.ok;
  }
  return all;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every round's figures of one pass and their medians, with the targets
// over the rounds (a median, and no round below a floor).
bool Summary(const char* name, const std::vector<Figures>& rounds, const std::vector<std::string>& loads) {
  if (rounds.empty()) return true;
  const bool loaded = std::string(name) == "loaded";
  struct Row {
    const char* what;
    std::function<double(const Figures&)> of;
    double median;  // target of the median (0: none)
    double floor;   // no round below (0: none)
    bool below;     // the target is an upper bound
  };
  const Row rows[] = {
      {"writers / bare", [](const Figures& f) { return f.bareBeside > 0 ? f.writers / f.bareBeside : 0; },
       loaded ? 0.75 : 0.9, loaded ? 0.6 : 0.7, false},
      {"writers (requests/s)", [](const Figures& f) { return f.writers; }, 0, 0, false},
      {"bare beside them (records/s)", [](const Figures& f) { return f.bareBeside; }, 0, 0, false},
      {"100,000 stacked / none", [](const Figures& f) { return f.writers > 0 ? f.writersFull / f.writers : 0; }, 0.85,
       0.8, false},
      {"dialcmd loops / sendmail loops", [](const Figures& f) { return f.postfixBeside > 0 ? f.dialcmd / f.postfixBeside : 0; },
       3, 0, false},
      {"writers / postgresql commits", [](const Figures& f) { return f.pgbench > 0 ? f.writers / f.pgbench : 0; }, 1.0,
       0, false},
      {"postgresql commits (tps)", [](const Figures& f) { return f.pgbench; }, 0, 0, false},
      {"system calls per request", [](const Figures& f) { return f.syscalls; }, loaded ? 0.0 : 6.01, 0, true},
      {"CPU per request (ms)", [](const Figures& f) { return f.cpuMs; }, loaded ? 0.0 : 0.0501, 0, true},
      {"dialcmd system calls per run", [](const Figures& f) { return f.dialcmdSyscalls; }, 0, 0, false},
      {"burst p99 (ms)", [](const Figures& f) { return f.burstP99; }, loaded ? 20.0 : 0.0, 0, true},
      {"resident at 150,000 (MB)", [](const Figures& f) { return f.rssKiB / 1024.0; }, 64, 0, true},
  };
  bool all = true;
  std::printf("summary (%s pass, %zu rounds; load averages:", name, rounds.size());
  for (const auto& l : loads) std::printf(" [%s]", l.c_str());
  std::printf("):\n");
  for (const Row& r : rows) {
    std::vector<double> v;
    std::printf("  %-34s", r.what);
    bool floorOk = true;
    for (const Figures& f : rounds) {
      v.push_back(r.of(f));
      std::printf(" %9.2f", v.back());
      if (r.floor > 0 && v.back() < r.floor) floorOk = false;
    }
    const double m = Median(v);
    const bool ok = r.median == 0 || ((r.below ? m < r.median : m >= r.median) && floorOk);
    std::printf("  median %9.2f %s\n", m, r.median == 0 ? "" : ok ? "holds" : "MISSED");
    all = all && ok;
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  const int stacked = argc > 1 ? std::atoi(argv[1]) : 150000;
  const int dialcmds = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int samples = argc > 3 ? std::atoi(argv[3]) : 300;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const char* passes = std::getenv("KORV_BENCH_PASSES");
  const bool strace = !(std::getenv("KORV_BENCH_STRACE") && std::string(std::getenv("KORV_BENCH_STRACE")) == "0");
  const char* other = std::getenv("KORV_BENCH_PROGRAMS");
  std::printf("bench_alertcore_intake: %d stacked, %d dialcmd requests, %d latency samples, %d round(s)%s%s\n", stacked,
              dialcmds, samples, rounds, other && *other ? ", programs from " : "", other && *other ? other : "");
  if (const char* mem = std::getenv("KORV_BENCH_MEMORY"); mem && *mem == '1') return MemoryPass(stacked) ? 0 : 1;
  if (const char* st = std::getenv("KORV_BENCH_LOOPS"); st && *st) {
    for (int r = 1; r <= rounds; ++r)
      for (const char* name : {"quiet", "loaded"}) {
        if (passes && *passes && std::string(passes) != name) continue;
        korv::test::Neighbour neighbour;
        const char* nice = std::getenv("KORV_BENCH_NEIGHBOUR_NICE");
        if (std::string(name) == "loaded") neighbour.Start(nice ? std::atoi(nice) : 0);
        std::printf("round %d, %s pass, the loops alone at stages %s\n", r, name, st);
        if (!LoopsPass(name, dialcmds, st)) return 1;
      }
    return 0;
  }
  bool all = true;
  std::map<std::string, std::vector<Figures>> byPass;
  std::map<std::string, std::vector<std::string>> loads;
  for (int r = 1; r <= rounds; ++r) {
    for (const char* name : {"quiet", "loaded"}) {
      if (passes && *passes && std::string(passes) != name) continue;
      korv::test::Neighbour neighbour;
      const char* nice = std::getenv("KORV_BENCH_NEIGHBOUR_NICE");
      if (std::string(name) == "loaded") neighbour.Start(nice ? std::atoi(nice) : 0);
      std::string load;
      if (std::ifstream in("/proc/loadavg"); in) std::getline(in, load);
      std::printf("round %d, %s pass%s; load average %s\n", r, name,
                  neighbour.Count() ? (" (" + neighbour.What() + " beside it)").c_str() : "", load.c_str());
      std::fflush(stdout);
      Figures f;
      const auto began = Clock::now();
      if (!Pass(name, stacked, dialcmds, samples, strace, f)) return 1;
      std::printf("  the %s pass took %.0f s\n", name, Secs(began, Clock::now()));
      neighbour.Stop();
      all = Verdict(name, f) && all;
      byPass[name].push_back(f);
      loads[name].push_back(load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1)));
      std::fflush(stdout);
    }
  }
  bool medians = true;
  for (const char* name : {"quiet", "loaded"}) medians = Summary(name, byPass[name], loads[name]) && medians;
  std::printf("targets over the rounds %s\n", medians ? "hold" : "NOT all hold");
  std::printf("all targets %s\n", all ? "hold" : "NOT all hold");
  return 0;
}

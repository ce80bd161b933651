// Durable intake of the notification service, measured beside its bare
// limits and beside Postfix, all in one run on this machine:
//
//   bare limits  a journal append of one request block with fdatasync per
//                record, and per batch of 16 records; a request pipe round
//                trip (connect, record, receipt) against a trivial server
//   Postfix      sendmail into the maildrop of a private Postfix instance
//                (16 concurrent senders; skipped with a message when
//                Postfix is not there), at the start and again right before
//                and after the dialcmd phase, which is set against the mean
//                of those two
//   service      korvanesvc/alertcore with a line-daemon double that reads
//                every request block and answers none (the entries stay):
//                requests per second durably accepted (the receipt came)
//                from 16 pipe writers, then through 16 concurrent dialcmd
//                processes, and the latency from a request written to its
//                request block read by the double, with the entries stacked
//
// Usage: bench_alertcore_intake [entries 10000] [writers 16] [dialcmd requests 2000] [latency samples 300]
// KORV_BENCH_PROGRAMS=<folder> runs the service programs found there.
// KORV_BENCH_HOLD=1 keeps the service running at the end until Enter is pressed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "korv/codec.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvrecords/nrb.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::Utf8ToCp932(crlf));
}

// ---- bare limits -------------------------------------------------------------

constexpr size_t kBlock = 21828;

// Records per second; each append + fdatasync's time in ms into *each.
double FdatasyncRate(const fs::path& dir, int records, int perBatch, std::vector<double>* each = nullptr) {
  const fs::path f = dir / "bare.journal";
  int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::vector<char> buf(kBlock * static_cast<size_t>(perBatch), 'x');
  const auto a = Clock::now();
  for (int done = 0; done < records; done += perBatch) {
    const auto t = Clock::now();
    if (::write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size()) || ::fdatasync(fd) != 0) break;
    if (each) each->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  const double rate = records / Secs(a, Clock::now());
  ::close(fd);
  fs::remove(f);
  return rate;
}

// Round trips per second of 16 clients against a server that answers each
// record with a receipt at once (no disk), or, given a journal file, once it
// appended the record and synced it (one thread doing the least the service
// must do). Each round trip's time in ms into *each.
double PipeRoundTrips(int writers, int total, const fs::path& journal = {}, std::vector<double>* each = nullptr) {
  auto server = korv::PipeServer::Create("korv_bench_roundtrip", KORV_NRB_SIZE);
  if (!server) return 0;
  server->SetSendsReceipts(true);
  const int jfd = journal.empty() ? -1 : ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::atomic<bool> stop{false};
  std::thread srv([&] {
    std::vector<std::unique_ptr<korv::PipeConnection>> conns;
    auto rec = std::make_unique<KorvNrb>();
    std::vector<char> block(kBlock, 0);
    while (!stop) {
      std::vector<pollfd> fds{{server->ListenFd(), POLLIN, 0}};
      for (int p : server->PendingFds()) fds.push_back({p, POLLIN, 0});
      for (auto& c : conns) fds.push_back({c->Fd(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (auto& c : server->AcceptReady()) conns.push_back(std::move(c));
      for (auto it = conns.begin(); it != conns.end();) {
        size_t got = 0;
        auto st = (*it)->Recv(rec.get(), sizeof *rec, &got, 0);
        if (st == korv::PipeStatus::Timeout) {
          ++it;
          continue;
        }
        if (st == korv::PipeStatus::Ok) {
          if (jfd >= 0) {
            std::memcpy(block.data() + 12, rec.get(), sizeof *rec);
            if (::write(jfd, block.data(), block.size()) != static_cast<ssize_t>(block.size()) || ::fdatasync(jfd) != 0)
              std::perror("bare journal");
          }
          KorvReqReceipt r{};
          std::memcpy(r.magic, KORV_REQ_RECEIPT_MAGIC, 4);
          (void)(*it)->Send(&r, sizeof r, 0);
        }
        it = conns.erase(it);
      }
    }
  });
  std::atomic<int> done{0};
  const auto a = Clock::now();
  std::vector<std::thread> ws;
  for (int w = 0; w < writers; ++w)
    ws.emplace_back([&] {
      auto rec = std::make_unique<KorvNrb>();
      while (done.fetch_add(1) < total) {
        const auto t = Clock::now();
        auto c = korv::PipeConnect("korv_bench_roundtrip", 10000, nullptr, KORV_NRB_SIZE);
        if (!c || c->Send(rec.get(), sizeof *rec, 10000) != korv::PipeStatus::Ok) continue;
        KorvReqReceipt r{};
        size_t got = 0;
        if (c->Recv(&r, sizeof r, &got, 10000) == korv::PipeStatus::Ok && each)
          each->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      }
    });
  for (auto& t : ws) t.join();
  const double rate = total / Secs(a, Clock::now());
  stop = true;
  srv.join();
  if (jfd >= 0) {
    ::close(jfd);
    fs::remove(journal);
  }
  return rate;
}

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
  ::sync();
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
    std::printf("postfix: %zu of %d messages in the maildrop (%d sendmail runs failed)\n", dropped, total,
                failed.load());
  return dropped / secs;
}

// ---- the service --------------------------------------------------------------

KorvNrb NetRequest(int ap) {
  KorvNrb n{};
  n.nrb_type = KORV_NRB_TYPE_NOTIFY;
  n.nrb_netid = 1;
  n.nrb_ap = ap;
  n.nrb_spectime = -1;
  std::strcpy(n.nrb_groupid, "001");
  return n;
}

// One request as dialreqlib sends it: accepted when the receipt came.
bool Send(const KorvNrb& rec) {
  auto c = korv::PipeConnect(KORV_NRB_PIPE_NAME, 10000, nullptr, KORV_NRB_SIZE);
  if (!c || c->Send(&rec, sizeof rec, 10000) != korv::PipeStatus::Ok) return false;
  KorvReqReceipt r{};
  size_t got = 0;
  return c->PeerSendsReceipts() && c->Recv(&r, sizeof r, &got, 60000) == korv::PipeStatus::Ok &&
         got == sizeof r && std::memcmp(r.magic, KORV_REQ_RECEIPT_MAGIC, 4) == 0;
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
    for (size_t at = chunk.find("mrb type=30 "); at != std::string::npos; at = chunk.find("mrb type=30 ", at + 1))
      ++count_;
    return count_;
  }

 private:
  fs::path path_;
  size_t offset_ = 0;
  size_t count_ = 0;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int writers = argc > 2 ? std::atoi(argv[2]) : 16;
  const int dialcmds = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int samples = argc > 4 ? std::atoi(argv[4]) : 300;

  korv::test::TempInstallation inst;
  std::printf("bench_alertcore_intake: %d requests, %d writers, %d dialcmd requests, %d latency samples\n", entries,
              writers, dialcmds, samples);

  // The settings first: an installation's settings are written long before
  // requests come (a file changed in the last seconds is read anew each time).
  WriteCp932(inst.Install() / "lib/group/userlib.dat", "[hanako]\nMailAddress1=hanako@example.com\n");
  WriteCp932(inst.Install() / "lib/group/group.001", "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n");
  {
    std::unique_ptr<korv::reg::Key> k;
    if (korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k) == korv::reg::Status::Ok)
      k->SetDword("NotifyMaxCount", 0);
  }

  // 1. Bare limits, on the installation's own file system.
  std::vector<double> syncMs;
  const double perRecord = FdatasyncRate(inst.Install() / "service", 500, 1, &syncMs);
  const double perBatch = FdatasyncRate(inst.Install() / "service", 16 * 300, 16);
  const double roundTrips = PipeRoundTrips(writers, 20000);
  std::printf("bare: journal append + fdatasync per record %.0f records/s, per batch of 16 %.0f records/s; "
              "pipe round trip (connect, record, receipt; %d clients) %.0f/s\n",
              perRecord, perBatch, writers, roundTrips);
  // A request is queued only once its journal block is synced: one append +
  // fdatasync is the floor of the latency measured below.
  const double syncP50 = Percentile(syncMs, 0.5), syncP99 = Percentile(syncMs, 0.99);
  std::printf("bare: one journal append + fdatasync, %zu samples: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              syncMs.size(), syncP50, syncP99, Percentile(syncMs, 1.0));
  // The floor of written -> receipt: one requester at a time, a one-thread
  // server that appends and syncs each record before its receipt.
  std::vector<double> rtMs;
  PipeRoundTrips(1, std::max(samples, 100), inst.Install() / "service" / "bare-rt.journal", &rtMs);
  const double rtP50 = Percentile(rtMs, 0.5), rtP99 = Percentile(rtMs, 0.99);
  std::printf("bare: pipe round trip with append + fdatasync, one requester at a time, %zu samples: p50 %.2f ms, "
              "p99 %.2f ms, max %.2f ms\n",
              rtMs.size(), rtP50, rtP99, Percentile(rtMs, 1.0));

  // 2. Postfix sendmail -> maildrop.
  std::string why;
  const double postfix = PostfixMaildropRate(inst.Base(), writers, 3000, why);
  if (postfix > 0)
    std::printf("postfix: sendmail -> maildrop, %d concurrent senders: %.0f messages/s\n", writers, postfix);
  else
    std::printf("postfix: skipped: %s\n", why.c_str());

  // 3. The service.
  const fs::path program = inst.Install() / "program";
  const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                       {"alertcore", "alertcore"},
                                                       {"alertcore_linedouble", "linedaemon"},
                                                       {"dialcmd", "dialcmd"}};
  // KORV_BENCH_PROGRAMS: the programs of another build (an earlier one, to
  // compare in the same conditions) instead of this build's.
  const char* other = std::getenv("KORV_BENCH_PROGRAMS");
  for (auto& [from, to] : files)
    fs::copy_file(other && *other ? fs::path(other) / from : korv::test::BuiltProgram(from), program / to,
                  fs::copy_options::overwrite_existing);
  if (other && *other) std::printf("programs from %s\n", other);
  korv::SpawnOptions opt;
  opt.env = {{"KORV_LINEDOUBLE_RESULT", "none"}};
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  korv::SpawnError err;
  auto svc = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
  if (!svc) {
    std::fprintf(stderr, "cannot start korvanesvc: %s\n", err.Message().c_str());
    return 1;
  }
  const fs::path smain = inst.Install() / "log" / "smain.log";
  BlockCounter blocks(inst.SysRoot() / "linedouble" / "daemon1.log");
  auto waitUntil = [](const std::function<bool()>& pred, double secs) {
    const auto end = Clock::now() + std::chrono::duration<double>(secs);
    while (Clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  };
  if (!waitUntil([&] { return korv::test::ReadFileBytes(smain).find("main loop start.") != std::string::npos; },
                 30)) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }

  // 3a. Pipe writers, each waiting for its receipt.
  std::atomic<int> next{0}, failed{0}, done{0};
  // When the first tenth and the last tenth of the requests began and ended:
  // intake with few entries stacked against intake with most of them.
  std::atomic<int64_t> tenth1{0}, tenth9{0};
  auto a = Clock::now();
  auto since = [&] { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - a).count(); };
  {
    std::vector<std::thread> ts;
    for (int w = 0; w < writers; ++w)
      ts.emplace_back([&, w] {
        const KorvNrb rec = NetRequest(2 + w % 4);
        while (next.fetch_add(1) < entries) {
          if (!Send(rec)) ++failed;
          const int d = ++done;
          if (d == entries / 10) tenth1 = since();
          if (d == entries - entries / 10) tenth9 = since();
        }
      });
    for (auto& t : ts) t.join();
  }
  const double accepted = Secs(a, Clock::now());
  const bool allSent = waitUntil([&] { return blocks.Count() >= static_cast<size_t>(entries - failed); }, 600);
  const double sent = Secs(a, Clock::now());
  const double pipeRate = (entries - failed) / accepted;
  std::printf("service: %d requests from %d pipe writers durably accepted in %.2f s: %.0f requests/s (%d failed); "
              "all request blocks at the line daemon after %.2f s%s\n",
              entries - failed.load(), writers, accepted, pipeRate, failed.load(), sent, allSent ? "" : " (NOT ALL)");

  {
    const double total = accepted * 1e6;
    const double first = tenth1 > 0 ? (entries / 10) / (tenth1 / 1e6) : 0;
    const double last = tenth9 > 0 && total > tenth9 ? (entries / 10) / ((total - tenth9) / 1e6) : 0;
    std::printf("service: intake of the first tenth %.0f requests/s (few stacked), of the last tenth %.0f requests/s "
                "(%d stacked): ratio %.2f\n",
                first, last, entries - entries / 10, first > 0 ? last / first : 0);
    const std::string log = korv::test::ReadFileBytes(smain);
    std::smatch m;
    long rss = 0;
    if (std::regex_search(log, m, std::regex("process started\\.PID=(\\d+)"))) {
      const std::string status = korv::test::ReadFileBytes("/proc/" + m[1].str() + "/status");
      std::smatch r;
      if (std::regex_search(status, r, std::regex("VmRSS:\\s+(\\d+) kB"))) rss = std::stol(r[1]);
    }
    std::printf("service: alertcore resident %.1f MB with %zu entries stacked\n", rss / 1024.0, blocks.Count());
  }

  // 3b. Latency with the entries stacked.
  // Each sample in two parts: written -> receipt (intake and the journal
  // sync) and receipt -> block read (queue, entry, dispatch).
  std::vector<double> ms, toReceipt, toBlock;
  for (int s = 0; s < samples; ++s) {
    const size_t before = blocks.Count();
    const auto t0 = Clock::now();
    if (!Send(NetRequest(1))) continue;
    const auto tr = Clock::now();
    // Polled finely: a 2 ms poll would add a millisecond to every sample.
    bool seen = false;
    for (const auto end = t0 + std::chrono::seconds(30); !seen && Clock::now() < end;) {
      seen = blocks.Count() > before;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!seen) continue;
    const auto tb = Clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(tb - t0).count());
    toReceipt.push_back(std::chrono::duration<double, std::milli>(tr - t0).count());
    toBlock.push_back(std::chrono::duration<double, std::milli>(tb - tr).count());
  }
  std::printf("service: latency request written -> request block read, %zu samples, %zu entries stacked: "
              "p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              ms.size(), blocks.Count(), Percentile(ms, 0.5), Percentile(ms, 0.99), Percentile(ms, 1.0));
  std::printf("service: of which written -> receipt p50 %.2f ms, p99 %.2f ms; receipt -> block read p50 %.2f ms, "
              "p99 %.2f ms\n",
              Percentile(toReceipt, 0.5), Percentile(toReceipt, 0.99), Percentile(toBlock, 0.5),
              Percentile(toBlock, 0.99));
  std::printf("service: latency / bare append + fdatasync: p50 %.2f, p99 %.2f\n", Percentile(ms, 0.5) / syncP50,
              Percentile(ms, 0.99) / syncP99);
  std::printf("service: written -> receipt / bare round trip with sync: p50 %.2f, p99 %.2f\n",
              Percentile(toReceipt, 0.5) / rtP50, Percentile(toReceipt, 0.99) / rtP99);

  // 3c. dialcmd, with Postfix again right before and after it: the service
  // may still be writing the stacked entries' files, and both peers should
  // meet the disk in the same state.
  std::string whyBeside;
  const double postfixBefore = postfix > 0 ? PostfixMaildropRate(inst.Base(), writers, dialcmds, whyBeside) : 0;
  next = 0;
  std::atomic<int> dfailed{0};
  a = Clock::now();
  {
    std::vector<std::thread> ts;
    const std::string dialcmd = (program / "dialcmd").string();
    for (int w = 0; w < writers; ++w)
      ts.emplace_back([&] {
        while (next.fetch_add(1) < dialcmds) {
          korv::SpawnOptions o;
          o.stdoutSpec = korv::StdioSpec::Null();
          o.stderrSpec = korv::StdioSpec::Null();
          auto p = korv::Process::Spawn({dialcmd, "-ni", "001/0001", "-v", "disk low", "+nolimitation"}, o);
          auto st = p ? p->Wait(60000) : std::nullopt;
          if (!st || st->ShellCode() != 0) ++dfailed;
        }
      });
    for (auto& t : ts) t.join();
  }
  const double dialRate = (dialcmds - dfailed) / Secs(a, Clock::now());
  std::printf("service: %d requests through %d concurrent dialcmd processes: %.0f requests/s (%d failed)\n",
              dialcmds - dfailed.load(), writers, dialRate, dfailed.load());
  const double postfixAfter = postfix > 0 ? PostfixMaildropRate(inst.Base(), writers, dialcmds, whyBeside) : 0;
  const double postfixBeside = postfixBefore > 0 && postfixAfter > 0 ? (postfixBefore + postfixAfter) / 2 : 0;
  if (postfixBeside > 0)
    std::printf("postfix: beside dialcmd, %d concurrent senders: %.0f messages/s before, %.0f after\n", writers,
                postfixBefore, postfixAfter);

  std::printf("ratios: pipe writers / fdatasync per record %.2f, / per batch of 16 %.3f, / pipe round trip %.3f",
              pipeRate / perRecord, pipeRate / perBatch, pipeRate / roundTrips);
  if (postfix > 0) std::printf(", / postfix maildrop %.2f, dialcmd / postfix %.2f", pipeRate / postfix, dialRate / postfix);
  if (postfixBeside > 0) std::printf(", dialcmd / postfix beside it %.2f", dialRate / postfixBeside);
  std::printf(", dialcmd / pipe writers %.2f\n", dialRate / pipeRate);

  if (const char* hold = std::getenv("KORV_BENCH_HOLD"); hold && *hold == '1') {
    std::printf("holding; Enter ends\n");
    std::string line;
    std::getline(std::cin, line);
  }
  svc->Kill(SIGTERM);
  if (!svc->Wait(120000)) svc->Kill(SIGKILL);
  return 0;
}

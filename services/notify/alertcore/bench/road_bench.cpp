// The service under load, across real processes: korvanesvc, alertcore and
// a line daemon double that reads every request block and answers none, so
// the entries stay stacked.
//
// 1. Requests per second from many concurrent writers on the request pipe,
//    counted until each request has become a stored stack entry.
// 2. With that many entries stacked: the latency from one more request
//    written to its request block read by the line daemon double.
// 3. The service's resident memory at that point.
//
// Usage: bench_alertcore_road [entries (10000)] [writers (16)] [latency samples (20)]
#include <signal.h>
#include "korvrecords/textfield.h"
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvrecords/nrb.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string Read(const fs::path& p) { return korv::test::ReadFileBytes(p); }

// The search restarts one byte past each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The condition is tested once more after the bound has passed, so a change during the last sleep
// still counts. A bound of zero gives exactly one test.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds bound, std::chrono::microseconds step) {
  const auto end = Clock::now() + bound;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

// Each newline gets a carriage return before the conversion, so the text passed in must use bare
// newlines; one that already had CRLF would end up with two carriage returns.
void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}

// The block starts zeroed, so nrb_nstkid stays 0 and the request carries no requester's number.
// That is what lets the writers send identical records over and over without the service taking
// them for repeats.
KorvNrb NetRequest(int ap) {
  KorvNrb n{};
  n.nrb_type = KORV_NRB_TYPE_NOTIFY;
  n.nrb_netid = 1;
  n.nrb_ap = ap;
  n.nrb_spectime = -1;
  korv::records::SetFieldText(n.nrb_groupid, "001");
  return n;
}

// Opens and closes a connection for every record, so that cost is part of both the throughput and
// the latency figures. A short write counts as a failure.
bool Send(const KorvNrb& rec) {
  const char* step = nullptr;
  const int ch = KOROpenPipe(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE, 1, &step);
  if (ch < 0) return false;
  const bool ok = KOR_SIM_WRITE(ch, &rec, KORV_NRB_SIZE) == KORV_NRB_SIZE;
  KORClosePipe(ch);
  return ok;
}

// Gives -1 when the process has no readable status file, which is also the result for a pid of -1.
// The offset 6 skips "VmRSS:", and atol then passes over the blanks and stops before the unit.
long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int writers = argc > 2 ? std::atoi(argv[2]) : 16;
  const int samples = argc > 3 ? std::atoi(argv[3]) : 20;

  korv::test::TempInstallation inst;
  const fs::path program = inst.Install() / "program";
  // The double is installed under the name linedaemon because the service starts the program of
  // that name beside its own.
  const std::pair<const char*, const char*> files[] = {
      {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"}};
  for (auto& [from, to] : files)
    fs::copy_file(korv::test::BuiltProgram(from), program / to, fs::copy_options::overwrite_existing);
  WriteCp932(inst.Install() / "lib/group/userlib.dat", "[hanako]\nMailAddress1=hanako@example.com\n");
  // The group number 001 has to agree in three places: this file's extension, the argument given
  // to korvanesvc and the group field set by NetRequest.
  WriteCp932(inst.Install() / "lib/group/group.001", "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n");

  korv::SpawnOptions opt;
  // Every request block is read and left unanswered; no limit on blocks
  // outstanding at the line-less daemon.
  opt.env = {{"KORV_LINEDOUBLE_RESULT", "none"}};
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  {
    // Set before the spawn, so the service finds the value when it starts.
    std::unique_ptr<korv::reg::Key> k;
    if (korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k) == korv::reg::Status::Ok)
      k->SetDword("NotifyMaxCount", 0);
  }
  korv::SpawnError err;
  auto svc = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
  if (!svc) {
    std::fprintf(stderr, "cannot start korvanesvc: %s\n", err.Message().c_str());
    return 1;
  }
  const fs::path smain = inst.Install() / "log" / "smain.log";
  const fs::path daemon = inst.SysRoot() / "linedouble" / "daemon1.log";
  if (!WaitUntil([&] { return Count(Read(smain), "main loop start.") > 0; }, std::chrono::seconds(30),
                 std::chrono::milliseconds(20))) {
    std::fprintf(stderr, "service did not start\n");
    return 1;
  }
  // Stays -1 when the log has no such line; the memory figure is then -1 and the group kill at the
  // end is skipped.
  pid_t core = -1;
  {
    std::smatch m;
    const std::string log = Read(smain);
    if (std::regex_search(log, m, std::regex("process started\\.PID=(\\d+)"))) core = std::stoi(m[1]);
  }

  // 1. Concurrent writers.
  std::atomic<int> failed{0};
  const auto t0 = Clock::now();
  {
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
      threads.emplace_back([&, w] {
        // Priorities run from 2 to 5 by writer, which leaves 1 free for the latency requests: they
        // queue ahead of any of these still waiting.
        const KorvNrb rec = NetRequest(2 + w % 4);
        // The writers share the requests by stride, so each index is sent once: with 10 entries
        // and 4 writers, writer 1 sends 1, 5 and 9.
        for (int i = w; i < entries; i += writers)
          if (!Send(rec)) ++failed;
      });
    for (auto& t : threads) t.join();
  }
  const auto written = Clock::now();
  // One failed write keeps the count below the target, and the wait then runs its full 600
  // seconds. Each poll reads the whole log again, so the stacked time is no finer than the 50 ms
  // step plus that read.
  const bool stacked = WaitUntil([&] { return Count(Read(smain), "nrb.entry.") >= static_cast<size_t>(entries); },
                                 std::chrono::seconds(600), std::chrono::milliseconds(50));
  const auto t1 = Clock::now();
  const double secs = std::chrono::duration<double>(t1 - t0).count();
  std::printf("requests: %d from %d writers, %d failed writes; written in %.3f s; stacked in %.3f s: %.0f requests/s%s\n",
              entries, writers, failed.load(), std::chrono::duration<double>(written - t0).count(), secs,
              entries / secs, stacked ? "" : " (NOT ALL STACKED)");

  // Let the dispatch hand the stacked entries to the double.
  WaitUntil([&] { return Count(Read(daemon), "mrb type=30") >= static_cast<size_t>(entries); },
            std::chrono::seconds(600), std::chrono::milliseconds(100));
  std::printf("request blocks read by the double: %zu\n", Count(Read(daemon), "mrb type=30"));

  // 2. Latency of one more request, with the entries stacked.
  std::vector<double> ms;
  for (int s = 0; s < samples; ++s) {
    // Taken before the send, so that the block of this request is what raises the count. Samples
    // run one at a time for the same reason.
    const size_t before = Count(Read(daemon), "mrb type=30");
    const auto a = Clock::now();
    // A sample whose write fails, or whose block is not seen within 30 seconds, is left out, so
    // fewer results than asked for may be printed.
    if (!Send(NetRequest(1))) continue;
    if (!WaitUntil([&] { return Count(Read(daemon), "mrb type=30") > before; }, std::chrono::seconds(30),
                   std::chrono::microseconds(500)))
      continue;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(ms.begin(), ms.end());
  // With an even number of samples the median is the upper of the middle two: of 20, the one at
  // index 10.
  if (!ms.empty())
    std::printf("latency request written -> request block read (%zu samples, %d entries stacked): "
                "min %.1f ms, median %.1f ms, max %.1f ms\n",
                ms.size(), entries, ms.front(), ms[ms.size() / 2], ms.back());

  // 3. Resident memory.
  std::printf("alertcore resident memory: %ld kB\n", RssKb(core));

  svc->Kill(SIGTERM);
  if (!svc->Wait(60000)) {
    svc->Kill(SIGKILL);
    // The negative pid addresses the process group led by alertcore. The check on core matters:
    // negating -1 would address process 1.
    if (core > 0) ::kill(-core, SIGKILL);
  }
  return 0;
}

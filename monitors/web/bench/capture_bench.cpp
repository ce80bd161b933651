// webcapture against tcpdump on the same load, in one run, inside a private
// network namespace: lighttpd on 127.0.0.1:80 answers curl's requests while
// webcapture (a group on 127.0.0.1 with source port 80) and tcpdump (the
// same selection, written to a file) capture the loopback side by side.
// The bench takes the group files as webfilter would (counts their records,
// deletes them). Reported: packets from port 80 that each kept, what each
// lost against the count the kernel's filter saw, and packets per second.
//
// Usage: bench_webcapture [requests (10000)] [parallel connections (8)]
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korvwebmon/webcommon.h"
#include "webtest.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace korv::webmon;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int parallel = argc > 2 ? std::atoi(argv[2]) : 8;
  if (!test::EnterPrivateNetwork()) {
    std::fprintf(stderr, "needs root for a network namespace and raw capture\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  test::WriteDefinition(inst.Install(), "[_$WebSrvMonCmn]\nMonGroupCount=1\n"
                                        "[b1]\nId=b1\nInterfaceString=127.0.0.1\nSrcPort=80\n");
  auto site = korv::test::LighttpdPeer::StartSite(inst.Base() / "www", "127.0.0.1", 80,
                                                  {{"/index.html", std::string(600, 'x') + "\n"}});
  if (!site) return 3;
  auto end = korv::NamedEvent::Create(kEndEventName, true, false);
  korv::SpawnOptions quiet;
  quiet.stdoutSpec = korv::StdioSpec::Null();
  auto cap = korv::Process::Spawn(
      {korv::test::BuiltProgram("webcapture").string(), "-i", std::to_string(::getpid())}, quiet);
  const fs::path dump = inst.Base() / "tcpdump.pcap", dumpErr = inst.Base() / "tcpdump.err";
  korv::SpawnOptions td;
  td.stdoutSpec = korv::StdioSpec::Null();
  td.stderrSpec = korv::StdioSpec::ToFile(dumpErr);
  auto tcpdump = korv::Process::Spawn(
      {"tcpdump", "-i", "lo", "-n", "-w", dump.string(), "ip and tcp and src port 80"}, td);
  if (!cap || !tcpdump) return 4;
  if (!korv::test::WaitFor([] { return test::DebugLog("kvwebdbgcap.log").find("Capture device [lo]") != std::string::npos; },
                           std::chrono::seconds(20)) ||
      !korv::test::WaitFor([&] { return korv::test::ReadFileBytes(dumpErr).find("listening on") != std::string::npos; },
                           std::chrono::seconds(20))) {
    std::fprintf(stderr, "capture did not start\n");
    return 5;
  }
  // The consumer in webfilter's place.
  std::atomic<bool> stop{false};
  std::atomic<long long> kept{0};
  const fs::path box = test::RecvBox(inst.Install());
  std::thread consumer([&] {
    for (bool last = false;; last = stop.load()) {
      for (const auto& f : test::Files(box, "WEBFIL_")) {
        if (f.extension() != ".txt") continue;
        std::error_code ec;
        const auto size = fs::file_size(f, ec);
        if (!ec && fs::remove(f, ec)) kept += static_cast<long long>(size / kRecordSize);
      }
      if (last) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto t0 = Clock::now();
  std::vector<std::unique_ptr<korv::Process>> clients;
  for (int c = 0; c < parallel; ++c) {
    const int from = c * requests / parallel + 1, to = (c + 1) * requests / parallel;
    // A new connection per request: the load of many short exchanges.
    clients.push_back(korv::Process::Spawn({"curl", "-s", "-H", "Connection: close",
                                            "http://127.0.0.1/index.html?[" + std::to_string(from) + "-" +
                                                std::to_string(to) + "]"},
                                           quiet));
  }
  for (auto& c : clients)
    if (c) c->Wait(600000);
  const double loadSeconds = Seconds(Clock::now() - t0);
  // Both hand over what they hold: webcapture's last file closes after a
  // quiet second or two.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  tcpdump->Kill(SIGINT);
  tcpdump->Wait(20000);
  end->Set();
  cap->Wait(20000);
  stop = true;
  consumer.join();
  const std::string err = korv::test::ReadFileBytes(dumpErr);
  long long tdCaptured = -1, tdFilter = -1, tdDropped = -1;
  std::smatch m;
  if (std::regex_search(err, m, std::regex("(\\d+) packets captured"))) tdCaptured = std::stoll(m[1]);
  if (std::regex_search(err, m, std::regex("(\\d+) packets received by filter"))) tdFilter = std::stoll(m[1]);
  if (std::regex_search(err, m, std::regex("(\\d+) packets dropped by kernel"))) tdDropped = std::stoll(m[1]);
  long long capDropped = 0;
  const std::string capLog = test::DebugLog("kvwebdbgcap.log");
  if (std::regex_search(capLog, m, std::regex("Packets dropped by the kernel=\\[(\\d+)\\]"))) capDropped = std::stoll(m[1]);
  const long long total = tdFilter;
  std::printf("requests            %d over %d connections in %.2f s (%.0f requests/s)\n", requests, parallel,
              loadSeconds, requests / loadSeconds);
  std::printf("packets from :80    %lld (seen by tcpdump's kernel filter)\n", total);
  std::printf("tcpdump             kept %lld, dropped by kernel %lld, %.0f packets/s\n", tdCaptured, tdDropped,
              tdCaptured / loadSeconds);
  std::printf("webcapture          kept %lld, dropped by kernel %lld, %.0f packets/s\n", kept.load(), capDropped,
              kept.load() / loadSeconds);
  const long long tdLost = total - tdCaptured, capLost = total - kept.load();
  std::printf("lost                tcpdump %lld, webcapture %lld\n", tdLost, capLost);
  std::printf("ratio kept          webcapture/tcpdump = %.4f\n",
              tdCaptured > 0 ? static_cast<double>(kept.load()) / static_cast<double>(tdCaptured) : 0.0);
  return capLost <= tdLost ? 0 : 1;
}

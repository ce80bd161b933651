// One pass of the mail-server kind over 63 entries against one real postfix
// and one dovecot (private instances on loopback, in a network namespace of
// this program's own): the sequential pass against the parallel pass with
// 63 checks at once, in the same run, and their ratio.
//
// The entries alternate: POP3 with STLS and a login, SMTP with EHLO and
// NOOP, POP3S with a login. No state changes during the passes (every
// server answers), so each pass is the checks and their status file writes.
//
// Usage: bench_mserv [entries (63)] [rounds (3)] [mixed|pop3|stls|pop3s|smtp] [one-way delay ms (25)]
//
// Both passes cost the servers the same work; on loopback each check is
// that work (process starts, TLS), so the ratio is bounded by the cores the
// servers and checks get; across a network each check mostly waits. So the
// same entries are measured twice: straight to the servers on loopback, and
// through a relay of this program that delays each direction (0: loopback
// only).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "delay_relay.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korvdevmon/common.h"
#include "korvdevmon/kinds.h"
#include "korvdevmon/parallel.h"
#include "logcore.h"
#include "socklib.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Ports {
  int pop3 = 0, pop3s = 0, smtp = 0;
};

// DevMon.dat with the bench's entries against these ports.
std::string Entries(int entries, const std::string& only, const Ports& ports, const std::string& pw) {
  std::string dat = "[MSERV]\r\nEntryCount=" + std::to_string(entries) + "\r\nMonitorCount=63\r\n";
  for (int i = 0; i < entries; ++i) {
    std::string line;
    int form = i % 3;
    if (only == "stls") form = 0;
    if (only == "smtp") form = 1;
    if (only == "pop3s") form = 2;
    if (only == "pop3") form = 3;
    switch (form) {
      case 0:
        line = "2,0,,25,0,,110,,,127.0.0.1," + std::to_string(ports.pop3) + ",taro" + std::to_string(i) + "," + pw + ",e" + std::to_string(i) +
               ",3,1,1,1";
        break;
      case 1:
        line = "1,0,127.0.0.1," + std::to_string(ports.smtp) + ",0,,110,,,,110,,,e" + std::to_string(i) + ",1,1,1,1";
        break;
      case 3:
        line = "2,0,,25,0,,110,,,127.0.0.1," + std::to_string(ports.pop3) + ",taro" + std::to_string(i) + "," + pw + ",e" + std::to_string(i) +
               ",1,1,1,1";
        break;
      default:
        line = "2,0,,25,0,,110,,,127.0.0.1," + std::to_string(ports.pop3s) + ",taro" + std::to_string(i) + "," + pw + ",e" +
               std::to_string(i) + ",2,1,1,1";
    }
    dat += "Entry_" + std::to_string(i) + "=" + line + "\r\n";
  }
  return dat;
}

struct Figures {
  double seq = 0, par = 0;
  int alive = 0;
  std::string notAlive;
};

// Sequential against parallel passes over the entries, rounds times each.
Figures Measure(korv::devmon::MServKind& k, int rounds, const korv::devmon::StopSignal& term) {
  std::vector<double> seq, par;
  Figures f;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    korv::devmon::SequentialPass(k, term);
    seq.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    t0 = Clock::now();
    k.Parallel(term);
    par.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    f.alive = 0;
    f.notAlive.clear();
    for (size_t i = 0; i < k.Count(); ++i) {
      if (k.At(i).cur == 0) ++f.alive;
      else f.notAlive += " e" + std::to_string(i) + "(state " + std::to_string(k.At(i).cur) + ", code " +
                         std::to_string(k.At(i).down) + ")";
    }
  }
  f.seq = Median(seq);
  f.par = Median(par);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = std::clamp(argc > 1 ? std::atoi(argv[1]) : 63, 1, 63);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // "mixed" (default), or one kind of entry only: "pop3", "stls", "pop3s", "smtp".
  const std::string only = argc > 3 ? argv[3] : "mixed";
  const int delayMs = argc > 4 ? std::max(0, std::atoi(argv[4])) : 25;
  if (!devsim::EnterPrivateNetns()) {
    std::fprintf(stderr, "needs root for a network namespace\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  char tmpl[] = "/tmp/korvpeer.XXXXXX";
  if (!::mkdtemp(tmpl)) return 2;
  const fs::path peers = tmpl;
  ::chmod(tmpl, 0755);
  int rc = 1;
  {
    korv::test::TestCa ca;
    if (!ca.Create(peers / "ca")) return 2;
    korv::test::DovecotPeer::Options o;
    // An account per entry: the server's limit of connections per user and
    // address (10) is not what the pass is measured against.
    for (int i = 0; i < entries; ++i) o.users["taro" + std::to_string(i)] = "pop-pw";
    o.pop3s = true;
    auto dovecot = korv::test::DovecotPeer::Start(peers / "dovecot", ca, o);
    auto postfix = dovecot ? korv::test::PostfixPeer::Start(peers / "postfix", ca, dovecot->AuthSocket(),
                                                            korv::test::FreePort())
                           : nullptr;
    if (!dovecot || !postfix) {
      std::fprintf(stderr, "the mail servers did not start\n");
      return 2;
    }
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, ca.caCert.c_str());
    auto& p = korv::devmon::Proc();
    p.installPath = inst.Install().string();
    fs::create_directories(inst.Install() / "service/lib/DevMon");
    p.debugLog = LogOpen("System", "DevMonDbg.log");
    p.messageLog = LogOpen("DevMon", nullptr);
    std::string pw;
    korv::strcipher::Encode("pop-pw", pw);
    const Ports direct{dovecot->Pop3Port(), dovecot->Pop3sPort(), postfix->SmtpPort()};
    const fs::path dat = inst.Install() / "service/lib/DevMon/DevMon.dat";
    std::ofstream(dat, std::ios::binary) << Entries(entries, only, direct, pw);
    korv::devmon::MServKind k;
    if (k.Load() != 0) {
      std::fprintf(stderr, "the entries did not load\n");
      return 2;
    }
    korv::devmon::StopSignal term;
    const Figures loop = Measure(k, rounds, term);
    // Where the parallel pass spends its time: the checks alone (no state
    // handling) and the status file writes alone.
    std::vector<double> checksOnly, writes;
    for (int r = 0; r < rounds; ++r) {
      korv::devmon::ParallelHooks h;
      h.start = [&](size_t i, korv::devmon::Job& job) {
        auto* e = k.entries[i].get();
        return job.StartWorker([&k, e] { return k.Status(*e); });
      };
      h.ended = [](korv::devmon::Job&) { return 0; };
      auto t0 = Clock::now();
      korv::devmon::RunParallelPass(k.Count(), 63, term, h);
      checksOnly.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      t0 = Clock::now();
      for (size_t i = 0; i < k.Count(); ++i) korv::devmon::WriteEntryStatus(k, i);
      writes.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::printf("parallel checks alone %8.3f s, status file writes alone %8.3f s (medians)\n", Median(checksOnly),
                Median(writes));
    {
      // The logs every check writes, for comparison.
      korv::devmon::CSockCtrl c("x", 1, 0, 0, false, false, "Devmn_Bench.log");
      auto t0 = Clock::now();
      for (int i = 0; i < 630; ++i) c.PutLog("line %d", i);
      std::printf("630 connection log lines %8.3f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
      t0 = Clock::now();
      for (int i = 0; i < 630; ++i) korv::devmon::DevmonDebugLog("line %d", i);
      std::printf("630 debug log lines %8.3f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // The same entries and servers behind the delaying relay.
    Figures delayed;
    if (delayMs > 0) {
      benchrelay::DelayRelay relay{std::chrono::milliseconds(delayMs)};
      const Ports relayed{relay.Add(direct.pop3), relay.Add(direct.pop3s), relay.Add(direct.smtp)};
      if (!relayed.pop3 || !relayed.pop3s || !relayed.smtp) {
        std::fprintf(stderr, "the relay did not start\n");
        return 2;
      }
      relay.Start();
      std::ofstream(dat, std::ios::binary) << Entries(entries, only, relayed, pw);
      korv::devmon::MServKind kd;
      if (kd.Load() != 0) {
        std::fprintf(stderr, "the relayed entries did not load\n");
        return 2;
      }
      delayed = Measure(kd, rounds, term);
    }
    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf("entries %d (%s), rounds %d, load average %.1f on %ld cores\n", entries, only.c_str(), rounds,
                load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    const auto report = [&](const char* path, const Figures& f) {
      std::printf("%s: alive after the last pass %d of %d%s%s\n", path, f.alive, entries,
                  f.notAlive.empty() ? "" : "; not alive:", f.notAlive.c_str());
      std::printf("%s: sequential pass %8.3f s, parallel pass %8.3f s (medians, %d at once): parallel %.1fx faster\n",
                  path, f.seq, f.par, std::min(entries, 63), f.par > 0 ? f.seq / f.par : 0.0);
    };
    report("loopback", loop);
    if (delayMs > 0) report(("relay " + std::to_string(delayMs) + " ms each way").c_str(), delayed);
    rc = loop.alive == entries && (delayMs <= 0 || delayed.alive == entries) ? 0 : 1;
    LogClose(p.debugLog);
    LogClose(p.messageLog);
  }
  std::error_code ec;
  fs::remove_all(peers, ec);
  return rc;
}

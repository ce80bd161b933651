// One pass of the mail-server kind over 63 entries against one real postfix
// and one dovecot (private instances on loopback, in a network namespace of
// this program's own): the sequential pass against the parallel pass with
// 63 checks at once, in the same run, and their ratio.
//
// The entries alternate: POP3 with STLS and a login, SMTP with EHLO and
// NOOP, POP3S with a login. No state changes during the passes (every
// server answers), so each pass is the checks and their status file writes.
//
// Usage: bench_mserv [entries (63)] [rounds (3)] [mixed|pop3|stls|pop3s|smtp]
//
// Both passes cost the servers the same work; on loopback each check is
// that work (process starts, TLS), so the ratio is bounded by the cores the
// servers and checks get; across a network each check mostly waits.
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

}  // namespace

int main(int argc, char** argv) {
  const int entries = std::clamp(argc > 1 ? std::atoi(argv[1]) : 63, 1, 63);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // "mixed" (default), or one kind of entry only: "pop3", "stls", "pop3s", "smtp".
  const std::string only = argc > 3 ? argv[3] : "mixed";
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
    o.users = {{"taro", "pop-pw"}};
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
          line = "2,0,,25,0,,110,,,127.0.0.1," + std::to_string(dovecot->Pop3Port()) + ",taro," + pw + ",e" +
                 std::to_string(i) + ",3,1,1,1";
          break;
        case 1:
          line = "1,0,127.0.0.1," + std::to_string(postfix->SmtpPort()) + ",0,,110,,,,110,,,e" + std::to_string(i) +
                 ",1,1,1,1";
          break;
        case 3:
          line = "2,0,,25,0,,110,,,127.0.0.1," + std::to_string(dovecot->Pop3Port()) + ",taro," + pw + ",e" +
                 std::to_string(i) + ",1,1,1,1";
          break;
        default:
          line = "2,0,,25,0,,110,,,127.0.0.1," + std::to_string(dovecot->Pop3sPort()) + ",taro," + pw + ",e" +
                 std::to_string(i) + ",2,1,1,1";
      }
      dat += "Entry_" + std::to_string(i) + "=" + line + "\r\n";
    }
    std::ofstream(inst.Install() / "service/lib/DevMon/DevMon.dat", std::ios::binary) << dat;
    korv::devmon::MServKind k;
    if (k.Load() != 0) {
      std::fprintf(stderr, "the entries did not load\n");
      return 2;
    }
    korv::devmon::StopSignal term;
    std::vector<double> seq, par;
    int alive = 0;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      korv::devmon::SequentialPass(k, term);
      seq.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      t0 = Clock::now();
      k.Parallel(term);
      par.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      alive = 0;
      for (size_t i = 0; i < k.Count(); ++i) alive += k.At(i).cur == 0;
    }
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
    const double s = Median(seq), q = Median(par);
    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf("entries %d (%s), rounds %d, alive after the last pass %d, load average %.1f on %ld cores\n", entries,
                only.c_str(), rounds, alive, load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("sequential pass  %8.3f s (median)\n", s);
    std::printf("parallel pass    %8.3f s (median, %d at once)\n", q, std::min(entries, 63));
    std::printf("parallel is %.1fx faster than sequential\n", q > 0 ? s / q : 0.0);
    rc = alive == entries ? 0 : 1;
    LogClose(p.debugLog);
    LogClose(p.messageLog);
  }
  std::error_code ec;
  fs::remove_all(peers, ec);
  return rc;
}

// One pass of the mail-server kind over 63 entries against one real postfix
// and one dovecot (private instances on loopback, in a network namespace of
// this program's own): the sequential pass against the parallel pass with
// 63 checks at once, in the same run, and their ratio.
//
// The entries alternate: POP3 with STLS and a login, SMTP with EHLO and
// NOOP, POP3S with a login. No state changes during the passes (every
// server answers), so each pass is the checks and their status file writes.
//
// Usage: bench_mserv [entries (63)] [rounds (3)]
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
      switch (i % 3) {
        case 0:
          line = "2,0,,25,0,,110,,,127.0.0.1," + std::to_string(dovecot->Pop3Port()) + ",taro," + pw + ",e" +
                 std::to_string(i) + ",3,1,1,1";
          break;
        case 1:
          line = "1,0,127.0.0.1," + std::to_string(postfix->SmtpPort()) + ",0,,110,,,,110,,,e" + std::to_string(i) +
                 ",1,1,1,1";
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
    const double s = Median(seq), q = Median(par);
    std::printf("entries %d, rounds %d, alive after the last pass %d\n", entries, rounds, alive);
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

// pop3recv against curl on one dovecot mailbox: mails per second fetched
// into whole MP_ files (synced before the round's QUIT) against curl
// retrieving the same mails over POP3 on one connection. pop3recv's time runs
// from its start to the end of its first round (its status file written), so
// its start-up and every sync are in it; curl writes its files without a sync.
//   bench_pop3recv [mails] [repeats] [other pop3recv program...]
// Each repeat runs curl, then every pop3recv program given (this build's
// last), each as its own account on the same mailbox; the ratios of every
// repeat and their median are printed per program.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string LoadAverage() {
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  return load;
}

bool HasSection(const fs::path& file, const std::string& section) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[" + section + "]", 0) == 0) return true;
  return false;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int mails = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<std::string> programs;
  for (int i = 3; i < argc; ++i) programs.push_back(argv[i]);
  programs.push_back(korv::test::BuiltProgram("pop3recv").string());

  korv::test::TempInstallation inst;
  char tmpl[] = "/tmp/korvpop3bench.XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path peer = tmpl;
  ::chmod(peer.c_str(), 0755);
  korv::test::TestCa ca;
  if (!ca.Create(peer / "ca") || KorvStrCipherEnsureKey() != 0) return 1;
  korv::test::DovecotPeer::Options o;
  o.users = {{"bench", "pw-bench"}};
  o.tls = false;
  auto dovecot = korv::test::DovecotPeer::Start(peer / "dovecot", ca, o);
  if (!dovecot) return 1;
  std::string body;
  for (int i = 0; i < 30; ++i) body += "line " + std::to_string(i) + " of a notification mail body, some text here\r\n";
  for (int i = 0; i < mails; ++i)
    dovecot->Deliver("bench", "From: a@example.test\r\nTo: bench@example.test\r\nSubject: mail " + std::to_string(i) +
                                  "\r\n\r\n" + body);
  const std::string port = std::to_string(dovecot->Pop3Port());
  std::string enc;
  korv::strcipher::Encode("pw-bench", enc);
  const fs::path defs = inst.Install() / "service" / "lib" / "mailchk";
  fs::create_directories(defs);
  const fs::path status = defs / "MlMon_Status.dat";
  const fs::path recv = inst.Install() / "mail" / "一時受信" / "MAIL";
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);

  std::printf("mails: %d of %zu bytes in one mailbox, fetched over POP3 on loopback\n", mails, body.size() + 60);
  std::map<size_t, std::vector<double>> ratios;
  bool allFetched = true;
  int run = 0;
  for (int r = 0; r < repeats; ++r) {
    // curl: every mail over one connection (it leaves them on the server).
    const fs::path curlOut = peer / ("curl" + std::to_string(r));
    fs::create_directories(curlOut);
    korv::SpawnOptions so;
    auto t0 = Clock::now();
    auto curl = korv::Process::Spawn({"curl", "-s", "-u", "bench:pw-bench",
                                      "pop3://127.0.0.1:" + port + "/[1-" + std::to_string(mails) + "]", "-o",
                                      (curlOut / "#1.eml").string()},
                                     so);
    if (!curl || !curl->Wait(600000)) return 1;
    const double curlRate = mails / std::chrono::duration<double>(Clock::now() - t0).count();
    fs::remove_all(curlOut);
    std::printf("repeat %d (load %s)\n  curl (one connection)        %9.1f mails/s\n", r + 1, LoadAverage().c_str(),
                curlRate);
    for (size_t p = 0; p < programs.size(); ++p) {
      // A new account on the same mailbox: its own history, so every mail is new to it.
      const std::string account = "run" + std::to_string(++run), key = "R" + std::to_string(run);
      for (const auto& e : fs::directory_iterator(defs))
        if (e.path().extension() == ".dat" && e.path() != status) fs::remove(e.path());
      korv::test::WriteFileBytes(defs / (account + ".dat"),
                                 "[Own]\r\nMonitorType=1\r\nAccount=" + account + "\r\nFileKey=" + key +
                                     "\r\nMailAddress=bench@example.test\r\nPOP3address=127.0.0.1\r\nPOP3AccountName="
                                     "bench\r\nPassword=" +
                                     enc + "\r\nPOP3PortNumber=" + port +
                                     "\r\nMailReceiveInterval=60\r\nMailReceiveIntervalType=1\r\n");
      stop->Reset();
      t0 = Clock::now();
      auto proc = korv::Process::Spawn({programs[p]}, so);
      if (!proc) return 1;
      // The round is over when its status is written: after the last sync and QUIT.
      korv::test::WaitFor([&] { return HasSection(status, key); }, std::chrono::seconds(600));
      const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
      stop->Set();
      proc->Wait(30000);
      size_t got = 0;
      for (const auto& e : fs::directory_iterator(recv)) {
        if (e.path().filename().string().rfind("MP_" + account + "_", 0) != 0) continue;
        got += e.path().extension() == ".txt";
        fs::remove(e.path());
      }
      allFetched = allFetched && got == static_cast<size_t>(mails);
      const double rate = got / secs;
      ratios[p].push_back(rate / curlRate);
      std::printf("  %-28s %9.1f mails/s (%zu files), ratio %.2f\n", programs[p].c_str(), rate, got, rate / curlRate);
    }
  }
  for (size_t p = 0; p < programs.size(); ++p) {
    std::printf("median ratio %-28s", programs[p].c_str());
    std::printf(" %.2f (goal >= 1.0; each:", Median(ratios[p]));
    for (double x : ratios[p]) std::printf(" %.2f", x);
    std::printf(")\n");
  }
  dovecot.reset();
  std::error_code ec;
  fs::remove_all(peer, ec);
  return allFetched ? 0 : 1;
}

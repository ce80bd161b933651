// pop3recv against curl on one dovecot mailbox: mails per second fetched
// into whole MP_ files (synced) against curl retrieving the same mails over
// POP3 on one connection. Prints both and their ratio.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int mails = argc > 1 ? std::atoi(argv[1]) : 1000;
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

  // curl: every mail over one connection.
  const fs::path curlOut = peer / "curl";
  fs::create_directories(curlOut);
  auto t0 = Clock::now();
  korv::SpawnOptions so;
  auto curl = korv::Process::Spawn({"curl", "-s", "-u", "bench:pw-bench", "pop3://127.0.0.1:" + port + "/[1-" +
                                                                              std::to_string(mails) + "]",
                                    "-o", (curlOut / "#1.eml").string()},
                                   so);
  if (!curl || !curl->Wait(600000)) return 1;
  const double curlSecs = std::chrono::duration<double>(Clock::now() - t0).count();

  // pop3recv: one account, first round at once.
  std::string enc;
  korv::strcipher::Encode("pw-bench", enc);
  const fs::path defs = inst.Install() / "service" / "lib" / "mailchk";
  fs::create_directories(defs);
  korv::test::WriteFileBytes(defs / "bench.dat",
                             "[Own]\r\nMonitorType=1\r\nAccount=bench\r\nFileKey=B\r\nMailAddress=bench@example.test\r\n"
                             "POP3address=127.0.0.1\r\nPOP3AccountName=bench\r\nPassword=" +
                                 enc + "\r\nPOP3PortNumber=" + port +
                                 "\r\nMailReceiveInterval=1\r\nMailReceiveIntervalType=1\r\n");
  const fs::path recv = inst.Install() / "mail" / "一時受信" / "MAIL";
  auto count = [&] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recv, ec)) n += e.path().extension() == ".txt";
    return n;
  };
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  t0 = Clock::now();
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("pop3recv").string()}, so);
  if (!p) return 1;
  korv::test::WaitFor([&] { return count() >= static_cast<size_t>(mails); }, std::chrono::seconds(600));
  const double ourSecs = std::chrono::duration<double>(Clock::now() - t0).count();
  const size_t got = count();
  stop->Set();
  p->Wait(30000);
  dovecot.reset();
  std::error_code ec;
  fs::remove_all(peer, ec);
  const double ours = got / ourSecs, theirs = mails / curlSecs;
  std::printf("mails: %d of %zu bytes in one mailbox, fetched over POP3 on loopback\n", mails, body.size() + 60);
  std::printf("pop3recv (synced MP_ files)  %9.1f mails/s (%zu files, start-up included)\n", ours, got);
  std::printf("curl (one connection)        %9.1f mails/s\n", theirs);
  std::printf("ratio                        %9.2f (goal >= 1.0)\n", ours / theirs);
  return got == static_cast<size_t>(mails) ? 0 : 1;
}

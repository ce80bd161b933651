// Sender throughput: mails relayed per second to Postfix's smtp-sink by
// mailxfer (from its send box) and, in the same run, by Postfix's own SMTP
// client (from its queue), each with its default parallelism. Prints both
// and their ratio.
//   bench_mailxfer [mails]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"
#include "mailxfer/test/install.h"
#include "mailxfer/test/smtpclient.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace korv;

std::string Body() {
  std::string b = "Subject: benchmark\r\nFrom: a@bench.example\r\n\r\n";
  while (b.size() < 2048) b += "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\r\n";
  return b;
}

bool Inject(int port, int mails) {
  mxfer::test::BenchClient c("127.0.0.1", port);
  const std::string body = Body();
  for (int i = 0; i < mails; ++i)
    if (!c.Send("a@bench.example", "b@dest.example", body)) return false;
  c.Quit();
  return true;
}

size_t CountEml(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), e; !ec && it != e; it.increment(ec))
    if (it->path().extension() == ".eml") ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int mails = argc > 1 ? std::atoi(argv[1]) : 1000;
  test::TempInstallation inst;
  mxfer::test::TransferInstall t(inst.Install());
  const int recvPort = test::FreePort();
  t.AddReceivePort(recvPort);
  const int sinkPort = test::FreePort();
  test::PostfixSmtpSink sink(sinkPort, 256, "127.0.0.2");
  if (!sink.Running()) {
    std::fprintf(stderr, "smtp-sink did not start\n");
    return 1;
  }
  t.AddRelayServer("Sink", "127.0.0.2", sinkPort);
  auto end = NamedEvent::Create("Global\\Korvane_SmtpServer_Notify_Event_End", true, false);
  auto restart = NamedEvent::Create("Global\\Korvane_SmtpServer_Notify_Event_Restart", true, false);
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::Null();
  const std::string me = std::to_string(::getpid());
  auto recv = Process::Spawn({test::BuiltProgram("smtprecv").string(), "-t", "-i", me}, o);
  if (!recv || !test::WaitListening(recvPort, std::chrono::seconds(20)) || !Inject(recvPort, mails)) {
    std::fprintf(stderr, "the mails could not be received\n");
    return 1;
  }
  const fs::path box = t.Box("RecvMail", std::to_string(recvPort));
  // mailxfer: from a full send box to an empty one
  auto t0 = Clock::now();
  auto send = Process::Spawn({test::BuiltProgram("mailxfer").string(), "-t", "-i", me}, o);
  while (CountEml(box) > 0 && Clock::now() - t0 < std::chrono::minutes(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double ours = mails / std::chrono::duration<double>(Clock::now() - t0).count();
  end->Set();
  send->Wait(60000);
  recv->Wait(60000);
  if (const char* keep = std::getenv("KORV_BENCH_LOGS")) {  // the logs of the run, to look at
    std::error_code ec;
    fs::copy(t.logs, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  }

  // Postfix: the same mails queued, then its delivery let loose
  test::PostfixInstance::Options po;
  po.smtpdPort = test::FreePort();
  po.relayHost = "[127.0.0.2]:" + std::to_string(sinkPort);
  po.deferAll = true;
  test::PostfixInstance pfx({}, po);
  if (!pfx.Start() || !Inject(po.smtpdPort, mails)) {
    std::fprintf(stderr, "postfix could not take the mails\n");
    return 1;
  }
  while (pfx.QueueCount() < mails) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pfx.Set("defer_transports", "");
  t0 = Clock::now();
  pfx.FlushQueue();
  while (pfx.QueueCount() > 0 && Clock::now() - t0 < std::chrono::minutes(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double theirs = mails / std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("mails: %d of 2 KiB, relayed to smtp-sink\n", mails);
  std::printf("mailxfer              %9.1f mails/s\n", ours);
  std::printf("postfix smtp client   %9.1f mails/s\n", theirs);
  std::printf("ratio                 %9.2f (goal >= 0.5)\n", ours / theirs);
  return 0;
}

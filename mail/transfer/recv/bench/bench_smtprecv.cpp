// Receiver throughput: mails accepted durably per second by smtprecv and, in
// the same run, by Postfix's smtpd (mails kept in its queue) on loopback,
// with the same client load. Prints both and their ratio.
//   bench_smtprecv [mails per connection] [connections]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"
#include "mailxfer/test/install.h"
#include "mailxfer/test/smtpclient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace korv;

// Compares how many mails per second smtprecv and Postfix's smtpd accept on loopback. The main
// routine starts both servers, warms them up, then runs Load against one after the other, so that
// they are not loaded at the same time. Load opens one thread and one client per connection, sends
// the same body over each and divides the mails taken by the elapsed time. The receiver is ended
// through the end event created before its start.
std::string Body() {
  std::string b = "Subject: benchmark\r\nFrom: a@bench.example\r\n\r\n";
  while (b.size() < 2048) b += "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\r\n";
  return b;
}

// Mails per second the server at address:port takes from `conns` clients.
double Load(const std::string& address, int port, int perConn, int conns) {
  const std::string body = Body();
  std::atomic<int> ok{0};
  auto t0 = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < conns; ++c) {
    clients.emplace_back([&] {
      mxfer::test::BenchClient client(address, port);
      // A client stops once its connection is no longer usable; its missing mails lower the count
      // and are reported below.
      for (int i = 0; i < perConn && client.Ok(); ++i)
        if (client.Send("a@bench.example", "b@dest.example", body)) ++ok;
      client.Quit();
    });
  }
  for (auto& t : clients) t.join();
  // The time includes connecting and quitting. With the defaults, 8 x 200 = 1600 mails in 4 s give
  // 400 mails/s.
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (ok != perConn * conns) std::fprintf(stderr, "only %d of %d mails taken\n", ok.load(), perConn * conns);
  return ok / secs;
}

}  // namespace

int main(int argc, char** argv) {
  const int perConn = argc > 1 ? std::atoi(argv[1]) : 200;
  const int conns = argc > 2 ? std::atoi(argv[2]) : 8;
  test::TempInstallation inst;
  mxfer::test::TransferInstall t(inst.Install());
  const int port = test::FreePort();
  t.AddReceivePort(port);
  t.SetRecv("_$Common", "ThreadCnt", "64");
  // This program takes the manager's place: it makes the events before the receiver starts and
  // passes its own pid with "-i".
  auto end = NamedEvent::Create("Global\\Korvane_SmtpServer_Notify_Event_End", true, false);
  auto restart = NamedEvent::Create("Global\\Korvane_SmtpServer_Notify_Event_Restart", true, false);
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::Null();
  auto recv = Process::Spawn({test::BuiltProgram("smtprecv").string(), "-t", "-i", std::to_string(::getpid())}, o);
  if (!recv || !test::WaitListening(port, std::chrono::seconds(20))) {
    std::fprintf(stderr, "smtprecv did not start\n");
    return 1;
  }
  test::PostfixInstance::Options po;
  po.smtpdPort = test::FreePort();
  po.deferAll = true;
  po.relayHost = "[127.0.0.1]:9";
  test::PostfixInstance pfx({}, po);
  if (!pfx.Start()) {
    std::fprintf(stderr, "postfix did not start\n");
    return 1;
  }
  // Ten mails to each server, their rates ignored, keep first-use costs out of the measured runs.
  Load("127.0.0.1", port, 5, 2);  // warm-up
  Load("127.0.0.1", po.smtpdPort, 5, 2);
  const double ours = Load("127.0.0.1", port, perConn, conns);
  const double theirs = Load("127.0.0.1", po.smtpdPort, perConn, conns);
  std::printf("mails: %d connections x %d, 2 KiB each, durably stored before the 250 reply\n", conns, perConn);
  std::printf("smtprecv        %9.1f mails/s\n", ours);
  std::printf("postfix smtpd   %9.1f mails/s\n", theirs);
  std::printf("ratio           %9.2f (goal >= 0.5)\n", ours / theirs);
  end->Set();
  recv->Wait(30000);
  return 0;
}

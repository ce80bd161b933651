// Notification mails per second through the line daemon without a line
// (mail requests on its pipe, answered once each mail is sent) to an
// aiosmtpd sink, against swaks sending the same mail files to the same sink
// in the same run (one swaks process per mail, run side by side in the same
// number as the daemon's requests in flight).
//
// Usage: bench_linedaemon_mail [mails] [in-flight]   (defaults 200, 16)
#include <signal.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korvrecords/mrb.h"
#include "regreadlib.h"

namespace fs = std::filesystem;

namespace {

bool ReadBlock(int ch, KorvMrb& m) {
  KorSimFdSet set;
  KOR_SIM_FD_ZERO(&set);
  KOR_SIM_FD_SET(ch, &set);
  timeval tv{30, 0};
  if (KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) != 1) return false;
  return KOR_SIM_READ(ch, &m, KORV_MRB_SIZE) == KORV_MRB_SIZE;
}

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  const int inFlight = argc > 2 ? std::atoi(argv[2]) : 16;
  korv::test::TempInstallation inst;
  const fs::path install = inst.Install();
  auto sink = korv::test::SmtpSink::Start(inst.Base() / "sink");
  if (!sink) {
    std::fprintf(stderr, "aiosmtpd sink did not start\n");
    return 1;
  }
  {
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Mail\\Setting", k);
    if (k) k->SetDword("ProcessLock", 0);
  }
  fs::create_directories(install / "service/lib/Network");
  fs::create_directories(install / "service/Temp");
  const std::string net = (install / "service/lib/Network/network.dat").string();
  auto P = [](const std::string& f, const char* s, const char* k, const std::string& v) {
    korv::profile::WriteString(f, s, k, v);
  };
  P(net, "MailServer", "Use", "1");
  P(net, "MailServer", "MServCount", "1");
  P(net, "MServEntry_0", "SMTPServer", "127.0.0.1");
  P(net, "MServEntry_0", "SMTPPort", std::to_string(sink->Port()));
  P(net, "MServEntry_0", "From", "Korvane");
  P(net, "MServEntry_0", "Address", "korvane@example.test");
  P(net, "MServEntry_0", "SMTPProtocol", "1");
  const fs::path msg = install / "data/msg.txt";
  fs::create_directories(msg.parent_path());
  korv::test::WriteFileBytes(msg, "Subject: Disk alarm\r\n\r\nThe disk of the server is full.\r\n");

  // swaks: the same text as a whole mail file, one process per mail.
  const fs::path eml = install / "data/swaks.eml";
  korv::test::WriteFileBytes(eml, "From: korvane@example.test\r\nTo: ops@example.test\r\nSubject: Disk alarm\r\n\r\n"
                                  "The disk of the server is full.\r\n");
  auto swaksRun = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<korv::Process>> running;
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    int started = 0, failed = 0;
    while (started < count || !running.empty()) {
      while (started < count && static_cast<int>(running.size()) < inFlight) {
        running.push_back(korv::Process::Spawn({"swaks", "--server", "127.0.0.1", "--port",
                                                std::to_string(sink->Port()), "--from", "korvane@example.test",
                                                "--to", "ops@example.test", "--data", "@" + eml.string()},
                                               o));
        ++started;
      }
      auto st = running.front()->Wait(korv::kInfinite);
      if (!st || st->code != 0) ++failed;
      running.erase(running.begin());
    }
    const double s = Seconds(t0);
    if (failed) std::fprintf(stderr, "swaks: %d failed\n", failed);
    return count / s;
  };

  KORWriteServiceIniFile();
  const int stop = KOROpenEvent("KorvaneServiceStopEvent", 1);
  const int pipe = KORCreatePipe("korvane_tel_modemd1_in", KORV_MRB_SIZE, 0, nullptr);
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  auto daemon =
      korv::Process::Spawn({korv::test::BuiltProgram("linedaemon").string(), "001", "NO_MODEM", "1", "1"}, opt);
  KorvMrb m{};
  if (!daemon || !ReadBlock(pipe, m) || m.mrb_type != KORV_MRB_SETUP) {
    std::fprintf(stderr, "linedaemon did not start\n");
    return 1;
  }
  int base = 0;  // every run's blocks are new ones: none is answered from the record
  auto daemonRun = [&] {
    KorvMrb req{};
    req.mrb_type = KORV_MRB_MAIL;
    req.mrb_ns_status = KORV_MRB_DEST_DIRECT;
    req.mrb_direct = 1;
    req.mrb_dest.direct.Media = 2;
    korv::test::PutField(req.mrb_dest.direct.u.Mail.Addr, "ops@example.test");
    req.mrb_addinfo = 1;
    // Stamped with an attempt, as the service sends net blocks: each answer
    // is synced to the daemon's record before it is written.
    req.mrb_arg = 0x10001;
    (void)korv::records::SetFieldText(req.mrb_notifyinfo.MailFile, msg.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    int sent = 0, answered = 0, failed = 0;
    while (answered < count) {
      while (sent < count && sent - answered < inFlight) {
        req.mrb_nstkid = base + ++sent;
        KOR_SIM_WRITE(pipe, &req, KORV_MRB_SIZE);
      }
      KorvMrb a{};
      if (!ReadBlock(pipe, a)) {
        std::fprintf(stderr, "no answer\n");
        break;
      }
      ++answered;
      if (a.mrb_rcode != 0) ++failed;
    }
    const double s = Seconds(t0);
    base += sent;
    if (failed) std::fprintf(stderr, "daemon: %d failed\n", failed);
    return answered / s;
  };
  // Warm both up, then measure each twice, alternating.
  const int saved = count;
  (void)saved;
  const double d1 = daemonRun(), s1 = swaksRun(), d2 = daemonRun(), s2 = swaksRun();
  const double d = std::max(d1, d2), s = std::max(s1, s2);
  std::printf("mails=%d in-flight=%d\n", count, inFlight);
  std::printf("linedaemon -> aiosmtpd: %.1f mails/s (runs %.1f, %.1f)\n", d, d1, d2);
  std::printf("swaks      -> aiosmtpd: %.1f mails/s (runs %.1f, %.1f)\n", s, s1, s2);
  std::printf("ratio daemon/swaks: %.2f\n", d / s);
  daemon->Kill(SIGKILL);
  daemon->Wait(5000);
  KORClosePipe(pipe);
  KORCloseEvent(stop);
  return 0;
}

// The mail monitor against the mail road in front of it: mails per second
// from received file to queued request, against the rate at which swaks and
// a private postfix deliver the same mails into a maildir.
//   bench_mailmon [mails] [repeats] [swaks at once]
// Peer: `mails` swaks runs (so many at once) into postfix, timed until the
// last file is in the maildir. Monitor: the delivered files, each with the
// envelope block pop3recv appends, put as MP_ files into the receive
// folder; the service's scan hands them to notify threads, timed until the
// last request is on the command-queue pipe (a stand-in receiver). Each
// mail goes the service's whole way: conversion, parse, the filter match,
// the net request queued, message-log lines and the record.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cmdqueue.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"
#include "korvmailmon/logs.h"
#include "korvmailmon/parsedmail.h"
#include "korvpop3/session.h"
#include "mailconvlib.h"
#include "mailmon_test_util.h"
#include "mailmonsvc/service.h"
#include "queue_standin.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string LoadAverage() {
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  return load;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// swaks into a maildir-delivering postfix: mails per second and the files.
double PeerRate(int mails, int parallel, std::vector<std::string>& delivered) {
  korv::test::PostfixInstance::Options o;
  o.smtpdPort = korv::test::FreePort();
  o.mailDomain = "bench.test";
  korv::test::PostfixInstance postfix({}, o);
  if (!postfix.Start()) {
    std::fprintf(stderr, "postfix did not start\n%s\n", postfix.MailLog().c_str());
    std::exit(1);
  }
  const auto t0 = Clock::now();
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < parallel; ++t)
    senders.emplace_back([&] {
      for (int i; (i = next++) < mails;) {
        auto r = korv::test::Swaks({"--server", "127.0.0.1", "--port", std::to_string(o.smtpdPort), "--from",
                                    "sender@bench.test", "--to", "watch@bench.test", "--header",
                                    "Subject: disk alarm " + std::to_string(i), "--body", "C: is full\nline two\n"});
        if (r.code != 0) ++failed;
      }
    });
  for (auto& s : senders) s.join();
  while (postfix.Delivered().size() < static_cast<size_t>(mails - failed) &&
         Clock::now() - t0 < std::chrono::minutes(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  delivered.clear();
  for (const auto& f : postfix.Delivered()) delivered.push_back(korv::test::ReadFileBytes(f));
  if (failed) std::fprintf(stderr, "%d swaks runs failed\n", failed.load());
  return delivered.size() / secs;
}

double MonitorRate(const std::vector<std::string>& mails) {
  using namespace korv::mailmon;
  korv::test::TempInstallation inst;
  const fs::path mailchk = inst.Install() / "service" / "lib" / "mailchk";
  fs::create_directories(mailchk);
  korv::test::WriteFileBytes(mailchk / "MAL0001.dat",
                             "[Own]\r\nAccount=bench\r\nMonitorType=1\r\nMailAddress=watch@bench.test\r\n"
                             "[Filter1]\r\nUseFilter=1\r\nFilterComment=bench\r\nConditionCount=1\r\n"
                             "FlCondition0=0,2,0,0,disk\r\nUseNet=1\r\nNetIDCount=1\r\nNetIDEntry0=001/0001\r\n");
  korv::montest::QueueStandIn queue;
  if (!queue.Ok()) {
    std::fprintf(stderr, "no command-queue stand-in\n");
    std::exit(1);
  }
  korv::mailmon::OpenDebugLog();
  svc::Service s;
  if (!s.CreateEvents() || !s.LoadCommonInfo() || !s.LoadStdFileInfo()) {
    std::fprintf(stderr, "service start-up failed\n");
    std::exit(1);
  }
  s.LoadAccounts([&](const CKorvMlMonGroup& a, const std::string& section) {
    return MailMonLoadFilter(a, section, s.Context());
  });
  s.SetNotifyBody([](MailMonNotifyParm& p, MailMonContext& ctx) { return MailMonNotifyOne(p, ctx); });
  fs::create_directories(s.Context().RecvFolder);
  fs::create_directories(s.Context().BoxPath(s.Context().TempPOP3Folder));
  // the received files, as pop3recv writes them (.tmp, then the name)
  for (size_t i = 0; i < mails.size(); ++i) {
    char name[80];
    std::snprintf(name, sizeof name, "MP_bench_20261218_070000000_%05zu", i + 1);
    const fs::path tmp = fs::path(s.Context().RecvFolder) / (std::string(name) + ".tmp");
    korv::test::WriteFileBytes(tmp, mails[i] + korv::pop3::kEnvelopeStart + "\r\nMAIL_ADDR=watch@bench.test\r\n" +
                                        korv::pop3::kEnvelopeEnd + "\r\n");
  }
  const auto t0 = Clock::now();
  for (const auto& e : fs::directory_iterator(s.Context().RecvFolder))
    if (e.path().extension() == ".tmp") fs::rename(e.path(), fs::path(e.path()).replace_extension(".txt"));
  s.CheckFile();
  const bool all = queue.WaitCount(mails.size(), 600000);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  s.Wait_NotifyThread(std::chrono::seconds(60));
  korv::mailmon::CloseDebugLog();
  if (!all) std::fprintf(stderr, "only %zu of %zu requests queued\n", queue.Commands().size(), mails.size());
  return queue.Commands().size() / secs;
}

}  // namespace

int main(int argc, char** argv) {
  const int mails = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  const int parallel = argc > 3 ? std::atoi(argv[3]) : 16;
  std::printf("bench_mailmon: %d mails, %d repeats, %d swaks at once; load %s\n", mails, repeats, parallel,
              LoadAverage().c_str());
  std::vector<double> ratios;
  for (int r = 0; r < repeats; ++r) {
    std::vector<std::string> delivered;
    const double peer = PeerRate(mails, parallel, delivered);
    const double mon = MonitorRate(delivered);
    ratios.push_back(mon / peer);
    std::printf("repeat %d: swaks+postfix %.1f mails/s, mailmonsvc %.1f mails/s, ratio %.2f\n", r + 1, peer, mon,
                mon / peer);
    std::fflush(stdout);
  }
  std::printf("median ratio %.2f (goal: at least 1)\n", Median(ratios));
  return 0;
}

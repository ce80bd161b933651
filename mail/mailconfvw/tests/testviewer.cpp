// A viewer (or counter) process for the tests: the notice threads of this
// library with a sink that writes what reaches the window into a file, one
// line per notice ("<request> <id>"), "ALL" for a full reload, and for the
// counter the counts after every change. Commands on stdin: "send <req>
// <id>" queues a local change (a blank line sends the batch), "quit" ends.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "korv/mailconfvw/counter.h"
#include "korv/mailconfvw/env.h"
#include "korv/mailconfvw/notices.h"

namespace mcv = korv::mailconfvw;

namespace {

class RecordingSink : public mcv::IMailVwSink {
 public:
  RecordingSink(const std::string& out, bool counter, mcv::TKorvVwQue& q, mcv::TMailVcCntInfo& info)
      : out_(out, std::ios::app), counter_(counter), q_(q), info_(info), count_(info) {}
  void DoUpdEchRecord() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (counter_) {
      count_.ApplyNotices(q_, std::time(nullptr));
      Counts("EACH");
      return;
    }
    for (const auto& n : q_.Take(q_.Count())) out_ << n.dwRequest << " " << n.dwID << std::endl;
  }
  void DoUpdAllRecord() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (counter_) {
      q_.Take(q_.Count());
      count_.CountAll(std::time(nullptr));
      Counts("ALL");
      return;
    }
    q_.Take(q_.Count());
    out_ << "ALL" << std::endl;
  }
  void EndProcess(bool failed, const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    out_ << "END " << failed << " " << text << std::endl;
  }

 private:
  void Counts(const char* what) {
    const auto& t = info_.Total;
    out_ << what << " total=" << t.Total << " today=" << info_.Today.Total << " unconf=" << t.UnConf
         << " conf=" << t.Conf << " sent=" << t.Sent << " senderr=" << t.SendErr << std::endl;
  }
  std::mutex lock_;
  std::ofstream out_;
  bool counter_;
  mcv::TKorvVwQue& q_;
  mcv::TMailVcCntInfo& info_;
  mcv::TMailVcCounter count_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool counter = std::strcmp(argv[1], "counter") == 0;
  mcv::TKorvVwMngInfo env;
  if (!env.ReadEnvironment()) return 3;
  mcv::TKorvVGUILog log;
  log.LogFile = env.LogFolder + "/mailconfview_" + std::to_string(::getpid()) + ".log";
  log.MutexName = "Korvane_MailViewer_Log_Mutex";
  mcv::TKorvVwQue recv, send;
  mcv::TMailVcCntInfo info;
  info.RecordsFile = env.RecordsFile;
  RecordingSink sink(argv[2], counter, recv, info);
  mcv::NoticeThreadsConfig cfg = mcv::ViewerEventNames(::getpid());
  cfg.counter = counter;
  cfg.updaterProgram = env.UpdaterProgram;
  cfg.tempFolder = env.TempFolder;
  cfg.log = &log;
  cfg.recvQue = &recv;
  cfg.sendQue = &send;
  log.Printf("recorder:updater %s", env.UpdaterProgram.c_str());
  mcv::EnsureExchangerRunning(env.UpdaterProgram);
  if (counter) sink.DoUpdAllRecord();  // the counter's start: one full count
  mcv::TMailVwNoticeThreads threads(cfg, sink);
  if (!threads.Start()) return 4;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    int req = 0, id = 0;
    if (std::sscanf(line.c_str(), "send %d %d", &req, &id) == 2) {
      send.Add({req, id});
    } else if (line.empty()) {
      threads.NotifyLocalChange();
    }
  }
  threads.Stop();
  return 0;
}

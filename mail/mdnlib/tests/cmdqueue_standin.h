// A stand-in for the notification service's command queue: takes every
// queued command on the cmdqueue pipe, answers "queued" and keeps it.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "cmdqueue.h"
#include "korv/pipe.h"

// Serves one client at a time on its own thread. Check Ok() first: without a pipe the loop ends at
// once and no command arrives.
class CmdQueueStandIn {
 public:
  CmdQueueStandIn() : server_(korv::PipeServer::Create(korv::cmdqueue::kPipeName, korv::cmdqueue::kMaxRecord)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~CmdQueueStandIn() {
    stop_ = true;
    thread_.join();
  }
  bool Ok() const { return server_ != nullptr; }
  std::vector<korv::cmdqueue::Command> Commands() {
    std::lock_guard<std::mutex> g(mu_);
    return cmds_;
  }

 private:
  void Loop() {
    while (!stop_ && server_) {
      // The short wait lets the loop look at stop_ again, so the destructor's join does not hang
      // on an idle pipe.
      auto c = server_->Accept(100);
      if (!c) continue;
      std::vector<std::byte> buf(korv::cmdqueue::kMaxRecord);
      size_t n = 0;
      if (c->Recv(buf, &n, 2000) != korv::PipeStatus::Ok) continue;
      auto cmd = korv::cmdqueue::DecodeRequest(std::string_view(reinterpret_cast<const char*>(buf.data()), n));
      if (cmd) {
        std::lock_guard<std::mutex> g(mu_);
        // Stored before the answer goes out, so a client that has its answer finds the command in
        // Commands().
        cmds_.push_back(*cmd);
      }
      std::string a = korv::cmdqueue::EncodeAnswer(cmd.has_value());
      c->Send(a.data(), a.size(), 2000);
    }
  }
  std::unique_ptr<korv::PipeServer> server_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<korv::cmdqueue::Command> cmds_;
};

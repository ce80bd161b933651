// The notification service's request pipe for tests: keeps every record.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "korv/pipe.h"
#include "korv/test/fixture.h"
#include "korvrecords/nrb.h"

namespace korv::test {

class NrbReader {
 public:
  NrbReader() : server_(PipeServer::Create(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE)) {
    thread_ = std::thread([this] {
      while (!stop_ && server_) {
        auto c = server_->Accept(100);
        if (!c) continue;
        auto nrb = std::make_unique<KorvNrb>();
        size_t n = 0;
        if (c->Recv(nrb.get(), sizeof *nrb, &n, 2000) == PipeStatus::Ok && n == sizeof *nrb) {
          std::lock_guard<std::mutex> g(mu_);
          got_.push_back(*nrb);
        }
      }
    });
  }
  ~NrbReader() {
    stop_ = true;
    thread_.join();
  }
  bool Ok() const { return server_ != nullptr; }
  // The records so far, after waiting (up to 5 s) for at least n of them.
  std::vector<KorvNrb> Take(size_t n = 0) {
    WaitFor([&] {
      std::lock_guard<std::mutex> g(mu_);
      return got_.size() >= n;
    }, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(n ? 50 : 300));
    std::lock_guard<std::mutex> g(mu_);
    auto out = got_;
    got_.clear();
    return out;
  }

 private:
  std::unique_ptr<PipeServer> server_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<KorvNrb> got_;
};

}  // namespace korv::test

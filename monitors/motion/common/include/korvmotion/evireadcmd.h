// The reply reader of one camera line: the only reader of the line while it
// runs. Each reply goes to the queue of its camera (first byte 0x88: camera
// 1; else (byte >> 4) - 8): written to the camera's pipe, then its data
// event set, then its counter incremented. Replies of cameras without a
// route are dropped and logged.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "korv/sync.h"
#include "korvmotion/evictrl.h"

struct EVIRoute {
  int pipeWrite = -1;                     // not owned
  korv::NamedEvent* dataEvent = nullptr;  // not owned
  int cameraNo = 0;
  std::atomic<int>* counter = nullptr;  // not owned
};

class TKorvEVIReadCmd {
 public:
  // Starts the thread unless startSuspended; routes stay unchanged until it ends.
  TKorvEVIReadCmd(CKorvCOM* port, bool startSuspended, bool log, korv::NamedEvent* endEvent,
                  std::vector<EVIRoute> routes);
  // Stops the thread (Stop) when it still runs.
  ~TKorvEVIReadCmd();
  TKorvEVIReadCmd(const TKorvEVIReadCmd&) = delete;
  TKorvEVIReadCmd& operator=(const TKorvEVIReadCmd&) = delete;

  void Start();
  // Marks the thread terminated, sets the end event and waits for it.
  void Stop();
  bool Running() const { return running_; }

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void Execute();

  CKorvCOM* port_;
  korv::NamedEvent* endEvent_;
  std::vector<EVIRoute> routes_;
  std::unique_ptr<TKorvBCBLog> log_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// Received mail files put on disk in the background while a round goes on
// fetching: the server is told to forget a mail (QUIT commits DELE) and the
// history records it only once its file is on disk, but the round does not
// stop for each batch's sync.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace korv::pop3recv {

class MailSyncer {
 public:
  // folder: where the mail files are; its file system is synced, then the folder.
  explicit MailSyncer(std::string folder);
  ~MailSyncer();
  MailSyncer(const MailSyncer&) = delete;
  MailSyncer& operator=(const MailSyncer&) = delete;

  // Starts a sync that covers every file closed (and renamed) before the
  // call; gives its ticket. Syncs asked for while one runs are made as one.
  uint64_t Start();
  // True once the sync of the ticket (and every earlier one) has finished.
  bool Done(uint64_t ticket);
  // Waits for the ticket's sync: false when any sync so far failed (errno kept).
  bool Wait(uint64_t ticket);

 private:
  void Run();

  const std::string folder_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t asked_ = 0, finished_ = 0;
  int failure_ = 0;  // errno of the first failed sync
  bool end_ = false;
  std::thread thread_;
};

}  // namespace korv::pop3recv

// Plays the notification service's reader of the request pipe: serves many
// requesters at once, as the service does (a requester may connect ahead of
// its turn and send later), and stores each NRB record whole as
// <outdir>/rec<i>.bin in the order the records came. A requester that goes
// away without a record is dropped, as the service drops it. A record of a
// parallel request of kind 2 is answered on the requester's reply pipe with
// the answer code given (default 0).
// Usage: nrb_receiver <outdir> <count> [answer-code]
// Ends after <count> records, or after 20 s without a record.
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "korv/pipe.h"
#include "korvrecords/nrb.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string outDir = argv[1];
  const int count = std::atoi(argv[2]);
  const int answerCode = argc > 3 ? std::atoi(argv[3]) : 0;
  auto server = korv::PipeServer::Create(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE);
  if (!server) return 3;
  std::ofstream(outDir + "/ready").put('1');
  std::vector<std::unique_ptr<korv::PipeConnection>> clients;
  int stored = 0;
  while (stored < count) {
    std::vector<pollfd> fds{{server->ListenFd(), POLLIN, 0}};
    for (int fd : server->PendingFds()) fds.push_back({fd, POLLIN, 0});
    const size_t first = fds.size();
    for (auto& c : clients) fds.push_back({c->Fd(), POLLIN, 0});
    const int r = ::poll(fds.data(), fds.size(), 20000);
    if (r == 0) return 4;
    if (r < 0) continue;
    for (size_t i = first; i < fds.size() && stored < count; ++i) {
      if (fds[i].revents == 0) continue;
      auto& conn = clients[i - first];
      KorvNrb nrb{};
      size_t got = 0;
      const korv::PipeStatus st = conn->Recv(&nrb, sizeof nrb, &got, 0);
      if (st == korv::PipeStatus::Timeout) continue;
      const bool whole = st == korv::PipeStatus::Ok && got == sizeof nrb;
      if (st == korv::PipeStatus::Ok && !whole) return 5;
      conn.reset();
      if (!whole) continue;  // went away without a record
      const std::string tmp = outDir + "/rec" + std::to_string(stored) + ".tmp";
      std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(&nrb), sizeof nrb);
      std::rename(tmp.c_str(), (outDir + "/rec" + std::to_string(stored) + ".bin").c_str());
      ++stored;
      if (nrb.nrb_parallel == 2) {
        std::string reply = KORV_NRB_REPLY_PIPE_PREFIX + std::to_string(nrb.nrb_reqid);
        auto out = korv::PipeConnect(reply, 5000, nullptr, KORV_NRB_SIZE);
        if (!out) return 6;
        KorvNrbAnswer answer{};
        answer.code = answerCode;
        out->Send(&answer, sizeof answer, 5000);
      }
    }
    std::erase_if(clients, [](const auto& c) { return !c; });
    for (auto& c : server->AcceptReady()) clients.push_back(std::move(c));
  }
  return 0;
}

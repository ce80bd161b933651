// Plays the notification service's reader of the request pipe: takes NRB
// records one client at a time and stores each whole as <outdir>/rec<i>.bin.
// A record of a parallel request of kind 2 is answered on the requester's
// reply pipe with the answer code given (default 0).
// Usage: nrb_receiver <outdir> <count> [answer-code]
// Ends after <count> records, or after 20 s without a client.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
  for (int i = 0; i < count; ++i) {
    auto conn = server->Accept(20000);
    if (!conn) return 4;
    KorvNrb nrb{};
    size_t got = 0;
    if (conn->Recv(&nrb, sizeof nrb, &got, 10000) != korv::PipeStatus::Ok || got != sizeof nrb) return 5;
    conn.reset();
    std::string tmp = outDir + "/rec" + std::to_string(i) + ".tmp";
    std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(&nrb), sizeof nrb);
    std::rename(tmp.c_str(), (outDir + "/rec" + std::to_string(i) + ".bin").c_str());
    if (nrb.nrb_parallel == 2) {
      std::string reply = KORV_NRB_REPLY_PIPE_PREFIX + std::to_string(nrb.nrb_reqid);
      auto out = korv::PipeConnect(reply, 5000, nullptr, KORV_NRB_SIZE);
      if (!out) return 6;
      KorvNrbAnswer answer{};
      answer.code = answerCode;
      out->Send(&answer, sizeof answer, 5000);
    }
  }
  return 0;
}

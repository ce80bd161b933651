// A plain SMTP client for the benchmarks: one connection, HELO, any number
// of mails, each waited for until its end-of-data reply.
#pragma once
#include <string>

namespace korv::mxfer::test {

class BenchClient {
 public:
  BenchClient(const std::string& address, int port);
  ~BenchClient();
  bool Ok() const { return fd_ >= 0; }
  // true when the server took the mail (2xx after the data).
  bool Send(const std::string& from, const std::string& to, const std::string& body);
  void Quit();

 private:
  bool Command(const std::string& line, char expect);
  bool Reply(char expect);
  int fd_ = -1;
  std::string buf_;
};

}  // namespace korv::mxfer::test

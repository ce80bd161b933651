#include "mailxfer/test/smtpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korv::mxfer::test {

BenchClient::BenchClient(const std::string& address, int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !Reply('2') ||
      !Command("HELO bench.example\r\n", '2')) {
    ::close(fd_);
    fd_ = -1;
  }
}

BenchClient::~BenchClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool BenchClient::Reply(char expect) {
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (line.size() >= 4 && line[3] == '-') continue;
      return !line.empty() && line[0] == expect;
    }
    char tmp[4096];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
  }
}

bool BenchClient::Command(const std::string& line, char expect) {
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
  return Reply(expect);
}

bool BenchClient::Send(const std::string& from, const std::string& to, const std::string& body) {
  if (fd_ < 0) return false;
  return Command("MAIL FROM:<" + from + ">\r\n", '2') && Command("RCPT TO:<" + to + ">\r\n", '2') &&
         Command("DATA\r\n", '3') && Command(body + "\r\n.\r\n", '2');
}

void BenchClient::Quit() {
  if (fd_ >= 0) Command("QUIT\r\n", '2');
}

}  // namespace korv::mxfer::test

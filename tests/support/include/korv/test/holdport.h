// A TCP port held as another program holding it would hold it: a test's
// way to make a service meet a port it cannot listen on.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace korv::test {

// Listens on the port of every address; the socket, or -1 with the failed
// call and its cause in *error.
inline int HoldTcpPort(int port, std::string* error = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const char* failed = nullptr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    failed = "bind";
  else if (::listen(fd, 1) != 0)
    failed = "listen";
  if (failed) {
    if (error) *error = std::string(failed) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace korv::test

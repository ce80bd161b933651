// Plays the main installation's message catcher: listens on a free loopback
// port, writes the port number to <port file>, then for each connection
// reads the whole message, appends it to <output file> (one message after
// another, each followed by a line "--end--") and closes the connection.
// Ends after <count> messages or 20 seconds.
//
//   notifydirect_catcher <port file> <output file> <count>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int count = std::atoi(argv[3]);
  int srv = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(srv, 4) != 0) return 3;
  socklen_t len = sizeof a;
  ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
  {
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 4;
    std::fprintf(f, "%d\n", ntohs(a.sin_port));
    std::fclose(f);
    std::rename(tmp.c_str(), argv[1]);
  }
  while (count-- > 0) {
    pollfd p{srv, POLLIN, 0};
    // The caller's service may take long to start on a loaded machine.
    if (::poll(&p, 1, 120000) <= 0) return 5;
    int c = ::accept(srv, nullptr, nullptr);
    if (c < 0) return 6;
    std::string msg;
    char buf[4096];
    for (;;) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 10000) <= 0) return 7;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      msg.append(buf, static_cast<size_t>(n));
    }
    msg += "--end--\n";
    int out = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0 || ::write(out, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) return 8;
    ::close(out);
    ::close(c);
  }
  ::close(srv);
  return 0;
}

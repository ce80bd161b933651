// Test sender for the syslog road: records its arguments like the other
// stand-ins, then sends the message as one RFC 3164 datagram to -to/-pt.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  std::filesystem::path self(argv[0]);
  std::filesystem::path dir = self.parent_path() / "calls";
  std::filesystem::create_directories(dir);
  std::string name = self.filename().string() + "-" + std::to_string(::getpid());
  {
    std::ofstream out(dir / ("." + name), std::ios::binary);
    for (int i = 0; i < argc; ++i) {
      out << (i == 0 ? self.filename().string() : std::string(argv[i]));
      out.put('\0');
    }
  }
  std::filesystem::rename(dir / ("." + name), dir / name);

  std::string host = "127.0.0.1", port = "514", msg, proc;
  int sv = 6, fa = 1;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "-to") host = argv[++i];
    else if (a == "-pt") port = argv[++i];
    else if (a == "-sv") sv = std::stoi(argv[++i]);
    else if (a == "-fa") fa = std::stoi(argv[++i]);
    else if (a == "-pc") proc = argv[++i];
    else if (a == "-ms") msg = argv[++i];
    else if (a == "-mf") {
      std::ifstream in(argv[++i], std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      msg = ss.str();
      while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    }
  }
  std::time_t now = std::time(nullptr);
  struct tm lt{};
  localtime_r(&now, &lt);
  char ts[32];
  std::strftime(ts, sizeof ts, "%b %e %H:%M:%S", &lt);
  std::string datagram = "<" + std::to_string(fa * 8 + sv) + ">" + ts + " korvhost " + proc + ": " + msg;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  ssize_t n = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::close(fd);
  return n < 0 ? 1 : 0;
}

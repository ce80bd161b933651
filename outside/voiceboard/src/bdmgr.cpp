/*
 * Reads the configured addresses of boxes and cards, keeps what was found about them in a small
 * text file, and talks to a device over TCP. The state file has one device per line with fields
 * parted by blanks, so its writer and reader must keep the same field order. Channel numbers are
 * not stored; they follow from the order of the devices and their line counts in the state.
 */
#include "korv/filemode.h"
#include "bdmgr.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "korv/sysroot.h"

namespace korv::voiceboard {

std::filesystem::path ConfigPath() { return korv::SystemDir() / "bdmgr.conf"; }
std::filesystem::path StatePath() { return korv::SystemDir() / "bdmgr.state"; }

namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ',')) out.push_back(Trim(part));
  return out;
}

bool ParsePort(const std::string& s, uint16_t& port) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // The whole text must be a number from 1 to 65535; "80x" fails because the conversion stops
  // before the end.
  if (s.empty() || *end || v <= 0 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

// Hosts are later written into the blank-separated state file, where a blank inside one would
// shift all fields after it.
bool PlainWord(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

// Accepts "box=id,host,port" and "card=host,port"; blank lines and lines starting with "#" are
// skipped. Other lines go to bad, if given, and do not stop the reading.
std::vector<DeviceAddress> ReadConfig(const std::filesystem::path& file, std::vector<std::string>* bad) {
  std::vector<DeviceAddress> out;
  std::ifstream in(file);
  std::string line;
  int cards = 0;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    const std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
    const auto v = eq == std::string::npos ? std::vector<std::string>{} : SplitComma(line.substr(eq + 1));
    DeviceAddress d;
    bool ok = false;
    if (key == "box" && v.size() == 3) {
      d.box = true;
      d.id = std::atoi(v[0].c_str());
      d.host = v[1];
      // Text that is not a number becomes 0 in atoi and so fails the range check.
      ok = d.id >= 1 && d.id <= 16 && PlainWord(d.host) && ParsePort(v[2], d.port);
    } else if (key == "card" && v.size() == 2) {
      d.box = false;
      d.id = cards;
      d.host = v[0];
      ok = PlainWord(d.host) && ParsePort(v[1], d.port);
      // Only accepted cards use up an index, so the indexes run from 0 without gaps.
      if (ok) ++cards;
    }
    if (ok) out.push_back(d);
    else if (bad) bad->push_back(line);
  }
  return out;
}

// No value means the file could not be opened; an empty file gives a state without devices. Lines
// of an unknown kind or with missing fields are skipped.
std::optional<BoardState> ReadState(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  BoardState s;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string kind;
    w >> kind;
    if (kind == "box") {
      BoxState b;
      int port = 0;
      if (w >> b.id >> b.cardType >> b.state >> b.online >> b.ip >> b.host >> port >> b.lines) {
        b.port = static_cast<uint16_t>(port);
        s.boxes.push_back(b);
      }
    } else if (kind == "card") {
      CardState c;
      int port = 0;
      if (w >> c.index >> c.host >> port >> c.channels >> c.online) {
        c.port = static_cast<uint16_t>(port);
        s.cards.push_back(c);
      }
    }
  }
  return s;
}

// Writes a temporary file beside the target and renames it, so a reader sees either the old or the
// new state, never half of one. Text fields must be non-empty and free of blanks for ReadState to
// get them back.
bool WriteState(const std::filesystem::path& file, const BoardState& s) {
  std::ostringstream out;
  for (const auto& b : s.boxes)
    out << "box " << b.id << ' ' << b.cardType << ' ' << b.state << ' ' << b.online << ' ' << b.ip << ' ' << b.host
        << ' ' << b.port << ' ' << b.lines << '\n';
  for (const auto& c : s.cards)
    out << "card " << c.index << ' ' << c.host << ' ' << c.port << ' ' << c.channels << ' ' << c.online << '\n';
  const std::string text = out.str();
  const std::string tmp = file.string() + ".tmp";
  const int fd = korv::files::OpenOrCreate(tmp.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  // A short write counts as failure, and the data is synced before the rename so that the new name
  // cannot outlive its content in a crash.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // The close comes first in the condition so that it runs even when the write failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. The new state is already in place, so a
  // failure here does not change the result.
  const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::optional<ChannelPlace> FindChannel(const BoardState& s, int channel) {
  if (channel < 1) return std::nullopt;
  int next = 1;
  for (size_t i = 0; i < s.boxes.size(); ++i) {
    const int n = s.boxes[i].lines;
    if (channel < next + n) return ChannelPlace{true, static_cast<int>(i), channel - next + 1, next};
    next += n;
  }
  for (size_t i = 0; i < s.cards.size(); ++i) {
    const int n = s.cards[i].channels;
    if (channel < next + n) return ChannelPlace{false, static_cast<int>(i), channel - next + 1, next};
    next += n;
  }
  return std::nullopt;
}

// Tries the resolved addresses in turn and returns the first connected socket, or -1. The caller
// owns it, and it stays non-blocking. The timeout applies to each address separately.
int ConnectDevice(const std::string& host, uint16_t port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        ::close(fd);
        fd = -1;
        continue;
      }
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // A socket also becomes writable when connecting failed, so the pending error has to be read
      // to tell the two apart.
      if (::poll(&p, 1, timeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  ::freeaddrinfo(res);
  return fd;
}

// Sends one line on a connection of its own and returns the first line of the reply without its
// line end. The result is empty when no connection was made.
std::string Request(const std::string& host, uint16_t port, const std::string& line, int timeoutMs) {
  const int fd = ConnectDevice(host, port, timeoutMs);
  if (fd < 0) return {};
  const std::string req = line + "\n";
  std::string reply;
  // MSG_NOSIGNAL turns a connection closed by the device into an error result instead of a SIGPIPE
  // that would end the process.
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
    char buf[512];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The timeout starts anew for each piece received; it does not limit the whole exchange.
      if (::poll(&p, 1, timeoutMs) != 1) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
      const auto nl = reply.find('\n');
      if (nl != std::string::npos) {
        reply.resize(nl);
        break;
      }
      // Bounds the memory used when a device keeps sending without a line end.
      if (reply.size() > 4096) break;
    }
  }
  ::close(fd);
  if (!reply.empty() && reply.back() == '\r') reply.pop_back();
  return reply;
}

}  // namespace korv::voiceboard

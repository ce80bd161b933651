// korv_tpsim: a TP1000 telephony device on a pseudo-terminal or a TCP
// port, driven by a transcript. See include/korv/test/tpsim.h.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "msglib.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Word(int n) {
  const char* t = KorvMsgText(n);
  return t ? t : "";
}

struct Timed {
  Clock::time_point at;
  std::string line;
};

class Device {
 public:
  explicit Device(std::string logPath) : logPath_(std::move(logPath)) {}

  void SetFd(int fd) {
    fd_ = fd;
    in_.clear();
    expect_.clear();
    text_ = false;
  }
  int Fd() const { return fd_; }
  bool Exit() const { return exit_; }
  bool Drop() {
    const bool d = drop_;
    drop_ = false;
    return d;
  }

  void Directive(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line[0] == '#') return;
    std::vector<std::string> w;
    std::stringstream ss(line);
    for (std::string x; ss >> x;) w.push_back(x);
    const std::string rest = line.size() > w[0].size() ? line.substr(w[0].size() + 1) : "";
    if (w[0] == "generation" && w.size() > 1) gen_ = std::atoi(w[1].c_str());
    else if (w[0] == "keys") keys_.insert(keys_.end(), w.begin() + 1, w.end());
    else if (w[0] == "letter") letters_.assign(w.begin() + 1, w.end());
    else if (w[0] == "ring") {
      std::vector<std::string> data(w.begin() + 1, w.end());
      while (data.size() < 3) data.push_back("N-");
      auto at = Clock::now();
      timed_.push_back({at, "RING1"});
      for (const auto& d : data) timed_.push_back({at, d});
      timed_.push_back({at + std::chrono::milliseconds(300), "RING2"});
    } else if (w[0] == "reply" && w.size() >= 3) {
      replies_.insert(replies_.begin(), {w[1], rest.substr(rest.find(w[1]) + w[1].size() + 1)});
    } else if (w[0] == "send") {
      Send(rest);
    } else if (w[0] == "drop") {
      Note("drop");
      drop_ = true;
    } else if (w[0] == "exit") {
      exit_ = true;
    }
  }

  void Input(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) Byte(data[i]);
  }

  int Tick() {
    const auto now = Clock::now();
    while (!timed_.empty() && timed_.front().at <= now) {
      Send(timed_.front().line);
      timed_.pop_front();
    }
    if (timed_.empty()) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timed_.front().at - now).count();
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
  }

  void Note(const std::string& t) { Log("! " + t); }

 private:
  void Log(const std::string& line) {
    std::ofstream f(logPath_, std::ios::app);
    f << line << "\n";
  }
  void Send(const std::string& utf8) {
    Log("> " + utf8);
    if (fd_ < 0) return;
    const std::string bytes = korv::codec::TextToCp932(utf8) + "\r\n";
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t w = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (w <= 0) {
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;
      }
      off += static_cast<size_t>(w);
    }
  }
  void Byte(char c) {
    if (text_) {
      if (dle_) {
        dle_ = false;
        if (c == 3) {
          text_ = false;
          if (letter_) {
            // A first-generation call: the results of this call in turn.
            letter_ = false;
            Note("letter " + korv::codec::TextFromCp932(textBuf_));
            textBuf_.clear();
            std::string r = letters_.empty() ? "CONNECT,OK" : letters_[std::min(letterNext_, letters_.size() - 1)];
            if (letterNext_ < letters_.size()) ++letterNext_;
            std::stringstream rs(r);
            for (std::string one; std::getline(rs, one, ',');) {
              for (char& ch : one)
                if (ch == '_') ch = ' ';
              Send(one);
            }
            return;
          }
          Note("text " + korv::codec::TextFromCp932(textBuf_));
          textBuf_.clear();
          Send("OK");
          return;
        }
        textBuf_ += c;
        return;
      }
      if (c == 16) {
        dle_ = true;
        return;
      }
      textBuf_ += c;
      return;
    }
    if (c == '\n') {
      if (!in_.empty() && in_.back() == '\r') in_.pop_back();
      std::string line = korv::codec::TextFromCp932(in_);
      in_.clear();
      Line(line);
      return;
    }
    in_ += c;
  }
  void Line(const std::string& line) {
    Log("< " + line);
    if (!expect_.empty()) {
      const std::string what = expect_.front();
      expect_.pop_front();
      if (what == "pbtext") {
        Note("pbin " + line);
        expect_.push_back("pbinfo");
        return;
      }
      if (what == "pbinfo") {
        std::string k = keys_.empty() ? "timeout" : keys_[std::min(keyNext_, keys_.size() - 1)];
        if (keyNext_ < keys_.size()) ++keyNext_;
        if (k == "timeout") {
          Send("TIMEOUT ERROR");
        } else {
          Note("keys " + k);
          Send("OK");
          Send(k);
        }
        return;
      }
      if (what == "dial") {
        Note("dial " + line);
        Send("CONNECT");
        return;
      }
      Send("OK");  // the parameter line of a command
      return;
    }
    for (const auto& [prefix, result] : replies_) {
      if (line.rfind(prefix, 0) != 0) continue;
      if (result != "none") Send(result);
      return;
    }
    if (line == Word(6000)) {
      Send(gen_ == 1 ? "GOOD" : "GOOD1");
    } else if (line == Word(6002)) {
      Note("reset");
    } else if (line == Word(6004) || line == Word(6012) || line == Word(6008) || line == "ＴＰ１０００ＰＢ制御") {
      expect_.push_back("param");
    } else if (line == Word(6007)) {
      text_ = true;
    } else if (line == Word(6009)) {
      expect_.push_back("pbtext");
    } else if (line == Word(6005)) {
      Send("OK");
      timed_.push_back({Clock::now() + std::chrono::milliseconds(300), "CONNECT"});
    } else if (line == Word(6006) || line == Word(6011) || line == Word(6014)) {
      Send("OK");
    } else if (line == Word(6013)) {
      Send("OK");
      Send("0");
    } else if (line == Word(6010)) {
      expect_.push_back("dial");
    } else if (line == Word(6001) || line == Word(6003)) {
      // First generation: number, speech head, (password lines,) the
      // letter, all raw up to DLE ETX.
      Note(line == Word(6003) ? "dial1 password" : "dial1");
      text_ = true;
      letter_ = true;
    } else {
      Send("CMD ERROR");
    }
  }

  std::string logPath_;
  int fd_ = -1;
  int gen_ = 2;
  std::vector<std::string> keys_;
  size_t keyNext_ = 0;
  std::vector<std::pair<std::string, std::string>> replies_;
  std::deque<Timed> timed_;
  std::deque<std::string> expect_;
  std::string in_;
  bool text_ = false, dle_ = false, letter_ = false;
  std::vector<std::string> letters_;
  size_t letterNext_ = 0;
  std::string textBuf_;
  bool exit_ = false, drop_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string link, log, script, control;
  int tcp = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--link") link = argv[i + 1];
    else if (a == "--tcp") tcp = std::atoi(argv[i + 1]);
    else if (a == "--log") log = argv[i + 1];
    else if (a == "--script") script = argv[i + 1];
    else if (a == "--control") control = argv[i + 1];
  }
  if ((link.empty() && !tcp) || log.empty()) {
    std::fprintf(stderr, "usage: korv_tpsim (--link <path> | --tcp <port>) --log <file> ...\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  Device dev(log);
  int listener = -1, held = -1;
  if (tcp) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(tcp));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0) return 3;
  } else {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 3;
    const char* slave = ptsname(master);
    held = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    for (int fd : {held, master}) {
      termios t{};
      if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
      }
    }
    ::unlink(link.c_str());
    if (::symlink(slave, link.c_str()) != 0) return 4;
    dev.SetFd(master);
  }
  if (!script.empty()) {
    std::ifstream in(script);
    for (std::string line; std::getline(in, line);) dev.Directive(line);
  }
  int ctl = -1;
  if (!control.empty()) {
    ::unlink(control.c_str());
    if (::mkfifo(control.c_str(), 0600) != 0) return 5;
    ctl = ::open(control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  dev.Note("ready");
  std::string ctlBuf;
  while (!dev.Exit()) {
    if (dev.Drop() && tcp && dev.Fd() >= 0) {
      ::close(dev.Fd());
      dev.SetFd(-1);
    }
    const int timeout = dev.Tick();
    pollfd p[3];
    int n = 0;
    int devIdx = -1, ctlIdx = -1, lisIdx = -1;
    if (dev.Fd() >= 0) {
      devIdx = n;
      p[n++] = {dev.Fd(), POLLIN, 0};
    }
    if (ctl >= 0) {
      ctlIdx = n;
      p[n++] = {ctl, POLLIN, 0};
    }
    if (listener >= 0 && dev.Fd() < 0) {
      lisIdx = n;
      p[n++] = {listener, POLLIN, 0};
    }
    int r = ::poll(p, static_cast<nfds_t>(n), timeout);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (devIdx >= 0 && (p[devIdx].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      ssize_t got = ::read(dev.Fd(), buf, sizeof buf);
      if (got > 0) {
        dev.Input(buf, static_cast<size_t>(got));
      } else if (tcp) {
        dev.Note("disconnected");
        ::close(dev.Fd());
        dev.SetFd(-1);
      }
    }
    if (lisIdx >= 0 && (p[lisIdx].revents & POLLIN)) {
      int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        dev.SetFd(c);
        dev.Note("connected");
      }
    }
    if (ctlIdx >= 0 && (p[ctlIdx].revents & POLLIN)) {
      char buf[1024];
      ssize_t got = ::read(ctl, buf, sizeof buf);
      if (got > 0) ctlBuf.append(buf, static_cast<size_t>(got));
      for (size_t nl; (nl = ctlBuf.find('\n')) != std::string::npos;) {
        dev.Directive(ctlBuf.substr(0, nl));
        ctlBuf.erase(0, nl + 1);
      }
    }
  }
  if (!link.empty()) ::unlink(link.c_str());
  if (held >= 0) ::close(held);
  return 0;
}

// The simulator engine: transports, request cutting, the case table and
// the record (format in devsim/devsim.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "korv/serial.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();

long NowMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count());
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const std::map<std::string, char> kNames = {{"<ACK>", '\x06'}, {"<NAK>", '\x15'}, {"<STX>", '\x02'},
                                             {"<ETX>", '\x03'}, {"<ENQ>", '\x05'}, {"<ESC>", '\x1b'},
                                             {"<SP>", ' '}};

// Pattern elements: a byte 0-255, or kAny / kOne.
constexpr int kAny = -1;
constexpr int kOne = -2;

// Parses escaped text; with glob set, unescaped '*' and '?' become wildcards.
std::vector<int> Parse(const std::string& text, bool glob) {
  std::vector<int> out;
  if (text == "\"\"") return out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      size_t e = text.find('>', i);
      if (e != std::string::npos) {
        auto it = kNames.find(text.substr(i, e - i + 1));
        if (it != kNames.end()) {
          out.push_back(static_cast<unsigned char>(it->second));
          i = e;
          continue;
        }
      }
    }
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      switch (n) {
        case 'r': out.push_back('\r'); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case '0': out.push_back(0); break;
        case 'x':
          if (i + 2 < text.size() + 0 && HexVal(text[i + 1]) >= 0 && HexVal(text[i + 2]) >= 0) {
            out.push_back(HexVal(text[i + 1]) * 16 + HexVal(text[i + 2]));
            i += 2;
          }
          break;
        default: out.push_back(static_cast<unsigned char>(n)); break;
      }
      continue;
    }
    if (glob && c == '*') {
      out.push_back(kAny);
      continue;
    }
    if (glob && c == '?') {
      out.push_back(kOne);
      continue;
    }
    out.push_back(static_cast<unsigned char>(c));
  }
  return out;
}

bool Match(const std::vector<int>& p, size_t pi, const std::string& t, size_t ti) {
  while (pi < p.size()) {
    if (p[pi] == kAny) {
      for (size_t k = ti; k <= t.size(); ++k)
        if (Match(p, pi + 1, t, k)) return true;
      return false;
    }
    if (ti >= t.size()) return false;
    if (p[pi] != kOne && p[pi] != static_cast<unsigned char>(t[ti])) return false;
    ++pi;
    ++ti;
  }
  return ti == t.size();
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

struct Reply {
  enum Kind { Text, None, Ctl, Filler, RawFrame } kind = Text;
  std::string bytes;
};

struct Row {
  bool onConnect = false;
  std::vector<int> pattern;
  std::vector<Reply> replies;
  int times = -1;
  int used = 0;
  int delayMs = 0;
  int split = 0;
  bool close = false;
};

struct Token {
  enum Kind { Len, End, LenField, Gap } kind = Gap;
  size_t n = 0;
  std::string end;
  size_t offset = 0, header = 0;
};

struct Table {
  std::mutex mu;
  std::vector<Row> rows;
  std::map<int, Token> tokens;  // first byte, or 256 for '*'
};

Reply ParseReply(const std::string& text) {
  Reply r;
  if (text == "none") r.kind = Reply::None;
  else if (text == "ctl") r.kind = Reply::Ctl;
  else if (text == "filler") r.kind = Reply::Filler;
  else if (text.rfind("rawframe:", 0) == 0) {
    r.kind = Reply::RawFrame;
    for (size_t i = 9; i + 1 < text.size(); i += 2)
      r.bytes.push_back(static_cast<char>(HexVal(text[i]) * 16 + HexVal(text[i + 1])));
  } else {
    for (int b : Parse(text, false)) r.bytes.push_back(static_cast<char>(b));
  }
  return r;
}

bool LoadTable(const std::string& file, Table& table) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.rfind("token ", 0) == 0) {
      std::istringstream ss(t.substr(6));
      std::string first, kind;
      ss >> first >> kind;
      int key = 256;
      if (first != "*") {
        auto b = Parse(first, false);
        if (b.empty()) continue;
        key = b[0];
      }
      Token tok;
      if (kind == "len") {
        tok.kind = Token::Len;
        ss >> tok.n;
      } else if (kind == "end") {
        std::string e;
        ss >> e;
        tok.kind = Token::End;
        for (int b : Parse(e, false)) tok.end.push_back(static_cast<char>(b));
      } else if (kind == "lenfield") {
        tok.kind = Token::LenField;
        ss >> tok.offset >> tok.header;
      } else {
        tok.kind = Token::Gap;
        ss >> tok.n;
        if (tok.n == 0) tok.n = 30;
      }
      table.tokens[key] = tok;
      continue;
    }
    size_t arrow = t.find("->");
    if (arrow == std::string::npos) continue;
    Row row;
    std::string left = Trim(t.substr(0, arrow));
    std::string right = Trim(t.substr(arrow + 2));
    if (left == "on connect") row.onConnect = true;
    else row.pattern = Parse(left, true);
    // Options: trailing words of the form key=value or "close".
    for (;;) {
      size_t sp = right.find_last_of(" \t");
      std::string word = sp == std::string::npos ? right : right.substr(sp + 1);
      bool opt = true;
      if (word == "close") row.close = true;
      else if (word.rfind("times=", 0) == 0) row.times = std::atoi(word.c_str() + 6);
      else if (word.rfind("delay=", 0) == 0) row.delayMs = std::atoi(word.c_str() + 6);
      else if (word.rfind("split=", 0) == 0) row.split = std::atoi(word.c_str() + 6);
      else opt = false;
      if (!opt || sp == std::string::npos) {
        if (opt) right.clear();
        break;
      }
      right = Trim(right.substr(0, sp));
    }
    // Replies separated by unescaped ';'.
    std::string cur;
    for (size_t i = 0; i < right.size(); ++i) {
      if (right[i] == '\\' && i + 1 < right.size() && right[i + 1] == ';') {
        cur += ';';
        ++i;
      } else if (right[i] == ';') {
        row.replies.push_back(ParseReply(Trim(cur)));
        cur.clear();
      } else {
        cur += right[i];
      }
    }
    if (!Trim(cur).empty() || row.replies.empty()) row.replies.push_back(ParseReply(Trim(cur)));
    table.rows.push_back(std::move(row));
  }
  return true;
}

class Recorder {
 public:
  explicit Recorder(const std::string& file) : out_(file, std::ios::app) {}
  void Put(int conn, const char* kind, const std::string& data) {
    std::lock_guard lk(mu_);
    out_ << NowMs() << ' ' << conn << ' ' << kind << ' ' << Escape(data) << '\n';
    out_.flush();
  }

 private:
  std::mutex mu_;
  std::ofstream out_;
};

struct Options {
  std::string table, record, ready, bind = "127.0.0.1";
  int port = -1;
  bool framed = false, pty = false, mark = false;
  int contacts = 16;
};

struct Pending {
  long due;
  std::string bytes;  // already framed when needed
  int split;
  bool close;
};

class Connection {
 public:
  Connection(int fd, int id, Device dev, Table& table, Recorder& rec, const Options& opt, bool pty)
      : fd_(fd), id_(id), dev_(dev), table_(table), rec_(rec), opt_(opt), pty_(pty) {}

  // Runs until the peer closes (socket) or for ever (pty: OPEN/CLOSE per
  // open of the slave side).
  void Run() {
    bool open = !pty_;
    if (open) Opened();
    std::string buf;
    long lastByte = 0;
    for (;;) {
      long now = NowMs();
      int timeout = 200;
      for (auto& p : pending_) timeout = std::min<long>(timeout, std::max<long>(0, p.due - now));
      if (!buf.empty()) timeout = std::min<long>(timeout, 10);
      pollfd pfd{fd_, POLLIN, 0};
      int r = ::poll(&pfd, 1, timeout);
      if (r < 0 && errno != EINTR) break;
      now = NowMs();
      if (r > 0 && (pfd.revents & POLLIN)) {
        char tmp[4096];
        ssize_t n = ::read(fd_, tmp, sizeof tmp);
        if (n > 0) {
          if (!open) {
            open = true;
            ++id_;
            Opened();
          }
          buf.append(tmp, static_cast<size_t>(n));
          lastByte = now;
          if (pty_) RecordLine();
        } else if (!pty_ && (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))) {
          break;
        } else if (pty_ && n < 0 && errno == EIO) {
          if (open) {
            rec_.Put(id_, "CLOSE", "");
            open = false;
            pending_.clear();
            buf.clear();
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      } else if (r > 0 && (pfd.revents & (POLLHUP | POLLERR))) {
        if (!pty_) break;
        if (open) {
          rec_.Put(id_, "CLOSE", "");
          open = false;
          pending_.clear();
          buf.clear();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Cut(buf, now - lastByte);
      if (!SendDue()) break;
    }
    if (!pty_) rec_.Put(id_, "CLOSE", "");
  }

  bool Closed() const { return closed_; }

 private:
  void Opened() {
    rec_.Put(id_, "OPEN", "");
    lastLine_.clear();
    std::lock_guard lk(table_.mu);
    for (auto& row : table_.rows)
      if (row.onConnect && (row.times < 0 || row.used < row.times)) {
        ++row.used;
        Schedule(row);
        break;
      }
  }

  void RecordLine() {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return;
    speed_t sp = cfgetospeed(&t);
    int baud = sp == B2400 ? 2400 : sp == B9600 ? 9600 : sp == B19200 ? 19200 : sp == B38400 ? 38400
             : sp == B115200 ? 115200 : sp == B4800 ? 4800 : static_cast<int>(sp);
    int bits = (t.c_cflag & CSIZE) == CS7 ? 7 : (t.c_cflag & CSIZE) == CS8 ? 8 : (t.c_cflag & CSIZE) == CS6 ? 6 : 5;
    char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    int stop = (t.c_cflag & CSTOPB) ? 2 : 1;
    std::string line = std::to_string(baud) + " " + std::to_string(bits) + parity + std::to_string(stop);
    if (line != lastLine_) {
      lastLine_ = line;
      rec_.Put(id_, "LINE", line);
    }
  }

  void Schedule(const Row& row) {
    long due = NowMs() + row.delayMs;
    for (size_t i = 0; i < row.replies.size(); ++i) {
      const Reply& r = row.replies[i];
      std::string bytes;
      switch (r.kind) {
        case Reply::None: break;
        case Reply::Ctl: bytes = std::string("\0\0\x08\x01\0\0", 6); break;
        case Reply::Filler: bytes = std::string(6, '\0'); break;
        case Reply::RawFrame: bytes = r.bytes; break;
        case Reply::Text:
          bytes = r.bytes;
          if (opt_.framed) {
            std::string f(6, '\0');
            f[4] = static_cast<char>(bytes.size() >> 8);
            f[5] = static_cast<char>(bytes.size() & 0xFF);
            bytes = f + bytes;
          }
          break;
      }
      bool last = i + 1 == row.replies.size();
      if (bytes.empty() && !(last && row.close)) continue;
      pending_.push_back({due, bytes, row.split, last && row.close});
    }
  }

  bool SendDue() {
    long now = NowMs();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      Pending p = *it;
      it = pending_.erase(it);
      if (!p.bytes.empty()) {
        rec_.Put(id_, "SEND", p.bytes);
        // A 7-bit device framed with mark parity: on an 8-bit line the
        // parity bit shows as the eighth bit, a 7N1 receiver never sees it.
        if (opt_.mark)
          for (char& c : p.bytes) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
        size_t step = p.split > 0 ? static_cast<size_t>(p.split) : p.bytes.size();
        for (size_t off = 0; off < p.bytes.size(); off += step) {
          if (off) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          WriteAll(p.bytes.substr(off, step));
        }
      }
      if (p.close) {
        closed_ = true;
        if (!pty_) {
          ::shutdown(fd_, SHUT_RDWR);
          return false;
        }
      }
    }
    return true;
  }

  void WriteAll(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(fd_, s.data() + off, s.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          pollfd pfd{fd_, POLLOUT, 0};
          ::poll(&pfd, 1, 100);
          continue;
        }
        return;
      }
      off += static_cast<size_t>(n);
    }
  }

  // Cuts whole requests from the front of buf.
  void Cut(std::string& buf, long silentMs) {
    while (!buf.empty()) {
      if (opt_.framed) {
        if (buf.size() < 6) return;
        size_t len = static_cast<unsigned char>(buf[4]) << 8 | static_cast<unsigned char>(buf[5]);
        if (buf.size() < 6 + len) return;
        std::string data = buf.substr(6, len);
        std::string head = buf.substr(0, 6);
        buf.erase(0, 6 + len);
        if (len == 0) {
          rec_.Put(id_, "RECV", head);
          continue;
        }
        Handle(data);
        continue;
      }
      Token tok;
      auto it = table_.tokens.find(static_cast<unsigned char>(buf[0]));
      if (it != table_.tokens.end()) tok = it->second;
      else if (auto d = table_.tokens.find(256); d != table_.tokens.end()) tok = d->second;
      else tok.n = 30;
      size_t take = 0;
      switch (tok.kind) {
        case Token::Len:
          if (buf.size() < tok.n) return;
          take = tok.n;
          break;
        case Token::End: {
          size_t e = buf.find(tok.end);
          if (e == std::string::npos) return;
          take = e + tok.end.size();
          break;
        }
        case Token::LenField: {
          if (buf.size() < tok.offset + 2 || buf.size() < tok.header) return;
          size_t len = static_cast<unsigned char>(buf[tok.offset]) << 8 |
                       static_cast<unsigned char>(buf[tok.offset + 1]);
          if (buf.size() < tok.header + len) return;
          take = tok.header + len;
          break;
        }
        case Token::Gap:
          if (silentMs < static_cast<long>(tok.n)) return;
          take = buf.size();
          break;
      }
      std::string req = buf.substr(0, take);
      buf.erase(0, take);
      Handle(req);
    }
  }

  void Check(const std::string& req) {
    if (dev_ != Device::AiVoice || req.empty() || req[0] == '\x1b') return;
    std::string text = req;
    if (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.size() > 255) rec_.Put(id_, "VIOLATION", "long:" + std::to_string(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF)) {
        if (i + 1 >= text.size()) rec_.Put(id_, "VIOLATION", "split");
        ++i;
      }
    }
  }

  void Handle(const std::string& req) {
    rec_.Put(id_, "RECV", req);
    Check(req);
    std::lock_guard lk(table_.mu);
    for (auto& row : table_.rows) {
      if (row.onConnect) continue;
      if (row.times >= 0 && row.used >= row.times) continue;
      if (!Match(row.pattern, 0, req, 0)) continue;
      ++row.used;
      Schedule(row);
      return;
    }
    rec_.Put(id_, "NOMATCH", req);
  }

  int fd_;
  int id_;
  Device dev_;
  Table& table_;
  Recorder& rec_;
  const Options& opt_;
  bool pty_;
  bool closed_ = false;
  std::deque<Pending> pending_;
  std::string lastLine_;
};

void Preset(Device dev, const Options& opt, Table& table) {
  auto set = [&](int key, Token t) {
    if (!table.tokens.count(key)) table.tokens[key] = t;
  };
  Token len;
  len.kind = Token::Len;
  Token end;
  end.kind = Token::End;
  switch (dev) {
    case Device::Relay: {
      len.n = 7;
      set('$', len);
      len.n = 1;
      for (int c : {'S', 'k', 'K', 'R'}) set(c, len);
      len.n = 2;
      for (int c : {'t', 'h', 'l', 'p', 'W'}) set(c, len);
      len.n = opt.contacts == 4 ? 2 : 5;
      set('w', len);
      end.end = "!";
      set('@', end);
      break;
    }
    case Device::NhLamp: {
      Token lf;
      lf.kind = Token::LenField;
      lf.offset = 4;
      lf.header = 6;
      set(256, lf);
      break;
    }
    case Device::Board:
      end.end = "\r";
      set(0x05, end);
      break;
    case Device::AiVoice:
      end.end = std::string(1, '\0');
      set(256, end);
      break;
    case Device::PowerRc:
      end.end = "\r\n";
      set(256, end);
      break;
  }
}

void WriteReady(const std::string& file, const std::string& text) {
  if (file.empty()) return;
  std::string tmp = file + ".tmp";
  {
    std::ofstream o(tmp);
    o << text;
  }
  std::rename(tmp.c_str(), file.c_str());
}

}  // namespace

std::string Unescape(const std::string& text) {
  std::string out;
  for (int b : Parse(text, false)) out.push_back(static_cast<char>(b));
  return out;
}

std::string Escape(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\') out += "\\\\";
    else if (c == '<') out += "\\x3c";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20 || c >= 0x7F) {
      char h[8];
      std::snprintf(h, sizeof h, "\\x%02x", c);
      out += h;
    } else out += static_cast<char>(c);
  }
  return out;
}

bool GlobMatch(const std::string& pattern, const std::string& text) { return Match(Parse(pattern, true), 0, text, 0); }

int Main(Device device, int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--table") opt.table = next();
    else if (a == "--record") opt.record = next();
    else if (a == "--ready") opt.ready = next();
    else if (a == "--tcp") opt.port = std::atoi(next().c_str());
    else if (a == "--bind") opt.bind = next();
    else if (a == "--framed") opt.framed = true;
    else if (a == "--pty") opt.pty = true;
    else if (a == "--mark") opt.mark = true;
    else if (a == "--contacts") opt.contacts = std::atoi(next().c_str());
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  static Table table;
  if (!opt.table.empty() && !LoadTable(opt.table, table)) {
    std::fprintf(stderr, "cannot read table %s\n", opt.table.c_str());
    return 2;
  }
  Preset(device, opt, table);
  static Recorder rec(opt.record.empty() ? "/dev/null" : opt.record);
  if (opt.pty) {
    auto pty = korv::PtyPair::Create(false);
    if (!pty) return 3;
    int fl = ::fcntl(pty->MasterFd(), F_GETFL);
    ::fcntl(pty->MasterFd(), F_SETFL, fl | O_NONBLOCK);
    WriteReady(opt.ready, pty->SlavePath());
    Connection c(pty->MasterFd(), 0, device, table, rec, opt, true);
    c.Run();
    return 0;
  }
  if (opt.port < 0) {
    std::fprintf(stderr, "--tcp or --pty needed\n");
    return 2;
  }
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(opt.port));
  ::inet_pton(AF_INET, opt.bind.c_str(), &a.sin_addr);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 16) != 0) {
    std::perror("bind");
    return 3;
  }
  socklen_t al = sizeof a;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &al);
  WriteReady(opt.ready, std::to_string(ntohs(a.sin_port)));
  std::atomic<int> ids{0};
  for (;;) {
    int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    int id = ++ids;
    std::thread([fd, id, device, &opt] {
      Connection c(fd, id, device, table, rec, opt, false);
      c.Run();
      ::close(fd);
    }).detach();
  }
  return 0;
}

std::vector<Event> ReadRecord(const std::filesystem::path& file) {
  std::vector<Event> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    Event e;
    std::istringstream ss(line);
    ss >> e.ms >> e.conn >> e.kind;
    std::string rest;
    std::getline(ss, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    e.data = Unescape(rest);
    out.push_back(e);
  }
  return out;
}

}  // namespace devsim

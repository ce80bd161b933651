// The voice board driver over the devices' line protocol (see voiceboard.h).
#include "voiceboard.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bdmgr.h"

namespace vb = korv::voiceboard;

namespace {

constexpr int kConnectMs = 3000;
constexpr int kReplyMs = 5000;

struct Conn {
  int handle = 0;
  int fd = -1;
  std::string name;
  std::mutex io;
  std::string inbuf;
  std::deque<std::string> replies, events;
  uint32_t lastError = 0;
  bool lost = false;
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
};

std::mutex g_mu;
std::map<int, std::shared_ptr<Conn>> g_conns;
int g_next = 1;
thread_local uint32_t t_lastError = 0;

std::shared_ptr<Conn> Get(int handle) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_conns.find(handle);
  if (it == g_conns.end()) {
    t_lastError = BD_ERR_NODEVICE;
    return nullptr;
  }
  return it->second;
}

void Put32(void* rec, size_t off, int32_t v) { std::memcpy(static_cast<uint8_t*>(rec) + off, &v, 4); }
void Put16(void* rec, size_t off, int16_t v) { std::memcpy(static_cast<uint8_t*>(rec) + off, &v, 2); }
int32_t Get32(const void* rec, size_t off) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(rec) + off, 4);
  return v;
}
uint16_t Get16(const void* rec, size_t off) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(rec) + off, 2);
  return v;
}
std::string Text(const void* rec, size_t off, size_t max) {
  const char* p = static_cast<const char*>(rec) + off;
  return std::string(p, strnlen(p, max));
}

// Reads what arrived within timeoutMs; lines go to events or replies. The
// caller holds c.io.
void ReadAvailable(Conn& c, int timeoutMs) {
  if (c.fd < 0 || c.lost) return;
  pollfd p{c.fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buf[4096];
  const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      c.lost = true;
      c.events.push_back("EV OFFLINE");
    }
    return;
  }
  c.inbuf.append(buf, static_cast<size_t>(n));
  size_t nl;
  while ((nl = c.inbuf.find('\n')) != std::string::npos) {
    std::string line = c.inbuf.substr(0, nl);
    c.inbuf.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("EV ", 0) == 0) c.events.push_back(line);
    else if (!line.empty()) c.replies.push_back(line);
  }
}

// One command and its answer line ("OK" and the rest in *rest).
bool Command(Conn& c, const std::string& line, std::string* rest = nullptr) {
  std::lock_guard<std::mutex> lk(c.io);
  if (c.lost) {
    c.lastError = BD_ERR_DISCONNECTED;
    return false;
  }
  const std::string req = line + "\n";
  if (::send(c.fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    c.lost = true;
    c.lastError = BD_ERR_DISCONNECTED;
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyMs);
  while (c.replies.empty()) {
    if (c.lost || std::chrono::steady_clock::now() >= until) {
      c.lastError = BD_ERR_DISCONNECTED;
      return false;
    }
    ReadAvailable(c, 100);
  }
  const std::string reply = c.replies.front();
  c.replies.pop_front();
  if (reply.rfind("OK", 0) == 0) {
    if (rest) *rest = reply.size() > 3 ? reply.substr(3) : std::string();
    c.lastError = 0;
    return true;
  }
  c.lastError = reply.rfind("ERR ", 0) == 0 ? static_cast<uint32_t>(std::strtoul(reply.c_str() + 4, nullptr, 16))
                                            : static_cast<uint32_t>(BD_ERR_STATE);
  return false;
}

// key=value words of a line.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> m;
  std::istringstream in(line);
  std::string w;
  while (in >> w) {
    const auto eq = w.find('=');
    if (eq != std::string::npos) m[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return m;
}

std::string Value(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() || it->second == "-" ? std::string() : it->second;
}

void FillEvent(int handle, const std::string& line, void* rec) {
  std::memset(rec, 0, BD_EVENT_SIZE);
  Put32(rec, 0, handle);
  const auto f = Fields(line);
  auto* r = static_cast<uint8_t*>(rec);
  if (line.rfind("EV COMPLETE", 0) == 0) {
    Put32(rec, 4, BD_EV_COMPLETE);
    Put32(rec, 16, static_cast<int32_t>(std::strtoul(Value(f, "fc").c_str(), nullptr, 16)));
    Put32(rec, 20, std::atoi(Value(f, "result").c_str()));
    Put32(rec, 24, static_cast<int32_t>(std::strtoul(Value(f, "error").c_str(), nullptr, 16)));
    Put32(rec, 36, std::atoi(Value(f, "reason").c_str()));
    const std::string d = Value(f, "digits").substr(0, 64);
    Put16(rec, 44, static_cast<int16_t>(d.size()));
    std::memcpy(r + 64, d.data(), d.size());
  } else if (line == "EV IDLE") {
    Put32(rec, 4, BD_EV_IDLE);
  } else if (line == "EV CONNECTED") {
    Put32(rec, 4, BD_EV_CONNECTED);
  } else if (line == "EV OFFLINE") {
    Put32(rec, 4, BD_EV_OFFLINE);
  } else if (line.rfind("EV DTMF", 0) == 0) {
    Put32(rec, 4, BD_EV_DTMF);
    const std::string d = Value(f, "digits").substr(0, 64);
    Put32(rec, 16, static_cast<int32_t>(d.size()));
    std::memcpy(r + 32, d.data(), d.size());
  } else if (line.rfind("EV INCOMING", 0) == 0) {
    Put32(rec, 4, BD_EV_INCOMING);
    const std::string calling = Value(f, "calling").substr(0, 64), called = Value(f, "called").substr(0, 64);
    r[88] = static_cast<uint8_t>(calling.size());
    std::memcpy(r + 92, calling.data(), calling.size());
    r[160] = static_cast<uint8_t>(called.size());
    std::memcpy(r + 164, called.data(), called.size());
    const std::string reason = Value(f, "reason");
    if (!reason.empty()) {
      r[304] = 1;
      Put32(rec, 312, std::atoi(reason.c_str()));
    }
  } else {
    Put32(rec, 4, 0);
  }
}

int ChannelOf(const std::string& name) {
  size_t i = name.size();
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
  if (i == name.size()) return 0;
  return std::atoi(name.c_str() + i);
}

}  // namespace

extern "C" {

int bd_open(const char* deviceName, int /*mode*/) {
  t_lastError = 0;
  const std::string name = deviceName ? deviceName : "";
  const int ch = ChannelOf(name);
  const auto state = vb::ReadState(vb::StatePath());
  const auto place = state ? vb::FindChannel(*state, ch) : std::nullopt;
  if (!place) {
    t_lastError = BD_ERR_NODEVICE;
    return -1;
  }
  const std::string host = place->box ? state->boxes[place->index].host : state->cards[place->index].host;
  const uint16_t port = place->box ? state->boxes[place->index].port : state->cards[place->index].port;
  auto c = std::make_shared<Conn>();
  c->fd = vb::ConnectDevice(host, port, kConnectMs);
  if (c->fd < 0) {
    t_lastError = BD_ERR_NODEVICE;
    return -1;
  }
  c->name = name;
  if (!Command(*c, "OPEN " + std::to_string(place->channel))) {
    t_lastError = c->lastError;
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_mu);
  c->handle = g_next++;
  g_conns[c->handle] = c;
  return c->handle;
}

int bd_close(int handle) {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_conns.erase(handle) ? 1 : 0;
}

int bd_cancel(int handle, int kind) {
  if (handle == 0) return 1;  // nothing is pending outside a channel
  auto c = Get(handle);
  return c && Command(*c, "CANCEL " + std::to_string(kind)) ? 1 : 0;
}

int bd_select(int count, const int* handles, int timeoutMs) {
  std::vector<std::shared_ptr<Conn>> cs;
  for (int i = 0; i < count; ++i) {
    auto c = Get(handles[i]);
    if (!c) return -1;
    cs.push_back(c);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int ready = 0;
    std::vector<pollfd> fds;
    for (auto& c : cs) {
      std::unique_lock<std::mutex> lk(c->io, std::try_to_lock);
      if (!lk.owns_lock()) continue;  // a command of this channel reads it now
      ReadAvailable(*c, 0);
      ready += static_cast<int>(c->events.size());
      if (!c->lost) fds.push_back({c->fd, POLLIN, 0});
    }
    if (ready > 0) return ready;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return 0;
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
    if (fds.empty()) {
      ::poll(nullptr, 0, std::min(left, 20));
    } else {
      ::poll(fds.data(), fds.size(), std::min(left, 20));
    }
  }
}

int bd_geteventinfo(void* rec) {
  if (!rec) return 0;
  const int want = Get32(rec, 0);
  std::vector<std::shared_ptr<Conn>> cs;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    for (auto& [h, c] : g_conns)
      if (want == 0 || h == want) cs.push_back(c);
  }
  for (auto& c : cs) {
    std::lock_guard<std::mutex> lk(c->io);
    if (c->events.empty()) ReadAvailable(*c, 0);
    if (c->events.empty()) continue;
    const std::string line = c->events.front();
    c->events.pop_front();
    FillEvent(c->handle, line, rec);
    return 1;
  }
  t_lastError = 0;
  return 0;
}

int bd_getstatus(int handle, void* rec) {
  auto c = Get(handle);
  std::string rest;
  if (!c || !Command(*c, "STATUS", &rest)) return 0;
  if (rec) {
    std::memset(rec, 0, BD_STATUS_SIZE);
    Put32(rec, 0, std::atoi(rest.c_str()));
  }
  return 1;
}

int bd_call(int handle, const void* dial) {
  auto c = Get(handle);
  if (!c || !dial) return 0;
  const size_t len = std::min<size_t>(static_cast<const uint8_t*>(dial)[0], 48);
  const std::string number = Text(dial, 12, len);
  if (number.empty() || number.find_first_of(" \r\n") != std::string::npos) {
    c->lastError = BD_ERR_STATE;
    return 0;
  }
  return Command(*c, "CALL " + number) ? 1 : 0;
}

int bd_answer(int handle, const void* rec) {
  auto c = Get(handle);
  return c && rec && Command(*c, "ANSWER " + std::to_string(Get32(rec, 0))) ? 1 : 0;
}

int bd_hook(int handle, const void* rec) {
  auto c = Get(handle);
  return c && rec && Command(*c, "HOOK " + std::to_string(Get32(rec, 0))) ? 1 : 0;
}

int bd_signaldetectctrl(int handle, const void* rec) {
  auto c = Get(handle);
  if (!c || !rec) return 0;
  const bool off = static_cast<const uint8_t*>(rec)[0] == 0xFF;
  return Command(*c, off ? "DTMF off" : "DTMF on") ? 1 : 0;
}

int bd_sendsignal(int handle, const void* rec) {
  auto c = Get(handle);
  if (!c || !rec) return 0;
  const size_t n = std::min<size_t>(Get16(rec, 6), 50);
  const std::string digits = Text(rec, 8, n);
  if (digits.empty() || digits.find_first_not_of("0123456789*#ABCD") != std::string::npos) {
    c->lastError = BD_ERR_STATE;
    return 0;
  }
  return Command(*c, "SEND " + digits) ? 1 : 0;
}

int bd_playwav(int handle, const void* play, void* cond) {
  auto c = Get(handle);
  if (!c || !play) return 0;
  const std::string path = Text(play, 0, 260);
  int flags = 0, count = 0;
  std::string ends = "-";
  if (cond) {
    flags = static_cast<uint8_t*>(cond)[0];
    count = Get16(cond, 8);
    const size_t n = std::min<size_t>(Get16(cond, 10), 16);
    const std::string e = Text(cond, 16, n);
    if (!e.empty()) ends = e;
  }
  if (path.empty() || path.find_first_of("\r\n") != std::string::npos ||
      ends.find_first_of(" \r\n") != std::string::npos) {
    c->lastError = BD_ERR_STATE;
    return 0;
  }
  std::string rest;
  if (!Command(*c, "PLAY " + std::to_string(flags) + " " + std::to_string(count) + " " + ends + " " + path, &rest))
    return 0;
  if (cond) {
    std::istringstream in(rest);
    int immediate = 0;
    std::string digits;
    in >> immediate >> digits;
    Put32(cond, 4, immediate);
    if (digits == "-") digits.clear();
    digits = digits.substr(0, 64);
    Put16(cond, 12, static_cast<int16_t>(digits.size()));
    std::memcpy(static_cast<uint8_t*>(cond) + 32, digits.data(), digits.size());
  }
  return 1;
}

int bd_recwav(int handle, const void* play, const void* /*cond*/) {
  auto c = Get(handle);
  if (!c || !play) return 0;
  const std::string path = Text(play, 0, 260);
  if (path.empty() || path.find_first_of("\r\n") != std::string::npos) {
    c->lastError = BD_ERR_STATE;
    return 0;
  }
  return Command(*c, "REC " + path) ? 1 : 0;
}

uint32_t bd_getlasterror(int handle) {
  if (handle == 0) return t_lastError;
  auto c = Get(handle);
  return c ? c->lastError : t_lastError;
}

int bd_getchinfo(void* rec) {
  if (!rec) return 0;
  const int handle = Get32(rec, 0);
  auto* r = static_cast<uint8_t*>(rec);
  if (handle != 0) {
    auto c = Get(handle);
    std::string rest;
    if (!c || !Command(*c, "CHINFO", &rest)) return 0;
    const auto f = Fields(rest);
    r[12] = static_cast<uint8_t>(std::atoi(Value(f, "type").c_str()));
    r[22] = Value(f, "online") == "1" ? 0x04 : 0x00;
    return 1;
  }
  const std::string name = Text(rec, 4, 16);
  const auto state = vb::ReadState(vb::StatePath());
  if (!state) {
    t_lastError = BD_ERR_NODEVICE;
    return 0;
  }
  if (!name.empty()) {
    const auto place = vb::FindChannel(*state, ChannelOf(name));
    if (!place) {
      t_lastError = BD_ERR_NODEVICE;
      return 0;
    }
    const auto& host = place->box ? state->boxes[place->index].host : state->cards[place->index].host;
    const auto port = place->box ? state->boxes[place->index].port : state->cards[place->index].port;
    const std::string reply = vb::Request(host, port, "CHINFO " + std::to_string(place->channel), kConnectMs);
    if (reply.rfind("OK", 0) != 0) {
      t_lastError = reply.rfind("ERR ", 0) == 0 ? static_cast<uint32_t>(std::strtoul(reply.c_str() + 4, nullptr, 16))
                                                : static_cast<uint32_t>(BD_ERR_NODEVICE);
      return 0;
    }
    const auto f = Fields(reply);
    r[12] = static_cast<uint8_t>(std::atoi(Value(f, "type").c_str()));
    r[22] = Value(f, "online") == "1" ? 0x04 : 0x00;
    return 1;
  }
  if (state->cards.empty()) return 0;
  for (size_t i = 0; i < state->cards.size() && i < 8; ++i)
    Put16(rec, 32 + 2 * i, static_cast<int16_t>(state->cards[i].channels));
  return 1;
}

int bd_getserviceinfo(int boxId, void* rec) {
  if (!rec) return 0;
  std::memset(rec, 0, BD_SERVICEINFO_SIZE);
  const auto state = vb::ReadState(vb::StatePath());
  if (!state) {
    t_lastError = BD_ERR_NODEVICE;  // the board manager has not published anything
    return 0;
  }
  for (const auto& b : state->boxes) {
    if (b.id != boxId) continue;
    Put32(rec, 0, b.cardType);
    Put32(rec, 4, b.state);
    Put32(rec, 8, b.online);
    ::inet_pton(AF_INET, b.ip.c_str(), static_cast<uint8_t*>(rec) + 12);
  }
  return 1;
}

int bd_getparameter(int handle, void* rec) {
  auto c = Get(handle);
  std::string rest;
  if (!c || !rec || !Command(*c, "PARAM GET", &rest)) return 0;
  const auto f = Fields(rest);
  auto* r = static_cast<uint8_t*>(rec);
  r[16] = static_cast<uint8_t>(std::atoi(Value(f, "reverse").c_str()));
  r[56] = static_cast<uint8_t>(std::atoi(Value(f, "primaryring").c_str()));
  r[57] = static_cast<uint8_t>(std::atoi(Value(f, "pbdialin").c_str()));
  r[58] = static_cast<uint8_t>(std::atoi(Value(f, "ringcount").c_str()));
  Put16(rec, 64, static_cast<int16_t>(std::atoi(Value(f, "pbdiwidth").c_str())));
  return 1;
}

int bd_setparameter(int handle, const void* rec) {
  auto c = Get(handle);
  if (!c || !rec) return 0;
  const auto* r = static_cast<const uint8_t*>(rec);
  const std::string line = "PARAM SET reverse=" + std::to_string(r[16]) + " primaryring=" + std::to_string(r[56]) +
                           " pbdialin=" + std::to_string(r[57]) + " ringcount=" + std::to_string(r[58]) +
                           " pbdiwidth=" + std::to_string(Get16(rec, 64));
  return Command(*c, line) ? 1 : 0;
}

int bd_busconnect(int handle, void* rec) {
  auto c = Get(handle);
  if (!c || !rec) return 0;
  const auto* r = static_cast<const uint8_t*>(rec);
  std::string rest;
  if (!Command(*c,
               "BUS " + std::to_string(r[0]) + " " + std::to_string(r[1]) + " " +
                   std::to_string(static_cast<int16_t>(Get16(rec, 2))),
               &rest))
    return 0;
  Put16(rec, 2, static_cast<int16_t>(std::atoi(rest.c_str())));
  return 1;
}

void* voiceboard_ordinal(int ordinal) {
  static void* const kTable[] = {
      reinterpret_cast<void*>(&bd_open),         reinterpret_cast<void*>(&bd_close),
      reinterpret_cast<void*>(&bd_cancel),       reinterpret_cast<void*>(&bd_select),
      reinterpret_cast<void*>(&bd_geteventinfo), reinterpret_cast<void*>(&bd_getstatus),
      reinterpret_cast<void*>(&bd_call),         reinterpret_cast<void*>(&bd_answer),
      reinterpret_cast<void*>(&bd_hook),         reinterpret_cast<void*>(&bd_signaldetectctrl),
      reinterpret_cast<void*>(&bd_sendsignal),   reinterpret_cast<void*>(&bd_playwav),
      reinterpret_cast<void*>(&bd_recwav),       reinterpret_cast<void*>(&bd_getlasterror),
      reinterpret_cast<void*>(&bd_getchinfo),    reinterpret_cast<void*>(&bd_getserviceinfo),
      reinterpret_cast<void*>(&bd_getparameter), reinterpret_cast<void*>(&bd_setparameter),
      reinterpret_cast<void*>(&bd_busconnect),
  };
  if (ordinal < 1 || ordinal > static_cast<int>(sizeof kTable / sizeof kTable[0])) return nullptr;
  return kTable[ordinal - 1];
}

}  // extern "C"

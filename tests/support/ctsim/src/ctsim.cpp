// korv_ctsim: see ctsim.h.
#include "ctsim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Set by the SIGTERM handler, hence the type; the main loop tests it once per pass, and a pass
// waits at most 200 ms.
volatile std::sig_atomic_t g_stop = 0;
FILE* g_log = nullptr;

using Words = std::map<std::string, std::string>;

// "BOX id=1 online=0" gives head "BOX" and two pairs. Only the first word can be the head; later
// words without "=" are dropped, and a repeated key keeps its last value.
Words Parse(const std::string& line, std::string* head = nullptr) {
  Words m;
  std::istringstream in(line);
  std::string w;
  bool first = true;
  while (in >> w) {
    const auto eq = w.find('=');
    if (eq == std::string::npos) {
      if (first && head) *head = w;
    } else {
      m[w.substr(0, eq)] = w.substr(eq + 1);
    }
    first = false;
  }
  return m;
}

// One "call" line of the table. Unset fields mean any number, answered after 100 ms, with a hangup
// of -1 for a caller that never hangs up; hangup, like the digits, counts from the answer.
struct CallRule {
  std::string number = "*", result = "answer";
  int delay = 100, hangup = -1;
  std::vector<std::pair<std::string, int>> dtmf;  // digits, ms after the answer
};

struct Channel;

// A control connection keeps device at -1. A device connection has a null ch until OPEN binds it
// to a channel. An fd of -1 marks the entry for removal at the end of the loop pass.
struct Client {
  int fd = -1;
  std::string in;
  Channel* ch = nullptr;
  bool control = false;
  int device = -1;
};

// serial matters for kind 4 only: it ties the timer to one play.
struct Timer {
  Clock::time_point at;
  Channel* ch;
  int kind;  // 1 call result, 2 dtmf, 3 hangup, 4 play end
  std::string arg;
  long serial;
};

struct Device;

// conn is borrowed from g_clients and has to be cleared when that client goes. A channel's timers
// and its client point back at it, so it must not move in memory.
struct Channel {
  Device* dev = nullptr;
  int n = 0;
  bool online = true;
  Client* conn = nullptr;
  bool offhook = false, inCall = false, dtmfOn = false;
  bool playing = false;
  // In playFlags, bit 1 ends the play on a digit found in playEnds and bit 2 ends it after
  // playCount digits.
  int playFlags = 0, playCount = 0;
  std::string playEnds, playDigits;
  long playSerial = 0;
  bool recording = false;
  // Kept as plain text and handed back by PARAM; no behaviour here depends on it.
  std::string param = "reverse=1 primaryring=0 pbdialin=0 ringcount=2 pbdiwidth=100";
  std::string Name() const;
};

struct Device {
  bool box = true;
  int id = 0;
  int type = 0, state = 4, online = 1;
  std::string ip = "127.0.0.1";
  int listenFd = -1;
  uint16_t port = 0;
  std::vector<std::unique_ptr<Channel>> channels;
};

// All state below is used by the main loop's single thread, so there are no locks. Devices are not
// removed after loading, which keeps the Channel pointers valid.
std::vector<std::unique_ptr<Device>> g_devices;
std::vector<CallRule> g_rules;
// How many of the next off-hook commands are still to fail.
int g_offhookBusy = 0;
std::vector<std::unique_ptr<Client>> g_clients;
std::vector<Timer> g_timers;

std::string Channel::Name() const {
  return (dev->box ? "box" + std::to_string(dev->id) : "card" + std::to_string(dev->id)) + "/ch" + std::to_string(n);
}

// Flushed line by line, so that another process reading the file sees each entry at once.
void Log(const std::string& s) {
  if (!g_log) return;
  std::fprintf(g_log, "%s\n", s.c_str());
  std::fflush(g_log);
}

void Send(Client* c, const std::string& line) {
  if (!c || c->fd < 0) return;
  const std::string s = line + "\n";
  ::send(c->fd, s.data(), s.size(), MSG_NOSIGNAL);
}

// Without an open connection the event is dropped and not logged either.
void Event(Channel* ch, const std::string& ev) {
  if (!ch->conn) return;
  Log(ch->Name() + " " + ev);
  Send(ch->conn, ev);
}

// A type not listed has no lines, so its box gets no channels.
int LinesOf(int type) {
  switch (type) {
    case 203: case 206: return 23;
    case 204: case 205: case 207: case 208: case 212: case 216: return 4;
    case 209: case 213: return 24;
    case 210: case 214: return 12;
    case 211: case 215: return 8;
    default: return 0;
  }
}

// Timers fire only from the main loop, so even with 0 ms the event follows the OK of the command
// that set it.
void AddTimer(Channel* ch, int ms, int kind, const std::string& arg, long serial = 0) {
  g_timers.push_back({Clock::now() + std::chrono::milliseconds(ms), ch, kind, arg, serial});
}

// Kind 0 stands for all kinds.
void DropTimers(Channel* ch, int kind = 0) {
  g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(),
                                [&](const Timer& t) { return t.ch == ch && (kind == 0 || t.kind == kind); }),
                 g_timers.end());
}

// The length of a WAV file in milliseconds; -1 when it is not one.
int WavMs(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char h[12];
  if (!f.read(h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) return -1;
  uint32_t byteRate = 0, dataSize = 0;
  char id[4];
  uint32_t size = 0;
  while (f.read(id, 4) && f.read(reinterpret_cast<char*>(&size), 4)) {
    if (std::memcmp(id, "fmt ", 4) == 0) {
      std::vector<char> fmt(size);
      f.read(fmt.data(), size);
      if (size >= 12) std::memcpy(&byteRate, fmt.data() + 8, 4);
    } else if (std::memcmp(id, "data", 4) == 0) {
      dataSize = size;
      // The scan stops at the data chunk, so "fmt " has to come before it; otherwise the byte rate
      // is still 0 and the result is -1.
      break;
    } else {
      // Chunks are padded to an even length: a size of 7 skips 8 bytes.
      f.seekg(size + (size & 1), std::ios::cur);
    }
  }
  if (!byteRate) return -1;
  // 24000 bytes at 16000 bytes a second give 1500 ms. The product needs 64 bits, since data of
  // more than about 4.2 MB would overflow 32.
  return static_cast<int>(static_cast<uint64_t>(dataSize) * 1000 / byteRate);
}

// Each end of a play that is reported goes through here. Raising playSerial makes a timer of this
// play stale even if the loop has already taken it out of g_timers. "-" keeps the digits field
// from being empty.
void EndPlay(Channel* ch, int result, int reason, const std::string& digits) {
  ch->playing = false;
  ++ch->playSerial;
  DropTimers(ch, 4);
  char buf[160];
  std::snprintf(buf, sizeof buf, "EV COMPLETE fc=FC5211 result=%d error=0 reason=%d digits=%s", result, reason,
                digits.empty() ? "-" : digits.c_str());
  Event(ch, buf);
}

// While a play with either flag runs, digits go to the play and not out as EV DTMF. With flags 3,
// ends "#" and count 4, "12#9" ends the play with reason 2 and digits "12#", and "12345" with
// reason 3 and "1234"; what follows is lost. Digits from separate calls add up in playDigits.
void Digits(Channel* ch, const std::string& digits) {
  if (ch->playing && (ch->playFlags & 3)) {
    for (char d : digits) {
      ch->playDigits += d;
      if ((ch->playFlags & 1) && ch->playEnds.find(d) != std::string::npos) {
        EndPlay(ch, 1, 2, ch->playDigits);
        return;
      }
      if ((ch->playFlags & 2) && ch->playCount > 0 && static_cast<int>(ch->playDigits.size()) >= ch->playCount) {
        EndPlay(ch, 1, 3, ch->playDigits);
        return;
      }
    }
    return;
  }
  if (ch->dtmfOn) Event(ch, "EV DTMF digits=" + digits);
}

// The line goes idle first, then a running play and recording complete. offhook stays set, so
// STATUS answers 2 until the program puts the line down with HOOK.
void CallerGone(Channel* ch) {
  DropTimers(ch, 2);
  DropTimers(ch, 3);
  ch->inCall = false;
  Event(ch, "EV IDLE");
  if (ch->playing) EndPlay(ch, 1, 1, "");
  if (ch->recording) {
    ch->recording = false;
    Event(ch, "EV COMPLETE fc=FC5221 result=1 error=0 reason=1 digits=-");
  }
}

void Fire(const Timer& t) {
  Channel* ch = t.ch;
  switch (t.kind) {
    case 1: {
      // "error:" passes the rest on as the code, so "error:ABCD" sends error=ABCD. A result that
      // is not known gets the same code as the final default.
      const std::string r = t.arg;
      if (r == "answer") {
        ch->inCall = true;
        Event(ch, "EV COMPLETE fc=FC7311 result=1 error=0 reason=0 digits=-");
      } else {
        std::string code = r == "busy486" ? "550201E6" : r == "busy503" ? "550201F7" : "55020198";
        if (r.rfind("error:", 0) == 0) code = r.substr(6);
        Event(ch, "EV COMPLETE fc=FC7311 result=0 error=" + code + " reason=0 digits=-");
      }
      break;
    }
    case 2:
      // Digits and hangup timers outlive a CANCEL of the call result. inCall is false then, and
      // they do nothing.
      if (ch->inCall) Digits(ch, t.arg);
      break;
    case 3:
      if (ch->inCall) CallerGone(ch);
      break;
    case 4:
      // A second PLAY does not drop the first one's timer; the older serial keeps that timer from
      // ending the new play.
      if (ch->playing && t.serial == ch->playSerial) EndPlay(ch, 1, 1, "");
      break;
  }
}

// Channels count from 1, so a missing "ch" reads as 0 and finds nothing. "card" wins over "box"
// when both are given.
Channel* FindChannel(const Words& w) {
  const bool card = w.count("card");
  const int id = std::atoi((card ? w.at("card") : w.count("box") ? w.at("box") : "0").c_str());
  const int n = w.count("ch") ? std::atoi(w.at("ch").c_str()) : 0;
  for (auto& d : g_devices)
    if (d->box == !card && d->id == id && n >= 1 && n <= static_cast<int>(d->channels.size()))
      return d->channels[n - 1].get();
  return nullptr;
}

// Handles a line from a connection that has opened a channel. The answer line goes out first, and
// the outcome follows as an EV line on the same connection, at once or by timer.
void ChannelCommand(Client* c, const std::string& line) {
  Channel* ch = c->ch;
  Log(ch->Name() + " " + line);
  std::string cmd;
  std::istringstream in(line);
  in >> cmd;
  if (!ch->online || !ch->dev->online) {
    Send(c, "ERR 10010004");
    return;
  }
  if (cmd == "HOOK") {
    int action = 0;
    in >> action;
    Send(c, "OK");
    // A busy failure still answers OK; the error comes in the completion, and the hook state stays
    // as it was.
    if (action == 1 && g_offhookBusy > 0) {
      --g_offhookBusy;
      Event(ch, "EV COMPLETE fc=FC5101 result=0 error=55021004 reason=0 digits=-");
      return;
    }
    // Remembered here because the next block clears inCall, and the EV IDLE at the end depends on
    // it.
    const bool inCall = ch->inCall;
    if (action == 2) {
      // Putting down ends all that is pending on the channel: call result, digits, hangup and
      // play.
      DropTimers(ch);
      if (ch->playing) EndPlay(ch, 0, 0, "");
      ch->inCall = false;
    }
    ch->offhook = action == 1;
    Event(ch, "EV COMPLETE fc=FC5101 result=1 error=0 reason=0 digits=-");
    // Putting down a call leaves the line idle.
    if (action == 2 && inCall) Event(ch, "EV IDLE");
  } else if (cmd == "CALL") {
    std::string number;
    in >> number;
    if (!ch->offhook) {
      Send(c, "ERR 51010100");
      return;
    }
    Send(c, "OK");
    const CallRule* rule = nullptr;
    // The first match wins, so rules for single numbers must stand above a "*" rule in the table.
    for (const auto& r : g_rules)
      if (r.number == "*" || r.number == number) {
        rule = &r;
        break;
      }
    static const CallRule kAnswer;
    if (!rule) rule = &kAnswer;
    AddTimer(ch, rule->delay, 1, rule->result);
    if (rule->result == "answer") {
      // With delay 100, digits at 500 and hangup 2000, the result comes at 100 ms, the digits at
      // 600 and the hangup at 2100.
      for (const auto& d : rule->dtmf) AddTimer(ch, rule->delay + d.second, 2, d.first);
      if (rule->hangup >= 0) AddTimer(ch, rule->delay + rule->hangup, 3, "");
    }
  } else if (cmd == "ANSWER") {
    int action = 0;
    in >> action;
    Send(c, "OK");
    Event(ch, std::string("EV COMPLETE fc=FC7322 result=") + (action == 1 ? "1" : "0") +
                  " error=0 reason=0 digits=-");
    if (action == 1) {
      ch->inCall = true;
      ch->offhook = true;
      Event(ch, "EV CONNECTED");
    }
  } else if (cmd == "PLAY") {
    std::string ends, path;
    in >> ch->playFlags >> ch->playCount >> ends;
    // The path is the rest of the line, so it may contain spaces.
    std::getline(in, path);
    path.erase(0, path.find_first_not_of(' '));
    const int ms = WavMs(path);
    if (ms < 0) {
      Send(c, "ERR 51010200");
      return;
    }
    ch->playEnds = ends == "-" ? "" : ends;
    ch->playDigits.clear();
    ch->playing = true;
    // Makes the timer of an earlier play stale before the new one is added.
    ++ch->playSerial;
    Send(c, "OK 0 -");
    AddTimer(ch, ms, 4, "", ch->playSerial);
  } else if (cmd == "REC") {
    // No timer and no file: the recording completes when the caller goes.
    ch->recording = true;
    Send(c, "OK");
  } else if (cmd == "DTMF") {
    std::string mode;
    in >> mode;
    ch->dtmfOn = mode == "on";
    Send(c, "OK");
  } else if (cmd == "SEND") {
    Send(c, "OK");
    Event(ch, "EV COMPLETE fc=FC7321 result=1 error=0 reason=0 digits=-");
  } else if (cmd == "CANCEL") {
    int kind = 0;
    in >> kind;
    // The numbers are the timer kinds, and -1 takes both. A cancelled play or call sends no
    // completion event.
    if (kind == -1 || kind == 4) {
      DropTimers(ch, 4);
      ch->playing = false;
    }
    if (kind == -1 || kind == 1) DropTimers(ch, 1);
    Send(c, "OK");
  } else if (cmd == "STATUS") {
    // inCall is tested first, because a channel in a call is normally off the hook as well.
    Send(c, std::string("OK ") + (ch->inCall ? "3" : ch->offhook ? "2" : "0"));
  } else if (cmd == "CHINFO") {
    Send(c, std::string("OK online=1 type=") + (ch->dev->box ? "2" : "1"));
  } else if (cmd == "PARAM") {
    std::string sub;
    in >> sub;
    if (sub == "SET") {
      std::string rest;
      std::getline(in, rest);
      ch->param = rest.substr(rest.find_first_not_of(' '));
    }
    Send(c, "OK " + ch->param);
  } else if (cmd == "BUS") {
    int action = 0;
    in >> action;
    Send(c, action == 1 ? "OK 5" : "OK");
  } else {
    Send(c, "ERR 51010100");
  }
}

// Serves a device connection until OPEN succeeds; from the next line on, the main loop sends its
// lines to ChannelCommand.
void DeviceQuery(Client* c, Device* d, const std::string& line) {
  std::string cmd;
  std::istringstream in(line);
  in >> cmd;
  if (cmd == "INFO") {
    char buf[160];
    if (d->box)
      std::snprintf(buf, sizeof buf, "OK box type=%d state=%d online=%d ip=%s lines=%zu", d->type, d->state,
                    d->online, d->ip.c_str(), d->channels.size());
    else
      std::snprintf(buf, sizeof buf, "OK card channels=%zu", d->channels.size());
    Send(c, buf);
  } else if (cmd == "OPEN" || cmd == "CHINFO") {
    int n = 0;
    in >> n;
    if (n < 1 || n > static_cast<int>(d->channels.size())) {
      Send(c, "ERR 10010002");
      return;
    }
    Channel* ch = d->channels[n - 1].get();
    if (cmd == "CHINFO") {
      Send(c, std::string("OK online=") + (ch->online && d->online ? "1" : "0") + " type=" + (d->box ? "2" : "1"));
      return;
    }
    if (!ch->online || !d->online) {
      Log(ch->Name() + " OPEN refused (offline)");
      Send(c, "ERR 10010004");
      return;
    }
    // The newest opener takes the channel over. The former client stays connected but falls back
    // to device queries, and its later disconnect no longer resets the channel.
    if (ch->conn && ch->conn != c) ch->conn->ch = nullptr;
    ch->conn = c;
    c->ch = ch;
    Log(ch->Name() + " OPEN");
    Send(c, "OK");
  } else {
    Send(c, "ERR 51010100");
  }
}

void ControlCommand(Client* c, const std::string& line) {
  std::string head;
  const Words w = Parse(line, &head);
  Log("control " + line);
  if (head == "BOX") {
    const int id = std::atoi(w.count("id") ? w.at("id").c_str() : "0");
    for (auto& d : g_devices)
      if (d->box && d->id == id) {
        // A BOX command without "online" switches the box on. Switching it off leaves the
        // connections open: their channels get EV OFFLINE, and channel commands then fail with
        // 10010004 until the box is back.
        d->online = std::atoi(w.count("online") ? w.at("online").c_str() : "1");
        d->state = d->online ? 4 : 1;
        if (!d->online)
          for (auto& ch : d->channels)
            if (ch->conn) {
              Event(ch.get(), "EV OFFLINE");
              ch->inCall = ch->offhook = false;
              DropTimers(ch.get());
            }
        Send(c, "OK");
        return;
      }
    Send(c, "ERR no such box");
    return;
  }
  Channel* ch = FindChannel(w);
  // The remaining commands act through events, which need a connection to go to.
  if (!ch || !ch->conn) {
    Send(c, "ERR no such open channel");
    return;
  }
  if (head == "RING") {
    std::string ev = "EV INCOMING calling=" + (w.count("calling") ? w.at("calling") : "-") +
                     " called=" + (w.count("called") ? w.at("called") : "-");
    if (w.count("reason")) ev += " reason=" + w.at("reason");
    Event(ch, ev);
    Send(c, "OK");
  } else if (head == "DTMF") {
    Digits(ch, w.count("digits") ? w.at("digits") : "");
    Send(c, "OK");
  } else if (head == "HANGUP") {
    CallerGone(ch);
    Send(c, "OK");
  } else {
    Send(c, "ERR unknown");
  }
}

// The port in the zeroed address is 0, so the kernel picks a free one, which getsockname reads
// back for the caller.
int Listen(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Reads the table in order, skipping empty lines, "#" lines and unknown heads. A "channel" line
// must follow the line of its device, since FindChannel sees only what is already loaded.
bool LoadTable(const std::string& file) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  int cards = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string head;
    Words w = Parse(line, &head);
    auto get = [&](const char* k, const char* def) { return w.count(k) ? w[k] : std::string(def); };
    if (head == "box" || head == "card") {
      auto d = std::make_unique<Device>();
      d->box = head == "box";
      // Cards are numbered from 0 in table order; a box brings its own id.
      d->id = d->box ? std::atoi(get("id", "1").c_str()) : cards++;
      d->type = std::atoi(get("type", "0").c_str());
      d->ip = get("ip", "127.0.0.1");
      d->online = std::atoi(get("online", "1").c_str());
      d->state = std::atoi(get("state", d->online ? "4" : "1").c_str());
      const int n = d->box ? LinesOf(d->type) : std::atoi(get("channels", "4").c_str());
      for (int i = 1; i <= n; ++i) {
        auto ch = std::make_unique<Channel>();
        ch->dev = d.get();
        ch->n = i;
        d->channels.push_back(std::move(ch));
      }
      g_devices.push_back(std::move(d));
    } else if (head == "channel") {
      if (Channel* ch = FindChannel(w)) ch->online = get("online", "1") == "1";
    } else if (head == "offhook") {
      g_offhookBusy = std::atoi(get("busy", "0").c_str());
    } else if (head == "call") {
      CallRule r;
      r.number = get("number", "*");
      r.result = get("result", "answer");
      r.delay = std::atoi(get("delay", "100").c_str());
      r.hangup = std::atoi(get("hangup", "-1").c_str());
      std::stringstream ds(get("dtmf", ""));
      std::string item;
      while (std::getline(ds, item, ',')) {
        const auto at = item.find('@');
        // "12@500,#@900" gives "12" at 500 ms and "#" at 900 ms. An item without "@" is skipped.
        if (at != std::string::npos) r.dtmf.emplace_back(item.substr(0, at), std::atoi(item.c_str() + at + 1));
      }
      g_rules.push_back(r);
    }
  }
  return true;
}

}  // namespace

// Exits with 2 when the table is missing or cannot be opened, and with 1 when a port cannot be
// opened. Otherwise it runs one poll loop until SIGTERM.
int main(int argc, char** argv) {
  std::string table, log;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--table") == 0) table = argv[i + 1];
    else if (std::strcmp(argv[i], "--log") == 0) log = argv[i + 1];
  }
  if (table.empty() || !LoadTable(table)) {
    std::fprintf(stderr, "usage: korv_ctsim --table FILE [--log FILE]\n");
    return 2;
  }
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGPIPE, SIG_IGN);
  if (!log.empty()) g_log = std::fopen(log.c_str(), "a");
  for (auto& d : g_devices) {
    d->listenFd = Listen(d->port);
    if (d->listenFd < 0) return 1;
    std::printf("DEVICE %s %d %u\n", d->box ? "box" : "card", d->id, d->port);
  }
  uint16_t controlPort = 0;
  const int control = Listen(controlPort);
  if (control < 0) return 1;
  // READY is printed once all ports are listening, so whoever waits for it can connect. The flush
  // is needed because stdout to a pipe is buffered.
  std::printf("CONTROL %u\nREADY\n", controlPort);
  std::fflush(stdout);

  while (!g_stop) {
    // Both lists are rebuilt on each pass and belong together by index: actions[i] handles fds[i].
    std::vector<pollfd> fds;
    std::vector<std::function<void()>> actions;
    fds.push_back({control, POLLIN, 0});
    actions.push_back([&] {
      const int fd = ::accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      auto c = std::make_unique<Client>();
      c->fd = fd;
      c->control = true;
      g_clients.push_back(std::move(c));
    });
    for (size_t i = 0; i < g_devices.size(); ++i) {
      fds.push_back({g_devices[i]->listenFd, POLLIN, 0});
      actions.push_back([i] {
        const int fd = ::accept4(g_devices[i]->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->device = static_cast<int>(i);
        g_clients.push_back(std::move(c));
      });
    }
    for (auto& c : g_clients) {
      // The plain pointer stays valid when an accept in the same pass grows g_clients, because the
      // vector owns its clients through unique_ptr.
      Client* cp = c.get();
      fds.push_back({cp->fd, POLLIN, 0});
      actions.push_back([cp] {
        char buf[4096];
        const ssize_t n = ::recv(cp->fd, buf, sizeof buf, 0);
        if (n <= 0) {
          if (cp->ch) {
            // The channel goes back to idle and loses its timers, so the next opener gets no
            // events of an old call.
            cp->ch->conn = nullptr;
            DropTimers(cp->ch);
            cp->ch->playing = cp->ch->inCall = cp->ch->offhook = false;
          }
          ::close(cp->fd);
          // Only marked here; the entry is erased after all actions have run, as they still use
          // the list's pointers.
          cp->fd = -1;
          return;
        }
        cp->in.append(buf, static_cast<size_t>(n));
        size_t nl;
        // One read may bring several lines or part of one; the unfinished rest stays in cp->in.
        while ((nl = cp->in.find('\n')) != std::string::npos) {
          std::string line = cp->in.substr(0, nl);
          cp->in.erase(0, nl + 1);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          // Chosen anew for each line, because an OPEN in the same read changes where the next
          // line belongs.
          if (cp->control) ControlCommand(cp, line);
          else if (cp->ch) ChannelCommand(cp, line);
          else DeviceQuery(cp, g_devices[cp->device].get(), line);
        }
      });
    }
    int timeout = 200;
    const auto now = Clock::now();
    for (const auto& t : g_timers) {
      const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t.at - now).count());
      // The wait ends at the nearest timer: with timers in 350 and 40 ms it is 40, with one
      // overdue it is 0, and with none it is 200.
      timeout = std::max(0, std::min(timeout, ms));
    }
    ::poll(fds.data(), fds.size(), timeout);
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) actions[i]();
    g_clients.erase(std::remove_if(g_clients.begin(), g_clients.end(), [](const auto& c) { return c->fd < 0; }),
                    g_clients.end());
    const auto later = Clock::now();
    // Due timers are moved out before any fires, because Fire can call DropTimers, which erases
    // from g_timers. DropTimers cannot reach these copies, so Fire checks inCall and the serial
    // itself.
    std::vector<Timer> due;
    for (auto it = g_timers.begin(); it != g_timers.end();) {
      if (it->at <= later) {
        due.push_back(*it);
        it = g_timers.erase(it);
      } else {
        ++it;
      }
    }
    // Several timers may fall due in one pass; sorting makes earlier ones fire first, such as an
    // answer before its digits.
    std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) { return a.at < b.at; });
    for (const auto& t : due) Fire(t);
  }
  return 0;
}

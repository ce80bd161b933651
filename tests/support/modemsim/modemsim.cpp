// korv_modemsim: a voice modem on a pseudo-terminal, driven by a
// transcript. See include/korv/test/modemsim.h for the command line and
// the transcript.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDle = 16;

struct Rule {
  // A leading "=" is part of the stored text; Command strips it when it compares, so the prefix
  // has to be kept exactly as the transcript gave it.
  std::string prefix;
  std::vector<std::string> results;
  // Counts matches and stops at results.size(). The lookup uses min(next, size - 1), so with two
  // results successive matches read index 0, 1, 1 and so on.
  size_t next = 0;
};

// A command answered by one line repeated (a modem stuck sending it).
struct Flood {
  std::string prefix;
  long count = 0;
  std::string line;
};

// Output waiting in timed_. Tick looks at the front entry alone, so entries leave in the order
// they were queued; the time is the earliest moment an entry can go out, not a sort key.
struct Timed {
  Clock::time_point at;
  std::string bytes;  // sent at that time
  std::string note;
  int ringIndex = 0;  // 1-based ring number, 0 for other bytes
};

// Holds the modem's state, driven from one poll loop without locks: main hands it line bytes
// (Input), transcript lines (Directive), peer data (DataReady) and free room on the line
// (FloodMore), and calls Tick for output that has a time. mode_ decides what an incoming byte
// means; command text gathers in line_ until a carriage return passes it to Command. Answers go
// out at once through Send, while rings, keys and delayed replies wait in timed_.
class Sim {
 public:
  Sim(int master, std::string logPath) : master_(master), logPath_(std::move(logPath)) {}

  void Directive(const std::string& lineIn) {
    std::string line = lineIn;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line[0] == '#') return;
    std::vector<std::string> w = Words(line);
    if (w.empty()) return;
    const std::string& d = w[0];
    // Unlike the words in w, this keeps quotes and inner runs of blanks, so "send a  b" goes out
    // with both blanks.
    const std::string rest = line.size() > d.size() ? line.substr(line.find_first_not_of(' ', d.size())) : "";
    if (d == "maker") maker_ = rest;
    else if (d == "model") model_ = rest;
    else if (d == "reply" && w.size() >= 3) {
      Rule r;
      r.prefix = w[1];
      // The results are cut from the raw text rather than from w, because blanks inside a result
      // count: "reply ATI foo bar|none" gives "foo bar" and "none".
      std::string res = rest.substr(rest.find(w[1]) + w[1].size());
      res = res.substr(res.find_first_not_of(' '));
      std::stringstream ss(res);
      for (std::string item; std::getline(ss, item, '|');) {
        // The split at "|" comes first and the quotes go afterwards, so quotes do not protect a
        // "|" inside a result.
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
        r.results.push_back(Unescape(item));
      }
      // Command takes the first rule that matches; inserting at the front is what lets a later
      // rule override an earlier one.
      rules_.insert(rules_.begin(), r);
    } else if (d == "dial") {
      // A new dial line replaces the old list and starts at its first result, whereas a keys line
      // adds to the groups still waiting.
      dials_.assign(w.begin() + 1, w.end());
      dialNext_ = 0;
    } else if (d == "keys") {
      for (size_t i = 1; i < w.size(); ++i) keys_.push_back(w[i]);
    } else if (d == "ring" && w.size() >= 2) {
      const int n = std::atoi(w[1].c_str());
      const int ms = w.size() >= 3 ? std::atoi(w[2].c_str()) : 1000;
      auto at = Clock::now();
      // S0 counts rings from here, so rings of an earlier ring directive do not bring the
      // self-answer forward.
      ringsSent_ = 0;
      for (int i = 0; i < n; ++i) {
        // The first ring is due at once: "ring 3 500" queues rings at 0, 500 and 1000 ms.
        timed_.push_back({at, "\r\nRING\r\n", "RING", i + 1});
        at += std::chrono::milliseconds(ms);
      }
    } else if (d == "send") {
      Send(rest);
    } else if (d == "raw") {
      std::string bytes;
      for (size_t i = 1; i < w.size(); ++i) bytes += static_cast<char>(std::strtol(w[i].c_str(), nullptr, 16));
      Write(bytes);
      Note("raw " + rest);
    } else if (d == "babble" && w.size() >= 3) {
      const int n = std::atoi(w[1].c_str());
      const int ms = std::atoi(w[2].c_str());
      auto at = Clock::now();
      for (int i = 0; i < n; ++i) {
        timed_.push_back({at, "x", "", 0});
        at += std::chrono::milliseconds(ms);
      }
    } else if (d == "flood" && w.size() >= 4) {
      Flood f;
      f.prefix = w[1];
      f.count = std::atol(w[2].c_str());
      // The line is rebuilt from words, so runs of blanks shrink to one and quotes disappear.
      f.line = w[3];
      for (size_t i = 4; i < w.size(); ++i) f.line += " " + w[i];
      floods_.push_back(f);
    } else if (d == "data" && w.size() >= 2) {
      dataPort_ = std::atoi(w[1].c_str());
    } else if (d == "hangup") {
      Send("NO CARRIER");
      inCall_ = false;
      CloseData();
    } else if (d == "exit") {
      Note("exit");
      exit_ = true;
    } else if (d == "lost" && w.size() >= 2) {
      // Only stored here. It takes effect when a later dial is answered VCON, which sets
      // lostArmed_, and then at the command after that.
      lostAfterDial_ = w[1];
    } else if (d == "drop" && w.size() >= 2) {
      dropPlay_ = std::atoi(w[1].c_str());
    }
  }

  bool Exit() const { return exit_; }

  // Bytes from the line.
  void Input(const char* data, size_t n) {
    if (mode_ == Mode::Data) {
      // The escape: "+++" alone (one write of the caller) returns to
      // command mode; the call stays up.
      const auto now = Clock::now();
      // The test needs the three characters to arrive as one read of their own; "+++" inside a
      // longer chunk is passed to the peer as data.
      if (n == 3 && std::string(data, n) == "+++") {
        Log("< +++");
        mode_ = Mode::Command;
        // The delay goes through timed_ instead of a sleep, so the loop keeps serving the line and
        // the control FIFO meanwhile.
        timed_.push_back({now + std::chrono::milliseconds(500), "\r\nOK\r\n", "> OK", 0});
        return;
      }
      dataIn_ += static_cast<long>(n);
      size_t off = 0;
      while (off < n) {
        // MSG_NOSIGNAL makes a vanished peer an error return instead of a signal. The rest of the
        // chunk is then dropped, and the loss of the carrier is reported by DataReady.
        const ssize_t w = ::send(data_, data + off, n - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
      return;
    }
    for (size_t i = 0; i < n; ++i) Byte(data[i]);
  }

  // While a flood runs the line is written whenever it takes more.
  bool Flooding() const { return floodLeft_ > 0 || !floodPending_.empty(); }
  // Refills the buffer only when it is empty, with whole lines up to 4096 bytes, then writes as
  // much as the line takes. A 10-character line is 14 bytes with its line ends, so 292 of them
  // (4088 bytes) fit in one fill.
  void FloodMore() {
    if (floodPending_.empty()) {
      const std::string one = "\r\n" + floodLine_ + "\r\n";
      while (floodLeft_ > 0 && floodPending_.size() + one.size() <= 4096) {
        floodPending_ += one;
        --floodLeft_;
        // Counts lines when they enter the buffer, before they are written.
        ++floodSent_;
      }
    }
    const ssize_t w = ::write(master_, floodPending_.data(), floodPending_.size());
    // The master is non-blocking and may take only part; the unsent tail stays at the front for
    // the next call, so a line can be split between two writes.
    if (w > 0) floodPending_.erase(0, static_cast<size_t>(w));
    if (!Flooding()) Note("flood ended: " + std::to_string(floodSent_) + " lines sent");
  }

  // The socket of the data peer while a data connection is in data mode.
  int DataFd() const { return mode_ == Mode::Data ? data_ : -1; }
  // Bytes from the data peer; its end is the end of the carrier.
  void DataReady() {
    char buf[4096];
    const ssize_t n = ::recv(data_, buf, sizeof buf, 0);
    if (n > 0) {
      Write(std::string(buf, static_cast<size_t>(n)));
      return;
    }
    // Reached both for an orderly close (0) and for a receive error (-1); either one ends the
    // call.
    Note("data peer closed (" + std::to_string(dataIn_) + " bytes sent to it)");
    CloseData();
    mode_ = Mode::Command;
    inCall_ = false;
    Send("NO CARRIER");
  }

  // Timed output due now; the time of the next, or -1.
  int Tick() {
    const auto now = Clock::now();
    while (!timed_.empty() && timed_.front().at <= now) {
      // Copied and removed before it is handled, because DropRings below rebuilds timed_ and would
      // invalidate a reference to the front entry.
      Timed t = timed_.front();
      timed_.pop_front();
      if (t.ringIndex > 0) {
        if (inCall_) continue;  // answered meanwhile
        Write(t.bytes);
        Note("ring " + std::to_string(t.ringIndex));
        ++ringsSent_;
        // With S0=2 the first ring raises the count to 1 and the second to 2, so the modem answers
        // right after the second RING. With s0_ at 0 it does not answer by itself.
        if (s0_ > 0 && ringsSent_ >= s0_) {
          // Answered by the modem itself.
          DropRings();
          Answer();
        }
      } else {
        Write(t.bytes);
        if (!t.note.empty()) Note(t.note);
      }
    }
    if (timed_.empty()) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timed_.front().at - now).count();
    // The cast cuts off fractions, so 2.7 ms becomes 2; the added 1 keeps poll from waking just
    // before the entry is due and spinning.
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
  }

 private:
  // Input handles Data itself and passes chunks by; in the other modes it feeds Byte one character
  // at a time.
  enum class Mode { Command, VoiceTx, VoiceRx, Data };

  // Can be called with no connection open. It leaves mode_ alone, so the caller decides what the
  // line does next.
  void CloseData() {
    if (data_ >= 0) ::close(data_);
    data_ = -1;
  }
  // Connects the data peer; false when nobody listens.
  bool OpenData() {
    CloseData();
    data_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(dataPort_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure data_ goes back to -1, which matters because Command reads data_ >= 0 as "a data
    // call exists".
    if (data_ < 0 || ::connect(data_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      CloseData();
      return false;
    }
    dataIn_ = 0;
    return true;
  }

  // Splits at blanks outside quotes and drops the quotes: dial "NO CARRIER" OK gives three words.
  // An empty pair of quotes gives no word.
  static std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (c == ' ' && !quoted) {
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
  }
  // Turns only backslash-n into a line break; other backslashes stay as they are.
  static std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
        out += '\n';
        ++i;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  // The file is opened and closed for each line, so a test that polls the log sees an event as
  // soon as it is written.
  void Log(const std::string& line) {
    std::ofstream f(logPath_, std::ios::app);
    f << line << "\n";
  }
  void Note(const std::string& text) { Log("! " + text); }
  // The master is non-blocking, so a full line shows up as EAGAIN; this waits and retries until
  // everything is out. After another error the rest is dropped.
  void Write(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t w = ::write(master_, bytes.data() + off, bytes.size() - off);
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          ::usleep(1000);
          continue;
        }
        return;
      }
      off += static_cast<size_t>(w);
    }
  }
  // Each line of the text gets its own line ends and log entry, so "X\nOK" goes out as two result
  // lines. Being the common way out for results, it is also where a lost modem falls silent or
  // turns to noise.
  void Send(const std::string& text) {
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) {
      if (lost_ == "hang") {
        Log("> (not sent) " + line);
        continue;
      }
      if (lost_ == "babble") line = "#x%&@*! " + std::to_string(++noise_) + " ~@!";
      Log("> " + line);
      Write("\r\n" + line + "\r\n");
    }
  }
  // Removes waiting rings but keeps the other timed output, such as keys or a delayed OK, in its
  // order.
  void DropRings() {
    std::deque<Timed> keep;
    for (auto& t : timed_)
      if (t.ringIndex == 0) keep.push_back(t);
    timed_.swap(keep);
  }
  void Answer() {
    inCall_ = true;
    // Plays are counted per call, and "drop" compares against this count.
    plays_ = 0;
    if (!voiceClass_ && dataPort_ > 0) {
      // An answered data call: the caller is the data peer.
      if (!OpenData()) {
        Note("answer -> NO CARRIER (no data peer)");
        inCall_ = false;
        Send("NO CARRIER");
        return;
      }
      Note("answer -> data peer");
      Send("CONNECT");
      mode_ = Mode::Data;
      return;
    }
    Send(voiceClass_ ? "VCON" : "CONNECT");
  }
  // Uses up one group per turn. With "keys 1 - 23" the first turn sends DLE 1, the second nothing,
  // the third DLE 2 DLE 3. After a drop or a loss the groups stay unused.
  void SendKeys() {
    if (keys_.empty() || dropped_ || !lost_.empty()) return;
    const std::string group = keys_.front();
    keys_.pop_front();
    if (group == "-") return;
    std::string bytes;
    for (char c : group) {
      bytes += kDle;
      bytes += c;
    }
    Note("keys " + group);
    timed_.push_back({Clock::now() + std::chrono::milliseconds(100), bytes, "", 0});
  }

  void Byte(char c) {
    switch (mode_) {
      case Mode::VoiceTx:
        // dle_ is a member because a DLE and the character after it can arrive in separate reads.
        if (dle_) {
          dle_ = false;
          if (c == 3 || c == 24) {
            Note("voice " + std::to_string(voiceBytes_) + " bytes " + (c == 3 ? "ETX" : "CAN"));
            {
              // What was played, unshielded, for tests that check the voice itself.
              std::ofstream f(logPath_ + ".voice", std::ios::app | std::ios::binary);
              // The enclosing block closes the file before VCON is sent, so a caller that has seen
              // VCON finds the whole play in it.
              f << voiceData_;
              voiceData_.clear();
            }
            mode_ = Mode::Command;
            // Only a play heard by a caller takes a turn of keys (not the
            // start voice on the handset).
            playEnded_ = inCall_;
            Send("VCON");
            return;
          }
          // voiceBytes_ counts bytes as they came over the line, voiceData_ holds what they mean.
          // DLE DLE x DLE ETX is logged as 3 bytes, but two are stored: one DLE and the x. Other
          // shielded codes are counted and not stored.
          voiceBytes_ += 2;
          if (c == kDle) voiceData_ += kDle;
          return;
        }
        if (c == kDle) {
          dle_ = true;
          return;
        }
        ++voiceBytes_;
        voiceData_ += c;
        // Only an unshielded voice byte gets here. The mode stays VoiceTx, so the caller still has
        // to end the play with DLE ETX or DLE CAN to get its VCON.
        if (dropPlay_ > 0 && plays_ == dropPlay_ && inCall_ && !dropped_) {
          // The callee hangs up while the voice plays: the busy tone, once.
          dropped_ = true;
          Write(std::string{kDle, 'b', kDle, 'b'});
          Note("dropped in play " + std::to_string(plays_));
        }
        return;
      case Mode::VoiceRx:
        Note(std::string("reception ended by ") + c);
        mode_ = Mode::Command;
        Send("VCON");
        return;
      case Mode::Command:
      // A command can switch to Data in the middle of a chunk. With "ATA\r\n" the carriage return
      // connects the peer, and the line feed then arrives here and is dropped below.
      case Mode::Data:
        break;
    }
    if (c == '\n') return;
    if (c == '\r') {
      std::string cmd;
      // Empties line_ before the command runs, so the next byte starts a new line.
      cmd.swap(line_);
      if (!cmd.empty()) Command(cmd);
      return;
    }
    line_ += c;
    // The escape comes without a carriage return, so it is checked after each character; it
    // matches only when the line consists of nothing else.
    if (line_ == "+++") {
      line_.clear();
      Log("< +++");
      inCall_ = false;
      timed_.push_back({Clock::now() + std::chrono::milliseconds(500), "\r\nOK\r\n", "> OK", 0});
    }
  }

  // The last occurrence wins and the number ends at the first non-digit: "ATS0=2S7=60" gives 2 for
  // "S0=". Without the name the caller's value comes back, so s0_ keeps its setting.
  static int Register(const std::string& cmd, const std::string& name, int def) {
    size_t at = cmd.rfind(name);
    if (at == std::string::npos) return def;
    return std::atoi(cmd.c_str() + at + name.size());
  }

  // Carries out one command line. The order sets the precedence: a lost modem first, then stopping
  // or starting a flood, then the voice class and S0, then scripted rules, and the built-in
  // answers last.
  void Command(const std::string& cmdIn) {
    std::string cmd = cmdIn;
    // One leading slash is removed before logging and matching, so rules and log checks see the
    // command without it.
    if (!cmd.empty() && cmd[0] == '/') cmd.erase(0, 1);
    Log("< " + cmd);
    if (lostArmed_) {
      // The first command after the call was connected: the modem is lost.
      lostArmed_ = false;
      lost_ = lostAfterDial_;
      Note("lost: " + lost_);
      if (lost_ == "vanish") {
        exit_ = true;
        return;
      }
    }
    if (lost_ == "hang") {
      Note("no answer to " + cmd);
      return;
    }
    // The buffer may start in the middle of a line. It is cut after the first line end that
    // another line follows: "ab\r\n\r\nab\r\n" is sent as "ab\r\n", so the answer to this command
    // starts on a clean line.
    if (Flooding()) {
      // A command stops the repeating: the line sent last is completed.
      Write(floodPending_.substr(0, floodPending_.find("\r\n\r\n") == std::string::npos
                                        ? floodPending_.size()
                                        : floodPending_.find("\r\n\r\n") + 2));
      floodPending_.clear();
      floodLeft_ = 0;
      Note("flood stopped by " + cmd + ": " + std::to_string(floodSent_) + " lines sent");
    }
    for (auto it = floods_.begin(); it != floods_.end(); ++it) {
      const bool exact = !it->prefix.empty() && it->prefix[0] == '=';
      // rfind with position 0 looks only at the start of the command, which makes it a "begins
      // with" test.
      if (exact ? cmd != it->prefix.substr(1) : cmd.rfind(it->prefix, 0) != 0) continue;
      Note("flood of " + std::to_string(it->count) + " x " + it->line + " for " + cmd);
      floodLine_ = it->line;
      floodLeft_ = it->count;
      floodSent_ = 0;
      // A flood serves one command and is then gone. Its line and count were copied above, and
      // erasing ends the use of the iterator, hence the return.
      floods_.erase(it);
      return;
    }
    // A line can name both classes, and the later one wins: "AT#CLS=0#CLS=8" selects voice. With
    // neither, the class stays as it was.
    const size_t v8 = cmd.rfind("#CLS=8"), v0 = cmd.rfind("#CLS=0");
    if (v8 != std::string::npos || v0 != std::string::npos)
      voiceClass_ = v8 != std::string::npos && (v0 == std::string::npos || v8 > v0);
    s0_ = Register(cmd, "S0=", s0_);
    // The end of a play is handed on to this one command, whose answer must go out before the
    // keys. Clearing the flag first keeps a turn that the previous command left unused from
    // carrying over.
    afterPlay_ = false;
    if (playEnded_) {
      playEnded_ = false;
      afterPlay_ = true;
    }
    // A matching rule replaces the built-in handling altogether and only sends text, so a rule for
    // AT#VTX or ATA changes neither mode_ nor the call. The class and S0 were already taken over
    // above.
    for (Rule& r : rules_) {
      const bool exact = !r.prefix.empty() && r.prefix[0] == '=';
      if (exact ? cmd != r.prefix.substr(1) : cmd.rfind(r.prefix, 0) != 0) continue;
      const std::string& res = r.results[std::min(r.next, r.results.size() - 1)];
      if (r.next < r.results.size()) ++r.next;
      if (res != "none") Send(res);
      if (afterPlay_) {
        afterPlay_ = false;
        SendKeys();
      }
      return;
    }
    std::string reply = "OK";
    // An X with one digit may come before the D, and T or P must follow it: "ATDT5" and "ATX3DP5"
    // are both dials.
    static const std::regex kDial("^AT(X[0-9])?D[TP]");
    const bool dial = std::regex_search(cmd, kDial);
    if (dial) {
      std::string res = dials_.empty() ? "VCON" : dials_[std::min(dialNext_, dials_.size() - 1)];
      if (dialNext_ < dials_.size()) ++dialNext_;
      // The peer is connected before the result is sent, so a refused connection can still turn
      // CONNECT into NO CARRIER.
      if (res == "CONNECT" && dataPort_ > 0 && !OpenData()) res = "NO CARRIER";
      // The first three characters are left out, so "ATDT123" is logged as "dial T123 -> VCON".
      Note("dial " + cmd.substr(3) + " -> " + res);
      if (res == "CONNECT" && data_ >= 0) {
        inCall_ = true;
        Send(res);
        mode_ = Mode::Data;
        return;
      }
      // CONNECT gets here only without a data peer; it then counts as a call, but the modem stays
      // in command mode.
      if (res == "VCON" || res == "CONNECT") {
        inCall_ = true;
        plays_ = 0;
      }
      if (res != "none") Send(res);
      // Armed after VCON is out, so the dial itself is still answered normally and the next
      // command meets the lost modem.
      if (res == "VCON" && !lostAfterDial_.empty()) lostArmed_ = true;
      return;
    }
    if (cmd == "AT#MFR?") {
      if (maker_.empty()) Send("ERROR");
      else Send(maker_ + "\nOK");
      return;
    }
    if (cmd == "AT#MDL?") {
      if (model_.empty()) Send("ERROR");
      else Send(model_ + "\nOK");
      return;
    }
    if (cmd == "AT#VTX") {
      Send("CONNECT");
      mode_ = Mode::VoiceTx;
      voiceBytes_ = 0;
      // Counted when a play starts, so plays_ already holds this play's number when its first
      // voice byte is compared with dropPlay_.
      ++plays_;
      return;
    }
    if (cmd == "AT#VRX") {
      Send("CONNECT");
      mode_ = Mode::VoiceRx;
      // Some voice, then the keys of this turn.
      timed_.push_back({Clock::now() + std::chrono::milliseconds(50), std::string(300, 'v'), "", 0});
      SendKeys();
      return;
    }
    // The class was read further up, so a combined "AT#CLS=8A" already answers as voice.
    if (cmd == "ATA" || (cmd.size() > 2 && cmd.back() == 'A' && cmd.rfind("AT", 0) == 0)) {
      DropRings();
      Answer();
      return;
    }
    // Falls through to the final Send for its OK. With the peer closed here, the check for going
    // back online cannot match.
    if (cmd.rfind("ATH", 0) == 0) {
      inCall_ = false;
      CloseData();
    }
    // Back online to the data peer (ATO, AT<lcd>O).
    if (data_ >= 0 && cmd.size() >= 3 && cmd.rfind("AT", 0) == 0 && cmd.back() == 'O') {
      // An open data_ in command mode means the call was left with "+++". Peer bytes that came
      // meanwhile waited in the socket, because DataFd hides it outside Data mode.
      Send("CONNECT");
      mode_ = Mode::Data;
      return;
    }
    const size_t vls = cmd.rfind("#VLS=");
    if (vls != std::string::npos) {
      // The 5 skips "#VLS=", so the number is read from just behind the equals sign.
      const int dev = std::atoi(cmd.c_str() + vls + 5);
      reply = (dev != 0 && dev != 4) ? "VCON" : "OK";
    }
    Send(reply);
    if (afterPlay_) {
      afterPlay_ = false;
      SendKeys();
    }
  }

  int master_;
  std::string logPath_;
  std::string maker_, model_;
  std::vector<Rule> rules_;
  std::vector<std::string> dials_;
  size_t dialNext_ = 0;
  std::deque<std::string> keys_;
  std::deque<Timed> timed_;
  std::string line_;
  Mode mode_ = Mode::Command;
  bool dle_ = false;
  long voiceBytes_ = 0;
  std::string voiceData_;
  bool voiceClass_ = false;
  bool inCall_ = false;
  bool playEnded_ = false;
  bool afterPlay_ = false;
  int plays_ = 0;
  int s0_ = 0;
  int ringsSent_ = 0;
  bool exit_ = false;
  std::vector<Flood> floods_;
  std::string floodLine_, floodPending_;
  long floodLeft_ = 0, floodSent_ = 0;
  int dataPort_ = 0;
  int data_ = -1;
  long dataIn_ = 0;
  // "lost": what becomes of the modem once a dial is answered VCON.
  std::string lostAfterDial_, lost_;
  bool lostArmed_ = false;
  long noise_ = 0;
  // "drop": the play during which the callee hangs up.
  int dropPlay_ = 0;
  bool dropped_ = false;
};

// Raw mode turns off echo, line buffering and character translation. Otherwise the terminal layer
// could send the modem its own output back and alter voice bytes.
void Raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
}

}  // namespace

// Sets up the pseudo-terminal, link, script and FIFO, then runs the poll loop until Sim wants to
// exit or poll fails. Exit codes tell the failed step: 2 arguments, 3 pseudo-terminal, 4 link, 5
// FIFO.
int main(int argc, char** argv) {
  std::string link, log, script, control;
  // Options are read in pairs; an unknown name is skipped with its value, and a last option
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--link") link = argv[i + 1];
    else if (a == "--log") log = argv[i + 1];
    else if (a == "--script") script = argv[i + 1];
    else if (a == "--control") control = argv[i + 1];
  }
  if (link.empty() || log.empty()) {
    std::fprintf(stderr, "usage: korv_modemsim --link <path> --log <file> [--script <file>] [--control <fifo>]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 3;
  const char* slave = ptsname(master);
  if (!slave) return 3;
  // Holding the slave open keeps the master from seeing a hang-up while
  // the port is closed and opened again.
  int held = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  Raw(held);
  Raw(master);
  // Writes never block the simulator: a flood goes out as the line takes it.
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::unlink(link.c_str());
  if (::symlink(slave, link.c_str()) != 0) return 4;
  Sim sim(master, log);
  // The script is carried out before the FIFO is made, so a test that waits for the FIFO, as
  // ModemSim::Start does, finds its rules in place.
  if (!script.empty()) {
    std::ifstream in(script);
    for (std::string line; std::getline(in, line);) sim.Directive(line);
  }
  int ctl = -1;
  if (!control.empty()) {
    ::unlink(control.c_str());
    if (::mkfifo(control.c_str(), 0600) != 0) return 5;
    // Opening for reading and writing keeps a writer on the FIFO in this process, so poll does not
    // report a hang-up each time a test closes its end.
    ctl = ::open(control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  std::string ctlBuf;
  while (!sim.Exit()) {
    // POLLOUT is asked for only during a flood, since a line with free room would otherwise wake
    // poll constantly. Poll skips entries with a negative descriptor, which covers a missing FIFO
    // and no data connection.
    pollfd p[3] = {{master, static_cast<short>(POLLIN | (sim.Flooding() ? POLLOUT : 0)), 0},
                   {ctl, POLLIN, 0},
                   {sim.DataFd(), POLLIN, 0}};
    const int timeout = sim.Tick();
    if (sim.Exit()) break;
    int r = ::poll(p, 3, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (p[0].revents & POLLOUT) && sim.Flooding()) sim.FloodMore();
    if (r > 0 && (p[0].revents & POLLIN)) {
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) sim.Input(buf, static_cast<size_t>(n));
    }
    // Input may have left data mode or closed the socket since poll returned, so the descriptor is
    // compared again before it is read.
    if (r > 0 && p[2].fd >= 0 && p[2].fd == sim.DataFd() && (p[2].revents & (POLLIN | POLLHUP | POLLERR)))
      sim.DataReady();
    if (r > 0 && ctl >= 0 && (p[1].revents & POLLIN)) {
      char buf[1024];
      ssize_t n = ::read(ctl, buf, sizeof buf);
      if (n > 0) ctlBuf.append(buf, static_cast<size_t>(n));
      // One read can hold several lines or part of one; whole lines are carried out and the
      // remainder waits in ctlBuf for its line end.
      for (size_t nl; (nl = ctlBuf.find('\n')) != std::string::npos;) {
        sim.Directive(ctlBuf.substr(0, nl));
        ctlBuf.erase(0, nl + 1);
      }
    }
  }
  ::unlink(link.c_str());
  ::close(held);
  ::close(master);
  return 0;
}

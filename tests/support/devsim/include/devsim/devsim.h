// Device simulators for the tests of the device drivers: separate
// processes that play a device on a pseudo-terminal or on a TCP port,
// answering by a case table and recording every byte they see.
//
// Programs (one per device, all built on this engine; each preloads the
// cutting rules of its device, the table may add more):
//   relaysim   network relay converter (--framed: 6-byte frames), PATLITE
//              converter (raw TCP), Data Six and PATLITE relay devices and
//              the channel selector on a COM port (--pty)
//   nhlampsim  NH-series network lamp (6-byte header with its length)
//   boardsim   LED display board (ENQ ... CR requests; COM, TCP, --framed)
//   aivoicesim AI voice device (ESC commands and texts ended by a zero
//              byte; checks that every text piece is at most 255 bytes and
//              never cuts a CP932 double-byte character: VIOLATION lines)
//   powerrcsim remote power controller (CR LF lines; TCP or COM)
//
// Command line of every program:
//   --table FILE        the case table (below)
//   --record FILE       where the record (below) goes; flushed per line
//   --ready FILE        written once listening: the TCP port, or the
//                       slave path of the pseudo-terminal
//   --tcp PORT          listen on 127.0.0.1:PORT (0: any free port)
//   --bind ADDR         listen address instead of 127.0.0.1
//   --framed            with --tcp: requests and replies travel in the
//                       converter's 6-byte frames
//   --pty               play the device on a pseudo-terminal
//   --mark              a 7-bit device sending mark parity: every byte sent
//                       has its eighth bit set (the record shows the 7 bits)
//   --contacts 4|16     relaysim: contact count of the Data Six device
//                       (fixes the length of its "w" command on a COM port)
//
// Case table: one rule per line; blank lines and lines starting with '#'
// are skipped.
//   token B len N           a request that starts with byte B is N bytes
//   token B end T           ... runs up to and including the bytes T
//   token B lenfield O H    ... is H header bytes plus the 16-bit
//                           big-endian length at offset O
//   token * ...             the rule for any other first byte (default:
//                           whatever arrives until 30 ms of silence)
//   on connect -> REPLY     sent when a client connects (a greeting)
//   PATTERN -> REPLY [; REPLY ...] [times=N] [delay=MS] [split=N] [close]
// A request is matched against the rows in file order; the first row whose
// PATTERN matches the whole request and that has not been used `times`
// times answers it. PATTERN: '*' any run of bytes, '?' one byte. Texts
// (PATTERN and REPLY) take escapes: \r \n \t \0 \\ \* \? \; \xHH and the
// names <ACK> <NAK> <STX> <ETX> <ENQ> <ESC> <SP>; "" is the empty text.
// REPLY words: "none" (nothing), "ctl" (the converter's control frame
// 00 00 08 01 00 00), "filler" (an empty frame), "rawframe:HEX" (these
// bytes as they are, for broken frames), anything else is the reply text
// (in a frame with --framed). delay=MS waits before answering (a later
// request is answered meanwhile); split=N sends the reply in pieces of N
// bytes 50 ms apart; close closes the connection after the reply. A request
// no row answers is recorded as NOMATCH and gets nothing.
//
// Record: one line per event, "<ms> <conn> <EVENT> <data>": ms since start,
// conn the connection number from 1 (the pseudo-terminal is one connection
// per open of its slave side), EVENT one of OPEN, CLOSE, RECV, SEND,
// NOMATCH, LINE (the line settings of the slave side: "38400 7N1"),
// VIOLATION; data escaped as in the table.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korv {
class Process;
}

namespace devsim {

// Escapes for the table and the record.
std::string Unescape(const std::string& text);
std::string Escape(const std::string& bytes);
// '*' and '?' matching over bytes; the escaped forms \* \? are literal
// (Unescape leaves them as "\x01*" pairs internally).
bool GlobMatch(const std::string& pattern, const std::string& text);

// Presets of the programs.
enum class Device { Relay, NhLamp, Board, AiVoice, PowerRc };
int Main(Device device, int argc, char** argv);

// One recorded event.
struct Event {
  long ms = 0;
  int conn = 0;
  std::string kind;
  std::string data;  // unescaped
};
std::vector<Event> ReadRecord(const std::filesystem::path& file);

// Starts a simulator program for a test and stops it at the end.
class Sim {
 public:
  // program: "relaysim", ...; table: the case table text; args: more
  // options (--tcp 0, --pty, --framed ...). Waits until it is ready.
  Sim(const std::string& program, const std::string& table, const std::vector<std::string>& args,
      const std::filesystem::path& workDir);
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  bool Ok() const { return ok_; }
  int Port() const;                  // --tcp
  const std::string& Ready() const { return ready_; }  // port text or pty slave path
  std::vector<Event> Events() const { return ReadRecord(record_); }
  // Only the events of a kind.
  std::vector<std::string> Data(const std::string& kind) const;
  void Stop();

 private:
  std::unique_ptr<korv::Process> proc_;
  std::filesystem::path record_;
  std::string ready_;
  bool ok_ = false;
};

// Moves the calling thread, and what it starts afterwards, into a network
// namespace of its own with the loopback up (root). False when not possible.
bool EnterPrivateNetns();

// Gives the calling thread's network namespace a network card, as a machine
// on a network has one: one end of a veth pair (lan0, 192.0.2.10/24, up;
// the peer lan1 up). Programs that offer the machine's interfaces need one.
bool AddLanInterface();

// The far side of a test's network: a namespace of its own (a sleeping
// child) holding one end of a veth pair. Ours is "<link>0" with
// localAddr/24, its "<link>1" with farAddr/24, both up. Ok() is false when
// a step failed; the child ends with the object.
class FarEnd {
 public:
  FarEnd(const std::string& link, const std::string& localAddr, const std::string& farAddr);
  ~FarEnd();
  bool Ok() const { return ok_; }
  const std::string& Address() const { return far_; }
  int Pid() const;
  // A command run inside the far namespace (argument vector, no shell);
  // its exit code, -1 when it could not run.
  int Run(const std::vector<std::string>& argv) const;
  // curl from the far end (from localPort when not 0): the status code it
  // saw; work holds its output.
  std::string Curl(const std::string& url, const std::filesystem::path& work, int localPort = 0) const;

 private:
  std::unique_ptr<korv::Process> peer_;
  std::string pid_, far_;
  bool ok_ = false;
};

}  // namespace devsim

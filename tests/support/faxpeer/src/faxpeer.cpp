// korv_faxpeer: the far side of the fax tests (see include/faxpeer/faxpeer.h).
// A T.31 modem (spandsp) serves a pseudo-terminal; on the simulated line
// behind it a T.30 answering terminal (spandsp) receives the pages into
// TIFF. Audio runs in blocks of 20 ms, in real time, and as fast as it can
// while the modem sends page data or training it has buffered.
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <fcntl.h>
#include <poll.h>
#include <spandsp.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = 160;  // 20 ms at 8000 samples a second

volatile std::sig_atomic_t g_stop = 0;

struct Options {
  std::string rx, log, dial = "connect";
  bool noDis = false, dcnAtPhaseB = false;
  int fttAbove = -1;
  int modems = T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17;
  int rnr = 0;
};

struct Peer {
  Options opt;
  int master = -1, slave = -1;
  FILE* log = nullptr;
  t31_state_t* t31 = nullptr;
  fax_state_t* fax = nullptr;        // the answering terminal during a call
  bool holding = false;              // the modem asked the computer to stop
  // A call in progress: the dial result is due at answerAt.
  bool calling = false, inCall = false;
  Clock::time_point answerAt;
  std::string cmdLine;
  int pages = 0;
  // V.21 flags of the --nodis far end.
  hdlc_tx_state_t* flagsTx = nullptr;
  fsk_tx_state_t* flagsFsk = nullptr;
  long flagSamples = 0;
  // The training check after a DCS above --ftt-above is spoilt: a few bytes
  // of ones amid its zeros, so no run of zeros lasts a second.
  bool spoil = false;
  long spoilAt = 0, dataCount = 0;
  // --dcn-at-phase-b: what the terminal says while the modem sends fast
  // data waits until the modem listens again (a half-duplex line).
  std::deque<int16_t> held;
};

Peer g;

void Log(const char* fmt, ...) {
  if (!g.log) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(g.log, fmt, ap);
  va_end(ap);
  std::fputc('\n', g.log);
  std::fflush(g.log);
}

void WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd pf{fd, POLLOUT, 0};
      ::poll(&pf, 1, 100);
    } else {
      return;
    }
  }
}

int AtTx(at_state_t*, void*, const uint8_t* buf, size_t len) {
  WriteAll(g.master, buf, len);
  return static_cast<int>(len);
}

int RateOfDcs(const uint8_t* msg, int len) {
  if (len < 5) return 0;
  switch ((msg[4] >> 2) & 0x0F) {
    case 0x8: return 14400;
    case 0xA: return 12000;
    case 0x1: case 0x9: return 9600;
    case 0x3: case 0xB: return 7200;
    case 0x2: return 4800;
    default: return 2400;
  }
}

void FrameSeen(t30_state_t*, void*, int incoming, const uint8_t* msg, int len) {
  if (len < 3) return;
  const char* name = t30_frametype(msg[2]);
  Log("%s %s", incoming ? "RX" : "TX", name);
  if (incoming && (msg[2] & 0xFE) == 0x82) {
    const int rate = RateOfDcs(msg, len);
    Log("DCS %d", rate);
    if (g.opt.fttAbove >= 0 && rate > g.opt.fttAbove) {
      g.spoil = true;
      g.spoilAt = rate / 8 * 3 / 4;
      g.dataCount = 0;
    }
  }
  if (!incoming) g.spoil = false;  // the terminal answers: the training is over
}

int PhaseB(t30_state_t*, void*, int) {
  if (g.opt.dcnAtPhaseB) {
    Log("REFUSE");
    return T30_ERR_IDENT_UNACCEPTABLE;
  }
  return T30_ERR_OK;
}

int PhaseD(t30_state_t*, void*, int) {
  Log("PAGE %d", ++g.pages);
  return T30_ERR_OK;
}

void PhaseE(t30_state_t*, void*, int code) { Log("PHASE-E %d %s", code, t30_completion_code_to_str(code)); }

void StartTerminal() {
  g.fax = fax_init(nullptr, FALSE);
  fax_set_transmit_on_idle(g.fax, TRUE);
  t30_state_t* t30 = fax_get_t30_state(g.fax);
  t30_set_tx_ident(t30, "0312345678");
  t30_set_rx_file(t30, g.opt.rx.c_str(), -1);
  t30_set_ecm_capability(t30, FALSE);
  t30_set_supported_modems(t30, g.opt.modems);
  t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION);
  t30_set_supported_resolutions(t30, T30_SUPPORT_STANDARD_RESOLUTION | T30_SUPPORT_FINE_RESOLUTION);
  t30_set_supported_image_sizes(t30, T30_SUPPORT_215MM_WIDTH | T30_SUPPORT_255MM_WIDTH | T30_SUPPORT_303MM_WIDTH |
                                         T30_SUPPORT_UNLIMITED_LENGTH | T30_SUPPORT_A4_LENGTH |
                                         T30_SUPPORT_B4_LENGTH);
  t30_set_phase_b_handler(t30, PhaseB, nullptr);
  t30_set_phase_d_handler(t30, PhaseD, nullptr);
  t30_set_phase_e_handler(t30, PhaseE, nullptr);
  t30_set_real_time_frame_handler(t30, FrameSeen, nullptr);
  if (g.opt.rnr > 0) t30_set_receiver_not_ready(t30, g.opt.rnr);
}

void StopTerminal() {
  if (g.fax) {
    fax_free(g.fax);
    g.fax = nullptr;
  }
  if (g.flagsFsk) fsk_tx_free(g.flagsFsk);
  if (g.flagsTx) hdlc_tx_free(g.flagsTx);
  g.flagsFsk = nullptr;
  g.flagsTx = nullptr;
}

int ModemControl(t31_state_t*, void*, int op, const char* num) {
  switch (op) {
    case AT_MODEM_CONTROL_CALL:
      Log("CALL %s", num ? num : "");
      g.calling = true;
      g.answerAt = Clock::now() + std::chrono::milliseconds(g.opt.dial == "connect" ? 1000 : 300);
      break;
    case AT_MODEM_CONTROL_HANGUP:
    case AT_MODEM_CONTROL_ONHOOK:
      if (g.inCall || g.calling) Log("HANGUP");
      g.calling = g.inCall = false;
      StopTerminal();
      break;
    case AT_MODEM_CONTROL_CTS:
      g.holding = (reinterpret_cast<intptr_t>(num) == 0);
      break;
    default:
      break;
  }
  return 0;
}

void Answer() {
  g.calling = false;
  if (g.opt.dial == "busy") {
    t31_call_event(g.t31, AT_CALL_EVENT_BUSY);
  } else if (g.opt.dial == "noanswer") {
    t31_call_event(g.t31, AT_CALL_EVENT_NO_ANSWER);
  } else if (g.opt.dial == "nocarrier" || g.opt.dial == "delayed") {
    // Answers the emulation has no event for.
    const std::string text = g.opt.dial == "delayed" ? "\r\nDELAYED\r\n" : "\r\nNO CARRIER\r\n";
    WriteAll(g.master, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    t31_call_event(g.t31, AT_CALL_EVENT_HANGUP);
  } else {
    g.inCall = true;
    t31_call_event(g.t31, AT_CALL_EVENT_CONNECTED);
    if (g.opt.noDis) {
      g.flagsTx = hdlc_tx_init(nullptr, FALSE, 1, FALSE, nullptr, nullptr);
      g.flagsFsk = fsk_tx_init(nullptr, &preset_fsk_specs[FSK_V21CH2], (get_bit_func_t)hdlc_tx_get_bit, g.flagsTx);
      g.flagSamples = 0;
    } else {
      StartTerminal();
    }
  }
}

// Reads what the computer wrote and hands it to the modem, as far as the
// modem takes it; command lines are logged.
void Pump() {
  if (g.holding) return;
  uint8_t buf[256];
  const ssize_t n = ::read(g.master, buf, sizeof buf);
  if (n <= 0) return;
  const int mode = g.t31->at_state.at_rx_mode;
  if (mode == AT_MODE_ONHOOK_COMMAND || mode == AT_MODE_OFFHOOK_COMMAND) {
    for (ssize_t i = 0; i < n; ++i) {
      const char c = static_cast<char>(buf[i]);
      if (c == '\r') {
        if (!g.cmdLine.empty()) Log("AT %s", g.cmdLine.c_str());
        g.cmdLine.clear();
      } else if (c != '\n' && g.cmdLine.size() < 200) {
        g.cmdLine += c;
      }
    }
  } else {
    g.cmdLine.clear();
    if (g.spoil && mode == AT_MODE_STUFFED) {
      for (ssize_t i = 0; i < n; ++i, ++g.dataCount)
        if (g.dataCount >= g.spoilAt && g.dataCount < g.spoilAt + 8 && buf[i] == 0) buf[i] = 0xFF;
    }
  }
  t31_at_rx(g.t31, reinterpret_cast<const char*>(buf), static_cast<int>(n));
}

bool ModemSendsBufferedData() {
  const int m = g.t31->modem;
  const bool fast = m == FAX_MODEM_V17_TX || m == FAX_MODEM_V27TER_TX || m == FAX_MODEM_V29_TX;
  return fast && g.t31->tx.in_bytes != g.t31->tx.out_bytes;
}

void Block() {
  int16_t fromModem[kBlock] = {}, toModem[kBlock] = {};
  const int n = t31_tx(g.t31, fromModem, kBlock);
  for (int i = n; i < kBlock; ++i) fromModem[i] = 0;
  if (g.fax) {
    fax_rx(g.fax, fromModem, kBlock);
    const int m = fax_tx(g.fax, toModem, kBlock);
    for (int i = m; i < kBlock; ++i) toModem[i] = 0;
    if (g.opt.dcnAtPhaseB) {
      const int mode = g.t31->modem;
      const bool sending = mode == FAX_MODEM_V17_TX || mode == FAX_MODEM_V27TER_TX || mode == FAX_MODEM_V29_TX;
      if (sending || !g.held.empty()) {
        g.held.insert(g.held.end(), toModem, toModem + kBlock);
        for (int i = 0; i < kBlock; ++i) {
          toModem[i] = 0;
          if (!sending) {
            toModem[i] = g.held.front();
            g.held.pop_front();
          }
        }
      }
    }
  } else if (g.flagsFsk) {
    // One second of flags every three seconds.
    if (g.flagSamples % 24000 == 0) hdlc_tx_flags(g.flagsTx, 32);
    if (g.flagSamples % 24000 < 8000) fsk_tx(g.flagsFsk, toModem, kBlock);
    g.flagSamples += kBlock;
  }
  t31_rx(g.t31, toModem, kBlock);
}

bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--rx") g.opt.rx = value();
    else if (a == "--log") g.opt.log = value();
    else if (a == "--dial") g.opt.dial = value();
    else if (a == "--nodis") g.opt.noDis = true;
    else if (a == "--dcn-at-phase-b") g.opt.dcnAtPhaseB = true;
    else if (a == "--ftt-above") g.opt.fttAbove = std::atoi(value().c_str());
    else if (a == "--rnr") g.opt.rnr = std::atoi(value().c_str());
    else if (a == "--modems") {
      const std::string m = value();
      g.opt.modems = m == "27" ? T30_SUPPORT_V27TER
                     : m == "29" ? (T30_SUPPORT_V27TER | T30_SUPPORT_V29)
                                 : (T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17);
    } else {
      std::fprintf(stderr, "korv_faxpeer: unknown option %s\n", a.c_str());
      return false;
    }
  }
  return !g.opt.rx.empty() && !g.opt.log.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseArgs(argc, argv)) return 2;
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGINT, [](int) { g_stop = 1; });
  g.log = std::fopen(g.opt.log.c_str(), "a");
  g.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (g.master < 0 || ::grantpt(g.master) != 0 || ::unlockpt(g.master) != 0) return 1;
  const char* name = ::ptsname(g.master);
  if (!name) return 1;
  // Held open so the line never hangs up while the computer reopens it.
  g.slave = ::open(name, O_RDWR | O_NOCTTY);
  termios t{};
  if (g.slave < 0 || ::tcgetattr(g.slave, &t) != 0) return 1;
  ::cfmakeraw(&t);
  ::tcsetattr(g.slave, TCSANOW, &t);
  ::tcgetattr(g.master, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(g.master, TCSANOW, &t);

  g.t31 = t31_init(nullptr, AtTx, nullptr, ModemControl, nullptr, nullptr, nullptr);
  if (!g.t31) return 1;
  t31_set_transmit_on_idle(g.t31, TRUE);
  std::printf("PTY %s\n", name);
  std::fflush(stdout);

  auto next = Clock::now();
  while (!g_stop) {
    Pump();
    if (g.calling && Clock::now() >= g.answerAt) Answer();
    if (!g.inCall) {
      // No line: wait for the computer.
      pollfd p{g.master, POLLIN, 0};
      ::poll(&p, 1, 20);
      next = Clock::now();
      continue;
    }
    if (ModemSendsBufferedData()) {
      // Page data and training go as fast as the computer feeds them; when
      // the modem's buffer runs low, wait briefly for more.
      if (g.t31->tx.in_bytes - g.t31->tx.out_bytes < 512 && !g.t31->tx.final) {
        pollfd p{g.master, POLLIN, 0};
        ::poll(&p, 1, 20);
        Pump();
      }
      Block();
      next = Clock::now();
      continue;
    }
    Block();
    next += std::chrono::milliseconds(20);
    const auto now = Clock::now();
    if (next > now) std::this_thread::sleep_until(next);
    else next = now;
  }
  StopTerminal();
  t31_free(g.t31);
  if (g.log) std::fclose(g.log);
  return 0;
}

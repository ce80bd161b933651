// fuzz-libs: korvlinedaemon,commiolib,regreadlib,logcore
// What a voice or data modem answers the line daemon, on a serial line (a
// pseudo-terminal whose answers go out one at a time, whenever the daemon
// waits), through the daemon's own operations on a "korvinit create"
// installation: the result readers, dialing and hang-up, arming and
// answering, the set-up at start, the DLE code readers and the push-button
// and voice inputs. The first byte picks the operation; the second the
// modem and the port (bit 0 a modem without voice, bit 1 a line device
// that answers VCON, bit 2 outside-line digits, bit 3 a prefix command,
// bits 4-5 how digits are read, bit 6 pc_inputtime 0, bit 7 commands
// written one character at a time); the third the operation's own choice
// (low four bits: the wait kind of a reader, the digits wanted, the ring
// count ...; high four bits: the busy and delayed retries). The rest are
// the modem's successive answers, split at "\xffAT".
#include <unistd.h>
#include "korvrecords/textfield.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commiolib.h"
#include "daemon_line.h"
#include "fuzz_support.h"
#include "korvrecords/mrb.h"
#include "linedaemon/daemon.h"
#include "linedaemon/modem.h"
#include "linedaemon/reply.h"
#include "linedaemon/state.h"
#include "logcore.h"
#include "modem_results.h"

namespace {

namespace fs = std::filesystem;
namespace ld = korv::linedaemon;
namespace mr = korv::fuzz::modem;
using ld::Reader;

constexpr const char* kLogFile = "fuzzmodemline.log";
constexpr int kPort = 7;

// The notification service's end of the daemon's request pipe: of the
// operations here the forced recovery of a hang-up reports that the modem
// gave up, a TP device's call-in the caller and the ring's end.
class ServicePipe {
 public:
  ServicePipe() {
    const std::string name = "korvane_fuzz_modemline_" + std::to_string(::getpid());
    const char* step = nullptr;
    server_ = KORCreatePipe(name.c_str(), KORV_MRB_SIZE, 0, &step);
    if (server_ < 0) std::abort();
    reader_ = std::thread([this] {
      while (!stop_) {
        KorSimFdSet set;
        KOR_SIM_FD_ZERO(&set);
        KOR_SIM_FD_SET(server_, &set);
        timeval tv{0, 50000};
        if (KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) != 1) continue;
        KorvMrb m{};
        if (KOR_SIM_READ(server_, &m, KORV_MRB_SIZE) != KORV_MRB_SIZE) continue;
        KORV_FUZZ_CHECK(m.mrb_type == KORV_MRB_MODEM_GIVEUP || m.mrb_type == KORV_MRB_CALLIN ||
                        m.mrb_type == KORV_MRB_RINGEND);
        if (m.mrb_type != KORV_MRB_CALLIN) {
          KORV_FUZZ_CHECK(m.mrb_rcode == 0);
          continue;
        }
        // The caller's number (a number the network gave begins with a
        // digit) and its reason, each ended within its field.
        KORV_FUZZ_CHECK(m.mrb_rcode == 0 || m.mrb_rcode == 1);
        const auto& callin = m.mrb_text.callin;
        const std::string_view caller = korv::records::StoredFieldBytes(callin.caller);
        KORV_FUZZ_CHECK(caller.size() < sizeof callin.caller);
        KORV_FUZZ_CHECK(korv::records::StoredFieldBytes(callin.reason).size() < sizeof callin.reason);
        KORV_FUZZ_CHECK(caller.empty() || (caller[0] >= '0' && caller[0] <= '9'));
      }
    });
    client_ = KOROpenPipe(name.c_str(), KORV_MRB_SIZE, 0, &step);
    if (client_ < 0) std::abort();
  }
  ~ServicePipe() {
    stop_ = true;
    reader_.join();
    KORClosePipe(client_);
    KORClosePipe(server_);
  }
  int Client() const { return client_; }

 private:
  int server_ = -1, client_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

struct Setup {
  korv::fuzz::DaemonSettings daemon;
  std::unique_ptr<ServicePipe> service;
  fs::path voice;
  Setup() {
    daemon.Load(korv::fuzz::KorvinitInstallation());
    service = std::make_unique<ServicePipe>();
    // A short message in the modem's voice format (compressed samples
    // with a DLE pair as recordings hold them).
    voice = korv::fuzz::Scratch() / "message.voi";
    std::string samples;
    for (int i = 0; i < 600; ++i) samples += static_cast<char>((i * 37) & 0xFF);
    samples.insert(300, "\x10\x10");
    korv::fuzz::WriteFile(voice, samples);
  }
};

// The codes that followed a DLE in what the modem sent: one stream, since
// a DLE that ends an answer pairs with the first byte of the next.
std::string DleCodes(const std::vector<std::string>& answers) {
  std::string all, out;
  for (const std::string& a : answers) all += a;
  for (size_t i = 0; i + 1 < all.size(); ++i)
    if (all[i] == '\x10') out += all[++i];
  return out;
}

bool Subsequence(const std::string& part, const std::string& whole) {
  size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

bool IsKey(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

// dm_mderr after an operation of the line: none, a result number, or the
// line's own failures (202 write, 203 no reply, 231 power off).
bool IsLineError(int e) { return e == 0 || e == 202 || e == 203 || e == 231 || mr::IsResultNumber(e); }

// dm_mdcode of a voice operation.
bool IsVoiceError(int e) {
  return e == 0 || e == 10 || e == 21 || e == 22 || e == 24 || e == 26 || e == 27 || e == 28;
}

enum Op {
  // 0 to 8: the readers, in the order of mr::kReaders
  kDialVoice = 9, kDialPager, kDialNifty, kDialBack, kDialDataEnd, kDialEnd, kAth, kAth2, kAth3, kAth4,
  kEscape, kEscapeAllrtn, kComStart, kRingSet, kRingSet2, kAnswer, kInit, kStartSetup, kWithLog,
  kDleget, kDlegetBell, kDlegetRing, kDlegetVoice, kDlegetDial, kInputDial, kInputCommand, kInputVoice,
  kRepeat, kPutVoice, kOutputEnd, kInputEnd, kAtCommand, kBeep, kCheckStatus, kTpCallin,
  kOps
};

int ReadWith(Reader r, int ch, std::string& out, int kind, size_t makerSize) {
  switch (r) {
    case Reader::Getrc: return ld::bel_modem_getrc(ch, out, kind);
    case Reader::Noring: return ld::bel_modem_getrc_noring(ch, out, kind);
    case Reader::Novcon: return ld::bel_modem_getrc_novcon(ch, out, kind);
    case Reader::Allrtn: return ld::bel_modem_getrc_allrtn(ch, out, kind);
    case Reader::Nolog: return ld::bel_modem_getrc_nolog(ch, out, kind);
    case Reader::Receiver: return ld::bel_modem_getrc_receiver(ch, out, kind);
    case Reader::Ata: return ld::bel_modem_getrc_ata(ch, out, kind);
    case Reader::MakerId: return ld::bel_modem_getmakerid(ch, out, makerSize, kind, false);
    case Reader::PokeMsg: {
      const int r2 = ld::bel_modem_getrc_pokemsg(ch, kind);
      out = ld::Dm().linebuf;
      return r2;
    }
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 3) return 0;
  const int op = data[0] % kOps;
  const uint8_t port = data[1];
  const int choice = data[2] & 0x0F;
  const int retries = data[2] >> 4;
  const std::vector<std::string> answers = korv::fuzz::Pieces(data + 3, size - 3, "\xff" "AT");
  const std::string dleCodes = DleCodes(answers);

  std::error_code ec;
  ld::LdState& d = korv::fuzz::FreshDaemon(setup.daemon, kPort, kLogFile);
  d.dm_mifd = setup.service->Client();
  korv::notify::CONFIG& c = ld::Cfg();
  korv::notify::SETTING& s = ld::Set();
  std::snprintf(c.comport, sizeof c.comport, "%s", d.dm_portname.c_str());
  d.ModemType = port & 1 ? ld::kDataModem : ld::kVoiceModem;
  d.dm_voicemodem = d.ModemType == ld::kVoiceModem ? 1 : 0;
  c.telephonedev = port & 2 ? 2 : 0;
  std::snprintf(c.pbxdigit, sizeof c.pbxdigit, "%s", port & 4 ? "0" : "");
  std::snprintf(c.prefix, sizeof c.prefix, "%s", port & 8 ? "ATX3" : "");
  static const int kDialget[] = {3, 1, 2, 3};
  c.dialget = kDialget[(port >> 4) & 3];
  c.pc_inputtime = port & 0x40 ? 0 : 10;
  std::snprintf(c.atputmode, sizeof c.atputmode, "%s", port & 0x80 ? "22" : "00");
  s.DRetry = retries & 3;
  c.delayed = retries >> 2;
  std::snprintf(c.suffix_callback, sizeof c.suffix_callback, "%s", "AT&W");
  std::snprintf(c.suffix_nifty, sizeof c.suffix_nifty, "%s", "AT&W");
  d.dm_iobuf.assign(static_cast<size_t>(std::max(1, c.iobuffer)) * 1024, 0);
  const fs::path record = korv::fuzz::Scratch() / "record.voi";
  fs::remove(record, ec);

  korv::fuzz::PtyPeer line(answers);
  const int ch = korv::fuzz::OpenDaemonLine(line);
  const std::string number = "03-1234-5678";
  int r = 0;

  if (op < kDialVoice) {
    const Reader reader = mr::kReaders[op].reader;
    const auto& kinds = mr::kReaders[op].kinds;
    const int kind = kinds[static_cast<size_t>(choice) % kinds.size()];
    static const size_t kMakerSizes[] = {4096, 1024, 64, 21};
    const size_t makerSize = kMakerSizes[choice & 3];
    // As the callers read: one line after the other, a few at most.
    for (int i = 0; i < 8; ++i) {
      std::string out = "untouched";
      d.rcbuf = "unchanged";
      r = ReadWith(reader, ch, out, kind, makerSize);
      if (reader == Reader::Receiver) KORV_FUZZ_CHECK(r == 0 || r == 1 || r == -1);
      else KORV_FUZZ_CHECK(r == 0 || r == -1);
      if (r != 0) {
        if (reader != Reader::PokeMsg) KORV_FUZZ_CHECK(out == "untouched");
        if (mr::Classifying(reader)) KORV_FUZZ_CHECK(d.rcbuf == "unchanged");
        if (r < 0) break;
        continue;
      }
      // A read that restarted after "NO CARRIER" judges with the ring window.
      const bool restartable = reader != Reader::Allrtn && reader != Reader::Receiver && reader != Reader::Ata &&
                               reader != Reader::PokeMsg;
      const Reader judged = reader == Reader::Nolog ? Reader::Getrc : reader;
      KORV_FUZZ_CHECK(mr::MayReturn(reader, kind, out, d.dm_voicemodem != 0, c.pc_inputtime) ||
                      (restartable && mr::MayReturn(judged, 5, out, d.dm_voicemodem != 0, c.pc_inputtime)));
      KORV_FUZZ_CHECK(out.size() <= mr::Longest(reader, makerSize));
      KORV_FUZZ_CHECK(d.linebuf == out);
      if (mr::Classifying(reader)) KORV_FUZZ_CHECK(d.rcbuf == out);
    }
  } else {
    switch (op) {
      case kDialVoice:
      case kDialPager:
      case kDialNifty:
      case kDialBack: {
        d.dm_mderr = 0;
        r = op == kDialVoice   ? ld::bel_modem_dialt(number)
            : op == kDialPager ? ld::bel_modem_dialb(number + "*2*2")
            : op == kDialNifty ? ld::bel_modem_nifty(number)
                               : ld::bel_modem_dialback(number);
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        if (r == 0 && (op == kDialPager || c.telephonedev == 0)) KORV_FUZZ_CHECK(d.dm_dialing == 0);
        if (r != 0) KORV_FUZZ_CHECK(d.dm_mderr != 0);
        if (op == kDialPager) KORV_FUZZ_CHECK(d.dm_dialsec >= 0);
        break;
      }
      case kDialDataEnd:
        r = ld::bel_modem_dialpc_end(choice & 1 ? 5 : 3);
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        break;
      case kDialEnd:
        d.dm_ringset_no = choice == 1 ? 1 : 0;
        r = ld::bel_modem_dial_end();
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        if (choice == 1) KORV_FUZZ_CHECK(r == 0);
        break;
      case kAth: r = ld::bel_modem_ath(ch); break;
      case kAth2: r = ld::bel_modem_ath2(ch); break;
      case kAth3: r = ld::bel_modem_ath3(ch); break;
      case kAth4: r = ld::bel_modem_ath4(ch); break;
      case kEscape: r = ld::bel_modem_put_escape2(ch); break;
      case kEscapeAllrtn: r = ld::bel_modem_put_escape2_allrtn(ch); break;
      case kComStart: r = ld::bel_modem_com_start(ch, 1); break;
      case kRingSet: r = ld::bel_modem_ring_set(choice & 3); break;
      case kRingSet2: r = ld::bel_modem_ring_set2(ch, choice & 3); break;
      case kAnswer:
        d.dm_ringcnt = 2;
        r = ld::bel_modem_ata(ch);
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        if (r != 0) KORV_FUZZ_CHECK(d.dm_ringcnt == 0);
        break;
      case kInit:
        r = ld::bel_modem_init(ld::InstFile("service/data/modeminf/modem.ini"), ch);
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        break;
      case kStartSetup: {
        // The set-up of a start: the maker's section, then the port's.
        std::string section;
        const int modemType = d.ModemType;
        if (d.ModemType == ld::kVoiceModem) {
          KORV_FUZZ_CHECK(ld::bel_modem_makerid(ch, section) == 0);
        } else {
          section = "setmodem_novoice";
        }
        KORV_FUZZ_CHECK(!section.empty());
        if (section == "setmodem_novoice") KORV_FUZZ_CHECK(d.ModemType == ld::kDataModem);
        else KORV_FUZZ_CHECK(d.ModemType == modemType);
        const std::string msetup = ld::InstFile("service/data/modeminf/msetup.ini");
        r = ld::bel_modem_setup(msetup, section, ch);
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        if (r == 0) r = ld::bel_modem_setup(msetup, "setmodem_com" + std::to_string(kPort), ch);
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        break;
      }
      case kWithLog: {
        std::string out = "untouched";
        r = ld::bel_modem_getrc_withlog(ch, out, 1024, 5, 1);
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        if (r == 0) KORV_FUZZ_CHECK(mr::Number(out) > 0);
        else KORV_FUZZ_CHECK(out == "untouched");
        break;
      }
      case kDleget:
      case kDlegetBell:
      case kDlegetRing: {
        d.dm_dlecode = 0;
        r = op == kDleget ? ld::bel_modem_dleget(ch, 1)
            : op == kDlegetBell ? ld::bel_modem_dleget_bell(ch, 1)
                                : ld::bel_modem_dleget_ring(ch, 1);
        static const std::set<int> kPlay = {1, -2, -3, -4, -5, 0, -1};
        static const std::set<int> kBell = {1, 2, -2, -3, -4, -5, 0, -1};
        static const std::set<int> kRing = {1, 2, 3, -2, -4, -5, 0, -1};
        const std::set<int>& allowed = op == kDleget ? kPlay : op == kDlegetBell ? kBell : kRing;
        KORV_FUZZ_CHECK(allowed.count(r) == 1);
        // A code that ends the read is one the modem sent after a DLE.
        if (r != 0 && r != -1) KORV_FUZZ_CHECK(dleCodes.find(static_cast<char>(d.dm_dlecode)) != std::string::npos);
        if (r == 1) KORV_FUZZ_CHECK(IsKey(static_cast<char>(d.dm_dlecode)));
        break;
      }
      case kDlegetVoice:
      case kDlegetDial: {
        d.dm_voice_in = choice & 1;
        r = op == kDlegetVoice ? ld::bel_modem_dleget_voice(ch, 1) : ld::bel_modem_dleget_dial(ch, 1);
        static const std::set<int> kCode = {1, 2, -2, -4, -5, 0, -1};
        KORV_FUZZ_CHECK(kCode.count(r) == 1);
        if (r == 1) KORV_FUZZ_CHECK(IsKey(static_cast<char>(d.dm_dlecode)));
        break;
      }
      case kInputDial:
      case kInputCommand: {
        static const int kWanted[] = {1, 4, 10, 15, 1023};
        const int wanted = op == kInputCommand ? 1023 : kWanted[choice % 5];
        std::string digits = "untouched";
        r = op == kInputCommand ? ld::bel_modem_input_command(ch, digits, wanted, c.telephonedev)
                                : ld::bel_modem_input_dial(ch, digits, wanted, c.telephonedev);
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        KORV_FUZZ_CHECK(IsVoiceError(d.dm_mdcode));
        if (r == 0) KORV_FUZZ_CHECK(d.dm_mdcode == 0);
        if (digits == "untouched") break;  // the input never started
        // Keys only, keyed by the caller, within the length asked for.
        KORV_FUZZ_CHECK(digits.size() <= static_cast<size_t>(wanted));
        for (char k : digits) KORV_FUZZ_CHECK(IsKey(k));
        KORV_FUZZ_CHECK(Subsequence(digits, dleCodes));
        // "#" ends an input and is not kept, but as a key of its own (one
        // or four wanted) and in the command introducer "*#".
        const size_t sharp = digits.find('#');
        if (op == kInputCommand) KORV_FUZZ_CHECK(sharp == std::string::npos || (sharp == 1 && digits[0] == '*'));
        else if (wanted != 1 && wanted != 4) KORV_FUZZ_CHECK(sharp == std::string::npos);
        break;
      }
      case kInputVoice: {
        r = ld::bel_modem_input_voice(ch, record.string(), c.telephonedev);
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        KORV_FUZZ_CHECK(IsVoiceError(d.dm_mdcode));
        size_t total = 0;
        for (const std::string& a : answers) total += a.size();
        if (fs::exists(record)) KORV_FUZZ_CHECK(fs::file_size(record) <= total);
        break;
      }
      case kRepeat: {
        std::string digit = "untouched";
        r = ld::bel_modem_repeat(ch, {{setup.voice.string(), 0}}, digit);
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        KORV_FUZZ_CHECK(IsVoiceError(d.dm_mdcode));
        if (r == 0) {
          KORV_FUZZ_CHECK(digit.size() == 1 && IsKey(digit[0]));
          KORV_FUZZ_CHECK(dleCodes.find(digit[0]) != std::string::npos);
        }
        break;
      }
      case kPutVoice: r = ld::bel_modem_put_voice2(ch, setup.voice.string(), c.telephonedev); break;
      case kOutputEnd: r = ld::bel_modem_output_end(ch); break;
      case kInputEnd: r = ld::bel_modem_input_end(ch, choice & 1 ? 1 : 2); break;
      case kAtCommand: r = ld::bel_modem_at(ch, "AT#VLS=2"); break;
      case kBeep: r = ld::bel_modem_beep(ch, 1 + (choice & 1), c.modem_vts); break;
      case kCheckStatus:
        ld::mdmn_check_modem_status(0);
        break;
      case kTpCallin: {
        // A TP device's ring: the caller's lines, then its acceptance.
        d.ModemType = ld::kTpSerial;
        s.CertifyNumberID = choice & 1;
        s.NumberDisplay = choice & 2 ? 1 : 0;
        c.portnotify = choice & 4 ? 1 : 2;
        r = ld::mdmn_tp_ring1();
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        KORV_FUZZ_CHECK(d.dm_certified == 0 || d.dm_certified == 1);
        if (r != 0) break;
        if (s.NumberDisplay == 0) KORV_FUZZ_CHECK(d.dm_dialnumber.empty());
        if (s.NumberDisplay == 0 || s.CertifyNumberID == 0) KORV_FUZZ_CHECK(d.dm_certified == 1);
        r = ld::mdmn_tp_ring2();
        KORV_FUZZ_CHECK(r == 0 || r == -1);
        break;
      }
    }
  }

  // What every operation leaves: a known reason, a known last result.
  KORV_FUZZ_CHECK(IsLineError(d.dm_mderr));
  KORV_FUZZ_CHECK(IsVoiceError(d.dm_mdcode));
  KORV_FUZZ_CHECK(d.rcbuf.empty() || d.rcbuf == "unchanged" || mr::Number(d.rcbuf) > 0);
  (void)r;
  korv::fuzz::EndDaemonInput();
  d.dm_mifd = -1;
  return 0;
}

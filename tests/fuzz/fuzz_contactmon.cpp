// fuzz-libs: korvcontact
// What an input unit sends to the contact-input monitor itself, beyond the
// protocol layer: a polled unit's answers over TCP (text, framed or not, or
// binary), a reporting unit's connection (text or binary) and a serial
// unit's line (polled, or read continuously with its active checks). The
// monitor then holds its device and input states and writes the state
// file. The first byte picks the exchange (low three bits), framing (bit
// 3), a selector (bit 4), a sampling timer (bit 5), whether the start is
// reported (bit 6) and the repeated reads (bit 7); the second byte the
// selector's channels (bit n-1: channel n), the third MaxRelayNo (as a
// signed byte); the rest are the unit's answers, split at "\xffCU", each
// sent (on the one TCP connection or the serial line) when the monitor
// waits for more.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korv/profile.h"
#include "korv/test/nondefault.h"
#include "korvcontact/link.h"
#include "korvcontact/protocol.h"
#include "korvcontact/service.h"

namespace {

using namespace korv::contact;
namespace fs = std::filesystem;

constexpr int kCom = 6;

struct Setup {
  korv::fuzz::PacedServer unit;
  ContactMonitor monitor;
  fs::path stateFile;
  Setup() {
    korv::fuzz::Installation();
    LogWatchFiles(0);
    monitor.OpenLogs();
    stateFile = korv::fuzz::Scratch() / "input.dat";
  }
};

// A TCP connection to the loopback unit, as the listener would accept it.
int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  return fd;
}

void MapCom(const std::string& device) {
  if (!korv::test::SerialPortAt(kCom, device)) std::abort();
}

// The state file's line of a channel holds the states the monitor holds.
void CheckStateLine(Unit& u, int ch, const Settings& s) {
  const std::string key = u.name + ":" + std::to_string(ch);
  const std::string value = korv::profile::ReadString(s.stateFile, "unit", key, "");
  if (value.empty()) return;  // no input of the channel changed
  const auto items = SplitCommaText(value);
  KORV_FUZZ_CHECK(items.size() >= 4);
  KORV_FUZZ_CHECK(items[0] == (u.serial ? "1" : "0"));
  const auto states = SplitCommaText(items[1]);
  const int count = std::min(s.maxRelayNo, kInputs);
  KORV_FUZZ_CHECK(static_cast<int>(states.size()) == std::max(count, 0) || (count <= 0 && states.size() <= 1));
  std::lock_guard<std::mutex> l(u.stateMutex);
  for (int n = 1; n <= count; ++n)
    KORV_FUZZ_CHECK(states[n - 1] == (u.inputs[ch][n] == kInputOn ? "1" : "0"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 3) return 0;
  const int exchange = data[0] & 7;
  const bool serialUnit = exchange >= 5;
  const bool binary = exchange == 1 || exchange == 3;
  const auto answers = korv::fuzz::Pieces(data + 3, size - 3, "\xff" "CU");

  Settings& s = setup.monitor.Config();
  s.units.clear();
  s.connectMode = exchange == 2 || exchange == 3 || exchange == 6 ? 2 : 1;
  s.maxRelayNo = static_cast<int8_t>(data[2]);
  s.resTimeout = 1;
  s.sendRRetry = data[0] & 0x80 ? 2 : 0;
  s.exeParallel = 1;
  s.stateFile = setup.stateFile.string();
  std::error_code ec;
  fs::remove(setup.stateFile, ec);
  for (const char* name : {"rindebug.log"}) fs::remove(korv::logcore::LogFilePath("System", name), ec);

  auto owned = std::make_unique<Unit>();
  Unit& u = *owned;
  u.serial = serialUnit;
  u.comNumber = kCom;
  u.name = serialUnit ? "COM" + std::to_string(kCom) : "127.0.0.1";
  u.address = serialUnit ? "" : "127.0.0.1";
  u.port = setup.unit.Port();
  u.filePath = (korv::fuzz::Scratch() / "unit.dat").string();  // no commands
  u.protocol = binary ? kBinaryProtocol : kTextProtocol;
  u.framed = data[0] & 0x08;
  u.useChannel = !binary && (data[0] & 0x10);
  if (u.useChannel) u.channels = static_cast<uint16_t>(data[1] << 1);
  for (int ch = 0; ch < kChannels; ++ch) {
    u.samplingTimer[ch] = data[0] & 0x20 ? "0123456789abcdef"[(data[1] + ch) & 15] : '0';
    u.notifyStart[ch] = data[0] & 0x40;
  }
  u.comment[0] = "扉";
  s.units.push_back(std::move(owned));

  ContactMonitor& m = setup.monitor;
  switch (exchange) {
    case 0:
    case 1:  // mode 1: the monitor connects and polls
      setup.unit.Serve(answers);
      if (binary) m.PollBinaryUnit(u);
      else m.PollTextUnit(u);
      setup.unit.Wait();
      break;
    case 2:
    case 3: {  // modes 2 and 3: the unit connects and reports
      setup.unit.Serve(answers);
      m.ServeConnection(TcpLink::FromAccepted(ConnectTo(setup.unit.Port()), "127.0.0.1", m.StopFd()));
      setup.unit.Wait();
      KORV_FUZZ_CHECK(!u.connected);
      break;
    }
    case 5:
    case 6:
    case 7: {  // a serial unit, polled (5) or read continuously
      korv::fuzz::PtyPeer line(answers);
      MapCom(line.Path());
      if (exchange == 5) m.PollTextUnit(u);
      else m.SerialReportThread(u);
      break;
    }
    default:
      return 0;
  }

  for (int ch = 0; ch < kChannels; ++ch) {
    const int st = u.State(ch);
    KORV_FUZZ_CHECK(st == kStateUnknown || st == kStateActive || st == kStateDown);
    {
      std::lock_guard<std::mutex> l(u.stateMutex);
      for (int n = 1; n <= kInputs; ++n) KORV_FUZZ_CHECK(u.inputs[ch][n] == kInputOn || u.inputs[ch][n] == kInputOff);
    }
    CheckStateLine(u, ch, s);
  }
  return 0;
}

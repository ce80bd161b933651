// Mode 1: every unit is polled every IntervalTime seconds, one thread per
// unit and cycle; a unit whose previous poll still runs skips the cycle.
#include <cstdio>
#include <cerrno>

#include "korvcontact/link.h"
#include "korvcontact/protocol.h"
#include "korvcontact/service.h"
#include "korvmon/frame.h"

namespace korv::contact {

namespace {

// Channel 0, and with a selector the channels 1 to 8 too.
void SetUnitStates(Unit& u, int s) {
  std::lock_guard<std::mutex> l(u.stateMutex);
  u.deviceState[0] = s;
  if (u.useChannel)
    for (int n = 1; n <= 8; ++n) u.deviceState[n] = s;
}

}  // namespace

int ContactMonitor::RunPolling() {
  while (true) {
    for (auto& up : settings_.units) {
      Unit* u = up.get();
      const bool ok = StartWorker([this, u] {
        if (u->protocol == kBinaryProtocol) PollBinaryUnit(*u);
        else PollTextUnit(*u);
      });
      if (!ok) {
        Debug("beginthreadex(con-server) error. [%d]", errno);
        Public(107);
        break;
      }
    }
    if (mon::ProcessStop().Sleep(std::chrono::milliseconds(int64_t{settings_.intervalTime} * 1000))) {
      Debug("%s", "Termination Event accept!");
      return 1;
    }
  }
}

int ContactMonitor::PollTextChannel(Unit& u, TcpLink* tcp, SerialLink* serial, int ch) {
  const char* name = u.name.c_str();
  const char* addr = u.address.c_str();
  auto send = [&](const std::string& data) { return tcp ? tcp->SendAll(data) : serial->Send(data); };
  auto recv = [&](size_t n, std::string& out) { return tcp ? tcp->Recv(out) : serial->Read(n, out); };
  auto err = [&] { return tcp ? tcp->LastError() : serial->LastError(); };
  auto ioFailed = [&](const char* call, int rc) {
    if (rc == kLinkStopped) return;
    if (tcp) Public(108, call, err());
    else Public(116, call, err());
  };
  auto sendOrFail = [&](const std::string& data) {
    const int rc = send(data);
    if (rc > 0) return true;
    if (rc != kLinkStopped) Debug("send() error! rc = %d [%d]", rc, err());
    ioFailed("send", rc);
    return false;
  };
  auto end = [&](int result) {
    if (ch > 0) Debug("--- polling end. [%s][%s]CHN[%d] ---", name, addr, ch);
    return result;
  };
  // One reply of steps 2 and 3: true to go on, false when the poll ends.
  auto readReply = [&](size_t n, std::string& out, bool timeoutEnds) {
    const int rc = recv(n, out);
    if (rc > 0) {
      Debug("[%s]", out.c_str());
      return true;
    }
    out.clear();
    if (rc == kLinkStopped) return false;
    if (rc == kLinkTimeout) {
      Debug("%s", "recv() timeout.");
      return !timeoutEnds;
    }
    if (rc == kLinkClosed) {
      Debug("%s", "recv() disconnect.");
      Public(111, name);
      return false;
    }
    Debug("recv() error! rc = %d [%d]", rc, err());
    return true;
  };

  if (ch > 0) {
    Debug("--- polling start. [%s][%s]CHN[%d] ---", name, addr, ch);
    const std::string sel = "$ICHNN" + std::to_string(ch - 1);
    Debug("%s", sel.c_str());
    if (!sendOrFail(sel)) return end(3);
  }
  std::string reply;
  if (u.samplingTimer[ch] != '0') {
    const std::string t = std::string("t") + u.samplingTimer[ch];
    Debug("%s", t.c_str());
    const int rc = send(t);
    if (rc <= 0) Debug("send(%s) error! rc = %d [%d]", t.c_str(), rc, err());
    if (!readReply(1, reply, true)) return end(0);
  }
  Debug("%s", "S");
  if (!sendOrFail("S")) return end(3);
  // A unit that does not answer the status is still asked for its inputs,
  // so that it is reported after the repeated read requests.
  if (!readReply(2, reply, false)) return end(0);
  const size_t recordLength = RecordLengthForStatus(reply);

  for (int repeat = 0;; ++repeat) {
    Debug("%s", "R");
    if (!sendOrFail("R")) return end(3);
    PollReplyScanner scanner(recordLength);
    while (true) {
      std::string data;
      const int rc = recv(recordLength, data);
      if (rc > 0) {
        const auto r = scanner.Feed(data);
        for (const std::string& rec : r.records) {
          Debug("[%s]", rec.c_str());
          if (rec[0] == 'I' || ch == 0) ApplyInputReport(u, ch, rec);
        }
        for (const std::string& bad : r.invalid) Debug("Invalid Responce [%s]", bad.c_str());
        if (r.answered) {
          u.SetState(ch, kStateActive);
          return end(0);
        }
        continue;
      }
      if (rc == kLinkStopped) return end(0);
      if (rc == kLinkTimeout) {
        Debug("%s", "recv() timeout.");
        Debug("[%s][%s] responce timeout.", name, addr);
        if (repeat < settings_.sendRRetry) break;  // ask again
        Public(113, u.DisplayName(ch).c_str());
        return end(0);
      }
      if (rc == kLinkClosed) {
        Debug("%s", "recv() disconnect.");
        Public(111, name);
        return end(0);
      }
      Debug("recv() error! rc = %d [%d]", rc, err());
      ioFailed("recv", rc);
      return end(3);
    }
  }
}

void ContactMonitor::PollTextUnit(Unit& u) {
  std::unique_lock<std::mutex> busy(u.busy, std::try_to_lock);
  if (!busy.owns_lock()) {
    Debug("[%s] the previous poll still runs: this one is skipped.", u.name.c_str());
    return;
  }
  std::array<int, kChannels> before{};
  {
    std::lock_guard<std::mutex> l(u.stateMutex);
    before = u.deviceState;
  }
  std::unique_ptr<TcpLink> tcp;
  std::unique_ptr<SerialLink> serial;
  bool opened = false;
  if (u.serial) {
    Debug("--- polling start. [COM%d] ---", u.comNumber);
    serial = std::make_unique<SerialLink>(StopFd());
    opened = serial->Open(u.comNumber);
    if (!opened) {
      Debug("CreateFile() error![%d]", serial->LastError());
      Public(116, "CreateFile", serial->LastError());
    }
  } else {
    tcp = std::make_unique<TcpLink>(StopFd());
    tcp->SetFraming(u.framed);
    Debug("--- polling start. [%s][%s] ---", u.name.c_str(), u.address.c_str());
    opened = tcp->Open();
    if (!opened) {
      Debug("socket() error! [%d]", tcp->LastError());
      Public(108, "socket", tcp->LastError());
    }
  }
  if (!opened) {
    SetUnitStates(u, kStateUnknown);
  } else {
    SetUnitStates(u, kStateDown);
    bool connected = true;
    if (tcp && !tcp->Connect(u.address, u.port, 20000)) {
      connected = false;
      if (!Stopping()) {
        Debug("connect() error! [%d]", tcp->LastError());
        Public(108, "connect", tcp->LastError());
      }
    }
    if (connected) {
      if (tcp) tcp->SetTimeoutSeconds(settings_.resTimeout);
      else serial->SetTimeoutSeconds(settings_.resTimeout);
      if (!u.useChannel) {
        PollTextChannel(u, tcp.get(), serial.get(), 0);
      } else {
        for (int n = 1; n <= 8 && !Stopping(); ++n)
          if (u.ChannelInUse(n) && PollTextChannel(u, tcp.get(), serial.get(), n) == 3) break;
      }
    }
  }
  Debug("--- polling end. [%s][%s] ---", u.name.c_str(), u.address.c_str());
  tcp.reset();
  serial.reset();
  if (Stopping()) return;
  if (!u.useChannel) {
    ApplyDeviceState(u, 0, before[0], u.State(0));
  } else {
    for (int n = 1; n <= 8; ++n)
      if (u.ChannelInUse(n)) ApplyDeviceState(u, n, before[n], u.State(n));
  }
}

int ContactMonitor::GetSwitchState(Unit& u, TcpLink& link) {
  bool awaitMore = false;
  for (int r = 0; r <= settings_.sendRRetry;) {
    Debug("%s", "GetSwitchState() start.");
    uint8_t b[3] = {};
    const int rc = BinaryExchange(link, !awaitMore, b);
    if (rc == kLinkStopped) return 0;
    Debug("GetSwitchState() ended. RC[%d]", rc);
    switch (rc) {
      case kBinOk:
        Debug("[%02x][%02x][%02x]", b[0], b[1], b[2]);
        ApplyInputReport(u, 0, BinaryRecord(b[2]));
        if (b[0] == kBinMore) {
          awaitMore = true;
          continue;
        }
        u.SetState(0, kStateActive);
        return 0;
      case kBinTimeout:
        Debug("%s", "GetSwitchState() timeout.");
        awaitMore = false;
        if (++r > settings_.sendRRetry) Public(113, u.name.c_str());
        continue;
      case kBinClosed:
        Debug("%s", "GetSwitchState() disconnect.");
        Public(111, u.name.c_str());
        return 0;
      case kBinTooLong:
      case kBinBadReply:
        Debug("%s", "GetSwitchState() unexpected reply.");
        Public(113, u.name.c_str());
        return 0;
      default:
        Debug("GetSwitchState() unexpected_error. Code[%d]", rc);
        Public(108, "GetSwitchState", link.LastError());
        return 3;
    }
  }
  return 0;
}

int ContactMonitor::ReceiveBinaryReports(Unit& u, TcpLink& link) {
  while (true) {
    uint8_t b[3] = {};
    const int rc = BinaryExchange(link, false, b);
    if (rc == kLinkStopped) return 0;
    if (rc == kBinOk) {
      Debug("[%02x][%02x][%02x]", b[0], b[1], b[2]);
      ApplyInputReport(u, 0, BinaryRecord(b[2]));
      continue;
    }
    if (rc == kBinClosed) {
      Debug("%s", "GetSwitchState() disconnect.");
      if (settings_.connectMode == 2) Public(111, u.name.c_str());
      return 0;
    }
    if (rc == kBinTooLong || rc == kBinBadReply) {
      Debug("%s", "GetSwitchState() unexpected reply.");
      Public(113, u.name.c_str());
      return 0;
    }
    Debug("GetSwitchState() unexpected_error. Code[%d]", rc);
    Public(108, "GetSwitchState", link.LastError());
    return 3;
  }
}

void ContactMonitor::PollBinaryUnit(Unit& u) {
  std::unique_lock<std::mutex> busy(u.busy, std::try_to_lock);
  if (!busy.owns_lock()) {
    Debug("[%s] the previous poll still runs: this one is skipped.", u.name.c_str());
    return;
  }
  const int before = u.State(0);
  TcpLink link(StopFd());
  link.SetFraming(false);
  Debug("--- polling start. [%s][%s] ---", u.name.c_str(), u.address.c_str());
  if (!link.Open()) {
    Debug("socket() error. Code[%d]", link.LastError());
    Public(108, "socket", link.LastError());
    u.SetState(0, kStateUnknown);
  } else {
    u.SetState(0, kStateDown);
    if (!link.Connect(u.address, u.port, 20000)) {
      if (!Stopping()) {
        Debug("connect() error. Code[%d]", link.LastError());
        Public(108, "connect", link.LastError());
      }
    } else {
      link.SetTimeoutSeconds(settings_.resTimeout);
      GetSwitchState(u, link);
    }
  }
  link.Close();
  Debug("--- polling end. [%s][%s] ---", u.name.c_str(), u.address.c_str());
  if (!Stopping()) ApplyDeviceState(u, 0, before, u.State(0));
}

}  // namespace korv::contact

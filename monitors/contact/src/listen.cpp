// Modes 2 and 3: the program listens on the TCP port; network units connect
// and report by themselves, serial units are read continuously, and a ping
// checks the network units that are not connected.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "korv/front.h"
#include "korv/sync.h"
#include "korvcontact/link.h"
#include "korvcontact/protocol.h"
#include "korvcontact/service.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/frame.h"
#include "netrecv/door.h"
#include "pinglib.h"
#include "svcctllib.h"

namespace korv::contact {

namespace {

// Steady clock, so the ping period does not follow changes of the system time.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Binds the port, reports readiness, starts a worker per serial unit, then accepts connections and
// pings until something ends it. Returns 1 after a stop, 2 when accepting fails, 3 when waiting
// fails and -11 when the port cannot be used.
int ContactMonitor::RunListener() {
  std::string why;
  listenFd_ = netrecv::Listen(settings_.port, why);
  if (listenFd_ < 0) {
    // Saved at once, since the calls below can change errno.
    const int err = errno;
    Debug("%s", why.c_str());
    // The port and whoever holds it, in the public log and on the terminal.
    std::string note = " 受信ポート[" + std::to_string(settings_.port) + "]で待ち受けできません。";
    if (err == EADDRINUSE) note += KorvPortHeldText(settings_.port, false);
    // The start of why tells which call failed; everything but "socket" is reported as bind.
    PublicNote(note, 108, why.rfind("socket", 0) == 0 ? "socket" : "bind", err);
    // The note begins with a space for the public log; substr(1) removes it.
    korv::front::Refuse(note.substr(1));
    return -11;
  }
  // The service's start waits for this before it says it runs.
  if (!KorvChildSayReady("contactmonsvc")) Debug("the ready event cannot be set. [%d]", errno);
  for (auto& up : settings_.units) {
    if (!up->serial) continue;
    Unit* u = up.get();
    // A worker that does not start leaves only this unit unread; the others go on.
    if (!StartWorker([this, u] { SerialReportThread(*u); })) {
      Debug("beginthreadex (event-thread) error. [%d]", errno);
      Public(107);
    }
  }
  // Units connect and report for as long as they run, silent between
  // reports: no bound of time; a unit holds two places at most (its next
  // connection ends the older one), and only the units' addresses come in.
  int units = 0;
  for (auto& up : settings_.units)
    if (!up->serial) ++units;
  netrecv::DoorBounds bounds;
  // Two places per network unit, but at least 8: three units give 8, ten give 20.
  bounds.maxConnections = std::max(8, 2 * units);
  bounds.maxPerAddress = 2;
  bounds.dialogue = netrecv::DialogueBounds{-1, -1, 0};
  netrecv::Door door(
      bounds, [this](const std::string& line) { Debug("%s", line.c_str()); },
      [this](netrecv::Door::Link& link) {
        // The link's own descriptor: the door keeps and closes the one it gave.
        const int fd = ::fcntl(link.fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
          Debug("dup() error. [%d]", errno);
          return;
        }
        ServeConnection(TcpLink::FromAccepted(fd, link.address(), StopFd()));
      });
  door.SetPublic([this](const std::string& addr, const std::string& text) { Public(123, addr.c_str(), text.c_str()); });
  // Lets in only the addresses of network units, compared as text. A serial unit's address does
  // not count.
  door.SetFilter([this](const sockaddr_storage& peer, const std::string&) {
    const std::string addr = netrecv::PeerAddress(peer);
    for (auto& up : settings_.units)
      if (!up->serial && up->address == addr) return true;
    Debug("---------- illegal connection accept[%s][%s]  ----------", addr.c_str(), addr.c_str());
    Debug("---------- connection done... [%s][%s] ----------", addr.c_str(), addr.c_str());
    return false;
  });
  // Gives the units a first state before the first period is over. It runs on this thread, so no
  // connection is accepted until it returns.
  GoPing();
  int64_t lastPing = NowMs();
  const int64_t period = settings_.livenessSeconds * 1000;
  while (true) {
    door.Reap();
    // A stop seen at the same time as a connection counts first.
    if (Stopping()) {
      Debug("%s", "Termination Event accept!");
      door.Close();
      return 1;
    }
    int64_t wait = lastPing + period - NowMs();
    if (wait < 0) wait = 0;
    // At most one second, so that door.Reap() runs regularly even when the next ping is far off.
    // With 300 ms left the wait is 300, with 60000 left it is 1000.
    if (wait > 1000) wait = 1000;
    pollfd p[2] = {{StopFd(), POLLIN, 0}, {listenFd_, POLLIN, 0}};
    const int r = ::poll(p, 2, static_cast<int>(wait));
    if (r < 0) {
      if (errno == EINTR) continue;
      Debug("WaitForMultipleObjects() error. [%d]", errno);
      Public(107);
      door.Close();
      return 3;
    }
    if (p[0].revents & POLLIN) continue;  // seen at the top
    // Checked before the connection, so a steady flow of connections cannot put off the ping.
    if (NowMs() >= lastPing + period) {
      GoPing();
      // Taken after the ping, so the period counts from its end.
      lastPing = NowMs();
    }
    if (r == 0 || !(p[1].revents & POLLIN)) continue;
    if (!door.Accept(listenFd_)) {
      // These concern a single connection or a shortage of descriptors, so listening goes on; any
      // other error ends the mode.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      Debug("Failed to accept the socket.(SLE:%d)", errno);
      door.Close();
      return 2;
    }
  }
}

// Serves one unit's connection until it closes, fails or the monitor stops, and owns the link for
// that time.
void ContactMonitor::ServeConnection(std::unique_ptr<TcpLink> link) {
  const std::string host = link->PeerName();
  const std::string addr = link->PeerAddress();
  // Units are known by their (forward-resolved) address only (the door let
  // in no other).
  Unit* u = nullptr;
  for (auto& up : settings_.units)
    if (!up->serial && up->address == addr) {
      u = up.get();
      break;
    }
  if (!u) {
    link->Close();
    return;
  }
  Debug("---------- connection accept[%s][%s] ----------", host.c_str(), addr.c_str());
  if (!link->SetKeepAlive()) Debug("SetKeepAlive() error. Code[%d]", link->LastError());
  // GoPing skips units with this set, as the connection itself shows that they are there.
  u->connected = true;
  // For a unit without channels, being connected counts as active. With channels the state is not
  // touched here.
  if (!u->useChannel) {
    const int before = u->State(0);
    u->SetState(0, kStateActive);
    ApplyDeviceState(*u, 0, before, kStateActive);
  }
  if (u->protocol == kBinaryProtocol) {
    // The binary reports are counted byte by byte, and a frame header would upset that.
    link->SetFraming(false);
    ReceiveBinaryReports(*u, *link);
  } else {
    link->SetBlocking(true);
    link->SetFraming(u->framed);
    // '0' means that no timer is sent; '5' sends "T5". No answer is awaited here: anything the
    // unit replies arrives in the receive loop below.
    if (!u->useChannel && u->samplingTimer[0] != '0') {
      const std::string t = std::string("T") + u->samplingTimer[0];
      Debug("%s", t.c_str());
      const int rc = link->SendAll(t);
      if (rc <= 0) Debug("send(%s) error! rc = %d [%d]", t.c_str(), rc, link->LastError());
    }
    // One scanner for the whole connection, because a report can be split over two receives.
    ReportScanner scanner;
    while (true) {
      std::string data;
      const int rc = link->Recv(data);
      if (rc > 0) {
        const auto r = scanner.Feed(data);
        for (const Report& rep : r.reports) {
          // The log counts channels from 0, the report from 1: channel 3 is logged as 2.
          if (rep.channel > 0) Debug("[%d%s]", rep.channel - 1, rep.record.c_str());
          else Debug("[%s]", rep.record.c_str());
          ApplyInputReport(*u, rep.channel, rep.record);
        }
        for (const std::string& bad : r.invalid) Debug("Invalid Responce [%s]", bad.c_str());
        continue;
      }
      if (rc == kLinkStopped) break;
      if (rc == kLinkClosed || rc == kLinkCloseFrame) {
        Debug("%s", "recv() eof...");
        // The end of a connection is made public in mode 2 only.
        if (settings_.connectMode == 2) Public(111, host.c_str());
      } else {
        // Only kLinkError has an errno behind it here; other codes are logged themselves.
        Debug("recv() error. error code[%d]", rc == kLinkError ? link->LastError() : rc);
      }
      break;
    }
  }
  Debug("---------- connection done... [%s][%s] ----------", host.c_str(), addr.c_str());
  u->connected = false;
  link->Close();
}

// Reads one serial unit until the stop or a read error. For a unit without channels, silence as
// long as the liveness time makes the thread ask the unit itself.
void ContactMonitor::SerialReportThread(Unit& u) {
  SerialLink link(StopFd());
  if (!link.Open(u.comNumber)) {
    Debug("Create() error! [%d]", link.LastError());
    Public(116, "CreateFile", link.LastError());
    return;
  }
  Debug("--- eventmode start. [COM%d] ---", u.comNumber);
  // Limited to 24 days because ReadByte multiplies by 1000 in an int: 2073600 seconds give
  // 2073600000 ms, just under the limit of 2147483647.
  const int liveness = static_cast<int>(std::min<int64_t>(settings_.livenessSeconds, 86400 * 24));
  // 0 means no time limit, so a unit with channels never gets to the active check through silence.
  link.SetTimeoutSeconds(u.useChannel ? 0 : liveness);
  // Asks the unit whether it is alive. The state is set to down first, so it stays down unless the
  // poll changes it, and the earlier state is kept for the comparison. The poll uses the short
  // answer time-out; the liveness time is restored afterwards.
  auto activeCheck = [&] {
    const int before = u.State(0);
    u.SetState(0, kStateDown);
    link.SetTimeoutSeconds(settings_.resTimeout);
    PollTextChannel(u, nullptr, &link, 0);
    // A poll cut short by the stop proves nothing, so its result is not announced.
    if (!Stopping()) ApplyDeviceState(u, 0, before, u.State(0));
    link.SetTimeoutSeconds(liveness);
  };
  if (!u.useChannel) {
    if (u.samplingTimer[0] != '0') {
      const std::string t = std::string("t") + u.samplingTimer[0];
      Debug("%s", t.c_str());
      const int rc = link.Send(t);
      if (rc <= 0) Debug("send(%s) error! rc = %d [%d]", t.c_str(), rc, link.LastError());
      link.SetTimeoutSeconds(settings_.resTimeout);
      std::string reply;
      // One byte is enough for the reply to the timer command, so the read ends with the first.
      const int rr = link.Read(1, reply);
      if (rr > 0) Debug("[%s]", reply.c_str());
      else if (rr != kLinkStopped) Debug("recv() error! rc = %d [%d]", rr, link.LastError());
      link.SetTimeoutSeconds(liveness);
    }
    activeCheck();
  }
  ReportScanner scanner;
  while (!Stopping()) {
    // Taken before the read, so that a report from a unit that was down shows up below as a change
    // to active.
    const int before = u.State(0);
    std::string data;
    const int rc = link.Read(1495, data);
    if (rc > 0) {
      const auto r = scanner.Feed(data);
      for (const Report& rep : r.reports) {
        if (rep.channel > 0) Debug("[%d%s]", rep.channel - 1, rep.record.c_str());
        else Debug("[%s]", rep.record.c_str());
        ApplyInputReport(u, rep.channel, rep.record);
        // A report of the unit itself, channel 0, proves that it is alive.
        if (rep.channel == 0) u.SetState(0, kStateActive);
      }
      for (const std::string& bad : r.invalid) Debug("Invalid Responce [%s]", bad.c_str());
      if (!u.useChannel) {
        ApplyDeviceState(u, 0, before, u.State(0));
        link.SetTimeoutSeconds(liveness);
      }
      continue;
    }
    if (rc == kLinkStopped) break;
    if (rc == kLinkTimeout) {
      // Nothing came for the whole liveness time: ask before calling the unit down, then go on
      // reading.
      activeCheck();
      continue;
    }
    if (rc != kLinkClosed) {
      Debug("recv() error! rc = %d [%d]", rc, link.LastError());
      Public(116, "recv", link.LastError());
    }
    break;
  }
  link.Close();
}

// Pings the network units without channels and applies the result as their state. Connected units
// are pinged too, but their result is ignored.
void ContactMonitor::GoPing() {
  std::vector<Unit*> units;
  for (auto& up : settings_.units)
    if (!up->serial && !up->useChannel) units.push_back(up.get());
  if (units.empty()) return;
  std::vector<const char*> targets;
  // The pointers lead into the units' own address strings, which must stay unchanged while the
  // ping uses them. Target i belongs to units[i], and the results are read by that index.
  for (Unit* u : units) targets.push_back(u->address.c_str());
  KS_PING* ping = KS_Ping_Create(targets.data(), static_cast<int>(targets.size()), 0, 3000, 3, nullptr, nullptr,
                                 nullptr);
  bool ok = ping != nullptr;
  if (!ok) Debug("%s: KS_Ping_Create() error.", "GoPing");
  if (ok) {
    const int rc = KS_Ping_Begin(ping);
    if (rc != 0) {
      Debug("%s: KS_Ping_Begin() error. rc=%d", "GoPing", rc);
      ok = false;
    }
  }
  if (ok) {
    const int rc = KS_Ping_Wait(ping, -1);
    if (rc != 0) {
      Debug("%s: KS_Ping_Wait() error. rc=%d", "GoPing", rc);
      ok = false;
    }
  }
  // After a stop the states stay as they were, since the ping may not have finished.
  if (!Stopping()) {
    for (size_t i = 0; i < units.size(); ++i) {
      Unit& u = *units[i];
      if (u.connected) continue;
      // Stays unknown when the ping run itself failed or gave no clear result; only a missing
      // reply makes a unit down.
      int now = kStateUnknown;
      if (ok) {
        const KS_PING_RESULT* r = KS_Ping_GetResult(ping, static_cast<int>(i));
        if (r && r->status == KS_PING_REPLIED) now = kStateActive;
        else if (r && r->status == KS_PING_NO_REPLY) now = kStateDown;
      }
      const int before = u.State(0);
      u.SetState(0, now);
      ApplyDeviceState(u, 0, before, now);
    }
  }
  // Also reached when starting or waiting failed, so a created ping is always released.
  if (ping) KS_Ping_Free(ping);
}

}  // namespace korv::contact

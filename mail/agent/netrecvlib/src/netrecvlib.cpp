// The agent's receive thread: messages from other agents into TempAgent.
#include "netrecvlib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dialcancel.h"
#include "korv/codec.h"
#include "envdata/network.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "korvmail/dbglog.h"
#include "korvmail/tempfile.h"
#include "logcore.h"
#include "netrecv/cancelreq.h"
#include "netrecv/door.h"
#include "netrecv/wire.h"

namespace {

namespace wire = korv::netrecv;
using wire::PeerText;
using wire::Refuse;
using wire::TakeAgentPasswordLine;

const korv::mail::DbgLog& Log() {
  static const korv::mail::DbgLog log("netrecv.log");
  return log;
}

// What one peer can hold of the port: the door's standard bounds (5 s for
// the first bytes, 30 s for the message, 32 connections, 8 per address);
// when they act, agent.log says so once a minute per address.
const wire::DoorBounds kBounds{};

void SetText(NETRECV_PARAM* p, const std::string& t) {
  if (!p || !p->text) return;
  std::snprintf(p->text, NETRECV_TEXT_SIZE, "%s", t.c_str());
}

bool WriteSynced(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return ::fsync(fd) == 0;
}

// Stores the message durably as a .txt file of TempAgent; its path or "".
std::string Store(const std::string& msg) {
  auto folder = korv::mail::BoxFolder("TempAgent");
  if (!folder) {
    Log().Printf("TempAgent folder not set");
    return {};
  }
  auto tmp = korv::mail::CreateUniqueFile(*folder, "NR");
  if (!tmp) {
    Log().Printf("Create File Error.Code[%d] Folder[%s]", errno, folder->c_str());
    return {};
  }
  const int fd = ::open(tmp->c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  const bool ok = fd >= 0 && WriteSynced(fd, msg);
  if (fd >= 0) ::close(fd);
  const std::string txt = korv::mail::ReplaceExtension(*tmp, ".txt");
  if (!ok || ::rename(tmp->c_str(), txt.c_str()) != 0) {
    Log().Printf("Write File Error.Code[%d] File[%s]", errno, tmp->c_str());
    ::unlink(tmp->c_str());
    return {};
  }
  const int dfd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return txt;
}

// How long the cancel program is given before the sender is answered (it
// waits about five seconds for the answer).
constexpr int kCancelWaitMs = 4000;

// A console's cancel of its notification: the key must be that
// notification's own; cancelcmd then gets it on standard input, never on its
// command line. Delivered only when the cancel was taken.
void ServeCancel(wire::Door::Link& link, korv::netrecv::CancelRequest& req) {
  const int fd = link.fd();
  const std::string& peer = link.peer();
  if (!link.BeforePassword()) {
    Log().Printf("Cancel Request Refused : dropped for another while its address's wrong keys were waited out. Peer[%s]",
                 peer.c_str());
    Refuse(fd);
    return;
  }
  const bool keyPasses = korv::dialcancel::CancelKeyPasses(req.seqNo, req.user.c_str(), req.key.c_str());
  if (!keyPasses) {
    korv::dialcancel::WipeSecret(req.key);
    Log().Printf("Cancel Request Refused : wrong cancel key. Peer[%s] From[%s] User[%s] Seq[%d]", peer.c_str(),
                 req.from.c_str(), req.user.c_str(), req.seqNo);
    link.WrongPassword();
    Refuse(fd);
    return;
  }
  const std::string inst = korv::reg::InstallPath();
  int fds[2] = {-1, -1};
  std::unique_ptr<korv::Process> child;
  korv::SpawnError err;
  if (!inst.empty() && ::pipe2(fds, O_CLOEXEC) == 0) {
    std::string line = req.key + "\n";
    // A short line: the pipe takes it whole before the program starts.
    const bool written = ::write(fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fds[1]);
    korv::dialcancel::WipeSecret(line);
    if (written) {
      korv::SpawnOptions opt;
      opt.stdinSpec = korv::StdioSpec::FromFd(fds[0]);
      child = korv::Process::Spawn({korv::path::Join(inst, "program/cancelcmd"), "-u", req.user, "-p", "-", "-seq",
                                    std::to_string(req.seqNo)},
                                   opt, &err);
    }
    ::close(fds[0]);
  }
  korv::dialcancel::WipeSecret(req.key);
  if (!child) {
    Log().Printf("Cancel Command Start Error. Peer[%s] Seq[%d] %s", peer.c_str(), req.seqNo, err.Message().c_str());
    Refuse(fd);
    return;
  }
  auto st = child->Wait(kCancelWaitMs);
  if (!st) {
    // The sender gives up soon: it is told "not delivered", the outcome is only logged.
    Log().Printf("Cancel Command Still Running. Peer[%s] Seq[%d]", peer.c_str(), req.seqNo);
    Refuse(fd);
    st = child->Wait(60000);
    if (!st) child->Terminate(5000, SIGTERM);
    Log().Printf("Cancel Command End(%d). Peer[%s] Seq[%d]", st ? st->ShellCode() : -1, peer.c_str(), req.seqNo);
    return;
  }
  if (st->ShellCode() != 0) {
    Log().Printf("Cancel Command Failed(%d). Peer[%s] From[%s] User[%s] Seq[%d]", st->ShellCode(), peer.c_str(),
                 req.from.c_str(), req.user.c_str(), req.seqNo);
    Refuse(fd);
    return;
  }
  Log().Printf("Cancel Request Taken. Peer[%s] From[%s] User[%s] Seq[%d]", peer.c_str(), req.from.c_str(),
               req.user.c_str(), req.seqNo);
  ::close(fd);
}

// The first line marks the check ("X-Korvane-Alive-Check:", any case).
bool IsAliveCheck(const std::string& msg) {
  static constexpr std::string_view kMark = "x-korvane-alive-check:";
  if (msg.size() < kMark.size()) return false;
  for (size_t i = 0; i < kMark.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(msg[i])) != kMark[i]) return false;
  return true;
}

void Serve(wire::Door::Link& link, wire::RecvResult got, int err, std::string& msg) {
  const int fd = link.fd();
  const std::string& peer = link.peer();
  if (got != wire::RecvResult::Ok) {
    Log().Printf("%s. Peer[%s]", wire::ReceiveFailure(got, kBounds.recv, err).c_str(), peer.c_str());
    Refuse(fd);
    return;
  }
  // A standby's alive check: answered as taken, nothing kept or run, so it
  // needs no password (the answer tells no more than the open port does).
  if (IsAliveCheck(msg)) {
    Log().Printf("Alive Check Answered. Peer[%s]", peer.c_str());
    ::close(fd);
    return;
  }
  // The one message taken without the agent password line.
  if (korv::netrecv::CancelRequest req; korv::netrecv::ParseCancelRequest(msg, req)) {
    ServeCancel(link, req);
    return;
  }
  std::string pw;
  const std::string dat = KorvServiceNetworkDatPath();
  if (dat.empty() || !KorvAgentPassword(dat, pw) || pw.empty()) {
    Log().Printf("Message Refused : no agent password set. Peer[%s]", peer.c_str());
    wire::RefuseWith(fd, "no agent password set on the receiver");
    return;
  }
  // Senders write the stored (UTF-8) form or the CP932 one the messages carry.
  std::string pw932;
  const bool has932 = korv::codec::ExactToCp932(pw, pw932);
  if (!link.BeforePassword()) {
    Log().Printf("Message Refused : dropped for another while its address's wrong passwords were waited out. Peer[%s]",
                 peer.c_str());
    Refuse(fd);
    return;
  }
  if (!TakeAgentPasswordLine(msg, pw) && (!has932 || pw932 == pw || !TakeAgentPasswordLine(msg, pw932))) {
    Log().Printf("Message Refused : wrong or missing agent password. Peer[%s]", peer.c_str());
    link.WrongPassword();
    wire::RefuseWith(fd, wire::kReasonPassword);
    return;
  }
  const std::string path = Store(msg);
  if (path.empty()) {
    Refuse(fd);
    return;
  }
  Log().Printf("Message Received. Peer[%s] File[%s] Size[%zu]", peer.c_str(), path.c_str(), msg.size());
  ::close(fd);
}

}  // namespace

extern "C" void* NetRecv_Thread(void* param) {
  auto* p = static_cast<NETRECV_PARAM*>(param);
  auto stop = korv::NamedEvent::Create(NETRECV_STOP_EVENT, true, false);
  if (!stop) {
    SetText(p, "Stop Event Open Error");
    Log().Printf("Event Open Error! Code[%d] Event[%s]", errno, NETRECV_STOP_EVENT);
    return reinterpret_cast<void*>(1);
  }
  int port = p && p->portSet ? p->port : 0;
  if (port <= 0 || port > 65535) {
    const std::string dat = KorvServiceNetworkDatPath();
    port = dat.empty() ? kKorvAgentDefaultPort : KorvAgentPort(dat);
  }
  std::string why;
  const int lfd = wire::Listen(port, why);
  if (lfd < 0) {
    if (p) p->error = errno;
    SetText(p, why);
    Log().Put(why);
    return reinterpret_cast<void*>(1);
  }
  SetText(p, "Listening. Port[" + std::to_string(port) + "]");
  if (p) __atomic_store_n(&p->listening, 1, __ATOMIC_RELEASE);
  Log().Printf("Receive Thread Start. Port[%d]", port);
  wire::Door door(kBounds, [](const std::string& line) { Log().Put(line); }, Serve);
  door.SetPublic([port](const std::string&, const std::string& text) {
    if (KorvLogHandle h = LogOpen("Agent", "agent.log")) {
      LogPrintf(h, "830-W : メッセージ受信ポート[%d]の接続を制限しました。%s", port, text.c_str());
      LogClose(h);
    }
  });
  for (;;) {
    // The stop event is looked at between short waits (no inotify instance spent on it).
    pollfd fds[1] = {{lfd, POLLIN, 0}};
    const int n = ::poll(fds, 1, 250);
    door.Reap();
    if (stop->IsSet()) break;
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    door.Accept(lfd);
  }
  ::close(lfd);
  door.Close();
  Log().Printf("Receive Thread End. Port[%d]", port);
  SetText(p, "Stopped");
  return nullptr;
}

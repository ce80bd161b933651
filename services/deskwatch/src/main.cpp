// deskwatch: the desktop agent's receiver and command queue runner.
//
// Receiver: listens on the agent's Setting NetworkPort; takes a request only
// from an address of Setting ServerAddress (comma text; empty: loopback) and
// only with the agent password line, the request's last line (Setting
// AgentPassword, enciphered; none set: every request is refused); then the
// cabinet goes into AttFiles and the request into InBox. Both settings are
// read again for each connection, so what the console's settings window
// stores counts from the next request. A refusal closes with a reset, so the
// sender sees it as not delivered; a refused password (or none set here) is
// said in a reply line ahead of the reset, so the sender can name it; the
// password is never logged. The port is the product's one door
// (netrecv/door.h), with the agent port's bounds: 5 s for the first bytes,
// 30 s for the whole request, 32 connections, 8 per address, the oldest
// unfinished one of the fullest address dropped to let a newcomer in, wrong
// passwords slowed per address.
//
// Command queue: serves deskcmdqueue's pipe; a command whose program its tag
// permits becomes a file of ExeCmd/<FolderName of the tag>; each tag's queue
// runs one command at a time, the folder listed again before each start.
//
// Argument: the console's process id. It ends when that console is gone
// (also after a kill or an ordinary user's log-off, where the console cannot
// set the event), so the port is free for the next console.
// Ends on the terminate event, SIGINT or SIGTERM (started commands go on).
// Log: the agent's DeskConsole log settings in its LogPath, file "deskwatch.log".
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>

#include "korv/front.h"
#include "cmdqueue.h"
#include "deskcmdqueue.h"
#include "deskwatch.h"
#include "desktop/deskworkers.h"
#include "desktop/dtopregdat.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/processwatch.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "desklog.h"
#include "logcore.h"
#include "netrecv/door.h"
#include "netrecv/wire.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
namespace dw = korv::deskwatch;
namespace wire = korv::netrecv;
std::atomic<bool> g_stop{false};
const std::string kAgent = "HKEY_LOCAL_MACHINE\\" + std::string(korv::desktop::kAgentKey);

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char buf[4096];
  va_list a;
  va_start(a, format);
  std::vsnprintf(buf, sizeof buf, format, a);
  va_end(a);
  static std::mutex m;
  std::lock_guard<std::mutex> l(m);
  // The agent's logs live in its LogPath: desklog opens them there.
  KorvLogHandle h = DTP_LogOpen("DeskConsole", "deskwatch.log");
  if (!h) return;
  LogOutPID(h);
  LogOutTID(h);
  LogPrintf(h, "%s", buf);
  DTP_LogClose(h);
}

std::unique_ptr<korv::reg::Key> SettingKey() {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(kAgent + "\\Setting", k) != korv::reg::Status::Ok) return nullptr;
  return k;
}

int LoadPort() {
  uint32_t port = 0;
  auto k = SettingKey();
  if (k && k->GetDword("NetworkPort", port) == korv::reg::Status::Ok && port > 0 && port < 65536)
    return static_cast<int>(port);
  return 39000;
}

std::string LoadServers() {
  std::string servers;
  if (auto k = SettingKey()) k->GetString("ServerAddress", servers);
  return servers;
}

// CP932, as the senders put it on the wire; empty when none is set.
std::string LoadPassword() {
  std::string enc, plain;
  auto k = SettingKey();
  if (!k || k->GetString("AgentPassword", enc) != korv::reg::Status::Ok || enc.empty()) return {};
  if (korv::strcipher::Decode(enc, plain) != 0) {
    Log("AgentPassword does not decipher: every request is refused");
    return {};
  }
  // Compared with the CP932 bytes a sender sends: one CP932 cannot hold
  // exactly matches nothing.
  std::string stored;
  if (!korv::codec::ExactToCp932(plain, stored)) {
    Log("AgentPassword holds a character CP932 cannot hold: every request is refused");
    return {};
  }
  return stored;
}

// ---- receiver ----

// What one sender can hold of the port: the agent port's bounds.
const wire::DoorBounds kBounds{};

void Serve(wire::Door::Link& link, wire::RecvResult got, int err, std::string& msg, const dw::Folders& f) {
  const int fd = link.fd();
  const std::string& peer = link.peer();
  if (got != wire::RecvResult::Ok) {
    Log("%s. Peer[%s]", wire::ReceiveFailure(got, kBounds.recv, err).c_str(), peer.c_str());
    return wire::Refuse(fd);
  }
  const std::string password = LoadPassword();
  if (password.empty()) {
    Log("Request Refused : no agent password set. Peer[%s]", peer.c_str());
    return wire::RefuseWith(fd, "no agent password set on the desktop");
  }
  if (!link.BeforePassword()) {
    Log("Request Refused : dropped for another while its address's wrong passwords were waited out. Peer[%s]",
        peer.c_str());
    return wire::Refuse(fd);
  }
  if (!wire::StripTrailingPasswordLine(msg, password)) {
    Log("Request Refused : wrong or missing agent password. Peer[%s]", peer.c_str());
    link.WrongPassword();
    return wire::RefuseWith(fd, wire::kReasonPassword);
  }
  std::string why, path;
  auto req = dw::ParseRequest(msg, &why);
  if (!req) {
    Log("Request Refused : %s. Peer[%s]", why.c_str(), peer.c_str());
    return wire::Refuse(fd);
  }
  if (!dw::StoreRequest(f, *req, msg, &why, &path)) {
    Log("Request Refused : %s. Peer[%s] RequestFile[%s]", why.c_str(), peer.c_str(), req->requestFile.c_str());
    return wire::Refuse(fd);
  }
  Log("Request Received. Peer[%s] RequestFile[%s] File[%s]", peer.c_str(), req->requestFile.c_str(), path.c_str());
  ::close(fd);
}

// The senders of the text; each name that does not resolve is logged.
std::vector<std::string> Senders(const std::string& servers) {
  std::vector<std::string> unresolved;
  auto allowed = dw::AllowedSenders(servers, &unresolved);
  for (const auto& n : unresolved) Log("ServerAddress Not Resolved. Requests from it are refused. Name[%s]", n.c_str());
  return allowed;
}

void Receiver(int lfd, const std::string& startServers, const dw::Folders& f) {
  // Names are resolved again only when the text changes.
  std::string servers = startServers;
  std::vector<std::string> allowed = Senders(servers);
  wire::Door door(
      kBounds, [](const std::string& line) { Log("%s", line.c_str()); },
      [&f](wire::Door::Link& link, wire::RecvResult got, int err, std::string& msg) { Serve(link, got, err, msg, f); });
  door.SetPublic([](const std::string&, const std::string& text) {
    Log("Receiving Port Bounded : %s", text.c_str());
  });
  // Only the console's servers come in at all.
  door.SetFilter([&](const sockaddr_storage& peer, const std::string& who) {
    if (std::string now = LoadServers(); now != servers) {
      Log("ServerAddress Changed. ServerAddress[%s]", now.c_str());
      servers = std::move(now);
      allowed = Senders(servers);
    }
    if (dw::SenderAllowed(wire::PeerAddress(peer), allowed)) return true;
    Log("Request Refused : sender not allowed. Peer[%s]", who.c_str());
    return false;
  });
  while (!g_stop) {
    pollfd p{lfd, POLLIN, 0};
    const int n = ::poll(&p, 1, 250);
    door.Reap();
    if (n <= 0 || !(p.revents & POLLIN)) continue;
    door.Accept(lfd);
  }
  door.Close();
}

// ---- command queue ----

std::string Shown(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "[" : " [") + a + "]";
  return s;
}

bool WriteDurable(const fs::path& dir, const std::string& name, const std::string& data) {
  const fs::path tmp = dir / (name + ".tmp"), fin = dir / name;
  const int fd = korv::files::Create(tmp, korv::files::Kind::File);
  if (fd < 0) return false;
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::fsync(fd) == 0;
  ::close(fd);
  ok = ok && ::rename(tmp.c_str(), fin.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok;
}

std::string CommandName() {
  static std::atomic<uint64_t> seq{0};
  char name[64];
  std::snprintf(name, sizeof name, "%016llx_%06llu.cmd",
                static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count()),
                static_cast<unsigned long long>(++seq % 1000000));
  return name;
}

void Intake(korv::PipeServer& server, const fs::path& programDir) {
  while (!g_stop) {
    auto c = server.Accept(250);
    if (!c) continue;
    std::vector<std::byte> buf(korv::cmdqueue::kMaxRecord);
    size_t n = 0;
    if (c->Recv(buf, &n, 2000) != korv::PipeStatus::Ok) continue;
    auto cmd = korv::cmdqueue::DecodeRequest(std::string_view(reinterpret_cast<const char*>(buf.data()), n));
    bool queued = false;
    if (!cmd) {
      Log("Command Refused : malformed record");
    } else {
      const std::string folder = korv::desktop::QueueFolder(cmd->tag);
      const std::string prog = folder.empty() ? "" : dw::AllowedCommand(cmd->tag, cmd->argv[0], programDir);
      if (folder.empty()) {
        Log("Command Refused : no queue for the tag. Tag[%s]", cmd->tag.c_str());
      } else if (prog.empty()) {
        Log("Command Refused : program not allowed for the tag. Tag[%s] %s", cmd->tag.c_str(), Shown(cmd->argv).c_str());
      } else {
        cmd->argv[0] = prog;
        korv::files::MakeFolder(folder);
        queued = WriteDurable(folder, CommandName(), korv::cmdqueue::EncodeRequest(*cmd));
        if (queued) Log("Command Queued. Tag[%s] %s", cmd->tag.c_str(), Shown(cmd->argv).c_str());
        else Log("Command Store Error.Code[%d] Tag[%s]", errno, cmd->tag.c_str());
      }
    }
    const std::string a = korv::cmdqueue::EncodeAnswer(queued);
    c->Send(a.data(), a.size(), 2000);
  }
}

// One tag's queue: one command at a time, the folder read again before each.
void Runner(const std::string& tag, const fs::path& programDir) {
  std::unique_ptr<korv::Process> running;
  while (!g_stop) {
    if (running) {
      if (running->IsRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      const auto st = running->Status();
      Log("Command Ended. Tag[%s] Pid[%d] Code[%d]", tag.c_str(), static_cast<int>(running->Pid()),
          st ? st->ShellCode() : -1);
      running.reset();
    }
    const std::string folder = korv::desktop::QueueFolder(tag);
    std::vector<fs::path> files;
    std::error_code ec;
    if (!folder.empty())
      for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".cmd" && e.is_regular_file(ec) && !e.is_symlink(ec)) files.push_back(e.path());
    if (files.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const fs::path f = *std::min_element(files.begin(), files.end());
    std::string bytes;
    {
      std::ifstream in(f, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Taken off the queue before it starts: a crash never runs it twice.
    ::unlink(f.c_str());
    auto cmd = korv::cmdqueue::DecodeRequest(bytes);
    if (!cmd || cmd->tag != tag || dw::AllowedCommand(tag, cmd->argv[0], programDir) != cmd->argv[0]) {
      Log("Command Dropped : unreadable or not allowed. File[%s]", f.c_str());
      continue;
    }
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    o.workingDir = programDir.string();
    korv::SpawnError e;
    running = korv::Process::Spawn(cmd->argv, o, &e);
    if (running) Log("Command Started. Tag[%s] Pid[%d] %s", tag.c_str(), static_cast<int>(running->Pid()), Shown(cmd->argv).c_str());
    else Log("Command Start Error. %s Tag[%s] %s", e.Message().c_str(), tag.c_str(), Shown(cmd->argv).c_str());
  }
  if (running) running->Detach();
}

std::vector<std::string> Tags() {
  std::vector<std::string> out;
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(kAgent + "\\Setting\\ExeCmd", k) == korv::reg::Status::Ok) out = k->SubKeys();
  return out;
}

// Leftovers of a receiver that was killed while unpacking.
void SweepStages(const fs::path& att) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(att, ec))
    if (e.path().filename().string().rfind(".deskwatch-", 0) == 0 && e.is_directory(ec) && !e.is_symlink(ec))
      fs::remove_all(e.path(), ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "deskwatch", .usage = "usage: deskwatch [<console process ID>]\n"
    "The desktop agent's receiver and command queue runner: started by the\n"
    "desktop console with its process ID, runs until that console ends or the\n"
    "terminate event is set.", .noInstallation = 1, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_stop = true; };
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  try {
    korv::desktop::TKorvDtopRegDat().Load();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "deskwatch: %s\n", e.what());
    return 1;
  }
  const std::string msgBox = korv::desktop::TKorvDtopRegDat::GetMsgBoxDir();
  const fs::path programDir = korv::desktop::TKorvDtopRegDat::GetProgramDir();
  if (msgBox.empty()) {
    std::fprintf(stderr, "deskwatch: no message box folder\n");
    return 1;
  }
  const dw::Folders folders{fs::path(msgBox) / "InBox", fs::path(msgBox) / "AttFiles"};
  SweepStages(folders.attFiles);
  auto stop = korv::NamedEvent::Create(dw::kTerminateEvent, true, false);
  // Pinned before the port is taken: a console that ended meanwhile ends us at once.
  std::unique_ptr<korv::ProcessWatch> console;
  bool consoleGone = false;
  if (argc >= 2) {
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(argv[1], &end, 10);
    int err = 0;
    if (errno == 0 && end != argv[1] && *end == '\0' && pid > 0 && pid <= INT_MAX)
      console = korv::ProcessWatch::Open(static_cast<pid_t>(pid), &err);
    else
      err = EINVAL;
    if (!console) {
      // No such console: nobody would end this receiver.
      Log("Console Watch Error.Code[%d] Pid[%s]", err, argv[1]);
      if (err == ESRCH) return 0;
      std::fprintf(stderr, "deskwatch: cannot watch the console %s\n", argv[1]);
      return 1;
    }
  }
  const int port = LoadPort();
  const std::string servers = LoadServers();
  std::string why;
  const int lfd = wire::Listen(port, why);
  if (lfd < 0) {
    Log("Listen Error. %s", why.c_str());
    std::fprintf(stderr, "deskwatch: %s\n", why.c_str());
    return 1;
  }
  korv::PipeError perr;
  auto pipe = korv::PipeServer::Create(KORV_DESKCMDQUEUE_PIPE, korv::cmdqueue::kMaxRecord, &perr);
  if (!pipe) Log("Command Pipe Create Error.Code[%d]", perr.code);
  Log("Start. Port[%d] ServerAddress[%s]", port, servers.c_str());
  std::vector<std::thread> threads;
  threads.emplace_back(Receiver, lfd, std::cref(servers), std::cref(folders));
  if (pipe) {
    threads.emplace_back(Intake, std::ref(*pipe), programDir);
    for (const auto& tag : Tags()) threads.emplace_back(Runner, tag, programDir);
  }
  while (!g_stop) {
    if (stop && stop->IsSet()) g_stop = true;
    if (console && console->HasEnded()) {
      consoleGone = true;
      g_stop = true;
    }
    if (!g_stop) {
      if (console) console->WaitEnded(200);
      else std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  if (consoleGone) Log("Console Ended. Pid[%d]", static_cast<int>(console->Pid()));
  for (auto& t : threads) t.join();
  ::close(lfd);
  Log("End.");
  return 0;
}

#include "korv/test/mtapeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "korv/test/fixture.h"

namespace korv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Whatever can be read (a /proc file of a process that just ended reads as
// an error, which the stream library would throw).
std::string Slurp(const fs::path& p) {
  std::string out;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

void Spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

fs::path MakeTempDir(const char* stem) {
  std::string tmpl = TempTemplate(std::string(stem) + ".XXXXXX");
  char* d = ::mkdtemp(tmpl.data());
  if (d == nullptr) return {};
  ::chmod(d, 0755);
  return d;
}

std::unique_ptr<Process> SpawnQuiet(const std::vector<std::string>& argv, const fs::path& log) {
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::ToFile(log, true);
  o.stderrSpec = StdioSpec::ToFile(log, true);
  return Process::Spawn(argv, o);
}

// True when a UDP socket is bound to address:port in our network namespace.
bool UdpBound(const std::string& address, int port) {
  in_addr a{};
  if (::inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  char want[32];
  std::snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
  std::ifstream in("/proc/net/udp");
  std::string line;
  while (std::getline(in, line))
    if (line.find(want) != std::string::npos) return true;
  return false;
}

}  // namespace

CommandResult RunCapture(const std::vector<std::string>& argv, int timeoutMs, const std::string& stdinText) {
  CommandResult r;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  int in[2] = {-1, -1};
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::FromFd(out[1]);
  o.stderrSpec = StdioSpec::FromFd(out[1]);
  if (!stdinText.empty() && ::pipe2(in, O_CLOEXEC) == 0) o.stdinSpec = StdioSpec::FromFd(in[0]);
  auto p = Process::Spawn(argv, o);
  ::close(out[1]);
  if (in[0] >= 0) ::close(in[0]);
  if (!p) {
    ::close(out[0]);
    if (in[1] >= 0) ::close(in[1]);
    return r;
  }
  std::thread feeder;
  if (in[1] >= 0) {
    feeder = std::thread([&] {
      (void)!::write(in[1], stdinText.data(), stdinText.size());
      ::close(in[1]);
    });
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd pf{out[0], POLLIN, 0};
    if (::poll(&pf, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.output.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (feeder.joinable()) feeder.join();
  auto st = p->Wait(std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()));
  if (!st) {
    p->Terminate(1000, SIGKILL);
    return r;
  }
  r.code = st->ShellCode();
  return r;
}

bool WaitListening(int port, std::chrono::milliseconds timeout, const std::string& address) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

CommandResult Swaks(const std::vector<std::string>& args, int timeoutMs) {
  std::vector<std::string> argv{"swaks"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCapture(argv, timeoutMs);
}

namespace {
// Set once the process has a mount namespace of its own and has bind-mounted
// a resolv.conf there.
bool gPrivateMounts = false, gResolvMounted = false;
}  // namespace

bool EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  gPrivateMounts = true;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

bool EnterPrivateMounts() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  gPrivateMounts = true;
  return true;
}

bool UseResolvConf(const fs::path& file) {
  // the file an earlier test of the process mounted (and removed since) is
  // taken off first: only our own mount, only in our own namespace
  if (gPrivateMounts && gResolvMounted) ::umount2("/etc/resolv.conf", MNT_DETACH);
  const bool ok = ::mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  gResolvMounted = gResolvMounted || (ok && gPrivateMounts);
  return ok;
}

// ---- Postfix --------------------------------------------------------------------

PostfixInstance::PostfixInstance(fs::path base, Options options) : base_(std::move(base)), o_(std::move(options)) {
  if (base_.empty()) base_ = MakeTempDir("korvpfx");
}

PostfixInstance::~PostfixInstance() {
  Stop();
  std::error_code ec;
  fs::remove_all(base_, ec);
}

bool PostfixInstance::Start() {
  const fs::path b = base_;
  std::error_code ec;
  fs::create_directories(b / "queue", ec);
  fs::create_directories(b / "data", ec);
  fs::create_directories(b / "mail", ec);
  ::chmod(b.c_str(), 0755);
  ::chmod((b / "queue").c_str(), 0755);
  ::chown((b / "data").c_str(), 102, 105);
  struct stat pst {};
  uid_t uid = 102;
  gid_t gid = 105;
  {
    // the postfix account of this machine
    CommandResult id = RunCapture({"id", "-u", "postfix"}, 5000);
    if (id.code == 0) uid = static_cast<uid_t>(std::stoul(id.output));
    CommandResult g = RunCapture({"id", "-g", "postfix"}, 5000);
    if (g.code == 0) gid = static_cast<gid_t>(std::stoul(g.output));
  }
  (void)pst;
  ::chown((b / "data").c_str(), uid, gid);
  ::chown((b / "mail").c_str(), uid, gid);
  std::ostringstream m;
  m << "compatibility_level = 3.6\n"
    << "queue_directory = " << (b / "queue").string() << "\n"
    << "data_directory = " << (b / "data").string() << "\n"
    << "mail_owner = postfix\nsetgid_group = postdrop\n"
    << "myhostname = postfix.test\nmydomain = test\nmyorigin = $myhostname\nmydestination =\n"
    // (the SMTP service binds its own address in master.cf; other 127.x
    // addresses are no interface of their own)
    << "inet_interfaces = all\ninet_protocols = ipv4\n"
    << "mynetworks = 127.0.0.0/8\n"
    << "maillog_file = " << (b / "maillog").string() << "\n"
    << "maillog_file_prefixes = " << b.string() << "\n"
    << "syslog_name = korvpfx-" << b.filename().string() << "\n"
    << "alias_maps =\nalias_database =\nbiff = no\nsmtputf8_enable = no\n"
    << "minimal_backoff_time = 1s\nmaximal_backoff_time = 2s\nqueue_run_delay = 1s\n"
    << "smtp_dns_support_level = disabled\nsmtp_connect_timeout = 5s\n"
    << "smtpd_banner = $myhostname ESMTP\n";
  if (!o_.relayHost.empty()) m << "relayhost = " << o_.relayHost << "\n";
  if (o_.deferAll) m << "defer_transports = smtp relay virtual\n";
  if (!o_.mailDomain.empty()) {
    m << "virtual_mailbox_domains = " << o_.mailDomain << "\n"
      << "virtual_mailbox_base = " << (b / "mail").string() << "\n"
      << "virtual_mailbox_maps = static:box/\n"
      << "virtual_uid_maps = static:" << uid << "\nvirtual_gid_maps = static:" << gid << "\n"
      << "virtual_minimum_uid = 1\n";
  }
  std::ostringstream refuse;
  for (const auto& r : o_.refuse) refuse << r << " 550 5.1.1 User unknown\n";
  Spit(b / "refuse", refuse.str());
  m << "smtpd_recipient_restrictions = check_recipient_access texthash:" << (b / "refuse").string()
    << ", permit_mynetworks, reject_unauth_destination\n";
  for (const auto& [k, v] : o_.extra) m << k << " = " << v << "\n";
  Spit(b / "main.cf", m.str());
  std::ostringstream ms;
  if (o_.smtpdPort != 0) ms << o_.listenAddress << ":" << o_.smtpdPort << " inet n - n - - smtpd\n";
  ms << "pickup unix n - n 60 1 pickup\ncleanup unix n - n - 0 cleanup\nqmgr unix n - n 300 1 qmgr\n"
        "rewrite unix - - n - - trivial-rewrite\nbounce unix - - n - 0 bounce\ndefer unix - - n - 0 bounce\n"
        "trace unix - - n - 0 bounce\nverify unix - - n - 1 verify\nflush unix n - n 1000? 0 flush\n"
        "proxymap unix - - n - - proxymap\nproxywrite unix - - n - 1 proxymap\nsmtp unix - - n - - smtp\n"
        "relay unix - - n - - smtp\nshowq unix n - n - - showq\nerror unix - - n - - error\n"
        "retry unix - - n - - error\ndiscard unix - - n - - discard\nlocal unix - n n - - local\n"
        "virtual unix - n n - - virtual\nlmtp unix - - n - - lmtp\nanvil unix - - n - 1 anvil\n"
        "scache unix - - n - 1 scache\npostlog unix-dgram n - n - 1 postlogd\n";
  Spit(b / "master.cf", ms.str());
  CommandResult r = RunCapture({"postfix", "-c", b.string(), "start"}, 60000);
  running_ = r.code == 0;
  if (!running_) {
    std::fprintf(stderr, "postfix start failed (%d): %s\n%s\n", r.code, r.output.c_str(), MailLog().c_str());
    return false;
  }
  if (o_.smtpdPort != 0 && !WaitListening(o_.smtpdPort, 15s, o_.listenAddress)) return false;
  return true;
}

void PostfixInstance::Stop() {
  if (!running_) return;
  running_ = false;
  std::string pid = Slurp(base_ / "queue" / "pid" / "master.pid");
  RunCapture({"postfix", "-c", base_.string(), "stop"}, 30000);
  pid_t p = static_cast<pid_t>(std::atoi(pid.c_str()));
  for (int i = 0; p > 0 && i < 100 && ::kill(p, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
  if (p > 0 && ::kill(p, 0) == 0) ::kill(p, SIGKILL);
}

std::vector<fs::path> PostfixInstance::Delivered() const {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(base_ / "mail" / "box" / "new", ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string PostfixInstance::MailLog() const { return Slurp(base_ / "maillog"); }

int PostfixInstance::QueueCount() const {
  CommandResult r = RunCapture({"postqueue", "-c", base_.string(), "-j"}, 30000);
  if (r.code != 0) return -1;
  return static_cast<int>(std::count(r.output.begin(), r.output.end(), '\n'));
}

void PostfixInstance::FlushQueue() const { RunCapture({"postqueue", "-c", base_.string(), "-f"}, 30000); }

bool PostfixInstance::Set(const std::string& key, const std::string& value) const {
  return RunCapture({"postconf", "-c", base_.string(), "-e", key + "=" + value}, 30000).code == 0 &&
         RunCapture({"postfix", "-c", base_.string(), "reload"}, 30000).code == 0;
}

// ---- smtp-sink --------------------------------------------------------------------

PostfixSmtpSink::PostfixSmtpSink(int port, int backlog, const std::string& address) {
  // as root it must be told whom to run as
  proc_ = SpawnQuiet({"smtp-sink", "-u", "postfix", address + ":" + std::to_string(port), std::to_string(backlog)},
                     "/dev/null");
  if (proc_ && !WaitListening(port, 15s, address)) proc_.reset();
}

PostfixSmtpSink::~PostfixSmtpSink() {
  if (proc_) proc_->Terminate(3000, SIGTERM);
}

// ---- NSD --------------------------------------------------------------------------------

Nsd::Nsd(fs::path base, std::string address, std::map<std::string, std::string> zones, bool minimal)
    : base_(std::move(base)) {
  std::error_code ec;
  fs::create_directories(base_, ec);
  std::ostringstream c;
  c << "server:\n  ip-address: " << address << "\n  port: 53\n  username: \"\"\n  chroot: \"\"\n"
    << "  zonesdir: \"" << base_.string() << "\"\n  database: \"\"\n"
    << "  pidfile: \"" << (base_ / "nsd.pid").string() << "\"\n"
    << "  logfile: \"" << (base_ / "nsd.log").string() << "\"\n"
    << "  xfrdfile: \"" << (base_ / "xfrd.state").string() << "\"\n"
    << "  zonelistfile: \"" << (base_ / "zone.list").string() << "\"\n"
    << "  xfrdir: \"" << base_.string() << "\"\n"
    << "  server-count: 1\n  verbosity: 2\n  hide-version: yes\n  do-ip6: no\n"
    << (minimal ? "  minimal-responses: yes\n" : "")
    << "remote-control:\n  control-enable: no\n";
  int n = 0;
  for (const auto& [name, text] : zones) {
    const std::string file = "zone" + std::to_string(n++) + ".zone";
    Spit(base_ / file, text);
    c << "zone:\n  name: \"" << name << "\"\n  zonefile: \"" << file << "\"\n";
  }
  Spit(base_ / "nsd.conf", c.str());
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  proc_ = SpawnQuiet({"nsd", "-d", "-c", (base_ / "nsd.conf").string()}, base_ / "nsd.out");
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (proc_ && !UdpBound(address, 53)) {
    if (!proc_->IsRunning() || std::chrono::steady_clock::now() > end) {
      std::fprintf(stderr, "nsd did not start: %s %s\n", Slurp(base_ / "nsd.out").c_str(), Log().c_str());
      proc_.reset();
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
}

namespace {

// The processes a process has started (their parent is pid).
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = Slurp(it->path() / "stat");
    const size_t close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == pid)
      out.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
  }
  return out;
}

}  // namespace

Nsd::~Nsd() {
  try {
    Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nsd stop: %s\n", e.what());
  }
}

void Nsd::Stop() {
  if (!proc_) return;
  // NSD's main process may end before its server processes: they come to
  // the test (their sub-reaper), which collects them by pid.
  const std::vector<pid_t> servers = ChildrenOf(proc_->Pid());
  proc_->Kill(SIGTERM);
  if (!proc_->Wait(5000)) proc_->Terminate(1000, SIGKILL);
  for (pid_t p : servers) {
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(p, nullptr, WNOHANG) != 0) break;
      std::this_thread::sleep_for(20ms);
    }
  }
}

std::string Nsd::Log() const { return Slurp(base_ / "nsd.log"); }

// ---- the names of a private network ----------------------------------------------------------

PrivateNames::PrivateNames(fs::path base, const std::string& records, std::string address)
    : base_(std::move(base)), address_(std::move(address)) {
  std::error_code ec;
  fs::create_directories(base_, ec);
  Spit(base_ / "resolv.conf", "nameserver " + address_ + "\noptions timeout:1 attempts:1\n");
  if (UseResolvConf(base_ / "resolv.conf")) Serve(records);
}

bool PrivateNames::Serve(const std::string& records) {
  nsd_.reset();
  nsd_ = std::make_unique<Nsd>(base_ / ("nsd" + std::to_string(generation_++)), address_,
                               std::map<std::string, std::string>{
                                   {"korvane.test.", "$TTL 1\n@ IN SOA ns.korvane.test. host.korvane.test. 1 3600 600 86400 1\n"
                                                     "@ IN NS ns.korvane.test.\nns IN A " + address_ + "\n" + records}});
  return nsd_->Running();
}

// ---- fake name server -----------------------------------------------------------------------

FakeDns::FakeDns(fs::path base, std::string address, std::vector<std::string> args) : base_(std::move(base)) {
  std::error_code ec;
  fs::create_directories(base_, ec);
  const fs::path ready = base_ / "ready";
  std::vector<std::string> argv{Python(), KORV_MTAPEERS_SCRIPTS "/fakedns.py", address, ready.string(),
                                (base_ / "questions").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  proc_ = SpawnQuiet(argv, base_ / "fakedns.out");
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (proc_ && !fs::exists(ready)) {
    if (!proc_->IsRunning() || std::chrono::steady_clock::now() > end) {
      std::fprintf(stderr, "fakedns did not start: %s\n", Slurp(base_ / "fakedns.out").c_str());
      proc_.reset();
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
}

FakeDns::~FakeDns() {
  if (proc_) proc_->Terminate(3000, SIGTERM);
}

std::string FakeDns::Questions() const { return Slurp(base_ / "questions"); }

}  // namespace korv::test

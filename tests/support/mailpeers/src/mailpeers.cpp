/*
 * Starts real mail and web servers as child processes for tests, each in its own folder, and reads
 * back what they stored and logged. Each factory writes the configuration or script arguments the
 * peer needs, picks a port or takes a given one, starts the peer and returns it only once its
 * readiness check passes; otherwise it returns nullptr. Certificates come from one throwaway CA,
 * which must be created before a TLS peer asks it for one. The peers leave their results in their
 * folders, so the reading methods poll files instead of talking to the process. Destroying a peer
 * stops it, and this also cleans up when a factory gives up halfway.
 */
#include "korv/test/mailpeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "korv/profile.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

namespace korv::test {

namespace {

// Runs a command to its end and returns true only if it exits by itself with code 0 within the
// time limit. The streams go to a temporary file, not a pipe, so a chatty child cannot block on a
// full one. With `output` set it gets stdout and stderr together, and it is filled on failure too,
// which is what the start functions print.
bool Run(const std::vector<std::string>& argv, std::string* output = nullptr, uint32_t timeoutMs = 60000) {
  SpawnOptions o;
  // Process id and clock tick together keep the names of parallel tests and successive calls
  // apart.
  fs::path out = fs::temp_directory_path() / ("korvpeer-run-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  o.stdoutSpec = StdioSpec::ToFile(out);
  o.stderrSpec = output ? StdioSpec::ToFile(out, true) : StdioSpec::Null();
  auto p = Process::Spawn(argv, o);
  if (!p) return false;
  auto st = p->Wait(timeoutMs);
  // On a timeout `st` stays empty, so the return below is false whatever the killed child leaves
  // behind.
  if (!st) p->Terminate(1000, SIGKILL);
  if (output) *output = ReadFileBytes(out);
  std::error_code ec;
  fs::remove(out, ec);
  return st && st->Exited() && st->code == 0;
}

void Write(const fs::path& p, const std::string& text) { WriteFileBytes(p, text); }

// Tells whether something accepts TCP connections on 127.0.0.1. The probe is a real connection
// closed at once, so a peer may see a client that says nothing.
bool PortOpen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Lets other accounts enter the folder: the servers do part of their work under accounts other
// than the one running the test.
void OpenUp(const fs::path& dir) {
  ::chmod(dir.c_str(), 0755);
}

// A port found free can be taken by another test's connection before a peer
// binds it. `start` starts the peer on the port it is given; a start whose
// port was taken ("already in use" in what the peer said) is tried again on
// another, and a failed one prints what the peer said.
enum class Started { Up, Failed };
// `start` may be called up to four times, so it must rewrite everything that depends on the port.
// A failure on attempts 1 to 3 is repeated only if the text names a taken port; the fourth
// failure, or one for another reason, ends in false.
bool StartOnFreePort(const char* peer, const std::function<Started(int port, std::string* said)>& start) {
  for (int attempt = 1;; ++attempt) {
    std::string said;
    if (start(FreePort(), &said) == Started::Up) return true;
    std::string lower = said;
    // The servers write the message with different capitals, so it is compared in lower case. The
    // unsigned char matters: tolower is undefined for negative values, which bytes above 127 would
    // be as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (attempt < 4 && lower.find("already in use") != std::string::npos) {
      std::fprintf(stderr, "%s: a port was taken before it bound it; again on another\n", peer);
      continue;
    }
    std::fprintf(stderr, "%s: did not start:\n%s\n", peer, said.c_str());
    return false;
  }
}

// Waits for a started peer's ready sign, or for its end.
bool WaitUp(Process& proc, const std::function<bool()>& ready, std::chrono::seconds bound) {
  // The wait also ends when the process dies, so `ready` is asked once more to tell the two cases
  // apart. A peer that fails at once is thus noticed without waiting out the whole bound.
  return WaitFor([&] { return ready() || !proc.IsRunning(); }, bound) && ready();
}

}  // namespace

std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool UseSmtpSink(const fs::path& install, int port) {
  const std::string net = (install / "lib/Network/network.dat").string();
  std::error_code ec;
  fs::create_directories(fs::path(net).parent_path(), ec);
  const std::tuple<const char*, const char*, std::string> values[] = {
      {"MailServer", "Use", "1"},
      {"MailServer", "MServCount", "1"},
      {"MServEntry_0", "SMTPServer", "127.0.0.1"},
      {"MServEntry_0", "SMTPPort", std::to_string(port)},
      {"MServEntry_0", "From", "Korvane"},
      {"MServEntry_0", "Address", "korvane@example.test"},
      {"MServEntry_0", "SMTPProtocol", "1"}};
  for (const auto& [section, key, value] : values)
    if (!korv::profile::WriteString(net, section, key, value)) return false;
  return true;
}

// Makes a self-signed P-256 CA valid for two days. It also sets the three paths that Issue reads,
// so it has to run first. `-nodes` leaves the key without a passphrase, for which openssl would
// otherwise stop and ask.
bool TestCa::Create(const fs::path& d) {
  dir = d;
  fs::create_directories(dir);
  caCert = dir / "ca.crt";
  caKey = dir / "ca.key";
  return Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", caKey.string(), "-out", caCert.string(), "-days", "2", "-subj", "/CN=Korvane Test CA",
              "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

bool TestCa::Issue(const std::string& stem, const std::string& san, fs::path* cert, fs::path* key) {
  *cert = dir / (stem + ".crt");
  *key = dir / (stem + ".key");
  const fs::path csr = dir / (stem + ".csr"), ext = dir / (stem + ".ext");
  // `x509 -req` does not take extensions over from the request by default, so the names and usage
  // are handed to it in a file at signing time.
  Write(ext, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  bool ok = Run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", key->string(), "-out", csr.string(), "-subj", "/CN=" + stem}) &&
            Run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", caCert.string(), "-CAkey", caKey.string(),
                 "-CAcreateserial", "-out", cert->string(), "-days", "2", "-extfile", ext.string()});
  ::chmod(key->c_str(), 0644);
  return ok;
}

// ---- dovecot -----------------------------------------------------------------------

std::unique_ptr<DovecotPeer> DovecotPeer::Start(const fs::path& dir, const TestCa& ca, const Options& o) {
  // Prepares the users' mailboxes and the password file once, then writes the configuration anew
  // for each port attempt. When a nullptr is returned further down, the destructor of `p` stops
  // whatever part had started.
  auto p = std::unique_ptr<DovecotPeer>(new DovecotPeer);
  p->dir_ = dir;
  for (const char* sub : {"run", "state", "home"}) fs::create_directories(dir / sub);
  OpenUp(dir);
  OpenUp(dir / "home");
  fs::path cert, key;
  // The folder name is part of the stem, so peers that share one CA but live in differently named
  // folders do not overwrite each other's certificate. The cast is there because Issue is not
  // const; it writes files but changes no member of the CA.
  if (o.tls && !const_cast<TestCa&>(ca).Issue("pop3-" + dir.filename().string(), o.san, &cert, &key)) return nullptr;
  std::string passwd;
  struct passwd* nobody = ::getpwnam("nobody");
  // These ids own the mailboxes below and also go into the userdb section of the configuration.
  // The two must agree, or dovecot would open mail as a user who does not own it.
  const unsigned uid = nobody ? nobody->pw_uid : 65534, gid = nobody ? nobody->pw_gid : 65534;
  for (const auto& [user, pass] : o.users) {
    // User "ann" with password "x" becomes the line "ann:{PLAIN}x". The password is kept in the
    // clear because CRAM-MD5 and APOP compute a digest over it and could not work from an ordinary
    // hash.
    passwd += user + ":{PLAIN}" + pass + "\n";
    fs::create_directories(dir / "home" / user / "Maildir" / "new");
    fs::create_directories(dir / "home" / user / "Maildir" / "cur");
    fs::create_directories(dir / "home" / user / "Maildir" / "tmp");
    // The iterator does not yield the folder it starts from, so the user's home itself gets its
    // owner separately afterwards.
    for (const auto& e : fs::recursive_directory_iterator(dir / "home" / user)) ::chown(e.path().c_str(), uid, gid);
    ::chown((dir / "home" / user).c_str(), uid, gid);
  }
  Write(dir / "passwd", passwd);
  const bool started = StartOnFreePort("dovecot peer", [&](int port, std::string* said) {
    // This runs again for each attempt, so ports and configuration file always belong together.
    p->port_ = port;
    // Zero means "not in use" in the checks further down, and it makes both loops draw a fresh
    // port on each attempt. A port of 0 in the configuration also turns the pop3s listener off
    // when it was not asked for.
    p->lmtp_ = p->sport_ = 0;
    while (o.lmtp && (p->lmtp_ == 0 || p->lmtp_ == p->port_)) p->lmtp_ = FreePort();
    const std::string d = dir.string();
    std::ostringstream c;
    c << "base_dir = " << d << "/run\nstate_dir = " << d << "/state\nlog_path = " << d << "/dovecot.log\n"
      << "protocols = pop3" << (o.lmtp ? " lmtp" : "") << "\nlisten = 127.0.0.1\n";
    if (o.tls) c << "ssl = yes\nssl_cert = <" << cert.string() << "\nssl_key = <" << key.string() << "\n";
    else c << "ssl = no\n";
    // Released ports can come back at once: keep the listeners apart.
    while (o.pop3s && (p->sport_ == 0 || p->sport_ == p->port_ || p->sport_ == p->lmtp_)) p->sport_ = FreePort();
    std::string mechs = "plain login cram-md5";
    if (o.apop) mechs += " apop";
    if (!o.oauth2IntrospectionUrl.empty()) {
      // Bearer tokens are checked by posting them to the given URL. The answer must carry "active"
      // with the value true, and its "username" field decides whose mailbox is opened.
      mechs += " xoauth2 oauthbearer";
      Write(dir / "oauth2.conf",
            "introspection_mode = post\nintrospection_url = " + o.oauth2IntrospectionUrl +
                "\nusername_attribute = username\nactive_attribute = active\nactive_value = true\n");
    }
    // Tests log in wrongly on purpose: no delay of failed logins, no penalty that grows with them.
    c << "disable_plaintext_auth = no\nauth_failure_delay = 0\nauth_mechanisms = " << mechs << "\n";
    if (!o.oauth2IntrospectionUrl.empty())
      c << "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " << d << "/oauth2.conf\n}\n";
    // The static userdb gives all users the same ids and a home named after the login. For LMTP,
    // which has no login, allow_all_users skips the check that the recipient exists. The auth
    // socket has mode 0666 so that another server, such as the postfix peer running under its own
    // account, can check passwords through it. The empty chroot settings keep those services
    // outside a chroot.
    c << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << d << "/passwd\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid << " home=" << d << "/home/%u"
      << (o.lmtp ? " allow_all_users=yes" : "") << "\n}\n"
      << "mail_location = maildir:~/Maildir\n"
      << "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = " << p->port_
      << "\n  }\n  inet_listener pop3s {\n    port = " << p->sport_ << "\n    ssl = yes\n  }\n}\n"
      << "service auth {\n  unix_listener " << d << "/auth {\n    mode = 0666\n  }\n}\n"
      << "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    if (o.lmtp)
      c << "service lmtp {\n  inet_listener lmtp {\n    address = 127.0.0.1\n    port = " << p->lmtp_ << "\n  }\n}\n";
    Write(dir / "dovecot.conf", c.str());
    // dovecot puts itself in the background, so exit code 0 means the master has started, not that
    // clients can already log in; the wait after this block covers that. On failure the log is
    // added to what the command printed, as the message about a taken port may be in either.
    if (Run({"/usr/sbin/dovecot", "-c", (dir / "dovecot.conf").string()}, said)) return Started::Up;
    *said += ReadFileBytes(dir / "dovecot.log");
    return Started::Failed;
  });
  if (!started) return nullptr;
  // Only the listeners that were asked for are probed. The auth socket is waited for as well,
  // because a postfix peer started next would depend on it.
  if (!WaitFor([&] {
        return PortOpen(p->port_) && (!p->sport_ || PortOpen(p->sport_)) && fs::exists(dir / "auth") &&
               (!o.lmtp || PortOpen(p->lmtp_));
      },
               std::chrono::seconds(15))) {
    std::fprintf(stderr, "dovecot peer: not listening after 15 s:\n%s\n", ReadFileBytes(dir / "dovecot.log").c_str());
    return nullptr;
  }
  return p;
}

// Asks for an orderly stop, waits for the pid file to go, then looks through /proc for processes
// still running with this configuration. If the folder is already gone, so is the pid file, and
// the wait ends at once.
DovecotPeer::~DovecotPeer() {
  Run({"/usr/bin/doveadm", "-c", (dir_ / "dovecot.conf").string(), "stop"}, nullptr, 20000);
  WaitFor([&] { return !fs::exists(dir_ / "run" / "master.pid"); }, std::chrono::seconds(10));
  // doveadm cannot stop it once the test removed the folder first: end the
  // master started with this configuration, or it outlives the test.
  const std::string conf = std::string("-c") + '\0' + (dir_ / "dovecot.conf").string() + '\0';
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // /proc also holds entries such as "self" and "meminfo"; only names made of digits are
    // processes, and only those can go through stol below.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while its line is read (ESRCH): a stream would throw
    // out of this destructor, so read it plainly.
    std::string args;
    const int fd = ::open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) args.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // Arguments in cmdline are separated by NUL bytes, so the search text is "-c", NUL, the path,
    // NUL. The closing NUL keeps a path ending in "dovecot.conf" from matching a longer one such
    // as "dovecot.conf2".
    if (args.find(conf) != std::string::npos) ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
  }
}

// Delivers in the Maildir way: the message is written in tmp and then renamed into new. The rename
// is atomic, so the server never lists a half-written mail. The sequence number keeps names apart
// within one second: the third delivery by process 412 ends in ".M3P412.korvtest".
bool DovecotPeer::Deliver(const std::string& user, const std::string& message) {
  const fs::path md = dir_ / "home" / user / "Maildir";
  const std::string name = std::to_string(::time(nullptr)) + ".M" + std::to_string(++seq_) + "P" +
                           std::to_string(::getpid()) + ".korvtest";
  WriteFileBytes(md / "tmp" / name, message);
  // The owner is taken from the user's home, which Start gave to the mail account. Without it
  // dovecot might be unable to read the mail or move it to cur. This has to happen before the
  // rename makes the mail visible.
  struct stat st {};
  ::stat((dir_ / "home" / user).c_str(), &st);
  ::chown((md / "tmp" / name).c_str(), st.st_uid, st.st_gid);
  std::error_code ec;
  fs::rename(md / "tmp" / name, md / "new" / name, ec);
  return !ec;
}

// Moves an existing file into the mailbox without reading it, which suits very large mails. On
// success the source is gone. The file must be on the same file system as the mailbox, since a
// rename cannot cross to another one and would give false.
bool DovecotPeer::DeliverFile(const std::string& user, const fs::path& file) {
  const fs::path md = dir_ / "home" / user / "Maildir";
  const std::string name = std::to_string(::time(nullptr)) + ".M" + std::to_string(++seq_) + "P" +
                           std::to_string(::getpid()) + ".korvtest";
  struct stat st {};
  ::stat((dir_ / "home" / user).c_str(), &st);
  // Only root can give a file to another account. For anyone else the failure is expected and
  // passed over; for root it is a real error.
  if (::chown(file.c_str(), st.st_uid, st.st_gid) != 0 && ::geteuid() == 0) return false;
  std::error_code ec;
  fs::rename(file, md / "new" / name, ec);
  return !ec;
}

// Counts the mails in new and cur together, so one that a client has already seen still counts.
// Files still in tmp do not. A user without a mailbox makes the iterator throw.
size_t DovecotPeer::Count(const std::string& user) const {
  size_t n = 0;
  for (const char* sub : {"new", "cur"})
    for (const auto& e : fs::directory_iterator(dir_ / "home" / user / "Maildir" / sub)) n += e.is_regular_file();
  return n;
}

std::string DovecotPeer::Log() const { return ReadFileBytes(dir_ / "dovecot.log"); }

// Success is judged by the effect, not by doveadm's exit code: the pid file must be gone and the
// POP3 port closed. Configuration, ports and mail stay as they are for Restart.
bool DovecotPeer::Stop() {
  Run({"/usr/bin/doveadm", "-c", (dir_ / "dovecot.conf").string(), "stop"}, nullptr, 20000);
  return WaitFor([&] { return !fs::exists(dir_ / "run" / "master.pid") && !PortOpen(port_); },
                 std::chrono::seconds(15));
}

// Starts again from the same configuration file, so clients find the same ports and mailboxes. The
// old master must have ended first, or its ports are still taken.
bool DovecotPeer::Restart() {
  if (!Run({"/usr/sbin/dovecot", "-c", (dir_ / "dovecot.conf").string()})) return false;
  return WaitFor([&] { return PortOpen(port_) && (!sport_ || PortOpen(sport_)); }, std::chrono::seconds(15));
}

// ---- aiosmtpd sink --------------------------------------------------------------------

std::unique_ptr<SmtpSink> SmtpSink::Start(const fs::path& dir, const std::vector<std::string>& refuse,
                                          const std::string& host) {
  std::vector<std::string> args = refuse;
  if (host != "127.0.0.1") args.push_back("--host=" + host);
  return Launch(dir, args, host);
}

std::unique_ptr<SmtpSink> SmtpSink::StartOnPort(const fs::path& dir, int port, const std::vector<std::string>& args,
                                               const std::string& host) {
  std::vector<std::string> all = args;
  if (host != "127.0.0.1") all.push_back("--host=" + host);
  return Launch(dir, all, host, port);
}

std::unique_ptr<SmtpSink> SmtpSink::StartTls(const fs::path& dir, const fs::path& cert, const fs::path& key) {
  return Launch(dir, {"--tls-cert=" + cert.string(), "--tls-key=" + key.string()}, "127.0.0.1");
}

std::unique_ptr<SmtpSink> SmtpSink::StartStarttls(const fs::path& dir, const fs::path& cert, const fs::path& key) {
  // Takes the same certificate pair as StartTls; the added "--starttls" is the only difference
  // between the two.
  return Launch(dir, {"--tls-cert=" + cert.string(), "--tls-key=" + key.string(), "--starttls"}, "127.0.0.1");
}

// All ways of starting a sink end here. A `port` above 0 is used as given; otherwise free ports
// are tried.
std::unique_ptr<SmtpSink> SmtpSink::Launch(const fs::path& dir, std::vector<std::string> args,
                                           const std::string& host, int port) {
  auto s = std::unique_ptr<SmtpSink>(new SmtpSink);
  s->dir_ = dir;
  fs::create_directories(dir);
  // One start attempt, shared by the fixed-port and the free-port path. It sets port_ each time,
  // so the peer ends up with the port that worked.
  auto start = [&](int on, std::string* said) {
    s->port_ = on;
    SpawnOptions o;
    o.stdoutSpec = StdioSpec::ToFile(dir / "sink.log");
    o.stderrSpec = StdioSpec::ToFile(dir / "sink.log", true);
    std::vector<std::string> argv{Python(), std::string(KORV_MAILPEERS_DIR) + "/smtp_sink.py", dir.string(),
                                  std::to_string(s->port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    s->proc_ = Process::Spawn(argv, o);
    // `said` stays empty here, so a script that could not be spawned is not tried again on another
    // port.
    if (!s->proc_) return Started::Failed;
    // (the ready file is written once the sink listens, on whichever address)
    if (WaitUp(*s->proc_, [&] { return fs::exists(dir / "ready") && (host != "127.0.0.1" || PortOpen(s->port_)); },
               std::chrono::seconds(20)))
      return Started::Up;
    // Ends a sink that is merely slow before its log is read, so the text is complete and the
    // process does not linger into the next attempt.
    s->proc_->Terminate(2000, SIGTERM);
    *said = ReadFileBytes(dir / "sink.log");
    return Started::Failed;
  };
  // With a port of the caller's choosing there is one attempt only: moving to another would leave
  // the caller's clients talking to the wrong place.
  if (port > 0) {
    std::string said;
    if (start(port, &said) == Started::Up) return s;
    std::fprintf(stderr, "smtp sink: did not start on port %d:\n%s\n", port, said.c_str());
    return nullptr;
  }
  if (!StartOnFreePort("smtp sink", start)) return nullptr;
  return s;
}

SmtpSink::~SmtpSink() {
  // proc_ is null if the spawn failed.
  if (proc_) proc_->Terminate(2000, SIGTERM);
}

// Waits until at least `n` mails are there, then returns all that were found. After a timeout that
// may be fewer than `n`, so the caller has to check the size.
std::vector<fs::path> SmtpSink::Messages(size_t n, int timeoutMs) const {
  std::vector<fs::path> out;
  // Runs many times, so it starts from an empty list on each pass. With the error code, a folder
  // that does not exist yet counts as empty instead of throwing.
  auto scan = [&] {
    out.clear();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folder(), ec))
      if (e.path().extension() == ".eml") out.push_back(e.path());
    // A directory is listed in no fixed order; sorting makes the result repeatable. The order is
    // that of text, in which "10.eml" comes before "9.eml".
    std::sort(out.begin(), out.end());
    return out.size() >= n;
  };
  WaitFor(scan, std::chrono::milliseconds(timeoutMs));
  return out;
}

std::unique_ptr<UnrulyMailServer> UnrulyMailServer::Start(const fs::path& dir, bool pop3, const std::string& host) {
  auto s = std::unique_ptr<UnrulyMailServer>(new UnrulyMailServer);
  s->dir_ = dir;
  // Also creates the server's own folder. Deliver later writes into "box", so it has to exist from
  // the start.
  fs::create_directories(dir / "box");
  const bool up = StartOnFreePort("unruly mail server", [&](int on, std::string* said) {
    s->port_ = on;
    // A ready file left by an earlier attempt or run would make the new process look ready before
    // it is.
    fs::remove(dir / "ready");
    SpawnOptions o;
    o.stdoutSpec = StdioSpec::ToFile(dir / "unruly.log");
    o.stderrSpec = StdioSpec::ToFile(dir / "unruly.log", true);
    s->proc_ = Process::Spawn({Python(), std::string(KORV_MAILPEERS_DIR) + "/unruly_mail.py", dir.string(),
                               std::to_string(on), pop3 ? "pop3" : "smtp", host},
                              o);
    if (!s->proc_) return Started::Failed;
    // PortOpen knows only 127.0.0.1. For another address the ready file has to be enough.
    if (WaitUp(*s->proc_, [&] { return fs::exists(dir / "ready") && (host != "127.0.0.1" || PortOpen(on)); },
               std::chrono::seconds(20)))
      return Started::Up;
    s->proc_->Terminate(2000, SIGTERM);
    *said = ReadFileBytes(dir / "unruly.log");
    return Started::Failed;
  });
  if (!up) return nullptr;
  return s;
}

UnrulyMailServer::~UnrulyMailServer() {
  if (proc_) proc_->Terminate(2000, SIGTERM);
}

// Replaces the plan in one step: it is written beside the old one and renamed over it, so the
// server reads either the old plan or the new one, never a part.
void UnrulyMailServer::Plan(const std::string& plan) const {
  const fs::path tmp = dir_ / "plan.tmp";
  WriteFileBytes(tmp, plan);
  fs::rename(tmp, dir_ / "plan");
}

std::vector<fs::path> UnrulyMailServer::Stored(size_t n, int timeoutMs) const {
  std::vector<fs::path> out;
  auto scan = [&] {
    out.clear();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "spool", ec))
      if (e.path().extension() == ".eml") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out.size() >= n;
  };
  // Looks once without waiting, so a timeout of 0 simply returns what is stored now.
  if (!scan() && timeoutMs > 0) WaitFor(scan, std::chrono::milliseconds(timeoutMs));
  return out;
}

void UnrulyMailServer::Deliver(const std::string& name, const std::string& mail) const {
  WriteFileBytes(dir_ / "box" / name, mail);
}

int UnrulyMailServer::Connections() const {
  const std::string all = ReadFileBytes(dir_ / "connections");
  // Counts finished lines: text after the last newline is not counted yet.
  return static_cast<int>(std::count(all.begin(), all.end(), '\n'));
}

// Works like Messages, but reads the ".stat" files and turns each into a record. Here too the
// result may hold fewer than `n` entries after a timeout.
std::vector<SmtpSink::Stat> SmtpSink::Stats(size_t n, int timeoutMs) const {
  std::vector<Stat> out;
  auto scan = [&] {
    out.clear();
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folder(), ec))
      if (e.path().extension() == ".stat") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      Stat s;
      int alone = 0;
      // All six values must be there. A file caught half written gives fewer, is left out of this
      // pass and is read again on the next one. "alone" goes through an int because %d cannot
      // write to a bool.
      if (std::sscanf(ReadFileBytes(f).c_str(), "end=%lf reply=%lf data=%lf alone=%d session=%d body=%lf", &s.end,
                      &s.reply, &s.data, &alone, &s.session, &s.body) != 6)
        continue;
      s.alone = alone != 0;
      // The mail belonging to "a/3.stat" is taken to be "a/3.eml"; whether it exists is not
      // checked.
      s.eml = fs::path(f).replace_extension(".eml");
      out.push_back(s);
    }
    return out.size() >= n;
  };
  WaitFor(scan, std::chrono::milliseconds(timeoutMs));
  return out;
}

// atoi gives 0 for text that does not begin with a number, an empty file included.
int SmtpSink::SessionsMax() const { return std::atoi(ReadFileBytes(dir_ / "sessions.max").c_str()); }

// Reads one session's log in the order it was written, without empty lines. Session 2 is read from
// "session-2.log".
std::vector<std::string> SmtpSink::SessionCommands(int session) const {
  std::vector<std::string> out;
  std::istringstream in(ReadFileBytes(dir_ / ("session-" + std::to_string(session) + ".log")));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// ---- postfix ----------------------------------------------------------------------------

std::unique_ptr<PostfixPeer> PostfixPeer::Start(const fs::path& dir, const TestCa& ca, const std::string& saslSocket,
                                                int relayPort, const std::string& transport) {
  // Sets up a postfix instance with its own configuration, queue and data folders, apart from one
  // the system may run. Logins are checked through the dovecot socket `saslSocket`, so that server
  // has to be up before a client logs in. Accepted mail is passed on to `relayPort` on 127.0.0.1.
  auto p = std::unique_ptr<PostfixPeer>(new PostfixPeer);
  p->dir_ = dir;
  for (const char* sub : {"conf", "queue", "data"}) fs::create_directories(dir / sub);
  OpenUp(dir);
  // postfix wants its data folder to belong to the account named as mail_owner below. If there is
  // no such account, the owner is left alone.
  if (struct passwd* pf = ::getpwnam("postfix")) ::chown((dir / "data").c_str(), pf->pw_uid, pf->pw_gid);
  fs::path cert, key;
  if (!const_cast<TestCa&>(ca).Issue("smtp", "IP:127.0.0.1,DNS:localhost", &cert, &key)) return nullptr;
  const std::string d = dir.string();
  std::ostringstream m;
  m << "compatibility_level = 3.6\nqueue_directory = " << d << "/queue\ndata_directory = " << d << "/data\n"
    << "command_directory = /usr/sbin\ndaemon_directory = /usr/lib/postfix/sbin\nmail_owner = postfix\n"
    << "setgid_group = postdrop\ninet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
    << "myhostname = mx.korvane.test\nmydomain = korvane.test\nmydestination =\nmynetworks =\nrelay_domains =\n"
    << "maillog_file_prefixes = " << d << "\nmaillog_file = " << d << "/postfix.log\n"
    << "smtpd_tls_cert_file = " << cert.string() << "\nsmtpd_tls_key_file = " << key.string() << "\n"
    << "smtpd_tls_security_level = may\nsmtpd_tls_auth_only = no\n"
    << "smtpd_sasl_auth_enable = yes\nsmtpd_sasl_type = dovecot\nsmtpd_sasl_path = " << saslSocket << "\n"
    << "smtpd_recipient_restrictions = permit_sasl_authenticated, reject\n"
    << "smtpd_relay_restrictions = permit_sasl_authenticated, reject\n"
    << "default_transport = "
    << (transport == "lmtp" ? "lmtp:inet:127.0.0.1:" : "smtp:[127.0.0.1]:") << relayPort
    << "\nsmtp_tls_security_level = none\n"
    << "smtputf8_enable = no\nbiff = no\nappend_dot_mydomain = no\nalias_maps =\nalias_database =\n";
  Write(dir / "conf" / "main.cf", m.str());
  // postfix's internal services, the same for each attempt; the two network listeners are put
  // before them below. The third column after the type is "n" on each line and keeps the daemons
  // out of a chroot, from which they could not reach paths such as the login socket. postlogd is
  // needed because maillog_file is set.
  std::string services;
  for (const char* line :
       {"pickup unix n - n 60 1 pickup", "cleanup unix n - n - 0 cleanup", "qmgr unix n - n 300 1 qmgr",
        "tlsmgr unix - - n 1000? 1 tlsmgr", "rewrite unix - - n - - trivial-rewrite", "bounce unix - - n - 0 bounce",
        "defer unix - - n - 0 bounce", "trace unix - - n - 0 bounce", "verify unix - - n - 1 verify",
        "flush unix n - n 1000? 0 flush", "proxymap unix - - n - - proxymap", "smtp unix - - n - - smtp",
        "relay unix - - n - - smtp", "lmtp unix - - n - - lmtp", "showq unix n - n - - showq", "error unix - - n - - error",
        "retry unix - - n - - error", "discard unix - - n - - discard", "local unix - n n - - local",
        "anvil unix - - n - 1 anvil", "scache unix - - n - 1 scache", "postlog unix-dgram n - n - 1 postlogd"})
    services += std::string(line) + "\n";
  // A released port may be taken by another test before postfix binds it:
  // a failed start is tried again on other ports.
  for (int attempt = 1;; ++attempt) {
    p->smtp_ = FreePort();
    // The first port is not bound yet, so the second draw could return the same one; it is
    // repeated until they differ.
    do p->smtps_ = FreePort(); while (p->smtps_ == p->smtp_);
    std::ostringstream ms;
    // The first listener starts in the clear and offers STARTTLS; the second, with wrappermode,
    // expects TLS from the first byte.
    ms << "127.0.0.1:" << p->smtp_ << " inet n - n - - smtpd\n"
       << "127.0.0.1:" << p->smtps_ << " inet n - n - - smtpd -o smtpd_tls_wrappermode=yes\n" << services;
    Write(dir / "conf" / "master.cf", ms.str());
    std::string out;
    // Unlike StartOnFreePort, any failure is tried again here, whatever the text says, up to three
    // attempts.
    if (Run({"/usr/sbin/postfix", "-c", (dir / "conf").string(), "start"}, &out)) break;
    std::fprintf(stderr, "postfix start failed: %s\n%s\n", out.c_str(), p->Log().c_str());
    if (attempt == 3) return nullptr;
    // Clears away what a failed start may have left running, which would block the next one on the
    // same queue. After the third failure the destructor does this instead.
    Run({"/usr/sbin/postfix", "-c", (dir / "conf").string(), "stop"}, nullptr, 30000);
  }
  // The start command returns before clients can be sure of a connection, so both ports are
  // probed.
  if (!WaitFor([&] { return PortOpen(p->smtp_) && PortOpen(p->smtps_); }, std::chrono::seconds(20))) return nullptr;
  return p;
}

// The stop command reads its configuration from the folder, so the folder should outlive the peer.
PostfixPeer::~PostfixPeer() { Run({"/usr/sbin/postfix", "-c", (dir_ / "conf").string(), "stop"}, nullptr, 30000); }

std::string PostfixPeer::Log() const { return ReadFileBytes(dir_ / "postfix.log"); }

// Serves one CGI program at `urlPath`. The copy keeps the program's permissions, so it must be
// executable, and the path must end in ".cgi", the only ending the configuration runs. `env` is
// written between quotes without escaping, so its names and values must not contain a double
// quote.
std::unique_ptr<LighttpdPeer> LighttpdPeer::Start(const fs::path& dir, const std::string& urlPath,
                                                  const fs::path& program,
                                                  const std::map<std::string, std::string>& env) {
  auto p = std::unique_ptr<LighttpdPeer>(new LighttpdPeer);
  p->dir_ = dir;
  const fs::path docroot = dir / "htdocs";
  // For "/cgi-bin/a.cgi" this gives htdocs/cgi-bin/a.cgi. Without relative_path the leading slash
  // would make the joined path absolute and drop the docroot.
  const fs::path target = docroot / fs::path(urlPath).relative_path();
  fs::create_directories(target.parent_path());
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  const bool started = StartOnFreePort("lighttpd", [&](int port, std::string* said) {
    p->port_ = port;
    std::ostringstream c;
    c << "server.document-root = \"" << docroot.string() << "\"\n"
      << "server.bind = \"127.0.0.1\"\nserver.port = " << p->port_ << "\n"
      << "server.modules = (\"mod_cgi\", \"mod_setenv\")\n"
      << "server.errorlog = \"" << (dir / "error.log").string() << "\"\n"
      << "server.upload-dirs = (\"" << dir.string() << "\")\n"
      << "cgi.assign = (\".cgi\" => \"\")\n"
      << "setenv.add-environment = (";
    // Puts the comma before each entry but the first: A=1 and B=2 become "A" => "1", "B" => "2".
    bool first = true;
    for (const auto& [k, v] : env) {
      c << (first ? "" : ", ") << "\"" << k << "\" => \"" << v << "\"";
      first = false;
    }
    c << ")\n";
    WriteFileBytes(dir / "lighttpd.conf", c.str());
    SpawnOptions o;
    o.stdoutSpec = StdioSpec::ToFile(dir / "stdout.log");
    o.stderrSpec = StdioSpec::ToFile(dir / "stdout.log", true);
    // `-D` keeps lighttpd in the foreground, so proc_ is the server itself: WaitUp can see it end
    // and Terminate reaches it.
    p->proc_ = Process::Spawn({"/usr/sbin/lighttpd", "-D", "-f", (dir / "lighttpd.conf").string()}, o);
    if (!p->proc_) return Started::Failed;
    if (WaitUp(*p->proc_, [&] { return PortOpen(p->port_); }, std::chrono::seconds(15))) return Started::Up;
    p->proc_->Terminate(2000, SIGTERM);
    *said = ReadFileBytes(dir / "stdout.log") + ReadFileBytes(dir / "error.log");
    return Started::Failed;
  });
  if (!started) return nullptr;
  return p;
}

// Serves the given pages, keyed by URL path, at an address and port chosen by the caller. Nothing
// is tried again on another port, as the caller's clients expect exactly this one.
std::unique_ptr<LighttpdPeer> LighttpdPeer::StartSite(const fs::path& dir, const std::string& address, int port,
                                                      const std::map<std::string, std::string>& pages) {
  auto p = std::unique_ptr<LighttpdPeer>(new LighttpdPeer);
  p->dir_ = dir;
  p->port_ = port;
  const fs::path docroot = dir / "htdocs";
  for (const auto& [url, content] : pages) {
    const fs::path target = docroot / fs::path(url).relative_path();
    fs::create_directories(target.parent_path());
    WriteFileBytes(target, content);
    // A newly written file has no execute bit, and with an empty interpreter in cgi.assign the
    // server runs the file itself.
    if (target.extension() == ".cgi") ::chmod(target.c_str(), 0755);
  }
  std::ostringstream c;
  c << "server.document-root = \"" << docroot.string() << "\"\n"
    << "server.bind = \"" << address << "\"\nserver.port = " << port << "\n"
    << "server.modules = (\"mod_cgi\")\n"
    << "server.errorlog = \"" << (dir / "error.log").string() << "\"\n"
    << "server.upload-dirs = (\"" << dir.string() << "\")\n"
    << "mimetype.assign = (\".html\" => \"text/html\")\n"
    << "cgi.assign = (\".cgi\" => \"\")\n";
  WriteFileBytes(dir / "lighttpd.conf", c.str());
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::ToFile(dir / "stdout.log");
  o.stderrSpec = StdioSpec::ToFile(dir / "stdout.log", true);
  p->proc_ = Process::Spawn({"/usr/sbin/lighttpd", "-D", "-f", (dir / "lighttpd.conf").string()}, o);
  if (!p->proc_) return nullptr;
  auto open = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  };
  if (!WaitFor(open, std::chrono::seconds(15))) {
    std::fprintf(stderr, "lighttpd: %s\n", ReadFileBytes(dir / "stdout.log").c_str());
    return nullptr;
  }
  return p;
}

LighttpdPeer::~LighttpdPeer() {
  if (proc_) proc_->Terminate(3000, SIGTERM);
}

std::string LighttpdPeer::ErrorLog() const { return ReadFileBytes(dir_ / "error.log"); }

// Needs at least one element in `args`: on an empty list at(0) throws out of Start. The first goes
// before folder and port, the rest after them, so {"a", "b"} runs the script with "a", folder,
// port, "b".
std::unique_ptr<HttpsStub> HttpsStub::Start(const fs::path& dir, const std::vector<std::string>& args) {
  auto s = std::unique_ptr<HttpsStub>(new HttpsStub);
  s->dir_ = dir;
  fs::create_directories(dir);
  const bool started = StartOnFreePort("https stub", [&](int port, std::string* said) {
    s->port_ = port;
    std::vector<std::string> argv = {Python(), std::string(KORV_MAILPEERS_DIR) + "/https_stub.py", args.at(0),
                                      dir.string(), std::to_string(s->port_)};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    SpawnOptions o;
    o.stdoutSpec = StdioSpec::ToFile(dir / "stub.log");
    o.stderrSpec = StdioSpec::ToFile(dir / "stub.log", true);
    s->proc_ = Process::Spawn(argv, o);
    if (!s->proc_) return Started::Failed;
    // Both signs are required: the file written by the script and a port that accepts connections.
    if (WaitUp(*s->proc_, [&] { return fs::exists(dir / "ready") && PortOpen(s->port_); }, std::chrono::seconds(20)))
      return Started::Up;
    s->proc_->Terminate(2000, SIGTERM);
    *said = ReadFileBytes(dir / "stub.log");
    return Started::Failed;
  });
  if (!started) return nullptr;
  return s;
}

HttpsStub::~HttpsStub() {
  if (proc_) proc_->Terminate(2000, SIGTERM);
}

std::string HttpsStub::Log(const std::string& name) const { return ReadFileBytes(dir_ / name); }

// Returns only the body. Exit code and HTTP status are not reported, so an error page looks like
// any other body unless `extra` asks curl for more. curl's own limit of 20 s is below the 30 s
// wait, so normally curl ends by itself.
std::string Curl(const std::string& url, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"curl", "-s", "--max-time", "20"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  SpawnOptions o;
  fs::path out = fs::temp_directory_path() / ("korvcurl-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  o.stdoutSpec = StdioSpec::ToFile(out);
  o.stderrSpec = StdioSpec::Null();
  auto p = Process::Spawn(argv, o);
  if (p) p->Wait(30000);
  std::string body = ReadFileBytes(out);
  std::error_code ec;
  fs::remove(out, ec);
  return body;
}

// Returns the reader script's output line by line. Its exit code is not looked at, and Run mixes
// in stderr, so a Python error shows up among the lines.
std::vector<std::string> PyReadMail(const fs::path& eml) {
  std::string out;
  Run({Python(), std::string(KORV_MAILPEERS_DIR) + "/read_mail.py", eml.string()}, &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

// Reads many mails with a single interpreter start. The script's output is split at lines
// beginning with "= ", each followed by a path: "= /t/1.eml" and then "H From: x" puts "H From: x"
// under /t/1.eml. A mail for which no such line is printed has no entry.
std::map<fs::path, std::vector<std::string>> PyReadMails(const std::vector<fs::path>& emls) {
  std::map<fs::path, std::vector<std::string>> out;
  // A single mail is left to PyReadMail, which takes the output whole and expects no "= " line.
  if (emls.size() == 1) out[emls[0]] = PyReadMail(emls[0]);
  if (emls.size() <= 1) return out;
  std::vector<std::string> argv{Python(), std::string(KORV_MAILPEERS_DIR) + "/read_mail.py"};
  for (const fs::path& e : emls) argv.push_back(e.string());
  std::string text;
  Run(argv, &text);
  std::istringstream in(text);
  // Points into the map at the mail being filled. This stays valid as further mails are added,
  // since inserting into a std::map moves no elements. Lines before the first "= " are dropped.
  std::vector<std::string>* now = nullptr;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("= ", 0) == 0) now = &out[fs::path(l.substr(2))];
    else if (now) now->push_back(l);
  }
  return out;
}

// Gathers faults from three checks: the reader script, the iconv script and the raw line lengths.
// An empty result means that none of them found anything.
std::vector<std::string> StrictMailFaults(const fs::path& eml) {
  std::vector<std::string> faults;
  const auto mail = PyReadMail(eml);
  for (const auto& l : mail)
    if (l.rfind("D ", 0) == 0) faults.push_back(l);
  for (const char* name : {"From", "Date", "Message-ID"}) {
    const std::string want = std::string("H ") + name + ": ";
    bool found = false;
    // The line must be longer than the prefix, so a header that is present but empty, such as "H
    // Date: ", counts as missing.
    for (const auto& l : mail) found = found || (l.rfind(want, 0) == 0 && l.size() > want.size());
    if (!found) faults.push_back(std::string("no ") + name);
  }
  // Every ISO-2022-JP text is one glibc's iconv reads (no JIS row 13).
  std::string refused;
  if (!Run({Python(), std::string(KORV_MAILPEERS_DIR) + "/iconv_mail.py", eml.string()}, &refused))
    faults.push_back("the iconv check did not run");
  // Each line the script printed becomes a fault, including its error text if it broke off.
  std::istringstream iconv(refused);
  for (std::string l; std::getline(iconv, l);) faults.push_back(l);
  // Reads the file itself, not the reader's output, because only the raw bytes show the real line
  // lengths.
  std::ifstream in(eml, std::ios::binary);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Mail lines may have at most 998 octets without their line end. getline removes only the LF,
    // hence the CR is taken off first: 998 octets plus CRLF pass, 999 are reported.
    if (line.size() > 998) faults.push_back("line " + std::to_string(n) + " has " + std::to_string(line.size()) + " octets");
  }
  return faults;
}

}  // namespace korv::test

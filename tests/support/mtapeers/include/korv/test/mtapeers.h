// Peers of the mail transfer tests, started privately on loopback (or in a
// private network namespace) and stopped again: Postfix instances that relay
// or deliver into a maildir, Postfix's smtp-sink, NSD, the client swaks, and
// the private network namespace itself. The aiosmtpd sink, free ports and
// the Python interpreter are those of mailpeers.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/test/mailpeers.h"

namespace korv::test {

struct CommandResult {
  int code = -1;       // exit code, 128+signal, -1 when it could not run or timed out
  std::string output;  // standard output and standard error together
};
// Runs a program (no shell) and collects what it writes.
CommandResult RunCapture(const std::vector<std::string>& argv, int timeoutMs = 60000,
                         const std::string& stdinText = {});
// True once something accepts connections on 127.0.0.1:port.
bool WaitListening(int port, std::chrono::milliseconds timeout = std::chrono::seconds(15),
                   const std::string& address = "127.0.0.1");

// swaks with the given arguments.
CommandResult Swaks(const std::vector<std::string>& args, int timeoutMs = 60000);

// The test process moves into a network namespace of its own with its own
// mount table (root only; call before any thread starts): loopback is up,
// every 127.x address is local, port 53 and 25 are free. false when not
// possible.
bool EnterPrivateNetwork();
// Bind-mounts a file over /etc/resolv.conf (inside the private mounts).
bool UseResolvConf(const std::filesystem::path& file);
// A mount table of the test process's own (for a test already in a network
// namespace of its own): later mounts stay in it. false when not possible.
bool EnterPrivateMounts();

// A private Postfix instance below base (no TLS, no login).
class PostfixInstance {
 public:
  struct Options {
    int smtpdPort = 0;             // 0: no SMTP server
    std::string relayHost;         // "[127.0.0.1]:2525": every mail goes there
    std::string mailDomain;        // accepted and delivered into the maildir
    std::vector<std::string> refuse;  // recipients refused at RCPT (550 5.1.1)
    bool deferAll = false;         // keep every mail queued (no delivery)
    std::string listenAddress = "127.0.0.1";
    std::map<std::string, std::string> extra;  // more main.cf lines
  };
  // An empty base makes a folder of its own under /tmp (removed again).
  PostfixInstance(std::filesystem::path base, Options options);
  ~PostfixInstance();
  bool Start();
  void Stop();
  // Files delivered into the maildir (new/).
  std::vector<std::filesystem::path> Delivered() const;
  std::string MailLog() const;
  // Number of mails in the queue (postqueue -p).
  int QueueCount() const;
  void FlushQueue() const;  // postqueue -f
  // Changes one main.cf value of the running instance (postconf -e, reload).
  bool Set(const std::string& key, const std::string& value) const;
  const std::filesystem::path& Base() const { return base_; }

 private:
  std::filesystem::path base_;
  Options o_;
  bool running_ = false;
};

// Postfix's smtp-sink on 127.0.0.1:port: accepts and discards everything.
class PostfixSmtpSink {
 public:
  explicit PostfixSmtpSink(int port, int backlog = 256, const std::string& address = "127.0.0.1");
  ~PostfixSmtpSink();
  bool Running() const { return proc_ != nullptr; }

 private:
  std::unique_ptr<Process> proc_;
};

// NSD serving zones on address:53 (foreground, no privilege change).
class Nsd {
 public:
  // zones: zone name ("example.test.") -> zone file text. minimal: answers
  // without authority or additional records (referrals keep their glue).
  Nsd(std::filesystem::path base, std::string address, std::map<std::string, std::string> zones,
      bool minimal = false);
  ~Nsd();
  bool Running() const { return proc_ != nullptr; }
  std::string Log() const;

 private:
  void Stop();
  std::filesystem::path base_;
  std::unique_ptr<Process> proc_;
};

// The names of a test's own network: NSD on address:53 serving the zone
// "korvane.test." with the given records (zone file lines, "web01 IN A
// 10.0.0.5"), and /etc/resolv.conf of the private mounts pointing at it (one
// second, one try). Needs the test's own mounts (EnterPrivateNetwork or
// EnterPrivateMounts).
class PrivateNames {
 public:
  PrivateNames(std::filesystem::path base, const std::string& records, std::string address = "127.0.0.53");
  bool Running() const { return nsd_ && nsd_->Running(); }
  std::string Log() const { return nsd_ ? nsd_->Log() : std::string(); }
  // From now on the server knows these records instead (it is started anew).
  bool Serve(const std::string& records);
  // The server stops: no name resolves (a resolver outage, EAI_AGAIN) until Serve.
  void Stop() { nsd_.reset(); }

 private:
  std::filesystem::path base_;
  std::string address_;
  int generation_ = 0;
  std::unique_ptr<Nsd> nsd_;
};

// scripts/fakedns.py on address:53: what no real name server would send (a
// referral with glue outside the referred zone, a reply preceded by one with
// a wrong ID). Every question is logged.
class FakeDns {
 public:
  // args: "referral ZONE NSHOST GLUE" or "answer MXHOST ADDRESS [--badid-first] [--no-glue]".
  FakeDns(std::filesystem::path base, std::string address, std::vector<std::string> args);
  ~FakeDns();
  bool Running() const { return proc_ != nullptr; }
  // The questions it received, one "name type" a line.
  std::string Questions() const;

 private:
  std::filesystem::path base_;
  std::unique_ptr<Process> proc_;
};

}  // namespace korv::test

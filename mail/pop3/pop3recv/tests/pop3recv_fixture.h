// The fixture of the pop3recv process tests: a private dovecot with four
// users, account definitions as the settings program writes them, and
// pop3recv started and stopped through the service's stop event.
#pragma once
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <regex>
#include <thread>
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fakeclock.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korvmail/boxes.h"
#include "korvpop3/session.h"
#include "strcipher.h"

namespace pop3recvtest {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;
using namespace std::chrono_literals;


// A mail file holds the mail as on the wire: each leading dot doubled.
inline std::string Stuffed(const std::string& mail) {
  std::string out;
  size_t at = 0;
  // Works line by line, the CRLF kept with its line; a last piece without CRLF runs to the end.
  // Only a dot at the start of a line is doubled: ".dot line" becomes "..dot line", "." becomes
  // "..", and "a.b" stays.
  while (at < mail.size()) {
    const size_t eol = mail.find("\r\n", at);
    const size_t end = eol == std::string::npos ? mail.size() : eol + 2;
    if (mail[at] == '.') out += '.';
    out.append(mail, at, end - at);
    at = end;
  }
  return out;
}

// The body holds a line starting with a dot and a line that is only a dot. Unstuffed, the second
// would end a RETR answer early and "last" would be lost.
inline std::string Mail(const std::string& to) {
  return "From: sender@example.test\r\nTo: " + to + "\r\nSubject: hello " + to +
         "\r\n\r\nfirst\r\n.dot line\r\n.\r\nlast\r\n";
}

// A listening TCP socket on a free port of 127.0.0.1 (a scripted server's).
inline int ListenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  // sin_port stays 0, so bind picks a free port and getsockname below reads it back.
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  ::listen(fd, 4);
  // Already listening, so a client can connect before any accept is called. The caller closes the
  // descriptor.
  return fd;
}

// Tests fill this by position, as in {"a.dat", "acctA", "alice", 0, false, 1}, so a field put in
// the middle shifts their values.
struct Account {
  std::string file, account, user;
  int protocol = 0;
  bool apop = false;
  int deleteNow = 0, keepDays = 3;
  std::string host = "localhost";
  std::string extra = "";
  // 0 takes the port of the fixture's dovecot that suits the protocol.
  int port = 0;  // another server's port
  int interval = 1;  // seconds between rounds
};

class Pop3Recv : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // dovecot's own users must reach its files
    std::string tmpl = korv::test::TempTemplate("korvpop3.XXXXXX");
    // mkdtemp writes the name into tmpl itself and makes the folder with mode 0700, hence the
    // chmod below.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peer_ = tmpl;
    ::chmod(peer_.c_str(), 0755);
    ASSERT_EQ(KorvStrCipherEnsureKey(), 0);
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    ::setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
    korv::test::DovecotPeer::Options o;
    // Each password is "pw-" plus the user, the rule by which Define builds the account's
    // password.
    o.users = {{"alice", "pw-alice"}, {"bob", "pw-bob"}, {"carol", "pw-carol"}, {"dave", "pw-dave"}};
    o.pop3s = true;
    o.apop = true;
    o.san = "DNS:localhost";
    dovecot_ = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
    fs::create_directories(DefFolder());
    korv::mail::SetRegDword("Setting\\Other\\MlMon", "TerminationWaitTime", 5000);
    stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  }
  void TearDown() override {
    // Still set when a test returned early, for example at a failed ASSERT; Stop clears it.
    if (proc_) {
      stop_->Set();
      proc_->Wait(20000);
    }
    // Goes before its files under peer_ are removed.
    dovecot_.reset();
    ::unsetenv("SSL_CERT_FILE");
    std::error_code ec;
    fs::remove_all(peer_, ec);
    KorvTest::TearDown();
  }
  fs::path DefFolder() { return Install() / "service" / "lib" / "mailchk"; }
  fs::path RecvFolder() { return Install() / "mail" / "一時受信" / "MAIL"; }
  fs::path StatusFile() { return DefFolder() / "MlMon_Status.dat"; }
  std::string Log(const std::string& name) { return ReadFileBytes(Install() / "log" / name); }

  // A failed ASSERT here ends only Define; the test itself goes on.
  void Define(const Account& a) {
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode("pw-" + a.user, enc), 0);
    // A port given in the account wins. With port 0, protocol 1 takes the POP3S port, and 0 and 2
    // share the plain one, since STLS starts there.
    std::string port = std::to_string(a.port ? a.port : a.protocol == 1 ? dovecot_->Pop3sPort() : dovecot_->Pop3Port());
    WriteFileBytes(DefFolder() / a.file,
                   "[Own]\r\nMonitorType=1\r\nAccount=" + a.account + "\r\nFileKey=K_" + a.account +
                       "\r\nMailAddress=" + a.user + "@watch.test\r\nPOP3address=" + a.host +
                       "\r\nPOP3AccountName=" + a.user + "\r\nPassword=" + enc + "\r\nPOP3PortNumber=" + port +
                       "\r\nProtocol=" + std::to_string(a.protocol) + "\r\nLogin_APOP=" + (a.apop ? "1" : "0") +
                       "\r\nDeleteServerMail=" + std::to_string(a.deleteNow) +
                       "\r\nDeleteServerMailDay=" + std::to_string(a.keepDays) +
                       "\r\nMailReceiveInterval=" + std::to_string(a.interval) +
                       "\r\nMailReceiveIntervalType=2\r\n" + a.extra);
  }
  void Start(std::vector<std::pair<std::string, std::string>> env = {}) {
    // Stop leaves the event set; without the reset a second Start would meet it at once.
    stop_->Reset();
    korv::SpawnOptions o;
    o.env = std::move(env);
    proc_ = korv::Process::Spawn({korv::test::BuiltProgram("pop3recv").string()}, o);
    ASSERT_TRUE(proc_);
  }
  int Stop() {
    stop_->Set();
    auto st = proc_->Wait(30000);
    proc_.reset();
    // -100 marks a process that had not ended within the wait, apart from the exit codes 0, 1 and
    // 255 tests look for.
    return st ? st->ShellCode() : -100;
  }
  std::vector<fs::path> Files(const std::string& ext) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With ec, a folder that does not exist yet gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(RecvFolder(), ec))
      if (e.path().extension() == ext) out.push_back(e.path());
    // Directory order is unspecified; sorting makes files[0] repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Rounds seen in the status file: the time written for the account after start.
  int64_t LastTime(const std::string& account) {
    std::ifstream in(StatusFile());
    std::string line, section;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // "[K_acctA]" has 9 characters, so substr(1, 7) gives "K_acctA", the FileKey that Define
      // wrote.
      if (line.size() > 2 && line[0] == '[') section = line.substr(1, line.size() - 2);
      else if (section == "K_" + account && line.rfind("LastMonitoringTime=", 0) == 0)
        return std::stoll(line.substr(19));
    }
    // No file or no entry yet counts as 0, so RoundAfter(account, 0) waits for the first round.
    return 0;
  }
  bool RoundAfter(const std::string& account, int64_t t) {
    // Strictly later: passing LastTime(account) waits for one more round. Stamps are whole
    // seconds, so two rounds within one second look like one.
    return WaitFor([&] { return LastTime(account) > t; }, 30s);
  }

  fs::path peer_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> proc_;
};

}  // namespace pop3recvtest

// pop3recv with mailboxes at their sizes' ends: a mail larger than the bound
// (dovecot serving 300 MB) and a listing of 200,000 mails whose server drops
// the line after the first 1,000.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "korv/codec.h"
#include "logcore.h"
#include "korvpop3/uidldb.h"
#include "pop3recv_fixture.h"

using namespace pop3recvtest;

namespace {

std::string PublicLog() {
  return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("MailAction")));
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A mail of about 300 MB (over the default bound of 256 MiB): written to a
// file in pieces and handed to dovecot, then an ordinary one. The large one
// is read once, named in one public line, recorded so that no later round
// fetches it again, and leaves no file; the ordinary one arrives.
TEST_F(Pop3Recv, AMailOverTheBoundIsFetchedOnceAndNamed) {
  const fs::path big = peer_ / "big.eml";
  {
    std::ofstream out(big, std::ios::binary);
    out << "From: s@example.test\r\nSubject: =?ISO-2022-JP?B?GyRCQmcbKEI=?= backup image\r\n"
           "Content-Type: application/octet-stream\r\n\r\n";
    const std::string line = std::string(998, 'A') + "\r\n";
    std::string chunk;
    for (int i = 0; i < 1000; ++i) chunk += line;
    for (int i = 0; i < 300; ++i) out << chunk;  // 300 x 1,000,000 bytes
    ASSERT_TRUE(out.good());
  }
  ::chmod(big.c_str(), 0644);
  const uint64_t size = fs::file_size(big);
  ASSERT_TRUE(dovecot_->DeliverFile("alice", big));
  ASSERT_TRUE(dovecot_->Deliver("alice", Mail("alice")));
  Define({"a.dat", "acctA", "alice"});
  Start();
  ASSERT_TRUE(RoundAfter("acctA", 0)) << Log("MailMon_Recv.log");
  ASSERT_TRUE(RoundAfter("acctA", LastTime("acctA")));
  ASSERT_TRUE(RoundAfter("acctA", LastTime("acctA")));
  EXPECT_EQ(Stop(), 0);
  // only the ordinary mail is in the folder, nothing half written
  const auto files = Files(".txt");
  ASSERT_EQ(files.size(), 1u) << Log("MailMon_Recv.log");
  EXPECT_EQ(ReadFileBytes(files[0]).rfind(Stuffed(Mail("alice")), 0), 0u);
  EXPECT_TRUE(Files(".tmp").empty());
  // fetched in the first round only
  EXPECT_EQ(Count(Log("MailMon_Pop3.log"), "[S]: RETR 1"), 1u) << Log("MailMon_Pop3.log").substr(0, 4000);
  // one public line with the account, the size and the subject
  const std::string pub = PublicLog();
  EXPECT_EQ(Count(pub, "1834-W"), 1u) << pub;
  EXPECT_NE(pub.find("1834-W : [acctA] "), std::string::npos) << pub;
  EXPECT_NE(pub.find("サイズ[" + std::to_string(size) + "]"), std::string::npos) << pub << " " << size;
  EXPECT_NE(pub.find("件名[大 backup image]"), std::string::npos) << pub;
  EXPECT_EQ(dovecot_->Count("alice"), 2u);  // kept on the server as the account says
}

// A POP3 server that lists 200,000 mails and drops the line after the
// 1,000th one it sent: RETR answers come from a generator, the listing is
// made once.
class ListingServer {
 public:
  ListingServer(int mails, int dropAfter, std::function<void()> atDrop)
      : mails_(mails), dropAfter_(dropAfter), atDrop_(std::move(atDrop)) {
    uidl_ = "+OK\r\n";
    for (int i = 1; i <= mails_; ++i) uidl_ += std::to_string(i) + " u" + std::to_string(i) + "\r\n";
    uidl_ += ".\r\n";
    lfd_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ListingServer() {
    ::shutdown(lfd_, SHUT_RDWR);
    thread_.join();
    ::close(lfd_);
  }
  int Port() const { return port_; }
  int Sessions() const { return sessions_; }
  // The highest message number asked for in a later session.
  int LaterFirstRetr() const { return laterFirst_; }

 private:
  static void Send(int fd, const std::string& s) {
    [[maybe_unused]] ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
  }
  void Serve() {
    for (;;) {
      const int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      const int session = ++sessions_;
      int sent = 0;
      std::string buf;
      Send(fd, "+OK ready\r\n");
      bool open = true;
      while (open) {
        size_t eol;
        while ((eol = buf.find("\r\n")) == std::string::npos) {
          char c[4096];
          const ssize_t n = ::recv(fd, c, sizeof c, 0);
          if (n <= 0) {
            open = false;
            break;
          }
          buf.append(c, static_cast<size_t>(n));
        }
        if (!open) break;
        const std::string line = buf.substr(0, eol);
        buf.erase(0, eol + 2);
        const std::string verb = line.substr(0, line.find(' '));
        const int n = line.size() > verb.size() ? std::atoi(line.c_str() + verb.size() + 1) : 0;
        if (verb == "USER" || verb == "PASS") {
          Send(fd, "+OK\r\n");
        } else if (verb == "STAT") {
          Send(fd, "+OK " + std::to_string(mails_) + " " + std::to_string(mails_ * 60) + "\r\n");
        } else if (verb == "UIDL") {
          Send(fd, uidl_);
        } else if (verb == "RETR" && n >= 1 && n <= mails_) {
          if (session > 1 && laterFirst_ == 0) laterFirst_ = n;
          if (session == 1 && sent == dropAfter_) {
            atDrop_();
            break;  // the line drops
          }
          Send(fd, "+OK\r\nFrom: s@example.test\r\nSubject: m" + std::to_string(n) + "\r\n\r\nbody\r\n.\r\n");
          ++sent;
        } else if (verb == "QUIT") {
          Send(fd, "+OK bye\r\n");
          break;
        } else {
          Send(fd, "-ERR\r\n");
        }
      }
      ::close(fd);
    }
  }
  const int mails_, dropAfter_;
  std::function<void()> atDrop_;
  std::string uidl_;
  int lfd_ = -1, port_ = 0;
  std::atomic<int> sessions_{0}, laterFirst_{0};
  std::thread thread_;
};

// The line drops after 1,000 of 200,000 listed mails: the round ends there
// with one debug line (not four lines and a file made and removed for each
// mail left), and the next round goes on after the mails already fetched.
TEST_F(Pop3Recv, ALostConnectionEndsTheRoundAtOnce) {
  const fs::path debugLog = Install() / "log" / "MailMon_Recv.log";
  std::atomic<uintmax_t> atDrop{0};
  ListingServer server(200000, 1000, [&] {
    std::error_code ec;
    atDrop = fs::file_size(debugLog, ec);
  });
  Account a{"a.dat", "acctA", "alice", 0, false, 0, 3, "127.0.0.1"};
  a.port = server.Port();
  a.interval = 2;
  Define(a);
  Start();
  ASSERT_TRUE(RoundAfter("acctA", 0)) << Log("MailMon_Recv.log").substr(0, 4000);
  std::error_code ec;
  const uintmax_t after = fs::file_size(debugLog, ec);
  ASSERT_GT(atDrop.load(), 0u);
  RecordProperty("debug_log_bytes_after_the_drop", std::to_string(after - atDrop));
  EXPECT_LT(after - atDrop, 1u << 20) << "grew by " << (after - atDrop) << " bytes";
  EXPECT_EQ(Count(Log("MailMon_Recv.log"), "Connection lost. Round ends"), 1u);
  EXPECT_EQ(Count(Log("MailMon_Recv.log"), "RecvError has occured"), 1u);  // the QUIT not sent
  // the 1,000 are in the folder and in the history: the next round asks for the 1,001st
  EXPECT_EQ(Files(".txt").size(), 1000u);
  ASSERT_TRUE(WaitFor([&] { return server.LaterFirstRetr() != 0; }, 60s));
  EXPECT_EQ(server.LaterFirstRetr(), 1001);
  EXPECT_EQ(Stop(), 0);
}

}  // namespace

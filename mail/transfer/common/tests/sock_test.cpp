// Line reading and writing over a real socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "mailxfer/sock.h"

namespace korv::mxfer {
namespace {

using namespace std::chrono_literals;

// Closes only b itself; end a goes into a SocketBlock and is left to the SOCK_Shutdown call that
// ends each test. A failed socketpair leaves both at -1.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
    }
  }
  ~Pair() {
    // A test that closes b itself has to set it to -1, or the descriptor number would be closed
    // twice.
    if (b >= 0) ::close(b);
  }
  // A failed ASSERT returns from this method only, not from the test that called it.
  void Write(std::string_view s) const { ASSERT_EQ(::write(b, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
};

SocketBlock Block(int fd, int timeoutMs = 2000) {
  SocketBlock blk;
  blk.fd = fd;
  blk.ioTimeoutMs = timeoutMs;
  return blk;
}

TEST(TransferSock, LinesEndAtCrLfOrLfAndABareCrIsData) {
  Pair p;
  SocketBlock blk = Block(p.a);
  // One write holds three lines, so the bytes behind the first line end have to stay in blk for
  // the next two calls.
  p.Write("HELO a\r\nNOOP\nRSET\rQUIT\r\n");
  std::string line;
  const std::pair<const char*, bool> want[] = {{"HELO a", true}, {"NOOP", false}, {"RSET\rQUIT", true}};
  for (const auto& [text, crlf] : want) {
    EXPECT_EQ(KorSmtp_Sock_ReceiveLine(blk, line, 8200), 1);
    EXPECT_EQ(line, text);
    EXPECT_EQ(blk.lineEndCrLf, crlf) << text;
  }
  SOCK_Shutdown(blk);
}

TEST(TransferSock, ACarriageReturnAtTheEndOfAReadTakesItsLineFeed) {
  Pair p;
  SocketBlock blk = Block(p.a);
  // The first write is 8191 text bytes plus the CR, 8192 in all, and the LF follows 50 ms later.
  // Were that LF not joined to its CR, the second call would return an empty line instead of
  // "next".
  std::string first(8191, 'x');
  p.Write(first + "\r");
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    p.Write("\nnext\r\n");
  });
  std::string line;
  EXPECT_EQ(KorSmtp_Sock_ReceiveLine(blk, line, 8200), 1);
  EXPECT_EQ(line, first);
  EXPECT_EQ(KorSmtp_Sock_ReceiveLine(blk, line, 8200), 1);
  EXPECT_EQ(line, "next");
  late.join();
  SOCK_Shutdown(blk);
}

TEST(TransferSock, ALongLineComesInPieces) {
  Pair p;
  SocketBlock blk = Block(p.a);
  std::string text(9000, 'y');
  std::thread writer([&] { p.Write(text + "\r\n"); });
  std::string line, all;
  int r = KorSmtp_Sock_ReceiveLine(blk, line, 8200);
  // 9000 bytes exceed the 8200 limit: 0 marks a piece without its line end, and 1 marks the piece
  // that completes the line.
  EXPECT_EQ(r, 0);
  all += line;
  r = KorSmtp_Sock_ReceiveLine(blk, line, 8200);
  EXPECT_EQ(r, 1);
  all += line;
  EXPECT_EQ(all, text);
  writer.join();
  SOCK_Shutdown(blk);
}

// A line that arrives in several reads is handed out whole, once.
TEST(TransferSock, ALineSplitAcrossReadsIsOneLine) {
  Pair p;
  SocketBlock blk = Block(p.a);
  std::thread writer([&] {
    // The cuts fall inside the address, between a CR and its LF, and around a CR sent alone.
    for (std::string_view part : {"MAIL FROM:<split", "@example.test>\r", "\n.", "\r", "\n"}) {
      p.Write(part);
      std::this_thread::sleep_for(30ms);
    }
  });
  std::string line;
  EXPECT_EQ(KorSmtp_Sock_ReceiveLine(blk, line, 8200), 1);
  EXPECT_EQ(line, "MAIL FROM:<split@example.test>");
  EXPECT_EQ(KorSmtp_Sock_ReceiveLine(blk, line, 8200), 1);
  EXPECT_EQ(line, ".");
  writer.join();
  SOCK_Shutdown(blk);
}

TEST(TransferSock, SilenceTimesOutAndAbortEndsTheWait) {
  Pair p;
  SocketBlock blk = Block(p.a, 300);
  std::string line;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KorSmtp_Sock_ReceiveLine(blk, line, 8200), -1);
  // The bound lies 50 ms under the 300 ms timeout to leave room for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);

  StopSignal abort;
  SocketBlock slow = Block(p.a, 60000);
  slow.abort = &abort;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    abort.Set();
  });
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KorSmtp_Sock_ReceiveLine(slow, line, 8200), -1);
  // Far below the 60 second timeout, so only the abort set after 100 ms can have ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  stopper.join();

  // the peer closing ends the reading
  ::close(p.b);
  p.b = -1;
  // The three blocks share descriptor p.a, so just this last one is shut down.
  SocketBlock closed = Block(p.a);
  EXPECT_EQ(KorSmtp_Sock_ReceiveLine(closed, line, 8200), -1);
  SOCK_Shutdown(closed);
}

TEST(TransferSock, SendWritesEverything) {
  Pair p;
  SocketBlock blk = Block(p.a);
  // 1 MiB is more than a socket buffer normally holds, so the reader thread must drain b while the
  // send is running.
  std::string big(1 << 20, 'z');
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while (got.size() < big.size() && (n = ::read(p.b, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  size_t sent = 0;
  EXPECT_EQ(SOCK_SendData(blk, big.data(), big.size(), sent), 1);
  EXPECT_EQ(sent, big.size());
  reader.join();
  EXPECT_EQ(got, big);
  SOCK_Shutdown(blk);
}

}  // namespace
}  // namespace korv::mxfer

/*
 * Drives a SerialPort over a pseudo-terminal whose master side plays the modem: what the test
 * writes to the master comes out of the port's Read, and what the port writes is read back from
 * the master. The fixture opens the slave side exclusively before each test. Time limits are
 * checked with a lower bound just under the nominal wait and a loose upper one, so that a busy
 * machine does not fail them.
 */
#include "korv/serial.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "korv/test/fixture.h"

using namespace std::chrono_literals;
using korv::Parity;
using korv::PtyPair;
using korv::SerialPort;

namespace {

long Elapsed(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
      .count();
}

// Reads from the port until want bytes arrived or the time is up.
std::string ReadAll(SerialPort& port, size_t want, uint32_t timeoutMs = 5000) {
  std::string got;
  auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> buf(4096);
  while (got.size() < want && Elapsed(start) < timeoutMs) {
    // Each read waits 200 ms at most, so the loop may overrun timeoutMs by about that much. A read
    // of 0 only means that nothing came in this slice; a negative one ends the loop with what was
    // gathered. The result can be longer than want, because the whole buffer is offered each time.
    ssize_t n = port.Read(buf, 200);
    if (n < 0) break;
    got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
  }
  return got;
}

bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  // A time-out (0), a failed poll (-1) and a hang-up without data all count as not readable.
  return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

class SerialTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    pty_ = PtyPair::Create();
    ASSERT_TRUE(pty_);
    int err = 0;
    port_ = SerialPort::Open(pty_->SlavePath(), true, &err);
    ASSERT_TRUE(port_) << strerror(err);
  }
  // Declared before port_ and so destroyed after it: the port closes while its far end still
  // stands, unless a test resets one of them earlier.
  std::unique_ptr<PtyPair> pty_;
  std::unique_ptr<SerialPort> port_;
};

TEST_F(SerialTest, BytesTravelBothWaysUnchanged) {
  ASSERT_TRUE(port_->Configure(38400, 8, Parity::None, 1, false));
  // A modem dialogue.
  ASSERT_EQ(port_->Write("ATZ\r", 1000), 4);
  EXPECT_EQ(pty_->MasterRead(4, 2000), "ATZ\r");
  ASSERT_TRUE(pty_->MasterWrite("\r\nOK\r\n"));
  EXPECT_EQ(ReadAll(*port_, 6), "\r\nOK\r\n");

  // Raw mode: every byte value, no echo, no CR/LF mapping, no signals on ^C.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 512 bytes, every value twice, so CR, LF, NUL and ^C also have to pass in the middle of the
  // stream.
  all += all;
  ASSERT_TRUE(pty_->MasterWrite(all));
  EXPECT_EQ(ReadAll(*port_, all.size()), all);
  EXPECT_EQ(pty_->MasterRead(1, 100), "");  // nothing echoed
  ASSERT_EQ(port_->Write(all, 1000), static_cast<ssize_t>(all.size()));
  EXPECT_EQ(pty_->MasterRead(all.size(), 2000), all);

  // The descriptor is pollable.
  EXPECT_FALSE(Readable(port_->Fd(), 0));
  ASSERT_TRUE(pty_->MasterWrite("x"));
  EXPECT_TRUE(Readable(port_->Fd(), 2000));
  uint8_t one[8];
  EXPECT_EQ(port_->Read(one, 0), 1);
}

TEST_F(SerialTest, ReadGivesWhatIsThereOrTimesOut) {
  uint8_t buf[16];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port_->Read(buf, 150), 0);
  EXPECT_GE(Elapsed(start), 140);
  EXPECT_LT(Elapsed(start), 2000);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(port_->Read(buf, 0), 0);
  EXPECT_LT(Elapsed(start), 100);

  // Data arriving during the wait ends it at once; a small buffer leaves the
  // rest for the next read.
  std::thread modem([&] {
    std::this_thread::sleep_for(100ms);
    pty_->MasterWrite("0123456789ABCDEFGHIJ");
  });
  start = std::chrono::steady_clock::now();
  std::string got = ReadAll(*port_, 1, 5000);
  modem.join();
  EXPECT_LT(Elapsed(start), 2000);
  // The first ReadAll returns after at least one byte, with any part of the 20. If it already took
  // all of them, want is 0 here and no read is made.
  got += ReadAll(*port_, 20 - got.size(), 2000);
  EXPECT_EQ(got, "0123456789ABCDEFGHIJ");
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(pty_->MasterWrite("0123456789ABCDEFGHIJ"));
  ASSERT_TRUE(Readable(port_->Fd(), 2000));
  // Readable is true from the first byte on; the pause lets all 20 arrive, since the next read has
  // to fill its 8 bytes in one call and leave 12.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(port_->Read(std::span<uint8_t>(buf, 8), 1000), 8);
  EXPECT_EQ(ReadAll(*port_, 12), "89ABCDEFGHIJ");
}

TEST_F(SerialTest, PurgeDropsPendingData) {
  ASSERT_TRUE(pty_->MasterWrite("stale answer"));
  // The purge has to come after the bytes reached the slave side; made earlier it would find
  // nothing to drop, and the stale text would turn up in the read below.
  ASSERT_TRUE(Readable(port_->Fd(), 2000));
  EXPECT_TRUE(port_->PurgeRx());
  uint8_t buf[32];
  EXPECT_EQ(port_->Read(buf, 100), 0);
  ASSERT_TRUE(pty_->MasterWrite("fresh"));
  EXPECT_EQ(ReadAll(*port_, 5), "fresh");

  // A pseudo-terminal hands written bytes straight to the other side, so
  // there is no transmit queue to see emptied; the call must still work.
  EXPECT_TRUE(port_->PurgeTx());
  ASSERT_EQ(port_->Write("sent", 1000), 4);
  EXPECT_EQ(pty_->MasterRead(4, 2000), "sent");
}

TEST_F(SerialTest, LineResetIsToleratedOnAPseudoTerminal) {
  // A pseudo-terminal has no modem lines: tolerated, and said so.
  bool unsupported = false;
  EXPECT_TRUE(port_->SetDtr(false, &unsupported));
  EXPECT_TRUE(unsupported);
  EXPECT_TRUE(port_->SetRts(true, &unsupported));
  EXPECT_TRUE(unsupported);
  EXPECT_FALSE(port_->GetModemLines());
  EXPECT_TRUE(korv::IsNoModemControlError(port_->LastError())) << port_->LastError();

  // The reset follows a failure and must not hide it from the caller.
  EXPECT_FALSE(port_->Configure(12345));
  ASSERT_EQ(port_->LastError(), EINVAL);
  // Differs from the EINVAL kept in LastError, so the checks below show that Reset preserves both
  // errno and the port's own error record.
  errno = EIO;
  auto start = std::chrono::steady_clock::now();
  bool dtrUnsupported = false;
  EXPECT_TRUE(port_->Reset(60ms, 40ms, &dtrUnsupported));
  // The two waits add up to 100 ms; 95 leaves room for rounding.
  EXPECT_GE(Elapsed(start), 95);
  EXPECT_TRUE(dtrUnsupported);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(port_->LastError(), EINVAL);
  EXPECT_EQ(port_->LastErrorFunc(), "Configure");

  // The line still works afterwards.
  ASSERT_TRUE(pty_->MasterWrite("RING\r\n"));
  EXPECT_EQ(ReadAll(*port_, 6), "RING\r\n");
}

TEST_F(SerialTest, ConfigureSetsTheLine) {
  struct Case {
    uint32_t baud;
    int bits;
    Parity parity;
    int stop;
    bool rtscts;
    speed_t speed;
    tcflag_t parityBits;
  };
  const std::vector<Case> cases = {
      {9600, 8, Parity::None, 1, false, B9600, 0},
      {115200, 7, Parity::Even, 2, true, B115200, PARENB},
      {2400, 7, Parity::Odd, 1, false, B2400, PARENB | PARODD},
      {19200, 5, Parity::Mark, 1, false, B19200, PARENB | PARODD | CMSPAR},
      {300, 6, Parity::Space, 2, false, B300, PARENB | CMSPAR},
  };
  // All cases run on one open port, so each Configure must also clear what the one before it set:
  // after the 115200 case, the 2400 one has to drop CSTOPB and CRTSCTS again.
  for (const auto& c : cases) {
    ASSERT_TRUE(port_->Configure(c.baud, c.bits, c.parity, c.stop, c.rtscts)) << c.baud;
    termios t{};
    ASSERT_EQ(::tcgetattr(port_->Fd(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    // A pseudo-terminal always keeps CS8 and no parity enable; the other
    // bits show what was asked.
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityBits & (PARODD | CMSPAR));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop == 2);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  }
  struct Bad {
    uint32_t baud;
    int bits, stop;
  };
  // Each row has a single bad value: a rate that is not a standard one, 9 or 4 data bits, 3 stop
  // bits, a rate of 0.
  for (const Bad& b : std::vector<Bad>{{12345, 8, 1}, {9600, 9, 1}, {9600, 4, 1}, {9600, 8, 3}, {0, 8, 1}}) {
    EXPECT_FALSE(port_->Configure(b.baud, b.bits, Parity::None, b.stop)) << b.baud << " " << b.bits;
    EXPECT_EQ(port_->LastError(), EINVAL);
  }
}

TEST_F(SerialTest, ExclusiveOpenKeepsOthersOut) {
  int err = 0;
  // Held exclusively by the fixture's port: nobody else gets in, root included.
  EXPECT_FALSE(SerialPort::Open(pty_->SlavePath(), true, &err));
  EXPECT_EQ(err, EBUSY);
  EXPECT_FALSE(SerialPort::Open(pty_->SlavePath(), false, &err));
  EXPECT_EQ(err, EBUSY);
  // Another process is kept out as well.
  std::string path = pty_->SlavePath();
  auto child = korv::test::ForkChild([&] {
    int e = 0;
    // The exit code tells the outcomes apart: 0 for the expected EBUSY, 1 if the open succeeded, 2
    // for another error.
    return SerialPort::Open(path, true, &e) ? 1 : (e == EBUSY ? 0 : 2);
  });
  EXPECT_EQ(korv::test::WaitChild(child, 10s), 0);

  // The exclusive hold ends with its port; only then can the shared opens succeed.
  port_.reset();
  auto shared1 = SerialPort::Open(pty_->SlavePath(), false, &err);
  auto shared2 = SerialPort::Open(pty_->SlavePath(), false, &err);
  EXPECT_TRUE(shared1 && shared2);
  // Exclusion works the other way too: ports opened shared keep an exclusive open out until both
  // are closed.
  EXPECT_FALSE(SerialPort::Open(pty_->SlavePath(), true, &err));
  EXPECT_EQ(err, EBUSY);
  shared1.reset();
  shared2.reset();
  EXPECT_TRUE(SerialPort::Open(pty_->SlavePath(), true, &err));
}

TEST_F(SerialTest, OpenFailuresAndHangUp) {
  int err = 0;
  EXPECT_FALSE(SerialPort::Open((SysRoot() / "no-such-device").string(), true, &err));
  EXPECT_EQ(err, ENOENT);
  auto file = SysRoot() / "plain-file";
  korv::test::WriteFileBytes(file, "x");
  EXPECT_FALSE(SerialPort::Open(file.string(), true, &err));
  EXPECT_EQ(err, ENOTTY);
  EXPECT_FALSE(SerialPort::Open("", true, &err));
  EXPECT_EQ(err, EINVAL);

  // The far end goes away: a read fails at once instead of waiting.
  pty_.reset();
  uint8_t buf[8];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port_->Read(buf, 3000), -1);
  EXPECT_LT(Elapsed(start), 1500);
  EXPECT_EQ(port_->LastErrorFunc(), "read");
  EXPECT_NE(port_->LastError(), 0);
}

TEST_F(SerialTest, WriteStopsAtItsTimeOutWhenTheFarEndDoesNotRead) {
  // 4 MiB is far more than a pseudo-terminal buffers, and nobody reads the master, so the write
  // has to stall. It then returns the count taken so far, not -1, and leaves ETIMEDOUT in
  // LastError.
  std::string big(4 << 20, 'z');
  auto start = std::chrono::steady_clock::now();
  ssize_t n = port_->Write(big, 200);
  long ms = Elapsed(start);
  EXPECT_GE(n, 0);
  EXPECT_LT(n, static_cast<ssize_t>(big.size()));
  EXPECT_EQ(port_->LastError(), ETIMEDOUT);
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 3000);
}

// The simulated modem may live in another process, as a real device would.
TEST_F(SerialTest, ModemInAnotherProcess) {
  // The child inherits this descriptor through the fork. The parent must not read the master
  // meanwhile, or it would take bytes of the command from the child.
  int master = pty_->MasterFd();
  auto child = korv::test::ForkChild([&] {
    std::string line;
    char c;
    auto until = std::chrono::steady_clock::now() + 5s;
    // Polling in slices of 100 ms lets the child check its deadline: without a complete command it
    // gives up after about 5 s and exits with 1, within the 10 s the parent waits.
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      if (::read(master, &c, 1) != 1) continue;
      line += c;
      if (c == '\r') break;
    }
    if (line != "ATDT123\r") return 1;
    const char reply[] = "\r\nCONNECT 9600\r\n";
    // sizeof counts the terminating NUL, which must not go out: 2 + 12 + 2 = 16 bytes, the number
    // the parent reads.
    return ::write(master, reply, sizeof reply - 1) == sizeof reply - 1 ? 0 : 2;
  });
  ASSERT_EQ(port_->Write("ATDT123\r", 1000), 8);
  EXPECT_EQ(ReadAll(*port_, 16), "\r\nCONNECT 9600\r\n");
  EXPECT_EQ(korv::test::WaitChild(child, 10s), 0);
}

}  // namespace

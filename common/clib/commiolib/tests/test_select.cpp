// The select over pipes, serial lines and events, with a real process on
// the far side of each.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commio_test.h"
#include "commiolib.h"
#include "korv/serial.h"
#include "korv/test/fixture.h"

namespace {

using namespace commio_test;
using Clock = std::chrono::steady_clock;
using korv::test::ForkChild;
using korv::test::WaitChild;

constexpr int kRecord = 720;

// Reads from a line until want bytes came (bounded).
std::string ReadLine(int ch, size_t want) {
  std::string got;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (got.size() < want && Clock::now() < deadline) {
    KorSimFdSet set{};
    if (Select(set, {ch}, 1000) != 1) continue;
    char buf[64];
    int n = KOR_SIM_READ(ch, buf, sizeof buf);
    if (n < 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The far side: a process that, on command, writes a record to the pipe,
// bytes to the pseudo-terminal's master side or sets the named event.
class FarSide {
 public:
  FarSide(const char* pipeName, int masterFd, const char* eventName) {
    if (::pipe(cmd_) != 0 || ::pipe(ack_) != 0) throw std::runtime_error("pipe");
    child_ = ForkChild([=, this] {
      int pipe = KOROpenPipe(pipeName, kRecord, 0, nullptr);
      int ev = KOROpenEvent(eventName, 0);
      if (pipe < 0 || ev < 0) return 10;
      uint32_t tag = 1;
      char c;
      while (::read(cmd_[0], &c, 1) == 1) {
        bool ok = true;
        if (c == 'p') {
          auto r = Record(kRecord, tag++);
          ok = KOR_SIM_WRITE(pipe, r.data(), kRecord) == kRecord;
        } else if (c == 's') {
          ok = ::write(masterFd, "ATZ\r\n", 5) == 5;
        } else if (c == 'e') {
          ok = KORSetEvent(ev) == 1;
        } else if (c == 'q') {
          break;
        }
        char a = ok ? 'k' : 'x';
        if (::write(ack_[1], &a, 1) != 1) return 11;
      }
      KORClosePipe(pipe);
      KORCloseEvent(ev);
      return 0;
    });
  }
  ~FarSide() {
    Do("q");
    WaitChild(child_, std::chrono::seconds(10));
    for (int fd : {cmd_[0], cmd_[1], ack_[0], ack_[1]}) ::close(fd);
  }
  // Runs the commands and waits until the far side has carried them out.
  bool Do(const std::string& commands) {
    for (char c : commands) {
      if (::write(cmd_[1], &c, 1) != 1) return false;
      if (c == 'q') return true;
      pollfd p{ack_[0], POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return false;
      char a;
      if (::read(ack_[0], &a, 1) != 1 || a != 'k') return false;
    }
    return true;
  }

 private:
  int cmd_[2], ack_[2];
  korv::test::Child child_;
};

class CommioSelect : public korv::test::KorvTest {};

TEST_F(CommioSelect, MarksExactlyTheChannelsThatAreReady) {
  auto pty = korv::PtyPair::Create();
  ASSERT_NE(pty, nullptr);
  int pipe = KORCreatePipe("kvt_isd_in", kRecord, 0, nullptr);
  int line = KOROpenCOM(pty->SlavePath().c_str(), 64, KOR_LINE_SERIAL);
  int event = KOROpenEvent("KvtSelectEvent", 1);
  ASSERT_GE(pipe, 0);
  ASSERT_GE(line, 0);
  ASSERT_GE(event, 0);
  FarSide far("kvt_isd_in", pty->MasterFd(), "KvtSelectEvent");

  struct Case {
    std::string commands;
    std::vector<int> expect;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"s", {line}},
      {"p", {pipe}},
      {"e", {event}},
      {"pse", {pipe, line, event}},
      {"ps", {pipe, line}},
      {"", {}},
  };
  // The far side's open of the pipe completes when a select takes it in.
  KorSimFdSet set{};
  for (auto t0 = Clock::now(); !set.accepted && Clock::now() - t0 < std::chrono::seconds(10);)
    Select(set, {pipe}, 100);
  ASSERT_EQ(set.accepted, 1);
  uint32_t nextTag = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE("far side did \"" + c.commands + "\"");
    ASSERT_TRUE(far.Do(c.commands));
    if (c.commands.find('s') != std::string::npos) ::usleep(50000);  // let the line carry all five bytes
    int rc = Select(set, {pipe, line, event}, c.expect.empty() ? 300 : 10000);
    EXPECT_EQ(rc, c.expect.empty() ? 0 : 1);
    EXPECT_EQ(Marked(set, {pipe, line, event}), c.expect);
    if (c.expect.empty()) {
      EXPECT_EQ(set.ready, -1);
      continue;
    }
    // The ready index is the last channel found.
    const int last = c.expect.back() == pipe ? 0 : c.expect.back() == line ? 1 : 2;
    EXPECT_EQ(set.ready, last);
    if (KOR_SIM_FD_ISSET(pipe, &set)) {
      std::vector<uint8_t> r(kRecord);
      ASSERT_EQ(KOR_SIM_READ(pipe, r.data(), kRecord), kRecord);
      EXPECT_EQ(CheckRecord(r), nextTag++);
    }
    if (KOR_SIM_FD_ISSET(line, &set)) {
      EXPECT_EQ(ReadLine(line, 5), "ATZ\r\n");
    }
    if (KOR_SIM_FD_ISSET(event, &set)) {
      // A manual-reset event stays set until it is reset.
      EXPECT_EQ(Select(set, {event}, 0), 1);
      EXPECT_EQ(KORResetEvent(event), 1);
      EXPECT_EQ(KORWaitEvent(event, 0), 258);
    }
  }
  KORClosePipe(pipe);
  KORCloseCOM(line);
  KORCloseEvent(event);
}

TEST_F(CommioSelect, EventsWakeAWaitingSelect) {
  int ev = KOROpenEvent(nullptr, 1);
  ASSERT_GE(ev, 0);
  EXPECT_STREQ(KORGetIOErrorName(ev), "No Name Event");
  EXPECT_EQ(KOROpenEvent("KvtNoSuchEvent", 0), -1);
  EXPECT_EQ(KOROpenEvent(nullptr, 0), -1);

  // A thread sets the private event while the select waits without a limit.
  std::thread setter([ev] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    KORSetEvent(ev);
  });
  KorSimFdSet set{};
  auto t0 = Clock::now();
  EXPECT_EQ(Select(set, {ev}, -1), 1);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(KOR_SIM_FD_ISSET(ev, &set));
  setter.join();
  KORCloseEvent(ev);

  // The end of a process, through its pidfd.
  auto child = ForkChild([] {
    ::usleep(200000);
    return 0;
  });
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
  ASSERT_GE(pidfd, 0);
  int ended = KORInitEvent(pidfd);
  ::close(pidfd);  // the channel keeps its own
  ASSERT_GE(ended, 0);
  EXPECT_EQ(Select(set, {ended}, 0), 0);
  EXPECT_EQ(Select(set, {ended}, 10000), 1);
  EXPECT_TRUE(KOR_SIM_FD_ISSET(ended, &set));
  EXPECT_EQ(WaitChild(child), 0);
  KORCloseEvent(ended);
  KORCloseEvent(-1);
}

TEST_F(CommioSelect, NamedEventsBetweenProcessesLoseNoWakeUp) {
  // Each round the far side opens the event afresh and selects at once,
  // while this side sets it at the same moment.
  int ping = KOROpenEvent("KvtPing", 1);
  int pong = KOROpenEvent("KvtPong", 1);
  ASSERT_GE(ping, 0);
  ASSERT_GE(pong, 0);
  constexpr int kRounds = 200;
  auto child = ForkChild([] {
    int q = KOROpenEvent("KvtPong", 0);
    for (int i = 0; i < kRounds; ++i) {
      int p = KOROpenEvent("KvtPing", 0);
      KorSimFdSet set{};
      if (p < 0 || q < 0 || Select(set, {p}, 5000) != 1) return 1;
      KORResetEvent(p);
      KORSetEvent(q);
      KORCloseEvent(p);
    }
    return 0;
  });
  KorSimFdSet set{};
  for (int i = 0; i < kRounds; ++i) {
    KORSetEvent(ping);
    ASSERT_EQ(Select(set, {pong}, 5000), 1) << "round " << i;
    KORResetEvent(pong);
  }
  EXPECT_EQ(WaitChild(child), 0);
  KORCloseEvent(ping);
  KORCloseEvent(pong);
}

TEST_F(CommioSelect, SetsHoldSixtyFourChannels) {
  std::vector<int> evs;
  for (int i = 0; i < 65; ++i) evs.push_back(KOROpenEvent(nullptr, 1));
  KorSimFdSet set{};
  KOR_SIM_FD_ZERO(&set);
  for (int e : evs) KOR_SIM_FD_SET(e, &set);
  EXPECT_EQ(set.count, 64);
  KORSetEvent(evs[63]);
  KORSetEvent(evs[64]);  // not in the set
  timeval tv = Ms(1000);
  ASSERT_EQ(KOR_SIM_SELECT(64, &set, nullptr, nullptr, &tv), 1);
  EXPECT_EQ(set.mask[0], 0u);
  EXPECT_EQ(set.mask[1], 0x80000000u);
  EXPECT_EQ(set.ready, 63);
  EXPECT_TRUE(KOR_SIM_FD_ISSET(evs[63], &set));
  EXPECT_FALSE(KOR_SIM_FD_ISSET(evs[0], &set));
  EXPECT_FALSE(KOR_SIM_FD_ISSET(evs[64], &set));
  for (int e : evs) KORCloseEvent(e);

  // With nothing in the set the select only sleeps.
  KOR_SIM_FD_ZERO(&set);
  tv = Ms(150);
  auto t0 = Clock::now();
  EXPECT_EQ(KOR_SIM_SELECT(0, &set, nullptr, nullptr, &tv), 0);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(140));
  tv = Ms(50);
  EXPECT_EQ(KOR_SIM_SELECT(0, nullptr, nullptr, nullptr, &tv), 0);
}

TEST_F(CommioSelect, SerialLineReadsWritesAndCancels) {
  auto pty = korv::PtyPair::Create();
  ASSERT_NE(pty, nullptr);
  int line = KOROpenCOM(pty->SlavePath().c_str(), 64, KOR_LINE_SERIAL);
  ASSERT_GE(line, 0);
  ASSERT_NE(KORGetSerialPort(line), nullptr);
  EXPECT_EQ(KORGetHandle(line), KORGetSerialPort(line)->Fd());
  EXPECT_STREQ(KORGetIOErrorName(line), pty->SlavePath().c_str());
  errno = 0;
  EXPECT_EQ(KOROpenCOM(pty->SlavePath().c_str(), 64, KOR_LINE_SERIAL), -1) << "opened twice";
  EXPECT_EQ(errno, EBUSY);

  // A short read leaves the rest for the next one.
  ASSERT_TRUE(pty->MasterWrite("0123456789"));
  ::usleep(50000);
  KorSimFdSet set{};
  ASSERT_EQ(Select(set, {line}, 5000), 1);
  char buf[64];
  ASSERT_EQ(KOR_SIM_READ(line, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "012");
  ASSERT_EQ(Select(set, {line}, 0), 1);
  ASSERT_EQ(KOR_SIM_READ(line, buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf, 7), "3456789");

  // A read without a select takes what is there.
  ASSERT_TRUE(pty->MasterWrite("OK\r\n"));
  ::usleep(50000);
  ASSERT_EQ(KOR_SIM_READ(line, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "OK\r\n");

  // Writes reach the device.
  ASSERT_EQ(KOR_SIM_WRITE(line, "ATDT0123\r", 9), 9);
  EXPECT_EQ(pty->MasterRead(9, 5000), "ATDT0123\r");
  ASSERT_EQ(KOR_SIM_WRITEOVLAP(line, "ATH\r", 4), 4);
  EXPECT_EQ(pty->MasterRead(4, 5000), "ATH\r");

  // Cancelling drops what a select read ahead.
  ASSERT_TRUE(pty->MasterWrite("junk"));
  ::usleep(50000);
  ASSERT_EQ(Select(set, {line}, 5000), 1);
  EXPECT_EQ(KORCancelIO_COM(line), 0);
  EXPECT_EQ(Select(set, {line}, 100), 0);

  // The device goes away: the failure names the line and the step.
  pty.reset();
  int rc = Select(set, {line}, 5000);
  if (rc == 1) {
    EXPECT_EQ(KOR_SIM_READ(line, buf, sizeof buf), -1);
    EXPECT_STREQ(KORGetIOErrorFunc(line), "GetOverlappedResult");
  } else {
    ASSERT_EQ(rc, -1);
    EXPECT_STREQ(KORGetSELECTErrorFunc(&set), "ReadFile");
    EXPECT_EQ(std::string(KORGetSELECTErrorName(&set)), KORGetIOErrorName(line));
  }
  EXPECT_NE(KORGetIOErrorCode(line), 0);
  EXPECT_EQ(KORCloseCOM(line), 0);
  EXPECT_EQ(KOROpenCOM("/dev/kvt-no-such-device", 1, KOR_LINE_SERIAL), -1);
  EXPECT_EQ(KOROpenCOM("/dev/null", 1, 7), -1);
}

// Bytes of a chunk that tell where they belong.
std::string Chunk(int i, size_t size) {
  std::string c(size, 'a');
  for (size_t k = 0; k < size; ++k) c[k] = static_cast<char>('a' + (i * 7 + static_cast<int>(k)) % 26);
  return c;
}

TEST_F(CommioSelect, OutstandingSerialWriteKeepsTheByteOrder) {
  auto pty = korv::PtyPair::Create();
  ASSERT_NE(pty, nullptr);
  int line = KOROpenCOM(pty->SlavePath().c_str(), 64, KOR_LINE_SERIAL);
  ASSERT_GE(line, 0);
  // Nobody reads the device: sooner or later a write stays outstanding.
  std::string sent;
  bool outstanding = false;
  for (int i = 0; i < 2000 && !outstanding; ++i) {
    std::string c = Chunk(i, 4096);
    int n = KOR_SIM_WRITEOVLAP(line, c.data(), static_cast<int>(c.size()));
    ASSERT_TRUE(n == 0 || n == static_cast<int>(c.size())) << n;
    outstanding = n == 0;
    sent += c;  // an outstanding write still goes out
  }
  ASSERT_TRUE(outstanding);
  sent += "TAIL";
  std::string got;
  std::thread reader([&] { got = pty->MasterRead(sent.size(), 20000); });
  EXPECT_EQ(KOR_SIM_WRITE(line, "TAIL", 4), 4);
  reader.join();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes lost or out of order";
  KORCloseCOM(line);
}

}  // namespace

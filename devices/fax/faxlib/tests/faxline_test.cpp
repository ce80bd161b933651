// The modem line over a pseudo-terminal whose master side plays the modem.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "faxline.h"
#include "korv/serial.h"
#include "korv/test/fixture.h"
#include "logcore.h"

using namespace korv::fax;

namespace {

class FaxLine : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    pty_ = korv::PtyPair::Create(false);
    ASSERT_TRUE(pty_);
    fd_ = ::open(pty_->SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd_, 0);
    trace_ = std::make_unique<CFaxTrace>("sfaxt9.log");
    line_.SetTrace(trace_.get());
    line_.Prepare();
    line_.SetHandle(fd_);
    ASSERT_TRUE(line_.Open(19200)) << line_.GetMessageText();
    ASSERT_TRUE(line_.SetCommTimeouts(2500, 0, 5));
  }
  void TearDown() override {
    line_.Term();
    if (fd_ >= 0) ::close(fd_);
    trace_.reset();
    KorvTest::TearDown();
  }
  // The modem answers after the command it reads.
  std::thread Answer(std::string expectCmd, std::string reply, std::string* got = nullptr) {
    return std::thread([this, expectCmd, reply, got] {
      std::string cmd = pty_->MasterRead(expectCmd.size(), 3000);
      if (got) *got = cmd;
      pty_->MasterWrite(reply);
    });
  }
  std::string Trace() { return korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "sfaxt9.log")); }

  std::unique_ptr<korv::PtyPair> pty_;
  int fd_ = -1;
  std::unique_ptr<CFaxTrace> trace_;
  CFaxLine line_;
};

}  // namespace

TEST_F(FaxLine, CommandsGetTheirPrefixAndCarriageReturn) {
  std::string got;
  auto t = Answer("at+fclass=1\r", "\r\nOK\r\n", &got);
  EXPECT_TRUE(line_.SendATCommand("at+fclass=1", "OK", 2500, 0, true));
  t.join();
  EXPECT_EQ(got, "at+fclass=1\r");
  t = Answer("AT+FTH=3\r", "AT+FTH=3\r\r\nCONNECT\r\n", &got);  // the echo is skipped
  EXPECT_TRUE(line_.SendATCommand("+FTH=3", "CONNECT", 2500, 0, true));
  t.join();
  EXPECT_EQ(got, "AT+FTH=3\r");
}

TEST_F(FaxLine, AnswersAndTheirCodes) {
  struct Case {
    const char* reply;
    const char* expected;
    uint32_t code;
  } cases[] = {
      {"\r\nCONNECT 9600\r\n", "CONNECT", 0},
      {"\r\n+FCERROR\r\n", "OK", kFaxFcError},
      {"\r\nFCERROR\r\n", "OK", kFaxFcError},
      {"\r\nBUSY\r\n", "CONNECT", kFaxBusy},
      {"\r\nRING\r\n", "OK", kFaxBadResponse},
      {"\r\nNO CARRIER\r\n", "CONNECT", kFaxNoCarrier},
      {"\r\nDELAYED\r\n", "CONNECT", kFaxDelayed},
      {"\r\nNO DIALTONE\r\n", "CONNECT", kFaxNoDialtone},
      {"\r\nNO ANSWER\r\n", "CONNECT", kFaxNoAnswer},
      {"\r\nHAND SET IN USE\r\n", "CONNECT", kFaxHandSet},
      {"\r\nERROR\r\n", "OK", kFaxError},
  };
  for (const Case& c : cases) {
    auto t = Answer("ATX\r", c.reply);
    const bool ok = line_.SendATCommand("ATX", c.expected, 2500, 0, true);
    t.join();
    EXPECT_EQ(ok, c.code == 0) << c.reply;
    EXPECT_EQ(line_.GetLastError(), c.code) << c.reply;
  }
  // The text of a modem code carries the answer as its detail.
  auto t = Answer("ATD1\r", "\r\nBUSY\r\n");
  EXPECT_FALSE(line_.SendATCommand("ATD1", "CONNECT", 2500, 0, true));
  t.join();
  EXPECT_EQ(line_.GetMessageText(), "相手局が話中です。(BUSY)");
  EXPECT_EQ(line_.LastRecorded(), "BUSY");
  EXPECT_NE(Trace().find("BAD Response Data - BADSize(5) 20 39 36 30 30 "), std::string::npos);
  // An override code replaces the modem's.
  t = Answer("ATY\r", "\r\nRING\r\n");
  EXPECT_FALSE(line_.SendATCommand("ATY", "OK", 2500, kFaxTransmitError, true));
  t.join();
  EXPECT_EQ(line_.GetLastError(), kFaxTransmitError);
}

TEST_F(FaxLine, DialTimeOutSendsABareCarriageReturn) {
  std::string cr;
  std::thread modem([&] {
    pty_->MasterRead(9, 3000);           // the dial command
    cr = pty_->MasterRead(1, 4000);      // the abort
    pty_->MasterWrite("\r\nOK\r\n");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(line_.SendATCommand("ATDT0123", "CONNECT", 1500, 0, true));
  modem.join();
  EXPECT_EQ(cr, "\r");
  EXPECT_EQ(line_.GetLastError(), kFaxTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(FaxLine, FramesWithDleFraming) {
  // CFR: FF 13 84, two check bytes, DLE ETX, after CR LF; a doubled DLE.
  const std::string cfr = std::string("\r\n\xFF\x13\x84\x10\x10\x55\x10\x03", 10);
  ASSERT_TRUE(pty_->MasterWrite(cfr));
  uint8_t buf[64];
  int len = 0;
  bool complete = false;
  ASSERT_TRUE(line_.ReceiveFrameData(buf, sizeof buf, &len, 2500, &complete));
  EXPECT_TRUE(complete);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), std::string("\xFF\x13\x84\x10\x55\x10\x03", 7));
  // A frame longer than the buffer is cut and marked incomplete.
  ASSERT_TRUE(pty_->MasterWrite(std::string("\xFF\x13\x84\x01\x02\x03\x10\x03", 8)));
  ASSERT_TRUE(line_.ReceiveFrameData(buf, 4, &len, 2500, &complete));
  EXPECT_FALSE(complete);
  EXPECT_EQ(len, 4);
  // Sending: FF, control, FCF, information, DLE ETX.
  std::thread modem([&] {
    const std::string f = pty_->MasterRead(6, 3000);
    EXPECT_EQ(f, std::string("\xFF\x13\xFB\x01\x10\x03", 6));
    pty_->MasterWrite("\r\nOK\r\n");
  });
  const uint8_t info = 0x01;
  EXPECT_TRUE(line_.SendFrameData(0x13, 0xFB, &info, 1, "OK", 2500, 0));
  modem.join();
}

TEST_F(FaxLine, ModemGoneEndsWaitsWithinASecond) {
  pty_.reset();  // the modem side closes
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(line_.GetResponseData("OK", 10000, 0));
  EXPECT_EQ(line_.GetLastError(), kFaxPowerOff);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_FALSE(line_.SendATCommand("ATH0", "OK", 10000, 0, true));
  EXPECT_EQ(line_.GetLastError(), kFaxPowerOff);
}

TEST_F(FaxLine, ReleaseRestoresTheLineAndKeepsItOpen) {
  termios before{};
  // Settings of the owner, restored by Release.
  line_.Release();
  ASSERT_EQ(::tcgetattr(fd_, &before), 0);
  line_.SetHandle(fd_);
  ASSERT_TRUE(line_.Open(19200));
  termios during{};
  ASSERT_EQ(::tcgetattr(fd_, &during), 0);
  EXPECT_TRUE(during.c_cflag & CRTSCTS);
  EXPECT_TRUE(::fcntl(fd_, F_GETFL) & O_NONBLOCK);
  line_.Release();
  termios after{};
  ASSERT_EQ(::tcgetattr(fd_, &after), 0);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_FALSE(line_.IsValid());
  EXPECT_GE(::fcntl(fd_, F_GETFD), 0);  // not closed
}

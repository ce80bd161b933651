// fuzz-libs: faxlibobj
// What a Class 1 fax modem answers during a send: result lines, the dial
// answer, HDLC frames of the receiver (DLE framing) and the answers to
// the page data, on a serial line (a pseudo-terminal) whose answers go out
// one at a time, whenever the library waits. The first byte picks the
// dial command (bits 0-1), an init command (bit 2), the size of the dial
// answer's buffer (bits 3-4) and a header file (bit 5); the rest are the
// modem's successive answers, split at "\xffFAX".
#include <fcntl.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "faxmodem.h"
#include "faxobject.h"
#include "fuzz_support.h"
#include "korv/codec.h"
#include "logcore.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  fs::path text, header;
  Setup() {
    korv::fuzz::Installation();
    LogWatchFiles(0);
    text = korv::fuzz::Scratch() / "fax.txt";
    header = korv::fuzz::Scratch() / "faxhead.txt";
    korv::fuzz::WriteFile(text, korv::codec::TextToCp932("障害通知\r\nディスク容量が閾値を超えました。\r\n対象: srv01 /var\r\n"));
    korv::fuzz::WriteFile(header, korv::codec::TextToCp932("監視センター\r\n"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  static const char* const kNumbers[] = {"ATDT0312345678", "0312345678", "ATDT0;312345678", "ATDT0312345678;"};
  static const int kSizes[] = {64, 1, 8, 0};
  const char* number = kNumbers[data[0] & 3];
  const int responseSize = kSizes[data[0] >> 3 & 3];
  const auto answers = korv::fuzz::Pieces(data + 1, size - 1, "\xff" "FAX");
  for (const char* name : {"sfaxs3.log", "sfaxe3.log", "sfaxt3.log"}) {
    std::error_code ec;
    fs::remove(korv::logcore::LogFilePath("System", name), ec);
  }

  korv::fuzz::PtyPeer line(answers);
  const int fd = line.OpenLine();
  termios before{};
  const bool haveBefore = ::tcgetattr(fd, &before) == 0;
  const int flags = ::fcntl(fd, F_GETFL);

  char response[65];
  std::memset(response, 'x', sizeof response);
  uint32_t rc = 0;
  {
    CFaxModem modem;
    modem.SetComHandle(fd, 3);
    modem.ResetInitATCmd();
    if (data[0] & 4) modem.SetInitATCmd("ATE0");
    rc = modem.Send(number, setup.text.c_str(), data[0] & 0x20 ? setup.header.c_str() : "", response, responseSize);
    KORV_FUZZ_CHECK(rc == modem.GetLastError());
  }

  // Success only after a dial answered CONNECT; the answer fits its buffer.
  if (responseSize > 0) {
    const size_t n = strnlen(response, sizeof response);
    KORV_FUZZ_CHECK(n < static_cast<size_t>(responseSize));
    KORV_FUZZ_CHECK(response[responseSize] == 'x');
    if (rc == 0) KORV_FUZZ_CHECK(std::string(response) == std::string("CONNECT").substr(0, responseSize - 1));
  } else {
    KORV_FUZZ_CHECK(response[0] == 'x');
  }
  // The borrowed line comes back as it was lent, still open.
  KORV_FUZZ_CHECK(::fcntl(fd, F_GETFD) != -1);
  KORV_FUZZ_CHECK(::fcntl(fd, F_GETFL) == flags);
  termios after{};
  if (haveBefore && ::tcgetattr(fd, &after) == 0) {
    KORV_FUZZ_CHECK(after.c_cflag == before.c_cflag);
    KORV_FUZZ_CHECK(after.c_iflag == before.c_iflag);
    KORV_FUZZ_CHECK(after.c_lflag == before.c_lflag);
  }
  return 0;
}

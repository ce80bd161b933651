// Transport records of the patrol-lamp drivers.
#pragma once
#include <unistd.h>

#include <memory>
#include <string>

#include "internal.h"
#include "korv/serial.h"

namespace lampdrv {

struct NetTransport {
  int fd = -1;
  bool connected = false;
  ~NetTransport() {
    if (fd >= 0) ::close(fd);
  }
  // Byte count sent or -11 error / -12 time-out / -22 text too long.
  int Send(Run& run, const std::string& text);
  int DataSend(Run& run, const std::string& bytes);
  // One frame's data: its length, 0 peer closed or empty, -5 control frame,
  // -11, -12, -21 frame too long.
  int Receive(Run& run, std::string& out);
  int ReadFull(Run& run, char* buf, size_t want, long long deadline);
  // 0 expected reply (or ACK), 1 other text, 3 time-out, 4 error.
  int SendReceive(Run& run, const std::string& text, const std::string& expected, std::string* reply = nullptr);
};

struct SerialTransport {
  std::unique_ptr<korv::SerialPort> port;
  int lastError = 0;
  std::string lastReply;
  int Write(Run& run, const std::string& text);                      // 0 or 4
  int Read(Run& run, size_t count, std::string& out);                // 0, 4, 5 ACK, 6 NAK
  int Exchange(Run& run, const std::string& text, const std::string& expected);  // 0, 1, 4
};

}  // namespace lampdrv

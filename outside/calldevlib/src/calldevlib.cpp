/*
 * Gives C callers handles to serial lines, each a CALLDEV whose impl field holds the
 * korv::SerialPort that does the work. CallDev_Open creates that object and CallDev_Close deletes
 * it; the transfer and line-setting calls in between fetch it through Port and refuse a port that
 * has none. CallDev_Select and the flow-control changes work on the descriptor itself, with poll
 * and termios.
 */
#include "calldevlib.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "korv/serial.h"

namespace {
korv::SerialPort* Port(CALLDEV* p) { return p ? static_cast<korv::SerialPort*>(p->impl) : nullptr; }
}  // namespace

extern "C" {

int CallDev_Open(CALLDEV* port, const char* device, int /*mode*/) {
  if (!port || !device || !*device) {
    errno = EINVAL;
    return -1;
  }
  // Set before the open, so that a failed open leaves a port the other calls refuse.
  port->fd = -1;
  port->impl = nullptr;
  int err = 0;
  auto sp = korv::SerialPort::Open(korv::ComDevicePath(device), true, &err);
  if (!sp) {
    errno = err ? err : EIO;
    return -1;
  }
  std::snprintf(port->device, sizeof port->device, "%s", device);
  port->fd = sp->Fd();
  // Ownership passes to impl here and ends in CallDev_Close, so a port must be closed before it is
  // opened again.
  port->impl = sp.release();
  return 0;
}

int CallDev_Close(CALLDEV* port) {
  if (!port) return -1;
  delete Port(port);
  port->impl = nullptr;
  port->fd = -1;
  return 0;
}

int CallDev_Write(CALLDEV* port, const void* data, int count) {
  auto* sp = Port(port);
  if (!sp || count < 0) {
    errno = EBADF;
    return -1;
  }
  const ssize_t n = sp->Write(std::string_view(static_cast<const char*>(data), static_cast<size_t>(count)), 30000);
  if (n < 0) {
    errno = sp->LastError();
    return -1;
  }
  return static_cast<int>(n);
}

int CallDev_Read(CALLDEV* port, void* buffer, int count) {
  auto* sp = Port(port);
  if (!sp || count <= 0) {
    errno = EBADF;
    return -1;
  }
  // A Read result of 0 is not passed on but tried again, because 0 tells the caller that the line
  // hung up.
  for (;;) {
    const ssize_t n = sp->Read(std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(count)), 1000);
    if (n > 0) return static_cast<int>(n);
    if (n < 0) {
      errno = sp->LastError();
      return errno == EIO ? 0 : -1;
    }
  }
}

void CallDev_Zero(CALLDEV_SET* set) {
  if (set) set->count = 0;
}

void CallDev_Set(CALLDEV_SET* set, CALLDEV* port) {
  if (set && port && set->count < 8) set->ports[set->count++] = port;
}

int CallDev_Select(CALLDEV_SET* set, int timeoutSeconds) {
  if (!set) {
    errno = EINVAL;
    return -1;
  }
  pollfd fds[8];
  // poll skips negative descriptors, so a closed port (fd -1) in the set is not counted as ready.
  for (int i = 0; i < set->count; ++i) fds[i] = {set->ports[i]->fd, POLLIN, 0};
  const int r = ::poll(fds, static_cast<nfds_t>(set->count), timeoutSeconds < 0 ? -1 : timeoutSeconds * 1000);
  if (r < 0) return -1;
  int ready = 0;
  // A hang-up or error counts as ready too, so that the caller goes on to read and learns of it
  // there.
  for (int i = 0; i < set->count; ++i)
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ++ready;
  return ready;
}

int CallDev_Configure(CALLDEV* port, int speed, int rtscts) {
  auto* sp = Port(port);
  if (!sp) {
    errno = EBADF;
    return -1;
  }
  if (!sp->Configure(static_cast<uint32_t>(speed), 8, korv::Parity::None, 1, rtscts != 0)) {
    errno = sp->LastError();
    return -1;
  }
  port->speed = speed;
  return 0;
}

// Reads the current settings, clears the off bits and then sets the on bits, so the other settings
// stay. CallDev_SetXonXoff(port, 1, 0) sets IXON and clears IXOFF.
static int ChangeFlags(CALLDEV* port, tcflag_t iflagOn, tcflag_t iflagOff, tcflag_t cflagOn, tcflag_t cflagOff) {
  if (!Port(port)) {
    errno = EBADF;
    return -1;
  }
  termios t{};
  if (::tcgetattr(port->fd, &t) != 0) return -1;
  t.c_iflag = (t.c_iflag & ~iflagOff) | iflagOn;
  t.c_cflag = (t.c_cflag & ~cflagOff) | cflagOn;
  return ::tcsetattr(port->fd, TCSANOW, &t) == 0 ? 0 : -1;
}

int CallDev_SetXonXoff(CALLDEV* port, int output, int input) {
  return ChangeFlags(port, (output ? IXON : 0) | (input ? IXOFF : 0), (output ? 0 : IXON) | (input ? 0 : IXOFF), 0,
                     0);
}

int CallDev_SetRtsCts(CALLDEV* port, int on) { return ChangeFlags(port, 0, 0, on ? CRTSCTS : 0, on ? 0 : CRTSCTS); }

int CallDev_SetDtr(CALLDEV* port, int on) {
  auto* sp = Port(port);
  if (!sp) return -1;
  return sp->SetDtr(on != 0) ? 0 : -1;
}

int CallDev_SetRts(CALLDEV* port, int on) {
  auto* sp = Port(port);
  if (!sp) return -1;
  return sp->SetRts(on != 0) ? 0 : -1;
}

int CallDev_Purge(CALLDEV* port) {
  auto* sp = Port(port);
  if (!sp) return -1;
  return sp->PurgeRx() && sp->PurgeTx() ? 0 : -1;
}

}  // extern "C"

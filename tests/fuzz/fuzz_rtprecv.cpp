// fuzz-libs: siplib_core,korvclibutil
// The RTP receiver of a call over a real datagram socket: headers (CSRC,
// extension, padding), mu-law voice through the in-band push-button
// detector, and telephone events. The input is a run of packets, each
// ended by the four bytes "\xffRTP".
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "../../telephony/ip/siplib/src/context.h"
#include "clibutil/qu.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int big = 1 << 22;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  auto ctx = std::make_unique<SipMainInfo>();
  KorvIpSvrParam sock{};
  for (int& s : sock.sockets) s = -1;
  sock.sockets[0] = fds[0];
  sock.count = 1;
  ctx->rtpSock = &sock;
  ctx->sync = std::make_shared<siplib::CallSync>();
  ctx->digits = QU_Str_Create(16);
  std::thread receiver([&] { siplib::RecvRtpThread(ctx.get()); });
  for (const std::string& packet : korv::fuzz::Pieces(data, size, "\xffRTP")) {
    if (packet.empty() || packet.size() > 65000) continue;
    // A full queue is waited out: every packet is to be read.
    while (::send(fds[1], packet.data(), packet.size(), MSG_NOSIGNAL) < 0 && errno == EAGAIN)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  for (;;) {
    int pending = 0;
    if (::ioctl(fds[0], FIONREAD, &pending) != 0 || pending == 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ctx->recvStop = true;
  ctx->recvWake.Set();
  receiver.join();
  const char* digits = QU_Str_GetString(ctx->digits);
  KORV_FUZZ_CHECK(digits && std::strspn(digits, "0123456789*#ABCD") == std::strlen(digits));
  QU_Str_Free(ctx->digits);
  ctx->digits = nullptr;
  ctx->rtpSock = nullptr;
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}

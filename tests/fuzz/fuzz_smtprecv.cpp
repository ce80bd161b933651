// fuzz-libs: smtprecvcore
// The receiver's dialogue over a real socket with arbitrary client bytes:
// nothing a client sends may end up in a stored mail as a line the
// transfer would read as its own envelope or marker line.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "mailxfer/boxfile.h"
#include "smtprecv/receiver.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::mxfer;

// The port record points at s and relay of the same object, so a Setup must stay where it was
// built; the target keeps a single static one for all inputs.
struct Setup {
  MailTransferSettings s;
  recv::RelayPolicy relay{"127.0.0.0/8", "relay.example", {"watch *@watch.example"}};
  recv::PortRecord port;
  Setup() {
    const fs::path base = korv::fuzz::Scratch() / "mta";
    s.RecvFolder = (base / "RecvMail").string();
    s.TrashFolder = (base / "TrashMail").string();
    s.BackupFolder = (base / "BackUpMail").string();
    s.IOTimeOutRecv = 2000;
    s.RecvWaitTimeSockMutex = 1000;
    s.NotDelErrMailFile = false;
    fs::create_directories(base / "RecvMail" / "25");
    port.port = 25;
    port.folder = (base / "RecvMail" / "25").string();
    port.settings = &s;
    port.relay = &relay;
  }
  ~Setup() { port.svr = nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  auto conn = recv::SOCK_InitSvrParam(fds[0], setup.port);
  conn->sock->peerAddr = "127.0.0.1";
  // The client needs a thread of its own: with both ends on one thread, a full socket buffer would
  // leave the sender waiting for a reader that never runs.
  std::thread client([&] {
    size_t off = 0;
    while (off < size) {
      ssize_t n = ::send(fds[1], data + off, size - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    char sink[4096];
    // Replies are drained until the receiver's end is closed, so the join below also waits for
    // that.
    while (::recv(fds[1], sink, sizeof sink, 0) > 0) {
    }
  });
  recv::TRecv(std::move(conn));
  client.join();
  ::close(fds[1]);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(setup.port.folder, ec)) {
    if (e.path().extension() == ".eml") {
      std::ifstream in(e.path(), std::ios::binary);
      std::string line;
      bool content = false, start = true;
      while (std::getline(in, line)) {
        // Tested before the marker comparison, so the first kMtaEnd line, which ends the mail's
        // head, is not itself held to the rule; every line after it is.
        if (content && start) KORV_FUZZ_CHECK(!IsTransferKeywordLine(line));
        if (line == kMtaEnd) content = true;
      }
    }
    // Every entry goes, mail or not, so a later input is not blamed for a mail this one left.
    fs::remove(e.path(), ec);
  }
  return 0;
}

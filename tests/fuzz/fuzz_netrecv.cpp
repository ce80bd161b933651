// fuzz-libs: netrecvlib,mailcommon,strcipher,korvtestsupport
// The agent's network-receive port over loopback TCP: arbitrary message
// bytes from another agent. A message is stored only when it holds the agent
// password as a whole line right after the header's empty line, first, or
// last, and then as sent without that line; a standby's alive check (its
// first line "X-Korvane-Alive-Check:") is never stored.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "korv/profile.h"
#include "korv/test/ports.h"
#include "korvmail/boxes.h"
#include "netrecvlib.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
const std::string kPassword = "agent-pw";

struct Setup {
  int port = 0;
  std::string box;
  Setup() {
    const fs::path inst = korv::fuzz::Installation();
    const fs::path dat = inst / "service/lib/Network/network.dat";
    fs::create_directories(dat.parent_path());
    std::string enc;
    korv::strcipher::Encode(kPassword, enc);
    korv::profile::WriteString(dat.string(), "Common", "Password", enc);
    box = korv::mail::BoxFolder("TempAgent").value_or("");
    if (box.empty()) std::abort();
    fs::create_directories(box);
    // A port no other test or client socket takes before the receive thread binds it.
    port = korv::test::FreePort();
    static NETRECV_PARAM param{1, port, new char[NETRECV_TEXT_SIZE]()};
    std::thread([] { NetRecv_Thread(&param); }).detach();
  }
};

// Each input from an address of its own in 127/8: wrong passwords slow the
// next tries of their address by seconds, which would leave the target a
// run every few seconds.
int Connect(int port) {
  static uint32_t next = 0;
  const uint32_t from = 0x7F000002u + (next++ % 0xFFFFF0u);
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(from);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) std::abort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  const int fd = Connect(setup.port);
  size_t off = 0;
  // The fuzzer's timer signals interrupt a wait here: only the port's own
  // end of the connection ends it, or what was stored is looked at early.
  while (off < size) {
    ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char sink[256];
  for (;;) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  ::close(fd);
  // What the port stores: the message less its password line, looked for
  // in that order.
  std::string want(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<size_t, size_t>> lines;  // [begin, end) with the line end
  for (size_t pos = 0; pos < want.size();) {
    const size_t lf = want.find('\n', pos);
    const size_t end = lf == std::string::npos ? want.size() : lf + 1;
    lines.emplace_back(pos, end);
    pos = end;
  }
  auto isPassword = [&](size_t i) {
    std::string l = want.substr(lines[i].first, lines[i].second - lines[i].first);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (!l.empty() && l.back() == '\r') l.pop_back();
    return l == kPassword;
  };
  std::vector<size_t> candidates;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string l = want.substr(lines[i].first, lines[i].second - lines[i].first);
    if (l == "\n" || l == "\r\n") {
      if (i + 1 < lines.size()) candidates.push_back(i + 1);
      break;
    }
  }
  if (!lines.empty()) candidates.push_back(0);
  if (lines.size() > 1) candidates.push_back(lines.size() - 1);
  // A standby's alive check is answered and never stored.
  const std::string mark = "x-korvane-alive-check:";
  bool aliveCheck = want.size() >= mark.size();
  for (size_t i = 0; aliveCheck && i < mark.size(); ++i)
    aliveCheck = std::tolower(static_cast<unsigned char>(want[i])) == mark[i];
  bool authorised = false;
  for (size_t i : aliveCheck ? std::vector<size_t>{} : candidates)
    if (isPassword(i)) {
      want.erase(lines[i].first, lines[i].second - lines[i].first);
      authorised = true;
      break;
    }
  size_t stored = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(setup.box, ec)) {
    if (e.path().extension() == ".txt") {
      std::ifstream in(e.path(), std::ios::binary);
      const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      KORV_FUZZ_CHECK(got == want);
      ++stored;
    }
    fs::remove(e.path(), ec);
  }
  KORV_FUZZ_CHECK(stored == (authorised ? 1u : 0u));
  return 0;
}

// fuzz-libs: sendnotify,netmessenger,strcipher
// What another agent's catcher, a desktop agent or a message receiver sends
// back over loopback TCP while a message is handed to it. The first byte
// picks the sender (bits 0-1: catcher, desktop agent, network message as
// text or from a file), broadcast (bit 2) and the address list (bits 3-4);
// the rest are the answers of the connections in turn (ending "\xffPEER").
// A receiver that takes a message closes without a word; any text it sends
// back is its refusal. So a message counts as delivered exactly when a
// connection to the peer ended with nothing said, and only then is the
// file removed.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "korv/profile.h"
#include "netmessenger.h"
#include "sendnotify.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  korv::fuzz::LoopbackServer peer;
  fs::path message;
  Setup() {
    const fs::path inst = korv::fuzz::Installation();
    // The desktop agent entry sends only with the installation's agent
    // password, which no default installation has.
    const fs::path dat = inst / "service/lib/Network/network.dat";
    fs::create_directories(dat.parent_path());
    std::string enc;
    korv::strcipher::Encode("agent-pw", enc);
    korv::profile::WriteString(dat.string(), "Common", "Password", enc);
    message = korv::fuzz::Scratch() / "message.txt";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  const int sender = data[0] & 3;
  const bool broadcast = data[0] & 4;
  const std::string port = std::to_string(setup.peer.Port());
  const std::string one = "127.0.0.1";
  // A closed port first, an IPv6 loopback nobody listens on, or the peer twice.
  const std::string lists[] = {one, "[::1]+" + one, one + "+" + one, "+" + one + "+"};
  const std::string list = lists[(data[0] >> 3) & 3];
  const auto answers = korv::fuzz::Pieces(data + 1, size - 1, "\xffPEER");
  setup.peer.Serve(answers);

  korv::fuzz::WriteFile(setup.message, "Subject: fuzz\r\n\r\nbody\r\n");
  if (sender == 0 || sender == 1) {
    const int rc = sender == 0 ? KormSendn_To_MessCatch(list.c_str(), setup.message.c_str(), broadcast, 0, port.c_str())
                               : KormSendn_To_DeskAgent(list.c_str(), setup.message.c_str(), broadcast, port.c_str());
    setup.peer.Wait();
    // The peer's entries are tried in order (the closed IPv6 one answers
    // nothing), each connection getting the next answer; without broadcast
    // the first that takes the message ends the round.
    const int peerEntries = list == one + "+" + one ? 2 : 1;
    bool delivered = false;
    for (int i = 0; i < peerEntries; ++i) {
      const bool silent = static_cast<size_t>(i) >= answers.size() || answers[i].empty();
      if (silent) delivered = true;
      if (delivered && !broadcast) break;
    }
    KORV_FUZZ_CHECK(rc == (delivered ? 0 : 1));
    KORV_FUZZ_CHECK(fs::exists(setup.message) == !delivered);
  } else {
    const std::string destination = (list.find("::1") != std::string::npos ? "[::1]:" : "127.0.0.1:") + port;
    const int ok = sender == 2 ? NetMsgSend(destination.c_str(), 0, "net message")
                               : NetMsgSend(destination.c_str(), 1, setup.message.c_str());
    const int err = errno;
    setup.peer.Wait();
    if (destination[0] == '[') KORV_FUZZ_CHECK(!ok && err != 0);
    else KORV_FUZZ_CHECK(ok == 1);
  }
  return 0;
}

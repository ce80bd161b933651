// fuzz-libs: nhlampdrv,isarelaylib,boardrun,aivoicedrv
// What a network patrol lamp, an ISA relay unit (remote shell), a display
// board (plain TCP or the relay converter's frames) or an AI voice device
// sends back over loopback TCP. The first byte picks the device and its
// request (low three bits) and a variant of the call (the rest); the other
// bytes are the device's answers, one connection each (ending with the byte 0xff and "DEV").
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aivoicedrv/aivoicedrv.h"
#include "board/boardrun.h"
#include "fuzz_support.h"
#include "isarelaylib/isarelaylib.h"
#include "nhlampdrv/nhlampdrv.h"

namespace {

struct Setup {
  bool privateNet = korv::fuzz::PrivateNetwork();
  korv::fuzz::LoopbackServer device;
  // The remote shell's port is fixed: only in a network of our own.
  std::unique_ptr<korv::fuzz::LoopbackServer> rsh;
  Setup() {
    const auto inst = korv::fuzz::Installation();
    if (privateNet) rsh = std::make_unique<korv::fuzz::LoopbackServer>(514);
  }
};

int Run(std::vector<std::string> args, int (*entry)(int, char**)) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return entry(static_cast<int>(args.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  const int device = data[0] & 7;
  const int variant = data[0] >> 3;
  const auto answers = korv::fuzz::Pieces(data + 1, size - 1, "\xff" "DEV");
  const std::string port = std::to_string(setup.device.Port());
  switch (device) {
    case 0:
    case 1: {  // patrol lamp: switch, or clear all
      setup.device.Serve(answers);
      const int32_t states[6] = {variant & 3, 1, 9, 0, variant >> 2 & 3, 9};
      const int rc = device == 0 ? Nhlampdrv_Action("127.0.0.1", port.c_str(), 0, states)
                                 : Nhlampdrv_AllClear("127.0.0.1", port.c_str());
      KORV_FUZZ_CHECK(rc == 0 || rc == NHLAMP_E_NAK || rc == NHLAMP_E_DISCONNECT || rc == 1006 || rc == 1009 ||
                      rc == 1017);
      break;
    }
    case 2: {  // ISA relay unit
      if (!setup.rsh) return 0;
      setup.rsh->Serve(answers);
      IsaDriver* d = Isarelaylib_Create();
      std::snprintf(d->host, sizeof d->host, "127.0.0.1");
      std::snprintf(d->localUser, sizeof d->localUser, "root");
      std::snprintf(d->remoteUser, sizeof d->remoteUser, "unit");
      if (variant & 1) std::snprintf(d->password, sizeof d->password, "pw");
      d->connTimeout = 2;
      d->recvTimeout = 2;
      static constexpr size_t kSizes[] = {4, 8, 64, 512};
      const size_t replySize = kSizes[variant >> 1 & 3];
      std::vector<char> reply(replySize + 1);
      IsaAcopState state{};
      int rc = 0;
      switch (variant >> 3 & 3) {
        case 0:
          rc = Isarelaylib_GetAcopStatus(d, &state, reply.data(), replySize);
          if (rc == 0) {
            for (int v : state.states) KORV_FUZZ_CHECK(v >= 0 && v <= 4);
            rc = Isarelaylib_SendAcop(d, &state, reply.data(), replySize);
          }
          break;
        case 1: {
          const IsaSpopState spop{2, 3, 1};
          rc = Isarelaylib_SendSpop(d, &spop, reply.data(), replySize);
          break;
        }
        default: rc = Isarelaylib_SendAlof(d, reply.data(), replySize);
      }
      KORV_FUZZ_CHECK(std::strlen(reply.data()) <= replySize);
      (void)rc;
      Isarelaylib_Free(d);
      break;
    }
    case 3:
    case 4: {  // display board: plain TCP, or the relay converter's frames
      setup.device.Serve(answers);
      std::vector<std::string> args{"boardcmd", "-i", "127.0.0.1:" + port, "-y", device == 3 ? "2" : "1",
                                    "-z", (variant & 1) ? "2" : "1"};
      if (variant & 2) {
        args.insert(args.end(), {"-p", std::to_string(1 + (variant >> 2) % 3)});
      } else {
        args.insert(args.end(), {"-a", "停電 ~Mode:1/R/G~発生"});
        if (variant & 4) args.insert(args.end(), {"-b", "second line"});
      }
      const int rc = Run(args, board::RunCommand);
      KORV_FUZZ_CHECK(rc == 0 || rc == 1);
      break;
    }
    default: {  // AI voice device: plain, framed
      setup.device.Serve(answers);
      static const char* const kModes[] = {"play", "keepalive", "stop", "play"};
      std::vector<std::string> args{"aivoicedrv", "-i", "127.0.0.1", "-p", port, "-ct", device == 5 ? "0" : "1",
                                    "-m", kModes[variant & 3], "-d", "火災が発生しました。避難してください。"};
      if (variant & 4) args.insert(args.end(), {"-vol", "5", "-ep", "2", "-esv", "1"});
      const int rc = Run(args, AIVoiceMain);
      KORV_FUZZ_CHECK(rc == 0 || rc == 1);
    }
  }
  setup.device.Wait();
  if (setup.rsh) setup.rsh->Wait();
  return 0;
}

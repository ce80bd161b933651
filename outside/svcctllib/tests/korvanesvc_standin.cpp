// Stands in for the service wrapper korvanesvc in tests: registers, runs,
// waits for the stop event and stops, as the real wrapper does, with
// switches that make it slow, stubborn or failing. Its arguments are written
// to <system root>/run/standin.args, one a line.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "korv/sync.h"
#include "korv/sysroot.h"
#include "svcctllib.h"

namespace {
void Sleep(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
long Option(int argc, char** argv, const char* name, long def) {
  size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], name, n) == 0) return argv[i][n] == '=' ? std::atol(argv[i] + n + 1) : 1;
  return def;
}
}  // namespace

int main(int argc, char** argv) {
  {
    std::ofstream out(korv::SysRoot() / "run" / "standin.args", std::ios::trunc);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  if (Option(argc, argv, "/StandinHang", 0)) {
    for (;;) Sleep(1000);
  }
  uint32_t err = 0;
  KorvSvcHandle h = KorvSvcRegister(&err);
  if (h == nullptr) return 2;
  if (Option(argc, argv, "/StandinEndAtOnce", 0)) {  // nothing to do: ends cleanly at once
    KorvSvcUnregister(h, 0);
    return 0;
  }
  long failCode = Option(argc, argv, "/StandinExit", 0);
  if (failCode != 0) {
    KorvSvcUnregister(h, static_cast<uint32_t>(failCode));
    return 1;
  }
  long startMs = Option(argc, argv, "/StandinStartMs", 0);
  if (startMs > 0) {
    KorvSvcSetStatus(h, KORV_SERVICE_START_PENDING, static_cast<uint32_t>(startMs));
    Sleep(startMs);
  }
  // The stop event exists before anyone can see us running: a stop sent
  // right away is not lost.
  auto stop = korv::NamedEvent::Create(KORV_SERVICE_STOP_EVENT, true, false);
  KorvSvcSetStatus(h, KORV_SERVICE_RUNNING, 0);
  long dieMs = Option(argc, argv, "/StandinDieMs", 0);
  if (dieMs > 0) {
    Sleep(dieMs);
    ::_exit(9);  // a crash: no unregistering
  }
  if (Option(argc, argv, "/StandinIgnoreStop", 0)) {
    for (;;) Sleep(1000);
  }
  while (korv::WaitOne(*stop, korv::kInfinite) != korv::WaitResult::Signaled) {
  }
  long stopMs = Option(argc, argv, "/StandinStopMs", 0);
  KorvSvcSetStatus(h, KORV_SERVICE_STOP_PENDING, 1000);
  if (stopMs > 0) Sleep(stopMs);
  KorvSvcUnregister(h, 0);
  return 0;
}

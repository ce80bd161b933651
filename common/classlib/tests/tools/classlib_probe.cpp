// Helper program of the class library tests: a second process that takes
// locks and writes data files as another program of the suite would.
//
//   classlib_probe mutex-try NAME TIMEOUT_MS         exit 0 when the mutex was taken in time
//   classlib_probe mutexall-hold NAME MARKER MS      holds a TKorvMutexForAll; MARKER.locked
//                                                    once held, MARKER.released before release
//   classlib_probe locker NAME                       exit 0 when TKorvLocker::Lock succeeds
//   classlib_probe locker-hold NAME MARKER MS        holds the edit lock for MS ms
//   classlib_probe memini-hold PATH MARKER MS        holds a TKorvMemIniFile on PATH
//   classlib_probe memini-add DIR PATH SECTION N     from DIR, N times: counter + 1 and a key
//   classlib_probe copy FROM TO                      KorvCopyFile; exit 0 when it succeeds
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "korv/sync.h"
#include "korvdat.h"

namespace {

void Touch(const std::string& path) { std::ofstream(path) << "x"; }
void Sleep(const char* ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms))); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cmd = argv[1];
  try {
    if (cmd == "copy" && argc == 4) return KorvCopyFile(argv[2], argv[3]) ? 0 : 1;
    if (cmd == "mutex-try" && argc == 4) {
      auto m = korv::NamedMutex::Create(argv[2]);
      if (!m) return 3;
      auto r = m->Lock(static_cast<uint32_t>(std::atoi(argv[3])));
      return (r == korv::WaitResult::Signaled || r == korv::WaitResult::Abandoned) ? 0 : 1;
    }
    if (cmd == "mutexall-hold" && argc == 5) {
      TKorvMutexForAll m(argv[2]);
      m.Lock();
      Touch(std::string(argv[3]) + ".locked");
      Sleep(argv[4]);
      Touch(std::string(argv[3]) + ".released");
      m.Unlock();
      return 0;
    }
    if (cmd == "locker" && argc == 3) {
      TKorvLocker l(argv[2]);
      return l.Lock() ? 0 : 1;
    }
    if (cmd == "locker-hold" && argc == 5) {
      TKorvLocker l(argv[2]);
      if (!l.Lock()) return 1;
      Touch(argv[3]);
      Sleep(argv[4]);
      return 0;
    }
    if (cmd == "memini-hold" && argc == 5) {
      TKorvMemIniFile f(argv[2]);
      Touch(std::string(argv[3]) + ".locked");
      Sleep(argv[4]);
      f.WriteString("Holder", "Done", "1");
      Touch(std::string(argv[3]) + ".released");
      return 0;
    }
    if (cmd == "memini-add" && argc == 6) {
      if (::chdir(argv[2]) != 0) return 4;
      int n = std::atoi(argv[5]);
      for (int i = 0; i < n; ++i) {
        TKorvMemIniFile f(argv[3]);
        int c = f.ReadInteger("Counter", "Value", 0);
        f.WriteString(argv[4], "Key" + std::to_string(i), "値" + std::to_string(i));
        f.WriteInteger("Counter", "Value", c + 1);
      }
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "classlib_probe: " << e.what() << "\n";
    return 5;
  }
  return 2;
}

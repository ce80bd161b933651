// Holds a named mutex for the login test's tests, as the receiving service
// does while it polls: takes NAME, writes MARKER.locked, releases it once
// MARKER.release exists, then exits.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "korv/sync.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto m = korv::NamedMutex::Create(argv[1]);
  if (!m || m->Lock() != korv::WaitResult::Signaled) return 1;
  const std::string marker = argv[2];
  std::ofstream(marker + ".locked") << "1";
  for (int i = 0; i < 600 && !std::filesystem::exists(marker + ".release"); ++i) ::usleep(100000);
  m->Unlock();
  return 0;
}

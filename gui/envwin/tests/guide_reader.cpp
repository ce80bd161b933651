// A reader of one guidance file that loops until told to stop: each pass
// takes the file's named mutex as the services' readers do, reads the file
// and checks that it is one of the whole texts it was given (never a mix or
// a part). Arguments: file, mutex name, stop file, then the allowed texts
// as files. Exit 0 when every read was whole and at least one pass saw
// each text; 1 on a partial read; 2 on bad arguments.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvdat.h"

namespace {
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string file = argv[1], mutexName = argv[2], stop = argv[3];
  std::vector<std::string> whole;
  for (int i = 4; i < argc; ++i) whole.push_back(Read(argv[i]));
  std::set<size_t> seen;
  long passes = 0;
  TKorvMutex mutex(mutexName);
  while (!std::filesystem::exists(stop)) {
    mutex.Lock();
    const std::string bytes = Read(file);
    mutex.Unlock();
    // Without the mutex too: the replacement itself is whole.
    const std::string loose = Read(file);
    ++passes;
    for (const std::string* b : {&bytes, &loose}) {
      size_t which = whole.size();
      for (size_t i = 0; i < whole.size(); ++i)
        if (*b == whole[i]) which = i;
      if (which == whole.size()) {
        std::fprintf(stderr, "partial read after %ld passes: %zu bytes\n", passes, b->size());
        return 1;
      }
      seen.insert(which);
    }
  }
  std::printf("%ld passes, %zu texts seen\n", passes, seen.size());
  return seen.size() == whole.size() ? 0 : 3;
}

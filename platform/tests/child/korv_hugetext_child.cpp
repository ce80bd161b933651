// Linked whole with its code on 2 MB boundaries: prints what the step at its
// start found or did, and how much of its code is mapped from huge pages.
#include <cstdio>
#include <fstream>
#include <string>

#include "korv/hugetext.h"

int main() {
  long pmdKb = 0;
  std::ifstream smaps("/proc/self/smaps");
  for (std::string line; std::getline(smaps, line);)
    if (line.rfind("FilePmdMapped:", 0) == 0) pmdKb += std::stol(line.substr(14));
  std::printf("%s %ld\n", korv::HugeTextName(korv::HugeTextAtStart()), pmdKb);
  return 0;
}

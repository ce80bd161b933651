// Draws numbers from mailconfids and keeps them: prints one per line.
#include <cstdio>
#include <cstdlib>

#include "mailconfids.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1;
  for (int i = 0; i < count; ++i) std::printf("%d\n", GetID());
  return 0;
}

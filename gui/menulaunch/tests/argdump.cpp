// Writes its working folder and then each argument, one a line, to
// <argv[0]>.out (written whole under a temporary name, then renamed).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  char cwd[4096] = {};
  if (::getcwd(cwd, sizeof cwd) == nullptr) return 1;
  const std::string out = std::string(argv[0]) + ".out";
  {
    std::ofstream f(out + ".tmp", std::ios::binary);
    f << cwd << "\n";
    for (int i = 0; i < argc; ++i) f << argv[i] << "\n";
  }
  return std::rename((out + ".tmp").c_str(), out.c_str()) == 0 ? 0 : 1;
}

// lampsend: plays a WAV file: "-f <file>" ("-l" and other options of its
// callers are accepted). The exit code is the library's result code.
#include <cstdio>
#include <cstring>
#include <string>

#include "wavplaylib.h"

int main(int argc, char** argv) {
  std::string file;
  for (int i = 1; i < argc; ++i) {
    if ((std::strcmp(argv[i], "-f") == 0 || std::strcmp(argv[i], "-F") == 0) && i + 1 < argc) file = argv[++i];
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: lampsend -f <wav file> [-l]\n");
    return 1;
  }
  const int rc = WavPlay_PlayFile(file.c_str(), 0);
  if (rc != WAVPLAY_OK) std::fprintf(stderr, "lampsend: %s: not played (code %d)\n", file.c_str(), rc);
  return rc;
}

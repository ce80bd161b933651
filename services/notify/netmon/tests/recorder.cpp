// Stands in for the request command: appends its arguments to the file
// named by KORV_NETMON_ARGV (one a line, the record ended by "--end--").
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* file = std::getenv("KORV_NETMON_ARGV")) {
    if (FILE* f = std::fopen(file, "a")) {
      for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fprintf(f, "--end--\n");
      std::fclose(f);
    }
  }
  return 0;
}

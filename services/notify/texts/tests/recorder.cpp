// Test stand-in for the programs the service starts: appends one record of
// its arguments to the file named by KORV_RECORD_ARGV (argv[0] first, one
// argument a line, the record ended by a line "--end--"), then exits with
// the code in KORV_RECORD_EXIT (0 when unset).
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* file = std::getenv("KORV_RECORD_ARGV")) {
    if (FILE* f = std::fopen(file, "a")) {
      for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fprintf(f, "--end--\n");
      std::fclose(f);
    }
  }
  const char* code = std::getenv("KORV_RECORD_EXIT");
  return code ? std::atoi(code) : 0;
}
